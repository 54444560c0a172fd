// The multi-user side of the network manager: the game-server tables kept
// in step with the kernel's record, the network configuration, and the
// game-level hooks of the transport.
#include "ClientCore/Network/Manager/NetworkManager.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Crc32;
using EngineCore::Kernel;
using EngineCore::Log;

void NetworkManager::SetProxy(const String& host, i32 port)
{
    m_sProxyHost = host;
    m_iProxyPort = port;
    if (m_pZRBIN)
        m_pZRBIN->SetProxy(host, port);
}

// ---- Statuses -------------------------------------------------------------------------

i32 NetworkManager::GetNetworkStatus() const
{
    return m_pZRBIN ? m_pZRBIN->Status().iNetworkStatus.load() : 0;
}

void NetworkManager::SetNetworkStatus(i32 status)
{
    if (m_pZRBIN)
        m_pZRBIN->Status().iNetworkStatus = status;
}

i32 NetworkManager::GetServerStatus() const
{
    return m_pZRBIN ? m_pZRBIN->Status().iServerStatus.load() : 0;
}

i32 NetworkManager::GetSessionStatus() const
{
    return m_pZRBIN ? m_pZRBIN->Status().iSessionStatus.load() : 0;
}

u32 NetworkManager::GetCurrentServer() const
{
    return m_pZRBIN ? m_pZRBIN->Status().iCurrentServer.load() : 0;
}

u32 NetworkManager::GetCurrentSession() const
{
    return m_pZRBIN ? m_pZRBIN->Status().iCurrentSession.load() : 0;
}

void NetworkManager::SetCurrentServer(u32 key)
{
    if (!m_pZRBIN)
        return;
    ZRBINStatus& st = m_pZRBIN->Status();
    st.iCurrentServer = key;
    st.iServerStatus = key ? 1 : 0;
    ChooseServer(key ? m_oServers.Get(key) : nullptr);
}

bool NetworkManager::IsHostedServer(const ServerInfos& s) const
{
    if (!m_pZRBIN->IsHosting() || s.iPort != (i32)m_pZRBIN->GetHostPort())
        return false;
    String listed;
    i32 port = 0;
    BuildHostName(m_pZRBIN->GetServerName(), listed, port);
    if (s.sHost == listed || s.sHost == "localhost")
        return true;
    in_addr a;
    return inet_pton(AF_INET, s.sHost.CStr(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

void NetworkManager::ChooseServer(const ServerInfos* s)
{
    if (s && IsHostedServer(*s))
    {
        // Not a host to connect to: taken for one, the game this player
        // hosts would tell its clients to leave and close them, and the
        // statuses would wait for good for a hello nobody sends. It stays
        // current, under the name it is listed by (which holds its session),
        // and connected.
        const u32 key = Crc32::Compute(m_pZRBIN->GetServerName().CStr());
        ZRBINStatus& st = m_pZRBIN->Status();
        st.iCurrentServer = key;
        st.iServerStatus = 2;
        if (m_pKernel && m_pKernel->GetNetworkInfos())
        {
            m_pKernel->GetNetworkInfos()->iCurrentServer = key;
            m_pKernel->GetNetworkInfos()->iCurrentServerStatus = 2;
        }
        return;
    }
    if (s)
        m_pZRBIN->SetHost(s->sHost, s->iPort < 0 ? 0xFFFF : (u32)s->iPort);
    else
        m_pZRBIN->SetHost(String(), 0xFFFF);
}

void NetworkManager::SetCurrentSession(u32 key)
{
    if (!m_pZRBIN || GetServerStatus() != 2)
        return;
    ZRBINStatus& st = m_pZRBIN->Status();
    st.iCurrentSession = key;
    st.iSessionStatus = key ? 1 : 0;
    m_pZRBIN->SendSystemMessage(key ? MessageBuilder::kCodeJoin : MessageBuilder::kCodeLeave);
}

ServerInfos* NetworkManager::GetCurrentServerInfo()
{
    const u32 key = GetCurrentServer();
    return key ? m_oServers.Get(key) : nullptr;
}

ServerInfos* NetworkManager::AddServer(const String& name, const String& address, const String& session)
{
    const u32 key = Crc32::Compute(name.CStr());
    ServerInfos* s = m_oServers.Get(key);
    if (!s)
    {
        if (!m_oServers.AddEmpty(key))
            return nullptr;
        s = m_oServers.Get(key);
    }
    s->iKey = key;
    BuildHostName(address, s->sHost, s->iPort);
    s->sName = name;
    s->sSession = session;
    if (!session.IsEmpty())
    {
        SessionInfos info;
        info.sName = session;
        const u32 sessionKey = Crc32::Compute(session.CStr());
        if (!s->aSessions.Set(sessionKey, info))
            s->aSessions.Add(sessionKey, info);
    }
    return s;
}

void NetworkManager::ApplyFoundServers()
{
    if (!m_pZRBIN)
        return;
    Array<String> found;
    m_pZRBIN->TakeFoundServers(found);
    for (u32 i = 0; i < found.GetCount(); ++i)
        AddFoundServer(found[i], m_pZRBIN->GetSearchPort());
}

ServerInfos* NetworkManager::AddFoundServer(const String& address, u32 port)
{
    const u32 key = Crc32::Compute(address.CStr());
    ServerInfos* s = m_oServers.Get(key);
    if (s)
        return s;
    if (!m_oServers.AddEmpty(key))
        return nullptr;
    s = m_oServers.Get(key);
    s->iKey = key;
    s->sHost = address;
    s->sName = address;
    s->iPort = (i32)port;
    s->sSession = String("Default");
    return s;
}

void NetworkManager::ClearKernelServers()
{
    if (m_pKernel && m_pKernel->GetNetworkInfos())
        m_pKernel->GetNetworkInfos()->aServers.RemoveAll(true);
}

// ---- Requests of scripts ----------------------------------------------------------------

void NetworkManager::ConnectionNetworkDisconnect()
{
    if (!m_pZRBIN || !m_pHTTP)
        return;
    m_pZRBIN->SetHost(String(), 0xFFFF);
    m_pZRBIN->SearchLANServerOnPort(0xFFFF);
    SetNetworkStatus(0);
    m_pZRBIN->Status().ClearServer();
    m_iEnvironmentServer = 0;
    m_iDataServer = 0;
    m_oServers.RemoveAll(true);
    m_aHTTPServers.RemoveAll(true);
    ClearKernelServers();
    if (m_pKernel && m_pKernel->GetNetworkInfos())
    {
        m_pKernel->GetNetworkInfos()->iCurrentServer = 0;
        m_pKernel->GetNetworkInfos()->sEnvironmentURL.Empty();
    }
    UpdateNetworkInfos();
}

void NetworkManager::EndJoinedSession()
{
    // The server and session statuses fall: a client's connection to its
    // host ends with them (its leave sent, the others' leaves heard), or it
    // would stay in a session its game no longer knows, and choosing that
    // server again would make no connection. A game this player hosts goes
    // on.
    const ZRBINRequest* host = m_pZRBIN->GetBufferRequest();
    if (!m_pZRBIN->IsHosting() && host && host->IsValid())
        m_pZRBIN->SetHost(String(), 0xFFFF);
}

void NetworkManager::SearchLANServer(u32 port)
{
    if (!m_pZRBIN)
        return;
    EndJoinedSession();
    ClearServers();
    SetNetworkStatus(1);
    m_pZRBIN->SearchLANServerOnPort(port);
}

void NetworkManager::ClearServers()
{
    // A hosted game keeps its server and session: without them its join
    // frames name no session, and its clients' joins are never echoed.
    const bool hosting = m_pZRBIN && m_pZRBIN->IsHosting();
    if (m_pZRBIN && !hosting)
        m_pZRBIN->Status().ClearServer();
    m_oServers.RemoveAll(true);
    ClearKernelServers();
    if (hosting)
        ListHostedServer();
}

bool NetworkManager::ListHostedServer()
{
    const String name = m_pZRBIN->GetServerName();
    ServerInfos* s = AddServer(name, name, String("Default"));
    if (!s)
        return false;
    if (m_pKernel && m_pKernel->GetNetworkInfos())
    {
        Kernel::NetworkState* k = m_pKernel->GetNetworkInfos();
        Kernel::ServerInfos ks;
        ks.sName = name;
        Kernel::SessionInfos session;
        session.sName = "Default";
        ks.aSessions.Add(Crc32::Compute("Default"), session);
        if (!k->aServers.Set(s->iKey, ks))
            k->aServers.Add(s->iKey, ks);
        k->iCurrentServer = s->iKey;
        k->iCurrentServerStatus = 2;
        k->iCurrentSession = Crc32::Compute("Default");
        k->iCurrentSessionStatus = 2;
    }
    return true;
}

bool NetworkManager::CreateHost(u32 port)
{
    // A joined client that hosts (or asks to host nothing) leaves its host
    // first: closed without its leave, the host kept its place as after a
    // cut, and the users of that session stayed in the tables of the one it
    // hosts. Only once its port can be listened on: a port taken would end
    // its game's session for a host that never comes.
    if (m_pZRBIN && (port == 0 || port >= 0xFFFF || m_pZRBIN->IsHosting() || m_pZRBIN->CanListenOn(port)))
        EndJoinedSession();
    if (!m_pZRBIN || !m_pZRBIN->CreateHost(port))
        return false;
    if (!m_pZRBIN->IsHosting())
    {
        // Hosting ended: the kernel's server and session go too.
        if (m_pKernel && m_pKernel->GetNetworkInfos())
        {
            Kernel::NetworkState* k = m_pKernel->GetNetworkInfos();
            k->iCurrentServer = 0;
            k->iCurrentServerStatus = 0;
            k->iCurrentSession = 0;
            k->iCurrentSessionStatus = 0;
        }
        return true;
    }
    const bool listed = ListHostedServer();
    // The end of the session it was a client of is followed here: taken for
    // the hosted one's at the next frame, it took the hosted server out of
    // the record.
    m_iServerEndsSeen = m_pZRBIN->Status().iServerEnds.load();
    return listed;
}

void NetworkManager::ConnectionNetworkAuthenticate(const String& url, const String& login, const String& password)
{
    if (!m_pHTTP)
        return;
    if (m_pZRBIN)
        EndJoinedSession();
    ClearServers();
    String address = url;
    if (address.IsEmpty())
        if (HTTPServerInfos* known = GetAuthenticateServer())
            address = known->sAddress;
    if (address.IsEmpty())
        return;
    if (!m_iAuthenticateServer)
    {
        m_iAuthenticateServer = Crc32::Compute(address.CStr());
        if (HTTPServerInfos* s = GetAuthenticateServer())
            s->sAddress = address;
    }
    SetNetworkStatus(1);
    // URL-encoded: a login or password holding "&" or "=" would otherwise
    // split the form and post fields of its own.
    String encodedLogin = login, encodedPassword = password;
    encodedLogin.URLEncode();
    encodedPassword.URLEncode();
    m_pHTTP->AddPostValue("LOGIN", encodedLogin.CStr());
    m_pHTTP->AddPostValue("PWD", encodedPassword.CStr());
    HTTPServerInfos* auth = GetAuthenticateServer();
    // Not queued, it would never answer: the authentication ends at once.
    if (!m_pHTTP->SendPostMessage(address, auth ? auth->sCookie : String(), ProcessXML, nullptr, this))
        ResetPendingAuthentication();
}

// ---- Kernel record ------------------------------------------------------------------------

void NetworkManager::UpdateNetworkInfos()
{
    if (!m_pKernel || !m_pKernel->GetNetworkInfos() || !m_pZRBIN)
        return;
    Kernel::NetworkState* k = m_pKernel->GetNetworkInfos();
    ZRBINStatus& st = m_pZRBIN->Status();
    // The connection manager ended the server (no host, or its worker
    // ended): the record's server and session end too.
    const u32 ends = st.iServerEnds.load();
    if (ends != m_iServerEndsSeen)
    {
        m_iServerEndsSeen = ends;
        k->iCurrentServer = 0;
        k->iCurrentServerStatus = 0;
        k->iCurrentSession = 0;
        k->iCurrentSessionStatus = 0;
    }
    k->iNetworkStatus = (u32)st.iNetworkStatus.load();
    bool changed = false;

    // A script asked for a server or a session.
    if (k->iCurrentServerStatus == 1 && k->iCurrentServer != st.iCurrentServer.load())
    {
        st.iCurrentServer = k->iCurrentServer;
        const i32 status = k->iCurrentServer ? 1 : 0;
        st.iServerStatus = status;
        k->iCurrentServerStatus = (u32)status;
        changed = true;
    }
    else
        k->iCurrentServerStatus = (u32)st.iServerStatus.load();
    if (k->iCurrentSessionStatus == 1 && k->iCurrentSession != st.iCurrentSession.load())
    {
        if (st.iServerStatus.load() == 2)
        {
            st.iCurrentSession = k->iCurrentSession;
            const i32 status = k->iCurrentSession ? 1 : 0;
            st.iSessionStatus = status;
            k->iCurrentSessionStatus = (u32)status;
            changed = true;
        }
    }
    else
        k->iCurrentSessionStatus = (u32)st.iSessionStatus.load();

    // Servers a script added by name (the kernel's table has more). The
    // statuses become pending, but not those of a game this player hosts,
    // which stays current and connected as through a LAN search: pending,
    // nothing would ever make it connected again, and a script's session
    // request, which waits for a connected server, would never be carried
    // out.
    const bool added = k->aServers.GetCount() > m_oServers.GetCount();
    const bool hosting = m_pZRBIN->IsHosting();
    for (u32 i = 0; added && i < k->aServers.GetCount(); ++i)
    {
        const u32 key = k->aServers.GetKeyAt(i);
        if (m_oServers.Contains(key))
            continue;
        ServerInfos s;
        s.iKey = key;
        s.sName = k->aServers.GetValueAt(i).sName;
        BuildHostName(s.sName, s.sHost, s.iPort);
        Log::MessageF(LogCategory::kNone, "----- BuildHostName %s - %s", EngineCore::LogBytes(s.sName.CStr()).CStr(), EngineCore::LogBytes(s.sHost.CStr()).CStr());
        m_oServers.Add(key, s);
        if (hosting)
            continue;
        st.iServerStatus = 1;
        k->iCurrentServerStatus = 1;
    }
    // Servers found or configured here (the client's table has more).
    const bool found = m_oServers.GetCount() > k->aServers.GetCount();
    for (u32 i = 0; found && i < m_oServers.GetCount(); ++i)
    {
        const u32 key = m_oServers.GetKeyAt(i);
        if (k->aServers.Contains(key))
            continue;
        Kernel::ServerInfos ks;
        ks.sName = m_oServers.GetValueAt(i).sName;
        k->aServers.Add(key, ks);
    }

    // The environment server the game chose.
    // An empty address (key 0) returns environments to local files.
    const u32 envKey = Crc32::Compute(k->sEnvironmentURL.CStr());
    if (envKey != m_iEnvironmentServer)
    {
        m_iEnvironmentServer = envKey;
        if (!m_iDataServer)
            m_iDataServer = envKey;
        m_iEnvironmentPostMethod = 1;
        if (HTTPServerInfos* s = GetEnvironmentServer())
            if (!(s->sAddress == k->sEnvironmentURL))
            {
                s->sAddress = k->sEnvironmentURL;
                s->sCookie.Empty();
            }
    }

    // Sessions of the connected server.
    const u32 current = st.iCurrentServer.load();
    ServerInfos* server = current ? m_oServers.Get(current) : nullptr;
    Kernel::ServerInfos* kserver = current ? k->aServers.Get(current) : nullptr;
    if (st.iServerStatus.load() == 2 && st.iSessionStatus.load() != 2 && server && kserver)
    {
        // Runs every frame while in the lobby: a session already listed is
        // updated in place (a name of the same length keeps its buffer).
        for (u32 i = 0; i < server->aSessions.GetCount(); ++i)
        {
            const u32 key = server->aSessions.GetKeyAt(i);
            const SessionInfos& found = server->aSessions.GetValueAt(i);
            if (Kernel::SessionInfos* listed = kserver->aSessions.Get(key))
            {
                listed->sName = found.sName;
                listed->iUserCount = found.iUserCount;
                continue;
            }
            Kernel::SessionInfos ks;
            ks.sName = found.sName;
            ks.iUserCount = found.iUserCount;
            kserver->aSessions.Add(key, ks);
        }
        for (u32 i = kserver->aSessions.GetCount(); i-- > 0;)
        {
            const u32 key = kserver->aSessions.GetKeyAt(i);
            if (server->aSessions.Contains(key))
                continue;
            if (key == k->iCurrentSession)
            {
                SessionInfos s;
                s.sName = kserver->aSessions.GetValueAt(i).sName;
                s.iUserCount = kserver->aSessions.GetValueAt(i).iUserCount;
                server->aSessions.Add(key, s);
            }
            else
                kserver->aSessions.RemoveAt(i);
        }
    }
    if (st.iServerStatus.load() == 2 && server)
    {
        k->fCurrentPingDelay = server->fLastPing;
        k->fAveragePingDelay = server->fAveragePing;
    }

    if (!changed)
        return;
    const i32 serverStatus = st.iServerStatus.load();
    if (serverStatus == 0)
        m_pZRBIN->SetHost(String(), 0xFFFF);
    else if (serverStatus == 1)
        ChooseServer(server);
    else if (st.iSessionStatus.load() == 0)
        m_pZRBIN->SendSystemMessage(MessageBuilder::kCodeLeave);
    else if (st.iSessionStatus.load() == 1)
        m_pZRBIN->SendSystemMessage(MessageBuilder::kCodeJoin);
}

// ---- Network configuration -------------------------------------------------------------

u32 NetworkManager::ProcessXML(const EngineCore::u8* data, i32 count, u32, bool complete, const char*, void*,
                               void* user2)
{
    NetworkManager* m = (NetworkManager*)user2;
    if (!m)
        return kHTTPVerdictCannotProcess;
    // The configuration fills the game manager's tables and XML object:
    // without one, or on a failed request, a pending authentication ends.
    if (!m->m_pGameManager || count == -2)
    {
        m->ResetPendingAuthentication();
        return kHTTPVerdictCannotProcess;
    }
    if (!complete || count == 0)
        return kHTTPVerdictRetryLater;
    if (!data || count < 0)
        return kHTTPVerdictFinished;
    // A text that does not parse counts as consumed; the network status
    // stays as it was.
    if (!m->ProcessNetworkConfiguration((const char*)data, (u32)count))
        return (u32)count;
    return kHTTPVerdictFinished;
}

namespace {

// The player environment ("VE", the root or one of its children) of a
// configuration document.
bool ReadEnvironment(const EngineCore::XMLObject& doc, u32& userID, String& name, EnvironmentList& list)
{
    const EngineCore::XMLNode* root = doc.RootElement();
    const EngineCore::XMLNode* ve = root ? (root->GetName() == "VE" ? root : root->GetChild("VE")) : nullptr;
    return ve && PlayerEnvironment::ReadEnvironmentXML(ve, userID, name, list);
}

} // namespace

bool NetworkManager::TakeReceivedEnvironment(u32& userID, String& name, EnvironmentList& list)
{
    if (m_aReceivedEnvironments.GetCount())
    {
        ReceivedEnvironment& first = m_aReceivedEnvironments[0];
        userID = first.iUserID;
        name = first.sName;
        list = first.aList;
        m_aReceivedEnvironments.RemoveAt(0);
        return true;
    }
    const bool ok = ReadEnvironment(m_oConfigurationXML, userID, name, list);
    m_oConfigurationXML.Empty();
    return ok;
}

bool NetworkManager::ProcessNetworkConfiguration(const char* data, u32 length)
{
    String text;
    text.AddData((u32)strnlen(data, length), data);
    text.URLDecode();
    Log::Message(ClientLogCategory::kLoading, "Network Environement");
    // The text is logged with its session identifiers masked: the s,
    // session and ids values are the cookies that log this user in at the
    // environment, authentication and data servers, and whoever reads the
    // log could otherwise act as this user there.
    Log::Message(ClientLogCategory::kLoading, MessageBuilder::RedactConfiguration(text).CStr());

    // The document is about to be replaced: an environment it still holds
    // is kept for the game manager.
    ReceivedEnvironment pending;
    if (ReadEnvironment(m_oConfigurationXML, pending.iUserID, pending.sName, pending.aList))
        m_aReceivedEnvironments.Add(pending);

    NetworkConfiguration config;
    String error;
    if (!config.Parse(text.CStr(), m_oConfigurationXML, error))
    {
        Log::WarningF(ClientLogCategory::kLoading, "incomplete XML : %s", EngineCore::LogBytes(error.CStr()).CStr());
        return false;
    }
    if (config.bEmpty)
        return true;

    // Each element in the order the document gives it: a later one builds
    // on what an earlier one set (the data server takes the environment
    // server's key only while it has none).
    for (u32 i = 0; i < config.aEntries.GetCount(); ++i)
    {
        const NetworkConfiguration::Entry& e = config.aEntries[i];
        switch (e.eKind)
        {
        case NetworkConfiguration::kGameServer: AddServer(e.sName, e.sAddress, e.sSession); break;
        case NetworkConfiguration::kEnvironment:
            if (e.sAddress.IsEmpty())
            {
                Log::Warning(ClientLogCategory::kNetworkConfiguration,
                             "Malformed network configuration (Environnement Server address missing).");
                break;
            }
            m_iEnvironmentPostMethod = e.bPost ? 1 : 0;
            if (e.bLocal)
            {
                m_iEnvironmentServer = 0;
                break;
            }
            m_iEnvironmentServer = Crc32::Compute(e.sAddress.CStr());
            if (!m_iDataServer)
                m_iDataServer = m_iEnvironmentServer;
            AddHTTPServer(e.sAddress, MessageBuilder::StripLineBreaks(e.sSession));
            if (m_pKernel && m_pKernel->GetNetworkInfos())
                m_pKernel->GetNetworkInfos()->sEnvironmentURL = e.sAddress;
            break;
        case NetworkConfiguration::kAuthenticate:
            if (e.sAddress.IsEmpty())
            {
                Log::Warning(ClientLogCategory::kNetworkConfiguration,
                             "Malformed network configuration (Authenticate Server address missing).");
                break;
            }
            m_iAuthenticateServer = Crc32::Compute(e.sAddress.CStr());
            AddHTTPServer(e.sAddress, MessageBuilder::StripLineBreaks(e.sSession));
            break;
        case NetworkConfiguration::kData:
            if (e.sAddress.IsEmpty())
                Log::Warning(ClientLogCategory::kNetworkConfiguration,
                             "Malformed network configuration (Data Server address missing).");
            else if (e.bLocal)
                m_iDataServer = 0;
            else
            {
                m_iDataServer = Crc32::Compute(e.sAddress.CStr());
                AddHTTPServer(e.sAddress, MessageBuilder::StripLineBreaks(e.sSession));
            }
            break;
        case NetworkConfiguration::kLocal:
            if (e.eLocal == NetworkConfiguration::kLocalInvalid)
                ResetPendingAuthentication();
            else if (e.eLocal == NetworkConfiguration::kLocalMissing)
                Log::Warning(ClientLogCategory::kNetworkConfiguration,
                             "Malformed network configuration (User id missing).");
            else if (e.eLocal == NetworkConfiguration::kLocalGiven)
            {
                const i32 status = GetNetworkStatus();
                if (status == 1 || (status == 0 && (m_oServers.GetCount() || m_aHTTPServers.GetCount())))
                    SetNetworkStatus(2);
                Log::MessageF(ClientLogCategory::kLoading, "Local User : %i", (int)e.iUser);
                if (m_pZRBIN)
                    m_pZRBIN->SetLocalUserID(e.iUser);
                if (m_pKernel && m_pKernel->GetCurrentGame())
                    m_pKernel->GetCurrentGame()->SetDefaultPlayerID(e.iUser);
                OnLocalUserChanged(e.iUser);
                OnUserScene(e.iUser, 0);
            }
            break;
        case NetworkConfiguration::kUser:
            if (e.bMissing)
                Log::Warning(ClientLogCategory::kNetworkConfiguration,
                             "Malformed network configuration (additionnal User id missing).");
            else
                OnUserScene(e.iUser, 0);
            break;
        }
    }
    if (GetNetworkStatus() == 1)
        SetNetworkStatus(2);
    return true;
}

// ---- Host address ------------------------------------------------------------------------

bool NetworkManager::IsPrivateAddress(u32 address)
{
    return ZRBINConnectionManager::IsPrivateAddress(address);
}

String NetworkManager::GetCurrentIP() const
{
    char name[256];
    if (gethostname(name, sizeof(name) - 1) != 0)
        return String();
    name[sizeof(name) - 1] = 0;
    addrinfo hints, *found = nullptr;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return String();
    String result(name);
    for (addrinfo* a = found; a; a = a->ai_next)
    {
        const u32 address = ((sockaddr_in*)a->ai_addr)->sin_addr.s_addr;
        if (!IsPrivateAddress(address))
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &((sockaddr_in*)a->ai_addr)->sin_addr, text, sizeof(text));
        result = text;
    }
    freeaddrinfo(found);
    return result;
}

// ---- Game-level hooks ----------------------------------------------------------------------

u32 NetworkManager::GetGameID() const
{
    return m_pListener ? m_pListener->GetGameID() : m_iGameID;
}

bool NetworkManager::IsRemoteControlGame() const
{
    if (m_pListener)
        return m_pListener->IsRemoteControlGame();
    const EngineCore::Game* game = m_pKernel ? m_pKernel->GetCurrentGame() : nullptr;
    return game && game->GetName() == ZRBINConnectionManager::kRemoteControlGame;
}

bool NetworkManager::GetCurrentSessionName(String& name) const
{
    if (m_pListener && m_pListener->GetCurrentSessionName(name))
        return true;
    const u32 server = GetCurrentServer(), session = GetCurrentSession();
    const ServerInfos* s = server ? m_oServers.Get(server) : nullptr;
    const SessionInfos* si = s && session ? s->aSessions.Get(session) : nullptr;
    if (si)
    {
        name = si->sName;
        return !name.IsEmpty();
    }
    if (m_pKernel && m_pKernel->GetNetworkInfos())
    {
        const Kernel::ServerInfos* ks = m_pKernel->GetNetworkInfos()->aServers.Get(server);
        const Kernel::SessionInfos* kss = ks && session ? ks->aSessions.Get(session) : nullptr;
        if (kss)
        {
            name = kss->sName;
            return !name.IsEmpty();
        }
    }
    return false;
}

u32 NetworkManager::GetLocalScene() const
{
    return m_pListener ? m_pListener->GetLocalScene() : 0;
}

bool NetworkManager::GetSoundDiffusionList(Array<u32>& users) const
{
    return m_pListener && m_pListener->GetSoundDiffusionList(users);
}

bool NetworkManager::GetLocalUserID(u32& user) const
{
    return m_pListener && m_pListener->GetLocalUserID(user);
}

bool NetworkManager::GetGameUsers(Array<u32>& users) const
{
    return m_pListener && m_pListener->GetGameUsers(users);
}

void NetworkManager::OnPingReply(f32 seconds)
{
    // Each server keeps its own delays; the kernel's record shows the
    // current one's.
    if (ServerInfos* s = GetCurrentServerInfo())
    {
        s->fLastPing = seconds;
        s->fAveragePing = (s->fAveragePing + seconds) * 0.5f;
    }
}

void NetworkManager::OnLocalUserChanged(u32 user)
{
    if (m_pListener)
        m_pListener->OnLocalUserChanged(user);
}

void NetworkManager::OnUserScene(u32 user, u32 scene)
{
    if (m_pListener)
        m_pListener->OnUserScene(user, scene);
}

void NetworkManager::OnUserLeft(u32 user)
{
    if (m_pListener)
        m_pListener->OnUserLeft(user);
}

void NetworkManager::OnUserSceneReset(u32 user)
{
    if (m_pListener)
        m_pListener->OnUserSceneReset(user);
}

void NetworkManager::OnVoiceList(u32 user, const Array<u32>& users)
{
    if (m_pListener)
        m_pListener->OnVoiceList(user, users);
}

void NetworkManager::OnAIMessages(EngineCore::CommandBuffer& records)
{
    if (m_pListener)
        m_pListener->OnAIMessages(records);
    else
        records.Empty(false);
}

void NetworkManager::OnAudioStream(u32 user, const EngineCore::u8* samples, u32 size, u32 frequency, u32 channels)
{
    if (m_pListener)
        m_pListener->OnAudioStream(user, samples, size, frequency, channels);
}

void NetworkManager::OnSessions(const Array<MessageBuilder::SessionEntry>& sessions)
{
    if (ServerInfos* s = GetCurrentServerInfo())
    {
        s->aSessions.RemoveAll(true);
        for (u32 i = 0; i < sessions.GetCount(); ++i)
        {
            SessionInfos info;
            info.sName = sessions[i].sName;
            info.iUserCount = sessions[i].iUserCount;
            const u32 key = Crc32::Compute(info.sName.CStr());
            if (!s->aSessions.Set(key, info))
                s->aSessions.Add(key, info);
        }
    }
    if (m_pListener)
        m_pListener->OnSessions(sessions);
}

} // namespace ClientCore
} // namespace Halvane
