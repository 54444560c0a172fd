#include "EngineCore/HighLevel/HUD/HUDCursor.h"

namespace Halvane {
namespace EngineCore {

bool HUDCursor::Create(HUDCursor*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
