// Display lists of a camera pass: the visible shapes, effects, lights and
// projectors, the sort records of the shapes' mesh subsets (opaque or
// transparent, batchable or not) and their sort orders.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Decides what one camera pass draws and in which order. SetupDisplayLists empties the lists,
// walks the scene one object type at a time, filters by visibility, pass switches, fade and
// frustum, and in the main pass hands occlusion and shadow candidates to their managers. It ends
// in SortShapeObjects, which turns the kept shapes into one RenderInfo per drawable mesh subset,
// files each as opaque or transparent and sorts both lists with the qsort comparators. The culling
// tests read m_oFrustum, so SetupCamera must have set it for this pass first.
const f32 kEpsilon = 0.000001f;

// Two values of which neither is less count as equal. A raw NaN would therefore tie with every
// number, which is why distances come here as integer keys.
template <class T> int Compare(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Squared distances compared through their bits: the same order as the
// floats (0 and -0 equal), and a NaN ordered too, so that every sort sees a
// strict order.
u32 DistanceKey(f32 d)
{
    // Both zeros compare equal to 0.0f and get one key, just below that of the smallest positive
    // float. Without this, -0 would become 0x7FFFFFFF and sort before 0.
    if (d == 0.0f)
        return 0x80000000u;
    u32 bits;
    std::memcpy(&bits, &d, 4);
    // Negative values have all bits flipped, so a larger magnitude gives a smaller key; the others
    // get the top bit and land above them. For example -1 (0xBF800000) becomes 0x407FFFFF and 1
    // (0x3F800000) becomes 0xBF800000.
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

int CompareDistances(f32 a, f32 b)
{
    return Compare(DistanceKey(a), DistanceKey(b));
}

// Last tie-break of the sort orders. qsort is not stable, so records of equal priority and
// distance need it to come out in a defined order; the subsets of one object always tie on
// distance and end up in index order. The order between objects follows their addresses and means
// nothing else.
int CompareObjectThenSubset(const RenderInfo& a, const RenderInfo& b)
{
    if (int c = Compare((uintptr_t)a.pObject, (uintptr_t)b.pObject))
        return c;
    return Compare(a.iSubset, b.iSubset);
}

bool HasAlphaFormat(const GFXTexture* texture)
{
    return texture && GFXTexture::IsAlphaFormat(texture->GetFormat());
}

// The first object up the parent chain that clips by distance, or null.
const Object* DistanceClippingAncestor(const Object* object)
{
    // The walk starts at the object itself, so its own clipping flag wins over that of any parent.
    for (const Object* o = object; o; o = o->GetParent())
        if (o->GetFlags() & Object::kFlagDistanceClipping)
            return o;
    return nullptr;
}

bool IsModelReady(const Object* object)
{
    // An object made without a model has nothing left to load.
    const ObjectModel* model = object->GetModel();
    return !model || model->IsLoaded();
}

} // namespace

// Opaque order: higher priority first, then nearest first. The priority arguments are swapped to
// sort downwards: with 256 in a and 0 in b, Compare(0, 256) gives -1 and a comes first.
int RenderInfo_SortFunc(const void* pa, const void* pb)
{
    const RenderInfo& a = *(const RenderInfo*)pa;
    const RenderInfo& b = *(const RenderInfo*)pb;
    if (int c = Compare(b.iPriority, a.iPriority))
        return c;
    if (int c = CompareDistances(a.fSqrDistance, b.fSqrDistance))
        return c;
    return CompareObjectThenSubset(a, b);
}

// Puts subsets that share a material next to each other within one priority. The material's
// address serves only as a grouping key; inside a group the order is that of RenderInfo_SortFunc.
int RenderInfo_SortFunc_FirstByMaterial(const void* pa, const void* pb)
{
    const RenderInfo& a = *(const RenderInfo*)pa;
    const RenderInfo& b = *(const RenderInfo*)pb;
    if (int c = Compare(b.iPriority, a.iPriority))
        return c;
    if (int c = Compare((uintptr_t)a.pMaterial, (uintptr_t)b.pMaterial))
        return c;
    return RenderInfo_SortFunc(pa, pb);
}

// Transparent order: higher priority first, then farthest first, because blending needs what lies
// behind to be drawn already. With squared distances 100 in a and 4 in b, the swapped arguments
// give -1 and a comes first.
int RenderInfoWithAlpha_SortFunc(const void* pa, const void* pb)
{
    const RenderInfo& a = *(const RenderInfo*)pa;
    const RenderInfo& b = *(const RenderInfo*)pb;
    if (int c = Compare(b.iPriority, a.iPriority))
        return c;
    if (int c = CompareDistances(b.fSqrDistance, a.fSqrDistance))
        return c;
    return CompareObjectThenSubset(a, b);
}

// Only the nearest clipping object counts; factors further up the chain are not multiplied in. An
// object with factor 0.5 under a parent with factor 0 still gets 0.5 here, and it is IsFadedOut
// that rejects it.
f32 Renderer::ComputeFadeFactor(const Object* object)
{
    const Object* clipper = DistanceClippingAncestor(object);
    return clipper ? clipper->GetClippingFadeFactor() : 1.0f;
}

bool Renderer::IsFadedOut(const Object* object)
{
    // Unlike ComputeFadeFactor, this looks at the whole chain: one clipping parent faded to
    // nothing hides everything below it.
    for (const Object* o = object; o; o = o->GetParent())
        if ((o->GetFlags() & Object::kFlagDistanceClipping) && o->GetClippingFadeFactor() < kEpsilon)
            return true;
    return false;
}

// Any single reason makes the subset transparent. The material and instance are dereferenced
// unchecked, so the caller must supply both.
bool Renderer::IsSubsetTransparent(const GFXMaterial* material, const GFXMeshInstance* instance, u32 subset,
                                   f32 fade)
{
    // At full fade an opacity of 255 gives exactly 1 and passes on to the other tests, while 254
    // gives about 0.996 and is transparent at once.
    if (fade * (f32)instance->GetOpacity() / 255.0f < 1.0f)
        return true;
    if (material->GetOpacity() != 255)
        return true;
    // A render map's alpha is never drawn (its passes write colour only):
    // such a map is opaque.
    if (material->GetBaseMapObject() && material->GetBaseMapAlphaMode() == 0 &&
        material->GetBaseMapType() != GFXMaterial::kTextureMapTypeRenderMap &&
        HasAlphaFormat(material->GetBaseMap(0.0f)))
        return true;
    if (material->GetFlags() & (GFXMaterial::kFlagAdditiveBlending | GFXMaterial::kFlagFresnelOpacity))
        return true;
    // Overrides are looked up only when the state bit announces them; otherwise o stays null and
    // the tests below are skipped.
    const GFXMeshInstance::OverriddenParams* o =
        (instance->GetState() & GFXMeshInstance::kStateOverrides) ? instance->GetOverriddenParams(subset) : nullptr;
    // A render-map override is opaque for the same reason.
    const u32 base = GFXMeshInstance::kMapSlotBase;
    if (o && o->aMapKinds[base] != GFXMeshInstance::kMapRenderMap &&
        HasAlphaFormat(GFXMaterial::GetMapTexture(o->aMapSources[base], o->aMapKinds[base], 0.0f)))
        return true;
    // An override opacity below 1 counts only when its factor is above 0.
    if (o && o->fOpacityFactor > 0.0f && o->fOpacity < 1.0f)
        return true;
    return false;
}

// Says whether the subset may be merged with others. Whatever belongs to one instance alone rules
// it out: its own light map vertices, overrides, skinning or a partial fade. Transparency is not
// asked here, so a subset in the transparent list can be batchable too.
bool Renderer::IsSubsetBatchable(const GFXMaterial* material, const GFXMeshInstance* instance, u32 subset,
                                 u32 vertexCount, u32 vertexFormat, f32 fade) const
{
    if (vertexCount > m_iBatchMaxSubsetVertices || !IsBatchableVertexFormat(vertexFormat))
        return false;
    if (material->GetFlags() & GFXMaterial::kFlagDynLightingReceiver)
        return false;
    const u8 state = instance->GetState();
    // Both state bits and a buffer for this very subset are needed to refuse it; a light-mapped
    // instance can still have batchable subsets.
    if ((state & GFXMeshInstance::kStateLightMapTexture) && (state & GFXMeshInstance::kStateLightMapVBs) &&
        instance->GetLightMapVB(subset))
        return false;
    if (state & (GFXMeshInstance::kStateOverrides | GFXMeshInstance::kStateSkinned))
        return false;
    return fade >= 1.0f;
}

bool Renderer::IsInFrustum(const GFXMeshSubset* subset, const Transform& transform) const
{
    const Matrix44& world = transform.GetGlobalMatrix();
    const Box& box = subset->GetBoundingBox();
    const Vector3 centre = world.TransformVector34((box.min + box.max) * 0.5f);
    bool inside = true;
    // A cheap first try: a box whose centre is on the inner side of every plane is certainly in
    // view. For a box from (0,0,0) to (2,4,6), the point tested is (1,2,3) taken to world space.
    for (const Plane& p : m_oFrustum.planes)
        if (p.normal.Dot(centre) + p.d < 0.0f)
        {
            inside = false;
            break;
        }
    // A centre outside proves nothing, as a large box can still reach into the view, so only then
    // is the whole box transformed and tested.
    return inside || m_oFrustum.IntersectFast(transform.LocalToGlobal(box));
}

bool Renderer::SetupDisplayLists(Object* camera, bool mainPass)
{
    // Emptied before the early return below, so a pass without a scene or camera does not keep the
    // objects of the pass before.
    m_aShapeObjects.RemoveAll(false);
    m_aSfxObjects.RemoveAll(false);
    m_aLightObjects.RemoveAll(false);
    m_aLightFades.RemoveAll(false);
    m_aProjectorObjects.RemoveAll(false);
    m_aProjectorFades.RemoveAll(false);
    if (mainPass)
    {
        // Must come before the loops below, which ask IsHidden and add new queries.
        m_oOcclusionManager.CollectResults();
    }
    Scene* scene = m_pCurrentScene;
    if (!scene || !camera)
    {
        // The shape list is empty here, so this call just clears the opaque, transparent and curve
        // lists.
        SortShapeObjects(camera);
        SortSfxObjects(camera);
        return true;
    }
    // Sectors: an object filed in a sector that the camera's sector cannot
    // see is left out (no sectors, or either index unknown: seen).
    const Vector3 eye = camera->GetGlobalTranslation();
    const SceneSectorManager* sectors = scene->GetSectorManager();
    const u32 cameraSector = sectors ? sectors->FindSector(eye) : SceneSectorManager::kNone;
    auto seenFromCameraSector = [sectors, cameraSector](const Object* o) {
        return !sectors || sectors->AreSectorsMutuallyVisible(cameraSector, (u32)o->GetSectorIndex());
    };
    // True when the eye is strictly outside the box. An object whose box holds the eye gets no
    // occlusion query.
    auto outsideBox = [&eye](const Object* o) {
        const Box& b = o->GetBoundingBox();
        return eye.x < b.min.x || eye.y < b.min.y || eye.z < b.min.z || eye.x > b.max.x || eye.y > b.max.y ||
               eye.z > b.max.z;
    };
    // With both pass flags down, every object passes.
    auto passesPassSwitches = [this](const Object* o) {
        return (!bReflectionPass || o->IsReflectable()) && (!bRefractionPass || o->IsRefractable());
    };

    SceneObjectIterator it(scene);
    if (mainPass)
        for (Object* o = it.GetFirstObject(Object::kTypeReflector); o; o = it.GetNextObject())
            if (IsModelReady(o) && o->IsVisible() && !(o->GetFlags() & Object::kFlagNoOcclusionCulling) &&
                !IsFadedOut(o) && IsInFrustum(o) && outsideBox(o))
                m_oOcclusionManager.AddQuery(o);

    for (Object* o = it.GetFirstObject(Object::kTypeShape); o; o = it.GetNextObject())
    {
        // These tests come before the shadow candidates too: a shape rejected here neither
        // receives nor casts a shadow.
        if (!IsModelReady(o) || !o->IsVisible() || !passesPassSwitches(o) || !seenFromCameraSector(o) ||
            IsFadedOut(o))
            continue;
        const GFXMeshInstance* instance = o->GetShapeAttributes()->GetMeshInstance();
        const bool noCulling = (o->GetFlags() & Object::kFlagNoOcclusionCulling) != 0;
        bool kept = false;
        if (IsInFrustum(o))
        {
            // An occluder is registered as such and gets no query of its own.
            if (mainPass && instance && (instance->GetFlags() & GFXMeshInstance::kFlagOccluder))
                m_oOcclusionManager.AddOccluder(o);
            else if (mainPass && !noCulling && outsideBox(o))
                m_oOcclusionManager.AddQuery(o);
            kept = noCulling || !m_oOcclusionManager.IsHidden(o);
        }
        // Any whole opacity from 1 up passes, since 1/255 is about 0.004. A null instance gives
        // false, which guards the dereferences below.
        const bool opaqueEnough = instance && (f32)instance->GetOpacity() / 255.0f > kEpsilon;
        if (kept)
        {
            // A shape without a mesh instance is listed as well, because SortShapeObjects still
            // collects its curves.
            m_aShapeObjects.Add(o);
            if (mainPass && opaqueEnough && instance->GetDynShadowReceiverCount() > 0)
                m_oShadowManager.aReceiverCandidates.Add(o);
        }
        // Stands outside the kept test on purpose: a shape out of view or hidden can still throw
        // its shadow into view.
        if (mainPass && opaqueEnough && instance->GetDynShadowCasterCount() > 0)
            m_oShadowManager.aCasterCandidates.Add(o);
    }

    for (Object* o = it.GetFirstObject(Object::kTypeSfx); o; o = it.GetNextObject())
    {
        if (!IsModelReady(o) || !o->IsVisible() || !passesPassSwitches(o) || !seenFromCameraSector(o) ||
            IsFadedOut(o) || !IsInFrustum(o))
            continue;
        const bool noCulling = (o->GetFlags() & Object::kFlagNoOcclusionCulling) != 0;
        if (mainPass && !noCulling && outsideBox(o))
            m_oOcclusionManager.AddQuery(o);
        if (noCulling || !m_oOcclusionManager.IsHidden(o))
            m_aSfxObjects.Add(o);
    }

    for (Object* o = it.GetFirstObject(Object::kTypeLight); o; o = it.GetNextObject())
    {
        const ObjectLightAttributes* light = o->GetLightAttributes();
        const u32 flags = light->GetFlags();
        const u32 wanted = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
        if (!IsModelReady(o) || !o->IsVisible() || IsFadedOut(o) || (flags & wanted) != wanted ||
            !passesPassSwitches(o))
            continue;
        // Directional lights reach everything; point lights only from inside
        // the view.
        if (light->GetType() == ObjectLightAttributes::kTypePoint && !IsInFrustum(o))
            continue;
        const f32 fade = ComputeFadeFactor(o);
        // Written as a negation so that a NaN fade is refused too.
        if (!(fade > 0.0f))
            continue;
        // Objects and fades are parallel arrays: both must be added together to keep their indices
        // matched.
        m_aLightObjects.Add(o);
        m_aLightFades.Add(fade);
        // Only the main pass lists shadow lights: it alone empties the list,
        // so the passes of render maps and reflections in frames without a
        // main pass (a HUD over the whole screen) would grow it every frame.
        if (mainPass && (flags & 0x2))
            m_oShadowManager.aShadowLights.Add(o);
    }

    if (m_pDevice && m_pDevice->oCaps.bProjectors)
        for (Object* o = it.GetFirstObject(Object::kTypeProjector); o; o = it.GetNextObject())
        {
            const ObjectProjectorAttributes* projector = o->GetProjectorAttributes();
            const f32 fade = ComputeFadeFactor(o);
            if (!IsModelReady(o) || !o->IsVisible() || !passesPassSwitches(o) || !(fade > 0.0f) ||
                projector->GetColor().GetA() == 0 || projector->GetMapKind() == 0 || !IsInFrustum(o))
                continue;
            m_aProjectorObjects.Add(o);
            m_aProjectorFades.Add(fade);
        }

    SortShapeObjects(camera);
    SortSfxObjects(camera);
    return true;
}

bool Renderer::SortShapeObjects(Object* camera)
{
    m_aOpaqueList.RemoveAll(false);
    m_aTransparentList.RemoveAll(false);
    m_aCurveList.RemoveAll(false);
    const bool interleaved = m_pDevice && m_pDevice->oCaps.bInterleavedStreams;
    const ObjectCameraAttributes* cameraAttributes = camera ? camera->GetCameraAttributes() : nullptr;
    const Vector3 eye = camera ? camera->GetGlobalTranslation() : Vector3();

    for (Object* o : m_aShapeObjects)
    {
        GFXMeshInstance* instance = o->GetShapeAttributes()->GetMeshInstance();
        GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
        if (!mesh)
            continue;
        // Measured once per object, to the centre of its bounding sphere, so all its subsets share
        // one distance.
        const f32 sqrDistance = o->GetBoundingSphere().centre.SqrDistTo(eye);
        const f32 screenSize = cameraAttributes ? cameraAttributes->ComputeScreenSize(o) : 0.0f;
        const f32 fade = ComputeFadeFactor(o);
        const u8 state = instance->GetState();
        for (u32 s = 0; s < mesh->GetSubsetCount(); ++s)
        {
            GFXMeshSubset* subset = mesh->GetSubset(s);
            GFXMaterial* material = instance->GetMaterial(s);
            GFXVertexBuffer* vb = interleaved ? instance->GetRuntimeInterleavedVB(s) : subset->GetVB();
            if (!vb || vb->GetVertexCount() == 0)
                continue;
            // The subset's box is placed by the object's matrix alone and knows nothing of bones,
            // so skinned subsets skip this test.
            if (!(state & GFXMeshInstance::kStateSkinned) && !IsInFrustum(subset, o->GetTransform()))
                continue;
            if (!material)
                material = m_pDefaultMaterial;
            // Past this point the material is non-null, as the batching and transparency tests
            // require.
            if (!material)
                continue;
            if ((state & GFXMeshInstance::kStateDynamicIBs) && instance->GetRuntimeDynamicIB(s))
            {
                // The inverse world matrix goes along with the world-space frustum. A subset whose
                // update fails, or which is left without indices, is dropped for this pass.
                if (!instance->UpdateRuntimeDynamicIB(s, m_oFrustum, &o->GetTransform().GetInverseGlobalMatrix()))
                    continue;
                const GFXIndexBuffer* ib = instance->GetRuntimeDynamicIB(s);
                if (!ib || ib->GetUsedIndexCount() == 0)
                    continue;
            }
            RenderInfo info;
            info.iFlags = 0;
            if (IsSubsetBatchable(material, instance, s, vb->GetVertexCount(), vb->GetVertexFormat(), fade))
                info.iFlags |= RenderInfo::kFlagBatchable;
            if ((state & GFXMeshInstance::kStateColorVBs) && instance->GetColorVB(s))
                info.iFlags |= RenderInfo::kFlagColorStream;
            info.iVertexFormat = vb->GetVertexFormat();
            // Settled before the priority, which depends on it: only an opaque occluder gets 256
            // and so sorts ahead of lower material priorities.
            const bool transparent = IsSubsetTransparent(material, instance, s, fade);
            info.iPriority = (!transparent && (instance->GetFlags() & GFXMeshInstance::kFlagOccluder))
                                 ? 256
                                 : material->GetSortPriority();
            info.pObject = o;
            info.pMaterial = material;
            info.pInstance = instance;
            info.iSubset = s;
            info.fSqrDistance = sqrDistance;
            info.fScreenSize = screenSize;
            info.fFade = fade;
            (transparent ? m_aTransparentList : m_aOpaqueList).Add(info);
        }
    }
    // Every curve of every listed shape, with or without a mesh.
    for (Object* o : m_aShapeObjects)
    {
        const ObjectShapeAttributes* shape = o->GetShapeAttributes();
        for (u32 c = 0; c < shape->GetCurveCount(); ++c)
        {
            CurveInfo info;
            info.pObject = o;
            info.pCurve = shape->GetCurveAt(c);
            m_aCurveList.Add(info);
        }
    }

    // qsort sorts records this large through an array of pointers, moving
    // each record once (fewer instructions than std::sort's swaps of whole
    // records).
    const bool byMaterial = m_pDevice && m_pDevice->oCaps.bMaterialFirstSorting;
    if (m_aOpaqueList.GetCount() > 1)
        std::qsort(m_aOpaqueList.GetData(), m_aOpaqueList.GetCount(), sizeof(RenderInfo),
                   byMaterial ? RenderInfo_SortFunc_FirstByMaterial : RenderInfo_SortFunc);
    // Never grouped by material, whatever the device prefers, because that would break the
    // back-to-front order.
    if (m_aTransparentList.GetCount() > 1)
        std::qsort(m_aTransparentList.GetData(), m_aTransparentList.GetCount(), sizeof(RenderInfo),
                   RenderInfoWithAlpha_SortFunc);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
