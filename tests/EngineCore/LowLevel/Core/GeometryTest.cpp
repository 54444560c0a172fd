#include "MathsTestHelpers.h"

#include "EngineCore/LowLevel/Core/Clipper.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

Ray3 Seg(const Vector3& a, const Vector3& b) { return Ray3::FromPoints(a, b); }

} // namespace

TEST(Geometry, BoxAndPlaneBasics)
{
    Box b;
    EXPECT_TRUE(b.IsNull());
    b.Extend(Vector3(5, 5, 5));
    EXPECT_EQ(b.min, Vector3(0, 0, 0));
    EXPECT_EQ(b.max, Vector3(5, 5, 5));
    EXPECT_FALSE(b.IsNull());
    b.Extend(Box(Vector3(-1, 2, 2), Vector3(1, 7, 1)));
    EXPECT_EQ(b.min, Vector3(-1, 0, 0));
    EXPECT_EQ(b.max, Vector3(5, 7, 5));
    EXPECT_FLOAT_EQ(Box(Vector3(0, 0, 0), Vector3(1, 2, 2)).GetDiagonal(), 3.0f);

    const Box c(Vector3(0, 0, 0), Vector3(1, 2, 3));
    const Plane in2 = c.GetPlane(2, false);
    EXPECT_EQ(in2.normal, Vector3(0, 0, -1));
    EXPECT_EQ(in2.d, 3.0f);
    // Every outward plane has the box on its negative side, every inward one
    // on its positive side.
    for (u8 f = 0; f < 6; ++f)
    {
        EXPECT_LT(c.GetPlane(f, true).DistanceTo(c.GetCenter()), 0.0f) << int(f);
        EXPECT_GT(c.GetPlane(f, false).DistanceTo(c.GetCenter()), 0.0f) << int(f);
    }
    EXPECT_EQ(c.GetPlane(6, true).normal, Vector3(0, 1, 0));

    Plane p;
    p.Set(Vector3(0, 0, 2), 4);
    EXPECT_EQ(p.normal, Vector3(0, 0, 1));
    EXPECT_EQ(p.d, 2.0f);
    p.Set(Vector3(0, 0, 1.0000004f), 4);
    EXPECT_EQ(p.normal, Vector3(0, 0, 1.0000004f));
    EXPECT_EQ(p.d, 4.0f);

    Vector3 pt(9, 9, 9);
    EXPECT_TRUE(Plane(Vector3(1, 0, 0), -1).ComputeIntersectionPoint(Plane(Vector3(0, 1, 0), -2), Plane(Vector3(0, 0, 1), -3), pt));
    EXPECT_VEC3_NEAR(pt, Vector3(1, 2, 3), 1e-6f);
    pt = Vector3(9, 9, 9);
    EXPECT_FALSE(Plane(Vector3(1, 0, 0), -1).ComputeIntersectionPoint(Plane(Vector3(1, 0, 0), -2), Plane(Vector3(0, 0, 1), -3), pt));
    EXPECT_EQ(pt, Vector3(9, 9, 9));

    Sphere s(Vector3(0, 0, 0), 1);
    s.Extend(Sphere(Vector3(4, 0, 0), 1));
    EXPECT_EQ(s.centre, Vector3(2, 0, 0));
    EXPECT_EQ(s.radius, 3.0f);
}

// Extending by a box takes the smaller of the two minimums and the larger of
// the two maximums, axis by axis, whatever order the other box's corners have.
TEST(Geometry, BoxExtendByBox)
{
    const struct
    {
        Box a, b;
        Vector3 min, max;
    } cases[] = {
        {Box(), Box(Vector3(1, 2, 3), Vector3(4, 5, 6)), Vector3(0, 0, 0), Vector3(4, 5, 6)},
        {Box(Vector3(0, 0, 0), Vector3(1, 1, 1)), Box(Vector3(-2, 0.5f, 3), Vector3(-1, 0.7f, 4)), Vector3(-2, 0, 0), Vector3(1, 1, 4)},
        {Box(Vector3(0, 0, 0), Vector3(1, 1, 1)), Box(Vector3(5, 5, 5), Vector3(-5, -5, -5)), Vector3(0, 0, 0), Vector3(1, 1, 1)},
        {Box(Vector3(0, 0, 0), Vector3(1, 1, 1)), Box(Vector3(3, -3, 0.5f), Vector3(2, -4, 0.2f)), Vector3(0, -3, 0), Vector3(2, 1, 1)},
    };
    for (const auto& c : cases)
    {
        Box r = c.a;
        r.Extend(c.b);
        EXPECT_EQ(r.min, c.min) << &c - cases;
        EXPECT_EQ(r.max, c.max) << &c - cases;
    }
}

TEST(Geometry, SegmentAgainstPlane)
{
    struct Case
    {
        Vector3 a, b;
        Vector3 normal;
        float d;
        bool cull;
        bool hit;
        float sqrDist;
    } cases[] = {
        {{0, 0, 5}, {0, 0, -5}, {0, 0, 1}, 0, false, true, 25},    // crosses
        {{0, 0, 5}, {0, 0, 1}, {0, 0, 1}, 0, false, false, 0},     // stops short
        {{0, 0, 5}, {0, 0, -5}, {0, 0, -1}, 0, true, false, 0},    // runs to the back: culled
        {{0, 0, 5}, {0, 0, -5}, {0, 0, -1}, 0, false, true, 25},   // same without culling
        {{0, 0, 0.4f}, {0, 0, -0.1f}, {0, 0, 1}, 0, false, true, 0.16f}, // length 0.5, hit at 0.8
        {{0, 0, 1}, {0, 0, 0}, {0, 0, 1}, 0, false, true, 1},       // ends exactly on the plane
        {{0, 0, 0}, {0, 0, -3}, {0, 0, 1}, 0, false, true, 0},      // starts on the plane
        {{1, 0, 1}, {5, 0, 1}, {0, 0, 1}, 0, false, false, 0},      // parallel
        {{0, 0, -1}, {0, 0, -5}, {0, 0, 1}, 0, false, false, 0},    // behind the origin
    };
    for (const Case& c : cases)
    {
        float sq = -1;
        const bool hit = Seg(c.a, c.b).Intersect(Plane(c.normal, c.d), sq, c.cull);
        EXPECT_EQ(hit, c.hit) << c.a.z << " " << c.b.z;
        if (c.hit)
        {
            EXPECT_NEAR(sq, c.sqrDist, 1e-5f);
        }
    }
}

TEST(Geometry, SegmentAgainstTriangle)
{
    // Counter-clockwise seen from +z: normal (0, 0, 1).
    const Vector3 A(0, 0, 0), B(2, 0, 0), C(0, 2, 0);
    struct Case
    {
        Vector3 from, to;
        bool cull;
        bool hit;
    } cases[] = {
        {{0.5f, 0.5f, 1}, {0.5f, 0.5f, -1}, false, true},  // through the inside
        {{0.5f, 0.5f, 1}, {0.5f, 0.5f, -1}, true, true},   // front face with culling
        {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, true, false},  // back face culled
        {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, false, true},  // back face without culling
        {{1, 0, 1}, {1, 0, -1}, false, true},              // exactly on an edge
        {{1, 1, 1}, {1, 1, -1}, false, true},              // on the hypotenuse
        {{0, 0, 1}, {0, 0, -1}, false, true},              // on a corner
        {{1.5f, 1.5f, 1}, {1.5f, 1.5f, -1}, false, false}, // outside, inside the bounds
        {{5, 5, 1}, {5, 5, -1}, false, false},             // rejected by the intervals
        {{0.5f, 0.5f, 3}, {0.5f, 0.5f, 1}, false, false},  // segment too short
        {{-1, 0.5f, 0}, {3, 0.5f, 0}, false, false},       // in the plane: parallel
    };
    for (const Case& c : cases)
    {
        const Ray3 r = Seg(c.from, c.to);
        EXPECT_EQ(r.Intersect(A, B, C, c.cull), c.hit) << c.from.x << "," << c.from.y << "," << c.from.z;
        EXPECT_EQ(r.Intersect(A, B, C, Vector3(0, 0, 1), c.cull), c.hit);
    }
    float sq = 0;
    EXPECT_TRUE(Seg(Vector3(0.5f, 0.5f, 3), Vector3(0.5f, 0.5f, -1)).Intersect(A, B, C, sq, false));
    EXPECT_NEAR(sq, 9.0f, 1e-5f);
    // The plane distance is written even when the point misses the triangle.
    sq = -1;
    EXPECT_FALSE(Seg(Vector3(1.5f, 1.5f, 2), Vector3(1.5f, 1.5f, -1)).Intersect(A, B, C, sq, false));
    EXPECT_NEAR(sq, 4.0f, 1e-5f);
}

TEST(Geometry, SegmentAgainstBoxAndSphere)
{
    const Box box(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    struct BoxCase
    {
        Vector3 from, to;
        bool hit;
        float sqrDist;
    } boxCases[] = {
        {{0, 0, 0}, {5, 0, 0}, true, 0},     // starts inside
        {{-5, 0, 0}, {5, 0, 0}, true, 16},   // crosses
        {{-5, 0, 0}, {-1, 0, 0}, true, 16},  // ends on the face
        {{-5, 0, 0}, {-2, 0, 0}, false, 0},  // stops short
        {{-5, 2, 0}, {5, 2, 0}, false, 0},   // passes beside
        {{-5, 1, 0}, {5, 1, 0}, true, 16},   // grazes the top face
        {{5, 0, 0}, {10, 0, 0}, false, 0},   // points away
        {{3, 3, 3}, {3, 3, 3}, false, 0},    // null segment outside
        {{0, 0, 0}, {0, 0, 0}, false, 0},    // null segment inside: never hits
    };
    for (const BoxCase& c : boxCases)
    {
        float sq = -1;
        EXPECT_EQ(Seg(c.from, c.to).Intersect(box, sq), c.hit) << c.from.x << "," << c.from.y << " -> " << c.to.x;
        if (c.hit)
        {
            EXPECT_NEAR(sq, c.sqrDist, 1e-4f);
        }
    }

    const Sphere sphere(Vector3(0, 0, 0), 1);
    struct SphereCase
    {
        Vector3 from, to;
        bool hit;
        float sqrDist;
    } sphereCases[] = {
        {{0, 0.5f, 0}, {0, 9, 0}, true, 0},                   // starts inside
        {{-5, 0, 0}, {5, 0, 0}, true, 16},                    // crosses
        {{-5, 0, 0}, {-3, 0, 0}, false, 16},                  // stops short (still reports the entry)
        {{5, 0, 0}, {10, 0, 0}, false, Math::kMaxFloat},      // sphere behind the origin
        {{-5, 1, 0}, {5, 1, 0}, false, Math::kMaxFloat},      // tangent: k = 0 is no hit
        {{-5, 2, 0}, {5, 2, 0}, false, Math::kMaxFloat},      // misses
    };
    for (const SphereCase& c : sphereCases)
    {
        float sq = -1;
        EXPECT_EQ(Seg(c.from, c.to).Intersect(sphere, sq), c.hit) << c.from.x << "," << c.from.y;
        EXPECT_NEAR(sq, c.sqrDist, 1e-4f);
        EXPECT_EQ(Seg(c.from, c.to).Intersect(sphere), c.hit);
    }

    EXPECT_FLOAT_EQ(Seg(Vector3(0, 0, 0), Vector3(1, 0, 0)).SqrDistTo(Vector3(5, 3, 0)), 9.0f);
    EXPECT_FLOAT_EQ(Seg(Vector3(0, 0, 0), Vector3(1, 0, 0)).SqrDistTo(Vector3(-2, 0, 0)), 4.0f);
    const Ray3 r(Vector3(1, 2, 3), Vector3(0, 0, 2), 1.5f);
    EXPECT_EQ(r.end, Vector3(1, 2, 6));
    EXPECT_FLOAT_EQ(r.GetLength(), 3.0f);
    EXPECT_EQ(r.GetDirection(), Vector3(0, 0, 1));

    float v = 0;
    EXPECT_FALSE(Seg(Vector3(1, 1, 1), Vector3(1, 1, 1)).Intersect(Seg(Vector3(0, 0, 0), Vector3(1, 0, 0)), v));
    EXPECT_TRUE(Seg(Vector3(0, 0, 0), Vector3(1, 0, 0)).Intersect(Seg(Vector3(0, 0, 2), Vector3(0, 1, 2)), v));
    EXPECT_FLOAT_EQ(v, -2.0f); // ((0,1,0) x (1,0,0)) . (0,0,2)
}

TEST(Geometry, LineAgainstCylinder)
{
    const Cylinder cyl(Vector3(0, -1, 0), Vector3(0, 1, 0), 0.5f);
    struct Case
    {
        Vector3 from, to;
        bool hit;
    } cases[] = {
        {{0.2f, -5, 0}, {0.2f, -4, 0}, true},     // along the axis inside the radius (length is irrelevant)
        {{0.6f, -5, 0}, {0.6f, 5, 0}, false},     // along the axis outside
        {{-5, 0, 0}, {-4, 0, 0}, true},           // perpendicular through the side
        {{-5, 2, 0}, {5, 2, 0}, false},           // perpendicular above the top
        {{-5, 1, 0}, {5, 1, 0}, true},            // perpendicular on the cap plane
        {{-5, 0, 0.6f}, {5, 0, 0.6f}, false},     // perpendicular beside
        {{-3, -3, 0}, {3, 3, 0}, true},           // oblique through the middle
        {{0, -2, 0}, {1, -1, 0}, false},          // oblique line that passes below
        {{0.3f, -3, -0.3f}, {0.35f, 3, -0.3f}, true}, // nearly parallel through both caps
    };
    for (const Case& c : cases)
    {
        float sq = -1;
        EXPECT_EQ(Seg(c.from, c.to).Intersect(cyl, sq), c.hit) << c.from.x << "," << c.from.y << "," << c.from.z;
        EXPECT_FLOAT_EQ(sq, c.from.SquaredLength());
    }
    // A tilted cylinder along x.
    const Cylinder tilted(Vector3(-2, 0, 0), Vector3(2, 0, 0), 1);
    EXPECT_TRUE(Seg(Vector3(1, 5, 0), Vector3(1, 4, 0)).Intersect(tilted));
    EXPECT_FALSE(Seg(Vector3(3, 5, 0), Vector3(3, 4, 0)).Intersect(tilted));
}

TEST(Geometry, TriangleAgainstBox)
{
    const Box box(Vector3(0, 0, 0), Vector3(2, 2, 2));
    struct Case
    {
        Vector3 a, b, c;
        bool overlap;
    } cases[] = {
        {{0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, {0.5f, 1.5f, 0.5f}, true}, // inside
        {{-5, 1, -5}, {5, 1, -5}, {0, 1, 5}, true},                          // large, cuts through
        {{3, 0, 0}, {4, 0, 0}, {3, 1, 0}, false},                            // beside in x
        {{2, 0, 0}, {4, 0, 0}, {2, 1, 0}, true},                             // touches the max-x face
        {{-1, -1, 3}, {3, -1, 3}, {-1, 3, 3}, false},                        // above, parallel
        {{-1, -1, 2}, {3, -1, 2}, {-1, 3, 2}, true},                         // lies on the top face
        {{3, 0, 1}, {0, 3, 1}, {3, 3, 1}, true},                             // corner region, crosses
        {{3.1f, 0, 1}, {0, 3.1f, 1}, {3, 3, 1}, true},                       // edge through x = y = 2?
        {{4.5f, 0, 1}, {0, 4.5f, 1}, {4.5f, 4.5f, 1}, false},                // separated by an edge axis
    };
    for (const Case& c : cases)
        EXPECT_EQ(box.Intersect(c.a, c.b, c.c), c.overlap) << c.a.x << "," << c.a.y << "," << c.a.z;

    const float n[3] = {0, 0, 1}, h[3] = {1, 1, 1};
    EXPECT_TRUE(planeBoxOverlap(n, -1.0f, h)); // touching
    EXPECT_FALSE(planeBoxOverlap(n, -1.5f, h));
    EXPECT_TRUE(planeBoxOverlap(n, 0.0f, h));
}

TEST(Geometry, OrientedBoxes)
{
    const float ext[3] = {1, 1, 1};
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float s = sqrtf(0.5f);
    const float rot45[9] = {s, s, 0, -s, s, 0, 0, 0, 1}; // turned 45 degrees about z
    struct Case
    {
        float centreB[3];
        const float* axesB;
        bool overlap;
    } cases[] = {
        {{1.5f, 0, 0}, axes, true},
        {{2.0f, 0, 0}, axes, true},  // touching faces
        {{2.1f, 0, 0}, axes, false}, // separated along A's x
        {{0, 0, 3}, rot45, false},   // separated along z
        {{2.3f, 0, 0}, rot45, true}, // the rotated corner reaches 1 + sqrt(2)
        {{2.5f, 0, 0}, rot45, false},
        {{1.8f, 1.8f, 0}, rot45, false}, // separated along B's axis
    };
    const float centreA[3] = {0, 0, 0};
    for (const Case& c : cases)
        EXPECT_EQ(Math::TestOBBIntersection(ext, centreA, axes, ext, c.centreB, c.axesB), c.overlap)
            << c.centreB[0] << "," << c.centreB[1] << "," << c.centreB[2];
    // Edge against edge: only a cross-product axis separates these.
    const float tiltX[9] = {1, 0, 0, 0, s, s, 0, -s, s};
    const float tiltY[9] = {s, 0, -s, 0, 1, 0, s, 0, s};
    const float near[3] = {1.5f, 0, 1.5f + 0.1f};
    const float far[3] = {2.2f, 0, 2.2f};
    EXPECT_TRUE(Math::TestOBBIntersection(ext, centreA, axes, ext, near, axes));
    EXPECT_FALSE(Math::TestOBBIntersection(ext, centreA, tiltX, ext, far, tiltY));
}

namespace {

Frustum MakeFrustum()
{
    Frustum f;
    // Camera at the origin looking down -z (view = identity).
    f.Setup(Matrix44(), Matrix44().CreatePersp(0.5f, 0.5f, 1.0f, 100.0f));
    return f;
}

} // namespace

TEST(Geometry, FrustumPlanesAndVolumes)
{
    const Frustum f = MakeFrustum();
    // Right, left, bottom, top, far, near; normals point inside.
    EXPECT_LT(f.planes[0].normal.x, 0.0f);
    EXPECT_GT(f.planes[1].normal.x, 0.0f);
    EXPECT_GT(f.planes[2].normal.y, 0.0f);
    EXPECT_LT(f.planes[3].normal.y, 0.0f);
    EXPECT_VEC3_NEAR(f.planes[4].normal, Vector3(0, 0, 1), 1e-6f);
    EXPECT_NEAR(f.planes[4].d, 100.0f, 1e-3f);
    EXPECT_VEC3_NEAR(f.planes[5].normal, Vector3(0, 0, -1), 1e-6f);
    EXPECT_NEAR(f.planes[5].d, -1.0f, 1e-5f);

    struct BoxCase
    {
        Box box;
        int result;
    } boxCases[] = {
        {Box(Vector3(-0.5f, -0.5f, -11), Vector3(0.5f, 0.5f, -10)), 2}, // wholly inside
        {Box(Vector3(-0.5f, -0.5f, -2), Vector3(0.5f, 0.5f, 0)), 1},    // crosses the near plane
        {Box(Vector3(-0.5f, -0.5f, 1), Vector3(0.5f, 0.5f, 2)), 0},     // behind the camera
        {Box(Vector3(-0.5f, -0.5f, -0.9f), Vector3(0.5f, 0.5f, -0.5f)), 0}, // between camera and near
        {Box(Vector3(50, -0.5f, -11), Vector3(51, 0.5f, -10)), 0},      // far to the right
        {Box(Vector3(-0.5f, -0.5f, -200), Vector3(0.5f, 0.5f, -50)), 1}, // crosses the far plane
    };
    for (const BoxCase& c : boxCases)
    {
        EXPECT_EQ(f.Intersect(c.box), c.result) << c.box.min.z;
        EXPECT_EQ(f.IntersectFast(c.box), c.result != 0) << c.box.min.z;
    }

    struct SphereCase
    {
        Sphere s;
        int result;
    } sphereCases[] = {
        {Sphere(Vector3(0, 0, -10), 1), 2},
        {Sphere(Vector3(0, 0, -1), 0.5f), 1},
        {Sphere(Vector3(0, 0, 5), 1), 0},
    };
    for (const SphereCase& c : sphereCases)
    {
        EXPECT_EQ(f.Intersect(c.s), c.result) << c.s.centre.z;
        EXPECT_EQ(f.IntersectFast(c.s), c.result != 0) << c.s.centre.z;
    }

    EXPECT_TRUE(f.Intersect(Cylinder(Vector3(0, 0, 5), Vector3(0, 0, -5), 0.1f)));
    EXPECT_FALSE(f.Intersect(Cylinder(Vector3(0, 0, 5), Vector3(0, 1, 3), 0.5f)));
    EXPECT_TRUE(f.IntersectFast(Cylinder(Vector3(0, 0, 2), Vector3(0, 1, 3), 3.5f)));

    // Touching cases on an orthographic volume, whose planes are exact:
    // x, y in [-1, 1], z in [-9, -1].
    Frustum o;
    o.Setup(Matrix44(), Matrix44().CreateOrtho(Vector2(-1, -1), Vector2(1, 1), 1, 9));
    EXPECT_EQ(o.planes[5].normal, Vector3(0, 0, -1));
    EXPECT_EQ(o.planes[5].d, -1.0f);
    EXPECT_EQ(o.Intersect(Box(Vector3(-0.5f, -0.5f, -1), Vector3(0.5f, 0.5f, 0))), 0); // touches near from behind
    EXPECT_EQ(o.Intersect(Box(Vector3(-0.5f, -0.5f, -1.5f), Vector3(0.5f, 0.5f, 0))), 1);
    EXPECT_EQ(o.Intersect(Box(Vector3(-1, -1, -9), Vector3(1, 1, -1))), 1);  // the volume itself: faces on the planes
    EXPECT_EQ(o.Intersect(Box(Vector3(-0.5f, -0.5f, -8), Vector3(0.5f, 0.5f, -2))), 2);
    EXPECT_EQ(o.Intersect(Sphere(Vector3(0, 0, -0.5f), 0.5f)), 0); // e = -radius
    EXPECT_FALSE(o.IntersectFast(Sphere(Vector3(0, 0, -0.5f), 0.5f)));
    EXPECT_EQ(o.Intersect(Sphere(Vector3(0, 0, -0.75f), 0.5f)), 1);
    EXPECT_EQ(o.Intersect(Sphere(Vector3(0, 0, -5), 1.0f)), 1);   // touches the sides from inside: e = radius
    EXPECT_EQ(o.Intersect(Sphere(Vector3(0, 0, -5), 0.75f)), 2);
}

TEST(Geometry, FrustumTransformAndSingular)
{
    Frustum f = MakeFrustum();
    const Frustum before = f;
    Matrix44 singular;
    singular.m[0] = 0;
    f.Transform(singular);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(f.planes[i].normal, before.planes[i].normal);
        EXPECT_EQ(f.planes[i].d, before.planes[i].d);
    }
    // Moving the planes by a placement keeps every moved point on the same side.
    const Matrix44 m = Matrix44().CreateTransfo(Vector3(10, -3, 4), Quaternion().SetAngles(0.3f, 1.1f, -0.4f), 2.0f);
    f.Transform(m);
    const Vector3 points[] = {Vector3(0, 0, -10), Vector3(0, 0, 5), Vector3(3, 0, -4), Vector3(0, 0, -0.5f)};
    for (const Vector3& p : points)
    {
        const Vector3 q = m.TransformVector44(p);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(before.planes[i].DistanceTo(p) > 0, f.planes[i].DistanceTo(q) > 0) << i;
    }
    // Setup with a view matrix equals Setup without it followed by moving the
    // frustum to the camera's placement (the inverse of the view).
    const Matrix44 place = Matrix44().CreateTransfo(Vector3(1, 2, 3), Quaternion().SetAngles(0, 0.7f, 0));
    Matrix44 view;
    ASSERT_TRUE(view.SetInverse(place));
    Frustum a;
    a.Setup(view, Matrix44().CreatePersp(0.5f, 0.5f, 1.0f, 100.0f));
    Frustum b = MakeFrustum();
    b.Transform(place);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_VEC3_NEAR(a.planes[i].normal, b.planes[i].normal, 1e-4f);
        EXPECT_NEAR(a.planes[i].d, b.planes[i].d, 1e-3f);
    }
}

namespace {

Clipper::Polygon Poly(std::initializer_list<Vector3> points)
{
    Clipper::Polygon p;
    for (const Vector3& v : points)
        p.Add(v);
    return p;
}

} // namespace

TEST(Geometry, ClipperPlane)
{
    Clipper clipper;
    Clipper::Polygon out;
    const Clipper::Polygon tri = Poly({Vector3(-1, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)});
    ASSERT_TRUE(clipper.ClipPolygon(Plane(Vector3(1, 0, 0), 0.0f), tri, out));
    ASSERT_EQ(out.GetCount(), 3u);
    EXPECT_VEC3_NEAR(out[0], Vector3(0, 0, 0), 1e-6f);
    EXPECT_VEC3_NEAR(out[1], Vector3(1, 0, 0), 1e-6f);
    EXPECT_VEC3_NEAR(out[2], Vector3(0, 1, 0), 1e-6f);

    EXPECT_FALSE(clipper.ClipPolygon(Plane(Vector3(1, 0, 0), -5.0f), tri, out));
    EXPECT_EQ(out.GetCount(), 0u);
    EXPECT_FALSE(clipper.ClipPolygon(Plane(Vector3(1, 0, 0), 0.0f), Clipper::Polygon(), out));

    // In place.
    Clipper::Polygon same = tri;
    ASSERT_TRUE(clipper.ClipPolygon(Plane(Vector3(1, 0, 0), 0.0f), same, same));
    EXPECT_EQ(same.GetCount(), 3u);
}

// The six passes alternate between the clipper's scratch polygon and out
// (faces 0, 2, 4 write the scratch, 1, 3, 5 write out); the first pass that
// leaves nothing ends with false and out holds what the passes left there.
TEST(Geometry, ClipperBoxStopsAtFirstEmptyPass)
{
    const Box box(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    const Vector3 marker(7, 7, 7);
    struct Case
    {
        int face;      // the triangle lies wholly beyond this face
        int expectOut; // 0: out untouched, 1: out empty, 2: out holds the triangle
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 1}};
    for (const Case& c : cases)
    {
        const int axis = c.face % 3;
        const float beyond = c.face < 3 ? 2.0f : -2.0f;
        Vector3 a(0, 0, 0), b(0, 0, 0), d(0, 0, 0);
        a[axis] = b[axis] = d[axis] = beyond;
        b[(axis + 1) % 3] = 0.5f;
        d[(axis + 2) % 3] = 0.5f;
        const Clipper::Polygon tri = Poly({a, b, d});
        Clipper clipper;
        Clipper::Polygon out = Poly({marker});
        EXPECT_FALSE(clipper.ClipPolygon(box, tri, out)) << c.face;
        const Clipper::Polygon expect = c.expectOut == 0 ? Poly({marker}) : c.expectOut == 1 ? Clipper::Polygon() : tri;
        ASSERT_EQ(out.GetCount(), expect.GetCount()) << c.face;
        for (u32 i = 0; i < out.GetCount(); ++i)
            EXPECT_EQ(out[i], expect[i]) << c.face << " " << i;
    }
}

TEST(Geometry, ClipperBoxCrossingEachPlane)
{
    const Box box(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    Clipper clipper;
    Clipper::Polygon out;
    // A square in the plane of each axis pair, poking out of the box through
    // each face in turn: the result keeps only points inside the box, and
    // reaches the face it crossed.
    for (int face = 0; face < 6; ++face)
    {
        const int axis = face % 3;
        const float sign = face < 3 ? 1.0f : -1.0f;
        const int other = (axis + 1) % 3;
        Vector3 c0, c1, c2, c3;
        c0[axis] = -0.5f * sign; c0[other] = -0.5f;
        c1[axis] = 3.0f * sign;  c1[other] = -0.5f;
        c2[axis] = 3.0f * sign;  c2[other] = 0.5f;
        c3[axis] = -0.5f * sign; c3[other] = 0.5f;
        ASSERT_TRUE(clipper.ClipPolygon(box, Poly({c0, c1, c2, c3}), out)) << face;
        ASSERT_EQ(out.GetCount(), 4u) << face;
        float reach = 0;
        for (const Vector3& v : out)
        {
            EXPECT_TRUE(box.Contains(v + Vector3(0, 0, 0))) << face;
            reach = fmaxf(reach, v[axis] * sign);
        }
        EXPECT_NEAR(reach, 1.0f, 1e-6f) << face;
    }
    // A triangle larger than the box in its plane is cut by four planes.
    ASSERT_TRUE(clipper.ClipPolygon(box, Poly({Vector3(-10, -10, 0), Vector3(10, -10, 0), Vector3(0, 10, 0)}), out));
    for (const Vector3& v : out)
        EXPECT_TRUE(box.Contains(v));
    EXPECT_NEAR(Math::Calculate3DPolygonArea(&out[0].x, out.GetCount()), 4.0f, 1e-4f);
    // Wholly outside.
    EXPECT_FALSE(clipper.ClipPolygon(box, Poly({Vector3(5, 5, 5), Vector3(6, 5, 5), Vector3(5, 6, 5)}), out));

    // Frustum form: on an orthographic volume (x, y in [-1, 1], z in [-9, -1])
    // a strip from the middle out through each plane in turn.
    Frustum o;
    o.Setup(Matrix44(), Matrix44().CreateOrtho(Vector2(-1, -1), Vector2(1, 1), 1, 9));
    for (int i = 0; i < 6; ++i)
    {
        const Vector3 centre(0, 0, -5);
        const Vector3 away = -o.planes[i].normal * 10.0f;
        const Vector3 side = fabsf(o.planes[i].normal.x) > 0.5f ? Vector3(0, 0.25f, 0) : Vector3(0.25f, 0, 0);
        ASSERT_TRUE(clipper.ClipPolygon(o, Poly({centre - side, centre + away - side, centre + away + side, centre + side}), out)) << i;
        ASSERT_EQ(out.GetCount(), 4u) << i;
        float nearest = 1e9f;
        for (const Vector3& v : out)
        {
            for (const Plane& p : o.planes)
                EXPECT_GT(p.DistanceTo(v), -1e-5f) << i;
            nearest = fminf(nearest, o.planes[i].DistanceTo(v));
        }
        EXPECT_NEAR(nearest, 0.0f, 1e-5f) << i;
    }

    // A perspective frustum.
    const Frustum f = MakeFrustum();
    ASSERT_TRUE(clipper.ClipPolygon(f, Poly({Vector3(-100, 0, -10), Vector3(100, 0, -10), Vector3(0, 0, 10)}), out));
    for (const Vector3& v : out)
        for (const Plane& p : f.planes)
            EXPECT_GT(p.DistanceTo(v), -1e-4f);
}
