// The "sound" and "music" packages from scripts and plug-ins, over the real
// sound device (SDL_mixer on the disk audio driver): an object's bank sounds
// by number, and a scene's musics by number and by name.
#include "ApplicationFixture.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"

#include <SDL/SDL_mixer.h>

#include <chrono>
#include <thread>

using namespace ScriptAPITests;

namespace {

// Builds the sounds, musics, objects and scene in BeforeRun, names them for scripts in SetUp, and
// gives them back in TearDown. SetUp hands object, plain and scene to SetHandle right after the
// base SetUp, so BeforeRun must have run by then. The tests drive the packages through Run, Eval
// and Native, then look at the controller, the scene's sound manager or SDL_mixer itself to see
// what really changed.
class SoundPackageTest : public PackageFixture
{
protected:
    SoundPackageTest() : PackageFixture({"sound", "music"}) {}

    // The device on the disk driver; a bank with a short sound under 2 and
    // a long one under 7; three musics for a scene.
    void BeforeRun() override
    {
        // SDL reads these variables when the audio device is opened, so they must be set before
        // Init below. The last argument, 1, replaces a value already in the environment.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        // Near the pace of real playback, so that the long sound still plays
        // while a test looks at it.
        setenv("SDL_DISKAUDIODELAY", "150", 1);
        // The disk driver writes its output to a file; placing it in the test's own folder keeps
        // the capture out of the working directory.
        setenv("SDL_DISKAUDIOFILE", dir.File("capture.raw").c_str(), 1);
        MakeFolder("Resources/Sounds");
        MakeFolder("Resources/Musics");
        // A failed ASSERT here leaves BeforeRun alone and not the whole test, which is why SetUp
        // asks HasFatalFailure and TearDown checks its pointers.
        ASSERT_TRUE(Kernel::GetInstance()->GetSNDDevice()->Init());
        ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
        // The lengths, 0.05 against 3.0, are what the tests build on: Short ends while a test
        // waits for it, Long is still playing after several calls.
        ASSERT_TRUE(SoundTests::MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Short.snd", 0.05, 0.5));
        ASSERT_TRUE(SoundTests::MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Long.snd", 3.0, 0.5));
        // Extra gets a file like the others but is left out of the scene's list below, so that it
        // can be reached by name and not by number.
        for (const char* name : {"One", "Two", "Three", "Extra"})
            ASSERT_TRUE(SoundTests::MakeTone(dir.File("t.wav"), home + "Resources/Musics/" + name + ".mus", 2.0, 0.5));
        // The fixture holds the reference it gets for each sound and gives it back in TearDown.
        shortSound = static_cast<SNDSound*>(factory->GetResource(Resource::kTypeSound, String("Short")));
        longSound = static_cast<SNDSound*>(factory->GetResource(Resource::kTypeSound, String("Long")));
        ASSERT_TRUE(shortSound && longSound);
        bank = static_cast<SoundBank*>(factory->CreatePersistantResource(Resource::kTypeSoundBank, String("Bank")));
        ASSERT_NE(bank, nullptr);
        // The numbers leave gaps on purpose: 0 and 5 have no sound, and the name tests ask for
        // both.
        ASSERT_TRUE(bank->SetSound(2, shortSound));
        ASSERT_TRUE(bank->SetSound(7, longSound));
        object = Object::GetFactory()->CreateObject(Object::kTypeDummy, 0);
        // The second object never gets a sound controller; it stands for objects without sounds in
        // the calls made on P.
        plain = Object::GetFactory()->CreateObject(Object::kTypeDummy, 0);
        ASSERT_TRUE(object && plain);
        // The controller has to exist before the next line can give it the bank.
        ASSERT_TRUE(object->CreateSoundController());
        object->GetSoundController()->SetSoundBank(bank);

        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Stage"));
        ASSERT_NE(scene, nullptr);
        // The order of the names fixes the numbers scripts use: One is music 0, Two is 1 and Three
        // is 2, so 3 and above lie past the list.
        for (const char* name : {"One", "Two", "Three"})
        {
            SNDMusic* m = static_cast<SNDMusic*>(factory->GetResource(Resource::kTypeMusic, String(name)));
            ASSERT_NE(m, nullptr);
            scene->GetSoundManager()->AddReferencedMusic(m);
            // Gives back the reference taken by GetResource two lines up; later the tests reach
            // the musics through the scene's sound manager.
            m->Release();
        }
    }
    void SetUp() override
    {
        PackageFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the lines below would use objects that may still be null.
        ASSERT_FALSE(HasFatalFailure());
        // The order matters to native calls, which name handles by number: the tests pass Hnd(1)
        // where a script writes O and Hnd(3) where it writes S.
        SetHandle("O", Handle::kObject, object);
        SetHandle("P", Handle::kObject, plain);
        SetHandle("S", Handle::kScene, scene);
    }
    void TearDown() override
    {
        // The members start as null and BeforeRun can stop halfway, so each is checked before its
        // release. The scene's musics are cleared while the scene is still held.
        if (scene)
        {
            scene->GetSoundManager()->Clear();
            scene->Release();
        }
        for (Object* o : {object, plain})
            if (o)
                o->Release();
        // The casts give the three pointers one type, which a braced list in a range loop needs.
        // The base TearDown comes last, after the fixture has given back its references.
        for (Resource* r : {(Resource*)bank, (Resource*)shortSound, (Resource*)longSound})
            if (r)
                r->Release();
        PackageFixture::TearDown();
    }
    // Usable once BeforeRun has created the controller; the tests compare its channel numbers with
    // what scripts report.
    SoundController* Controller() const { return object->GetSoundController(); }
    SceneSoundManager* Music() const { return scene->GetSoundManager(); }

    SNDSound* shortSound = nullptr;
    SNDSound* longSound = nullptr;
    SoundBank* bank = nullptr;
    Object* object = nullptr;
    Object* plain = nullptr;
    Scene* scene = nullptr;
};

TEST_F(SoundPackageTest, PlayPauseResumeStop)
{
    // Sound 7 is the long one, so it is still playing at each check below and a change of state
    // comes from the calls, not from the sound ending.
    EXPECT_EQ(Eval("sound.isPlaying ( O, 7 )"), "false");
    Run("sound.play ( O, 7, 0.5, false, 1 )");
    EXPECT_EQ(Eval("sound.isPlaying ( O, 7 )"), "true");
    // The channel is the mark of one playback: if it stays the same after another play, the sound
    // was not started a second time. It is -1 when the sound has none.
    const i32 channel = Controller()->GetSoundChannel(7);
    ASSERT_GE(channel, 0);
    // A second play while it plays changes nothing.
    Run("sound.play ( O, 7, 1, true, 1 )");
    EXPECT_EQ(Controller()->GetSoundChannel(7), channel);

    Run("sound.pause ( O, 7 )");
    EXPECT_EQ(Eval("sound.isPaused ( O, 7 )"), "true");
    // Play on a paused sound resumes the same channel.
    Run("sound.play ( O, 7, 1, true, 1 )");
    EXPECT_EQ(Eval("sound.isPaused ( O, 7 )"), "false");
    EXPECT_EQ(Eval("sound.isPlaying ( O, 7 )"), "true");
    EXPECT_EQ(Controller()->GetSoundChannel(7), channel);
    // Both calls go in one script, so the pause and the resume happen with no frame of the
    // controller between them.
    Run("sound.pause ( O, 7 ) sound.resume ( O, 7 )");
    EXPECT_EQ(Eval("sound.isPaused ( O, 7 )"), "false");
    Run("sound.setVolume ( O, 7, 0.2 ) sound.setPitch ( O, 7, 2 ) sound.setPlaybackProgress ( O, 7, 0.5 )");
    // The progress of a sound reads 0 even just after 0.5 was set, while the sound is playing.
    EXPECT_EQ(Eval("sound.getPlaybackProgress ( O, 7 )"), "0");

    Run("sound.stop ( O, 7 )");
    EXPECT_EQ(Eval("sound.isPlaying ( O, 7 )"), "false");
    // An explicit stop frees the channel at once. A sound that ends by itself keeps its channel
    // until the controller's next frame, as AFinishedSoundCanStartAgain shows.
    EXPECT_EQ(Controller()->GetSoundChannel(7), -1);

    // The native form: 2.9 is sound 2; the deprecated row plays like play.
    std::vector<QovX::AIVariable> out;
    Native("sound", "play", {Hnd(1), Num(2.9f), Num(1), Bool(false), Num(1)});
    ASSERT_EQ(Native("sound", "isPlaying", {Hnd(1), Num(2)}, &out), 1);
    EXPECT_TRUE(out[0].GetBooleanValue());
    // The deprecated row is called with the object and the number alone, without the volume and
    // the other arguments play is given above.
    Run("sound.playSound ( O, 7 )");
    EXPECT_EQ(Eval("sound.isPlaying ( O, 7 )"), "true");
}

// Eighteen rows; only the last, playSound, is hidden (flags 1) and describes
// itself.
TEST_F(SoundPackageTest, OnlyTheDeprecatedRowIsHiddenAndDescribed)
{
    const ScriptAPIPackage* sound = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage("sound");
    ASSERT_NE(sound, nullptr);
    // Fatal on purpose, because the loops below read rows 0 to 17 by number.
    ASSERT_EQ(sound->GetFunctionsCount(), 18u);
    for (u32 i = 0; i < 18; ++i)
    {
        const ScriptAPIFunction* row = sound->GetFunctionAt(i);
        SCOPED_TRACE(row->pName);
        // Must hold before the next line, since building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(row->pDescription, nullptr);
        EXPECT_EQ(std::string(row->pDescription), i == 17 ? "Deprecated..." : "");
        EXPECT_EQ(row->iFlags, i == 17 ? 1u : 0u);
    }
    EXPECT_EQ(std::string(sound->GetFunctionAt(17)->pName), "playSound");
    // The row names its answer bYes.
    for (u32 i = 0; i < 18; ++i)
        if (std::string(sound->GetFunctionAt(i)->pName) == "isSpatializationEnabled")
            EXPECT_EQ(std::string(sound->GetFunctionAt(i)->pResults), "bYes");
}

// Waits for the real device to finish a sound, then checks that the same number can be played
// anew.
TEST_F(SoundPackageTest, AFinishedSoundCanStartAgain)
{
    Run("sound.play ( O, 2, 1, false, 1 )");
    ASSERT_GE(Controller()->GetSoundChannel(2), 0);
    // The controller forgets channels that stopped playing at its frame.
    for (int i = 0; i < 2000 && Controller()->GetSoundChannel(2) != -1; ++i)
    {
        // The device plays in real time, so the loop has to sleep; the frame is told the same 5
        // ms. At most 2000 rounds, about 10 seconds of sleep, pass before the loop gives up.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Controller()->RunOneFrame(0.005f);
    }
    // Tells a sound that was forgotten from a loop that ran out of rounds.
    ASSERT_EQ(Controller()->GetSoundChannel(2), -1);
    EXPECT_EQ(Eval("sound.isPlaying ( O, 2 )"), "false");
    Run("sound.play ( O, 2, 1, false, 1 )");
    EXPECT_GE(Controller()->GetSoundChannel(2), 0);
}

// Names and distance settings read through Eval, first with their starting values and then after
// changes. Wrong kinds of handle must give a quiet, empty answer and touch nothing.
TEST_F(SoundPackageTest, NamesSpatializationAndObjectsWithoutSounds)
{
    // Numbers lose their fraction, so 2.9 finds sound 2, and a negative number reads as 0, which
    // the bank leaves unset.
    const struct
    {
        const char* expression;
        const char* value;
    } cases[] = {
        {"sound.getName ( O, 7 )", "Long"},
        {"sound.getName ( O, 2.9 )", "Short"},
        {"sound.getName ( O, 5 )", ""},
        {"sound.getName ( O, -1 )", ""}, // sound 0
        {"sound.isSpatializationEnabled ( O )", "false"},
        {"sound.getSpatializationRolloffFactor ( O )", "1"},
        {"sound.getSpatializationReferenceDistance ( O )", "1"},
        // No controller, a scene handle, nil: the empty results.
        {"sound.getSpatializationReferenceDistance ( P )", "0"},
        {"sound.isPlaying ( P, 2 )", "false"},
        {"sound.getName ( P, 2 )", ""},
        {"sound.getName ( S, 2 )", ""},
        {"sound.getPlaybackProgress ( nil, 2 )", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
    Run("sound.play ( S, 7, 1, false, 1 ) sound.play ( P, 7, 1, false, 1 )");
    // Neither the scene nor the object without a controller may start the sound of O, which has
    // the same number 7.
    EXPECT_EQ(Controller()->GetSoundChannel(7), -1);

    Run("sound.enableSpatialization ( O, 0 )"); // Lua truth: 0 is true
    EXPECT_EQ(Eval("sound.isSpatializationEnabled ( O )"), "true");
    // The values are kept as given, without clamping: -2 and 0 read back unchanged.
    Run("sound.setSpatializationRolloffFactor ( O, -2 ) sound.setSpatializationReferenceDistance ( O, 0 )");
    EXPECT_EQ(Eval("sound.getSpatializationRolloffFactor ( O )"), "-2");
    EXPECT_EQ(Eval("sound.getSpatializationReferenceDistance ( O )"), "0");
    Native("sound", "enableSpatialization", {Hnd(1), Nil()});
    // The spatialization of the script package is the controller's distance attenuation; a native
    // nil counts as false and turns it off.
    EXPECT_FALSE(Controller()->IsDistanceAttenuationEnabled());
    std::vector<QovX::AIVariable> out;
    ASSERT_EQ(Native("sound", "getName", {Hnd(1), Num(7)}, &out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "Long");
}

// play only chooses the next music; it becomes the current one when the manager runs a frame. The
// checks therefore look at both, and at what a refused call leaves as it was.
TEST_F(SoundPackageTest, MusicByNumberAndByName)
{
    Run("music.play ( S, 1, 0 )");
    EXPECT_EQ(Music()->GetNextMusic(), Music()->GetReferencedMusicAt(1));
    // -1 reads as 0, not silence.
    Run("music.play ( S, -1, 0 )");
    EXPECT_EQ(Music()->GetNextMusic(), Music()->GetReferencedMusicAt(0));
    // This frame makes music 0 the current one, so the fade to silence below has something to fade
    // from.
    Music()->RunOneFrame(0.1f);
    EXPECT_EQ(Music()->GetCurrentMusic(), Music()->GetReferencedMusicAt(0));
    // Past the list: a fade to silence.
    Run("music.play ( S, 5, 2 )");
    EXPECT_EQ(Music()->GetNextMusic(), nullptr);
    // No frame has run since the call, so the old music is still current while the next one is
    // already null.
    EXPECT_EQ(Music()->GetCurrentMusic(), Music()->GetReferencedMusicAt(0));

    EXPECT_EQ(Eval("music.playAdditional ( S, \"Extra\", 0 )"), "true");
    ASSERT_NE(Music()->GetNextMusic(), nullptr);
    EXPECT_STREQ(Music()->GetNextMusic()->GetName().CStr(), "Extra");
    // A name without a file answers false and leaves Extra as the next music.
    EXPECT_EQ(Eval("music.playAdditional ( S, \"Missing\", 0 )"), "false");
    EXPECT_STREQ(Music()->GetNextMusic()->GetName().CStr(), "Extra");
    EXPECT_EQ(Eval("music.playAdditional ( S, \"\", 1 )"), "true");
    EXPECT_EQ(Music()->GetNextMusic(), nullptr);
    EXPECT_EQ(Eval("music.playAdditional ( nil, \"Extra\", 1 )"), "false");

    // Puts a music in line first, as the next music is null at this point and stop would otherwise
    // have nothing visible to clear.
    Run("music.play ( S, 2, 0 )");
    Run("music.stop ( S, 1 )");
    EXPECT_EQ(Music()->GetNextMusic(), nullptr);
    std::vector<QovX::AIVariable> out;
    Native("music", "play", {Hnd(3), Num(2), Num(0)});
    EXPECT_EQ(Music()->GetNextMusic(), Music()->GetReferencedMusicAt(2));
    ASSERT_EQ(Native("music", "playAdditional", {Hnd(3), Str("Extra"), Num(0)}, &out), 1);
    EXPECT_TRUE(out[0].GetBooleanValue());
}

// A fade time of 0 takes effect within one frame. The rest covers rows that answer with fixed
// values or a warning.
TEST_F(SoundPackageTest, MusicVolumeProgressAndTheHiddenRows)
{
    Run("music.setVolume ( S, 0.5, 0 )");
    Music()->RunOneFrame(0.1f);
    EXPECT_FLOAT_EQ(Music()->GetMusicVolume(), 0.5f);
    EXPECT_EQ(Eval("music.getPlaybackProgress ( S )"), "0"); // no music
    Run("music.play ( S, 0, 0 )");
    Music()->RunOneFrame(0.1f);
    // The exact progress depends on the device's timing, so only the range 0 to 1 is checked.
    const float p = std::stof(Eval("music.getPlaybackProgress ( S )"));
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 1.0f);

    // Warnings from earlier calls would spoil the comparison of the whole list below.
    gWarnings.clear();
    Run("music.pause ( S, 1 )");
    EXPECT_EQ(gWarnings, std::vector<std::string>{"music.pause : not yet implemented"});
    EXPECT_EQ(Music()->GetCurrentMusic(), Music()->GetReferencedMusicAt(0));
    Run("music.pause ( nil, 1 )");
    // Still one warning: without a scene, pause returns before it warns.
    EXPECT_EQ(gWarnings.size(), 1u);
    // The levels stay 0 for each band asked, even with the analyzer switched on.
    Run("music.enableSpectrumAnalyzer ( S, true )");
    for (const char* band : {"0", "3", "1000"})
        EXPECT_EQ(Eval(std::string("music.getSpectrumLevel ( S, ") + band + " )"), "0");
}

// A NaN volume (a script's 0/0) follows one rule for every sound: it reads
// as 0, for an object's sound as for the scene's music (which went on at
// its old volume).
TEST_F(SoundPackageTest, ANaNVolumeSilencesSoundsAndMusicAlike)
{
    Run("sound.play ( O, 7, 1, true, 1 )");
    // The channel number lets the test ask SDL_mixer directly; a volume of -1 there reads the
    // current volume without changing it.
    const i32 channel = Controller()->GetSoundChannel(7);
    ASSERT_GE(channel, 0);
    Run("music.play ( S, 0, 0 ) music.setVolume ( S, 1, 0 )");
    // The first frame takes the music in, the second sets its volume.
    Music()->RunOneFrame(0.1f);
    Music()->RunOneFrame(0.1f);
    // Both volumes must be above 0 beforehand, or the zeros expected below would prove nothing.
    ASSERT_GT(Mix_Volume(channel, -1), 0);
    ASSERT_GT(Mix_VolumeMusic(-1), 0);
    Run("sound.setVolume ( O, 7, 0 / 0 ) music.setVolume ( S, 0 / 0, 0 )");
    Music()->RunOneFrame(0.1f);
    EXPECT_EQ(Mix_Volume(channel, -1), 0);
    EXPECT_EQ(Mix_VolumeMusic(-1), 0);
    EXPECT_EQ(Music()->GetMusicVolume(), 0.0f);
    // A fade towards NaN ends at 0 too.
    Run("music.setVolume ( S, 1, 0 )");
    Music()->RunOneFrame(0.1f);
    Run("music.setVolume ( S, 0 / 0, 0.5 )");
    // Ten frames of 0.1 make 1 second, twice the fade of 0.5, so the fade is over when the volume
    // is read.
    for (int i = 0; i < 10; ++i)
        Music()->RunOneFrame(0.1f);
    EXPECT_EQ(Mix_VolumeMusic(-1), 0);
}

} // namespace
