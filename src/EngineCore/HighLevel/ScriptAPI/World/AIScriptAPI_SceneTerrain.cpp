// The scene package's terrain rows and its pause row.
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/ScriptAPI/World/SceneTerrainBodies.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

namespace Halvane {
namespace EngineCore {

// Lets scripts cast a ray at the terrain, sample its height, normal and loading progress, tune its
// filtering, detail threshold and vegetation layers, and pause the scene. The ray goes through the
// scene's dynamics manager, while the other terrain rows fetch the terrain anew on each call.
// Without the manager or terrain they need, rows with a result return false and setters do
// nothing.
bool SceneGetFirstHitTerrainChunk(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                  f32 length, f32& chunk, f32& distance, f32& surface)
{
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    if (!dynamics)
        return false;
    // Left without initial values because they are read only after the cast has reported a hit.
    u32 index;
    Vector3 point, normal;
    u8 surfaceID;
    // The segment is the direction times the length, but a hit counts only
    // within the length itself (so never for a negative one).
    if (!dynamics->LaunchRayOnTerrainStaticGeom(Ray3(Vector3(px, py, pz), Vector3(dx, dy, dz), length), index, point,
                                                normal, distance, surfaceID) ||
        !(distance <= length))
        return false;
    // Reached only when the distance passed the test: with a length of 10, a hit at 10 counts,
    // while one at 10.5 is refused, as is a NaN distance, since the comparison is negated.
    chunk = (f32)index;
    surface = 0.0f;
    return true;
}

bool SceneGetTerrainHeight(ScriptCall&, Scene* scene, f32 x, f32 z, f32& height)
{
    const Terrain* terrain = scene->GetTerrain();
    return terrain && terrain->GetHeight(x, z, height);
}

bool SceneGetTerrainNormal(ScriptCall&, Scene* scene, f32 x, f32 z, f32& i, f32& j, f32& k)
{
    const Terrain* terrain = scene->GetTerrain();
    Vector3 n;
    // The normal goes into a local first, so a failed query leaves the three outputs untouched.
    if (!terrain || !terrain->GetNormal(x, z, n))
        return false;
    i = n.x, j = n.y, k = n.z;
    return true;
}

bool SceneGetTerrainStatus(ScriptCall&, Scene* scene, f32& status)
{
    const Terrain* terrain = scene->GetTerrain();
    return terrain && (status = terrain->GetLoadingProgress(), true);
}

void SceneSetTerrainTextureFilteringMode(ScriptCall&, Scene* scene, u32 mode)
{
    if (Terrain* terrain = scene->GetTerrain())
        terrain->SetTextureFilteringMode((u8)mode);
}

void SceneSetTerrainLODSwitchThreshold(ScriptCall&, Scene* scene, f32 threshold)
{
    if (Terrain* terrain = scene->GetTerrain())
        terrain->SetNodeScreenSizeThreshold(threshold);
}

void SceneSetTerrainVegetationLayerMaxVisibleInstances(ScriptCall&, Scene* scene, u32 layer, u32 count)
{
    Terrain* terrain = scene->GetTerrain();
    // A missing terrain and a missing layer both end as null here, so one test covers the two.
    if (TerrainVegetationLayer* l = terrain ? terrain->GetVegetationLayerAt(layer) : nullptr)
        l->iMaxVisibleInstances = count;
}

void SceneSetTerrainVegetationLayerVisible(ScriptCall&, Scene* scene, u32 layer, bool visible)
{
    Terrain* terrain = scene->GetTerrain();
    // The layer stores a hidden bit, the inverse of the script's argument: showing clears it and
    // hiding sets it, with the other flags kept. The casts undo the promotion to int.
    if (TerrainVegetationLayer* l = terrain ? terrain->GetVegetationLayerAt(layer) : nullptr)
        l->iFlags = visible ? (u8)(l->iFlags & ~TerrainVegetationLayer::kFlagHidden)
                            : (u8)(l->iFlags | TerrainVegetationLayer::kFlagHidden);
}

void SceneSetTerrainVegetationLayerTextureFilteringMode(ScriptCall&, Scene* scene, u32 layer, u32 mode)
{
    // Here the layer index is handed to the terrain, instead of the row fetching the layer itself.
    if (Terrain* terrain = scene->GetTerrain())
        terrain->SetVegetationLayerGrassTextureFilteringModeAt(layer, (u8)mode);
}

bool SceneGetTerrainVegetationLayerCount(ScriptCall&, Scene* scene, f32& count)
{
    const Terrain* terrain = scene->GetTerrain();
    // A terrain with no layers succeeds with 0; only a missing terrain fails.
    return terrain && (count = (f32)terrain->GetVegetationLayerCount(), true);
}

void SceneSetPaused(ScriptCall&, Scene* scene, bool paused)
{
    scene->SetPaused(paused);
}

} // namespace EngineCore
} // namespace Halvane
