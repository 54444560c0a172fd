// Checks made before a value is handed to ODE, which aborts the process on
// non-finite numbers, zero-length axes and rotations, parallel joint axes and
// masses that fail its own check.
#pragma once

#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {
namespace DYNSafe {

inline bool IsFinite(const Vector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The direction of a finite vector, in double and scaled by its largest
// component first (as ODE normalises), so that no square leaves the range
// however long or short the vector; false for a zero vector.
inline bool UnitDirection(const Vector3& v, double out[3])
{
    const double x = v.x, y = v.y, z = v.z;
    const double m = std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z)));
    if (!(m > 0.0) || !std::isfinite(m))
        return false;
    const double sx = x / m, sy = y / m, sz = z / m;
    const double l = std::sqrt(sx * sx + sy * sy + sz * sz);
    out[0] = sx / l, out[1] = sy / l, out[2] = sz / l;
    return true;
}

// Finite and not zero: ODE normalises any such axis, of any length, and
// aborts only on a zero or non-finite one.
inline bool IsUsableAxis(const Vector3& v)
{
    return IsFinite(v) && (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f);
}

// The angle between the two (usable) axes is below about 0.06 degrees.
inline bool AreParallel(const Vector3& a, const Vector3& b)
{
    double na[3], nb[3];
    if (!UnitDirection(a, na) || !UnitDirection(b, nb))
        return false;
    const double cx = na[1] * nb[2] - na[2] * nb[1], cy = na[2] * nb[0] - na[0] * nb[2],
                 cz = na[0] * nb[1] - na[1] * nb[0];
    return cx * cx + cy * cy + cz * cz < 1e-12;
}

inline bool IsUsableRotation(const Quaternion& q)
{
    const float l = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    return std::isfinite(l) && l > 1e-10f;
}

} // namespace DYNSafe
} // namespace EngineCore
} // namespace Halvane
