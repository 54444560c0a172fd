#include "EngineCore/LowLevel/Sound/SNDMusic.h"

namespace Halvane {
namespace EngineCore {

bool SNDMusic::Create(SNDMusic*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
