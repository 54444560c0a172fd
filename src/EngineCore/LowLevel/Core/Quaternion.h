// Rotation quaternion (x, y, z, w), the vector part first.
//
// Conventions shared with Matrix44 and Transform:
// - a * b turns first by a, then by b:
//   (a * b).TransformVector(v) == b.TransformVector(a.TransformVector(v));
// - the matrix of q (Matrix44::CreateRotation) turns vectors the opposite
//   way: it equals TransformVector of the conjugate;
// - SetAngles(ax, ay, az) turns about X first, then Z, then Y.
// Only the builders produce unit quaternions; products and interpolation
// never renormalise.
#pragma once

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

struct Quaternion
{
    float x, y, z, w;

    Quaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
    Quaternion(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}

    // The composed rotation: this one first, then b.
    Quaternion operator*(const Quaternion& b) const
    {
        return Quaternion(w * b.x + x * b.w + z * b.y - y * b.z,
                          w * b.y + y * b.w + x * b.z - z * b.x,
                          w * b.z + z * b.w + y * b.x - x * b.y,
                          w * b.w - x * b.x - y * b.y - z * b.z);
    }
    Quaternion& operator*=(const Quaternion& b) { return *this = *this * b; }

    Quaternion operator+(const Quaternion& q) const { return Quaternion(x + q.x, y + q.y, z + q.z, w + q.w); }
    Quaternion operator-() const { return Quaternion(-x, -y, -z, -w); }
    Quaternion operator*(float s) const { return Quaternion(x * s, y * s, z * s, w * s); }
    bool operator==(const Quaternion& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
    bool operator!=(const Quaternion& q) const { return !(*this == q); }

    float Dot(const Quaternion& q) const { return x * q.x + y * q.y + z * q.z + w * q.w; }
    float Length() const { return sqrtf(x * x + y * y + z * z + w * w); }
    // (-x, -y, -z, w): the inverse rotation of a unit quaternion.
    Quaternion GetConjugate() const { return Quaternion(-x, -y, -z, w); }

    // The sandwich product q (v, 0) q~; scaled by the squared length for a
    // quaternion that is not unit.
    Vector3 TransformVector(const Vector3& v) const
    {
        const float tx = w * v.x + y * v.z - z * v.y;
        const float ty = w * v.y + z * v.x - x * v.z;
        const float tz = w * v.z + x * v.y - y * v.x;
        const float d = x * v.x + y * v.y + z * v.z;
        return Vector3(w * tx + d * x + y * tz - z * ty,
                       w * ty + d * y + z * tx - x * tz,
                       w * tz + d * z + x * ty - y * tx);
    }

    // Divides by the length when it is above 1e-6, else leaves it.
    Quaternion& Normalize()
    {
        const float l = Length();
        if (l > Math::kEpsilon)
        {
            const float k = 1.0f / l;
            x *= k;
            y *= k;
            z *= k;
            w *= k;
        }
        return *this;
    }

    // (0, 0, 0, 1) and (0, 0, 0, -1) within 1e-6.
    bool IsNeutral() const
    {
        return fabsf(x) < Math::kEpsilon && fabsf(y) < Math::kEpsilon && fabsf(z) < Math::kEpsilon &&
               fabsf(fabsf(w) - 1.0f) < Math::kEpsilon;
    }

    Quaternion& SetIdentity() { x = y = z = 0.0f; w = 1.0f; return *this; }
    // Rotation by angle radians about axis (normalised on the fly); the
    // identity for an axis of squared length 1e-6 or less.
    Quaternion& SetAxisAngle(const Vector3& axis, float angle);
    // False for the identity (angle 0; a null axis argument becomes (0, 1, 0)).
    bool GetAxisAngle(Vector3& axis, float& angle) const;
    // X(ax) * Z(az) * Y(ay): X first, then Z, then Y.
    Quaternion& SetAngles(float ax, float ay, float az);
    bool GetAngles(Vector3& angles) const;
    // Y(yaw) * X(pitch) * Z(roll); a pitch or roll below 1e-6 is skipped.
    Quaternion& SetYawPitchRoll(float yaw, float pitch, float roll);
    bool GetYawPitchRoll(float& yaw, float& pitch, float& roll) const;
    // The rotation whose matrix rows are the three axes.
    Quaternion& SetAxis(const Vector3& xAxis, const Vector3& yAxis, const Vector3& zAxis);
    // Diagnostic round trip of SetAngles through GetAngles, logged.
    bool TestValidity();

    // Spherical blend along the shorter arc from q0 (t = 0) to q1 (t = 1); t
    // is clamped (NaN counts as 0); the result is not renormalised.
    static Quaternion Slerp(const Quaternion& q0, const Quaternion& q1, float t);
};

} // namespace EngineCore
} // namespace Halvane
