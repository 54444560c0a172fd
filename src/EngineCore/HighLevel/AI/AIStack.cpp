#include "EngineCore/HighLevel/AI/AIStack.h"

#include "EngineCore/Kernel/CallTrace.h"

namespace Halvane {
namespace EngineCore {

bool AIStack::Reinit()
{
    CallTrace::Record("AIStack::Reinit");
    return true;
}

void AIStack::CallGC(bool full)
{
    CallTrace::Record(full ? "AIStack::CallGC(true)" : "AIStack::CallGC(false)");
}

} // namespace EngineCore
} // namespace Halvane
