// Users of a game: cameras, sound diffusion, identifiers, scenes.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "GameFixture.h"
#include "Support/GLDeviceFixture.h"

#include <algorithm>
#include <functional>

using namespace Halvane::EngineCore;
using namespace GameTests;

namespace {

// Gives each test a running kernel and a Game of its own, which the tests drive through its public
// calls and then read back. Game and GamePlayer state is built anew for each test, so no test
// depends on another. Objects made with NewObject belong to the test, while the game belongs to
// the fixture.
class GamePlayerTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    }
    void TearDown() override
    {
        // The game goes first, while the kernel it was created under is still up, in the reverse
        // order of SetUp.
        game->Release();
        KernelFixture::TearDown();
    }
    // The caller owns the one reference the new object starts with and must release it. The type
    // is given after allocation, through CreateAttributes, and it decides whether a player accepts
    // the object as a camera.
    Object* NewObject(u32 type)
    {
        Object* o = nullptr;
        Memory::Alloc<Object>(o, true, __FILE__, __LINE__, 0);
        o->CreateAttributes(type);
        return o;
    }
    // Closed with the fixture, after TearDown has shut the kernel down.
    QovTest::HeadlessWindow window;
    Game* game = nullptr;
};

TEST_F(GamePlayerTest, CamerasMustBeCameras)
{
    GamePlayer* player = game->CreatePlayer(3, 0, 0);
    ASSERT_NE(player, nullptr);
    Object* camera = NewObject(Object::kTypeCamera);
    Object* box = NewObject(Object::kTypeShape);
    player->SetMainCamera(camera);
    EXPECT_EQ(player->GetMainCamera(), camera);
    // One reference is the test's own from NewObject, the other is held by the player for its main
    // camera.
    EXPECT_EQ(camera->GetRefCount(), 2u);
    // Not a camera: no main camera at all, and the previous one is let go.
    player->SetMainCamera(box);
    EXPECT_EQ(player->GetMainCamera(), nullptr);
    // Refusing the box still dropped the player's reference, so 2 falls back to 1 and only the
    // test holds the camera.
    EXPECT_EQ(camera->GetRefCount(), 1u);
    player->SetActiveCamera(camera);
    EXPECT_TRUE(camera->IsActive());
    camera->Release();
    box->Release();
}

TEST_F(GamePlayerTest, SoundDiffusionList)
{
    GamePlayer* player = game->CreatePlayer(3, 0, 0);
    EXPECT_TRUE(player->AddUserToSoundDiffusionList(7));
    EXPECT_TRUE(player->GetFlags() & GamePlayer::kFlagSoundDiffusionChanged);
    // Cleared by hand so that the next add would show if it raised the flag again.
    player->ClearFlags(GamePlayer::kFlagSoundDiffusionChanged);
    // Adding a user already listed succeeds without changing anything: the count stays at 1 and
    // the changed flag stays down.
    EXPECT_TRUE(player->AddUserToSoundDiffusionList(7));
    EXPECT_EQ(player->GetSoundDiffusionList().GetCount(), 1u);
    EXPECT_FALSE(player->GetFlags() & GamePlayer::kFlagSoundDiffusionChanged);
    // A negative factor is clamped rather than refused, so -2 reads back as 0.
    player->SetSoundSourceRolloffFactor(-2.0f);
    EXPECT_EQ(player->GetSoundSourceRolloffFactor(), 0.0f);
}

TEST_F(GamePlayerTest, SetupCameraOnlyForTheLocalUserInTheCurrentScene)
{
    ASSERT_TRUE(game->AddReferencedScene(String("Level1"), 0));
    Scene* scene = game->GetReferencedScene(String("Level1"));
    game->Run();
    GamePlayer* local = game->GetCurrentPlayer();
    ASSERT_NE(local, nullptr);
    game->SetCurrentPlayerScene(scene);
    Object* camera = NewObject(Object::kTypeCamera);
    local->SetActiveCamera(camera);
    // Empties the scene's camera so that whatever is found there later can only come from
    // SetupCamera.
    scene->SetActiveCamera(nullptr);

    // The player has an active camera and its scene is current, yet SetupCamera must leave the
    // scene alone while the player is not local. Below, only the local flag changes, so it alone
    // accounts for the different result.
    local->SetLocal(false);
    local->SetupCamera();
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
    local->SetLocal(true);
    local->SetupCamera();
    EXPECT_EQ(scene->GetActiveCamera(), camera);
    camera->Release();
}

TEST_F(GamePlayerTest, DefaultIdentifierTakesEffectAfterRun)
{
    // Accepted before the game runs, but the player that Run brings in still has identifier 0.
    ASSERT_TRUE(game->SetDefaultPlayerID(9));
    game->Run();
    EXPECT_EQ(game->GetCurrentPlayerID(), 0u);

    ASSERT_TRUE(game->AddReferencedScene(String("Level1"), 0));
    Scene* scene = game->GetReferencedScene(String("Level1"));
    game->SetCurrentPlayerScene(scene);
    EXPECT_TRUE(scene->HasPlayer(0));
    EXPECT_TRUE(game->RunOneFrame());

    // On a running game the same call renumbers the current player at once: 9 is found and 0 no
    // longer is. The scene's own list catches up during the next RunOneFrame.
    ASSERT_TRUE(game->SetDefaultPlayerID(9));
    EXPECT_EQ(game->GetCurrentPlayerID(), 9u);
    ASSERT_NE(game->GetPlayer(9), nullptr);
    EXPECT_EQ(game->GetPlayer(0), nullptr);
    EXPECT_TRUE(game->RunOneFrame());
    // The next step takes the old identifier out of the scene's list.
    EXPECT_FALSE(scene->HasPlayer(0));
    EXPECT_TRUE(scene->HasPlayer(9));
}

TEST_F(GamePlayerTest, OverlayMoviePlayedByTheHostDrawsNothingButFramesGoOn)
{
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 320, 240));
    GFXRenderTarget* target = nullptr;
    k->GetGFXDevice()->GetRenderTarget(target);
    ASSERT_NE(target, nullptr);
    target->AddRef();
    k->SetMainRenderTarget(target);
    // Returning true tells the game that the host plays the movie itself, which is why no overlay
    // movie object exists after the play call succeeds.
    game->SetPlayOverlayExternalMovieCallback([](Game*, const String&, void*) { return true; }, nullptr);
    game->Run();
    ASSERT_TRUE(game->PlayOverlayExternalMovie(String("Intro")));
    EXPECT_EQ(game->GetOverlayMovie(), nullptr);

    // Recording starts after the setup, so gCalls is judged on the render alone.
    StartRecordingCalls();
    const unsigned swaps = window.GetSwapCount();
    k->SetCurrentGame(game);
    k->Render(true);
    k->SetCurrentGame(nullptr);
    EXPECT_TRUE(gCalls.empty());
    // The frame is still presented exactly once, even though no recorded call was made while
    // rendering it.
    EXPECT_EQ(window.GetSwapCount(), swaps + 1);

    // While the movie plays the HUD reads no input.
    gCalls.clear();
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "HUDTree::UpdateFromInput"), 0);
    // The HUD is not skipped altogether: its cursor shape is still set once in the frame, only the
    // input update is left out.
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "HUDTree::SetCursorShape"), 1);
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "Scene::RunOneFrame"), 0); // no current scene
    game->StopOverlayMovie();
    EXPECT_STREQ(game->GetOverlayMovieName().CStr(), "");
}

// Without a current scene, no scene is the current scene: refused, and the
// scene preloading goes on.
TEST_F(GamePlayerTest, NoSceneWithoutACurrentSceneLeavesThePreloading)
{
    ASSERT_TRUE(game->AddReferencedScene(String("B"), 0));
    Scene* b = game->GetReferencedScene(String("B"));
    ASSERT_TRUE(game->Run());
    ASSERT_EQ(game->GetCurrentPlayerScene(), nullptr);
    game->StartCurrentPlayerScenePreloading(b);
    // A status of -1 means that nothing is preloading, so any other value shows that B is under
    // way.
    ASSERT_NE(game->GetCurrentPlayerScenePreloadingStatus(), -1.0f);
    EXPECT_FALSE(game->StartCurrentPlayerScenePreloading(nullptr));
    EXPECT_NE(game->GetCurrentPlayerScenePreloadingStatus(), -1.0f);
    // Asking again for the scene already being preloaded counts as success.
    EXPECT_TRUE(game->StartCurrentPlayerScenePreloading(b));
}

// Calls repeated on a running game change only what they must: a second
// Run creates nothing, a scene referenced again under its name is held once,
// the current scene set again only cancels the preloading, and a movie named
// as the one playing (none: the empty name) asks nothing of the host.
TEST_F(GamePlayerTest, RepeatedCallsChangeOnlyWhatTheyMust)
{
    ASSERT_TRUE(game->AddReferencedScene(String("A"), 0));
    ASSERT_TRUE(game->AddReferencedScene(String("B"), 0));
    Scene* a = game->GetReferencedScene(String("A"));
    Scene* b = game->GetReferencedScene(String("B"));
    ASSERT_TRUE(game->Run());
    GamePlayer* player = game->GetCurrentPlayer();
    ASSERT_NE(player, nullptr);
    // Marks this player's environment. If a repeated call replaced the player or reset its
    // variables, the mark would be missing in the checks below.
    ASSERT_NE(player->AddEnvironmentVariable(String("mark")), nullptr);
    game->SetCurrentPlayerScene(a);
    game->StartCurrentPlayerScenePreloading(b);
    // Taken once A is both referenced and current, so a second hold on it by any case would show
    // as a higher count.
    const u32 heldA = a->GetRefCount();

    // Static so that the lambdas can reach it without a capture. It outlives the test body, hence
    // the explicit reset to 0 before use.
    static int hostCalls;
    hostCalls = 0;
    game->SetPlayOverlayExternalMovieCallback([](Game*, const String&, void*) { return ++hostCalls, true; }, nullptr);
    game->SetStopOverlayExternalMovieCallback([](Game*, void*) { ++hostCalls; }, nullptr);

    // One repeated call with the state expected after it; whatever must be the same for all cases
    // is checked in the loop instead.
    struct Case
    {
        const char* what;
        std::function<void()> act;
        u32 sceneCount;
        bool preloading;
    };
    // The order matters, as the cases share one game. The first three must leave B preloading, the
    // fourth cancels it by setting A again, and the last needs that cancelled state for a null
    // scene to be accepted.
    const Case cases[] = {
        {"run again", [&] { EXPECT_TRUE(game->Run()); }, 2, true},
        {"scene again", [&] { EXPECT_TRUE(game->AddReferencedScene(String("A"), 0)); }, 2, true},
        {"same movie", [&] { EXPECT_FALSE(game->PlayOverlayExternalMovie(String(""))); }, 2, true},
        {"same scene", [&] { game->SetCurrentPlayerScene(a); }, 2, false},
        // No scene while none preloads is the scene already preloading.
        {"no scene again", [&] { EXPECT_TRUE(game->StartCurrentPlayerScenePreloading(nullptr)); }, 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_TRUE(game->IsRunning());
        EXPECT_FALSE(game->IsPaused());
        EXPECT_EQ(game->GetPlayerCount(), 1u);
        EXPECT_EQ(game->GetCurrentPlayer(), player);
        EXPECT_NE(player->GetEnvironment().aVariables.Get(String("mark")), nullptr);
        EXPECT_EQ(game->GetCurrentPlayerScene(), a);
        EXPECT_EQ(game->GetReferencedScene(String("A")), a);
        EXPECT_EQ(a->GetRefCount(), heldA);
        EXPECT_EQ(game->GetReferencedSceneCount(), c.sceneCount);
        // Turns the status into a yes or no before comparing, since the progress value itself is
        // not what the case fixes.
        EXPECT_EQ(game->GetCurrentPlayerScenePreloadingStatus() != -1.0f, c.preloading);
        // Covers both callbacks: neither a play nor a stop request may reach the host.
        EXPECT_EQ(hostCalls, 0);
    }
}

TEST_F(GamePlayerTest, PackPathAndDirectory)
{
    // Backslashes are stored as forward slashes, and the directory keeps everything up to and
    // including the last slash, here "a/b/".
    game->SetPackPath(String("a\\b\\c.qpk"));
    EXPECT_STREQ(game->GetPackPath().CStr(), "a/b/c.qpk");
    EXPECT_STREQ(game->GetPackDirectory().CStr(), "a/b/");
    // A bare file name has no directory part, and the result is then "/" rather than an empty
    // string.
    game->SetPackPath(String("c.qpk"));
    EXPECT_STREQ(game->GetPackDirectory().CStr(), "/");
}

} // namespace
