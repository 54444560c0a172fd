#include "EngineCore/HighLevel/Dynamics/DYNController.h"

#include "EngineCore/Kernel/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void DYNController::Reinit()
{
    CallTrace::Record("DYNController::Reinit");
}

} // namespace EngineCore
} // namespace Halvane
