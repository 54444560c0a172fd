// Texture clip resource: an ordered list of textures of which one is shown
// at a time; one time unit plays the whole clip, and it repeats for every
// further unit. Stored in its own file, format version 2.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class GFXTexture;

class GFXTextureClip : public Resource
{
public:
    static const u8 kFileVersion = 2;

    // An empty clip with count 1; false, null and one error line when memory
    // runs out.
    static bool Create(GFXTextureClip*& out);

    GFXTextureClip();
    ~GFXTextureClip() override;

    void Release() override { ReleaseResource(this); }
    // Adds the file's frames to those present.
    bool Load() override;
    // Removes every frame, then loads.
    bool Reload() override;
    bool Save() override;
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                   bool unused) const override;

    // Appends a frame holding one reference; false for null.
    bool AddTexture(GFXTexture* texture);
    bool AddTexture(GFXTexture* texture, u32& unused);
    // Releases and removes that frame (index < count).
    void RemoveTextureAt(u32 index);
    // Removes every frame holding the texture, one reference each.
    void RemoveTexture(GFXTexture* texture);
    void RemoveAllTextures();

    // The frame for a time: (time - floor(time)) x count, truncated; null
    // when the clip is empty.
    GFXTexture* GetTextureAtTime(f32 time) const;
    u32 GetTextureCount() const { return m_aTextures.GetCount(); }
    GFXTexture* GetTextureAt(u32 index) const { return index < m_aTextures.GetCount() ? m_aTextures[index] : nullptr; }

    // Kept with the clip and stored; the frame choice does not use it.
    f32 GetValue() const { return m_fValue; }
    void SetValue(f32 v) { m_fValue = v; }

private:
    Array<GFXTexture*, 0> m_aTextures;
    f32 m_fValue;
};

} // namespace EngineCore
} // namespace Halvane
