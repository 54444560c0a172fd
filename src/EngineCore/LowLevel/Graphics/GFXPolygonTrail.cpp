#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"

namespace Halvane {
namespace EngineCore {

bool GFXPolygonTrail::Create(GFXPolygonTrail*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
