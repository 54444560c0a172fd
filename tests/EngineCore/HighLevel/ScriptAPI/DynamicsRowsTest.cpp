// The dynamics rows that push, limit, switch and idle bodies, and the
// two-axis joints, each checked against what ODE does with the values: a
// force F on a mass m held for a frame of 1/60 s gives a velocity F / 60 / m,
// an impulse I gives I / m, a torque on a solid sphere of radius r works on
// the inertia 2/5 m r^2; the joints are read back from ODE itself.
#include "SceneScriptGame.h"

#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"

#include <ode/ode.h>

#include <cmath>

using namespace Halvane::EngineCore;
using namespace SceneScriptTests;

namespace {

class DynamicsRowsTest : public SceneScriptGame
{
protected:
    // A user model whose onRun handler runs body, then a player game.
    void PlayScript(const std::string& body)
    {
        Author({{"Runner", {{"onRun", "", body.c_str()}}}});
        Play("Runner");
    }

    // An object turned by the quaternion of a quarter turn about +Y: the
    // object's transform turns vectors by its rotation matrix, the opposite
    // way to Quaternion::TransformVector, so its local X points along
    // global +Z and its local Z along global -X.
    Object* AddTurned(const char* name, const Vector3& at)
    {
        Object* o = AddObject(name, Object::kTypeDummy);
        if (!o)
            return nullptr;
        Quaternion q;
        q.SetAxisAngle(Vector3(0, 1, 0), 1.5707964f);
        o->GetTransform().SetRotation(q, Transform::kGlobalSpace);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        o->Update(true);
        return o;
    }

    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
            gScene->RunOneFrame(1.0f / 60.0f);
    }

    // The next of a row of objects at height y along the slab, 2.5 apart
    // (far enough not to meet).
    Object* AddInARow(const char* name, f32 y)
    {
        Object* o = AddObject(name, Object::kTypeDummy);
        if (o)
        {
            o->GetTransform().SetTranslation(Vector3(nextX, y, 0), Transform::kGlobalSpace);
            o->Update(true);
        }
        nextX += 2.5f;
        return o;
    }

    // A 20 x 2 x 20 static slab whose top is at y = 1.
    void AddFloor()
    {
        GFXMesh* mesh = nullptr;
        ASSERT_TRUE(GFXMesh::Create(mesh));
        ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(2, 2, 2), Vector3()));
        Object* floor = AddObject("floor", Object::kTypeShape | Object::kTypeCollider);
        ASSERT_TRUE(floor && floor->GetShapeAttributes()->CreateMeshInstance(mesh));
        mesh->Release();
        floor->GetTransform().SetScale(Vector3(10, 1, 10));
        floor->Update(true);
        gScene->GetDynamicsManager()->CreateObjectStaticGeom(floor);
    }

    f32 nextX = -9.0f;
};

void ExpectVector(const Vector3& seen, const Vector3& expected, f32 tolerance, const std::string& what)
{
    EXPECT_NEAR(seen.x, expected.x, tolerance) << what;
    EXPECT_NEAR(seen.y, expected.y, tolerance) << what;
    EXPECT_NEAR(seen.z, expected.z, tolerance) << what;
}

Vector3 FromODE(const dReal* v)
{
    return Vector3((f32)v[0], (f32)v[1], (f32)v[2]);
}

// Where ODE holds the object's body (the object itself shows the body
// between the last two steps).
Vector3 BodyAt(Object* o)
{
    return FromODE(dBodyGetPosition(o->GetDYNController()->GetODEBody()));
}

// How far a body falls from rest under gravity in n steps of 1/120 s
// without damping: ODE updates the velocity, then the position, so the drop
// is g dt^2 (1 + 2 + ... + n).
f32 FallenIn(int steps)
{
    const f32 dt = 1.0f / 120.0f;
    return 9.81f * dt * dt * (f32)(steps * (steps + 1) / 2);
}

// Sets up a weightless free sphere of radius 1 and mass 2 without damping.
const char* const kFreeSphere = "\t\tdynamics.createSphereBody ( o, 1 )\n"
                                "\t\tdynamics.setMass ( o, 2 )\n"
                                "\t\tdynamics.enableDynamics ( o, true )\n"
                                "\t\tdynamics.enableGravity ( o, false )\n"
                                "\t\tdynamics.setLinearDamping ( o, 0 )\n"
                                "\t\tdynamics.setAngularDamping ( o, 0 )\n";

} // namespace

// One frame (two steps of 1/120 s) after one push on a turned sphere of
// mass 2 and inertia 0.8: forces and torques act for the whole frame,
// impulses at once; space 2 is the object's own.
TEST_F(DynamicsRowsTest, ForcesTorquesAndImpulsesMoveTheBodyAsODEIntegratesThem)
{
    struct Case
    {
        const char* pName;
        const char* pCall;
        Vector3 vLinear;
        Vector3 vAngular;
    };
    const Case cases[] = {
        {"forceGlobal", "dynamics.addForce ( o, 0, 6, 0, 0 )", {0, 0.05f, 0}, {0, 0, 0}},
        {"forceLocal", "dynamics.addForce ( o, 6, 0, 0, 2 )", {0, 0, 0.05f}, {0, 0, 0}},
        {"forceTwice", "dynamics.addForce ( o, 0, 0, 3, 0 ) dynamics.addForce ( o, 0, 0, 3, 0 )", {0, 0, 0.05f},
         {0, 0, 0}},
        {"torqueGlobal", "dynamics.addTorque ( o, 0, 0, 4.8, 0 )", {0, 0, 0}, {0, 0, 0.1f}},
        {"torqueLocal", "dynamics.addTorque ( o, 4.8, 0, 0, 2 )", {0, 0, 0}, {0, 0, 0.1f}},
        {"linearGlobal", "dynamics.addLinearImpulse ( o, 0, 0, 3, 0 )", {0, 0, 1.5f}, {0, 0, 0}},
        {"linearLocal", "dynamics.addLinearImpulse ( o, 0, 0, 3, 2 )", {-1.5f, 0, 0}, {0, 0, 0}},
        {"angularGlobal", "dynamics.addAngularImpulse ( o, 0, 0.8, 0, 0 )", {0, 0, 0}, {0, 1, 0}},
        {"angularLocal", "dynamics.addAngularImpulse ( o, 0.4, 0, 0, 2 )", {0, 0, 0}, {0, 0, 0.5f}},
    };
    std::string body;
    for (const Case& c : cases)
        body += std::string("\tdo\n\t\tlocal o = probe.object ( \"") + c.pName + "\" )\n" + kFreeSphere + "\t\t" +
                c.pCall + "\n\tend\n";
    PlayScript(body);
    for (const Case& c : cases)
        ASSERT_NE(AddTurned(c.pName, Vector3(0, 0, 0)), nullptr);
    Run("onRun");
    Frames(1);
    for (const Case& c : cases)
    {
        const DYNController* d = gNamed[c.pName]->GetDYNController();
        ASSERT_NE(d, nullptr) << c.pName;
        ExpectVector(d->GetLinearVelocity(), c.vLinear, 1e-4f, std::string(c.pName) + " linear");
        ExpectVector(d->GetAngularVelocity(), c.vAngular, 1e-4f, std::string(c.pName) + " angular");
    }
    // Impulses are spent in one step and forces in one frame: the next
    // frame changes nothing.
    Frames(1);
    for (const Case& c : cases)
        ExpectVector(gNamed[c.pName]->GetDYNController()->GetLinearVelocity(), c.vLinear, 1e-4f,
                     std::string(c.pName) + " next frame");
}

// The limits cut the speed after a step, keeping the direction.
TEST_F(DynamicsRowsTest, SpeedLimitsCutLinearAndAngularSpeedsApart)
{
    PlayScript(std::string("\tlocal o = probe.object ( \"o\" )\n") + kFreeSphere +
               "\tdynamics.setLinearSpeedLimit ( o, 2 )\n"
               "\tdynamics.setAngularSpeedLimit ( o, 1 )\n"
               "\tdynamics.setLinearVelocity ( o, 6, 8, 0, 0 )\n"
               "\tdynamics.setAngularVelocity ( o, 0, 3, 4, 0 )\n"
               "\tlocal p = probe.object ( \"free\" )\n"
               "\tdo\n\t\tlocal o = p\n" +
               kFreeSphere +
               "\tend\n"
               "\tdynamics.setLinearVelocity ( p, 6, 8, 0, 0 )\n"
               "\tdynamics.setAngularVelocity ( p, 0, 3, 4, 0 )\n");
    ASSERT_NE(AddObject("o", Object::kTypeDummy), nullptr);
    ASSERT_NE(AddObject("free", Object::kTypeDummy), nullptr);
    Run("onRun");
    Frames(1);
    const DYNController* c = gNamed["o"]->GetDYNController();
    ExpectVector(c->GetLinearVelocity(), Vector3(1.2f, 1.6f, 0), 1e-4f, "limited linear");
    ExpectVector(c->GetAngularVelocity(), Vector3(0, 0.6f, 0.8f), 1e-4f, "limited angular");
    const DYNController* free = gNamed["free"]->GetDYNController();
    ExpectVector(free->GetLinearVelocity(), Vector3(6, 8, 0), 1e-4f, "default linear");
    ExpectVector(free->GetAngularVelocity(), Vector3(0, 3, 4), 1e-4f, "default angular");
}

namespace Halvane {
namespace EngineCore {
int AIScriptAPI_dynamics_getLinearSpeedLimit(int argc, const QovX::AIVariable* args, QovX::AIVariable* out);
int AIScriptAPI_dynamics_getAngularSpeedLimit(int argc, const QovX::AIVariable* args, QovX::AIVariable* out);
} // namespace EngineCore
} // namespace Halvane

// The exported speed-limit readers answer the defaults for a handle that
// does not resolve, nil or stale alike.
TEST_F(DynamicsRowsTest, SpeedLimitReadersAnswerTheDefaultsForAHandleThatDoesNotResolve)
{
    PlayScript("");
    Run("onRun");
    QovX::AIVariable args[2];
    args[0].SetNil();
    args[1].SetHandleValue(12345);
    for (const QovX::AIVariable& arg : args)
    {
        QovX::AIVariable out[2];
        EXPECT_EQ(AIScriptAPI_dynamics_getLinearSpeedLimit(1, &arg, out), 1);
        EXPECT_EQ(out[0].GetNumberValue(), 9999.0f);
        EXPECT_EQ(AIScriptAPI_dynamics_getAngularSpeedLimit(1, &arg, out), 1);
        EXPECT_EQ(out[0].GetNumberValue(), 999.0f);
    }
}

// A body thrown out of its guard box is put back on the box's face and loses
// the speed across that face only; without the switch it flies on.
TEST_F(DynamicsRowsTest, TheGuardBoxHoldsEachAxisBetweenItsOwnMinimumAndMaximum)
{
    const std::string throwIt = "\tdynamics.setGuardBox ( o, -1, -2, -30, 1, 2, 30 )\n"
                                "\tdynamics.setLinearVelocity ( o, 600, -600, 6, 0 )\n";
    PlayScript(std::string("\tlocal o = probe.object ( \"guarded\" )\n") + kFreeSphere + throwIt +
               "\tdynamics.enableGuardBox ( o, true )\n"
               "\to = probe.object ( \"loose\" )\n" +
               kFreeSphere + throwIt + "\tdynamics.enableGuardBox ( o, false )\n");
    ASSERT_NE(AddObject("guarded", Object::kTypeDummy), nullptr);
    ASSERT_NE(AddObject("loose", Object::kTypeDummy), nullptr);
    Run("onRun");
    Frames(1);
    // Two steps: the first throws it out and puts it back, the second moves
    // it along z only.
    ExpectVector(BodyAt(gNamed["guarded"]), Vector3(1, -2, 0.1f), 1e-4f, "guarded place");
    ExpectVector(gNamed["guarded"]->GetDYNController()->GetLinearVelocity(), Vector3(0, 0, 6), 1e-4f,
                 "guarded velocity");
    ExpectVector(BodyAt(gNamed["loose"]), Vector3(10, -10, 0.1f), 1e-4f, "loose place");
}

// Each switch on or off, seen through what one second of frames does to a
// box dropped from y = 2 over a slab whose top is at y = 1.
TEST_F(DynamicsRowsTest, EnableSwitchesChangeWhatTheFrameDoesToTheBody)
{
    struct Case
    {
        const char* pName;
        const char* pSetup;
        f32 fY;     // the body's height after one second
        f32 fTurn;  // the angle it turned through about Y, in radians
    };
    // Spinning at 2 radians a second, for a second.
    const Case cases[] = {
        {"rests", "", 1.5f, 0.0f},
        {"noCollisions", "dynamics.enableCollisions ( o, false )", 2.0f - FallenIn(120), 0.0f},
        {"noGravity", "dynamics.enableGravity ( o, false )", 2.0f, 0.0f},
        {"noDynamics", "dynamics.enableDynamics ( o, false )", 2.0f, 0.0f},
        {"spins", "dynamics.enableGravity ( o, false ) dynamics.setAngularVelocity ( o, 0, 2, 0, 0 )", 2.0f, 2.0f},
        {"noRotations",
         "dynamics.enableGravity ( o, false ) dynamics.enableRotations ( o, false ) dynamics.setAngularVelocity ( "
         "o, 0, 2, 0, 0 )",
         2.0f, 0.0f},
    };
    std::string body;
    for (const Case& c : cases)
        body += std::string("\tdo\n\t\tlocal o = probe.object ( \"") + c.pName +
                "\" )\n"
                "\t\tdynamics.createBoxBody ( o, 1, 1, 1 )\n"
                "\t\tdynamics.enableDynamics ( o, true )\n"
                "\t\tdynamics.enableCollisions ( o, true )\n"
                "\t\tdynamics.setLinearDamping ( o, 0 )\n"
                "\t\tdynamics.setAngularDamping ( o, 0 )\n\t\t" +
                c.pSetup + "\n\tend\n";
    PlayScript(body);
    AddFloor();
    for (const Case& c : cases)
        ASSERT_NE(AddInARow(c.pName, 2.0f), nullptr);
    Run("onRun");
    Frames(60);
    for (const Case& c : cases)
    {
        EXPECT_NEAR(BodyAt(gNamed[c.pName]).y, c.fY, 0.02f) << c.pName;
        const dReal* q = dBodyGetQuaternion(gNamed[c.pName]->GetDYNController()->GetODEBody()); // w, x, y, z
        EXPECT_NEAR(2.0f * std::atan2(std::fabs((f32)q[2]), std::fabs((f32)q[0])), c.fTurn, 1e-3f) << c.pName;
    }
}

// A body set idle stays where it is under gravity until it is woken. Auto
// idle puts a body to sleep only when it is on, its speeds stay under their
// own thresholds (the linear speed under the linear one, the angular speed
// under the angular one) and the idle time has run out; ODE never puts a
// body without contacts to sleep, so these rest on the slab (friction 0:
// the slow ones slide or turn on at their speed).
TEST_F(DynamicsRowsTest, IdleAndAutoIdleRowsFollowODEsSleepRules)
{
    struct Case
    {
        const char* pName;
        const char* pSetup;
        bool bIdle;
    };
    const Case cases[] = {
        {"resting", "", true},
        {"off", "dynamics.enableAutoIdle ( o, false )", false},
        {"slow", "dynamics.setLinearVelocity ( o, 0.05, 0, 0, 0 )", true},
        {"fastForLinear",
         "dynamics.setAutoIdleLinearThreshold ( o, 0.01 ) dynamics.setLinearVelocity ( o, 0.05, 0, 0, 0 )", false},
        {"slowTurn", "dynamics.setAngularVelocity ( o, 0, 0.05, 0, 0 )", true},
        {"fastForAngular",
         "dynamics.setAutoIdleAngularThreshold ( o, 0.01 ) dynamics.setAngularVelocity ( o, 0, 0.05, 0, 0 )", false},
        {"longIdleTime", "dynamics.setAutoIdleTime ( o, 5 )", false},
    };
    std::string body;
    for (const Case& c : cases)
        body += std::string("\tdo\n\t\tlocal o = probe.object ( \"") + c.pName +
                "\" )\n"
                "\t\tdynamics.createBoxBody ( o, 1, 1, 1 )\n"
                "\t\tdynamics.enableDynamics ( o, true )\n"
                "\t\tdynamics.enableCollisions ( o, true )\n"
                "\t\tdynamics.setFriction ( o, 0 )\n"
                "\t\tdynamics.setLinearDamping ( o, 0 )\n"
                "\t\tdynamics.setAngularDamping ( o, 0 )\n"
                "\t\tdynamics.enableAutoIdle ( o, true )\n"
                "\t\tdynamics.setAutoIdleLinearThreshold ( o, 0.1 )\n"
                "\t\tdynamics.setAutoIdleAngularThreshold ( o, 0.1 )\n"
                "\t\tdynamics.setAutoIdleTime ( o, 0.05 )\n\t\t" +
                c.pSetup + "\n\tend\n";
    body += "\tlocal o = probe.object ( \"held\" )\n"
            "\tdynamics.createSphereBody ( o, 1 )\n"
            "\tdynamics.enableDynamics ( o, true )\n"
            "\tdynamics.setLinearDamping ( o, 0 )\n"
            "\tdynamics.setIdle ( o, true )\n";
    std::string show = "\tfor i, n in ipairs { ";
    for (const Case& c : cases)
        show += std::string("\"") + c.pName + "\", ";
    show += "\"held\" } do\n"
            "\t\tlog.message ( \"T:\", n, \" \", probe.show ( dynamics.isIdle ( probe.object ( n ) ) ) )\n\tend\n";
    Author({{"Runner",
             {{"onRun", "", body.c_str()},
              {"onShow", "", show.c_str()},
              {"onWake", "", "\tdynamics.setIdle ( probe.object ( \"held\" ), false )\n"}}}});
    Play("Runner");
    AddFloor();
    for (const Case& c : cases)
        ASSERT_NE(AddInARow(c.pName, 1.5f), nullptr);
    Object* held = AddObject("held", Object::kTypeDummy);
    ASSERT_NE(held, nullptr);
    held->GetTransform().SetTranslation(Vector3(50, 10, 0), Transform::kGlobalSpace);
    held->Update(true);
    Run("onRun");
    Frames(60);
    Run("onShow");
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(std::string(c.pName) + " " + (c.bIdle ? "true" : "false"));
    expected.push_back("held true");
    EXPECT_EQ(gLines, expected);
    EXPECT_NEAR(BodyAt(held).y, 10.0f, 1e-5f);
    // Woken, it falls from rest for a second.
    Run("onWake");
    Frames(60);
    EXPECT_NEAR(BodyAt(held).y, 10.0f - FallenIn(120), 1e-3f);
    EXPECT_FALSE(held->GetDYNController()->HasSetting(DYNController::kSettingIdle));
}

// The time since the last collision counts the steps without contact; a
// body resting on the slab touches it every step.
TEST_F(DynamicsRowsTest, LastCollisionTimeCountsTheStepsSinceATouch)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tfor i, n in ipairs { \"resting\", \"floating\" } do\n"
               "\t\tlocal o = probe.object ( n )\n"
               "\t\tdynamics.createBoxBody ( o, 1, 1, 1 )\n"
               "\t\tdynamics.enableDynamics ( o, true )\n"
               "\t\tdynamics.enableCollisions ( o, true )\n"
               "\tend\n"
               "\tdynamics.enableGravity ( probe.object ( \"floating\" ), false )\n"},
              {"onShow", "",
               "\tlog.message ( \"T:\", probe.show ( dynamics.getLastCollisionTime ( probe.object ( \"resting\" ) ), "
               "dynamics.getLastCollisionTime ( probe.object ( \"floating\" ) ) ) )\n"}}}});
    Play("Runner");
    AddFloor();
    Object* resting = AddObject("resting", Object::kTypeDummy);
    Object* floating = AddObject("floating", Object::kTypeDummy);
    ASSERT_TRUE(resting && floating);
    resting->GetTransform().SetTranslation(Vector3(0, 1.5f, 0), Transform::kGlobalSpace);
    floating->GetTransform().SetTranslation(Vector3(5, 5, 0), Transform::kGlobalSpace);
    resting->Update(true);
    floating->Update(true);
    Run("onRun");
    Frames(30);
    Run("onShow");
    // 30 frames are 60 steps of 1/120 s.
    EXPECT_EQ(gLines, std::vector<std::string>{"0 0.5"});
}

// Two bodies at one place: the slider between them waits for an axis and
// is built at the frame after a script gives it one; a hinge-2 whose motor
// is given an endless speed still gets its stops and suspension.
TEST_F(DynamicsRowsTest, AMendedSliderIsBuiltAndAnEndlessMotorKeepsTheWheelsStops)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tlocal a, b = probe.object ( \"a\" ), probe.object ( \"b\" )\n"
               "\tfor i, o in ipairs { a, b } do\n"
               "\t\tdynamics.createSphereBody ( o, 0.5 )\n"
               "\t\tdynamics.enableDynamics ( o, true )\n"
               "\t\tdynamics.enableGravity ( o, false )\n"
               "\tend\n"
               "\tlog.message ( \"T:\", probe.show ( dynamics.createSliderJoint ( a, b, \"s\" ) ) )\n"
               "\tlog.message ( \"T:\", probe.show ( dynamics.createHinge2Joint ( a, b, \"w\" ) ) )\n"
               "\tdynamics.setHinge2JointAxis1AngleLimitMin ( a, \"w\", -30 )\n"
               "\tdynamics.setHinge2JointAxis1AngleLimitMax ( a, \"w\", 45 )\n"
               "\tdynamics.setHinge2JointAxis1SuspensionERP ( a, \"w\", 0.4 )\n"
               "\tdynamics.setHinge2JointAxis2MotorSpeedLimit ( a, \"w\", 1 / 0 )\n"},
              {"onMend", "", "\tdynamics.setSliderJointAxis ( probe.object ( \"a\" ), \"s\", 1, 0, 0, 0 )\n"}}}});
    Play("Runner");
    ASSERT_NE(AddObject("a", Object::kTypeDummy), nullptr);
    ASSERT_NE(AddObject("b", Object::kTypeDummy), nullptr);
    Run("onRun");
    EXPECT_EQ(gLines, (std::vector<std::string>{"true", "true"}));
    Frames(2);
    const DYNController* a = gNamed["a"]->GetDYNController();
    ASSERT_NE(a->GetJoint(Crc32::Compute("s")), nullptr);
    EXPECT_EQ(a->GetJoint(Crc32::Compute("s"))->pODEJoint, nullptr);
    const DYNController::Joint* wheel = a->GetJoint(Crc32::Compute("w"));
    ASSERT_TRUE(wheel && wheel->pODEJoint);
    const f32 degree = 0.017453292f;
    EXPECT_NEAR(dJointGetHinge2Param(wheel->pODEJoint, dParamLoStop), -30 * degree, 1e-6);
    EXPECT_NEAR(dJointGetHinge2Param(wheel->pODEJoint, dParamHiStop), 45 * degree, 1e-6);
    EXPECT_NEAR(dJointGetHinge2Param(wheel->pODEJoint, dParamSuspensionERP), 0.4, 1e-6);

    Run("onMend");
    Frames(1);
    dJointID slider = a->GetJoint(Crc32::Compute("s"))->pODEJoint;
    ASSERT_NE(slider, nullptr);
    dVector3 v;
    dJointGetSliderAxis(slider, v);
    ExpectVector(FromODE(v), Vector3(1, 0, 0), 1e-5f, "slider axis");
}

// Hinge-2 and universal joints: the anchor, both axes and every limit as ODE
// holds them once the joints are built, on a turned body with values given
// in the global, parent and local spaces; destroyJoint unlinks the body.
TEST_F(DynamicsRowsTest, TwoAxisJointsReachODEWithTheirAnchorsAxesAndLimits)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tlocal a, b, c = probe.object ( \"a\" ), probe.object ( \"b\" ), probe.object ( \"c\" )\n"
               "\tfor i, o in ipairs { a, b, c } do\n"
               "\t\tdynamics.createSphereBody ( o, 0.5 )\n"
               "\t\tdynamics.enableDynamics ( o, true )\n"
               "\t\tdynamics.enableGravity ( o, false )\n"
               "\t\tdynamics.setLinearDamping ( o, 0 )\n"
               "\tend\n"
               "\tdynamics.enableGravity ( c, true )\n"
               "\tlog.message ( \"T:\", probe.show ( dynamics.createHinge2Joint ( a, b, \"wheel\" ) ) )\n"
               "\tdynamics.setHinge2JointAnchor ( a, \"wheel\", 11, 2, 3, 0 )\n"
               "\tdynamics.setHinge2JointAxis1 ( a, \"wheel\", 0, 1, 0, 0 )\n"
               "\tdynamics.setHinge2JointAxis2 ( a, \"wheel\", 1, 0, 0, 2 )\n"
               "\tdynamics.setHinge2JointAxis1AngleLimitMin ( a, \"wheel\", -30 )\n"
               "\tdynamics.setHinge2JointAxis1AngleLimitMax ( a, \"wheel\", 45 )\n"
               "\tdynamics.setHinge2JointAxis1AngleLimitERP ( a, \"wheel\", 0.3 )\n"
               "\tdynamics.setHinge2JointAxis1AngleLimitCFM ( a, \"wheel\", 0.02 )\n"
               "\tdynamics.setHinge2JointAxis1SuspensionERP ( a, \"wheel\", 0.4 )\n"
               "\tdynamics.setHinge2JointAxis1SuspensionCFM ( a, \"wheel\", 0.05 )\n"
               "\tdynamics.setHinge2JointAxis2MotorSpeedLimit ( a, \"wheel\", 90 )\n"
               "\tdynamics.setHinge2JointAxis2MotorAcceleration ( a, \"wheel\", 180 )\n"
               "\tlog.message ( \"T:\", probe.show ( dynamics.createUniversalJoint ( c, nil, \"u\" ) ) )\n"
               "\tdynamics.setUniversalJointAnchor ( c, \"u\", 1, 5, 3, 0 )\n"
               "\tdynamics.setUniversalJointAxis1 ( c, \"u\", 1, 0, 0, 1 )\n"
               "\tdynamics.setUniversalJointAxis2 ( c, \"u\", 0, 0, 1, 0 )\n"
               "\tdynamics.setUniversalJointAxis1AngleLimitMin ( c, \"u\", -10 )\n"
               "\tdynamics.setUniversalJointAxis1AngleLimitMax ( c, \"u\", 20 )\n"
               "\tdynamics.setUniversalJointAxis1AngleLimitERP ( c, \"u\", 0.2 )\n"
               "\tdynamics.setUniversalJointAxis1AngleLimitCFM ( c, \"u\", 0.03 )\n"
               "\tdynamics.setUniversalJointAxis2AngleLimitMin ( c, \"u\", -40 )\n"
               "\tdynamics.setUniversalJointAxis2AngleLimitMax ( c, \"u\", 50 )\n"
               "\tdynamics.setUniversalJointAxis2AngleLimitERP ( c, \"u\", 0.6 )\n"
               "\tdynamics.setUniversalJointAxis2AngleLimitCFM ( c, \"u\", 0.07 )\n"},
              {"onDestroy", "",
               "\tdynamics.destroyJoint ( probe.object ( \"a\" ), \"wheel\" )\n"
               "\tdynamics.destroyJoint ( probe.object ( \"c\" ), \"u\" )\n"}}}});
    Play("Runner");
    ASSERT_NE(AddTurned("a", Vector3(10, 0, 0)), nullptr);
    Object* b = AddObject("b", Object::kTypeDummy);
    Object* c = AddObject("c", Object::kTypeDummy);
    ASSERT_TRUE(b && c);
    b->GetTransform().SetTranslation(Vector3(12, 0, 2), Transform::kGlobalSpace);
    c->GetTransform().SetTranslation(Vector3(1, 5, 3), Transform::kGlobalSpace);
    b->Update(true);
    c->Update(true);
    Run("onRun");
    EXPECT_EQ(gLines, (std::vector<std::string>{"true", "true"}));
    Frames(1);
    const f32 degree = 0.017453292f;

    const DYNController::Joint* wheel = gNamed["a"]->GetDYNController()->GetJoint(Crc32::Compute("wheel"));
    ASSERT_TRUE(wheel && wheel->pODEJoint);
    dJointID j = wheel->pODEJoint;
    EXPECT_EQ(dJointGetType(j), dJointTypeHinge2);
    dVector3 v;
    dJointGetHinge2Anchor(j, v);
    ExpectVector(FromODE(v), Vector3(11, 2, 3), 1e-4f, "hinge-2 anchor");
    dJointGetHinge2Axis1(j, v);
    ExpectVector(FromODE(v), Vector3(0, 1, 0), 1e-4f, "hinge-2 axis 1");
    dJointGetHinge2Axis2(j, v); // local X of the turned body
    ExpectVector(FromODE(v), Vector3(0, 0, 1), 1e-4f, "hinge-2 axis 2");
    struct Param
    {
        int iParam;
        f32 fValue;
    };
    for (const Param& p : {Param{dParamLoStop, -30 * degree}, Param{dParamHiStop, 45 * degree},
                           Param{dParamStopERP, 0.3f}, Param{dParamStopCFM, 0.02f},
                           Param{dParamSuspensionERP, 0.4f}, Param{dParamSuspensionCFM, 0.05f},
                           Param{dParamVel2, 90 * degree}, Param{dParamFMax2, 180 * degree}})
        EXPECT_NEAR(dJointGetHinge2Param(j, p.iParam), p.fValue, 1e-5f) << "hinge-2 parameter " << p.iParam;

    const DYNController::Joint* u = gNamed["c"]->GetDYNController()->GetJoint(Crc32::Compute("u"));
    ASSERT_TRUE(u && u->pODEJoint);
    j = u->pODEJoint;
    EXPECT_EQ(dJointGetType(j), dJointTypeUniversal);
    dJointGetUniversalAnchor(j, v);
    ExpectVector(FromODE(v), Vector3(1, 5, 3), 1e-4f, "universal anchor");
    dJointGetUniversalAxis1(j, v);
    ExpectVector(FromODE(v), Vector3(1, 0, 0), 1e-4f, "universal axis 1");
    dJointGetUniversalAxis2(j, v);
    ExpectVector(FromODE(v), Vector3(0, 0, 1), 1e-4f, "universal axis 2");
    for (const Param& p : {Param{dParamLoStop, -10 * degree}, Param{dParamHiStop, 20 * degree},
                           Param{dParamStopERP, 0.2f}, Param{dParamStopCFM, 0.03f}, Param{dParamLoStop2, -40 * degree},
                           Param{dParamHiStop2, 50 * degree}, Param{dParamStopERP2, 0.6f},
                           Param{dParamStopCFM2, 0.07f}})
        EXPECT_NEAR(dJointGetUniversalParam(j, p.iParam), p.fValue, 1e-5f) << "universal parameter " << p.iParam;

    // Held at its centre by the universal joint, c does not fall; once the
    // joint is gone it falls freely.
    Frames(29);
    EXPECT_NEAR(BodyAt(c).y, 5.0f, 1e-3f);
    Run("onDestroy");
    EXPECT_EQ(gNamed["a"]->GetDYNController()->GetJoint(Crc32::Compute("wheel")), nullptr);
    EXPECT_EQ(c->GetDYNController()->GetJoint(Crc32::Compute("u")), nullptr);
    EXPECT_EQ(dBodyGetNumJoints(gNamed["a"]->GetDYNController()->GetODEBody()), 0);
    EXPECT_EQ(dBodyGetNumJoints(b->GetDYNController()->GetODEBody()), 0);
    Frames(30);
    EXPECT_NEAR(BodyAt(c).y, 5.0f - FallenIn(60), 2e-3f);
}
