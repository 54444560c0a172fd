// A HUD timer: calls its action every period while it runs. Owned by its
// HUDTree, which advances it once per frame.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class HUDAction;

class HUDTimer
{
public:
    enum Flag : u32
    {
        kFlagRunning = 0x01,
        kFlagPaused = 0x02
    };

    HUDTimer() : m_fElapsed(0.0f), m_iFlags(0), m_fPeriod(1.0f), m_iAction(0), m_iID(0) {}
    ~HUDTimer() {}
    HUDTimer(const HUDTimer&) = delete;
    HUDTimer& operator=(const HUDTimer&) = delete;

    // Adds seconds to the elapsed time of a running timer; true when that
    // reaches the period, the elapsed time then restarting at 0 (the time
    // beyond the period is dropped, so it ticks at most once a call).
    bool RunOneFrame(f32 seconds);

    // A paused timer resumes with its elapsed time; any other restarts at 0.
    void Start();
    void Pause();
    void Stop();
    bool IsRunning() const { return (m_iFlags & kFlagRunning) != 0; }
    bool IsPaused() const { return (m_iFlags & kFlagPaused) != 0; }
    u32 GetFlags() const { return m_iFlags; }

    f32 GetPeriod() const { return m_fPeriod; }
    void SetPeriod(f32 seconds) { m_fPeriod = seconds; }
    f32 GetElapsedTime() const { return m_fElapsed; }

    // The action is kept by its identity: once the action is gone from the
    // tree (HUDTree::GetTimerAction answers null) the timer ticks in vain.
    void SetAction(HUDAction* action);
    u64 GetActionID() const { return m_iAction; }

    // Identity given by the tree at creation, never reused within the tree.
    u64 GetID() const { return m_iID; }

private:
    friend class HUDTree;

    f32 m_fElapsed;
    u32 m_iFlags;
    f32 m_fPeriod;
    u64 m_iAction;
    u64 m_iID;
    String m_sTag; // the tag the tree entered it under, "" when none
};

} // namespace EngineCore
} // namespace Halvane
