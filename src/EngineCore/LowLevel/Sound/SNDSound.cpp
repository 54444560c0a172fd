#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace Halvane {
namespace EngineCore {

bool SNDSound::Create(SNDSound*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
