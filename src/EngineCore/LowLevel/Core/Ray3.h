// Segment from origin to end. Hits report squared distances from the origin
// so that callers compare without square roots.
#pragma once

#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Cylinder.h"
#include "EngineCore/LowLevel/Core/Sphere.h"

namespace Halvane {
namespace EngineCore {

struct Ray3
{
    Vector3 origin;
    Vector3 end;

    Ray3() {}
    Ray3(const Vector3& o, const Vector3& direction, float length) : origin(o), end(o + direction * length) {}

    static Ray3 FromPoints(const Vector3& o, const Vector3& e)
    {
        Ray3 r;
        r.origin = o;
        r.end = e;
        return r;
    }

    Vector3 GetDirection() const { return (end - origin).Normalize(); }
    float GetLength() const { return (end - origin).Length(); }
    // Squared distance from p to the half-line (the end is not a bound).
    float SqrDistTo(const Vector3& p) const;

    // Segment against plane: no hit when parallel (|n . D| < 1e-6), or with
    // cullBackFace when the segment runs along the normal.
    bool Intersect(const Plane& plane, float& sqrDist, bool cullBackFace) const;
    // Segment against triangle with a given unit normal; corners counter-
    // clockwise seen from the normal's side, edges count as inside. sqrDist
    // is written once the plane is hit, even when the point is outside.
    bool Intersect(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& normal, float& sqrDist,
                   bool cullBackFace) const;
    bool Intersect(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& normal, bool cullBackFace) const;
    // The same with the normal normalise(normalise(b - a) x normalise(c - b)).
    bool Intersect(const Vector3& a, const Vector3& b, const Vector3& c, float& sqrDist, bool cullBackFace) const;
    bool Intersect(const Vector3& a, const Vector3& b, const Vector3& c, bool cullBackFace) const;
    // Slab clip; sqrDist 0 when the origin is inside; a null segment never hits.
    bool Intersect(const Box& box, float& sqrDist) const;
    // sqrDist 0 when the origin is inside; the largest float on a miss.
    bool Intersect(const Sphere& sphere, float& sqrDist) const;
    bool Intersect(const Sphere& sphere) const;
    // The segment taken as an infinite line against the finite cylinder.
    bool Intersect(const Cylinder& cylinder) const;
    // The same; sqrDist = squared distance from the origin to the cylinder's midpoint.
    bool Intersect(const Cylinder& cylinder, float& sqrDist) const;
    // value = ((U2 x U1) . (other.origin - origin)) / |U1|^2 with the unit
    // directions U1 (this) and U2 (other); false for a null segment.
    bool Intersect(const Ray3& other, float& value) const;
};

} // namespace EngineCore
} // namespace Halvane
