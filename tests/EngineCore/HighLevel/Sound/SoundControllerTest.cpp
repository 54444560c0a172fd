// Sound banks and the object sound controller over the real sound device
// (SDL_mixer on the disk audio driver).
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"

#include <SDL/SDL_mixer.h>

using namespace Halvane::EngineCore;
using namespace SoundTests;

namespace {

class SoundControllerTest : public SoundFixture
{
protected:
    void SetUp() override
    {
        SoundFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(device->Init());
        MakeFolder("Resources/SoundBanks");
        ASSERT_TRUE(MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Short.snd", 0.05, 0.5));
        ASSERT_TRUE(MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Long.snd", 2.0, 0.5));
        factory = Kernel::GetInstance()->GetResourceFactory();
        shortSound = static_cast<SNDSound*>(factory->GetResource(Resource::kTypeSound, String("Short")));
        longSound = static_cast<SNDSound*>(factory->GetResource(Resource::kTypeSound, String("Long")));
        ASSERT_NE(shortSound, nullptr);
        ASSERT_NE(longSound, nullptr);
        bank = static_cast<SoundBank*>(factory->CreatePersistantResource(Resource::kTypeSoundBank, String("Bank")));
        ASSERT_NE(bank, nullptr);
        ASSERT_TRUE(bank->SetSound(2, shortSound));
        ASSERT_TRUE(bank->SetSound(7, longSound));
        object = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeDummy, 0);
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(object->CreateSoundController());
        controller = object->GetSoundController();
        controller->SetSoundBank(bank);
    }
    void TearDown() override
    {
        if (object)
            object->Release();
        if (bank)
            bank->Release();
        if (shortSound)
            shortSound->Release();
        if (longSound)
            longSound->Release();
        SoundFixture::TearDown();
    }

    ResourceFactory* factory = nullptr;
    SNDSound* shortSound = nullptr;
    SNDSound* longSound = nullptr;
    SoundBank* bank = nullptr;
    Object* object = nullptr;
    SoundController* controller = nullptr;
};

TEST_F(SoundControllerTest, BankIdsAndReferences)
{
    EXPECT_EQ(bank->GetSoundIDLimit(), 8u);
    EXPECT_EQ(shortSound->GetRefCount(), 2u); // the test's and the bank's
    EXPECT_TRUE(bank->SetSound(2, shortSound));
    EXPECT_EQ(shortSound->GetRefCount(), 2u);
    EXPECT_TRUE(bank->SetSound(7, nullptr));
    EXPECT_EQ(bank->GetSoundIDLimit(), 3u);
    EXPECT_EQ(bank->GetSoundCount(), 1u);
    EXPECT_TRUE(bank->SetSound(9, nullptr)); // nothing to remove
    EXPECT_EQ(bank->GetSoundCount(), 1u);
    EXPECT_TRUE(bank->SetSound(7, longSound));

    Array<ResourceRef, 0> refs;
    EXPECT_TRUE(controller->SearchReferencedResources(Resource::kTypeAll, refs, false));
    ASSERT_EQ(refs.GetCount(), 3u);
    EXPECT_EQ(refs[0], ResourceRef(Resource::kTypeSoundBank, String("Bank")));
    EXPECT_EQ(refs[1], ResourceRef(Resource::kTypeSound, String("Short")));
    EXPECT_FALSE(controller->SearchReferencedResources(Resource::kTypeAll, refs, false));
}

TEST_F(SoundControllerTest, BankFileRoundTripsAndReadsVersionOne)
{
    ASSERT_TRUE(bank->Save());
    SoundBank* loaded = nullptr;
    ASSERT_TRUE(SoundBank::Create(loaded));
    loaded->SetName(String("Bank"));
    ASSERT_TRUE(loaded->Load());
    EXPECT_EQ(loaded->GetSoundIDLimit(), 8u);
    EXPECT_EQ(loaded->GetSound(2), shortSound);
    EXPECT_EQ(loaded->GetSound(7), longSound);
    EXPECT_EQ(loaded->GetSound(5), nullptr);

    // Version 1: ids are the positions in the file.
    File f;
    ASSERT_TRUE(f.OpenForSave((home + "Resources/SoundBanks/Old.snb").c_str(), true));
    f << String("NcP") << (u8)1 << (u32)2 << String("Long") << String("Short");
    ASSERT_TRUE(f.Close());
    loaded->SetName(String("Old"));
    ASSERT_TRUE(loaded->Load());
    EXPECT_EQ(loaded->GetSound(0), longSound);
    EXPECT_EQ(loaded->GetSound(1), shortSound);

    // A count past the file's end keeps the entries the file holds.
    ASSERT_TRUE(f.OpenForSave((home + "Resources/SoundBanks/Bad.snb").c_str(), true));
    f << String("NcP") << (u8)2 << (u32)0x40000000 << (u32)3 << String("Long");
    ASSERT_TRUE(f.Close());
    loaded->SetName(String("Bad"));
    EXPECT_TRUE(loaded->Load());
    EXPECT_EQ(loaded->GetSoundCount(), 1u);
    EXPECT_EQ(loaded->GetSound(3), longSound);
    loaded->Release();
}

TEST_F(SoundControllerTest, PlaysOneChannelPerSoundId)
{
    controller->PlaySound(5, 1.0f, false, 0.5f); // no sound under 5
    controller->PlaySound(9, 1.0f, false, 0.5f); // past the limit
    EXPECT_EQ(controller->GetSoundChannel(5), -1);
    EXPECT_EQ(controller->GetSoundChannel(9), -1);

    // Looping: the disk driver plays far faster than real time.
    controller->PlaySound(7, 1.0f, true, 0.5f);
    const i32 channel = controller->GetSoundChannel(7);
    ASSERT_GE(channel, 1);
    EXPECT_TRUE(controller->IsSoundPlaying(7));
    controller->PlaySound(7, 1.0f, true, 0.5f); // still playing: untouched
    EXPECT_EQ(controller->GetSoundChannel(7), channel);

    // Paused, then played again: resumed on its channel.
    controller->PauseSound(7);
    EXPECT_TRUE(controller->IsSoundPaused(7));
    controller->PlaySound(7, 0.5f, true, 0.5f);
    EXPECT_EQ(controller->GetSoundChannel(7), channel);
    EXPECT_FALSE(controller->IsSoundPaused(7));

    // A sound that ended frees its slot at the next frame.
    controller->PlaySound(2, 1.0f, false, 0.5f);
    const i32 shortChannel = controller->GetSoundChannel(2);
    ASSERT_GE(shortChannel, 1);
    EXPECT_NE(shortChannel, channel);
    for (int i = 0; i < 2000 && device->IsChannelPlaying(shortChannel); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    controller->RunOneFrame(0.016f);
    EXPECT_EQ(controller->GetSoundChannel(2), -1);
    EXPECT_EQ(controller->GetSoundChannel(7), channel);

    controller->StopSound(7);
    EXPECT_EQ(controller->GetSoundChannel(7), -1);
    EXPECT_FALSE(device->IsChannelPlaying(channel));
}

// The sound of an object ends while the object is inactive (its frame step
// does not run) and the mixer gives the channel to another object's sound,
// the same sound or another one. The first object's controller neither
// stops, pauses nor changes that channel, does not take it for its own, and
// a new play of its sound starts on a channel of its own.
TEST_F(SoundControllerTest, AChannelGivenToAnotherSoundIsNotTouched)
{
    for (const bool sameSound : {false, true})
    {
        SCOPED_TRACE(sameSound ? "same sound" : "other sound");
        controller->PlaySound(7, 1.0f, true, 0.5f);
        const i32 channel = controller->GetSoundChannel(7);
        ASSERT_GE(channel, 1);
        device->StopChannel(channel); // ended, unseen by the inactive object

        Object* other = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeDummy, 0);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(other->CreateSoundController());
        SoundBank* otherBank = nullptr;
        ASSERT_TRUE(SoundBank::Create(otherBank));
        ASSERT_TRUE(otherBank->SetSound(0, sameSound ? longSound : shortSound));
        other->GetSoundController()->SetSoundBank(otherBank);
        // Long enough to outlast the checks below: looped.
        other->GetSoundController()->PlaySound(0, 1.0f, true, 0.5f);
        ASSERT_EQ(other->GetSoundController()->GetSoundChannel(0), channel);

        EXPECT_FALSE(controller->IsSoundPlaying(7));
        EXPECT_FALSE(controller->IsSoundPaused(7));
        controller->PauseSound(7);
        EXPECT_FALSE(device->IsChannelPaused(channel));
        controller->StopSound(7);
        EXPECT_TRUE(device->IsChannelPlaying(channel));
        EXPECT_EQ(controller->GetSoundChannel(7), -1);

        // Played again: a channel of its own, the other sound untouched.
        controller->PlaySound(7, 1.0f, true, 0.5f);
        const i32 again = controller->GetSoundChannel(7);
        EXPECT_GE(again, 1);
        EXPECT_NE(again, channel);
        EXPECT_TRUE(controller->IsSoundPlaying(7));
        EXPECT_TRUE(device->IsChannelPlaying(channel));
        // The frame step keeps its own channel; destruction stops only it.
        device->StopChannel(again);
        other->GetSoundController()->StopSound(0);
        other->GetSoundController()->PlaySound(0, 1.0f, true, 0.5f);
        const i32 reused = other->GetSoundController()->GetSoundChannel(0);
        controller->RunOneFrame(0.016f);
        EXPECT_EQ(controller->GetSoundChannel(7), -1);
        controller->PlaySound(7, 1.0f, true, 0.5f);
        EXPECT_TRUE(controller->Reinit());
        EXPECT_TRUE(device->IsChannelPlaying(reused));
        other->Release();
        otherBank->Release();
        EXPECT_FALSE(device->IsChannelPlaying(reused));
    }
}

// A new bank leaves the old bank's sounds playing, also when the old bank
// was the last to hold them: their data stays until their channel ends. A
// destroyed controller stops what would never end by itself: its looping
// sounds and its paused ones (a pause menu, then the level's objects
// destroyed, would leave every channel held).
TEST_F(SoundControllerTest, ReplacingTheBankKeepsChannelsAndDestructionStopsWhatWouldNeverEnd)
{
    controller->PlaySound(7, 1.0f, true, 0.5f);
    const i32 channel = controller->GetSoundChannel(7);
    ASSERT_GE(channel, 1);
    SoundBank* other = nullptr;
    ASSERT_TRUE(SoundBank::Create(other));
    controller->SetSoundBank(other);
    other->Release();
    EXPECT_TRUE(device->IsChannelPlaying(channel));
    controller->SetSoundBank(bank);
    EXPECT_TRUE(controller->IsSoundPlaying(7));

    // A bank that alone holds its sound, replaced while the sound loops.
    ASSERT_TRUE(MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Only.snd", 2.0, 0.5));
    SNDSound* only = static_cast<SNDSound*>(factory->GetResource(Resource::kTypeSound, String("Only")));
    ASSERT_NE(only, nullptr);
    SoundBank* alone = nullptr;
    ASSERT_TRUE(SoundBank::Create(alone));
    ASSERT_TRUE(alone->SetSound(0, only));
    only->Release();
    controller->SetSoundBank(alone);
    alone->Release();
    controller->PlaySound(0, 1.0f, true, 0.5f);
    const i32 onlyChannel = controller->GetSoundChannel(0);
    ASSERT_GE(onlyChannel, 1);
    const Mix_Chunk* chunk = Mix_GetChunk(onlyChannel);
    controller->SetSoundBank(bank); // the bank and its sound go
    EXPECT_EQ(Mix_Playing(onlyChannel), 1);
    EXPECT_EQ(Mix_GetChunk(onlyChannel), chunk);
    controller->StopSound(0); // stopped by its id
    EXPECT_EQ(Mix_Playing(onlyChannel), 0);
    device->Update(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, -1.0f), Vector3(0.0f, 1.0f, 0.0f));

    // One-shot sounds, paused so that they cannot end on their own while
    // the controller goes (the disk driver plays faster than real time).
    ASSERT_TRUE(bank->SetSound(3, longSound));
    controller->PlaySound(3, 1.0f, false, 0.5f);
    const i32 once = controller->GetSoundChannel(3);
    ASSERT_GE(once, 1);
    ASSERT_NE(once, channel);
    controller->PauseSound(3);
    ASSERT_TRUE(device->IsChannelPaused(once));

    object->DestroySoundController();
    controller = nullptr;
    EXPECT_EQ(Mix_Playing(channel), 0);
    EXPECT_EQ(Mix_Playing(once), 0);
}

TEST_F(SoundControllerTest, ReinitStopsEveryChannel)
{
    controller->PlaySound(7, 1.0f, true, 0.5f);
    const i32 channel = controller->GetSoundChannel(7);
    ASSERT_GE(channel, 1);
    EXPECT_TRUE(controller->Reinit());
    EXPECT_EQ(controller->GetSoundChannel(7), -1);
    EXPECT_FALSE(device->IsChannelPlaying(channel));
}

TEST_F(SoundControllerTest, SectionRoundTripsAndOldRecordsKeepDefaults)
{
    controller->EnableDistanceAttenuation(true);
    controller->SetAttenuationReferenceDistance(4.0f);
    controller->SetAttenuationRolloffFactor(0.5f);
    ASSERT_TRUE(bank->Save());
    const std::string path = home + "record.bin";
    File out;
    ASSERT_TRUE(out.OpenForSave(path.c_str(), true));
    ASSERT_TRUE(controller->Save(out));
    ASSERT_TRUE(out.Close());

    const struct
    {
        u8 version;
        bool attenuation;
        f32 reference, rolloff;
    } rows[] = {{42, true, 4.0f, 0.5f}, {41, false, 1.0f, 1.0f}};
    for (const auto& r : rows)
    {
        SoundController loaded(object);
        File in;
        ASSERT_TRUE(in.OpenForLoad(path.c_str(), true));
        ASSERT_TRUE(loaded.Load(in, r.version));
        in.Close();
        EXPECT_EQ(loaded.GetSoundBank(), bank);
        EXPECT_EQ(loaded.IsDistanceAttenuationEnabled(), r.attenuation);
        EXPECT_EQ(loaded.GetAttenuationReferenceDistance(), r.reference);
        EXPECT_EQ(loaded.GetAttenuationRolloffFactor(), r.rolloff);
    }
}

} // namespace
