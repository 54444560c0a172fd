// One connection of the multi-user transport: its socket (worker thread), its
// outputs (any thread, under the output lock) and its inputs (two sets the
// worker and the main thread take turns on, and the main-side copies).
#include "ClientCore/Network/ZRBIN/ZRBINRequest.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"

#include "ClientCore/ClientLogCategories.h"
#include "ClientCore/Network/Common/NetSocket.h"
#include "ClientCore/Network/Common/Socks4.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Log;

namespace {
// Receive storage grows with what the peer sent, by this much at least, and
// shrinks back once the bytes held need much less. Not 1 MiB reserved up
// front: every connection, a silent one not admitted yet among them, would
// hold 1 MiB whatever its peer sends, and a crowd of connections gigabytes.
const u32 kReceiveStep = 16u << 10;
} // namespace

ZRBINRequest::ZRBINRequest(ZRBINConnectionManager* manager, int socket) : m_pManager(manager), m_iSocket(socket)
{
    m_oIdleTimer.Reset();
    m_oFailureTimer.Reset();
    m_oFrameTimer.Reset();
    m_oByteTimer.Reset();
    m_oHeardTimer.Reset();
    m_oPingSent.Reset();
}

ZRBINRequest::~ZRBINRequest()
{
    // Its messages lost past a second's lines are said before it goes
    // (ended within that second, they would never be), and the voice refused
    // to it that its last line did not name. Both threads' counts:
    // a connection is deleted under the list lock, with the main thread's
    // frame out of it, or once the worker stopped.
    SayHeldDiscards(true, true);
    SayHeldDiscards(false, true);
    SayHeldVoiceRefusals();
    SendLeave();
    Disconnect();
    m_oQueue.GiveUp();
}

bool ZRBINRequest::SendLeave()
{
    // True when everything queued before the leave went out (the leave
    // itself may not have).
    // A connected peer is told that this user leaves: a host's client that
    // its session ends. Not for user 0: the other end would take it as the
    // leave of its user 0, in a LAN game the host's own user. Nor on a voice
    // connection, which carries voice only: a host's would end its client's
    // whole session for the loss of its voice, and a host drops a client's
    // voice connection that sends anything else (the leave goes on the
    // message connection).
    // The leave follows what is still queued, in sends that do not wait
    // (the rest of a voice frame the socket took part of first: what
    // follows it would be read as its samples).
    Thread::ScopedLock lock(m_oQueue.Lock());
    if (IsConnected() && m_bRemote && m_pManager && GetUser() != 0 && !m_bStream && !m_bLeft && !m_bLeaveSent &&
        !m_oQueue.IsGivenUp())
    {
        const u32 rest = m_oQueue.GetFrameLeft(ZRBINSendQueue::kVoice);
        if (rest == 0 || SendOutput(ZRBINSendQueue::kVoice, rest))
        {
            // All of the messages, held ones too, as far as the socket takes
            // them.
            // (A leave SetHost queued is among them: no second one.)
            ZRBINSendQueue::Bytes& out = m_oQueue.Messages();
            u32 before = out.GetSize();
            if (!m_bLeaveQueued)
            {
                Buffer leave;
                MessageBuilder::BuildServerMessage_BIN(m_pManager, GetUser(), MessageBuilder::kCodeLeave, &leave);
                out.AddData(leave.GetSize(), leave.GetData());
            }
            u32 piece = 0;
            for (const u8* data = out.Front(piece); piece && SendNow(data, piece) == (int)piece;
                 data = out.Front(piece))
            {
                out.RemoveLeft(piece);
                before -= std::min(before, piece);
            }
            // Once: what the socket did not take goes nowhere (the
            // connection closes next).
            m_bLeaveSent = true;
            return before == 0;
        }
    }
    return false;
}

// ---- Outputs -------------------------------------------------------------------

bool ZRBINRequest::SendAIMessages(u32 length, const void* bytes)
{
    if (!length || !bytes)
        return true;
    if (!m_bRemote)
        return m_oAIInput.AddData(length, bytes);
    return QueueFrame(ZRBINSendQueue::kMessages, length, bytes, false);
}

bool ZRBINRequest::SendStream(u32 length, const void* bytes, ZRBINSendQueue::Outcome* outcome)
{
    if (!length || !bytes)
        return true;
    if (!m_bRemote)
        return m_oStreamInput.AddData(length, bytes);
    return QueueFrame(ZRBINSendQueue::kVoice, length, bytes, false, 0, outcome);
}

bool ZRBINRequest::SendSystemMessage(u32 code)
{
    return SendSystemMessage(code, GetUser());
}

bool ZRBINRequest::SendSystemMessage(u32 code, u32 user)
{
    Buffer frame;
    MessageBuilder::BuildServerMessage_BIN(m_pManager, user, code, &frame);
    if (!frame.GetSize())
        return true;
    if (m_bRemote)
    {
        if (!SendAIMessages(frame.GetSize(), frame.GetData()))
        {
            // (A host's peer dropped for it was named with its own line.)
            const bool hosting = m_pManager && m_pManager->IsHosting();
            if (hosting && !m_bRemoved)
                Log::WarningF(LogCategory::kNetwork, "Could not send a system frame of code %u for user %u to user %u.",
                              code, user, GetUser());
            else if (!hosting)
                Log::WarningF(LogCategory::kNetwork,
                              "Could not send a system frame of code %u for user %u to the host %s:%u.", code, user,
                              m_sHostName.CStr(), (unsigned)m_iHostPort);
            return false;
        }
        // Only a leave that is queued counts: one refused is sent again when
        // the connection ends.
        if (user == GetUser() && (code == MessageBuilder::kCodeLeave || code == MessageBuilder::kCodeJoin))
            m_bLeft = code == MessageBuilder::kCodeLeave;
        return true;
    }
    // The host's loopback: its own system frames are handled like received ones.
    bool broken = false;
    SplitWorkingBuffer(frame.GetData(), frame.GetSize(), m_oAIInput, &m_oSystemInput, &m_oStreamInput, false, broken);
    return true;
}

bool ZRBINRequest::SendBroadcastAIMessages(u32 length, const u8* frame, bool fromWorker)
{
    if (length < MessageBuilder::kHeaderSize + 7)
        return true;
    if (m_bRemote)
        return QueueFrame(ZRBINSendQueue::kMessages, length, frame, true);
    // The loopback takes the record as a message to its own user.
    const u32 n = length - MessageBuilder::kHeaderSize;
    CommandBuffer* ai = &m_oAIInput;
    InputSet* set = nullptr;
    if (fromWorker)
    {
        set = &WorkerSet();
        set->oLock.Lock();
        ai = &set->oAI;
    }
    AddLocalRecord(*ai, frame + MessageBuilder::kHeaderSize, n, GetUser());
    if (set)
        set->oLock.Unlock();
    return true;
}

bool ZRBINRequest::QueueFrame(ZRBINSendQueue::Output output, u32 length, const void* bytes, bool retarget,
                              u32 spare, ZRBINSendQueue::Outcome* outcome)
{
    ZRBINConnectionManager* m = m_pManager;
    const bool hosting = m && m->IsHosting();
    ZRBINSendQueue::Outcome unused;
    ZRBINSendQueue::Outcome& r = outcome ? *outcome : unused;
    r = ZRBINSendQueue::kGivenUp;
    if (m_bRemoved || m_bEnded)
        return false;
    if (hosting)
        ++m->m_iFramesQueued;
    // A frame that would pass the host's total makes room first: the queue
    // holding the most goes (this one, when it is that queue). Each turn
    // drops one peer, so this ends.
    for (;;)
    {
        {
            Thread::ScopedLock lock(m_oQueue.Lock());
            r = m_oQueue.Add(output, length, bytes, retarget ? GetUser() : ZRBINSendQueue::kKeepTarget, spare);
            m_oQueue.Recount();
            if (r == ZRBINSendQueue::kOverBound && hosting)
                Drop("past its queue's bound");
        }
        if (r != ZRBINSendQueue::kNoTotalRoom)
            return r == ZRBINSendQueue::kQueued;
        if (!m->MakeQueueRoom(this))
        {
            Thread::ScopedLock lock(m_oQueue.Lock());
            Drop("the host's queues are full, and its queue holds the most");
            return false;
        }
    }
}

void ZRBINRequest::Drop(const char* why)
{
    const u32 queued = m_oQueue.GetQueued();
    m_bRemoved = true;
    m_bQueueGivenUp = true;
    if (m_oQueue.GiveUp() && why)
        Log::WarningF(LogCategory::kNetwork, "Dropped user %u : %s (%u bytes queued for it).", GetUser(), why,
                      queued);
}

void ZRBINRequest::TakeQueueOf(ZRBINRequest& old)
{
    // The frames kept were within the old queue's bound; what is queued
    // ahead of them (the hello answer) does not count against it: counted,
    // a queue kept near its bound dropped its client right after
    // admission, those frames lost.
    const u32 ahead = m_oQueue.GetQueued();
    Buffer moved;
    {
        // A frame the old socket took part of goes whole: the peer never
        // had it whole.
        Thread::ScopedLock lock(old.m_oQueue.Lock());
        old.m_oQueue.CopyWholeMessages(moved);
        old.m_oQueue.GiveUp();
    }
    // Frame by frame, each under the queue's rule; each byte searched once
    // per magic (up to the queue's bound of them).
    MessageBuilder::FrameInfo f;
    MessageBuilder::FrameScan scan;
    for (u32 pos = 0; MessageBuilder::FindFrame(moved.GetData(), moved.GetSize(), pos, f, scan) ==
                      MessageBuilder::kFrameFound;
         pos = f.End())
        if (!QueueFrame(ZRBINSendQueue::kMessages, f.End() - f.iStart, moved.GetData() + f.iStart, false, ahead))
            return;
}

void ZRBINRequest::RouteDirectlyOnceCaughtUp()
{
    if (m_bDirect.load() || !m_bRemote || !m_bAdmitted || m_oSystemInput.GetSize())
        return;
    // The worker may be filling either set; it routes under that set's lock.
    Thread::ScopedLock first(m_aSets[0].oLock);
    Thread::ScopedLock second(m_aSets[1].oLock);
    if (!m_aSets[0].oSystem.GetSize() && !m_aSets[1].oSystem.GetSize())
        m_bDirect = true;
}

// ---- Inputs (main thread) ----------------------------------------------------------

void ZRBINRequest::DrainMainSet()
{
    InputSet& set = MainSet();
    if (!set.oLock.TryLock())
        return;
    if (set.oAI.GetSize())
    {
        m_oAIInput.AddData(set.oAI.GetSize(), set.oAI.GetData());
        set.oAI.Empty(false);
    }
    if (set.oSystem.GetSize())
    {
        m_oSystemInput.AddData(set.oSystem.GetSize(), set.oSystem.GetData());
        set.oSystem.Empty(false);
    }
    if (set.oStream.GetSize())
    {
        m_oStreamInput.AddData(set.oStream.GetSize(), set.oStream.GetData());
        set.oStream.Empty(false);
    }
    set.oLock.Unlock();
    // This side is empty now: the worker fills it next, and the main thread
    // takes what the worker has gathered on the other one.
    m_iWorkerSet = m_iWorkerSet.load() ? 0 : 1;
}

bool ZRBINRequest::HoldsNoInput()
{
    if (m_oSystemInput.GetSize() || m_oAIInput.GetSize() || m_oStreamInput.GetSize())
        return false;
    for (InputSet& set : m_aSets)
    {
        Thread::ScopedLock lock(set.oLock);
        if (set.oAI.GetSize() || set.oSystem.GetSize() || set.oStream.GetSize())
            return false;
    }
    return true;
}

bool ZRBINRequest::GetInputSystemMessages()
{
    DrainMainSet();
    return m_oSystemInput.GetSize() > 0;
}

bool ZRBINRequest::GetInputAIMessages()
{
    DrainMainSet();
    return m_oAIInput.GetSize() > 0;
}

bool ZRBINRequest::GetInputStream()
{
    DrainMainSet();
    return m_oStreamInput.GetSize() > 0;
}

// ---- Frames ----------------------------------------------------------------------

void ZRBINRequest::AddLocalRecord(CommandBuffer& ai, const u8* record, u32 n, u32 user)
{
    const u32 at = ai.GetSize();
    if (ai.AddData(n, record))
    {
        ai.GetData()[at + 2] = 17;
        MessageBuilder::WriteU32(ai.GetData() + at + 3, user);
    }
}

bool ZRBINRequest::DefersToMainThread(bool hosting, bool fromWorker, const CommandBuffer* system) const
{
    // A client learns its identifier when the main thread reads its host's
    // answer, and the messages a host sends a newcomer come in the same read
    // as that answer: compared here they would be lost. They go to the main
    // thread in order with the system frames, which decides once the answer
    // is handled. So do a waiting client's frames on a host: they are
    // handled once its hello is answered (they were bounded while it waited).
    // Once admitted, they still wait until those deferred before are
    // handled: routed at once, they would pass them.
    return fromWorker && system && (!hosting || (m_bRemote && !m_bDirect));
}

u32 ZRBINRequest::SplitWorkingBuffer(const u8* data, u32 size, CommandBuffer& ai, CommandBuffer* system,
                                     Buffer* stream, bool fromWorker, bool& broken,
                                     MessageBuilder::FrameScan* scan)
{
    u32 pos = 0, consumed = 0;
    MessageBuilder::FrameInfo f;
    MessageBuilder::FrameScan fresh;
    for (;;)
    {
        const MessageBuilder::FrameSearch r = MessageBuilder::FindFrame(data, size, pos, f, scan ? *scan : fresh);
        if (r == MessageBuilder::kFrameOversize)
        {
            broken = true;
            break;
        }
        if (r != MessageBuilder::kFrameFound)
            break;
        if (!RouteFrame(data + f.iStart, f, ai, system, stream, fromWorker))
        {
            broken = true;
            break;
        }
        consumed = pos = f.End();
    }
    SayDiscards(fromWorker);
    return consumed;
}

void ZRBINRequest::NoteDiscard(bool fromWorker, u8 kind, u8 type, u32 from, u32 target, Loss why)
{
    Discards& d = m_aDiscards[fromWorker ? 1 : 0];
    if (d.iCount &&
        (d.iKind != kind || d.iType != type || d.iFrom != from || d.iTarget != target || d.iLoss != why))
        SayDiscards(fromWorker);
    if (!d.iCount)
    {
        d.iKind = kind;
        d.iType = type;
        d.iLoss = why;
        d.iFrom = from;
        d.iTarget = target;
    }
    ++d.iCount;
}

namespace {
// What a lost message's line says of its loss (Loss's order): of one
// receiver, and of several.
const char* const kLossOne[] = {"that user is not in the session", "that user is being dropped",
                                "the host is out of memory"};
const char* const kLossMany[] = {"their users are not in the session", "their users are being dropped",
                                 "the host is out of memory"};

const char* KindName(u8 kind)
{
    switch (kind)
    {
    case MessageBuilder::kKindSceneMessage:
        return "scene messages";
    case MessageBuilder::kKindBroadcastMessage:
        return "broadcasts";
    default:
        return "messages";
    }
}
} // namespace

// A peer alternating between absent receivers would make a line of every
// frame it sends (tens of thousands a second, written to the log file): past
// a few lines a second, the losses are counted and said once the second is
// over.
static const u32 kDiscardLinesPerSecond = 8;

void ZRBINRequest::SayDiscards(bool fromWorker)
{
    Discards& d = m_aDiscards[fromWorker ? 1 : 0];
    if (!d.iCount)
        return;
    SayHeldDiscards(fromWorker, false);
    if (d.iLines < kDiscardLinesPerSecond)
    {
        ++d.iLines;
        Log::WarningF(LogCategory::kNetwork, "Dropped %u %s (records of type %u) from user %u to user %u : %s.",
                      d.iCount, KindName(d.iKind), (unsigned)d.iType, d.iFrom, d.iTarget, kLossOne[d.iLoss]);
    }
    else
        d.aHeld[d.iLoss] += d.iCount;
    d.iCount = 0;
}

void ZRBINRequest::SayHeldDiscards(bool fromWorker, bool force)
{
    Discards& d = m_aDiscards[fromWorker ? 1 : 0];
    d.oSecond.Update();
    if (!force && d.oSecond.GetElapsed() < 1.0f)
        return;
    for (u32 why = 0; why < kLosses; ++why)
    {
        if (d.aHeld[why])
            Log::WarningF(LogCategory::kNetwork, "Dropped %u more messages from the connection of user %u : %s.",
                          d.aHeld[why], GetUser(), kLossMany[why]);
        d.aHeld[why] = 0;
    }
    d.iLines = 0;
    d.oSecond.Reset();
}

void ZRBINRequest::SayHeldVoiceRefusals()
{
    if (!m_iVoiceRefusedSince)
        return;
    Log::WarningF(LogCategory::kNetwork, "Refused voice to user %u : %u more refused since the last line.", GetUser(),
                  m_iVoiceRefusedSince);
    m_iVoiceRefusedSince = 0;
}

bool ZRBINRequest::RouteFrame(const u8* frame, const MessageBuilder::FrameInfo& f, CommandBuffer& ai,
                              CommandBuffer* system, Buffer* stream, bool fromWorker)
{
    ZRBINConnectionManager* m = m_pManager;
    const bool hosting = m && m->IsHosting();
    const u32 local = m ? m->GetLocalUserID() : 0;
    const u32 frameLength = MessageBuilder::kHeaderSize + f.iPayloadLength;
    const u8* payload = frame + MessageBuilder::kHeaderSize;

    // A host trusts a client only for its own identifier: before admission
    // its frames wait for the main thread, which handles them once the hello
    // is answered (a reconnecting client sends its hello, join, scene and
    // messages back to back) and drops them otherwise; voice goes to the
    // voice input (a voice connection says no hello: its first frame names
    // its user, checked on the main thread). Afterwards every frame must
    // come from the user it was given, and a voice connection carries
    // voice only: admitted beside a user's message connection, it would
    // otherwise speak for that user (send messages, or end its session).
    if (hosting && m_bRemote && fromWorker)
    {
        if (!m_bAdmitted)
        {
            if (f.iKind == MessageBuilder::kKindSystem && system)
            {
                system->AddData(frameLength, frame);
                if (f.iTarget == MessageBuilder::kCodeHello)
                {
                    ++m_iHellosWaiting;
                    if (!m_bHelloSeen && m)
                    {
                        m_bHelloSeen = true;
                        m_iHelloFrame = m->m_iMainFrames.load();
                        m_oHelloTimer.Reset();
                    }
                }
                return true;
            }
            if (f.iKind == MessageBuilder::kKindStream)
            {
                if (stream)
                    stream->AddData(frameLength, frame);
                return true;
            }
        }
        else if (m_bStream && f.iKind != MessageBuilder::kKindStream)
        {
            Log::WarningF(LogCategory::kNetwork, "Dropped the voice connection of user %u : it sent a frame of kind %u.",
                          GetUser(), (unsigned)f.iKind);
            m_bFaultSaid = true;
            return false;
        }
        // A client speaking as another user would send messages, scene
        // changes and leaves in that user's name: it is dropped.
        else if (f.iUser != GetUser())
        {
            Log::WarningF(LogCategory::kNetwork, "Dropped a peer speaking as user %u (it is user %u).", f.iUser,
                          GetUser());
            m_bFaultSaid = true;
            return false;
        }
        // Its user's leave is read before the main thread handles it, and
        // the connection's close may be read too: that close is no failure.
        // What follows a leave waits for the main thread too: the messages
        // before it are handed to the game when it is handled (see
        // HandleHostSystem), and those after it must not pass it. So does
        // what follows a join, a scene move or a scene reset, which the host
        // relays when it handles them: routed at once, a user's scene
        // records reached the others before its move into that scene.
        else if (f.iKind == MessageBuilder::kKindSystem &&
                 (f.iTarget == MessageBuilder::kCodeLeave || f.iTarget == MessageBuilder::kCodeJoin ||
                  f.iTarget == MessageBuilder::kCodeScene || f.iTarget == MessageBuilder::kCodeSceneReset))
        {
            if (f.iTarget == MessageBuilder::kCodeLeave || f.iTarget == MessageBuilder::kCodeJoin)
                m_bLeaveRead = f.iTarget == MessageBuilder::kCodeLeave;
            m_bDirect = false;
        }
    }

    switch (f.iKind)
    {
    case MessageBuilder::kKindSystem:
        if (!hosting && fromWorker && f.iTarget == MessageBuilder::kCodeHello)
            m_bHelloArrived = true;
        if (system)
            system->AddData(frameLength, frame);
        return true;
    case MessageBuilder::kKindStream:
        if (stream)
            stream->AddData(frameLength, frame);
        return true;
    case MessageBuilder::kKindMessage:
    {
        // One record, framed by its own length as the frame is; the message
        // queue reads what it holds (an object address from a peer arrives
        // as the nil object), and one it cannot read is dropped alone.
        u8 type = 0;
        if (!MessageBuilder::IsFramedAIRecord(payload, f.iPayloadLength))
            return false;
        if (!MessageBuilder::CheckAIRecord(payload, f.iPayloadLength, type))
            return true;
        if (DefersToMainThread(hosting, fromWorker, system))
        {
            system->AddData(frameLength, frame);
            return true;
        }
        if (f.iTarget == local)
        {
            ai.AddData(f.iPayloadLength, payload);
            return true;
        }
        // A message for a user that left (its leave handled, though its
        // connection may still be open), one its receiver refused (it is
        // being dropped, or no memory was found for it), or, on a client,
        // for a user other than this one, is lost: said, by batch, with why.
        // A client drops a message for another user silently: the host sent
        // it astray, and nothing was lost that was this client's.
        ZRBINRequest* to = hosting && m ? m->GetRecordRequestForUser(f.iTarget) : nullptr;
        if (!to)
        {
            if (hosting)
                NoteDiscard(fromWorker, f.iKind, type, f.iUser, f.iTarget, kReceiverAbsent);
        }
        else if (!to->IsRemote())
            to->SendBroadcastAIMessages(frameLength, frame, fromWorker);
        else if (!to->SendAIMessages(frameLength, frame))
            NoteDiscard(fromWorker, f.iKind, type, f.iUser, f.iTarget,
                        to->IsDead() ? kReceiverDropped : kNoMemory);
        return true;
    }
    case MessageBuilder::kKindSceneMessage:
    case MessageBuilder::kKindBroadcastMessage:
    {
        u8 type = 0;
        if (!MessageBuilder::IsFramedAIRecord(payload, f.iPayloadLength))
            return false;
        if (!MessageBuilder::CheckAIRecord(payload, f.iPayloadLength, type))
            return true;
        if (DefersToMainThread(hosting, fromWorker, system))
        {
            system->AddData(frameLength, frame);
            return true;
        }
        if (f.iTarget == local)
        {
            AddLocalRecord(ai, payload, f.iPayloadLength, local);
            return true;
        }
        // The host's own user takes its copy in this connection's input, with
        // the messages the sender sent before and after it: put in the
        // loopback's input, it would be handled before them.
        if (hosting && m)
            m->BroadcastAIMessages(frameLength, frame, GetUser(),
                                   f.iKind == MessageBuilder::kKindSceneMessage ? f.iTarget
                                                                                : MessageBuilder::kAllScenes,
                                   fromWorker, this, &ai);
        return true;
    }
    default:
        return true; // kinds nobody sends are skipped
    }
}

// ---- Socket (worker) ----------------------------------------------------------------

void ZRBINRequest::Fail()
{
    m_bHasFailed = true;
    m_oFailureTimer.Reset();
    ++m_iFailureCount;
    m_iFramesAtFailure = m_iFramesReceived;
    m_bReconnected = false;
}

void ZRBINRequest::ResetIdleTimeOut()
{
    m_oIdleTimer.Reset();
    m_bPingPending = 0;
}

bool ZRBINRequest::IdleTimeOut()
{
    if (m_bTouched.exchange(false))
        ResetIdleTimeOut();
    m_oIdleTimer.Update();
    return m_oIdleTimer.GetElapsed() > (m_pManager ? m_pManager->m_oSettings.fIdleTimeout : 20.0f);
}


bool ZRBINRequest::ConnectToProxy(int s, const std::atomic<bool>* stop)
{
    u8 request[Socks4::kMaxRequest];
    const u32 n = Socks4::BuildConnect(m_sHostName.CStr(), m_iHostPort, request);
    if (n == 0)
        return false;
    // Up to a second for room to send, in short slices when the worker may
    // be stopped, as the reply wait below: a stop during it (the main
    // thread changing host) would otherwise wait it out. A socket just
    // connected has room for the request (at most kMaxRequest bytes), so
    // waiting for room stands in for making the connection again and
    // resending on a would-block, which would only cost a second connect.
    pollfd p = {s, POLLOUT, 0};
    const int sendSlice = stop ? 25 : 1000;
    int writable = 0;
    for (int left = 1000; writable == 0 && left > 0 && !(stop && stop->load()); left -= sendSlice)
        writable = poll(&p, 1, left < sendSlice ? left : sendSlice);
    if (writable != 1 || send(s, request, n, MSG_NOSIGNAL) != (ssize_t)n)
        return false;
    // The wait is bounded so the worker never hangs on a silent proxy, and
    // waited in short slices when the worker may be stopped: a stop that
    // waited out the time-out held up the main thread changing host.
    u8 reply[Socks4::kReplySize];
    const int timeout = m_pManager ? (int)m_pManager->m_oSettings.iConnectTimeoutMs : 2000;
    const u32 got = Socks4::ReadReply(s, reply, timeout, stop);
    if (Socks4::IsGranted(reply, got))
        return true;
    if (stop && stop->load())
        return false; // given up for the stop: the proxy did not refuse
    if (m_pManager && m_pManager->m_pListener)
        m_pManager->m_pListener->OnWorkerError("Proxy NetworkRequest Denied");
    return false;
}

bool ZRBINRequest::TCP_Connect()
{
    if (IsConnected())
        return true;
    if (!IsValid() || m_iHostPort == 0)
    {
        m_bDead = true;
        return false;
    }
    // The host is asked to wake the device's network up before each
    // connection, on its own thread: the connection waits for the answer.
    // Before each, not only once the direct and proxy connects failed: the
    // host program's callback is promised before each connection is opened
    // (TheNetworkIsWokenUpBeforeEachConnection holds it), and asked only
    // after, a sleeping network would first cost both connect time-outs.
    bool woken = false;
    if (m_pManager && m_pManager->m_pListener && !NetSocket::TakeWakeUp(m_iWakeUp, woken))
        return false;
    const int timeout = m_pManager ? (int)m_pManager->m_oSettings.iConnectTimeoutMs : 2000;
    // The main thread stopping the worker (to change host) does not wait
    // out the time-out.
    const std::atomic<bool>* stop = m_pManager ? &m_pManager->m_bStop : nullptr;
    u32 address = 0;
    int s = -1;
    if (NetSocket::ResolveIPv4(m_sHostName.CStr(), address))
    {
        m_iResolvedAddress = address;
        s = NetSocket::Connect(address, m_iHostPort, timeout, true, stop);
    }
    // Given up for a stop, the host did not fail: it is tried again when
    // the worker starts.
    if (s < 0 && stop && stop->load())
        return false;
    // Through the SOCKS proxy when the host cannot be reached directly.
    String proxyHost;
    i32 proxyPort = 0;
    if (s < 0 && m_pManager)
        m_pManager->GetProxy(proxyHost, proxyPort);
    if (s < 0 && !proxyHost.IsEmpty() && proxyPort > 0 && proxyPort < 0xFFFF)
    {
        u32 proxy = 0;
        if (NetSocket::ResolveIPv4(proxyHost.CStr(), proxy))
        {
            s = NetSocket::Connect(proxy, (u16)proxyPort, timeout, true, stop);
            if (s >= 0 && !ConnectToProxy(s, stop))
            {
                close(s);
                s = -1;
            }
        }
    }
    if (s < 0 && stop && stop->load())
        return false; // as above, for a stop during the proxy's connect or reply
    if (s < 0)
    {
        m_bDead = !woken;
        return false;
    }
    m_iSocket = s;
    m_bDead = false;
    m_bLeft = false;
    {
        // A frame the last socket took part of never reached the host
        // whole: it goes whole on this socket (its rest alone would be read
        // as the start of a frame), then what waits behind it, in order.
        Thread::ScopedLock lock(m_oQueue.Lock());
        m_oQueue.DropFrameRests();
    }
    // A new socket starts sound: the flag of the one it replaces would fail
    // it at its first send or read, and a reconnecting client never again.
    m_bHasFailed = false;
    m_oReceive.Empty(false);
    m_oReceiveScan = MessageBuilder::FrameScan();
    ResetIdleTimeOut();
    return true;
}

void ZRBINRequest::HoldBehindHello()
{
    Buffer hello;
    MessageBuilder::BuildServerMessage_BIN(m_pManager, GetUser(), MessageBuilder::kCodeHello, &hello);
    Thread::ScopedLock lock(m_oQueue.Lock());
    m_oQueue.HoldBehind(hello);
}

bool ZRBINRequest::ReleaseHeld(std::initializer_list<u32> codes)
{
    Buffer first;
    for (u32 code : codes)
        MessageBuilder::BuildServerMessage_BIN(m_pManager, GetUser(), code, &first);
    Thread::ScopedLock lock(m_oQueue.Lock());
    return m_oQueue.Release(first, GetUser());
}

void ZRBINRequest::TCP_Disconnect()
{
    if (m_iSocket >= 0)
    {
        shutdown(m_iSocket, SHUT_RDWR);
        close(m_iSocket);
        m_iSocket = -1;
    }
}

f32 ZRBINRequest::TCP_Ping()
{
    if (!IsConnected() || !m_pManager)
        return -1.0f;
    return m_pManager->Ping(0xFFFFFFFFu, m_iResolvedAddress, 2000);
}

// ---- Transports by protocol ---------------------------------------------------------

bool ZRBINRequest::Connect()
{
    return m_iProtocol.load() == kTCP && TCP_Connect();
}

void ZRBINRequest::Disconnect()
{
    if (m_iProtocol.load() == kTCP)
        TCP_Disconnect();
}

bool ZRBINRequest::Reconnect()
{
    return m_iProtocol.load() == kTCP && TCP_Reconnect();
}

void ZRBINRequest::Stop()
{
    if (m_iProtocol.load() == kTCP)
        TCP_Stop();
}

bool ZRBINRequest::CreateHost(u32 port)
{
    return m_iProtocol.load() == kTCP && TCP_CreateHost(port);
}

int ZRBINRequest::SendData(const Buffer& data)
{
    return m_iProtocol.load() == kTCP ? TCP_SendData(data) : 0;
}

int ZRBINRequest::ReceiveData(Buffer& data)
{
    return m_iProtocol.load() == kTCP ? TCP_ReceiveData(data) : 0;
}

int ZRBINRequest::GetNetworkError()
{
    return m_iProtocol.load() == kTCP ? TCP_GetNetworkError() : 0;
}

f32 ZRBINRequest::Ping()
{
    return m_iProtocol.load() == kTCP ? TCP_Ping() : -1.0f;
}

bool ZRBINRequest::TCP_Reconnect()
{
    TCP_Disconnect();
    return TCP_Connect();
}

void ZRBINRequest::TCP_Stop()
{
    TCP_Disconnect();
}

int ZRBINRequest::OpenListener(u32 port, const String& address)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
    {
        Log::WarningF(LogCategory::kNetwork, "Cannot create listener (error code : %d).", errno);
        return -1;
    }
    const int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
    {
        Log::WarningF(LogCategory::kNetwork, "Cannot setup listener (error code : %d).", errno);
        close(s);
        return -1;
    }
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.IsEmpty() && inet_pton(AF_INET, address.CStr(), &a.sin_addr) != 1)
    {
        Log::Warning(LogCategory::kNetwork, "Cannot bind listener : the listening address is not an IPv4 address.");
        close(s);
        return -1;
    }
    a.sin_port = htons((u16)port);
    if (bind(s, (sockaddr*)&a, sizeof(a)) != 0)
    {
        Log::WarningF(LogCategory::kNetwork, "Cannot bind listener (error code : %d).", errno);
        close(s);
        return -1;
    }
    if (listen(s, 1024) != 0)
    {
        Log::WarningF(LogCategory::kNetwork, "Cannot create listener (error code : %d).", errno);
        close(s);
        return -1;
    }
    return s;
}

bool ZRBINRequest::TCP_CreateHost(u32 port)
{
    if (port == 0 || port > 0xFFFF)
    {
        Log::Warning(LogCategory::kNetwork, "Cannot create listener  : invalid port.");
        return false;
    }
    const int s = OpenListener(port, m_pManager ? m_pManager->m_oSettings.sListenAddress : String());
    if (s < 0)
        return false;
    TCP_Disconnect();
    m_iSocket = s;
    m_iHostPort = (u16)port;
    return true;
}

int ZRBINRequest::TCP_SendData(const Buffer& data)
{
    if (!data.GetSize())
        return 0; // nothing to send, whatever the socket
    return SendNow(data.GetData(), data.GetSize());
}

int ZRBINRequest::TCP_ReceiveData(Buffer& data)
{
    if (m_iSocket < 0)
    {
        m_bHasFailed = true;
        return -1;
    }
    int pending = 0;
    if (ioctl(m_iSocket, FIONREAD, &pending) != 0 || pending <= 0)
        return 0;
    if (data.GetCapacity() == data.GetSize() && !data.Realloc(data.GetSize() ? data.GetSize() * 2 : kReceiveStep))
        return 0;
    const u32 room = std::min(data.GetCapacity() - data.GetSize(), (u32)pending);
    const ssize_t n = recv(m_iSocket, data.GetData() + data.GetSize(), room, MSG_DONTWAIT);
    if (n < 0)
        m_bHasFailed = !(errno == EAGAIN || errno == EWOULDBLOCK);
    else if (n > 0)
    {
        data.SetDataSize(data.GetSize() + (u32)n);
        if (data.GetSize() == data.GetCapacity())
            data.Realloc(data.GetCapacity() * 2);
    }
    return (int)n;
}

int ZRBINRequest::TCP_GetNetworkError()
{
    int error = 0;
    socklen_t n = sizeof(error);
    if (m_iSocket < 0 || getsockopt(m_iSocket, SOL_SOCKET, SO_ERROR, &error, &n) != 0)
        return 0;
    return error;
}

void ZRBINRequest::SetHost(const String& host, u16 port)
{
    ZRBINRequest* self = this;
    SetHosts(&self, 1, host, port);
}

namespace {
// Seconds left of a wait, in milliseconds for poll: rounded up, never
// negative (poll would wait for good on a client that never reads) nor past
// an int.
int LeftMs(f32 left)
{
    return !(left > 0.0f) ? 0 : left >= 1.0e6f ? 1000000000 : (int)(left * 1000.0f) + 1;
}
} // namespace

void ZRBINRequest::SetHosts(ZRBINRequest* const* requests, u32 count, const String& host, u16 port)
{
    // Each leave goes last, behind what is still queued: the sockets are
    // given a short while to take it all (a socket that took part only
    // would lose the leave, and the host would hear of this user's end only
    // once it gives the connection up). One wait for all of them: a host
    // ending its session would otherwise wait on each client that does not
    // read in turn (half a minute for 64 of them).
    Array<ZRBINRequest*> leaving, waiting;
    for (u32 i = 0; i < count; ++i)
    {
        ZRBINRequest* r = requests[i];
        if (!r->QueueLeave(host, port))
            continue;
        const bool sent = r->SendLeaveRest();
        if (leaving.Add(r) == EngineCore::kInvalidIndex)
            r->EndLeave(0.0f); // no memory to wait for it
        else if (!sent)
            waiting.Add(r);
    }
    const f32 wait = leaving.GetCount() && leaving[0]->m_pManager ? leaving[0]->m_pManager->m_oSettings.fLeaveWait
                                                                   : 0.5f; // seconds
    Timer waited;
    waited.Reset();
    if (waiting.GetCount())
    {
        Array<pollfd> sockets;
        while (waiting.GetCount())
        {
            waited.Update();
            const int ms = LeftMs(wait - waited.GetElapsed());
            sockets.RemoveAll(false);
            for (u32 i = 0; i < waiting.GetCount(); ++i)
                sockets.Add({waiting[i]->m_iSocket, POLLOUT, 0});
            if (ms == 0 || sockets.GetCount() != waiting.GetCount() ||
                poll(sockets.GetData(), sockets.GetCount(), ms) <= 0)
                break;
            for (u32 i = waiting.GetCount(); i-- > 0;)
                if (sockets[i].revents && waiting[i]->SendLeaveRest())
                    waiting.RemoveAt(i);
        }
    }
    // Then, within the same wait, until each peer has what its socket took
    // (acknowledged it): a socket closed with input unread, or sent more
    // once closed, is reset, and the reset throws away what it still held.
    // A client reading slowly that went on sending lost its last records
    // and its leave, which its socket had taken.
    // (Counted in the sleeps themselves, as the poll above counts its own
    // time: a clock that stands still must not make it wait for good; and
    // ended by the clock too: on a loaded machine each sleep lasts longer
    // than asked, and their count alone would outlast the wait.)
    waited.Update();
    const int restMs = LeftMs(wait - waited.GetElapsed());
    for (int slept = 0; slept < restMs && waited.GetElapsed() < wait; slept += 5)
    {
        bool held = false;
        for (u32 i = 0; i < leaving.GetCount() && !held; ++i)
            held = leaving[i]->IsDelivering();
        if (!held)
            break;
        poll(nullptr, 0, 5);
        waited.Update();
    }
    for (u32 i = 0; i < leaving.GetCount(); ++i)
        leaving[i]->EndLeave(wait);
    for (u32 i = 0; i < count; ++i)
        requests[i]->ChangeHost(host, port);
}

bool ZRBINRequest::QueueLeave(const String& host, u16 port)
{
    Log::MessageF(LogCategory::kNone, "Connected ( %s ) :SetHost %s:%i->%s:%i", IsConnected() ? "true" : "false",
                  m_sHostName.CStr(), (int)m_iHostPort, host.CStr(), (int)port);
    const bool changed = host.IsEmpty() ? port != m_iHostPort : (!(host == m_sHostName) || port != m_iHostPort);
    // (Not for user 0, nor on a voice connection, as in the destructor; nor
    // for a user that left already: the other users would hear its leave
    // twice; nor for a host's user dropped with its queue, as in the
    // destructor: told it left, its client would take what it missed for
    // a session that ended well, and come back as a newcomer.)
    if (!IsConnected() || !m_bRemote || GetUser() == 0 || m_bStream || m_bLeft || !(host.IsEmpty() || changed))
        return false;
    Thread::ScopedLock lock(m_oQueue.Lock());
    if (m_oQueue.IsGivenUp())
        return false;
    Log::Message(LogCategory::kNone, "Send Disconnected Message");
    m_oScratch.Empty(false);
    MessageBuilder::BuildServerMessage_BIN(m_pManager, GetUser(), MessageBuilder::kCodeLeave, &m_oScratch);
    m_oQueue.Messages().AddData(m_oScratch.GetSize(), m_oScratch.GetData());
    m_bLeaveQueued = true;
    return true;
}

bool ZRBINRequest::SendLeaveRest()
{
    // The rest of a voice frame the socket took part of goes first: sent
    // inside it, the leave would be read as its samples.
    Thread::ScopedLock lock(m_oQueue.Lock());
    const u32 rest = m_oQueue.GetFrameLeft(ZRBINSendQueue::kVoice);
    return ((!rest || SendOutput(ZRBINSendQueue::kVoice, rest)) &&
            SendOutput(ZRBINSendQueue::kMessages, 0xFFFFFFFFu)) ||
           m_bHasFailed;
}

void ZRBINRequest::EndLeave(f32 waited)
{
    Thread::ScopedLock lock(m_oQueue.Lock());
    // What the socket still holds unacknowledged counts when the close
    // throws it away: it resets a connection with input unread (see
    // SetHosts). Closed without, the socket goes on delivering it.
    const u32 held = IsDelivering() && HasBytesWaiting() ? GetSocketUnacknowledged() : 0;
    const u32 unsent = m_oQueue.Messages().GetSize() + held;
    m_bLeaveUnsure = unsent > 0;
    // A host's client is named by its user, as the host's drop lines name
    // it (the connection has no host name).
    if (unsent && m_pManager && m_pManager->IsHosting() && m_bHasFailed)
        Log::WarningF(LogCategory::kNetwork,
                      "Dropped user %u : its leave could not be sent, its connection failed (%u bytes unsent, its "
                      "leave among them).",
                      GetUser(), unsent);
    else if (unsent && m_pManager && m_pManager->IsHosting())
        Log::WarningF(LogCategory::kNetwork,
                      "Dropped user %u : its leave could not be sent, it read too little within %.1f seconds (%u "
                      "bytes unsent, its leave among them).",
                      GetUser(), (double)waited, unsent);
    else if (unsent)
        Log::WarningF(LogCategory::kNetwork, "Left the host %s:%u with %u bytes unsent, its leave among them.",
                      m_sHostName.CStr(), (unsigned)m_iHostPort, unsent);
    m_oQueue.Recount();
}

void ZRBINRequest::ChangeHost(const String& host, u16 port)
{
    const bool changed = host.IsEmpty() ? port != m_iHostPort : (!(host == m_sHostName) || port != m_iHostPort);
    if (changed)
    {
        if (m_bRemote && !(m_pManager && m_pManager->IsHosting()))
        {
            // What was queued for this host is not sent to the next one.
            Thread::ScopedLock lock(m_oQueue.Lock());
            m_oQueue.Clear();
        }
        Disconnect();
        m_sHostName = host;
        m_iHostPort = port;
        // The next host is owed a leave of its own.
        Thread::ScopedLock lock(m_oQueue.Lock());
        m_bLeaveQueued = false;
    }
    m_iFailureCount = 0;
    m_bDead = false;
    // Kept: a connection given up on one host (too many failures) would stay
    // dead for every host after it, and the client could join no other.
    m_bRemoved = false;
    m_bEnded = false;
    m_oFailureTimer.Reset();
}

int ZRBINRequest::SendNow(const u8* data, u32 length)
{
    if (m_iSocket < 0)
    {
        m_bHasFailed = true;
        return -1;
    }
    if (!length)
        return 0;
    const ssize_t n = send(m_iSocket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0)
        m_bHasFailed = !(errno == EAGAIN || errno == EWOULDBLOCK);
    return (int)n;
}

bool ZRBINRequest::IsPending() const
{
    return m_bRemote && !m_bAdmitted && m_pManager && m_pManager->IsHosting();
}

bool ZRBINRequest::Receive()
{
    if (!m_bRemote)
        return true;
    if (!IsConnected() && !Connect())
        return false;
    // Until it is admitted a client gets a small buffer, which the frames it
    // sent that wait for the main thread count in: what does not fit waits
    // in its socket, and the admission time-out ends a peer that never says
    // hello.
    const bool pending = IsPending();
    const u32 limit = pending ? m_pManager->Settings().iMaxPendingBytes : MessageBuilder::kMaxFrameSize;
    const u32 waiting = pending ? GetInputBacklog() : 0;
    if (pending && (u64)m_oReceive.GetSize() + waiting >= limit)
        return true;
    if (!MakeReceiveRoom(limit))
        return false;
    const u32 end = m_oReceive.GetCapacity() < limit - waiting ? m_oReceive.GetCapacity() : limit - waiting;
    const u32 room = end > m_oReceive.GetSize() ? end - m_oReceive.GetSize() : 0;
    if (room == 0)
    {
        // A full buffer that holds no complete frame: no honest peer sends that.
        Log::Warning(LogCategory::kNetwork, "Dropped a peer whose data holds no frame.");
        m_bRemoved = true;
        return false;
    }
    const bool fresh = m_oReceive.GetSize() == 0;
    const ssize_t n = recv(m_iSocket, m_oReceive.GetData() + m_oReceive.GetSize(), room, MSG_DONTWAIT);
    if (n == 0)
    {
        // The peer closed its end: a failure, or its socket (always
        // readable) would be read in a loop and the peer never dropped.
        m_bHasFailed = true;
        return false;
    }
    if (n < 0)
    {
        m_bHasFailed = !(errno == EAGAIN || errno == EWOULDBLOCK);
        return !m_bHasFailed;
    }
    // Bytes came: a send that failed earlier and was retried is not held
    // against the connection for good.
    m_bHasFailed = false;
    m_iBytesRead += (u64)n;
    m_oReceive.SetDataSize(m_oReceive.GetSize() + (u32)n);
    m_oByteTimer.Reset();
    // Any byte shows the peer is there (a frame on its way, a pong).
    m_oHeardTimer.Reset();
    m_bQuiet = false;
    if (fresh)
        m_oFrameTimer.Reset();

    bool broken = false;
    InputSet& set = WorkerSet();
    set.oLock.Lock();
    const u32 consumed = SplitWorkingBuffer(m_oReceive.GetData(), m_oReceive.GetSize(), set.oAI, &set.oSystem,
                                            &set.oStream, true, broken, &m_oReceiveScan);
    set.oLock.Unlock();
    if (consumed)
    {
        // What is left began after the frames just completed: in this read.
        m_oFrameTimer.Reset();
        ++m_iFramesReceived;
        ResetIdleTimeOut();
        if (consumed >= m_oReceive.GetSize())
            m_oReceive.Empty(false);
        else
            m_oReceive.RemoveLeft(consumed);
        m_oReceiveScan.Drop(consumed);
        TrimReceive();
    }
    if (broken)
    {
        if (!m_bFaultSaid)
            Log::Warning(LogCategory::kNetwork, "Dropped a peer that sent a malformed or oversize frame.");
        m_bRemoved = true;
        return false;
    }
    if (!pending && m_oReceive.GetSize() >= limit)
    {
        Log::Warning(LogCategory::kNetwork, "Dropped a peer whose data holds no frame.");
        m_bRemoved = true;
        return false;
    }
    return true;
}

bool ZRBINRequest::HasBytesWaiting() const
{
    int waiting = 0;
    return m_iSocket >= 0 && ioctl(m_iSocket, FIONREAD, &waiting) == 0 && waiting > 0;
}

f32 ZRBINRequest::PingUnansweredFor()
{
    if (!m_bPingPending.load() || GetBytesRead() != m_iBytesAtPing)
        return -1.0f;
    // Restarted merely while bytes wait for the peer, one that stopped with
    // its socket full would never fail (nothing else times bytes its socket
    // holds).
    const u64 taken = GetBytesTakenByPeer();
    const bool progress = taken != m_iTakenAtPingLook && m_iTakenAtPingLook < m_iPingEnd;
    m_iTakenAtPingLook = taken;
    if (HasBytesWaiting() || progress)
    {
        m_oPingSent.Reset();
        return -1.0f;
    }
    m_oPingSent.Update();
    return m_oPingSent.GetElapsed();
}

u32 ZRBINRequest::GetSocketUnacknowledged() const
{
    int unsent = 0;
    if (m_iSocket < 0 || ioctl(m_iSocket, SIOCOUTQ, &unsent) != 0 || unsent < 0)
        unsent = 0;
    return (u32)unsent;
}

bool ZRBINRequest::IsDelivering() const
{
    // A connection reset or closed keeps counting what it never sent.
    tcp_info info;
    socklen_t size = sizeof(info);
    return GetSocketUnacknowledged() > 0 && getsockopt(m_iSocket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           (info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT);
}

u64 ZRBINRequest::GetBytesTakenByPeer() const
{
    const u64 unsent = GetSocketUnacknowledged();
    const u64 taken = m_oQueue.GetTaken();
    return taken > unsent ? taken - unsent : 0;
}

u32 ZRBINRequest::GetInputBacklog()
{
    InputSet& set = WorkerSet();
    Thread::ScopedLock lock(set.oLock);
    return set.oAI.GetSize() + set.oSystem.GetSize() + set.oStream.GetSize();
}

bool ZRBINRequest::MakeReceiveRoom(u32 limit)
{
    const u32 size = m_oReceive.GetSize(), capacity = m_oReceive.GetCapacity();
    if (capacity >= limit || capacity - size >= kReceiveStep)
        return true;
    // About twice what is held, so a large frame is copied O(n) times in all.
    u64 wanted = (u64)size + (size > kReceiveStep ? size : kReceiveStep);
    if (wanted > limit)
        wanted = limit;
    if (!m_oReceive.Realloc((u32)wanted))
        return false;
    m_iReceiveCapacity = m_oReceive.GetCapacity();
    return true;
}

void ZRBINRequest::TrimReceive()
{
    const u32 keep = m_oReceive.GetSize() + kReceiveStep;
    if (m_oReceive.GetCapacity() <= kReceiveStep || m_oReceive.GetCapacity() <= 2 * (u64)keep)
        return;
    m_oReceive.Realloc(keep);
    m_iReceiveCapacity = m_oReceive.GetCapacity();
}

bool ZRBINRequest::Send()
{
    if (!m_bRemote)
        return true;
    if (!IsConnected() && !Connect())
        return false;
    if (!m_oQueue.Lock().TryLock())
        return !m_bHasFailed;
    // Both outputs go out on one socket, so a voice frame the socket took
    // only part of is finished before anything else: messages sent inside
    // it would be read as its samples, and lost. Then the messages, then
    // the rest of the voice.
    const u32 rest = m_oQueue.GetFrameLeft(ZRBINSendQueue::kVoice);
    bool whole = !rest || SendOutput(ZRBINSendQueue::kVoice, rest);
    for (u32 k = 0; whole && k < 2; ++k)
        whole = SendOutput(k ? ZRBINSendQueue::kVoice : ZRBINSendQueue::kMessages, 0xFFFFFFFFu);
    m_oQueue.Recount();
    m_oQueue.Lock().Unlock();
    return !m_bHasFailed;
}

bool ZRBINRequest::SendOutput(ZRBINSendQueue::Output output, u32 most)
{
    // Piece by piece from the front: what the socket took is let go at
    // once, and nothing queued behind it moves.
    for (u32 left = std::min(most, m_oQueue.GetSendable(output)); left;)
    {
        u32 piece = 0;
        const u8* data = m_oQueue.Get(output).Front(piece);
        piece = std::min(piece, left);
        const int n = SendNow(data, piece);
        if (n <= 0)
            return false;
        m_oQueue.Took(output, (u32)n);
        if ((u32)n < piece)
            return false;
        left -= piece;
    }
    return true;
}

} // namespace ClientCore
} // namespace Halvane
