// Axis-aligned box; all six values exactly 0 is the null box.
#pragma once

#include "EngineCore/LowLevel/Core/Plane.h"

namespace Halvane {
namespace EngineCore {

struct Box
{
    Vector3 min;
    Vector3 max;

    Box() {}
    Box(const Vector3& lo, const Vector3& hi) : min(lo), max(hi) {}

    bool IsNull() const { return min.IsNull() && max.IsNull(); }
    // Component-wise union; a null box is extended like any other (it keeps
    // the origin).
    Box& Extend(const Box& b)
    {
        min = Vector3(fminf(min.x, b.min.x), fminf(min.y, b.min.y), fminf(min.z, b.min.z));
        max = Vector3(fmaxf(max.x, b.max.x), fmaxf(max.y, b.max.y), fmaxf(max.z, b.max.z));
        return *this;
    }
    Box& Extend(const Vector3& p)
    {
        min = Vector3(fminf(min.x, p.x), fminf(min.y, p.y), fminf(min.z, p.z));
        max = Vector3(fmaxf(max.x, p.x), fmaxf(max.y, p.y), fmaxf(max.z, p.z));
        return *this;
    }
    float GetDiagonal() const { return (max - min).Length(); }
    Vector3 GetCenter() const { return (min + max) * 0.5f; }
    Vector3 GetHalfSize() const { return Vector3(fabsf(max.x - min.x), fabsf(max.y - min.y), fabsf(max.z - min.z)) * 0.5f; }
    bool Contains(const Vector3& p) const
    {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }

    // Faces 0 max-x, 1 max-y, 2 max-z, 3 min-x, 4 min-y, 5 min-z; the normal
    // points out of the box when outward is set, inside otherwise. A face
    // above 5 gives the plane y = 0.
    Plane GetPlane(u8 face, bool outward) const;

    // Triangle-box overlap (separating axes, no tolerance).
    bool Intersect(const Vector3& a, const Vector3& b, const Vector3& c) const;
};

// Plane (normal, d) against the box of the given half sizes centred at the origin.
bool planeBoxOverlap(const float normal[3], float d, const float halfSize[3]);

} // namespace EngineCore
} // namespace Halvane
