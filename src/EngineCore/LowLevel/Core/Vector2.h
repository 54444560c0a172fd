// Two-component single-precision vector.
#pragma once

#include "EngineCore/LowLevel/Core/Math.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

struct Vector2
{
    float x, y;

    Vector2() : x(0.0f), y(0.0f) {}
    Vector2(float vx, float vy) : x(vx), y(vy) {}

    float& operator[](u32 i) { return (&x)[i]; }
    const float& operator[](u32 i) const { return (&x)[i]; }

    Vector2 operator+(const Vector2& v) const { return Vector2(x + v.x, y + v.y); }
    Vector2 operator-(const Vector2& v) const { return Vector2(x - v.x, y - v.y); }
    Vector2 operator-() const { return Vector2(-x, -y); }
    Vector2 operator*(float s) const { return Vector2(x * s, y * s); }
    Vector2 operator/(float s) const { return Vector2(x / s, y / s); }
    // Component-wise product and quotient.
    Vector2 operator*(const Vector2& v) const { return Vector2(x * v.x, y * v.y); }
    Vector2 operator/(const Vector2& v) const { return Vector2(x / v.x, y / v.y); }
    Vector2& operator+=(const Vector2& v) { x += v.x; y += v.y; return *this; }
    Vector2& operator-=(const Vector2& v) { x -= v.x; y -= v.y; return *this; }
    Vector2& operator*=(float s) { x *= s; y *= s; return *this; }
    Vector2& operator/=(float s) { x /= s; y /= s; return *this; }
    bool operator==(const Vector2& v) const { return x == v.x && y == v.y; }
    bool operator!=(const Vector2& v) const { return !(*this == v); }

    float Dot(const Vector2& v) const { return x * v.x + y * v.y; }
    float SquaredLength() const { return x * x + y * y; }
    float Length() const { return sqrtf(x * x + y * y); }
    float DistTo(const Vector2& v) const { return (*this - v).Length(); }

    // The floor is added before the test, so a unit vector comes out very
    // slightly shorter than 1; a (near) null vector becomes (0, 0).
    Vector2& Normalize()
    {
        const float s = x * x + y * y + Math::kSqrEpsilon;
        const float k = (s > Math::kSqrEpsilon) ? 1.0f / sqrtf(s) : 0.0f;
        x *= k;
        y *= k;
        return *this;
    }

    // True when the point lies inside or on the ellipse of the given centre
    // and half sizes; false when a half size is below 1e-6 in magnitude.
    bool InInsideEllipsoid(const Vector2& centre, const Vector2& halfSize) const
    {
        if (fabsf(halfSize.x) < Math::kEpsilon || fabsf(halfSize.y) < Math::kEpsilon)
            return false;
        const float u = (x - centre.x) / halfSize.x, v = (y - centre.y) / halfSize.y;
        return u * u + v * v <= 1.0f;
    }
};

inline Vector2 operator*(float s, const Vector2& v) { return v * s; }

} // namespace EngineCore
} // namespace Halvane
