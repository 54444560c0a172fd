#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void SceneSoundManager::Clear()
{
    CallTrace::Record("SceneSoundManager::Clear");
}

void SceneSoundManager::RunOneFrame(f32)
{
    CallTrace::Record("SceneSoundManager::RunOneFrame");
}

void SceneSoundManager::Reinit()
{
    CallTrace::Record("SceneSoundManager::Reinit");
}

} // namespace EngineCore
} // namespace Halvane
