#include "EngineCore/LowLevel/Core/Frustum.h"

namespace Halvane {
namespace EngineCore {

void Frustum::Setup(const Matrix44& view, const Matrix44& projection)
{
    const Matrix44 M = projection * view;
    // Column j of the stored matrix: (m_j, m_4+j, m_8+j, m_12+j).
    float c[4][4];
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            c[j][k] = M.m[4 * k + j];
    static const int kColumn[6] = {0, 0, 1, 1, 2, 2};
    static const float kSign[6] = {-1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    for (int i = 0; i < 6; ++i)
    {
        const float* a = c[kColumn[i]];
        const float s = kSign[i];
        planes[i].Set(Vector3(c[3][0] + s * a[0], c[3][1] + s * a[1], c[3][2] + s * a[2]), c[3][3] + s * a[3]);
    }
}

void Frustum::Transform(const Matrix44& m)
{
    Matrix44 N;
    if (!N.SetInverse(m))
        return;
    for (Plane& p : planes)
    {
        const Vector3 p0 = m.TransformVector44(p.normal * -p.d);
        Vector3 n(p.normal.Dot(Vector3(N.m[0], N.m[1], N.m[2])), p.normal.Dot(Vector3(N.m[4], N.m[5], N.m[6])),
                  p.normal.Dot(Vector3(N.m[8], N.m[9], N.m[10])));
        n.Normalize();
        p.normal = n;
        p.d = -n.Dot(p0);
    }
}

namespace {

// How many of the box's eight corners lie on the positive side of the plane.
inline int CornersInside(const Plane& p, const Box& b)
{
    int inside = 0;
    for (int i = 0; i < 8; ++i)
    {
        const Vector3 corner((i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y, (i & 4) ? b.max.z : b.min.z);
        if (p.DistanceTo(corner) > 0.0f)
            ++inside;
    }
    return inside;
}

} // namespace

int Frustum::Intersect(const Box& box) const
{
    int full = 0;
    for (const Plane& p : planes)
    {
        const int n = CornersInside(p, box);
        if (n == 0)
            return 0;
        if (n == 8)
            ++full;
    }
    return full == 6 ? 2 : 1;
}

bool Frustum::IntersectFast(const Box& box) const
{
    for (const Plane& p : planes)
        if (CornersInside(p, box) == 0)
            return false;
    return true;
}

int Frustum::Intersect(const Sphere& sphere) const
{
    int full = 0;
    for (const Plane& p : planes)
    {
        const float e = p.DistanceTo(sphere.centre);
        if (!(e > -sphere.radius))
            return 0;
        if (e > sphere.radius)
            ++full;
    }
    return full == 6 ? 2 : 1;
}

bool Frustum::IntersectFast(const Sphere& sphere) const
{
    for (const Plane& p : planes)
        if (-sphere.radius >= p.DistanceTo(sphere.centre))
            return false;
    return true;
}

bool Frustum::Intersect(const Cylinder& cylinder) const
{
    // The cylinder lies inside the capsule of its axis and radius: it is
    // surely outside when both axis ends are farther than the radius behind
    // one plane.
    for (const Plane& p : planes)
        if (p.DistanceTo(cylinder.p0) < -cylinder.radius && p.DistanceTo(cylinder.p1) < -cylinder.radius)
            return false;
    return true;
}

bool Frustum::IntersectFast(const Cylinder& cylinder) const
{
    return Intersect(cylinder);
}

} // namespace EngineCore
} // namespace Halvane
