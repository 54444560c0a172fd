/*
 * Derives the caption afresh from the registered client's game on each call and compares it with
 * the one SDL holds, so no title is cached here.
 */
#include "Host/LauncherWindow.h"

#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "Host/QovClientInternal.h"

#include <SDL.h>
#include <cstring>

namespace Halvane {
namespace ClientCore {

void LauncherWindow::UpdateTitle()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    ClientEngine* client = GetRegisteredClient();
    EngineCore::Game* game = client ? client->GetGame() : nullptr;
    const char* title = game && !game->GetName().IsEmpty() ? game->GetName().CStr() : kDefaultTitle;
    char* current = nullptr;
    SDL_WM_GetCaption(&current, nullptr);
    // A null caption counts as changed and must not reach strcmp.
    if (!current || std::strcmp(current, title) != 0)
        SDL_WM_SetCaption(title, title);
}

} // namespace ClientCore
} // namespace Halvane
