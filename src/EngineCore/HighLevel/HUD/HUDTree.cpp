// The HUD tree's objects: creation and destruction of elements, actions and
// timers, their registries and tags, z-order, focus and modal mode, the
// frame step, the viewport aspect, the validity check and template
// instances.
#include "EngineCore/HighLevel/HUD/HUDTree.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDDestroyGeneration.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDOutput.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Any given text is a tag, the empty one included; null is none.
bool HasTag(const char* tag)
{
    return tag != nullptr;
}

bool BeginsWith(const String& text, const String& prefix)
{
    const u32 n = prefix.GetTextLength();
    return text.GetTextLength() >= n && std::memcmp(text.CStr(), prefix.CStr(), n) == 0;
}

} // namespace

// Both aspects start at 1 and keep that value while there is no main render target, because
// UpdateCurrentViewportInfos then returns without writing. Identities count up from 0, which
// stands for none, so the first object gets 1.
HUDTree::HUDTree()
    : m_iCursorShape(0), m_iLastID(0), m_pHoveredElement(nullptr), m_pPreviousFocusedElement(nullptr),
      m_pFocusedElement(nullptr), m_pClickedElement(nullptr), m_pPressedElement(nullptr), m_fAspect(1.0f),
      m_fInverseAspect(1.0f), m_pDefaultFont(nullptr), m_oDefaultTextShadowColor(),
      m_pSoundBank(nullptr), m_iDefaultOnClickAction(0), m_iDefaultOnClickedAction(0)
{
    UpdateCurrentViewportInfos();
}

std::atomic<u64> HUDDestroyGeneration::s_iValue{1};

HUDTree::~HUDTree()
{
    Reset();
}

// Gives up one reference; the last one frees the tree. Nothing here may use a member after that,
// and the call does not tell its caller whether the tree still exists.
void HUDTree::Release()
{
    if (m_iRefCount > 1)
    {
        --m_iRefCount;
        return;
    }
    m_iRefCount = 0;
    HUDTree* self = this;
    QOV_FREE(HUDTree, self);
}

// Empties the tree for reuse or destruction. Elements go first, then actions, then timers; each
// loop ends because the destroy method takes what it is given out of the registry being drained.
// Setting the default font to null at the end gives back the reference held on it. m_iLastID is
// left alone, so objects created after a reset do not get identities used before it.
void HUDTree::Reset()
{
    CallTrace::Record("HUDTree::Reset");
    DestroyAllOffscreenOutputs();

    // Each element takes its subtree with it; whatever is left registered
    // (nothing, while the tree is consistent) goes after.
    while (m_aTopLevelElements.GetCount())
    {
        HUDElement* e = m_aTopLevelElements.GetLast();
        // DestroyElement takes a registered element out of this list but does nothing for an
        // unregistered one. Such an entry is removed directly, otherwise the loop would never end.
        if (IsElementValid(e))
            DestroyElement(e);
        else
            m_aTopLevelElements.RemoveLast();
    }
    while (m_aElementIDs.GetCount())
        DestroyElement(m_aElementIDs.GetValueAt(m_aElementIDs.GetCount() - 1));
    m_aElementTags.RemoveAll(true);
    m_aModalStack.RemoveAll(true);

    while (m_aActionIDs.GetCount())
        DestroyAction(m_aActionIDs.GetValueAt(m_aActionIDs.GetCount() - 1));
    m_aRunningActions.RemoveAll(false);
    m_aActionsToStop.RemoveAll(false);
    m_aActionTags.RemoveAll(true);

    while (m_aTimerIDs.GetCount())
        DestroyTimer(m_aTimerIDs.GetValueAt(m_aTimerIDs.GetCount() - 1));
    m_aTimerTags.RemoveAll(true);

    m_aInputMappings.RemoveAll(true);
    m_aQueuedActions.RemoveAll(false);

    m_pHoveredElement = m_pPreviousFocusedElement = m_pFocusedElement = nullptr;
    m_pClickedElement = m_pPressedElement = nullptr;
    m_iDefaultOnClickAction = m_iDefaultOnClickedAction = 0;
    for (Button& b : m_oInput.aButtons)
        b.bDown = false;

    SetDefaultFont(nullptr);
    SetSoundBank(nullptr);
}

// Registration --------------------------------------------------------------------

HUDElement* HUDTree::CreateElement(u32 type, const char* tag)
{
    // Tested before allocating, so a taken tag leaves nothing to undo. A null tag skips the test
    // and gives an untagged element.
    if (HasTag(tag) && m_aElementTags.Contains(String(tag)))
    {
        Log::WarningF(LogCategory::kNone, "Could not create component : tag '%s' already in use", LogBytes(tag).CStr());
        return nullptr;
    }
    HUDElement* e = nullptr;
    if (!QOV_ALLOC(HUDElement, e, 0))
    {
        Log::Warning(LogCategory::kNone, "Could not create component : no memory left");
        return nullptr;
    }
    // Elements, actions and timers draw from this one counter, so an identity is unique across the
    // three kinds. The counter itself moves only after the registration has succeeded.
    const u64 id = m_iLastID + 1;
    if (!m_aElementIDs.Add(id, e))
    {
        QOV_FREE(HUDElement, e);
        Log::Warning(LogCategory::kNone, "Could not create component : no memory left");
        return nullptr;
    }
    // The address registry is what IsElementValid asks, so an element missing from it would count
    // as destroyed. On failure the identity and address entries are undone before the free, so
    // neither keeps a pointer to freed memory.
    if (!m_aElementAddresses.Add(e, id) || !m_aTopLevelElements.AddIfNotPresent(e))
    {
        m_aElementIDs.Remove(id);
        m_aElementAddresses.Remove(e);
        QOV_FREE(HUDElement, e);
        Log::Warning(LogCategory::kNone, "Could not create component : no memory left");
        return nullptr;
    }
    m_iLastID = id;
    e->m_iID = id;
    e->m_pTree = this;
    e->SetType((HUDElement::Type)(u8)type);
    SortElementsByZOrder();
    if (HasTag(tag))
    {
        // m_sTag is filled only when the table took the tag, because DestroyElement uses it as the
        // key to remove. If the table refuses, the element is still returned, untagged.
        if (m_aElementTags.Add(String(tag), e))
            e->m_sTag = tag;
        else
            Log::WarningF(LogCategory::kNone, "Could not tag component : tag '%s' already in use", LogBytes(tag).CStr());
    }
    return e;
}

// Unregisters the element before freeing it. From then on IsElementValid answers false, so a
// nested or repeated call with the same pointer returns at once, and lookups by identity or tag no
// longer find it. Null and unknown pointers are ignored.
void HUDTree::DestroyElement(HUDElement* element)
{
    if (!IsElementValid(element))
        return;
    HUDDestroyGeneration::Advance();
    if (!element->m_pParent)
        SetElementOffscreenOutput(element, String());
    m_aElementIDs.Remove(element->m_iID);
    m_aElementAddresses.Remove(element);
    m_aTopLevelElements.Remove(element);
    m_aModalStack.Remove(element);
    // An untagged object's empty text finds the "" entry only when that
    // entry is its own.
    HUDElement** entry = m_aElementTags.Get(element->m_sTag);
    if (entry && *entry == element)
        m_aElementTags.Remove(element->m_sTag);
    // The tree's five single element pointers are gone through by address so that none is left
    // pointing at the freed element. A further member of this sort has to be added here and to the
    // pointers that Reset clears.
    HUDElement** refs[] = {&m_pHoveredElement, &m_pPreviousFocusedElement, &m_pFocusedElement, &m_pClickedElement,
                           &m_pPressedElement};
    for (HUDElement** r : refs)
        if (*r == element)
            *r = nullptr;
    QOV_FREE(HUDElement, element);
}

// Looks up the address and does not read the element, so it can be asked about a pointer whose
// element is already gone.
bool HUDTree::IsElementValid(const HUDElement* element) const
{
    return element && m_aElementAddresses.Contains(element);
}

HUDElement* HUDTree::GetElementFromID(u64 id) const
{
    HUDElement* const* e = id ? m_aElementIDs.Get(id) : nullptr;
    return e ? *e : nullptr;
}

HUDElement* HUDTree::GetElementFromTag(const char* tag) const
{
    if (!HasTag(tag))
        return nullptr;
    HUDElement* const* e = m_aElementTags.Get(String(tag));
    return e ? *e : nullptr;
}

const char* HUDTree::GetElementTag(const HUDElement* element) const
{
    if (!IsElementValid(element))
        return nullptr;
    // A filled m_sTag is the tag itself. An empty one may mean no tag or the empty tag, so the
    // table decides: the element entered under the empty text gets that text back, any other gets
    // null. A text taken from m_sTag belongs to the element and must not be used after it is
    // destroyed.
    if (!element->m_sTag.IsEmpty())
        return element->m_sTag.CStr();
    HUDElement* const* empty = m_aElementTags.Get(String());
    return empty && *empty == element ? "" : nullptr;
}

// Registers the action much as CreateElement does an element, but there is no list of top-level
// objects to join or sort. A new action is not running until CallAction enters it in the running
// list.
HUDAction* HUDTree::CreateAction(const char* tag)
{
    if (HasTag(tag) && m_aActionTags.Contains(String(tag)))
    {
        Log::WarningF(LogCategory::kNone, "Could not create action : tag '%s' already in use", LogBytes(tag).CStr());
        return nullptr;
    }
    HUDAction* a = nullptr;
    if (!QOV_ALLOC(HUDAction, a, 0))
    {
        Log::Warning(LogCategory::kNone, "Could not create action : no memory left");
        return nullptr;
    }
    const u64 id = m_iLastID + 1;
    if (!m_aActionIDs.Add(id, a) || !m_aActionAddresses.Add(a, id))
    {
        m_aActionIDs.Remove(id);
        QOV_FREE(HUDAction, a);
        Log::Warning(LogCategory::kNone, "Could not create action : no memory left");
        return nullptr;
    }
    m_iLastID = id;
    a->m_iID = id;
    a->m_pTree = this;
    if (HasTag(tag))
    {
        if (m_aActionTags.Add(String(tag), a))
            a->m_sTag = tag;
        else
            Log::WarningF(LogCategory::kNone, "Could not tag action : tag '%s' already in use", LogBytes(tag).CStr());
    }
    return a;
}

// The running and stop lists let go of the action too, so RunOneFrame does not come across it
// again. Timers and the default click actions hold only its identity, for which GetActionFromID
// answers null from now on.
void HUDTree::DestroyAction(HUDAction* action)
{
    if (!IsActionValid(action))
        return;
    HUDDestroyGeneration::Advance();
    m_aActionIDs.Remove(action->m_iID);
    m_aActionAddresses.Remove(action);
    m_aRunningActions.Remove(action);
    m_aActionsToStop.Remove(action);
    // An untagged object's empty text finds the "" entry only when that
    // entry is its own.
    HUDAction** entry = m_aActionTags.Get(action->m_sTag);
    if (entry && *entry == action)
        m_aActionTags.Remove(action->m_sTag);
    QOV_FREE(HUDAction, action);
}

bool HUDTree::IsActionValid(const HUDAction* action) const
{
    return action && m_aActionAddresses.Contains(action);
}

HUDAction* HUDTree::GetActionFromID(u64 id) const
{
    HUDAction* const* a = id ? m_aActionIDs.Get(id) : nullptr;
    return a ? *a : nullptr;
}

HUDAction* HUDTree::GetActionFromTag(const char* tag) const
{
    if (!HasTag(tag))
        return nullptr;
    HUDAction* const* a = m_aActionTags.Get(String(tag));
    return a ? *a : nullptr;
}

// Follows CreateAction, except that the timer gets no pointer back to the tree: it only reports
// its ticks, and the tree's RunOneFrame calls the action. The period is 1 second until SetPeriod
// changes it.
HUDTimer* HUDTree::CreateTimer(const char* tag)
{
    if (HasTag(tag) && m_aTimerTags.Contains(String(tag)))
    {
        Log::WarningF(LogCategory::kNone, "Could not create timer : tag '%s' already in use", LogBytes(tag).CStr());
        return nullptr;
    }
    HUDTimer* t = nullptr;
    if (!QOV_ALLOC(HUDTimer, t, 0))
    {
        Log::Warning(LogCategory::kNone, "Could not create timer : no memory left");
        return nullptr;
    }
    const u64 id = m_iLastID + 1;
    if (!m_aTimerIDs.Add(id, t) || !m_aTimerAddresses.Add(t, id))
    {
        m_aTimerIDs.Remove(id);
        QOV_FREE(HUDTimer, t);
        Log::Warning(LogCategory::kNone, "Could not create timer : no memory left");
        return nullptr;
    }
    m_iLastID = id;
    t->m_iID = id;
    if (HasTag(tag))
    {
        if (m_aTimerTags.Add(String(tag), t))
            t->m_sTag = tag;
        else
            Log::WarningF(LogCategory::kNone, "Could not tag timer : tag '%s' already in use", LogBytes(tag).CStr());
    }
    return t;
}

// The tree has no running list for timers to clean up; its RunOneFrame walks the address registry,
// so leaving that is enough to end the ticks.
void HUDTree::DestroyTimer(HUDTimer* timer)
{
    if (!IsTimerValid(timer))
        return;
    HUDDestroyGeneration::Advance();
    m_aTimerIDs.Remove(timer->m_iID);
    m_aTimerAddresses.Remove(timer);
    // An untagged object's empty text finds the "" entry only when that
    // entry is its own.
    HUDTimer** entry = m_aTimerTags.Get(timer->m_sTag);
    if (entry && *entry == timer)
        m_aTimerTags.Remove(timer->m_sTag);
    QOV_FREE(HUDTimer, timer);
}

bool HUDTree::IsTimerValid(const HUDTimer* timer) const
{
    return timer && m_aTimerAddresses.Contains(timer);
}

HUDTimer* HUDTree::GetTimerFromID(u64 id) const
{
    HUDTimer* const* t = id ? m_aTimerIDs.Get(id) : nullptr;
    return t ? *t : nullptr;
}

HUDTimer* HUDTree::GetTimerFromTag(const char* tag) const
{
    if (!HasTag(tag))
        return nullptr;
    HUDTimer* const* t = m_aTimerTags.Get(String(tag));
    return t ? *t : nullptr;
}

HUDAction* HUDTree::GetTimerAction(const HUDTimer* timer) const
{
    return IsTimerValid(timer) ? GetActionFromID(timer->GetActionID()) : nullptr;
}

// Z-order ---------------------------------------------------------------------------

void HUDTree::SortList(Array<HUDElement*, 0>& list)
{
    // Positions are recorded first because std::sort does not keep the order of equals: z-orders
    // 5, 0, 5 for A, B, C get the keys 0, 1, 2 and come out as B, A, C.
    for (u32 i = 0; i < list.GetCount(); ++i)
        list[i]->m_iSortKey = i;
    // Positions are distinct within a list, so equal z-orders keep their
    // previous order; the identity settles what nothing else does.
    std::sort(list.begin(), list.end(), [](const HUDElement* a, const HUDElement* b) {
        if (a->m_iZOrder != b->m_iZOrder)
            return a->m_iZOrder < b->m_iZOrder;
        if (a->m_iSortKey != b->m_iSortKey)
            return a->m_iSortKey < b->m_iSortKey;
        return a->m_iID < b->m_iID;
    });
    for (HUDElement* e : list)
        if (IsElementValid(e) && e->m_iType == HUDElement::kTypeContainer && e->m_aChildren.GetCount())
            SortList(e->m_aChildren);
}

void HUDTree::SortElementsByZOrder()
{
    SortList(m_aTopLevelElements);
}

// Anything but a container is ignored. SortList also goes down into containers among the children.
void HUDTree::SortChildElementsByZOrder(HUDElement* container)
{
    if (container && container->m_iType == HUDElement::kTypeContainer)
        SortList(container->m_aChildren);
}

// Actions -----------------------------------------------------------------------------

bool HUDTree::IsActionRunning(const HUDAction* action) const
{
    for (const HUDAction* a : m_aRunningActions)
        if (a == action)
            return true;
    return false;
}

// Enters the action in the running list; the tree's RunOneFrame runs it later. An action already
// running is refused, so it is neither entered twice nor restarted. PrepareCall comes before the
// entry, so the frame step meets the action prepared.
bool HUDTree::CallAction(HUDAction* action)
{
    if (!IsActionValid(action) || IsActionRunning(action))
        return false;
    action->PrepareCall();
    return m_aRunningActions.Add(action) != kInvalidIndex;
}

// A deferred stop only notes the action, and RunOneFrame removes it before its turn or at the end
// of the frame. An immediate stop also withdraws a noted request, which would otherwise end the
// action if it were called again before the next frame step.
void HUDTree::StopAction(HUDAction* action, bool deferred)
{
    if (!IsActionValid(action))
        return;
    if (deferred)
    {
        m_aActionsToStop.AddIfNotPresent(action);
        return;
    }
    m_aActionsToStop.Remove(action);
    m_aRunningActions.Remove(action);
}

void HUDTree::StopAllActions(bool deferred)
{
    if (deferred)
    {
        for (HUDAction* a : m_aRunningActions)
            m_aActionsToStop.AddIfNotPresent(a);
        return;
    }
    while (m_aRunningActions.GetCount())
    {
        m_aActionsToStop.Remove(m_aRunningActions[0]);
        m_aRunningActions.RemoveAt(0, 1);
    }
}

// Paused actions stay in the running list, so CallAction still refuses them.
void HUDTree::PauseAllActions()
{
    for (HUDAction* a : m_aRunningActions)
        a->SetPaused(true);
}

void HUDTree::ResumeAllActions()
{
    for (HUDAction* a : m_aRunningActions)
        a->SetPaused(false);
}

// Focus, modal mode, defaults ----------------------------------------------------------

bool HUDTree::SetFocusedElement(HUDElement* element)
{
    // Null or an unregistered element takes the focus away and counts as success. A registered
    // element that cannot take the focus is refused below instead, and the present focus stays.
    if (!IsElementValid(element))
    {
        m_pFocusedElement = nullptr;
        return true;
    }
    // All three bits are required: an element that is focusable and active but hidden fails the
    // comparison, where a test for non-zero would let it through.
    const u32 wanted = HUDElement::kFlagFocusable | HUDElement::kFlagActive | HUDElement::kFlagVisible;
    if ((element->GetFlags() & wanted) != wanted)
        return false;
    m_pFocusedElement = element;
    return true;
}

bool HUDTree::EnterModalLoop(HUDElement* element)
{
    if (!IsElementValid(element) || m_aModalStack.Contains(element))
        return false;
    return m_aModalStack.Add(element) != kInvalidIndex;
}

bool HUDTree::LeaveModalLoop(HUDElement* element)
{
    // The element is removed wherever it stands in the stack, not just at the top, and the answer
    // is true even if it was not there.
    m_aModalStack.Remove(element);
    return true;
}

void HUDTree::SetDefaultFont(GFXFont* font)
{
    // The early return matters: the old font is released before the new one gets its reference, so
    // setting the same font again could otherwise destroy it between the two steps.
    if (font == m_pDefaultFont)
        return;
    if (m_pDefaultFont)
        m_pDefaultFont->Release();
    m_pDefaultFont = font;
    if (font)
        font->AddRef();
}

void HUDTree::SetDefaultOnClickAction(HUDAction* action)
{
    // Kept by identity, so destroying the action needs no clean-up here. Null or an unregistered
    // action clears the default.
    m_iDefaultOnClickAction = IsActionValid(action) ? action->GetID() : 0;
}

void HUDTree::SetDefaultOnClickedAction(HUDAction* action)
{
    m_iDefaultOnClickedAction = IsActionValid(action) ? action->GetID() : 0;
}

void HUDTree::SetCursorShape(u32 shape)
{
    CallTrace::Record("HUDTree::SetCursorShape");
    m_iCursorShape = shape;
}

bool HUDTree::IsVirtualKeyboardNeeded() const
{
    // True only with a focused edit element and the option set in the first game; further games
    // are not asked, and without a game the answer is false.
    if (!m_pFocusedElement || m_pFocusedElement->GetType() != HUDElement::kTypeEdit)
        return false;
    const GameFactory* games = Kernel::GetInstance()->GetGameFactory();
    if (!games || games->GetGameCount() == 0 || !games->GetGameAt(0))
        return false;
    return games->GetGameAt(0)->GetOption(Game::kOptionAutomaticVirtualKeyboard) != 0;
}

// Frame ------------------------------------------------------------------------------------

void HUDTree::UpdateCurrentViewportInfos()
{
    const Kernel* kernel = Kernel::GetInstance();
    const GFXRenderTarget* target = kernel->GetMainRenderTarget();
    if (!target)
        return;
    f32 w = (f32)target->GetWidth();
    f32 h = (f32)target->GetHeight();
    const GFXDevice* device = kernel->GetGFXDevice();
    // A quarter turn swaps the sides: a target of 1920 by 1080 at 90 degrees gives 1080 / 1920 =
    // 0.5625 and an inverse of about 1.78.
    if (device && (device->iOrientationAngle == 90 || device->iOrientationAngle == -90))
        std::swap(w, h);
    // A height of 0 gives 0 for both aspects instead of a division by zero, so code using them has
    // to expect 0.
    m_fAspect = (h < 1e-6f) ? 0.0f : w / h;
    m_fInverseAspect = (fabsf(m_fAspect) < 1e-6f) ? 0.0f : 1.0f / m_fAspect;
}

// The order matters: the viewport is refreshed first, then timers tick, then actions run, so an
// action called by a timer already runs in this frame. Deferred stops still open are carried out
// last.
bool HUDTree::RunOneFrame(f32 seconds, Game* game)
{
    CallTrace::Record("HUDTree::RunOneFrame");
    UpdateCurrentViewportInfos();
    SweepSoundSlots();

    // Timers in registry order (ascending address); a tick calls the
    // timer's action when it is still the tree's and not running.
    for (u32 i = 0; i < m_aTimerAddresses.GetCount(); ++i)
    {
        HUDTimer* timer = static_cast<HUDTimer*>(m_aTimerAddresses.GetKeyAt(i));
        if (timer->RunOneFrame(seconds))
            CallAction(GetActionFromID(timer->GetActionID()));
    }

    // The length is read again at every step: actions started meanwhile run
    // in this frame too. After a removal the same position holds the next.
    for (u32 i = 0; i < m_aRunningActions.GetCount();)
    {
        HUDAction* action = m_aRunningActions[i];
        // Remove tells whether a stop was noted; if so, the action is dropped without running this
        // frame.
        if (m_aActionsToStop.Remove(action))
        {
            m_aRunningActions.RemoveAt(i, 1);
            continue;
        }
        bool finished = true;
        const bool ok = action->RunOneFrame(seconds, finished, game);
        // The run may have destroyed or stopped the action itself.
        if (i >= m_aRunningActions.GetCount() || m_aRunningActions[i] != action)
            continue;
        // A failed run ends the action just as a finished one does.
        if (!ok || finished)
            m_aRunningActions.RemoveAt(i, 1);
        else
            ++i;
    }
    // Catches stops noted during the loop for actions that had already had their turn. The list is
    // then emptied, so these requests do not reach the next frame.
    for (HUDAction* a : m_aActionsToStop)
        m_aRunningActions.Remove(a);
    m_aActionsToStop.RemoveAll(false);
    return true;
}

// Validity ----------------------------------------------------------------------------------

bool HUDTree::CheckValidity() const
{
    // Changes nothing and goes on after a finding, so one call logs them all. A number in a
    // message is a position in the address registry, not an identity.
    bool ok = true;
    for (u32 i = 0; i < m_aElementTags.GetCount(); ++i)
        if (!IsElementValid(m_aElementTags.GetValueAt(i)))
        {
            Log::WarningF(LogCategory::kDebug, "Component with tagged as '%s' has been destroyed but is already referenced",
                          LogBytes(m_aElementTags.GetKeyAt(i).CStr()).CStr());
            ok = false;
        }
    for (u32 i = 0; i < m_aActionTags.GetCount(); ++i)
        if (!IsActionValid(m_aActionTags.GetValueAt(i)))
        {
            Log::WarningF(LogCategory::kDebug, "Action with tagged as '%s' has been destroyed but is already referenced",
                          LogBytes(m_aActionTags.GetKeyAt(i).CStr()).CStr());
            ok = false;
        }
    for (u32 i = 0; i < m_aTimerTags.GetCount(); ++i)
        if (!IsTimerValid(m_aTimerTags.GetValueAt(i)))
        {
            Log::WarningF(LogCategory::kDebug, "Timer with tagged as '%s' has been destroyed but is already referenced",
                          LogBytes(m_aTimerTags.GetKeyAt(i).CStr()).CStr());
            ok = false;
        }
    for (u32 i = 0; i < m_aElementAddresses.GetCount(); ++i)
    {
        const HUDElement* e = static_cast<const HUDElement*>(m_aElementAddresses.GetKeyAt(i));
        if (e->m_pParent && !IsElementValid(e->m_pParent))
        {
            Log::WarningF(LogCategory::kDebug,
                          "Component %u has a parent that have been destroyed but that is already referenced", i);
            ok = false;
        }
    }
    for (u32 i = 0; i < m_aElementAddresses.GetCount(); ++i)
    {
        const HUDElement* e = static_cast<const HUDElement*>(m_aElementAddresses.GetKeyAt(i));
        if (e->m_iType == HUDElement::kTypeContainer)
            for (const HUDElement* child : e->m_aChildren)
                if (!IsElementValid(child))
                {
                    Log::WarningF(LogCategory::kDebug,
                                  "Component %u has a child that have been destroyed but that is already referenced", i);
                    ok = false;
                }
    }
    for (u32 i = 0; i < m_aTimerAddresses.GetCount(); ++i)
    {
        const u64 action = static_cast<const HUDTimer*>(m_aTimerAddresses.GetKeyAt(i))->GetActionID();
        // Identity 0 means the timer has no action and is not reported; any other has to resolve
        // to a registered action.
        if (action && !GetActionFromID(action))
        {
            Log::WarningF(LogCategory::kDebug, "Timer %u is referencing an action that has been destroyed", i);
            ok = false;
        }
    }
    for (u32 i = 0; i < m_aElementAddresses.GetCount(); ++i)
    {
        const HUDElement* e = static_cast<const HUDElement*>(m_aElementAddresses.GetKeyAt(i));
        // Room for the most a kind can have: four events plus the two slots of a button or check.
        // A list, edit or slider fills 5 entries and a container 4. A kind with more slots would
        // need a larger array.
        u64 ids[6];
        u32 n = 0;
        ids[n++] = e->GetEventActionID(HUDElement::kEventGainFocus);
        ids[n++] = e->GetEventActionID(HUDElement::kEventLoseFocus);
        ids[n++] = e->GetEventActionID(HUDElement::kEventMouseEnter);
        ids[n++] = e->GetEventActionID(HUDElement::kEventMouseLeave);
        switch (e->m_iType)
        {
        case HUDElement::kTypeButton:
        case HUDElement::kTypeCheck:
            ids[n++] = e->GetFirstActionID();
            ids[n++] = e->GetSecondActionID();
            break;
        case HUDElement::kTypeList:
            ids[n++] = e->GetFirstActionID();
            break;
        case HUDElement::kTypeEdit:
        case HUDElement::kTypeSlider:
            ids[n++] = e->GetSecondActionID();
            break;
        default:
            break;
        }
        for (u32 k = 0; k < n; ++k)
            if (ids[k] && !GetActionFromID(ids[k]))
            {
                Log::WarningF(LogCategory::kDebug, "Component %u is referencing an action that has been destroyed", i);
                ok = false;
            }
    }
    return ok;
}

// Template instances ----------------------------------------------------------------------

void HUDTree::DestroyTemplateInstance(const char* name)
{
    // The instance is found by tag alone, so any object whose tag starts with the name and a dot
    // goes, even if InstanciateTemplate did not make it. For menu, the object menu.title is
    // destroyed and menu2.title is left alone. A null name is treated like an empty one.
    String prefix(name ? name : "");
    prefix += ".";
    m_aScratchActions.RemoveAll(false);
    m_aScratchElements.RemoveAll(false);
    m_aScratchTimers.RemoveAll(false);
    // Objects are collected first and destroyed afterwards, because the destroy methods remove
    // entries from the very tables walked here.
    for (u32 i = 0; i < m_aElementTags.GetCount(); ++i)
        if (BeginsWith(m_aElementTags.GetKeyAt(i), prefix) && IsElementValid(m_aElementTags.GetValueAt(i)))
            m_aScratchElements.Add(m_aElementTags.GetValueAt(i));
    for (u32 i = 0; i < m_aActionTags.GetCount(); ++i)
        if (BeginsWith(m_aActionTags.GetKeyAt(i), prefix) && IsActionValid(m_aActionTags.GetValueAt(i)))
            m_aScratchActions.Add(m_aActionTags.GetValueAt(i));
    for (u32 i = 0; i < m_aTimerTags.GetCount(); ++i)
        if (BeginsWith(m_aTimerTags.GetKeyAt(i), prefix) && IsTimerValid(m_aTimerTags.GetValueAt(i)))
            m_aScratchTimers.Add(m_aTimerTags.GetValueAt(i));
    // A child destroyed with its container is no longer registered and is
    // skipped.
    for (u32 i = m_aScratchElements.GetCount(); i-- > 0;)
        DestroyElement(m_aScratchElements[i]);
    for (u32 i = m_aScratchActions.GetCount(); i-- > 0;)
        DestroyAction(m_aScratchActions[i]);
    for (u32 i = m_aScratchTimers.GetCount(); i-- > 0;)
        DestroyTimer(m_aScratchTimers[i]);
    // The scratch lists are members, so they are emptied here to keep no pointers to destroyed
    // objects.
    m_aScratchActions.RemoveAll(false);
    m_aScratchElements.RemoveAll(false);
    m_aScratchTimers.RemoveAll(false);
}

} // namespace EngineCore
} // namespace Halvane
