// The host services the kernel relays to the client shell, the pack-name
// stack and the last script error.
#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

const int kLogNone = 0;
const int kLogDebug = 1;

bool HasThreeLetterExtension(const String& name)
{
    const u32 n = name.GetTextLength();
    return n >= 5 && name.GetAt(n - 4) == '.';
}

String LowerExtension(const String& name)
{
    const u32 n = name.GetTextLength();
    String extension = name.Mid(n - 3, 3);
    extension.ToLower();
    return extension;
}

void WarnInvalidCacheName(const String& name)
{
    Log::WarningF(kLogDebug, "Cache : invalid file name ( '%s' ) : format must be 'filename.ext'", LogBytes(name.CStr()).CStr());
}

const char* const kNoCache = "Cache system not available...";
const char* const kNoInstall = "Pack install system not available...";
const char* const kNoOpenURL = "OpenURL system not available...";
const char* const kNoNetwork = "Networking system not available...";

} // namespace

#define QOV_SET_HOST_CALLBACK(Name, Member, Type)      \
    void Kernel::Name(Type cb, void* user)             \
    {                                                  \
        Member.pFunction = cb;                         \
        Member.pUser = user;                           \
    }

QOV_SET_HOST_CALLBACK(SetCacheAddFileCallback, m_oCacheAddFile, CacheAddFileCallback)
QOV_SET_HOST_CALLBACK(SetCacheGetFileStatusCallback, m_oCacheGetFileStatus, CacheGetFileStatusCallback)
QOV_SET_HOST_CALLBACK(SetCachePauseFileReceiveCallback, m_oCachePauseFileReceive, CacheFileCallback)
QOV_SET_HOST_CALLBACK(SetCacheResumeFileReceiveCallback, m_oCacheResumeFileReceive, CacheFileCallback)
QOV_SET_HOST_CALLBACK(SetCacheGetFileSendStatusCallback, m_oCacheGetFileSendStatus, CacheGetFileStatusCallback)
QOV_SET_HOST_CALLBACK(SetCacheCreateFileCallback, m_oCacheCreateFile, CacheCreateFileCallback)
QOV_SET_HOST_CALLBACK(SetCacheDeleteFileCallback, m_oCacheDeleteFile, CacheDeleteFileCallback)
QOV_SET_HOST_CALLBACK(SetCacheSendFileCallback, m_oCacheSendFile, CacheSendFileCallback)
QOV_SET_HOST_CALLBACK(SetCacheClearCallback, m_oCacheClear, CacheClearCallback)
QOV_SET_HOST_CALLBACK(SetPackLaunchCallback, m_oPackLaunch, PackLaunchCallback)
QOV_SET_HOST_CALLBACK(SetOpenURLCallback, m_oOpenURL, OpenURLCallback)
QOV_SET_HOST_CALLBACK(SetNetworkCreateHostCallback, m_oNetworkCreateHost, NetworkPortCallback)
QOV_SET_HOST_CALLBACK(SetNetworkSearchLANServerCallback, m_oNetworkSearchLANServer, NetworkPortCallback)
QOV_SET_HOST_CALLBACK(SetNetworkAuthenticateCallback, m_oNetworkAuthenticate, NetworkAuthenticateCallback)
QOV_SET_HOST_CALLBACK(SetNetworkDisconnectCallback, m_oNetworkDisconnect, NetworkDisconnectCallback)

#undef QOV_SET_HOST_CALLBACK

void Kernel::SetDebugAIStackCallback(DebugAIStackCallback cb, void* user)
{
    m_pDebugAIStack = cb;
    m_pDebugAIStackUser = user;
}

String Kernel::GetCacheFilePath(const String& name) const
{
    if (!HasThreeLetterExtension(name))
    {
        WarnInvalidCacheName(name);
        return String();
    }
    const String extension = LowerExtension(name);
    if (extension == "qpk" || extension == "xml")
        return name;
    if (extension == "scn")
        return (m_pSceneFactory ? m_pSceneFactory->GetFolder() : String("Scenes/")) + name;
    if (extension == "mdo")
        return (m_pObjectModelFactory ? m_pObjectModelFactory->GetFolder() : String("Models/")) + name;

    String path(ResourceFactory::GetBaseDirectory());
    u32 type = m_pResourceFactory ? m_pResourceFactory->GetResourceTypeFromExtension(extension) : 0;
    if (type != 0)
        path += m_pResourceFactory->GetTypeDirectory(type);
    else
    {
        Log::Warning(kLogNone, "Unknown resource type");
        path += "Unknown/";
    }
    path += name;
    return path;
}

void Kernel::AddCacheFile(const String& name, const String& url, const String& postData, bool streamed)
{
    if (!m_oCacheAddFile.pFunction)
        return;
    const String path = GetCacheFilePath(name);
    if (path.IsEmpty())
        return;
    const bool movie = m_pResourceFactory &&
                       m_pResourceFactory->GetResourceTypeFromExtension(LowerExtension(name)) == 16;
    m_oCacheAddFile.pFunction(path, url, postData, streamed && movie, m_oCacheAddFile.pUser);
}

float Kernel::GetCacheFileStatus(const String& name)
{
    if (!m_oCacheGetFileStatus.pFunction)
    {
        Log::Warning(kLogNone, kNoCache);
        return -1.0f;
    }
    const String path = GetCacheFilePath(name);
    if (path.IsEmpty())
        return -1.0f;
    return m_oCacheGetFileStatus.pFunction(path, m_oCacheGetFileStatus.pUser);
}

float Kernel::GetCacheFileSendStatus(const String& name)
{
    if (!m_oCacheGetFileSendStatus.pFunction)
    {
        Log::Warning(kLogNone, kNoCache);
        return -1.0f;
    }
    const String path = GetCacheFilePath(name);
    if (path.IsEmpty())
        return -1.0f;
    return m_oCacheGetFileSendStatus.pFunction(path, m_oCacheGetFileSendStatus.pUser);
}

void Kernel::PauseCacheFileReceive(const String& name)
{
    if (!m_oCachePauseFileReceive.pFunction)
    {
        Log::Warning(kLogNone, kNoCache);
        return;
    }
    const String path = GetCacheFilePath(name);
    if (!path.IsEmpty())
        m_oCachePauseFileReceive.pFunction(path, m_oCachePauseFileReceive.pUser);
}

void Kernel::ResumeCacheFileReceive(const String& name)
{
    if (!m_oCacheResumeFileReceive.pFunction)
    {
        Log::Warning(kLogNone, kNoCache);
        return;
    }
    const String path = GetCacheFilePath(name);
    if (!path.IsEmpty())
        m_oCacheResumeFileReceive.pFunction(path, m_oCacheResumeFileReceive.pUser);
}

bool Kernel::CreateCacheFile(const String& name, const Buffer& data)
{
    if (!m_oCacheCreateFile.pFunction)
        return false;
    const String path = GetCacheFilePath(name);
    return !path.IsEmpty() && m_oCacheCreateFile.pFunction(path, data, m_oCacheCreateFile.pUser);
}

bool Kernel::DeleteCacheFile(const String& name)
{
    if (!m_oCacheDeleteFile.pFunction)
        return false;
    const String path = GetCacheFilePath(name);
    return !path.IsEmpty() && m_oCacheDeleteFile.pFunction(path, m_oCacheDeleteFile.pUser);
}

bool Kernel::SendCacheFile(const String& name, const String& url)
{
    if (!m_oCacheSendFile.pFunction)
        return false;
    const String path = GetCacheFilePath(name);
    return !path.IsEmpty() && m_oCacheSendFile.pFunction(path, url, m_oCacheSendFile.pUser);
}

void Kernel::ClearCache()
{
    if (m_oCacheClear.pFunction)
        m_oCacheClear.pFunction(m_oCacheClear.pUser);
}

void Kernel::Install(const String& packURL)
{
    if (!m_oCacheAddFile.pFunction)
    {
        Log::Warning(kLogNone, kNoInstall);
        return;
    }
    m_oCacheAddFile.pFunction(String(), packURL, String(), false, m_oCacheAddFile.pUser);
}

float Kernel::GetInstallationStatus(const String& packURL)
{
    if (!m_oCacheGetFileStatus.pFunction)
    {
        Log::Warning(kLogNone, kNoInstall);
        return 0.0f;
    }
    return m_oCacheGetFileStatus.pFunction(packURL, m_oCacheGetFileStatus.pUser);
}

bool Kernel::IsInstalled(const String& packURL)
{
    if (!m_oCacheGetFileStatus.pFunction)
    {
        Log::Warning(kLogNone, kNoInstall);
        return false;
    }
    return m_oCacheGetFileStatus.pFunction(packURL, m_oCacheGetFileStatus.pUser) >= 1.0f;
}

bool Kernel::Launch(const String& packURL, const String& configURL)
{
    if (!m_oPackLaunch.pFunction)
    {
        Log::Warning(kLogNone, kNoInstall);
        return false;
    }
    return m_oPackLaunch.pFunction(packURL, configURL, m_oPackLaunch.pUser);
}

void Kernel::OpenURL(const String& url, const String& target)
{
    if (!m_oOpenURL.pFunction)
    {
        Log::Warning(kLogNone, kNoOpenURL);
        return;
    }
    m_oOpenURL.pFunction(url, target, m_oOpenURL.pUser);
}

void Kernel::NetworkCreateHost(u16 port)
{
    if (!m_oNetworkCreateHost.pFunction)
    {
        Log::Warning(kLogNone, kNoNetwork);
        return;
    }
    if (m_pNetworkState)
        m_pNetworkState->iNetworkStatus = 1;
    m_oNetworkCreateHost.pFunction(port, m_oNetworkCreateHost.pUser);
}

void Kernel::NetworkSearchLANServer(u16 port)
{
    if (!m_oNetworkSearchLANServer.pFunction || !m_oNetworkSearchLANServer.pUser)
    {
        Log::Warning(kLogNone, kNoNetwork);
        return;
    }
    m_oNetworkSearchLANServer.pFunction(port, m_oNetworkSearchLANServer.pUser);
}

void Kernel::NetworkAuthenticate(const String& url, const String& login, const String& password)
{
    if (!m_oNetworkAuthenticate.pFunction)
    {
        Log::Warning(kLogNone, kNoNetwork);
        return;
    }
    if (m_pNetworkState)
        m_pNetworkState->iNetworkStatus = 1;
    m_oNetworkAuthenticate.pFunction(url, login, password, m_oNetworkAuthenticate.pUser);
}

void Kernel::NetworkDisconnect()
{
    if (!m_oNetworkDisconnect.pFunction)
    {
        Log::Warning(kLogNone, kNoNetwork);
        return;
    }
    if (m_pNetworkState)
        m_pNetworkState->iNetworkStatus = 0;
    m_oNetworkDisconnect.pFunction(m_oNetworkDisconnect.pUser);
}

void Kernel::RefreshEditorUI()
{
    if (m_pRefreshEditorUI)
        m_pRefreshEditorUI();
}

void Kernel::SetEditorProgress(float progress)
{
    if (m_pSetEditorProgress)
        m_pSetEditorProgress(progress);
}

void Kernel::DebugAIStack(const String& text, const AIInstance* instance)
{
    if (m_pDebugAIStack)
        m_pDebugAIStack(text, instance, m_pDebugAIStackUser);
}

bool Kernel::GetCacheFileProperty(const String& name, u32 property, float& out) const
{
    if (!HasThreeLetterExtension(name))
    {
        WarnInvalidCacheName(name);
        return false;
    }
    if (property < 1 || property > 5)
        return false;
    if (property >= 3)
    {
        GetCacheFilePath(name);
        return false;
    }
    const String extension = LowerExtension(name);
    if (!(extension == "tga" || extension == "jpg" || extension == "dds" || extension == "ddz"))
        return false;
    String path = m_sHomeDirectory;
    path += ResourceFactory::GetBaseDirectory();
    path += m_pResourceFactory ? m_pResourceFactory->GetTypeDirectory(1) : String("Textures/");
    path += name;
    u32 width = 0, height = 0, third = 0;
    bool read = false;
    if (extension == "tga")
        read = ImageUtils::ReadHeaderInfosTGA(path, width, height, third);
    else if (extension == "jpg")
        read = ImageUtils::ReadHeaderInfosJPG(path, width, height);
    else if (extension == "dds")
        read = ImageUtils::ReadHeaderInfosDDS(path, width, height, third);
    else
        read = ImageUtils::ReadHeaderInfosDDZ(path, width, height, third);
    if (!read)
        return false;
    out = (float)(property == kFilePropertyWidth ? width : height);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
