// The bodies of the scene package's terrain rows and its pause row (defined
// in AIScriptAPI_SceneTerrain.cpp, listed in SceneRows.inc): the terrain
// chunk ray cast, ground height and normal, loading progress, drawing
// settings of the terrain and its vegetation layers. A scene without a
// terrain answers the rows' failure results.
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

class Scene;

bool SceneGetFirstHitTerrainChunk(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                  f32 length, f32& chunk, f32& distance, f32& surface);
bool SceneGetTerrainHeight(ScriptCall&, Scene* scene, f32 x, f32 z, f32& height);
bool SceneGetTerrainNormal(ScriptCall&, Scene* scene, f32 x, f32 z, f32& i, f32& j, f32& k);
bool SceneGetTerrainStatus(ScriptCall&, Scene* scene, f32& status);
void SceneSetTerrainTextureFilteringMode(ScriptCall&, Scene* scene, u32 mode);
void SceneSetTerrainLODSwitchThreshold(ScriptCall&, Scene* scene, f32 threshold);
void SceneSetTerrainVegetationLayerMaxVisibleInstances(ScriptCall&, Scene* scene, u32 layer, u32 count);
void SceneSetTerrainVegetationLayerVisible(ScriptCall&, Scene* scene, u32 layer, bool visible);
void SceneSetTerrainVegetationLayerTextureFilteringMode(ScriptCall&, Scene* scene, u32 layer, u32 mode);
bool SceneGetTerrainVegetationLayerCount(ScriptCall&, Scene* scene, f32& count);
void SceneSetPaused(ScriptCall&, Scene* scene, bool paused);

} // namespace EngineCore
} // namespace Halvane
