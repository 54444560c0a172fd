/*
 * Holds the animated channels of a clip by id and turns them into per-joint curve pointers for
 * playback. Loading rebuilds the channel table from the file, accepting older layouts, and then
 * derives the key-frame range from the curves. Playback asks for the bindings of a whole skeleton,
 * which are served from a few kept tables as long as the shared layout stamp and the joint keys
 * match. Code that adds, removes or moves channels must therefore advance that stamp, or the kept
 * pointers would go stale unnoticed.
 */
#include "EngineCore/HighLevel/Animation/AnimClip.h"

#include "EngineCore/HighLevel/Animation/Private/AnimFileIO.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

namespace Halvane {
namespace EngineCore {

bool AnimClip::Create(AnimClip*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate anim clip");
        return false;
    }
    return true;
}

AnimClip::AnimClip()
    : Resource(kTypeAnimClip), m_iFirstKeyFrame(0), m_iLastKeyFrame(0), m_iNextJointBindingTable(0)
{
    AddFlags(kFlagSaveable);
}

AnimClip::~AnimClip()
{
    m_oChannels.RemoveAll(true);
}

// The length includes the terminator, which is left out of the hash: a length of 5 hashes 4
// characters. The test for 0 keeps the subtraction from wrapping to 0xFFFFFFFF.
u32 AnimClip::ComputeChannelID(const String& name)
{
    const u32 length = name.GetLength() ? name.GetLength() - 1 : 0;
    return Crc32::Compute(length, name.GetBuffer());
}

u32 AnimClip::ComputeSystemMemoryUsed() const
{
    u32 total = Resource::ComputeSystemMemoryUsed();
    for (u32 i = 0; i < m_oChannels.GetCount(); ++i)
        total += m_oChannels.GetValueAt(i).ComputeSystemMemoryUsed();
    return total;
}

// The table stores a copy of the local channel. An id already present makes Add fail, which leaves
// the existing channel, its name and the modified flag alone.
bool AnimClip::AddChannel(u32 id, const String& name)
{
    AnimChannel channel;
    channel.SetName(name);
    if (!m_oChannels.Add(id, channel))
        return false;
    AnimChannel::NoteLayoutChange(); // the table may have moved its channels
    AddFlags(kFlagModified);
    return true;
}

bool AnimClip::AddChannel(const String& name)
{
    return AddChannel(ComputeChannelID(name), name);
}

bool AnimClip::ChangeChannelNameAt(u32 index, const String& name)
{
    if (index >= m_oChannels.GetCount())
        return false;
    const u32 oldID = m_oChannels.GetKeyAt(index);
    const u32 newID = ComputeChannelID(name);
    // Copied first: adding may move the table's storage.
    const AnimChannel old = m_oChannels.GetValueAt(index);
    // Fails when the new id is taken, which includes renaming a channel to the name it was hashed
    // from; the table is then unchanged.
    if (!m_oChannels.Add(newID, old))
        return false;
    m_oChannels.Get(newID)->SetName(name);
    // Removed by id, not by index, because the insertion may have shifted positions. With ids 10
    // and 20, moving index 1 to id 5 gives 5, 10, 20, where index 1 is now the channel with id 10.
    m_oChannels.Remove(oldID);
    AnimChannel::NoteLayoutChange();
    AddFlags(kFlagModified);
    return true;
}

void AnimClip::RemoveAllChannels()
{
    m_oChannels.RemoveAll(true);
    AnimChannel::NoteLayoutChange();
    AddFlags(kFlagModified);
}

// Looks only at the first and last key of each curve, so it relies on keys being in ascending
// frame order. Curves spanning 10 to 40 and 5 to 30 give 5 to 40.
void AnimClip::ComputeKeyFrameRange()
{
    m_iFirstKeyFrame = m_iLastKeyFrame = 0;
    bool any = false;
    for (u32 c = 0; c < m_oChannels.GetCount(); ++c)
    {
        const AnimChannel& channel = m_oChannels.GetValueAt(c);
        for (u32 t = 0; t < channel.GetTrackCount(); ++t)
        {
            const AnimCurve& curve = channel.GetTrackAt(t).GetCurve();
            const u32 n = curve.GetKeyCount();
            if (n == 0)
                continue;
            const u32 first = curve.GetKeyFrameAt(0);
            const u32 last = curve.GetKeyFrameAt(n - 1);
            // Without the any flag the starting value 0 would always win the minimum, and a clip
            // whose keys begin at frame 5 would report 0.
            if (!any || first < m_iFirstKeyFrame)
                m_iFirstKeyFrame = first;
            if (!any || last > m_iLastKeyFrame)
                m_iLastKeyFrame = last;
            any = true;
        }
    }
}

// The pointers lead into the channel and track tables, so they hold only until the layout stamp
// next changes. All outputs are set even when the joint has no channel.
void AnimClip::BindJoint(u32 jointKey, AnimJointBinding& out) const
{
    const AnimChannel* channel = m_oChannels.Get(jointKey);
    out.bHasChannel = channel != nullptr;
    out.pTranslation = out.pRotation = out.pScale = nullptr;
    if (!channel)
        return;
    if (const AnimTrack* t = channel->GetTrack(AnimTrack::kTypeTranslation))
        out.pTranslation = &t->GetCurve();
    if (const AnimTrack* r = channel->GetTrack(AnimTrack::kTypeRotation))
        out.pRotation = &r->GetCurve();
    if (const AnimTrack* s = channel->GetTrack(AnimTrack::kTypeScale))
        out.pScale = &s->GetCurve();
}

const AnimJointBinding* AnimClip::GetJointBindings(const GFXSkeleton& skeleton, u32 count) const
{
    if (count > skeleton.GetJointCount())
        count = skeleton.GetJointCount();
    if (count == 0)
        return nullptr;
    const u32 stamp = AnimChannel::GetLayoutStamp();
    for (JointBindingTable& table : m_aJointBindingTables)
    {
        // The count is part of the match: asking for 20 joints and then for 40 of the same
        // skeleton fills two tables. The stamp is shared by all clips, so loading another clip
        // also makes these tables stale.
        if (table.iLayoutStamp != stamp || table.aJointKeys.GetCount() != count)
            continue;
        // Keys are compared in joint order because the caller indexes the bindings by joint; the
        // same joints in another order need their own table.
        const u32* keys = table.aJointKeys.GetData();
        u32 i = 0;
        while (i < count && keys[i] == skeleton.GetJointKeyAt(i))
            ++i;
        if (i == count)
            return table.aBindings.GetData();
    }
    // Refill the table used least recently filled.
    JointBindingTable& table = m_aJointBindingTables[m_iNextJointBindingTable];
    // Slots are refilled in the order 0, 1, 2, 3, 0, whether or not they were used since. An array
    // returned earlier is overwritten when its slot comes round again, so callers should not keep
    // it.
    m_iNextJointBindingTable = (m_iNextJointBindingTable + 1) % kJointBindingTableCount;
    // Stamp 0 never equals the current stamp, so a table abandoned for lack of memory cannot be
    // matched by a later call. The real stamp is set only once every joint is bound.
    table.iLayoutStamp = 0;
    table.aJointKeys.RemoveAll(false);
    table.aBindings.RemoveAll(false);
    if (!table.aJointKeys.Reserve(count) || !table.aBindings.Reserve(count))
    {
        Log::WarningF(LogCategory::kAnimation, "Not enough memory to bind animation clip '%s' to %u joints",
                      m_sName.CStr(), count);
        return nullptr;
    }
    for (u32 i = 0; i < count; ++i)
    {
        const u32 key = skeleton.GetJointKeyAt(i);
        AnimJointBinding binding;
        BindJoint(key, binding);
        table.aJointKeys.Add(key);
        table.aBindings.Add(binding);
    }
    table.iLayoutStamp = stamp;
    return table.aBindings.GetData();
}

bool AnimClip::Scale(f32 factor)
{
    bool ok = true;
    // As in AnimChannel::Optimize, the call comes before the && so that a failing channel does not
    // stop the ones after it.
    for (u32 i = 0; i < m_oChannels.GetCount(); ++i)
        ok = m_oChannels.GetValueAt(i).Scale(factor) && ok;
    return ok;
}

bool AnimClip::Optimize()
{
    bool ok = true;
    for (u32 i = 0; i < m_oChannels.GetCount(); ++i)
        ok = m_oChannels.GetValueAt(i).Optimize() && ok;
    return ok;
}

bool AnimClip::LoadBody(File& file, u8 version)
{
    RemoveAllChannels();
    const u32 limit = AnimFileIO::Limit(file);
    // A file that ends before its count holds no clip at all: refused rather
    // than made from a count the file does not hold.
    if (AnimFileIO::Left(file, limit) < 4)
    {
        Log::WarningF(LogCategory::kAnimation, "Animation clip '%s' has no channel count", m_sName.CStr());
        return false;
    }
    u32 count = 0;
    file >> count;
    // Each channel is read from the bytes that remain. A count larger than
    // the file ends the loop at its first missing channel, and a channel whose
    // section is damaged is dropped alone, the next one read behind its
    // section: the channels read whole stay, and the clip with them (refused,
    // the clip would be lost whole, and every bank entry naming it with it).
    // A section running past the data leaves the cursor at the end, where no
    // further channel is found.
    for (u32 i = 0; i < count; ++i)
    {
        u32 id = 0;
        String name;
        bool read = true;
        // Version 1 stores a name only and hashes it into the id, version 2 an id only, leaving
        // the name empty, and versions 3 and up store both, the id first.
        if (version >= 2)
        {
            read = AnimFileIO::Left(file, limit) >= 4;
            if (read)
                file >> id;
            if (read && version >= 3)
                read = AnimFileIO::ReadString(file, limit, name);
        }
        else
        {
            read = AnimFileIO::ReadString(file, limit, name);
            id = ComputeChannelID(name);
        }
        if (!read)
        {
            Log::WarningF(LogCategory::kAnimation, "Animation clip '%s': channel %u of %u is missing or damaged",
                          m_sName.CStr(), i, count);
            break;
        }
        if (!AddChannel(id, name))
        {
            Log::WarningF(LogCategory::kAnimation, "Animation clip '%s' holds channel 0x%08X twice", m_sName.CStr(),
                          id);
            return false;
        }
        // The channel is read in place, which is why it was added empty first. It is looked up
        // again by id because adding may have moved the table's storage.
        if (!GetChannel(id)->Load(file, version, limit))
        {
            Log::WarningF(LogCategory::kAnimation, "Animation clip '%s': channel 0x%08X is damaged", m_sName.CStr(), id);
            m_oChannels.Remove(id);
            // Removing a channel may shift the others, so curve addresses taken before are no
            // longer valid.
            AnimChannel::NoteLayoutChange();
        }
    }
    // AddChannel and RemoveAllChannels raised the flag while the table was being built from the
    // file.
    RemoveFlags(kFlagModified);
    // The range is not stored in the file, so it has to be derived once the surviving channels are
    // known.
    ComputeKeyFrameRange();
    return true;
}

bool AnimClip::Load()
{
    RemoveAllChannels();
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    const bool ok = LoadBody(file, version);
    file.Close();
    // Edition data is read only for a clip whose body was accepted.
    if (ok)
        LoadEditionData();
    return ok;
}

// Writes id, name and section in the order LoadBody expects from version 3 on. The count goes
// first and must equal the number of channels that follow, since LoadBody reads exactly that many.
void AnimClip::SaveBody(File& file) const
{
    file << m_oChannels.GetCount();
    for (u32 i = 0; i < m_oChannels.GetCount(); ++i)
    {
        const AnimChannel& channel = m_oChannels.GetValueAt(i);
        file << m_oChannels.GetKeyAt(i) << channel.GetName();
        channel.Save(file);
    }
}

bool AnimClip::Save()
{
    File file;
    // The header carries kFileVersion, which tells LoadBody how to read the entries; a change to
    // the layout in SaveBody needs a new version number and a matching branch there.
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    SaveBody(file);
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    SaveEditionData();
    return written;
}

} // namespace EngineCore
} // namespace Halvane
