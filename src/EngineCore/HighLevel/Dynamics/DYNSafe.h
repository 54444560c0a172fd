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

// Finite and long enough for ODE to normalise.
inline bool IsUsableAxis(const Vector3& v)
{
    return IsFinite(v) && v.SquaredLength() > 1e-10f && std::isfinite(v.SquaredLength());
}

// The angle between the two (usable) axes is below about 0.06 degrees.
inline bool AreParallel(const Vector3& a, const Vector3& b)
{
    const Vector3 na = a.GetNormalized(), nb = b.GetNormalized();
    return na.Cross(nb).SquaredLength() < 1e-12f;
}

inline bool IsUsableRotation(const Quaternion& q)
{
    const float l = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    return std::isfinite(l) && l > 1e-10f;
}

} // namespace DYNSafe
} // namespace EngineCore
} // namespace Halvane
