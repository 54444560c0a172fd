// The "input" package from scripts and plug-ins: the input device steered
// for the local user (multi-touch, virtual mouse, joypads), nothing for a
// remote one, input routing on the current user's HUD tree, and constants.
#include "ApplicationFixture.h"

#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"

using namespace ScriptAPITests;

namespace {

// Each test drives the package through Eval, Run or Native and then asks the C++ side, the input
// device or the user's HUD tree, whether the call took effect. Scripts reach the user through the
// global U, which SetUp binds after the base fixture is up. Tests that make the user remote set it
// local again at their end.
class InputPackageTest : public PackageFixture
{
protected:
    InputPackageTest() : PackageFixture({"input"}) {}
    void SetUp() override
    {
        PackageFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it is checked
        // here before the kernel is used.
        ASSERT_FALSE(HasFatalFailure());
        device = Kernel::GetInstance()->GetINPDevice();
        ASSERT_NE(device, nullptr);
        SetHandle("U", Handle::kUser, User());
    }
    INPDevice* device = nullptr;
};

TEST_F(InputPackageTest, VirtualMouseAndMultiTouch)
{
    // Both calls answer "true" although one switches off: the result reports success, not the new
    // state.
    EXPECT_EQ(Eval("input.enableVirtualMouse ( U, false )"), "true");
    EXPECT_EQ(Eval("input.enableVirtualMouse ( U, true )"), "true");
    EXPECT_TRUE(device->IsVirtualMouseHandled());
    Run("input.setVirtualMousePosition ( U, 0.25, -0.5 )");
    EXPECT_EQ(device->GetMousePos().x, 0.25f);
    EXPECT_EQ(device->GetMousePos().y, -0.5f);

    // The rows build on each other, so their order matters. Left goes down, middle joins it, left
    // is released and middle stays down through to the last row, where 257 adds right. The second
    // row also shows that the number 1 counts as pressed.
    const struct
    {
        const char* call;
        bool left, right, middle;
    } buttons[] = {
        {"input.setVirtualMouseButtonDown ( U, 0, true )", true, false, false},
        {"input.setVirtualMouseButtonDown ( U, 2, 1 )", true, false, true},
        {"input.setVirtualMouseButtonDown ( U, 0, false )", false, false, true},
        // Past the device's eight buttons: no wrap onto button 0 or 1.
        {"input.setVirtualMouseButtonDown ( U, 8, true )", false, false, true},
        {"input.setVirtualMouseButtonDown ( U, 33, true )", false, false, true},
        // 257 cuts to 1.
        {"input.setVirtualMouseButtonDown ( U, 257, true )", false, true, true},
    };
    for (const auto& b : buttons)
    {
        Run(b.call);
        EXPECT_EQ(device->IsMouseLButtonDown(), b.left) << b.call;
        EXPECT_EQ(device->IsMouseRButtonDown(), b.right) << b.call;
        EXPECT_EQ(device->IsMouseMButtonDown(), b.middle) << b.call;
    }
    std::vector<QovX::AIVariable> out;
    // The native form agrees: out[0] is true while the mode goes off. The count is asserted first
    // because out[0] is read next.
    ASSERT_EQ(Native("input", "enableVirtualMouse", {Hnd(1), Bool(false)}, &out), 1);
    EXPECT_TRUE(out[0].GetBooleanValue());
    EXPECT_FALSE(device->IsVirtualMouseHandled());

    EXPECT_EQ(Eval("input.enableMultiTouch ( U, true )"), "true");
    EXPECT_TRUE(device->IsMultiTouchHandled());
    // A nil flag counts as false, yet the call still succeeds.
    EXPECT_EQ(Eval("input.enableMultiTouch ( U, nil )"), "true");
    EXPECT_FALSE(device->IsMultiTouchHandled());
}

TEST_F(InputPackageTest, JoypadsAndRemoteUsers)
{
    // Index 256 answers like joypad 0, as a value cut to eight bits would, and so does -2. A nil
    // user gets the failure results, 0 and false.
    const struct
    {
        const char* expression;
        const char* value;
    } cases[] = {
        {"input.getJoypadType ( U, 0 )", "3"},
        {"input.getJoypadType ( U, 1 )", "0"},
        {"input.getJoypadType ( U, 256 )", "3"},
        {"input.getJoypadType ( U, -2 )", "3"},
        {"input.getJoypadType ( nil, 0 )", "0"},
        {"input.enableMultiTouch ( nil, true )", "false"},
        {"input.kJoypadTypePhone", "3"},
        {"input.kJoypadButtonPSPR", "6"},
        {"input.kKeyBackspace", "76"},
        {"input.kKeyF12", "55"},
        {"input.kKey9", "65"},
        {"input.kCurrentUser", "255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
    Run("input.setJoypadVibrationsMagnitude ( U, 0, 2.5 ) input.enableJoypadMotionSensors ( U, 0, true )");
    Run("input.enableJoypadIRMotionSensors ( U, 1, true )");

    User()->SetLocal(false);
    EXPECT_EQ(Eval("input.getJoypadType ( U, 0 )"), "0");
    EXPECT_EQ(Eval("input.enableVirtualMouse ( U, true )"), "false");
    EXPECT_FALSE(device->IsVirtualMouseHandled());
    // The checks above are EXPECTs, so this line is reached even when one of them fails.
    User()->SetLocal(true);
}

TEST_F(InputPackageTest, BindEventAddsToTheCurrentUsersTree)
{
    HUDTree* tree = User()->GetHUDTree();
    ASSERT_NE(tree, nullptr);
    // Mappings are counted relative to this value, so any that the tree already holds do not
    // matter.
    const u32 before = tree->GetInputEventMappingCount();
    Run("input.bindEvent ( U, input.kEventTypeOnKeyboardKeyDown, input.kKeyA, input.kCurrentUser, \"Hero\" )");
    EXPECT_EQ(tree->GetInputEventMappingCount(), before + 1);
    // The handle is not read: a remote user's or none still binds.
    User()->SetLocal(false);
    Run("input.bindEvent ( nil, 0, 0, 1, \"Hero\" )");
    User()->SetLocal(true);
    EXPECT_EQ(tree->GetInputEventMappingCount(), before + 2);
}

} // namespace
