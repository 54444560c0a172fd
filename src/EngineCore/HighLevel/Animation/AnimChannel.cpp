/*
 * Stores the curves of one animated target by track type, with a bit mask that lets GetTrack
 * reject absent types without a table search. Adding, clearing, copying and loading keep mask and
 * table in step, and each change of the table advances a stamp shared by all channels. Clips
 * compare that stamp to learn whether curve addresses they kept may have moved. Scaling,
 * optimizing and memory totals are passed on to the curves.
 */
#include "EngineCore/HighLevel/Animation/AnimChannel.h"

#include "EngineCore/HighLevel/Animation/Private/AnimFileIO.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

namespace {

// A track takes at least its type and an empty curve section.
const u32 kMinTrackBytes = 4 + 4;

// Starts at 1 so that a binding table never filled (stamp 0) is never current.
std::atomic<u32> iLayoutStamp{1};

} // namespace

u32 AnimChannel::GetLayoutStamp()
{
    return iLayoutStamp.load(std::memory_order_relaxed);
}

void AnimChannel::NoteLayoutChange()
{
    // Skips 0 when the count wraps.
    if (iLayoutStamp.fetch_add(1, std::memory_order_relaxed) + 1 == 0)
        iLayoutStamp.fetch_add(1, std::memory_order_relaxed);
}

bool AnimChannel::AddTrack(u32 type)
{
    if (!m_oTracks.AddEmpty(type))
        return false;
    NoteLayoutChange(); // the table may have moved its tracks
    // Types 1 and 3 together give mask 10 (binary 1010). A type of 32 or more has no bit, as the
    // shift would be undefined, so its track is in the table but GetTrack returns null for it.
    if (type < 32)
        m_iTrackMask |= 1u << type;
    return true;
}

void AnimChannel::RemoveAllTracks()
{
    m_iTrackMask = 0;
    m_oTracks.RemoveAll(true);
    NoteLayoutChange();
}

void AnimChannel::Copy(const AnimChannel& other)
{
    m_iTrackMask = other.m_iTrackMask;
    m_oTracks.Copy(other.m_oTracks);
    m_sName = other.m_sName;
    NoteLayoutChange();
}

bool AnimChannel::Scale(f32 factor)
{
    AnimTrack* t = GetTrack(AnimTrack::kTypeTranslation);
    return t ? t->GetCurve().Scale(factor) : true;
}

bool AnimChannel::Optimize()
{
    bool ok = true;
    // Optimize stands left of the && so that the remaining curves are still processed after one
    // has failed.
    for (u32 i = 0; i < m_oTracks.GetCount(); ++i)
        ok = m_oTracks.GetValueAt(i).GetCurve().Optimize() && ok;
    return ok;
}

u32 AnimChannel::ComputeSystemMemoryUsed() const
{
    u32 total = 0;
    for (u32 i = 0; i < m_oTracks.GetCount(); ++i)
        total += m_oTracks.GetValueAt(i).GetCurve().ComputeSystemMemoryUsed();
    return total;
}

bool AnimChannel::Save(File& file) const
{
    if (!file.BeginWriteSection())
        return false;
    file << m_oTracks.GetCount();
    for (u32 i = 0; i < m_oTracks.GetCount(); ++i)
    {
        file << m_oTracks.GetKeyAt(i);
        m_oTracks.GetValueAt(i).Save(file);
    }
    return file.EndWriteSection();
}

// Reads one channel section, adding to the tracks already present. A limit of 0, or one beyond the
// file's own, means the file's. After a failure the tracks read so far remain, and
// AnimClip::LoadBody then drops the whole channel.
bool AnimChannel::Load(File& file, u8 version, u32 limit)
{
    if (limit == 0 || limit > AnimFileIO::Limit(file))
        limit = AnimFileIO::Limit(file);
    u32 end = 0;
    if (!AnimFileIO::OpenSection(file, limit, end))
    {
        Log::Warning(LogCategory::kAnimation, "Animation channel section runs past the end of its data");
        return false;
    }
    u32 count = 0;
    if (AnimFileIO::Left(file, end) >= 4)
        file >> count;
    // The product is taken in 64 bits: a count of 0x20000000 times 8 bytes would wrap to 0 in 32
    // bits and pass. With 20 bytes left, 3 tracks need 24 and are refused.
    if ((u64)count * kMinTrackBytes > AnimFileIO::Left(file, end))
    {
        Log::WarningF(LogCategory::kAnimation, "Animation channel '%s' lists %u tracks in %u bytes", m_sName.CStr(),
                      count, AnimFileIO::Left(file, end));
        file.EndReadSection();
        return false;
    }
    bool ok = true;
    for (u32 i = 0; ok && i < count; ++i)
    {
        u32 type = 0;
        file >> type;
        AnimTrack* track = nullptr;
        // Types without a mask bit are not stored, since GetTrack could not find them; their curve
        // must still be read to reach the next track.
        if (type < 32)
        {
            AddTrack(type); // a repeated type reuses its track
            track = m_oTracks.Get(type);
        }
        if (track)
            ok = track->Load(file, version, end);
        else
        {
            // No usable track for this type: its curve is read and dropped.
            AnimTrack skipped;
            ok = skipped.Load(file, version, end);
        }
    }
    // Also reached after a failed track, so the section is closed before the caller goes on to the
    // next channel.
    file.EndReadSection();
    return ok;
}

} // namespace EngineCore
} // namespace Halvane
