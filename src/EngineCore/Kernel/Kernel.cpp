/*
 * Brings up the engine's singletons, drives them one frame at a time and takes them down again,
 * all through one static Kernel object. Init sets up the static services first and then allocates
 * the singletons; RunOneFrame updates the timer, the file manager and the location manager, steps
 * the running games and calls Render with each of them current; Shutdown releases what the kernel
 * refers to, shuts the devices down and only then deletes the objects. The flag m_bInitialized
 * ties these together: Init does nothing while it is set, and RunOneFrame, Render and Shutdown do
 * nothing while it is clear. The current game and the last AI error script and model are held by
 * reference count, while the scene to render is a bare pointer.
 */
#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/LocationManager.h"
#include "EngineCore/Kernel/Localization.h"
#include "EngineCore/Kernel/KernelStartup.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Perlin.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Core/StringManager.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Video/DVProcessor.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "EngineCore/LowLevel/Web/WEBBrowser.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

// Being static, the kernel is destroyed at program exit, and its destructor then runs Shutdown if
// nobody has called it before.
Kernel Kernel::oTheKernel;

namespace {


void DefaultSleep(u32 microseconds)
{
    usleep(microseconds);
}

// The wait between two flushes in Shutdown. It is never null: SetShutdownSleepFunction puts
// DefaultSleep back when it is given null.
Kernel::SleepFunction pShutdownSleep = &DefaultSleep;

// Start-up and shutdown name each of their steps to the call trace
// ("Kernel: " and the step), so that a test sees their whole order.
bool bTraceSteps = false;

// Records only while Init or Shutdown has bTraceSteps set, so a Renderer made on demand during a
// frame leaves no entry.
void Step(const char* name)
{
    if (bTraceSteps)
        CallTrace::Record(name);
}

// An expression, not a statement: the comma operator records the name first and then yields the
// value of the call, which lets Shutdown compare a flush with 0. The name is the source text of
// the argument, for example "Kernel: Crc32::Init()", so rewording a call also changes the trace.
#define QOV_KERNEL_STEP(call) (Step("Kernel: " #call), call)

// "Kernel: <verb> <T>" from the compiler's name of a function template of T
// (pretty holds "T = <type>"), without the engine's namespace.
void MakeStepName(char (&out)[128], const char* verb, const char* pretty)
{
    static const char kNamespace[] = "Halvane::EngineCore::";
    // With "T = Halvane::EngineCore::Timer]" the type starts after the four characters of "T = ".
    // The search for ";" or "]" gives n = 26, the namespace takes 21 of them, and the remaining 5
    // are "Timer", so the verb "new" makes "Kernel: new Timer". Without "T = " in the text the
    // name becomes "?".
    const char* type = std::strstr(pretty, "T = ");
    type = type ? type + 4 : "?";
    size_t n = std::strcspn(type, ";]");
    // The sizeof counts the terminating zero, hence the - 1. The strict comparison means that
    // stripping the prefix never leaves an empty name.
    if (n > sizeof(kNamespace) - 1 && std::strncmp(type, kNamespace, sizeof(kNamespace) - 1) == 0)
    {
        type += sizeof(kNamespace) - 1;
        n -= sizeof(kNamespace) - 1;
    }
    // The type is not terminated at its end, so the precision n cuts it off there. A name too long
    // for out is truncated and still terminated.
    std::snprintf(out, sizeof(out), "Kernel: %s %.*s", verb, (int)n, type);
}

// Allocates and constructs one singleton; null when memory runs out.
template <class T> T* NewSingleton(u8 category)
{
    // Each T has a buffer of its own, which starts zeroed; an empty first character means that the
    // name has not been built yet.
    static char step[128];
    if (!step[0])
        MakeStepName(step, "new", __PRETTY_FUNCTION__);
    // Recorded before the allocation, so the step shows in the trace even when no memory is had
    // and null is returned.
    Step(step);
    T* object = nullptr;
    Memory::Alloc<T>(object, true, __FILE__, __LINE__, category);
    return object;
}

template <class T> void DeleteSingleton(T*& object)
{
    static char step[128];
    if (!step[0])
        MakeStepName(step, "delete", __PRETTY_FUNCTION__);
    // A singleton that was never allocated leaves no delete step in the trace.
    if (object)
        Step(step);
    Memory::Free<T>(object, true);
}

// Singletons destroyed through a virtual destructor are freed with the
// size of their static type, which is the type the kernel allocated.
template <class T> void DeleteVirtualSingleton(T*& object)
{
    DeleteSingleton(object);
}

// Where the sound device writes a finished music recording.
bool WriteSoundCacheFile(const String& name, const Buffer& data, void* kernel)
{
    // The untyped pointer is the this that Init hands to SetCacheFileWriter together with this
    // function.
    return static_cast<Kernel*>(kernel)->CreateCacheFile(name, data);
}

} // namespace

Kernel* Kernel::GetInstance()
{
    return &oTheKernel;
}

// Leaves the singleton pointers null and m_bInitialized false; nothing is allocated before Init,
// and a frame, a Render or a Shutdown asked for earlier returns at once.
Kernel::Kernel()
    : m_bInitialized(false), m_bWillShutdown(false), m_eMode(kModePlayer), m_iClientKind(0), m_iResourceHeaderKind(3),
      m_pTimer(nullptr), m_pObjectFactory(nullptr), m_pObjectModelFactory(nullptr), m_pResourceFactory(nullptr),
      m_pSceneFactory(nullptr), m_pGameFactory(nullptr), m_pAIScriptAPI(nullptr), m_pAINativeAPI(nullptr),
      m_pGFXDevice(nullptr), m_pINPDevice(nullptr), m_pSNDDevice(nullptr), m_pMOVPlayer(nullptr),
      m_pVIDDevice(nullptr), m_pDVProcessor(nullptr), m_pWEBBrowser(nullptr), m_pParticleUpdater(nullptr),
      m_pCurrentGame(nullptr), m_pSceneToRender(nullptr), m_pMainRenderer(nullptr), m_pMainRenderTarget(nullptr),
      m_pFileManager(nullptr), m_pLocalization(nullptr), m_pNetworkState(nullptr), m_pLocationManager(nullptr),
      m_iLastAIErrorLine(0), m_pLastAIErrorScript(nullptr), m_pLastAIErrorModel(nullptr), m_pHost(KernelHost::GetDefault()),
      m_oCallbackHost(), m_iRenderingError(0)
{
}

Kernel::~Kernel()
{
    // Returns at once if the kernel was never initialized or is already shut down. The strings and
    // pack names are emptied here again because they can hold data without Init having run.
    Shutdown();
    m_sHomeDirectory.Empty();
    m_sEmptyPackName.Empty();
    m_aPackNames.RemoveAll(true);
}

void Kernel::SetShutdownSleepFunction(SleepFunction fn)
{
    pShutdownSleep = fn ? fn : &DefaultSleep;
}

// A failed allocation does not make Init fail: the pointer stays null and true is returned, which
// is why the frame and shutdown code tests the pointers before using them. A call on an
// initialized kernel returns true and ignores mode.
bool Kernel::Init(Mode mode)
{
    if (m_bInitialized)
        return true;
    m_eMode = mode;
    InstallKernelServices();

    bTraceSteps = true;
    QOV_KERNEL_STEP(Crc32::Init());
    QOV_KERNEL_STEP(Math::Init());
    QOV_KERNEL_STEP(Perlin::Init());
    QOV_KERNEL_STEP(Log::Init());
    QOV_KERNEL_STEP(GFXFont::Init());
    QOV_KERNEL_STEP(RegisterLogCategories());
    QOV_KERNEL_STEP(RegisterAllocCategories());
    QOV_KERNEL_STEP(SceneDynamicsManager::Init());
    QOV_KERNEL_STEP(LUAMemoryWrapper_Init());

    m_pTimer = NewSingleton<Timer>(MemoryCategory::kGeneral);
    m_pObjectFactory = NewSingleton<ObjectFactory>(MemoryCategory::kGeneral);
    m_pObjectModelFactory = NewSingleton<ObjectModelFactory>(MemoryCategory::kGeneral);
    m_pResourceFactory = NewSingleton<ResourceFactory>(MemoryCategory::kGeneral);
    if (m_pResourceFactory)
        RegisterResourceCreators(*m_pResourceFactory);
    m_pSceneFactory = NewSingleton<SceneFactory>(MemoryCategory::kGeneral);
    m_pGameFactory = NewSingleton<GameFactory>(MemoryCategory::kGeneral);
    m_pGFXDevice = NewSingleton<GFXDevice>(MemoryCategory::kGeneral);
    m_pINPDevice = NewSingleton<INPDevice>(MemoryCategory::kGeneral);
    m_pSNDDevice = NewSingleton<SNDDevice>(MemoryCategory::kGeneral);
    if (m_pSNDDevice)
        m_pSNDDevice->SetCacheFileWriter(&WriteSoundCacheFile, this);
    SNDDevice::SetResourceDevice(m_pSNDDevice);
    m_pMOVPlayer = NewSingleton<MOVPlayer>(MemoryCategory::kGeneral);
    // Must come before the DVProcessor, whose worker thread is given this pointer just below.
    m_pVIDDevice = NewSingleton<VIDDevice>(MemoryCategory::kGeneral);
    m_pDVProcessor = NewSingleton<DVProcessor>(MemoryCategory::kGeneral);
    // The zone worker reads its frames from the capture device.
    if (m_pDVProcessor)
        m_pDVProcessor->GetThread().SetVideoDevice(m_pVIDDevice);
    m_pWEBBrowser = NewSingleton<WEBBrowser>(MemoryCategory::kGeneral);
    m_pParticleUpdater = NewSingleton<GFXParticleSystemUpdater>(MemoryCategory::kGeneral);
    m_pAIScriptAPI = NewSingleton<AIScriptAPI>(MemoryCategory::kAI);
    m_pAINativeAPI = NewSingleton<AINativeAPI>(MemoryCategory::kAI);
    m_pFileManager = NewSingleton<FileManager>(MemoryCategory::kGeneral);
    m_pLocationManager = NewSingleton<LocationManager>(MemoryCategory::kGeneral);
    m_pLocalization = NewSingleton<Localization>(MemoryCategory::kGeneral);
    m_pNetworkState = NewSingleton<NetworkState>(MemoryCategory::kGeneral);

    // The file layer keeps using this pointer until Shutdown sets it to null, just before the
    // manager is deleted.
    FileEnvironment::SetFileManager(m_pFileManager);
    FileEnvironment::SetPlayerMode(mode == kModePlayer);

    m_pLastAIErrorModel = nullptr;
    m_pCurrentGame = nullptr;
    // Shutdown does not clear this pointer, so a second Init relies on this line to drop the scene
    // of the previous run.
    m_pSceneToRender = nullptr;
    m_pMainRenderTarget = nullptr;
    m_pMainRenderer = nullptr;
    m_iLastAIErrorLine = 0;
    m_pLastAIErrorScript = nullptr;
    SetHomeDirectory(String(""));

    Log::MessageF(LogCategory::kDebug, "QovKernel initialized (memory used: %d)", Memory::GetAllocSize());
    bTraceSteps = false;
    // Set last: until here RunOneFrame and Render return early and
    // SetSceneToRenderOnMainRenderTarget ignores its argument.
    m_bInitialized = true;
    return true;
}

// False when the kernel is not initialized or when at least one game's step returned false; the
// remaining games still get their turn.
bool Kernel::RunOneFrame()
{
    if (!m_bInitialized)
        return false;
    if (m_pTimer)
        m_pTimer->Update();
    if (m_pFileManager)
        m_pFileManager->Update();
    if (m_pLocationManager)
        m_pLocationManager->Update();

    bool result = true;
    if (m_pGameFactory)
    {
        // A game may leave the list while it runs (its last reference
        // released by a script): the list is read afresh each turn.
        for (u32 i = 0; i < m_pGameFactory->GetGameCount(); ++i)
        {
            Game* game = m_pGameFactory->GetGameAt(i);
            if (!game || !game->IsRunning() || game->IsPaused())
                continue;
            // Keeps the game alive through its step and its rendering, even if a script gives up
            // the last other reference meanwhile.
            game->AddRef();
            if (!game->RunOneFrame())
                result = false;
            // Nested in another game's step (a host hook running a frame),
            // that step's game stays current after this one.
            Game* const previous = GetCurrentGame();
            // Render draws m_pCurrentGame, so this game has to be current for the call; the
            // previous one is put back afterwards.
            SetCurrentGame(game);
            Render(true);
            SetCurrentGame(previous);
            // The last reference of a game released during its turn goes
            // here: the game leaves the list and the next one moves to i,
            // where it must not be passed over.
            const bool leaves = game->GetRefCount() == 1;
            game->Release();
            // Wrapping is intended for the unsigned i: when the game at 0 leaves, --i gives
            // 0xFFFFFFFF and the loop's ++i brings it back to 0, where the next game now stands.
            if (leaves)
                --i;
        }
    }
    return result;
}

// With presentFirst, the picture drawn by an earlier call is shown first, and what is drawn now
// waits for the next Present; otherwise the new picture is shown in the same call.
void Kernel::Render(bool presentFirst)
{
    if (!m_bInitialized || m_bWillShutdown)
        return;
    // Cleared for each attempt and set by Present, so a return further down before anything is
    // presented leaves it 0.
    m_iRenderingError = 0;
    if (!m_pMainRenderTarget)
    {
        Log::Warning(LogCategory::kRendering, "Kernel::Render ( ) failed : main render target not set");
        return;
    }
    // The renderer can only be made once the device reports itself initialized; until then the
    // call ends in the warning below.
    if (!m_pMainRenderer && m_pGFXDevice && m_pGFXDevice->IsInitialized())
        m_pMainRenderer = NewSingleton<Renderer>(MemoryCategory::kGeneral);
    if (!m_pMainRenderer)
    {
        Log::Warning(LogCategory::kRendering, "Kernel::Render ( ) failed : main renderer not set");
        return;
    }
    // A renderer made earlier does not prove that the device is still initialized, so it is tested
    // again, this time without a warning.
    if (!m_pGFXDevice || !m_pGFXDevice->IsInitialized())
        return;

    // One flush per call, with its result ignored; Shutdown is the place that repeats it until
    // nothing is pending.
    if (m_pResourceFactory)
        m_pResourceFactory->FlushPendingResources();

    GFXRenderTarget* previousTarget = nullptr;
    // The target in use is remembered and set again on the last line. Nothing returns in between,
    // and an early return added there would leave the main target set.
    m_pGFXDevice->GetRenderTarget(previousTarget);
    m_pGFXDevice->SetRenderTarget(m_pMainRenderTarget);

    if (Game* game = m_pCurrentGame)
    {
        if (presentFirst)
        {
            Present();
            // The timer is updated right after Present in both orders, so it follows the presented
            // frames and not the drawing.
            game->UpdateFrameTimer();
        }
        GamePlayer* player = game->GetCurrentPlayer();
        // As long as a movie name is set, neither scene nor HUD is drawn, even if the movie itself
        // is still null. With the rendering option at 0 nothing is drawn either, but presenting
        // goes on.
        if (!game->GetOverlayMovieName().IsEmpty())
        {
            if (game->GetOverlayMovie())
                m_pMainRenderer->DrawOverlayMovie(game->GetOverlayMovie());
        }
        else if (game->GetOption(Game::kOptionRenderingEnabled) != 0)
        {
            if (player)
            {
                player->SetupCamera();
                m_pMainRenderer->GetHUDManager()->DrawTree(player->GetHUDTree());
                m_pMainRenderer->Draw(game->GetCurrentPlayerScene(), true);
            }
            else
                m_pMainRenderer->Draw(nullptr, true);
        }
        if (!presentFirst)
        {
            Present();
            game->UpdateFrameTimer();
        }
    }
    else
    {
        if (presentFirst)
            Present();
        // Without a current game the scene set from outside is drawn; it may be null.
        m_pMainRenderer->Draw(m_pSceneToRender, true);
        if (!presentFirst)
            Present();
    }

    m_pGFXDevice->SetRenderTarget(previousTarget);
}

// Uses the device without testing it: the caller must have done so, as Render does.
void Kernel::Present()
{
    // A frame the device could not present (its surface or context lost, the
    // window no longer the frame's size) is a rendering error of this frame.
    if (!m_pGFXDevice->Swap())
        m_iRenderingError = 1;
}

bool Kernel::SetHomeDirectory(const String& home)
{
    // A home too long for the file layer's buffer is refused whole: the
    // kernel keeping the new one while files still resolve under the old
    // one would read and write in a folder nobody asked for.
    if (!FileEnvironment::SetHomeDirectory(home))
    {
        Log::WarningF(LogCategory::kNone, "Home directory too long for the file layer: '%s'", home.CStr());
        return false;
    }
    m_sHomeDirectory = home;
    return true;
}

void Kernel::SetCurrentGame(Game* game)
{
    // More than a shortcut: Release comes before AddRef below, so setting the same game again
    // could otherwise destroy it when the kernel holds the last reference.
    if (game == m_pCurrentGame)
        return;
    if (m_pCurrentGame)
        m_pCurrentGame->Release();
    m_pCurrentGame = game;
    if (m_pCurrentGame)
        m_pCurrentGame->AddRef();
}

// No reference is taken, unlike for the current game: the caller has to keep the scene alive, or
// set null, while Render may still draw it. Before Init the call has no effect.
void Kernel::SetSceneToRenderOnMainRenderTarget(Scene* scene)
{
    if (m_bInitialized)
        m_pSceneToRender = scene;
}

// Makes the renderer on demand under the same condition as Render, so callers must expect null
// until the device is initialized.
Renderer* Kernel::GetMainRenderer()
{
    if (!m_pMainRenderer && m_pGFXDevice && m_pGFXDevice->IsInitialized())
        m_pMainRenderer = NewSingleton<Renderer>(MemoryCategory::kGeneral);
    return m_pMainRenderer;
}

void Kernel::Shutdown()
{
    if (!m_bInitialized)
        return;

    bTraceSteps = true;
    // Flushes until the result is 0, waiting 100000 microseconds (a tenth of a second) between
    // tries. There is no limit on the tries, and each flush is a step in the trace.
    while (m_pResourceFactory && QOV_KERNEL_STEP(m_pResourceFactory->FlushPendingResources()) != 0)
        pShutdownSleep(100000);

    // Deleted while the graphics device still exists and has not been shut down.
    DeleteSingleton(m_pMainRenderer);

    m_iLastAIErrorLine = 0;
    // The setters give back the kernel's references here, while the factories and devices still
    // exist.
    SetLastAIErrorScript(nullptr);
    SetLastAIErrorModel(nullptr);
    SetCurrentGame(nullptr);

    if (m_pMainRenderTarget)
    {
        m_pMainRenderTarget->Release();
        m_pMainRenderTarget = nullptr;
    }

    // The devices are only shut down at this point and deleted much further down, so whatever is
    // destroyed in between still finds the device objects in place.
    if (m_pSNDDevice)
        QOV_KERNEL_STEP(m_pSNDDevice->Shutdown());
    if (m_pWEBBrowser)
        QOV_KERNEL_STEP(m_pWEBBrowser->Shutdown());
    if (m_pDVProcessor)
        QOV_KERNEL_STEP(m_pDVProcessor->Shutdown());
    if (m_pVIDDevice)
        QOV_KERNEL_STEP(m_pVIDDevice->Shutdown());
    if (m_pGFXDevice)
        QOV_KERNEL_STEP(m_pGFXDevice->Shutdown());

    // Goes before the content dumps, so these report what has outlived the game factory. The dumps
    // in turn run before any of the four dumped factories is deleted.
    DeleteSingleton(m_pGameFactory);
    DeleteSingleton(m_pTimer);

    if (m_pObjectFactory)
        QOV_KERNEL_STEP(m_pObjectFactory->DumpContent());
    if (m_pObjectModelFactory)
        QOV_KERNEL_STEP(m_pObjectModelFactory->DumpContent());
    if (m_pResourceFactory)
        QOV_KERNEL_STEP(m_pResourceFactory->DumpContent());
    if (m_pSceneFactory)
        QOV_KERNEL_STEP(m_pSceneFactory->DumpContent());

    DeleteSingleton(m_pObjectFactory);
    DeleteSingleton(m_pObjectModelFactory);
    DeleteSingleton(m_pResourceFactory);
    DeleteSingleton(m_pSceneFactory);
    DeleteVirtualSingleton(m_pAIScriptAPI);
    DeleteVirtualSingleton(m_pAINativeAPI);
    if (m_pNetworkState)
    {
        m_pNetworkState->sEnvironmentURL.Empty();
        m_pNetworkState->aServers.RemoveAll(true);
    }
    DeleteSingleton(m_pNetworkState);
    DeleteSingleton(m_pLocalization);
    // Withdrawn before the manager is deleted, so the file layer is not left with a dangling
    // pointer.
    FileEnvironment::SetFileManager(nullptr);
    DeleteSingleton(m_pFileManager);
    DeleteSingleton(m_pLocationManager);
    DeleteVirtualSingleton(m_pParticleUpdater);
    DeleteSingleton(m_pWEBBrowser);
    DeleteSingleton(m_pDVProcessor);
    DeleteSingleton(m_pVIDDevice);
    DeleteSingleton(m_pMOVPlayer);
    DeleteSingleton(m_pINPDevice);
    // The static pointer set in Init is cleared before its device is deleted on the next line.
    SNDDevice::SetResourceDevice(nullptr);
    DeleteSingleton(m_pSNDDevice);
    DeleteSingleton(m_pGFXDevice);

    QOV_KERNEL_STEP(LUAMemoryWrapper_Shutdown());
    QOV_KERNEL_STEP(SceneDynamicsManager::Shutdown());
    QOV_KERNEL_STEP(GFXFont::Shutdown());

    SetHomeDirectory(String(""));
    // The static kernel outlives this function, so its strings and pack names are emptied by hand
    // ahead of the leak report below.
    m_sHomeDirectory.Empty();
    m_sEmptyPackName.Empty();
    m_aPackNames.RemoveAll(true);

    QOV_KERNEL_STEP(StringManager::GetInstance()->DumpStatistics());
    QOV_KERNEL_STEP(Memory::DumpMemoryLeaks());
    // The log goes down after the statistics and the leak report, the last of the traced steps.
    QOV_KERNEL_STEP(Log::Shutdown());
    bTraceSteps = false;

    m_bWillShutdown = false;
    // With the flag clear, Init may be called again and builds everything afresh.
    m_bInitialized = false;
}

void Kernel::RegisterLogCategories()
{
    // 0 is named by Log itself; unnamed categories stay unregistered.
#define QOV_REGISTER_LOG_CATEGORY(identifier, number, name)                                                            \
    if (number != LogCategory::kNone && name != nullptr)                                                               \
        Log::RegisterCategory(number, name);
    // The list macro applies the macro above to its entries, so a category added to the list is
    // registered here without further code.
    QOV_LOG_CATEGORIES(QOV_REGISTER_LOG_CATEGORY)
#undef QOV_REGISTER_LOG_CATEGORY
}

void Kernel::RegisterAllocCategories()
{
#define QOV_REGISTER_MEMORY_CATEGORY(identifier, number, name)                                                         \
    if (number != MemoryCategory::kGeneral)                                                                            \
        Memory::RegisterCategory(number, name);
    QOV_MEMORY_CATEGORIES(QOV_REGISTER_MEMORY_CATEGORY)
#undef QOV_REGISTER_MEMORY_CATEGORY
}

// Holds one reference to the model; the equality test protects it against being released just
// before it is taken again, as in SetCurrentGame.
void Kernel::SetLastAIErrorModel(AIModel* model)
{
    if (model == m_pLastAIErrorModel)
        return;
    if (m_pLastAIErrorModel)
        m_pLastAIErrorModel->Release();
    m_pLastAIErrorModel = model;
    if (model)
        model->AddRef();
}

void Kernel::SetLastAIErrorScript(Script* script)
{
    if (script == m_pLastAIErrorScript)
        return;
    if (m_pLastAIErrorScript)
        m_pLastAIErrorScript->Release();
    m_pLastAIErrorScript = script;
    if (script)
        script->AddRef();
}

// Does nothing on an empty list, so one pop too many does no harm.
void Kernel::PopPackName()
{
    if (m_aPackNames.GetCount() == 0)
        return;
    m_aPackNames.GetLast().Empty();
    m_aPackNames.RemoveAt(m_aPackNames.GetCount() - 1, 1);
}

// The last name pushed is the current one, with m_sEmptyPackName standing in for an empty list.
// The result is a reference, so copy it if the list may change while it is in use.
const String& Kernel::GetPackName() const
{
    return m_aPackNames.GetCount() ? m_aPackNames.GetLast() : m_sEmptyPackName;
}

} // namespace EngineCore
} // namespace Halvane
