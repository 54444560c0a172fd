#include "EngineCore/External/LUA/LUAMemoryWrapper.h"

#include "EngineCore/Kernel/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void LUAMemoryWrapper_Init()
{
    CallTrace::Record("LUAMemoryWrapper_Init");
}

void LUAMemoryWrapper_Shutdown()
{
    CallTrace::Record("LUAMemoryWrapper_Shutdown");
}

} // namespace EngineCore
} // namespace Halvane
