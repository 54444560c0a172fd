// Kernel start-up and shutdown, frame and drawing steps, frame timer.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/StringManager.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include "Support/GLDeviceFixture.h"

#include <gtest/gtest.h>
#include <ode/ode.h>

#include <string>
#include <utility>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// The callbacks are plain function pointers and cannot capture, so what they record goes to
// globals. Each text is copied into a string, so it stays readable after the callback returns.
std::vector<std::string> gWarnings;
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}

// Shared by the start-up, shutdown and drawing checks. A test clears it between two phases when it
// wants to compare one phase alone.
std::vector<std::string> gCalls;
void RecordCall(const char* call, void*)
{
    gCalls.push_back(call);
}

// The kernel's own start-up and shutdown steps among the recorded calls.
std::vector<std::string> KernelSteps()
{
    std::vector<std::string> steps;
    // rfind with position 0 can match only at the very start, so this is a starts-with test:
    // "Kernel: new Timer" is kept, "Renderer::Draw(null)" is dropped. The order of the calls is
    // preserved.
    for (const std::string& call : gCalls)
        if (call.rfind("Kernel: ", 0) == 0)
            steps.push_back(call);
    return steps;
}

size_t CountOf(const std::vector<std::string>& v, const std::string& s)
{
    size_t n = 0;
    for (const auto& x : v)
        n += x == s;
    return n;
}

class KernelTest : public ::testing::Test
{
protected:
    // The globals outlive a test, so leftovers of the previous one go first. The kernel is not
    // started here: each test calls Init itself, which lets the first one look at a kernel that is
    // not running.
    void SetUp() override
    {
        gWarnings.clear();
        gCalls.clear();
    }
    void TearDown() override
    {
        // Runs after a failed ASSERT too, since that only leaves the test body. Tests that have
        // already shut the kernel down reach this as a second call, so Shutdown has to accept a
        // kernel that is not initialized. The callbacks come off afterwards, so this shutdown may
        // still record; the next SetUp drops those entries.
        Kernel::GetInstance()->Shutdown();
        Log::SetWarningCallback(nullptr);
        CallTrace::SetCallback(nullptr, nullptr);
        Kernel::SetShutdownSleepFunction(nullptr);
    }
};

TEST_F(KernelTest, InitTwiceChangesNothingAndShutdownRestoresCounters)
{
    Kernel* k = Kernel::GetInstance();
    EXPECT_FALSE(k->RunOneFrame());
    // The string pools are built on first use and live as long as the
    // process: build them before counting.
    for (u32 size : {16u, 32u, 64u})
    {
        char* block = StringManager::GetInstance()->GetBuffer(size);
        StringManager::GetInstance()->ReleaseBuffer(size, block);
    }
    // The baseline for the end of the test. It must be read before Init, so that whatever start-up
    // allocates has to be given back by Shutdown for the numbers to match again.
    const i32 countBefore = Memory::GetAllocCount();
    const i32 sizeBefore = Memory::GetAllocSize();

    // Set before Init, or the first start-up steps would be missing from the list.
    CallTrace::SetCallback(&RecordCall, nullptr);
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    EXPECT_TRUE(k->IsInitialized());
    ResourceFactory* factory = k->GetResourceFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(k->GetGameFactory(), nullptr);
    EXPECT_NE(k->GetFileManager(), nullptr);
    EXPECT_NE(k->GetNetworkInfos(), nullptr);
    // Every start-up step, in order: the core services, then each singleton.
    const std::vector<std::string> startUp = {
        "Kernel: Crc32::Init()", "Kernel: Math::Init()", "Kernel: Perlin::Init()", "Kernel: Log::Init()",
        "Kernel: GFXFont::Init()", "Kernel: RegisterLogCategories()", "Kernel: RegisterAllocCategories()",
        "Kernel: SceneDynamicsManager::Init()", "Kernel: LUAMemoryWrapper_Init()", "Kernel: new Timer",
        "Kernel: new ObjectFactory", "Kernel: new ObjectModelFactory", "Kernel: new ResourceFactory",
        "Kernel: new SceneFactory", "Kernel: new GameFactory", "Kernel: new GFXDevice", "Kernel: new INPDevice",
        "Kernel: new SNDDevice", "Kernel: new MOVPlayer", "Kernel: new VIDDevice", "Kernel: new DVProcessor",
        "Kernel: new WEBBrowser", "Kernel: new GFXParticleSystemUpdater", "Kernel: new AIScriptAPI",
        "Kernel: new AINativeAPI", "Kernel: new FileManager", "Kernel: new LocationManager",
        "Kernel: new Localization", "Kernel: new Kernel::NetworkState"};
    // Compares whole vectors: a missing, extra, repeated or moved step fails. Adding a singleton
    // to the kernel therefore means extending this list and the shutdown list below.
    EXPECT_EQ(KernelSteps(), startUp);

    // A second Init succeeds but does nothing. It asks for another mode on purpose: the mode
    // staying kModePlayer and the factory pointer staying the same show that nothing was rebuilt.
    EXPECT_TRUE(k->Init(Kernel::kModeEditor));
    EXPECT_EQ(k->GetMode(), Kernel::kModePlayer);
    EXPECT_EQ(k->GetResourceFactory(), factory);
    EXPECT_STREQ(Log::GetCategoryName(116), "Network");
    EXPECT_STREQ(Log::GetCategoryName(3), "Load/Save");

    // Drops the start-up steps, so that the shutdown list can be compared alone.
    gCalls.clear();
    k->Shutdown();
    EXPECT_FALSE(k->IsInitialized());
    EXPECT_EQ(k->GetResourceFactory(), nullptr);
    // Every shutdown step, in order: pending resources, devices, the game
    // factory and timer, the factories' content, then each singleton.
    const std::vector<std::string> shutdown = {
        "Kernel: m_pResourceFactory->FlushPendingResources()", "Kernel: m_pSNDDevice->Shutdown()",
        "Kernel: m_pWEBBrowser->Shutdown()", "Kernel: m_pDVProcessor->Shutdown()", "Kernel: m_pVIDDevice->Shutdown()",
        "Kernel: m_pGFXDevice->Shutdown()", "Kernel: delete GameFactory", "Kernel: delete Timer",
        "Kernel: m_pObjectFactory->DumpContent()", "Kernel: m_pObjectModelFactory->DumpContent()",
        "Kernel: m_pResourceFactory->DumpContent()", "Kernel: m_pSceneFactory->DumpContent()",
        "Kernel: delete ObjectFactory", "Kernel: delete ObjectModelFactory", "Kernel: delete ResourceFactory",
        "Kernel: delete SceneFactory", "Kernel: delete AIScriptAPI", "Kernel: delete AINativeAPI",
        "Kernel: delete Kernel::NetworkState", "Kernel: delete Localization", "Kernel: delete FileManager",
        "Kernel: delete LocationManager", "Kernel: delete GFXParticleSystemUpdater", "Kernel: delete WEBBrowser",
        "Kernel: delete DVProcessor", "Kernel: delete VIDDevice", "Kernel: delete MOVPlayer",
        "Kernel: delete INPDevice", "Kernel: delete SNDDevice", "Kernel: delete GFXDevice",
        "Kernel: LUAMemoryWrapper_Shutdown()", "Kernel: SceneDynamicsManager::Shutdown()",
        "Kernel: GFXFont::Shutdown()", "Kernel: StringManager::GetInstance()->DumpStatistics()",
        "Kernel: Memory::DumpMemoryLeaks()", "Kernel: Log::Shutdown()"};
    // Devices are shut down near the start of the list but deleted only after the factories. The
    // leak dump comes after every delete, when the singletons are gone, and the log closes last.
    EXPECT_EQ(KernelSteps(), shutdown);
    EXPECT_EQ(Memory::GetAllocCount(), countBefore);
    EXPECT_EQ(Memory::GetAllocSize(), sizeBefore);
}

// Keeps the category beside the text, because the test checks under which category the memory line
// was logged.
std::vector<std::pair<int, std::string>> gMessages;
void RecordMessage(int category, const char* text)
{
    gMessages.emplace_back(category, text);
}

// Start-up names the log categories and logs the memory in use, in the
// debug category.
TEST_F(KernelTest, StartUpNamesTheLogCategoriesAndLogsItsMemory)
{
    // SetUp does not clear this list, so the test does it.
    gMessages.clear();
    Log::SetMessageCallback(&RecordMessage);
    ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer));
    // Removed right after Init, so only start-up messages are in the list. TearDown does not reset
    // this callback.
    Log::SetMessageCallback(nullptr);

    // The unnamed numbers probe the edges of the named ones: 10 follows the last of 0 to 9, and
    // 115 stands just before 116.
    const struct
    {
        int category;
        const char* name; // null: no name
    } cases[] = {
        {0, "None"},      {1, "Debug"}, {2, "Rendering"}, {3, "Load/Save"}, {4, "Import/Export"},
        {5, "Scripting"}, {6, "Game"},  {7, "Sound"},     {8, "HUD"},       {9, "Animation"},
        {116, "Network"}, {10, nullptr}, {13, nullptr},   {102, nullptr},   {115, nullptr},
    };
    for (const auto& c : cases)
    {
        const char* name = Log::GetCategoryName(c.category);
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.category;
        else
            EXPECT_EQ(name, nullptr) << c.category;
    }

    const std::string prefix = "QovKernel initialized (memory used: ";
    size_t found = 0;
    for (const auto& m : gMessages)
        if (m.second.rfind(prefix, 0) == 0)
        {
            ++found;
            EXPECT_EQ(m.first, 1);
            const std::string number = m.second.substr(prefix.size());
            // The shortest valid rest is one digit and the bracket. Stopping here also keeps
            // back() from being called on an empty string.
            ASSERT_GE(number.size(), 2u);
            EXPECT_EQ(number.back(), ')');
            // The first character that is not a digit must be the last one. For "1234)" that is
            // index 4, which is 5 - 1; a sign, a space or a unit would give a smaller index.
            EXPECT_EQ(number.find_first_not_of("0123456789"), number.size() - 1) << m.second;
        }
    EXPECT_EQ(found, 1u);
}

TEST_F(KernelTest, PhysicsAllocationsGoThroughTheEngine)
{
    ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer));
    // Read after Init, so the difference comes from the physics world alone. The count rising on
    // create and returning on destroy shows that ODE both allocates and frees through Memory.
    const i32 before = Memory::GetAllocCount();
    dWorldID world = dWorldCreate();
    EXPECT_GT(Memory::GetAllocCount(), before);
    dWorldDestroy(world);
    EXPECT_EQ(Memory::GetAllocCount(), before);
}

TEST_F(KernelTest, RenderWithoutMainRenderTargetWarnsEveryFrame)
{
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    Log::SetWarningCallback(&RecordWarning);
    // Two frames, because a warning given only the first time would pass with one.
    k->Render(true);
    k->Render(true);
    EXPECT_EQ(CountOf(gWarnings, "Kernel::Render ( ) failed : main render target not set"), 2u);
}

// Goes through the two stages in order: with a render target but no open device, Render warns and
// leaves the renderer null; once the device is open, the next Render creates it and draws.
TEST_F(KernelTest, RendererIsCreatedOnceTheDeviceIsReady)
{
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(GFXRenderTarget::Create(target));
    k->SetMainRenderTarget(target);
    Log::SetWarningCallback(&RecordWarning);
    k->Render(true);
    EXPECT_EQ(CountOf(gWarnings, "Kernel::Render ( ) failed : main renderer not set"), 1u);
    EXPECT_EQ(k->GetMainRenderer(), nullptr);

    QovTest::HeadlessWindow window;
    ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 320, 240));
    // The device's window target becomes the main one, as the client makes it.
    GFXRenderTarget* windowTarget = nullptr;
    k->GetGFXDevice()->GetRenderTarget(windowTarget);
    ASSERT_NE(windowTarget, nullptr);
    windowTarget->AddRef();
    target->Release();
    k->SetMainRenderTarget(windowTarget);
    // Recording starts only now, so that the list holds the calls of the one Render below and
    // nothing from opening the device.
    CallTrace::SetCallback(&RecordCall, nullptr);
    // Compared as a difference, so swaps made before this point do not matter.
    const unsigned swaps = window.GetSwapCount();
    k->Render(true);
    EXPECT_NE(k->GetMainRenderer(), nullptr);
    const std::vector<std::string> expected = {"Renderer::Draw(null)", "RendererHUDManager::Draw"};
    EXPECT_EQ(gCalls, expected);
    EXPECT_EQ(window.GetSwapCount(), swaps + 1); // presented first
    // The window is a local and is destroyed before TearDown runs, so leaving the shutdown to
    // TearDown would be too late.
    k->Shutdown(); // the device goes before its window
}

TEST_F(KernelTest, SetCurrentGameHoldsOneReference)
{
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    Game* game = nullptr;
    ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    k->SetCurrentGame(game);
    // One reference from Alloc and one held by the kernel. Setting the same game again must leave
    // 2, and setting null drops the kernel's, leaving the test's own for the Release at the end.
    EXPECT_EQ(game->GetRefCount(), 2u);
    k->SetCurrentGame(game);
    EXPECT_EQ(game->GetRefCount(), 2u);
    k->SetCurrentGame(nullptr);
    EXPECT_EQ(game->GetRefCount(), 1u);
    game->Release();
}

TEST_F(KernelTest, FileLayerFollowsTheKernelsFileManagerAndHomeDirectory)
{
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    EXPECT_EQ(FileEnvironment::GetFileManager(), k->GetFileManager());
    k->SetHomeDirectory(String("/tmp/qov-home/"));
    EXPECT_STREQ(FileEnvironment::GetHomeDirectory().CStr(), "/tmp/qov-home/");
    // The prefix length includes the closing slash: "/tmp/" is 5 characters, "qov-home/" is 9.
    EXPECT_EQ(FileEnvironment::GetHomePrefixLength("/tmp/qov-home/a.txt"), 14u);
    // A home too long for the file layer changes neither side.
    const std::string tooLong = "/tmp/" + std::string(2000, 'h') + "/";
    // The path has 5 + 2000 + 1 = 2006 characters. Both getters are checked afterwards, because
    // the kernel and the file layer must keep the same home.
    k->SetHomeDirectory(String(tooLong.c_str()));
    EXPECT_STREQ(k->GetHomeDirectory().CStr(), "/tmp/qov-home/");
    EXPECT_STREQ(FileEnvironment::GetHomeDirectory().CStr(), "/tmp/qov-home/");
    // The file manager is deleted during shutdown, so the file layer must let go of its pointer;
    // the home directory is emptied too.
    k->Shutdown();
    EXPECT_EQ(FileEnvironment::GetFileManager(), nullptr);
    EXPECT_STREQ(FileEnvironment::GetHomeDirectory().CStr(), "");
}

// A resource that finishes on the main thread after a number of polls.
class SlowResource : public Resource
{
public:
    SlowResource() : Resource(kTypeTexture), iPollsLeft(0) {}
    void Release() override { ReleaseResource(this); }
    bool Load() override { return true; }
    bool Reload() override { return true; }
    bool Save() override { return false; }
    // Testing for 0 first keeps the unsigned counter from wrapping, so a finished resource goes on
    // answering true.
    bool FinishLoading() override { return iPollsLeft == 0 || --iPollsLeft == 0; }
    u32 iPollsLeft;
};

// Used for both the shutdown wait and the frame timer. Recording instead of sleeping keeps the
// tests fast and the durations exact.
std::vector<u32> gSleeps;
void RecordSleep(u32 microseconds)
{
    gSleeps.push_back(microseconds);
}

TEST_F(KernelTest, ShutdownWaitsForPendingResourcesInTenthsOfSeconds)
{
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    SlowResource* r = nullptr;
    ASSERT_TRUE(Memory::Alloc<SlowResource>(r, true, __FILE__, __LINE__, 0));
    // Polls leave 3, 2, 1 and 0: three answer false and the fourth finishes. One sleep follows
    // each unfinished poll and none follows the last, hence three entries of 100000 microseconds.
    r->iPollsLeft = 4;
    k->GetResourceFactory()->AddPendingResource(r);
    r->Release(); // the pending list holds the last reference
    gSleeps.clear();
    Kernel::SetShutdownSleepFunction(&RecordSleep);
    k->Shutdown();
    EXPECT_EQ(gSleeps, std::vector<u32>({100000, 100000, 100000}));
}

// --- Frame timer -----------------------------------------------------------

i64 gClockMicroseconds = 0;
// Splits the single counter into the two parts the timer reads: 1015625 gives 1 second and 15625
// microseconds.
void FakeClock(i64& seconds, i64& microseconds)
{
    seconds = gClockMicroseconds / 1000000;
    microseconds = gClockMicroseconds % 1000000;
}

class FrameTimerTest : public KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        gSleeps.clear();
        gClockMicroseconds = 1000000;
        // Installed before Init, which creates the Timer, and before the game is reset, so that no
        // real clock reading mixes with the fake ones.
        Timer::SetClock(&FakeClock);
        Game::SetFrameTimerSleepFunction(&RecordSleep);
        ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer));
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        game->Reset();
    }
    void TearDown() override
    {
        // The game goes while the kernel is still up; the base TearDown, which shuts the kernel
        // down, comes last.
        game->Release();
        Timer::SetClock(nullptr);
        Game::SetFrameTimerSleepFunction(nullptr);
        KernelTest::TearDown();
    }
    // One frame that took the given microseconds.
    void Frame(i64 microseconds)
    {
        // Only this line moves the clock. The recorded sleep does not advance it, so the next
        // frame measures just its own microseconds.
        gClockMicroseconds += microseconds;
        game->UpdateFrameTimer();
    }
    Game* game = nullptr;
};

TEST_F(FrameTimerTest, ShortFrameSleepsTheRestOfTheMinimumAndCountsAsIt)
{
    // Both times are exact in binary (1/32 s and 1/64 s), so rounding cannot disturb the cut:
    // 31.25 - 15.625 = 15.625 ms, which sleeps 15000 microseconds. The frame still counts as the
    // full minimum, not as 30.625 ms.
    game->SetMinFrameTime(0.03125f);
    Frame(15625);
    EXPECT_EQ(gSleeps, std::vector<u32>({15000})); // 15.625 ms cut to whole milliseconds
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.03125f);
    EXPECT_FLOAT_EQ(game->GetTotalFrameTime(), 0.03125f);

    // The difference goes in whole milliseconds: less than one sleeps 0.
    const struct
    {
        float minimum;
        i64 frame;
        u32 sleep;
    } cases[] = {{0.0001f, 10, 0}, {0.02f, 19500, 0}, {0.0625f, 62000, 0}, {0.0625f, 31250, 31000}};
    for (const auto& c : cases)
    {
        gSleeps.clear();
        game->SetMinFrameTime(c.minimum);
        Frame(c.frame);
        // A rest below one millisecond still makes a call, with 0: 62.5 - 62 = 0.5 ms records one
        // entry of 0, not an empty list.
        EXPECT_EQ(gSleeps, std::vector<u32>({c.sleep})) << c.frame;
    }
}

TEST_F(FrameTimerTest, LongFrameIsClampedToTheMaximum)
{
    // The frame took 0.5 s but adds only 0.1 s to the total as well, so game time falls behind the
    // clock instead of jumping.
    game->SetMaxFrameTime(0.1f);
    Frame(500000);
    EXPECT_TRUE(gSleeps.empty());
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.1f);
    EXPECT_FLOAT_EQ(game->GetTotalFrameTime(), 0.1f);
}

TEST_F(FrameTimerTest, AverageSkipsTheSmallestAndLargestSample)
{
    struct Case
    {
        std::vector<i64> frames;
        float average;
    };
    const Case cases[] = {
        {{20000, 30000, 50000, 10000}, 0.025f}, // 0.01 and 0.05 skipped
        {{20000}, 0.02f},                       // one sample: itself
        {{20000, 20000, 20000}, 0.02f},         // all equal: only the first skipped
    };
    for (const Case& c : cases)
    {
        // Empties the samples, or those of the previous case would enter this average. In the
        // first case 10 and 50 ms drop out and (20 + 30) / 2 gives 25 ms.
        game->Reset();
        for (i64 f : c.frames)
            Frame(f);
        EXPECT_NEAR(game->GetAverageFrameTime(), c.average, 1e-6f);
    }
}

TEST_F(FrameTimerTest, FrameTimeBoundsAreKept)
{
    game->SetMinFrameTime(0.0f);
    EXPECT_FLOAT_EQ(game->GetMinFrameTime(), 0.0001f);
    game->SetMaxFrameTime(5.0f);
    EXPECT_FLOAT_EQ(game->GetMaxFrameTime(), 1.0f);
    // Sizes outside 3 to 64 are moved to the nearer bound. Three is the fewest samples that leave
    // one after the smallest and largest are skipped.
    game->ResetAverageFrameTimeSampleQueue(1);
    EXPECT_EQ(game->GetFrameTimeSampleCapacity(), 3u);
    game->ResetAverageFrameTimeSampleQueue(100);
    EXPECT_EQ(game->GetFrameTimeSampleCapacity(), 64u);
}

} // namespace
