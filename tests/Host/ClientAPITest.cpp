// The exported API and the client engine behind it, in this process.
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/System/SystemInfo.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/PlayerEnvironment.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "ScriptCompiler/ScriptCompiler.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "Host/LauncherMovies.h"
#include "Host/QovClient.h"
#include "Platform/GLES2Context.h"
#include "Platform/PlatformCallRecord.h"
#include "Support/TestMovie.h"
#include "ClientCore/LoopbackServers.h"
#include "Host/QovClientInternal.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"
#include "Support/SamplePack.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <spawn.h>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace Halvane::ClientCore;
using Halvane::EngineCore::Kernel;
using Halvane::EngineCore::Log;
using QovTest::MakeSamplePack;

namespace {

std::vector<std::string> gMessages;
// The host's thread, and how many lines reached the host on another.
std::thread::id gHostThread;
std::atomic<int> gOffThreadLines(0);

void Capture(int, const char* text)
{
    if (std::this_thread::get_id() != gHostThread)
    {
        ++gOffThreadLines;
        return;
    }
    gMessages.push_back(text);
}

bool Logged(const std::string& text)
{
    for (const std::string& m : gMessages)
        if (m == text)
            return true;
    return false;
}

class ClientAPITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gMessages.clear();
        gHostThread = std::this_thread::get_id();
        gOffThreadLines = 0;
        QovClient_SetLogCallbacks(Capture, Capture, Capture);
        work = dir.Path(); // no final "/"
        for (Setting& s : settings)
        {
            const char* value = getenv(s.name);
            s.had = value != nullptr;
            s.value = value ? value : "";
        }
        // The engine folder falls back to HOME: keep every file in the test's.
        setenv("HOME", work.c_str(), 1);
        ASSERT_TRUE(QovClient_Init(work.c_str()));
        client = GetRegisteredClient();
        ASSERT_NE(client, nullptr);
        // The host's window: a headless GL context the device opens on.
        ASSERT_TRUE(window.Open(320, 200));
        QovClient_SetGraphicContainer(window.Get(), 0, 0, 320, 200);
    }
    void TearDown() override
    {
        QovClient_Shutdown();
        QovClient_SetLogCallbacks(nullptr, nullptr, nullptr);
        EXPECT_EQ(GetRegisteredClient(), nullptr);
        // Whatever the engine's threads logged reached the host on its own.
        EXPECT_EQ(gOffThreadLines.load(), 0);
        for (const Setting& s : settings)
        {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }

    // What the tests change of the environment goes back as it was: a test
    // that hears the sound through the disk driver leaves it writing into
    // its own folder, which is gone once it ends, and the next client of
    // this process would open no sound device at all.
    struct Setting
    {
        const char* name;
        std::string value;
        bool had;
    };
    Setting settings[4] = {{"HOME", "", false},
                           {"SDL_AUDIODRIVER", "", false},
                           {"SDL_DISKAUDIODELAY", "", false},
                           {"SDL_DISKAUDIOFILE", "", false}};

    QovTest::TempDir dir;
    std::string work;
    ClientEngine* client = nullptr;
    QovTest::HeadlessWindow window;
};

} // namespace

TEST(ClientAPINoClient, EveryEntryPointIsANoOp)
{
    EXPECT_FALSE(QovClient_RunOneFrame());
    EXPECT_FALSE(QovClient_Stopped());
    EXPECT_FALSE(QovClient_IsFullScreen());
    EXPECT_FALSE(QovClient_CallHUDAction("a", 0, nullptr));
    EXPECT_EQ(QovClient_GetPixelMapHandle("map"), nullptr);
    EXPECT_STREQ(QovClient_GetVirtualKeyboardText(), "");
    EXPECT_FALSE(QovClient_iPhone_IsMultiTouchEnabled());
    QovClient_LoadPack("x", "y", "z");
    QovClient_Stop();
    QovClient_Shutdown();
    unsigned char r = 9, g = 9, b = 9, a = 9;
    QovClient_GetPixelMapPixel(nullptr, 1000, 1000, &r, &g, &b, &a);
    EXPECT_EQ(r + g + b + a, 0);
}

TEST(ClientAPINoClient, StartUpXMLIsExactAndEscaped)
{
    char xml[3072];
    ASSERT_TRUE(QovClient_BuildStartUpXML("a/b.qpk", nullptr, xml, sizeof(xml)));
    EXPECT_STREQ(xml, "<QovStartUp><VE i=\"0\" n=\"Startup\"><V t=\"2\" n=\"QovStartUpOptions.PackURI\">file://a/b.qpk</V>"
                      "<V t=\"2\" n=\"QovStartUpOptions.ConfigURI\">none</V></VE></QovStartUp>");
    ASSERT_TRUE(QovClient_BuildStartUpXML("http://h/p.qpk?a=1&b=\"2\"", "c%20<x>", xml, sizeof(xml)));
    EXPECT_STREQ(xml, "<QovStartUp><VE i=\"0\" n=\"Startup\"><V t=\"2\" n=\"QovStartUpOptions.PackURI\">"
                      "http://h/p.qpk?a=1&amp;b=&quot;2&quot;</V><V t=\"2\" n=\"QovStartUpOptions.ConfigURI\">"
                      "file://c%20&lt;x&gt;</V></VE></QovStartUp>");
    // A backslash (the engine's XML escape character) at the end of a value
    // would hide the end tag: the document still reads back with the engine's
    // reader, values as given.
    ASSERT_TRUE(QovClient_BuildStartUpXML("C:\\games\\", "cfg\\", xml, sizeof(xml)));
    Halvane::EngineCore::XMLObject doc;
    ASSERT_TRUE(doc.CreateFromString(xml)) << xml;
    EXPECT_FALSE(doc.HasError());
    const Halvane::EngineCore::XMLNode* ve = doc.GetDocumentNode()->GetChild("QovStartUp");
    ASSERT_NE(ve, nullptr);
    ve = ve->GetChild("VE");
    ASSERT_NE(ve, nullptr);
    ASSERT_EQ(ve->GetChildCount(), 2u);
    EXPECT_STREQ(MessageBuilder::Unescape(ve->GetChild(0u)->GetValue()).CStr(), "file://C:\\games\\");
    EXPECT_STREQ(MessageBuilder::Unescape(ve->GetChild(1u)->GetValue()).CStr(), "file://cfg\\");
    // Too long for the buffer: refused, nothing half-built.
    const std::string huge(4000, 'u');
    EXPECT_FALSE(QovClient_BuildStartUpXML(huge.c_str(), nullptr, xml, sizeof(xml)));
    EXPECT_STREQ(xml, "");
}

TEST_F(ClientAPITest, StartUpHomeAndTheFirstFrames)
{
    // The work path gains its "/", the log lies in it.
    EXPECT_STREQ(Kernel::GetInstance()->GetHomeDirectory().CStr(), (work + "/").c_str());
    ASSERT_NE(client->GetOptionsManager(), nullptr);
    EXPECT_STREQ(client->GetOptionsManager()->GetLogPath().CStr(), (work + "/QovClient.log").c_str());
    EXPECT_TRUE(Logged("Plugin Version release : 2.1.7.6"));

    // A second engine cannot start on the running kernel.
    {
        ClientEngine second;
        EXPECT_FALSE(second.Init());
        EXPECT_EQ(second.GetCoreKernel(), nullptr);
    }

    QovClient_SetClientType(1);
    QovClient_LoadPack(nullptr, "pack dir/x.qpk", nullptr);
    EXPECT_EQ(client->GetLoadState(), ClientEngine::kStateWaitPack);
    EXPECT_STREQ(client->GetPackURL().CStr(), "file://pack dir/x.qpk");
    EXPECT_TRUE(client->GetConfigURL().IsEmpty());

    // The first frame only starts loading; a missing pack never comes: the
    // next frame says so and the client stops.
    EXPECT_FALSE(QovClient_RunOneFrame());
    EXPECT_TRUE(Logged("No Loading Pack"));
    EXPECT_EQ(client->GetLoadState(), ClientEngine::kStateWaitPack);
    EXPECT_FALSE(QovClient_Stopped());
    EXPECT_FALSE(QovClient_PackFailed());
    EXPECT_FALSE(QovClient_RunOneFrame());
    EXPECT_TRUE(Logged("file://pack dir/x.qpk failed to load"));
    EXPECT_TRUE(QovClient_Stopped());
    EXPECT_TRUE(QovClient_PackFailed());
}

TEST_F(ClientAPITest, LoadingDataKeepsTheStartUpXML)
{
    QovClient_SetClientType(0);
    QovClient_LoadPack("", "a.qpk", nullptr);
    EXPECT_TRUE(client->GetStartUpEnv().IsEmpty());
    QovClient_LoadPack("http://127.0.0.1/loading.qpk", "a/b.qpk", "cfg.xml");
    EXPECT_STREQ(client->GetLoadingData().CStr(), "http://127.0.0.1/loading.qpk");
    EXPECT_NE(std::string(client->GetStartUpEnv().CStr()).find(">file://cfg.xml</V>"), std::string::npos);
}

// The exported API's own edges with a client: an embedded client without
// loading data takes nothing from LoadPack; the client counts as stopped
// once its first game neither runs nor is paused; no focused element gives
// an empty keyboard text; only an embedded client writes its version into
// the configuration.
TEST_F(ClientAPITest, EdgesOfTheExportedAPI)
{
    struct LoadRow
    {
        const char* loadingData;
        const char* pack;
        const char* config;
    } loads[] = {{nullptr, "a.qpk", nullptr}, {"", "a.qpk", "c.xml"}, {"", nullptr, nullptr}, {nullptr, "", ""}};
    QovClient_SetClientType(0);
    for (const LoadRow& r : loads)
    {
        QovClient_LoadPack(r.loadingData, r.pack, r.config);
        EXPECT_EQ(client->GetLoadState(), ClientEngine::kStateIdle);
        EXPECT_TRUE(client->GetPackURL().IsEmpty());
        EXPECT_TRUE(client->GetConfigURL().IsEmpty());
        EXPECT_TRUE(client->GetLoadingData().IsEmpty());
        EXPECT_TRUE(client->GetStartUpEnv().IsEmpty());
    }

    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    QovClient_SetClientType(1);
    EXPECT_FALSE(QovClient_Stopped());
    QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
    for (int i = 0; i < 4 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
    {
        QovClient_RunOneFrame();
        if (!client->GetGame())
        {
            EXPECT_FALSE(QovClient_Stopped());
        }
    }
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
    EXPECT_FALSE(QovClient_Stopped());
    EXPECT_STREQ(QovClient_GetVirtualKeyboardText(), "");
    QovClient_Pause(true);
    EXPECT_FALSE(QovClient_Stopped());
    QovClient_Pause(false);
    client->GetGame()->Stop();
    EXPECT_TRUE(QovClient_Stopped());

    // (client type at shutdown, version written)
    const std::string cfg = work + "/QovClient.cfg";
    struct TypeRow
    {
        int type;
        bool written;
    } types[] = {{1, false}, {2, false}, {3, false}, {0, true}};
    for (const TypeRow& r : types)
    {
        QovClient_Shutdown();
        std::remove(cfg.c_str());
        ASSERT_TRUE(QovClient_Init(work.c_str()));
        client = GetRegisteredClient();
        QovClient_SetClientType(r.type);
        QovClient_Shutdown();
        std::string text;
        QovTest::ReadFile(cfg, text);
        EXPECT_EQ(text.find("CurrentVersion=2.1.7.6\n") != std::string::npos, r.written) << r.type << ": " << text;
        ASSERT_TRUE(QovClient_Init(work.c_str()));
        client = GetRegisteredClient();
    }
}

namespace {

// The host's GL context, whose presents fail on demand: a headless context
// inside.
class FailingPresentContext : public Halvane::EngineCore::GLES2Context
{
public:
    ~FailingPresentContext() override { Shutdown(); }
    bool Init(Halvane::EngineCore::u32 width, Halvane::EngineCore::u32 height) override
    {
        m_pInner = CreateHeadless();
        if (!m_pInner || !m_pInner->Init(width, height))
            return false;
        m_iWidth = width;
        m_iHeight = height;
        SetCurrent(this);
        return true;
    }
    bool MakeCurrent() override
    {
        const bool ok = m_pInner->MakeCurrent();
        SetCurrent(this);
        return ok;
    }
    bool Swap() override { return m_pInner->Swap() && !bFail; }
    bool ReadPixels(Halvane::EngineCore::u8* rgba, Halvane::EngineCore::u64 size) override
    {
        return m_pInner->ReadPixels(rgba, size);
    }
    void Shutdown() override
    {
        if (GetCurrent() == this)
            SetCurrent(nullptr);
        Close(m_pInner);
        m_pInner = nullptr;
    }
    bool IsHeadless() const override { return true; }
    Halvane::EngineCore::u32 GetDefaultFramebuffer() const override { return m_pInner->GetDefaultFramebuffer(); }

    bool bFail = false;

protected:
    void FreeSelf() override {}

private:
    Halvane::EngineCore::GLES2Context* m_pInner = nullptr;
};

int gStopCalls = 0;
void CountStop(void*) { ++gStopCalls; }

} // namespace

// A frame the device cannot present is a rendering error. From the fourth
// such frame on, every frame writes the lowered render level and the
// fail-safe mark into the configuration and tells the host that the game
// stops; the game itself goes on. The options saved at exit keep the
// lowered level.
TEST_F(ClientAPITest, RenderingWatchdogFromTheFourthFailedPresent)
{
    FailingPresentContext context;
    ASSERT_TRUE(context.Init(320, 200));
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    QovClient_SetGraphicContainer(&context, 0, 0, 320, 200);
    QovClient_SetClientType(1);
    QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
    gStopCalls = 0;
    client->SetClientStopCallback(CountStop, nullptr);
    for (int i = 0; i < 4 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
        QovClient_RunOneFrame();
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
    EXPECT_TRUE(QovClient_RunOneFrame());
    EXPECT_EQ(Kernel::GetInstance()->GetLastRenderingError(), 0);

    const std::string cfg = work + "/QovClient.cfg";
    std::string text;
    context.bFail = true;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(QovClient_RunOneFrame());
        EXPECT_EQ(Kernel::GetInstance()->GetLastRenderingError(), 1);
    }
    EXPECT_FALSE(QovTest::ReadFile(cfg, text));
    EXPECT_EQ(gStopCalls, 0);
    EXPECT_FALSE(QovClient_RunOneFrame());
    ASSERT_TRUE(QovTest::ReadFile(cfg, text));
    EXPECT_EQ(text, "RenderLevel=1\nForcedFailsafe=1\n");
    EXPECT_EQ(gStopCalls, 1);
    // The game goes on, and so does the watchdog, frame after frame, even
    // once the device presents again.
    ASSERT_NE(client->GetGame(), nullptr);
    EXPECT_TRUE(client->GetGame()->IsRunning());
    EXPECT_FALSE(QovClient_Stopped());
    context.bFail = false;
    ASSERT_TRUE(QovTest::WriteFile(cfg, "RenderLevel=2\n"));
    EXPECT_FALSE(QovClient_RunOneFrame());
    EXPECT_EQ(Kernel::GetInstance()->GetLastRenderingError(), 0);
    ASSERT_TRUE(QovTest::ReadFile(cfg, text));
    EXPECT_EQ(text, "RenderLevel=1\nForcedFailsafe=1\n");
    EXPECT_EQ(gStopCalls, 2);
    EXPECT_EQ(client->GetRenderingErrorCount(), 4);

    // The options are saved into the same file at exit: the lowered level
    // stays.
    QovClient_Shutdown();
    client = nullptr;
    context.Shutdown();
    ASSERT_TRUE(QovTest::ReadFile(cfg, text));
    EXPECT_EQ(text.find("RenderLevel=1\nForcedFailsafe=1\n"), 0u) << text;
    EXPECT_EQ(text.find("RenderLevel=2"), std::string::npos) << text;
}

// With render level 0 nothing is written, but the host is still told.
TEST_F(ClientAPITest, RenderingWatchdogAtRenderLevelZeroWritesNothing)
{
    gStopCalls = 0;
    client->SetClientStopCallback(CountStop, nullptr);
    client->SetLoadState(ClientEngine::kStateRunning);
    client->GetOptionsManager()->SetRenderLevel(0);
    for (int i = 0; i < 4; ++i)
        client->CountRenderingFrame(true);
    std::string text;
    EXPECT_FALSE(QovTest::ReadFile(work + "/QovClient.cfg", text));
    EXPECT_EQ(gStopCalls, 1);
}

// Closing a game frees the storage of the voice frames' working copy.
TEST_F(ClientAPITest, ClosingAGameFreesTheVoiceWorkingCopy)
{
    Halvane::EngineCore::Buffer samples, frame;
    ASSERT_TRUE(samples.AddData(4, "abcd"));
    ASSERT_TRUE(MessageBuilder::BuildAudioStream_BIN(&samples, 1, 2, 8000, frame));
    ASSERT_GT(MessageBuilder::oProcessBuffer.GetCapacity(), 0u);
    client->CloseGame(false);
    EXPECT_EQ(MessageBuilder::oProcessBuffer.GetCapacity(), 0u);
    EXPECT_EQ(MessageBuilder::oProcessBuffer.GetData(), nullptr);
}

// A game the host closes (running or paused) or restarts still runs its
// onApplicationWillQuit with the client's callbacks in place: an environment
// saved there is written to the saves folder.
TEST_F(ClientAPITest, AGameClosedByTheHostSavesAsItQuits)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    const struct
    {
        const char* how;
        std::function<void()> close;
    } rows[] = {
        {"closed", [&] { client->CloseGame(false); }},
        // Put in the background, then closed.
        {"paused, then closed", [&] {
             QovClient_Pause(true);
             ASSERT_TRUE(client->GetGame()->IsPaused());
             client->CloseGame(false);
         }},
        {"restarted", [&] {
             client->Restart();
             QovClient_RunOneFrame();
         }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.how);
        std::filesystem::remove_all(work + "/Saves");
        gMessages.clear();
        QovClient_SetClientType(1);
        QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
        for (int i = 0; i < 4 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
            QovClient_RunOneFrame();
        ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
        Halvane::EngineCore::GamePlayer* user = client->GetGame()->GetCurrentPlayer();
        ASSERT_NE(user, nullptr);
        auto* model = static_cast<Halvane::EngineCore::AIModel*>(
            Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
                Halvane::EngineCore::Resource::kTypeAIModel, Halvane::EngineCore::String("Saver")));
        ASSERT_NE(model, nullptr);
        const Halvane::EngineCore::String handler("onApplicationWillQuit");
        if (!model->GetHandler(handler))
        {
            ASSERT_TRUE(model->AddHandler(handler, Halvane::EngineCore::String(""), false,
                                          Halvane::EngineCore::String("T"), Halvane::EngineCore::String("")));
            // Compiled, as a pack carries it: the packages a model may use are
            // those its compiled code names.
            const Halvane::EngineCore::String source(
                "function Saver.onApplicationWillQuit ( ) "
                "application.setCurrentUserEnvironmentVariable ( \"left\", true ) "
                "log.message ( \"saved \", application.saveCurrentUserEnvironment ( ) ) end");
            Halvane::EngineCore::Script* script = model->GetHandler(handler)->GetScript();
            script->SetText(source);
            Halvane::EngineCore::String error;
            ASSERT_TRUE(Halvane::Tools::CompileLuaChunk(source, Halvane::EngineCore::String("Saver_Handler_onApplicationWillQuit"),
                                                        script->GetByteCode(), error))
                << error.CStr();
            model->GetHandler(handler)->SetFlags(0);
        }
        ASSERT_NE(user->GetAIController()->AddAIInstance(model), nullptr);
        model->Release();
        QovClient_RunOneFrame();

        row.close();
        EXPECT_TRUE(Logged("saved true"));
        EnvironmentList saved;
        ASSERT_TRUE(PlayerEnvironment::LoadFromFile(
            Halvane::EngineCore::String((work + "/Saves/Default.zrs").c_str()), saved));
        const EnvironmentVariable* left = PlayerEnvironment::Find(saved, Halvane::EngineCore::String("left"));
        ASSERT_NE(left, nullptr);
        EXPECT_EQ(left->oValue.iType, EnvironmentValue::kBoolean);
        EXPECT_TRUE(left->oValue.bBoolean);
    }
}

TEST_F(ClientAPITest, RotationCodes)
{
    struct Row
    {
        int code;
        bool known;
        float degrees;
    } rows[] = {{0, true, 0.0f}, {1, true, -90.0f}, {2, true, 180.0f}, {3, true, 90.0f}, {4, false, 0.0f}};
    for (const Row& r : rows)
    {
        float degrees = 0.0f;
        EXPECT_EQ(ClientEngine::GetRotationAngle(r.code, degrees), r.known);
        EXPECT_EQ(degrees, r.degrees);
    }
}

namespace {


Halvane::EngineCore::AIVariable* Variable(ClientEngine* client, const char* name)
{
    Halvane::EngineCore::Game* game = client->GetGame();
    Halvane::EngineCore::GamePlayer* player = game ? game->GetCurrentPlayer() : nullptr;
    return player ? player->GetEnvironment().aVariables.Get(String(name)) : nullptr;
}

} // namespace

TEST_F(ClientAPITest, OptionsDialogReadsAndWritesThroughPlayerVariables)
{
    const std::string pack = dir.File("Options.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));

    QovClient_DisplayOption(("file://" + pack).c_str());
    for (int i = 0; i < 5 && client->GetLoadState() != ClientEngine::kStateLoadingPackRunning; ++i)
        QovClient_RunOneFrame();
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateLoadingPackRunning);
    Halvane::EngineCore::AIVariable* mode = Variable(client, "QovOption.Mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_STREQ(mode->GetStringValue().CStr(), "options");
    ASSERT_NE(Variable(client, "QovOption.Engine"), nullptr);
    EXPECT_STREQ(Variable(client, "QovOption.Engine")->GetStringValue().CStr(), "2.1.7.6");

    Variable(client, "QovOption.MusicLevel")->SetNumberValue(20.0f);
    Variable(client, "QovOption.Message_QuitOnOK")->SetBooleanValue(true);
    QovClient_RunOneFrame();
    EXPECT_FALSE(Variable(client, "QovOption.Message_QuitOnOK")->GetBooleanValue());
    EXPECT_EQ(client->GetOptionsManager()->GetMusicLevel(), 20);
    std::string text;
    ASSERT_TRUE(QovTest::ReadFile(work + "/QovClient.cfg", text));
    EXPECT_NE(text.find("MusicLevel=20\n"), std::string::npos) << text;

    // The full-screen size is the number's integer in 16 bits, as it
    // stands; a number past the integers is the nearest one.
    struct Row
    {
        float number;
        int stored;
    } rows[] = {{1024.0f, 1024}, {-1.0f, 65535}, {70000.0f, 4464}, {65537.9f, 1}, {-2.5f, 65534}, {1e10f, 65535}};
    for (const Row& r : rows)
    {
        Variable(client, "QovOption.FullWidth")->SetNumberValue(r.number);
        Variable(client, "QovOption.FullHeight")->SetNumberValue(r.number);
        Variable(client, "QovOption.Message_QuitOnOK")->SetBooleanValue(true);
        QovClient_RunOneFrame();
        EXPECT_EQ(client->GetOptionsManager()->GetFullWidth(), r.stored) << r.number;
        EXPECT_EQ(client->GetOptionsManager()->GetFullHeight(), r.stored) << r.number;
    }
}

// Sound and music levels both 0: SDL_mixer has no master volume, so the
// sound and music factors go to 0 with it, and what starts is silent.
TEST_F(ClientAPITest, SoundAndMusicLevelsZeroAreSilent)
{
    const std::string pack = dir.File("Quiet.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    client->GetOptionsManager()->SetSoundLevel(0);
    client->GetOptionsManager()->SetMusicLevel(0);
    QovClient_LoadPack(("file://" + pack).c_str(), "", nullptr);
    for (int i = 0; i < 5 && client->GetLoadState() != ClientEngine::kStateLoadingPackRunning; ++i)
        QovClient_RunOneFrame();
    Halvane::EngineCore::SNDDevice* sound = Kernel::GetInstance()->GetSNDDevice();
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(sound->IsInitialized());
    EXPECT_EQ(sound->GetMasterVolume(), 0.0f);
    EXPECT_EQ(sound->GetSoundsVolume(), 0.0f);
    EXPECT_EQ(sound->GetMusicsVolume(), 0.0f);
}

TEST_F(ClientAPITest, LoadingPackRunsWithTheStartUpOptions)
{
    const std::string pack = dir.File("Loading.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    QovClient_SetClientType(1);
    QovClient_LoadPack(("file://" + pack).c_str(), "game & more\\", nullptr);
    for (int i = 0; i < 5 && client->GetLoadState() != ClientEngine::kStateLoadingPackRunning; ++i)
        QovClient_RunOneFrame();
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateLoadingPackRunning);
    QovClient_RunOneFrame();
    Halvane::EngineCore::AIVariable* uri = Variable(client, "QovStartUpOptions.PackURI");
    ASSERT_NE(uri, nullptr);
    // Escaped in the XML, read back as written.
    EXPECT_STREQ(uri->GetStringValue().CStr(), "file://game & more\\");
    ASSERT_NE(Variable(client, "QovStartUpOptions.ConfigURI"), nullptr);
    EXPECT_STREQ(Variable(client, "QovStartUpOptions.ConfigURI")->GetStringValue().CStr(), "none");
    // The environment of the loading game's user 0 is the start-up's.
    EXPECT_STREQ(client->GetGame()->GetPlayer(0)->GetEnvironment().sName.CStr(), "Startup");
    EXPECT_FALSE(QovClient_Stopped());

    // The loading game launches the game's pack through the kernel: the
    // loading game is released in state 3 and the game's own takes over
    // (under the sanitizers, nothing may touch the released game).
    const std::string main = dir.File("Main.qpk");
    ASSERT_TRUE(MakeSamplePack(main));
    ASSERT_TRUE(Kernel::GetInstance()->Launch(String(("file://" + main).c_str()), String("none")));
    EXPECT_EQ(client->GetLoadState(), ClientEngine::kStateWaitPack);
    for (int i = 0; i < 5 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
        QovClient_RunOneFrame();
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
    ASSERT_NE(client->GetGame(), nullptr);
    EXPECT_STREQ(client->GetGame()->GetPackPath().CStr(), main.c_str());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QovClient_RunOneFrame());
    EXPECT_GT(client->GetGame()->GetFrameCount(), 0u);
    EXPECT_FALSE(QovClient_Stopped());
}

TEST_F(ClientAPITest, EngineCallbacks)
{
    // The configuration "none" means none; any other text stays.
    EXPECT_TRUE(KernelPackLaunch(String("file://a.qpk"), String("None"), client));
    EXPECT_STREQ(client->GetConfigURL().CStr(), "None");
    EXPECT_TRUE(KernelPackLaunch(String("file://a.qpk"), String("none"), client));
    EXPECT_TRUE(client->GetConfigURL().IsEmpty());
    EXPECT_EQ(client->GetLoadState(), ClientEngine::kStateWaitPack);
    EXPECT_FALSE(KernelPackLaunch(String("x"), String(), nullptr));

    // The game's stop reaches the host only while the game runs (state 5).
    static int stops = 0;
    stops = 0;
    client->SetClientStopCallback([](void*) { ++stops; }, nullptr);
    GameStop(nullptr, client);
    EXPECT_EQ(stops, 0);
    client->SetLoadState(ClientEngine::kStateRunning);
    GameStop(nullptr, client);
    EXPECT_EQ(stops, 1);
    client->SetLoadState(ClientEngine::kStateWaitPack);

    // Game option 10: parallel HTTP requests, 1 to 8.
    HTTPConnectionManager* http = client->GetNetworkManager()->GetHTTPConnectionManager();
    ASSERT_NE(http, nullptr);
    struct Row
    {
        Halvane::EngineCore::u32 value;
        int slots;
    } rows[] = {{0, 1}, {0xFFFFFFFFu, 1}, {100, 8}, {3, 3}};
    for (const Row& r : rows)
    {
        GameSetOption(nullptr, 10, r.value, client);
        EXPECT_EQ(http->GetMaxSlots(), r.slots) << r.value;
    }
    GameSetOption(nullptr, 14, 1024, client);
    EXPECT_EQ(client->GetOptionsManager()->GetFullWidth(), 1024);
}

TEST_F(ClientAPITest, GameWaitsForItsConfiguration)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    // (configuration given to the pack launch, expected state): "LOCAL" and
    // "none" mean no configuration; one that has not answered yet holds the
    // game; one that cannot be had (missing, outside the folders, malformed,
    // an HTTP error) is logged with its address and the game goes on.
    ASSERT_TRUE(QovTest::WriteFile(work + "/bad.xml", "<R><N><SS n=\"x\""));
    QovTest::RecordingServer missing;
    ASSERT_TRUE(missing.Start("HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\nConnection: close\r\n\r\nmissing"));
    int silent = -1, silentPort = 0; // listens, never answers
    ASSERT_TRUE(QovTest::OpenLoopbackListener(silent, silentPort));
    struct Row
    {
        std::string config;
        int state;
        const char* why;
    } rows[] = {{"LOCAL", ClientEngine::kStateRunning, nullptr},
                {"none", ClientEngine::kStateRunning, nullptr},
                {"", ClientEngine::kStateRunning, nullptr},
                {"http://127.0.0.1:" + std::to_string(silentPort) + "/slow.xml", ClientEngine::kStateWaitConfiguration,
                 nullptr},
                {"file://" + work + "/missing.xml", ClientEngine::kStateRunning, "No such file or directory"},
                {"file:///etc/hostname", ClientEngine::kStateRunning, "outside the work and application folders"},
                {"file://" + work + "/bad.xml", ClientEngine::kStateRunning, "malformed XML"},
                {missing.URL("/net.xml"), ClientEngine::kStateRunning, "HTTP status 404"}};
    for (const Row& r : rows)
    {
        QovTest::gWarnings.clear();
        QovClient_Shutdown();
        ASSERT_TRUE(QovClient_Init(work.c_str()));
        client = GetRegisteredClient();
        QovClient_SetGraphicContainer(window.Get(), 0, 0, 320, 200);
        QovClient_SetClientType(1);
        QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
        Halvane::EngineCore::Log::SetWarningCallback([](int, const char* t) { QovTest::gWarnings.push_back(t); });
        KernelPackLaunch(String(("file://" + pack).c_str()), String(r.config.c_str()), client);
        for (int i = 0; i < 6; ++i)
            QovClient_RunOneFrame();
        // An HTTP answer comes on a later frame.
        for (int i = 0; i < 500 && client->GetLoadState() != r.state; ++i)
        {
            usleep(2000);
            QovClient_RunOneFrame();
        }
        EXPECT_EQ(client->GetLoadState(), r.state) << r.config;
        ASSERT_NE(client->GetGame(), nullptr);
        if (r.why)
        {
            EXPECT_TRUE(QovTest::HasWarning(("Configuration " + r.config + " not loaded : " + r.why).c_str()))
                << r.config << " " << (QovTest::gWarnings.empty() ? "" : QovTest::gWarnings.back());
        }
        // Until the configuration has come, the game does not step.
        if (r.state == ClientEngine::kStateWaitConfiguration)
            EXPECT_EQ(client->GetGame()->GetFrameCount(), 0u);
        else
            EXPECT_GT(client->GetGame()->GetFrameCount(), 0u);
        Halvane::EngineCore::Log::SetWarningCallback(nullptr);
    }
    close(silent);
}

// The frame that loads the game's pack goes on to running when there is no
// configuration to wait for ("none" and "LOCAL" mean none), and stays
// waiting for one that has not come. A game without identifier keys its
// application by its pack's address; the home directory stays the work
// directory.
TEST_F(ClientAPITest, TheFrameThatLoadsThePack)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    const std::string url = "file://" + pack;
    char key[16];
    snprintf(key, sizeof(key), "%.8x/", Halvane::EngineCore::Crc32::Compute(url.c_str()));
    struct Row
    {
        const char* config;
        int state;
    } rows[] = {{"none", ClientEngine::kStateRunning},
                {"LOCAL", ClientEngine::kStateRunning},
                {"", ClientEngine::kStateRunning},
                {"http://127.0.0.1:9/never.xml", ClientEngine::kStateWaitConfiguration}};
    for (const Row& r : rows)
    {
        QovClient_Shutdown();
        ASSERT_TRUE(QovClient_Init(work.c_str()));
        client = GetRegisteredClient();
        QovClient_SetGraphicContainer(window.Get(), 0, 0, 320, 200);
        KernelPackLaunch(String(url.c_str()), String(r.config), client);
        for (int i = 0; i < 4 && !client->GetGame(); ++i)
            QovClient_RunOneFrame();
        ASSERT_NE(client->GetGame(), nullptr) << r.config;
        EXPECT_EQ(client->GetLoadState(), r.state) << r.config;
        EXPECT_EQ(client->GetGame()->GetGameIdentifier(), 0u);
        EXPECT_STREQ(SystemInfo::GetStoredAppKey(), key);
        EXPECT_STREQ(Kernel::GetInstance()->GetHomeDirectory().CStr(), (work + "/").c_str());
    }
}

// A configuration beside the pack is read once the pack is loaded; the game
// steps only after the environment it carries was given to the player it
// names.
TEST_F(ClientAPITest, TheConfigurationBesideThePackReachesThePlayerBeforeTheGameSteps)
{
    QovTest::TempDir app;
    const std::string pack = app.File("QovMain.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    ASSERT_TRUE(QovTest::WriteFile(app.File("conf.xml"),
                                   "<R><VE i=\"0\" n=\"Conf\"><V t=\"2\" n=\"k\">v</V><V t=\"1\" n=\"n\">2.5</V></VE></R>"));
    QovClient_SetClientType(1);
    QovClient_LoadPack(nullptr, pack.c_str(), app.File("conf.xml").c_str());
    EXPECT_STREQ(client->GetConfigURL().CStr(), ("file://" + app.File("conf.xml")).c_str());
    for (int i = 0; i < 6 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
    {
        QovClient_RunOneFrame();
        if (client->GetGame() && client->GetLoadState() != ClientEngine::kStateRunning)
        {
            EXPECT_EQ(client->GetGame()->GetFrameCount(), 0u);
        }
    }
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
    EXPECT_TRUE(client->GetConfigURL().IsEmpty());
    Halvane::EngineCore::GamePlayer* player = client->GetGame()->GetCurrentPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_STREQ(player->GetEnvironment().sName.CStr(), "Conf");
    ASSERT_NE(Variable(client, "k"), nullptr);
    EXPECT_STREQ(Variable(client, "k")->GetStringValue().CStr(), "v");
    ASSERT_NE(Variable(client, "n"), nullptr);
    EXPECT_EQ(Variable(client, "n")->GetNumberValue(), 2.5f);
    EXPECT_EQ(client->GetGame()->GetFrameCount(), 0u);
    EXPECT_TRUE(QovClient_RunOneFrame());
    EXPECT_GT(client->GetGame()->GetFrameCount(), 0u);
}

// A launch with an empty pack address waits for a pack that has no name: no
// game is loaded from it.
TEST_F(ClientAPITest, AnEmptyPackAddressLoadsNothing)
{
    QovClient_SetClientType(1);
    QovClient_LoadPack(nullptr, "", nullptr);
    EXPECT_EQ(client->GetLoadState(), ClientEngine::kStateWaitPack);
    EXPECT_TRUE(client->GetPackURL().IsEmpty());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(QovClient_RunOneFrame());
    EXPECT_EQ(client->GetLoadState(), ClientEngine::kStateWaitPack);
    EXPECT_EQ(client->GetGame(), nullptr);
    EXPECT_FALSE(Logged("Loading "));
}

TEST_F(ClientAPITest, GraphicContainerMovesTheRenderTargetOnlyWhenItChanged)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    int other = 0;
    QovClient_SetGraphicContainer(window.Get(), 0, 0, 320, 200);
    QovClient_SetClientType(1);
    QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
    for (int i = 0; i < 4; ++i)
        QovClient_RunOneFrame();
    ASSERT_NE(client->GetGame(), nullptr);
    Halvane::EngineCore::GFXRenderTarget* target = Kernel::GetInstance()->GetMainRenderTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetWidth(), 320);
    EXPECT_EQ(target->GetWindow(), window.Get());

    // The sample game has no identifier: the application key comes from the
    // pack's address, but no folder of its own is made of it: the home
    // folder stays the work folder, beside the cache.
    ASSERT_EQ(client->GetGame()->GetGameIdentifier(), 0u);
    char key[16];
    snprintf(key, sizeof(key), "%.8x/", Halvane::EngineCore::Crc32::Compute(("file://" + pack).c_str()));
    ASSERT_NE(SystemInfo::GetStoredAppKey(), nullptr);
    EXPECT_STREQ(SystemInfo::GetStoredAppKey(), key);
    EXPECT_STREQ(Kernel::GetInstance()->GetHomeDirectory().CStr(), (work + "/").c_str());
    EXPECT_STREQ(client->GetGameManager()->GetSavesDirectory().CStr(), (work + "/Saves").c_str());
    EXPECT_STREQ(client->GetCacheManager()->GetCachePath().CStr(), (work + "/Cache/").c_str());

    // A new container only records its rectangle.
    QovClient_SetGraphicContainer(&other, 0, 0, 640, 480);
    EXPECT_EQ(target->GetWidth(), 320);
    EXPECT_EQ(client->GetOptionsManager()->GetWidth(), 640);
    // The same container with a new size resizes the target.
    QovClient_SetGraphicContainer(&other, 10, 10, 410, 310);
    EXPECT_EQ(target->GetWidth(), 400);
    EXPECT_EQ(target->GetHeight(), 300);
}

// Saves that earlier builds kept in a folder per game (named by the game's
// key) are moved back into the work folder's "Saves" when the game starts;
// a name already taken there keeps both files where they are.
TEST_F(ClientAPITest, SavesOfTheOldPerGameFolderMoveBackWithoutLoss)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    char key[16];
    snprintf(key, sizeof(key), "%.8x", Halvane::EngineCore::Crc32::Compute(("file://" + pack).c_str()));
    const std::string old = work + "/" + key;
    auto put = [](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return QovTest::WriteFile(path, text);
    };
    const struct
    {
        bool savesExist;
    } kCases[] = {{false}, {true}};
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.savesExist ? "Saves exists" : "no Saves yet");
        ASSERT_EQ(system(("rm -rf '" + old + "' '" + work + "/Saves'").c_str()), 0);
        ASSERT_TRUE(put(old + "/Saves/Hero.zrs", "old hero"));
        ASSERT_TRUE(put(old + "/Saves/Maps/Level1.dat", "level"));
        if (c.savesExist)
        {
            ASSERT_TRUE(put(work + "/Saves/Hero.zrs", "new hero"));
            ASSERT_TRUE(put(work + "/Saves/Other.zrs", "other"));
        }
        QovClient_SetClientType(1);
        QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
        for (int i = 0; i < 4 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
            QovClient_RunOneFrame();
        ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
        ASSERT_STREQ(client->GetGameManager()->GetSavesDirectory().CStr(), (work + "/Saves").c_str());

        std::string text;
        EXPECT_TRUE(QovTest::ReadFile(work + "/Saves/Maps/Level1.dat", text));
        EXPECT_EQ(text, "level");
        EXPECT_TRUE(QovTest::ReadFile(work + "/Saves/Hero.zrs", text));
        if (!c.savesExist)
        {
            EXPECT_EQ(text, "old hero");
            // Nothing is left of the old folder.
            EXPECT_NE(access(old.c_str(), F_OK), 0);
            continue;
        }
        // The newer save stays; the old one stays in its folder.
        EXPECT_EQ(text, "new hero");
        EXPECT_TRUE(QovTest::ReadFile(work + "/Saves/Other.zrs", text));
        EXPECT_EQ(text, "other");
        EXPECT_TRUE(QovTest::ReadFile(old + "/Saves/Hero.zrs", text));
        EXPECT_EQ(text, "old hero");
        EXPECT_NE(access((old + "/Saves/Maps").c_str(), F_OK), 0);
        EXPECT_TRUE(Logged("'" + old + "/Saves/Hero.zrs' kept where it is: '" + work + "/Saves/Hero.zrs' already exists"));
    }
}

// The plug-ins a local pack carries are extracted into the folder the pack
// names ("Plugins" under the home folder), which the game then takes as its
// plug-ins folder.
TEST_F(ClientAPITest, TheGameTakesTheFolderItsPackExtractedPluginsInto)
{
    using Halvane::EngineCore::Game;
    using Halvane::EngineCore::Memory;
    using Halvane::EngineCore::PakFile;
    using Halvane::EngineCore::String;
    using Halvane::EngineCore::u32;
    ASSERT_EQ(mkdir((work + "/Games").c_str(), 0755), 0);
    Game* saved = nullptr;
    ASSERT_TRUE(Memory::Alloc<Game>(saved, true, __FILE__, __LINE__, 0));
    saved->SetName(String("Plugged"));
    ASSERT_TRUE(saved->Save());
    saved->Release();

    // The manifest as a pack carries it: the XML, then the checksums of the
    // plug-in's one file.
    const std::string entry = "Plugins/P/Contents/Palm/libP.so";
    const std::string library = "not really a library, 32 bytes.";
    std::string manifest = "<manifest><plugin name=\"P\"><files></files></plugin></manifest>\n";
    auto put = [&](u32 v) {
        for (int i = 0; i < 4; ++i)
            manifest.push_back((char)((v >> (8 * i)) & 0xFF));
    };
    const u32 crc = Halvane::EngineCore::Crc32::Compute((u32)manifest.size(), manifest.data());
    manifest.push_back(1);
    manifest.push_back(0);
    put(crc);
    put(Halvane::EngineCore::Crc32::Compute(entry.c_str()));
    const u32 quarter = (u32)library.size() / 4;
    for (u32 i = 0; i < 4; ++i)
        put(Halvane::EngineCore::Crc32::Compute(quarter, library.data() + (size_t)i * quarter));
    Halvane::EngineCore::Buffer manifestBytes, libraryBytes;
    manifestBytes.AddData((u32)manifest.size(), manifest.data());
    libraryBytes.AddData((u32)library.size(), library.data());
    PakFile builder;
    builder.SetPath(String("Plugged"));
    ASSERT_TRUE(builder.AddFile(String("Games/Plugged.gam"), String((work + "/Games/Plugged.gam").c_str()), false));
    ASSERT_TRUE(builder.AddFile(String("Plugins/P/Manifest.xml"), manifestBytes, false));
    ASSERT_TRUE(builder.AddFile(String(entry.c_str()), libraryBytes, false));
    ASSERT_TRUE(builder.BuildPakFile(String(""), String((work + "/").c_str()), false, true));
    const std::string pack = builder.GetBuiltPath().CStr();
    ASSERT_EQ(std::remove((work + "/Games/Plugged.gam").c_str()), 0);

    QovClient_SetClientType(1);
    QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
    for (int i = 0; i < 4 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
        QovClient_RunOneFrame();
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
    ASSERT_NE(client->GetGame(), nullptr);
    // The home folder, "/" and "Plugins/".
    const std::string folder = work + "//Plugins/";
    EXPECT_STREQ(client->GetGame()->GetNativePluginsDirectory().CStr(), folder.c_str());
    std::string text;
    ASSERT_TRUE(QovTest::ReadFile(folder + "P/Contents/Palm/libP.so", text));
    EXPECT_EQ(text, library);
}

// Once the device runs: the shadows-off switch of the main renderer follows
// the application shadow level, and switching to or from full screen (by the
// host or the game's option) sets the input window's rectangle and focus, so
// the pointer maps to the new size.
TEST_F(ClientAPITest, GraphicsOptionsReachTheShadowsAndTheInputWindow)
{
    using Halvane::EngineCore::INPDevice;
    using Halvane::EngineCore::Vector2;
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    QovClient_SetClientType(1);
    QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
    for (int i = 0; i < 4 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
        QovClient_RunOneFrame();
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
    Halvane::EngineCore::Renderer* renderer = Kernel::GetInstance()->GetMainRenderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(client->GetOptionsManager()->GetAppShadowLevel(), 0);
    EXPECT_TRUE(renderer->GetShadowManager()->AreShadowsOff());
    QovClient_SetOption(512, 1); // the application's shadow level
    client->ApplyGraphicsOptions();
    EXPECT_FALSE(renderer->GetShadowManager()->AreShadowsOff());
    QovClient_SetOption(512, 0);
    client->ApplyGraphicsOptions();
    EXPECT_TRUE(renderer->GetShadowManager()->AreShadowsOff());

    auto at = [](int x, int y) { return INPDevice::NormalizePosition(x, y); };
    QovClient_SetInputContainer(window.Get(), 0, 0, 320, 200);
    EXPECT_EQ(at(160, 100), Vector2(0.0f, 0.0f));
    INPDevice* input = Kernel::GetInstance()->GetINPDevice();
    input->SetFocus(false);
    // The headless display lists no mode: the full-screen size is given.
    client->GetOptionsManager()->SetFullWidth(320);
    client->GetOptionsManager()->SetFullHeight(200);
    QovClient_SetFullscreen(true);
    ASSERT_TRUE(QovClient_IsFullScreen());
    EXPECT_TRUE(input->HasFocus());
    EXPECT_EQ(at(160, 100), Vector2(-1.0f, 1.0f)); // the rectangle of the full screen: 0, 0, 0, 0
    // In full screen a new input rectangle is only kept; back in the window
    // it is the one the pointer maps to.
    QovClient_SetInputContainer(window.Get(), 0, 0, 640, 400);
    EXPECT_EQ(at(160, 100), Vector2(-1.0f, 1.0f));
    client->GetGame()->SetOption(Halvane::EngineCore::Game::kOptionFullscreen, 0, true);
    ASSERT_FALSE(QovClient_IsFullScreen());
    EXPECT_EQ(at(320, 200), Vector2(0.0f, 0.0f));
}

TEST_F(ClientAPITest, LoadingPackComesOverHTTPThroughTheCache)
{
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    ASSERT_TRUE(MakeSamplePack(nginx.Root() + "/Loading.qpk"));
    QovClient_SetClientType(1);
    const std::string url = nginx.URL("/Loading.qpk");
    QovClient_LoadPack(url.c_str(), "next.qpk", nullptr);
    for (int i = 0; i < 5000 && client->GetLoadState() != ClientEngine::kStateLoadingPackRunning; ++i)
    {
        QovClient_RunOneFrame();
        usleep(1000);
    }
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateLoadingPackRunning);
    ASSERT_NE(client->GetGame(), nullptr);
    EXPECT_TRUE(Logged(url + " loaded"));
    // The pack was read from the cache file, behind its header.
    std::string cached;
    ASSERT_TRUE(QovTest::ReadFile(client->GetGame()->GetPackPath().CStr(), cached));
    EXPECT_EQ(cached.compare(0, 4, "ZRC2"), 0);
}

TEST_F(ClientAPITest, OptionsSetByTheHost)
{
    OptionsManager* o = client->GetOptionsManager();
    QovClient_SetOption(1, -5);
    QovClient_SetOption(2, 7);
    QovClient_SetOption(4, 640);
    QovClient_SetOption(8, 480);
    QovClient_SetOption(16, 0);
    QovClient_SetOption(32, 1);
    QovClient_SetOption(512, 1);
    QovClient_SetOption(99, 1); // unknown kinds are ignored
    EXPECT_EQ(o->GetPosX(), -5);
    EXPECT_EQ(o->GetPosY(), 7);
    EXPECT_EQ(o->GetWidth(), 640);
    EXPECT_EQ(o->GetHeight(), 480);
    EXPECT_FALSE(o->GetFullScreenAllow());
    EXPECT_TRUE(o->GetFailsafe());
    EXPECT_EQ(o->GetAppShadowLevel(), 1);
    // Full screen is not allowed: asking for it leaves the state off.
    QovClient_SetFullscreen(true);
    EXPECT_FALSE(QovClient_IsFullScreen());
}

// A SOCKS proxy named in the environment is not used: the network manager
// gets none.
TEST_F(ClientAPITest, NoSocksProxyFromTheEnvironment)
{
    QovClient_Shutdown();
    setenv("SOCKS_SERVER", "127.0.0.1:9999", 1);
    gMessages.clear();
    const bool started = QovClient_Init(work.c_str());
    unsetenv("SOCKS_SERVER");
    ASSERT_TRUE(started);
    client = GetRegisteredClient();
    for (const std::string& m : gMessages)
        EXPECT_EQ(m.find("Socks Proxy"), std::string::npos) << m;
    EXPECT_TRUE(client->GetNetworkManager()->GetProxyHost().IsEmpty());
}

// A "QovClient.cfg" in the work folder that exists but cannot be read (a
// named pipe, a folder, a device) is the user's: it is reported once by name
// and why, left as it is, and the player starts with the defaults, without
// taking the one in HOME instead. Nothing ever waits on the pipe.
TEST_F(ClientAPITest, AConfigurationThatCannotBeReadIsReportedOnceAndLeftAlone)
{
    QovClient_Shutdown();
    const std::string cfg = work + "/QovClient.cfg";
    const std::string home = dir.File("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_TRUE(QovTest::WriteFile(home + "/QovClient.cfg", "RenderLevel=0\n"));
    setenv("HOME", home.c_str(), 1);
    const struct
    {
        const char* reason;
        std::function<bool()> make;
        mode_t type;
    } kCases[] = {
        {"a named pipe", [&] { return mkfifo(cfg.c_str(), 0644) == 0; }, S_IFIFO},
        {"a folder", [&] { return mkdir(cfg.c_str(), 0755) == 0; }, S_IFDIR},
        {"a device", [&] { return symlink("/dev/null", cfg.c_str()) == 0; }, S_IFCHR},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.reason);
        ASSERT_TRUE(c.make());
        // Should the player open the pipe, this end lets it go on (it then
        // reads nothing) and tells the test.
        std::atomic<bool> done(false), pipeOpened(false);
        std::thread writer([&] {
            while (!done && c.type == S_IFIFO)
            {
                const int fd = open(cfg.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                {
                    pipeOpened = true;
                    close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        gMessages.clear();
        const bool started = QovClient_Init(work.c_str());
        client = GetRegisteredClient();
        if (started)
        {
            EXPECT_STREQ(client->GetOptionsManager()->GetConfigFileName().CStr(), cfg.c_str());
            EXPECT_EQ(client->GetOptionsManager()->GetRenderLevel(), 2);
            QovClient_RunOneFrame();
        }
        QovClient_Shutdown();
        done = true;
        writer.join();
        EXPECT_TRUE(started);
        EXPECT_FALSE(pipeOpened);
        const std::string warning = "Configuration file cannot be read (" + std::string(c.reason) + ") : " + cfg;
        EXPECT_EQ(std::count(gMessages.begin(), gMessages.end(), warning), 1);
        struct stat st;
        ASSERT_EQ(stat(cfg.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        std::string text;
        ASSERT_TRUE(QovTest::ReadFile(home + "/QovClient.cfg", text));
        EXPECT_EQ(text, "RenderLevel=0\n");
        ASSERT_EQ(system(("rm -rf '" + cfg + "'").c_str()), 0);
    }
    client = nullptr;
}

TEST_F(ClientAPITest, PixelMapsThroughTheirHandle)
{
    using Halvane::EngineCore::GFXPixelMap;
    using Halvane::EngineCore::Resource;
    using Halvane::EngineCore::String;
    Halvane::EngineCore::ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    ASSERT_NE(factory, nullptr);
    // A map that is not loaded: no handle, and nothing is loaded.
    EXPECT_EQ(QovClient_GetPixelMapHandle("paint"), nullptr);
    EXPECT_EQ(factory->SearchResource(Resource::kTypePixelMap, String("paint")), nullptr);

    // A map's texture needs the device, which a pack load would start.
    ASSERT_TRUE(client->InitGraphics(window.Get()));
    Resource* made = factory->CreatePersistantResource(Resource::kTypePixelMap, String("paint"));
    ASSERT_NE(made, nullptr);
    GFXPixelMap* map = static_cast<GFXPixelMap*>(made);
    ASSERT_TRUE(map->Resize(4, 3));
    void* handle = QovClient_GetPixelMapHandle("paint");
    ASSERT_EQ(handle, static_cast<void*>(made));
    EXPECT_EQ(QovClient_GetPixelMapWidth(handle), 4);
    EXPECT_EQ(QovClient_GetPixelMapHeight(handle), 3);

    // Writes need the lock; coordinates outside the map write nothing and
    // read zero.
    QovClient_SetPixelMapPixel(handle, 1, 2, 10, 20, 30, 40);
    EXPECT_EQ(map->GetPixel(1, 2).GetValue(), 0u);
    ASSERT_TRUE(QovClient_LockPixelMap(handle));
    QovClient_SetPixelMapPixel(handle, 1, 2, 10, 20, 30, 40);
    QovClient_SetPixelMapPixel(handle, 4, 0, 1, 1, 1, 1);
    QovClient_SetPixelMapPixel(handle, 0, 3, 1, 1, 1, 1);
    EXPECT_TRUE(map->IsLocked());
    QovClient_UnlockPixelMap(handle);
    EXPECT_FALSE(map->IsLocked());
    EXPECT_FALSE(map->IsDirty()); // uploaded
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(map->GetPixels());
    EXPECT_EQ(std::vector<unsigned char>(bytes + (2 * 4 + 1) * 4, bytes + (2 * 4 + 2) * 4),
              (std::vector<unsigned char>{10, 20, 30, 40}));
    unsigned int nonZero = 0;
    for (int i = 0; i < 4 * 3 * 4; ++i)
        nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 4u);

    const struct
    {
        uint16_t x, y;
        unsigned char r, g, b, a;
    } reads[] = {{1, 2, 10, 20, 30, 40}, {0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0}, {0, 3, 0, 0, 0, 0}, {65535, 65535, 0, 0, 0, 0}};
    for (const auto& c : reads)
    {
        unsigned char r = 9, g = 9, b = 9, a = 9;
        QovClient_GetPixelMapPixel(handle, c.x, c.y, &r, &g, &b, &a);
        EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{c.r, c.g, c.b, c.a})) << c.x << "," << c.y;
    }

    // A handle the client did not give (null, or the address of some other
    // object) does nothing: it reads zero, does not lock, and writes nothing,
    // neither into the object nor into the map that was handed.
    const auto answersAsNothing = [](void* bad, const char* what) {
        EXPECT_EQ(QovClient_GetPixelMapWidth(bad), 0) << what;
        EXPECT_EQ(QovClient_GetPixelMapHeight(bad), 0) << what;
        EXPECT_FALSE(QovClient_LockPixelMap(bad)) << what;
        QovClient_SetPixelMapPixel(bad, 0, 0, 1, 2, 3, 4);
        unsigned char r = 9, g = 9, b = 9, a = 9;
        QovClient_GetPixelMapPixel(bad, 0, 0, &r, &g, &b, &a);
        EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{0, 0, 0, 0})) << what;
        QovClient_UnlockPixelMap(bad);
    };
    answersAsNothing(nullptr, "null");
    std::vector<unsigned char> other(4096, 0xA5);
    answersAsNothing(other.data(), "other object");
    EXPECT_EQ(std::count(other.begin(), other.end(), 0xA5), 4096);
    EXPECT_FALSE(map->IsLocked());
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{0, 0, 0, 0}));

    // The handle keeps the map while the client runs, once however often it
    // is asked for, and the client's shutdown lets it go: a host that runs
    // one client after another does not keep every map it looked at.
    EXPECT_EQ(QovClient_GetPixelMapHandle("paint"), handle);
    static std::vector<std::string> unloaded;
    unloaded.clear();
    factory->SetResourceUnloadedCallback(
        [](Halvane::EngineCore::u32 type, const String& name, void*) {
            if (type == Resource::kTypePixelMap)
                unloaded.push_back(name.CStr());
        },
        nullptr);
    made->Release(); // the maker's reference
    EXPECT_TRUE(unloaded.empty());
    EXPECT_EQ(QovClient_GetPixelMapWidth(handle), 4);
    QovClient_Shutdown();
    client = nullptr;
    EXPECT_EQ(unloaded, std::vector<std::string>({"paint"}));
    // The map is gone with the client: its handle is no longer one.
    answersAsNothing(handle, "after shutdown");
}

namespace {

// A script line run in the client's game, with the packages it names
// opened in the game's stack as the engine opens them for compiled code.
void RunGameScript(ClientEngine* client, const std::vector<const char*>& packages, const std::string& text)
{
    Halvane::EngineCore::AIStack* stack = client->GetGame()->GetAIStack();
    ASSERT_NE(stack, nullptr);
    for (const char* name : packages)
    {
        const Halvane::EngineCore::ScriptAPIPackage* p = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage(name);
        ASSERT_NE(p, nullptr) << name;
        stack->RegisterScriptAPIPackage(p);
    }
    ASSERT_TRUE(stack->RunCommand(text.c_str())) << text;
}

// What a script reads, through a variable of the current user's environment.
std::string ScriptValue(ClientEngine* client, const std::string& expression)
{
    RunGameScript(client, {"application", "cache"},
                  "application.setCurrentUserEnvironmentVariable ( 'seen', tostring ( " + expression + " ) )");
    Halvane::EngineCore::AIVariable* v = Variable(client, "seen");
    return v ? v->GetStringValue().CStr() : "?";
}

// The engine's call trace goes to fn while the scope lives.
struct CallTraceScope
{
    explicit CallTraceScope(Halvane::EngineCore::CallTrace::Callback fn)
    {
        Halvane::EngineCore::CallTrace::SetCallback(fn, nullptr);
    }
    ~CallTraceScope() { Halvane::EngineCore::CallTrace::SetCallback(nullptr, nullptr); }
};

std::vector<std::string> gTraced;
void Trace(const char* call, void*)
{
    gTraced.push_back(call);
}
unsigned long Traced(const char* call)
{
    return (unsigned long)std::count(gTraced.begin(), gTraced.end(), std::string(call));
}

// Frames of the client (real time: the movie thread plays on its own clock)
// until done, for at most seconds.
bool RunFramesUntil(const std::function<bool()>& done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((long)(seconds * 1000));
    while (std::chrono::steady_clock::now() < end)
    {
        QovClient_RunOneFrame();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The sample game made into a pack and run by the client until it plays.
Halvane::EngineCore::Game* RunSampleGame(const QovTest::TempDir& dir, ClientEngine* client)
{
    const std::string pack = dir.File("Main.qpk");
    EXPECT_TRUE(MakeSamplePack(pack));
    QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
    EXPECT_TRUE(RunFramesUntil(
        [&] { return client->GetLoadState() == ClientEngine::kStateRunning && client->GetGame(); }, 120));
    Halvane::EngineCore::Game* game = client->GetGame();
    if (!game)
        ADD_FAILURE() << "the sample game does not run";
    return game;
}

void MovieColours(unsigned k, QovTest::YUV q[4])
{
    const uint8_t y = (uint8_t)(40 + 15 * k);
    for (int i = 0; i < 4; ++i)
        q[i] = QovTest::YUV{(uint8_t)(y + 20 * i), (uint8_t)(100 + 10 * i), (uint8_t)(150 - 10 * i)};
}

// Follows the game's overlay movie frame after frame: pictures uploaded,
// buffering seen, HUD input read while it plays.
struct MovieWatch
{
    Halvane::EngineCore::Game* game = nullptr;
    Halvane::EngineCore::u32 uploads = 0;
    Halvane::EngineCore::u32 uploadsBeforeBuffering = 0;
    bool buffered = false;
    float progress = 0.0f;
    unsigned long inputWhilePlaying = 0;
    bool Ended()
    {
        if (Halvane::EngineCore::MOVMovie* m = game->GetOverlayMovie())
        {
            uploads = m->GetUploadCount();
            if (m->IsBuffering() && !buffered)
                uploadsBeforeBuffering = uploads;
            buffered = buffered || m->IsBuffering();
            progress = m->GetPlaybackProgress();
            inputWhilePlaying = Traced("HUDTree::UpdateFromInput");
        }
        return game->GetOverlayMovieName().IsEmpty();
    }
};

} // namespace

// The launcher's start on this host: the platform has no movie layer, so it
// installs no movie callbacks and a script's outside movie is played by the
// engine, drawn frame after frame, and ended by the game, after which the HUD
// reads input again.
TEST_F(ClientAPITest, TheLaunchersOutsideOverlayMoviesPlayInTheEngine)
{
    Halvane::EngineCore::PlatformCallRecord::Clear();
    EXPECT_FALSE(LauncherMovies::InstallCallbacks());
    EXPECT_EQ(Halvane::EngineCore::PlatformCallRecord::GetCount("CIN_Init"), 1u);
    Halvane::EngineCore::Game* game = RunSampleGame(dir, client);
    ASSERT_NE(game, nullptr);
    const std::string home = Halvane::EngineCore::FileEnvironment::GetHomeDirectory().CStr();
    ASSERT_TRUE(QovTest::RunProgram({"/bin/mkdir", "-p", home}));
    ASSERT_TRUE(QovTest::MakeQuadrantMovie(dir, home + "Intro.ogg", 64, 48, 12, MovieColours));

    CallTraceScope trace(Trace);
    RunGameScript(client, {"application"}, "application.playOverlayExternalMovie ( 'Intro.ogg' )");
    ASSERT_NE(game->GetOverlayMovie(), nullptr);
    EXPECT_EQ(ScriptValue(client, "application.isOverlayMoviePlaying ( )"), "true");
    MovieWatch watch;
    watch.game = game;
    gTraced.clear();
    ASSERT_TRUE(RunFramesUntil([&] { return watch.Ended(); }, 20));
    // 12 pictures at 25 fps: most are shown (a slow frame may skip some).
    EXPECT_GE(watch.uploads, 6u);
    // The last progress seen while it played: on a slow frame the movie's
    // own clock passes its end between two frames, so the frame that saw
    // 1.0 may never come.
    EXPECT_GE(watch.progress, 0.9f);
    EXPECT_LE(watch.progress, 1.0f);
    EXPECT_EQ(watch.inputWhilePlaying, 0u);
    EXPECT_EQ(Halvane::EngineCore::PlatformCallRecord::GetCount("CIN_LoadCIN"), 0u);
    EXPECT_EQ(ScriptValue(client, "application.isOverlayMoviePlaying ( )"), "false");
    gTraced.clear();
    QovClient_RunOneFrame();
    EXPECT_GE(Traced("HUDTree::UpdateFromInput"), 1u);
}

// The cache package against nginx on loopback: a file a script adds arrives
// whole in the cache, and a movie added as a stream plays while it arrives at
// a limited rate, waits for its bytes when it falls behind, and ends with the
// file.
TEST_F(ClientAPITest, ScriptsCacheFilesAndStreamAMovieFromAServer)
{
    QovTest::NginxServer nginx;
    nginx.SetLimitRate("12k");
    if (!nginx.Start(dir))
        GTEST_SKIP() << "nginx cannot start here";
    Halvane::EngineCore::Game* game = RunSampleGame(dir, client);
    ASSERT_NE(game, nullptr);

    // A small file: its status reaches 1 and the cache holds its bytes.
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/notes.xml", text));
    RunGameScript(client, {"cache"}, "cache.addFile ( 'notes.xml', '" + nginx.URL("/notes.xml") + "' )");
    ASSERT_TRUE(RunFramesUntil([&] { return ScriptValue(client, "cache.getFileStatus ( 'notes.xml' )") == "1"; }, 60));
    Halvane::EngineCore::File file;
    ASSERT_TRUE(file.OpenForLoad("notes.xml", true, "", true, nullptr, false));
    // The cache file's own header comes before the served bytes and is left
    // out of what is read, from the file manager's memory as from disk.
    EXPECT_GT(file.GetStreamOffset(), 0u);
    EXPECT_EQ(std::string((const char*)file.GetStream().GetData(), file.GetStream().GetSize()), text);
    file.Close();

    // A movie of three seconds sent at about half the speed it plays: it
    // starts on the first bytes, falls behind its clock and waits for the
    // rest, and ends once the whole file has arrived.
    ASSERT_TRUE(QovTest::MakeQuadrantMovie(dir, nginx.Root() + "/i.ogg", 64, 48, 75, MovieColours, 16));
    std::string movieBytes;
    ASSERT_TRUE(QovTest::ReadFile(nginx.Root() + "/i.ogg", movieBytes));
    ASSERT_GT(movieBytes.size(), 48000u);
    RunGameScript(client, {"cache"}, "cache.addStreamFile ( 'Intro.ogg', '" + nginx.URL("/i.ogg") + "' )");
    ASSERT_TRUE(RunFramesUntil([&] { return ScriptValue(client, "cache.getFileStatus ( 'Intro.ogg' )") != "0"; }, 60));
    CallTraceScope trace(Trace);
    RunGameScript(client, {"application"}, "application.playOverlayMovie ( 'Intro' )");
    ASSERT_EQ(ScriptValue(client, "application.isOverlayMoviePlaying ( )"), "true");
    const float statusAtStart = std::stof(ScriptValue(client, "cache.getFileStatus ( 'Intro.ogg' )"));
    EXPECT_LT(statusAtStart, 0.5f);
    MovieWatch watch;
    watch.game = game;
    ASSERT_TRUE(RunFramesUntil([&] { return watch.Ended(); }, 120));
    EXPECT_TRUE(watch.buffered);
    // Ended with the whole file there, at the frame that saw it end.
    EXPECT_EQ(ScriptValue(client, "cache.getFileStatus ( 'Intro.ogg' )"), "1");
    // The last progress seen while it played: past half its bytes. (It is
    // held at 0.99 while the file streams, and on a slow frame the file
    // completes and the movie ends between two frames, so the frame that
    // would see 1.0 may never come.)
    EXPECT_GE(watch.progress, 0.5f);
    EXPECT_LE(watch.progress, 1.0f);
    // Pictures were shown while the file was still arriving.
    EXPECT_GT(watch.uploadsBeforeBuffering, 0u);
}

// A streamed movie of about 2 MB (more than the transport's 1 MiB working
// buffer and many times the reader's 256 KiB window), served at 4 MB/s and
// played as it arrives: its pictures are shown, it plays to its end, and the
// whole file is in the cache.
TEST_F(ClientAPITest, AStreamedMovieOfMoreThanAMegabytePlaysToItsEnd)
{
    QovTest::NginxServer nginx;
    nginx.SetLimitRate("4m");
    if (!nginx.Start(dir))
        GTEST_SKIP() << "nginx cannot start here";
    Halvane::EngineCore::Game* game = RunSampleGame(dir, client);
    ASSERT_NE(game, nullptr);
    // 100 pictures of 320 x 240 (four seconds), 50 rows of noise each. Four
    // seconds give a frame as slow as ThreadSanitizer's on a loaded machine
    // (a third of a second and more) room for several pictures; in one
    // second it showed two or three.
    ASSERT_TRUE(QovTest::MakeQuadrantMovie(dir, nginx.Root() + "/big.ogg", 320, 240, 100, MovieColours, 50));
    std::string movieBytes;
    ASSERT_TRUE(QovTest::ReadFile(nginx.Root() + "/big.ogg", movieBytes));
    ASSERT_GT(movieBytes.size(), 1500000u);
    RunGameScript(client, {"cache"}, "cache.addStreamFile ( 'Big.ogg', '" + nginx.URL("/big.ogg") + "' )");
    ASSERT_TRUE(RunFramesUntil([&] { return ScriptValue(client, "cache.getFileStatus ( 'Big.ogg' )") != "0"; }, 60));
    RunGameScript(client, {"application"}, "application.playOverlayMovie ( 'Big' )");
    ASSERT_EQ(ScriptValue(client, "application.isOverlayMoviePlaying ( )"), "true");
    MovieWatch watch;
    watch.game = game;
    ASSERT_TRUE(RunFramesUntil([&] { return watch.Ended(); }, 120));
    EXPECT_EQ(ScriptValue(client, "cache.getFileStatus ( 'Big.ogg' )"), "1");
    // The last progress seen while it played (a slow frame may pass the end
    // between two frames).
    EXPECT_GE(watch.progress, 0.9f);
    EXPECT_LE(watch.progress, 1.0f);
    // Pictures late on the movie's clock are dropped (most are shown on an
    // idle machine); a handful is enough to tell it played.
    EXPECT_GE(watch.uploads, 5u);
    EXPECT_EQ(ScriptValue(client, "application.isOverlayMoviePlaying ( )"), "false");
}

namespace {

// Starts the sample pack as a player host does; true once the game runs.
bool StartSamplePack(ClientEngine* client, const std::string& pack)
{
    QovClient_SetClientType(1);
    QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
    for (int i = 0; i < 4 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
        QovClient_RunOneFrame();
    return client->GetLoadState() == ClientEngine::kStateRunning && client->GetGame();
}

// Gives the local user an instance of a model of that name whose handlers
// (name, body) are compiled as a pack carries them.
void AddModel(ClientEngine* client, const std::string& modelName,
              const std::vector<std::pair<std::string, std::string>>& handlers)
{
    namespace E = Halvane::EngineCore;
    E::GamePlayer* user = client->GetGame()->GetCurrentPlayer();
    ASSERT_NE(user, nullptr);
    auto* model = static_cast<E::AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
        E::Resource::kTypeAIModel, E::String(modelName.c_str())));
    ASSERT_NE(model, nullptr);
    for (const auto& row : handlers)
    {
        const E::String handler(row.first.c_str());
        ASSERT_TRUE(model->AddHandler(handler, E::String(""), false, E::String("T"), E::String("")));
        const std::string source = "function " + modelName + "." + row.first + " ( ) " + row.second + " end";
        E::Script* script = model->GetHandler(handler)->GetScript();
        script->SetText(E::String(source.c_str()));
        E::String error;
        ASSERT_TRUE(Halvane::Tools::CompileLuaChunk(E::String(source.c_str()),
                                                    E::String((modelName + "_Handler_" + row.first).c_str()),
                                                    script->GetByteCode(), error))
            << error.CStr();
        model->GetHandler(handler)->SetFlags(0);
    }
    ASSERT_NE(user->GetAIController()->AddAIInstance(model), nullptr);
    model->Release();
}

// The model "Probe", whose handlers each log "Probe.<handler>".
void AddProbe(ClientEngine* client, std::initializer_list<const char*> handlers)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const char* name : handlers)
        rows.emplace_back(name, std::string("log.message ( \"Probe.") + name + "\" )");
    AddModel(client, "Probe", rows);
}

// The lines the probe logged, in order.
std::vector<std::string> ProbeLines()
{
    std::vector<std::string> out;
    for (const std::string& m : gMessages)
        if (m.compare(0, 6, "Probe.") == 0)
            out.push_back(m);
    return out;
}

void SendEvent(const char* handler)
{
    EXPECT_TRUE(QovClient_SendEventToCurrentUser("Probe", handler, 0, nullptr));
}

} // namespace

// A host may call the API from its event hooks. Pausing there (on B, and
// again on the pause message itself) hands each record to its hook once and
// delivers it once, in order, and the pause message follows them.
TEST_F(ClientAPITest, PausingFromAnEventHookDeliversEachEventOnce)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    ASSERT_TRUE(StartSamplePack(client, pack));
    AddProbe(client, {"onJ", "onB", "onApplicationWillPause"});
    QovClient_RunOneFrame();

    static int calls[3];
    calls[0] = calls[1] = calls[2] = 0;
    // A hook that keeps pausing would recurse without end: each stops after
    // a few calls, so that a fault shows as counts.
    ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
        "Probe", "onJ", [](uint8_t, const QovClientValue*, void*) { ++calls[0]; }, nullptr));
    ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
        "Probe", "onB",
        [](uint8_t, const QovClientValue*, void*) {
            if (++calls[1] < 4)
                QovClient_Pause(true);
        },
        nullptr));
    ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
        "Probe", "onApplicationWillPause",
        [](uint8_t, const QovClientValue*, void*) {
            if (++calls[2] < 4)
                QovClient_Pause(true);
        },
        nullptr));
    gMessages.clear();
    SendEvent("onJ");
    SendEvent("onB");
    for (int i = 0; i < 4; ++i)
        QovClient_RunOneFrame();
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 1);
    EXPECT_EQ(calls[2], 1);
    EXPECT_EQ(ProbeLines(), std::vector<std::string>({"Probe.onJ", "Probe.onB", "Probe.onApplicationWillPause"}));
    EXPECT_TRUE(client->GetGame()->IsPaused());
    EXPECT_FALSE(QovClient_Stopped());
}

// Shut down from inside an event hook, the client is gone for every entry
// point at once and is freed when the frame returns: the event is still
// delivered, the game hears it quit, and a new client can start.
TEST_F(ClientAPITest, ShuttingDownFromAnEventHookEndsWhenTheFrameReturns)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    ASSERT_TRUE(StartSamplePack(client, pack));
    AddProbe(client, {"onB", "onApplicationWillQuit"});
    QovClient_RunOneFrame();

    static int hooks;
    static bool stoppedInside;
    hooks = 0;
    stoppedInside = true;
    ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
        "Probe", "onB",
        [](uint8_t, const QovClientValue*, void*) {
            ++hooks;
            QovClient_Shutdown();
            // No client any more: a no-op.
            stoppedInside = QovClient_Stopped();
            QovClient_Pause(true);
        },
        nullptr));
    gMessages.clear();
    SendEvent("onB");
    for (int i = 0; i < 4 && GetRegisteredClient(); ++i)
        QovClient_RunOneFrame();
    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(stoppedInside);
    EXPECT_EQ(GetRegisteredClient(), nullptr);
    EXPECT_FALSE(Kernel::GetInstance()->IsInitialized());
    EXPECT_EQ(ProbeLines(), std::vector<std::string>({"Probe.onB", "Probe.onApplicationWillQuit"}));

    ASSERT_TRUE(QovClient_Init(work.c_str()));
    client = GetRegisteredClient();
    ASSERT_NE(client, nullptr);
}

// A stop asked for before the first frame ends the client: it reports itself
// stopped from then on and loads nothing.
TEST_F(ClientAPITest, AStopBeforeTheFirstFrameEndsTheClient)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    QovClient_SetClientType(1);
    QovClient_LoadPack(nullptr, pack.c_str(), nullptr);
    QovClient_Stop();
    for (int i = 0; i < 5; ++i)
    {
        QovClient_RunOneFrame();
        EXPECT_TRUE(QovClient_Stopped()) << i;
    }
    EXPECT_EQ(client->GetGame(), nullptr);
}

// A work path the kernel cannot take for its home fails the start: saves
// would otherwise land wherever the process runs.
TEST(ClientAPINoClient, AWorkPathTheKernelRefusesFailsTheStart)
{
    QovTest::TempDir dir;
    const std::string path = dir.Path() + "/" + std::string(3000, 'w');
    EXPECT_FALSE(QovClient_Init(path.c_str()));
    QovClient_Shutdown();
    EXPECT_FALSE(Kernel::GetInstance()->IsInitialized());
}

// The host's movie ending while the host starts it (it calls
// QovClient_OnOverlayMovieStopped from its play callback) leaves no movie
// playing, so the HUD reads input again.
TEST_F(ClientAPITest, AnOverlayMovieThatEndsAsItStartsIsNotPlaying)
{
    static bool endsAtOnce;
    QovClient_SetPlayOverlayMovieCallback(
        [](const char*, void*) {
            if (endsAtOnce)
                QovClient_OnOverlayMovieStopped();
            return true;
        },
        nullptr);
    QovClient_SetStopOverlayMovieCallback([](void*) {}, nullptr);
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    ASSERT_TRUE(StartSamplePack(client, pack));
    for (bool ends : {false, true})
    {
        SCOPED_TRACE(ends);
        endsAtOnce = ends;
        client->GetGame()->StopOverlayMovie();
        EXPECT_EQ(client->GetGame()->PlayOverlayExternalMovie(Halvane::EngineCore::String("Intro")), !ends);
        EXPECT_EQ(client->GetGame()->GetOverlayMovieName().IsEmpty(), ends);
    }
}

// A container rectangle whose size does not fit 16 bits (inverted, or too
// wide) is refused: the size set before stays, and so does the target.
TEST_F(ClientAPITest, AContainerRectangleThatDoesNotFitIsRefused)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    ASSERT_TRUE(StartSamplePack(client, pack));
    Halvane::EngineCore::GFXRenderTarget* target = Kernel::GetInstance()->GetMainRenderTarget();
    ASSERT_NE(target, nullptr);
    const int rows[][4] = {{100, 100, 0, 0}, {0, 0, 70000, 10}, {0, 50, 10, 0}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r[0] + r[2]);
        gMessages.clear();
        QovClient_SetGraphicContainer(window.Get(), r[0], r[1], r[2], r[3]);
        QovClient_SetInputContainer(window.Get(), r[0], r[1], r[2], r[3]);
        EXPECT_EQ(client->GetOptionsManager()->GetWidth(), 320);
        EXPECT_EQ(client->GetOptionsManager()->GetHeight(), 200);
        EXPECT_EQ(target->GetWidth(), 320);
        EXPECT_EQ(target->GetHeight(), 200);
        EXPECT_EQ(gMessages.size(), 2u);
    }
}

// A game that launches a pack that is not there goes on running: the
// failure is logged and the client does not stop. So it does when it launches
// a second pack while the first is still awaited.
TEST_F(ClientAPITest, ALaunchedPackThatIsMissingLeavesTheGameRunning)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    const std::string missing = "file://" + work + "/Missing.qpk";
    for (int launches : {1, 2})
    {
        SCOPED_TRACE(launches);
        QovClient_Shutdown();
        ASSERT_TRUE(QovClient_Init(work.c_str()));
        client = GetRegisteredClient();
        QovClient_SetGraphicContainer(window.Get(), 0, 0, 320, 200);
        ASSERT_TRUE(StartSamplePack(client, pack));
        gMessages.clear();
        for (int i = 0; i < launches; ++i)
            ASSERT_TRUE(Kernel::GetInstance()->Launch(String(missing.c_str()), String("none")));
        for (int i = 0; i < 4; ++i)
            QovClient_RunOneFrame();
        EXPECT_TRUE(Logged(missing + " failed to load"));
        EXPECT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
        ASSERT_NE(client->GetGame(), nullptr);
        EXPECT_TRUE(client->GetGame()->IsRunning());
        EXPECT_FALSE(QovClient_Stopped());
        EXPECT_FALSE(QovClient_PackFailed());
    }
}

// Full screen asked for before the first pack, on a display that lists no
// mode (and with no size configured): the game stays in its window instead
// of drawing into a target of 0 x 0 pixels, and the warning says why.
TEST_F(ClientAPITest, FullScreenWithoutAnySizeStaysInTheWindow)
{
    client->GetOptionsManager()->SetDisplayModes(Halvane::EngineCore::Array<DisplayMode>(), DisplayMode{0, 0});
    ASSERT_EQ(client->GetOptionsManager()->GetFullWidth(), 0);
    QovClient_SetFullscreen(true);
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    ASSERT_TRUE(StartSamplePack(client, pack));
    Halvane::EngineCore::GFXRenderTarget* target = Kernel::GetInstance()->GetMainRenderTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetWidth(), 320);
    EXPECT_EQ(target->GetHeight(), 200);
    EXPECT_FALSE(QovClient_IsFullScreen());
    EXPECT_TRUE(Logged("No full-screen size known: staying in the window"));
}

// A game's scripts against an environment server on loopback: two variable
// loads asked in one frame, against a server answering 200 (each answer holds
// one of them), 500, or not there. Every status settles: 0 with the served
// value for a variable an answer holds, 1 after a failed transfer.
TEST_F(ClientAPITest, VariableLoadsFromAnEnvironmentServerSettleInTheGame)
{
    Halvane::EngineCore::Game* game = RunSampleGame(dir, client);
    ASSERT_NE(game, nullptr);
    auto answer = [](const std::string& xml) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(xml.size()) + "\r\nConnection: close\r\n\r\n" +
               xml;
    };
    const std::string failed = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const unsigned user = game->GetCurrentPlayer()->GetID();
    const std::string ve = "<R><VE i=\"" + std::to_string(user) + "\" n=\"Default\">";
    struct Row
    {
        const char* what;
        std::vector<std::string> answers; // empty: no server
        const char *a, *b;                // the statuses, then the values, read by the script
    } rows[] = {
        {"200", {answer(ve + "<V t=\"1\" n=\"a\">4</V></VE></R>"), answer(ve + "<V t=\"1\" n=\"b\">5</V></VE></R>")}, "0 4", "0 5"},
        {"500", {failed}, "1 1", "1 1"},
        {"down", {}, "1 1", "1 1"},
    };
    for (const Row& r : rows)
    {
        QovTest::RecordingServer server;
        int port = QovTest::FreeLoopbackPort();
        if (!r.answers.empty())
        {
            ASSERT_TRUE(server.Start(r.answers));
            port = server.Port();
        }
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/env";
        RunGameScript(client, {"application"},
                      "application.setCurrentUserEnvironmentURL ( '" + url + "' ) "
                      "application.setCurrentUserEnvironmentVariable ( 'a', 1 ) "
                      "application.setCurrentUserEnvironmentVariable ( 'b', 1 ) "
                      "application.loadCurrentUserEnvironmentVariable ( 'a' ) "
                      "application.loadCurrentUserEnvironmentVariable ( 'b' )");
        auto read = [&](const char* name) {
            const std::string n = std::string("'") + name + "'";
            return ScriptValue(client, "application.getCurrentUserEnvironmentVariableStatus ( " + n + " ) .. ' ' .. "
                                       "application.getCurrentUserEnvironmentVariable ( " + n + " )");
        };
        EXPECT_TRUE(RunFramesUntil([&] { return read("a")[0] < '2' && read("b")[0] < '2'; }, 10)) << r.what;
        EXPECT_EQ(read("a"), r.a) << r.what;
        EXPECT_EQ(read("b"), r.b) << r.what;
        server.Stop();
    }
    RunGameScript(client, {"application"}, "application.setCurrentUserEnvironmentURL ( '' )");
}


// A host may run a frame from its event hook (on J here): the flush that
// called the hook goes on after that frame, and every queued event is
// handled once, in order.
TEST_F(ClientAPITest, AFrameRunFromAnEventHookLosesNoEvent)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    ASSERT_TRUE(StartSamplePack(client, pack));
    AddProbe(client, {"onJ", "onB", "onC"});
    QovClient_RunOneFrame();

    static int calls;
    calls = 0;
    // Bounded, so that a hook handed its record again shows as a count.
    ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
        "Probe", "onJ",
        [](uint8_t, const QovClientValue*, void*) {
            if (++calls < 4)
                QovClient_RunOneFrame();
        },
        nullptr));
    gMessages.clear();
    SendEvent("onJ");
    SendEvent("onB");
    SendEvent("onC");
    for (int i = 0; i < 4; ++i)
        QovClient_RunOneFrame();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ProbeLines(), std::vector<std::string>({"Probe.onJ", "Probe.onB", "Probe.onC"}));
    EXPECT_TRUE(client->GetGame()->IsRunning());
}

// A work path that is a file, or lies beneath one, cannot hold the saves:
// the start fails instead of running a game whose every save fails.
TEST(ClientAPINoClient, AWorkPathThatIsNoFolderFailsTheStart)
{
    QovTest::TempDir dir;
    const std::string file = dir.File("plain");
    ASSERT_TRUE(QovTest::WriteFile(file, "not a folder"));
    for (const std::string& path : {file, file + "/", file + "/below"})
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(QovClient_Init(path.c_str()));
        QovClient_Shutdown();
        EXPECT_FALSE(Kernel::GetInstance()->IsInitialized());
    }
    // A folder still to be made is made.
    const std::string made = dir.File("new/work");
    EXPECT_TRUE(QovClient_Init(made.c_str()));
    QovClient_Shutdown();
    struct stat st = {};
    EXPECT_TRUE(stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// A work folder where the player cannot make or write its "Saves" and
// "Cache" fails the start with a line naming it, instead of running a game
// whose every save fails. The superuser passes every mode check, so the
// folders only mode bits protect are tried as nobody. The ordinary ways of
// naming a folder still start, and the start leaves no folder behind.
TEST(ClientAPINoClient, AWorkFolderThePlayerCannotWriteFailsTheStart)
{
    QovTest::TempDir dir;
    // Nobody passes through the scratch folder to reach the cases.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    const std::string home = dir.File("home");
    ASSERT_EQ(mkdir(home.c_str(), 0777), 0);
    setenv("HOME", home.c_str(), 1);
    gHostThread = std::this_thread::get_id();
    QovClient_SetLogCallbacks(Capture, Capture, Capture);

    const std::string locked = dir.File("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const std::string lockedSaves = dir.File("lockedSaves");
    ASSERT_EQ(mkdir(lockedSaves.c_str(), 0777), 0);
    ASSERT_EQ(chmod(lockedSaves.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((lockedSaves + "/Saves").c_str(), 0555), 0);
    ASSERT_EQ(chmod((lockedSaves + "/Saves").c_str(), 0555), 0);
    const std::string cacheFile = dir.File("cacheFile");
    ASSERT_EQ(mkdir(cacheFile.c_str(), 0777), 0);
    ASSERT_TRUE(QovTest::WriteFile(cacheFile + "/Cache", "not a folder"));
    const struct
    {
        std::string path;
        bool asNobody;
    } refused[] = {
        {"/proc/1", false}, // a folder in which not even the superuser makes one
        {locked, true},
        {lockedSaves, true},
        {cacheFile, false},
    };
    for (const auto& row : refused)
    {
        SCOPED_TRACE(row.path);
        gMessages.clear();
        const bool drop = row.asNobody && geteuid() == 0;
        ASSERT_TRUE(!drop || (setegid(65534) == 0 && seteuid(65534) == 0));
        const bool started = QovClient_Init(row.path.c_str());
        QovClient_Shutdown();
        ASSERT_TRUE(!drop || (seteuid(0) == 0 && setegid(0) == 0));
        EXPECT_FALSE(started);
        EXPECT_FALSE(Kernel::GetInstance()->IsInitialized());
        const std::string line = "Cannot use '" + row.path + "/' as the work folder";
        EXPECT_TRUE(std::any_of(gMessages.begin(), gMessages.end(),
                                [&](const std::string& m) { return m.rfind(line, 0) == 0; }));
    }

    const std::string real = dir.File("real");
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    const std::string link = dir.File("link");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    const std::string relative = std::filesystem::relative(dir.Path()).string();
    const std::string existing = dir.File("existing");
    for (const char* sub : {"", "/Saves", "/Cache"})
        ASSERT_EQ(mkdir((existing + sub).c_str(), 0755), 0);
    const struct
    {
        std::string path;
        std::string folder; // where it lies, with its final "/"
    } started[] = {
        {link, real + "/"},
        {relative + "/rel", dir.File("rel/")},
        {relative + "/./dot//", dir.File("dot/")},
        {"", home + "/"},
        {existing, existing + "/"},
    };
    for (const auto& row : started)
    {
        SCOPED_TRACE(row.path);
        EXPECT_TRUE(QovClient_Init(row.path.c_str()));
        QovClient_Shutdown();
        struct stat st = {};
        EXPECT_EQ(stat((row.folder + "Saves").c_str(), &st) == 0, row.path == existing);
        EXPECT_EQ(stat((row.folder + "Cache").c_str(), &st) == 0, row.path == existing);
    }
    QovClient_SetLogCallbacks(nullptr, nullptr, nullptr);
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

// A pack given by address is asked for through the cache (one request, the
// wake-up callback asked first) and runs once it has arrived, not before:
// with all but its last thousandth arrived, it is still waited for. One that
// cannot arrive is reported, and the client goes back to where it was: a
// client that was starting ends, failed; a game that launched it goes on.
TEST_F(ClientAPITest, APackByAddressIsFetchedThroughTheCache)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(pack, bytes));
    const std::string found = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                              std::to_string(bytes.size()) + "\r\nConnection: close\r\n\r\n" + bytes;
    const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The whole length announced, the last thousandth held back.
    const std::string almost = found.substr(0, found.size() - bytes.size() / 1000);
    const struct
    {
        const char* name;
        bool launchedByGame;
        bool arrives;
        int state;
        bool almost = false;
    } rows[] = {
        {"host, arrives", false, true, ClientEngine::kStateRunning},
        {"host, all but the last thousandth", false, false, ClientEngine::kStateWaitPack, true},
        {"host, missing", false, false, ClientEngine::kStateIdle},
        {"game, missing", true, false, ClientEngine::kStateRunning},
    };
    static std::atomic<int> wakeUps;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        QovClient_Shutdown();
        ASSERT_TRUE(QovClient_Init(work.c_str()));
        client = GetRegisteredClient();
        QovClient_SetGraphicContainer(window.Get(), 0, 0, 320, 200);
        wakeUps = 0;
        QovClient_SetWakeUpConnectionCallback(
            [](void*) {
                ++wakeUps;
                return true;
            },
            nullptr);
        QovTest::RecordingServer server;
        if (row.almost)
            server.HoldConnections();
        ASSERT_TRUE(server.Start(row.almost ? almost : row.arrives ? found : missing));
        const std::string path = "/Remote" + std::to_string(&row - rows) + ".qpk";
        const std::string url = server.URL(path);
        if (row.launchedByGame)
        {
            ASSERT_TRUE(StartSamplePack(client, pack));
            ASSERT_TRUE(Kernel::GetInstance()->Launch(String(url.c_str()), String("none")));
        }
        else
        {
            QovClient_SetClientType(1);
            QovClient_LoadPack(nullptr, url.c_str(), nullptr);
        }
        gMessages.clear();
        bool settled = false;
        for (int i = 0; i < 5000 && !settled; ++i)
        {
            QovClient_RunOneFrame();
            settled = client->GetLoadState() != ClientEngine::kStateWaitPack ||
                      (row.almost && client->GetCacheManager()->GetCacheFileProgress(String(url.c_str()), true) >= 0.99f);
            if (!settled)
                usleep(2000);
        }
        ASSERT_TRUE(settled) << "still waiting for the pack";
        // Frames enough for an arrived pack to be loaded.
        for (int i = 0; row.almost && i < 20; ++i)
        {
            QovClient_RunOneFrame();
            usleep(2000);
        }
        EXPECT_EQ(client->GetLoadState(), row.state);
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].rfind("GET " + path + " ", 0), 0u) << requests[0];
        EXPECT_GE(wakeUps.load(), 1);
        EXPECT_EQ(Logged(url + " loaded"), row.arrives);
        EXPECT_EQ(Logged(url + " failed to load"), !row.arrives && !row.almost);
        EXPECT_EQ(QovClient_PackFailed(), !row.arrives && !row.almost && !row.launchedByGame);
        if (row.state == ClientEngine::kStateRunning)
        {
            ASSERT_NE(client->GetGame(), nullptr);
            EXPECT_TRUE(client->GetGame()->IsRunning());
            EXPECT_FALSE(QovClient_Stopped());
        }
        else if (row.almost)
        {
            EXPECT_EQ(client->GetGame(), nullptr);
            EXPECT_FALSE(QovClient_Stopped());
        }
        else
            EXPECT_TRUE(QovClient_Stopped());
    }
}

// Lines logged on the engine's other threads reach the host's callbacks on
// the host's thread, in order, when an entry point runs. Past the queue's
// bound they are dropped, and the drop is reported.
TEST_F(ClientAPITest, LinesLoggedOnOtherThreadsReachTheHostOnItsThread)
{
    gMessages.clear();
    std::thread([] {
        Log::Warning(0, "worker line 1");
        Log::Error(0, "worker line 2");
    }).join();
    EXPECT_TRUE(gMessages.empty());
    QovClient_Stopped();
    EXPECT_EQ(gMessages, std::vector<std::string>({"worker line 1", "worker line 2"}));

    // A host line comes after those handed over before it.
    std::thread([] { Log::Message(0, "worker line 3"); }).join();
    Log::Message(0, "host line");
    EXPECT_EQ(gMessages, std::vector<std::string>({"worker line 1", "worker line 2", "worker line 3", "host line"}));

    gMessages.clear();
    std::thread([] {
        for (int i = 0; i < 1000; ++i)
            Log::MessageF(0, "flood %d", i);
    }).join();
    QovClient_Stopped();
    ASSERT_GE(gMessages.size(), 2u);
    ASSERT_LT(gMessages.size(), 1000u);
    EXPECT_EQ(gMessages[0], "flood 0");
    const size_t kept = gMessages.size() - 1;
    EXPECT_EQ(gMessages[kept - 1], "flood " + std::to_string(kept - 1));
    EXPECT_EQ(gMessages.back(), std::to_string(1000 - kept) + " log lines of other threads were dropped");
    EXPECT_EQ(gOffThreadLines.load(), 0);
}

namespace {

// Starts the client again with what is heard written to capture by the disk
// driver (about twice as fast as it would be heard), and runs the sample
// pack in it.
void RestartHeard(ClientEngine*& client, const std::string& work, QovTest::HeadlessWindow& window,
                  const std::string& pack, const std::string& capture)
{
    QovClient_Shutdown();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", "20", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    ASSERT_TRUE(QovClient_Init(work.c_str()));
    client = GetRegisteredClient();
    QovClient_SetGraphicContainer(window.Get(), 0, 0, 320, 200);
    ASSERT_TRUE(StartSamplePack(client, pack));
}

// The model "Noise" with the handlers given and these: onLoop loops the step
// (sound 0 of the object tagged "Player"); the pause message pauses the step
// and loops the bump (sound 1).
void AddNoise(ClientEngine* client, std::vector<std::pair<std::string, std::string>> handlers)
{
    const std::string player = "local o = application.getCurrentUserSceneTaggedObject ( \"Player\" ) ";
    handlers.emplace_back("onLoop", player + "sound.play ( o, 0, 1, true, 1 )");
    handlers.emplace_back("onApplicationWillPause", player + "sound.pause ( o, 0 ) sound.play ( o, 1, 1, true, 1 )");
    AddModel(client, "Noise", handlers);
}

// Sends onLoop and runs a frame: the step loops on its channel and is heard.
void LoopTheStep(ClientEngine* client, const std::string& capture, Halvane::EngineCore::Object*& object,
                 Halvane::EngineCore::i32& step)
{
    EXPECT_TRUE(QovClient_SendEventToCurrentUser("Noise", "onLoop", 0, nullptr));
    QovClient_RunOneFrame();
    Halvane::EngineCore::Scene* scene = client->GetGame()->GetCurrentPlayerScene();
    ASSERT_NE(scene, nullptr);
    object = scene->GetTaggedObject(String("Player"));
    ASSERT_TRUE(object && object->GetSoundController());
    step = object->GetSoundController()->GetSoundChannel(0);
    ASSERT_GE(step, 0);
    ASSERT_TRUE(Kernel::GetInstance()->GetSNDDevice()->IsChannelPlaying(step));
    ASSERT_TRUE(SoundTests::WaitForCapture(capture, SoundTests::FileSize(capture) + 22050));
    ASSERT_GT(SoundTests::Peak(SoundTests::ReadCapture(capture), 0, 1 << 30), 0);
}

} // namespace

// The host pauses between frames or from an event hook inside the frame's
// flush; the game's pause handler pauses its loop (the step) and starts a
// pause loop (the bump). Either way what is heard while paused is silence,
// and the resume gives back what the pause held (the music, the pause loop)
// but not the loop the game paused itself. Read back from the disk driver.
TEST_F(ClientAPITest, AHostPauseIsSilentAndResumesOnlyWhatItPaused)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    namespace E = Halvane::EngineCore;
    static bool pauseInHook;
    static int hookCalls;
    for (bool fromHook : {false, true})
    {
        SCOPED_TRACE(fromHook ? "from a hook" : "between frames");
        const std::string capture = dir.File(fromHook ? "hook.raw" : "between.raw");
        RestartHeard(client, work, window, pack, capture);
        ASSERT_FALSE(HasFatalFailure());
        AddNoise(client, {{"onKey", ""}});
        pauseInHook = fromHook;
        hookCalls = 0;
        ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
            "Noise", "onKey",
            [](uint8_t, const QovClientValue*, void*) {
                ++hookCalls;
                if (pauseInHook)
                    QovClient_Pause(true);
            },
            nullptr));
        E::Object* object = nullptr;
        E::i32 step = -1;
        LoopTheStep(client, capture, object, step);
        ASSERT_FALSE(HasFatalFailure());
        E::SNDDevice* device = Kernel::GetInstance()->GetSNDDevice();

        EXPECT_TRUE(QovClient_SendEventToCurrentUser("Noise", "onKey", 0, nullptr));
        for (int i = 0; i < 4 && !hookCalls; ++i)
            QovClient_RunOneFrame();
        EXPECT_EQ(hookCalls, 1);
        if (!fromHook)
            QovClient_Pause(true);
        ASSERT_TRUE(client->GetGame()->IsPaused());
        const E::i32 bump = object->GetSoundController()->GetSoundChannel(1);
        ASSERT_GE(bump, 0);
        // What was mixed before the pause took hold: at most a buffer or two.
        const long from = SoundTests::FileSize(capture) + 8192;
        for (int i = 0; i < 10; ++i)
            QovClient_RunOneFrame();
        ASSERT_TRUE(SoundTests::WaitForCapture(capture, from + 22050));
        const long to = SoundTests::FileSize(capture);
        EXPECT_EQ(SoundTests::Peak(SoundTests::ReadCapture(capture), from / 2, to / 2 - 1), 0);

        QovClient_Pause(false);
        ASSERT_TRUE(client->GetGame()->IsRunning());
        EXPECT_TRUE(device->IsChannelPaused(step));
        EXPECT_TRUE(device->IsChannelPlaying(bump));
        EXPECT_FALSE(device->IsChannelPaused(bump));
        const long resumed = SoundTests::FileSize(capture) + 8192;
        QovClient_RunOneFrame();
        ASSERT_TRUE(SoundTests::WaitForCapture(capture, resumed + 22050));
        EXPECT_GT(SoundTests::Peak(SoundTests::ReadCapture(capture), resumed / 2, 1 << 30), 0);
    }
}

// A host that pauses and resumes from one event hook (on a key), or
// resumes from its hook on the pause message of a pause between frames:
// the game hears its pause message and then its resume message; from the
// key's hook it is a paused game in between (its pause loop held, the music
// silent) however long the host takes there. After them the game runs,
// what was playing plays again, the loop the game paused itself stays
// paused and the pause loop its resume stopped stays stopped. A host pause
// between frames after that takes hold: the game is paused and silent. Read
// back from the disk driver.
TEST_F(ClientAPITest, APauseAndResumeFromHooksGiveBackWhatPlayed)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    namespace E = Halvane::EngineCore;
    static std::string capture;
    static long from, to;
    static int resumes;
    // The pause and resume messages the game's handlers were handed, in order.
    static std::vector<std::string> heard;
    static bool hookResumes;
    struct Case
    {
        const char* name;
        // The handler whose hook resumes; on the key's, it pauses first.
        const char* resumeOn;
    };
    for (const Case& c : {Case{"both in the key's hook", "onKey"},
                          Case{"a resume in the pause message's hook", "onApplicationWillPause"}})
    {
        SCOPED_TRACE(c.name);
        const bool fromKey = std::string(c.resumeOn) == "onKey";
        capture = dir.File(std::string(c.resumeOn) + ".raw");
        RestartHeard(client, work, window, pack, capture);
        ASSERT_FALSE(HasFatalFailure());
        AddNoise(client,
                 {{"onApplicationHasResumed",
                   "local o = application.getCurrentUserSceneTaggedObject ( \"Player\" ) sound.stop ( o, 1 )"},
                  {"onKey", ""}});
        resumes = 0;
        heard.clear();
        hookResumes = true;
        ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
            "Noise", c.resumeOn,
            [](uint8_t, const QovClientValue*, void* key) {
                if (!key)
                    heard.push_back("pause");
                if (!hookResumes)
                    return;
                if (key)
                    QovClient_Pause(true);
                QovClient_Pause(false);
                ++resumes;
            },
            fromKey ? this : nullptr));
        if (fromKey)
        {
            ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
                "Noise", "onApplicationWillPause",
                [](uint8_t, const QovClientValue*, void*) { heard.push_back("pause"); }, nullptr));
        }
        // Between the game's pause and resume messages the host takes its
        // time: about half a second of output.
        from = to = 0;
        ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
            "Noise", "onApplicationHasResumed",
            [](uint8_t, const QovClientValue*, void*) {
                heard.push_back("resume");
                from = SoundTests::FileSize(capture) + 8192;
                SoundTests::WaitForCapture(capture, from + 44100);
                to = SoundTests::FileSize(capture);
            },
            nullptr));
        E::SNDDevice* device = Kernel::GetInstance()->GetSNDDevice();
        E::Object* object = nullptr;
        E::i32 step = -1;
        LoopTheStep(client, capture, object, step);
        ASSERT_FALSE(HasFatalFailure());
        // The sample game's music.
        ASSERT_TRUE(device->IsChannelPlaying(0) && !device->IsChannelPaused(0));

        if (fromKey)
            EXPECT_TRUE(QovClient_SendEventToCurrentUser("Noise", "onKey", 0, nullptr));
        else
            QovClient_Pause(true);
        for (int i = 0; i < 4 && !to; ++i)
            QovClient_RunOneFrame();
        EXPECT_EQ(resumes, 1);
        ASSERT_GT(to, from);
        if (fromKey)
        {
            EXPECT_EQ(SoundTests::Peak(SoundTests::ReadCapture(capture), from / 2, to / 2 - 1), 0);
        }

        EXPECT_TRUE(client->GetGame()->IsRunning());
        EXPECT_FALSE(client->GetGame()->IsPaused());
        EXPECT_TRUE(device->IsChannelPaused(step));
        const E::i32 bump = object->GetSoundController()->GetSoundChannel(1);
        EXPECT_TRUE(bump < 0 || !device->IsChannelPlaying(bump));
        EXPECT_TRUE(device->IsChannelPlaying(0) && !device->IsChannelPaused(0));
        const long resumed = SoundTests::FileSize(capture) + 8192;
        QovClient_RunOneFrame();
        ASSERT_TRUE(SoundTests::WaitForCapture(capture, resumed + 22050));
        EXPECT_GT(SoundTests::Peak(SoundTests::ReadCapture(capture), resumed / 2, 1 << 30), 0);
        EXPECT_EQ(heard, std::vector<std::string>({"pause", "resume"}));

        // A later host pause between frames takes hold.
        hookResumes = false;
        QovClient_Pause(true);
        EXPECT_TRUE(client->GetGame()->IsPaused());
        EXPECT_FALSE(client->GetGame()->IsRunning());
        const long paused = SoundTests::FileSize(capture) + 8192;
        for (int i = 0; i < 10; ++i)
            QovClient_RunOneFrame();
        ASSERT_TRUE(SoundTests::WaitForCapture(capture, paused + 22050));
        EXPECT_EQ(SoundTests::Peak(SoundTests::ReadCapture(capture), paused / 2, SoundTests::FileSize(capture) / 2 - 1),
                  0);
        EXPECT_EQ(heard, std::vector<std::string>({"pause", "resume", "pause"}));
    }
}

// A host hook on the pause message of a pause between frames resumes and
// then pauses again (or resumes once more): the host's last call holds, and
// the game hears each call's message in order.
TEST_F(ClientAPITest, TheHostsLastPauseOrResumeFromThePauseMessageHolds)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    ASSERT_TRUE(StartSamplePack(client, pack));
    AddModel(client, "Noise", {{"onApplicationWillPause", ""}, {"onApplicationHasResumed", ""}});
    static std::vector<std::string> heard;
    // The calls the hook makes the first time, 'r' resume and 'p' pause.
    static const char* calls;
    static bool called;
    ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
        "Noise", "onApplicationWillPause",
        [](uint8_t, const QovClientValue*, void*) {
            heard.push_back("pause");
            if (called)
                return;
            called = true;
            for (const char* c = calls; *c; ++c)
                QovClient_Pause(*c == 'p');
        },
        nullptr));
    ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
        "Noise", "onApplicationHasResumed",
        [](uint8_t, const QovClientValue*, void*) { heard.push_back("resume"); }, nullptr));
    struct Case
    {
        const char* calls;
        bool paused;
        std::vector<std::string> heard;
    };
    for (const Case& c : {Case{"rp", true, {"pause", "resume", "pause"}},
                          Case{"rpr", false, {"pause", "resume", "pause", "resume"}}})
    {
        SCOPED_TRACE(c.calls);
        QovClient_RunOneFrame();
        heard.clear();
        calls = c.calls;
        called = false;
        QovClient_Pause(true);
        QovClient_RunOneFrame();
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(client->GetGame()->IsPaused(), c.paused);
        EXPECT_EQ(client->GetGame()->IsRunning(), !c.paused);
        EXPECT_EQ(Kernel::GetInstance()->GetSNDDevice()->IsMuted(), c.paused);
        QovClient_Pause(false);
        QovClient_RunOneFrame();
        EXPECT_TRUE(client->GetGame()->IsRunning());
        EXPECT_FALSE(Kernel::GetInstance()->GetSNDDevice()->IsMuted());
    }
}

// A host runs one client after another in one process: the second starts
// as the first did, whatever the first was doing at its shutdown (paused by
// the host, its sound muted, a loop paused by its game). Heard back from
// the disk driver; a host pause then holds and mutes as it would alone,
// here with its hook on the pause message resuming and pausing again.
TEST_F(ClientAPITest, AClientAfterOneShutDownPausedStartsAsTheFirstDid)
{
    const std::string pack = dir.File("Game.qpk");
    ASSERT_TRUE(MakeSamplePack(pack));
    namespace E = Halvane::EngineCore;
    E::Object* object = nullptr;
    E::i32 step = -1;
    RestartHeard(client, work, window, pack, dir.File("first.raw"));
    ASSERT_FALSE(HasFatalFailure());
    AddNoise(client, {});
    LoopTheStep(client, dir.File("first.raw"), object, step);
    ASSERT_FALSE(HasFatalFailure());
    QovClient_Pause(true);
    ASSERT_TRUE(client->GetGame()->IsPaused());
    ASSERT_TRUE(Kernel::GetInstance()->GetSNDDevice()->IsMuted());

    RestartHeard(client, work, window, pack, dir.File("second.raw"));
    ASSERT_FALSE(HasFatalFailure());
    E::SNDDevice* device = Kernel::GetInstance()->GetSNDDevice();
    EXPECT_FALSE(device->IsMuted());
    EXPECT_TRUE(client->GetGame()->IsRunning());
    EXPECT_FALSE(client->GetGame()->IsPaused());
    AddNoise(client, {});
    LoopTheStep(client, dir.File("second.raw"), object, step);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(device->IsChannelPlaying(0) && !device->IsChannelPaused(0));

    static bool called;
    called = false;
    ASSERT_TRUE(QovClient_InstallCurrentUserEventHook(
        "Noise", "onApplicationWillPause",
        [](uint8_t, const QovClientValue*, void*) {
            if (called)
                return;
            called = true;
            QovClient_Pause(false);
            QovClient_Pause(true);
        },
        nullptr));
    QovClient_Pause(true);
    QovClient_RunOneFrame();
    EXPECT_TRUE(called);
    EXPECT_TRUE(client->GetGame()->IsPaused());
    EXPECT_TRUE(device->IsMuted());
    EXPECT_TRUE(device->IsChannelPaused(0));
    QovClient_Pause(false);
    QovClient_RunOneFrame();
    EXPECT_TRUE(client->GetGame()->IsRunning());
    EXPECT_FALSE(device->IsMuted());
    EXPECT_TRUE(device->IsChannelPlaying(0) && !device->IsChannelPaused(0));
}
