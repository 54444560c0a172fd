// Queued HUD action calls and action commands reach the current user's HUD
// tree by tag with their arguments: an unknown name is dropped with a
// warning, a running action keeps its call queued for the next frame.
#include "ClientCore/Game/GameManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane;
using namespace Halvane::EngineCore;

namespace {

std::vector<std::string> gMessages;
void RecordMessage(int, const char* text)
{
    gMessages.push_back(text);
}

// An expected call argument: its kind and the value of that kind.
struct Expected
{
    u8 iKind;
    bool bBoolean;
    f32 fNumber;
    const char* pText;
};
const Expected B(bool v) { return {HUDAction::kKindBoolean, v, 0.0f, nullptr}; }
const Expected N(f32 v) { return {HUDAction::kKindNumber, false, v, nullptr}; }
const Expected S(const char* v) { return {HUDAction::kKindString, false, 0.0f, v}; }

void ExpectArguments(const HUDAction* action, const std::vector<Expected>& expected)
{
    ASSERT_EQ(action->GetCallArgumentCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        const HUDAction::Value* v = action->GetCallArgument((u32)i);
        ASSERT_EQ(v->iKind, expected[i].iKind);
        if (expected[i].iKind == HUDAction::kKindBoolean)
            EXPECT_EQ(v->bBoolean, expected[i].bBoolean);
        else if (expected[i].iKind == HUDAction::kKindNumber)
            EXPECT_EQ(v->fNumber, expected[i].fNumber);
        else
            EXPECT_STREQ(v->GetString() ? v->GetString() : "", expected[i].pText);
    }
}

class GameManagerHUDCallTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        Log::SetMessageCallback(nullptr);
        manager.SetGame(nullptr);
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        KernelFixture::TearDown();
    }

    // A running game whose current user has the action "act".
    void StartGame()
    {
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        Kernel::GetInstance()->SetCurrentGame(game);
        ASSERT_TRUE(game->Run());
        tree = game->GetCurrentPlayer() ? game->GetCurrentPlayer()->GetHUDTree() : nullptr;
        ASSERT_NE(tree, nullptr);
        action = tree->CreateAction("act");
        ASSERT_NE(action, nullptr);
        manager.SetGame(game);
        gMessages.clear();
        Log::SetMessageCallback(&RecordMessage);
    }

    // The queue just processed started the action with these arguments and
    // logged its call once; the action is stopped for the next call.
    void ExpectCalled(const std::vector<Expected>& expected, const char* log)
    {
        EXPECT_TRUE(tree->IsActionRunning(action));
        ExpectArguments(action, expected);
        ASSERT_EQ(gMessages.size(), 1u);
        EXPECT_EQ(gMessages[0], log);
        tree->StopAction(action, false);
    }

    ClientCore::GameManager manager;
    Game* game = nullptr;
    HUDTree* tree = nullptr;
    HUDAction* action = nullptr;
};

TEST_F(GameManagerHUDCallTest, CallsStartTheUsersActionByTag)
{
    ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    Kernel::GetInstance()->SetCurrentGame(game);
    ASSERT_TRUE(game->Run());
    HUDTree* tree = game->GetCurrentPlayer() ? game->GetCurrentPlayer()->GetHUDTree() : nullptr;
    ASSERT_NE(tree, nullptr);
    HUDAction* action = tree->CreateAction("act");
    ASSERT_NE(action, nullptr);
    // No frame runs here: a started action stays in the running list.
    manager.SetGame(game);

    const char* args[] = {"\"1\"", "true"};
    ASSERT_TRUE(manager.CallHUDAction("n\xC3\xB6pe", 0, nullptr));
    ASSERT_TRUE(manager.CallHUDAction("act", 2, args));
    ASSERT_TRUE(manager.CallHUDAction("act", 0, nullptr));
    EXPECT_TRUE(manager.ProcessHUDCall());
    EXPECT_TRUE(QovTest::HasWarning("No Action found named n\xC3\xB6pe"));
    EXPECT_TRUE(tree->IsActionRunning(action));
    EXPECT_TRUE(QovTest::HasWarning("Action act already running"));
    EXPECT_EQ(manager.GetHUDCallQueueSize(), 1u);

    tree->StopAction(action, false);
    EXPECT_TRUE(manager.ProcessHUDCall());
    EXPECT_EQ(manager.GetHUDCallQueueSize(), 0u);
    EXPECT_TRUE(tree->IsActionRunning(action));
}

TEST_F(GameManagerHUDCallTest, HUDCallArgumentsReachTheAction)
{
    ASSERT_NO_FATAL_FAILURE(StartGame());
    struct Case
    {
        u16 iCount;
        std::vector<const char*> aArguments;
        std::vector<Expected> aExpected;
        const char* pLog;
    };
    const Case cases[] = {
        // Only four of six arguments; a quoted text stays a string.
        {6, {"a", "2", "true", "\"false\"", "x", "y"}, {S("a"), N(2.0f), B(true), S("false")},
         "Lua call : act : a, 2, true, \"false\" "},
        {4, {"\"\"", "\"", "-1.5", "\"12\""}, {S(""), S(""), N(-1.5f), S("12")},
         "Lua call : act : \"\", \", -1.5, \"12\" "},
        {2, {"false", "True"}, {B(false), S("True")}, "Lua call : act : false, True "},
        // The host's text is logged as it gave it.
        {1, {"\xC3\xA9t\xC3\xA9"}, {S("\xC3\xA9t\xC3\xA9")}, "Lua call : act : \xC3\xA9t\xC3\xA9 "},
        {0, {}, {}, "Lua call : act "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pLog);
        gMessages.clear();
        std::vector<const char*> arguments = c.aArguments;
        ASSERT_TRUE(manager.CallHUDAction("act", c.iCount, arguments.empty() ? nullptr : arguments.data()));
        EXPECT_TRUE(manager.ProcessHUDCall());
        EXPECT_EQ(manager.GetHUDCallQueueSize(), 0u);
        ExpectCalled(c.aExpected, c.pLog);
    }
}

TEST_F(GameManagerHUDCallTest, ActionCommandsSplitTheirArgumentText)
{
    ASSERT_NO_FATAL_FAILURE(StartGame());
    struct Case
    {
        u16 iCount;
        const char* pArguments;
        std::vector<Expected> aExpected;
        const char* pLog;
    };
    const Case cases[] = {
        {3, "1,,x", {N(1.0f), S(""), S("x")}, "Lua call : act(1, , x) "},
        // A piece without a comma after it ends the list; quotes stay.
        {4, "true,\"q\"", {B(true), S("\"q\"")}, "Lua call : act(true, \"q\") "},
        {2, "", {S("")}, "Lua call : act() "},
        {1, "2.5,ignored", {N(2.5f)}, "Lua call : act(2.5) "},
        {0, "1", {}, "Lua call : act() "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pLog);
        gMessages.clear();
        ASSERT_TRUE(manager.AddLuaCommand("act", c.iCount, c.pArguments));
        EXPECT_TRUE(manager.ProcessLuaCommand());
        EXPECT_EQ(manager.GetLuaCommandQueueSize(), 0u);
        ExpectCalled(c.aExpected, c.pLog);
    }

    // Five arguments: dropped with the warning, nothing runs.
    gMessages.clear();
    ASSERT_TRUE(manager.AddLuaCommand("act", 5, "1,2,3,4,5"));
    EXPECT_TRUE(manager.ProcessLuaCommand());
    EXPECT_TRUE(QovTest::HasWarning("too much LUA arguments (max = 4)"));
    EXPECT_FALSE(tree->IsActionRunning(action));
    EXPECT_TRUE(gMessages.empty());

    // An unknown action is warned about; a running one waits at the head.
    ASSERT_TRUE(manager.AddLuaCommand("nope", 0, ""));
    ASSERT_TRUE(tree->CallAction(action));
    ASSERT_TRUE(manager.AddLuaCommand("act", 1, "7"));
    ASSERT_TRUE(manager.AddLuaCommand("act", 0, ""));
    EXPECT_TRUE(manager.ProcessLuaCommand());
    EXPECT_TRUE(QovTest::HasWarning("No Action found named nope"));
    EXPECT_TRUE(QovTest::HasWarning("Action act already running"));
    EXPECT_EQ(manager.GetLuaCommandQueueSize(), 2u);
    tree->StopAction(action, false);
    EXPECT_TRUE(manager.ProcessLuaCommand());
    EXPECT_EQ(manager.GetLuaCommandQueueSize(), 1u);
    ExpectArguments(action, {N(7.0f)});
}

} // namespace
