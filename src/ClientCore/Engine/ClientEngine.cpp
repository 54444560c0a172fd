#include "ClientCore/Engine/ClientEngine.h"

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/ClientType.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/System/SystemInfo.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPMessage.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <new>
#include <cstdio>
#include <cstring>

namespace Halvane {
namespace ClientCore {

using EngineCore::Crc32;
using EngineCore::File;
using EngineCore::FileUtils;
using EngineCore::Game;
using EngineCore::GFXDevice;
using EngineCore::GFXRenderTarget;
using EngineCore::Kernel;
using EngineCore::Log;
using EngineCore::Memory;
using EngineCore::PakFile;

const char* const ClientEngine::kEngineVersion = "2.1.7.6";

namespace {

template <typename T> bool Create(T*& out)
{
    return Memory::Alloc(out, true, __FILE__, __LINE__, 0);
}

// Whether files can be written in folder, made now if missing; errno tells
// why not. Tried, not read from the mode bits: the superuser passes those
// where a read-only mount or a kernel folder still refuses. A folder made
// only to try it is removed again.
bool CanHoldFiles(const String& folder)
{
    if (mkdir(folder.CStr(), 0755) == 0)
    {
        rmdir(folder.CStr());
        return true;
    }
    if (errno != EEXIST)
        return false;
    struct stat st = {};
    if (stat(folder.CStr(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
    {
        errno = ENOTDIR;
        return false;
    }
    return faccessat(AT_FDCWD, folder.CStr(), W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace

ClientEngine::ClientEngine() {}

ClientEngine::~ClientEngine()
{
    Stop();
    if (m_pGame)
        CloseGame(false);
    SystemInfo::SetAppKey("");
    // The game and cache managers let go of the network manager (and the
    // requests they made through it) before it goes.
    if (m_pGameManager)
        m_pGameManager->Init(nullptr);
    if (m_pCacheManager)
        m_pCacheManager->SetNetworkManager(nullptr);
    // The kernel stops reaching the managers before they go.
    m_oKernelHost.SetNetworkManager(nullptr);
    m_oKernelHost.SetCacheManager(nullptr);
    if (m_pNetworkManager)
        Memory::Free(m_pNetworkManager, true);
    if (m_pGameManager)
        Memory::Free(m_pGameManager, true);
    if (m_pCacheManager)
        Memory::Free(m_pCacheManager, true);
    if (m_pOptionsManager)
    {
        SaveRegistryState();
        // The options manager saves its levels when it is freed (below); once
        // the rendering watchdog lowered the stored render level, that save
        // would write the failing level back over it (into the same file when
        // the configuration lies in the home directory), and the next start
        // would fail the same way.
        if (m_iFallbackRenderLevel >= 0)
            m_pOptionsManager->SetRenderLevel(m_iFallbackRenderLevel);
        Memory::Free(m_pOptionsManager, true);
    }
    if (m_pKernel)
    {
        m_sPackURL.Empty();
        m_sConfigURL.Empty();
        m_sLoadingData.Empty();
        m_sQuitURL.Empty();
        m_sStartUpEnv.Empty();
        m_sContextMenuLocalization.Empty();
        if (m_pKernel->IsInitialized())
            m_pKernel->Shutdown();
        m_pKernel->SetHost(nullptr);
    }
    if (m_pWorkPath)
        Memory::OptimizedFree(m_pWorkPath, (u32)strlen(m_pWorkPath) + 1);
}

bool ClientEngine::Init()
{
    m_pKernel = Kernel::GetInstance();
    if (!m_pKernel || m_pKernel->IsInitialized())
    {
        m_pKernel = nullptr;
        return false;
    }
    if (!m_pKernel->Init(Kernel::kModePlayer))
    {
        m_pKernel = nullptr;
        return false;
    }
    m_iRenderingErrorCount = 0;
    signal(SIGPIPE, SIG_IGN);

    String home(GetWorkPath());
    if (home.IsEmpty() || m_iClientType == ClientType::kEmbedded)
        home = SystemInfo::GetEngineDirectory();
    else if (home.CStr()[home.GetTextLength() - 1] != '/')
        home += "/";
    FileUtils::CreateDirectory(home);
    // A work path that is a file (or lies beneath one) cannot hold the saves
    // and the cache: started anyway, every save would fail and the player's
    // progress would be lost for the whole session.
    struct stat folder = {};
    if (!home.IsEmpty() && (stat(home.CStr(), &folder) != 0 || !S_ISDIR(folder.st_mode)))
    {
        Log::ErrorF(ClientLogCategory::kLoading, "Cannot use '%s' as the work folder", home.CStr());
        return false;
    }
    // Nor can a folder where its saves and its cache cannot be written (a
    // read-only mount, another user's folder): the same loss.
    for (const char* sub : {"Saves", "Cache"})
    {
        if (!home.IsEmpty() && !CanHoldFiles(home + sub))
        {
            Log::ErrorF(ClientLogCategory::kLoading, "Cannot use '%s' as the work folder: '%s' cannot be written (%s)",
                        home.CStr(), sub, strerror(errno));
            return false;
        }
    }
    // A home the kernel refuses would leave it at "": saves and the cache
    // would land in whatever folder the process runs in.
    if (!SetHomeDirectory(home))
        return false;

    File::SetOpenCacheFileCallback(nullptr, nullptr);
    File::SetCloseCacheFileCallback(nullptr, nullptr);
    m_oKernelHost.SetClientEngine(this);
    m_pKernel->SetHost(&m_oKernelHost);
    if (!m_pKernel->GetMainRenderTarget())
    {
        GFXRenderTarget* target = nullptr;
        if (GFXRenderTarget::Create(target))
            m_pKernel->SetMainRenderTarget(target);
    }

    if (!Create(m_pOptionsManager))
        return false;
    m_pOptionsManager->SetLogPath(home + "QovClient.log");
    m_pOptionsManager->SetSpecifigConfig(SystemInfo::GetEngineDirectory() + "QovClient.cfg");
    m_pOptionsManager->SetShowLog(true);
    m_pOptionsManager->Init(m_pKernel);

    if (!Create(m_pNetworkManager) || !Create(m_pGameManager))
        return false;
    m_pNetworkManager->Init(m_pKernel, m_pGameManager);
    if (ZRBINConnectionManager* zrbin = m_pNetworkManager->GetZRBINConnectionManager())
    {
        ZRBINSettings& settings = zrbin->Settings();
        settings.sListenAddress = m_pOptionsManager->GetNetworkListenAddress();
        const u32 users = m_pOptionsManager->GetNetworkMaxUsers();
        if (users && users < settings.iMaxUsers)
            settings.iMaxUsers = users;
    }
    m_oKernelHost.SetNetworkManager(m_pNetworkManager);
    m_pGameManager->Init(m_pNetworkManager);
    m_pNetworkManager->SetClientType((u32)m_iClientType);

    if (!Create(m_pCacheManager))
        return false;
    m_pCacheManager->Init(m_pNetworkManager, m_pKernel);
    m_oKernelHost.SetCacheManager(m_pCacheManager);
    m_pCacheManager->SetCachePath(home + "Cache");
    m_pCacheManager->SetGameKey(String());
    m_pCacheManager->SetClearCacheOnQuit(m_pOptionsManager->GetEmptyCacheOnQuit());

    LoadRegistryState();

    for (u32 i = 0; i < SystemInfo::GetNumberOfProcessors(); ++i)
    {
        Log::MessageF(ClientLogCategory::kSystem, "Processor %i :", (int)i);
        Log::MessageF(ClientLogCategory::kSystem, "Processor Type : %s", SystemInfo::GetProcessorType(i).CStr());
        Log::MessageF(ClientLogCategory::kSystem, "Processor Speed : %s", SystemInfo::GetProcessorSpeed(i).CStr());
    }
    Log::MessageF(ClientLogCategory::kSystem, "Display Settings : %s", SystemInfo::GetDisplaySettings().CStr());
    Log::MessageF(ClientLogCategory::kSystem, "OSVersion : %s", SystemInfo::GetOSVersion().CStr());
    Log::MessageF(ClientLogCategory::kSystem, "Plugin Version release : %s", kEngineVersion);
    return true;
}

void ClientEngine::LoadRegistryState()
{
    if (!m_pKernel || m_pKernel->GetMode() == Kernel::kModeEditor || m_iClientType != ClientType::kEmbedded)
        return;
    String file = m_pOptionsManager ? m_pOptionsManager->GetConfigFileName() : String();
    if (file.IsEmpty())
        file = Config::GetDefaultConfigFile();
    Config config(true, file);
    config.SetStringValue("CurrentVersion", kEngineVersion);
    config.Save();
}

void ClientEngine::SetWorkPath(const char* path)
{
    if (m_pWorkPath)
    {
        Memory::OptimizedFree(m_pWorkPath, (u32)strlen(m_pWorkPath) + 1);
        m_pWorkPath = nullptr;
    }
    if (!path)
        return;
    const u32 n = (u32)strlen(path) + 1;
    m_pWorkPath = (char*)Memory::OptimizedMalloc(n, 0, __FILE__, __LINE__);
    if (m_pWorkPath)
        memcpy(m_pWorkPath, path, n);
}

const char* ClientEngine::GetWorkPath() const
{
    return m_pWorkPath ? m_pWorkPath : "";
}

void ClientEngine::SetClientType(i32 type)
{
    m_iClientType = type;
    if (m_pNetworkManager)
        m_pNetworkManager->SetClientType((u32)type);
}

void ClientEngine::Stop()
{
    m_bStopRequested = 1;
    if (m_pKernel)
        m_pKernel->SetWillShutdown();
}

void ClientEngine::CastClientStopCallback()
{
    if (m_pStopCallback)
        m_pStopCallback(m_pStopUser);
}

bool ClientEngine::CastClientPlayOverlayMovie(const char* path)
{
    return m_pPlayMovie ? m_pPlayMovie(path ? path : "", m_pPlayMovieUser) : false;
}

void ClientEngine::CastClientStopOverlayMovie()
{
    if (m_pStopMovie)
        m_pStopMovie(m_pStopMovieUser);
}

// ------------------------------------------------------------------ frame

bool ClientEngine::RunOneFrame()
{
    UpdateCursor();
    if (m_bRestartPending && m_bStopRequested)
    {
        // A stop asked for before the restart (before the first frame, say)
        // ends the client: the restart would clear the request while the
        // kernel keeps its will-shutdown flag, and the game would then never
        // step and the client never report itself stopped.
        m_bRestartPending = 0;
        CloseGame(false);
        return false;
    }
    if (m_bRestartPending)
    {
        if (m_iLoadState != kStateIdle && m_iLoadState != kStateWaitPack)
            CloseGame(true);
        InitLoading();
        return false;
    }
    if (m_bStopRequested || m_bWantStop)
    {
        CloseGame(false);
        return false;
    }
    if (m_pNetworkManager)
    {
        m_pNetworkManager->RunOneFrame();
        if (m_pKernel && m_pKernel->GetFileManager())
            m_pKernel->GetFileManager()->Update();
    }

    if (m_iLoadState == kStateWaitLoadingPack && m_pCacheManager &&
        !CheckPackStatus(m_sLoadingData, m_pCacheManager->GetCacheFileProgress(m_sLoadingData, false)))
        return false;
    if (m_iLoadState == kStateWaitLoadingPack && m_pCacheManager &&
        m_pCacheManager->GetCacheFileProgress(m_sLoadingData, false) == 1.0f)
    {
        if (!LoadPackFile(m_sLoadingData))
        {
            Stop();
            GameStop(nullptr, this);
            return false;
        }
        if (m_iClientType == ClientType::kOptionsDialog || m_iClientType == ClientType::kAboutDialog)
            SetDialogVariables();
        else if (!m_sStartUpEnv.IsEmpty() && m_pGameManager)
        {
            Log::Message(ClientLogCategory::kApplication, HTTPMessage::MaskSecrets(m_sStartUpEnv.CStr()).CStr());
            m_pGameManager->GetEnvironmentXML().CreateFromString(m_sStartUpEnv.CStr());
            m_sStartUpEnv.Empty();
        }
        m_iLoadState = kStateLoadingPackRunning;
    }

    if (m_iLoadState == kStateWaitPack && m_pCacheManager && !m_sPackURL.IsEmpty() &&
        !CheckPackStatus(m_sPackURL, RequestPack(m_sPackURL)))
        return false;
    if (m_iLoadState == kStateWaitPack && m_pCacheManager &&
        m_pCacheManager->GetCacheFileProgress(m_sPackURL, true) == 1.0f)
    {
        // The loading game gives way.
        if (m_pGame)
        {
            Game* loading = m_pGame;
            m_pGame = nullptr;
            ReleaseGame(loading);
        }
        if (m_sConfigURL == "LOCAL" || m_sConfigURL == "none")
            m_sConfigURL.Empty();
        if (!LoadPackFile(m_sPackURL))
        {
            Stop();
            GameStop(nullptr, this);
            return false;
        }
        // False only when the configuration could not even be asked for
        // (no HTTP connection, the request not queued) or a local one not
        // read or parsed, each logged with its address and why, or when no
        // game manager could ask: it is not waited for. True says only that
        // it was asked for or read: an HTTP answer may still fail, which the
        // wait below notices.
        if (!m_sConfigURL.IsEmpty() && (!m_pGameManager || !m_pGameManager->GetEnvironnementConfig(m_sConfigURL)))
            m_sConfigURL.Empty();
        m_iLoadState = kStateWaitConfiguration;
    }

    if (m_iLoadState == kStateWaitConfiguration)
    {
        // One that has failed since, or answered without anything to apply,
        // is not waited for either: the game would never start.
        if (!m_sConfigURL.IsEmpty() &&
            (!m_pGameManager || (!m_pGameManager->HasEnvironmentConfiguration() &&
                                 !m_pGameManager->IsEnvironmentConfigurationPending())))
            m_sConfigURL.Empty();
        if (!m_sConfigURL.IsEmpty())
        {
            // Until the configuration has arrived the game does not step.
            if (!m_pGameManager->HasEnvironmentConfiguration())
                return true;
            m_pGameManager->RunOneFrame();
            if (!m_pGameManager->HasEnvironmentConfiguration())
            {
                m_sConfigURL.Empty();
                m_iLoadState = kStateRunning;
            }
            return true;
        }
        m_iLoadState = kStateRunning;
    }

    if (!m_pGame)
        return false;
    if (m_pGameManager)
        m_pGameManager->RunOneFrame();
    if (m_bStopRequested || m_bWantStop)
        return false;
    if (m_pGame->IsRunning() && m_pKernel)
        m_pKernel->RunOneFrame();
    if (m_iLoadState == kStateRunning)
        m_bWantStop = (!m_pGame->IsRunning() && !m_pGame->IsPaused()) ? 1 : 0;
    if (m_bStopRequested || m_bWantStop)
        return false;
    RunDialogRequests();
    if (m_bStopRequested || m_bWantStop)
        return false;
    return RunRenderingWatchdog();
}

bool ClientEngine::RunRenderingWatchdog()
{
    return CountRenderingFrame(m_pKernel && m_pKernel->GetLastRenderingError());
}

bool ClientEngine::CountRenderingFrame(bool error)
{
    if (error)
        ++m_iRenderingErrorCount;
    if (m_iRenderingErrorCount <= 3)
        return true;
    // From the fourth frame with an error on, every frame: the default
    // configuration gets the render level lowered by one and the fail-safe
    // mark, and the host is told that the game stops (the game itself goes
    // on).
    if (m_pOptionsManager && m_pOptionsManager->GetRenderLevel() > 0)
    {
        const i32 lowered = m_pOptionsManager->GetRenderLevel() - 1;
        Config config(true, String());
        config.SetIntValue("RenderLevel", lowered);
        config.SetIntValue("ForcedFailsafe", 1);
        config.Save();
        m_iFallbackRenderLevel = lowered;
    }
    GameStop(m_pGame, this);
    return false;
}

float ClientEngine::RequestPack(const String& url)
{
    // A pack by address that the cache holds nothing of is asked for, as a
    // game's cache.addFile asks: only watched, it was never fetched and the
    // client waited for it for ever. One the cache cannot ask for (an
    // address it does not fetch) will not come either, and reads failed.
    const float status = m_pCacheManager->GetCacheFileProgress(url, true);
    if (status != -1.0f || strncmp(url.CStr(), "file://", 7) == 0)
        return status;
    m_pCacheManager->AddScriptFile(url, url, String(), false);
    const float asked = m_pCacheManager->GetCacheFileProgress(url, true);
    return asked == -1.0f ? -2.0f : asked;
}

bool ClientEngine::CheckPackStatus(const String& url, float status)
{
    // A download that failed, or a local pack that is not there, never
    // becomes ready: waiting for it would wait forever.
    const bool local = strncmp(url.CStr(), "file://", 7) == 0;
    if (status != -2.0f && !(local && status == -1.0f))
        return true;
    Log::ErrorF(ClientLogCategory::kLoading, "%s failed to load", url.CStr());
    if (m_iLoadState == kStateWaitPack && m_pGame &&
        (m_iStateBeforeLaunch == kStateLoadingPackRunning || m_iStateBeforeLaunch == kStateRunning))
    {
        // A game launched a pack that will never come: the game that runs
        // meanwhile goes on as it was, instead of closing with nothing to
        // follow it.
        m_iLoadState = m_iStateBeforeLaunch;
        m_sPackURL.Empty();
        m_sConfigURL.Empty();
        return true;
    }
    m_bPackFailed = 1;
    Stop();
    GameStop(nullptr, this);
    return false;
}

bool ClientEngine::InitLoading()
{
    m_bStopRequested = 0;
    m_bWantStop = 0;
    m_bRestartPending = 0;
    if (!m_pKernel)
        return false;
    if (m_iClientType == ClientType::kPlayer)
        m_pKernel->SetEmbedded(false);
    else if (m_iClientType == ClientType::kEmbedded)
        m_pKernel->SetEmbedded(true);
    if (m_sLoadingData.IsEmpty())
    {
        Log::Message(ClientLogCategory::kLoading, "No Loading Pack");
        m_iLoadState = kStateWaitPack;
        return true;
    }
    if (m_pCacheManager && m_pNetworkManager)
    {
        m_pCacheManager->LoadIncomingPack(false);
        m_pNetworkManager->SetHTTPRootURLIfEmpty(m_sLoadingData);
        const String url = m_pNetworkManager->BuildValidUrl(m_sLoadingData, String());
        m_pCacheManager->SendFileRequest(m_sLoadingData, url, String(), String(), nullptr, nullptr, nullptr, false);
    }
    m_iLoadState = kStateWaitLoadingPack;
    return true;
}

bool ClientEngine::LoadPackFile(const String& url)
{
    Log::MessageF(ClientLogCategory::kLoading, "Loading %s", url.CStr());
    if (m_pNetworkManager)
        m_pNetworkManager->SetHTTPRootURLIfEmpty(m_sLoadingData);

    GFXDevice* gfx = m_pKernel->GetGFXDevice();
    if (gfx && !gfx->IsInitialized())
    {
        if (!InitGraphics(m_pGraphicContainer))
        {
            const String text =
                LocalizationOptions::GetTranslationFor("ClientCore_Error", "Cannot create Graphics Device");
            Log::ErrorF(ClientLogCategory::kGraphics, "%s[HTTP]VENDOR=%s", text.CStr(),
                        gfx->DetectPrimaryDisplayAdapter().CStr());
            return false;
        }
        ApplyGraphicsOptions();
    }
    EngineCore::INPDevice* input = m_pKernel->GetINPDevice();
    if (input)
    {
        if (!input->IsInitialized())
            input->Init();
        InitCursor();
        input->SetWindow(m_pInputContainer);
        input->EnableMouseHandling(true);
        input->EnableKeyboardHandling(true);
        input->EnableJoypadHandling(true);
    }
    EngineCore::SNDDevice* sound = m_pKernel->GetSNDDevice();
    if (sound && !sound->IsInitialized())
    {
        sound->Init();
        ApplyAudioOptions();
    }

    // A registered pack belongs to the file manager, which frees it.
    PakFile* pak = PakFile::Create();
    if (!pak)
        return false;
    const String localPath = m_pCacheManager ? m_pCacheManager->GetCacheFileLocalPath(url) : url;
    const u32 headerSize = m_pCacheManager ? m_pCacheManager->GetCacheFileHeaderSize(url) : 0;
    String gameName("Games/");
    String pluginFolder = m_pKernel->GetHomeDirectory();
    // Native plug-ins come only from packs of the local application folder,
    // never from downloaded ones.
    const bool local = strncmp(url.CStr(), "file://", 7) == 0 || !strstr(url.CStr(), "://");
    if (!pak->LoadPakFile(localPath, &gameName, String("gam"), headerSize, local ? &pluginFolder : nullptr))
    {
        Log::ErrorF(ClientLogCategory::kLoading, "%s failed to load", url.CStr());
        m_bPackFailed = 1;
        PakFile::Destroy(pak);
        m_pGame = nullptr;
        if (m_pGameManager)
            m_pGameManager->InitGame(nullptr, String());
        return false;
    }
    Log::MessageF(ClientLogCategory::kLoading, "%s loaded", url.CStr());
    pak->SetUsePakSystem(true);
    if (m_pKernel->GetFileManager())
        m_pKernel->GetFileManager()->AddPakFile(pak);
    else
        PakFile::Destroy(pak);

    m_pGame = m_pKernel->GetGameFactory() ? m_pKernel->GetGameFactory()->GetGame(gameName) : nullptr;
    if (!m_pGame)
    {
        const String text = LocalizationOptions::GetTranslationFor("ClientCore_Error", "Cannot load Application");
        Log::ErrorF(ClientLogCategory::kApplication, "%s : %s", text.CStr(), gameName.CStr());
        // A pack that opens but yields no game (its entries fail their
        // checks, as in a pack of an older format) failed to load all the
        // same, and says so as one that does not open.
        Log::ErrorF(ClientLogCategory::kLoading, "%s failed to load", url.CStr());
        m_bPackFailed = 1;
        return false;
    }

    // The plug-ins the pack carried were extracted there.
    if (local && !pluginFolder.IsEmpty())
        m_pGame->SetNativePluginsDirectory(pluginFolder);
    SetApplicationHomeDirectory(url);
    const String key = m_iLoadState == kStateWaitLoadingPack ? String() : url;
    if (m_pCacheManager)
        m_pCacheManager->InitGame(key);
    m_pGame->SetOption(Game::kOptionFullscreen, m_pOptionsManager && m_pOptionsManager->GetFullScreenState() ? 1 : 0,
                       false);
    m_pGame->SetOptionCallback(GameSetOption, this);
    m_pGame->SetPackPath(localPath);
    Log::MessageF(ClientLogCategory::kApplication, "Application Pack Path : %s (from %s)",
                  m_pGame->GetPackPath().CStr(), url.CStr());
    m_pGame->SetPlayOverlayExternalMovieCallback(m_pPlayMovie ? GamePlayOverlayMovie : nullptr,
                                                 m_pPlayMovie ? this : nullptr);
    m_pGame->SetStopOverlayExternalMovieCallback(m_pStopMovie ? GameStopOverlayMovie : nullptr,
                                                 m_pStopMovie ? this : nullptr);
    ApplyCacheOptions();
    if (m_pCacheManager)
        m_pCacheManager->LoadIncomingPack(m_iLoadState != kStateWaitLoadingPack);
    m_pGame->SetStopCallback(GameStop, this);
    if (m_pGameManager)
        m_pGameManager->InitGame(m_pGame, key);
    return true;
}

bool ClientEngine::SetHomeDirectory(const String& home)
{
    // The kernel passes the folder on to the file layer.
    return m_pKernel->SetHomeDirectory(home);
}

void ClientEngine::SetApplicationHomeDirectory(const String& url)
{
    String home(GetWorkPath());
    if (home.IsEmpty() || m_iClientType == ClientType::kEmbedded)
        home = SystemInfo::GetWorkDirectory();
    if (home.IsEmpty() || home.CStr()[home.GetTextLength() - 1] != '/')
        home += "/";
    u32 key = m_pGame ? m_pGame->GetGameIdentifier() : 0;
    if (key == 0)
        key = Crc32::Compute(url.CStr());
    char text[16];
    snprintf(text, sizeof(text), "%.8x/", key);
    SystemInfo::SetAppKey(text);
    const String appHome = home + SystemInfo::GetAppKey();
    // Earlier installs kept a game's saves in a folder of its own, named by
    // its key, under the work folder, where no load looks any more: left
    // there, every save the user made with them would be lost to the game,
    // which would start afresh. They are moved into the work folder's
    // "Saves" the first time the game runs. Nothing is overwritten: a name
    // already taken stays where it was.
    const String oldHome = home + text;
    struct stat info = {};
    if (appHome == home.CStr() && lstat((oldHome + "Saves").CStr(), &info) == 0 && S_ISDIR(info.st_mode))
    {
        MoveBackOldSaves(oldHome + "Saves", home + "Saves");
        rmdir(oldHome.CStr());
    }
    SetHomeDirectory(appHome);
}

bool ClientEngine::MoveBackOldSaves(const String& from, const String& to)
{
    struct stat info = {};
    if (lstat(to.CStr(), &info) != 0)
    {
        if (rename(from.CStr(), to.CStr()) == 0)
        {
            Log::MessageF(ClientLogCategory::kLoading, "Moved '%s' to '%s'", from.CStr(), to.CStr());
            return true;
        }
        Log::WarningF(ClientLogCategory::kLoading, "Cannot move '%s' to '%s' (%s)", from.CStr(), to.CStr(),
                      strerror(errno));
        return false;
    }
    struct stat old = {};
    if (!S_ISDIR(info.st_mode) || lstat(from.CStr(), &old) != 0 || !S_ISDIR(old.st_mode))
    {
        Log::WarningF(ClientLogCategory::kLoading, "'%s' kept where it is: '%s' already exists", from.CStr(),
                      to.CStr());
        return false;
    }
    // Both are folders: their contents are merged.
    DIR* folder = opendir(from.CStr());
    if (!folder)
        return false;
    bool all = true;
    while (const struct dirent* entry = readdir(folder))
    {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        all = MoveBackOldSaves(from + "/" + entry->d_name, to + "/" + entry->d_name) && all;
    }
    closedir(folder);
    return all && rmdir(from.CStr()) == 0;
}

void ClientEngine::ReleaseGame(Game* game)
{
    // Stopped while the game manager still answers it: the game's last
    // handlers (onApplicationWillQuit) may still save the user's environment.
    // A paused game (put in the background, then closed) hears it too.
    if (game->IsRunning() || game->IsPaused())
        game->Stop();
    game->SetPlayOverlayExternalMovieCallback(nullptr, nullptr);
    game->SetStopOverlayExternalMovieCallback(nullptr, nullptr);
    // The game manager lets go of the game before it is released: afterwards
    // it would uninstall its callbacks from a freed game.
    if (m_pGameManager)
        m_pGameManager->InitGame(nullptr, String());
    game->SetStopCallback(nullptr, nullptr);
    game->SetOptionCallback(nullptr, nullptr);
    game->Release();
}

void ClientEngine::CloseGame(bool restart)
{
    m_iLoadState = kStateIdle;
    Game* old = m_pGame;
    m_pGame = nullptr;
    // The game manager resets the network manager too.
    if (m_pGameManager)
        m_pGameManager->Reset(restart);
    else if (m_pNetworkManager)
        m_pNetworkManager->Reset(restart);
    if (old)
        ReleaseGame(old);
    if (m_pCacheManager)
        m_pCacheManager->InitGame(String());
    if (m_pGameManager)
        m_pGameManager->InitGame(nullptr, String());
    m_sPackURL.Empty();
    m_sConfigURL.Empty();
    // The voice frames' working copy of the closed game goes too.
    MessageBuilder::oProcessBuffer.Empty(true);
}

// ------------------------------------------------------- engine callbacks

bool KernelPackLaunch(const String& packURL, const String& configURL, void* user)
{
    ClientEngine* client = static_cast<ClientEngine*>(user);
    if (!client)
        return false;
    client->LaunchPack(packURL, configURL);
    return true;
}

void ClientEngine::LaunchPack(const String& packURL, const String& configURL)
{
    m_sPackURL = packURL;
    m_sConfigURL = configURL == "none" ? String() : configURL;
    // A launch that replaces one still awaited keeps the state the first
    // found: recording "waiting" would leave nothing to go back to, and the
    // game that runs would be closed when the new pack never comes.
    if (m_iLoadState != kStateWaitPack)
        m_iStateBeforeLaunch = m_iLoadState;
    m_iLoadState = kStateWaitPack;
}

void GameSetOption(Game*, EngineCore::u32 option, EngineCore::u32 value, void* user)
{
    ClientEngine* client = static_cast<ClientEngine*>(user);
    if (!client)
        return;
    switch (option)
    {
    case Game::kOptionFullscreen:
        client->SetFullScreenState(value != 0);
        break;
    case Game::kOptionNetworkStreams:
        if (client->GetNetworkManager() && client->GetNetworkManager()->GetHTTPConnectionManager())
            client->GetNetworkManager()->GetHTTPConnectionManager()->SetMaxSlots((EngineCore::i16)value);
        break;
    case Game::kOptionViewportRotation:
        if (client->GetOptionsManager())
            client->GetOptionsManager()->SetViewportRotation((i32)value);
        break;
    case Game::kOptionFullscreenWidth:
        if (client->GetOptionsManager())
            client->GetOptionsManager()->SetFullWidth((EngineCore::u16)value);
        break;
    case Game::kOptionFullscreenHeight:
        if (client->GetOptionsManager())
            client->GetOptionsManager()->SetFullHeight((EngineCore::u16)value);
        break;
    default:
        break;
    }
}

void GameStop(Game*, void* user)
{
    ClientEngine* client = static_cast<ClientEngine*>(user);
    if (!client || client->GetLoadState() != ClientEngine::kStateRunning)
        return;
    client->SetFullScreenState(false);
    if (client->GetNetworkManager() && client->GetNetworkManager()->GetHTTPConnectionManager() &&
        !client->GetQuitURL().IsEmpty())
        client->GetNetworkManager()->GetHTTPConnectionManager()->OpenURL(client->GetQuitURL(), String("_self"));
    client->CastClientStopCallback();
}

bool GamePlayOverlayMovie(Game*, const String& path, void* user)
{
    ClientEngine* client = static_cast<ClientEngine*>(user);
    return client ? client->CastClientPlayOverlayMovie(path.CStr()) : false;
}

void GameStopOverlayMovie(Game*, void* user)
{
    ClientEngine* client = static_cast<ClientEngine*>(user);
    if (client)
        client->CastClientStopOverlayMovie();
}

} // namespace ClientCore
} // namespace Halvane
