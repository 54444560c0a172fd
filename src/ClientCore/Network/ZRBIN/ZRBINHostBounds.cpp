// A host's bounds applied to its connections, as its policy decides: caps
// fitted to descriptors, unfinished frames that are overdue or past their
// bound, senders over their share of the queues for peers, peers that read
// nothing of theirs, and voice connections that go with their user.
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
    if (m_oPolicy.ReadsInput(c->GetInputBacklog()) && !c->m_bOverShare.load())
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
    // Only a peer that takes nothing goes: one that reads, however slowly,
    // is never dropped for what others send it (they wait instead).
    const u32 queued = c->GetQueuedBytes();
    if (queued == 0 || !c->m_bUnreadTimed || c->m_iTaken != c->m_iTakenAtMark)
    {
        c->m_iTakenAtMark = c->m_iTaken;
        c->m_bUnreadTimed = queued != 0;
        c->m_oUnreadTimer.Reset();
        return true;
    }
    c->m_oUnreadTimer.Update();
    const f32 seconds = c->m_oUnreadTimer.GetElapsed();
    if (!m_oPolicy.IsUnread(seconds))
        return true;
    Log::WarningF(LogCategory::kNetwork, "Dropped a peer that read nothing for %.0f seconds (%u bytes queued for it).",
                  (double)seconds, queued);
    return false;
}

void ZRBINConnectionManager::LimitSenders()
{
    // The admitted users, each with the address its identities are counted
    // under for the total (more identities from one address take no more
    // of it).
    struct Sender
    {
        ZRBINRequest* c;
        u32 iUser;
        u32 iGroup;
        bool bOver;
    };
    Array<Sender> senders;
    Array<u32> addresses;
    Array<u64> totals;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* c = m_aConnections[i];
        if (!c->IsRemote() || c->m_bRemoved || c->IsPending() || c->IsStream() || c->GetUser() == 0)
            continue;
        u32 g = 0;
        while (g < addresses.GetCount() && addresses[g] != c->GetPeerAddress())
            ++g;
        if (g == addresses.GetCount())
        {
            addresses.Add(c->GetPeerAddress());
            totals.Add(0);
        }
        senders.Add({c, c->GetUser(), g, false});
    }
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        ZRBINRequest* r = m_aConnections[i];
        if (!r->IsRemote() || r->m_bRemoved)
            continue;
        Thread::ScopedLock lock(r->m_oOutputLock);
        for (u32 k = 0; k < r->m_aQueuedBy.GetCount(); ++k)
            for (u32 j = 0; j < senders.GetCount(); ++j)
                if (senders[j].iUser == r->m_aQueuedBy[k].iSender)
                {
                    totals[senders[j].iGroup] += r->m_aQueuedBy[k].iBytes;
                    senders[j].bOver = senders[j].bOver || m_oPolicy.IsOverSenderShare(r->m_aQueuedBy[k].iBytes);
                    break;
                }
    }
    for (u32 j = 0; j < senders.GetCount(); ++j)
    {
        const Sender& s = senders[j];
        // The voice connection of a user waiting goes on (its frames are
        // refused past the bounds instead).
        s.c->m_bOverShare = s.bOver || m_oPolicy.IsOverTotalShare(totals[s.iGroup], addresses.GetCount());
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
    LimitSenders();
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

bool ZRBINConnectionManager::ReserveQueued(u32 n)
{
    for (;;)
    {
        u64 total = m_iQueuedTotal.load();
        if (!m_oPolicy.FitsTotal(total, n))
            return false;
        if (m_iQueuedTotal.compare_exchange_weak(total, total + n))
            return true;
    }
}

} // namespace ClientCore
} // namespace Halvane
