// A game built into a pack with the engine's own writers, loaded through the
// game factory and stepped with its empty scenes; the order of the frame
// step is observed through the calls it makes into other subsystems.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "GameFixture.h"
#include "Support/GLDeviceFixture.h"

#include <algorithm>
#include <string>

#include <cstdio>

using namespace Halvane::EngineCore;
using namespace GameTests;

namespace {

class GameFrameTest : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        BuildPack();
    }
    void TearDown() override
    {
        if (game)
            game->Release();
        if (pak)
        {
            pak->Close();
            PakFile::Destroy(pak);
        }
        KernelFixture::TearDown();
    }

    // Saves a game with two scenes, packs it as "Games/Demo.gam" and
    // removes the loose file, so that only the pack can serve it.
    void BuildPack()
    {
        MakeFolder("Games");
        Game* g = nullptr;
        ASSERT_TRUE(Memory::Alloc<Game>(g, true, __FILE__, __LINE__, 0));
        g->SetName(String("Demo"));
        ASSERT_TRUE(g->AddReferencedScene(String("Level1"), 0));
        ASSERT_TRUE(g->AddReferencedScene(String("Level2"), 0));
        ASSERT_TRUE(g->Save());
        g->Release();

        const std::string loose = home + "Games/Demo.gam";
        PakFile builder;
        builder.SetPath(String("Demo"));
        ASSERT_TRUE(builder.AddFile(String("Games/Demo.gam"), String(loose.c_str()), false));
        ASSERT_TRUE(builder.BuildPakFile(String(""), String(dir.Path().c_str()), false, true));
        const std::string built = builder.GetBuiltPath().CStr();
        ASSERT_EQ(std::remove(loose.c_str()), 0);

        pak = PakFile::Create();
        ASSERT_NE(pak, nullptr);
        String gameName("Games/");
        ASSERT_TRUE(pak->LoadPakFile(String(built.c_str()), &gameName, String("gam"), 0, nullptr));
        EXPECT_STREQ(gameName.CStr(), "Demo");
        Kernel::GetInstance()->GetFileManager()->AddPakFile(pak);
        pak->SetUsePakSystem(true);
    }

    void LoadAndRun()
    {
        game = Kernel::GetInstance()->GetGameFactory()->GetGame(String("Demo"));
        ASSERT_NE(game, nullptr) << (gWarnings.empty() ? "" : gWarnings.back());
        ASSERT_EQ(game->GetReferencedSceneCount(), 2u);
        ASSERT_TRUE(game->Run());
        ASSERT_NE(game->GetCurrentPlayer(), nullptr);
        game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level1")));
    }

    // A main render target and an initialised device, so that frames draw.
    void ReadyDevice()
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), 320, 240));
        // The device's window target is the main render target, as the
        // client shell makes it.
        GFXRenderTarget* target = nullptr;
        k->GetGFXDevice()->GetRenderTarget(target);
        ASSERT_NE(target, nullptr);
        target->AddRef();
        k->SetMainRenderTarget(target);
    }

    // Closed with the fixture, after TearDown has shut the kernel down.
    QovTest::HeadlessWindow window;
    Game* game = nullptr;
    PakFile* pak = nullptr;
};

TEST_F(GameFrameTest, FrameStepOrder)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    Kernel* k = Kernel::GetInstance();
    ReadyDevice();
    ASSERT_FALSE(HasFatalFailure());

    StartRecordingCalls();
    const unsigned swapsBefore = window.GetSwapCount();
    ASSERT_TRUE(k->RunOneFrame());
    const std::vector<std::string> frame = {
        "INPDevice::Update",     "VIDDevice::Update",   "HUDTree::UpdateFromInput",
        "AIController::RunOneFrame", "Scene::RunOneFrame",
        "SceneDynamicsManager::RunOneFrame", "Scene::UpdateSensors", "Scene::UpdateOcean",
        "SceneSoundManager::RunOneFrame", "HUDTree::RunOneFrame",
        "SNDDevice::Update",     "MOVPlayer::Update",   "AIStack::CallGC(false)",
        "RendererHUDManager::DrawTree", "Renderer::Draw(scene)", "RendererHUDManager::Draw",
    };
    EXPECT_EQ(gCalls, frame);
    EXPECT_EQ(window.GetSwapCount(), swapsBefore + 1); // presented before the HUD and scene
    EXPECT_EQ(game->GetFrameCount(), 1u);

    // A scene unloaded during a frame rebuilds the Lua state at its end
    // instead of running the collector.
    game->UnloadReferencedScene(game->GetReferencedScene(String("Level2"))->GetID());
    gCalls.clear();
    ASSERT_TRUE(k->RunOneFrame());
    EXPECT_NE(std::find(gCalls.begin(), gCalls.end(), "AIStack::Reinit"), gCalls.end());
    EXPECT_EQ(std::find(gCalls.begin(), gCalls.end(), "AIStack::CallGC(false)"), gCalls.end());

    // A paused game is neither stepped nor drawn.
    game->Pause();
    gCalls.clear();
    ASSERT_TRUE(k->RunOneFrame());
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(GameFrameTest, RenderingOptionOffStillSwaps)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    Kernel* k = Kernel::GetInstance();
    ReadyDevice();
    ASSERT_FALSE(HasFatalFailure());
    game->SetOption(Game::kOptionRenderingEnabled, 0, true);
    StartRecordingCalls();
    const unsigned swapsBefore = window.GetSwapCount();
    ASSERT_TRUE(k->RunOneFrame());
    EXPECT_EQ(window.GetSwapCount(), swapsBefore + 1);
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "Renderer::Draw(scene)"), 0);
}

// Frames of a game that is paused or stopped, or that has nothing to draw:
// what is stepped, presented, drawn and timed.
TEST_F(GameFrameTest, WhatRunsOfAFrameThatDrawsNothing)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    Kernel* k = Kernel::GetInstance();
    ReadyDevice();
    ASSERT_FALSE(HasFatalFailure());
    game->SetPlayOverlayExternalMovieCallback([](Game*, const String&, void*) { return true; }, nullptr);

    enum Condition
    {
        kPaused,
        kRenderingOff,
        kMovieOfTheHost, // an overlay movie name without a movie object
        kStopped,
    };
    const struct
    {
        Condition condition;
        const char* label;
        bool stepped;
        unsigned swaps;
        bool timed;
    } cases[] = {
        {kPaused, "paused", false, 0, false},
        {kRenderingOff, "rendering off", true, 1, true},
        {kMovieOfTheHost, "movie of the host", true, 1, true},
        {kStopped, "stopped", false, 0, false},
    };
    for (const auto& c : cases)
    {
        switch (c.condition)
        {
        case kPaused: game->Pause(); break;
        case kRenderingOff: game->SetOption(Game::kOptionRenderingEnabled, 0, true); break;
        case kMovieOfTheHost: ASSERT_TRUE(game->PlayOverlayExternalMovie(String("Intro"))); break;
        case kStopped: game->Stop(); break;
        }
        const unsigned swaps = window.GetSwapCount();
        const f32 total = game->GetTotalFrameTime();
        const u32 frames = game->GetFrameCount();
        StartRecordingCalls();
        EXPECT_TRUE(k->RunOneFrame()) << c.label;
        EXPECT_EQ(game->GetFrameCount() != frames, c.stepped) << c.label;
        EXPECT_EQ(window.GetSwapCount(), swaps + c.swaps) << c.label;
        EXPECT_EQ(game->GetTotalFrameTime() > total, c.timed) << c.label;
        for (const std::string& call : gCalls)
            EXPECT_NE(call.rfind("Renderer", 0), 0u) << c.label << ": " << call;
        switch (c.condition)
        {
        case kPaused: game->Resume(); break;
        case kRenderingOff: game->SetOption(Game::kOptionRenderingEnabled, 1, true); break;
        case kMovieOfTheHost: game->StopOverlayMovie(); break;
        case kStopped: break;
        }
    }
}

Game* gReleasedInItsFrame = nullptr;
void ReleaseOnFirstCall(const char*, void*)
{
    if (Game* g = gReleasedInItsFrame)
    {
        gReleasedInItsFrame = nullptr;
        g->Release();
    }
}

// A game whose last outside reference goes during its own frame finishes
// its turn and leaves the list; the game after it still runs that frame.
TEST_F(GameFrameTest, AGameLeavingInItsFrameDoesNotHoldBackTheNext)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    Kernel* k = Kernel::GetInstance();
    ReadyDevice();
    ASSERT_FALSE(HasFatalFailure());
    Game* second = nullptr;
    ASSERT_TRUE(Memory::Alloc<Game>(second, true, __FILE__, __LINE__, 0));
    second->SetName(String("Second"));
    ASSERT_TRUE(second->Save());
    second->Release();
    GameFactory* factory = k->GetGameFactory();
    second = factory->GetGame(String("Second"));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->Run());
    ASSERT_EQ(factory->GetGameCount(), 2u);
    ASSERT_EQ(factory->GetGameAt(0), game);

    gReleasedInItsFrame = game;
    game = nullptr;
    CallTrace::SetCallback(&ReleaseOnFirstCall, nullptr);
    EXPECT_TRUE(k->RunOneFrame());
    CallTrace::SetCallback(nullptr, nullptr);
    EXPECT_EQ(gReleasedInItsFrame, nullptr);
    ASSERT_EQ(factory->GetGameCount(), 1u);
    EXPECT_EQ(factory->GetGameAt(0), second);
    EXPECT_EQ(second->GetFrameCount(), 1u);
    second->Release();
}

TEST_F(GameFrameTest, RestartAndStopInOneFrame)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    int stops = 0;
    game->SetStopCallback([](Game*, void* user) { ++*static_cast<int*>(user); }, &stops);
    game->RestartNextFrame();
    game->StopNextFrame();
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(game->IsRunning());
    EXPECT_EQ(game->GetPlayerCount(), 0u);
}

TEST_F(GameFrameTest, WithoutAPlayerOnlyInputMessagesAndSoundRun)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    game->DestroyAllPlayers();
    StartRecordingCalls();
    EXPECT_TRUE(game->RunOneFrame());
    const std::vector<std::string> frame = {"INPDevice::Update", "VIDDevice::Update", "SNDDevice::Update",
                                            "MOVPlayer::Update", "AIStack::CallGC(false)"};
    EXPECT_EQ(gCalls, frame);
}

// The listener looks down the camera's -Z axis, made unit length; an axis
// of squared length 1e-10 or less (a rotation too short to be one, left
// as it is by the transform) gives no direction at all rather than one
// blown up from rounding.
TEST_F(GameFrameTest, TheListenerLooksDownTheCamerasAxis)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    SNDDevice* sound = Kernel::GetInstance()->GetSNDDevice();
    ASSERT_TRUE(sound->Init());
    Object* camera = nullptr;
    ASSERT_TRUE(Memory::Alloc<Object>(camera, true, __FILE__, __LINE__, 0));
    camera->CreateAttributes(Object::kTypeCamera);
    GamePlayer* player = game->GetCurrentPlayer();
    player->SetActiveCamera(camera);
    const struct
    {
        Quaternion rotation;
        Vector3 forward;
    } rows[] = {
        // Half a turn about X: +Z goes to -Z.
        {Quaternion(1.0f, 0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f)},
        // The same turn at length 0.5 leaves the axis at length 0.25.
        {Quaternion(0.5f, 0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f)},
        // At length 1e-7 the axis is 1e-14 long.
        {Quaternion(1e-7f, 0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.rotation.x);
        camera->GetTransform().SetRotation(row.rotation, Transform::kParentSpace);
        ASSERT_TRUE(game->RunOneFrame());
        const Vector3 f = sound->GetListenerForward();
        EXPECT_NEAR(f.x, row.forward.x, 1e-6f);
        EXPECT_NEAR(f.y, row.forward.y, 1e-6f);
        EXPECT_NEAR(f.z, row.forward.z, 1e-6f);
    }
    player->SetActiveCamera(nullptr);
    camera->Release();
    sound->Shutdown();
}

TEST_F(GameFrameTest, RuntimeObjectIdentifiers)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    // The local user's main object took the first identifier.
    GamePlayer* player = game->GetCurrentPlayer();
    ASSERT_NE(player->GetMainObject(), nullptr);
    EXPECT_EQ(player->GetMainObject()->GetID(), 0x80000008u);
    const u32 next = game->GetNextRuntimeObjectID();

    Object* low = game->CreateRuntimeObject(nullptr, 0x80000005u);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->GetID(), 0x80000005u);
    EXPECT_EQ(game->GetNextRuntimeObjectID(), next);

    gWarnings.clear();
    EXPECT_EQ(game->CreateRuntimeObject(nullptr, 0x80000005u), nullptr);
    EXPECT_EQ(gWarnings.size(), 2u);
    EXPECT_EQ(game->CreateRuntimeObject(nullptr, 5u), nullptr);

    EXPECT_TRUE(game->DestroyRuntimeObject(0x80001000u, true, true));
    EXPECT_FALSE(game->DestroyRuntimeObject(0x80001000u, false, true));

    // A group destroyed later queues its members before itself.
    Object* group = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(group, nullptr);
    group->CreateAttributes(Object::kTypeGroup);
    Object* child = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_TRUE(group->AddSubObject(child));
    EXPECT_TRUE(game->DestroyRuntimeObject(group->GetID(), true, true));
    ASSERT_EQ(game->GetRuntimeObjectsToDestroyCount(), 2u);
    EXPECT_EQ(game->GetRuntimeObjectToDestroyAt(0), child->GetID());
    EXPECT_EQ(game->GetRuntimeObjectToDestroyAt(1), group->GetID());
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(game->GetRuntimeObjectsToDestroyCount(), 0u);
    EXPECT_EQ(game->GetObject(0x80000005u, 0), low);

    game->DestroyAllRuntimeObjects();
    EXPECT_EQ(game->GetRuntimeObjectCount(), 0u);
    EXPECT_EQ(game->GetNextRuntimeObjectID(), Game::kFirstRuntimeID);
}

// A walker destroyed with its runtime object, at once or at the end of the
// frame, leaves none of its nodes occupied.
TEST_F(GameFrameTest, ADestroyedWalkerFreesItsNodes)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    Scene* level1 = game->GetReferencedScene(String("Level1"));
    SceneNavigationManager& nav = *level1->GetNavigationManager();
    for (int x = 0; x < 3; ++x)
        ASSERT_TRUE(nav.AddNode(Vector3((f32)x, 0.0f, 0.0f)));
    nav.Remesh();
    ASSERT_EQ(nav.GetNodeCount(), 3u);
    for (const bool deferred : {false, true})
    {
        Object* o = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        ASSERT_NE(o, nullptr);
        ASSERT_TRUE(level1->AddObject(o, false));
        ASSERT_TRUE(o->CreateNAVController());
        o->GetNAVController()->SetCurrentNode(1);
        ASSERT_NE(nav.GetNode(1).iFlags & SceneNavigationManager::kNodeFlagOccupied, 0) << deferred;
        EXPECT_TRUE(game->DestroyRuntimeObject(o->GetID(), deferred, true));
        if (deferred)
        {
            EXPECT_TRUE(game->RunOneFrame());
        }
        for (u32 i = 0; i < 3; ++i)
            EXPECT_EQ(nav.GetNode(i).iFlags & SceneNavigationManager::kNodeFlagOccupied, 0) << deferred << " " << i;
    }
}

} // namespace

namespace {

// Unloading a scene at the end of a frame destroys the runtime objects in it
// (and no other), gives the next runtime identifier back and rebuilds the
// Lua state; the identifier is recomputed from what is left, queued
// destructions included.
TEST_F(GameFrameTest, UnloadingASceneDestroysItsRuntimeObjects)
{
    LoadAndRun();
    ASSERT_FALSE(HasFatalFailure());
    Scene* level1 = game->GetReferencedScene(String("Level1"));
    Scene* level2 = game->GetReferencedScene(String("Level2"));
    const u32 mainObject = game->GetCurrentPlayer()->GetMainObject()->GetID();
    auto create = [&](u32 id, Scene* scene) {
        Object* o = game->CreateRuntimeObject(nullptr, id);
        EXPECT_NE(o, nullptr) << std::hex << id;
        if (o && scene)
        {
            EXPECT_TRUE(scene->AddObject(o, false));
        }
        return o ? o->GetID() : 0u;
    };
    const u32 kept = create(0x80000010u, level1);
    const u32 loose = create(0x80000011u, nullptr);
    create(0x80000020u, level2);
    create(0x80000300u, level2);
    create(Game::kRuntimeIDFlag, level2);
    EXPECT_EQ(game->GetNextRuntimeObjectID(), 0x80000302u);
    const u32 level2Objects = level2->GetObjectCount();
    const u32 count = game->GetRuntimeObjectCount();

    game->UnloadReferencedScene(level2->GetID());
    game->UnloadReferencedScene(level2->GetID()); // queued once
    StartRecordingCalls();
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(game->GetRuntimeObjectCount(), count - 3);
    EXPECT_EQ(level2->GetObjectCount(), level2Objects - 3);
    for (u32 id : {mainObject, kept, loose})
        EXPECT_NE(game->GetObject(id, 0), nullptr) << std::hex << id;
    for (u32 id : {0x80000020u, 0x80000300u, 0x80000301u})
        EXPECT_EQ(game->GetObject(id, 0), nullptr) << std::hex << id;
    EXPECT_EQ(game->GetNextRuntimeObjectID(), 0x80000012u);
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "AIStack::Reinit"), 1);
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "AIStack::CallGC(false)"), 0);

    // The next frame has nothing to unload: only the collector runs.
    gCalls.clear();
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "AIStack::Reinit"), 0);
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "AIStack::CallGC(false)"), 1);

    // A destruction still queued keeps its identifier from being reused.
    create(0x80000200u, nullptr);
    EXPECT_TRUE(game->DestroyRuntimeObject(0x80000200u, true, true));
    game->AdjustNextValidRuntimeObjectID();
    EXPECT_EQ(game->GetNextRuntimeObjectID(), 0x80000201u);
    EXPECT_TRUE(game->RunOneFrame());
    game->AdjustNextValidRuntimeObjectID();
    EXPECT_EQ(game->GetNextRuntimeObjectID(), 0x80000012u);
    game->DestroyAllRuntimeObjects();
    game->AdjustNextValidRuntimeObjectID();
    EXPECT_EQ(game->GetNextRuntimeObjectID(), Game::kFirstRuntimeID);
}

} // namespace
