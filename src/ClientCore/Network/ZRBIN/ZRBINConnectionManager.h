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
#include "ClientCore/Network/ZRBIN/ZRBINRequest.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CommandBuffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>

namespace Halvane {
namespace ClientCore {

class NetworkManager;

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
    // Handed to the buffer and stream connections too.
    void SetNetworkManager(NetworkManager* network);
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
    // Whether a host on port could listen now (the port is tried and let go).
    bool CanListenOn(u32 port) const;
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
    // sender's input); null: the loopback's own input. A copy no memory was
    // found for is noted as lost by sender's connection.
    void BroadcastAIMessages(u32 length, const u8* frame, u32 skipUser, u32 sceneFilter, bool fromWorker,
                             ZRBINRequest* sender, CommandBuffer* localInput = nullptr);
    // The same searches by the peer identifier of the other transports.
    ZRBINRequest* GetBufferRequestFromPeerID(const String& peer);
    ZRBINRequest* GetStreamRequestFromPeerID(const String& peer);
    // Voice frames as BroadcastAIMessages relays messages, over the stream
    // connections, each queued unchanged (through its send queue's bound).
    void BroadcastStream(u32 length, const u8* frame, u32 skipUser, u32 sceneFilter);
    // Transport by protocol number (ZRBINRequest::Protocol), given to the
    // buffer and stream connections; only TCP runs. Set before the worker
    // runs.
    u32 GetProtocol() const { return m_iProtocol.load(); }
    void SetProtocol(u32 protocol)
    {
        m_iProtocol = protocol;
        for (ZRBINRequest* r : {m_pBuffer, m_pStream})
            if (r)
                r->SetProtocol(protocol);
    }
    static bool IsProtocolAvailable(u32 protocol);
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
    // The lookups by user or peer identifier: the first connection that
    // matches (unknown: the one asked for is 0 or empty, never the
    // loopbacks of a host). They, and the broadcasts, pass over dead
    // connections and, when hosting, those not admitted: a dead one is
    // given up and never sends, so what it is handed is lost, while a
    // returning client's new connection further on would go without; one
    // not admitted has proved no identifier (its user is 0 or only
    // claimed), so a stranger would be handed another user's messages.
    template <class Match> ZRBINRequest* FindBufferRequest(const Match& matches, bool unknown);
    template <class Match> ZRBINRequest* FindStreamRequest(const Match& matches, bool unknown);
    // The connection a record for user goes on: GetBufferRequestForUser's,
    // but none, when hosting, for a user whose leave was handled (it was
    // echoed to the user, which is no longer in the session: a record queued
    // behind that echo would reach a client whose session ended).
    ZRBINRequest* GetRecordRequestForUser(u32 user);
    void StopWorker();
    void StartWorker();
    // Main thread: the host's wake-up service answers the connections that
    // asked for it (or, asked for, the one about to connect).
    void AnswerWakeUps();
    u8 AskWakeUp();
    void TCP_Run();
    // The other transports have no worker loop.
    void BLT_Run() {}
    void PSP_Run() {}
    void WII_Run() {}
    void DropEndedSessionQueues();
    void SearchStep();
    void AcceptClients();
    bool TurnAwayNewcomer(int error);
    void FitCapsToDescriptors();
    void WorkConnections();
    void KeepPinging();
    // Client, worker: false (with its line) once the host has sent nothing
    // since the pending ping for HelloAnswerWait().
    bool CheckHostPingAnswer(ZRBINRequest* c);
    // Seconds a client waits for its hello's answer to arrive before the
    // connection counts as failed: as long as a host may hold a hello
    // (fHelloHoldLimit) and a rest. A shorter wait failed connections that a
    // host whose game stalled (a scene loading) answered later, and the
    // client came back under a second identifier while the host dropped
    // the first.
    f32 HelloAnswerWait() const { return m_oSettings.fHelloHoldLimit + m_oSettings.fFailureDelay; }
    void CloseFailedVoice();
    // Client, worker: seconds the failed voice connection rests before it is
    // made again.
    f32 VoiceRest() const;
    // Host bounds the worker keeps while connections are worked (false: c
    // is dropped): its unfinished frame overdue, its queue not read at all
    // for too long.
    bool CheckFrameTime(ZRBINRequest* c);
    // Whether c is read this turn: not while its frames wait for the main
    // thread (and that time does not count against its unfinished frame),
    // nor to begin a frame while unfinished frames are past their bound,
    // nor while its address has spent its reading budget.
    bool ReadsInput(ZRBINRequest* c);
    // Once a turn: past the bound on unfinished frames, who is dropped; and
    // the addresses' reading budgets refilled.
    void LimitTotals();
    bool CheckQueueTime(ZRBINRequest* c);
    // False when c sent not a byte for too long since it was pinged.
    bool CheckPingAnswer(ZRBINRequest* c);
    // A peer whose connection failed goes at once: its user leaves, and
    // its queue is kept a while for its client's return (see KeepsParked).
    void DropFailed(ZRBINRequest* c);
    // Worker, for a removed connection that was parked: its user's leave is
    // told (once); whether it is kept this turn.
    bool KeepsParked(ZRBINRequest* c);
    // Worker, for a removed connection of a host's user: whether the main
    // thread has handled what it had read whole before it ended (its last
    // messages, its leave), so that it may go; asked at the first call.
    bool LastInputHandled(ZRBINRequest* c);
    // Main thread, for such a connection: whether its wait is over
    // (fAdmissionTimeout of the host's frame seconds since the frame first
    // saw it), marking it done, with a line if some of it is left.
    bool GivesUpLastInput(ZRBINRequest* r);
    // Main thread: a hello of request claiming user waits while user's
    // failed connection from its address is kept and its leave not yet
    // told and handled (handled after it, the returned user would be taken
    // for gone), and while one removed otherwise (a leave and a close, a
    // drop) is still listed: its last frames and its leave come first,
    // where taken for a return it would be retired with them unhandled.
    bool AwaitsEarlierLeave(const ZRBINRequest* request, u32 user) const;
    // All queues are full and asking needs room: the peer whose queue holds
    // the most goes, with a line; false when that is asking itself.
    bool MakeQueueRoom(ZRBINRequest* asking);
    // The reading budget of c's address, in bytes; what c read is spent
    // from it (admitted connections only); and the time since the last
    // turn refills them.
    f64 AddressBudget(const ZRBINRequest* c) const;
    void SpendAddressBudget(const ZRBINRequest* c, u64 bytes);
    void RefillAddressBudgets();
    void DropConnection(u32 index);
    // Host, under the list lock: users dropped with their queues thrown
    // away, by address (see fDroppedClaimWait); whether user claimed from
    // address is one (its time starts again); whether user is remembered
    // from any address.
    void RememberDropped(u32 user, u32 address);
    bool IsDroppedClaim(u32 user, u32 address);
    bool IsDroppedUser(u32 user) const;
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
    // Hands the received messages to the game: a host at most perTurn of a
    // peer's, leaving the rest in order for the next frames.
    void ProcessAIMessages(ZRBINRequest* request, u32 perTurn);
    bool ProcessStream(ZRBINRequest* request);
    // A voice frame to the users of receivers (sorted).
    void SendVoice(const Array<u32>& receivers, u32 length, const u8* frame);
    // Queues a voice frame for r; a refusal is said (see its body).
    void RelayVoice(ZRBINRequest* r, u32 length, const u8* frame);
    // Host: hands what a peer sent before its join, leave or scene frame f
    // to the game, once a turn within its share; false when f must wait.
    enum HandOver
    {
        kHandedNothing,
        kHandedSome,
        kNoneTaken
    };
    bool HandOverBefore(ZRBINRequest* request, const MessageBuilder::FrameInfo& f, HandOver& handed);
    void HandleHostSystem(ZRBINRequest* request, const MessageBuilder::FrameInfo& f, const u8* payload);
    // Host: the system frame of code for user that its loopback would
    // carry (its own join, leave, scene move or reset, and the scenes that
    // answer its join), handled at once as HandleHostSystem handles it there.
    void HandleOwnSystem(u32 code, u32 user);
    void HandleClientSystem(const MessageBuilder::FrameInfo& f, const u8* payload);
    void AdmitClient(ZRBINRequest* request, u32 claimed, bool voice);
    // A waiting connection whose first frame is a voice frame: admitted as
    // its user's voice connection, or closed (false).
    bool AdmitVoice(ZRBINRequest* request);
    void AddUser(u32 user, u32 scene);
    void RemoveUser(u32 user);
    // Main thread: the session ended; every user but the local one leaves.
    void ForgetRemoteUsers();
    // Client, main thread: what its connection read and no frame handled
    // goes to the game, before the session's end forgets the others.
    void HandOverLastReads();
    // Main thread, the worker stopped: every connection but the loopbacks
    // goes to host:port, their leaves sent behind what is queued within one
    // shared wait (ZRBINRequest::SetHosts); a host's clients are removed.
    void SetHostOfOthers(const String& host, u16 port);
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
    std::atomic<u32> m_iProtocol{ZRBINRequest::kTCP};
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
    // Worker: the reading budget of addresses that spent some of theirs
    // (bytes, refilled with the time since the timer's reset).
    struct AddressBytes
    {
        u32 iAddress;
        f64 fBytes;
    };
    Array<AddressBytes> m_aBudgets;
    struct DroppedClaim
    {
        u32 iUser;
        u32 iAddress;
        Timer oSince;   // since the drop or the last refused claim
        Timer oDropped; // since the drop
    };
    Array<DroppedClaim> m_aDropped; // oldest first
    // Client: its connection made again was closed before the hello answer
    // (worker); it gave the host up after that, and the next join claims no
    // identifier (the host may refuse the old one).
    bool m_bRefusedBack = false;
    // Client, worker (reset by SetHost while it is stopped): voice connects
    // failed since one was last made that lasted (one closed within the
    // failure delay of its making counts as failed), and since the last
    // one was made.
    u32 m_iVoiceConnectFailures = 0;
    Timer m_oVoiceMadeTimer;
    std::atomic<bool> m_bClaimAfresh{false};
    // Client, main thread: the identifier a hello answer gave in place of
    // the one claimed (0: none); the local user is the client's own while
    // it is another.
    u32 m_iGivenUser = 0;
    Timer m_oBudgetTimer;
    // Host, main thread: the time its frame has spent handling frames, and
    // the connection the next frame starts with (compared only, never
    // followed).
    mutable Timer m_oFrameWorkTimer;
    const ZRBINRequest* m_pNextTurn = nullptr;
    // Host: seconds of its frames so far, a gap between two frames (a stall
    // of the game, a scene load) counting at most kMaxCountedFrameGap
    // (written by the main thread only; the worker reads it for kept
    // places); and the time since the last frame (main thread).
    std::atomic<f64> m_dFrameSeconds{0.0};
    Timer m_oFrameGapTimer;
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
