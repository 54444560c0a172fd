#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"

namespace Halvane {
namespace EngineCore {

bool GFXMaterial::Create(GFXMaterial*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
