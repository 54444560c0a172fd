// The shell's kernel host: the kernel's cache and network calls reach the
// managers attached to it, and stop reaching them once they are detached.
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/ClientKernelHost.h"
#include "ClientCore/LoopbackServers.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::Kernel;
using Halvane::EngineCore::KernelHost;
using Halvane::EngineCore::Log;

namespace {

// Shared by both tests because the log callback is a plain function with no fixture to write to.
// SetUp empties it, so a test starts without the previous one's warnings.
std::vector<std::string> gWarnings;
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

class ClientKernelHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gWarnings.clear();
        kernel = Kernel::GetInstance();
        // A failed assertion here skips the test body, but TearDown still runs, so kernel is
        // assigned before anything can fail.
        ASSERT_TRUE(kernel->Init(Kernel::kModePlayer));
        kernel->SetHomeDirectory(String((dir.Path() + "/").c_str()));
        ASSERT_TRUE(network.Init(kernel, nullptr));
        // The cache is given the network manager's address, so the network is initialised first.
        cache.Init(&network, kernel);
        cache.SetCachePath(String(dir.File("Cache").c_str()));
        cache.SetGameKey(String("game"));
        shell.SetCacheManager(&cache);
        shell.SetNetworkManager(&network);
        kernel->SetHost(&shell);
        // Installed last, so only warnings raised after setup are recorded.
        Log::SetWarningCallback(&RecordWarning);
    }
    void TearDown() override
    {
        Log::SetWarningCallback(nullptr);
        // The kernel is a shared instance that outlives the fixture, so it must drop its pointer
        // to shell before the members are destroyed.
        kernel->SetHost(nullptr);
        kernel->SetHomeDirectory(String());
        kernel->Shutdown();
    }
    // Members are destroyed in reverse order: shell goes before the managers it was given, and the
    // directory goes last.
    QovTest::TempDir dir;
    Kernel* kernel = nullptr;
    NetworkManager network;
    CacheManager cache;
    ClientKernelHost shell;
};

TEST_F(ClientKernelHostTest, KernelCacheCallsReachTheCacheManager)
{
    EXPECT_TRUE(shell.Provides(KernelHost::kCallCacheCreateFile));
    EXPECT_FALSE(shell.Provides(KernelHost::kCallPackLaunch));
    EXPECT_FALSE(shell.Provides(KernelHost::kCallDebugAIStack));

    Buffer bytes;
    bytes.AddData(3, "abc");
    ASSERT_TRUE(kernel->CreateCacheFile(String("shot.jpg"), bytes));
    // Stored under the name the kernel mapped into the pack layout.
    EXPECT_EQ(cache.GetCacheFileProgress(String("Resources/Textures/shot.jpg"), false), 1.0f);
    const String mapped("Resources/Textures/shot.jpg");
    EXPECT_GT(kernel->GetCacheFileStatus(String("shot.jpg")), 0.9f);
    // The kernel takes the short name and maps it itself, while the cache must be asked with the
    // full mapped path; both must give the same number.
    EXPECT_EQ(kernel->GetCacheFileStatus(String("shot.jpg")), cache.GetCacheFileProgress(mapped, true));
    EXPECT_EQ(kernel->GetCacheFileStatus(String("other.jpg")), -1.0f);
    EXPECT_TRUE(kernel->DeleteCacheFile(String("shot.jpg")));
    EXPECT_EQ(kernel->GetCacheFileStatus(String("shot.jpg")), -1.0f);
    EXPECT_TRUE(gWarnings.empty());

    // A script's local address outside its folders is refused by the cache.
    kernel->AddCacheFile(String("p.xml"), String("file:///etc/passwd"), String(), false);
    // Comparing the whole vector also proves that exactly one warning was raised.
    EXPECT_EQ(gWarnings, std::vector<std::string>{"file:///etc/passwd : unsupported address"});

    // Detached, the kernel answers that there is no cache.
    shell.SetCacheManager(nullptr);
    gWarnings.clear();
    // The file was already deleted, so -1 would come back with the cache attached too; the warning
    // checked next is what shows the detachment.
    EXPECT_EQ(kernel->GetCacheFileStatus(String("shot.jpg")), -1.0f);
    EXPECT_EQ(gWarnings, std::vector<std::string>{"Cache system not available..."});
}

TEST_F(ClientKernelHostTest, KernelNetworkCallsReachTheNetworkManager)
{
    // Both addresses are set before hosting starts, which keeps the test on the loopback
    // interface.
    network.GetZRBINConnectionManager()->Settings().sLocalAddress = "127.0.0.1";
    network.GetZRBINConnectionManager()->Settings().sListenAddress = "127.0.0.1";
    const int port = QovTest::FreeLoopbackPort();
    kernel->NetworkCreateHost((Halvane::EngineCore::u16)port);
    EXPECT_TRUE(network.GetZRBINConnectionManager()->IsHosting());
    // The session is closed while the manager is still attached, since the kernel reaches it only
    // through shell.
    kernel->NetworkDisconnect();
    EXPECT_EQ(kernel->GetNetworkInfos()->iNetworkStatus, 0u);

    shell.SetNetworkManager(nullptr);
    gWarnings.clear();
    kernel->NetworkCreateHost((Halvane::EngineCore::u16)port);
    EXPECT_EQ(gWarnings, std::vector<std::string>{"Networking system not available..."});
}

} // namespace
