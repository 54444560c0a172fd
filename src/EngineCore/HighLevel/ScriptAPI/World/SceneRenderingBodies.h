// The bodies of the scene package's rendering rows (defined in
// AIScriptAPI_SceneRendering.cpp, listed in SceneRows.inc): background
// colour and texture, sky box, ambient colours, fog, colour filters and
// bloom. Colours cross as [0, 1] components; mode and face numbers keep the
// low byte of their unsigned value.
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

class Scene;

// The setters here return nothing, so their signature cannot tell a caller that a value was
// refused; the getters return a bool apart from the values they write through references.
void SceneSetBackgroundColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b);
bool SceneGetBackgroundColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b);
void SceneSetBackgroundTexture(ScriptCall&, Scene* scene, const char* texture);
void SceneSetBackgroundTextureUVOffset(ScriptCall&, Scene* scene, f32 u, f32 v);
void SceneSetBackgroundTextureUVScale(ScriptCall&, Scene* scene, f32 u, f32 v);
// U and V take separate modes, each cut to its low byte: 257 becomes 1 and 256 becomes 0, so a
// large number can land on a low mode instead of being rejected by the conversion.
void SceneSetBackgroundTextureAddressingMode(ScriptCall&, Scene* scene, u32 modeU, u32 modeV);
void SceneSetBackgroundTextureFilteringMode(ScriptCall&, Scene* scene, u32 mode);
void SceneSetSkyBoxColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b);
bool SceneGetSkyBoxColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b);
// The face number is narrowed the same way, so 258 addresses the same face as 2.
void SceneSetSkyBoxFaceMap(ScriptCall&, Scene* scene, u32 face, const char* texture);

void SceneSetAmbientColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b);
bool SceneGetAmbientColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b);
void SceneSetShadowAmbientColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b);
bool SceneGetShadowAmbientColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b);
void SceneSetFogDensity(ScriptCall&, Scene* scene, f32 density);
bool SceneGetFogDensity(ScriptCall&, Scene* scene, f32& density);
void SceneSetFogColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b);
bool SceneGetFogColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b);

// The factor is a fourth float after the three colour components. All four have the same type, so
// a swapped order still compiles; keep setter, getter and row in the same order.
void SceneSetColorLevels(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b, f32 factor);
bool SceneGetColorLevels(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b, f32& factor);
void SceneSetColorSaturation(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b, f32 factor);
bool SceneGetColorSaturation(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b, f32& factor);
void SceneSetColorContrast(ScriptCall&, Scene* scene, f32 contrast);
bool SceneGetColorContrast(ScriptCall&, Scene* scene, f32& contrast);
void SceneSetMonochromeFilter(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b, f32 factor);
bool SceneGetMonochromeFilter(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b, f32& factor);
void SceneSetBloomIntensity(ScriptCall&, Scene* scene, f32 intensity);
bool SceneGetBloomIntensity(ScriptCall&, Scene* scene, f32& intensity);
void SceneSetBloomThreshold(ScriptCall&, Scene* scene, f32 threshold);
bool SceneGetBloomThreshold(ScriptCall&, Scene* scene, f32& threshold);
void SceneSetBloomColoring(ScriptCall&, Scene* scene, f32 coloring);
bool SceneGetBloomColoring(ScriptCall&, Scene* scene, f32& coloring);
void SceneSetBloomMotionBlurFactor(ScriptCall&, Scene* scene, f32 factor);
bool SceneGetBloomMotionBlurFactor(ScriptCall&, Scene* scene, f32& factor);

} // namespace EngineCore
} // namespace Halvane
