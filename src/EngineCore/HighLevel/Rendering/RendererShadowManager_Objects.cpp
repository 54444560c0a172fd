// The object side of dynamic shadows: which candidates each source keeps as
// casters, the render infos of the receiving subsets, casters drawn into a
// source's maps, receivers drawn with the maps bound, and the soft-shadow
// stage around all sources.
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Filters candidate objects by screen size, frustum and material flags into caster lists and
// receiver keys for each source, then issues their draws through the device. For a source, control
// runs from candidates to lists, to the maps in m_apMaps, to the receiver draws that use them.
// m_apMaps is indexed by split alone, so a source's receivers must be drawn before another
// source's casters replace the maps. Receiver infos sit in one table shared by the sources, which
// the soft stage walks directly. PrepareSoftShadows has to run before the receiver draws and
// ApplySoftShadows after them.
GFXMeshInstance* MeshInstanceOf(const Object* object)
{
    const ObjectShapeAttributes* shape = object ? object->GetShapeAttributes() : nullptr;
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    // An instance without a mesh counts as no instance, so callers can use GetMesh() without
    // testing it again.
    return instance && instance->GetMesh() ? instance : nullptr;
}

// The subset's opacity with the instance's opacity override blended in.
f32 EffectiveOpacity(const GFXMaterial* material, const GFXMeshInstance* instance, u32 subset)
{
    const f32 own = material->GetOpacity() / 255.0f;
    const GFXMeshInstance::OverriddenParams* o = (instance->GetState() & GFXMeshInstance::kStateOverrides)
                                                     ? instance->GetOverriddenParams(subset)
                                                     : nullptr;
    // The factor weighs the override against the material's own value. With own opacity 1.0,
    // override 0.2 and factor 0.75 the result is 0.15 + 0.25 = 0.4; a factor of 0 leaves the
    // material's opacity unchanged.
    return o ? o->fOpacity * o->fOpacityFactor + own * (1.0f - o->fOpacityFactor) : own;
}

// The box is inside out, minimum above maximum, so the first box it is extended by sets both
// corners. It stays inverted when nothing is added, which is why the functions that use it also
// return whether there was anything to measure.
Box EmptyBox()
{
    return Box(Vector3(999999.0f, 999999.0f, 999999.0f), Vector3(-999999.0f, -999999.0f, -999999.0f));
}

bool PassesFast(const Frustum& frustum, const Object* object)
{
    // Both volumes must touch the frustum. The sphere goes first, and a miss there skips the box
    // test.
    return frustum.IntersectFast(object->GetBoundingSphere()) && frustum.IntersectFast(object->GetBoundingBox());
}

void SetObjectModel(GFXDevice* device, const Object* object)
{
    const Transform& t = object->GetTransform();
    device->SetModelMatrix(&t.GetGlobalMatrix(), &t.GetInverseGlobalMatrix());
}

// Skinning, primitive type, the subset's own vertex buffer and its level of
// detail's index buffer, without colour, tangent and light-map sources.
void SetupSubset(Renderer* renderer, GFXDevice* device, GFXMeshInstance* instance, u32 index, f32 screenSize)
{
    GFXMesh* mesh = instance->GetMesh();
    GFXMeshSubset* subset = mesh->GetSubset(index);
    renderer->SetupSkinning(mesh, instance, subset);
    device->iSubsetFlags = subset->GetFlags();
    device->iPrimitiveType = subset->GetPrimitiveType();
    device->SetVertexSource(subset->GetVB());
    // The level of detail follows the screen size passed in, so a caller decides which view the
    // detail is measured for.
    device->SetIndexSource(subset->ChooseIB(screenSize));
    // These sources are device state that outlives a draw. Clearing them keeps streams bound for
    // an earlier mesh from being read with this subset's vertices.
    device->SetColorSource(nullptr);
    device->SetTangentSource(nullptr);
    device->SetLightMapSource(nullptr);
    device->SetLightMap(nullptr);
}

} // namespace

// ---------------------------------------------------------------------------
// Casters and receivers

bool RendererShadowManager::IsShadowInsideFrustum(u8 source, Object* object)
{
    // Decides whether an object's shadow can reach the view even when the object itself is out of
    // sight. It accepts at once if the centre of the box is in view; otherwise it sweeps each box
    // edge away from the light and clips the resulting quad against the view frustum.
    const Frustum& view = m_pCamera->GetCameraAttributes()->GetFrustum();
    const Box& box = object->GetBoundingBox();
    const Vector3 centre = box.GetCenter();
    bool inside = true;
    for (u32 i = 0; i < 6 && inside; ++i)
        inside = view.planes[i].DistanceTo(centre) >= 0.0f;
    if (inside)
        return true;

    // Reaching this point only means the centre is outside. The box may still straddle a plane,
    // and the swept edges cover that case too, since each quad starts at the box edge itself.
    const ShadowSource& s = m_aSources[source];
    Vector3 corners[8];
    // The bits of i pick the maximum on x, y and z: corner 5 (binary 101) is max.x, min.y, max.z.
    for (u32 i = 0; i < 8; ++i)
        corners[i] = Vector3((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                             (i & 4) ? box.max.z : box.min.z);
    // Each pair differs in exactly one bit of the corner number, so it is one box edge: four along
    // x, then four along y, then four along z. This table depends on the corner numbering above.
    static const u8 kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    auto farPoint = [&s](const Vector3& p) {
        if (s.iType == ShadowSource::kTypeDirectional)
            return p + s.vDirection * 10000.0f;
        // Other source types push the corner along the ray from the light. With the light at the
        // origin, corner (3, 0, 4) has length 5, so the offset is (6000, 0, 8000) and the far
        // point (6003, 0, 8004).
        Vector3 away = p - s.vPosition;
        // A corner exactly at the light has no direction to normalise. It stays where it is and
        // the quad simply loses some of its area.
        if (away.SquaredLength() > 0.0f)
            away.SetLength(10000.0f);
        return p + away;
    };
    for (u32 e = 0; e < 12; ++e)
    {
        const Vector3& a = corners[kEdges[e][0]];
        const Vector3& b = corners[kEdges[e][1]];
        m_aPolygonIn.RemoveAll(false);
        // The order near a, far a, far b, near b walks round the outline. Swapping the last two
        // would make the quad cross itself and spoil the clipping.
        m_aPolygonIn.Add(a);
        m_aPolygonIn.Add(farPoint(a));
        m_aPolygonIn.Add(farPoint(b));
        m_aPolygonIn.Add(b);
        // One quad with anything left after clipping is enough. The polygon arrays are members
        // reused for every edge, so their contents do not survive the next call.
        if (m_oClipper.ClipPolygon(view, m_aPolygonIn, m_aPolygonOut) && m_aPolygonOut.GetCount() != 0)
            return true;
    }
    return false;
}

bool RendererShadowManager::BuildShadowCasterList(u8 source)
{
    ShadowSource& s = m_aSources[source];
    // The list is rebuilt from nothing, so it holds only what passes for the camera's current
    // position. A false result means this source has nothing to cast.
    s.aCasters.RemoveAll(false);
    const ObjectCameraAttributes* camera = m_pCamera->GetCameraAttributes();
    for (u32 i = 0; i < aCasterCandidates.GetCount(); ++i)
    {
        Object* o = aCasterCandidates[i];
        // The size limit is strict: an object exactly at fMinCasterScreenSize is left out. The
        // size test comes first and spares small objects the much longer sweep test.
        if (camera->ComputeScreenSize(o) > fMinCasterScreenSize && IsShadowInsideFrustum(source, o))
            s.aCasters.Add(o);
    }
    return s.aCasters.GetCount() != 0;
}

bool RendererShadowManager::ComputeShadowCastersBoundingBox(u8 source)
{
    const ShadowSource& s = m_aSources[source];
    m_oCastersBox = EmptyBox();
    for (u32 i = 0; i < s.aCasters.GetCount(); ++i)
        m_oCastersBox.Extend(s.aCasters[i]->GetBoundingBox());
    return s.aCasters.GetCount() != 0;
}

bool RendererShadowManager::ComputeShadowReceiversBoundingBox()
{
    m_oReceiversBox = EmptyBox();
    for (u32 i = 0; i < aReceiverCandidates.GetCount(); ++i)
        m_oReceiversBox.Extend(aReceiverCandidates[i]->GetBoundingBox());
    return aReceiverCandidates.GetCount() != 0;
}

bool RendererShadowManager::BuildShadowReceiversRenderInfos()
{
    // Fills the shared info table and each source's key list together. Keys from an earlier call
    // must not be used afterwards, since they are built from candidate positions and the table is
    // emptied here.
    if (!m_pReceiverInfos)
        return false;
    m_pReceiverInfos->RemoveAll(false);
    GFXDevice* device = GetDevice();
    GFXTexture* split0 = nullptr;
    device->GetShadowDepthTexture(0, &split0);
    // A depth map counts as present if the manager owns one for split 0 or the device already has
    // one bound there.
    const bool hasMap = m_apMaps[0] != nullptr || split0 != nullptr;
    const ObjectCameraAttributes* camera = m_pCamera->GetCameraAttributes();
    // Keys hold the candidate index in 16 bits.
    const u32 count = aReceiverCandidates.GetCount() < 0x10000u ? aReceiverCandidates.GetCount() : 0x10000u;
    for (u32 si = 0; si < m_iSourceCount; ++si)
    {
        ShadowSource& s = m_aSources[si];
        s.aReceiverKeys.RemoveAll(false);
        // A cascaded directional source has several light frusta, and testing against that of
        // split 0 alone could drop receivers belonging to the other splits.
        const Frustum& test = (m_bCascadesInUse && s.iType == ShadowSource::kTypeDirectional) ? s.oCascadedFrustum
                                                                                             : s.aLightFrustum[0];
        for (u32 j = 0; j < count; ++j)
        {
            Object* o = aReceiverCandidates[j];
            // Measured from the camera and stored in the info, so later receiver draws choose
            // their level of detail without measuring again.
            const f32 size = camera->ComputeScreenSize(o);
            if (!PassesFast(test, o))
                continue;
            GFXMeshInstance* instance = MeshInstanceOf(o);
            if (!instance)
                continue;
            GFXMesh* mesh = instance->GetMesh();
            for (u32 l = 0; l < mesh->GetSubsetCount() && l < 0x10000u; ++l)
            {
                // An instance may have fewer materials than its mesh has subsets. A subset without
                // a material is skipped.
                GFXMaterial* material = l < instance->GetMaterialCount() ? instance->GetMaterial(l) : nullptr;
                if (!material || !m_pRenderer->IsInFrustum(mesh->GetSubset(l), o->GetTransform()))
                    continue;
                const u32 flags = material->GetFlags();
                // Written as a negated comparison, so an opacity that is not a number is rejected
                // along with those close to zero.
                if (!(flags & GFXMaterial::kFlagDynShadowReceiver) ||
                    !(EffectiveOpacity(material, instance, l) > Math::kEpsilon))
                    continue;
                // Without a depth map, a subset that also casts is not accepted as a receiver.
                // With one, the same subset may do both.
                if (!hasMap && (flags & GFXMaterial::kFlagDynShadowCaster))
                    continue;
                const u32 key = MakeReceiverKey(j, l);
                // Several sources can reach the same subset. If candidate 3, subset 1 is lit by
                // two sources, the table gets one info and each source's list gets the key, so the
                // soft stage still draws that subset once.
                if (!m_pReceiverInfos->Contains(key))
                {
                    RenderInfo info;
                    // Zeroed first so that fields not assigned below hold zero, not stack
                    // contents.
                    std::memset(&info, 0, sizeof(info));
                    info.pObject = o;
                    info.pInstance = instance;
                    info.iSubset = l;
                    info.fScreenSize = size;
                    m_pReceiverInfos->Add(key, info);
                }
                s.aReceiverKeys.Add(key);
            }
        }
    }
    return !m_pReceiverInfos->IsEmpty();
}

// ---------------------------------------------------------------------------
// Drawing casters

bool RendererShadowManager::DrawShadowCasters(u8 source, u8 split)
{
    GFXDevice* device = GetDevice();
    GFXRenderTarget* target = nullptr;
    device->GetRenderTarget(&target);
    // No current target (one was set to none): there is no viewport to save
    // or restore, and reading one would follow null.
    if (!target)
        return false;
    // The light's matrices replace the camera's on the device during this call, so the current
    // ones are kept here and put back at the end.
    Matrix44 view, projection;
    device->GetViewMatrix(&view);
    device->GetProjMatrix(&projection);
    const f32* vp = target->GetViewport();
    const f32 saved[4] = {vp[0], vp[1], vp[2], vp[3]};

    GFXTexture* map = m_apMaps[split];
    // Casters go straight into the map when framebuffer objects are available and enabling
    // succeeds. Otherwise they are drawn into part of the current target and copied to the map
    // afterwards.
    m_bCastersInTexture = device->oCaps.bFramebufferObjects && device->EnableRenderToTexture(m_aMapRTT[split]);
    // With a map, only depth is cleared and written, and colour is switched off. Without one it is
    // the reverse: colour is cleared to white and casters are drawn as colour.
    device->Clear(!map, map != nullptr, map != nullptr, 0xFFFFFFFFu);
    device->SetColorBufferAcces(!map);
    device->SetDepthBufferAcces(map != nullptr, map != nullptr);
    if (m_bCastersInTexture)
        target->SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
    else
    {
        // The viewport is a fraction of the target. A 1024 map on a target 1280 wide gives 0.8; a
        // 2048 map would give 1.6 and is limited to 1. A target of zero size uses the full range,
        // avoiding a division by zero.
        const f32 fw = target->GetWidth() ? (f32)m_iMapSize / (f32)target->GetWidth() : 1.0f;
        const f32 fh = target->GetHeight() ? (f32)m_iMapSize / (f32)target->GetHeight() : 1.0f;
        target->SetViewport(0.0f, 0.0f, Math::ClampUnit(fw), Math::ClampUnit(fh));
    }

    const ShadowSource& s = m_aSources[source];
    device->SetViewMatrix(&s.aLightView[split], nullptr);
    device->SetProjMatrix(&s.aLightProjection[split]);
    device->SetMaterial(m_pCasterMaterial);
    device->ResetMaterialOverrides();
    bool result = true;
    // The call stands to the left of &&, so the remaining casters are still drawn after one has
    // failed.
    for (u32 i = 0; i < s.aCasters.GetCount(); ++i)
        result = DrawShadowCaster(source, split, s.aCasters[i]) && result;

    if (m_bCastersInTexture)
        device->DisableRenderToTexture();
    else if (map)
        target->CopyToTexture(map);
    target->SetViewport(saved[0], saved[1], saved[2], saved[3]);
    // Casters drawn into the target itself would stay in the picture, so it is cleared. Anything
    // drawn there earlier goes too, so this path has to run before the scene is drawn.
    if (!m_bCastersInTexture)
        device->Clear(true, true, true);
    device->SetViewMatrix(&view, nullptr);
    device->SetProjMatrix(&projection);
    return result;
}

bool RendererShadowManager::DrawShadowCaster(u8 source, u8 split, Object* object)
{
    const ShadowSource& s = m_aSources[source];
    // The caster list is kept per source, not per split, so each split rejects the objects outside
    // its own frustum here. Skipping is a success, not a failure.
    if (!PassesFast(s.aLightFrustum[split], object))
        return true;
    GFXDevice* device = GetDevice();
    SetObjectModel(device, object);
    // Measured from the viewing camera and not from the light, so a caster's detail depends on how
    // large it looks to the viewer.
    const f32 size = m_pCamera->GetCameraAttributes()->ComputeScreenSize(object);
    GFXMeshInstance* instance = MeshInstanceOf(object);
    if (!instance)
        return true;
    const f32 now = device->GetTime();
    GFXMesh* mesh = instance->GetMesh();
    GFXMaterial* caster = m_pCasterMaterial;
    for (u32 l = 0; l < mesh->GetSubsetCount(); ++l)
    {
        GFXMaterial* material = l < instance->GetMaterialCount() ? instance->GetMaterial(l) : nullptr;
        if (!material || !(material->GetFlags() & GFXMaterial::kFlagDynShadowCaster) ||
            !(EffectiveOpacity(material, instance, l) > Math::kEpsilon))
            continue;
        const u32 flags = material->GetFlags();
        const GFXMeshInstance::OverriddenParams* o = (instance->GetState() & GFXMeshInstance::kStateOverrides)
                                                         ? instance->GetOverriddenParams(l)
                                                         : nullptr;
        // The overridden base map of any kind (texture, clip, render map,
        // movie, pixel map) at the current time.
        GFXTexture* base = o ? GFXMaterial::GetMapTexture(o->aMapSources[GFXMeshInstance::kMapSlotBase],
                                                          o->aMapKinds[GFXMeshInstance::kMapSlotBase], now)
                             : nullptr;
        const bool hasBaseMap = (flags & GFXMaterial::kFlagBaseMapTexture) || (flags & 0x2020000u) ||
                                (material->GetMoreFlags() & 0x2) || (flags & GFXMaterial::kFlagBaseMapMovie);
        // The material's own map is only a fallback, used when the override gives no texture.
        if (!base && hasBaseMap)
            base = material->GetBaseMap(now);
        // Takes bits 28 and 29 as a value from 0 to 3. Only 0 and 1 allow alpha testing below, so
        // flags with bit 29 set never do.
        const u32 alphaMode = (flags >> 28) & 3;
        // Alpha testing needs a nonzero reference and a base map whose format has alpha. Otherwise
        // the subset is drawn solid and no texture is bound.
        const bool alphaTest = material->GetAlphaReference() != 0 && base &&
                               GFXTexture::IsAlphaFormat(base->GetFormat()) && alphaMode <= 1;

        f32 reference = material->GetAlphaReference() / 255.0f;
        // The same weighting as for opacity. A material reference of 102 gives 0.4; an override of
        // 0.8 at factor 0.25 makes it 0.2 + 0.3 = 0.5, stored as 127 because the conversion cuts
        // off the fraction.
        if (alphaTest && o && o->fAlphaRefFactor > 0.0f)
            reference = o->fAlphaRef * o->fAlphaRefFactor + reference * (1.0f - o->fAlphaRefFactor);
        // One caster material serves all subsets, so each setting is written every time, including
        // the off values. A setting left out would carry over from the subset before.
        caster->SetAlphaReference((u8)(Math::ClampUnit(reference) * 255.0f));
        caster->SetDoubleSided((flags & GFXMaterial::kFlagDoubleSided) != 0);
        caster->SetBaseMap(alphaTest ? base : nullptr);
        caster->SetTextureEffectType(alphaTest ? 1 : 0);
        caster->SetTextureFilteringMode(material->GetTextureFilteringMode());
        if (alphaTest && (flags & GFXMaterial::kFlagBaseMapModifier))
        {
            // A modifier flag without its record (one that could not be
            // made) has nothing to copy: reading it would follow null.
            if (material->GetBaseMapModifier() && (caster->GetBaseMapModifier() || caster->CreateBaseMapModifier()))
                *caster->GetBaseMapModifier() = *material->GetBaseMapModifier();
        }
        else if (GFXMaterial::TextureMappingModifier* m = caster->GetBaseMapModifier())
        {
            // The shared material may still hold a mapping set up for an earlier subset. Zeroing
            // the type and mask stops it from affecting this one.
            m->iMappingType = 0;
            m->iAnimationMask = 0;
        }

        SetupSubset(m_pRenderer, device, instance, l, size);
        // One trapezoid flag for the whole manager: the source whose light
        // matrices were computed last decides for every caster.
        const f32 offset =
            s.iType == ShadowSource::kTypePointFace ? -1.0f : (m_bTrapezoidInUse ? -1.0f : -2.0f);
        device->Draw(false, m_bTrapezoidInUse, 15, instance->GetOpacity() / 255.0f, offset, 1.0f);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Drawing receivers

bool RendererShadowManager::DrawShadowReceivers(u8 source)
{
    const ShadowSource& s = m_aSources[source];
    if (s.aReceiverKeys.GetCount() == 0)
        return true;
    GFXDevice* device = GetDevice();
    for (u8 i = 0; i < s.iSplitCount && i < kSplitCount; ++i)
    {
        // Maps and split distances must be bound before DrawShadowBegin. The loop is limited by
        // both the source's split count and the device slots used here.
        device->SetShadowDepthTexture(i, m_apMaps[i]);
        device->SetShadowSplitDistance(i, s.aSplitDistance[i]);
    }
    // Slots beyond this source's splits are emptied so that a source with fewer splits does not
    // see maps left in them.
    for (u8 i = s.iSplitCount; i < kSplitCount; ++i)
        device->SetShadowDepthTexture(i, nullptr);
    device->SetShadowFadeDistance(fFadeDistance);
    device->SetShadowClipDistance(fMaxDistance);
    device->SetShadowPCFSamples(m_iPCFSampleCount);
    device->SetShadowNormalAttenuation(m_bNormalAttenuation);
    device->SetMaterial(nullptr);
    // In soft mode the shadows are collected in the soft buffer, to be blurred and applied later
    // by ApplySoftShadows.
    if (m_bSoftInUse)
        UseSoftBuffer(true);
    if (device->DrawShadowBegin())
    {
        device->SetColorBufferAcces(true);
        // Depth is tested but not written, so receivers are checked against the depth already
        // present and leave it unchanged for the next source.
        device->SetDepthBufferAcces(true, false);
        for (u32 i = 0; i < s.aReceiverKeys.GetCount(); ++i)
            DrawShadowReceiver(source, s.aReceiverKeys[i], false, false);
        device->DrawShadowEnd();
    }
    if (m_bSoftInUse)
        UseSoftBuffer(false);
    // The same maps become drawing targets for the next source's casters, and a texture must not
    // stay bound for reading while it is being drawn into.
    for (u8 i = 0; i < kSplitCount; ++i)
        device->SetShadowDepthTexture(i, nullptr);
    return true;
}

bool RendererShadowManager::DrawShadowReceiver(u8 source, u32 key, bool soft, bool depthOnly)
{
    // A key is only good for the table it was built with. An unknown key or a missing table draws
    // nothing and returns false.
    const RenderInfo* info = m_pReceiverInfos ? m_pReceiverInfos->Get(key) : nullptr;
    if (!info)
        return false;
    GFXDevice* device = GetDevice();
    SetObjectModel(device, info->pObject);
    // An index at or above the source count means no source. ApplySoftShadows passes 255 for this,
    // as its final draw belongs to all sources together.
    const ShadowSource* s = source < m_iSourceCount ? &m_aSources[source] : nullptr;
    if (!soft && s)
        for (u8 i = 0; i < s->iSplitCount && i < kSplitCount; ++i)
        {
            // The object's matrix is applied first, then the light's, taking model positions
            // straight to shadow space. The device gets the transpose: the element at m[12] ends
            // up at m[3].
            Matrix44 m = s->aShadowMatrix[i] * info->pObject->GetTransform().GetGlobalMatrix();
            Matrix44 transposed;
            for (u32 r = 0; r < 4; ++r)
                for (u32 c = 0; c < 4; ++c)
                    transposed.m[4 * r + c] = m.m[4 * c + r];
            device->SetShadowMatrix(i, &transposed);
        }
    SetupSubset(m_pRenderer, device, info->GetMeshInstance(), info->iSubset, info->fScreenSize);
    device->SetMaterial(nullptr);
    if (soft)
        device->DrawSoftShadow();
    else if (s && s->iType == ShadowSource::kTypePointFace)
        device->DrawShadow(depthOnly, nullptr, &s->vViewPosition, s->fRange);
    else if (s)
        device->DrawShadow(depthOnly, &s->vViewDirection, nullptr, -1.0f);
    else
        device->DrawShadow(depthOnly, nullptr, nullptr, -1.0f);
    return true;
}

// ---------------------------------------------------------------------------
// Soft shadows

bool RendererShadowManager::PrepareSoftShadows()
{
    if (!m_bSoftInUse)
        return true;
    if (!AdjustSoftShadowTextureSize())
    {
        // If the buffers cannot be sized, soft mode is switched off for the later steps too.
        // Receivers then draw their shadows directly and ApplySoftShadows does nothing, so this
        // still counts as success.
        m_bSoftInUse = false;
        return true;
    }
    GFXDevice* device = GetDevice();
    UseSoftBuffer(true);
    device->Clear(true, true, true, 0xFFFFFF00u);
    if (device->DrawShadowBegin())
    {
        device->SetMaterial(nullptr);
        // Lays down the depth of all receivers with colour off. The later receiver draws only test
        // against it, so hidden surfaces do not add shadow to the buffer.
        device->SetColorBufferAcces(false);
        device->SetDepthBufferAcces(true, true);
        // Relies on the table existing, so BuildShadowReceiversRenderInfos must have succeeded
        // first.
        for (u32 i = 0; i < m_pReceiverInfos->GetCount(); ++i)
        {
            const RenderInfo& info = m_pReceiverInfos->GetValueAt(i);
            SetObjectModel(device, info.pObject);
            SetupSubset(m_pRenderer, device, info.GetMeshInstance(), info.iSubset, info.fScreenSize);
            device->DrawShadow(true, nullptr, nullptr, -1.0f);
        }
        device->DrawShadowEnd();
    }
    UseSoftBuffer(false);
    return true;
}

bool RendererShadowManager::ApplySoftShadows()
{
    if (!m_bSoftInUse)
        return true;
    GFXDevice* device = GetDevice();
    Matrix44 view, inverse, projection;
    // The blur passes draw with their own setup, so the camera matrices are saved here and
    // restored before the receivers are drawn again.
    device->GetViewMatrix(&view);
    device->GetViewMatrixInv(&inverse);
    device->GetProjMatrix(&projection);
    // The blur goes from buffer 0 to buffer 1 in U, then back in V. Two buffers are needed because
    // a pass cannot read the texture it is writing, and the finished result ends up in buffer 0.
    if (device->EnableRenderToTexture(m_aSoftRTT[1]))
    {
        device->DrawSfxBegin();
        device->DrawSfxBlur3U(m_apSoft[0], GFXDevice::kSfxBlendReplace, 1.0f);
        device->DrawSfxEnd();
        device->DisableRenderToTexture();
    }
    if (device->EnableRenderToTexture(m_aSoftRTT[0]))
    {
        device->DrawSfxBegin();
        device->DrawSfxBlur3V(m_apSoft[1], GFXDevice::kSfxBlendReplace, 1.0f);
        device->DrawSfxEnd();
        device->DisableRenderToTexture();
    }
    device->SetViewMatrix(&view, &inverse);
    device->SetProjMatrix(&projection);
    device->SetShadowColorTexture(0, m_apSoft[0]);
    if (device->DrawSoftShadowBegin())
    {
        device->SetColorBufferAcces(true);
        device->SetDepthBufferAcces(true, false);
        // Walks the shared table and not the sources' key lists, so a receiver lit by several
        // sources gets the combined shadow once.
        for (u32 i = 0; i < m_pReceiverInfos->GetCount(); ++i)
            DrawShadowReceiver(255, m_pReceiverInfos->GetKeyAt(i), true, false);
        device->DrawSoftShadowEnd();
    }
    // Unbound so that the buffer is free to be drawn into again the next time soft shadows are
    // prepared.
    device->SetShadowColorTexture(0, nullptr);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
