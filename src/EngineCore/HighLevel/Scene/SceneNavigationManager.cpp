#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void SceneNavigationManager::Clear()
{
    CallTrace::Record("SceneNavigationManager::Clear");
}

} // namespace EngineCore
} // namespace Halvane
