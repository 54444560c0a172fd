/*
 * Builds, modifies, inverts and takes apart transforms held as sixteen floats for row vectors. The
 * Create functions overwrite the whole matrix, usually starting from SetIdentity or from zeros,
 * while Scale, Rotate and Translate change the existing one in its own local space. The placement
 * builders write axis rows and a translation row, then finish through Scale, so scaling acts
 * before the rotation and never touches the translation. The projection builders share one frustum
 * writer. CreateOblique relies on SetInverse to carry a plane into clip space.
 */
#include "EngineCore/LowLevel/Core/Matrix44.h"

#include "EngineCore/LowLevel/Core/Plane.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Drops the fourth element, so row arithmetic built on Row and SetRow leaves column 3 (m3, m7,
// m11, m15) as it was.
inline Vector3 Row(const float* m, u32 i) { return Vector3(m[4 * i], m[4 * i + 1], m[4 * i + 2]); }

inline void SetRow(float* m, u32 i, const Vector3& v)
{
    m[4 * i] = v.x;
    m[4 * i + 1] = v.y;
    m[4 * i + 2] = v.z;
}

// The 3 x 3 rotation part of q into m (rows 0 to 2, columns 0 to 2).
void WriteRotation(float* m, const Quaternion& q)
{
    if (q.IsNeutral())
    {
        m[0] = 1.0f; m[1] = 0.0f; m[2] = 0.0f;
        m[4] = 0.0f; m[5] = 1.0f; m[6] = 0.0f;
        m[8] = 0.0f; m[9] = 0.0f; m[10] = 1.0f;
        return;
    }
    // Dividing by the squared length makes the result a pure rotation even when q is not of unit
    // length; q must not be all zero. For x = y = 0 and z = w = 0.7071, s is 2 and row 0 becomes
    // (0, -1, 0), so the X axis maps to -Y.
    const float s = 2.0f / (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    m[0] = 1.0f - s * (yy + zz);
    m[1] = s * (xy - wz);
    m[2] = s * (xz + wy);
    m[4] = s * (xy + wz);
    m[5] = 1.0f - s * (xx + zz);
    m[6] = s * (yz - wx);
    m[8] = s * (xz - wy);
    m[9] = s * (yz + wx);
    m[10] = 1.0f - s * (xx + yy);
}

// Frustum projection from the near rectangle; every other element 0.
void WriteFrustum(float* m, float left, float right, float bottom, float top, float n, float f)
{
    for (u32 i = 0; i < 16; ++i)
        m[i] = 0.0f;
    m[0] = 2.0f * n / (right - left);
    m[5] = 2.0f * n / (top - bottom);
    m[8] = (right + left) / (right - left);
    m[9] = (top + bottom) / (top - bottom);
    m[10] = -(f + n) / (f - n);
    m[11] = -1.0f;
    m[14] = -2.0f * f * n / (f - n);
}

// Walks both arrays by byte strides, so a vector can be read from or written into larger vertex
// records; the bytes between destination vectors stay untouched. A count of 0 does nothing.
template <typename Fn>
inline void Batch(u32 count, const Vector3* src, u32 srcStride, Vector3* dst, u32 dstStride, Fn fn)
{
    const u8* s = reinterpret_cast<const u8*>(src);
    u8* d = reinterpret_cast<u8*>(dst);
    for (u32 i = 0; i < count; ++i, s += srcStride, d += dstStride)
        *reinterpret_cast<Vector3*>(d) = fn(*reinterpret_cast<const Vector3*>(s));
}

} // namespace

Matrix44& Matrix44::SetIdentity()
{
    // The diagonal elements are 0, 5, 10 and 15, the multiples of 5.
    for (u32 i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    return *this;
}

Matrix44& Matrix44::CreateRotation(const Quaternion& q)
{
    // WriteRotation fills only nine elements, so row 3 and column 3 must be set first.
    SetIdentity();
    WriteRotation(m, q);
    return *this;
}

Matrix44& Matrix44::CreateTransfo(const Vector3& t, const Quaternion& q)
{
    CreateRotation(q);
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
    m[15] = 1.0f;
    return *this;
}

Matrix44& Matrix44::CreateTransfo(const Vector3& t, const Quaternion& q, const Vector3& scale)
{
    CreateTransfo(t, q);
    // Scale comes last and multiplies only rows 0 to 2, so t keeps its full value whatever the
    // scale.
    return Scale(scale);
}

Matrix44& Matrix44::CreateTransfo(const Vector3& t, const Quaternion& q, float scale)
{
    return CreateTransfo(t, q, Vector3(scale, scale, scale));
}

Matrix44& Matrix44::CreateTransfo(const Vector3& t, const Quaternion& q, const Vector3& scale, const Vector3& shear)
{
    CreateTransfo(t, q);
    // The order of the three steps matters: the last one adds row 1 as the first has already
    // sheared it. A shear of (1, 0, 1) therefore turns row 2 into row2 + row1 + row0. Scaling
    // follows, so each finished row, shear included, is multiplied by its own factor.
    if (fabsf(shear.x) >= Math::kEpsilon)
        SetRow(m, 1, Row(m, 1) + Row(m, 0) * shear.x);
    if (fabsf(shear.y) >= Math::kEpsilon)
        SetRow(m, 2, Row(m, 2) + Row(m, 0) * shear.y);
    if (fabsf(shear.z) >= Math::kEpsilon)
        SetRow(m, 2, Row(m, 2) + Row(m, 1) * shear.z);
    return Scale(scale);
}

Matrix44& Matrix44::Scale(const Vector3& v)
{
    // Multiplying a row scales along the matrix's own axis, as if the scale were applied to the
    // vector before the existing transform. Column 3 is left alone.
    for (u32 i = 0; i < 3; ++i)
    {
        if (fabsf(v[i] - 1.0f) >= Math::kEpsilon)
        {
            m[4 * i] *= v[i];
            m[4 * i + 1] *= v[i];
            m[4 * i + 2] *= v[i];
        }
    }
    return *this;
}

Matrix44& Matrix44::Rotate(const Quaternion& q)
{
    if (q.IsNeutral())
        return *this;
    // Only the nine rotation elements of r are written, and only those are read below.
    float r[16];
    WriteRotation(r, q);
    // The old rows are copied because each new row mixes all three, and SetRow overwrites them one
    // at a time.
    const Vector3 r0 = Row(m, 0), r1 = Row(m, 1), r2 = Row(m, 2);
    for (u32 i = 0; i < 3; ++i)
        SetRow(m, i, r0 * r[4 * i] + r1 * r[4 * i + 1] + r2 * r[4 * i + 2]);
    return *this;
}

Matrix44& Matrix44::Translate(const Vector3& v)
{
    // The offset is weighted by the axis rows, so their rotation and scale apply to it: with row 0
    // equal to (0, -3, 0), a v of (2, 0, 0) moves the translation by (0, -6, 0).
    const Vector3 t = Row(m, 3) + Row(m, 0) * v.x + Row(m, 1) * v.y + Row(m, 2) * v.z;
    SetRow(m, 3, t);
    return *this;
}

bool Matrix44::Invert()
{
    // Row r of the elimination is column r of the stored matrix: [M^T | I].
    float a[4][8];
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c)
        {
            a[r][c] = m[4 * c + r];
            a[r][4 + c] = (r == c) ? 1.0f : 0.0f;
        }
    // Forward pass: each column gets a pivot of 1 and zeros below it. Row operations cover all
    // eight columns, so the right half records the same steps that reduce the left half.
    for (u32 c = 0; c < 4; ++c)
    {
        // Bring the largest remaining pivot up, pairwise from the last row.
        for (u32 r = 3; r > c; --r)
        {
            if (fabsf(a[r][c]) > fabsf(a[r - 1][c]))
                for (u32 k = 0; k < 8; ++k)
                {
                    const float t = a[r][k];
                    a[r][k] = a[r - 1][k];
                    a[r - 1][k] = t;
                }
        }
        const float p = a[c][c];
        // m has not been written yet, so returning here keeps the matrix intact. A tiny but
        // non-zero pivot is accepted, so a nearly singular matrix still gives true, with large and
        // inexact elements.
        if (p == 0.0f)
            return false;
        const float ip = 1.0f / p;
        for (u32 k = 0; k < 8; ++k)
            a[c][k] *= ip;
        for (u32 r = c + 1; r < 4; ++r)
        {
            const float f = a[r][c];
            if (f != 0.0f)
                for (u32 k = 0; k < 8; ++k)
                    a[r][k] -= f * a[c][k];
        }
    }
    // Backward pass: going from the last column to the first, row c already has only its unit
    // pivot in the left half, so subtracting it clears column c above without disturbing the
    // columns already done.
    for (u32 c = 3; c > 0; --c)
        for (u32 r = 0; r < c; ++r)
        {
            const float f = a[r][c];
            if (f != 0.0f)
                for (u32 k = 0; k < 8; ++k)
                    a[r][k] -= f * a[c][k];
        }
    // The right half is (M^-1)^T.
    for (u32 i = 0; i < 4; ++i)
        for (u32 j = 0; j < 4; ++j)
            m[4 * i + j] = a[j][4 + i];
    return true;
}

bool Matrix44::SetInverse(const Matrix44& source)
{
    *this = source;
    return Invert();
}

// Expands along the first two rows: s0 to s5 are their 2 x 2 minors, c0 to c5 the complementary
// minors of the last two rows, paired with alternating signs by column choice. A diagonal of 2, 3,
// 4, 1 has s0 = 6 and c5 = 4, which gives 24.
float Matrix44::Determinant44() const
{
    const float s0 = m[0] * m[5] - m[1] * m[4];
    const float s1 = m[0] * m[6] - m[2] * m[4];
    const float s2 = m[0] * m[7] - m[3] * m[4];
    const float s3 = m[1] * m[6] - m[2] * m[5];
    const float s4 = m[1] * m[7] - m[3] * m[5];
    const float s5 = m[2] * m[7] - m[3] * m[6];
    const float c5 = m[10] * m[15] - m[11] * m[14];
    const float c4 = m[9] * m[15] - m[11] * m[13];
    const float c3 = m[9] * m[14] - m[10] * m[13];
    const float c2 = m[8] * m[15] - m[11] * m[12];
    const float c1 = m[8] * m[14] - m[10] * m[12];
    const float c0 = m[8] * m[13] - m[9] * m[12];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

void Matrix44::BatchTransformVector44(u32 count, const Vector3* src, u32 srcStride, Vector3* dst, u32 dstStride) const
{
    // The lambda takes a Vector3, which selects the overload that divides by w rather than the
    // Vector4 one.
    Batch(count, src, srcStride, dst, dstStride, [this](const Vector3& v) { return TransformVector44(v); });
}

void Matrix44::BatchTransformVector34(u32 count, const Vector3* src, u32 srcStride, Vector3* dst, u32 dstStride) const
{
    Batch(count, src, srcStride, dst, dstStride, [this](const Vector3& v) { return TransformVector34(v); });
}

void Matrix44::BatchTransformVector33(u32 count, const Vector3* src, u32 srcStride, Vector3* dst, u32 dstStride) const
{
    Batch(count, src, srcStride, dst, dstStride, [this](const Vector3& v) { return TransformVector33(v); });
}

bool Matrix44::ExtractTransfo(Vector3& t, Quaternion& q, Vector3& scale, Vector3& shear) const
{
    if (fabsf(m[15]) < Math::kEpsilon)
        return false;
    // A uniform factor held in m15 is divided out of the rows and the translation first.
    const float k = 1.0f / m[15];
    t = Vector3(m[12], m[13], m[14]) * k;
    Vector3 r0 = Row(m, 0) * k, r1 = Row(m, 1) * k, r2 = Row(m, 2) * k;

    scale.x = r0.Length();
    r0.Normalize();

    // Gram-Schmidt steps: the part of row 1 along row 0 is measured as shear and removed, so the
    // length left over is the true scale of Y. Row 2 is then cleared of both earlier axes in the
    // same way. Each shear is divided by the scale of its own row, because CreateTransfo scales
    // after shearing.
    shear.x = r0.Dot(r1);
    r1 -= r0 * shear.x;
    scale.y = r1.Length();
    r1.Normalize();
    shear.x /= scale.y;

    shear.y = r0.Dot(r2);
    r2 -= r0 * shear.y;
    shear.z = r1.Dot(r2);
    r2 -= r1 * shear.z;
    scale.z = r2.Length();
    r2.Normalize();
    shear.y /= scale.z;
    shear.z /= scale.z;

    // Lengths are positive, so a mirrored matrix shows up as a left-handed set of axes, which no
    // quaternion can express. Negating all three axes and scales keeps every product, and the
    // shears, the same. Rows (2, 0, 0), (0, 3, 0), (0, 0, -4) give scale (-2, -3, -4) and a half
    // turn about Z.
    if (r0.Dot(r1.Cross(r2)) < 0.0f)
    {
        scale = -scale;
        r0 = -r0;
        r1 = -r1;
        r2 = -r2;
    }
    q.SetAxis(r0, r1, r2);
    return true;
}

Matrix44& Matrix44::CreateLookAt(const Vector3& eye, const Vector3& target, const Vector3& up)
{
    const Vector3 F = (target - eye).Normalize();
    // The cross products shrink as up leans towards F, so S and U are normalised afterwards. eye
    // and target must differ, and up must not be parallel to F. Looking along +Z with up = +Y
    // gives the identity axes.
    Vector3 S = up.Cross(F);
    Vector3 U = F.Cross(S);
    S.Normalize();
    U.Normalize();
    SetIdentity();
    SetRow(m, 0, S);
    SetRow(m, 1, U);
    SetRow(m, 2, F);
    SetRow(m, 3, eye);
    return *this;
}

Matrix44& Matrix44::CreateAxisBillboardTransfo(const Vector3& pos, const Vector3& camera, const Vector3& axis,
                                               const Vector3& scale)
{
    const Vector3 d = pos - camera;
    // X is perpendicular to both the axis and the line of sight, so the billboard turns only about
    // axis, and its local Z is the part of d at right angles to axis. axis goes in as given: a
    // length of 2 doubles both row 1 and row 2. It must not be parallel to d.
    const Vector3 X = axis.Cross(d).Normalize();
    SetIdentity();
    SetRow(m, 0, X);
    SetRow(m, 1, axis);
    SetRow(m, 2, X.Cross(axis));
    SetRow(m, 3, pos);
    return Scale(scale);
}

Matrix44& Matrix44::CreateAxisBillboardTransfo(const Vector3& pos, const Vector3& camera, const Vector3& axis,
                                               const float& scale)
{
    return CreateAxisBillboardTransfo(pos, camera, axis, Vector3(scale, scale, scale));
}

Matrix44& Matrix44::CreatePointBillboardTransfo(const Vector3& pos, const Vector3& camera, const Vector3& up,
                                                const Vector3& scale)
{
    const Vector3 Z = (pos - camera).Normalize();
    // X and Y are not normalised, so up sets their length: a unit up perpendicular to Z gives unit
    // axes.
    const Vector3 X = up.Cross(Z);
    const Vector3 Y = Z.Cross(X);
    SetIdentity();
    SetRow(m, 0, X);
    SetRow(m, 1, Y);
    SetRow(m, 2, Z);
    SetRow(m, 3, pos);
    return Scale(scale);
}

Matrix44& Matrix44::CreatePointBillboardTransfo(const Vector3& pos, const Vector3& camera, const Vector3& up,
                                                const float& scale)
{
    return CreatePointBillboardTransfo(pos, camera, up, Vector3(scale, scale, scale));
}

Matrix44& Matrix44::CreatePersp(float a, float b, float nearDist, float farDist)
{
    const float top = nearDist * tanf(b);
    // a counts only through its ratio to b. With b = pi/4, a = pi/8 and nearDist = 1, top is 1 and
    // right is 2, so m5 is 1 and m0 is 0.5.
    const float right = top * b / a;
    WriteFrustum(m, -right, right, -top, top, nearDist, farDist);
    return *this;
}

Matrix44& Matrix44::CreatePerspTile(float a, float b, float nearDist, float farDist, float x0, float y0, float x1,
                                    float y1)
{
    const float top = nearDist * tanf(b);
    const float right = top * b / a;
    // Fractions 0 and 1 map to the two edges of the full near rectangle, so tiles that share a
    // fraction share an edge. x0 = 0 and x1 = 0.5 cover the left half: m0 doubles and m8 becomes
    // -1.
    WriteFrustum(m, -right + 2.0f * right * x0, -right + 2.0f * right * x1, -top + 2.0f * top * y0,
                 -top + 2.0f * top * y1, nearDist, farDist);
    return *this;
}

Matrix44& Matrix44::CreateOrtho(const Vector2& minCorner, const Vector2& maxCorner, float nearDist, float farDist)
{
    // Each inverse serves both the scale and the offset of its axis. For x from 0 to 4, ix is
    // 0.25, m0 is 0.5 and m12 is -1, so 0 maps to -1 and 4 to 1. Depth is negated because the view
    // looks down -Z.
    const float ix = Math::InvIfNotNull(maxCorner.x - minCorner.x);
    const float iy = Math::InvIfNotNull(maxCorner.y - minCorner.y);
    const float iz = Math::InvIfNotNull(farDist - nearDist);
    for (u32 i = 0; i < 16; ++i)
        m[i] = 0.0f;
    m[0] = 2.0f * ix;
    m[5] = 2.0f * iy;
    m[10] = -2.0f * iz;
    m[12] = -(maxCorner.x + minCorner.x) * ix;
    m[13] = -(maxCorner.y + minCorner.y) * iy;
    m[14] = -(farDist + nearDist) * iz;
    m[15] = 1.0f;
    return *this;
}

Matrix44& Matrix44::CreateOblique(const Matrix44& projection, const Plane& plane)
{
    Matrix44 N;
    // projection is copied before this matrix is written, so it may be this matrix itself. It must
    // be invertible.
    N.SetInverse(projection);
    float C[4];
    // A plane transforms by the inverse matrix: C holds its four coefficients in clip space, each
    // one a row of N dotted with (normal, d).
    for (u32 k = 0; k < 4; ++k)
        C[k] = plane.normal.x * N.m[4 * k] + plane.normal.y * N.m[4 * k + 1] + plane.normal.z * N.m[4 * k + 2] +
               plane.d * N.m[4 * k + 3];
    const float s = (C[2] < 0.0f) ? -1.0f : 1.0f;
    const float a2 = fabsf(C[2]);
    // Dividing by |C[2]| keeps the weight of the old depth at 1; a plane with almost no depth
    // component keeps its own size instead of dividing by nearly zero.
    const float f = (a2 > Math::kEpsilon) ? 1.0f / a2 : 1.0f;
    SetIdentity();
    // Only the depth column changes, so x, y and w, and with them the screen position, stay as
    // projected. For C = (0, 0, 2, 1), m10 is 1 and m14 is -0.5: a point on the plane has z =
    // -0.5w and lands at -w.
    m[2] = s * f * C[0];
    m[6] = s * f * C[1];
    m[10] = f * a2;
    m[14] = s * (f * C[3] - 1.0f);
    return *this;
}

} // namespace EngineCore
} // namespace Halvane
