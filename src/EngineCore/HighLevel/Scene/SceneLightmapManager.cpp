#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"

#include "EngineCore/Kernel/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void SceneLightmapManager::Clear()
{
    CallTrace::Record("SceneLightmapManager::Clear");
}

} // namespace EngineCore
} // namespace Halvane
