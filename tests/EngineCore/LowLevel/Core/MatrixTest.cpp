#include "MathsTestHelpers.h"

#include "EngineCore/LowLevel/Core/Plane.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;
using namespace MathsTest;

TEST(Matrix44, ProductMatchesEigen)
{
    Random rnd;
    for (int i = 0; i < 200; ++i)
    {
        const Matrix44 a = rnd.Mat(10), b = rnd.Mat(10);
        EXPECT_LT(MaxAbsDiff(a * b, FromEigen(ToEigen(a) * ToEigen(b))), 1e-3f);
        Matrix44 c = a;
        c.SetProduct(c, b); // the target may be an operand
        EXPECT_EQ(c, a * b);
        c = b;
        c.SetProduct(a, c);
        EXPECT_EQ(c, a * b);
        // Row vectors: (p * B) * A == p * (A * B).
        const Vector4 p(rnd.Uniform(-5, 5), rnd.Uniform(-5, 5), rnd.Uniform(-5, 5), 1.0f);
        const Vector4 ab = (a * b).TransformVector44(p), seq = a.TransformVector44(b.TransformVector44(p));
        for (u32 k = 0; k < 4; ++k)
            EXPECT_NEAR(ab[k], seq[k], 2e-2f);
        EXPECT_NEAR(a.Determinant44(), ToEigen(a).determinant(), 2e-3f * fmaxf(1.0f, fabsf(a.Determinant44())));
    }
}

TEST(Matrix44, InverseMatchesEigen)
{
    Random rnd;
    for (int i = 0; i < 200; ++i)
    {
        Matrix44 a = rnd.Mat(2);
        for (int k = 0; k < 4; ++k)
            a.m[5 * k] += (k % 2 ? 4.0f : -4.0f); // keep it well conditioned
        Matrix44 inv;
        ASSERT_TRUE(inv.SetInverse(a));
        EXPECT_LT(MaxAbsDiff(inv, FromEigen(ToEigen(a).inverse())), 1e-4f);
        EXPECT_LT(MaxAbsDiff(inv * a, Matrix44()), 1e-5f);
    }
    // Pivoting: a permutation with zeros on the diagonal still inverts.
    const Matrix44 perm(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1);
    Matrix44 inv;
    ASSERT_TRUE(inv.SetInverse(perm));
    EXPECT_EQ(inv * perm, Matrix44());
}

TEST(Matrix44, SingularInverseLeavesMatrixUnchanged)
{
    const Matrix44 zeroRow(1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3);
    Matrix44 m = zeroRow;
    EXPECT_FALSE(m.Invert());
    EXPECT_EQ(m, zeroRow);
    Matrix44 target;
    EXPECT_FALSE(target.SetInverse(zeroRow));
    EXPECT_EQ(target, zeroRow);
    // No tolerance: a tiny but non-zero pivot inverts.
    Matrix44 tiny;
    tiny.m[0] = 1e-30f;
    EXPECT_TRUE(tiny.Invert());
    EXPECT_EQ(tiny.m[0], 1e30f);
}

TEST(Matrix44, RotationMatchesQuaternion)
{
    Random rnd;
    for (int i = 0; i < 200; ++i)
    {
        const Quaternion a = rnd.UnitQuat(), b = rnd.UnitQuat();
        const Matrix44 ma = Matrix44().CreateRotation(a);
        // The matrix turns by the conjugate: Eigen's column form is R(q)^T.
        Eigen::Matrix4f e = Eigen::Matrix4f::Identity();
        e.block<3, 3>(0, 0) = ToEigen(a).toRotationMatrix().transpose();
        EXPECT_LT(MaxAbsDiff(ma, FromEigen(e)), 1e-5f);
        const Vector3 v = rnd.Vec(3);
        EXPECT_VEC3_NEAR(ma.TransformVector33(v), a.GetConjugate().TransformVector(v), 1e-5f);
        // The matrices multiply like the quaternions.
        EXPECT_LT(MaxAbsDiff(Matrix44().CreateRotation(a * b), ma * Matrix44().CreateRotation(b)), 1e-5f);
        // Rotate and Translate compose on the right (they apply first).
        const Matrix44 base = Matrix44().CreateTransfo(rnd.Vec(5), b, Vector3(2, 0.5f, 3));
        Matrix44 r = base;
        r.Rotate(a);
        EXPECT_LT(MaxAbsDiff(r, base * ma), 1e-5f);
        const Vector3 t = rnd.Vec(4);
        Matrix44 tr = base;
        tr.Translate(t);
        EXPECT_LT(MaxAbsDiff(tr, base * Matrix44().CreateTransfo(t, Quaternion())), 1e-5f);
    }
    Matrix44 m = Matrix44().CreateTransfo(Vector3(1, 2, 3), Quaternion().SetAngles(0.1f, 0.2f, 0.3f));
    const Matrix44 before = m;
    m.Rotate(Quaternion(0, 0, 0, -1));
    EXPECT_EQ(m, before);
}

TEST(Matrix44, TransfoCases)
{
    const Matrix44 m = Matrix44().CreateTransfo(Vector3(1, 2, 3), Quaternion(), Vector3(2, 2, 2));
    EXPECT_EQ(m.TransformVector34(Vector3(1, 0, 0)), Vector3(3, 2, 3));

    Matrix44 s = Matrix44().CreateTransfo(Vector3(0, 0, 0), Quaternion().SetAngles(0.3f, 0, 0));
    const Matrix44 before = s;
    s.Scale(Vector3(1.0000005f, 1, 1));
    EXPECT_EQ(s, before);

    // Parent * child applies the child first.
    const Matrix44 parent = Matrix44().CreateTransfo(Vector3(10, 0, 0), Quaternion());
    const Matrix44 child = Matrix44().CreateTransfo(Vector3(1, 0, 0), Quaternion(), 2.0f);
    EXPECT_EQ((parent * child).TransformVector34(Vector3(1, 0, 0)), Vector3(13, 0, 0));

    // Shear then scale, as rows: row1 += sx row0, row2 += sy row0 + sz row1.
    const Matrix44 sh = Matrix44().CreateTransfo(Vector3(0, 0, 0), Quaternion(), Vector3(1, 1, 1), Vector3(0.5f, 0, 0));
    EXPECT_EQ(sh.TransformVector33(Vector3(0, 1, 0)), Vector3(0.5f, 1, 0));
}

TEST(Matrix44, ExtractTransfo)
{
    Random rnd;
    for (int i = 0; i < 100; ++i)
    {
        const Vector3 t = rnd.Vec(10);
        const Quaternion q = rnd.UnitQuat();
        // The decomposition recovers the shear exactly when sx * sz = 0 (the
        // third row's shear by row 1 then carries no part of row 0).
        Vector3 shearIn(rnd.Uniform(-0.5f, 0.5f), rnd.Uniform(-0.5f, 0.5f), rnd.Uniform(-0.5f, 0.5f));
        (i % 2 ? shearIn.x : shearIn.z) = 0.0f;
        const Matrix44 m = Matrix44().CreateTransfo(t, q, Vector3(2, 3, 4), shearIn);
        Vector3 t2, scale, shear;
        Quaternion q2;
        ASSERT_TRUE(m.ExtractTransfo(t2, q2, scale, shear));
        EXPECT_VEC3_NEAR(t2, t, 1e-5f);
        EXPECT_LT(QuatDistance(q2, q), 1e-4f);
        // Rebuilding from the parts gives the matrix back.
        EXPECT_LT(MaxAbsDiff(Matrix44().CreateTransfo(t2, q2, scale, shear), m), 1e-4f);
    }
    const Quaternion q = Quaternion().SetAngles(0.2f, -0.4f, 0.9f);
    Vector3 t, scale, shear;
    Quaternion r;
    ASSERT_TRUE(Matrix44().CreateTransfo(Vector3(1, 2, 3), q, Vector3(2, 3, 4)).ExtractTransfo(t, r, scale, shear));
    EXPECT_VEC3_NEAR(scale, Vector3(2, 3, 4), 1e-5f);
    EXPECT_VEC3_NEAR(shear, Vector3(0, 0, 0), 1e-5f);
    EXPECT_LT(QuatDistance(r, q), 1e-5f);

    ASSERT_TRUE(Matrix44().CreateTransfo(Vector3(1, 2, 3), q, Vector3(-1, 1, 1)).ExtractTransfo(t, r, scale, shear));
    EXPECT_VEC3_NEAR(scale, Vector3(-1, -1, -1), 1e-5f);
    EXPECT_LT(QuatDistance(r, q * Quaternion().SetAxisAngle(Vector3(1, 0, 0), Math::kPi)), 1e-5f);

    Matrix44 proj;
    proj.m[15] = 5e-7f;
    t = Vector3(7, 7, 7);
    EXPECT_FALSE(proj.ExtractTransfo(t, r, scale, shear));
    EXPECT_EQ(t, Vector3(7, 7, 7));
}

TEST(Matrix44, Projections)
{
    const Matrix44 o = Matrix44().CreateOrtho(Vector2(1, -1), Vector2(1, 3), 0.5f, 10);
    EXPECT_EQ(o.m[0], 0.0f);
    EXPECT_EQ(o.m[12], 0.0f);
    EXPECT_EQ(o.m[5], 0.5f);

    // A frustum matrix as glFrustum defines it (column vectors), transposed.
    const float a = 0.6f, b = 0.5f, n = 0.5f, f = 100.0f;
    const Matrix44 p = Matrix44().CreatePersp(a, b, n, f);
    const float top = n * tanf(b), right = top * b / a;
    Eigen::Matrix4f e = Eigen::Matrix4f::Zero();
    e(0, 0) = 2 * n / (2 * right);
    e(1, 1) = 2 * n / (2 * top);
    e(2, 2) = -(f + n) / (f - n);
    e(2, 3) = -2 * f * n / (f - n);
    e(3, 2) = -1;
    EXPECT_LT(MaxAbsDiff(p, FromEigen(e)), 1e-5f);
    // Near maps to -1, far to +1.
    EXPECT_NEAR(p.TransformVector44(Vector3(0, 0, -n)).z, -1.0f, 1e-5f);
    EXPECT_NEAR(p.TransformVector44(Vector3(0, 0, -f)).z, 1.0f, 1e-4f);
    // On the camera plane w is exactly 0: the values come back undivided.
    EXPECT_EQ(p.TransformVector44(Vector3(1, 1, 0)), p.TransformVector34(Vector3(1, 1, 0)));

    // The full window as a tile is the plain projection; a quarter tile maps
    // its corner to the clip corner.
    EXPECT_LT(MaxAbsDiff(Matrix44().CreatePerspTile(a, b, n, f, 0, 0, 1, 1), p), 1e-6f);
    const Matrix44 tile = Matrix44().CreatePerspTile(a, b, n, f, 0.5f, 0.5f, 1, 1);
    const Vector3 c = tile.TransformVector44(Vector3(right, top, -n));
    EXPECT_NEAR(c.x, 1.0f, 1e-5f);
    EXPECT_NEAR(c.y, 1.0f, 1e-5f);
    const Vector3 c0 = tile.TransformVector44(Vector3(0, 0, -n));
    EXPECT_NEAR(c0.x, -1.0f, 1e-5f);
    EXPECT_NEAR(c0.y, -1.0f, 1e-5f);
}

TEST(Matrix44, ObliqueMovesNearPlane)
{
    const Matrix44 p = Matrix44().CreatePersp(0.8f, 0.6f, 1.0f, 100.0f);
    // A plane in view space in front of the camera, tilted; its positive side
    // faces away from the camera (C2 > 0 in clip space).
    const Plane plane(Vector3(-0.2f, -0.1f, -1.0f), Vector3(0, 0, -5));
    const Matrix44 clip = Matrix44().CreateOblique(p, plane);
    const Matrix44 combined = clip * p;
    const Vector3 onPlane[] = {Vector3(0, 0, -5), Vector3(1, 0, -5.2f), Vector3(0, 1, -5.1f)};
    for (const Vector3& v : onPlane)
    {
        ASSERT_NEAR(plane.DistanceTo(v), 0.0f, 1e-5f);
        EXPECT_NEAR(combined.TransformVector44(v).z, -1.0f, 1e-4f);
    }
    // Beyond the plane is inside the clip volume, before it is clipped.
    EXPECT_GT(combined.TransformVector44(Vector3(0, 0, -8)).z, -1.0f);
    EXPECT_LT(combined.TransformVector44(Vector3(0, 0, -3)).z, -1.0f);
}

TEST(Matrix44, LookAtAndBillboards)
{
    const Matrix44 l = Matrix44().CreateLookAt(Vector3(0, 0, 0), Vector3(0, 0, 5), Vector3(0, 1, 0));
    EXPECT_EQ(l, Matrix44());
    const Matrix44 l2 = Matrix44().CreateLookAt(Vector3(1, 2, 3), Vector3(4, 2, 3), Vector3(0, 1, 0));
    EXPECT_VEC3_NEAR(l2.TransformVector33(Vector3(0, 0, 1)), Vector3(1, 0, 0), 1e-6f);
    EXPECT_VEC3_NEAR(l2.TransformVector34(Vector3(0, 0, 0)), Vector3(1, 2, 3), 0);

    // A point billboard turns its Z axis away from the camera.
    const Matrix44 pb = Matrix44().CreatePointBillboardTransfo(Vector3(0, 0, 5), Vector3(0, 0, 0), Vector3(0, 1, 0), 2.0f);
    EXPECT_VEC3_NEAR(pb.TransformVector33(Vector3(0, 0, 1)), Vector3(0, 0, 2), 1e-6f);
    EXPECT_VEC3_NEAR(pb.TransformVector33(Vector3(0, 1, 0)), Vector3(0, 2, 0), 1e-6f);
    // An axis billboard keeps its Y on the axis.
    const Matrix44 ab = Matrix44().CreateAxisBillboardTransfo(Vector3(3, 0, 0), Vector3(0, 1, 0), Vector3(0, 1, 0),
                                                              Vector3(1, 1, 1));
    EXPECT_VEC3_NEAR(ab.TransformVector33(Vector3(0, 1, 0)), Vector3(0, 1, 0), 1e-6f);
    EXPECT_VEC3_NEAR(ab.TransformVector34(Vector3(0, 0, 0)), Vector3(3, 0, 0), 0);
}

TEST(Matrix44, BatchTransformsWithStrides)
{
    struct Vertex
    {
        Vector3 pos;
        float pad;
    };
    const Vertex src[3] = {{Vector3(1, 0, 0), 9}, {Vector3(0, 1, 0), 9}, {Vector3(0, 0, 1), 9}};
    Vector3 dst[3];
    const Matrix44 m = Matrix44().CreateTransfo(Vector3(10, 20, 30), Quaternion(), 2.0f);
    m.BatchTransformVector34(3, &src[0].pos, sizeof(Vertex), dst, sizeof(Vector3));
    EXPECT_EQ(dst[1], Vector3(10, 22, 30));
    m.BatchTransformVector33(3, &src[0].pos, sizeof(Vertex), dst, sizeof(Vector3));
    EXPECT_EQ(dst[2], Vector3(0, 0, 2));
    m.BatchTransformVector44(3, &src[0].pos, sizeof(Vertex), dst, sizeof(Vector3));
    EXPECT_EQ(dst[0], Vector3(12, 20, 30));
}
