/*
 * Keeps progress counters, texts and a stop request, with an atomic busy flag marking updates
 * under way. Resetting and stopping wait for that flag to clear, while adding or removing a child
 * raises it. A stop goes to the newest child if there is one, and reaches the parent when that
 * child is removed.
 */
#include "EngineCore/LowLevel/Core/ProgressData.h"

#include <unistd.h>

namespace Halvane {
namespace EngineCore {

ProgressData::ProgressData()
    : m_iStep(0), m_iTotal(0), m_iValue(0), m_pParent(nullptr), m_bBusy(false), m_bStopRequested(false),
      m_pNotification(nullptr)
{
    ResetProgress();
}

ProgressData::~ProgressData()
{
    StopProgress();
}

void ProgressData::WaitWhileBusy() const
{
    // Only waits, without taking the flag; a thread that raised it itself would spin here forever.
    while (m_bBusy.load(std::memory_order_acquire))
        usleep(0);
}

void ProgressData::EndProgressUpdate()
{
    // Cleared before the callback runs, so a callback that resets or stops progress does not wait
    // on this update.
    m_bBusy.store(false, std::memory_order_release);
    if (m_pNotification)
        m_pNotification(this);
}

void ProgressData::ResetProgress()
{
    WaitWhileBusy();
    m_bStopRequested.store(false, std::memory_order_release);
    m_iStep = 0;
    m_iTotal = 0;
    m_iValue = 0;
    m_aMessages.RemoveAll(true);
    m_sText.Empty();
    m_sTitle.Empty();
    m_sDetail.Empty();
    m_aChildren.RemoveAll(true);
}

void ProgressData::StopProgress()
{
    WaitWhileBusy();
    ProgressData* target = m_aChildren.GetCount() ? m_aChildren.GetLast() : this;
    target->m_bStopRequested.store(true, std::memory_order_release);
}

void ProgressData::AddProgressChild(ProgressData* child)
{
    if (!child)
        return;
    m_bBusy.store(true, std::memory_order_release);
    child->m_pParent = this;
    m_aChildren.Add(child);
    m_bBusy.store(false, std::memory_order_release);
}

void ProgressData::RemoveProgressChild()
{
    m_bBusy.store(true, std::memory_order_release);
    if (m_aChildren.GetCount())
    {
        // Read before RemoveLast drops the child; the value replaces this object's own flag.
        m_bStopRequested.store(m_aChildren.GetLast()->m_bStopRequested.load(std::memory_order_acquire),
                               std::memory_order_release);
        m_aChildren.RemoveLast();
    }
    m_bBusy.store(false, std::memory_order_release);
}

} // namespace EngineCore
} // namespace Halvane
