/*
 * Keeps an animation curve as one packed byte buffer of keys, each a u32 frame number followed by
 * one to four floats, and edits, evaluates, saves and loads it. The key type fixes the key size,
 * and so the stride through the buffer. The typed overloads go through EvaluateFloats and
 * InsertKey, which refuse a type other than the curve's own. FindKeyInterval relies on keys sorted
 * by frame, and InsertKey keeps that order with one key per frame.
 */
#include "EngineCore/HighLevel/Animation/AnimCurve.h"

#include "EngineCore/HighLevel/Animation/Private/AnimFileIO.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

const f32 kPi = 3.1415927f;
const f32 kTwoPi = 6.2831855f;

// Floats of one value of a key type (0 for none).
u32 ValueFloats(u8 keySize)
{
    // The 4 bytes taken off are the frame number, so a key size of 16 gives 3 floats.
    return keySize >= 4 ? (keySize - 4u) / 4u : 0u;
}

} // namespace

// The size is 4 bytes of frame number plus 4 per float, so a Vector3 key takes 4 + 3 * 4 = 16.
// Quaternion and Vector4 share 20, so the size alone cannot tell them apart. An unknown type gives
// 0, which InsertKey and Scale refuse.
u8 AnimCurve::ComputeKeySize(u8 type)
{
    switch (type)
    {
    case kKeyTypeVector3:
        return 16;
    case kKeyTypeQuaternion:
        return 20;
    case kKeyTypeFloat:
        return 8;
    case kKeyTypeVector2:
        return 12;
    case kKeyTypeVector4:
        return 20;
    default:
        return 0;
    }
}

void AnimCurve::SetKeyType(u8 type)
{
    // The buffer is left alone, and its bytes would be read with the new stride. A curve that
    // holds keys must be emptied first, as Load does.
    m_iKeyType = type;
    ComputeKeySize();
}

bool AnimCurve::FindKeyInterval(f32 x, u32& lo, u32& hi) const
{
    // A side left at kNoKey means the frame lies at or beyond that end. With keys at 0, 10 and 20,
    // frame 25 gives lo = 2 and no hi, and frame -1 gives hi = 0 and no lo. A single key is
    // settled by these two end tests, so the bisection runs with at least two.
    lo = hi = kNoKey;
    const u32 n = GetKeyCount();
    if (n == 0)
        return false;
    if (x >= (f32)GetKeyFrameAt(n - 1))
    {
        lo = n - 1;
        return true;
    }
    if (x <= (f32)GetKeyFrameAt(0))
    {
        hi = 0;
        return true;
    }
    AnimCurveDetail::BisectKeys(m_oKeys.GetData(), m_iKeySize, n, x, lo, hi);
    return true;
}

bool AnimCurve::EvaluateFloats(f32 x, u8 type, f32* out) const
{
    if (m_iKeyType != type)
        return false;
    // The key size always follows the type (SetKeyType).
    const u8* keys = m_oKeys.GetData();
    const u32 bytes = m_oKeys.GetSize();
    switch (m_iKeySize)
    {
    case 8: return AnimCurveDetail::EvaluateKeys<1>(keys, bytes, x, false, out);
    case 12: return AnimCurveDetail::EvaluateKeys<2>(keys, bytes, x, false, out);
    case 16: return AnimCurveDetail::EvaluateKeys<3>(keys, bytes, x, false, out);
    case 20: return AnimCurveDetail::EvaluateKeys<4>(keys, bytes, x, type == kKeyTypeQuaternion, out);
    default: return false;
    }
}

bool AnimCurve::Evaluate(f32 frame, f32& out) const
{
    return EvaluateFloats(frame, kKeyTypeFloat, &out);
}

bool AnimCurve::Evaluate(f32 frame, Vector2& out) const
{
    // The value goes through a local array, so out stays untouched when the evaluation fails.
    f32 v[2];
    if (!EvaluateFloats(frame, kKeyTypeVector2, v))
        return false;
    out = Vector2(v[0], v[1]);
    return true;
}

bool AnimCurve::Evaluate(f32 frame, Vector4& out) const
{
    f32 v[4];
    if (!EvaluateFloats(frame, kKeyTypeVector4, v))
        return false;
    out = Vector4(v[0], v[1], v[2], v[3]);
    return true;
}

bool AnimCurve::InsertKey(u32 frame, u8 type, const f32* values, bool overwrite)
{
    // The caller's array must hold as many floats as the key type has. Key sizes are at most 20,
    // which is what the local key buffer holds.
    if (type != m_iKeyType || m_iKeySize == 0)
        return false;
    const u32 c = ValueFloats(m_iKeySize);
    u8 key[20];
    memcpy(key, &frame, 4);
    memcpy(key + 4, values, c * 4);
    u32 lo, hi;
    // Only an empty curve has no interval, so the key goes in at offset 0.
    if (!FindKeyInterval((f32)frame, lo, hi))
        return m_oKeys.InsertDataAt(m_iKeySize, key, 0);
    // The key that already holds this frame, if any.
    u32 same = kNoKey;
    if (lo != kNoKey && GetKeyFrameAt(lo) == frame)
        same = lo;
    else if (hi != kNoKey && GetKeyFrameAt(hi) == frame)
        same = hi;
    // The frame number already matches, so only the value bytes are written. Without overwrite a
    // duplicate frame is refused, which is the difference between AddKey and SetKey.
    if (same != kNoKey)
        return overwrite && m_oKeys.WriteDataAt(c * 4, key + 4, same * m_iKeySize + 4);
    // The new key goes before hi, or after the last key when there is no hi. With keys at 0, 10
    // and 20, frame 15 goes to index 2, byte 32 for 16-byte keys, and frame 30 to index 3.
    const u32 at = hi != kNoKey ? hi : lo + 1;
    return m_oKeys.InsertDataAt(m_iKeySize, key, at * m_iKeySize);
}

bool AnimCurve::AddKey(u32 frame, f32 value)
{
    return InsertKey(frame, kKeyTypeFloat, &value, false);
}

bool AnimCurve::AddKey(u32 frame, const Vector2& value)
{
    const f32 v[2] = {value.x, value.y};
    return InsertKey(frame, kKeyTypeVector2, v, false);
}

bool AnimCurve::AddKey(u32 frame, const Vector3& value)
{
    const f32 v[3] = {value.x, value.y, value.z};
    return InsertKey(frame, kKeyTypeVector3, v, false);
}

bool AnimCurve::AddKey(u32 frame, const Vector4& value)
{
    const f32 v[4] = {value.x, value.y, value.z, value.w};
    return InsertKey(frame, kKeyTypeVector4, v, false);
}

bool AnimCurve::AddKey(u32 frame, const Quaternion& value)
{
    // A copy is normalised before it is stored; the caller's value stays as given.
    Quaternion q = value;
    q.Normalize();
    const f32 v[4] = {q.x, q.y, q.z, q.w};
    return InsertKey(frame, kKeyTypeQuaternion, v, false);
}

// Replaces the value of a key already at this frame and inserts a new key otherwise.
bool AnimCurve::SetKey(u32 frame, f32 value)
{
    return InsertKey(frame, kKeyTypeFloat, &value, true);
}

bool AnimCurve::SetKey(u32 frame, const Vector2& value)
{
    const f32 v[2] = {value.x, value.y};
    return InsertKey(frame, kKeyTypeVector2, v, true);
}

bool AnimCurve::SetKey(u32 frame, const Vector3& value)
{
    const f32 v[3] = {value.x, value.y, value.z};
    return InsertKey(frame, kKeyTypeVector3, v, true);
}

bool AnimCurve::SetKey(u32 frame, const Vector4& value)
{
    const f32 v[4] = {value.x, value.y, value.z, value.w};
    return InsertKey(frame, kKeyTypeVector4, v, true);
}

bool AnimCurve::SetKey(u32 frame, const Quaternion& value)
{
    Quaternion q = value;
    q.Normalize();
    const f32 v[4] = {q.x, q.y, q.z, q.w};
    return InsertKey(frame, kKeyTypeQuaternion, v, true);
}

void AnimCurve::RemoveKeyAt(u32 index)
{
    if (index >= GetKeyCount())
        return;
    // The bytes from this key's start to the next key's start go, so later keys move down one
    // index and the frame order holds.
    m_oKeys.RemoveMid(index * m_iKeySize, (index + 1) * m_iKeySize);
}

bool AnimCurve::Scale(f32 factor)
{
    // Multiplying the floats of a quaternion would break its unit length, so that type is refused.
    if (m_iKeyType == kKeyTypeQuaternion || m_iKeySize == 0)
        return false;
    const u32 c = ValueFloats(m_iKeySize);
    if (c > 4)
        return false; // cannot happen (key sizes are at most 20); keeps v in bounds
    const u32 n = GetKeyCount();
    for (u32 i = 0; i < n; ++i)
    {
        f32 v[4];
        ReadValue(i, v, c);
        for (u32 k = 0; k < c; ++k)
            v[k] *= factor;
        // The offset of 4 steps over the frame number, so scaling changes values and not timing.
        m_oKeys.WriteDataAt(c * 4, v, i * m_iKeySize + 4);
    }
    return true;
}

bool AnimCurve::MakeRotationsContinuous()
{
    const u32 n = GetKeyCount();
    if (m_iKeyType != kKeyTypeQuaternion || n <= 2)
        return true;
    for (u32 i = 1; i < n; ++i)
    {
        // Both keys are read afresh on each turn, so key i is compared with key i - 1 as an
        // earlier turn may have rewritten it.
        f32 a[4], b[4];
        ReadValue(i - 1, a, 4);
        ReadValue(i, b, 4);
        Vector3 prev, cur;
        if (!Quaternion(a[0], a[1], a[2], a[3]).GetAngles(prev) || !Quaternion(b[0], b[1], b[2], b[3]).GetAngles(cur))
            continue;
        bool changed = false;
        for (u32 k = 0; k < 3; ++k)
        {
            // An angle jump of more than half a turn is undone by a full turn: from 3.0 to -3.0
            // the gap is 6.0, and adding 2 pi gives about 3.28, only 0.28 away.
            if (cur[k] - prev[k] > kPi)
            {
                cur[k] -= kTwoPi;
                changed = true;
            }
            else if (prev[k] - cur[k] > kPi)
            {
                cur[k] += kTwoPi;
                changed = true;
            }
        }
        // Keys that need no shift keep their exact bytes and are spared the rounding of a trip
        // through angles.
        if (changed)
        {
            Quaternion q;
            q.SetAngles(cur.x, cur.y, cur.z);
            const f32 v[4] = {q.x, q.y, q.z, q.w};
            m_oKeys.WriteDataAt(16, v, i * m_iKeySize + 4);
        }
    }
    return true;
}

bool AnimCurve::Optimize()
{
    // The first and last keys are never candidates, so the curve keeps its frame range.
    if (GetKeyCount() <= 2)
        return true;
    const u32 valueBytes = m_iKeySize - 4u;
    u32 i = 1;
    while (i + 1 < GetKeyCount())
    {
        // The pointers are taken again on each turn, because a removal shifts the bytes behind it.
        const u8* prev = m_oKeys.GetData() + (i - 1) * m_iKeySize + 4;
        const u8* cur = prev + m_iKeySize;
        const u8* next = cur + m_iKeySize;
        // A key goes only when both neighbours hold the same value bytes. The index then stays, as
        // the next key has slid into its place: values A A A A B shrink to A A B, keeping both
        // ends of the run.
        if (memcmp(prev, cur, valueBytes) == 0 && memcmp(next, cur, valueBytes) == 0)
            RemoveKeyAt(i);
        else
            ++i;
    }
    return true;
}

bool AnimCurve::Save(File& file) const
{
    if (!file.BeginWriteSection())
        return false;
    // The count is in bytes, not keys; Load divides it by the size of a stored key.
    file << m_iKeyType << m_oKeys.GetSize();
    file.WriteBuffer(m_oKeys.GetData(), 1, m_oKeys.GetSize());
    return file.EndWriteSection();
}

bool AnimCurve::Load(File& file, u8 version, u32 limit)
{
    // A limit of 0 means none was given. A limit past the file's own is cut back, so the section
    // cannot reach beyond either.
    if (limit == 0 || limit > AnimFileIO::Limit(file))
        limit = AnimFileIO::Limit(file);
    u32 end = 0;
    if (!AnimFileIO::OpenSection(file, limit, end))
    {
        Log::Warning(LogCategory::kAnimation, "Animation curve section runs past the end of its data");
        return false;
    }
    // The type byte and the u32 byte count take 5 bytes. A shorter section counts as an empty
    // curve and leaves the present keys alone.
    if (AnimFileIO::Left(file, end) < 5)
    {
        file.EndReadSection();
        return true;
    }
    u8 type = 0;
    u32 n = 0;
    file >> type >> n;
    // This runs before the count is looked at, so even an empty section of another type drops the
    // old keys. With the same type, the loaded keys are appended.
    if (type != m_iKeyType)
    {
        // Keys of another type cannot share the buffer.
        m_oKeys.Empty(false);
        SetKeyType(type);
    }
    const u32 size = m_iKeySize;
    if (n == 0)
    {
        file.EndReadSection();
        return true;
    }
    // Bytes per stored key: u16 frames up to version 3. Bytes after the last
    // whole key are skipped.
    const u32 stored = version >= kWideFrameVersion ? size : (size > 2 ? size - 2 : 0);
    // An unknown key type has a stored size of 0 and is caught here, before the division below.
    if (n > AnimFileIO::Left(file, end) || stored == 0)
    {
        Log::WarningF(LogCategory::kAnimation,
                      "Animation curve of key type %u holds %u bytes that its section cannot give: skipped", (u32)type,
                      n);
        file.EndReadSection();
        return true;
    }
    // A Vector3 key takes 16 bytes, or 14 with a u16 frame. In the narrow form 100 bytes give 7
    // keys, use 98 bytes and grow the buffer by 112.
    const u32 count = n / stored;
    // The sum is made in 64 bits so that it cannot wrap before the test against the largest signed
    // 32-bit size.
    const u64 total = (u64)m_oKeys.GetSize() + (u64)count * size;
    if (total > 0x7FFFFFFFu || !m_oKeys.Reserve((u32)total))
    {
        file.EndReadSection();
        return true;
    }
    if (version >= kWideFrameVersion)
    {
        // Only whole keys enter the buffer: a part key left there would
        // shift every key appended after it (a repeated track type).
        const u32 at = m_oKeys.GetSize();
        // The size is raised first, so that the bytes read next land inside the buffer's data; the
        // old size marks where they start.
        m_oKeys.SetDataSize((u32)total);
        file.ReadBuffer(m_oKeys.GetData() + at, 1, count * size);
    }
    else
    {
        u8 key[20];
        for (u32 i = 0; i < count; ++i)
        {
            u16 frame16 = 0;
            file >> frame16;
            // The frame is widened to u32 so that the buffer has one key layout, whatever the
            // version of the record.
            const u32 frame = frame16;
            memcpy(key, &frame, 4);
            file.ReadBuffer(key + 4, 1, size - 4);
            m_oKeys.AddData(size, key);
        }
    }
    file.EndReadSection();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
