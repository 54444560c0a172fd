/*
 * Passes the kernel's host calls on to whichever of three attached objects serves them, and adds
 * no state of its own beyond those pointers. Provides answers from the same pointers that the
 * calls test, so its answer changes as parts are attached or detached. A call whose part is absent
 * does nothing, or returns false or -1.0f, so the kernel may call without asking first. A call
 * added here needs both its method and its case in Provides.
 */
#include "ClientCore/Engine/ClientKernelHost.h"

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/Manager/NetworkManager.h"

namespace Halvane {
namespace ClientCore {

bool ClientKernelHost::Provides(Call call) const
{
    switch (call)
    {
    case kCallCacheAddFile:
    case kCallCacheGetFileStatus:
    case kCallCachePauseFileReceive:
    case kCallCacheResumeFileReceive:
    case kCallCacheGetFileSendStatus:
    case kCallCacheCreateFile:
    case kCallCacheDeleteFile:
    case kCallCacheSendFile:
    case kCallCacheClear:
        return m_pCache != nullptr;
    case kCallPackLaunch:
        return m_pEngine != nullptr;
    case kCallOpenURL:
    case kCallNetworkCreateHost:
    case kCallNetworkSearchLANServer:
    case kCallNetworkAuthenticate:
    case kCallNetworkDisconnect:
        return m_pNetwork != nullptr;
    // Calls without a case above are reported as not provided, whatever is attached.
    default:
        return false;
    }
}

void ClientKernelHost::CacheAddFile(const String& path, const String& url, const String& postData, bool streamed)
{
    if (m_pCache)
        m_pCache->AddScriptFile(path, url, postData, streamed);
}

float ClientKernelHost::CacheGetFileStatus(const String& path)
{
    // An empty path gets the same -1.0f as a missing cache manager, and the cache manager is not
    // asked.
    return (m_pCache && !path.IsEmpty()) ? m_pCache->GetCacheFileProgress(path, true) : -1.0f;
}

void ClientKernelHost::CachePauseFileReceive(const String& path)
{
    if (m_pCache && !path.IsEmpty())
        m_pCache->PauseFile(path);
}

void ClientKernelHost::CacheResumeFileReceive(const String& path)
{
    if (m_pCache && !path.IsEmpty())
        m_pCache->ResumeFile(path);
}

float ClientKernelHost::CacheGetFileSendStatus(const String& path)
{
    return (m_pCache && !path.IsEmpty()) ? m_pCache->GetSendCacheFileProgress(path) : -1.0f;
}

bool ClientKernelHost::CacheCreateFile(const String& path, const Buffer& data)
{
    // False stands both for no cache manager and for a failure it reports, so the caller cannot
    // tell them apart; deleting and sending work the same way.
    return m_pCache && m_pCache->CreateCacheFile(path, data);
}

bool ClientKernelHost::CacheDeleteFile(const String& path)
{
    return m_pCache && m_pCache->CacheRemoveFile(path);
}

bool ClientKernelHost::CacheSendFile(const String& path, const String& url)
{
    return m_pCache && m_pCache->SendCacheFile(path, url);
}

void ClientKernelHost::CacheClear()
{
    // Calls CleanCurrentCache, whereas the request from the options dialog goes through
    // CleanCache.
    if (m_pCache)
        m_pCache->CleanCurrentCache(true);
}

bool ClientKernelHost::PackLaunch(const String& packURL, const String& configURL)
{
    // The launch itself is done by the free function KernelPackLaunch, which gets the engine as
    // its last argument; without an engine it is not called.
    return m_pEngine && KernelPackLaunch(packURL, configURL, m_pEngine);
}

void ClientKernelHost::OpenURL(const String& url, const String& target)
{
    // The connection manager is fetched and tested at each call, as the network manager can be
    // attached without one.
    if (m_pNetwork && m_pNetwork->GetHTTPConnectionManager())
        m_pNetwork->GetHTTPConnectionManager()->OpenURL(url, target);
}

void ClientKernelHost::NetworkCreateHost(u16 port)
{
    if (m_pNetwork)
        m_pNetwork->CreateHost(port);
}

void ClientKernelHost::NetworkSearchLANServer(u16 port)
{
    if (m_pNetwork)
        m_pNetwork->SearchLANServer(port);
}

void ClientKernelHost::NetworkAuthenticate(const String& url, const String& login, const String& password)
{
    if (m_pNetwork)
        m_pNetwork->ConnectionNetworkAuthenticate(url, login, password);
}

void ClientKernelHost::NetworkDisconnect()
{
    if (m_pNetwork)
        m_pNetwork->ConnectionNetworkDisconnect();
}

} // namespace ClientCore
} // namespace Halvane
