#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

namespace Halvane {
namespace EngineCore {

bool GFXSkeleton::Create(GFXSkeleton*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
