#include "EngineCore/HighLevel/AI/Script.h"

namespace Halvane {
namespace EngineCore {

bool Script::Create(Script*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
