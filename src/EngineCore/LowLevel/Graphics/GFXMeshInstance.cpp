/*
 * Holds what one use of a shared mesh adds to it: materials, overrides, colour and light-map
 * buffers, kept in lists whose index is the mesh's subset number. From these and the mesh it makes
 * two kinds of run-time buffers on demand, vertex buffers that merge the separate streams and
 * index buffers cut down to what a frustum sees. The lists hold counted references, and the bits
 * of m_iState tell quickly which kinds of data are in use. Loading must read the mesh first, since
 * the colour and light-map buffers are checked against its subsets; saving trims the instance
 * first and writes its sections in the order loading reads them.
 */
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXCullingTree.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Stands before each stored list entry. The readers take any other value as an absent entry.
const u8 kTagPresent = 255;
const u8 kTagAbsent = 0;

// --- The mesh seen from an instance ------------------------------------------

u32 SubsetCountOf(const GFXMesh* mesh)
{
    // A null mesh counts as one without subsets, so the single range test in SubsetOf covers a
    // missing mesh as well as an index past the end.
    return mesh ? mesh->GetSubsetCount() : 0;
}

GFXMeshSubset* SubsetOf(const GFXMesh* mesh, u32 index)
{
    return index < SubsetCountOf(mesh) ? mesh->GetSubset(index) : nullptr;
}

const char* MeshName(const GFXMesh* mesh)
{
    return mesh ? mesh->GetName().CStr() : "";
}

const GFXDevice* Device()
{
    return GFXResourceHost::Get()->GetGraphicsDevice();
}

// Takes the pointer by reference so that the owner's slot ends up null. Releasing the same slot
// twice then does nothing, which the overlapping cleanup paths rely on.
template <class T> void ReleaseAndNull(T*& p)
{
    if (p)
    {
        p->Release();
        p = nullptr;
    }
}

// Grows a pointer array with nulls up to index + 1; false when it cannot.
template <class T> bool GrowTo(Array<T*, 0>& array, u32 index)
{
    // For this index the loop below could not end, since no u32 count is greater than it.
    if (index == 0xFFFFFFFFu)
        return false;
    // When an append fails, the nulls already added stay; they read as subsets without an entry.
    while (array.GetCount() <= index)
        if (array.Add(nullptr) == kInvalidIndex)
            return false;
    return true;
}

template <class T> void ReleaseAll(Array<T*, 0>& array, bool freeStorage)
{
    for (u32 i = 0; i < array.GetCount(); ++i)
        ReleaseAndNull(array[i]);
    array.RemoveAll(freeStorage);
}

// Applies edit to the four colour bytes (R, G, B, A) of every vertex.
template <class Edit> void EditColors(GFXVertexBuffer* vb, Edit edit)
{
    // A missing buffer or a failed lock leaves the colours as they are, without notice to the
    // caller.
    if (!vb || !vb->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return;
    for (u32 i = 0; i < vb->GetVertexCount(); ++i)
        if (u8* c = vb->GetLockedComponent(i, GFXVertexBuffer::kComponentColor))
            edit(c);
    vb->Unlock();
}

template <class T> bool AnyNonNull(const Array<T*, 0>& array)
{
    for (u32 i = 0; i < array.GetCount(); ++i)
        if (array[i])
            return true;
    return false;
}

// Releases the buffers that hold no vertices, leaving their entries null.
void ReleaseEmpty(Array<GFXVertexBuffer*, 0>& array)
{
    // The list is not shortened, because an entry's position is its subset number.
    for (u32 i = 0; i < array.GetCount(); ++i)
        if (array[i] && array[i]->GetVertexCount() == 0)
            ReleaseAndNull(array[i]);
}

} // namespace

// -----------------------------------------------------------------------------
// Construction

GFXMeshInstance::OverriddenParams::OverriddenParams()
    : fOpacity(0.0f), fOpacityFactor(0.0f), fAlphaRef(0.0f), fAlphaRefFactor(0.0f), vBaseMapUVScale(1.0f, 1.0f),
      vBaseMapUVRotation(0.0f, 0.0f, 0.0f), vEffectMapUVScale(1.0f, 1.0f), vEffectMapUVRotation(0.0f, 0.0f, 0.0f),
      fEffectIntensity(0.0f), fEffectIntensityFactor(0.0f), fNormalMapIntensity(0.0f), fNormalMapIntensityFactor(0.0f)
{
    // The sources are counted references that SetOverriddenMap releases before replacing, so they
    // have to start as null.
    for (u32 i = 0; i < kMapSlotCount; ++i)
    {
        aMapKinds[i] = kMapNone;
        aMapSources[i] = nullptr;
    }
}

GFXMeshInstance::GFXMeshInstance()
    : m_iFlags(0), m_iState(0), m_iOpacity(255), m_iDynShadowCasterCount(0), m_iDynShadowReceiverCount(0),
      m_pMesh(nullptr), m_pLightMapTexture(nullptr), m_pSkinningData(nullptr)
{
}

GFXMeshInstance::~GFXMeshInstance()
{
    // References go first and list storage last. SetMesh(nullptr) also drops the skinning data of
    // a mesh that was set, through SetupSkinningData, so the explicit release further down usually
    // finds null.
    DestroyRuntimeDynamicIBs();
    ClearRuntimeInterleavedVBs();
    ClearOverrides();
    ClearColorVBs();
    ClearMaterials();
    ClearLightMapVBs();
    SetMesh(nullptr);
    SetLightMapTexture(nullptr);
    ReleaseAndNull(m_pSkinningData);
    m_aMaterials.RemoveAll(true);
    m_aOverrides.RemoveAll(true);
    m_aColorVBs.RemoveAll(true);
    m_aLightMapVBs.RemoveAll(true);
    m_aRuntimeInterleavedVBs.RemoveAll(true);
    m_aRuntimeDynamicIBs.RemoveAll(true);
    m_aRuntimeDynamicIBSources.RemoveAll(true);
}

// -----------------------------------------------------------------------------
// Mesh

u32 GFXMeshInstance::GetMeshSubsetCount() const
{
    return SubsetCountOf(m_pMesh);
}

void GFXMeshInstance::SetMesh(GFXMesh* mesh)
{
    // The early return matters for the order below: releasing first could destroy the mesh if it
    // were the one being set. The instance adds its own reference, so the caller keeps the one it
    // has.
    if (mesh == m_pMesh)
        return;
    ReleaseAndNull(m_pMesh);
    m_pMesh = mesh;
    if (mesh)
        mesh->AddRef();
    // Culled buffers of the old mesh's subsets are made again on next use.
    for (u32 i = 0; i < m_aRuntimeDynamicIBSources.GetCount(); ++i)
        m_aRuntimeDynamicIBSources[i].pSubset = nullptr;
    // Runs for a null mesh too, which is how the old mesh's skinning data is let go.
    SetupSkinningData();
}

bool GFXMeshInstance::SetupSkinningData()
{
    if (m_pMesh && (m_pMesh->GetMeshFlags() & GFXMesh::kFlagSkinned))
    {
        // Data from an earlier skinned mesh is kept and just given the new skeleton.
        if (!m_pSkinningData)
            GFXSkinningData::Create(m_pSkinningData);
        if (m_pSkinningData)
            m_pSkinningData->SetSkeleton(m_pMesh->GetSkeleton());
    }
    else
        ReleaseAndNull(m_pSkinningData);
    // The bit follows the data really held, not the flag of the mesh: if creation fails, the
    // instance counts as not skinned, and the result is still true.
    if (m_pSkinningData)
        m_iState |= kStateSkinned;
    else
        m_iState &= (u8)~kStateSkinned;
    return true;
}

// -----------------------------------------------------------------------------
// Materials

void GFXMeshInstance::CountShadowFlags(const GFXMaterial* material, i16 sign)
{
    // Keeps the two counters in step with the material list, with sign 1 for a material coming in
    // and -1 for one going out. It reads the flags as they are now, so when a material's flags
    // change while it is in the list the counters must be rebuilt with RebuildDynShadowProperties.
    if (!material)
        return;
    if (material->GetFlags() & GFXMaterial::kFlagDynShadowCaster)
        m_iDynShadowCasterCount = (i16)(m_iDynShadowCasterCount + sign);
    if (material->GetFlags() & GFXMaterial::kFlagDynShadowReceiver)
        m_iDynShadowReceiverCount = (i16)(m_iDynShadowReceiverCount + sign);
}

void GFXMeshInstance::SetMaterial(u32 subset, GFXMaterial* material)
{
    // Growing fills the gap with nulls, so subsets may be given materials in any order.
    if (!GrowTo(m_aMaterials, subset))
        return;
    GFXMaterial*& slot = m_aMaterials[subset];
    if (slot == material)
        return;
    // The old material is uncounted before its release, because the count reads its flags and the
    // release may destroy it.
    CountShadowFlags(slot, -1);
    ReleaseAndNull(slot);
    slot = material;
    if (material)
    {
        CountShadowFlags(material, 1);
        material->AddRef();
    }
}

void GFXMeshInstance::ClearMaterials()
{
    ReleaseAll(m_aMaterials, false);
    // No material is left to count, so the counters are zeroed directly instead of uncounting one
    // material at a time.
    m_iDynShadowCasterCount = 0;
    m_iDynShadowReceiverCount = 0;
}

void GFXMeshInstance::RebuildDynShadowProperties()
{
    m_iDynShadowCasterCount = 0;
    m_iDynShadowReceiverCount = 0;
    for (u32 i = 0; i < m_aMaterials.GetCount(); ++i)
        CountShadowFlags(m_aMaterials[i], 1);
}

// -----------------------------------------------------------------------------
// Overrides

bool GFXMeshInstance::SetupMissingMaterialsOverriddes(u32 subset)
{
    // As in GrowTo, the largest index would keep the loop below from ending.
    if (subset == 0xFFFFFFFFu)
        return false;
    while (m_aOverrides.GetCount() <= subset)
        if (m_aOverrides.AddEmpty(1, true) == kInvalidIndex)
            return false;
    m_iState |= kStateOverrides;
    return true;
}

// The member pointers let one routine serve every value and factor pair. Both numbers pass through
// Clamp01 before they are stored, and missing entries up to subset are added first.
void GFXMeshInstance::SetOverriddenPair(u32 subset, f32 OverriddenParams::*value, f32 OverriddenParams::*factor,
                                        f32 v, f32 f)
{
    if (!SetupMissingMaterialsOverriddes(subset))
        return;
    m_aOverrides[subset].*value = Clamp01(v);
    m_aOverrides[subset].*factor = Clamp01(f);
}

void GFXMeshInstance::SetOverriddenMap(u32 subset, u8 slot, u8 kind, Resource* source)
{
    if (!SetupMissingMaterialsOverriddes(subset))
        return;
    // A movie slot takes only a movie.
    if (kind == kMapMovie && source && source->GetType() != Resource::kTypeMovie)
        source = nullptr;
    // The slot must be below kMapSlotCount.
    OverriddenParams& p = m_aOverrides[subset];
    if (p.aMapSources[slot] != source)
    {
        ReleaseAndNull(p.aMapSources[slot]);
        p.aMapSources[slot] = source;
        if (source)
            source->AddRef();
    }
    // The kind is written even when the source stays the same, since one source may be set again
    // under another kind. An empty slot is marked kMapNone.
    p.aMapKinds[slot] = source ? kind : (u8)kMapNone;
}

GFXTexture* GFXMeshInstance::GetOverriddenMapTexture(u32 subset, u8 slot, f32 time) const
{
    // The state bit stays set after ClearOverrides, so the range test is what answers for an
    // emptied list.
    if (!(m_iState & kStateOverrides) || subset >= m_aOverrides.GetCount())
        return nullptr;
    const OverriddenParams& p = m_aOverrides[subset];
    // The map source kinds number as the material's map types.
    return GFXMaterial::GetMapTexture(p.aMapSources[slot], p.aMapKinds[slot], time);
}

void GFXMeshInstance::ClearOverrides()
{
    // Goes from the back so that each removal takes the last entry and moves no others. The map
    // sources are plain pointers, so their references have to be dropped by hand first.
    for (u32 i = m_aOverrides.GetCount(); i-- > 0;)
    {
        OverriddenParams& p = m_aOverrides[i];
        for (u32 s = 0; s < kMapSlotCount; ++s)
            ReleaseAndNull(p.aMapSources[s]);
        m_aOverrides.RemoveAt(i, 1);
    }
}

// -----------------------------------------------------------------------------
// Colour and light-map buffers

void GFXMeshInstance::SetExtraVB(Array<GFXVertexBuffer*, 0>& array, u32 subset, GFXVertexBuffer* vb, u8 format,
                                 u8 stateBit)
{
    // A buffer of another format is ignored and the entry stays as it was; null passes, as the way
    // to remove an entry.
    if (vb && vb->GetVertexFormat() != format)
        return;
    if (!GrowTo(array, subset))
        return;
    if (array[subset] != vb)
    {
        ReleaseAndNull(array[subset]);
        array[subset] = vb;
        if (vb)
            vb->AddRef();
    }
    if (vb)
    {
        m_iState |= stateBit;
        return;
    }
    // The bit means that at least one subset has such a buffer. After a removal it is cleared and
    // set again if another entry is left; otherwise the list, now nothing but nulls, is freed.
    m_iState &= (u8)~stateBit;
    if (AnyNonNull(array))
        m_iState |= stateBit;
    else
        array.RemoveAll(true);
}

void GFXMeshInstance::SetColorVB(u32 subset, GFXVertexBuffer* vb)
{
    SetExtraVB(m_aColorVBs, subset, vb, GFXVertexBuffer::kVertexFormatC1, kStateColorVBs);
}

void GFXMeshInstance::SetLightMapVB(u32 subset, GFXVertexBuffer* vb)
{
    SetExtraVB(m_aLightMapVBs, subset, vb, GFXVertexBuffer::kVertexFormatT1, kStateLightMapVBs);
}

void GFXMeshInstance::ClearColorVBs()
{
    // The list is emptied and the bit cleared together, so that the bit does not announce buffers
    // that are gone.
    ReleaseAll(m_aColorVBs, false);
    m_iState &= (u8)~kStateColorVBs;
}

void GFXMeshInstance::ClearLightMapVBs()
{
    ReleaseAll(m_aLightMapVBs, false);
    m_iState &= (u8)~kStateLightMapVBs;
}

void GFXMeshInstance::ClearColorVBColor(u32 subset)
{
    // Leaves the alpha byte alone. Optimize uses this for a material that needs just the alpha.
    EditColors(GetColorVB(subset), [](u8* rgba) { rgba[0] = rgba[1] = rgba[2] = 0; });
}

void GFXMeshInstance::ClearColorVBAlpha(u32 subset)
{
    // The counterpart for a material that needs just the colours: alpha becomes opaque and the
    // colours stay.
    EditColors(GetColorVB(subset), [](u8* rgba) { rgba[3] = 255; });
}

void GFXMeshInstance::SetLightMapTexture(GFXTexture* texture)
{
    if (texture == m_pLightMapTexture)
        return;
    ReleaseAndNull(m_pLightMapTexture);
    m_pLightMapTexture = texture;
    if (texture)
        texture->AddRef();
    m_iState |= kStateLightMapTexture;
}

// -----------------------------------------------------------------------------
// Run-time interleaved vertex buffers

GFXVertexBuffer* GFXMeshInstance::GetRuntimeInterleavedVB(u32 subset)
{
    GFXMeshSubset* s = SubsetOf(m_pMesh, subset);
    if (!s)
        return nullptr;
    // The subset's own buffer is enough unless there is a second texture coordinate set,
    // per-subset colours, or a light map with both its texture and its coordinates. It is also the
    // answer when the merged buffer cannot be built. No reference is added for the caller.
    GFXVertexBuffer* own = s->GetVB();
    const bool secondSet = own && own->HasComponent(GFXVertexBuffer::kComponentTexCoord1);
    const bool colours = GetColorVB(subset) != nullptr;
    const bool lightMap = (m_iState & kStateLightMapTexture) && (m_iState & kStateLightMapVBs) && GetLightMapVB(subset);
    if (!secondSet && !colours && !lightMap)
        return own;
    if (!BuildRuntimeInterleavedVB(subset))
        return own;
    return m_aRuntimeInterleavedVBs[subset];
}

bool GFXMeshInstance::BuildRuntimeInterleavedVB(u32 subset)
{
    GFXMeshSubset* s = SubsetOf(m_pMesh, subset);
    GFXVertexBuffer* source = s ? s->GetVB() : nullptr;
    if (!source || !GrowTo(m_aRuntimeInterleavedVBs, subset))
        return false;
    // A merged buffer is built once and kept. After a change to one of its sources, it has to be
    // cleared with ClearRuntimeInterleavedVB before the change shows.
    if (m_aRuntimeInterleavedVBs[subset])
        return true;

    const GFXDevice* device = Device();
    // Without a device the flags of the GLES2 back end hold.
    const bool twoSets = device ? device->oCaps.bMultitexture : true;
    const bool reversed = device ? device->oCaps.bReversedVertexLayouts : false;
    const bool blueFirst = device ? device->oCaps.bBlueFirstColors : false;

    GFXVertexBuffer* lightMap = (m_iState & kStateLightMapVBs) ? GetLightMapVB(subset) : nullptr;
    GFXVertexBuffer* colours = (m_iState & kStateColorVBs) ? GetColorVB(subset) : nullptr;
    // With one texture stage there is no room for a light map or a second set, so both are left
    // out of the merged buffer.
    if (!twoSets)
        lightMap = nullptr;
    const bool secondSet = twoSets && source->HasComponent(GFXVertexBuffer::kComponentTexCoord1);
    const bool skin = source->HasComponent(GFXVertexBuffer::kComponentSkinWeights);

    // The base set is always there, and the second set and the light map add one each: neither
    // gives T1, one of them T2, both T3. Skinned sources take the matching formats ending in S.
    // The reversed layout exists here just for the unskinned case with one set.
    GFXVertexBuffer::VertexFormat format;
    if (!skin)
    {
        if (!secondSet && !lightMap)
            format = reversed ? GFXVertexBuffer::kVertexFormatT1C1N1V1 : GFXVertexBuffer::kVertexFormatV1N1C1T1;
        else if (secondSet && lightMap)
            format = GFXVertexBuffer::kVertexFormatV1N1C1T3;
        else
            format = GFXVertexBuffer::kVertexFormatV1N1C1T2;
    }
    else
    {
        if (!secondSet && !lightMap)
            format = GFXVertexBuffer::kVertexFormatV1N1C1T1S;
        else if (secondSet && lightMap)
            format = GFXVertexBuffer::kVertexFormatV1N1C1T3S;
        else
            format = GFXVertexBuffer::kVertexFormatV1N1C1T2S;
    }

    const u32 count = source->GetVertexCount();
    GFXVertexBuffer* vb = nullptr;
    if (!GFXVertexBuffer::Create(format, GFXVertexBuffer::kUsageStatic, count, &vb))
    {
        ReleaseAndNull(vb);
        return false;
    }
    if (!vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        vb->Release();
        return false;
    }
    struct Part
    {
        u32 component;
        u32 bytes;
    };
    // Byte sizes per component: 12 for three floats, 8 for two, and 4 for each group of skin
    // weights or indices. A component that either buffer lacks is passed over by the null test in
    // the loop.
    const Part parts[] = {{GFXVertexBuffer::kComponentPosition, 12},   {GFXVertexBuffer::kComponentNormal, 12},
                          {GFXVertexBuffer::kComponentTexCoord0, 8},   {GFXVertexBuffer::kComponentTexCoord1, 8},
                          {GFXVertexBuffer::kComponentSkinWeights, 4}, {GFXVertexBuffer::kComponentSkinIndices, 4}};
    if (source->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        for (u32 i = 0; i < count; ++i)
            for (const Part& p : parts)
            {
                // Without a second set of the source, set 1 of the target belongs to the light
                // map.
                if (p.component == GFXVertexBuffer::kComponentTexCoord1 && !secondSet)
                    continue;
                const u8* from = source->GetLockedComponent(i, p.component);
                u8* to = vb->GetLockedComponent(i, p.component);
                if (from && to)
                    std::memcpy(to, from, p.bytes);
            }
        source->Unlock();
    }
    // Extra buffers shorter than the subset's give what they have.
    if (colours && colours->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        for (u32 i = 0; i < count && i < colours->GetVertexCount(); ++i)
        {
            const u8* from = colours->GetLockedComponent(i, GFXVertexBuffer::kComponentColor);
            u8* to = vb->GetLockedComponent(i, GFXVertexBuffer::kComponentColor);
            if (!from || !to)
                continue;
            std::memcpy(to, from, 4);
            // The colours are stored red first. For a device that wants blue first, (10, 20, 30,
            // 255) becomes (30, 20, 10, 255).
            if (blueFirst)
            {
                const u8 r = to[0];
                to[0] = to[2];
                to[2] = r;
            }
        }
        colours->Unlock();
    }
    if (lightMap && lightMap->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        // The light map's coordinates are set 0 in their own buffer but go behind the source's
        // sets here: into set 2 after a second set, otherwise into set 1. The merged buffer is
        // told the number, so that it can be looked up later.
        const u32 set = secondSet ? GFXVertexBuffer::kComponentTexCoord2 : GFXVertexBuffer::kComponentTexCoord1;
        for (u32 i = 0; i < count && i < lightMap->GetVertexCount(); ++i)
        {
            const u8* from = lightMap->GetLockedComponent(i, GFXVertexBuffer::kComponentTexCoord0);
            u8* to = vb->GetLockedComponent(i, set);
            if (from && to)
                std::memcpy(to, from, 8);
        }
        lightMap->Unlock();
        vb->SetLightMapTexCoordSet(secondSet ? 2 : 1);
    }
    vb->Unlock();
    // The list takes over the reference from the creation, so none is added.
    m_aRuntimeInterleavedVBs[subset] = vb;
    return true;
}

void GFXMeshInstance::ClearRuntimeInterleavedVB(u32 subset)
{
    // Leaves null behind, which makes the next request build the buffer afresh.
    if (subset < m_aRuntimeInterleavedVBs.GetCount())
        ReleaseAndNull(m_aRuntimeInterleavedVBs[subset]);
}

void GFXMeshInstance::ClearRuntimeInterleavedVBs()
{
    ReleaseAll(m_aRuntimeInterleavedVBs, false);
}

// -----------------------------------------------------------------------------
// Run-time dynamic index buffers

bool GFXMeshInstance::CreateRuntimeDynamicIB(u32 subset)
{
    GFXMeshSubset* s = SubsetOf(m_pMesh, subset);
    // Skinned instances get no culled index buffer.
    if (!s || !s->GetVB() || (m_iState & kStateSkinned))
        return false;
    if (!GrowTo(m_aRuntimeDynamicIBs, subset))
        return false;
    if (m_aRuntimeDynamicIBs[subset])
    {
        // A buffer that still matches its subset is kept. One made from older geometry is dropped
        // first, so a failure further down leaves the entry null instead of stale.
        if (IsRuntimeDynamicIBCurrent(subset))
            return true;
        ReleaseAndNull(m_aRuntimeDynamicIBs[subset]);
    }
    while (m_aRuntimeDynamicIBSources.GetCount() <= subset)
        if (m_aRuntimeDynamicIBSources.Add(RuntimeDynamicIBSource{nullptr, 0}) == kInvalidIndex)
            return false;
    const u32 vertices = s->GetVB()->GetVertexCount();
    // With at most 65534 vertices the highest vertex number is 65533, which fits in 16 bits.
    if (vertices > 65534)
        return false;
    // Culling leaves triangles out and adds none, so the subset's full index count is enough room.
    // Without an index buffer each vertex counts as one index.
    const u32 capacity = s->GetIB() ? s->GetIB()->GetIndexCount() : vertices;
    if (!s->GetCullingTree() && !s->BuildCullingTree(32))
        return false;
    GFXIndexBuffer* ib = nullptr;
    if (!GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageDynamic, capacity, &ib))
    {
        ReleaseAndNull(ib);
        return false;
    }
    // Nothing counts as used until the first update fills the buffer.
    ib->SetUsedIndexCount(0);
    m_aRuntimeDynamicIBs[subset] = ib;
    // Remembers which subset, and which revision of its geometry, the buffer was made for;
    // IsRuntimeDynamicIBCurrent compares both.
    m_aRuntimeDynamicIBSources[subset] = RuntimeDynamicIBSource{s, s->GetGeometryRevision()};
    m_iState |= kStateDynamicIBs;
    return true;
}

bool GFXMeshInstance::IsRuntimeDynamicIBCurrent(u32 subset) const
{
    const GFXMeshSubset* s = SubsetOf(m_pMesh, subset);
    // The subset pointer catches a change of mesh, as SetMesh nulls it, and the revision catches
    // edits to the same subset. The size test has to stand before the two reads of the source
    // list.
    return s && s->GetCullingTree() && GetRuntimeDynamicIB(subset) &&
           subset < m_aRuntimeDynamicIBSources.GetCount() && m_aRuntimeDynamicIBSources[subset].pSubset == s &&
           m_aRuntimeDynamicIBSources[subset].iRevision == s->GetGeometryRevision();
}

bool GFXMeshInstance::UpdateRuntimeDynamicIB(u32 subset, const Frustum& frustum, const Matrix44* matrix)
{
    // Serves just subsets for which a buffer was created before; it does not start culling for
    // others.
    if (!GetRuntimeDynamicIB(subset))
        return false;
    // Made from geometry the subset no longer has: the tree and the buffer
    // are made again from the current buffers.
    if (!IsRuntimeDynamicIBCurrent(subset) && !CreateRuntimeDynamicIB(subset))
        return false;
    // Looked up after the possible re-creation, which replaces the buffer.
    GFXMeshSubset* s = SubsetOf(m_pMesh, subset);
    GFXIndexBuffer* ib = GetRuntimeDynamicIB(subset);
    if (!s || !s->GetCullingTree() || !ib)
        return false;
    return s->GetCullingTree()->UpdateIB(ib, frustum, matrix);
}

bool GFXMeshInstance::UpdateRuntimeDynamicIBs(const Frustum& frustum, const Matrix44* matrix)
{
    bool all = true;
    // Goes on after a failure so that the other subsets are still updated. Null entries are
    // skipped and do not count as failures.
    for (u32 i = 0; i < m_aRuntimeDynamicIBs.GetCount(); ++i)
        if (m_aRuntimeDynamicIBs[i] && !UpdateRuntimeDynamicIB(i, frustum, matrix))
            all = false;
    return all;
}

void GFXMeshInstance::DestroyRuntimeDynamicIB(u32 subset)
{
    // The state bit stays, as other subsets may still have buffers. For this one ChooseIB falls
    // back, because the check for a current buffer fails on the null entry.
    if (subset < m_aRuntimeDynamicIBs.GetCount())
        ReleaseAndNull(m_aRuntimeDynamicIBs[subset]);
}

void GFXMeshInstance::DestroyRuntimeDynamicIBs()
{
    ReleaseAll(m_aRuntimeDynamicIBs, true);
    m_aRuntimeDynamicIBSources.RemoveAll(true);
    m_iState &= (u8)~kStateDynamicIBs;
}

GFXIndexBuffer* GFXMeshInstance::ChooseIB(u32 subset, f32 screenSize) const
{
    // The culled buffer is used from a screen size of 1 upwards, and only while it matches the
    // geometry. At 0.5, or with a stale buffer, the subset chooses by size among its own.
    if (screenSize >= 1.0f && (m_iState & kStateDynamicIBs) && IsRuntimeDynamicIBCurrent(subset))
        return GetRuntimeDynamicIB(subset);
    GFXMeshSubset* s = SubsetOf(m_pMesh, subset);
    return s ? s->ChooseIB(screenSize) : nullptr;
}

// -----------------------------------------------------------------------------
// Copy and trimming

bool GFXMeshInstance::Copy(const GFXMeshInstance* other)
{
    if (!other)
        return false;
    // The mesh and the materials are shared by reference, while the colour buffers are duplicated
    // below.
    m_iFlags = other->m_iFlags;
    m_iOpacity = other->m_iOpacity;
    SetMesh(other->m_pMesh);
    // With lists of equal length SetMaterial replaces slot by slot and keeps the counters right.
    // Otherwise the list is rebuilt and the counters are taken over from the other instance.
    if (m_aMaterials.GetCount() != other->m_aMaterials.GetCount())
    {
        ClearMaterials();
        for (u32 i = 0; i < other->m_aMaterials.GetCount(); ++i)
        {
            GFXMaterial* m = other->m_aMaterials[i];
            if (m_aMaterials.Add(m) == kInvalidIndex)
                break;
            // The reference is added after the append has worked, so a failed append leaves none
            // behind.
            if (m)
                m->AddRef();
        }
        m_iDynShadowCasterCount = other->m_iDynShadowCasterCount;
        m_iDynShadowReceiverCount = other->m_iDynShadowReceiverCount;
    }
    else
        for (u32 i = 0; i < other->m_aMaterials.GetCount(); ++i)
            SetMaterial(i, other->m_aMaterials[i]);

    // Each instance gets its own colour buffers, because Optimize may overwrite their bytes and
    // this must not reach the instance copied from.
    ClearColorVBs();
    for (u32 i = 0; i < other->m_aColorVBs.GetCount(); ++i)
    {
        GFXVertexBuffer* from = other->m_aColorVBs[i];
        GFXVertexBuffer* to = nullptr;
        if (from && !GFXVertexBuffer::Create((GFXVertexBuffer::VertexFormat)from->GetVertexFormat(),
                                             (GFXVertexBuffer::Usage)from->GetUsage(), from->GetVertexCount(), &to))
            ReleaseAndNull(to);
        if (to && to->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        {
            if (from->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
            {
                for (u32 v = 0; v < from->GetVertexCount(); ++v)
                {
                    const u8* a = from->GetLockedComponent(v, GFXVertexBuffer::kComponentColor);
                    u8* b = to->GetLockedComponent(v, GFXVertexBuffer::kComponentColor);
                    if (a && b)
                        std::memcpy(b, a, 4);
                }
                from->Unlock();
            }
            to->Unlock();
        }
        // A null is appended too, whether the source had no buffer or its copy could not be made,
        // so that later entries keep their subset numbers.
        if (m_aColorVBs.Add(to) == kInvalidIndex)
        {
            ReleaseAndNull(to);
            break;
        }
    }
    m_iState |= kStateColorVBs;
    return true;
}

void GFXMeshInstance::Optimize()
{
    const u32 count = GetMeshSubsetCount();
    for (u32 i = 0; i < count; ++i)
    {
        const GFXMaterial* m = GetMaterial(i);
        // A subset without a material uses none of the three, so its extra buffers are dropped.
        bool coloursUnneeded = true, alphaUnneeded = true, lightMapUnneeded = true;
        if (m)
        {
            const u32 f = m->GetFlags();
            const bool preLit = (f & GFXMaterial::kFlagPreLightingReceiver) != 0;
            const bool type2 = (f & GFXMaterial::kFlagPreLightingType2) != 0;
            // Vertex colours serve a pre-lit material that is not of type 2, and light-map
            // coordinates one that is. Alpha is judged separately, by texture effect type 3.
            coloursUnneeded = !preLit || type2;
            alphaUnneeded = m->GetTextureEffectType() != 3;
            lightMapUnneeded = !(preLit && type2);
        }
        GFXMeshSubset* s = SubsetOf(m_pMesh, i);
        GFXVertexBuffer* colours = GetColorVB(i);
        // A buffer whose vertex count differs from the subset's cannot match it and goes whatever
        // the material needs. After that, a buffer needed for neither part is dropped, and one
        // needed for a single part has the other part reset. For example, a type 2 pre-lit
        // material with effect type 3 keeps its alpha, while its colours become black.
        if (colours && s && s->GetVB() && s->GetVB()->GetVertexCount() != colours->GetVertexCount())
            SetColorVB(i, nullptr);
        else if (colours && coloursUnneeded && alphaUnneeded)
            SetColorVB(i, nullptr);
        else if (colours && coloursUnneeded)
            ClearColorVBColor(i);
        else if (colours && alphaUnneeded)
            ClearColorVBAlpha(i);
        if (lightMapUnneeded && GetLightMapVB(i))
            SetLightMapVB(i, nullptr);
    }
    // A buffer of no vertices (a block may hold one) adds nothing, and its
    // block cannot be written again: an empty buffer cannot be locked.
    ReleaseEmpty(m_aColorVBs);
    ReleaseEmpty(m_aLightMapVBs);
    // When no buffer is left, the list is emptied and its state bit cleared. The light-map texture
    // goes along with the last coordinates.
    if (!AnyNonNull(m_aColorVBs))
        ClearColorVBs();
    if (!AnyNonNull(m_aLightMapVBs))
    {
        ClearLightMapVBs();
        SetLightMapTexture(nullptr);
    }
}

// -----------------------------------------------------------------------------
// Storage

template <class T> void GFXMeshInstance::CutToSubsets(Array<T*, 0>& array)
{
    // Without a mesh the subset count is 0 and every entry would be cut, so the list is left whole
    // instead.
    if (!m_pMesh)
        return;
    const u32 count = GetMeshSubsetCount();
    // Cuts from the end: 5 entries for 3 subsets lose entries 4 and 3, and the others keep their
    // numbers.
    while (array.GetCount() > count)
    {
        ReleaseAndNull(array.GetLast());
        array.RemoveLast();
    }
}

bool GFXMeshInstance::Save(File& file)
{
    // Saving changes the instance itself, since buffers its materials do not need are dropped here
    // before anything is written.
    Optimize();
    file << m_iFlags << m_iOpacity;
    // The four sections carry no names, so their order is part of the format and must match the
    // calls in Load.
    SaveMesh(file);
    SaveMaterials(file);
    SaveColorVBs(file);
    SaveLightMapVBs(file);
    return true;
}

bool GFXMeshInstance::SaveMesh(File& file)
{
    file.BeginWriteSection();
    // An instance without a mesh writes an empty name, which LoadMesh reports with a warning and
    // passes over.
    file << (m_pMesh ? m_pMesh->GetNameForSave() : String());
    file.EndWriteSection();
    return true;
}

bool GFXMeshInstance::SaveMaterials(File& file)
{
    CutToSubsets(m_aMaterials);
    file.BeginWriteSection();
    file << m_aMaterials.GetCount();
    for (u32 i = 0; i < m_aMaterials.GetCount(); ++i)
    {
        const GFXMaterial* m = m_aMaterials[i];
        const String name = m ? m->GetNameForSave() : String();
        // A material without a name to save is stored as absent. Its entry is still written, so
        // that the ones after it keep their subset numbers on reading.
        if (m && !name.IsEmpty())
            file << kTagPresent << name;
        else
            file << kTagAbsent;
    }
    file.EndWriteSection();
    return true;
}

bool GFXMeshInstance::SaveExtraVBs(File& file, Array<GFXVertexBuffer*, 0>& array, const char* failure)
{
    CutToSubsets(array);
    file.BeginWriteSection();
    file << array.GetCount();
    for (u32 i = 0; i < array.GetCount(); ++i)
    {
        if (!array[i])
        {
            file << kTagAbsent;
            continue;
        }
        // Taken before the tag, so that a failed buffer can have its tag overwritten.
        const u32 at = file.GetCursor();
        file << kTagPresent;
        if (!array[i]->Save(file))
        {
            // The buffer wrote nothing: the entry is stored as none and the
            // list goes on. Closing the list here would lose the buffers
            // after it and leave the count above announcing entries that are
            // not there, so a later read would take what follows for them.
            file.SetCursor(at);
            file << kTagAbsent;
            Log::Warning(LogCategory::kLoadSave, failure);
        }
    }
    file.EndWriteSection();
    return true;
}

bool GFXMeshInstance::SaveColorVBs(File& file)
{
    return SaveExtraVBs(file, m_aColorVBs, "Could not save mesh instance vertex colors.");
}

bool GFXMeshInstance::SaveLightMapVBs(File& file)
{
    return SaveExtraVBs(file, m_aLightMapVBs, "Could not save mesh instance lightmap UVs.");
}

bool GFXMeshInstance::LoadMesh(File& file, u8 version)
{
    // Blocks before version 5 hold no mesh name, and the mesh already set stays.
    if (version < 5)
        return true;
    if (!file.BeginReadSection())
        return true;
    String name;
    file >> name;
    if (name.IsEmpty())
        Log::Warning(LogCategory::kLoadSave, "Trying to load a mesh instance with empty mesh name");
    else
    {
        // Names are stored without the pack's name, which is put in front again for the lookup.
        String fullName = GFXResourceHost::Get()->GetPackName();
        fullName += name;
        ResourceFactory* factory = Resource::GetFactory();
        Resource* mesh = factory ? factory->GetResource(Resource::kTypeMesh, fullName) : nullptr;
        if (!mesh)
            Log::Warning(LogCategory::kLoadSave, "Trying to load a mesh instance with unknown mesh name");
        else
        {
            // SetMesh adds the instance's own reference, so the one from the factory is dropped
            // right after. If the name is empty or unknown, the mesh set before stays, and loading
            // goes on in either case.
            SetMesh(static_cast<GFXMesh*>(mesh));
            mesh->Release();
        }
    }
    file.EndReadSection();
    return true;
}

bool GFXMeshInstance::LoadMaterials(File& file, u8 version)
{
    // Clears before the version test, so older blocks leave the list empty too.
    ClearMaterials();
    if (version < 4)
        return true;
    if (!file.BeginReadSection())
        return true;
    u32 count = 0;
    file >> count;
    ResourceFactory* factory = Resource::GetFactory();
    const String packName = GFXResourceHost::Get()->GetPackName();
    // Each entry takes at least its tag byte: entries are read only while
    // the data holds bytes, so a damaged count neither grows the list
    // without bound nor reads entries from past the end of the data.
    for (u32 i = 0; i < count && file.GetRemaining() > 0; ++i)
    {
        u8 tag = 0;
        file >> tag;
        // Stays null for an absent tag, an empty name or an unknown material. The null is still
        // appended, because the position of an entry is its subset number.
        GFXMaterial* material = nullptr;
        if (tag == kTagPresent)
        {
            String name;
            file >> name;
            if (name.IsEmpty())
                Log::Warning(LogCategory::kLoadSave, "Null material name, discarding it.");
            else
            {
                String fullName = packName;
                fullName += name;
                Resource* r = factory ? factory->GetResource(Resource::kTypeMaterial, fullName) : nullptr;
                if (!r)
                    Log::WarningF(LogCategory::kLoadSave, "Invalid material '%s', discarding it.", name.CStr());
                material = static_cast<GFXMaterial*>(r);
            }
        }
        // The factory's reference becomes the instance's.
        if (m_aMaterials.Add(material) == kInvalidIndex)
        {
            ReleaseAndNull(material);
            break;
        }
        // Entries go straight into the list here, not through SetMaterial, so they have to be
        // counted by hand.
        CountShadowFlags(material, 1);
    }
    file.EndReadSection();
    return true;
}

void GFXMeshInstance::LoadExtraVBs(File& file, Array<GFXVertexBuffer*, 0>& array, u8 stateBit, bool lightMap)
{
    u32 count = 0;
    file >> count;
    // Each entry takes at least its tag byte: entries are read only while
    // the data holds bytes, so a damaged count neither grows the list
    // without bound nor reads entries from past the end of the data.
    for (u32 i = 0; i < count && file.GetRemaining() > 0; ++i)
    {
        u8 tag = 0;
        file >> tag;
        GFXVertexBuffer* vb = nullptr;
        if (tag == kTagPresent)
        {
            // A buffer that cannot be created or read becomes a null entry, and reading goes on
            // with the next one.
            if (!GFXVertexBuffer::CreateEmpty(&vb) || !vb->Load(file))
            {
                ReleaseAndNull(vb);
                if (lightMap)
                    Log::Warning(LogCategory::kLoadSave, "Could not load mesh instance lightmap UVs.");
                else
                    Log::WarningF(LogCategory::kLoadSave, "Could not load mesh instance vertex colors (%s.msh)",
                                  MeshName(m_pMesh));
            }
        }
        // Checks the buffer against the mesh, which is why the mesh section is read first. Without
        // a mesh the buffer is kept as read.
        if (vb && m_pMesh)
        {
            GFXMeshSubset* s = SubsetOf(m_pMesh, i);
            if (!s)
            {
                ReleaseAndNull(vb);
                if (!lightMap)
                    Log::WarningF(LogCategory::kLoadSave, "Invalid mesh instance vertex colors : discarded (%s.msh)",
                                  MeshName(m_pMesh));
            }
            else if (s->GetVB() && s->GetVB()->GetVertexCount() != vb->GetVertexCount())
            {
                // Brings the buffer to the subset's vertex count, so that the two can be walked
                // with one index.
                vb->Resize(s->GetVB()->GetVertexCount());
                if (!lightMap)
                    Log::WarningF(LogCategory::kLoadSave, "Invalid mesh instance vertex colors : fixed (%s.msh)",
                                  MeshName(m_pMesh));
            }
        }
        if (array.Add(vb) == kInvalidIndex)
        {
            ReleaseAndNull(vb);
            return;
        }
        m_iState |= stateBit;
    }
}

bool GFXMeshInstance::LoadColorVBs(File& file, u8 version)
{
    ClearColorVBs();
    // Before version 4 the list stands directly in the block without a section around it.
    if (version < 4)
    {
        LoadExtraVBs(file, m_aColorVBs, kStateColorVBs, false);
        return true;
    }
    if (!file.BeginReadSection())
        return true;
    LoadExtraVBs(file, m_aColorVBs, kStateColorVBs, false);
    file.EndReadSection();
    return true;
}

bool GFXMeshInstance::LoadLightMapVBs(File& file, u8 version)
{
    if (version < 23)
        return true;
    ClearLightMapVBs();
    if (!file.BeginReadSection())
        return true;
    LoadExtraVBs(file, m_aLightMapVBs, kStateLightMapVBs, true);
    file.EndReadSection();
    return true;
}

bool GFXMeshInstance::Load(File& file, u8 version)
{
    // The block is read as the stream gives it: fields past the end of the
    // data read as the stream's defaults and every section is read on.
    if (version >= 2)
    {
        file >> m_iFlags;
        // Up to version 32 just the two billboard bits of the stored flags are taken over.
        if (version <= 32)
            m_iFlags &= kFlagPointBillboard | kFlagAxisBillboard;
    }
    // Versions 9 and 10 store the opacity as a float, followed by a second one that is read past.
    // 0.5 becomes 127, since the cast cuts off 127.5. Older blocks leave the opacity as it is.
    if (version >= 9 && version <= 10)
    {
        f32 opacity = 0.0f, skipped = 0.0f;
        file >> opacity >> skipped;
        m_iOpacity = (u8)(GFXMeshInstance::Clamp01(opacity) * 255.0f);
    }
    else if (version >= 11)
    {
        file >> m_iOpacity;
        // Versions 11 to 13 have two more bytes after the opacity and version 14 has one. They are
        // read past so that the sections start at the right place.
        const u32 skip = version <= 13 ? 2 : (version == 14 ? 1 : 0);
        for (u32 k = 0; k < skip; ++k)
        {
            u8 skipped = 0;
            file >> skipped;
        }
    }
    LoadMesh(file, version);
    LoadMaterials(file, version);
    LoadColorVBs(file, version);
    LoadLightMapVBs(file, version);

    if (version <= 23)
    {
        // The two lists can differ in length, and a pair is needed for the test below.
        const u32 n = m_aMaterials.GetCount() < m_aColorVBs.GetCount() ? m_aMaterials.GetCount()
                                                                       : m_aColorVBs.GetCount();
        for (u32 i = 0; i < n; ++i)
        {
            GFXMaterial* m = m_aMaterials[i];
            GFXVertexBuffer* colours = m_aColorVBs[i];
            if (!m || !colours || (m->GetFlags() & GFXMaterial::kFlagDynLightingReceiver))
                continue;
            bool hasColor = false, hasTranslucency = false;
            colours->AnalyzeColorValues(hasColor, hasTranslucency);
            // In blocks up to version 23, real colour in the vertex buffer is what shows that the
            // material is pre-lit. The material may be shared with other instances, and it is
            // marked as modified because its settings change here.
            if (hasColor)
            {
                m->SetPreLightingReceiver(true);
                m->SetPreLightingType(GFXMaterial::kPreLightingType1);
                m->AddFlags(Resource::kFlagModified);
            }
        }
        // Has to come after the materials are marked: a material not yet set as pre-lit would make
        // Optimize throw away the very colours found above.
        Optimize();
    }
    const GFXDevice* device = Device();
    // Builds the merged buffers now on devices that use them, instead of at the first request. The
    // returned pointers are not needed, as the instance keeps the buffers.
    if (m_pMesh && device && device->oCaps.bInterleavedStreams)
        for (u32 i = 0; i < GetMeshSubsetCount(); ++i)
            GetRuntimeInterleavedVB(i);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
