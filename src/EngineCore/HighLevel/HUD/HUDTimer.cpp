/*
 * Keeps the elapsed time and the running and paused flags of a timer; HUDTree steps it each frame
 * and calls the action when RunOneFrame answers true.
 */
#include "EngineCore/HighLevel/HUD/HUDTimer.h"

#include "EngineCore/HighLevel/HUD/HUDAction.h"

namespace Halvane {
namespace EngineCore {

bool HUDTimer::RunOneFrame(f32 seconds)
{
    if (!IsRunning())
        return false;
    m_fElapsed += seconds;
    if (m_fElapsed >= m_fPeriod)
    {
        m_fElapsed = 0.0f;
        return true;
    }
    return false;
}

void HUDTimer::Start()
{
    if (!IsPaused())
        m_fElapsed = 0.0f;
    m_iFlags = (m_iFlags | kFlagRunning) & ~(u32)kFlagPaused;
}

void HUDTimer::Pause()
{
    m_iFlags = (m_iFlags & ~(u32)kFlagRunning) | kFlagPaused;
}

void HUDTimer::Stop()
{
    // The elapsed time stays readable after a stop; Start clears it, as the timer no longer counts
    // as paused.
    m_iFlags &= ~(u32)(kFlagRunning | kFlagPaused);
}

void HUDTimer::SetAction(HUDAction* action)
{
    m_iAction = action ? action->GetID() : 0;
}

} // namespace EngineCore
} // namespace Halvane
