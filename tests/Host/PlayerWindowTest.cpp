// The player's window path on a real X server: the launcher's sequence (SDL
// on X11, a GLES2 context on the window, the client loading the sample pack
// beside it) runs a game whose user's HUD holds one opaque component, and a
// screenshot of the whole screen shows it. Runs where a display is given
// (window-hud.sh starts Xvfb for it); skipped elsewhere.
#include "ClientCore/ClientType.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "Host/QovClient.h"
#include "Host/QovClientInternal.h"
#include "Platform/GLES2Context.h"
#include "Support/SamplePack.h"
#include "Support/Screenshot.h"
#include "Support/TempDir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Halvane::EngineCore;
using Halvane::ClientCore::ClientEngine;

namespace {

TEST(PlayerWindow, TheUsersHUDShowsOnTheScreen)
{
    const bool required = std::getenv("QOV_WINDOW_TEST") != nullptr;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
    {
        if (required)
            FAIL() << "no display";
        GTEST_SKIP() << "no display";
    }
    QovTest::TempDir dir;
    const std::string work = dir.Path();
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", work.c_str(), 1);
    ASSERT_TRUE(QovTest::MakeSamplePack(dir.File("QovMain.qpk")));

    const unsigned w = 320, h = 200;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    GLES2Context* context = GLES2Context::Open(w, h);
    ASSERT_NE(context, nullptr);
    ASSERT_FALSE(context->IsHeadless());
    ASSERT_TRUE(QovClient_Init(work.c_str()));
    ClientEngine* client = Halvane::ClientCore::GetRegisteredClient();
    ASSERT_NE(client, nullptr);
    QovClient_SetGraphicContainer(context, 0, 0, (int32_t)w, (int32_t)h);
    QovClient_SetInputContainer(context, 0, 0, (int32_t)w, (int32_t)h);
    QovClient_SetFullscreen(false);
    QovClient_SetClientType(Halvane::ClientCore::ClientType::kPlayer);
    QovClient_LoadPack(nullptr, ("file://" + dir.File("QovMain.qpk")).c_str(), nullptr);
    for (int i = 0; i < 600 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
        QovClient_RunOneFrame();
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
    GamePlayer* user = client->GetGame() ? client->GetGame()->GetCurrentPlayer() : nullptr;
    ASSERT_NE(user, nullptr);
    ASSERT_NE(user->GetHUDTree(), nullptr);

    // An opaque container over the middle half of the window, above whatever
    // the game shows.
    HUDElement* panel = user->GetHUDTree()->CreateElement(HUDElement::kTypeContainer, "window.test");
    ASSERT_NE(panel, nullptr);
    panel->SetSize(Vector2(1.0f, 1.0f));
    panel->SetBackgroundColor(GFXColor(0x20A060FFu));
    panel->SetBorderColor(GFXColor(0x20A06000u));
    panel->SetZOrder(255);
    for (int frame = 0; frame < 3; ++frame)
        QovClient_RunOneFrame();
    SDL_Delay(200);

    std::string rgb;
    ASSERT_TRUE(QovTest::Screenshot(dir.File("screen.rgb"), rgb)) << "import failed";
    ASSERT_EQ(rgb.size(), (size_t)1024 * 768 * 3);
    // The HUD doubles its colours (a grey of 128 is white): 0x20A060 shows
    // as 0x40FFC0, on exactly the panel's 160 x 100 pixels.
    EXPECT_EQ(QovTest::CountPixels(rgb, 0x40, 0xFF, 0xC0), (size_t)(w / 2) * (h / 2));

    QovClient_Shutdown();
    GLES2Context::Close(context);
    SDL_Quit();
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
