// The player's launcher: prepares the platform, creates the client through
// the exported API, points it at the pack beside the program, runs frames
// until the client stops, and shuts everything down.
#include "EngineCore/LowLevel/Core/Log.h"
#include "ClientCore/ClientType.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Host/LauncherBrowser.h"
#include "Host/LauncherMovies.h"
#include "Host/LauncherWindow.h"
#include "Host/QovClient.h"
#include "Platform/GLES2Context.h"
#include "Platform/HostPlatform.h"
#include "Platform/PDL.h"

#include <SDL.h>
#include <cstdio>
#include <cstring>

using Halvane::ClientCore::HostPlatform;
using Halvane::ClientCore::LauncherBrowser;
using Halvane::ClientCore::LauncherMovies;
using Halvane::ClientCore::LauncherWindow;
using Halvane::EngineCore::GLES2Context;
using Halvane::EngineCore::Log;
using Halvane::EngineCore::u32;

namespace {

GLES2Context* pContext = nullptr;
char sWorkPath[HostPlatform::kPathCapacity];
u32 iWidth = 0;
u32 iHeight = 0;

// The frame timer's sleep when QOV_FRAME_SLEEP=0: frames run back to back.
void NoFrameSleep(u32) {}

void PrintMessage(int, const char* text)
{
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
}

void PrintProblem(int, const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

bool InitPlatform()
{
    if (PDL_Init(0) != kPDLOk)
        return false;
    if (!HostPlatform::PrepareWorkPath(sWorkPath, sizeof(sWorkPath)))
        return false;
    if (!HostPlatform::InitSDL())
        return false;
    HostPlatform::GetWindowSize(iWidth, iHeight);
    LauncherWindow::UpdateTitle();
    pContext = GLES2Context::Open(iWidth, iHeight);
    if (!pContext)
        return false;
    if (!HostPlatform::ClearAndPresent(pContext, 1.0f))
        return false;
    Log::MessageF(Halvane::EngineCore::LogCategory::kNone, "Work path: %s", sWorkPath);
    return QovClient_Init(sWorkPath);
}

void StartClient()
{
    char appPath[HostPlatform::kPathCapacity];
    if (PDL_GetCallingPath(appPath, sizeof(appPath)) != kPDLOk)
        return;
    char packURL[2048];
    const int n = snprintf(packURL, sizeof(packURL), "file://%sQovMain.qpk", appPath);
    if (n < 0 || (size_t)n >= sizeof(packURL))
        return;
    QovClient_SetGraphicContainer(pContext, 0, 0, (int32_t)iWidth, (int32_t)iHeight);
    QovClient_SetInputContainer(pContext, 0, 0, (int32_t)iWidth, (int32_t)iHeight);
    QovClient_SetFullscreen(false);
    QovClient_SetClientType(Halvane::ClientCore::ClientType::kPlayer);
    LauncherBrowser::InstallCallback();
    LauncherMovies::InstallCallbacks();
    QovClient_LoadPack(nullptr, packURL, nullptr);
}

// Events the engine does not read while no game polls input: a closed window
// stops the player.
void PollWindow()
{
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUITMASK) > 0)
        HostPlatform::RequestStop();
}

} // namespace

int main()
{
    QovClient_SetLogCallbacks(PrintMessage, PrintProblem, PrintProblem);
    // Before anything allocates much; reported through the callbacks above.
    Halvane::EngineCore::Memory::KeepFreedMemory();
    // Installed first: SDL keeps handlers that are already there.
    HostPlatform::InstallStopSignals();
    if (!InitPlatform())
    {
        // A start that fails is not reported as success.
        Log::Error(Halvane::EngineCore::LogCategory::kNone, "Start-up failed");
        QovClient_Shutdown();
        GLES2Context::Close(pContext);
        return 1;
    }
    if (!HostPlatform::IsFrameSleepOn())
        Halvane::EngineCore::Game::SetFrameTimerSleepFunction(NoFrameSleep);
    StartClient();

    const u32 maxFrames = HostPlatform::GetMaxFrames();
    u32 frames = 0;
    bool stopAsked = false;
    while (!QovClient_Stopped())
    {
        SDL_PumpEvents();
        PollWindow();
        // A closed window or SIGINT/SIGTERM asks the client to stop; the
        // client ends its game on the next frame and reports it stopped.
        if (!stopAsked && (HostPlatform::IsStopRequested() || (maxFrames && frames >= maxFrames)))
        {
            stopAsked = true;
            QovClient_Stop();
            continue;
        }
        if (LauncherMovies::TakeJustStarted())
            HostPlatform::ClearAndPresent(pContext, 0.0f);
        Halvane::EngineCore::Memory::GiveBackFreedMemoryWhenGrown(SDL_GetTicks());
        // Frames run back to back. Only a turn of the loop in which no game
        // frame ran (a movie of the launcher plays, or the pack is awaited)
        // sleeps, the least SDL can: nothing paces it otherwise, and it
        // would spin a core at 100% for nothing.
        const bool moviePlaying = LauncherMovies::IsPlaying();
        if (moviePlaying || !QovClient_RunOneFrame())
            SDL_Delay(1);
        LauncherWindow::UpdateTitle();
        ++frames;
    }
    Log::MessageF(Halvane::EngineCore::LogCategory::kNone, "Stopping after %u frames", frames);
    // A player started for a pack it cannot load has failed.
    const bool packFailed = QovClient_PackFailed();
    QovClient_Shutdown();
    GLES2Context::Close(pContext);
    pContext = nullptr;
    PDL_Quit();
    HostPlatform::QuitSDL();
    return packFailed ? 1 : 0;
}
