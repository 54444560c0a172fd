// Material resource: how a mesh subset is drawn. Colours, opacity, lighting
// and shadow switches, blending and depth options, and four map slots (base,
// effect, normal, specular), each holding one texture, texture clip, render
// map, pixel map or movie (the kinds allowed per slot below); the slot's
// kind is recorded by bits of the two flag words. Stored in its own file,
// format version 20 (every older version is read).
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Wave.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXTexture;
class GFXTextureClip;
class GFXRenderMap;
class GFXPixelMap;

class GFXMaterial : public Resource
{
public:
    // The kind of a map handed over with its kind (projectors, overrides).
    enum TextureMapType
    {
        kTextureMapTypeNone = 0,
        kTextureMapTypeTexture = 1,
        kTextureMapTypeTextureClip = 2,
        kTextureMapTypeRenderMap = 3,
        kTextureMapTypeMovie = 4,
        kTextureMapTypePixelMap = 5
    };

    enum Flag : u32
    {
        kFlagBaseMapTexture = 0x1,
        kFlagEffectMapTexture = 0x2,
        kFlagNormalMapTexture = 0x4,
        kFlagSpecularMapTexture = 0x8,
        kFlagSharpDynLighting = 0x10,
        kFlagDepthWrite = 0x20,
        kFlagAdditiveBlending = 0x40,
        kFlagDoubleSided = 0x80,
        kFlagBaseMapModifier = 0x100,
        kFlagEffectMapModifier = 0x200,
        kFlagFog = 0x400,
        kFlagPreLightingReceiver = 0x800,
        kFlagDynLightingReceiver = 0x1000,
        kFlagDynShadowCaster = 0x2000,
        kFlagDynShadowReceiver = 0x4000,
        kFlagPreLightingShadowCaster = 0x8000,
        kFlagPreLightingType2 = 0x10000,
        kFlagBaseMapClip = 0x20000,
        kFlagEffectMapClip = 0x40000,
        kFlagPerPixelDynLighting = 0x80000,
        kFlagNormalMapClip = 0x100000,
        kFlagSpecularMapClip = 0x200000,
        kFlagOutline = 0x400000,
        kFlagNormalMapUseBaseMapUVs = 0x800000,
        kFlagSpecularMapUseBaseMapUVs = 0x1000000,
        kFlagBaseRenderMap = 0x2000000,
        kFlagEffectRenderMap = 0x4000000,
        kFlagBaseMapMovie = 0x8000000,
        kFlagBaseMapAlphaModeMask = 0x30000000,
        kFlagFresnelOpacity = 0x40000000,
        kFlagFresnelInvOpacity = 0x80000000u
    };

    enum MoreFlag : u32
    {
        kMoreFlagZShellForTransparency = 0x1,
        kMoreFlagBasePixelMap = 0x2,
        kMoreFlagEffectMapMovie = 0x4,
        kMoreFlagEffectPixelMap = 0x8
    };

    enum TextureAlphaMode
    {
        kTextureAlphaModeBlend = 0,
        kTextureAlphaModeTest = 1,
        kTextureAlphaMode2 = 2,
        kTextureAlphaMode3 = 3
    };

    enum PreLightingType
    {
        kPreLightingType1 = 1,
        kPreLightingType2 = 2
    };

    // The animated texture transform of the base or effect map.
    struct TextureMappingModifier
    {
        u8 iMappingType;    // 0 plain coordinates, 1-8 generation modes of the device
        u8 iAnimationMask;  // 0x1 U offset, 0x2 V offset, 0x4 U scale, 0x8 V scale
        Wave oUScale;       // base 1.0
        Wave oVScale;       // base 1.0
        Wave oUOffset;
        Wave oVOffset;
        Wave oFifth;        // kept and stored; not read by the device
    };

    static const u8 kFileVersion = 20;

    // An empty material with count 1; false, null and one error line when
    // memory runs out.
    static bool Create(GFXMaterial*& out);

    GFXMaterial();
    ~GFXMaterial() override;

    void Release() override { ReleaseResource(this); }
    bool Load() override;
    // Empties the slots and destroys the modifiers, then loads again.
    bool Reload() override;
    bool Save() override;
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                   bool unused) const override;

    // --- Flags ---------------------------------------------------------------
    void SetUseSharpDynLighting(bool on) { SetFlag(kFlagSharpDynLighting, on); }
    void SetUseDepthWrite(bool on) { SetFlag(kFlagDepthWrite, on); }
    void SetUseAdditiveBlending(bool on) { SetFlag(kFlagAdditiveBlending, on); }
    void SetDoubleSided(bool on) { SetFlag(kFlagDoubleSided, on); }
    void SetUseFog(bool on) { SetFlag(kFlagFog, on); }
    void SetPreLightingReceiver(bool on) { SetFlag(kFlagPreLightingReceiver, on); }
    void SetDynLightingReceiver(bool on) { SetFlag(kFlagDynLightingReceiver, on); }
    void SetDynLightingShadowCaster(bool on) { SetFlag(kFlagDynShadowCaster, on); }
    void SetDynLightingShadowReceiver(bool on) { SetFlag(kFlagDynShadowReceiver, on); }
    void SetPreLightingShadowCaster(bool on) { SetFlag(kFlagPreLightingShadowCaster, on); }
    void SetPreLightingType(PreLightingType type) { SetFlag(kFlagPreLightingType2, type == kPreLightingType2); }
    void SetUsePerPixelDynLighting(bool on) { SetFlag(kFlagPerPixelDynLighting, on); }
    void SetUseOutline(bool on) { SetFlag(kFlagOutline, on); }
    void SetNormalMapUseBaseMapUVs(bool on) { SetFlag(kFlagNormalMapUseBaseMapUVs, on); }
    void SetSpecularMapUseBaseMapUVs(bool on) { SetFlag(kFlagSpecularMapUseBaseMapUVs, on); }
    void SetBaseMapAlphaMode(TextureAlphaMode mode)
    {
        m_iFlags2 = (m_iFlags2 & ~(u32)kFlagBaseMapAlphaModeMask) | (((u32)mode & 3) << 28);
    }
    // False clears both fresnel bits.
    void SetUseFresnelOpacity(bool on)
    {
        if (on)
            m_iFlags2 |= kFlagFresnelOpacity;
        else
            m_iFlags2 &= ~(u32)(kFlagFresnelOpacity | kFlagFresnelInvOpacity);
    }
    // True sets both fresnel bits; false clears the inverse one only.
    void SetUseFresnelInvOpacity(bool on)
    {
        if (on)
            m_iFlags2 |= kFlagFresnelOpacity | kFlagFresnelInvOpacity;
        else
            m_iFlags2 &= ~(u32)kFlagFresnelInvOpacity;
    }
    void SetUseZShellForTransparency(bool on)
    {
        m_iMoreFlags = on ? (m_iMoreFlags | kMoreFlagZShellForTransparency)
                          : (m_iMoreFlags & ~(u32)kMoreFlagZShellForTransparency);
    }

    // --- Values --------------------------------------------------------------
    void SetTextureAddressingMode(u8 mode) { m_iTextureAddressingMode = mode; }
    void SetTextureFilteringMode(u8 mode) { m_iTextureFilteringMode = mode; }
    void SetTextureEffectType(u8 type) { m_iTextureEffectType = type; }
    // index 0-3 (others are ignored).
    void SetTextureEffectParameter(u8 index, f32 value)
    {
        if (index < 4)
            m_aTextureEffectParameters[index] = value;
    }
    void SetSortPriority(u8 v) { m_iSortPriority = v; }
    void SetShininess(u8 v) { m_iShininess = v; }
    void SetOpacity(u8 v) { m_iOpacity = v; }
    void SetAlphaReference(u8 v) { m_iAlphaReference = v; }
    void SetEmissive(u32 c) { m_iEmissive = c; }
    void SetAmbient(u32 c) { m_iAmbient = c; }
    void SetDiffuse(u32 c) { m_iDiffuse = c; }
    void SetSpecular(u32 c) { m_iSpecular = c; }
    void SetFresnelColor(u32 c) { m_iFresnelColor = c; }

    u32 GetFlags() const { return m_iFlags2; }
    u32 GetMoreFlags() const { return m_iMoreFlags; }
    u8 GetTextureAddressingMode() const { return m_iTextureAddressingMode; }
    u8 GetTextureFilteringMode() const { return m_iTextureFilteringMode; }
    u8 GetTextureEffectType() const { return m_iTextureEffectType; }
    f32 GetTextureEffectParameter(u8 index) const { return index < 4 ? m_aTextureEffectParameters[index] : 0.0f; }
    u8 GetSortPriority() const { return m_iSortPriority; }
    u8 GetAuxiliaryByte() const { return m_iAuxiliaryByte; }
    u8 GetShininess() const { return m_iShininess; }
    u8 GetOpacity() const { return m_iOpacity; }
    u8 GetAlphaReference() const { return m_iAlphaReference; }
    u32 GetEmissive() const { return m_iEmissive; }
    u32 GetAmbient() const { return m_iAmbient; }
    u32 GetDiffuse() const { return m_iDiffuse; }
    u32 GetSpecular() const { return m_iSpecular; }
    u32 GetFresnelColor() const { return m_iFresnelColor; }
    f32 GetAuxiliaryFactor() const { return m_fAuxiliaryFactor; }
    u8 GetAuxiliaryFlagByte() const { return m_iAuxiliaryFlagByte; }
    TextureAlphaMode GetBaseMapAlphaMode() const { return (TextureAlphaMode)((m_iFlags2 >> 28) & 3); }

    // --- Modifiers -------------------------------------------------------------
    bool CreateBaseMapModifier() { return CreateModifier(m_pBaseMapModifier, kFlagBaseMapModifier); }
    bool CreateEffectMapModifier() { return CreateModifier(m_pEffectMapModifier, kFlagEffectMapModifier); }
    void DestroyBaseMapModifier() { DestroyModifier(m_pBaseMapModifier, kFlagBaseMapModifier); }
    void DestroyEffectMapModifier() { DestroyModifier(m_pEffectMapModifier, kFlagEffectMapModifier); }
    TextureMappingModifier* GetBaseMapModifier() const { return m_pBaseMapModifier; }
    TextureMappingModifier* GetEffectMapModifier() const { return m_pEffectMapModifier; }

    // --- Maps ------------------------------------------------------------------
    // Each setter stores the object (null empties the slot) and holds one
    // reference on it, releasing what the slot held before; the same object
    // again changes nothing.
    void SetBaseMap(GFXTexture* map);
    void SetBaseMapClip(GFXTextureClip* map);
    void SetBaseRenderMap(GFXRenderMap* map);
    void SetBasePixelMap(GFXPixelMap* map);
    // A movie (a Resource of type kTypeMovie: the movie layer sits beside
    // this one); anything else empties the slot.
    void SetBaseMapMovie(Resource* movie);
    void SetEffectMap(GFXTexture* map);
    void SetEffectMapClip(GFXTextureClip* map);
    void SetEffectRenderMap(GFXRenderMap* map);
    void SetEffectPixelMap(GFXPixelMap* map);
    void SetEffectMapMovie(Resource* movie);
    void SetNormalMap(GFXTexture* map);
    void SetNormalMapClip(GFXTextureClip* map);
    void SetSpecularMap(GFXTexture* map);
    void SetSpecularMapClip(GFXTextureClip* map);

    // The texture a map object of a kind (TextureMapType) shows at a time:
    // a texture itself, a clip's frame (none for an empty clip), the
    // texture a render map or a pixel map holds, a movie's current texture
    // (through the graphics host; asking may upload its newest picture).
    // Null for no object, kind 0 or an unknown kind, and for a pixel map or
    // movie kind whose object is of another type.
    static GFXTexture* GetMapTexture(Resource* map, u32 kind, f32 time);

    // The texture to sample at a time (GetMapTexture of the slot).
    GFXTexture* GetBaseMap(f32 time) const;
    GFXTexture* GetEffectMap(f32 time) const;
    // The texture, or the first frame of the clip.
    GFXTexture* GetNormalMap() const;
    GFXTexture* GetSpecularMap() const;
    // The object a slot holds, whatever its kind (null when empty).
    Resource* GetBaseMapObject() const { return m_aSlots[kSlotBase]; }
    Resource* GetEffectMapObject() const { return m_aSlots[kSlotEffect]; }
    Resource* GetNormalMapObject() const { return m_aSlots[kSlotNormal]; }
    Resource* GetSpecularMapObject() const { return m_aSlots[kSlotSpecular]; }
    // The kind a slot holds (TextureMapType).
    u32 GetBaseMapType() const { return GetSlotKind(kSlotBase); }
    u32 GetEffectMapType() const { return GetSlotKind(kSlotEffect); }
    u32 GetNormalMapType() const { return GetSlotKind(kSlotNormal); }
    u32 GetSpecularMapType() const { return GetSlotKind(kSlotSpecular); }

private:
    enum Slot
    {
        kSlotBase,
        kSlotEffect,
        kSlotNormal,
        kSlotSpecular,
        kSlotCount
    };

    void SetFlag(u32 flag, bool on) { m_iFlags2 = on ? (m_iFlags2 | flag) : (m_iFlags2 & ~flag); }
    void SetSlot(u32 slot, u32 kind, Resource* map);
    u32 GetSlotKind(u32 slot) const;
    GFXTexture* GetSlotTexture(u32 slot, f32 time) const;
    void EmptySlots();
    bool CreateModifier(TextureMappingModifier*& modifier, u32 flag);
    void DestroyModifier(TextureMappingModifier*& modifier, u32 flag);
    bool ReadModifier(File& file, u8 version, TextureMappingModifier*& modifier, u32 flag);
    void WriteModifier(File& file, const TextureMappingModifier& modifier) const;
    void LoadMaps(File& file);

    u32 m_iFlags2; // the flags word (Resource keeps its own m_iFlags)
    u32 m_iMoreFlags;
    u8 m_iTextureAddressingMode;
    u8 m_iTextureFilteringMode;
    u8 m_iTextureEffectType;
    u8 m_iSortPriority;
    u8 m_iAuxiliaryByte;
    u8 m_iShininess;
    u8 m_iOpacity;
    u8 m_iAlphaReference;
    u32 m_iEmissive;
    u32 m_iAmbient;
    u32 m_iDiffuse;
    u32 m_iSpecular;
    u32 m_iFresnelColor;
    Resource* m_aSlots[kSlotCount];
    TextureMappingModifier* m_pBaseMapModifier;
    TextureMappingModifier* m_pEffectMapModifier;
    f32 m_aTextureEffectParameters[4];
    f32 m_fAuxiliaryFactor;
    u8 m_iAuxiliaryFlagByte;
};

} // namespace EngineCore
} // namespace Halvane
