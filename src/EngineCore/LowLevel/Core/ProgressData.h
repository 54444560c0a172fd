// Progress and cancel record shared by a long operation (a pack build, an
// XML load) and the code that watches or cancels it. The owner sets busy
// around each change of its texts, step and total, calls the notification,
// and polls the stop request between steps.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

class ProgressData
{
public:
    typedef void (*Notification)(ProgressData* progress);

    ProgressData();
    // Requests a stop first.
    virtual ~ProgressData();
    ProgressData(const ProgressData&) = delete;
    ProgressData& operator=(const ProgressData&) = delete;

    // Waits while busy; clears the counters, texts, messages, the stop
    // request and the list of children (the children are untouched).
    void ResetProgress();
    // Waits while busy; requests a stop of the innermost child, or of this
    // record when it has none.
    void StopProgress();
    void AddProgressChild(ProgressData* child);
    // Takes the innermost child's stop request over and drops that child.
    void RemoveProgressChild();
    ProgressData* GetParentProgress() const { return m_pParent; }

    // Owner side.
    void BeginProgressUpdate() { m_bBusy.store(true, std::memory_order_release); }
    void EndProgressUpdate();
    bool IsStopRequested() const { return m_bStopRequested.load(std::memory_order_acquire); }
    bool IsBusy() const { return m_bBusy.load(std::memory_order_acquire); }

    void SetNotification(Notification notification) { m_pNotification = notification; }

    u32 GetProgressStep() const { return m_iStep; }
    u32 GetProgressTotal() const { return m_iTotal; }
    u32 GetProgressValue() const { return m_iValue; }
    const String& GetProgressText() const { return m_sText; }
    const String& GetProgressTitle() const { return m_sTitle; }
    const String& GetProgressDetail() const { return m_sDetail; }
    const Array<String>& GetProgressMessages() const { return m_aMessages; }
    u32 GetProgressChildCount() const { return m_aChildren.GetCount(); }

    void SetProgressStep(u32 step) { m_iStep = step; }
    void SetProgressTotal(u32 total) { m_iTotal = total; }
    void SetProgressValue(u32 value) { m_iValue = value; }
    void SetProgressText(const String& text) { m_sText = text; }
    void SetProgressTitle(const String& title) { m_sTitle = title; }
    void SetProgressDetail(const String& detail) { m_sDetail = detail; }
    void AddProgressMessage(const String& message) { m_aMessages.Add(message); }

private:
    void WaitWhileBusy() const;

    u32 m_iStep;
    u32 m_iTotal;
    Array<String> m_aMessages;
    String m_sText;
    u32 m_iValue;
    String m_sTitle;
    String m_sDetail;
    Array<ProgressData*> m_aChildren; // not owned; innermost last
    ProgressData* m_pParent;
    std::atomic<bool> m_bBusy;
    std::atomic<bool> m_bStopRequested;
    Notification m_pNotification;
};

} // namespace EngineCore
} // namespace Halvane
