// View volume: six planes with normals pointing inside, in the order right,
// left, bottom, top, far, near.
#pragma once

#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Cylinder.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Sphere.h"

namespace Halvane {
namespace EngineCore {

struct Frustum
{
    Plane planes[6];

    // Planes of projection * view, in world space, normalised.
    void Setup(const Matrix44& view, const Matrix44& projection);
    // Moves the planes by m; nothing when m is singular.
    void Transform(const Matrix44& m);

    // 0 outside, 1 crossing, 2 inside.
    int Intersect(const Box& box) const;
    int Intersect(const Sphere& sphere) const;
    // False only when the volume lies wholly outside one plane.
    bool IntersectFast(const Box& box) const;
    bool IntersectFast(const Sphere& sphere) const;
    // Conservative: false only when both end discs lie beyond the same plane
    // (each end's distance below -radius), so a cylinder that may be inside
    // is reported true.
    bool Intersect(const Cylinder& cylinder) const;
    bool IntersectFast(const Cylinder& cylinder) const;
};

} // namespace EngineCore
} // namespace Halvane
