// The sound device over SDL_mixer on the disk audio driver: what plays is
// read back from the driver's capture file.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "Platform/PDL.h"
#include "Platform/PlatformCallRecord.h"
#include "SoundTestSupport.h"

#include <SDL/SDL_mixer.h>

#include <algorithm>
#include <cmath>

using namespace Halvane::EngineCore;
using namespace SoundTests;

namespace {

std::vector<std::string> gMessages;
void RecordMessage(int, const char* text)
{
    gMessages.push_back(text);
}

class SNDDeviceTest : public SoundFixture
{
protected:
    void SetUp() override
    {
        SoundFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        gMessages.clear();
        Log::SetMessageCallback(&RecordMessage);
        PDLHost_Reset();
        PlatformCallRecord::Clear();
    }
    void TearDown() override
    {
        if (sound)
            sound->Release();
        if (music)
            music->Release();
        Log::SetMessageCallback(nullptr);
        SoundFixture::TearDown();
    }

    // A half-second tone at half scale as "Sounds/Tone" (and "Musics/Tone").
    void LoadTone(bool asMusic = false)
    {
        const std::string wav = dir.File("tone.wav");
        const std::string folder = asMusic ? "Resources/Musics/Tone.mus" : "Resources/Sounds/Tone.snd";
        ASSERT_TRUE(MakeTone(wav, home + folder, 0.5, 0.5)) << "sox and oggenc make the tone";
        Resource* r = Kernel::GetInstance()->GetResourceFactory()->GetResource(
            asMusic ? Resource::kTypeMusic : Resource::kTypeSound, String("Tone"));
        ASSERT_NE(r, nullptr);
        if (asMusic)
            music = static_cast<SNDMusic*>(r);
        else
            sound = static_cast<SNDSound*>(r);
    }

    SNDSound* sound = nullptr;
    SNDMusic* music = nullptr;
};

TEST_F(SNDDeviceTest, InitOpensTheMixerWithItsChannels)
{
    EXPECT_EQ(device->GetDriver(), 6u);
    ASSERT_TRUE(device->Init());
    EXPECT_TRUE(device->Init()); // already open
    EXPECT_EQ(device->GetCaps().iMaxChannels, 32u);
    EXPECT_EQ(device->GetCaps().iCompressedSamples, 1);
    EXPECT_EQ(device->GetCaps().iCaptureSupported, 0);
    const std::vector<std::string> lines = {"--------------------------------------------", "SND Driver : SDL_mixer",
                                            "SND Max Channels : 32", "--------------------------------------------"};
    EXPECT_EQ(gMessages, lines);
    EXPECT_TRUE(device->Shutdown());
    EXPECT_FALSE(device->IsInitialized());
    EXPECT_TRUE(device->Shutdown());
}

TEST_F(SNDDeviceTest, UnusableDeviceRefusesEverything)
{
    SNDSound* bare = nullptr;
    ASSERT_TRUE(SNDSound::Create(bare));
    EXPECT_EQ(device->PlaySound(bare, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), -1);
    EXPECT_FALSE(device->StopAllChannels());
    EXPECT_FALSE(device->IsChannelPlaying(1));
    bare->Release();

    ASSERT_TRUE(device->Init());
    EXPECT_EQ(device->PlayMusic(nullptr, 1.0f, true, 0.0f), -1);
    EXPECT_EQ(device->PlaySound(nullptr, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), -1);
    EXPECT_FALSE(device->StopChannel(-1));
    u32 id = 7;
    const char pcm[16] = {0};
    EXPECT_FALSE(device->SampleLoad(id, pcm, sizeof(pcm), true, 1, 22050));
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(device->RegisterPCMStream(nullptr));

    // Suspending twice logs once; while suspended nothing plays.
    gMessages.clear();
    device->Suspend(true);
    device->Suspend(true);
    EXPECT_EQ(gMessages, std::vector<std::string>({"Audio device suspended"}));
    EXPECT_FALSE(device->StopAllChannels());
    device->Suspend(false);
    EXPECT_TRUE(device->StopAllChannels());
}

TEST_F(SNDDeviceTest, VolumesClampAndCaptureFrequenciesSnap)
{
    ASSERT_TRUE(device->Init());
    const struct { float in, out; } volumes[] = {{-0.5f, 0.0f}, {3.0f, 1.0f}, {0.25f, 0.25f}};
    for (const auto& v : volumes)
    {
        device->SetMasterVolume(v.in);
        device->SetSoundsVolume(v.in);
        device->SetMusicsVolume(v.in);
        EXPECT_EQ(device->GetMasterVolume(), v.out);
        EXPECT_EQ(device->GetSoundsVolume(), v.out);
        EXPECT_EQ(device->GetMusicsVolume(), v.out);
    }
    const struct { unsigned in, out; } rates[] = {{7999, 5000},   {8000, 8000},   {11024, 8000},
                                                  {11025, 11025}, {44099, 22050}, {96000, 44100}};
    for (const auto& r : rates)
    {
        device->SetAudioCaptureFrequency(r.in);
        EXPECT_EQ(device->GetAudioCaptureFrequency(), r.out) << r.in;
    }
}

// The tone's level follows the volume and the sounds factor; its length is
// the file's half second.
TEST_F(SNDDeviceTest, ToneIsHeardAtItsLevelAndLength)
{
    const struct
    {
        float volume, factor;
        int peak; // of the captured tone
    } rows[] = {{1.0f, 1.0f, 16384}, {0.5f, 1.0f, 8192}, {1.0f, 0.5f, 8192}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.volume * row.factor);
        ASSERT_TRUE(device->Init());
        device->SetSoundsVolume(row.factor);
        if (!sound)
            LoadTone();
        ASSERT_NE(sound, nullptr);
        EXPECT_NEAR(sound->GetLength(), 0.5f, 0.01f);
        const long start = FileSize(capture);
        const i32 channel = device->PlaySound(sound, row.volume, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
        EXPECT_GE(channel, 1);
        // Two seconds of output: the tone and silence after it.
        ASSERT_TRUE(WaitForCapture(capture, start + 2 * 22050 * 2));
        std::vector<short> s = CloseAndRead();
        s.erase(s.begin(), s.begin() + std::max(0L, start / 2));
        long first, last;
        AudibleRange(s, 300, first, last);
        ASSERT_GE(first, 0);
        EXPECT_NEAR((last - first) / 22050.0, 0.5, 0.02);
        EXPECT_NEAR(Peak(s, first, last), row.peak, row.peak * 0.06);
        EXPECT_NEAR(Rms(s, first, last), row.peak / std::sqrt(2.0), row.peak * 0.06);
        sound->Release(); // the sample belongs to the device that is gone
        sound = nullptr;
        Kernel::GetInstance()->GetResourceFactory()->ReleaseAllResources();
    }
}

TEST_F(SNDDeviceTest, LoopingPlaysUntilStopped)
{
    ASSERT_TRUE(device->Init());
    LoadTone();
    ASSERT_NE(sound, nullptr);
    const i32 channel = device->PlaySound(sound, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    ASSERT_GE(channel, 1);
    // Four loops' worth of output, then stop.
    const long start = FileSize(capture);
    ASSERT_TRUE(WaitForCapture(capture, start + 4 * 22050));
    EXPECT_TRUE(device->IsChannelPlaying(channel));
    EXPECT_TRUE(device->StopChannel(channel));
    const long stopped = FileSize(capture);
    EXPECT_FALSE(device->IsChannelPlaying(channel));
    ASSERT_TRUE(WaitForCapture(capture, stopped + 22050));
    const std::vector<short> s = CloseAndRead();

    long first, last;
    AudibleRange(s, 300, first, last);
    ASSERT_GE(first, 0);
    // At least four loops without a gap longer than a few samples...
    EXPECT_GT((last - first) / 22050.0, 1.9);
    int longestQuiet = 0, quiet = 0;
    for (long i = first; i <= last; ++i)
    {
        quiet = std::abs((int)s[i]) < 300 ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, 40);
    // ...and silence once stopped (what the mixer had buffered aside).
    EXPECT_LT(last, stopped / 2 + 4096);
    EXPECT_GT(last, stopped / 2 - 8192);
}

TEST_F(SNDDeviceTest, ThirtyOneSoundsAtOnceThenNone)
{
    ASSERT_TRUE(device->Init());
    LoadTone();
    ASSERT_NE(sound, nullptr);
    std::vector<i32> channels;
    for (int i = 0; i < 31; ++i)
        channels.push_back(device->PlaySound(sound, 0.02f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f));
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels.front(), 1);
    EXPECT_EQ(channels.back(), 31);
    EXPECT_EQ(std::unique(channels.begin(), channels.end()), channels.end());
    EXPECT_EQ(device->PlaySound(sound, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), -1);
    EXPECT_TRUE(device->StopChannel(5));
    EXPECT_EQ(device->PlaySound(sound, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), 5);
    EXPECT_TRUE(device->StopAllChannels());
}

// What the mixer holds for a channel (asked of SDL_mixer itself): the
// engine's volume times the factor, times 128 and truncated; a negative
// volume is silence. Suspended, nothing starts until the device resumes;
// SDL_mixer reports no progress and no sample length.
TEST_F(SNDDeviceTest, ChannelVolumesReachTheMixerTimes128)
{
    ASSERT_TRUE(device->Init());
    LoadTone(true);
    LoadTone();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(music, nullptr);
    const struct
    {
        float volume, factor;
        int mixer;
    } rows[] = {{0.5f, 1.0f, 64}, {0.999f, 1.0f, 127}, {1.0f, 1.0f, 128},
                {1.0f, 0.5f, 64}, {0.9f, 0.5f, 57},    {-0.5f, 1.0f, 0},
                {std::nanf(""), 1.0f, 0}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.volume << " x " << r.factor);
        device->SetSoundsVolume(r.factor);
        device->SetMusicsVolume(r.factor);
        const i32 channel = device->PlaySound(sound, r.volume, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
        ASSERT_GE(channel, 1);
        EXPECT_EQ(Mix_Volume(channel, -1), r.mixer);
        Mix_Volume(channel, 100);
        device->SetSoundChannelVolume(channel, r.volume);
        EXPECT_EQ(Mix_Volume(channel, -1), r.mixer);
        EXPECT_EQ(device->GetChannelPlaybackProgress(channel), 0.0f);
        EXPECT_TRUE(device->StopChannel(channel));

        ASSERT_EQ(device->PlayMusic(music, r.volume, true, 0.0f), 0);
        EXPECT_EQ(Mix_VolumeMusic(-1), r.mixer);
        Mix_VolumeMusic(100);
        device->SetMusicChannelVolume(0, r.volume);
        EXPECT_EQ(Mix_VolumeMusic(-1), r.mixer);
        EXPECT_TRUE(device->StopChannel(0));
    }
    EXPECT_EQ(device->SampleGetLength(sound->GetSampleID()), 0.0f);

    device->Suspend(true);
    EXPECT_EQ(device->PlaySound(sound, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), -1);
    EXPECT_EQ(device->PlayMusic(music, 1.0f, false, 0.0f), -1);
    device->Suspend(false);
    EXPECT_GE(device->PlaySound(sound, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), 1);
    EXPECT_EQ(device->PlayMusic(music, 1.0f, false, 0.0f), 0);
    EXPECT_TRUE(device->StopAllChannels());
}

// A paused game mutes the device, and SDL_mixer has no mute: what plays is
// paused (sounds and music), and only that resumes. A sound its owner had
// paused stays paused, and so does one started on a channel since and
// paused by its owner.
TEST_F(SNDDeviceTest, MutingPausesWhatPlaysAndResumesOnlyThat)
{
    ASSERT_TRUE(device->Init());
    LoadTone(true);
    LoadTone();
    ASSERT_NE(music, nullptr);
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(device->PlayMusic(music, 1.0f, true, 0.0f), 0);
    const i32 a = device->PlaySound(sound, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    const i32 b = device->PlaySound(sound, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    ASSERT_GE(a, 1);
    ASSERT_GE(b, 1);
    device->PauseChannel(b, true);

    device->Mute(true);
    EXPECT_TRUE(device->IsMuted());
    EXPECT_EQ(Mix_PausedMusic(), 1);
    EXPECT_EQ(Mix_Paused(a), 1);
    EXPECT_EQ(Mix_Paused(b), 1);
    device->Mute(false);
    EXPECT_EQ(Mix_PausedMusic(), 0);
    EXPECT_EQ(Mix_Paused(a), 0);
    EXPECT_EQ(Mix_Paused(b), 1);

    device->Mute(true);
    device->StopChannel(a);
    const i32 c = device->PlaySound(sound, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    ASSERT_EQ(c, a);
    device->PauseChannel(c, true);
    device->Mute(false);
    EXPECT_EQ(Mix_Paused(c), 1);
    EXPECT_EQ(Mix_PausedMusic(), 0);

    // While muted (a paused game's pause handler may run after the mute),
    // what starts or resumes is held paused, not heard, and the unmute gives
    // it back; a channel the mute holds that its owner pauses stays paused.
    device->PauseChannel(b, false);
    device->Mute(true);
    device->PauseChannel(b, true);
    const i32 d = device->PlaySound(sound, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    ASSERT_GE(d, 1);
    EXPECT_EQ(Mix_Paused(d), 1);
    ASSERT_EQ(device->PlayMusic(music, 1.0f, true, 0.0f), 0);
    EXPECT_EQ(Mix_PausedMusic(), 1);
    EXPECT_TRUE(device->PauseChannel(c, false));
    EXPECT_EQ(Mix_Paused(c), 1);
    device->Mute(false);
    EXPECT_EQ(Mix_Paused(b), 1);
    EXPECT_EQ(Mix_Paused(c), 0);
    EXPECT_EQ(Mix_Paused(d), 0);
    EXPECT_EQ(Mix_PausedMusic(), 0);

    // A reset (the game stopped while paused) ends the mute: the next
    // game's sounds are heard.
    device->Mute(true);
    device->Reset();
    const i32 e = device->PlaySound(sound, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    ASSERT_GE(e, 1);
    EXPECT_EQ(Mix_Paused(e), 0);
    device->StopAllChannels();
}

TEST_F(SNDDeviceTest, MusicPlaysOnChannelZeroAndTellsThePlatform)
{
    ASSERT_TRUE(device->Init());
    LoadTone(true);
    ASSERT_NE(music, nullptr);
    EXPECT_NE(music->GetStreamID(), 0u);
    const long start = FileSize(capture);
    EXPECT_EQ(device->PlayMusic(music, 0.5f, true, 0.0f), 0); // 64 of 128
    EXPECT_TRUE(PDLHost_IsMusicPlaying());
    EXPECT_TRUE(device->StopChannel(3));
    EXPECT_TRUE(PDLHost_IsMusicPlaying());
    EXPECT_TRUE(device->PauseChannel(0, true));
    EXPECT_TRUE(device->IsChannelPaused(0));
    EXPECT_TRUE(device->PauseChannel(0, false));
    EXPECT_TRUE(PDLHost_IsMusicPlaying());
    ASSERT_TRUE(WaitForCapture(capture, start + 3 * 22050 * 2));
    EXPECT_TRUE(device->IsChannelPlaying(0));
    EXPECT_TRUE(device->StopChannel(0));
    EXPECT_FALSE(PDLHost_IsMusicPlaying());
    EXPECT_EQ(PlatformCallRecord::GetCount("PDL_NotifyMusicPlaying"), 2u);
    const std::vector<short> s = CloseAndRead();
    long first, last;
    AudibleRange(s, 300, first, last);
    ASSERT_GE(first, 0);
    EXPECT_GT((last - first) / 22050.0, 1.0); // looped
    EXPECT_NEAR(Peak(s, first, last), 8192, 8192 * 0.06);
}

// A music starts at the volume it is given (times the musics factor), not
// at the level the music before it was faded to: from its first samples.
TEST_F(SNDDeviceTest, ANewMusicStartsAtItsOwnVolume)
{
    const struct
    {
        float faded, volume, factor;
        int peak; // of the new music's tone
    } rows[] = {
        {0.0f, 1.0f, 1.0f, 16384},
        {0.0f, 0.5f, 1.0f, 8192},
        {0.0f, 1.0f, 0.5f, 8192},
        {1.0f, 0.0f, 1.0f, 0}, // started silent, to be faded in
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.volume * row.factor);
        ASSERT_TRUE(device->Init());
        LoadTone(true);
        ASSERT_NE(music, nullptr);
        // The music before, faded out (or up) on its channel and stopped.
        ASSERT_EQ(device->PlayMusic(music, 1.0f, true, 0.0f), 0);
        device->SetMusicChannelVolume(0, row.faded);
        EXPECT_TRUE(device->StopChannel(0));
        device->SetMusicsVolume(row.factor);
        // Silence follows it; what the driver had not yet written of the
        // music before (at most its file buffer) is written by then.
        ASSERT_TRUE(WaitForCapture(capture, FileSize(capture) + 16384));
        const long start = FileSize(capture) / 2;
        ASSERT_EQ(device->PlayMusic(music, row.volume, false, 0.0f), 0);
        ASSERT_TRUE(WaitForCapture(capture, (start + 22050) * 2));
        std::vector<short> s = CloseAndRead();
        s.erase(s.begin(), s.begin() + std::min((long)s.size(), start));
        long first, last;
        AudibleRange(s, 300, first, last);
        if (row.peak == 0)
            EXPECT_LT(first, 0);
        else
        {
            ASSERT_GE(first, 0);
            // The first 200 samples (four periods of the tone) are already
            // at the level, and so is the rest of it.
            EXPECT_NEAR(Peak(s, first, first + 200), row.peak, row.peak * 0.06);
            EXPECT_NEAR(Peak(s, first, last), row.peak, row.peak * 0.06);
            EXPECT_NEAR((last - first) / 22050.0, 0.5, 0.02);
        }
        music->Release(); // the stream belongs to the device that is gone
        music = nullptr;
        Kernel::GetInstance()->GetResourceFactory()->ReleaseAllResources();
    }
}

// A remote user's voice: 11025 Hz ADPCM decoded and mixed by the converter
// with its two gains, then resampled into the 22050 Hz mono output, which
// plays the average of the mix's two sides.
TEST_F(SNDDeviceTest, DecodedVoiceIsMixedIntoTheOutput)
{
    // The converter decodes and mixes in real time: the disk driver has to
    // play no faster than that (a 1024-frame buffer lasts 46 ms).
    setenv("SDL_DISKAUDIODELAY", "50", 1);
    ASSERT_TRUE(device->Init());
    int decodedPeak = 0;
    const std::vector<unsigned char> adpcm = VoiceTone(0.25, 12000, 11025, decodedPeak);
    ASSERT_FALSE(adpcm.empty());
    SNDStream voice(device);
    voice.SetMode(SNDStream::kModeDecode | SNDStream::kModeMixed);
    voice.SetAudioChannelCount(1);
    voice.SetAudioFrequency(11025);
    voice.SetVolumes(65536, 32768);
    voice.LockInputAudioBuffer();
    voice.AppendInputAudioData(adpcm.data(), (u32)adpcm.size());
    voice.UnlockInputAudioBuffer();
    const long start = FileSize(capture);
    ASSERT_TRUE(device->RegisterStream(&voice));
    ASSERT_TRUE(WaitForCapture(capture, start + 22050 * 2));
    device->UnregisterStream(&voice);
    const std::vector<short> s = CloseAndRead();
    long first, last;
    AudibleRange(s, 300, first, last);
    ASSERT_GE(first, 0);
    EXPECT_NEAR(Peak(s, first, last), decodedPeak * 0.75, decodedPeak * 0.03);
    // The energy of 0.25 s of sine at that peak (real-time pacing may
    // leave short gaps, so the span itself is not measured).
    EXPECT_NEAR(SineSeconds(s, first, last, (int)(decodedPeak * 0.75)), 0.25, 0.025);
}

// Two loud voices at once: where their mix passes full scale it is held
// there, never wrapped to the other sign. Both voices are a steady positive
// level, so any negative sample heard would be a wrapped one.
TEST_F(SNDDeviceTest, LoudVoicesTogetherClipInsteadOfWrapping)
{
    setenv("SDL_DISKAUDIODELAY", "50", 1); // as fast as the converter mixes
    ASSERT_TRUE(device->Init());
    int decodedPeak = 0;
    // The encoder eases its gain to about 0.66: each voice settles near
    // 21,000, and two such voices sum to about 35,300 before the clamp.
    const std::vector<unsigned char> adpcm = EncodeVoice(std::vector<short>(11025 / 4, 32000), decodedPeak);
    ASSERT_FALSE(adpcm.empty());
    SNDStream a(device), b(device);
    for (SNDStream* voice : {&a, &b})
    {
        voice->SetMode(SNDStream::kModeDecode | SNDStream::kModeMixed);
        voice->SetAudioChannelCount(1);
        voice->SetAudioFrequency(11025);
        voice->LockInputAudioBuffer();
        voice->AppendInputAudioData(adpcm.data(), (u32)adpcm.size());
        voice->UnlockInputAudioBuffer();
    }
    const long start = FileSize(capture);
    ASSERT_TRUE(device->RegisterStream(&a));
    ASSERT_TRUE(device->RegisterStream(&b));
    ASSERT_TRUE(WaitForCapture(capture, start + 22050 * 2));
    device->UnregisterStream(&a);
    device->UnregisterStream(&b);
    const std::vector<short> s = CloseAndRead();
    long first, last;
    AudibleRange(s, 300, first, last);
    ASSERT_GE(first, 0);
    EXPECT_EQ(Peak(s, first, last), 32767);
    EXPECT_GT(std::count(s.begin() + first, s.begin() + last + 1, (short)32767), 22050 / 10);
    EXPECT_GE(*std::min_element(s.begin() + first, s.begin() + last + 1), 0);
}

TEST_F(SNDDeviceTest, RecordingBufferHoldsCapturedSamplesAndNormalises)
{
    ASSERT_TRUE(device->Init());
    const i16 samples[] = {16384, -8192, 100};
    EXPECT_FALSE(device->AppendCapturedSamples(samples, 3)); // not recording
    EXPECT_TRUE(device->StartRecordingAsMusic(String("Take")));
    EXPECT_FALSE(device->StartRecordingAsStream());
    EXPECT_FALSE(device->IsRecordingForStream());
    EXPECT_TRUE(device->AppendCapturedSamples(samples, 3));
    device->NormalizeCapturedData();
    device->LockRecordingBuffer();
    ASSERT_EQ(device->GetRecordingBuffer().GetSize(), 6u);
    const i16* out = reinterpret_cast<const i16*>(device->GetRecordingBuffer().GetData());
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -16383);
    EXPECT_EQ(out[2], 199);
    device->ClearRecordingBuffer();
    device->UnlockRecordingBuffer();
    device->StopRecording();
    EXPECT_FALSE(device->IsRecording());
}

} // namespace
