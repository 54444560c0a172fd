// What a host keeps bounded against peers that take more than their share:
// the users it admits, the bytes it holds for unfinished frames, and the
// descriptors it needs to turn a newcomer away.
#include "ZRBINPeers.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sys/resource.h>

using namespace ZRBINTest;
using Halvane::EngineCore::Log;

namespace {

// Warnings logged from any thread while it lives.
struct Warnings
{
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Record(int, const char* text)
    {
        std::lock_guard<std::mutex> g(Lock());
        Lines().push_back(text);
    }
    Warnings()
    {
        std::lock_guard<std::mutex> g(Lock());
        Lines().clear();
        Log::SetWarningCallback(&Record);
    }
    ~Warnings() { Log::SetWarningCallback(nullptr); }
    // Lines holding part.
    int Count(const char* part) const
    {
        std::lock_guard<std::mutex> g(Lock());
        int n = 0;
        for (const std::string& l : Lines())
            n += l.find(part) != std::string::npos;
        return n;
    }
};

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

// Users are admitted up to the cap (the setting's, or less when the process
// may open few descriptors); past it a newcomer's connection is closed
// without an answer, and one line is logged until a user is admitted again.
// A returning client takes its own place.
TEST(ZRBINHostLimits, TheHostAdmitsUsersUpToItsCap)
{
    struct Row
    {
        const char* name;
        u32 setting;
        rlim_t descriptors; // soft limit while hosting starts; 0: as it is
        u32 cap, pendingCap;
    } rows[] = {
        {"the setting", 2, 0, 2, 64},
        // 12 descriptors beyond what the player keeps: a quarter for users
        // (twice over, with voice), half for the waiting list.
        {"the descriptor limit", 64, 64 + 12, 3, 6},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Warnings warnings;
        Recorder host;
        ZRBINConnectionManager m;
        m.Settings().iMaxUsers = row.setting;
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
        EXPECT_EQ(warnings.Count("Hosting at most"), row.descriptors ? 1 : 0);

        std::vector<std::unique_ptr<RawPeer>> users;
        std::vector<u32> ids;
        for (u32 i = 0; i < row.cap; ++i)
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
        EXPECT_EQ(warnings.Count("Refusing clients : the session is full"), 1);
        EXPECT_EQ(host.users.size(), row.cap);

        // The first user again, on a new connection: its place is its own.
        RawPeer again(port);
        u32 given = 0;
        ASSERT_TRUE(Hello(m, again, ids[0], given));
        EXPECT_EQ(given, ids[0]);
        EXPECT_TRUE(Dropped(m, *users[0]));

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
        EXPECT_EQ(warnings.Count("Refusing clients : the session is full"), 2);
        EXPECT_EQ(host.users.size(), row.cap);
    }
}

// What a connection holds grows with what its peer sent of a frame, and goes
// back once the frame is complete; a frame whose rest does not come for the
// idle time is given up with its connection, and the others are told.
TEST(ZRBINHostLimits, AnUnfinishedFrameIsHeldAsItComesAndGivenUpWhenItStalls)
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

    // Progress within the idle time keeps the connection; none for that long
    // ends it.
    clock.Advance(19.0);
    Settle(m);
    ASSERT_TRUE(slow.Send(frame.substr(third, 100u << 10)));
    Settle(m);
    clock.Advance(19.0);
    Settle(m);
    EXPECT_FALSE(IsClosed(slow));
    clock.Advance(2.0);
    EXPECT_TRUE(Dropped(m, slow));
    EXPECT_EQ(warnings.Count("Dropped a peer whose frame made no progress"), 1);
    EXPECT_TRUE(RunUntil(m, [&] { return !host.users.count(slowId); }));

    // A whole large frame, then a message: served, and the storage is back.
    ASSERT_TRUE(other.Send(Filler(otherId, third) + Frame('M', otherId, 1, Record(1, "onAfter"))));
    ASSERT_TRUE(RunUntil(m, [&] { return host.records.size() == 1; }));
    EXPECT_EQ(Handler(host.records[0]), "onAfter");
    EXPECT_TRUE(RunUntil(m, [&] { return m.GetReceiveReserve() < (128u << 10); }));
    EXPECT_FALSE(IsClosed(other));
}

// Past the bound on the bytes all connections hold for unfinished frames,
// the connection holding the most is dropped; the others go on.
TEST(ZRBINHostLimits, UnfinishedFramesShareOneBound)
{
    Warnings warnings;
    Recorder host;
    ZRBINConnectionManager m;
    m.Settings().iMaxUnfinishedBytes = 256u << 10;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartSteadyHost(m, host, port));
    RawPeer a(port), b(port), c(port);
    const u32 idA = Admit(m, a), idB = Admit(m, b), idC = Admit(m, c);
    ASSERT_NE(idA, 0u);
    ASSERT_NE(idB, 0u);
    ASSERT_NE(idC, 0u);

    // 100 and 120 KiB fit; 40 more do not, and B holds the most then (A and
    // C cannot make up 256 KiB without B holding more than 100).
    const std::string frameA = Filler(idA, 200u << 10);
    ASSERT_TRUE(a.Send(frameA.substr(0, 100u << 10)));
    ASSERT_TRUE(b.Send(Filler(idB, 200u << 10).substr(0, 120u << 10)));
    Settle(m);
    EXPECT_FALSE(IsClosed(b));
    ASSERT_TRUE(c.Send(Filler(idC, 200u << 10).substr(0, 40u << 10)));
    EXPECT_TRUE(Dropped(m, b));
    EXPECT_EQ(warnings.Count("Dropped the peer holding the most unfinished frame bytes"), 1);
    EXPECT_TRUE(RunUntil(m, [&] { return !host.users.count(idB); }));

    ASSERT_TRUE(a.Send(frameA.substr(100u << 10) + Frame('M', idA, 1, Record(1, "onWhole"))));
    ASSERT_TRUE(RunUntil(m, [&] { return host.records.size() == 1; }));
    EXPECT_EQ(Handler(host.records[0]), "onWhole");
    EXPECT_FALSE(IsClosed(a));
    EXPECT_FALSE(IsClosed(c));
    EXPECT_TRUE(host.users.count(idA));
    EXPECT_TRUE(host.users.count(idC));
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
    const auto freeOne = [&] {
        close(fillers.back());
        fillers.pop_back();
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
        fill();
        bool turnedAway[2];
        std::string got[2];
        for (int i = 0; i < 2; ++i)
        {
            freeOne(); // for the newcomer's own end
            peers.emplace_back(new RawPeer(port));
            turnedAway[i] = peers.back()->s >= 0 && TurnedAway(m, *peers.back(), got[i]);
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
