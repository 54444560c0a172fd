// The engine's service locator: one static object that starts the core
// services, builds and owns every engine singleton, runs the engine frame,
// draws the running games and tears everything down in a fixed order. It
// also relays the host services (cache, pack launch, URLs, network, editor
// hooks) to the client shell's KernelHost.
#pragma once

#include "EngineCore/Kernel/KernelHost.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class AIInstance;
class AIModel;
class AINativeAPI;
class AIScriptAPI;
class Buffer;
class DVProcessor;
class FileManager;
class GFXDevice;
class GFXParticleSystemUpdater;
class GFXRenderTarget;
class Game;
class GameFactory;
class INPDevice;
class Localization;
class LocationManager;
class MOVPlayer;
class ObjectFactory;
class ObjectModelFactory;
class Renderer;
class ResourceFactory;
class SNDDevice;
class Scene;
class SceneFactory;
class Script;
class Timer;
class VIDDevice;
class WEBBrowser;

class Kernel
{
public:
    enum Mode
    {
        kModeEditor = 0,
        kModePlayer = 1
    };

    enum FileProperty
    {
        kFilePropertyWidth = 1,
        kFilePropertyHeight = 2
    };

    struct SessionInfos
    {
        String sName;
        u32 iUserCount;
        SessionInfos() : iUserCount(0) {}
    };

    struct ServerInfos
    {
        String sName;
        IntegerHashTable<SessionInfos> aSessions;
        ServerInfos() {}
        ServerInfos(const ServerInfos& o) : sName(o.sName) { aSessions.Copy(o.aSessions); }
        ServerInfos& operator=(const ServerInfos& o)
        {
            sName = o.sName;
            aSessions.Copy(o.aSessions);
            return *this;
        }
    };

    // Network state that the client's network manager fills every frame and
    // the script's network, server and session packages read.
    struct NetworkState
    {
        IntegerHashTable<ServerInfos> aServers;
        u32 iNetworkStatus;
        u32 iCurrentServer;
        u32 iCurrentServerStatus;
        f32 fCurrentPingDelay;
        f32 fAveragePingDelay;
        u32 iCurrentSession;
        u32 iCurrentSessionStatus;
        String sEnvironmentURL;
        u8 iEnvironmentMethod;

        NetworkState()
            : iNetworkStatus(0), iCurrentServer(0), iCurrentServerStatus(0), fCurrentPingDelay(0.0f),
              fAveragePingDelay(0.0f), iCurrentSession(0), iCurrentSessionStatus(0), iEnvironmentMethod(0)
        {
        }
    };

    // Host callbacks, for the installers below (see KernelHost.h).
    typedef KernelCallbackHost::CacheAddFileCallback CacheAddFileCallback;
    typedef KernelCallbackHost::CacheGetFileStatusCallback CacheGetFileStatusCallback;
    typedef KernelCallbackHost::CacheFileCallback CacheFileCallback;
    typedef KernelCallbackHost::CacheCreateFileCallback CacheCreateFileCallback;
    typedef KernelCallbackHost::CacheDeleteFileCallback CacheDeleteFileCallback;
    typedef KernelCallbackHost::CacheSendFileCallback CacheSendFileCallback;
    typedef KernelCallbackHost::CacheClearCallback CacheClearCallback;
    typedef KernelCallbackHost::PackLaunchCallback PackLaunchCallback;
    typedef KernelCallbackHost::OpenURLCallback OpenURLCallback;
    typedef KernelCallbackHost::NetworkPortCallback NetworkPortCallback;
    typedef KernelCallbackHost::NetworkAuthenticateCallback NetworkAuthenticateCallback;
    typedef KernelCallbackHost::NetworkDisconnectCallback NetworkDisconnectCallback;
    typedef KernelCallbackHost::RefreshEditorUICallback RefreshEditorUICallback;
    typedef KernelCallbackHost::SetEditorProgressCallback SetEditorProgressCallback;
    typedef KernelCallbackHost::DebugAIStackCallback DebugAIStackCallback;

    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    static Kernel* GetInstance();

    // Lifecycle and frame (main thread).
    bool Init(Mode mode);
    bool RunOneFrame();
    void Render(bool presentFirst);
    void SetCurrentGame(Game* game);
    void SetWillShutdown() { m_bWillShutdown = true; }
    void SetSceneToRenderOnMainRenderTarget(Scene* scene);
    void Shutdown();
    Renderer* GetMainRenderer();
    // 1 when the last Render could not present its frame (GFXDevice::Swap
    // failed), else 0.
    u8 GetLastRenderingError() const { return m_iRenderingError; }
    void RegisterLogCategories();
    void RegisterAllocCategories();
    void RegisterCounters() {}
    void RegisterTimers() {}

    bool IsInitialized() const { return m_bInitialized; }
    bool GetWillShutdown() const { return m_bWillShutdown; }
    Mode GetMode() const { return m_eMode; }
    bool IsEmbedded() const { return m_iClientKind == 1; }
    void SetEmbedded(bool embedded) { m_iClientKind = embedded ? 1 : 0; }
    u32 GetResourceHeaderKind() const { return m_iResourceHeaderKind; }
    Timer* GetTimer() const { return m_pTimer; }
    ObjectFactory* GetObjectFactory() const { return m_pObjectFactory; }
    ObjectModelFactory* GetObjectModelFactory() const { return m_pObjectModelFactory; }
    ResourceFactory* GetResourceFactory() const { return m_pResourceFactory; }
    SceneFactory* GetSceneFactory() const { return m_pSceneFactory; }
    GameFactory* GetGameFactory() const { return m_pGameFactory; }
    AIScriptAPI* GetAIScriptAPI() const { return m_pAIScriptAPI; }
    AINativeAPI* GetAINativeAPI() const { return m_pAINativeAPI; }
    const String& GetHomeDirectory() const { return m_sHomeDirectory; }
    // Also tells the file layer, which looks names up under it.
    // False (logged, the old home kept) for a home the file layer cannot take.
    bool SetHomeDirectory(const String& home);
    GFXDevice* GetGFXDevice() const { return m_pGFXDevice; }
    INPDevice* GetINPDevice() const { return m_pINPDevice; }
    SNDDevice* GetSNDDevice() const { return m_pSNDDevice; }
    MOVPlayer* GetMOVPlayer() const { return m_pMOVPlayer; }
    VIDDevice* GetVIDDevice() const { return m_pVIDDevice; }
    DVProcessor* GetDVProcessor() const { return m_pDVProcessor; }
    WEBBrowser* GetWEBBrowser() const { return m_pWEBBrowser; }
    GFXParticleSystemUpdater* GetGFXParticleSystemUpdater() const { return m_pParticleUpdater; }
    Game* GetCurrentGame() const { return m_pCurrentGame; }
    Scene* GetSceneToRenderOnMainRenderTarget() const { return m_pSceneToRender; }
    GFXRenderTarget* GetMainRenderTarget() const { return m_pMainRenderTarget; }
    // The kernel takes over the caller's reference and releases it at shutdown.
    void SetMainRenderTarget(GFXRenderTarget* target) { m_pMainRenderTarget = target; }
    FileManager* GetFileManager() const { return m_pFileManager; }
    Localization* GetLocalization() const { return m_pLocalization; }
    LocationManager* GetLocationManager() const { return m_pLocationManager; }

    // The shell's services. The host stays the caller's; null restores the
    // host that answers nothing. Functions installed below stay on top of it.
    void SetHost(KernelHost* host);
    KernelHost* GetHost() const { return m_pHost; }

    // Host callback installers (null uninstalls): each puts its function in
    // front of the current host.
    void SetCacheAddFileCallback(CacheAddFileCallback cb, void* user);
    void SetCacheGetFileStatusCallback(CacheGetFileStatusCallback cb, void* user);
    void SetCachePauseFileReceiveCallback(CacheFileCallback cb, void* user);
    void SetCacheResumeFileReceiveCallback(CacheFileCallback cb, void* user);
    void SetCacheGetFileSendStatusCallback(CacheGetFileStatusCallback cb, void* user);
    void SetCacheCreateFileCallback(CacheCreateFileCallback cb, void* user);
    void SetCacheDeleteFileCallback(CacheDeleteFileCallback cb, void* user);
    void SetCacheSendFileCallback(CacheSendFileCallback cb, void* user);
    void SetCacheClearCallback(CacheClearCallback cb, void* user);
    void SetPackLaunchCallback(PackLaunchCallback cb, void* user);
    void SetOpenURLCallback(OpenURLCallback cb, void* user);
    void SetNetworkCreateHostCallback(NetworkPortCallback cb, void* user);
    void SetNetworkSearchLANServerCallback(NetworkPortCallback cb, void* user);
    void SetNetworkAuthenticateCallback(NetworkAuthenticateCallback cb, void* user);
    void SetNetworkDisconnectCallback(NetworkDisconnectCallback cb, void* user);
    void SetRefreshEditorUICallback(RefreshEditorUICallback cb);
    void SetSetEditorProgressCallback(SetEditorProgressCallback cb);
    void SetDebugAIStackCallback(DebugAIStackCallback cb, void* user);

    // Forwarders.
    void AddCacheFile(const String& name, const String& url, const String& postData, bool streamed);
    float GetCacheFileStatus(const String& name);
    float GetCacheFileSendStatus(const String& name);
    void PauseCacheFileReceive(const String& name);
    void ResumeCacheFileReceive(const String& name);
    bool CreateCacheFile(const String& name, const Buffer& data);
    bool DeleteCacheFile(const String& name);
    bool SendCacheFile(const String& name, const String& url);
    void ClearCache();
    void Install(const String& packURL);
    float GetInstallationStatus(const String& packURL);
    bool IsInstalled(const String& packURL);
    bool Launch(const String& packURL, const String& configURL);
    void OpenURL(const String& url, const String& target);
    void NetworkCreateHost(u16 port);
    void NetworkSearchLANServer(u16 port);
    void NetworkAuthenticate(const String& url, const String& login, const String& password);
    void NetworkDisconnect();
    void RefreshEditorUI();
    void SetEditorProgress(float progress);
    void DebugAIStack(const String& text, const AIInstance* instance);
    bool IsDebugAIStackActive() const { return m_pHost->Provides(KernelHost::kCallDebugAIStack); }

    // Path of a "name.ext" file inside the pack layout; empty (with a
    // warning) for a name without a three-letter extension.
    String GetCacheFilePath(const String& name) const;
    bool GetCacheFileProperty(const String& name, u32 property, float& out) const;
    NetworkState* GetNetworkInfos() const { return m_pNetworkState; }
    u32 GetConnectionPing() const { return 0; }
    u32 GetConnectionAveragePing() const { return 0; }

    void PushPackName(const String& name) { m_aPackNames.Add(name); }
    void PopPackName();
    const String& GetPackName() const;

    void SetLastAIErrorModel(AIModel* model);
    void SetLastAIErrorScript(Script* script);
    void SetLastAIErrorScriptLine(u32 line) { m_iLastAIErrorLine = line; }
    AIModel* GetLastAIErrorModel() const { return m_pLastAIErrorModel; }
    Script* GetLastAIErrorScript() const { return m_pLastAIErrorScript; }
    u32 GetLastAIErrorScriptLine() const { return m_iLastAIErrorLine; }

    // Sleeps between shutdown's polls of pending resources (microseconds);
    // replaceable so that a test observes the wait. Null restores usleep.
    typedef void (*SleepFunction)(u32 microseconds);
    static void SetShutdownSleepFunction(SleepFunction fn);

private:
    // GFXDevice::Swap; a failed one sets the rendering error byte.
    void Present();

    bool m_bInitialized;
    bool m_bWillShutdown;
    Mode m_eMode;
    u32 m_iClientKind;
    u32 m_iResourceHeaderKind;
    Timer* m_pTimer;
    ObjectFactory* m_pObjectFactory;
    ObjectModelFactory* m_pObjectModelFactory;
    ResourceFactory* m_pResourceFactory;
    SceneFactory* m_pSceneFactory;
    GameFactory* m_pGameFactory;
    AIScriptAPI* m_pAIScriptAPI;
    AINativeAPI* m_pAINativeAPI;
    String m_sHomeDirectory;
    Array<String> m_aPackNames;
    String m_sEmptyPackName;
    GFXDevice* m_pGFXDevice;
    INPDevice* m_pINPDevice;
    SNDDevice* m_pSNDDevice;
    MOVPlayer* m_pMOVPlayer;
    VIDDevice* m_pVIDDevice;
    DVProcessor* m_pDVProcessor;
    WEBBrowser* m_pWEBBrowser;
    GFXParticleSystemUpdater* m_pParticleUpdater;
    Game* m_pCurrentGame;
    Scene* m_pSceneToRender;
    Renderer* m_pMainRenderer;
    GFXRenderTarget* m_pMainRenderTarget;
    FileManager* m_pFileManager;
    Localization* m_pLocalization;
    NetworkState* m_pNetworkState;
    LocationManager* m_pLocationManager;
    u32 m_iLastAIErrorLine;
    Script* m_pLastAIErrorScript;
    AIModel* m_pLastAIErrorModel;

    // Either the shell's host, the callback adapter (with the shell's host
    // under it) or the default; never null.
    KernelHost* m_pHost;
    KernelCallbackHost m_oCallbackHost;
    // Puts the adapter in front of the host, or takes it away once empty.
    void UpdateCallbackHost();

    u8 m_iRenderingError;

    static Kernel oTheKernel;
};

} // namespace EngineCore
} // namespace Halvane
