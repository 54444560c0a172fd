// The top object of the client shell: starts the kernel, owns the client
// managers, keeps what the host hands over and runs the pack-loading state
// machine and the outer frame.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/ClientType.h"
#include "ClientCore/Engine/ClientKernelHost.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {
class Game;
class GFXDevice;
class Kernel;
} // namespace EngineCore
namespace ClientCore {

class CacheManager;
class GameManager;
class NetworkManager;
class OptionsManager;

typedef void (*ClientStopCallback)(void* user);
typedef bool (*ClientPlayOverlayMovieCallback)(const char* path, void* user);
typedef void (*ClientStopOverlayMovieCallback)(void* user);

class ClientEngine
{
public:
    enum LoadState
    {
        kStateIdle = 0,
        kStateWaitLoadingPack = 1,
        kStateLoadingPackRunning = 2,
        kStateWaitPack = 3,
        kStateWaitConfiguration = 4,
        kStateRunning = 5
    };
    static const char* const kEngineVersion;

    ClientEngine();
    ~ClientEngine();

    bool Init();

    // Frame (main thread): false when this frame stopped, closed, restarted
    // or found no game.
    bool RunOneFrame();
    bool InitLoading();
    bool LoadPackFile(const String& url);
    void CloseGame(bool restart);

    void Stop();
    void Restart() { m_bRestartPending = 1; }
    bool WantStop() const { return m_bStopRequested || m_bWantStop; }
    // A pack the client was asked to run could not be loaded (missing, failed
    // download, not a pack, no game in it); the reason was logged.
    bool PackFailed() const { return m_bPackFailed != 0; }

    void SetWorkPath(const char* path);
    const char* GetWorkPath() const;
    void SetClientType(i32 type);
    i32 GetClientType() const { return m_iClientType; }
    void SetLoadingData(const String& data) { m_sLoadingData = data; }
    const String& GetLoadingData() const { return m_sLoadingData; }
    void SetStartUpEnv(const String& xml) { m_sStartUpEnv = xml; }
    const String& GetStartUpEnv() const { return m_sStartUpEnv; }
    void SetQuitURL(const String& url) { m_sQuitURL = url; }
    const String& GetQuitURL() const { return m_sQuitURL; }
    void SetPackURL(const String& url) { m_sPackURL = url; }
    const String& GetPackURL() const { return m_sPackURL; }
    void SetConfigURL(const String& url) { m_sConfigURL = url; }
    const String& GetConfigURL() const { return m_sConfigURL; }
    i32 GetLoadState() const { return m_iLoadState; }
    void SetLoadState(i32 state) { m_iLoadState = state; }
    // A pack launch: the state it came from is kept, to return to when the
    // pack never arrives while a game runs.
    void LaunchPack(const String& packURL, const String& configURL);
    i32 GetRenderingErrorCount() const { return m_iRenderingErrorCount; }

    void SetClientStopCallback(ClientStopCallback cb, void* user)
    {
        m_pStopCallback = cb;
        m_pStopUser = user;
    }
    void SetClientPlayOverlayMovieCallback(ClientPlayOverlayMovieCallback cb, void* user)
    {
        m_pPlayMovie = cb;
        m_pPlayMovieUser = user;
    }
    void SetClientStopOverlayMovieCallback(ClientStopOverlayMovieCallback cb, void* user)
    {
        m_pStopMovie = cb;
        m_pStopMovieUser = user;
    }
    void CastClientStopCallback();
    bool CastClientPlayOverlayMovie(const char* path);
    void CastClientStopOverlayMovie();

    void EnableContextMenu(bool enable) { m_bContextMenu = enable ? 1 : 0; }
    void SetContextMenuLocalization(const String& text) { m_sContextMenuLocalization = text; }
    String GetContextMenuLocalization() const { return m_sContextMenuLocalization; }

    EngineCore::Kernel* GetCoreKernel() const { return m_pKernel; }
    EngineCore::Game* GetGame() const { return m_pGame; }
    NetworkManager* GetNetworkManager() const { return m_pNetworkManager; }
    GameManager* GetGameManager() const { return m_pGameManager; }
    CacheManager* GetCacheManager() const { return m_pCacheManager; }
    OptionsManager* GetOptionsManager() const { return m_pOptionsManager; }
    void* GetInputContainer() const { return m_pInputContainer; }
    void* GetGraphicContainer() const { return m_pGraphicContainer; }

    void InitCursor() {}
    bool UpdateCursor() { return true; }
    void ResetCursor() {}

    void LoadRegistryState();
    void SaveRegistryState() { LoadRegistryState(); }

    // Display, input, audio and cache options.
    void SetGraphicContainer(void* container, i32 top, i32 left, i32 bottom, i32 right);
    void SetInputContainer(void* container, i32 top, i32 left, i32 bottom, i32 right);
    bool InitGraphics(void* window);
    void ApplyGraphicsOptions();
    void SetFullScreenState(bool state);
    void ChangeFullScreenState();
    void SetViewportRotation(i32 code);
    void ApplyAudioOptions();
    void ApplyCacheOptions();
    // The options and about dialogs: their variables on the current player,
    // and the requests they leave there (clear the cache, apply and save).
    void SetDialogVariables();
    void RunDialogRequests();

    // One frame of the rendering watchdog: from the fourth frame with an
    // error on, every frame, the default configuration gets the render level
    // lowered by one and the fail-safe mark, and the game-stop handling runs
    // (the game itself is not stopped). False from then on.
    bool CountRenderingFrame(bool error);
    // Degrees of a rotation code; false for an unknown code.
    static bool GetRotationAngle(i32 code, float& degrees);

private:
    bool RunRenderingWatchdog();
    // The main renderer's shadows-off byte from the application shadow
    // level (0: off).
    void ApplyShadowLevel();
    // The device to full screen or back to the window, as the options say,
    // with the input window's rectangle and focus to match.
    void SwitchDisplay(EngineCore::GFXDevice* gfx);
    // False (after logging why and asking to stop) when the pack's status says
    // it will never be ready.
    bool CheckPackStatus(const String& url, float status);
    // The cache's status of the game's pack, asking the cache for it first
    // when it holds nothing of it.
    float RequestPack(const String& url);
    void SetApplicationHomeDirectory(const String& url);
    bool SetHomeDirectory(const String& home);
    // Moves the file or folder from to the path to, merging folders; a name
    // already taken at to is left at from. True when everything moved.
    static bool MoveBackOldSaves(const String& from, const String& to);
    // Stops a game the engine no longer holds, detaches the engine's
    // callbacks from it and drops the engine's reference.
    void ReleaseGame(EngineCore::Game* game);

    // What the kernel asks of the shell; installed from Init until the
    // engine goes.
    ClientKernelHost m_oKernelHost;
    i32 m_iLoadState = kStateIdle;
    i32 m_iStateBeforeLaunch = kStateIdle;
    String m_sPackURL;
    String m_sConfigURL;
    EngineCore::Kernel* m_pKernel = nullptr;
    EngineCore::Game* m_pGame = nullptr;
    NetworkManager* m_pNetworkManager = nullptr;
    GameManager* m_pGameManager = nullptr;
    CacheManager* m_pCacheManager = nullptr;
    OptionsManager* m_pOptionsManager = nullptr;
    void* m_pInputContainer = nullptr;
    void* m_pGraphicContainer = nullptr;
    i32 m_aInputRect[4] = {0, 0, 0, 0}; // top, left, bottom, right
    String m_sLoadingData;
    String m_sQuitURL;
    String m_sStartUpEnv;
    String m_sContextMenuLocalization;
    // Names of the dialogs' two request variables, read every frame: made
    // once, on the first dialog frame.
    String m_sClearCacheRequestName;
    String m_sQuitRequestName;
    char* m_pWorkPath = nullptr;
    u8 m_bStopRequested = 0;
    u8 m_bWantStop = 0;
    u8 m_bPackFailed = 0;
    u8 m_bRestartPending = 1;
    u8 m_bContextMenu = 1;
    i32 m_iClientType = ClientType::kPlayer;
    ClientStopCallback m_pStopCallback = nullptr;
    void* m_pStopUser = nullptr;
    i32 m_iRenderingErrorCount = 0;
    // The render level the rendering watchdog stored, or -1.
    i32 m_iFallbackRenderLevel = -1;
    ClientPlayOverlayMovieCallback m_pPlayMovie = nullptr;
    void* m_pPlayMovieUser = nullptr;
    ClientStopOverlayMovieCallback m_pStopMovie = nullptr;
    void* m_pStopMovieUser = nullptr;
};

// Engine callbacks installed by the client (user pointer: the engine).
bool KernelPackLaunch(const String& packURL, const String& configURL, void* user);
void GameSetOption(EngineCore::Game* game, EngineCore::u32 option, EngineCore::u32 value, void* user);
void GameStop(EngineCore::Game* game, void* user);
bool GamePlayOverlayMovie(EngineCore::Game* game, const String& path, void* user);
void GameStopOverlayMovie(EngineCore::Game* game, void* user);

} // namespace ClientCore
} // namespace Halvane
