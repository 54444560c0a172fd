// A client's session with its host: how it ends (its own leave echoed back,
// the host closing it, hosting ended here) and what its voice connection
// sends and costs when it breaks.
#include "ZRBINPeers.h"

#include "EngineCore/LowLevel/Core/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <future>
#include <memory>
#include <thread>

using namespace ZRBINTest;

namespace {

// A client of a host played by the test on a raw socket: connected, given
// the identifier 9, with the server and session keys chosen (0: none).
struct RawHostClient
{
    u32 server = 77, session = 88;
    int listener = -1, port = 0;
    // A listener bound to its port by name: shut down, it refuses
    // connections and keeps the port, and it listens again on it.
    bool keepsPort = false;
    f32 rest = 0.2f, idle = 0.3f; // the client's failure rest and idle time
    Recorder r;
    ZRBINConnectionManager c;
    RawPeer host;

    void Start()
    {
        if (keepsPort)
        {
            port = QovTest::FreeLoopbackPort();
            listener = socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons((uint16_t)port);
            ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof(a)), 0);
            ASSERT_EQ(listen(listener, 8), 0);
        }
        else
            ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
        FastTimers(c);
        c.Settings().fFailureDelay = rest;
        c.Settings().fIdleTimeout = idle;
        c.SetListener(&r);
        c.Status().iCurrentServer = server;
        c.Status().iCurrentSession = session;
        c.SetHost(String("127.0.0.1"), (u32)port);
        ASSERT_TRUE(AcceptPeer(listener, host));
        std::string got;
        ASSERT_TRUE(RunUntil(c, [&] { return HasSystemFrame(got += host.Read(5), 0, MessageBuilder::kCodeHello); }));
        ASSERT_TRUE(host.Send(HelloAnswer(9)));
        ASSERT_TRUE(RunUntil(c, [&] { return r.localUser == 9; }));
        // Connected to the server chosen, joined to the session chosen.
        ASSERT_EQ(c.Status().iServerStatus.load(), server ? 2 : 0);
        ASSERT_EQ(c.Status().iSessionStatus.load(), session ? 2 : 0);
    }
    ~RawHostClient()
    {
        if (listener >= 0)
            close(listener);
    }
};

// A host on loopback (its game's user 1) with one client, p, admitted as id.
struct HostWithClient
{
    Recorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    RawPeer p;
    u32 id = 0;
    float failureDelay = 0.2f;
    float idle = 0.3f; // seconds without a frame before the host pings a peer

    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port, failureDelay, idle));
        RawPeer fresh(port);
        std::swap(p.s, fresh.s);
        id = Admit(m, p);
        ASSERT_NE(id, 0u);
    }
};

// A host on loopback (its game's user 1) and the player's own client of
// it, connecting to the server 77 and the session chosen (0: none).
struct HostAndClient
{
    Recorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    Recorder r;
    ZRBINConnectionManager c;

    void Start(u32 session = 0)
    {
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
        FastTimers(c);
        c.SetListener(&r);
        c.Status().iCurrentServer = 77;
        c.Status().iCurrentSession = session;
        c.SetHost(String("127.0.0.1"), (u32)port);
    }
    // Runs the frames of both until done.
    bool Both(const std::function<bool()>& done)
    {
        return RunUntil(c, [&] { m.RunOneFrame(); return done(); });
    }
};

// The frames in bytes, in order.
std::vector<MessageBuilder::FrameInfo> FramesIn(const std::string& bytes)
{
    std::vector<MessageBuilder::FrameInfo> frames;
    MessageBuilder::FrameInfo f;
    for (u32 pos = 0; MessageBuilder::FindFrame((const u8*)bytes.data(), (u32)bytes.size(), pos, f) ==
                      MessageBuilder::kFrameFound;
         pos = f.End())
        frames.push_back(f);
    return frames;
}

// Kinds of the frames in bytes, in order.
std::string Kinds(const std::string& bytes)
{
    std::string kinds;
    for (const MessageBuilder::FrameInfo& f : FramesIn(bytes))
        kinds += (char)f.iKind;
    return kinds;
}

// The message frames in bytes, each as its sender and handler.
std::string SentMessages(const std::string& bytes)
{
    std::string sent;
    for (const MessageBuilder::FrameInfo& f : FramesIn(bytes))
        if (f.iKind == MessageBuilder::kKindMessage)
            sent += std::to_string(f.iUser) + ":" +
                    Handler(bytes.substr(f.iStart + MessageBuilder::kHeaderSize, f.iPayloadLength)) + " ";
    return sent;
}

} // namespace

// A leave goes to every connection but the host's own user's: the leaving
// client hears its own, which ends its session, and so do the others. The
// host's own leave reaches every client.
TEST(ZRBINSession, ALeaveIsEchoedToTheLeavingUserAndEndsItsSession)
{
    Recorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
    RawPeer other(port);
    const u32 idOther = Admit(m, other);
    ASSERT_NE(idOther, 0u);

    Recorder r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.SetListener(&r);
    c.Status().iCurrentSession = 88;
    c.SetHost(String("127.0.0.1"), (u32)port);
    const auto both = [&](const std::function<bool()>& done) {
        return RunUntil(c, [&] { m.RunOneFrame(); return done(); });
    };
    ASSERT_TRUE(both([&] { return r.localUser != 0 && c.Status().iSessionStatus.load() == 2; }));
    const u32 id = r.localUser;

    c.SendSystemMessage(MessageBuilder::kCodeLeave);
    std::string atOther;
    ASSERT_TRUE(both([&] { return HasSystemFrame(atOther += other.Read(5), id, MessageBuilder::kCodeLeave); }));
    EXPECT_TRUE(both([&] { return !c.IsRunning(); }));
    EXPECT_EQ(c.Status().iSessionStatus.load(), 0);
    EXPECT_EQ(c.Status().iServerStatus.load(), 0);
    EXPECT_FALSE(c.GetBufferRequest()->IsConnected());
    EXPECT_EQ(hostRecorder.users.count(id), 0u);

    m.SendSystemMessage(MessageBuilder::kCodeLeave);
    ASSERT_TRUE(RunUntil(m, [&] { return HasSystemFrame(atOther += other.Read(5), 1, MessageBuilder::kCodeLeave); }));
}

// A client's voice connection sends its voice frames and no hello of its
// own; when the host closes it, the client keeps its session and its
// message connection.
TEST(ZRBINSession, AVoiceConnectionSaysNoHelloAndLosingItKeepsTheSession)
{
    RawHostClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    const std::string voice = Frame('N', 9, 0, U32(2) + U32(MessageBuilder::MakeAudioFormat(8000, 1)) + "ab");
    ASSERT_TRUE(k.c.SendStreamToUser(0, (u32)voice.size(), voice.data()));
    RawPeer voiceAtHost;
    ASSERT_TRUE(AcceptWhileRunning(k.c, k.listener, voiceAtHost));
    std::string heard;
    ASSERT_TRUE(RunUntil(k.c, [&] { return (heard += voiceAtHost.Read(5)).size() >= voice.size(); }));
    EXPECT_EQ(heard, voice);
    EXPECT_EQ(Kinds(heard), "N");

    // Closed by the host: well past three rests of a failing connection, the
    // session and the message connection are still there.
    close(voiceAtHost.s);
    voiceAtHost.s = -1;
    RunUntil(k.c, [] { return false; }, 1500);
    EXPECT_TRUE(k.c.IsRunning());
    EXPECT_EQ(k.c.Status().iServerStatus.load(), 2);
    EXPECT_EQ(k.c.Status().iSessionStatus.load(), 2);
    ASSERT_TRUE(k.host.Send(Frame('M', 1, 9, Record(9, "onStill"))));
    ASSERT_TRUE(RunUntil(k.c, [&] { return !k.r.records.empty(); }));
    EXPECT_EQ(Handler(k.r.records[0]), "onStill");
}

// The host's code 1024 returns the server and session statuses to none and
// every remote user leaves with the session (each told as a leave); the
// server and session chosen and the local user stay.
TEST(ZRBINSession, ClosedByTheHostOnlyTheStatusesReturnToNone)
{
    RawHostClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    ASSERT_TRUE(k.host.Send(Frame('S', 6, MessageBuilder::kCodeJoin, "")));
    ASSERT_TRUE(RunUntil(k.c, [&] { return k.c.HasUser(6); }));
    ASSERT_TRUE(k.host.Send(Frame('S', 0, MessageBuilder::kCodeClosed, "")));
    ASSERT_TRUE(RunUntil(k.c, [&] { return k.c.Status().iServerStatus.load() == 0; }));
    EXPECT_EQ(k.c.Status().iSessionStatus.load(), 0);
    EXPECT_EQ(k.c.Status().iCurrentServer.load(), 77u);
    EXPECT_EQ(k.c.Status().iCurrentSession.load(), 88u);
    EXPECT_FALSE(k.c.HasUser(6));
    EXPECT_EQ(k.r.left, std::vector<u32>({6u}));
    EXPECT_EQ(k.r.users.count(6), 0u);
    EXPECT_EQ(k.c.GetLocalUserID(), 9u);
}

// Hosting ended on port 0 or 0xFFFF where nothing is hosted: the statuses,
// server and session return to none and the connection to the host is
// closed, without a warning. Port 0 leaves the worker stopped; on 0xFFFF the
// worker that ran goes on.
TEST(ZRBINSession, EndingHostingWhileAClientEndsTheClientSession)
{
    const struct
    {
        u32 port;
        bool running;
    } rows[] = {{0, false}, {0xFFFF, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.port);
        RawHostClient k;
        ASSERT_NO_FATAL_FAILURE(k.Start());
        Warnings warnings;
        EXPECT_TRUE(k.c.CreateHost(row.port));
        EXPECT_FALSE(k.c.IsHosting());
        EXPECT_EQ(k.c.Status().iServerStatus.load(), 0);
        EXPECT_EQ(k.c.Status().iSessionStatus.load(), 0);
        EXPECT_EQ(k.c.Status().iCurrentServer.load(), 0u);
        EXPECT_EQ(k.c.Status().iCurrentSession.load(), 0u);
        EXPECT_TRUE(k.host.ClosedWithin(2000));
        EXPECT_EQ(k.c.IsRunning(), row.running);
        EXPECT_EQ(warnings.Count("Cannot create listener"), 0);
    }
}

// An admitted client that says hello again (as it does after its join and
// its leave) keeps its identifier and gets the host's answer again.
TEST(ZRBINSession, AnAdmittedClientsHelloIsAnsweredAgain)
{
    HostWithClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    Recorder& hostRecorder = h.hostRecorder;
    ZRBINConnectionManager& m = h.m;
    RawPeer& p = h.p;
    const u32 id = h.id;
    u32 again = 0;
    ASSERT_TRUE(Hello(m, p, id, again));
    EXPECT_EQ(again, id);
    EXPECT_FALSE(IsClosed(p));
    EXPECT_EQ(hostRecorder.users.size(), 1u);
}

// The host's answer connects the server and joins the session only when
// they were chosen.
TEST(ZRBINSession, TheAnswerSetsTheStatusesOfWhatWasChosen)
{
    const struct
    {
        u32 server, session;
    } rows[] = {{77, 88}, {77, 0}, {0, 0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.server);
        RawHostClient k;
        k.server = row.server;
        k.session = row.session;
        ASSERT_NO_FATAL_FAILURE(k.Start());
    }
}

// Answers of every length: fewer than five bytes empty the session list and
// still connect and join; an identifier cut short leaves the local user as
// it was; the identifier 0 is taken like any other. A damaged list keeps the
// sessions read whole (a session whose name has no end is dropped alone, one
// running past the payload ends the list) and still connects and joins.
TEST(ZRBINSession, ShortAnswersEmptyTheSessionsAndStillConnect)
{
    const std::string one = U32(1) + U32(8) + std::string("Default", 8) + U32(3);
    const struct
    {
        std::string payload;
        size_t sessions;
        u32 localUser;
    } rows[] = {
        {"", 0, 9},
        {std::string("\x01\x02\x03", 3), 0, 9},
        {U32(1), 0, 9},
        {one, 1, 9},
        {one + "U" + std::string("\x05\x00", 2), 1, 9},
        {U32(0) + "U" + U32(0), 0, 0},
        {one + "U" + U32(31), 1, 31},
        {U32(3) + U32(8) + std::string("Default", 8) + U32(3) + U32(100) + "xy", 1, 9},
        {U32(2) + U32(3) + "abc" + U32(0) + U32(8) + std::string("Default", 8) + U32(2) + "U" + U32(31), 1, 31},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.payload.size());
        RawHostClient k;
        ASSERT_NO_FATAL_FAILURE(k.Start());
        k.r.sessionNames.push_back("stale");
        k.c.Status().iServerStatus = 1;
        k.c.Status().iSessionStatus = 1;
        const int before = k.r.sessions;
        ASSERT_TRUE(k.host.Send(Frame('S', 0, MessageBuilder::kCodeHello, row.payload)));
        ASSERT_TRUE(RunUntil(k.c, [&] { return k.r.sessions > before; }));
        EXPECT_EQ(k.r.sessionNames.size(), row.sessions);
        if (row.sessions)
        {
            EXPECT_EQ(k.r.sessionNames[0], "Default");
        }
        EXPECT_EQ(k.c.Status().iServerStatus.load(), 2);
        EXPECT_EQ(k.c.Status().iSessionStatus.load(), 2);
        EXPECT_EQ(k.r.localUser, row.localUser);
    }
}

// A host given a host to connect to goes on hosting: each client is told it
// leaves (which ends its session), its connection closes and goes, and the
// host's game hears it leave; the listener still admits newcomers, no
// connection to the host given is made, and the statuses stay as they were.
TEST(ZRBINSession, AHostGivenAHostGoesOnHosting)
{
    HostWithClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ZRBINConnectionManager& m = h.m;
    RawPeer& p = h.p;
    const u32 server = m.Status().iCurrentServer.load();
    int other = -1, otherPort = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(other, otherPort));

    m.SetHost(String("127.0.0.1"), (u32)otherPort);
    EXPECT_TRUE(m.IsHosting());
    std::string told;
    EXPECT_TRUE(RunUntil(m, [&] { return HasSystemFrame(told += p.Read(5), h.id, MessageBuilder::kCodeLeave); }));
    EXPECT_EQ(CountSystemFrames(told, h.id, MessageBuilder::kCodeHello), 0);
    EXPECT_TRUE(p.ClosedWithin(2000));
    ASSERT_TRUE(h.hostRecorder.users.count(h.id));
    EXPECT_TRUE(RunUntil(m, [&] { return !h.hostRecorder.users.count(h.id) && m.GetConnectionCount() == 2; }));
    EXPECT_EQ(h.hostRecorder.left, std::vector<u32>({h.id}));
    EXPECT_EQ(m.Status().iServerStatus.load(), 2);
    EXPECT_EQ(m.Status().iCurrentServer.load(), server);
    RawPeer newcomer(h.port);
    EXPECT_NE(Admit(m, newcomer), 0u);
    RawPeer none;
    EXPECT_FALSE(AcceptPeer(other, none, 300));
    close(other);
}

// Hosting moved to another port keeps the session's clients; a port that
// cannot be listened on closes the listener but keeps the session, its
// clients and its statuses.
TEST(ZRBINSession, HostingMovedToAnotherPortKeepsItsClients)
{
    HostWithClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ZRBINConnectionManager& m = h.m;
    RawPeer& p = h.p;

    const int moved = QovTest::FreeLoopbackPort();
    ASSERT_TRUE(m.CreateHost((u32)moved));
    EXPECT_TRUE(m.IsHosting());
    // The server is named by this machine's address as the game side knows
    // it (none here) and the port.
    EXPECT_EQ(m.Status().iCurrentServer.load(),
              Halvane::EngineCore::Crc32::Compute((":" + std::to_string(moved)).c_str()));
    EXPECT_EQ(RawPeer(h.port).s, -1);
    u32 again = 0;
    ASSERT_TRUE(Hello(m, p, h.id, again));
    EXPECT_EQ(again, h.id);
    RawPeer newcomer(moved);
    EXPECT_NE(Admit(m, newcomer), 0u);

    int taken = -1, takenPort = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(taken, takenPort));
    const u32 server = m.Status().iCurrentServer.load();
    EXPECT_FALSE(m.CreateHost((u32)takenPort));
    close(taken);
    EXPECT_TRUE(m.IsHosting());
    EXPECT_EQ(m.Status().iServerStatus.load(), 2);
    EXPECT_EQ(m.Status().iSessionStatus.load(), 2);
    EXPECT_EQ(m.Status().iCurrentServer.load(), server);
    EXPECT_EQ(RawPeer(moved).s, -1);
    ASSERT_TRUE(Hello(m, p, h.id, again));
    EXPECT_EQ(again, h.id);
    EXPECT_FALSE(IsClosed(newcomer));
}

// A leave reaches the game side for a user the transport never recorded (one
// the network configuration named), and the users known leave when the host
// is given up: hosting later, the answer does not count them.
TEST(ZRBINSession, UsersAreRemovedAndKeptAsTheGameKeepsThem)
{
    RawHostClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    k.r.users[5] = 0;
    ASSERT_TRUE(k.host.Send(Frame('S', 5, MessageBuilder::kCodeLeave, "")));
    ASSERT_TRUE(RunUntil(k.c, [&] { return !k.r.left.empty(); }));
    EXPECT_EQ(k.r.left[0], 5u);
    EXPECT_EQ(k.r.users.count(5), 0u);

    ASSERT_TRUE(k.host.Send(Frame('S', 6, MessageBuilder::kCodeJoin, "")));
    ASSERT_TRUE(RunUntil(k.c, [&] { return k.r.users.count(6) == 1; }));
    // Giving the host up ends the session: user 6 leaves with it.
    k.c.SetHost(String(), 0xFFFF);
    EXPECT_EQ(k.c.Status().iServerStatus.load(), 0);
    EXPECT_EQ(k.c.Status().iCurrentServer.load(), 0u);
    EXPECT_EQ(k.r.users.count(6), 0u);
    EXPECT_EQ(k.r.left.back(), 6u);
    const int port = QovTest::FreeLoopbackPort();
    ASSERT_TRUE(k.c.CreateHost((u32)port));
    RawPeer p(port);
    p.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(42)));
    std::string answer;
    ASSERT_TRUE(RunUntil(k.c, [&] { return (answer += p.Read(5)).size() >= 42; }));
    // 17-byte header, count, name length, "Default\0", then the user count:
    // the newcomer alone.
    EXPECT_EQ(MessageBuilder::ReadU32((const u8*)answer.data() + 33), 1u);
}

// What a host relays and records as written: a client's message to its own
// user comes back to it; a voice list that names its sender sends the voice
// back too; a client keeping its own identifier is recorded when it joins,
// not at its hello; the host's own join tells the clients every scene.
TEST(ZRBINSession, AHostRelaysAndRecordsAsWritten)
{
    HostWithClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ZRBINConnectionManager& m = h.m;
    RawPeer& p = h.p;

    const std::string toSelf = Frame('M', h.id, h.id, Record(h.id, "onSelf"));
    ASSERT_TRUE(p.Send(toSelf));
    std::string got;
    EXPECT_TRUE(RunUntil(m, [&] { return (got += p.Read(5)).find(toSelf) != std::string::npos; }));

    ASSERT_TRUE(p.Send(Frame('S', h.id, MessageBuilder::kCodeVoiceList, U32(0) + U32(1) + U32(h.id))));
    const std::string voice = Frame('N', h.id, 0, U32(2) + U32(MessageBuilder::MakeAudioFormat(8000, 1)) + "ab");
    got.clear();
    for (int i = 0; i < 2 && got.find(voice) == std::string::npos; ++i)
    {
        ASSERT_TRUE(p.Send(voice));
        RunUntil(m, [&] { return (got += p.Read(5)).find(voice) != std::string::npos; }, 2000);
    }
    EXPECT_NE(got.find(voice), std::string::npos);

    RawPeer q(h.port);
    u32 kept = 0;
    ASSERT_TRUE(Hello(m, q, 30, kept));
    ASSERT_EQ(kept, 30u);
    EXPECT_EQ(h.hostRecorder.users.count(30), 0u);
    ASSERT_TRUE(q.Send(Frame('S', 30, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
    EXPECT_TRUE(RunUntil(m, [&] { return h.hostRecorder.users.count(30) == 1; }));

    got.clear();
    m.SendSystemMessage(MessageBuilder::kCodeJoin);
    EXPECT_TRUE(RunUntil(m, [&] {
        got += p.Read(5);
        return HasSystemFrame(got, 1, MessageBuilder::kCodeScene) && HasSystemFrame(got, 30, MessageBuilder::kCodeScene);
    }));
    EXPECT_TRUE(HasSystemFrame(got, 1, MessageBuilder::kCodeJoin));
}

// Messages a host sends a newcomer come in the same read as its answer: they
// reach the newcomer once the answer gave it its identifier, in the order
// sent (a scene message as a message to the newcomer); one for another user
// is still dropped.
TEST(ZRBINSession, MessagesThatComeWithTheAnswerReachTheNewcomer)
{
    RawHostClient k;
    k.server = k.session = 0;
    int listener = -1, port = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
    FastTimers(k.c);
    k.c.SetListener(&k.r);
    k.c.SetHost(String("127.0.0.1"), (u32)port);
    ASSERT_TRUE(AcceptPeer(listener, k.host));
    close(listener);
    std::string got;
    ASSERT_TRUE(RunUntil(k.c, [&] { return HasSystemFrame(got += k.host.Read(5), 0, MessageBuilder::kCodeHello); }));
    ASSERT_TRUE(k.host.Send(HelloAnswer(9) + Frame('M', 1, 9, Record(9, "onWelcome")) +
                            Frame('M', 1, 8, Record(8, "onOther")) + Frame('B', 1, 9, Record(3, "onScene", 34)) +
                            Frame('M', 5, 9, Record(9, "onGreeting"))));
    ASSERT_TRUE(RunUntil(k.c, [&] { return k.r.records.size() >= 3; }));
    RunUntil(k.c, [] { return false; }, 100);
    ASSERT_EQ(k.r.records.size(), 3u);
    EXPECT_EQ(Handler(k.r.records[0]), "onWelcome");
    EXPECT_EQ(Handler(k.r.records[1]), "onScene");
    EXPECT_EQ(Handler(k.r.records[2]), "onGreeting");
    // length, then type 17 and the newcomer as the target
    EXPECT_EQ((u8)k.r.records[1][2], 17);
    EXPECT_EQ(MessageBuilder::ReadU32((const u8*)k.r.records[1].data() + 3), 9u);
}

namespace {
struct SceneRecorder : Recorder
{
    u32 GetLocalScene() const override { return 5; }
};
} // namespace

// A client's user message, scene message and user message, sent in one
// read, reach the host's game in that order (the scene message used to be
// handled first, taken from the host's own input).
TEST(ZRBINSession, AHostGetsAClientsMessagesInTheOrderSent)
{
    SceneRecorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
    RawPeer p(port);
    const u32 id = Admit(m, p);
    ASSERT_NE(id, 0u);
    std::string sent;
    for (int i = 0; i < 3; ++i)
        sent += Frame('M', id, 1, Record(1, ("onA" + std::to_string(i)).c_str())) +
                Frame('B', id, 5, Record(5, ("onB" + std::to_string(i)).c_str(), 34)) +
                Frame('C', id, 0, Record(0, ("onC" + std::to_string(i)).c_str(), 34));
    ASSERT_TRUE(p.Send(sent));
    ASSERT_TRUE(RunUntil(m, [&] { return hostRecorder.records.size() >= 9; }));
    std::string order;
    for (const std::string& r : hostRecorder.records)
        order += Handler(r) + " ";
    EXPECT_EQ(order, "onA0 onB0 onC0 onA1 onB1 onC1 onA2 onB2 onC2 ");
}

// A broadcast relayed by the host reaches each other user with that user
// written as the frame's target (header offset 13), its sender (offset 9)
// and its record as sent.
TEST(ZRBINSession, ARelayedBroadcastNamesEachReceiverAndKeepsItsSender)
{
    Recorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
    RawPeer sender(port), a(port), b(port);
    const u32 idS = Admit(m, sender), idA = Admit(m, a), idB = Admit(m, b);
    ASSERT_TRUE(idS && idA && idB);
    const std::string record = Record(0, "onAll", 34);
    ASSERT_TRUE(sender.Send(Frame('C', idS, 0, record)));
    struct Receiver
    {
        RawPeer& peer;
        u32 id;
        std::string got;
    };
    Receiver receivers[] = {{a, idA, ""}, {b, idB, ""}};
    // The broadcast frames each receiver got: the sender, target and payload.
    const auto broadcasts = [](const std::string& bytes) {
        std::vector<std::string> found;
        MessageBuilder::FrameInfo f;
        for (u32 pos = 0; MessageBuilder::FindFrame((const u8*)bytes.data(), (u32)bytes.size(), pos, f) ==
                          MessageBuilder::kFrameFound;
             pos = f.End())
            if (f.iKind == MessageBuilder::kKindBroadcastMessage)
                found.push_back(bytes.substr(f.iStart + 9, 8 + f.iPayloadLength));
        return found;
    };
    for (Receiver& r : receivers)
    {
        SCOPED_TRACE(r.id);
        ASSERT_TRUE(RunUntil(m, [&] { return !broadcasts(r.got += r.peer.Read(5)).empty(); }));
        EXPECT_EQ(broadcasts(r.got), std::vector<std::string>({U32(idS) + U32(r.id) + record}));
    }
}

// A client connecting again sends its hello, join, scene and messages back
// to back: they are handled once its hello is answered. What it sent before
// its hello is not.
TEST(ZRBINSession, AReconnectingClientsFirstFramesAreKept)
{
    HostWithClient h;
    h.failureDelay = 5.0f;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    const u32 id = h.id;
    // Its first connection fails (closed at its end).
    shutdown(h.p.s, SHUT_WR);
    RunUntil(h.m, [] { return false; }, 300);
    RawPeer again(h.port);
    const std::string join = Frame('S', id, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8));
    ASSERT_TRUE(again.Send(Frame('M', id, 1, Record(1, "onEarly")) + Frame('S', id, MessageBuilder::kCodeHello, U32(42)) +
                           join + Frame('S', id, MessageBuilder::kCodeScene, U32(7)) +
                           Frame('M', id, 1, Record(1, "onBack"))));
    std::string answer;
    ASSERT_TRUE(RunUntil(h.m, [&] { return (answer += again.Read(5)).size() >= 42; }));
    EXPECT_EQ(IdFromAnswer(answer), id);
    ASSERT_TRUE(RunUntil(h.m, [&] { return !h.hostRecorder.records.empty(); }));
    ASSERT_EQ(h.hostRecorder.records.size(), 1u);
    EXPECT_EQ(Handler(h.hostRecorder.records[0]), "onBack");
    EXPECT_EQ(h.hostRecorder.users[id], 7u);
}

// A voice connection carries voice only: admitted as a user's voice (the
// same address), its message or leave in that user's name is not taken, and
// the connection is closed; the user's session goes on.
TEST(ZRBINSession, AVoiceConnectionCannotSpeakForItsUser)
{
    HostWithClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    const u32 id = h.id;
    RawPeer voice(h.port);
    ASSERT_TRUE(voice.Send(Frame('N', id, 0, U32(2) + U32(MessageBuilder::MakeAudioFormat(8000, 1)) + "ab")));
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.m.GetConnectionCount() == 4 && h.m.GetPendingConnectionCount() == 0; }));
    Warnings warnings;
    ASSERT_TRUE(voice.Send(Frame('M', id, 1, Record(1, "onFake")) + Frame('S', id, MessageBuilder::kCodeLeave, "")));
    EXPECT_TRUE(Dropped(h.m, voice));
    RunUntil(h.m, [] { return false; }, 100);
    EXPECT_TRUE(h.hostRecorder.records.empty());
    EXPECT_EQ(h.hostRecorder.users.count(id), 1u);
    EXPECT_FALSE(IsClosed(h.p));
    EXPECT_EQ(warnings.Count("Dropped the voice connection of user"), 1);
}

// When a session ends every user but the local one leaves it: on a host that
// ends hosting (given no host, or port 0), and on a client given no host,
// told of its own leave, closed by its host or whose host is gone.
TEST(ZRBINSession, UsersLeaveWithTheirSession)
{
    for (int way = 0; way < 2; ++way)
    {
        SCOPED_TRACE(way);
        HostWithClient h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        RawPeer q(h.port);
        const u32 other = Admit(h.m, q);
        ASSERT_NE(other, 0u);
        ASSERT_EQ(h.hostRecorder.users.size(), 2u);
        if (way == 0)
            h.m.SetHost(String(), 0xFFFF);
        else
            EXPECT_TRUE(h.m.CreateHost(0));
        EXPECT_TRUE(h.hostRecorder.users.empty());
        EXPECT_EQ(h.hostRecorder.left.size(), 2u);
    }
    const std::function<void(RawHostClient&)> ends[] = {
        [](RawHostClient& k) { k.c.SetHost(String(), 0xFFFF); },
        [](RawHostClient& k) { ASSERT_TRUE(k.host.Send(Frame('S', 9, MessageBuilder::kCodeLeave, ""))); },
        [](RawHostClient& k) { ASSERT_TRUE(k.host.Send(Frame('S', 0, MessageBuilder::kCodeClosed, ""))); },
        [](RawHostClient& k) {
            close(k.listener);
            k.listener = -1;
            close(k.host.s);
            k.host.s = -1;
        },
    };
    for (const auto& end : ends)
    {
        SCOPED_TRACE(&end - ends);
        RawHostClient k;
        ASSERT_NO_FATAL_FAILURE(k.Start());
        ASSERT_TRUE(k.host.Send(Frame('S', 5, MessageBuilder::kCodeJoin, "") + Frame('S', 6, MessageBuilder::kCodeScene, U32(3))));
        ASSERT_TRUE(RunUntil(k.c, [&] { return k.r.users.count(5) && k.r.users.count(6); }));
        end(k);
        EXPECT_TRUE(RunUntil(k.c, [&] { return k.r.left.size() == 2; }, 5000));
        EXPECT_EQ(k.r.users.count(5) + k.r.users.count(6), 0u);
        EXPECT_EQ(k.r.users.count(9), 1u);
    }
}

// One leave is heard once: a client that left (its host echoing the leave)
// says no second leave as it disconnects, and a host whose client left
// tells nobody again when that client's connection ends.
TEST(ZRBINSession, ALeaveIsHeardOnce)
{
    RawHostClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    k.c.SendSystemMessage(MessageBuilder::kCodeLeave);
    std::string got;
    ASSERT_TRUE(RunUntil(k.c, [&] { return HasSystemFrame(got += k.host.Read(5), 9, MessageBuilder::kCodeLeave); }));
    ASSERT_TRUE(k.host.Send(Frame('S', 9, MessageBuilder::kCodeLeave, "")));
    ASSERT_TRUE(RunUntil(k.c, [&] {
        got += k.host.Read(5);
        return IsClosed(k.host);
    }));
    got += k.host.Read(5);
    EXPECT_EQ(CountSystemFrames(got, 9, MessageBuilder::kCodeLeave), 1);

    HostWithClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    RawPeer other(h.port);
    ASSERT_NE(Admit(h.m, other), 0u);
    ASSERT_TRUE(h.p.Send(Frame('S', h.id, MessageBuilder::kCodeLeave, "")));
    std::string atOther;
    ASSERT_TRUE(RunUntil(h.m, [&] { return HasSystemFrame(atOther += other.Read(5), h.id, MessageBuilder::kCodeLeave); }));
    close(h.p.s);
    h.p.s = -1;
    // Past three rests of the closed connection, which the host drops.
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.m.GetConnectionCount() == 3; }));
    RunUntil(h.m, [] { return false; }, 200);
    atOther += other.Read(5);
    EXPECT_EQ(CountSystemFrames(atOther, h.id, MessageBuilder::kCodeLeave), 1);
}

namespace {
// A host's game that records, besides the users the transport told it of,
// users of its own (those its configuration named).
struct GameUsersRecorder : Recorder
{
    std::vector<u32> own;
    bool GetGameUsers(Array<u32>& out) const override
    {
        for (u32 u : own)
            out.Add(u);
        for (const auto& u : users)
            out.Add(u.first);
        return true;
    }
};
} // namespace

// A client that joins hears the scene of every user the host's game records,
// the host's own user first: from then on it knows which user the host's
// game speaks as, until its session ends.
TEST(ZRBINSession, AJoiningClientHearsTheGamesUsersTheHostsFirst)
{
    GameUsersRecorder hostRecorder;
    hostRecorder.own = {500};
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
    u32 hostUser = 0;
    EXPECT_TRUE(m.GetHostUserID(hostUser));
    EXPECT_EQ(hostUser, 1u);
    // An earlier user in scene 3.
    RawPeer other(port);
    const u32 idOther = Admit(m, other);
    ASSERT_NE(idOther, 0u);
    ASSERT_TRUE(other.Send(Frame('S', idOther, MessageBuilder::kCodeScene, U32(3))));
    ASSERT_TRUE(RunUntil(m, [&] { return hostRecorder.users.count(idOther) && hostRecorder.users[idOther] == 3; }));

    Recorder r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.SetListener(&r);
    c.Status().iCurrentServer = 77;
    c.SetHost(String("127.0.0.1"), (u32)port);
    const auto both = [&](const std::function<bool()>& done) {
        return RunUntil(c, [&] { m.RunOneFrame(); return done(); });
    };
    ASSERT_TRUE(both([&] { return r.localUser != 0; }));
    EXPECT_FALSE(c.GetHostUserID(hostUser));
    // The answer counts the remote users of the host's game: 500, which
    // only the game records, the earlier user and the newcomer itself.
    ASSERT_EQ(r.sessionUsers.size(), 1u);
    EXPECT_EQ(r.sessionUsers[0], 3u);
    c.Status().iCurrentSession = 88;
    c.SendSystemMessage(MessageBuilder::kCodeJoin);
    ASSERT_TRUE(both([&] { return r.users.count(500) && r.users.count(idOther) && r.users.count(1); }));
    EXPECT_EQ(r.users[idOther], 3u);
    EXPECT_EQ(c.Status().iSessionStatus.load(), 2);
    ASSERT_TRUE(c.GetHostUserID(hostUser));
    EXPECT_EQ(hostUser, 1u);

    c.SendSystemMessage(MessageBuilder::kCodeLeave);
    ASSERT_TRUE(both([&] { return !c.IsRunning(); }));
    EXPECT_FALSE(c.GetHostUserID(hostUser));
}

namespace {
// Handler names of records, in order.
std::string Handlers(const std::vector<std::string>& records)
{
    std::string names;
    for (const std::string& r : records)
        names += Handler(r) + " ";
    return names;
}
std::string Numbered(const char* prefix, int from, int to)
{
    std::string names;
    for (int i = from; i < to; ++i)
        names += prefix + std::to_string(i) + " ";
    return names;
}

// A game whose handling of the session list takes a while (its main thread
// is that long inside the answer to its hello).
struct SlowSessionsRecorder : Recorder
{
    int sessionsMs = 0;
    void OnSessions(const Array<MessageBuilder::SessionEntry>& list) override
    {
        Recorder::OnSessions(list);
        std::this_thread::sleep_for(std::chrono::milliseconds(sessionsMs));
    }
};

// A host on loopback (its game's user 1) that gives a failing connection up
// only after a long while, and a client joined to its session through a
// link the test cuts.
struct LinkedClient
{
    Recorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    LinkRelay link;
    SlowSessionsRecorder r;
    ZRBINConnectionManager c;
    u32 id = 0;
    f32 idle = 0.3f; // both sides' seconds without a frame before a ping
    // The client's: the hold of a hello it waits out. Its wait for an
    // answer is this and its rest: on a loaded machine an honest host may
    // take over a second, and a client that gave up a hello the host had
    // answered came back under another identifier. Tests of a host that
    // never answers set it short.
    f32 helloHold = 5.0f;

    // own: the client's identifier from its own configuration (0: the
    // host gives it one).
    void Start(f32 clientRest, u32 own = 0)
    {
        // The frames a client sent behind its hello take several frames.
        m.Settings().iFramesPerTurn = 2;
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port, 30.0f, idle));
        ASSERT_TRUE(link.Start(port));
        FastTimers(c);
        c.Settings().fIdleTimeout = idle;
        c.Settings().fFailureDelay = clientRest;
        c.Settings().fAdmissionTimeout = 0.3f;
        c.Settings().fHelloHoldLimit = helloHold;
        r.localUser = own;
        c.SetListener(&r);
        c.Status().iCurrentServer = 77;
        c.Status().iCurrentSession = 88;
        c.SetHost(String("127.0.0.1"), (u32)link.Port());
        ASSERT_TRUE(Both([&] { return r.localUser != 0 && c.Status().iServerStatus.load() == 2; }));
        id = r.localUser;
        c.SendSystemMessage(MessageBuilder::kCodeJoin);
        ASSERT_TRUE(Both([&] { return r.users.count(1) && c.Status().iSessionStatus.load() == 2; }));
    }
    bool Both(const std::function<bool()>& done, int ms = 10000)
    {
        return RunUntil(c, [&] { m.RunOneFrame(); return done(); }, ms);
    }
    void ToHost(int i)
    {
        const std::string f = Frame('M', id, 1, Record(1, ("onC" + std::to_string(i)).c_str()));
        ASSERT_TRUE(c.SendAIMessagesToUser(1, (u32)f.size(), f.data()));
    }
};
} // namespace

// A client whose link is cut connects again with its hello, join and scene
// first, then what it sent while it waited, in order, and what it sends
// once back: none of it is lost. Its host gave its failed connection up (its
// leave is heard), and it comes back with its identifier, whether its host
// gave it or it is the client's own (as in an authenticated session).
TEST(ZRBINSession, AClientThatConnectsAgainLosesNothingItSent)
{
    for (const u32 own : {0u, 50u})
    {
        SCOPED_TRACE(own);
        LinkedClient k;
        ASSERT_NO_FATAL_FAILURE(k.Start(1.0f, own));
        if (own)
        {
            ASSERT_EQ(k.id, own);
        }
        for (int i = 0; i < 3; ++i)
            k.ToHost(i);
        ASSERT_TRUE(k.Both([&] { return k.hostRecorder.records.size() == 3; }));

        k.link.Cut();
        ASSERT_TRUE(k.Both([&] { return k.c.GetBufferRequest()->GetFailureCount() > 0; }));
        // The host's end sees the link close too.
        k.Both([] { return false; }, 300);
        for (int i = 3; i < 23; ++i)
            k.ToHost(i);
        ASSERT_TRUE(k.Both([&] { return k.link.Connections() == 2 && k.c.GetBufferRequest()->GetFailureCount() == 0; }));
        for (int i = 23; i < 33; ++i)
            k.ToHost(i);
        EXPECT_TRUE(k.Both([&] { return k.hostRecorder.records.size() >= 33; }));
        EXPECT_EQ(Handlers(k.hostRecorder.records), Numbered("onC", 0, 33));
        EXPECT_EQ(k.r.localUser, k.id);
        EXPECT_EQ(k.hostRecorder.left, std::vector<u32>({k.id}));
        EXPECT_TRUE(k.hostRecorder.users.count(k.id));
        EXPECT_EQ(k.c.Status().iSessionStatus.load(), 2);
    }
}

// A client whose game takes a while over the answer to its returning hello
// still joins again: the host's game lists its user anew and the other users
// hear it join, once.
TEST(ZRBINSession, AReturnAnsweredWhileTheGameIsSlowJoinsAgain)
{
    LinkedClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start(0.5f));
    RawPeer other(k.port);
    const u32 idOther = Admit(k.m, other);
    ASSERT_NE(idOther, 0u);
    k.r.sessionsMs = 30;
    k.link.Cut();
    ASSERT_TRUE(k.Both([&] { return !k.hostRecorder.left.empty(); }));
    EXPECT_EQ(k.hostRecorder.left, std::vector<u32>({k.id}));
    ASSERT_TRUE(k.Both([&] { return k.link.Connections() == 2 && k.c.GetBufferRequest()->GetFailureCount() == 0; }));
    std::string atOther;
    EXPECT_TRUE(k.Both([&] {
        atOther += other.Read(5);
        return k.hostRecorder.users.count(k.id) && HasSystemFrame(atOther, k.id, MessageBuilder::kCodeJoin);
    }));
    k.Both([&] { atOther += other.Read(5); return false; }, 300);
    EXPECT_EQ(CountSystemFrames(atOther, k.id, MessageBuilder::kCodeJoin), 1);
    EXPECT_EQ(k.c.Status().iSessionStatus.load(), 2);
}

// The others hear a client whose link is cut leave, and what they send it
// until it is back reaches nobody: its own game hears them leave too when it
// is back, then enter again, each once, with their scenes.
TEST(ZRBINSession, AReturningClientHearsTheOthersLeaveAndEnterAgain)
{
    LinkedClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start(0.5f));
    RawPeer other(k.port);
    const u32 idOther = Admit(k.m, other);
    ASSERT_NE(idOther, 0u);
    ASSERT_TRUE(other.Send(Frame('S', idOther, MessageBuilder::kCodeJoin,
                                 U32(k.hostRecorder.game) + U32(8) + std::string("Default", 8)) +
                           Frame('S', idOther, MessageBuilder::kCodeScene, U32(5))));
    ASSERT_TRUE(k.Both([&] { return k.r.users.count(idOther) && k.r.users[idOther] == 5; }));
    ASSERT_TRUE(k.r.left.empty());
    // The host's user stays known throughout (events for the server are
    // addressed to it), also between the answer and the scenes.
    bool hostKnown = true;
    const auto hostStillKnown = [&] {
        u32 hostUser = 0;
        hostKnown = hostKnown && k.c.GetHostUserID(hostUser) && hostUser == 1;
    };
    k.link.Cut();
    ASSERT_TRUE(k.Both([&] { hostStillKnown(); return !k.hostRecorder.left.empty(); }));
    ASSERT_TRUE(k.Both([&] {
        hostStillKnown();
        return k.link.Connections() == 2 && k.c.GetBufferRequest()->GetFailureCount() == 0;
    }));
    EXPECT_TRUE(k.Both([&] {
        hostStillKnown();
        return k.r.left.size() == 2 && k.r.users.count(idOther) && k.r.users.count(1);
    }));
    EXPECT_TRUE(hostKnown);
    k.Both([] { return false; }, 300);
    std::vector<u32> left = k.r.left;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, std::vector<u32>({1u, idOther}));
    EXPECT_EQ(k.r.users[idOther], 5u);
    EXPECT_EQ(k.c.Status().iSessionStatus.load(), 2);
}

// A place kept for a client whose link failed waits for it while the host's
// game runs frames: a client back during a stall of the host's game (its
// hello waiting for a frame) is taken back with its identifier once the game
// runs again, where the wait, counted through the stall, gave the place up
// and ended the client's session.
TEST(ZRBINSession, AKeptPlaceOutlastsAStallOfTheHostsGame)
{
    Warnings warnings;
    LinkedClient k;
    // Longer than a gap between frames counts (a second), shorter than the
    // stall.
    k.m.Settings().fReturnWait = 2.0f;
    k.helloHold = 5.0f; // the client waits out the stall (set before its worker reads it)
    ASSERT_NO_FATAL_FAILURE(k.Start(0.2f));
    k.link.Cut();
    ASSERT_TRUE(k.Both([&] { return !k.hostRecorder.left.empty(); }));
    // The host's game runs no frame for 1.5 times the wait; the client
    // comes back meanwhile.
    RunUntil(k.c, [] { return false; }, 3000);
    EXPECT_TRUE(k.Both([&] {
        return k.c.GetBufferRequest()->GetFailureCount() == 0 && k.hostRecorder.users.count(k.id) &&
               k.c.Status().iSessionStatus.load() == 2;
    }));
    EXPECT_EQ(k.r.localUser, k.id);
    EXPECT_EQ(warnings.Count("Gave up the queue kept"), 0);
    EXPECT_EQ(warnings.Count("Gave up the host"), 0);

    // A host whose frames come a fifth of a second apart gives up a place
    // whose client never comes back after its wait, not many times it.
    std::unique_ptr<RawPeer> gone(new RawPeer(k.port));
    const u32 idG = Admit(k.m, *gone);
    ASSERT_NE(idG, 0u);
    ASSERT_TRUE(gone->Send(Frame('S', idG, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
    ASSERT_TRUE(RunUntil(k.m, [&] { return k.hostRecorder.users.count(idG) > 0; }));
    gone.reset(); // cut
    ASSERT_TRUE(RunUntil(k.m, [&] { return !k.hostRecorder.users.count(idG); }));
    int frames = 0;
    const std::string given = "Gave up the queue kept for user " + std::to_string(idG);
    while (warnings.Count(given.c_str()) == 0 && frames < 25)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        k.m.RunOneFrame();
        ++frames;
    }
    EXPECT_EQ(warnings.Count(given.c_str()), 1);
}

// A place kept for a client whose link failed waits its time of the host's
// frames from the failure: on a host that ran frames for longer than the
// wait before it, a client back within the wait takes its place back, and
// a place whose client never comes back is given up between 0.9 and 1.5
// times the wait, whether the frames come 60 or 10 times a second or once
// a second. A stall of the host's game (three times the wait without a
// frame) right after the failure does not give the place up. The test
// drives the clock every Timer reads.
TEST(ZRBINSession, AKeptPlaceWaitsItsTimeOfTheHostsFramesFromTheFailure)
{
    const double wait = 4.0;
    const struct
    {
        double pace, stall; // seconds between frames; without any, after the failure
    } cases[] = {{1.0 / 60, 0.0}, {0.1, 0.0}, {1.0, 0.0}, {1.0 / 60, 3 * wait}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE("frames " + std::to_string(k.pace) + " s apart, stall " + std::to_string(k.stall) + " s");
        StillClock clock;
        Warnings warnings;
        Recorder rec;
        ZRBINConnectionManager m;
        m.Settings().fReturnWait = (f32)wait;
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartHost(m, rec, port));
        std::unique_ptr<RawPeer> gone(new RawPeer(port)), back(new RawPeer(port));
        const u32 idGone = Admit(m, *gone), idBack = Admit(m, *back);
        ASSERT_NE(idGone, 0u);
        ASSERT_NE(idBack, 0u);
        const std::string join = U32(42) + U32(8) + std::string("Default", 8);
        ASSERT_TRUE(gone->Send(Frame('S', idGone, MessageBuilder::kCodeJoin, join)));
        ASSERT_TRUE(back->Send(Frame('S', idBack, MessageBuilder::kCodeJoin, join)));
        ASSERT_TRUE(RunUntil(m, [&] { return rec.users.count(idGone) && rec.users.count(idBack); }));
        double ran = 0.0; // seconds of frames since the failure
        const auto frames = [&](double until, double pace) {
            while (ran + pace <= until + 1e-9)
            {
                clock.Advance(pace);
                m.RunOneFrame();
                ran += pace;
            }
        };
        // Twice the wait of frames before the failure.
        frames(2 * wait, 0.25);
        ran = 0.0;
        gone.reset();
        back.reset();
        ASSERT_TRUE(RunUntil(m, [&] { return rec.left.size() == 2; }));
        const std::string given = "Gave up the queue kept for user " + std::to_string(idGone);
        if (k.stall > 0)
        {
            clock.Advance(k.stall);
            m.RunOneFrame();
        }
        frames(0.5 * wait, k.pace);
        RawPeer again(port);
        u32 id = 0;
        EXPECT_TRUE(Hello(m, again, idBack, id));
        EXPECT_EQ(id, idBack);
        EXPECT_EQ(warnings.Count("Gave up the queue kept"), 0);
        if (k.stall == 0)
        {
            frames(0.9 * wait - 1e-6, k.pace);
            RunUntil(m, [] { return false; }, 200); // the worker's turns, the clock still
            EXPECT_EQ(warnings.Count(given.c_str()), 0) << "given up after " << ran << " s of frames";
        }
        frames(1.5 * wait, k.pace);
        EXPECT_TRUE(RunUntil(m, [&] { return warnings.Count(given.c_str()) == 1; }, 5000));
        EXPECT_EQ(warnings.Count("Refused user identifier"), 0);
    }
}

// A client that connects again and is never answered gives up after its
// tries: its session ends (statuses 0, the other users leave) with a line.
TEST(ZRBINSession, AClientThatCannotGetBackInEndsItsSession)
{
    LinkedClient k;
    k.helloHold = 0.3f;
    ASSERT_NO_FATAL_FAILURE(k.Start(0.2f));
    Warnings warnings;
    k.link.Hold(true);
    k.link.Cut();
    EXPECT_TRUE(k.Both([&] { return !k.r.left.empty(); }, 20000));
    EXPECT_EQ(k.r.left, std::vector<u32>({1u}));
    EXPECT_EQ(k.c.Status().iServerStatus.load(), 0);
    EXPECT_EQ(k.c.Status().iSessionStatus.load(), 0);
    EXPECT_GE(k.link.Connections(), 3);
    EXPECT_EQ(warnings.Count("Gave up the host"), 1);
}

// c, with short timers and an answer's time-out of 0.5 s (a hello held at
// most helloHold and a rest), chooses the host on port for the server 77 and
// the session 88. (Its settings are read by its worker once it has a host.)
static void ChooseHost(ZRBINConnectionManager& c, Recorder& r, int port, f32 helloHold = 0.3f)
{
    FastTimers(c);
    c.Settings().fAdmissionTimeout = 0.3f;
    c.Settings().fHelloHoldLimit = helloHold;
    c.SetListener(&r);
    c.Status().iCurrentServer = 77;
    c.Status().iCurrentSession = 88;
    c.SetHost(String("127.0.0.1"), (u32)port);
}

// A client whose first hello is never answered (a listener that accepts and
// stays silent) was held at server status 1 for good: it gives up after its
// tries, as a returning one does, and its session ends (statuses 0) with its
// line, once.
TEST(ZRBINSession, AClientWhoseFirstHelloIsNeverAnsweredGivesUpAloud)
{
    LinkRelay silent;
    silent.Hold(true);
    ASSERT_TRUE(silent.Start(QovTest::FreeLoopbackPort()));
    Warnings warnings;
    Recorder r;
    ZRBINConnectionManager c;
    ChooseHost(c, r, silent.Port());
    EXPECT_TRUE(RunUntil(c, [&] { return warnings.Count("Gave up the host") > 0; }, 20000));
    RunUntil(c, [] { return false; }, 300);
    EXPECT_EQ(warnings.Count("Gave up the host"), 1);
    EXPECT_EQ(silent.Connections(), 3); // the first, and its two tries
    EXPECT_EQ(c.Status().iServerStatus.load(), 0);
    EXPECT_EQ(c.Status().iSessionStatus.load(), 0);
}

namespace {
// A client of a raw host, with the client's own times (a ping after 20 s
// without a frame, a rest of 5 s, a hello held up to 30 s), joined, knowing
// user 5; its host then sends nothing, and the client's ping has gone out.
// The clock moves only when the test moves it.
struct QuietHost
{
    StillClock clock;
    Warnings warnings;
    RawHostClient k;
    std::string atHost; // what the host read

    void Start()
    {
        k.rest = 5.0f;
        k.idle = 20.0f;
        ASSERT_NO_FATAL_FAILURE(k.Start());
        ASSERT_EQ(k.c.Settings().fHelloHoldLimit, 30.0f);
        k.c.SendSystemMessage(MessageBuilder::kCodeJoin);
        ASSERT_TRUE(k.host.Send(Frame('S', 5, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8)) +
                                Frame('S', 5, MessageBuilder::kCodeScene, U32(3))));
        ASSERT_TRUE(RunUntil(k.c, [&] { return k.r.users.count(5) > 0; }));
        clock.Advance(21.0);
        ASSERT_TRUE(
            RunUntil(k.c, [&] { return HasSystemFrame(atHost += k.host.Read(5), 9, MessageBuilder::kCodePing); }));
    }
    // Moves the clock on by seconds, one at a time, with turns of the
    // client's worker after each.
    void Pass(int seconds)
    {
        for (int i = 0; i < seconds; ++i)
        {
            clock.Advance(1.0);
            RunUntil(k.c, [] { return false; }, 20);
        }
    }
    std::string Line() const
    {
        return "Lost the host 127.0.0.1:" + std::to_string(k.port) + " : it answered no ping for 35 seconds";
    }
};
} // namespace

// A joined client whose host keeps its socket open and answers nothing
// stayed joined for good, refusing every record once its output was full:
// 35 s after its ping (a hello's hold and a rest) it says so and connects
// again; a host that accepts and never answers its hello then ends the
// session after the tries, aloud (statuses 0, the other user leaves).
TEST(ZRBINSession, AClientWhoseHostGoesQuietConnectsAgainThenGivesUpAloud)
{
    QuietHost q;
    ASSERT_NO_FATAL_FAILURE(q.Start());
    q.Pass(34);
    EXPECT_EQ(q.warnings.Count("Lost the host"), 0);
    EXPECT_EQ(q.k.c.GetBufferRequest()->GetFailureCount(), 0u);
    // (A second later if the worker first looked a second after the ping.)
    for (int s = 0; s < 2 && q.warnings.Count("Lost the host") == 0; ++s)
        q.Pass(1);
    EXPECT_EQ(q.warnings.Count(q.Line().c_str()), 1);
    // Made again after its rest, to a listener that never answers: twice
    // (35 s each) and the session ends.
    for (int s = 0; s < 200 && q.warnings.Count("Gave up the host") == 0; ++s)
        q.Pass(1);
    RunUntil(q.k.c, [] { return false; }, 200);
    EXPECT_EQ(q.warnings.Count("Gave up the host"), 1);
    EXPECT_EQ(q.warnings.Count("Lost the host"), 1);
    EXPECT_EQ(q.k.c.Status().iServerStatus.load(), 0);
    EXPECT_EQ(q.k.c.Status().iSessionStatus.load(), 0);
    EXPECT_EQ(std::count(q.k.r.left.begin(), q.k.r.left.end(), 5u), 1);
    int tries = 0;
    for (RawPeer again; AcceptPeer(q.k.listener, again, 0); close(again.s), again.s = -1)
        ++tries;
    EXPECT_EQ(tries, 2);
}

// Half a frame answers no ping: a host stopped part-way through one is lost
// as one that sends nothing, its time counted from the last byte.
TEST(ZRBINSession, AClientWhoseHostStopsPartWayThroughAFrameLosesItToo)
{
    QuietHost q;
    ASSERT_NO_FATAL_FAILURE(q.Start());
    q.Pass(10);
    const std::string frame = Frame('S', 5, MessageBuilder::kCodeScene, U32(4));
    ASSERT_TRUE(q.k.host.Send(frame.substr(0, frame.size() / 2)));
    q.Pass(34);
    EXPECT_EQ(q.warnings.Count("Lost the host"), 0);
    for (int s = 0; s < 2 && q.warnings.Count("Lost the host") == 0; ++s)
        q.Pass(1);
    EXPECT_EQ(q.warnings.Count(q.Line().c_str()), 1);
}

// A host that answers the ping late, but within the 35 s it may take (its
// game loading a scene), keeps its client: no line, no new connection, and
// what the client sent meanwhile arrives whole and in order.
TEST(ZRBINSession, AClientWhoseHostAnswersItsPingLateKeepsItsConnection)
{
    QuietHost q;
    ASSERT_NO_FATAL_FAILURE(q.Start());
    std::vector<std::string> sent;
    for (int i = 0; i < 20; ++i)
    {
        sent.push_back(Frame('M', 9, 5, Record(5, ("onQ" + std::to_string(i)).c_str())));
        ASSERT_TRUE(q.k.c.SendAIMessagesToUser(5, (u32)sent.back().size(), sent.back().data()));
    }
    q.Pass(34);
    ASSERT_TRUE(q.k.host.Send(Frame('S', 0, MessageBuilder::kCodePong, "")));
    q.Pass(10);
    EXPECT_EQ(q.warnings.Count("Lost the host"), 0);
    EXPECT_EQ(q.k.c.GetBufferRequest()->GetFailureCount(), 0u);
    EXPECT_EQ(q.k.c.Status().iServerStatus.load(), 2);
    EXPECT_EQ(q.k.c.Status().iSessionStatus.load(), 2);
    RawPeer again;
    EXPECT_FALSE(AcceptPeer(q.k.listener, again, 0));
    // Each in turn, after the one before.
    size_t found = 0, at = 0;
    RunUntil(q.k.c, [&] {
        q.atHost += q.k.host.Read(5);
        for (size_t pos; found < sent.size() && (pos = q.atHost.find(sent[found], at)) != std::string::npos; ++found)
            at = pos + sent[found].size();
        return found == sent.size();
    });
    EXPECT_EQ(found, sent.size());
}

// A client whose game runs no frame for longer than the answer's time-out
// right after choosing its host (a scene load at join) while the answer
// arrives in time keeps its connection: once its game runs again it joins
// under the one identifier the host gave, the host's game lists it once, and
// what it sent arrives whole. (Timed against the game's handling, the
// answered connection failed, and the client came back as a second user.)
// So does one whose host's game is busy (within the time a host holds a
// hello) before it answers: timed shorter, the client gave the connection up
// and came back as a second user while the host dropped the first.
TEST(ZRBINSession, AFirstAnswerHandledLateKeepsItsConnectionAndIdentifier)
{
    for (const bool hostBusy : {false, true})
    {
        SCOPED_TRACE(hostBusy ? "the host's game busy" : "the client's game busy");
        Recorder hostRecorder;
        ZRBINConnectionManager m;
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
        LinkRelay link;
        ASSERT_TRUE(link.Start(port));
        Warnings warnings;
        Recorder r;
        ZRBINConnectionManager c;
        // Four times the answer's time-out (three times a wait as long as
        // the client's old one, within the host's hold of 3 s).
        ChooseHost(c, r, link.Port(), hostBusy ? 3.0f : 0.3f);
        if (hostBusy)
            RunUntil(c, [] { return false; }, 1500);
        else
            RunUntil(m, [] { return false; }, 2000);
        auto both = [&](const std::function<bool()>& done, int ms) {
            return RunUntil(c, [&] { m.RunOneFrame(); return done(); }, ms);
        };
        ASSERT_TRUE(both([&] { return r.localUser != 0 && c.Status().iServerStatus.load() == 2; }, 10000));
        const u32 id = r.localUser;
        c.SendSystemMessage(MessageBuilder::kCodeJoin);
        for (int i = 0; i < 5; ++i)
        {
            const std::string f = Frame('M', id, 1, Record(1, ("onC" + std::to_string(i)).c_str()));
            ASSERT_TRUE(c.SendAIMessagesToUser(1, (u32)f.size(), f.data()));
        }
        EXPECT_TRUE(both([&] { return hostRecorder.records.size() >= 5 && c.Status().iSessionStatus.load() == 2; }, 10000));
        both([] { return false; }, 500); // (nothing more comes)
        EXPECT_EQ(Handlers(hostRecorder.records), Numbered("onC", 0, 5));
        EXPECT_EQ(r.localUser, id);
        EXPECT_EQ(link.Connections(), 1);
        std::map<u32, u32> others = hostRecorder.users;
        others.erase(1);
        EXPECT_EQ(others.size(), 1u);
        EXPECT_EQ(others.count(id), 1u);
        EXPECT_TRUE(hostRecorder.left.empty());
        EXPECT_EQ(warnings.Count("Gave up"), 0);
        EXPECT_EQ(warnings.Count("Dropped"), 0);
    }
}

// A client that stops reading while its host sends is dropped past its
// queue's bound, and what was queued for it is thrown away: its client is
// refused when it comes back under its identifier, and ends its session
// (statuses 0, the others leave) with its lines, rather than carrying on with
// a silent gap. Its game's next join is admitted, as a new user, also after
// the game chose no host in between (a LAN search, or server 0).
TEST(ZRBINSession, AClientDroppedWithItsQueueIsNotTakenBackSilently)
{
    for (const bool search : {false, true})
    {
        SCOPED_TRACE(search ? "no host chosen before the join" : "joined at once");
        LinkedClient k;
        k.m.Settings().iMaxQueuedBytes = 256u << 10;
        ASSERT_NO_FATAL_FAILURE(k.Start(0.2f));
        Warnings warnings;
        const std::string dropped = "Dropped user " + std::to_string(k.id) + " : past its queue's bound";
        k.link.Pause(true);
        const std::string f = Frame('M', 1, k.id, Record(k.id, ("onH" + std::string(8000, 'h')).c_str()));
        // At most 64 MB: more than the bound and the sockets on the way hold.
        for (int i = 0; i < 8000 && !warnings.Count(dropped.c_str()); ++i)
        {
            k.m.SendAIMessagesToUser(k.id, (u32)f.size(), f.data());
            if (i % 16 == 0)
                k.Both([] { return true; });
        }
        ASSERT_EQ(warnings.Count(dropped.c_str()), 1);
        k.link.Pause(false);
        EXPECT_TRUE(k.Both([&] { return !k.r.left.empty() && !k.c.IsRunning(); }, 20000));
        EXPECT_EQ(k.r.left, std::vector<u32>({1u}));
        EXPECT_EQ(k.c.Status().iServerStatus.load(), 0);
        EXPECT_EQ(k.c.Status().iSessionStatus.load(), 0);
        EXPECT_FALSE(k.hostRecorder.users.count(k.id));
        EXPECT_GE(warnings.Count(("Refused user identifier " + std::to_string(k.id) + ": it was dropped").c_str()), 1);
        EXPECT_EQ(warnings.Count("Gave up the host"), 1);

        if (search)
            k.c.SetHost(String(), 0xFFFF);
        // Joining again is a new user's join.
        k.c.Status().iCurrentServer = 77;
        k.c.Status().iCurrentSession = 88;
        k.c.SetHost(String("127.0.0.1"), (u32)k.link.Port());
        ASSERT_TRUE(k.Both([&] { return k.r.localUser != 0 && k.r.localUser != k.id; }));
        k.c.SendSystemMessage(MessageBuilder::kCodeJoin);
        EXPECT_TRUE(k.Both([&] {
            return k.r.users.count(1) && k.c.Status().iSessionStatus.load() == 2 && k.hostRecorder.users.count(k.r.localUser);
        }));
        EXPECT_FALSE(k.hostRecorder.users.count(k.id));
    }
}

// A client whose identifier is its own (from its configuration, as in an
// authenticated session) keeps it whatever closed its return unanswered (a
// full host, or an identifier dropped with its queue): it gives the host up,
// and its next join claims that identifier again, so that its game's user
// does not change under it. (One the host gave joins afresh: above.)
TEST(ZRBINSession, AClientWithItsOwnIdentifierKeepsItAfterAReturnClosedUnanswered)
{
    for (const bool full : {true, false})
    {
        SCOPED_TRACE(full ? "a full host" : "an identifier dropped with its queue");
        LinkedClient k;
        k.m.Settings().iMaxUsers = 1;
        k.m.Settings().iMaxQueuedBytes = 256u << 10;
        k.m.Settings().fDroppedClaimWait = 1.0f;
        k.c.Settings().iMaxFailures = 8;
        k.helloHold = 0.3f;
        ASSERT_NO_FATAL_FAILURE(k.Start(0.2f, 50));
        ASSERT_EQ(k.id, 50u);
        Warnings warnings;
        std::unique_ptr<RawPeer> newcomer;
        if (full)
        {
            // Its link is cut, and a newcomer takes the only place before it
            // comes back.
            k.link.Hold(true);
            k.link.Cut();
            ASSERT_TRUE(k.Both([&] { return !k.hostRecorder.users.count(50); }));
            newcomer.reset(new RawPeer(k.port));
            ASSERT_NE(Admit(k.m, *newcomer), 0u);
            k.link.Hold(false);
        }
        else
        {
            k.link.Pause(true);
            const std::string f = Frame('M', 1, 50, Record(50, ("onH" + std::string(8000, 'h')).c_str()));
            for (int i = 0; i < 8000 && !warnings.Count("Dropped user 50 : past its queue's bound"); ++i)
            {
                k.m.SendAIMessagesToUser(50, (u32)f.size(), f.data());
                if (i % 16 == 0)
                    k.Both([] { return true; });
            }
            ASSERT_EQ(warnings.Count("Dropped user 50 : past its queue's bound"), 1);
            k.link.Pause(false);
        }
        ASSERT_TRUE(k.Both([&] { return !k.c.IsRunning(); }, 20000));
        EXPECT_EQ(warnings.Count("Gave up the host"), 1);
        EXPECT_EQ(k.c.Status().iSessionStatus.load(), 0);
        // The place is free again, or the dropped identifier's time is over.
        newcomer.reset();
        k.Both([] { return false; }, 1500);

        k.c.Status().iCurrentServer = 77;
        k.c.Status().iCurrentSession = 88;
        k.c.SetHost(String("127.0.0.1"), (u32)k.link.Port());
        ASSERT_TRUE(k.Both([&] { return k.c.Status().iServerStatus.load() == 2; }));
        EXPECT_EQ(k.r.localUser, 50u);
        EXPECT_EQ(k.c.GetLocalUserID(), 50u);
        k.c.SendSystemMessage(MessageBuilder::kCodeJoin);
        EXPECT_TRUE(k.Both([&] { return k.hostRecorder.users.count(50) && k.c.Status().iSessionStatus.load() == 2; }));
    }
}

// A client whose link was cut and that comes back after its kept place was
// given up (its wait over) is refused like one dropped with its queue: it
// ends its session (statuses 0, the others leave) with its line, rather than
// carrying on under its identifier without what was kept. Its user left the
// host's session once. (Back within the wait it gets everything kept: above.)
TEST(ZRBINSession, AClientBackAfterItsKeptPlaceWasGivenUpIsRefused)
{
    LinkedClient k;
    k.m.Settings().fReturnWait = 0.3f;
    k.c.Settings().iMaxFailures = 20;
    k.helloHold = 0.3f;
    ASSERT_NO_FATAL_FAILURE(k.Start(0.2f));
    Warnings warnings;
    k.link.Hold(true);
    k.link.Cut();
    ASSERT_TRUE(k.Both([&] { return !k.hostRecorder.users.count(k.id); }));
    // Well past the wait before the client gets through again.
    k.Both([] { return false; }, 1500);
    k.link.Hold(false);
    EXPECT_TRUE(k.Both([&] { return !k.r.left.empty() && !k.c.IsRunning(); }, 20000));
    EXPECT_GE(warnings.Count(("Refused user identifier " + std::to_string(k.id) + ": it was dropped").c_str()), 1);
    EXPECT_EQ(warnings.Count("Gave up the host"), 1);
    EXPECT_EQ(k.r.left, std::vector<u32>({1u}));
    EXPECT_EQ(k.c.Status().iServerStatus.load(), 0);
    EXPECT_EQ(k.c.Status().iSessionStatus.load(), 0);
    EXPECT_EQ(k.hostRecorder.left, std::vector<u32>({k.id}));
    EXPECT_FALSE(k.hostRecorder.users.count(k.id));
}

namespace {
// A host's game that runs hook on the first records it is handed.
struct HookedRecorder : Recorder
{
    std::function<void()> hook;
    void OnAIMessages(CommandBuffer& in) override
    {
        Recorder::OnAIMessages(in);
        if (hook)
        {
            std::function<void()> once;
            std::swap(once, hook);
            once();
        }
    }
};
} // namespace

// A user dropped with its queue is still listed until the worker's next
// turn: a hello claiming it from its address within that turn (its client
// already connected again) is refused all the same, and its leave is heard,
// rather than the given-up queue taken back without a word. The host's own
// frame drops it; the hello waits until the dropped connection has gone,
// its last frames handled and its leave told.
TEST(ZRBINSession, AClaimOfAUserDroppedInTheSameTurnIsRefused)
{
    HookedRecorder hostRecorder;
    ZRBINConnectionManager m;
    m.Settings().iMaxQueuedBytes = 64u << 10;
    m.Settings().fWorkPerFrame = 60.0f;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
    RawPeer p(port, 4096);
    const u32 id = Admit(m, p);
    ASSERT_NE(id, 0u);
    RawPeer back(port);
    ASSERT_TRUE(back.Send(Frame('S', id, MessageBuilder::kCodeHello, U32(42))));
    const auto hellosWaiting = [&] {
        u32 waiting = 0;
        m.GetPendingConnectionCount(nullptr, &waiting);
        return waiting;
    };
    for (int i = 0; i < 2000 && hellosWaiting() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(hellosWaiting(), 1u);
    // The hello passes to the main thread's side of its inputs.
    m.RunOneFrame();
    ASSERT_EQ(hellosWaiting(), 1u);

    Warnings warnings;
    const std::string dropped = "Dropped user " + std::to_string(id) + " : past its queue's bound";
    hostRecorder.hook = [&] {
        const std::string f = Frame('M', 1, id, Record(id, ("onH" + std::string(8000, 'h')).c_str()));
        for (int i = 0; i < 8000 && !warnings.Count(dropped.c_str()); ++i)
            m.SendAIMessagesToUser(id, (u32)f.size(), f.data());
    };
    const std::string toHost = Record(1, "onSelf");
    ASSERT_TRUE(m.SendAIMessagesToUser(1, (u32)toHost.size(), toHost.data()));
    m.RunOneFrame();
    ASSERT_EQ(warnings.Count(dropped.c_str()), 1);

    EXPECT_TRUE(RunUntil(m, [&] { return !hostRecorder.left.empty(); }));
    EXPECT_EQ(hostRecorder.left, std::vector<u32>({id}));
    EXPECT_EQ(warnings.Count(("Refused user identifier " + std::to_string(id) + ": it was dropped").c_str()), 1);
    std::string got;
    RunUntil(m, [&] { return IsClosed(back) || !(got += back.Read(5)).empty(); }, 2000);
    EXPECT_EQ(IdFromAnswer(got), 0u);
    EXPECT_TRUE(Dropped(m, back));
}

// A user dropped with its queue thrown away is refused under its identifier
// for as long as its client keeps claiming it, each claim within the wait
// of the last, but only up to a limit from the drop: a game that joins again
// every few seconds gets back in then.
TEST(ZRBINSession, TheRefusalOfADroppedIdentifierEndsAtItsLimit)
{
    StillClock clock;
    Recorder hostRecorder;
    ZRBINConnectionManager m;
    m.Settings().iMaxQueuedBytes = 64u << 10;
    m.Settings().fDroppedClaimWait = 1.0f;
    m.Settings().fDroppedClaimLimit = 3.0f;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
    RawPeer p(port, 4096);
    const u32 id = Admit(m, p);
    ASSERT_NE(id, 0u);
    Warnings warnings;
    const std::string dropped = "Dropped user " + std::to_string(id) + " : past its queue's bound";
    const std::string f = Frame('M', 1, id, Record(id, ("onH" + std::string(8000, 'h')).c_str()));
    for (int i = 0; i < 8000 && !warnings.Count(dropped.c_str()); ++i)
    {
        m.SendAIMessagesToUser(id, (u32)f.size(), f.data());
        if (i % 16 == 0)
            m.RunOneFrame();
    }
    ASSERT_EQ(warnings.Count(dropped.c_str()), 1);
    ASSERT_TRUE(RunUntil(m, [&] { return !hostRecorder.left.empty(); }));

    const std::string refused = "Refused user identifier " + std::to_string(id) + ": it was dropped";
    // Claims 0.4 s apart: those up to 2.8 s after the drop are refused, the
    // one at 3.2 s is admitted.
    for (int i = 1; i <= 8; ++i)
    {
        SCOPED_TRACE(i);
        clock.Advance(0.4);
        RawPeer back(port);
        if (i < 8)
        {
            ASSERT_TRUE(back.Send(Frame('S', id, MessageBuilder::kCodeHello, U32(42))));
            EXPECT_TRUE(Dropped(m, back));
            EXPECT_EQ(warnings.Count(refused.c_str()), i);
        }
        else
        {
            u32 again = 0;
            EXPECT_TRUE(Hello(m, back, id, again));
            EXPECT_EQ(again, id);
            EXPECT_EQ(warnings.Count(refused.c_str()), 7);
        }
    }
}

// A user that sends its leave and closes right after is not one dropped
// with its queue: its client joining again at once under its identifier is
// admitted as it.
TEST(ZRBINSession, AUserThatLeftAndClosedJoinsAgainUnderItsIdentifier)
{
    Recorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
    std::unique_ptr<RawPeer> p(new RawPeer(port));
    const u32 id = Admit(m, *p);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(m.GetConnectionCount(), 3u);
    ASSERT_TRUE(p->Send(Frame('S', id, MessageBuilder::kCodeLeave, "")));
    p.reset();
    // The worker reads the leave and drops the connection once the host's
    // game handled what it had read (a stall of the game does not count).
    ASSERT_TRUE(RunUntil(m, [&] { return m.GetConnectionCount() == 2; }));
    ASSERT_TRUE(RunUntil(m, [&] { return !hostRecorder.left.empty(); }));
    EXPECT_EQ(hostRecorder.left, std::vector<u32>({id}));

    Warnings warnings;
    RawPeer back(port);
    u32 again = 0;
    EXPECT_TRUE(Hello(m, back, id, again));
    EXPECT_EQ(again, id);
    EXPECT_EQ(warnings.Count("Refused user identifier"), 0);
}

// After its host stopped and hosts again (its identifiers start over), a
// newcomer is given the identifier an earlier player of this machine still
// holds. That player coming back with it is given another: its address is
// no proof, and the newcomer keeps its place.
TEST(ZRBINSession, AnIdentifierFromAnEarlierHostingIsNotTakenOnTrust)
{
    HostAndClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ZRBINConnectionManager &m = h.m, &c = h.c;
    Recorder& r = h.r;
    const int port = h.port;
    const auto both = [&](const std::function<bool()>& done) { return h.Both(done); };
    ASSERT_TRUE(both([&] { return r.localUser != 0; }));
    const u32 old = r.localUser;

    ASSERT_TRUE(m.CreateHost(0xFFFF));
    ASSERT_TRUE(both([&] { return !c.IsRunning(); }));
    ASSERT_TRUE(m.CreateHost((u32)port));
    RawPeer newcomer(port);
    ASSERT_EQ(Admit(m, newcomer), old);

    c.SetHost(String("127.0.0.1"), (u32)port);
    ASSERT_TRUE(both([&] { return r.localUser != old && r.localUser != 0; }));
    EXPECT_FALSE(newcomer.ClosedWithin(300));
    EXPECT_EQ(m.GetConnectionCount(), 4u);
}

// A client whose output is full refuses its system frames, each with a line
// naming its code, its user and the host; a leave refused is not taken as
// sent: leaving the host tries it again.
// One run of the test below; shown stays false when the socket made room
// for the leave meant to be refused.
static void RunFullOutput(bool& shown)
{
    RawHostClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    // The host reads nothing: the sockets fill, then the client's output.
    // Large frames, then frames as small as a frame can be (as a leave is),
    // until even those are refused: the system frames offered at once are
    // refused too (unless the socket took some bytes in between: then the
    // output is filled again).
    const std::string large = Frame('M', 9, 1, std::string(60000, 'x')), small = Frame('M', 9, 1, "");
    const auto fill = [&] {
        for (const std::string* f : {&large, &small})
            for (int n = 0; n < 5000 && k.c.SendAIMessagesToUser(1, (u32)f->size(), f->data()); ++n)
                ;
    };
    Warnings warnings;
    bool scene = true;
    for (int tries = 0; tries < 100 && scene; ++tries)
    {
        fill();
        scene = k.c.SendSystemMessage(MessageBuilder::kCodeScene);
    }
    EXPECT_FALSE(scene);
    fill();
    if (k.c.SendSystemMessage(MessageBuilder::kCodeLeave))
        return;
    shown = true;
    const std::string host = "to the host 127.0.0.1:" + std::to_string(k.port) + ".";
    EXPECT_EQ(warnings.Count(("Could not send a system frame of code 16 for user 9 " + host).c_str()), 1);
    EXPECT_EQ(warnings.Count(("Could not send a system frame of code 2 for user 9 " + host).c_str()), 1);

    // The host reads again while the client leaves: the leave goes out
    // behind what was queued, or a line says it did not.
    std::atomic<bool> done{false};
    std::string atHost;
    std::thread reading([&] {
        char buf[65536];
        for (;;)
        {
            pollfd p = {k.host.s, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
            {
                if (done.load())
                    break;
                continue;
            }
            const ssize_t n = recv(k.host.s, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            atHost.append(buf, (size_t)n);
        }
    });
    k.c.SetHost(String(), 0xFFFF);
    done = true;
    reading.join();
    EXPECT_EQ(CountSystemFrames(atHost, 9, MessageBuilder::kCodeLeave) + warnings.Count("its leave among them"), 1);
}

TEST(ZRBINSession, AFullOutputRefusesSystemFramesAloud)
{
    // The loopback socket may take more bytes at any moment (its buffers
    // grow), making room for a frame the test means to be refused: such a
    // run shows nothing and is made again with a fresh client.
    for (int run = 0; run < 10; ++run)
    {
        bool shown = false;
        RunFullOutput(shown);
        if (shown || HasFatalFailure())
            return;
    }
    ADD_FAILURE() << "the client's output never stayed full";
}
// A connection told to leave while its socket holds part of a voice frame
// (a host's client hears voice on its message connection when it has no
// voice connection): the frame's rest goes first, then the leave, which the
// peer reads whole (or a line says it was not sent); sent inside the voice
// frame, it would be read as its samples and lost without a word.
TEST(ZRBINSession, ALeaveBehindAVoiceFrameItsSocketCutIsReadWhole)
{
    ZRBINConnectionManager m;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int small = 4096;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    RawPeer peer;
    peer.s = pair[1];
    ZRBINRequest r(&m, pair[0]);
    r.SetUser(9);
    const std::string voice =
        Frame('N', 9, 0, U32(20000) + U32(MessageBuilder::MakeAudioFormat(8000, 1)) + std::string(40000, 'v'));
    r.SendStream((u32)voice.size(), voice.data());
    ASSERT_TRUE(r.Send());
    ASSERT_GT(r.GetQueuedBytes(), 0u);

    Warnings warnings;
    std::string got;
    std::atomic<bool> started{false};
    std::thread reading([&] {
        started = true;
        for (std::string more = "-"; !more.empty() || !IsClosed(peer);)
            got += more = peer.Read(50);
    });
    while (!started.load())
        std::this_thread::yield();
    r.SetHost(String(), 7);
    reading.join();
    const int unsent = warnings.Count("its leave among them");
    EXPECT_EQ(CountSystemFrames(got, 9, MessageBuilder::kCodeLeave) + unsent, 1);
    if (!unsent)
    {
        EXPECT_TRUE(got.compare(0, voice.size(), voice) == 0);
        EXPECT_EQ(Kinds(got), "NSS");
    }
}

// A client whose link fails and whose host then refuses its connection
// (no device network to wake up) ends its session, and says so as a client
// that gave up after its tries does.
TEST(ZRBINSession, AClientWhoseReconnectIsRefusedEndsItsSessionAloud)
{
    RawHostClient k;
    k.keepsPort = true;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    Warnings warnings;
    // The listener refuses from now on; the link closes.
    shutdown(k.listener, SHUT_RDWR);
    close(k.host.s);
    k.host.s = -1;
    ASSERT_TRUE(RunUntil(k.c, [&] { return !k.c.IsRunning(); }));
    EXPECT_EQ(k.c.Status().iServerStatus.load(), 0);
    EXPECT_EQ(k.c.Status().iSessionStatus.load(), 0);
    const std::string line = "Gave up the host 127.0.0.1:" + std::to_string(k.port) + " after";
    EXPECT_EQ(warnings.Count(line.c_str()), 1);
}

// What a client queued for a session that ended by itself (its host gone)
// is not sent into its next session with the same host: it is dropped when
// the session ends, with a line counting its bytes, and what the game sends
// after the end is refused.
TEST(ZRBINSession, WhatWasQueuedForASessionThatEndedIsNotSentIntoTheNext)
{
    RawHostClient k;
    k.keepsPort = true;
    k.rest = 1.0f;
    k.idle = 1000.0f;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    Warnings warnings;
    shutdown(k.listener, SHUT_RDWR);
    close(k.host.s);
    k.host.s = -1;
    ASSERT_TRUE(RunUntil(k.c, [&] { return k.c.GetBufferRequest()->GetFailureCount() > 0; }));
    // Queued while the link rests, before the host refuses it.
    u32 bytes = 0;
    for (int i = 0; i < 5; ++i)
    {
        const std::string f = Frame('M', 9, 1, Record(1, ("onOld" + std::to_string(i)).c_str()));
        ASSERT_TRUE(k.c.SendAIMessagesToUser(1, (u32)f.size(), f.data()));
        bytes += (u32)f.size();
    }
    ASSERT_TRUE(RunUntil(k.c, [&] { return !k.c.IsRunning(); }));
    const std::string line = "Dropped " + std::to_string(bytes) + " bytes queued for the host 127.0.0.1:" +
                             std::to_string(k.port) + " : its session ended.";
    EXPECT_EQ(warnings.Count(line.c_str()), 1);
    // Sent after the end: refused until a host is chosen again.
    const std::string late = Frame('M', 9, 1, Record(1, "onLate"));
    EXPECT_FALSE(k.c.SendAIMessagesToUser(1, (u32)late.size(), late.data()));

    // The same server chosen again: the new connection carries the hello
    // and what is sent now (once the hello is answered), nothing of before.
    ASSERT_EQ(listen(k.listener, 8), 0);
    k.c.SetHost(String("127.0.0.1"), (u32)k.port);
    RawPeer again;
    ASSERT_TRUE(AcceptPeer(k.listener, again));
    const std::string f = Frame('M', 9, 1, Record(1, "onNew"));
    ASSERT_TRUE(k.c.SendAIMessagesToUser(1, (u32)f.size(), f.data()));
    std::string got;
    ASSERT_TRUE(RunUntil(k.c, [&] { return HasSystemFrame(got += again.Read(5), 9, MessageBuilder::kCodeHello); }));
    ASSERT_TRUE(again.Send(HelloAnswer(9)));
    ASSERT_TRUE(RunUntil(k.c, [&] { return (got += again.Read(5)).find("onNew") != std::string::npos; }));
    EXPECT_EQ(Kinds(got), "SM");
    EXPECT_TRUE(HasSystemFrame(got, 9, MessageBuilder::kCodeHello));
    EXPECT_EQ(got.find("onOld"), std::string::npos);
    EXPECT_EQ(got.find("onLate"), std::string::npos);
}

// A client with its voice connection open leaves: the leave goes on its
// message connection only, and the host hears it once, as a leave, with no
// line of a malformed voice frame or of a failed connection.
TEST(ZRBINSession, AClientWithVoiceOpenLeavesCleanly)
{
    HostAndClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start(88));
    ZRBINConnectionManager &m = h.m, &c = h.c;
    Recorder &r = h.r, &hostRecorder = h.hostRecorder;
    const auto both = [&](const std::function<bool()>& done) { return h.Both(done); };
    ASSERT_TRUE(both([&] { return r.localUser != 0; }));
    const u32 id = r.localUser;
    c.SendSystemMessage(MessageBuilder::kCodeJoin);
    ASSERT_TRUE(both([&] { return hostRecorder.users.count(id) > 0; }));
    const std::string voice = Frame('N', id, 0, U32(2) + U32(MessageBuilder::MakeAudioFormat(8000, 1)) + "ab");
    ASSERT_TRUE(c.SendStreamToUser(0, (u32)voice.size(), voice.data()));
    // The host, its loopbacks and the client's two connections.
    ASSERT_TRUE(both([&] { return m.GetConnectionCount() == 4; }));

    Warnings warnings;
    c.SetHost(String(), 0xFFFF);
    EXPECT_TRUE(RunUntil(m, [&] { return m.GetConnectionCount() == 2 && !hostRecorder.left.empty(); }));
    EXPECT_EQ(hostRecorder.left, std::vector<u32>({id}));
    EXPECT_EQ(warnings.Count("Dropped"), 0);
}

// A client coming back while its old connection still looks alive (a link
// cut at its end only) is given another identifier: what it sent behind its
// hello in its old name is skipped, with a line counting it for each turn
// that skipped any (so the lines add up to all of it), and what it sends as
// its new identifier counts.
TEST(ZRBINSession, FramesInARefusedIdentifiersNameAreSaidAndTheNewOneCounts)
{
    HostWithClient h; // its client's connection stays open
    // Turns of two frames, whatever their time.
    h.m.Settings().fWorkPerFrame = 10.0f;
    h.m.Settings().iFramesPerTurn = 2;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ZRBINConnectionManager& m = h.m;
    Recorder& hostRecorder = h.hostRecorder;
    const u32 x = h.id;
    const int port = h.port;
    Warnings warnings;
    const auto join = [](u32 user) {
        return Frame('S', user, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8));
    };
    // Turns: hello and join, two records, one record.
    RawPeer again(port);
    std::string away = Frame('S', x, MessageBuilder::kCodeHello, U32(42)) + join(x);
    for (int i = 0; i < 3; ++i)
        away += Frame('M', x, 1, Record(1, ("onQueuedWhileAway" + std::to_string(i)).c_str()));
    ASSERT_TRUE(again.Send(away));
    std::string answer;
    ASSERT_TRUE(RunUntil(m, [&] { return WithoutPings(answer += again.Read(5)).size() >= 42; }));
    const u32 given = IdFromAnswer(answer);
    ASSERT_NE(given, 0u);
    EXPECT_NE(given, x);
    const auto line = [&](int n) {
        return "Skipped " + std::to_string(n) + " frames from the connection of user " + std::to_string(given) +
               " : not its to send (the first as user " + std::to_string(x) + ").";
    };
    EXPECT_TRUE(RunUntil(m, [&] { return warnings.Count("Skipped") >= 3; }));
    EXPECT_EQ(warnings.Count(line(1).c_str()), 2);
    EXPECT_EQ(warnings.Count(line(2).c_str()), 1);

    ASSERT_TRUE(again.Send(join(given) + Frame('M', given, 1, Record(1, "onBack"))));
    ASSERT_TRUE(RunUntil(m, [&] { return !hostRecorder.records.empty(); }));
    EXPECT_EQ(Handler(hostRecorder.records[0]), "onBack");
    EXPECT_EQ(hostRecorder.records.size(), 1u);
    EXPECT_TRUE(hostRecorder.users.count(given));
    EXPECT_EQ(warnings.Count("Skipped"), 3);
}

// The player's client coming back over a link cut at its end only: the host
// still holds its old connection and gives it another identifier. The
// client joins again as that one, so the others hear it enter, and what it
// queued while away (in its old name) reaches each receiver once, in order,
// as the new one, before what it sends once back: nothing is skipped.
TEST(ZRBINSession, AClientGivenAnotherIdentifierOnItsReturnJoinsAgain)
{
    LinkedClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start(0.5f));
    RawPeer other(k.port);
    const u32 idOther = Admit(k.m, other);
    ASSERT_NE(idOther, 0u);
    Warnings warnings;
    k.link.Cut(true);
    ASSERT_TRUE(k.Both([&] { return k.c.GetBufferRequest()->GetFailureCount() > 0; }));
    for (int i = 0; i < 4; ++i)
    {
        k.ToHost(i);
        const std::string f = Frame('M', k.id, idOther, Record(idOther, ("onO" + std::to_string(i)).c_str()));
        ASSERT_TRUE(k.c.SendAIMessagesToUser(idOther, (u32)f.size(), f.data()));
    }
    std::string atOther;
    ASSERT_TRUE(k.Both([&] { return k.r.localUser != k.id && k.r.localUser != 0; }));
    const u32 now = k.r.localUser;
    EXPECT_TRUE(k.Both([&] { return HasSystemFrame(atOther += other.Read(5), now, MessageBuilder::kCodeJoin); }));
    EXPECT_EQ(k.c.Status().iSessionStatus.load(), 2);
    const std::string f = Frame('M', now, 1, Record(1, "onBack"));
    ASSERT_TRUE(k.c.SendAIMessagesToUser(1, (u32)f.size(), f.data()));
    EXPECT_TRUE(k.Both([&] { return k.hostRecorder.records.size() >= 5; }));
    EXPECT_EQ(Handlers(k.hostRecorder.records), Numbered("onC", 0, 4) + "onBack ");
    const std::string n = std::to_string(now) + ":";
    EXPECT_TRUE(k.Both([&] { return SentMessages(atOther += other.Read(5)).size() >= 4 * (n.size() + 5); }));
    EXPECT_EQ(SentMessages(atOther), n + "onO0 " + n + "onO1 " + n + "onO2 " + n + "onO3 ");
    EXPECT_EQ(CountSystemFrames(atOther, now, MessageBuilder::kCodeJoin), 1);
    EXPECT_EQ(warnings.Count("Skipped "), 0);
    EXPECT_EQ(warnings.Count("Dropped"), 0);
}

// A client coming back in place of a connection gone quiet whose socket
// took part of a frame (it reads nothing): that frame goes whole on the new
// connection, then the rest of the old queue in order; each frame reaches
// the user once whole, on the old connection or the new.
TEST(ZRBINSession, AFrameTheOldSocketCutGoesWholeToTheReturningClient)
{
    Recorder host;
    ZRBINConnectionManager m;
    m.Settings().iMaxQueuedBytes = 16u << 20;
    m.Settings().fUnreadTimeout = 600.0f;
    m.Settings().fQuietTimeout = 0.5f;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    RawPeer deaf(port, 4096);
    const u32 id = Admit(m, deaf);
    ASSERT_NE(id, 0u);
    // 4 MiB of numbered frames, more than the sockets take.
    const int count = 512;
    for (int i = 0; i < count; ++i)
    {
        std::string number = std::to_string(i);
        const std::string f = Frame('M', 1, id, number.append((8u << 10) - number.size(), ' '));
        ASSERT_TRUE(m.SendAIMessagesToUser(id, (u32)f.size(), f.data()));
    }
    // Until the sockets take no more (the connection is quiet by then).
    u64 left = 0;
    ASSERT_TRUE(RunUntilQueuesSettle(m, left, 600));
    ASSERT_GT(left, 0u);

    RawPeer back(port);
    std::string atDeaf, atBack;
    ASSERT_TRUE(back.Send(Frame('S', id, MessageBuilder::kCodeHello, U32(42))));
    ASSERT_TRUE(RunUntil(m, [&] { return WithoutPings(atBack += back.Read(5)).size() >= 42; }));
    ASSERT_EQ(IdFromAnswer(atBack), id);
    // What the old socket took, to its end: whole frames, then part of one.
    ASSERT_TRUE(RunUntil(m, [&] { return (atDeaf += deaf.Read(5)), IsClosed(deaf); }));
    const auto numbers = [](const std::string& bytes) {
        std::vector<int> n;
        for (const MessageBuilder::FrameInfo& f : FramesIn(bytes))
            if (f.iKind == MessageBuilder::kKindMessage)
                n.push_back(std::stoi(bytes.substr(f.iStart + MessageBuilder::kHeaderSize, 8)));
        return n;
    };
    const std::vector<int> old = numbers(atDeaf);
    ASSERT_LT(old.size(), (size_t)count);
    for (size_t i = 0; i < old.size(); ++i)
        ASSERT_EQ(old[i], (int)i);
    std::vector<int> rest;
    for (int i = (int)old.size(); i < count; ++i)
        rest.push_back(i);
    EXPECT_TRUE(RunUntil(m, [&] { return numbers(atBack += back.Read(5)).size() >= rest.size(); }));
    EXPECT_EQ(numbers(atBack), rest);
}

// A client coming back from the same address while its old connection has
// gone quiet (a link cut at its end only: nothing has come for longer than
// a live client ever stays silent) takes back the identifier this host gave
// it, without a leave; one whose identifier this host did not give (kept
// from elsewhere) is given another even so.
TEST(ZRBINSession, AClientWhoseOldConnectionWentQuietTakesItsPlaceBack)
{
    StillClock clock;
    HostWithClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ASSERT_EQ(h.m.Settings().fQuietTimeout, 30.0f);
    RawPeer kept(h.port);
    u32 keptId = 0;
    ASSERT_TRUE(Hello(h.m, kept, h.id + 1000, keptId));
    ASSERT_EQ(keptId, h.id + 1000);

    // Still heard from: another is given.
    clock.Advance(29.0);
    {
        RawPeer early(h.port);
        u32 given = 0;
        ASSERT_TRUE(Hello(h.m, early, h.id, given));
        EXPECT_NE(given, h.id);
    }
    clock.Advance(2.0);
    RawPeer back(h.port), other(h.port);
    u32 given = 0;
    ASSERT_TRUE(Hello(h.m, back, h.id, given));
    EXPECT_EQ(given, h.id);
    EXPECT_TRUE(Dropped(h.m, h.p));
    ASSERT_TRUE(Hello(h.m, other, keptId, given));
    EXPECT_NE(given, keptId);
    EXPECT_FALSE(IsClosed(kept));
    EXPECT_EQ(std::count(h.hostRecorder.left.begin(), h.hostRecorder.left.end(), h.id), 0);
    EXPECT_TRUE(h.hostRecorder.users.count(h.id));
}

// A user whose link died at its end only (the host's socket stays open and
// nothing more comes) is dropped once it has sent not a byte for 15 seconds
// since the host pinged it, with a line, and the others hear it leave; a
// user that is idle but answers the pings stays however long it is idle.
TEST(ZRBINSession, AUserThatAnswersNoPingIsDroppedAndOneThatAnswersStays)
{
    StillClock clock;
    Warnings warnings;
    HostAndClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start(88));
    ASSERT_EQ(h.m.Settings().fPingAnswerTimeout, 15.0f);
    ASSERT_TRUE(h.Both([&] { return h.r.localUser != 0; }));
    const u32 id = h.r.localUser;
    h.c.SendSystemMessage(MessageBuilder::kCodeJoin);
    RawPeer ghost(h.port);
    const u32 idG = Admit(h.m, ghost);
    ASSERT_NE(idG, 0u);
    ASSERT_TRUE(ghost.Send(Frame('S', idG, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
    ASSERT_TRUE(h.Both([&] { return h.r.users.count(idG) && h.hostRecorder.users.count(id); }));
    // Each step: the time passes, then both run a while (the pings go out
    // and the client answers).
    const auto idle = [&](double seconds) {
        clock.Advance(seconds);
        RunUntil(h.c, [&] { h.m.RunOneFrame(); return false; }, 300);
    };
    idle(1.0); // past the idle time: both are pinged
    std::string atGhost;
    ASSERT_TRUE(h.Both([&] { return HasSystemFrame(atGhost += ghost.Read(5), idG, MessageBuilder::kCodePing); }));
    idle(14.9);
    EXPECT_TRUE(h.hostRecorder.users.count(idG));
    EXPECT_TRUE(h.r.left.empty());
    idle(0.2);
    EXPECT_TRUE(h.Both([&] { return !h.r.left.empty(); }));
    EXPECT_EQ(h.r.left, std::vector<u32>({idG}));
    EXPECT_FALSE(h.hostRecorder.users.count(idG));
    EXPECT_TRUE(Dropped(h.m, ghost));
    EXPECT_EQ(warnings.Count(("Dropped user " + std::to_string(idG) + " : it answered no ping for 15 seconds").c_str()),
              1);
    // (Steps of half the time, so the client has two to answer in.)
    for (int i = 0; i < 8; ++i)
        idle(7.0);
    EXPECT_TRUE(h.hostRecorder.users.count(id));
    EXPECT_EQ(h.c.Status().iSessionStatus.load(), 2);
    EXPECT_EQ(warnings.Count("answered no ping"), 1);
}

// A user whose bytes keep coming has not gone quiet, however long no whole
// frame of it is handled: its identifier claimed from its address is not
// taken from it, whether its frames wait in the socket while the host's
// main thread stalls (what was read already fills its input) or one large
// frame of it arrives a part at a time.
TEST(ZRBINSession, AUserWhoseBytesKeepComingIsNotTakenForQuiet)
{
    struct Case
    {
        const char* what;
        bool whole;
    };
    for (const Case& k : {Case{"whole messages", true}, Case{"parts of one frame", false}})
    {
        SCOPED_TRACE(k.what);
        HostWithClient h;
        h.m.Settings().fQuietTimeout = 1.0f;
        h.m.Settings().iMaxInputBacklog = 4u << 10;
        h.m.Settings().fAdmissionTimeout = 600.0f;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        // The claim, read by the worker, is taken in by one frame and handled
        // by the next, after the stall.
        RawPeer back(h.port);
        ASSERT_TRUE(back.Send(Frame('S', h.id, MessageBuilder::kCodeHello, U32(42))));
        u32 hellos = 0;
        for (int i = 0; i < 2000 && hellos == 0; ++i)
        {
            h.m.GetPendingConnectionCount(nullptr, &hellos);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(hellos, 1u);
        h.m.RunOneFrame();
        const std::string large = Frame('M', h.id, 1, Record(1, ("onLarge" + std::string(40000, 'l')).c_str()));
        size_t sent = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
        {
            if (k.whole)
                ASSERT_TRUE(h.p.Send(Frame('M', h.id, 1, Record(1, ("on" + std::string(200, 'x')).c_str()))));
            else if (sent + 100 < large.size())
            {
                ASSERT_TRUE(h.p.Send(large.substr(sent, 100)));
                sent += 100;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string answer;
        ASSERT_TRUE(RunUntil(h.m, [&] { return WithoutPings(answer += back.Read(5)).size() >= 42; }));
        EXPECT_NE(IdFromAnswer(answer), h.id);
        EXPECT_FALSE(IsClosed(h.p));
    }
}

// Messages a user sends another that has just left (before it heard the
// leave) are lost with a line naming their kind, sender and receiver, one
// line for what arrived at once.
TEST(ZRBINSession, MessagesForAUserThatLeftAreLostAloud)
{
    Warnings warnings;
    HostWithClient h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    std::unique_ptr<RawPeer> gone(new RawPeer(h.port));
    const u32 idG = Admit(h.m, *gone);
    ASSERT_NE(idG, 0u);
    gone.reset();
    ASSERT_TRUE(RunUntil(h.m, [&] { return !h.hostRecorder.left.empty(); }));
    std::string three;
    for (int i = 0; i < 3; ++i)
        three += Frame('M', h.id, idG, Record(idG, "onLate"));
    ASSERT_TRUE(h.p.Send(three));
    const std::string line = "Dropped 3 messages (records of type 17) from user " + std::to_string(h.id) +
                             " to user " + std::to_string(idG) + " : that user is not in the session.";
    EXPECT_TRUE(RunUntil(h.m, [&] { return warnings.Count(line.c_str()) > 0; }));
    // The same again later: a line of its own.
    ASSERT_TRUE(h.p.Send(Frame('M', h.id, idG, Record(idG, "onLater"))));
    EXPECT_TRUE(RunUntil(h.m, [&] { return warnings.Count("Dropped 1 messages") > 0; }));
    EXPECT_EQ(warnings.Count(line.c_str()), 1);
    EXPECT_EQ(warnings.Count("that user is not in the session"), 2);
}

// A user whose leave the host has handled is out of the session though its
// connection is still open: what it was sent before gets there, then the
// echo of its leave, and nothing is queued behind that echo: a message to
// it is lost with the line of a receiver not in the session, a broadcast
// passes it over, and the host's game is refused. (Its connection still
// hears the others' system frames: a scene move ends what it reads here.)
TEST(ZRBINSession, RecordsForAUserWhoseLeaveWasHandledAreNotQueuedBehindTheEcho)
{
    Warnings warnings;
    HostWithClient h; // p sends
    ASSERT_NO_FATAL_FAILURE(h.Start());
    RawPeer l(h.port);
    const u32 idL = Admit(h.m, l);
    ASSERT_NE(idL, 0u);
    ASSERT_TRUE(l.Send(Frame('S', idL, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(idL) > 0; }));
    std::string atL;
    ASSERT_TRUE(h.p.Send(Frame('M', h.id, idL, Record(idL, "onBefore"))));
    ASSERT_TRUE(RunUntil(h.m, [&] { return SentMessages(atL += l.Read(5)) == std::to_string(h.id) + ":onBefore "; }));

    ASSERT_TRUE(l.Send(Frame('S', idL, MessageBuilder::kCodeLeave, "")));
    ASSERT_TRUE(RunUntil(h.m, [&] { return HasSystemFrame(atL += l.Read(5), idL, MessageBuilder::kCodeLeave); }));
    ASSERT_EQ(h.hostRecorder.left, std::vector<u32>({idL}));
    const size_t echoEnd = atL.size();

    const std::string fromGame = Frame('M', 1, idL, Record(idL, "onGame"));
    EXPECT_FALSE(h.m.SendAIMessagesToUser(idL, (u32)fromGame.size(), fromGame.data()));
    ASSERT_TRUE(h.p.Send(Frame('M', h.id, idL, Record(idL, "onAfter")) +
                         Frame('C', h.id, 0, Record(0, "onAll", 34)) +
                         Frame('S', h.id, MessageBuilder::kCodeScene, U32(5))));
    ASSERT_TRUE(RunUntil(h.m, [&] {
        return HasSystemFrame((atL += l.Read(5)).substr(echoEnd), h.id, MessageBuilder::kCodeScene);
    }));
    // The host's own user had the broadcast: it was relayed.
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.records.size() == 1; }));
    EXPECT_EQ(Handler(h.hostRecorder.records[0]), "onAll");
    EXPECT_EQ(SentMessages(atL), std::to_string(h.id) + ":onBefore ");
    EXPECT_EQ(Kinds(atL.substr(echoEnd)).find_first_not_of('S'), std::string::npos) << Kinds(atL.substr(echoEnd));
    EXPECT_EQ(CountSystemFrames(atL, idL, MessageBuilder::kCodeLeave), 1);
    EXPECT_EQ(warnings.Count(("Dropped 1 messages (records of type 17) from user " + std::to_string(h.id) +
                              " to user " + std::to_string(idL) + " : that user is not in the session.")
                                 .c_str()),
              1);
}

// A message its receiver is dropped for (the one that would pass its
// queue's bound) is lost with a line naming that reason, not an absence;
// those sent after the drop find the user gone.
TEST(ZRBINSession, AMessageRefusedByAReceiverBeingDroppedIsLostWithThatReason)
{
    Warnings warnings;
    HostWithClient h;
    h.m.Settings().iMaxQueuedBytes = 64u << 10;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    RawPeer j(h.port, 4096); // reads nothing
    const u32 idJ = Admit(h.m, j);
    ASSERT_NE(idJ, 0u);
    // About 3.2 MB: more than its sockets and its bound hold.
    std::string all;
    for (int i = 0; i < 400; ++i)
        all += Frame('M', h.id, idJ, Record(idJ, ("on" + std::string(8000, 'x')).c_str()));
    ASSERT_TRUE(h.p.Send(all));
    const std::string from = " from user " + std::to_string(h.id) + " to user " + std::to_string(idJ) + " : ";
    const std::string refused = "Dropped 1 messages (records of type 17)" + from + "that user is being dropped.";
    const std::string absent = "(records of type 17)" + from + "that user is not in the session.";
    EXPECT_TRUE(RunUntil(h.m, [&] { return warnings.Count(absent.c_str()) > 0; }));
    EXPECT_EQ(warnings.Count(("Dropped user " + std::to_string(idJ) + " : past its queue's bound").c_str()), 1);
    EXPECT_EQ(warnings.Count(refused.c_str()), 1);
    EXPECT_EQ(warnings.Count("being dropped"), 1);
}

namespace {
// The numbers of the records named "<prefix><n>:" in the frames of kind in
// bytes, in order.
std::vector<int> Numbered(const std::string& bytes, char kind, const std::string& prefix)
{
    std::vector<int> numbers;
    MessageBuilder::FrameInfo f;
    for (u32 pos = 0; MessageBuilder::FindFrame((const u8*)bytes.data(), (u32)bytes.size(), pos, f) ==
                      MessageBuilder::kFrameFound;
         pos = f.End())
    {
        const std::string name = Handler(bytes.substr(f.iStart + MessageBuilder::kHeaderSize, f.iPayloadLength));
        if (f.iKind == (u8)kind && name.compare(0, prefix.size(), prefix) == 0)
            numbers.push_back(atoi(name.c_str() + prefix.size()));
    }
    return numbers;
}

// The numbers of the broadcasts ("onB<n>:") in bytes, in order.
std::vector<int> Broadcasts(const std::string& bytes)
{
    return Numbered(bytes, MessageBuilder::kKindBroadcastMessage, "onB");
}
} // namespace

// A user whose link is cut (its socket closed) leaves the session at once,
// but what its host had not yet handed to the socket is kept for its
// return: back under its identifier from the same address, it gets those
// broadcasts after the hello answer, in order, then what is sent once it is
// back. (What the dead socket took, and what was sent while the user was
// out of the session, does not reach it.)
TEST(ZRBINSession, AReturningUserGetsWhatWasStillQueuedForIt)
{
    HostWithClient h; // p broadcasts
    ASSERT_NO_FATAL_FAILURE(h.Start());
    const auto join = [](u32 user) {
        return Frame('S', user, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8));
    };
    std::unique_ptr<RawPeer> joiner(new RawPeer(h.port, 4096));
    const u32 idJ = Admit(h.m, *joiner);
    ASSERT_NE(idJ, 0u);
    ASSERT_TRUE(joiner->Send(join(idJ)));
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(idJ) > 0; }));
    const std::string padding(8000, 'b');
    const auto broadcast = [&](int from, int to) {
        std::string all;
        for (int i = from; i < to; ++i)
            all += Frame('C', h.id, 0, Record(0, ("onB" + std::to_string(i) + ":" + padding).c_str(), 34));
        return h.p.Send(all);
    };
    const u32 size = (u32)Frame('C', h.id, 0, Record(0, ("onB100:" + padding).c_str(), 34)).size();
    // 100 to 499 are queued for the joiner, which reads nothing: its host
    // queues what the sockets do not take.
    ASSERT_TRUE(broadcast(100, 500));
    u64 queued = 0;
    ASSERT_TRUE(RunUntilQueuesSettle(h.m, queued, 500, 20 * size));
    const int kept = (int)(queued / size); // whole frames still queued: the last ones

    joiner.reset();
    ASSERT_TRUE(RunUntil(h.m, [&] { return !h.hostRecorder.users.count(idJ); }));
    ASSERT_TRUE(broadcast(500, 510)); // while it is away
    RunUntil(h.m, [] { return false; }, 300);

    RawPeer back(h.port);
    ASSERT_TRUE(back.Send(Frame('S', idJ, MessageBuilder::kCodeHello, U32(42)) + join(idJ)));
    std::string got;
    // Its hello answer, and its join heard.
    ASSERT_TRUE(RunUntil(h.m, [&] {
        return (got += back.Read(5)).size() >= 42 + 17 && h.hostRecorder.users.count(idJ) > 0;
    }));
    EXPECT_EQ(IdFromAnswer(got), idJ);
    ASSERT_TRUE(broadcast(510, 520));
    ASSERT_TRUE(RunUntil(h.m, [&] {
        const std::vector<int> n = Broadcasts(got += back.Read(5));
        return !n.empty() && n.back() == 519;
    }));
    std::vector<int> expected;
    for (int i = 500 - kept; i < 500; ++i)
        expected.push_back(i);
    for (int i = 510; i < 520; ++i)
        expected.push_back(i);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(Broadcasts(got), expected);
}

namespace {
// A raw peer that reads what arrived (at most most bytes a step, without
// waiting) and answers every ping at once, as a live client does.
struct PingAnswerer
{
    RawPeer* p;
    u32 user;
    std::string pending;
    size_t total = 0;
    // Bytes read, or -1 once the host closed the connection.
    long Step(size_t most)
    {
        char b[4096];
        size_t got = 0;
        while (got < most)
        {
            const ssize_t r = recv(p->s, b, std::min(sizeof b, most - got), MSG_DONTWAIT);
            if (r == 0)
                return -1;
            if (r < 0)
                break;
            got += (size_t)r;
            pending.append(b, (size_t)r);
        }
        total += got;
        MessageBuilder::FrameInfo f;
        u32 pos = 0;
        while (MessageBuilder::FindFrame((const u8*)pending.data(), (u32)pending.size(), pos, f) ==
               MessageBuilder::kFrameFound)
        {
            if (f.iKind == MessageBuilder::kKindSystem && f.iTarget == MessageBuilder::kCodePing)
                p->Send(Frame('S', user, MessageBuilder::kCodePing, ""));
            pos = f.End();
        }
        pending.erase(0, pos);
        return (long)got;
    }
};

// peer joins as user id, and once the host has it the host's client
// broadcasts count records of about 8 KB ("onB<i>:…").
void JoinAndHearBroadcasts(HostWithClient& h, RawPeer& peer, u32 id, int count)
{
    ASSERT_TRUE(peer.Send(Frame('S', id, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(id) > 0; }));
    const std::string padding(8000, 'b');
    std::string all;
    for (int i = 0; i < count; ++i)
        all += Frame('C', h.id, 0, Record(0, ("onB" + std::to_string(i) + ":" + padding).c_str(), 34));
    ASSERT_TRUE(h.p.Send(all));
}

// A host that pings a user idle for 1 s and gives it 2 s to answer, and
// beside its client a joiner j with a small receive buffer (its user idJ).
struct PingingHost : HostWithClient
{
    RawPeer j;
    u32 idJ = 0;
    void Start()
    {
        m.Settings().fIdleTimeout = 1.0f;
        m.Settings().fPingAnswerTimeout = 2.0f;
        ASSERT_NO_FATAL_FAILURE(HostWithClient::Start());
        RawPeer fresh(port, 4096);
        std::swap(j.s, fresh.s);
        idJ = Admit(m, j);
        ASSERT_NE(idJ, 0u);
    }
};
} // namespace

// A user that answers its pings is never dropped for want of an answer:
// not when its answer waits unread because the host's main thread stalls
// (its input backlog full, the worker reads nothing more), and not when the
// ping waits behind a long queue that the user reads slowly but steadily.
TEST(ZRBINSession, APingAnswerWaitingOrAPingBehindAQueueDropsNobody)
{
    {
        Warnings warnings;
        HostWithClient h;
        h.m.Settings().fIdleTimeout = 1.0f;
        h.m.Settings().fPingAnswerTimeout = 2.0f;
        h.m.Settings().iMaxInputBacklog = 4u << 10;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        PingAnswerer answerer{&h.p, h.id};
        // No frame of the host's main thread runs meanwhile.
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        {
            if (!h.p.Send(Frame('M', h.id, 1, Record(1, ("on" + std::string(200, 'x')).c_str()))))
                break;
            ASSERT_GE(answerer.Step(1 << 20), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        h.m.RunOneFrame();
        EXPECT_EQ(warnings.Count("answered no ping"), 0);
    }
    {
        // The host's clock moves 10 ms with each step in which j took
        // something, so a loaded machine's slow frames (or a host that had
        // nothing sent yet) do not count against j's answers.
        StillClock clock;
        Warnings warnings;
        PingingHost h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        RawPeer& j = h.j;
        const u32 idJ = h.idJ;
        ASSERT_NO_FATAL_FAILURE(JoinAndHearBroadcasts(h, j, idJ, 300));
        PingAnswerer reader{&j, idJ}, sender{&h.p, h.id};
        // About 400 KB a second, the queue some 2.4 MB: several pings' time.
        const auto start = std::chrono::steady_clock::now();
        while (reader.total < 300 * 8000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        {
            h.m.RunOneFrame();
            sender.Step(1 << 20);
            const long got = reader.Step(4096);
            ASSERT_GE(got, 0) << "dropped after " << reader.total << " bytes";
            if (got > 0)
                clock.Advance(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(warnings.Count("answered no ping"), 0);
    }
}

// A user that stops reading once its socket holds what the host sent (the
// host's own queue empty) answers no ping, and is dropped for it with its
// line and its leave heard; one that takes a little of it every half
// second, its ping's answer far behind, stays and gets everything.
TEST(ZRBINSession, AStoppedUserWhoseSocketHoldsBytesIsDroppedForItsPingAndASlowOneStays)
{
    for (const bool stopped : {true, false})
    {
        SCOPED_TRACE(stopped ? "stopped" : "slow");
        StillClock clock;
        Warnings warnings;
        PingingHost h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        RawPeer& j = h.j;
        const u32 idJ = h.idJ;
        const int count = 3; // about 24 KB, more than its socket lets through unread
        ASSERT_NO_FATAL_FAILURE(JoinAndHearBroadcasts(h, j, idJ, count));
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.records.size() >= (size_t)count; }));
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.m.GetQueuedBytes() == 0; }));
        PingAnswerer reader{&j, idJ}, sender{&h.p, h.id};
        // 10 s: pinged after the first, the slow one reaches that ping after
        // about 3 s (4 KB a step).
        for (int step = 0; step < 20; ++step)
        {
            clock.Advance(0.5);
            if (!stopped)
            {
                ASSERT_GE(reader.Step(4096), 0) << "dropped after " << reader.total << " bytes";
            }
            RunUntil(h.m, [&] { sender.Step(1 << 20); return false; }, 200);
        }
        const std::string line = "Dropped user " + std::to_string(idJ) + " : it answered no ping";
        if (stopped)
        {
            EXPECT_EQ(warnings.Count(line.c_str()), 1);
            EXPECT_EQ(h.hostRecorder.left, std::vector<u32>({idJ}));
            EXPECT_TRUE(Dropped(h.m, j));
        }
        else
        {
            EXPECT_EQ(warnings.Count("answered no ping"), 0);
            EXPECT_TRUE(h.hostRecorder.users.count(idJ));
            EXPECT_GE(reader.total, (size_t)count * 8000);
        }
        EXPECT_TRUE(h.hostRecorder.users.count(h.id));
    }
}

// A kept place's queue given up (its client not back in time, or taken to
// make room in the host's total) is said with a line naming its user and
// the bytes it held: those its failed connection left.
TEST(ZRBINSession, AKeptQueueGivenUpIsSaid)
{
    for (const bool room : {false, true})
    {
        SCOPED_TRACE(room ? "taken for room" : "its wait over");
        Warnings warnings;
        Recorder hostRecorder;
        ZRBINConnectionManager m;
        m.Settings().fReturnWait = room ? 600.0f : 0.3f;
        m.Settings().iMaxQueuedBytes = 8u << 20;
        m.Settings().iMaxQueuedTotal = 6u << 20;
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
        std::unique_ptr<RawPeer> gone(new RawPeer(port, 4096));
        RawPeer other(port, 4096);
        const u32 idG = Admit(m, *gone), idO = Admit(m, other);
        ASSERT_TRUE(idG && idO);
        const std::string said = "Gave up the queue kept for user " + std::to_string(idG) + " : " +
                                 (room ? "the host's queues are full" : "its client did not come back for");
        // 5.6 MB for it, more than its socket takes (a few MB); for room, up
        // to 8 MB for the other, which with the kept queue passes the total.
        const auto fill = [&](u32 to, int count) {
            const std::string f = Frame('M', 1, to, Record(to, ("onH" + std::string(8000, 'h')).c_str()));
            for (int i = 0; i < count && !warnings.Count(said.c_str()); ++i)
            {
                m.SendAIMessagesToUser(to, (u32)f.size(), f.data());
                if (i % 16 == 0)
                    m.RunOneFrame();
            }
        };
        fill(idG, 700);
        RunUntil(m, [] { return false; }, 200);
        gone.reset();
        const std::string failed = "Dropped user " + std::to_string(idG) + " : its connection failed (";
        ASSERT_TRUE(RunUntil(m, [&] { return warnings.Count(failed.c_str()) == 1; }));
        // The bytes its failed connection left, from that line.
        std::string kept;
        {
            std::lock_guard<std::mutex> g(Warnings::Lock());
            for (const std::string& l : Warnings::Lines())
                if (l.find(failed) != std::string::npos)
                    kept = l.substr(l.find(failed) + failed.size());
        }
        kept = kept.substr(0, kept.find(' '));
        ASSERT_GT(atoi(kept.c_str()), 0);
        if (room)
            fill(idO, 1000);
        EXPECT_TRUE(RunUntil(m, [&] { return warnings.Count(said.c_str()) == 1; }));
        EXPECT_EQ(warnings.Count(("(" + kept + " bytes queued for it).").c_str()), 2);
        EXPECT_EQ(warnings.Count("Gave up the queue kept"), 1);
    }
}

// A place kept for a user whose connection failed is taken back from its
// address under its identifier when this hosting gave it or admitted the
// user under it as its own (as in an authenticated session): the client
// back gets that identifier and the kept queue. (An identifier from an
// earlier hosting that a live user holds now is not taken: see
// AnIdentifierFromAnEarlierHostingIsNotTakenOnTrust.) And a return to a
// kept place counts at its address like a newcomer: once another user took
// the address's last room, the return is turned away.
TEST(ZRBINSession, AKeptPlaceIsTakenBackOnlyAsItsClientMayAndWithinTheCaps)
{
    const auto join = [](u32 user) {
        return Frame('S', user, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8));
    };
    {
        HostWithClient h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        std::unique_ptr<RawPeer> joiner(new RawPeer(h.port, 4096));
        u32 idJ = 0;
        ASSERT_TRUE(Hello(h.m, *joiner, 50, idJ)); // its own, admitted as it is
        ASSERT_EQ(idJ, 50u);
        ASSERT_NO_FATAL_FAILURE(JoinAndHearBroadcasts(h, *joiner, idJ, 400));
        const u32 size = (u32)Frame('C', h.id, 0, Record(0, ("onB399:" + std::string(8000, 'b')).c_str(), 34)).size();
        u64 queued = 0;
        ASSERT_TRUE(RunUntilQueuesSettle(h.m, queued, 500, 100000));
        joiner.reset();
        ASSERT_TRUE(RunUntil(h.m, [&] { return !h.hostRecorder.users.count(idJ); }));
        RawPeer back(h.port); // its client back
        ASSERT_TRUE(back.Send(Frame('S', 50, MessageBuilder::kCodeHello, U32(42)) + join(50)));
        std::string got;
        ASSERT_TRUE(RunUntil(h.m, [&] {
            const std::vector<int> n = Broadcasts(got += back.Read(5));
            return !n.empty() && n.back() == 399 && h.hostRecorder.users.count(50);
        }));
        EXPECT_EQ(IdFromAnswer(got), 50u);
        // The last broadcasts, those still queued (the one the dead socket
        // took part of whole again), in order.
        const std::vector<int> kept = Broadcasts(got);
        EXPECT_GE(kept.size(), queued / size);
        EXPECT_LE(kept.size(), queued / size + 1);
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept[i], 400 - (int)kept.size() + (int)i);
    }
    {
        Warnings warnings;
        HostWithClient h; // its client is the address's first user
        h.m.Settings().iMaxUsersPerAddress = 2;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        std::unique_ptr<RawPeer> first(new RawPeer(h.port, 4096));
        const u32 id1 = Admit(h.m, *first);
        ASSERT_NE(id1, 0u);
        ASSERT_TRUE(first->Send(join(id1)));
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(id1) > 0; }));
        first.reset();
        ASSERT_TRUE(RunUntil(h.m, [&] { return !h.hostRecorder.users.count(id1); }));
        RawPeer newcomer(h.port);
        ASSERT_NE(Admit(h.m, newcomer), 0u);
        RawPeer back(h.port);
        ASSERT_TRUE(back.Send(Frame('S', id1, MessageBuilder::kCodeHello, U32(42))));
        bool closed = false;
        RunUntil(h.m, [&] { return closed = back.ClosedWithin(10); }, 5000);
        EXPECT_TRUE(closed);
        EXPECT_EQ(warnings.Count("Refusing clients : their address has 2 users"), 1);
        EXPECT_FALSE(newcomer.ClosedWithin(50));
    }
}

// Messages lost for want of their receivers are said a few lines a second
// at most, whatever the sender does (here it alternates between two absent
// users, which would make a line of every frame), and every one is counted:
// those past the lines are said once the second is over, or as soon as the
// sender's connection ends, however it ends.
TEST(ZRBINSession, LinesForLostMessagesAreBoundedAndCountEveryMessage)
{
    enum End
    {
        kSecondOver,
        kSenderCloses,
        kHostingEnds,
    };
    for (const End end : {kSecondOver, kSenderCloses, kHostingEnds})
    {
        SCOPED_TRACE(end);
        StillClock clock; // the burst falls within one second
        Warnings warnings;
        const int count = 400;
        u32 sender = 0;
        {
            HostWithClient h;
            ASSERT_NO_FATAL_FAILURE(h.Start());
            sender = h.id;
            std::string all;
            for (int i = 0; i < count; ++i)
                all += Frame('M', h.id, 1000 + (i & 1), Record(1000 + (i & 1), "onAstray"));
            // One for the host's user last: once it is in, all were routed.
            all += Frame('M', h.id, 1, Record(1, "onLast"));
            ASSERT_TRUE(h.p.Send(all));
            ASSERT_TRUE(RunUntil(h.m, [&] { return !h.hostRecorder.records.empty(); }));
            if (end == kSecondOver)
                clock.Advance(1.0);
            else if (end == kSenderCloses)
            {
                close(h.p.s);
                h.p.s = -1;
            }
            if (end == kHostingEnds)
                h.m.Reset(); // the sender still connected
            else
            {
                ASSERT_TRUE(RunUntil(h.m, [&] { return warnings.Count("more messages") > 0; }));
            }
        }
        int said = 0, lines = 0;
        {
            std::lock_guard<std::mutex> g(Warnings::Lock());
            for (const std::string& l : Warnings::Lines())
            {
                unsigned n = 0;
                if (sscanf(l.c_str(), "Dropped %u", &n) == 1 && l.find("not in the session") != std::string::npos)
                    said += (int)n, ++lines;
            }
        }
        EXPECT_EQ(said, count);
        EXPECT_EQ(lines, 8 + 1);
        const std::string summary = "Dropped " + std::to_string(count - 8) + " more messages from the connection of user " +
                                    std::to_string(sender) + " : their users are not in the session.";
        EXPECT_EQ(warnings.Count(summary.c_str()), 1);
    }
}

namespace {
// HostWithClient beside a client j that reads nothing, whose queue holds at
// most 64 KiB: about 3.2 MB sent its way (more than its sockets and its
// bound hold) drops it.
struct HostWithSilentClient : HostWithClient
{
    RawPeer j;
    u32 idJ = 0;
    void Start()
    {
        m.Settings().iMaxQueuedBytes = 64u << 10;
        // Dropped for its bound only, however slowly a loaded machine routes.
        m.Settings().fUnreadTimeout = m.Settings().fPingAnswerTimeout = 600.0f;
        ASSERT_NO_FATAL_FAILURE(HostWithClient::Start());
        RawPeer fresh(port, 4096);
        std::swap(j.s, fresh.s);
        idJ = Admit(m, j);
        ASSERT_NE(idJ, 0u);
    }
    // The line of j's drop for its bound.
    std::string DropLine() const { return "Dropped user " + std::to_string(idJ) + " : past its queue's bound"; }
};
} // namespace

// A relayed copy its receiver is dropped for (the one that would pass its
// queue's bound) is lost with a line naming its kind and that reason,
// whether a client sent it or the host's own game did; later copies find the
// user gone (a broadcast or scene message then skips it).
TEST(ZRBINSession, ACopyRefusedByAReceiverBeingDroppedIsLostAloudWhateverItsKind)
{
    struct Case
    {
        char kind;
        bool hostsOwn; // sent by the host's own game rather than relayed
        const char* name;
    };
    const Case cases[] = {
        {'C', false, "broadcasts"},
        {'B', false, "scene messages"},
        {'B', true, "scene messages"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(1, c.kind) + (c.hostsOwn ? " from the host's game" : " relayed"));
        Warnings warnings;
        HostWithSilentClient h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        const u32 idJ = h.idJ;
        ASSERT_TRUE(h.j.Send(Frame('S', idJ, MessageBuilder::kCodeScene, U32(3))));
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(idJ) && h.hostRecorder.users[idJ] == 3; }));
        const u32 from = c.hostsOwn ? 1 : h.id;
        const u32 target = c.kind == 'B' ? 3 : 0;
        std::string all;
        for (int i = 0; i < 400; ++i)
        {
            const std::string f = Frame(c.kind, from, target, Record(target, ("on" + std::string(8000, 'x')).c_str(), 34));
            if (c.hostsOwn)
                h.m.SendSceneMessage((u32)f.size(), (const u8*)f.data(), target);
            else
                all += f;
        }
        if (!c.hostsOwn)
        {
            ASSERT_TRUE(h.p.Send(all));
        }
        const std::string refused = "Dropped 1 " + std::string(c.name) + " (records of type 34) from user " +
                                    std::to_string(from) + " to user " + std::to_string(idJ) +
                                    " : that user is being dropped.";
        EXPECT_TRUE(RunUntil(h.m, [&] { return warnings.Count(refused.c_str()) > 0; }, 60000));
        EXPECT_EQ(warnings.Count(h.DropLine().c_str()), 1);
        EXPECT_EQ(warnings.Count(refused.c_str()), 1);
        EXPECT_EQ(warnings.Count("being dropped"), 1);
        EXPECT_EQ(warnings.Count("not in the session"), 0);
    }
}

// Past a second's lines, lost messages are held by reason and said once the
// second is over, one line for each reason that lost any.
TEST(ZRBINSession, LostMessagesPastASecondsLinesAreSaidByReason)
{
    StillClock clock;
    Warnings warnings;
    HostWithSilentClient h;
    h.m.Settings().iAddressBurst = 1u << 30; // the clock stands still: no refill
    ASSERT_NO_FATAL_FAILURE(h.Start());
    // Ten to absent users, alternating (a line each for eight of them), then
    // broadcasts until j is dropped for one (past the lines too), then one
    // to the host's user: once it is in, all were routed.
    std::string all;
    for (int i = 0; i < 10; ++i)
        all += Frame('M', h.id, 1000 + (i & 1), Record(1000 + (i & 1), "onAstray"));
    for (int i = 0; i < 400; ++i)
        all += Frame('C', h.id, 0, Record(0, ("on" + std::string(8000, 'x')).c_str(), 34));
    all += Frame('M', h.id, 1, Record(1, "onLast"));
    ASSERT_TRUE(h.p.Send(all));
    ASSERT_TRUE(RunUntil(
        h.m, [&] { return !h.hostRecorder.records.empty() && Handler(h.hostRecorder.records.back()) == "onLast"; },
        60000));
    EXPECT_EQ(warnings.Count(h.DropLine().c_str()), 1);
    EXPECT_EQ(warnings.Count("more messages"), 0);
    clock.Advance(1.0);
    const std::string of = "more messages from the connection of user " + std::to_string(h.id) + " : ";
    const std::string absent = "Dropped 2 " + of + "their users are not in the session.";
    const std::string dropping = "Dropped 1 " + of + "their users are being dropped.";
    EXPECT_TRUE(RunUntil(h.m, [&] { return warnings.Count("more messages") >= 2; }));
    EXPECT_EQ(warnings.Count(absent.c_str()), 1);
    EXPECT_EQ(warnings.Count(dropping.c_str()), 1);
    EXPECT_EQ(warnings.Count("more messages"), 2);
    EXPECT_EQ(warnings.Count("Dropped 1 messages (records of type 17)"), 8);
}

// Messages a client sent right behind its hello are routed by the main
// thread once the hello is answered; those lost past the second's lines are
// still said when hosting ends within that second.
TEST(ZRBINSession, LostMessagesRoutedOnTheMainThreadAreSaidWhenHostingEnds)
{
    StillClock clock;
    Warnings warnings;
    {
        HostWithClient h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        RawPeer q(h.port);
        std::string all = Frame('S', 50, MessageBuilder::kCodeHello, U32(42));
        for (int i = 0; i < 12; ++i)
            all += Frame('M', 50, 1000 + (i & 1), Record(1000 + (i & 1), "onAstray"));
        all += Frame('M', 50, 1, Record(1, "onLast"));
        ASSERT_TRUE(q.Send(all));
        ASSERT_TRUE(RunUntil(h.m, [&] { return !h.hostRecorder.records.empty(); }));
        ASSERT_EQ(Handler(h.hostRecorder.records.back()), "onLast");
        EXPECT_EQ(warnings.Count("more messages"), 0);
        h.m.Reset(); // q still connected
    }
    EXPECT_EQ(warnings.Count("Dropped 1 messages (records of type 17) from user 50 "), 8);
    EXPECT_EQ(warnings.Count("Dropped 4 more messages from the connection of user 50 : their users are not in the "
                             "session."),
              1);
}

// A host that stops tells each client its leave behind what is still queued
// for it, and the sockets share one wait: a client that reads has all of it,
// then its leave, before those that never read are read at all; and those,
// read only then, still get everything queued for them, then their leave
// (no line of a leave unsent). Waiting on one client at a time, the reader
// would hear nothing until every silent client's wait had ended.
TEST(ZRBINSession, AStoppingHostWaitsForAllItsClientsAtOnce)
{
    Warnings warnings;
    HostWithClient h; // p broadcasts
    // Real time: the stop carries up to 10 MB through 4 KB receive buffers,
    // 7-15 s under ThreadSanitizer on a loaded machine, more when heavier.
    h.m.Settings().fLeaveWait = 60.0f;
    // The silent ones are still there however slowly a loaded machine routes.
    h.m.Settings().fUnreadTimeout = h.m.Settings().fPingAnswerTimeout = 600.0f;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    const auto join = [&](RawPeer& peer, u32& id) {
        id = Admit(h.m, peer);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(peer.Send(Frame('S', id, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(id) > 0; }));
    };
    // Silent ones first: each is waited on before the reader's turn.
    const int silentCount = 3;
    std::vector<std::unique_ptr<RawPeer>> silent;
    std::vector<u32> silentIds(silentCount);
    for (int i = 0; i < silentCount; ++i)
    {
        silent.emplace_back(new RawPeer(h.port, 4096));
        ASSERT_NO_FATAL_FAILURE(join(*silent.back(), silentIds[i]));
    }
    RawPeer reader(h.port);
    u32 idR = 0;
    ASSERT_NO_FATAL_FAILURE(join(reader, idR));
    std::string atReader;
    reader.Read(50); // the joins and scenes so far

    const int count = 400;
    const std::string padding(8000, 'b');
    std::string all;
    for (int i = 0; i < count; ++i)
        all += Frame('C', h.id, 0, Record(0, ("onB" + std::to_string(i) + ":" + padding).c_str(), 34));
    ASSERT_TRUE(h.p.Send(all));
    ASSERT_TRUE(RunUntil(h.m, [&] { return Broadcasts(atReader += reader.Read(5)).size() == (size_t)count; }, 60000));
    u64 queued = 0;
    ASSERT_TRUE(RunUntilQueuesSettle(h.m, queued, 300));
    for (u32 id : silentIds)
    {
        ASSERT_NE(h.m.GetBufferRequestForUser(id), nullptr) << id;
        ASSERT_GT(h.m.GetBufferRequestForUser(id)->GetQueuedBytes(), 0u) << queued;
    }

    std::atomic<bool> stopped{false};
    bool readerFirst = false;
    std::vector<std::string> atSilent(silentCount);
    std::thread reading([&] {
        while (!HasSystemFrame(atReader, idR, MessageBuilder::kCodeLeave) && !stopped.load())
            atReader += reader.Read(20);
        readerFirst = !stopped.load();
        // All of them in turn, until the host has closed every one.
        for (bool more = true; more;)
        {
            more = false;
            for (int i = 0; i < silentCount; ++i)
            {
                const std::string got = silent[i]->Read(5);
                atSilent[i] += got;
                more = more || !got.empty() || !IsClosed(*silent[i]);
            }
        }
    });
    h.m.SetHost(String(), 0xFFFF);
    stopped = true;
    reading.join();

    EXPECT_TRUE(readerFirst);
    std::vector<int> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back(i);
    EXPECT_EQ(Broadcasts(atReader), expected);
    for (int i = 0; i < silentCount; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(Broadcasts(atSilent[i]), expected);
        EXPECT_TRUE(HasSystemFrame(atSilent[i], silentIds[i], MessageBuilder::kCodeLeave));
    }
    EXPECT_EQ(warnings.Count("its leave among them"), 0);
}

namespace {
// A host whose client p broadcasts, with count joined clients that never
// read (small receive buffers), frames still queued for each once p's 400
// broadcasts of about 8 KB were routed; its stop waits leaveWait seconds for
// their leaves.
struct HostWithSilentClients : HostWithClient
{
    std::vector<std::unique_ptr<RawPeer>> silent;
    std::vector<u32> ids;
    void Start(int count, f32 leaveWait)
    {
        m.Settings().fLeaveWait = leaveWait;
        // Still there however slowly a loaded machine routes.
        m.Settings().fUnreadTimeout = m.Settings().fPingAnswerTimeout = 600.0f;
        ASSERT_NO_FATAL_FAILURE(HostWithClient::Start());
        for (int i = 0; i < count; ++i)
        {
            silent.emplace_back(new RawPeer(port, 4096));
            ids.push_back(Admit(m, *silent.back()));
            ASSERT_NE(ids[i], 0u);
            ASSERT_TRUE(silent[i]->Send(
                Frame('S', ids[i], MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
            ASSERT_TRUE(RunUntil(m, [&] { return hostRecorder.users.count(ids[i]) > 0; }));
        }
        const std::string padding(8000, 'b');
        std::string all;
        for (int i = 0; i < 400; ++i)
            all += Frame('C', id, 0, Record(0, ("onB" + std::to_string(i) + ":" + padding).c_str(), 34));
        ASSERT_TRUE(p.Send(all));
        // The host's own user has its copies once all were routed.
        ASSERT_TRUE(RunUntil(m, [&] { return hostRecorder.records.size() == 400; }, 60000));
        u64 queued = 0;
        ASSERT_TRUE(RunUntilQueuesSettle(m, queued, 300));
        for (u32 user : ids)
        {
            ASSERT_NE(m.GetBufferRequestForUser(user), nullptr) << user;
            ASSERT_GT(m.GetBufferRequestForUser(user)->GetQueuedBytes(), 0u) << queued;
        }
    }
};
} // namespace

// A host that stops while clients never read ends its wait for their leaves
// once fLeaveWait is over (the stop returns), and says for each of them,
// by its identifier, that its leave did not go and why: given no host, or
// asked to host nothing.
TEST(ZRBINSession, AStoppingHostEndsItsWaitForClientsThatNeverRead)
{
    for (const bool hostNothing : {false, true})
    {
        SCOPED_TRACE(hostNothing ? "asked to host nothing" : "given no host");
        Warnings warnings;
        HostWithSilentClients h;
        const int silentCount = 2;
        ASSERT_NO_FATAL_FAILURE(h.Start(silentCount, 0.5f));
        std::vector<std::unique_ptr<RawPeer>>& silent = h.silent;
        const std::vector<u32>& ids = h.ids;

        std::future<void> stop = std::async(std::launch::async, [&] {
            if (hostNothing)
                h.m.CreateHost(0xFFFF);
            else
                h.m.SetHost(String(), 0xFFFF);
        });
        const bool returned = stop.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!returned)
            silent.clear(); // their sockets closed, a wait on them ends
        stop.wait();
        EXPECT_TRUE(returned);
        for (u32 id : ids)
        {
            const std::string line = "Dropped user " + std::to_string(id) +
                                      " : its leave could not be sent, it read too little within 0.5 seconds (";
            EXPECT_EQ(warnings.Count(line.c_str()), 1) << id;
        }
        EXPECT_EQ(warnings.Count("its leave among them"), silentCount);
    }
}

namespace {
// Reads p a little at a time (2 KB a millisecond at most) into read, until
// the host closes the connection, sending event (unless empty) every 64
// reads.
std::thread ReadSlowly(RawPeer& p, std::string& read, const std::string& event)
{
    return std::thread([&p, &read, event] {
        char buf[2048];
        for (int reads = 0;; ++reads)
        {
            pollfd w = {p.s, POLLIN, 0};
            if (poll(&w, 1, 120000) != 1)
                break;
            const ssize_t n = recv(p.s, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            read.append(buf, (size_t)n);
            if (!event.empty() && reads % 64 == 0)
                send(p.s, event.data(), event.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}
} // namespace

// A host asked to host nothing, reset (its game closed or restarted) or
// destroyed (its player quitting) gives its clients' leaves the wait it gives
// them when it is given no host: a client that reads slowly, and still sends
// its events, gets every record the host's game queued for it, then its
// leave. Sent only what its socket took at once, it lost the rest and the
// leave, and took the closed connection for a cut; closed once its socket
// had taken all, before the client had it, the connection was reset by the
// client's next event and what the socket held was lost.
TEST(ZRBINSession, AHostThatStopsHostingLetsASlowReaderTakeItsLastRecordsAndLeave)
{
    for (const char* end : {"hosts nothing", "is reset", "is destroyed"})
    {
        SCOPED_TRACE(end);
        Recorder hostRecorder;
        auto m = std::make_unique<ZRBINConnectionManager>();
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartHost(*m, hostRecorder, port));
        // Real time: megabytes through a 4 KB receive buffer read slowly.
        m->Settings().fLeaveWait = 60.0f;
        m->Settings().fUnreadTimeout = m->Settings().fPingAnswerTimeout = 600.0f;
        RawPeer slow(port, 4096);
        const u32 idS = Admit(*m, slow);
        ASSERT_NE(idS, 0u);
        ASSERT_TRUE(
            slow.Send(Frame('S', idS, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
        ASSERT_TRUE(RunUntil(*m, [&] { return hostRecorder.users.count(idS) > 0; }));
        // Batches of about 800 KB until its sockets take no more and some of
        // them wait in the host's queue (the host's socket may grow to take
        // megabytes), well within the queue's bound.
        int count = 0;
        const std::string padding(8000, 'g');
        for (int batch = 0; batch < 10 && m->GetBufferRequestForUser(idS)->GetQueuedBytes() == 0; ++batch)
        {
            for (int i = 0; i < 100; ++i, ++count)
            {
                const std::string frame =
                    Frame('M', 1, idS, Record(idS, ("onG" + std::to_string(count) + ":" + padding).c_str()));
                ASSERT_TRUE(m->SendAIMessagesToUser(idS, (u32)frame.size(), frame.data())) << count;
            }
            u64 queued = 0;
            ASSERT_TRUE(RunUntilQueuesSettle(*m, queued, 300));
        }
        ASSERT_GT(m->GetBufferRequestForUser(idS)->GetQueuedBytes(), 0u);

        // Its game still sends the host's user an event now and then.
        std::string atSlow;
        std::thread reading = ReadSlowly(slow, atSlow, Frame('M', idS, 1, Record(1, "onPlay")));
        if (end[0] == 'h')
            EXPECT_TRUE(m->CreateHost(0xFFFF));
        else if (end[3] == 'r')
            m->Reset();
        else
            m.reset();
        reading.join();

        std::vector<int> expected;
        for (int i = 0; i < count; ++i)
            expected.push_back(i);
        EXPECT_EQ(Numbered(atSlow, MessageBuilder::kKindMessage, "onG"), expected);
        const std::vector<MessageBuilder::FrameInfo> frames = FramesIn(atSlow);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().iKind, MessageBuilder::kKindSystem);
        EXPECT_EQ(frames.back().iUser, idS);
        EXPECT_EQ(frames.back().iTarget, (u32)MessageBuilder::kCodeLeave);
        // Once: the leave queued behind its records is not followed by the
        // one its connection owes as it closes.
        EXPECT_EQ(CountSystemFrames(atSlow, idS, MessageBuilder::kCodeLeave), 1);
    }
}

namespace {
// Ends the hosting, asked to host nothing or given no host, and answers what
// peer read then, until it was sent nothing more.
std::string EndHostingAndRead(ZRBINConnectionManager& m, bool hostNothing, RawPeer& peer)
{
    if (hostNothing)
        EXPECT_TRUE(m.CreateHost(0xFFFF));
    else
        m.SetHost(String(), 0xFFFF);
    std::string read;
    for (std::string got; !(got = peer.Read(200)).empty();)
        read += got;
    return read;
}

// Starts h (its stop waiting leaveWait seconds for the leaves) with a joined
// client, silent, that never reads (a small receive buffer): its socket took
// all that was queued for it, more than the client can hold, and holds the
// rest unacknowledged.
void StartWithSocketHeld(HostWithClient& h, f32 leaveWait, RawPeer& silent, u32& idS)
{
    h.m.Settings().fLeaveWait = leaveWait;
    h.m.Settings().fUnreadTimeout = h.m.Settings().fPingAnswerTimeout = 600.0f;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    RawPeer fresh(h.port, 4096);
    std::swap(silent.s, fresh.s);
    idS = Admit(h.m, silent);
    ASSERT_NE(idS, 0u);
    ASSERT_TRUE(silent.Send(Frame('S', idS, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(idS) > 0; }));
    // About 16 KB: more than its receive buffer holds, far less than the
    // host's socket takes.
    const std::string padding(1000, 'h');
    for (int i = 0; i < 16; ++i)
    {
        const std::string f = Frame('M', 1, idS, Record(idS, ("onH" + std::to_string(i) + ":" + padding).c_str()));
        ASSERT_TRUE(h.m.SendAIMessagesToUser(idS, (u32)f.size(), f.data()));
    }
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.m.GetBufferRequestForUser(idS)->GetQueuedBytes() == 0; }));
}

// While it lives, the client on socket s sends its host an event every
// millisecond: the host stopping reads them no more, and its close resets
// the connection.
struct Chatter
{
    std::atomic<bool> stopped{false};
    std::thread sending;
    Chatter(int s, u32 id)
        : sending([this, s, id] {
              const std::string event = Frame('M', id, 1, Record(1, "onPlay"));
              while (!stopped.load())
              {
                  send(s, event.data(), event.size(), MSG_NOSIGNAL);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~Chatter()
    {
        stopped = true;
        sending.join();
    }
};

// A client coming back under id is refused as a user the host dropped:
// closed unanswered, with the line said once.
void ExpectRefusedAsDropped(ZRBINConnectionManager& m, int port, u32 id, Warnings& warnings)
{
    RawPeer back(port);
    u32 given = 0;
    EXPECT_FALSE(Hello(m, back, id, given) && given != 0);
    EXPECT_EQ(warnings.Count(("Refused user identifier " + std::to_string(id) + ": it was dropped").c_str()), 1);
    EXPECT_TRUE(Dropped(m, back));
}
} // namespace

// A host's client that reads hears its own leave once as the hosting ends,
// given no host or asked to host nothing: the leave queued behind its last
// records is not followed by another as its connection closes.
TEST(ZRBINSession, AClientHearsItsLeaveOnceAsHostingEnds)
{
    for (const bool hostNothing : {false, true})
    {
        SCOPED_TRACE(hostNothing ? "asked to host nothing" : "given no host");
        HostWithClient h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        RawPeer q(h.port);
        const u32 idQ = Admit(h.m, q);
        ASSERT_NE(idQ, 0u);
        ASSERT_TRUE(q.Send(Frame('S', idQ, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(idQ) > 0; }));
        q.Read(100);
        const std::string atQ = EndHostingAndRead(h.m, hostNothing, q);
        EXPECT_TRUE(IsClosed(q));
        EXPECT_EQ(CountSystemFrames(atQ, idQ, MessageBuilder::kCodeLeave), 1);
    }
}

// A host that stops and hosts again refuses a client whose leave did not go
// when it comes back under its identifier (it takes the closed connection
// for a cut: let in, it would carry on as if nothing of the first session
// had been lost), while a client that had its leave is let in under its
// own.
TEST(ZRBINSession, AClientWhoseLeaveDidNotGoIsRefusedByTheNextHosting)
{
    Warnings warnings;
    HostWithSilentClients h;
    ASSERT_NO_FATAL_FAILURE(h.Start(1, 0.5f));
    const u32 silentId = h.ids[0];
    std::future<void> stop = std::async(std::launch::async, [&] { h.m.SetHost(String(), 0xFFFF); });
    if (stop.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        h.silent.clear();
    stop.wait();
    ASSERT_EQ(warnings.Count(("Dropped user " + std::to_string(silentId) + " : its leave could not be sent").c_str()), 1);
    ASSERT_TRUE(h.m.CreateHost((u32)h.port));
    ExpectRefusedAsDropped(h.m, h.port, silentId, warnings);

    RawPeer told(h.port);
    u32 given = 0;
    ASSERT_TRUE(Hello(h.m, told, h.id, given));
    EXPECT_EQ(given, h.id);
}

// A client whose socket took all that was queued for it, its leave too,
// without acknowledging it (it reads nothing, and goes on sending) did not
// get its leave either: the next hosting refuses it under its identifier.
TEST(ZRBINSession, AClientWhoseSocketHeldItsLeaveIsRefusedByTheNextHosting)
{
    Warnings warnings;
    HostWithClient h;
    RawPeer silent;
    u32 idS = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithSocketHeld(h, 0.5f, silent, idS));
    {
        Chatter chatter(silent.s, idS);
        h.m.SetHost(String(), 0xFFFF);
    }
    ASSERT_EQ(warnings.Count(("Dropped user " + std::to_string(idS) + " : its leave could not be sent").c_str()), 1);
    ASSERT_TRUE(h.m.CreateHost((u32)h.port));
    ExpectRefusedAsDropped(h.m, h.port, idS, warnings);
}

// A stopping host's wait for its clients to acknowledge what their sockets
// took ends with fLeaveWait by the clock, however few of its own sleeps that
// took (a loaded machine sleeps longer than asked), and says the leave lost.
TEST(ZRBINSession, AStoppingHostsWaitForAcknowledgementsEndsByTheClock)
{
    StillClock clock;
    Warnings warnings;
    HostWithClient h;
    RawPeer silent;
    u32 idS = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithSocketHeld(h, 60.0f, silent, idS));
    // The clock runs a thousand times faster than real time during the stop.
    std::atomic<bool> stopped{false};
    std::thread ticking([&] {
        while (!stopped.load())
        {
            clock.Advance(1.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    bool returned = false;
    {
        Chatter chatter(silent.s, idS);
        std::future<void> stop = std::async(std::launch::async, [&] { h.m.SetHost(String(), 0xFFFF); });
        returned = stop.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!returned)
        {
            // Closed with bytes unread: reset, the wait ends.
            ::close(silent.s);
            silent.s = -1;
        }
        stop.wait();
    }
    stopped = true;
    ticking.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(warnings.Count(("Dropped user " + std::to_string(idS) + " : its leave could not be sent").c_str()), 1);
}

// A client reading slowly that sends nothing more gets what its socket
// still held once a short wait for the leaves ended, its leave last: the
// close does not reset its connection, and no line says the leave lost.
TEST(ZRBINSession, AQuietSlowReaderGetsWhatItsSocketHeldWithoutALine)
{
    Warnings warnings;
    HostWithClient h;
    h.m.Settings().fLeaveWait = 0.05f;
    h.m.Settings().fUnreadTimeout = h.m.Settings().fPingAnswerTimeout = 600.0f;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    RawPeer slow(h.port, 4096);
    const u32 idS = Admit(h.m, slow);
    ASSERT_NE(idS, 0u);
    ASSERT_TRUE(slow.Send(Frame('S', idS, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(idS) > 0; }));
    // About 200 KB, all taken by the host's socket; read 2 KB a millisecond
    // at most, far more than the wait lets through.
    const std::string padding(8000, 'q');
    const int count = 25;
    for (int i = 0; i < count; ++i)
    {
        const std::string f = Frame('M', 1, idS, Record(idS, ("onQ" + std::to_string(i) + ":" + padding).c_str()));
        ASSERT_TRUE(h.m.SendAIMessagesToUser(idS, (u32)f.size(), f.data()));
    }
    ASSERT_TRUE(RunUntil(h.m, [&] { return h.m.GetBufferRequestForUser(idS)->GetQueuedBytes() == 0; }));
    std::string atSlow;
    std::thread reading = ReadSlowly(slow, atSlow, "");
    h.m.SetHost(String(), 0xFFFF);
    reading.join();
    std::vector<int> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back(i);
    EXPECT_EQ(Numbered(atSlow, MessageBuilder::kKindMessage, "onQ"), expected);
    EXPECT_EQ(CountSystemFrames(atSlow, idS, MessageBuilder::kCodeLeave), 1);
    EXPECT_EQ(warnings.Count(("Dropped user " + std::to_string(idS)).c_str()), 0);
}

// At the next hosting, what counts is whether a client's leave went, not
// whether bytes were still queued for it: a kept place (its connection cut,
// nothing queued) never heard its session end and is refused when it comes
// back under its identifier; a client that sent its own leave while frames
// were still queued for it comes back as a newcomer and is let in, and so
// does one that took what was queued for it as hosting ended.
TEST(ZRBINSession, TheNextHostingRefusesAKeptPlaceAndLetsInAClientThatLeft)
{
    const auto stopAndHostAgain = [](HostWithClient& h, std::vector<std::unique_ptr<RawPeer>>* silent) {
        std::future<void> stop = std::async(std::launch::async, [&] { h.m.SetHost(String(), 0xFFFF); });
        if (stop.wait_for(std::chrono::seconds(60)) != std::future_status::ready && silent)
            silent->clear();
        stop.wait();
        ASSERT_TRUE(h.m.CreateHost((u32)h.port));
    };
    {
        SCOPED_TRACE("a kept place, nothing queued for it");
        Warnings warnings;
        HostWithClient h;
        h.idle = 600.0f; // (a ping queued to it before its cut was seen would be kept)
        ASSERT_NO_FATAL_FAILURE(h.Start());
        std::unique_ptr<RawPeer> joiner(new RawPeer(h.port));
        const u32 idJ = Admit(h.m, *joiner);
        ASSERT_NE(idJ, 0u);
        ASSERT_TRUE(joiner->Send(Frame('S', idJ, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8))));
        // What its join brought (the echo, the scenes) has left the host's
        // queue before the cut, however slow the machine. (Its user is
        // listed from its hello on: the join may not have been handled yet,
        // and what it brings went into the kept place.)
        std::string atJoiner;
        ASSERT_TRUE(RunUntil(h.m, [&] {
            atJoiner += joiner->Read(1);
            return HasSystemFrame(atJoiner, idJ, MessageBuilder::kCodeJoin);
        }));
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.m.GetQueuedBytes() == 0; }));
        joiner.reset(); // cut
        ASSERT_TRUE(RunUntil(h.m, [&] { return !h.hostRecorder.users.count(idJ); }));
        // Nothing is kept for it (its leave, told to the other client, has
        // gone too: a settled count could still hold it on a machine that
        // starved the worker).
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.m.GetQueuedBytes() == 0; }));
        ASSERT_EQ(warnings.Count(("Dropped user " + std::to_string(idJ) + " : its connection failed").c_str()), 1);
        ASSERT_NO_FATAL_FAILURE(stopAndHostAgain(h, nullptr));
        ExpectRefusedAsDropped(h.m, h.port, idJ, warnings);
    }
    {
        SCOPED_TRACE("a client that sent its leave, frames still queued for it");
        Warnings warnings;
        HostWithSilentClients h;
        ASSERT_NO_FATAL_FAILURE(h.Start(1, 0.5f));
        const u32 idS = h.ids[0];
        ASSERT_TRUE(h.silent[0]->Send(Frame('S', idS, MessageBuilder::kCodeLeave, "")));
        ASSERT_TRUE(RunUntil(h.m, [&] { return !h.hostRecorder.users.count(idS); }));
        ASSERT_GT(h.m.GetQueuedBytes(), 0u);
        ASSERT_NO_FATAL_FAILURE(stopAndHostAgain(h, &h.silent));
        RawPeer back(h.port);
        u32 given = 0;
        EXPECT_TRUE(Hello(h.m, back, idS, given));
        EXPECT_EQ(given, idS);
        EXPECT_EQ(warnings.Count("Refused user identifier"), 0);
    }
    {
        // Hosting ended at once (no wait for the leaves) while frames were
        // still queued for a client that reads: its socket takes them and
        // the leave as its connection goes, so nothing of the session was
        // lost to it, and it is let back under its identifier (it was
        // refused for the bytes queued at that instant).
        SCOPED_TRACE("hosting ended with frames queued for a client that reads");
        Warnings warnings;
        HostWithClient h;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        ASSERT_TRUE(h.p.Send(Frame('S', h.id, MessageBuilder::kCodeJoin, "")));
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.users.count(h.id) > 0; }));
        std::string got;
        ASSERT_TRUE(RunUntil(h.m, [&] {
            got += h.p.Read(1);
            return h.m.GetQueuedBytes() == 0;
        }));
        for (int i = 0; i < 8; ++i)
        {
            const std::string f = Frame('M', 1, h.id, Record(h.id, ("onEnd" + std::to_string(i)).c_str()));
            ASSERT_TRUE(h.m.SendAIMessagesToUser(h.id, (u32)f.size(), f.data()));
        }
        ASSERT_TRUE(h.m.CreateHost(0xFFFF));
        for (int i = 0; i < 50 && !HasSystemFrame(got, h.id, MessageBuilder::kCodeLeave); ++i)
            got += h.p.Read(20);
        EXPECT_TRUE(HasSystemFrame(got, h.id, MessageBuilder::kCodeLeave));
        for (int i = 0; i < 8; ++i)
            EXPECT_NE(got.find("onEnd" + std::to_string(i)), std::string::npos) << i;
        ASSERT_TRUE(h.m.CreateHost((u32)h.port));
        RawPeer back(h.port);
        u32 given = 0;
        EXPECT_TRUE(Hello(h.m, back, h.id, given));
        EXPECT_EQ(given, h.id);
        EXPECT_EQ(warnings.Count("Refused user identifier"), 0);
    }
}

// A user dropped with its queue thrown away (its connection gone before
// hosting ends) is refused when it comes back under its identifier from its
// address, by this hosting and by the next one alike: let in, its game would
// carry on missing what was thrown away. No newcomer is given that
// identifier meanwhile (the next hosting counts its identifiers afresh), and
// the user joins again as a newcomer under another.
TEST(ZRBINSession, AUserDroppedWithItsQueueIsRefusedByTheNextHostingToo)
{
    for (const bool hostAgain : {false, true})
    {
        SCOPED_TRACE(hostAgain ? "after hosting again" : "the same hosting");
        Warnings warnings;
        HostWithClient h;
        h.m.Settings().iMaxQueuedBytes = 64u << 10;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        std::unique_ptr<RawPeer> j(new RawPeer(h.port, 4096)); // reads nothing
        const u32 idJ = Admit(h.m, *j);
        ASSERT_NE(idJ, 0u);
        const u32 listed = h.m.GetConnectionCount();
        // About 3.2 MB: more than its sockets and its bound hold.
        std::string all;
        for (int i = 0; i < 400; ++i)
            all += Frame('M', h.id, idJ, Record(idJ, ("on" + std::string(8000, 'x')).c_str()));
        ASSERT_TRUE(h.p.Send(all));
        ASSERT_TRUE(RunUntil(h.m, [&] { return h.m.GetConnectionCount() == listed - 1; }));
        ASSERT_EQ(warnings.Count(("Dropped user " + std::to_string(idJ) + " : past its queue's bound").c_str()), 1);
        j.reset();
        if (hostAgain)
        {
            h.m.SetHost(String(), 0xFFFF);
            ASSERT_TRUE(h.m.CreateHost((u32)h.port));
        }
        std::vector<std::unique_ptr<RawPeer>> newcomers;
        for (int i = 0; i < 3; ++i)
        {
            newcomers.emplace_back(new RawPeer(h.port));
            const u32 id = Admit(h.m, *newcomers.back());
            EXPECT_NE(id, 0u);
            EXPECT_NE(id, idJ);
        }
        // Closed unanswered (an answered client stays connected).
        RawPeer back(h.port);
        ASSERT_TRUE(back.Send(Frame('S', idJ, MessageBuilder::kCodeHello, U32(42))));
        EXPECT_TRUE(Dropped(h.m, back));
        EXPECT_EQ(warnings.Count(("Refused user identifier " + std::to_string(idJ) + ": it was dropped").c_str()), 1);
        RawPeer fresh(h.port);
        const u32 idF = Admit(h.m, fresh);
        EXPECT_NE(idF, 0u);
        EXPECT_NE(idF, idJ);
    }
}

// A user dropped with its queue as hosting ends (its connection still
// listed: the host ran no frame since) is not told it leaves, as no dropped
// user is, and the next hosting refuses its claim: told it left, or let in,
// its client would carry on as if it had missed nothing. Whether the host is
// given no host or asked to host nothing.
TEST(ZRBINSession, AUserDroppedAsHostingEndsIsNotToldItLeavesAndIsRefusedNextTime)
{
    for (const bool hostNothing : {false, true})
    {
        SCOPED_TRACE(hostNothing ? "asked to host nothing" : "given no host");
        Warnings warnings;
        HostWithClient h;
        h.m.Settings().iMaxQueuedBytes = 64u << 10;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        RawPeer j(h.port, 4096); // reads nothing until hosting ends
        const u32 idJ = Admit(h.m, j);
        ASSERT_NE(idJ, 0u);
        // The host's game fills its queue past the bound: dropped there.
        const std::string frame = Frame('M', 1, idJ, Record(idJ, ("on" + std::string(8000, 'x')).c_str()));
        bool taken = true;
        for (int i = 0; i < 2000 && taken; ++i)
            taken = h.m.SendAIMessagesToUser(idJ, (u32)frame.size(), frame.data());
        ASSERT_FALSE(taken);
        ASSERT_EQ(warnings.Count(("Dropped user " + std::to_string(idJ) + " : past its queue's bound").c_str()), 1);
        const std::string atJ = EndHostingAndRead(h.m, hostNothing, j);
        EXPECT_TRUE(IsClosed(j));
        EXPECT_EQ(CountSystemFrames(atJ, idJ, MessageBuilder::kCodeLeave), 0);
        EXPECT_EQ(warnings.Count("its leave could not be sent"), 0);

        ASSERT_TRUE(h.m.CreateHost((u32)h.port));
        RawPeer back(h.port);
        ASSERT_TRUE(back.Send(Frame('S', idJ, MessageBuilder::kCodeHello, U32(42))));
        EXPECT_TRUE(Dropped(h.m, back));
        EXPECT_EQ(warnings.Count(("Refused user identifier " + std::to_string(idJ) + ": it was dropped").c_str()), 1);
    }
}

// A client whose link is cut while its host's queue for it holds all but a
// few bytes of its bound comes back and gets that queue whole, behind the
// hello answer, and stays: the answer does not push the kept frames past the
// bound (which dropped the client right after its admission, the frames
// lost, unless the host's worker happened to send the answer first: twice,
// so that chance hardly hides it).
TEST(ZRBINSession, AReturningClientGetsAQueueKeptAtItsBoundWhole)
{
    Warnings warnings;
    LinkedClient k;
    const u32 bound = 16u << 10;
    k.m.Settings().iMaxQueuedBytes = bound;
    k.link.hostBuffer = 4096;
    k.idle = 600.0f; // no pings or their answers among the frames
    ASSERT_NO_FATAL_FAILURE(k.Start(1.0f));

    // A record from the host's own user to the client, framed in length
    // bytes (at least those of its name).
    int sent = 0;
    const auto send = [&](u32 length) {
        const std::string name = "onK" + std::to_string(sent++) + ":";
        const size_t bare = Frame('M', 1, k.id, Record(k.id, name.c_str())).size();
        const std::string f =
            Frame('M', 1, k.id, Record(k.id, (name + std::string(length > bare ? length - bare : 0, 'k')).c_str()));
        return k.m.SendAIMessagesToUser(k.id, (u32)f.size(), f.data());
    };
    for (int cut = 1; cut <= 2; ++cut)
    {
        SCOPED_TRACE(cut);
        ZRBINRequest* queue = k.m.GetBufferRequestForUser(k.id);
        ASSERT_NE(queue, nullptr);
        // The link takes nothing more: the sockets fill, then the host
        // queues, to 4 bytes short of the bound (again if the sockets took
        // more).
        k.link.Pause(true);
        u32 held = 0;
        auto still = std::chrono::steady_clock::now();
        ASSERT_TRUE(k.Both([&] {
            bool queued = true;
            if (queue->GetQueuedBytes() < bound / 4)
                for (int i = 0; i < 64 && queued && queue->GetQueuedBytes() < bound / 4; ++i)
                    queued = send(2000);
            else
                while (queued && queue->GetQueuedBytes() + 4 < bound)
                {
                    const u32 gap = bound - 4 - queue->GetQueuedBytes();
                    queued = send(gap <= 4000 ? gap : 2000);
                }
            EXPECT_TRUE(queued);
            if (queue->GetQueuedBytes() != held)
                still = std::chrono::steady_clock::now();
            held = queue->GetQueuedBytes();
            return !queued ||
                   (held == bound - 4 && std::chrono::steady_clock::now() - still > std::chrono::milliseconds(300));
        }));
        ASSERT_EQ(held, bound - 4);
        // (What the link passed before it paused is in.)
        const size_t before = k.r.records.size();

        k.link.Cut();
        ASSERT_TRUE(k.Both([&] {
            return k.hostRecorder.left.size() == (size_t)cut && k.c.GetBufferRequest()->GetFailureCount() > 0;
        }));
        k.link.Pause(false);
        const std::string lastName = "onK" + std::to_string(sent - 1) + ":";
        EXPECT_TRUE(k.Both([&] {
            return k.r.records.size() > before && Handler(k.r.records.back()).compare(0, lastName.size(), lastName) == 0;
        }));
        k.Both([] { return false; }, 500);
        // What the dead socket took is lost; the kept frames came whole, in
        // order, to the last: the bytes the host held for the client.
        u64 bytes = 0;
        int expected = -1;
        for (size_t i = before; i < k.r.records.size(); ++i)
        {
            const int n = atoi(Handler(k.r.records[i]).c_str() + 3);
            EXPECT_TRUE(expected < 0 || n == expected) << n;
            expected = n + 1;
            bytes += MessageBuilder::kHeaderSize + k.r.records[i].size();
        }
        EXPECT_EQ(expected, sent);
        EXPECT_EQ(bytes, bound - 4);
        EXPECT_EQ(warnings.Count("past its queue's bound"), 0);
        EXPECT_EQ(k.link.Connections(), 1 + cut);
        EXPECT_EQ(k.r.localUser, k.id);
        EXPECT_EQ(k.c.Status().iSessionStatus.load(), 2);
        // Heard again by the host.
        ASSERT_TRUE(k.Both([&] { return k.hostRecorder.users.count(k.id) > 0; }));
        if (HasFailure())
            return;
    }
}

namespace {
// frame written with the magic this peer does not write.
std::string OtherMagic(std::string frame)
{
    frame.replace(0, 4, strcmp(MessageBuilder::sMagicNumber, "ZMN3") == 0 ? "ZMS3" : "ZMN3");
    return frame;
}

std::string Voice(u32 user, const std::string& samples)
{
    Buffer b;
    b.AddData((u32)samples.size(), samples.data());
    MessageBuilder::BuildAudioStream_BIN(&b, user, 0, MessageBuilder::MakeAudioFormat(11025, 1), b);
    return std::string((const char*)b.GetData(), b.GetSize());
}

struct HeardRecorder : Recorder
{
    std::string voices; // "user:samples " in order
    void OnAudioStream(u32 user, const u8* samples, u32 size, u32, u32) override
    {
        voices += std::to_string(user) + ":" + std::string((const char*)samples, size) + " ";
    }
};
} // namespace

// Frames of the magic this peer does not write (relayed unchanged from
// another peer), behind frames of its own, are taken whole and in order by
// the loops of a connection's main thread: a client's, which takes its whole
// backlog at once, messages and voice; and a host's, which takes a client's
// frames deferred behind its hello in turns of two.
TEST(ZRBINSession, FramesOfTheOtherMagicAreTakenInOrderOnTheMainThread)
{
    {
        SCOPED_TRACE("client");
        RawHostClient k;
        ASSERT_NO_FATAL_FAILURE(k.Start());
        HeardRecorder heard;
        heard.localUser = 9;
        k.c.SetListener(&heard);
        std::string sent;
        for (int i = 0; i < 3; ++i)
            sent += Frame('M', 1, 9, Record(9, ("onN" + std::to_string(i)).c_str()));
        sent += Voice(1, "abcd");
        for (int i = 0; i < 4; ++i)
            sent += OtherMagic(Frame('M', 1, 9, Record(9, ("onS" + std::to_string(i)).c_str())));
        sent += OtherMagic(Voice(5, "efgh")) + OtherMagic(Voice(1, "ij"));
        ASSERT_TRUE(k.host.Send(sent));
        EXPECT_TRUE(RunUntil(k.c, [&] { return heard.records.size() >= 7 && heard.voices.size() >= 19; }));
        RunUntil(k.c, [] { return false; }, 100);
        EXPECT_EQ(Handlers(heard.records), "onN0 onN1 onN2 onS0 onS1 onS2 onS3 ");
        EXPECT_EQ(heard.voices, "1:abcd 5:efgh 1:ij ");
        k.c.SetListener(&k.r);
    }
    {
        SCOPED_TRACE("host");
        HostWithClient h;
        h.failureDelay = 5.0f;
        h.m.Settings().iFramesPerTurn = 2;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        const u32 id = h.id;
        shutdown(h.p.s, SHUT_WR);
        RunUntil(h.m, [] { return false; }, 300);
        RawPeer again(h.port);
        std::string sent = Frame('S', id, MessageBuilder::kCodeHello, U32(42)) +
                           Frame('S', id, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8));
        for (int i = 0; i < 3; ++i)
            sent += Frame('M', id, 1, Record(1, ("onN" + std::to_string(i)).c_str()));
        for (int i = 0; i < 5; ++i)
            sent += OtherMagic(Frame('M', id, 1, Record(1, ("onS" + std::to_string(i)).c_str())));
        ASSERT_TRUE(again.Send(sent));
        EXPECT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.records.size() >= 8; }));
        RunUntil(h.m, [] { return false; }, 100);
        EXPECT_EQ(Handlers(h.hostRecorder.records), "onN0 onN1 onN2 onS0 onS1 onS2 onS3 onS4 ");
    }
}

// A client whose link fails while it holds part of a frame, behind bytes
// that begin none, reads its new connection from its first byte: the host's
// answer there (giving it another identifier) and the message after it.
TEST(ZRBINSession, AClientHoldingPartOfAFrameReadsItsNewConnectionFromTheStart)
{
    RawHostClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    const std::string cut = Frame('M', 1, 9, Record(9, "onCut"));
    ASSERT_TRUE(k.host.Send(std::string(40, 'x') + cut.substr(0, 30)));
    close(k.host.s);
    k.host.s = -1;
    RawPeer again;
    ASSERT_TRUE(AcceptWhileRunning(k.c, k.listener, again));
    std::string got;
    ASSERT_TRUE(RunUntil(k.c, [&] { return HasSystemFrame(got += again.Read(5), 9, MessageBuilder::kCodeHello); }));
    ASSERT_TRUE(again.Send(HelloAnswer(12) + Frame('M', 1, 12, Record(12, "onAfter"))));
    EXPECT_TRUE(RunUntil(k.c, [&] { return !k.r.records.empty(); }));
    EXPECT_EQ(k.r.localUser, 12u);
    EXPECT_EQ(Handlers(k.r.records), "onAfter ");
}

// A host that stops while a client's queue is full says, once that client's
// connection fails during the wait for its leave, that its leave was not
// sent and why: its connection failed, not that it read too little.
TEST(ZRBINSession, AStoppingHostSaysWhichClientsConnectionFailedDuringItsWait)
{
    Warnings warnings;
    HostWithSilentClients h; // p reads its leave
    ASSERT_NO_FATAL_FAILURE(h.Start(1, 60.0f));
    RawPeer& silent = *h.silent[0];
    const u32 id = h.ids[0];

    std::future<void> stop = std::async(std::launch::async, [&] { h.m.SetHost(String(), 0xFFFF); });
    // p's leave has come: the host's worker is stopped, and the stop waits
    // for the silent client's. Closed unread, its socket resets the link.
    std::string atP;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!HasSystemFrame(atP, h.id, MessageBuilder::kCodeLeave) && std::chrono::steady_clock::now() < end)
        atP += h.p.Read(20);
    EXPECT_TRUE(HasSystemFrame(atP, h.id, MessageBuilder::kCodeLeave));
    const linger reset = {1, 0};
    setsockopt(silent.s, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(silent.s);
    silent.s = -1;
    stop.wait();
    const std::string line =
        "Dropped user " + std::to_string(id) + " : its leave could not be sent, its connection failed (";
    EXPECT_EQ(warnings.Count(line.c_str()), 1);
    EXPECT_EQ(warnings.Count("its leave among them"), 1);
}
