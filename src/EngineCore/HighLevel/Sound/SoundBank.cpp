#include "EngineCore/HighLevel/Sound/SoundBank.h"

namespace Halvane {
namespace EngineCore {

bool SoundBank::Create(SoundBank*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
