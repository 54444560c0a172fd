#include "EngineCore/HighLevel/Animation/AnimClip.h"

namespace Halvane {
namespace EngineCore {

bool AnimClip::Create(AnimClip*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
