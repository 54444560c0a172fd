// Queued HUD action calls reach the current user's HUD tree by tag: an
// unknown name is dropped with a warning, a running action keeps its call
// queued for the next frame.
#include "ClientCore/Game/GameManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Halvane;
using namespace Halvane::EngineCore;

namespace {

class GameManagerHUDCallTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        manager.SetGame(nullptr);
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        KernelFixture::TearDown();
    }

    ClientCore::GameManager manager;
    Game* game = nullptr;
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
    ASSERT_TRUE(manager.CallHUDAction("nope", 0, nullptr));
    ASSERT_TRUE(manager.CallHUDAction("act", 2, args));
    ASSERT_TRUE(manager.CallHUDAction("act", 0, nullptr));
    EXPECT_TRUE(manager.ProcessHUDCall());
    EXPECT_TRUE(QovTest::HasWarning("No Action found named nope"));
    EXPECT_TRUE(tree->IsActionRunning(action));
    EXPECT_TRUE(QovTest::HasWarning("Action act already running"));
    EXPECT_EQ(manager.GetHUDCallQueueSize(), 1u);

    tree->StopAction(action, false);
    EXPECT_TRUE(manager.ProcessHUDCall());
    EXPECT_EQ(manager.GetHUDCallQueueSize(), 0u);
    EXPECT_TRUE(tree->IsActionRunning(action));
}

} // namespace
