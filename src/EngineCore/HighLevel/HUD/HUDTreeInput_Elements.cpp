// The element stage of the HUD tree's input step: keys on the focused
// element (typing into edits), the cursor ray, hover, press, hold and
// release on the reachable element under the cursor, list and slider
// dragging, and the actions all of it asks for, started once each at the
// end of the stage in the order they were queued.
//
// Positions are in the device's normalised screen space (-1 to 1, y up).
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Unicode.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Lets the key codes of the input device be written as Key::kKeyUp and so on; it is not a type of
// its own.
typedef INPDevice Key;

f32 Inv(f32 v)
{
    // Turns a division by nearly nothing into a result of 0. The drag rules multiply by it, so a
    // thumb that fills its whole track gives position 0 rather than infinity.
    return fabsf(v) < 1e-6f ? 0.0f : 1.0f / v;
}

// The characters the ASCII edits insert for the keys that are neither
// letters nor digits, in the order the key-set path feeds them.
struct KeyCharacter
{
    u8 iKey;
    u8 iCharacter;
};
const KeyCharacter kKeyCharacters[] = {
    {77, ','},  {78, '!'},  {79, ':'},  {80, ';'},  {81, '<'},  {82, '='},  {83, '>'},  {84, '?'},
    {85, '@'},  {86, '['},  {87, ']'},  {88, '{'},  {89, '}'},  {90, '('},  {91, ')'},  {92, '_'},
    {93, '.'},  {94, '#'},  {95, '/'},  {96, '\\'}, {97, '$'},  {98, 128},  {99, '&'},  {100, '-'},
    {101, '+'}, {102, '*'}, {103, '\''}, {104, '`'}, {105, '"'}, {106, '|'}, {107, 232}, {108, 233},
    {109, 224}, {110, 231}, {111, 249}, {114, '%'}};

u8 TableCharacter(u8 key)
{
    // A linear search that takes the first entry for the key. The result 0 means "types nothing",
    // which TypeEvent tests before inserting.
    for (const KeyCharacter& k : kKeyCharacters)
        if (k.iKey == key)
            return k.iCharacter;
    return 0;
}

// Carries out the keys that move the cursor, delete or add a space, and returns true if the key
// was one of them. TypeEvent then stops, so a space is not inserted a second time as a character.
bool EditingKey(HUDElement* edit, u8 key)
{
    switch (key)
    {
    case Key::kKeyRight: edit->EditIncreaseCursorPos(); return true;
    case Key::kKeyLeft: edit->EditDecreaseCursorPos(); return true;
    case Key::kKeySpace: edit->EditAddCharAfterCursor((u8)' '); return true;
    case Key::kKeyHome: edit->EditSetCursorPos(0); return true;
    // The cursor position is 16 bits wide, so the text length is narrowed here.
    case Key::kKeyEnd: edit->EditSetCursorPos((u16)edit->GetText().GetTextLength()); return true;
    case Key::kKeyDelete: edit->EditRemoveCharAfterCursor(); return true;
    case Key::kKeyBackspace: edit->EditRemoveCharBeforeCursor(); return true;
    default: return false;
    }
}

// One ASCII character for a key (letters, digits, the table); 0 for none.
u8 AsciiCharacter(u8 key, bool shift)
{
    // Relies on the letter codes being consecutive from 0: key 2 gives 'c', or 'C' with shift.
    // Shift changes letters and nothing else here; digits and table keys come out the same with or
    // without it.
    if (key <= Key::kKeyZ)
        return (u8)((shift ? 'A' : 'a') + key);
    if (key >= Key::kKey0 && key <= Key::kKey9)
        return (u8)('0' + key - Key::kKey0);
    if (key >= Key::kKeyNumpad0 && key <= Key::kKeyNumpad9)
        return (u8)('0' + key - Key::kKeyNumpad0);
    return TableCharacter(key);
}

// Keys that a UTF-8 edit neither edits with nor types.
bool SilentKey(u8 key)
{
    // Tested by range for the block from left control to the left arrow, so the result depends on
    // the order of the device's key codes. The remaining keys are listed one by one.
    return (key >= Key::kKeyLControl && key <= Key::kKeyLeft) || key == Key::kKeyEscape || key == Key::kKeyReturn ||
           key == Key::kKeyPageUp || key == Key::kKeyPageDown || key == Key::kKeyTab || key == Key::kKeyLAlt ||
           key == Key::kKeyRAlt;
}

// A point of a list's unit layout space (0 to 1, y up) on the screen.
Vector2 ListPointOnScreen(const HUDElement* list, const Vector2& unit, f32 inverseAspect)
{
    // Maps 0 to 1 onto the element's own -1 to 1 before converting: the unit point (0.5, 1)
    // becomes (0, 1), the middle of the top edge.
    return list->LocalToGlobal(Vector2(unit.x * 2.0f - 1.0f, unit.y * 2.0f - 1.0f), inverseAspect);
}

} // namespace

// The stage's steps; a friend of the tree.
struct HUDTree::ElementStage
{
    HUDTree& t;
    // Refers to the tree's stored input state. The stage object itself is made anew each frame,
    // but the drag value and pressed sub-element written through this reference last until the
    // button is released.
    InputState& in;

    // Notes an action to be started at the end of the stage. A missing action is dropped here, so
    // callers can queue whatever the element has without testing it; an entry that belongs to no
    // element gets ID 0.
    void Queue(HUDAction* action, const HUDElement* element, u8 event)
    {
        if (!action)
            return;
        QueuedAction q;
        q.pAction = action;
        q.iElement = element ? element->GetID() : 0;
        q.iEvent = event;
        t.m_aQueuedActions.Add(q);
    }
    void QueueEvent(const HUDElement* e, u32 which)
    {
        // The kind of event is stored as an offset from kQueuedEventAction. A null element is
        // accepted, which lets the hover code pass m_pHoveredElement without a test.
        if (e)
            Queue(e->GetEventAction(which), e, (u8)(kQueuedEventAction + which));
    }
    // Unlike QueueEvent, this and QueueSecond read the element at once, so it must not be null.
    void QueueFirst(const HUDElement* e) { Queue(e->GetFirstAction(), e, kQueuedFirstAction); }
    void QueueSecond(const HUDElement* e) { Queue(e->GetSecondAction(), e, kQueuedSecondAction); }
    bool IsQueued(const HUDAction* action) const
    {
        for (const QueuedAction& q : t.m_aQueuedActions)
            if (q.pAction == action)
                return true;
        return false;
    }

    // Keyboard ------------------------------------------------------------------

    void Keyboard()
    {
        // Taken once at the start. Keyboard runs before Pointer, so keys go to the element that
        // had the focus before a click in the same frame moves it.
        HUDElement* e = t.m_pFocusedElement;
        if (!in.bKeyboardHandled || !e)
            return;
        const u8 arrows[4] = {Key::kKeyUp, Key::kKeyDown, Key::kKeyRight, Key::kKeyLeft};
        const u32 events[4] = {HUDElement::kEventKeyUp, HUDElement::kEventKeyDown, HUDElement::kEventKeyRight,
                               HUDElement::kEventKeyLeft};
        // Works on pressed edges: holding an arrow key queues its event once, with no repeat.
        for (u32 i = 0; i < 4; ++i)
            if (in.oKeysPressed.Get(arrows[i]))
                QueueEvent(e, events[i]);
        if (in.oKeysPressed.Get(Key::kKeyReturn) &&
            (e->GetType() == HUDElement::kTypeButton || e->GetType() == HUDElement::kTypeEdit))
            QueueSecond(e);

        if (e->GetType() == HUDElement::kTypeEdit)
        {
            // The event queue keeps the order of typing and can hold one key several times in a
            // frame. The other path knows just which keys went down, so it has to use a fixed
            // order.
            if (in.bKeyboardEventQueueHandled)
            {
                for (const INPDevice::KeyboardEvent& k : in.aKeyboardEvents)
                    if (k.iDown)
                        TypeEvent(e, k);
            }
            else
                TypePressedKeys(e);
        }
        // This sits behind the keyboard and focus tests above, so the wheel scrolls the focused
        // list, wherever the cursor is, and one step per frame at most.
        if (e->GetType() == HUDElement::kTypeList && (e->GetState() & HUDElement::kStateListMouseWheel))
        {
            if (in.iWheel == 1)
                e->ListScrollUp();
            else if (in.iWheel == -1)
                e->ListScrollDown();
        }
    }

    bool ShiftDown() const { return in.oKeysDown.Get(Key::kKeyLShift) || in.oKeysDown.Get(Key::kKeyRShift); }

    void TypeEvent(HUDElement* edit, const INPDevice::KeyboardEvent& k)
    {
        if (EditingKey(edit, k.iKey))
            return;
        // UTF-8 edits take the character delivered with the event and ignore the key tables. Other
        // edits work out a character from the key code and the shift keys.
        if (edit->GetTextEncoding() == HUDElement::kEncodingUTF8)
        {
            if (SilentKey(k.iKey) || k.iCharacter == 0)
                return;
            u8 bytes[4];
            const u32 n = Unicode::UCS2toUTF8(k.iCharacter, bytes);
            // A character that converts to no bytes is left out. Otherwise its bytes go in with
            // one call, so the cursor cannot end up between them.
            if (n)
                edit->EditAddCharAfterCursor(bytes, (u8)n);
            return;
        }
        // Shift is read from the key state of this frame, not from the moment of the event.
        if (const u8 c = AsciiCharacter(k.iKey, ShiftDown()))
            edit->EditAddCharAfterCursor(c);
    }

    // Without the device's event queue: the keys pressed this frame, in a
    // fixed order.
    void TypePressedKeys(HUDElement* edit)
    {
        const bool shift = ShiftDown();
        for (u8 key = Key::kKeyA; key <= Key::kKeyZ; ++key)
            if (in.oKeysPressed.Get(key))
                edit->EditAddCharAfterCursor(AsciiCharacter(key, shift));
        // The digit row and the number pad share one test, so pressing both 5 keys in one frame
        // types a single 5.
        for (u8 d = 0; d < 10; ++d)
            if (in.oKeysPressed.Get((u8)(Key::kKey0 + d)) || in.oKeysPressed.Get((u8)(Key::kKeyNumpad0 + d)))
                edit->EditAddCharAfterCursor((u8)('0' + d));
        if (in.oKeysPressed.Get(Key::kKeySpace))
            edit->EditAddCharAfterCursor((u8)' ');
        for (const KeyCharacter& k : kKeyCharacters)
            if (in.oKeysPressed.Get(k.iKey))
                edit->EditAddCharAfterCursor(k.iCharacter);
        // These come after the characters: a letter and backspace pressed in the same frame insert
        // the letter and then remove it again.
        const u8 editing[] = {Key::kKeyBackspace, Key::kKeyDelete, Key::kKeyLeft,
                              Key::kKeyRight,     Key::kKeyEnd,    Key::kKeyHome};
        for (u8 key : editing)
            if (in.oKeysPressed.Get(key))
                EditingKey(edit, key);
    }

    // Pointer -------------------------------------------------------------------

    void CastRay(Game* game)
    {
        GamePlayer* player = game->GetCurrentPlayer();
        // The active camera is preferred, with the main camera as the fallback. Without either, or
        // without camera attributes, the method returns and the ray keeps its last values.
        Object* camera = player ? (player->GetActiveCamera() ? player->GetActiveCamera() : player->GetMainCamera())
                                : nullptr;
        ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
        if (!attributes)
            return;
        // Limits a cursor outside the window to its edge, so the ray stays within the view.
        f32 x = in.vCursor.x < -1.0f ? -1.0f : (in.vCursor.x > 1.0f ? 1.0f : in.vCursor.x);
        f32 y = in.vCursor.y < -1.0f ? -1.0f : (in.vCursor.y > 1.0f ? 1.0f : in.vCursor.y);
        const GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
        const i16 rotation = device ? device->iOrientationAngle : 0;
        // Copies of both values are needed because each rotation assigns x before it computes y.
        // At 90 degrees the cursor (0.5, 0.2) becomes (0.2, -0.5), and at -90 it becomes (-0.2,
        // 0.5). Other angles leave it as it is.
        const f32 ox = x, oy = y;
        if (rotation == 90)
            x = oy, y = -ox;
        else if (rotation == 180)
            x = -ox, y = -oy;
        else if (rotation == -90)
            x = -oy, y = ox;
        // A point of the line of sight under the cursor, unprojected at a
        // depth of minus the near clipping distance.
        const f32 nearClip = attributes->GetMinViewDistance();
        const Vector3 onSight =
            attributes->GetInverseViewProjectionMatrix().TransformVector44(Vector3(x, y, -nearClip));
        const Vector3 position = camera->GetTransform().ComputeGlobalTranslation();
        // The ray runs from the camera through the unprojected point, so its direction comes from
        // two world positions and not from the camera's own axes.
        Vector3 direction = onSight - position;
        const f32 length = direction.Length();
        // Written as a negated comparison so that it catches a length that is not a number as well
        // as zero. The ray then keeps its old values.
        if (!(length > 0.0f))
            return;
        direction /= length;
        // The ray starts at the near distance along its direction, not at the camera itself, and
        // ends 100 units further on. RayDirection gets the unit direction back from these two
        // points.
        in.vRayStart = position + direction * nearClip;
        in.vRayEnd = in.vRayStart + direction * 100.0f;
    }

    bool Reachable(const HUDElement* e) const
    {
        // A null element is allowed and counts as unreachable, so a true result also tells the
        // caller that the pointer can be used.
        if (!e || !e->IsActive() || !e->HasFlag(HUDElement::kFlagFocusable))
            return false;
        if (t.m_aModalStack.GetCount() == 0)
            return true;
        // While a modal element is open, just the topmost one and its descendants can be used.
        // Elements of a modal lower in the stack are blocked like the rest.
        const HUDElement* top = t.m_aModalStack.GetLast();
        return e == top || e->HasAncestor(top);
    }

    static bool Draggable(const HUDElement* e)
    {
        return e->GetType() == HUDElement::kTypeList || e->GetType() == HUDElement::kTypeSlider;
    }

    u8 CursorShape(const HUDElement* under, u8 sub, i32 item, bool reachable) const
    {
        // A forced shape wins over everything below, including a drag in progress.
        if (in.iForcedCursorShape != kCursorShapeNone)
            return in.iForcedCursorShape;
        // Pointer calls this before OnReachable or OnUnreachable, so the pressed element seen here
        // is the one left by the previous frame.
        const HUDElement* pressed = t.m_pPressedElement;
        if (in.aButtons[0].bDown && pressed)
        {
            // During a drag the shape follows the part that was pressed, not what is now under the
            // cursor, so it stays steady when the pointer slips off a thumb.
            if (Draggable(pressed))
                return in.iPressedSubElement != kSubElementNone ? kCursorShapeHandPointing : kCursorShapeDefault;
            return pressed->GetType() == HUDElement::kTypeEdit ? kCursorShapeIBeam : kCursorShapeHandPointing;
        }
        if (!in.aButtons[0].bDown && reachable)
        {
            // Over the item area of a list the hand needs a real item; an index of -1, the space
            // without items, keeps the default shape.
            if (Draggable(under))
                return (sub == kSubElementNone || (sub == kSubElementListItems && item < 0)) ? kCursorShapeDefault
                                                                                            : kCursorShapeHandPointing;
            return under->GetType() == HUDElement::kTypeEdit ? kCursorShapeIBeam : kCursorShapeHandPointing;
        }
        return kCursorShapeDefault;
    }

    // Drag rules ------------------------------------------------------------------

    void ListThumbRule(HUDElement* list)
    {
        const f32 ia = t.m_fInverseAspect;
        const f32 top = ListPointOnScreen(list, list->ListGetVScrollBarBackgroundMax(), ia).y;
        const f32 bottom = ListPointOnScreen(list, list->ListGetVScrollBarBackgroundMin(), ia).y;
        const f32 thumb = ListPointOnScreen(list, list->ListGetVScrollBarForegroundMax(), ia).y -
                          ListPointOnScreen(list, list->ListGetVScrollBarForegroundMin(), ia).y;
        // The thumb's centre can travel only between half a thumb below the top and half a thumb
        // above the bottom. With a track from 0.8 to -0.8 and a thumb of 0.4, that is 0.6 to -0.6.
        const f32 top2 = top - thumb * 0.5f, bottom2 = bottom + thumb * 0.5f;
        // Taking the cursor less the grab offset as the wanted centre keeps the thumb from jumping
        // to the cursor. With limits 0.6 and -0.6, a cursor at 0.1 and an offset of 0.1, this
        // gives range * 0.6 / 1.2, half the range.
        list->ListSetVScrollPos(list->ListGetVScrollRange() * (top2 - in.vCursor.y + in.fDragValue) *
                                Inv(top2 - bottom2));
    }

    void ListFingerRule(HUDElement* list)
    {
        const f32 range = list->ListGetVScrollRange();
        if (!(range > 1e-6f))
            return;
        const f32 ia = t.m_fInverseAspect;
        const f32 height = list->LocalToGlobal(Vector2(0.0f, 1.0f), ia).y - list->LocalToGlobal(Vector2(0.0f, -1.0f), ia).y;
        // How much the items stick out beyond the visible list, in list heights: 30 items of
        // height 0.1 give 3 - 1 = 2.
        const f32 content = (f32)list->ListGetItemCount() * list->ListGetItemsHeight() - 1.0f;
        // Measured from the press each frame and not added up, so errors do not build up. With a
        // range of 4 and an overhang of 2, moving up by half the list's height adds 0.5 * 4 / 2 =
        // 1 to the position held at the press.
        list->ListSetVScrollPos(in.fDragValue + (in.vCursor.y - in.aButtons[0].vPressPosition.y) * Inv(height) *
                                                    range * Inv(content));
    }

    void SliderRule(HUDElement* slider)
    {
        const f32 ia = t.m_fInverseAspect;
        f32 factor = 1.0f;
        const Vector2 local = t.FindElementSpaceMousePos(in.vCursor, slider, factor);
        // From the element's -1 to 1 to the 0 to 1 space in which the thumb's limits are given.
        const Vector2 p(0.5f + local.x * 0.5f, 0.5f + local.y * 0.5f);
        const f32 k = slider->SliderGetThumbRatio(ia);
        const Vector2 lo = slider->SliderGetThumbMin(k), hi = slider->SliderGetThumbMax(k);
        const u8 direction = slider->GetDirection();
        f32 along = 0.0f, w = 0.0f;
        // Along the slider's direction, w is the thumb's length and p the cursor's place; the
        // other axis is ignored. A direction that is none of the four leaves the value unchanged.
        if (direction == HUDElement::kProgressLeftToRight || direction == HUDElement::kProgressRightToLeft)
            along = p.x, w = hi.x - lo.x;
        else if (direction == HUDElement::kProgressBottomToTop || direction == HUDElement::kProgressTopToBottom)
            along = p.y, w = hi.y - lo.y;
        else
            return;
        // The fraction travelled by the thumb's centre. With a thumb of 0.2 and the cursor at 0.5,
        // it is (0.5 - 0.1) / 0.8 = 0.5. A cursor beyond the ends gives less than 0 or more than
        // 1, which the range test below cuts off.
        const f32 tt = (along + in.fDragValue - w * 0.5f) * Inv(1.0f - w);
        const f32 minimum = (f32)slider->SliderGetMinValue(), maximum = (f32)slider->SliderGetMaxValue();
        const bool forward =
            direction == HUDElement::kProgressLeftToRight || direction == HUDElement::kProgressBottomToTop;
        // Right-to-left and top-to-bottom sliders count down from the maximum: for 0 to 10, a
        // fraction of 0.25 gives 7.5, which then rounds to ceil(7.0) = 7.
        const f32 value = forward ? minimum + (maximum - minimum) * tt : maximum - (maximum - minimum) * tt;
        // Nearest integer, an exact half going down; then the range.
        f32 rounded = ceilf(value - 0.5f);
        if (rounded < minimum)
            rounded = minimum;
        if (rounded > maximum)
            rounded = maximum;
        const i32 v = (i32)rounded;
        // The action is queued only when the whole number changes, so holding the thumb still, or
        // moving it by less than a step, starts nothing.
        if (v != slider->SliderGetValue())
        {
            slider->SliderSetValue(v);
            QueueSecond(slider);
        }
    }

    void ToggleListItem(HUDElement* list, i32 item)
    {
        // An index of -1 means no item was hit and must not reach the cast to u32. The action is
        // queued just when the list reports the toggle as done.
        if (item >= 0 && list->ListToggleSelectItemAt((u32)item))
            QueueFirst(list);
    }

    // The pointer on the reachable element under the cursor.
    void OnReachable(HUDElement* under, u8 sub, i32 item)
    {
        const Button& left = in.aButtons[0];
        if (under != t.m_pHoveredElement)
        {
            // While the button is held, coming back onto the pressed element queues its enter, and
            // moving onto another queues the leave of the one hovered so far. That other element
            // gets no enter until the release.
            if (left.bDown)
            {
                if (under == t.m_pPressedElement)
                    QueueEvent(under, HUDElement::kEventMouseEnter);
                else
                    QueueEvent(t.m_pHoveredElement, HUDElement::kEventMouseLeave);
            }
            else
            {
                QueueEvent(t.m_pHoveredElement, HUDElement::kEventMouseLeave);
                QueueEvent(under, HUDElement::kEventMouseEnter);
            }
        }

        if (left.bPressed)
        {
            // A reachable element has the focusable flag, so a press moves the focus to it
            // whatever its type. The focus actions themselves start later, in UpdateFromInput.
            t.SetFocusedElement(under);
            t.m_pPressedElement = t.m_pClickedElement = t.m_pHoveredElement = under;
            in.iPressedSubElement = sub;
            switch (under->GetType())
            {
            case HUDElement::kTypeButton: QueueFirst(under); break;
            case HUDElement::kTypeEdit: under->EditSetCursorPos(under->EditFindNearestCursorPos(in.vCursor)); break;
            case HUDElement::kTypeList: PressList(under, sub, item); break;
            case HUDElement::kTypeSlider:
                in.fDragValue = 0.0f;
                // A press on the track beside the thumb counts as having grabbed it: the value
                // jumps to the cursor at once, and the following frames drag on from there.
                if (sub != kSubElementSliderThumb)
                {
                    in.iPressedSubElement = kSubElementSliderThumb;
                    in.iUnderCursorSubElement = kSubElementSliderThumb;
                    SliderRule(under);
                }
                break;
            default: break;
            }
        }
        else if (left.bDown)
        {
            t.m_pHoveredElement = under;
            HUDElement* pressed = t.m_pPressedElement;
            // The focus stays with what was pressed, not with what the cursor passes over. If the
            // press began on empty space, pressed is null, so the focus stays cleared and Drag
            // does nothing.
            t.SetFocusedElement(pressed);
            t.m_pClickedElement = pressed;
            Drag(pressed, true);
        }
        else if (left.bReleased)
        {
            HUDElement* pressed = t.m_pPressedElement;
            // A release acts only on the element where the press began, so sliding off before
            // letting go cancels the click.
            if (pressed == under)
                Release(under, item);
            // The enter that was held back during the drag. If the cursor also moved in this
            // frame, the same enter is already queued above; Start runs it once.
            if (pressed && under != pressed)
                QueueEvent(under, HUDElement::kEventMouseEnter);
            t.m_pPressedElement = t.m_pClickedElement = nullptr;
            in.iPressedSubElement = kSubElementNone;
            t.m_pHoveredElement = under;
        }
        else
        {
            t.m_pHoveredElement = under;
            t.m_pPressedElement = t.m_pClickedElement = nullptr;
            in.iPressedSubElement = kSubElementNone;
        }
    }

    void PressList(HUDElement* list, u8 sub, i32 item)
    {
        const bool finger = (list->GetState() & HUDElement::kStateListFingerScrolling) != 0;
        switch (sub)
        {
        case kSubElementListItems:
            // In finger mode a press may turn out to be a scroll, so the item is not selected yet.
            // The scroll position is saved instead, as the base for ListFingerRule and for the
            // comparison in Release.
            if (finger)
                in.fDragValue = list->ListGetVScrollPos();
            else
                ToggleListItem(list, item);
            break;
        case kSubElementListScrollThumb:
        {
            const f32 ia = t.m_fInverseAspect;
            const f32 middle = (ListPointOnScreen(list, list->ListGetVScrollBarForegroundMax(), ia).y +
                                ListPointOnScreen(list, list->ListGetVScrollBarForegroundMin(), ia).y) *
                               0.5f;
            // How far from the thumb's centre it was grabbed; ListThumbRule adds it back.
            // fDragValue thus means different things depending on the part that was pressed.
            in.fDragValue = in.vCursor.y - middle;
            break;
        }
        case kSubElementListScrollTopArrow: list->ListScrollUp(); break;
        case kSubElementListScrollBottomArrow: list->ListScrollDown(); break;
        default: break;
        }
    }

    // The held button drags what it pressed; finger scrolling only over a
    // reachable element.
    void Drag(HUDElement* pressed, bool fingers)
    {
        // Null when the held press began on empty space.
        if (!pressed)
            return;
        if (pressed->GetType() == HUDElement::kTypeList)
        {
            if (in.iPressedSubElement == kSubElementListItems && fingers &&
                (pressed->GetState() & HUDElement::kStateListFingerScrolling))
                ListFingerRule(pressed);
            else if (in.iPressedSubElement == kSubElementListScrollThumb)
                ListThumbRule(pressed);
        }
        else if (pressed->GetType() == HUDElement::kTypeSlider && in.iPressedSubElement == kSubElementSliderThumb)
            SliderRule(pressed);
    }

    void Release(HUDElement* e, i32 item)
    {
        switch (e->GetType())
        {
        case HUDElement::kTypeButton: QueueSecond(e); break;
        case HUDElement::kTypeCheck:
            e->CheckSetChecked(!e->CheckGetState());
            // Read after the switch: the first action belongs to becoming checked, the second to
            // becoming unchecked.
            if (e->CheckGetState())
                QueueFirst(e);
            else
                QueueSecond(e);
            break;
        case HUDElement::kTypeList:
            if (in.iPressedSubElement == kSubElementListItems &&
                (e->GetState() & HUDElement::kStateListFingerScrolling) &&
                fabsf(e->ListGetVScrollPos() - in.fDragValue) < 0.005f)
                ToggleListItem(e, item);
            break;
        default: break;
        }
    }

    // The pointer over nothing reachable: empty space for clicks.
    void OnUnreachable(HUDElement* under, HUDElement* previousUnder)
    {
        const Button& left = in.aButtons[0];
        HUDElement* hovered = t.m_pHoveredElement;
        // The held-button exception leaves out elements merely passed over during a drag; the
        // pressed one still gets its leave when the pointer moves off it.
        if (under != hovered && hovered && !(left.bDown && hovered != t.m_pPressedElement))
            QueueEvent(hovered, HUDElement::kEventMouseLeave);

        if (left.bPressed)
        {
            // A click on nothing usable takes the focus away, also when an inactive or blocked
            // element lies under the cursor.
            t.SetFocusedElement(nullptr);
            t.m_pHoveredElement = t.m_pClickedElement = t.m_pPressedElement = nullptr;
            in.iPressedSubElement = kSubElementNone;
        }
        else if (left.bDown)
            Drag(t.m_pPressedElement, false);
        else
        {
            // Also the path of a release: the pressed element is forgotten without Release being
            // called, so a button let go out here does not run its second action.
            t.m_pHoveredElement = t.m_pClickedElement = t.m_pPressedElement = nullptr;
            in.iPressedSubElement = kSubElementNone;
        }

        // The defaults belong to no element. They are queued after the leave above, so they start
        // after it.
        if (left.bPressed)
            Queue(t.GetDefaultOnClickAction(), nullptr, kQueuedDefaultOnClick);
        else if (left.bReleased)
            Queue(t.GetDefaultOnClickedAction(), nullptr, kQueuedDefaultOnClicked);

        t.m_pHoveredElement = nullptr;
        // Not again while the pointer rests on the same unreachable element:
        // the leave would otherwise start anew every frame. The element that
        // was hovered until now (it became inactive, or a modal element
        // opened over it) still gets its one leave.
        if (previousUnder && (previousUnder != under || previousUnder == hovered))
        {
            HUDAction* leave = previousUnder->GetEventAction(HUDElement::kEventMouseLeave);
            // The leave may have been queued at the top of this method, or the same action may be
            // shared with another element; either way it is not queued again.
            if (leave && !IsQueued(leave))
                QueueEvent(previousUnder, HUDElement::kEventMouseLeave);
        }
    }

    void Pointer(Game* game)
    {
        if (!in.bPointerHandled || !game)
            return;
        CastRay(game);

        // Has to be looked up before the ID is overwritten below, as OnUnreachable needs to know
        // what lay under the cursor in the last frame.
        HUDElement* previousUnder = t.GetElementFromID(in.iUnderCursorElement);
        u8 sub = kSubElementNone;
        i32 item = -1;
        HUDElement* under = t.FindUnderCursorElement(in.vCursor, sub, item);
        // Resets what the search may have written to its output parameters, so that no part or
        // item is stored without an element.
        if (!under)
            sub = kSubElementNone, item = -1;
        in.iUnderCursorElement = under ? under->GetID() : 0;
        in.iUnderCursorSubElement = sub;
        in.iUnderCursorItem = item;
        const bool reachable = Reachable(under);
        t.m_iCursorShape = CursorShape(under, sub, item, reachable);
        if (reachable)
            OnReachable(under, sub, item);
        else
            OnUnreachable(under, previousUnder);
    }

    // Starts the queue in order; an action queued twice starts once.
    void Start()
    {
        for (u32 i = 0; i < t.m_aQueuedActions.GetCount(); ++i)
        {
            // The whole queue is scanned backwards in meaning, not in order: an entry is skipped
            // if an earlier one holds the same action pointer, so for A, B, A the calls are A,
            // then B.
            HUDAction* action = t.m_aQueuedActions[i].pAction;
            bool earlier = false;
            for (u32 j = 0; j < i && !earlier; ++j)
                earlier = t.m_aQueuedActions[j].pAction == action;
            if (!earlier)
                t.CallAction(action);
        }
    }
};

void HUDTree::UpdateFromInput_Common(Game* game)
{
    // The queue is cleared here and not after Start, so its entries stay in place until the next
    // input step.
    m_aQueuedActions.RemoveAll(false);
    ElementStage stage{*this, m_oInput};
    // Keys come before the pointer, so their actions also start first. Nothing starts until both
    // are done, so neither step sees the effects of an action in the middle of its work.
    stage.Keyboard();
    stage.Pointer(game);
    stage.Start();
}

} // namespace EngineCore
} // namespace Halvane
