// Environments the game manager applies between frames (the start-up XML and
// the environment a configuration or environment reply carries): the player
// the environment names takes its name and its variables of every type; an
// environment for a user no player has changes nothing.
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Halvane;
using namespace Halvane::EngineCore;

namespace {

class GameManagerEnvironmentTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_TRUE(network.Init(Kernel::GetInstance(), &manager));
        manager.Init(&network);
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        Kernel::GetInstance()->SetCurrentGame(game);
        manager.InitGame(game, String("key"));
        local = game->GetPlayer(0);
        ASSERT_NE(local, nullptr);
        other = game->CreatePlayer(7, 0x80000000u, 0x80000000u);
        ASSERT_NE(other, nullptr);
        local->GetEnvironment().sName = "Before";
        other->GetEnvironment().sName = "Before";
    }
    void TearDown() override
    {
        manager.InitGame(nullptr, String());
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        KernelFixture::TearDown();
    }
    static const AIVariable* Get(GamePlayer* p, const char* name)
    {
        return p->GetEnvironment().aVariables.Get(String(name));
    }

    ClientCore::GameManager manager;
    ClientCore::NetworkManager network;
    Game* game = nullptr;
    GamePlayer* local = nullptr;
    GamePlayer* other = nullptr;
};

TEST_F(GameManagerEnvironmentTest, TheNamedPlayerTakesTheNameAndEveryType)
{
    ASSERT_TRUE(manager.GetEnvironmentXML().CreateFromString(
        "<QovStartUp><VE i=\"7\" n=\"Startup\"><V t=\"1\" n=\"num\">2.5</V><Var type=\"STRING\" name=\"s\">a b</Var>"
        "<V t=\"3\" n=\"yes\">1</V><V t=\"BOOLEAN\" n=\"no\">TRUE</V>"
        "<V t=\"4\" n=\"list\"><V t=\"2\">x</V><V t=\"1\">3</V></V><V t=\"7\" n=\"skipped\">z</V></VE></QovStartUp>"));
    manager.RunOneFrame();
    EXPECT_TRUE(manager.GetEnvironmentXML().IsEmpty());
    EXPECT_STREQ(other->GetEnvironment().sName.CStr(), "Startup");
    ASSERT_NE(Get(other, "num"), nullptr);
    EXPECT_EQ(Get(other, "num")->GetNumberValue(), 2.5f);
    ASSERT_NE(Get(other, "s"), nullptr);
    EXPECT_STREQ(Get(other, "s")->GetStringValue().CStr(), "a b");
    ASSERT_NE(Get(other, "yes"), nullptr);
    EXPECT_TRUE(Get(other, "yes")->GetBooleanValue());
    ASSERT_NE(Get(other, "no"), nullptr);
    EXPECT_EQ(Get(other, "no")->GetType(), AIVariable::kTypeBoolean);
    EXPECT_FALSE(Get(other, "no")->GetBooleanValue());
    ASSERT_NE(Get(other, "list"), nullptr);
    const AIVariableArray* items = Get(other, "list")->GetTableValue();
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->GetCount(), 2u);
    EXPECT_STREQ((*items)[0].GetStringValue().CStr(), "x");
    EXPECT_EQ((*items)[1].GetNumberValue(), 3.0f);
    EXPECT_EQ(Get(other, "skipped"), nullptr);
    // The current player is someone else's.
    EXPECT_STREQ(local->GetEnvironment().sName.CStr(), "Before");
    EXPECT_EQ(local->GetEnvironment().aVariables.GetCount(), 0u);

    // An environment without variables still exists: its one nil variable.
    ASSERT_TRUE(manager.GetEnvironmentXML().CreateFromString("<R><VE i=\"0\" n=\"Empty\"/></R>"));
    manager.RunOneFrame();
    EXPECT_STREQ(local->GetEnvironment().sName.CStr(), "Empty");
    ASSERT_EQ(local->GetEnvironment().aVariables.GetCount(), 1u);
    ASSERT_NE(Get(local, "__Dummy__"), nullptr);
    EXPECT_EQ(Get(local, "__Dummy__")->GetType(), AIVariable::kTypeNil);
}

TEST_F(GameManagerEnvironmentTest, AnEnvironmentForNoPlayerIsRefused)
{
    // The start-up or configuration XML, and a reply's environment.
    ASSERT_TRUE(manager.GetEnvironmentXML().CreateFromString("<R><VE i=\"99\" n=\"Lost\"><V t=\"2\" n=\"a\">1</V></VE></R>"));
    manager.RunOneFrame();
    EXPECT_TRUE(QovTest::HasWarning("Refused the environment of user 99 : no player has it."));
    ASSERT_TRUE(network.GetConfigurationXML().CreateFromString("<R><VE i=\"98\" n=\"Lost\"><V t=\"2\" n=\"b\">1</V></VE></R>"));
    manager.RunOneFrame();
    EXPECT_TRUE(QovTest::HasWarning("Refused the environment of user 98 : no player has it."));
    for (GamePlayer* p : {local, other})
    {
        EXPECT_STREQ(p->GetEnvironment().sName.CStr(), "Before");
        EXPECT_EQ(p->GetEnvironment().aVariables.GetCount(), 0u);
    }

    // A reply for a player that exists reaches that player.
    ASSERT_TRUE(network.GetConfigurationXML().CreateFromString("<R><VE i=\"7\" n=\"Saved\"><V t=\"2\" n=\"b\">1</V></VE></R>"));
    manager.RunOneFrame();
    EXPECT_STREQ(other->GetEnvironment().sName.CStr(), "Saved");
    ASSERT_NE(Get(other, "b"), nullptr);
    EXPECT_EQ(local->GetEnvironment().aVariables.GetCount(), 0u);
}

} // namespace
