// A client's frames at the ends of its connection: those it sent just before
// it closed or left reach the host's game before its leave, and those it
// sent around its admission under a refused identifier count as the one it
// was given.
#include "ZRBINPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ZRBINTest;

namespace {

// The host's game as one sequence: each received record's handler, and
// "left <user>" for each leave, in the order the game was told.
struct OrderRecorder : Recorder
{
    std::vector<std::string> told;
    void OnUserLeft(u32 u) override
    {
        Recorder::OnUserLeft(u);
        told.push_back("left " + std::to_string(u));
    }
    void OnAIMessages(CommandBuffer& in) override
    {
        const size_t before = records.size();
        Recorder::OnAIMessages(in);
        for (size_t i = before; i < records.size(); ++i)
            told.push_back(Handler(records[i]));
    }
};

// A host's game that takes at most budget records in all, then none (its
// queue full); what it took, and leaves, in order.
struct StingyRecorder : OrderRecorder
{
    int budget = 1 << 30;
    void OnAIMessages(CommandBuffer& in) override
    {
        u32 end = 0;
        for (; budget > 0 && end + 2 <= in.GetSize(); --budget)
            end += 2 + MessageBuilder::ReadU16(in.GetData() + end);
        if (!end)
            return;
        CommandBuffer taken;
        taken.AddData(end, in.GetData());
        in.RemoveLeft(end);
        OrderRecorder::OnAIMessages(taken);
    }
};
// Handlers name0 .. name<count-1>, then "left <user>".
std::vector<std::string> Expected(const std::string& name, int count, u32 user)
{
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i)
        v.push_back(name + std::to_string(i));
    v.push_back("left " + std::to_string(user));
    return v;
}

// The player's client c, with the listener r, chooses the host on port
// (server and session keys chosen).
void ChooseHost(ZRBINConnectionManager& c, Recorder& r, int port)
{
    FastTimers(c);
    c.SetListener(&r);
    c.Status().iCurrentServer = 77;
    c.Status().iCurrentSession = 88;
    c.SetHost(String("127.0.0.1"), (u32)port);
}

// A host whose game records in order, with a raw peer p admitted as id
// and joined (join: its join frame), its frames routed by the worker from
// then on.
struct HostWithJoinedPeer
{
    StingyRecorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    RawPeer p;
    u32 id = 0;
    std::string join;

    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port, 0.2f, 5.0f));
        RawPeer fresh(port);
        std::swap(p.s, fresh.s);
        id = Admit(m, p);
        ASSERT_NE(id, 0u);
        join = Frame('S', id, MessageBuilder::kCodeJoin, U32(42) + U32(8) + std::string("Default", 8));
        ASSERT_TRUE(p.Send(join));
        ASSERT_TRUE(RunUntil(m, [&] { return hostRecorder.users.count(id) == 1; }));
        RunUntil(m, [] { return false; }, 200);
    }
};

} // namespace

// A peer sends 20 messages to the host's user (and 20 to another user) in
// one go, then ends: the host reads them and the end in the same pass. The
// host's game gets all 20, in order, and then the leave, once; the frames
// before a fault were honest and count too, and the fault is named as it
// is.
TEST(ZRBINClientEnds, ARawPeersLastMessagesReachTheHostsGameBeforeItsLeave)
{
    enum End
    {
        kClose,
        kLeaveThenClose,
        kLeaveKeptOpen,
        kFrameAsAnotherUser,
    };
    const struct
    {
        End end;
        const char* what;
        int forged; // lines naming the frame as another user
    } cases[] = {
        {kClose, "close", 0},
        {kLeaveThenClose, "leave, then close", 0},
        {kLeaveKeptOpen, "leave, socket kept open", 0},
        {kFrameAsAnotherUser, "a frame as another user", 1},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        Warnings warnings;
        OrderRecorder hostRecorder;
        ZRBINConnectionManager m;
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port, 0.2f, 5.0f));
        RawPeer other(port);
        const u32 oid = Admit(m, other);
        RawPeer p(port);
        const u32 id = Admit(m, p);
        ASSERT_NE(oid, 0u);
        ASSERT_NE(id, 0u);
        // Its frames are routed by the worker from now on.
        RunUntil(m, [] { return false; }, 200);
        std::string all;
        for (int i = 0; i < 20; ++i)
            all += Frame('M', id, 1, Record(1, ("onLast" + std::to_string(i)).c_str()));
        for (int i = 0; i < 20; ++i)
            all += Frame('M', id, oid, Record(oid, ("toOther" + std::to_string(i)).c_str()));
        if (k.end == kLeaveThenClose || k.end == kLeaveKeptOpen)
            all += Frame('S', id, MessageBuilder::kCodeLeave, "");
        if (k.end == kFrameAsAnotherUser)
            all += Frame('M', oid, 1, Record(1, "onForged"));
        ASSERT_TRUE(p.Send(all));
        if (k.end == kClose || k.end == kLeaveThenClose)
        {
            close(p.s);
            p.s = -1;
        }
        std::string toOther;
        EXPECT_TRUE(RunUntil(m, [&] {
            toOther += other.Read(1);
            return !hostRecorder.left.empty() && toOther.find("toOther19") != std::string::npos;
        }));
        RunUntil(m, [] { return false; }, 300); // nothing more comes
        EXPECT_EQ(hostRecorder.told, Expected("onLast", 20, id));
        const std::string forged = "Dropped a peer speaking as user " + std::to_string(oid);
        EXPECT_EQ(warnings.Count(forged.c_str()), k.forged);
        EXPECT_EQ(warnings.Count("malformed"), 0);
    }
}

// The player's own client sends 20 events to the host's user and leaves its
// session at once (no server chosen): the leave follows them on the socket,
// and the socket closes right after. The host's game gets them all, in
// order, before the leave.
TEST(ZRBINClientEnds, ThePlayersLastEventsReachTheHostsGameBeforeItsLeave)
{
    OrderRecorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port, 0.2f, 5.0f));
    Recorder r;
    ZRBINConnectionManager c;
    ChooseHost(c, r, port);
    ASSERT_TRUE(RunUntil(c, [&] {
        m.RunOneFrame();
        return r.localUser != 0 && c.Status().iServerStatus.load() == 2;
    }));
    const u32 id = r.localUser;
    c.SendSystemMessage(MessageBuilder::kCodeJoin);
    ASSERT_TRUE(RunUntil(c, [&] {
        m.RunOneFrame();
        return hostRecorder.users.count(id) == 1;
    }));
    for (int i = 0; i < 20; ++i)
    {
        const std::string f = Frame('M', id, 1, Record(1, ("onBye" + std::to_string(i)).c_str()));
        ASSERT_TRUE(c.SendAIMessagesToUser(1, (u32)f.size(), f.data()));
    }
    c.SetHost(String(), 0xFFFF);
    EXPECT_TRUE(RunUntil(m, [&] { return !hostRecorder.left.empty(); }));
    RunUntil(m, [] { return false; }, 300);
    EXPECT_EQ(hostRecorder.told, Expected("onBye", 20, id));
}

// The player's client claims its own identifier (from its configuration),
// which a live peer holds, while its game sends an event each turn. The
// host gives it another: what it queued before the answer goes out as that
// one, so it stays in the session, and the host's game gets every event, in
// order, with nothing skipped or dropped.
TEST(ZRBINClientEnds, AClientWhoseClaimIsRefusedKeepsItsSessionAndEveryEvent)
{
    Recorder hostRecorder;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port, 0.2f, 5.0f));
    RawPeer holder(port);
    u32 kept = 0;
    ASSERT_TRUE(Hello(m, holder, 50, kept));
    ASSERT_EQ(kept, 50u);
    Warnings warnings;
    Recorder r;
    r.localUser = 50;
    ZRBINConnectionManager c;
    ChooseHost(c, r, port);
    int sent = 0, sentAsClaimed = 0;
    const auto turn = [&] {
        m.RunOneFrame();
        holder.Read(0);
        const std::string f = Frame('M', r.localUser, 1, Record(1, ("onTick" + std::to_string(sent)).c_str()));
        if (c.SendAIMessagesToUser(1, (u32)f.size(), f.data()))
        {
            sentAsClaimed += r.localUser == 50;
            ++sent;
        }
    };
    // Until it has been answered for a while.
    int answeredTurns = 0;
    ASSERT_TRUE(RunUntil(c, [&] {
        turn();
        answeredTurns += r.localUser != 50;
        return answeredTurns >= 50;
    }));
    EXPECT_GT(sentAsClaimed, 0);
    EXPECT_NE(r.localUser, 0u);
    EXPECT_TRUE(RunUntil(c, [&] {
        m.RunOneFrame();
        return hostRecorder.records.size() >= (size_t)sent;
    }));
    std::vector<std::string> expected, got;
    for (int i = 0; i < sent; ++i)
        expected.push_back("onTick" + std::to_string(i));
    for (const std::string& rec : hostRecorder.records)
        got.push_back(Handler(rec));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(c.Status().iServerStatus.load(), 2);
    EXPECT_TRUE(c.IsRunning());
    EXPECT_EQ(warnings.Count("Refused user identifier 50: already in use."), 1);
    EXPECT_EQ(warnings.Count("Dropped"), 0);
    EXPECT_EQ(warnings.Count("Skipped"), 0);
}

// A peer sends events to the host's user and closes while the host's game
// stalls (a scene load) for longer than the wait for a departing user's last
// frames: the wait counts the host's frames only, so once the game runs
// again it gets every event, then the leave, with no line; nor is there one
// for a peer that sent nothing.
TEST(ZRBINClientEnds, LastEventsOutlastAStallOfTheHostsGame)
{
    for (const int events : {0, 3})
    {
        SCOPED_TRACE(events);
        Warnings warnings;
        OrderRecorder hostRecorder;
        ZRBINConnectionManager m;
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port, 0.2f, 30.0f));
        m.Settings().fAdmissionTimeout = 0.5f;
        RawPeer p(port);
        const u32 id = Admit(m, p);
        ASSERT_NE(id, 0u);
        RunUntil(m, [] { return false; }, 200);
        std::string all;
        for (int i = 0; i < events; ++i)
            all += Frame('M', id, 1, Record(1, ("onLast" + std::to_string(i)).c_str()));
        if (!all.empty())
        {
            ASSERT_TRUE(p.Send(all));
        }
        close(p.s);
        p.s = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        EXPECT_TRUE(RunUntil(m, [&] { return !hostRecorder.left.empty(); }));
        RunUntil(m, [] { return false; }, 300);
        EXPECT_EQ(hostRecorder.told, Expected("onLast", events, id));
        EXPECT_EQ(warnings.Count("Dropped what"), 0);
    }
}

// A peer sends 3 events to the host's user and closes, and the host's game
// takes some of them or none: once the wait for them is over (1 second of
// the host's frames) the rest is given up with a line saying truly whether
// the game handled part of them or none, and the leave is told; a game that
// took them all, or a peer that sent nothing (here with no wait at all),
// gives no line.
TEST(ZRBINClientEnds, LastEventsTheHostsGameCannotTakeAreGivenUpAloud)
{
    const struct
    {
        int events, taken;
        f32 wait;
        const char* handled; // the line's word, null: no line
    } cases[] = {
        {3, 0, 1.0f, "none"},
        {3, 1, 1.0f, "only part"},
        {3, 3, 1.0f, nullptr},
        {0, 0, 0.0f, nullptr},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.events) + " sent, " + std::to_string(k.taken) + " taken");
        Warnings warnings;
        StingyRecorder hostRecorder;
        hostRecorder.budget = k.taken;
        ZRBINConnectionManager m;
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartHost(m, hostRecorder, port, 0.2f, 30.0f));
        RawPeer p(port);
        const u32 id = Admit(m, p);
        ASSERT_NE(id, 0u);
        RunUntil(m, [] { return false; }, 200);
        m.Settings().fAdmissionTimeout = k.wait;
        std::string all;
        for (int i = 0; i < k.events; ++i)
            all += Frame('M', id, 1, Record(1, ("onLast" + std::to_string(i)).c_str()));
        if (!all.empty())
        {
            ASSERT_TRUE(p.Send(all));
        }
        close(p.s);
        p.s = -1;
        EXPECT_TRUE(RunUntil(m, [&] { return !hostRecorder.left.empty(); }));
        RunUntil(m, [] { return false; }, 300);
        EXPECT_EQ(hostRecorder.told, Expected("onLast", k.taken, id));
        const std::string line = "Dropped what user " + std::to_string(id) +
                                 " sent before its connection ended : the host handled " +
                                 (k.handled ? k.handled : "") + " of it in 1 seconds of its frames.";
        EXPECT_EQ(warnings.Count(line.c_str()), k.handled ? 1 : 0);
        EXPECT_EQ(warnings.Count("Dropped what"), k.handled ? 1 : 0);
    }
}

// A peer sends 5 events and its link is cut, and its client says hello
// again at once under the same identifier, while the host's frames come two
// seconds apart and its game takes none of the events for 4 frames (4
// seconds of the wait for them, a gap counting a second at most, 8 of the
// hello's clock): the hello waits for them whatever its clock says, and
// once the game takes them the user is back in its kept place, under its
// identifier, with no line of a peer not admitted in time.
TEST(ZRBINClientEnds, AQuickReturnOutwaitsItsLastFramesOnAHostWithSlowFrames)
{
    StillClock clock;
    Warnings warnings;
    HostWithJoinedPeer h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    h.hostRecorder.budget = 0;
    std::string all;
    for (int i = 0; i < 5; ++i)
        all += Frame('M', h.id, 1, Record(1, ("onLast" + std::to_string(i)).c_str()));
    ASSERT_TRUE(h.p.Send(all));
    close(h.p.s);
    h.p.s = -1;
    RawPeer q(h.port);
    ASSERT_TRUE(q.Send(Frame('S', h.id, MessageBuilder::kCodeHello, U32(42))));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // both read; no frame ran
    std::string answer;
    for (int i = 0; i < 4; ++i)
    {
        clock.Advance(2.0);
        h.m.RunOneFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the worker's turns
        answer += q.Read(0);
    }
    EXPECT_FALSE(IsClosed(q));
    EXPECT_EQ(IdFromAnswer(answer), 0u);
    h.hostRecorder.budget = 1 << 30;
    EXPECT_TRUE(RunUntil(h.m, [&] {
        answer += q.Read(1);
        return IdFromAnswer(answer) != 0;
    }));
    EXPECT_EQ(IdFromAnswer(answer), h.id);
    EXPECT_EQ(h.hostRecorder.told, Expected("onLast", 5, h.id));
    EXPECT_EQ(warnings.Count("not admitted in time"), 0);
    EXPECT_EQ(warnings.Count("Dropped what"), 0);
}

// A peer's last input spans several of the host's frames (100 scene frames,
// 5 events to the host's user, its leave) and it closes; its client says
// hello again at once under the same identifier, from the same address,
// before the host's game ran a frame. The hello waits: the game gets the 5
// events, then the leave, and the user is back under its identifier.
TEST(ZRBINClientEnds, AQuickReturnWaitsForTheLastFramesAndLeaveOfItsConnection)
{
    Warnings warnings;
    HostWithJoinedPeer h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ZRBINConnectionManager& m = h.m;
    OrderRecorder& hostRecorder = h.hostRecorder;
    RawPeer& p = h.p;
    const int port = h.port;
    const u32 id = h.id;
    const std::string& join = h.join;
    std::string all;
    for (int i = 0; i < 100; ++i)
        all += Frame('S', id, MessageBuilder::kCodeScene, U32(3 + i));
    for (int i = 0; i < 5; ++i)
        all += Frame('M', id, 1, Record(1, ("onLast" + std::to_string(i)).c_str()));
    all += Frame('S', id, MessageBuilder::kCodeLeave, "");
    ASSERT_TRUE(p.Send(all));
    close(p.s);
    p.s = -1;
    RawPeer q(port);
    ASSERT_TRUE(q.Send(Frame('S', id, MessageBuilder::kCodeHello, U32(42))));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // both read; no frame ran
    std::string answer;
    EXPECT_TRUE(RunUntil(m, [&] {
        answer += q.Read(1);
        return IdFromAnswer(answer) != 0;
    }));
    EXPECT_EQ(IdFromAnswer(answer), id);
    EXPECT_EQ(hostRecorder.told, Expected("onLast", 5, id));
    ASSERT_TRUE(q.Send(join));
    EXPECT_TRUE(RunUntil(m, [&] { return hostRecorder.users.count(id) == 1; }));
    EXPECT_EQ(warnings.Count("Dropped"), 0);
}

// A peer whose frames are routed directly leaves and joins again in one
// write, with events to the host's user before and after the leave: the
// host's game hears them in the order sent (those after the leave wait
// behind it, or they would reach the game before the leave was told).
TEST(ZRBINClientEnds, EventsAfterALeaveReachTheHostsGameAfterIt)
{
    HostWithJoinedPeer h;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    std::string all;
    for (int i = 0; i < 3; ++i)
        all += Frame('M', h.id, 1, Record(1, ("onLast" + std::to_string(i)).c_str()));
    all += Frame('S', h.id, MessageBuilder::kCodeLeave, "") + h.join;
    for (int i = 0; i < 2; ++i)
        all += Frame('M', h.id, 1, Record(1, ("onAgain" + std::to_string(i)).c_str()));
    ASSERT_TRUE(h.p.Send(all));
    EXPECT_TRUE(RunUntil(h.m, [&] { return h.hostRecorder.told.size() >= 6; }));
    RunUntil(h.m, [] { return false; }, 300); // nothing more comes
    std::vector<std::string> expected = Expected("onLast", 3, h.id);
    expected.push_back("onAgain0");
    expected.push_back("onAgain1");
    EXPECT_EQ(h.hostRecorder.told, expected);
    EXPECT_EQ(h.hostRecorder.users.count(h.id), 1u);
}
