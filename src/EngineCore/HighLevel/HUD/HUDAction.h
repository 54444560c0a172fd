// A HUD action: a program of HUD commands that its tree runs over frames.
// What it holds so far is the run state the tree drives (identity, paused,
// waiting, the time spent in the current command); the command program and
// its interpreter come with the action programs.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class HUDTree;

class HUDAction
{
public:
    HUDAction() : m_iID(0), m_pTree(nullptr), m_fElapsed(0.0f), m_bWaiting(false), m_bPaused(false) {}
    ~HUDAction() {}
    HUDAction(const HUDAction&) = delete;
    HUDAction& operator=(const HUDAction&) = delete;

    // Identity given by the tree at creation, never reused within the tree.
    u64 GetID() const { return m_iID; }
    HUDTree* GetTree() const { return m_pTree; }

    // Rewinds the program and clears the waiting and paused flags.
    void PrepareCall();
    // Runs one frame of the program; finished is left true once the program
    // has ended. False when the action could not run (it then stops).
    bool RunOneFrame(f32 seconds, bool& finished);
    // In its tree's running list.
    bool IsRunning() const;
    bool IsPaused() const { return m_bPaused; }
    void SetPaused(bool paused) { m_bPaused = paused; }
    bool IsWaiting() const { return m_bWaiting; }
    f32 GetElapsedTime() const { return m_fElapsed; }

private:
    friend class HUDTree;

    u64 m_iID;
    HUDTree* m_pTree;
    String m_sTag; // the tag the tree entered it under, "" when none
    f32 m_fElapsed;
    bool m_bWaiting;
    bool m_bPaused;
};

} // namespace EngineCore
} // namespace Halvane
