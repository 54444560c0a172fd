// One running particle emitter of an object: it points to a shared
// GFXParticleSystem, holds the particles, emits, moves, ages and kills them
// and keeps a world-space box of them.
//
// The store is one block of two halves. The live half is what the device
// draws and belongs to the main thread; the work half is what an update
// (UpdateParticles) works on, either at once inside RunOneFrame or on the
// particle updater thread. Hand-over: the main thread copies live to work,
// sets kStateUpdatePending and queues the job; the update's last write is
// kStateUpdateDone; a later frame sees both bits and copies work over live.
// While pending is set the work half, the work count, the emission clock and
// delay and the isosurface data belong to the update. The state word is
// only changed by atomic read-modify-write.
//
// What the update reads of the main thread's world is captured at hand-over:
// the placement (position, rotation, factors) and the object's transform as
// two matrices, so that a setter or a moving object never races a running
// update; a new value applies from the next update on.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class File;
class GFXParticleSystem;
class GFXParticleSystemUpdater;
class GFXVertexBuffer;
class Transform;

// The particle record; the device draws arrays of it.
struct GFXParticle
{
    f32 fAge;            // life units since birth (an eighth of a second x the life factor)
    Vector3 vPosition;   // world space, or the object's space for object-space systems
    f32 fSize;           // half-width of the sprite
    GFXColor oColor;
    Vector3 vVelocity;   // units per second, same space as the position
    u8 iLife;            // age at which it dies
    i8 iGravity;
    u8 iSizeMultiplier;  // 255 means 1
    u16 iAngle;          // 65,535ths of a turn
    i8 iSpin;            // -127..127
};

// What a particle update asks of the scene its emitter lives in. The scene
// layer answers it; null means no scene (no collisions). Terrain queries
// may come from the updater thread; collider rays only from the main thread.
class GFXParticleScene
{
public:
    virtual ~GFXParticleScene() {}
    virtual bool HasTerrain() const { return false; }
    // Ground height and its unit normal at world (x, z); false outside.
    virtual bool GetTerrainHeightAndNormal(f32 x, f32 z, f32& height, Vector3& normal) const { return false; }
    virtual bool HasColliders() const { return false; }
    // A hit of the world segment origin + direction x [0, length] on
    // collider objects' static geometry (the first one found, not
    // necessarily the nearest), with its surface normal.
    virtual bool LaunchColliderRay(const Vector3& origin, const Vector3& direction, f32 length,
                                   Vector3& normal) const
    {
        return false;
    }
    // The lock of the colliders' static geometry (the scene's physics world
    // keeps it); an update that casts collider rays holds it from its first
    // particle to its last. Null: there is none to hold.
    virtual Thread::Mutex* GetColliderMutex() const { return nullptr; }
};

class GFXParticleSystemInstance : public GFXRenderable
{
public:
    enum State : u32
    {
        kStatePaused = 0x02,
        kStateRestart = 0x04,
        kStateUpdatePending = 0x08,
        kStateUpdateDone = 0x10
    };

    struct IsosurfaceGridPoint
    {
        f32 fValue;
        Vector3 vPosition;
        Vector3 vNormal;
    };
    // The eight corners of a grid cell (corner n at offset 0 (0,0,0),
    // 1 (1,0,0), 2 (1,1,0), 3 (0,1,0), 4 (0,0,1), 5 (1,0,1), 6 (1,1,1),
    // 7 (0,1,1) from the cell's lowest point).
    struct IsosurfaceGridCell
    {
        const Vector3* aPositions[8];
        const f32* aValues[8];
        const Vector3* aNormals[8];
    };

    static const u32 kIsosurfaceGridSide = 32;
    static const u32 kIsosurfaceMaxVertices = 32768;
    static constexpr f32 kIsosurfaceLevel = 0.9f;

    GFXParticleSystemInstance();
    ~GFXParticleSystemInstance() override;

    GFXParticleSystemInstance& Play();
    GFXParticleSystemInstance& Pause();
    GFXParticleSystemInstance& Stop();

    // Holds one reference; a definition without auto start empties the
    // instance and leaves it paused, waiting for a restart.
    void SetParticleSystem(GFXParticleSystem* system);
    GFXParticleSystem* GetParticleSystem() const { return m_pSystem; }

    // The frame step (main thread); true while live particles remain.
    // updater: where asynchronous updates go (null: they run here).
    bool RunOneFrame(f32 frameTime, const GFXParticleScene* scene, GFXParticleSystemUpdater* updater = nullptr);
    void Reinit();
    // One simulation step over the work half; ends by setting update done.
    void UpdateParticles(f32 elapsed, const GFXParticleScene* scene);

    void CreateOneParticle();
    void CreateSomeParticles(f32 elapsed);
    bool CreateParticleList();
    void DestroyParticleList();
    void UpdateBoundingBox(f32 blend);

    bool SearchReferencedResources(u32 type, Array<ResourceRef, 0>& out, bool onlyModified) const;
    // The block inside object records: a section with u8 1, the
    // definition's name, the position and the rotation.
    bool Save(File& file) const;
    // True when the definition was found (the caller drops the instance
    // otherwise); a block cut short is refused without being read.
    bool Load(File& file);

    // --- Isosurface ---------------------------------------------------------------
    bool CreateIsosurface();
    void DestroyIsosurface();
    void UpdateIsosurface(f32 elapsed);
    void IsosurfaceCalculateIntersection(const IsosurfaceGridCell& cell, int cubeIndex, f32 isoLevel);
    int IsosurfaceIndexCube(const IsosurfaceGridCell& cell, f32 isoLevel) const;
    void UpdateIsosurfaceVB();
    GFXVertexBuffer* GetIsosurfaceVB() const { return m_pIsosurfaceVB; }
    // Position, normal pairs of the last update.
    const Array<Vector3, 0>& GetIsosurfaceVertices() const { return m_aIsosurfaceVertices; }

    // --- Placement and factors (main thread) -------------------------------------
    void SetTransform(const Transform* transform) { m_pTransform = transform; }
    const Transform* GetTransform() const { return m_pTransform; }
    void SetPosition(const Vector3& v) { m_oPlacement.vPosition = v; }
    void SetRotation(const Quaternion& q) { m_oPlacement.qRotation = q; }
    void SetGenerationRateFactor(f32 v) { m_oPlacement.fGenerationRateFactor = v; }
    void SetUniformScale(f32 v) { m_oPlacement.fUniformScale = v; }
    void SetLifeTimeFactor(f32 v) { m_oPlacement.fLifeTimeFactor = v; }
    void SetInitialSpeedFactor(f32 v) { m_oPlacement.fInitialSpeedFactor = v; }
    const Vector3& GetPosition() const { return m_oPlacement.vPosition; }
    const Quaternion& GetRotation() const { return m_oPlacement.qRotation; }
    f32 GetGenerationRateFactor() const { return m_oPlacement.fGenerationRateFactor; }
    f32 GetUniformScale() const { return m_oPlacement.fUniformScale; }
    f32 GetLifeTimeFactor() const { return m_oPlacement.fLifeTimeFactor; }
    f32 GetInitialSpeedFactor() const { return m_oPlacement.fInitialSpeedFactor; }

    // --- What the renderer and the sfx block read (main thread) -------------------
    u32 GetState() const { return m_iState.load(std::memory_order_acquire); }
    const GFXParticle* GetParticles() const { return m_pParticles; }
    u16 GetParticleCount() const { return m_iLiveCount; }
    u16 GetCapacity() const { return m_iCapacity; }
    const Vector3& GetBoundingBoxMin() const { return m_vBoxMin; }
    const Vector3& GetBoundingBoxMax() const { return m_vBoxMax; }
    f32 GetPendingUpdateTime() const { return m_fPendingUpdateTime; }
    f32 GetEmissionDelay() const { return m_fEmissionDelay; }

    // Called by the updater on the main thread for a queued job it drops
    // (it is being destroyed): the update will never run.
    void OnUpdateDropped();

private:
    GFXParticleSystemInstance(const GFXParticleSystemInstance&) = delete;
    GFXParticleSystemInstance& operator=(const GFXParticleSystemInstance&) = delete;

    struct Placement
    {
        Vector3 vPosition = Vector3(0.0f, 0.0f, 0.0f);
        Quaternion qRotation = Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
        f32 fGenerationRateFactor = 1.0f;
        f32 fUniformScale = 1.0f;
        f32 fLifeTimeFactor = 1.0f;
        f32 fInitialSpeedFactor = 8.0f;
    };
    // The object's transform as the update sees it: points by the whole
    // transform, vectors by rotation and shear only, and their inverses.
    struct Frame
    {
        bool bHasTransform = false;
        Matrix44 oPoint;
        Matrix44 oVector;
        Matrix44 oPointInverse;
        Matrix44 oVectorInverse;
    };

    // Main thread: captures placement and transform for the next update.
    void CaptureForUpdate();
    // Main thread: while an update is pending and not done, sleeps 1 ms at
    // a time; a job that can no longer run (the updater stopped) is taken
    // back so the wait ends.
    void WaitForPendingUpdate();
    void Publish(f32 blend);

    std::atomic<u32> m_iState;
    GFXParticleSystem* m_pSystem;
    GFXParticle* m_pParticles; // 2 x capacity records, live half first
    u16 m_iCapacity;
    u16 m_iLiveCount;
    f32 m_fEmissionClock;
    f32 m_fEmissionDelay;
    Placement m_oPlacement;     // main thread's values
    Placement m_oWorkPlacement; // captured for the update
    Frame m_oWorkFrame;
    const Transform* m_pTransform;
    Vector3 m_vBoxMin;
    Vector3 m_vBoxMax;
    GFXParticle* m_pWorkParticles;
    u16 m_iWorkCount;
    f32 m_fPendingUpdateTime;
    GFXParticleSystemUpdater* m_pUpdater; // holds our job while pending (main thread)

    GFXVertexBuffer* m_pIsosurfaceVB;
    Array<Vector3, 0> m_aIsosurfaceVertices;
    Array<IsosurfaceGridPoint, 0> m_aIsosurfaceGrid;
};

} // namespace EngineCore
} // namespace Halvane
