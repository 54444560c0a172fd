// Finite solid cylinder whose axis runs from p0 to p1.
#pragma once

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

struct Cylinder
{
    Vector3 p0;
    Vector3 p1;
    float radius;

    Cylinder() : radius(0.0f) {}
    Cylinder(const Vector3& a, const Vector3& b, float r) : p0(a), p1(b), radius(r) {}
};

} // namespace EngineCore
} // namespace Halvane
