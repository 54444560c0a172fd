// The kernel's network record and the network manager in step: a script's
// choice of server and session becomes a connection and a join, and what the
// connection learns shows in the record.
#include "ClientCore/Engine/ClientKernelHost.h"
#include "ClientCore/LoopbackServers.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"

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
