/*
 * Checks random sequences, spline and polygon helpers, point curves and periodic waveforms against
 * values worked out by hand or by a second calculation. The random tests depend on call order:
 * randlcg and Math::Rand draw from the state that SetRandomSeed sets, so each exact expectation
 * comes straight after a reseed. The curve tests build on this by growing one Curve3 point by
 * point and comparing its grouped splines with the scalar Math::Evaluate functions.
 */
#include "MathsTestHelpers.h"

#include "EngineCore/LowLevel/Core/Curve3.h"
#include "EngineCore/LowLevel/Core/Wave.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Halvane::EngineCore;

namespace {

// Square-and-multiply: b holds successive squares, and r takes in those whose bit is set in e.
// Every product is of two values below m, so m must stay below 2^32 for it to fit in u64.
u64 ModPow(u64 b, u64 e, u64 m)
{
    u64 r = 1;
    b %= m;
    for (; e; e >>= 1, b = b * b % m)
        if (e & 1)
            r = r * b % m;
    return r;
}

} // namespace

TEST(Random, ParkMillerSequence)
{
    // Seed 0 has to behave as seed 1, since a multiplicative generator started at 0 would stay
    // there.
    Math::SetRandomSeed(0);
    EXPECT_EQ(randlcg(), 16807u);
    Math::SetRandomSeed(1);
    EXPECT_EQ(randlcg(), 16807u);
    // 127774 is the smallest seed whose product passes the modulus: 127774 * 16807 = 2147497618,
    // less 2147483647 leaves 13971.
    Math::SetRandomSeed(127774);
    EXPECT_EQ(randlcg(), 13971u);

    // The minimal standard check value, and each step equals 16807 s mod (2^31 - 1).
    const u64 m = 2147483647;
    Math::SetRandomSeed(1);
    u64 s = 1;
    u32 v = 0;
    for (int i = 0; i < 10000; ++i)
    {
        v = randlcg();
        s = s * 16807 % m;
        ASSERT_EQ(v, s) << i;
    }
    EXPECT_EQ(v, 1043618065u);

    // The state whose successor is 2147483600 gives exactly 1.0.
    const u64 before = 2147483600ull * ModPow(16807, m - 2, m) % m;
    // The modulus m is prime, so 16807^(m-2) is the inverse of 16807, and one step from this seed
    // lands on 2147483600.
    Math::SetRandomSeed((int)before);
    EXPECT_EQ(Math::Rand(), 1.0f);
    Math::SetRandomSeed(7);
    // The range is open at 0 and closed at 1, so a caller that scales the result to an index must
    // handle 1.0 itself.
    for (int i = 0; i < 20000; ++i)
    {
        const float r = Math::Rand();
        ASSERT_GT(r, 0.0f);
        ASSERT_LE(r, 1.0f);
    }
    EXPECT_EQ(Math::Rand(3.0f, 3.0000005f), 3.0f);
    const float r = Math::Rand(-2.0f, 2.0f);
    EXPECT_TRUE(r >= -2.0f && r <= 2.0f);
}

TEST(Random, Gaussian)
{
    Math::SetGaussianRandomSeed(99);
    const float first = Math::GaussianRand(0, 1);
    // Without the advance in the zero-spread call, the draw after it would repeat first.
    Math::SetGaussianRandomSeed(99);
    EXPECT_EQ(Math::GaussianRand(5, 0), 5.0f); // no spread, but the state advances
    EXPECT_NE(Math::GaussianRand(0, 1), first);

    Math::SetGaussianRandomSeed(0);
    double sum = 0, sq = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i)
    {
        // The second argument bounds the deviation and is not the standard deviation: 3 keeps
        // results in 7..13, while the measured deviation is about 1.
        const float g = Math::GaussianRand(10, 3);
        ASSERT_GE(g, 7.0f);
        ASSERT_LE(g, 13.0f);
        sum += g;
        sq += (double)g * g;
    }
    const double mean = sum / n, sd = sqrt(sq / n - mean * mean);
    EXPECT_NEAR(mean, 10.0, 0.05);
    EXPECT_NEAR(sd, 1.0, 0.05);

    EXPECT_TRUE(Math::Init());
    EXPECT_FALSE(Math::SupportSSE_NotInline() || Math::SupportVFP_NotInline() || Math::SupportVFPU_NotInline() ||
                 Math::SupportNEON_NotInline());
}

TEST(Math, SplinesAndHelpers)
{
    // Four equal values must come back unchanged, which holds only if the weights sum to 1 at each
    // t.
    for (float t : {0.0f, 0.3f, 0.5f, 1.0f})
        EXPECT_NEAR(Math::EvaluateBSpline(2.5f, 2.5f, 2.5f, 2.5f, t), 2.5f, 1e-6f);
    // t is clamped to 1, where the last weight is 1/6; an unclamped cube at t = 2 would give 8/6.
    EXPECT_NEAR(Math::EvaluateBSpline(0, 0, 0, 1, 2.0f), 1.0f / 6.0f, 1e-7f);
    // The other values are all 1, so a result of 3 means a NaN t puts the whole weight on the
    // first value.
    EXPECT_EQ(Math::EvaluateBSpline(3, 1, 1, 1, std::nanf("")), 3.0f);
    // The weights at t = 1 are 1/4, 7/12 and 1/6 for the last three values, not the uniform
    // spline's 1/6, 4/6, 1/6: 4/4 + 12 * 7/12 + 6/6 = 9.
    EXPECT_NEAR(Math::EvaluateBSpline(0, 4, 12, 6, 1.0f), 1.0f + 7.0f + 1.0f, 1e-5f);

    EXPECT_EQ(Math::EvaluateCatmullRom(1, 2, 3, 5, 0), 2.0f);
    EXPECT_EQ(Math::EvaluateCatmullRom(1, 2, 3, 5, 1), 3.0f);
    EXPECT_EQ(Math::EvaluateBezier(1, 2, 3, 5, 0), 1.0f);
    EXPECT_EQ(Math::EvaluateBezier(1, 2, 3, 5, 1), 5.0f);
    EXPECT_NEAR(Math::EvaluateBezier(0, 1, 1, 0, 0.5f), 0.75f, 1e-6f);
    const float values[4] = {1, 2, 3, 4};
    EXPECT_EQ(Math::EvaluateBezier(values, 4, 0.5f), 0.0f);

    // Unit square in three planes, a right triangle, and degenerate counts.
    const float xy[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float yz[] = {5, 0, 0, 5, 0, 1, 5, 1, 1, 5, 1, 0};
    const float tilted[] = {0, 0, 0, 1, 0, 0, 1, sqrtf(0.5f), sqrtf(0.5f), 0, sqrtf(0.5f), sqrtf(0.5f)};
    const float tri[] = {0, 0, 0, 4, 0, 0, 0, 0, 3};
    EXPECT_NEAR(Math::Calculate3DPolygonArea(xy, 4), 1.0f, 1e-6f);
    EXPECT_NEAR(Math::Calculate3DPolygonArea(yz, 4), 1.0f, 1e-6f);
    EXPECT_NEAR(Math::Calculate3DPolygonArea(tilted, 4), 1.0f, 1e-6f);
    EXPECT_NEAR(Math::Calculate3DPolygonArea(tri, 3), 6.0f, 1e-6f);
    EXPECT_EQ(Math::Calculate3DPolygonArea(xy, 2), 0.0f);
    EXPECT_EQ(Math::Calculate3DPolygonArea(xy, 0), 0.0f);

    // Ties go down, towards negative infinity, for both signs.
    EXPECT_EQ(Math::Round(2.5f, 0), 2.0f);
    EXPECT_EQ(Math::Round(-2.5f, 0), -3.0f);
    EXPECT_EQ(Math::Round(2.6f, 0), 3.0f);
    EXPECT_NEAR(Math::Round(1.2351f, 2), 1.24f, 1e-6f);
    for (float x = -3.1f; x <= 3.1f; x += 0.05f)
    {
        EXPECT_NEAR(Math::FastCos(x), cosf(x), 2e-3f) << x;
        EXPECT_NEAR(Math::FastSin(x), sinf(x), 2e-3f) << x;
    }
}

TEST(Curve3, Evaluate)
{
    Curve3 c;
    EXPECT_EQ(c.Evaluate(0.5f), Vector3(0, 0, 0));
    c.AddPoint(Vector3(1, 2, 3));
    EXPECT_EQ(c.Evaluate(0.7f), Vector3(1, 2, 3));
    c.AddPoint(Vector3(3, 2, 3));
    // With two points every one of these types gives the straight line, 1 + 0.25 * 2 = 1.5 in x,
    // and a negative parameter clamps to the start.
    for (u8 type = 0; type < 4; ++type)
    {
        c.SetType((Curve3::Type)type);
        EXPECT_EQ(c.Evaluate(0.25f), Vector3(1.5f, 2, 3)) << int(type);
        EXPECT_EQ(c.Evaluate(-4.0f), Vector3(1, 2, 3));
    }
    c.AddPoint(Vector3(3, 6, 3));
    c.SetType(Curve3::kTypePolyLine);
    // Segments share the parameter equally whatever their length: 0.75 * 2 = 1.5 is halfway along
    // the second, so y = 4.
    EXPECT_VEC3_NEAR(c.Evaluate(0.75f), Vector3(3, 4, 3), 1e-6f);
    EXPECT_EQ(c.Evaluate(1.0f), Vector3(3, 6, 3));
    EXPECT_EQ(c.GetBoundingBox().min, Vector3(1, 2, 3));
    EXPECT_EQ(c.GetBoundingBox().max, Vector3(3, 6, 3));

    // Catmull-Rom passes through every control point.
    c.SetType(Curve3::kTypeCatmullRom);
    EXPECT_VEC3_NEAR(c.Evaluate(0.0f), Vector3(1, 2, 3), 1e-6f);
    EXPECT_VEC3_NEAR(c.Evaluate(0.5f), Vector3(3, 2, 3), 1e-6f);
    EXPECT_VEC3_NEAR(c.Evaluate(1.0f), Vector3(3, 6, 3), 1e-6f);

    // An unknown type.
    c.SetType((Curve3::Type)7);
    EXPECT_EQ(c.Evaluate(0.5f), Vector3(0, 0, 0));

    // Bezier: four points end at P3; five points form two groups.
    Curve3 b;
    b.SetType(Curve3::kTypeBezier);
    const Vector3 P[5] = {Vector3(0, 0, 0), Vector3(1, 2, 0), Vector3(2, 2, 1), Vector3(3, 0, 0), Vector3(4, 1, 2)};
    for (int i = 0; i < 4; ++i)
        b.AddPoint(P[i]);
    EXPECT_EQ(b.Evaluate(1.0f), P[3]);
    EXPECT_VEC3_NEAR(b.Evaluate(0.0f), P[0], 0);
    b.AddPoint(P[4]);
    Vector3 expect;
    // The parameter counts point intervals: 0.9 * 4 = 3.6 lies 0.6 past P3, where the second group
    // starts. That group is short of points, so P4 fills its remaining places.
    for (u32 k = 0; k < 3; ++k)
        expect[k] = Math::EvaluateBezier(P[3][k], P[4][k], P[4][k], P[4][k], 0.6f);
    EXPECT_VEC3_NEAR(b.Evaluate(0.9f), expect, 1e-5f);
    b.SetType(Curve3::kTypeBSpline);
    // 0.5 * 4 = 2 intervals, out of the three that the first group spans, gives a local parameter
    // of 2/3.
    for (u32 k = 0; k < 3; ++k)
        expect[k] = Math::EvaluateBSpline(P[0][k], P[1][k], P[2][k], P[3][k], 0.5f * 4.0f / 3.0f);
    EXPECT_VEC3_NEAR(b.Evaluate(0.5f), expect, 1e-5f);
    EXPECT_EQ(b.Evaluate(1.0f), P[4]);
}

TEST(Curve3, RemovingPoints)
{
    Curve3 c;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(c.AddPoint(Vector3((float)i, 0, 0)));
    // An index equal to the count is ignored.
    c.RemovePointAt(6);
    EXPECT_EQ(c.GetPointCount(), 6u);
    c.RemovePointAt(0);
    EXPECT_EQ(c.GetPointCount(), 5u);
    EXPECT_EQ(c.GetPointAt(0), Vector3(1, 0, 0));
    EXPECT_EQ(c.GetBoundingBox().min, Vector3(0, 0, 0)); // bounds are not recomputed
    c.RemoveAllPoints();
    EXPECT_EQ(c.GetPointCount(), 0u);
    EXPECT_TRUE(c.GetBoundingBox().IsNull());
    // The first point sets both corners. Extending the null box instead would keep its zero corner
    // and leave max at 0.
    c.AddPoint(Vector3(-1, -1, -1));
    EXPECT_EQ(c.GetBoundingBox().max, Vector3(-1, -1, -1));
}

TEST(Wave, Shapes)
{
    Wave w;
    w.base = 10;
    w.amplitude = 2;
    w.frequency = 1;
    struct Case
    {
        u8 type;
        float x;
        float expect;
    } cases[] = {
        {Wave::kShapeConstant, 0.3f, 12},
        {Wave::kShapeSinus, 0.25f, 12},
        {Wave::kShapeSinus, 0.75f, 8},
        {Wave::kShapeTriangle, 0.0f, 8},
        {Wave::kShapeTriangle, 0.25f, 10},
        {Wave::kShapeTriangle, 0.5f, 12},
        {Wave::kShapeTriangle, 0.75f, 10},
        {Wave::kShapeSquare, 0.0f, 12},
        {Wave::kShapeSquare, 0.49f, 12},
        {Wave::kShapeSquare, 0.5f, 8},
        {Wave::kShapeSquare, 0.99f, 8},
        {Wave::kShapeSawtooth, 0.25f, 10.5f},
        {Wave::kShapeSawtooth, 1.25f, 10.5f},
        {Wave::kShapeSawtooth, -0.25f, 9.5f}, // fmodf keeps the sign
        {Wave::kShapeSawtoothInv, 0.25f, 11.5f},
        {Wave::kShapeSinusNoise, 0.125f, 10 + 2 * sinf(Math::kTwoPi * 0.125f) * sinf(Math::kTwoPi * 0.25f) * sinf(Math::kTwoPi * 1.25f)},
        {7, 0.3f, 10},
    };
    // Results are base + amplitude * shape, so shapes from -1 to 1 span 8..12. The sawtooth uses
    // the bare fraction, 10 + 2 * 0.25 = 10.5, and an unknown type adds nothing to the base.
    for (const Case& c : cases)
    {
        w.type = c.type;
        EXPECT_NEAR(w.Evaluate(c.x), c.expect, 1e-5f) << int(c.type) << " " << c.x;
    }
    w.type = Wave::kShapeSawtooth;
    w.phase = 0.5f;
    w.frequency = 2;
    // Frequency scales x before the phase is added: 0.1 * 2 + 0.5 = 0.7.
    EXPECT_NEAR(w.Evaluate(0.1f), 10 + 2 * 0.7f, 1e-5f);
    // Pins the struct's size, so a new field that enlarges Wave fails here.
    EXPECT_EQ(sizeof(Wave), 20u);
}
