#include "EngineCore/LowLevel/Video/DVProcessor.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

bool DVProcessor::Shutdown()
{
    CallTrace::Record("DVProcessor::Shutdown");
    return true;
}

} // namespace EngineCore
} // namespace Halvane
