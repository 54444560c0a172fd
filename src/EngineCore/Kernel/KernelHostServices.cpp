// The host services the kernel relays to the client shell, the pack-name
// stack and the last script error.
#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {


// The dot must be the fourth character from the end with at least one character before it: "a.tga"
// has n = 5 and its dot at index 1, so it passes; ".tga" (n = 4) and "door.jpeg" fail. The n >= 5
// test comes first so that n - 4 cannot wrap below zero.
bool HasThreeLetterExtension(const String& name)
{
    const u32 n = name.GetTextLength();
    return n >= 5 && name.GetAt(n - 4) == '.';
}

// Call it on a name that has passed HasThreeLetterExtension: n is unsigned, so a name under three
// characters would make n - 3 wrap. "Door.TGA" gives "tga", which lets callers compare against
// lower-case literals.
String LowerExtension(const String& name)
{
    const u32 n = name.GetTextLength();
    String extension = name.Mid(n - 3, 3);
    extension.ToLower();
    return extension;
}

void WarnInvalidCacheName(const String& name)
{
    Log::WarningF(LogCategory::kDebug, "Cache : invalid file name ( '%s' ) : format must be 'filename.ext'",
                  LogBytes(name.CStr()).CStr());
}

// Unlike the one-time warning of the default host, these are logged each time an unanswered call
// reaches a method that uses them. Adding, creating, deleting, sending and clearing cache files,
// and the editor hooks, return silently instead.
const char* const kNoCache = "Cache system not available...";
const char* const kNoInstall = "Pack install system not available...";
const char* const kNoOpenURL = "OpenURL system not available...";
const char* const kNoNetwork = "Networking system not available...";

} // namespace

// While the callback adapter is in front, the new host goes underneath it, so functions already
// installed keep their priority. A null host becomes the default one, which is why the methods
// below use m_pHost without a null test. Just the pointer is kept, so the host must stay alive
// while it is installed.
void Kernel::SetHost(KernelHost* host)
{
    KernelHost* const shell = host ? host : KernelHost::GetDefault();
    if (m_pHost == &m_oCallbackHost)
        m_oCallbackHost.SetNext(shell);
    else
        m_pHost = shell;
}

// Keeps the adapter in front of the host while it holds at least one function. With host H and an
// empty table, the first installer leaves m_pHost at the adapter with H as its next; removing the
// last function puts H back. Run it after each change to the table, since it decides on the
// table's current content.
void Kernel::UpdateCallbackHost()
{
    // Without this test a second installer would make the adapter its own next host, and a call
    // with no function set would forward to itself without end.
    if (m_pHost != &m_oCallbackHost)
    {
        m_oCallbackHost.SetNext(m_pHost);
        m_pHost = &m_oCallbackHost;
    }
    // Also covers a null function passed while nothing is installed: the adapter was put in just
    // above and comes straight out, leaving the host as it was.
    if (m_oCallbackHost.IsEmpty())
        m_pHost = m_oCallbackHost.GetNext();
}

// Installers: one adapter entry each.
void Kernel::SetCacheAddFileCallback(CacheAddFileCallback cb, void* user)
{
    // A null cb removes the entry, and the update that follows then takes the adapter out if this
    // was the last one. The same pair of steps, in this order, serves all the installers below.
    m_oCallbackHost.Set(KernelHost::kCallCacheAddFile, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetCacheGetFileStatusCallback(CacheGetFileStatusCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallCacheGetFileStatus, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetCachePauseFileReceiveCallback(CacheFileCallback cb, void* user)
{
    // Pause and resume share one function type, so the compiler cannot catch a swapped call value
    // here; the enumerator alone decides which event the function answers. The same holds for the
    // two status queries and the two network port calls.
    m_oCallbackHost.Set(KernelHost::kCallCachePauseFileReceive, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetCacheResumeFileReceiveCallback(CacheFileCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallCacheResumeFileReceive, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetCacheGetFileSendStatusCallback(CacheGetFileStatusCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallCacheGetFileSendStatus, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetCacheCreateFileCallback(CacheCreateFileCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallCacheCreateFile, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetCacheDeleteFileCallback(CacheDeleteFileCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallCacheDeleteFile, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetCacheSendFileCallback(CacheSendFileCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallCacheSendFile, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetCacheClearCallback(CacheClearCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallCacheClear, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetPackLaunchCallback(PackLaunchCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallPackLaunch, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetOpenURLCallback(OpenURLCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallOpenURL, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetNetworkCreateHostCallback(NetworkPortCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallNetworkCreateHost, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetNetworkSearchLANServerCallback(NetworkPortCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallNetworkSearchLANServer, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetNetworkAuthenticateCallback(NetworkAuthenticateCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallNetworkAuthenticate, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetNetworkDisconnectCallback(NetworkDisconnectCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallNetworkDisconnect, cb, user);
    UpdateCallbackHost();
}
void Kernel::SetRefreshEditorUICallback(RefreshEditorUICallback cb)
{
    // This function type has no user parameter, so a null pointer fills the slot; the editor
    // progress installer does likewise.
    m_oCallbackHost.Set(KernelHost::kCallRefreshEditorUI, cb, nullptr);
    UpdateCallbackHost();
}
void Kernel::SetSetEditorProgressCallback(SetEditorProgressCallback cb)
{
    m_oCallbackHost.Set(KernelHost::kCallSetEditorProgress, cb, nullptr);
    UpdateCallbackHost();
}
void Kernel::SetDebugAIStackCallback(DebugAIStackCallback cb, void* user)
{
    m_oCallbackHost.Set(KernelHost::kCallDebugAIStack, cb, user);
    UpdateCallbackHost();
}

// Turns a bare "name.ext" into its place in the pack layout, chosen by extension. An empty result
// means the name was refused and a warning logged, so callers test for it before they reach the
// host. The extension is lowered just for comparison; the name keeps its own case in the path.
String Kernel::GetCacheFilePath(const String& name) const
{
    if (!HasThreeLetterExtension(name))
    {
        WarnInvalidCacheName(name);
        return String();
    }
    const String extension = LowerExtension(name);
    // These two kinds sit at the root of the layout, so the name is already the path.
    if (extension == "qpk" || extension == "xml")
        return name;
    // Scenes and models take their folder from their own factory rather than the resource type
    // table. The literal folder stands in while that factory does not exist, so "a.scn" then gives
    // "Scenes/a.scn".
    if (extension == "scn")
        return (m_pSceneFactory ? m_pSceneFactory->GetFolder() : String("Scenes/")) + name;
    if (extension == "mdo")
        return (m_pObjectModelFactory ? m_pObjectModelFactory->GetFolder() : String("Models/")) + name;

    String path(ResourceFactory::GetBaseDirectory());
    // Without a resource factory the type stays 0, the value for an unknown extension, which also
    // keeps the next branch from using the null pointer.
    u32 type = m_pResourceFactory ? m_pResourceFactory->GetResourceTypeFromExtension(extension) : 0;
    if (type != 0)
        path += m_pResourceFactory->GetTypeDirectory(type);
    else
    {
        // An unknown extension is not a refusal: the file gets a path under "Unknown/" and the
        // caller's request still goes ahead.
        Log::Warning(LogCategory::kNone, "Unknown resource type");
        path += "Unknown/";
    }
    path += name;
    return path;
}

// Returns nothing, so a caller learns of progress or failure through GetCacheFileStatus with the
// same name, which maps to the same path.
void Kernel::AddCacheFile(const String& name, const String& url, const String& postData, bool streamed)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheAddFile))
        return;
    const String path = GetCacheFilePath(name);
    if (path.IsEmpty())
        return;
    // The non-empty path above proves that the name has a valid extension, so LowerExtension can
    // be used here without another check.
    const bool movie = m_pResourceFactory &&
                       m_pResourceFactory->GetResourceTypeFromExtension(LowerExtension(name)) == Resource::kTypeMovie;
    // Streaming is passed on for movies alone; a streamed request for a "tga" reaches the host as
    // an ordinary one.
    m_pHost->CacheAddFile(path, url, postData, streamed && movie);
}

// Gives -1 both when no host answers and when the name is refused; any other value is the host's
// own, with 1.0 or more read as complete by IsInstalled.
float Kernel::GetCacheFileStatus(const String& name)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheGetFileStatus))
    {
        Log::Warning(LogCategory::kNone, kNoCache);
        return -1.0f;
    }
    const String path = GetCacheFilePath(name);
    if (path.IsEmpty())
        return -1.0f;
    return m_pHost->CacheGetFileStatus(path);
}

float Kernel::GetCacheFileSendStatus(const String& name)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheGetFileSendStatus))
    {
        Log::Warning(LogCategory::kNone, kNoCache);
        return -1.0f;
    }
    const String path = GetCacheFilePath(name);
    if (path.IsEmpty())
        return -1.0f;
    return m_pHost->CacheGetFileSendStatus(path);
}

// A refused name has already been reported by GetCacheFilePath, so it is dropped here without a
// second warning.
void Kernel::PauseCacheFileReceive(const String& name)
{
    if (!m_pHost->Provides(KernelHost::kCallCachePauseFileReceive))
    {
        Log::Warning(LogCategory::kNone, kNoCache);
        return;
    }
    const String path = GetCacheFilePath(name);
    if (!path.IsEmpty())
        m_pHost->CachePauseFileReceive(path);
}

void Kernel::ResumeCacheFileReceive(const String& name)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheResumeFileReceive))
    {
        Log::Warning(LogCategory::kNone, kNoCache);
        return;
    }
    const String path = GetCacheFilePath(name);
    if (!path.IsEmpty())
        m_pHost->CacheResumeFileReceive(path);
}

// False covers three cases the caller cannot tell apart: no host answers, the name is refused, or
// the host itself reports failure. Deleting and sending follow the same rule.
bool Kernel::CreateCacheFile(const String& name, const Buffer& data)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheCreateFile))
        return false;
    const String path = GetCacheFilePath(name);
    return !path.IsEmpty() && m_pHost->CacheCreateFile(path, data);
}

bool Kernel::DeleteCacheFile(const String& name)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheDeleteFile))
        return false;
    const String path = GetCacheFilePath(name);
    return !path.IsEmpty() && m_pHost->CacheDeleteFile(path);
}

bool Kernel::SendCacheFile(const String& name, const String& url)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheSendFile))
        return false;
    const String path = GetCacheFilePath(name);
    return !path.IsEmpty() && m_pHost->CacheSendFile(path, url);
}

void Kernel::ClearCache()
{
    if (m_pHost->Provides(KernelHost::kCallCacheClear))
        m_pHost->CacheClear();
}

// A pack install is a cache request with an empty path: the host gets the pack's URL, no post data
// and no streaming. The URL skips GetCacheFilePath, so the "filename.ext" rule does not apply to
// it.
void Kernel::Install(const String& packURL)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheAddFile))
    {
        Log::Warning(LogCategory::kNone, kNoInstall);
        return;
    }
    m_pHost->CacheAddFile(String(), packURL, String(), false);
}

// The pack URL goes to the status call in the place of a path, unmapped. A host must therefore
// accept both mapped cache paths and pack URLs there. Without a host the answer is 0, not the -1
// of GetCacheFileStatus.
float Kernel::GetInstallationStatus(const String& packURL)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheGetFileStatus))
    {
        Log::Warning(LogCategory::kNone, kNoInstall);
        return 0.0f;
    }
    return m_pHost->CacheGetFileStatus(packURL);
}

bool Kernel::IsInstalled(const String& packURL)
{
    if (!m_pHost->Provides(KernelHost::kCallCacheGetFileStatus))
    {
        Log::Warning(LogCategory::kNone, kNoInstall);
        return false;
    }
    // The host's status is a fraction that counts as finished from 1.0: 0.99 is still not
    // installed, and a negative status gives false too.
    return m_pHost->CacheGetFileStatus(packURL) >= 1.0f;
}

bool Kernel::Launch(const String& packURL, const String& configURL)
{
    if (!m_pHost->Provides(KernelHost::kCallPackLaunch))
    {
        Log::Warning(LogCategory::kNone, kNoInstall);
        return false;
    }
    return m_pHost->PackLaunch(packURL, configURL);
}

void Kernel::OpenURL(const String& url, const String& target)
{
    if (!m_pHost->Provides(KernelHost::kCallOpenURL))
    {
        Log::Warning(LogCategory::kNone, kNoOpenURL);
        return;
    }
    m_pHost->OpenURL(url, target);
}

void Kernel::NetworkCreateHost(u16 port)
{
    if (!m_pHost->Provides(KernelHost::kCallNetworkCreateHost))
    {
        Log::Warning(LogCategory::kNone, kNoNetwork);
        return;
    }
    // The status is set before the host is called, so a value the host writes during the call is
    // not overwritten afterwards. The network state may be absent, and the call is still forwarded
    // then.
    if (m_pNetworkState)
        m_pNetworkState->iNetworkStatus = 1;
    m_pHost->NetworkCreateHost(port);
}

void Kernel::NetworkSearchLANServer(u16 port)
{
    if (!m_pHost->Provides(KernelHost::kCallNetworkSearchLANServer))
    {
        Log::Warning(LogCategory::kNone, kNoNetwork);
        return;
    }
    // Searching leaves iNetworkStatus as it is, unlike creating a host or authenticating.
    m_pHost->NetworkSearchLANServer(port);
}

void Kernel::NetworkAuthenticate(const String& url, const String& login, const String& password)
{
    if (!m_pHost->Provides(KernelHost::kCallNetworkAuthenticate))
    {
        Log::Warning(LogCategory::kNone, kNoNetwork);
        return;
    }
    if (m_pNetworkState)
        m_pNetworkState->iNetworkStatus = 1;
    m_pHost->NetworkAuthenticate(url, login, password);
}

void Kernel::NetworkDisconnect()
{
    if (!m_pHost->Provides(KernelHost::kCallNetworkDisconnect))
    {
        Log::Warning(LogCategory::kNone, kNoNetwork);
        return;
    }
    // Reset ahead of the call, in the same order as above, so the state already reads 0 while the
    // host disconnects.
    if (m_pNetworkState)
        m_pNetworkState->iNetworkStatus = 0;
    m_pHost->NetworkDisconnect();
}

// The three editor hooks are optional: with nobody to answer, they do nothing and log nothing.
void Kernel::RefreshEditorUI()
{
    if (m_pHost->Provides(KernelHost::kCallRefreshEditorUI))
        m_pHost->RefreshEditorUI();
}

void Kernel::SetEditorProgress(float progress)
{
    if (m_pHost->Provides(KernelHost::kCallSetEditorProgress))
        m_pHost->SetEditorProgress(progress);
}

void Kernel::DebugAIStack(const String& text, const AIInstance* instance)
{
    if (m_pHost->Provides(KernelHost::kCallDebugAIStack))
        m_pHost->DebugAIStack(text, instance);
}

// Answers width and height for four image formats by reading the file's header. On a false return
// out is left untouched, so the caller must test the result before using it.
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
    // This list must match the reader chain below, whose last branch takes whatever is left as
    // "ddz". A new format has to be added in both places.
    if (!(extension == "tga" || extension == "jpg" || extension == "dds" || extension == "ddz"))
        return false;
    // The path starts at the home directory because the file is opened right here; the paths made
    // by GetCacheFilePath for the host carry no such prefix.
    String path = m_sHomeDirectory;
    path += ResourceFactory::GetBaseDirectory();
    path += m_pResourceFactory ? m_pResourceFactory->GetTypeDirectory(Resource::kTypeTexture) : String("Textures/");
    path += name;
    // The third value is filled by three of the readers, but not the JPG one, and is not reported
    // to the caller.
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
    // Just 1 and 2 get this far, so one comparison is enough to choose between the two sizes.
    out = (float)(property == kFilePropertyWidth ? width : height);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
