#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/EditionLevel/EditionData.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDDestroyGeneration.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Video/DVProcessor.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

namespace {


void DefaultSleep(u32 microseconds)
{
    usleep(microseconds);
}

Game::SleepFunction pFrameSleep = &DefaultSleep;

u32 SceneKey(const String& name)
{
    return Crc32::Compute(name.GetTextLength(), name.CStr());
}

// Makes the game the kernel's current game for the lifetime of the guard,
// then restores the game that was current before (none between frames): a
// stop or reset reached while another game's step runs would otherwise leave
// the rest of that step, its scripts included, with no current game.
struct CurrentGameScope
{
    Game* pPrevious;
    explicit CurrentGameScope(Game* game) : pPrevious(Kernel::GetInstance()->GetCurrentGame())
    {
        if (pPrevious)
            pPrevious->AddRef();
        Kernel::GetInstance()->SetCurrentGame(game);
    }
    ~CurrentGameScope()
    {
        Kernel::GetInstance()->SetCurrentGame(pPrevious);
        if (pPrevious)
            pPrevious->Release();
    }
};

} // namespace

void Game::SetFrameTimerSleepFunction(SleepFunction fn)
{
    pFrameSleep = fn ? fn : &DefaultSleep;
}

Game::Game()
    : m_bRunning(false), m_bPaused(false), m_bRestartNextFrame(false), m_bStopNextFrame(false),
      m_pMessageManager(nullptr), m_pAIStack(nullptr), m_iCurrentPlayerID(kNoPlayer), m_iDefaultPlayerID(0),
      m_pCurrentPlayerScene(nullptr), m_pPreloadingScene(nullptr), m_iNextRuntimeObjectID(kFirstRuntimeID),
      m_pPlayerMainObjectModel(nullptr), m_pPlayerMainCameraModel(nullptr), m_pEditionData(nullptr),
      m_fLastFrameTime(0.03f), m_fAverageFrameTime(0.03f), m_fTotalFrameTime(0.0f), m_fMinFrameTime(0.0001f),
      m_fMaxFrameTime(0.1f), m_iFrameCount(0),
      m_iHeaderKind((u8)Kernel::GetInstance()->GetResourceHeaderKind()), m_iStoredFlag(0), m_iGameIdentifier(0),
      m_pOverlayMovie(nullptr), m_pHost(GameHost::GetDefault()), m_oCallbackHost(),
      m_bNativePluginsForcedLoaded(false)
{
    Kernel* kernel = Kernel::GetInstance();
    m_sNativePluginsDirectory = kernel->GetHomeDirectory() + "Plugins/";
    for (u32 i = 0; i < kOptionCount; ++i)
        m_aOptions[i] = 0;
    static const u32 kDefaults[][2] = {{1, 1},  {4, 0},     {9, 0},  {10, 1}, {11, 2}, {12, 0}, {13, 0},
                                       {16, 4}, {17, 1024}, {18, 1}, {19, 0}, {20, 0}, {21, 1}, {25, 1}};
    for (const auto& d : kDefaults)
        SetOption(d[0], d[1], true);
    CreateMessageManager();
    CreateEditionData();
    if (Memory::Alloc<AIStack>(m_pAIStack, true, __FILE__, __LINE__, 11))
    {
        m_pAIStack->SetGame(this);
        m_pAIStack->LoadScriptAPI(kernel->GetAIScriptAPI());
        m_pAIStack->LoadNativeAPI(kernel->GetAINativeAPI());
    }
    if (kernel->GetMode() == Kernel::kModeEditor)
        m_sPackDirectory = kernel->GetHomeDirectory();
}

Game::~Game()
{
    const f32 average = m_fAverageFrameTime;
    Log::MessageF(LogCategory::kNone, "Average FPS : %f",
                  std::fabs(average) < 0.000001f ? 0.0 : (double)(1.0f / average));
    ReleaseContent();
    if (MOVPlayer* player = MOVPlayer::GetInstance())
        player->HoldMovies(this, false); // a later game may take this address
    DestroyEditionData();
    DestroyMessageManager();
    m_bNativePluginsForcedLoaded = false;
    UnregisterAllNativePlugins();
    if (GameFactory* factory = GetFactory())
        factory->RemoveGame(this);
    Memory::Free<AIStack>(m_pAIStack, true);
    m_aFrameTimeSamples.Destroy();
}

void Game::Release()
{
    if (m_iRefCount > 1)
    {
        --m_iRefCount;
        return;
    }
    m_iRefCount = 0;
    Game* self = this;
    Memory::Free<Game>(self, true);
}

GameFactory* Game::GetFactory()
{
    return Kernel::GetInstance()->GetGameFactory();
}

bool Game::CreateMessageManager()
{
    if (m_pMessageManager)
        return true;
    if (!Memory::Alloc<MessageManager>(m_pMessageManager, true, __FILE__, __LINE__, 15))
        return false;
    m_pMessageManager->SetHost(m_oCallbackHost.GetShellHost(m_pHost));
    return true;
}

void Game::DestroyMessageManager()
{
    if (m_pMessageManager)
        m_pMessageManager->ClearArgumentSlots();
    Memory::Free<MessageManager>(m_pMessageManager, true);
}

bool Game::CreateEditionData()
{
    DestroyEditionData();
    return Memory::Alloc<GameEditionData>(m_pEditionData, true, __FILE__, __LINE__, 0);
}

void Game::DestroyEditionData()
{
    Memory::Free<GameEditionData>(m_pEditionData, true);
}

// ---------------------------------------------------------------------------
// Lifecycle

bool Game::Run()
{
    Kernel* kernel = Kernel::GetInstance();
    if (!m_bRunning && !m_bPaused)
    {
        Reset();
        if (!RegisterAllNativePlugins())
            Log::Warning(LogCategory::kGame, "Could not register all referenced native plugins !");
        CreatePlayer(m_iDefaultPlayerID, kRuntimeIDFlag, kRuntimeIDFlag);
        m_iCurrentPlayerID = m_iDefaultPlayerID;
        if (GamePlayer* player = GetCurrentPlayer())
        {
            for (u32 i = 0; i < m_aReferencedScenes.GetCount(); ++i)
                if (Scene* scene = m_aReferencedScenes.GetValueAt(i).pScene)
                    scene->Reinit();
            if (player->GetHUDTree())
                player->GetHUDTree()->Reset();
            if (player->GetAIController())
                player->GetAIController()->Reinit();
        }
        if (kernel->GetDVProcessor())
            kernel->GetDVProcessor()->Pause(false);
    }
    m_bPaused = false;
    m_bRunning = true;
    return true;
}

void Game::Stop()
{
    if (m_bRunning || m_bPaused)
    {
        CurrentGameScope scope(this);
        if (m_pMessageManager)
            m_pMessageManager->Reset();
        m_bStopping = true;
        SendOnApplicationWillQuit();
        if (m_pMessageManager)
            m_pMessageManager->FlushAIMessages();
        m_bStopping = false;
    }
    Reset();
}

void Game::Pause()
{
    // A game that is quitting (a host callback pausing on the quit message)
    // is not paused: its pause message would follow the quit, and the muted
    // sound would outlive the stop's reset into the next game.
    if (m_bPausing && m_bPauseCalledOff && !m_bStopping)
    {
        // Asked for again after a resume called the pause in progress off
        // (both from inside its flush): the pause takes hold after all, and
        // the game hears it after that resume. Refused, the host's last call
        // would be lost and the game run although it was paused.
        m_bPauseCalledOff = false;
        CurrentGameScope scope(this);
        SendOnApplicationWillPause();
        return;
    }
    if (!m_bRunning || m_bPaused || m_bPausing || m_bStopping)
        return;
    Kernel* kernel = Kernel::GetInstance();
    CurrentGameScope scope(this);
    m_bPausing = true;
    const u32 resets = m_iResets;
    SendOnApplicationWillPause();
    // Inside the frame's own flush (a host callback pausing on a record)
    // this delivers nothing: that flush delivers the message in its turn.
    if (m_pMessageManager)
        m_pMessageManager->FlushAIMessages();
    m_bPausing = false;
    // Stopped from inside the flush and not run again: taking hold now
    // would leave the stopped game marked paused and muted, and the next
    // run would skip its start (no user, no scene) and stay silent. Run
    // again (a restart the game's script asked for, carried out by a frame
    // a host hook ran, or the host's own stop and run), the game is paused
    // as asked: left running, it would hear the host's later resume with
    // no pause before it.
    if (resets != m_iResets && !m_bRunning)
        return;
    // A resume from inside the flush called the pause off (see Resume):
    // taking hold now would leave the game paused and muted after it.
    if (m_bPauseCalledOff)
    {
        m_bPauseCalledOff = false;
        return;
    }
    m_bResumeAfterFlush = false;
    m_bPaused = true;
    m_bRunning = false;
    if (kernel->GetSNDDevice())
        kernel->GetSNDDevice()->Mute(true);
    if (kernel->GetDVProcessor())
        kernel->GetDVProcessor()->Pause(true);
    if (kernel->GetMOVPlayer())
        kernel->GetMOVPlayer()->HoldMovies(this, true);
}

void Game::Resume()
{
    if (!m_bRunning && !m_bPaused)
    {
        Run();
        return;
    }
    if (m_bPausing)
    {
        // Asked for from inside the pause's own flush: the pause is called
        // off, and the game hears its resume after its pause. Otherwise the
        // pause would take hold after the resume and leave the game paused
        // and muted.
        m_bPauseCalledOff = true;
        SendOnApplicationHasResumed();
        return;
    }
    const bool wasPaused = m_bPaused;
    m_bRunning = true;
    m_bPaused = false;
    // From inside a flush (a host hook that pauses and resumes) the game
    // has not yet heard its pause message: let go at once, the pause loop
    // that message starts was heard, and what it pauses played meanwhile.
    // The frame lets go once the flush is over.
    if (wasPaused && m_pMessageManager && m_pMessageManager->IsFlushing())
        m_bResumeAfterFlush = true;
    else
        ResumeDevices();
    SendOnApplicationHasResumed();
}

void Game::ResumeDevices()
{
    Kernel* kernel = Kernel::GetInstance();
    if (kernel->GetDVProcessor())
        kernel->GetDVProcessor()->Pause(false);
    if (kernel->GetMOVPlayer())
        kernel->GetMOVPlayer()->HoldMovies(this, false);
    if (kernel->GetSNDDevice())
        kernel->GetSNDDevice()->Mute(false);
}

bool Game::Reset()
{
    Kernel* kernel = Kernel::GetInstance();
    m_oFrameTimer.Reset();
    ResetAverageFrameTimeSampleQueue(16);
    {
        CurrentGameScope scope(this);
        if (m_pMessageManager)
            m_pMessageManager->Reset();
        if (kernel->GetDVProcessor())
        {
            kernel->GetDVProcessor()->Reset();
            kernel->GetDVProcessor()->Pause(true);
        }
        StopOverlayMovie();
        if (kernel->GetMOVPlayer())
        {
            kernel->GetMOVPlayer()->HoldMovies(this, false);
            kernel->GetMOVPlayer()->Reset();
        }
        if (kernel->GetSNDDevice())
            kernel->GetSNDDevice()->Reset();
        if (kernel->GetVIDDevice())
            kernel->GetVIDDevice()->Reset();
        DestroyAllPlayers();
        DestroyAllRuntimeObjects();
        RemoveAllObjectModelsForcedToBeLoaded();
        RemoveAllResourcesForcedToBeLoaded();
        UnloadAllReferencedScenes();
        UnregisterAllNativePlugins();
    }
    m_iDefaultPlayerID = 0;
    m_bRunning = false;
    m_bPaused = false;
    // A pause in progress (this reset came from its flush) is over: a pause
    // asked for after it is one of its own, and a resume asked for before
    // it called off nothing that is left.
    m_bPausing = false;
    m_bPauseCalledOff = false;
    m_bResumeAfterFlush = false;
    ++m_iResets;
    m_fTotalFrameTime = 0.0f;
    m_iFrameCount = 0;
    return true;
}

void Game::ReleaseContent()
{
    StopOverlayMovie();
    DestroyAllPlayers();
    DestroyAllRuntimeObjects();
    RemoveAllObjectModelsForcedToBeLoaded();
    RemoveAllResourcesForcedToBeLoaded();
    RemoveAllPlayerMainAIModels();
    SetPlayerMainObjectModel(nullptr);
    SetPlayerMainCameraModel(nullptr);
    RemoveAllReferencedScenes();
}

bool Game::Reload()
{
    ReleaseContent();
    UnregisterAllNativePlugins();
    return Load();
}

// ---------------------------------------------------------------------------
// Frame timer

void Game::UpdateFrameTimer()
{
    m_oFrameTimer.Update();
    const f32 measured = m_oFrameTimer.GetElapsed();
    m_fLastFrameTime = measured;
    if (measured < m_fMinFrameTime)
    {
        // The rest of the minimum, truncated to whole milliseconds (a frame
        // less than 1 ms short does not sleep), in microseconds.
        pFrameSleep((u32)((m_fMinFrameTime - measured) * 1000.0f) * 1000u);
    }
    if (m_fLastFrameTime > m_fMaxFrameTime)
        m_fLastFrameTime = m_fMaxFrameTime;
    if (m_fLastFrameTime < m_fMinFrameTime)
        m_fLastFrameTime = m_fMinFrameTime;
    m_fTotalFrameTime += m_fLastFrameTime;
    m_oFrameTimer.Reset();

    if (m_aFrameTimeSamples.GetCapacity() == 0)
    {
        m_fAverageFrameTime = m_fLastFrameTime;
        return;
    }
    if (m_aFrameTimeSamples.GetCount() == m_aFrameTimeSamples.GetCapacity())
    {
        f32 dropped;
        m_aFrameTimeSamples.Pop(dropped);
    }
    m_aFrameTimeSamples.Push(m_fLastFrameTime);

    const u32 n = m_aFrameTimeSamples.GetCount();
    u32 smallest = 0, largest = 0;
    f32 smallestValue = FLT_MAX, largestValue = FLT_MIN;
    for (u32 i = 0; i < n; ++i)
    {
        const f32 v = m_aFrameTimeSamples.GetAt(i);
        if (v < smallestValue)
        {
            smallestValue = v;
            smallest = i;
        }
        if (v > largestValue)
        {
            largestValue = v;
            largest = i;
        }
    }
    f32 sum = 0.0f;
    u32 used = 0;
    for (u32 i = 0; i < n; ++i)
    {
        if (i == smallest || i == largest)
            continue;
        sum += m_aFrameTimeSamples.GetAt(i);
        ++used;
    }
    m_fAverageFrameTime = used ? sum / (f32)used : m_fLastFrameTime;
}

void Game::ResetAverageFrameTimeSampleQueue(u32 n)
{
    if (n < 3)
        n = 3;
    if (n > 64)
        n = 64;
    m_aFrameTimeSamples.Empty();
    if (m_aFrameTimeSamples.GetCapacity() != n)
    {
        m_aFrameTimeSamples.Destroy();
        m_aFrameTimeSamples.Create(n);
    }
}

void Game::SetMinFrameTime(f32 t)
{
    m_fMinFrameTime = t < 0.0001f ? 0.0001f : t;
}

void Game::SetMaxFrameTime(f32 t)
{
    m_fMaxFrameTime = t > 1.0f ? 1.0f : t;
}

void Game::SetTotalFrameTime(f32 t)
{
    m_fTotalFrameTime = t <= 0.0f ? 0.0f : t;
}

// ---------------------------------------------------------------------------
// Players

GamePlayer* Game::GetPlayer(u32 id) const
{
    GamePlayer* const* found = m_aPlayers.Get(id);
    return found ? *found : nullptr;
}

GamePlayer* Game::CreatePlayer(u32 id, u32 mainObjectID, u32 mainCameraID)
{
    if (GamePlayer* existing = GetPlayer(id))
        return existing;
    if (!m_aPlayers.Add(id, nullptr))
        return nullptr;
    GamePlayer* player = nullptr;
    if (!Memory::Alloc<GamePlayer>(player, true, __FILE__, __LINE__, 0))
    {
        m_aPlayers.Remove(id);
        return nullptr;
    }
    m_aPlayers.Set(id, player);
    player->SetID(id);
    player->SetGame(this);
    if (id == m_iDefaultPlayerID)
    {
        if (AIController* controller = player->GetAIController())
            for (u32 i = 0; i < m_aPlayerMainAIModels.GetCount(); ++i)
                controller->AddAIInstance(m_aPlayerMainAIModels[i]);
        if (Object* object = CreateRuntimeObject(m_pPlayerMainObjectModel, mainObjectID))
            player->SetMainObject(object);
        if (Object* camera = CreateRuntimeObject(m_pPlayerMainCameraModel, mainCameraID))
            player->SetMainCamera(camera);
        for (u32 i = 0; i < m_aPlayerInitialEnvironment.GetCount(); ++i)
            player->SetEnvironmentVariable(m_aPlayerInitialEnvironment.GetKeyAt(i),
                                           m_aPlayerInitialEnvironment.GetValueAt(i));
    }
    m_aNewlyConnectedPlayers.Add(id, id);
    Log::MessageF(LogCategory::kGame, "Created player %d", (int)id);
    return player;
}

bool Game::DestroyPlayer(u32 id)
{
    GamePlayer* player = GetPlayer(id);
    if (!player)
        return false;
    if (Object* object = player->GetMainObject())
        DestroyRuntimeObject(object->GetID(), false, true);
    if (Object* camera = player->GetMainCamera())
        DestroyRuntimeObject(camera->GetID(), false, true);
    // Handles on its HUD objects stop resolving even if the tree lives on.
    HUDDestroyGeneration::Advance();
    player->Release();
    // A player that came and went within one frame was never announced, and
    // is not announced leaving either.
    if (m_aNewlyConnectedPlayers.Contains(id))
        m_aNewlyConnectedPlayers.Remove(id);
    else
        m_aNewlyDisconnectedPlayers.Add(id, id);
    Log::MessageF(LogCategory::kGame, "Destroyed player %d", (int)id);
    m_aPlayers.Remove(id);
    return true;
}

void Game::DestroyAllPlayers()
{
    SetCurrentPlayerScene(nullptr);
    while (m_aPlayers.GetCount())
    {
        const u32 id = m_aPlayers.GetKeyAt(0);
        if (!DestroyPlayer(id))
            m_aPlayers.RemoveAt(0);
    }
}

bool Game::SetDefaultPlayerID(u32 id)
{
    if (id == m_iDefaultPlayerID)
        return true;
    const u32 old = m_iDefaultPlayerID;
    m_iDefaultPlayerID = id;
    GamePlayer* player = GetPlayer(old);
    if (!player)
        return true;
    if (!m_aPlayers.Add(id, player))
        return false;
    player->SetID(id);
    m_iCurrentPlayerID = id;
    m_aPlayers.Remove(old);
    // The old identifier leaves the current scene's list now, heard leaving
    // as the step would say: left there until the step, a user given that
    // identifier meanwhile (a LAN joiner's is 0 before its host's answer,
    // as is the host's own user) would be listed already, never heard
    // entering the scene, and then heard leaving it.
    if (m_pCurrentPlayerScene && m_pCurrentPlayerScene->HasPlayer(old))
        LeaveCurrentPlayerScene(old);
    Log::MessageF(LogCategory::kGame, "Changed default user ID from %#.8x to %#.8x", old, id);
    return true;
}

// ---------------------------------------------------------------------------
// Scenes

bool Game::AddReferencedScene(const String& name, u32 flags)
{
    const u32 key = SceneKey(name);
    if (m_aReferencedScenes.Get(key))
        return true;
    SceneFactory* factory = Kernel::GetInstance()->GetSceneFactory();
    Scene* scene = factory ? factory->GetScene(name) : nullptr;
    if (!scene)
        return false;
    SceneRef ref;
    ref.pScene = scene;
    ref.iFlags = flags;
    if (!m_aReferencedScenes.Add(key, ref))
    {
        scene->Release();
        return false;
    }
    return true;
}

Scene* Game::GetReferencedScene(const String& name) const
{
    return GetReferencedSceneByID(SceneKey(name));
}

Scene* Game::GetReferencedSceneByID(u32 id) const
{
    const SceneRef* ref = m_aReferencedScenes.Get(id);
    return ref ? ref->pScene : nullptr;
}

const String* Game::GetReferencedSceneNameAt(u32 index) const
{
    if (index >= m_aReferencedScenes.GetCount() || !m_aReferencedScenes.GetValueAt(index).pScene)
        return nullptr;
    return &m_aReferencedScenes.GetValueAt(index).pScene->GetName();
}

u32 Game::GetReferencedSceneFlagsAt(u32 index) const
{
    return index < m_aReferencedScenes.GetCount() ? m_aReferencedScenes.GetValueAt(index).iFlags : 0;
}

void Game::SetReferencedSceneExternalAt(u32 index, bool external)
{
    if (index >= m_aReferencedScenes.GetCount())
        return;
    SceneRef& ref = m_aReferencedScenes.GetValueAt(index);
    if (external)
        ref.iFlags |= kSceneRefExternal;
    else
        ref.iFlags &= ~(u32)kSceneRefExternal;
}

void Game::RemoveReferencedSceneAt(u32 index)
{
    if (index >= m_aReferencedScenes.GetCount())
        return;
    Scene* scene = m_aReferencedScenes.GetValueAt(index).pScene;
    // The preloading scene is held by no reference of its own: left in place
    // it would point at a freed scene at the next step.
    if (scene == m_pPreloadingScene)
        m_pPreloadingScene = nullptr;
    m_aReferencedScenes.RemoveAt(index);
    if (scene)
        scene->Release();
}

void Game::RemoveReferencedScene(const String& name)
{
    u32 index;
    if (m_aReferencedScenes.SearchIndex(SceneKey(name), index))
        RemoveReferencedSceneAt(index);
}

void Game::RemoveAllReferencedScenes()
{
    while (m_aReferencedScenes.GetCount())
        RemoveReferencedSceneAt(m_aReferencedScenes.GetCount() - 1);
    m_aReferencedScenes.RemoveAll(true);
}

bool Game::LoadAllReferencedScenes()
{
    bool result = true;
    for (u32 i = 0; i < m_aReferencedScenes.GetCount(); ++i)
    {
        const SceneRef& ref = m_aReferencedScenes.GetValueAt(i);
        if (!ref.pScene || (ref.iFlags & kSceneRefRuntime))
            continue;
        if (!ref.pScene->Load() && !(ref.iFlags & kSceneRefExternal))
            result = false;
    }
    return result;
}

void Game::UnloadAllReferencedScenes()
{
    for (u32 i = 0; i < m_aReferencedScenes.GetCount(); ++i)
        if (Scene* scene = m_aReferencedScenes.GetValueAt(i).pScene)
        {
            scene->StopPreloading();
            scene->Clear();
        }
}

void Game::UnloadReferencedScene(u32 sceneID)
{
    m_aScenesToUnload.AddIfNotPresent(sceneID);
}

void Game::SetCurrentPlayerScene(Scene* scene)
{
    m_pPreloadingScene = nullptr;
    if (scene == m_pCurrentPlayerScene)
        return;
    GamePlayer* player = GetCurrentPlayer();
    if (!player)
        return;
    player->SetActiveCamera(nullptr);
    player->SetSoundSourceObject(nullptr);
    if (m_pCurrentPlayerScene)
    {
        m_pCurrentPlayerScene->RemoveObject(player->GetMainObject(), true);
        m_pCurrentPlayerScene->RemoveObject(player->GetMainCamera(), true);
        m_pCurrentPlayerScene->DeactivateAllObjects();
        m_pCurrentPlayerScene->Release();
    }
    m_pCurrentPlayerScene = scene;
    if (scene)
    {
        scene->AddRef();
        if (Object* object = player->GetMainObject())
        {
            scene->AddObject(object);
            object->AddState(Object::kStateActive);
        }
        if (Object* camera = player->GetMainCamera())
        {
            scene->AddObject(camera);
            scene->SetActiveCamera(camera);
        }
        else
            player->SetActiveCamera(scene->GetDefaultCamera());
    }
    player->SetCurrentSceneID(scene ? scene->GetID() : 0);
    RebuildCurrentPlayerScenePlayerList();
    if (m_pHost->Provides(GameHost::kCallPlayerSceneChanged))
        m_pHost->PlayerSceneChanged(player);
}

bool Game::StartCurrentPlayerScenePreloading(Scene* scene)
{
    // Null while nothing preloads is the scene already preloading.
    if (scene == m_pPreloadingScene)
        return true;
    if (scene == m_pCurrentPlayerScene)
        return false;
    if (m_pPreloadingScene)
        m_pPreloadingScene->StopPreloading();
    m_pPreloadingScene = scene;
    return scene ? scene->StartPreloading() : false;
}

f32 Game::GetCurrentPlayerScenePreloadingStatus() const
{
    return m_pPreloadingScene ? m_pPreloadingScene->GetPreloadingStatus() : -1.0f;
}

void Game::RebuildCurrentPlayerScenePlayerList()
{
    GamePlayer* player = GetCurrentPlayer();
    if (!player || !m_pCurrentPlayerScene)
        return;
    m_pCurrentPlayerScene->RemoveAllPlayers();
    for (u32 i = 0; i < m_aPlayers.GetCount(); ++i)
    {
        GamePlayer* p = m_aPlayers.GetValueAt(i);
        if (p && p->GetCurrentSceneID() == player->GetCurrentSceneID())
            m_pCurrentPlayerScene->AddPlayer(p->GetID());
    }
}

// ---------------------------------------------------------------------------
// User AI models and models

bool Game::AddPlayerMainAIModel(AIModel* model)
{
    if (!model || m_aPlayerMainAIModels.Contains(model))
        return false;
    if (m_aPlayerMainAIModels.Add(model) == kInvalidIndex)
        return false;
    model->AddRef();
    return true;
}

void Game::RemovePlayerMainAIModelAt(u32 index)
{
    if (index >= m_aPlayerMainAIModels.GetCount())
        return;
    AIModel* model = m_aPlayerMainAIModels[index];
    m_aPlayerMainAIModels.RemoveAt(index, 1);
    if (model)
        model->Release();
}

void Game::RemoveAllPlayerMainAIModels()
{
    while (m_aPlayerMainAIModels.GetCount())
        RemovePlayerMainAIModelAt(0);
    m_aPlayerMainAIModels.RemoveAll(true);
}

// Holds model in slot with one reference, dropping the previous one.
static void HoldModel(ObjectModel*& slot, ObjectModel* model)
{
    if (model == slot)
        return;
    if (slot)
        slot->Release();
    slot = model;
    if (model)
        model->AddRef();
}

void Game::SetPlayerMainObjectModel(ObjectModel* model)
{
    HoldModel(m_pPlayerMainObjectModel, model);
}

void Game::SetPlayerMainCameraModel(ObjectModel* model)
{
    HoldModel(m_pPlayerMainCameraModel, model);
}

// ---------------------------------------------------------------------------
// References

bool Game::AddAdditionalResourceReference(u32 type, const String& name)
{
    return m_aAdditionalResources.AddIfNotPresent(ResourceRef(type, name));
}

bool Game::HasAdditionalResourceReference(u32 type, const String& name) const
{
    return m_aAdditionalResources.Contains(ResourceRef(type, name));
}

void Game::RemoveAdditionalResourceReference(u32 type, const String& name)
{
    m_aAdditionalResources.Remove(ResourceRef(type, name));
}

void Game::RemoveAdditionalResourceReferenceAt(u32 index)
{
    m_aAdditionalResources.RemoveAt(index, 1);
}

bool Game::AddAdditionalObjectModelReference(const String& name)
{
    return m_aAdditionalObjectModels.AddIfNotPresent(name);
}

bool Game::HasAdditionalObjectModelReference(const String& name) const
{
    return m_aAdditionalObjectModels.Contains(name);
}

void Game::RemoveAdditionalObjectModelReference(const String& name)
{
    m_aAdditionalObjectModels.Remove(name);
}

void Game::RemoveAdditionalObjectModelReferenceAt(u32 index)
{
    m_aAdditionalObjectModels.RemoveAt(index, 1);
}

// The player's AI models (themselves, by type), its main object and camera
// models, every referenced scene, then the additional object models, which
// are fetched (loaded when needed) only for the search.
bool Game::SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool flag) const
{
    const u32 before = out.GetCount();
    for (u32 i = 0; i < m_aPlayerMainAIModels.GetCount(); ++i)
    {
        const AIModel* model = m_aPlayerMainAIModels[i];
        if ((type == Resource::kTypeAIModel || type == Resource::kTypeAll) &&
            (!onlyModified || model->HasBeenModified()))
            out.AddIfNotPresent(ResourceRef(Resource::kTypeAIModel, model->GetName()));
        model->SearchReferencedResources(type, out, onlyModified, false);
    }
    for (ObjectModel* model : {m_pPlayerMainObjectModel, m_pPlayerMainCameraModel})
        if (model)
            model->SearchReferencedResources(type, out, onlyModified);
    for (u32 i = 0; i < m_aReferencedScenes.GetCount(); ++i)
        if (const Scene* scene = m_aReferencedScenes.GetValueAt(i).pScene)
            scene->SearchReferencedResources(type, out, onlyModified, flag);
    ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory();
    for (u32 i = 0; factory && i < m_aAdditionalObjectModels.GetCount(); ++i)
        if (ObjectModel* model = factory->GetObjectModel(m_aAdditionalObjectModels[i]))
        {
            model->SearchReferencedResources(type, out, onlyModified);
            model->Release();
        }
    return out.GetCount() > before;
}

// The list holds no references, so an additional model is taken only while
// it is registered: one loaded for the search alone would be freed by its
// release and leave dangling pointers (its own and those of the models its
// objects held) in the list.
bool Game::SearchReferencedObjectModels(u32 type, Array<ObjectModel*>& out, bool flag) const
{
    const u32 before = out.GetCount();
    const auto search = [&](ObjectModel* model) {
        if (!model)
            return;
        out.AddIfNotPresent(model);
        model->SearchReferencedObjectModels(type, out);
    };
    search(m_pPlayerMainObjectModel);
    search(m_pPlayerMainCameraModel);
    for (u32 i = 0; i < m_aReferencedScenes.GetCount(); ++i)
        if (const Scene* scene = m_aReferencedScenes.GetValueAt(i).pScene)
            scene->SearchReferencedObjectModels(Object::kTypeAll, out, flag);
    if (const ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory())
        for (u32 i = 0; i < m_aAdditionalObjectModels.GetCount(); ++i)
            search(factory->SearchObjectModel(m_aAdditionalObjectModels[i]));
    return out.GetCount() > before;
}

bool Game::AddReferencedNativePlugin(const String& name)
{
    return m_aNativePlugins.AddIfNotPresent(name);
}

// ---------------------------------------------------------------------------
// Forced loading

namespace {

// Forced loading of resources and object models: with force, an entry that
// matches stays, else the fetched object is held; without, a matching entry
// is let go.
template <class T, class Match, class Fetch>
bool ForceHeld(Array<T*>& list, bool force, Match matches, Fetch fetch)
{
    for (u32 i = 0; i < list.GetCount(); ++i)
    {
        if (!matches(list[i]))
            continue;
        if (!force)
        {
            T* held = list[i];
            list.RemoveAt(i, 1);
            held->Release();
        }
        return true;
    }
    if (!force)
        return true;
    T* fetched = fetch();
    if (!fetched)
        return false;
    if (list.Add(fetched) == kInvalidIndex)
    {
        fetched->Release();
        return false;
    }
    return true;
}

template <class T> void ReleaseAllHeld(Array<T*>& list)
{
    while (list.GetCount())
    {
        T* held = list.GetLast();
        list.RemoveLast();
        held->Release();
    }
    list.RemoveAll(true);
}

} // namespace

bool Game::ForceResourceToBeLoaded(u32 type, const String& name, bool force)
{
    return ForceHeld(
        m_aResourcesForcedToBeLoaded, force,
        [&](Resource* r) { return (u32)r->GetType() == type && r->GetName() == name; },
        [&]() -> Resource* {
            ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
            return factory ? factory->GetResource(type, name) : nullptr;
        });
}

bool Game::ForceObjectModelToBeLoaded(const String& name, bool force)
{
    return ForceHeld(
        m_aObjectModelsForcedToBeLoaded, force, [&](ObjectModel* m) { return m->GetName() == name; },
        [&]() -> ObjectModel* {
            ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory();
            return factory ? factory->GetObjectModel(name) : nullptr;
        });
}

void Game::RemoveAllResourcesForcedToBeLoaded()
{
    ReleaseAllHeld(m_aResourcesForcedToBeLoaded);
}

void Game::RemoveAllObjectModelsForcedToBeLoaded()
{
    ReleaseAllHeld(m_aObjectModelsForcedToBeLoaded);
}

// ---------------------------------------------------------------------------
// Overlay movies

bool Game::PlayOverlayMovie(const String& name)
{
    if (name == m_sOverlayMovieName)
        return !m_sOverlayMovieName.IsEmpty();
    StopOverlayMovie();
    MOVPlayer* player = Kernel::GetInstance()->GetMOVPlayer();
    StartOverlayMovie(player ? player->OpenMovie(name, this) : nullptr, name);
    return !m_sOverlayMovieName.IsEmpty();
}

void Game::StartOverlayMovie(MOVMovie* movie, const String& name)
{
    if (!movie)
        return;
    if (movie->Play())
    {
        m_pOverlayMovie = movie;
        m_sOverlayMovieName = name;
    }
    else
        movie->Release();
}

bool Game::PlayOverlayExternalMovie(const String& name)
{
    if (name == m_sOverlayMovieName)
        return !m_sOverlayMovieName.IsEmpty();
    StopOverlayMovie();
    if (m_pHost->Provides(GameHost::kCallPlayOverlayExternalMovie))
    {
        // A host that reports the movie ended while it starts it (from
        // inside the call) has no movie playing: the name kept then would
        // stay set for ever, and the HUD reads no input while it is set.
        const u32 stops = m_iOverlayMovieStops;
        if (m_pHost->PlayOverlayExternalMovie(this, name) && stops == m_iOverlayMovieStops)
            m_sOverlayMovieName = name;
        return !m_sOverlayMovieName.IsEmpty();
    }
    MOVPlayer* player = Kernel::GetInstance()->GetMOVPlayer();
    StartOverlayMovie(player ? player->OpenExternalMovie(name, this) : nullptr, name);
    return !m_sOverlayMovieName.IsEmpty();
}

void Game::StopOverlayMovie()
{
    ++m_iOverlayMovieStops;
    if (m_pHost->Provides(GameHost::kCallStopOverlayExternalMovie))
        m_pHost->StopOverlayExternalMovie(this);
    if (m_pOverlayMovie)
    {
        m_pOverlayMovie->Stop();
        m_pOverlayMovie->Release();
        m_pOverlayMovie = nullptr;
    }
    m_sOverlayMovieName.Empty();
}

// ---------------------------------------------------------------------------
// Callbacks and paths

void Game::SetHost(GameHost* host)
{
    m_oCallbackHost.InstallUnder(m_pHost, host);
    if (m_pMessageManager)
        m_pMessageManager->SetHost(m_oCallbackHost.GetShellHost(m_pHost));
}

// Installers: one adapter entry each.
#define QOV_GAME_SET_CALLBACK(Name, Call, Type)                                                                        \
    void Game::Name(Type cb, void* user) { m_oCallbackHost.Install(m_pHost, GameHost::Call, cb, user); }

QOV_GAME_SET_CALLBACK(SetPlayerSceneChangedCallback, kCallPlayerSceneChanged, PlayerSceneChangedCallback)
QOV_GAME_SET_CALLBACK(SetPlayerEnvironmentSaveCallback, kCallPlayerEnvironmentSave, PlayerEnvironmentCallback)
QOV_GAME_SET_CALLBACK(SetPlayerEnvironmentLoadCallback, kCallPlayerEnvironmentLoad, PlayerEnvironmentCallback)
QOV_GAME_SET_CALLBACK(SetPlayerEnvironmentVariableSaveCallback, kCallPlayerEnvironmentVariableSave,
                      PlayerEnvironmentVariableCallback)
QOV_GAME_SET_CALLBACK(SetPlayerEnvironmentVariableLoadCallback, kCallPlayerEnvironmentVariableLoad,
                      PlayerEnvironmentVariableCallback)
QOV_GAME_SET_CALLBACK(SetPlayerFileSaveCallback, kCallPlayerFileSave, PlayerFileSaveCallback)
QOV_GAME_SET_CALLBACK(SetStopCallback, kCallStop, StopCallback)
QOV_GAME_SET_CALLBACK(SetPlayOverlayExternalMovieCallback, kCallPlayOverlayExternalMovie,
                      PlayOverlayExternalMovieCallback)
QOV_GAME_SET_CALLBACK(SetStopOverlayExternalMovieCallback, kCallStopOverlayExternalMovie,
                      StopOverlayExternalMovieCallback)
QOV_GAME_SET_CALLBACK(SetOptionCallback, kCallOption, OptionCallback)

#undef QOV_GAME_SET_CALLBACK

void Game::SetPackPath(const String& path)
{
    m_sPackPath = path;
    m_sPackPath.Replace('\\', '/');
    const u32 slash = m_sPackPath.FindLast("/", 0, kInvalidIndex, true, false);
    if (slash == kInvalidIndex)
        m_sPackDirectory = "/";
    else
        m_sPackDirectory = m_sPackPath.Left(slash + 1);
}

String Game::GetFilePath() const
{
    String path = Kernel::GetInstance()->GetHomeDirectory();
    path += GetFactory() ? GetFactory()->GetFolder() : String("Games/");
    String name(m_sName);
    name.Replace('\\', '/'); // a backslash in a name separates folders
    path += name;
    path += ".gam";
    return path;
}

} // namespace EngineCore
} // namespace Halvane
