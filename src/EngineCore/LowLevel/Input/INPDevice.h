// The input device: keys, mouse, wheel, touches, joypads and the
// accelerometer read from SDL once per game frame and kept as the state of
// that frame. Positions are normalised to the window (-1 left/bottom, 1
// right/top) and turned by the viewport rotation. Edges (pressed or released
// this frame) are the reader's business; the device only makes sure that
// every change of a key or a button is shown for at least one frame.
#pragma once

#include "EngineCore/LowLevel/Core/Queue.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class INPDevice
{
public:
    // The engine's 8-bit key codes; 255 is every key the platform's
    // translation does not know.
    enum Key : u8
    {
        kKeyA = 0, kKeyZ = 25,
        kKeyLControl = 26, kKeyRControl = 27, kKeyLShift = 28, kKeyRShift = 29,
        kKeyUp = 30, kKeyDown = 31, kKeyRight = 32, kKeyLeft = 33,
        kKeyEscape = 34, kKeyReturn = 35, kKeySpace = 36,
        kKeyPageUp = 37, kKeyPageDown = 38, kKeyHome = 39, kKeyEnd = 40, kKeyInsert = 41, kKeyDelete = 42,
        kKeyTab = 43, kKeyF1 = 44, kKeyF12 = 55,
        kKey0 = 56, kKey9 = 65, kKeyNumpad0 = 66, kKeyNumpad9 = 75,
        kKeyBackspace = 76,
        kKeyLAlt = 112, kKeyRAlt = 113,
        kKeyUnknown = 255
    };

    struct KeyboardEvent
    {
        u16 iCharacter; // UCS-2 code unit from the platform, 0 when none
        u8 iKey;        // Key
        u8 iDown;       // 1 press, 0 release
    };

    struct MouseEvent
    {
        enum Kind : u8 { kMove = 0, kButtonDown = 1, kButtonUp = 2, kWheel = 3 };
        u8 iKind;
        u8 iButton;
        f32 a; // move: x; wheel: 0
        f32 b; // move: y; wheel: the delta
    };

    // One finger. The HUD copies the eight slots at once: keep the layout.
    struct Touch
    {
        u8 iState = 0;    // 1 while down or moving, 0 once lifted
        u8 iTapCount = 0; // always 0 here
        Vector2 vPosition;
    };

    static constexpr u32 kQueueCapacity = 64;
    static constexpr u32 kTouchCount = 8;
    static constexpr u32 kJoypadCount = 4;

    INPDevice();
    ~INPDevice();

    bool Init();
    bool Shutdown() { return true; }
    bool IsInitialized() const { return m_bInitialized; }

    // Host and client shell.
    static void SetWindowRect(u16 x, u16 y, u16 width, u16 height);
    void SetViewportRotation(i16 degrees) { m_iViewportRotation = degrees; }
    i16 GetViewportRotation() const { return m_iViewportRotation; }
    void SetFocus(bool focus) { m_bHasFocus = focus; }
    bool HasFocus() const { return m_bHasFocus; }
    void EnableMouseHandling() { m_bMouseHandled = m_bWheelHandled = true; }
    void DisableMouseHandling() { m_bMouseHandled = m_bWheelHandled = false; }
    bool EnableKeyboardHandling();
    void DisableKeyboardHandling();
    bool EnableJoypadHandling();
    void DisableJoypadHandling();
    // The shell's on/off spelling of the three switches above.
    void EnableMouseHandling(bool on) { on ? EnableMouseHandling() : DisableMouseHandling(); }
    void EnableKeyboardHandling(bool on) { on ? (void)EnableKeyboardHandling() : DisableKeyboardHandling(); }
    void EnableJoypadHandling(bool on) { on ? (void)EnableJoypadHandling() : DisableJoypadHandling(); }
    void SetWindow(void*) {}
    void SetDisplay(void*) {}
    void* GetWindow() const { return nullptr; }

    // Once per game frame, before the HUD reads the state.
    void Update();

    // Readers.
    bool IsKeyboardHandled() const { return m_bKeyboardHandled; }
    bool IsKeyDown(u8 key) const { return m_bKeyboardHandled && m_aKeyStates[key] != 0; }
    bool IsKeyboardEventQueueHandled() const { return m_bKeyboardEventQueueHandled; }
    // Takes the oldest keyboard event (despite the name); null when the queue
    // is off or empty. The pointer stays valid until the next call.
    const KeyboardEvent* PeekNextKeyboardEvent();
    bool IsMouseHandled() const { return m_bMouseHandled; }
    bool IsVirtualMouseHandled() const { return m_bVirtualMouseHandled; }
    Vector2 GetMousePos() const { return m_bVirtualMouseHandled ? m_vVirtualMousePos : m_vMousePos; }
    bool IsMouseLButtonDown() const { return (ButtonMask() & 1) != 0; }
    bool IsMouseRButtonDown() const { return (ButtonMask() & 2) != 0; }
    bool IsMouseMButtonDown() const { return (ButtonMask() & 4) != 0; }
    bool IsMouseWheelUp() const { return m_bWheelHandled && m_bWheelUp; }
    bool IsMouseWheelDown() const { return m_bWheelHandled && m_bWheelDown; }
    bool IsMousePosInsideWindow() const { return m_bVirtualMouseHandled || m_bMouseInsideWindow; }
    bool IsMultiTouchHandled() const { return m_bMultiTouchHandled; }
    // Slot 0 to 7; the HUD reads the eight records from slot 0 on.
    const Touch* GetTouchAt(u32 slot) const { return slot < kTouchCount ? &m_aTouches[slot] : nullptr; }

    // Joypads: joypad 0 is the accelerometer.
    bool IsJoypadHandled() const { return m_bJoypadHandled; }
    u8 GetJoypadType(u8 joypad) const { return joypad == 0 ? 3 : 0; }
    Vector3 GetJoypadAxis(u8 joypad, u8 axis) const;
    Vector2 GetJoypadStickAxis(u8, u8) const { return Vector2(0.0f, 0.0f); }
    Vector3 GetJoypadIRPoint(u8, u8, u8) const { return Vector3(0.0f, 0.0f, -1.0f); }
    bool IsJoypadButtonDown(u8, u8) const { return false; }

    // Script switches.
    bool EnableMultiTouchHandling() { m_bMultiTouchHandled = true; return true; }
    void DisableMultiTouchHandling() { m_bMultiTouchHandled = false; }
    bool EnableVirtualMouseHandling() { m_bVirtualMouseHandled = true; return true; }
    void DisableVirtualMouseHandling() { m_bVirtualMouseHandled = false; }
    void SetVirtualMousePos(const Vector2& p) { m_vVirtualMousePos = p; }
    void SetVirtualMouseButtonState(u8 button, bool down);
    bool SetForceFeedbackMagnitude(u8 joypad, f32 magnitude);
    void EnableJoypadMotionSensors(u8, bool) {}
    void EnableJoypadIRMotionSensors(u8, bool) {}

    // The HUD cursor placement: no rotation, no queue; only while the mouse
    // is handled.
    void SetMousePos(const Vector2& p)
    {
        if (m_bMouseHandled)
            m_vMousePos = p;
    }

    // Feeding (the platform poll, and tests). Writes the state at once and
    // drops the key's changes still waiting from the poll.
    void ExternalSetKeyState(u8 key, bool down)
    {
        m_aKeyStates[key] = down ? 1 : 0;
        m_aKeyChangesWaiting[key] = 0;
    }
    void ExternalSetKeyState(u16, const char*, bool) {}
    void ExternalSetMousePos(const Vector2& position);
    void ExternalSetMouseButtonState(u8 button, bool down);
    void ExternalSetMouseWheelDelta(f32 delta);
    void ExternalSetMouseInsideWindow(bool inside) { m_bMouseInsideWindow = inside; }
    void ExternalSetTouchState(u8 slot, u8 tapCount, u8 state, const Vector2& position);
    void ExternalSetJoypadAxis(u8, u8, const Vector3&) {}
    bool PushKeyboardEvent(const KeyboardEvent* event);
    void ClearKeyboardEventQueue() { m_oKeyboardEvents.Empty(); }
    void EnableKeyboardEventQueueHandling() { m_bKeyboardEventQueueHandled = true; }
    void DisableKeyboardEventQueueHandling() { m_bKeyboardEventQueueHandled = false; }
    bool Reset();

    // The accelerometer as last read (process-wide, like the window rectangle).
    static const Vector3& GetAccelerometer();
    // Stands in for a joystick reading where the host has none.
    static void SetAccelerometer(const Vector3& v);

    // Platform key translation: the character first, then the key symbol.
    static u8 TranslateKey(u32 sdlSymbol, u16 character);
    // Pointer position (pixels) to the normalised window space, unrotated.
    static Vector2 NormalizePosition(i32 px, i32 py);
    Vector2 RotatePosition(const Vector2& p) const;
    Vector3 RotateAccelerometer(const Vector3& a) const;

private:
    INPDevice(const INPDevice&) = delete;
    INPDevice& operator=(const INPDevice&) = delete;

    void Update_SystemSpecific();
    // A key change read from the platform: waits behind the changes of the
    // same key that the frame has not shown yet.
    void QueueKeyChange(u8 key, bool down);
    // Shows at most one waiting change of every key.
    void ApplyKeyChanges();
    u8 ButtonMask() const { return m_bVirtualMouseHandled ? m_iVirtualButtons : m_iMouseButtons; }

    bool m_bInitialized;
    bool m_bMouseHandled;
    bool m_bWheelHandled;
    bool m_bKeyboardHandled;
    bool m_bKeyboardEventQueueHandled;
    bool m_bJoypadHandled;
    bool m_bMultiTouchHandled;
    bool m_bVirtualMouseHandled;
    bool m_bMouseInsideWindow;
    bool m_bHasFocus;
    bool m_bWheelUp;
    bool m_bWheelDown;
    u8 m_aKeyStates[256];
    // Per key, the changes read but not yet shown: each frame shows one, so
    // a key pressed and released before the next frame reads down for one
    // frame and up the next. Written straight into the state, such a tap
    // would never read down and the HUD and the user's key handlers would
    // lose the key press. Changes alternate, so a count is enough.
    u8 m_aKeyChangesWaiting[256];
    Queue<KeyboardEvent> m_oKeyboardEvents;
    KeyboardEvent m_oCurrentKeyboardEvent;
    i16 m_iViewportRotation;
    Vector2 m_vMousePos;
    u8 m_iMouseButtons;
    Vector2 m_vVirtualMousePos;
    u8 m_iVirtualButtons;
    Queue<MouseEvent> m_oMouseEvents;
    Touch m_aTouches[kTouchCount];
    struct ForceFeedback
    {
        u8 iSupported;
        f32 fMagnitude;
        u8 iChanged;
    } m_aForceFeedback[kJoypadCount];
};

} // namespace EngineCore
} // namespace Halvane
