// The dynamics package and the scene's physics rows driven by AI model
// scripts in a running game: one sequence of calls made in the Lua form on
// one object and through the native API table on another, each result
// checked; then bodies that fall, collide and hang from joints in the
// scene's own frame.
#include "SceneScriptGame.h"

#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Dynamics/DYNWorld.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using namespace SceneScriptTests;

namespace {

class DynamicsPackageTest : public SceneScriptGame
{
protected:
    // A 2-unit box mesh scaled to a 20 x 2 x 20 slab whose top is at y = 1;
    // null when it cannot be made.
    Object* AddSlab(const char* name)
    {
        GFXMesh* mesh = nullptr;
        if (!GFXMesh::Create(mesh))
            return nullptr;
        Object* slab = nullptr;
        if (GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(2, 2, 2), Vector3()))
            slab = AddObject(name, Object::kTypeShape | Object::kTypeCollider);
        const bool shaped = slab && slab->GetShapeAttributes()->CreateMeshInstance(mesh);
        mesh->Release();
        if (!shaped)
            return nullptr;
        slab->GetTransform().SetScale(Vector3(10, 1, 10));
        slab->Update(true);
        return slab;
    }
};

struct Step
{
    const char* pCall; // F ( "function", arguments ), o the object under test, w the other one
    const char* pSeen; // its results as probe.show writes them
};

} // namespace

TEST_F(DynamicsPackageTest, BodyAndParameterRowsInBothForms)
{
    const Step steps[] = {
        // No controller yet: the rows' failure results.
        {"F ( \"getBodyType\", o )", "nil"},
        {"F ( \"getMass\", o )", "0"},
        {"F ( \"isIdle\", o )", "true"},
        {"F ( \"getOffset\", o )", "0 0 0"},
        {"F ( \"createSphereBody\", nil, 1 )", "false"},
        {"F ( \"addCompositeBodyBoxGeometry\", o, 1, 1, 1, 0, 0, 0 )", "false"},
        // A fresh controller.
        {"F ( \"createSphereBody\", o, -2 )", "true"},
        {"F ( \"getBodyType\", o )", "1"},
        {"F ( \"getMass\", o )", "75"},
        {"F ( \"getFriction\", o )", "1"},
        {"F ( \"isIdle\", o )", "false"},
        {"F ( \"setMass\", o, -5 )", ""},
        {"F ( \"getMass\", o )", "0"},
        {"F ( \"setFriction\", o, -1 )", ""},
        {"F ( \"getFriction\", o )", "0"},
        {"F ( \"setLinearDamping\", o, 0.5 )", ""},
        {"F ( \"getLinearDamping\", o )", "0.5 0.5 0.5"},
        {"F ( \"setLinearDampingEx\", o, -1, 2, 3 )", ""},
        {"F ( \"getLinearDamping\", o )", "0 2 3"},
        {"F ( \"setAngularDampingEx\", o, 1, -2, 3 )", ""},
        {"F ( \"getAngularDamping\", o )", "1 0 3"},
        {"F ( \"setBounce\", o, 0.25 )", ""},
        {"F ( \"getBounce\", o )", "0.25"},
        {"F ( \"setBounceThreshold\", o, -3 )", ""},
        {"F ( \"getBounceThreshold\", o )", "0"},
        {"F ( \"setOffset\", o, 1, 2, 3 )", ""},
        {"F ( \"getOffset\", o )", "1 2 3"},
        // Velocities: stored global, read back in a space (the object is
        // turned a quarter about Y).
        {"F ( \"setLinearVelocity\", o, 3, 4, 0, 0 )", ""},
        {"F ( \"getLinearSpeed\", o )", "5"},
        {"F ( \"getLinearVelocity\", o, 1 )", "3 4 0"},
        {"F ( \"setLinearVelocity\", o, 0, 0, 2, 2 )", ""},
        {"F ( \"getLinearVelocity\", o, 2 )", "0 0 2"},
        {"F ( \"getLinearSpeed\", o )", "2"},
        {"F ( \"setAngularVelocity\", o, 1, 0, 0, 7 )", ""},
        {"F ( \"getAngularVelocity\", o, -1 )", "1 0 0"},
        // Composite bodies.
        {"F ( \"finalizeCompositeBody\", o )", "false"},
        {"F ( \"createCompositeBody\", o )", "true"},
        {"F ( \"getBodyType\", o )", "4"},
        {"F ( \"finalizeCompositeBody\", o )", "false"},
        {"F ( \"addCompositeBodyCapsuleGeometry\", o, 1, 2, 257, 0, 0, 0 )", "true"},
        {"F ( \"finalizeCompositeBody\", o )", "true"},
        {"F ( \"createCapsuleBody\", o, 1, 2, dynamics.kAxisZ )", "true"},
        {"F ( \"getBodyType\", o )", "3"},
        // Contacts: none yet; indices past the count give nils.
        {"F ( \"getLastCollisionContactCount\", o )", "0"},
        {"F ( \"getLastCollisionContactPositionAt\", o, -1 )", "nil nil nil"},
        // Joints on this body: names per object, second use refused.
        {"F ( \"createHingeJoint\", o, nil, \"h\" )", "true"},
        {"F ( \"createHingeJoint\", o, w, \"h\" )", "false"},
        {"F ( \"createHinge2Joint\", o, w, \"wheel\" )", "false"},
        {"F ( \"createBallJoint\", o, w, \"ball\" )", "true"},
        {"F ( \"setHingeJointAxisAngleLimitMax\", o, \"h\", 270 )", ""},
        {"F ( \"setHingeJointAxisAngleLimitMin\", o, \"h\", -45 )", ""},
        {"F ( \"setHingeJointAxisAngleLimitERP\", o, \"h\", 1.5 )", ""},
        {"F ( \"setSliderJointAxis\", o, \"h\", 1, 0, 0, 0 )", ""},
        {"F ( \"setBallJointAnchor\", o, \"ball\", 1, 2, 3, 5 )", ""},
        // Destroying the body takes every setting with it.
        {"F ( \"destroyBody\", o )", ""},
        {"F ( \"getOffset\", o )", "0 0 0"},
        {"F ( \"createBoxBody\", o, 1, 1, 1 )", "true"},
        {"F ( \"getMass\", o )", "75"},
    };
    std::string body = "\tlocal function run ( F, o, w )\n";
    for (const Step& s : steps)
        body += std::string("\t\tlog.message ( \"T:\", probe.show ( ") + s.pCall + " ) )\n";
    body += "\tend\n"
            "\trun ( function ( f, ... ) return dynamics[f] ( ... ) end, probe.object ( \"lua\" ), probe.object ( "
            "\"other\" ) )\n"
            "\trun ( function ( f, ... ) return probe.call ( \"dynamics\", f, ... ) end, probe.object ( \"native\" "
            "), probe.object ( \"other\" ) )\n";
    Author({{"Runner", {{"onRun", "", body.c_str()}}}});
    Play("Runner");
    for (const char* name : {"lua", "native", "other"})
    {
        Object* o = AddObject(name, Object::kTypeDummy);
        ASSERT_NE(o, nullptr);
        Quaternion q;
        q.SetAxisAngle(Vector3(0, 1, 0), 1.5707964f);
        o->GetTransform().SetRotation(q, Transform::kGlobalSpace);
        o->Update(true);
    }
    Run("onRun");
    const size_t n = sizeof(steps) / sizeof(steps[0]);
    ASSERT_EQ(gLines.size(), 2 * n);
    for (size_t i = 0; i < n; ++i)
    {
        EXPECT_EQ(gLines[i], steps[i].pSeen) << "Lua: " << steps[i].pCall;
        EXPECT_EQ(gLines[n + i], steps[i].pSeen) << "native: " << steps[i].pCall;
    }
}

TEST_F(DynamicsPackageTest, JointSettersStoreRadiansClampedInTheObjectsSpace)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tlocal o = probe.object ( \"o\" )\n"
               "\tdynamics.createSphereBody ( o, 1 )\n"
               "\tdynamics.createHingeJoint ( o, nil, \"h\" )\n"
               "\tdynamics.setHingeJointAxisAngleLimitMax ( o, \"h\", 270 )\n"
               "\tdynamics.setHingeJointAxisAngleLimitMin ( o, \"h\", -45 )\n"
               "\tdynamics.setHingeJointAxisAngleLimitERP ( o, \"h\", 1.5 )\n"
               "\tdynamics.setHingeJointAxisAngleLimitCFM ( o, \"h\", -1 )\n"
               "\tdynamics.setHingeJointAnchor ( o, \"h\", 11, 0, 0, 0 )\n"
               "\tdynamics.setBallJointAnchor ( o, \"h\", 5, 5, 5, 2 )\n"
               "\tdynamics.createHinge2Joint ( o, probe.object ( \"w\" ), \"wheel\" )\n"
               "\tdynamics.setHinge2JointAxis2MotorAcceleration ( o, \"wheel\", 100 )\n"
               "\tdynamics.setHinge2JointAxis2MotorSpeedLimit ( o, \"wheel\", -10 )\n"
               "\tdynamics.setHinge2JointAxis1AngleMax ( o, \"wheel\", 90 )\n"
               "\tdynamics.createSliderJoint ( o, probe.object ( \"twin\" ), \"s\" )\n"}}}});
    Play("Runner");
    Object* o = AddObject("o", Object::kTypeDummy);
    Object* w = AddObject("w", Object::kTypeDummy);
    Object* twin = AddObject("twin", Object::kTypeDummy);
    ASSERT_TRUE(o && w && twin);
    o->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kGlobalSpace);
    o->GetTransform().SetScale(Vector3(2, 2, 2));
    twin->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kGlobalSpace);
    ASSERT_TRUE(w->CreateDYNController());
    Run("onRun");
    DYNController* c = o->GetDYNController();
    ASSERT_NE(c, nullptr);
    const DYNController::Joint* h = c->GetJoint(Crc32::Compute("h"));
    ASSERT_NE(h, nullptr);
    EXPECT_FLOAT_EQ(h->afValues[DYNController::kHingeHigh], 3.1415927f);
    EXPECT_NEAR(h->afValues[DYNController::kHingeLow], -0.7853982f, 1e-6f);
    EXPECT_EQ(h->afValues[DYNController::kHingeERP], 1.0f);
    EXPECT_EQ(h->afValues[DYNController::kHingeCFM], 0.0f);
    // A global anchor at 11 is 1 unit along X in the object's space: the
    // scale never applies; the ball setter left the hinge alone.
    EXPECT_NEAR(h->vFirst.x, 1.0f, 1e-6f);
    const DYNController::Joint* wheel = c->GetJoint(Crc32::Compute("wheel"));
    ASSERT_NE(wheel, nullptr);
    EXPECT_NEAR(wheel->afValues[DYNController::kHinge2MotorPower], 1.7453292f, 1e-6f);
    EXPECT_NEAR(wheel->afValues[DYNController::kHinge2MotorSpeed], -0.17453292f, 1e-6f);
    EXPECT_NEAR(wheel->afValues[DYNController::kHinge2High], 1.5707964f, 1e-6f);
    const DYNController::Joint* s = c->GetJoint(Crc32::Compute("s"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->vFirst, Vector3(0, 0, 0)); // two objects at one place
}

// On a sheared object (its own shear, turned, under a turned and unevenly
// scaled parent) a joint whose anchor and axes a script gives in global
// space reaches ODE exactly there, and one left at its defaults (the
// object's position, global Y and X) reaches it the same way: the script's
// conversion into the object's space and the controller's way back agree.
TEST_F(DynamicsPackageTest, JointVectorsOnAShearedObjectReachThePhysicsWhereGiven)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tlocal o = probe.object ( \"o\" )\n"
               "\tdynamics.createSphereBody ( o, 0.5 )\n"
               "\tdynamics.enableDynamics ( o, true )\n"
               "\tdynamics.enableGravity ( o, false )\n"
               "\tlocal x, y, z = object.getTranslation ( o, object.kGlobalSpace )\n"
               "\tdynamics.createUniversalJoint ( o, nil, \"defaults\" )\n"
               "\tdynamics.createUniversalJoint ( o, nil, \"given\" )\n"
               "\tdynamics.setUniversalJointAnchor ( o, \"given\", x, y, z, 0 )\n"
               "\tdynamics.setUniversalJointAxis1 ( o, \"given\", 0, 1, 0, 0 )\n"
               "\tdynamics.setUniversalJointAxis2 ( o, \"given\", 1, 0, 0, 0 )\n"
               "\tdynamics.createBallJoint ( o, nil, \"off\" )\n"
               "\tdynamics.setBallJointAnchor ( o, \"off\", x + 1, y + 2, z - 3, 0 )\n"
               "\tdynamics.createSliderJoint ( o, nil, \"slider\" )\n"
               "\tdynamics.setSliderJointAxis ( o, \"slider\", 0.6, 0, 0.8, 0 )\n"}}}});
    Play("Runner");
    Object* parent = AddObject("p", Object::kTypeDummy);
    Object* o = AddObject("o", Object::kTypeDummy);
    ASSERT_TRUE(parent && o);
    Quaternion turn;
    turn.SetAxisAngle(Vector3(0, 0, 1), 0.6f);
    parent->GetTransform().SetRotation(turn, Transform::kGlobalSpace);
    parent->GetTransform().SetScale(Vector3(3, 1, 0.5f));
    o->SetParent(parent, false);
    o->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
    turn.SetAxisAngle(Vector3(0, 1, 0), 0.8f);
    o->GetTransform().SetRotation(turn, Transform::kParentSpace);
    o->GetTransform().SetShear(Vector3(0.5f, 0.25f, 0.75f));
    parent->Update(true);
    o->Update(true);
    Run("onRun");
    const Vector3 at = o->GetGlobalTranslation();
    gScene->RunOneFrame(1.0f / 60.0f);
    const DYNController* c = o->GetDYNController();
    ASSERT_NE(c, nullptr);
    auto expectNear = [](const dVector3 v, const Vector3& e, const char* what) {
        EXPECT_NEAR(v[0], e.x, 1e-4) << what;
        EXPECT_NEAR(v[1], e.y, 1e-4) << what;
        EXPECT_NEAR(v[2], e.z, 1e-4) << what;
    };
    for (const char* name : {"defaults", "given"})
    {
        const DYNController::Joint* j = c->GetJoint(Crc32::Compute(name));
        ASSERT_TRUE(j && j->pODEJoint) << name;
        dVector3 v;
        dJointGetUniversalAnchor(j->pODEJoint, v);
        expectNear(v, at, name);
        dJointGetUniversalAxis1(j->pODEJoint, v);
        expectNear(v, Vector3(0, 1, 0), name);
        dJointGetUniversalAxis2(j->pODEJoint, v);
        expectNear(v, Vector3(1, 0, 0), name);
    }
    const DYNController::Joint* off = c->GetJoint(Crc32::Compute("off"));
    ASSERT_TRUE(off && off->pODEJoint);
    dVector3 v;
    dJointGetBallAnchor(off->pODEJoint, v);
    expectNear(v, at + Vector3(1, 2, -3), "off");
    const DYNController::Joint* slider = c->GetJoint(Crc32::Compute("slider"));
    ASSERT_TRUE(slider && slider->pODEJoint);
    dJointGetSliderAxis(slider->pODEJoint, v);
    expectNear(v, Vector3(0.6f, 0, 0.8f), "slider");
}

TEST_F(DynamicsPackageTest, AScriptDropsABoxThatTheScenesFrameMoves)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tlocal o = probe.object ( \"box\" )\n"
               "\tdynamics.createBoxBody ( o, 1, 1, 1 )\n"
               "\tdynamics.enableDynamics ( o, true )\n"
               "\tdynamics.setLinearDamping ( o, 0 )\n"
               "\tdynamics.setCenterOfGravityOffset ( o, 1, 2, 3 )\n"
               "\tdynamics.setSoftness ( o, -1 )\n"
               "\tlog.message ( \"T:\", probe.show ( dynamics.getCenterOfGravityOffset ( o ), "
               "dynamics.getSoftness ( o ) ) )\n"
               "\tlocal s = probe.scene ( )\n"
               "\tscene.setDynamicsIterationsPerStep ( s, 2.9 )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getDynamicsIterationsPerStep ( s ) ) )\n"
               "\tscene.setDynamicsIterationsPerStep ( s, -5 )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getDynamicsIterationsPerStep ( s ) ) )\n"
               "\tscene.setDynamicsTimeStep ( s, 0 )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getDynamicsTimeStep ( s ) ) )\n"
               "\tscene.setDynamicsTimeStep ( s, 0.000001 )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getDynamicsTimeStep ( s ) ) )\n"
               "\tscene.setDynamicsTimeStep ( s, 1 / 120 )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getDynamicsTimeStep ( nil ), "
               "scene.getDynamicsIterationsPerStep ( nil ) ) )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getFirstHitColliderEx ( s, 0, 10, 0, 0, -1, 0, 20 ) ) )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.launchRay ( s, 0, 10, 0, 0, -1, 0, 20 ) ) )\n"},
              {"onStop", "", "\tscene.setDynamicsTimeStep ( probe.scene ( ), 0 )\n"},
              {"onTiny", "", "\tscene.setDynamicsTimeStep ( probe.scene ( ), 0.000000001 )\n"}}}});
    Play("Runner");
    Object* box = AddObject("box", Object::kTypeDummy);
    ASSERT_NE(box, nullptr);
    box->GetTransform().SetTranslation(Vector3(0, 10, 0), Transform::kGlobalSpace);
    Run("onRun");
    // The step as given, 0 included.
    const std::vector<std::string> seen = {"0 0", "2", "1", "0", "1e-06", "0.008333 10", "nil 0 0 0 0 0 0 0 0",
                                           "false 0 0 0 0 0 0 0"};
    std::vector<std::string> lines;
    for (const std::string& l : gLines)
        if (l.rfind("W:", 0) != 0)
            lines.push_back(l);
    EXPECT_EQ(lines, seen);
    // One second of frames: free fall without damping, y = 10 - g t^2 / 2.
    for (int i = 0; i < 60; ++i)
        gScene->RunOneFrame(1.0f / 60.0f);
    EXPECT_NEAR(box->GetGlobalTranslation().y, 10.0f - 9.81f * 0.5f, 0.05f);
    EXPECT_NEAR(box->GetDYNController()->GetLinearVelocity().y, -9.81f, 0.05f);

    // A step of 0 holds the physics still; a tiny one runs a bounded number
    // of steps, and the frame ends.
    Run("onStop");
    const f32 y = box->GetGlobalTranslation().y;
    for (int i = 0; i < 5; ++i)
        gScene->RunOneFrame(1.0f / 60.0f);
    EXPECT_EQ(box->GetGlobalTranslation().y, y);
    Run("onTiny");
    DYNWorld* world = gScene->GetDynamicsManager()->GetWorld();
    const u32 steps = world->GetStepCount();
    gScene->RunOneFrame(1.0f / 60.0f);
    EXPECT_EQ(world->GetStepCount() - steps, DYNWorld::kMaxStepsPerFrame);
}

TEST_F(DynamicsPackageTest, CollidersAnswerTheScenesRayCastsAndStopFallingBodies)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tlocal s = probe.scene ( )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getFirstHitCollider ( s, 0, 10, 0, 0, -2, 0, 10 ) ) )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getFirstHitColliderEx ( s, 0, 10, 0, 0, -1, 0, 20 ) ) )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getFirstHitColliderWithID ( s, 0, 10, 0, 0, -1, 0, 20, 0 "
               ") ) )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.launchRay ( s, 0, 10, 0, 0, -1, 0, 20 ) ) )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getFirstHitCollider ( s, 0, 10, 0, 0, 1, 0, -20 ) ) )\n"
               "\tlog.message ( \"T:\", probe.show ( scene.getFirstHitCollider ( s, 0, 10, 0, 0, -1, 0, 0 ) ) )\n"
               "\tlog.message ( \"T:\", probe.show ( probe.call ( \"scene\", \"getFirstHitCollider\", s, 5, 10, 0, "
               "0, -1, 0, 20 ) ) )\n"}}}});
    Play("Runner");
    Object* floor = AddSlab("floor");
    ASSERT_NE(floor, nullptr);
    SceneDynamicsManager* dynamics = gScene->GetDynamicsManager();
    ASSERT_NE(dynamics, nullptr);
    dynamics->CreateObjectStaticGeom(floor);
    ASSERT_GT(floor->GetColliderAttributes()->GetSceneStaticGeomIDCount(), 0u);
    Run("onRun");
    const std::vector<std::string> seen = {
        "floor 9 0",                         // a direction of length 2 doubles the reach
        "floor 9 0 0 1 0 0 1 0",             // hit point and normal
        "nil 0",                             // no material: no surface 0 either
        "true 0 1 0 0 1 0 9",                // launchRay
        "floor 9 0",                         // negative length: the opposite way
        "nil 0 0",                           // no length: no hit
        "floor 9 0",                         // native form, 5 units off centre
    };
    EXPECT_EQ(gLines, seen);

    // Moving the collider moves its geom without rebuilding it.
    floor->GetTransform().SetTranslation(Vector3(0, -3, 0), Transform::kGlobalSpace);
    floor->Update(true);
    Object* hit = nullptr;
    Vector3 point, normal;
    f32 distance = 0.0f;
    u8 surface = 1;
    ASSERT_TRUE(dynamics->LaunchRayOnObjectStaticGeom(Ray3(Vector3(0, 10, 0), Vector3(0, -1, 0), 20.0f), hit, point,
                                                      normal, distance, surface));
    EXPECT_EQ(hit, floor);
    EXPECT_NEAR(point.y, -2.0f, 1e-4f);
    EXPECT_EQ(surface, 0);

    // A falling box lands on it; leaving the scene drops the geoms and
    // their references.
    Object* box = AddObject("box", Object::kTypeDummy);
    ASSERT_TRUE(box && box->CreateDYNController());
    box->GetTransform().SetTranslation(Vector3(0, 2, 0), Transform::kGlobalSpace);
    DYNController* c = box->GetDYNController();
    c->CreateBoxBody(Vector3(1, 1, 1));
    c->EnableSetting(DYNController::kSettingDynamics, true);
    c->EnableSetting(DYNController::kSettingCollisions, true);
    for (int i = 0; i < 120; ++i)
        gScene->RunOneFrame(1.0f / 60.0f);
    EXPECT_NEAR(box->GetGlobalTranslation().y, -1.5f, 0.02f);
    EXPECT_GT(c->GetContactCount(), 0u);
    const u32 references = floor->GetRefCount();
    floor->AddRef();
    gScene->RemoveObject(floor, false);
    EXPECT_EQ(floor->GetColliderAttributes()->GetSceneStaticGeomIDCount(), 0u);
    EXPECT_LT(floor->GetRefCount(), references + 1);
    floor->Release();
}

// A game author's small world: a slab whose top is at y = 1 (a box mesh
// scaled 10, 1, 10), a ball put with its centre exactly on that top, a ball
// given a bounce of 1e30, one sent off at 1e30 units a second and one whose
// offset is 0/0. The ball on the top rests there (one radius up), the two
// flung ones are held inside the world's range with a line each instead of
// ODE aborting the player, and the NaN offset is refused like the other
// non-finite values: every object keeps a finite position.
TEST_F(DynamicsPackageTest, HugeTinyAndNaNValuesFromAScriptLeaveTheWorldStanding)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tfor _, name in ipairs ( { \"ball\", \"bouncer\", \"rocket\", \"drift\" } ) do\n"
               "\t\tlocal o = probe.object ( name )\n"
               "\t\tdynamics.createSphereBody ( o, 0.25 )\n"
               "\t\tdynamics.enableDynamics ( o, true )\n"
               "\t\tdynamics.enableCollisions ( o, true )\n"
               "\tend\n"
               "\tdynamics.setBounce ( probe.object ( \"bouncer\" ), 1e30 )\n"
               "\tdynamics.setLinearVelocity ( probe.object ( \"rocket\" ), 1e30, 0, 0, 0 )\n"
               "\tdynamics.setOffset ( probe.object ( \"drift\" ), 0 / 0, 0, 0 )\n"
               "\tdynamics.setLinearDamping ( probe.object ( \"ball\" ), 1e-30 )\n"}}}});
    Play("Runner");
    Object* slab = AddSlab("slab");
    ASSERT_NE(slab, nullptr);
    gScene->GetDynamicsManager()->CreateObjectStaticGeom(slab);
    const struct
    {
        const char* pName;
        Vector3 vAt;
    } placed[] = {{"ball", Vector3(0, 1, 0)}, {"bouncer", Vector3(3, 1.3f, 0)}, {"rocket", Vector3(-3, 3, 0)},
                  {"drift", Vector3(5, 1.5f, 5)}};
    for (const auto& p : placed)
    {
        Object* o = AddObject(p.pName, Object::kTypeDummy);
        ASSERT_NE(o, nullptr);
        o->GetTransform().SetTranslation(p.vAt, Transform::kGlobalSpace);
        o->Update(true);
    }
    Run("onRun");
    for (int i = 0; i < 30; ++i)
        gScene->RunOneFrame(1.0f / 60.0f);
    EXPECT_NEAR(gNamed["ball"]->GetGlobalTranslation().y, 1.25f, 0.01f);
    for (const auto& p : placed)
    {
        const Vector3 at = gNamed[p.pName]->GetGlobalTranslation();
        EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z)) << p.pName;
        EXPECT_LE(std::fabs(at.x), 10.0f) << p.pName;
    }
    // The drifting ball falls onto the slab with its offset left at 0.
    EXPECT_NEAR(gNamed["drift"]->GetGlobalTranslation().y, 1.25f, 0.01f);
    std::vector<std::string> warnings;
    for (const std::string& l : gLines)
        if (l.rfind("W:", 0) == 0)
            warnings.push_back(l);
    const u32 bouncer = gNamed["bouncer"]->GetID(), rocket = gNamed["rocket"]->GetID(),
              drift = gNamed["drift"]->GetID();
    auto line = [](u32 id, const char* text) { return "W:Dynamics of object " + std::to_string(id) + ": " + text; };
    std::vector<std::string> expected = {line(bouncer, "the body is past the world's range; it is held"),
                                         line(rocket, "the body is past the world's range; it is held"),
                                         line(drift, "the body offset is not finite; it is not applied")};
    std::sort(warnings.begin(), warnings.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(warnings, expected);
}

// A joint anchor given in the parent's space lands where the parent's
// transform puts it, the parent's scale included: parent scaled 2, anchor
// (2, 0, 0) at (4, 0, 0); scaled 2 and turned a quarter about Y at (0, 0, 4);
// scaled 0.5 and turned 45 degrees about Z at (0.707, -0.707, 0) (a positive
// angle turns clockwise seen from the axis' tip: X goes to +Z about Y, to
// -Y about Z). An axis given there turns with the parent.
TEST_F(DynamicsPackageTest, JointVectorsInTheParentsSpaceFollowAScaledParent)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tfor _, name in ipairs ( { \"o1\", \"o2\", \"o3\" } ) do\n"
               "\t\tlocal o = probe.object ( name )\n"
               "\t\tdynamics.createSphereBody ( o, 0.25 )\n"
               "\t\tdynamics.enableDynamics ( o, true )\n"
               "\t\tdynamics.enableGravity ( o, false )\n"
               "\t\tdynamics.createBallJoint ( o, nil, \"ball\" )\n"
               "\t\tdynamics.setBallJointAnchor ( o, \"ball\", 2, 0, 0, 1 )\n"
               "\t\tdynamics.createHingeJoint ( o, nil, \"hinge\" )\n"
               "\t\tdynamics.setHingeJointAnchor ( o, \"hinge\", 2, 0, 0, 1 )\n"
               "\t\tdynamics.setHingeJointAxis ( o, \"hinge\", 1, 0, 0, 1 )\n"
               "\tend\n"}}}});
    Play("Runner");
    const f32 kQuarter = 1.5707964f, kEighth = 0.7853982f;
    const struct
    {
        const char* pChild;
        const char* pParent;
        f32 fScale;
        Vector3 vAxis;
        f32 fAngle;
        Vector3 vAnchor; // the parent's transform of (2, 0, 0)
        Vector3 vHingeAxis;
    } cases[] = {
        {"o1", "p1", 2.0f, Vector3(0, 1, 0), 0.0f, Vector3(4, 0, 0), Vector3(1, 0, 0)},
        {"o2", "p2", 2.0f, Vector3(0, 1, 0), kQuarter, Vector3(0, 0, 4), Vector3(0, 0, 1)},
        {"o3", "p3", 0.5f, Vector3(0, 0, 1), kEighth, Vector3(0.70710678f, -0.70710678f, 0),
         Vector3(0.70710678f, -0.70710678f, 0)},
    };
    for (const auto& c : cases)
    {
        Object* parent = AddObject(c.pParent, Object::kTypeDummy);
        Object* o = AddObject(c.pChild, Object::kTypeDummy);
        ASSERT_TRUE(parent && o);
        Quaternion q;
        q.SetAxisAngle(c.vAxis, c.fAngle);
        parent->GetTransform().SetRotation(q, Transform::kGlobalSpace);
        parent->GetTransform().SetScale(Vector3(c.fScale, c.fScale, c.fScale));
        o->SetParent(parent, false);
        o->GetTransform().SetTranslation(Vector3(1, 0, 0), Transform::kParentSpace);
        parent->Update(true);
        o->Update(true);
    }
    Run("onRun");
    gScene->RunOneFrame(1.0f / 60.0f);
    auto expectNear = [](const dVector3 v, const Vector3& e, const std::string& what) {
        EXPECT_NEAR(v[0], e.x, 1e-4) << what;
        EXPECT_NEAR(v[1], e.y, 1e-4) << what;
        EXPECT_NEAR(v[2], e.z, 1e-4) << what;
    };
    for (const auto& c : cases)
    {
        const DYNController* dyn = gNamed[c.pChild]->GetDYNController();
        ASSERT_NE(dyn, nullptr);
        const DYNController::Joint* ball = dyn->GetJoint(Crc32::Compute("ball"));
        const DYNController::Joint* hinge = dyn->GetJoint(Crc32::Compute("hinge"));
        ASSERT_TRUE(ball && ball->pODEJoint && hinge && hinge->pODEJoint) << c.pChild;
        dVector3 v;
        dJointGetBallAnchor(ball->pODEJoint, v);
        expectNear(v, c.vAnchor, std::string(c.pChild) + " ball anchor");
        dJointGetHingeAnchor(hinge->pODEJoint, v);
        expectNear(v, c.vAnchor, std::string(c.pChild) + " hinge anchor");
        dJointGetHingeAxis(hinge->pODEJoint, v);
        expectNear(v, c.vHingeAxis, std::string(c.pChild) + " hinge axis");
    }
}
