// The HUD tree's input step: the device read into one frame of input state
// (with the edges of keys, buttons, wheel, joypads and touches), the element
// stage (HUDTreeInput_Elements.cpp), focus-change actions, and the
// forwarding of the frame's events to AI handlers of the current user.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Handler names made once.
struct HandlerNames
{
    // Each string serves twice: Handles looks it up in the model, and it is then pushed as the
    // first argument of the message. Changing a text here changes which model handlers are found,
    // not just a label.
    String onMouseMove{"onMouseMove"}, onMouseButtonDown{"onMouseButtonDown"}, onMouseButtonUp{"onMouseButtonUp"},
        onMouseWheel{"onMouseWheel"}, onKeyboardKeyDown{"onKeyboardKeyDown"}, onKeyboardKeyUp{"onKeyboardKeyUp"},
        onJoypadStickMove{"onJoypadStickMove"}, onJoypadMove{"onJoypadMove"}, onJoypadIRMove{"onJoypadIRMove"},
        onJoypadButtonDown{"onJoypadButtonDown"}, onJoypadButtonUp{"onJoypadButtonUp"},
        onTouchSequenceBegin{"onTouchSequenceBegin"}, onTouchSequenceChange{"onTouchSequenceChange"},
        onTouchSequenceEnd{"onTouchSequenceEnd"};
};
const HandlerNames& Names()
{
    // Created on the first call and never deleted, so a reference to a name stays valid to the end
    // of the process, static destruction included.
    static const HandlerNames* names = new HandlerNames();
    return *names;
}

// The model has the handler under that name, and not as a custom-named one.
bool Handles(const AIInstance* instance, const String& handler)
{
    // An instance without a model counts as not handling the event. Both callers rely on this
    // test: SendToUser uses GetModel() unchecked once Handles has returned true.
    if (!instance || !instance->GetModel())
        return false;
    const AIHandler* h = instance->GetModel()->GetHandler(handler);
    return h && !h->IsCustom();
}

// Calls push (which pushes the numbers) then sends, for every AI instance
// of the user that handles the event.
template <typename Push>
void SendToUser(MessageManager* m, GamePlayer* player, const String& handler, Push push)
{
    AIController* controller = player ? player->GetAIController() : nullptr;
    if (!m || !controller)
        return;
    // push runs once for every instance that handles the event, so it has to push the same numbers
    // each time and must not use up what it reads.
    for (u32 i = 0; i < controller->GetAIInstanceCount(); ++i)
    {
        AIInstance* instance = controller->GetAIInstanceAt(i);
        if (!Handles(instance, handler))
            continue;
        // The order is the message layout: handler name, then the numbers, then the send. Nothing
        // is pushed before the Handles test, since arguments pushed for a skipped instance would
        // have no message of their own.
        m->PushMessageArgument(handler);
        push();
        m->SendAIMessage(player, instance->GetModel()->GetLuaName(), MessageManager::kTypeUserHandler);
    }
}

bool SameName(const String& a, const String& b)
{
    // The length test comes first so that memcmp reads no further than both texts reach. Two empty
    // names are equal without their pointers being read, and upper and lower case differ.
    return a.GetTextLength() == b.GetTextLength() &&
           (a.GetTextLength() == 0 || std::memcmp(a.CStr(), b.CStr(), a.GetTextLength()) == 0);
}

// Returns the first instance, in the controller's order, whose model has this short name. A null
// controller or no match gives null, which the mapping step takes as "skip this entry".
AIInstance* FindInstance(AIController* controller, const String& model)
{
    if (!controller)
        return nullptr;
    for (u32 i = 0; i < controller->GetAIInstanceCount(); ++i)
    {
        AIInstance* instance = controller->GetAIInstanceAt(i);
        if (instance && instance->GetModel() && SameName(instance->GetModel()->GetShortName(), model))
            return instance;
    }
    return nullptr;
}

// The normalised direction of the cursor ray (zero while it has none).
Vector3 RayDirection(const HUDTree::InputState& in)
{
    const Vector3 d = in.vRayEnd - in.vRayStart;
    const f32 length = d.Length();
    // The test avoids a division by zero when start and end coincide. CastRay puts the end 100
    // units from the start, so a difference of (0, 0, -100) comes out as (0, 0, -1).
    return length > 0.0f ? d / length : Vector3(0.0f, 0.0f, 0.0f);
}

// x, y, then dx, dy for a move, then the ray's start and direction.
u32 PointerNumbers(const HUDTree::InputState& in, bool move, f32* out)
{
    const Vector3 direction = RayDirection(in);
    // The return value is the count written: 2 + 2 + 6 = 10 for a move and 2 + 6 = 8 otherwise.
    // The caller's array must have room for that many after the position it passes.
    u32 n = 0;
    out[n++] = in.vCursor.x;
    out[n++] = in.vCursor.y;
    if (move)
    {
        // The step since the previous pointer read, in the same units as the cursor: from x 0.25
        // to x 0.5 gives 0.25.
        out[n++] = in.vCursor.x - in.vPreviousCursor.x;
        out[n++] = in.vCursor.y - in.vPreviousCursor.y;
    }
    out[n++] = in.vRayStart.x;
    out[n++] = in.vRayStart.y;
    out[n++] = in.vRayStart.z;
    out[n++] = direction.x;
    out[n++] = direction.y;
    out[n++] = direction.z;
    return n;
}

bool SameTouches(const INPDevice::Touch* a, const INPDevice::Touch* b)
{
    // Positions are compared exactly, so the smallest movement counts as a change. So does a new
    // tap count on a finger that has not moved.
    for (u32 i = 0; i < INPDevice::kTouchCount; ++i)
        if (a[i].iState != b[i].iState || a[i].iTapCount != b[i].iTapCount || a[i].vPosition != b[i].vPosition)
            return false;
    return true;
}

// Focusable, and it and its ancestors visible, active, not of size 0 on
// both axes and not fully transparent.
bool CanKeepFocus(const HUDElement* e)
{
    // The flag is asked of the element alone, before the walk: its ancestors need not be focusable
    // themselves.
    if (!e->HasFlag(HUDElement::kFlagFocusable))
        return false;
    // The walk starts at the element and goes up to the root, and one failing ancestor is enough.
    // A size of (0, 5) passes, as just one axis is 0.
    for (; e; e = e->GetParent())
        if (!e->IsVisible() || !e->IsActive() || (e->GetSize().x == 0.0f && e->GetSize().y == 0.0f) ||
            e->GetOpacity() == 0)
            return false;
    return true;
}

} // namespace

// The order of the stages matters. The filters turn device state into this frame's edges, the
// element stage acts on them and may move the focus and the ray, the focus actions compare the
// result with the last frame, and the mapping step forwards events last, with the ray already up
// to date. Without an initialized device the whole step is skipped and the input state stays as it
// was.
void HUDTree::UpdateFromInput(INPDevice* device, Game* game)
{
    CallTrace::Record("HUDTree::UpdateFromInput");
    if (!device || !device->IsInitialized())
    {
        Log::Warning(LogCategory::kDebug, "HUDTree::UpdateFromInput ( ) : input device not initialized");
        return;
    }
    // A focus that can no longer be used is dropped before the stages.
    if (m_pFocusedElement && !CanKeepFocus(m_pFocusedElement))
        SetFocusedElement(nullptr);
    // The value that stands when the element stage picks no shape, as when the pointer is not
    // handled or there is no game. Otherwise Pointer overwrites it.
    m_iCursorShape = 0;
    UpdateFromInput_Filters(device);
    UpdateFromInput_Common(game);
    m_oInput.bPointerInsideWindow = device->IsMousePosInsideWindow();
    // Focus changes start after the element stage's actions.
    if (m_pFocusedElement != m_pPreviousFocusedElement)
    {
        // The loser's action is called before the gainer's. Either side may be null, when focus
        // comes from or goes to nothing.
        if (m_pPreviousFocusedElement)
            CallAction(m_pPreviousFocusedElement->GetEventAction(HUDElement::kEventLoseFocus));
        if (m_pFocusedElement)
            CallAction(m_pFocusedElement->GetEventAction(HUDElement::kEventGainFocus));
        // Stored after both calls, so that the same change is not announced again in the next
        // frame.
        m_pPreviousFocusedElement = m_pFocusedElement;
    }
    UpdateFromInput_Mapping(game);
}

void HUDTree::SetCursorPosition(INPDevice* device, const Vector2& position)
{
    if (!device || !device->IsInitialized())
        return;
    device->SetMousePos(position);
    // Makes the next pointer read take over the new position without reporting a move, so a jump
    // made by code does not reach the onMouseMove handlers. The flag is used up by that one read.
    m_oInput.bSuppressNextMove = true;
}

void HUDTree::UpdateFromInput_Filters(INPDevice* device)
{
    InputState& in = m_oInput;

    // Keyboard. Edges are cleared while the keyboard is off: they would
    // otherwise be forwarded again every frame.
    in.bKeyboardHandled = device->IsKeyboardHandled();
    if (in.bKeyboardHandled)
    {
        for (u32 k = 0; k < 256; ++k)
        {
            // The old state has to be read before it is overwritten at the end of the loop body.
            // Up then down gives a pressed edge, down then up a released edge, and a key that
            // stays as it was gives neither.
            const bool was = in.oKeysDown.Get((u8)k);
            const bool down = device->IsKeyDown((u8)k);
            in.oKeysPressed.Set((u8)k, down && !was);
            in.oKeysReleased.Set((u8)k, !down && was);
            in.oKeysDown.Set((u8)k, down);
        }
        // Emptied before the refill, so that events of an earlier frame are not typed a second
        // time. The loop below then takes events until the device returns null.
        in.aKeyboardEvents.RemoveAll(false);
        in.bKeyboardEventQueueHandled = device->IsKeyboardEventQueueHandled();
        if (in.bKeyboardEventQueueHandled)
            while (const INPDevice::KeyboardEvent* e = device->PeekNextKeyboardEvent())
                in.aKeyboardEvents.Add(*e);
    }
    else
    {
        // oKeysDown is left alone. When the keyboard comes back, a key let go in the meantime
        // gives its released edge then, and a key still held gives no second press.
        in.oKeysPressed.Clear();
        in.oKeysReleased.Clear();
    }

    // Pointer.
    in.bPointerHandled = device->IsMouseHandled() || device->IsVirtualMouseHandled();
    if (in.bPointerHandled)
    {
        // Saved before the new read, because the move test and the dx, dy numbers of
        // PointerNumbers need both positions.
        in.vPreviousCursor = in.vCursor;
        in.vCursor = device->GetMousePos();
        // An exact comparison. With the suppress flag set, the position still changes but no move
        // is reported; the flag is cleared right after, so the following frame reports moves
        // again.
        in.bCursorMoved = in.vCursor != in.vPreviousCursor && !in.bSuppressNextMove;
        in.bSuppressNextMove = false;
        // Reduced to one step per frame: -1, 0 or 1. Down is asked first and wins if the device
        // reports both.
        in.iWheel = device->IsMouseWheelDown() ? -1 : device->IsMouseWheelUp() ? 1 : 0;
        const bool downs[3] = {device->IsMouseLButtonDown(), device->IsMouseRButtonDown(),
                               device->IsMouseMButtonDown()};
        // A press that starts outside the window is ignored; a held button
        // stays down when the pointer leaves it. The device is asked now:
        // the flag the tree stores comes from the last frame, and gating on
        // it would drop a press made in the frame the pointer came into the
        // window.
        const bool inside = device->IsMousePosInsideWindow();
        // The index is the button number that handlers get: 0 left, 1 right, 2 middle, in the
        // order of downs.
        for (u32 b = 0; b < 3; ++b)
        {
            Button& button = in.aButtons[b];
            if ((button.bDown || inside) && downs[b])
            {
                // Worked out from the old bDown, which is set further below. For a press held for
                // two frames inside the window, the first frame gives bPressed, the second neither
                // edge, and the third, with the button up, bReleased.
                button.bPressed = !button.bDown;
                button.bReleased = false;
                // Kept unchanged for as long as the button is held. ListFingerRule measures the
                // drag distance from this point.
                if (button.bPressed)
                    button.vPressPosition = in.vCursor;
                button.bDown = true;
            }
            else
            {
                button.bReleased = button.bDown;
                button.bPressed = false;
                button.bDown = false;
            }
        }
    }
    else
    {
        // As with the keyboard, the edges are cleared but bDown is kept. A button let go while the
        // pointer is off gives its released edge when the pointer is handled again.
        in.bCursorMoved = false;
        in.iWheel = 0;
        for (Button& button : in.aButtons)
            button.bPressed = button.bReleased = false;
    }

    // Joypads: the moved flags compare the two previous reads, so they come
    // one frame after the change.
    in.bJoypadHandled = device->IsJoypadHandled();
    for (u32 j = 0; j < INPDevice::kJoypadCount; ++j)
    {
        Joypad& pad = in.aJoypads[j];
        if (!in.bJoypadHandled)
        {
            pad.bStickMoved[0] = pad.bStickMoved[1] = false;
            pad.bAxisMoved[0] = pad.bAxisMoved[1] = false;
            pad.bIRMoved = false;
            // Button edges are found later by comparing the two masks, so making them equal is
            // what stops a press or release from being forwarded again while joypads are off.
            pad.iPreviousButtons = pad.iButtons;
            continue;
        }
        for (u32 i = 0; i < 2; ++i)
        {
            // Must run before the values below are shifted. If a stick reads 0 in frame 1 and 0.5
            // in frame 2, the flag is set in frame 3, and the value sent along is the one read in
            // frame 3.
            pad.bStickMoved[i] = pad.aStick[i] != pad.aPreviousStick[i];
            pad.bAxisMoved[i] = pad.aAxis[i] != pad.aPreviousAxis[i];
        }
        // One flag stands for the four points together: a change in one of them sets it.
        pad.bIRMoved = false;
        for (u32 p = 0; p < 4; ++p)
            pad.bIRMoved = pad.bIRMoved || pad.aIRPoint[p] != pad.aPreviousIRPoint[p];
        for (u32 i = 0; i < 2; ++i)
        {
            pad.aPreviousStick[i] = pad.aStick[i];
            pad.aStick[i] = device->GetJoypadStickAxis((u8)j, (u8)i);
            pad.aPreviousAxis[i] = pad.aAxis[i];
            pad.aAxis[i] = device->GetJoypadAxis((u8)j, (u8)i);
        }
        for (u32 p = 0; p < 4; ++p)
        {
            pad.aPreviousIRPoint[p] = pad.aIRPoint[p];
            pad.aIRPoint[p] = device->GetJoypadIRPoint((u8)j, 0, (u8)p);
        }
        pad.iPreviousButtons = pad.iButtons;
        // One bit per button: buttons 0 and 3 down give 1 + 8 = 9. The previous mask is saved just
        // above, so unlike the moved flags, button edges show in the frame of the change.
        u16 buttons = 0;
        for (u32 b = 0; b < 16; ++b)
            if (device->IsJoypadButtonDown((u8)j, (u8)b))
                buttons |= (u16)(1u << b);
        pad.iButtons = buttons;
    }

    // Touches.
    if (device->IsMultiTouchHandled())
    {
        u32 before = 0, now = 0;
        for (u32 t = 0; t < INPDevice::kTouchCount; ++t)
        {
            // The result is dereferenced unchecked, so the device has to return a touch for every
            // index below kTouchCount.
            in.aTouches[t] = *device->GetTouchAt(t);
            before += in.aPreviousTouches[t].iState != 0;
            now += in.aTouches[t].iState != 0;
        }
        // A sequence lasts from the first finger down to the last finger up. Going from 0 to 1
        // active touches begins it and from 1 to 0 ends it, while a second finger, 1 to 2, is just
        // a change.
        in.bTouchSequenceBegins = before == 0 && now > 0;
        in.bTouchSequenceEnds = before > 0 && now == 0;
        in.bTouchSequenceChanges = !SameTouches(in.aTouches, in.aPreviousTouches);
        // Copied after SameTouches has run; copied earlier, the two arrays would be equal and no
        // change would ever be seen.
        for (u32 t = 0; t < INPDevice::kTouchCount; ++t)
            in.aPreviousTouches[t] = in.aTouches[t];
    }
    else
        in.bTouchSequenceBegins = in.bTouchSequenceChanges = in.bTouchSequenceEnds = false;
}

void HUDTree::ForwardInputEvent(u32 type, u32 parameter, u32 target, const String& model)
{
    InputEventMapping mapping;
    // The type goes in the top 8 bits and the parameter in the low 24, and the mapping step splits
    // them the same way. Type 3 with parameter 65 is stored as 50331648 + 65 = 50331713. A
    // parameter must stay below 2 to the power 24, or it would run into the type.
    mapping.iCode = (type << 24) | parameter;
    mapping.iTarget = target;
    mapping.sAIModel = model;
    m_aInputMappings.Add(mapping);
}

// Forwards the frame's events to the current user's AI instances in a fixed order: move, mouse
// buttons, wheel, joypads, keys, touches. Each sender then picks the instances that have the
// handler.
void HUDTree::UpdateFromInput_AutoMapping(Game* game)
{
    GamePlayer* player = game ? game->GetCurrentPlayer() : nullptr;
    MessageManager* m = game ? game->GetMessageManager() : nullptr;
    if (!player || !m)
        return;
    const InputState& in = m_oInput;
    if (in.bCursorMoved)
        SendMessage_onMouseMove(m, player);
    for (u8 b = 0; b < 3; ++b)
    {
        if (in.aButtons[b].bPressed)
            SendMessage_onMouseButtonDown(m, player, b);
        if (in.aButtons[b].bReleased)
            SendMessage_onMouseButtonUp(m, player, b);
    }
    if (in.iWheel != 0)
        SendMessage_onMouseWheel(m, player, in.iWheel);
    for (u8 j = 0; j < INPDevice::kJoypadCount; ++j)
    {
        const Joypad& pad = in.aJoypads[j];
        for (u8 i = 0; i < 2; ++i)
            if (pad.bStickMoved[i])
                SendMessage_onJoypadStickMove(m, player, j, i);
        for (u8 i = 0; i < 2; ++i)
            if (pad.bAxisMoved[i])
                SendMessage_onJoypadMove(m, player, j, i);
        if (pad.bIRMoved)
            SendMessage_onJoypadIRMove(m, player, j, 0);
        for (u8 b = 0; b < 16; ++b)
        {
            // With a previous mask of binary 01 and a current one of 10, button 0 is sent as up
            // and button 1 as down.
            const bool now = (pad.iButtons >> b) & 1, before = (pad.iPreviousButtons >> b) & 1;
            if (now && !before)
                SendMessage_onJoypadButtonDown(m, player, j, b);
            if (!now && before)
                SendMessage_onJoypadButtonUp(m, player, j, b);
        }
    }
    for (u32 k = 0; k < 256; ++k)
    {
        if (in.oKeysPressed.Get((u8)k))
            SendMessage_onKeyboardKeyDown(m, player, (u8)k);
        if (in.oKeysReleased.Get((u8)k))
            SendMessage_onKeyboardKeyUp(m, player, (u8)k);
    }
    // On the last frame the change goes out before the end, so a handler gets the final touch
    // states while the sequence is still open. On the first frame the order is reversed: the begin
    // is sent first, then the first positions. Both flags cannot be set in one frame.
    if (in.bTouchSequenceEnds)
    {
        SendMessage_onTouchSequenceChange(m, player);
        SendMessage_onTouchSequenceEnd(m, player);
    }
    else if (in.bTouchSequenceBegins)
    {
        SendMessage_onTouchSequenceBegin(m, player);
        SendMessage_onTouchSequenceChange(m, player);
    }
    else if (in.bTouchSequenceChanges)
        SendMessage_onTouchSequenceChange(m, player);
}

void HUDTree::UpdateFromInput_Mapping(Game* game)
{
    // One mapping is enough to replace automatic forwarding as a whole: from then on, events
    // without a mapping of their own are not sent.
    if (m_aInputMappings.GetCount() == 0)
    {
        UpdateFromInput_AutoMapping(game);
        return;
    }
    GamePlayer* player = game ? game->GetCurrentPlayer() : nullptr;
    MessageManager* m = game ? game->GetMessageManager() : nullptr;
    if (!player || !m)
        return;
    const InputState& in = m_oInput;
    const HandlerNames& n = Names();
    for (u32 i = 0; i < m_aInputMappings.GetCount(); ++i)
    {
        const InputEventMapping& mapping = m_aInputMappings[i];
        const void* target = nullptr;
        AIInstance* instance = nullptr;
        MessageManager::AIMessageType type = MessageManager::kTypeObjectHandler;
        // The target decides whose controller is searched for the model and which message type is
        // sent. The user is looked up on the player, the main camera and main object on the
        // object's own controller. An unknown target leaves both pointers null and is skipped
        // below.
        if (mapping.iTarget == kTargetUser)
        {
            target = player;
            instance = FindInstance(player->GetAIController(), mapping.sAIModel);
            type = MessageManager::kTypeUserHandler;
        }
        else if (mapping.iTarget == kTargetMainCamera || mapping.iTarget == kTargetMainObject)
        {
            Object* object = mapping.iTarget == kTargetMainCamera ? player->GetMainCamera() : player->GetMainObject();
            target = object;
            if (object && object->GetAIController())
                instance = FindInstance(object->GetAIController(), mapping.sAIModel);
        }
        if (!target || !instance)
            continue;

        const u32 eventType = mapping.iCode >> 24;
        const u32 parameter = mapping.iCode & 0xFFFFFFu;
        const String* handler = nullptr;
        // Numbers after the handler name; at most ten here.
        f32 numbers[10];
        u32 count = 0;
        // Mapped joypad events read joypad 0, which is why a constant 0 is pushed as the joypad
        // number in the cases below.
        const Joypad& pad = in.aJoypads[0];
        switch (eventType)
        {
        case kEventTypeOnMouseMove:
            if (in.bCursorMoved)
            {
                handler = &n.onMouseMove;
                count = PointerNumbers(in, true, numbers);
            }
            break;
        case kEventTypeOnMouseButtonDown:
        case kEventTypeOnMouseButtonUp:
            // The left button only.
            if (eventType == kEventTypeOnMouseButtonDown ? in.aButtons[0].bPressed : in.aButtons[0].bReleased)
            {
                handler = eventType == kEventTypeOnMouseButtonDown ? &n.onMouseButtonDown : &n.onMouseButtonUp;
                // The button number comes first, then the eight pointer numbers, the same layout
                // that PushButton gives the automatic messages.
                numbers[count++] = 0.0f;
                count += PointerNumbers(in, false, numbers + count);
            }
            break;
        case kEventTypeOnKeyboardKeyDown:
        case kEventTypeOnKeyboardKeyUp:
            // The range test has to come before the cast to u8: key 300 would otherwise wrap to 44
            // and report a different key.
            if (parameter < 256 && (eventType == kEventTypeOnKeyboardKeyDown ? in.oKeysPressed : in.oKeysReleased)
                                       .Get((u8)parameter))
            {
                handler = eventType == kEventTypeOnKeyboardKeyDown ? &n.onKeyboardKeyDown : &n.onKeyboardKeyUp;
                numbers[count++] = (f32)parameter;
            }
            break;
        case kEventTypeOnJoypadStickMove:
            // There are two sticks, so the test keeps the index inside both arrays used here.
            if (parameter < 2 && pad.bStickMoved[parameter])
            {
                handler = &n.onJoypadStickMove;
                numbers[count++] = 0.0f;
                numbers[count++] = (f32)parameter;
                numbers[count++] = pad.aStick[parameter].x;
                numbers[count++] = pad.aStick[parameter].y;
            }
            break;
        case kEventTypeOnJoypadButtonDown:
        case kEventTypeOnJoypadButtonUp:
            if (parameter <= 15)
            {
                const bool now = (pad.iButtons >> parameter) & 1, before = (pad.iPreviousButtons >> parameter) & 1;
                const bool down = eventType == kEventTypeOnJoypadButtonDown;
                if (down ? (now && !before) : (!now && before))
                {
                    handler = down ? &n.onJoypadButtonDown : &n.onJoypadButtonUp;
                    numbers[count++] = 0.0f;
                    numbers[count++] = (f32)parameter;
                }
            }
            break;
        default: break;
        }
        // The handler is still null when the mapped event did not happen this frame or its type
        // has no case above. As in SendToUser, this is settled before the first argument is
        // pushed.
        if (!handler || !Handles(instance, *handler))
            continue;
        m->PushMessageArgument(*handler);
        for (u32 k = 0; k < count; ++k)
            m->PushMessageArgument(numbers[k]);
        m->SendAIMessage(target, mapping.sAIModel, type);
    }
}

// ---- Senders --------------------------------------------------------------------------

void HUDTree::SendMessage_onMouseMove(MessageManager* m, GamePlayer* player)
{
    // The lambda captures by reference, which works because SendToUser calls it before returning
    // and does not keep it.
    SendToUser(m, player, Names().onMouseMove, [&] {
        f32 v[10];
        const u32 count = PointerNumbers(m_oInput, true, v);
        for (u32 i = 0; i < count; ++i)
            m->PushMessageArgument(v[i]);
    });
}

namespace {
void PushButton(MessageManager* m, const HUDTree::InputState& in, u8 button)
{
    f32 v[10];
    const u32 count = PointerNumbers(in, false, v);
    // Nine numbers in all: the button, then cursor x and y, ray start and ray direction. There is
    // no dx, dy, as this is not a move.
    m->PushMessageArgument((f32)button);
    for (u32 i = 0; i < count; ++i)
        m->PushMessageArgument(v[i]);
}
} // namespace

void HUDTree::SendMessage_onMouseButtonDown(MessageManager* m, GamePlayer* player, u8 button)
{
    SendToUser(m, player, Names().onMouseButtonDown, [&] { PushButton(m, m_oInput, button); });
}

void HUDTree::SendMessage_onMouseButtonUp(MessageManager* m, GamePlayer* player, u8 button)
{
    SendToUser(m, player, Names().onMouseButtonUp, [&] { PushButton(m, m_oInput, button); });
}

void HUDTree::SendMessage_onMouseWheel(MessageManager* m, GamePlayer* player, i8 delta)
{
    SendToUser(m, player, Names().onMouseWheel, [&] { m->PushMessageArgument((f32)delta); });
}

void HUDTree::SendMessage_onKeyboardKeyDown(MessageManager* m, GamePlayer* player, u8 key)
{
    SendToUser(m, player, Names().onKeyboardKeyDown, [&] { m->PushMessageArgument((f32)key); });
}

void HUDTree::SendMessage_onKeyboardKeyUp(MessageManager* m, GamePlayer* player, u8 key)
{
    SendToUser(m, player, Names().onKeyboardKeyUp, [&] { m->PushMessageArgument((f32)key); });
}

void HUDTree::SendMessage_onJoypadStickMove(MessageManager* m, GamePlayer* player, u8 joypad, u8 stick)
{
    // The mask keeps the index within the two sticks, while the number sent is the one passed in.
    // The joypad index is not limited here and has to be below kJoypadCount.
    const Vector2& s = m_oInput.aJoypads[joypad].aStick[stick & 1];
    SendToUser(m, player, Names().onJoypadStickMove, [&] {
        m->PushMessageArgument((f32)joypad);
        m->PushMessageArgument((f32)stick);
        m->PushMessageArgument(s.x);
        m->PushMessageArgument(s.y);
    });
}

void HUDTree::SendMessage_onJoypadMove(MessageManager* m, GamePlayer* player, u8 joypad, u8 axis)
{
    // Like the stick sender, but with three values per axis set, so handlers get five numbers
    // instead of four.
    const Vector3& a = m_oInput.aJoypads[joypad].aAxis[axis & 1];
    SendToUser(m, player, Names().onJoypadMove, [&] {
        m->PushMessageArgument((f32)joypad);
        m->PushMessageArgument((f32)axis);
        m->PushMessageArgument(a.x);
        m->PushMessageArgument(a.y);
        m->PushMessageArgument(a.z);
    });
}

void HUDTree::SendMessage_onJoypadIRMove(MessageManager* m, GamePlayer* player, u8 joypad, u8 parameter)
{
    const Joypad& pad = m_oInput.aJoypads[joypad];
    SendToUser(m, player, Names().onJoypadIRMove, [&] {
        m->PushMessageArgument((f32)joypad);
        m->PushMessageArgument((f32)parameter);
        // The points go out in index order as x, y, z, including those that did not move, so a
        // point's place in the arguments stays fixed.
        for (const Vector3& p : pad.aIRPoint)
        {
            m->PushMessageArgument(p.x);
            m->PushMessageArgument(p.y);
            m->PushMessageArgument(p.z);
        }
    });
}

void HUDTree::SendMessage_onJoypadButtonDown(MessageManager* m, GamePlayer* player, u8 joypad, u8 button)
{
    SendToUser(m, player, Names().onJoypadButtonDown, [&] {
        m->PushMessageArgument((f32)joypad);
        m->PushMessageArgument((f32)button);
    });
}

void HUDTree::SendMessage_onJoypadButtonUp(MessageManager* m, GamePlayer* player, u8 joypad, u8 button)
{
    SendToUser(m, player, Names().onJoypadButtonUp, [&] {
        m->PushMessageArgument((f32)joypad);
        m->PushMessageArgument((f32)button);
    });
}

void HUDTree::SendMessage_onTouchSequenceBegin(MessageManager* m, GamePlayer* player)
{
    // The empty push means that the handler gets no numbers; the positions follow in the change
    // message.
    SendToUser(m, player, Names().onTouchSequenceBegin, [] {});
}

void HUDTree::SendMessage_onTouchSequenceChange(MessageManager* m, GamePlayer* player)
{
    // Slots 0 to 4 only: state, x, y each.
    SendToUser(m, player, Names().onTouchSequenceChange, [&] {
        // That makes 15 numbers each time. Slots that are not in use are sent too, with their
        // state, so that a finger's values keep their place in the list.
        for (u32 t = 0; t < 5; ++t)
        {
            const INPDevice::Touch& touch = m_oInput.aTouches[t];
            m->PushMessageArgument((f32)touch.iState);
            m->PushMessageArgument(touch.vPosition.x);
            m->PushMessageArgument(touch.vPosition.y);
        }
    });
}

void HUDTree::SendMessage_onTouchSequenceEnd(MessageManager* m, GamePlayer* player)
{
    SendToUser(m, player, Names().onTouchSequenceEnd, [] {});
}

} // namespace EngineCore
} // namespace Halvane
