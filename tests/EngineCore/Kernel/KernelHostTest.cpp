// The kernel's host: the default answers, an installed host, and the
// function installers layered on top of it.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelHost.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Kept in order of arrival, because the tests compare the whole list and not just its size.
std::vector<std::string> gWarnings;
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

// Answers nothing of its own: every call takes the default.
class BareHost : public KernelHost
{
};

// A host that answers everything and records what reached it.
class RecordingHost : public KernelHost
{
public:
    // Claims every call, even those this class does not override. The kernel's debug stack query
    // turns true with this host installed and false without it.
    bool Provides(Call) const override { return true; }
    void CacheAddFile(const String& path, const String& url, const String&, bool streamed) override
    {
        // The third string is left out of the record, and the suffix appears only when the flag is
        // set, so one comparison covers path, URL and streaming.
        Record("add " + std::string(path.CStr()) + " " + url.CStr() + (streamed ? " streamed" : ""));
    }
    float CacheGetFileStatus(const String& path) override
    {
        Record("status " + std::string(path.CStr()));
        // Differs from the default answer of -1 and is exact in binary, so the test can compare it
        // with plain equality.
        return 0.5f;
    }
    bool CacheCreateFile(const String& path, const Buffer& data) override
    {
        // Records the size, not the content: three bytes of data give "create <path> 3".
        Record("create " + std::string(path.CStr()) + " " + std::to_string(data.GetSize()));
        return true;
    }
    bool PackLaunch(const String& pack, const String& config) override
    {
        Record("launch " + std::string(pack.CStr()) + " " + config.CStr());
        // The opposite of the default answer, and of LaunchFunction below, so the result shows who
        // answered.
        return true;
    }
    void OpenURL(const String& url, const String& target) override
    {
        Record("open " + std::string(url.CStr()) + " " + target.CStr());
    }
    void NetworkCreateHost(u16 port) override { Record("host " + std::to_string(port)); }
    void NetworkDisconnect() override { Record("disconnect"); }
    void DebugAIStack(const String& text, const AIInstance*) override { Record("stack " + std::string(text.CStr())); }
    // One list for all kinds of call, so their order relative to each other is checked as well.
    void Record(const std::string& call) { calls.push_back(call); }
    std::vector<std::string> calls;
};

class KernelHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gWarnings.clear();
        ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer));
        Log::SetWarningCallback(&RecordWarning);
    }
    void TearDown() override
    {
        Kernel* k = Kernel::GetInstance();
        // The functions come off first, then the host under them, then the kernel shuts down. The
        // kernel is shared by all tests, so whatever stayed installed would reach the next one.
        k->SetOpenURLCallback(nullptr, nullptr);
        k->SetPackLaunchCallback(nullptr, nullptr);
        k->SetHost(nullptr);
        Log::SetWarningCallback(nullptr);
        k->Shutdown();
    }
};

TEST_F(KernelHostTest, DefaultAnswersAreNeutralAndWarnOncePerCall)
{
    BareHost host;
    const String name("a.tga");
    // The host is called directly, not through the kernel. Two rounds make sixteen calls, yet only
    // eight warnings are expected: the second round must give the same answers silently.
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(host.CacheGetFileStatus(name), -1.0f);
        EXPECT_EQ(host.CacheGetFileSendStatus(name), -1.0f);
        EXPECT_FALSE(host.CacheCreateFile(name, Buffer()));
        EXPECT_FALSE(host.CacheDeleteFile(name));
        EXPECT_FALSE(host.CacheSendFile(name, String("http://127.0.0.1/")));
        EXPECT_FALSE(host.PackLaunch(String("p"), String("c")));
        host.OpenURL(String("http://127.0.0.1/"), String("_blank"));
        host.NetworkDisconnect();
    }
    const std::vector<std::string> expected = {
        "Kernel host : CacheGetFileStatus is not provided", "Kernel host : CacheGetFileSendStatus is not provided",
        "Kernel host : CacheCreateFile is not provided",    "Kernel host : CacheDeleteFile is not provided",
        "Kernel host : CacheSendFile is not provided",      "Kernel host : PackLaunch is not provided",
        "Kernel host : OpenURL is not provided",            "Kernel host : NetworkDisconnect is not provided",
    };
    EXPECT_EQ(gWarnings, expected);
    // Provides must deny every call although the defaults can be called, since that is how a host
    // with no answers of its own is told apart.
    for (u32 c = 0; c < KernelHost::kCallCount; ++c)
        EXPECT_FALSE(host.Provides((KernelHost::Call)c)) << KernelHost::GetCallName((KernelHost::Call)c);

    // The kernel without a host keeps its own "not available" answers.
    Kernel* k = Kernel::GetInstance();
    // With nothing installed the kernel reports the default host, not null.
    EXPECT_EQ(k->GetHost(), KernelHost::GetDefault());
    gWarnings.clear();
    EXPECT_EQ(k->GetCacheFileStatus(name), -1.0f);
    k->OpenURL(String("http://127.0.0.1/"), String());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. The wording differs from the host's "is not provided", which shows that the kernel
    // answered before reaching the default host.
    EXPECT_EQ(gWarnings, (std::vector<std::string>{"Cache system not available...", "OpenURL system not available..."}));
}

TEST_F(KernelHostTest, AnInstalledHostReceivesTheMappedCalls)
{
    Kernel* k = Kernel::GetInstance();
    // Handed over by address, so it has to stay alive until SetHost(nullptr) below.
    RecordingHost host;
    k->SetHost(&host);
    EXPECT_EQ(k->GetHost(), &host);

    k->AddCacheFile(String("Intro.ogg"), String("http://127.0.0.1/i"), String(), true);
    EXPECT_EQ(k->GetCacheFileStatus(String("Rock.tga")), 0.5f);
    Buffer data;
    // The length of 3 leaves out the terminating zero, and the same 3 turns up in the create
    // record.
    data.AddData(3, "abc");
    EXPECT_TRUE(k->CreateCacheFile(String("Level.scn"), data));
    EXPECT_TRUE(k->Launch(String("http://127.0.0.1/P.qpk"), String("none")));
    k->OpenURL(String("http://127.0.0.1/"), String("_self"));
    k->NetworkCreateHost(5000);
    // The host's function returns nothing; the kernel itself sets the status to 1 after creating
    // and back to 0 after disconnecting.
    EXPECT_EQ(k->GetNetworkInfos()->iNetworkStatus, 1u);
    k->NetworkDisconnect();
    EXPECT_EQ(k->GetNetworkInfos()->iNetworkStatus, 0u);
    EXPECT_TRUE(k->IsDebugAIStackActive());
    k->DebugAIStack(String("frame"), nullptr);

    const std::vector<std::string> expected = {
        "add Resources/Movies/Intro.ogg http://127.0.0.1/i streamed",
        "status Resources/Textures/Rock.tga",
        "create Scenes/Level.scn 3",
        "launch http://127.0.0.1/P.qpk none",
        "open http://127.0.0.1/ _self",
        "host 5000",
        "disconnect",
        "stack frame",
    };
    // Cache names arrive with their folder, while pack and page URLs arrive untouched. Comparing
    // the full list also proves that the status and debug queries in between never called the
    // host.
    EXPECT_EQ(host.calls, expected);
    EXPECT_TRUE(gWarnings.empty());

    k->SetHost(nullptr);
    EXPECT_EQ(k->GetHost(), KernelHost::GetDefault());
    EXPECT_FALSE(k->IsDebugAIStackActive());
}

// Kept apart from the host's own list, so each call can be traced to the side that answered it.
struct Routed
{
    std::vector<std::string> calls;
};

void OpenURLFunction(const String& url, const String&, void* user)
{
    static_cast<Routed*>(user)->calls.push_back("function open " + std::string(url.CStr()));
}

bool LaunchFunction(const String& pack, const String&, void* user)
{
    static_cast<Routed*>(user)->calls.push_back("function launch " + std::string(pack.CStr()));
    // RecordingHost would answer true, so a false from Launch can only have come from here.
    return false;
}

TEST_F(KernelHostTest, InstalledFunctionsGoInFrontOfTheHost)
{
    Kernel* k = Kernel::GetInstance();
    RecordingHost host;
    Routed routed;
    k->SetHost(&host);

    // The function answers its call; the others still reach the host.
    k->SetOpenURLCallback(&OpenURLFunction, &routed);
    k->OpenURL(String("http://127.0.0.1/a"), String());
    k->NetworkCreateHost(1);
    EXPECT_EQ(routed.calls, std::vector<std::string>{"function open http://127.0.0.1/a"});
    // No open entry: the function replaces the host for its call and does not merely run before
    // it.
    EXPECT_EQ(host.calls, std::vector<std::string>{"host 1"});

    // A host installed later goes under the functions.
    RecordingHost other;
    k->SetHost(&other);
    k->SetPackLaunchCallback(&LaunchFunction, &routed);
    EXPECT_FALSE(k->Launch(String("x.qpk"), String()));
    k->OpenURL(String("http://127.0.0.1/b"), String());
    k->NetworkDisconnect();
    EXPECT_EQ(routed.calls.back(), "function open http://127.0.0.1/b");
    // The order is open a, launch, open b, which puts the launch at index 1.
    EXPECT_EQ(routed.calls[1], "function launch x.qpk");
    // A false from LaunchFunction is a final answer; the kernel does not go on to ask the host.
    EXPECT_EQ(other.calls, std::vector<std::string>{"disconnect"});

    // Removing every function leaves the host alone; without it, nothing.
    k->SetOpenURLCallback(nullptr, nullptr);
    k->SetPackLaunchCallback(nullptr, nullptr);
    // The host set while functions were in place is the one that comes back, not the first host
    // and not the default.
    EXPECT_EQ(k->GetHost(), &other);
    k->SetHost(nullptr);
    gWarnings.clear();
    EXPECT_FALSE(k->Launch(String("x.qpk"), String()));
    // LaunchFunction also returned false, so the warning is what proves that nothing is left to
    // answer.
    EXPECT_EQ(gWarnings, std::vector<std::string>{"Pack install system not available..."});
}

} // namespace
