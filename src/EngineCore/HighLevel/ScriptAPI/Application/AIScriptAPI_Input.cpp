// The "input" package: key, joypad and event constants, and the steering of
// the input device for a local user (multi-touch, the virtual mouse, joypad
// sensors and vibration), plus the old explicit routing of input events to
// AI models. A user handle that does not resolve fails before the body; a
// remote user fails in it: either way the row's empty result.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The device, for a local user only.
INPDevice* DeviceFor(GamePlayer* user)
{
    return user->IsLocal() ? Kernel::GetInstance()->GetINPDevice() : nullptr;
}

} // namespace

bool InputEnableMultiTouch(ScriptCall&, GamePlayer* user, bool enable, bool& rOK)
{
    INPDevice* device = DeviceFor(user);
    if (!device)
        return false;
    if (enable)
        rOK = device->EnableMultiTouchHandling();
    else
    {
        device->DisableMultiTouchHandling();
        rOK = true;
    }
    return true;
}

bool InputEnableVirtualMouse(ScriptCall&, GamePlayer* user, bool enable, bool& rOK)
{
    INPDevice* device = DeviceFor(user);
    if (!device)
        return false;
    if (enable)
        rOK = device->EnableVirtualMouseHandling();
    else
    {
        device->DisableVirtualMouseHandling();
        rOK = true;
    }
    return true;
}

bool InputSetVirtualMousePosition(ScriptCall&, GamePlayer* user, f32 x, f32 y)
{
    INPDevice* device = DeviceFor(user);
    if (device)
        device->SetVirtualMousePos(Vector2(x, y));
    return device != nullptr;
}

// The device keeps eight buttons: a larger number would wrap onto another
// button, so it changes nothing.
bool InputSetVirtualMouseButtonDown(ScriptCall&, GamePlayer* user, u32 button, bool down)
{
    INPDevice* device = DeviceFor(user);
    if (device && (button & 0xFF) < 8)
        device->SetVirtualMouseButtonState((u8)button, down);
    return device != nullptr;
}

bool InputGetJoypadType(ScriptCall&, GamePlayer* user, u32 joypad, f32& rType)
{
    INPDevice* device = DeviceFor(user);
    if (!device)
        return false;
    rType = (f32)device->GetJoypadType((u8)joypad);
    return true;
}

bool InputEnableJoypadMotionSensors(ScriptCall&, GamePlayer* user, u32 joypad, bool enable)
{
    INPDevice* device = DeviceFor(user);
    if (device)
        device->EnableJoypadMotionSensors((u8)joypad, enable);
    return device != nullptr;
}

bool InputEnableJoypadIRMotionSensors(ScriptCall&, GamePlayer* user, u32 joypad, bool enable)
{
    INPDevice* device = DeviceFor(user);
    if (device)
        device->EnableJoypadIRMotionSensors((u8)joypad, enable);
    return device != nullptr;
}

bool InputSetJoypadVibrationsMagnitude(ScriptCall&, GamePlayer* user, u32 joypad, f32 magnitude)
{
    INPDevice* device = DeviceFor(user);
    if (!device)
        return false;
    const f32 m = !(magnitude >= -1.0f) ? -1.0f : (magnitude > 1.0f ? 1.0f : magnitude);
    device->SetForceFeedbackMagnitude((u8)joypad, m);
    return true;
}

// Routes one kind of input event to a model of the current user's camera,
// main object or the user itself; the handle argument is not read.
void InputBindEvent(ScriptCall& call, ScriptHandle, u32 type, u32 filter, u32 destination, String model)
{
    Game* game = call.GetGame();
    GamePlayer* user = game ? game->GetCurrentPlayer() : nullptr;
    HUDTree* tree = user ? user->GetHUDTree() : nullptr;
    if (tree)
        tree->ForwardInputEvent(type, filter, destination, model);
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE input
#define QOV_PACKAGE_CLASS AIScriptAPI_Input
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/InputRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
