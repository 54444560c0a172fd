#include "Host/LauncherMovies.h"

#include "Host/QovClient.h"
#include "Platform/CIN.h"

namespace Halvane {
namespace ClientCore {

namespace {

bool bPlaying = false;
bool bJustStarted = false;

} // namespace

bool LauncherMovies::InstallCallbacks()
{
    // A host whose movie layer cannot start would refuse every movie, and a
    // refused overlay movie is not played at all: the callbacks stay out
    // then, and overlay movies play through the engine's own movie player.
    if (!CIN_Init())
        return false;
    QovClient_SetPlayOverlayMovieCallback(OnPlay, nullptr);
    QovClient_SetStopOverlayMovieCallback(OnStop, nullptr);
    return true;
}

bool LauncherMovies::IsPlaying()
{
    return bPlaying;
}

bool LauncherMovies::TakeJustStarted()
{
    const bool started = bJustStarted;
    bJustStarted = false;
    return started;
}

bool LauncherMovies::OnPlay(const char* path, void*)
{
    if (!bPlaying && CIN_Init() && CIN_LoadCIN(path) && CIN_Play())
    {
        bPlaying = true;
        bJustStarted = true;
    }
    return bPlaying;
}

void LauncherMovies::OnStop(void*)
{
    if (!bPlaying)
        return;
    CIN_Stop();
    bPlaying = false;
}

} // namespace ClientCore
} // namespace Halvane
