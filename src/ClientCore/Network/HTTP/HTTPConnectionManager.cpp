#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/ClientType.h"
#include "ClientCore/Network/Common/NetSocket.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>
#include <sys/select.h>
#include <unistd.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Log;

HTTPConnectionManager::HTTPConnectionManager()
{
    m_aSlots.Add(nullptr);
}

HTTPConnectionManager::~HTTPConnectionManager()
{
    m_bStop = true;
    while (IsRunning())
        usleep(10000);
    for (u32 i = 0; i < m_aQueue.GetCount(); ++i)
        HTTPRequest::Destroy(m_aQueue[i]);
    m_aQueue.RemoveAll(true);
    for (u32 i = 0; i < m_aSlots.GetCount(); ++i)
    {
        CancelHTTPConnection(i);
        HTTPRequest::Destroy(m_aSlots[i]);
    }
    m_aSlots.RemoveAll(true);
}

// ------------------------------------------------------------ post values

void HTTPConnectionManager::AddPostValue(const char* name, const char* value, u32 reserve)
{
    const u32 valueLength = value ? (u32)strlen(value) : 0;
    Buffer v;
    v.AddData(valueLength, value);
    AddPostValue(name, v, reserve);
}

void HTTPConnectionManager::AddPostValue(const char* name, const Buffer& value, u32 reserve)
{
    if (reserve)
        m_oPostBuffer.Reserve(m_oPostBuffer.GetSize() + reserve);
    if (!name || !*name)
        return;
    if (m_oPostBuffer.GetSize() > 0)
        m_oPostBuffer.AddData(1, "&");
    m_oPostBuffer.AddData((u32)strlen(name), name);
    m_oPostBuffer.AddData(1, "=");
    m_oPostBuffer.AddData(value.GetSize(), value.GetData());
}

void HTTPConnectionManager::AddPostValue(const char* raw)
{
    if (raw)
        m_oPostBuffer.AddData((u32)strlen(raw), raw);
}

// ---------------------------------------------------------------- sending

bool HTTPConnectionManager::PrepareCookie(const String& host, const String& cookie, String& out, u32& serverKey)
{
    out = cookie;
    serverKey = 0;
    if (!m_pNetworkManager || m_pNetworkManager->GetClientType() == (u32)ClientType::kEmbedded)
    {
        out.Empty();
        return true;
    }
    HTTPServerInfos* server = m_pNetworkManager->GetHTTPServer(host);
    if (!server)
        server = m_pNetworkManager->AddHTTPServer(host, String());
    if (!server)
        return false;
    if (out.IsEmpty())
        out = server->sCookie;
    serverKey = server->iKey;
    return true;
}

void HTTPConnectionManager::PrepareTarget(const String& url, const String& cookie, Target& t)
{
    t.url = url;
    if (NetworkManager::GetHTTPHostName(t.url, t.host, t.port))
        t.url += "/";
    PrepareCookie(t.host, cookie, t.cookie, t.serverKey);
}

bool HTTPConnectionManager::Queue(HTTPRequest* request, const Target& t, HTTPDataCallback callback, void* user1,
                                  void* user2, HTTPPauseQuery pauseQuery, void* pauseUser1, void* pauseUser2)
{
    request->m_iServerKey = t.serverKey;
    request->SetHost(t.host, t.port);
    request->m_pCallback = callback;
    request->m_pUser1 = user1;
    request->m_pUser2 = user2;
    request->m_pPauseQuery = pauseQuery;
    request->m_pPauseUser1 = pauseUser1;
    request->m_pPauseUser2 = pauseUser2;
    request->m_iProtocol = m_iProtocol;
    request->m_bDead = false;
    request->SetNetworkManager(m_pNetworkManager);
    if (m_aQueue.Add(request) != EngineCore::kInvalidIndex)
        return true;
    HTTPRequest::Destroy(request);
    return false;
}

bool HTTPConnectionManager::SendGetMessage(const String& url, const String& cookie, HTTPDataCallback callback,
                                           void* user1, void* user2, HTTPPauseQuery pauseQuery, void* pauseUser1,
                                           void* pauseUser2)
{
    Target t;
    PrepareTarget(url, cookie, t);
    HTTPRequest* request = HTTPRequest::CreateGetRequest(t.url, t.host, t.cookie);
    if (!request)
    {
        Log::Warning(LogCategory::kNetwork, "Failed to create HTTP Get Request.");
        return false;
    }
    return Queue(request, t, callback, user1, user2, pauseQuery, pauseUser1, pauseUser2);
}

bool HTTPConnectionManager::SendPostMessage(const String& url, const String& cookie, HTTPDataCallback callback,
                                            void* user1, void* user2, HTTPPauseQuery pauseQuery, void* pauseUser1,
                                            void* pauseUser2)
{
    Target t;
    PrepareTarget(url, cookie, t);
    HTTPRequest* request = HTTPRequest::CreateDataPostRequest(t.url, t.host, t.cookie, m_oPostBuffer);
    m_oPostBuffer.Empty(false);
    if (!request)
    {
        Log::Warning(LogCategory::kNetwork, "Failed to create HTTP Post Request.");
        return false;
    }
    return Queue(request, t, callback, user1, user2, pauseQuery, pauseUser1, pauseUser2);
}

bool HTTPConnectionManager::SendBuffer(const String& url, const String& cookie, const Buffer& file,
                                       const String& fileName, HTTPDataCallback callback, void* user1, void* user2,
                                       HTTPPauseQuery pauseQuery, void* pauseUser1, void* pauseUser2)
{
    Target t;
    PrepareTarget(url, cookie, t);
    HTTPRequest* request = HTTPRequest::CreateFilePostRequest(t.url, t.host, t.cookie, file, fileName);
    if (!request)
    {
        Log::Warning(LogCategory::kNetwork, "Failed to create HTTP File Post Request.");
        return false;
    }
    return Queue(request, t, callback, user1, user2, pauseQuery, pauseUser1, pauseUser2);
}

// ------------------------------------------------------------ worker loop

int HTTPConnectionManager::Run()
{
    while (!m_bStop)
    {
        m_oLock.Lock();
        fd_set readSet, writeSet, errorSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&errorSet);
        int largest = -1;
        // Requests are never freed here: the main thread frees them under
        // the lock, so it may read a request in a slot without holding it.
        for (u32 i = 0; i < m_aSlots.GetCount(); ++i)
        {
            HTTPRequest* request = m_aSlots[i];
            if (!request || request->IsWorkerDone())
                continue;
            if (request->GetSocket() < 0)
            {
                request->Connect();
                if (request->GetSocket() < 0)
                    continue;
            }
            const int s = request->GetSocket();
            // FD_SET past FD_SETSIZE would write beyond the sets (in a
            // player holding many descriptors): that request fails instead.
            if (s >= FD_SETSIZE)
            {
                request->m_bFailed = true;
                continue;
            }
            FD_SET(s, &readSet);
            FD_SET(s, &writeSet);
            FD_SET(s, &errorSet);
            if (s > largest)
                largest = s;
        }
        if (largest < 0)
        {
            m_oLock.Unlock();
            break;
        }
        struct timeval timeout = {0, 100};
        const int ready = select(largest + 1, &readSet, &writeSet, &errorSet, &timeout);
        if (ready > 0)
        {
            m_iBackOff = 1;
            for (u32 i = 0; i < m_aSlots.GetCount(); ++i)
            {
                HTTPRequest* request = m_aSlots[i];
                if (!request || request->IsWorkerDone() || request->GetSocket() < 0)
                    continue;
                const int s = request->GetSocket();
                // A socket in the exception set (urgent data, which nothing
                // here reads) is passed over; should it stay there, its
                // request ends by the idle time-out like any silent one.
                if (FD_ISSET(s, &errorSet))
                    continue;
                if (request->m_bToSend && FD_ISSET(s, &writeSet))
                    request->SendRequest();
                if (request->GetSocket() >= 0 && FD_ISSET(request->GetSocket(), &readSet))
                    request->ReceiveRequest();
            }
            usleep(1000);
        }
        else if (m_iBackOff < 10)
            ++m_iBackOff;
        const i32 backOff = m_iBackOff;
        m_oLock.Unlock();
        usleep((useconds_t)backOff * 1000);
    }
    return 0;
}

// ------------------------------------------------------------- main thread

u8 HTTPConnectionManager::AskWakeUp()
{
    return m_pNetworkManager && m_pNetworkManager->WakeUpConnection() ? NetSocket::kWakeUpYes : NetSocket::kWakeUpNo;
}

void HTTPConnectionManager::ResetAuthentication()
{
    if (m_pNetworkManager)
        m_pNetworkManager->ResetPendingAuthentication();
}

void HTTPConnectionManager::CancelHTTPConnection(u32 slot)
{
    if (slot >= m_aSlots.GetCount())
        return;
    HTTPRequest* request = m_aSlots[slot];
    if (!request || request->m_bCancelled)
        return;
    if (m_pNetworkManager && m_pNetworkManager->GetClientType() != (u32)ClientType::kEmbedded &&
        !request->m_sCookie.IsEmpty() && request->m_iServerKey != 0)
    {
        HTTPServerInfos* server = m_pNetworkManager->GetHTTPServerByKey(request->m_iServerKey);
        if (server)
            server->sCookie = request->m_sCookie;
    }
    request->m_bCancelled = true;
}

static bool Owns(const HTTPRequest* request, void* user2, void* user1)
{
    const bool data = request->m_pUser2 == user2 && (!user1 || request->m_pUser1 == user1);
    const bool pause = request->m_pPauseUser2 == user2 && (!user1 || request->m_pPauseUser1 == user1);
    return data || pause;
}

void HTTPConnectionManager::DropRequestsOf(void* user2, void* user1)
{
    if (!user2)
        return;
    for (u32 i = 0; i < m_aQueue.GetCount();)
    {
        HTTPRequest* request = m_aQueue[i];
        if (Owns(request, user2, user1))
        {
            HTTPRequest::Destroy(request);
            m_aQueue.RemoveAt(i);
        }
        else
            ++i;
    }
    // Marked without the lock: the worker holds it across a connect, which
    // may take seconds, and a frame would stall that long. Nothing here
    // needs it: the slots change only on this thread, the callbacks are read
    // only here, and the cancelled flag is atomic; the request is freed
    // under the lock by a later frame.
    for (u32 i = 0; i < m_aSlots.GetCount(); ++i)
    {
        HTTPRequest* request = m_aSlots[i];
        if (request && Owns(request, user2, user1))
        {
            request->m_pCallback = nullptr;
            request->m_pPauseQuery = nullptr;
            request->m_bCancelled = true;
        }
    }
}

void HTTPConnectionManager::EndRequest(u32 slot)
{
    CancelHTTPConnection(slot);
}

u32 HTTPConnectionManager::GetActiveCount() const
{
    u32 n = 0;
    for (u32 i = 0; i < m_aSlots.GetCount(); ++i)
        if (m_aSlots[i] && !m_aSlots[i]->m_bCancelled)
            ++n;
    return n;
}

void HTTPConnectionManager::RunOneFrame()
{
    bool anything = m_aQueue.GetCount() > 0;
    for (u32 i = 0; i < m_aSlots.GetCount() && !anything; ++i)
        anything = m_aSlots[i] != nullptr;
    if (!anything)
        return;

    bool changed = false;
    if (m_oLock.TryLock())
    {
        for (u32 i = 0; i < m_aSlots.GetCount(); ++i)
        {
            if (m_aSlots[i] && m_aSlots[i]->m_bCancelled)
            {
                HTTPRequest::Destroy(m_aSlots[i]);
                m_aSlots[i] = nullptr;
                changed = true;
            }
        }
        m_oLock.Unlock();
    }

    const bool shutOff = m_pNetworkManager && m_pNetworkManager->IsShutOff();
    bool needWorker = false;
    for (u32 i = 0; i < m_aSlots.GetCount(); ++i)
    {
        HTTPRequest* request = m_aSlots[i];
        if (!request || request->m_bCancelled)
            continue;
        request->m_bGotData = request->m_bGotData || request->m_iReceived.load() != 0;
        if (request->m_iWakeUp.load() == NetSocket::kWakeUpAsked)
        {
            request->m_iWakeUp = AskWakeUp();
            needWorker = true;
        }

        if (request->m_bDead)
        {
            request->m_bOk = false;
            request->ProcessRequest();
            ResetAuthentication();
            EndRequest(i);
            changed = true;
            continue;
        }

        if (request->m_bDone)
        {
            if (!request->m_bOk)
            {
                Log::WarningF(ClientLogCategory::kLoading, "%s failed", request->GetLogURL().CStr());
                request->ProcessRequest();
                ResetAuthentication();
                EndRequest(i);
                changed = true;
            }
            else if (request->ProcessRequest())
            {
                EndRequest(i);
                changed = true;
            }
            else if (request->IdleTimeOut())
            {
                // Ends as failed when its callback still does not take it:
                // a callback that answers "later" for ever would never hear
                // of its end.
                request->m_iContentLength = request->m_iReceived.load();
                if (!request->ProcessRequest())
                {
                    request->m_bOk = false;
                    request->ProcessRequest();
                }
                if (!request->m_bNoLength)
                    Log::WarningF(ClientLogCategory::kLoading, "%s timeout", request->GetLogURL().CStr());
                EndRequest(i);
                changed = true;
            }
            continue;
        }

        // Only tried: the worker holds the lock while it connects, which
        // may take seconds, and the main thread never waits for the network.
        // A request whose time is up while the lock is busy is ended on a
        // later frame that gets the lock, so that the worker is not reading
        // into its body while it is handed over.
        if (!m_oLock.TryLock())
        {
            needWorker = true;
            continue;
        }
        const bool finished = request->ProcessRequest();
        if (finished && request->m_bHasHeader && (request->m_pCallback || request->m_bNoLength))
        {
            EndRequest(i);
            changed = true;
        }
        else if (request->IsPaused())
        {
            HTTPRequest* copy = request->Copy();
            if (copy && m_aQueue.Add(copy) == EngineCore::kInvalidIndex)
                HTTPRequest::Destroy(copy);
            EndRequest(i);
            changed = true;
        }
        // A request answered with a length but without a data callback
        // reads as finished as soon as its header is in, yet ends only when
        // all its bytes arrived: it goes through the time-out too, or a
        // server that stops short of its length (or a failed connection,
        // which receives nothing more) would hold its slot and socket and
        // keep the worker running for good.
        else if (shutOff || request->IdleTimeOut() || request->WholeAnswerOverdue())
        {
            // Timed out. Held under the lock so that the worker cannot be
            // reading into the body meanwhile. Only an answer without a
            // length ends whole by going quiet; any other is cut short (or
            // never came, or still trickles in), and is not handed over as
            // complete: its callback would take a part of an answer for all
            // of it (a save read as stored on an answer's first bytes).
            if (!request->m_bGotData || !(request->m_bHasHeader && request->m_bNoLength) ||
                request->WholeAnswerOverdue())
            {
                request->m_bOk = false;
                request->ProcessRequest();
            }
            else
            {
                request->m_bDone = true;
                if (!request->ProcessRequest())
                {
                    request->m_bOk = false;
                    request->ProcessRequest();
                }
            }
            ResetAuthentication();
            if (!request->m_bNoLength)
                Log::WarningF(ClientLogCategory::kLoading, "%s timeout", request->GetLogURL().CStr());
            EndRequest(i);
            changed = true;
        }
        else
            needWorker = true;
        m_oLock.Unlock();
    }

    if (!changed)
        needWorker = StartQueued() || needWorker;
    // The worker ends by itself when no socket remains; start it again
    // whenever a request still needs it.
    if (needWorker && !IsRunning())
        Start();
}

bool HTTPConnectionManager::StartQueued()
{
    for (i32 slot = 0; slot < m_iSlotCount; ++slot)
    {
        if ((u32)slot < m_aSlots.GetCount() && m_aSlots[slot] != nullptr)
            continue;
        for (u32 q = 0; q < m_aQueue.GetCount(); ++q)
        {
            HTTPRequest* request = m_aQueue[q];
            if (request->IsPaused() && !request->ResumeRequest())
                continue;
            // Asked before the lock is taken: the host may call the client
            // from its callback.
            const u8 wakeUp = AskWakeUp();
            if (!m_oLock.TryLock())
                return false;
            while (m_aSlots.GetCount() <= (u32)slot)
                if (m_aSlots.Add(nullptr) == EngineCore::kInvalidIndex)
                {
                    m_oLock.Unlock();
                    return false;
                }
            m_aQueue.RemoveAt(q);
            request->ResetIdleTimeOut();
            request->m_iWakeUp = wakeUp;
            m_aSlots[slot] = request;
            m_oLock.Unlock();
            return true;
        }
        return false;
    }
    return false;
}

void HTTPConnectionManager::SetMaxSlots(i32 count)
{
    if (count < 1)
        count = 1;
    if (count > kMaxSlots)
        count = kMaxSlots;
    m_iSlotCount = (i16)count;
    m_oLock.Lock();
    while (m_aSlots.GetCount() < (u32)count)
        if (m_aSlots.Add(nullptr) == EngineCore::kInvalidIndex)
            break;
    m_oLock.Unlock();
}

void HTTPConnectionManager::Reset(bool cancel)
{
    (void)cancel;
    m_bStop = true;
    m_oLock.Lock();
    for (u32 i = 0; i < m_aQueue.GetCount(); ++i)
        HTTPRequest::Destroy(m_aQueue[i]);
    m_aQueue.RemoveAll(true);
    for (u32 i = 0; i < m_aSlots.GetCount(); ++i)
        HTTPRequest::Destroy(m_aSlots[i]);
    // Slots are added again as requests start.
    m_aSlots.RemoveAll(false);
    m_oLock.Unlock();
    m_bStop = false;
}

void HTTPConnectionManager::OpenURL(const String& url, const String& target)
{
    if (url.IsEmpty())
        return;
    if (url.BeginsBy(String("file://")) &&
        !(m_pNetworkManager && m_pNetworkManager->GetClientType() == (u32)ClientType::kEmbedded))
        return;
    const char* to = target.IsEmpty() ? "_self" : target.CStr();
    if (m_pOpenURL)
        m_pOpenURL(url.CStr(), to);
    else if (m_pOpenURLEx)
        m_pOpenURLEx(url.CStr(), to, m_pOpenURLUser);
}

} // namespace ClientCore
} // namespace Halvane
