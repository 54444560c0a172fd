// HUD sounds through the real sound device (SDL_mixer on the disk audio
// driver), from a sound bank written by the engine and loaded back.
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"

#include <SDL/SDL_mixer.h>

using namespace Halvane::EngineCore;
using namespace SoundTests;

namespace {

class HUDSoundTest : public SoundFixture
{
protected:
    void SetUp() override
    {
        SoundFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(device->Init());
        MakeFolder("Resources/SoundBanks");
        ASSERT_TRUE(MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Short.snd", 0.05, 0.5));
        ASSERT_TRUE(MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Long.snd", 3.0, 0.5));
        ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
        SNDSound* shortSound = static_cast<SNDSound*>(factory->GetResource(Resource::kTypeSound, String("Short")));
        SNDSound* longSound = static_cast<SNDSound*>(factory->GetResource(Resource::kTypeSound, String("Long")));
        ASSERT_NE(shortSound, nullptr);
        ASSERT_NE(longSound, nullptr);
        // The bank file comes from the engine's writer; the tree plays the
        // bank read back from it.
        SoundBank* written = nullptr;
        ASSERT_TRUE(SoundBank::Create(written));
        written->SetName(String("HUDSounds"));
        ASSERT_TRUE(written->SetSound(1, shortSound));
        ASSERT_TRUE(written->SetSound(3, longSound));
        ASSERT_TRUE(written->Save());
        written->Release();
        shortSound->Release();
        longSound->Release();
        bank = static_cast<SoundBank*>(factory->GetResource(Resource::kTypeSoundBank, String("HUDSounds")));
        ASSERT_NE(bank, nullptr);
        ASSERT_EQ(bank->GetSoundIDLimit(), 4u);
    }
    void TearDown() override
    {
        if (bank)
            bank->Release();
        SoundFixture::TearDown();
    }

    // Frame steps, a few milliseconds apart, until the slot is free.
    bool WaitUntilFree(HUDTree& tree, u32 sound)
    {
        for (int i = 0; i < 2000 && tree.IsSoundPlaying(sound); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            tree.RunOneFrame(0.005f);
        }
        return !tree.IsSoundPlaying(sound);
    }

    SoundBank* bank = nullptr;
};

TEST_F(HUDSoundTest, OneChannelPerSoundAndTheSlotFreesAfterTheEnd)
{
    HUDTree tree;
    tree.PlaySound(1, 1.0f, false); // no bank yet
    EXPECT_FALSE(tree.IsSoundPlaying(1));
    EXPECT_EQ(tree.GetSoundSlotCount(), 0u);
    tree.SetSoundBank(bank);
    EXPECT_EQ(bank->GetRefCount(), 2u);

    tree.PlaySound(2, 1.0f, false); // no sound 2 in the bank
    tree.PlaySound(9, 1.0f, false); // past the bank's limit
    EXPECT_FALSE(tree.IsSoundPlaying(2));
    EXPECT_EQ(tree.GetSoundSlotCount(), 3u); // grown for sound 2 only

    tree.PlaySound(3, 1.0f, true);
    ASSERT_TRUE(tree.IsSoundPlaying(3));
    const u32 channels = (u32)Mix_Playing(-1);
    tree.PlaySound(3, 1.0f, true); // plays already: no second channel
    EXPECT_EQ((u32)Mix_Playing(-1), channels);
    tree.PauseSound(3);
    EXPECT_TRUE(tree.IsSoundPaused(3));
    tree.PlaySound(3, 0.5f, false); // a paused slot resumes
    EXPECT_FALSE(tree.IsSoundPaused(3));
    EXPECT_EQ((u32)Mix_Playing(-1), channels);
    // The slot's channel, the only one playing: it took the new volume
    // (x 128 for the mixer) and follows the slot's operations.
    int channel = -1;
    for (int i = 0; i < Mix_AllocateChannels(-1); ++i)
        if (Mix_Playing(i))
            channel = i;
    ASSERT_GE(channel, 0);
    EXPECT_EQ(Mix_Volume(channel, -1), 64);
    tree.SetSoundVolume(3, 0.25f);
    EXPECT_EQ(Mix_Volume(channel, -1), 32);
    tree.PauseSound(3);
    EXPECT_EQ(Mix_Paused(channel), 1);
    tree.ResumeSound(3);
    EXPECT_EQ(Mix_Paused(channel), 0);
    tree.StopSound(3);
    EXPECT_FALSE(tree.IsSoundPlaying(3));

    // A short sound ends by itself; the frame step frees its slot.
    tree.PlaySound(1, 1.0f, false);
    ASSERT_TRUE(tree.IsSoundPlaying(1));
    EXPECT_TRUE(WaitUntilFree(tree, 1));
    tree.PlaySound(1, 1.0f, false); // and it plays again
    EXPECT_TRUE(tree.IsSoundPlaying(1));

    // Stop-all empties the slots; changing the bank stops the sounds.
    tree.PlaySound(3, 1.0f, true);
    tree.StopAllSounds();
    EXPECT_EQ(tree.GetSoundSlotCount(), 0u);
    tree.PlaySound(3, 1.0f, true);
    tree.SetSoundBank(nullptr);
    EXPECT_EQ(tree.GetSoundSlotCount(), 0u);
    EXPECT_EQ(bank->GetRefCount(), 1u);
}

// A HUD click ends, and before the HUD's frame step the mixer gives its
// channel to an object's looping sound: the slot is free, and no HUD call
// touches the other sound.
TEST_F(HUDSoundTest, AChannelTheMixerGaveToAnotherSoundIsNotTheHUDs)
{
    HUDTree tree;
    tree.SetSoundBank(bank);
    // The mixer is held while the click starts and its channel is found: a
    // busy machine could otherwise let the short click end first.
    SDL_LockAudio();
    tree.PlaySound(1, 1.0f, false);
    const bool playing = tree.IsSoundPlaying(1);
    int channel = -1;
    for (int i = 1; i < Mix_AllocateChannels(-1); ++i)
        if (Mix_Playing(i))
            channel = i;
    SDL_UnlockAudio();
    ASSERT_TRUE(playing);
    ASSERT_GE(channel, 1);
    for (int i = 0; i < 2000 && Mix_Playing(channel); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Mix_Playing(channel), 0);
    const i32 other = device->PlaySound(bank->GetSound(3), 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    ASSERT_EQ(other, channel);

    EXPECT_FALSE(tree.IsSoundPlaying(1));
    EXPECT_FALSE(tree.IsSoundPaused(1));
    tree.SetSoundVolume(1, 0.0f);
    EXPECT_EQ(Mix_Volume(channel, -1), 128);
    tree.PauseSound(1);
    EXPECT_EQ(Mix_Paused(channel), 0);
    tree.StopAllSounds();
    EXPECT_EQ(Mix_Playing(channel), 1);
    // Played again: a channel of its own.
    tree.PlaySound(1, 1.0f, false);
    EXPECT_TRUE(tree.IsSoundPlaying(1));
    EXPECT_EQ(Mix_Playing(channel), 1);
    tree.StopSound(1);
    EXPECT_EQ(Mix_Playing(channel), 1);
    EXPECT_EQ(Mix_Volume(channel, -1), 128);
    device->StopChannel(channel);
}

TEST_F(HUDSoundTest, SuspendedDeviceKeepsTheSlots)
{
    HUDTree tree;
    tree.SetSoundBank(bank);
    tree.PlaySound(3, 1.0f, true);
    ASSERT_TRUE(tree.IsSoundPlaying(3));
    device->Suspend(true);
    tree.StopAllSounds();
    tree.RunOneFrame(0.1f);
    EXPECT_TRUE(tree.IsSoundPlaying(3));
    device->Suspend(false);
    tree.StopAllSounds();
    EXPECT_FALSE(tree.IsSoundPlaying(3));
}

} // namespace
