// The tool gizmos (translation, rotation, scale, gravity) and the helpers
// drawn for every selected object: bounding sphere and box, skeleton, rigid
// body with its joints, and the attenuation rings of its 3D sound.
#include "EngineCore/EditionLevel/Rendering/RendererEditionManager.h"

#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

// ---------------------------------------------------------------------------
// Gizmos

void RendererEditionManager::DrawToolHandles(u32 meshIndex, const Vector3& position, const Quaternion& rotation,
                                             const Vector3& scale, u8 selectedAxis, bool x, bool y, bool z,
                                             bool drawY)
{
    // Draws up to three handles from one mesh: subset 0 is the dark grey shaft and subset 1 the
    // coloured head, so a helper mesh with fewer than two subsets draws nothing.
    GFXDevice* device = GetDevice();
    GFXMesh* mesh = GetHelperMesh(meshIndex);
    if (!device || !mesh || mesh->GetSubsetCount() < 2)
        return;
    SetupDefaultLight();
    // The handles are rigid and flat coloured, so skinning matrices, fog and the colour source are
    // reset on the shared device input before the first draw.
    device->oInput.aSkinningMatrices.RemoveAll(false);
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, true);
    device->oInput.bFogEnable = false;
    device->SetColorSource(nullptr);

    // The mesh lies along its own third axis. Axis 2 uses the tool's rotation as it is, and the
    // other two add a quarter turn to it; the loop does not read turns[2], so it is not set.
    Quaternion turns[3];
    turns[0].SetAxisAngle(Vector3(0.0f, -1.0f, 0.0f), Math::kHalfPi);
    turns[1].SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), Math::kHalfPi);
    const bool enabled[3] = {x, y, z};
    static const u32 kHeads[3] = {kMaterialLitRed, kMaterialLitGreen, kMaterialLitBlue};
    for (u32 axis = 0; axis < 3; ++axis)
    {
        if (axis == 1 && !drawY)
            continue;
        Matrix44 m;
        m.CreateTransfo(position, axis == 2 ? rotation : rotation * turns[axis], scale);
        UseMaterial(kMaterialUnlitDarkGrey, 255);
        DrawSubset(mesh->GetSubset(0), m);
        // The order of the tests sets the priority: a disabled axis stays grey even when it is
        // selected, and selection 4 stands for the three axes at once. With selectedAxis 4 and
        // only y disabled, the heads are yellow, grey and yellow.
        u32 head = kHeads[axis];
        if (!enabled[axis])
            head = kMaterialLitDarkGrey;
        else if (selectedAxis == axis + 1 || selectedAxis == 4)
            head = kMaterialLitYellow;
        UseMaterial(head, 255);
        DrawSubset(mesh->GetSubset(1), m);
    }
}

bool RendererEditionManager::DrawTranslationTool(const Vector3& position, const Quaternion& rotation, f32 scale,
                                                 u8 selectedAxis, bool x, bool y, bool z)
{
    // The arrow is thinned to a tenth across and keeps its full length along its third axis: a
    // scale of 2 gives (0.2, 0.2, 2).
    DrawToolHandles(kMeshArrow, position, rotation, Vector3(0.1f * scale, 0.1f * scale, scale), selectedAxis, x, y, z,
                    true);
    return true;
}

bool RendererEditionManager::DrawRotationTool(const Vector3& position, const Quaternion& rotation, f32 scale,
                                              u8 selectedAxis, bool x, bool y, bool z)
{
    // The same factor on the three axes, as the ball at the tip would be flattened by the thin
    // scale that the arrow tool uses.
    DrawToolHandles(kMeshBallArrow, position, rotation, Vector3(scale, scale, scale), selectedAxis, x, y, z, true);
    return true;
}

bool RendererEditionManager::DrawScaleTool(const Vector3& position, const Quaternion& rotation, f32 scale,
                                           u8 selectedAxis, bool x, bool y, bool z)
{
    DrawToolHandles(kMeshCubeArrow, position, rotation, Vector3(0.1f * scale, 0.1f * scale, scale), selectedAxis, x,
                    y, z, true);
    Matrix44 m;
    // The centre cube is the handle for uniform scaling.
    // SceneEditionManager::ComputeToolSelectedAxis picks it with a sphere of 0.175 times the tool
    // scale, so the two sizes should change together.
    m.CreateTransfo(position, rotation, 0.15f * scale);
    UseMaterial(kMaterialLitDarkGrey, 255);
    DrawMesh(kMeshUnitBox, m);
    return true;
}

bool RendererEditionManager::DrawGravityTool(const Vector3& position, const Quaternion& rotation, f32 scale,
                                             u8 selectedAxis, bool x, bool y, bool z)
{
    // The last argument drops the Y handle: this tool moves along X and Z, and the height comes
    // from the surface below the object.
    DrawToolHandles(kMeshArrow, position, rotation, Vector3(0.1f * scale, 0.1f * scale, scale), selectedAxis, x, y, z,
                    false);
    return true;
}

// ---------------------------------------------------------------------------
// Selection helpers

bool RendererEditionManager::DrawObjectBoundingSphere(Object* object)
{
    GFXDevice* device = GetDevice();
    if (!device || !object)
        return true;
    const Sphere& sphere = object->GetBoundingSphere();
    // An object without extent has no circles to show. The answer is still true, as drawing
    // nothing is not a failure here.
    if (sphere.radius < Math::kEpsilon)
        return true;
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, false);
    device->RemoveAllLights();
    UseMaterial(kMaterialUnlitBlue, 255);
    DrawThreeCircles(sphere.centre, sphere.radius);
    return true;
}

void RendererEditionManager::PostBoxEdges(const Vector3 c[8], GFXColor color)
{
    // Corners 0-3 the face at the minimum Y, 4-7 the one at the maximum Y,
    // each in the same order around.
    for (u32 i = 0; i < 4; ++i)
        QueryDraw3DLine(c[i], c[(i + 1) % 4], color);
    for (u32 i = 0; i < 4; ++i)
        QueryDraw3DLine(c[4 + i], c[4 + (i + 1) % 4], color);
    // Links corner i to corner i + 4. This gives vertical edges because both faces list their
    // corners in the same order around.
    for (u32 i = 0; i < 4; ++i)
        QueryDraw3DLine(c[i], c[4 + i], color);
}

bool RendererEditionManager::DrawObjectBoundingBoxes(Object* object)
{
    if (!object)
        return true;
    const Box& b = object->GetBoundingBox();
    // Neighbours in this list differ in one coordinate, which PostBoxEdges relies on: another
    // order would turn some edges into diagonals.
    const Vector3 c[8] = {Vector3(b.min.x, b.min.y, b.min.z), Vector3(b.max.x, b.min.y, b.min.z),
                          Vector3(b.max.x, b.min.y, b.max.z), Vector3(b.min.x, b.min.y, b.max.z),
                          Vector3(b.min.x, b.max.y, b.min.z), Vector3(b.max.x, b.max.y, b.min.z),
                          Vector3(b.max.x, b.max.y, b.max.z), Vector3(b.min.x, b.max.y, b.max.z)};
    PostBoxEdges(c, 0x008080FFu);
    return true;
}

bool RendererEditionManager::DrawObjectSkeleton(Object* object)
{
    // An object that is not a visible shape answers true with nothing drawn, while a shape without
    // usable skinning data, or one whose data cannot be locked, answers false.
    SceneEditionManager* edition = GetSceneEditionManager();
    if (!object || !(object->GetTypeMask() & Object::kTypeShape) || !edition ||
        !edition->TestObjectVisibility(object))
        return true;
    const bool bones = edition->TestDisplayFilter(0x2000);
    const bool names = edition->TestDisplayFilter(0x4000);
    GFXMeshInstance* instance = object->GetShapeAttributes() ? object->GetShapeAttributes()->GetMeshInstance() : nullptr;
    GFXSkinningData* data = instance ? instance->GetSkinningData() : nullptr;
    if (!instance || !(instance->GetState() & GFXMeshInstance::kStateSkinned) || !data || !data->GetSkeleton())
        return false;
    // The joint translations and rotations below are read under this lock. No path between here
    // and the Unlock may return, or the data would stay locked.
    if (!data->Lock(GFXSkinningData::kLockRead))
        return false;
    const GFXSkeleton* skeleton = data->GetSkeleton();
    Object* camera = m_pScene ? m_pScene->GetActiveCamera() : nullptr;
    const ObjectCameraAttributes* cameraAttributes = camera ? camera->GetCameraAttributes() : nullptr;
    const Matrix44& global = object->GetTransform().GetGlobalMatrix();
    const u32 count = data->GetJointCount();
    for (u32 i = 0; i < count; ++i)
    {
        // Joint positions are stored in the object's frame, so each goes through the global matrix
        // before it is drawn or projected.
        const GFXSkinningData::Joint& joint = data->GetJointAt(i);
        const Vector3 w = global.TransformVector34(joint.vCurrentTranslation);
        // A parent index at or past the joint count marks a joint without a parent, such as a
        // root, which gets no bone line.
        if (bones && joint.iParentIndex < count)
            QueryDraw3DLine(w, global.TransformVector34(data->GetJointAt(joint.iParentIndex).vCurrentTranslation),
                            0xFF00FFFFu);
        // Names and axes need a camera to be projected and sized, so without one only the bones
        // are drawn.
        if (!names || !cameraAttributes || !IsInsideFrustum(cameraAttributes->GetFrustum(), w))
            continue;
        const Vector3 p = SceneEditionManager::ProjectPoint(camera, w);
        // The skeleton and the skinning data keep separate joint counts. A joint past the
        // skeleton's own count gets an empty name instead of a read beyond its list.
        const char* name = i < skeleton->GetJointCount() ? skeleton->GetJointAt(i).sName.CStr() : "";
        QueryDraw2DText(name ? name : "", Vector2(p.x, p.y), 0.025f, 0xFFFFFFFFu);
        Matrix44 frame;
        frame.CreateTransfo(joint.vCurrentTranslation, joint.qCurrentRotation, 0.05f);
        frame = global * frame; // the joint's frame first, then the object's
        const Vector3 origin(frame[12], frame[13], frame[14]);
        // The axes are normalised, so neither the 0.05 used to build the frame nor the object's
        // scale changes the drawn length; that comes from ComputeGlobalSize alone.
        const f32 d = ComputeGlobalSize(camera, origin, 0.1f);
        const Vector3 axes[3] = {Vector3(frame[0], frame[1], frame[2]).GetNormalized(),
                                 Vector3(frame[4], frame[5], frame[6]).GetNormalized(),
                                 Vector3(frame[8], frame[9], frame[10]).GetNormalized()};
        static const u32 kColors[3] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};
        for (u32 a = 0; a < 3; ++a)
            QueryDraw3DLine(origin, origin + axes[a] * d, kColors[a]);
    }
    data->Unlock();
    return true;
}

bool RendererEditionManager::DrawObjectRigidBody(Object* object)
{
    DYNController* dyn = object && (object->GetFlags() & Object::kFlagDynamicsController) ? object->GetDYNController()
                                                                                         : nullptr;
    if (!dyn)
        return true;
    // Colours are packed with red in the top byte and alpha in the lowest one: an idle body shows
    // in red, another in green, both at alpha 0x88.
    const GFXColor color = (dyn->GetSettings() & DYNController::kSettingIdle) ? 0xFF404088u : 0x40FF4088u;
    const Transform& t = object->GetTransform();
    const Quaternion rotation = t.GetRotation(Transform::kParentSpace);
    // Takes its vector by value because LocalToGlobal changes its argument in place. The flags
    // differ from those used for the joint anchors below, so the two conversions are not
    // interchangeable.
    auto toWorld = [&t](Vector3 v) {
        t.LocalToGlobal(v, true, true, false, true);
        return v;
    };
    // A capsule packs its shape in one vector: x is the radius, y the distance between the end
    // spheres and z the index of its axis, with 3 or more read as 2. A size of (0.5, 2, 1) gives
    // spheres of radius 0.5 one unit on either side of the offset along Y, 3 units from tip to
    // tip.
    auto capsule = [&](const Vector3& offset, const Vector3& size) {
        Vector3 axis(0.0f, 0.0f, 0.0f);
        axis[(u32)size.z < 3 ? (u32)size.z : 2] = 0.5f * size.y;
        const Vector3 a = toWorld(offset + axis);
        const Vector3 b = toWorld(offset - axis);
        QueryDraw3DCylinder(a, b, size.x, color);
        QueryDraw3DSphere(a, size.x, color);
        QueryDraw3DSphere(b, size.x, color);
    };
    const Vector3& offset = dyn->GetBodyOffset();
    const Vector3& size = dyn->GetBodySize();
    switch (dyn->GetBodyType())
    {
    case DYNController::kBodySphere: QueryDraw3DSphere(toWorld(offset), size.x, color); break;
    case DYNController::kBodyBox:
        QueryDraw3DBox(toWorld(offset), rotation, size, color);
        QueryDraw3DBoxCorners(toWorld(offset), rotation, size, color);
        break;
    case DYNController::kBodyCapsule: capsule(offset, size); break;
    case DYNController::kBodyComposite:
        for (u32 i = 0; i < dyn->GetGeoms().GetCount(); ++i)
        {
            const DYNController::Geom& g = dyn->GetGeoms()[i];
            // Each part's offset adds to the body's own, and boxes share the object's rotation, as
            // a part has no rotation of its own here.
            const Vector3 centre = offset + g.vOffset;
            if (g.iType == DYNController::kBodySphere)
                QueryDraw3DSphere(toWorld(centre), g.vSize.x, color);
            else if (g.iType == DYNController::kBodyBox)
            {
                QueryDraw3DBox(toWorld(centre), rotation, g.vSize, color);
                QueryDraw3DBoxCorners(toWorld(centre), rotation, g.vSize, color);
            }
            else if (g.iType == DYNController::kBodyCapsule)
                capsule(centre, g.vSize);
        }
        break;
    default: break;
    }

    const GFXColor jointColor = 0x40FF40FFu;
    const auto& joints = dyn->GetJoints();
    for (u32 i = 0; i < joints.GetCount(); ++i)
    {
        const DYNController::Joint& j = joints.GetValueAt(i);
        if (j.iType == DYNController::kJointBall)
        {
            // Two segments show the link: from this object to the anchor, then from the anchor to
            // the other object. An identifier of 0, or one the scene does not know, leaves just
            // the first.
            Vector3 anchor = j.vFirst;
            t.LocalToGlobal(anchor, true, true, true, true);
            QueryDraw3DLine(object->GetGlobalTranslation(), anchor, jointColor);
            Object* other = (j.iOtherID && m_pScene) ? m_pScene->GetObjectWithID(j.iOtherID) : nullptr;
            if (other)
                QueryDraw3DLine(anchor, other->GetGlobalTranslation(), jointColor);
        }
        else if (j.iType == DYNController::kJointHinge2)
        {
            const f32 d = 0.5f * object->GetBoundingBox().GetDiagonal();
            Vector3 anchor = j.vFirst;
            t.LocalToGlobal(anchor, true, true, true, true);
            QueryDraw3DSphere(anchor, d / 20.0f, jointColor);
            Vector3 axes[2] = {j.vSecond, j.GetAxis2()};
            for (Vector3& axis : axes)
            {
                // These are directions and not points, so the first flag is off, unlike for the
                // anchor. Normalising afterwards keeps the line length independent of the object's
                // scale.
                t.LocalToGlobal(axis, false, true, false, true);
                QueryDraw3DLine(anchor, anchor + axis.GetNormalized() * (d / 3.0f), jointColor);
            }
        }
    }
    return true;
}

bool RendererEditionManager::DrawObject3DSoundAttenuation(Object* object)
{
    SoundController* sound =
        object && (object->GetFlags() & Object::kFlagSoundController) ? object->GetSoundController() : nullptr;
    GFXDevice* device = GetDevice();
    GFXMaterial* cyan = GetHelperMaterial(kMaterialUnlitCyan);
    if (!sound || !sound->IsDistanceAttenuationEnabled() || !device || !cyan)
        return true;
    const f32 r0 = sound->GetAttenuationReferenceDistance();
    const f32 k = sound->GetAttenuationRolloffFactor();
    device->SetColorBufferAcces(true);
    device->SetDepthBufferAcces(true, false);
    device->RemoveAllLights();
    UseMaterial(kMaterialUnlitCyan, 255);
    // The eight rings cover a range that shrinks as the rolloff grows. With r0 = 1 and k = 1 the
    // step is 1.25 and the radii run from 1 to 9.75. A rolloff near zero would divide by zero, so
    // the rings then all fall on r0.
    const f32 step = fabsf(k) < Math::kEpsilon ? 0.0f : (10.0f / k) * 0.125f;
    const Vector3 centre = object->GetGlobalTranslation();
    for (u32 i = 0; i < 8; ++i)
    {
        const f32 r = r0 + (f32)i * step;
        // The gain is the inverse distance law, shown as the ring's opacity: for r0 = 1 and k = 1,
        // the second ring at 2.25 has a gain of 0.444 and an opacity of 113.
        f32 gain = r0 / (r0 + k * (r - r0));
        // Written as a negated test so that a NaN, which 0 / 0 gives when the reference distance
        // is zero, also ends up as 0 before the cast to u8.
        if (!(gain > 0.0f))
            gain = 0.0f;
        else if (gain > 1.0f)
            gain = 1.0f;
        cyan->SetOpacity((u8)(gain * 255.0f));
        DrawThreeCircles(centre, r);
    }
    // The cyan helper material is shared, so its opacity goes back to full for whatever draws with
    // it next.
    cyan->SetOpacity(255);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
