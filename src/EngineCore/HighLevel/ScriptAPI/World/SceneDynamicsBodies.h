// The bodies of the scene package's physics rows (defined in
// AIScriptAPI_SceneDynamics.cpp, listed in SceneRows.inc): ray casts at the
// static geometry of collider objects and the fixed time step and solver
// iterations of the scene's physics world. Distances are measured along the
// segment from its origin; the segment is the direction times the length,
// the direction not normalised.
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

class Object;
class Scene;

bool SceneGetFirstHitCollider(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                              f32 length, Object*& hit, f32& distance, f32& surface);
bool SceneGetFirstHitColliderEx(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                f32 length, Object*& hit, f32& distance, f32& surface, f32& x, f32& y, f32& z,
                                f32& i, f32& j, f32& k);
bool SceneGetFirstHitColliderWithID(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                    f32 length, u32 surface, Object*& hit, f32& distance);
bool SceneGetFirstHitColliderWithIDEx(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                      f32 length, u32 surface, Object*& hit, f32& distance, f32& x, f32& y, f32& z,
                                      f32& i, f32& j, f32& k);
bool SceneLaunchRay(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz, f32 length,
                    bool& hit, f32& x, f32& y, f32& z, f32& i, f32& j, f32& k, f32& distance);

bool SceneSetDynamicsTimeStep(ScriptCall&, Scene* scene, f32 step);
bool SceneGetDynamicsTimeStep(ScriptCall&, Scene* scene, f32& step);
bool SceneSetDynamicsIterationsPerStep(ScriptCall&, Scene* scene, u32 iterations);
bool SceneGetDynamicsIterationsPerStep(ScriptCall&, Scene* scene, f32& iterations);

} // namespace EngineCore
} // namespace Halvane
