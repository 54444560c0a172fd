// The scene's terrain: at most one, made and destroyed by the scene. While it
// exists the physics world reads its chunk grids (when the terrain asks for
// collisions) through the dynamics manager.
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

bool Scene::CreateTerrain()
{
    DestroyTerrain();
    Terrain* terrain = nullptr;
    if (!Memory::Alloc(terrain, true, __FILE__, __LINE__, 0) || !terrain)
        return false;
    terrain->SetScene(this);
    m_pTerrain = terrain;
    if (m_pDynamicsManager)
    {
        m_pDynamicsManager->SetTerrainGrid(terrain);
        m_pDynamicsManager->ODERebuildSceneStaticGeom();
    }
    return true;
}

void Scene::DestroyTerrain()
{
    if (!m_pTerrain)
        return;
    // The physics world lets go of the chunk grids before they go.
    if (m_pDynamicsManager && m_pDynamicsManager->GetTerrainGrid() == m_pTerrain)
    {
        m_pDynamicsManager->ODEClearSceneStaticGeom();
        m_pDynamicsManager->SetTerrainGrid(nullptr);
    }
    Memory::Free(m_pTerrain, true);
}

void Scene::RebuildTerrainStaticGeoms()
{
    if (m_pDynamicsManager && m_pTerrain && m_pDynamicsManager->GetTerrainGrid() == m_pTerrain)
    {
        m_pDynamicsManager->ODEClearSceneStaticGeom();
        m_pDynamicsManager->ODERebuildSceneStaticGeom();
    }
}

} // namespace EngineCore
} // namespace Halvane
