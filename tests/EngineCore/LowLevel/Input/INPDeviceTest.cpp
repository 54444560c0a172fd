// The input device reading SDL events pushed into the dummy video driver's
// queue: key translation, key changes shown one frame each, the
// one-button-change-per-frame mouse queue, buttons and the wheel,
// normalisation to the window, rotation, touches and the switches.
#include "EngineCore/LowLevel/Input/INPDevice.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace Halvane::EngineCore;

namespace {

class INPDeviceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override
    {
        SDL_Event e;
        while (SDL_PollEvent(&e))
        {
        }
        INPDevice::SetWindowRect(0, 0, 200, 100);
        INPDevice::SetAccelerometer(Vector3(0.0f, 0.0f, 1.0f));
    }
    void TearDown() override { INPDevice::SetWindowRect(0, 0, 0, 0); }

    static void Key(bool down, SDLKey sym, Uint16 unicode)
    {
        SDL_Event e;
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.which = 0;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = 0;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = KMOD_NONE;
        e.key.keysym.unicode = unicode;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    static void Motion(Uint8 which, Uint16 x, Uint16 y)
    {
        SDL_Event e;
        e.type = SDL_MOUSEMOTION;
        e.motion.which = which;
        e.motion.state = 0;
        e.motion.x = x;
        e.motion.y = y;
        e.motion.xrel = e.motion.yrel = 0;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    static void Button(bool down, Uint8 which, Uint16 x, Uint16 y, Uint8 button = SDL_BUTTON_LEFT)
    {
        SDL_Event e;
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.which = which;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }

    INPDevice device;
};

TEST_F(INPDeviceTest, StartsInitialisedWithFocusAndEverythingOff)
{
    EXPECT_TRUE(device.IsInitialized());
    EXPECT_TRUE(device.HasFocus());
    EXPECT_FALSE(device.IsKeyboardHandled());
    EXPECT_FALSE(device.IsMouseHandled());
    EXPECT_FALSE(device.IsJoypadHandled());
    // No joystick on this host: joypad handling stays off.
    EXPECT_FALSE(device.EnableJoypadHandling());
    EXPECT_EQ(device.GetJoypadType(0), 3);
    EXPECT_EQ(device.GetJoypadType(1), 0);
    EXPECT_EQ(device.GetWindow(), nullptr);
}

TEST_F(INPDeviceTest, KeysTranslateByCharacterThenBySymbol)
{
    const struct
    {
        SDLKey sym;
        Uint16 unicode;
        u8 key;
    } rows[] = {
        {SDLK_a, 'a', 0},        {SDLK_a, 'A', 0},         {SDLK_z, 'z', 25},         {SDLK_0, '0', 56},
        {SDLK_9, '9', 65},       {SDLK_SPACE, ' ', 36},    {SDLK_EXCLAIM, '!', 78},   {SDLK_QUOTEDBL, '"', 105},
        {SDLK_UNKNOWN, '%', 114}, {SDLK_AT, '@', 85},      {SDLK_BACKSLASH, '\\', 96}, {SDLK_BACKQUOTE, '`', 104},
        {SDLK_UNKNOWN, 0xC3A9, 108}, {SDLK_RETURN, '\r', 35}, {SDLK_BACKSPACE, 8, 76}, {SDLK_TAB, '\t', 43},
        {SDLK_ESCAPE, 27, 34},   {SDLK_UP, 0, 30},         {SDLK_LEFT, 0, 33},        {SDLK_LSHIFT, 0, 28},
        {SDLK_RCTRL, 0, 27},     {SDLK_RALT, 0, 113},      {SDLK_CARET, '^', 255},    {SDLK_F1, 0, 255},
        // The edit keys; X11 gives Delete the character 127, which no key has.
        {SDLK_HOME, 0, 39},      {SDLK_END, 0, 40},        {SDLK_DELETE, 127, 42},
        // A release carries no character: letters and digits by symbol.
        {SDLK_a, 0, 0},          {SDLK_w, 0, 22},          {SDLK_z, 0, 25},           {SDLK_7, 0, 63},
    };
    for (const auto& r : rows)
        EXPECT_EQ(INPDevice::TranslateKey(r.sym, r.unicode), r.key) << r.sym << " " << r.unicode;

    // Through the queue: state and event whatever the switches say.
    Key(true, SDLK_a, 'A');
    Key(false, SDLK_a, 'a');
    Key(true, SDLK_UP, 0);
    device.Update();
    EXPECT_FALSE(device.IsKeyDown(0)); // keyboard handling is off
    ASSERT_TRUE(device.EnableKeyboardHandling());
    EXPECT_TRUE(device.IsKeyDown(0)); // tapped: down for this frame
    EXPECT_TRUE(device.IsKeyDown(30));
    const INPDevice::KeyboardEvent* e = device.PeekNextKeyboardEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->iKey, 0);
    EXPECT_EQ(e->iCharacter, 'A');
    EXPECT_EQ(e->iDown, 1);
    ASSERT_NE(e = device.PeekNextKeyboardEvent(), nullptr);
    EXPECT_EQ(e->iDown, 0);
    ASSERT_NE(e = device.PeekNextKeyboardEvent(), nullptr);
    EXPECT_EQ(e->iKey, 30);
    EXPECT_EQ(device.PeekNextKeyboardEvent(), nullptr);
    device.Update();
    EXPECT_FALSE(device.IsKeyDown(0)); // and up for the next
    EXPECT_TRUE(device.IsKeyDown(30));
}

TEST_F(INPDeviceTest, KeyboardQueueHoldsSixtyFourEvents)
{
    for (int i = 0; i < 71; ++i)
        Key(i % 2 == 0, SDLK_b, 'b');
    device.Update();
    ASSERT_TRUE(device.EnableKeyboardHandling());
    int n = 0;
    while (device.PeekNextKeyboardEvent())
        ++n;
    EXPECT_EQ(n, 64);
    // The last event was dropped but still set the key state.
    EXPECT_TRUE(device.IsKeyDown(1));
}

TEST_F(INPDeviceTest, MouseAppliesOneButtonChangePerUpdate)
{
    device.EnableMouseHandling();
    // Pixel (150, 25) of a 200 x 100 window is (0.5, 0.5).
    Motion(0, 0, 0);
    Button(true, 0, 150, 25);
    Button(false, 0, 150, 25);
    Motion(0, 200, 100);
    device.Update();
    EXPECT_TRUE(device.IsMouseLButtonDown());
    EXPECT_FALSE(device.IsMouseRButtonDown());
    EXPECT_EQ(device.GetMousePos(), Vector2(0.5f, 0.5f));
    EXPECT_TRUE(device.IsMousePosInsideWindow());
    device.Update();
    EXPECT_FALSE(device.IsMouseLButtonDown());
    EXPECT_EQ(device.GetMousePos(), Vector2(0.5f, 0.5f)); // the move behind the release waits
    device.Update();
    EXPECT_EQ(device.GetMousePos(), Vector2(1.0f, -1.0f));

    // Outside the window; the wheel for one frame only.
    Motion(0, 300, 50);
    device.ExternalSetMouseWheelDelta(1.0f);
    device.Update();
    EXPECT_FALSE(device.IsMousePosInsideWindow());
    EXPECT_TRUE(device.IsMouseWheelUp());
    device.Update();
    EXPECT_FALSE(device.IsMouseWheelUp());

    // Handling off: pointer events are ignored.
    device.DisableMouseHandling();
    Motion(0, 100, 50);
    device.Update();
    device.EnableMouseHandling();
    EXPECT_EQ(device.GetMousePos().x, 2.0f);
}

TEST_F(INPDeviceTest, RotationTurnsPointersTouchesAndAccelerometer)
{
    const struct
    {
        i16 rotation;
        Vector2 pointer; // of the window's top-right corner (1, 1)
        Vector3 accel;   // of the reading (0.25, 0.5, 1)
    } rows[] = {{0, {1, 1}, {0.25f, 0.5f, 1}},
                {90, {-1, 1}, {-0.5f, 0.25f, 1}},
                {180, {-1, -1}, {-0.25f, -0.5f, 1}},
                {-90, {1, -1}, {0.5f, -0.25f, 1}},
                {45, {1, 1}, {0.25f, 0.5f, 1}}};
    device.EnableMultiTouchHandling();
    device.EnableMouseHandling();
    for (const auto& r : rows)
    {
        device.SetViewportRotation(r.rotation);
        Motion(3, 200, 0);
        Motion(0, 200, 0);
        device.Update();
        EXPECT_EQ(device.GetTouchAt(3)->vPosition, r.pointer) << r.rotation;
        EXPECT_EQ(device.GetTouchAt(3)->iState, 1);
        EXPECT_EQ(device.GetMousePos(), r.pointer) << r.rotation;
        const Vector3 a = device.RotateAccelerometer(Vector3(0.25f, 0.5f, 1.0f));
        EXPECT_EQ(a.x, r.accel.x);
        EXPECT_EQ(a.y, r.accel.y);
    }
    Button(false, 3, 10, 10);
    Motion(9, 10, 10); // no slot 9
    device.Update();
    EXPECT_EQ(device.GetTouchAt(3)->iState, 0);
    EXPECT_EQ(device.GetTouchAt(9), nullptr);

    // Joypad 0 axis 0 is the accelerometer; everything else reads (0, 0, 1).
    INPDevice::SetAccelerometer(Vector3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(device.GetJoypadAxis(0, 0).y, 0.2f);
    EXPECT_EQ(device.GetJoypadAxis(1, 0).z, 1.0f);
    EXPECT_EQ(device.GetJoypadAxis(0, 1).x, 0.0f);
}

TEST_F(INPDeviceTest, VirtualMouseReplacesTheMouse)
{
    device.EnableMouseHandling();
    Button(true, 0, 100, 50);
    Motion(0, 500, 500);
    device.Update();
    device.Update();
    EXPECT_FALSE(device.IsMousePosInsideWindow());
    EXPECT_TRUE(device.EnableVirtualMouseHandling());
    EXPECT_TRUE(device.IsMousePosInsideWindow());
    EXPECT_FALSE(device.IsMouseLButtonDown()); // the virtual mask only
    device.SetVirtualMouseButtonState(2, true);
    device.SetVirtualMousePos(Vector2(0.25f, -0.75f));
    EXPECT_TRUE(device.IsMouseMButtonDown());
    EXPECT_EQ(device.GetMousePos(), Vector2(0.25f, -0.75f));
    device.DisableVirtualMouseHandling();
    EXPECT_TRUE(device.IsMouseLButtonDown());
    EXPECT_FALSE(device.SetForceFeedbackMagnitude(0, 1.0f));
}

// A key pressed and released before the next update reads down for one
// frame and up the next; so does every tap of a faster run, up to two taps
// waiting, and the key always ends in its last state. The keyboard queue
// keeps every event of the poll in order.
TEST_F(INPDeviceTest, EveryKeyChangeIsShownForOneFrame)
{
    ASSERT_TRUE(device.EnableKeyboardHandling());
    const u8 j = 9;
    const struct
    {
        const char* events; // d press, u release, in one poll
        const char* frames; // the state of J in the updates that follow
    } rows[] = {
        {"du", "10"},         // a quick tap
        {"dduu", "10"},       // a press repeated, a release repeated
        {"dudu", "1010"},     // two taps in one poll
        {"dudududu", "1010"}, // more than two: whole taps dropped
        {"dudud", "101"},     // held at the end of the run
        {"u", "0"},           // the release of a key that is up
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.events);
        for (const char* c = r.events; *c; ++c)
            Key(*c == 'd', SDLK_j, *c == 'd' ? 'j' : 0);
        std::string seen;
        for (size_t f = 0; f < std::strlen(r.frames) + 2; ++f)
        {
            device.Update();
            seen += device.IsKeyDown(j) ? '1' : '0';
        }
        // Then it stays as it ended.
        EXPECT_EQ(seen, r.frames + std::string(2, r.frames[std::strlen(r.frames) - 1]));
        size_t n = 0;
        while (const INPDevice::KeyboardEvent* e = device.PeekNextKeyboardEvent())
        {
            ASSERT_LT(n, std::strlen(r.events));
            EXPECT_EQ(e->iKey, j);
            EXPECT_EQ(e->iDown, r.events[n] == 'd' ? 1 : 0);
            ++n;
        }
        EXPECT_EQ(n, std::strlen(r.events));
        device.ExternalSetKeyState(j, false);
    }

    // A press and release of J beside a press of K: each key its own change.
    Key(true, SDLK_j, 'j');
    Key(true, SDLK_k, 'k');
    Key(false, SDLK_j, 0);
    device.Update();
    EXPECT_TRUE(device.IsKeyDown(j));
    EXPECT_TRUE(device.IsKeyDown(10));
    device.Update();
    EXPECT_FALSE(device.IsKeyDown(j));
    EXPECT_TRUE(device.IsKeyDown(10));

    // A written state, and Reset, drop what waits.
    Key(true, SDLK_j, 'j');
    Key(false, SDLK_j, 0);
    device.Update();
    device.ExternalSetKeyState(j, true);
    device.Update();
    EXPECT_TRUE(device.IsKeyDown(j));
    Key(false, SDLK_j, 0);
    Key(true, SDLK_j, 'j');
    device.Update();
    EXPECT_TRUE(device.Reset());
    device.Update();
    EXPECT_FALSE(device.IsKeyDown(j));
}

// SDL's buttons: left, right and middle set bits 0, 1 and 2 of the mask;
// the wheel's buttons 4 and 5 are steps up and down, never buttons, and
// other buttons press nothing. A wheel step does not hold back the frame's
// button change; touches take every button but the wheel.
TEST_F(INPDeviceTest, ButtonsAndTheWheelKeepTheirOwnBits)
{
    device.EnableMouseHandling();
    const struct
    {
        Uint8 button;
        bool left, right, middle;
        int wheel;
    } rows[] = {
        {SDL_BUTTON_LEFT, true, false, false, 0},  {SDL_BUTTON_RIGHT, false, true, false, 0},
        {SDL_BUTTON_MIDDLE, false, false, true, 0}, {SDL_BUTTON_WHEELUP, false, false, false, 1},
        {SDL_BUTTON_WHEELDOWN, false, false, false, -1}, {6, false, false, false, 0},
        {7, false, false, false, 0},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE((int)r.button);
        // Pixel (50, 75) of the 200 x 100 window is (-0.5, -0.5).
        Button(true, 0, 50, 75, r.button);
        Button(false, 0, 50, 75, r.button);
        device.Update();
        EXPECT_EQ(device.IsMouseLButtonDown(), r.left);
        EXPECT_EQ(device.IsMouseRButtonDown(), r.right);
        EXPECT_EQ(device.IsMouseMButtonDown(), r.middle);
        EXPECT_EQ(device.IsMouseWheelUp(), r.wheel > 0);
        EXPECT_EQ(device.IsMouseWheelDown(), r.wheel < 0);
        EXPECT_EQ(device.GetMousePos(), Vector2(-0.5f, -0.5f));
        device.Update();
        EXPECT_FALSE(device.IsMouseLButtonDown() || device.IsMouseRButtonDown() || device.IsMouseMButtonDown());
        EXPECT_FALSE(device.IsMouseWheelUp() || device.IsMouseWheelDown());
        device.Update();
    }

    // A wheel step, then a right press: both in one frame.
    Button(true, 0, 100, 50, SDL_BUTTON_WHEELDOWN);
    Button(false, 0, 100, 50, SDL_BUTTON_WHEELDOWN);
    Button(true, 0, 100, 50, SDL_BUTTON_RIGHT);
    device.Update();
    EXPECT_TRUE(device.IsMouseWheelDown());
    EXPECT_TRUE(device.IsMouseRButtonDown());
    Button(false, 0, 100, 50, SDL_BUTTON_RIGHT);
    device.Update();
    EXPECT_FALSE(device.IsMouseRButtonDown());

    // Touches: a right press is a finger down, a wheel step touches nothing.
    device.DisableMouseHandling();
    device.EnableMultiTouchHandling();
    Button(true, 0, 150, 25, SDL_BUTTON_RIGHT);
    device.Update();
    EXPECT_EQ(device.GetTouchAt(0)->iState, 1);
    EXPECT_EQ(device.GetTouchAt(0)->vPosition, Vector2(0.5f, 0.5f));
    Button(false, 0, 150, 25, SDL_BUTTON_RIGHT);
    device.Update();
    EXPECT_EQ(device.GetTouchAt(0)->iState, 0);
    Button(true, 0, 50, 75, SDL_BUTTON_WHEELUP);
    device.Update();
    EXPECT_EQ(device.GetTouchAt(0)->iState, 0);
    EXPECT_EQ(device.GetTouchAt(0)->vPosition, Vector2(0.5f, 0.5f));
    EXPECT_FALSE(device.IsMouseWheelUp()); // the mouse is off

    // Buttons 6 and 7 (sideways scrolling) neither start nor end a finger,
    // nor move the pointer.
    device.EnableMouseHandling();
    for (Uint8 sideways : {Uint8(6), Uint8(7)})
    {
        SCOPED_TRACE((int)sideways);
        Button(true, 0, 50, 75, sideways);
        Button(false, 0, 50, 75, sideways);
        device.Update();
        EXPECT_EQ(device.GetTouchAt(0)->iState, 0);
        Button(true, 1, 150, 25, SDL_BUTTON_MIDDLE); // finger 1 down at (0.5, 0.5)
        device.Update();
        Button(false, 1, 50, 75, sideways);
        Button(true, 1, 50, 75, sideways);
        device.Update();
        EXPECT_EQ(device.GetTouchAt(1)->iState, 1);
        EXPECT_EQ(device.GetTouchAt(1)->vPosition, Vector2(0.5f, 0.5f));
        Button(false, 1, 150, 25, SDL_BUTTON_MIDDLE);
        device.Update();
        EXPECT_EQ(device.GetTouchAt(1)->iState, 0);
        EXPECT_EQ(device.GetMousePos(), Vector2(0.0f, 0.0f)); // where the last right press left it
    }
}

// A window of width 0 puts every pointer at the left edge.
TEST_F(INPDeviceTest, EmptyWindowNormalisesToTheEdges)
{
    INPDevice::SetWindowRect(0, 0, 0, 0);
    const Vector2 p = INPDevice::NormalizePosition(123, 45);
    EXPECT_EQ(p.x, -1.0f);
    EXPECT_EQ(p.y, 1.0f);
}

} // namespace
