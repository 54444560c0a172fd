// A host's bounds applied to its connections, as its policy decides: caps
// fitted to descriptors, unfinished frames that are overdue or past their
// bound, the reading budget of each address, peers whose queues the host
// drops (see ZRBINSendQueue: failed, unread, or holding the most when all
// queues are full), and voice connections that go with their user.
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"

#include "ClientCore/ClientLogCategories.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <algorithm>
#include <sys/resource.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Log;

void ZRBINConnectionManager::FitCapsToDescriptors()
{
    rlimit limit;
    const bool limited = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (m_oPolicy.Configure(m_oSettings, limited ? (u64)limit.rlim_cur : 0))
        Log::WarningF(LogCategory::kNetwork,
                      "Hosting at most %u users and %u waiting peers : the process may open %llu descriptors.",
                      GetUserCap(), GetPendingCap(), (unsigned long long)limit.rlim_cur);
}

void ZRBINConnectionManager::CloseVoiceOf(u32 user)
{
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* c = m_aConnections[i];
        if (c->IsRemote() && c->IsStream() && c->IsAdmitted() && c->GetUser() == user)
            c->m_bRemoved = true;
    }
}

bool ZRBINConnectionManager::ReadsInput(ZRBINRequest* c)
{
    // Past the bound on unfinished frames the connections holding more than
    // their share wait (their bytes stay in the socket, their frame's time
    // runs on), but for the one whose frame is nearest to whole, so that
    // frames still complete; one within its share is read as ever, so peers
    // that keep large frames on their way hold up no one else. A waiting
    // client is read in small parts anyway.
    if (m_bUnfinishedOver && !c->IsPending() &&
        !ZRBINHostPolicy::ReadsUnfinished(c->GetUnfinishedBytes(), m_iUnfinishedShare, c == m_pFinishing))
        return false;
    if (m_oPolicy.ReadsInput(c->GetInputBacklog()) && (!c->IsAdmitted() || AddressBudget(c) > 0.0))
        return true;
    c->m_oFrameTimer.Reset();
    c->m_oByteTimer.Reset();
    return false;
}

bool ZRBINConnectionManager::CheckFrameTime(ZRBINRequest* c)
{
    // A waiting client is read in small parts only, and dropped by the
    // admission time.
    const u32 held = c->GetUnfinishedBytes();
    if (c->IsPending() || held == 0 || c->m_bRemoved)
        return true;
    c->m_oFrameTimer.Update();
    const f32 seconds = c->m_oFrameTimer.GetElapsed();
    if (!m_oPolicy.IsFrameOverdue(seconds))
        return true;
    Log::WarningF(LogCategory::kNetwork, "Dropped a peer whose frame did not complete in %.0f seconds (%u bytes held).",
                  (double)seconds, held);
    return false;
}

bool ZRBINConnectionManager::CheckQueueTime(ZRBINRequest* c)
{
    // A peer that takes nothing goes; one that reads, however slowly, stays
    // while its queue is within its bound.
    const u32 queued = c->GetQueuedBytes();
    const u64 taken = c->m_oQueue.GetTaken();
    if (queued == 0 || !c->m_bUnreadTimed || taken != c->m_iTakenAtMark)
    {
        c->m_iTakenAtMark = taken;
        c->m_bUnreadTimed = queued != 0;
        c->m_oUnreadTimer.Reset();
        return true;
    }
    c->m_oUnreadTimer.Update();
    const f32 seconds = c->m_oUnreadTimer.GetElapsed();
    if (!m_oPolicy.IsUnread(seconds))
        return true;
    Log::WarningF(LogCategory::kNetwork, "Dropped user %u : it read nothing for %.0f seconds (%u bytes queued for it).",
                  c->GetUser(), (double)seconds, queued);
    return false;
}

bool ZRBINConnectionManager::CheckPingAnswer(ZRBINRequest* c)
{
    // Without this a link cut at the client's end only would keep its user
    // listed for good, the others never hearing it leave, and its queue
    // growing to its bound. (Bytes waiting unread answer: the main thread
    // stalled, or the input backlog is full, so the worker reads nothing.)
    if (c->m_bRemoved)
        return true;
    const f32 seconds = c->PingUnansweredFor();
    if (seconds < 0.0f || !m_oPolicy.IsPingUnanswered(seconds))
        return true;
    Log::WarningF(LogCategory::kNetwork,
                  "Dropped user %u : it answered no ping for %.0f seconds (%u bytes queued for it).", c->GetUser(),
                  (double)seconds, c->GetQueuedBytes());
    return false;
}

void ZRBINConnectionManager::DropFailed(ZRBINRequest* c)
{
    // Said for a user in the session; a waiting client, a voice connection
    // or a user that left goes quietly (its leave was heard, or was read and
    // waits for the main thread).
    const bool say = c->IsAdmitted() && !c->IsStream() && !c->m_bLeft && !c->m_bLeaveRead && !c->m_bRemoved;
    // Nothing more is read from it: its messages lost past the second's
    // lines are said now (the second's end may never come).
    c->SayHeldDiscards(true, true);
    Thread::ScopedLock lock(c->m_oQueue.Lock());
    if (!say)
    {
        c->Drop(nullptr);
        return;
    }
    // What its socket did not take yet is kept for its client's return
    // (given up with it, a link cut and made again would lose it all); the
    // user leaves the session now.
    Log::WarningF(LogCategory::kNetwork, "Dropped user %u : its connection failed (%u bytes queued for it).",
                  c->GetUser(), c->GetQueuedBytes());
    c->Disconnect();
    c->m_dParkedFrom = m_dFrameSeconds.load();
    c->m_bParked = true;
    c->m_bRemoved = true;
}

bool ZRBINConnectionManager::KeepsParked(ZRBINRequest* c)
{
    if (!c->m_bParkTold)
    {
        // Told once the leave waits for the main thread (a returning
        // client's hello waits for it).
        InjectLeave(c->GetUser());
        CloseVoiceOf(c->GetUser());
        c->m_bParkTold = true;
        // The wait for its client starts now, its last input handled: a
        // backlog handed a share a frame outlasted a wait counted from the
        // cut, and the client that came back meanwhile was refused.
        c->m_dParkedFrom = m_dFrameSeconds.load();
    }
    // Its client took the queue back (it is no longer admitted), the queue
    // went to make room (said then), or the wait is over.
    if (!c->IsAdmitted() || c->m_bQueueGivenUp.load())
        return false;
    // The wait counts the host's frame time (a gap between two frames
    // counts at most a second): a returning hello waits for a frame
    // to be answered, so during a stall (a scene load) the place was given
    // up while its client was back already, and its session lost.
    const f32 seconds = (f32)(m_dFrameSeconds.load() - c->m_dParkedFrom);
    if (!m_oPolicy.IsReturnWaitOver(seconds))
        return true;
    Log::WarningF(LogCategory::kNetwork,
                  "Gave up the queue kept for user %u : its client did not come back for %.0f seconds (%u bytes "
                  "queued for it).",
                  c->GetUser(), (double)seconds, c->GetQueuedBytes());
    return false;
}

bool ZRBINConnectionManager::MakeQueueRoom(ZRBINRequest* asking)
{
    // The queue holding the most goes, unless it is the asking one's (a
    // peer dropped already whose queue is still there goes first, quietly:
    // its line was said; a kept place's with a line of its own).
    ZRBINRequest* most = nullptr;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* c = m_aConnections[i];
        if (c->IsRemote() && c != asking && c->GetQueuedBytes() &&
            (!most || (c->m_bRemoved && !most->m_bRemoved) ||
             (c->m_bRemoved == most->m_bRemoved && c->GetQueuedBytes() > most->GetQueuedBytes())))
            most = c;
    }
    if (!most || (!most->m_bRemoved && most->GetQueuedBytes() <= asking->GetQueuedBytes()))
        return false;
    Thread::ScopedLock lock(most->m_oQueue.Lock());
    // A kept place's queue is what its client would have got back.
    if (most->m_bParked.load() && !most->m_bQueueGivenUp.load())
        Log::WarningF(LogCategory::kNetwork,
                      "Gave up the queue kept for user %u : the host's queues are full (%u bytes queued for it).",
                      most->GetUser(), most->GetQueuedBytes());
    most->Drop(most->m_bRemoved ? nullptr : "the host's queues are full, and its queue holds the most");
    return true;
}

f64 ZRBINConnectionManager::AddressBudget(const ZRBINRequest* c) const
{
    for (u32 i = 0; i < m_aBudgets.GetCount(); ++i)
        if (m_aBudgets[i].iAddress == c->GetPeerAddress())
            return m_aBudgets[i].fBytes;
    return m_oPolicy.AddressBurst();
}

void ZRBINConnectionManager::SpendAddressBudget(const ZRBINRequest* c, u64 bytes)
{
    if (!bytes || !c->IsAdmitted())
        return;
    for (u32 i = 0; i < m_aBudgets.GetCount(); ++i)
        if (m_aBudgets[i].iAddress == c->GetPeerAddress())
        {
            m_aBudgets[i].fBytes -= (f64)bytes;
            return;
        }
    m_aBudgets.Add({c->GetPeerAddress(), m_oPolicy.AddressBurst() - (f64)bytes});
}

void ZRBINConnectionManager::RefillAddressBudgets()
{
    m_oBudgetTimer.Update();
    const f32 seconds = m_oBudgetTimer.GetElapsed();
    m_oBudgetTimer.Reset();
    // A full budget is as good as none kept.
    for (u32 i = m_aBudgets.GetCount(); i-- > 0;)
    {
        m_aBudgets[i].fBytes = m_oPolicy.RefillAddress(m_aBudgets[i].fBytes, seconds);
        if (m_aBudgets[i].fBytes >= m_oPolicy.AddressBurst())
            m_aBudgets.RemoveAt(i);
    }
}

void ZRBINConnectionManager::LimitTotals()
{
    // Episodes of drops for queues end once nobody's queue is full, or once
    // the queues are back under half their bound.
    u64 held = 0;
    u32 admitted = 0;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        const ZRBINRequest* c = m_aConnections[i];
        if (!c->IsRemote() || c->m_bRemoved)
            continue;
        held += c->GetUnfinishedBytes();
        admitted += !c->IsPending();
    }
    m_iUnfinishedShare = m_oPolicy.UnfinishedShare(admitted);
    RefillAddressBudgets();
    m_bUnfinishedOver = held > m_oPolicy.Limits().iMaxUnfinishedBytes;
    if (!m_bUnfinishedOver)
        return;
    Array<ZRBINHostPolicy::FrameLoad> loads;
    Array<ZRBINRequest*> which;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* c = m_aConnections[i];
        if (!c->IsRemote() || c->m_bRemoved)
            continue;
        c->m_oFrameTimer.Update();
        c->m_oByteTimer.Update();
        const bool some = c->GetUnfinishedBytes() != 0;
        // What the frame still needs, from its header (the frames before it
        // were taken, so it begins the bytes held); pending clients are
        // never the one finished.
        u32 left = 0xFFFFFFFFu;
        if (!c->IsPending() && c->GetUnfinishedBytes() >= MessageBuilder::kHeaderSize)
        {
            const u64 whole = MessageBuilder::kHeaderSize + (u64)MessageBuilder::ReadU32(c->m_oReceive.GetData() + 5);
            left = whole > c->GetUnfinishedBytes() ? (u32)std::min<u64>(whole - c->GetUnfinishedBytes(), left) : 0;
        }
        loads.Add({c->GetUnfinishedBytes(), some ? c->m_oFrameTimer.GetElapsed() : 0.0f,
                   some ? c->m_oByteTimer.GetElapsed() : 0.0f, left});
        which.Add(c);
    }
    for (i32 k; (k = m_oPolicy.PickFrameToDrop(loads)) >= 0;)
    {
        Log::WarningF(LogCategory::kNetwork,
                      "Dropped a peer for its unfinished frame (%u bytes in %.1f s) : unfinished frames hold %llu "
                      "bytes.",
                      loads[k].iHeld, (double)loads[k].fSeconds, (unsigned long long)held);
        held -= loads[k].iHeld;
        loads[k].iHeld = 0;
        which[k]->m_bRemoved = true; // dropped on the next pass
    }
    m_bUnfinishedOver = held > m_oPolicy.Limits().iMaxUnfinishedBytes;
    const i32 finishing = m_oPolicy.PickFrameToFinish(loads, m_iUnfinishedShare);
    m_pFinishing = finishing >= 0 ? which[finishing] : nullptr;
}

} // namespace ClientCore
} // namespace Halvane
