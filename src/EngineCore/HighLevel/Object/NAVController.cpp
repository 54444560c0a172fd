#include "EngineCore/HighLevel/Object/NAVController.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void NAVController::RunOneFrame(f32)
{
    CallTrace::Record("NAVController::RunOneFrame");
}

void NAVController::Reinit()
{
    CallTrace::Record("NAVController::Reinit");
}

} // namespace EngineCore
} // namespace Halvane
