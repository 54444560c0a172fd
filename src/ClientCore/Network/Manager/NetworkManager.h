// The client's front for everything networked: owns the HTTP connection
// manager, keeps the HTTP servers' cookies, the proxy settings and the URL
// helpers. The multi-user side (binary protocol, server and session tables,
// the kernel's network callbacks) plugs in here.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {
class Kernel;
}
namespace ClientCore {

using EngineCore::Array;
using EngineCore::i32;
using EngineCore::String;
using EngineCore::u32;

class GameManager;
class HTTPConnectionManager;

typedef bool (*NetworkWakeUpCallback)(void* user);

// One HTTP server the client talked to: its address and the session cookie
// it set.
struct HTTPServerInfos
{
    u32 iKey = 0;
    String sAddress;
    String sCookie;
};

class NetworkManager
{
public:
    NetworkManager();
    ~NetworkManager();

    bool Init(EngineCore::Kernel* kernel, GameManager* gameManager);
    void SetGameManager(GameManager* gameManager) { m_pGameManager = gameManager; }
    GameManager* GetGameManager() const { return m_pGameManager; }
    void Shutdown() {}

    void RunOneFrame();
    // restart: the client starts again (false when it stops).
    void Reset(bool restart);

    HTTPConnectionManager* GetHTTPConnectionManager() const { return m_pHTTP; }

    u32 GetClientType() const { return m_iClientType; }
    void SetClientType(u32 type) { m_iClientType = type; }

    const String& GetProxyHost() const { return m_sProxyHost; }
    i32 GetProxyPort() const { return m_iProxyPort; }
    void SetProxy(const String& host, i32 port)
    {
        m_sProxyHost = host;
        m_iProxyPort = port;
    }

    // Cookie store keyed by the CRC-32 of the host name (main thread).
    HTTPServerInfos* GetHTTPServer(const String& name);
    HTTPServerInfos* GetHTTPServerByKey(u32 key);
    HTTPServerInfos* AddHTTPServer(const String& name, const String& cookie);

    void SetNetwork_WakeUpConnectionCallback(NetworkWakeUpCallback callback, void* user)
    {
        m_pWakeUp = callback;
        m_pWakeUpUser = user;
    }
    bool WakeUpConnection();

    i32 GetNetworkStatus() const { return m_iNetworkStatus.load(); }
    void SetNetworkStatus(i32 status) { m_iNetworkStatus = status; }
    // A pending authentication (status 1) falls back to none.
    void ResetPendingAuthentication();

    bool IsShutOff() const { return m_bShutOff.load(); }
    // Error text left by a worker thread; logged by the next RunOneFrame.
    void SetPendingError(const char* text);

    // Host and port of a URL; true when the URL names a host only (the caller
    // appends "/").
    static bool GetHTTPHostName(const String& url, String& host, i32& port);
    // Text "host:port" split at ":"; port 5354 without one.
    static void BuildHostName(const String& text, String& host, i32& port);
    String BuildValidUrl(const String& url, const String& base) const;
    void SetHTTPRootURL(const String& url);
    void SetHTTPRootURLIfEmpty(const String& url);

private:
    EngineCore::Kernel* m_pKernel = nullptr;
    HTTPConnectionManager* m_pHTTP = nullptr;
    GameManager* m_pGameManager = nullptr;
    NetworkWakeUpCallback m_pWakeUp = nullptr;
    void* m_pWakeUpUser = nullptr;
    u32 m_iClientType = 0;
    Array<HTTPServerInfos> m_aHTTPServers;
    String m_sProxyHost;
    i32 m_iProxyPort = 1080;
    std::atomic<bool> m_bShutOff{false};
    std::atomic<i32> m_iNetworkStatus{0};
    EngineCore::Thread::Mutex m_oErrorLock;
    String m_sPendingError;
};

} // namespace ClientCore
} // namespace Halvane
