/*
 * Checks the vector and quaternion types on edge cases with known answers and on random input
 * compared with Eigen. The main rule behind the quaternion tests is the product order: the left
 * operand turns first, so the same composition has its factors reversed in Eigen. Angle, axis,
 * matrix and slerp tests convert a rotation one way and back, or build it by a second route, then
 * compare the two. The last test catches log output through a callback that it must remove again.
 */
#include "MathsTestHelpers.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using namespace MathsTest;

TEST(Vector, NormalizeRules)
{
    EXPECT_EQ(Vector3(0, 0, 0).Normalize(), Vector3(0, 0, 0));
    // Squared length exactly at the floor is not normalised.
    const float c = sqrtf(1e-10f);
    Vector3 tiny(c, 0, 0);
    // c is rounded, so its square may fall just above the floor; the check runs only when it does
    // not.
    if (tiny.SquaredLength() <= 1e-10f)
    {
        EXPECT_EQ(tiny.Normalize(), Vector3(0, 0, 0));
    }
    EXPECT_VEC3_NEAR(Vector3(3, 4, 0).Normalize(), Vector3(0.6f, 0.8f, 0), 1e-7f);

    Vector2 v(1, 0);
    v.Normalize();
    // Vector2 adds 1e-10 under the root instead of testing for zero. This is too small to change
    // 1, and it keeps (0, 0) from dividing by zero.
    EXPECT_EQ(v.x, 1.0f / sqrtf(1.0f + 1e-10f));
    EXPECT_EQ(Vector2(0, 0).Normalize(), Vector2(0, 0));

    // The comparison is strict, so with a tolerance of 0 even equal vectors do not match.
    EXPECT_FALSE(Vector3(1, 2, 3).IsEqualTo(Vector3(1, 2, 3), 0.0f));
    EXPECT_TRUE(Vector3(1, 2, 3).IsEqualTo(Vector3(1.05f, 2, 3), 0.1f));
    EXPECT_FLOAT_EQ(Vector3(1, 2, 2).Length(), 3.0f);
    EXPECT_FLOAT_EQ(Vector3(1, 1, 1).DistTo(Vector3(2, 3, 3)), 3.0f);
    EXPECT_VEC3_NEAR(Vector3(0, 0, 0).SetLength(5), Vector3(0, 0, 0), 0);
    EXPECT_FLOAT_EQ(Vector3(0, 3, 0).DistToLine(Vector3(-1, 0, 0), Vector3(1, 0, 0)), 3.0f);
    EXPECT_VEC3_NEAR(Vector3(1, 0, 0).RotateAroundVector(Vector3(0, 0, 1), Math::kHalfPi), Vector3(0, 1, 0), 1e-6f);

    // With centre (1, 1) and radii (2, 1) the sum is (2 / 2)^2 + 0 = 1, which is still inside.
    // Raising y to 1.5 makes it 1.25, outside.
    EXPECT_TRUE(Vector2(3, 1).InInsideEllipsoid(Vector2(1, 1), Vector2(2, 1))); // on the boundary
    EXPECT_FALSE(Vector2(3, 1.5f).InInsideEllipsoid(Vector2(1, 1), Vector2(2, 1)));
    // A radius this close to zero gives false even for the centre itself.
    EXPECT_FALSE(Vector2(1, 1).InInsideEllipsoid(Vector2(1, 1), Vector2(2, 5e-7f)));
    EXPECT_EQ(Vector2(6, 8) / Vector2(2, 4), Vector2(3, 2));

    // Values this small count as null and give 0 instead of a huge inverse.
    EXPECT_EQ(Math::InvIfNotNull(5e-7f), 0.0f);
    EXPECT_EQ(Math::InvIfNotNull(-2.0f), -0.5f);
}

TEST(Quaternion, NeutralAndAxisAngle)
{
    EXPECT_TRUE(Quaternion(0, 0, 0, 1).IsNeutral());
    EXPECT_TRUE(Quaternion(0, 0, 0, -1).IsNeutral());
    // The test is exact: even 1e-6 in x is not neutral, while both signs of w are the same null
    // rotation.
    EXPECT_FALSE(Quaternion(1e-6f, 0, 0, 1).IsNeutral());

    EXPECT_EQ(Quaternion().SetAxisAngle(Vector3(0, 0, 2), 0.7f), Quaternion().SetAxisAngle(Vector3(0, 0, 1), 0.7f));
    // An axis this short has no usable direction, so the result is the neutral rotation.
    EXPECT_EQ(Quaternion().SetAxisAngle(Vector3(0, 0, 0.0005f), 0.7f), Quaternion(0, 0, 0, 1));

    Vector3 axis(0, 0, 0);
    float angle = 5;
    EXPECT_FALSE(Quaternion().GetAxisAngle(axis, angle));
    // A null rotation has no axis of its own: a zero vector passed in becomes Y, any other is left
    // as the caller set it.
    EXPECT_EQ(axis, Vector3(0, 1, 0));
    EXPECT_EQ(angle, 0.0f);
    axis = Vector3(1, 2, 3);
    EXPECT_FALSE(Quaternion().GetAxisAngle(axis, angle));
    EXPECT_EQ(axis, Vector3(1, 2, 3));

    const Quaternion q = Quaternion().SetAxisAngle(Vector3(1, 2, -2), 1.2f);
    ASSERT_TRUE(q.GetAxisAngle(axis, angle));
    EXPECT_NEAR(angle, 1.2f, 1e-5f);
    // (1, 2, -2) has length 3, and the axis comes back at unit length.
    EXPECT_VEC3_NEAR(axis, Vector3(1, 2, -2) / 3.0f, 1e-5f);
}

// The product turns by the left operand first; checked against Eigen, where
// the same composition is written the other way round.
TEST(Quaternion, ProductAndTransformMatchEigen)
{
    const Quaternion a = Quaternion().SetAxisAngle(Vector3(0, 1, 0), Math::kHalfPi);
    const Quaternion b = Quaternion().SetAxisAngle(Vector3(1, 0, 0), Math::kHalfPi);
    const Vector3 v(0.3f, -1.2f, 2.5f);
    EXPECT_VEC3_NEAR((a * b).TransformVector(v), b.TransformVector(a.TransformVector(v)), 1e-5f);
    // (1, 0, 0) turned a quarter about Y goes to (0, 0, -1), then about X to (0, 1, 0).
    EXPECT_VEC3_NEAR((a * b).TransformVector(Vector3(1, 0, 0)), Vector3(0, 1, 0), 1e-6f);

    Random rnd;
    for (int i = 0; i < 200; ++i)
    {
        const Quaternion p = rnd.UnitQuat(), q = rnd.UnitQuat();
        const Vector3 w = rnd.Vec(10);
        const Eigen::Vector3f ew = ToEigen(p) * ToEigen(w);
        EXPECT_VEC3_NEAR(p.TransformVector(w), Vector3(ew.x(), ew.y(), ew.z()), 1e-4f);
        EXPECT_LT(QuatDistance(p * q, FromEigen(ToEigen(q) * ToEigen(p))), 1e-5f);
        Quaternion r = p;
        r *= q;
        EXPECT_EQ(r, p * q);
    }
}

TEST(Quaternion, AnglesOrderMatchesEigen)
{
    Random rnd;
    for (int i = 0; i < 200; ++i)
    {
        const float ax = rnd.Uniform(-3, 3), ay = rnd.Uniform(-3, 3), az = rnd.Uniform(-3, 3);
        // X first, then Z, then Y.
        const Eigen::Quaternionf e = Eigen::AngleAxisf(ay, Eigen::Vector3f::UnitY()) *
                                     Eigen::AngleAxisf(az, Eigen::Vector3f::UnitZ()) *
                                     Eigen::AngleAxisf(ax, Eigen::Vector3f::UnitX());
        const Quaternion q = Quaternion().SetAngles(ax, ay, az);
        EXPECT_LT(QuatDistance(q, FromEigen(e)), 1e-5f);
        // The product of the single-axis rotations in the engine's order.
        const Quaternion p = Quaternion().SetAngles(ax, 0, 0) * Quaternion().SetAngles(0, 0, az) *
                             Quaternion().SetAngles(0, ay, 0);
        EXPECT_LT(QuatDistance(q, p), 1e-5f);
        // GetAngles returns a triple giving back the same rotation, away from
        // the band |z| > ~86 degrees that it snaps to the pole.
        if (fabsf(az) < 1.45f || fabsf(az) > 1.69f)
        {
            Vector3 back;
            EXPECT_TRUE(q.GetAngles(back));
            EXPECT_LT(QuatDistance(q, Quaternion().SetAngles(back.x, back.y, back.z)), 1e-3f) << ax << " " << ay << " " << az;
        }
    }
}

TEST(Quaternion, AnglesRoundTripAndSingularity)
{
    Vector3 a;
    Quaternion().SetAngles(0.3f, -0.7f, 1.1f).GetAngles(a);
    EXPECT_VEC3_NEAR(a, Vector3(0.3f, -0.7f, 1.1f), 1e-5f);
    Quaternion().SetAngles(0, 0, Math::kHalfPi).GetAngles(a);
    // At z = pi/2 the X and Y turns share one axis, so just their combination is defined, and x is
    // reported as 0.
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(a.z, Math::kHalfPi);
}

TEST(Quaternion, YawPitchRoll)
{
    EXPECT_EQ(Quaternion().SetYawPitchRoll(0.8f, 0, 0), Quaternion().SetAngles(0, 0.8f, 0));
    // A pitch of 5e-7 is treated as none, giving exactly the plain yaw rotation.
    EXPECT_EQ(Quaternion().SetYawPitchRoll(0.8f, 5e-7f, 0), Quaternion().SetAngles(0, 0.8f, 0));
    const Quaternion q = Quaternion().SetYawPitchRoll(0.5f, 0.2f, 0.3f);
    EXPECT_LT(QuatDistance(q, Quaternion().SetAngles(0, 0.5f, 0) * Quaternion().SetAngles(0.2f, 0, 0) *
                                  Quaternion().SetAngles(0, 0, 0.3f)),
              1e-6f);

    float yaw, pitch, roll;
    EXPECT_TRUE(q.GetYawPitchRoll(yaw, pitch, roll));
    EXPECT_NEAR(yaw, 0.5f, 1e-4f);
    EXPECT_NEAR(pitch, 0.2f, 1e-4f);
    EXPECT_NEAR(roll, 0.3f, 1e-4f);

    Quaternion().SetAngles(Math::kPi, 0, 0).GetYawPitchRoll(yaw, pitch, roll);
    EXPECT_EQ(yaw, 0.0f);
    EXPECT_EQ(pitch, 0.0f);
    EXPECT_EQ(roll, 0.0f);

    // Round trip over the documented range.
    const float yaws[] = {-3.0f, -1.0f, 0.1f, 2.0f, 3.1f};
    const float pitches[] = {-1.4f, -0.3f, 0.0f, 0.6f, 1.5f};
    const float rolls[] = {-1.4f, -0.5f, 0.25f, 1.3f};
    for (float y : yaws)
        for (float p : pitches)
            for (float r : rolls)
            {
                Quaternion().SetYawPitchRoll(y, p, r).GetYawPitchRoll(yaw, pitch, roll);
                EXPECT_NEAR(yaw, y, 2e-3f) << y << " " << p << " " << r;
                EXPECT_NEAR(pitch, p, 2e-3f) << y << " " << p << " " << r;
                EXPECT_NEAR(roll, r, 2e-3f) << y << " " << p << " " << r;
            }
}

TEST(Quaternion, SetAxisFromMatrixRows)
{
    Random rnd;
    for (int i = 0; i < 300; ++i)
    {
        const Quaternion q = rnd.UnitQuat();
        const Matrix44 m = Matrix44().CreateRotation(q);
        Quaternion back;
        // The three axes come from elements 0-2, 4-6 and 8-10 of the matrix, the layout
        // CreateRotation writes.
        back.SetAxis(Vector3(m[0], m[1], m[2]), Vector3(m[4], m[5], m[6]), Vector3(m[8], m[9], m[10]));
        EXPECT_LT(QuatDistance(q, back), 1e-4f);
    }
    // The identity and half-turns take the non-trace branch too.
    const Quaternion halfTurns[] = {Quaternion(1, 0, 0, 0), Quaternion(0, 1, 0, 0), Quaternion(0, 0, 1, 0)};
    for (const Quaternion& q : halfTurns)
    {
        // A half-turn about X has the diagonal 1, -1, -1: the trace is -1 and w is 0, so the other
        // components cannot be found by dividing by w.
        const Matrix44 m = Matrix44().CreateRotation(q);
        Quaternion back;
        back.SetAxis(Vector3(m[0], m[1], m[2]), Vector3(m[4], m[5], m[6]), Vector3(m[8], m[9], m[10]));
        EXPECT_LT(QuatDistance(q, back), 1e-6f);
    }
}

TEST(Quaternion, SlerpMatchesEigen)
{
    Random rnd;
    for (int i = 0; i < 200; ++i)
    {
        const Quaternion a = rnd.UnitQuat(), b = rnd.UnitQuat();
        const float t = rnd.Uniform(0, 1);
        const Quaternion s = Quaternion::Slerp(a, b, t);
        const Quaternion e = FromEigen(ToEigen(a).slerp(t, ToEigen(b)));
        EXPECT_LT(QuatDistance(s, e), 1e-4f) << i;
    }
    const Quaternion q = Quaternion().SetAngles(0.4f, 1.0f, -0.2f);
    // q and -q are the same rotation, so the short way between them is no turn at all. The result
    // must also keep the sign of the first argument.
    const Quaternion h = Quaternion::Slerp(q, -q, 0.5f);
    EXPECT_LT(QuatDistance(h, q), 1e-6f);
    EXPECT_GT(h.Dot(q), 0.0f);
    // t is clamped; NaN counts as 0.
    const Quaternion r = Quaternion().SetAngles(0, 2.0f, 0);
    EXPECT_EQ(Quaternion::Slerp(q, r, std::nanf("")), Quaternion::Slerp(q, r, 0));
    EXPECT_LT(QuatDistance(Quaternion::Slerp(q, r, 7.0f), r), 1e-5f);
}

namespace {
// Capture receives no context argument, so the lines it gathers live at namespace scope.
std::vector<std::string> gLines;
void Capture(int, const char* text) { gLines.push_back(text); }
} // namespace

TEST(Quaternion, TestValidityLogsSummary)
{
    gLines.clear();
    Log::SetMessageCallback(Capture);
    Quaternion q;
    EXPECT_TRUE(q.TestValidity());
    // Removed before the asserts, because a failing ASSERT leaves the test at once and Capture
    // would stay installed.
    Log::SetMessageCallback(nullptr);
    ASSERT_FALSE(gLines.empty());
    EXPECT_NE(gLines.back().find("/139968 "), std::string::npos) << gLines.back();
    // rfind from position 0 can match just at the start, so the last line must begin with this
    // text.
    EXPECT_EQ(gLines.back().rfind("Errors : ", 0), 0u);
}
