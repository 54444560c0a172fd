#include "EngineCore/LowLevel/Input/INPDevice.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Math.h"

#include <SDL/SDL.h>

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// One per program, as the platform has one window and one accelerometer.
struct WindowRect
{
    u16 iLeft, iTop, iWidth, iHeight;
};
WindowRect gWindowRect = {0, 0, 0, 0};
Vector3 gAccelerometer(0.0f, 0.0f, 1.0f);
SDL_Joystick* gJoystick = nullptr;

struct CharKey
{
    u16 iCharacter;
    u8 iKey;
};

// Characters other than letters and digits.
const CharKey kCharacterTable[] = {
    {' ', 36},    {'!', 78},    {'"', 105},   {'#', 94},    {'$', 97},   {'%', 114},  {'&', 99},   {'\'', 103},
    {'(', 90},    {')', 91},    {'*', 102},   {'+', 101},   {',', 77},   {'-', 100},  {'.', 93},   {'/', 95},
    {':', 79},    {';', 80},    {'<', 81},    {'=', 82},    {'>', 83},   {'?', 84},   {'@', 85},   {'[', 86},
    {'\\', 96},   {']', 87},    {'_', 92},    {'`', 104},   {'{', 88},   {'|', 106},  {'}', 89},
    // UTF-8 byte pairs of a-grave, c-cedilla, e-grave, e-acute and u-grave read as one number.
    {0xC3A0, 109}, {0xC3A7, 110}, {0xC3A8, 107}, {0xC3A9, 108}, {0xC3B9, 111},
};

struct SymbolKey
{
    u32 iSymbol;
    u8 iKey;
};

const SymbolKey kSymbolTable[] = {
    {SDLK_BACKSPACE, 76}, {SDLK_TAB, 43},    {SDLK_RETURN, 35}, {SDLK_ESCAPE, 34}, {SDLK_SPACE, 36},
    {SDLK_UP, 30},        {SDLK_DOWN, 31},   {SDLK_RIGHT, 32},  {SDLK_LEFT, 33},   {SDLK_RSHIFT, 29},
    {SDLK_LSHIFT, 28},    {SDLK_RCTRL, 27},  {SDLK_LCTRL, 26},  {SDLK_RALT, 113},  {SDLK_LALT, 112},
    {SDLK_HOME, 39},      {SDLK_END, 40},    {SDLK_DELETE, 42},
};

// Key changes that may wait behind the one a frame shows: two taps.
const u8 kMaxKeyChangesWaiting = 4;

// SDL's button number to the bit of the button mask (0 left, 1 right,
// 2 middle); -1 for the wheel and the other buttons.
i32 MouseButtonIndex(u8 sdlButton)
{
    switch (sdlButton)
    {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

} // namespace

INPDevice::INPDevice()
    : m_bInitialized(false), m_bMouseHandled(false), m_bWheelHandled(false), m_bKeyboardHandled(false),
      m_bKeyboardEventQueueHandled(false), m_bJoypadHandled(false), m_bMultiTouchHandled(false),
      m_bVirtualMouseHandled(false), m_bMouseInsideWindow(false), m_bHasFocus(true), m_bWheelUp(false),
      m_bWheelDown(false), m_oCurrentKeyboardEvent(), m_iViewportRotation(0), m_iMouseButtons(0),
      m_iVirtualButtons(0)
{
    std::memset(m_aKeyStates, 0, sizeof(m_aKeyStates));
    std::memset(m_aKeyChangesWaiting, 0, sizeof(m_aKeyChangesWaiting));
    for (Touch& t : m_aTouches)
        t = Touch{0, 0, Vector2(0.0f, 0.0f)};
    std::memset(m_aForceFeedback, 0, sizeof(m_aForceFeedback));
    m_oKeyboardEvents.Create(kQueueCapacity);
    m_oMouseEvents.Create(kQueueCapacity);
    Init();
}

INPDevice::~INPDevice()
{
    if (m_bInitialized)
        Shutdown();
    // The joystick handle is the program's: left open, it would outlive SDL
    // and the next device would read through a handle SDL has freed.
    DisableJoypadHandling();
    m_oKeyboardEvents.Destroy();
    m_oMouseEvents.Destroy();
}

bool INPDevice::Init()
{
    m_bInitialized = true;
    return true;
}

void INPDevice::SetWindowRect(u16 x, u16 y, u16 width, u16 height)
{
    gWindowRect.iLeft = x;
    gWindowRect.iTop = y;
    gWindowRect.iWidth = width;
    gWindowRect.iHeight = height;
}

bool INPDevice::EnableKeyboardHandling()
{
    m_bKeyboardHandled = m_bKeyboardEventQueueHandled = true;
    SDL_EnableUNICODE(1);
    return true;
}

void INPDevice::DisableKeyboardHandling()
{
    m_bKeyboardHandled = m_bKeyboardEventQueueHandled = false;
    SDL_EnableUNICODE(0);
}

bool INPDevice::EnableJoypadHandling()
{
    // Null while SDL's joystick part is not started or the host has none.
    // The shell switches joypads on more than once: a second open would take
    // a second reference to the joystick that the one close of
    // DisableJoypadHandling leaves open.
    if (!gJoystick)
        gJoystick = SDL_JoystickOpen(0);
    m_bJoypadHandled = gJoystick != nullptr;
    return m_bJoypadHandled;
}

void INPDevice::DisableJoypadHandling()
{
    if (gJoystick)
        SDL_JoystickClose(gJoystick);
    gJoystick = nullptr;
    m_bJoypadHandled = false;
}

void INPDevice::Update()
{
    CallTrace::Record("INPDevice::Update");
    m_bWheelUp = false;
    m_bWheelDown = false;
    Update_SystemSpecific();
    ApplyKeyChanges();

    // Every move and wheel step up to and including the first button change:
    // a press and a release of one frame read as down, then up a frame later.
    while (const MouseEvent* e = m_oMouseEvents.Peek())
    {
        bool more = false;
        switch (e->iKind)
        {
        case MouseEvent::kMove:
            m_vMousePos = Vector2(e->a, e->b);
            more = true;
            break;
        case MouseEvent::kButtonDown: m_iMouseButtons |= (u8)(1u << (e->iButton & 7)); break;
        case MouseEvent::kButtonUp: m_iMouseButtons &= (u8) ~(1u << (e->iButton & 7)); break;
        case MouseEvent::kWheel:
            m_bWheelUp = e->b > 0.0f;
            m_bWheelDown = e->b < 0.0f;
            more = true;
            break;
        default: break;
        }
        MouseEvent dropped;
        m_oMouseEvents.Pop(dropped);
        if (!more)
            break;
    }
}

void INPDevice::Update_SystemSpecific()
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
    {
        switch (event.type)
        {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        {
            KeyboardEvent k;
            k.iCharacter = event.key.keysym.unicode;
            k.iKey = TranslateKey(event.key.keysym.sym, k.iCharacter);
            k.iDown = event.type == SDL_KEYDOWN ? 1 : 0;
            m_oKeyboardEvents.Push(k); // a full queue drops the event, not the key state
            QueueKeyChange(k.iKey, k.iDown != 0);
            break;
        }
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        {
            u8 which;
            Vector2 p;
            if (event.type == SDL_MOUSEMOTION)
            {
                which = event.motion.which;
                p = NormalizePosition(event.motion.x, event.motion.y);
            }
            else
            {
                which = event.button.which;
                p = NormalizePosition(event.button.x, event.button.y);
            }
            // SDL sends the wheel as the presses of buttons 4 (up) and 5
            // (down), each followed by a release: a step, never a click.
            const u8 sdlButton = event.type == SDL_MOUSEMOTION ? 0 : event.button.button;
            const bool wheel = sdlButton == SDL_BUTTON_WHEELUP || sdlButton == SDL_BUTTON_WHEELDOWN;
            const i32 button = MouseButtonIndex(sdlButton);
            // Other buttons (6 and 7 scroll sideways on a touchpad) are
            // neither clicks nor fingers.
            if (event.type != SDL_MOUSEMOTION && !wheel && button < 0)
                break;
            if (m_bMouseHandled && which == 0)
            {
                ExternalSetMousePos(p);
                if (wheel && event.type == SDL_MOUSEBUTTONDOWN)
                    ExternalSetMouseWheelDelta(sdlButton == SDL_BUTTON_WHEELUP ? 1.0f : -1.0f);
                else if (button >= 0 && event.type != SDL_MOUSEMOTION)
                    ExternalSetMouseButtonState((u8)button, event.type == SDL_MOUSEBUTTONDOWN);
            }
            // A motion or a press of the left, middle or right button is a
            // finger.
            if (m_bMultiTouchHandled && which < kTouchCount && !wheel)
                ExternalSetTouchState(which, 0, event.type == SDL_MOUSEBUTTONUP ? 0 : 1, p);
            break;
        }
        default: break;
        }
    }

    if (gJoystick)
    {
        const f32 scale = 3.0517578e-05f;
        (void)SDL_JoystickGetAxis(gJoystick, 0);
        const Vector3 a(SDL_JoystickGetAxis(gJoystick, 0) * scale, SDL_JoystickGetAxis(gJoystick, 1) * scale,
                        SDL_JoystickGetAxis(gJoystick, 2) * scale);
        gAccelerometer = RotateAccelerometer(a);
    }
}

void INPDevice::QueueKeyChange(u8 key, bool down)
{
    u8& waiting = m_aKeyChangesWaiting[key];
    const u8 latest = (u8)(m_aKeyStates[key] ^ (waiting & 1));
    if (latest == (down ? 1 : 0))
        return; // a repeat, or the release of a key that is up
    // Faster tapping than the frames can show drops whole taps (a press and
    // its release), never the key's last state.
    if (waiting >= kMaxKeyChangesWaiting)
        waiting = (u8)(waiting - 2);
    ++waiting;
}

void INPDevice::ApplyKeyChanges()
{
    for (u32 k = 0; k < 256; ++k)
        if (m_aKeyChangesWaiting[k])
        {
            m_aKeyStates[k] ^= 1;
            --m_aKeyChangesWaiting[k];
        }
}

u8 INPDevice::TranslateKey(u32 sdlSymbol, u16 character)
{
    if (character)
    {
        if (character >= 'A' && character <= 'Z')
            return (u8)(character - 'A');
        if (character >= 'a' && character <= 'z')
            return (u8)(character - 'a');
        if (character >= '0' && character <= '9')
            return (u8)(kKey0 + character - '0');
        for (const CharKey& c : kCharacterTable)
            if (c.iCharacter == character)
                return c.iKey;
    }
    for (const SymbolKey& s : kSymbolTable)
        if (s.iSymbol == sdlSymbol)
            return s.iKey;
    // SDL gives no character with a key's release on X11: letters and digits
    // are then known by their symbol, or a released letter would stay down.
    if (sdlSymbol >= SDLK_a && sdlSymbol <= SDLK_z)
        return (u8)(sdlSymbol - SDLK_a);
    if (sdlSymbol >= SDLK_0 && sdlSymbol <= SDLK_9)
        return (u8)(kKey0 + sdlSymbol - SDLK_0);
    return kKeyUnknown;
}

Vector2 INPDevice::NormalizePosition(i32 px, i32 py)
{
    const WindowRect& r = gWindowRect;
    const f32 x = 2.0f * (f32)(px - (i32)r.iLeft) * Math::InvIfNotNull((f32)r.iWidth) - 1.0f;
    const f32 y = 1.0f - 2.0f * (f32)(py - (i32)r.iTop) * Math::InvIfNotNull((f32)r.iHeight);
    return Vector2(x, y);
}

Vector2 INPDevice::RotatePosition(const Vector2& p) const
{
    switch (m_iViewportRotation)
    {
    case 90: return Vector2(-p.y, p.x);
    case 180: return Vector2(-p.x, -p.y);
    case -90: return Vector2(p.y, -p.x);
    default: return p;
    }
}

Vector3 INPDevice::RotateAccelerometer(const Vector3& a) const
{
    switch (m_iViewportRotation)
    {
    case 90: return Vector3(-a.y, a.x, a.z);
    case 180: return Vector3(-a.x, -a.y, a.z);
    case -90: return Vector3(a.y, -a.x, a.z);
    default: return a;
    }
}

const INPDevice::KeyboardEvent* INPDevice::PeekNextKeyboardEvent()
{
    if (!m_bKeyboardEventQueueHandled || !m_oKeyboardEvents.Pop(m_oCurrentKeyboardEvent))
        return nullptr;
    return &m_oCurrentKeyboardEvent;
}

Vector3 INPDevice::GetJoypadAxis(u8 joypad, u8 axis) const
{
    if (joypad == 0 && axis == 0)
        return gAccelerometer;
    return Vector3(0.0f, 0.0f, 1.0f);
}

void INPDevice::SetVirtualMouseButtonState(u8 button, bool down)
{
    const u8 bit = (u8)(1u << (button & 7));
    if (down)
        m_iVirtualButtons |= bit;
    else
        m_iVirtualButtons &= (u8)~bit;
}

bool INPDevice::SetForceFeedbackMagnitude(u8 joypad, f32 magnitude)
{
    if (joypad >= kJoypadCount || !m_aForceFeedback[joypad].iSupported)
        return false;
    ForceFeedback& f = m_aForceFeedback[joypad];
    if (f.fMagnitude != magnitude)
        f.iChanged = 1;
    f.fMagnitude = magnitude;
    return true;
}

void INPDevice::ExternalSetMousePos(const Vector2& position)
{
    MouseEvent e;
    if (m_oMouseEvents.GetCount() >= m_oMouseEvents.GetCapacity())
        return;
    const Vector2 p = RotatePosition(position);
    m_bMouseInsideWindow = p.x >= -1.0f && p.x <= 1.0f && p.y >= -1.0f && p.y <= 1.0f;
    e.iKind = MouseEvent::kMove;
    e.iButton = 0;
    e.a = p.x;
    e.b = p.y;
    m_oMouseEvents.Push(e);
}

void INPDevice::ExternalSetMouseButtonState(u8 button, bool down)
{
    MouseEvent e;
    e.iKind = down ? MouseEvent::kButtonDown : MouseEvent::kButtonUp;
    e.iButton = button;
    e.a = e.b = 0.0f;
    m_oMouseEvents.Push(e);
}

void INPDevice::ExternalSetMouseWheelDelta(f32 delta)
{
    MouseEvent e;
    e.iKind = MouseEvent::kWheel;
    e.iButton = 0;
    e.a = 0.0f;
    e.b = delta;
    m_oMouseEvents.Push(e);
}

void INPDevice::ExternalSetTouchState(u8 slot, u8 tapCount, u8 state, const Vector2& position)
{
    if (slot >= kTouchCount)
        return;
    m_aTouches[slot].iState = state;
    m_aTouches[slot].iTapCount = tapCount;
    m_aTouches[slot].vPosition = RotatePosition(position);
}

bool INPDevice::PushKeyboardEvent(const KeyboardEvent* event)
{
    return event && m_oKeyboardEvents.Push(*event);
}

bool INPDevice::Reset()
{
    std::memset(m_aKeyStates, 0, sizeof(m_aKeyStates));
    std::memset(m_aKeyChangesWaiting, 0, sizeof(m_aKeyChangesWaiting));
    return true;
}

const Vector3& INPDevice::GetAccelerometer()
{
    return gAccelerometer;
}

void INPDevice::SetAccelerometer(const Vector3& v)
{
    gAccelerometer = v;
}

} // namespace EngineCore
} // namespace Halvane
