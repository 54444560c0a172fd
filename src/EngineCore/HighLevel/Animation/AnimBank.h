// Animation bank resource: the clips an object can play, keyed by a 32-bit
// clip id; each stored clip holds one reference of the bank.
//
// File (after the common resource header, version 2): u32 clip count, then
// per clip in ascending id: u32 id (version 2; version 1 uses the index in
// the file) and the clip's resource name, stored pack-relative.
#pragma once

#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;

class AnimBank : public Resource
{
public:
    static constexpr u8 kFileVersion = 2;

    // An empty bank with count 1; false (logged) and null when memory runs out.
    static bool Create(AnimBank*& out);

    void Release() override { ReleaseResource(this); }
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                   bool unused) const override;
    bool Load() override;
    bool Reload() override { return Load(); }
    bool Save() override;
    // The body after the common header. Clips are acquired from the
    // resource factory under the pack's name; one that cannot be loaded
    // leaves its id empty. False (clips unchanged) for a damaged body.
    bool LoadBody(File& file, u8 version);
    void SaveBody(File& file) const;

    AnimBank() : Resource(kTypeAnimBank) { AddFlags(kFlagSaveable); }
    ~AnimBank() override;

    // Stores clip under id (one reference taken); null removes the entry.
    bool SetClip(u32 id, AnimClip* clip);
    AnimClip* GetClip(u32 id) const
    {
        AnimClip* const* c = m_oClips.Get(id);
        return c ? *c : nullptr;
    }
    u32 GetClipCount() const { return m_oClips.GetCount(); }
    u32 GetClipIDAt(u32 index) const { return m_oClips.GetKeyAt(index); }
    AnimClip* GetClipAt(u32 index) const { return m_oClips.GetValueAt(index); }
    void RemoveAllClips();
    // Kept for editors; has no effect.
    void RemoveClipEntryAt(u32) {}

private:
    IntegerHashTable<AnimClip*, MemoryCategory::kAnimations> m_oClips;
};

} // namespace EngineCore
} // namespace Halvane
