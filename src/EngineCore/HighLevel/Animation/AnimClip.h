// Animation clip resource: channels keyed by a 32-bit id (the CRC-32 of a
// joint's name, or of the object channel name an animation controller
// chooses) and the key-frame range that all its curves cover.
//
// File (after the common resource header, version 4): u32 channel count,
// then per channel in ascending id: u32 id (version 2 and above), String
// name (version 3 and above; version 1 stores only the name and the id is
// its CRC-32), and the channel section read with the file's version.
#pragma once

#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;

class AnimClip : public Resource
{
public:
    static constexpr u8 kFileVersion = 4;

    // An empty clip with count 1; false (logged) and null when memory runs out.
    static bool Create(AnimClip*& out);

    void Release() override { ReleaseResource(this); }
    u32 ComputeSystemMemoryUsed() const override;
    // Bad input logs one line and returns false with the channels as they were.
    bool Load() override;
    bool Reload() override { return Load(); }
    bool Save() override;
    // The body after the common header, at the file's version; on failure
    // the channels stay as they were.
    bool LoadBody(File& file, u8 version);
    void SaveBody(File& file) const;

    AnimClip();
    ~AnimClip() override;

    // An empty channel under id; false when id is present.
    bool AddChannel(u32 id, const String& name);
    // Under the CRC-32 of the name's characters.
    bool AddChannel(const String& name);
    AnimChannel* GetChannel(u32 id) { return m_oChannels.Get(id); }
    const AnimChannel* GetChannel(u32 id) const { return m_oChannels.Get(id); }
    u32 GetChannelCount() const { return m_oChannels.GetCount(); }
    u32 GetChannelIDAt(u32 index) const { return m_oChannels.GetKeyAt(index); }
    // Moves the channel at index under the CRC-32 of its new name.
    bool ChangeChannelNameAt(u32 index, const String& name);
    void RemoveAllChannels();

    // First and last key frame over every track that has keys (0, 0 for none).
    void ComputeKeyFrameRange();
    u32 GetFirstKeyFrame() const { return m_iFirstKeyFrame; }
    u32 GetLastKeyFrame() const { return m_iLastKeyFrame; }

    bool Scale(f32 factor);
    bool Optimize();

    // The engine-wide name hash: CRC-32 of the characters, no terminator.
    static u32 ComputeChannelID(const String& name);

private:
    typedef IntegerHashTable<AnimChannel, MemoryCategory::kAnimations> ChannelTable;

    ChannelTable m_oChannels;
    u32 m_iFirstKeyFrame;
    u32 m_iLastKeyFrame;
};

} // namespace EngineCore
} // namespace Halvane
