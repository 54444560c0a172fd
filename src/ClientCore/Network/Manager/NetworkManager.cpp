#include "ClientCore/Network/Manager/NetworkManager.h"

#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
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

NetworkManager::NetworkManager() {}

NetworkManager::~NetworkManager()
{
    m_bShutOff = true;
    if (m_pHTTP)
        Memory::Free(m_pHTTP, true);
}

bool NetworkManager::Init(EngineCore::Kernel* kernel, GameManager* gameManager)
{
    m_pKernel = kernel;
    m_pGameManager = gameManager;
    if (!m_pHTTP)
    {
        if (!Memory::Alloc(m_pHTTP, true, __FILE__, __LINE__, 0))
            return false;
        m_pHTTP->SetNetworkManager(this);
    }
    return true;
}

void NetworkManager::RunOneFrame()
{
    if (m_pHTTP)
        m_pHTTP->RunOneFrame();
    String error;
    m_oErrorLock.Lock();
    error = m_sPendingError;
    m_sPendingError.Empty();
    m_oErrorLock.Unlock();
    if (!error.IsEmpty())
        Log::Warning(116, error.CStr());
}

void NetworkManager::Reset(bool restart)
{
    m_bShutOff = true;
    m_iNetworkStatus = 0;
    m_aHTTPServers.RemoveAll(true);
    if (m_pHTTP)
        m_pHTTP->Reset(restart);
    m_bShutOff = !restart;
}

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
    server->iKey = key;
    server->sAddress = name;
    server->sCookie = cookie;
    return server;
}

bool NetworkManager::WakeUpConnection()
{
    return m_pWakeUp ? m_pWakeUp(m_pWakeUpUser) : false;
}

void NetworkManager::ResetPendingAuthentication()
{
    i32 pending = 1;
    m_iNetworkStatus.compare_exchange_strong(pending, 0);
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
    Log::MessageF(0, "change Source Page to %s ", root.CStr());
}

void NetworkManager::SetHTTPRootURLIfEmpty(const String& url)
{
    if (m_pHTTP && m_pHTTP->GetRootURL().IsEmpty())
        SetHTTPRootURL(url);
}

} // namespace ClientCore
} // namespace Halvane
