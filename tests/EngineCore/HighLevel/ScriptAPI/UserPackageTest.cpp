// The "user" package from scripts and plug-ins: identity, locality, scene,
// AI models, events queued for a user's model and the voice's sound source.
#include "ApplicationFixture.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"

using namespace ScriptAPITests;

namespace {

// Drives the user package's functions by two routes, script text through Eval and Run and the
// native form through Native, and compares the results with the C++ user that User() returns.
// BeforeRun supplies the two models that the identity and event tests look up by name. SetUp then
// binds the user to the script name U; in native calls the same user is Hnd(1). Tests change state
// on one side and read it on the other, so a setter in script is checked by a C++ getter and the
// reverse.
class UserPackageTest : public PackageFixture
{
protected:
    // The application package is opened too because the scene test switches scenes with
    // application.setCurrentUserScene.
    UserPackageTest() : PackageFixture({"user", "application"}) {}

    // The user runs two models: Hero (handler onHit) and Helper (onHelp).
    void BeforeRun() override
    {
        // The order matters: getAIModelNameAt is expected to give Hero at index 0 and Helper at
        // index 1.
        for (const char* name : {"Hero", "Helper"})
        {
            AIModel* model = nullptr;
            ASSERT_TRUE(AIModel::Create(model));
            model->SetName(String(name));
            // Each model gets a handler the other lacks, so a lookup that ignored the model name
            // would show up.
            const bool hero = std::string(name) == "Hero";
            ASSERT_TRUE(model->AddHandler(String(hero ? "onHit" : "onHelp"), String(""), false, String(""), String("")));
            ASSERT_TRUE(game->AddPlayerMainAIModel(model));
            // Drops only the reference taken by Create; the game still finds the model afterwards.
            model->Release();
        }
    }
    void SetUp() override
    {
        PackageFixture::SetUp();
        // A fatal assertion inside the base SetUp returns from that function only, so it has to be
        // checked here before User() is used.
        ASSERT_FALSE(HasFatalFailure());
        SetHandle("U", Handle::kUser, User());
    }
};

TEST_F(UserPackageTest, IdentityModelsAndHandlers)
{
    EXPECT_EQ(Eval("user.getID ( U )"), std::to_string(User()->GetID()));
    EXPECT_EQ(Eval("user.isLocal ( U )"), "true");
    // No scene has been set for the user yet, which reads as an empty name rather than nil.
    EXPECT_EQ(Eval("user.getSceneName ( U )"), "");
    EXPECT_EQ(Eval("user.getAIModelCount ( U )"), "2");
    const struct
    {
        const char* expression;
        // The result as text, so an empty string and nil stay distinct: a bad user gives "" for a
        // model name but "nil" for the main object.
        const char* value;
    } cases[] = {
        {"user.getAIModelNameAt ( U, 0 )", "Hero"},
        {"user.getAIModelNameAt ( U, 1 )", "Helper"},
        {"user.getAIModelNameAt ( U, 2 )", ""},
        {"user.hasAIModel ( U, \"Hero\" )", "true"},
        {"user.hasAIModel ( U, \"hero\" )", "false"},
        {"user.hasAIEventHandler ( U, \"Hero\", \"onHit\" )", "true"},
        // Helper has onHelp, but Hero does not.
        {"user.hasAIEventHandler ( U, \"Hero\", \"onHelp\" )", "false"},
        {"user.hasAIEventHandler ( U, \"Nobody\", \"onHit\" )", "false"},
        // Not a user: empty results.
        {"user.getID ( nil )", "0"},
        {"user.isLocal ( 3 )", "false"},
        {"user.getAIModelNameAt ( nil, 0 )", ""},
        {"user.getLocalSoundSourceReferenceDistance ( nil )", "0"},
        {"user.getMainObject ( nil )", "nil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.expression), c.value) << c.expression;

    // A large id comes back as the nearest float.
    User()->SetID(2147483649u);
    // Floats from 2^31 upwards are 256 apart, so 2147483649 rounds down to 2147483648. The
    // comparison is made inside the script, which keeps number formatting out of it.
    EXPECT_EQ(Eval("user.getID ( U ) == 2147483648"), "true");
    std::vector<QovX::AIVariable> out;
    // Fatal, because out[0] is read next and exists only if a result came back.
    ASSERT_EQ(Native("user", "getID", {Hnd(1)}, &out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 2147483648.0f);
}

TEST_F(UserPackageTest, SceneNameAndRemoteUsers)
{
    MakeFolder("Scenes");
    Scene* s = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Town"));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->Save());
    // The scene is saved and entered in the game's references under its name before the test drops
    // its own reference; the script then switches to it by that name.
    ASSERT_TRUE(game->AddReferencedScene(String("Town"), 0));
    s->Release();
    ASSERT_EQ(Eval("application.setCurrentUserScene ( \"Town\" )"), "true");
    EXPECT_EQ(Eval("user.getSceneName ( U )"), "Town");

    // Main camera and object only for a local user.
    Object* main = Object::GetFactory()->CreateObject(Object::kTypeDummy, 0);
    ASSERT_NE(main, nullptr);
    User()->SetMainObject(main);
    // The same object gives a handle here and nil once the user is remote, so the local flag alone
    // makes the difference.
    EXPECT_EQ(Eval("user.getMainObject ( U )"), "handle");
    User()->SetLocal(false);
    EXPECT_EQ(Eval("user.isLocal ( U )"), "false");
    EXPECT_EQ(Eval("user.getMainObject ( U )"), "nil");
    EXPECT_EQ(Eval("user.getMainCamera ( U )"), "nil");
    // Put back before the object is released, so the user leaves the test local as it started.
    User()->SetLocal(true);
    main->Release();
}

TEST_F(UserPackageTest, SoundSourceSettings)
{
    // Both settings start at 1, which the writes below must visibly change.
    EXPECT_EQ(Eval("user.getLocalSoundSourceReferenceDistance ( U )"), "1");
    EXPECT_EQ(Eval("user.getLocalSoundSourceRolloffFactor ( U )"), "1");
    Run("user.setLocalSoundSourceRolloffFactor ( U, -3 )");
    Run("user.setLocalSoundSourceReferenceDistance ( U, 4.5 )");
    // The negative factor -3 is stored as 0, while the distance 4.5 comes back unchanged.
    EXPECT_EQ(Eval("user.getLocalSoundSourceRolloffFactor ( U )"), "0");
    EXPECT_EQ(Eval("user.getLocalSoundSourceReferenceDistance ( U )"), "4.5");

    Object* o = Object::GetFactory()->CreateObject(Object::kTypeDummy, 0);
    ASSERT_NE(o, nullptr);
    SetHandle("O", Handle::kObject, o);
    EXPECT_EQ(Eval("user.getLocalSoundSourceObject ( U )"), "nil");
    Run("user.setLocalSoundSourceObject ( U, O )");
    EXPECT_EQ(User()->GetSoundSourceObject(), o);
    EXPECT_EQ(Eval("user.getLocalSoundSourceObject ( U )"), "handle");
    // A handle that is not an object clears it.
    Run("user.setLocalSoundSourceObject ( U, U )");
    EXPECT_EQ(User()->GetSoundSourceObject(), nullptr);
    // Sets the object again through the native form, so that the nil call after it has something
    // to clear.
    Native("user", "setLocalSoundSourceObject", {Hnd(1), Hnd(stack->CreateTemporaryHandle(Handle::kObject, o))});
    EXPECT_EQ(User()->GetSoundSourceObject(), o);
    Native("user", "setLocalSoundSourceObject", {Hnd(1), Nil()});
    EXPECT_EQ(User()->GetSoundSourceObject(), nullptr);
    // Released only after the user's sound source is null again, so the user is not left pointing
    // at it.
    o->Release();
}

TEST_F(UserPackageTest, EventsAreQueuedForTheUsersModel)
{
    MessageManager* messages = game->GetMessageManager();
    ASSERT_NE(messages, nullptr);
    const u32 before = messages->GetImmediateQueueSize();
    // Number, string, boolean and nil are all accepted as event arguments, hence no warning.
    Run("user.sendEvent ( U, \"Hero\", \"onHit\", 1, \"two\", true, nil )");
    EXPECT_GT(messages->GetImmediateQueueSize(), before);
    EXPECT_TRUE(gWarnings.empty());

    // A table is left out with its warning; the event still goes.
    const u32 mid = messages->GetImmediateQueueSize();
    Run("user.sendEvent ( U, \"Hero\", \"onHit\", { }, 3 )");
    EXPECT_GT(messages->GetImmediateQueueSize(), mid);
    EXPECT_TRUE(HasWarning("Unsupported argument : please contact support (because it should be)"));
    // U is a valid handle but of a user, and event arguments take object handles only.
    Run("user.sendEvent ( U, \"Hero\", \"onHit\", U )");
    EXPECT_TRUE(HasWarning("Unsupported handle argument type : only use object handles"));

    const u32 delayed = messages->GetDelayedQueueSize();
    // A posted event is counted in the delayed queue, not in the immediate one that sendEvent
    // fills.
    Run("user.postEvent ( U, 2, \"Hero\", \"onHit\", 1 )");
    EXPECT_GT(messages->GetDelayedQueueSize(), delayed);
    Native("user", "postEvent", {Hnd(1), Num(1), Str("Hero"), Str("onHit")});
    EXPECT_GT(messages->GetDelayedQueueSize(), delayed);

    // No user: nothing queued.
    const u32 now = messages->GetImmediateQueueSize();
    Run("user.sendEvent ( nil, \"Hero\", \"onHit\" )");
    // Exact equality here, where the earlier checks ask only for growth: a nil user must add
    // nothing at all.
    EXPECT_EQ(messages->GetImmediateQueueSize(), now);
}

} // namespace
