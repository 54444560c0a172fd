// The kernel's host: default answers and the adapter for installed functions.
#include "EngineCore/Kernel/KernelHost.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Answers the calls that the kernel relays to its shell, in two layers. The base class methods log
// a warning the first time each kind of call arrives and return a failure value where there is one
// to return. The adapter's overrides run the installed function if there is one and otherwise hand
// the same arguments to the next host, so an unhandled call ends in a base class answer. Provides
// walks the same chain, which lets a caller ask before it calls. The Call value ties the parts
// together: it indexes the name table, picks the warned bit and selects the adapter's function and
// user pointer.
const char* const kCallNames[] = {
#define QOV_KERNEL_HOST_NAME(name) #name,
    QOV_KERNEL_HOST_CALLS(QOV_KERNEL_HOST_NAME)
#undef QOV_KERNEL_HOST_NAME
};
// GetCallName checks its index against kCallCount and not against the table, so a shorter table
// would be read past its end.
static_assert(sizeof(kCallNames) / sizeof(kCallNames[0]) == KernelHost::kCallCount, "one name per call");
// WarnNotProvided shifts a 32-bit one by the call's value. With 32 calls the highest value is 31,
// the top bit; a shift by 32 would be undefined.
static_assert(KernelHost::kCallCount <= 32, "the warned-once set is one 32-bit word");

// Has an empty body because the base class already answers each call. A pure virtual added to
// KernelHost would stop this class from being instantiated.
class NullKernelHost final : public KernelHost
{
};

} // namespace

// The unsigned cast makes a negative value large, so one comparison rejects both ends of the
// range. An unknown call gives an empty string and not null, which keeps the result usable with
// %s.
const char* KernelHost::GetCallName(Call call)
{
    return (u32)call < (u32)kCallCount ? kCallNames[call] : "";
}

KernelHost* KernelHost::GetDefault()
{
    // Never destroyed: the kernel is a static object and may be reached
    // during static destruction.
    static NullKernelHost* oDefault = new NullKernelHost();
    return oDefault;
}

// A host that overrides a call must override this too, or callers that ask first, such as
// Kernel::IsDebugAIStackActive, take the call as absent.
bool KernelHost::Provides(Call) const
{
    return false;
}

void KernelHost::WarnNotProvided(Call call)
{
    const u32 bit = 1u << (u32)call;
    // fetch_or sets the bit and returns the previous word in one atomic step, so when two threads
    // arrive together only one finds the bit clear and logs. For call value 3 the bit is 8: the
    // first pass gets a word without 8 and warns, the next finds it and returns. Relaxed order is
    // enough, as no other data is published through this word.
    if (m_iWarned.fetch_or(bit, std::memory_order_relaxed) & bit)
        return;
    Log::WarningF(LogCategory::kNone, "Kernel host : %s is not provided", GetCallName(call));
}

void KernelHost::CacheAddFile(const String&, const String&, const String&, bool)
{
    WarnNotProvided(kCallCacheAddFile);
}

float KernelHost::CacheGetFileStatus(const String&)
{
    WarnNotProvided(kCallCacheGetFileStatus);
    // The caller gets this value on each request, while the warning appears just once.
    return -1.0f;
}

void KernelHost::CachePauseFileReceive(const String&)
{
    WarnNotProvided(kCallCachePauseFileReceive);
}

void KernelHost::CacheResumeFileReceive(const String&)
{
    WarnNotProvided(kCallCacheResumeFileReceive);
}

float KernelHost::CacheGetFileSendStatus(const String&)
{
    WarnNotProvided(kCallCacheGetFileSendStatus);
    return -1.0f;
}

bool KernelHost::CacheCreateFile(const String&, const Buffer&)
{
    WarnNotProvided(kCallCacheCreateFile);
    // Reports that no file was created; the data is not read.
    return false;
}

bool KernelHost::CacheDeleteFile(const String&)
{
    WarnNotProvided(kCallCacheDeleteFile);
    return false;
}

bool KernelHost::CacheSendFile(const String&, const String&)
{
    WarnNotProvided(kCallCacheSendFile);
    return false;
}

void KernelHost::CacheClear()
{
    WarnNotProvided(kCallCacheClear);
}

bool KernelHost::PackLaunch(const String&, const String&)
{
    WarnNotProvided(kCallPackLaunch);
    return false;
}

void KernelHost::OpenURL(const String&, const String&)
{
    WarnNotProvided(kCallOpenURL);
}

void KernelHost::NetworkCreateHost(u16)
{
    WarnNotProvided(kCallNetworkCreateHost);
}

void KernelHost::NetworkSearchLANServer(u16)
{
    WarnNotProvided(kCallNetworkSearchLANServer);
}

void KernelHost::NetworkAuthenticate(const String&, const String&, const String&)
{
    WarnNotProvided(kCallNetworkAuthenticate);
}

void KernelHost::NetworkDisconnect()
{
    WarnNotProvided(kCallNetworkDisconnect);
}

void KernelHost::RefreshEditorUI()
{
    WarnNotProvided(kCallRefreshEditorUI);
}

void KernelHost::SetEditorProgress(float)
{
    WarnNotProvided(kCallSetEditorProgress);
}

void KernelHost::DebugAIStack(const String&, const AIInstance*)
{
    WarnNotProvided(kCallDebugAIStack);
}

// ------------------------------------------------------------------ adapter

bool KernelCallbackHost::Provides(Call call) const
{
    // Tested first because the value selects a slot in Has and User. kCallCount itself is rejected
    // as well.
    if ((u32)call >= (u32)kCallCount)
        return false;
    // An installed function settles the answer here, without asking the next host. A LAN search
    // function with a null user pointer therefore gives false even if the host below provides the
    // call.
    if (Has(call))
        // A LAN search is only started for an installer that named its
        // owner; the others may run without one.
        return call != kCallNetworkSearchLANServer || User(call) != nullptr;
    return GetNext()->Provides(call);
}

// Each call goes to its function when one is set, else to the host below.
#define QOV_FORWARD(call, Type, ...)                                                                                   \
    if (Has(call))                                                                                                     \
        return Function<Type>(call)(__VA_ARGS__);                                                                      \
    return GetNext()

void KernelCallbackHost::CacheAddFile(const String& path, const String& url, const String& postData, bool streamed)
{
    // The macro ends in an unfinished "return GetNext()", which the "->" part completes. It
    // expands to two statements, so it cannot be the unbraced body of an if. Returning a void
    // expression from a void method is valid C++.
    QOV_FORWARD(kCallCacheAddFile, CacheAddFileCallback, path, url, postData, streamed, User(kCallCacheAddFile))
        ->CacheAddFile(path, url, postData, streamed);
}

float KernelCallbackHost::CacheGetFileStatus(const String& path)
{
    QOV_FORWARD(kCallCacheGetFileStatus, CacheGetFileStatusCallback, path, User(kCallCacheGetFileStatus))
        ->CacheGetFileStatus(path);
}

void KernelCallbackHost::CachePauseFileReceive(const String& path)
{
    // Pause and resume share one function type but have separate slots, so installing one leaves
    // the other forwarding to the next host.
    QOV_FORWARD(kCallCachePauseFileReceive, CacheFileCallback, path, User(kCallCachePauseFileReceive))
        ->CachePauseFileReceive(path);
}

void KernelCallbackHost::CacheResumeFileReceive(const String& path)
{
    QOV_FORWARD(kCallCacheResumeFileReceive, CacheFileCallback, path, User(kCallCacheResumeFileReceive))
        ->CacheResumeFileReceive(path);
}

float KernelCallbackHost::CacheGetFileSendStatus(const String& path)
{
    QOV_FORWARD(kCallCacheGetFileSendStatus, CacheGetFileStatusCallback, path, User(kCallCacheGetFileSendStatus))
        ->CacheGetFileSendStatus(path);
}

bool KernelCallbackHost::CacheCreateFile(const String& path, const Buffer& data)
{
    QOV_FORWARD(kCallCacheCreateFile, CacheCreateFileCallback, path, data, User(kCallCacheCreateFile))
        ->CacheCreateFile(path, data);
}

bool KernelCallbackHost::CacheDeleteFile(const String& path)
{
    QOV_FORWARD(kCallCacheDeleteFile, CacheDeleteFileCallback, path, User(kCallCacheDeleteFile))
        ->CacheDeleteFile(path);
}

bool KernelCallbackHost::CacheSendFile(const String& path, const String& url)
{
    QOV_FORWARD(kCallCacheSendFile, CacheSendFileCallback, path, url, User(kCallCacheSendFile))
        ->CacheSendFile(path, url);
}

void KernelCallbackHost::CacheClear()
{
    QOV_FORWARD(kCallCacheClear, CacheClearCallback, User(kCallCacheClear))->CacheClear();
}

bool KernelCallbackHost::PackLaunch(const String& packURL, const String& configURL)
{
    QOV_FORWARD(kCallPackLaunch, PackLaunchCallback, packURL, configURL, User(kCallPackLaunch))
        ->PackLaunch(packURL, configURL);
}

void KernelCallbackHost::OpenURL(const String& url, const String& target)
{
    QOV_FORWARD(kCallOpenURL, OpenURLCallback, url, target, User(kCallOpenURL))->OpenURL(url, target);
}

void KernelCallbackHost::NetworkCreateHost(u16 port)
{
    QOV_FORWARD(kCallNetworkCreateHost, NetworkPortCallback, port, User(kCallNetworkCreateHost))
        ->NetworkCreateHost(port);
}

void KernelCallbackHost::NetworkSearchLANServer(u16 port)
{
    // Forwarding looks only at Has, so a function installed with a null user pointer still runs
    // here.
    QOV_FORWARD(kCallNetworkSearchLANServer, NetworkPortCallback, port, User(kCallNetworkSearchLANServer))
        ->NetworkSearchLANServer(port);
}

void KernelCallbackHost::NetworkAuthenticate(const String& url, const String& login, const String& password)
{
    QOV_FORWARD(kCallNetworkAuthenticate, NetworkAuthenticateCallback, url, login, password,
                User(kCallNetworkAuthenticate))
        ->NetworkAuthenticate(url, login, password);
}

void KernelCallbackHost::NetworkDisconnect()
{
    QOV_FORWARD(kCallNetworkDisconnect, NetworkDisconnectCallback, User(kCallNetworkDisconnect))
        ->NetworkDisconnect();
}

void KernelCallbackHost::RefreshEditorUI()
{
    // Written out because this function takes no arguments, not even a user pointer, which would
    // leave the macro's variadic part empty.
    if (Has(kCallRefreshEditorUI))
        return Function<RefreshEditorUICallback>(kCallRefreshEditorUI)();
    GetNext()->RefreshEditorUI();
}

void KernelCallbackHost::SetEditorProgress(float progress)
{
    QOV_FORWARD(kCallSetEditorProgress, SetEditorProgressCallback, progress)->SetEditorProgress(progress);
}

void KernelCallbackHost::DebugAIStack(const String& text, const AIInstance* instance)
{
    // The instance pointer is passed on without being dereferenced, so a null one reaches the
    // function or the next host unchanged.
    QOV_FORWARD(kCallDebugAIStack, DebugAIStackCallback, text, instance, User(kCallDebugAIStack))
        ->DebugAIStack(text, instance);
}

#undef QOV_FORWARD

} // namespace EngineCore
} // namespace Halvane
