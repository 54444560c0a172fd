#include "EngineCore/LowLevel/Movie/MOVPlayer.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"

namespace Halvane {
namespace EngineCore {

void MOVPlayer::Update()
{
    CallTrace::Record("MOVPlayer::Update");
}

void MOVPlayer::Reset()
{
    CallTrace::Record("MOVPlayer::Reset");
}

} // namespace EngineCore
} // namespace Halvane
