// Conversions between the engine's maths conventions and Eigen's, shared by
// the maths tests.
//
// Matrix44 is used with row vectors (p' = p * M, element [i][j] = m[4i+j]);
// Eigen uses column vectors. The Eigen matrix of the same mapping is the
// transpose, which is exactly Eigen's column-major view of m0 .. m15; the
// engine's A * B (B first) then matches Eigen's EA * EB.
// Quaternion (x, y, z, w): the engine's TransformVector is Eigen's q * v, and
// the engine's a * b (a first) is Eigen's b * a.
#pragma once

#include "EngineCore/LowLevel/Core/Matrix44.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <random>

namespace MathsTest {

using namespace Halvane::EngineCore;

inline Eigen::Matrix4f ToEigen(const Matrix44& m) { return Eigen::Map<const Eigen::Matrix4f>(m.m); }

inline Matrix44 FromEigen(const Eigen::Matrix4f& e)
{
    Matrix44 m;
    Eigen::Map<Eigen::Matrix4f>(m.m) = e;
    return m;
}

inline Eigen::Quaternionf ToEigen(const Quaternion& q) { return Eigen::Quaternionf(q.w, q.x, q.y, q.z); }
inline Quaternion FromEigen(const Eigen::Quaternionf& q) { return Quaternion(q.x(), q.y(), q.z(), q.w()); }
inline Eigen::Vector3f ToEigen(const Vector3& v) { return Eigen::Vector3f(v.x, v.y, v.z); }

// Deterministic random inputs.
struct Random
{
    std::mt19937 gen{12345};
    float Uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(gen); }
    Vector3 Vec(float r) { return Vector3(Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)); }
    Quaternion UnitQuat()
    {
        Quaternion q(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
        return q.Normalize();
    }
    Matrix44 Mat(float r)
    {
        Matrix44 m;
        for (int i = 0; i < 16; ++i)
            m.m[i] = Uniform(-r, r);
        return m;
    }
};

// Same rotation up to the sign of the quaternion.
inline float QuatDistance(const Quaternion& a, const Quaternion& b)
{
    const float d1 = fabsf(a.x - b.x) + fabsf(a.y - b.y) + fabsf(a.z - b.z) + fabsf(a.w - b.w);
    const float d2 = fabsf(a.x + b.x) + fabsf(a.y + b.y) + fabsf(a.z + b.z) + fabsf(a.w + b.w);
    return d1 < d2 ? d1 : d2;
}

inline float MaxAbsDiff(const Matrix44& a, const Matrix44& b)
{
    float d = 0.0f;
    for (int i = 0; i < 16; ++i)
        d = fmaxf(d, fabsf(a.m[i] - b.m[i]));
    return d;
}

} // namespace MathsTest

#define EXPECT_VEC3_NEAR(a, b, eps)       \
    do                                    \
    {                                     \
        const Vector3 _a = (a), _b = (b); \
        EXPECT_NEAR(_a.x, _b.x, eps);     \
        EXPECT_NEAR(_a.y, _b.y, eps);     \
        EXPECT_NEAR(_a.z, _b.z, eps);     \
    } while (0)
