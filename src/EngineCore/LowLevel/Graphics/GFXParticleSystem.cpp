#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"

namespace Halvane {
namespace EngineCore {

bool GFXParticleSystem::Create(GFXParticleSystem*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
