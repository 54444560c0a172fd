// Host services relayed by the kernel: cache path mapping, forwarders,
// pack-name stack and the held script error objects.
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Passed as the user pointer of the cache and network callbacks, so free functions can report back
// to the running test. A test sets status before the call that makes FileStatus return it.
struct Recorder
{
    std::vector<std::string> calls;
    bool lastStreamed = false;
    std::string lastPath, lastURL;
    float status = 0.0f;
};

// Global because the warning callback takes no user pointer. It outlives each test, so SetUp
// empties it.
std::vector<std::string> gWarnings;
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

// The path arrives already mapped by the kernel. The third string is ignored, so no test here can
// check it.
void AddFile(const String& path, const String& url, const String&, bool streamed, void* user)
{
    Recorder* r = static_cast<Recorder*>(user);
    r->calls.push_back("add");
    r->lastPath = path.CStr();
    r->lastURL = url.CStr();
    r->lastStreamed = streamed;
}

float FileStatus(const String& path, void* user)
{
    Recorder* r = static_cast<Recorder*>(user);
    r->calls.push_back("status");
    r->lastPath = path.CStr();
    return r->status;
}

// Serves both the host creation and the LAN search callback. The null check matters because one
// test installs it without a user pointer.
void Port(u16, void* user)
{
    if (user)
        static_cast<Recorder*>(user)->calls.push_back("port");
}

class KernelHostServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gWarnings.clear();
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer));
        // Installed after Init, so anything Init warns about stays out of the counts the tests
        // check.
        Log::SetWarningCallback(&RecordWarning);
    }
    void TearDown() override
    {
        Kernel* k = Kernel::GetInstance();
        // The kernel is a singleton that outlives the fixture, and these callbacks may hold the
        // address of rec, so they are taken out before rec is destroyed.
        k->SetCacheAddFileCallback(nullptr, nullptr);
        k->SetCacheGetFileStatusCallback(nullptr, nullptr);
        k->SetNetworkCreateHostCallback(nullptr, nullptr);
        k->SetNetworkSearchLANServerCallback(nullptr, nullptr);
        Log::SetWarningCallback(nullptr);
        k->Shutdown();
    }
    Recorder rec;
};

TEST_F(KernelHostServicesTest, CachePathsFollowThePackLayout)
{
    Kernel* k = Kernel::GetInstance();
    // The extension picks the folder whatever its case, and the name keeps its own case: Rock.TGA
    // still lands under Textures. A .qpk gets no folder, an unknown extension goes to Unknown, and
    // a name without an extension maps to an empty path.
    const struct
    {
        const char* name;
        const char* path;
    } cases[] = {
        {"Rock.TGA", "Resources/Textures/Rock.TGA"},
        {"Level1.scn", "Scenes/Level1.scn"},
        {"Car.mdo", "Models/Car.mdo"},
        {"Main.qpk", "Main.qpk"},
        {"Intro.ogg", "Resources/Movies/Intro.ogg"},
        {"Data.abc", "Resources/Unknown/Data.abc"},
        {"readme", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(k->GetCacheFilePath(String(c.name)).CStr(), c.path) << c.name;
}

TEST_F(KernelHostServicesTest, ForwardersCallTheInstalledCallbacks)
{
    Kernel* k = Kernel::GetInstance();
    k->SetCacheAddFileCallback(&AddFile, &rec);
    k->SetCacheGetFileStatusCallback(&FileStatus, &rec);

    // Only movies are streamed.
    k->AddCacheFile(String("Intro.OGG"), String("http://a/b"), String(), true);
    EXPECT_TRUE(rec.lastStreamed);
    k->AddCacheFile(String("Photo.jpg"), String("http://a/b"), String(), true);
    // True was passed here too; the kernel lowers the flag by file type before it calls out.
    EXPECT_FALSE(rec.lastStreamed);
    EXPECT_EQ(rec.lastPath, "Resources/Textures/Photo.jpg");

    // An invalid name warns and never reaches the callback.
    rec.calls.clear();
    // A missing callback also gives -1, so the empty call list and the exact warning are what tell
    // the two cases apart.
    EXPECT_EQ(k->GetCacheFileStatus(String("readme")), -1.0f);
    EXPECT_TRUE(rec.calls.empty());
    ASSERT_EQ(gWarnings.size(), 1u);
    EXPECT_EQ(gWarnings[0], "Cache : invalid file name ( 'readme' ) : format must be 'filename.ext'");

    k->Install(String("http://host/Pack.qpk"));
    // Install goes through the add-file callback with the URL and no cache path. The mapped
    // Photo.jpg path left from before shows that the empty one was really delivered.
    EXPECT_EQ(rec.lastPath, "");
    EXPECT_EQ(rec.lastURL, "http://host/Pack.qpk");

    // Installed means a reported status of 1; 0.99 is still not enough.
    rec.status = 1.0f;
    EXPECT_TRUE(k->IsInstalled(String("http://host/Pack.qpk")));
    rec.status = 0.99f;
    EXPECT_FALSE(k->IsInstalled(String("http://host/Pack.qpk")));
}

TEST_F(KernelHostServicesTest, MissingCallbacksGiveNeutralValues)
{
    Kernel* k = Kernel::GetInstance();
    EXPECT_EQ(k->GetCacheFileStatus(String("a.tga")), -1.0f);
    EXPECT_FALSE(k->CreateCacheFile(String("a.tga"), Buffer()));
    EXPECT_FALSE(k->Launch(String("x"), String("y")));
    k->NetworkCreateHost(1234);
    EXPECT_EQ(k->GetNetworkInfos()->iNetworkStatus, 0u);
    // Only the last warning is compared, since the calls above may have logged their own.
    EXPECT_EQ(gWarnings.back(), "Networking system not available...");

    // A search callback without a user pointer is treated as absent.
    k->SetNetworkSearchLANServerCallback(&Port, nullptr);
    // Port records nothing without a user pointer, so the single warning is the only evidence that
    // the kernel took the callback as absent.
    gWarnings.clear();
    k->NetworkSearchLANServer(1234);
    EXPECT_EQ(gWarnings.size(), 1u);

    k->SetNetworkCreateHostCallback(&Port, &rec);
    k->NetworkCreateHost(1234);
    EXPECT_EQ(k->GetNetworkInfos()->iNetworkStatus, 1u);
    // One entry in total: the host creation reached Port, and the earlier search left no trace.
    EXPECT_EQ(rec.calls.size(), 1u);
}

TEST_F(KernelHostServicesTest, FilePropertiesOfTexturesOnly)
{
    Kernel* k = Kernel::GetInstance();
    float v = 0.0f;
    EXPECT_FALSE(k->GetCacheFileProperty(String("Logo.png"), Kernel::kFilePropertyWidth, v));
    EXPECT_FALSE(k->GetCacheFileProperty(String("Logo.dds"), 3, v));
    EXPECT_FALSE(k->GetCacheFileProperty(String("Logo.dds"), 6, v));
}

TEST_F(KernelHostServicesTest, PackNameStack)
{
    Kernel* k = Kernel::GetInstance();
    EXPECT_STREQ(k->GetPackName().CStr(), "");
    // Popping an empty stack must do no harm; the pushes that follow still have to give the right
    // names.
    k->PopPackName();
    k->PushPackName(String("Level1/"));
    // Names are stored as given, not joined to the one below: the result is Level1/Sub/, not
    // Level1/Level1/Sub/.
    k->PushPackName(String("Level1/Sub/"));
    EXPECT_STREQ(k->GetPackName().CStr(), "Level1/Sub/");
    k->PopPackName();
    EXPECT_STREQ(k->GetPackName().CStr(), "Level1/");
    k->PopPackName();
    EXPECT_STREQ(k->GetPackName().CStr(), "");
}

TEST_F(KernelHostServicesTest, LastErrorScriptIsHeldOnce)
{
    Kernel* k = Kernel::GetInstance();
    Script* script = nullptr;
    ASSERT_TRUE(Script::Create(script));
    k->SetLastAIErrorScript(script);
    // One reference belongs to the test from Create, the other to the kernel.
    EXPECT_EQ(script->GetRefCount(), 2u);
    script->Release();
    // Setting the held object again changes nothing, even as its only holder.
    k->SetLastAIErrorScript(script);
    // If the setter released the old object before taking the new one, the count would go from 1
    // to 0 and the script would die while being set.
    EXPECT_EQ(script->GetRefCount(), 1u);
    // This gives up the last counted reference, so script must not be used afterwards.
    k->SetLastAIErrorScript(nullptr);
    EXPECT_EQ(k->GetLastAIErrorScript(), nullptr);
}

} // namespace
