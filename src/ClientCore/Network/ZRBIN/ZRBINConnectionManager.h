// Transport of the multi-user protocol over TCP. One worker thread owns every
// socket: the listening socket and one connection per client when hosting,
// or the buffer (system and AI frames) and stream (voice) connections to the
// host. The main thread queues outgoing frames under a connection's output
// lock and drains what the worker received once per frame, through two input
// sets per connection used as a double buffer, with try-locks only.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/ZRBIN/ZRBINHostPolicy.h"
#include "ClientCore/Network/ZRBIN/ZRBINListener.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>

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

    // ---- Main thread ----
    // Remote: queued for sending (false: it was not, the peer being dropped
    // or out of memory). Loopback: straight into its own inputs.
    bool SendAIMessages(u32 length, const void* bytes);
    void SendStream(u32 length, const void* bytes);
    // The system frame of code for this connection's user (or user).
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
    bool Connect();
    void Disconnect();
    bool Receive();
    bool Send();
    // A relayed frame: remote connections queue it with their user as target;
    // the loopback takes the record as a message to its user.
    void SendBroadcastAIMessages(u32 length, const u8* frame, bool fromWorker);
    // Splits complete frames from the front of bytes into the given inputs;
    // returns the bytes consumed. broken is set for a frame this peer must
    // not send (oversize, malformed, or speaking as another user).
    u32 SplitWorkingBuffer(const u8* data, u32 size, CommandBuffer& ai, CommandBuffer* system, Buffer* stream,
                           bool fromWorker, bool& broken);

    // ---- State ----
    bool IsConnected() const { return m_iSocket >= 0; }
    bool IsDead() const { return m_bRemoved || m_bDead; }
    bool IsValid() const { return m_iHostPort != 0xFFFF && !m_sHostName.IsEmpty() && !(m_sHostName == "LocalHost"); }
    bool IsRemote() const { return m_bRemote; }
    void SetRemote(bool remote) { m_bRemote = remote; }
    bool IsStream() const { return m_bStream; }
    void SetStream(bool stream) { m_bStream = stream; }
    u32 GetUser() const { return m_iUser.load(); }
    void SetUser(u32 user) { m_iUser = user; }
    int GetSocket() const { return m_iSocket; }
    u32 GetPeerAddress() const { return m_iResolvedAddress; }
    void SetHost(const String& host, u16 port);
    // ICMP echo delay to the address of the last connection, in seconds; -1
    // when not connected or no echo came back (worker thread).
    f32 Ping();
    const String& GetHostName() const { return m_sHostName; }
    u16 GetHostPort() const { return m_iHostPort; }
    bool HasFailed() const { return m_bHasFailed; }
    u32 GetFailureCount() const { return m_iFailureCount.load(); }
    bool IsAdmitted() const { return m_bAdmitted; }
    // A client connection of a host that has not been admitted yet.
    bool IsPending() const;
    void SetAdmitted(bool admitted) { m_bAdmitted = admitted; }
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
    u32 GetQueuedBytes() const { return m_iQueued.load(); }

private:
    friend class ZRBINConnectionManager;

    bool ConnectToProxy(int socket);
    bool RouteFrame(const u8* frame, const MessageBuilder::FrameInfo& info, CommandBuffer& ai, CommandBuffer* system,
                    Buffer* stream, bool fromWorker);
    // Whether the worker leaves a frame to the main thread (in the system
    // input, in order) rather than route it itself.
    bool DefersToMainThread(bool hosting, bool fromWorker, const CommandBuffer* system) const;
    // Appends a record as a message to user (type 17, its target user).
    static void AddLocalRecord(CommandBuffer& ai, const u8* record, u32 n, u32 user);
    InputSet& WorkerSet() { return m_aSets[m_iWorkerSet.load() ? 0 : 1]; }
    InputSet& MainSet() { return m_aSets[m_iWorkerSet.load() ? 1 : 0]; }
    void DrainMainSet();
    int SendNow(const u8* data, u32 length);
    // Under the output lock: sends at most most bytes from the front of the
    // output (1: the stream output), taking what went; whether all of them
    // went.
    bool SendOutput(u32 output, u32 most);
    void Fail();
    // Receive storage: room for the next read, growing with what the peer
    // sent, never past limit; and back to one read's worth once the bytes
    // held need less.
    bool MakeReceiveRoom(u32 limit);
    void TrimReceive();
    // Queues a frame for the peer (a relayed one with this connection's user
    // as its target); false when it is not queued: the peer is being
    // dropped, or its queue or all queues are full.
    bool QueueFrame(Buffer& out, u32 length, const void* bytes, bool retarget);
    // Under the output lock: the queued count and the manager's total follow
    // the outputs; storage well beyond what is queued goes back.
    void RecountQueued();
    // Under the output lock: empties the outputs for good (the peer is
    // dropped); false when that was done already.
    bool GiveUpQueue();
    // Received frames waiting in the set the worker fills (worker thread).
    u32 GetInputBacklog();
    // Host, under the output lock: the bytes of sender's frames in the
    // outputs; output's queue grows by n bytes of sender's, or the peer took
    // n bytes from its front.
    u32 QueuedFrom(u32 sender) const;
    void AddQueuedRun(u32 output, u32 sender, u32 n);
    void TakeQueuedRuns(u32 output, u32 n);

    ZRBINConnectionManager* m_pManager;
    std::atomic<u8> m_bPingPending{0};
    std::atomic<bool> m_bTouched{false};
    std::atomic<bool> m_bRemote{true};
    std::atomic<bool> m_bStream{false};
    std::atomic<bool> m_bAdmitted{false};
    std::atomic<u32> m_iUser{0};
    Buffer m_oReceive;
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
    CommandBuffer m_oSystemInput;
    CommandBuffer m_oAIInput;
    Buffer m_oStreamInput;
    Buffer m_oScratch;
    InputSet m_aSets[2];
    std::atomic<u8> m_iWorkerSet{1};
    CommandBuffer m_oOutput;
    Buffer m_oStreamOutput;
    Thread::Mutex m_oOutputLock;
    // Under the output lock: bytes left of the stream output's front frame,
    // of which the socket took part (0: it begins a frame).
    u32 m_iStreamFrameLeft = 0;
    // Host: what the outputs hold, as counted in the manager's total; the
    // outputs are given up once the peer is dropped for them (both under
    // the output lock).
    std::atomic<u32> m_iQueued{0};
    bool m_bQueueGivenUp = false;
    // Host, under the output lock: whose frames each output holds, in order
    // (runs of one sender's bytes, the first at m_aRunHead), and how many
    // bytes of each sender's the outputs hold together.
    struct QueuedRun
    {
        u32 iSender;
        u32 iBytes;
    };
    Array<QueuedRun> m_aRuns[2];
    u32 m_aRunHead[2] = {0, 0};
    Array<QueuedRun> m_aQueuedBy;
    // Bytes the peer has taken from its outputs in all (the worker counts
    // them), and the count when the worker last saw it take some while
    // bytes were queued, timed since.
    u64 m_iTaken = 0;
    u64 m_iTakenAtMark = 0;
    bool m_bUnreadTimed = false;
    Timer m_oUnreadTimer;
    // Host: this peer's user is over its share of a queue, or its address
    // of the total, and is not read until they drain (the worker sets it).
    std::atomic<bool> m_bOverShare{false};
    String m_sHostName;
    u16 m_iHostPort = 0xFFFF;
    int m_iSocket = -1;
    bool m_bHasFailed = false;
    std::atomic<bool> m_bRemoved{false};
    std::atomic<bool> m_bDead{false};
    u32 m_iResolvedAddress = 0;
    // The host's wake-up answer for the next connection (NetSocket::WakeUp).
    std::atomic<u8> m_iWakeUp{0};
    // The user of this connection has left the session (its leave was sent,
    // or handled): its end is not told as a second leave.
    std::atomic<bool> m_bLeft{false};
};

class ZRBINConnectionManager : public Thread, public SystemFrameSource
{
public:
    // The fixed game identifier that admits clients of any game (when the
    // setting allows it).
    static const u32 kWildcardGameID = 0x5A5A0001u;
    static const char* const kRemoteControlGame;
    static const u32 kMaxUsers = 4096;

    ZRBINConnectionManager();
    ~ZRBINConnectionManager() override;

    void SetListener(ZRBINListener* listener) { m_pListener = listener; }
    void SetNetworkManager(NetworkManager* network) { m_pNetworkManager = network; }
    NetworkManager* GetNetworkManager() const { return m_pNetworkManager; }
    // Set before the worker runs.
    ZRBINSettings& Settings() { return m_oSettings; }
    // SOCKS 4 proxy tried when a host cannot be reached directly; an empty
    // host for none. Any thread.
    void SetProxy(const String& host, i32 port);
    void GetProxy(String& host, i32& port);
    ZRBINStatus& Status() { return m_oStatus; }

    // ---- Main thread ----
    void RunOneFrame();
    void Reset();
    // Hosts on port. Port 0 or 0xFFFF ends hosting and any connection to a
    // host (true). False when the port cannot be listened on.
    bool CreateHost(u32 port);
    // Connects as a client to host:port; an empty host or port 0xFFFF ends
    // the connection.
    void SetHost(const String& host, u32 port);
    bool IsHosting() const override { return m_bHosting.load(); }
    u16 GetHostPort() const { return m_iHostPort; }
    void SearchLANServerOnPort(u32 port);
    i32 GetSearchPort() const { return m_iLastSearchPort; }
    // Name of the hosted server ("address:port").
    String GetServerName() const { return GetHostServerName(); }
    // A scene message of the local user to the users of its scene (host) or
    // to the host (client).
    bool SendSceneMessage(u32 length, const u8* frame, u32 scene);
    // Servers found by the LAN search since the last call (dotted addresses).
    void TakeFoundServers(Array<String>& out);

    // Sends to a user: its buffer connection (the host's for a client).
    bool SendAIMessagesToUser(u32 user, u32 length, const void* bytes);
    bool SendStreamToUser(u32 user, u32 length, const void* bytes);
    bool SendSystemMessage(u32 code);
    bool SendSystemMessageToUser(u32 user, u32 code);
    void BroadcastSystemMessage(u32 code, u32 user, u32 skipUser);

    // Users the host (or, for a client, the host's messages) made known,
    // with their scenes.
    u32 GetLocalUserID() const override { return m_iLocalUser.load(); }
    void SetLocalUserID(u32 user);
    // The user the host's game speaks as (main thread): a host's own local
    // user; for a client, the user of the first scene frame its host sends
    // after echoing the client's join, which is the host's own (the host
    // answers a join with its own user's scene before any other's). False
    // while a client has not joined a session.
    bool GetHostUserID(u32& user) const;
    bool HasUser(u32 user) const;
    u32 GetConnectionCount();
    // Connections of clients not admitted yet, the receive bytes they hold
    // reserved, and their hellos that wait for the main thread.
    u32 GetPendingConnectionCount(u32* reservedBytes = nullptr, u32* waitingHellos = nullptr);
    // Receive bytes every connection holds reserved, admitted or not.
    u64 GetReceiveReserve();
    // The caps in force while hosting: the settings', lowered to what the
    // descriptor limit allows.
    u32 GetUserCap() const { return m_oPolicy.GetUserCap(); }
    u32 GetPendingCap() const { return m_oPolicy.GetPendingCap(); }
    // Bytes queued for peers, all connections together (any thread).
    u64 GetQueuedBytes() const { return m_iQueuedTotal.load(); }
    // A client's last ping delay in seconds (-1 before the first answer);
    // each answer is also told to the listener.
    f32 GetLastPing() const { return m_fLastPing.load(); }

    // SystemFrameSource
    // The listener's game, as last read on the main thread.
    u32 GetGameID() const override { return m_iGameIDCache.load(); }
    bool GetCurrentSessionName(String& name) const override;
    u32 GetRemoteUserCount() const override;
    u32 GetUserScene(u32 user) const override;
    bool GetSoundDiffusionList(Array<u32>& users) const override
    {
        return m_pListener && m_pListener->GetSoundDiffusionList(users);
    }
    void OnPingRequestWritten() const override;

    // ICMP echo from local to address (network order), in seconds; -1 when
    // none came back or no raw ICMP socket may be opened.
    f32 Ping(u32 localAddress, u32 address, u32 timeoutMs);
    static u16 Checksum(const void* bytes, u32 length);
    // The first IPv4 interface address that is not a loopback one, else the
    // first loopback one (network order); all bits set for none.
    static u32 GetLocalAddress();
    // 10.x.x.x, 172.16.0.0 to 172.31.255.255, 192.168.0.x and 192.168.1.x.
    static bool IsPrivateAddress(u32 address);
    // LAN search: the address probed from local at index (1 to 246; 127 is
    // passed over, so index may move on), or 0 when local is not private.
    static u32 GetSearchCandidate(u32 local, u32& index);
    // Whether a host of the multi-user protocol answers at candidate:port
    // (an echo, a connection, a ping frame answered); worker thread.
    bool ProbeSearchCandidate(u32 local, u32 candidate, u16 port);

    // ---- Worker side (also used by requests) ----
    ZRBINRequest* GetBufferRequestForUser(u32 user);
    ZRBINRequest* GetStreamRequestForUser(u32 user);
    // localInput: where the host's own user takes its copy (a relay, in the
    // sender's input); null: the loopback's own input.
    void BroadcastAIMessages(u32 length, const u8* frame, u32 skipUser, u32 sceneFilter, bool fromWorker,
                             CommandBuffer* localInput = nullptr);
    ZRBINRequest* GetBufferRequest() { return m_pBuffer; }
    ZRBINRequest* GetStreamRequest() { return m_pStream; }

protected:
    int Run() override;

private:
    friend class ZRBINRequest;
    class MainListLock;

    // Main thread: the listener's session name and scene, for frames the
    // worker also writes.
    void RefreshListenerCache();
    // The buffer and stream connections take the game's local user, when
    // the listener knows it.
    void TakeListenerLocalUser();
    void StopWorker();
    void StartWorker();
    // Main thread: the host's wake-up service answers the connections that
    // asked for it (or, asked for, the one about to connect).
    void AnswerWakeUps();
    u8 AskWakeUp();
    void TCP_Run();
    void SearchStep();
    void AcceptClients();
    bool TurnAwayNewcomer(int error);
    void FitCapsToDescriptors();
    void WorkConnections();
    void KeepPinging();
    // Host bounds the worker keeps while connections are worked (false: c
    // is dropped): its unfinished frame overdue, its queue not read at all
    // for too long.
    bool CheckFrameTime(ZRBINRequest* c);
    // Whether c is read this turn: not while its frames wait for the main
    // thread (and that time does not count against its unfinished frame),
    // nor to begin a frame while unfinished frames are past their bound,
    // nor while its user is over its share of what is queued for peers.
    bool ReadsInput(ZRBINRequest* c);
    // Once a turn: past the bound on unfinished frames, who is dropped; and
    // the senders over their share of the queues.
    void LimitTotals();
    void LimitSenders();
    bool CheckQueueTime(ZRBINRequest* c);
    // Room for n more voice bytes in all queues (false: the frame is not
    // queued).
    bool ReserveQueued(u32 n);
    void DropConnection(u32 index);
    // The voice connections of user, closed with its message connection.
    void CloseVoiceOf(u32 user);
    // Admitted users, or those connected from address (network order).
    static const u32 kAnyAddress = 0xFFFFFFFFu;
    u32 CountAdmittedUsers(u32 address = kAnyAddress) const;
    // Each handles at most the frames of one turn and leaves the rest, in
    // order; false when frames were left.
    bool ProcessSystem(ZRBINRequest* request);
    // Host: whether a frame a client sent counts (main thread).
    bool TakesFromPeer(const ZRBINRequest* request, const MessageBuilder::FrameInfo& f) const;
    // Whether a turn begun when queuedAtStart frames had been queued for
    // peers has made the host queue its share of a frame's.
    bool TurnSpent(u32 queuedAtStart) const;
    // Host, main thread: whether this frame's time for handling is spent.
    bool FrameWorkSpent() const;
    void ProcessAIMessages(ZRBINRequest* request);
    bool ProcessStream(ZRBINRequest* request);
    // A voice frame to the users of receivers (sorted).
    void SendVoice(const Array<u32>& receivers, u32 length, const u8* frame);
    void HandleHostSystem(ZRBINRequest* request, const MessageBuilder::FrameInfo& f, const u8* payload);
    void HandleClientSystem(const MessageBuilder::FrameInfo& f, const u8* payload);
    void AdmitClient(ZRBINRequest* request, u32 claimed, bool voice);
    // A waiting connection whose first frame is a voice frame: admitted as
    // its user's voice connection, or closed (false).
    bool AdmitVoice(ZRBINRequest* request);
    void AddUser(u32 user, u32 scene);
    void RemoveUser(u32 user);
    // Main thread: the session ended; every user but the local one leaves.
    void ForgetRemoteUsers();
    // The listening socket closes; the session hosted goes on.
    void CloseListener();
    void EndHosting();
    void CreateLocalConnections();
    void FreeConnections();
    void InjectLeave(u32 user);
    u32 NextFreeUserID();
    String GetHostServerName() const;

    ZRBINListener* m_pListener = nullptr;
    NetworkManager* m_pNetworkManager = nullptr;
    ZRBINSettings m_oSettings;
    ZRBINStatus m_oStatus;
    int m_iListenSocket = -1;
    u16 m_iHostPort = 0xFFFF;
    ZRBINRequest* m_pBuffer = nullptr;
    ZRBINRequest* m_pStream = nullptr;
    Array<ZRBINRequest*> m_aConnections;
    Thread::Mutex m_oListLock;
    mutable Timer m_oPingTimer;
    mutable Thread::Mutex m_oPingLock;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bStopAsked{false}; // set while the main thread stops the worker
    std::atomic<bool> m_bHosting{false};
    std::atomic<i32> m_iSearchPort{-1};
    u32 m_iSearchIndex = 1;
    i32 m_iLastSearchPort = -1;
    u32 m_iLoopDelay = 0;
    std::atomic<u32> m_iLocalUser{0};
    u32 m_iNextUser = 0;
    EngineCore::IntegerHashTable<u32, 0> m_oUsers; // user -> scene (main thread)
    Thread::Mutex m_oUsersLock;                    // the worker reads scenes when relaying
    Buffer m_oScratch;
    std::atomic<f32> m_fLastPing{-1.0f};
    Thread::Mutex m_oFoundLock;
    Array<String> m_aFound;
    std::atomic<bool> m_bWorkerFailed{false};
    bool m_bRefusingPeers = false; // worker: the pending cap was logged
    bool m_bCrowded = false;       // worker: closing silent peers was logged
    bool m_bOutOfDescriptors = false; // worker: a failing accept was logged
    bool m_bFull = false;             // main thread: refusing users was logged
    // Host: kept open so that, with no descriptor left, one can be freed to
    // accept a newcomer and close it at once (worker while hosting).
    int m_iSpareDescriptor = -1;
    ZRBINHostPolicy m_oPolicy;                 // set by CreateHost
    std::atomic<u32> m_iMainFrames{0};         // frames the main thread ran with the list
    std::atomic<u64> m_iQueuedTotal{0};        // bytes queued, all connections
    bool m_bUnfinishedOver = false;            // worker: unfinished frames past their bound
    // Worker, past that bound: each admitted connection's share of it, and
    // the connection over its share that is read all the same (compared
    // only, never followed).
    u32 m_iUnfinishedShare = 0;
    const ZRBINRequest* m_pFinishing = nullptr;
    std::atomic<u32> m_iFramesQueued{0};       // frames queued for peers, counted on
    // Host, main thread: the time its frame has spent handling frames, and
    // the connection the next frame starts with (compared only, never
    // followed).
    mutable Timer m_oFrameWorkTimer;
    const ZRBINRequest* m_pNextTurn = nullptr;
    Thread::Mutex m_oProxyLock;
    String m_sProxyHost;
    i32 m_iProxyPort = 1080;
    bool m_bInFrame = false;            // main thread holds the list lock
    bool m_bPendingDisconnect = false;  // a client told to leave by its host
    // Client, main thread: the host's user (see GetHostUserID), and whether
    // the next scene frame names it (the client's join was just echoed).
    u32 m_iHostUser = 0;
    bool m_bHostUserKnown = false;
    bool m_bHostUserNext = false;
    u32 m_iServerEndsSeen = 0;          // main thread: server ends whose users left
    String m_sSessionCache;             // listener values the worker may need
    u32 m_iLocalSceneCache = 0;
    std::atomic<u32> m_iGameIDCache{0};
    // Host: user -> receivers, sorted, each once.
    EngineCore::IntegerHashTable<Array<u32>, 0> m_oVoiceLists;
};

} // namespace ClientCore
} // namespace Halvane
