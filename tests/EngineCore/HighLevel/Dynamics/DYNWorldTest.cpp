// The physics world: its fixed-step accumulator, contacts between bodies
// and static meshes, terrain chunk meshes and ray casts (against a
// brute-force ray-triangle test).
#include "DynamicsFixture.h"

#include "EngineCore/HighLevel/Dynamics/DYNSafe.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

using namespace DynamicsTests;

namespace {

using DYNWorldTest = DynamicsTest;

} // namespace

TEST_F(DYNWorldTest, TheAccumulatorRunsWholeStepsAndCarriesTheRest)
{
    struct Case
    {
        const char* pName;
        std::vector<f32> aFrames;
        bool bWithBody;
        u32 iSteps;        // over all frames
        f32 fAccumulator;  // left at the end
    } cases[] = {
        {"tiny frame ignored", {1e-5f}, true, 0, 0.0f},
        {"a long pause counts as 1 s", {2.0f}, true, 120, 0.0f},
        {"sixty frames of 1/60 s", std::vector<f32>(60, 1.0f / 60.0f), true, 120, 0.0f},
        {"less than a step carries over", {0.005f}, true, 0, 0.005f},
        {"no body: the accumulator is emptied", {0.05f}, false, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        bodies.clear();
        world.reset(new DYNWorld);
        if (c.bWithBody)
            Add(1, Vector3(0, 100, 0)).CreateSphereBody(1.0f);
        for (f32 dt : c.aFrames)
            Frame(dt);
        EXPECT_EQ(world->GetStepCount(), c.iSteps) << c.pName;
        EXPECT_NEAR(world->GetAccumulator(), c.fAccumulator, 1e-5f) << c.pName;
    }
}

TEST_F(DYNWorldTest, StepsAreStoredAsGivenAndIterationsClamped)
{
    for (f32 step : {1.0f / 60.0f, 0.0f, -1.0f, 1e-6f, 1e-30f, HUGE_VALF})
    {
        world->SetFixedTimeStep(step);
        EXPECT_EQ(world->GetFixedTimeStep(), step);
    }
    world->SetFixedTimeStep(NAN);
    EXPECT_TRUE(std::isnan(world->GetFixedTimeStep()));
    const u32 iterations[][2] = {{0, 1}, {1, 1}, {37, 37}, {100, 100}, {500, 100}};
    for (const auto& i : iterations)
    {
        world->SetIterationsPerStep(i[0]);
        EXPECT_EQ(world->GetIterationsPerStep(), i[1]) << i[0];
    }
    world->ResetSettings();
    EXPECT_FLOAT_EQ(world->GetFixedTimeStep(), 1.0f / 120.0f);
    EXPECT_EQ(world->GetIterationsPerStep(), 10u);
}

// A step that ODE cannot take never reaches it: the physics holds still
// (one warning while the step stands), then runs again once it is usable.
TEST_F(DYNWorldTest, AnUnusableStepHoldsThePhysicsBack)
{
    DYNController& ball = Add(1, Vector3(0, 100, 0));
    ball.CreateSphereBody(1.0f);
    for (f32 step : {0.0f, -0.01f, (f32)NAN, HUGE_VALF})
    {
        gWarnings.clear();
        world->SetFixedTimeStep(step);
        for (int i = 0; i < 3; ++i)
            Frame(1.0f / 60.0f);
        EXPECT_EQ(world->GetStepCount(), 0u) << step;
        EXPECT_EQ(world->GetAccumulator(), 0.0f) << step;
        EXPECT_EQ(gWarnings.size(), 1u) << step;
    }
    world->SetFixedTimeStep(1.0f / 60.0f);
    for (int i = 0; i < 3; ++i)
        Frame(1.0f / 60.0f);
    EXPECT_EQ(world->GetStepCount(), 3u);
    EXPECT_LT(TransformOf(1).GetTranslation(Transform::kGlobalSpace).y, 100.0f);
}

// Tiny steps run at most kMaxStepsPerFrame steps a frame, the time beyond
// them dropped; the frame ends even where taking a step from the
// accumulator no longer changes it in f32 (1e-9 from 1/60).
TEST_F(DYNWorldTest, TinyStepsRunABoundedNumberOfStepsAFrame)
{
    DYNController& ball = Add(1, Vector3(0, 100, 0));
    ball.CreateSphereBody(1.0f);
    const struct
    {
        f32 fStep;
        u32 iSteps; // in one frame of 1/60 s
    } cases[] = {{1e-3f, 16}, {1e-5f, 1666}, {1e-6f, DYNWorld::kMaxStepsPerFrame},
                 {1e-9f, DYNWorld::kMaxStepsPerFrame}};
    for (const auto& c : cases)
    {
        world->ResetSettings();
        world->SetFixedTimeStep(c.fStep);
        const u32 before = world->GetStepCount();
        Frame(1.0f / 60.0f);
        EXPECT_EQ(world->GetStepCount() - before, c.iSteps) << c.fStep;
        EXPECT_LT(world->GetAccumulator(), c.fStep) << c.fStep;
        EXPECT_GE(world->GetAccumulator(), 0.0f) << c.fStep;
    }
    EXPECT_TRUE(gWarnings.empty());
}

TEST_F(DYNWorldTest, ABodyFallsOntoAStaticMeshAndRecordsItsContacts)
{
    ASSERT_NE(AddFloor(10.0f, 0.0f), 0u);
    DYNController& ball = Add(1, Vector3(0, 2, 0));
    ball.CreateSphereBody(0.5f);
    Frame(0.0f); // tiny frames build nothing
    EXPECT_EQ(ball.GetODEBody(), nullptr);
    for (int i = 0; i < 180; ++i)
        Frame(1.0f / 60.0f);
    // Resting on the floor (within the surface layer), its object placed too.
    EXPECT_NEAR(TransformOf(1).GetTranslation(Transform::kGlobalSpace).y, 0.5f, 0.01f);
    EXPECT_GT(ball.GetContactCount(), 0u);
    EXPECT_EQ(ball.GetTimeSinceLastCollision(), 0.0f);
    EXPECT_NEAR(ball.GetContactAt(0).vPosition.y, 0.0f, 0.01f);

    // Idle bodies make no contact: the list stays empty after a step.
    ball.EnableSetting(DYNController::kSettingIdle, true);
    Frame(1.0f / 60.0f);
    EXPECT_TRUE(ball.HasSetting(DYNController::kSettingIdle));
    EXPECT_EQ(ball.GetContactCount(), 0u);
    EXPECT_NEAR(ball.GetTimeSinceLastCollision(), 2.0f / 120.0f, 1e-6f);
}

// Surface values ODE takes (an infinite friction or bounce threshold) hold
// the ball on the floor as they are; for values it cannot take (NaN, an
// infinite bounce or softness) only the bounce or softness of the contacts
// is left out, with one warning: the ball still rests on the floor.
TEST_F(DYNWorldTest, SurfaceValuesOutsideODEsRangeDropOnlyTheirPartOfTheContact)
{
    const struct
    {
        const char* pName;
        f32 fFriction, fBounce, fThreshold, fSoftness;
        bool bWarned;
    } cases[] = {
        {"infinite friction", HUGE_VALF, 0.0f, 0.0f, 1e-5f, false},
        {"infinite bounce threshold", 1.0f, 0.0f, HUGE_VALF, 1e-5f, false},
        {"infinite bounce", 1.0f, HUGE_VALF, 0.0f, 1e-5f, true},
        {"NaN bounce", 1.0f, NAN, 0.0f, 1e-5f, true},
        {"NaN bounce threshold", 1.0f, 0.5f, NAN, 1e-5f, true},
        {"infinite softness", 1.0f, 0.0f, 0.0f, HUGE_VALF, true},
        {"NaN softness", 1.0f, 0.0f, 0.0f, NAN, true},
        {"NaN friction", NAN, 0.0f, 0.0f, 1e-5f, true},
    };
    for (const auto& c : cases)
    {
        bodies.clear();
        world.reset(new DYNWorld);
        gWarnings.clear();
        ASSERT_NE(AddFloor(10.0f, 0.0f), 0u);
        DYNController& ball = Add(1, Vector3(0, 0.6f, 0));
        ball.CreateSphereBody(0.5f);
        ball.SetFriction(c.fFriction);
        ball.SetBounce(c.fBounce);
        ball.SetBounceThreshold(c.fThreshold);
        ball.SetSoftness(c.fSoftness);
        bool touched = false;
        for (int i = 0; i < 60; ++i)
        {
            Frame(1.0f / 60.0f);
            touched = touched || ball.GetContactCount() > 0;
        }
        EXPECT_TRUE(touched) << c.pName;
        EXPECT_NEAR(TransformOf(1).GetTranslation(Transform::kGlobalSpace).y, 0.5f, 0.01f) << c.pName;
        EXPECT_EQ(gWarnings.size(), c.bWarned ? 1u : 0u) << c.pName;
    }
}

namespace {

// A closed box mesh (12 triangles facing out) from min to max.
u32 AddSlab(DYNWorld& world, const Vector3& min, const Vector3& max)
{
    Array<Vector3, 13> v;
    Array<int, 13> i;
    for (int k = 0; k < 8; ++k)
        v.Add(Vector3((k & 1) ? max.x : min.x, (k & 2) ? max.y : min.y, (k & 4) ? max.z : min.z));
    const Vector3 centre = (min + max) * 0.5f;
    // Each face as two triangles; each turned so that (b - a) x (c - a)
    // points away from the centre, the side ODE's collider takes as front.
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& f : faces)
        for (const auto& t : {std::array<int, 3>{f[0], f[1], f[2]}, std::array<int, 3>{f[0], f[2], f[3]}})
        {
            const Vector3 a = v[t[0]], b = v[t[1]], c = v[t[2]];
            const bool out = (b - a).Cross(c - a).Dot((a + b + c) * (1.0f / 3.0f) - centre) > 0;
            i.Add(t[0]);
            i.Add(out ? t[1] : t[2]);
            i.Add(out ? t[2] : t[1]);
        }
    return world.CreateObjectStaticGeom(nullptr, 0, v, i, Vector3(0, 0, 0), Quaternion());
}

// A terrain chunk of 17 x 17 samples over 100.5 units (cells of 6, from -48
// to 48 around at), flat at 7 or rising 0.5 a sample along x; samples keeps
// the heights the grid points to.
// 17 x 17 samples over width units (96: cells of 6), rising 0.5 a sample
// along x when slope.
DYNTerrainChunkGrid TerrainGrid(std::vector<f32>& samples, bool slope, const Vector3& at, f32 width = 96.0f)
{
    const u32 n = 17;
    samples.assign(n * n * 2, 0.0f);
    for (u32 j = 0; j < n; ++j)
        for (u32 i = 0; i < n; ++i)
            samples[(j * n + i) * 2] = slope ? (f32)j * 0.5f : 7.0f;
    DYNTerrainChunkGrid grid;
    grid.fWidth = width;
    grid.vTranslation = at;
    grid.iSamplesPerSide = n;
    grid.pSamples = reinterpret_cast<const u8*>(samples.data());
    grid.iSampleStride = 8;
    return grid;
}

} // namespace

// A sphere whose centre lies exactly on a face (a ball put on the ground's
// height, on a slab's top, on a navigation node) rests on what it touches:
// ODE's collider gives such a contact no depth (0 or NaN), and the ball
// used to sink behind the face and fall through. Centres on a triangle's
// inside, on the diagonal two triangles share, on a flat terrain and on a
// sloping one, on a slab's rim and corner; the rest height is the face
// plus the radius.
TEST_F(DYNWorldTest, ASphereCentredExactlyOnAFaceRestsOnIt)
{
    enum Ground
    {
        kFloor,
        kSlab,
        kFlatTerrain,
        kSlopedTerrain
    };
    const struct
    {
        const char* pName;
        Ground eGround;
        f32 fFloorY, fRadius;
        Vector3 vAt;
    } cases[] = {
        {"floor, on the shared diagonal", kFloor, 0.0f, 0.5f, Vector3(0, 0, 0)},
        {"raised floor, inside a triangle", kFloor, 2.0f, 0.5f, Vector3(1.25f, 2.0f, -3.5f)},
        {"slab top, centre", kSlab, 1.0f, 0.25f, Vector3(0, 1, 0)},
        {"slab top, inside a triangle", kSlab, 1.0f, 0.25f, Vector3(1.5f, 1, -2)},
        // On the rim and the corner the centre lies on the top and on the
        // sides: it is lifted off the top, against gravity.
        {"slab rim", kSlab, 1.0f, 0.25f, Vector3(10, 1, 0)},
        {"slab corner", kSlab, 1.0f, 0.25f, Vector3(10, 1, 10)},
        {"flat terrain, inside a cell", kFlatTerrain, 7.0f, 0.25f, Vector3(3, 7, 1.5f)},
        {"flat terrain, on a sample", kFlatTerrain, 7.0f, 0.25f, Vector3(0, 7, 0)},
        // 1 in 12: at x = 3 the ground is at 4 + 3 / 12 = 4.25.
        {"sloping terrain, inside a cell", kSlopedTerrain, 4.25f, 0.25f, Vector3(3, 4.25f, 1.5f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pName);
        bodies.clear();
        world.reset(new DYNWorld);
        switch (c.eGround)
        {
        case kFloor: ASSERT_NE(AddFloor(10.0f, c.fFloorY), 0u); break;
        case kSlab: ASSERT_NE(AddSlab(*world, Vector3(-10, -1, -10), Vector3(10, 1, 10)), 0u); break;
        default:
        {
            std::vector<f32> samples;
            ASSERT_TRUE(world->CreateTerrainStaticGeom(0, TerrainGrid(samples, c.eGround == kSlopedTerrain, Vector3())));
            break;
        }
        }
        DYNController& ball = Add(1, c.vAt);
        ball.CreateSphereBody(c.fRadius);
        for (int i = 0; i < 30; ++i)
            Frame(1.0f / 60.0f);
        const Vector3 at = TransformOf(1).GetTranslation(Transform::kGlobalSpace);
        ASSERT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
        if (c.eGround == kSlopedTerrain)
        {
            // Rolling down the slope, its centre one radius from the plane
            // y = 4 + x / 12.
            const f32 distance = (at.y - 4.0f - at.x / 12.0f) / std::sqrt(1.0f + 1.0f / 144.0f);
            EXPECT_NEAR(distance, c.fRadius, 0.01f);
        }
        else
        {
            EXPECT_NEAR(at.y, c.fFloorY + c.fRadius, 0.01f);
            EXPECT_NEAR(at.x, c.vAt.x, 0.01f);
        }
        EXPECT_GT(ball.GetContactCount(), 0u);
        for (u32 i = 0; i < ball.GetContactCount(); ++i)
            EXPECT_TRUE(DYNSafe::IsUsableAxis(ball.GetContactAt(i).vNormal));
    }
}

// A sphere whose centre starts a little below a face, within its radius
// (put at a height rounded down, or sunk by a step), is pushed out on the
// face's side and rests on it, one radius above, instead of falling through.
TEST_F(DYNWorldTest, ASphereCentredJustBelowAFaceRestsOnIt)
{
    const struct
    {
        const char* pName;
        bool bTerrain;
        f32 fFaceY, fRadius, fStartY;
    } cases[] = {
        {"slab top, 0.01 below", false, 1.0f, 0.25f, 0.99f},
        {"slab top, 0.1 below", false, 1.0f, 0.25f, 0.9f},
        {"slab top, 0.2 below", false, 1.0f, 0.25f, 0.8f},
        {"flat terrain, 0.01 below", true, 7.0f, 0.25f, 6.99f},
        {"flat terrain, 0.2 below", true, 7.0f, 0.25f, 6.8f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pName);
        bodies.clear();
        world.reset(new DYNWorld);
        std::vector<f32> samples;
        if (c.bTerrain)
            ASSERT_TRUE(world->CreateTerrainStaticGeom(0, TerrainGrid(samples, false, Vector3())));
        else
            ASSERT_NE(AddSlab(*world, Vector3(-10, -1, -10), Vector3(10, 1, 10)), 0u);
        DYNController& ball = Add(1, Vector3(1.5f, c.fStartY, -2));
        ball.CreateSphereBody(c.fRadius);
        for (int i = 0; i < 60; ++i)
            Frame(1.0f / 60.0f);
        const Vector3 at = TransformOf(1).GetTranslation(Transform::kGlobalSpace);
        EXPECT_NEAR(at.y, c.fFaceY + c.fRadius, 0.01f);
        EXPECT_NEAR(at.x, 1.5f, 0.01f);
        EXPECT_NEAR(at.z, -2.0f, 0.01f);
        EXPECT_GT(ball.GetContactCount(), 0u);
    }
}

// A ball arriving fast sinks deep into a mesh within one step: it bounces
// as off a static box of the same shape (ODE's own sphere-box contact), not
// lifted out onto the face, which would add the lift to its rebound. The
// first rebound's peak, dropped onto a slab and onto a box from y -1 to 1.
TEST_F(DYNWorldTest, ABallArrivingFastBouncesOffAMeshAsOffABox)
{
    const struct
    {
        const char* pName;
        f32 fRadius, fBounce, fStartY;
    } cases[] = {
        {"small ball, bounce 0.5, from 2.1", 0.05f, 0.5f, 2.1f},
        {"small ball, bounce 0.5, from 2.3", 0.05f, 0.5f, 2.3f},
        {"ball, bounce 0.8, from 30", 0.25f, 0.8f, 30.0f},
    };
    const auto peak = [&](const auto& c, bool mesh) {
        bodies.clear();
        world.reset(new DYNWorld);
        if (mesh)
            EXPECT_NE(AddSlab(*world, Vector3(-10, -1, -10), Vector3(10, 1, 10)), 0u);
        else
            AddStaticBox(2, Vector3(0, 0, 0), Vector3(20, 2, 20));
        DYNController& ball = Add(1, Vector3(0.5f, c.fStartY, -0.5f));
        ball.CreateSphereBody(c.fRadius);
        ball.SetBounce(c.fBounce);
        f32 last = c.fStartY;
        bool rising = false;
        for (int i = 0; i < 1200; ++i)
        {
            Frame(world->GetFixedTimeStep());
            const f32 y = TransformOf(1).GetTranslation(Transform::kGlobalSpace).y;
            if (y < last && rising)
                return last;
            rising = rising || y > last;
            last = y;
        }
        ADD_FAILURE() << "no rebound";
        return last;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pName);
        const f32 onBox = peak(c, false);
        EXPECT_GT(onBox, 1.0f + c.fRadius + 0.05f);
        EXPECT_NEAR(peak(c, true), onBox, 0.005f);
    }
}

// A ball resting on a slab with a wall against its side: its contacts are
// listed in the order the collision space meets its pairs (what a script
// reads by index), the same whether the slab is a mesh or a static box of
// the same shape. The wall, wider than the slab, is met after it.
TEST_F(DYNWorldTest, ContactsWithAMeshAreListedInCollisionOrder)
{
    // Each of the ball's contacts: 'g' on the ground's top (y 1), 'w' on
    // the wall's face (x 2.24).
    const auto listed = [&](bool mesh) {
        bodies.clear();
        world.reset(new DYNWorld);
        if (mesh)
            EXPECT_NE(AddSlab(*world, Vector3(-10, -1, -10), Vector3(10, 1, 10)), 0u);
        else
            AddStaticBox(0, Vector3(0, 0, 0), Vector3(20, 2, 20));
        Add(1, Vector3(2, 1.25f, -5)).CreateSphereBody(0.25f);
        AddStaticBox(2, Vector3(52.24f, 1.25f, -5), Vector3(100, 0.4f, 100));
        std::vector<std::string> frames;
        for (int i = 0; i < 3; ++i)
        {
            Frame(world->GetFixedTimeStep());
            const DYNController& ball = bodies[1]->oController;
            std::string order;
            for (u32 k = 0; k < ball.GetContactCount(); ++k)
            {
                const Vector3& at = ball.GetContactAt(k).vPosition;
                order += std::fabs(at.y - 1.0f) < 0.02f ? 'g' : std::fabs(at.x - 2.24f) < 0.02f ? 'w' : '?';
            }
            frames.push_back(order);
        }
        return frames;
    };
    const std::vector<std::string> onBox = listed(false);
    EXPECT_EQ(onBox[0], "gw");
    EXPECT_EQ(listed(true), onBox);
}

// A ball put at the ground's height where a slab meets a static box of the
// same height: lifted off the slab's face, it is lifted out of the box's
// top as well, and rests on both at one radius instead of being flung up
// by its contact with the box measured before the lift.
TEST_F(DYNWorldTest, ABallLiftedOffAFaceIsThatMuchLessDeepInOtherBodies)
{
    ASSERT_NE(AddSlab(*world, Vector3(-10, -1, -10), Vector3(0.1f, 1, 10)), 0u);
    AddStaticBox(2, Vector3(10, 0, 0), Vector3(20, 2, 20));
    Add(1, Vector3(0.05f, 1, 0)).CreateSphereBody(0.25f);
    f32 highest = 0;
    for (int i = 0; i < 60; ++i)
    {
        Frame(world->GetFixedTimeStep());
        highest = std::max(highest, TransformOf(1).GetTranslation(Transform::kGlobalSpace).y);
    }
    EXPECT_NEAR(highest, 1.25f, 0.01f);
    EXPECT_NEAR(TransformOf(1).GetTranslation(Transform::kGlobalSpace).y, 1.25f, 0.01f);
}

TEST_F(DYNWorldTest, ABodyWithoutDynamicsIsAnObstacleThatStillRecordsContacts)
{
    DYNController& floor = Add(1, Vector3(0, 0, 0));
    floor.CreateBoxBody(Vector3(10, 1, 10));
    floor.EnableSetting(DYNController::kSettingDynamics, false);
    DYNController& box = Add(2, Vector3(0, 3, 0));
    box.CreateBoxBody(Vector3(1, 1, 1));
    for (int i = 0; i < 120; ++i)
        Frame(1.0f / 60.0f);
    EXPECT_NEAR(TransformOf(2).GetTranslation(Transform::kGlobalSpace).y, 1.0f, 0.01f);
    EXPECT_EQ(TransformOf(1).GetTranslation(Transform::kGlobalSpace), Vector3(0, 0, 0));
    EXPECT_GT(floor.GetContactCount(), 0u);
    EXPECT_EQ(floor.GetContactCount(), box.GetContactCount());
}

// Two idle bodies make no contact; an idle body (a box without dynamics is
// idle after its first step) touching an active one does, with the
// combined surface: the larger bounce of the two, whichever side has it.
TEST_F(DYNWorldTest, IdlePairsMakeNoContactAndMixedPairsCombineTheirSurfaces)
{
    const struct
    {
        const char* pName;
        bool bBallIdle;
        f32 fFloorBounce, fBallBounce;
        bool bContacts, bRebounds;
    } cases[] = {
        {"both idle", true, 0.0f, 0.0f, false, false},
        {"idle floor, active ball", false, 0.0f, 0.0f, true, false},
        {"the floor's bounce", false, 0.9f, 0.0f, true, true},
        {"the ball's bounce", false, 0.0f, 0.9f, true, true},
    };
    for (const auto& c : cases)
    {
        bodies.clear();
        world.reset(new DYNWorld);
        DYNController& floor = Add(1, Vector3(0, 0, 0));
        floor.CreateBoxBody(Vector3(10, 1, 10));
        floor.EnableSetting(DYNController::kSettingDynamics, false);
        floor.SetBounce(c.fFloorBounce);
        // Resting in the floor's top face, or dropped from above it.
        DYNController& ball = Add(2, Vector3(0, c.bBallIdle ? 0.9f : 3.0f, 0));
        ball.CreateSphereBody(0.5f);
        ball.SetBounce(c.fBallBounce);
        if (c.bBallIdle)
            ball.EnableSetting(DYNController::kSettingIdle, true);
        u32 contacts = 0;
        f32 highestAfterTouch = -1.0f;
        for (int i = 0; i < 90; ++i)
        {
            Frame(1.0f / 60.0f);
            contacts += ball.GetContactCount();
            EXPECT_EQ(ball.GetContactCount(), floor.GetContactCount()) << c.pName;
            const f32 y = TransformOf(2).GetTranslation(Transform::kGlobalSpace).y;
            if (contacts && y > highestAfterTouch)
                highestAfterTouch = y;
        }
        EXPECT_EQ(contacts > 0, c.bContacts) << c.pName;
        if (c.bContacts)
            EXPECT_EQ(highestAfterTouch > 1.5f, c.bRebounds) << c.pName << " " << highestAfterTouch;
    }
}

TEST_F(DYNWorldTest, RayCastsFindTheNearestTriangleOfTheMeshes)
{
    // Three tilted quads at different heights and offsets.
    std::vector<std::array<Vector3, 3>> triangles;
    for (int m = 0; m < 3; ++m)
    {
        Array<Vector3, 13> v;
        Array<int, 13> i;
        const Vector3 corners[4] = {Vector3(-2, 0.3f * m, -2), Vector3(2, -0.3f * m, -2), Vector3(2, 0.2f, 2),
                                    Vector3(-2, 0, 2)};
        for (const Vector3& p : corners)
            v.Add(p);
        for (int k : {0, 2, 1, 0, 3, 2})
            i.Add(k);
        const Vector3 at((f32)m - 1.0f, (f32)m, 0.5f * m);
        ASSERT_NE(world->CreateObjectStaticGeom(&triangles, (u32)m, v, i, at, Quaternion()), 0u);
        for (int t = 0; t < 6; t += 3)
            triangles.push_back({corners[i[t]] + at, corners[i[t + 1]] + at, corners[i[t + 2]] + at});
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<f32> spread(-3.0f, 3.0f);
    int hits = 0;
    for (int r = 0; r < 300; ++r)
    {
        const Vector3 origin(spread(random), 6.0f, spread(random));
        const Vector3 end(spread(random), -4.0f, spread(random));
        const Ray3 ray = Ray3::FromPoints(origin, end);
        // Brute force: every triangle, both faces.
        f32 best = HUGE_VALF;
        for (const auto& t : triangles)
        {
            const Vector3 n = (t[1] - t[0]).Cross(t[2] - t[0]).GetNormalized();
            f32 squared;
            if (ray.Intersect(t[0], t[1], t[2], n, squared, false) ||
                ray.Intersect(t[0], t[2], t[1], -n, squared, false))
                best = std::fmin(best, std::sqrt(squared));
        }
        DYNWorld::RayHit hit;
        f32 distance = -1.0f;
        const bool found = world->LaunchRayOnObjectStaticGeom(ray, hit, distance);
        ASSERT_EQ(found, best < HUGE_VALF) << r;
        if (!found)
        {
            EXPECT_NEAR(distance, ray.GetLength(), 1e-4f);
            continue;
        }
        ++hits;
        EXPECT_NEAR(distance, best, 1e-3f) << r;
        EXPECT_NEAR((hit.vPoint - origin).Length(), best, 1e-3f) << r;
        EXPECT_EQ(hit.pOwner, &triangles);
    }
    EXPECT_GT(hits, 100);

    // No length, or a filter that refuses everything: no hit.
    DYNWorld::RayHit hit;
    f32 distance = 0.0f;
    EXPECT_FALSE(world->LaunchRayOnObjectStaticGeom(Ray3::FromPoints(Vector3(0, 5, 0), Vector3(0, 5, 0)), hit,
                                                    distance));
    auto none = [](void*, void*, u32) { return false; };
    EXPECT_FALSE(world->LaunchRayOnObjectStaticGeom(Ray3(Vector3(0, 5, 0), Vector3(0, -1, 0), 10.0f), hit, distance,
                                                    none, nullptr));
    Vector3 point;
    EXPECT_TRUE(world->LaunchRayOnObjectStaticGeomFast(Vector3(0, 5, 0), Vector3(0, -1, 0), 10.0f, point));
    // Any finite length hits what a short ray hits (the squares of one past
    // about 1.8e19 left the floats); the hit's distance is the same.
    ASSERT_TRUE(world->LaunchRayOnObjectStaticGeom(Ray3(Vector3(0, 5, 0), Vector3(0, -1, 0), 10.0f), hit, distance));
    const f32 near = distance;
    for (f32 length : {1e20f, 3e38f})
    {
        f32 d = 0.0f;
        EXPECT_TRUE(world->LaunchRayOnObjectStaticGeom(Ray3(Vector3(0, 5, 0), Vector3(0, -1, 0), length), hit, d))
            << length;
        EXPECT_NEAR(d, near, 1e-4f) << length;
    }
    EXPECT_FALSE(world->LaunchRayOnTerrainStaticGeom(Ray3(Vector3(0, 5, 0), Vector3(0, -1, 0), 10.0f), hit, distance));
}

TEST_F(DYNWorldTest, TerrainChunksBecomeGridsOfTheirSampleSpacing)
{
    // 17 samples over the chunk's width, centred on it, heights by sample:
    // cells of a whole number of units as before, and of the samples' own
    // spacing otherwise (rounded down to whole units, samples less than a
    // unit apart gave cells of 0 and no ground, and 100.5 units a ground
    // 96 wide).
    const u32 n = 17;
    std::vector<f32> samples;
    DYNTerrainChunkGrid grid;
    const struct
    {
        f32 width, cell;
    } rows[] = {{96.0f, 6.0f}, {100.5f, 6.28125f}, {12.0f, 0.75f}, {5.0f, 0.3125f}};
    for (const auto& row : rows)
    {
        grid = TerrainGrid(samples, true, Vector3(1000, 0, 0), row.width);
        ASSERT_TRUE(world->CreateTerrainStaticGeom(3, grid)) << row.width;
        const DYNWorld::StaticGeom* g = world->GetTerrainStaticGeom(3);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->aVertices.GetCount(), n * n);
        EXPECT_EQ(g->aIndices.GetCount(), 6 * (n - 1) * (n - 1));
        for (u32 j = 0; j < n; ++j)
        {
            EXPECT_EQ(g->aVertices[j].x, row.cell * ((f32)j - 8.0f)) << row.width << " " << j;
            EXPECT_EQ(g->aVertices[j].y, (f32)j * 0.5f);
            EXPECT_EQ(g->aVertices[j * n].z, row.cell * ((f32)j - 8.0f)) << row.width << " " << j;
        }
        // The chunk's triangles face up: a ray from above hits at the
        // height between the samples, 4 at the centre, 0 and 8 at the edges.
        for (f32 x : {0.0f, 0.3f * row.width, -0.5f * row.width + 0.01f, 0.5f * row.width - 0.01f})
        {
            DYNWorld::RayHit hit;
            f32 distance;
            ASSERT_TRUE(world->LaunchRayOnTerrainStaticGeom(Ray3(Vector3(1000 + x, 50, 0.2f), Vector3(0, -1, 0), 100.0f),
                                                            hit, distance))
                << row.width << " " << x;
            EXPECT_EQ(hit.iIndex, 3u);
            EXPECT_NEAR(hit.vPoint.y, 4.0f + 0.5f * x / row.cell, 1e-3f) << row.width << " " << x;
            EXPECT_GT(hit.vNormal.y, 0.5f);
        }
    }
    // A ray of any finite length hits what a shorter one hits (its length
    // squared in float overflowed past about 1.8e19).
    for (f32 length : {100.0f, 1e10f, 1e20f, 3e38f})
    {
        DYNWorld::RayHit far;
        f32 d = 0.0f;
        ASSERT_TRUE(world->LaunchRayOnTerrainStaticGeom(Ray3(Vector3(1000, 50, 1), Vector3(0, -1, 0), length), far, d))
            << length;
        EXPECT_EQ(far.iIndex, 3u) << length;
        EXPECT_NEAR(d, 46.0f, 1e-3f) << length;
        EXPECT_NEAR(far.vPoint.y, 4.0f, 1e-3f) << length;
    }

    // Under 2 samples, or a non-finite height: nothing is built.
    grid.iSamplesPerSide = 1;
    EXPECT_FALSE(world->CreateTerrainStaticGeom(4, grid));
    grid.iSamplesPerSide = n;
    samples[10] = NAN;
    EXPECT_FALSE(world->CreateTerrainStaticGeom(5, grid));
    EXPECT_EQ(world->GetTerrainStaticGeomCount(), 1u);
    world->RemoveAllTerrainStaticGeoms();
    EXPECT_EQ(world->GetTerrainStaticGeomCount(), 0u);
}

// Large finite values reach ODE's collision space as bounds it cannot turn
// into cells, and it aborts the process. A body carried past the world's
// range (a huge bounce off the floor, a huge velocity, a force, its object
// placed there) is held where it last was within it, stopped and asleep,
// with one warning; a collision mesh moved there leaves collisions. The
// frames go on.
TEST_F(DYNWorldTest, BodiesCarriedPastTheWorldsRangeAreHeld)
{
    const f32 range = DYNController::kWorldRange;
    enum Push
    {
        kBounce,
        kVelocity,
        kForce,
        kPlaced,
        kHinge2Motor
    };
    const struct
    {
        const char* pName;
        Push ePush;
        Vector3 vHeldNear; // where the body is held (within 1 unit)
    } cases[] = {
        {"bounce 1e30 off the floor", kBounce, Vector3(0, 0.5f, 0)},
        {"velocity 1e30", kVelocity, Vector3(0, 5, 0)},
        {"force 1e38", kForce, Vector3(0, 5, 0)},
        {"object placed at 1e30", kPlaced, Vector3(range, 5, 0)},
        // A wheel on a hinge-2 joint to a body above it, its motor's speed
        // and force 1e30: both bodies are flung and held.
        {"hinge-2 motor 1e30", kHinge2Motor, Vector3(0, 5, 0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pName);
        bodies.clear();
        world.reset(new DYNWorld);
        gWarnings.clear();
        ASSERT_NE(AddFloor(10.0f, 0.0f), 0u);
        DYNController& ball = Add(1, Vector3(0, c.ePush == kBounce ? 0.6f : 5.0f, 0));
        ball.CreateSphereBody(0.5f);
        ball.EnableSetting(DYNController::kSettingGravity, c.ePush == kBounce);
        // Placed before its first frame, the body was never within the
        // range: it is held on the range's edge.
        if (c.ePush == kPlaced)
            TransformOf(1).SetTranslation(Vector3(1e30f, 5, 0), Transform::kGlobalSpace);
        if (c.ePush == kHinge2Motor)
        {
            DYNController& axle = Add(2, Vector3(0, 6.5f, 0));
            axle.CreateSphereBody(0.5f);
            axle.EnableSetting(DYNController::kSettingGravity, false);
            ASSERT_TRUE(ball.CreateHinge2Joint(1, 2, &TransformOf(2), true));
        }
        Frame(1.0f / 60.0f);
        if (c.ePush == kBounce)
            ball.SetBounce(1e30f);
        else if (c.ePush == kVelocity)
            ball.SetLinearVelocity(Vector3(1e30f, 0, 0));
        else if (c.ePush == kHinge2Motor)
        {
            ball.SetJointValue(1, DYNController::kJointHinge2, DYNController::kHinge2MotorSpeed, 1e30f);
            ball.SetJointValue(1, DYNController::kJointHinge2, DYNController::kHinge2MotorPower, 1e30f);
        }
        for (int i = 0; i < 60; ++i)
        {
            if (c.ePush == kForce)
                ball.AddForce(Vector3(1e38f, 0, 0));
            Frame(1.0f / 60.0f);
        }
        const dReal* p = dBodyGetPosition(ball.GetODEBody());
        EXPECT_NEAR(p[0], c.vHeldNear.x, 1.0);
        EXPECT_NEAR(p[1], c.vHeldNear.y, 1.0);
        EXPECT_NEAR(p[2], c.vHeldNear.z, 1.0);
        std::vector<std::string> held{"Dynamics of object 1: the body is past the world's range; it is held"};
        if (c.ePush == kHinge2Motor)
            held.push_back("Dynamics of object 2: the body is past the world's range; it is held");
        EXPECT_EQ(gWarnings, held);
    }

    // A collision mesh a script moves past the range leaves collisions (one
    // warning), and takes part again once moved back.
    bodies.clear();
    world.reset(new DYNWorld);
    gWarnings.clear();
    const u32 floor = AddFloor(10.0f, 0.0f);
    ASSERT_NE(floor, 0u);
    DYNController& ball = Add(1, Vector3(0, 2, 0));
    ball.CreateSphereBody(0.5f);
    for (int i = 0; i < 3; ++i)
    {
        world->MoveObjectStaticGeom(floor, Vector3(1e30f, 0, 0), Quaternion());
        Frame(1.0f / 60.0f);
    }
    EXPECT_EQ(gWarnings, std::vector<std::string>({"A collision mesh was moved past the world's range; it is left out"}));
    world->MoveObjectStaticGeom(floor, Vector3(0, 0, 0), Quaternion());
    for (int i = 0; i < 120; ++i)
        Frame(1.0f / 60.0f);
    EXPECT_NEAR(TransformOf(1).GetTranslation(Transform::kGlobalSpace).y, 0.5f, 0.01f);
}
