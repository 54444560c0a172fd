#include "ClientCore/Network/ZRBIN/ZRBINHostPolicy.h"

#include <algorithm>

namespace Halvane {
namespace ClientCore {

namespace {
// Descriptors a host leaves to the rest of the player (packs, cache files,
// sound, display, its listener and spare) when it fits its caps.
const u64 kDescriptorsKept = 64;
const u64 kBudgetWithoutLimit = 1u << 20;
// A frame whose first bytes just came has had no time to show its rate.
const f32 kRateGrace = 1.0f;
} // namespace

bool ZRBINHostPolicy::Configure(const ZRBINHostLimits& limits, u64 descriptorLimit)
{
    m_oLimits = limits;
    // Without a limit on descriptors, as many as a usual hard limit allows.
    const u64 budget = descriptorLimit == 0                 ? kBudgetWithoutLimit
                       : descriptorLimit > kDescriptorsKept ? descriptorLimit - kDescriptorsKept
                                                            : 0;
    // At most half the budget for waiting clients (one descriptor each), and
    // what they leave for users (two each: messages and voice).
    m_iPendingCap = (u32)std::max<u64>(1, std::min<u64>(limits.iMaxPendingConnections, budget / 2));
    const u64 users = (budget - std::min<u64>(budget, m_iPendingCap)) / 2;
    m_iUserCap = (u32)std::max<u64>(1, std::min<u64>(limits.iMaxUsers, users));
    return m_iPendingCap < limits.iMaxPendingConnections ||
           (limits.iMaxUsers != ZRBINHostLimits::kUsersByDescriptors && m_iUserCap < limits.iMaxUsers);
}

f32 ZRBINHostPolicy::SecondsBehind(const FrameLoad& load) const
{
    const f32 due = m_oLimits.iLanRate ? (f32)load.iHeld / (f32)m_oLimits.iLanRate : 0.0f;
    return std::max(load.fSeconds - due, load.fStalled) - kRateGrace;
}

i32 ZRBINHostPolicy::PickFrameToDrop(const Array<FrameLoad>& loads) const
{
    u64 total = 0;
    for (u32 i = 0; i < loads.GetCount(); ++i)
        total += loads[i].iHeld;
    if (total <= m_oLimits.iMaxUnfinishedBytes)
        return -1;
    // Past twice the bound, frames that all came at once (peers that send
    // the start of a large frame and stop) are not given the grace: the one
    // holding the most goes. It holds at least the doubled bound shared by
    // every connection, more than a user's frame (about 512 KiB with 64
    // users).
    i32 worst = -1;
    if (total > 2ull * m_oLimits.iMaxUnfinishedBytes)
    {
        for (u32 i = 0; i < loads.GetCount(); ++i)
            if (worst < 0 || loads[i].iHeld > loads[worst].iHeld)
                worst = (i32)i;
        return worst;
    }
    f32 behind = 0.0f;
    for (u32 i = 0; i < loads.GetCount(); ++i)
    {
        const f32 b = SecondsBehind(loads[i]);
        if (loads[i].iHeld && b > behind)
        {
            behind = b;
            worst = (i32)i;
        }
    }
    return worst;
}

i32 ZRBINHostPolicy::PickFrameToFinish(const Array<FrameLoad>& loads, u32 share)
{
    i32 nearest = -1;
    for (u32 i = 0; i < loads.GetCount(); ++i)
        if (loads[i].iHeld && loads[i].iHeld >= share && (nearest < 0 || loads[i].iLeft < loads[nearest].iLeft))
            nearest = (i32)i;
    return nearest;
}

} // namespace ClientCore
} // namespace Halvane
