// Curves evaluated against Eigen's slerp and a plain lerp on random keys,
// the held ends, the interval search and the curve section of every layout.
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimCurve.h"
#include "EngineCore/LowLevel/Core/File.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace Halvane::EngineCore;

namespace {

// An in-memory file: written, then read back from offset 0.
void OpenMemory(File& f)
{
    f.OpenForSave("/dev/null", true, 0);
}

// Four uniform components scaled to unit length. The directions are not spread evenly over all
// rotations, which is enough for keys that are only compared with a slerp of themselves.
Quaternion RandomRotation(std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // C++ leaves the evaluation order of these four calls open, so one seed may give different
    // rotations on different compilers. The tests build their expectations from the same keys and
    // do not depend on it.
    Quaternion q(d(rng), d(rng), d(rng), d(rng));
    return q.Normalize();
}

} // namespace

TEST(AnimCurveTest, KeySizesFollowTheKeyType)
{
    // Indexed by key type. A size is the u32 frame plus the value, so a Vector3 key takes 4 + 12 =
    // 16 bytes. Types 0, 6 and 7 hold no value and have size 0, without the 4 bytes of a frame.
    const u8 sizes[] = {0, 16, 20, 8, 12, 20, 0, 0};
    for (u8 t = 0; t < 8; ++t)
        EXPECT_EQ(AnimCurve::ComputeKeySize(t), sizes[t]) << (int)t;
}

TEST(AnimCurveTest, QuaternionsMatchEigenSlerpOnRandomKeys)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 50; ++round)
    {
        AnimCurve curve;
        curve.SetKeyType(AnimCurve::kKeyTypeQuaternion);
        Quaternion keys[4];
        // Uneven gaps, one of them a single frame wide, so a fraction computed with the wrong
        // interval length shows up.
        const u32 frames[4] = {0, 7, 8, 30};
        for (int k = 0; k < 4; ++k)
        {
            keys[k] = RandomRotation(rng);
            ASSERT_TRUE(curve.AddKey(frames[k], keys[k]));
        }
        for (int s = 0; s < 20; ++s)
        {
            const float x = unit(rng) * 30.0f;
            int k = 0;
            // Finds the interval independently of FindKeyInterval. A key's own frame opens the
            // next interval, and k stops at 2 so that k + 1 stays a valid key. For x = 7.5 the
            // loop ends at k = 1 and u = (7.5 - 7) / (8 - 7) = 0.5.
            while (k < 2 && x >= (float)frames[k + 1])
                ++k;
            const float u = (x - frames[k]) / (float)(frames[k + 1] - frames[k]);
            // Eigen's constructor takes w first, unlike the x, y, z, w order in which Quaternion
            // is built here.
            const Eigen::Quaternionf a(keys[k].w, keys[k].x, keys[k].y, keys[k].z);
            const Eigen::Quaternionf b(keys[k + 1].w, keys[k + 1].x, keys[k + 1].y, keys[k + 1].z);
            const Eigen::Quaternionf e = a.slerp(u, b);
            Quaternion q;
            ASSERT_TRUE(curve.Evaluate(x, q));
            // Same rotation: equal up to sign (Eigen takes the short arc too).
            const float dot = q.x * e.x() + q.y * e.y() + q.z * e.z() + q.w * e.w();
            EXPECT_NEAR(fabsf(dot), 1.0f, 2e-4f) << "x=" << x;
            // The dot product alone could reach 1 with a q that is too long and also turned away
            // from e, so the length is checked separately.
            EXPECT_NEAR(q.Length(), 1.0f, 2e-4f);
        }
    }
}

TEST(AnimCurveTest, VectorsLerpAndHoldTheirEnds)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    AnimCurve curve;
    curve.SetKeyType(AnimCurve::kKeyTypeVector3);
    Vector3 v[3];
    const u32 frames[3] = {5, 10, 20};
    for (int k = 0; k < 3; ++k)
    {
        v[k] = Vector3(d(rng), d(rng), d(rng));
        ASSERT_TRUE(curve.AddKey(frames[k], v[k]));
    }
    struct Case
    {
        float x;
        Vector3 expected;
    };
    // The first and last cases lie outside frames 5 to 20 and hold the end keys. Inside, the
    // fraction is taken over the interval: (7.5 - 5) / 5 = 0.5 and (12 - 10) / 10 = 0.2.
    const Case cases[] = {
        {-3.0f, v[0]}, {5.0f, v[0]}, {7.5f, v[0] + (v[1] - v[0]) * 0.5f}, {12.0f, v[1] + (v[2] - v[1]) * 0.2f},
        {20.0f, v[2]}, {1e6f, v[2]},
    };
    for (const Case& c : cases)
    {
        Vector3 out;
        ASSERT_TRUE(curve.Evaluate(c.x, out));
        EXPECT_NEAR(out.x, c.expected.x, 1e-4f) << c.x;
        EXPECT_NEAR(out.y, c.expected.y, 1e-4f) << c.x;
        EXPECT_NEAR(out.z, c.expected.z, 1e-4f) << c.x;
    }
    // Wrong value type, and an empty curve: false with the output untouched.
    Quaternion q(1, 2, 3, 4);
    // Frame 7 lies between two keys, so the value type is the only reason for the call to fail.
    EXPECT_FALSE(curve.Evaluate(7.0f, q));
    EXPECT_EQ(q, Quaternion(1, 2, 3, 4));
    AnimCurve empty;
    empty.SetKeyType(AnimCurve::kKeyTypeFloat);
    float f = 9.0f;
    // Both start as the valid index 0, so finding kNoKey afterwards proves that FindKeyInterval
    // writes its outputs even when it returns false, whereas Evaluate leaves its output alone.
    u32 lo = 0, hi = 0;
    EXPECT_FALSE(empty.Evaluate(1.0f, f));
    EXPECT_EQ(f, 9.0f);
    EXPECT_FALSE(empty.FindKeyInterval(1.0f, lo, hi));
    EXPECT_EQ(lo, AnimCurve::kNoKey);
    EXPECT_EQ(hi, AnimCurve::kNoKey);
}

TEST(AnimCurveTest, IntervalsSingleKeysAndOppositeQuaternions)
{
    AnimCurve curve;
    curve.SetKeyType(AnimCurve::kKeyTypeFloat);
    for (u32 f : {0u, 10u, 20u, 30u})
        ASSERT_TRUE(curve.AddKey(f, (float)f));
    EXPECT_FALSE(curve.AddKey(10, 1.0f)); // frame taken
    struct Case
    {
        float x;
        u32 lo, hi;
    };
    // kNoKey marks the side on which there is no key. Intervals include their lower frame, so 10
    // falls in (1, 2) and not in (0, 1). The first key's frame is the exception: 0 still reports
    // no lower key, just as -1 does.
    const Case cases[] = {{-1.0f, AnimCurve::kNoKey, 0},  {0.0f, AnimCurve::kNoKey, 0}, {0.5f, 0, 1},
                          {10.0f, 1, 2},                  {29.9f, 2, 3},                {30.0f, 3, AnimCurve::kNoKey}};
    for (const Case& c : cases)
    {
        u32 lo = 0, hi = 0;
        ASSERT_TRUE(curve.FindKeyInterval(c.x, lo, hi));
        EXPECT_EQ(lo, c.lo) << c.x;
        EXPECT_EQ(hi, c.hi) << c.x;
    }
    // Unlike AddKey, SetKey accepts a frame that is taken and replaces its value, so the count
    // below stays at 4. Evaluating exactly on the key gives its value without rounding.
    ASSERT_TRUE(curve.SetKey(10, 100.0f));
    float out = 0.0f;
    curve.Evaluate(10.0f, out);
    EXPECT_EQ(out, 100.0f);
    EXPECT_EQ(curve.GetKeyCount(), 4u);

    AnimCurve one;
    one.SetKeyType(AnimCurve::kKeyTypeVector2);
    one.AddKey(4, Vector2(1.0f, 2.0f));
    for (float x : {-5.0f, 4.0f, 99.0f})
    {
        Vector2 v;
        ASSERT_TRUE(one.Evaluate(x, v));
        EXPECT_EQ(v.x, 1.0f);
        EXPECT_EQ(v.y, 2.0f);
    }

    // q and -q: the same rotation at every fraction, no detour.
    AnimCurve rot;
    rot.SetKeyType(AnimCurve::kKeyTypeQuaternion);
    const Quaternion q = Quaternion(0.1f, 0.7f, -0.2f, 0.5f).Normalize();
    rot.AddKey(0, q);
    // The dot product of the two keys is -1. Without flipping one sign, a slerp would work with an
    // angle of pi, whose sine of zero it divides by.
    rot.AddKey(10, -q);
    for (float x : {0.0f, 2.5f, 5.0f, 9.0f})
    {
        Quaternion r;
        ASSERT_TRUE(rot.Evaluate(x, r));
        // Either sign of the result stands for the same rotation, hence the absolute value.
        EXPECT_NEAR(fabsf(r.Dot(q)), 1.0f, 1e-5f) << x;
    }
}

TEST(AnimCurveTest, CurveSectionsOfEveryLayout)
{
    // Current layout: written and read back byte for byte.
    AnimCurve curve;
    curve.SetKeyType(AnimCurve::kKeyTypeVector3);
    for (u32 k = 0; k < 5; ++k)
        curve.AddKey(k * 3, Vector3((float)k, 1.0f, 2.0f));
    File f;
    OpenMemory(f);
    ASSERT_TRUE(curve.Save(f));
    f.SetCursor(0);
    AnimCurve back;
    ASSERT_TRUE(back.Load(f, 4));
    // Five keys of 16 bytes.
    ASSERT_EQ(back.GetKeys().GetSize(), 80u);
    EXPECT_EQ(memcmp(back.GetKeys().GetData(), curve.GetKeys().GetData(), 80), 0);

    // Version 3: 70 bytes of Vector3 keys with u16 frames are 5 keys,
    // widened to 80 bytes.
    File old;
    OpenMemory(old);
    // Save takes no version, so the old layout is written by hand: a section with the type byte,
    // the byte count, and keys of 2 + 12 = 14 bytes.
    old.BeginWriteSection();
    old << (u8)AnimCurve::kKeyTypeVector3 << (u32)70;
    for (u16 k = 0; k < 5; ++k)
        old << (u16)(k * 3) << Vector3((float)k, 1.0f, 2.0f);
    old.EndWriteSection();
    old.SetCursor(0);
    AnimCurve widened;
    ASSERT_TRUE(widened.Load(old, 3));
    ASSERT_EQ(widened.GetKeys().GetSize(), 80u);
    EXPECT_EQ(memcmp(widened.GetKeys().GetData(), curve.GetKeys().GetData(), 80), 0);

    // Whole keys are read and the bytes after them skipped (n / key size,
    // n / (key size - 2) up to version 3); type 0 in the old layout, an
    // unknown type and a size past the section give no key.
    struct Row
    {
        u8 version, type;
        u32 n, written, keys, frame;
    };
    // Version 4 divides by the full key size: 17 / 16 gives 1 key, 47 / 16 gives 2, and 7 / 8
    // gives none. Version 3 divides by two bytes less: 19 / 18 gives 1 and 30 / 14 gives 2. The
    // row with n = 32 has only 16 bytes written and yields no key, not one.
    const Row rows[] = {
        {3, 0, 4, 4, 0, 0},          {3, 9, 8, 8, 0, 0},          {4, 1, 17, 17, 1, 0x41414141u},
        {4, 1, 47, 47, 2, 0x41414141u}, {4, 1, 32, 16, 0, 0},     {3, 2, 19, 19, 1, 0x4141u},
        {3, 1, 30, 30, 2, 0x4141u},  {4, 3, 7, 7, 0, 0},
    };
    for (const Row& r : rows)
    {
        File file;
        OpenMemory(file);
        file.BeginWriteSection();
        file << r.type << r.n;
        for (u32 i = 0; i < r.written; ++i)
            file << (u8)0x41;
        file.EndWriteSection();
        // Written after the section, so it reads back correctly only if Load leaves the cursor at
        // the section's end, whatever it skipped inside.
        file << (u32)0xC0FFEE;
        file.SetCursor(0);
        AnimCurve c;
        // A section without usable keys still loads successfully; only the key count tells.
        EXPECT_TRUE(c.Load(file, r.version));
        ASSERT_EQ(c.GetKeyCount(), r.keys) << (int)r.version << " " << r.n;
        EXPECT_EQ(c.GetKeys().GetSize(), r.keys * c.GetKeySize());
        if (r.keys)
        {
            u32 frame = 0;
            // The frame is the first field of a key, and the last key is the one checked. A u16
            // frame of 0x4141 must have been widened with a zero upper half.
            memcpy(&frame, c.GetKeys().GetData() + (r.keys - 1) * c.GetKeySize(), 4);
            EXPECT_EQ(frame, r.frame);
        }
        u32 after = 0;
        file >> after;
        EXPECT_EQ(after, 0xC0FFEEu) << "the next section follows";
    }
    // A section header that runs past the data fails.
    File cut;
    OpenMemory(cut);
    // The header promises 100 bytes and a single one follows.
    cut << (u32)100 << (u8)1;
    cut.SetCursor(0);
    AnimCurve c;
    EXPECT_FALSE(c.Load(cut, 4));
}

TEST(AnimCurveTest, ChannelsMaskTracksAndScaleTranslationsOnly)
{
    AnimChannel channel;
    ASSERT_TRUE(channel.AddTrack(AnimTrack::kTypeTranslation));
    ASSERT_TRUE(channel.AddTrack(AnimTrack::kTypeScale));
    EXPECT_FALSE(channel.AddTrack(AnimTrack::kTypeScale));
    // A track of type t sets bit t, so translation is bit 1 and scale is bit 3. The refused second
    // scale track leaves the mask as it was.
    EXPECT_EQ(channel.GetTrackMask(), (1u << 1) | (1u << 3));
    EXPECT_EQ(channel.GetTrack(AnimTrack::kTypeRotation), nullptr);
    AnimCurve& t = channel.GetTrack(AnimTrack::kTypeTranslation)->GetCurve();
    AnimCurve& s = channel.GetTrack(AnimTrack::kTypeScale)->GetCurve();
    t.SetKeyType(AnimCurve::kKeyTypeVector3);
    s.SetKeyType(AnimCurve::kKeyTypeVector3);
    t.AddKey(0, Vector3(1, 2, 3));
    s.AddKey(0, Vector3(1, 1, 1));
    EXPECT_TRUE(channel.Scale(2.0f));
    Vector3 v;
    t.Evaluate(0.0f, v);
    EXPECT_EQ(v, Vector3(2, 4, 6));
    s.Evaluate(0.0f, v);
    EXPECT_EQ(v, Vector3(1, 1, 1));

    // Round trip through the channel section; a type of 32 or more is read
    // and dropped.
    File f;
    OpenMemory(f);
    ASSERT_TRUE(channel.Save(f));
    f.SetCursor(0);
    AnimChannel back;
    ASSERT_TRUE(back.Load(f, 4));
    EXPECT_EQ(back.GetTrackMask(), channel.GetTrackMask());
    ASSERT_NE(back.GetTrack(AnimTrack::kTypeTranslation), nullptr);
    back.GetTrack(AnimTrack::kTypeTranslation)->GetCurve().Evaluate(0.0f, v);
    EXPECT_EQ(v, Vector3(2, 4, 6));

    File odd;
    OpenMemory(odd);
    odd.BeginWriteSection();
    odd << (u32)1 << (u32)40;
    // An empty curve completes the track, so the section is well formed and Load succeeds although
    // it keeps nothing.
    AnimCurve().Save(odd);
    odd.EndWriteSection();
    odd.SetCursor(0);
    AnimChannel none;
    EXPECT_TRUE(none.Load(odd, 4));
    EXPECT_EQ(none.GetTrackMask(), 0u);

    // A track count that cannot fit in the section fails.
    File huge;
    OpenMemory(huge);
    huge.BeginWriteSection();
    // The section ends right after the count, so not even one track could follow. Here Load
    // returns false, unlike for the dropped type above.
    huge << (u32)0x10000000;
    huge.EndWriteSection();
    huge.SetCursor(0);
    AnimChannel refused;
    EXPECT_FALSE(refused.Load(huge, 4));
}
