// A polygon trail definition file written here byte by byte (the resource
// header, then the ten fields of version 1 in their order), loaded through
// the resource factory, and an instance of it run frame by frame: one
// segment per frame that passes the generation step, the oldest dropped
// once past its life time or once the ring of the maximum count is full,
// new segments written after the oldest, wrapping at the ring's end.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

struct Bytes
{
    std::string s;
    Bytes& U8(unsigned v) { s += (char)(v & 0xFF); return *this; }
    Bytes& U16(unsigned v) { return U8(v).U8(v >> 8); }
    Bytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Bytes& F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Bytes& Text(const std::string& t)
    {
        U32((uint32_t)t.size());
        s += t;
        return *this;
    }
};

class GFXPolygonTrailFileTest : public QovTest::KernelFixture
{
protected:
    // Writes Resources/Trails/<name>.tra: auto start, the given ring size
    // and life, middle time 200, step 0.1, three colours, end spacing 0.25,
    // no texture.
    void WriteTrail(const char* name, unsigned maxCount, float life)
    {
        MakeFolder("Resources/Trails");
        Bytes b;
        b.Text("NcP").U8(1);
        b.U32(0x4).U16(maxCount).F32(life).U8(200).F32(0.1f);
        b.U32(0x11223344u).U32(0x55667788u).U32(0x99AABBCCu).F32(0.25f).Text("");
        std::ofstream(home + "Resources/Trails/" + name + ".tra", std::ios::binary) << b.s;
    }
    GFXPolygonTrail* Load(const char* name)
    {
        return static_cast<GFXPolygonTrail*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kTypeTrail, String(name)));
    }
    // Writes and loads the trail name, gives it to t and runs the frame that
    // only builds the ring; null when the trail does not load.
    GFXPolygonTrail* Started(GFXPolygonTrailInstance& t, const char* name, unsigned maxCount, float life,
                             float frame)
    {
        WriteTrail(name, maxCount, life);
        GFXPolygonTrail* trail = Load(name);
        if (trail)
        {
            t.SetPolygonTrail(trail);
            t.RunOneFrame(frame);
        }
        return trail;
    }
    // The x of point 0 of each live segment, oldest first.
    static std::vector<float> Ring(const GFXPolygonTrailInstance& t)
    {
        std::vector<float> xs;
        for (u32 i = 0; i < t.GetSegmentCount(); ++i)
            xs.push_back(t.GetSegments()[(t.GetOldestIndex() + i) % t.GetCapacity()].vPoint0.x);
        return xs;
    }
    // One frame of 0.15 s with anchor 0 at (x, 0, 0).
    static void Step(GFXPolygonTrailInstance& t, float x)
    {
        t.SetAnchor0(Vector3(x, 0, 0));
        t.RunOneFrame(0.15f);
    }
};

TEST_F(GFXPolygonTrailFileTest, FieldsAreReadInTheirOrder)
{
    WriteTrail("Ribbon", 3, 0.35f);
    GFXPolygonTrail* trail = Load("Ribbon");
    ASSERT_NE(trail, nullptr);
    EXPECT_EQ(trail->GetTrailFlags(), 0x4u);
    EXPECT_EQ(trail->GetSegmentMaxCount(), 3u);
    EXPECT_FLOAT_EQ(trail->GetSegmentLifeTime(), 0.35f);
    EXPECT_EQ(trail->GetSegmentMiddleTime(), 200u);
    EXPECT_FLOAT_EQ(trail->GetSegmentGenerationStep(), 0.1f);
    EXPECT_EQ(trail->GetSegmentStartColor().GetValue(), 0x11223344u);
    EXPECT_EQ(trail->GetSegmentMiddleColor().GetValue(), 0x55667788u);
    EXPECT_EQ(trail->GetSegmentEndColor().GetValue(), 0x99AABBCCu);
    EXPECT_FLOAT_EQ(trail->GetSegmentEndSpacing(), 0.25f);
    EXPECT_EQ(trail->GetTexture(), nullptr);
    trail->Release();
}

// A definition saved writes the ten fields in their order after the header
// (the texture's name without its import marker), loads back whole, and a
// copy of the file cut anywhere is refused with the definition kept.
TEST_F(GFXPolygonTrailFileTest, SavedFieldsLoadBackAndCutFilesAreRefused)
{
    Resource* texture = Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
        Resource::kTypeTexture, String("@@ImPOrT@@ribbon"));
    ASSERT_NE(texture, nullptr);
    GFXPolygonTrail* saved = nullptr;
    ASSERT_TRUE(GFXPolygonTrail::Create(saved));
    saved->SetName(String("Saved"));
    saved->SetUseAdditiveBlending(true).SetUseAutoStart(true).SetSegmentMaxCount(7).SetSegmentLifeTime(2.5f);
    saved->SetSegmentMiddleTime(0.5f).SetSegmentGenerationStep(0.2f).SetSegmentStartColor(0x11223344u);
    saved->SetSegmentMiddleColor(0x55667788u).SetSegmentEndColor(0x99AABBCCu).SetSegmentEndSpacing(0.3f);
    saved->SetTexture(static_cast<GFXTexture*>(texture));
    EXPECT_TRUE(saved->HasBeenModified());
    MakeFolder("Resources/Trails");
    ASSERT_TRUE(saved->Save());
    EXPECT_FALSE(saved->HasBeenModified());
    saved->Release();
    texture->Release();

    std::string bytes;
    {
        std::ifstream in(home + "Resources/Trails/Saved.tra", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t header = 8; // tag string of three letters, version byte
    ASSERT_GT(bytes.size(), header);
    EXPECT_EQ(bytes[header - 1], 1);
    Bytes body;
    body.U32(0x5).U16(7).F32(2.5f).U8(127).F32(0.2f).U32(0x11223344u).U32(0x55667788u).U32(0x99AABBCCu);
    body.F32(0.3f).Text("ribbon");
    EXPECT_EQ(bytes.substr(header), body.s);

    GFXPolygonTrail* back = Load("Saved");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetTrailFlags(), 0x5u);
    EXPECT_EQ(back->GetSegmentMaxCount(), 7u);
    EXPECT_EQ(back->GetSegmentLifeTime(), 2.5f);
    EXPECT_EQ(back->GetSegmentMiddleTime(), 127u);
    EXPECT_EQ(back->GetSegmentGenerationStep(), 0.2f);
    EXPECT_EQ(back->GetSegmentEndColor().GetValue(), 0x99AABBCCu);
    EXPECT_EQ(back->GetSegmentEndSpacing(), 0.3f);
    EXPECT_FALSE(back->HasBeenModified());
    back->Release();

    // Cut in the flags, in the colours, in the name's length, in the name.
    for (size_t keep : {size_t(2), size_t(20), size_t(33), size_t(37)})
    {
        SCOPED_TRACE(keep);
        std::ofstream(home + "Resources/Trails/Cut.tra", std::ios::binary) << bytes.substr(0, header + keep);
        GFXPolygonTrail* cut = nullptr;
        ASSERT_TRUE(GFXPolygonTrail::Create(cut));
        cut->SetName(String("Cut"));
        cut->SetSegmentMaxCount(9);
        EXPECT_FALSE(cut->Load());
        EXPECT_EQ(cut->GetSegmentMaxCount(), 9u);
        EXPECT_EQ(cut->GetSegmentLifeTime(), 1.0f);
        cut->Release();
    }
}

// The middle time is stored x 255, truncated to its low 8 bits.
TEST_F(GFXPolygonTrailFileTest, MiddleTimeKeepsTheLowByteOfItsProduct)
{
    const struct
    {
        float value;
        unsigned stored;
    } rows[] = {{0.0f, 0}, {0.5f, 127}, {1.0f, 255}, {1.5f, 126}, {-0.5f, 129}};
    GFXPolygonTrail* trail = nullptr;
    ASSERT_TRUE(GFXPolygonTrail::Create(trail));
    for (const auto& r : rows)
    {
        trail->SetSegmentMiddleTime(r.value);
        EXPECT_EQ(trail->GetSegmentMiddleTime(), r.stored) << r.value;
    }
    trail->Release();
}

// Life 0.35 s, frames of 0.15 s: a segment lives through two frames and is
// dropped in its third; the ring of 3 is reused from its start.
TEST_F(GFXPolygonTrailFileTest, SegmentsDieOfAgeAndTheRingWraps)
{
    WriteTrail("Short", 3, 0.35f);
    GFXPolygonTrail* trail = Load("Short");
    ASSERT_NE(trail, nullptr);
    {
        GFXPolygonTrailInstance t;
        t.SetPolygonTrail(trail);
        t.RunOneFrame(0.15f); // builds the ring only
        EXPECT_EQ(t.GetCapacity(), 3u);
        EXPECT_EQ(t.GetSegmentCount(), 0u);
        const struct
        {
            float x;
            std::vector<float> ring;
            u16 oldest;
        } frames[] = {
            {1, {1}, 0}, {2, {1, 2}, 0}, {3, {2, 3}, 1}, {4, {3, 4}, 2}, {5, {4, 5}, 0},
        };
        for (const auto& f : frames)
        {
            Step(t, f.x);
            EXPECT_EQ(Ring(t), f.ring) << "frame with x " << f.x;
            EXPECT_EQ(t.GetOldestIndex(), f.oldest) << "frame with x " << f.x;
        }
        // The newest segment (x 5) sits at ring index 1: after oldest 0.
        EXPECT_EQ(t.GetSegments()[1].vPoint0.x, 5.0f);
    }
    trail->Release();
}

// A long life: the fourth segment finds the ring of 3 full, drops the
// oldest and takes its slot.
TEST_F(GFXPolygonTrailFileTest, AFullRingDropsItsOldestSegment)
{
    WriteTrail("Long", 3, 10.0f);
    GFXPolygonTrail* trail = Load("Long");
    ASSERT_NE(trail, nullptr);
    {
        GFXPolygonTrailInstance t;
        t.SetPolygonTrail(trail);
        t.RunOneFrame(0.15f);
        for (float x : {1.0f, 2.0f, 3.0f, 4.0f})
            Step(t, x);
        EXPECT_EQ(Ring(t), (std::vector<float>{2, 3, 4}));
        EXPECT_EQ(t.GetOldestIndex(), 1u);
        EXPECT_EQ(t.GetSegments()[0].vPoint0.x, 4.0f);
        // A frame shorter than the step makes no segment; the newest one
        // follows the anchor.
        t.SetAnchor0(Vector3(9, 0, 0));
        t.RunOneFrame(0.05f);
        EXPECT_EQ(Ring(t), (std::vector<float>{2, 3, 9}));
    }
    trail->Release();
}

// Life 0.75 s, step 0.1 s, frames of 0.25 s: each frame makes one segment
// (the timer's remainder is dropped), a segment whose age equals the life
// is still alive, and a pause ends the ribbon at the newest segment, which
// then no longer follows the anchor; after Play a new ribbon starts.
TEST_F(GFXPolygonTrailFileTest, OneSegmentPerFrameAndAPauseSplitsTheRibbon)
{
    GFXPolygonTrailInstance t;
    GFXPolygonTrail* trail = Started(t, "Split", 8, 0.75f, 0.25f);
    ASSERT_NE(trail, nullptr);
    trail->Release(); // t holds its own reference
    enum Before
    {
        kRun,
        kPause,
        kPlay
    };
    const struct
    {
        Before before;
        float x;
        std::vector<float> ring;
        std::vector<int> breaks;
    } frames[] = {
        {kRun, 1, {1}, {0}},
        {kRun, 2, {1, 2}, {0, 0}},
        {kRun, 3, {1, 2, 3}, {0, 0, 0}}, // the first is 0.75 s old: alive
        {kRun, 4, {2, 3, 4}, {0, 0, 0}},
        {kPause, 9, {3, 4}, {0, 1}},
        {kPlay, 6, {4, 6}, {1, 0}},
    };
    for (const auto& f : frames)
    {
        if (f.before == kPause)
            t.Pause();
        else if (f.before == kPlay)
            t.Play();
        t.SetAnchor0(Vector3(f.x, 0, 0));
        t.RunOneFrame(0.25f);
        EXPECT_EQ(Ring(t), f.ring) << "frame with x " << f.x;
        std::vector<int> breaks;
        for (u32 i = 0; i < t.GetSegmentCount(); ++i)
            breaks.push_back(t.GetSegments()[(t.GetOldestIndex() + i) % t.GetCapacity()].iBreak);
        EXPECT_EQ(breaks, f.breaks) << "frame with x " << f.x;
    }
}

} // namespace
