// A scene's physics world: the scene side of a DYNWorld. It hands the world
// the dynamics controllers of the scene's objects each frame, finds the
// other objects of joints by identifier, turns the meshes of objects that
// carry both a shape and a collider block into static triangle meshes (one
// per triangle-list subset, scale and shear baked in, each geom holding one
// reference on its object) and the chunks of a terrain (through the
// DYNTerrainGrid it is given) into chunk meshes, and answers the scene's
// collider and terrain ray casts. Also the start-up and shutdown of the
// physics library, with its allocations routed to the engine's allocator
// (memory category 13, "Dynamics").
#pragma once

#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class DYNTerrainGrid;
class DYNWorld;
class Object;
class ObjectColliderAttributes;
class Scene;
struct Ray3;
struct ResourceRef;

class File;

class SceneDynamicsManager : private DYNObjectResolver
{
public:
    SceneDynamicsManager();
    ~SceneDynamicsManager() override;
    SceneDynamicsManager(const SceneDynamicsManager&) = delete;
    SceneDynamicsManager& operator=(const SceneDynamicsManager&) = delete;

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    // Null when the physics world could not be made.
    DYNWorld* GetWorld() const { return m_pWorld; }

    // Steps the rigid bodies; runs before the scene's objects.
    void RunOneFrame(f32 dt);
    // Settings back to their defaults, terrain geoms rebuilt.
    void Reinit();
    // Removes the terrain geoms (object geoms go with their colliders).
    void Clear();

    // Stored as given (a step that is not a positive finite number holds the
    // physics back while it stands).
    void SetFixedTimeStep(f32 step);
    f32 GetFixedTimeStep() const;
    // 0 becomes 1, above 100 becomes 100.
    void SetIterationsPerStep(u32 n);
    u32 GetIterationsPerStep() const;

    // --- Terrain ---------------------------------------------------------------
    // The terrain whose chunks become static meshes (not owned; null for none).
    void SetTerrainGrid(DYNTerrainGrid* terrain) { m_pTerrain = terrain; }
    DYNTerrainGrid* GetTerrainGrid() const { return m_pTerrain; }
    void CreateTerrainStaticGeom(u32 chunk);
    void RemoveTerrainStaticGeom(u32 chunk);
    void ODERebuildSceneStaticGeom();
    void ODEClearSceneStaticGeom();

    // --- Collider objects ------------------------------------------------------------
    // Called by the collider block: entering a scene, leaving it (or losing
    // the block), and on every object update.
    void CreateObjectStaticGeom(Object* object);
    void RemoveObjectStaticGeom(Object* object, ObjectColliderAttributes* collider);
    void UpdateStaticGeom(u32 id);

    // --- Ray casts (global segment; distances from its origin) ----------------------
    bool LaunchRayOnObjectStaticGeom(const Ray3& ray, Object*& object, Vector3& point, Vector3& normal,
                                     f32& distance, u8& surface);
    bool LaunchRayOnObjectStaticGeomWithSurfaceID(const Ray3& ray, u8 surface, Object*& object, Vector3& point,
                                                  Vector3& normal, f32& distance);
    bool LaunchRayOnTerrainStaticGeom(const Ray3& ray, u32& chunk, Vector3& point, Vector3& normal, f32& distance,
                                      u8& surface);
    // The first hit found (no nearest search): its point, and its contact
    // normal when asked.
    bool LaunchRayOnObjectStaticGeomFast(const Vector3& origin, const Vector3& direction, f32 length, Vector3& point,
                                         Vector3* normal = nullptr);

    // The manager's own record: the byte 1 (the scene file does not use it);
    // Load reads one byte and ignores its value.
    bool Save(File& file) const;
    bool Load(File& file);
    // The physics world holds no resource of its own: nothing is added and
    // the answer is false.
    bool SearchReferencedResources(u32 type, Array<ResourceRef, 0>& result, bool onlyModified) const;
    // Logs the physics library's build configuration, one word a line.
    static void PrintODEConfiguration();

    // Initialises the physics library once; a second call does nothing.
    static void Init();
    // Closes it when it was initialised.
    static void Shutdown();
    static bool IsInitialized();

private:
    DYNController* Resolve(u32 objectID, bool& exists) const override;

    Scene* m_pScene;
    DYNWorld* m_pWorld;
    DYNTerrainGrid* m_pTerrain;
    Array<DYNController*, 13> m_aControllers;
};

} // namespace EngineCore
} // namespace Halvane
