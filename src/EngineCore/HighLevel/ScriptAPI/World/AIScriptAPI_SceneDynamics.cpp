// The scene package's physics rows: casts at the static geometry of
// collider objects through the scene's physics world, and its step
// settings. A miss answers the rows' failure results.
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/ScriptAPI/World/SceneDynamicsBodies.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Answers script ray casts against collider geometry, and reads or writes the physics step
// settings. Each cast row fills a fresh hit record through one shared helper, which picks the
// filtered or the unfiltered query of the scene's dynamics manager. The row copies the record to
// its out parameters only after the helper reports success, so a miss returns false and leaves
// them as they came in. The step rows ask for the same manager and fail when the scene has none.
struct ColliderHit
{
    Object* pObject = nullptr;
    Vector3 vPoint;
    Vector3 vNormal;
    f32 fDistance = 0.0f;
    u8 iSurface = 0;
};

// withSurface: only geoms whose material has that surface identifier.
bool CastAtColliders(Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz, f32 length,
                     const u32* withSurface, ColliderHit& hit)
{
    // A scene without a dynamics manager gives the same false as a ray that hits nothing; callers
    // cannot tell the two apart.
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    if (!dynamics)
        return false;
    const Ray3 ray(Vector3(px, py, pz), Vector3(dx, dy, dz), length);
    // The pointer serves as an optional argument: null means no filter, while a pointer to 0 still
    // filters, for surface 0. The identifier is narrowed to a byte, so 257 casts as 1. This query
    // does not fill iSurface, which keeps its initial 0, and the two WithID rows therefore report
    // no surface.
    if (withSurface)
        return dynamics->LaunchRayOnObjectStaticGeomWithSurfaceID(ray, (u8)*withSurface, hit.pObject, hit.vPoint,
                                                                  hit.vNormal, hit.fDistance);
    return dynamics->LaunchRayOnObjectStaticGeom(ray, hit.pObject, hit.vPoint, hit.vNormal, hit.fDistance,
                                                 hit.iSurface);
}

void Out(const ColliderHit& hit, f32& x, f32& y, f32& z, f32& i, f32& j, f32& k)
{
    // Call this only after a successful cast, since the record gives its two vectors no values of
    // its own.
    x = hit.vPoint.x, y = hit.vPoint.y, z = hit.vPoint.z;
    i = hit.vNormal.x, j = hit.vNormal.y, k = hit.vNormal.z;
}

} // namespace

bool SceneGetFirstHitCollider(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                              f32 length, Object*& object, f32& distance, f32& surface)
{
    ColliderHit hit;
    if (!CastAtColliders(scene, px, py, pz, dx, dy, dz, length, nullptr, hit))
        return false;
    // The surface byte becomes a float because the row answers in script numbers; 0 to 255 convert
    // exactly.
    object = hit.pObject, distance = hit.fDistance, surface = (f32)hit.iSurface;
    return true;
}

bool SceneGetFirstHitColliderEx(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                f32 length, Object*& object, f32& distance, f32& surface, f32& x, f32& y, f32& z,
                                f32& i, f32& j, f32& k)
{
    ColliderHit hit;
    if (!CastAtColliders(scene, px, py, pz, dx, dy, dz, length, nullptr, hit))
        return false;
    object = hit.pObject, distance = hit.fDistance, surface = (f32)hit.iSurface;
    Out(hit, x, y, z, i, j, k);
    return true;
}

bool SceneGetFirstHitColliderWithID(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                    f32 length, u32 surface, Object*& object, f32& distance)
{
    ColliderHit hit;
    if (!CastAtColliders(scene, px, py, pz, dx, dy, dz, length, &surface, hit))
        return false;
    object = hit.pObject, distance = hit.fDistance;
    return true;
}

bool SceneGetFirstHitColliderWithIDEx(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz,
                                      f32 length, u32 surface, Object*& object, f32& distance, f32& x, f32& y,
                                      f32& z, f32& i, f32& j, f32& k)
{
    ColliderHit hit;
    if (!CastAtColliders(scene, px, py, pz, dx, dy, dz, length, &surface, hit))
        return false;
    object = hit.pObject, distance = hit.fDistance;
    Out(hit, x, y, z, i, j, k);
    return true;
}

bool SceneLaunchRay(ScriptCall&, Scene* scene, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz, f32 length,
                    bool& found, f32& x, f32& y, f32& z, f32& i, f32& j, f32& k, f32& distance)
{
    ColliderHit hit;
    if (!CastAtColliders(scene, px, py, pz, dx, dy, dz, length, nullptr, hit))
        return false;
    // Only ever set to true: a miss has already returned false above, with found untouched.
    found = true;
    Out(hit, x, y, z, i, j, k);
    distance = hit.fDistance;
    return true;
}

bool SceneSetDynamicsTimeStep(ScriptCall&, Scene* scene, f32 step)
{
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    // The comma expression turns the setter call into true, so the result says that a manager was
    // there, not that it accepted the step.
    return dynamics && (dynamics->SetFixedTimeStep(step), true);
}

bool SceneGetDynamicsTimeStep(ScriptCall&, Scene* scene, f32& step)
{
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    return dynamics && (step = dynamics->GetFixedTimeStep(), true);
}

bool SceneSetDynamicsIterationsPerStep(ScriptCall&, Scene* scene, u32 iterations)
{
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    return dynamics && (dynamics->SetIterationsPerStep(iterations), true);
}

bool SceneGetDynamicsIterationsPerStep(ScriptCall&, Scene* scene, f32& iterations)
{
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    // The count leaves as a float, which is exact up to 16777216; 16777217 would read back as
    // 16777216.
    return dynamics && (iterations = (f32)dynamics->GetIterationsPerStep(), true);
}

} // namespace EngineCore
} // namespace Halvane
