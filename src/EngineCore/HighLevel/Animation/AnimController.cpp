#include "EngineCore/HighLevel/Animation/AnimController.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void AnimController::RunOneFrame(f32, const Object*, bool)
{
    CallTrace::Record("AnimController::RunOneFrame");
}

void AnimController::Reinit()
{
    CallTrace::Record("AnimController::Reinit");
}

} // namespace EngineCore
} // namespace Halvane
