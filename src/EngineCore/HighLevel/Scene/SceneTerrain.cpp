// The scene's terrain: at most one, made and destroyed by the scene.
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

bool Scene::CreateTerrain()
{
    DestroyTerrain();
    Terrain* terrain = nullptr;
    if (!Memory::Alloc(terrain, true, __FILE__, __LINE__, 22) || !terrain)
        return false;
    terrain->SetScene(this);
    m_pTerrain = terrain;
    return true;
}

void Scene::DestroyTerrain()
{
    if (m_pTerrain)
        Memory::Free(m_pTerrain, true);
}

} // namespace EngineCore
} // namespace Halvane
