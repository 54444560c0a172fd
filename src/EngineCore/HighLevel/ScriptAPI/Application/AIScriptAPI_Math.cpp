// The "math" package: pure computations on 32-bit floats (angles in
// degrees) and the engine's two random generators. Nothing is logged and
// nothing fails: NaN and infinities flow through the formulas.
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Core/Sphere.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// The uniform generator's states run from 1 to 2^31 - 2.
const i64 kRandomModulus = 2147483647;

void Output(const Vector3& v, f32& x, f32& y, f32& z)
{
    x = v.x, y = v.y, z = v.z;
}

// The hit point of a segment test: origin + unit direction * distance.
bool HitPoint(const Ray3& ray, bool hit, f32 sqrDist, f32& x, f32& y, f32& z)
{
    // On a miss the outputs stay unwritten, and the false passes through the three ray functions
    // as their own result.
    if (!hit)
        return false;
    // The intersection tests report the squared distance, so the root comes first: 9 puts the
    // point 3 units along the ray's direction.
    Output(ray.origin + ray.GetDirection() * sqrtf(sqrDist), x, y, z);
    return true;
}

Ray3 MakeRay(f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz, f32 length)
{
    return Ray3(Vector3(px, py, pz), Vector3(dx, dy, dz), length);
}

} // namespace

// The lower bound is tested first and wins in odd cases: a NaN value fails the comparison and
// gives lo. With the bounds swapped, as in lo 10 and hi 0, a value of 5 gives 10 and a value of 15
// gives 0.
bool MathClamp(ScriptCall&, f32 value, f32 lo, f32 hi, f32& r)
{
    if (value > lo)
        r = value < hi ? value : hi;
    else
        r = lo;
    return true;
}

// The factor is clamped, so the result does not run past either end: from 10 to 20, a factor of
// 1.5 gives 20. MathVectorInterpolate does not clamp its factor.
bool MathInterpolate(ScriptCall&, f32 src, f32 dst, f32 factor, f32& r)
{
    r = src + (dst - src) * Math::ClampUnit(factor);
    return true;
}

// Scripts work in degrees and the C functions in radians, so the sine, cosine and tangent convert
// their argument and the inverse functions convert their result. The comma expression stores the
// result, then returns true.
bool MathSin(ScriptCall&, f32 a, f32& r) { return r = sinf(a * Math::kDegToRad), true; }
bool MathCos(ScriptCall&, f32 a, f32& r) { return r = cosf(a * Math::kDegToRad), true; }
bool MathTan(ScriptCall&, f32 a, f32& r) { return r = tanf(a * Math::kDegToRad), true; }
// An argument outside [-1, 1] gives NaN here and in MathAcos.
bool MathAsin(ScriptCall&, f32 v, f32& r) { return r = asinf(v) * Math::kRadToDeg, true; }
bool MathAcos(ScriptCall&, f32 v, f32& r) { return r = acosf(v) * Math::kRadToDeg, true; }
bool MathAtan(ScriptCall&, f32 v, f32& r) { return r = atanf(v) * Math::kRadToDeg, true; }
// y comes before x, as in atan2f: (1, 0) gives 90. The signs of both pick the quadrant, so results
// span -180 to 180.
bool MathAtan2(ScriptCall&, f32 y, f32 x, f32& r) { return r = atan2f(y, x) * Math::kRadToDeg, true; }
// A comparison with NaN is false, so MathMin and MathMax return b whenever either argument is NaN:
// a NaN in a is dropped, one in b comes through.
bool MathMin(ScriptCall&, f32 a, f32 b, f32& r) { return r = a < b ? a : b, true; }
bool MathMax(ScriptCall&, f32 a, f32 b, f32& r) { return r = a > b ? a : b, true; }
bool MathSqrt(ScriptCall&, f32 v, f32& r) { return r = sqrtf(v), true; }
bool MathPow(ScriptCall&, f32 v, f32 p, f32& r) { return r = powf(v, p), true; }
bool MathFloor(ScriptCall&, f32 v, f32& r) { return r = floorf(v), true; }
bool MathCeil(ScriptCall&, f32 v, f32& r) { return r = ceilf(v), true; }
bool MathAbs(ScriptCall&, f32 v, f32& r) { return r = fabsf(v), true; }

bool MathMod(ScriptCall&, f32 a, f32 b, f32& r)
{
    // A divisor close to 0 gives 0 instead of the NaN fmod returns for 0. Otherwise the result
    // takes the sign of a: -7 and 3 give -1, not 2.
    r = fabsf(b) < Math::kEpsilon ? 0.0f : (f32)fmod((double)a, (double)b);
    return true;
}

// A negative argument reads as 0 (its logarithm is -infinity).
bool MathLog(ScriptCall&, f32 v, f32& r) { return r = logf(v < 0.0f ? 0.0f : v), true; }
bool MathLog10(ScriptCall&, f32 v, f32& r) { return r = log10f(v < 0.0f ? 0.0f : v), true; }

// Halves round down: 2.5 gives 2, -2.5 gives -3.
bool MathRoundToNearestInteger(ScriptCall&, f32 v, f32& r)
{
    // The floor makes the fraction non-negative for negative numbers too: -2.3 has floor -3 and
    // fraction 0.7, so it rounds to -2.
    const f32 f = floorf(v);
    r = (v - f > 0.5f) ? f + 1.0f : f;
    return true;
}

// Cuts toward zero, hence ceil for negative numbers and floor for the others.
bool MathTrunc(ScriptCall&, f32 v, u32 decimals, f32& r)
{
    if (decimals == 0)
    {
        r = v < 0.0f ? ceilf(v) : floorf(v);
        return true;
    }
    // The wanted decimals are moved in front of the point, the rest is cut, and the division moves
    // them back: -1.279 with 2 decimals becomes -127.9, then -127, then -1.27.
    const f32 p = powf(10.0f, (f32)decimals);
    const f32 scaled = v * p;
    r = (v < 0.0f ? ceilf(scaled) : floorf(scaled)) / p;
    return true;
}

// Ties go to the lower power. Numbers above 2^31 that are not a power of two
// round to 2^31, the largest power a 32-bit integer holds.
bool MathRoundToNearestPowerOfTwo(ScriptCall&, u32 n, f32& r)
{
    // Zero would pass the bit test below and come back as 0, so it is answered first.
    if (n == 0)
    {
        r = 2.0f;
        return true;
    }
    // n & (n - 1) clears the lowest set bit, which leaves 0 only when there was just one: 8 & 7 is
    // 0, but 12 & 11 is 8.
    if ((n & (n - 1)) == 0)
    {
        r = (f32)n;
        return true;
    }
    if (n > 0x80000000u)
    {
        r = 2147483648.0f;
        return true;
    }
    // c ends as the first power above n, so n lies between c / 2 and c. For 12, c is 16 and both
    // distances are 4, so the strict comparison picks 8; for 13 they are 3 and 5, which gives 16.
    u64 c = 1;
    while (c <= n)
        c <<= 1;
    r = (f32)((c - n < n - c / 2) ? c : c / 2);
    return true;
}

// The generator expects a state from 1 to 2^31 - 2: a negative seed counts
// by its magnitude and larger ones wrap modulo 2^31 - 1, where 0 gives 1.
void MathResetRandomSeed(ScriptCall&, f32 value)
{
    // NaN fails all three tests below, so the seed stays 0 and ends up as 1.
    i64 seed = 0;
    // The limits are tested before the cast because converting a float outside the i32 range is
    // undefined. As a float this constant is 2^31, so everything from there up takes the same
    // seed, which the modulus turns into 0 and the last line into 1.
    if (value >= 2147483647.0f)
        seed = 2147483647;
    else if (value <= -2147483648.0f)
        seed = -(i64)2147483648LL;
    else if (value == value)
        seed = (i64)(i32)value;
    // The 64-bit type matters here: the magnitude of -2^31 does not fit in an i32. That seed
    // becomes 2147483648, which the modulus reduces to 1.
    if (seed < 0)
        seed = -seed;
    seed %= kRandomModulus;
    Math::SetRandomSeed(seed ? (int)seed : 1);
}

bool MathRandom(ScriptCall&, f32 lo, f32 hi, f32& r) { return r = Math::Rand(lo, hi), true; }
bool MathGaussianRandom(ScriptCall&, f32 centre, f32 radius, f32& r)
{
    return r = Math::GaussianRand(centre, radius), true;
}

// This and the two curve functions below pass t on as given, without clamping it to [0, 1].
bool MathEvaluateBSpline(ScriptCall&, f32 a, f32 b, f32 c, f32 d, f32 t, f32& r)
{
    return r = Math::EvaluateBSpline(a, b, c, d, t), true;
}
bool MathEvaluateBezier(ScriptCall&, f32 a, f32 b, f32 c, f32 d, f32 t, f32& r)
{
    return r = Math::EvaluateBezier(a, b, c, d, t), true;
}
bool MathEvaluateCatmullRom(ScriptCall&, f32 a, f32 b, f32 c, f32 d, f32 t, f32& r)
{
    return r = Math::EvaluateCatmullRom(a, b, c, d, t), true;
}

// The plane comes as the coefficients a, b, c, d with (a, b, c) as its normal, which need not have
// unit length. A miss returns false and leaves x, y, z unwritten.
bool MathComputeRayPlaneIntersection(ScriptCall&, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz, f32 length, f32 a,
                                     f32 b, f32 c, f32 d, f32& x, f32& y, f32& z)
{
    const Ray3 ray = MakeRay(px, py, pz, dx, dy, dz, length);
    const f32 sq = a * a + b * b + c * c;
    // A normal already close to unit length is used as it is, which spares the root and the
    // division.
    if (fabsf(sq - 1.0f) >= Math::kEpsilon)
    {
        // d is scaled with the normal, or the plane would move: (0, 2, 0) with d = -10 becomes (0,
        // 1, 0) with d = -5. A normal of almost no length gets k = 0, which avoids dividing by
        // zero.
        const f32 k = sq <= Math::kSqrEpsilon ? 0.0f : 1.0f / sqrtf(sq);
        a *= k, b *= k, c *= k, d *= k;
    }
    Plane plane;
    plane.normal = Vector3(a, b, c);
    plane.d = d;
    f32 sqrDist = 0.0f;
    const bool hit = ray.Intersect(plane, sqrDist, false);
    return HitPoint(ray, hit, sqrDist, x, y, z);
}

bool MathComputeRaySphereIntersection(ScriptCall&, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz, f32 length,
                                      f32 sx, f32 sy, f32 sz, f32 radius, f32& x, f32& y, f32& z)
{
    const Ray3 ray = MakeRay(px, py, pz, dx, dy, dz, length);
    f32 sqrDist = 0.0f;
    const bool hit = ray.Intersect(Sphere(Vector3(sx, sy, sz), radius), sqrDist);
    return HitPoint(ray, hit, sqrDist, x, y, z);
}

bool MathComputeRayAABoxIntersection(ScriptCall&, f32 px, f32 py, f32 pz, f32 dx, f32 dy, f32 dz, f32 length,
                                     f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1, f32& x, f32& y, f32& z)
{
    const Ray3 ray = MakeRay(px, py, pz, dx, dy, dz, length);
    f32 sqrDist = 0.0f;
    // The two corners go to the box in the order the script gave them; nothing here sorts them.
    const bool hit = ray.Intersect(Box(Vector3(x0, y0, z0), Vector3(x1, y1, z1)), sqrDist);
    return HitPoint(ray, hit, sqrDist, x, y, z);
}

bool MathVectorAdd(ScriptCall&, f32 ax, f32 ay, f32 az, f32 bx, f32 by, f32 bz, f32& x, f32& y, f32& z)
{
    Output(Vector3(ax, ay, az) + Vector3(bx, by, bz), x, y, z);
    return true;
}

bool MathVectorSubtract(ScriptCall&, f32 ax, f32 ay, f32 az, f32 bx, f32 by, f32 bz, f32& x, f32& y, f32& z)
{
    Output(Vector3(ax, ay, az) - Vector3(bx, by, bz), x, y, z);
    return true;
}

bool MathVectorDotProduct(ScriptCall&, f32 ax, f32 ay, f32 az, f32 bx, f32 by, f32 bz, f32& r)
{
    r = Vector3(ax, ay, az).Dot(Vector3(bx, by, bz));
    return true;
}

bool MathVectorCrossProduct(ScriptCall&, f32 ax, f32 ay, f32 az, f32 bx, f32 by, f32 bz, f32& x, f32& y, f32& z)
{
    Output(Vector3(ax, ay, az).Cross(Vector3(bx, by, bz)), x, y, z);
    return true;
}

bool MathVectorNormalize(ScriptCall&, f32 ax, f32 ay, f32 az, f32& x, f32& y, f32& z)
{
    Vector3 v(ax, ay, az);
    Output(v.Normalize(), x, y, z);
    return true;
}

bool MathVectorLength(ScriptCall&, f32 ax, f32 ay, f32 az, f32& r)
{
    r = Vector3(ax, ay, az).Length();
    return true;
}

bool MathVectorScale(ScriptCall&, f32 ax, f32 ay, f32 az, f32 s, f32& x, f32& y, f32& z)
{
    Output(Vector3(ax, ay, az) * s, x, y, z);
    return true;
}

bool MathVectorInterpolate(ScriptCall&, f32 ax, f32 ay, f32 az, f32 bx, f32 by, f32 bz, f32 t, f32& x, f32& y,
                           f32& z)
{
    const Vector3 a(ax, ay, az);
    // t is not clamped, so values outside [0, 1] run past the ends: from 0 to 10, a t of 1.5 gives
    // 15 on that axis.
    Output(a + (Vector3(bx, by, bz) - a) * t, x, y, z);
    return true;
}

bool MathVectorReflect(ScriptCall&, f32 ax, f32 ay, f32 az, f32 bx, f32 by, f32 bz, f32& x, f32& y, f32& z)
{
    const Vector3 a(ax, ay, az), b(bx, by, bz);
    // b is the surface normal and must have unit length, as it is not normalised here. (1, -1, 0)
    // against (0, 1, 0) has dot product -1 and gives (1, 1, 0); with (0, 2, 0) it would give (1,
    // 7, 0).
    Output(a - b * (2.0f * a.Dot(b)), x, y, z);
    return true;
}

bool MathVectorSetLength(ScriptCall&, f32 ax, f32 ay, f32 az, f32 length, f32& x, f32& y, f32& z)
{
    Vector3 v(ax, ay, az);
    Output(v.SetLength(length), x, y, z);
    return true;
}

} // namespace EngineCore
} // namespace Halvane

// These macros set up the shared include below, so they must be defined before it.
#define QOV_PACKAGE math
#define QOV_PACKAGE_CLASS AIScriptAPI_Math
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/MathRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
