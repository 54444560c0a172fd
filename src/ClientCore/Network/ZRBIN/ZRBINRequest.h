// One connection of the multi-user protocol: the socket, its output queue
// (filled by the main thread under the output lock, drained by the worker)
// and its double-buffered input, with the statuses it shares with the
// network tables.
#pragma once


#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/ZRBIN/ZRBINHostPolicy.h"
#include "ClientCore/Network/ZRBIN/ZRBINListener.h"
#include "ClientCore/Network/ZRBIN/ZRBINSendQueue.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>
#include <initializer_list>

namespace Halvane {
namespace ClientCore {

using EngineCore::Thread;
using EngineCore::Timer;

class ZRBINConnectionManager;
class NetworkManager;

// Statuses shared with the network tables (0 none, 1 pending, 2 connected or
// joined; network 3: LAN search finished).
struct ZRBINStatus
{
    std::atomic<i32> iNetworkStatus{0};
    std::atomic<i32> iServerStatus{0};
    std::atomic<i32> iSessionStatus{0};
    std::atomic<u32> iCurrentServer{0};
    std::atomic<u32> iCurrentSession{0};
    // Counts the ends of a server that the kernel's record must follow too
    // (its server, session and their statuses); the network manager clears
    // the record on the main thread when the count moves.
    std::atomic<u32> iServerEnds{0};
    void ClearServer()
    {
        iServerStatus = 0;
        iSessionStatus = 0;
        iCurrentServer = 0;
        iCurrentSession = 0;
    }
    void EndServer()
    {
        ++iServerEnds;
        ClearServer();
    }
};

// Tunables; tests shorten the times. A host's bounds are in its limits.
struct ZRBINSettings : ZRBINHostLimits
{
    f32 fIdleTimeout = 20.0f;  // seconds without a frame before a ping
    f32 fFailureDelay = 5.0f;  // seconds a failing connection rests
    u32 iMaxFailures = 2;      // more failures than this remove a peer
    // Seconds the sockets of a session that ends have, all together, to
    // take what is still queued and the leave behind it.
    f32 fLeaveWait = 0.5f;
    // Admission of clients whose game differs: by the wildcard identifier
    // of a host, or to the remote-control game. Both off by default.
    bool bAdmitWildcardGame = false;
    bool bAdmitRemoteControl = false;
    // Local IPv4 address (dotted) a LAN search and ping start from; empty:
    // the first interface address.
    String sLocalAddress;
    // Connect (and proxy reply) time-out in milliseconds.
    u32 iConnectTimeoutMs = 2000;
    // Host: local IPv4 address (dotted) to listen on; empty: every interface
    // (a LAN game needs that), "127.0.0.1" for this machine only.
    String sListenAddress;
};

class ZRBINRequest
{
public:
    struct InputSet
    {
        CommandBuffer oAI;
        CommandBuffer oSystem;
        Buffer oStream;
        Thread::Mutex oLock;
    };

    ZRBINRequest(ZRBINConnectionManager* manager, int socket);
    ~ZRBINRequest();
    // Sends what is queued and then the leave of its user, in sends that do
    // not wait, once (the destructor does, unless done): true when all that
    // was queued before the leave went. Under the list lock.
    bool SendLeave();

    // ---- Main thread ----
    // Remote: queued for sending (false: it was not, the peer being dropped
    // or out of memory). Loopback: straight into its own inputs.
    bool SendAIMessages(u32 length, const void* bytes);
    // outcome, when given, says what became of a remote connection's frame.
    bool SendStream(u32 length, const void* bytes, ZRBINSendQueue::Outcome* outcome = nullptr);
    // The system frame of code for this connection's user (or user); false,
    // with a line naming it, when it is refused.
    bool SendSystemMessage(u32 code);
    bool SendSystemMessage(u32 code, u32 user);
    // Move the worker's data into the main-side inputs; true when they hold data.
    bool GetInputSystemMessages();
    bool GetInputAIMessages();
    bool GetInputStream();
    CommandBuffer& GetSystemInput() { return m_oSystemInput; }
    CommandBuffer& GetAIInput() { return m_oAIInput; }
    Buffer& GetStreamInput() { return m_oStreamInput; }

    // ---- Worker ----
    // Transports, by protocol number (only TCP does anything; the others
    // give 0, false, or -1 for Ping, and touch no socket).
    enum Protocol : u32
    {
        kTCP = 1,
        kBLT = 2,
        kPSP = 3,
        kWII = 4,
    };
    bool Connect();
    void Disconnect();
    bool Reconnect();
    void Stop();
    // Listens on port, the listening socket becoming this connection's.
    bool CreateHost(u32 port);
    // One send of the whole buffer, one read into its free space: what the
    // socket call returned.
    int SendData(const Buffer& data);
    int ReceiveData(Buffer& data);
    int GetNetworkError();
    bool TCP_Connect();
    void TCP_Disconnect();
    bool TCP_Reconnect();
    void TCP_Stop();
    bool TCP_CreateHost(u32 port);
    int TCP_SendData(const Buffer& data);
    int TCP_ReceiveData(Buffer& data);
    int TCP_GetNetworkError();
    // A listening TCP socket on port (address: dotted IPv4, empty for any),
    // or -1 with a warning line.
    static int OpenListener(u32 port, const String& address);
    // A client's connection made (or made again after a failure): its
    // hello goes first and alone, what waits behind it is held until the
    // host answers.
    void HoldBehindHello();
    // Main thread, the host's answer handled: the system frames of codes,
    // then what was held, go as this connection's user (the identifier
    // given); false when nothing was held.
    bool ReleaseHeld(std::initializer_list<u32> codes);
    bool Receive();
    bool Send();
    // A relayed frame: remote connections queue it with their user as target
    // (false: it was not, the peer being dropped or out of memory); the
    // loopback takes the record as a message to its user.
    bool SendBroadcastAIMessages(u32 length, const u8* frame, bool fromWorker);
    // Splits complete frames from the front of bytes into the given inputs;
    // returns the bytes consumed. broken is set for a frame this peer must
    // not send (oversize, malformed, or speaking as another user). scan,
    // when given, is how far earlier calls searched the same bytes (the
    // caller drops the bytes consumed from it too).
    u32 SplitWorkingBuffer(const u8* data, u32 size, CommandBuffer& ai, CommandBuffer* system, Buffer* stream,
                           bool fromWorker, bool& broken, MessageBuilder::FrameScan* scan = nullptr);

    // ---- State ----
    bool IsConnected() const { return m_iSocket >= 0; }
    bool Connected() const { return m_iProtocol == kTCP ? m_iSocket >= 0 : !m_sPeerID.IsEmpty(); }
    bool IsDead() const { return m_bRemoved || m_bDead; }
    bool IsValid() const { return m_iHostPort != 0xFFFF && !m_sHostName.IsEmpty() && !(m_sHostName == "LocalHost"); }
    bool IsRemote() const { return m_bRemote; }
    void SetRemote(bool remote) { m_bRemote = remote; }
    bool IsStream() const { return m_bStream; }
    void SetStream(bool stream) { m_bStream = stream; }
    u32 GetUser() const { return m_iUser.load(); }
    void SetUser(u32 user) { m_iUser = user; }
    int GetSocket() const { return m_iSocket; }
    void SetSocket(int socket) { m_iSocket = socket; }
    // Bytes received and not yet split into frames (worker thread).
    Buffer& GetWorkingBuffer() { return m_oReceive; }
    void SetNetworkManager(NetworkManager* network) { m_pNetworkManager = network; }
    NetworkManager* GetNetworkManager() const { return m_pNetworkManager; }
    u32 GetProtocol() const { return m_iProtocol.load(); }
    void SetProtocol(u32 protocol) { m_iProtocol = protocol; }
    // The peer of the other transports; always empty over TCP.
    const String& GetPeerID() const { return m_sPeerID; }
    void SetPeerID(const String& peer) { m_sPeerID = peer; }
    u32 GetPeerAddress() const { return m_iResolvedAddress; }
    // Main thread, the worker stopped: this connection goes to host:port
    // (an empty host: none); leaving its host, it first sends its user's
    // leave behind what is still queued.
    void SetHost(const String& host, u16 port);
    // SetHost for count connections at once: each socket takes what it can
    // without waiting, then all of them share one wait of fLeaveWait for
    // the rest, so that a peer that does not read holds up no other.
    static void SetHosts(ZRBINRequest* const* requests, u32 count, const String& host, u16 port);
    // ICMP echo delay to the address of the last connection, in seconds; -1
    // when not connected or no echo came back (worker thread).
    f32 Ping();
    f32 TCP_Ping();
    const String& GetHostName() const { return m_sHostName; }
    u16 GetHostPort() const { return m_iHostPort; }
    bool HasFailed() const { return m_bHasFailed; }
    u32 GetFailureCount() const { return m_iFailureCount.load(); }
    bool IsAdmitted() const { return m_bAdmitted; }
    // A client connection of a host that has not been admitted yet.
    bool IsPending() const;
    void SetAdmitted(bool admitted)
    {
        m_bAdmitted = admitted;
        if (!admitted)
            m_bDirect = false;
    }
    void ResetIdleTimeOut();
    bool IdleTimeOut();
    // Main thread: asks the worker to restart the idle timer.
    void Touch() { m_bTouched = true; }
    // Bytes reserved for what the peer sends (any thread).
    u32 GetReceiveCapacity() const { return m_iReceiveCapacity.load(); }
    // Bytes received and not yet split into frames: the start of a frame
    // (worker thread).
    u32 GetUnfinishedBytes() const { return m_oReceive.GetSize(); }
    // Bytes queued for the peer, messages and voice (any thread).
    u32 GetQueuedBytes() const { return m_oQueue.GetQueued(); }
    // Bytes read from the socket in all (worker thread).
    u64 GetBytesRead() const { return m_iBytesRead; }
    // Main thread: nothing waits in its inputs, nor in either set.
    bool HoldsNoInput();

private:
    friend class ZRBINConnectionManager;

    bool ConnectToProxy(int socket, const std::atomic<bool>* stop);
    bool RouteFrame(const u8* frame, const MessageBuilder::FrameInfo& info, CommandBuffer& ai, CommandBuffer* system,
                    Buffer* stream, bool fromWorker);
    // Whether the worker leaves a frame to the main thread (in the system
    // input, in order) rather than route it itself.
    bool DefersToMainThread(bool hosting, bool fromWorker, const CommandBuffer* system) const;
    // Why a relayed message is lost: its receiver is not in the session,
    // is being dropped, or the host found no memory for its copy.
    enum Loss : u8
    {
        kReceiverAbsent,
        kReceiverDropped,
        kNoMemory,
        kLosses,
    };
    // Messages lost, said once a batch (a read of the worker, a turn of the
    // main thread) and a sender, frame kind, record type, receiver and
    // reason: the worker's and the main thread's, each on its own thread.
    struct Discards
    {
        u32 iCount = 0;
        u8 iKind = 0;
        u8 iType = 0;
        u8 iLoss = 0;
        u32 iFrom = 0;
        u32 iTarget = 0;
        // Lines said in the current second, and messages lost past them.
        u32 iLines = 0;
        u32 aHeld[kLosses] = {};
        Timer oSecond;
    };
    // A frame of kind with a record of type from user from to user target,
    // lost.
    void NoteDiscard(bool fromWorker, u8 kind, u8 type, u32 from, u32 target, Loss why);
    void SayDiscards(bool fromWorker);

public:
    // Says the messages lost past a second's lines once that second is
    // over (or now, when forced).
    void SayHeldDiscards(bool fromWorker, bool force);

private:
    // Appends a record as a message to user (type 17, its target user).
    static void AddLocalRecord(CommandBuffer& ai, const u8* record, u32 n, u32 user);
    InputSet& WorkerSet() { return m_aSets[m_iWorkerSet.load() ? 0 : 1]; }
    InputSet& MainSet() { return m_aSets[m_iWorkerSet.load() ? 1 : 0]; }
    void DrainMainSet();
    int SendNow(const u8* data, u32 length);
    // SetHosts' steps: the leave owed to the host left for host:port is
    // queued (true when one is); what waits is sent without waiting (true:
    // all went, or the socket failed); a line says what did not go within
    // waited seconds; and the host is changed.
    bool QueueLeave(const String& host, u16 port);
    bool SendLeaveRest();
    void EndLeave(f32 waited);
    void ChangeHost(const String& host, u16 port);
    // Under the queue's lock: sends at most most bytes from the front of
    // output, taking what went; whether all of them went.
    bool SendOutput(ZRBINSendQueue::Output output, u32 most);
    void Fail();
    // Receive storage: room for the next read, growing with what the peer
    // sent, never past limit; and back to one read's worth once the bytes
    // held need less.
    bool MakeReceiveRoom(u32 limit);
    void TrimReceive();
    // Queues a frame for the peer (a relayed one with this connection's user
    // as its target), by the queue's rule: false when it is not queued (the
    // peer is dropped for it, with a line, or the frame was voice past its
    // bound, or a client's output is full). The first spare bytes queued do
    // not count against the bound. outcome, when given, says what became of
    // it (kGivenUp for a peer removed already).
    bool QueueFrame(ZRBINSendQueue::Output output, u32 length, const void* bytes, bool retarget, u32 spare = 0,
                    ZRBINSendQueue::Outcome* outcome = nullptr);
    // Host, under the queue's lock: this peer goes, its queue given up at
    // once, with a line naming its user, its bytes queued and why (none
    // when why is null).
    void Drop(const char* why);
    // Received frames waiting in the set the worker fills (worker thread).
    u32 GetInputBacklog();
    // Bytes the peer sent wait in the socket, not read yet (worker thread).
    bool HasBytesWaiting() const;
    // Bytes the socket took that the peer has not acknowledged yet (sent or
    // not); 0 without a socket.
    u32 GetSocketUnacknowledged() const;
    // Whether the socket holds bytes its peer has not acknowledged and may
    // still get (the connection is neither reset nor closed).
    bool IsDelivering() const;
    // Bytes of its queue the peer has taken in all: what its socket took,
    // less what is still there unsent or unacknowledged.
    u64 GetBytesTakenByPeer() const;
    // Worker: seconds the pending ping has gone unanswered; negative when
    // none is pending or the peer answered. Any byte from the peer answers
    // (a frame on its way too), and bytes waiting unread; the time restarts
    // whenever the peer takes more of what was sent to it before it took
    // m_iPingEnd bytes: a slow but honest reader, with the ping behind a
    // long queue, has not failed.
    f32 PingUnansweredFor();
    // Host, main thread: the messages and system frames old still holds for
    // its user (whole frames, in order) are queued here; old is given up.
    void TakeQueueOf(ZRBINRequest& old);
    // Host, main thread: once every frame the worker left to the main thread
    // is handled, the worker routes this admitted connection's frames
    // itself (before, they would pass those still waiting).
    void RouteDirectlyOnceCaughtUp();

    ZRBINConnectionManager* m_pManager;
    NetworkManager* m_pNetworkManager = nullptr;
    std::atomic<u32> m_iProtocol{kTCP};
    String m_sPeerID;
    std::atomic<u8> m_bPingPending{0};
    // Worker: the bytes read when the pending ping was sent, and the time
    // since.
    u64 m_iBytesAtPing = 0;
    Timer m_oPingSent;
    // Worker: what the peer had taken at the last look while its ping was
    // pending, and what it has taken once it took the ping (a host's peer:
    // never, the ping may wait behind a long queue in its socket).
    u64 m_iTakenAtPingLook = 0;
    u64 m_iPingEnd = ~0ull;
    std::atomic<bool> m_bTouched{false};
    std::atomic<bool> m_bRemote{true};
    std::atomic<bool> m_bStream{false};
    std::atomic<bool> m_bAdmitted{false};
    // Host: the worker routes this connection's messages itself (see
    // RouteDirectlyOnceCaughtUp); until then they wait for the main thread.
    std::atomic<bool> m_bDirect{false};
    // Client: the host answered the hello of this connection (main thread
    // sets it; the worker clears it when it connects again).
    std::atomic<bool> m_bHelloAnswered{false};
    // Client: the host's answer to this connection's hello has arrived (the
    // worker sets it as it reads the frame, and clears it when it connects
    // again). The answer time-outs look at this, not at m_bHelloAnswered: a
    // game that runs no frame for a while (a scene load at join) has not
    // handled an answer that came in time, and failing that connection gave
    // its user a second identifier.
    std::atomic<bool> m_bHelloArrived{false};
    // Client: this connection was made again after one whose hello the host
    // had answered (its user comes back, and joins again). The worker sets it
    // before the hello goes, and nothing changes it until the next connect:
    // the failure count, which the worker clears once it sees the answer,
    // could be cleared while the main thread is still handling that answer.
    std::atomic<bool> m_bReturning{false};
    std::atomic<u32> m_iUser{0};
    Buffer m_oReceive;
    MessageBuilder::FrameScan m_oReceiveScan; // how far m_oReceive was searched
    std::atomic<u32> m_iReceiveCapacity{0};
    Timer m_oIdleTimer;
    Timer m_oFailureTimer;
    Timer m_oAdmissionTimer; // host: from the accept
    Timer m_oFrameTimer;     // since the first byte of the unfinished frame
    Timer m_oByteTimer;      // since bytes last arrived
    std::atomic<u32> m_iFailureCount{0}; // read by the main thread too
    u32 m_iFramesReceived = 0;  // complete frames so far
    u32 m_iFramesAtFailure = 0; // the count at the last failure
    bool m_bReconnected = false; // connected again since the last failure
    // Host: hellos of a waiting client that the worker passed on and the
    // main thread has not handled yet; such a client is not closed to make
    // room for others. A count, as a second hello may come in while the
    // main thread handles the first.
    std::atomic<u32> m_iHellosWaiting{0};
    // Host, worker: the main thread's frame count when the first hello of
    // this waiting client was passed on (set once hello is seen).
    bool m_bHelloSeen = false;
    u32 m_iHelloFrame = 0;
    // Host, worker: a frame has run since that hello, and the admission
    // time counts.
    bool m_bHelloClockRuns = false;
    Timer m_oHelloTimer; // worker: since that hello (see fHelloHoldLimit)
    // Host: the main thread holds this waiting client's hello until the
    // last input of its user's earlier connection is handled (main thread
    // sets it; the worker stops the admission clock meanwhile).
    std::atomic<bool> m_bAwaitsEarlier{false};
    CommandBuffer m_oSystemInput;
    CommandBuffer m_oAIInput;
    // Host, main thread: the AI input holds messages left for the next
    // frames (past a frame's share); nothing more is taken until they go.
    bool m_bAICarried = false;
    Buffer m_oStreamInput;
    Buffer m_oScratch;
    InputSet m_aSets[2];
    Discards m_aDiscards[2]; // main thread, worker
    std::atomic<u8> m_iWorkerSet{1};
    // What waits for the socket, and its bound.
    ZRBINSendQueue m_oQueue;
    // Bytes the peer had taken from its queue when the worker last saw it
    // take some while bytes were queued, timed since.
    u64 m_iTakenAtMark = 0;
    bool m_bUnreadTimed = false;
    Timer m_oUnreadTimer;
    u64 m_iBytesRead = 0; // worker
    String m_sHostName;
    u16 m_iHostPort = 0xFFFF;
    int m_iSocket = -1;
    bool m_bHasFailed = false;
    std::atomic<bool> m_bRemoved{false};
    std::atomic<bool> m_bDead{false};
    // The client's session ended by itself: sends are refused until a host
    // is chosen again (or hosting begins).
    std::atomic<bool> m_bEnded{false};
    u32 m_iResolvedAddress = 0;
    // The host's wake-up answer for the next connection (NetSocket::WakeUp).
    std::atomic<u8> m_iWakeUp{0};
    // The user of this connection has left the session (its leave was sent,
    // or handled): its end is not told as a second leave.
    std::atomic<bool> m_bLeft{false};
    bool m_bLeaveSent = false; // SendLeave ran (list lock)
    // The leave owed to the host left is queued (QueueLeave; queue lock):
    // SendLeave sends what is left of the queue without adding another.
    bool m_bLeaveQueued = false;
    // Main thread: its last leave went out with bytes queued, or held
    // unacknowledged by its socket as the connection closed with input
    // unread (EndLeave): its client missed them and the leave.
    bool m_bLeaveUnsure = false;
    // Host, worker: the last of its user's joins and leaves read from this
    // connection is a leave (it may still wait for the main thread).
    std::atomic<bool> m_bLeaveRead{false};
    // Host, main thread: this host gave the user its identifier (kept by a
    // returning client's new connection).
    bool m_bGivenHere = false;
    // Host: its connection failed; kept, without a socket, for its queue
    // (its user's leave told once), until its client returns or the wait
    // ends (worker sets it; timed from then).
    std::atomic<bool> m_bParked{false};
    // Host: removed, it is read no more; the worker asks the main thread to
    // handle what it read whole before (see LastInputHandled), which says
    // when it has.
    std::atomic<bool> m_bLastInputAsked{false};
    std::atomic<bool> m_bLastInputDone{false};
    // Main thread: the manager's frame seconds when this frame first saw
    // the ask (negative: not yet), and whether it handled any of that input
    // (took a frame of it, or the game took records).
    f64 m_dLastInputFrom = -1.0;
    bool m_bLastInputSome = false;
    // Its user's leave was told (worker; the main thread reads it).
    std::atomic<bool> m_bParkTold{false};
    // Worker: the host's frame time (m_dFrameSeconds) when it was kept.
    f64 m_dParkedFrom = 0.0;
    // Host, main thread: voice relayed to it was refused, and none taken
    // since (a run of refusals), and whether that run was said.
    bool m_bVoiceRefused = false;
    bool m_bVoiceRunSaid = false;
    // Host, main thread: since the last such line (a reader that takes a
    // little now and then would have one every few frames), and the voice
    // frames refused since then that it did not name.
    bool m_bVoiceRefusalSaid = false;
    Timer m_oVoiceRefusalTimer;
    u32 m_iVoiceRefusedSince = 0;
    // Since the last refusal counted there (a run that goes on has one
    // several times a second).
    Timer m_oVoiceCountedTimer;
    // Says the voice refusals counted since the last line, if any (under
    // the list lock: the main thread counts them).
    void SayHeldVoiceRefusals();
    // Host: Drop gave its queue up (its client may not take it back).
    std::atomic<bool> m_bQueueGivenUp{false};
    // Host: no byte came for fQuietTimeout (worker sets it, from its timer).
    std::atomic<bool> m_bQuiet{false};
    Timer m_oHeardTimer; // worker: since a byte was last read
    // Worker: the frame that breaks this peer was named with its own line
    // (a voice connection's message, a frame as another user).
    bool m_bFaultSaid = false;
};

} // namespace ClientCore
} // namespace Halvane
