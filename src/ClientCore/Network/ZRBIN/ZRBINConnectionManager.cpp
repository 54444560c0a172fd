#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Network/Common/NetSocket.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <new>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Crc32;
using EngineCore::Log;
using EngineCore::Memory;

const char* const ZRBINConnectionManager::kRemoteControlGame = "VarekRemote";

namespace {
// Received records waiting for a game that does not take them (none runs):
// kept without a bound, peers sending to a player whose game never starts
// would make it hold everything they send. Past it they are dropped, with a
// line saying so.
const u32 kMaxPendingInput = 4u << 20;
// Seconds at most that one gap between a host's frames counts towards the
// waits kept in its frames (a departing user's last frames, a kept place):
// a longer gap is a stall of the game (a scene load), whose frames were read
// whole and wait within their bound, and during which a returning client's
// hello cannot be answered; counted in full, the place was given up while
// its client was back. A slow host's frames (one a second) count whole: at
// a quarter second, a kept place was held four times its wait there.
const f64 kMaxCountedFrameGap = 1.0;
// Seconds between two lines about voice refused to one receiver.
const f64 kVoiceRefusalLineGap = 10.0;
// Connections a host accepts per turn of its worker.
const u32 kAcceptsPerTurn = 16;
// Seconds between a client's ping requests to its host.
const f32 kPingInterval = 20.0f;

int OpenSpareDescriptor()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

ZRBINRequest* NewRequest(ZRBINConnectionManager* manager, int socket)
{
    void* p = Memory::OptimizedMalloc((u32)sizeof(ZRBINRequest), 0, __FILE__, __LINE__);
    return p ? new (p) ZRBINRequest(manager, socket) : nullptr;
}

void DeleteRequest(ZRBINRequest* r)
{
    if (!r)
        return;
    r->~ZRBINRequest();
    Memory::OptimizedFree(r, (u32)sizeof(ZRBINRequest));
}
} // namespace

ZRBINConnectionManager::ZRBINConnectionManager()
{
    SetName("ZRBINConnectionManager");
    m_oPingTimer.Reset();
    CreateLocalConnections();
}

ZRBINConnectionManager::~ZRBINConnectionManager()
{
    StopWorker();
    // A host's clients are told they leave behind what is still queued for
    // them, with the shared wait (see CreateHost): sent only what each
    // socket took at once, a player quitting its hosted game left a client
    // reading slowly without its last records and its leave.
    if (m_bHosting.load())
        SetHostOfOthers(String(), 0xFFFF);
    EndHosting();
    FreeConnections();
}

void ZRBINConnectionManager::CreateLocalConnections()
{
    m_pBuffer = NewRequest(this, -1);
    m_pStream = NewRequest(this, -1);
    if (m_pStream)
        m_pStream->SetStream(true);
    for (ZRBINRequest* r : {m_pBuffer, m_pStream})
        if (r)
        {
            r->SetProtocol(m_iProtocol.load());
            r->SetNetworkManager(m_pNetworkManager);
        }
    Thread::ScopedLock lock(m_oListLock);
    if (m_pBuffer)
        m_aConnections.Add(m_pBuffer);
    if (m_pStream)
        m_aConnections.Add(m_pStream);
}

void ZRBINConnectionManager::FreeConnections()
{
    Thread::ScopedLock lock(m_oListLock);
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
        DeleteRequest(m_aConnections[i]);
    m_aConnections.RemoveAll(true);
    m_pBuffer = m_pStream = nullptr;
}

// ---- Worker control ------------------------------------------------------------------

int ZRBINConnectionManager::Run()
{
    switch (m_iProtocol.load())
    {
    case ZRBINRequest::kTCP: TCP_Run(); break;
    case ZRBINRequest::kBLT: BLT_Run(); break;
    case ZRBINRequest::kPSP: PSP_Run(); break;
    case ZRBINRequest::kWII: WII_Run(); break;
    default: break;
    }
    return 0;
}

bool ZRBINConnectionManager::IsProtocolAvailable(u32 protocol)
{
    return protocol == ZRBINRequest::kTCP;
}

void ZRBINConnectionManager::SetNetworkManager(NetworkManager* network)
{
    m_pNetworkManager = network;
    for (ZRBINRequest* r : {m_pBuffer, m_pStream})
        if (r)
            r->SetNetworkManager(network);
}

void ZRBINConnectionManager::StopWorker()
{
    m_bStopAsked = true;
    m_bStop = true;
    while (IsRunning())
        usleep(10000);
    m_bStopAsked = false;
}

void ZRBINConnectionManager::StartWorker()
{
    m_bStop = false;
    if (!IsRunning() && !Start())
        Log::Warning(LogCategory::kNetwork, "Cannot start the multi-user network thread.");
}

void ZRBINConnectionManager::Reset()
{
    const bool wasRunning = IsRunning() && !m_bStop.load();
    StopWorker();
    // (As in the destructor: a game closed or restarted while hosting.)
    if (m_bHosting.load())
        SetHostOfOthers(String(), 0xFFFF);
    EndHosting();
    FreeConnections();
    m_oStatus.ClearServer();
    {
        // The game side empties its users when it resets.
        Thread::ScopedLock lock(m_oUsersLock);
        m_oUsers.RemoveAll(true);
        m_oVoiceLists.RemoveAll(true);
    }
    CreateLocalConnections();
    SetLocalUserID(m_iLocalUser.load());
    m_bStop = false;
    // A worker that ran goes on with the LAN search it runs. With no search
    // it is not started again: it would find nothing to serve, end at once,
    // and so end the server, clearing a server or session a script chose
    // meanwhile in the kernel's record.
    if (wasRunning && m_iSearchPort.load() != -1)
        StartWorker();
}

void ZRBINConnectionManager::TakeListenerLocalUser()
{
    u32 user = 0;
    if (m_pListener && m_pListener->GetLocalUserID(user))
        SetLocalUserID(user);
}

void ZRBINConnectionManager::SetLocalUserID(u32 user)
{
    m_iLocalUser = user;
    m_iNextUser = user + 5;
    if (m_pBuffer)
        m_pBuffer->SetUser(user);
    if (m_pStream)
        m_pStream->SetUser(user);
}

String ZRBINConnectionManager::GetHostServerName() const
{
    String name;
    if (!m_oSettings.sLocalAddress.IsEmpty())
        name = m_oSettings.sLocalAddress;
    else if (m_pListener)
        name = m_pListener->GetCurrentIP();
    char port[16];
    snprintf(port, sizeof(port), ":%u", (unsigned)m_iHostPort);
    name += port;
    return name;
}

bool ZRBINConnectionManager::CreateHost(u32 port)
{
    // The worker is stopped while the connections change under it. Port 0
    // leaves it stopped; ending hosting on 0xFFFF lets a worker that ran go
    // on (a LAN search it runs carries on).
    const bool wasRunning = IsRunning() && !m_bStop.load();
    StopWorker();
    RefreshListenerCache();
    TakeListenerLocalUser();
    if (port == 0 || port >= 0xFFFF)
    {
        // No host now, nor a connection to one. A host's clients are told
        // they leave as when it is given no host: behind what is still
        // queued for them, with the same shared wait (sent only what each
        // socket took at once, a client reading slowly lost its last
        // records and its leave).
        HandOverLastReads();
        if (m_bHosting.load())
            SetHostOfOthers(String(), 0xFFFF);
        EndHosting();
        ForgetRemoteUsers();
        for (ZRBINRequest* r : {m_pBuffer, m_pStream})
        {
            r->Disconnect();
            r->SetRemote(true);
            r->SetAdmitted(false);
        }
        m_oStatus.ClearServer();
        if (port != 0 && wasRunning)
            StartWorker();
        return true;
    }
    // The listener moves to the new port; a session already hosted keeps its
    // clients, and keeps them when the new port cannot be listened on.
    CloseListener();
    // A port that cannot be listened on leaves a worker that ran going.
    const auto failed = [&] {
        if (wasRunning)
            StartWorker();
        return false;
    };
    // Only TCP listens: the other transports' hosts fail at once.
    const int s = m_iProtocol.load() == ZRBINRequest::kTCP ? ZRBINRequest::OpenListener(port, m_oSettings.sListenAddress)
                                                           : -1;
    if (s < 0)
        return failed();
    m_iListenSocket = s;
    m_iSpareDescriptor = OpenSpareDescriptor();
    m_iHostPort = (u16)port;
    FitCapsToDescriptors();
    m_aBudgets.RemoveAll(false);
    m_oBudgetTimer.Reset();
    // The host speaks as the game's local user (0 until one is given), so
    // that what clients address to it finds the local player.
    SetLocalUserID(m_iLocalUser.load());
    for (ZRBINRequest* r : {m_pBuffer, m_pStream})
    {
        // Closed, not left open: a connection to a host this peer was a
        // client of would stay open, never served, while the worker passes
        // the loopbacks over.
        r->Disconnect();
        r->SetProtocol(m_iProtocol.load());
        r->SetRemote(false);
        r->SetAdmitted(true);
        // A new session: the refusal of sends after an ended one is lifted.
        r->m_bEnded = false;
    }
    m_bHosting = true;
    const String name = GetHostServerName();
    m_oStatus.iCurrentServer = Crc32::Compute(name.CStr());
    m_oStatus.iCurrentSession = Crc32::Compute("Default");
    m_oStatus.iServerStatus = 2;
    m_oStatus.iSessionStatus = 2;
    Log::MessageF(LogCategory::kNetwork, "Server created on port %d.", (int)port);
    StartWorker();
    return true;
}

bool ZRBINConnectionManager::CanListenOn(u32 port) const
{
    if (m_iProtocol.load() != ZRBINRequest::kTCP)
        return false;
    const int s = ZRBINRequest::OpenListener(port, m_oSettings.sListenAddress);
    if (s < 0)
        return false;
    close(s);
    return true;
}

void ZRBINConnectionManager::CloseListener()
{
    if (m_iListenSocket >= 0)
    {
        close(m_iListenSocket);
        m_iListenSocket = -1;
    }
    if (m_iSpareDescriptor >= 0)
    {
        close(m_iSpareDescriptor);
        m_iSpareDescriptor = -1;
    }
    m_bOutOfDescriptors = false;
}

void ZRBINConnectionManager::EndHosting()
{
    CloseListener();
    m_bFull = false;
    m_bUnfinishedOver = false;
    if (!m_bHosting.load())
        return;
    {
        // The clients' connections go (each is told its user leaves, as a
        // host tells it: no hello follows the leave): kept
        // open, a client would stay in a session nobody hosts any more, its
        // frames handled as if its host had sent them.
        // The users dropped with their queues during this hosting stay
        // remembered (as long and as many as within it): forgotten, their
        // clients' claims at the next hosting would be taken as returns.
        Thread::ScopedLock lock(m_oListLock);
        for (u32 i = m_aConnections.GetCount(); i-- > 0;)
        {
            ZRBINRequest* r = m_aConnections[i];
            if (r == m_pBuffer || r == m_pStream)
                continue;
            // A client that missed what this hosting sent it (bytes still
            // queued for it, as it read too little or its link failed, or its
            // place kept after a cut) did not get its leave either: it takes
            // the closed connection for a cut and comes back claiming its
            // identifier. Let into the next hosting as if it returned, it
            // would carry on with what this one held for it, and what it sent
            // meanwhile, lost without a word; refused like a user dropped
            // with its queue, its session ends with its line. One that left
            // by itself comes back as a newcomer and is let in. Judged once
            // what was queued for it has been handed to its socket: one that
            // keeps up takes it all, and was refused for bytes in its queue
            // at that instant. (A leave queued as the session ended, by
            // SetHost, is among those bytes, and so are those its socket
            // still held unacknowledged once the wait for the leaves ended,
            // with input unread: the close reset the connection and threw
            // them away.) One whose socket took all of them but not the
            // leave added here lost nothing: let back as from a cut, its
            // game hears the others leave and enter again as on any return.
            // One dropped with its queue that the worker had not taken from
            // the list yet (the host ran no frame since) is remembered as
            // the worker would have, and told no leave.
            const bool inSession = r->IsAdmitted() && !r->IsStream() && r->GetUser() != 0 && !r->m_bLeaveRead.load();
            const bool queued = r->GetQueuedBytes() > 0;
            const bool whole = r->SendLeave();
            if (inSession &&
                ((queued && !whole) || r->m_bLeaveUnsure || r->m_bParked.load() || r->m_bQueueGivenUp.load()))
                RememberDropped(r->GetUser(), r->GetPeerAddress());
            m_aConnections.RemoveAt(i);
            DeleteRequest(r);
        }
    }
    m_bHosting = false;
    for (ZRBINRequest* r : {m_pBuffer, m_pStream})
    {
        r->Disconnect();
        r->SetRemote(true);
        r->SetAdmitted(false);
    }
    m_oStatus.ClearServer();
}

void ZRBINConnectionManager::SetHost(const String& host, u32 port)
{
    // The worker is stopped while the connections change under it (a stop
    // asked for leaves the statuses as they are).
    StopWorker();
    m_iVoiceConnectFailures = 0;
    RefreshListenerCache();
    TakeListenerLocalUser();
    // After its host refused it back and it gave up, the next join asks for
    // a new identifier: the host may have dropped this one with what it had
    // queued for it, and refuses it. Only one a host gave: the client's own
    // (its configuration's, as in an authenticated session) is kept, or its
    // game's user would change under it (a refusal cannot be told from a
    // full host or a time-out: each closes unanswered). The flag is taken by
    // a join to a host only: choosing no host first (a LAN search, server 0)
    // keeps it.
    if (!m_bHosting.load() && !host.IsEmpty() && port < 0xFFFF && m_bClaimAfresh.exchange(false) &&
        m_iGivenUser != 0 && m_iGivenUser == m_iLocalUser.load())
        SetLocalUserID(0);
    const u16 p = port > 0xFFFF ? 0xFFFF : (u16)port;
    // The session with the host this peer leaves (or hosted) ends.
    const bool ends = host.IsEmpty() || p == 0xFFFF ||
                      (!m_bHosting.load() && (!(host == m_pBuffer->GetHostName()) || p != m_pBuffer->GetHostPort()));
    if (ends)
        HandOverLastReads();
    SetHostOfOthers(host, p);
    // A frame the game queued as the session ended by itself (after the
    // worker's last look) is not sent into this one.
    if (!m_bHosting.load() && m_pBuffer->m_bEnded)
        DropEndedSessionQueues();
    m_pBuffer->SetHost(host, p);
    m_pStream->SetHost(host, p);
    if (ends)
        ForgetRemoteUsers();
    // The connection to the new host is about to be made: the host's
    // wake-up service is asked now, on its thread.
    if (!host.IsEmpty() && p != 0xFFFF && !m_bHosting.load() && !m_pBuffer->IsConnected())
        m_pBuffer->m_iWakeUp = AskWakeUp();
    if (host.IsEmpty() || p == 0xFFFF)
    {
        EndHosting();
        m_oStatus.EndServer();
        // A LAN search under way goes on (the worker runs its steps): the
        // network manager gives no host when a script's server is not known
        // yet, in the very frame the search began, and stopped here the
        // search would never end.
        if (m_iSearchPort.load() != -1)
            StartWorker();
        else
            m_bStop = true;
        return;
    }
    StartWorker();
}

void ZRBINConnectionManager::SetHostOfOthers(const String& host, u16 port)
{
    // The connections but the loopbacks share one wait for their leaves
    // (one that finds no room in the list has a wait of its own).
    Array<ZRBINRequest*> others;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* r = m_aConnections[i];
        if (r == m_pBuffer || r == m_pStream || others.Add(r) != EngineCore::kInvalidIndex)
            continue;
        r->SetHost(host, port);
        r->m_bRemoved = m_bHosting.load();
    }
    ZRBINRequest::SetHosts(others.GetData(), others.GetCount(), host, port);
    // A host's clients, told they leave and closed, go from its list and
    // its game hears their leaves: kept, they would stay in the session for
    // good, their connections never served again.
    for (u32 i = 0; m_bHosting.load() && i < others.GetCount(); ++i)
        others[i]->m_bRemoved = true;
}

// The users a hello answer counts: the remote users of the game's own
// table (which may name users this transport never saw), or of the
// transport's table when no game answers.
u32 ZRBINConnectionManager::GetRemoteUserCount() const
{
    Array<u32> users;
    if (m_pListener && m_pListener->GetGameUsers(users))
    {
        const u32 local = GetLocalUserID();
        u32 count = 0;
        for (u32 i = 0; i < users.GetCount(); ++i)
            count += users[i] != local;
        return count;
    }
    return m_oUsers.GetCount();
}

bool ZRBINConnectionManager::GetHostUserID(u32& user) const
{
    if (m_bHosting.load())
    {
        user = m_iLocalUser.load();
        return true;
    }
    user = m_iHostUser;
    return m_bHostUserKnown;
}

void ZRBINConnectionManager::HandOverLastReads()
{
    // A client's session ends: what its connection read from the host and
    // no frame has handled yet (in either of the worker's sets) reaches the
    // game now, in order, before the others' leaves are told. Handled at
    // the next frame, it came after those leaves, from users gone. Skipped
    // from inside a frame (the list lock held), which handles it itself.
    if (m_bHosting.load() || !m_oListLock.TryLock())
        return;
    m_bInFrame = true;
    // The session ends here: a host's leave among these frames asks for no
    // end of its own (it would end the next one).
    const bool pending = m_bPendingDisconnect;
    ZRBINRequest* r = m_pBuffer;
    r->DrainMainSet();
    r->DrainMainSet();
    if (r->GetSystemInput().GetSize())
        ProcessSystem(r);
    if (r->GetAIInput().GetSize())
        ProcessAIMessages(r, 0xFFFFFFFFu);
    m_bPendingDisconnect = pending;
    m_bInFrame = false;
    m_oListLock.Unlock();
}

void ZRBINConnectionManager::ForgetRemoteUsers()
{
    m_bHostUserKnown = false;
    m_bHostUserNext = false;
    // When a session ends every user but the local one leaves it, each told
    // to the game side as a leave: kept, they would be ghosts that the next
    // session's users could not take the identifiers of, and the events
    // sent to them would reach nobody.
    Array<u32> users;
    {
        Thread::ScopedLock lock(m_oUsersLock);
        for (u32 i = 0; i < m_oUsers.GetCount(); ++i)
            users.Add(m_oUsers.GetKeyAt(i));
    }
    for (u32 i = 0; i < users.GetCount(); ++i)
        if (users[i] != m_iLocalUser.load())
            RemoveUser(users[i]);
}

void ZRBINConnectionManager::SetProxy(const String& host, i32 port)
{
    Thread::ScopedLock lock(m_oProxyLock);
    m_sProxyHost = host;
    m_iProxyPort = port;
}

void ZRBINConnectionManager::GetProxy(String& host, i32& port)
{
    Thread::ScopedLock lock(m_oProxyLock);
    host = m_sProxyHost;
    port = m_iProxyPort;
}

// ---- Main-thread sends -----------------------------------------------------------------

// The list lock for a main-thread call; already held when the call comes from
// a listener during RunOneFrame.
class ZRBINConnectionManager::MainListLock
{
public:
    explicit MainListLock(ZRBINConnectionManager& m) : m_rManager(m)
    {
        if (!m_rManager.m_bInFrame)
            m_rManager.m_oListLock.Lock();
    }
    ~MainListLock()
    {
        if (!m_rManager.m_bInFrame)
            m_rManager.m_oListLock.Unlock();
    }

private:
    ZRBINConnectionManager& m_rManager;
};

bool ZRBINConnectionManager::SendAIMessagesToUser(u32 user, u32 length, const void* bytes)
{
    MainListLock lock(*this);
    ZRBINRequest* r = GetRecordRequestForUser(user);
    return r && r->SendAIMessages(length, bytes);
}

bool ZRBINConnectionManager::SendStreamToUser(u32 user, u32 length, const void* bytes)
{
    // A client's voice before its host gave it an identifier names user 0:
    // queued, it would be the first frame on the voice connection, which
    // the host would close as no admitted user's, and this peer's voice
    // would be lost for the rest of its session. Voice is live: it is not
    // kept for later.
    if (!m_bHosting.load() && m_iLocalUser.load() == 0)
        return false;
    // Nor while the voice connection rests after a failure (it was closed
    // with what it held): queued, voice would go out when the rest ends, up
    // to the failure delay late, of no use to a listener.
    if (!m_bHosting.load() && m_pStream->m_iFailureCount.load() > 0)
        return false;
    MainListLock lock(*this);
    ZRBINRequest* r = GetStreamRequestForUser(user);
    if (!r)
        return false;
    // False when the queue refused it (a client's output at its bound).
    return r->SendStream(length, bytes);
}

bool ZRBINConnectionManager::SendSceneMessage(u32 length, const u8* frame, u32 scene)
{
    // A host relays its own scene record to the users of that scene, as it
    // relays a client's: asked for its buffer connection like a client, it
    // has none for a scene, and the record would reach nobody.
    if (!m_bHosting.load())
        return m_pBuffer && m_pBuffer->SendAIMessages(length, frame);
    MainListLock lock(*this);
    BroadcastAIMessages(length, frame, m_iLocalUser.load(), scene, false, m_pBuffer);
    if (m_pBuffer)
        m_pBuffer->SayDiscards(false);
    return true;
}

bool ZRBINConnectionManager::SendSystemMessage(u32 code)
{
    RefreshListenerCache();
    // A host's own join, leave, scene move and scene reset are handled now,
    // as the frame would be when read from its loopback, and so reach its
    // users ahead of the scene records its game sends after them (relayed at
    // once, see SendSceneMessage). Through the loopback they went out at the
    // next frame, after those records: its users had records from a user
    // that had not joined or entered their scene yet (after a leave and a
    // join again, ahead of the join), and a move was built from the scene of
    // that later time (two moves within a frame were told as the last scene
    // twice). A peer dropped over its bound here is only marked; its leave
    // is told later.
    if (m_bHosting.load() && (code == MessageBuilder::kCodeJoin || code == MessageBuilder::kCodeLeave ||
                              code == MessageBuilder::kCodeScene || code == MessageBuilder::kCodeSceneReset))
    {
        HandleOwnSystem(code, m_iLocalUser.load());
        return true;
    }
    return m_pBuffer && m_pBuffer->SendSystemMessage(code);
}

void ZRBINConnectionManager::HandleOwnSystem(u32 code, u32 user)
{
    Buffer frame;
    MessageBuilder::BuildServerMessage_BIN(this, user, code, &frame);
    MessageBuilder::FrameInfo f;
    // (A join outside any session says nothing.)
    if (!m_pBuffer ||
        MessageBuilder::FindFrame(frame.GetData(), frame.GetSize(), 0, f) != MessageBuilder::kFrameFound)
        return;
    // Handled with the list held, as within a frame: the handling looks the
    // users' connections up and sends to them.
    MainListLock lock(*this);
    const bool inFrame = m_bInFrame;
    m_bInFrame = true;
    HandleHostSystem(m_pBuffer, f, frame.GetData() + f.iStart + MessageBuilder::kHeaderSize);
    m_bInFrame = inFrame;
}

bool ZRBINConnectionManager::SendSystemMessageToUser(u32 user, u32 code)
{
    RefreshListenerCache();
    MainListLock lock(*this);
    ZRBINRequest* r = GetBufferRequestForUser(user);
    if (r)
        r->SendSystemMessage(code);
    return r != nullptr;
}

void ZRBINConnectionManager::BroadcastSystemMessage(u32 code, u32 user, u32 skipUser)
{
    Buffer frame;
    MessageBuilder::BuildServerMessage_BIN(this, user, code, &frame);
    if (!frame.GetSize())
        return;
    MainListLock lock(*this);
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* r = m_aConnections[i];
        if (!r->IsRemote() || r->IsDead() || r->IsStream() || r->GetUser() == skipUser ||
            (m_bHosting.load() && !r->IsAdmitted()))
            continue;
        r->SendAIMessages(frame.GetSize(), frame.GetData());
    }
}

// ---- Lookups and relays (worker, or main thread under the list lock) -------------------

template <class Match>
ZRBINRequest* ZRBINConnectionManager::FindBufferRequest(const Match& matches, bool unknown)
{
    if (!m_bHosting.load())
        return m_pBuffer;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* r = m_aConnections[i];
        if (r->IsStream() || !matches(r) || r->IsDead())
            continue;
        if (r == m_pBuffer ? unknown : !r->IsAdmitted())
            continue;
        return r;
    }
    return nullptr;
}

template <class Match>
ZRBINRequest* ZRBINConnectionManager::FindStreamRequest(const Match& matches, bool unknown)
{
    if (!m_bHosting.load())
        return m_pStream;
    ZRBINRequest* any = nullptr;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* r = m_aConnections[i];
        if (!matches(r) || r->IsDead() || (r->IsRemote() && !r->IsAdmitted()))
            continue;
        if (unknown && (r == m_pStream || r == m_pBuffer))
            continue;
        if (r->IsStream())
            return r;
        if (!any)
            any = r;
    }
    return any;
}

ZRBINRequest* ZRBINConnectionManager::GetBufferRequestForUser(u32 user)
{
    return FindBufferRequest([user](const ZRBINRequest* r) { return r->GetUser() == user; }, user == 0);
}

ZRBINRequest* ZRBINConnectionManager::GetRecordRequestForUser(u32 user)
{
    ZRBINRequest* r = GetBufferRequestForUser(user);
    return r && m_bHosting.load() && r->IsRemote() && r->m_bLeft.load() ? nullptr : r;
}

ZRBINRequest* ZRBINConnectionManager::GetStreamRequestForUser(u32 user)
{
    return FindStreamRequest([user](const ZRBINRequest* r) { return r->GetUser() == user; }, user == 0);
}

ZRBINRequest* ZRBINConnectionManager::GetBufferRequestFromPeerID(const String& peer)
{
    return FindBufferRequest([&peer](const ZRBINRequest* r) { return r->GetPeerID() == peer; }, peer.IsEmpty());
}

ZRBINRequest* ZRBINConnectionManager::GetStreamRequestFromPeerID(const String& peer)
{
    return FindStreamRequest([&peer](const ZRBINRequest* r) { return r->GetPeerID() == peer; }, peer.IsEmpty());
}


void ZRBINConnectionManager::BroadcastStream(u32 length, const u8* frame, u32 skipUser, u32 sceneFilter)
{
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* r = m_aConnections[i];
        if (r->IsDead() || !r->IsStream() || r->GetUser() == skipUser || (r->IsRemote() && !r->IsAdmitted()))
            continue;
        if (sceneFilter != MessageBuilder::kAllScenes && GetUserScene(r->GetUser()) != sceneFilter)
            continue;
        RelayVoice(r, length, frame);
    }
}

void ZRBINConnectionManager::RelayVoice(ZRBINRequest* r, u32 length, const u8* frame)
{
    ZRBINSendQueue::Outcome why = ZRBINSendQueue::kNoMemory;
    if (r->SendStream(length, frame, &why))
    {
        r->m_bVoiceRefused = false;
        return;
    }
    // Refused past the receiver's voice bound (or the host's total), voice
    // was lost without a word. Voice comes several frames a second: said
    // once per run of refusals to this receiver (until it takes some), at
    // most every kVoiceRefusalLineGap seconds (a slow reader took a little
    // now and then, and had a line several times a second). A run held back
    // by the gap is said on its first refusal past it, with the count of
    // those refused since the last line; a count no refusal follows to say
    // is said each frame (RunOneFrame). A receiver being dropped was named
    // with its own line.
    if (r->m_bRemoved)
        return;
    if (!r->m_bVoiceRefused)
    {
        r->m_bVoiceRefused = true;
        r->m_bVoiceRunSaid = false;
    }
    r->m_oVoiceRefusalTimer.Update();
    if (r->m_bVoiceRunSaid ||
        (r->m_bVoiceRefusalSaid && r->m_oVoiceRefusalTimer.GetElapsed() < kVoiceRefusalLineGap))
    {
        ++r->m_iVoiceRefusedSince;
        r->m_oVoiceCountedTimer.Reset();
        return;
    }
    r->m_bVoiceRunSaid = true;
    r->m_bVoiceRefusalSaid = true;
    r->m_oVoiceRefusalTimer.Reset();
    char since[64] = "";
    if (r->m_iVoiceRefusedSince)
        snprintf(since, sizeof(since), "; %u more refused since the last line", r->m_iVoiceRefusedSince);
    r->m_iVoiceRefusedSince = 0;
    MessageBuilder::FrameInfo f;
    const u32 sender = MessageBuilder::FindFrame(frame, length, 0, f) == MessageBuilder::kFrameFound ? f.iUser : 0;
    const bool total = why == ZRBINSendQueue::kVoiceNoTotalRoom;
    Log::WarningF(LogCategory::kNetwork,
                  "Refused voice from user %u to user %u : %s (more is refused until %s; said at most every %.0f "
                  "seconds)%s.",
                  sender, r->GetUser(), total ? "the host's queues are full" : "its queue has no room for it",
                  total ? "they have room" : "it takes some", kVoiceRefusalLineGap, since);
}

void ZRBINConnectionManager::BroadcastAIMessages(u32 length, const u8* frame, u32 skipUser, u32 sceneFilter,
                                                 bool fromWorker, ZRBINRequest* sender, CommandBuffer* localInput)
{
    const u32 local = m_iLocalUser.load();
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* r = m_aConnections[i];
        // (Nor to a user whose leave was handled: see GetRecordRequestForUser.)
        if (r->IsDead() || r->IsStream() || r->GetUser() == skipUser ||
            (r->IsRemote() && (!r->IsAdmitted() || r->m_bLeft.load())))
            continue;
        if (sceneFilter != MessageBuilder::kAllScenes)
        {
            const u32 user = r->GetUser();
            if ((user == local ? GetUserScene(local) : GetUserScene(user)) != sceneFilter)
                continue;
        }
        if (localInput && !r->IsRemote())
            ZRBINRequest::AddLocalRecord(*localInput, frame + MessageBuilder::kHeaderSize,
                                         length - MessageBuilder::kHeaderSize, r->GetUser());
        else if (!r->SendBroadcastAIMessages(length, frame, fromWorker) && sender)
        {
            // Said as a direct message's loss is: the copy its receiver is
            // dropped for (or was dropped before it) is lost too.
            MessageBuilder::FrameInfo f;
            if (MessageBuilder::FindFrame(frame, length, 0, f) == MessageBuilder::kFrameFound)
                sender->NoteDiscard(fromWorker, f.iKind, frame[MessageBuilder::kHeaderSize + 2], f.iUser,
                                    r->GetUser(),
                                    r->IsDead() ? ZRBINRequest::kReceiverDropped : ZRBINRequest::kNoMemory);
        }
    }
}

// ---- Users -------------------------------------------------------------------------------

bool ZRBINConnectionManager::GetCurrentSessionName(String& name) const
{
    Thread::ScopedLock lock(const_cast<Thread::Mutex&>(m_oUsersLock));
    name = m_sSessionCache;
    return !name.IsEmpty();
}

u32 ZRBINConnectionManager::GetUserScene(u32 user) const
{
    Thread::ScopedLock lock(const_cast<Thread::Mutex&>(m_oUsersLock));
    if (user == m_iLocalUser.load())
        return m_iLocalSceneCache;
    const u32* scene = m_oUsers.Get(user);
    return scene ? *scene : 0;
}

bool ZRBINConnectionManager::HasUser(u32 user) const
{
    Thread::ScopedLock lock(const_cast<Thread::Mutex&>(m_oUsersLock));
    return m_oUsers.Contains(user);
}

void ZRBINConnectionManager::OnPingRequestWritten() const
{
    Thread::ScopedLock lock(m_oPingLock);
    m_oPingTimer.Reset();
}

u32 ZRBINConnectionManager::GetConnectionCount()
{
    MainListLock lock(*this);
    // (A failed peer's queue kept for its return holds no connection.)
    u32 count = 0;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
        count += !m_aConnections[i]->m_bParked.load();
    return count;
}

u32 ZRBINConnectionManager::GetPendingConnectionCount(u32* reservedBytes, u32* waitingHellos)
{
    MainListLock lock(*this);
    u32 count = 0, bytes = 0, hellos = 0;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
        if (m_aConnections[i]->IsPending())
        {
            ++count;
            bytes += m_aConnections[i]->GetReceiveCapacity();
            hellos += m_aConnections[i]->m_iHellosWaiting.load();
        }
    if (reservedBytes)
        *reservedBytes = bytes;
    if (waitingHellos)
        *waitingHellos = hellos;
    return count;
}

u64 ZRBINConnectionManager::GetReceiveReserve()
{
    MainListLock lock(*this);
    u64 bytes = 0;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
        bytes += m_aConnections[i]->GetReceiveCapacity();
    return bytes;
}

u32 ZRBINConnectionManager::CountAdmittedUsers(u32 address) const
{
    u32 count = 0;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        const ZRBINRequest* r = m_aConnections[i];
        if (r->IsRemote() && r->IsAdmitted() && !r->IsStream() && !r->m_bRemoved &&
            (address == kAnyAddress || r->GetPeerAddress() == address))
            ++count;
    }
    return count;
}

void ZRBINConnectionManager::AddUser(u32 user, u32 scene)
{
    if (user == m_iLocalUser.load())
    {
        if (m_pListener)
            m_pListener->OnUserScene(user, scene);
        return;
    }
    {
        Thread::ScopedLock lock(m_oUsersLock);
        if (!m_oUsers.Set(user, scene))
        {
            // A session of this many users is a peer flooding the table.
            if (m_oUsers.GetCount() >= kMaxUsers)
                return;
            m_oUsers.Add(user, scene);
        }
    }
    if (m_pListener)
        m_pListener->OnUserScene(user, scene);
}

void ZRBINConnectionManager::RemoveUser(u32 user)
{
    {
        Thread::ScopedLock lock(m_oUsersLock);
        m_oUsers.Remove(user);
        m_oVoiceLists.Remove(user);
    }
    // The game side removes the user whether or not this table knew it.
    if (m_pListener)
        m_pListener->OnUserLeft(user);
}

u32 ZRBINConnectionManager::NextFreeUserID()
{
    for (;;)
    {
        const u32 id = ++m_iNextUser;
        // Not one a user dropped with its queue may still claim (the count
        // starts again at each hosting): its claim would meet a newcomer's
        // place, and be let in under another identifier as if it had missed
        // nothing.
        if (id == 0 || id == m_iLocalUser.load() || HasUser(id) || IsDroppedUser(id))
            continue;
        bool used = false;
        for (u32 i = 0; i < m_aConnections.GetCount() && !used; ++i)
            used = m_aConnections[i]->IsAdmitted() && m_aConnections[i]->GetUser() == id;
        if (!used)
            return id;
    }
}

void ZRBINConnectionManager::InjectLeave(u32 user)
{
    // Handled by the main thread like a leave from that user.
    Buffer frame;
    MessageBuilder::WriteFrameHeader(frame, MessageBuilder::kKindSystem, 0, user, MessageBuilder::kCodeLeave);
    ZRBINRequest::InputSet& set = m_pBuffer->WorkerSet();
    Thread::ScopedLock lock(set.oLock);
    set.oSystem.AddData(frame.GetSize(), frame.GetData());
}

// ---- Frame handling (main thread) ----------------------------------------------------

void ZRBINConnectionManager::RefreshListenerCache()
{
    if (!m_pListener)
        return;
    String session;
    const bool hasSession = m_pListener->GetCurrentSessionName(session);
    const u32 scene = m_pListener->GetLocalScene();
    m_iGameIDCache = m_pListener->GetGameID();
    Thread::ScopedLock lock(m_oUsersLock);
    m_sSessionCache = hasSession ? session : String();
    m_iLocalSceneCache = scene;
}

u8 ZRBINConnectionManager::AskWakeUp()
{
    return m_pListener && m_pListener->WakeUpConnection() ? NetSocket::kWakeUpYes : NetSocket::kWakeUpNo;
}

void ZRBINConnectionManager::AnswerWakeUps()
{
    // Only a client's own connections connect; they live until Reset, which
    // this thread runs.
    for (ZRBINRequest* r : {m_pBuffer, m_pStream})
        if (r && r->m_iWakeUp.load() == NetSocket::kWakeUpAsked)
            r->m_iWakeUp = AskWakeUp();
}

void ZRBINConnectionManager::RunOneFrame()
{
    AnswerWakeUps();
    RefreshListenerCache();
    // Runs with the stop flag set too: a client's worker that ended by
    // itself leaves the stop flag set with the frames it read last still
    // held, the host's leaves among them, and the session's end for the
    // game to hear; skipped, the game would never learn its users left.
    if (!m_oListLock.TryLock())
        return;
    m_bInFrame = true;
    ++m_iMainFrames;
    m_oFrameGapTimer.Update();
    m_dFrameSeconds = m_dFrameSeconds.load() + std::min((f64)m_oFrameGapTimer.GetElapsed(), kMaxCountedFrameGap);
    m_oFrameGapTimer.Reset();
    // A host starts where its last frame stopped, and stops once the frame's
    // time for handling is spent.
    const u32 count = m_aConnections.GetCount();
    u32 first = 0;
    const bool hosting = m_bHosting.load();
    if (hosting)
    {
        m_oFrameWorkTimer.Reset();
        while (first < count && m_aConnections[first] != m_pNextTurn)
            ++first;
        if (first == count)
            first = 0;
    }
    m_pNextTurn = nullptr;
    for (u32 k = 0; k < count; ++k)
    {
        const u32 i = (first + k) % count;
        ZRBINRequest* r = m_aConnections[i];
        if (hosting && k && FrameWorkSpent())
        {
            m_pNextTurn = r;
            break;
        }
        // A removed connection's last input (read whole before it ended) is
        // handled before it goes, and before its user's leave is told.
        const bool last = r->IsDead() && hosting && r->m_bLastInputAsked.load() && !r->m_bLastInputDone.load();
        if (last && !r->IsAdmitted())
            r->m_bLastInputDone = true; // retired by its client's return
        if (r->IsDead() && !(last && r->IsAdmitted()))
            continue;
        if (last && GivesUpLastInput(r))
            continue;
        // One drain per frame, so a connection's system frames are always
        // handled before the message and voice frames that came after them.
        // A host handles a turn's worth of frames; what is left goes first in
        // the next frame, and nothing more is taken until it is handled.
        if (!r->GetSystemInput().GetSize() && !r->GetStreamInput().GetSize() && !r->m_bAICarried)
            r->GetInputSystemMessages();
        // Of a removed connection's last input, what this frame handled:
        // input merely present is not handled (the game may take none of
        // it), and its give-up line says which it was.
        const auto noteHandled = [&](u32 held, u32 left) {
            if (last && left < held)
            {
                r->m_bLastInputSome = true;
                // Handled as it goes: its wait starts again at the next frame.
                r->m_dLastInputFrom = -1.0;
            }
        };
        const u32 systemHeld = r->GetSystemInput().GetSize();
        const u32 aiBefore = r->GetAIInput().GetSize();
        const bool systemDone = !systemHeld || ProcessSystem(r);
        noteHandled(systemHeld, r->GetSystemInput().GetSize());
        // (Records handed before a leave that waits for the next turn.)
        noteHandled(aiBefore, r->GetAIInput().GetSize());
        if (!systemDone)
        {
            // Cut short by the time: the next frame starts with the
            // connection after it, so that no connection is served twice
            // before another once.
            if (hosting && FrameWorkSpent())
            {
                m_pNextTurn = m_aConnections[(i + 1) % count];
                break;
            }
            continue;
        }
        if (hosting)
            r->RouteDirectlyOnceCaughtUp();
        const u32 aiHeld = r->GetAIInput().GetSize();
        if (aiHeld)
            ProcessAIMessages(r, hosting && r->IsRemote() ? m_oPolicy.RecordsPerTurn(count) : 0xFFFFFFFFu);
        noteHandled(aiHeld, r->GetAIInput().GetSize());
        const u32 streamHeld = r->GetStreamInput().GetSize();
        if (streamHeld && (!r->IsPending() || AdmitVoice(r)))
            ProcessStream(r);
        noteHandled(streamHeld, r->GetStreamInput().GetSize());
        if (last && r->HoldsNoInput())
            r->m_bLastInputDone = true;
    }
    // Voice refusals held back by the line gap: said by the next refusal
    // past the gap while the run goes on, so here once the gap has passed
    // and none may follow (the receiver took voice again, or none was
    // refused to it for a whole gap), and at once for a receiver going away
    // (refused no more). Left to a next refusal, voice was lost without a
    // word. The gap's pace stays the refusal line's.
    for (u32 i = 0; hosting && i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* r = m_aConnections[i];
        if (!r->m_iVoiceRefusedSince)
            continue;
        r->m_oVoiceRefusalTimer.Update();
        r->m_oVoiceCountedTimer.Update();
        if (r->IsDead() || (r->m_oVoiceRefusalTimer.GetElapsed() >= kVoiceRefusalLineGap &&
                            (!r->m_bVoiceRefused || r->m_oVoiceCountedTimer.GetElapsed() >= kVoiceRefusalLineGap)))
            r->SayHeldVoiceRefusals();
    }
    m_bInFrame = false;
    m_oListLock.Unlock();
    // A client's worker that ended by itself (its host gone) ended the
    // session too.
    const u32 ends = m_oStatus.iServerEnds.load();
    if (ends != m_iServerEndsSeen)
    {
        m_iServerEndsSeen = ends;
        if (!m_bHosting.load())
        {
            HandOverLastReads();
            ForgetRemoteUsers();
        }
    }
    if (m_bPendingDisconnect)
    {
        m_bPendingDisconnect = false;
        SetHost(String(), 0xFFFF);
    }
}

namespace {
// Takes the frames of one turn (at most perTurn) from the front of in into
// out; false when frames are left.
bool TakeTurn(Buffer& in, Buffer& out, u32 perTurn)
{
    u32 end = perTurn == 0xFFFFFFFFu ? in.GetSize() : 0, count = 0;
    MessageBuilder::FrameInfo f;
    MessageBuilder::FrameScan scan;
    while (count < perTurn && end < in.GetSize() &&
           MessageBuilder::FindFrame(in.GetData(), in.GetSize(), end, f, scan) == MessageBuilder::kFrameFound)
    {
        end = f.End();
        ++count;
    }
    if (count < perTurn)
        end = in.GetSize(); // all of it (bytes that hold no frame go too)
    out.AddData(end, in.GetData());
    in.RemoveLeft(end);
    return in.GetSize() == 0;
}

// Puts the frames of a turn not handled (from pos on) back in front of in.
void GiveBackTurn(Buffer& in, const Buffer& turn, u32 pos)
{
    if (pos < turn.GetSize())
        in.InsertDataAt(turn.GetSize() - pos, turn.GetData() + pos, 0);
}
} // namespace

bool ZRBINConnectionManager::TurnSpent(u32 queuedAtStart) const
{
    // A host's frames queued for peers, counted from the turn's start, and
    // the time its frame has spent.
    return m_bHosting.load() &&
           (m_iFramesQueued.load() - queuedAtStart >= m_oPolicy.QueuedPerTurn(m_aConnections.GetCount()) ||
            FrameWorkSpent());
}

bool ZRBINConnectionManager::FrameWorkSpent() const
{
    m_oFrameWorkTimer.Update();
    return m_oPolicy.IsFrameWorkSpent(m_oFrameWorkTimer.GetElapsed());
}

bool ZRBINConnectionManager::ProcessSystem(ZRBINRequest* request)
{
    // Handling may queue frames on this very connection: work on a copy.
    Buffer input;
    const bool all =
        TakeTurn(request->GetSystemInput(), input, m_bHosting.load() ? m_oPolicy.FramesPerTurn() : 0xFFFFFFFFu);
    const u8* data = input.GetData();
    const u32 size = input.GetSize();
    const u32 queuedAtStart = m_iFramesQueued.load();
    u32 pos = 0, skipped = 0, skippedUser = 0;
    MessageBuilder::FrameInfo f;
    // Frames of the other magic each searched the current one over the
    // whole rest: a backlog of them cost its length times its size.
    MessageBuilder::FrameScan scan;
    HandOver handed = kHandedNothing;
    // Skipped frames are said once a turn that skipped any, with that
    // turn's count: said for the first turn only, those skipped later would
    // be lost without a word.
    const auto saySkipped = [&] {
        if (skipped)
        {
            Log::WarningF(LogCategory::kNetwork,
                          "Skipped %u frames from the connection of user %u : not its to send (the first as "
                          "user %u).",
                          skipped, request->GetUser(), skippedUser);
        }
    };
    while (pos + 4 < size && MessageBuilder::FindFrame(data, size, pos, f, scan) == MessageBuilder::kFrameFound)
    {
        if (pos && TurnSpent(queuedAtStart))
        {
            GiveBackTurn(request->GetSystemInput(), input, pos);
            saySkipped();
            request->SayDiscards(false);
            return false;
        }
        if (m_bHosting.load() && f.iKind == MessageBuilder::kKindSystem && f.iTarget == MessageBuilder::kCodeHello &&
            (request->m_bAwaitsEarlier = AwaitsEarlierLeave(request, f.iUser)))
        {
            GiveBackTurn(request->GetSystemInput(), input, pos);
            saySkipped();
            request->SayDiscards(false);
            return false;
        }
        const u32 from = pos;
        pos = f.End();
        const u8* frame = data + f.iStart;
        const u8* payload = frame + MessageBuilder::kHeaderSize;
        if (m_bHosting.load() && !TakesFromPeer(request, f))
        {
            if (!skipped++)
                skippedUser = f.iUser;
            continue;
        }
        if (f.iKind == MessageBuilder::kKindSystem && !HandOverBefore(request, f, handed))
        {
            GiveBackTurn(request->GetSystemInput(), input, from);
            saySkipped();
            request->SayDiscards(false);
            return false;
        }
        if (f.iKind == MessageBuilder::kKindSystem)
        {
            if (m_bHosting.load())
                HandleHostSystem(request, f, payload);
            else
            {
                // A client's messages are routed here, in order with its
                // system frames: those read before this frame reach the
                // game before the users it adds or removes are told.
                if (request->GetAIInput().GetSize())
                    ProcessAIMessages(request, 0xFFFFFFFFu);
                HandleClientSystem(f, payload);
            }
        }
        else
            // Messages the worker left to this thread, in order with the
            // system frames: routed now that the identifiers are known.
            request->RouteFrame(frame, f, request->GetAIInput(), nullptr, nullptr, false);
    }
    saySkipped();
    request->SayDiscards(false);
    request->SayHeldDiscards(false, false);
    return all;
}

bool ZRBINConnectionManager::TakesFromPeer(const ZRBINRequest* request, const MessageBuilder::FrameInfo& f) const
{
    if (!request->IsRemote())
        return true;
    // A waiting client's frames before its hello is answered are dropped, as
    // is anything but voice on a voice connection; afterwards only what it
    // says as its own user counts (frames it wrote before it learnt another
    // identifier).
    if (!request->IsAdmitted())
        return f.iKind == MessageBuilder::kKindSystem &&
               (f.iTarget == MessageBuilder::kCodeHello || f.iTarget == MessageBuilder::kCodePing);
    return !request->IsStream() && f.iUser == request->GetUser();
}

void ZRBINConnectionManager::AdmitClient(ZRBINRequest* request, u32 claimed, bool voice)
{
    const u32 local = m_iLocalUser.load();
    ZRBINRequest* buffer = nullptr;
    bool hasStream = false;
    for (u32 i = 0; claimed && i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* r = m_aConnections[i];
        if (r == request || !r->IsRemote() || !r->IsAdmitted() || r->GetUser() != claimed)
            continue;
        if (r->IsStream())
            hasStream = true;
        else
            buffer = r;
    }
    const bool sameAddress = buffer && buffer->GetPeerAddress() == request->GetPeerAddress();
    // A user dropped with its queue thrown away does not come back under its
    // identifier: its game would go on as if it had missed nothing. Closed,
    // as a newcomer to a full session is; its client gives up and ends its
    // session, and joins afresh. One dropped that the worker has not taken
    // from the list yet (and remembered) is such a user already.
    const bool givenUp = sameAddress && buffer->m_bQueueGivenUp.load() && !buffer->m_bLeft.load() &&
                         !buffer->m_bLeaveRead.load();
    if (!voice && claimed && (givenUp || (!buffer && IsDroppedClaim(claimed, request->GetPeerAddress()))))
    {
        Log::WarningF(LogCategory::kNetwork, "Refused user identifier %u: it was dropped, and its queue with it.",
                      claimed);
        request->m_bRemoved = true;
        return;
    }
    if (voice)
    {
        // The voice connection of a user admitted from the same address.
        if (!sameAddress || hasStream)
        {
            // Closed by the worker: a voice connection lives only beside its
            // user's message connection.
            Log::WarningF(LogCategory::kNetwork, "Refused a voice connection for user %u.", claimed);
            request->m_bRemoved = true;
            return;
        }
        request->SetUser(claimed);
        request->SetStream(true);
        request->SetAdmitted(true);
        return;
    }
    // A client connecting again takes its own place; anyone else needs room.
    // An address is no proof of who claims an identifier (two players on
    // one machine, one of them holding it from an earlier hosting of this
    // host): only a place whose connection is failing is taken back, or one
    // whose identifier this host gave and whose connection has gone quiet
    // (a live client pings more often: a link cut at the client's end
    // only); a claim of a live one's identifier gets another, so that no two
    // players ever share one.
    // A place kept after its connection failed is taken back under its
    // identifier from its address, whether this hosting gave that
    // identifier or admitted the user under it as its own (from its
    // configuration, as in an authenticated session: this hosting accepted
    // that claim once already). Kept only for identifiers given here, such
    // a client came back from a link cut under another identifier, its
    // game's user changed under it and its kept queue lost.
    const bool returning =
        claimed && sameAddress &&
        (buffer->m_iFailureCount.load() > 0 || buffer->m_bRemoved ||
         (buffer->m_bGivenHere && buffer->m_bQuiet.load()));
    // A client coming back to a place kept after its connection failed is
    // counted again like a newcomer: the kept place holds no connection, and
    // others may have come in meanwhile (a cut and a return at a full
    // address would pass its cap, and the descriptors with it).
    if (!returning || buffer->m_bParked)
    {
        const bool full = CountAdmittedUsers() >= GetUserCap();
        if (full || CountAdmittedUsers(request->GetPeerAddress()) >= m_oSettings.iMaxUsersPerAddress)
        {
            // Which limit was met: the session's, or the newcomer's address's.
            if (!m_bFull && full)
                Log::WarningF(LogCategory::kNetwork, "Refusing clients : the session is full (%u users).",
                              GetUserCap());
            else if (!m_bFull)
                Log::WarningF(LogCategory::kNetwork,
                              "Refusing clients : their address has %u users, the most one address may have.",
                              m_oSettings.iMaxUsersPerAddress);
            m_bFull = true;
            // Closed by the worker, as a newcomer to a full waiting list is.
            request->m_bRemoved = true;
            return;
        }
        m_bFull = false;
    }
    if (returning)
    {
        // A client connecting again: its old connection is retired quietly,
        // and what was queued on it for the user follows the answer on the
        // new one.
        buffer->SetAdmitted(false);
        buffer->SetUser(0);
        buffer->m_bRemoved = true;
    }
    else if (claimed && (buffer || claimed == local || HasUser(claimed)))
    {
        Log::WarningF(LogCategory::kNetwork, "Refused user identifier %u: already in use.", claimed);
        claimed = 0;
    }
    const u32 id = claimed ? claimed : NextFreeUserID();
    request->SetUser(id);
    request->m_bGivenHere = !claimed || (returning && buffer->m_bGivenHere);
    // A user given its identifier here is recorded now; one that keeps its
    // own is recorded when it joins.
    if (!claimed)
        AddUser(id, 0);
    // The answer is queued first: once admitted, the worker may ping the
    // client, and the answer must be the first frame it reads.
    request->SendSystemMessage(MessageBuilder::kCodeHello, id);
    // What was queued for the user goes behind the answer before the worker
    // may relay to the new connection, or a broadcast relayed meanwhile
    // would arrive ahead of older frames. (Not when its user left: what
    // follows a leave, its echo among it, belongs to the session that
    // ended.)
    if (returning && !buffer->m_bLeft.load())
        request->TakeQueueOf(*buffer);
    request->SetAdmitted(true);
}

bool ZRBINConnectionManager::AdmitVoice(ZRBINRequest* request)
{
    // A voice connection says no hello: its first frame names its user,
    // which must be admitted from the same address and have no voice
    // connection yet. Anything else is closed by the worker.
    Buffer& in = request->GetStreamInput();
    MessageBuilder::FrameInfo f;
    if (MessageBuilder::FindFrame(in.GetData(), in.GetSize(), 0, f) == MessageBuilder::kFrameFound &&
        f.iKind == MessageBuilder::kKindStream)
        AdmitClient(request, f.iUser, true);
    else
        request->m_bRemoved = true;
    if (request->IsAdmitted())
        return true;
    in.Empty(false);
    return false;
}

bool ZRBINConnectionManager::HandOverBefore(ZRBINRequest* request, const MessageBuilder::FrameInfo& f,
                                            HandOver& handed)
{
    // The messages a peer sent before its join, leave, scene move or scene
    // reset reach the game first: they wait in its message input (handled
    // after its system frames), and the game announces the user's arrival
    // or departure at once. Nothing after the frame is in there. Within the
    // share of its records a frame takes, once a turn: handed whole, a
    // scene frame after each backlog of records would let a peer past the
    // share. False when the frame waits for the next turn, behind the rest.
    // A game that takes none (none runs) holds nothing up.
    if (!m_bHosting.load() || !request->IsRemote() || !request->GetAIInput().GetSize() ||
        (f.iTarget != MessageBuilder::kCodeJoin && f.iTarget != MessageBuilder::kCodeLeave &&
         f.iTarget != MessageBuilder::kCodeScene && f.iTarget != MessageBuilder::kCodeSceneReset))
        return true;
    if (handed == kHandedNothing)
    {
        // A leave too: handed whole, a peer that floods, leaves and comes
        // back would hold a game frame each time. (The wait for a departing
        // connection's last input starts again at each frame that handles
        // some of it, so a backlog handed a share a frame is not given up.)
        const u32 held = request->GetAIInput().GetSize();
        ProcessAIMessages(request, m_oPolicy.RecordsPerTurn(m_aConnections.GetCount()));
        handed = request->GetAIInput().GetSize() < held ? kHandedSome : kNoneTaken;
    }
    return handed == kNoneTaken || !request->GetAIInput().GetSize();
}

void ZRBINConnectionManager::HandleHostSystem(ZRBINRequest* request, const MessageBuilder::FrameInfo& f,
                                              const u8* payload)
{
    const u32 user = f.iUser;
    const u32 local = m_iLocalUser.load();
    switch (f.iTarget)
    {
    case MessageBuilder::kCodeJoin:
        if (request->IsRemote())
            request->m_bLeft = false;
        if (user != local)
            AddUser(user, 0);
        BroadcastSystemMessage(MessageBuilder::kCodeJoin, user, local);
        if (ZRBINRequest* to = GetBufferRequestForUser(user))
        {
            // The newcomer learns every scene the game knows of: the host's
            // own, then each of the game's users (the game's table may hold
            // users this one never saw, those its configuration named).
            // The host's own user learns them through its loopback, handled
            // at once as its join is: left there for the next frame, they
            // reached its users after the records its game sent meanwhile
            // (a host joining within a scene was placed in it only after
            // its records there), each with the scene of the time it was
            // queued.
            const auto answer = [&](u32 of) {
                if (to->IsRemote())
                    to->SendSystemMessage(MessageBuilder::kCodeScene, of);
                else
                    HandleOwnSystem(MessageBuilder::kCodeScene, of);
            };
            answer(local);
            Array<u32> users;
            if (!m_pListener || !m_pListener->GetGameUsers(users))
            {
                Thread::ScopedLock lock(m_oUsersLock);
                for (u32 i = 0; i < m_oUsers.GetCount(); ++i)
                    users.Add(m_oUsers.GetKeyAt(i));
            }
            for (u32 i = 0; i < users.GetCount(); ++i)
                answer(users[i]);
        }
        break;
    case MessageBuilder::kCodeLeave:
        if (request->IsRemote())
            request->m_bLeft = true;
        if (user != local)
            RemoveUser(user);
        // The leaving user hears it too: its session ends by this echo.
        BroadcastSystemMessage(MessageBuilder::kCodeLeave, user, local);
        break;
    case MessageBuilder::kCodeHello:
    {
        u32 game = 0;
        const u32 ours = GetGameID();
        const bool handled = request->IsRemote() && !request->IsStream() &&
                             MessageBuilder::ParseHelloRequest(payload, f.iPayloadLength, game);
        // A client of another game gets no answer; its connection stays open.
        const bool admitted = handled &&
                              (game == ours || (m_oSettings.bAdmitWildcardGame && ours == kWildcardGameID) ||
                               (m_oSettings.bAdmitRemoteControl && m_pListener && m_pListener->IsRemoteControlGame()));
        // An admitted client asks again after its join or leave: it keeps
        // its identifier and gets the answer again.
        if (admitted && request->IsAdmitted())
            request->SendSystemMessage(MessageBuilder::kCodeHello, request->GetUser());
        else if (admitted)
            AdmitClient(request, user, false);
        // One hello fewer waits; a waiting client whose hellos are all
        // refused may make room for others again. Only this thread lowers
        // the count (the worker only raises it), so it cannot drop below 0.
        // Lowered once the hello is handled: before, the worker would see a
        // client being admitted as a waiting peer that never said hello,
        // push it out of a full waiting list, and its user would be told
        // that its session ended.
        if (request->m_iHellosWaiting.load() > 0)
            --request->m_iHellosWaiting;
        break;
    }
    case MessageBuilder::kCodeScene:
    {
        // The host's own scene is not recorded, but goes to the users like
        // anyone's: they would not know where the host's user is otherwise.
        u32 scene = 0;
        if (!MessageBuilder::ParseScene(payload, f.iPayloadLength, scene))
            break;
        if (user != local)
            AddUser(user, scene);
        BroadcastSystemMessage(MessageBuilder::kCodeScene, user, local);
        break;
    }
    case MessageBuilder::kCodeSceneReset:
        if (user != local)
        {
            AddUser(user, 0);
            if (m_pListener)
                m_pListener->OnUserSceneReset(user);
        }
        BroadcastSystemMessage(MessageBuilder::kCodeSceneReset, user, local);
        break;
    case MessageBuilder::kCodeVoiceList:
    {
        // The list reaches the game as sent: its player keeps each user once,
        // in the order named. A list is bounded by the frame cap, at most
        // (1 MiB - 17 - 8) / 4 = 262,137 identifiers. Each user the player
        // takes is searched for in what it already holds, so a list naming
        // that many different users would hold the host's frame for
        // minutes: past as many different users as a session can know
        // (kMaxUsers), the rest is left out. The host's own relay list holds
        // each user once, sorted: voice goes once to each user named however
        // often the list names it (a peer naming one user over and over
        // would otherwise have the host send each of its frames that many
        // times).
        if (user == local || !HasUser(user))
            break;
        Array<u32> sent;
        if (!MessageBuilder::ParseVoiceList(payload, f.iPayloadLength, sent))
            break;
        Array<u32> relay(sent);
        std::sort(relay.GetData(), relay.GetData() + relay.GetCount());
        const u32 distinct =
            (u32)(std::unique(relay.GetData(), relay.GetData() + relay.GetCount()) - relay.GetData());
        relay.RemoveAt(distinct, relay.GetCount() - distinct);
        Array<u32> list;
        {
            Array<u8> named;
            if (named.AddEmpty(relay.GetCount(), true) == EngineCore::kInvalidIndex)
                break;
            for (u32 i = 0; i < sent.GetCount() && list.GetCount() < kMaxUsers; ++i)
            {
                const u32 at = (u32)(std::lower_bound(relay.GetData(), relay.GetData() + relay.GetCount(), sent[i]) -
                                     relay.GetData());
                if (!named[at])
                {
                    named[at] = 1;
                    list.Add(sent[i]);
                }
            }
        }
        if (list.GetCount() < relay.GetCount())
        {
            Log::WarningF(LogCategory::kNetwork, "Cut a voice list of %u users from user %u to %u.", relay.GetCount(),
                          user, list.GetCount());
            relay = list;
            std::sort(relay.GetData(), relay.GetData() + relay.GetCount());
        }
        {
            Thread::ScopedLock lock(m_oUsersLock);
            if (Array<u32>* kept = m_oVoiceLists.Get(user))
                *kept = relay;
            else
                m_oVoiceLists.Add(user, relay);
        }
        if (m_pListener)
            m_pListener->OnVoiceList(user, list);
        break;
    }
    case MessageBuilder::kCodePing:
        // Answered on the connection it came on (a LAN search asks before any hello).
        if (request->IsRemote())
        {
            request->Touch();
            request->SendSystemMessage(MessageBuilder::kCodePong, user);
        }
        break;
    case MessageBuilder::kCodePong:
        if (ZRBINRequest* to = GetBufferRequestForUser(user))
            to->Touch();
        break;
    default: break;
    }
}

void ZRBINConnectionManager::HandleClientSystem(const MessageBuilder::FrameInfo& f, const u8* payload)
{
    const u32 user = f.iUser;
    const u32 local = m_iLocalUser.load();
    switch (f.iTarget)
    {
    case MessageBuilder::kCodeJoin:
        if (user == local)
        {
            m_bHostUserNext = true;
            m_oStatus.iSessionStatus = 2;
            if (GetUserScene(local) != 0)
                m_pBuffer->SendSystemMessage(MessageBuilder::kCodeScene);
        }
        else
            AddUser(user, 0);
        break;
    case MessageBuilder::kCodeLeave:
        if (user == local)
        {
            m_oStatus.iSessionStatus = 0;
            m_pBuffer->m_bLeft = true;
            m_bPendingDisconnect = true;
        }
        else
            RemoveUser(user);
        break;
    case MessageBuilder::kCodeHello:
    {
        Array<MessageBuilder::SessionEntry> sessions;
        bool hasUser = false;
        u32 given = 0;
        // A damaged list still answers the hello: the sessions read whole
        // stand, and the statuses follow.
        if (!MessageBuilder::ParseHelloAnswer(payload, f.iPayloadLength, sessions, hasUser, given))
            Log::Warning(LogCategory::kNetwork, "Read a damaged session list up to its fault.");
        // A connection made again after a failure counts it until the worker
        // sees this answer. (The client asks again after its join: only the
        // first answer on a connection starts a return.)
        const bool first = !m_pBuffer->m_bHelloAnswered.exchange(true);
        if (m_pListener)
            m_pListener->OnSessions(sessions);
        m_oStatus.iServerStatus = m_oStatus.iCurrentServer.load() ? 2 : 0;
        m_oStatus.iSessionStatus = m_oStatus.iCurrentSession.load() ? 2 : 0;
        if (hasUser)
        {
            if (given != local)
                m_iGivenUser = given;
            SetLocalUserID(given);
            if (m_pListener)
            {
                m_pListener->OnLocalUserChanged(given);
                m_pListener->OnUserScene(given, 0);
            }
        }
        // A user coming back joins again, as the identifier given (the
        // host's, or another), and what it sent meanwhile follows; on a
        // first connection, what its game queued follows as that user (the
        // game sends its own join).
        if (m_pBuffer->m_bReturning.load())
        {
            // The others heard this user leave when its connection failed,
            // and what they sent meanwhile reached nobody: its game hears
            // them leave too, and enter again with the scenes its join
            // brings back (kept, they went on as if nothing was missed).
            if (first)
            {
                // Back with the same host, whose user stays known: events
                // for the server until the join's scenes come would go
                // addressed to no user, and the host drops them.
                const u32 hostUser = m_iHostUser;
                const bool known = m_bHostUserKnown;
                ForgetRemoteUsers();
                m_iHostUser = hostUser;
                m_bHostUserKnown = known;
            }
            m_pBuffer->ReleaseHeld({MessageBuilder::kCodeJoin, MessageBuilder::kCodeScene});
        }
        else
            m_pBuffer->ReleaseHeld({});
        break;
    }
    case MessageBuilder::kCodeScene:
    {
        if (m_bHostUserNext)
        {
            m_bHostUserNext = false;
            m_iHostUser = user;
            m_bHostUserKnown = true;
        }
        u32 scene = 0;
        if (user != local && MessageBuilder::ParseScene(payload, f.iPayloadLength, scene))
            AddUser(user, scene);
        break;
    }
    case MessageBuilder::kCodeSceneReset:
        if (user != local)
        {
            AddUser(user, 0);
            if (m_pListener)
                m_pListener->OnUserSceneReset(user);
        }
        break;
    case MessageBuilder::kCodePing: m_pBuffer->SendSystemMessage(MessageBuilder::kCodePong); break;
    case MessageBuilder::kCodePong:
    {
        f32 last;
        {
            Thread::ScopedLock lock(m_oPingLock);
            m_oPingTimer.Update();
            last = m_oPingTimer.GetElapsed();
        }
        m_fLastPing = last;
        if (m_pListener)
            m_pListener->OnPingReply(last);
        break;
    }
    case MessageBuilder::kCodeClosed:
        m_oStatus.iServerStatus = 0;
        m_oStatus.iSessionStatus = 0;
        ForgetRemoteUsers();
        break;
    default: break;
    }
}

void ZRBINConnectionManager::ProcessAIMessages(ZRBINRequest* request, u32 perTurn)
{
    CommandBuffer& in = request->GetAIInput();
    // A frame's share of whole records (each after its 16-bit length); a
    // peer flooding the host's user would otherwise hold the game's frame
    // for as long as its records take.
    u32 end = perTurn == 0xFFFFFFFFu ? in.GetSize() : 0;
    for (u32 n = 0; n < perTurn && end + 2 <= in.GetSize(); ++n)
    {
        const u32 next = end + 2 + MessageBuilder::ReadU16(in.GetData() + end);
        if (next > in.GetSize())
            break;
        end = next;
    }
    request->m_bAICarried = false;
    if (m_pListener && end < in.GetSize() && end > 0)
    {
        CommandBuffer turn;
        if (turn.AddData(end, in.GetData()))
        {
            in.RemoveLeft(end);
            m_pListener->OnAIMessages(turn);
            // Not taken (no game runs): kept in front, as a whole input is.
            if (turn.GetSize())
                in.InsertDataAt(turn.GetSize(), turn.GetData(), 0);
            else
                request->m_bAICarried = true;
        }
    }
    else if (m_pListener)
        m_pListener->OnAIMessages(in);
    if (in.GetSize() > kMaxPendingInput || !m_pListener)
    {
        Log::Warning(LogCategory::kNetwork, "Dropped received messages nobody takes.");
        in.Empty(false);
        in.SetReadOffset(0);
    }
}

bool ZRBINConnectionManager::ProcessStream(ZRBINRequest* request)
{
    Buffer input;
    const bool all =
        TakeTurn(request->GetStreamInput(), input, m_bHosting.load() ? m_oPolicy.FramesPerTurn() : 0xFFFFFFFFu);
    const u8* data = input.GetData();
    const u32 size = input.GetSize();
    const u32 local = m_iLocalUser.load();
    const u32 queuedAtStart = m_iFramesQueued.load();
    u32 pos = 0;
    MessageBuilder::FrameInfo f;
    MessageBuilder::FrameScan scan; // each byte searched once per magic, as ProcessSystem's
    while (pos + 4 < size && MessageBuilder::FindFrame(data, size, pos, f, scan) == MessageBuilder::kFrameFound)
    {
        if (pos && TurnSpent(queuedAtStart))
        {
            GiveBackTurn(request->GetStreamInput(), input, pos);
            return false;
        }
        pos = f.End();
        const u8* samples;
        u32 n, frequency, channels;
        // A voice frame whose sample count runs past its payload (or too
        // short for the count and format) is skipped, not waited on: the
        // frame is whole, so the missing samples never come, and stopping
        // there would hold that frame and every frame behind it in the input
        // for good.
        if (f.iKind != MessageBuilder::kKindStream ||
            !MessageBuilder::ParseStream(data + f.iStart + MessageBuilder::kHeaderSize, f.iPayloadLength, samples, n,
                                         frequency, channels))
            continue;
        bool deliver = !m_bHosting.load();
        // A client's voice speaks as its own user only (frames read before
        // its connection was admitted included).
        if (!deliver && request->IsRemote() && f.iUser != request->GetUser())
            continue;
        if (!deliver)
        {
            Array<u32> receivers;
            {
                Thread::ScopedLock lock(m_oUsersLock);
                if (!m_oUsers.Contains(f.iUser))
                    continue;
                if (const Array<u32>* list = m_oVoiceLists.Get(f.iUser))
                    receivers = *list;
            }
            deliver = std::binary_search(receivers.GetData(), receivers.GetData() + receivers.GetCount(), local);
            SendVoice(receivers, f.End() - f.iStart, data + f.iStart);
        }
        if (deliver && m_pListener)
            m_pListener->OnAudioStream(f.iUser, samples, n, frequency, channels);
    }
    return all;
}

void ZRBINConnectionManager::SendVoice(const Array<u32>& receivers, u32 length, const u8* frame)
{
    // One pass over the connections: each receiver once, on its voice
    // connection, else on its message connection.
    const u32* first = receivers.GetData();
    const u32* last = first + receivers.GetCount();
    Array<u32> served;
    for (int voice = 1; voice >= 0; --voice)
        for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
        {
            ZRBINRequest* r = m_aConnections[i];
            const u32 user = r->GetUser();
            if (!r->IsRemote() || !r->IsAdmitted() || r->IsDead() || r->IsStream() != (voice == 1) ||
                !std::binary_search(first, last, user))
                continue;
            if (voice)
                served.Add(user);
            else if (std::find(served.GetData(), served.GetData() + served.GetCount(), user) !=
                     served.GetData() + served.GetCount())
                continue;
            RelayVoice(r, length, frame);
        }
}

// ---- Worker ----------------------------------------------------------------------------

void ZRBINConnectionManager::AcceptClients()
{
    // A few per turn, so that the hellos of those accepted are read before a
    // crowd of newer connections pushes them out.
    if (m_iSpareDescriptor < 0)
        m_iSpareDescriptor = OpenSpareDescriptor();
    for (u32 accepted = 0; accepted < kAcceptsPerTurn; ++accepted)
    {
        sockaddr_in from;
        socklen_t len = sizeof(from);
        const int s = accept4(m_iListenSocket, (sockaddr*)&from, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s < 0)
        {
            if ((errno == EMFILE || errno == ENFILE) && TurnAwayNewcomer(errno))
                continue;
            return;
        }
        m_bOutOfDescriptors = false;
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        u32 pending = 0, silent = m_aConnections.GetCount();
        for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
            if (m_aConnections[i]->IsPending())
            {
                ++pending;
                if (silent == m_aConnections.GetCount() && m_aConnections[i]->m_iHellosWaiting.load() == 0)
                    silent = i; // the oldest that has not said hello
            }
        if (pending >= GetPendingCap())
        {
            if (silent == m_aConnections.GetCount())
            {
                // Every waiting client has said hello and waits for the main
                // thread: the newcomer is accepted and closed at once (left in
                // the backlog it would only come back on the next pass).
                close(s);
                if (!m_bRefusingPeers)
                    Log::WarningF(LogCategory::kNetwork, "Refusing peers : %u connections wait for admission.",
                                  pending);
                m_bRefusingPeers = true;
                continue;
            }
            if (!m_bCrowded)
                Log::WarningF(LogCategory::kNetwork,
                              "Closing the oldest silent peers : %u connections wait for admission.", pending);
            m_bCrowded = true;
            DropConnection(silent);
        }
        else
            m_bCrowded = false;
        m_bRefusingPeers = false;
        ZRBINRequest* r = NewRequest(this, s);
        if (!r)
        {
            close(s);
            return;
        }
        r->SetProtocol(m_iProtocol.load());
        r->SetNetworkManager(m_pNetworkManager);
        r->m_iResolvedAddress = from.sin_addr.s_addr;
        r->m_oQueue.SetHost(&m_oPolicy, &m_iQueuedTotal);
        r->ResetIdleTimeOut();
        r->m_oAdmissionTimer.Reset();
        Thread::ScopedLock lock(m_oListLock);
        m_aConnections.Add(r);
    }
}

bool ZRBINConnectionManager::TurnAwayNewcomer(int error)
{
    // No descriptor left for the newcomer: the spare one makes room to
    // accept and close it, so that it is not left hanging in the backlog.
    if (!m_bOutOfDescriptors)
        Log::WarningF(LogCategory::kNetwork, "Cannot accept peers (error code : %d) : turning them away.", error);
    m_bOutOfDescriptors = true;
    if (m_iSpareDescriptor < 0)
        return false;
    // Without descriptors accept fails whether or not anyone waits: the
    // spare is given up only for a newcomer that is there, so that no other
    // thread of the process takes it in between and leaves the host without
    // one for the next newcomer.
    pollfd waiting = {m_iListenSocket, POLLIN, 0};
    if (poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN))
        return false;
    close(m_iSpareDescriptor);
    const int s = accept4(m_iListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0)
        close(s);
    m_iSpareDescriptor = OpenSpareDescriptor();
    return s >= 0;
}

void ZRBINConnectionManager::DropConnection(u32 index)
{
    ZRBINRequest* r = m_aConnections[index];
    const u32 user = r->GetUser();
    // A user that left already is not told to leave again when its
    // connection ends (nor one whose place was kept: told then).
    const bool inSession =
        r->IsAdmitted() && !r->IsStream() && user != 0 && user != m_iLocalUser.load() && !r->m_bLeft;
    const bool told = inSession && !r->m_bParkTold;
    {
        Thread::ScopedLock lock(m_oListLock);
        // Its queue goes with it (a kept place's too, its wait over or its
        // queue taken for room; one whose leave was read, its main thread
        // may not have handled yet, is leaving): taken back by its client,
        // the user would carry on missing what was thrown away, without a
        // word.
        if (inSession && r->IsRemote() && !r->m_bLeaveRead.load())
            RememberDropped(user, r->GetPeerAddress());
        m_aConnections.RemoveAt(index);
        DeleteRequest(r);
    }
    if (told)
    {
        InjectLeave(user);
        CloseVoiceOf(user);
    }
}

bool ZRBINConnectionManager::LastInputHandled(ZRBINRequest* c)
{
    // A waiting client's frames are not handled once it is removed (its
    // hello would admit it), nor a voice connection's (its user is leaving).
    if (!c->IsRemote() || !c->IsAdmitted() || c->IsStream() || c->m_bLastInputDone.load())
        return true;
    // Asked once it is read no more: the frames it had read whole, split
    // for the main thread, are all there is. The main thread says when it
    // handled them, or gave them up (GivesUpLastInput).
    c->m_bLastInputAsked = true;
    return false;
}

bool ZRBINConnectionManager::GivesUpLastInput(ZRBINRequest* r)
{
    // The wait counts the host's frames only: a stall of its game (a scene
    // load) is no fault of the departing user, and its frames were read
    // whole, held within the input bound. The main thread alone can tell
    // whether any of them is left, and how much it handled. It runs from
    // the last frame that handled some (a backlog goes a share a frame).
    if (r->m_dLastInputFrom < 0.0)
        r->m_dLastInputFrom = m_dFrameSeconds.load();
    if (m_dFrameSeconds.load() - r->m_dLastInputFrom < m_oSettings.fAdmissionTimeout)
        return false;
    if (!r->HoldsNoInput())
        Log::WarningF(LogCategory::kNetwork,
                      "Dropped what user %u sent before its connection ended : the host handled %s of it in %.0f "
                      "seconds of its frames.",
                      r->GetUser(), r->m_bLastInputSome ? "only part" : "none", (double)m_oSettings.fAdmissionTimeout);
    r->m_bLastInputDone = true;
    return true;
}

bool ZRBINConnectionManager::AwaitsEarlierLeave(const ZRBINRequest* request, u32 user) const
{
    if (!user || !request->IsRemote() || request->IsAdmitted())
        return false;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        const ZRBINRequest* r = m_aConnections[i];
        if (r == request || !r->IsRemote() || !r->IsAdmitted() || r->IsStream() || r->GetUser() != user ||
            r->GetPeerAddress() != request->GetPeerAddress())
            continue;
        // (Bounded: such a connection goes once its last input is handled or
        // given up, see GivesUpLastInput.)
        if (r->m_bParked.load() ? !r->m_bParkTold.load() || HasUser(user) : r->m_bRemoved.load())
            return true;
    }
    return false;
}

void ZRBINConnectionManager::RememberDropped(u32 user, u32 address)
{
    for (u32 i = 0; i < m_aDropped.GetCount(); ++i)
        if (m_aDropped[i].iUser == user && m_aDropped[i].iAddress == address)
            m_aDropped.RemoveAt(i--);
    while (m_aDropped.GetCount() && m_aDropped.GetCount() >= m_oPolicy.MaxDroppedClaims())
        m_aDropped.RemoveAt(0);
    if (m_oPolicy.MaxDroppedClaims())
        m_aDropped.Add({user, address, Timer(), Timer()});
}

bool ZRBINConnectionManager::IsDroppedUser(u32 user) const
{
    for (u32 i = 0; i < m_aDropped.GetCount(); ++i)
        if (m_aDropped[i].iUser == user)
            return true;
    return false;
}

bool ZRBINConnectionManager::IsDroppedClaim(u32 user, u32 address)
{
    for (u32 i = 0; i < m_aDropped.GetCount(); ++i)
    {
        DroppedClaim& d = m_aDropped[i];
        d.oSince.Update();
        d.oDropped.Update();
        if (m_oPolicy.IsDroppedClaimOver(d.oSince.GetElapsed(), d.oDropped.GetElapsed()))
            m_aDropped.RemoveAt(i--);
        else if (d.iUser == user && d.iAddress == address)
        {
            d.oSince.Reset();
            return true;
        }
    }
    return false;
}

void ZRBINConnectionManager::WorkConnections()
{
    const bool hosting = m_bHosting.load();
    Array<pollfd> fds;
    Array<u32> which;
    for (u32 i = 0; i < m_aConnections.GetCount() && !m_bStop; ++i)
    {
        ZRBINRequest* c = m_aConnections[i];
        const bool own = c == m_pBuffer || c == m_pStream;
        if (own)
        {
            if (hosting || !c->IsValid())
                continue;
            // A failed voice connection was closed with its voice; it rests
            // as the message connection does, then opens again with the next
            // voice sent (its first frame names its user). Left on its dead
            // socket, it failed again at every turn and never came back, and
            // this peer's voice was lost for the rest of its session.
            if (c == m_pStream && c->m_iFailureCount > 0)
            {
                c->m_oFailureTimer.Update();
                if (c->m_oFailureTimer.GetElapsed() < VoiceRest())
                    continue;
                c->m_iFailureCount = 0;
            }
            if (c == m_pStream && !c->IsConnected())
            {
                // The voice connection opens once there is voice to send and
                // the host gave this peer its identifier: opened before, it
                // names a user the host has not admitted (a host takes a
                // voice connection only beside its user's admitted message
                // connection), is closed, and is never opened again, so this
                // peer's voice would be lost for the rest of its session.
                bool empty;
                {
                    Thread::ScopedLock lock(c->m_oQueue.Lock());
                    empty = c->m_oQueue.Get(ZRBINSendQueue::kVoice).GetSize() == 0;
                }
                if (empty || m_iLocalUser.load() == 0 || c->IsDead())
                    continue;
            }
        }
        if (c->m_bRemoved)
        {
            if (!own && hosting && !LastInputHandled(c))
                continue;
            if (!own && !(c->m_bParked.load() && KeepsParked(c)))
                DropConnection(i--);
            continue;
        }
        if (hosting && !own && c->IsPending())
        {
            // A hello waiting for the main thread is not the peer's delay
            // while that thread runs no frame (a stall of the game): its
            // time counts from the first frame after it. Only the first
            // hello holds the clock, so a peer that keeps saying hello is
            // still closed in time; meanwhile it holds one place among the
            // waiting, whose cap bounds the descriptors and bytes. The clock
            // starts at the first turn that sees a frame ran: restarted only
            // at turns before it, a stall that ended before this thread's
            // next turn (a busy machine) would count in full, and close a
            // peer the host never could have answered.
            if (c->m_bHelloSeen && !c->m_bHelloClockRuns)
            {
                c->m_oAdmissionTimer.Reset();
                c->m_bHelloClockRuns = c->m_iHelloFrame != m_iMainFrames.load();
            }
            // Nor is the wait for the last input of its user's earlier
            // connection, counted in the host's frames (a gap at most
            // kMaxCountedFrameGap): counted in wall time here, on a host
            // whose frames come further apart the hello was dropped first,
            // and its client had to try again. Either hold ends by
            // fHelloHoldLimit.
            if (c->m_bAwaitsEarlier.load())
                c->m_oAdmissionTimer.Reset();
            c->m_oAdmissionTimer.Update();
            c->m_oHelloTimer.Update();
            const bool held = c->m_bHelloSeen && m_oPolicy.IsHelloHeldTooLong(c->m_oHelloTimer.GetElapsed());
            if (held || c->m_oAdmissionTimer.GetElapsed() >= m_oSettings.fAdmissionTimeout)
            {
                // Which limit was met: the host's game may be what kept it.
                if (held)
                    Log::WarningF(LogCategory::kNetwork,
                                  "Dropped a peer that was not admitted in time : its hello waited %.0f seconds for "
                                  "the host.",
                                  (double)m_oSettings.fHelloHoldLimit);
                else
                    Log::Warning(LogCategory::kNetwork, "Dropped a peer that was not admitted in time.");
                DropConnection(i--);
                continue;
            }
        }
        if (hosting && !own && c->IsAdmitted() && !c->IsStream())
        {
            c->m_oHeardTimer.Update();
            bool quiet = c->m_oHeardTimer.GetElapsed() >= m_oSettings.fQuietTimeout;
            // Bytes waiting in its socket were sent: this host holds them
            // back (its main thread stalls, and the frames read wait for it),
            // and a live user's place is not given to another.
            if (quiet && c->HasBytesWaiting())
            {
                c->m_oHeardTimer.Reset();
                quiet = false;
            }
            c->m_bQuiet = quiet;
        }
        // (A failing connection is connected again below, once it has rested.)
        if (!hosting && !c->IsDead() && !c->IsConnected() && c->m_iFailureCount == 0)
        {
            if (!c->Connect())
            {
                // A voice connection that cannot be made fails as one that
                // failed once made (its voice dropped with its line, a rest,
                // then made again with the next voice): left dead, it ended
                // the session though the message connection was up, blaming
                // that connection; left unfailed, a woken network made it
                // try again at every turn. A stop or a wake-up still asked
                // is no failure.
                if (c == m_pStream && !m_bStop && c->m_iWakeUp.load() != NetSocket::kWakeUpAsked)
                {
                    c->m_bDead = false;
                    c->Fail();
                    ++m_iVoiceConnectFailures;
                    CloseFailedVoice();
                }
                continue;
            }
            if (c == m_pStream)
                m_oVoiceMadeTimer.Reset();
            // The voice connection says no hello: its host learns its user
            // from its first voice frame. The hello goes before what was
            // queued meanwhile (a host takes nothing before it), and alone
            // until the host answers, as on a return: the host may refuse
            // the identifier claimed, and frames sent in its name after the
            // answer would be taken for another user's, and drop the client.
            if (c != m_pStream)
            {
                c->m_bReturning = false;
                c->m_bHelloAnswered = false;
                c->m_bHelloArrived = false;
                c->HoldBehindHello();
                c->m_oFailureTimer.Reset();
            }
        }
        if (!c->IsStream() && c->IsConnected() && (!hosting || c->IsAdmitted()) && c->IdleTimeOut() &&
            !c->m_bPingPending)
        {
            c->ResetIdleTimeOut();
            c->SendSystemMessage(MessageBuilder::kCodePing, c->GetUser());
            c->m_bPingPending = 1;
            c->m_iBytesAtPing = c->GetBytesRead();
            c->m_oPingSent.Reset();
            // A host's kernel takes what its client sends while the host
            // itself is stopped, the client's own pings too: once the ping
            // is taken, that no longer shows the host at work.
            if (!hosting)
                c->m_iPingEnd = c->m_oQueue.GetTaken() + c->m_oQueue.GetQueued();
        }
        // Failures of a client's voice connection cost its voice only, never
        // the session. (A host still drops a failing voice connection of a
        // client: kept, a voice connection its client closed would hold its
        // descriptor, and keep its user from opening another, until the
        // user leaves.)
        if (c != m_pStream && c->m_iFailureCount > 0 && c->m_bReconnected)
        {
            // Connected again, and served meanwhile: back in once the host
            // answered its hello (any other frame, a pong, may come from a
            // host that never admits it). No answer in time is one more
            // failure.
            c->m_oFailureTimer.Update();
            if (c->m_bHelloAnswered.load())
            {
                c->m_iFailureCount = 0;
                c->m_bReconnected = false;
                m_bRefusedBack = false;
            }
            else if (!c->m_bHelloArrived.load() && c->m_oFailureTimer.GetElapsed() >= HelloAnswerWait())
            {
                c->Fail();
                continue;
            }
        }
        else if (c == m_pBuffer && !hosting && c->m_iFailureCount == 0 && c->IsConnected() &&
                 !c->m_bHelloArrived.load())
        {
            // A first connection holds everything after its hello (pings
            // too) until the answer, so a host that accepts and never
            // answers (or never runs a frame) kept this client at server
            // status 1 for good, without a word. No answer in time is a
            // failure, tried again after the rest; past the tries, the
            // session ends with its line. The clock stops when the answer
            // arrives: whether the game has handled it yet is its own pace.
            c->m_oFailureTimer.Update();
            if (c->m_oFailureTimer.GetElapsed() >= HelloAnswerWait())
            {
                c->Fail();
                continue;
            }
        }
        else if (c == m_pBuffer && !hosting && c->m_iFailureCount == 0 && c->IsConnected() && !CheckHostPingAnswer(c))
        {
            c->Fail();
            continue;
        }
        else if (c != m_pStream && c->m_iFailureCount > 0)
        {
            c->m_oFailureTimer.Update();
            if (c->m_oFailureTimer.GetElapsed() < m_oSettings.fFailureDelay)
                continue;
            // Frames that arrived after the failure show the peer works. (The
            // idle timer cannot tell: sending a ping restarts it too.)
            if (c->m_iFramesReceived != c->m_iFramesAtFailure)
                c->m_iFailureCount = 0;
            else if (c->m_iFailureCount > m_oSettings.iMaxFailures)
            {
                if (hosting && !own)
                    DropConnection(i--);
                else
                    c->m_bRemoved = true; // the session ends, with its line (TCP_Run)
                continue;
            }
            else if (c == m_pBuffer && !hosting)
            {
                c->Disconnect();
                if (!c->Connect())
                {
                    // Tried again after the next rest (unless it is dead now);
                    // one waiting for the host's wake-up answer has not
                    // failed yet.
                    if (c->m_iWakeUp.load() != NetSocket::kWakeUpAsked)
                        c->Fail();
                    continue;
                }
                // The hello alone first: the host takes nothing before it,
                // and may give this user another identifier. Join, scene
                // and what this user sent meanwhile follow its answer, in
                // order, as the identifier given.
                c->m_bReturning = c->m_bReturning.load() || c->m_bHelloAnswered.load();
                c->m_bHelloAnswered = false;
                c->m_bHelloArrived = false;
                c->HoldBehindHello();
                c->ResetIdleTimeOut();
                c->m_oFailureTimer.Reset();
                c->m_bReconnected = true;
            }
        }
        if (c->IsDead() || !c->IsConnected())
            continue;
        if (!hosting && c == m_pBuffer)
            KeepPinging();
        pollfd p;
        p.fd = c->GetSocket();
        // A waiting client whose small buffer is full is not read until it
        // is admitted (or dropped), nor a peer whose frames wait for the
        // main thread until they are handled.
        const bool pendingFull =
            c->IsPending() && (u64)c->m_oReceive.GetSize() + c->GetInputBacklog() >= m_oSettings.iMaxPendingBytes;
        p.events = pendingFull || (hosting && !own && !ReadsInput(c)) ? 0 : POLLIN;
        p.revents = 0;
        fds.Add(p);
        which.Add(i);
    }
    if (fds.GetCount() == 0)
    {
        // Nothing left to serve ends a client's worker, except while its
        // buffer connection rests before it connects again: ending then would
        // drop every client at its first failed send or receive, never
        // trying the host again.
        if (!hosting && m_iSearchPort.load() == -1 && !(m_pBuffer->m_iFailureCount > 0 && !m_pBuffer->IsDead()) &&
            m_pBuffer->m_iWakeUp.load() != NetSocket::kWakeUpAsked)
            m_bStop = true;
        m_iLoopDelay = m_iLoopDelay < 9 ? m_iLoopDelay + 1 : 10;
        return;
    }
    // Waits up to 1 ms for the sockets and keeps at least 1 ms between
    // turns: a 100 us wait with no delay after activity, left unchanged
    // while nothing arrives, would spin a core for as long as a
    // connection stays open and quiet.
    poll(fds.GetData(), fds.GetCount(), 1);
    m_iLoopDelay = 1;
    for (u32 k = 0; k < fds.GetCount(); ++k)
    {
        ZRBINRequest* c = m_aConnections[which[k]];
        const short ev = fds[k].revents;
        // A host's peer whose connection fails is dropped at once (it can
        // take nothing more of its queue); a client tries its host again.
        const bool peer = hosting && c->IsRemote();
        // An address's budget is looked at again before each read: its
        // connections polled together would otherwise all read past it.
        const bool reads = !peer || !c->IsAdmitted() || AddressBudget(c) > 0.0;
        const u64 read = c->GetBytesRead();
        // A peer that closed its end with bytes unread here resets the
        // connection: what it sent before (its leave) is read first.
        const bool broken = (ev & (POLLERR | POLLNVAL)) != 0;
        if (broken && reads && (ev & POLLIN))
            c->Receive();
        if (broken || (reads && (ev & (POLLIN | POLLHUP)) && !c->Receive()) || !c->Send())
        {
            if (peer)
                DropFailed(c);
            else
            {
                // Made again and closed before its hello was answered: the
                // host refused it (perhaps for the identifier it claimed).
                if (c == m_pBuffer && c->m_bReconnected && !c->m_bHelloAnswered.load())
                    m_bRefusedBack = true;
                c->Fail();
                if (c == m_pStream)
                {
                    // A host that closes each voice connection at once (it
                    // refuses it) had it made again after every rest, its
                    // rest never doubling: two lines every 5 s for as long
                    // as voice was sent. Closed that soon, it counts as a
                    // connect that failed; one that lasted starts afresh.
                    m_oVoiceMadeTimer.Update();
                    if (m_oVoiceMadeTimer.GetElapsed() < m_oSettings.fFailureDelay)
                        ++m_iVoiceConnectFailures;
                    else
                        m_iVoiceConnectFailures = 0;
                    CloseFailedVoice();
                }
            }
            continue;
        }
        if (peer)
        {
            SpendAddressBudget(c, c->GetBytesRead() - read);
            if (!CheckFrameTime(c) || !CheckQueueTime(c) || !CheckPingAnswer(c))
                c->m_bRemoved = true;
            c->SayHeldDiscards(true, c->m_bRemoved);
        }
    }
    if (hosting)
        LimitTotals();
}

void ZRBINConnectionManager::CloseFailedVoice()
{
    // Voice held back until the connection is made again would come late:
    // it is dropped, and voice is refused until then.
    m_pStream->Disconnect();
    u32 dropped;
    {
        Thread::ScopedLock lock(m_pStream->m_oQueue.Lock());
        dropped = m_pStream->m_oQueue.Get(ZRBINSendQueue::kVoice).GetSize();
        m_pStream->m_oQueue.Clear();
    }
    Log::WarningF(LogCategory::kNetwork,
                  "Lost the voice connection to the host %s:%u (%u bytes of voice dropped) : it is made again with "
                  "the voice sent after %.1f seconds.",
                  m_pStream->GetHostName().CStr(), (unsigned)m_pStream->GetHostPort(), dropped, (double)VoiceRest());
}

f32 ZRBINConnectionManager::VoiceRest() const
{
    // The voice connect runs on the worker, which serves the message
    // connection too: to a port that drops packets, each try held every
    // message up for the connect time-out (about 2 s in every 7 while voice
    // was sent). Each voice connect failed in a row doubles the rest, up to
    // a minute; one made that lasted brings it back.
    f32 rest = m_oSettings.fFailureDelay;
    for (u32 i = 1; i < m_iVoiceConnectFailures && rest < 60.0f; ++i)
        rest *= 2.0f;
    return std::min(rest, std::max(60.0f, m_oSettings.fFailureDelay));
}

void ZRBINConnectionManager::KeepPinging()
{
    // Every 20 s whatever else arrives, so the host's ping delays that
    // scripts read keep following it. The request restarts the timer.
    bool due;
    {
        Thread::ScopedLock lock(m_oPingLock);
        m_oPingTimer.Update();
        due = m_oPingTimer.GetElapsed() > kPingInterval;
    }
    if (due)
        m_pBuffer->SendSystemMessage(MessageBuilder::kCodePing);
}

bool ZRBINConnectionManager::CheckHostPingAnswer(ZRBINRequest* c)
{
    // A host that keeps its socket open and answers nothing (its process
    // stopped or hung) kept its client joined for good, its output filling
    // to its bound and every later record refused, without a word. A
    // host's pongs come from its game's frames, and a game loading a scene
    // runs none for a while: it is given as long as the answer to a hello.
    // A ping held behind the hello until this game handles the answer has
    // not gone yet: its time starts then.
    if (!c->m_bHelloAnswered.load())
    {
        c->m_oPingSent.Reset();
        return true;
    }
    // Bytes of a frame left unfinished answer nothing: the time runs from
    // the last of them (taken as an answer, a host stopped part-way through
    // a frame kept its client for good).
    const u64 read = c->GetBytesRead();
    if (c->m_bPingPending.load() && read != c->m_iBytesAtPing)
    {
        c->m_iBytesAtPing = read;
        c->m_oPingSent.Reset();
    }
    const f32 wait = HelloAnswerWait();
    const f32 seconds = c->PingUnansweredFor();
    if (seconds < 0.0f || seconds < wait)
        return true;
    Log::WarningF(LogCategory::kNetwork,
                  "Lost the host %s:%u : it answered no ping for %.0f seconds (%u bytes queued for it).",
                  c->GetHostName().CStr(), (unsigned)c->GetHostPort(), (double)wait, c->GetQueuedBytes());
    return false;
}

void ZRBINConnectionManager::TCP_Run()
{
    while (!m_bStop)
    {
        if (m_iSearchPort.load() != -1)
        {
            SearchStep();
            if (m_bStop)
                break;
        }
        const bool hosting = m_bHosting.load();
        if ((!hosting && m_iSearchPort.load() == -1 && (!m_pBuffer->IsValid() || m_pBuffer->IsDead())) ||
            m_pStream->IsDead())
        {
            m_bStop = true;
            break;
        }
        if (hosting)
            AcceptClients();
        WorkConnections();
        if (m_iLoopDelay)
            usleep(m_iLoopDelay * 1000);
    }
    if (m_bHosting.load())
        return;
    // A loop that ended by itself ends the server, the kernel's too. One the
    // main thread stopped to change the connections under it leaves the
    // statuses to that change: a client moving to another host keeps the
    // server it was given.
    if (m_bStopAsked.load())
        return;
    // However it came to this (too many failures, or a connection made
    // again that was refused), the user is told.
    if (m_pBuffer->IsValid())
        Log::WarningF(LogCategory::kNetwork, "Gave up the host %s:%u after %u failed connections : the session ends.",
                      m_pBuffer->GetHostName().CStr(), (unsigned)m_pBuffer->GetHostPort(),
                      std::max(m_pBuffer->m_iFailureCount.load(), 1u));
    // Sends are refused from now until a host is chosen again: accepted,
    // they would wait in the queue and go into the next session.
    m_pBuffer->m_bEnded = true;
    m_pStream->m_bEnded = true;
    m_bClaimAfresh = m_bRefusedBack;
    m_bRefusedBack = false;
    DropEndedSessionQueues();
    m_oStatus.EndServer();
}

void ZRBINConnectionManager::DropEndedSessionQueues()
{
    // What was queued for the session that ended is not sent into the next
    // one (choosing the same host again keeps the connections' queues).
    u32 unsent = 0;
    for (ZRBINRequest* r : {m_pBuffer, m_pStream})
    {
        Thread::ScopedLock lock(r->m_oQueue.Lock());
        unsent += r->m_oQueue.Get(ZRBINSendQueue::kMessages).GetSize() +
                  r->m_oQueue.Get(ZRBINSendQueue::kVoice).GetSize();
        r->m_oQueue.Clear();
    }
    if (unsent)
        Log::WarningF(LogCategory::kNetwork, "Dropped %u bytes queued for the host %s:%u : its session ended.", unsent,
                      m_pBuffer->GetHostName().CStr(), (unsigned)m_pBuffer->GetHostPort());
}

} // namespace ClientCore
} // namespace Halvane
