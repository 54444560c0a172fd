// The window path on a private X server (Xvfb), and the fall-back to the
// headless path when the display cannot be reached.
#include "Platform/GLES2Context.h"
#include "Platform/HostPlatform.h"
#include "Support/TempDir.h"

#include <GLES2/gl2.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using Halvane::ClientCore::HostPlatform;
using Halvane::EngineCore::GLES2Context;
using Halvane::EngineCore::u8;

namespace {

class XServer
{
public:
    // Starts Xvfb on a free display number; Display() is empty when it
    // could not start.
    XServer()
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, m_dir.File("xvfb.log").c_str(), O_WRONLY | O_CREAT, 0644);
        const int error =
            ::posix_spawn(&m_pid, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (error != 0)
        {
            m_pid = 0;
            ::close(fds[0]);
            return;
        }
        // Xvfb writes its display number once it accepts clients.
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            m_display += c;
        ::close(fds[0]);
        if (!m_display.empty())
            m_display = ":" + m_display;
    }
    ~XServer()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    const std::string& Display() const { return m_display; }
    std::string Log() const
    {
        std::string text;
        QovTest::ReadFile(m_dir.File("xvfb.log"), text);
        return text;
    }

private:
    QovTest::TempDir m_dir;
    pid_t m_pid = 0;
    std::string m_display;
};

class SavedEnv
{
public:
    SavedEnv()
    {
        for (const char* name : {"DISPLAY", "SDL_VIDEODRIVER"})
        {
            const char* v = std::getenv(name);
            m_saved.push_back({name, v ? v : "", v != nullptr});
        }
    }
    ~SavedEnv()
    {
        for (const auto& s : m_saved)
        {
            if (s.present)
                ::setenv(s.name, s.value.c_str(), 1);
            else
                ::unsetenv(s.name);
        }
    }

private:
    struct Saved
    {
        const char* name;
        std::string value;
        bool present;
    };
    std::vector<Saved> m_saved;
};

TEST(GLES2WindowContext, DrawsOnAnX11WindowThroughEGL)
{
    SavedEnv saved;
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    // Xvfb servers starting side by side can pick one display number and
    // one of them then fails: start another until SDL can connect.
    std::unique_ptr<XServer> server;
    std::string problems;
    for (int attempt = 0; attempt < 5 && !server; ++attempt)
    {
        server.reset(new XServer());
        if (server->Display().empty() && attempt == 0)
            GTEST_SKIP() << "no Xvfb to open a window on";
        ::setenv("DISPLAY", server->Display().c_str(), 1);
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0)
        {
            problems += std::string(SDL_GetError()) + " on " + server->Display() + "\n" + server->Log();
            server.reset();
        }
    }
    ASSERT_TRUE(server) << problems;

    GLES2Context* context = GLES2Context::Open(64, 48);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->IsHeadless());
    EXPECT_EQ(context->GetDefaultFramebuffer(), 0u);
    EXPECT_EQ(context->GetWidth(), 64u);
    EXPECT_EQ(GLES2Context::GetCurrent(), context);
    EXPECT_EQ(SDL_GetVideoInfo()->current_w, 64);
    EXPECT_EQ(SDL_GetVideoInfo()->current_h, 48);

    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<u8> rgba(64 * 48 * 4);
    ASSERT_TRUE(context->ReadPixels(rgba.data(), rgba.size()));
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[1], 255);
    EXPECT_EQ(rgba[rgba.size() - 3], 255);
    EXPECT_TRUE(context->Swap());
    EXPECT_TRUE(HostPlatform::ClearAndPresent(context, 1.0f));

    GLES2Context::Close(context);
    EXPECT_EQ(GLES2Context::GetCurrent(), nullptr);
    SDL_Quit();
}

TEST(GLES2WindowContext, UnreachableDisplayFallsBackToHeadless)
{
    SavedEnv saved;
    // No X server answers on this display.
    ::setenv("DISPLAY", ":65531", 1);
    ::unsetenv("SDL_VIDEODRIVER");
    ASSERT_TRUE(HostPlatform::InitSDL());
    GLES2Context* context = GLES2Context::Open(32, 32);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->IsHeadless());
    GLES2Context::Close(context);
    HostPlatform::QuitSDL();
}

} // namespace
