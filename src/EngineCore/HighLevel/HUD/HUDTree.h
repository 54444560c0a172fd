// The HUD of one user: the tree owns its elements, actions, timers and
// off-screen outputs, registers them by identity and tag, keeps the
// top-level elements in drawing order, runs timers and actions once per
// frame, plays the HUD's sounds, answers hit tests, and reads the input
// device each frame (input state and forwarding of input events to the
// user's AI models).
//
// Every element, action and timer gets an identity from a counter of the
// tree that is never reused; the registries are ordered by it (creation
// order), and what an object keeps of another (an element's actions, a
// timer's action, the default click actions) is that identity, so a
// reference to a destroyed object resolves to null and never reaches a
// newer object that took its address.
#pragma once

#include "EngineCore/HighLevel/HUD/BitField256.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"

namespace Halvane {
namespace EngineCore {

class Game;
class GamePlayer;
class GFXFont;
class HUDAction;
class HUDElement;
class HUDOutput;
class HUDTemplate;
class HUDTimer;
class MessageManager;
class SoundBank;

class HUDTree : public RefCounter
{
public:
    // The part of an element under a point.
    enum SubElement : u8
    {
        kSubElementNone = 0,
        kSubElementListItems = 1,
        kSubElementListScrollThumb = 2,
        kSubElementListScrollTopArrow = 3,
        kSubElementListScrollBottomArrow = 4,
        kSubElementSliderThumb = 5
    };
    enum Direction : u8
    {
        kDirectionUp = 0,
        kDirectionDown = 1,
        kDirectionRight = 2,
        kDirectionLeft = 3
    };

    // An input event bound to one AI model (input.bindEvent).
    struct InputEventMapping
    {
        u32 iCode;   // event type << 24 | parameter (a key, stick or button)
        u32 iTarget; // kTargetMainCamera, kTargetMainObject or kTargetUser
        String sAIModel;
    };
    enum InputEventType : u32
    {
        kEventTypeOnMouseMove = 0,
        kEventTypeOnMouseButtonDown = 1,
        kEventTypeOnMouseButtonUp = 2,
        kEventTypeOnKeyboardKeyDown = 4,
        kEventTypeOnKeyboardKeyUp = 5,
        kEventTypeOnJoypadStickMove = 6,
        kEventTypeOnJoypadButtonDown = 7,
        kEventTypeOnJoypadButtonUp = 8
    };
    enum InputEventTarget : u32
    {
        kTargetMainCamera = 0,
        kTargetMainObject = 1,
        kTargetUser = 255
    };

    // The input state of one frame, as the routing reads it from the device.
    struct Button
    {
        bool bDown = false;
        bool bPressed = false;  // this frame
        bool bReleased = false; // this frame
        Vector2 vPressPosition;
    };
    struct Joypad
    {
        Vector2 aStick[2], aPreviousStick[2];
        Vector3 aAxis[2], aPreviousAxis[2];
        Vector3 aIRPoint[4], aPreviousIRPoint[4];
        u16 iButtons = 0, iPreviousButtons = 0;
        bool bStickMoved[2] = {false, false};
        bool bAxisMoved[2] = {false, false};
        bool bIRMoved = false;
    };
    struct InputState
    {
        bool bKeyboardHandled = false;
        bool bPointerHandled = false;
        bool bJoypadHandled = false;
        BitField256 oKeysDown, oKeysPressed, oKeysReleased;
        Array<INPDevice::KeyboardEvent, 0> aKeyboardEvents;
        Vector2 vCursor, vPreviousCursor;
        bool bCursorMoved = false;
        bool bSuppressNextMove = true;
        bool bPointerInsideWindow = false;
        i8 iWheel = 0; // 1 up, -1 down
        Button aButtons[3]; // left, right, middle
        Joypad aJoypads[INPDevice::kJoypadCount];
        INPDevice::Touch aTouches[INPDevice::kTouchCount], aPreviousTouches[INPDevice::kTouchCount];
        bool bTouchSequenceBegins = false, bTouchSequenceChanges = false, bTouchSequenceEnds = false;
        // The ray through the cursor from the user's camera, cast by the
        // element stage (kept while the user has no camera).
        Vector3 vRayStart, vRayEnd;
        bool bKeyboardEventQueueHandled = false;
        // The element stage's memory between frames: what was under the
        // cursor (by identity), the part pressed, and the drag value (a list's
        // scroll position at the press, or a thumb's grab offset).
        u64 iUnderCursorElement = 0;
        u8 iUnderCursorSubElement = 0;
        i32 iUnderCursorItem = -1;
        u8 iPressedSubElement = 0;
        f32 fDragValue = 0.0f;
        // kCursorShapeNone: nothing forced.
        u8 iForcedCursorShape = 1;
    };
    // An action the element stage decided to start this frame, with the
    // element and the event that asked for it.
    struct QueuedAction
    {
        HUDAction* pAction;
        u64 iElement;   // 0 for the tree's default click actions
        u8 iEvent;      // a QueuedEvent
    };
    enum QueuedEvent : u8
    {
        kQueuedFirstAction = 0,  // OnClick, OnChecked, OnSelectionChanged
        kQueuedSecondAction = 1, // OnClicked, OnChanged, OnUnchecked
        kQueuedDefaultOnClick = 2,
        kQueuedDefaultOnClicked = 3,
        kQueuedEventAction = 16  // + HUDElement::EventAction
    };
    enum CursorShape : u8
    {
        kCursorShapeDefault = 0,
        kCursorShapeNone = 1,
        kCursorShapeHandPointing = 2,
        kCursorShapeIBeam = 7
    };

    HUDTree();
    ~HUDTree() override;
    // Frees the tree at the last reference.
    void Release() override;
    // Destroys every element, action, timer and output, the input-event
    // bindings, the focus and the default font and sound bank.
    void Reset();

    // Elements ------------------------------------------------------------------
    // Null, with a warning, when the tag is in use or no memory is left;
    // a null tag leaves the element untagged ("" is a tag like any other).
    HUDElement* CreateElement(u32 type, const char* tag);
    // Nothing for an element that is not the tree's.
    void DestroyElement(HUDElement* element);
    bool IsElementValid(const HUDElement* element) const;
    HUDElement* GetElementFromID(u64 id) const;
    HUDElement* GetElementFromTag(const char* tag) const;
    // The element's tag ("" for the empty tag), null when untagged or not
    // the tree's.
    const char* GetElementTag(const HUDElement* element) const;
    u32 GetElementCount() const { return m_aElementIDs.GetCount(); }
    // Entry i of the registry (by identity); i below the count.
    HUDElement* GetElementAt(u32 i) const { return m_aElementIDs.GetValueAt(i); }
    u32 GetTopLevelElementCount() const { return m_aTopLevelElements.GetCount(); }
    HUDElement* GetTopLevelElementAt(u32 i) const { return m_aTopLevelElements[i]; }
    // Sorts the top-level list and, recursively, the children of every
    // registered container: ascending z-order, ties in their previous order.
    void SortElementsByZOrder();
    void SortChildElementsByZOrder(HUDElement* container);

    // Actions -------------------------------------------------------------------
    HUDAction* CreateAction(const char* tag);
    void DestroyAction(HUDAction* action);
    bool IsActionValid(const HUDAction* action) const;
    HUDAction* GetActionFromID(u64 id) const;
    HUDAction* GetActionFromTag(const char* tag) const;
    u32 GetActionCount() const { return m_aActionIDs.GetCount(); }
    HUDAction* GetActionAt(u32 i) const { return m_aActionIDs.GetValueAt(i); }
    // Refused for null, a foreign action and one already running.
    bool CallAction(HUDAction* action);
    bool CallActionWithTag(const char* tag) { return CallAction(GetActionFromTag(tag)); }
    bool SetInitialAction(HUDAction* action) { return CallAction(action); }
    // deferred: the action leaves the running list at the frame step.
    void StopAction(HUDAction* action, bool deferred);
    void StopActionWithTag(const char* tag, bool deferred) { StopAction(GetActionFromTag(tag), deferred); }
    void StopAllActions(bool deferred);
    void PauseAllActions();
    void ResumeAllActions();
    bool IsActionRunning(const HUDAction* action) const;
    u32 GetRunningActionCount() const { return m_aRunningActions.GetCount(); }

    // Timers --------------------------------------------------------------------
    HUDTimer* CreateTimer(const char* tag);
    void DestroyTimer(HUDTimer* timer);
    bool IsTimerValid(const HUDTimer* timer) const;
    HUDTimer* GetTimerFromID(u64 id) const;
    HUDTimer* GetTimerFromTag(const char* tag) const;
    u32 GetTimerCount() const { return m_aTimerIDs.GetCount(); }
    HUDTimer* GetTimerAt(u32 i) const { return m_aTimerIDs.GetValueAt(i); }
    // The timer's action while it is the tree's, else null.
    HUDAction* GetTimerAction(const HUDTimer* timer) const;

    // Off-screen outputs (by render map name) ------------------------------------
    HUDOutput* CreateOffscreenOutput(const String& name);
    void DestroyOffscreenOutput(const String& name);
    void DestroyOffscreenOutputAt(u32 index);
    void DestroyAllOffscreenOutputs();
    // name empty: back on screen. Only top-level elements move; an element
    // moved into an output leaves the one that held it.
    bool SetElementOffscreenOutput(HUDElement* element, const String& name);
    u32 GetOffscreenOutputCount() const { return m_aOutputs.GetCount(); }
    HUDOutput* GetOffscreenOutputAt(u32 i) const { return m_aOutputs.GetValueAt(i); }
    HUDOutput* GetOffscreenOutput(const String& name) const;

    // Focus, modal mode, defaults ------------------------------------------------
    // Null or a foreign element clears the focus (true); an element takes
    // it when focusable, active and visible.
    bool SetFocusedElement(HUDElement* element);
    HUDElement* GetFocusedElement() const { return m_pFocusedElement; }
    HUDElement* GetPreviousFocusedElement() const { return m_pPreviousFocusedElement; }
    HUDElement* GetHoveredElement() const { return m_pHoveredElement; }
    HUDElement* GetClickedElement() const { return m_pClickedElement; }
    HUDElement* GetPressedElement() const { return m_pPressedElement; }
    bool EnterModalLoop(HUDElement* element);
    bool LeaveModalLoop(HUDElement* element);
    u32 GetModalStackSize() const { return m_aModalStack.GetCount(); }
    HUDElement* GetModalElementAt(u32 i) const { return m_aModalStack[i]; }
    void SetDefaultFont(GFXFont* font);
    GFXFont* GetDefaultFont() const { return m_pDefaultFont; }
    void SetDefaultTextShadowColor(GFXColor c) { m_oDefaultTextShadowColor = c; }
    GFXColor GetDefaultTextShadowColor() const { return m_oDefaultTextShadowColor; }
    void SetDefaultOnClickAction(HUDAction* action);
    void SetDefaultOnClickedAction(HUDAction* action);
    HUDAction* GetDefaultOnClickAction() const { return GetActionFromID(m_iDefaultOnClickAction); }
    HUDAction* GetDefaultOnClickedAction() const { return GetActionFromID(m_iDefaultOnClickedAction); }

    // Sounds (sound number = identifier in the HUD sound bank) -------------------
    void SetSoundBank(SoundBank* bank);
    SoundBank* GetSoundBank() const { return m_pSoundBank; }
    void PlaySound(u32 sound, f32 volume, bool loop);
    void PauseSound(u32 sound);
    void ResumeSound(u32 sound);
    void StopSound(u32 sound);
    void SetSoundVolume(u32 sound, f32 volume);
    void StopAllSounds();
    bool IsSoundPlaying(u32 sound) const;
    bool IsSoundPaused(u32 sound) const;
    f32 GetSoundPlaybackProgress(u32 sound) const;
    u32 GetSoundSlotCount() const { return m_aSoundSlots.GetCount(); }

    // Frame, viewport, validity, template instances -------------------------------
    // The main render target's width over height (turned with the screen).
    void UpdateCurrentViewportInfos();
    f32 GetViewportAspect() const { return m_fAspect; }
    f32 GetViewportInverseAspect() const { return m_fInverseAspect; }
    // Logs one warning per stale reference; false when there is one.
    bool CheckValidity() const;
    // Destroys the objects tagged "name." + anything.
    void DestroyTemplateInstance(const char* name);

    // Hit tests (screen space -1 to 1, y up) ---------------------------------------
    HUDElement* FindUnderCursorElement(const Vector2& point, u8& sub, i32& item) const;
    HUDElement* FindUnderCoordElement(const Vector2& point) const;
    HUDElement* FindUnderCursorChild(const Vector2& point, const HUDElement* container, f32 factor, u8& sub,
                                     i32& item) const;
    u8 FindUnderCursorSubElement(const Vector2& point, const HUDElement* element, f32 factor) const;
    i32 FindUnderCursorListItem(const Vector2& point, const HUDElement* element, f32 factor) const;
    Vector2 FindElementSpaceMousePos(const Vector2& point, const HUDElement* element, f32& factor) const;
    HUDElement* FindNextFocusableElement(const HUDElement* from, u8 direction) const;
    bool FindUnderCursorNavPoint(const Vector2&, u32&, u32&) const { return false; }

    // Reads the input device, runs HUD actions, sends AI messages to the
    // current user of game (nothing is sent without a game).
    void UpdateFromInput(INPDevice* device, Game* game);
    void UpdateFromInput_Filters(INPDevice* device);
    // The element stage: hover, focus, clicks, typing, dragging; starts the
    // actions it queued. game gives the user's camera for the cursor ray.
    void UpdateFromInput_Common(Game* game);
    // The actions the last element stage queued, in starting order.
    u32 GetQueuedActionCount() const { return m_aQueuedActions.GetCount(); }
    const QueuedAction& GetQueuedActionAt(u32 i) const { return m_aQueuedActions[i]; }
    // kCursorShapeNone lets the routing choose the shape again.
    void SetForcedCursorShape(u8 shape) { m_oInput.iForcedCursorShape = shape; }
    u8 GetForcedCursorShape() const { return m_oInput.iForcedCursorShape; }
    void UpdateFromInput_Mapping(Game* game);
    void UpdateFromInput_AutoMapping(Game* game);
    // Moves the device's mouse without counting it as a user's move.
    void SetCursorPosition(INPDevice* device, const Vector2& position);
    const InputState& GetInputState() const { return m_oInput; }
    // Screen space, -1 to 1.
    Vector2 GetCursorPosition() const { return m_oInput.vCursor; }

    // Binds an event to one AI model; once one is bound, only bound events
    // are forwarded. Reset removes every binding.
    void ForwardInputEvent(u32 type, u32 parameter, u32 target, const String& model);
    u32 GetInputEventMappingCount() const { return m_aInputMappings.GetCount(); }
    void SetCursorShape(u32 shape);
    u32 GetCursorShape() const { return m_iCursorShape; }
    // The frame step: viewport, sound slots, timers, running actions. game
    // is what the actions' commands reach (scene objects, users, AI
    // messages); without one, AI events are dropped with a warning.
    bool RunOneFrame(f32 seconds, Game* game = nullptr);
    // Kept for the pointer's appearance; set by HUD actions.
    void SetCursorVisible(bool visible) { m_bCursorVisible = visible; }
    bool IsCursorVisible() const { return m_bCursorVisible; }
    // Creates the template's elements, timers and actions tagged
    // "name." + their names in the template, links them and calls the
    // initial action. False (nothing done) for a null template or name.
    bool InstanciateTemplate(const HUDTemplate* hudTemplate, const char* name);
    // The focused element is an edit and the first game asks for the
    // automatic virtual keyboard.
    bool IsVirtualKeyboardNeeded() const;

private:
    void SendMessage_onMouseMove(MessageManager* m, GamePlayer* player);
    void SendMessage_onMouseButtonDown(MessageManager* m, GamePlayer* player, u8 button);
    void SendMessage_onMouseButtonUp(MessageManager* m, GamePlayer* player, u8 button);
    void SendMessage_onMouseWheel(MessageManager* m, GamePlayer* player, i8 delta);
    void SendMessage_onKeyboardKeyDown(MessageManager* m, GamePlayer* player, u8 key);
    void SendMessage_onKeyboardKeyUp(MessageManager* m, GamePlayer* player, u8 key);
    void SendMessage_onJoypadStickMove(MessageManager* m, GamePlayer* player, u8 joypad, u8 stick);
    void SendMessage_onJoypadMove(MessageManager* m, GamePlayer* player, u8 joypad, u8 axis);
    void SendMessage_onJoypadIRMove(MessageManager* m, GamePlayer* player, u8 joypad, u8 parameter);
    void SendMessage_onJoypadButtonDown(MessageManager* m, GamePlayer* player, u8 joypad, u8 button);
    void SendMessage_onJoypadButtonUp(MessageManager* m, GamePlayer* player, u8 joypad, u8 button);
    void SendMessage_onTouchSequenceBegin(MessageManager* m, GamePlayer* player);
    void SendMessage_onTouchSequenceChange(MessageManager* m, GamePlayer* player);
    void SendMessage_onTouchSequenceEnd(MessageManager* m, GamePlayer* player);

    friend class HUDElement;
    struct ElementStage;
    friend struct ElementStage;

    template <class T> bool Register(T* object, const char* tag, const char* kind);
    // An element leaving the on-screen list (becoming a child) or coming back.
    void RemoveTopLevelElement(HUDElement* element) { m_aTopLevelElements.Remove(element); }
    void AddTopLevelElement(HUDElement* element) { m_aTopLevelElements.AddIfNotPresent(element); }
    // Takes the element out of the output holding it (none: false); the
    // output is destroyed once empty. Does not put it back on screen.
    bool TakeOutOfOutput(HUDElement* element);
    void SortList(Array<HUDElement*, 0>& list);
    bool IsCandidate(const HUDElement* element, bool child) const;
    const HUDElement* FindCandidate(const Array<HUDElement*, 0>& list, const Vector2& point, f32 factor,
                                    bool children) const;
    bool PrepareSoundSlot(u32 sound);
    // Frees the slots whose channel has stopped playing.
    void SweepSoundSlots();
    // The slot's channel still holds the start made for it (playing or
    // paused), not a later sound the mixer gave the channel to.
    bool SoundSlotOccupied(u32 sound) const;
    void SetSoundSlot(u32 sound, i32 channel);

    u32 m_iCursorShape;
    InputState m_oInput;
    Array<QueuedAction, 0> m_aQueuedActions;
    Array<InputEventMapping, 0> m_aInputMappings;

    // Identity counter: the next object gets ++m_iLastID.
    u64 m_iLastID;
    StringHashTable<HUDElement*, 0> m_aElementTags;
    StringHashTable<HUDAction*, 0> m_aActionTags;
    StringHashTable<HUDTimer*, 0> m_aTimerTags;
    // Registries by identity (creation order) and, for the validity of an
    // address handed in by a caller, by address.
    IntegerHashTable64<HUDElement*, 0> m_aElementIDs;
    IntegerHashTable64<HUDAction*, 0> m_aActionIDs;
    IntegerHashTable64<HUDTimer*, 0> m_aTimerIDs;
    PointerHashTable<u64, 0> m_aElementAddresses;
    PointerHashTable<u64, 0> m_aActionAddresses;
    PointerHashTable<u64, 0> m_aTimerAddresses;
    Array<HUDElement*, 0> m_aModalStack;
    Array<HUDElement*, 0> m_aTopLevelElements;
    Array<HUDAction*, 0> m_aRunningActions;
    Array<HUDAction*, 0> m_aActionsToStop;
    Array<HUDAction*, 0> m_aScratchActions;
    Array<HUDElement*, 0> m_aScratchElements;
    Array<HUDTimer*, 0> m_aScratchTimers;
    StringHashTable<HUDOutput*, 0> m_aOutputs;
    HUDElement* m_pHoveredElement;
    HUDElement* m_pPreviousFocusedElement;
    HUDElement* m_pFocusedElement;
    HUDElement* m_pClickedElement;
    HUDElement* m_pPressedElement;
    f32 m_fAspect;
    f32 m_fInverseAspect;
    GFXFont* m_pDefaultFont;
    GFXColor m_oDefaultTextShadowColor;
    SoundBank* m_pSoundBank;
    Array<i32, 0> m_aSoundSlots;
    Array<u32, 0> m_aSoundStarts; // per slot, the channel's start count when it started
    u64 m_iDefaultOnClickAction;
    u64 m_iDefaultOnClickedAction;
    bool m_bCursorVisible = true;
};

} // namespace EngineCore
} // namespace Halvane
