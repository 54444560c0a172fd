// Bounding sphere.
#pragma once

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

struct Sphere
{
    Vector3 centre;
    float radius;

    Sphere() : radius(0.0f) {}
    Sphere(const Vector3& c, float r) : centre(c), radius(r) {}

    // Becomes the sphere centred on the union of both spheres' bounding
    // cubes, with the largest half extent of that union as its radius.
    Sphere& Extend(const Sphere& o)
    {
        const Vector3 lo(fminf(centre.x - radius, o.centre.x - o.radius), fminf(centre.y - radius, o.centre.y - o.radius),
                         fminf(centre.z - radius, o.centre.z - o.radius));
        const Vector3 hi(fmaxf(centre.x + radius, o.centre.x + o.radius), fmaxf(centre.y + radius, o.centre.y + o.radius),
                         fmaxf(centre.z + radius, o.centre.z + o.radius));
        centre = (lo + hi) * 0.5f;
        const Vector3 h = (hi - lo) * 0.5f;
        radius = fmaxf(h.x, fmaxf(h.y, h.z));
        return *this;
    }
};

} // namespace EngineCore
} // namespace Halvane
