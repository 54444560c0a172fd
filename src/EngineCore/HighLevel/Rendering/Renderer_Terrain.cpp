// Terrain and ocean drawing of a camera pass. Scenes carry no terrain chunks
// or ocean to draw yet: each pass draws nothing.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

namespace Halvane {
namespace EngineCore {

bool Renderer::DrawTerrainBase(Object*, bool)
{
    return true;
}

bool Renderer::DrawTerrainRoads(Object*, bool)
{
    return true;
}

bool Renderer::DrawTerrainVegetation(Object*, bool)
{
    return true;
}

bool Renderer::DrawOcean(Object*, bool)
{
    return true;
}

} // namespace EngineCore
} // namespace Halvane
