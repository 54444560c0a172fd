// A packed, frame-sorted list of keys of one value type, evaluated at any
// fractional key frame. Each key is a u32 frame followed by the value's
// floats (a quaternion as x, y, z, w), little-endian, back to back in one
// buffer, so evaluation is a bisection and two reads and allocates nothing.
//
// Curve section (a nested File section): u8 key type, u32 byte size n, then
// the n bytes of keys. Files of version 3 and below store u16 frames; they
// are widened to u32 when read.
#pragma once

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Core/Vector4.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

class File;

// Spherical interpolation from a towards b by u along the shorter arc (b
// negated when the dot product is negative; linear when the two are within
// 1e-6 of each other). Not renormalised. Inline: it runs for every key
// pair and every blended layer of every joint.
inline Quaternion AnimSlerp(const Quaternion& a, const Quaternion& b, f32 u)
{
    // The sign is applied by a multiply rather than a branch: the dot
    // product's sign is as good as random from joint to joint. Multiplying
    // by -1 or 1 is exact, so this is the negation itself.
    f32 c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    const f32 sign = c < 0.0f ? -1.0f : 1.0f;
    c *= sign;
    f32 wa, wb;
    if (1.0f - c > Math::kEpsilon)
    {
        // sin(acos(c)) is sqrt(1 - c^2): one trigonometric call fewer.
        const f32 theta = acosf(c);
        const f32 inv = 1.0f / sqrtf(1.0f - c * c);
        wa = sinf((1.0f - u) * theta) * inv;
        wb = sinf(u * theta) * inv;
    }
    else
    {
        wa = 1.0f - u;
        wb = u;
    }
    wb *= sign;
    return Quaternion(wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w);
}

namespace AnimCurveDetail {

// The u32 frame at the head of key i of keys of stride bytes.
inline u32 KeyFrameAt(const u8* keys, size_t stride, u32 i)
{
    u32 frame;
    memcpy(&frame, keys + i * stride, 4);
    return frame;
}

// lo and hi = lo + 1 with frame[lo] <= x < frame[hi], by halving, for
// frame[0] < x < frame[n - 1] (the ends are the caller's).
inline void BisectKeys(const u8* keys, size_t stride, u32 n, f32 x, u32& lo, u32& hi)
{
    lo = 0;
    hi = n;
    while (hi != lo + 1)
    {
        const u32 mid = (lo + hi) / 2;
        if (x >= (f32)KeyFrameAt(keys, stride, mid))
            lo = mid;
        else
            hi = mid;
    }
}

// The evaluation for keys of C floats (key size 4 + 4 C known at compile
// time, so the count and the key addresses need no division or runtime
// stride): the same bisection, end holding and interpolation as
// FindKeyInterval, on the raw key bytes. In the header so that the joint
// loop of the controller evaluates without a call per curve.
template <u32 C>
inline bool EvaluateKeys(const u8* keys, u32 bytes, f32 x, bool rotation, f32* out)
{
    constexpr u32 kSize = 4 + 4 * C;
    const u32 n = bytes / kSize;
    if (n == 0)
        return false;
    const auto frameAt = [keys](u32 i) { return KeyFrameAt(keys, kSize, i); };
    const auto valueAt = [keys](u32 i) { return keys + (size_t)i * kSize + 4; };
    if (x >= (f32)frameAt(n - 1))
    {
        memcpy(out, valueAt(n - 1), 4 * C);
        return true;
    }
    if (x <= (f32)frameAt(0))
    {
        memcpy(out, valueAt(0), 4 * C);
        return true;
    }
    u32 lo, hi;
    BisectKeys(keys, kSize, n, x, lo, hi);
    const f32 flo = (f32)frameAt(lo);
    const f32 d = (f32)frameAt(hi) - flo;
    const f32 f = fabsf(d) < Math::kEpsilon ? 0.0f : 1.0f / d;
    const f32 u = (x - flo) * f;
    f32 a[C], b[C];
    memcpy(a, valueAt(lo), 4 * C);
    memcpy(b, valueAt(hi), 4 * C);
    if constexpr (C == 4)
        if (rotation)
        {
            const Quaternion q = AnimSlerp(Quaternion(a[0], a[1], a[2], a[3]), Quaternion(b[0], b[1], b[2], b[3]), u);
            out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w;
            return true;
        }
    for (u32 i = 0; i < C; ++i)
        out[i] = a[i] + (b[i] - a[i]) * u;
    return true;
}

} // namespace AnimCurveDetail

class AnimCurve
{
public:
    enum KeyType : u8
    {
        kKeyTypeNone = 0,
        kKeyTypeVector3 = 1,
        kKeyTypeQuaternion = 2,
        kKeyTypeFloat = 3,
        kKeyTypeVector2 = 4,
        kKeyTypeVector4 = 5
    };
    // FindKeyInterval's "no key on that side".
    static constexpr u32 kNoKey = 0xFFFFFFFFu;
    // The newest file layout (u32 frames).
    static constexpr u8 kWideFrameVersion = 4;

    AnimCurve() : m_iKeyType(kKeyTypeNone), m_iKeySize(0) {}

    // Keys already held are not converted.
    void SetKeyType(u8 type);
    u8 GetKeyType() const { return m_iKeyType; }
    u8 GetKeySize() const { return m_iKeySize; }
    // Bytes of one key of a type: 16, 20, 8, 12, 20 for types 1 to 5, else 0.
    static u8 ComputeKeySize(u8 type);
    void ComputeKeySize() { m_iKeySize = ComputeKeySize(m_iKeyType); }

    u32 GetKeyCount() const { return m_iKeySize ? m_oKeys.GetSize() / m_iKeySize : 0; }
    u32 GetKeyFrameAt(u32 index) const { return AnimCurveDetail::KeyFrameAt(m_oKeys.GetData(), m_iKeySize, index); }
    const Buffer& GetKeys() const { return m_oKeys; }
    // Size 0, storage kept.
    void Empty() { m_oKeys.Empty(false); }

    // lo and hi bracket frame: frame[lo] <= frame < frame[hi]; before the
    // first key lo is kNoKey and hi 0, at or after the last hi is kNoKey and
    // lo the last. False (both kNoKey) on a curve without keys.
    bool FindKeyInterval(f32 frame, u32& lo, u32& hi) const;

    // False, out untouched, when the key type is not the value's or there
    // is no key. End values are held.
    bool Evaluate(f32 frame, f32& out) const;
    bool Evaluate(f32 frame, Vector2& out) const;
    bool Evaluate(f32 frame, Vector4& out) const;
    // Translations, scales and rotations: inline, for the joint loop. The
    // key size always follows the type (SetKeyType).
    bool Evaluate(f32 frame, Vector3& out) const
    {
        f32 v[3];
        if (m_iKeyType != kKeyTypeVector3 ||
            !AnimCurveDetail::EvaluateKeys<3>(m_oKeys.GetData(), m_oKeys.GetSize(), frame, false, v))
            return false;
        out = Vector3(v[0], v[1], v[2]);
        return true;
    }
    bool Evaluate(f32 frame, Quaternion& out) const
    {
        f32 v[4];
        if (m_iKeyType != kKeyTypeQuaternion ||
            !AnimCurveDetail::EvaluateKeys<4>(m_oKeys.GetData(), m_oKeys.GetSize(), frame, true, v))
            return false;
        out = Quaternion(v[0], v[1], v[2], v[3]);
        return true;
    }

    // Inserts a key at its sorted place; false for another key type or a
    // frame that already holds a key. Quaternions are stored normalised.
    bool AddKey(u32 frame, f32 value);
    bool AddKey(u32 frame, const Vector2& value);
    bool AddKey(u32 frame, const Vector3& value);
    bool AddKey(u32 frame, const Vector4& value);
    bool AddKey(u32 frame, const Quaternion& value);
    // Overwrites the key of that frame, or adds it.
    bool SetKey(u32 frame, f32 value);
    bool SetKey(u32 frame, const Vector2& value);
    bool SetKey(u32 frame, const Vector3& value);
    bool SetKey(u32 frame, const Vector4& value);
    bool SetKey(u32 frame, const Quaternion& value);
    void RemoveKeyAt(u32 index);

    // Editing: multiplies every float of every value (false, unchanged, for
    // quaternion curves and curves without a type).
    bool Scale(f32 factor);
    // Quaternion curves of more than two keys: angles that jump by more
    // than pi between keys are brought back by 2 pi.
    bool MakeRotationsContinuous();
    // Removes keys whose value equals both neighbours'.
    bool Optimize();

    u32 ComputeSystemMemoryUsed() const { return m_oKeys.GetSize(); }

    bool Save(File& file) const;
    // Reads one curve section that ends no later than limit (the end of the
    // data when 0). Only a section that cannot be opened fails; a section
    // whose key bytes cannot be keys of its type is skipped with a warning
    // and leaves the curve empty.
    bool Load(File& file, u8 version, u32 limit = 0);

private:
    bool ReadValue(u32 index, f32* out, u32 count) const
    {
        const u8* p = m_oKeys.GetData() + (size_t)index * m_iKeySize + 4;
        for (u32 i = 0; i < count; ++i)
            memcpy(out + i, p + 4 * i, 4);
        return true;
    }
    bool EvaluateFloats(f32 frame, u8 type, f32* out) const;
    bool InsertKey(u32 frame, u8 type, const f32* values, bool overwrite);

    u8 m_iKeyType;
    u8 m_iKeySize;
    Buffer m_oKeys;
};

} // namespace EngineCore
} // namespace Halvane
