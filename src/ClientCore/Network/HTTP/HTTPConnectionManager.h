// Carries every HTTP exchange of the client. Requests are queued on the main
// thread; a worker thread connects, sends and receives for up to eight of
// them at once; RunOneFrame (main thread) hands the bodies to the callbacks,
// applies the time-outs and starts the next queued request.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>

namespace Halvane {
namespace ClientCore {

using EngineCore::Thread;

typedef void (*HTTPOpenURLCallback)(const char* url, const char* target);
typedef void (*HTTPOpenURLCallbackEx)(const char* url, const char* target, void* user);

class HTTPConnectionManager : public Thread
{
public:
    static const i16 kMaxSlots = 8;

    HTTPConnectionManager();
    ~HTTPConnectionManager() override;

    void SetNetworkManager(NetworkManager* manager) { m_pNetworkManager = manager; }

    // Form values for the next SendPostMessage ("name=value" joined by "&").
    void AddPostValue(const char* name, const char* value, u32 reserve = 0);
    void AddPostValue(const char* name, const Buffer& value, u32 reserve = 0);
    void AddPostValue(const char* raw);
    void ClearPostBuffer() { m_oPostBuffer.Empty(false); }
    const Buffer& GetPostBuffer() const { return m_oPostBuffer; }

    // Each answers whether the request was queued; one that was not (no
    // memory for it) never reaches its callback, and its caller settles
    // what it was waiting for.
    bool SendGetMessage(const String& url, const String& cookie, HTTPDataCallback callback, void* user1, void* user2,
                        HTTPPauseQuery pauseQuery = nullptr, void* pauseUser1 = nullptr, void* pauseUser2 = nullptr);
    bool SendPostMessage(const String& url, const String& cookie, HTTPDataCallback callback, void* user1, void* user2,
                         HTTPPauseQuery pauseQuery = nullptr, void* pauseUser1 = nullptr, void* pauseUser2 = nullptr);
    bool SendBuffer(const String& url, const String& cookie, const Buffer& file, const String& fileName,
                    HTTPDataCallback callback, void* user1, void* user2, HTTPPauseQuery pauseQuery = nullptr,
                    void* pauseUser1 = nullptr, void* pauseUser2 = nullptr);

    void RunOneFrame();
    int Run() override;

    void CancelHTTPConnection(u32 slot);
    // Ends every request whose callbacks were given this second user value
    // (and, when user1 is not null, this first one): queued ones are freed,
    // running ones cancelled without further calls. For an owner about to
    // free what the callbacks point at.
    void DropRequestsOf(void* user2, void* user1 = nullptr);
    void Reset(bool cancel);

    void OpenURL(const String& url, const String& target);
    void SetHTTPOpenUrlTargetCallback(HTTPOpenURLCallback callback) { m_pOpenURL = callback; }
    void SetHTTPOpenUrlTargetCallbackEx(HTTPOpenURLCallbackEx callback, void* user)
    {
        m_pOpenURLEx = callback;
        m_pOpenURLUser = user;
    }

    // Parallel requests, clamped to 1..8; the slot array only grows.
    void SetMaxSlots(i32 count);
    i16 GetMaxSlots() const { return m_iSlotCount; }
    u32 GetSlotArraySize() const { return m_aSlots.GetCount(); }
    u32 GetQueueSize() const { return m_aQueue.GetCount(); }
    // Requests in slots (occupied slots).
    u32 GetActiveCount() const;

    // Guards the slots and the requests in them; the worker holds it while it
    // serves the sockets.
    Thread::Mutex& GetLock() { return m_oLock; }

    const String& GetRootURL() const { return m_sRootURL; }
    void SetRootURL(const String& url) { m_sRootURL = url; }

private:
    // Where a request goes and the cookie it carries.
    struct Target
    {
        String url;
        String host;
        i32 port = 80;
        String cookie;
        u32 serverKey = 0;
    };
    void PrepareTarget(const String& url, const String& cookie, Target& t);
    bool Queue(HTTPRequest* request, const Target& t, HTTPDataCallback callback, void* user1, void* user2,
               HTTPPauseQuery pauseQuery, void* pauseUser1, void* pauseUser2);
    bool PrepareCookie(const String& host, const String& cookie, String& out, u32& serverKey);
    void EndRequest(u32 slot);
    void ResetAuthentication();
    // Main thread: the host's wake-up service asked before a connection.
    u8 AskWakeUp();
    bool StartQueued();

    Array<HTTPRequest*> m_aSlots;
    Array<HTTPRequest*> m_aQueue;
    NetworkManager* m_pNetworkManager = nullptr;
    HTTPOpenURLCallback m_pOpenURL = nullptr;
    HTTPOpenURLCallbackEx m_pOpenURLEx = nullptr;
    void* m_pOpenURLUser = nullptr;
    i32 m_iBackOff = 10;
    i32 m_iProtocol = 1;
    Buffer m_oPostBuffer;
    i16 m_iSlotCount = 1;
    std::atomic<bool> m_bStop{false};
    Thread::Mutex m_oLock;
    String m_sRootURL;
};

} // namespace ClientCore
} // namespace Halvane
