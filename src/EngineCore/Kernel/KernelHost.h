// What the kernel asks of the program around it (the client shell): the
// file cache, pack launch, opening URLs, the multi-user network and the
// editor hooks. The shell derives from KernelHost and installs it with
// Kernel::SetHost; every call it does not override does nothing, returns
// the neutral value and logs one warning the first time it is reached.
#pragma once

#include "EngineCore/LowLevel/Core/CallbackTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

// X(name): one line per call of the host; the name is the method's.
#define QOV_KERNEL_HOST_CALLS(X)                                                                                        \
    X(CacheAddFile)                                                                                                    \
    X(CacheGetFileStatus)                                                                                              \
    X(CachePauseFileReceive)                                                                                           \
    X(CacheResumeFileReceive)                                                                                          \
    X(CacheGetFileSendStatus)                                                                                          \
    X(CacheCreateFile)                                                                                                 \
    X(CacheDeleteFile)                                                                                                 \
    X(CacheSendFile)                                                                                                   \
    X(CacheClear)                                                                                                      \
    X(PackLaunch)                                                                                                      \
    X(OpenURL)                                                                                                         \
    X(NetworkCreateHost)                                                                                               \
    X(NetworkSearchLANServer)                                                                                          \
    X(NetworkAuthenticate)                                                                                             \
    X(NetworkDisconnect)                                                                                               \
    X(RefreshEditorUI)                                                                                                 \
    X(SetEditorProgress)                                                                                               \
    X(DebugAIStack)

namespace Halvane {
namespace EngineCore {

class AIInstance;
class Buffer;

class KernelHost
{
public:
    enum Call
    {
#define QOV_KERNEL_HOST_ENUM(name) kCall##name,
        QOV_KERNEL_HOST_CALLS(QOV_KERNEL_HOST_ENUM)
#undef QOV_KERNEL_HOST_ENUM
            kCallCount
    };

    virtual ~KernelHost() {}

    // Whether the host answers the call. The kernel asks before mapping
    // names and forwarding; an unanswered call takes the kernel's own
    // "not available" path.
    virtual bool Provides(Call call) const;

    // Paths are already mapped into the pack layout by the kernel.
    virtual void CacheAddFile(const String& path, const String& url, const String& postData, bool streamed);
    virtual float CacheGetFileStatus(const String& path);
    virtual void CachePauseFileReceive(const String& path);
    virtual void CacheResumeFileReceive(const String& path);
    virtual float CacheGetFileSendStatus(const String& path);
    virtual bool CacheCreateFile(const String& path, const Buffer& data);
    virtual bool CacheDeleteFile(const String& path);
    virtual bool CacheSendFile(const String& path, const String& url);
    virtual void CacheClear();
    virtual bool PackLaunch(const String& packURL, const String& configURL);
    virtual void OpenURL(const String& url, const String& target);
    virtual void NetworkCreateHost(u16 port);
    virtual void NetworkSearchLANServer(u16 port);
    virtual void NetworkAuthenticate(const String& url, const String& login, const String& password);
    virtual void NetworkDisconnect();
    virtual void RefreshEditorUI();
    virtual void SetEditorProgress(float progress);
    virtual void DebugAIStack(const String& text, const AIInstance* instance);

    static const char* GetCallName(Call call);
    // The host that answers nothing; the kernel's host when none is set.
    static KernelHost* GetDefault();

protected:
    KernelHost() : m_iWarned(0) {}
    // The default answer of every call: one warning per call name.
    void WarnNotProvided(Call call);

private:
    std::atomic<u32> m_iWarned;
};

// Adapter for the function-pointer installers of the kernel: each call is
// answered by its function (with its user pointer) when one is set, else by
// the host underneath.
class KernelCallbackHost : public KernelHost, private CallbackTable<KernelHost::kCallCount>
{
public:
    typedef void (*CacheAddFileCallback)(const String& path, const String& url, const String& postData, bool streamed,
                                         void* user);
    typedef float (*CacheGetFileStatusCallback)(const String& path, void* user);
    typedef void (*CacheFileCallback)(const String& path, void* user);
    typedef bool (*CacheCreateFileCallback)(const String& path, const Buffer& data, void* user);
    typedef bool (*CacheDeleteFileCallback)(const String& path, void* user);
    typedef bool (*CacheSendFileCallback)(const String& path, const String& url, void* user);
    typedef void (*CacheClearCallback)(void* user);
    typedef bool (*PackLaunchCallback)(const String& packURL, const String& configURL, void* user);
    typedef void (*OpenURLCallback)(const String& url, const String& target, void* user);
    typedef void (*NetworkPortCallback)(u16 port, void* user);
    typedef void (*NetworkAuthenticateCallback)(const String& url, const String& login, const String& password,
                                                void* user);
    typedef void (*NetworkDisconnectCallback)(void* user);
    typedef void (*RefreshEditorUICallback)();
    typedef void (*SetEditorProgressCallback)(float);
    typedef void (*DebugAIStackCallback)(const String& text, const AIInstance* instance, void* user);

    KernelCallbackHost() : m_pNext(nullptr) {}

    // Null restores the host that answers nothing.
    void SetNext(KernelHost* next) { m_pNext = next; }
    KernelHost* GetNext() const { return m_pNext ? m_pNext : GetDefault(); }
    using CallbackTable<KernelHost::kCallCount>::IsEmpty;
    using CallbackTable<KernelHost::kCallCount>::Clear;

    // Replaces the call's entry; a null function removes it. The function's
    // type must be the call's typedef above (the kernel's typed installers
    // see to it).
    template <typename F> void Set(Call call, F cb, void* user)
    {
        Store(call, cb, user);
    }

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
    void RefreshEditorUI() override;
    void SetEditorProgress(float progress) override;
    void DebugAIStack(const String& text, const AIInstance* instance) override;

private:
    KernelHost* m_pNext;
};

} // namespace EngineCore
} // namespace Halvane
