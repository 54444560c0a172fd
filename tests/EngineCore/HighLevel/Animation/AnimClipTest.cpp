// Clip and bank bodies through their own writers and hand-made older
// layouts; bank entries resolved through the resource factory.
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Halvane::EngineCore;

namespace {

void OpenMemory(File& f)
{
    f.OpenForSave("/dev/null", true, 0);
}

// A clip channel section with one translation track of the given frames.
void WriteChannel(File& f, std::initializer_list<u32> frames)
{
    AnimChannel c;
    c.AddTrack(AnimTrack::kTypeTranslation);
    AnimCurve& curve = c.GetTrack(AnimTrack::kTypeTranslation)->GetCurve();
    curve.SetKeyType(AnimCurve::kKeyTypeVector3);
    for (u32 frame : frames)
        curve.AddKey(frame, Vector3((float)frame, 0, 0));
    c.Save(f);
}

class AnimResourceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer)); }
    void TearDown() override { Kernel::GetInstance()->Shutdown(); }
};

} // namespace

TEST_F(AnimResourceTest, ClipBodiesOfEveryVersion)
{
    struct Case
    {
        u8 version;
        bool ids, names;
    };
    const Case cases[] = {{1, false, true}, {2, true, false}, {3, true, true}, {4, true, true}};
    for (const Case& c : cases)
    {
        File f;
        OpenMemory(f);
        f << (u32)2;
        const char* names[2] = {"Hips", "Head"};
        const u32 ids[2] = {0x100, 0x200};
        for (int k = 0; k < 2; ++k)
        {
            if (c.ids)
                f << ids[k];
            if (c.names)
                f << String(names[k]);
            if (c.version <= 3)
            {
                // u16 frames: one Vector3 key at frame 3 + k, one at 40.
                f.BeginWriteSection();
                f << (u32)1 << (u32)AnimTrack::kTypeTranslation;
                f.BeginWriteSection();
                f << (u8)AnimCurve::kKeyTypeVector3 << (u32)28 << (u16)(3 + k) << Vector3(1, 2, 3) << (u16)40
                  << Vector3(4, 5, 6);
                f.EndWriteSection();
                f.EndWriteSection();
            }
            else
                WriteChannel(f, {(u32)(3 + k), 40});
        }
        f.SetCursor(0);
        AnimClip* clip = nullptr;
        ASSERT_TRUE(AnimClip::Create(clip));
        ASSERT_TRUE(clip->LoadBody(f, c.version)) << (int)c.version;
        ASSERT_EQ(clip->GetChannelCount(), 2u);
        for (int k = 0; k < 2; ++k)
        {
            const u32 id = c.ids ? ids[k] : Crc32::Compute(names[k]);
            const AnimChannel* channel = clip->GetChannel(id);
            ASSERT_NE(channel, nullptr) << (int)c.version;
            EXPECT_STREQ(channel->GetName().CStr(), c.names ? names[k] : "");
        }
        EXPECT_EQ(clip->GetFirstKeyFrame(), 3u);
        EXPECT_EQ(clip->GetLastKeyFrame(), 40u);

        // Written again at the current version, read back alike.
        File out;
        OpenMemory(out);
        clip->SaveBody(out);
        out.SetCursor(0);
        AnimClip* again = nullptr;
        ASSERT_TRUE(AnimClip::Create(again));
        ASSERT_TRUE(again->LoadBody(out, AnimClip::kFileVersion));
        EXPECT_EQ(again->GetChannelCount(), 2u);
        EXPECT_EQ(again->GetLastKeyFrame(), 40u);
        again->Release();
        clip->Release();
    }
}

// A load starts by removing every channel. A count past the data keeps the
// channels stored whole, a damaged channel is dropped alone and the next one
// read behind its section, and the clip loads; only a file without a count
// or an id stored twice ends the load with false, the channels read before
// staying.
TEST_F(AnimResourceTest, BadClipBodiesKeepTheChannelsReadWhole)
{
    AnimClip* clip = nullptr;
    ASSERT_TRUE(AnimClip::Create(clip));

    File dup; // the same id twice: the first one stays
    OpenMemory(dup);
    dup << (u32)3 << (u32)7 << String("a");
    WriteChannel(dup, {1});
    dup << (u32)7 << String("b");
    WriteChannel(dup, {2});
    dup << (u32)8 << String("c");
    WriteChannel(dup, {3});
    File huge; // a count far past the data: the one channel there is read
    OpenMemory(huge);
    huge << (u32)0x40000000 << (u32)9 << String("n");
    WriteChannel(huge, {4});
    File cut; // a channel section cut short: that channel is dropped
    OpenMemory(cut);
    cut << (u32)2 << (u32)6 << String("z");
    WriteChannel(cut, {5});
    cut << (u32)7 << String("a") << (u32)500 << (u32)1;
    File damaged; // a section listing more tracks than it holds, between two good ones
    OpenMemory(damaged);
    damaged << (u32)3 << (u32)1 << String("a");
    WriteChannel(damaged, {2});
    damaged << (u32)2 << String("b");
    damaged.BeginWriteSection();
    damaged << (u32)1000;
    damaged.EndWriteSection();
    damaged << (u32)3 << String("c");
    WriteChannel(damaged, {9});
    File empty; // not even a count
    OpenMemory(empty);
    const struct
    {
        const char* what;
        File* file;
        bool loads;
        std::vector<u32> ids;
        u32 first, last; // the key-frame range of what stayed
    } rows[] = {{"dup", &dup, false, {7}, 0, 0},          {"huge", &huge, true, {9}, 4, 4},
                {"cut", &cut, true, {6}, 5, 5},           {"damaged", &damaged, true, {1, 3}, 2, 9},
                {"empty", &empty, false, {}, 0, 0}};
    for (const auto& r : rows)
    {
        clip->RemoveAllChannels();
        ASSERT_TRUE(clip->AddChannel(String("Old")));
        r.file->SetCursor(0);
        EXPECT_EQ(clip->LoadBody(*r.file, 4), r.loads) << r.what;
        std::vector<u32> ids;
        for (u32 i = 0; i < clip->GetChannelCount(); ++i)
            ids.push_back(clip->GetChannelIDAt(i));
        EXPECT_EQ(ids, r.ids) << r.what;
        if (r.loads)
        {
            EXPECT_EQ(clip->GetFirstKeyFrame(), r.first) << r.what;
            EXPECT_EQ(clip->GetLastKeyFrame(), r.last) << r.what;
        }
    }
    // A clip file that cannot be opened leaves the clip empty.
    ASSERT_TRUE(clip->AddChannel(String("Old")));
    EXPECT_FALSE(clip->Load());
    EXPECT_EQ(clip->GetChannelCount(), 0u);
    // A clip whose tracks have no keys spans 0 to 0.
    ASSERT_TRUE(clip->AddChannel(String("Keyless")));
    clip->ComputeKeyFrameRange();
    EXPECT_EQ(clip->GetFirstKeyFrame(), 0u);
    EXPECT_EQ(clip->GetLastKeyFrame(), 0u);
    clip->Release();
}

TEST_F(AnimResourceTest, BanksHoldTheirClipsAndResolveNames)
{
    ResourceFactory* factory = Resource::GetFactory();
    ASSERT_NE(factory, nullptr);
    AnimClip* walk = static_cast<AnimClip*>(factory->CreatePersistantResource(Resource::kTypeAnimClip, String("walk")));
    AnimClip* run = static_cast<AnimClip*>(factory->CreatePersistantResource(Resource::kTypeAnimClip, String("run")));
    ASSERT_NE(walk, nullptr);
    ASSERT_NE(run, nullptr);

    AnimBank* bank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    const u32 before = walk->GetRefCount();
    ASSERT_TRUE(bank->SetClip(5, walk));
    EXPECT_EQ(walk->GetRefCount(), before + 1);
    ASSERT_TRUE(bank->SetClip(5, walk)); // already there: no extra reference
    EXPECT_EQ(walk->GetRefCount(), before + 1);
    ASSERT_TRUE(bank->SetClip(5, run)); // replaced: the old one released
    EXPECT_EQ(walk->GetRefCount(), before);
    ASSERT_TRUE(bank->SetClip(2, walk));
    ASSERT_TRUE(bank->SetClip(9, nullptr)); // absent and null: nothing
    EXPECT_EQ(bank->GetClipCount(), 2u);

    // Written and read back: the same clips under the same ids.
    File f;
    OpenMemory(f);
    bank->SaveBody(f);
    f.SetCursor(0);
    AnimBank* back = nullptr;
    ASSERT_TRUE(AnimBank::Create(back));
    ASSERT_TRUE(back->LoadBody(f, AnimBank::kFileVersion));
    EXPECT_EQ(back->GetClip(2), walk);
    EXPECT_EQ(back->GetClip(5), run);

    // Version 1: ids are indices; an empty name leaves its id free.
    File v1;
    OpenMemory(v1);
    v1 << (u32)3 << String("run") << String("") << String("walk");
    v1.SetCursor(0);
    ASSERT_TRUE(back->LoadBody(v1, 1));
    EXPECT_EQ(back->GetClipCount(), 2u);
    EXPECT_EQ(back->GetClip(0), run);
    EXPECT_EQ(back->GetClip(1), nullptr);
    EXPECT_EQ(back->GetClip(2), walk);

    // A count past the data: the old clips are gone, the entries present
    // are read and the bank still loads (a failed bank would cost its
    // objects their animation controllers); so does one without a count.
    File huge;
    OpenMemory(huge);
    huge << (u32)0x20000000 << (u32)4 << String("walk") << (u32)6;
    huge.SetCursor(0);
    EXPECT_TRUE(back->LoadBody(huge, 2));
    EXPECT_EQ(back->GetClipCount(), 1u);
    EXPECT_EQ(back->GetClip(4), walk);
    EXPECT_EQ(back->GetClip(0), nullptr);
    File none;
    OpenMemory(none);
    EXPECT_TRUE(back->LoadBody(none, 2));
    EXPECT_EQ(back->GetClipCount(), 0u);

    // Import-prefixed names are written without the prefix.
    AnimClip* imported =
        static_cast<AnimClip*>(factory->CreatePersistantResource(Resource::kTypeAnimClip, String("@@ImPOrT@@jump")));
    ASSERT_NE(imported, nullptr);
    AnimBank* third = nullptr;
    ASSERT_TRUE(AnimBank::Create(third));
    third->SetClip(0, imported);
    File named;
    OpenMemory(named);
    third->SaveBody(named);
    named.SetCursor(4 + 4);
    String name;
    named >> name;
    EXPECT_STREQ(name.CStr(), "jump");

    third->Release();
    back->Release();
    bank->Release();
    imported->Release();
    walk->Release();
    run->Release();
}
