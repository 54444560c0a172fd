// A client's session with its host: how it ends (its own leave echoed back,
// the host closing it, hosting ended here) and what its voice connection
// sends and costs when it breaks.
#include "ZRBINPeers.h"

#include <gtest/gtest.h>

using namespace ZRBINTest;

namespace {

// A client of a host played by the test on a raw socket: connected, given
// the identifier 9, with the server and session keys chosen (0: none).
struct RawHostClient
{
    u32 server = 77, session = 88;
    int listener = -1, port = 0;
    Recorder r;
    ZRBINConnectionManager c;
    RawPeer host;

    void Start()
    {
        ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
        FastTimers(c);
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

// Kinds of the frames in bytes, in order.
std::string Kinds(const std::string& bytes)
{
    std::string kinds;
    MessageBuilder::FrameInfo f;
    for (u32 pos = 0; MessageBuilder::FindFrame((const u8*)bytes.data(), (u32)bytes.size(), pos, f) ==
                      MessageBuilder::kFrameFound;
         pos = f.End())
        kinds += (char)f.iKind;
    return kinds;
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
    ASSERT_TRUE(AcceptPeer(k.listener, voiceAtHost));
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

// The host's code 1024 returns the server and session statuses to none; the
// server and session chosen stay.
TEST(ZRBINSession, ClosedByTheHostOnlyTheStatusesReturnToNone)
{
    RawHostClient k;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    ASSERT_TRUE(k.host.Send(Frame('S', 0, MessageBuilder::kCodeClosed, "")));
    ASSERT_TRUE(RunUntil(k.c, [&] { return k.c.Status().iServerStatus.load() == 0; }));
    EXPECT_EQ(k.c.Status().iSessionStatus.load(), 0);
    EXPECT_EQ(k.c.Status().iCurrentServer.load(), 77u);
    EXPECT_EQ(k.c.Status().iCurrentSession.load(), 88u);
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
    Recorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port));
    RawPeer p(port);
    const u32 id = Admit(m, p);
    ASSERT_NE(id, 0u);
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
// it was; the identifier 0 is taken like any other.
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
        EXPECT_EQ(k.c.Status().iServerStatus.load(), 2);
        EXPECT_EQ(k.c.Status().iSessionStatus.load(), 2);
        EXPECT_EQ(k.r.localUser, row.localUser);
    }
}
