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
class GFXSkeleton;

// The curves a clip animates one skeleton joint with.
struct AnimJointBinding
{
    const AnimCurve* pTranslation; // null: the channel has no such track
    const AnimCurve* pRotation;
    const AnimCurve* pScale;
    bool bHasChannel; // false: the clip has no channel for the joint
};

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

    // The curves of the joint with that key, looked up in the tables.
    void BindJoint(u32 jointKey, AnimJointBinding& out) const;
    // BindJoint of each of the first count joints of skeleton, by joint
    // index. The table is kept from call to call, so that playing the clip
    // does not look channels and tracks up joint by joint; it is rebuilt
    // once the joint keys differ from those it was made for (another or a
    // changed skeleton) or a channel or track table of any clip changed
    // (AnimChannel::GetLayoutStamp). A few skeletons are kept side by side.
    // Null for no joint, and (logged) when memory runs out: the caller then
    // binds joint by joint. Main thread only: the tables are shared by
    // every controller playing the clip and filled on demand.
    const AnimJointBinding* GetJointBindings(const GFXSkeleton& skeleton, u32 count) const;

private:
    typedef IntegerHashTable<AnimChannel, MemoryCategory::kAnimations> ChannelTable;

    // The bindings for one list of joint keys, valid under one layout stamp.
    struct JointBindingTable
    {
        u32 iLayoutStamp = 0; // 0: empty
        Array<u32, MemoryCategory::kAnimations> aJointKeys;
        Array<AnimJointBinding, MemoryCategory::kAnimations> aBindings;
    };
    static constexpr u32 kJointBindingTableCount = 4;

    ChannelTable m_oChannels;
    u32 m_iFirstKeyFrame;
    u32 m_iLastKeyFrame;
    mutable JointBindingTable m_aJointBindingTables[kJointBindingTableCount];
    mutable u32 m_iNextJointBindingTable;
};

} // namespace EngineCore
} // namespace Halvane
