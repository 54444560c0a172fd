/*
 * Turns the kernel's localisation, graphics device and game list into the calls and types the
 * client's options work with. Each function is handed the kernel, reaches one service through it
 * and skips that service's work when either pointer is null; nothing is kept here between calls.
 * OptionsManager::Init uses the first two, texts before display modes, and
 * OptionsManager::SetFullScreenState uses the third.
 */
#include "ClientCore/Engine/KernelLink.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Localization.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace Halvane {
namespace ClientCore {

using EngineCore::Kernel;

void KernelLink::BuildLocalization(EngineCore::Kernel* kernel)
{
    EngineCore::Localization* localization = kernel ? kernel->GetLocalization() : nullptr;
    // A null pointer is passed on as well, ahead of the early return below.
    LocalizationOptions::SetLocalization(localization, 0);
    if (!localization)
        return;
    LocalizationOptions::BuildLocalization();
    // The language is looked up once the texts are built, and its number replaces the 0 given
    // above.
    LocalizationOptions::SetLocalization(localization, (i32)localization->FindLanguage());
}

bool KernelLink::DetectDisplayModes(EngineCore::Kernel* kernel, Array<DisplayMode>& modes, DisplayMode& current)
{
    EngineCore::GFXDevice* gfx = kernel ? kernel->GetGFXDevice() : nullptr;
    if (!gfx)
        return false;
    Array<EngineCore::GFXDevice::DisplayMode> found;
    gfx->DetectValidDisplayModes(found);
    for (u32 i = 0; i < found.GetCount(); ++i)
    {
        DisplayMode mode;
        mode.iWidth = found[i].iWidth;
        mode.iHeight = found[i].iHeight;
        // Modes are appended, so entries already in the caller's list stay in front of them.
        modes.Add(mode);
    }
    EngineCore::GFXDevice::DisplayMode now = {0, 0};
    if (gfx->DetectCurrentDisplayMode(now))
    {
        current.iWidth = now.iWidth;
        current.iHeight = now.iHeight;
    }
    // True even when the current mode was not detected: current then keeps what the caller put in
    // it.
    return true;
}

void KernelLink::SetFirstGameFullScreenOption(EngineCore::Kernel* kernel, bool state)
{
    EngineCore::GameFactory* games = kernel ? kernel->GetGameFactory() : nullptr;
    if (games && games->GetGameCount() > 0 && games->GetGameAt(0))
        // Stored without notifying: the game's option callback leads back
        // here through ClientEngine::SetFullScreenState, and would recurse
        // without end (a game that stopped itself overflowed the stack).
        games->GetGameAt(0)->SetOption(EngineCore::Game::kOptionFullscreen, state ? 1 : 0, false);
}

} // namespace ClientCore
} // namespace Halvane
