// Scalar maths of the engine: thresholds shared by the vector, matrix and
// geometry types, spline evaluators, the process-wide random generators,
// polygon area, the oriented-box test and the processor feature probes.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Math
{
public:
    // Zero test for lengths, components, angles and scale differences.
    static constexpr float kEpsilon = 1e-6f;
    // Squared length at or below which a vector is not normalised.
    static constexpr float kSqrEpsilon = 1e-10f;
    static constexpr float kPi = 3.1415927f;
    static constexpr float kHalfPi = 1.5707964f;
    static constexpr float kTwoPi = 6.2831855f;
    static constexpr float kDegToRad = 0.017453292f;
    static constexpr float kRadToDeg = 57.29578f;
    static constexpr float kMaxFloat = 3.4028235e38f;

    // t clamped to [0, 1]; a t that is not greater than 0 (NaN included) is 0.
    static float ClampUnit(float t)
    {
        if (!(t > 0.0f))
            return 0.0f;
        return t > 1.0f ? 1.0f : t;
    }

    // 0 when |v| < 1e-6, else 1 / v.
    static float InvIfNotNull(float v) { return (v < kEpsilon && v > -kEpsilon) ? 0.0f : 1.0f / v; }

    // Cubic spans; t is clamped to [0, 1] (NaN counts as 0).
    static float EvaluateBSpline(float p0, float p1, float p2, float p3, float t);
    static float EvaluateBezier(float p0, float p1, float p2, float p3, float t);
    static float EvaluateCatmullRom(float p0, float p1, float p2, float p3, float t);
    // Array forms kept for their signatures: they always return 0.
    static float EvaluateBSpline(const float* values, u32 count, float t);
    static float EvaluateBezier(const float* values, u32 count, float t);
    static float EvaluateCatmullRom(const float* values, u32 count, float t);

    // Park-Miller minimal standard generator (shared, main thread only).
    static void SetRandomSeed(int seed);
    // randlcg() * 2^-31: in (0, 1], never 0.
    static float Rand();
    // a + Rand() * (b - a), or a when |b - a| < 1e-6.
    static float Rand(float a, float b);
    // Approximate normal value within mean +- spread (xorshift32 based).
    static void SetGaussianRandomSeed(int seed);
    static float GaussianRand(float mean, float spread);

    // Area of a planar polygon given as count xyz triples (Newell's method).
    static float Calculate3DPolygonArea(const float* xyz, u32 count);

    // Fifteen-axis separating test of two oriented boxes (half extents,
    // centre, three unit axes one after the other).
    static bool TestOBBIntersection(const float extentsA[3], const float centreA[3], const float axesA[9],
                                    const float extentsB[3], const float centreB[3], const float axesB[9]);

    // Parabolic sine and cosine approximations for angles in [-pi, pi].
    static float FastSin(float x);
    static float FastCos(float x);

    // value * 10^decimals rounded to the nearest integer (an exact half
    // rounds down), divided back.
    static float Round(float value, u32 decimals);

    // Probes and seeding; called once at kernel start-up. Always true.
    static bool Init();

    static bool DetectSSE();
    static bool DetectVFP();
    static bool DetectVFPU();
    static bool DetectNEON();
    static bool SupportSSE_NotInline() { return bSupportSSE; }
    static bool SupportVFP_NotInline() { return bSupportVFP; }
    static bool SupportVFPU_NotInline() { return bSupportVFPU; }
    static bool SupportNEON_NotInline() { return bSupportNEON; }

    static bool bSupportSSE;
    static bool bSupportVFP;
    static bool bSupportVFPU;
    static bool bSupportNEON;
};

// Next value of the Park-Miller generator behind Math::Rand (1 .. 2^31 - 2).
u32 randlcg();
// Seconds of the C library clock masked to 31 bits.
int time_seed();

} // namespace EngineCore
} // namespace Halvane
