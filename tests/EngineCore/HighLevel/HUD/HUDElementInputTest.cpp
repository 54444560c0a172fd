// The element stage end to end: SDL events pushed into the dummy video
// driver's queue are read by the kernel's input device in a game frame and
// act on the user's HUD elements. Each action of a test writes "1" into a
// hidden label of its own, so a frame shows which actions ran in it.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "Support/TempDir.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

class HUDElementInputTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
        SDL_EnableUNICODE(1);
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    // A running game (no content) whose user's HUD the test builds, and the
    // input device of a 200 x 100 window with keyboard and mouse on.
    void SetUp() override
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        k->SetHomeDirectory(String((home.Path() + "/").c_str()));
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        k->SetCurrentGame(game);
        ASSERT_TRUE(game->Run());
        SDL_Event e;
        while (SDL_PollEvent(&e))
        {
        }
        input = k->GetINPDevice();
        ASSERT_NE(input, nullptr);
        INPDevice::SetWindowRect(0, 0, 200, 100);
        input->EnableKeyboardHandling();
        input->EnableMouseHandling();
        tree = game->GetCurrentPlayer() ? game->GetCurrentPlayer()->GetHUDTree() : nullptr;
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override
    {
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        INPDevice::SetWindowRect(0, 0, 0, 0);
        if (Kernel::GetInstance()->IsInitialized())
            Kernel::GetInstance()->Shutdown();
    }

    // An element of the kind at a place of the screen (-1 to 1).
    HUDElement* Element(u8 type, float x, float y, float w, float h)
    {
        HUDElement* e = tree->CreateElement(type, nullptr);
        EXPECT_NE(e, nullptr);
        e->SetPosition(Vector2(x, y));
        e->SetSize(Vector2(w, h));
        return e;
    }
    // An action that marks itself as run under name.
    HUDAction* Probe(const std::string& name)
    {
        HUDElement* mark = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
        mark->SetVisible(false);
        HUDAction* a = tree->CreateAction(nullptr);
        a->BeginCommand(HUDAction::kCommandTypeSetLabelText);
        a->PushCommandArgument(mark);
        a->PushCommandArgumentString("1");
        a->EndCommand();
        marks[name] = mark;
        return a;
    }
    // The probes that ran in one frame, by name.
    std::vector<std::string> Frame()
    {
        EXPECT_TRUE(game->RunOneFrame());
        std::vector<std::string> ran;
        for (auto& m : marks)
            if (!m.second->GetText().IsEmpty())
            {
                ran.push_back(m.first);
                m.second->SetText(String());
            }
        return ran;
    }
    typedef std::vector<std::string> Names;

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
    static void Motion(Uint16 x, Uint16 y)
    {
        SDL_Event e;
        e.type = SDL_MOUSEMOTION;
        e.motion.which = 0;
        e.motion.state = 0;
        e.motion.x = x;
        e.motion.y = y;
        e.motion.xrel = e.motion.yrel = 0;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    static void Button(bool down, Uint16 x, Uint16 y, Uint8 button = SDL_BUTTON_LEFT)
    {
        SDL_Event e;
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.which = 0;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }

    QovTest::TempDir home;
    Game* game = nullptr;
    INPDevice* input = nullptr;
    HUDTree* tree = nullptr;
    std::map<std::string, HUDElement*> marks;
};

// Pixels of the 200 x 100 window: the button spans 30..70 x 15..35, the
// edit 130..170 x 15..35, the check 30..70 x 65..85; (100, 50) is empty.
struct Layout
{
    HUDElement *button, *edit, *check;
};

// Press and release reach the device in one poll: the press is seen in one
// frame (OnClick, focus) and the release in the next (OnClicked).
TEST_F(HUDElementInputTest, AClickSpansTwoFrames)
{
    HUDElement* button = Element(HUDElement::kTypeButton, -0.5f, 0.5f, 0.4f, 0.4f);
    button->ButtonSetOnClickAction(Probe("click"));
    button->ButtonSetOnClickedAction(Probe("clicked"));
    button->SetEventAction(HUDElement::kEventGainFocus, Probe("gain"));
    button->SetEventAction(HUDElement::kEventMouseEnter, Probe("enter"));

    Motion(50, 25);
    Button(true, 50, 25);
    Button(false, 50, 25);
    EXPECT_EQ(Frame(), (Names{"click", "gain"}));
    EXPECT_EQ(tree->GetFocusedElement(), button);
    EXPECT_EQ(tree->GetPressedElement(), button);
    // The shape is chosen before the press is taken in.
    EXPECT_EQ(tree->GetCursorShape(), (u32)HUDTree::kCursorShapeDefault);
    ASSERT_EQ(tree->GetQueuedActionCount(), 1u);
    EXPECT_EQ(tree->GetQueuedActionAt(0).iElement, button->GetID());
    EXPECT_EQ(tree->GetQueuedActionAt(0).iEvent, HUDTree::kQueuedFirstAction);
    EXPECT_EQ(Frame(), (Names{"clicked"}));
    EXPECT_EQ(tree->GetPressedElement(), nullptr);
    EXPECT_EQ(tree->GetHoveredElement(), button);
    EXPECT_EQ(tree->GetCursorShape(), (u32)HUDTree::kCursorShapeHandPointing);
    EXPECT_EQ(Frame(), Names{});

    // Return on the focused button is a click too.
    Key(true, SDLK_RETURN, '\r');
    EXPECT_EQ(Frame(), (Names{"clicked"}));
    Key(false, SDLK_RETURN, '\r');
    Frame();
}

// Pressing a button and dragging off it: it gets OnMouseLeave, the release
// elsewhere gives no OnClicked, and the element it lands on gets
// OnMouseEnter.
TEST_F(HUDElementInputTest, DraggingOffAButtonCancelsItsClick)
{
    HUDElement* button = Element(HUDElement::kTypeButton, -0.5f, 0.5f, 0.4f, 0.4f);
    HUDElement* other = Element(HUDElement::kTypeButton, 0.5f, 0.5f, 0.4f, 0.4f);
    button->ButtonSetOnClickAction(Probe("click"));
    button->ButtonSetOnClickedAction(Probe("clicked"));
    button->SetEventAction(HUDElement::kEventMouseEnter, Probe("enter"));
    button->SetEventAction(HUDElement::kEventMouseLeave, Probe("leave"));
    other->SetEventAction(HUDElement::kEventMouseEnter, Probe("other enter"));

    Motion(50, 25);
    EXPECT_EQ(Frame(), (Names{"enter"}));
    Button(true, 50, 25);
    EXPECT_EQ(Frame(), (Names{"click"}));
    Motion(150, 25);
    EXPECT_EQ(Frame(), (Names{"leave"}));
    EXPECT_EQ(tree->GetFocusedElement(), button); // the press keeps it
    Button(false, 150, 25);
    EXPECT_EQ(Frame(), (Names{"other enter"}));
    EXPECT_EQ(tree->GetHoveredElement(), other);
    EXPECT_EQ(tree->GetPressedElement(), nullptr);
}

// A press on empty space while an edit has the focus removes it: the edit
// gets OnLooseFocus and the default OnClick runs, in that frame; the
// release runs the default OnClicked.
TEST_F(HUDElementInputTest, APressOnEmptySpaceClearsTheFocus)
{
    HUDElement* edit = Element(HUDElement::kTypeEdit, 0.5f, 0.5f, 0.4f, 0.4f);
    edit->SetEventAction(HUDElement::kEventLoseFocus, Probe("lose"));
    tree->SetDefaultOnClickAction(Probe("default click"));
    tree->SetDefaultOnClickedAction(Probe("default clicked"));

    Motion(150, 25);
    Button(true, 150, 25);
    EXPECT_EQ(Frame(), Names{});
    EXPECT_EQ(tree->GetFocusedElement(), edit);
    Button(false, 150, 25);
    EXPECT_EQ(Frame(), Names{});
    EXPECT_EQ(tree->GetCursorShape(), (u32)HUDTree::kCursorShapeIBeam);

    Motion(100, 50);
    Button(true, 100, 50);
    EXPECT_EQ(Frame(), (Names{"default click", "lose"}));
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
    Button(false, 100, 50);
    EXPECT_EQ(Frame(), (Names{"default clicked"}));

    // A hidden focused edit loses the focus at the next input step.
    ASSERT_TRUE(tree->SetFocusedElement(edit));
    EXPECT_EQ(Frame(), Names{});
    edit->SetFlag(HUDElement::kFlagVisible, false);
    EXPECT_EQ(Frame(), (Names{"lose"}));
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);

    // So does an edit whose container is hidden: the focus goes and its
    // OnLooseFocus starts in that input step.
    HUDElement* box = Element(HUDElement::kTypeContainer, -0.5f, -0.5f, 0.8f, 0.8f);
    HUDElement* inner = Element(HUDElement::kTypeEdit, 0.0f, 0.0f, 0.5f, 0.5f);
    ASSERT_TRUE(box->ContainerAddChild(inner));
    inner->SetEventAction(HUDElement::kEventLoseFocus, Probe("inner lose"));
    ASSERT_TRUE(tree->SetFocusedElement(inner));
    EXPECT_EQ(Frame(), Names{});
    box->SetVisible(false);
    EXPECT_EQ(tree->GetFocusedElement(), inner);
    EXPECT_EQ(Frame(), (Names{"inner lose"}));
    EXPECT_EQ(tree->GetFocusedElement(), nullptr);
}

// With a modal element open, elements outside it are empty space.
TEST_F(HUDElementInputTest, OutsideTheModalElementIsEmptySpace)
{
    HUDElement* button = Element(HUDElement::kTypeButton, -0.5f, 0.5f, 0.4f, 0.4f);
    HUDElement* box = Element(HUDElement::kTypeContainer, 0.5f, 0.5f, 0.4f, 0.4f);
    HUDElement* inside = Element(HUDElement::kTypeButton, 0.0f, 0.0f, 2.0f, 2.0f);
    ASSERT_TRUE(box->ContainerAddChild(inside));
    button->ButtonSetOnClickAction(Probe("outside click"));
    button->SetEventAction(HUDElement::kEventMouseEnter, Probe("outside enter"));
    inside->ButtonSetOnClickAction(Probe("inside click"));
    tree->SetDefaultOnClickAction(Probe("default click"));
    ASSERT_TRUE(tree->EnterModalLoop(box));

    Motion(50, 25);
    Button(true, 50, 25);
    EXPECT_EQ(Frame(), (Names{"default click"}));
    EXPECT_EQ(tree->GetHoveredElement(), nullptr);
    Button(false, 50, 25);
    Frame();
    Motion(150, 25);
    Button(true, 150, 25);
    EXPECT_EQ(Frame(), (Names{"inside click"}));
    Button(false, 150, 25);
    Frame();
}

// The pointer resting on a hovered button that stops being reachable: the
// button gets OnMouseLeave once in the next input step, and not again while
// the pointer stays on it.
TEST_F(HUDElementInputTest, AHoveredButtonThatTurnsUnreachableIsLeft)
{
    struct Case
    {
        const char* pName;
        void (*pMakeUnreachable)(HUDTree*, HUDElement* button, HUDElement* elsewhere);
    };
    const Case cases[] = {
        {"made inactive", [](HUDTree*, HUDElement* button, HUDElement*) { button->SetActive(false); }},
        {"modal opened elsewhere", [](HUDTree* t, HUDElement*, HUDElement* elsewhere) { t->EnterModalLoop(elsewhere); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        HUDElement* button = Element(HUDElement::kTypeButton, -0.5f, 0.5f, 0.4f, 0.4f);
        HUDElement* elsewhere = Element(HUDElement::kTypeContainer, 0.5f, -0.5f, 0.4f, 0.4f);
        button->SetEventAction(HUDElement::kEventMouseEnter, Probe("enter"));
        button->SetEventAction(HUDElement::kEventMouseLeave, Probe("leave"));
        Motion(50, 25);
        EXPECT_EQ(Frame(), (Names{"enter"}));
        EXPECT_EQ(tree->GetHoveredElement(), button);
        c.pMakeUnreachable(tree, button, elsewhere);
        EXPECT_EQ(Frame(), (Names{"leave"}));
        EXPECT_EQ(tree->GetHoveredElement(), nullptr);
        EXPECT_EQ(Frame(), Names{});
        EXPECT_EQ(Frame(), Names{});
        tree->LeaveModalLoop(elsewhere);
        tree->DestroyElement(button);
        tree->DestroyElement(elsewhere);
        Motion(100, 50);
        Frame();
    }
}

// The cursor ray of every screen rotation: the cursor, turned back by the
// rotation (90: (y, -x), 180: (-x, -y), -90: (-y, x)), lies under the ray's
// end point in the user's camera; the ray starts at the near clipping
// distance from the camera and runs 100 units along a unit direction.
TEST_F(HUDElementInputTest, TheCursorRayRunsFromTheCameraThroughTheCursor)
{
    Object* camera = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
    ASSERT_NE(camera, nullptr);
    const Vector3 position(1.0f, 2.0f, 3.0f);
    camera->GetTransform().SetTranslation(position, Transform::kParentSpace);
    Quaternion turn;
    turn.SetAngles(0.3f, 0.5f, 0.0f);
    camera->GetTransform().SetRotation(turn, Transform::kParentSpace);
    camera->Update(true);
    ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
    ASSERT_NE(attributes, nullptr);
    attributes->SetMinViewDistance(0.5f);
    game->GetCurrentPlayer()->SetMainCamera(camera);
    camera->Release();
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    ASSERT_NE(device, nullptr);

    struct Case
    {
        i16 iRotation;
        // The cursor (cx, cy) turned back: x = a cx + b cy, y = c cx + d cy.
        f32 fXFromX, fXFromY, fYFromX, fYFromY;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 1},
        {90, 0, 1, -1, 0},
        {180, -1, 0, 0, -1},
        {-90, 0, -1, 1, 0},
    };
    Uint16 pixelX = 150;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.iRotation);
        device->iOrientationAngle = c.iRotation;
        attributes->ComputeMatrices(2.0f, c.iRotation);
        pixelX = pixelX == 150 ? 40 : 150; // a move in every frame
        Motion(pixelX, 40);
        Frame();
        const HUDTree::InputState& in = tree->GetInputState();
        const f32 cx = in.vCursor.x, cy = in.vCursor.y;
        ASSERT_GT(std::fabs(cx), 0.1f);
        ASSERT_GT(std::fabs(cy), 0.1f);
        const f32 x = c.fXFromX * cx + c.fXFromY * cy, y = c.fYFromX * cx + c.fYFromY * cy;

        const Vector3 along = (in.vRayEnd - in.vRayStart) / 100.0f;
        EXPECT_NEAR(along.Length(), 1.0f, 1e-5f);
        const Vector3 start = position + along * 0.5f;
        EXPECT_NEAR(in.vRayStart.x, start.x, 1e-4f);
        EXPECT_NEAR(in.vRayStart.y, start.y, 1e-4f);
        EXPECT_NEAR(in.vRayStart.z, start.z, 1e-4f);
        const Vector3 seen = attributes->GetViewProjectionMatrix().TransformVector44(in.vRayEnd);
        EXPECT_NEAR(seen.x, x, 1e-4f);
        EXPECT_NEAR(seen.y, y, 1e-4f);
    }
    device->iOrientationAngle = 0;
}

// Typing: a UTF-8 edit inserts the event's character, also for a key the
// translation does not know; an ASCII edit uses the key table and inserts
// nothing for that key.
TEST_F(HUDElementInputTest, TypingIntoEdits)
{
    HUDElement* edit = Element(HUDElement::kTypeEdit, 0.5f, 0.5f, 0.4f, 0.4f);
    edit->EditSetTextEncoding(HUDElement::kEncodingUTF8);
    edit->SetEventAction(HUDElement::kEventKeyUp, Probe("up"));
    edit->EditSetOnChangedAction(Probe("changed"));
    ASSERT_TRUE(tree->SetFocusedElement(edit));
    Frame();

    Key(true, SDLK_WORLD_73, 0x00E9); // é
    Key(true, SDLK_WORLD_0, 0x263A);  // a key of no engine code
    Key(true, SDLK_x, 'x');
    Frame();
    EXPECT_EQ(std::string(edit->GetText().CStr()), "\xC3\xA9\xE2\x98\xBAx");
    Key(true, SDLK_BACKSPACE, 8);
    Key(true, SDLK_SPACE, ' ');
    Frame();
    EXPECT_EQ(std::string(edit->GetText().CStr()), "\xC3\xA9\xE2\x98\xBA ");
    Key(true, SDLK_UP, 0);
    Key(true, SDLK_RETURN, '\r');
    EXPECT_EQ(Frame(), (Names{"changed", "up"}));
    EXPECT_EQ(std::string(edit->GetText().CStr()), "\xC3\xA9\xE2\x98\xBA ");

    edit->EditSetText(String());
    edit->EditSetTextEncoding(HUDElement::kEncodingASCII);
    Key(true, SDLK_WORLD_0, 0x263A);
    Key(true, SDLK_a, 'a');
    Key(true, SDLK_7, '7');
    Key(true, SDLK_COMMA, ',');
    Frame();
    EXPECT_EQ(std::string(edit->GetText().CStr()), "a7,");
    Key(true, SDLK_LSHIFT, 0);
    Frame();
    Key(true, SDLK_b, 'B');
    Frame();
    EXPECT_EQ(std::string(edit->GetText().CStr()), "a7,B");

    // Without the device's event queue, the keys pressed this frame in
    // their fixed order.
    Key(false, SDLK_LSHIFT, 0);
    Key(false, SDLK_a, 'a');
    Key(false, SDLK_b, 'b');
    Frame();
    input->DisableKeyboardEventQueueHandling();
    edit->EditSetText(String());
    Key(true, SDLK_a, 'a');
    Key(true, SDLK_b, 'b');
    Frame();
    EXPECT_EQ(std::string(edit->GetText().CStr()), "ab");
}

// Home, End and Delete from the keyboard move the edit's cursor and erase
// the character after it, with the event queue and without.
TEST_F(HUDElementInputTest, HomeEndAndDeleteEditTheText)
{
    HUDElement* edit = Element(HUDElement::kTypeEdit, 0.5f, 0.5f, 0.4f, 0.4f);
    ASSERT_TRUE(tree->SetFocusedElement(edit));
    for (bool queue : {true, false})
    {
        if (!queue)
            input->DisableKeyboardEventQueueHandling();
        edit->EditSetText(String());
        Frame();
        Key(true, SDLK_a, 'a');
        Frame();
        Key(false, SDLK_a, 'a');
        Key(true, SDLK_b, 'b');
        Frame();
        Key(false, SDLK_b, 'b');
        Key(true, SDLK_HOME, 0);
        Frame();
        Key(false, SDLK_HOME, 0);
        Key(true, SDLK_DELETE, 127);
        Frame();
        EXPECT_EQ(std::string(edit->GetText().CStr()), "b") << queue;
        Key(false, SDLK_DELETE, 127);
        Key(true, SDLK_c, 'c');
        Frame();
        EXPECT_EQ(std::string(edit->GetText().CStr()), "cb") << queue;
        Key(false, SDLK_c, 'c');
        Key(true, SDLK_END, 0);
        Frame();
        Key(false, SDLK_END, 0);
        Key(true, SDLK_d, 'd');
        Frame();
        Key(false, SDLK_d, 'd');
        Frame();
        EXPECT_EQ(std::string(edit->GetText().CStr()), "cbd") << queue;
    }
}

// A slider's thumb dragged past either end stays at the minimum or the
// maximum, and OnChanged runs only when the rounded value changes.
TEST_F(HUDElementInputTest, ASliderDraggedPastItsEnds)
{
    // 110..190 x 70..80: the thumb is 20 pixels wide (as tall as the box).
    HUDElement* slider = Element(HUDElement::kTypeSlider, 0.5f, -0.5f, 0.8f, 0.2f);
    slider->SliderSetRange(0, 10);
    slider->SliderSetValue(0);
    slider->SliderSetOnChangedAction(Probe("changed"));

    Motion(115, 75);
    Button(true, 115, 75);
    EXPECT_EQ(Frame(), Names{});
    Motion(199, 75);
    EXPECT_EQ(Frame(), (Names{"changed"}));
    EXPECT_EQ(tree->GetCursorShape(), (u32)HUDTree::kCursorShapeHandPointing);
    EXPECT_EQ(slider->SliderGetValue(), 10);
    Motion(195, 75);
    EXPECT_EQ(Frame(), Names{});
    EXPECT_EQ(slider->SliderGetValue(), 10);
    // Outside the slider the drag goes on.
    Motion(5, 75);
    EXPECT_EQ(Frame(), (Names{"changed"}));
    EXPECT_EQ(slider->SliderGetValue(), 0);
    // t = (p - 0.125) / 0.75, p = 0.5 at 150.
    Motion(150, 75);
    EXPECT_EQ(Frame(), (Names{"changed"}));
    EXPECT_EQ(slider->SliderGetValue(), 5);
    Button(false, 150, 75);
    Frame();

    // A press off the thumb makes it jump.
    Motion(174, 75);
    Button(true, 174, 75);
    EXPECT_EQ(Frame(), (Names{"changed"}));
    EXPECT_EQ(slider->SliderGetValue(), 9);
    Button(false, 174, 75);
    Frame();
}

// A finger-scrolling list selects the item under a press and release that
// did not scroll it, and not once it scrolled by 0.005 or more.
// The wheel as SDL sends it (a press and a release of button 4 or 5): over
// a button it clicks nothing; the focused list whose wheel is on scrolls one
// row per step. A right click is no click of a button either.
TEST_F(HUDElementInputTest, WheelStepsScrollAListAndClickNothing)
{
    HUDElement* button = Element(HUDElement::kTypeButton, -0.5f, 0.5f, 0.4f, 0.4f);
    button->ButtonSetOnClickAction(Probe("click"));
    button->ButtonSetOnClickedAction(Probe("clicked"));
    // 110..190 x 30..70: 20 rows of 0.125, a scroll range of 0.6.
    HUDElement* list = Element(HUDElement::kTypeList, 0.5f, 0.0f, 0.8f, 0.8f);
    for (int i = 0; i < 20; ++i)
        list->ListAddItem(String("row"), nullptr);
    list->ListEnableMouseScrollWheel(true);
    ASSERT_FLOAT_EQ(list->ListGetVScrollRange(), 0.6f);
    auto wheel = [](Uint16 x, Uint16 y, Uint8 b) {
        Button(true, x, y, b);
        Button(false, x, y, b);
    };

    Motion(50, 25);
    Frame();
    wheel(50, 25, SDL_BUTTON_WHEELDOWN);
    wheel(50, 25, SDL_BUTTON_WHEELUP);
    EXPECT_EQ(Frame(), Names{});
    EXPECT_EQ(Frame(), Names{});
    EXPECT_EQ(tree->GetPressedElement(), nullptr);
    Button(true, 50, 25, SDL_BUTTON_RIGHT);
    Button(false, 50, 25, SDL_BUTTON_RIGHT);
    EXPECT_EQ(Frame(), Names{});
    EXPECT_EQ(Frame(), Names{});

    // The list takes the focus with a click, then scrolls a row (1/20 of
    // its content) down per step and back up.
    Motion(150, 50);
    Button(true, 150, 50);
    Button(false, 150, 50);
    Frame();
    Frame();
    ASSERT_EQ(tree->GetFocusedElement(), list);
    EXPECT_EQ(list->ListGetVScrollPos(), 0.0f);
    wheel(150, 50, SDL_BUTTON_WHEELDOWN);
    Frame();
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.05f);
    wheel(150, 50, SDL_BUTTON_WHEELDOWN);
    Frame();
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.1f);
    wheel(150, 50, SDL_BUTTON_WHEELUP);
    Frame();
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.05f);
    // With its wheel off the list keeps its place.
    list->ListEnableMouseScrollWheel(false);
    wheel(150, 50, SDL_BUTTON_WHEELDOWN);
    Frame();
    EXPECT_FLOAT_EQ(list->ListGetVScrollPos(), 0.05f);
}

TEST_F(HUDElementInputTest, FingerScrollingSelectsOnlyWithoutScrolling)
{
    // 60..140 x 30..70.
    HUDElement* list = Element(HUDElement::kTypeList, 0.0f, 0.0f, 0.8f, 0.8f);
    for (int i = 0; i < 20; ++i)
        list->ListAddItem(String("row"), nullptr);
    list->ListEnableFingerScrolling(true);
    list->ListSetOnSelectionChangedAction(Probe("selection"));
    ASSERT_GT(list->ListGetVScrollRange(), 0.0f);

    Motion(80, 33);
    Button(true, 80, 33);
    EXPECT_EQ(Frame(), Names{});
    Button(false, 80, 33);
    EXPECT_EQ(Frame(), (Names{"selection"}));
    EXPECT_EQ(list->ListGetSelectedItemCount(), 1u);
    const i32 first = list->ListGetSelectedItemAt(0);

    list->ListSelectAllItems(false);
    Motion(80, 60);
    Button(true, 80, 60);
    Frame();
    Motion(80, 58);
    Frame();
    EXPECT_GE(list->ListGetVScrollPos(), 0.005f);
    Button(false, 80, 58);
    EXPECT_EQ(Frame(), Names{});
    EXPECT_EQ(list->ListGetSelectedItemCount(), 0u);
    EXPECT_GE(first, 0);
}

} // namespace
