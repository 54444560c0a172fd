/*
 * Builds the face planes of an axis-aligned box and tests a triangle against it. The triangle test
 * shifts the triangle so that the box centre is the origin, then looks for an axis on which the
 * two projections lie apart; the first one found ends it with false. The triangle's plane comes
 * last, through planeBoxOverlap, which needs that same centred frame.
 */
#include "EngineCore/LowLevel/Core/Box.h"

namespace Halvane {
namespace EngineCore {

Plane Box::GetPlane(u8 face, bool outward) const
{
    Plane p;
    // The sign flips normal and distance together, so the plane stays put: with max.x = 5, face 0
    // gives (1, 0, 0), -5 or (-1, 0, 0), 5.
    const float s = outward ? 1.0f : -1.0f;
    switch (face)
    {
    case 0: p.Set(Vector3(s, 0, 0), -s * max.x); break;
    case 1: p.Set(Vector3(0, s, 0), -s * max.y); break;
    case 2: p.Set(Vector3(0, 0, s), -s * max.z); break;
    case 3: p.Set(Vector3(-s, 0, 0), s * min.x); break;
    case 4: p.Set(Vector3(0, -s, 0), s * min.y); break;
    case 5: p.Set(Vector3(0, 0, -s), s * min.z); break;
    default: p.Set(Vector3(0, 1, 0), 0.0f); break;
    }
    return p;
}

bool planeBoxOverlap(const float normal[3], float d, const float halfSize[3])
{
    float vmin[3], vmax[3];
    for (int q = 0; q < 3; ++q)
    {
        if (normal[q] > 0.0f)
        {
            vmin[q] = -halfSize[q];
            vmax[q] = halfSize[q];
        }
        else
        {
            vmin[q] = halfSize[q];
            vmax[q] = -halfSize[q];
        }
    }
    // When even the corner furthest against the normal lies in front, the whole box does; touching
    // counts as overlap.
    if (normal[0] * vmin[0] + normal[1] * vmin[1] + normal[2] * vmin[2] + d > 0.0f)
        return false;
    return normal[0] * vmax[0] + normal[1] * vmax[1] + normal[2] * vmax[2] + d >= 0.0f;
}

bool Box::Intersect(const Vector3& a, const Vector3& b, const Vector3& c) const
{
    const Vector3 centre = GetCenter();
    const Vector3 h = GetHalfSize();
    const Vector3 v[3] = {a - centre, b - centre, c - centre};
    const Vector3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    static const Vector3 kAxes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};

    // The nine axes box axis x triangle edge.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
        {
            const Vector3 axis = kAxes[k].Cross(e[i]);
            const float p0 = axis.Dot(v[0]), p1 = axis.Dot(v[1]), p2 = axis.Dot(v[2]);
            const float lo = fminf(p0, fminf(p1, p2)), hi = fmaxf(p0, fmaxf(p1, p2));
            const float rad = h.x * fabsf(axis.x) + h.y * fabsf(axis.y) + h.z * fabsf(axis.z);
            // An edge parallel to the box axis gives a zero axis: all three values are 0 and
            // nothing is rejected.
            if (lo > rad || hi < -rad)
                return false;
        }
    // The three box axes.
    for (u32 k = 0; k < 3; ++k)
    {
        const float lo = fminf(v[0][k], fminf(v[1][k], v[2][k]));
        const float hi = fmaxf(v[0][k], fmaxf(v[1][k], v[2][k]));
        if (lo > h[k] || hi < -h[k])
            return false;
    }
    // The triangle's plane.
    const Vector3 n = (b - a).Cross(c - b);
    const float nn[3] = {n.x, n.y, n.z};
    const float hh[3] = {h.x, h.y, h.z};
    // A zero normal passes here, leaving the earlier axes to decide.
    return planeBoxOverlap(nn, -n.Dot(v[0]), hh);
}

} // namespace EngineCore
} // namespace Halvane
