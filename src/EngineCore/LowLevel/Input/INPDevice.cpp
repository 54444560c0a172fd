#include "EngineCore/LowLevel/Input/INPDevice.h"

#include "EngineCore/Kernel/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void INPDevice::Update()
{
    CallTrace::Record("INPDevice::Update");
}

} // namespace EngineCore
} // namespace Halvane
