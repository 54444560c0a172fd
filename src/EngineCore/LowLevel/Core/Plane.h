// Plane of the points p with normal . p + d = 0; the positive side is where
// normal . p + d > 0.
#pragma once

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

struct Plane
{
    Vector3 normal;
    float d;

    Plane() : normal(0.0f, 1.0f, 0.0f), d(0.0f) {}
    // Normal normalised, d = -(normal . point).
    Plane(const Vector3& n, const Vector3& point) { Set(n, point); }
    Plane(const Vector3& n, float dist) { Set(n, dist); }

    // Stores both; a normal whose squared length is not within 1e-6 of 1 is
    // normalised together with d (both become 0 for a null normal).
    Plane& Set(const Vector3& n, float dist)
    {
        normal = n;
        d = dist;
        const float l2 = n.SquaredLength();
        if (fabsf(l2 - 1.0f) >= Math::kEpsilon)
        {
            const float k = (l2 > Math::kSqrEpsilon) ? 1.0f / sqrtf(l2) : 0.0f;
            normal *= k;
            d *= k;
        }
        return *this;
    }
    Plane& Set(const Vector3& n, const Vector3& point)
    {
        normal = n;
        normal.Normalize();
        d = -normal.Dot(point);
        return *this;
    }

    float DistanceTo(const Vector3& p) const { return normal.Dot(p) + d; }

    // The point common to this plane and b and c; false (point untouched)
    // when |n_a . (n_b x n_c)| < 1e-6.
    bool ComputeIntersectionPoint(const Plane& b, const Plane& c, Vector3& point) const
    {
        const Vector3 bc = b.normal.Cross(c.normal);
        const float det = normal.Dot(bc);
        if (fabsf(det) < Math::kEpsilon)
            return false;
        const Vector3 ca = c.normal.Cross(normal), ab = normal.Cross(b.normal);
        point = -(bc * d + ca * b.d + ab * c.d) / det;
        return true;
    }
};

} // namespace EngineCore
} // namespace Halvane
