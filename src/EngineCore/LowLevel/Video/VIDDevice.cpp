#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void VIDDevice::Update()
{
    CallTrace::Record("VIDDevice::Update");
}

void VIDDevice::Reset()
{
    CallTrace::Record("VIDDevice::Reset");
}

bool VIDDevice::Shutdown()
{
    CallTrace::Record("VIDDevice::Shutdown");
    return true;
}

} // namespace EngineCore
} // namespace Halvane
