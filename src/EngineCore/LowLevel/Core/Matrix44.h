// 4 x 4 single-precision matrix m0 .. m15, used with row vectors:
//   p' = (x, y, z, 1) * M, so (m0, m1, m2), (m4, m5, m6), (m8, m9, m10) are
//   the images of the X, Y and Z axes and (m12, m13, m14) the translation.
// A * B applies B first, then A (a child's world matrix is parent * local).
// The sixteen floats go to the graphics device unchanged.
#pragma once

#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector4.h"

namespace Halvane {
namespace EngineCore {

struct Plane;

struct Matrix44
{
    float m[16];

    Matrix44() { SetIdentity(); }
    Matrix44(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7, float m8, float m9,
             float m10, float m11, float m12, float m13, float m14, float m15)
        : m{m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15}
    {
    }

    float& operator[](u32 i) { return m[i]; }
    const float& operator[](u32 i) const { return m[i]; }
    bool operator==(const Matrix44& o) const
    {
        for (u32 i = 0; i < 16; ++i)
            if (m[i] != o.m[i])
                return false;
        return true;
    }
    bool operator!=(const Matrix44& o) const { return !(*this == o); }

    Matrix44& SetIdentity();
    // Rotation matrix of q (turns vectors by the conjugate of q), no
    // translation. A neutral q writes the identity without computing.
    Matrix44& CreateRotation(const Quaternion& q);
    Matrix44& CreateTransfo(const Vector3& t, const Quaternion& q);
    Matrix44& CreateTransfo(const Vector3& t, const Quaternion& q, const Vector3& scale);
    Matrix44& CreateTransfo(const Vector3& t, const Quaternion& q, float scale);
    // Rotation and translation, then shear (row 1 += sx row 0, row 2 +=
    // sy row 0, row 2 += sz row 1), then Scale.
    Matrix44& CreateTransfo(const Vector3& t, const Quaternion& q, const Vector3& scale, const Vector3& shear);

    // Scales the axis rows 0, 1, 2; an axis within 1e-6 of 1 is skipped.
    Matrix44& Scale(const Vector3& v);
    Matrix44& Scale(float sx, float sy, float sz) { return Scale(Vector3(sx, sy, sz)); }
    // this = this * rotation matrix of q (the rotation applies first).
    Matrix44& Rotate(const Quaternion& q);
    // Moves the translation along the matrix's own axes.
    Matrix44& Translate(const Vector3& v);

    Matrix44 operator*(const Matrix44& b) const
    {
        Matrix44 r(kNoInit);
        Multiply(r.m, m, b.m);
        return r;
    }
    Matrix44& operator*=(const Matrix44& b) { return SetProduct(*this, b); }
    // this = a * b; a or b may be this.
    Matrix44& SetProduct(const Matrix44& a, const Matrix44& b)
    {
        float r[16];
        Multiply(r, a.m, b.m);
        for (u32 i = 0; i < 16; ++i)
            m[i] = r[i];
        return *this;
    }

    // Gauss-Jordan with partial pivoting; false (and unchanged) only when a
    // pivot is exactly 0.
    bool Invert();
    // Copies m, then Invert: after a failure this holds the copy.
    bool SetInverse(const Matrix44& source);
    float Determinant44() const;

    // Point with w = 1, divided by the resulting w unless it is exactly 0.
    Vector3 TransformVector44(const Vector3& v) const
    {
        Vector3 r = TransformVector34(v);
        const float pw = v.x * m[3] + v.y * m[7] + v.z * m[11] + m[15];
        if (pw != 0.0f)
            r /= pw;
        return r;
    }
    Vector4 TransformVector44(const Vector4& v) const
    {
        return Vector4(v.x * m[0] + v.y * m[4] + v.z * m[8] + v.w * m[12],
                       v.x * m[1] + v.y * m[5] + v.z * m[9] + v.w * m[13],
                       v.x * m[2] + v.y * m[6] + v.z * m[10] + v.w * m[14],
                       v.x * m[3] + v.y * m[7] + v.z * m[11] + v.w * m[15]);
    }
    // Point mapping without the divide.
    Vector3 TransformVector34(const Vector3& v) const
    {
        return Vector3(v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12], v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13],
                       v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14]);
    }
    // Direction mapping (no translation).
    Vector3 TransformVector33(const Vector3& v) const
    {
        return Vector3(v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
                       v.x * m[2] + v.y * m[6] + v.z * m[10]);
    }
    // Strides in bytes; source and destination must not overlap.
    void BatchTransformVector44(u32 count, const Vector3* src, u32 srcStride, Vector3* dst, u32 dstStride) const;
    void BatchTransformVector34(u32 count, const Vector3* src, u32 srcStride, Vector3* dst, u32 dstStride) const;
    void BatchTransformVector33(u32 count, const Vector3* src, u32 srcStride, Vector3* dst, u32 dstStride) const;

    // Translation, rotation, scale and shear back from a CreateTransfo
    // matrix; false (nothing written) when |m15| < 1e-6.
    bool ExtractTransfo(Vector3& t, Quaternion& q, Vector3& scale, Vector3& shear) const;

    // Placement at eye whose local Z axis points at target (not a view matrix).
    Matrix44& CreateLookAt(const Vector3& eye, const Vector3& target, const Vector3& up);
    Matrix44& CreateAxisBillboardTransfo(const Vector3& pos, const Vector3& camera, const Vector3& axis,
                                         const Vector3& scale);
    Matrix44& CreateAxisBillboardTransfo(const Vector3& pos, const Vector3& camera, const Vector3& axis,
                                         const float& scale);
    Matrix44& CreatePointBillboardTransfo(const Vector3& pos, const Vector3& camera, const Vector3& up,
                                          const Vector3& scale);
    Matrix44& CreatePointBillboardTransfo(const Vector3& pos, const Vector3& camera, const Vector3& up,
                                          const float& scale);
    // b is the vertical half-angle (radians), a is b times the aspect factor;
    // near maps to -1 and far to +1 in normalised depth.
    Matrix44& CreatePersp(float a, float b, float nearDist, float farDist);
    // The rectangle (x0, y0)-(x1, y1) of the same view, in fractions of the
    // window from its lower left corner.
    Matrix44& CreatePerspTile(float a, float b, float nearDist, float farDist, float x0, float y0, float x1,
                              float y1);
    // A null extent gives a zero row instead of a division.
    Matrix44& CreateOrtho(const Vector2& minCorner, const Vector2& maxCorner, float nearDist, float farDist);
    // Clip-space matrix that, composed as result * projection, moves the
    // near plane onto the given plane.
    Matrix44& CreateOblique(const Matrix44& projection, const Plane& plane);

    // r = a * b on raw arrays (r must not alias a or b).
    static void Multiply(float* r, const float* a, const float* b)
    {
        for (u32 i = 0; i < 4; ++i)
        {
            const float b0 = b[4 * i], b1 = b[4 * i + 1], b2 = b[4 * i + 2], b3 = b[4 * i + 3];
            for (u32 j = 0; j < 4; ++j)
                r[4 * i + j] = b0 * a[j] + b1 * a[4 + j] + b2 * a[8 + j] + b3 * a[12 + j];
        }
    }

private:
    enum NoInit { kNoInit };
    explicit Matrix44(NoInit) {}
};

} // namespace EngineCore
} // namespace Halvane
