#include "EngineCore/HighLevel/HUD/HUDAction.h"

#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void HUDAction::PrepareCall()
{
    m_fElapsed = 0.0f;
    m_bWaiting = false;
    m_bPaused = false;
}

bool HUDAction::RunOneFrame(f32, bool& finished)
{
    CallTrace::Record("HUDAction::RunOneFrame");
    // A paused action keeps its place without running.
    if (m_bPaused)
    {
        finished = false;
        return true;
    }
    // An empty program ends at once.
    return true;
}

bool HUDAction::IsRunning() const
{
    return m_pTree && m_pTree->IsActionRunning(this);
}

} // namespace EngineCore
} // namespace Halvane
