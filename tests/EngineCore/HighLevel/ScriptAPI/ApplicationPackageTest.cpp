// The "application" package from scripts and plug-ins: the game and its
// users, switching and preloading the user's scene by name, cameras, the
// environment (variables, patterns, order, statuses, host callbacks), frame
// times, options and the lifecycle requests.
#include "ApplicationFixture.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/GameHost.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SoundTestSupport.h"
#include "ScriptedSceneGame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace ScriptAPITests;

namespace {

// Runs each test on a game that already refers to two saved scenes. The fixture calls BeforeRun
// between making the game and running it, so the scenes are known from the first frame, but no
// scene is current until a test switches to one.
class ApplicationPackageTest : public PackageFixture
{
protected:
    // The one package that SetUp registers in the game's Lua state; expressions given to Run and
    // Eval can use it from then on.
    ApplicationPackageTest() : PackageFixture({"application"}) {}

    // Two saved scenes referenced by the game: Level1 with a camera tagged
    // "Cam" and a shape tagged "Floor", Level2 empty.
    void BeforeRun() override
    {
        // The folder has to exist before the first Save writes into it.
        MakeFolder("Scenes");
        for (const char* name : {"Level1", "Level2"})
        {
            Scene* s = Kernel::GetInstance()->GetSceneFactory()->GetScene(String(name));
            // A failed assertion leaves BeforeRun only; SetUp then checks HasFatalFailure and
            // stops before the game runs.
            ASSERT_NE(s, nullptr);
            if (std::string(name) == "Level1")
            {
                Object* camera = s->CreateObject(Object::kTypeCamera);
                Object* floor = s->CreateObject(Object::kTypeShape);
                ASSERT_TRUE(camera && floor);
                // Tags are stored with object IDs and have to be set before Save, so that they are
                // there when the scene is loaded from its file.
                ASSERT_TRUE(s->AddObjectTag(String("Cam"), camera->GetID()));
                ASSERT_TRUE(s->AddObjectTag(String("Floor"), floor->GetID()));
            }
            ASSERT_TRUE(s->Save());
            ASSERT_TRUE(game->AddReferencedScene(String(name), 0));
            // Gives up the test's reference; the game refers to the scene by name and loads it
            // when a script switches to it.
            s->Release();
        }
    }
    // Reads the name as a script sees it, which is empty while the user has no scene.
    std::string SceneName() { return Eval("application.getCurrentUserSceneName ( )"); }
};

// Checks the queries first through Lua and then through the native forms. Eval turns a handle into
// the word "handle", so only the native part can show that a handle leads to the right user.
TEST_F(ApplicationPackageTest, GameAndUsers)
{
    EXPECT_EQ(Eval("application.getName ( )"), "Demo");
    EXPECT_EQ(Eval("application.getUserCount ( )"), "1");
    EXPECT_EQ(Eval("application.getUserAt ( 0 )"), "handle");
    EXPECT_EQ(Eval("application.getUserAt ( 1 )"), "nil");
    EXPECT_EQ(Eval("application.getUserAt ( -3 )"), "handle"); // negative reads as 0
    EXPECT_EQ(Eval("application.getCurrentUser ( ) == application.getUserAt ( 0 )"), "false"); // new handles
    const std::string id = std::to_string(User()->GetID());
    // The ID is pasted into the Lua text; the next line lets Lua add 1 to it to get an ID that no
    // user has, as there is a single user.
    EXPECT_EQ(Eval("application.getUser ( " + id + " )"), "handle");
    EXPECT_EQ(Eval("application.getUser ( " + id + " + 1 )"), "nil");
    EXPECT_EQ(Eval("application.getPackDirectory ( )"), "");

    std::vector<QovX::AIVariable> out;
    // The native form returns how many results it wrote, here 1, and Native copies that many into
    // out, replacing those of the call before.
    ASSERT_EQ(Native("application", "getCurrentUser", {}, &out), 1);
    ASSERT_EQ(out[0].GetType(), QovX::AIVariable::eTypeHandle);
    // A handle is resolved together with its kind, so this checks both the number and that it was
    // made for a user.
    EXPECT_EQ(stack->ResolveTemporaryHandle((u32)out[0].GetHandleValue(), Handle::kUser), User());
    ASSERT_EQ(Native("application", "getUserCount", {}, &out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 1.0f);
    ASSERT_EQ(Native("application", "getName", {}, &out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "Demo");
}

// Walks one user through the outcomes of a switch in order: no scene and an unknown name, a failed
// load, a good load, the same scene again, another scene, and a name that drops the current scene.
// Each step starts from the state the last one left.
TEST_F(ApplicationPackageTest, SetCurrentUserSceneByName)
{
    // Unknown name with no scene: false, nothing logged.
    gWarnings.clear();
    EXPECT_EQ(Eval("application.setCurrentUserScene ( \"Nope\" )"), "false");
    EXPECT_EQ(Eval("application.getCurrentUserScene ( )"), "nil");
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
    // A call without arguments ends like an unknown name here: false, and no warning.
    EXPECT_EQ(Eval("application.setCurrentUserScene ( )"), "false");
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
    // A referenced scene whose file is missing: the change is announced,
    // the load fails and the user is left without a scene.
    ASSERT_TRUE(game->AddReferencedScene(String("Broken"), 0));
    // Broken is referenced but was never saved, so the switch gets as far as its message and then
    // fails.
    EXPECT_EQ(Eval("application.setCurrentUserScene ( \"Broken\" )"), "false");
    EXPECT_TRUE(HasMessage("Changing current user scene to : 'Broken'"));
    EXPECT_EQ(game->GetCurrentPlayerScene(), nullptr);

    EXPECT_EQ(Eval("application.setCurrentUserScene ( \"Level1\" )"), "true");
    EXPECT_TRUE(HasMessage("Changing current user scene to : 'Level1'"));
    EXPECT_EQ(SceneName(), "Level1");
    // The user's scene is the very object the game holds under that name, not a copy.
    EXPECT_EQ(game->GetCurrentPlayerScene(), game->GetReferencedScene(String("Level1")));
    EXPECT_TRUE(game->GetCurrentPlayerScene()->IsLoaded());
    EXPECT_EQ(Eval("application.getCurrentUserScene ( )"), "handle");
    EXPECT_EQ(Eval("application.getCurrentUserSceneTaggedObject ( \"Cam\" )"), "handle");
    // Tags are matched with their case: "Cam" is found and "cam" is not.
    EXPECT_EQ(Eval("application.getCurrentUserSceneTaggedObject ( \"cam\" )"), "nil");
    EXPECT_EQ(Eval("application.getCurrentUserSceneTaggedObject ( )"), "nil");

    // The same scene again: true, nothing logged, the second argument ignored.
    Messages().clear();
    EXPECT_EQ(Eval("application.setCurrentUserScene ( \"Level1\", \"http://127.0.0.1/t\" )"), "true");
    EXPECT_TRUE(Messages().empty());

    // Through the native form, to the other scene.
    std::vector<QovX::AIVariable> out;
    ASSERT_EQ(Native("application", "setCurrentUserScene", {Str("Level2")}, &out), 1);
    EXPECT_TRUE(out[0].GetBooleanValue());
    EXPECT_EQ(SceneName(), "Level2");

    // An unknown name gives up the current scene and leaves the user without one.
    Messages().clear();
    gWarnings.clear();
    // Unlike the first "Nope" above, this one is announced, because there is a current scene to
    // leave.
    EXPECT_EQ(Eval("application.setCurrentUserScene ( \"Nope\" )"), "false");
    EXPECT_TRUE(gWarnings.empty()) << gWarnings[0];
    EXPECT_TRUE(HasMessage("Changing current user scene to : 'Nope'"));
    EXPECT_EQ(game->GetCurrentPlayerScene(), nullptr);
    // The name as given, its control bytes alone escaped (no forged line).
    ASSERT_EQ(Native("application", "setCurrentUserScene", {Str("Level1")}, &out), 1);
    Messages().clear();
    // A newline, a delete byte, a two-byte UTF-8 letter and 300 letters, to see which bytes the
    // log escapes and whether a long name is cut.
    const std::string odd = "Nope\n\x7F\xC3\xA9 " + std::string(300, 'x');
    // A raw newline may not stand in a quoted Lua string. The text is therefore split around index
    // 4, where the newline is, and the two characters \n are put there for Lua to turn back into
    // one byte.
    EXPECT_EQ(Eval("application.setCurrentUserScene ( \"" + odd.substr(0, 4) + "\\n" + odd.substr(5) + "\" )"),
              "false");
    // The newline and the delete byte come out as the four characters \x0A and \x7F each; the
    // UTF-8 bytes and all 300 letters are unchanged.
    EXPECT_TRUE(HasMessage("Changing current user scene to : 'Nope\\x0A\\x7F\xC3\xA9 " + std::string(300, 'x') +
                           "'"));
    EXPECT_EQ(SceneName(), "");
    // Without a scene the user's scene ID is 0 as well.
    EXPECT_EQ(User()->GetCurrentSceneID(), 0u);
}

// The streaming address of a call with exactly two arguments reaches the
// new scene's terrain, which streams its textures from there.
TEST_F(ApplicationPackageTest, TheStreamingAddressReachesTheTerrain)
{
    Scene* hills = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Hills"));
    ASSERT_NE(hills, nullptr);
    // The terrain has to be saved with the scene, as the address is stored on the terrain that
    // exists after the switch.
    ASSERT_TRUE(hills->CreateTerrain());
    ASSERT_TRUE(hills->Save());
    ASSERT_TRUE(game->AddReferencedScene(String("Hills"), 0));
    hills->Release();

    // The rows share one scene object and run in order: the second and third expect the address
    // stored by the first. An address without a final slash gets one, so ".../world" becomes
    // ".../world/", while one that ends in a slash is kept as it is.
    const struct
    {
        const char* call;
        const char* scene;
        const char* url; // the terrain's afterwards
    } cases[] = {
        {"application.setCurrentUserScene ( \"Hills\", \"http://127.0.0.1:8080/world\" )", "Hills",
         "http://127.0.0.1:8080/world/"},
        // Any other count of arguments leaves it; any address is stored as
        // given (the cache confines it when a texture is fetched).
        {"application.setCurrentUserScene ( \"Hills\" )", "Hills", "http://127.0.0.1:8080/world/"},
        {"application.setCurrentUserScene ( \"Hills\", \"https://127.0.0.1/t/\", 3 )", "Hills",
         "http://127.0.0.1:8080/world/"},
        {"application.setCurrentUserScene ( \"Hills\", \"file:///etc/\" )", "Hills", "file:///etc/"},
        {"application.setCurrentUserScene ( \"Hills\", \"https://127.0.0.1/t/\" )", "Hills", "https://127.0.0.1/t/"},
    };
    for (const auto& c : cases)
    {
        // Leaves Hills before each row. A switch to the scene that is already current ignores the
        // second argument, so without this step no later row could change the address.
        ASSERT_EQ(Eval("application.setCurrentUserScene ( \"Level2\" )"), "true");
        EXPECT_EQ(Eval(c.call), "true") << c.call;
        EXPECT_EQ(SceneName(), c.scene) << c.call;
        Scene* current = game->GetCurrentPlayerScene();
        ASSERT_NE(current, nullptr);
        // Asserted, since the next line reads through the terrain pointer.
        ASSERT_NE(current->GetTerrain(), nullptr) << c.call;
        EXPECT_EQ(current->GetTerrain()->GetDatasURL(), String(c.url)) << c.call;
    }
    // The native form counts its arguments the same way.
    ASSERT_EQ(Eval("application.setCurrentUserScene ( \"Level2\" )"), "true");
    std::vector<QovX::AIVariable> out;
    // Two arguments again, after another detour through Level2; the address gains its final slash
    // here too.
    ASSERT_EQ(Native("application", "setCurrentUserScene", {Str("Hills"), Str("http://127.0.0.1/n")}, &out), 1);
    EXPECT_TRUE(out[0].GetBooleanValue());
    ASSERT_NE(game->GetCurrentPlayerScene()->GetTerrain(), nullptr);
    EXPECT_EQ(game->GetCurrentPlayerScene()->GetTerrain()->GetDatasURL(), String("http://127.0.0.1/n/"));
}

TEST_F(ApplicationPackageTest, SceneNamedByPathIsReferencedFirst)
{
    // Saved as Scenes/Extra/Level3.scn, loaded from the folder named before
    // the slash: Extra/Scenes/Level3.scn.
    MakeFolder("Scenes/Extra");
    // Two layouts are needed: Save writes below Scenes/Extra, while the switch reads from
    // Extra/Scenes.
    MakeFolder("Extra/Scenes");
    Scene* s = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Extra/Level3"));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->Save());
    s->Release();
    // Moves the saved file to where the switch will look for it; without the move the load would
    // find nothing.
    ASSERT_EQ(std::rename((home + "Scenes/Extra/Level3.scn").c_str(), (home + "Extra/Scenes/Level3.scn").c_str()), 0);
    // Counted before the switch, because the scene is deliberately not added by hand: the switch
    // has to add exactly one reference itself.
    const u32 before = game->GetReferencedSceneCount();
    EXPECT_EQ(Eval("application.setCurrentUserScene ( \"Extra/Level3\" )"), "true");
    EXPECT_EQ(game->GetReferencedSceneCount(), before + 1);
    // The scene keeps its whole name, folder included.
    EXPECT_EQ(SceneName(), "Extra/Level3");
}

// A status of -1 means that no preloading is under way; once one has started, the status is a
// fraction from 0 to 1.
TEST_F(ApplicationPackageTest, Preloading)
{
    EXPECT_EQ(Eval("application.getCurrentUserScenePreloadingStatus ( )"), "-1");
    ASSERT_EQ(Eval("application.setCurrentUserScene ( \"Level1\" )"), "true");
    Messages().clear();
    // Asking for the scene that is already current succeeds without starting anything: the status
    // stays -1 and nothing is logged.
    EXPECT_EQ(Eval("application.startCurrentUserScenePreloading ( \"Level1\" )"), "true");
    EXPECT_EQ(Eval("application.getCurrentUserScenePreloadingStatus ( )"), "-1");
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Eval("application.startCurrentUserScenePreloading ( \"Nope\" )"), "false");
    EXPECT_EQ(Eval("application.startCurrentUserScenePreloading ( \"Level2\" )"), "true");
    EXPECT_TRUE(HasMessage("Preloading current user scene : 'Level2'"));
    // How far the preloading has come by now is not fixed, so only the range is checked.
    const float status = std::stof(Eval("application.getCurrentUserScenePreloadingStatus ( )"));
    EXPECT_GE(status, 0.0f);
    EXPECT_LE(status, 1.0f);
}

// An empty name is looked up like any other: by its CRC-32, 0, which is
// also the key of "Zero1302se8"; an empty tag is a tag like any other.
TEST_F(ApplicationPackageTest, AnEmptyNameIsLookedUpByItsKey)
{
    Scene* zero = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Zero1302se8"));
    ASSERT_NE(zero, nullptr);
    ASSERT_TRUE(zero->Save());
    ASSERT_TRUE(game->AddReferencedScene(String("Zero1302se8"), 0));
    zero->Release();
    // What follows needs both names to find the same entry, so this is settled first.
    ASSERT_EQ(game->GetReferencedScene(String("")), game->GetReferencedScene(String("Zero1302se8")));

    // Preloading and changing to it from another scene.
    ASSERT_EQ(Eval("application.setCurrentUserScene ( \"Level1\" )"), "true");
    Messages().clear();
    EXPECT_EQ(Eval("application.startCurrentUserScenePreloading ( \"\" )"), "true");
    EXPECT_TRUE(HasMessage("Preloading current user scene : ''"));
    // The preloading really started: -1 would mean that none is under way.
    EXPECT_NE(Eval("application.getCurrentUserScenePreloadingStatus ( )"), "-1");
    EXPECT_EQ(Eval("application.setCurrentUserScene ( \"\" )"), "true");
    EXPECT_TRUE(HasMessage("Changing current user scene to : ''"));
    // The scene reports the name it was saved under, not the one it was asked for.
    EXPECT_EQ(SceneName(), "Zero1302se8");
    // It is the current scene now: true, nothing logged or started, a
    // missing name counting as empty.
    Messages().clear();
    for (const char* call : {"application.setCurrentUserScene ( \"\" )", "application.setCurrentUserScene ( )",
                             "application.startCurrentUserScenePreloading ( \"\" )"})
        EXPECT_EQ(Eval(call), "true") << call;
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(SceneName(), "Zero1302se8");
    std::vector<QovX::AIVariable> out;
    ASSERT_EQ(Native("application", "setCurrentUserScene", {Str("")}, &out), 1);
    EXPECT_TRUE(out[0].GetBooleanValue());

    Scene* scene = game->GetCurrentPlayerScene();
    Object* shape = scene->CreateObject(Object::kTypeShape);
    ASSERT_NE(shape, nullptr);
    ASSERT_TRUE(scene->AddObjectTag(String(""), shape->GetID()));
    // The handle goes through a Lua global because Eval would only say "handle"; its number is
    // needed to check which object it stands for.
    Run("h = application.getCurrentUserSceneTaggedObject ( \"\" )");
    lua_getglobal(L, "h");
    EXPECT_EQ(stack->ResolveTemporaryHandle((u32)(uintptr_t)lua_touserdata(L, -1), Handle::kObject), shape);
    // Takes the value pushed by lua_getglobal off again, so that the game's Lua stack is left as
    // it was.
    lua_pop(L, 1);
}

TEST_F(ApplicationPackageTest, Cameras)
{
    ASSERT_EQ(Eval("application.setCurrentUserScene ( \"Level1\" )"), "true");
    Scene* scene = game->GetCurrentPlayerScene();
    // The object itself, to compare with what the script's handles resolve to.
    Object* cam = scene->GetTaggedObject(String("Cam"));
    // Whether the user has a main camera is not fixed by this test; the script only has to agree
    // with the game.
    EXPECT_EQ(Eval("application.getCurrentUserMainCamera ( )"), User()->GetMainCamera() ? "handle" : "nil");

    // A shape is ignored; a camera becomes the active camera; reset clears it.
    Run("application.setCurrentUserActiveCamera ( application.getCurrentUserSceneTaggedObject ( \"Floor\" ) )");
    EXPECT_EQ(User()->GetActiveCamera(), nullptr);
    // A handle of another kind, here a scene, is ignored like the shape, and so is nil below.
    Run("application.setCurrentUserActiveCamera ( application.getCurrentUserScene ( ) )");
    Run("application.setCurrentUserActiveCamera ( nil )");
    EXPECT_EQ(User()->GetActiveCamera(), nullptr);
    Run("application.setCurrentUserActiveCamera ( application.getCurrentUserSceneTaggedObject ( \"Cam\" ) )");
    EXPECT_EQ(User()->GetActiveCamera(), cam);
    // Read back through a global to compare the object itself and not only that some handle came
    // back.
    Run("h = application.getCurrentUserActiveCamera ( )");
    lua_getglobal(L, "h");
    EXPECT_EQ(stack->ResolveTemporaryHandle((u32)(uintptr_t)lua_touserdata(L, -1), Handle::kObject), cam);
    lua_pop(L, 1);
    Run("application.resetCurrentUserActiveCamera ( )");
    EXPECT_EQ(User()->GetActiveCamera(), nullptr);
}

TEST_F(ApplicationPackageTest, EnvironmentVariables)
{
    // Values by type, a nil value (warned, kept as nil), the sorted names.
    Run("application.setCurrentUserEnvironmentVariable ( \"b\", 2.5 )");
    Run("application.setCurrentUserEnvironmentVariable ( \"aa\", \"text\" )");
    Run("application.setCurrentUserEnvironmentVariable ( \"a\", true )");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariable ( \"b\" )"), "2.5");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariable ( \"aa\" )"), "text");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariable ( \"a\" )"), "true");
    // The index order is a, b, aa, which is not dictionary order: that would put "aa" before "b".
    // An index past the last name gives an empty string.
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariableNameAt ( 0 )"), "a");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariableNameAt ( 1 )"), "b");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariableNameAt ( 2 )"), "aa");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariableNameAt ( 3 )"), "");
    EXPECT_TRUE(gWarnings.empty());
    // A nil value still makes the variable, so the count below is 4: a, b, aa and n.
    Run("application.setCurrentUserEnvironmentVariable ( \"n\", nil )");
    // A table is refused altogether: b keeps its 2.5.
    Run("application.setCurrentUserEnvironmentVariable ( \"b\", { } )");
    // One identical warning for each of the two calls above, and none from the calls before them.
    EXPECT_EQ(gWarnings, std::vector<std::string>(2, "application.setCurrentUserEnvironmentVariable : invalid variable type."));
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariableCount ( )"), "4");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariable ( \"n\" )"), "nil");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariable ( \"b\" )"), "2.5");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariableStatus ( \"b\" )"), "0");
    // A name that was never set reads 1, which is kStatusNone, while b, set but never sent
    // anywhere, reads 0.
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariableStatus ( \"missing\" )"), "1");
    EXPECT_EQ(Eval("application.kStatusNone"), "1");

    // The native form classifies by argument kind; a handle is refused.
    Native("application", "setCurrentUserEnvironmentVariable", {Str("x"), Num(7)});
    // The refused handle leaves y unset, so reading it gives nil below.
    Native("application", "setCurrentUserEnvironmentVariable", {Str("y"), Hnd(1)});
    std::vector<QovX::AIVariable> out;
    ASSERT_EQ(Native("application", "getCurrentUserEnvironmentVariable", {Str("x")}, &out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 7.0f);
    ASSERT_EQ(Native("application", "getCurrentUserEnvironmentVariable", {Str("y")}, &out), 1);
    EXPECT_EQ(out[0].GetType(), QovX::AIVariable::eTypeNil);
    // Removing has no native form: its row exists with a null pointer, which callers have to check
    // before calling.
    EXPECT_EQ(Row("application", "removeCurrentUserEnvironmentVariable")->pNative, nullptr);
}

TEST_F(ApplicationPackageTest, UnsetByNameAndPattern)
{
    const struct
    {
        const char* pattern;
        const char* left; // names left, in table order
    } cases[] = {
        {"score*", "Score2,other"},
        {"*", ""},
        {"score", "Score2,other,score1,scoreMax"},
        {"*Max", "Score2,other,score,score1"},
        {"s*1", "Score2,other,score,scoreMax"},
        {"nothing", "Score2,other,score,score1,scoreMax"},
    };
    for (const auto& c : cases)
    {
        // Each row starts again from the same five names.
        Run("application.clearCurrentUserEnvironment ( )");
        for (const char* n : {"score", "score1", "scoreMax", "Score2", "other"})
            Run(std::string("application.setCurrentUserEnvironmentVariable ( \"") + n + "\", 1 )");
        Run(std::string("application.unsetCurrentUserEnvironmentVariable ( \"") + c.pattern + "\" )");
        Run("t = { } for i = 0, application.getCurrentUserEnvironmentVariableCount ( ) - 1 do "
            "t[#t + 1] = application.getCurrentUserEnvironmentVariableNameAt ( i ) end");
        std::vector<std::string> names;
        // The names are read from the user's table itself, so the check does not rest on the
        // script's own listing.
        for (u32 i = 0; i < User()->GetEnvironment().aVariables.GetCount(); ++i)
            names.push_back(User()->GetEnvironment().aVariables.GetKeyAt(i).CStr());
        // The expected lists are in byte order, where capitals come before small letters: Score2,
        // other, score, score1, scoreMax.
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& n : names)
            joined += (joined.empty() ? "" : ",") + n;
        EXPECT_EQ(joined, c.left) << c.pattern;
    }
    // "other" is still there, as the last pattern matched nothing, so this removal by plain name
    // has something to take away.
    Run("application.removeCurrentUserEnvironmentVariable ( \"other\" )");
    EXPECT_EQ(User()->GetEnvironment().aVariables.Get(String("other")), nullptr);
}

// A host recording the environment calls.
struct RecordingHost : GameHost
{
    // One line for each call in the order they came: "save Slot2" for a whole environment, "save
    // Slot2:score*" for variables in it.
    std::vector<std::string> calls;
    // Says yes to the four environment calls overridden below and no to every other call.
    bool Provides(Call c) const override
    {
        return c == kCallPlayerEnvironmentSave || c == kCallPlayerEnvironmentLoad ||
               c == kCallPlayerEnvironmentVariableSave || c == kCallPlayerEnvironmentVariableLoad;
    }
    bool PlayerEnvironmentSave(GamePlayer*, const String& name) override
    {
        calls.push_back("save " + std::string(name.CStr()));
        // The script gets this answer as the result of its own call.
        return true;
    }
    bool PlayerEnvironmentLoad(GamePlayer*, const String& name) override
    {
        calls.push_back("load " + std::string(name.CStr()));
        return true;
    }
    // The environment's name comes first and the variable's second; both are needed, as a variable
    // is kept under its environment.
    bool PlayerEnvironmentVariableSave(GamePlayer*, const String& env, const String& name) override
    {
        calls.push_back("save " + std::string(env.CStr()) + ":" + name.CStr());
        return true;
    }
    bool PlayerEnvironmentVariableLoad(GamePlayer*, const String& env, const String& name) override
    {
        calls.push_back("load " + std::string(env.CStr()) + ":" + name.CStr());
        return true;
    }
};

TEST_F(ApplicationPackageTest, EnvironmentPersistenceThroughTheHost)
{
    // No host callbacks: false, but loading still names the environment.
    EXPECT_EQ(Eval("application.saveCurrentUserEnvironment ( )"), "false");
    EXPECT_EQ(Eval("application.loadCurrentUserEnvironment ( \"Slot1\" )"), "false");
    // The load failed, yet the name has changed, so a later save goes to Slot1 until another name
    // is set.
    EXPECT_STREQ(User()->GetEnvironment().sName.CStr(), "Slot1");

    RecordingHost host;
    // The host lives on the test's stack, so the game has to let go of it before the test ends.
    game->SetHost(&host);
    Run("application.setCurrentUserEnvironmentName ( \"Slot2\" )");
    Run("application.setCurrentUserEnvironmentTitle ( \"T\" )");
    Run("application.setCurrentUserEnvironmentDescription ( \"D\" )");
    EXPECT_EQ(Eval("application.saveCurrentUserEnvironment ( )"), "true");
    // The pattern is passed on as one name; finding the variables it covers is left to the host.
    Run("application.saveCurrentUserEnvironmentVariable ( \"score*\" )");
    Run("application.loadCurrentUserEnvironmentVariable ( \"x\" )");
    EXPECT_EQ(Eval("application.loadCurrentUserEnvironment ( \"Slot3\" )"), "true");
    // Every name goes to the host as given: the host confines the paths it
    // builds from it.
    EXPECT_EQ(Eval("application.loadCurrentUserEnvironment ( \"../x\" )"), "true");
    // The variable calls carry Slot2, the name current when they were made; the loads after them
    // change it to Slot3 and then to ../x.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"save Slot2", "save Slot2:score*", "load Slot2:x", "load Slot3", "load ../x"}));
    // Loading under other names has not touched the title and description set before.
    EXPECT_STREQ(User()->GetEnvironment().sTitle.CStr(), "T");
    EXPECT_STREQ(User()->GetEnvironment().sDescription.CStr(), "D");
    // TearDown stops the game after host is gone, so the pointer is cleared here.
    game->SetHost(nullptr);

    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentURL ( )"), "");
    Run("application.setCurrentUserEnvironmentURL ( \"http://127.0.0.1:9/env\" )");
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentURL ( )"), "http://127.0.0.1:9/env");
    EXPECT_EQ(game->GetCurrentPlayerEnvironmentMethod(), 1u);
}

// The rows run in order on one game, and each also repeats the values left by the rows before it,
// so a setter that disturbs another value shows up. The maximum is held to 1 at most, the minimum
// to 0.0001 at least, the total to 0 at least and the average's samples to between 3 and 64.
TEST_F(ApplicationPackageTest, FrameTimes)
{
    const struct
    {
        const char* call;
        float min, max, total;
        // 0 means that the row does not check the sample count.
        u32 samples;
    } cases[] = {
        {"application.setMaxFrameTime ( 5 )", 0.0001f, 1.0f, 0.0f, 0},
        {"application.setMaxFrameTime ( 0.05 )", 0.0001f, 0.05f, 0.0f, 0},
        {"application.setMinFrameTime ( 0 )", 0.0001f, 0.05f, 0.0f, 0},
        {"application.setMinFrameTime ( 0.02 )", 0.02f, 0.05f, 0.0f, 0},
        // Not held under the maximum; a minimum that is not finite is refused.
        {"application.setMinFrameTime ( 1000 )", 1000.0f, 0.05f, 0.0f, 0},
        {"application.setMinFrameTime ( 1 / 0 )", 1000.0f, 0.05f, 0.0f, 0},
        {"application.setMinFrameTime ( 0 / 0 )", 1000.0f, 0.05f, 0.0f, 0},
        {"application.setMinFrameTime ( )", 0.0001f, 0.05f, 0.0f, 0},
        {"application.resetTotalFrameTime ( 2 )", 0.0001f, 0.05f, 2.0f, 0},
        {"application.resetTotalFrameTime ( -3 )", 0.0001f, 0.05f, 0.0f, 0},
        {"application.resetAverageFrameTime ( 100 )", 0.0001f, 0.05f, 0.0f, 64},
        {"application.resetAverageFrameTime ( 1 )", 0.0001f, 0.05f, 0.0f, 3},
        {"application.resetAverageFrameTime ( 10 )", 0.0001f, 0.05f, 0.0f, 10},
    };
    for (const auto& c : cases)
    {
        // Traced: maximum 5 becomes 1 and 0.05 is kept; minimum 0 becomes 0.0001, 1000 is taken
        // and stays through the infinite and undefined values, and a missing argument brings back
        // 0.0001.
        Run(c.call);
        EXPECT_FLOAT_EQ(game->GetMinFrameTime(), c.min) << c.call;
        EXPECT_FLOAT_EQ(game->GetMaxFrameTime(), c.max) << c.call;
        EXPECT_FLOAT_EQ(game->GetTotalFrameTime(), c.total) << c.call;
        // Only the averaging rows name a count: 100 samples become 64, 1 becomes 3 and 10 is taken
        // as it is.
        if (c.samples)
        {
            EXPECT_EQ(game->GetFrameTimeSampleCapacity(), c.samples) << c.call;
        }
    }
    // The total was last reset with -3, which counts as 0, and no frame has run since.
    EXPECT_EQ(Eval("application.getTotalFrameTime ( )"), "0");
    // std::to_string writes six decimals, so its text is not the exact time and the comparison in
    // Lua is false. The two checks below allow a difference of 1e-6 instead.
    EXPECT_EQ(Eval("application.getLastFrameTime ( ) == " + std::to_string(game->GetLastFrameTime())), "false");
    EXPECT_NEAR(std::stod(Eval("application.getLastFrameTime ( )")), game->GetLastFrameTime(), 1e-6);
    EXPECT_NEAR(std::stod(Eval("application.getAverageFrameTime ( )")), game->GetAverageFrameTime(), 1e-6);
}

// Sets options by number and reads them back through the script, then looks at the effects outside
// the option table: a warning, the sound device's volume and the game's own reading.
TEST_F(ApplicationPackageTest, Options)
{
    const struct
    {
        const char* set;  // Lua arguments of setOption
        // Often the option just set, but not always: setting kOptionTexturesQuality to 3 is seen
        // in the anisotropy level, which then reads 8.
        const char* get;  // option read back
        const char* read; // its value
    } cases[] = {
        {"application.kOptionTexturesMipmapBias, -0.5", "application.kOptionTexturesMipmapBias", "-0.5"},
        {"application.kOptionAudioMasterVolume, 50", "application.kOptionAudioMasterVolume", "50"},
        {"application.kOptionSwapInterval, 2.7", "application.kOptionSwapInterval", "2"},
        {"application.kOptionDynamicShadowsBufferCount, 5", "application.kOptionDynamicShadowsBufferCount", "5"},
        {"application.kOptionTexturesQuality, 3", "application.kOptionTexturesAnisotropyLevel", "8"},
        {"application.kOptionRenderingEnabled, -4", "application.kOptionRenderingEnabled", "0"},
        {"7, 123", "7", "123"},
        // Past the 32 slots: ignored, reads 0.
        {"32, 9", "32", "0"},
        {"4294967296, 9", "4294967296", "0"},
    };
    for (const auto& c : cases)
    {
        // Most values are kept as given, others are fitted to their option: 2.7 is cut to 2 and -4
        // is raised to 0. 4294967296 is 2 to the power 32 and is treated as past the slots, like
        // 32.
        Run(std::string("application.setOption ( ") + c.set + " )");
        EXPECT_EQ(Eval(std::string("application.getOption ( ") + c.get + " )"), c.read) << c.set;
    }
    // The count of 5 is warned about but was still stored, as its row reads 5 back.
    EXPECT_TRUE(HasWarning("kOptionDynamicShadowsBufferCount : invalid parameter (use 1, 2, 3 or 4)"));
    // The option counts in percent and the device in fractions: 50 is 0.5.
    EXPECT_FLOAT_EQ(Kernel::GetInstance()->GetSNDDevice()->GetMasterVolume(), 0.5f);
    EXPECT_EQ(game->GetOption(Game::kOptionSwapInterval), 2u);

    std::vector<QovX::AIVariable> out;
    Native("application", "setOption", {Num(13), Num(1)});
    ASSERT_EQ(Native("application", "getOption", {Num(13)}, &out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 1.0f);
}

TEST_F(ApplicationPackageTest, QuitAndRestartWaitForTheNextFrame)
{
    // The variable is there to tell the runs apart: it lives in the user, and a new user has none.
    Run("application.setCurrentUserEnvironmentVariable ( \"kept\", 1 ) application.restart ( )");
    // The restart is only noted so far; the script and its user go on until the frame ends it.
    EXPECT_EQ(Eval("application.getCurrentUserEnvironmentVariableCount ( )"), "1");
    // Carries out the restart, after which the game is running again.
    game->RunOneFrame();
    EXPECT_TRUE(game->IsRunning());
    // The game ran again from the start: a fresh user.
    EXPECT_EQ(User()->GetEnvironment().aVariables.GetCount(), 0u);

    // The game has started over, so the Lua state is fetched again and the package opened in it; L
    // from before must not be used any more. OpenPackages renews L but not stack.
    OpenPackages();
    Run("application.quit ( )");
    // Quitting waits too: the game still runs until the next frame is taken.
    EXPECT_TRUE(game->IsRunning());
    game->RunOneFrame();
    EXPECT_FALSE(game->IsRunning());
}

TEST_F(ApplicationPackageTest, ResourcesKeptLoadedAndCapturesWithoutAHost)
{
    MakeFolder("Resources/Sounds");
    ASSERT_TRUE(Kernel::GetInstance()->GetSNDDevice()->Init()); // sounds load into the device
    ASSERT_TRUE(SoundTests::MakeTone(dir.File("t.wav"), home + "Resources/Sounds/Beep.snd", 0.05, 0.5));
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* beep = factory->GetResource(Resource::kTypeSound, String("Beep"));
    ASSERT_NE(beep, nullptr);
    // The count is compared with this start value, because the factory and the test hold
    // references of their own.
    const u32 held = beep->GetRefCount();
    // The script takes the resource type as a number, so the enum value is pasted into the Lua
    // text.
    const std::string type = std::to_string((int)Resource::kTypeSound);
    Run("application.forceResourceToStayLoaded ( \"Beep\", " + type + ", true )");
    EXPECT_EQ(beep->GetRefCount(), held + 1);
    Run("application.forceResourceToStayLoaded ( \"Beep\", " + type + ", true )"); // kept once
    EXPECT_EQ(beep->GetRefCount(), held + 1);
    // A single release undoes both requests above, since the second added nothing.
    Run("application.forceResourceToStayLoaded ( \"Beep\", " + type + ", false )");
    EXPECT_EQ(beep->GetRefCount(), held);
    // A resource that cannot be found is no script error: Run expects the command to succeed.
    Run("application.forceResourceToStayLoaded ( \"Missing\", " + type + ", true )");
    // Gives back the reference that GetResource handed to the test.
    beep->Release();

    // No player-file service: no capture.
    EXPECT_EQ(Eval("application.saveCurrentUserViewportToTexture ( \"Shot\", 64, 64 )"), "false");
    // The two captures refuse differently: the texture one gives false, this one nil.
    EXPECT_EQ(Eval("application.saveCurrentUserScreen ( \"Shot.jpg\", 64, 64 )"), "nil");
    EXPECT_EQ(Eval("application.registerNativePlugin ( \"NoSuchPlugin\" )"), "false");
}

TEST_F(ApplicationPackageTest, LocalStorageAndNoRenderTarget)
{
    // The five checks differ only in the last part of their name, so the loop builds each call
    // from it.
    for (const char* f : {"Device", "Space", "WriteAccess", "Existence", "Validity"})
        EXPECT_EQ(Eval(std::string("application.checkCurrentUserEnvironmentLocalStorage") + f + " ( )"), "true") << f;
    // No render target: sizes 0 and a ratio of 1.
    EXPECT_EQ(Eval("application.getCurrentUserViewportWidth ( )"), "0");
    EXPECT_EQ(Eval("application.getCurrentUserViewportHeight ( )"), "0");
    EXPECT_EQ(Eval("application.getCurrentUserViewportAspectRatio ( )"), "1");
    // A movie whose file nothing is fetching ends as one played to its end,
    // at the next frame: waiting for it, the HUD would read no input for as
    // long as the game runs. One stopped sooner ends as it is stopped.
    EXPECT_EQ(Eval("application.isOverlayMoviePlaying ( )"), "false");
    // Starting succeeds even though there is no such movie; that is noticed only in the next
    // frame.
    EXPECT_EQ(Eval("application.playOverlayMovie ( \"NoSuchMovie\" )"), "true");
    EXPECT_EQ(Eval("application.isOverlayMoviePlaying ( )"), "true");
    game->RunOneFrame();
    EXPECT_EQ(Eval("application.isOverlayMoviePlaying ( )"), "false");
    EXPECT_EQ(Eval("application.playOverlayMovie ( \"NoSuchMovie\" )"), "true");
    // No frame is needed for this ending, unlike the one above.
    Run("application.stopOverlayMovie ( )");
    EXPECT_EQ(Eval("application.isOverlayMoviePlaying ( )"), "false");
}

TEST_F(ApplicationPackageTest, ViewportAsTheUserSeesIt)
{
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(GFXRenderTarget::Create(target));
    target->Resize(320, 480);
    device->SetRenderTarget(target);
    // The device keeps the target in use, so the test's reference can go at once.
    target->Release();
    // A quarter turn either way swaps width and height; a half turn does not. The ratio is the
    // seen width over the seen height in single precision, printed by Lua with 14 digits: 320 /
    // 480 gives 0.66666668653488.
    const struct
    {
        i16 angle;
        const char* width;
        const char* height;
        const char* ratio;
    } cases[] = {
        {0, "320", "480", "0.66666668653488"},
        {180, "320", "480", "0.66666668653488"},
        {90, "480", "320", "1.5"},
        {-90, "480", "320", "1.5"},
    };
    for (const auto& c : cases)
    {
        device->iOrientationAngle = c.angle;
        EXPECT_EQ(Eval("application.getCurrentUserViewportWidth ( )"), c.width) << c.angle;
        EXPECT_EQ(Eval("application.getCurrentUserViewportHeight ( )"), c.height) << c.angle;
        EXPECT_EQ(Eval("application.getCurrentUserViewportAspectRatio ( )"), c.ratio) << c.angle;
    }
    // Option 12 sets the rotation: 1 is -90 degrees.
    device->iOrientationAngle = 0;
    Run("application.setOption ( application.kOptionViewportRotation, 1 )");
    EXPECT_EQ(device->iOrientationAngle, -90);
    // The option takes effect at once: the width is now the target's height.
    EXPECT_EQ(Eval("application.getCurrentUserViewportWidth ( )"), "480");
    // The angle and the target belong to the kernel's device, so both are put back.
    device->iOrientationAngle = 0;
    device->SetRenderTarget(nullptr);
}

// The viewport is its fractions of the target: its pixel size and aspect
// ratio are those of that part of the target.
TEST_F(ApplicationPackageTest, ViewportIsItsPartOfTheTarget)
{
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(GFXRenderTarget::Create(target));
    target->Resize(320, 480);
    device->SetRenderTarget(target);
    // The pixel size is worked out first and turned afterwards: 0.5 of 320 is 160 and 0.25 of 480
    // is 120, ratio 1.3333; at 90 degrees the same part is seen as 120 by 160, ratio 0.75.
    const struct
    {
        f32 width, height;
        i16 angle;
        const char* seenWidth;
        const char* seenHeight;
        const char* ratio;
    } cases[] = {
        {0.5f, 0.25f, 0, "160", "120", "1.3333333730698"},
        {0.5f, 0.25f, 90, "120", "160", "0.75"},
        {1.0f, 0.5f, 180, "320", "240", "1.3333333730698"},
        {0.25f, 1.0f, -90, "480", "80", "6"},
        {1.0f, 0.0f, 0, "320", "0", "1"}, // no height: ratio 1
    };
    for (const auto& c : cases)
    {
        // Set again for each row, as the fractions stay on the target.
        target->SetViewport(0.0f, 0.0f, c.width, c.height);
        device->iOrientationAngle = c.angle;
        EXPECT_EQ(Eval("application.getCurrentUserViewportWidth ( )"), c.seenWidth) << c.width << " " << c.angle;
        EXPECT_EQ(Eval("application.getCurrentUserViewportHeight ( )"), c.seenHeight) << c.width << " " << c.angle;
        // For a quarter of the width at -90 degrees, 80 by 480 is seen as 480 by 80, ratio 6. With
        // no height there is nothing to divide by, and the ratio is 1.
        EXPECT_EQ(Eval("application.getCurrentUserViewportAspectRatio ( )"), c.ratio) << c.width << " " << c.angle;
    }
    device->iOrientationAngle = 0;
    device->SetRenderTarget(nullptr);
    // Released last here, because the loop above still sets the viewport through this pointer.
    target->Release();
}

TEST_F(ApplicationPackageTest, NothingWithoutAGame)
{
    // TearDown works through the fixture's own pointer, so the game is still stopped and released
    // afterwards.
    Kernel::GetInstance()->SetCurrentGame(nullptr);
    std::vector<QovX::AIVariable> out;
    // A plug-in call outside any script call has no game: empty results.
    const ScriptAPIFunction* row = Row("application", "getUserCount");
    QovX::AIVariable results[2];
    // Called through the row and not through Native, which would open a call scope and with it
    // give the call a game.
    ASSERT_EQ(row->pNative(0, nullptr, results), 1);
    EXPECT_EQ(results[0].GetNumberValue(), 0.0f);
    row = Row("application", "getCurrentUserEnvironmentVariableStatus");
    QovX::AIVariable name = Str("x");
    ASSERT_EQ(row->pNative(1, &name, results), 1);
    // 1 is kStatusNone, the same answer as for an unknown variable.
    EXPECT_EQ(results[0].GetNumberValue(), 1.0f);
    row = Row("application", "getCurrentUserScenePreloadingStatus");
    ASSERT_EQ(row->pNative(0, nullptr, results), 1);
    // The same -1 as when no preloading is under way.
    EXPECT_EQ(results[0].GetNumberValue(), -1.0f);
}

} // namespace

namespace {

// A game played as a pack runs it: an object's model reads the user's scene
// and sends an event to a model of the user, which hears it in a frame.
class ApplicationScriptGameTest : public QovTest::ScriptedSceneGame
{
};

TEST_F(ApplicationScriptGameTest, AnObjectsScriptReachesTheUsersModel)
{
    // Set before each Author call, so that Receiver's line runs on the event onPing and Sender's
    // lines run on onInit.
    handler = "onPing";
    Author({{"Receiver", "T ( \"ping\" )"}});
    ASSERT_FALSE(HasFatalFailure());
    handler = "onInit";
    Author({{"Sender", "T ( \"scene\", application.getCurrentUserSceneName ( ) )\n"
                       "T ( \"users\", application.getUserCount ( ) )\n"
                       "local u = application.getCurrentUser ( )\n"
                       "T ( \"has\", user.hasAIModel ( u, \"Receiver\" ) )\n"
                       "user.sendEvent ( u, \"Receiver\", \"onPing\" )\n"}});
    ASSERT_FALSE(HasFatalFailure());
    Play();
    ASSERT_FALSE(HasFatalFailure());
    AIModel* receiver = static_cast<AIModel*>(
        Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kTypeAIModel, String("Receiver")));
    ASSERT_NE(receiver, nullptr);
    // GetResource gave the test a reference; it is left with models and not released here.
    models.push_back(receiver);
    // Has to come before Sender is added: that script asks whether the user has Receiver and sends
    // it the event straight away.
    ASSERT_NE(game->GetCurrentPlayer()->GetAIController()->AddAIInstance(receiver), nullptr);
    Add(Object::kTypeDummy, "Sender");
    std::vector<std::string> lines;
    // The event need not be heard in the frame that sends it, so the lines of three frames are
    // joined before comparing.
    for (int i = 0; i < 3; ++i)
        for (const std::string& l : Frame())
            lines.push_back(l);
    // "ping" comes last, after everything Sender wrote, and only once, though three frames ran.
    const std::vector<std::string> expected = {"scene Stage", "users 1", "has true", "ping"};
    EXPECT_EQ(lines, expected);
}

} // namespace
