#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"

namespace Halvane {
namespace EngineCore {

bool GFXTextureClip::Create(GFXTextureClip*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
