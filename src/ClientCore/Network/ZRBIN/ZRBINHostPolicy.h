// What a multi-user host lets its peers make it hold, in one place: the
// users and waiting clients it keeps (and the descriptors they take), the
// bytes and time an unfinished frame may take, what it queues for peers that
// read slowly, and how much of a peer's input its main thread handles per
// frame; and, when a bound is passed, which peer goes first. The connection
// manager asks; this decides.
//
// What a peer can make the host hold, with the defaults:
// - descriptors: 2 per user (messages and voice) and 1 per waiting client,
//   64 waiting, and as many users as the descriptors the process may open
//   leave (a setting may lower it), 64 of them from one address;
// - received bytes: 16 KiB per waiting client (48 KiB with the frames the
//   main thread holds); 16 MiB for the unfinished
//   frames of all connections together (up to twice that while every one
//   of them arrives at a LAN rate, and no frame for longer than 20 s);
//   past the 16 MiB, a connection holding less than its even share of it
//   is read all the same, and those holding more wait (all but the one
//   holding the least of them);
// - queued bytes: a receiver's queue of messages and system frames holds at
//   most 4 MiB, and all queues together 32 MiB, each copy of a frame counted
//   before it is made; a receiver past its bound, or the one holding the
//   most when the total is reached, is dropped (never served with gaps), as
//   is one whose connection fails (what its socket did not take is kept
//   15 s of the host's frames for its client's return, a gap between two
//   frames counting at most 1 s), that takes none of its queue for 15 s,
//   or that sends not a byte for 15 s after the host pinged it;
//   voice stops first, at 1 MiB in a receiver's queue; a sender is never
//   held back for another's queue; storage of about twice what is queued;
// - read bytes: the admitted identities of one address together are read
//   at 2 MiB a second (2 MiB at once), so a flood from one machine cannot
//   fill the queues of readers that keep up;
// - main-thread work: 256 KiB of a connection's received frames waiting, of
//   which 64 system and 64 voice frames are handled per frame, and no more
//   than make the host queue an even share of 8,192 frames for peers (one
//   frame at least), an even share of 1,024 messages handed to its own
//   game, and no more than 8 ms of handling in all (the next
//   frame goes on where it stopped, so every connection gets its turn); a
//   voice frame is sent once to each user its sender's list
//   names.
#pragma once

#include "ClientCore/ClientCoreTypes.h"
#include "EngineCore/LowLevel/Core/Array.h"

namespace Halvane {
namespace ClientCore {

// The host's bounds; tests shorten or lower them. Read by CreateHost.
struct ZRBINHostLimits
{
    // A connection not admitted (its hello answered, or for a voice
    // connection its first voice frame taken) within this many seconds is
    // dropped; until then it may hold at most iMaxPendingBytes
    // received bytes in the worker's hands (its unfinished frame and the
    // frames waiting for the main thread; the rest waits in the socket), and
    // as much again in each of the main thread's two stages (48 KiB in all
    // by default), and at most
    // iMaxPendingConnections such connections are kept: past that, the
    // oldest one that has not said hello is closed to make room.
    f32 fAdmissionTimeout = 5.0f;
    // Seconds of wall time a hello may wait in all, whatever holds it (the
    // host's game running no frame, or the last input of its user's earlier
    // connection still being handled, both of which stop the admission
    // clock): held for good, a peer would keep a waiting place that no
    // newcomer can take.
    f32 fHelloHoldLimit = 30.0f;
    // Seconds an admitted user's message connection may send nothing before
    // it counts as gone quiet: its client, coming back from the same
    // address, takes back the identifier this host gave it. A live client
    // pings every 20 seconds whatever its game does.
    f32 fQuietTimeout = 30.0f;
    // Seconds an admitted user's message connection has to send any byte
    // once the host pinged it (it pings a connection that sent no frame for
    // the idle time): past it the user is dropped, with a line, and the
    // others hear it leave. A link cut at the client's end only leaves the
    // host's socket open and silent for good; a live client answers at once
    // (and pings every 20 s of its own).
    f32 fPingAnswerTimeout = 15.0f;
    // Seconds of the host's frames (a gap between two frames counting at
    // most 1 s: a stall of its game, when a returning hello cannot be
    // answered, counts little) what was still queued for a user whose
    // connection failed is kept for its client's return (a client rests 5 s
    // after a failure, then connects again): back under its identifier from
    // the same address, it gets those frames after the hello answer, in
    // order. The user leaves the session at once all the same (the others
    // hear it); the bytes count in the total, and are the first to go for
    // room.
    f32 fReturnWait = 15.0f;
    // Seconds a user dropped with its queue thrown away (past its bound, for
    // reading or answering nothing, or its kept queue gone: the return wait
    // over, or taken for room) is remembered with its address, at
    // most iMaxDroppedClaims of them (the oldest go first): its client
    // claiming that identifier again from there is refused, and its session
    // ends, rather than carrying on with what was thrown away silently
    // missing. Each refused claim starts the time again (the client's own
    // tries, about 5 s apart, are all refused), but the refusal ends at the
    // latest fDroppedClaimLimit seconds after the drop: longer than a
    // client's own tries, after which its session has ended with its line,
    // so that a game joining again every few seconds is not refused for good.
    f32 fDroppedClaimWait = 30.0f;
    f32 fDroppedClaimLimit = 120.0f;
    u32 iMaxDroppedClaims = 256;
    u32 iMaxPendingBytes = 16u << 10;
    u32 iMaxPendingConnections = 64;
    // Users admitted at most, each with a message connection and at most one
    // voice connection of its own; a newcomer past it is turned away as when
    // the waiting list is full. By default the descriptors the process may
    // open set it (two per user, with what the waiting list and the rest of
    // the player take); a setting may lower it. What else a user may make
    // the host hold is shared among the users, so their number needs no
    // other bound.
    static const u32 kUsersByDescriptors = 0xFFFFFFFFu;
    u32 iMaxUsers = kUsersByDescriptors;
    // Users admitted at most from one address: one machine saying hello
    // over and over would otherwise take every place, and with each the
    // memory and descriptors of a user (4,096 of them from one peer: 68 MB
    // and 4,064 descriptors in place of 2 MB and 112).
    u32 iMaxUsersPerAddress = 64;
    // Bytes of unfinished frames all connections may hold together. Past it,
    // the connection whose frame lags furthest behind iLanRate, or has had
    // no byte for longest, is dropped; a frame arriving at that rate is never
    // the one. Meanwhile a connection holding less than the bound shared
    // evenly by the admitted connections is read as ever; of those holding
    // more only the one holding the least is read, the others wait (their
    // frame's time runs on); past twice the bound the connection holding the
    // most goes. A user's messages are at most about 64 KiB, so this leaves
    // room for every user at once.
    u32 iMaxUnfinishedBytes = 16u << 20;
    // Bytes per second below which a frame is not arriving as a LAN client
    // sends it (a largest frame, 1 MiB, in 16 s).
    u32 iLanRate = 64u << 10;
    // Seconds from a frame's first byte to its last: past it the frame is
    // given up with its connection, however its bytes trickle in. A LAN
    // client's largest frame takes well under a second.
    f32 fFrameTimeLimit = 20.0f;
    // A receiver's queue: its messages and system frames are queued while
    // they fit iMaxQueuedBytes; the frame that would pass it drops the
    // receiver instead (a peer that cannot keep up is dropped with a line,
    // never served with gaps), and a sender is never held back for another
    // peer's queue. Voice frames, of no use late, are refused first: past
    // iMaxQueuedVoice in the receiver's queue. All queues together hold at
    // most iMaxQueuedTotal, each copy counted before it is made: a message
    // that does not fit drops the receiver holding the most (voice is
    // refused). A peer with bytes queued that takes none of them for
    // fUnreadTimeout seconds is dropped; one that reads at all stays while
    // its queue is within its bound. The host's own user has no queue.
    u32 iMaxQueuedBytes = 4u << 20;
    u32 iMaxQueuedVoice = 1u << 20;
    u32 iMaxQueuedTotal = 32u << 20;
    f32 fUnreadTimeout = 15.0f;
    // Bytes per second the admitted connections of one address are read at
    // together, and what they may read at once: the identities of a machine
    // that floods pay in their own reading, and cannot push a reader that
    // keeps up (2.5 MB/s) past its queue's bound. Honest players behind one
    // address (a LAN party behind one NAT) share it: six or eight of them
    // sending 60 events of 4 KB a second (1.4-1.9 MiB/s) fit; at 1 MiB/s six
    // fell 0.3 s further behind every second without a word.
    u32 iAddressRate = 2u << 20;
    u32 iAddressBurst = 2u << 20;
    // Received frames of one connection that may wait for the main thread;
    // past it the connection is not read until they are handled (its bytes
    // wait in the socket, and the time does not count against its frame).
    u32 iMaxInputBacklog = 256u << 10;
    // System frames, and voice frames, of one connection handled per frame
    // of the main thread; the rest wait for the next frames, in order.
    u32 iFramesPerTurn = 64;
    // Received messages for the host's own user that its game is handed per
    // frame, shared evenly by the connections (one each at least); the rest
    // waits for the next frames, in order, and meanwhile nothing more of
    // that connection's is taken (what waits for it stays within
    // iMaxInputBacklog).
    u32 iRecordsPerFrame = 1024;
    // Frames the main thread queues for peers in one frame, shared evenly by
    // the connections: a connection's frames are handled in a frame until
    // they made the host queue its share (a join is sent to every user), at
    // least one of them.
    u32 iQueuedPerFrame = 8192;
    // Seconds the main thread spends handling the connections' frames in one
    // of its frames: past it the rest waits for the next frame, which goes on
    // where this one stopped, so a flood by every user slows no frame of the
    // game past it and each connection is served in turn.
    f32 fWorkPerFrame = 0.008f;
};

class ZRBINHostPolicy
{
public:
    // A connection's unfinished frame: bytes held, seconds since its first
    // byte and since its last, and bytes it still needs to be whole (as its
    // header says; 0 before the header is in).
    struct FrameLoad
    {
        u32 iHeld;
        f32 fSeconds;
        f32 fStalled;
        u32 iLeft;
    };

    // The limits in force while hosting, the caps fitted to the process's
    // descriptor limit (0: none). True when a cap was lowered below its
    // setting.
    bool Configure(const ZRBINHostLimits& limits, u64 descriptorLimit);
    const ZRBINHostLimits& Limits() const { return m_oLimits; }
    u32 GetUserCap() const { return m_iUserCap; }
    u32 GetPendingCap() const { return m_iPendingCap; }

    // Unfinished frames.
    bool IsFrameOverdue(f32 seconds) const { return seconds >= m_oLimits.fFrameTimeLimit; }
    // Seconds a frame lags behind the LAN rate, or has had no byte, past a
    // second's grace (negative: it arrives as a LAN client sends it).
    f32 SecondsBehind(const FrameLoad& load) const;
    // The load to drop when the held bytes pass their bound: the one lagging
    // furthest behind, when it lags (past twice the bound: the one holding
    // the most); -1 for none.
    i32 PickFrameToDrop(const Array<FrameLoad>& loads) const;

    // Past the bound on unfinished frames: the share of it of each of
    // connections; of the loads over that share, the one read all the same
    // (the frame nearest to whole: reading it frees its bytes soonest, and it
    // stays the nearest as it comes; -1 for none); and whether a connection
    // holding held (the one picked when finishing) is read.
    u32 UnfinishedShare(u32 connections) const
    {
        return connections ? m_oLimits.iMaxUnfinishedBytes / connections : m_oLimits.iMaxUnfinishedBytes;
    }
    static i32 PickFrameToFinish(const Array<FrameLoad>& loads, u32 share);
    static bool ReadsUnfinished(u32 held, u32 share, bool finishing) { return held < share || finishing; }

    // Queues: whether n more bytes of messages, or of voice, fit one
    // receiver's queue of queued bytes; whether n more fit the total of all
    // queues.
    bool FitsQueue(u32 queued, u32 n) const { return (u64)queued + n <= m_oLimits.iMaxQueuedBytes; }
    bool FitsVoice(u32 queued, u32 n) const { return (u64)queued + n <= m_oLimits.iMaxQueuedVoice; }
    bool FitsTotal(u64 total, u32 n) const { return total + n <= m_oLimits.iMaxQueuedTotal; }
    // Whether a peer that took none of its queue for seconds is dropped.
    bool IsHelloHeldTooLong(f32 seconds) const { return seconds >= m_oLimits.fHelloHoldLimit; }
    bool IsUnread(f32 seconds) const { return seconds >= m_oLimits.fUnreadTimeout; }
    // Whether the queue of a failed peer kept for seconds is given up.
    bool IsReturnWaitOver(f32 seconds) const { return seconds >= m_oLimits.fReturnWait; }
    // Whether a dropped user remembered for seconds since its last refused
    // claim, and dropped seconds ago, is forgotten.
    bool IsDroppedClaimOver(f32 sinceClaim, f32 sinceDrop) const
    {
        return sinceClaim >= m_oLimits.fDroppedClaimWait || sinceDrop >= m_oLimits.fDroppedClaimLimit;
    }
    u32 MaxDroppedClaims() const { return m_oLimits.iMaxDroppedClaims; }
    // Whether a peer that sent nothing for seconds since it was pinged is
    // dropped.
    bool IsPingUnanswered(f32 seconds) const { return seconds >= m_oLimits.fPingAnswerTimeout; }
    // An address's reading budget in bytes after seconds more (it may be
    // below 0 after a read larger than what was left; reading waits until
    // it is above 0 again).
    f64 RefillAddress(f64 budget, f32 seconds) const
    {
        const f64 refilled = budget + (f64)seconds * m_oLimits.iAddressRate;
        return refilled < m_oLimits.iAddressBurst ? refilled : (f64)m_oLimits.iAddressBurst;
    }
    f64 AddressBurst() const { return m_oLimits.iAddressBurst; }

    // Whether a connection with backlog bytes of received frames waiting is
    // read.
    bool ReadsInput(u32 backlog) const { return backlog < m_oLimits.iMaxInputBacklog; }
    u32 FramesPerTurn() const { return m_oLimits.iFramesPerTurn; }
    u32 RecordsPerTurn(u32 connections) const
    {
        const u32 share = connections ? m_oLimits.iRecordsPerFrame / connections : m_oLimits.iRecordsPerFrame;
        return share ? share : 1;
    }
    // Frames one of connections may make the host queue for peers in a
    // frame of the main thread.
    u32 QueuedPerTurn(u32 connections) const
    {
        return connections ? m_oLimits.iQueuedPerFrame / connections : m_oLimits.iQueuedPerFrame;
    }
    // Whether a frame of the main thread that has spent seconds handling
    // frames stops for this frame.
    bool IsFrameWorkSpent(f32 seconds) const { return seconds >= m_oLimits.fWorkPerFrame; }

private:
    ZRBINHostLimits m_oLimits;
    u32 m_iUserCap = 0;
    u32 m_iPendingCap = 0;
};

} // namespace ClientCore
} // namespace Halvane
