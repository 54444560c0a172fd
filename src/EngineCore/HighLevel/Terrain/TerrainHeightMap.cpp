#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"

namespace Halvane {
namespace EngineCore {

bool TerrainHeightMap::Create(TerrainHeightMap*& out)
{
    return AllocateResource(out, __FILE__, __LINE__);
}

} // namespace EngineCore
} // namespace Halvane
