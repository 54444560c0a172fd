// Three-component single-precision vector: positions, directions, scales.
#pragma once

#include "EngineCore/LowLevel/Core/Math.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

struct Vector3
{
    float x, y, z;

    Vector3() : x(0.0f), y(0.0f), z(0.0f) {}
    Vector3(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}

    float& operator[](u32 i) { return (&x)[i]; }
    const float& operator[](u32 i) const { return (&x)[i]; }

    Vector3 operator+(const Vector3& v) const { return Vector3(x + v.x, y + v.y, z + v.z); }
    Vector3 operator-(const Vector3& v) const { return Vector3(x - v.x, y - v.y, z - v.z); }
    Vector3 operator-() const { return Vector3(-x, -y, -z); }
    Vector3 operator*(float s) const { return Vector3(x * s, y * s, z * s); }
    Vector3 operator/(float s) const { return Vector3(x / s, y / s, z / s); }
    // Component-wise product and quotient (scales).
    Vector3 operator*(const Vector3& v) const { return Vector3(x * v.x, y * v.y, z * v.z); }
    Vector3 operator/(const Vector3& v) const { return Vector3(x / v.x, y / v.y, z / v.z); }
    Vector3& operator+=(const Vector3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vector3& operator-=(const Vector3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vector3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    bool operator==(const Vector3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const Vector3& v) const { return !(*this == v); }

    float Dot(const Vector3& v) const { return x * v.x + y * v.y + z * v.z; }
    Vector3 Cross(const Vector3& v) const { return Vector3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x); }
    float SquaredLength() const { return x * x + y * y + z * z; }
    float Length() const { return sqrtf(x * x + y * y + z * z); }
    float DistTo(const Vector3& v) const { return (*this - v).Length(); }
    float SqrDistTo(const Vector3& v) const { return (*this - v).SquaredLength(); }
    bool IsNull() const { return x == 0.0f && y == 0.0f && z == 0.0f; }

    // Unit length; a vector of squared length 1e-10 or less becomes (0, 0, 0).
    Vector3& Normalize()
    {
        const float s = x * x + y * y + z * z;
        const float k = (s > Math::kSqrEpsilon) ? 1.0f / sqrtf(s) : 0.0f;
        x *= k;
        y *= k;
        z *= k;
        return *this;
    }
    Vector3 GetNormalized() const { Vector3 v(*this); return v.Normalize(); }

    // Scales to the given length; a near-null vector stays null.
    Vector3& SetLength(float length)
    {
        Normalize();
        return *this *= length;
    }

    // Strict per-component comparison: eps 0 is false even for equal vectors.
    bool IsEqualTo(const Vector3& v, float eps) const
    {
        return fabsf(x - v.x) < eps && fabsf(y - v.y) < eps && fabsf(z - v.z) < eps;
    }

    // Distance to the infinite line through a and b; the distance to a when
    // the two points coincide.
    float DistToLine(const Vector3& a, const Vector3& b) const
    {
        const Vector3 d = b - a;
        const float dd = d.SquaredLength();
        if (dd <= Math::kSqrEpsilon)
            return DistTo(a);
        return (*this - a).Cross(d).Length() / sqrtf(dd);
    }

    // Rodrigues' rotation about a unit axis by angle radians, in place.
    Vector3& RotateAroundVector(const Vector3& axis, float angle)
    {
        const float c = cosf(angle), s = sinf(angle);
        const Vector3 v(*this);
        *this = v * c + axis.Cross(v) * s + axis * (axis.Dot(v) * (1.0f - c));
        return *this;
    }
};

inline Vector3 operator*(float s, const Vector3& v) { return v * s; }

} // namespace EngineCore
} // namespace Halvane
