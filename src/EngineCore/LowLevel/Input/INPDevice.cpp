#include "EngineCore/LowLevel/Input/INPDevice.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void INPDevice::Update()
{
    CallTrace::Record("INPDevice::Update");
}

} // namespace EngineCore
} // namespace Halvane
