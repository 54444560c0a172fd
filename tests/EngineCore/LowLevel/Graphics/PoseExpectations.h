// Tolerant comparisons of vectors, rotations and matrices for the pose
// tests, and rotations written in degrees.
#pragma once

#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <gtest/gtest.h>

#include <cmath>

namespace QovTest {

// Compares pose results with one absolute tolerance, applied to each component or element, or to
// the dot product for rotations. Failures are reported without ending the test, labelled with the
// caller's text.
const float kPoseTolerance = 1e-5f;

inline void ExpectNear(const Halvane::EngineCore::Vector3& a, const Halvane::EngineCore::Vector3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, kPoseTolerance) << what;
    EXPECT_NEAR(a.y, b.y, kPoseTolerance) << what;
    EXPECT_NEAR(a.z, b.z, kPoseTolerance) << what;
}

// The same rotation (q and -q alike).
inline void ExpectSameRotation(const Halvane::EngineCore::Quaternion& a, const Halvane::EngineCore::Quaternion& b,
                               const char* what)
{
    // For unit quaternions the dot product is the cosine of half the angle between them, so its
    // size is 1 for equal rotations. The tolerance of 1e-5 therefore still accepts rotations about
    // half a degree apart.
    EXPECT_NEAR(fabsf(a.Dot(b)), 1.0f, kPoseTolerance) << what;
}

inline void ExpectIdentity(const Halvane::EngineCore::Matrix44& m, const char* what)
{
    // Relies on the default constructor producing the identity.
    const Halvane::EngineCore::Matrix44 identity;
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], identity.m[i], kPoseTolerance) << what << " element " << i;
}

inline Halvane::EngineCore::Quaternion AxisAngle(const Halvane::EngineCore::Vector3& axis, float degrees)
{
    Halvane::EngineCore::Quaternion q;
    q.SetAxisAngle(axis, degrees * 3.14159265f / 180.0f);
    return q;
}

} // namespace QovTest
