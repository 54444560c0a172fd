// The bodies of the scene package's ocean rows (defined in
// AIScriptAPI_SceneOcean.cpp, listed in SceneRows.inc): the ocean's creation
// and removal, its wave, fog, surface, foam, normal-map, noise, Fresnel and
// reflector settings, and the water height and normal at a point. The
// settings live in the scene whether or not it has an ocean; the surface
// colour rows and the point queries act only while it has one.
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

class Scene;

bool SceneCreateOcean(ScriptCall&, Scene* scene, u32 gridSize, f32 unitSize, f32 wavesTiling, bool& ok);
void SceneDestroyOcean(ScriptCall&, Scene* scene);
void SceneSetOceanWavesAmplitude(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanWavesAmplitude(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanWavesMeanHeight(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanWavesMeanHeight(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanWavesFrequency(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanWavesFrequency(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanUnderwaterFogDensity(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanUnderwaterFogDensity(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanUnderwaterFogColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b);
bool SceneGetOceanUnderwaterFogColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b);
void SceneSetOceanSurfaceColor(ScriptCall&, Scene* scene, f32 r, f32 g, f32 b);
bool SceneGetOceanSurfaceColor(ScriptCall&, Scene* scene, f32& r, f32& g, f32& b);
void SceneSetOceanSurfaceColorFactor(ScriptCall&, Scene* scene, f32 factor);
bool SceneGetOceanSurfaceColorFactor(ScriptCall&, Scene* scene, f32& factor);
void SceneSetOceanSurfaceColorMaxDistance(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanSurfaceColorMaxDistance(ScriptCall&, Scene* scene, f32& v);
bool SceneGetOceanHeight(ScriptCall&, Scene* scene, f32 x, f32 z, f32& height);
bool SceneGetOceanNormal(ScriptCall&, Scene* scene, f32 x, f32 z, f32& i, f32& j, f32& k);
void SceneSetOceanFoamMap(ScriptCall&, Scene* scene, const char* name);
void SceneSetOceanFoamMapTiling(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanFoamMapTiling(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanNormalMapTiling(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanNormalMapTiling(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanReflectionNoiseScale(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanReflectionNoiseScale(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanRefractionNoiseScale(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanRefractionNoiseScale(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanFresnelPower(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanFresnelPower(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanFresnelBias(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanFresnelBias(ScriptCall&, Scene* scene, f32& v);
void SceneSetOceanReflectorBias(ScriptCall&, Scene* scene, f32 v);
bool SceneGetOceanReflectorBias(ScriptCall&, Scene* scene, f32& v);

} // namespace EngineCore
} // namespace Halvane
