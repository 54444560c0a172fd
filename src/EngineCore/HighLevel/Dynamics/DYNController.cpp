#include "EngineCore/HighLevel/Dynamics/DYNController.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void DYNController::Reinit()
{
    CallTrace::Record("DYNController::Reinit");
}

} // namespace EngineCore
} // namespace Halvane
