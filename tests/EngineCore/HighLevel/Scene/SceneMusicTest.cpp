// The scene's music over the real sound device (SDL_mixer on the disk audio
// driver, where every music plays on the one music channel 0).
#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"
#include "Platform/PlatformCallRecord.h"

#include <SDL/SDL_mixer.h>

using namespace Halvane::EngineCore;
using namespace SoundTests;

namespace {

class SceneMusicTest : public SoundFixture
{
protected:
    void SetUp() override
    {
        SoundFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(device->Init());
        ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
        for (const char* name : {"One", "Two"})
        {
            ASSERT_TRUE(MakeTone(dir.File("t.wav"), home + "Resources/Musics/" + name + ".mus", 1.0, 0.5));
            SNDMusic* m = static_cast<SNDMusic*>(factory->GetResource(Resource::kTypeMusic, String(name)));
            ASSERT_NE(m, nullptr);
            manager.AddReferencedMusic(m);
            m->Release();
        }
        ASSERT_EQ(manager.GetReferencedMusicCount(), 2u);
        PlatformCallRecord::Clear();
    }
    void TearDown() override
    {
        manager.Clear();
        SoundFixture::TearDown();
    }

    // The mixer's music volume, 0 to 128.
    static int MixerMusicVolume() { return Mix_VolumeMusic(-1); }

    SceneSoundManager manager;
};

TEST_F(SceneMusicTest, RepeatingAPlayRequestNeitherRestartsNorRefades)
{
    manager.AddReferencedMusic(manager.GetReferencedMusicAt(0)); // listed once
    EXPECT_EQ(manager.GetReferencedMusicCount(), 2u);
    manager.SetNextMusic(0, 0.0f);
    EXPECT_EQ(manager.GetNextMusicChannel(), 0);
    manager.RunOneFrame(0.1f);
    manager.RunOneFrame(0.1f);
    EXPECT_EQ(manager.GetCurrentMusic(), manager.GetReferencedMusicAt(0));
    const u32 notified = PlatformCallRecord::GetCount("PDL_NotifyMusicPlaying");
    manager.SetNextMusic(0, 3.0f);
    EXPECT_EQ(PlatformCallRecord::GetCount("PDL_NotifyMusicPlaying"), notified);
    EXPECT_EQ(manager.GetCurrentMusic(), manager.GetNextMusic());
}

TEST_F(SceneMusicTest, VolumeEasesToItsTarget)
{
    manager.SetMusicVolume(1.0f, 0.0f);
    manager.RunOneFrame(0.25f);
    EXPECT_EQ(manager.GetMusicVolume(), 1.0f);
    manager.SetMusicVolume(0.0f, 1.0f);
    for (float expected : {0.75f, 0.5f, 0.25f, 0.0f})
    {
        manager.RunOneFrame(0.25f);
        EXPECT_NEAR(manager.GetMusicVolume(), expected, 1e-6f);
    }
}

// Both musics share channel 0 here: once the cross-fade ends the new music
// keeps playing at the full music volume.
TEST_F(SceneMusicTest, CrossFadeHandsOverToTheNextMusic)
{
    manager.SetMusicVolume(1.0f, 0.0f);
    manager.SetNextMusic(0, 0.0f);
    manager.RunOneFrame(0.1f); // the fade of time 0 completes
    manager.RunOneFrame(0.1f);
    EXPECT_EQ(MixerMusicVolume(), 128);

    manager.SetNextMusic(1, 1.0f);
    manager.RunOneFrame(0.5f); // u = 0
    manager.RunOneFrame(0.5f); // u = 0.5: the incoming music's half volume
    EXPECT_EQ(MixerMusicVolume(), 64);
    manager.RunOneFrame(0.5f); // done
    EXPECT_EQ(manager.GetCurrentMusic(), manager.GetReferencedMusicAt(1));
    EXPECT_EQ(manager.GetCurrentMusicChannel(), 0);
    EXPECT_TRUE(device->IsChannelPlaying(0));
    manager.RunOneFrame(0.5f);
    EXPECT_EQ(MixerMusicVolume(), 128);
}

TEST_F(SceneMusicTest, FadingToSilenceStopsTheMusic)
{
    manager.SetMusicVolume(1.0f, 0.0f);
    manager.SetNextMusic(1, 0.0f);
    manager.RunOneFrame(0.1f);
    ASSERT_TRUE(device->IsChannelPlaying(0));
    manager.SetNextMusic(SceneSoundManager::kSilence, 2.0f);
    for (int i = 0; i < 4; ++i)
    {
        manager.RunOneFrame(0.5f);
        EXPECT_TRUE(device->IsChannelPlaying(0)) << i;
    }
    manager.RunOneFrame(0.5f);
    EXPECT_FALSE(device->IsChannelPlaying(0));
    EXPECT_EQ(manager.GetCurrentMusic(), nullptr);
}

// Dropped music slots stop their channel: nothing loops on unowned.
TEST_F(SceneMusicTest, ReinitStopsTheMusicItDrops)
{
    manager.SetNextMusic(0, 0.0f);
    manager.RunOneFrame(0.1f);
    ASSERT_TRUE(device->IsChannelPlaying(0));
    manager.Reinit();
    EXPECT_FALSE(device->IsChannelPlaying(0));
    EXPECT_EQ(manager.GetCurrentMusic(), nullptr);
    EXPECT_EQ(manager.GetReferencedMusicCount(), 2u);
    EXPECT_EQ(manager.GetMusicVolume(), 0.0f);
}

// A level change: the new scene starts its music, then the old scene is
// cleared. Every scene's music shares channel 0, so the old scene stops
// only a music it still plays; the new one plays on, and stops when its own
// scene is cleared.
TEST_F(SceneMusicTest, ClearingASceneLeavesTheMusicAnotherSceneStarted)
{
    SceneSoundManager next;
    manager.SetNextMusic(0, 0.0f);
    manager.RunOneFrame(0.1f);
    ASSERT_EQ(Mix_PlayingMusic(), 1);
    next.SetNextMusicAdditional(manager.GetReferencedMusicAt(1), 0.0f);
    manager.Clear();
    EXPECT_EQ(Mix_PlayingMusic(), 1);
    next.RunOneFrame(0.1f);
    next.RunOneFrame(0.1f);
    EXPECT_EQ(Mix_PlayingMusic(), 1);
    EXPECT_EQ(next.GetCurrentMusicChannel(), 0);
    next.Clear();
    EXPECT_EQ(Mix_PlayingMusic(), 0);
}

// A target beyond 0 to 1 is held there, whether it is reached at once or
// over a fade: what the manager reports is what the mixer plays.
TEST_F(SceneMusicTest, AVolumeTargetIsHeldWithinZeroAndOne)
{
    manager.SetNextMusic(0, 0.0f);
    for (const float fade : {0.0f, 0.5f})
    {
        manager.SetMusicVolume(2.0f, fade);
        for (int i = 0; i < 4; ++i)
            manager.RunOneFrame(0.25f);
        EXPECT_EQ(manager.GetMusicVolume(), 1.0f) << fade;
        EXPECT_EQ(MixerMusicVolume(), 128) << fade;
        manager.SetMusicVolume(-1.0f, fade);
        for (int i = 0; i < 4; ++i)
            manager.RunOneFrame(0.25f);
        EXPECT_EQ(manager.GetMusicVolume(), 0.0f) << fade;
        EXPECT_EQ(MixerMusicVolume(), 0) << fade;
    }
}

TEST_F(SceneMusicTest, SectionKeepsNamesWithoutTheImportPrefix)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    const std::string imported = std::string(Resource::kImportPrefix) + "Two";
    ASSERT_TRUE(MakeTone(dir.File("t.wav"), home + "Resources/Musics/" + imported + ".mus", 0.2, 0.5));
    SNDMusic* m = static_cast<SNDMusic*>(factory->GetResource(Resource::kTypeMusic, String(imported.c_str())));
    ASSERT_NE(m, nullptr);
    manager.RemoveReferencedMusicAt(1);
    manager.AddReferencedMusic(m);
    m->Release();

    const std::string path = home + "section.bin";
    File out;
    ASSERT_TRUE(out.OpenForSave(path.c_str(), true));
    ASSERT_TRUE(manager.Save(out));
    ASSERT_TRUE(out.Close());
    File in;
    ASSERT_TRUE(in.OpenForLoad(path.c_str(), true));
    u8 version = 0;
    u32 count = 0;
    String first, second;
    in >> version >> count >> first >> second;
    EXPECT_EQ(version, 1);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(first.CStr(), "One");
    EXPECT_STREQ(second.CStr(), "Two");
    in.Close();

    SceneSoundManager loaded;
    ASSERT_TRUE(in.OpenForLoad(path.c_str(), true));
    ASSERT_TRUE(loaded.Load(in));
    in.Close();
    ASSERT_EQ(loaded.GetReferencedMusicCount(), 2u);
    EXPECT_EQ(loaded.GetReferencedMusicAt(0), manager.GetReferencedMusicAt(0));
    loaded.Clear();
}

// A music count larger than the section keeps the names it holds.
TEST_F(SceneMusicTest, OverLongCountKeepsTheStoredNames)
{
    const std::string path = home + "section.bin";
    File out;
    ASSERT_TRUE(out.OpenForSave(path.c_str(), true));
    out << (u8)1 << (u32)3 << String("Two");
    ASSERT_TRUE(out.Close());
    SceneSoundManager loaded;
    File in;
    ASSERT_TRUE(in.OpenForLoad(path.c_str(), true));
    EXPECT_TRUE(loaded.Load(in));
    in.Close();
    ASSERT_EQ(loaded.GetReferencedMusicCount(), 1u);
    EXPECT_EQ(loaded.GetReferencedMusicAt(0), manager.GetReferencedMusicAt(1));
    loaded.Clear();
}

} // namespace
