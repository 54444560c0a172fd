/*
 * Creates, runs and frees the HTTP and multi-user connection managers, keeps the HTTP server
 * records with their cookies, and turns address text into hosts, ports and full URLs. The
 * multi-user manager is made at construction and the HTTP one by Init, so either pointer may be
 * null. HTTP records are found by the CRC-32 of their address; the environment, authentication and
 * data servers are held as such keys, 0 meaning none. Each frame runs both managers first, then
 * brings the tables and the kernel's record in step, then reports an error left by a worker.
 */
#include "ClientCore/Network/Manager/NetworkManager.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "ClientCore/System/SystemInfo.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Crc32;
using EngineCore::Log;
using EngineCore::Memory;

NetworkManager::NetworkManager()
{
    Memory::Alloc(m_pZRBIN, true, __FILE__, __LINE__, 0);
    // A failed allocation leaves the pointer null: the status getters then answer 0 and the
    // multi-user requests do nothing.
    if (m_pZRBIN)
    {
        m_pZRBIN->SetNetworkManager(this);
        m_pZRBIN->SetListener(this);
    }
}

NetworkManager::~NetworkManager()
{
    // Raised before the managers are freed, so that whatever polls IsShutOff while they go sees
    // the end coming.
    m_bShutOff = true;
    if (m_pHTTP)
        Memory::Free(m_pHTTP, true);
    if (m_pZRBIN)
        Memory::Free(m_pZRBIN, true);
}

NetworkManager* NetworkManager::GetNewNetworkManager()
{
    NetworkManager* manager = nullptr;
    Memory::Alloc(manager, true, __FILE__, __LINE__, 0);
    return manager;
}

bool NetworkManager::Init(EngineCore::Kernel* kernel, GameManager* gameManager)
{
    m_pKernel = kernel;
    m_pGameManager = gameManager;
    // A second Init keeps the HTTP manager it finds and only renews the kernel, the game manager
    // and the settings below.
    if (!m_pHTTP)
    {
        if (!Memory::Alloc(m_pHTTP, true, __FILE__, __LINE__, 0))
            return false;
        m_pHTTP->SetNetworkManager(this);
    }
    String proxyHost;
    // Starts from the port in use, 1080 until SetProxy changes it, which stands if the lookup
    // gives no other.
    i32 proxyPort = m_iProxyPort;
    if (SystemInfo::GetProxySettings(proxyHost, proxyPort))
    {
        // A successful lookup with no host removes the proxy; a failed one leaves it as it was.
        if (proxyHost.IsEmpty())
            SetProxy(String(), -1);
        else
        {
            Log::MessageF(LogCategory::kNone, "Socks Proxy Host : %s ", proxyHost.CStr());
            Log::MessageF(LogCategory::kNone, "Socks Proxy Port : %i ", (int)proxyPort);
            SetProxy(proxyHost, proxyPort);
        }
    }
    if (m_pKernel)
        MessageBuilder::SetEditorMagic(m_pKernel->GetMode() == EngineCore::Kernel::kModeEditor);
    return true;
}

void NetworkManager::RunOneFrame()
{
    if (m_pZRBIN)
        m_pZRBIN->RunOneFrame();
    if (m_pHTTP)
        m_pHTTP->RunOneFrame();
    // Comes before UpdateNetworkInfos so that servers the LAN search found can reach the kernel's
    // table in this same frame.
    ApplyFoundServers();
    if (m_pKernel && m_pKernel->IsInitialized())
        UpdateNetworkInfos();
    String error;
    // Copied and emptied under one lock, so no text set in between is lost, and logged after the
    // lock is released. There is one slot: a second error before this point replaces the first.
    m_oErrorLock.Lock();
    error = m_sPendingError;
    m_sPendingError.Empty();
    m_oErrorLock.Unlock();
    if (!error.IsEmpty())
    {
        Log::Warning(LogCategory::kNetwork, error.CStr());
        if (m_pZRBIN)
        {
            m_pZRBIN->Status().iServerStatus = 0;
            m_pZRBIN->Status().iSessionStatus = 0;
        }
    }
}

void NetworkManager::Reset(bool restart)
{
    m_bShutOff = true;
    SetNetworkStatus(0);
    m_iEnvironmentServer = 0;
    m_iDataServer = 0;
    m_oServers.RemoveAll(true);
    m_aHTTPServers.RemoveAll(true);
    ClearKernelServers();
    if (m_pKernel && m_pKernel->GetNetworkInfos())
    {
        // Zeroed before UpdateNetworkInfos runs below, which would otherwise take a status of 1
        // here as a script's request and carry it out.
        EngineCore::Kernel::NetworkState* k = m_pKernel->GetNetworkInfos();
        k->iNetworkStatus = 0;
        k->iCurrentServer = 0;
        k->iCurrentServerStatus = 0;
        k->fCurrentPingDelay = 0.0f;
        k->fAveragePingDelay = 0.0f;
        k->iCurrentSession = 0;
        k->iCurrentSessionStatus = 0;
    }
    if (m_pZRBIN)
        m_pZRBIN->Reset();
    // An environment URL still in the kernel's record gives its key back to the environment and
    // data servers here, with a fresh record that holds no cookie.
    UpdateNetworkInfos();
    if (m_pHTTP)
        m_pHTTP->Reset(restart);
    // Stays raised after a stop; only a restart lowers it, once both managers are reset.
    m_bShutOff = !restart;
}

// The pointer leads into the array, which Reset and ConnectionNetworkDisconnect empty, so it must
// not be kept across them.
HTTPServerInfos* NetworkManager::GetHTTPServerByKey(u32 key)
{
    for (u32 i = 0; i < m_aHTTPServers.GetCount(); ++i)
        if (m_aHTTPServers[i].iKey == key)
            return &m_aHTTPServers[i];
    return nullptr;
}

HTTPServerInfos* NetworkManager::GetHTTPServer(const String& name)
{
    return GetHTTPServerByKey(Crc32::Compute(name.CStr()));
}

HTTPServerInfos* NetworkManager::AddHTTPServer(const String& name, const String& cookie)
{
    const u32 key = Crc32::Compute(name.CStr());
    HTTPServerInfos* server = GetHTTPServerByKey(key);
    if (!server)
    {
        const u32 index = m_aHTTPServers.AddEmpty(1, true);
        if (index == EngineCore::kInvalidIndex)
            return nullptr;
        server = &m_aHTTPServers[index];
    }
    // A known server is updated in place, and its cookie is replaced even by an empty one.
    server->iKey = key;
    server->sAddress = name;
    server->sCookie = cookie;
    return server;
}

HTTPServerInfos* NetworkManager::GetEnvironmentServer()
{
    if (!m_iEnvironmentServer)
        return nullptr;
    HTTPServerInfos* s = GetHTTPServerByKey(m_iEnvironmentServer);
    if (!s)
    {
        const u32 index = m_aHTTPServers.AddEmpty(1, true);
        if (index == EngineCore::kInvalidIndex)
            return nullptr;
        s = &m_aHTTPServers[index];
        // Only the key is set: the caller fills in the address, as UpdateNetworkInfos does.
        s->iKey = m_iEnvironmentServer;
    }
    return s;
}

HTTPServerInfos* NetworkManager::GetAuthenticateServer()
{
    if (!m_iAuthenticateServer)
        return nullptr;
    HTTPServerInfos* s = GetHTTPServerByKey(m_iAuthenticateServer);
    if (!s)
    {
        const u32 index = m_aHTTPServers.AddEmpty(1, true);
        if (index == EngineCore::kInvalidIndex)
            return nullptr;
        s = &m_aHTTPServers[index];
        s->iKey = m_iAuthenticateServer;
    }
    return s;
}

// The data server takes the environment server's key while it has none, so both getters can return
// the same record.
HTTPServerInfos* NetworkManager::GetDataServer()
{
    if (!m_iDataServer)
        return nullptr;
    HTTPServerInfos* s = GetHTTPServerByKey(m_iDataServer);
    if (!s)
    {
        const u32 index = m_aHTTPServers.AddEmpty(1, true);
        if (index == EngineCore::kInvalidIndex)
            return nullptr;
        s = &m_aHTTPServers[index];
        s->iKey = m_iDataServer;
    }
    return s;
}

bool NetworkManager::WakeUpConnection()
{
    return m_pWakeUp ? m_pWakeUp(m_pWakeUpUser) : false;
}

void NetworkManager::ResetPendingAuthentication()
{
    if (!m_pZRBIN)
        return;
    i32 pending = 1;
    // Changes 1 to 0 in one atomic step: a separate test and store could overwrite a 2 set in
    // between.
    m_pZRBIN->Status().iNetworkStatus.compare_exchange_strong(pending, 0);
}

void NetworkManager::SetPendingError(const char* text)
{
    m_oErrorLock.Lock();
    m_sPendingError = text;
    m_oErrorLock.Unlock();
}

bool NetworkManager::GetHTTPHostName(const String& url, String& host, i32& port)
{
    const char* text = url.CStr();
    const char* scheme = strstr(text, "://");
    const char* start = scheme ? scheme + 3 : text;
    const char* slash = strchr(start, '/');
    const char* end = slash ? slash : start + strlen(start);
    // The search stops at the first slash, so a colon in the path is not taken for a port:
    // "host:8080/a:b" gives "host", 8080 and false.
    const char* colon = (const char*)memchr(start, ':', (size_t)(end - start));
    host.Empty();
    if (colon)
    {
        host.AddData((u32)(colon - start), start);
        port = atoi(colon + 1);
    }
    else
    {
        host.AddData((u32)(end - start), start);
        port = 80;
    }
    return slash == nullptr;
}

void NetworkManager::BuildHostName(const String& text, String& host, i32& port)
{
    const char* t = text.CStr();
    const char* colon = strchr(t, ':');
    host.Empty();
    if (colon)
    {
        host.AddData((u32)(colon - t), t);
        port = atoi(colon + 1);
    }
    else
    {
        host = text;
        port = 5354;
    }
}

String NetworkManager::BuildValidUrl(const String& url, const String& base) const
{
    if (strstr(url.CStr(), "://"))
        return url;
    String root = base;
    if (root.IsEmpty() && m_pHTTP)
        root = m_pHTTP->GetRootURL();
    if (root.IsEmpty())
        return url;
    // A relative path is appended to the whole root, which therefore has to end in "/".
    if (url.CStr()[0] != '/')
        return root + url;
    const char* r = root.CStr();
    const char* slash = strlen(r) > 10 ? strchr(r + 10, '/') : nullptr;
    String out;
    if (slash)
        out.AddData((u32)(slash - r), r);
    else
        out = root;
    out += url;
    return out;
}

void NetworkManager::SetHTTPRootURL(const String& url)
{
    if (!m_pHTTP || !strcasestr(url.CStr(), "http://"))
        return;
    const char* text = url.CStr();
    const char* last = strrchr(text, '/');
    String root;
    if (last)
        root.AddData((u32)(last - text + 1), text);
    else
        root = url;
    m_pHTTP->SetRootURL(root);
    Log::MessageF(LogCategory::kNone, "change Source Page to %s ", root.CStr());
}

void NetworkManager::SetHTTPRootURLIfEmpty(const String& url)
{
    if (m_pHTTP && m_pHTTP->GetRootURL().IsEmpty())
        SetHTTPRootURL(url);
}

} // namespace ClientCore
} // namespace Halvane
