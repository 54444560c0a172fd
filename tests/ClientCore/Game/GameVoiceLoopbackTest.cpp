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
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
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
        if (Hosts())
        {
            ASSERT_TRUE(loopback.Host());
        }
    }
    virtual bool Hosts() const { return true; }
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

// The game's player joins a host instead of hosting.
class JoinedVoiceTest : public VoiceLoopbackTest
{
protected:
    bool Hosts() const override { return false; }
    // Its local user leaves while the network parts are still there.
    void TearDown() override
    {
        while (games.GetGameUserCount())
            games.RemoveGameUserAt(0);
        VoiceLoopbackTest::TearDown();
    }
    // Joins a raw host on loopback (host), which gives it the identifier
    // id; listener stays open for the voice connection.
    void JoinRawHost(int& listener, ZRBINTest::RawPeer& host, u32 id)
    {
        ZRBINConnectionManager* z = network.GetZRBINConnectionManager();
        z->Settings().iConnectTimeoutMs = 500;
        int port = 0;
        ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
        z->SetHost(String("127.0.0.1"), (u32)port);
        ASSERT_TRUE(ZRBINTest::AcceptPeer(listener, host));
        ASSERT_TRUE(host.Send(ZRBINTest::HelloAnswer(id)));
        ASSERT_TRUE(ZRBINTest::RunUntil(*z, [&] { return games.GetLocalUserID() == id; }));
    }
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

// A joined player plays the voice of its session's users only: a frame
// from a sender that is no user of its game (a host naming strangers, or a
// user that left) makes no voice and is dropped.
TEST_F(JoinedVoiceTest, VoiceFromNoUserOfTheGameIsDropped)
{
    ZRBINConnectionManager* z = network.GetZRBINConnectionManager();
    int listener = -1;
    ZRBINTest::RawPeer host;
    ASSERT_NO_FATAL_FAILURE(JoinRawHost(listener, host, 9));
    close(listener);
    int peak = 0;
    const std::vector<unsigned char> tone = VoiceTone(0.05, 10000, 11025, peak);
    Buffer samples, frame;
    ASSERT_TRUE(samples.AddData((u32)tone.size(), tone.data()));
    const auto voice = [&](u32 from) {
        frame.Empty(false);
        EXPECT_TRUE(MessageBuilder::BuildAudioStream_BIN(&samples, from, 9, MessageBuilder::MakeAudioFormat(11025, 1),
                                                         frame));
        return std::string((const char*)frame.GetData(), frame.GetSize());
    };
    const std::string join5 = ZRBINTest::Frame('S', 5, MessageBuilder::kCodeJoin,
                                               ZRBINTest::U32(games.GetApplicationKey()) + ZRBINTest::U32(8) +
                                                   std::string("Default", 8));
    // A stranger's voice, then user 5 joins and speaks: its voice is the
    // sign that the stranger's, read before it, was handled.
    ASSERT_TRUE(host.Send(voice(77) + join5 + voice(5)));
    ASSERT_TRUE(ZRBINTest::RunUntil(*z, [&] { return link.GetVoice(5) != nullptr; }));
    EXPECT_EQ(link.GetVoice(77), nullptr);
    // User 5 leaves, then its identifier speaks again; user 6, a user
    // since before, speaks last.
    ASSERT_TRUE(host.Send(ZRBINTest::Frame('S', 6, MessageBuilder::kCodeJoin, "")));
    ASSERT_TRUE(ZRBINTest::RunUntil(*z, [&] { return games.GetGameUser(6) != nullptr; }));
    ASSERT_TRUE(host.Send(ZRBINTest::Frame('S', 5, MessageBuilder::kCodeLeave, "") + voice(5) + voice(78) + voice(6)));
    ASSERT_TRUE(ZRBINTest::RunUntil(*z, [&] { return link.GetVoice(6) != nullptr; }));
    EXPECT_EQ(games.GetGameUser(5), nullptr);
    EXPECT_EQ(link.GetVoice(5), nullptr);
    EXPECT_EQ(link.GetVoice(78), nullptr);
    z->SetHost(String(), 0xFFFF);
}

// A joined player whose host never reads its voice connection: once the
// voice queued passes the client's output bound, the voice its game sends is
// refused and lost with a line (once when the refusals begin, not once per
// voice frame), and said again only after voice was taken again.
TEST_F(JoinedVoiceTest, VoiceRefusedAtTheClientsBoundIsSaidOncePerRunOfRefusals)
{
    ZRBINConnectionManager* z = network.GetZRBINConnectionManager();
    int listener = -1;
    ZRBINTest::RawPeer host, voiceEnd;
    ASSERT_NO_FATAL_FAILURE(JoinRawHost(listener, host, 9));
    GamePlayer* player = game->GetCurrentPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->AddUserToSoundDiffusionList(5));
    device->SetAudioCaptureFrequency(11025);
    ASSERT_TRUE(device->StartRecordingAsStream());

    const std::string format = ZRBINTest::U32(8000 | (1u << 16));
    const std::string big = ZRBINTest::Frame('N', 9, 0, ZRBINTest::U32(60000) + format + std::string(60000, 'v'));
    const std::string small = ZRBINTest::Frame('N', 9, 0, ZRBINTest::U32(2) + format + "ab");
    ASSERT_TRUE(z->SendStreamToUser(0, (u32)big.size(), big.data()));
    ASSERT_TRUE(ZRBINTest::AcceptWhileRunning(*z, listener, voiceEnd)); // and not read for now
    close(listener);
    // Voice queued until the client's bound (8 MiB and the sockets' buffers,
    // far below 60 MB) refuses any frame as long as a game's.
    // The worker may move voice into a socket whose buffer grew while the
    // small frames were queued, leaving room: big frames fill it again.
    const auto fill = [&] {
        for (int round = 0; round < 20; ++round)
        {
            bool refused = false;
            for (const std::string* frame : {&big, &small})
            {
                refused = false;
                for (int i = 0; i < 100000 && !refused; ++i)
                {
                    refused = !z->SendStreamToUser(0, (u32)frame->size(), frame->data());
                    if (frame == &big)
                        z->RunOneFrame();
                }
                if (!refused)
                    break;
            }
            if (refused)
                return true;
        }
        return false;
    };
    // One frame of the game with voice captured since the last.
    std::vector<i16> tone(2048);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (i16)(8000.0 * std::sin(i * 0.3));
    // full: the bound is reached again just before (the worker may have
    // moved some voice into the socket meanwhile).
    const auto speak = [&](bool full) {
        ASSERT_TRUE(device->AppendCapturedSamples(tone.data(), (u32)tone.size()));
        bool encoded = false;
        for (int i = 0; i < 400 && !encoded; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            device->LockRecordingBuffer();
            encoded = device->GetRecordingBuffer().GetSize() != 0;
            device->UnlockRecordingBuffer();
        }
        ASSERT_TRUE(encoded);
        if (full)
        {
            ASSERT_TRUE(fill());
        }
        link.ProcessAudioStream();
        z->RunOneFrame();
    };
    ZRBINTest::Warnings warnings;
    const char* line = "Could not send voice to the host";
    ASSERT_TRUE(fill());
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(speak(true));
    EXPECT_EQ(warnings.Count(line), 1);

    // The host reads everything: the game's voice is taken again, unsaid.
    std::string heard;
    const auto drained = [&] {
        heard = voiceEnd.Read(200);
        return heard.empty();
    };
    ASSERT_TRUE(ZRBINTest::RunUntil(*z, drained, 30000));
    ASSERT_NO_FATAL_FAILURE(speak(false));
    ASSERT_TRUE(ZRBINTest::RunUntil(*z, [&] { return !(heard += voiceEnd.Read(5)).empty(); }));
    EXPECT_EQ(warnings.Count(line), 1);

    // At the bound again: said again, once.
    ASSERT_TRUE(fill());
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(speak(true));
    EXPECT_EQ(warnings.Count(line), 2);

    // The session ends while voice is refused, and the next host (given
    // another identifier) never reads its voice either: said in that
    // session too, once, though no voice was taken since.
    z->SetHost(String(), 0xFFFF);
    ZRBINTest::RawPeer nextHost, nextVoiceEnd;
    ASSERT_NO_FATAL_FAILURE(JoinRawHost(listener, nextHost, 10));
    ASSERT_TRUE(z->SendStreamToUser(0, (u32)big.size(), big.data()));
    ASSERT_TRUE(ZRBINTest::AcceptWhileRunning(*z, listener, nextVoiceEnd)); // and never read
    close(listener);
    // The sockets' buffers filled first, as in the first session.
    ASSERT_TRUE(fill());
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(speak(true));
    EXPECT_EQ(warnings.Count(line), 3);
    device->StopRecording();
}

} // namespace
