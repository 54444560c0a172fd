// A remote user's voice, as the multi-user transport hands it to the game
// link, plays through the sound device (SDL_mixer on the disk audio driver).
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
        ASSERT_TRUE(device->Init());
        link.Init(nullptr, nullptr);
    }
    void TearDown() override
    {
        link.Shutdown();
        SoundFixture::TearDown();
    }

    // A 330 Hz sine of the given length at 11025 Hz, mono.
    static std::vector<short> Tone(double seconds, double peak)
    {
        std::vector<short> s((size_t)(seconds * 11025));
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (short)(peak * std::sin(2.0 * M_PI * 330.0 * i / 11025.0));
        return s;
    }

    GameNetworkLink link;
};

TEST_F(GameVoiceTest, ReceivedVoiceIsHeard)
{
    const std::vector<short> first = Tone(0.2, 10000);
    link.OnAudioStream(9, nullptr, 4, 11025, 1); // nothing
    EXPECT_EQ(link.GetVoice(9), nullptr);
    const long start = FileSize(capture);
    link.OnAudioStream(9, reinterpret_cast<const u8*>(first.data()), (u32)(first.size() * 2), 11025, 1);
    GameVoice* voice = link.GetVoice(9);
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->IsRegistered());
    EXPECT_EQ(voice->GetFrequency(), 11025u);
    // Without a game the voice is heard at full gain.
    EXPECT_EQ(voice->GetStream().GetFirstGain(), 65536u);
    ASSERT_TRUE(WaitForCapture(capture, start + 22050 * 2));
    EXPECT_EQ(voice->GetStream().GetPendingBytes(), 0u);

    link.OnUserLeft(9);
    EXPECT_EQ(link.GetVoice(9), nullptr);
    const std::vector<short> s = CloseAndRead();
    long a, b;
    AudibleRange(s, 300, a, b);
    ASSERT_GE(a, 0);
    EXPECT_NEAR((b - a) / 22050.0, 0.2, 0.01);
    EXPECT_NEAR(Peak(s, a, b), 10000, 200);
}

// A packet in the stream's format replaces what is still pending; another
// format restarts the stream.
TEST_F(GameVoiceTest, PacketsOfTheSameFormatReplacePendingSamples)
{
    device->Shutdown(); // nothing plays: the input stays as it is
    const std::vector<short> one = Tone(0.1, 1000), two = Tone(0.05, 1000);
    link.OnAudioStream(4, reinterpret_cast<const u8*>(one.data()), (u32)(one.size() * 2), 11025, 1);
    GameVoice* voice = link.GetVoice(4);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->GetStream().GetPendingBytes(), one.size() * 2);
    link.OnAudioStream(4, reinterpret_cast<const u8*>(two.data()), (u32)(two.size() * 2), 11025, 1);
    EXPECT_EQ(voice->GetStream().GetPendingBytes(), two.size() * 2);
    link.OnAudioStream(4, reinterpret_cast<const u8*>(one.data()), (u32)(one.size() * 2), 8000, 2);
    EXPECT_EQ(voice->GetFrequency(), 8000u);
    EXPECT_EQ(voice->GetChannels(), 2u);
    EXPECT_EQ(voice->GetStream().GetPendingBytes(), one.size() * 2);
}

} // namespace
