// The title of the launcher's window: the name of the game the pack gives,
// or "QovPlayer" while there is none (before the pack is loaded, or when it
// fails to load).
#pragma once

namespace Halvane {
namespace ClientCore {

class LauncherWindow
{
public:
    static constexpr const char* kDefaultTitle = "QovPlayer";

    // Gives SDL's window the title it should have now; SDL is told only when
    // the title changes. Called before the window is made (so that it is
    // born with its title) and after every frame. Nothing without SDL video.
    static void UpdateTitle();
};

} // namespace ClientCore
} // namespace Halvane
