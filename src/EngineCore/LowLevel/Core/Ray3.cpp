/*
 * Intersection and distance tests of a segment against planes, triangles, boxes, spheres,
 * cylinders and another segment. The triangle overloads funnel into one that runs the plane test
 * first and then checks the hit point against the edges. Distances are measured from the origin,
 * but what the output holds after a miss differs between shapes, so callers should check the
 * result first. The cylinder and segment-to-segment tests work on whole lines and do not stop at
 * the ends.
 */
#include "EngineCore/LowLevel/Core/Ray3.h"

namespace Halvane {
namespace EngineCore {

float Ray3::SqrDistTo(const Vector3& p) const
{
    const Vector3 u = GetDirection();
    const float m = u.Dot(p - origin);
    // A point behind the origin projects to m <= 0 and is measured to the origin itself.
    const Vector3 closest = (m > 0.0f) ? origin + u * m : origin;
    return (p - closest).SquaredLength();
}

bool Ray3::Intersect(const Plane& plane, float& sqrDist, bool cullBackFace) const
{
    const Vector3 D = end - origin;
    const float j = plane.normal.Dot(D);
    if (fabsf(j) < Math::kEpsilon)
        return false;
    if (cullBackFace && j > Math::kEpsilon)
        return false;
    // u is the fraction of the segment at the hit. From (0, 2, 0) to (0, -2, 0) against the plane
    // y = 0, j = -4 and u = 0.5, so sqrDist is 4.
    const float u = -(plane.normal.Dot(origin) + plane.d) / j;
    if (u <= -Math::kEpsilon || u > 1.0f)
        return false;
    const float l = u * D.Length();
    sqrDist = l * l;
    return true;
}

bool Ray3::Intersect(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& normal, float& sqrDist,
                     bool cullBackFace) const
{
    // Cheap rejection: the bounding boxes of segment and triangle must overlap on all three axes.
    for (u32 k = 0; k < 3; ++k)
    {
        const float tmin = fminf(a[k], fminf(b[k], c[k])), tmax = fmaxf(a[k], fmaxf(b[k], c[k]));
        const float smin = fminf(origin[k], end[k]), smax = fmaxf(origin[k], end[k]);
        if (tmin > smax || tmax < smin)
            return false;
    }
    const Plane plane = [&] {
        Plane p;
        p.normal = normal;
        p.d = -normal.Dot(a);
        return p;
    }();
    if (!Intersect(plane, sqrDist, cullBackFace))
        return false;
    // The hit point, from the same parameter as the plane test.
    const Vector3 D = end - origin;
    // The division is sound because the plane test has already refused a dot product near 0.
    const float u = -(normal.Dot(origin) + plane.d) / normal.Dot(D);
    const Vector3 P = origin + D * u;
    // Each term tells on which side of an edge P lies. With the corners in the other order the
    // signs turn and inside points are refused.
    return normal.Dot((a - b).Cross(a - P)) >= -Math::kEpsilon && normal.Dot((b - c).Cross(b - P)) >= -Math::kEpsilon &&
           normal.Dot((c - a).Cross(c - P)) >= -Math::kEpsilon;
}

bool Ray3::Intersect(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& normal, bool cullBackFace) const
{
    float d;
    return Intersect(a, b, c, normal, d, cullBackFace);
}

bool Ray3::Intersect(const Vector3& a, const Vector3& b, const Vector3& c, float& sqrDist, bool cullBackFace) const
{
    // The corner order decides the normal's direction, and so which side cullBackFace drops.
    const Vector3 n = (b - a).Normalize().Cross((c - b).Normalize()).Normalize();
    return Intersect(a, b, c, n, sqrDist, cullBackFace);
}

bool Ray3::Intersect(const Vector3& a, const Vector3& b, const Vector3& c, bool cullBackFace) const
{
    float d;
    return Intersect(a, b, c, d, cullBackFace);
}

namespace {

// One Liang-Barsky bound p t >= q on [t0, t1].
inline bool Clip(float p, float q, float& t0, float& t1)
{
    // Dividing by p keeps the inequality when p > 0 and raises the lower bound t0; a negative p
    // reverses it and lowers t1. With p = 0 the bound holds everywhere or nowhere. Products are
    // compared first, so a division happens just when a bound moves.
    if (p > 0.0f)
    {
        if (q > p * t1)
            return false;
        if (q > p * t0)
            t0 = q / p;
    }
    else if (p < 0.0f)
    {
        if (q > p * t0)
            return false;
        if (q > p * t1)
            t1 = q / p;
    }
    else if (q > 0.0f)
        return false;
    return true;
}

} // namespace

bool Ray3::Intersect(const Box& box, float& sqrDist) const
{
    const float L = GetLength();
    const Vector3 V = GetDirection() * L;
    float t0 = 0.0f, t1 = Math::kMaxFloat;
    for (u32 k = 0; k < 3; ++k)
    {
        const float o = origin[k] - (box.min[k] + box.max[k]) * 0.5f;
        const float h = fabsf(box.max[k] - box.min[k]) * 0.5f;
        // Each axis gives two bounds around the box centre. For x from -3 to 3 and a box from -1
        // to 1, o = -3 and V = 6, so t0 = 1/3, t1 = 2/3 and the entry distance is 2. A miss here
        // leaves sqrDist unwritten.
        if (!Clip(V[k], -o - h, t0, t1) || !Clip(-V[k], o - h, t0, t1))
            return false;
    }
    if (t0 == 0.0f && t1 == Math::kMaxFloat)
        return false;
    if (t0 > 0.0f)
    {
        const float l = t0 * L;
        sqrDist = l * l;
    }
    else
        sqrDist = 0.0f;
    // t1 began at the largest float, so the segment's end has not been applied until this test.
    return sqrDist <= L * L;
}

bool Ray3::Intersect(const Sphere& sphere, float& sqrDist) const
{
    const Vector3 oc = sphere.centre - origin;
    const float r2 = sphere.radius * sphere.radius;
    const float m = oc.SquaredLength();
    if (m < r2)
    {
        sqrDist = 0.0f;
        return true;
    }
    const float b = oc.Dot(GetDirection());
    // k is the squared radius less the squared distance from the centre to the line. A centre 5
    // ahead with radius 1 gives b = 5, k = 1 and entry at 4.
    const float k = r2 - m + b * b;
    if (b < 0.0f || !(k > 0.0f))
    {
        sqrDist = Math::kMaxFloat;
        return false;
    }
    const float s = b - sqrtf(k);
    sqrDist = s * s;
    const float L = GetLength();
    // A sphere beyond the end returns false, yet sqrDist keeps the entry distance.
    return sqrDist <= L * L;
}

bool Ray3::Intersect(const Sphere& sphere) const
{
    float d;
    return Intersect(sphere, d);
}

bool Ray3::Intersect(const Cylinder& cyl) const
{
    const Vector3 U = GetDirection();
    const Vector3 W = (cyl.p1 - cyl.p0).Normalize();
    Vector3 A;
    // Picking by the larger of |W.x| and |W.y| keeps the divisor away from 0, even for an axis
    // along Y or Z.
    if (fabsf(W.x) >= fabsf(W.y))
        A = Vector3(-W.z, 0.0f, W.x) / sqrtf(W.x * W.x + W.z * W.z);
    else
        A = Vector3(0.0f, W.z, -W.y) / sqrtf(W.y * W.y + W.z * W.z);
    const Vector3 B = W.Cross(A);
    const Vector3 q = origin - (cyl.p0 + cyl.p1) * 0.5f;
    // In this frame the cylinder is centred at 0 with its axis along z, so the side is a circle in
    // x and y and the caps lie at z = -h and h.
    const Vector3 P(B.Dot(q), A.Dot(q), W.Dot(q));
    const Vector3 E(B.Dot(U), A.Dot(U), W.Dot(U));
    const float r2 = cyl.radius * cyl.radius;
    const float h = (cyl.p1 - cyl.p0).Length() * 0.5f;

    if (fabsf(E.z) >= 0.999999f)
        return r2 >= P.x * P.x + P.y * P.y;

    const float a = E.x * E.x + E.y * E.y;
    const float b = P.x * E.x + P.y * E.y;
    const float c = P.x * P.x + P.y * P.y - r2;
    const float disc = b * b - a * c;
    // A line square to the axis keeps its height, so it needs P.z between the caps and a real
    // root; dividing by E.z below would fail.
    if (fabsf(E.z) <= Math::kEpsilon)
        return fabsf(P.z) <= h && disc >= 0.0f;

    float t0 = (-h - P.z) / E.z, t1 = (h - P.z) / E.z;
    const float caps[2] = {t0, t1};
    for (const float t : caps)
    {
        const float x = P.x + t * E.x, y = P.y + t * E.y;
        if (r2 >= x * x + y * y)
            return true;
    }
    // The direction may run down the axis, so the cap parameters are sorted before serving as the
    // range for the side roots.
    if (t0 > t1)
    {
        const float s = t0;
        t0 = t1;
        t1 = s;
    }
    if (disc < 0.0f)
        return false;
    if (disc == 0.0f)
    {
        const float t = -b / a;
        return t >= t0 && t <= t1;
    }
    const float sd = sqrtf(disc);
    const float ra = (-b - sd) / a, rb = (-b + sd) / a;
    return (ra >= t0 && ra <= t1) || (rb >= t0 && rb <= t1);
}

bool Ray3::Intersect(const Cylinder& cyl, float& sqrDist) const
{
    const bool hit = Intersect(cyl);
    // Written on a miss as well.
    sqrDist = ((cyl.p0 + cyl.p1) * 0.5f - origin).SquaredLength();
    return hit;
}

bool Ray3::Intersect(const Ray3& other, float& value) const
{
    const Vector3 U1 = GetDirection(), U2 = other.GetDirection();
    const float l2 = U1.SquaredLength();
    if (l2 < Math::kEpsilon)
        return false;
    // The triple product is 0 when both lines lie in one plane. True means that a value was
    // computed, not that the segments meet.
    value = U2.Cross(U1).Dot(other.origin - origin) / l2;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
