// The launcher's overlay movies: movies a game plays from outside files go to
// the platform's full-screen movie layer when the platform has one. The
// launcher installs its movie callbacks only then; without them the engine
// plays such movies with its own movie player, drawn in the frame.
#pragma once

namespace Halvane {
namespace ClientCore {

class LauncherMovies
{
public:
    // Asks the platform's movie layer to start; when it does, installs the
    // play and stop callbacks on the client. True when they were installed.
    static bool InstallCallbacks();
    // A platform movie is playing: the launcher runs no engine frame.
    static bool IsPlaying();
    // True once after a platform movie started (the launcher clears the
    // window under it).
    static bool TakeJustStarted();

    static bool OnPlay(const char* path, void* user);
    static void OnStop(void* user);
};

} // namespace ClientCore
} // namespace Halvane
