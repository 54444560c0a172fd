// Terrain drawing of a camera pass. The main pass first steps the
// scene's terrain for its camera (level of detail, node meshes, streamed
// node textures, visible vegetation).
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"

namespace Halvane {
namespace EngineCore {

bool Renderer::DrawTerrainBase(Object* camera, bool mainPass)
{
    Terrain* terrain = m_pCurrentScene ? m_pCurrentScene->GetTerrain() : nullptr;
    if (!terrain || !camera)
        return true;
    if (mainPass)
        terrain->Update(camera);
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

} // namespace EngineCore
} // namespace Halvane
