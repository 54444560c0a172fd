#include "EngineCore/HighLevel/Animation/AnimBank.h"

namespace Halvane {
namespace EngineCore {

bool AnimBank::Create(AnimBank*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
