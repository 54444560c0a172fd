// Voice between two users on loopback: a joining user's transport sends a
// tone as its recording stream encodes it (ADPCM) to the hosting player,
// whose game link plays it through the sound device; the capture of the
// host's output carries the tone.
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Game/GameNetworkLink.h"
#include "ClientCore/Game/GameVoice.h"
#include "ClientCore/HostedGameLoopback.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINPeers.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Halvane::ClientCore;
using namespace Halvane::EngineCore;
using namespace SoundTests;

namespace {

class VoiceLoopbackTest : public SoundFixture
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
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        ASSERT_TRUE(game->Run());
        ASSERT_TRUE(loopback.Attach(game));
        ASSERT_TRUE(loopback.Host());
    }
    void TearDown() override
    {
        loopback.Detach();
        if (game)
            game->Release();
        SoundFixture::TearDown();
    }

    Game* game = nullptr;
    QovTest::HostedGameLoopback loopback;
    GameManager& games = loopback.games;
    NetworkManager& network = loopback.network;
    GameNetworkLink& link = loopback.link;
};

// The joining user speaks to the host's user.
struct Speaker : ZRBINTest::Recorder
{
    u32 listener = 0;
    bool GetSoundDiffusionList(Array<u32>& users) const override
    {
        users.Add(listener);
        return true;
    }
};

TEST_F(VoiceLoopbackTest, AJoiningUsersToneIsHeardByTheHost)
{
    QovTest::LoopbackJoiner<Speaker> joiner;
    Speaker& speaker = joiner.listener;
    speaker.listener = games.GetLocalUserID();
    joiner.Join(loopback); // the same game as the host
    ZRBINConnectionManager& joining = joiner.transport;
    const auto both = [&](const std::function<bool()>& done) { return joiner.RunBoth(loopback, done); };
    ASSERT_TRUE(both([&] { return speaker.localUser != 0; }));
    joining.SendSystemMessage(MessageBuilder::kCodeVoiceList);

    int decodedPeak = 0;
    const std::vector<unsigned char> tone = VoiceTone(0.3, 10000, 11025, decodedPeak);
    ASSERT_FALSE(tone.empty());
    Buffer samples, frame;
    samples.AddData((u32)tone.size(), tone.data());
    ASSERT_TRUE(MessageBuilder::BuildAudioStream_BIN(&samples, speaker.localUser, 0,
                                                     MessageBuilder::MakeAudioFormat(11025, 1), frame));
    const long start = FileSize(capture);
    // Voice sent before its connection is admitted is not heard: the packet
    // goes again until the host has a voice for the user, then no more.
    ASSERT_TRUE(both([&] {
        if (link.GetVoice(speaker.localUser))
            return true;
        joining.SendStreamToUser(0, frame.GetSize(), frame.GetData());
        return false;
    }));
    EXPECT_TRUE(link.GetVoice(speaker.localUser)->IsRegistered());
    ASSERT_TRUE(WaitForCapture(capture, start + 22050 * 2));

    const std::vector<short> s = CloseAndRead();
    long a, b;
    AudibleRange(s, 300, a, b);
    ASSERT_GE(a, 0);
    // One packet of 0.3 s of sine at its peak: the energy heard is that of
    // 0.3 s (the converter's real-time pacing may leave short gaps, so the
    // span is not measured), and its pitch is 330 Hz from the median
    // distance between rising zero crossings at the output's 22050 Hz.
    EXPECT_NEAR(Peak(s, a, b), decodedPeak, decodedPeak * 0.03);
    EXPECT_NEAR(SineSeconds(s, a, b, decodedPeak), 0.3, 0.03);
    std::vector<long> periods;
    long last = -1;
    for (long i = a + 1; i <= b; ++i)
        if (s[i - 1] < 0 && s[i] >= 0)
        {
            if (last >= 0)
                periods.push_back(i - last);
            last = i;
        }
    ASSERT_GT(periods.size(), 50u);
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    EXPECT_NEAR(22050.0 / periods[periods.size() / 2], 330.0, 10.0);
}

} // namespace
