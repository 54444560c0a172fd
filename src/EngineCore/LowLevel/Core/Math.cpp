/*
 * Implements the engine's scalar helpers: two random generators, cubic curve spans, polygon area,
 * a box overlap test and cheap trigonometry. Init runs the processor probes, then seeds both
 * generators from the clock and warms up the uniform one. The two generators keep separate
 * process-wide states, so drawing from one does not move the other. The geometry and curve
 * functions use no shared state and depend only on their arguments.
 */
#include "EngineCore/LowLevel/Core/Math.h"

#include <atomic>

#include <cmath>
#include <ctime>

namespace Halvane {
namespace EngineCore {

bool Math::bSupportSSE = false;
bool Math::bSupportVFP = false;
bool Math::bSupportVFPU = false;
bool Math::bSupportNEON = false;

namespace {

// Generator states; set by Math::Init, reseeded by scripts. The uniform one
// is also drawn by the particle updater thread (births): it advances by
// compare-and-swap, so each draw takes one step of the sequence.
std::atomic<i32> iRandomState(1);
// A plain variable, unlike the uniform state, so concurrent GaussianRand calls would race on it.
u32 iGaussianState = 1;

} // namespace

u32 randlcg()
{
    // Park-Miller minimal standard, Schrage's decomposition of 16807 * s mod (2^31 - 1).
    i32 old = iRandomState.load(std::memory_order_relaxed);
    i32 s;
    do
    {
        s = old;
        if (s <= 127773)
        {
            // Unsigned: the same value for every state the seeds give (1 ...
            // 2^31 - 2), and no signed overflow for a negative one set directly.
            s = (i32)(((u32)s * 16807u) % 2147483647u);
        }
        else
        {
            // Equals 16807 * s mod 2^31 - 1 without leaving 32 bits. For s = 127774 it gives 16807
            // - 2836 = 13971; for s = 255546 it gives -5672, which the correction below lifts to
            // 2147477975.
            s = 16807 * (s % 127773) - 2836 * (s / 127773);
            if (s <= 0)
                s += 2147483647;
        }
    } while (!iRandomState.compare_exchange_weak(old, s, std::memory_order_relaxed));
    return (u32)s;
}

int time_seed()
{
    return (int)((u32)time(nullptr) & 0x7FFFFFFFu);
}

void Math::SetRandomSeed(int seed)
{
    // Zero is replaced because the generator multiplies its state: from 0 it would return 0 for
    // ever. The Gaussian xorshift has the same fixed point, hence the same substitution there.
    iRandomState = seed ? seed : 1;
}

float Math::Rand()
{
    return (float)randlcg() * 4.656613e-10f;
}

float Math::Rand(float a, float b)
{
    // This path draws nothing, so the shared sequence does not advance.
    if (fabsf(b - a) < kEpsilon)
        return a;
    return a + Rand() * (b - a);
}

void Math::SetGaussianRandomSeed(int seed)
{
    iGaussianState = seed ? (u32)seed : 1u;
}

float Math::GaussianRand(float mean, float spread)
{
    u32 x = iGaussianState;
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        u32 y = x ^ (x << 13);
        y ^= y >> 17;
        y ^= y << 5;
        // Read as signed, each step adds a value of about -1 to 1. Three of them divided by 3 stay
        // in that range and cluster around 0, which gives the bell-like shape.
        sum += (double)(i32)(x + y) / 2147483647.0;
        x = y;
    }
    iGaussianState = x;
    return spread * (float)sum / 3.0f + mean;
}

float Math::EvaluateBSpline(float p0, float p1, float p2, float p3, float t)
{
    t = ClampUnit(t);
    const float t2 = t * t, t3 = t2 * t;
    const float u = 1.0f - t;
    // The four weights sum to 1 for every t. The span starts exactly at p0, but at t = 1 it ends
    // at p1 / 4 + 7 p2 / 12 + p3 / 6, not on a control point.
    const float b0 = u * u * u;
    const float b1 = 21.0f * t3 / 12.0f + 9.0f * t2 * -0.5f + 3.0f * t;
    const float b2 = -11.0f * t3 / 12.0f + 3.0f * t2 * 0.5f;
    const float b3 = t3 / 6.0f;
    return b0 * p0 + b1 * p1 + b2 * p2 + b3 * p3;
}

float Math::EvaluateBezier(float p0, float p1, float p2, float p3, float t)
{
    t = ClampUnit(t);
    const float t2 = t * t, t3 = t2 * t;
    return p0 + 3.0f * (p1 - p0) * t + (3.0f * p0 - 6.0f * p1 + 3.0f * p2) * t2 +
           (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t3;
}

float Math::EvaluateCatmullRom(float p0, float p1, float p2, float p3, float t)
{
    t = ClampUnit(t);
    // Runs from p1 at t = 0 to p2 at t = 1; p0 and p3 only shape the tangents. The Bezier span
    // above instead runs from p0 to p3.
    return 0.5f * (2.0f * p1 +
                   t * ((p2 - p0) + t * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + t * (3.0f * p1 - p0 - 3.0f * p2 + p3))));
}

float Math::EvaluateBSpline(const float*, u32, float) { return 0.0f; }
float Math::EvaluateBezier(const float*, u32, float) { return 0.0f; }
float Math::EvaluateCatmullRom(const float*, u32, float) { return 0.0f; }

float Math::Calculate3DPolygonArea(const float* xyz, u32 count)
{
    // A null array would be read through a null pointer.
    if (count == 0 || !xyz)
        return 0.0f;
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    for (u32 i = 0; i < count; ++i)
    {
        // Pairs each vertex with the one before it, and the first with the last, which closes the
        // outline. Winding only flips the sign of the sums, and the final length removes it; one
        // or two points give 0.
        const u32 j = (i == 0) ? count - 1 : i - 1;
        const float xi = xyz[3 * i], yi = xyz[3 * i + 1], zi = xyz[3 * i + 2];
        const float xj = xyz[3 * j], yj = xyz[3 * j + 1], zj = xyz[3 * j + 2];
        sx += (zj + zi) * (yi - yj) * 0.5f;
        sy += (xj + xi) * (zi - zj) * 0.5f;
        sz += (yj + yi) * (xi - xj) * 0.5f;
    }
    return sqrtf(sx * sx + sy * sy + sz * sz);
}

bool Math::TestOBBIntersection(const float extentsA[3], const float centreA[3], const float axesA[9],
                               const float extentsB[3], const float centreB[3], const float axesB[9])
{
    const float* a = extentsA;
    const float* b = extentsB;
    float R[3][3], AR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // R[i][j] is the dot product of A's axis i and B's axis j. With T, the centre offset
            // in A's frame, it lets every later test work without the world axes.
            R[i][j] = axesA[3 * i] * axesB[3 * j] + axesA[3 * i + 1] * axesB[3 * j + 1] +
                      axesA[3 * i + 2] * axesB[3 * j + 2];
            AR[i][j] = fabsf(R[i][j]);
        }
    const float d[3] = {centreB[0] - centreA[0], centreB[1] - centreA[1], centreB[2] - centreA[2]};
    float T[3];
    for (int i = 0; i < 3; ++i)
        T[i] = d[0] * axesA[3 * i] + d[1] * axesA[3 * i + 1] + d[2] * axesA[3 * i + 2];

    // Axes of A.
    for (int i = 0; i < 3; ++i)
        if (fabsf(T[i]) > a[i] + b[0] * AR[i][0] + b[1] * AR[i][1] + b[2] * AR[i][2])
            return false;
    // Axes of B.
    for (int j = 0; j < 3; ++j)
    {
        const float t = T[0] * R[0][j] + T[1] * R[1][j] + T[2] * R[2][j];
        if (fabsf(t) > b[j] + a[0] * AR[0][j] + a[1] * AR[1][j] + a[2] * AR[2][j])
            return false;
    }
    // The nine cross products A_i x B_j.
    for (int i = 0; i < 3; ++i)
    {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j)
        {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            // The cross product is not normalised, but its length scales both sides alike. For
            // aligned boxes, i = 0 and j = 1 reduce to comparing |T[2]| with a[2] + b[2].
            const float ra = a[i1] * AR[i2][j] + a[i2] * AR[i1][j];
            const float rb = b[j1] * AR[i][j2] + b[j2] * AR[i][j1];
            const float t = T[i2] * R[i1][j] - T[i1] * R[i2][j];
            if (fabsf(t) > ra + rb)
                return false;
        }
    }
    return true;
}

float Math::FastSin(float x)
{
    const float y = 1.2732395f * x - 0.4052847f * x * fabsf(x);
    // Refines the parabola, which is already exact at 0, pi/2 and pi. At pi/6 it gives y = 0.5556,
    // and this step brings that to 0.5.
    return y + 0.225f * (y * fabsf(y) - y);
}

float Math::FastCos(float x)
{
    float s = x + kHalfPi;
    // Angles above pi/2 would leave FastSin's range after the shift. For x = pi, s goes from 3
    // pi/2 to -pi/2, giving -1.
    if (s > kPi)
        s -= kTwoPi;
    return FastSin(s);
}

float Math::Round(float value, u32 decimals)
{
    float p = 1.0f;
    for (u32 i = 0; i < decimals; ++i)
        p *= 10.0f;
    return ceilf(value * p - 0.5f) / p;
}

bool Math::DetectSSE() { return false; }
bool Math::DetectVFP() { return false; }
bool Math::DetectVFPU() { return false; }
bool Math::DetectNEON() { return false; }

bool Math::Init()
{
    if (DetectSSE())
        bSupportSSE = true;
    if (DetectVFP())
        bSupportVFP = true;
    if (DetectVFPU())
        bSupportVFPU = true;
    if (DetectNEON())
        bSupportNEON = true;
    SetRandomSeed(time_seed());
    SetGaussianRandomSeed(time_seed());
    // The first draw is almost proportional to a small seed, so close start times would begin with
    // close values. Eight discarded draws spread them apart.
    for (int i = 0; i < 8; ++i)
        Rand();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
