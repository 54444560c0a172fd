// Zone tracking over captured video: named rectangles of the camera image,
// each with up to five kinds of trackers (1 to 5) whose results callers
// read, and a worker that would analyse captured frames for them. Nothing
// starts the worker in the player (DVProcessor::Init has no caller), so the
// processor stays uninitialised and its analysis step is empty; the zone
// operations work on the table all the same.
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/Vector4.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class VIDDevice;

class DVProcessorThread : public Thread
{
public:
    struct Zone
    {
        Vector2 vPosition;
        Vector2 vSize;
        // Bit k for tracker kind k.
        u8 iAdded = 0, iStarted = 0, iPaused = 0, iReady = 0;
        f32 aResult1[3] = {0, 0, 0};
        f32 fResult2 = 0;
        f32 aResult3[2] = {0, 0};
        f32 aResult4[4] = {0, 0, 0, 0};
        f32 aResult5[3] = {0, 0, 0};
    };

    DVProcessorThread();
    // Stops the worker, waits until it has ended and removes every zone.
    ~DVProcessorThread() override;

    // The capture device the worker reads frames from (may be null).
    void SetVideoDevice(VIDDevice* device) { m_pDevice = device; }

    bool AddZone(const String& name, const Vector2& position, const Vector2& size);
    void RemoveZone(const String& name);
    void RemoveAllZones();
    u32 GetZoneCount();
    void AddZoneTracker(const String& name, u32 kind);
    void RemoveZoneTracker(const String& name, u32 kind);
    void StartZoneTracker(const String& name, u32 kind);
    void PauseZoneTracker(const String& name, u32 kind);
    void ResumeZoneTracker(const String& name, u32 kind);
    void StopZoneTracker(const String& name, u32 kind);
    bool IsZoneTrackerStarted(const String& name, u32 kind);
    bool IsZoneTrackerPaused(const String& name, u32 kind);
    bool IsZoneTrackerReady(const String& name, u32 kind);
    // True only for an existing zone whose kind matches the form and has a
    // result: f32 kind 2, Vector2 kind 3, Vector3 kinds 1 and 5, Vector4
    // kind 4. Otherwise the output is untouched.
    bool GetZoneTrackerValue(const String& name, u32 kind, f32& out);
    bool GetZoneTrackerValue(const String& name, u32 kind, Vector2& out);
    bool GetZoneTrackerValue(const String& name, u32 kind, Vector3& out);
    bool GetZoneTrackerValue(const String& name, u32 kind, Vector4& out);

    void Pause(bool pause) { m_bPause = pause; }
    bool IsPaused() const { return m_bPause.load(); }
    void Stop() { m_bStop = true; }
    // The analysis of one frame (width x height, 3 bytes per pixel) for the
    // zones: empty.
    void RunOneFrame(u32 width, u32 height, const u8* pixels, StringHashTable<Zone>& zones);

protected:
    int Run() override;

private:
    // The zone by name, under the mutex held by the caller.
    Zone* Find(const String& name) { return m_oZones.Get(name); }
    static void ZeroResult(Zone& zone, u32 kind);
    static u8 Bit(u32 kind) { return kind < 8 ? (u8)(1u << kind) : 0; }

    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bPause;
    f32 m_fPeriod;
    Timer m_oTimer;
    Thread::Mutex m_oMutex;
    StringHashTable<Zone> m_oZones;
    VIDDevice* m_pDevice;
};

class DVProcessor
{
public:
    DVProcessor();
    ~DVProcessor();
    DVProcessor(const DVProcessor&) = delete;
    DVProcessor& operator=(const DVProcessor&) = delete;

    // Starts the worker (no caller in the player).
    bool Init();
    bool Shutdown();
    void Pause(bool pause) { m_oThread.Pause(pause); }
    bool IsPaused() const { return m_oThread.IsPaused(); }
    // Removes every zone, when initialised.
    void Reset();
    bool IsInitialized() const { return m_bInitialized; }
    DVProcessorThread& GetThread() { return m_oThread; }

private:
    DVProcessorThread m_oThread;
    bool m_bInitialized;
};

} // namespace EngineCore
} // namespace Halvane
