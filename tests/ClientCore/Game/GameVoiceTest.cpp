// A remote user's voice, as the multi-user transport hands it to the game
// link, plays through the sound device (SDL_mixer on the disk audio driver).
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Game/GameNetworkLink.h"
#include "ClientCore/Game/GameVoice.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"

#include <cmath>

using namespace Halvane::ClientCore;
using namespace Halvane::EngineCore;
using namespace SoundTests;

namespace {

class GameVoiceTest : public SoundFixture
{
protected:
    void SetUp() override
    {
        SoundFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // Voices are decoded and mixed in real time: the disk driver plays
        // no faster than that (a 1024-frame buffer lasts 46 ms).
        setenv("SDL_DISKAUDIODELAY", "50", 1);
        ASSERT_TRUE(device->Init());
        // The senders are users of the session (without a game).
        for (u32 user : {4u, 9u})
            ASSERT_NE(games.AddGameUser(user), nullptr);
        link.Init(&games, nullptr);
    }
    void TearDown() override
    {
        link.Shutdown();
        SoundFixture::TearDown();
    }

    GameManager games;
    GameNetworkLink link;
};

// Voice arrives as the sender's recording stream encodes it (ADPCM); the
// user's stream decodes it and the device's converter mixes it into the
// output.
TEST_F(GameVoiceTest, ReceivedVoiceIsDecodedAndHeard)
{
    int decodedPeak = 0;
    const std::vector<unsigned char> tone = VoiceTone(0.2, 10000, 11025, decodedPeak);
    ASSERT_FALSE(tone.empty());
    link.OnAudioStream(9, nullptr, 4, 11025, 1); // nothing
    EXPECT_EQ(link.GetVoice(9), nullptr);
    const long start = FileSize(capture);
    link.OnAudioStream(9, tone.data(), (u32)tone.size(), 11025, 1);
    GameVoice* voice = link.GetVoice(9);
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->IsRegistered());
    EXPECT_EQ(voice->GetFrequency(), 11025u);
    EXPECT_EQ(voice->GetStream().GetMode(), 6u);
    // Without a game the voice is heard at full gain.
    EXPECT_EQ(voice->GetStream().GetLeftVolume(), 65536);
    EXPECT_EQ(voice->GetStream().GetRightVolume(), 65536);
    ASSERT_TRUE(WaitForCapture(capture, start + 22050 * 2));

    link.OnUserLeft(9);
    EXPECT_EQ(link.GetVoice(9), nullptr);
    const std::vector<short> s = CloseAndRead();
    long a, b;
    AudibleRange(s, 300, a, b);
    ASSERT_GE(a, 0);
    // The energy of 0.2 s of sine at its peak (real-time pacing may leave
    // short gaps, so the span itself is not measured).
    EXPECT_NEAR(Peak(s, a, b), decodedPeak, decodedPeak * 0.03);
    EXPECT_NEAR(SineSeconds(s, a, b, decodedPeak), 0.2, 0.02);
}

// A packet in the stream's format replaces what is still pending; another
// format restarts the stream.
TEST_F(GameVoiceTest, PacketsOfTheSameFormatReplacePendingSamples)
{
    // Converter cycles only when the test runs them: the input stays put.
    device->GetConverter().SetManualCycles(true);
    int peak = 0;
    const std::vector<unsigned char> one = VoiceTone(0.1, 1000, 11025, peak), two = VoiceTone(0.05, 1000, 11025, peak);
    link.OnAudioStream(4, one.data(), (u32)one.size(), 11025, 1);
    GameVoice* voice = link.GetVoice(4);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->GetStream().GetInputAudioBuffer().GetSize(), one.size());
    link.OnAudioStream(4, two.data(), (u32)two.size(), 11025, 1);
    EXPECT_EQ(voice->GetStream().GetInputAudioBuffer().GetSize(), two.size());
    link.OnAudioStream(4, one.data(), (u32)one.size(), 8000, 2);
    EXPECT_EQ(voice->GetFrequency(), 8000u);
    EXPECT_EQ(voice->GetChannels(), 2u);
    EXPECT_EQ(voice->GetStream().GetInputAudioBuffer().GetSize(), one.size());
}

} // namespace
