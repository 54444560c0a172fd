// HUD action programs and their interpreter, run through the tree's frame
// step: the byte encoding, the argument readers, timed commands and their
// curves, sleeps and pauses, calls with their arguments, handles of
// destroyed targets, commands cut short by the program's end, and AI events
// without a game.
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "HUDTestSupport.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;
using namespace HUDTests;

namespace {

// Builds small HUD action programs, runs them through HUDTree::RunOneFrame and checks the
// elements, timers, registers and call arguments they leave behind. A command is made by
// BeginCommand, its pushed arguments in order, and EndCommand; helpers such as SetVisible and
// Sleep wrap that sequence. Start sets an action running and the frame steps then carry it on.
// Many programs end by hiding a label, so the label's visibility tells whether the run got past
// the command under test.
std::vector<u8> Bytes(const HUDAction* a)
{
    const CommandBuffer& p = a->GetProgram();
    return std::vector<u8>(p.GetData(), p.GetData() + p.GetSize());
}

// Copies the bytes instead of converting the value, and memcpy does so without breaking the
// aliasing rules: 1.0f gives 0x3F800000.
u32 Bits(f32 v)
{
    u32 b;
    std::memcpy(&b, &v, 4);
    return b;
}

// The argument goes in as a raw u32, so the float's bits are passed; a plain conversion would
// store 1.0f as the integer 1.
void PushNumber(HUDAction* a, f32 v)
{
    a->PushCommandArgument(HUDAction::kArgumentTypeFloat, Bits(v));
}

void PushBool(HUDAction* a, bool v)
{
    a->PushCommandArgument(HUDAction::kArgumentTypeBoolean, v ? 1u : 0u);
}

// element, x %, y %, interpolator, ms
void InterpolatePosition(HUDAction* a, HUDElement* e, f32 x, f32 y, f32 interpolator, f32 ms)
{
    // Percentages become tree coordinates when the command runs: 50 is 0.0 and 100 is 1.0, as the
    // tests below expect.
    a->BeginCommand(HUDAction::kCommandTypeInterpolatePosition);
    a->PushCommandArgument(e);
    PushNumber(a, x);
    PushNumber(a, y);
    PushNumber(a, interpolator);
    PushNumber(a, ms);
    a->EndCommand();
}

void SetVisible(HUDAction* a, HUDElement* e, bool visible)
{
    a->BeginCommand(HUDAction::kCommandTypeSetVisible);
    a->PushCommandArgument(e);
    PushBool(a, visible);
    a->EndCommand();
}

// Takes milliseconds, while RunOneFrame and GetElapsedTime count in seconds.
void Sleep(HUDAction* a, f32 ms)
{
    a->BeginCommand(HUDAction::kCommandTypeSleep);
    PushNumber(a, ms);
    a->EndCommand();
}

TEST(HUDActionTest, EncodingOfEveryArgumentKind)
{
    HUDTree tree;
    HUDAction* a = tree.CreateAction(nullptr);
    HUDElement* e = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    a->BeginCommand(HUDAction::kCommandTypeSetLabelText);
    a->PushCommandArgument(e);
    a->PushCommandArgumentString(nullptr);
    a->PushCommandArgumentString("ab");
    PushBool(a, true);
    a->PushCommandArgument(HUDAction::kArgumentTypeBoolean, 7); // any non-zero value is 1
    PushNumber(a, 1.0f);
    a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueRegister2);
    a->PushCommandArgument(99, 5); // a kind of no meaning appends nothing
    a->EndCommand();

    const u64 id = e->GetID();
    // The command's type byte, then the handle: its kind 10, a 1 because it is not null, and the
    // eight bytes of the ID, lowest first.
    std::vector<u8> want = {29, 10, 1};
    for (u32 i = 0; i < 8; ++i)
        want.push_back((u8)(id >> (8 * i)));
    // In order: a null string with length 0; "ab" with length 3, which counts the terminator; two
    // booleans, each a kind and a value; 1.0f as kind 8 and its four bytes; the runtime value as
    // kind 11 and its number; and 255, which closes the command.
    const std::vector<u8> rest = {9, 0, 0, 0, 0,     9, 3, 0, 0, 0, 'a', 'b', 0, 1, 1, 1, 1,
                                  8, 0, 0, 0x80, 0x3F, 11, 16, 255};
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(Bytes(a), want);

    // A handle of another tree is pushed as a null handle.
    HUDTree other;
    HUDElement* foreign = other.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDAction* b = tree.CreateAction(nullptr);
    b->BeginCommand(HUDAction::kCommandTypeSetVisible);
    b->PushCommandArgument(foreign);
    b->EndCommand();
    // A null handle keeps its full width, a 0 mark and eight zero ID bytes, so a reader steps over
    // it as over any other handle.
    EXPECT_EQ(Bytes(b), std::vector<u8>({4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}));
}

TEST(HUDActionTest, PushingIntoAClosedActionIsRefused)
{
    HUDTree tree;
    HUDAction* a = tree.CreateAction(nullptr);
    std::vector<std::pair<int, std::string>> messages;
    // The lambda captures nothing, which lets it serve as a plain function pointer. It reaches the
    // local vector through this static pointer instead.
    static std::vector<std::pair<int, std::string>>* sink = nullptr;
    sink = &messages;
    Log::SetMessageCallback([](int c, const char* t) { sink->emplace_back(c, t); });
    EXPECT_FALSE(a->PushCommandArgumentString("x")); // nothing begun yet
    a->BeginCommand(HUDAction::kCommandTypeSleep);
    PushNumber(a, 10.0f);
    a->EndCommand();
    // A copy of the program, to show that a refused push leaves no bytes behind.
    const std::vector<u8> before = Bytes(a);
    EXPECT_FALSE(a->PushCommandArgument(HUDAction::kArgumentTypeFloat, 0));
    EXPECT_FALSE(a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueCurrentUser));
    EXPECT_FALSE(a->PushCommandArgument(a));
    // Detached before messages goes out of scope, since the callback would otherwise write through
    // a dangling pointer.
    Log::SetMessageCallback(nullptr);
    EXPECT_EQ(Bytes(a), before);
    // One refused push before the first command and three after the last one ended.
    ASSERT_EQ(messages.size(), 4u);
    for (const auto& m : messages)
        EXPECT_EQ(m, std::make_pair(5, std::string("HUD : Trying to push an argument into a locked action...")));
}

TEST(HUDActionTest, ReadersConsumeOneArgumentWhateverItsKind)
{
    HUDTree tree;
    HUDAction* a = tree.CreateAction(nullptr);
    // The registers are filled before PrepareCall and read after it, so preparing a call must
    // leave them alone.
    a->RegisterSet_String(2, "reg");
    a->RegisterSet_Number(1, 3.5f);
    a->BeginCommand(HUDAction::kCommandTypeSleep);
    PushNumber(a, -1.0f);                                       // boolean: false (not > 0)
    PushNumber(a, 0.5f);                                        // boolean: true
    a->PushCommandArgumentString(nullptr);                      // string: null
    a->PushCommandArgumentString("text");                       // number: 0
    PushBool(a, true);                                          // number: 1
    a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueRegister2); // string "reg"
    a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueRegister1); // boolean: false (a number)
    a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueRegister1); // number 3.5
    a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueCurrentUser); // a handle, null without a game
    a->EndCommand();
    a->PrepareCall();
    // Past the type byte.
    a->GetProgram().SetReadOffset(1);
    // Checking the type consumes nothing: the read that follows still gets the same argument. The
    // reads below must keep the order of the pushes above.
    EXPECT_EQ(a->CommandCheck_Type(nullptr), HUDAction::kKindNumber);
    EXPECT_FALSE(a->CommandRead_Boolean(nullptr));
    EXPECT_TRUE(a->CommandRead_Boolean(nullptr));
    EXPECT_EQ(a->CommandCheck_Type(nullptr), HUDAction::kKindString);
    EXPECT_EQ(a->CommandRead_String(nullptr), nullptr);
    // The string "text" yields 0 and is consumed all the same, so the next read finds the boolean.
    EXPECT_EQ(a->CommandRead_Number(nullptr), 0.0f);
    EXPECT_EQ(a->CommandRead_Number(nullptr), 1.0f);
    // A runtime argument reports the kind of the value it stands for, here the string in register
    // 2.
    EXPECT_EQ(a->CommandCheck_Type(nullptr), HUDAction::kKindString);
    EXPECT_STREQ(a->CommandRead_String(nullptr), "reg");
    // A number coming from a register is not converted to a boolean: 3.5 reads as false here,
    // while the literal 0.5 above read as true.
    EXPECT_FALSE(a->CommandRead_Boolean(nullptr));
    EXPECT_EQ(a->CommandRead_Number(nullptr), 3.5f);
    EXPECT_EQ(a->CommandCheck_Type(nullptr), HUDAction::kKindHandle);
    EXPECT_TRUE(a->CommandRead_Pointer(nullptr).IsNull());
    EXPECT_EQ(a->CommandCheck_Type(nullptr), HUDAction::kKindEndOfCommand);
    EXPECT_FALSE(a->HasReadPastEnd());
    // At the end of the command a reader consumes nothing.
    EXPECT_EQ(a->CommandRead_Number(nullptr), 0.0f);
    // The offset stays on the closing 255, the program's last byte, so further reads cannot run
    // into a following command.
    EXPECT_EQ(a->GetProgram().GetReadOffset(), a->GetProgram().GetSize() - 1);
}

struct Fixture
{
    // Must stay the first member: members are initialised in order of declaration, and the two
    // below are created from the tree.
    HUDTree tree;
    HUDElement* e = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDAction* a = tree.CreateAction(nullptr);
};

TEST(HUDActionTest, LinearInterpolationStepsThenLandsExactly)
{
    Fixture f;
    f.e->SetPosition(Vector2(0.0f, 0.0f));
    InterpolatePosition(f.a, f.e, 100.0f, 50.0f, HUDAction::kInterpolatorTypeLinear, 1000.0f);
    SetVisible(f.a, f.e, false);
    ASSERT_TRUE(f.a->Start());
    // The way from 0 to 1 takes 1000 ms, so a frame of 0.25 s covers a quarter of it.
    const f32 expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (f32 x : expected)
    {
        f.tree.RunOneFrame(0.25f);
        EXPECT_NEAR(f.e->GetPosition().x, x, 1e-6f);
        EXPECT_EQ(f.e->GetPosition().y, 0.0f);
        EXPECT_TRUE(f.e->IsVisible()); // still on the interpolation
        EXPECT_TRUE(f.a->IsRunning());
    }
    // Four frames have used up the duration, but the command is left on the step after. That step
    // sets the target itself, hence the exact comparison instead of a tolerance.
    f.tree.RunOneFrame(0.25f);
    EXPECT_EQ(f.e->GetPosition().x, 1.0f);
    EXPECT_FALSE(f.e->IsVisible()); // the next command ran in the same frame
    EXPECT_FALSE(f.a->IsRunning());
}

TEST(HUDActionTest, SpringOvershootsAndEndsExactly)
{
    Fixture f;
    // The way runs from -1 to 1, a length of 2, so the 1.02 checked below is an overshoot of one
    // hundredth of it.
    f.e->SetPosition(Vector2(-1.0f, 0.0f));
    InterpolatePosition(f.a, f.e, 100.0f, 50.0f, HUDAction::kInterpolatorTypeSpring1, 1000.0f);
    ASSERT_TRUE(f.a->Start());
    f32 highest = -1.0f;
    u32 frames = 0;
    // The limit of 200 frames keeps a spring that never ends from hanging the test.
    while (f.a->IsRunning() && frames < 200)
    {
        f.tree.RunOneFrame(0.02f);
        highest = std::fmax(highest, f.e->GetPosition().x);
        ++frames;
    }
    EXPECT_GT(highest, 1.02f);
    EXPECT_EQ(f.e->GetPosition().x, 1.0f);
    // 1000 ms in steps of 0.02 s need at least 50 frames, so the overshoot did not end the command
    // early.
    EXPECT_GE(frames, 50u);
}

TEST(HUDActionTest, TimedCommandsWithoutAWay)
{
    // Already at the target: no wait at all. An unknown curve: no move
    // until the duration is over, then the target.
    Fixture f;
    // Equal to the target of 100 % and 50 %, so there is no distance to cover and the 1000 ms are
    // skipped.
    f.e->SetPosition(Vector2(1.0f, 0.0f));
    InterpolatePosition(f.a, f.e, 100.0f, 50.0f, HUDAction::kInterpolatorTypeLinear, 1000.0f);
    SetVisible(f.a, f.e, false);
    ASSERT_TRUE(f.a->Start());
    f.tree.RunOneFrame(0.01f);
    EXPECT_FALSE(f.e->IsVisible());
    EXPECT_FALSE(f.a->IsRunning());

    Fixture g;
    g.e->SetPosition(Vector2(0.0f, 0.0f));
    // 42 is no known curve. Two frames of 0.25 s use up the 500 ms without a move, and the third
    // puts the element on its target.
    InterpolatePosition(g.a, g.e, 100.0f, 50.0f, 42.0f, 500.0f);
    ASSERT_TRUE(g.a->Start());
    g.tree.RunOneFrame(0.25f);
    g.tree.RunOneFrame(0.25f);
    EXPECT_EQ(g.e->GetPosition().x, 0.0f);
    g.tree.RunOneFrame(0.25f);
    EXPECT_EQ(g.e->GetPosition().x, 1.0f);
    EXPECT_FALSE(g.a->IsRunning());

    // Opacity steps are bytes: a 100 ms fade from 255 to 0 in 25 ms frames.
    Fixture h;
    h.a->BeginCommand(HUDAction::kCommandTypeInterpolateOpacity);
    h.a->PushCommandArgument(h.e);
    PushNumber(h.a, 0.0f);
    PushNumber(h.a, HUDAction::kInterpolatorTypeLinear);
    PushNumber(h.a, 100.0f);
    h.a->EndCommand();
    // The fade starts from the opacity found when the command runs, not when it was built.
    h.e->SetOpacity(255);
    ASSERT_TRUE(h.a->Start());
    h.tree.RunOneFrame(0.025f);
    EXPECT_EQ(h.e->GetOpacity(), 191); // 255 - 63.75, the fraction dropped
}

// The factor is the share of the remaining way to cover between two moments, not the share of the
// whole way. Arguments are the curve, the time before the step, the time after it, and the
// duration.
TEST(HUDActionTest, DeltaFactorCurves)
{
    EXPECT_FLOAT_EQ(HUDAction::ComputeDeltaFactor(1, 0.0f, 0.25f, 1.0f), 0.25f);
    // At 0.25 a linear move has 0.75 of its way left and this step covers 0.25 of the whole, which
    // is a third of the rest: 0.25 + 0.75 / 3 = 0.5.
    EXPECT_FLOAT_EQ(HUDAction::ComputeDeltaFactor(1, 0.25f, 0.5f, 1.0f), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(HUDAction::ComputeDeltaFactor(2, 0.0f, 0.5f, 1.0f), 0.25f);
    EXPECT_FLOAT_EQ(HUDAction::ComputeDeltaFactor(5, 0.0f, 0.25f, 1.0f), 0.5f);
    // A factor of 0 leaves the value where it is.
    EXPECT_EQ(HUDAction::ComputeDeltaFactor(14, 0.0f, 0.5f, 1.0f), 0.0f);
    EXPECT_EQ(HUDAction::ComputeDeltaFactor(1, 0.0f, 0.5f, 0.0f), 0.0f); // no duration
}

TEST(HUDActionTest, PauseDuringASleepFreezesItsTime)
{
    Fixture f;
    Sleep(f.a, 1000.0f);
    SetVisible(f.a, f.e, false);
    ASSERT_TRUE(f.a->Start());
    f.tree.RunOneFrame(0.5f);
    EXPECT_FLOAT_EQ(f.a->GetElapsedTime(), 0.5f);
    f.tree.PauseAllActions();
    // Two seconds pass here, twice the sleep's length; had they counted, the label would be hidden
    // after the resume.
    for (int i = 0; i < 4; ++i)
        f.tree.RunOneFrame(0.5f);
    EXPECT_FLOAT_EQ(f.a->GetElapsedTime(), 0.5f);
    EXPECT_TRUE(f.e->IsVisible());
    f.tree.ResumeAllActions();
    f.tree.RunOneFrame(0.25f);
    f.tree.RunOneFrame(0.25f); // the full second has now passed
    EXPECT_TRUE(f.e->IsVisible());
    // The sleep reached its full second on the step before but is left on the next one, even when
    // that step has no length.
    f.tree.RunOneFrame(0.0f);
    EXPECT_FALSE(f.e->IsVisible());
    EXPECT_FALSE(f.a->IsRunning());
}

TEST(HUDActionTest, CallPassesAtMostFourArgumentsAndWaits)
{
    Fixture f;
    HUDAction* callee = f.tree.CreateAction(nullptr);
    Sleep(callee, 500.0f);
    // The arguments are the target, the wait flag, then the values to hand over. Six values are
    // pushed and four arrive; 5 and 6 are dropped.
    f.a->BeginCommand(HUDAction::kCommandTypeCallAction);
    f.a->PushCommandArgument(callee);
    PushBool(f.a, true);
    PushNumber(f.a, 1.0f);
    f.a->PushCommandArgumentString("two");
    PushBool(f.a, true);
    f.a->PushCommandArgument(f.e);
    PushNumber(f.a, 5.0f);
    PushNumber(f.a, 6.0f);
    f.a->EndCommand();
    SetVisible(f.a, f.e, false);
    ASSERT_TRUE(f.a->Start());

    f.tree.RunOneFrame(0.25f);
    // An ASSERT, because the lines below use the four arguments without a null check.
    ASSERT_EQ(callee->GetCallArgumentCount(), 4u);
    EXPECT_EQ(callee->GetCallArgument(0)->fNumber, 1.0f);
    EXPECT_STREQ(callee->GetCallArgument(1)->GetString(), "two");
    EXPECT_TRUE(callee->GetCallArgument(2)->bBoolean);
    EXPECT_EQ(callee->GetCallArgument(3)->iKind, HUDAction::kKindHandle);
    // The element travels as a handle, and the callee finds it again through the tree they share.
    EXPECT_EQ(callee->ResolveElement(callee->GetCallArgument(3)->oHandle), f.e);
    EXPECT_TRUE(f.a->IsWaiting());
    EXPECT_TRUE(callee->IsRunning());
    f.tree.RunOneFrame(0.25f);
    f.tree.RunOneFrame(0.25f); // the callee's sleep ends; the caller saw it running
    EXPECT_TRUE(f.e->IsVisible());
    // The caller has its turn before the callee in a step, so it notices the end of the callee's
    // run one step later.
    f.tree.RunOneFrame(0.25f);
    EXPECT_FALSE(f.e->IsVisible());
    EXPECT_FALSE(f.a->IsRunning());
    EXPECT_EQ(callee->GetCallArgumentCount(), 4u); // kept after its run

    // A call with wait to an action already running waits for that run
    // without restarting it.
    Fixture r;
    HUDAction* busy = r.tree.CreateAction(nullptr);
    Sleep(busy, 1000.0f);
    // Started ahead of the caller, so it also runs ahead of it, and the caller can go on in the
    // very step in which this one ends.
    ASSERT_TRUE(busy->Start());
    r.tree.RunOneFrame(0.5f);
    r.a->BeginCommand(HUDAction::kCommandTypeCallAction);
    r.a->PushCommandArgument(busy);
    PushBool(r.a, true);
    r.a->EndCommand();
    SetVisible(r.a, r.e, false);
    ASSERT_TRUE(r.a->Start());
    r.tree.RunOneFrame(0.25f);
    EXPECT_FLOAT_EQ(busy->GetElapsedTime(), 0.75f); // not restarted
    r.tree.RunOneFrame(0.25f);
    EXPECT_TRUE(r.e->IsVisible());
    r.tree.RunOneFrame(0.25f); // busy ends, the caller goes on behind it
    EXPECT_FALSE(busy->IsRunning());
    EXPECT_FALSE(r.e->IsVisible());

    // A call with wait to the running action itself waits for ever.
    Fixture g;
    g.a->BeginCommand(HUDAction::kCommandTypeCallAction);
    g.a->PushCommandArgument(g.a);
    // The wait flag is what holds the action: its run would have to end before the wait does. The
    // same call to itself with false goes on at once, as the next test shows.
    PushBool(g.a, true);
    g.a->EndCommand();
    SetVisible(g.a, g.e, false);
    ASSERT_TRUE(g.a->Start());
    for (int i = 0; i < 10; ++i)
        g.tree.RunOneFrame(1.0f);
    EXPECT_TRUE(g.a->IsRunning());
    EXPECT_TRUE(g.e->IsVisible());
}

TEST(HUDActionTest, CallThatDoesNotWaitGoesOnWithTheNextCommand)
{
    // The command after the call runs in the same frame, whatever the
    // target; a wait on a target that cannot run does not hold the caller.
    enum Target { kIdle, kNull, kSelf };
    // extras is the number of values pushed behind the wait flag.
    const struct { Target target; bool wait; int extras; } cases[] = {
        {kIdle, false, 0}, {kIdle, false, 2}, {kNull, false, 0},
        {kNull, false, 3}, {kNull, true, 1},  {kSelf, false, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.target << " wait " << c.wait << " extras " << c.extras);
        Fixture f;
        HUDAction* callee = f.tree.CreateAction(nullptr);
        Sleep(callee, 500.0f);
        f.a->BeginCommand(HUDAction::kCommandTypeCallAction);
        if (c.target == kIdle)
            f.a->PushCommandArgument(callee);
        else if (c.target == kSelf)
            f.a->PushCommandArgument(f.a);
        else
            f.a->PushCommandArgument((HUDAction*)nullptr);
        PushBool(f.a, c.wait);
        // The caller has to consume these even when there is no target to receive them; otherwise
        // it would take a leftover argument for the next command and not reach the SetVisible.
        for (int i = 0; i < c.extras; ++i)
            PushNumber(f.a, (f32)i);
        f.a->EndCommand();
        SetVisible(f.a, f.e, false);
        ASSERT_TRUE(f.a->Start());
        f.tree.RunOneFrame(0.1f);
        EXPECT_FALSE(f.e->IsVisible());
        // This holds for the call to itself too: the action finishes its run and is not started
        // again by its own call.
        EXPECT_FALSE(f.a->IsRunning());
        // In the other rows the callee exists but is not named by the call, so it must stay idle.
        EXPECT_EQ(callee->IsRunning(), c.target == kIdle);
    }
}

TEST(HUDActionTest, RuntimeArgumentsOfTheCaller)
{
    // The callee reads its call argument as the element to hide, and an
    // empty slot among the extras passes as an empty one.
    Fixture f;
    HUDAction* callee = f.tree.CreateAction(nullptr);
    callee->BeginCommand(HUDAction::kCommandTypeSetVisible);
    // Stands where an element handle is expected; the real target is looked up when the command
    // runs.
    callee->PushCommandRuntimeArgument(HUDAction::kRuntimeValueCallArgument0);
    PushBool(callee, false);
    callee->EndCommand();
    f.a->BeginCommand(HUDAction::kCommandTypeCallAction);
    f.a->PushCommandArgument(callee);
    PushBool(f.a, false);
    f.a->PushCommandArgument(f.e);
    f.a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueRegister3); // empty
    f.a->EndCommand();
    ASSERT_TRUE(f.a->Start());
    f.tree.RunOneFrame(0.1f);
    EXPECT_FALSE(f.e->IsVisible());
    // The empty register takes up a place of its own, so arguments behind it would keep their
    // positions.
    EXPECT_EQ(callee->GetCallArgumentCount(), 2u);
    EXPECT_EQ(callee->GetCallArgument(1)->iKind, HUDAction::kKindEmpty);
}

TEST(HUDActionTest, CallArgumentsFromOutside)
{
    Fixture f;
    // Registers and call arguments are kept apart: call argument 0 below is the string, not this
    // number.
    f.a->RegisterSet_Number(0, 1.0f);
    EXPECT_TRUE(f.a->AddCallArgument_String("\"quoted\""));
    EXPECT_TRUE(f.a->AddCallArgument_Boolean(true));
    EXPECT_TRUE(f.a->AddCallArgument_Number(2.5f));
    // A null string is a real argument: it is counted and has the string kind with a null pointer
    // as its text.
    EXPECT_TRUE(f.a->AddCallArgument_String(nullptr));
    // The limit is four, so the fifth is refused and the count does not change.
    EXPECT_FALSE(f.a->AddCallArgument_Number(9.0f));
    EXPECT_EQ(f.a->GetCallArgumentCount(), 4u);
    EXPECT_STREQ(f.a->GetCallArgument(0)->GetString(), "\"quoted\"");
    EXPECT_EQ(f.a->GetCallArgument(3)->iKind, HUDAction::kKindString);
    EXPECT_EQ(f.a->GetCallArgument(3)->GetString(), nullptr);
    // The program reads them as runtime values; a start keeps them.
    f.a->BeginCommand(HUDAction::kCommandTypeSetVisible);
    f.a->PushCommandArgument(f.e);
    f.a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueCallArgument1);
    f.a->EndCommand();
    f.a->BeginCommand(HUDAction::kCommandTypeSetOpacity);
    f.a->PushCommandArgument(f.e);
    f.a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueCallArgument2);
    f.a->EndCommand();
    // Hidden beforehand, so that the true in call argument 1 has a visible effect.
    f.e->SetVisible(false);
    ASSERT_TRUE(f.a->Start());
    f.tree.RunOneFrame(0.1f);
    EXPECT_TRUE(f.e->IsVisible());
    // 2.5 is cut to the whole number 2 on its way to the opacity byte.
    EXPECT_EQ(f.e->GetOpacity(), 2);
    f.a->ClearCallArguments();
    EXPECT_EQ(f.a->GetCallArgumentCount(), 0u);
}

TEST(HUDActionTest, DestroyedTargetsResolveToNothing)
{
    Fixture f;
    HUDElement* gone = f.tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDTimer* timer = f.tree.CreateTimer(nullptr);
    // The program holds the target's ID rather than its address, so destroying the element
    // afterwards leaves a handle that resolves to nothing and the command has no effect.
    SetVisible(f.a, gone, false);
    f.a->BeginCommand(HUDAction::kCommandTypeStartTimer);
    f.a->PushCommandArgument(timer);
    f.a->EndCommand();
    SetVisible(f.a, f.e, false);
    f.tree.DestroyElement(gone);
    f.tree.DestroyTimer(timer);
    // Newer objects never take the identities of the destroyed ones.
    HUDElement* newer = f.tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDTimer* newerTimer = f.tree.CreateTimer(nullptr);
    ASSERT_TRUE(f.a->Start());
    f.tree.RunOneFrame(0.1f);
    // A new label starts visible; it would be hidden here if it had inherited the destroyed
    // element's ID.
    EXPECT_TRUE(newer->IsVisible());
    EXPECT_FALSE(newerTimer->IsRunning());
    EXPECT_FALSE(f.e->IsVisible()); // the commands after still ran
}

TEST(HUDActionTest, ACommandCutShortEndsTheRun)
{
    Fixture f;
    SetVisible(f.a, f.e, false);
    HUDElement* second = f.tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    f.a->BeginCommand(HUDAction::kCommandTypeSetVisible);
    f.a->PushCommandArgument(second);
    PushBool(f.a, false); // never ended: a script is still building it
    ASSERT_TRUE(f.a->Start());
    f.tree.RunOneFrame(0.1f);
    EXPECT_FALSE(f.e->IsVisible());
    // Both arguments were there and only the closing byte was missing, yet the command had no
    // effect: it acts only when it is complete.
    EXPECT_TRUE(second->IsVisible());
    EXPECT_FALSE(f.a->IsRunning());
    // Once ended, a new run completes it.
    f.a->EndCommand();
    // Shown again, so that the second run has to hide it anew from the program's start.
    f.e->SetVisible(true);
    ASSERT_TRUE(f.a->Start());
    f.tree.RunOneFrame(0.1f);
    EXPECT_FALSE(f.e->IsVisible());
    EXPECT_FALSE(second->IsVisible());

    // A string whose length runs past the program, bytes of no command.
    Fixture g;
    // The last string announces 0x0000FFFF, that is 65535 bytes, while a single 'a' follows.
    const u8 bytes[] = {0, 1, 200, 29, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0xFF, 0xFF, 0, 0, 'a'};
    // Added straight to the program, since BeginCommand and the push methods would not write such
    // bytes.
    g.a->GetProgram().AddData(sizeof(bytes), bytes);
    ASSERT_TRUE(g.a->Start());
    g.tree.RunOneFrame(0.1f);
    EXPECT_FALSE(g.a->IsRunning());
}

TEST(HUDActionTest, ElementCommands)
{
    Fixture f;
    // The second argument is the element's tag, read back below through CopyTagToRegister.
    HUDElement* edit = f.tree.CreateElement(HUDElement::kTypeEdit, "menu.name");
    HUDElement* list = f.tree.CreateElement(HUDElement::kTypeList, nullptr);
    list->ListAddItem(String("first"), nullptr);
    list->ListAddItem(String("second"), nullptr);
    list->ListSetItemTextAt(1, 1, String("cell"));
    list->ListSelectItemAt(1, true);
    edit->EditSetText(String("typed"));
    HUDAction* a = f.a;
    // Opens a command and pushes its target, leaving the other arguments and EndCommand to the
    // caller.
    auto begin = [&](u8 type, HUDElement* e) {
        a->BeginCommand(type);
        a->PushCommandArgument(e);
    };
    begin(HUDAction::kCommandTypeSetBackgroundColor, f.e);
    for (f32 c : {255.0f, 128.0f, 300.0f, -4.0f})
        PushNumber(a, c);
    a->EndCommand();
    begin(HUDAction::kCommandTypeSetSize, f.e);
    PushNumber(a, 50.0f);
    PushNumber(a, 25.0f);
    a->EndCommand();
    begin(HUDAction::kCommandTypeSetWidth, f.e);
    PushNumber(a, 10.0f);
    a->EndCommand();
    begin(HUDAction::kCommandTypeSetRotation, f.e);
    PushNumber(a, 180.0f);
    a->EndCommand();
    begin(HUDAction::kCommandTypeSetLabelText, f.e);
    a->PushCommandArgumentString("hello");
    a->EndCommand();
    begin(HUDAction::kCommandTypeSetButtonText, f.e); // a label is no button
    a->PushCommandArgumentString("nope");
    a->EndCommand();
    begin(HUDAction::kCommandTypeCopyEditTextToRegister, edit);
    PushNumber(a, 0.0f);
    a->EndCommand();
    begin(HUDAction::kCommandTypeCopyTagToRegister, edit);
    PushNumber(a, 1.0f);
    a->EndCommand();
    // The first two numbers pick the item and the column, both 1, where "cell" was set; the last
    // is the register that receives the text.
    begin(HUDAction::kCommandTypeCopyListItemTextToRegister, list);
    PushNumber(a, 1.0f);
    PushNumber(a, 1.0f);
    PushNumber(a, 2.0f);
    a->EndCommand();
    begin(HUDAction::kCommandTypeCopyListLastSelectedItemToRegister, list);
    PushNumber(a, 3.0f);
    a->EndCommand();
    begin(HUDAction::kCommandTypeCopySliderValueToRegister, list); // not a slider
    PushNumber(a, 260.0f); // byte 4: no register
    a->EndCommand();
    ASSERT_TRUE(a->Start());
    f.tree.RunOneFrame(0.1f);

    // 255 and 128 give FF and 80. 300 keeps its low byte, 300 - 256 = 44 or 2C, and -4 ends as 00.
    EXPECT_EQ(f.e->GetBackgroundColor().GetValue(), 0xFF802C00u);
    // SetSize made the width 1.0 from 50 %, then SetWidth replaced it by 0.2 from 10 % and left
    // the height of 0.5 from 25 % alone.
    EXPECT_FLOAT_EQ(f.e->GetSize().x, 0.2f);
    EXPECT_FLOAT_EQ(f.e->GetSize().y, 0.5f);
    // The command takes degrees and the element keeps radians: 180 becomes pi.
    EXPECT_FLOAT_EQ(f.e->GetRotation(), 3.1415927f);
    // The button command came later and did not overwrite the label's text.
    EXPECT_STREQ(f.e->GetText().CStr(), "hello");
    EXPECT_STREQ(a->GetRegister(0)->GetString(), "typed");
    EXPECT_STREQ(a->GetRegister(1)->GetString(), "menu.name");
    EXPECT_STREQ(a->GetRegister(2)->GetString(), "cell");
    // The selected item is copied as its index, a number, where the other three registers received
    // strings.
    EXPECT_EQ(a->GetRegister(3)->iKind, HUDAction::kKindNumber);
    EXPECT_EQ(a->GetRegister(3)->fNumber, 1.0f);
}

TEST(HUDActionTest, EventsWithoutAGameWarnAndGoOn)
{
    Fixture f;
    // Must exist before the frame runs, to catch the warnings logged during it.
    Recorder rec;
    f.a->BeginCommand(HUDAction::kCommandTypeSendEventToUser);
    f.a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueCurrentUser);
    f.a->PushCommandArgumentString("Menu");
    f.a->PushCommandArgumentString("onOpen");
    PushNumber(f.a, 1.0f);
    f.a->EndCommand();
    f.a->BeginCommand(HUDAction::kCommandTypeSendEventToObject);
    f.a->PushCommandRuntimeArgument(HUDAction::kRuntimeValueCurrentUserMainObject);
    // A null name is not an error in itself: it shows as "nil" in the warning.
    f.a->PushCommandArgumentString(nullptr);
    f.a->PushCommandArgumentString("onOpen");
    f.a->EndCommand();
    SetVisible(f.a, f.e, false);
    ASSERT_TRUE(f.a->Start());
    f.tree.RunOneFrame(0.1f);
    EXPECT_TRUE(rec.HasWarning(5, "Could not send message to ai : \"Menu\""));
    EXPECT_TRUE(rec.HasWarning(5, "Could not send message to ai : \"nil\""));
    // A failed send does not end the run, so the last command is still carried out.
    EXPECT_FALSE(f.e->IsVisible());
}

// Within one frame step, an action called by one ahead of it runs in that
// step, and one it stops (deferred) further down the running list does not.
TEST(HUDActionTest, ActionsCalledOrStoppedDuringTheStep)
{
    Fixture f;
    HUDElement* other = f.tree.CreateElement(HUDElement::kTypeLabel, nullptr);
    HUDAction* called = f.tree.CreateAction(nullptr);
    SetVisible(called, f.e, false);
    HUDAction* stopped = f.tree.CreateAction(nullptr);
    SetVisible(stopped, other, false);
    f.a->BeginCommand(HUDAction::kCommandTypeCallAction);
    f.a->PushCommandArgument(called);
    PushBool(f.a, false);
    f.a->EndCommand();
    f.a->BeginCommand(HUDAction::kCommandTypeStopAction);
    f.a->PushCommandArgument(stopped);
    f.a->EndCommand();
    // Started before the action it stops, so the stop command runs ahead of that action's turn.
    ASSERT_TRUE(f.a->Start());
    ASSERT_TRUE(stopped->Start());
    f.tree.RunOneFrame(0.1f);
    EXPECT_FALSE(f.e->IsVisible());
    // Still visible, so the stopped action ran none of its commands in this step.
    EXPECT_TRUE(other->IsVisible());
    // The stop was put off during the step but has taken effect by its end, and the two other
    // actions have finished.
    EXPECT_EQ(f.tree.GetRunningActionCount(), 0u);
}

TEST(HUDActionTest, TimersAndStoppingActions)
{
    Fixture f;
    HUDTimer* timer = f.tree.CreateTimer(nullptr);
    HUDAction* other = f.tree.CreateAction(nullptr);
    // Ten seconds of sleep against a step of 0.1 s, so the action cannot have ended on its own
    // when the test finds it stopped.
    Sleep(other, 10000.0f);
    f.a->BeginCommand(HUDAction::kCommandTypeStartTimer);
    f.a->PushCommandArgument(timer);
    f.a->EndCommand();
    f.a->BeginCommand(HUDAction::kCommandTypeStopAction);
    f.a->PushCommandArgument(other);
    f.a->EndCommand();
    f.a->BeginCommand(HUDAction::kCommandTypeSetCursorVisible);
    PushBool(f.a, false);
    f.a->EndCommand();
    ASSERT_TRUE(other->Start());
    ASSERT_TRUE(f.a->Start());
    f.tree.RunOneFrame(0.1f);
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_FALSE(f.tree.IsCursorVisible());
    EXPECT_FALSE(other->IsRunning()); // left the running list at the step's end
}

} // namespace
