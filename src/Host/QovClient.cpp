#include "Host/QovClient.h"
#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/ClientType.h"
#include "Host/QovClientInternal.h"

#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

using Halvane::ClientCore::ClientEngine;
namespace ClientType = Halvane::ClientCore::ClientType;
using Halvane::ClientCore::GameManager;
using Halvane::ClientCore::HostValue;
using Halvane::EngineCore::Game;
using Halvane::EngineCore::GameFactory;
using Halvane::EngineCore::Kernel;
using Halvane::EngineCore::Log;
using Halvane::EngineCore::Memory;
using Halvane::EngineCore::String;

static_assert(sizeof(QovClientValue) == sizeof(HostValue), "host values cross as one layout");
static_assert(offsetof(QovClientValue, fNumber) == offsetof(HostValue, fNumber), "host values cross as one layout");

namespace {

ClientEngine* pClient = nullptr;

// The host may call the API from inside its callbacks (event hooks, movie,
// stop and log callbacks), which run on the host's thread inside the entry
// point that reached the engine (log lines handed over from the engine's
// own threads: as an entry point begins or ends). A client shut down there
// is freed only once the outermost entry point returns: freed at once, the
// frame, flush or hook that is still running would go on in freed memory.
// Until then it is unregistered (every entry point is a no-op) and asked to
// stop.
int iEntryDepth = 0;
ClientEngine* pClosing = nullptr;

// The pixel maps whose handles the host was given, one reference each
// however often it asked: they stay loaded while the client runs and are let
// go as it is freed (kept for ever, every client a host runs in turn would
// leave its maps and their textures behind).
Halvane::EngineCore::Array<Halvane::EngineCore::Resource*, 0> aHandedPixelMaps;

// ------------------------------------------------------------- log lines

// The host's log callbacks run on the host's thread only: the thread that
// set them or started the client. Called on the cache's, the network's or a
// movie's worker, a host that calls the API from its callback (which it may)
// would run it there, against the client the host's thread is using. Lines
// logged on other threads wait in a bounded queue and are delivered, in
// order, when an entry point begins or ends; when the queue is full the line
// is dropped and counted, and the count is reported with the next delivery.
namespace HostLog {

enum Level
{
    kMessage,
    kWarning,
    kError,
    kLevelCount
};

const unsigned kQueueCapacity = 128;

struct Line
{
    int iLevel;
    int iCategory;
    char aText[Log::kFormatBufferSize];
};

std::atomic<QovClientLogCallback> aCallbacks[kLevelCount];
std::atomic<std::thread::id> oHostThread;
// Set while lines or a drop count wait: read without the lock on every
// entry point.
std::atomic<bool> bPending(false);
std::mutex oQueueLock;
Line aQueue[kQueueCapacity];
unsigned iFirst = 0;
unsigned iCount = 0;
unsigned iDropped = 0;

bool OnHostThread()
{
    return std::this_thread::get_id() == oHostThread.load();
}

void Call(int level, int category, const char* text)
{
    if (QovClientLogCallback callback = aCallbacks[level].load())
        callback(category, text);
}

// Delivers what waits, one line at a time without the lock held, so that a
// callback may log or call the API (a nested delivery takes the next line).
void DeliverQueued()
{
    if (!bPending.load() || !OnHostThread())
        return;
    Line line;
    for (;;)
    {
        bool taken = false;
        unsigned dropped = 0;
        {
            std::lock_guard<std::mutex> lock(oQueueLock);
            if (iCount)
            {
                line = aQueue[iFirst];
                iFirst = (iFirst + 1) % kQueueCapacity;
                --iCount;
                taken = true;
            }
            else
            {
                dropped = iDropped;
                iDropped = 0;
                bPending = false;
            }
        }
        if (!taken)
        {
            if (dropped)
            {
                char text[96];
                snprintf(text, sizeof(text), "%u log lines of other threads were dropped", dropped);
                Call(kWarning, Halvane::EngineCore::LogCategory::kNone, text);
            }
            return;
        }
        Call(line.iLevel, line.iCategory, line.aText);
    }
}

void Queue(int level, int category, const char* text)
{
    std::lock_guard<std::mutex> lock(oQueueLock);
    if (iCount == kQueueCapacity)
        ++iDropped;
    else
    {
        Line& line = aQueue[(iFirst + iCount) % kQueueCapacity];
        line.iLevel = level;
        line.iCategory = category;
        snprintf(line.aText, sizeof(line.aText), "%s", text);
        ++iCount;
    }
    bPending = true;
}

template <int level> void OnLine(int category, const char* text)
{
    if (!OnHostThread())
    {
        Queue(level, category, text);
        return;
    }
    // Lines handed over earlier come first.
    DeliverQueued();
    Call(level, category, text);
}

} // namespace HostLog

void FinishShutdown()
{
    // Callbacks run while it is freed find no client; the depth keeps them
    // from finishing it again.
    ++iEntryDepth;
    for (Halvane::EngineCore::u32 i = 0; i < aHandedPixelMaps.GetCount(); ++i)
        aHandedPixelMaps[i]->Release();
    aHandedPixelMaps.RemoveAll(true);
    Memory::Free(pClosing, true);
    --iEntryDepth;
    pClosing = nullptr;
}

struct EntryScope
{
    EntryScope()
    {
        ++iEntryDepth;
        HostLog::DeliverQueued();
    }
    ~EntryScope()
    {
        if (--iEntryDepth == 0 && pClosing)
            FinishShutdown();
        HostLog::DeliverQueued();
    }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;
};

// Capacities of the texts LoadPack builds, with their terminating zero.
const size_t kPackURLCapacity = 1024;
const size_t kConfigURLCapacity = 2048;
const size_t kStartUpXMLCapacity = 3072;

Game* FirstGame()
{
    Kernel* kernel = pClient ? pClient->GetCoreKernel() : nullptr;
    if (!kernel || !kernel->IsInitialized() || !kernel->GetGameFactory())
        return nullptr;
    GameFactory* games = kernel->GetGameFactory();
    return games->GetGameCount() ? games->GetGameAt(0) : nullptr;
}

// A URI with "://" unchanged, any other with "file://" in front; false when
// the result does not fit.
bool CompleteURI(const char* uri, char* out, size_t capacity)
{
    const int n = strstr(uri, "://") ? snprintf(out, capacity, "%s", uri) : snprintf(out, capacity, "file://%s", uri);
    return n >= 0 && (size_t)n < capacity;
}

// Appends text with & < > " and \ escaped; false when it does not fit. The
// engine's XML reader takes "\" for its escape character (a "\" before "<"
// hides the "<"), so a backslash goes as a character reference that the
// shell's environment reader turns back into one.
bool AppendEscaped(char* out, size_t capacity, size_t& used, const char* text)
{
    for (const char* p = text; *p; ++p)
    {
        const char* piece = nullptr;
        char single[2] = {*p, 0};
        switch (*p)
        {
        case '&':
            piece = "&amp;";
            break;
        case '<':
            piece = "&lt;";
            break;
        case '>':
            piece = "&gt;";
            break;
        case '"':
            piece = "&quot;";
            break;
        case '\\':
            piece = "&#92;";
            break;
        default:
            piece = single;
        }
        const size_t n = strlen(piece);
        if (used + n + 1 > capacity)
            return false;
        memcpy(out + used, piece, n);
        used += n;
    }
    out[used] = 0;
    return true;
}

bool AppendRaw(char* out, size_t capacity, size_t& used, const char* text)
{
    const size_t n = strlen(text);
    if (used + n + 1 > capacity)
        return false;
    memcpy(out + used, text, n + 1);
    used += n;
    return true;
}

Halvane::EngineCore::GamePlayer* CurrentUser()
{
    if (!pClient || !pClient->GetGameManager() || !pClient->GetGame())
        return nullptr;
    return pClient->GetGame()->GetPlayer(pClient->GetGameManager()->GetLocalUserID());
}

} // namespace

Halvane::ClientCore::ClientEngine* Halvane::ClientCore::GetRegisteredClient()
{
    return pClient;
}

QOV_CLIENT_API bool QovClient_BuildStartUpXML(const char* packURI, const char* configURI, char* out, uint32_t capacity)
{
    if (!packURI || !out || capacity == 0)
        return false;
    size_t used = 0;
    out[0] = 0;
    char uri[kConfigURLCapacity];
    bool ok = AppendRaw(out, capacity, used, "<QovStartUp><VE i=\"0\" n=\"Startup\">");
    ok = ok && AppendRaw(out, capacity, used, "<V t=\"2\" n=\"QovStartUpOptions.PackURI\">");
    ok = ok && CompleteURI(packURI, uri, kPackURLCapacity) && AppendEscaped(out, capacity, used, uri);
    ok = ok && AppendRaw(out, capacity, used, "</V><V t=\"2\" n=\"QovStartUpOptions.ConfigURI\">");
    if (configURI)
        ok = ok && CompleteURI(configURI, uri, sizeof(uri)) && AppendEscaped(out, capacity, used, uri);
    else
        ok = ok && AppendRaw(out, capacity, used, "none");
    ok = ok && AppendRaw(out, capacity, used, "</V></VE></QovStartUp>");
    if (!ok)
        out[0] = 0;
    return ok;
}

// ------------------------------------------------------------------ lifecycle

QOV_CLIENT_API bool QovClient_Init(const char* workPath)
{
    // A second client would take the registration from the first, which
    // could then never be shut down.
    // Nor does one start while the last one is still being shut down.
    if (pClient || pClosing)
        return false;
    // The thread that starts the client is the host's: log lines of every
    // other thread are handed over to it.
    HostLog::oHostThread = std::this_thread::get_id();
    EntryScope scope;
    if (!Memory::Alloc(pClient, true, __FILE__, __LINE__, 0))
        return false;
    pClient->SetWorkPath(workPath);
    return pClient->Init();
}

QOV_CLIENT_API void QovClient_LoadPack(const char* loadingData, const char* packURI, const char* configURI)
{
    EntryScope scope;
    if (!pClient)
        return;
    if (pClient->GetClientType() == ClientType::kPlayer && (!loadingData || !*loadingData))
    {
        if (!packURI)
            return;
        char packURL[kPackURLCapacity] = "";
        char configURL[kConfigURLCapacity] = "none";
        if (*packURI && !CompleteURI(packURI, packURL, sizeof(packURL)))
        {
            Log::Error(Halvane::ClientCore::ClientLogCategory::kApplication, "Pack address too long");
            return;
        }
        if (configURI && !CompleteURI(configURI, configURL, sizeof(configURL)))
        {
            Log::Error(Halvane::ClientCore::ClientLogCategory::kApplication, "Configuration address too long");
            return;
        }
        pClient->SetLoadingData(String());
        Halvane::ClientCore::KernelPackLaunch(String(packURL), String(configURL), pClient);
        return;
    }
    if (!loadingData || !*loadingData)
        return;
    pClient->SetLoadingData(String(loadingData));
    if (!packURI || !*packURI)
        return;
    char xml[kStartUpXMLCapacity];
    if (!QovClient_BuildStartUpXML(packURI, configURI, xml, sizeof(xml)))
    {
        Log::Error(Halvane::ClientCore::ClientLogCategory::kApplication, "Start-up options too long");
        return;
    }
    pClient->SetStartUpEnv(String(xml));
}

QOV_CLIENT_API bool QovClient_RunOneFrame()
{
    EntryScope scope;
    return pClient ? pClient->RunOneFrame() : false;
}

QOV_CLIENT_API bool QovClient_Stopped()
{
    EntryScope scope;
    if (!pClient)
        return false;
    if (pClient->WantStop())
        return true;
    Game* game = FirstGame();
    return game && !game->IsRunning() && !game->IsPaused();
}

QOV_CLIENT_API bool QovClient_PackFailed()
{
    EntryScope scope;
    return pClient && pClient->PackFailed();
}

QOV_CLIENT_API void QovClient_Stop()
{
    EntryScope scope;
    if (pClient)
        pClient->Stop();
}

QOV_CLIENT_API void QovClient_Pause(bool pause)
{
    EntryScope scope;
    Game* game = FirstGame();
    if (!game)
        return;
    if (pause)
        game->Pause();
    else
        game->Resume();
}

QOV_CLIENT_API void QovClient_Shutdown()
{
    ClientEngine* client = pClient;
    pClient = nullptr;
    if (!client)
        return;
    client->Stop();
    pClosing = client;
    if (iEntryDepth == 0)
    {
        FinishShutdown();
        // What the workers logged as they were stopped.
        HostLog::DeliverQueued();
    }
}

QOV_CLIENT_API void QovClient_DisplayAbout(const char* loadingData)
{
    EntryScope scope;
    if (!pClient)
        return;
    pClient->SetClientType(ClientType::kAboutDialog);
    pClient->SetLoadingData(String(loadingData));
}

QOV_CLIENT_API void QovClient_DisplayOption(const char* loadingData)
{
    EntryScope scope;
    if (!pClient)
        return;
    pClient->SetClientType(ClientType::kOptionsDialog);
    pClient->SetLoadingData(String(loadingData));
}

// ------------------------------------------------------ containers, display

QOV_CLIENT_API void QovClient_SetGraphicContainer(void* container, int32_t left, int32_t top, int32_t right,
                                                  int32_t bottom)
{
    EntryScope scope;
    if (pClient)
        pClient->SetGraphicContainer(container, top, left, bottom, right);
}

QOV_CLIENT_API void QovClient_SetInputContainer(void* container, int32_t left, int32_t top, int32_t right,
                                                int32_t bottom)
{
    EntryScope scope;
    if (pClient)
        pClient->SetInputContainer(container, top, left, bottom, right);
}

QOV_CLIENT_API void QovClient_SetFullscreen(bool fullScreen)
{
    EntryScope scope;
    if (pClient)
        pClient->SetFullScreenState(fullScreen);
}

QOV_CLIENT_API bool QovClient_IsFullScreen()
{
    EntryScope scope;
    return pClient && pClient->GetOptionsManager() && pClient->GetOptionsManager()->GetFullScreenState();
}

QOV_CLIENT_API void QovClient_SetClientType(int type)
{
    EntryScope scope;
    if (pClient)
        pClient->SetClientType(type);
}

QOV_CLIENT_API void QovClient_SetOption(int kind, int value)
{
    EntryScope scope;
    Halvane::ClientCore::OptionsManager* o = pClient ? pClient->GetOptionsManager() : nullptr;
    if (!o)
        return;
    switch (kind)
    {
    case 1:
        o->SetPosX((int16_t)value);
        break;
    case 2:
        o->SetPosY((int16_t)value);
        break;
    case 4:
        o->SetWidth((uint16_t)value);
        break;
    case 8:
        o->SetHeight((uint16_t)value);
        break;
    case 16:
        o->SetAllowFullScreen(value != 0);
        break;
    case 32:
        o->SetForceFailsafe(value != 0);
        break;
    case 256:
        o->SetAppAALevel((int16_t)value);
        break;
    case 512:
        o->SetAppShadowLevel(value);
        break;
    case 1024:
        o->SetAppPostRELevel(value);
        break;
    case 2048:
        o->SetAppReflectLevel(value);
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------------ callbacks

QOV_CLIENT_API void QovClient_SetLogCallbacks(QovClientLogCallback message, QovClientLogCallback warning,
                                              QovClientLogCallback error)
{
    HostLog::oHostThread = std::this_thread::get_id();
    HostLog::aCallbacks[HostLog::kMessage] = message;
    HostLog::aCallbacks[HostLog::kWarning] = warning;
    HostLog::aCallbacks[HostLog::kError] = error;
    Log::SetMessageCallback(message ? HostLog::OnLine<HostLog::kMessage> : nullptr);
    Log::SetWarningCallback(warning ? HostLog::OnLine<HostLog::kWarning> : nullptr);
    Log::SetErrorCallback(error ? HostLog::OnLine<HostLog::kError> : nullptr);
}

QOV_CLIENT_API void QovClient_SetOpenURLCallback(QovClientOpenURLCallback callback, void* user)
{
    EntryScope scope;
    if (pClient && pClient->GetNetworkManager() && pClient->GetNetworkManager()->GetHTTPConnectionManager())
        pClient->GetNetworkManager()->GetHTTPConnectionManager()->SetHTTPOpenUrlTargetCallbackEx(callback, user);
}

QOV_CLIENT_API void QovClient_SetWakeUpConnectionCallback(QovClientWakeUpCallback callback, void* user)
{
    EntryScope scope;
    if (pClient && pClient->GetNetworkManager())
        pClient->GetNetworkManager()->SetNetwork_WakeUpConnectionCallback(callback, user);
}

QOV_CLIENT_API void QovClient_SetPlayOverlayMovieCallback(QovClientPlayOverlayMovieCallback callback, void* user)
{
    EntryScope scope;
    if (pClient)
        pClient->SetClientPlayOverlayMovieCallback(callback, user);
}

QOV_CLIENT_API void QovClient_SetStopOverlayMovieCallback(QovClientStopOverlayMovieCallback callback, void* user)
{
    EntryScope scope;
    if (pClient)
        pClient->SetClientStopOverlayMovieCallback(callback, user);
}

QOV_CLIENT_API void QovClient_OnOverlayMovieStopped()
{
    EntryScope scope;
    Game* game = FirstGame();
    if (game)
        game->StopOverlayMovie();
}

// ------------------------------------------------------ events, HUD actions

QOV_CLIENT_API bool QovClient_SendEventToCurrentUser(const char* model, const char* handler, uint8_t count,
                                                     const QovClientValue* values)
{
    EntryScope scope;
    if (!pClient || !pClient->GetGameManager())
        return false;
    return pClient->GetGameManager()->AddAIMetaMessage(model, handler, count,
                                                       reinterpret_cast<const HostValue*>(values));
}

QOV_CLIENT_API bool QovClient_InstallCurrentUserEventHook(const char* model, const char* handler,
                                                          QovClientEventHook hook, void* user)
{
    EntryScope scope;
    if (!pClient || !pClient->GetGameManager())
        return false;
    return pClient->GetGameManager()->InstallCurrentUserEventHook(
        model, handler, reinterpret_cast<Halvane::ClientCore::HostEventHook>(hook), user);
}

QOV_CLIENT_API void QovClient_UninstallCurrentUserEventHook(const char* model, const char* handler)
{
    EntryScope scope;
    if (pClient && pClient->GetGameManager())
        pClient->GetGameManager()->RemoveCurrentUserEventHook(model, handler);
}

QOV_CLIENT_API bool QovClient_CallHUDAction(const char* action, uint16_t count, const char** arguments)
{
    EntryScope scope;
    if (!pClient || !pClient->GetGameManager())
        return false;
    return pClient->GetGameManager()->CallHUDAction(action, count, arguments);
}

// ----------------------------------------------------------------- pixel maps

QOV_CLIENT_API void* QovClient_GetPixelMapHandle(const char* name)
{
    EntryScope scope;
    Kernel* kernel = pClient ? pClient->GetCoreKernel() : nullptr;
    Halvane::EngineCore::ResourceFactory* resources = kernel ? kernel->GetResourceFactory() : nullptr;
    if (!resources || !name)
        return nullptr;
    const String key(name);
    const Halvane::EngineCore::u32 type = Halvane::EngineCore::Resource::kTypePixelMap;
    Halvane::EngineCore::Resource* map = resources->SearchResource(type, key);
    if (!map)
        return nullptr;
    if (!aHandedPixelMaps.Contains(map))
    {
        if (aHandedPixelMaps.Add(map) == Halvane::EngineCore::kInvalidIndex)
            return nullptr;
        map->AddRef();
    }
    return map;
}

// A handle is the Resource pointer QovClient_GetPixelMapHandle returned,
// good until the client that gave it is shut down; the calls below need no
// client. Pixels outside the map read as zero and are not written. Those
// that can log count as entry points, so a shutdown the host's log callback
// asks for waits until the map is no longer in use.
// Only a handle still in the handed list is followed: shutdown frees the
// maps, so a kept or made-up handle would otherwise reach freed or foreign
// memory. Any other handle is taken as null.
static Halvane::EngineCore::GFXPixelMap* PixelMapOf(void* handle)
{
    Halvane::EngineCore::Resource* resource = static_cast<Halvane::EngineCore::Resource*>(handle);
    return handle && aHandedPixelMaps.Contains(resource) ? static_cast<Halvane::EngineCore::GFXPixelMap*>(resource)
                                                         : nullptr;
}

QOV_CLIENT_API uint16_t QovClient_GetPixelMapWidth(void* handle)
{
    Halvane::EngineCore::GFXPixelMap* map = PixelMapOf(handle);
    return map ? map->GetWidth() : 0;
}

QOV_CLIENT_API uint16_t QovClient_GetPixelMapHeight(void* handle)
{
    Halvane::EngineCore::GFXPixelMap* map = PixelMapOf(handle);
    return map ? map->GetHeight() : 0;
}

QOV_CLIENT_API bool QovClient_LockPixelMap(void* handle)
{
    EntryScope scope;
    Halvane::EngineCore::GFXPixelMap* map = PixelMapOf(handle);
    return map && map->Lock();
}

QOV_CLIENT_API void QovClient_UnlockPixelMap(void* handle)
{
    EntryScope scope;
    if (Halvane::EngineCore::GFXPixelMap* map = PixelMapOf(handle))
        map->Unlock();
}

QOV_CLIENT_API void QovClient_GetPixelMapPixel(void* handle, uint16_t x, uint16_t y, uint8_t* r, uint8_t* g,
                                               uint8_t* b, uint8_t* a)
{
    EntryScope scope;
    Halvane::EngineCore::GFXPixelMap* map = PixelMapOf(handle);
    const Halvane::EngineCore::GFXColor pixel = map ? map->GetPixel(x, y) : Halvane::EngineCore::GFXColor(0u);
    if (r)
        *r = pixel.GetR();
    if (g)
        *g = pixel.GetG();
    if (b)
        *b = pixel.GetB();
    if (a)
        *a = pixel.GetA();
}

QOV_CLIENT_API void QovClient_SetPixelMapPixel(void* handle, uint16_t x, uint16_t y, uint8_t r, uint8_t g, uint8_t b,
                                               uint8_t a)
{
    EntryScope scope;
    if (Halvane::EngineCore::GFXPixelMap* map = PixelMapOf(handle))
        map->SetPixel(x, y, Halvane::EngineCore::GFXColor::FromBytes(r, g, b, a));
}

// ------------------------------------------------------------ virtual keyboard

QOV_CLIENT_API bool QovClient_IsVirtualKeyboardNeeded()
{
    EntryScope scope;
    Halvane::EngineCore::GamePlayer* user = CurrentUser();
    return user && user->GetHUDTree() && user->GetHUDTree()->IsVirtualKeyboardNeeded();
}

// The user's HUD tree, or null.
static Halvane::EngineCore::HUDTree* CurrentUserHUD()
{
    Halvane::EngineCore::GamePlayer* user = CurrentUser();
    return user ? user->GetHUDTree() : nullptr;
}

// The focused element's text; the pointer stays valid until the text changes.
QOV_CLIENT_API const char* QovClient_GetVirtualKeyboardText()
{
    EntryScope scope;
    Halvane::EngineCore::HUDTree* tree = CurrentUserHUD();
    const Halvane::EngineCore::HUDElement* focused = tree ? tree->GetFocusedElement() : nullptr;
    const char* text = focused ? focused->GetText().CStr() : nullptr;
    return text ? text : "";
}

QOV_CLIENT_API void QovClient_OnVirtualKeyboardTextChanged(const char* text)
{
    EntryScope scope;
    Halvane::EngineCore::HUDTree* tree = CurrentUserHUD();
    if (Halvane::EngineCore::HUDElement* focused = tree ? tree->GetFocusedElement() : nullptr)
        focused->EditSetText(String(text ? text : ""));
}

// The edit is done: it loses the focus.
QOV_CLIENT_API void QovClient_OnVirtualKeyboardValidate()
{
    EntryScope scope;
    if (Halvane::EngineCore::HUDTree* tree = CurrentUserHUD())
        tree->SetFocusedElement(nullptr);
}

// ------------------------------------------------- other platforms' hosts

QOV_CLIENT_API void QovClient_iPhone_OnMouseMoved(float, float) {}
QOV_CLIENT_API void QovClient_iPhone_OnMouseButtonPressed() {}
QOV_CLIENT_API void QovClient_iPhone_OnMouseButtonReleased() {}
QOV_CLIENT_API void QovClient_iPhone_OnDeviceMoved(float, float, float) {}
QOV_CLIENT_API bool QovClient_iPhone_IsMultiTouchEnabled()
{
    return false;
}
QOV_CLIENT_API void QovClient_iPhone_OnTouchesChanged(int, const void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundDeviceInitializeCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundDeviceShutdownCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundLoadCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundUnloadCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundPlayCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundPauseCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundResumeCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundStopCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundSetVolumeCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundSetPitchCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetSoundSetLoopingCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_InitializeSoundDevice() {}
QOV_CLIENT_API void QovClient_Android_ShutdownSoundDevice() {}
QOV_CLIENT_API void QovClient_Android_SetVibrateCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetEnableLocationCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetEnableHeadingCallback(void*, void*) {}
QOV_CLIENT_API void QovClient_Android_SetLocationSupported(bool) {}
QOV_CLIENT_API void QovClient_Android_SetHeadingSupported(bool) {}
QOV_CLIENT_API void QovClient_Android_UpdateLocation(float, float, float) {}
QOV_CLIENT_API void QovClient_Android_UpdateHeading(float) {}
QOV_CLIENT_API void QovClient_Android_OnKeyboardKeyPressed(int, int) {}
QOV_CLIENT_API void QovClient_Android_OnKeyboardKeyReleased(int, int) {}
