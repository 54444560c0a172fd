// Shape drawing: the sorted opaque records, the ocean and shadow hooks, then
// the transparent records, each subset loaded into the device with its model
// matrix, skinning matrices, lights, projectors, fog, sources, level-of-
// detail fades and per-subset overrides; runs of small subsets that share a
// material go through the batch buffers.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Tolerance for comparing opacities when batching and for treating a texture rotation as none.
const f32 kEpsilon = 0.000001f;
typedef GFXDevice::InputDatas Input;

// Whether other is object's parent chain member (from its parent upwards).
bool IsAncestor(const Object* ancestor, const Object* object)
{
    // The walk starts at the parent, so an object is not its own ancestor. A null object gives
    // false.
    for (const Object* o = object ? object->GetParent() : nullptr; o; o = o->GetParent())
        if (o == ancestor)
            return true;
    return false;
}

// The parent rules of lights and projectors: a source bound to its parent
// reaches that object only; one bound to its parent's hierarchy reaches the
// objects below its parent.
bool ReachesObject(const Object* source, const Object* object, bool onlyParent, bool onlyParentHierarchy)
{
    // With neither flag set the source reaches every object. With this one set, a source that has
    // no parent reaches nothing, because null does not equal the object.
    if (onlyParent && source->GetParent() != object)
        return false;
    // The parent itself is not reached by this rule. A lamp bound to the hierarchy of its parent
    // car lights a wheel below the car, but not the car object.
    if (onlyParentHierarchy && !(source->GetParent() && IsAncestor(source->GetParent(), object)))
        return false;
    return true;
}

// A cheap test made before the projector's frustum test. Boxes that merely touch count as
// overlapping.
bool BoxesOverlap(const Box& a, const Box& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

} // namespace

// Loads the model matrix for one record: the object's stored global matrix and inverse, or for
// billboards a matrix built anew for the current camera position. Without a camera a billboard
// falls back to its stored matrix.
bool Renderer::SetupModelMatrix(Object* camera, Object* object, GFXMeshInstance* instance)
{
    const Transform& t = object->GetTransform();
    const u32 flags = instance ? instance->GetFlags() : 0;
    if (camera && (flags & (GFXMeshInstance::kFlagPointBillboard | GFXMeshInstance::kFlagAxisBillboard)))
    {
        Vector3 scale = t.GetScale();
        // The billboard matrix is built from scratch, so an inherited scale has to be multiplied
        // in by hand. A local scale of 2 under a parent with a uniform scale of 3 gives 6.
        if ((object->GetFlags() & Object::kFlagHasParent) && object->GetParent() &&
            (t.GetFlags() & Transform::kFlagInheritScale))
            scale = scale * object->GetParent()->GetTransform().GetGlobalUniformScale();
        Matrix44 m;
        // The point form wins when both flags are set. It takes its up direction from the camera,
        // while the axis form keeps the object's own Y axis.
        if (flags & GFXMeshInstance::kFlagPointBillboard)
            m.CreatePointBillboardTransfo(object->GetGlobalTranslation(), camera->GetGlobalTranslation(),
                                          camera->GetGlobalYAxis(), scale);
        else
            m.CreateAxisBillboardTransfo(object->GetGlobalTranslation(), camera->GetGlobalTranslation(),
                                         object->GetGlobalYAxis(), scale);
        // No inverse is at hand for a matrix made on the spot, so null is passed where the other
        // path gives the stored one.
        return m_pDevice->SetModelMatrix(&m, nullptr);
    }
    return m_pDevice->SetModelMatrix(&t.GetGlobalMatrix(), &t.GetInverseGlobalMatrix());
}

// Fills the device's list with the matrices of the joints that influence this subset. The list
// holds pointers into the skinning data, not copies, so that data must stay in place until the
// subset is drawn.
bool Renderer::SetupSkinning(const GFXMesh* mesh, const GFXMeshInstance* instance, const GFXMeshSubset* subset)
{
    Array<const Matrix44*>& list = m_pDevice->oInput.aSkinningMatrices;
    // Cleared before any test, so an unskinned subset does not keep the matrices of the one
    // before.
    list.RemoveAll(false);
    // Mesh, instance and subset must all be marked as skinned. If one is not, the empty list is
    // the right answer and the result is true.
    if (!mesh || !instance || !subset || !(mesh->GetMeshFlags() & GFXMesh::kFlagSkinned) ||
        !(instance->GetState() & GFXMeshInstance::kStateSkinned) || !(subset->GetFlags() & GFXMeshSubset::kFlagSkinned))
        return true;
    GFXSkinningData* data = instance->GetSkinningData();
    // False is returned just for a skinned subset whose data is absent or cannot be locked; the
    // list is empty then.
    if (!data || !data->Lock(GFXSkinningData::kLockRead))
        return false;
    for (u32 i = 0; i < subset->GetInfluencingJointCount(); ++i)
    {
        const u8 index = subset->GetInfluencingJoint(i).iIndex;
        // A joint number from the mesh file past the skeleton's joints would
        // read a matrix past the joint records.
        if (index != 255 && index < data->GetJointCount())
            list.Add(&data->GetJointAt(index).oSkinningMatrix);
    }
    data->Unlock();
    return true;
}

// Fills the next free slot and hands its address to the device, which is why the slots are members
// and not locals. The index is not checked here: callers must make sure that m_iUsedLightSlots is
// below kLightSlotCount, as both SetupLighting loops do.
void Renderer::UseLightSlot(Object* lightObject, GFXColor color)
{
    const ObjectLightAttributes* light = lightObject->GetLightAttributes();
    GFXLight& slot = m_aLightSlots[m_iUsedLightSlots++];
    if (light->GetType() == ObjectLightAttributes::kTypePoint)
    {
        slot.eType = GFXLight::kTypePoint;
        slot.vPosition = lightObject->GetGlobalTranslation();
        slot.fInverseRange = Math::InvIfNotNull(light->GetRange());
    }
    else
    {
        // A directional light shines along its object's facing, -Z.
        slot.eType = GFXLight::kTypeDirectional;
        // For a directional light the position field carries a direction, and the inverse range of
        // 0 stands for no falloff distance.
        slot.vPosition = -lightObject->GetGlobalZAxis();
        slot.fInverseRange = 0.0f;
    }
    slot.iColor = color.GetValue();
    m_pDevice->AddLight(&slot);
}

// Chooses the lights for one object, or more narrowly for one of its subsets, and returns how many
// were loaded. Lights are taken in list order until the slots are full, so a later light is
// dropped even if it is stronger. The caller clears the device's lights first.
u32 Renderer::SetupLighting(Object* object, GFXMeshSubset* subset)
{
    m_iUsedLightSlots = 0;
    const Sphere& sphere = object->GetBoundingSphere();
    for (u32 i = 0; i < m_aLightObjects.GetCount() && m_iUsedLightSlots < kLightSlotCount; ++i)
    {
        Object* lightObject = m_aLightObjects[i];
        const ObjectLightAttributes* light = lightObject->GetLightAttributes();
        // The fades run parallel to the light objects, index for index. A light faded to black is
        // skipped so that it does not use up a slot.
        const GFXColor color = light->GetColor() * m_aLightFades[i];
        if (!color.GetR() && !color.GetG() && !color.GetB())
            continue;
        const u32 flags = light->GetFlags();
        // This bit keeps a light out of the object overload; the overload for a plain box tests
        // 0x80 instead.
        if (flags & 0x40)
            continue;
        if (!ReachesObject(lightObject, object, (flags & 0x8) != 0, (flags & 0x10) != 0))
            continue;
        if (light->GetType() == ObjectLightAttributes::kTypePoint)
        {
            const Vector3 position = lightObject->GetGlobalTranslation();
            const f32 range = light->GetRange();
            const f32 distance = (position - sphere.centre).Length();
            // First the bounding sphere. With a range of 10 and a radius of 3, a light at distance
            // 14 is skipped, one at 12 goes on to the box test, and one at 9 is accepted at once.
            if (distance > range + sphere.radius)
                continue;
            if (distance > range && subset)
            {
                // The light may still miss the subset's box: test it against
                // the box's six faces in world space.
                const Transform& t = object->GetTransform();
                const Box& box = subset->GetBoundingBox();
                const Matrix44& world = t.GetGlobalMatrix();
                // The subset's box is in object space. Its two extreme corners are taken to world
                // space, and each gives one point on three of the six faces, whose normals are the
                // object's axes.
                const Vector3 lo = world.TransformVector34(box.min);
                const Vector3 hi = world.TransformVector34(box.max);
                const Vector3 axes[3] = {object->GetGlobalXAxis(), object->GetGlobalYAxis(),
                                         object->GetGlobalZAxis()};
                bool outside = false;
                for (u32 a = 0; a < 3 && !outside; ++a)
                {
                    const Plane high(axes[a], hi);
                    const Plane low(-axes[a], lo);
                    // Each sum is the light's distance in front of a face. With a face at x = 5, a
                    // light at x = 12 and a range of 6, the distance 7 exceeds 6 and the light is
                    // out. Faces are tested one by one, so a light near a corner may be kept
                    // although it does not quite reach.
                    outside = high.normal.Dot(position) + high.d > range || low.normal.Dot(position) + low.d > range;
                }
                if (outside)
                    continue;
            }
        }
        else if (light->GetType() != ObjectLightAttributes::kTypeDirectional)
            continue;
        UseLightSlot(lightObject, color);
    }
    return m_iUsedLightSlots;
}

// The variant for a bare box without an object: it applies no parent rules, and it measures the
// distance to the box itself instead of going through a sphere.
u32 Renderer::SetupLighting(const Box& box)
{
    m_iUsedLightSlots = 0;
    for (u32 i = 0; i < m_aLightObjects.GetCount() && m_iUsedLightSlots < kLightSlotCount; ++i)
    {
        Object* lightObject = m_aLightObjects[i];
        const ObjectLightAttributes* light = lightObject->GetLightAttributes();
        const GFXColor color = light->GetColor() * m_aLightFades[i];
        if ((!color.GetR() && !color.GetG() && !color.GetB()) || (light->GetFlags() & 0x80))
            continue;
        if (light->GetType() == ObjectLightAttributes::kTypePoint)
        {
            const Vector3 p = lightObject->GetGlobalTranslation();
            const f32 range = light->GetRange();
            f32 sqr = 0.0f;
            const f32 pc[3] = {p.x, p.y, p.z}, lo[3] = {box.min.x, box.min.y, box.min.z},
                      hi[3] = {box.max.x, box.max.y, box.max.z};
            for (u32 a = 0; a < 3; ++a)
            {
                // Distance to the box along one axis, 0 when the light is between the two sides.
                // For a box from 0 to 10, a light at -3 gives 3, at 4 gives 0 and at 12 gives 2.
                const f32 d = pc[a] < lo[a] ? lo[a] - pc[a] : (pc[a] > hi[a] ? pc[a] - hi[a] : 0.0f);
                sqr += d * d;
            }
            // Squares are compared to avoid a root. Offsets of 3 and 4 give 25, so a range of 5
            // still reaches the box and one of 4.9 does not.
            if (sqr > range * range)
                continue;
        }
        else if (light->GetType() != ObjectLightAttributes::kTypeDirectional)
            continue;
        UseLightSlot(lightObject, color);
    }
    return m_iUsedLightSlots;
}

namespace {

// Loads one projector into the device with its strength in the colour's alpha. The result is the
// device's answer, which the callers gather into one flag.
bool AddProjector(GFXDevice* device, Object* projectorObject, f32 fade)
{
    const ObjectProjectorAttributes* p = projectorObject->GetProjectorAttributes();
    GFXColor color = p->GetColor();
    // The fade scales the alpha: 255 with a fade of 0.5 gives 127.5, stored as 127. The clamp
    // comes before the conversion, because a negative or too large value would not fit the low
    // byte.
    f32 strength = color.GetA() / 255.0f * fade * 255.0f;
    strength = strength < 0.0f ? 0.0f : (strength > 255.0f ? 255.0f : strength);
    color = GFXColor((color.GetValue() & 0xFFFFFF00u) | (u32)strength);
    // The device takes world positions into the projector's space: its view
    // (the inverse of its world matrix), as its frustum does.
    return device->AddProjector(&projectorObject->GetTransform().GetInverseGlobalMatrix(), &p->GetProjectionMatrix(),
                                p->GetClipMin(), p->GetClipMax(), (u32)p->GetMapKind(), p->GetMap(),
                                color.GetValue(), p->GetBlendMode());
}

} // namespace

// Adds the projectors that touch the object and tells whether at least one was accepted. The
// subset is not used: the whole object's box decides. Nothing is cleared here, so the caller has
// to empty the device's list first.
bool Renderer::SetupProjectors(Object* object, GFXMeshSubset*)
{
    typedef ObjectProjectorAttributes P;
    bool added = false;
    const Box& box = object->GetBoundingBox();
    for (u32 i = 0; i < m_aProjectorObjects.GetCount(); ++i)
    {
        Object* p = m_aProjectorObjects[i];
        const u8 flags = p->GetProjectorAttributes()->GetFlags();
        if ((flags & P::kFlagNotOnShapes) ||
            !ReachesObject(p, object, (flags & P::kFlagOnlyParent) != 0, (flags & P::kFlagOnlyParentHierarchy) != 0))
            continue;
        // The box test comes first as the cheaper one. In the line below, AddProjector stands left
        // of the "or" on purpose: the other way round, the first accepted projector would stop the
        // rest from being added.
        if (BoxesOverlap(p->GetBoundingBox(), box) && p->GetProjectorAttributes()->GetFrustum().IntersectFast(box))
            added = AddProjector(m_pDevice, p, m_aProjectorFades[i]) || added;
    }
    return added;
}

// The variant for a bare box: the terrain flag replaces the shape flag, and the parent rules do
// not apply because there is no object to compare with.
bool Renderer::SetupProjectors(const Box& box)
{
    bool added = false;
    for (u32 i = 0; i < m_aProjectorObjects.GetCount(); ++i)
    {
        Object* p = m_aProjectorObjects[i];
        if (p->GetProjectorAttributes()->GetFlags() & ObjectProjectorAttributes::kFlagNotOnTerrain)
            continue;
        if (BoxesOverlap(p->GetBoundingBox(), box) && p->GetProjectorAttributes()->GetFrustum().IntersectFast(box))
            added = AddProjector(m_pDevice, p, m_aProjectorFades[i]) || added;
    }
    return added;
}

// Writes the whole set of per-subset inputs for each draw, with neutral values where the instance
// has no overrides. The device keeps its input between draws, so a slot left out here would carry
// the last subset's override over to this one.
void Renderer::LoadSubsetOverrides(const GFXMeshInstance* instance, u32 subset, const GFXMaterial* material,
                                   const RenderInfo& info, bool hasTangents)
{
    Input& in = m_pDevice->oInput;
    const GFXMeshInstance::OverriddenParams* o =
        (instance->GetState() & GFXMeshInstance::kStateOverrides) ? instance->GetOverriddenParams(subset) : nullptr;
    const SceneSettings* settings = m_pCurrentScene ? &m_pCurrentScene->GetSettings() : nullptr;
    const f32 size = info.fScreenSize;

    // The alpha of an override colour is its weight, as the specular code below shows, so 0 means
    // the material's own colour is kept.
    in.aOverrideColors[0] = o ? o->oEmissive.GetValue() : 0;
    in.aOverrideColors[1] = o ? o->oAmbient.GetValue() : 0;
    in.aOverrideColors[2] = o ? o->oDiffuse.GetValue() : 0;
    in.aOverrideColors[3] = o ? o->oSpecular.GetValue() : 0;
    m_pDevice->SetMaterialOverriddenBaseMap(o ? o->aMapSources[0] : nullptr, o ? o->aMapKinds[0] : 0);
    m_pDevice->SetMaterialOverriddenEffectMap(o ? o->aMapSources[1] : nullptr, o ? o->aMapKinds[1] : 0);
    m_pDevice->SetMaterialOverriddenNormalMap(o ? o->aMapSources[2] : nullptr, o ? o->aMapKinds[2] : 0);
    m_pDevice->SetMaterialOverriddenSpecularMap(o ? o->aMapSources[3] : nullptr, o ? o->aMapKinds[3] : 0);
    // Each pair holds a value and its factor. Without overrides the factor is 0; DrawRecord zeroes
    // the opacity and alpha reference factors itself for the outline of a transparent subset.
    in.aOverrideValues[Input::kOverrideEffectIntensity][0] = o ? o->fEffectIntensity : 1.0f;
    in.aOverrideValues[Input::kOverrideEffectIntensity][1] = o ? o->fEffectIntensityFactor : 0.0f;
    in.aOverrideValues[Input::kOverrideOpacity][0] = o ? o->fOpacity : 1.0f;
    in.aOverrideValues[Input::kOverrideOpacity][1] = o ? o->fOpacityFactor : 0.0f;
    in.aOverrideValues[Input::kOverrideAlphaReference][0] = o ? o->fAlphaRef : 0.0f;
    in.aOverrideValues[Input::kOverrideAlphaReference][1] = o ? o->fAlphaRefFactor : 0.0f;

    // Normal mapping fades out as the object gets small on screen; the
    // distance-fade slot carries that weight.
    f32 normalWeight = 0.0f;
    if (hasTangents && settings)
    {
        // With limits of 0.1 and 0.3, a size of 0.15 gives 1 - 0.05 / 0.2 = 0.75 and a size of 0.3
        // gives 0, so the weight is the amount of fading and not of normal mapping. Below the
        // lower limit DrawRecord has already dropped the tangents. The test hi > lo prevents a
        // division by zero.
        const f32 lo = settings->afVisibility[SceneSettings::kNormalMappingMinScreenSize];
        const f32 hi = settings->afVisibility[SceneSettings::kNormalMappingFadeScreenSize];
        if (size >= lo && size <= hi && hi > lo)
            normalWeight = 1.0f - (size - lo) / (hi - lo);
    }
    in.aOverrideValues[Input::kOverrideDistanceFade][0] = 0.0f;
    in.aOverrideValues[Input::kOverrideDistanceFade][1] = normalWeight;

    // Specular fades towards black below its fade size.
    if (settings && size <= settings->afVisibility[SceneSettings::kSpecularLightingFadeScreenSize])
    {
        const f32 lo = settings->afVisibility[SceneSettings::kSpecularLightingMinScreenSize];
        const f32 hi = settings->afVisibility[SceneSettings::kSpecularLightingFadeScreenSize];
        // t is the share of specular that remains. With limits of 0.1 and 0.2, a size of 0.15
        // gives 0.5 and anything under 0.1 gives 0. Equal limits give no range to fade over, so t
        // is 1 from there on.
        const f32 t = size < lo ? 0.0f : (hi > lo ? (size - lo) / (hi - lo) : 1.0f);
        if (t < 1.0f)
        {
            if (o && o->oSpecular.GetA() != 0)
            {
                // The slot holds a single colour, so an override and the fade have to be merged by
                // hand: material colour, then the override by its alpha, then black by 1 - t.
                // Black comes last so that it dims the override too. The full alpha makes the
                // result replace the material's colour.
                GFXColor c(material->GetSpecular());
                c.FadeToColor(o->oSpecular, o->oSpecular.GetA() / 255.0f);
                c.FadeToColor(GFXColor(0x000000FFu), 1.0f - t);
                in.aOverrideColors[3] = (c.GetValue() & 0xFFFFFF00u) | 0xFFu;
            }
            else
            {
                // With no specular override, black itself is the override and its alpha is the
                // fade. With t at 0.25 the weight is 191.25, stored as 191, or 0x000000BF.
                f32 w = (1.0f - t) * 255.0f;
                w = w < 0.0f ? 0.0f : (w > 255.0f ? 255.0f : w);
                in.aOverrideColors[3] = (u32)w;
            }
        }
    }
    // Small objects fall back from per-pixel lighting. Without a scene there is no size limit to
    // compare with, and it is off as well. DrawShapeObjects sets the flag back after the lists.
    m_pDevice->bPerPixelLightingAllowed =
        settings && size > settings->afVisibility[SceneSettings::kPerPixelLightingMinScreenSize] &&
        m_pDevice->bUseFragmentPrograms;

    // The neutral texture transform is offset 0, scale 1 and rotation 0.
    in.vBaseUVOffset = o ? o->vBaseMapUVOffset : Vector2(0.0f, 0.0f);
    in.vBaseUVScale = o ? o->vBaseMapUVScale : Vector2(1.0f, 1.0f);
    in.vEffectUVOffset = o ? o->vEffectMapUVOffset : Vector2(0.0f, 0.0f);
    in.vEffectUVScale = o ? o->vEffectMapUVScale : Vector2(1.0f, 1.0f);
    const Vector3 baseRotation = o ? o->vBaseMapUVRotation : Vector3();
    const Vector3 effectRotation = o ? o->vEffectMapUVRotation : Vector3();
    in.aBaseUVRotation[0] = baseRotation.x;
    in.aBaseUVRotation[1] = baseRotation.y;
    in.aBaseUVRotation[2] = baseRotation.z;
    in.aEffectUVRotation[0] = effectRotation.x;
    in.aEffectUVRotation[1] = effectRotation.y;
    in.aEffectUVRotation[2] = effectRotation.z;
    // These flags mark the transforms that differ from neutral. Exact comparison works for offsets
    // and scales because the defaults are exactly 0 and 1; for the rotations the z component alone
    // decides.
    in.aOverrideTransformSet[Input::kBaseOffsetSet] = in.vBaseUVOffset.x != 0.0f || in.vBaseUVOffset.y != 0.0f;
    in.aOverrideTransformSet[Input::kBaseScaleSet] = in.vBaseUVScale.x != 1.0f || in.vBaseUVScale.y != 1.0f;
    in.aOverrideTransformSet[Input::kBaseRotationSet] = std::fabs(baseRotation.z) >= kEpsilon;
    in.aOverrideTransformSet[Input::kEffectOffsetSet] =
        in.vEffectUVOffset.x != 0.0f || in.vEffectUVOffset.y != 0.0f;
    in.aOverrideTransformSet[Input::kEffectScaleSet] = in.vEffectUVScale.x != 1.0f || in.vEffectUVScale.y != 1.0f;
    in.aOverrideTransformSet[Input::kEffectRotationSet] = std::fabs(effectRotation.z) >= kEpsilon;
}

// Tells whether two neighbouring records can share one draw. DrawRenderInfoList asks this just for
// a record and its successor, so the sort order decides how long the runs get.
bool Renderer::MayBatchWith(const RenderInfo& a, const RenderInfo& b, bool transparent) const
{
    if (!bBatchingEnabled || !(a.iFlags & RenderInfo::kFlagBatchable) || !(b.iFlags & RenderInfo::kFlagBatchable))
        return false;
    // A batch is drawn with one material, one vertex layout and one choice about colours, so all
    // three must agree.
    if (a.pMaterial != b.pMaterial || a.iVertexFormat != b.iVertexFormat ||
        (a.iFlags & RenderInfo::kFlagColorStream) != (b.iFlags & RenderInfo::kFlagColorStream))
        return false;
    // A draw has a single opacity, so transparent neighbours need equal ones. Opacities of 128 and
    // 129 differ by 1 / 255, about 0.004, which is already far above the tolerance.
    if (transparent)
        return std::fabs((f32)a.GetMeshInstance()->GetOpacity() - (f32)b.GetMeshInstance()->GetOpacity()) / 255.0f <
               kEpsilon;
    return true;
}

// Issues the draws for one record, or for the whole batch when asBatch is set; the record is then
// the last of its run and stands for all with its material, overrides and opacity.
// DrawRenderInfoList must have loaded lights, projectors, fog and matrices before.
void Renderer::DrawRecord(Object* camera, const RenderInfo& info, bool transparent, bool asBatch, bool withColors)
{
    GFXMeshInstance* instance = info.GetMeshInstance();
    GFXMesh* mesh = instance->GetMesh();
    GFXMeshSubset* subset = mesh->GetSubset(info.iSubset);
    GFXMaterial* material = info.pMaterial;
    const u8 state = instance->GetState();
    const bool interleaved = m_pDevice->oCaps.bInterleavedStreams;
    (void)camera;

    // Devices with interleaved streams read everything from one buffer per subset made at run
    // time; the others use the mesh's vertex buffer plus separate buffers for colours, tangents
    // and light map coordinates.
    GFXVertexBuffer* vb = interleaved ? instance->GetRuntimeInterleavedVB(info.iSubset) : subset->GetVB();
    GFXVertexBuffer* colors = (state & GFXMeshInstance::kStateColorVBs) ? instance->GetColorVB(info.iSubset) : nullptr;
    GFXVertexBuffer* tangents = (subset->GetFlags() & GFXMeshSubset::kFlagHasTangentSpace) ? subset->GetTangentVB()
                                                                                            : nullptr;
    GFXVertexBuffer* lightMapVB =
        (state & GFXMeshInstance::kStateLightMapVBs) ? instance->GetLightMapVB(info.iSubset) : nullptr;
    GFXTexture* lightMap = (state & GFXMeshInstance::kStateLightMapTexture) ? instance->GetLightMapTexture() : nullptr;
    // In the interleaved case the separate buffers serve just to tell whether a stream exists;
    // each one that does is then read from the common buffer.
    if (interleaved)
    {
        colors = colors ? vb : nullptr;
        tangents = tangents ? vb : nullptr;
        lightMapVB = lightMapVB ? vb : nullptr;
    }

    // Level of detail: below the normal-mapping size the tangents are dropped.
    const SceneSettings* settings = m_pCurrentScene ? &m_pCurrentScene->GetSettings() : nullptr;
    // Dropping them here also makes LoadSubsetOverrides see a subset without tangents, so it
    // computes no normal-mapping fade.
    if (tangents && settings && info.fScreenSize < settings->afVisibility[SceneSettings::kNormalMappingMinScreenSize])
        tangents = nullptr;

    m_pDevice->iPrimitiveType = subset->GetPrimitiveType();
    if (asBatch)
    {
        // This replaces the model matrix loaded for the last record. The batch joins subsets of
        // several objects, so its vertices must already be in world space.
        const Matrix44 identity;
        m_pDevice->SetModelMatrix(&identity, &identity);
        m_pDevice->SetVertexSource(m_pCurrentBatchVB);
        m_pDevice->SetIndexSource(m_pCurrentBatchIB);
        m_pDevice->SetColorSource(withColors ? m_pCurrentBatchVB : nullptr);
        m_pDevice->SetTangentSource(nullptr);
        m_pDevice->SetLightMapSource(nullptr);
        m_pDevice->SetLightMap(nullptr);
    }
    else
    {
        m_pDevice->SetVertexSource(vb);
        // The size on screen goes into the choice of index buffer, so that a distant subset can
        // use a different one from a near subset.
        m_pDevice->SetIndexSource(instance->ChooseIB(info.iSubset, info.fScreenSize));
        m_pDevice->SetColorSource(colors);
        m_pDevice->SetTangentSource(tangents);
        m_pDevice->SetLightMapSource(lightMapVB);
        m_pDevice->SetLightMap(lightMap);
    }
    m_pDevice->SetMaterial(material);
    // Comes after the material and the tangent decision, since it needs both.
    LoadSubsetOverrides(instance, info.iSubset, material, info, tangents != nullptr);

    // The fade counts just for transparent records: an opacity of 128 with a fade of 0.5 gives
    // about 0.25. An opaque record uses its opacity alone.
    const f32 opacity = transparent ? info.fFade * instance->GetOpacity() / 255.0f : instance->GetOpacity() / 255.0f;
    const f32 depthOffset = (f32)material->GetAuxiliaryByte();
    if (transparent)
    {
        const u32 flags = material->GetFlags();
        const bool writesDepth = (flags & GFXMaterial::kFlagDepthWrite) != 0;
        const bool prePassOff = m_pDevice->oCaps.bNoTransparentPrePass || !m_pDevice->oCaps.bBufferObjects;
        const u32 vertexCount = vb ? vb->GetVertexCount() : 0;
        bool prePass = false;
        // A transparent subset that writes depth can first lay down its depth with colour off. The
        // colour draw then passes just for the nearest surface, so the subset's own far side does
        // not blend through. Buffers with fewer than 8 vertices go without this.
        if (writesDepth && !prePassOff && vertexCount >= 8 && (material->GetMoreFlags() & 0x1))
        {
            // Projectors add nothing to a draw without colour, so they are switched off for it and
            // the flag is put back for the colour draw.
            const bool projectors = m_pDevice->bProjectorsAccepted;
            m_pDevice->SetColorBufferAcces(false);
            m_pDevice->SetDepthBufferAcces(true, true);
            m_pDevice->bProjectorsAccepted = false;
            m_pDevice->Draw(false, false, 1, opacity, depthOffset, 1.0f);
            m_pDevice->bProjectorsAccepted = projectors;
            prePass = true;
        }
        m_pDevice->SetColorBufferAcces(true);
        // Depth is written once: by the pre-pass if there was one, otherwise by the colour draw if
        // the material asks for it.
        m_pDevice->SetDepthBufferAcces(true, writesDepth && !prePass);
    }
    m_pDevice->Draw(false, false, 15, opacity, depthOffset, 1.0f);
    // One per record or batch, not counting the pre-pass and the outline. DrawRenderInfoList
    // measures its flush runs with this counter.
    ++iShapeDrawCount;

    // The outline is a second draw of the same geometry, with the sources still bound. The
    // subset's override colours and maps are cleared first, or they would tint the outline
    // material as well.
    if (material->GetFlags() & GFXMaterial::kFlagOutline)
    {
        Input& in = m_pDevice->oInput;
        m_pDevice->SetMaterial(m_pOutlineMaterial);
        for (u32 i = 0; i < 4; ++i)
            in.aOverrideColors[i] = 0;
        m_pDevice->SetMaterialOverriddenBaseMap(nullptr, 0);
        m_pDevice->SetMaterialOverriddenEffectMap(nullptr, 0);
        m_pDevice->SetMaterialOverriddenNormalMap(nullptr, 0);
        m_pDevice->SetMaterialOverriddenSpecularMap(nullptr, 0);
        if (transparent)
        {
            // The opacity reaches the outline through the draw's own argument, so the override
            // factors are taken out.
            in.aOverrideValues[Input::kOverrideOpacity][1] = 0.0f;
            in.aOverrideValues[Input::kOverrideAlphaReference][1] = 0.0f;
        }
        m_pDevice->Draw(true, true, 15, opacity, depthOffset - 1.0f, 4.0f);
    }
}

// Walks a sorted list and loads the device state of each record before drawing it, alone or as
// part of a batch. queriesSubmitted is shared between the calls of one pass, so that the occlusion
// queries go out once.
void Renderer::DrawRenderInfoList(Object* camera, const Array<RenderInfo>& list, bool transparent, bool mainPass,
                                  bool& queriesSubmitted)
{
    Input& in = m_pDevice->oInput;
    // Drawn shapes are stamped by the kernel's frame timer, the clock their
    // animation controllers read back.
    const f32 now = GFXFrameClock::Now();
    // The sort scatters the records' instances and objects over memory: the
    // ones a few records ahead are fetched while this one is drawn (the
    // instance's first fields, the object's world matrix and its inverse).
    const u32 kAhead = 4;
    // A long list is handed to the driver in runs of this many draws: a
    // driver that rasterises on the CPU (or a GPU) then works on the first
    // runs while the rest are issued, instead of taking the whole list at
    // the frame's end. Lists shorter than a run issue no flush.
    const u32 kFlushRun = 512;
    // The counter keeps running over several lists, so the run length is measured as a difference
    // from this mark.
    u32 flushedAt = iShapeDrawCount;
    for (u32 i = 0; i < list.GetCount(); ++i)
    {
        // Draws are counted and not records: a batch of many subsets moves the counter by one.
        if (iShapeDrawCount - flushedAt >= kFlushRun)
        {
            m_pDevice->Flush();
            flushedAt = iShapeDrawCount;
        }
        if (i + kAhead < list.GetCount())
        {
            // The prefetches are mere hints, but reaching the transform uses the object pointer
            // for real, so each record in the list must hold a valid object.
            const RenderInfo& next = list[i + kAhead];
            __builtin_prefetch(next.pInstance);
            const Transform& t = next.pObject->GetTransform();
            __builtin_prefetch(&t.GetGlobalMatrix());
            // The matrix can lie across two cache lines, so its last byte is fetched as well as
            // its first.
            __builtin_prefetch(reinterpret_cast<const char*>(&t.GetGlobalMatrix()) + sizeof(Matrix44) - 1);
            __builtin_prefetch(&t.GetInverseGlobalMatrix());
            __builtin_prefetch(reinterpret_cast<const char*>(&t.GetInverseGlobalMatrix()) + sizeof(Matrix44) - 1);
        }
        const RenderInfo& info = list[i];
        GFXMeshInstance* instance = info.GetMeshInstance();
        // The first opaque record that is not an occluder triggers the queries. Colour and depth
        // writes are off meanwhile, so the query geometry leaves no trace in the picture, and both
        // are switched on again for the records that follow.
        if (!transparent && mainPass && !queriesSubmitted && !(instance->GetFlags() & GFXMeshInstance::kFlagOccluder))
        {
            // Occluders (priority 256) are drawn first; the queries test
            // against their depth.
            m_pDevice->SetColorBufferAcces(false);
            m_pDevice->SetDepthBufferAcces(true, false);
            m_oOcclusionManager.SubmitQueries();
            m_pDevice->SetColorBufferAcces(true);
            m_pDevice->SetDepthBufferAcces(true, true);
            queriesSubmitted = true;
        }
        GFXMesh* mesh = instance->GetMesh();
        GFXMeshSubset* subset = mesh->GetSubset(info.iSubset);
        GFXMaterial* material = info.pMaterial;
        Object* object = info.pObject;

        instance->UpdateRenderingTime(now);
        SetupModelMatrix(camera, object, instance);
        SetupSkinning(mesh, instance, subset);
        // Lights are removed for each record, also when the material takes none, since the ones of
        // the last object would otherwise stay on.
        m_pDevice->RemoveAllLights();
        if (material->GetFlags() & GFXMaterial::kFlagDynLightingReceiver)
            SetupLighting(object, subset);
        // SetupProjectors just adds, so the list has to be emptied first.
        in.aProjectors.RemoveAll(false);
        const bool projectors = SetupProjectors(object, subset);
        m_pDevice->bProjectorsAccepted = projectors;

        const bool fogged = (material->GetFlags() & GFXMaterial::kFlagFog) != 0;
        if (bHeightFog)
        {
            const bool below = fogged && subset->GetBoundingBox().min.y < fHeightFogValue;
            in.bFogEnable = below;
            in.bHeightFog = below;
        }
        else
        {
            // Without height fog the material's flag decides alone, and the height switch is
            // cleared explicitly because the device keeps it from earlier draws.
            in.bFogEnable = fogged;
            in.bHeightFog = false;
        }

        const GFXMeshInstance::OverriddenParams* o = (instance->GetState() & GFXMeshInstance::kStateOverrides)
                                                         ? instance->GetOverriddenParams(info.iSubset)
                                                         : nullptr;
        const bool normalMapped = (material->GetFlags() & (GFXMaterial::kFlagNormalMapTexture | 0x100000u)) ||
                                  (o && o->aMapKinds[GFXMeshInstance::kMapSlotNormal] != 0);
        // Tangents are built the first time a normal-mapped subset is met. This must come before
        // DrawRecord, which reads the subset's flag and tangent buffer.
        if (normalMapped && !(subset->GetFlags() & GFXMeshSubset::kFlagHasTangentSpace))
            subset->BuildTangentSpace();

        // Batching: a run of small subsets sharing a material goes through
        // the batch buffers and is drawn with its last subset.
        const bool withColors = (info.iFlags & RenderInfo::kFlagColorStream) != 0;
        GFXVertexBuffer* colors = withColors ? instance->GetColorVB(info.iSubset) : nullptr;
        GFXVertexBuffer* vb = m_pDevice->oCaps.bInterleavedStreams ? instance->GetRuntimeInterleavedVB(info.iSubset)
                                                                   : subset->GetVB();
        GFXIndexBuffer* ib = instance->ChooseIB(info.iSubset, info.fScreenSize);
        // Projectors are chosen per object, so a subset that receives one does not open or extend
        // a run.
        const bool mergeNext = !projectors && i + 1 < list.GetCount() && MayBatchWith(info, list[i + 1], transparent);
        // For records A, B and C that match, A and B each see a matching successor, are added and
        // drawn later. C has none, so the branch below adds it, draws all three with C's record
        // and clears the batch.
        if (mergeNext)
        {
            if (AddToCurrentBatch(vb, ib, colors))
                continue;
            if (IsBatchInProgress())
            {
                DrawRecord(camera, info, transparent, true, withColors);
                ClearCurrentBatch();
                continue;
            }
        }
        else if (IsBatchInProgress())
        {
            AddToCurrentBatch(vb, ib, colors);
            DrawRecord(camera, info, transparent, true, withColors);
            ClearCurrentBatch();
            continue;
        }
        // Reached by records that have no run to join, which are drawn straight from their own
        // buffers.
        DrawRecord(camera, info, transparent, false, withColors);
    }
}

// Fixes the order of the shape pass: opaque records, occlusion queries, ocean, shadows, then
// transparent records, which blend over all of these. The two edition modes are handed to another
// method and return before any of this.
bool Renderer::DrawShapeObjects(Object* camera, bool mainPass)
{
    if (m_eDisplayMode == kDisplayModeEditionWireframe || m_eDisplayMode == kDisplayModeEditionSolid)
    {
        DrawEditionShapeObjects(camera);
        return true;
    }
    m_pDevice->SetColorBufferAcces(true);
    m_pDevice->SetDepthBufferAcces(true, true);

    bool queriesSubmitted = false;
    DrawRenderInfoList(camera, m_aOpaqueList, false, mainPass, queriesSubmitted);
    // The list was empty or held nothing but occluders, so the loop had no occasion to submit. The
    // queries of a main pass still have to go out, after the occluders' depth is there.
    if (mainPass && !queriesSubmitted)
    {
        m_pDevice->SetColorBufferAcces(false);
        m_pDevice->SetDepthBufferAcces(true, false);
        m_oOcclusionManager.SubmitQueries();
        m_pDevice->SetColorBufferAcces(true);
        m_pDevice->SetDepthBufferAcces(true, true);
    }
    // The ocean needs the opaque depth in place and writes its own, so that transparent shapes
    // below the surface are tested against it.
    DrawOcean(camera, mainPass);
    if (mainPass)
    {
        // Without a scene the attenuation is switched off.
        m_oShadowManager.EnableNormalAttenuation(m_pCurrentScene &&
                                                 m_pCurrentScene->GetSettings().iShadowByte == 1);
        m_oShadowManager.Draw(camera);
    }
    // Depth writes are off at the start of the transparent records; DrawRecord then switches them
    // for each record by its material. The ocean and the shadows may have left other settings.
    m_pDevice->SetColorBufferAcces(true);
    m_pDevice->SetDepthBufferAcces(true, false);
    DrawRenderInfoList(camera, m_aTransparentList, true, mainPass, queriesSubmitted);

    Input& in = m_pDevice->oInput;
    // From here on the device input is brought back to neutral, so that the passes that follow do
    // not inherit lights, overrides or buffers of the last subset.
    m_pDevice->RemoveAllLights();
    in.iSceneAmbient = 0x000000FFu;
    in.aProjectors.RemoveAll(false);
    m_pDevice->ResetMaterialOverrides();
    // Undoes the limit by screen size that LoadSubsetOverrides set for the last subset.
    m_pDevice->bPerPixelLightingAllowed = m_pDevice->bUseFragmentPrograms;
    // The device is left holding no pointers to buffers, textures or materials of the shapes just
    // drawn.
    m_pDevice->SetVertexSource(nullptr);
    m_pDevice->SetIndexSource(nullptr);
    m_pDevice->SetColorSource(nullptr);
    m_pDevice->SetTangentSource(nullptr);
    m_pDevice->SetLightMapSource(nullptr);
    m_pDevice->SetLightMap(nullptr);
    m_pDevice->SetMaterial(nullptr);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
