// The initial player environment and the current user's environment requests.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "ServicesFixture.h"

#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using namespace ServicesTests;

namespace {

// Checks the variables a game hands to its new users, and the save and load requests it passes to
// the host for the current user's environment. The callbacks append one line per request to a
// shared list, so a test can compare the whole sequence, including requests that must leave no
// trace. Their return values are chosen so that the host's answer can be told apart from a fixed
// result. The fixture creates the game but does not run it; tests that need a current user call
// Run themselves.
std::vector<std::string> gRequests;

bool SaveEnvironment(GamePlayer* player, const String& name, void* user)
{
    gRequests.push_back(std::string("save ") + name.CStr());
    // The answer depends on the user pointer given at installation, so one function can stand for
    // a host that accepts and for one that refuses.
    return user != nullptr;
}
bool LoadEnvironment(GamePlayer* player, const String& name, void* user)
{
    gRequests.push_back(std::string("load ") + name.CStr());
    return true;
}
bool SaveVariable(GamePlayer* player, const String& name, const String& variable, void*)
{
    gRequests.push_back(std::string("save ") + name.CStr() + " " + variable.CStr());
    return true;
}
bool LoadVariable(GamePlayer* player, const String& name, const String& variable, void*)
{
    gRequests.push_back(std::string("load ") + name.CStr() + " " + variable.CStr());
    // Refuses after logging, which shows that a false result can come from the host and not only
    // from an absent callback.
    return false;
}

class GameEnvironmentTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        // The kernel is set up before the game is allocated, and TearDown releases the game before
        // the kernel goes away.
        KernelFixture::SetUp();
        gRequests.clear();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    }
    void TearDown() override
    {
        game->Release();
        KernelFixture::TearDown();
    }
    // Lists the names in index order, which exposes the container's sorting to the tests.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (u32 i = 0; i < game->GetPlayerInitialEnvironmentVariableCount(); ++i)
            out.push_back(game->GetPlayerInitialEnvironmentVariableNameAt(i)->CStr());
        return out;
    }
    Game* game = nullptr;
};

TEST_F(GameEnvironmentTest, InitialVariablesAreSortedShorterFirst)
{
    for (const char* name : {"b", "a", "aa"})
        ASSERT_NE(game->AddPlayerInitialEnvironmentVariable(String(name)), nullptr);
    // Length is compared before letters, so "b" comes before "aa" although plain alphabetical
    // order would put it after.
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "aa"}));

    AIVariable five;
    five.SetNumberValue(5.0f);
    // Setting a name that does not exist yet adds it, so no earlier Add call is needed.
    AIVariable* set = game->SetPlayerInitialEnvironmentVariable(String("score"), five);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(game->GetPlayerInitialEnvironmentVariable(String("score"))->GetNumberValue(), 5.0f);
    // A variable that was added but never set exists with the nil type, whereas an unknown name
    // gives a null pointer.
    EXPECT_EQ(game->GetPlayerInitialEnvironmentVariable(String("a"))->GetType(), (u8)AIVariable::kTypeNil);
    EXPECT_EQ(game->GetPlayerInitialEnvironmentVariable(String("none")), nullptr);
    EXPECT_EQ(game->GetPlayerInitialEnvironmentVariableAt(99), nullptr);
    EXPECT_EQ(game->GetPlayerInitialEnvironmentVariableNameAt(99), nullptr);

    game->RemovePlayerInitialEnvironmentVariable(String("b"));
    // Removing an absent name has no effect. After "b" is gone the order is "a", "aa", "score", so
    // index 0 below removes "a".
    game->RemovePlayerInitialEnvironmentVariable(String("absent"));
    game->RemovePlayerInitialEnvironmentVariableAt(0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"aa", "score"}));
    game->RemoveAllPlayerInitialEnvironmentVariables();
    EXPECT_EQ(game->GetPlayerInitialEnvironmentVariableCount(), 0u);
}

TEST_F(GameEnvironmentTest, UsersGetCopiesOfTheInitialEnvironment)
{
    AIVariable text;
    text.SetStringValue("hello");
    game->SetPlayerInitialEnvironmentVariable(String("greeting"), text);
    // The initial variables are copied at this moment, so "greeting" has to be set before the
    // call.
    GamePlayer* player = game->CreatePlayer(0, 0, 0);
    ASSERT_NE(player, nullptr);
    // Added after the user was made: the user does not get it.
    game->AddPlayerInitialEnvironmentVariable(String("late"));
    EXPECT_EQ(player->GetEnvironment().aVariables.Get(String("late")), nullptr);
    ASSERT_NE(player->GetEnvironment().aVariables.Get(String("greeting")), nullptr);

    // Affect replaces the user's variables by deep copies.
    player->AddEnvironmentVariable(String("own"));
    game->AffectPlayerInitialEnvironment(player);
    // The two are "greeting" and "late": this time the later addition is included, while the
    // user's "own" is dropped.
    EXPECT_EQ(player->GetEnvironment().aVariables.GetCount(), 2u);
    EXPECT_EQ(player->GetEnvironment().aVariables.Get(String("own")), nullptr);
    AIVariable* copy = player->GetEnvironment().aVariables.Get(String("greeting"));
    ASSERT_NE(copy, nullptr);
    // Changing the user's string must leave the game's unchanged, which would fail if both shared
    // one text buffer.
    copy->SetStringValue("changed");
    EXPECT_STREQ(game->GetPlayerInitialEnvironmentVariable(String("greeting"))->GetStringValue().CStr(), "hello");
}

TEST_F(GameEnvironmentTest, RequestsGoThroughTheHostCallbacks)
{
    // No current user: nothing is asked.
    game->SetPlayerEnvironmentSaveCallback(&SaveEnvironment, this);
    // The save callback is already installed, so the refusal comes from the lack of a current
    // user.
    EXPECT_FALSE(game->SaveCurrentPlayerEnvironment());
    EXPECT_TRUE(gRequests.empty());

    ASSERT_TRUE(game->Run());
    GamePlayer* player = game->GetCurrentPlayer();
    ASSERT_NE(player, nullptr);
    // The user pointer is the fixture, hence not null, and the callback answers true. The logged
    // name is "Default", which the environment has before any load.
    EXPECT_TRUE(game->SaveCurrentPlayerEnvironment());
    // Without a load callback the environment is renamed and false returned.
    EXPECT_FALSE(game->LoadCurrentPlayerEnvironment(String("Slot1")));
    // The rename happens even though the load returned false, so later requests carry the new
    // name.
    EXPECT_STREQ(player->GetEnvironment().sName.CStr(), "Slot1");
    // No variable callback is installed yet, so this returns false and logs nothing.
    EXPECT_FALSE(game->SaveCurrentPlayerEnvironmentVariable(String("score")));

    game->SetPlayerEnvironmentLoadCallback(&LoadEnvironment, nullptr);
    game->SetPlayerEnvironmentVariableSaveCallback(&SaveVariable, nullptr);
    game->SetPlayerEnvironmentVariableLoadCallback(&LoadVariable, nullptr);
    EXPECT_TRUE(game->LoadCurrentPlayerEnvironment(String("Slot2")));
    EXPECT_TRUE(game->SaveCurrentPlayerEnvironmentVariable(String("score")));
    EXPECT_FALSE(game->LoadCurrentPlayerEnvironmentVariable(String("score"))); // the callback's answer
    // Installs the same function again with a null user pointer, which turns its answer to false;
    // the request is still logged.
    game->SetPlayerEnvironmentSaveCallback(&SaveEnvironment, nullptr);
    EXPECT_FALSE(game->SaveCurrentPlayerEnvironment()); // the callback's answer

    // Every name reaches the host as it is (the host confines the paths it
    // builds; a server-stored environment is no path).
    for (const char* name : {"x:y", "a\\..\\b", ""})
    {
        EXPECT_TRUE(game->LoadCurrentPlayerEnvironment(String(name))) << name;
        // An empty name is accepted as well and replaces the previous one.
        EXPECT_STREQ(player->GetEnvironment().sName.CStr(), name);
    }

    // The log holds only requests that reached a callback, in call order. "Slot1" is absent
    // because its load came before the load callback was installed.
    EXPECT_EQ(gRequests, (std::vector<std::string>{"save Default", "load Slot2", "save Slot2 score",
                                                   "load Slot2 score", "save Slot2", "load x:y", "load a\\..\\b",
                                                   "load "}));
    game->Stop();
}

TEST_F(GameEnvironmentTest, MethodAndURLLiveInTheKernel)
{
    EXPECT_TRUE(game->SetCurrentPlayerEnvironmentMethod(1));
    EXPECT_TRUE(game->SetCurrentPlayerEnvironmentURL(String("http://127.0.0.1:8080/env")));
    // The value set through the game is read back from the kernel's network settings. This test
    // does not call Run on the game before setting either value.
    EXPECT_EQ(Kernel::GetInstance()->GetNetworkInfos()->iEnvironmentMethod, 1);
    EXPECT_STREQ(game->GetCurrentPlayerEnvironmentURL().CStr(), "http://127.0.0.1:8080/env");
    EXPECT_EQ(game->GetCurrentPlayerEnvironmentMethod(), 1);
}

} // namespace
