// The few kernel services the options and system queries reach, kept in one
// place so that those classes stay usable (and testable) without a running
// kernel: every call answers neutrally when there is none.
#pragma once

#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/System/SystemInfo.h"

namespace Halvane {
namespace ClientCore {

namespace KernelLink {

// Registers the shell's dialog texts with the kernel's localisation.
void BuildLocalization(EngineCore::Kernel* kernel);
// Display modes of the graphics device; false without one.
bool DetectDisplayModes(EngineCore::Kernel* kernel, Array<DisplayMode>& modes, DisplayMode& current);
// Game option 0 (full screen) of the first loaded game.
void SetFirstGameFullScreenOption(EngineCore::Kernel* kernel, bool state);

} // namespace KernelLink

} // namespace ClientCore
} // namespace Halvane
