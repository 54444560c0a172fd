// Start-up and shut-down pieces of the launcher that do not depend on the
// engine: the work folder, SDL, the drawing context, stop signals and the
// frame limit. All on the main thread.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {
class GLES2Context;
}

namespace ClientCore {

using EngineCore::f32;
using EngineCore::u32;

class HostPlatform
{
public:
    // Capacity of the path buffers handed to the device services.
    static constexpr u32 kPathCapacity = 1024;
    static constexpr u32 kDefaultWidth = 800;
    static constexpr u32 kDefaultHeight = 480;

    // The work folder (with a final "/"): the data folder when a test file can
    // be written there, and then the "Saves" and "Cache" folders left in the
    // program's folder are moved into it; otherwise the program's folder.
    // False (logged) when neither is known.
    static bool PrepareWorkPath(char* workPath, u32 capacity);

    // SDL video, audio and joystick. Without a display SDL's video driver
    // becomes "dummy" (unless one is set); an X11 display that cannot be
    // opened falls back to it with one warning.
    static bool InitSDL();
    static void QuitSDL();

    // QOV_WINDOW_WIDTH / QOV_WINDOW_HEIGHT, else kDefaultWidth x kDefaultHeight.
    static void GetWindowSize(u32& width, u32& height);
    // QOV_MAX_FRAMES: the number of frames to run, 0 for no limit.
    static u32 GetMaxFrames();
    // QOV_FRAME_SLEEP: "0" runs frames back to back (a game's minimum frame
    // time still counts as the frame's length, but no time is slept out);
    // unset or "1" sleeps out the rest of each frame. Anything else is
    // ignored with one warning.
    static bool IsFrameSleepOn();

    // SIGINT and SIGTERM ask the frame loop to stop.
    static void InstallStopSignals();
    static bool IsStopRequested();
    static void RequestStop();

    // Clears the colour buffer of the context's window framebuffer to black
    // with the given alpha, and presents it.
    static bool ClearAndPresent(EngineCore::GLES2Context* context, f32 alpha);
};

} // namespace ClientCore
} // namespace Halvane
