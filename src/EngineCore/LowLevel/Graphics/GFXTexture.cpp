#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace Halvane {
namespace EngineCore {

bool GFXTexture::CreateEmpty(GFXTexture*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
