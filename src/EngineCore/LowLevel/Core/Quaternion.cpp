/*
 * Builds rotation quaternions from an axis and angle, from angle triples or from three axes, reads
 * such values back and blends two rotations. Each reader inverts the formulas of its builder, so a
 * change of order or sign in one must be matched in the other. GetYawPitchRoll even rebuilds a
 * partial rotation with SetYawPitchRoll to measure the roll against it. Angles are in radians.
 */
#include "EngineCore/LowLevel/Core/Quaternion.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

Quaternion& Quaternion::SetAxisAngle(const Vector3& axis, float angle)
{
    const float n = axis.SquaredLength();
    if (n <= Math::kEpsilon)
        return SetIdentity();
    float s = sinf(angle * 0.5f);
    const float c = cosf(angle * 0.5f);
    // Dividing the sine by the axis length normalises the axis without changing it: axis (0, 2, 0)
    // and angle pi give n = 4, s = 0.5 and y = 1.
    if (fabsf(n - 1.0f) >= Math::kEpsilon)
        s /= sqrtf(n);
    x = s * axis.x;
    y = s * axis.y;
    z = s * axis.z;
    w = c;
    return *this;
}

bool Quaternion::GetAxisAngle(Vector3& axis, float& angle) const
{
    if (fabsf(w - 1.0f) < Math::kEpsilon)
    {
        angle = 0.0f;
        if (axis.Length() < Math::kEpsilon)
            axis = Vector3(0.0f, 1.0f, 0.0f);
        return false;
    }
    const float cw = w > 1.0f ? 1.0f : (w < -1.0f ? -1.0f : w);
    const float h = acosf(cw);
    angle = 2.0f * h;
    // The vector part of a unit quaternion is the axis times sin(h): y = w = 0.7071 gives h =
    // 0.7854, k = 1.4142 and axis y = 1.
    const float k = 1.0f / sinf(h);
    axis = Vector3(x * k, y * k, z * k);
    return true;
}

Quaternion& Quaternion::SetAngles(float ax, float ay, float az)
{
    const float ca = cosf(ax * 0.5f), sa = sinf(ax * 0.5f);
    const float cb = cosf(ay * 0.5f), sb = sinf(ay * 0.5f);
    const float cc = cosf(az * 0.5f), sc = sinf(az * 0.5f);
    x = sb * sc * ca + cb * cc * sa;
    y = cb * sc * sa + sb * cc * ca;
    z = cb * sc * ca - sb * cc * sa;
    w = cb * cc * ca - sb * sc * sa;
    return *this;
}

bool Quaternion::GetAngles(Vector3& angles) const
{
    const float u = x * x + y * y + z * z + w * w;
    const float t = x * y + z * w;
    // For a unit quaternion 2t is the sine of the Z angle. Past 0.998, about 86 degrees, the X and
    // Y turns can hardly be told apart, so X becomes 0 and Y takes the combined turn.
    if (t > 0.499f * u)
    {
        angles = Vector3(0.0f, 2.0f * atan2f(x, w), Math::kHalfPi);
        return true;
    }
    if (t < -0.499f * u)
    {
        angles = Vector3(0.0f, -2.0f * atan2f(x, w), -Math::kHalfPi);
        return true;
    }
    angles.x = atan2f(2.0f * (x * w - y * z), -x * x + y * y - z * z + w * w);
    angles.y = atan2f(2.0f * (y * w - x * z), x * x - y * y - z * z + w * w);
    angles.z = asinf(2.0f * t / u);
    return true;
}

Quaternion& Quaternion::SetYawPitchRoll(float yaw, float pitch, float roll)
{
    SetAngles(0.0f, yaw, 0.0f);
    if (fabsf(pitch) >= Math::kEpsilon)
        *this = *this * Quaternion().SetAngles(pitch, 0.0f, 0.0f);
    if (fabsf(roll) >= Math::kEpsilon)
        *this = *this * Quaternion().SetAngles(0.0f, 0.0f, roll);
    return *this;
}

namespace {

// Images of the local X, Y and Z axes: the rows of the rotation matrix.
Vector3 AxisImageX(const Quaternion& q)
{
    // The w terms have the signs of the conjugate, as the matrix convention asks; TransformVector
    // of q itself gives them reversed.
    return Vector3(q.x * q.x + q.w * q.w - q.y * q.y - q.z * q.z, 2.0f * (q.x * q.y - q.z * q.w),
                   2.0f * (q.x * q.z + q.y * q.w));
}
Vector3 AxisImageY(const Quaternion& q)
{
    return Vector3(2.0f * (q.x * q.y + q.z * q.w), q.y * q.y + q.w * q.w - q.x * q.x - q.z * q.z,
                   2.0f * (q.y * q.z - q.x * q.w));
}
Vector3 AxisImageZ(const Quaternion& q)
{
    return Vector3(2.0f * (q.x * q.z - q.y * q.w), 2.0f * (q.y * q.z + q.x * q.w),
                   q.z * q.z + q.w * q.w - q.x * q.x - q.y * q.y);
}

} // namespace

bool Quaternion::GetYawPitchRoll(float& yaw, float& pitch, float& roll) const
{
    const Vector3 X = AxisImageX(*this), Y = AxisImageY(*this), Z = AxisImageZ(*this);
    // Y.y is cos(pitch) * cos(roll). Rotations that turn Y downwards are not split: the three
    // angles are 0 and the result is still true.
    if (Y.y < 0.0f)
    {
        yaw = pitch = roll = 0.0f;
        return true;
    }
    Vector3 P(Z.x, 0.0f, Z.z);
    P.Normalize();
    // P.x is -sin(yaw), which acosf resolves over half a circle; the sign of P.z selects the other
    // half. A yaw of 120 degrees first reads as 60, then becomes 180 - 60.
    yaw = acosf(P.x) - Math::kHalfPi;
    if (P.z <= 0.0f)
        yaw = (yaw > 0.0f ? Math::kPi : -Math::kPi) - yaw;
    pitch = Math::kHalfPi - acosf(Z.y);
    const Quaternion q = Quaternion().SetYawPitchRoll(yaw, pitch, 0.0f);
    // q has the same yaw and pitch without the roll, so this dot product is -sin(roll).
    roll = acosf(X.Dot(AxisImageY(q))) - Math::kHalfPi;
    return true;
}

Quaternion& Quaternion::SetAxis(const Vector3& xAxis, const Vector3& yAxis, const Vector3& zAxis)
{
    // m[r][c]: the columns are the three axes.
    float m[3][3];
    for (u32 r = 0; r < 3; ++r)
    {
        m[r][0] = xAxis[r];
        m[r][1] = yAxis[r];
        m[r][2] = zAxis[r];
    }
    const float trace = m[0][0] + m[1][1] + m[2][2];
    // With orthonormal axes trace + 1 is 4w^2, so w is above 0.5 here and the division by s is
    // well conditioned.
    if (trace > 0.0f)
    {
        const float s = sqrtf(trace + 1.0f);
        w = s * 0.5f;
        const float f = 0.5f / s;
        x = (m[1][2] - m[2][1]) * f;
        y = (m[2][0] - m[0][2]) * f;
        z = (m[0][1] - m[1][0]) * f;
        return *this;
    }
    // Otherwise the largest diagonal term picks the largest of x, y and z as divisor. A half turn
    // about X has the diagonal (1, -1, -1), so i = 0, s = 2 and x = 1.
    u32 i = (m[0][0] < m[1][1]) ? 1 : 0;
    if (m[2][2] > m[i][i])
        i = 2;
    const u32 j = (i + 1) % 3, k = (j + 1) % 3;
    const float s = sqrtf(m[i][i] - (m[j][j] + m[k][k]) + 1.0f);
    float c[3];
    c[i] = s * 0.5f;
    const float f = 0.5f / s;
    w = (m[j][k] - m[k][j]) * f;
    c[j] = (m[j][i] + m[i][j]) * f;
    c[k] = (m[k][i] + m[i][k]) * f;
    x = c[0];
    y = c[1];
    z = c[2];
    return *this;
}

// Overwrites this quaternion while testing. The outcome is in the log, not in the return value; an
// equal rotation found as another triple also counts as an error.
bool Quaternion::TestValidity()
{
    int errors = 0, checks = 0;
    for (int a = -170; a <= 180; a += 10)
        for (int b = -170; b <= 180; b += 10)
            for (int c = -170; c <= 180; c += 10)
            {
                const Vector3 in(a * Math::kDegToRad, b * Math::kDegToRad, c * Math::kDegToRad);
                SetAngles(in.x, in.y, in.z);
                Normalize();
                Vector3 out;
                GetAngles(out);
                const float d[3] = {fabsf(out.x - in.x) * Math::kRadToDeg, fabsf(out.y - in.y) * Math::kRadToDeg,
                                    fabsf(out.z - in.z) * Math::kRadToDeg};
                static const char* const kFormats[3] = {"X Error : %f", "Y Error : %f", "Z Error : %f"};
                for (int k = 0; k < 3; ++k)
                {
                    ++checks;
                    if (d[k] > 1.0f)
                    {
                        Log::MessageF(LogCategory::kDebug, kFormats[k], (double)d[k]);
                        ++errors;
                    }
                }
            }
    Log::MessageF(LogCategory::kDebug, "Errors : %d/%d ", errors, checks);
    return true;
}

Quaternion Quaternion::Slerp(const Quaternion& q0, const Quaternion& q1, float t)
{
    t = Math::ClampUnit(t);
    Quaternion b = q1;
    float d = q0.Dot(q1);
    // q and -q are the same rotation, so flipping one end selects the shorter arc.
    if (d < 0.0f)
    {
        b = -b;
        d = -d;
    }
    float k0, k1;
    // Nearly equal ends would make st almost 0, so they are blended linearly.
    if (1.0f - d > Math::kEpsilon)
    {
        const float theta = acosf(d);
        const float st = sinf(theta);
        k0 = sinf((1.0f - t) * theta) / st;
        k1 = sinf(t * theta) / st;
    }
    else
    {
        k0 = 1.0f - t;
        k1 = t;
    }
    return q0 * k0 + b * k1;
}

} // namespace EngineCore
} // namespace Halvane
