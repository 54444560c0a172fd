#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"

namespace Halvane {
namespace EngineCore {

bool GFXRenderMap::Create(GFXRenderMap*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
