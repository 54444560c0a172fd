// The hud package's action programs and timers (commands appended from
// script values, actions called with call arguments, paused, resumed and
// stopped by tag), and its queries of the pointer, focus and modal stack
// with the default click actions.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/ScriptAPI/HUD/HUDBodiesLate.h"
#include "EngineCore/HighLevel/ScriptAPI/HUD/ScriptHUD.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

// Programs ----------------------------------------------------------------------------

void HUDBeginActionCommand(ScriptCall&, HUDAction* action, u32 type)
{
    // Only the low 8 bits of type survive the cast, so 256 would arrive as 0. The command opened
    // here takes the arguments pushed after it, until HUDEndActionCommand closes it.
    action->BeginCommand((u8)type);
}

// One call appends one argument: only value 0 is read, and its kind picks the form in which the
// action stores it. Arguments are positional, so a script pushes them in the order the command
// expects.
void HUDPushActionCommandArgument(ScriptCall& call, HUDAction* action, const ScriptArgs& value)
{
    switch (value.GetKind(0))
    {
    case kScriptArgumentBoolean:
        action->PushCommandArgument(HUDAction::kArgumentTypeBoolean, value.GetBoolean(0) ? 1u : 0u);
        return;
    case kScriptArgumentNumber:
    {
        const f32 number = value.GetNumber(0);
        u32 bits = 0;
        // The slot holds raw 32-bit data, so the float's bit pattern is copied, not its value: 1.0
        // goes in as 0x3F800000. A plain cast to u32 would store 1 and lose the fraction of 1.5.
        std::memcpy(&bits, &number, sizeof(bits));
        action->PushCommandArgument(HUDAction::kArgumentTypeFloat, bits);
        return;
    }
    case kScriptArgumentString: action->PushCommandArgumentString(value.GetString(0)); return;
    case kScriptArgumentHandle:
    {
        // The object the handle names, of whichever kind a command may use;
        // anything else (or nothing) is a handle argument with no object.
        const ScriptHandle h{value.GetHandle(0)};
        // Resolve answers null when the handle is not of the asked type, so the types are tried in
        // turn and the first match wins. Objects and players are wrapped in a HUDAction::Handle,
        // while the hud kinds are pushed directly.
        if (HUDElement* e = call.Resolve<HUDElement>(h))
            action->PushCommandArgument(e);
        else if (HUDAction* a = call.Resolve<HUDAction>(h))
            action->PushCommandArgument(a);
        else if (HUDTimer* t = call.Resolve<HUDTimer>(h))
            action->PushCommandArgument(t);
        else if (Object* o = call.Resolve<Object>(h))
            action->PushCommandArgumentHandle(HUDAction::Handle::OfObject(o));
        else if (GamePlayer* u = call.Resolve<GamePlayer>(h))
            action->PushCommandArgumentHandle(HUDAction::Handle::OfUser(u));
        else
            action->PushCommandArgumentHandle(HUDAction::Handle());
        return;
    }
    // Other kinds still push an empty handle, so the arguments that follow keep their positions in
    // the command.
    default: action->PushCommandArgumentHandle(HUDAction::Handle()); return;
    }
}

void HUDPushActionCommandRuntimeArgument(ScriptCall&, HUDAction* action, u32 value)
{
    // Cut to 8 bits like the command type: only 0 to 255 pass unchanged.
    action->PushCommandRuntimeArgument((u8)value);
}

void HUDEndActionCommand(ScriptCall&, HUDAction* action)
{
    // The command is closed before the check, so CheckValidity runs on the action with this
    // command ended. It runs once per command, not once per program.
    action->EndCommand();
    action->CheckValidity();
}

// Timers --------------------------------------------------------------------------------

void HUDSetTimerOnTickAction(ScriptCall& call, HUDTimer* timer, ScriptHandle action)
{
    // A handle that names nothing keeps the timer's action.
    if (HUDAction* a = call.Resolve<HUDAction>(action))
        timer->SetAction(a);
}

void HUDSetTimerTickTime(ScriptCall&, HUDTimer* timer, f32 seconds)
{
    // Seconds go through unchanged; zero and negative values are not filtered here.
    timer->SetPeriod(seconds);
}

// Actions by tag -------------------------------------------------------------------------

namespace {

// The action under tag in the current user's tree; null (with the
// function's warning) when there is none.
HUDAction* Tagged(const ScriptHUDCurrent& current, const char* tag, const char* function)
{
    // A null tag is looked up as an empty string, and printed as one in the warning. current.pTree
    // is used untested, so callers must hold a current tree.
    HUDAction* action = current.pTree->GetActionFromTag(tag ? tag : "");
    if (!action)
        Log::WarningF(LogCategory::kScripting, "hud.%s : action '%s' not found", function, tag ? tag : "");
    return action;
}

} // namespace

// ok is written only when the call gets as far as CallAction. With an unknown tag or an action
// already running, it keeps the value the caller gave it.
bool HUDCallAction(ScriptCall&, ScriptHUDCurrent current, const char* tag, const ScriptArgs& rest, bool& ok)
{
    HUDAction* action = Tagged(current, tag, "callAction");
    if (!action)
        return true;
    HUDTree* tree = action->GetTree();
    // Tested before the arguments are cleared: a second call must not replace the call arguments
    // of a run still in progress.
    if (tree->IsActionRunning(action))
    {
        Log::WarningF(LogCategory::kScripting, "hud.callAction : action '%s' already running", tag ? tag : "");
        return true;
    }
    // Arguments left from an earlier call would otherwise stay in front of the new ones and use up
    // the slots.
    action->ClearCallArguments();
    // Four slots: arguments past the fourth stored one go nowhere.
    for (int i = 0; i < rest.GetCount() && action->GetCallArgumentCount() < HUDAction::kSlotCount; ++i)
    {
        switch (rest.GetKind(i))
        {
        case kScriptArgumentNumber: action->AddCallArgument_Number(rest.GetNumber(i)); break;
        case kScriptArgumentString: action->AddCallArgument_String(rest.GetString(i)); break;
        case kScriptArgumentBoolean: action->AddCallArgument_Boolean(rest.GetBoolean(i)); break;
        // An unsupported value is skipped and takes no slot, so later ones move up: (1, handle, 2,
        // 3, 4, 5) stores 1, 2, 3, 4 and drops the 5.
        default: Log::Warning(LogCategory::kScripting, "Unsupported argument type"); break;
        }
    }
    ok = tree->CallAction(action);
    return true;
}

void HUDStopAction(ScriptCall&, ScriptHUDCurrent current, const char* tag)
{
    // An unknown tag gives a warning, but a known action that is not running is left alone
    // silently.
    if (HUDAction* action = Tagged(current, tag, "stopAction"))
        if (action->IsRunning())
            action->GetTree()->StopAction(action, false);
}

void HUDPauseAction(ScriptCall&, ScriptHUDCurrent current, const char* tag)
{
    // Pausing an action that is not running does nothing, so the request is not kept for its next
    // run.
    if (HUDAction* action = Tagged(current, tag, "pauseAction"))
        if (action->IsRunning())
            action->SetPaused(true);
}

void HUDResumeAction(ScriptCall&, ScriptHUDCurrent current, const char* tag)
{
    if (HUDAction* action = Tagged(current, tag, "resumeAction"))
        if (action->IsRunning())
            action->SetPaused(false);
}

bool HUDIsActionRunning(ScriptCall&, ScriptHUDCurrent current, const char* tag, bool& running)
{
    HUDAction* action = Tagged(current, tag, "isActionRunning");
    // A missing action reads as not running; the script gets false and Tagged logs the warning.
    running = action && action->IsRunning();
    return true;
}

bool HUDIsActionPaused(ScriptCall&, ScriptHUDCurrent current, const char* tag, bool& paused)
{
    HUDAction* action = Tagged(current, tag, "isActionPaused");
    // The paused state counts only during a run: an action that has stopped reports false whatever
    // its paused flag says.
    paused = action && action->IsRunning() && action->IsPaused();
    return true;
}

void HUDStopAllActions(ScriptCall&, ScriptHUDUser user)
{
    // Works on the whole tree of the given user, with no tag lookup and so no warning.
    user.pTree->StopAllActions(false);
}

void HUDPauseAllActions(ScriptCall&, ScriptHUDUser user)
{
    user.pTree->PauseAllActions();
}

void HUDResumeAllActions(ScriptCall&, ScriptHUDUser user)
{
    user.pTree->ResumeAllActions();
}

// Picking, focus, modal mode ---------------------------------------------------------------

bool HUDGetUnderCursorComponent(ScriptCall&, ScriptHUDUser user, HUDElement*& component)
{
    // The input state keeps an element id, not a pointer, so the element is looked up afresh on
    // each query.
    component = user.pTree->GetElementFromID(user.pTree->GetInputState().iUnderCursorElement);
    return true;
}

bool HUDGetUnderCursorListItem(ScriptCall&, ScriptHUDUser user, ScriptValue& index)
{
    const HUDTree* tree = user.pTree;
    const HUDTree::InputState& in = tree->GetInputState();
    const HUDElement* under = tree->GetElementFromID(in.iUnderCursorElement);
    // The item number means a row only if the element is a list and the pointer is over its items
    // part. Row 0 is a valid hit; in all other cases index is left as it came in.
    if (under && under->GetType() == HUDElement::kTypeList &&
        in.iUnderCursorSubElement == HUDTree::kSubElementListItems && in.iUnderCursorItem >= 0)
        index.SetNumber((f32)in.iUnderCursorItem);
    return true;
}

bool HUDGetFocusedComponent(ScriptCall&, ScriptHUDUser user, HUDElement*& component)
{
    component = user.pTree->GetFocusedElement();
    return true;
}

bool HUDEnterModalMode(ScriptCall& call, HUDElement* component, bool& ok)
{
    HUDTree* tree = ScriptHUDGetCurrentTree(call);
    // Without a current tree ok is false and the component is not touched.
    ok = tree && tree->EnterModalLoop(component);
    return true;
}

void HUDLeaveModalMode(ScriptCall& call, HUDElement* component)
{
    if (HUDTree* tree = ScriptHUDGetCurrentTree(call))
        tree->LeaveModalLoop(component);
}

bool HUDGetComponentAtPoint(ScriptCall&, ScriptHUDUser user, f32 x, f32 y, HUDElement*& component)
{
    component = user.pTree->FindUnderCoordElement(Vector2(ScriptHUDPositionFromPercent(x), ScriptHUDPositionFromPercent(y)));
    return true;
}

// Default actions and the rows kept for old scripts ------------------------------------------

void HUDSetDefaultOnClickAction(ScriptCall& call, const ScriptArgs& args)
{
    // The action is the second argument; the first is never read.
    HUDAction* action = call.Resolve<HUDAction>(ScriptHandle{args.GetHandle(1)});
    HUDTree* tree = ScriptHUDGetCurrentTree(call);
    // Both must exist: a handle that names no action keeps the present default, so this call
    // cannot clear it.
    if (action && tree)
        tree->SetDefaultOnClickAction(action);
}

void HUDSetDefaultOnClickedAction(ScriptCall& call, const ScriptArgs& args)
{
    // Same argument layout as HUDSetDefaultOnClickAction, but it fills the tree's separate clicked
    // slot.
    HUDAction* action = call.Resolve<HUDAction>(ScriptHandle{args.GetHandle(1)});
    HUDTree* tree = ScriptHUDGetCurrentTree(call);
    if (action && tree)
        tree->SetDefaultOnClickedAction(action);
}

// Accepts whatever a script passes and changes nothing.
void HUDSetComponentPositionUnits(ScriptCall&, const ScriptArgs&)
{
}

void HUDSetComponentSizeUnits(ScriptCall&, const ScriptArgs&)
{
}

int HUDLuaDoNothing(lua_State*)
{
    // Zero tells Lua that the function leaves no results, so the script's call yields no values.
    return 0;
}

} // namespace EngineCore
} // namespace Halvane
