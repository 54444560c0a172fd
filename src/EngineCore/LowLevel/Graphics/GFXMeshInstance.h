// The per-object use of a shared mesh: the material of each subset, run-time
// overrides of those materials, the object's own vertex-colour and
// light-map coordinate buffers, the light-map texture, the skinning pose of
// a skinned mesh and buffers built for drawing (interleaved vertex buffers,
// frustum-culled index buffers).
//
// Subset-indexed arrays are indexed by the subset's position in the mesh;
// an array may be shorter than the mesh's subset list, and a missing or
// null entry means the subset has none. Everything pointed to holds one
// reference.
//
// Stored inside an object's record (the record's version decides the
// layout; the writer always writes the newest):
//   u32 flags                     (from version 2; up to 32 only 0x02 and
//                                  0x10 are kept)
//   opacity                       (from 9: versions 9-10 two f32, the first
//                                  in [0, 1]; from 11 a u8, followed by two
//                                  skipped u8 in 11-13 and one in 14)
//   section { String mesh }       (from 5)
//   section { u32 n, n x (u8 255, String material | u8 0) }   (from 4)
//   colours: u32 n, n x (u8 255, vertex-buffer block | u8 0), in a section
//                                  from 4, bare before
//   section { light-map coordinates, as the colours }          (from 23)
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"

namespace Halvane {
namespace EngineCore {

class File;
struct Frustum;
struct Matrix44;
class GFXIndexBuffer;
class GFXMaterial;
class GFXMesh;
class GFXMeshSubset;
class GFXPixelMap;
class GFXRenderMap;
class GFXSkinningData;
class GFXTexture;
class GFXTextureClip;
class GFXVertexBuffer;
class Resource;

class GFXMeshInstance : public GFXRenderable
{
public:

    enum Flag : u32
    {
        kFlagOccluder = 0x01,
        kFlagPointBillboard = 0x02,
        kFlagAxisBillboard = 0x10
    };

    enum State : u8
    {
        kStateOverrides = 0x02,
        kStateColorVBs = 0x04,
        kStateLightMapVBs = 0x08,
        kStateLightMapTexture = 0x10,
        kStateSkinned = 0x20,
        kStateDynamicIBs = 0x80
    };

    // Kinds of a map override's source (the material's map kinds).
    enum MapKind : u8
    {
        kMapNone = 0,
        kMapTexture = 1,
        kMapTextureClip = 2,
        kMapRenderMap = 3,
        kMapMovie = 4,
        kMapPixelMap = 5
    };

    enum MapSlot : u8
    {
        kMapSlotBase = 0,
        kMapSlotEffect = 1,
        kMapSlotNormal = 2,
        kMapSlotSpecular = 3,
        kMapSlotCount = 4
    };

    // Run-time changes of one subset's material. Colour alpha is the weight
    // towards the override colour; a value with a factor f is drawn as
    // f x override + (1 - f) x material. A fresh record changes nothing.
    struct OverriddenParams
    {
        GFXColor oEmissive, oAmbient, oDiffuse, oSpecular;
        u8 aMapKinds[kMapSlotCount];
        Resource* aMapSources[kMapSlotCount]; // one reference each
        f32 fOpacity, fOpacityFactor;
        f32 fAlphaRef, fAlphaRefFactor;
        Vector2 vBaseMapUVOffset, vBaseMapUVScale;
        Vector3 vBaseMapUVRotation;
        Vector2 vEffectMapUVOffset, vEffectMapUVScale;
        Vector3 vEffectMapUVRotation;
        f32 fEffectIntensity, fEffectIntensityFactor;
        f32 fNormalMapIntensity, fNormalMapIntensityFactor;

        OverriddenParams();
    };

    GFXMeshInstance();
    ~GFXMeshInstance() override;
    GFXMeshInstance(const GFXMeshInstance&) = delete;
    GFXMeshInstance& operator=(const GFXMeshInstance&) = delete;

    // --- Fields ------------------------------------------------------------
    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 flags) { m_iFlags = flags; }
    u8 GetState() const { return m_iState; }
    u8 GetOpacity() const { return m_iOpacity; }
    void SetOpacity(u8 opacity) { m_iOpacity = opacity; }
    i16 GetDynShadowCasterCount() const { return m_iDynShadowCasterCount; }
    i16 GetDynShadowReceiverCount() const { return m_iDynShadowReceiverCount; }

    // --- Mesh --------------------------------------------------------------
    // Materials and per-subset buffers stay as they are.
    void SetMesh(GFXMesh* mesh);
    GFXMesh* GetMesh() const { return m_pMesh; }
    // Skinning data exactly when the mesh is skinned.
    bool SetupSkinningData();
    GFXSkinningData* GetSkinningData() const { return m_pSkinningData; }

    // --- Materials ---------------------------------------------------------
    void SetMaterial(u32 subset, GFXMaterial* material);
    GFXMaterial* GetMaterial(u32 subset) const
    {
        return subset < m_aMaterials.GetCount() ? m_aMaterials[subset] : nullptr;
    }
    u32 GetMaterialCount() const { return m_aMaterials.GetCount(); }
    void ClearMaterials();
    void RebuildDynShadowProperties();

    // --- Overrides ---------------------------------------------------------
    // Default records up to subset; false when the array cannot grow.
    bool SetupMissingMaterialsOverriddes(u32 subset);
    const OverriddenParams* GetOverriddenParams(u32 subset) const
    {
        return subset < m_aOverrides.GetCount() ? &m_aOverrides[subset] : nullptr;
    }
    u32 GetOverrideCount() const { return m_aOverrides.GetCount(); }
    void SetOverriddenEmissive(u32 subset, GFXColor c) { SetOverridden(subset, &OverriddenParams::oEmissive, c); }
    void SetOverriddenAmbient(u32 subset, GFXColor c) { SetOverridden(subset, &OverriddenParams::oAmbient, c); }
    void SetOverriddenDiffuse(u32 subset, GFXColor c) { SetOverridden(subset, &OverriddenParams::oDiffuse, c); }
    void SetOverriddenSpecular(u32 subset, GFXColor c) { SetOverridden(subset, &OverriddenParams::oSpecular, c); }
    // Value and factor, each clamped to [0, 1].
    void SetOverriddenOpacity(u32 subset, f32 value, f32 factor)
    {
        SetOverriddenPair(subset, &OverriddenParams::fOpacity, &OverriddenParams::fOpacityFactor, value, factor);
    }
    void SetOverriddenAlphaRef(u32 subset, f32 value, f32 factor)
    {
        SetOverriddenPair(subset, &OverriddenParams::fAlphaRef, &OverriddenParams::fAlphaRefFactor, value, factor);
    }
    void SetOverriddenEffectIntensity(u32 subset, f32 value, f32 factor)
    {
        SetOverriddenPair(subset, &OverriddenParams::fEffectIntensity, &OverriddenParams::fEffectIntensityFactor,
                          value, factor);
    }
    void SetOverriddenNormalMapIntensity(u32 subset, f32 value, f32 factor)
    {
        SetOverriddenPair(subset, &OverriddenParams::fNormalMapIntensity,
                          &OverriddenParams::fNormalMapIntensityFactor, value, factor);
    }
    // Each map takes a texture, clip, render map, pixel map or movie (a
    // Resource of type movie); null clears it.
#define QOV_MAP_OVERRIDE_SETTERS(Map, slot)                                                                            \
    void SetOverridden##Map(u32 subset, GFXTexture* m) { SetOverriddenMap(subset, slot, kMapTexture, (Resource*)m); } \
    void SetOverridden##Map(u32 subset, GFXTextureClip* m)                                                             \
    {                                                                                                                  \
        SetOverriddenMap(subset, slot, kMapTextureClip, (Resource*)m);                                                 \
    }                                                                                                                  \
    void SetOverridden##Map(u32 subset, GFXRenderMap* m) { SetOverriddenMap(subset, slot, kMapRenderMap, (Resource*)m); } \
    void SetOverridden##Map(u32 subset, GFXPixelMap* m) { SetOverriddenMap(subset, slot, kMapPixelMap, (Resource*)m); } \
    void SetOverridden##Map##Movie(u32 subset, Resource* movie) { SetOverriddenMap(subset, slot, kMapMovie, movie); } \
    GFXTexture* GetOverridden##Map##Texture(u32 subset, f32 time) const                                                \
    {                                                                                                                  \
        return GetOverriddenMapTexture(subset, slot, time);                                                            \
    }
    QOV_MAP_OVERRIDE_SETTERS(BaseMap, kMapSlotBase)
    QOV_MAP_OVERRIDE_SETTERS(EffectMap, kMapSlotEffect)
    QOV_MAP_OVERRIDE_SETTERS(NormalMap, kMapSlotNormal)
    QOV_MAP_OVERRIDE_SETTERS(SpecularMap, kMapSlotSpecular)
#undef QOV_MAP_OVERRIDE_SETTERS
    // Added to the base and effect maps' texture mapping.
    void SetAdditionalBaseMapUVOffset(u32 subset, const Vector2& v)
    {
        SetOverridden(subset, &OverriddenParams::vBaseMapUVOffset, v);
    }
    void SetAdditionalBaseMapUVScale(u32 subset, const Vector2& v)
    {
        SetOverridden(subset, &OverriddenParams::vBaseMapUVScale, v);
    }
    void SetAdditionalBaseMapUVRotation(u32 subset, const Vector3& v)
    {
        SetOverridden(subset, &OverriddenParams::vBaseMapUVRotation, v);
    }
    void SetAdditionalEffectMapUVOffset(u32 subset, const Vector2& v)
    {
        SetOverridden(subset, &OverriddenParams::vEffectMapUVOffset, v);
    }
    void SetAdditionalEffectMapUVScale(u32 subset, const Vector2& v)
    {
        SetOverridden(subset, &OverriddenParams::vEffectMapUVScale, v);
    }
    void SetAdditionalEffectMapUVRotation(u32 subset, const Vector3& v)
    {
        SetOverridden(subset, &OverriddenParams::vEffectMapUVRotation, v);
    }
    // GetOverridden<Map>Texture (above): the texture a map override shows at
    // time (GFXMaterial::GetMapTexture); null without one.
    // Drops the records, releasing their sources; storage and state stay.
    void ClearOverrides();

    // --- Colour and light-map buffers --------------------------------------
    // Only null or a buffer of format 3 (colours) / 7 (one coordinate set);
    // any other buffer is ignored.
    void SetColorVB(u32 subset, GFXVertexBuffer* vb);
    void SetLightMapVB(u32 subset, GFXVertexBuffer* vb);
    GFXVertexBuffer* GetColorVB(u32 subset) const
    {
        return subset < m_aColorVBs.GetCount() ? m_aColorVBs[subset] : nullptr;
    }
    GFXVertexBuffer* GetLightMapVB(u32 subset) const
    {
        return subset < m_aLightMapVBs.GetCount() ? m_aLightMapVBs[subset] : nullptr;
    }
    u32 GetColorVBCount() const { return m_aColorVBs.GetCount(); }
    u32 GetLightMapVBCount() const { return m_aLightMapVBs.GetCount(); }
    void ClearColorVBs();
    void ClearLightMapVBs();
    // Red, green and blue to 0 keeping alpha / alpha to 255 keeping colour.
    void ClearColorVBColor(u32 subset);
    void ClearColorVBAlpha(u32 subset);
    void SetLightMapTexture(GFXTexture* texture);
    GFXTexture* GetLightMapTexture() const { return m_pLightMapTexture; }

    // --- Run-time buffers --------------------------------------------------
    // The vertex buffer to draw for a subset: a merged one when the subset
    // has a second coordinate set, a colour buffer, or a light map to show;
    // otherwise (or when merging fails) the subset's own.
    GFXVertexBuffer* GetRuntimeInterleavedVB(u32 subset);
    bool BuildRuntimeInterleavedVB(u32 subset);
    void ClearRuntimeInterleavedVB(u32 subset);
    void ClearRuntimeInterleavedVBs();
    bool CreateRuntimeDynamicIB(u32 subset);
    bool UpdateRuntimeDynamicIB(u32 subset, const Frustum& frustum, const Matrix44* matrix);
    bool UpdateRuntimeDynamicIBs(const Frustum& frustum, const Matrix44* matrix);
    void DestroyRuntimeDynamicIB(u32 subset);
    void DestroyRuntimeDynamicIBs();
    GFXIndexBuffer* GetRuntimeDynamicIB(u32 subset) const
    {
        return subset < m_aRuntimeDynamicIBs.GetCount() ? m_aRuntimeDynamicIBs[subset] : nullptr;
    }
    // The culled buffer at full screen size, else the subset's level of
    // detail for screenSize.
    GFXIndexBuffer* ChooseIB(u32 subset, f32 screenSize) const;

    // --- Copy and storage --------------------------------------------------
    bool Copy(const GFXMeshInstance* other);
    // Trims colour and light-map data the materials do not use.
    void Optimize();
    // Optimize, then the newest block layout.
    bool Save(File& file);
    // Reads a block of that object-record version. Fields cut short read on
    // as the stream gives them; nothing crashes and the result is true.
    bool Load(File& file, u8 version);
    bool SaveMesh(File& file);
    bool SaveMaterials(File& file);
    bool SaveColorVBs(File& file);
    bool SaveLightMapVBs(File& file);
    bool LoadMesh(File& file, u8 version);
    bool LoadMaterials(File& file, u8 version);
    bool LoadColorVBs(File& file, u8 version);
    bool LoadLightMapVBs(File& file, u8 version);

    static f32 Clamp01(f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
    // The generic form of the map override setters above: kind is a MapKind,
    // slot a MapSlot; a null source clears the slot.
    void SetOverriddenMap(u32 subset, u8 slot, u8 kind, Resource* source);

private:
    // One field of a subset's record, stored unchanged after the records
    // up to it exist.
    template <class T> void SetOverridden(u32 subset, T OverriddenParams::*field, const T& value)
    {
        if (SetupMissingMaterialsOverriddes(subset))
            m_aOverrides[subset].*field = value;
    }
    void SetOverriddenPair(u32 subset, f32 OverriddenParams::*value, f32 OverriddenParams::*factor, f32 v, f32 f);
    GFXTexture* GetOverriddenMapTexture(u32 subset, u8 slot, f32 time) const;
    void CountShadowFlags(const GFXMaterial* material, i16 sign);
    u32 GetMeshSubsetCount() const;
    // Cuts a subset-indexed array to the mesh's subset count.
    template <class T> void CutToSubsets(Array<T*, 0>& array);
    // The common body of SetColorVB and SetLightMapVB.
    void SetExtraVB(Array<GFXVertexBuffer*, 0>& array, u32 subset, GFXVertexBuffer* vb, u8 format, u8 stateBit);
    bool SaveExtraVBs(File& file, Array<GFXVertexBuffer*, 0>& array, const char* failure);
    // Reads a colour or light-map list; a block that fails to load leaves
    // its entry null and the next entry is read.
    void LoadExtraVBs(File& file, Array<GFXVertexBuffer*, 0>& array, u8 stateBit, bool lightMap);

    u32 m_iFlags;
    u8 m_iState;
    u8 m_iOpacity;
    i16 m_iDynShadowCasterCount;
    i16 m_iDynShadowReceiverCount;
    GFXMesh* m_pMesh;
    Array<GFXMaterial*, 0> m_aMaterials;
    Array<OverriddenParams, 0> m_aOverrides;
    Array<GFXVertexBuffer*, 0> m_aColorVBs;
    Array<GFXVertexBuffer*, 0> m_aLightMapVBs;
    GFXTexture* m_pLightMapTexture;
    GFXSkinningData* m_pSkinningData;
    Array<GFXVertexBuffer*, 0> m_aRuntimeInterleavedVBs;
    Array<GFXIndexBuffer*, 0> m_aRuntimeDynamicIBs;
    // The subset and geometry revision each culled buffer was made from; a
    // buffer whose subset has moved on (another mesh, buffers welded or
    // replaced) is made again before it is used: its indices would name
    // vertices the subset no longer holds, and the draw would read past them.
    struct RuntimeDynamicIBSource
    {
        const GFXMeshSubset* pSubset;
        u32 iRevision;
    };
    Array<RuntimeDynamicIBSource, 0> m_aRuntimeDynamicIBSources;
    bool IsRuntimeDynamicIBCurrent(u32 subset) const;
};

} // namespace EngineCore
} // namespace Halvane
