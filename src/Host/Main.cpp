// The player's launcher: prepares the platform, then drives the engine one
// frame at a time until it is asked to stop, then shuts everything down.
#include "EngineCore/LowLevel/Core/Log.h"
#include "Platform/GLES2Context.h"
#include "Platform/HostPlatform.h"
#include "Platform/PDL.h"

#include <SDL.h>
#include <cstdio>

using Halvane::ClientCore::HostPlatform;
using Halvane::EngineCore::GLES2Context;
using Halvane::EngineCore::Log;
using Halvane::EngineCore::u32;

namespace {

const int kLogCategory = 0;

void PrintMessage(int, const char* text)
{
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
}

void PrintProblem(int, const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

GLES2Context* pContext = nullptr;
char sWorkPath[HostPlatform::kPathCapacity];

bool InitPlatform()
{
    if (PDL_Init(0) != kPDLOk)
        return false;
    if (!HostPlatform::PrepareWorkPath(sWorkPath, sizeof(sWorkPath)))
        return false;
    if (!HostPlatform::InitSDL())
        return false;
    u32 width = 0, height = 0;
    HostPlatform::GetWindowSize(width, height);
    pContext = GLES2Context::Open(width, height);
    if (!pContext)
        return false;
    if (!HostPlatform::ClearAndPresent(pContext, 1.0f))
        return false;
    Log::MessageF(kLogCategory, "Work path: %s", sWorkPath);
    return true;
}

// One frame of the engine. Until the client C API is wired in, the frame
// keeps the window alive: it drains SDL's events (a closed window stops the
// player), presents a black picture and waits out the rest of a 60 Hz frame.
// The engine's frame replaces the body: return QovClient_RunOneFrame() and
// stop the loop on QovClient_Stopped().
bool RunOneFrame()
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (event.type == SDL_QUIT)
            return false;
    if (!HostPlatform::ClearAndPresent(pContext, 1.0f))
        return false;
    SDL_Delay(16);
    return true;
}

void Shutdown()
{
    GLES2Context::Close(pContext);
    pContext = nullptr;
    PDL_Quit();
    HostPlatform::QuitSDL();
}

} // namespace

int main()
{
    Log::SetMessageCallback(PrintMessage);
    Log::SetWarningCallback(PrintProblem);
    Log::SetErrorCallback(PrintProblem);

    if (!InitPlatform())
    {
        Log::Error(kLogCategory, "Start-up failed");
        Shutdown();
        return 1;
    }
    HostPlatform::InstallStopSignals();

    const u32 maxFrames = HostPlatform::GetMaxFrames();
    u32 frames = 0;
    while (!HostPlatform::IsStopRequested() && (maxFrames == 0 || frames < maxFrames))
    {
        if (!RunOneFrame())
            break;
        ++frames;
    }
    Log::MessageF(kLogCategory, "Stopping after %u frames", frames);
    Shutdown();
    return 0;
}
