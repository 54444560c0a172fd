#include "EngineCore/LowLevel/Graphics/GFXMesh.h"

namespace Halvane {
namespace EngineCore {

bool GFXMesh::Create(GFXMesh*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
