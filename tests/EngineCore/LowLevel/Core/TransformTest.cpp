/*
 * Checks Transform against three references: Eigen compositions, its own cached matrices and
 * values worked out by hand. Setters change the placement relative to the parent and raise flags,
 * Update rebuilds the cached matrices, and getters and conversions carry values between local,
 * parent and global space. Translation and rotation are often read straight after a setter, while
 * the tests call Update before they read a matrix that a change has made stale. Chain supplies
 * random three-level hierarchies, and the later tests build small cases for inheritance flags,
 * switches, targets, reparenting and renormalisation.
 */
#include "MathsTestHelpers.h"

#include "EngineCore/LowLevel/Core/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Halvane::EngineCore;
using namespace MathsTest;

namespace {

const Transform::Space kG = Transform::kGlobalSpace;
const Transform::Space kP = Transform::kParentSpace;
const Transform::Space kL = Transform::kLocalSpace;

// Eigen affine map of one transform's local-to-parent rule (no shear):
// scale, then the rotation matrix of q (Eigen's rotation by the conjugate),
// then the translation.
Eigen::Affine3f LocalToParentEigen(const Vector3& t, const Quaternion& q, const Vector3& s)
{
    // Eigen applies the rightmost factor first, so a point is scaled, then rotated, then moved.
    return Eigen::Translation3f(t.x, t.y, t.z) * ToEigen(q).conjugate() * Eigen::Scaling(s.x, s.y, s.z);
}

// Three linked transforms plus the raw values given to them, from which a test can compose the
// expected result on its own.
struct Chain
{
    Transform root, mid, leaf;
    Vector3 t[3];
    Quaternion q[3];
    Vector3 s[3];

    explicit Chain(Random& rnd, bool scaled = true)
    {
        Transform* all[3] = {&root, &mid, &leaf};
        for (int i = 0; i < 3; ++i)
        {
            t[i] = rnd.Vec(5);
            q[i] = rnd.UnitQuat();
            // Factors from 0.5 to 2 stay clear of zero, so the global matrix can be inverted. The
            // unscaled form is for tests that read unit axes out of the matrix.
            s[i] = scaled ? Vector3(rnd.Uniform(0.5f, 2), rnd.Uniform(0.5f, 2), rnd.Uniform(0.5f, 2)) : Vector3(1, 1, 1);
            all[i]->SetTranslation(t[i], kP);
            all[i]->SetRotation(q[i], kP);
            all[i]->SetScale(s[i]);
        }
        // With false the values set above are kept as they are and now count relative to the new
        // parent.
        mid.SetParent(&root, false);
        leaf.SetParent(&mid, false);
        // Updating the leaf is enough, since stale parents are updated first.
        leaf.Update();
    }
};

} // namespace

TEST(Transform, DefaultsAndFlags)
{
    Transform t;
    // 0x1F0000 holds the inherit bits that ParentChildCases clears and sets. The 0x2 lies within
    // the low six bits, which are zero after Update.
    EXPECT_EQ(t.GetFlags(), 0x1F0002u);
    EXPECT_FALSE(t.IsUpToDate());
    t.Update();
    EXPECT_TRUE(t.IsUpToDate());
    EXPECT_EQ(t.GetFlags() & 0x3Fu, 0u);
    EXPECT_EQ(t.GetGlobalMatrix(), Matrix44());
    EXPECT_EQ(t.GetDirection(kL), Vector3(0, 0, -1));
    EXPECT_EQ(t.GetDirection(kG), Vector3(0, 0, -1));

    // The scale flag has a tolerance: being off by 0.0005 still counts as no scale, while 0.001
    // counts as scale.
    t.SetScale(Vector3(1.0005f, 1, 1));
    t.Update();
    EXPECT_EQ(t.GetFlags() & Transform::kFlagHasScale, 0u);
    t.SetScale(Vector3(1.001f, 1, 1));
    t.Update();
    EXPECT_NE(t.GetFlags() & Transform::kFlagHasScale, 0u);

    t.SetTranslation(Vector3(1, 0, 0), kP);
    // The setter raises these bits at once, before any Update.
    EXPECT_EQ(t.GetFlags() & 0x6u, 0x6u);
    t.SetTranslation(Vector3(0, 0, 0), kP);
    t.Update();
    // Update derives this flag from the value itself, so moving back to zero clears it again.
    EXPECT_EQ(t.GetFlags() & Transform::kFlagHasTranslation, 0u);
    // The rotation is renormalised by Update.
    t.SetRotation(Quaternion(0, 0, 2, 0), kP);
    t.Update();
    // (0, 0, 2, 0) has length 2 and must come out with length 1.
    EXPECT_FLOAT_EQ(t.GetRotation(kP).Length(), 1.0f);
}

// The cached global matrix agrees with the conversions and with Eigen's
// composition of the same placements.
TEST(Transform, GlobalMatrixMatchesEigenAndConversions)
{
    Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        Chain c(rnd);
        // The root stands leftmost because a leaf point passes through the leaf first, then mid,
        // then root.
        const Eigen::Affine3f e = LocalToParentEigen(c.t[0], c.q[0], c.s[0]) *
                                  LocalToParentEigen(c.t[1], c.q[1], c.s[1]) *
                                  LocalToParentEigen(c.t[2], c.q[2], c.s[2]);
        EXPECT_LT(MaxAbsDiff(c.leaf.GetGlobalMatrix(), FromEigen(e.matrix())), 1e-4f);
        // The tolerance is wider than for the forward matrix: three levels scaled by 0.5 invert to
        // a factor of 8, which enlarges rounding errors.
        EXPECT_LT(MaxAbsDiff(c.leaf.GetInverseGlobalMatrix(), FromEigen(e.inverse().matrix())), 1e-3f);

        const Vector3 p = rnd.Vec(3);
        Vector3 g = p;
        // With all four switches on, the conversion applies the whole placement, as the matrix
        // does.
        c.leaf.LocalToGlobal(g, true, true, true, true);
        EXPECT_VEC3_NEAR(g, c.leaf.GetGlobalMatrix().TransformVector34(p), 1e-4f);
        // ... and back.
        c.leaf.GlobalToLocal(g, true, true, true, true);
        EXPECT_VEC3_NEAR(g, p, 1e-4f);
        // Global translation is the image of the local origin.
        EXPECT_VEC3_NEAR(c.leaf.GetTranslation(kG), c.leaf.GetGlobalMatrix().TransformVector34(Vector3()), 1e-4f);
        // The leaf's own translation is a point in mid's local space, so mid's conversion must
        // take it to the leaf's global position.
        Vector3 viaParent = c.t[2];
        c.mid.LocalToGlobal(viaParent, true, true, true, true);
        EXPECT_VEC3_NEAR(c.leaf.GetTranslation(kG), viaParent, 1e-5f);
        // ParentToGlobal is the parent's LocalToGlobal.
        Vector3 pg = p;
        c.leaf.ParentToGlobal(pg, true, true, true, true);
        EXPECT_VEC3_NEAR(pg, c.mid.GetGlobalMatrix().TransformVector34(p), 1e-4f);
        c.leaf.GlobalToParent(pg, true, true, true, true);
        EXPECT_VEC3_NEAR(pg, p, 1e-4f);
    }
}

TEST(Transform, GlobalRotationAndAxes)
{
    Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        Chain c(rnd, false);
        // Without scale the global matrix is the rotation matrix of the global rotation.
        const Quaternion g = c.leaf.GetRotation(kG);
        // Eigen's product applies the right factor first, the engine's the left one, so this
        // equals c.q[0] * c.q[1] * c.q[2] in engine order.
        const Eigen::Quaternionf e = ToEigen(c.q[2]) * ToEigen(c.q[1]) * ToEigen(c.q[0]);
        EXPECT_LT(QuatDistance(g, FromEigen(e)), 1e-5f);
        Matrix44 r = Matrix44().CreateTransfo(c.leaf.GetTranslation(kG), g);
        EXPECT_LT(MaxAbsDiff(r, c.leaf.GetGlobalMatrix()), 1e-4f);
        const Matrix44& m = c.leaf.GetGlobalMatrix();
        // The axes lie in elements 0-2, 4-6 and 8-10, and the viewing direction is the negated Z
        // axis.
        EXPECT_VEC3_NEAR(c.leaf.GetXAxis(kG), Vector3(m[0], m[1], m[2]), 1e-5f);
        EXPECT_VEC3_NEAR(c.leaf.GetYAxis(kG), Vector3(m[4], m[5], m[6]), 1e-5f);
        EXPECT_VEC3_NEAR(c.leaf.GetZAxis(kG), Vector3(m[8], m[9], m[10]), 1e-5f);
        EXPECT_VEC3_NEAR(c.leaf.GetDirection(kG), -Vector3(m[8], m[9], m[10]), 1e-5f);

        // Orientation conversions undo each other.
        Quaternion q = rnd.UnitQuat();
        const Quaternion q0 = q;
        c.leaf.LocalToGlobal(q);
        c.leaf.GlobalToLocal(q);
        EXPECT_LT(QuatDistance(q, q0), 1e-5f);
        c.leaf.LocalToParent(q);
        c.leaf.ParentToLocal(q);
        EXPECT_LT(QuatDistance(q, q0), 1e-5f);

        // Setting global values through a parent gives them back.
        const Vector3 wanted = rnd.Vec(7);
        // The leaf has to turn the global value into one relative to mid; reading it back without
        // an Update checks that both directions agree.
        c.leaf.SetTranslation(wanted, kG);
        EXPECT_VEC3_NEAR(c.leaf.GetTranslation(kG), wanted, 1e-4f);
        const Quaternion wantedQ = rnd.UnitQuat();
        c.leaf.SetRotation(wantedQ, kG);
        EXPECT_LT(QuatDistance(c.leaf.GetRotation(kG), wantedQ), 1e-5f);

        // Rotating in global space turns the global orientation after the old one.
        const Quaternion before = c.leaf.GetRotation(kG);
        const Quaternion turn = rnd.UnitQuat();
        c.leaf.Rotate(turn, kG);
        c.leaf.Update();
        // The engine's product applies its left operand first, hence the turn on the left.
        EXPECT_LT(QuatDistance(c.leaf.GetRotation(kG), turn * before), 1e-4f);
        // The same as a matrix: the turn applies after the old global matrix.
        const Matrix44 expect = Matrix44().CreateRotation(turn) * Matrix44().CreateRotation(before);
        // Just the nine rotation elements are compared, because the leaf still has the translation
        // set above and the expected matrix has none.
        const Matrix44& now = c.leaf.GetGlobalMatrix();
        for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_NEAR(now[k], expect[k], 1e-4f);
    }
}

TEST(Transform, ParentChildCases)
{
    Transform parent, child;
    parent.SetTranslation(Vector3(10, 0, 0), kP);
    parent.SetRotation(Quaternion().SetAngles(0, Math::kHalfPi, 0), kP);
    child.SetTranslation(Vector3(1, 0, 0), kP);
    child.SetParent(&parent, false);
    EXPECT_NE(child.GetFlags() & Transform::kFlagHasParent, 0u);

    // The child's translation is a point in the parent's space, so converting it through the
    // parent gives the child's global position.
    Vector3 expect(1, 0, 0);
    parent.LocalToGlobal(expect, true, true, true, true);
    EXPECT_VEC3_NEAR(child.GetTranslation(kG), expect, 1e-6f);
    Vector3 back = expect;
    child.GlobalToLocal(back, true, true, true, true);
    // Seen from its own local space, a transform sits at the origin.
    EXPECT_VEC3_NEAR(back, Vector3(0, 0, 0), 1e-5f);

    // Inheriting translation and rotation only: still an exact round trip.
    child.SetFlags((child.GetFlags() & ~0x1C0000u) | 0x30000u);
    child.SetScale(Vector3(2, 1, 3));
    // Scale is not among the inherited parts now, so this 1.5 must not stretch the child's points.
    parent.SetScale(Vector3(1.5f, 1, 1));
    parent.Update();
    child.Update();
    const Vector3 v(0.3f, -2, 4);
    Vector3 w = v;
    child.LocalToGlobal(w, true, true, true, true);
    EXPECT_VEC3_NEAR(w, child.GetGlobalMatrix().TransformVector34(v), 1e-5f);
    child.GlobalToLocal(w, true, true, true, true);
    EXPECT_VEC3_NEAR(w, v, 1e-5f);

    // A child that inherits nothing is placed as if it had no parent.
    Transform loose;
    loose.SetTranslation(Vector3(1, 2, 3), kP);
    loose.SetParent(&parent, false);
    loose.SetFlags(loose.GetFlags() & ~0x1F0000u);
    loose.Update();
    // Exact equality holds because no parent value enters the result, although the parent is
    // moved, turned and scaled.
    EXPECT_EQ(loose.GetTranslation(kG), Vector3(1, 2, 3));
    EXPECT_EQ(loose.GetGlobalMatrix(), Matrix44().CreateTransfo(Vector3(1, 2, 3), Quaternion()));

    // A stale parent is updated first.
    parent.SetTranslation(Vector3(20, 0, 0), kP);
    // Only the parent was touched, yet the child reports itself stale, because its global matrix
    // depends on the parent.
    EXPECT_FALSE(child.IsUpToDate());
    child.Update();
    EXPECT_TRUE(parent.IsUpToDate());
    // Element 12 is the X translation of the matrix.
    EXPECT_NEAR(child.GetGlobalMatrix()[12], child.GetTranslation(kG).x, 1e-5f);

    EXPECT_FLOAT_EQ(child.GetGlobalUniformScale(), 2.0f); // scale not inherited now
    child.SetFlags(child.GetFlags() | Transform::kFlagInheritScale);
    // The uniform scale is the mean of the three factors: (2 + 1 + 3) / 3 = 2 for the child, times
    // (1.5 + 1 + 1) / 3 for the parent, about 2.333.
    EXPECT_FLOAT_EQ(child.GetGlobalUniformScale(), 2.0f * (3.5f / 3.0f));
}

TEST(Transform, ConversionSwitches)
{
    Transform t;
    t.SetTranslation(Vector3(1, 2, 3), kP);
    t.SetRotation(Quaternion().SetAngles(0.3f, 0.2f, 0.1f), kP);
    t.SetScale(Vector3(2, 2, 2));
    t.SetShear(Vector3(0.5f, 0.25f, 0));
    t.Update();

    Vector3 v(1, 1, 1);
    t.ParentToLocal(v, false, false, false, true); // shear is not undone
    EXPECT_EQ(v, Vector3(1, 1, 1));

    Vector3 o(0, 0, 0);
    // The first switch is the translation: with it alone the origin lands on (1, 2, 3). The other
    // three leave the origin where it is.
    t.LocalToParent(o, true, false, false, false);
    EXPECT_EQ(o, Vector3(1, 2, 3));
    o = Vector3(0, 0, 0);
    t.LocalToParent(o, false, true, true, true);
    EXPECT_EQ(o, Vector3(0, 0, 0));

    // Scale then shear.
    Transform s;
    s.SetScale(Vector3(2, 3, 4));
    s.SetShear(Vector3(0.5f, 0.25f, 0.125f));
    s.Update();
    Vector3 p(1, 1, 1);
    s.LocalToParent(p, true, true, true, true);
    // Scaling gives (2, 3, 4). Shear then adds 1.5 + 1 to X and 0.5 to Y, for (4.5, 3.5, 4).
    EXPECT_VEC3_NEAR(p, Vector3(2 + 0.5f * 3 + 0.25f * 4, 3 + 0.125f * 4, 4), 1e-6f);
    // Without a cross term (shear x or z zero) the matrix follows the same rule.
    s.SetShear(Vector3(0.5f, 0.25f, 0));
    s.Update();
    p = Vector3(1, -2, 0.5f);
    Vector3 q = p;
    s.LocalToParent(q, true, true, true, true);
    // The point scales to (2, -6, 2), and shear adds -3 + 0.5 to X, so both ways must give (-0.5,
    // -6, 2).
    EXPECT_VEC3_NEAR(q, s.GetGlobalMatrix().TransformVector34(p), 1e-6f);

    // Sphere conversions.
    Transform z;
    z.SetTranslation(Vector3(5, 0, 0), kP);
    z.SetScale(Vector3(2, 2, 2));
    z.Update();
    Sphere sp(Vector3(1, 0, 0), 1.5f);
    // The centre goes to 1 * 2 + 5 = 7 and the radius to 1.5 * 2 = 3. GlobalToLocal undoes this,
    // as there is no parent in between.
    z.LocalToParent(sp);
    EXPECT_VEC3_NEAR(sp.centre, Vector3(7, 0, 0), 1e-6f);
    EXPECT_NEAR(sp.radius, 3.0f, 1e-5f);
    z.GlobalToLocal(sp);
    EXPECT_VEC3_NEAR(sp.centre, Vector3(1, 0, 0), 1e-6f);
    EXPECT_NEAR(sp.radius, 1.5f, 1e-5f);
    z.LocalToGlobal(sp);
    EXPECT_NEAR(sp.radius, 3.0f, 1e-5f);
    // A mirrored transform keeps a positive radius.
    z.SetScale(Vector3(-2, -1, -1));
    z.Update();
    Sphere mirrored(Vector3(0, 0, 0), 1.5f);
    z.LocalToGlobal(mirrored);
    // 3 is 1.5 times 2, the size of the largest factor; the mean size of 4/3 would give 2.
    EXPECT_NEAR(mirrored.radius, 3.0f, 1e-6f);
}

TEST(Transform, Setters)
{
    const Quaternion q = Quaternion().SetAngles(0.4f, -0.3f, 1.2f);
    Transform a, b;
    a.SetRotation(Quaternion().SetAngles(0.1f, 0.2f, 0.3f), kP);
    // Both start from the same rotation, so any difference below comes from the two calls.
    b = a;
    a.Rotate(q, kL);
    b.SetRotation(q, kL); // local SetRotation turns, it does not assign
    EXPECT_EQ(a.GetRotation(kP), b.GetRotation(kP));
    // The conjugate is the opposite turn, so the starting rotation comes back up to rounding.
    a.Rotate(q.GetConjugate(), kL);
    EXPECT_LT(QuatDistance(a.GetRotation(kP), Quaternion().SetAngles(0.1f, 0.2f, 0.3f)), 1e-5f);

    // Local translation moves along the transform's own axes (no scale).
    Transform m;
    m.SetRotation(Quaternion().SetAngles(0, Math::kHalfPi, 0), kP);
    m.SetScale(Vector3(3, 3, 3));
    m.Update();
    // Moves one unit along the turned Z axis; the scale of 3 must not lengthen the step.
    m.Translate(Vector3(0, 0, 1), kL);
    EXPECT_VEC3_NEAR(m.GetTranslation(kP), m.GetZAxis(kP), 1e-6f);
    // In local space this adds to the position as well: 1 + 2 = 3 units along Z.
    m.SetTranslation(Vector3(0, 0, 2), kL);
    EXPECT_VEC3_NEAR(m.GetTranslation(kP), m.GetZAxis(kP) * 3.0f, 1e-6f);

    // RotateAround: the pivot itself stays; a quarter turn about Y moves (1, 0, 0).
    Transform r;
    r.SetTranslation(Vector3(4, 5, 6), kP);
    r.RotateAround(Vector3(4, 5, 6), q, kP);
    EXPECT_VEC3_NEAR(r.GetTranslation(kP), Vector3(4, 5, 6), 1e-6f);
    r.SetTranslation(Vector3(1, 0, 0), kP);
    const Quaternion quarter = Quaternion().SetAxisAngle(Vector3(0, 1, 0), Math::kHalfPi);
    r.RotateAround(Vector3(0, 0, 0), quarter, kP);
    EXPECT_VEC3_NEAR(r.GetTranslation(kP), quarter.TransformVector(Vector3(1, 0, 0)), 1e-6f);
    // RotateAround moves the position about the pivot and leaves the orientation alone.
    EXPECT_EQ(r.GetRotation(kP), Quaternion());
    const Vector3 before = r.GetTranslation(kP);
    // Here an unknown space value does nothing, unlike in the getters and setters below, which
    // take it as local.
    r.RotateAround(Vector3(0, 0, 0), quarter, (Transform::Space)7);
    EXPECT_EQ(r.GetTranslation(kP), before);

    // A space value above 2 counts as local for getters and setters.
    const Transform::Space kOther = (Transform::Space)5;
    Transform u, l;
    u.SetRotation(q, kP);
    l = u;
    u.Rotate(q, kOther);
    l.Rotate(q, kL);
    EXPECT_EQ(u.GetRotation(kP), l.GetRotation(kP));
    u.SetTranslation(Vector3(1, 2, 3), kOther);
    l.SetTranslation(Vector3(1, 2, 3), kL);
    EXPECT_EQ(u.GetTranslation(kP), l.GetTranslation(kP));
    // In its own space a transform has no translation, no rotation and plain unit axes.
    EXPECT_EQ(u.GetTranslation(kOther), Vector3(0, 0, 0));
    EXPECT_EQ(u.GetRotation(kOther), Quaternion());
    EXPECT_EQ(u.GetYAxis(kOther), Vector3(0, 1, 0));
    EXPECT_FALSE(u.HasTranslation(kOther));
    EXPECT_TRUE(u.HasTranslation(kP));

    // Interpolation clamps t; NaN counts as 0.
    Transform i;
    i.InterpolateTranslation(Vector3(0, 0, 0), Vector3(2, 4, 6), kP, 1.7f);
    EXPECT_EQ(i.GetTranslation(kP), Vector3(2, 4, 6));
    i.InterpolateTranslation(Vector3(1, 1, 1), Vector3(2, 4, 6), kP, -3);
    EXPECT_EQ(i.GetTranslation(kP), Vector3(1, 1, 1));
    // The start differs from the previous result (1, 1, 1), so a call that did nothing on NaN
    // would be noticed.
    i.InterpolateTranslation(Vector3(1, 2, 1), Vector3(2, 4, 6), kP, std::nanf(""));
    EXPECT_EQ(i.GetTranslation(kP), Vector3(1, 2, 1));
    i.InterpolateTranslation(Vector3(0, 0, 0), Vector3(2, 4, 6), kP, 0.5f);
    EXPECT_EQ(i.GetTranslation(kP), Vector3(1, 2, 3));
    i.InterpolateRotation(Quaternion(), q, kP, 1.0f);
    EXPECT_LT(QuatDistance(i.GetRotation(kP), q), 1e-6f);
}

TEST(Transform, Target)
{
    Transform parent, t;
    parent.SetRotation(Quaternion().SetAngles(0.2f, 0.9f, 0), kP);
    parent.SetTranslation(Vector3(1, 1, 1), kP);
    t.SetTranslation(Vector3(0, 1, 0), kP);
    t.SetParent(&parent, false);
    t.Update();
    const Quaternion start = t.GetRotation(kP);

    const Vector3 pos = t.GetTranslation(kG);
    // None of these three calls may turn the transform: no usable up vector, no direction to look
    // along, or a negative factor.
    t.Target(Vector3(5, 5, 5), Vector3(0, 0, 0), 1, kG); // null up
    t.Target(pos, Vector3(0, 1, 0), 1, kG);              // target at the position
    t.Target(Vector3(5, 5, 5), Vector3(0, 1, 0), -0.5f, kG);
    EXPECT_EQ(t.GetRotation(kP), start);

    const Vector3 target(7, -2, 3);
    t.Target(target, Vector3(0, 1, 0), 1, kL); // the space argument is not used
    // The target and the position are both global points, so the direction is compared in global
    // space even under a turned parent.
    EXPECT_VEC3_NEAR(t.GetDirection(kG), (target - pos).Normalize(), 1e-5f);
    // Up stays as close to Y as possible: the global X axis is horizontal.
    EXPECT_NEAR(t.GetXAxis(kG).y, 0.0f, 1e-5f);

    // A factor of 0.5 turns half way.
    Transform h;
    h.Target(Vector3(1, 0, 0), Vector3(0, 1, 0), 0.5f, kG);
    Vector3 axis;
    float angle;
    ASSERT_TRUE(h.GetRotation(kG).GetAxisAngle(axis, angle));
    // The unturned transform looks along -Z and the target lies along +X, 90 degrees away, so half
    // the way is 45 degrees.
    EXPECT_NEAR(angle, Math::kHalfPi * 0.5f, 1e-5f);
}

TEST(Transform, SetParentKeepsGlobalPlacement)
{
    Transform parent, other, child;
    parent.SetTranslation(Vector3(3, 0, -2), kP);
    parent.SetRotation(Quaternion().SetAngles(0.3f, 1.0f, -0.2f), kP);
    // A uniform scale can pass into the child's own scale. An uneven one under a rotation would
    // leave a shear, and the global matrix could not be kept by scale alone.
    parent.SetScale(Vector3(2, 2, 2));
    other.SetTranslation(Vector3(-5, 1, 0), kP);
    other.SetRotation(Quaternion().SetAngles(0, -0.6f, 0.4f), kP);
    child.SetTranslation(Vector3(1, 2, 3), kP);
    child.SetRotation(Quaternion().SetAngles(0.5f, 0, 0), kP);
    child.SetParent(&parent, false);
    // Clears the changed bit, so the next check can tell that setting the same parent raises
    // nothing.
    child.Update();

    // Same parent: nothing, the changed bit stays clear.
    child.SetParent(&parent, true);
    EXPECT_EQ(child.GetFlags() & Transform::kFlagChanged, 0u);

    const Vector3 pos = child.GetTranslation(kG);
    const Quaternion rot = child.GetRotation(kG);
    const Matrix44 global = child.GetGlobalMatrix();

    child.SetParent(&other, true);
    EXPECT_NE(child.GetFlags() & Transform::kFlagChanged, 0u);
    EXPECT_VEC3_NEAR(child.GetTranslation(kG), pos, 1e-4f);
    EXPECT_LT(QuatDistance(child.GetRotation(kG), rot), 1e-5f);
    // The matrix is cached and must be rebuilt before it can be compared, while the getters above
    // already follow the new parent.
    child.Update();
    EXPECT_LT(MaxAbsDiff(child.GetGlobalMatrix(), global), 1e-4f);

    child.SetParent(nullptr, true);
    EXPECT_EQ(child.GetFlags() & Transform::kFlagHasParent, 0u);
    EXPECT_VEC3_NEAR(child.GetTranslation(kG), pos, 1e-4f);
    EXPECT_LT(QuatDistance(child.GetRotation(kG), rot), 1e-5f);
    // The child began with scale 1 and took over the factor 2 when it left the first parent; the
    // second parent has no scale to add.
    EXPECT_VEC3_NEAR(child.GetScale(), Vector3(2, 2, 2), 1e-5f);
    child.Update();
    EXPECT_LT(MaxAbsDiff(child.GetGlobalMatrix(), global), 1e-4f);

    // A cycle is refused.
    Transform a, b;
    b.SetParent(&a, false);
    a.SetParent(&b, false);
    // With a loop, updating the parents first would have no end, so the call leaves the parent
    // unset. A transform cannot be its own parent either.
    EXPECT_EQ(a.GetParent(), nullptr);
    a.SetParent(&a, false);
    EXPECT_EQ(a.GetParent(), nullptr);
}

TEST(Transform, SingularGlobalMatrixKeepsCopy)
{
    Transform t;
    t.SetScale(Vector3(0, 1, 1));
    t.Update();
    // A zero X scale makes the determinant zero, so no inverse exists and the global matrix is
    // returned in its place.
    EXPECT_EQ(t.GetInverseGlobalMatrix(), t.GetGlobalMatrix());
}

// An update normalises a rotation off unit length, and leaves one it has
// normalised exactly as it is: a second update (an object saved, loaded
// and updated again) changes no bit. The first row is the rotation of a
// record that once saved different bytes each time.
TEST(Transform, UpdateNormalisesARotationOnce)
{
    // The lengths range from about 6.9 million in the first row, through sqrt(30) and about 0.975,
    // to exactly 1 in the last. Hexadecimal floats fix the first row to the bit.
    const Quaternion rows[] = {
        Quaternion(0.0f, 0.0f, std::ldexp(0x1.c2p0f, -31), std::ldexp(0x1.a82cp0f, 22)),
        Quaternion(1.0f, 2.0f, 3.0f, 4.0f),
        Quaternion(0.3f, -0.2f, 0.9f, 0.1f),
        Quaternion(0.0f, 0.0f, 0.0f, 1.0f),
    };
    for (const Quaternion& q : rows)
    {
        Transform t;
        t.SetStoredValues(Vector3(0, 0, 0), q, Vector3(1, 1, 1), Vector3(0, 0, 0));
        t.Update();
        const Quaternion once = t.GetRotation(Transform::kParentSpace);
        // Computed in double so that the reference does not carry the float rounding under test.
        const double l = std::sqrt((double)q.x * q.x + (double)q.y * q.y + (double)q.z * q.z + (double)q.w * q.w);
        EXPECT_NEAR(once.x, q.x / l, 1e-6) << q.w;
        EXPECT_NEAR(once.y, q.y / l, 1e-6) << q.w;
        EXPECT_NEAR(once.z, q.z / l, 1e-6) << q.w;
        EXPECT_NEAR(once.w, q.w / l, 1e-6) << q.w;
        // Feeds back the very floats that the first update produced, as loading a saved object
        // would.
        t.SetStoredValues(Vector3(0, 0, 0), once, Vector3(1, 1, 1), Vector3(0, 0, 0));
        t.Update();
        const Quaternion twice = t.GetRotation(Transform::kParentSpace);
        // Compares bytes, which is stricter than ==, since 0 and -0 are equal as floats.
        EXPECT_EQ(std::memcmp(&once, &twice, sizeof(Quaternion)), 0) << q.w;
    }
}
