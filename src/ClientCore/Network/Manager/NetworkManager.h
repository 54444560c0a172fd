// The client's front for everything networked: owns the HTTP connection
// manager and the multi-user connection manager, keeps the network tables
// (game servers with their sessions, HTTP servers with their cookies, the
// environment, authentication and data servers), installs the kernel's
// network callbacks and keeps the kernel's network record in step with the
// tables once per frame. Also the URL helpers of the HTTP side.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/Messaging/NetworkConfiguration.h"
#include "ClientCore/Messaging/PlayerEnvironment.h"
#include "ClientCore/Network/ZRBIN/ZRBINListener.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {
class Kernel;
}
namespace ClientCore {

class GameManager;
class HTTPConnectionManager;
class ZRBINConnectionManager;

typedef bool (*NetworkWakeUpCallback)(void* user);

// One HTTP server the client talked to: its address and the session cookie
// it set.
struct HTTPServerInfos
{
    u32 iKey = 0;
    String sAddress;
    String sCookie;
};

struct SessionInfos
{
    String sName;
    u32 iUserCount = 0;
};

// A game server (multi-user host).
struct ServerInfos
{
    u32 iKey = 0;
    String sHost;
    i32 iPort = -1;
    String sSession; // the session name given with it
    String sName;    // display name
    EngineCore::IntegerHashTable<SessionInfos> aSessions;
    f32 fLastPing = 0.0f;
    f32 fAveragePing = 0.0f;

    ServerInfos() {}
    ServerInfos(const ServerInfos& o) { *this = o; }
    ServerInfos& operator=(const ServerInfos& o)
    {
        iKey = o.iKey;
        sHost = o.sHost;
        iPort = o.iPort;
        sSession = o.sSession;
        sName = o.sName;
        aSessions.Copy(o.aSessions);
        fLastPing = o.fLastPing;
        fAveragePing = o.fAveragePing;
        return *this;
    }
};

class NetworkManager : public ZRBINListener
{
public:
    NetworkManager();
    ~NetworkManager() override;
    // A new manager from the engine's allocator (category 0), freed with
    // Memory::Free(manager, true); null when memory runs out.
    static NetworkManager* GetNewNetworkManager();

    bool Init(EngineCore::Kernel* kernel, GameManager* gameManager);
    void SetGameManager(GameManager* gameManager) { m_pGameManager = gameManager; }
    GameManager* GetGameManager() const { return m_pGameManager; }
    void Shutdown() {}

    void RunOneFrame();
    // restart: the client starts again (false when it stops).
    void Reset(bool restart);
    // Keeps the kernel's network record and the tables in step.
    void UpdateNetworkInfos();

    HTTPConnectionManager* GetHTTPConnectionManager() const { return m_pHTTP; }
    ZRBINConnectionManager* GetZRBINConnectionManager() const { return m_pZRBIN; }

    u32 GetClientType() const { return m_iClientType; }
    void SetClientType(u32 type) { m_iClientType = type; }

    const String& GetProxyHost() const { return m_sProxyHost; }
    i32 GetProxyPort() const { return m_iProxyPort; }
    void SetProxy(const String& host, i32 port);

    // ---- HTTP servers: cookie store keyed by the CRC-32 of the name ----
    HTTPServerInfos* GetHTTPServer(const String& name);
    HTTPServerInfos* GetHTTPServerByKey(u32 key);
    HTTPServerInfos* AddHTTPServer(const String& name, const String& cookie);
    // Null when none is configured; created empty when its record is missing.
    HTTPServerInfos* GetEnvironmentServer();
    HTTPServerInfos* GetAuthenticateServer();
    HTTPServerInfos* GetDataServer();
    u32 GetEnvironmentServerKey() const { return m_iEnvironmentServer; }
    u32 GetDataServerKey() const { return m_iDataServer; }
    // 0: XML in "stm", 1: one form field per variable.
    u32 GetEnvironmentPostMethod() const { return m_iEnvironmentPostMethod; }
    void SetEnvironmentPostMethod(u32 method) { m_iEnvironmentPostMethod = method; }

    // ---- Game servers ----
    EngineCore::IntegerHashTable<ServerInfos>& GetServers() { return m_oServers; }
    ServerInfos* GetCurrentServerInfo();
    i32 GetNetworkStatus() const;
    void SetNetworkStatus(i32 status);
    i32 GetServerStatus() const;
    i32 GetSessionStatus() const;
    u32 GetCurrentServer() const;
    u32 GetCurrentSession() const;
    // A script's choice (the kernel record does the same each frame).
    void SetCurrentServer(u32 key);
    void SetCurrentSession(u32 key);

    void SetNetwork_WakeUpConnectionCallback(NetworkWakeUpCallback callback, void* user)
    {
        m_pWakeUp = callback;
        m_pWakeUpUser = user;
    }
    bool WakeUpConnection() override;

    // A pending authentication (status 1) falls back to none.
    void ResetPendingAuthentication();

    bool IsShutOff() const { return m_bShutOff.load(); }
    // Error text left by a worker thread; logged by the next RunOneFrame.
    void SetPendingError(const char* text);

    // ---- Requests of scripts (the kernel's callbacks land here) ----
    void ConnectionNetworkAuthenticate(const String& url, const String& login, const String& password);
    void SearchLANServer(u32 port);
    bool CreateHost(u32 port);
    void ConnectionNetworkDisconnect();

    // ---- Network configuration ----
    // The HTTP data callback reading the configuration (user2: this manager).
    static u32 ProcessXML(const EngineCore::u8* data, i32 count, u32 total, bool complete, const char* header,
                          void* user1, void* user2);
    // The whole text at once; false when it could not be read.
    bool ProcessNetworkConfiguration(const char* text, u32 length);
    // The last configuration document (its "VE" is a player environment);
    // the game manager applies and empties it.
    EngineCore::XMLObject& GetConfigurationXML() { return m_oConfigurationXML; }
    // The next player environment ("VE") an answer carried, oldest first:
    // those of answers read before the document was taken, then the
    // document's own (the document is emptied). False when there is none.
    bool TakeReceivedEnvironment(u32& userID, String& name, EnvironmentList& list);
    // A server the LAN search found at that dotted address, on that port:
    // added only when new, keyed and named by its address, with the session
    // text "Default" and no session entry. Null when it could not be added.
    ServerInfos* AddFoundServer(const String& address, u32 port);

    // ---- Multi-user game side ----
    // Game-level hooks (the game manager); this manager forwards to it.
    void SetMultiUserListener(ZRBINListener* listener) { m_pListener = listener; }
    void SetGameID(u32 id) { m_iGameID = id; }

    // The host's address: its name, or the last private address it resolves to.
    String GetCurrentIP() const override;
    static bool IsPrivateAddress(u32 address);

    // Host and port of a URL; true when the URL names a host only (the caller
    // appends "/").
    static bool GetHTTPHostName(const String& url, String& host, i32& port);
    // Text "host:port" split at ":"; port 5354 without one.
    static void BuildHostName(const String& text, String& host, i32& port);
    String BuildValidUrl(const String& url, const String& base) const;
    void SetHTTPRootURL(const String& url);
    void SetHTTPRootURLIfEmpty(const String& url);

    // ZRBINListener (forwarded to the game side, with the tables kept here)
    u32 GetGameID() const override;
    bool IsRemoteControlGame() const override;
    bool GetCurrentSessionName(String& name) const override;
    u32 GetLocalScene() const override;
    bool GetSoundDiffusionList(Array<u32>& users) const override;
    bool GetLocalUserID(u32& user) const override;
    bool GetGameUsers(Array<u32>& users) const override;
    void OnPingReply(f32 seconds) override;
    void OnLocalUserChanged(u32 user) override;
    void OnUserScene(u32 user, u32 scene) override;
    void OnUserLeft(u32 user) override;
    void OnUserSceneReset(u32 user) override;
    void OnVoiceList(u32 user, const Array<u32>& users) override;
    void OnAIMessages(EngineCore::CommandBuffer& records) override;
    void OnAudioStream(u32 user, const EngineCore::u8* samples, u32 size, u32 frequency, u32 channels) override;
    void OnSessions(const Array<MessageBuilder::SessionEntry>& sessions) override;
    void OnWorkerError(const char* text) override { SetPendingError(text); }

private:
    void ClearKernelServers();
    // Ends a client's connection to its host (not a game this player hosts).
    void EndJoinedSession();
    // Empties the server tables for a new list (a LAN search, an
    // authentication); a game this player hosts stays in them, current.
    void ClearServers();
    // Lists the game this player hosts in both tables, current and joined in
    // the kernel's record.
    bool ListHostedServer();
    // Whether s names the game this player hosts (by its listed name, or by
    // its port on this machine's loopback or listed address).
    bool IsHostedServer(const ServerInfos& s) const;
    // Connects the transport to server s (none: no host); the game this
    // player hosts stays current and hosted.
    void ChooseServer(const ServerInfos* s);
    void ApplyFoundServers();
    ServerInfos* AddServer(const String& name, const String& address, const String& session);

    EngineCore::Kernel* m_pKernel = nullptr;
    HTTPConnectionManager* m_pHTTP = nullptr;
    ZRBINConnectionManager* m_pZRBIN = nullptr;
    GameManager* m_pGameManager = nullptr;
    ZRBINListener* m_pListener = nullptr;
    NetworkWakeUpCallback m_pWakeUp = nullptr;
    void* m_pWakeUpUser = nullptr;
    u32 m_iClientType = 0;
    Array<HTTPServerInfos> m_aHTTPServers;
    EngineCore::IntegerHashTable<ServerInfos> m_oServers;
    u32 m_iEnvironmentServer = 0;
    u32 m_iAuthenticateServer = 0;
    u32 m_iDataServer = 0;
    u32 m_iServerEndsSeen = 0; // ends of a server the kernel's record followed
    u32 m_iEnvironmentPostMethod = 0;
    u32 m_iGameID = 0;
    String m_sProxyHost;
    i32 m_iProxyPort = 1080;
    std::atomic<bool> m_bShutOff{false};
    EngineCore::Thread::Mutex m_oErrorLock;
    String m_sPendingError;
    EngineCore::XMLObject m_oConfigurationXML;
    // Environments of answers read while the document still held one the
    // game manager had not taken: the next answer replaces the document, and
    // the variables the earlier one provided would be lost (their statuses
    // settling as not found).
    struct ReceivedEnvironment
    {
        u32 iUserID = 0;
        String sName;
        EnvironmentList aList;
    };
    Array<ReceivedEnvironment> m_aReceivedEnvironments;
};

} // namespace ClientCore
} // namespace Halvane
