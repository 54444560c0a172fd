// The launcher's window title, set the way the launcher sets it (before the
// window is made and after every frame), read back from SDL: "QovPlayer"
// until the pack gives a game, then the game's name.
#include "ClientCore/Engine/ClientEngine.h"
#include "Host/LauncherWindow.h"
#include "Host/QovClient.h"
#include "Host/QovClientInternal.h"
#include "Support/GLDeviceFixture.h"
#include "Support/SamplePack.h"
#include "Support/TempDir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using Halvane::ClientCore::ClientEngine;
using Halvane::ClientCore::GetRegisteredClient;
using Halvane::ClientCore::LauncherWindow;

namespace {

std::string Title()
{
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    EXPECT_STREQ(title, icon);
    return title ? title : "";
}

class LauncherWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        savedHome = home ? home : "";
        setenv("HOME", dir.Path().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    }
    void TearDown() override
    {
        QovClient_Shutdown();
        SDL_Quit();
        setenv("HOME", savedHome.c_str(), 1);
    }

    // The launcher's start: the title, the window, the client on the pack.
    void Start(const std::string& packPath)
    {
        LauncherWindow::UpdateTitle();
        EXPECT_EQ(Title(), "QovPlayer");
        ASSERT_TRUE(window.Open(320, 200));
        ASSERT_TRUE(QovClient_Init(dir.Path().c_str()));
        QovClient_SetGraphicContainer(window.Get(), 0, 0, 320, 200);
        QovClient_LoadPack(nullptr, ("file://" + packPath).c_str(), nullptr);
    }
    // Frames as the launcher runs them; the title after each.
    void RunFrames(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            QovClient_RunOneFrame();
            LauncherWindow::UpdateTitle();
        }
    }

    QovTest::TempDir dir;
    std::string savedHome;
    QovTest::HeadlessWindow window;
};

} // namespace

TEST_F(LauncherWindowTest, TheTitleIsTheGamesNameOnceThePackGivesOne)
{
    ASSERT_TRUE(QovTest::MakeSamplePack(dir.File("QovMain.qpk")));
    Start(dir.File("QovMain.qpk"));
    ASSERT_FALSE(HasFatalFailure());
    ClientEngine* client = GetRegisteredClient();
    ASSERT_NE(client, nullptr);
    for (int i = 0; i < 600 && client->GetLoadState() != ClientEngine::kStateRunning; ++i)
        RunFrames(1);
    ASSERT_EQ(client->GetLoadState(), ClientEngine::kStateRunning);
    EXPECT_EQ(Title(), "Sample"); // the name the sample pack gives its game
    RunFrames(2);
    EXPECT_EQ(Title(), "Sample");
    // Without a client there is no game any more.
    QovClient_Shutdown();
    LauncherWindow::UpdateTitle();
    EXPECT_EQ(Title(), "QovPlayer");
}

TEST_F(LauncherWindowTest, APackThatGivesNoGameKeepsThePlayersName)
{
    ASSERT_TRUE(QovTest::WriteFile(dir.File("QovMain.qpk"), std::string(64, '\x5a')));
    Start(dir.File("QovMain.qpk"));
    ASSERT_FALSE(HasFatalFailure());
    RunFrames(10);
    EXPECT_TRUE(QovClient_PackFailed());
    EXPECT_EQ(Title(), "QovPlayer");
}
