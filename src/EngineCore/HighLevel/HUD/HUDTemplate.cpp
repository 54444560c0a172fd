#include "EngineCore/HighLevel/HUD/HUDTemplate.h"

namespace Halvane {
namespace EngineCore {

bool HUDTemplate::Create(HUDTemplate*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
