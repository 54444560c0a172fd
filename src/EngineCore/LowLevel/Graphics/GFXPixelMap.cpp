#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"

namespace Halvane {
namespace EngineCore {

bool GFXPixelMap::Create(GFXPixelMap*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
