#include "EngineCore/HighLevel/AI/AIModel.h"

namespace Halvane {
namespace EngineCore {

bool AIModel::Create(AIModel*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
