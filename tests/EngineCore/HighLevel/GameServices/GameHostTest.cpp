// A game's host: the default answers, a host installed on a game (and seen
// by its message manager), and the function installers on top of it.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameHost.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "ServicesFixture.h"

#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using namespace ServicesTests;

namespace {

class BareHost : public GameHost
{
};

// Answers the environment save, the options and the AI messages.
class RecordingHost : public GameHost
{
public:
    bool Provides(Call call) const override
    {
        return call == kCallPlayerEnvironmentSave || call == kCallOption || call == kCallAIMessageFlush;
    }
    bool PlayerEnvironmentSave(GamePlayer*, const String& environment) override
    {
        calls.push_back("save " + std::string(environment.CStr()));
        return true;
    }
    void Option(Game*, u32 option, u32 value) override
    {
        calls.push_back("option " + std::to_string(option) + "=" + std::to_string(value));
    }
    bool AIMessageFlush(CommandBuffer*) override
    {
        calls.push_back("flush");
        return true;
    }
    std::vector<std::string> calls;
};

std::vector<std::string> gFunctionCalls;
void OptionFunction(Game*, u32 option, u32 value, void*)
{
    gFunctionCalls.push_back("function option " + std::to_string(option) + "=" + std::to_string(value));
}

class GameHostTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        gFunctionCalls.clear();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    }
    void TearDown() override
    {
        game->Release();
        KernelFixture::TearDown();
    }
    // Queues one user message for nobody and flushes the queue.
    void SendAndFlush()
    {
        MessageManager* mm = game->GetMessageManager();
        mm->PushMessageArgument("onPing");
        ASSERT_TRUE(mm->SendAIMessage(nullptr, "Model", MessageManager::kTypeUserHandler));
        mm->FlushAIMessages();
    }
    Game* game = nullptr;
};

TEST_F(GameHostTest, DefaultAnswersAreNeutralAndWarnOncePerCall)
{
    BareHost host;
    gWarnings.clear();
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_FALSE(host.PlayerEnvironmentSave(nullptr, String("Default")));
        EXPECT_FALSE(host.PlayerFileSave(nullptr, String("a.txt"), Buffer()));
        EXPECT_FALSE(host.PlayOverlayExternalMovie(game, String("Intro.ogg")));
        EXPECT_FALSE(host.AIMessageFlush(nullptr));
        host.Stop(game);
    }
    EXPECT_EQ(gWarnings, (std::vector<std::string>{
                             "Game host : PlayerEnvironmentSave is not provided",
                             "Game host : PlayerFileSave is not provided",
                             "Game host : PlayOverlayExternalMovie is not provided",
                             "Game host : AIMessageFlush is not provided",
                             "Game host : Stop is not provided",
                         }));
    for (u32 c = 0; c < GameHost::kCallCount; ++c)
        EXPECT_FALSE(host.Provides((GameHost::Call)c)) << GameHost::GetCallName((GameHost::Call)c);

    // A game without a host takes its own path and asks nothing.
    EXPECT_EQ(game->GetHost(), GameHost::GetDefault());
    ASSERT_TRUE(game->Run());
    gWarnings.clear();
    EXPECT_FALSE(game->SaveCurrentPlayerEnvironment());
    EXPECT_TRUE(gWarnings.empty());
    game->Stop();
}

TEST_F(GameHostTest, AnInstalledHostAnswersTheGameAndItsMessageManager)
{
    RecordingHost host;
    game->SetHost(&host);
    ASSERT_TRUE(game->Run());
    EXPECT_TRUE(game->SaveCurrentPlayerEnvironment());
    game->SetOption(Game::kOptionNetworkStreams, 4, true);
    // Not applied: the option is only stored.
    game->SetOption(Game::kOptionNetworkStreams, 5, false);
    SendAndFlush();
    // Calls the host does not answer take the game's own path.
    EXPECT_FALSE(game->LoadCurrentPlayerEnvironment(String("Slot1")));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"save Default", "option 10=4", "flush"}));

    game->SetHost(nullptr);
    EXPECT_EQ(game->GetHost(), GameHost::GetDefault());
    SendAndFlush();
    EXPECT_EQ(host.calls.size(), 3u);
    game->Stop();
}

TEST_F(GameHostTest, InstalledFunctionsGoInFrontOfTheHost)
{
    RecordingHost host;
    game->SetHost(&host);
    game->SetOptionCallback(&OptionFunction, nullptr);
    ASSERT_TRUE(game->Run());
    game->SetOption(Game::kOptionNetworkStreams, 2, true);
    EXPECT_TRUE(game->SaveCurrentPlayerEnvironment());
    EXPECT_EQ(gFunctionCalls, std::vector<std::string>{"function option 10=2"});
    EXPECT_EQ(host.calls, std::vector<std::string>{"save Default"});

    // A host set later goes under the function; the message manager gets it
    // too.
    RecordingHost other;
    game->SetHost(&other);
    game->SetOption(Game::kOptionNetworkStreams, 3, true);
    SendAndFlush();
    EXPECT_EQ(gFunctionCalls.back(), "function option 10=3");
    EXPECT_EQ(other.calls, std::vector<std::string>{"flush"});

    // Without the function the host answers alone.
    game->SetOptionCallback(nullptr, nullptr);
    EXPECT_EQ(game->GetHost(), &other);
    game->SetOption(Game::kOptionNetworkStreams, 1, true);
    EXPECT_EQ(other.calls.back(), "option 10=1");
    game->SetHost(nullptr);
    game->Stop();
}

} // namespace
