#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void SceneLightmapManager::Clear()
{
    CallTrace::Record("SceneLightmapManager::Clear");
}

} // namespace EngineCore
} // namespace Halvane
