// The HUD of one user: a tree of elements, its actions and timers. Built so
// far: the input state read from the input device each frame and the
// forwarding of input events to the user's AI models. Elements, actions
// and timers are not built yet.
#pragma once

#include "EngineCore/HighLevel/HUD/BitField256.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"

namespace Halvane {
namespace EngineCore {

class Game;
class GamePlayer;
class MessageManager;

class HUDTree
{
public:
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
        // The ray through the cursor from the user's camera; it is cast by the
        // element stage, which comes with the elements (zero until then).
        Vector3 vRayStart, vRayEnd;
    };

    HUDTree() : m_iRefCount(1), m_iCursorShape(0) {}
    ~HUDTree() {}

    void AddRef() { ++m_iRefCount; }
    u32 GetRefCount() const { return m_iRefCount; }

    // Reads the input device, runs HUD actions, sends AI messages to the
    // current user of game (nothing is sent without a game).
    void UpdateFromInput(INPDevice* device, Game* game);
    void UpdateFromInput_Filters(INPDevice* device);
    void UpdateFromInput_Mapping(Game* game);
    void UpdateFromInput_AutoMapping(Game* game);
    // Moves the device's mouse without counting it as a user's move.
    void SetCursorPosition(INPDevice* device, const Vector2& position);
    const InputState& GetInputState() const { return m_oInput; }

    // Binds an event to one AI model; once one is bound, only bound events
    // are forwarded. Reset removes every binding.
    void ForwardInputEvent(u32 type, u32 parameter, u32 target, const String& model);
    u32 GetInputEventMappingCount() const { return m_aInputMappings.GetCount(); }
    void SetCursorShape(u32 shape);
    u32 GetCursorShape() const { return m_iCursorShape; }
    void RunOneFrame(f32 seconds);
    void Reset();
    bool IsVirtualKeyboardNeeded() const { return false; }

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

    u32 m_iRefCount;
    u32 m_iCursorShape;
    InputState m_oInput;
    Array<InputEventMapping, 0> m_aInputMappings;
};

} // namespace EngineCore
} // namespace Halvane
