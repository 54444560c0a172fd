// The bodies of the scene package's lighting and shadow threshold rows
// (defined in AIScriptAPI_SceneThresholds.cpp, listed in SceneRows.inc):
// the screen sizes below which per-pixel lighting, normal mapping and
// specular lighting are left out (and where the last two finish fading
// in), and the fade and maximum distances of dynamic shadows. Values are
// stored as they come, without a check against each other.
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

class Scene;

void SceneSetPerPixelLightingMinScreenSize(ScriptCall&, Scene* scene, f32 size);
bool SceneGetPerPixelLightingMinScreenSize(ScriptCall&, Scene* scene, f32& size);
void SceneSetNormalMappingMinScreenSize(ScriptCall&, Scene* scene, f32 size);
bool SceneGetNormalMappingMinScreenSize(ScriptCall&, Scene* scene, f32& size);
void SceneSetNormalMappingFadeScreenSize(ScriptCall&, Scene* scene, f32 size);
bool SceneGetNormalMappingFadeScreenSize(ScriptCall&, Scene* scene, f32& size);
void SceneSetSpecularLightingMinScreenSize(ScriptCall&, Scene* scene, f32 size);
bool SceneGetSpecularLightingMinScreenSize(ScriptCall&, Scene* scene, f32& size);
void SceneSetSpecularLightingFadeScreenSize(ScriptCall&, Scene* scene, f32 size);
bool SceneGetSpecularLightingFadeScreenSize(ScriptCall&, Scene* scene, f32& size);
void SceneSetDynamicShadowsFadeDistance(ScriptCall&, Scene* scene, f32 distance);
bool SceneGetDynamicShadowsFadeDistance(ScriptCall&, Scene* scene, f32& distance);
void SceneSetDynamicShadowsMaxDistance(ScriptCall&, Scene* scene, f32 distance);
bool SceneGetDynamicShadowsMaxDistance(ScriptCall&, Scene* scene, f32& distance);

} // namespace EngineCore
} // namespace Halvane
