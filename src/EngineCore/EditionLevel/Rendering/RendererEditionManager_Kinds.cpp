// Helpers for the object kinds that have no visible geometry of their own:
// cameras, dummies, lights, sensors, groups, occluders, effects, projectors,
// colliders and reflectors, each kind under its display filter bit, drawn
// stronger while the object is selected.
#include "EngineCore/EditionLevel/Rendering/RendererEditionManager.h"

#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

#include <algorithm>
#include <cmath>

namespace Halvane {
namespace EngineCore {

// Shared walk behind the simple kinds: it tests the filter bit, sets the blending state once, then
// calls the given member function on each object of the type that passes the visibility, camera
// and frustum tests. What the helper returns is dropped, so the result is true on every path.
// m_pScene must be set before the call, since it is used without a test.
bool RendererEditionManager::DrawKindLoop(u32 filter, u32 type, bool skipActiveCamera, KindHelper helper)
{
    if (!TestDisplayFilter(filter) || !m_pRenderer)
        return true;
    SetupTransparentState();
    Object* active = m_pScene->GetActiveCamera();
    SceneObjectIterator it(m_pScene);
    for (Object* o = it.GetFirstObject(type); o; o = it.GetNextObject())
    {
        // The frustum test comes last, so it runs only for objects that are visible and not
        // excluded as the active camera.
        if (!o->IsVisible() || (skipActiveCamera && o == active) || !m_pRenderer->IsInFrustum(o))
            continue;
        (this->*helper)(o);
    }
    return true;
}

// The scene argument only decides whether to draw: null short-circuits to true, and the walk
// itself goes over m_pScene. The same holds for the seven wrappers below, which differ in filter
// bit, object type, helper and the camera flag.
bool RendererEditionManager::DrawCameraObjects(Scene* scene)
{
    // The active camera is left out because its gizmo would sit right at the viewpoint.
    return !scene || DrawKindLoop(0x2, Object::kTypeCamera, true, &RendererEditionManager::DrawCameraObject);
}
bool RendererEditionManager::DrawHelperObjects(Scene* scene)
{
    // The one wrapper that passes false: a dummy serving as the active camera still gets its box.
    return !scene || DrawKindLoop(0x1, Object::kTypeDummy, false, &RendererEditionManager::DrawHelperObject);
}
bool RendererEditionManager::DrawLightObjects(Scene* scene)
{
    return !scene || DrawKindLoop(0x8, Object::kTypeLight, true, &RendererEditionManager::DrawLightObject);
}
bool RendererEditionManager::DrawSensorObjects(Scene* scene)
{
    return !scene || DrawKindLoop(0x40, Object::kTypeSensor, true, &RendererEditionManager::DrawSensorObject);
}
bool RendererEditionManager::DrawGroupObjects(Scene* scene)
{
    return !scene || DrawKindLoop(0x4, Object::kTypeGroup, true, &RendererEditionManager::DrawGroupObject);
}
bool RendererEditionManager::DrawOccluderObjects(Scene* scene)
{
    return !scene || DrawKindLoop(0x80, Object::kTypeOccluder, true, &RendererEditionManager::DrawOccluderObject);
}
bool RendererEditionManager::DrawSfxObjects(Scene* scene)
{
    return !scene || DrawKindLoop(0x10, Object::kTypeSfx, true, &RendererEditionManager::DrawSfxObject);
}
bool RendererEditionManager::DrawProjectorObjects(Scene* scene)
{
    return !scene || DrawKindLoop(0x400, Object::kTypeProjector, true, &RendererEditionManager::DrawProjectorObject);
}

// Repeats the walk of DrawKindLoop instead of calling it, because the per-object helper also needs
// the camera and because lighting has to be set up first. The active camera is always skipped
// here.
bool RendererEditionManager::DrawColliderObjects(Object* camera, Scene* scene)
{
    if (!scene || !m_pRenderer || !TestDisplayFilter(0x100))
        return true;
    SetupTransparentState();
    SetupDefaultLight();
    // Written after SetupDefaultLight so that this ambient value is the one in force for the draws
    // below, whatever the light setup leaves there.
    GetDevice()->oInput.iSceneAmbient = 0x302020FFu;
    Object* active = m_pScene->GetActiveCamera();
    SceneObjectIterator it(m_pScene);
    for (Object* o = it.GetFirstObject(Object::kTypeCollider); o; o = it.GetNextObject())
        if (o->IsVisible() && o != active && m_pRenderer->IsInFrustum(o))
            DrawColliderObject(camera, o);
    return true;
}

// Same sequence as DrawColliderObjects with filter bit 0x200 and another ambient value. The camera
// is handed on only to keep the two helpers alike; DrawReflectorObject does not use it.
bool RendererEditionManager::DrawReflectorObjects(Object* camera, Scene* scene)
{
    if (!scene || !m_pRenderer || !TestDisplayFilter(0x200))
        return true;
    SetupTransparentState();
    SetupDefaultLight();
    GetDevice()->oInput.iSceneAmbient = 0x202030FFu;
    Object* active = m_pScene->GetActiveCamera();
    SceneObjectIterator it(m_pScene);
    for (Object* o = it.GetFirstObject(Object::kTypeReflector); o; o = it.GetNextObject())
        if (o->IsVisible() && o != active && m_pRenderer->IsInFrustum(o))
            DrawReflectorObject(camera, o);
    return true;
}

// ---------------------------------------------------------------------------
// One object

bool RendererEditionManager::DrawCameraObject(Object* object)
{
    // Everything needed is fetched and tested first, so the state changes below are not left half
    // done by an early return. The gizmo may have several subsets, and they are drawn one by one
    // with the same matrix.
    GFXMesh* gizmo = GetHelperMesh(kMeshCameraGizmo);
    GFXMaterial* black = GetHelperMaterial(kMaterialUnlitBlack);
    GFXDevice* device = GetDevice();
    if (!object || !gizmo || !black || !device)
        return true;
    device->RemoveAllLights();
    const bool selected = IsSelected(object);
    if (selected)
        UseMaterial(kMaterialUnlitDarkGrey, 255);
    else
    {
        // The unselected gizmo is about half transparent (127 of 255). Without depth writes its
        // own front faces do not hide the parts behind them. The setting goes on the material
        // before UseMaterial selects it.
        black->SetUseDepthWrite(false);
        UseMaterial(kMaterialUnlitBlack, 127);
    }
    Matrix44 m;
    // Only position and rotation come from the object. The scale is a fixed 0.5, so scaling a
    // camera object does not change its gizmo.
    m.CreateTransfo(object->GetGlobalTranslation(), object->GetTransform().GetRotation(Transform::kGlobalSpace), 0.5f);
    for (u32 i = 0; i < gizmo->GetSubsetCount(); ++i)
        DrawSubset(gizmo->GetSubset(i), m);
    // Helper materials are shared between the draws of this class, so black gets its depth write
    // and full opacity back. This also runs on the selected path, where black was not touched,
    // which keeps the exit the same for both.
    black->SetUseDepthWrite(true);
    black->SetOpacity(255);
    return true;
}

// Draws a dummy as a box whose size is worked out from the camera and the object's position, not
// from the object's own scale. The box follows the object's rotation.
bool RendererEditionManager::DrawHelperObject(Object* object)
{
    GFXDevice* device = GetDevice();
    if (!object || !device)
        return true;
    Object* camera = m_pScene ? m_pScene->GetActiveCamera() : nullptr;
    // The floor keeps the matrix from collapsing when the computed size gets close to zero: 0.0004
    // becomes 0.001, while 0.2 stays as it is.
    const f32 s = std::max(0.001f, ComputeGlobalSize(camera, object->GetGlobalTranslation(), 0.015f));
    Matrix44 m;
    m.CreateTransfo(object->GetGlobalTranslation(), object->GetTransform().GetRotation(Transform::kGlobalSpace), s);
    device->RemoveAllLights();
    UseMaterial(kMaterialUnlitYellow, IsSelected(object) ? 255 : 127);
    DrawMesh(kMeshHelperBox, m);
    // Sets the shared yellow material back to full opacity, as DrawLightObject and others pick the
    // same one.
    UseMaterial(kMaterialUnlitYellow, 255);
    return true;
}

// Point lights show their range as three circles plus a small ball; directional lights show an
// arrow along local -Z. Other light types draw nothing, yet still pass through the opacity reset
// at the end.
bool RendererEditionManager::DrawLightObject(Object* object)
{
    GFXDevice* device = GetDevice();
    const ObjectLightAttributes* light = object ? object->GetLightAttributes() : nullptr;
    if (!light || !device)
        return true;
    // The colour tells dynamic lights (yellow) from the rest (orange). The choice is kept in a
    // variable because the same material must be reset at the end.
    const u32 material = (light->GetFlags() & ObjectLightAttributes::kFlagDynamic) ? kMaterialUnlitYellow
                                                                                  : kMaterialUnlitOrange;
    UseMaterial(material, IsSelected(object) ? 255 : 127);
    device->RemoveAllLights();
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, false);
    const Vector3 position = object->GetGlobalTranslation();
    const Quaternion rotation = object->GetTransform().GetRotation(Transform::kGlobalSpace);
    if (light->GetType() == ObjectLightAttributes::kTypePoint)
    {
        // The circles use the light's range directly, without the object's scale, while the ball
        // has a fixed size of 0.2 that only marks the position.
        DrawThreeCircles(position, light->GetRange());
        Matrix44 m;
        m.CreateTransfo(position, Quaternion(), 0.2f);
        DrawMesh(kMeshUnitSphere, m);
    }
    else if (light->GetType() == ObjectLightAttributes::kTypeDirectional)
    {
        Matrix44 m;
        m.CreateTransfo(position, rotation, 1.0f);
        // The shaft works on a copy, so its scale does not leak into the matrix that places the
        // arrow head.
        Matrix44 shaft(m);
        shaft.Scale(0.1f, 0.1f, -0.7f);
        DrawMesh(kMeshUnitCylinder, shaft);
        // The shift must come before the scale, so that it is measured in unscaled units. With
        // meshes one unit long, the shaft covers 0 to -0.7 and the head adds 0.3 more, giving an
        // arrow of length 1.
        m.Translate(Vector3(0.0f, 0.0f, -0.7f));
        m.Scale(0.2f, 0.2f, -0.3f);
        DrawMesh(kMeshUnitCone, m);
    }
    GetHelperMaterial(material)->SetOpacity(255);
    return true;
}

// Picks a drawing by the sensor's shape number: 1 is a sphere, 2 a box and 3 a cylinder. Spheres
// and boxes have an outline that is always drawn and a faint solid added only while the sensor is
// active. An unknown shape stops the walk over this object's sensors and returns false, which
// DrawKindLoop ignores.
bool RendererEditionManager::DrawSensorObject(Object* object)
{
    GFXDevice* device = GetDevice();
    const ObjectSensorAttributes* sensors = object ? object->GetSensorAttributes() : nullptr;
    GFXMaterial* purple = GetHelperMaterial(kMaterialUnlitPurple);
    if (!sensors || !device || !purple)
        return true;
    const bool selected = IsSelected(object);
    const Transform& t = object->GetTransform();
    const Quaternion rotation = t.GetRotation(Transform::kGlobalSpace);
    device->RemoveAllLights();
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, false);
    for (u32 i = 0; i < sensors->GetSensorCount(); ++i)
    {
        const ObjectSensorAttributes::Sensor& sensor = sensors->GetSensorAt(i);
        if (sensor.iShape == 2)
        {
            // The box is fetched with scale already applied, so only its centre goes through the
            // transform, and the half extents below are merely rotated.
            const Box local = sensors->GetSensorLocalBoxScaledAt(i);
            Vector3 centre = local.GetCenter();
            t.LocalToGlobal(centre, true, true, false, true);
            const Vector3 half = (local.max - local.min) * 0.5f;
            Vector3 c[8];
            for (u32 k = 0; k < 8; ++k)
            {
                // Corners 0-3 at the minimum Y, 4-7 at the maximum Y, in the
                // same order around.
                static const f32 kX[4] = {-1, 1, 1, -1};
                static const f32 kZ[4] = {-1, -1, 1, 1};
                // For example k = 6 gives k % 4 = 2 and the upper half, so the offset is (+x, +y,
                // +z); k = 0 gives (-x, -y, -z). PostBoxEdges receives bare corners, so this order
                // alone tells it which of them are joined.
                const Vector3 offset(kX[k % 4] * half.x, (k < 4 ? -1.0f : 1.0f) * half.y, kZ[k % 4] * half.z);
                c[k] = centre + rotation.TransformVector(offset);
            }
            PostBoxEdges(c, selected ? 0xFF00FFFFu : 0xFF00FF80u);
            if (sensor.IsActive())
            {
                Matrix44 m;
                // Full extents, not halves, because the unit box is centred on the matrix position
                // and is one unit wide.
                m.CreateTransfo(centre, rotation, local.max - local.min);
                UseMaterial(kMaterialUnlitPurple, 63);
                DrawMesh(kMeshUnitBox, m);
            }
        }
        else if (sensor.iShape == 1)
        {
            // Centre and radius are used as returned, with no transform applied here, unlike the
            // box case above.
            const Sphere sphere = sensors->GetSensorSphereAt(i);
            UseMaterial(kMaterialUnlitPurple, selected ? 255 : 127);
            DrawThreeCircles(sphere.centre, sphere.radius);
            if (sensor.IsActive())
            {
                Matrix44 m;
                m.CreateTransfo(sphere.centre, Quaternion(), sphere.radius);
                UseMaterial(kMaterialUnlitPurple, 63);
                DrawMesh(kMeshUnitSphere, m);
            }
        }
        else if (sensor.iShape == 3)
        {
            const Vector3& scale = t.GetScale();
            // Steps back half the length along the direction so that the cylinder, stretched by
            // -scale.z from there, is centred on the object. With scale.z = 4 the start lies 2
            // units behind the position.
            const Vector3 p = object->GetGlobalTranslation() -
                              t.GetDirection(Transform::kGlobalSpace) * (0.5f * scale.z);
            Matrix44 m;
            // The x scale serves both cross axes to keep the section round: a scale of (2, 5, 4)
            // gives (2, 2, -4), and the y value has no effect.
            m.CreateTransfo(p, rotation, Vector3(scale.x, scale.x, -scale.z));
            UseMaterial(kMaterialUnlitPurple, selected ? 255 : 127);
            DrawMesh(kMeshUnitCylinder, m);
        }
        else
        {
            // The opacity must be put back before this early return too, or the next user of the
            // purple material would inherit it.
            purple->SetOpacity(255);
            return false;
        }
        purple->SetOpacity(255);
    }
    return true;
}

// A marker of fixed radius 0.1, ignoring the group's rotation and scale. The circles carry the
// selection state, while the ball inside stays at opacity 63 either way.
bool RendererEditionManager::DrawGroupObject(Object* object)
{
    GFXDevice* device = GetDevice();
    if (!object || !device)
        return true;
    device->RemoveAllLights();
    const Vector3 position = object->GetGlobalTranslation();
    UseMaterial(kMaterialUnlitGreen, IsSelected(object) ? 255 : 127);
    DrawThreeCircles(position, 0.1f);
    Matrix44 m;
    m.CreateTransfo(position, Quaternion(), 0.1f);
    UseMaterial(kMaterialUnlitGreen, 63);
    DrawMesh(kMeshUnitSphere, m);
    UseMaterial(kMaterialUnlitGreen, 255);
    return true;
}

// Triangles are stored in object space, so each vertex goes through the global matrix before its
// three edges are posted. An edge shared by two triangles is drawn twice: a quad made of two
// triangles gives six lines.
bool RendererEditionManager::DrawOccluderObject(Object* object)
{
    const ObjectOccluderAttributes* occluder = object ? object->GetOccluderAttributes() : nullptr;
    if (!occluder)
        return true;
    // Selection changes the colour itself here; both values end in the same 0xFF byte, unlike
    // those of the sensors.
    const GFXColor color = IsSelected(object) ? 0xFF00FFFFu : 0x640064FFu;
    const Matrix44& global = object->GetTransform().GetGlobalMatrix();
    for (u32 i = 0; i < occluder->GetTriangleCount(); ++i)
    {
        const ObjectOccluderAttributes::Triangle& tri = occluder->GetTriangleAt(i);
        const Vector3 a = global.TransformVector34(tri.a);
        const Vector3 b = global.TransformVector34(tri.b);
        const Vector3 c = global.TransformVector34(tri.c);
        QueryDraw3DLine(a, b, color);
        QueryDraw3DLine(b, c, color);
        QueryDraw3DLine(a, c, color);
    }
    return true;
}

// Marks each particle emitter with three small circles and, where the emitter type has one, an
// outline of its shape; then draws a line between the two anchors of each polygon trail. Emitters
// without a particle system and null trails are skipped.
bool RendererEditionManager::DrawSfxObject(Object* object)
{
    GFXDevice* device = GetDevice();
    const ObjectSfxAttributes* sfx = object ? object->GetSfxAttributes() : nullptr;
    GFXMaterial* blue = GetHelperMaterial(kMaterialUnlitBlue);
    if (!sfx || !device || !blue)
        return true;
    const u8 opacity = IsSelected(object) ? 255 : 127;
    device->RemoveAllLights();
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, false);
    const Transform& t = object->GetTransform();
    const Quaternion objectRotation = t.GetRotation(Transform::kGlobalSpace);
    const Vector3& ownScale = t.GetScale();
    for (u32 i = 0; i < sfx->GetParticleEmitterCount(); ++i)
    {
        const GFXParticleSystemInstance* emitter = sfx->GetParticleEmitterAt(i);
        const GFXParticleSystem* system = emitter ? emitter->GetParticleSystem() : nullptr;
        if (!system)
            continue;
        UseMaterial(kMaterialUnlitBlue, opacity);
        Vector3 position = emitter->GetPosition();
        t.LocalToGlobal(position, true, true, true, true);
        DrawThreeCircles(position, 0.1f);
        // The emitter's rotation is relative to the object, so the object's goes on the left.
        // Quaternion products do not commute, and swapping them would turn the emitter about the
        // wrong axes.
        const Quaternion orientation = objectRotation * emitter->GetRotation();
        const GFXParticleSystem::Params& p = system->GetParams();
        Matrix44 m;
        switch (p.iEmitterType)
        {
        case GFXParticleSystem::kEmitterTypeCone:
        {
            // The first parameter is used as an angle in radians, and its tangent is the cone's
            // width at distance 1: a quarter of pi gives 1. The cap of 100 bounds the shape as the
            // angle nears a right angle, where the tangent grows without limit.
            const f32 w = std::min(100.0f, tanf(p.aEmitterParams[0]));
            // A quarter of the marker's opacity, in whole numbers: 255 becomes 63 and 127 becomes
            // 31.
            blue->SetOpacity((u8)(opacity / 4));
            m.CreateTransfo(position, orientation, Vector3(w, w, 1.0f));
            m.Translate(Vector3(0.0f, 0.0f, -1.0f));
            DrawMesh(kMeshUnitCone, m);
            break;
        }
        case GFXParticleSystem::kEmitterTypeDisc:
        case GFXParticleSystem::kEmitterTypeCircle:
            m.CreateTransfo(position, orientation, ownScale * p.aEmitterParams[1]);
            DrawMesh(kMeshUnitCircle, m);
            break;
        case GFXParticleSystem::kEmitterTypeSphere:
        {
            Quaternion turns[3];
            // Two circles are turned a quarter about Y and X and the third keeps the default
            // rotation, giving three mutually perpendicular rings. The emitter's orientation is
            // left out, so they stay aligned with the world axes.
            turns[0].SetAxisAngle(Vector3(0.0f, -1.0f, 0.0f), Math::kHalfPi);
            turns[1].SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), Math::kHalfPi);
            for (u32 k = 0; k < 3; ++k)
            {
                m.CreateTransfo(position, turns[k], ownScale * p.aEmitterParams[1]);
                DrawMesh(kMeshUnitCircle, m);
            }
            break;
        }
        default: break;
        }
        blue->SetOpacity(255);
    }
    for (u32 i = 0; i < sfx->GetPolygonTrailCount(); ++i)
    {
        const GFXPolygonTrailInstance* trail = sfx->GetPolygonTrailAt(i);
        if (!trail)
            continue;
        UseMaterial(kMaterialUnlitBlue, opacity);
        Vector3 a = trail->GetAnchor0(), b = trail->GetAnchor1();
        t.LocalToGlobal(a, true, true, true, true);
        t.LocalToGlobal(b, true, true, true, true);
        Matrix44 m;
        // The matrix starts at anchor a and is stretched by b - a, so the unit line has to run
        // from the origin to (1, 1, 1) to end at b. Anchors (1, 0, 0) and (3, 2, 0) give a stretch
        // of (2, 2, 0).
        m[12] = a.x;
        m[13] = a.y;
        m[14] = a.z;
        m.Scale(b - a);
        DrawMesh(kMeshUnitLine, m);
        blue->SetOpacity(255);
    }
    return true;
}

// Rebuilds the eight corners of the projector's frustum from its planes and posts 16 lines: four
// from the object towards the first rim, four for each rim and four joining the rims.
bool RendererEditionManager::DrawProjectorObject(Object* object)
{
    const ObjectProjectorAttributes* projector = object ? object->GetProjectorAttributes() : nullptr;
    if (!projector)
        return true;
    const GFXColor color = IsSelected(object) ? 0x20FF20FFu : 0x20FF2080u;
    const Plane* planes = projector->GetFrustum().planes;
    auto corner = [planes](u32 a, u32 b, u32 c) {
        Vector3 p;
        planes[a].ComputeIntersectionPoint(planes[b], planes[c], p);
        return p;
    };
    // Each corner is where three planes meet. Neighbours in the list differ in one side plane
    // only, (2,1), (2,0), (3,0), (3,1), so joining them in turn walks round the rim and never
    // crosses it.
    const Vector3 n[4] = {corner(5, 2, 1), corner(5, 2, 0), corner(5, 3, 0), corner(5, 3, 1)};
    const Vector3 f[4] = {corner(4, 2, 1), corner(4, 2, 0), corner(4, 3, 0), corner(4, 3, 1)};
    const Vector3 p = object->GetGlobalTranslation();
    // Ends halfway between the object and the corner: from (0, 0, 0) towards (2, 2, 4) the line
    // stops at (1, 1, 2).
    for (u32 i = 0; i < 4; ++i)
        QueryDraw3DLine(p, (p + n[i]) * 0.5f, color);
    for (u32 i = 0; i < 4; ++i)
        QueryDraw3DLine(n[i], n[(i + 1) % 4], color);
    for (u32 i = 0; i < 4; ++i)
        QueryDraw3DLine(f[i], f[(i + 1) % 4], color);
    for (u32 i = 0; i < 4; ++i)
        QueryDraw3DLine(n[i], f[i], color);
    return true;
}

// Hands the object's geometry to the renderer in one fixed colour, whether or not it is selected.
// The null at the end is where DrawTerrainGizmos passes its vertex colours.
bool RendererEditionManager::DrawColliderObject(Object* camera, Object* object)
{
    if (object && m_pRenderer)
        m_pRenderer->DrawShapeObjectGeometry(camera, object, 0x804040FFu, false, false, true, false, false, 3.0f,
                                             nullptr);
    return true;
}

// Outlines a rectangle in the object's local z = 0 plane, reaching one scale unit to each side of
// the centre. With a scale of (2, 1) the local corners run (-2, -1), (-2, 1), (2, 1), (2, -1), in
// rim order, so the modulo in the loop closes the outline.
bool RendererEditionManager::DrawReflectorObject(Object*, Object* object)
{
    if (!object)
        return true;
    const Vector3& s = object->GetTransform().GetScale();
    const Matrix44& global = object->GetTransform().GetGlobalMatrix();
    const Vector3 c[4] = {global.TransformVector34(Vector3(-s.x, -s.y, 0.0f)),
                          global.TransformVector34(Vector3(-s.x, s.y, 0.0f)),
                          global.TransformVector34(Vector3(s.x, s.y, 0.0f)),
                          global.TransformVector34(Vector3(s.x, -s.y, 0.0f))};
    const GFXColor color = IsSelected(object) ? 0x2020FFFFu : 0x2020FF80u;
    for (u32 i = 0; i < 4; ++i)
        QueryDraw3DLine(c[i], c[(i + 1) % 4], color);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
