// The client shell's answer to the kernel's host calls: the cache manager
// serves the cache, the network manager the URLs and the multi-user calls,
// and the client engine the pack launch. Each part answers while it is
// attached; the editor hooks and the script stack view are not served here.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/Kernel/KernelHost.h"

namespace Halvane {
namespace ClientCore {

class CacheManager;
class ClientEngine;
class NetworkManager;

class ClientKernelHost : public EngineCore::KernelHost
{
public:
    ClientKernelHost() {}

    void SetCacheManager(CacheManager* cache) { m_pCache = cache; }
    void SetNetworkManager(NetworkManager* network) { m_pNetwork = network; }
    void SetClientEngine(ClientEngine* engine) { m_pEngine = engine; }

    bool Provides(Call call) const override;
    void CacheAddFile(const String& path, const String& url, const String& postData, bool streamed) override;
    float CacheGetFileStatus(const String& path) override;
    void CachePauseFileReceive(const String& path) override;
    void CacheResumeFileReceive(const String& path) override;
    float CacheGetFileSendStatus(const String& path) override;
    bool CacheCreateFile(const String& path, const Buffer& data) override;
    bool CacheDeleteFile(const String& path) override;
    bool CacheSendFile(const String& path, const String& url) override;
    void CacheClear() override;
    bool PackLaunch(const String& packURL, const String& configURL) override;
    void OpenURL(const String& url, const String& target) override;
    void NetworkCreateHost(u16 port) override;
    void NetworkSearchLANServer(u16 port) override;
    void NetworkAuthenticate(const String& url, const String& login, const String& password) override;
    void NetworkDisconnect() override;

private:
    CacheManager* m_pCache = nullptr;
    NetworkManager* m_pNetwork = nullptr;
    ClientEngine* m_pEngine = nullptr;
};

} // namespace ClientCore
} // namespace Halvane
