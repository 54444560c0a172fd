// What a host keeps bounded against peers that take more than their share:
// the users it admits, the bytes it holds for unfinished frames, and the
// descriptors it needs to turn a newcomer away.
#include "ZRBINPeers.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <set>

#include <memory>
#include <mutex>
#include <sys/resource.h>

using namespace ZRBINTest;
using Halvane::EngineCore::Log;

namespace {

// The soft descriptor limit, put back when it goes.
struct DescriptorLimit
{
    rlimit saved;
    DescriptorLimit() { getrlimit(RLIMIT_NOFILE, &saved); }
    ~DescriptorLimit() { Restore(); }
    bool Lower(rlim_t to)
    {
        rlimit low = saved;
        low.rlim_cur = to;
        return setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    void Restore() { setrlimit(RLIMIT_NOFILE, &saved); }
};

const std::string kHello = Frame('S', 0, MessageBuilder::kCodeHello, U32(42));

// p's hello; m runs until p's connection is closed, which is whether it
// was. got: whatever p got before.
bool TurnedAway(ZRBINConnectionManager& m, RawPeer& p, std::string& got)
{
    p.Send(kHello);
    return RunUntil(m, [&] {
        got += p.Read(5);
        return IsClosed(p);
    });
}

// A system frame from user of payload bytes, of a code nobody handles.
std::string Filler(u32 user, u32 payload)
{
    return Frame('S', user, 0x800, std::string(payload, 'f'));
}

// StartHost with the default idle time, so that the start of a frame is held
// for as long as the test takes.
void StartSteadyHost(ZRBINConnectionManager& m, Recorder& recorder, int& port)
{
    FastTimers(m);
    m.Settings().fIdleTimeout = ZRBINSettings().fIdleTimeout;
    recorder.localUser = 1; // the game's local user, as StartHost's
    m.SetListener(&recorder);
    port = QovTest::FreeLoopbackPort();
    ASSERT_TRUE(m.CreateHost((u32)port));
}

// m runs for a while, long enough for its worker to read what was sent.
void Settle(ZRBINConnectionManager& m)
{
    RunUntil(m, [] { return false; }, 300);
}

} // namespace

// Users are admitted up to the cap (the setting's, or what the descriptors
// the process may open leave, whichever is less); past it a newcomer's connection is closed
// without an answer, and one line is logged until a user is admitted again.
// A returning client takes its own place.
TEST(ZRBINHostLimits, TheHostAdmitsUsersUpToItsCap)
{
    struct Row
    {
        const char* name;
        u32 setting, pendingSetting, perAddress;
        rlim_t descriptors; // soft limit while hosting starts; 0: as it is
        u32 cap, pendingCap;
        bool logged; // a cap was lowered below its setting
        u32 admitted; // users admitted from this address
        const char* line; // the limit met, as said
    } rows[] = {
        {"the setting", 2, 64, 64, 0, 2, 64, false, 2, "Refusing clients : the session is full (2 users)."},
        // 12 descriptors beyond what the player keeps: half for the waiting
        // list, the rest for users (twice over, with voice).
        {"the descriptor limit", 64, 64, 64, 64 + 12, 3, 6, true, 3,
         "Refusing clients : the session is full (3 users)."},
        // Without a setting the descriptors set the cap: 18 beyond those
        // kept, 8 for the waiting list.
        {"the descriptors alone", ZRBINHostLimits::kUsersByDescriptors, 8, 64, 64 + 18, 5, 8, false, 5,
         "Refusing clients : the session is full (5 users)."},
        // Every peer here comes from 127.0.0.1.
        {"one address", 64, 64, 3, 0, 64, 64, false, 3,
         "Refusing clients : their address has 3 users, the most one address may have."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Warnings warnings;
        Recorder host;
        ZRBINConnectionManager m;
        m.Settings().iMaxUsers = row.setting;
        m.Settings().iMaxPendingConnections = row.pendingSetting;
        m.Settings().iMaxUsersPerAddress = row.perAddress;
        int port = 0;
        {
            DescriptorLimit limit;
            if (row.descriptors)
            {
                ASSERT_TRUE(limit.Lower(row.descriptors));
            }
            ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
        }
        EXPECT_EQ(m.GetUserCap(), row.cap);
        EXPECT_EQ(m.GetPendingCap(), row.pendingCap);
        EXPECT_EQ(warnings.Count("Hosting at most"), row.logged ? 1 : 0);

        std::vector<std::unique_ptr<RawPeer>> users;
        std::vector<u32> ids;
        for (u32 i = 0; i < row.admitted; ++i)
        {
            users.emplace_back(new RawPeer(port));
            ids.push_back(Admit(m, *users.back()));
            ASSERT_NE(ids.back(), 0u) << i;
        }
        for (int i = 0; i < 2; ++i)
        {
            RawPeer late(port);
            std::string got;
            EXPECT_TRUE(TurnedAway(m, late, got)) << i;
            EXPECT_EQ(got, "") << i;
        }
        EXPECT_EQ(warnings.Count(row.line), 1);
        EXPECT_EQ(warnings.Count("Refusing clients"), 1);
        EXPECT_EQ(host.users.size(), row.admitted);

        // The first user again once its connection failed (closed at its
        // end, and given up): its identifier is its own, and once it joins
        // it counts again.
        shutdown(users[0]->s, SHUT_WR);
        EXPECT_TRUE(Dropped(m, *users[0]));
        RawPeer again(port);
        u32 given = 0;
        ASSERT_TRUE(Hello(m, again, ids[0], given));
        EXPECT_EQ(given, ids[0]);
        ASSERT_TRUE(again.Send(Frame('S', ids[0], MessageBuilder::kCodeJoin,
                                     U32(42) + U32(8) + std::string("Default", 8))));
        ASSERT_TRUE(RunUntil(m, [&] { return host.users.count(ids[0]) == 1; }));

        // The last user goes: one newcomer comes in, the next is turned away
        // and logged again.
        users.back().reset();
        ASSERT_TRUE(RunUntil(m, [&] { return !host.users.count(ids.back()); }));
        RawPeer next(port);
        EXPECT_NE(Admit(m, next), 0u);
        RawPeer later(port);
        std::string got;
        EXPECT_TRUE(TurnedAway(m, later, got));
        EXPECT_EQ(got, "");
        EXPECT_EQ(warnings.Count(row.line), 2);
        EXPECT_EQ(warnings.Count("Refusing clients"), 2);
        EXPECT_EQ(host.users.size(), row.admitted);
    }
}

// A hello that waits while the main thread runs no frame (a stall of the
// game) is answered once it runs, even when the stall ends before the
// worker's next turn; the admission time counts from that frame on. A peer
// that keeps saying hello for another game is closed 5 seconds after the
// first frame all the same. A hello the host runs no frame for is closed,
// with its line, 30 seconds after it came (held for good, it would keep
// its waiting place from every newcomer).
TEST(ZRBINHostLimits, AdmissionTimeCountsWhileTheHostCouldAnswer)
{
    StillClock clock;
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    ASSERT_EQ(m.Settings().fAdmissionTimeout, 5.0f);
    RawPeer patient(port), other(port);
    patient.Send(kHello);
    other.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(7)));
    // Until the worker passed count hellos on (no frame runs meanwhile).
    const auto hellosPassedOn = [&](u32 count) {
        u32 hellos = 0;
        const auto start = std::chrono::steady_clock::now();
        while ((m.GetPendingConnectionCount(nullptr, &hellos), hellos) < count &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return hellos;
    };
    ASSERT_EQ(hellosPassedOn(2), 2u);
    clock.Advance(6.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the worker's turns
    EXPECT_FALSE(IsClosed(patient));
    EXPECT_FALSE(IsClosed(other));
    // The stall goes on, and its first frame runs before the worker turns.
    clock.Advance(6.0);
    m.RunOneFrame();

    std::string answer;
    ASSERT_TRUE(RunUntil(m, [&] { return WithoutPings(answer += patient.Read(5)).size() >= 42; }));
    EXPECT_NE(IdFromAnswer(answer), 0u);
    // The other goes on saying hello, unanswered: closed once 5 seconds
    // passed since the host could answer.
    for (int i = 0; i < 3; ++i)
    {
        other.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(7)));
        clock.Advance(1.6);
        RunUntil(m, [] { return false; }, 50);
    }
    EXPECT_FALSE(IsClosed(other));
    other.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(7)));
    clock.Advance(0.5);
    EXPECT_TRUE(Dropped(m, other));
    EXPECT_EQ(warnings.Count("not admitted in time"), 1);

    RawPeer stalled(port);
    stalled.Send(kHello);
    ASSERT_EQ(hellosPassedOn(1), 1u);
    clock.Advance(29.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the worker's turns, no frame
    EXPECT_FALSE(IsClosed(stalled));
    clock.Advance(1.5);
    EXPECT_TRUE(stalled.ClosedWithin(5000));
    EXPECT_EQ(warnings.Count("not admitted in time"), 2);
    EXPECT_EQ(warnings.Count("Dropped a peer that was not admitted in time : its hello waited 30 seconds for the host."),
              1);
}

// What a connection holds grows with what its peer sent of a frame, and goes
// back once the frame is complete; a frame not complete 20 seconds after its
// first byte is given up with its connection, however its bytes trickle in,
// and the others are told.
TEST(ZRBINHostLimits, AnUnfinishedFrameIsHeldAsItComesAndGivenUpWhenOverdue)
{
    StillClock clock;
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartSteadyHost(m, host, port));
    ASSERT_EQ(m.Settings().fIdleTimeout, 20.0f);
    RawPeer slow(port), other(port);
    const u32 slowId = Admit(m, slow), otherId = Admit(m, other);
    ASSERT_NE(slowId, 0u);
    ASSERT_NE(otherId, 0u);
    const u64 idle = m.GetReceiveReserve();
    EXPECT_LT(idle, 128u << 10);

    // The start of a 600 KiB frame holds about what came, not the largest
    // frame a peer may send.
    const std::string frame = Filler(slowId, 600u << 10);
    ASSERT_TRUE(slow.Send(frame.substr(0, 117)));
    Settle(m);
    EXPECT_LT(m.GetReceiveReserve(), idle + (64u << 10));
    const u32 third = 300u << 10;
    ASSERT_TRUE(slow.Send(frame.substr(117, third - 117)));
    ASSERT_TRUE(RunUntil(m, [&] { return m.GetReceiveReserve() >= idle + third - (16u << 10); }));
    EXPECT_LE(m.GetReceiveReserve(), idle + 2 * third);

    // More bytes on the way do not give the frame more time: 19.9 seconds
    // after its first byte it is kept, 20 seconds after it is given up.
    ASSERT_EQ(m.Settings().fFrameTimeLimit, 20.0f);
    clock.Advance(19.0);
    Settle(m);
    ASSERT_TRUE(slow.Send(frame.substr(third, 100u << 10)));
    Settle(m);
    clock.Advance(0.9);
    Settle(m);
    EXPECT_FALSE(IsClosed(slow));
    clock.Advance(0.1);
    EXPECT_TRUE(Dropped(m, slow));
    EXPECT_EQ(warnings.Count("Dropped a peer whose frame did not complete in 20 seconds"), 1);
    EXPECT_TRUE(RunUntil(m, [&] { return !host.users.count(slowId); }));

    // A whole large frame, then a message: served, and the storage is back.
    ASSERT_TRUE(other.Send(Filler(otherId, third) + Frame('M', otherId, 1, Record(1, "onAfter"))));
    ASSERT_TRUE(RunUntil(m, [&] { return host.records.size() == 1; }));
    EXPECT_EQ(Handler(host.records[0]), "onAfter");
    EXPECT_TRUE(RunUntil(m, [&] { return m.GetReceiveReserve() < (128u << 10); }));
    EXPECT_FALSE(IsClosed(other));
}

// Past the bound on the bytes all connections hold for unfinished frames,
// the connection whose frame lags furthest behind a LAN rate (64 KiB a
// second) or has had no byte for longest, after a second's grace, is
// dropped, never one whose frame arrives at that rate, even when it holds
// the most; meanwhile a connection within its share of the bound is read at
// once. The others go on.
namespace {
// A host on a still clock whose unfinished frames share bound bytes.
struct FrameBoundHost
{
    StillClock clock;
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    void Start(u32 bound)
    {
        m.Settings().iMaxUnfinishedBytes = bound;
        ASSERT_NO_FATAL_FAILURE(StartSteadyHost(m, host, port));
    }
};
} // namespace

TEST(ZRBINHostLimits, UnfinishedFramesShareOneBound)
{
    FrameBoundHost f;
    ASSERT_NO_FATAL_FAILURE(f.Start(256u << 10));
    StillClock& clock = f.clock;
    Warnings& warnings = f.warnings;
    Recorder& host = f.host;
    ZRBINConnectionManager& m = f.m;
    const int port = f.port;
    RawPeer a(port), b(port), c(port), d(port), e(port);
    const u32 idA = Admit(m, a), idB = Admit(m, b), idC = Admit(m, c), idD = Admit(m, d), idE = Admit(m, e);
    ASSERT_NE(idE, 0u);
    ASSERT_NE(idA, 0u);
    ASSERT_NE(idB, 0u);
    ASSERT_NE(idC, 0u);
    ASSERT_NE(idD, 0u);

    // A trickles: 64 KiB and a byte in 4 s lags 2 s behind the rate; B's
    // 96 KiB came 2 s ago and nothing since: 1 s behind. Past the bound, A
    // goes first, then B; C, whose frame comes at once, holds more than
    // either and stays, and so does D.
    const std::string frameA = Filler(idA, 200u << 10);
    ASSERT_TRUE(a.Send(frameA.substr(0, 64u << 10)));
    Settle(m);
    clock.Advance(2.0);
    ASSERT_TRUE(b.Send(Filler(idB, 200u << 10).substr(0, 96u << 10)));
    Settle(m);
    clock.Advance(1.9);
    ASSERT_TRUE(a.Send(frameA.substr(64u << 10, 1)));
    Settle(m);
    clock.Advance(0.1);
    const std::string frameC = Filler(idC, 300u << 10);
    ASSERT_TRUE(c.Send(frameC.substr(0, 80u << 10)));
    Settle(m);
    EXPECT_FALSE(IsClosed(a));
    EXPECT_FALSE(IsClosed(b));
    ASSERT_TRUE(c.Send(frameC.substr(80u << 10, 80u << 10)));
    EXPECT_TRUE(Dropped(m, a));
    Settle(m);
    EXPECT_FALSE(IsClosed(b));
    ASSERT_TRUE(d.Send(Filler(idD, 200u << 10).substr(0, 40u << 10)));
    EXPECT_TRUE(Dropped(m, b));
    EXPECT_EQ(warnings.Count("Dropped a peer for its unfinished frame"), 2);
    EXPECT_TRUE(RunUntil(m, [&] { return !host.users.count(idA) && !host.users.count(idB); }));

    // C's and D's frames, arriving as they should, hold 320 KiB: past the
    // bound once more, nobody lags, nobody goes; E, holding nothing (within
    // its share, 256 KiB / 3), is read at once and its message handled
    // while C's and D's frames are still on their way. C's rest waits while
    // D's frame is nearer to whole; once D's rest arrives both end (which of
    // the two lands first depends on how the socket hands D's rest over).
    const std::string frameD = Filler(idD, 200u << 10);
    ASSERT_TRUE(d.Send(frameD.substr(40u << 10, 120u << 10)));
    Settle(m);
    ASSERT_TRUE(e.Send(Frame('M', idE, 1, Record(1, "onAtOnce"))));
    ASSERT_TRUE(RunUntil(m, [&] { return host.records.size() == 1; }));
    ASSERT_TRUE(c.Send(frameC.substr(160u << 10) + Frame('M', idC, 1, Record(1, "onWhole"))));
    Settle(m);
    EXPECT_EQ(host.records.size(), 1u);
    ASSERT_TRUE(d.Send(frameD.substr(160u << 10) + Frame('M', idD, 1, Record(1, "onD"))));
    ASSERT_TRUE(RunUntil(m, [&] { return host.records.size() == 3; }));
    EXPECT_EQ(Handler(host.records[0]), "onAtOnce");
    const std::set<std::string> rest = {Handler(host.records[1]), Handler(host.records[2])};
    EXPECT_EQ(rest, (std::set<std::string>{"onD", "onWhole"}));
    EXPECT_FALSE(IsClosed(c));
    EXPECT_FALSE(IsClosed(d));
    EXPECT_TRUE(host.users.count(idC));
    EXPECT_TRUE(host.users.count(idD));
    EXPECT_EQ(warnings.Count("Dropped a peer for its unfinished frame"), 2);
}

// Past the bound, the connections holding more than their share of it wait,
// but for the one whose frame is nearest to whole; a connection within its
// share is read at once. The peers holding the bytes pay for them: B's rest,
// sent first, waits until A's frame is whole, and a user holding nothing is
// served at once throughout.
TEST(ZRBINHostLimits, PastTheBoundOnlyPeersOverTheirShareWait)
{
    FrameBoundHost f;
    ASSERT_NO_FATAL_FAILURE(f.Start(64u << 10));
    RawPeer a(f.port), b(f.port), h(f.port);
    const u32 idA = Admit(f.m, a), idB = Admit(f.m, b), idH = Admit(f.m, h);
    ASSERT_NE(idA, 0u);
    ASSERT_NE(idB, 0u);
    ASSERT_NE(idH, 0u);
    // 48 KiB each: 96 KiB, past 64 KiB and below twice it; the share is
    // 64 KiB / 3. A's frame (100 KiB) is nearer to whole than B's (120 KiB).
    const std::string frameA = Filler(idA, 100u << 10), frameB = Filler(idB, 120u << 10);
    ASSERT_TRUE(a.Send(frameA.substr(0, 48u << 10)));
    Settle(f.m);
    ASSERT_TRUE(b.Send(frameB.substr(0, 48u << 10)));
    Settle(f.m);
    ASSERT_TRUE(h.Send(Frame('M', idH, 1, Record(1, "onAtOnce"))));
    ASSERT_TRUE(RunUntil(f.m, [&] { return f.host.records.size() == 1; }));
    ASSERT_TRUE(b.Send(frameB.substr(48u << 10) + Frame('M', idB, 1, Record(1, "onB"))));
    Settle(f.m);
    EXPECT_EQ(f.host.records.size(), 1u);
    ASSERT_TRUE(a.Send(frameA.substr(48u << 10) + Frame('M', idA, 1, Record(1, "onA"))));
    ASSERT_TRUE(RunUntil(f.m, [&] { return f.host.records.size() == 3; }));
    EXPECT_EQ(Handler(f.host.records[0]), "onAtOnce");
    EXPECT_EQ(Handler(f.host.records[1]), "onA");
    EXPECT_EQ(Handler(f.host.records[2]), "onB");
    EXPECT_EQ(f.warnings.Count("Dropped a peer"), 0);
}

// The host's rules on their own, as tables: shares of the bound on
// unfinished frames and which frame is finished or dropped past it; a
// sender's share of another peer's queue; a peer refused a frame relieved by
// reading; a turn's share of the frames queued for peers.
TEST(ZRBINHostLimits, PolicyRules)
{
    ZRBINHostLimits limits;
    limits.iMaxUnfinishedBytes = 1000;
    ZRBINHostPolicy p;
    p.Configure(limits, 0);
    EXPECT_EQ(p.UnfinishedShare(4), 250u);
    EXPECT_EQ(p.UnfinishedShare(0), 1000u);
    struct
    {
        u32 held, share;
        bool finishing, read;
    } reads[] = {{0, 250, false, true}, {249, 250, false, true}, {250, 250, false, false}, {900, 250, true, true}};
    for (const auto& r : reads)
        EXPECT_EQ(ZRBINHostPolicy::ReadsUnfinished(r.held, r.share, r.finishing), r.read) << r.held;

    // Finished: the nearest to whole among those over the share (not C,
    // within it; not D, holding nothing). Dropped past twice the bound
    // (2,100 bytes held): the one holding the most, whatever its rate.
    Array<ZRBINHostPolicy::FrameLoad> loads;
    loads.Add({700, 0.0f, 0.0f, 500});
    loads.Add({1200, 0.0f, 0.0f, 300});
    loads.Add({200, 0.0f, 0.0f, 10});
    loads.Add({0, 0.0f, 0.0f, 0});
    EXPECT_EQ(ZRBINHostPolicy::PickFrameToFinish(loads, 250), 1);
    EXPECT_EQ(p.PickFrameToDrop(loads), 1);
    loads[1].iHeld = 0;
    EXPECT_EQ(ZRBINHostPolicy::PickFrameToFinish(loads, 250), 0);
    EXPECT_EQ(p.PickFrameToDrop(loads), -1); // 900: within the bound

    const ZRBINHostLimits defaults;
    p.Configure(defaults, 0);
    // A receiver's queue: 4 MiB of messages, 1 MiB with voice; 32 MiB in all.
    EXPECT_TRUE(p.FitsQueue((4u << 20) - 100, 100));
    EXPECT_FALSE(p.FitsQueue((4u << 20) - 100, 101));
    EXPECT_TRUE(p.FitsVoice((1u << 20) - 100, 100));
    EXPECT_FALSE(p.FitsVoice((1u << 20) - 100, 101));
    EXPECT_TRUE(p.FitsTotal((32u << 20) - 100, 100));
    EXPECT_FALSE(p.FitsTotal((32u << 20) - 100, 101));
    // An address's budget: 2 MiB a second, never above 2 MiB.
    struct
    {
        f64 budget;
        f32 seconds;
        f64 after;
    } budgets[] = {{0.0, 0.5f, 1048576.0}, {-1048576.0, 0.25f, -524288.0}, {1000.0, 2.0f, 2097152.0}};
    for (const auto& b : budgets)
        EXPECT_DOUBLE_EQ(p.RefillAddress(b.budget, b.seconds), b.after) << b.budget << " " << b.seconds;
    EXPECT_FALSE(p.IsUnread(14.99f));
    EXPECT_TRUE(p.IsUnread(15.0f));
    EXPECT_EQ(p.QueuedPerTurn(64), 128u);
    EXPECT_EQ(p.QueuedPerTurn(0), 8192u);
}

// With no descriptor left in the process, newcomers are accepted through the
// spare one and closed at once instead of hanging in the backlog; one line is
// logged until an accept works again. The user already there is served
// throughout. (What happens meanwhile is checked once descriptors are free
// again: reporting a failure needs some.)
TEST(ZRBINHostLimits, WithoutDescriptorsNewcomersAreTurnedAway)
{
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    RawPeer old(port);
    const u32 oldId = Admit(m, old);
    ASSERT_NE(oldId, 0u);

    DescriptorLimit limit;
    std::vector<int> fillers;
    const auto fill = [&] {
        for (int d; (d = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers.push_back(d);
    };
    const auto freeAll = [&] {
        for (int d : fillers)
            close(d);
        fillers.clear();
    };
    // Peers stay open to the end, so that no descriptor comes free meanwhile.
    std::vector<std::unique_ptr<RawPeer>> peers;
    ASSERT_TRUE(limit.Lower((rlim_t)OpenDescriptors() + 32));
    for (int episode = 1; episode <= 2; ++episode)
    {
        SCOPED_TRACE(episode);
        // The newcomers' own ends are made first: connecting needs no
        // descriptor, and none comes free for another thread to take.
        for (int i = 0; i < 2; ++i)
            peers.emplace_back(new RawPeer());
        for (size_t i = peers.size() - 2; i < peers.size(); ++i)
            peers[i]->s = socket(AF_INET, SOCK_STREAM, 0);
        fill();
        bool turnedAway[2];
        std::string got[2];
        for (int i = 0; i < 2; ++i)
        {
            RawPeer& newcomer = *peers[peers.size() - 2 + i];
            turnedAway[i] = newcomer.Connect(port) && TurnedAway(m, newcomer, got[i]);
        }
        const int logged = warnings.Count("Cannot accept peers (error code : 24)");
        const bool served = old.Send(Frame('M', oldId, 1, Record(1, "onStill"))) &&
                            RunUntil(m, [&] { return host.records.size() == (size_t)episode; });
        freeAll();
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_TRUE(turnedAway[i]) << i;
            EXPECT_EQ(got[i], "") << i;
        }
        EXPECT_EQ(logged, episode);
        EXPECT_TRUE(served);

        // Descriptors again: a newcomer is admitted.
        peers.emplace_back(new RawPeer(port));
        EXPECT_NE(Admit(m, *peers.back()), 0u);
    }
    limit.Restore();
    EXPECT_FALSE(IsClosed(old));
}

namespace {

// A voice frame of user carrying samples.
std::string Voice(u32 user, const std::string& samples)
{
    return Frame('N', user, 0, U32((u32)samples.size()) + U32(MessageBuilder::MakeAudioFormat(8000, 1)) + samples);
}

// What user's voice connection sends first: a voice frame, which names its
// user (it says no hello).
std::string FirstVoice(u32 user)
{
    return Voice(user, "hi");
}

// Occurrences of part in bytes.
size_t Occurrences(const std::string& bytes, const std::string& part)
{
    size_t n = 0;
    for (size_t at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// A voice connection is taken only for an admitted user that has none open,
// and goes when its user's connection goes: rounds of users that open their
// voice connections and close their message ones leave nothing behind.
TEST(ZRBINHostLimits, AVoiceConnectionGoesWithItsUser)
{
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    const int descriptors = OpenDescriptors();

    // For nobody admitted: closed at once.
    {
        RawPeer stray(port);
        ASSERT_TRUE(stray.Send(FirstVoice(77)));
        EXPECT_TRUE(Dropped(m, stray));
    }
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<RawPeer>> users, voices;
        for (int i = 0; i < 4; ++i)
        {
            users.emplace_back(new RawPeer(port));
            const u32 id = Admit(m, *users.back());
            ASSERT_NE(id, 0u);
            voices.emplace_back(new RawPeer(port));
            ASSERT_TRUE(voices.back()->Send(FirstVoice(id)));
            ASSERT_TRUE(RunUntil(m, [&] {
                return m.GetConnectionCount() == 2 + 2 * users.size() && m.GetPendingConnectionCount() == 0;
            }));
            // A second one for the same user is refused and closed.
            RawPeer twice(port);
            ASSERT_TRUE(twice.Send(FirstVoice(id)));
            EXPECT_TRUE(Dropped(m, twice));
        }
        EXPECT_TRUE(RunUntil(m, [&] { return m.GetConnectionCount() == 2 + 8; }));
        for (const auto& v : voices)
            EXPECT_FALSE(IsClosed(*v));
        users.clear();
        for (const auto& v : voices)
            EXPECT_TRUE(Dropped(m, *v));
        EXPECT_TRUE(RunUntil(m, [&] { return m.GetConnectionCount() == 2 && host.users.empty(); }));
    }
    EXPECT_EQ(warnings.Count("Refused a voice connection"), 1 + 3 * 4);
    EXPECT_LE(OpenDescriptors(), descriptors + 2);
}

namespace {

// A record about 1 KiB long whose handler names its place in a series.
std::string Numbered(u32 to, int i)
{
    char name[16];
    snprintf(name, sizeof(name), "onM%03d", i);
    return Record(to, (name + std::string(1000, 'x')).c_str());
}

// Frames a peer reads as they come, each handed on once whole (what was
// handed on is let go).
struct FrameStream
{
    std::string pending;
    using Take = std::function<void(const MessageBuilder::FrameInfo&, const std::string& payload)>;
    bool closed = false;
    // Reads at most most bytes that are there now (closed: the other end
    // closed the connection).
    void Read(RawPeer& p, const Take& take, size_t most = ~(size_t)0)
    {
        char buf[64u << 10];
        while (most && !closed)
        {
            const ssize_t n = recv(p.s, buf, std::min(sizeof(buf), most), MSG_DONTWAIT);
            closed = n == 0 || (n < 0 && errno != EAGAIN);
            if (n <= 0)
                break;
            pending.append(buf, (size_t)n);
            most -= (size_t)n;
        }
        MessageBuilder::FrameInfo f;
        u32 pos = 0;
        while (MessageBuilder::FindFrame((const u8*)pending.data(), (u32)pending.size(), pos, f) ==
               MessageBuilder::kFrameFound)
        {
            take(f, pending.substr(f.iStart + MessageBuilder::kHeaderSize, f.iPayloadLength));
            pos = f.End();
        }
        pending.erase(0, pos);
    }
};

// Peers that never read, each sending its bytes from a thread of its own (a
// send that waits while the host does not read); their connections are shut
// when it goes, which ends the sends.
struct Flood
{
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::thread> senders;
    // A peer admitted by m (from: its address; null for 127.0.0.1): its
    // identifier, 0 for none.
    u32 Join(ZRBINConnectionManager& m, int port, const char* from = nullptr)
    {
        peers.emplace_back(new RawPeer(port, 4096, from));
        return Admit(m, *peers.back());
    }
    void Send(size_t peer, const std::string& bytes)
    {
        RawPeer* p = peers[peer].get();
        senders.emplace_back([p, bytes] { p->Send(bytes); });
    }
    ~Flood()
    {
        for (auto& p : peers)
            shutdown(p->s, SHUT_RDWR);
        for (auto& t : senders)
            t.join();
    }
};

// The place in its series a record's handler names after prefix; -1 for
// another record.
int PlaceIn(const std::string& record, const char* prefix)
{
    const std::string h = Handler(record);
    return h.compare(0, strlen(prefix), prefix) == 0 ? atoi(h.c_str() + strlen(prefix)) : -1;
}

} // namespace

// A sender is never held back for another peer's queue. A, the player's own
// client, broadcasts 8 KB records and sends direct events to C, each in
// turn, while B reads 1 KiB now and then: C gets every direct event, in
// order, and A's client refuses none; B is served without a gap until its
// queue passes its bound, then dropped with a line, and C hears it leave.
// (Before, the host stopped reading A while 2 MiB of A's waited for B: C
// got almost nothing, and A's client refused records past its 8 MiB.)
TEST(ZRBINHostLimits, ASlowReaderNeverHoldsItsSenderBack)
{
    Warnings warnings;
    Recorder host, aGame;
    ZRBINConnectionManager m, a;
    m.Settings().iMaxQueuedBytes = 1u << 20;
    // Every peer here comes from 127.0.0.1: the address's reading budget is
    // no part of this. B and C answer no ping: on a loaded machine, where
    // this runs for most of a minute, the host's pings dropped C (15 s with
    // nothing for it to take) or B before its queue passed its bound.
    m.Settings().iAddressRate = m.Settings().iAddressBurst = 1u << 30;
    m.Settings().fPingAnswerTimeout = 600.0f;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    RawPeer b(port, 4096), c(port);
    const u32 idB = Admit(m, b), idC = Admit(m, c);
    ASSERT_NE(idB, 0u);
    ASSERT_NE(idC, 0u);
    FastTimers(a);
    a.SetListener(&aGame);
    a.SetHost(String("127.0.0.1"), (u32)port);
    ASSERT_TRUE(RunUntil(m, [&] {
        a.RunOneFrame();
        return aGame.localUser != 0 && host.users.count(aGame.localUser);
    }));
    const u32 idA = aGame.localUser;

    // 2,400 of each, about 20 MB in all: more than A's client, B's share
    // and the sockets held.
    const int kCount = 2400;
    const std::string pad(8000, 'b');
    int sent = 0, refused = 0, toC = 0, outOfOrder = 0, toB = 0, gapsB = 0, turn = 0;
    bool leaveOfB = false;
    FrameStream cIn, bIn;
    const FrameStream::Take takeB = [&](const MessageBuilder::FrameInfo& f, const std::string& payload) {
        if (f.iKind == MessageBuilder::kKindBroadcastMessage)
            gapsB += PlaceIn(payload, "onB") != toB++;
    };
    const bool all = RunUntil(m, [&] {
        a.RunOneFrame();
        // A sends no faster than the host takes its bytes: a loaded host's
        // slow frames would otherwise fill A's client past its own bound (a
        // host that stops reading A keeps it there, and C gets no more).
        const bool room = a.GetBufferRequest()->GetQueuedBytes() < ZRBINSendQueue::kClientBound / 2;
        for (int k = 0; room && k < 20 && sent < kCount; ++k, ++sent)
        {
            const std::string wide =
                Frame('C', idA, 0, Record(0, ("onB" + std::to_string(sent) + pad).c_str(), 34));
            const std::string direct = Frame('M', idA, idC, Numbered(idC, sent));
            refused += !a.SendAIMessagesToUser(idC, (u32)wide.size(), wide.data());
            refused += !a.SendAIMessagesToUser(idC, (u32)direct.size(), direct.data());
        }
        cIn.Read(c, [&](const MessageBuilder::FrameInfo& f, const std::string& payload) {
            if (f.iKind == MessageBuilder::kKindMessage && f.iUser == idA)
                outOfOrder += PlaceIn(payload, "onM") != toC++;
            leaveOfB = leaveOfB || (f.iKind == MessageBuilder::kKindSystem && f.iUser == idB &&
                                    f.iTarget == MessageBuilder::kCodeLeave);
        });
        if (++turn % 10 == 0)
            bIn.Read(b, takeB, 1024);
        return toC == kCount && leaveOfB;
    }, 120000); // about 15 s alone, near a minute on a loaded machine
    EXPECT_TRUE(all) << toC << " direct events of " << kCount << ", " << refused << " refused";
    // What B was sent before it was dropped (through its 4 KB receive
    // buffer, a turn at a time: past 10 s on a loaded machine).
    EXPECT_TRUE(RunUntil(m, [&] {
        bIn.Read(b, takeB);
        return bIn.closed;
    }, 60000));
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(gapsB, 0);
    EXPECT_GT(toB, 0);
    EXPECT_TRUE(leaveOfB);
    EXPECT_FALSE(host.users.count(idB));
    EXPECT_EQ(warnings.Count(("Dropped user " + std::to_string(idB) + " : past its queue's bound").c_str()), 1);
    EXPECT_TRUE(host.users.count(idA));
    EXPECT_TRUE(host.users.count(idC));
}

// A peer whose connection fails is dropped at once (the clock stands still:
// not after failures some seconds apart), with a line, and the others hear
// it leave; one that left first goes quietly.
TEST(ZRBINHostLimits, APeerWhoseConnectionFailsIsDroppedAtOnce)
{
    StillClock clock;
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    RawPeer c(port);
    const u32 idC = Admit(m, c);
    std::unique_ptr<RawPeer> gone(new RawPeer(port)), leaving(new RawPeer(port));
    const u32 idG = Admit(m, *gone), idL = Admit(m, *leaving);
    ASSERT_NE(idG, 0u);
    ASSERT_NE(idL, 0u);
    std::string got;
    gone.reset();
    EXPECT_TRUE(RunUntil(m, [&] { return HasSystemFrame(got += c.Read(5), idG, MessageBuilder::kCodeLeave); }));
    EXPECT_FALSE(host.users.count(idG));
    ASSERT_TRUE(leaving->Send(Frame('S', idL, MessageBuilder::kCodeLeave, "")));
    EXPECT_TRUE(RunUntil(m, [&] { return HasSystemFrame(got += c.Read(5), idL, MessageBuilder::kCodeLeave); }));
    leaving.reset();
    EXPECT_TRUE(RunUntil(m, [&] { return m.GetConnectionCount() == 3; }));
    EXPECT_EQ(CountSystemFrames(got, idL, MessageBuilder::kCodeLeave), 1);
    EXPECT_EQ(warnings.Count(("Dropped user " + std::to_string(idG) + " : its connection failed").c_str()), 1);
    EXPECT_EQ(warnings.Count("Dropped"), 1);
    EXPECT_TRUE(host.users.count(idC));
}

// The identities of one address that flood are read only as fast as its
// budget allows, so what they make the host send a reader stays near it:
// here the clock stands still and the budget is never refilled, so they are
// read for about 64 KiB in all; a peer of another address is read
// meanwhile, and the reader stays.
TEST(ZRBINHostLimits, AFloodFromOneAddressIsReadAtItsBudget)
{
    StillClock clock;
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    m.Settings().iAddressBurst = 64u << 10;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    RawPeer reader(port, 4096), other(port, 0, "127.0.0.3");
    ASSERT_NE(Admit(m, reader), 0u);
    const u32 idO = Admit(m, other);
    ASSERT_NE(idO, 0u);
    Flood flood;
    for (size_t i = 0; i < 4; ++i)
    {
        const u32 id = flood.Join(m, port, "127.0.0.2");
        ASSERT_NE(id, 0u);
        std::string all;
        for (int k = 0; k < 40; ++k)
            all += Frame('C', id, 0, Record(0, ("onFlood" + std::string(8000, 'f')).c_str(), 34));
        flood.Send(i, all);
    }
    // The host's own user hears each record read: until no more comes for a
    // second of turns.
    size_t heard = 0;
    auto still = std::chrono::steady_clock::now();
    RunUntil(m, [&] {
        if (host.records.size() != heard)
            still = std::chrono::steady_clock::now();
        heard = host.records.size();
        return std::chrono::steady_clock::now() - still > std::chrono::seconds(1);
    }, 20000);
    ASSERT_TRUE(other.Send(Frame('M', idO, 1, Record(1, "onOther"))));
    EXPECT_TRUE(RunUntil(m, [&] { return Handler(host.records.back()) == "onOther"; }));
    // 64 KiB read, and one read of a connection past it (16 KiB at most
    // here): 10 records of 8 KB, of the 160 sent.
    EXPECT_LE(heard, 10u);
    EXPECT_EQ(warnings.Count("Dropped"), 0);
    EXPECT_EQ(host.users.size(), 6u);
}

// Every copy of a broadcast counts against the host's total before it is
// made: peers that never read, broadcasting 60 KB records, never make the
// host queue more than its total; the one holding the most goes each time
// (with a line) to make room.
TEST(ZRBINHostLimits, EveryCopyCountsAgainstTheTotal)
{
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    m.Settings().iMaxQueuedTotal = 1u << 20;
    m.Settings().iAddressRate = m.Settings().iAddressBurst = 1u << 30;
    // The peers answer no ping: on a loaded machine the host's pings would
    // drop them all (15 s) before four of its lines came.
    m.Settings().fPingAnswerTimeout = 600.0f;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    Flood flood;
    std::vector<u32> ids;
    for (int i = 0; i < 8; ++i)
    {
        ids.push_back(flood.Join(m, port));
        ASSERT_NE(ids.back(), 0u);
    }
    // 30 records each: the host's sockets to the 7 others take up to a few
    // MB each whatever their peers read, and with 10 the total was at times
    // met only three times.
    for (size_t i = 0; i < ids.size(); ++i)
    {
        std::string all;
        for (int k = 0; k < 30; ++k)
            all += Frame('C', ids[i], 0, Record(0, ("onWide" + std::string(60000, 'w')).c_str(), 34));
        flood.Send(i, all);
    }
    u64 most = 0;
    RunUntil(m, [&] {
        most = std::max(most, m.GetQueuedBytes());
        return warnings.Count("the host's queues are full") >= 4;
    }, 60000);
    EXPECT_LE(most, 1u << 20);
    EXPECT_GE(warnings.Count("the host's queues are full"), 4);
}

// A peer that takes none of what is queued for it for 15 seconds is dropped
// with a line saying so (the host's own messages are queued for it
// meanwhile, each answered true); another user is served throughout.
TEST(ZRBINHostLimits, APeerThatReadsNothingIsDropped)
{
    StillClock clock;
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    m.Settings().iMaxQueuedBytes = 16u << 20;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    ASSERT_EQ(m.Settings().fUnreadTimeout, 15.0f);
    RawPeer reader(port), deaf(port, 4096);
    const u32 idR = Admit(m, reader), idD = Admit(m, deaf);
    ASSERT_NE(idR, 0u);
    ASSERT_NE(idD, 0u);
    // 4 MiB, more than the sockets take, within its queue's bound.
    const std::string f = Frame('M', 1, idD, std::string(8u << 10, 'q'));
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE(m.SendAIMessagesToUser(idD, (u32)f.size(), f.data()));
    // Until the sockets take no more for two seconds: on a loaded machine
    // the worker, starved for half a second, went on filling them after the
    // clock had moved, which started the unread time again at 14.9 s (and
    // the still clock never reached 15 s past it).
    u64 left = 0;
    ASSERT_TRUE(RunUntilQueuesSettle(m, left, 2000));
    ASSERT_GT(left, 0u);

    clock.Advance(14.9);
    Settle(m);
    EXPECT_TRUE(host.users.count(idD));
    clock.Advance(0.1);
    EXPECT_TRUE(RunUntil(m, [&] { return !host.users.count(idD); }));
    EXPECT_TRUE(Dropped(m, deaf));
    EXPECT_EQ(warnings.Count(("Dropped user " + std::to_string(idD) + " : it read nothing for 15 seconds").c_str()), 1);
    EXPECT_TRUE(RunUntil(m, [&] { return m.GetQueuedBytes() == 0; }));
    const std::string toReader = Frame('M', 1, idR, Record(idR, "onServed"));
    ASSERT_TRUE(m.SendAIMessagesToUser(idR, (u32)toReader.size(), toReader.data()));
    std::string got;
    EXPECT_TRUE(RunUntil(m, [&] { return (got += reader.Read(5)).find(toReader) != std::string::npos; }));
    EXPECT_TRUE(host.users.count(idR));
}

namespace {
// The scenes users were seen in, in order.
struct SceneRecorder : Recorder
{
    std::vector<u32> scenes;
    std::vector<size_t> scenesAtRecord; // scenes seen when each record came
    std::vector<std::pair<u32, std::vector<u32>>> lists; // voice lists: sender, users
    u32 heard = 0;
    size_t recordsAtLeave = 0; // records received when the last leave was told
    void OnUserScene(u32 u, u32 s) override
    {
        Recorder::OnUserScene(u, s);
        if (s)
            scenes.push_back(s);
    }
    void OnUserLeft(u32 u) override
    {
        Recorder::OnUserLeft(u);
        recordsAtLeave = records.size();
    }
    void OnAIMessages(CommandBuffer& in) override
    {
        const size_t before = records.size();
        Recorder::OnAIMessages(in);
        scenesAtRecord.resize(records.size(), scenes.size());
        (void)before;
    }
    void OnVoiceList(u32 u, const Array<u32>& list) override
    {
        lists.emplace_back(u, std::vector<u32>(list.GetData(), list.GetData() + list.GetCount()));
    }
    void OnAudioStream(u32, const u8*, u32, u32, u32) override { ++heard; }
};
} // namespace

// A burst of small frames is handled over several frames of the main thread,
// a turn's worth (64 system frames of a connection) per frame, none lost and
// in order: a message sent after them comes after them. Another user is
// served meanwhile.
TEST(ZRBINHostLimits, ABurstOfSmallFramesIsHandledOverSeveralFrames)
{
    SceneRecorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    RawPeer busy(port), other(port);
    const u32 id = Admit(m, busy), idOther = Admit(m, other);
    ASSERT_NE(id, 0u);
    ASSERT_NE(idOther, 0u);
    ASSERT_EQ(m.Settings().iFramesPerTurn, 64u);

    const u32 count = 3000;
    std::string burst;
    for (u32 i = 1; i <= count; ++i)
        burst += Frame('S', id, MessageBuilder::kCodeScene, U32(i));
    burst += Frame('M', id, 1, Record(1, "onAfterBurst"));
    ASSERT_TRUE(busy.Send(burst));
    ASSERT_TRUE(other.Send(Frame('M', idOther, 1, Record(1, "onMeanwhile"))));
    // RunUntil runs one frame before each check.
    size_t most = 0, frames = 0, seen = 0;
    ASSERT_TRUE(RunUntil(m, [&] {
        most = std::max(most, host.scenes.size() - seen);
        frames += host.scenes.size() > seen;
        seen = host.scenes.size();
        return host.records.size() == 2;
    }));
    EXPECT_LE(most, 64u);
    EXPECT_GE(frames, (size_t)count / 64);
    ASSERT_EQ(host.scenes.size(), count);
    for (u32 i = 0; i < count; ++i)
        ASSERT_EQ(host.scenes[i], i + 1) << i;
    // The other user's message did not wait for the burst.
    EXPECT_EQ(Handler(host.records[0]), "onMeanwhile");
    EXPECT_LT(host.scenesAtRecord[0], (size_t)count);
    EXPECT_EQ(Handler(host.records[1]), "onAfterBurst");
    EXPECT_EQ(host.scenesAtRecord[1], (size_t)count);
    EXPECT_EQ(host.users[id], count);
}

namespace {
// A host handing its game 8 records a frame, with a peer that floods it and
// another: 4 connections (the host's own two and theirs).
struct FloodedHost
{
    SceneRecorder host;
    ZRBINConnectionManager m;
    std::unique_ptr<RawPeer> flood, other;
    u32 id = 0, idOther = 0;
    void Start()
    {
        m.Settings().iRecordsPerFrame = 8;
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
        flood.reset(new RawPeer(port));
        other.reset(new RawPeer(port));
        id = Admit(m, *flood);
        idOther = Admit(m, *other);
        ASSERT_NE(id, 0u);
        ASSERT_NE(idOther, 0u);
        ASSERT_EQ(m.GetConnectionCount(), 4u);
    }
    // The flood's records to the host's user, named "onF" and their number,
    // with a scene move after every sceneEvery of them (none for 0).
    std::string Burst(int count, int sceneEvery) const
    {
        std::string burst;
        for (int i = 0; i < count; ++i)
        {
            burst += Frame('M', id, 1, Record(1, ("onF" + std::to_string(i)).c_str()));
            if (sceneEvery && (i + 1) % sceneEvery == 0)
                burst += Frame('S', id, MessageBuilder::kCodeScene, U32(7 + (i / sceneEvery) % 2));
        }
        return burst;
    }
    // Runs frames until the game got total records; most: the most it got
    // in one frame.
    bool RunUntilHanded(size_t total, size_t& most)
    {
        size_t seen = 0;
        most = 0;
        return RunUntil(m, [&] {
            most = std::max(most, host.records.size() - seen);
            seen = host.records.size();
            return seen == total;
        });
    }
};
} // namespace

// What a peer sent before a scene move or its leave goes to the host's game
// ahead of it, but still within the frame's share: a scene frame after each
// run of records (cheap) took the whole run past it, and so would a leave
// after a burst (a peer that floods, leaves and comes back would hold a
// frame of the game for its whole backlog each time). every: records
// between scene frames (0: none); the leave follows the last record. A
// peer that also closes its connection is waited for while its backlog is
// handled, a share a frame, however long that takes past the wait for a
// departing connection's last input (here far shorter than the backlog's
// frames): handed a share a frame against a wait from its end, the
// backlog was given up.
TEST(ZRBINHostLimits, SceneFramesOrALeaveAfterRecordsKeepThemWithinTheFramesShare)
{
    const struct
    {
        int every;
        bool leave;
        bool closes;
    } cases[] = {{8, false, false}, {50, false, false}, {0, true, false}, {0, true, true}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.every) + (k.leave ? " and a leave" : "") + (k.closes ? ", closed" : ""));
        FloodedHost f;
        ASSERT_NO_FATAL_FAILURE(f.Start());
        const int count = 400;
        std::string burst = f.Burst(count, k.every);
        if (k.leave)
            burst += Frame('S', f.id, MessageBuilder::kCodeLeave, "");
        // 400 records at 2 a frame: 200 frames, each at least 5 ms apart.
        if (k.closes)
            f.m.Settings().fAdmissionTimeout = 0.3f;
        ASSERT_TRUE(f.flood->Send(burst));
        if (k.closes)
            shutdown(f.flood->s, SHUT_WR); // its end follows what it sent
        size_t most = 0;
        ASSERT_TRUE(f.RunUntilHanded(count, most));
        ASSERT_TRUE(RunUntil(f.m, [&] { return f.host.left.size() == (k.leave ? 1u : 0u); }));
        EXPECT_LE(most, 8u);
        // Each record before the scene frames and the leave sent after it.
        for (int i = 0; i < count; ++i)
        {
            ASSERT_EQ(Handler(f.host.records[i]), "onF" + std::to_string(i));
            if (k.every)
                ASSERT_EQ(f.host.scenesAtRecord[i], (size_t)(i / k.every)) << i;
        }
        if (k.leave)
            EXPECT_EQ(f.host.recordsAtLeave, (size_t)count);
    }
}

// A peer that flooded the host's user has its link cut and comes straight
// back from its address, claiming its identifier: its hello waits while the
// records it sent before the cut go to the game a share a frame. Back within
// the time its place is kept (here 1 s of the host's frames), it takes its
// place again, and the game gets every record, however many frames they
// take (here 400 of them, 2 s at least).
TEST(ZRBINHostLimits, AClientCutAfterAFloodTakesItsPlaceBackWhileItsBacklogIsHandled)
{
    Warnings w;
    FloodedHost f;
    f.m.Settings().fReturnWait = 1.0f;
    ASSERT_NO_FATAL_FAILURE(f.Start());
    f.m.Settings().fAdmissionTimeout = 0.3f;
    const int count = 800;
    ASSERT_TRUE(f.flood->Send(f.Burst(count, 0)));
    shutdown(f.flood->s, SHUT_WR); // its end follows what it sent
    // Back once the host saw the cut (before, its claim is of a live user's
    // identifier).
    ASSERT_TRUE(RunUntil(f.m, [&] { return w.Count("its connection failed") == 1; }));
    RawPeer back(f.m.GetHostPort());
    ASSERT_TRUE(back.Send(Frame('S', f.id, MessageBuilder::kCodeHello, U32(42))));
    std::string answer;
    bool closed = false;
    RunUntil(
        f.m,
        [&] {
            answer += back.Read(1);
            closed = closed || IsClosed(back);
            return closed || (IdFromAnswer(answer) && f.host.records.size() == (size_t)count);
        },
        30000);
    EXPECT_FALSE(closed);
    EXPECT_EQ(IdFromAnswer(answer), f.id);
    EXPECT_EQ(f.host.records.size(), (size_t)count);
    EXPECT_EQ(w.Count("Gave up the queue kept"), 0);
    EXPECT_EQ(w.Count("Refused user identifier"), 0);
    EXPECT_EQ(w.Count("Dropped what user"), 0);
}

// Messages to the host's own user reach its game at most a frame's share
// at a time (here 8 a frame, 2 for each of 4 connections), the rest in the
// next frames: a flood of them holds no frame of the game for long, each
// sender's arrive whole and in order, and a user sending a few meanwhile is
// not kept waiting for the flood to end.
TEST(ZRBINHostLimits, MessagesToTheHostsUserAreHandedOnAFramesShareAtATime)
{
    FloodedHost f;
    ASSERT_NO_FATAL_FAILURE(f.Start());
    const int count = 400;
    ASSERT_TRUE(f.flood->Send(f.Burst(count, 0)));
    std::string few;
    for (int i = 0; i < 5; ++i)
        few += Frame('M', f.idOther, 1, Record(1, ("onO" + std::to_string(i)).c_str()));
    ASSERT_TRUE(f.other->Send(few));
    size_t most = 0;
    ASSERT_TRUE(f.RunUntilHanded(count + 5, most));
    EXPECT_LE(most, 8u);
    std::vector<std::string> fromFlood, fromOther;
    size_t lastOther = 0;
    for (size_t i = 0; i < f.host.records.size(); ++i)
    {
        const std::string h = Handler(f.host.records[i]);
        if (h.compare(0, 3, "onO") == 0)
        {
            fromOther.push_back(h);
            lastOther = i;
        }
        else
            fromFlood.push_back(h);
    }
    ASSERT_EQ(fromFlood.size(), (size_t)count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(fromFlood[i], "onF" + std::to_string(i));
    EXPECT_EQ(fromOther, std::vector<std::string>({"onO0", "onO1", "onO2", "onO3", "onO4"}));
    EXPECT_LT(lastOther, (size_t)count / 2);
}

// A connection's frames in a frame of the main thread stop once they made
// the host queue its share of the frames for peers: with 4 connections
// (the host's two and two users) and 16 frames a frame, 4 each; a scene is
// sent on to both users, so 2 scenes a frame, none lost and in order.
TEST(ZRBINHostLimits, AFramesWorkIsSharedByTheFramesItQueues)
{
    SceneRecorder host;
    ZRBINConnectionManager m;
    m.Settings().iQueuedPerFrame = 16;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    RawPeer busy(port), other(port);
    const u32 id = Admit(m, busy), idOther = Admit(m, other);
    ASSERT_NE(id, 0u);
    ASSERT_NE(idOther, 0u);
    ASSERT_EQ(m.GetConnectionCount(), 4u);

    const u32 count = 100;
    std::string burst;
    for (u32 i = 1; i <= count; ++i)
        burst += Frame('S', id, MessageBuilder::kCodeScene, U32(i));
    ASSERT_TRUE(busy.Send(burst));
    size_t most = 0, seen = 0;
    std::string heard;
    ASSERT_TRUE(RunUntil(m, [&] {
        most = std::max(most, host.scenes.size() - seen);
        seen = host.scenes.size();
        heard += other.Read(0);
        return seen == count && CountSystemFrames(heard, id, MessageBuilder::kCodeScene) == (int)count;
    }));
    EXPECT_EQ(most, 2u);
    for (u32 i = 0; i < count; ++i)
        ASSERT_EQ(host.scenes[i], i + 1) << i;
}

// A frame of the main thread stops handling once its time is spent (here
// each scene takes 3 ms of an 8 ms frame: three scenes a frame), and the
// next goes on with the connection after the one cut short: two busy users
// take turns (the one with fewer frames is not kept waiting for the other's
// to end), none lost and each in order.
TEST(ZRBINHostLimits, AFramesWorkStopsAtItsTimeAndConnectionsTakeTurns)
{
    struct SlowScenes : SceneRecorder
    {
        StillClock* clock = nullptr;
        std::vector<u32> from;
        void OnUserScene(u32 u, u32 s) override
        {
            SceneRecorder::OnUserScene(u, s);
            if (s)
                from.push_back(u);
            clock->Advance(0.003);
        }
    };
    StillClock clock;
    SlowScenes host;
    host.clock = &clock;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartSteadyHost(m, host, port));
    ASSERT_EQ(m.Settings().fWorkPerFrame, 0.008f);
    RawPeer a(port), b(port);
    const u32 idA = Admit(m, a), idB = Admit(m, b);
    ASSERT_NE(idA, 0u);
    ASSERT_NE(idB, 0u);
    // A has ten times B's frames: B's are read long before A's are handled.
    const u32 countA = 300, countB = 30;
    std::string burstA, burstB;
    for (u32 i = 1; i <= countA; ++i)
        burstA += Frame('S', idA, MessageBuilder::kCodeScene, U32(i));
    for (u32 i = 1; i <= countB; ++i)
        burstB += Frame('S', idB, MessageBuilder::kCodeScene, U32(1000 + i));
    ASSERT_TRUE(a.Send(burstA));
    ASSERT_TRUE(b.Send(burstB));
    size_t most = 0, seen = 0;
    ASSERT_TRUE(RunUntil(m, [&] {
        most = std::max(most, host.scenes.size() - seen);
        seen = host.scenes.size();
        return seen == countA + countB;
    }));
    EXPECT_EQ(most, 3u);
    // Turns: while both users have frames in, neither is served for longer
    // than a turn or two while the other waits (before the other's bytes
    // are read one is served alone).
    std::vector<u32> nextA, nextB;
    for (size_t k = 0; k < host.from.size(); ++k)
        (host.from[k] == idA ? nextA : nextB).push_back(host.scenes[k]);
    const auto firstOf = [&](u32 id) { return std::find(host.from.begin(), host.from.end(), id) - host.from.begin(); };
    const auto lastOf = [&](u32 id) { return host.from.rend() - std::find(host.from.rbegin(), host.from.rend(), id); };
    EXPECT_LT(firstOf(idB), lastOf(idA));
    const size_t from = std::max(firstOf(idA), firstOf(idB)), to = std::min(lastOf(idA), lastOf(idB));
    u32 run = 0, longestRun = 0;
    for (size_t k = from; k < to; ++k)
    {
        run = (k > from && host.from[k] == host.from[k - 1]) ? run + 1 : 1;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_LE(longestRun, 6u);
    ASSERT_EQ(nextA.size(), countA);
    ASSERT_EQ(nextB.size(), countB);
    for (u32 i = 0; i < countA; ++i)
        ASSERT_EQ(nextA[i], i + 1);
    for (u32 i = 0; i < countB; ++i)
        ASSERT_EQ(nextB[i], 1000 + i + 1);
}

// A voice list reaches the game as sent, each user once in the order first
// named, and a voice frame reaches each receiver once, on its voice
// connection when it has one, however often the list names it. A list
// naming more different users than a session can know keeps the first of
// them.
TEST(ZRBINHostLimits, AVoiceListNamesEachUserOnce)
{
    Warnings warnings;
    SceneRecorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    RawPeer speaker(port), listener(port), voice(port), quiet(port);
    const u32 idS = Admit(m, speaker), idL = Admit(m, listener), idQ = Admit(m, quiet);
    ASSERT_NE(idS, 0u);
    ASSERT_NE(idL, 0u);
    ASSERT_NE(idQ, 0u);
    ASSERT_TRUE(voice.Send(FirstVoice(idL)));
    ASSERT_TRUE(RunUntil(m, [&] { return m.GetConnectionCount() == 2 + 4 && m.GetPendingConnectionCount() == 0; }));

    // The listener 3,000 times, the host twice, the speaker itself once.
    std::string names;
    for (int i = 0; i < 3000; ++i)
        names += U32(idL);
    names += U32(1) + U32(idS) + U32(1);
    ASSERT_TRUE(speaker.Send(Frame('S', idS, MessageBuilder::kCodeVoiceList, U32(0) + U32(3003) + names)));
    const std::string first = Voice(idS, "first"), second = Voice(idS, "second");
    ASSERT_TRUE(speaker.Send(first + second));
    std::string heard;
    ASSERT_TRUE(RunUntil(m, [&] { return (heard += voice.Read(5)).find(second) != std::string::npos; }));
    EXPECT_EQ(Occurrences(heard, first), 1u);
    ASSERT_TRUE(RunUntil(m, [&] { return host.heard == 2; }));
    ASSERT_EQ(host.lists.size(), 1u);
    EXPECT_EQ(host.lists[0].first, idS);
    EXPECT_EQ(host.lists[0].second, (std::vector<u32>{idL, 1, idS}));

    // More entries than a session's users, all of one user: taken.
    const u32 many = ZRBINConnectionManager::kMaxUsers + 1;
    names.clear();
    for (u32 i = 0; i < many; ++i)
        names += U32(idQ);
    ASSERT_TRUE(speaker.Send(Frame('S', idS, MessageBuilder::kCodeVoiceList, U32(0) + U32(many) + names)));
    const std::string third = Voice(idS, "third");
    ASSERT_TRUE(speaker.Send(third));
    std::string atQuiet;
    ASSERT_TRUE(RunUntil(m, [&] { return (atQuiet += quiet.Read(5)).find(third) != std::string::npos; }));
    ASSERT_EQ(host.lists.size(), 2u);
    EXPECT_EQ(host.lists[1].second, std::vector<u32>{idQ});

    // One more different user than a session can know, the host first and
    // the listener last: the first kMaxUsers are kept, the listener is left
    // out.
    names = U32(1);
    for (u32 i = 0; i + 2 < many; ++i)
        names += U32(100000 + i);
    names += U32(idL);
    ASSERT_TRUE(speaker.Send(Frame('S', idS, MessageBuilder::kCodeVoiceList, U32(0) + U32(many) + names)));
    const std::string fourth = Voice(idS, "fourth");
    ASSERT_TRUE(speaker.Send(fourth));
    ASSERT_TRUE(RunUntil(m, [&] { return host.lists.size() == 3 && host.heard == 3; }));
    EXPECT_EQ(warnings.Count("Cut a voice list"), 1);
    ASSERT_EQ(host.lists[2].second.size(), (size_t)ZRBINConnectionManager::kMaxUsers);
    EXPECT_EQ(host.lists[2].second.front(), 1u);
    EXPECT_EQ(host.lists[2].second.back(), 100000u + ZRBINConnectionManager::kMaxUsers - 2);
    EXPECT_EQ((heard += voice.Read(100)).find(fourth), std::string::npos);
    // Nothing came on the listener's message connection either.
    EXPECT_EQ(listener.Read(50).find(first), std::string::npos);
}

namespace {
// A host whose user speaker has the user reader (a small receive buffer, and
// it reads only when told) as its voice list.
struct SpeakerAndReader
{
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    RawPeer speaker, reader;
    u32 idS = 0, idR = 0;

    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
        RawPeer s(port), r(port, 4096);
        std::swap(speaker.s, s.s);
        std::swap(reader.s, r.s);
        idS = Admit(m, speaker);
        idR = Admit(m, reader);
        ASSERT_NE(idS, 0u);
        ASSERT_NE(idR, 0u);
        ASSERT_TRUE(speaker.Send(Frame('S', idS, MessageBuilder::kCodeVoiceList, U32(0) + U32(1) + U32(idR))));
    }
    // Sends voice again and again as the speaker's socket takes it (frames
    // keep running: a send that waits would wait for ever once the host,
    // whose frames relay the voice, stops reading the speaker until they
    // run), until done; whether it came within ms.
    bool SpeakUntil(const std::string& voice, const std::function<bool()>& done, int ms)
    {
        std::string unsent;
        return RunUntil(m, [&] {
            if (unsent.empty())
                unsent = voice;
            const ssize_t n = send(speaker.s, unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                unsent.erase(0, (size_t)n);
            return done();
        }, ms);
    }
    // Voice frames sent by Speak, and what the reader took.
    size_t sent = 0;
    int marks = 0;
    std::string got;
    // count voice frames, then a message that shows they were relayed.
    bool Speak(const std::string& voice, int count)
    {
        std::string bytes;
        for (int i = 0; i < count; ++i)
            bytes += voice;
        const std::string mark = "onMark" + std::to_string(++marks);
        if (!speaker.Send(bytes + Frame('M', idS, 1, Record(1, mark.c_str()))))
            return false;
        sent += count;
        return RunUntil(m, [&] { return !host.records.empty() && Handler(host.records.back()) == mark; });
    }
    // The reader takes what its queue held, a little at a time (its socket
    // stays nearly full, the queue keeps room for two frames of size), or
    // all.
    bool Drain(bool all, size_t size)
    {
        return RunUntil(m, [&] {
            if (all)
                got += reader.Read(5);
            char b[4096];
            const ssize_t n = recv(reader.s, b, sizeof(b), MSG_DONTWAIT);
            if (n > 0)
                got.append(b, (size_t)n);
            return all ? m.GetQueuedBytes() == 0 : m.GetQueuedBytes() + 2 * size <= (64u << 10);
        }, 30000);
    }
    // Speaks until the reader's socket is full and its queue stays: more
    // voice is refused.
    void FillReader(const std::string& voice)
    {
        u64 left = 0;
        for (int i = 0; i < 200 && left == 0; ++i)
        {
            ASSERT_TRUE(Speak(voice, 30));
            if (m.GetQueuedBytes() > 0)
            {
                ASSERT_TRUE(RunUntilQueuesSettle(m, left));
            }
        }
        ASSERT_GT(left, 0u);
    }
};
} // namespace

// Voice relayed to a user whose queue has no room for it is refused with a
// line naming its sender and receiver: once while the refusals go on (voice
// comes several frames a second), and again only after the receiver took
// some.
TEST(ZRBINHostLimits, RelayedVoiceAReceiverHasNoRoomForIsRefusedAloud)
{
    StillClock clock;
    Warnings warnings;
    SpeakerAndReader h;
    h.m.Settings().iMaxQueuedVoice = 64u << 10;
    // The clock stands still: the speaker's address is read without a budget.
    h.m.Settings().iAddressBurst = 1u << 30;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ZRBINConnectionManager& m = h.m;
    const u32 idS = h.idS, idR = h.idR;
    const std::string voice = Voice(idS, std::string(8000, 'v'));
    // (A line after the first also counts what was refused since the last.)
    const std::string line = "Refused voice from user " + std::to_string(idS) + " to user " + std::to_string(idR) +
                             " : its queue has no room for it (more is refused until it takes some; said at most every 10 "
                             "seconds)";
    const auto speakUntilSaid = [&](int count) {
        return h.SpeakUntil(voice, [&] { return warnings.Count(line.c_str()) >= count; }, 60000);
    };
    ASSERT_TRUE(speakUntilSaid(1));
    // More voice, all of it refused, then a message that shows it was
    // relayed.
    std::string more;
    for (int i = 0; i < 30; ++i)
        more += voice;
    ASSERT_TRUE(h.speaker.Send(more + Frame('M', idS, 1, Record(1, "onMark"))));
    ASSERT_TRUE(RunUntil(m, [&] { return !h.host.records.empty() && Handler(h.host.records.back()) == "onMark"; }));
    RunUntil(m, [] { return false; }, 200);
    EXPECT_EQ(warnings.Count(line.c_str()), 1);
    // The reader takes all it was sent; voice is taken again, then refused
    // again: said again 10 seconds after the last line, not before. What was
    // refused since that line is said once the gap has passed (before the
    // next line, which then counts none).
    const auto drain = [&] {
        return RunUntil(m, [&] {
            h.reader.Read(5);
            return m.GetQueuedBytes() == 0;
        }, 30000);
    };
    ASSERT_TRUE(drain());
    ASSERT_TRUE(h.speaker.Send(more + Frame('M', idS, 1, Record(1, "onMark2"))));
    ASSERT_TRUE(RunUntil(m, [&] { return !h.host.records.empty() && Handler(h.host.records.back()) == "onMark2"; }));
    EXPECT_EQ(warnings.Count(line.c_str()), 1);
    ASSERT_TRUE(drain());
    clock.Advance(10.0);
    EXPECT_TRUE(speakUntilSaid(2));
    EXPECT_EQ(warnings.Count(("Refused voice to user " + std::to_string(idR) + " : ").c_str()), 1);
    EXPECT_EQ(warnings.Count((line + ".").c_str()), 2);
    EXPECT_EQ(warnings.Count("Refused voice"), 3);
}

// A run of refusals that began within the gap after the last line is said
// once the gap has passed, while it goes on, with the count of the voice
// frames refused since the last line; the line says which bound refused it.
TEST(ZRBINHostLimits, VoiceRefusalsHeldBackByTheGapAreSaidAndCounted)
{
    struct Case
    {
        const char* name;
        u32 voiceBound, total;
        const char* why;
    };
    const Case cases[] = {
        {"the receiver's bound", 64u << 10, 32u << 20,
         "its queue has no room for it (more is refused until it takes some;"},
        {"the host's total", 1u << 20, 64u << 10,
         "the host's queues are full (more is refused until they have room;"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StillClock clock;
        Warnings warnings;
        SpeakerAndReader h;
        h.m.Settings().iMaxQueuedVoice = c.voiceBound;
        h.m.Settings().iMaxQueuedTotal = c.total;
        // The clock stands still: the speaker's address is read without a
        // budget.
        h.m.Settings().iAddressBurst = 1u << 30;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        const std::string voice = Voice(h.idS, std::string(8000, 'v'));
        const std::string line = "Refused voice from user " + std::to_string(h.idS) + " to user " +
                                 std::to_string(h.idR) + " : " + c.why + " said at most every 10 seconds)";
        const auto speak = [&](int count) { return h.Speak(voice, count); };
        const auto drain = [&](bool all) { return h.Drain(all, voice.size()); };
        // The reader reads nothing: its queue fills, and the first refusal
        // is said at once.
        for (int i = 0; i < 8 && warnings.Count("Refused voice") == 0; ++i)
            ASSERT_TRUE(speak(30));
        EXPECT_EQ(warnings.Count((line + ".").c_str()), 1);
        // It takes its queue; 5 s later voice is taken, then refused again:
        // not said yet. Once its socket is full (the queue stays), more is
        // refused.
        ASSERT_TRUE(drain(false));
        clock.Advance(5.0);
        ASSERT_NO_FATAL_FAILURE(h.FillReader(voice));
        ASSERT_TRUE(speak(10));
        EXPECT_EQ(warnings.Count("Refused voice"), 1);
        // 11 s after the line, the same run goes on: said now.
        clock.Advance(6.0);
        ASSERT_TRUE(speak(1));
        ASSERT_EQ(warnings.Count("Refused voice"), 2);
        // What was relayed all reaches the reader; the rest was refused, of
        // which the two lines named one each.
        ASSERT_TRUE(drain(true));
        h.got += h.reader.Read(200);
        const size_t relayed = Occurrences(h.got, voice);
        ASSERT_GE(h.sent, relayed + 3);
        EXPECT_EQ(warnings.Count(
                      (line + "; " + std::to_string(h.sent - relayed - 2) + " more refused since the last line.").c_str()),
                  1);
    }
}

// Voice refusals held back by the gap after the last line are said, with
// their count, though no refusal follows to say them: once the gap has
// passed when the receiver took voice again (the run ended), once no voice
// was refused to it for a whole gap (the voice stopped), and at once when
// the receiver goes away. Said once.
TEST(ZRBINHostLimits, HeldBackVoiceRefusalsAreSaidThoughNoRefusalFollows)
{
    enum End
    {
        kTakes,
        kStops,
        kLeaves
    };
    struct Case
    {
        const char* name;
        End end;
    };
    const Case cases[] = {
        {"the receiver takes voice again", kTakes},
        {"the voice stops", kStops},
        {"the receiver leaves", kLeaves},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StillClock clock;
        Warnings warnings;
        SpeakerAndReader h;
        h.m.Settings().iMaxQueuedVoice = 64u << 10;
        // The clock stands still: the speaker's address is read without a
        // budget.
        h.m.Settings().iAddressBurst = 1u << 30;
        ASSERT_NO_FATAL_FAILURE(h.Start());
        ZRBINConnectionManager& m = h.m;
        const std::string voice = Voice(h.idS, std::string(8000, 'v'));
        const std::string held = "Refused voice to user " + std::to_string(h.idR) + " : ";
        const auto quiet = [&] { RunUntil(m, [] { return false; }, 200); };
        // The reader reads nothing: the first refusal is said.
        for (int i = 0; i < 8 && warnings.Count("Refused voice") == 0; ++i)
            ASSERT_TRUE(h.Speak(voice, 30));
        ASSERT_EQ(warnings.Count("Refused voice from user "), 1);
        // It reads; 5 s after the line voice is taken, then refused again:
        // held back.
        ASSERT_TRUE(h.Drain(false, voice.size()));
        clock.Advance(5.0);
        ASSERT_NO_FATAL_FAILURE(h.FillReader(voice));
        ASSERT_TRUE(h.Speak(voice, 10));
        switch (c.end)
        {
        case kTakes:
            // It reads again and takes a frame: the run is over. Said once
            // 10 s after the line have passed.
            ASSERT_TRUE(h.Drain(false, voice.size()));
            ASSERT_TRUE(h.Speak(voice, 1));
            clock.Advance(4.9);
            quiet();
            EXPECT_EQ(warnings.Count("Refused voice"), 1);
            clock.Advance(0.1);
            EXPECT_TRUE(RunUntil(m, [&] { return warnings.Count(held.c_str()) > 0; }));
            break;
        case kStops:
            // No voice comes: said once none was refused to it for 10 s
            // (whether the last frame sent to it was refused or taken).
            clock.Advance(4.9);
            quiet();
            EXPECT_EQ(warnings.Count("Refused voice"), 1);
            clock.Advance(5.1);
            EXPECT_TRUE(RunUntil(m, [&] { return warnings.Count(held.c_str()) > 0; }));
            break;
        case kLeaves:
            // It reads all it was sent and closes its connection: said as
            // it is dropped.
            ASSERT_TRUE(h.Drain(true, voice.size()));
            h.got += h.reader.Read(200);
            EXPECT_EQ(warnings.Count("Refused voice"), 1);
            close(h.reader.s);
            h.reader.s = -1;
            EXPECT_TRUE(RunUntil(m, [&] { return !h.host.users.count(h.idR); }));
            EXPECT_TRUE(RunUntil(m, [&] { return warnings.Count(held.c_str()) > 0; }));
            break;
        }
        if (c.end != kLeaves)
        {
            ASSERT_TRUE(h.Drain(true, voice.size()));
            h.got += h.reader.Read(200);
        }
        // What was relayed all reached the reader; the rest was refused, of
        // which the first line named one.
        const size_t relayed = Occurrences(h.got, voice);
        ASSERT_GE(h.sent, relayed + 2);
        EXPECT_EQ(
            warnings.Count((held + std::to_string(h.sent - relayed - 1) + " more refused since the last line.").c_str()),
            1);
        // Said once.
        clock.Advance(30.0);
        quiet();
        EXPECT_EQ(warnings.Count("Refused voice"), 2);
    }
}

// Voice for a user without a voice connection goes on its message
// connection. A voice frame its socket took only part of is finished before
// the host's messages go, and they go before the rest of the voice: the
// reader finds every frame whole, one after the other, and every message (a
// message sent inside a voice frame would be read as its samples, and lost).
TEST(ZRBINHostLimits, VoiceAndMessagesOnOneConnectionStayWhole)
{
    StillClock clock;
    SpeakerAndReader h;
    // The clock stands still: the reading budget of 127.0.0.1 is never
    // refilled, and the speaker sends more than it.
    h.m.Settings().iAddressBurst = 1u << 30;
    ASSERT_NO_FATAL_FAILURE(h.Start());
    ZRBINConnectionManager& m = h.m;
    RawPeer& reader = h.reader;
    const u32 idS = h.idS, idR = h.idR;
    // Until the reader's socket is full and voice within a frame of its
    // bound (1 MiB) waits for it.
    const std::string voice = Voice(idS, std::string((60u << 10) + 3, 'v'));
    ASSERT_TRUE(h.SpeakUntil(voice, [&] { return m.GetQueuedBytes() + voice.size() > (1u << 20); }, 30000));

    std::vector<std::string> messages;
    for (int i = 0; i < 16; ++i)
    {
        messages.push_back(Frame('M', 1, idR, Record(idR, ("onMessage" + std::to_string(i)).c_str())));
        ASSERT_TRUE(m.SendAIMessagesToUser(idR, (u32)messages.back().size(), messages.back().data()));
    }
    std::string got;
    ASSERT_TRUE(RunUntil(m, [&] {
        got += reader.Read(5);
        return m.GetQueuedBytes() == 0;
    }, 30000));
    got += reader.Read(50);

    const u8* data = (const u8*)got.data();
    MessageBuilder::FrameInfo f;
    u32 pos = 0;
    size_t heard = 0, voiceAfter = 0;
    for (; MessageBuilder::FindFrame(data, (u32)got.size(), pos, f) == MessageBuilder::kFrameFound; pos = f.End())
    {
        ASSERT_EQ(f.iStart, pos);
        const std::string frame = got.substr(f.iStart, f.End() - f.iStart);
        if (f.iKind == MessageBuilder::kKindStream)
        {
            ASSERT_TRUE(frame == voice) << "a voice frame garbled after " << heard << " messages";
            voiceAfter += heard == messages.size();
        }
        else if (f.iKind == MessageBuilder::kKindMessage)
        {
            ASSERT_LT(heard, messages.size());
            EXPECT_EQ(frame, messages[heard]);
            ++heard;
        }
    }
    EXPECT_EQ(pos, got.size());
    EXPECT_EQ(heard, messages.size());
    // The messages did not wait for all the voice before them.
    EXPECT_GT(voiceAfter, 0u);
}
