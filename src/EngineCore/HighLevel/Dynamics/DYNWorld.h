// A scene's rigid-body world over ODE: one world, one hash space, one
// contact joint group and one ray geom. It steps the controllers it is
// given with a fixed time step and an accumulator (at most 1 s per frame),
// makes contact joints in its near-collision callback and reports the
// contacts to the controllers, and keeps the static triangle meshes of
// collider objects and terrain chunks, which take part in collisions and
// answer ray casts. Memory under category 13; ODE's own allocations go to
// the engine allocator (SceneDynamicsManager::Init).
//
// Static geoms have no body: in collisions they count as the world. Object
// geoms are keyed by an identifier from a counter (ascending in creation
// order, never reused while the world lives); each carries an opaque owner
// pointer and its mesh subset index for the caller. Terrain geoms are keyed
// by chunk index. The two tables are guarded by their own mutex for
// creation and removal only.
#pragma once

#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Dynamics/DYNTerrainGrid.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

struct dContact;
struct dContactGeom;
struct dxGeom;
struct dxJointGroup;
struct dxTriMeshData;

namespace Halvane {
namespace EngineCore {

struct Ray3;

class DYNWorld
{
public:
    struct StaticGeom
    {
        void* pOwner = nullptr; // the caller's object; null for terrain
        u32 iIndex = 0;         // mesh subset index, or terrain chunk index
        dxGeom* pGeom = nullptr;
        dxTriMeshData* pMeshData = nullptr;
        Array<Vector3, 13> aVertices;
        Array<int, 13> aIndices;
        bool bWarnedRange = false; // moved past the world's range once
    };
    struct RayHit
    {
        void* pOwner = nullptr;
        u32 iIndex = 0; // subset or chunk index of the geom hit
        u32 iGeomID = 0;
        Vector3 vPoint;
        Vector3 vNormal;
        f32 fDistance = 0.0f;
    };
    // Whether an object geom takes part in a ray cast.
    typedef bool (*GeomFilter)(void* context, void* owner, u32 index);

    static constexpr f32 kDefaultTimeStep = 1.0f / 120.0f;
    static constexpr u32 kDefaultIterations = 10;
    static constexpr u32 kMaxContacts = 16;
    // Fixed steps one frame may run (the 1 s cap keeps the default step to
    // about 120).
    static constexpr u32 kMaxStepsPerFrame = 10000;

    DYNWorld();
    ~DYNWorld();
    DYNWorld(const DYNWorld&) = delete;
    DYNWorld& operator=(const DYNWorld&) = delete;

    // False when the ODE world could not be made: nothing steps, casts miss.
    bool IsValid() const { return m_pWorld && m_pSpace && m_pContactGroup; }
    dxWorld* GetODEWorld() const { return m_pWorld; }
    dxSpace* GetODESpace() const { return m_pSpace; }

    // Stored as given. While it is not a positive finite number no step
    // runs (one warning at the first frame that meets it).
    void SetFixedTimeStep(f32 step);
    f32 GetFixedTimeStep() const { return m_fTimeStep; }
    // 0 becomes 1, above 100 becomes 100.
    void SetIterationsPerStep(u32 n);
    u32 GetIterationsPerStep() const { return m_iIterations; }
    f32 GetAccumulator() const { return m_fAccumulator; }
    // Fixed steps run since the world was made.
    u32 GetStepCount() const { return m_iStepCount; }
    // Back to the defaults: 10 iterations, accumulator 0, step 1/120 s.
    void ResetSettings();

    // One frame: nothing for an elapsed time of 1e-5 s or less; otherwise the
    // accumulator grows by min(elapsed, 1) and, once it holds a step, the
    // controllers (in the order given; none means the accumulator is
    // emptied) get their bodies and joints built, their settings applied,
    // as many fixed steps as the accumulator holds (at most
    // kMaxStepsPerFrame, the rest of the time dropped) and the interpolation
    // by the leftover fraction. resolver finds the other objects of joints.
    void RunOneFrame(f32 elapsed, DYNController* const* controllers, u32 count, const DYNObjectResolver* resolver);

    // --- Static geoms -------------------------------------------------------------
    // A triangle mesh (three indices per triangle, each below the vertex
    // count) placed at position and rotation; 0 when nothing was made (no
    // world, no triangle, bad indices or values).
    u32 CreateObjectStaticGeom(void* owner, u32 subset, const Array<Vector3, 13>& vertices,
                               const Array<int, 13>& indices, const Vector3& position, const Quaternion& rotation);
    void RemoveObjectStaticGeom(u32 id);
    void MoveObjectStaticGeom(u32 id, const Vector3& position, const Quaternion& rotation);
    const StaticGeom* GetObjectStaticGeom(u32 id) const;
    u32 GetObjectStaticGeomCount() const { return m_aObjectGeoms.GetCount(); }

    // The chunk's grid turned into a mesh of 2 (n-1)^2 triangles facing +y;
    // false for a grid under 2 samples per side or unusable values.
    bool CreateTerrainStaticGeom(u32 chunk, const DYNTerrainChunkGrid& grid);
    void RemoveTerrainStaticGeom(u32 chunk);
    void RemoveAllTerrainStaticGeoms();
    // Every chunk of the terrain again (none when it wants no geometry).
    void RebuildTerrainStaticGeoms(const DYNTerrainGrid& terrain);
    const StaticGeom* GetTerrainStaticGeom(u32 chunk) const;
    u32 GetTerrainStaticGeomCount() const { return m_aTerrainGeoms.GetCount(); }

    // --- Ray casts (distances from the ray's origin) -------------------------------
    // The nearest hit of the segment on the object geoms that filter (when
    // given) accepts; false for no world, no geom or a segment not longer
    // than 1e-6. distance gets the segment length on a miss.
    bool LaunchRayOnObjectStaticGeom(const Ray3& ray, RayHit& hit, f32& distance, GeomFilter filter = nullptr,
                                     void* context = nullptr);
    bool LaunchRayOnTerrainStaticGeom(const Ray3& ray, RayHit& hit, f32& distance);
    // The first hit found on any object geom, not the nearest.
    // The first hit found (no nearest search): its point, and its contact
    // normal when asked.
    bool LaunchRayOnObjectStaticGeomFast(const Vector3& origin, const Vector3& direction, f32 length, Vector3& point,
                                         Vector3* normal = nullptr);
    // Held while object geoms are built or removed; a caller that casts
    // many rays against them may hold it around the whole batch (it is not
    // recursive: never while building or removing).
    Thread::Mutex& GetObjectGeomMutex() { return m_oObjectGeomMutex; }

private:
    template <class Table> bool LaunchRay(Table& table, const Ray3& ray, RayHit& hit, f32& distance,
                                          GeomFilter filter, void* context);
    StaticGeom* BuildStaticGeom(void* owner, u32 index, const Array<Vector3, 13>& vertices,
                                const Array<int, 13>& indices, const Vector3& position, const Quaternion& rotation);
    static void DestroyStaticGeom(StaticGeom* g);
    void ResetRay();
    static void NearCallback(void* data, dxGeom* g1, dxGeom* g2);
    // For a sphere and a mesh (either order) whose collider found the
    // contacts given: contacts appended after them for faces the sphere's
    // centre lies behind, within its radius (which the collider does not
    // see); how many.
    int ProbeSphereBehindFaces(dxGeom* g1, dxGeom* g2, const double up[3], dContact* contacts, int found);
    // The unit vector against the world's gravity; zero without gravity.
    void GetUp(double up[3]) const;
    // The contacts kept while the space collides, made joints once the
    // lifts are known.
    void JoinPending();

    f32 m_fAccumulator;
    f32 m_fTimeStep;
    bool m_bStepWarned; // the step that holds the physics back was reported
    u32 m_iIterations;
    u32 m_iStepCount;
    dxWorld* m_pWorld;
    dxSpace* m_pSpace;
    dxJointGroup* m_pContactGroup;
    dxGeom* m_pRay;
    // A sphere out of the space, set where a sphere whose centre sank behind
    // a face would have to be for the face to touch it.
    dxGeom* m_pProbe;
    // Bodies of spheres met centred on a face while the space collides, and
    // the lift that sets each on that face (applied once the space is
    // unlocked).
    struct Lift
    {
        dxBody* pBody;
        Vector3 vBy;
    };
    Array<Lift, 13> m_aLifts;
    struct Pending;
    Array<Pending, 13> m_aPending;
    u32 m_iNextGeomID;
    IntegerHashTable<StaticGeom*, 13> m_aObjectGeoms;
    IntegerHashTable<StaticGeom*, 13> m_aTerrainGeoms;
    Thread::Mutex m_oObjectGeomMutex;
    Thread::Mutex m_oTerrainGeomMutex;
};

} // namespace EngineCore
} // namespace Halvane
