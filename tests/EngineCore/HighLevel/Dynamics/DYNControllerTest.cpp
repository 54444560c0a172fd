// The rigid body of an object: its description, settings applied at the
// world's frames, joints, what never reaches ODE, and its record section.
#include "DynamicsFixture.h"

#include "EngineCore/LowLevel/Core/File.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace DynamicsTests;

namespace {

using DYNControllerTest = DynamicsTest;

const f32 kStep = 1.0f / 120.0f;

// What ODE reports through its message handler (its checks that do not
// abort, such as dMassCheck's).
std::vector<std::string> gODEMessages;
void RecordODEMessage(int, const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof(text), format, args);
    gODEMessages.push_back(text);
}

// ODE's memory as a plain allocator hands it out in an optimised build: a
// request gets back the last freed block of its size (the sanitizers hold
// freed memory back, so without this a rebuilt body never has the address
// of the one it replaces).
class RecyclingODEMemory
{
public:
    RecyclingODEMemory()
    {
        dSetAllocHandler(&Alloc);
        dSetReallocHandler(&Realloc);
        dSetFreeHandler(&Free);
    }
    ~RecyclingODEMemory()
    {
        dSetAllocHandler(nullptr);
        dSetReallocHandler(nullptr);
        dSetFreeHandler(nullptr);
        for (const Block& b : Kept())
            std::free(b.p);
        Kept().clear();
    }

private:
    struct Block
    {
        void* p;
        dsizeint size;
    };
    static std::vector<Block>& Kept()
    {
        static std::vector<Block> kept;
        return kept;
    }
    static void* Alloc(dsizeint size)
    {
        std::vector<Block>& kept = Kept();
        for (size_t i = kept.size(); i-- > 0;)
            if (kept[i].size == size)
            {
                void* p = kept[i].p;
                kept.erase(kept.begin() + (long)i);
                return p;
            }
        return std::malloc(size);
    }
    static void* Realloc(void* p, dsizeint, dsizeint size) { return std::realloc(p, size); }
    static void Free(void* p, dsizeint size)
    {
        if (p)
            Kept().push_back({p, size});
    }
};

} // namespace

TEST_F(DYNControllerTest, ShapeChangesRebuildTheBodyAndDropItsJoints)
{
    DYNController& a = Add(1, Vector3(0, 0, 0));
    Add(2, Vector3(0, 3, 0)).CreateSphereBody(1.0f);
    a.CreateSphereBody(-2.0f);
    EXPECT_EQ(a.GetBodySize().x, 2.0f);
    ASSERT_TRUE(a.CreateHingeJoint(7, 2, &TransformOf(2), true));
    EXPECT_FALSE(a.CreateBallJoint(7, 0, nullptr, false)); // id in use
    Frame(kStep);
    ASSERT_NE(a.GetODEBody(), nullptr);
    ASSERT_NE(a.GetJoint(7)->pODEJoint, nullptr);
    dBodyID body = a.GetODEBody();

    a.CreateSphereBody(2.0f); // same description: body and joint stay
    EXPECT_EQ(a.GetODEBody(), body);
    EXPECT_EQ(a.GetJointCount(), 1u);
    a.CreateSphereBody(3.0f);
    EXPECT_EQ(a.GetODEBody(), nullptr);
    EXPECT_EQ(a.GetJointCount(), 0u);
    EXPECT_TRUE(a.GetChangeBits() & DYNController::kChangeCreateBody);

    a.CreateCompositeBody();
    EXPECT_FALSE(a.FinalizeCompositeBody());
    EXPECT_TRUE(a.AddCompositeBodyBoxGeom(Vector3(1, 0, 0), Vector3(-1, 1, 1)));
    a.CreateCompositeBody(); // already composite: the geometry stays
    EXPECT_EQ(a.GetGeoms().GetCount(), 1u);
    EXPECT_TRUE(a.FinalizeCompositeBody());
    a.CreateBoxBody(Vector3(1, 1, 1));
    EXPECT_EQ(a.GetGeoms().GetCount(), 0u);
    EXPECT_FALSE(a.AddCompositeBodySphereGeom(Vector3(0, 0, 0), 1.0f));
}

TEST_F(DYNControllerTest, CapsulesLieAlongTheirAxisAndHeavyBodiesAreKinematic)
{
    const struct
    {
        u8 iAxis;
        int iLongAxis; // 0 X, 1 Y, 2 Z
    } axes[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}};
    u32 id = 1;
    for (const auto& c : axes)
    {
        DYNController& body = Add(id, Vector3(10.0f * id, 0, 0));
        body.CreateCapsuleBody(0.5f, 4.0f, c.iAxis);
        body.EnableSetting(DYNController::kSettingDynamics, false);
        Frame(kStep);
        ASSERT_NE(body.GetODEBody(), nullptr);
        dReal box[6];
        dGeomGetAABB(dBodyGetFirstGeom(body.GetODEBody()), box);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(box[2 * k + 1] - box[2 * k], k == c.iLongAxis ? 5.0 : 1.0, 1e-4) << int(c.iAxis);
        ++id;
    }
    DYNController& heavy = Add(9, Vector3(0, 0, 50));
    heavy.CreateBoxBody(Vector3(2, 2, 2));
    heavy.SetMass(DYNController::kKinematicMass);
    Frame(kStep);
    ASSERT_NE(heavy.GetODEBody(), nullptr);
    EXPECT_TRUE(dBodyIsKinematic(heavy.GetODEBody()));
    heavy.SetMass(10.0f);
    Frame(kStep);
    EXPECT_FALSE(dBodyIsKinematic(heavy.GetODEBody()));
    dMass m;
    dBodyGetMass(heavy.GetODEBody(), &m);
    EXPECT_NEAR(m.mass, 10.0, 1e-9);
}

TEST_F(DYNControllerTest, DampingSpeedLimitAndGuardBoxActAfterEachStep)
{
    dWorldSetGravity(world->GetODEWorld(), 0, 0, 0);
    DYNController& b = Add(1, Vector3(0, 5, 0));
    b.CreateSphereBody(0.5f);
    b.SetLinearDamping(Vector3(0.5f, 0, 0));
    b.SetLinearVelocity(Vector3(1, 2, 0));
    Frame(kStep);
    EXPECT_NEAR(b.GetLinearVelocity().x, 0.99583f, 1e-5f);
    EXPECT_NEAR(b.GetLinearVelocity().y, 2.0f, 1e-5f);

    b.SetLinearDamping(Vector3(0, 0, 0));
    b.SetLinearSpeedLimit(2.0f);
    b.SetLinearVelocity(Vector3(6, 8, 0));
    Frame(kStep);
    EXPECT_NEAR(b.GetLinearVelocity().x, 1.2f, 1e-4f);
    EXPECT_NEAR(b.GetLinearVelocity().y, 1.6f, 1e-4f);

    // Leaving the box on X only: put back on its face, only X velocity lost.
    b.SetLinearSpeedLimit(9999.0f);
    b.SetGuardBox(Vector3(-1, 0, -10), Vector3(1, 10, 10));
    b.EnableSetting(DYNController::kSettingGuardBox, true);
    b.SetLinearVelocity(Vector3(600, 1, 0));
    Frame(kStep);
    EXPECT_NEAR(dBodyGetPosition(b.GetODEBody())[0], 1.0, 1e-6);
    EXPECT_EQ(b.GetLinearVelocity().x, 0.0f);
    EXPECT_NEAR(b.GetLinearVelocity().y, 1.0f, 1e-5f);

    // Dynamics off: zero velocities after the step and the object stays put.
    b.EnableSetting(DYNController::kSettingDynamics, false);
    TransformOf(1).SetTranslation(Vector3(0, 7, 0), Transform::kGlobalSpace);
    Frame(kStep);
    EXPECT_EQ(b.GetLinearVelocity(), Vector3(0, 0, 0));
    EXPECT_EQ(TransformOf(1).GetTranslation(Transform::kGlobalSpace), Vector3(0, 7, 0));
    const dReal* p = dBodyGetPosition(b.GetODEBody());
    EXPECT_NEAR(p[1], 7.0, 1e-6); // the script's move teleported the body
}

TEST_F(DYNControllerTest, ForcesLastAFrameAndImpulsesOneStep)
{
    dWorldSetGravity(world->GetODEWorld(), 0, 0, 0);
    DYNController& b = Add(1, Vector3(0, 0, 0));
    b.CreateSphereBody(1.0f);
    b.SetMass(2.0f);
    b.SetLinearDamping(Vector3(0, 0, 0));
    Frame(kStep); // built
    b.AddForce(Vector3(4, 0, 0));
    Frame(2 * kStep); // two steps: dv = F / m * 2 step
    EXPECT_NEAR(b.GetLinearVelocity().x, 4.0f * kStep, 1e-5f);
    Frame(kStep); // the force is gone
    EXPECT_NEAR(b.GetLinearVelocity().x, 4.0f * kStep, 1e-5f);
    b.AddLinearImpulse(Vector3(0, 1, 0));
    Frame(3 * kStep); // one step's worth: dv = impulse / m
    EXPECT_NEAR(b.GetLinearVelocity().y, 0.5f, 1e-4f);
}

TEST_F(DYNControllerTest, JointValuesAreClampedAndTypedSettersIgnoreOtherKinds)
{
    DYNController& a = Add(1, Vector3(0, 0, 0));
    EXPECT_FALSE(a.CreateHingeJoint(1, 0, nullptr, false)); // no body type yet
    a.CreateSphereBody(1.0f);
    ASSERT_TRUE(a.CreateHingeJoint(1, 0, nullptr, false));
    ASSERT_TRUE(a.CreateHinge2Joint(2, 0, nullptr, false));
    const struct
    {
        u32 iJoint;
        u8 iType;
        u8 iValue;
        f32 fAsked;
        f32 fStored;
    } cases[] = {
        {1, DYNController::kJointHinge, DYNController::kHingeHigh, 4.0f, 3.1415927f},
        {1, DYNController::kJointHinge, DYNController::kHingeLow, -4.0f, -3.1415927f},
        {1, DYNController::kJointHinge, DYNController::kHingeLow, NAN, -3.1415927f},
        {1, DYNController::kJointHinge, DYNController::kHingeERP, 1.5f, 1.0f},
        {1, DYNController::kJointHinge, DYNController::kHingeCFM, -1.0f, 0.0f},
        {2, DYNController::kJointHinge2, DYNController::kHinge2MotorPower, -2.0f, 0.0f},
        {2, DYNController::kJointHinge2, DYNController::kHinge2MotorSpeed, -20.0f, -20.0f},
        {2, DYNController::kJointHinge2, DYNController::kHinge2SuspensionCFM, 3.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        a.SetJointValue(c.iJoint, c.iType, c.iValue, c.fAsked);
        EXPECT_FLOAT_EQ(a.GetJoint(c.iJoint)->afValues[c.iValue], c.fStored) << c.fAsked;
    }
    a.SetJointVector(1, DYNController::kJointBall, true, Vector3(5, 5, 5)); // a hinge, not a ball
    EXPECT_EQ(a.GetJoint(1)->vFirst, Vector3(0, 0, 0));
    a.SetJointValue(2, DYNController::kJointHinge, DYNController::kHingeERP, 0.2f);
    EXPECT_FLOAT_EQ(a.GetJoint(2)->afValues[DYNController::kHingeERP], 0.0f); // kind mismatch
}

TEST_F(DYNControllerTest, JointsODEWouldRefuseWaitAndNothingAborts)
{
    // Two bodies at one place: the slider's axis is zero; a hinge-2 whose
    // axes were made parallel; a wheel without its other body.
    gODEMessages.clear();
    dSetMessageHandler(&RecordODEMessage);
    DYNController& a = Add(1, Vector3(0, 0, 0));
    DYNController& b = Add(2, Vector3(0, 0, 0));
    a.CreateSphereBody(1.0f);
    b.CreateSphereBody(1.0f);
    ASSERT_TRUE(a.CreateSliderJoint(1, 2, &TransformOf(2), true));
    EXPECT_EQ(a.GetJoint(1)->vFirst, Vector3(0, 0, 0));
    ASSERT_TRUE(a.CreateHinge2Joint(2, 2, &TransformOf(2), true));
    a.SetJointAxis2(2, DYNController::kJointHinge2, Vector3(0, 3, 0));
    ASSERT_TRUE(a.CreateUniversalJoint(3, 2, &TransformOf(2), true));
    a.SetJointVector(3, DYNController::kJointUniversal, false, Vector3(NAN, 0, 0));
    ASSERT_TRUE(b.CreateHinge2Joint(4, 0, nullptr, false));
    Frame(kStep); // bodies built with their valid masses
    // Values ODE aborts on, all at once.
    a.SetLinearVelocity(Vector3(NAN, 0, 0));
    a.AddForce(Vector3(INFINITY, 0, 0));
    b.SetMass(-5.0f);
    EXPECT_EQ(b.GetMass(), 0.0f);
    b.SetAngularVelocity(Vector3(0, INFINITY, 0));
    Frame(kStep);
    Frame(kStep);
    for (u32 id : {1u, 2u, 3u})
        EXPECT_EQ(a.GetJoint(id)->pODEJoint, nullptr) << id;
    EXPECT_EQ(b.GetJoint(4)->pODEJoint, nullptr);
    // One line per refused value or joint, however many frames pass.
    EXPECT_EQ(gWarnings.size(), 8u);
    for (const std::string& w : gWarnings)
        EXPECT_NE(w.find("Dynamics of object"), std::string::npos) << w;
    // The last valid mass stays with the body.
    dMass m;
    dBodyGetMass(b.GetODEBody(), &m);
    EXPECT_NEAR(m.mass, 75.0, 1e-6);

    // A zero-radius sphere and a NaN position: no mass, no placement, no abort.
    DYNController& c = Add(3, Vector3(NAN, 0, 0));
    c.CreateSphereBody(0.0f);
    Frame(kStep);
    ASSERT_NE(c.GetODEBody(), nullptr);
    EXPECT_TRUE(std::isfinite(dBodyGetPosition(c.GetODEBody())[0]));
    // Not even a mass of 0 reached ODE's checks.
    dSetMessageHandler(nullptr);
    EXPECT_TRUE(gODEMessages.empty()) << gODEMessages.front();
}

// A joint held back for a vector ODE would refuse is built at the next
// frame once a setter gives it a usable one, with the vector as set.
TEST_F(DYNControllerTest, AWaitingJointIsBuiltOnceASetterMendsIt)
{
    DYNController& a = Add(1, Vector3(0, 0, 0));
    DYNController& b = Add(2, Vector3(0, 0, 0));
    a.CreateSphereBody(1.0f);
    b.CreateSphereBody(1.0f);
    ASSERT_TRUE(a.CreateSliderJoint(1, 2, &TransformOf(2), true)); // zero axis
    ASSERT_TRUE(a.CreateHinge2Joint(2, 2, &TransformOf(2), true));
    a.SetJointAxis2(2, DYNController::kJointHinge2, Vector3(0, 3, 0)); // along axis 1
    ASSERT_TRUE(a.CreateUniversalJoint(3, 2, &TransformOf(2), true));
    a.SetJointVector(3, DYNController::kJointUniversal, false, Vector3(NAN, 0, 0));
    Frame(kStep);
    for (u32 id : {1u, 2u, 3u})
        ASSERT_EQ(a.GetJoint(id)->pODEJoint, nullptr) << id;

    a.SetJointVector(1, DYNController::kJointSlider, true, Vector3(1, 0, 0));
    a.SetJointAxis2(2, DYNController::kJointHinge2, Vector3(0, 0, 2));
    a.SetJointVector(3, DYNController::kJointUniversal, false, Vector3(0, 0, 1));
    Frame(kStep);
    const struct
    {
        u32 iJoint;
        void (*get)(dJointID, dVector3);
        Vector3 vAxis;
    } cases[] = {
        {1, &dJointGetSliderAxis, Vector3(1, 0, 0)},
        {2, &dJointGetHinge2Axis2, Vector3(0, 0, 1)},
        {3, &dJointGetUniversalAxis1, Vector3(0, 0, 1)},
    };
    for (const auto& c : cases)
    {
        dJointID j = a.GetJoint(c.iJoint)->pODEJoint;
        ASSERT_NE(j, nullptr) << c.iJoint;
        dVector3 axis;
        c.get(j, axis);
        EXPECT_NEAR(axis[0], c.vAxis.x, 1e-5) << c.iJoint;
        EXPECT_NEAR(axis[1], c.vAxis.y, 1e-5) << c.iJoint;
        EXPECT_NEAR(axis[2], c.vAxis.z, 1e-5) << c.iJoint;
    }
}

// ODE normalises an axis of any finite length in double: axes far longer or
// shorter than 1 are built along their direction, not refused as zero
// (their squares in float overflowed past about 1.8e19 and fell under the
// old bound below 1e-5); a zero axis and parallel axes still wait.
TEST_F(DYNControllerTest, AxesOfAnyFiniteLengthAreBuiltAlongTheirDirection)
{
    gODEMessages.clear();
    dSetMessageHandler(&RecordODEMessage);
    DYNController& a = Add(1, Vector3(0, 0, 0));
    DYNController& b = Add(2, Vector3(0, -2, 0));
    a.CreateSphereBody(0.5f);
    b.CreateSphereBody(0.5f);
    const f32 r = 0.70710678f;
    const struct
    {
        u8 type;
        Vector3 axis, axis2;
        bool built;
        Vector3 expected, expected2;
    } rows[] = {
        {DYNController::kJointHinge, Vector3(1e20f, 0, 0), Vector3(), true, Vector3(1, 0, 0), Vector3()},
        {DYNController::kJointHinge, Vector3(0, 0, -1e30f), Vector3(), true, Vector3(0, 0, -1), Vector3()},
        {DYNController::kJointHinge, Vector3(0, 1e-20f, 0), Vector3(), true, Vector3(0, 1, 0), Vector3()},
        {DYNController::kJointSlider, Vector3(0, 3e38f, -3e38f), Vector3(), true, Vector3(0, r, -r), Vector3()},
        {DYNController::kJointSlider, Vector3(1e-30f, 0, 1e-30f), Vector3(), true, Vector3(r, 0, r), Vector3()},
        {DYNController::kJointUniversal, Vector3(0, 0, 1e30f), Vector3(1e-30f, 0, 0), true, Vector3(0, 0, 1),
         Vector3(1, 0, 0)},
        {DYNController::kJointUniversal, Vector3(1e30f, 0, 0), Vector3(2e-30f, 0, 0), false, Vector3(), Vector3()},
        {DYNController::kJointHinge, Vector3(0, 0, 0), Vector3(), false, Vector3(), Vector3()},
    };
    const u32 count = sizeof(rows) / sizeof(rows[0]);
    for (u32 i = 0; i < count; ++i)
    {
        const auto& row = rows[i];
        const u32 id = 10 + i;
        switch (row.type)
        {
        case DYNController::kJointHinge:
            ASSERT_TRUE(a.CreateHingeJoint(id, 2, &TransformOf(2), true));
            a.SetJointVector(id, row.type, false, row.axis);
            break;
        case DYNController::kJointSlider:
            ASSERT_TRUE(a.CreateSliderJoint(id, 2, &TransformOf(2), true));
            a.SetJointVector(id, row.type, true, row.axis);
            break;
        default:
            ASSERT_TRUE(a.CreateUniversalJoint(id, 2, &TransformOf(2), true));
            a.SetJointVector(id, row.type, false, row.axis);
            a.SetJointAxis2(id, row.type, row.axis2);
            break;
        }
    }
    gWarnings.clear();
    Frame(kStep);
    for (u32 i = 0; i < count; ++i)
    {
        const auto& row = rows[i];
        const dJointID j = a.GetJoint(10 + i)->pODEJoint;
        EXPECT_EQ(j != nullptr, row.built) << i;
        if (!j)
            continue;
        dVector3 got = {0, 0, 0}, got2 = {0, 0, 0};
        if (row.type == DYNController::kJointHinge)
            dJointGetHingeAxis(j, got);
        else if (row.type == DYNController::kJointSlider)
            dJointGetSliderAxis(j, got);
        else
        {
            dJointGetUniversalAxis1(j, got);
            dJointGetUniversalAxis2(j, got2);
            EXPECT_NEAR(got2[0], row.expected2.x, 1e-5) << i;
            EXPECT_NEAR(got2[1], row.expected2.y, 1e-5) << i;
            EXPECT_NEAR(got2[2], row.expected2.z, 1e-5) << i;
        }
        EXPECT_NEAR(got[0], row.expected.x, 1e-5) << i;
        EXPECT_NEAR(got[1], row.expected.y, 1e-5) << i;
        EXPECT_NEAR(got[2], row.expected.z, 1e-5) << i;
    }
    // The two that wait say why.
    ASSERT_EQ(gWarnings.size(), 2u);
    const std::string both = gWarnings[0] + gWarnings[1];
    EXPECT_NE(both.find("a joint has parallel axes"), std::string::npos) << both;
    EXPECT_NE(both.find("a hinge joint has a zero axis"), std::string::npos) << both;
    dSetMessageHandler(nullptr);
    EXPECT_TRUE(gODEMessages.empty()) << gODEMessages.front();
}

// A hinge-2 motor ODE cannot run (its step aborts on a NaN target speed
// with power, or on infinite speed and power) is left out alone: the stops
// and suspension still reach the joint; a motor ODE can run reaches it too.
TEST_F(DYNControllerTest, AnUnusableHinge2MotorKeepsOnlyItselfFromTheJoint)
{
    const struct
    {
        f32 fSpeed;
        f32 fPower;
        bool bApplied;
    } cases[] = {
        {INFINITY, INFINITY, false}, {-INFINITY, INFINITY, false}, {NAN, 5.0f, false},
        {INFINITY, 5.0f, true},      {3.0f, INFINITY, true},       {NAN, 0.0f, true},
    };
    u32 id = 10;
    std::vector<DYNController*> cars;
    for (const auto& c : cases)
    {
        const f32 x = 10.0f * (f32)id;
        DYNController& car = Add(id, Vector3(x, 0, 0));
        Add(id + 1, Vector3(x + 1, 0, 0)).CreateSphereBody(0.4f);
        car.CreateSphereBody(0.4f);
        ASSERT_TRUE(car.CreateHinge2Joint(1, id + 1, &TransformOf(id + 1), true));
        car.SetJointValue(1, DYNController::kJointHinge2, DYNController::kHinge2Low, -0.5f);
        car.SetJointValue(1, DYNController::kJointHinge2, DYNController::kHinge2High, 0.25f);
        car.SetJointValue(1, DYNController::kJointHinge2, DYNController::kHinge2SuspensionERP, 0.2f);
        car.SetJointValue(1, DYNController::kJointHinge2, DYNController::kHinge2MotorSpeed, c.fSpeed);
        car.SetJointValue(1, DYNController::kJointHinge2, DYNController::kHinge2MotorPower, c.fPower);
        cars.push_back(&car);
        id += 2;
    }
    for (int i = 0; i < 30; ++i)
        Frame(kStep);
    for (size_t k = 0; k < cars.size(); ++k)
    {
        const auto& c = cases[k];
        dJointID j = cars[k]->GetJoint(1)->pODEJoint;
        ASSERT_NE(j, nullptr) << k;
        EXPECT_FLOAT_EQ(dJointGetHinge2Param(j, dParamLoStop), -0.5f) << k;
        EXPECT_FLOAT_EQ(dJointGetHinge2Param(j, dParamHiStop), 0.25f) << k;
        EXPECT_FLOAT_EQ(dJointGetHinge2Param(j, dParamSuspensionERP), 0.2f) << k;
        // ODE's own motor (no speed, no power) where the pair is left out.
        const dReal speed = dJointGetHinge2Param(j, dParamVel2), power = dJointGetHinge2Param(j, dParamFMax2);
        if (!c.bApplied)
            EXPECT_TRUE(speed == 0 && power == 0) << k;
        else if (std::isnan(c.fSpeed))
            EXPECT_TRUE(std::isnan(speed) && power == c.fPower) << k;
        else
            EXPECT_TRUE(speed == c.fSpeed && power == c.fPower) << k;
    }
}

// Auto-idle values are handed to ODE as stored, whatever their neighbours
// hold (ODE keeps the thresholds' squares and steps with any of them); a
// body resting with them steps on at a finite place.
TEST_F(DYNControllerTest, EachAutoIdleValueReachesODEAsStored)
{
    const struct
    {
        f32 fLinear, fAngular, fTime;
    } cases[] = {
        {NAN, 0.25f, 0.5f},
        {0.25f, INFINITY, 2.0f},
        {0.5f, 0.125f, -INFINITY},
        {-INFINITY, NAN, INFINITY},
    };
    u32 id = 1;
    for (const auto& c : cases)
    {
        DYNController& b = Add(id, Vector3(10.0f * (f32)id, 0.5f, 0));
        b.CreateSphereBody(0.5f);
        b.EnableSetting(DYNController::kSettingAutoIdle, true);
        b.SetAutoIdleLinearThreshold(c.fLinear);
        b.SetAutoIdleAngularThreshold(c.fAngular);
        b.SetAutoIdleTime(c.fTime);
        ++id;
    }
    AddFloor(100.0f, 0.0f);
    for (int i = 0; i < 60; ++i)
        Frame(kStep);
    id = 1;
    for (const auto& c : cases)
    {
        dBodyID body = bodies[id++]->oController.GetODEBody();
        ASSERT_NE(body, nullptr);
        // The square's root: the threshold's size, NaN staying NaN.
        const struct
        {
            dReal fGot;
            f32 fWanted;
        } values[] = {{dBodyGetAutoDisableLinearThreshold(body), std::fabs(c.fLinear)},
                      {dBodyGetAutoDisableAngularThreshold(body), std::fabs(c.fAngular)},
                      {dBodyGetAutoDisableTime(body), c.fTime}};
        for (const auto& v : values)
        {
            if (std::isnan(v.fWanted))
                EXPECT_TRUE(std::isnan(v.fGot)) << id;
            else
                EXPECT_EQ((f32)v.fGot, v.fWanted) << id;
        }
        EXPECT_TRUE(std::isfinite(dBodyGetPosition(body)[1])) << id;
    }
    EXPECT_TRUE(gWarnings.empty()) << gWarnings.front();
}

TEST_F(DYNControllerTest, JointsFollowTheirOtherBody)
{
    DYNController& a = Add(1, Vector3(0, 0, 0));
    DYNController& b = Add(2, Vector3(0, -2, 0));
    a.CreateSphereBody(0.5f);
    a.SetMass(DYNController::kKinematicMass);
    ASSERT_TRUE(a.CreateBallJoint(1, 2, &TransformOf(2), false)); // b has no body yet
    Frame(kStep);
    EXPECT_EQ(a.GetJoint(1)->pODEJoint, nullptr); // skipped, waits for a new request
    b.CreateSphereBody(0.5f);
    ASSERT_TRUE(a.CreateHingeJoint(2, 2, &TransformOf(2), true));
    Frame(kStep);
    ASSERT_NE(a.GetJoint(1)->pODEJoint, nullptr);
    ASSERT_NE(a.GetJoint(2)->pODEJoint, nullptr);
    // Joined bodies do not collide: no contacts though they overlap.
    EXPECT_EQ(b.GetContactCount(), 0u);

    // The other body rebuilt (its shape changed): the joints are built again.
    b.CreateSphereBody(0.6f);
    Frame(kStep);
    Frame(kStep);
    ASSERT_NE(a.GetJoint(2)->pODEJoint, nullptr);
    EXPECT_EQ(dJointGetBody(a.GetJoint(2)->pODEJoint, 1), b.GetODEBody());

    // Reinit rebuilds the joints with the body.
    a.Reinit();
    EXPECT_EQ(a.GetJoint(2)->pODEJoint, nullptr);
    Frame(kStep);
    ASSERT_NE(a.GetJoint(2)->pODEJoint, nullptr);
    EXPECT_EQ(dJointGetBody(a.GetJoint(2)->pODEJoint, 0), a.GetODEBody());

    // The other object leaves: its joints go at the next frame.
    bodies.erase(2);
    Frame(kStep);
    EXPECT_EQ(a.GetJointCount(), 0u);
}

// A slider's axis is a direction: it reaches ODE turned by the object's
// rotation only (the body's own X axis here), wherever the object stands,
// and the body slides along it.
TEST_F(DYNControllerTest, ASliderAxisIsTurnedWithoutTheObjectsPosition)
{
    Quaternion quarterY;
    quarterY.SetAxisAngle(Vector3(0, 1, 0), 1.5707964f);
    const struct
    {
        const char* pName;
        Vector3 vAt;
        Quaternion qRotation;
    } cases[] = {
        {"at the origin", Vector3(0, 0, 0), Quaternion()},
        {"away from the origin", Vector3(5, 5, 5), Quaternion()},
        {"turned, away from the origin", Vector3(6, 6, 0), quarterY},
    };
    for (const auto& c : cases)
    {
        bodies.clear();
        world.reset(new DYNWorld);
        DYNController& box = Add(1, c.vAt);
        TransformOf(1).SetRotation(c.qRotation, Transform::kGlobalSpace);
        box.EnableSetting(DYNController::kSettingGravity, false);
        box.CreateBoxBody(Vector3(1, 1, 1));
        ASSERT_TRUE(box.CreateSliderJoint(7, 0, nullptr, false));
        box.SetJointVector(7, DYNController::kJointSlider, true, Vector3(1, 0, 0));
        Frame(kStep);
        ASSERT_NE(box.GetJoint(7)->pODEJoint, nullptr) << c.pName;
        // The body's X axis in the world: the first column of its rotation.
        const dReal* r = dBodyGetRotation(box.GetODEBody());
        const Vector3 expected((f32)r[0], (f32)r[4], (f32)r[8]);
        dVector3 axis;
        dJointGetSliderAxis(box.GetJoint(7)->pODEJoint, axis);
        EXPECT_NEAR(axis[0], expected.x, 1e-5) << c.pName;
        EXPECT_NEAR(axis[1], expected.y, 1e-5) << c.pName;
        EXPECT_NEAR(axis[2], expected.z, 1e-5) << c.pName;

        // Pushed along the axis and across it for half a second (100 units
        // on a mass of 75): it moves a t^2 / 2 = 1/6 along the axis only.
        for (int i = 0; i < 30; ++i)
        {
            box.AddForce((expected + Vector3(0, 1, 0)) * 100.0f);
            Frame(1.0f / 60.0f);
        }
        const Vector3 moved = TransformOf(1).GetTranslation(Transform::kGlobalSpace) - c.vAt;
        EXPECT_NEAR(moved.Dot(expected), 1.0f / 6.0f, 0.01f) << c.pName;
        EXPECT_LT((moved - expected * moved.Dot(expected)).Length(), 1e-3f) << c.pName;
    }
}

// A default universal joint asks for axes (Y, X) where ODE starts with
// (X, Y): no axis setter may see the two parallel (ODE then reports a zero
// vector and reads a rotation it never wrote). The joint starts at rest.
TEST_F(DYNControllerTest, ADefaultUniversalJointNeverHasParallelAxes)
{
    gODEMessages.clear();
    dSetMessageHandler(&RecordODEMessage);
    DYNController& a = Add(1, Vector3(0, 0, 0));
    DYNController& b = Add(2, Vector3(0, -2, 0));
    a.CreateSphereBody(0.5f);
    b.CreateSphereBody(0.5f);
    ASSERT_TRUE(a.CreateUniversalJoint(1, 2, &TransformOf(2), true));
    ASSERT_TRUE(b.CreateUniversalJoint(2, 0, nullptr, false));
    Frame(kStep);
    dSetMessageHandler(nullptr);
    EXPECT_TRUE(gODEMessages.empty()) << gODEMessages.front();
    for (const dJointID j : {a.GetJoint(1)->pODEJoint, b.GetJoint(2)->pODEJoint})
    {
        ASSERT_NE(j, nullptr);
        dVector3 a1, a2;
        dJointGetUniversalAxis1(j, a1);
        dJointGetUniversalAxis2(j, a2);
        EXPECT_NEAR(a1[1], 1.0, 1e-6);
        EXPECT_NEAR(a2[0], 1.0, 1e-6);
        EXPECT_NEAR(dJointGetUniversalAngle1(j), 0.0, 1e-4);
        EXPECT_NEAR(dJointGetUniversalAngle2(j), 0.0, 1e-4);
    }
}

// Copy takes the other controller's body description and settings, not its
// joints: the copy keeps its own joints, built again with its new body.
TEST_F(DYNControllerTest, CopyKeepsTheTargetsOwnJoints)
{
    DYNController& a = Add(1, Vector3(0, 0, 0));
    DYNController& b = Add(2, Vector3(0, -2, 0));
    DYNController& source = Add(3, Vector3(4, 0, 0));
    a.CreateSphereBody(0.5f);
    b.CreateSphereBody(0.5f);
    source.CreateBoxBody(Vector3(1, 2, 3));
    source.SetFriction(0.25f);
    ASSERT_TRUE(source.CreateBallJoint(9, 0, nullptr, false));
    ASSERT_TRUE(a.CreateHingeJoint(1, 2, &TransformOf(2), true));
    Frame(kStep);
    ASSERT_NE(a.GetJoint(1)->pODEJoint, nullptr);

    ASSERT_TRUE(a.Copy(source));
    EXPECT_EQ(a.GetBodyType(), DYNController::kBodyBox);
    EXPECT_EQ(a.GetFriction(), 0.25f);
    EXPECT_EQ(a.GetJointCount(), 1u);
    EXPECT_EQ(a.GetJoint(9), nullptr);
    ASSERT_NE(a.GetJoint(1), nullptr);
    Frame(kStep);
    ASSERT_NE(a.GetJoint(1)->pODEJoint, nullptr);
    EXPECT_EQ(dJointGetBody(a.GetJoint(1)->pODEJoint, 0), a.GetODEBody());
    EXPECT_EQ(dJointGetBody(a.GetJoint(1)->pODEJoint, 1), b.GetODEBody());
}

TEST_F(DYNControllerTest, AJointNoticesItsOtherBodyRebuiltAtTheSameAddress)
{
    const RecyclingODEMemory memory;
    DYNController& a = Add(1, Vector3(0, 0, 0));
    DYNController& b = Add(2, Vector3(0, -2, 0));
    a.CreateSphereBody(0.5f);
    b.CreateSphereBody(0.5f);
    ASSERT_TRUE(a.CreateBallJoint(1, 2, &TransformOf(2), true));
    Frame(kStep);
    ASSERT_NE(a.GetJoint(1)->pODEJoint, nullptr);
    const dBodyID before = b.GetODEBody();

    // Rebuilt between two frames: the new body takes the old one's memory,
    // and ODE has cut the joint from the old body.
    b.CreateSphereBody(0.6f);
    Frame(kStep);
    ASSERT_EQ(b.GetODEBody(), before);
    Frame(kStep);
    ASSERT_NE(a.GetJoint(1)->pODEJoint, nullptr);
    EXPECT_EQ(dJointGetBody(a.GetJoint(1)->pODEJoint, 0), a.GetODEBody());
    EXPECT_EQ(dJointGetBody(a.GetJoint(1)->pODEJoint, 1), b.GetODEBody());
    EXPECT_EQ(dBodyGetNumJoints(b.GetODEBody()), 1);
}

TEST_F(DYNControllerTest, TheRecordSectionRoundTripsAndLoadsWhatItHolds)
{
    DYNController& a = Add(1, Vector3(0, 0, 0));
    a.CreateCompositeBody();
    a.AddCompositeBodyCapsuleGeom(Vector3(1, 2, 3), 0.5f, 2.0f, 1);
    a.AddCompositeBodySphereGeom(Vector3(-1, 0, 0), 0.25f);
    a.SetMass(12.0f);
    a.SetFriction(0.25f);
    a.SetLinearDamping(Vector3(1, 2, 3));
    a.SetGuardBox(Vector3(-5, -6, -7), Vector3(5, 6, 7));
    a.SetBodyOffset(Vector3(0, 1, 0));
    // Files opened for saving to nowhere: their buffers are what is read.
    File out;
    out.OpenForSave("/dev/null", true, 0);
    ASSERT_TRUE(a.Save(out));
    const Buffer& saved = out.GetStream();

    auto load = [&](const u8* bytes, u32 size, u8 version, DYNController& into) {
        File in;
        in.OpenForSave("/dev/null", true, 0);
        if (size)
            in.GetStream().AddData(size, bytes);
        in.SetCursor(0);
        return into.Load(in, version);
    };
    Body copy(5);
    ASSERT_TRUE(load(saved.GetData(), saved.GetSize(), 42, copy.oController));
    const DYNController& c = copy.oController;
    EXPECT_EQ(c.GetBodyType(), DYNController::kBodyComposite);
    ASSERT_EQ(c.GetGeoms().GetCount(), 2u);
    EXPECT_EQ(c.GetGeoms()[0].vOffset, Vector3(1, 2, 3));
    EXPECT_EQ(c.GetGeoms()[0].vSize, Vector3(0.5f, 2.0f, 1.0f));
    EXPECT_EQ(c.GetMass(), 12.0f);
    EXPECT_EQ(c.GetFriction(), 0.25f);
    EXPECT_EQ(c.GetLinearDamping(), Vector3(1, 2, 3));
    EXPECT_EQ(c.GetGuardBoxMin(), Vector3(-5, -6, -7));
    EXPECT_EQ(c.GetBodyOffset(), Vector3(0, 1, 0));
    EXPECT_EQ(c.GetSettings(), a.GetSettings());
    EXPECT_EQ(c.GetChangeBits(), (u32)DYNController::kChangeAll);

    // Version 30: nothing read, no body type.
    Body old(6);
    EXPECT_TRUE(load(saved.GetData(), saved.GetSize(), 30, old.oController));
    EXPECT_EQ(old.oController.GetBodyType(), DYNController::kBodyNone);

    // Nothing is refused: a cut section loads what the stream gives and sets
    // every change bit; a geometry count beyond its bytes keeps the
    // geometries stored whole and makes none of bytes that are not there.
    std::vector<u8> bytes(saved.GetData(), saved.GetData() + saved.GetSize());
    for (u32 size = 4; size < bytes.size(); size += 3)
    {
        std::vector<u8> cut(bytes.begin(), bytes.begin() + size);
        const u32 inner = size - 4;
        std::memcpy(cut.data(), &inner, 4);
        Body t(7);
        EXPECT_TRUE(load(cut.data(), (u32)cut.size(), 42, t.oController)) << size;
        EXPECT_EQ(t.oController.GetChangeBits(), (u32)DYNController::kChangeAll) << size;
    }
    std::vector<u8> huge = bytes;
    huge[4 + 1 + 12] = 0xFF, huge[4 + 1 + 12 + 1] = 0xFF; // u16 count after type and size
    Body h(8);
    EXPECT_TRUE(load(huge.data(), (u32)huge.size(), 42, h.oController));
    ASSERT_EQ(h.oController.GetGeoms().GetCount(), 2u);
    EXPECT_EQ(h.oController.GetGeoms()[1].vOffset, Vector3(-1, 0, 0));
    EXPECT_EQ(h.oController.GetGeoms()[1].vSize.x, 0.25f);
    EXPECT_EQ(h.oController.GetBodyType(), DYNController::kBodyComposite);
}

// Values ODE aborts on load as they are stored; the body is made and steps,
// each call that would take such a value being held back.
TEST_F(DYNControllerTest, StoredValuesODECannotTakeAreKeptAndHeldBack)
{
    DYNController& a = Add(1, Vector3(0, 0, 0));
    a.CreateBoxBody(Vector3(1, 1, 1));
    a.EnableSetting(DYNController::kSettingGuardBox, true);
    File out;
    out.OpenForSave("/dev/null", true, 0);
    ASSERT_TRUE(a.Save(out));
    std::vector<u8> bytes(out.GetStream().GetData(), out.GetStream().GetData() + out.GetStream().GetSize());
    // Offsets behind the section size, the type and the size: body offset,
    // centre of gravity, settings (u16), mass, friction, softness, bounce,
    // threshold, linear damping, angular damping, linear speed limit.
    const size_t mass = 4 + 1 + 12 + 12 + 12 + 2;
    const size_t friction = mass + 4, bounce = mass + 12, damping = mass + 20, limit = damping + 24;
    const struct
    {
        size_t at;
        f32 value;
    } patches[] = {{mass, NAN}, {friction, NAN}, {bounce, INFINITY}, {damping, NAN}, {limit, -INFINITY}};
    for (const auto& p : patches)
        std::memcpy(bytes.data() + p.at, &p.value, 4);

    DYNController& b = Add(2, Vector3(0, 3, 0));
    File in;
    in.OpenForSave("/dev/null", true, 0);
    in.GetStream().AddData((u32)bytes.size(), bytes.data());
    in.SetCursor(0);
    ASSERT_TRUE(b.Load(in, 42));
    EXPECT_TRUE(std::isnan(b.GetMass()));
    EXPECT_TRUE(std::isnan(b.GetFriction()));
    EXPECT_EQ(b.GetLinearSpeedLimit(), -INFINITY);
    bodies.erase(1);
    AddFloor(10.0f, 0.0f);
    for (int i = 0; i < 60; ++i)
        Frame(kStep);
    ASSERT_NE(b.GetODEBody(), nullptr);
    const dReal* p = dBodyGetPosition(b.GetODEBody());
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::isfinite(p[k])) << k;
    const char* held[] = {"Dynamics of object 2: the mass is not a valid mass; the last valid mass stays",
                          "Dynamics of object 2: the linear speed limit gives a velocity that is not finite; it is "
                          "not applied"};
    for (const char* w : held)
        EXPECT_NE(std::find(gWarnings.begin(), gWarnings.end(), w), gWarnings.end()) << w;
}

// Sizes a record holds as written: a negative radius, length or edge would
// make ODE abort, so that geom is not made (one warning) while the body is
// and steps; a composite keeps its usable geometries.
TEST_F(DYNControllerTest, NegativeStoredSizesMakeNoGeomAndNothingAborts)
{
    const struct
    {
        u8 type;
        Vector3 size;  // the body's, or the second composite geometry's
        int geoms;     // geoms the body gets
    } rows[] = {
        {DYNController::kBodySphere, Vector3(-2, 1, 1), 0},
        {DYNController::kBodyBox, Vector3(1, -1, 1), 0},
        {DYNController::kBodyBox, Vector3(-1, -1, 1), 0}, // its mass would be positive
        {DYNController::kBodyCapsule, Vector3(-0.5f, 2, 2), 0},
        {DYNController::kBodyCapsule, Vector3(0.5f, -2, 2), 0},
        {DYNController::kBodyComposite, Vector3(-1, -1, 1), 1},
        {DYNController::kBodySphere, Vector3(0, 1, 1), 1}, // zero is a size ODE takes
        {DYNController::kBodyCapsule, Vector3(0.5f, 2, 1e30f), 1}, // an axis far outside an int lies along Z
    };
    u32 id = 1;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(id);
        DYNController& a = Add(100, Vector3(0, 0, 0));
        if (row.type == DYNController::kBodyComposite)
        {
            a.CreateCompositeBody();
            a.AddCompositeBodySphereGeom(Vector3(0, 0, 0), 0.5f);
            a.AddCompositeBodyBoxGeom(Vector3(1, 0, 0), Vector3(1, 1, 1));
        }
        else
            a.CreateBoxBody(Vector3(1, 1, 1));
        File out;
        out.OpenForSave("/dev/null", true, 0);
        ASSERT_TRUE(a.Save(out));
        std::vector<u8> bytes(out.GetStream().GetData(), out.GetStream().GetData() + out.GetStream().GetSize());
        bodies.erase(100);
        // Section size, then the type and the size; a composite's second
        // geometry section follows the count: its size, type, word, size.
        bytes[4] = row.type;
        size_t at = 4 + 1;
        if (row.type == DYNController::kBodyComposite)
        {
            u32 first = 0;
            std::memcpy(&first, bytes.data() + 4 + 1 + 12 + 2, 4);
            at = 4 + 1 + 12 + 2 + 4 + first + 4 + 1 + 2;
        }
        std::memcpy(bytes.data() + at, &row.size, 12);

        gWarnings.clear();
        DYNController& b = Add(id, Vector3(0, 3, 0));
        File in;
        in.OpenForSave("/dev/null", true, 0);
        in.GetStream().AddData((u32)bytes.size(), bytes.data());
        in.SetCursor(0);
        ASSERT_TRUE(b.Load(in, 42));
        for (int i = 0; i < 10; ++i)
            Frame(kStep);
        ASSERT_NE(b.GetODEBody(), nullptr);
        int geoms = 0;
        for (dGeomID g = dBodyGetFirstGeom(b.GetODEBody()); g; g = dBodyGetNextGeom(g))
            ++geoms;
        EXPECT_EQ(geoms, row.geoms);
        const bool warned = std::any_of(gWarnings.begin(), gWarnings.end(), [](const std::string& w) {
            return w.find("size is not usable") != std::string::npos;
        });
        EXPECT_EQ(warned, row.size.x < 0 || row.size.y < 0) << (gWarnings.empty() ? "" : gWarnings[0]);
        bodies.erase(id);
        ++id;
    }
}

// The same bodies and joints made with ODE's calls directly, in the order
// the world makes them, with velocities damped in single precision after
// each step: after 600 steps both agree.
TEST_F(DYNControllerTest, AgreesWithODEDrivenDirectly)
{
    // Engine side: a sphere hanging from the world by a ball joint above it,
    // a box linked to it by a hinge about Y.
    DYNController& a = Add(1, Vector3(0, 5, 0));
    DYNController& b = Add(2, Vector3(2, 5, 0));
    a.EnableSetting(DYNController::kSettingCollisions, false);
    b.EnableSetting(DYNController::kSettingCollisions, false);
    a.CreateSphereBody(0.5f);
    b.CreateBoxBody(Vector3(1, 1, 1));
    b.SetMass(10.0f);
    b.SetLinearVelocity(Vector3(0, 0, 3));
    ASSERT_TRUE(a.CreateBallJoint(1, 0, nullptr, false));
    a.SetJointVector(1, DYNController::kJointBall, true, Vector3(0, 1, 0));
    ASSERT_TRUE(a.CreateHingeJoint(2, 2, &TransformOf(2), true));
    // The quick-step solver shuffles its constraints with ODE's generator:
    // both runs start from one seed.
    dRandSetSeed(1);
    for (int i = 0; i < 600; ++i)
        Frame(kStep);
    ASSERT_EQ(world->GetStepCount(), 600u);

    // Oracle.
    dWorldID w = dWorldCreate();
    dWorldSetContactSurfaceLayer(w, 0.001);
    dWorldSetGravity(w, 0, -9.81, 0);
    dWorldSetAutoDisableLinearThreshold(w, 0.01);
    dWorldSetAutoDisableAngularThreshold(w, 0.01);
    dWorldSetAutoDisableTime(w, 0.1);
    dWorldSetAutoDisableSteps(w, 0);
    dBodyID body[2];
    const dReal at[2][3] = {{0, 5, 0}, {2, 5, 0}};
    for (int k = 0; k < 2; ++k)
    {
        body[k] = dBodyCreate(w);
        dBodySetMaxAngularSpeed(body[k], 999.0);
        dMass m;
        if (k == 0)
            dMassSetSphereTotal(&m, 75.0, 0.5);
        else
            dMassSetBoxTotal(&m, 10.0, 1, 1, 1);
        dBodySetMass(body[k], &m);
        dBodySetPosition(body[k], at[k][0], at[k][1], at[k][2]);
        dBodySetAutoDisableFlag(body[k], 0);
        dBodySetGyroscopicMode(body[k], 1);
    }
    dBodySetLinearVel(body[1], 0, 0, 3);
    dJointID ball = dJointCreateBall(w, nullptr);
    dJointAttach(ball, body[0], nullptr);
    dJointSetBallAnchor(ball, 0, 6, 0);
    dJointID hinge = dJointCreateHinge(w, nullptr);
    dJointAttach(hinge, body[0], body[1]);
    dJointSetHingeAnchor(hinge, 0, 5, 0);
    dJointSetHingeAxis(hinge, 0, 1, 0);
    dJointSetHingeParam(hinge, dParamLoStop, -dInfinity);
    dJointSetHingeParam(hinge, dParamHiStop, dInfinity);
    dJointSetHingeParam(hinge, dParamLoStop, -dInfinity);
    dJointSetHingeParam(hinge, dParamStopERP, 0.5f);
    dJointSetHingeParam(hinge, dParamStopCFM, 0.01f);
    dRandSetSeed(1);
    for (int i = 0; i < 600; ++i)
    {
        dWorldSetQuickStepNumIterations(w, 10);
        dWorldQuickStep(w, kStep);
        for (dBodyID o : body)
        {
            const dReal* lv = dBodyGetLinearVel(o);
            const dReal* av = dBodyGetAngularVel(o);
            f32 l[3] = {(f32)lv[0], (f32)lv[1], (f32)lv[2]}, r[3] = {(f32)av[0], (f32)av[1], (f32)av[2]};
            for (f32& v : l)
                v *= 1.0f - kStep * 0.01f;
            for (f32& v : r)
                v *= 1.0f - kStep * 0.01f;
            dBodySetLinearVel(o, l[0], l[1], l[2]);
            dBodySetAngularVel(o, r[0], r[1], r[2]);
        }
    }
    const DYNController* engine[2] = {&a, &b};
    for (int k = 0; k < 2; ++k)
    {
        const dReal* p = dBodyGetPosition(engine[k]->GetODEBody());
        const dReal* q = dBodyGetPosition(body[k]);
        const dReal* v = dBodyGetLinearVel(engine[k]->GetODEBody());
        const dReal* u = dBodyGetLinearVel(body[k]);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(p[i], q[i], 1e-6) << k << " " << i;
            EXPECT_NEAR(v[i], u[i], 1e-6) << k << " " << i;
        }
    }
    // The box really moved: not a trivial agreement.
    EXPECT_GT(std::fabs(dBodyGetPosition(body[1])[2]), 0.1);
    dWorldDestroy(w);
}

// A body offset that is not finite is kept as given but not applied (one
// warning), as the other non-finite values are refused: placed with it, the
// body and then its object read back at NaN. A ball given one falls onto
// the floor with the offset it had.
TEST_F(DYNControllerTest, ANonFiniteBodyOffsetIsNotApplied)
{
    ASSERT_NE(AddFloor(10.0f, 0.0f), 0u);
    DYNController& ball = Add(1, Vector3(0, 2, 0));
    ball.CreateSphereBody(0.5f);
    Frame(1.0f / 60.0f);
    ball.SetBodyOffset(Vector3(NAN, 0, 0));
    for (int i = 0; i < 120; ++i)
        Frame(1.0f / 60.0f);
    const Vector3 at = TransformOf(1).GetTranslation(Transform::kGlobalSpace);
    EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
    EXPECT_NEAR(at.y, 0.5f, 0.01f);
    EXPECT_TRUE(std::isnan(ball.GetBodyOffset().x));
    EXPECT_EQ(gWarnings,
              std::vector<std::string>({"Dynamics of object 1: the body offset is not finite; it is not applied"}));
}
