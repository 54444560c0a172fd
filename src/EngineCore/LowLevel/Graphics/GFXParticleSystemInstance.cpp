/*
 * Simulates one particle emitter and prepares its particles for drawing. RunOneFrame drives it: it
 * builds the store, honours a restart, publishes a finished update and then starts the next one,
 * running UpdateParticles on the spot or queuing it on the updater. An update first emits
 * particles, then ages, moves, collides and shades the work half, and Publish copies the result
 * over the live half and refreshes the box. The state bits decide which side may touch the work
 * data, so code that frees or resets it has to go through WaitForPendingUpdate first.
 */
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXEffectFiles.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>
#include <cstring>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

namespace {

const f32 kPi = 3.1415927f;

f32 Sin(f32 x) { return Math::FastSin(x); }
f32 Cos(f32 x) { return Math::FastCos(x); }

bool IsIdentity(const Quaternion& q)
{
    // Tests for w near +1 only. (0, 0, 0, -1) is the same rotation but fails the test, which
    // merely costs the caller a needless transform.
    return std::fabs(q.x) < 1e-6f && std::fabs(q.y) < 1e-6f && std::fabs(q.z) < 1e-6f &&
           std::fabs(q.w - 1.0f) < 1e-6f;
}

Vector3 Reflect(const Vector3& v, const Vector3& n)
{
    // n has to be of unit length. With v = (3, -4, 0) and n = (0, 1, 0) the dot product is -4, and
    // the result is (3, 4, 0).
    return v - n * (2.0f * v.Dot(n));
}

// Row-vector affine matrix from the images of the origin and of the unit axes.
Matrix44 MatrixFromImages(const Vector3& o, const Vector3& x, const Vector3& y, const Vector3& z, bool affine)
{
    // The images of the unit points contain the translation, so it is subtracted to leave pure
    // axis rows and stored once in the last row. For vectors o is ignored and the last row stays
    // zero.
    const Vector3 t = affine ? o : Vector3(0.0f, 0.0f, 0.0f);
    const Vector3 ax = x - t, ay = y - t, az = z - t;
    return Matrix44(ax.x, ax.y, ax.z, 0.0f, ay.x, ay.y, ay.z, 0.0f, az.x, az.y, az.z, 0.0f, t.x, t.y, t.z, 1.0f);
}

Vector3 ApplyPoint(const Matrix44& m, const Vector3& v) { return m.TransformVector34(v); }
Vector3 ApplyVector(const Matrix44& m, const Vector3& v) { return m.TransformVector33(v); }

} // namespace

GFXParticleSystemInstance::GFXParticleSystemInstance()
    : m_iState(0), m_pSystem(nullptr), m_pParticles(nullptr), m_iCapacity(0), m_iLiveCount(0),
      m_fEmissionClock(0.0f), m_fEmissionDelay(0.0f), m_pTransform(nullptr), m_vBoxMin(0.0f, 0.0f, 0.0f),
      m_vBoxMax(0.0f, 0.0f, 0.0f), m_pWorkParticles(nullptr), m_iWorkCount(0), m_fPendingUpdateTime(0.0f),
      m_pUpdater(nullptr), m_pIsosurfaceVB(nullptr)
{
}

GFXParticleSystemInstance::~GFXParticleSystemInstance()
{
    // The order matters: this call waits for a running update, which still reads the definition
    // and may write the isosurface arrays. Only after it can those be released.
    DestroyParticleList();
    DestroyIsosurface();
    SetParticleSystem(nullptr);
    m_aIsosurfaceVertices.RemoveAll(true);
    m_aIsosurfaceGrid.RemoveAll(true);
}

GFXParticleSystemInstance& GFXParticleSystemInstance::Play()
{
    // A restart requested by Stop stays set, so the next RunOneFrame goes through Reinit, now
    // unpaused, and creates the initial particles again.
    m_iState.fetch_and(~(u32)kStatePaused);
    return *this;
}

GFXParticleSystemInstance& GFXParticleSystemInstance::Pause()
{
    m_iState.fetch_or(kStatePaused);
    return *this;
}

GFXParticleSystemInstance& GFXParticleSystemInstance::Stop()
{
    // Only the live count is reset here, as the work half may belong to a running update.
    // RunOneFrame tests the restart bit before it publishes, so that update's result cannot bring
    // the particles back.
    m_iLiveCount = 0;
    m_iState.fetch_or(kStatePaused | kStateRestart);
    return *this;
}

void GFXParticleSystemInstance::SetParticleSystem(GFXParticleSystem* system)
{
    // Setting the same definition again changes nothing: neither the reference count nor the play
    // state.
    if (system == m_pSystem)
        return;
    if (m_pSystem)
        m_pSystem->Release();
    m_pSystem = system;
    if (!m_pSystem)
        return;
    m_pSystem->AddRef();
    if (!(m_pSystem->GetSystemFlags() & GFXParticleSystem::kFlagAutoStart))
    {
        m_iLiveCount = 0;
        m_iState.fetch_or(kStatePaused | kStateRestart);
    }
}

void GFXParticleSystemInstance::OnUpdateDropped()
{
    // Clearing the pending bit gives the work half back to the main thread, and the next
    // RunOneFrame can copy into it and start a new update.
    m_pUpdater = nullptr;
    m_iState.fetch_and(~(u32)kStateUpdatePending);
}

void GFXParticleSystemInstance::WaitForPendingUpdate()
{
    for (;;)
    {
        const u32 s = m_iState.load(std::memory_order_acquire);
        // Leaves at once when nothing is pending, and also when the update is done but not
        // published. In the second case both bits stay set, and the caller decides what happens to
        // the result.
        if ((s & (kStateUpdatePending | kStateUpdateDone)) != kStateUpdatePending)
            return;
        // Nobody runs the job any more: take it back instead of waiting.
        if (!m_pUpdater || !m_pUpdater->IsRunning())
        {
            // The job has to leave the queue before the wait ends, because the caller may free the
            // particle store right afterwards.
            if (m_pUpdater)
                m_pUpdater->RemoveJobsOf(this);
            m_pUpdater = nullptr;
            // Loaded afresh, since the update may have finished after the test above. If it did,
            // the bits are left as after a normal finish.
            if (!(m_iState.load(std::memory_order_acquire) & kStateUpdateDone))
                m_iState.fetch_and(~(u32)kStateUpdatePending);
            return;
        }
        usleep(1000);
    }
}

// ---------------------------------------------------------------------------
// Store

bool GFXParticleSystemInstance::CreateParticleList()
{
    const u16 n = m_pSystem ? m_pSystem->GetParticleMaxCount() : 0;
    // An existing store counts as success and is not resized; RunOneFrame destroys it first when
    // the capacity has changed.
    if (!n || m_pParticles)
        return m_pParticles != nullptr;
    // With n = 100 the block has 200 records: 0 to 99 are the live half, 100 to 199 the work half.
    // Only m_pParticles owns memory; m_pWorkParticles points into the same block.
    m_pParticles = (GFXParticle*)Memory::OptimizedMalloc((u32)sizeof(GFXParticle) * 2u * n, 0, __FILE__, __LINE__);
    if (!m_pParticles)
    {
        m_iCapacity = 0;
        return false;
    }
    std::memset((void*)m_pParticles, 0, sizeof(GFXParticle) * 2u * n);
    m_iCapacity = n;
    m_pWorkParticles = m_pParticles + n;
    return true;
}

void GFXParticleSystemInstance::DestroyParticleList()
{
    // Has to come first, as an update may still be writing to the work half that is freed below.
    WaitForPendingUpdate();
    // The size is computed from the capacity the block was allocated with, not from the
    // definition, whose maximum may have changed since. That is why m_iCapacity is cleared only
    // afterwards.
    if (m_pParticles)
        Memory::OptimizedFree(m_pParticles, (u32)sizeof(GFXParticle) * 2u * m_iCapacity);
    m_pParticles = nullptr;
    m_pWorkParticles = nullptr;
    m_iCapacity = 0;
    m_iLiveCount = 0;
    m_iWorkCount = 0;
    m_iState.fetch_and(~(u32)(kStateUpdatePending | kStateUpdateDone));
}

// ---------------------------------------------------------------------------
// Emission

void GFXParticleSystemInstance::CreateSomeParticles(f32 elapsed)
{
    // Births are paid for from the emission clock, each costing one interval. The time of this
    // step is added at the end, so it counts toward births from the next step on.
    const GFXParticleSystem::Params& d = m_pSystem->GetParams();
    if (m_iWorkCount < m_iCapacity)
    {
        const f32 rate = m_oWorkPlacement.fGenerationRateFactor * (f32)d.iGenerationRate / 255.0f;
        // Keeps a zero rate away from the division below.
        if (!(rate < 1e-6f))
        {
            // A rate of 1 fills the maximum count in one second: with iGenerationRate 255, factor
            // 1 and iMaxCount 100 the interval is 0.01 s.
            const f32 interval = 1.0f / (rate * (f32)d.iMaxCount);
            // Subtracting intervals instead of clearing the clock carries the remainder over. With
            // interval 0.01, no delay and the clock at 0.025, two particles are born and 0.005 is
            // left.
            while (m_fEmissionClock - m_fEmissionDelay > interval && m_iWorkCount < m_iCapacity)
            {
                CreateOneParticle();
                m_fEmissionClock -= interval;
            }
        }
    }
    // The clock also runs while the store is full, so the time gathered then turns into births
    // once particles die.
    m_fEmissionClock += elapsed;
}

void GFXParticleSystemInstance::CreateOneParticle()
{
    // Needs a definition and a captured placement and frame, so CaptureForUpdate has to run before
    // it.
    const GFXParticleSystem::Params& d = m_pSystem->GetParams();
    const Placement& pl = m_oWorkPlacement;
    // Takes the next slot without a bounds check; both callers test m_iWorkCount against
    // m_iCapacity first.
    GFXParticle& p = m_pWorkParticles[m_iWorkCount++];
    const Vector3 P = pl.vPosition;
    const f32 p0 = d.aEmitterParams[0], p1 = d.aEmitterParams[1];
    Vector3 position = P, direction(0.0f, 0.0f, 0.0f);
    switch (d.iEmitterType)
    {
    case GFXParticleSystem::kEmitterTypePoint:
    {
        const f32 x = Math::Rand(-1.0f, 1.0f);
        const f32 y = Math::Rand(-1.0f, 1.0f);
        const f32 z = Math::Rand(-1.0f, 1.0f);
        direction = Vector3(x, y, z);
        break;
    }
    case GFXParticleSystem::kEmitterTypeCone:
    {
        // a tilts the direction away from -Z and b turns it around that axis; a = 0 gives (0, 0,
        // -1).
        const f32 a = Math::Rand() * p0;
        const f32 b = Math::Rand(-kPi, kPi);
        direction = Vector3(Sin(a) * Sin(b), Sin(a) * Cos(b), -Cos(a));
        break;
    }
    case GFXParticleSystem::kEmitterTypeDisc:
    case GFXParticleSystem::kEmitterTypeCircle:
    {
        // The disc draws a radius scaled by p1, while the circle keeps every particle on the rim.
        // Both lean outward from -Z by the angle p0, so p0 = 0 emits straight along -Z.
        const f32 r = d.iEmitterType == GFXParticleSystem::kEmitterTypeDisc ? Math::Rand() * p1 : p1;
        const f32 c = Math::Rand(-kPi, kPi);
        position = P + Vector3(r * Cos(c), r * Sin(c), 0.0f);
        direction = Vector3(Sin(p0) * Cos(c), Sin(p0) * Sin(c), -Cos(p0));
        break;
    }
    case GFXParticleSystem::kEmitterTypeSphere:
    {
        const f32 a = Math::Rand(-kPi, kPi);
        const f32 b = Math::Rand(-kPi, kPi);
        position = P + Vector3(Cos(a) * Cos(b), Sin(a) * Cos(b), Sin(b)) * p1;
        direction = position * p0;
        break;
    }
    default:
        break;
    }
    p.fAge = 0.0f;
    // The random part only shortens the life. With iLifeTime 80 and iLifeTimeRandom 51, up to 51 /
    // 255 = 0.2 is taken off, giving 64 to 80 units, or 8 to 10 seconds at a life factor of 1.
    p.iLife = (u8)(i32)((f32)d.iLifeTime * (1.0f - Math::Rand(0.0f, (f32)d.iLifeTimeRandom / 255.0f)));
    p.iGravity = (i8)(i32)((f32)d.iGravity * (1.0f - Math::Rand(0.0f, (f32)d.iGravityRandom / 255.0f)));
    const f32 speed = pl.fInitialSpeedFactor * (f32)d.iInitialSpeed / 255.0f *
                      (1.0f - Math::Rand(0.0f, (f32)d.iInitialSpeedRandom / 255.0f));
    // The emitter cases set only a heading; its length is dropped here so that speed alone decides
    // how fast the particle starts.
    direction.Normalize();
    p.vVelocity = direction * speed;
    // Kept in the record because each update computes the size anew from the stage sizes and needs
    // this particle's own share again.
    p.iSizeMultiplier = (u8)(i32)((1.0f - Math::Rand(0.0f, (f32)d.iScaleRandom / 255.0f)) * 255.0f);
    p.fSize = (f32)p.iSizeMultiplier / 255.0f * d.aSizes[0];
    p.oColor = d.aColors[0];
    if ((f32)d.iRotationSpeed / 255.0f >= 1e-6f)
    {
        p.iAngle = (u16)(i32)Math::Rand(0.0f, 65535.0f);
        const f32 k = Math::Rand(0.0f, (f32)d.iRotationSpeedRandom / 255.0f);
        const f32 s = Math::Rand(-1.0f, 1.0f);
        // The sign of a second draw picks the direction of the spin, k reduces its strength: k =
        // 0.5 gives 63 or -63.
        const f32 sign = s > 0.0f ? 1.0f : (s < 0.0f ? -1.0f : 0.0f);
        p.iSpin = (i8)(i32)((1.0f - k) * 127.0f * sign);
    }
    else
    {
        p.iAngle = 0;
        p.iSpin = 0;
    }
    if (!IsIdentity(pl.qRotation))
    {
        // Turns the offset around the emitter's position, not the position itself, so rotating the
        // emitter does not move it.
        position = P + pl.qRotation.TransformVector(position - P);
        p.vVelocity = pl.qRotation.TransformVector(p.vVelocity);
    }
    // A world-space particle leaves the object's space here, once, and no longer follows the
    // object. Object-space particles stay local, and the update converts them only for collisions.
    if (m_oWorkFrame.bHasTransform && !(d.iFlags & GFXParticleSystem::kFlagObjectSpace))
    {
        position = ApplyPoint(m_oWorkFrame.oPoint, position);
        p.vVelocity = ApplyVector(m_oWorkFrame.oVector, p.vVelocity);
    }
    p.vPosition = position;
}

// ---------------------------------------------------------------------------
// Update step

namespace {

// Below this many particles an update computes the per-particle factors
// directly; from it on it fills the tables first (cheaper than one division
// per particle). Both ways run the same expression, so the values match.
const u32 kTableMinParticles = 256;

// What the size of the stage is multiplied by, for a size multiplier byte.
inline f32 SizeFactor(f32 sizeScale, u8 multiplier)
{
    return sizeScale * (f32)multiplier / 255.0f;
}

// What is added to the angle before it wraps at 65,535, for a spin byte:
// at least one step, backwards (as 65,535 - step, modulo 2^32) for spins
// below 1.
inline u32 SpinAdd(i8 spin, u16 spinRate, f32 elapsed)
{
    const i32 magnitude = spin < 0 ? -(i32)spin : (i32)spin;
    // Spin 127 at spinRate 65535 over 0.01 s gives 655 steps. Spin -127 adds 65535 - 655 = 64880
    // instead, so an angle of 1000 becomes 65880, which wraps to 345, that is 1000 - 655.
    i32 delta = (i32)((f32)magnitude * (f32)spinRate / 127.0f * elapsed);
    if (delta < 1)
        delta = 1;
    return spin >= 1 ? (u32)delta : 65535u - (u32)delta;
}

} // namespace

void GFXParticleSystemInstance::UpdateParticles(f32 elapsed, const GFXParticleScene* scene)
{
    if (!m_pSystem || !m_pWorkParticles)
    {
        // Done has to be reported even when there is nothing to simulate; otherwise the pending
        // bit would stay and RunOneFrame would never start another update.
        m_iState.fetch_or(kStateUpdateDone, std::memory_order_release);
        return;
    }
    const GFXParticleSystem::Params& d = m_pSystem->GetParams();
    const u32 flags = d.iFlags;
    // Pausing stops only the births. Particles already alive go on moving, ageing and dying.
    if (!(m_iState.load(std::memory_order_acquire) & kStatePaused))
        CreateSomeParticles(elapsed);

    f32 friction = (f32)d.iFriction / 127.0f * elapsed * 16.0f;
    // The clamp keeps long steps stable: age / life is below 1 in the loop, so friction can slow a
    // particle but never reverse it.
    friction = friction < -1.0f ? -1.0f : (friction > 1.0f ? 1.0f : friction);
    const bool applyFriction = std::fabs(friction) >= 1e-6f;
    const bool terrain = (flags & GFXParticleSystem::kFlagTerrainCollisions) && scene && scene->HasTerrain();
    const bool colliders = (flags & GFXParticleSystem::kFlagColliderCollisions) && scene && scene->HasColliders();
    const bool dieOnHit = (flags & GFXParticleSystem::kFlagDieOnCollision) != 0;
    const bool objectSpace = (flags & GFXParticleSystem::kFlagObjectSpace) && m_oWorkFrame.bHasTransform;
    // Ages run at 8 units per second; a life factor of 2 halves that and doubles the life. The
    // factor divides, so it must not be zero.
    const f32 ageStep = 8.0f * elapsed / m_oWorkPlacement.fLifeTimeFactor;
    const u16 spinRate = (u16)(i32)((f32)d.iRotationSpeed / 255.0f * 65535.0f);
    const f32 sizeScale = d.fScale * m_oWorkPlacement.fUniformScale;
    const Frame& frame = m_oWorkFrame;

    // The definition's values in locals: stores into the records cannot
    // alias them, so the loop keeps them in registers.
    const f32 time1 = (f32)d.iTime1 / 255.0f, time2 = (f32)d.iTime2 / 255.0f;
    GFXColor colors[4];
    f32 sizes[4], sizeSteps[3];
    for (u32 k = 0; k < 4; ++k)
    {
        colors[k] = d.aColors[k];
        sizes[k] = d.aSizes[k];
    }
    for (u32 k = 0; k < 3; ++k)
        sizeSteps[k] = sizes[k + 1] - sizes[k];

    // The lock spans the whole loop. Dead particles leave an iteration by continue, never by
    // return, so the unlock after the loop is always reached.
    Thread::Mutex* colliderMutex = colliders ? scene->GetColliderMutex() : nullptr;
    if (colliderMutex)
        colliderMutex->Lock();

    GFXParticle* const particles = m_pWorkParticles;
    u32 count = m_iWorkCount;
    // Decided once, after the births. Kills lower count during the loop, but the choice must stay
    // the same, as the tables are filled only here.
    const bool tabled = count >= kTableMinParticles;
    f32 sizeFactors[256];
    u32 spinAdds[256];
    if (tabled)
    {
        for (u32 m = 0; m < 256; ++m)
            sizeFactors[m] = SizeFactor(sizeScale, (u8)m);
        // Indexed by the spin's bit pattern, so spin -1 is entry 255. With spinRate 0 the table
        // stays unfilled, and the loop skips its lookup under the same condition.
        if (spinRate != 0)
            for (u32 k = 0; k < 256; ++k)
                spinAdds[k] = SpinAdd((i8)(u8)k, spinRate, elapsed);
    }

    // A dead particle takes the last one's place, which is done next.
    auto Kill = [particles, &count](u32 i) {
        // With count 5, killing record 1 moves record 4 into its place and leaves 4. The caller
        // must continue without advancing i, or the moved record would miss this step. The order
        // of particles is not kept.
        if (i + 1 < count)
            particles[i] = particles[count - 1];
        --count;
    };
    for (u32 i = 0; i < count;)
    {
        GFXParticle& p = particles[i];
        p.fAge += ageStep;
        const f32 life = (f32)p.iLife;
        if (p.fAge >= life)
        {
            Kill(i);
            continue;
        }
        if (colliders)
        {
            // The ray covers the path ahead, before the move below, so a fast particle cannot skip
            // through thin geometry between two positions.
            const Vector3 step = p.vVelocity * elapsed;
            const f32 length = step.Length();
            if (length >= 1e-6f)
            {
                // Rays are cast in world space; an object-space particle is
                // carried there, and the bounce carried back.
                Vector3 origin = p.vPosition, direction = step * (1.0f / length);
                if (objectSpace)
                {
                    origin = ApplyPoint(frame.oPoint, origin);
                    direction = ApplyVector(frame.oVector, direction).Normalize();
                }
                Vector3 n;
                if (scene->LaunchColliderRay(origin, direction, length, n))
                {
                    if (dieOnHit)
                    {
                        Kill(i);
                        continue;
                    }
                    Vector3 v = objectSpace ? ApplyVector(frame.oVector, p.vVelocity) : p.vVelocity;
                    // The mean of the incoming and the mirrored velocity has no part along the
                    // normal, so the particle slides on. (3, -4, 0) on a floor with normal (0, 1,
                    // 0) becomes (3, 0, 0).
                    v = (v + Reflect(v, n)) * 0.5f;
                    p.vVelocity = objectSpace ? ApplyVector(frame.oVectorInverse, v) : v;
                }
            }
        }
        // Moves with the velocity from before gravity and friction; their change shows in the next
        // step.
        p.vPosition += p.vVelocity * elapsed;
        // A value of 32 is an acceleration of one unit per second squared. It acts along y of the
        // particle's own space, so an object-space system falls along the object's y axis.
        if (p.iGravity != 0)
            p.vVelocity.y -= (f32)p.iGravity * elapsed / 32.0f;
        // The drag grows with age, from almost nothing at birth to the full factor at the end of
        // life.
        if (applyFriction)
            p.vVelocity -= p.vVelocity * (p.fAge / life) * friction;
        if (terrain)
        {
            const Vector3 world = objectSpace ? ApplyPoint(frame.oPoint, p.vPosition) : p.vPosition;
            f32 h = 0.0f;
            Vector3 n;
            // Checked after the move, so a particle that has sunk below the ground is lifted back
            // onto it in the same step.
            if (scene->GetTerrainHeightAndNormal(world.x, world.z, h, n) && world.y < h)
            {
                if (dieOnHit)
                {
                    Kill(i);
                    continue;
                }
                Vector3 v = objectSpace ? ApplyVector(frame.oVector, p.vVelocity) : p.vVelocity;
                v = (v + Reflect(v, n)) * 0.5f;
                if (objectSpace)
                {
                    p.vPosition = ApplyPoint(frame.oPointInverse, Vector3(world.x, h, world.z));
                    p.vVelocity = ApplyVector(frame.oVectorInverse, v);
                }
                else
                {
                    p.vPosition.y = h;
                    p.vVelocity = v;
                }
            }
        }
        // Colour and size by stage: 0 until time 1, 1 until time 2, then 2,
        // each blended toward the next by the fraction g of its span.
        const f32 t1 = time1 * life, t2 = time2 * life;
        u32 from;
        f32 g;
        // With life 80, iTime1 51 and iTime2 204 the limits are 16 and 64; age 40 lies in stage 1
        // with g = 24 / 48 = 0.5. No division is by zero: a stage is entered only when the age
        // lies inside its span, so an empty span is passed over.
        if (p.fAge < t1)
        {
            from = 0;
            g = p.fAge / t1;
        }
        else if (p.fAge < t2)
        {
            from = 1;
            g = (p.fAge - t1) / (t2 - t1);
        }
        else
        {
            from = 2;
            g = (p.fAge - t2) / (life - t2);
        }
        GFXColor c = colors[from];
        c.FadeToColor(colors[from + 1], g);
        p.oColor = c;
        const f32 size = sizes[from] + g * sizeSteps[from];
        p.fSize = size * (tabled ? sizeFactors[p.iSizeMultiplier] : SizeFactor(sizeScale, p.iSizeMultiplier));
        if (spinRate != 0)
        {
            const u32 add = tabled ? spinAdds[(u8)p.iSpin] : SpinAdd(p.iSpin, spinRate, elapsed);
            p.iAngle = (u16)(((u32)p.iAngle + add) % 65535u);
        }
        ++i;
    }
    m_iWorkCount = (u16)count;
    if (colliderMutex)
        colliderMutex->Unlock();
    // Has to run before done is set, because from then on the main thread may read the isosurface
    // data.
    if (flags & GFXParticleSystem::kFlagIsosurface)
        UpdateIsosurface(elapsed);
    // The release order makes all particle writes visible to a thread that sees this bit with an
    // acquire load. Nothing of the work data may be touched after it.
    m_iState.fetch_or(kStateUpdateDone, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Bounding box

void GFXParticleSystemInstance::UpdateBoundingBox(f32 blend)
{
    const bool objectSpace =
        m_pTransform && m_pSystem && (m_pSystem->GetSystemFlags() & GFXParticleSystem::kFlagObjectSpace);
    // With no live particles the box collapses at once to the emitter's position, without
    // blending.
    if (m_iLiveCount == 0 || !m_pParticles)
    {
        Vector3 at = m_oPlacement.vPosition;
        if (m_pTransform)
            m_pTransform->LocalToGlobal(at, true, true, true, true);
        m_vBoxMin = m_vBoxMax = at;
        return;
    }
    auto world = [&](u32 i) {
        Vector3 v = m_pParticles[i].vPosition;
        if (objectSpace)
            m_pTransform->LocalToGlobal(v, true, true, true, true);
        return v;
    };
    Vector3 lo = world(0), hi = lo;
    // Particle 0 and up to 16 random others stand for the whole set, so the cost does not grow
    // with the count. The box is an estimate that a particle can lie outside of.
    for (u32 k = 0; k < 16; ++k)
    {
        const u16 i = (u16)(i32)Math::Rand(1.0f, (f32)(m_iLiveCount - 1));
        // With one live particle the draw can give index 1, a record that
        // is not live: its stale position would stretch the box.
        if (i >= m_iLiveCount)
            continue;
        const Vector3 v = world(i);
        lo = Vector3(v.x < lo.x ? v.x : lo.x, v.y < lo.y ? v.y : lo.y, v.z < lo.z ? v.z : lo.z);
        hi = Vector3(v.x > hi.x ? v.x : hi.x, v.y > hi.y ? v.y : hi.y, v.z > hi.z ? v.z : hi.z);
    }
    // Grow at once, shrink by the blend.
    f32* oldLo = &m_vBoxMin.x;
    // The loop below indexes x, y and z through these pointers, which relies on Vector3 keeping
    // them as adjacent floats.
    f32* oldHi = &m_vBoxMax.x;
    const f32* newLo = &lo.x;
    const f32* newHi = &hi.x;
    for (u32 a = 0; a < 3; ++a)
    {
        // With an old minimum of -10, a new one of -6 and blend 0.25, the result is -9. A blend of
        // 1 takes the new box as it is.
        oldLo[a] = newLo[a] < oldLo[a] ? newLo[a] : oldLo[a] + blend * (newLo[a] - oldLo[a]);
        oldHi[a] = newHi[a] > oldHi[a] ? newHi[a] : oldHi[a] + blend * (newHi[a] - oldHi[a]);
    }
}

// ---------------------------------------------------------------------------
// Frame step

void GFXParticleSystemInstance::CaptureForUpdate()
{
    // May only run while no update is pending, since an update reads these copies without a lock.
    m_oWorkPlacement = m_oPlacement;
    Frame& f = m_oWorkFrame;
    f.bHasTransform = m_pTransform != nullptr;
    // The matrices keep their old contents here, so readers have to test bHasTransform before
    // using them.
    if (!m_pTransform)
        return;
    Vector3 o(0.0f, 0.0f, 0.0f), x(1.0f, 0.0f, 0.0f), y(0.0f, 1.0f, 0.0f), z(0.0f, 0.0f, 1.0f);
    m_pTransform->LocalToGlobal(o, true, true, true, true);
    m_pTransform->LocalToGlobal(x, true, true, true, true);
    m_pTransform->LocalToGlobal(y, true, true, true, true);
    m_pTransform->LocalToGlobal(z, true, true, true, true);
    f.oPoint = MatrixFromImages(o, x, y, z, true);
    Vector3 vx(1.0f, 0.0f, 0.0f), vy(0.0f, 1.0f, 0.0f), vz(0.0f, 0.0f, 1.0f);
    m_pTransform->LocalToGlobal(vx, false, true, false, true);
    m_pTransform->LocalToGlobal(vy, false, true, false, true);
    m_pTransform->LocalToGlobal(vz, false, true, false, true);
    f.oVector = MatrixFromImages(Vector3(0.0f, 0.0f, 0.0f), vx, vy, vz, false);
    // A transform that cannot be inverted falls back to identity, so the collision code still has
    // a defined matrix to use.
    if (!f.oPointInverse.SetInverse(f.oPoint))
        f.oPointInverse.SetIdentity();
    if (!f.oVectorInverse.SetInverse(f.oVector))
        f.oVectorInverse.SetIdentity();
}

void GFXParticleSystemInstance::Publish(f32 blend)
{
    // Copies instead of swapping the halves, so m_pParticles remains the start of the block, as
    // DestroyParticleList needs to free it.
    if (m_iWorkCount)
        std::memcpy((void*)m_pParticles, m_pWorkParticles, sizeof(GFXParticle) * m_iWorkCount);
    m_iLiveCount = m_iWorkCount;
    m_pUpdater = nullptr;
    UpdateBoundingBox(blend);
    UpdateIsosurfaceVB();
    // Ends the hand-over: with both bits cleared the work half is the main thread's again.
    m_iState.fetch_and(~(u32)(kStateUpdatePending | kStateUpdateDone));
}

bool GFXParticleSystemInstance::RunOneFrame(f32 frameTime, const GFXParticleScene* scene,
                                            GFXParticleSystemUpdater* updater)
{
    if (!m_pSystem)
    {
        DestroyParticleList();
        DestroyIsosurface();
        return false;
    }
    // Catches a new definition or a changed maximum; the store is then built again below.
    if (m_iCapacity != m_pSystem->GetParticleMaxCount())
    {
        DestroyParticleList();
        DestroyIsosurface();
    }
    if (!m_pParticles)
    {
        if (!CreateParticleList() || !CreateIsosurface())
            return m_iLiveCount != 0;
        // The frame that creates or restarts the store only sets it up; its time is not simulated.
        Reinit();
        return m_iLiveCount != 0;
    }
    if (m_iState.load(std::memory_order_acquire) & kStateRestart)
    {
        Reinit();
        return m_iLiveCount != 0;
    }

    const u32 both = kStateUpdatePending | kStateUpdateDone;
    if ((m_iState.load(std::memory_order_acquire) & both) == both)
        Publish(frameTime);
    // Time gathers while a job is still running, and the next update covers it in one longer step.
    // Three frames of 16 ms spent waiting become a step of 48 ms.
    m_fPendingUpdateTime += frameTime;
    if (!(m_iState.load(std::memory_order_acquire) & kStateUpdatePending))
    {
        // An empty, paused emitter has nothing to simulate. Dropping the time keeps Play from
        // starting with one huge step.
        if ((m_iState.load(std::memory_order_acquire) & kStatePaused) && m_iLiveCount == 0)
            m_fPendingUpdateTime = 0.0f;
        else
        {
            if (m_iLiveCount)
                std::memcpy((void*)m_pWorkParticles, m_pParticles, sizeof(GFXParticle) * m_iLiveCount);
            m_iWorkCount = m_iLiveCount;
            CaptureForUpdate();
            // Set before the job is queued, since the updater may begin, and even finish, before
            // the push returns.
            m_iState.fetch_or(kStateUpdatePending);
            const u32 flags = m_pSystem->GetSystemFlags();
            // Collider rays may only be cast from the main thread, so such systems never go to the
            // updater.
            const bool here = !updater || (flags & (GFXParticleSystem::kFlagSynchronousUpdate |
                                                    GFXParticleSystem::kFlagColliderCollisions));
            if (here)
            {
                UpdateParticles(m_fPendingUpdateTime, scene);
                m_fPendingUpdateTime = 0.0f;
                Publish(frameTime);
            }
            else if (updater->PushParticleSystem(this, m_fPendingUpdateTime, scene))
            {
                // Only an accepted job uses up the gathered time. When the push is refused,
                // pending is cleared and the next frame tries again with its own time added.
                m_pUpdater = updater;
                m_fPendingUpdateTime = 0.0f;
            }
            else
                m_iState.fetch_and(~(u32)kStateUpdatePending);
        }
    }
    return m_iLiveCount != 0;
}

void GFXParticleSystemInstance::Reinit()
{
    WaitForPendingUpdate();
    // A finished update not yet published is dropped with the rest.
    m_pUpdater = nullptr;
    m_iState.fetch_and(~(u32)(kStateUpdatePending | kStateUpdateDone));
    m_fEmissionClock = 0.0f;
    // Without initial particles the first birth is put off by a random time of up to one second,
    // so emitters started together do not emit in step.
    m_fEmissionDelay = (m_pSystem && m_pSystem->GetParams().iInitialyAlive > 0) ? 0.0f : Math::Rand(0.0f, 1.0f);
    m_fPendingUpdateTime = 0.0f;
    m_iLiveCount = 0;
    m_iWorkCount = 0;
    // While paused no initial particles are made; the emitter stays empty and the restart still
    // counts as done.
    if (m_pSystem && m_pWorkParticles && !(m_iState.load(std::memory_order_acquire) & kStatePaused))
    {
        // CreateOneParticle reads the captured copies, which would otherwise be out of date.
        CaptureForUpdate();
        // A share of the capacity: 128 of 255 with a capacity of 100 gives 50 particles.
        const u16 n = (u16)(i32)((f32)m_pSystem->GetParams().iInitialyAlive / 255.0f * (f32)m_iCapacity);
        for (u16 i = 0; i < n && m_iWorkCount < m_iCapacity; ++i)
            CreateOneParticle();
        if (m_iWorkCount)
            std::memcpy((void*)m_pParticles, m_pWorkParticles, sizeof(GFXParticle) * m_iWorkCount);
        m_iLiveCount = m_iWorkCount;
    }
    UpdateBoundingBox(1.0f);
    m_iState.fetch_and(~(u32)kStateRestart);
}

// ---------------------------------------------------------------------------
// References and the object record block

bool GFXParticleSystemInstance::SearchReferencedResources(u32 type, Array<ResourceRef, 0>& out,
                                                          bool onlyModified) const
{
    if (!m_pSystem)
        return false;
    // Called first and its result kept, so that a hit here does not short-circuit the definition's
    // own search below.
    const bool added = GFXEffectFiles::AddReference(m_pSystem, Resource::kTypeParticle, type, out, onlyModified);
    return m_pSystem->SearchReferencedResources(type, out, onlyModified, false) || added;
}

bool GFXParticleSystemInstance::Save(File& file) const
{
    if (!file.BeginWriteSection())
        return false;
    // Without a definition a default String takes the name's place, so the block keeps the same
    // layout.
    file << (u8)1 << (m_pSystem ? m_pSystem->GetNameForSave() : String()) << m_oPlacement.vPosition
         << m_oPlacement.qRotation;
    file.EndWriteSection();
    return true;
}

bool GFXParticleSystemInstance::Load(File& file)
{
    String name;
    if (!GFXEffectFiles::BeginInstanceBlock(file, name, 28))
        return false;
    Resource* found = GFXEffectFiles::FindPackResource(Resource::kTypeParticle, name);
    if (found)
    {
        SetParticleSystem(static_cast<GFXParticleSystem*>(found));
        // SetParticleSystem holds its own reference, so the one that came with the lookup is given
        // back.
        found->Release();
    }
    // Read even when the definition was not found; only the return value tells the caller about
    // that.
    file >> m_oPlacement.vPosition >> m_oPlacement.qRotation;
    file.EndReadSection();
    return found != nullptr;
}

} // namespace EngineCore
} // namespace Halvane
