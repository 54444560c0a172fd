// Input end to end: SDL events pushed into the dummy video driver's queue
// are read by the kernel's input device in a game frame, turned into input
// edges by the user's HUD tree and delivered to the handlers of the user's
// AI models, which record what they received through the log package.
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "HUDTestSupport.h"
#include "ScriptCompiler/ScriptCompiler.h"
#include "Support/TempDir.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

std::vector<std::string> gMessages;
void RecordMessage(int, const char* text)
{
    // Only what the scripts wrote: their lines start with "T:".
    if (std::string(text).rfind("T:", 0) == 0)
        gMessages.push_back(text + 2);
}

struct Handler
{
    const char* pName;
    const char* pParameters;
    const char* pBody;
    bool bCustom = false; // a custom-named handler
};

// Records every input handler it has, prefixed with its tag.
std::vector<Handler> Recorder(const char* tag)
{
    static std::vector<std::string> bodies; // kept alive for the pointers below
    auto body = [&](const std::string& text) {
        bodies.push_back("\tlog.message ( \"T:" + std::string(tag) + text + "\n");
        return bodies.back().c_str();
    };
    bodies.reserve(64);
    return {
        {"onKeyboardKeyDown", "nKey", body("down \", nKey )")},
        {"onKeyboardKeyUp", "nKey", body("up \", nKey )")},
        {"onMouseMove", "nX, nY, nDX, nDY", body("move \", nX, \" \", nY, \" \", nDX, \" \", nDY )")},
        {"onMouseButtonDown", "nButton, nX, nY", body("press \", nButton, \" \", nX, \" \", nY )")},
        {"onMouseButtonUp", "nButton", body("release \", nButton )")},
        {"onMouseWheel", "nDelta", body("wheel \", nDelta )")},
    };
}

class HUDInputTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void TearDown() override
    {
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        for (AIModel* m : models)
            m->Release();
        Log::SetMessageCallback(nullptr);
        INPDevice::SetWindowRect(0, 0, 0, 0);
        if (Kernel::GetInstance()->IsInitialized())
            Kernel::GetInstance()->Shutdown();
    }

    // Authoring: the models, compiled and saved into a pack.
    void Author(const std::vector<std::pair<std::string, std::vector<Handler>>>& list)
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        const std::string home = authoring.Path() + "/";
        k->SetHomeDirectory(String(home.c_str()));
        ASSERT_EQ(std::system(("mkdir -p '" + home + "Resources/Scripts' '" + home + "Resources/AIModels'").c_str()), 0);
        std::vector<std::string> entries;
        for (const auto& model : list)
        {
            AIModel* m = static_cast<AIModel*>(k->GetResourceFactory()->CreatePersistantResource(
                Resource::kTypeAIModel, String(model.first.c_str())));
            ASSERT_NE(m, nullptr);
            for (const Handler& h : model.second)
                ASSERT_TRUE(
                    m->AddHandler(String(h.pName), String(h.pParameters), h.bCustom, String("T"), String(h.pBody)));
            m->Optimize();
            String error;
            ASSERT_GE(Halvane::Tools::CompileAIModelScripts(*m, error), 0) << error.CStr();
            ASSERT_TRUE(m->Save());
            entries.push_back("Resources/AIModels/" + model.first + ".aim");
            Array<Script*> scripts;
            m->SearchReferencedScripts(scripts);
            for (u32 i = 0; i < scripts.GetCount(); ++i)
                entries.push_back(std::string("Resources/Scripts/") + scripts[i]->GetName().CStr() + ".lub");
            m->Release();
        }
        PakFile builder;
        builder.SetPath(String("Content"));
        for (const std::string& entry : entries)
            ASSERT_TRUE(builder.AddFile(String(entry.c_str()), String((home + entry).c_str()), false)) << entry;
        ASSERT_TRUE(builder.BuildPakFile(String(""), String(authoring.Path().c_str()), false, true));
        pack = builder.GetBuiltPath().CStr();
        k->Shutdown();
    }

    // The player: the pack, a running game whose user runs the models, and
    // the input device of a 200 x 100 window with keyboard and mouse on.
    void Play(const std::vector<std::string>& names)
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        k->SetHomeDirectory(String((player.Path() + "/").c_str()));
        PakFile* pak = new PakFile; // the file manager owns its packs
        ASSERT_TRUE(pak->LoadPakFile(String(pack.c_str()), nullptr, String(""), 0, nullptr));
        k->GetFileManager()->AddPakFile(pak);
        pak->SetUsePakSystem(true);
        Log::SetMessageCallback(&RecordMessage);
        gMessages.clear();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        k->SetCurrentGame(game);
        for (const std::string& name : names)
        {
            AIModel* m = static_cast<AIModel*>(
                k->GetResourceFactory()->GetResource(Resource::kTypeAIModel, String(name.c_str())));
            ASSERT_NE(m, nullptr) << name;
            models.push_back(m);
            game->AddPlayerMainAIModel(m);
        }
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
    }

    // The messages of one frame.
    std::vector<std::string> Frame()
    {
        gMessages.clear();
        EXPECT_TRUE(game->RunOneFrame());
        return gMessages;
    }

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

    QovTest::TempDir authoring;
    QovTest::TempDir player;
    std::string pack;
    Game* game = nullptr;
    std::vector<AIModel*> models;
    INPDevice* input = nullptr;
};

TEST_F(HUDInputTest, EventsReachEveryUserModelThatHandlesThem)
{
    std::vector<Handler> second = {{"onKeyboardKeyDown", "nKey", "\tlog.message ( \"T:B down \", nKey )\n"}};
    // A custom-named handler of the same name hears nothing.
    std::vector<Handler> custom = {{"onKeyboardKeyDown", "nKey", "\tlog.message ( \"T:C down \", nKey )\n", true}};
    Author({{"Recorder", Recorder("A ")}, {"Custom", custom}, {"Second", second}});
    ASSERT_FALSE(HasFatalFailure());
    Play({"Recorder", "Custom", "Second"});
    ASSERT_FALSE(HasFatalFailure());

    // A press and its release in one device update are seen one frame
    // apart; the first position is no user move.
    Motion(150, 25);
    Button(true, 150, 25);
    Button(false, 150, 25);
    Motion(50, 75);
    Key(true, SDLK_a, 'a');
    EXPECT_EQ(Frame(), std::vector<std::string>({"A press 0 0.5 0.5", "A down 0", "B down 0"}));
    Key(false, SDLK_a, 'a');
    EXPECT_EQ(Frame(), std::vector<std::string>({"A release 0", "A up 0"}));
    EXPECT_EQ(Frame(), std::vector<std::string>({"A move -0.5 -0.5 -1 -1"}));
    EXPECT_EQ(Frame(), std::vector<std::string>());

    input->ExternalSetMouseWheelDelta(-1.0f);
    Key(true, SDLK_UP, 0);
    Key(true, SDLK_SPACE, ' ');
    EXPECT_EQ(Frame(), std::vector<std::string>({"A wheel -1", "A down 30", "B down 30", "A down 36", "B down 36"}));
}

// A key tapped faster than a frame, the right and middle buttons and the
// wheel as SDL sends them (buttons 4 and 5 pressed and released at once).
TEST_F(HUDInputTest, TapsButtonsAndWheelStepsReachTheModel)
{
    Author({{"Recorder", Recorder("")}});
    ASSERT_FALSE(HasFatalFailure());
    Play({"Recorder"});
    ASSERT_FALSE(HasFatalFailure());

    // J pressed and released before the frame: down in it, up in the next.
    Key(true, SDLK_j, 'j');
    Key(false, SDLK_j, 0);
    EXPECT_EQ(Frame(), std::vector<std::string>({"down 9"}));
    EXPECT_EQ(Frame(), std::vector<std::string>({"up 9"}));
    EXPECT_EQ(Frame(), std::vector<std::string>());

    Motion(150, 25);
    Frame();
    const struct
    {
        Uint8 button;
        std::vector<std::string> first, second;
    } rows[] = {
        {SDL_BUTTON_RIGHT, {"press 1 0.5 0.5"}, {"release 1"}},
        {SDL_BUTTON_MIDDLE, {"press 2 0.5 0.5"}, {"release 2"}},
        {SDL_BUTTON_LEFT, {"press 0 0.5 0.5"}, {"release 0"}},
        {SDL_BUTTON_WHEELUP, {"wheel 1"}, {}},
        {SDL_BUTTON_WHEELDOWN, {"wheel -1"}, {}},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE((int)r.button);
        Button(true, 150, 25, r.button);
        Button(false, 150, 25, r.button);
        EXPECT_EQ(Frame(), r.first);
        EXPECT_EQ(Frame(), r.second);
    }
}

// Pointer events carry the cursor ray after the position (and the move):
// its start, then its unit direction. The user's camera stands at (1, 2, 3)
// unturned, so it looks down -z; through the middle of the window the ray
// starts at the near distance 0.5 in front of it and runs along (0, 0, -1).
TEST_F(HUDInputTest, PointerEventsCarryTheCursorRay)
{
    const char* ray = "\tlog.message ( \"T:\", math.roundToNearestInteger ( sx * 1000 ), \" \", "
                      "math.roundToNearestInteger ( sy * 1000 ), \" \", math.roundToNearestInteger ( sz * 1000 ), \" \", "
                      "math.roundToNearestInteger ( dx * 1000 ), \" \", math.roundToNearestInteger ( dy * 1000 ), \" \", "
                      "math.roundToNearestInteger ( dz * 1000 ) )\n";
    const std::string move = std::string("\tlog.message ( \"T:move \", nX, \" \", nY, \" \", nDX, \" \", nDY )\n") + ray;
    const std::string press = std::string("\tlog.message ( \"T:press \", nButton, \" \", nX, \" \", nY )\n") + ray;
    Author({{"Pointer",
             {{"onMouseMove", "nX, nY, nDX, nDY, sx, sy, sz, dx, dy, dz", move.c_str()},
              {"onMouseButtonDown", "nButton, nX, nY, sx, sy, sz, dx, dy, dz", press.c_str()},
              {"onMouseButtonUp", "nButton, nX, nY, sx, sy, sz, dx, dy, dz", press.c_str()}}}});
    ASSERT_FALSE(HasFatalFailure());
    Play({"Pointer"});
    ASSERT_FALSE(HasFatalFailure());
    Object* camera = Object::GetFactory()->CreateObject(Object::kTypeCamera, 0);
    ASSERT_NE(camera, nullptr);
    camera->GetTransform().SetTranslation(Vector3(1.0f, 2.0f, 3.0f), Transform::kParentSpace);
    camera->Update(true);
    camera->GetCameraAttributes()->SetMinViewDistance(0.5f);
    camera->GetCameraAttributes()->ComputeMatrices(2.0f, 0);
    game->GetCurrentPlayer()->SetMainCamera(camera);
    camera->Release();

    Motion(150, 25);
    Frame();
    Motion(100, 50);
    EXPECT_EQ(Frame(), std::vector<std::string>({"move 0 0 -0.5 -0.5", "1000 2000 2500 0 0 -1000"}));
    // Mapped forwarding sends the left button with the same numbers.
    game->GetCurrentPlayer()->GetHUDTree()->ForwardInputEvent(HUDTree::kEventTypeOnMouseButtonDown, 0,
                                                               HUDTree::kTargetUser, String("Pointer"));
    Button(true, 100, 50);
    EXPECT_EQ(Frame(), std::vector<std::string>({"press 0 0 0", "1000 2000 2500 0 0 -1000"}));
}

// A fresh tree holds no finger: the first frames send nothing, a finger
// down and lifted in the next frame gives begin and change, then change
// and end, with the state and position of slot 0 (slots 1 to 4 empty).
TEST_F(HUDInputTest, TouchSequencesStartFromNoFinger)
{
    const char* all = "\tlog.message ( \"T:change \", a, \" \", b, \" \", c, \" \", d, \" \", e, \" \", f )\n";
    Author({{"Toucher",
             {{"onTouchSequenceBegin", "", "\tlog.message ( \"T:begin\" )\n"},
              {"onTouchSequenceChange", "a, b, c, d, e, f", all},
              {"onTouchSequenceEnd", "", "\tlog.message ( \"T:end\" )\n"}}}});
    ASSERT_FALSE(HasFatalFailure());
    Play({"Toucher"});
    ASSERT_FALSE(HasFatalFailure());
    input->EnableMultiTouchHandling();

    EXPECT_EQ(Frame(), std::vector<std::string>());
    EXPECT_EQ(Frame(), std::vector<std::string>());
    Button(true, 150, 25); // (0.5, 0.5) in the 200 x 100 window
    EXPECT_EQ(Frame(), std::vector<std::string>({"begin", "change 1 0.5 0.5 0 0 0"}));
    Button(false, 150, 25);
    EXPECT_EQ(Frame(), std::vector<std::string>({"change 0 0.5 0.5 0 0 0", "end"}));
    EXPECT_EQ(Frame(), std::vector<std::string>());
}

// With one binding, only that event reaches that model.
TEST_F(HUDInputTest, BoundEventsAloneAreForwarded)
{
    std::vector<Handler> second = {{"onKeyboardKeyDown", "nKey", "\tlog.message ( \"T:B down \", nKey )\n"}};
    Author({{"Recorder", Recorder("A ")}, {"Second", second}});
    ASSERT_FALSE(HasFatalFailure());
    Play({"Recorder", "Second"});
    ASSERT_FALSE(HasFatalFailure());
    HUDTree* tree = game->GetCurrentPlayer()->GetHUDTree();
    ASSERT_NE(tree, nullptr);
    tree->ForwardInputEvent(HUDTree::kEventTypeOnKeyboardKeyDown, INPDevice::kKeySpace, HUDTree::kTargetUser,
                            String("Second"));
    // A model the user does not run, and a main object that does not exist.
    tree->ForwardInputEvent(HUDTree::kEventTypeOnKeyboardKeyDown, INPDevice::kKeySpace, HUDTree::kTargetUser,
                            String("Nobody"));
    tree->ForwardInputEvent(HUDTree::kEventTypeOnMouseButtonDown, 0, HUDTree::kTargetMainObject, String("Recorder"));

    Motion(150, 25);
    Button(true, 150, 25);
    Key(true, SDLK_a, 'a');
    Key(true, SDLK_SPACE, ' ');
    EXPECT_EQ(Frame(), std::vector<std::string>({"B down 36"}));
    Motion(10, 10);
    EXPECT_EQ(Frame(), std::vector<std::string>());

    // A main object without an AI controller hears nothing of its binding
    // (key B), not even through the user's model of that name; the user's
    // own binding of B is forwarded.
    Object* main = Object::GetFactory()->CreateObject(Object::kTypeDummy, 0);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->GetAIController(), nullptr);
    game->GetCurrentPlayer()->SetMainObject(main);
    main->Release();
    tree->ForwardInputEvent(HUDTree::kEventTypeOnKeyboardKeyDown, INPDevice::kKeyA + 1, HUDTree::kTargetMainObject,
                            String("Recorder"));
    tree->ForwardInputEvent(HUDTree::kEventTypeOnKeyboardKeyDown, INPDevice::kKeyA + 1, HUDTree::kTargetUser,
                            String("Second"));
    Key(true, SDLK_b, 'b');
    EXPECT_EQ(Frame(), std::vector<std::string>({"B down 1"}));

    // Reset drops the bindings and forgets the held mouse buttons: the
    // button still held counts as pressed again.
    tree->Reset();
    Key(false, SDLK_SPACE, ' ');
    EXPECT_EQ(Frame(), std::vector<std::string>({"A press 0 -0.9 0.8", "A up 36"}));

    // The key is (type << 24) | filter, the filter whole: a filter's high
    // byte adds to the type, here making a key-down binding of a mouse move.
    tree->ForwardInputEvent(HUDTree::kEventTypeOnMouseMove,
                            ((u32)HUDTree::kEventTypeOnKeyboardKeyDown << 24) | INPDevice::kKeySpace,
                            HUDTree::kTargetUser, String("Second"));
    Key(true, SDLK_SPACE, ' ');
    EXPECT_EQ(Frame(), std::vector<std::string>({"B down 36"}));
}

// A cursor placed by HUDTree::SetCursorPosition is no user move: the frame
// after it sends no onMouseMove, and the next real motion is measured from
// the placed position. Without an initialised device nothing is placed and
// the next real motion is still a move.
TEST_F(HUDInputTest, APlacedCursorIsNoMove)
{
    Author({{"Recorder", Recorder("")}});
    ASSERT_FALSE(HasFatalFailure());
    Play({"Recorder"});
    ASSERT_FALSE(HasFatalFailure());
    HUDTree* tree = game->GetCurrentPlayer()->GetHUDTree();
    ASSERT_NE(tree, nullptr);
    Motion(150, 25);
    Frame();
    Motion(50, 75);
    EXPECT_EQ(Frame(), std::vector<std::string>({"move -0.5 -0.5 -1 -1"}));
    tree->SetCursorPosition(input, Vector2(0.0f, 0.0f));
    EXPECT_EQ(Frame(), std::vector<std::string>());
    EXPECT_EQ(Frame(), std::vector<std::string>());
    Motion(150, 25);
    EXPECT_EQ(Frame(), std::vector<std::string>({"move 0.5 0.5 0.5 0.5"}));
    tree->SetCursorPosition(nullptr, Vector2(0.0f, 0.0f));
    Motion(50, 75);
    EXPECT_EQ(Frame(), std::vector<std::string>({"move -0.5 -0.5 -1 -1"}));
}

// Keyboard handling switched off while a key is down: its press is not
// forwarded again in the frames that follow.
TEST_F(HUDInputTest, KeyEdgesAreClearedWhileTheKeyboardIsOff)
{
    Author({{"Recorder", Recorder("")}});
    ASSERT_FALSE(HasFatalFailure());
    Play({"Recorder"});
    ASSERT_FALSE(HasFatalFailure());
    Key(true, SDLK_RETURN, '\r');
    EXPECT_EQ(Frame(), std::vector<std::string>({"down 35"}));
    input->DisableKeyboardHandling();
    EXPECT_EQ(Frame(), std::vector<std::string>());
    EXPECT_EQ(Frame(), std::vector<std::string>());
    input->EnableKeyboardHandling();
    Key(false, SDLK_RETURN, '\r');
    EXPECT_EQ(Frame(), std::vector<std::string>({"up 35"}));
}

// A HUD action's AI events reach the user's model: the handler name first,
// then the extra arguments (a handle passes as a boolean, an empty slot
// passes nothing); the last press position reaches it as a runtime value.
TEST_F(HUDInputTest, ActionEventsReachTheUserModel)
{
    const std::vector<Handler> menu = {
        {"onHud", "a, b, c, d, e", "\tlog.message ( \"T:hud \", a, \" \", b, \" \", c, \" \", d, \" \", e )\n"}};
    Author({{"Menu", menu}});
    ASSERT_FALSE(HasFatalFailure());
    Play({"Menu"});
    ASSERT_FALSE(HasFatalFailure());
    HUDTree* tree = game->GetCurrentPlayer()->GetHUDTree();
    HUDElement* label = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDAction* action = tree->CreateAction(nullptr);
    auto number = [&](f32 v) {
        u32 bits;
        std::memcpy(&bits, &v, 4);
        action->PushCommandArgument(HUDAction::kArgumentTypeFloat, bits);
    };
    action->BeginCommand(HUDAction::kCommandTypeSendEventToUser);
    action->PushCommandRuntimeArgument(HUDAction::kRuntimeValueCurrentUser);
    action->PushCommandArgumentString("Menu");
    action->PushCommandArgumentString("onHud");
    number(1.5f);
    action->PushCommandArgumentString("two");
    action->PushCommandRuntimeArgument(HUDAction::kRuntimeValueRegister3); // empty: skipped
    action->PushCommandArgument(label);
    action->PushCommandRuntimeArgument(HUDAction::kRuntimeValueLastClickedScreenPointX);
    action->EndCommand();

    Motion(125, 50);
    Button(true, 125, 50); // x = 0.25
    Frame();
    ASSERT_TRUE(action->Start());
    Frame(); // the action runs after the AI step: its message goes out next frame
    EXPECT_EQ(Frame(), std::vector<std::string>({"hud 1.5 two true 250 nil"}));
    // A handle names its element whether or not the element still lives.
    HUDElement* gone = tree->CreateElement(HUDElement::kTypeLabel, nullptr);
    action->ClearProgram();
    action->BeginCommand(HUDAction::kCommandTypeSendEventToUser);
    action->PushCommandRuntimeArgument(HUDAction::kRuntimeValueCurrentUser);
    action->PushCommandArgumentString("Menu");
    action->PushCommandArgumentString("onHud");
    action->PushCommandArgument(gone);
    action->PushCommandArgumentHandle(HUDAction::Handle());
    action->EndCommand();
    tree->DestroyElement(gone);
    ASSERT_TRUE(action->Start());
    Frame();
    EXPECT_EQ(Frame(), std::vector<std::string>({"hud true false nil nil nil"}));

    // A user that is gone: a warning with the model name, and the action
    // goes on with its next command.
    HUDTests::Recorder rec;
    action->ClearProgram();
    action->BeginCommand(HUDAction::kCommandTypeSendEventToUser);
    action->PushCommandArgumentHandle(HUDAction::Handle{HUDAction::kHandleUser, 12345});
    action->PushCommandArgumentString("Menu");
    action->PushCommandArgumentString("onHud");
    action->EndCommand();
    action->BeginCommand(HUDAction::kCommandTypeSetVisible);
    action->PushCommandArgument(label);
    action->PushCommandArgument(HUDAction::kArgumentTypeBoolean, 0);
    action->EndCommand();
    ASSERT_TRUE(action->Start());
    Frame();
    EXPECT_EQ(Frame(), std::vector<std::string>());
    EXPECT_TRUE(rec.HasWarning(5, "Could not send message to ai : \"Menu\""));
    EXPECT_FALSE(label->IsVisible());
}

} // namespace
