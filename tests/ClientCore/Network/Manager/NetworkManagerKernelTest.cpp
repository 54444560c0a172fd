// The kernel's network record and the network manager in step: a script's
// choice of server and session becomes a connection and a join, and what the
// connection learns shows in the record.
#include "ClientCore/Engine/ClientKernelHost.h"
#include "ClientCore/LoopbackServers.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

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
    const std::string name = "127.0.0.1:" + std::to_string(port);
    const u32 serverKey = Crc32::Compute(name.c_str());
    Kernel::ServerInfos server;
    server.sName = name.c_str();
    record->aServers.Add(serverKey, server);
    record->iCurrentServer = serverKey;
    record->iCurrentServerStatus = 1;
    record->iCurrentSession = Crc32::Compute("Default");
    record->iCurrentSessionStatus = 1;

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
