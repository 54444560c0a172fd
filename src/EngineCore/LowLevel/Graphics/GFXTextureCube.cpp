#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"

namespace Halvane {
namespace EngineCore {

bool GFXTextureCube::Create(GFXTextureCube*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
