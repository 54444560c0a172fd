#include "ClientCore/Network/HTTP/HTTPRequest.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/Common/NetSocket.h"
#include "ClientCore/Network/Common/Socks4.h"
#include "ClientCore/Network/HTTP/HTTPMessage.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Log;
using EngineCore::Memory;

namespace {

const u32 kWorkReserve = 1048576;  // request text / raw response bytes
const u32 kSendPortion = 16384;
const u32 kReceivePortion = 262144;
const int kConnectTimeoutMs = 5000;
const int kProxyReplyTimeoutMs = 10000;
// An answer that its callback takes only whole must bring at least this
// many bytes in each window of the idle time (microseconds) from its first
// byte on. A trickle of a few bytes a second, which keeps the idle timer
// alive, falls short; an answer on any real link, however slow or late to
// start, passes it many times over. The wait for the first byte is bounded
// by the idle time alone.
const u64 kWholeAnswerWindowMicros = 20000000ull;
const u64 kWholeAnswerWindowMinBytes = 512;
// The time (microseconds) from a request sent to its answer's whole header.
const u64 kHeaderMicros = 20000000ull;

u64 MonotonicMicros()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000ull + (u64)ts.tv_nsec / 1000ull;
}

std::atomic<HTTPRequest::ClockFunction> pClock{nullptr};

u64 NowMicros()
{
    const HTTPRequest::ClockFunction clock = pClock.load();
    return clock ? clock() : MonotonicMicros();
}

} // namespace

void HTTPRequest::SetClock(ClockFunction clock)
{
    pClock = clock;
}

HTTPRequest::HTTPRequest()
{
    m_oWork.Reserve(kWorkReserve);
    ResetIdleTimeOut();
}

HTTPRequest::~HTTPRequest()
{
    Stop();
}

void HTTPRequest::Destroy(HTTPRequest*& request)
{
    Memory::Free(request, true);
}

static HTTPRequest* NewRequest()
{
    HTTPRequest* request = nullptr;
    if (!Memory::Alloc(request, true, __FILE__, __LINE__, 0))
        return nullptr;
    return request;
}

HTTPRequest* HTTPRequest::CreateGetRequest(const String& url, const String& host, const String& cookie)
{
    HTTPRequest* request = NewRequest();
    if (!request)
        return nullptr;
    request->m_iKind = kKindGet;
    request->m_sURL = url;
    request->m_sHost = host;
    HTTPMessage::PrepareHeaderGet(cookie, false, request->m_sHeaderLines);
    request->RebuildRequestText();
    return request;
}

HTTPRequest* HTTPRequest::CreateDataPostRequest(const String& url, const String& host, const String& cookie,
                                                const Buffer& body)
{
    HTTPRequest* request = NewRequest();
    if (!request)
        return nullptr;
    request->m_iKind = kKindFormPost;
    request->m_sURL = url;
    request->m_sHost = host;
    HTTPMessage::PrepareHeaderPost(cookie, body, false, request->m_sHeaderLines, request->m_oPostBody);
    request->RebuildRequestText();
    return request;
}

HTTPRequest* HTTPRequest::CreateFilePostRequest(const String& url, const String& host, const String& cookie,
                                                const Buffer& file, const String& fileName)
{
    HTTPRequest* request = NewRequest();
    if (!request)
        return nullptr;
    request->m_iKind = kKindFilePost;
    request->m_sURL = url;
    request->m_sHost = host;
    request->m_sFileName = fileName;
    HTTPMessage::PrepareHeaderFilePost(cookie, file, fileName, false, request->m_sHeaderLines, request->m_oPostBody);
    request->RebuildRequestText();
    return request;
}

bool HTTPRequest::RebuildRequestText()
{
    String headers = m_sHeaderLines;
    headers += m_sRangeLine;
    m_oWork.Empty(false);
    const bool built = (m_iKind == kKindGet) ? HTTPMessage::BuildGet(m_sURL, m_sHost, headers, &m_oWork)
                                             : HTTPMessage::BuildPost(m_sURL, m_sHost, headers, m_oPostBody, &m_oWork);
    m_bToSend = built;
    m_iSentAt = 0;
    m_iWindowStart = 0;
    m_iWindowBytes = 0;
    return built;
}

HTTPRequest* HTTPRequest::Copy() const
{
    HTTPRequest* copy = NewRequest();
    if (!copy)
        return nullptr;
    copy->m_iKind = m_iKind;
    copy->m_sURL = m_sURL;
    copy->m_sHost = m_sHost;
    copy->m_sHeaderLines = m_sHeaderLines;
    copy->m_sRangeLine = m_sRangeLine;
    copy->m_oPostBody = m_oPostBody;
    copy->m_sFileName = m_sFileName;
    copy->m_pCallback = m_pCallback;
    copy->m_pUser1 = m_pUser1;
    copy->m_pUser2 = m_pUser2;
    copy->m_pPauseQuery = m_pPauseQuery;
    copy->m_pPauseUser1 = m_pPauseUser1;
    copy->m_pPauseUser2 = m_pPauseUser2;
    copy->m_iDelivered = m_iDelivered;
    copy->m_iLastVerdict = m_iLastVerdict;
    copy->m_iServerKey = m_iServerKey;
    copy->m_bPaused = m_bPaused;
    copy->m_iRangeStart = m_iRangeStart;
    copy->m_sIfRange = m_sIfRange;
    copy->m_iWholeSize = m_iWholeSize;
    copy->m_bWholeAsked = m_bWholeAsked;
    copy->m_pNetworkManager = m_pNetworkManager;
    copy->m_sConnectHost = m_sConnectHost;
    copy->m_iPort = m_iPort;
    copy->m_iProtocol = m_iProtocol;
    copy->m_oWork.Empty(false);
    copy->m_oWork.AddData(m_oWork.GetSize(), m_oWork.GetData());
    copy->m_bToSend = m_bToSend.load();
    return copy;
}

String HTTPRequest::GetLogURL() const
{
    // Addresses reach the log masked: a URL may carry "user:password@" or a
    // session identifier, token or password in its query, which would log
    // the user in for whoever reads the log.
    return HTTPMessage::MaskSecrets(m_sURL.CStr());
}

// ---------------------------------------------------------------- worker side

bool HTTPRequest::TCPConnectTo(const char* host, i32 port, bool noDelay)
{
    u32 address = 0;
    if (port < 1 || port > 65535 || !NetSocket::ResolveIPv4(host, address))
        return false;
    // Bounded by a time-out, so that the worker never waits long on an
    // unreachable host.
    const int s = NetSocket::Connect(address, (u16)port, kConnectTimeoutMs, noDelay);
    if (s < 0)
        return false;
    m_iSocket = s;
    return true;
}

bool HTTPRequest::Connect()
{
    if (m_iSocket >= 0)
        return true;
    if (m_sConnectHost.IsEmpty() || m_iPort < 1)
    {
        m_bDead = true;
        return false;
    }
    // The host is asked to wake the device's network up before each
    // connection, on its own thread (it may call the client from its
    // callback): the main thread answers in its next frame, and the
    // connection waits for that answer.
    bool woken = false;
    if (m_pNetworkManager && !NetSocket::TakeWakeUp(m_iWakeUp, woken))
        return false;
    m_iProxyReplyRead = Socks4::kReplySize; // none owed on a direct connection
    if (TCPConnectTo(m_sConnectHost.CStr(), m_iPort, false))
    {
        m_bDead = false;
        return true;
    }
    if (m_pNetworkManager && !m_pNetworkManager->GetProxyHost().IsEmpty())
    {
        const String& proxy = m_pNetworkManager->GetProxyHost();
        if (TCPConnectTo(proxy.CStr(), m_pNetworkManager->GetProxyPort(), true))
        {
            if (ConnectToProxy())
            {
                m_bDead = false;
                return true;
            }
            Stop();
        }
    }
    m_iSocket = -1;
    // Tried again (after another wake-up) when the host could start
    // bringing the network up.
    m_bDead = !woken;
    return false;
}

bool HTTPRequest::ConnectToProxy()
{
    u8 request[Socks4::kMaxRequest];
    const u32 n = Socks4::BuildConnect(m_sConnectHost.CStr(), (u16)m_iPort, request);
    if (n == 0)
        return false;
    u32 sent = 0;
    int retries = 0;
    while (sent < n)
    {
        const ssize_t rc = send(m_iSocket, request + sent, n - sent, MSG_NOSIGNAL);
        if (rc > 0)
        {
            sent += (u32)rc;
            continue;
        }
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && retries < 2)
        {
            struct pollfd p = {m_iSocket, POLLOUT, 0};
            poll(&p, 1, retries == 0 ? 0 : 10);
            ++retries;
            continue;
        }
        return false;
    }
    u8 reply[Socks4::kReplySize];
    const u32 got = Socks4::ReadReply(m_iSocket, reply, kProxyReplyTimeoutMs, nullptr);
    if (Socks4::IsGranted(reply, got))
    {
        m_iProxyReplyRead = got;
        return true;
    }
    if (m_pNetworkManager)
        m_pNetworkManager->SetPendingError("Proxy NetworkRequest Denied");
    return false;
}

void HTTPRequest::Stop()
{
    if (m_iSocket >= 0)
    {
        shutdown(m_iSocket, SHUT_RDWR);
        close(m_iSocket);
        m_iSocket = -1;
    }
}

bool HTTPRequest::SendRequest()
{
    if (m_iSocket < 0 && !Connect())
        return false;
    if (m_bFailed)
        return false;
    const u32 portion = m_oWork.GetSize() < kSendPortion ? m_oWork.GetSize() : kSendPortion;
    if (portion == 0)
    {
        m_bToSend = false;
        m_iWindowStart = 0;
        m_iWindowBytes = 0;
        m_iSentAt = NowMicros();
        return true;
    }
    const ssize_t rc = send(m_iSocket, m_oWork.GetData(), portion, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (rc < 0)
    {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            m_bFailed = true;
        return false;
    }
    if ((u32)rc >= m_oWork.GetSize())
    {
        m_oWork.Empty(false);
        m_bToSend = false;
        m_iWindowStart = 0;
        m_iWindowBytes = 0;
        m_iSentAt = NowMicros();
    }
    else
        m_oWork.RemoveLeft((u32)rc);
    m_iReceived += (u32)rc;
    ResetIdleTimeOut();
    return true;
}

bool HTTPRequest::ParseHeader()
{
    // Status and length are read by the one reader of response fields.
    u8 ok = 0;
    MessageBuilder::ParseHTTPMessage(m_sResponseHeader, MessageBuilder::kFieldStatus, &ok);
    m_bOk = ok != 0;
    i32 length = 0;
    m_bNoLength = !MessageBuilder::ParseHTTPMessage(m_sResponseHeader, MessageBuilder::kFieldContentLength, &length);
    m_iContentLength = m_bNoLength ? 0 : (u32)length;
    // A resumed request answered with anything but the rest (the file
    // changed on its server, or the server ignores Range) carries the whole
    // file: it is delivered from its first byte, and its callback, which sees
    // that answer's header, starts the file again. Its bytes must never go
    // behind the ones held, nor some be skipped: that file would be made of
    // two versions.
    const int status = HTTPMessage::GetStatusCode(m_sResponseHeader.CStr());
    if (m_iRangeStart && status != 206)
        m_iDelivered = 0;
    // The rest of another version: a server that honours Range but ignores
    // If-Range sends the rest of the file as it is now. Behind the bytes
    // held it would read complete as a file of two versions.
    if (m_iRangeStart && status == 206)
    {
        String validator;
        u64 first = 0, whole = 0;
        if (HTTPMessage::GetVersionValidator(m_sResponseHeader.CStr(), validator) && validator != m_sIfRange)
            return false;
        if (HTTPMessage::GetContentRange(m_sResponseHeader.CStr(), first, whole) && whole != 0 &&
            m_iWholeSize != 0 && whole != m_iWholeSize)
            return false;
    }
    // Asked for whole again, a 206 is the rest of nothing this request
    // holds: behind the earlier version's bytes it would read complete as a
    // file of two versions. Asking again would bring the same answer: fails.
    if (m_bWholeAsked && m_sRangeLine.IsEmpty() && status == 206)
    {
        Stop();
        m_bOk = false;
        m_bDone = true;
    }
    return true;
}

void HTTPRequest::AskWholeAgain()
{
    // Nothing of this answer reached the callback (its header neither): the
    // next answer, the whole file, starts the file again as a 200 to a
    // resumed request does. Asked without Range, it cannot be another rest.
    Stop();
    m_sResponseHeader.Empty();
    m_oResponseBody.Empty(false);
    m_bOk = true;
    m_bNoLength = false;
    m_iContentLength = 0;
    m_iReceived = 0;
    m_iDelivered = 0;
    m_iRangeStart = 0;
    m_iWholeSize = 0;
    m_sIfRange.Empty();
    m_sRangeLine.Empty();
    m_bWholeAsked = true;
    RebuildRequestText();
    ResetIdleTimeOut();
}

bool HTTPRequest::ReceiveRequest()
{
    if (m_iSocket < 0 && !Connect())
        return false;
    if (m_bFailed || m_bDone)
        return false;
    int waiting = 0;
    if (ioctl(m_iSocket, FIONREAD, &waiting) != 0)
        waiting = 0;
    ssize_t rc = 0;
    if (waiting > 0)
    {
        u32 want = (u32)waiting < kReceivePortion ? (u32)waiting : kReceivePortion;
        const u32 at = m_oWork.GetSize();
        if (!m_oWork.Reserve(at + want))
            return false;
        rc = recv(m_iSocket, m_oWork.GetData() + at, want, MSG_DONTWAIT);
        if (rc > 0)
        {
            m_oWork.SetDataSize(at + (u32)rc);
            CountArrived((u64)rc);
        }
    }
    else
    {
        // Readable with nothing waiting: the peer closed, or an error.
        char probe;
        rc = recv(m_iSocket, &probe, 1, MSG_DONTWAIT | MSG_PEEK);
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (rc > 0)
            return true;
        rc = (rc == 0) ? 0 : -1;
    }

    if (rc < 0)
    {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            m_bFailed = true;
        return false;
    }
    if (rc == 0)
    {
        // The connection ended.
        Stop();
        if (m_bHasHeader)
        {
            if (m_bNoLength || m_iReceived.load() >= m_iContentLength)
                m_bDone = true;
            else
                m_bBroken = true;
        }
        else
        {
            // Closed before any header: no answer can come any more. Left to
            // the idle time-out, the request (its sent bytes counted) would
            // end with a last call for an empty, complete body, which the
            // cache takes for a whole file of 0 bytes: a failure reported as
            // success. It fails here instead.
            m_bOk = false;
            m_bDone = true;
        }
        return true;
    }

    // The rest of a proxy's reply decided on its first bytes, sent late,
    // comes ahead of the answer: read as its start, the answer would not
    // parse.
    if (!m_bHasHeader && m_iProxyReplyRead < Socks4::kReplySize)
    {
        u32 rest = 0;
        if (!Socks4::FindReplyRest(m_oWork.GetData(), m_oWork.GetSize(), m_iProxyReplyRead, "HTTP/", rest))
        {
            ResetIdleTimeOut();
            return true;
        }
        m_oWork.RemoveLeft(rest);
        m_iProxyReplyRead = Socks4::kReplySize;
    }
    if (!m_bHasHeader)
    {
        Buffer body;
        if (HTTPMessage::Split(m_oWork, m_sResponseHeader, body))
        {
            if (!ParseHeader())
            {
                AskWholeAgain();
                return true;
            }
            // A header that ended the request as failed: the main side may
            // read the request from now on, so nothing more goes into it.
            if (m_bDone)
                return true;
            m_oResponseBody.AddData(body.GetSize(), body.GetData());
            m_iReceived = body.GetSize();
            m_bHasHeader = true;
            m_oWork.Empty(false);
        }
        else if (m_oWork.GetSize() > 65536)
        {
            // No end of header within 64 KiB: not an answer this client
            // reads; reported as failed at once (a server that never ends
            // its header would otherwise make the player hold all it
            // sends).
            Stop();
            m_bOk = false;
            m_bDone = true;
            return false;
        }
    }
    else
    {
        m_oResponseBody.AddData(m_oWork.GetSize(), m_oWork.GetData());
        m_iReceived += m_oWork.GetSize();
        m_oWork.Empty(false);
    }
    if (m_bHasHeader && !m_bNoLength && m_iReceived.load() >= m_iContentLength)
        m_bDone = true;
    ResetIdleTimeOut();
    return true;
}

// ------------------------------------------------------------------ main side

bool HTTPRequest::ProcessRequest()
{
    if (!m_pCallback)
    {
        m_oResponseBody.Empty(true);
        if (m_bHasHeader)
            MessageBuilder::ParseHTTPMessage(m_sResponseHeader, MessageBuilder::kFieldCookie, &m_sCookie);
        return m_bHasHeader;
    }
    const u32 size = m_oResponseBody.GetSize();
    const i32 count = m_bOk ? (i32)size : -2;
    const u32 verdict = m_pCallback(size ? m_oResponseBody.GetData() : nullptr, count, m_iContentLength, m_bDone,
                                    m_sResponseHeader.CStr(), m_pUser1, m_pUser2);
    const u32 previous = m_iLastVerdict;
    m_iLastVerdict = verdict;
    switch (verdict)
    {
    case kHTTPVerdictFinished:
        m_iDelivered += size;
        m_bDone = true;
        m_oResponseBody.Empty(true);
        MessageBuilder::ParseHTTPMessage(m_sResponseHeader, MessageBuilder::kFieldCookie, &m_sCookie);
        return true;
    case kHTTPVerdictPause:
        // The callback took these bytes before asking for the pause: they
        // count as delivered, so the resumed request asks for the rest only.
        m_iDelivered += size;
        m_oResponseBody.Empty(false);
        SetPaused(true);
        return false;
    case kHTTPVerdictRetryLater:
        // The idle timer goes on: a callback that waits for the rest of an
        // answer that never comes (a server gone quiet, an answer cut short)
        // would otherwise keep the request, and every request queued behind
        // it, waiting for ever.
        return false;
    case kHTTPVerdictCannotProcess:
        Log::WarningF(ClientLogCategory::kLoading, "%s cannot be processed.", GetLogURL().CStr());
        m_iDelivered += size;
        m_oResponseBody.Empty(true);
        return true;
    case kHTTPVerdictNotConsumed:
        if (verdict != previous)
            ResetIdleTimeOut();
        return false;
    default:
        m_iDelivered += size;
        m_oResponseBody.Empty(false);
        if (verdict != previous)
            ResetIdleTimeOut();
        return false;
    }
}

void HTTPRequest::PrepareResume()
{
    // Bytes were counted (the request went, or an answer came): the resumed
    // request asks for what follows the bytes delivered, from 0 on.
    // Otherwise it asks as the last one did.
    const bool counted = m_bGotData || m_iReceived.load() != 0;
    // The version of the bytes delivered: the one this answer names, unless
    // it only continued them (a 206 that names none keeps the earlier one).
    if (m_bHasHeader)
    {
        String validator;
        const bool partial = HTTPMessage::GetStatusCode(m_sResponseHeader.CStr()) == 206;
        if (HTTPMessage::GetVersionValidator(m_sResponseHeader.CStr(), validator) || !partial)
            m_sIfRange = validator;
        // And that version's whole size (0: not known).
        u64 first = 0, whole = 0;
        if (!partial)
            m_iWholeSize = m_bNoLength ? 0 : m_iContentLength;
        else if (HTTPMessage::GetContentRange(m_sResponseHeader.CStr(), first, whole) && whole != 0)
            m_iWholeSize = whole;
    }
    m_sResponseHeader.Empty();
    m_bHasHeader = false;
    m_oResponseBody.Empty(false);
    m_bDone = false;
    m_bBroken = false;
    m_bFailed = false;
    m_bOk = true;
    m_iReceived = 0;
    m_iRangeStart = m_iDelivered;
    // The rest is asked for only of the version held (If-Range): of a file
    // changed meanwhile the server sends the whole new one. Bytes that
    // nothing ties to their version are asked for again whole: the rest of
    // another version behind them would read as one complete file.
    // Paused while the whole file was asked for again, before any of it
    // came: asked for as whole again. The callback still holds the bytes of
    // the earlier version, and would refuse a 206 from byte 0 as a rest that
    // does not follow them.
    if (m_bWholeAsked && m_iDelivered == 0)
        m_sRangeLine.Empty();
    else if (counted && m_iDelivered == 0)
        m_sRangeLine = "Range: bytes=0-\n";
    else if (counted && !m_sIfRange.IsEmpty())
    {
        m_sRangeLine.Format("Range: bytes=%u-\nIf-Range: ", m_iDelivered);
        m_sRangeLine += m_sIfRange;
        m_sRangeLine += "\n";
    }
    else if (counted)
        m_sRangeLine.Empty();
    RebuildRequestText();
}

void HTTPRequest::SetPaused(bool paused)
{
    if (paused == m_bPaused)
        return;
    m_bPaused = paused;
    Stop();
    ResetIdleTimeOut();
    m_bCancelled = false;
    if (paused)
        PrepareResume();
}

bool HTTPRequest::ResumeRequest()
{
    const bool paused = m_pPauseQuery ? m_pPauseQuery(m_pPauseUser1, m_pPauseUser2) : false;
    SetPaused(paused);
    return !m_bPaused;
}

void HTTPRequest::ResetIdleTimeOut()
{
    m_iLastActivity = NowMicros();
}

float HTTPRequest::GetIdleSeconds() const
{
    return (float)((double)(NowMicros() - m_iLastActivity.load()) / 1000000.0);
}

void HTTPRequest::CountArrived(u64 bytes)
{
    const u64 now = NowMicros();
    const u64 start = m_iWindowStart.load();
    // A window that brought enough is over: the next one starts with these
    // bytes. One that did not stays, for the main side to end the request.
    if (start == 0 || (now - start >= kWholeAnswerWindowMicros && m_iWindowBytes.load() >= kWholeAnswerWindowMinBytes))
    {
        // The start first: the main side reads the count first, so it never
        // pairs an old start with the emptied count.
        m_iWindowStart = now ? now : 1;
        m_iWindowBytes = bytes;
    }
    else
        m_iWindowBytes += bytes;
}

bool HTTPRequest::WholeAnswerOverdue() const
{
    if (m_iLastVerdict != kHTTPVerdictRetryLater || m_bDone || m_iSentAt.load() == 0)
        return false;
    const u64 bytes = m_iWindowBytes.load();
    const u64 start = m_iWindowStart.load();
    return start != 0 && NowMicros() - start >= kWholeAnswerWindowMicros && bytes < kWholeAnswerWindowMinBytes;
}

bool HTTPRequest::IdleTimeOut() const
{
    const float idle = GetIdleSeconds();
    if (!m_bHasHeader)
    {
        // The header must be whole within the idle time after the request
        // went, whatever trickles in: no callback takes a byte before it,
        // and a server sending a byte a second would otherwise hold this
        // request, and every one queued behind it, until the 64 KiB cap
        // (a day and a half).
        const u64 sent = m_iSentAt.load();
        return idle > 20.0f || (sent != 0 && NowMicros() - sent > kHeaderMicros);
    }
    if (m_bDone)
        return idle > 2.0f;
    if (m_bNoLength)
        return idle > 1.0f;
    return idle > 20.0f;
}

} // namespace ClientCore
} // namespace Halvane
