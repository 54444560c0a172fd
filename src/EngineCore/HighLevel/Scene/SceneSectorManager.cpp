#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void SceneSectorManager::Clear()
{
    CallTrace::Record("SceneSectorManager::Clear");
}

void SceneSectorManager::UpdateObject(Object*, void*) {}

} // namespace EngineCore
} // namespace Halvane
