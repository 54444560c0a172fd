#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"

#include "EngineCore/Kernel/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void SceneNavigationManager::Clear()
{
    CallTrace::Record("SceneNavigationManager::Clear");
}

} // namespace EngineCore
} // namespace Halvane
