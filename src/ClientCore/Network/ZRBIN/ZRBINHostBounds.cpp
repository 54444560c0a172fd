// A host's bounds applied to its connections, as its policy decides: caps
// fitted to descriptors, unfinished frames that are overdue or past their
// bound, queues for peers that are full too long or past their total, and
// voice connections that go with their user.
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
    if (m_oPolicy.ReadsInput(c->GetInputBacklog()))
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
    const u32 queued = c->GetQueuedBytes();
    if (queued == 0)
    {
        c->m_bQueueWaitTimed = false;
        c->m_bQueueLagging = false;
    }
    else
    {
        if (!c->m_bQueueWaitTimed)
        {
            c->m_bQueueWaitTimed = true;
            c->m_oQueueWaitTimer.Reset();
        }
        c->m_oQueueWaitTimer.Update();
        c->m_bQueueLagging = m_oPolicy.IsQueueLagging(c->m_oQueueWaitTimer.GetElapsed());
    }
    if (!c->m_bQueueFull.load())
        return true;
    if (!c->m_bQueueFullTimed)
    {
        c->m_bQueueFullTimed = true;
        c->m_oQueueFullTimer.Reset();
        c->m_iTakenAtFull = c->m_iTaken;
    }
    const u64 taken = c->m_iTaken - c->m_iTakenAtFull;
    if (m_oPolicy.IsQueueRelieved(queued, taken))
    {
        c->m_bQueueFull = false;
        c->m_bQueueFullTimed = false;
        return true;
    }
    c->m_oQueueFullTimer.Update();
    const f32 seconds = c->m_oQueueFullTimer.GetElapsed();
    if (!m_oPolicy.IsQueueStuck(seconds))
        return true;
    if (!m_bStuckLogged)
        Log::WarningF(LogCategory::kNetwork,
                      "Dropped a peer that does not read : it took %llu bytes in %.0f seconds, %u bytes queued for it.",
                      (unsigned long long)taken, (double)seconds, queued);
    m_bStuckLogged = true;
    return false;
}

void ZRBINConnectionManager::LimitTotals()
{
    // Episodes of drops for queues end once nobody's queue is full, or once
    // the queues are back under half their bound.
    u64 held = 0;
    bool full = false;
    u32 admitted = 0;
    for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
    {
        const ZRBINRequest* c = m_aConnections[i];
        if (!c->IsRemote() || c->m_bRemoved)
            continue;
        held += c->GetUnfinishedBytes();
        full = full || c->m_bQueueFull.load();
        admitted += !c->IsPending();
    }
    m_iUnfinishedShare = m_oPolicy.UnfinishedShare(admitted);
    if (!full)
        m_bStuckLogged = false;
    if (m_iQueuedTotal.load() <= m_oPolicy.Limits().iMaxQueuedTotal / 2)
        m_bQueuesOverLogged = false;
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

bool ZRBINConnectionManager::ReserveQueued(ZRBINRequest* r, u32 n)
{
    for (;;)
    {
        u64 total = m_iQueuedTotal.load();
        if (m_oPolicy.FitsTotal(total, n))
        {
            if (m_iQueuedTotal.compare_exchange_weak(total, total + n))
                return true;
            continue;
        }
        // Past the bound the lagging peer holding the most goes (perhaps the
        // one the frame is for), its queue at once. Peers that read are not
        // dropped for the total: with no peer lagging, the frame is not
        // queued.
        ZRBINRequest* most = nullptr;
        for (u32 i = 0; i < m_aConnections.GetCount(); ++i)
        {
            ZRBINRequest* c = m_aConnections[i];
            if (c->IsRemote() && !c->m_bRemoved && c->m_bQueueLagging.load() &&
                (!most || c->GetQueuedBytes() > most->GetQueuedBytes()))
                most = c;
        }
        if (!most)
        {
            // Refused for r as for a full queue of its own: r goes too if it
            // does not read its queue empty in time.
            r->m_bQueueFull = true;
            return false;
        }
        if (!m_bQueuesOverLogged.exchange(true))
            Log::WarningF(LogCategory::kNetwork,
                          "Dropped the peer holding the most queued bytes (%u) : queues for peers hold %llu bytes.",
                          most->GetQueuedBytes(), (unsigned long long)total);
        {
            Thread::ScopedLock lock(most->m_oOutputLock);
            most->GiveUpQueue();
        }
        most->m_bRemoved = true;
        if (most == r)
            return false;
    }
}

} // namespace ClientCore
} // namespace Halvane
