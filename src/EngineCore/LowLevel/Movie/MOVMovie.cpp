#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace Halvane {
namespace EngineCore {

bool MOVMovie::Create(MOVMovie*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
