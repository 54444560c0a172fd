// The game's frame step: input, users joining and leaving, HUD, AI
// messages, user AI, scene, HUD, sound listener, deferred destructions,
// scene unloads and the Lua collector, in that order.
#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

bool Game::RunOneFrame()
{
    Kernel* kernel = Kernel::GetInstance();
    if (m_bRestartNextFrame)
    {
        Stop();
        Run();
        m_bRestartNextFrame = false;
    }
    if (m_bStopNextFrame)
    {
        Stop();
        if (m_pHost->Provides(GameHost::kCallStop))
            m_pHost->Stop(this);
        m_bStopNextFrame = false;
        return true;
    }
    if (kernel->GetWillShutdown())
        return true;

    if (kernel->GetINPDevice())
        kernel->GetINPDevice()->Update();
    if (kernel->GetVIDDevice())
        kernel->GetVIDDevice()->Update();

    if (!m_sOverlayMovieName.IsEmpty() && m_pOverlayMovie && m_pOverlayMovie->GetPlaybackProgress() >= 1.0f)
        StopOverlayMovie();

    // A frame run from inside another's flush (a host hook calling the
    // frame) gives the current game back when it ends: left at none, the
    // rest of that flush would find no game and its events would be lost.
    // Whoever made the previous game current holds a reference to it.
    Game* const previous = kernel->GetCurrentGame();
    kernel->SetCurrentGame(this);
    // Keeps this game alive until the step ends, even if a handler drops
    // the last outside reference.
    AddRef();

    if (m_iFrameCount != 0)
    {
        // Leaves first: a player that left and came back within one frame
        // is in both lists, and is present.
        HandleNewDisconnectedPlayers();
        HandleNewConnectedPlayers();
        UpdateCurrentPlayerScenePlayerList();
    }

    GamePlayer* player = GetCurrentPlayer();
    if (player && player->GetHUDTree())
    {
        if (!m_sOverlayMovieName.IsEmpty())
            player->GetHUDTree()->SetCursorShape(0);
        else
            player->GetHUDTree()->UpdateFromInput(kernel->GetINPDevice(), this);
    }

    const f32 t = m_fLastFrameTime;
    if (m_pMessageManager)
    {
        m_pMessageManager->UpdateAIPendingMessages(t);
        m_pMessageManager->FlushAIMessages();
        // A resume from inside the flush (not a frame nested in it): the
        // game has now heard its pause and its resume in turn.
        if (m_bResumeAfterFlush && !m_pMessageManager->IsFlushing())
        {
            m_bResumeAfterFlush = false;
            if (!m_bPaused)
                ResumeDevices();
        }
    }

    bool result = true;
    player = GetCurrentPlayer();
    if (player)
    {
        if (m_pPreloadingScene)
            m_pPreloadingScene->StepPreloading();
        if (m_bRunning && player->GetAIController())
            result = player->GetAIController()->RunOneFrame(t);
        if (m_bRunning && m_pCurrentPlayerScene)
            m_pCurrentPlayerScene->RunOneFrame(t);
        if (m_bRunning && player->GetHUDTree())
            player->GetHUDTree()->RunOneFrame(t, this);
    }

    if (!kernel->GetWillShutdown())
    {
        player = GetCurrentPlayer();
        Vector3 position(0.0f, 0.0f, 0.0f), forward(0.0f, 0.0f, -1.0f), up(0.0f, 1.0f, 0.0f);
        Object* camera = nullptr;
        if (player)
            camera = player->GetActiveCamera() ? player->GetActiveCamera() : player->GetMainCamera();
        if (player && camera && m_pCurrentPlayerScene)
        {
            position = camera->GetGlobalTranslation();
            forward = -camera->GetGlobalZAxis().GetNormalized();
            up = camera->GetGlobalYAxis();
        }
        if (kernel->GetSNDDevice())
            kernel->GetSNDDevice()->Update(position, forward, up);
        if (kernel->GetMOVPlayer())
            kernel->GetMOVPlayer()->Update();

        while (m_aRuntimeObjectsToDestroy.GetCount())
        {
            const u32 id = m_aRuntimeObjectsToDestroy.GetLast();
            DestroyRuntimeObject(id, false, true);
            // The destruction may have queued nothing or removed entries;
            // only the entry looked at is dropped.
            if (m_aRuntimeObjectsToDestroy.GetCount())
                m_aRuntimeObjectsToDestroy.RemoveLast();
        }

        const bool unloads = m_aScenesToUnload.GetCount() != 0;
        while (m_aScenesToUnload.GetCount())
        {
            const u32 sceneID = m_aScenesToUnload.GetLast();
            if (Scene* scene = GetReferencedSceneByID(sceneID))
            {
                DestroyRuntimeObjectsOfScene(scene);
                AdjustNextValidRuntimeObjectID();
                scene->Clear();
            }
            m_aScenesToUnload.RemoveLast();
        }
        if (m_pAIStack)
        {
            if (unloads)
                m_pAIStack->Reinit();
            else
                m_pAIStack->CallGC(false);
        }
    }

    ++m_iFrameCount;
    kernel->SetCurrentGame(previous);
    Release();
    return result;
}

// ---------------------------------------------------------------------------
// Application and user messages

namespace {

// Whether the instance's onInit ran (delivering a message to it first would
// run it) and, when its model has one, its code loaded.
bool HasStartedWhole(const AIInstance* instance)
{
    if (!instance->IsInitialized())
        return false;
    const AIHandler* onInit = instance->GetModel()->GetBuiltInHandler(0);
    return !onInit || onInit->IsCustom() || onInit->IsEmpty() || onInit->GetScript() || onInit->GetNativeProc();
}

} // namespace

template <typename Send> void Game::SendToLocalUserModels(const char* handler, Send send, bool startedOnly)
{
    GamePlayer* player = GetCurrentPlayer();
    if (!player || !player->GetAIController() || !m_pMessageManager)
        return;
    AIController* controller = player->GetAIController();
    const String name(handler);
    for (u32 i = 0; i < controller->GetAIInstanceCount(); ++i)
    {
        AIInstance* instance = controller->GetAIInstanceAt(i);
        if (!instance || !instance->IsRunning() || !instance->GetModel())
            continue;
        AIHandler* h = instance->GetModel()->GetHandler(name);
        if (!h || h->IsCustom())
            continue;
        if (startedOnly && !HasStartedWhole(instance))
            continue;
        send(player, name, instance->GetModel()->GetLuaName());
    }
}

template <typename ForEachUser> void Game::SendUserMessages(const char* handler, ForEachUser forEachUser)
{
    SendToLocalUserModels(handler, [&](GamePlayer* player, const String& name, const String& model) {
        forEachUser([&](u32 userID) {
            m_pMessageManager->PushMessageArgument(name);
            m_pMessageManager->PushMessageArgument((float)userID);
            m_pMessageManager->SendAIMessage(player, model, MessageManager::kTypeUserHandler);
        });
    });
}

void Game::SendOnApplicationMessage(const char* handler, bool startedOnly)
{
    if (!GetCurrentPlayer() || !m_pMessageManager)
        return;
    SendToLocalUserModels(
        handler,
        [&](GamePlayer* player, const String& name, const String& model) {
            m_pMessageManager->PushMessageArgument(name);
            m_pMessageManager->SendAIMessage(player, model, MessageManager::kTypeUserHandler);
        },
        startedOnly);
    Log::MessageF(LogCategory::kGame, "Sent application message: %s", handler);
}

// Games save the user's environment here. An instance that never started
// (the game stopped before its first step) would run its onInit only now,
// after the quit, and save what that sets; one whose onInit did not load (a
// damaged pack) never read the save it would overwrite. Neither hears it:
// what a game that did not start says must not replace the user's saves.
void Game::SendOnApplicationWillQuit() { SendOnApplicationMessage("onApplicationWillQuit", true); }
void Game::SendOnApplicationWillPause() { SendOnApplicationMessage("onApplicationWillPause"); }
void Game::SendOnApplicationHasResumed() { SendOnApplicationMessage("onApplicationHasResumed"); }

// ---------------------------------------------------------------------------
// Users entering and leaving the session and the current scene

void Game::HandleNewConnectedPlayers()
{
    GamePlayer* player = GetCurrentPlayer();
    if (m_aNewlyConnectedPlayers.GetCount() == 0 || !player)
        return;
    const u32 local = player->GetID();
    SendUserMessages("onUserEnterSession", [&](auto visit) {
        for (u32 i = 0; i < m_aNewlyConnectedPlayers.GetCount(); ++i)
            if (m_aNewlyConnectedPlayers.GetKeyAt(i) != local)
                visit(m_aNewlyConnectedPlayers.GetKeyAt(i));
    });
    m_aNewlyConnectedPlayers.RemoveAll(false);
}

void Game::HandleNewDisconnectedPlayers()
{
    GamePlayer* player = GetCurrentPlayer();
    if (m_aNewlyDisconnectedPlayers.GetCount() == 0 || !player)
        return;
    const u32 local = player->GetID();
    SendUserMessages("onUserLeaveSession", [&](auto visit) {
        for (u32 i = 0; i < m_aNewlyDisconnectedPlayers.GetCount(); ++i)
            if (m_aNewlyDisconnectedPlayers.GetKeyAt(i) != local)
                visit(m_aNewlyDisconnectedPlayers.GetKeyAt(i));
    });
    // A user that left and came back since the last announcement is in both
    // lists with its identifier still in the scene's list: the scene update
    // would keep it there silently, and a script that forgot the user on its
    // session leave would never be told it is back in its scene. It leaves
    // the scene here, between its session leave and enter; the update adds
    // it again if its new player is in the scene.
    if (Scene* scene = m_pCurrentPlayerScene)
        for (u32 i = 0; i < m_aNewlyDisconnectedPlayers.GetCount(); ++i)
        {
            const u32 id = m_aNewlyDisconnectedPlayers.GetKeyAt(i);
            if (id == local || !m_aNewlyConnectedPlayers.Contains(id) || !scene->HasPlayer(id))
                continue;
            LeaveCurrentPlayerScene(id);
        }
    m_aNewlyDisconnectedPlayers.RemoveAll(false);
}

void Game::LeaveCurrentPlayerScene(u32 id)
{
    m_pCurrentPlayerScene->RemovePlayer(id);
    SendUserMessages("onUserLeaveScene", [&](auto visit) { visit(id); });
}

void Game::AnnounceEnteringPlayers()
{
    if (m_iFrameCount == 0)
        return;
    HandleNewDisconnectedPlayers();
    HandleNewConnectedPlayers();
    UpdateCurrentPlayerScenePlayerList();
}

void Game::UpdateCurrentPlayerScenePlayerList()
{
    GamePlayer* player = GetCurrentPlayer();
    Scene* scene = m_pCurrentPlayerScene;
    if (!player || !scene)
        return;
    const u32 s = player->GetCurrentSceneID();
    const u32 local = player->GetID();
    auto sendToModels = [&](const char* handler, u32 id) {
        SendUserMessages(handler, [&](auto visit) { visit(id); });
    };

    // Player by player: each one entering is added, then every model hears of it.
    for (u32 i = 0; i < m_aPlayers.GetCount(); ++i)
    {
        GamePlayer* p = m_aPlayers.GetValueAt(i);
        if (!p || p->GetCurrentSceneID() != s || scene->HasPlayer(p->GetID()))
            continue;
        const u32 id = p->GetID();
        scene->AddPlayer(id);
        if (id != local)
            sendToModels("onUserEnterScene", id);
    }
    u32 i = 0;
    while (i < scene->GetPlayers().GetCount())
    {
        const u32 id = scene->GetPlayers()[i];
        GamePlayer* p = GetPlayer(id);
        if (p && p->GetCurrentSceneID() == s)
        {
            ++i;
            continue;
        }
        scene->RemovePlayer(id); // the list closes up
        if (id != local)
            sendToModels("onUserLeaveScene", id);
    }
}

} // namespace EngineCore
} // namespace Halvane
