// The kernel's network record and the network manager in step: a script's
// choice of server and session becomes a connection and a join, and what the
// connection learns shows in the record.
#include "ClientCore/Engine/ClientKernelHost.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/LoopbackServers.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINPeers.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace Halvane::ClientCore;
using namespace Halvane::EngineCore;

namespace {

class KernelRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kernel = Kernel::GetInstance();
        ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
        kernel->SetHomeDirectory(String((dir.Path() + "/").c_str()));
        kernel->SetHost(&shell);
    }
    void TearDown() override
    {
        kernel->SetHost(nullptr);
        kernel->Shutdown();
    }
    bool Pump(NetworkManager& a, NetworkManager& b, const std::function<bool()>& done, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
        {
            a.RunOneFrame();
            b.RunOneFrame();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // n hosts on a free loopback port through the kernel, its LAN search
    // probing nothing; client is admitted as its user (the identifier).
    u32 HostWithClient(NetworkManager& n, ZRBINTest::RawPeer& client)
    {
        EXPECT_TRUE(n.Init(kernel, nullptr));
        shell.SetNetworkManager(&n);
        ZRBINConnectionManager* z = n.GetZRBINConnectionManager();
        z->Settings().sLocalAddress = "127.0.0.1";
        z->Settings().sListenAddress = "127.0.0.1";
        const int port = QovTest::FreeLoopbackPort();
        kernel->NetworkCreateHost((u16)port);
        EXPECT_TRUE(z->IsHosting());
        // A client of the same game (none runs here: identifier 0).
        ZRBINTest::RawPeer fresh(port);
        std::swap(client.s, fresh.s);
        if (!client.Send(ZRBINTest::Frame('S', 0, MessageBuilder::kCodeHello, ZRBINTest::U32(0))))
            return 0;
        std::string got;
        Pump(n, n, [&] { return ZRBINTest::IdFromAnswer(got += client.Read(5)) != 0; });
        return ZRBINTest::IdFromAnswer(got);
    }
    // A script chooses the server called name (listed in the record when it
    // is not yet) and its session "Default"; the server's key.
    u32 ChooseInRecord(const std::string& name)
    {
        Kernel::NetworkState* record = kernel->GetNetworkInfos();
        const u32 key = Crc32::Compute(name.c_str());
        if (!record->aServers.Contains(key))
        {
            Kernel::ServerInfos server;
            server.sName = name.c_str();
            record->aServers.Add(key, server);
        }
        record->iCurrentServer = key;
        record->iCurrentServerStatus = 1;
        record->iCurrentSession = Crc32::Compute("Default");
        record->iCurrentSessionStatus = 1;
        return key;
    }
    // client, admitted to the game n hosts as user id, asks to join its
    // session: true once its join is echoed back (which completes it).
    bool JoinEchoed(NetworkManager& n, ZRBINTest::RawPeer& client, u32 id)
    {
        if (!client.Send(ZRBINTest::Frame('S', id, MessageBuilder::kCodeJoin,
                                          ZRBINTest::U32(0) + ZRBINTest::U32(8) + std::string("Default", 8))))
            return false;
        std::string got;
        return Pump(n, n, [&] {
            return ZRBINTest::HasSystemFrame(got += client.Read(5), id, MessageBuilder::kCodeJoin);
        });
    }
    // A LAN search (probing nothing) and an authentication nothing answers,
    // through the kernel, with the network status each ends at.
    struct Request
    {
        const char* what;
        std::function<void()> request;
        u32 networkAfter;
    };
    std::vector<Request> SearchAndAuthenticate()
    {
        const std::string closed = "http://127.0.0.1:" + std::to_string(QovTest::FreeLoopbackPort()) + "/auth";
        return {
            {"search", [this] { kernel->NetworkSearchLANServer(5354); }, 3},
            {"authenticate",
             [this, closed] { kernel->NetworkAuthenticate(String(closed.c_str()), String("u"), String("p")); }, 0},
        };
    }
    // host hosts on a free loopback port, returned; client serves the
    // kernel's network calls.
    int HostForClient(NetworkManager& host, NetworkManager& client)
    {
        const int port = QovTest::FreeLoopbackPort();
        host.GetZRBINConnectionManager()->Settings().sListenAddress = "127.0.0.1";
        EXPECT_TRUE(host.CreateHost((u32)port));
        EXPECT_TRUE(client.Init(kernel, nullptr));
        shell.SetNetworkManager(&client);
        return port;
    }
    // client, serving the kernel, joins the game host hosts through a
    // script's choices; its user's identifier (0: it did not join).
    u32 JoinThroughTheKernel(NetworkManager& host, NetworkManager& client)
    {
        const int port = HostForClient(host, client);
        ChooseInRecord("127.0.0.1:" + std::to_string(port));
        ZRBINConnectionManager* h = host.GetZRBINConnectionManager();
        ZRBINConnectionManager* z = client.GetZRBINConnectionManager();
        Kernel::NetworkState* record = kernel->GetNetworkInfos();
        if (!Pump(host, client, [&] { return record->iCurrentSessionStatus == 2; }))
            return 0;
        const u32 id = z->GetLocalUserID();
        return Pump(host, client, [&] { return h->HasUser(id) && z->HasUser(h->GetLocalUserID()); }) ? id : 0;
    }
    QovTest::TempDir dir;
    Kernel* kernel = nullptr;
    // The shell's kernel host, serving the network calls through the
    // manager under test.
    ClientKernelHost shell;
};

} // namespace

TEST_F(KernelRecord, ScriptChoicesBecomeAConnectionAndAJoin)
{
    NetworkManager host, client;
    const int port = QovTest::FreeLoopbackPort();
    host.GetZRBINConnectionManager()->Settings().sListenAddress = "127.0.0.1";
    ASSERT_TRUE(host.CreateHost((u32)port));
    ASSERT_TRUE(client.Init(kernel, nullptr));
    shell.SetNetworkManager(&client);
    ZRBINConnectionManager* z = client.GetZRBINConnectionManager();
    z->Settings().fIdleTimeout = 0.3f;

    // A script names a server the client does not know yet, and a session.
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    ASSERT_NE(record, nullptr);
    const u32 serverKey = ChooseInRecord("127.0.0.1:" + std::to_string(port));

    client.RunOneFrame();
    const ServerInfos* known = client.GetServers().Get(serverKey);
    ASSERT_NE(known, nullptr);
    EXPECT_STREQ(known->sHost.CStr(), "127.0.0.1");
    EXPECT_EQ(known->iPort, port);
    EXPECT_EQ(client.GetServerStatus(), 1);
    // The session waits until the server is connected.
    EXPECT_EQ(client.GetSessionStatus(), 0);

    ASSERT_TRUE(Pump(host, client, [&] { return record->iCurrentServerStatus == 2; }));
    ASSERT_TRUE(Pump(host, client, [&] { return record->iCurrentSessionStatus == 2; }));
    EXPECT_NE(z->GetLocalUserID(), 0u);
    EXPECT_NE(host.GetZRBINConnectionManager()->GetLocalUserID(), z->GetLocalUserID());
    ASSERT_NE(record->aServers.Get(serverKey), nullptr);
    EXPECT_NE(record->aServers.Get(serverKey)->aSessions.Get(Crc32::Compute("Default")), nullptr);

    // Ping delays reach the record.
    ASSERT_TRUE(Pump(host, client, [&] { return z->GetLastPing() >= 0.0f; }));
    client.RunOneFrame();
    EXPECT_EQ(record->fCurrentPingDelay, z->GetLastPing());

    // Disconnecting through the kernel ends it all.
    kernel->NetworkDisconnect();
    EXPECT_EQ(client.GetServerStatus(), 0);
    EXPECT_EQ(client.GetSessionStatus(), 0);
    EXPECT_EQ(record->iCurrentServer, 0u);
    EXPECT_EQ(client.GetServers().GetCount(), 0u);
    shell.SetNetworkManager(nullptr);
}

// A LAN search or an authentication while joined ends the session: the host
// hears the user leave and the client's other users leave with it.
// Choosing the same server again connects and joins anew.
TEST_F(KernelRecord, ASearchOrAnAuthenticationWhileJoinedEndsTheSessionAndTheServerMayBeChosenAgain)
{
    NetworkManager host, client;
    const int port = QovTest::FreeLoopbackPort();
    ZRBINConnectionManager* h = host.GetZRBINConnectionManager();
    h->Settings().sListenAddress = "127.0.0.1";
    ASSERT_TRUE(host.CreateHost((u32)port));
    ASSERT_TRUE(client.Init(kernel, nullptr));
    shell.SetNetworkManager(&client);
    ZRBINConnectionManager* z = client.GetZRBINConnectionManager();
    z->Settings().sLocalAddress = "8.8.8.8"; // the search probes nothing
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    ASSERT_NE(record, nullptr);
    const auto choose = [&] { ChooseInRecord("127.0.0.1:" + std::to_string(port)); };
    choose();
    ASSERT_TRUE(Pump(host, client, [&] { return record->iCurrentSessionStatus == 2; }));
    const u32 id = z->GetLocalUserID();
    ASSERT_TRUE(Pump(host, client, [&] { return h->HasUser(id) && z->HasUser(h->GetLocalUserID()); }));

    for (const Request& row : SearchAndAuthenticate())
    {
        SCOPED_TRACE(row.what);
        row.request();
        EXPECT_TRUE(Pump(host, client, [&] { return !h->HasUser(id); }));
        EXPECT_FALSE(z->HasUser(h->GetLocalUserID()));
        EXPECT_EQ(client.GetServerStatus(), 0);
        EXPECT_EQ(client.GetSessionStatus(), 0);
        // The request's end, and the worker's (ending the server it had
        // none of).
        ASSERT_TRUE(Pump(
            host, client, [&] { return record->iNetworkStatus == row.networkAfter && !z->IsRunning(); }, 20000));
        client.RunOneFrame();

        choose();
        EXPECT_TRUE(Pump(host, client, [&] {
            return record->iCurrentServerStatus == 2 && record->iCurrentSessionStatus == 2 && h->HasUser(id) &&
                   z->HasUser(h->GetLocalUserID());
        }));
        EXPECT_EQ(client.GetServerStatus(), 2);
    }
    shell.SetNetworkManager(nullptr);
    record->aServers.RemoveAll(true);
}

TEST_F(KernelRecord, HostingThroughTheKernel)
{
    NetworkManager n;
    ASSERT_TRUE(n.Init(kernel, nullptr));
    shell.SetNetworkManager(&n);
    n.GetZRBINConnectionManager()->Settings().sLocalAddress = "127.0.0.1";
    n.GetZRBINConnectionManager()->Settings().sListenAddress = "127.0.0.1";
    const int port = QovTest::FreeLoopbackPort();
    kernel->NetworkCreateHost((u16)port);
    EXPECT_TRUE(n.GetZRBINConnectionManager()->IsHosting());
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    const u32 key = Crc32::Compute(("127.0.0.1:" + std::to_string(port)).c_str());
    EXPECT_EQ(record->iCurrentServer, key);
    EXPECT_EQ(record->iCurrentServerStatus, 2u);
    EXPECT_EQ(record->iCurrentSessionStatus, 2u);
    ASSERT_NE(record->aServers.Get(key), nullptr);
    n.RunOneFrame();
    EXPECT_EQ(record->iCurrentServerStatus, 2u);
    kernel->NetworkCreateHost(0xFFFF);
    EXPECT_FALSE(n.GetZRBINConnectionManager()->IsHosting());
    shell.SetNetworkManager(nullptr);
}

// A server only the kernel's table lists (a script named it) is taken into
// the client's table once the kernel lists more servers than the client, and
// both server statuses become 1 (pending), whatever they were.
TEST_F(KernelRecord, ServersOnlyTheKernelListsAreTakenWhenItListsMore)
{
    NetworkManager n;
    ASSERT_TRUE(n.Init(kernel, nullptr));
    const u32 a = Crc32::Compute("a:1"), c = Crc32::Compute("c:3");
    ServerInfos known;
    known.iKey = a;
    known.sName = "a:1";
    ASSERT_TRUE(n.GetServers().Add(a, known));
    ZRBINStatus& st = n.GetZRBINConnectionManager()->Status();
    st.iCurrentServer = a;
    st.iServerStatus = 2;
    n.UpdateNetworkInfos();
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    ASSERT_NE(record->aServers.Get(a), nullptr);
    EXPECT_EQ(record->iCurrentServerStatus, 2u);

    // As many servers on both sides, one of them different: neither side
    // takes the other's.
    record->aServers.Remove(a);
    Kernel::ServerInfos named;
    named.sName = "c:3";
    ASSERT_TRUE(record->aServers.Add(c, named));
    n.UpdateNetworkInfos();
    EXPECT_EQ(n.GetServers().Get(c), nullptr);
    EXPECT_EQ(record->aServers.Get(a), nullptr);
    EXPECT_EQ(st.iServerStatus.load(), 2);
    EXPECT_EQ(record->iCurrentServerStatus, 2u);

    // Now the kernel lists more (a script named another one).
    Kernel::ServerInfos other;
    other.sName = "d:4";
    ASSERT_TRUE(record->aServers.Add(Crc32::Compute("d:4"), other));
    n.UpdateNetworkInfos();
    const ServerInfos* taken = n.GetServers().Get(c);
    ASSERT_NE(taken, nullptr);
    EXPECT_STREQ(taken->sHost.CStr(), "c");
    EXPECT_EQ(taken->iPort, 3);
    EXPECT_EQ(st.iServerStatus.load(), 1);
    EXPECT_EQ(record->iCurrentServerStatus, 1u);
}

// The environment server follows the address the game set in the kernel's
// record; an empty one returns environments to local files (key 0).
TEST_F(KernelRecord, TheEnvironmentServerFollowsTheKernelsAddress)
{
    NetworkManager n;
    ASSERT_TRUE(n.Init(kernel, nullptr));
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    const char* url = "http://127.0.0.1:9/env.php";
    const struct
    {
        const char* address;
        u32 key;
    } rows[] = {{url, Crc32::Compute(url)}, {"", 0u}, {url, Crc32::Compute(url)}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.address);
        record->sEnvironmentURL = row.address;
        n.UpdateNetworkInfos();
        EXPECT_EQ(n.GetEnvironmentServerKey(), row.key);
        EXPECT_EQ(n.GetEnvironmentPostMethod(), 1u);
        const HTTPServerInfos* server = n.GetEnvironmentServer();
        EXPECT_EQ(server != nullptr, row.key != 0);
        if (server)
        {
            EXPECT_STREQ(server->sAddress.CStr(), url);
        }
    }
}

// Each server keeps its own ping delays: the last reading, and an average
// that halves its distance to each new reading; the kernel's record shows
// the current server's. Every timer reads a clock the test moves.
TEST_F(KernelRecord, PingDelaysAreKeptPerServer)
{
    ZRBINTest::StillClock clock;
    int listener = -1, port = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
    NetworkManager n;
    ASSERT_TRUE(n.Init(kernel, nullptr));
    ZRBINConnectionManager* z = n.GetZRBINConnectionManager();
    ZRBINTest::FastTimers(*z);
    z->Settings().fIdleTimeout = 1000.0f;
    const std::string config = "<R><N><SS n=\"A\" u=\"127.0.0.1:" + std::to_string(port) +
                               "\"/><SS n=\"B\" u=\"127.0.0.1:1\"/></N></R>";
    ASSERT_TRUE(n.ProcessNetworkConfiguration(config.c_str(), (u32)config.size()));
    // A script chooses A.
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    record->iCurrentServer = Crc32::Compute("A");
    record->iCurrentServerStatus = 1;
    n.RunOneFrame();
    ZRBINTest::RawPeer host;
    ASSERT_TRUE(ZRBINTest::AcceptPeer(listener, host));
    close(listener);
    std::string got;
    const auto frames = [&](const std::function<bool()>& done) { return ZRBINTest::RunUntil(*z, [&] {
        n.RunOneFrame();
        got += host.Read(1);
        return done();
    }); };
    ASSERT_TRUE(frames([&] { return ZRBINTest::HasSystemFrame(got, 0, MessageBuilder::kCodeHello); }));
    ASSERT_TRUE(host.Send(ZRBINTest::HelloAnswer(9)));
    ASSERT_TRUE(frames([&] { return n.GetServerStatus() == 2; }));

    const ServerInfos* a = n.GetServers().Get(Crc32::Compute("A"));
    const ServerInfos* b = n.GetServers().Get(Crc32::Compute("B"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const struct
    {
        double delay;
        float last, average;
    } rows[] = {{0.25, 0.25f, 0.125f}, {0.5, 0.5f, 0.3125f}};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        clock.Advance(21.0);
        ASSERT_TRUE(frames([&] { return ZRBINTest::CountSystemFrames(got, 9, MessageBuilder::kCodePing) == i + 1; }));
        clock.Advance(rows[i].delay);
        ASSERT_TRUE(host.Send(ZRBINTest::Frame('S', 9, MessageBuilder::kCodePong, "")));
        ASSERT_TRUE(frames([&] { return std::fabs(a->fLastPing - rows[i].last) < 1e-3f; }));
        EXPECT_NEAR(a->fAveragePing, rows[i].average, 1e-3f);
        EXPECT_NEAR(record->fCurrentPingDelay, rows[i].last, 1e-3f);
        EXPECT_NEAR(record->fAveragePingDelay, rows[i].average, 1e-3f);
        EXPECT_EQ(b->fLastPing, 0.0f);
        EXPECT_EQ(b->fAveragePing, 0.0f);
    }
}

// Disconnecting empties both tables: the game servers and the HTTP servers
// with their cookies.
TEST_F(KernelRecord, DisconnectingEmptiesBothTables)
{
    NetworkManager n;
    ASSERT_TRUE(n.Init(kernel, nullptr));
    shell.SetNetworkManager(&n);
    const std::string config = "<R><N><SS n=\"A\" u=\"127.0.0.1:9\"/>"
                               "<ES u=\"http://127.0.0.1:9/env\" s=\"id=1\"/>"
                               "<AS u=\"http://127.0.0.1:9/auth\" s=\"id=2\"/>"
                               "<DS u=\"http://127.0.0.1:9/data\" s=\"id=3\"/></N></R>";
    ASSERT_TRUE(n.ProcessNetworkConfiguration(config.c_str(), (u32)config.size()));
    const char* addresses[] = {"http://127.0.0.1:9/env", "http://127.0.0.1:9/auth", "http://127.0.0.1:9/data"};
    for (const char* address : addresses)
        ASSERT_NE(n.GetHTTPServer(String(address)), nullptr) << address;
    kernel->NetworkDisconnect();
    EXPECT_EQ(n.GetServers().GetCount(), 0u);
    for (const char* address : addresses)
        EXPECT_EQ(n.GetHTTPServer(String(address)), nullptr) << address;
    EXPECT_EQ(n.GetEnvironmentServerKey(), 0u);
    EXPECT_EQ(n.GetDataServerKey(), 0u);
    shell.SetNetworkManager(nullptr);
}

// A LAN search and an authentication start the server lists over, but a game
// this player hosts goes on, current and joined, its session named.
TEST_F(KernelRecord, SearchingOrAuthenticatingKeepsHosting)
{
    NetworkManager n;
    ASSERT_TRUE(n.Init(kernel, nullptr));
    shell.SetNetworkManager(&n);
    ZRBINConnectionManager* z = n.GetZRBINConnectionManager();
    z->Settings().sListenAddress = "127.0.0.1";
    z->Settings().sLocalAddress = "8.8.8.8"; // the search probes nothing
    const std::function<void()> requests[] = {
        [&] { kernel->NetworkSearchLANServer(5354); },
        [&] { kernel->NetworkAuthenticate(String("http://127.0.0.1:9/auth"), String("u"), String("p")); },
    };
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    for (const auto& request : requests)
    {
        const int port = QovTest::FreeLoopbackPort();
        ASSERT_TRUE(n.CreateHost((u32)port));
        ASSERT_EQ(n.GetServerStatus(), 2);
        request();
        EXPECT_TRUE(z->IsHosting());
        const u32 hosted = Crc32::Compute(("8.8.8.8:" + std::to_string(port)).c_str());
        EXPECT_EQ(n.GetCurrentServer(), hosted);
        EXPECT_EQ(n.GetCurrentSession(), Crc32::Compute("Default"));
        EXPECT_EQ(n.GetServerStatus(), 2);
        EXPECT_EQ(n.GetSessionStatus(), 2);
        EXPECT_EQ(n.GetNetworkStatus(), 1);
        String session;
        EXPECT_TRUE(n.GetCurrentSessionName(session));
        EXPECT_STREQ(session.CStr(), "Default");
        n.RunOneFrame();
        EXPECT_EQ(record->iCurrentServer, hosted);
        EXPECT_EQ(record->iCurrentServerStatus, 2u);
        EXPECT_EQ(record->iCurrentSessionStatus, 2u);
    }
    shell.SetNetworkManager(nullptr);
}

// A script that lists another server while this player hosts has it taken
// into the tables, but the hosted server stays current and connected, as
// through a LAN search: left pending, it stayed so for good, and a script's
// session request, which waits for a connected server, was never carried
// out.
TEST_F(KernelRecord, AServerListedWhileHostingLeavesTheHostedOneConnected)
{
    NetworkManager n;
    ZRBINTest::RawPeer client;
    ASSERT_NE(HostWithClient(n, client), 0u);
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    const u32 hosted = record->iCurrentServer;
    const u32 other = Crc32::Compute("127.0.0.9:1");
    Kernel::ServerInfos named;
    named.sName = "127.0.0.9:1";
    ASSERT_TRUE(record->aServers.Add(other, named));
    n.RunOneFrame();
    n.RunOneFrame();
    EXPECT_NE(n.GetServers().Get(other), nullptr);
    EXPECT_TRUE(n.GetZRBINConnectionManager()->IsHosting());
    EXPECT_EQ(n.GetCurrentServer(), hosted);
    EXPECT_EQ(record->iCurrentServer, hosted);
    EXPECT_EQ(n.GetServerStatus(), 2);
    EXPECT_EQ(record->iCurrentServerStatus, 2u);

    // The script leaves the hosted session.
    record->iCurrentSession = 0;
    record->iCurrentSessionStatus = 1;
    n.RunOneFrame();
    EXPECT_EQ(n.GetCurrentSession(), 0u);
    EXPECT_EQ(n.GetSessionStatus(), 0);
    EXPECT_EQ(record->iCurrentSessionStatus, 0u);
    shell.SetNetworkManager(nullptr);
    record->aServers.RemoveAll(true);
}

// The configuration callback: a text that does not parse counts as consumed
// (its length) and leaves a pending authentication pending; a whole one is
// finished. Without a game manager, or on a failed request, nothing is read
// and a pending authentication ends.
TEST_F(KernelRecord, AConfigurationThatDoesNotParseCountsAsConsumed)
{
    NetworkManager n;
    GameManager games;
    ASSERT_TRUE(n.Init(kernel, nullptr));
    const std::string whole = "<R><N><SS n=\"A\" u=\"127.0.0.1:9\"/></N></R>";
    const struct
    {
        std::string text;
        bool withGames;
        i32 length; // as the HTTP manager passes it; -1 for the text's size
        u32 verdict; // 0xFFFFFFFF for the text's size
        i32 status; // network status after it, from pending
        u32 servers;
    } rows[] = {
        {"<R><N><SS n=\"A\"", true, -1, 0xFFFFFFFFu, 1, 0},
        {whole, false, -1, kHTTPVerdictCannotProcess, 0, 0},
        {whole, true, -2, kHTTPVerdictCannotProcess, 0, 0},
        {whole, true, -1, kHTTPVerdictFinished, 2, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text + (row.withGames ? " with" : " without") + " a game manager");
        n.SetGameManager(row.withGames ? &games : nullptr);
        n.SetNetworkStatus(1);
        const u32 size = (u32)row.text.size();
        const i32 length = row.length == -1 ? (i32)size : row.length;
        EXPECT_EQ(NetworkManager::ProcessXML((const u8*)row.text.data(), length, size, true, "", nullptr, &n),
                  row.verdict == 0xFFFFFFFFu ? size : row.verdict);
        EXPECT_EQ(n.GetNetworkStatus(), row.status);
        EXPECT_EQ(n.GetServers().GetCount(), row.servers);
    }
}

// A manager made by the factory is a whole one, freed by the allocator.
TEST_F(KernelRecord, TheFactoryMakesAManager)
{
    NetworkManager* n = NetworkManager::GetNewNetworkManager();
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n->GetZRBINConnectionManager(), nullptr);
    ASSERT_TRUE(n->Init(kernel, nullptr));
    EXPECT_NE(n->GetHTTPConnectionManager(), nullptr);
    Memory::Free(n, true);
}

// The connection manager ending a server ends it in the record too: a worker
// that ends by itself (a server nothing answers at) and the host's echo of
// this user's leave leave no server or session chosen, so neither is taken
// again on the next frames.
TEST_F(KernelRecord, AServerTheConnectionEndsEndsInTheRecord)
{
    const bool reachable[] = {false, true};
    for (const bool hosted : reachable)
    {
        SCOPED_TRACE(hosted);
        NetworkManager host, client;
        const int port = QovTest::FreeLoopbackPort();
        host.GetZRBINConnectionManager()->Settings().sListenAddress = "127.0.0.1";
        if (hosted)
        {
            ASSERT_TRUE(host.CreateHost((u32)port));
        }
        ASSERT_TRUE(client.Init(kernel, nullptr));
        shell.SetNetworkManager(&client);
        Kernel::NetworkState* record = kernel->GetNetworkInfos();
        ASSERT_NE(record, nullptr);
        ChooseInRecord("127.0.0.1:" + std::to_string(port));
        if (hosted)
        {
            ASSERT_TRUE(Pump(host, client, [&] { return record->iCurrentSessionStatus == 2; }));
            // The script leaves the session; the host echoes the leave.
            record->iCurrentSession = 0;
            record->iCurrentSessionStatus = 1;
        }
        ASSERT_TRUE(Pump(host, client, [&] { return record->iCurrentServer == 0; }));
        for (int i = 0; i < 40; ++i)
            client.RunOneFrame(), host.RunOneFrame(), usleep(2000);
        EXPECT_EQ(record->iCurrentServer, 0u);
        EXPECT_EQ(record->iCurrentServerStatus, 0u);
        EXPECT_EQ(record->iCurrentSession, 0u);
        EXPECT_EQ(record->iCurrentSessionStatus, 0u);
        EXPECT_EQ(client.GetCurrentServer(), 0u);
        EXPECT_EQ(client.GetServerStatus(), 0);
        shell.SetNetworkManager(nullptr);
        record->aServers.RemoveAll(true);
    }
}

// A script that moves from one server to another: the client leaves the
// first, connects to the second and joins its session there; the record
// shows the second server connected.
TEST_F(KernelRecord, AScriptMovesToAnotherServer)
{
    NetworkManager first, second, client;
    const int ports[] = {QovTest::FreeLoopbackPort(), QovTest::FreeLoopbackPort()};
    NetworkManager* hosts[] = {&first, &second};
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    ASSERT_NE(record, nullptr);
    u32 keys[2];
    for (int i = 0; i < 2; ++i)
    {
        hosts[i]->GetZRBINConnectionManager()->Settings().sListenAddress = "127.0.0.1";
        ASSERT_TRUE(hosts[i]->CreateHost((u32)ports[i]));
        const std::string name = "127.0.0.1:" + std::to_string(ports[i]);
        keys[i] = Crc32::Compute(name.c_str());
        Kernel::ServerInfos server;
        server.sName = name.c_str();
        record->aServers.Add(keys[i], server);
    }
    ASSERT_TRUE(client.Init(kernel, nullptr));
    shell.SetNetworkManager(&client);
    const auto pump = [&](const std::function<bool()>& done) {
        return Pump(first, client, [&] { second.RunOneFrame(); return done(); });
    };
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        record->iCurrentServer = keys[i];
        record->iCurrentServerStatus = 1;
        record->iCurrentSession = Crc32::Compute("Default");
        record->iCurrentSessionStatus = 1;
        EXPECT_TRUE(pump([&] {
            return record->iCurrentServer == keys[i] && record->iCurrentServerStatus == 2 &&
                   record->iCurrentSessionStatus == 2;
        }));
        EXPECT_EQ(client.GetCurrentServer(), keys[i]);
        EXPECT_EQ(client.GetServerStatus(), 2);
    }
    shell.SetNetworkManager(nullptr);
    record->aServers.RemoveAll(true);
}

// A script that chooses a server not known yet and searches the LAN in the
// same frame: the choice gives the connection no host, and the search still
// runs to its end.
TEST_F(KernelRecord, ASearchBegunWithAServerChoiceEnds)
{
    NetworkManager n;
    ASSERT_TRUE(n.Init(kernel, nullptr));
    shell.SetNetworkManager(&n);
    ZRBINConnectionManager* z = n.GetZRBINConnectionManager();
    z->Settings().sLocalAddress = "8.8.8.8"; // the search probes nothing
    Kernel::NetworkState* record = kernel->GetNetworkInfos();
    ASSERT_NE(record, nullptr);
    record->iCurrentServer = Crc32::Compute("127.0.0.1:9");
    record->iCurrentServerStatus = 1;
    kernel->NetworkSearchLANServer(5354);
    EXPECT_TRUE(Pump(n, n, [&] { return record->iNetworkStatus == 3; }));
    EXPECT_EQ(n.GetNetworkStatus(), 3);
    shell.SetNetworkManager(nullptr);
}

// A player hosting a game searches the LAN and its script then chooses the
// game it hosts again, by the name it was listed under or by another name of
// this machine: hosting goes on, the record ends connected and joined, and
// its client stays in the game, its join echoed.
TEST_F(KernelRecord, AHostThatSearchedAndChoosesItsOwnServerAgainEndsConnected)
{
    for (const char* address : {"127.0.0.1", "localhost", "127.0.0.2"})
    {
        SCOPED_TRACE(address);
        NetworkManager n;
        ZRBINTest::RawPeer client;
        const u32 id = HostWithClient(n, client);
        ASSERT_NE(id, 0u);
        ZRBINConnectionManager* z = n.GetZRBINConnectionManager();
        const std::string port = std::to_string(z->GetHostPort());
        Kernel::NetworkState* record = kernel->GetNetworkInfos();
        kernel->NetworkSearchLANServer(5354);
        ASSERT_TRUE(Pump(n, n, [&] { return record->iNetworkStatus == 3; }));

        ChooseInRecord(std::string(address) + ":" + port);
        EXPECT_TRUE(
            Pump(n, n, [&] { return record->iCurrentServerStatus == 2 && record->iCurrentSessionStatus == 2; }))
            << "server status " << record->iCurrentServerStatus << ", session status "
            << record->iCurrentSessionStatus;
        EXPECT_EQ(record->iCurrentServer, Crc32::Compute(("127.0.0.1:" + port).c_str()));
        EXPECT_TRUE(z->IsHosting());
        EXPECT_FALSE(client.ClosedWithin(300));
        EXPECT_TRUE(JoinEchoed(n, client, id));
        shell.SetNetworkManager(nullptr);
        record->aServers.RemoveAll(true);
    }
}

// A client joins a game hosted here, before the host's player searched the
// LAN or authenticated and after (hosting goes on through either): each time
// the join is echoed, which is what completes the client's join.
TEST_F(KernelRecord, AJoinToAHostThatSearchedTheLANIsStillEchoed)
{
    std::vector<Request> rows = SearchAndAuthenticate();
    rows.insert(rows.begin(), Request{"without a request", nullptr, 0});
    // Port 0: the search stops the worker serving the clients as it begins.
    rows.push_back({"search on port 0", [this] { kernel->NetworkSearchLANServer(0); }, 3});
    for (const Request& row : rows)
    {
        SCOPED_TRACE(row.what);
        NetworkManager n;
        ZRBINTest::RawPeer client;
        const u32 id = HostWithClient(n, client);
        ASSERT_NE(id, 0u);
        Kernel::NetworkState* record = kernel->GetNetworkInfos();
        if (row.request)
        {
            row.request();
            ASSERT_TRUE(Pump(n, n, [&] { return record->iNetworkStatus == row.networkAfter; }));
            ASSERT_TRUE(n.GetZRBINConnectionManager()->IsHosting());
        }
        EXPECT_TRUE(JoinEchoed(n, client, id));
        shell.SetNetworkManager(nullptr);
        record->aServers.RemoveAll(true);
    }
}

// A joined client whose script then hosts a game: it leaves its host first,
// and the record names the server it hosts, connected and joined, as after
// hosting from no session. (The leave ends the server it was a client of;
// that end must not take the hosted server out of the record.)
TEST_F(KernelRecord, AJoinedClientThatHostsKeepsItsHostedServerInTheRecord)
{
    NetworkManager host, client;
    const u32 id = JoinThroughTheKernel(host, client);
    ASSERT_NE(id, 0u);
    ZRBINConnectionManager* h = host.GetZRBINConnectionManager();
    ZRBINConnectionManager* z = client.GetZRBINConnectionManager();
    z->Settings().sLocalAddress = "127.0.0.1";
    z->Settings().sListenAddress = "127.0.0.1";
    Kernel::NetworkState* record = kernel->GetNetworkInfos();

    const int hosted = QovTest::FreeLoopbackPort();
    kernel->NetworkCreateHost((u16)hosted);
    ASSERT_TRUE(z->IsHosting());
    EXPECT_TRUE(Pump(host, client, [&] { return !h->HasUser(id); }));
    const u32 key = Crc32::Compute(("127.0.0.1:" + std::to_string(hosted)).c_str());
    EXPECT_EQ(record->iCurrentServer, key);
    EXPECT_EQ(record->iCurrentServerStatus, 2u);
    EXPECT_EQ(record->iCurrentSession, Crc32::Compute("Default"));
    EXPECT_EQ(record->iCurrentSessionStatus, 2u);
    EXPECT_TRUE(z->IsHosting());
    shell.SetNetworkManager(nullptr);
    record->aServers.RemoveAll(true);
}

// A joined client whose script asks to host on a port that cannot be
// listened on hosts nothing, and stays in the session it was in: its host
// still has its user, and it still has the host's.
TEST_F(KernelRecord, AJoinedClientThatCannotHostStaysJoined)
{
    NetworkManager host, client;
    ASSERT_NE(JoinThroughTheKernel(host, client), 0u);
    ZRBINConnectionManager* h = host.GetZRBINConnectionManager();
    ZRBINConnectionManager* z = client.GetZRBINConnectionManager();
    z->Settings().sListenAddress = "127.0.0.1";
    Kernel::NetworkState* record = kernel->GetNetworkInfos();

    int busy = -1, busyPort = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(busy, busyPort));
    kernel->NetworkCreateHost((u16)busyPort);
    EXPECT_FALSE(z->IsHosting());
    EXPECT_TRUE(z->HasUser(h->GetLocalUserID()));
    EXPECT_EQ(client.GetSessionStatus(), 2);
    client.RunOneFrame();
    EXPECT_EQ(record->iCurrentSessionStatus, 2u);
    close(busy);
    shell.SetNetworkManager(nullptr);
    record->aServers.RemoveAll(true);
}
