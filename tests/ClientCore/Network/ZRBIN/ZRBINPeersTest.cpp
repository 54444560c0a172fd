#include "ZRBINPeers.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <functional>
#include <set>

using namespace ZRBINTest;

// The client role, run in a process of its own by PeerProcess; skipped
// otherwise. Prints what happens, one line per event.
TEST(ZRBINPeerProcess, Client)
{
    const char* role = getenv("QOV_ZRBIN_ROLE");
    const char* port = getenv("QOV_ZRBIN_PORT");
    if (!role || !port)
        GTEST_SKIP() << "peer role of the multi-user tests";
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Recorder r;
    ZRBINConnectionManager m;
    FastTimers(m);
    m.SetListener(&r);
    m.SetHost(String("127.0.0.1"), (u32)atoi(port));
    fcntl(0, F_SETFL, O_NONBLOCK);
    std::set<u32> shown;
    size_t left = 0, records = 0;
    bool announced = false, pinged = false;
    std::string input;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end)
    {
        m.RunOneFrame();
        if (r.localUser && !announced)
        {
            printf("ID %u\n", r.localUser);
            m.SendSystemMessage(MessageBuilder::kCodeJoin);
            const std::string f = Frame('M', r.localUser, 1, Record(1, "onHello"));
            m.SendAIMessagesToUser(1, (u32)f.size(), f.data());
            announced = true;
        }
        for (const auto& u : r.users)
            if (u.first != r.localUser && shown.insert(u.first).second)
                printf("USER %u\n", u.first);
        for (; left < r.left.size(); ++left)
            printf("LEFT %u\n", r.left[left]);
        for (; records < r.records.size(); ++records)
            printf("MSG %s\n", Handler(r.records[records]).c_str());
        if (!pinged && m.GetLastPing() >= 0.0f)
        {
            printf("PING %f\n", (double)m.GetLastPing());
            pinged = true;
        }
        char buf[256];
        const ssize_t n = read(0, buf, sizeof(buf));
        if (n == 0)
            break;
        if (n > 0)
            input.append(buf, (size_t)n);
        size_t nl;
        while ((nl = input.find('\n')) != std::string::npos)
        {
            const std::string line = input.substr(0, nl);
            input.erase(0, nl + 1);
            if (line.compare(0, 5, "send ") == 0)
            {
                const u32 to = (u32)strtoul(line.c_str() + 5, nullptr, 10);
                const std::string f = Frame('M', r.localUser, to, Record(to, "onRelay"));
                m.SendAIMessagesToUser(to, (u32)f.size(), f.data());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(ZRBINPeers, HostAndTwoClientProcesses)
{
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    EXPECT_TRUE(m.IsHosting());
    EXPECT_EQ(m.GetLocalUserID(), 1u);
    EXPECT_EQ(m.Status().iServerStatus.load(), 2);
    const auto pump = [&] { m.RunOneFrame(); };

    // A hello gives the client its identifier; its first message reaches
    // the host's handler record.
    PeerProcess a("client", port);
    const std::string idLine = a.WaitLine("ID ", 15000, pump);
    ASSERT_FALSE(idLine.empty());
    const u32 idA = (u32)strtoul(idLine.c_str() + 3, nullptr, 10);
    EXPECT_NE(idA, 0u);
    EXPECT_NE(idA, 1u);
    ASSERT_TRUE(RunUntil(m, [&] { return !host.records.empty(); }));
    EXPECT_EQ(Handler(host.records[0]), "onHello");
    EXPECT_EQ((u8)host.records[0][2], 17);
    EXPECT_EQ(MessageBuilder::ReadU32((const u8*)host.records[0].data() + 3), 1u);
    EXPECT_TRUE(host.users.count(idA));

    // Ping and pong: the client's ping delay is set.
    const std::string ping = a.WaitLine("PING ", 10000, pump);
    ASSERT_FALSE(ping.empty());
    EXPECT_GE(atof(ping.c_str() + 5), 0.0);
    EXPECT_LT(atof(ping.c_str() + 5), 5.0);

    // A second client: the first learns of it and can reach it through the host.
    PeerProcess b("client", port);
    const std::string idLineB = b.WaitLine("ID ", 15000, pump);
    ASSERT_FALSE(idLineB.empty());
    const u32 idB = (u32)strtoul(idLineB.c_str() + 3, nullptr, 10);
    EXPECT_NE(idB, idA);
    EXPECT_FALSE(a.WaitLine("USER " + std::to_string(idB), 10000, pump).empty());
    a.Say("send " + std::to_string(idB));
    EXPECT_FALSE(b.WaitLine("MSG onRelay", 10000, pump).empty());

    // A killed client is removed after its failures and the others are told.
    b.Kill();
    EXPECT_FALSE(a.WaitLine("LEFT " + std::to_string(idB), 15000, pump).empty());
    EXPECT_TRUE(RunUntil(m, [&] { return !host.users.count(idB); }));
    EXPECT_EQ(std::count(host.left.begin(), host.left.end(), idB), 1);
    a.Stop();
}

TEST(ZRBINPeers, BadPeersAreDroppedWithoutHarm)
{
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    const auto pump = [&] { m.RunOneFrame(); };
    const std::string hello = Frame('S', 0, MessageBuilder::kCodeHello, U32(42));

    // Garbage without any frame from an admitted peer: dropped once the
    // receive buffer is full, which never grows past the frame cap.
    {
        RawPeer g(port);
        ASSERT_GE(g.s, 0);
        ASSERT_NE(Admit(m, g), 0u);
        g.Send(std::string(MessageBuilder::kMaxFrameSize + 4096, 'x'));
        // (Closed once the host's game handled what it had read before.)
        EXPECT_TRUE(RunUntil(m, [&] { return g.ClosedWithin(20); }));
    }
    // A header announcing more than the cap.
    {
        RawPeer o(port);
        std::string f = Frame('M', 0, 1, "");
        MessageBuilder::WriteU32((u8*)&f[5], 0xFFFFFFF0u);
        o.Send(hello + f);
        EXPECT_TRUE(o.ClosedWithin(5000));
    }
    // Before its hello a peer is not heard; a client of another game gets no answer.
    {
        RawPeer early(port);
        early.Send(Frame('M', 5, 1, Record(1, "onEarly")));
        early.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(7)));
        for (int i = 0; i < 40; ++i)
            pump(), usleep(5000);
        EXPECT_TRUE(early.Read(100).empty());
        EXPECT_TRUE(host.records.empty());
    }
    // An admitted peer that speaks as another user is dropped.
    u32 honest = 0;
    {
        RawPeer s(port);
        u32 id = 0;
        ASSERT_TRUE(Hello(m, s, 0, id));
        ASSERT_NE(id, 0u);
        s.Send(Frame('M', id + 100, 1, Record(1, "onForged")));
        EXPECT_TRUE(Dropped(m, s));
    }
    // Records of any type the message queue reads reach the host as they
    // are (an object address too: the queue reads it as nil), whatever
    // user they name; one the queue cannot read is dropped alone; a record
    // whose length disagrees with its frame is a malformed frame.
    const auto withObject = [] {
        std::string rec = Record(1, "onObject");
        rec[10 + 3 + 1] = 2; // two arguments
        rec += std::string("\x0a\1\2\3\4\5\6\7\x8", 9);
        rec[0] = (char)(rec.size() - 2);
        return rec;
    };
    const auto unreadable = [] {
        std::string rec = Record(1, "onUnread");
        rec += "zz"; // bytes after the arguments
        rec[0] = (char)(rec.size() - 2);
        return rec;
    };
    const auto misframed = [] {
        std::string rec = Record(1, "onMisframed");
        rec[0] = (char)(rec.size() - 3);
        return rec;
    };
    const struct
    {
        std::string record;
        bool delivered, dropped;
    } records[] = {
        {withObject(), true, false},
        {Record(9, "onOtherTarget"), true, false},
        {Record(1, "onState", 18), true, false},
        {unreadable(), false, false},
        {misframed(), false, true},
    };
    for (const auto& row : records)
    {
        SCOPED_TRACE(Handler(row.record));
        RawPeer p(port);
        u32 id = 0;
        ASSERT_TRUE(Hello(m, p, 0, id));
        const size_t before = host.records.size();
        p.Send(Frame('M', id, 1, row.record) + Frame('M', id, 1, Record(1, "onNext")));
        if (row.dropped)
            EXPECT_TRUE(Dropped(m, p));
        else
        {
            ASSERT_TRUE(RunUntil(m, [&] { return host.records.size() == before + (row.delivered ? 2 : 1); }));
            if (row.delivered)
            {
                EXPECT_EQ(host.records[before], row.record);
            }
            EXPECT_EQ(Handler(host.records.back()), "onNext");
            EXPECT_FALSE(IsClosed(p));
        }
    }
    host.records.clear();

    // A claim of an identifier in use (the host's) gets a fresh one; the
    // honest peer's message arrives.
    {
        RawPeer c(port);
        ASSERT_TRUE(Hello(m, c, 1, honest));
        EXPECT_NE(honest, 0u);
        EXPECT_NE(honest, 1u);
        c.Send(Frame('M', honest, 1, Record(1, "onFine")));
        ASSERT_TRUE(RunUntil(m, [&] { return !host.records.empty(); }));
        EXPECT_EQ(Handler(host.records[0]), "onFine");
    }
    // Every dropped peer is gone from the list again.
    EXPECT_TRUE(RunUntil(m, [&] { return m.GetConnectionCount() == 2; }));
}

// A peer that never says hello, and one that sends 1 MiB without a frame
// end: each holds at most the small pending buffer, both are dropped once the
// admission time-out runs out, and past the pending cap a new peer pushes the
// oldest out at once. An admitted client is not affected.
TEST(ZRBINPeers, PeersThatAreNotAdmittedInTimeAreDropped)
{
    Recorder host;
    ZRBINConnectionManager m;
    m.Settings().fAdmissionTimeout = 1.5f;
    m.Settings().iMaxPendingConnections = 2;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));

    // The admitted client's hello arrives in two reads: it is answered once
    // its last byte is in.
    RawPeer admitted(port);
    const std::string hello = Frame('S', 0, MessageBuilder::kCodeHello, U32(42));
    ASSERT_TRUE(admitted.Send(hello.substr(0, 9)));
    for (int i = 0; i < 20; ++i)
        m.RunOneFrame(), usleep(5000);
    EXPECT_TRUE(admitted.Read(20).empty());
    ASSERT_TRUE(admitted.Send(hello.substr(9)));
    std::string answer;
    ASSERT_TRUE(RunUntil(m, [&] { return (answer += admitted.Read(5)).size() >= 42; }));
    EXPECT_NE(IdFromAnswer(answer), 0u);

    RawPeer silent(port), flood(port);
    ASSERT_GE(silent.s, 0);
    ASSERT_GE(flood.s, 0);
    // Sends until the host closes the connection; what the host does not
    // read waits in the sockets.
    std::thread sender([&] { flood.Send(std::string(1u << 20, 'x')); });
    u32 bytes = 0;
    ASSERT_TRUE(RunUntil(m, [&] { return m.GetPendingConnectionCount(&bytes) == 2 && bytes != 0; }));
    // A third waiting peer is one too many: the oldest waiting one is closed
    // at once, well before the time-out, and the newcomer takes its place.
    RawPeer extra(port);
    EXPECT_TRUE(silent.ClosedWithin(700));
    EXPECT_TRUE(WaitForWaiting(m, 2, m.Settings().iMaxPendingBytes)); // the newcomer reserved nothing

    EXPECT_TRUE(Dropped(m, flood));
    EXPECT_TRUE(Dropped(m, extra));
    shutdown(flood.s, SHUT_RDWR);
    sender.join();
    EXPECT_EQ(m.GetPendingConnectionCount(), 0u);
    EXPECT_TRUE(RunUntil(m, [&] { return m.GetConnectionCount() == 3; }));
    EXPECT_FALSE(admitted.ClosedWithin(100));
}

TEST(ZRBINPeers, TheListeningAddressIsASetting)
{
    const auto connects = [](const char* address, int port) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(address);
        a.sin_port = htons((uint16_t)port);
        const bool ok = connect(s, (sockaddr*)&a, sizeof(a)) == 0;
        close(s);
        return ok;
    };
    Recorder host;
    for (const char* setting : {"127.0.0.1", ""})
    {
        ZRBINConnectionManager m;
        FastTimers(m);
        m.Settings().sListenAddress = setting;
        m.SetListener(&host);
        const int port = QovTest::FreeLoopbackPort();
        ASSERT_TRUE(m.CreateHost((u32)port)) << setting;
        EXPECT_TRUE(connects("127.0.0.1", port)) << setting;
        // Another address of this machine reaches only a host on every interface.
        EXPECT_EQ(connects("127.0.0.2", port), *setting == 0) << setting;
    }
    ZRBINConnectionManager bad;
    bad.Settings().sListenAddress = "localhost:80";
    EXPECT_FALSE(bad.CreateHost((u32)QovTest::FreeLoopbackPort()));
}

TEST(ZRBINPeers, ClientWithoutHostEndsItsWorker)
{
    ZRBINConnectionManager m;
    FastTimers(m);
    m.SetHost(String("127.0.0.1"), (u32)QovTest::FreeLoopbackPort());
    EXPECT_TRUE(RunUntil(m, [&] { return !m.IsRunning(); }));
    EXPECT_TRUE(m.GetBufferRequest()->IsDead());
    EXPECT_EQ(m.Status().iServerStatus.load(), 0);
}

// Reset starts a worker that ran again, and a LAN search under way runs to
// its end. Without a search it is not started again: a worker with nothing
// to serve would end at once and end the server a script chooses next.
TEST(ZRBINPeers, ResetGoesOnWithASearchUnderWay)
{
    ZRBINConnectionManager z;
    z.Settings().sLocalAddress = "8.8.8.8"; // the search probes nothing
    z.Status().iNetworkStatus = 1;
    z.SearchLANServerOnPort(5354);
    z.Reset();
    EXPECT_TRUE(RunUntil(z, [&] { return z.Status().iNetworkStatus.load() == 3; }, 20000));

    int listener = -1, port = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
    ZRBINConnectionManager c;
    FastTimers(c);
    c.SetHost(String("127.0.0.1"), (u32)port);
    RawPeer host;
    ASSERT_TRUE(AcceptPeer(listener, host));
    close(listener);
    ASSERT_TRUE(c.IsRunning());
    const u32 ends = c.Status().iServerEnds.load();
    c.Reset();
    RunUntil(c, [] { return false; }, 100);
    EXPECT_FALSE(c.IsRunning());
    EXPECT_EQ(c.Status().iServerEnds.load(), ends);
}

namespace {
struct VoiceRecorder : Recorder
{
    std::vector<std::pair<u32, std::string>> voices;
    void OnAudioStream(u32 user, const u8* samples, u32 size, u32 frequency, u32 channels) override
    {
        voices.emplace_back(user, std::string((const char*)samples, size) + "@" + std::to_string(frequency) + "/" +
                                      std::to_string(channels));
    }
};
// A client whose voice goes to the host's user (1).
struct Speaker : Recorder
{
    bool GetSoundDiffusionList(Array<u32>& users) const override
    {
        users.Add(1);
        return true;
    }
};
} // namespace

TEST(ZRBINPeers, HostRelaysVoiceToTheDiffusionList)
{
    VoiceRecorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(m, host, port));
    RawPeer a(port), b(port);
    const u32 idA = Admit(m, a), idB = Admit(m, b);
    ASSERT_NE(idA, 0u);
    ASSERT_NE(idB, 0u);
    b.Read(50);

    // A voice frame before its sender has a list reaches nobody.
    const std::string voice = Frame('N', idA, 0, U32(4) + U32(MessageBuilder::MakeAudioFormat(8000, 1)) + "abcd");
    a.Send(voice);
    for (int i = 0; i < 40; ++i)
        m.RunOneFrame(), usleep(5000);
    EXPECT_TRUE(host.voices.empty());

    // With the host and B in its list, both get it: the host plays it, B gets
    // the frame unchanged.
    a.Send(Frame('S', idA, MessageBuilder::kCodeVoiceList, U32(0) + U32(2) + U32(1) + U32(idB)));
    a.Send(voice);
    std::string atB;
    ASSERT_TRUE(RunUntil(m, [&] { return !host.voices.empty() && (atB += b.Read(5)).find(voice) != std::string::npos; }));
    EXPECT_EQ(host.voices[0].first, idA);
    EXPECT_EQ(host.voices[0].second, "abcd@8000/1");

    // A voice list whose count runs past its payload is ignored; a voice
    // frame that claims another sender drops its peer.
    a.Send(Frame('S', idA, MessageBuilder::kCodeVoiceList, U32(0) + U32(1000) + U32(1)));
    a.Send(Frame('N', idB, 0, U32(4) + U32(8000) + "wxyz"));
    EXPECT_TRUE(Dropped(m, a));
    EXPECT_EQ(host.voices.size(), 1u);
}

namespace {

// A SOCKS 4 proxy on 127.0.0.1 that answers every request with code, in
// the first replyBytes bytes of its reply (the rest restAfterMs later, when
// not 0), and, when it grants, relays to 127.0.0.1:relayPort whatever was
// asked. A refusal of fewer than eight bytes leaves the connection open
// until the proxy ends.
struct FakeSocks
{
    int listener = -1, port = 0, relayPort = 0;
    u8 code;
    size_t replyBytes;
    int restAfterMs;
    std::atomic<bool> stop{false};
    std::atomic<int> askedPort{0};
    std::vector<int> held;
    std::thread thread;

    FakeSocks(u8 answer, int relay, size_t bytes = 8, int restAfter = 0)
        : relayPort(relay), code(answer), replyBytes(bytes), restAfterMs(restAfter)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, (sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(listener, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
        listen(listener, 4);
        thread = std::thread([this] { Run(); });
    }
    ~FakeSocks()
    {
        stop = true;
        thread.join();
        close(listener);
        for (const int c : held)
            close(c);
    }
    void Run()
    {
        while (!stop)
        {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            const int c = accept(listener, nullptr, nullptr);
            if (c < 0)
                continue;
            u8 request[9];
            size_t got = 0;
            while (got < sizeof(request))
            {
                const ssize_t n = recv(c, request + got, sizeof(request) - got, 0);
                if (n <= 0)
                    break;
                got += (size_t)n;
            }
            askedPort = (request[2] << 8) | request[3];
            const u8 reply[8] = {0, code, 0, 0, 0, 0, 0, 0};
            send(c, reply, replyBytes, MSG_NOSIGNAL);
            if (restAfterMs)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(restAfterMs));
                send(c, reply + replyBytes, sizeof(reply) - replyBytes, MSG_NOSIGNAL);
            }
            if (code != 90 && replyBytes < sizeof(reply))
            {
                held.push_back(c);
                continue;
            }
            if (code != 90)
            {
                close(c);
                continue;
            }
            RawPeer up(relayPort);
            while (!stop)
            {
                pollfd q[2] = {{c, POLLIN, 0}, {up.s, POLLIN, 0}};
                if (poll(q, 2, 20) <= 0)
                    continue;
                char buf[4096];
                const int from = (q[0].revents & (POLLIN | POLLHUP)) ? c : up.s;
                const int to = from == c ? up.s : c;
                const ssize_t n = recv(from, buf, sizeof(buf), 0);
                if (n <= 0 || send(to, buf, (size_t)n, MSG_NOSIGNAL) != n)
                    break;
            }
            close(c);
        }
    }
};

struct ErrorRecorder : Recorder
{
    std::mutex lock;
    std::string error;
    void OnWorkerError(const char* text) override
    {
        std::lock_guard<std::mutex> g(lock);
        error = text;
    }
};

} // namespace

// The direct connection fails and the proxy is asked: a grant carries the
// session, a refusal is reported and the connection gives up. A reply of
// its first three bytes only is decided on them, as one of eight is, not
// after the connect time-out.
TEST(ZRBINPeers, ClientsReachTheHostThroughASocksProxy)
{
    Recorder hostRecorder;
    ZRBINConnectionManager host;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(host, hostRecorder, port));
    const int nowhere = QovTest::FreeLoopbackPort(); // nothing listens there
    const struct
    {
        u8 code;
        size_t bytes;
        int restAfterMs;
    } cases[] = {{90, 8, 0}, {90, 3, 0}, {91, 8, 0}, {91, 3, 0}, {90, 3, 200}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE("code " + std::to_string(k.code) + ", " + std::to_string(k.bytes) + " bytes, rest after " +
                     std::to_string(k.restAfterMs) + " ms");
        FakeSocks proxy(k.code, port, k.bytes, k.restAfterMs);
        ErrorRecorder r;
        ZRBINConnectionManager c;
        FastTimers(c);
        // Waited out, the time-out is twice RunUntil's bound.
        c.Settings().iConnectTimeoutMs = 20000;
        c.SetListener(&r);
        c.SetProxy(String("127.0.0.1"), proxy.port);
        c.Status().iCurrentServer = 77; // the server chosen
        c.SetHost(String("127.0.0.1"), (u32)nowhere);
        if (k.code == 90)
        {
            EXPECT_TRUE(RunUntil(c, [&] { host.RunOneFrame(); return r.localUser != 0; }));
            EXPECT_EQ(proxy.askedPort.load(), nowhere);
            EXPECT_EQ(c.Status().iServerStatus.load(), 2);
            c.SetHost(String(), 0xFFFF);
            continue;
        }
        EXPECT_TRUE(RunUntil(c, [&] { return !c.IsRunning(); }));
        std::lock_guard<std::mutex> g(r.lock);
        EXPECT_EQ(r.error, "Proxy NetworkRequest Denied");
        EXPECT_TRUE(c.GetBufferRequest()->IsDead());
    }
}

TEST(ZRBINPeers, ClientVoiceTravelsOnItsOwnConnection)
{
    VoiceRecorder hostRecorder;
    ZRBINConnectionManager host;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(host, hostRecorder, port));

    Speaker r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.SetListener(&r);
    c.SetHost(String("127.0.0.1"), (u32)port);
    // Voice captured before the host gave this peer its identifier names
    // user 0, which no host admits a voice connection for: it is not sent,
    // and the voice after it is heard.
    Buffer early;
    early.AddData(4, "abcd");
    MessageBuilder::BuildAudioStream_BIN(&early, 0, 0, MessageBuilder::MakeAudioFormat(11025, 2), early);
    EXPECT_FALSE(c.SendStreamToUser(0, early.GetSize(), early.GetData()));
    const auto both = [&](const std::function<bool()>& done) {
        return RunUntil(c, [&] { host.RunOneFrame(); return done(); });
    };
    ASSERT_TRUE(both([&] { return r.localUser != 0; }));
    c.SendSystemMessage(MessageBuilder::kCodeVoiceList);
    Buffer voice;
    voice.AddData(4, "wxyz");
    MessageBuilder::BuildAudioStream_BIN(&voice, r.localUser, 0, MessageBuilder::MakeAudioFormat(11025, 2), voice);
    // Voice flows all the time; what comes before the voice connection is
    // admitted is not heard.
    ASSERT_TRUE(both([&] {
        c.SendStreamToUser(0, voice.GetSize(), voice.GetData());
        return !hostRecorder.voices.empty();
    }));
    EXPECT_EQ(hostRecorder.voices[0].first, r.localUser);
    EXPECT_EQ(hostRecorder.voices[0].second, "wxyz@11025/2");
    // Two connections for one user: messages and voice.
    EXPECT_EQ(host.GetConnectionCount(), 4u);
}

// A host on loopback with voice, and the player's own client of it through
// a relay of each connection; the client rests rest seconds after a failure.
struct RelayedSpeaker
{
    VoiceRecorder hostRecorder;
    ZRBINConnectionManager host;
    int port = 0;
    EachLinkRelay relay;
    Speaker r;
    ZRBINConnectionManager c;

    void Start(float rest)
    {
        ASSERT_NO_FATAL_FAILURE(StartHost(host, hostRecorder, port));
        ASSERT_TRUE(relay.Start(port));
        FastTimers(c);
        c.Settings().fFailureDelay = rest;
        c.SetListener(&r);
        c.Status().iCurrentServer = 77;
        c.SetHost(String("127.0.0.1"), (u32)relay.Port());
    }
    bool Both(const std::function<bool()>& done)
    {
        return RunUntil(c, [&] { host.RunOneFrame(); return done(); });
    }
};

// A client's voice connection closed under it is made again after its
// rest, with the voice sent after it, and the voice reaches the host's user
// again; voice sent while it is down is refused, and its failures stay
// counted once (not once per turn of the worker).
TEST(ZRBINPeers, AClientsVoiceConnectionThatFailedIsMadeAgain)
{
    RelayedSpeaker k;
    ASSERT_NO_FATAL_FAILURE(k.Start(0.5f));
    VoiceRecorder& hostRecorder = k.hostRecorder;
    EachLinkRelay& relay = k.relay;
    Speaker& r = k.r;
    ZRBINConnectionManager& c = k.c;
    const auto both = [&](const std::function<bool()>& done) { return k.Both(done); };
    ASSERT_TRUE(both([&] { return r.localUser != 0; }));
    c.SendSystemMessage(MessageBuilder::kCodeVoiceList);
    const auto voice = [&](const char* samples) {
        Buffer frame;
        frame.AddData(4, samples);
        MessageBuilder::BuildAudioStream_BIN(&frame, r.localUser, 0, MessageBuilder::MakeAudioFormat(11025, 2),
                                             frame);
        return std::string((const char*)frame.GetData(), frame.GetSize());
    };
    const auto heard = [&](const char* samples) {
        for (const auto& v : hostRecorder.voices)
            if (v.second == std::string(samples) + "@11025/2")
                return true;
        return false;
    };
    const std::string before = voice("aaaa"), after = voice("bbbb");
    ASSERT_TRUE(both([&] {
        c.SendStreamToUser(0, (u32)before.size(), before.data());
        return heard("aaaa");
    }));
    ASSERT_EQ(relay.Connections(), 2u);

    Warnings warnings;
    relay.Close(1);
    ASSERT_TRUE(both([&] { return !c.SendStreamToUser(0, (u32)before.size(), before.data()); }));
    u32 most = 0;
    EXPECT_TRUE(both([&] {
        most = std::max(most, c.GetStreamRequest()->GetFailureCount());
        c.SendStreamToUser(0, (u32)after.size(), after.data());
        return heard("bbbb");
    }));
    EXPECT_EQ(relay.Connections(), 3u);
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(warnings.Count("Lost the voice connection"), 1);
    // The session went on throughout.
    EXPECT_TRUE(c.IsRunning());
    EXPECT_EQ(hostRecorder.users.count(r.localUser), 1u);
}

// A client whose voice connection cannot be made (its host moved its
// listener after it joined) loses its voice only: the session stays, the
// line names the voice connection, and with a network that always wakes up
// the connection is tried again only after each rest, not at every turn.
TEST(ZRBINPeers, AVoiceConnectionThatCannotBeMadeCostsVoiceOnly)
{
    struct WakingSpeaker : Waker
    {
        bool GetSoundDiffusionList(Array<u32>& users) const override
        {
            users.Add(1);
            return true;
        }
    };
    for (const bool wakes : {true, false})
    {
        SCOPED_TRACE(wakes ? "a network that wakes up" : "no wake-up");
        Recorder hostRecorder;
        ZRBINConnectionManager host;
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(StartHost(host, hostRecorder, port));
        Speaker speaker;
        WakingSpeaker waking;
        Recorder& r = wakes ? (Recorder&)waking : (Recorder&)speaker;
        ZRBINConnectionManager c;
        FastTimers(c);
        c.Settings().fFailureDelay = 0.5f;
        c.SetListener(&r);
        c.Status().iCurrentServer = 77; // the server chosen
        c.SetHost(String("127.0.0.1"), (u32)port);
        const auto both = [&](const std::function<bool()>& done, int ms) {
            return RunUntil(c, [&] { host.RunOneFrame(); return done(); }, ms);
        };
        ASSERT_TRUE(both([&] { return r.localUser != 0; }, 10000));
        ASSERT_TRUE(host.CreateHost((u32)QovTest::FreeLoopbackPort())); // its clients are kept

        Warnings warnings;
        const int wakeUps = waking.wakeUps.load();
        Buffer frame;
        frame.AddData(4, "aaaa");
        MessageBuilder::BuildAudioStream_BIN(&frame, r.localUser, 0, MessageBuilder::MakeAudioFormat(11025, 2),
                                             frame);
        // Voice at every turn for 2 s: four rests of 0.5 s.
        both([&] {
            c.SendStreamToUser(0, frame.GetSize(), frame.GetData());
            return false;
        }, 2000);
        EXPECT_TRUE(c.IsRunning());
        EXPECT_TRUE(c.GetBufferRequest()->IsConnected());
        EXPECT_EQ(c.Status().iServerStatus.load(), 2);
        EXPECT_EQ(warnings.Count("Gave up the host"), 0);
        EXPECT_GE(warnings.Count("Lost the voice connection"), 1);
        EXPECT_LE(waking.wakeUps.load() - wakeUps, 2000 / 500 + 2);
        // The message connection still carries the session both ways.
        const std::string record = Frame('M', r.localUser, 1, Record(1, "onStill"));
        ASSERT_TRUE(c.SendAIMessagesToUser(1, (u32)record.size(), record.data()));
        EXPECT_TRUE(both([&] { return !hostRecorder.records.empty(); }, 10000));
    }
}

// A client connecting to a host that never answers its connect (a listener
// whose backlog is full), with a connect time-out of a minute, changes host:
// the change does not wait out the time-out, and the worker makes the new
// connection, which the new host admits.
TEST(ZRBINPeers, ChangingHostDuringAConnectThatHangsGoesOnAtOnce)
{
    const int silent = QovTest::FreeLoopbackPort();
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)silent);
    ASSERT_EQ(bind(l, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(l, 0), 0);
    std::vector<std::unique_ptr<RawPeer>> filling;
    for (int i = 0; i < 3; ++i)
    {
        filling.emplace_back(new RawPeer());
        filling.back()->s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filling.back()->s, (sockaddr*)&a, sizeof(a));
    }

    Recorder hostRecorder;
    ZRBINConnectionManager host;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(host, hostRecorder, port));
    Waker r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.Settings().iConnectTimeoutMs = 60000;
    c.SetListener(&r);
    c.SetHost(String("127.0.0.1"), (u32)silent);
    ASSERT_TRUE(RunUntil(c, [&] { return r.wakeUps.load() > 0; }));
    RunUntil(c, [] { return false; }, 200); // the worker waits in its connect
    ASSERT_TRUE(c.IsRunning());
    EXPECT_EQ(r.localUser, 0u);

    std::atomic<bool> changed{false};
    std::thread change([&] {
        c.SetHost(String("127.0.0.1"), (u32)port);
        changed = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!changed.load() && std::chrono::steady_clock::now() < end)
        host.RunOneFrame(), usleep(5000);
    EXPECT_TRUE(changed.load());
    change.join();
    EXPECT_TRUE(RunUntil(c, [&] { host.RunOneFrame(); return r.localUser != 0; }));
    EXPECT_TRUE(c.IsRunning());
    EXPECT_EQ(hostRecorder.users.count(r.localUser), 1u);
    close(l);
}

// A client that can reach its host only through a proxy that hangs, in its
// connect (a full backlog) or in its reply (it accepts and never answers),
// with a connect time-out of half a minute, is made to host instead: the
// stop does not wait out the time-out, the connection is not given up for
// it, and a joiner's message then reaches the host's own user.
TEST(ZRBINPeers, AStopWhileAProxyHangsEndsTheWaitAndLeavesNothingDead)
{
    for (const bool connectHangs : {true, false})
    {
        SCOPED_TRACE(connectHangs ? "the proxy's connect" : "the proxy's reply");
        int proxy = -1, proxyPort = 0;
        ASSERT_TRUE(QovTest::OpenLoopbackListener(proxy, proxyPort));
        std::vector<std::unique_ptr<RawPeer>> filling;
        if (connectHangs)
        {
            ASSERT_EQ(listen(proxy, 0), 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons((uint16_t)proxyPort);
            for (int i = 0; i < 3; ++i)
            {
                filling.emplace_back(new RawPeer());
                filling.back()->s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                connect(filling.back()->s, (sockaddr*)&a, sizeof(a));
            }
        }
        const int nowhere = QovTest::FreeLoopbackPort(); // refused directly
        Recorder r;
        ZRBINConnectionManager c;
        FastTimers(c);
        c.Settings().iConnectTimeoutMs = 30000;
        c.SetListener(&r);
        c.SetProxy(String("127.0.0.1"), proxyPort);
        c.SetHost(String("127.0.0.1"), (u32)nowhere);
        RunUntil(c, [] { return false; }, 300); // the worker waits on the proxy
        ASSERT_TRUE(c.IsRunning());

        r.localUser = 1; // the game's user, as the host speaks for it
        std::atomic<bool> hosted{false};
        const int hostPort = QovTest::FreeLoopbackPort();
        std::thread host([&] { hosted = c.CreateHost((u32)hostPort); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!hosted.load() && std::chrono::steady_clock::now() < end)
            usleep(5000);
        EXPECT_TRUE(hosted.load());
        host.join();
        EXPECT_FALSE(c.GetBufferRequest()->IsDead());
        RawPeer joiner(hostPort);
        const u32 id = Admit(c, joiner);
        ASSERT_NE(id, 0u);
        joiner.Send(Frame('M', id, 1, Record(1, "onHi")));
        EXPECT_TRUE(RunUntil(c, [&] { return !r.records.empty(); }));
        close(proxy);
    }
}

TEST(ZRBINPeers, AReturningClientKeepsItsIdentifier)
{
    Recorder hostRecorder;
    ZRBINConnectionManager host;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHost(host, hostRecorder, port));
    RawPeer first(port);
    const u32 id = Admit(host, first);
    ASSERT_NE(id, 0u);

    // While its first connection works, another claiming its identifier
    // from the same address is given another.
    {
        RawPeer impostor(port);
        u32 given = 0;
        ASSERT_TRUE(Hello(host, impostor, id, given));
        EXPECT_NE(given, id);
        EXPECT_FALSE(IsClosed(first));
    }

    // The same client, its first connection failed (closed at its end, and
    // given up: its leave is heard), claims its identifier back on a new one
    // and gets it.
    shutdown(first.s, SHUT_WR);
    EXPECT_TRUE(Dropped(host, first));
    RawPeer again(port);
    u32 given = 0;
    ASSERT_TRUE(Hello(host, again, id, given));
    EXPECT_EQ(given, id);
    EXPECT_EQ(std::count(hostRecorder.left.begin(), hostRecorder.left.end(), id), 1);

    // An identifier nobody uses may be claimed.
    RawPeer third(port);
    ASSERT_TRUE(Hello(host, third, id + 1000, given));
    EXPECT_EQ(given, id + 1000); // free, so kept
}


// Past the waiting cap, a newcomer pushes out the oldest waiting peer that has
// not said hello: one that only pinged, one whose hello was refused, a silent
// one; a client whose hello waits for the main thread is kept and admitted.
TEST(ZRBINPeers, TheOldestWaitingPeerWithoutHelloMakesRoom)
{
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartPatientHost(m, host, port, 3));
    const auto hellosWaiting = [&] {
        u32 hellos = 0;
        m.GetPendingConnectionCount(nullptr, &hellos);
        return hellos;
    };
    RawPeer pinger(port), stranger(port);
    pinger.Send(Frame('S', 0, MessageBuilder::kCodePing, ""));
    stranger.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(7)));
    // The worker holds the stranger's hello until the main thread takes it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hellosWaiting() != 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(hellosWaiting(), 1u);
    std::string pong;
    const bool answered = RunUntil(m, [&] {
        return hellosWaiting() == 0 && HasSystemFrame(pong += pinger.Read(5), 0, MessageBuilder::kCodePong);
    });
    ASSERT_TRUE(answered); // the ping with a pong, the stranger's hello handled
    // A client of another game gets no answer and stays connected.
    EXPECT_EQ(stranger.Read(5), "");
    EXPECT_FALSE(IsClosed(stranger));
    ASSERT_TRUE(WaitForWaiting(m, 2, 2 * m.Settings().iMaxPendingBytes));

    // The main thread is busy now: this client's hello waits.
    RawPeer client(port);
    client.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(42)));
    ASSERT_TRUE(WaitForWaiting(m, 3, 3 * m.Settings().iMaxPendingBytes));

    RawPeer silent(port);
    EXPECT_TRUE(pinger.ClosedWithin(5000));
    RawPeer second(port);
    EXPECT_TRUE(stranger.ClosedWithin(5000));
    RawPeer third(port);
    EXPECT_TRUE(silent.ClosedWithin(5000));
    EXPECT_TRUE(WaitForWaiting(m, 3, m.Settings().iMaxPendingBytes)); // the client's
    for (const RawPeer* p : {&client, &second, &third})
        EXPECT_FALSE(IsClosed(*p));

    std::string answer;
    ASSERT_TRUE(RunUntil(m, [&] { return (answer += client.Read(5)).size() >= 42; }));
    EXPECT_NE(IdFromAnswer(answer), 0u);
    EXPECT_EQ(host.users.size(), 1u);
}

// A hello that comes in while the main thread handles an earlier one of the
// same client (refused: another game's) still counts: with the waiting list
// full, a newcomer is turned away rather than the client, which is admitted.
TEST(ZRBINPeers, AHelloIsNotLostWhileAnEarlierOneIsHandled)
{
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartPatientHost(m, host, port, 1));
    const auto waiting = [&](u32 hellos) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (u32 n = 0; std::chrono::steady_clock::now() < end;)
        {
            if (m.GetPendingConnectionCount(nullptr, &n) == 1 && n == hellos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    // The main thread's first frame takes the input set the worker does not
    // fill, and hands it the other: the two hellos land in different sets.
    RawPeer client(port);
    client.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(7)));
    ASSERT_TRUE(waiting(1));
    m.RunOneFrame();
    client.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(42)));
    ASSERT_TRUE(waiting(2));
    m.RunOneFrame(); // the first hello, refused
    EXPECT_TRUE(waiting(1));

    RawPeer newcomer(port);
    EXPECT_TRUE(newcomer.ClosedWithin(5000));
    EXPECT_FALSE(IsClosed(client));
    std::string answer;
    ASSERT_TRUE(RunUntil(m, [&] { return (answer += client.Read(5)).size() >= 42; }));
    EXPECT_NE(IdFromAnswer(answer), 0u);
    EXPECT_EQ(host.users.size(), 1u);
}

// A client whose hello the main thread is handling still counts as one that
// said hello: a newcomer arriving meanwhile at a full waiting list is turned
// away, and the client is admitted and stays (pushed out while admitted, it
// was told that its session ended).
TEST(ZRBINPeers, AClientBeingAdmittedIsNotPushedOut)
{
    // The newcomer arrives while the host asks the game whether it is a
    // remote-controlled one, in the middle of the client's hello.
    struct Asking : Recorder
    {
        int port = 0;
        mutable bool asked = false;
        mutable bool newcomerClosed = false;
        bool IsRemoteControlGame() const override
        {
            if (!asked)
            {
                asked = true;
                RawPeer newcomer(port);
                newcomerClosed = newcomer.ClosedWithin(5000);
            }
            return true;
        }
    } host;
    ZRBINConnectionManager m;
    m.Settings().bAdmitRemoteControl = true;
    ASSERT_NO_FATAL_FAILURE(StartPatientHost(m, host, host.port, 1));
    RawPeer client(host.port);
    client.Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(99))); // another game's
    std::string answer;
    ASSERT_TRUE(RunUntil(m, [&] { return WithoutPings(answer += client.Read(5)).size() >= 42; }));
    EXPECT_TRUE(host.asked);
    EXPECT_TRUE(host.newcomerClosed);
    const u32 id = IdFromAnswer(answer);
    ASSERT_NE(id, 0u);
    RunUntil(m, [&] { return HasSystemFrame(answer += client.Read(5), id, MessageBuilder::kCodeLeave); }, 1000);
    EXPECT_FALSE(HasSystemFrame(answer, id, MessageBuilder::kCodeLeave));
    EXPECT_FALSE(IsClosed(client));
    EXPECT_TRUE(host.users.count(id));
}

// Hundreds of connections that never say hello: a real client arriving in
// their midst is admitted, the user already there keeps exchanging frames and
// events, and the host holds no more than the waiting cap of them.
TEST(ZRBINPeers, ACrowdOfSilentPeersLocksNobodyOut)
{
    Recorder host;
    ZRBINConnectionManager m;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartPatientHost(m, host, port));
    const u32 cap = m.Settings().iMaxPendingConnections;
    RawPeer old(port);
    const u32 oldId = Admit(m, old);
    ASSERT_NE(oldId, 0u);
    const int descriptors = OpenDescriptors();

    std::vector<std::unique_ptr<RawPeer>> crowd;
    u32 mostWaiting = 0, mostConnections = 0, mostBytes = 0;
    const auto watch = [&] {
        u32 reserved = 0;
        mostWaiting = std::max(mostWaiting, m.GetPendingConnectionCount(&reserved));
        mostBytes = std::max(mostBytes, reserved);
        mostConnections = std::max(mostConnections, m.GetConnectionCount());
    };
    const auto arrive = [&](int count, bool frames) {
        for (int i = 0; i < count; ++i)
        {
            crowd.emplace_back(new RawPeer(port));
            if (i % 16 == 15)
            {
                if (frames)
                    m.RunOneFrame();
                watch();
            }
        }
    };

    // The user already there speaks while the first half arrives.
    old.Send(Frame('M', oldId, 1, Record(1, "onCrowd")));
    arrive(400, true);
    EXPECT_TRUE(RunUntil(m, [&] { return host.records.size() == 1; }));

    // A real client; the host's main thread is busy until the second half is
    // in, so the client's hello waits among them.
    Recorder r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.SetListener(&r);
    c.SetHost(String("127.0.0.1"), (u32)port);
    ASSERT_TRUE(WaitForWaiting(m, cap, m.Settings().iMaxPendingBytes, [&] { c.RunOneFrame(); })); // its hello is in
    arrive(400, false);
    ASSERT_TRUE(RunUntil(c, [&] {
        m.RunOneFrame();
        return r.localUser != 0;
    }));
    ASSERT_EQ(crowd.size(), 800u);
    for (const auto& p : crowd)
        ASSERT_GE(p->s, 0);

    // Every silent peer but the newest cap ones was pushed out.
    const auto closed = [&] {
        return (u32)std::count_if(crowd.begin(), crowd.end(), [](const std::unique_ptr<RawPeer>& p) {
            return IsClosed(*p);
        });
    };
    EXPECT_TRUE(RunUntil(m, [&] { return closed() == crowd.size() - cap; }));
    for (size_t i = crowd.size() - cap; i < crowd.size(); ++i)
        EXPECT_FALSE(IsClosed(*crowd[i])) << i;
    watch();
    EXPECT_LE(mostWaiting, cap);
    EXPECT_LE(mostBytes, cap * m.Settings().iMaxPendingBytes);
    EXPECT_LE(mostConnections, 2 + 2 + cap); // loopbacks, the two users, the waiting
    // This process holds both ends: the crowd's, and what the host kept.
    EXPECT_LE(OpenDescriptors() - descriptors, (int)(crowd.size() + cap + 8));

    // The users go on: the newcomer's join reaches the old user, and frames
    // flow both ways.
    c.SendSystemMessage(MessageBuilder::kCodeJoin);
    std::string atOld;
    EXPECT_TRUE(RunUntil(c, [&] {
        m.RunOneFrame();
        return HasSystemFrame(atOld += old.Read(5), r.localUser, MessageBuilder::kCodeJoin);
    }));
    old.Send(Frame('M', oldId, 1, Record(1, "onAfter")));
    const std::string toOld = Frame('M', 1, oldId, Record(oldId, "onServed"));
    EXPECT_TRUE(m.SendAIMessagesToUser(oldId, (u32)toOld.size(), toOld.data()));
    ASSERT_TRUE(RunUntil(m, [&] {
        return host.records.size() == 2 && (atOld += old.Read(5)).find(toOld) != std::string::npos;
    }));
    EXPECT_EQ(Handler(host.records[0]), "onCrowd");
    EXPECT_EQ(Handler(host.records[1]), "onAfter");
    EXPECT_TRUE(host.users.count(oldId));
    EXPECT_TRUE(host.users.count(r.localUser));
}

// A host whose waiting clients have all said hello (its main thread is busy)
// accepts and closes a newcomer. The client whose connection failed that way
// rests before it connects again, and is admitted once there is room; the
// clock of every timer moves only when the test moves it.
TEST(ZRBINPeers, AClientTurnedAwayComesBackAfterItsRest)
{
    StillClock clock;
    Recorder host;
    ZRBINConnectionManager m;
    m.Settings().iMaxUsers = 128; // room for all: only the waiting list turns the client away
    m.Settings().iMaxUsersPerAddress = 128;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartPatientHost(m, host, port));
    const u32 cap = m.Settings().iMaxPendingConnections;
    RawPeer old(port);
    const u32 oldId = Admit(m, old);
    ASSERT_NE(oldId, 0u);
    std::vector<std::unique_ptr<RawPeer>> waiting;
    for (u32 i = 0; i < cap; ++i)
    {
        waiting.emplace_back(new RawPeer(port));
        waiting.back()->Send(Frame('S', 0, MessageBuilder::kCodeHello, U32(42)));
    }
    ASSERT_TRUE(WaitForWaiting(m, cap, cap * m.Settings().iMaxPendingBytes));

    // The client, its connections counted on their way to the host.
    QovTest::CuttingRelay relay;
    ASSERT_TRUE(relay.Start(port, (size_t)-1));
    Recorder r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.Settings().fFailureDelay = 5.0f;
    c.SetListener(&r);
    c.Status().iCurrentServer = 77; // the server chosen
    c.SetHost(String("127.0.0.1"), (u32)relay.Port());
    ASSERT_TRUE(RunUntil(c, [&] { return c.GetBufferRequest()->GetFailureCount() == 1; }));
    EXPECT_EQ(relay.Connections(), 1);
    // Full for 3 seconds: no second try.
    clock.Advance(3.0);
    RunUntil(c, [] { return false; }, 300);
    EXPECT_EQ(relay.Connections(), 1);

    // Room: the waiting clients are admitted. After the rest the client
    // connects once more and is admitted too.
    ASSERT_TRUE(RunUntil(m, [&] { return host.users.size() == 1 + cap; }));
    clock.Advance(5.0);
    ASSERT_TRUE(RunUntil(c, [&] {
        m.RunOneFrame();
        return r.localUser != 0;
    }));
    RunUntil(c, [&] { m.RunOneFrame(); return false; }, 300);
    EXPECT_EQ(relay.Connections(), 2);
    EXPECT_EQ(host.users.size(), 1 + cap + 1); // the turned-away try left no user behind
    EXPECT_TRUE(host.users.count(r.localUser));
    EXPECT_EQ(m.GetPendingConnectionCount(), 0u);

    // The user that was there all along hears of the newcomer, and is heard.
    c.SendSystemMessage(MessageBuilder::kCodeJoin);
    old.Send(Frame('M', oldId, 1, Record(1, "onStill")));
    std::string atOld;
    EXPECT_TRUE(RunUntil(c, [&] {
        m.RunOneFrame();
        return host.records.size() == 1 &&
               HasSystemFrame(atOld += old.Read(5), r.localUser, MessageBuilder::kCodeJoin);
    }));
}

// A client whose host went away tries again once per rest (the device's
// network is woken up before each try) and gives up after its third failure,
// which ends its worker.
TEST(ZRBINPeers, AClientWhoseHostIsGoneGivesUpAfterThreeTries)
{
    StillClock clock;
    Waker r;
    int listener = -1, port = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
    ZRBINConnectionManager c;
    FastTimers(c);
    c.Settings().fFailureDelay = 5.0f;
    c.SetListener(&r);
    c.Status().iCurrentServer = 77; // the server chosen
    c.SetHost(String("127.0.0.1"), (u32)port);
    // The host takes the connection and is gone.
    pollfd p = {listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    close(accept(listener, nullptr, nullptr));
    close(listener);
    ASSERT_TRUE(RunUntil(c, [&] { return c.GetBufferRequest()->GetFailureCount() == 1; }));

    // The device network was woken up before the first connection, then
    // before each connection tried again, on this thread.
    EXPECT_EQ(r.wakeUps.load(), 1);
    for (int rest = 1; rest <= 2; ++rest)
    {
        clock.Advance(5.0);
        ASSERT_TRUE(RunUntil(c, [&] { return r.wakeUps.load() == rest + 1; })) << rest;
        RunUntil(c, [] { return false; }, 200);
        EXPECT_EQ(r.wakeUps.load(), rest + 1);
        EXPECT_TRUE(c.IsRunning());
    }
    clock.Advance(5.0);
    EXPECT_TRUE(RunUntil(c, [&] { return !c.IsRunning(); }));
    EXPECT_TRUE(c.GetBufferRequest()->IsDead());
    EXPECT_EQ(r.wakeUps.load(), 3);
    EXPECT_EQ(r.offThread.load(), 0);
    EXPECT_EQ(c.Status().iServerStatus.load(), 0);
}

// A client that reaches no host, though the device's network was woken up,
// has nothing left to serve: its worker ends, and the connection is not
// marked dead.
TEST(ZRBINPeers, AClientThatReachesNoHostAfterAWakeUpEndsItsWorker)
{
    Waker r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.SetListener(&r);
    c.SetHost(String("127.0.0.1"), (u32)QovTest::FreeLoopbackPort());
    EXPECT_TRUE(RunUntil(c, [&] { return !c.IsRunning(); }));
    EXPECT_FALSE(c.GetBufferRequest()->IsDead());
    EXPECT_EQ(r.wakeUps.load(), 1);
    EXPECT_EQ(r.offThread.load(), 0);
    EXPECT_EQ(c.Status().iServerStatus.load(), 0);
}

// A client whose voice connection cannot be made keeps its worker and its
// server status: its message connection works.
TEST(ZRBINPeers, AClientWhoseVoiceConnectionCannotBeMadeKeepsItsWorker)
{
    int listener = -1, port = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
    Recorder r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.SetListener(&r);
    c.Status().iCurrentServer = 77; // the server chosen
    c.SetHost(String("127.0.0.1"), (u32)port);
    RawPeer host;
    ASSERT_TRUE(AcceptPeer(listener, host));
    // The host gives the client its identifier and then takes nobody else.
    host.Send(HelloAnswer(9));
    ASSERT_TRUE(RunUntil(c, [&] { return r.localUser == 9; }));
    close(listener);
    EXPECT_EQ(c.Status().iServerStatus.load(), 2);
    const std::string voice = Frame('N', 9, 0, U32(2) + U32(8000 | (1u << 16)) + "ab");
    ASSERT_TRUE(c.SendStreamToUser(0, (u32)voice.size(), voice.data()));
    EXPECT_TRUE(RunUntil(c, [&] { return c.GetStreamRequest()->GetFailureCount() > 0; }));
    RunUntil(c, [&] { return !c.IsRunning(); }, 500);
    EXPECT_TRUE(c.IsRunning());
    EXPECT_FALSE(c.GetStreamRequest()->IsDead());
    EXPECT_TRUE(c.GetBufferRequest()->IsConnected());
    EXPECT_EQ(c.Status().iServerStatus.load(), 2);
}

// A client whose voice port drops packets (each voice connect hangs until
// its time-out, on the worker that serves messages too) rests longer after
// each voice connect that failed: its messages keep reaching the host while
// voice keeps being sent, and over a fixed time the tries are few (at a
// fixed rest of 0.2 s they were one every 0.2 s, and the message connection
// was held up for a connect time-out at each).
TEST(ZRBINPeers, VoiceToAPortThatDropsPacketsRestsLongerAfterEachFailure)
{
    StillClock clock;
    RelayedSpeaker k;
    ASSERT_NO_FATAL_FAILURE(k.Start(0.2f)); // voice connects give up after 0.5 s
    VoiceRecorder& hostRecorder = k.hostRecorder;
    Speaker& r = k.r;
    ZRBINConnectionManager& c = k.c;
    const auto both = [&](const std::function<bool()>& done) { return k.Both(done); };
    ASSERT_TRUE(both([&] { return r.localUser != 0 && c.Status().iServerStatus.load() == 2; }));
    const u32 id = r.localUser;
    k.relay.Choke();
    Warnings warnings;
    const std::string voice = Frame('N', id, 0, U32(2) + U32(8000 | (1u << 16)) + "ab");
    const int steps = 40;
    for (int step = 0; step < steps; ++step)
    {
        SCOPED_TRACE(step);
        clock.Advance(0.1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the worker sees the rest is over
        // Voice first (a try starts once the rest is over), then a message.
        c.SendStreamToUser(0, (u32)voice.size(), voice.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string f = Frame('M', id, 1, Record(1, ("onC" + std::to_string(step)).c_str()));
        ASSERT_TRUE(c.SendAIMessagesToUser(1, (u32)f.size(), f.data()));
        ASSERT_TRUE(both([&] {
            c.SendStreamToUser(0, (u32)voice.size(), voice.data()); // as a game sends voice, each frame
            return hostRecorder.records.size() == (size_t)step + 1;
        }));
        // Until the worker rests (not inside a voice connect).
        ASSERT_TRUE(both([&] {
            c.SendStreamToUser(0, (u32)voice.size(), voice.data());
            return c.GetStreamRequest()->GetFailureCount() > 0;
        }));
    }
    // Tries end 0.2, 0.4, 0.8, 1.6 and 3.2 s of rest apart: 5 in 4 s (at a
    // fixed rest, 20). A message sent during a try waits for its end, so
    // these few tries are all that holds the messages up.
    const int tries = warnings.Count("Lost the voice connection");
    EXPECT_GE(tries, 3);
    EXPECT_LE(tries, 6);
    std::string got, sent;
    for (int i = 0; i < steps; ++i)
        sent += "onC" + std::to_string(i) + " ";
    for (const std::string& record : hostRecorder.records)
        got += Handler(record) + " ";
    EXPECT_EQ(got, sent);
    EXPECT_EQ(c.GetBufferRequest()->GetFailureCount(), 0u);
    EXPECT_EQ(c.Status().iServerStatus.load(), 2);
}

namespace {
// A client (its idle time never passing) of a host the test plays on a
// listener of its own; host is the client's message connection, accepted.
struct ClientOfRawHost
{
    int listener = -1, port = 0;
    Recorder r;
    ZRBINConnectionManager c;
    RawPeer host;

    ClientOfRawHost() { QovTest::OpenLoopbackListener(listener, port); }
    ~ClientOfRawHost()
    {
        if (listener >= 0)
            close(listener);
    }
    void Start(float failureDelay = 0.2f)
    {
        ASSERT_GE(listener, 0);
        FastTimers(c);
        c.Settings().fIdleTimeout = 1000.0f;
        c.Settings().fFailureDelay = failureDelay;
        c.SetListener(&r);
        c.SetHost(String("127.0.0.1"), (u32)port);
        ASSERT_TRUE(AcceptPeer(listener, host));
    }
};
} // namespace

// A client whose host closes each of its voice connections at once (it
// refuses them) while its game sends voice ten frames a second for a
// minute: each is made again only after a rest that doubles from the
// failure delay (5 s), at 0, 5, 15 and 35 s, each with one line (each was
// made every 5 s before, with a line, for as long as voice was sent); the
// session goes on.
TEST(ZRBINPeers, VoiceConnectionsTheHostClosesAtOnceRestLongerEachTime)
{
    StillClock clock;
    ClientOfRawHost k;
    Recorder& r = k.r;
    ZRBINConnectionManager& c = k.c;
    const int listener = k.listener;
    c.Status().iCurrentServer = 77; // the server chosen
    ASSERT_NO_FATAL_FAILURE(k.Start(5.0f));
    ASSERT_TRUE(k.host.Send(HelloAnswer(9)));
    ASSERT_TRUE(RunUntil(c, [&] { return r.localUser == 9; }));
    Warnings warnings;
    const std::string voice = Frame('N', 9, 0, U32(2) + U32(8000 | (1u << 16)) + "ab");
    std::vector<int> madeAt; // tenths of a second
    for (int step = 1; step <= 600; ++step)
    {
        clock.Advance(0.1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the worker sees a rest is over
        if (!c.SendStreamToUser(0, (u32)voice.size(), voice.data()))
            continue;
        // Queued: the worker makes the voice connection, which the host
        // closes as soon as it comes.
        RawPeer voiceEnd;
        ASSERT_TRUE(AcceptWhileRunning(c, listener, voiceEnd)) << step;
        madeAt.push_back(step);
        close(voiceEnd.s);
        voiceEnd.s = -1;
        ASSERT_TRUE(RunUntil(c, [&] { return c.GetStreamRequest()->GetFailureCount() > 0; }));
    }
    // Made again once each rest is over (voice is sent every tenth; the
    // worker may see the end of a rest a few tenths late).
    ASSERT_EQ(madeAt.size(), 4u);
    const int rests[] = {50, 100, 200};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_GE(madeAt[i + 1] - madeAt[i], rests[i]);
        EXPECT_LE(madeAt[i + 1] - madeAt[i], rests[i] + 10);
    }
    EXPECT_EQ(warnings.Count("Lost the voice connection"), 4);
    EXPECT_TRUE(c.IsRunning());
    EXPECT_TRUE(c.GetBufferRequest()->IsConnected());
    EXPECT_EQ(c.Status().iServerStatus.load(), 2);
}

// A client whose host never reads its voice connection: once the voice
// queued passes the client's output bound, sending voice answers false
// (before, it answered true and the voice was dropped); the game's link
// says the refusal (JoinedVoiceTest in the game tests).
TEST(ZRBINPeers, VoicePastTheClientsOutputBoundIsRefused)
{
    int listener = -1, port = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
    Recorder r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.SetListener(&r);
    c.SetHost(String("127.0.0.1"), (u32)port);
    RawPeer host, voiceEnd;
    ASSERT_TRUE(AcceptPeer(listener, host));
    host.Send(HelloAnswer(9));
    ASSERT_TRUE(RunUntil(c, [&] { return r.localUser == 9; }));
    const std::string voice = Frame('N', 9, 0, U32(60000) + U32(8000 | (1u << 16)) + std::string(60000, 'v'));
    ASSERT_TRUE(c.SendStreamToUser(0, (u32)voice.size(), voice.data()));
    ASSERT_TRUE(AcceptWhileRunning(c, listener, voiceEnd)); // and never read
    // 8 MiB of queue and the sockets' buffers are far below 60 MB.
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i)
    {
        refused = !c.SendStreamToUser(0, (u32)voice.size(), voice.data());
        c.RunOneFrame();
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(c.IsRunning());
    close(listener);
}

// A client pings its host every 20 seconds whatever else happens (here its
// idle time never passes), and each answer gives the delay it reports, from
// that request on; the clock of every timer moves only when the test moves
// it.
TEST(ZRBINPeers, AClientPingsItsHostEveryTwentySeconds)
{
    StillClock clock;
    ClientOfRawHost k;
    Recorder& r = k.r;
    ZRBINConnectionManager& c = k.c;
    RawPeer& host = k.host;
    ASSERT_NO_FATAL_FAILURE(k.Start());
    std::string got;
    ASSERT_TRUE(RunUntil(c, [&] { return HasSystemFrame(got += host.Read(5), 0, MessageBuilder::kCodeHello); }));
    // (What follows the hello waits for its answer.)
    ASSERT_TRUE(host.Send(HelloAnswer(9)));
    ASSERT_TRUE(RunUntil(c, [&] { return r.localUser == 9; }));
    clock.Advance(19.0);
    RunUntil(c, [&] { return HasSystemFrame(got += host.Read(5), 9, MessageBuilder::kCodePing); }, 300);
    EXPECT_EQ(CountSystemFrames(got, 9, MessageBuilder::kCodePing), 0);

    for (int round = 1; round <= 2; ++round)
    {
        clock.Advance(round == 1 ? 2.0 : 21.0);
        ASSERT_TRUE(RunUntil(c, [&] {
            return CountSystemFrames(got += host.Read(5), 9, MessageBuilder::kCodePing) == round;
        })) << round;
        // The answer comes a quarter of a second (then half a second) later.
        clock.Advance(0.25 * round);
        host.Send(Frame('S', 0, MessageBuilder::kCodePong, ""));
        EXPECT_TRUE(RunUntil(c, [&] { return std::fabs(c.GetLastPing() - 0.25f * (float)round) < 1e-3f; }))
            << c.GetLastPing();
    }
    RunUntil(c, [&] { got += host.Read(5); return false; }, 300);
    EXPECT_EQ(CountSystemFrames(got, 9, MessageBuilder::kCodePing), 2);
}

// The device network is woken up on the host's thread before each
// connection that works too: the message connection as the host is given,
// the voice connection as it opens.
TEST(ZRBINPeers, TheNetworkIsWokenUpBeforeEachConnection)
{
    int listener = -1, port = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
    Waker r;
    ZRBINConnectionManager c;
    FastTimers(c);
    c.SetListener(&r);
    c.SetHost(String("127.0.0.1"), (u32)port);
    EXPECT_EQ(r.wakeUps.load(), 1);
    RawPeer host;
    ASSERT_TRUE(AcceptPeer(listener, host));
    host.Send(HelloAnswer(9));
    ASSERT_TRUE(RunUntil(c, [&] { return r.localUser == 9; }));
    EXPECT_EQ(r.wakeUps.load(), 1);
    const std::string voice = Frame('N', 9, 0, U32(2) + U32(MessageBuilder::MakeAudioFormat(8000, 1)) + "ab");
    ASSERT_TRUE(c.SendStreamToUser(0, (u32)voice.size(), voice.data()));
    RawPeer voiceAtHost;
    EXPECT_TRUE(AcceptWhileRunning(c, listener, voiceAtHost));
    close(listener);
    EXPECT_EQ(r.wakeUps.load(), 2);
    EXPECT_EQ(r.offThread.load(), 0);
}
