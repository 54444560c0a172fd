/*
 * Keeps named zones of the captured image and a worker thread that passes frames, with its own
 * copies of the zones, to RunOneFrame. Callers add zones, switch trackers on them by kind and poll
 * for values; Run writes results and ready bits back into the shared table. One mutex guards that
 * table, and it is not held during capture or frame work, so callers do not wait for those.
 * DVProcessor owns the thread, starts it in Init and stops it in Shutdown.
 */
#include "EngineCore/LowLevel/Video/DVProcessor.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include <unistd.h>

#include <cstring>

namespace Halvane {
namespace EngineCore {

// ---------------------------------------------------------------------------
// DVProcessorThread

DVProcessorThread::DVProcessorThread() : m_bStop(false), m_bPause(false), m_fPeriod(0.15f), m_pDevice(nullptr)
{
    SetName("DVProcessorThread");
}

DVProcessorThread::~DVProcessorThread()
{
    // Run checks this flag once per loop and may be in its one-second sleep, so the wait can last
    // about that long. The thread must have left Run before the zones and the mutex go, since it
    // uses both.
    m_bStop = true;
    while (IsRunning())
        usleep(10000);
    RemoveAllZones();
}

bool DVProcessorThread::AddZone(const String& name, const Vector2& position, const Vector2& size)
{
    Thread::ScopedLock lock(m_oMutex);
    // A name already in use is refused, and the zone under it keeps its place and trackers.
    if (Find(name))
        return false;
    Zone zone;
    zone.vPosition = position;
    zone.vSize = size;
    return m_oZones.Add(name, zone);
}

void DVProcessorThread::RemoveZone(const String& name)
{
    Thread::ScopedLock lock(m_oMutex);
    m_oZones.Remove(name);
}

void DVProcessorThread::RemoveAllZones()
{
    Thread::ScopedLock lock(m_oMutex);
    m_oZones.RemoveAll(true);
}

u32 DVProcessorThread::GetZoneCount()
{
    Thread::ScopedLock lock(m_oMutex);
    return m_oZones.GetCount();
}

void DVProcessorThread::ZeroResult(Zone& zone, u32 kind)
{
    switch (kind)
    {
    case 1: std::memset(zone.aResult1, 0, sizeof(zone.aResult1)); break;
    case 2: zone.fResult2 = 0; break;
    case 3: std::memset(zone.aResult3, 0, sizeof(zone.aResult3)); break;
    case 4: std::memset(zone.aResult4, 0, sizeof(zone.aResult4)); break;
    case 5: std::memset(zone.aResult5, 0, sizeof(zone.aResult5)); break;
    default: break;
    }
}

void DVProcessorThread::AddZoneTracker(const String& name, u32 kind)
{
    Thread::ScopedLock lock(m_oMutex);
    Zone* zone = Find(name);
    const u8 bit = Bit(kind);
    // Adding a tracker twice changes nothing, so one that is already running keeps its state and
    // result.
    if (!zone || (zone->iAdded & bit))
        return;
    zone->iAdded |= bit;
    // A new tracker begins stopped, unpaused and not ready, whatever was set for this kind before
    // it was added.
    zone->iStarted &= (u8)~bit;
    zone->iPaused &= (u8)~bit;
    zone->iReady &= (u8)~bit;
    ZeroResult(*zone, kind);
}

void DVProcessorThread::RemoveZoneTracker(const String& name, u32 kind)
{
    Thread::ScopedLock lock(m_oMutex);
    Zone* zone = Find(name);
    const u8 bit = Bit(kind);
    if (!zone || !(zone->iAdded & bit))
        return;
    zone->iAdded &= (u8)~bit;
    zone->iStarted &= (u8)~bit;
    zone->iPaused &= (u8)~bit;
    // The ready bit is cleared along with the result, because the value getters check only that
    // bit and the kind, not whether the tracker is still added.
    zone->iReady &= (u8)~bit;
    ZeroResult(*zone, kind);
}

// Builds one method per operation: it looks the zone up under the lock and runs body with the
// tracker's bit, doing nothing for an unknown name. The body may hold several statements, as the
// one for stopping does.
#define QOV_ZONE_BITS(Operation, body)                                                                                 \
    void DVProcessorThread::Operation(const String& name, u32 kind)                                                    \
    {                                                                                                                  \
        Thread::ScopedLock lock(m_oMutex);                                                                             \
        Zone* zone = Find(name);                                                                                       \
        const u8 bit = Bit(kind);                                                                                      \
        if (zone)                                                                                                      \
        {                                                                                                              \
            body;                                                                                                      \
        }                                                                                                              \
    }
// A pause bit survives a start. Stopping clears both bits, so that a restarted tracker does not
// come up paused.
QOV_ZONE_BITS(StartZoneTracker, zone->iStarted |= bit)
QOV_ZONE_BITS(PauseZoneTracker, zone->iPaused |= bit)
QOV_ZONE_BITS(ResumeZoneTracker, zone->iPaused &= (u8)~bit)
QOV_ZONE_BITS(StopZoneTracker, zone->iStarted &= (u8)~bit; zone->iPaused &= (u8)~bit)
#undef QOV_ZONE_BITS

#define QOV_ZONE_QUERY(Operation, mask)                                                                                \
    bool DVProcessorThread::Operation(const String& name, u32 kind)                                                    \
    {                                                                                                                  \
        Thread::ScopedLock lock(m_oMutex);                                                                             \
        const Zone* zone = Find(name);                                                                                 \
        return zone && (zone->mask & Bit(kind)) != 0;                                                                  \
    }
QOV_ZONE_QUERY(IsZoneTrackerStarted, iStarted)
QOV_ZONE_QUERY(IsZoneTrackerPaused, iPaused)
QOV_ZONE_QUERY(IsZoneTrackerReady, iReady)
#undef QOV_ZONE_QUERY

bool DVProcessorThread::GetZoneTrackerValue(const String& name, u32 kind, f32& out)
{
    Thread::ScopedLock lock(m_oMutex);
    const Zone* zone = Find(name);
    // The overload must fit the kind: a single float exists only for kind 2. A wrong kind, an
    // unknown zone or a result not yet ready gives false and leaves out as it was; the other
    // overloads do the same.
    if (!zone || kind != 2 || !(zone->iReady & Bit(kind)))
        return false;
    out = zone->fResult2;
    return true;
}

bool DVProcessorThread::GetZoneTrackerValue(const String& name, u32 kind, Vector2& out)
{
    Thread::ScopedLock lock(m_oMutex);
    const Zone* zone = Find(name);
    if (!zone || kind != 3 || !(zone->iReady & Bit(kind)))
        return false;
    out = Vector2(zone->aResult3[0], zone->aResult3[1]);
    return true;
}

bool DVProcessorThread::GetZoneTrackerValue(const String& name, u32 kind, Vector3& out)
{
    Thread::ScopedLock lock(m_oMutex);
    const Zone* zone = Find(name);
    if (!zone || (kind != 1 && kind != 5) || !(zone->iReady & Bit(kind)))
        return false;
    // Kinds 1 and 5 both give three floats but keep them in separate arrays, so one zone can carry
    // both.
    const f32* r = kind == 1 ? zone->aResult1 : zone->aResult5;
    out = Vector3(r[0], r[1], r[2]);
    return true;
}

bool DVProcessorThread::GetZoneTrackerValue(const String& name, u32 kind, Vector4& out)
{
    Thread::ScopedLock lock(m_oMutex);
    const Zone* zone = Find(name);
    if (!zone || kind != 4 || !(zone->iReady & Bit(kind)))
        return false;
    out = Vector4(zone->aResult4[0], zone->aResult4[1], zone->aResult4[2], zone->aResult4[3]);
    return true;
}

void DVProcessorThread::RunOneFrame(u32, u32, const u8*, StringHashTable<Zone>&) {}

int DVProcessorThread::Run()
{
    // The thread's own zones, so that RunOneFrame can work on them without holding the mutex.
    StringHashTable<Zone> cache;
    Buffer frame;
    m_oTimer.Reset();
    while (!m_bStop)
    {
        if (!m_bPause)
        {
            m_oTimer.Update();
            if (m_oTimer.GetElapsed() >= m_fPeriod)
            {
                // Restarted before the work, so the period is measured from the start of a pass
                // and not from its end.
                m_oTimer.Reset();
                m_oMutex.Lock();
                for (u32 i = 0; i < m_oZones.GetCount(); ++i)
                    if (!cache.Contains(m_oZones.GetKeyAt(i)))
                        cache.Add(m_oZones.GetKeyAt(i), m_oZones.GetValueAt(i));
                // Let go before the capture and frame work, so callers can change zones meanwhile.
                m_oMutex.Unlock();
                u16 w = 0, h = 0;
                // With no zones, no device or no running capture, the pass fetches no image but
                // still ends in the long sleep.
                if (cache.GetCount() && m_pDevice && m_pDevice->IsCapturing() && m_pDevice->CaptureGetImageSize(w, h))
                {
                    // Three bytes a pixel: an image of 320 by 240 needs 230400.
                    const u32 bytes = (u32)w * h * 3;
                    // The order matters: space is reserved and the size set before the device
                    // writes into the buffer. A failure at any of the three steps only skips this
                    // frame.
                    if (frame.Reserve(bytes) && frame.SetDataSize(bytes) &&
                        m_pDevice->CaptureGetImageData(frame.GetData(), bytes, 3))
                    {
                        RunOneFrame(w, h, frame.GetData(), cache);
                        // Held for the copy back alone; it ends with this block, ahead of the
                        // sleep, which would otherwise block callers for a second.
                        Thread::ScopedLock lock(m_oMutex);
                        // A zone removed during the pass is no longer found, so its result is
                        // dropped.
                        for (u32 i = 0; i < cache.GetCount(); ++i)
                            if (Zone* shared = Find(cache.GetKeyAt(i)))
                            {
                                // Only results and ready bits go back. Position, size and the
                                // added, started and paused bits stay as callers last set them.
                                const Zone& r = cache.GetValueAt(i);
                                std::memcpy(shared->aResult1, r.aResult1, sizeof(r.aResult1));
                                shared->fResult2 = r.fResult2;
                                std::memcpy(shared->aResult3, r.aResult3, sizeof(r.aResult3));
                                std::memcpy(shared->aResult4, r.aResult4, sizeof(r.aResult4));
                                std::memcpy(shared->aResult5, r.aResult5, sizeof(r.aResult5));
                                shared->iReady = r.iReady;
                            }
                    }
                }
                // After a due pass the thread rests for a full second, so a period shorter than
                // that does not set the pace. The continue then skips the short sleep.
                usleep(1000000);
                continue;
            }
        }
        // Between passes, and while paused, the loop would otherwise spin a
        // processor core at full load.
        usleep(10000);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// DVProcessor

DVProcessor::DVProcessor() : m_bInitialized(false) {}

DVProcessor::~DVProcessor()
{
    Shutdown();
}

bool DVProcessor::Init()
{
    // Records whether the thread really started; Shutdown and Reset leave it alone if it did not.
    m_bInitialized = m_oThread.Start();
    return m_bInitialized;
}

bool DVProcessor::Shutdown()
{
    CallTrace::Record("DVProcessor::Shutdown");
    // Allows repeated calls: the destructor comes through here again after an explicit Shutdown
    // and finds nothing left to stop.
    if (m_bInitialized)
    {
        m_oThread.Stop();
        m_bInitialized = false;
    }
    return true;
}

void DVProcessor::Reset()
{
    // The zones go but the thread keeps running, so new ones can be added at once. Before Init
    // this leaves the zones as they are.
    if (m_bInitialized)
        m_oThread.RemoveAllZones();
}

} // namespace EngineCore
} // namespace Halvane
