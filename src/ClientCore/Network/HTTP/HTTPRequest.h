// One HTTP exchange: the request text to send, the response read back, and
// the callbacks that receive the body on the main thread.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/Network/Common/Socks4.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace ClientCore {

class NetworkManager;

// Verdicts of a data callback.
static const u32 kHTTPVerdictFinished = 0;
static const u32 kHTTPVerdictNotConsumed = (u32)-1;
static const u32 kHTTPVerdictCannotProcess = (u32)-2;
static const u32 kHTTPVerdictRetryLater = (u32)-16;
static const u32 kHTTPVerdictPause = (u32)-256;

// data, count (or -2 on failure), total (Content-Length), complete, response
// header text, user 1, user 2 -> verdict. Runs on the main thread.
typedef u32 (*HTTPDataCallback)(const u8* data, i32 count, u32 total, bool complete, const char* header, void* user1,
                                void* user2);
// Asked each frame for a parked request: true keeps it paused.
typedef bool (*HTTPPauseQuery)(void* user1, void* user2);

class HTTPRequest
{
public:
    enum Kind
    {
        kKindGet = 1,
        kKindFormPost = 2,
        kKindFilePost = 3
    };

    // Microseconds of a monotonic clock; replaceable so that a test can let
    // time pass (null restores the system's clock).
    typedef u64 (*ClockFunction)();
    static void SetClock(ClockFunction clock);

    HTTPRequest();
    ~HTTPRequest();

    // Builders (main thread). The request text is ready to send afterwards.
    static HTTPRequest* CreateGetRequest(const String& url, const String& host, const String& cookie);
    static HTTPRequest* CreateDataPostRequest(const String& url, const String& host, const String& cookie,
                                              const Buffer& body);
    static HTTPRequest* CreateFilePostRequest(const String& url, const String& host, const String& cookie,
                                              const Buffer& file, const String& fileName);
    static void Destroy(HTTPRequest*& request);

    // A fresh request carrying the same request, callbacks and progress, used
    // when a request is (re)placed into a slot.
    HTTPRequest* Copy() const;

    // Worker side.
    bool Connect();
    void Stop();
    bool SendRequest();
    bool ReceiveRequest();

    // Main side: hands the body to the data callback; true when the request
    // is finished.
    bool ProcessRequest();
    void SetPaused(bool paused);
    bool ResumeRequest();
    // Seconds without activity beyond the limit that applies now, or an
    // answer's header not whole in the idle time after the request went.
    bool IdleTimeOut() const;
    // The callback takes the answer only whole ("retry later" until then),
    // it is not whole yet, and a window of the idle time since its first
    // byte (or since the last window that brought enough) brought fewer than
    // a few hundred bytes. Bytes that trickle in keep the idle timer going,
    // so without this bound a server sending a byte a second would hold the
    // request, and every request queued behind it, for hours. A slow answer
    // (hundreds of bytes a second) or a late one is not cut; the time before
    // the first byte is bounded by the idle time-out alone.
    bool WholeAnswerOverdue() const;
    void ResetIdleTimeOut();
    float GetIdleSeconds() const;

    // Rebuilds the request text so that it asks for the bytes after the ones
    // already delivered (a Range request).
    void PrepareResume();

    // The URL with any "user:password@" part masked, for the log.
    String GetLogURL() const;

    void SetNetworkManager(NetworkManager* manager) { m_pNetworkManager = manager; }
    void SetHost(const String& host, i32 port)
    {
        m_sConnectHost = host;
        m_iPort = port;
    }
    int GetSocket() const { return m_iSocket; }
    bool Connected() const { return m_iSocket >= 0; }
    bool IsDead() const { return m_bDead.load(); }
    bool IsPaused() const { return m_bPaused; }

    // Request.
    i32 m_iKind = kKindGet;
    String m_sURL;
    String m_sHost;
    String m_sHeaderLines;
    String m_sRangeLine;
    Buffer m_oPostBody;
    String m_sFileName;
    HTTPDataCallback m_pCallback = nullptr;
    void* m_pUser1 = nullptr;
    void* m_pUser2 = nullptr;
    HTTPPauseQuery m_pPauseQuery = nullptr;
    void* m_pPauseUser1 = nullptr;
    void* m_pPauseUser2 = nullptr;

    // Response.
    String m_sResponseHeader;
    Buffer m_oResponseBody;
    u32 m_iContentLength = 0;
    String m_sCookie;
    bool m_bNoLength = false;
    std::atomic<bool> m_bHasHeader{false};
    std::atomic<bool> m_bDone{false};
    bool m_bPaused = false;
    std::atomic<bool> m_bOk{true};
    bool m_bGotData = false;
    std::atomic<u32> m_iReceived{0};
    u32 m_iDelivered = 0;
    u32 m_iLastVerdict = 0;
    u32 m_iServerKey = 0;
    std::atomic<bool> m_bToSend{false};
    Buffer m_oWork;
    // The peer closed the connection before Content-Length bytes arrived:
    // the worker leaves the request alone (nothing more can come), and it
    // ends by the idle time-out like a silent one.
    std::atomic<bool> m_bBroken{false};
    // Body bytes already delivered when this response was asked for to
    // resume them; an answer other than 206 starts the file again.
    u32 m_iRangeStart = 0;
    // The entity tag (or date) of the version those bytes belong to, sent
    // as If-Range; empty when the answer named none.
    String m_sIfRange;
    // That version's whole size in bytes; 0 when not known. A 206 naming
    // another validator or whole size is another version's rest: the file
    // is asked for again whole.
    u64 m_iWholeSize = 0;
    // The whole file was asked for again so (never by Range).
    bool m_bWholeAsked = false;

    bool IsWorkerDone() const { return m_bDone || m_bBroken || m_bFailed || m_bCancelled || m_bDead || m_bPaused; }

    // Connection.
    NetworkManager* m_pNetworkManager = nullptr;
    String m_sConnectHost;
    i32 m_iPort = 80;
    i32 m_iProtocol = 1;
    int m_iSocket = -1;
    // Bytes of its SOCKS proxy's reply the connection read before the
    // request went; fewer than all of them, the rest may still come ahead
    // of the answer.
    u32 m_iProxyReplyRead = Socks4::kReplySize;
    std::atomic<bool> m_bFailed{false};
    std::atomic<bool> m_bCancelled{false};
    std::atomic<bool> m_bDead{false};
    // The host's wake-up answer for the next connection (NetSocket::WakeUp).
    std::atomic<u8> m_iWakeUp{0};

private:
    bool TCPConnectTo(const char* host, i32 port, bool noDelay);
    bool ConnectToProxy();
    bool RebuildRequestText();
    // False when the answer is the rest of another version than the bytes
    // held (see m_iWholeSize).
    bool ParseHeader();
    void AskWholeAgain();
    void CountArrived(u64 bytes);

    // Monotonic microseconds of the last sign of life.
    std::atomic<u64> m_iLastActivity{0};
    // Monotonic microseconds when the whole request text was sent; 0 while
    // some remains.
    std::atomic<u64> m_iSentAt{0};
    // The window of the trickle bound (WholeAnswerOverdue): its start in
    // monotonic microseconds (0 until the first byte after the request text
    // was sent) and the bytes (header and body) it brought. Written by the
    // worker only.
    std::atomic<u64> m_iWindowStart{0};
    std::atomic<u64> m_iWindowBytes{0};
};

} // namespace ClientCore
} // namespace Halvane
