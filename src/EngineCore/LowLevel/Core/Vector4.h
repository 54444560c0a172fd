// Four-component single-precision vector (homogeneous points).
#pragma once

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

// Indexing walks from x through the members, so the four floats must stay adjacent and in this
// order; the index is not checked.
struct Vector4
{
    float x, y, z, w;

    Vector4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    Vector4(float vx, float vy, float vz, float vw) : x(vx), y(vy), z(vz), w(vw) {}
    Vector4(const Vector3& v, float vw) : x(v.x), y(v.y), z(v.z), w(vw) {}

    float& operator[](u32 i) { return (&x)[i]; }
    const float& operator[](u32 i) const { return (&x)[i]; }

    Vector4 operator+(const Vector4& v) const { return Vector4(x + v.x, y + v.y, z + v.z, w + v.w); }
    Vector4 operator-(const Vector4& v) const { return Vector4(x - v.x, y - v.y, z - v.z, w - v.w); }
    Vector4 operator*(float s) const { return Vector4(x * s, y * s, z * s, w * s); }
    // Exact comparison without tolerance: a NaN component makes a vector unequal even to itself,
    // while 0 and -0 compare equal.
    bool operator==(const Vector4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const Vector4& v) const { return !(*this == v); }

    float Dot(const Vector4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    // Drops w without dividing by it, so a projected point must be divided by its w separately.
    Vector3 XYZ() const { return Vector3(x, y, z); }
};

} // namespace EngineCore
} // namespace Halvane
