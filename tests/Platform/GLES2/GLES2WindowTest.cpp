// The window path on a private X server (Xvfb): the frame shown through
// shared memory, the EGL window surface where the server has no MIT-SHM or
// QOV_WINDOW_PRESENT=egl asks for it, and the fall-back to the headless path
// when the display cannot be reached.
#include "Platform/GLES2Context.h"
#include "Platform/HostPlatform.h"
#include "Support/TempDir.h"

#include <GLES2/gl2.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool ...) would break the headers above.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

extern char** environ;

using Halvane::ClientCore::HostPlatform;
using Halvane::EngineCore::GLES2Context;
using Halvane::EngineCore::u8;

namespace {

class XServer
{
public:
    // Starts Xvfb on a free display number, with the extensions named
    // turned off; Display() is empty when it could not start.
    explicit XServer(const std::vector<std::string>& disabledExtensions = {})
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
                                         "-screen", "0", "320x240x24"};
        for (const std::string& name : disabledExtensions)
        {
            argv.push_back("-extension");
            argv.push_back(name.c_str());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, m_dir.File("xvfb.log").c_str(), O_WRONLY | O_CREAT, 0644);
        const int error =
            ::posix_spawn(&m_pid, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ);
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
        for (const char* name : {"DISPLAY", "SDL_VIDEODRIVER", "QOV_WINDOW_PRESENT"})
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

// Starts a private X server and SDL's video on it, in server. Xvfb servers
// starting side by side can pick one display number and one of them then
// fails: start another until SDL can connect. Empty problems and no server
// when Xvfb is missing (the caller skips).
void StartDisplay(std::unique_ptr<XServer>& server, std::string& problems,
                  const std::vector<std::string>& disabledExtensions = {})
{
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    for (int attempt = 0; attempt < 5 && !server; ++attempt)
    {
        server.reset(new XServer(disabledExtensions));
        if (server->Display().empty() && attempt == 0)
        {
            server.reset();
            return;
        }
        ::setenv("DISPLAY", server->Display().c_str(), 1);
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0)
        {
            problems += std::string(SDL_GetError()) + " on " + server->Display() + "\n" + server->Log();
            server.reset();
        }
    }
    if (!server && problems.empty())
        problems = "Xvfb did not start";
}

TEST(GLES2WindowContext, DrawsOnAnX11WindowThroughEGL)
{
    SavedEnv saved;
    ::setenv("QOV_WINDOW_PRESENT", "egl", 1);
    std::unique_ptr<XServer> server;
    std::string problems;
    StartDisplay(server, problems);
    if (!server && problems.empty())
        GTEST_SKIP() << "no Xvfb to open a window on";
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

// The window's pixels as the X server holds them, 0xRRGGBB, top row first.
bool ReadWindow(int width, int height, std::vector<unsigned>& rgb)
{
    SDL_SysWMinfo info;
    std::memset(&info, 0, sizeof(info));
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11)
        return false;
    XSync(info.info.x11.display, 0);
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, (unsigned)width, (unsigned)height,
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    auto channel = [](unsigned long pixel, unsigned long mask) {
        return (unsigned)((pixel & mask) >> __builtin_ctzl(mask));
    };
    rgb.clear();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned long p = XGetPixel(image, x, y);
            rgb.push_back(channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 |
                          channel(p, image->blue_mask));
        }
    XDestroyImage(image);
    return true;
}

struct PresentCase
{
    const char* sName;
    bool bServerHasShm;
    const char* sPresent; // QOV_WINDOW_PRESENT, null for unset
    bool bSharedMemory;   // the frame drawn offscreen and shown through SDL's surface
};

const PresentCase kPresentCases[] = {
    {"MIT-SHM on the server", true, nullptr, true},
    {"MIT-SHM on the server, EGL asked for", true, "egl", false},
    {"no MIT-SHM on the server", false, nullptr, false},
};

// Each frame is cleared to one colour with a 16 x 8 block of another in GL's
// lower-left corner; the second frame swaps the two colours. The window on
// the X server shows the block at its bottom-left, rows 40 to 47.
TEST(GLES2WindowContext, PresentedFramesShowInTheWindow)
{
    const int w = 64, h = 48;
    // Colours that GL stores exactly in 8 bits (n / 5 of 255), R and B apart.
    const float kColors[2][3] = {{0.2f, 0.4f, 0.6f}, {0.8f, 0.0f, 0.2f}};
    const unsigned kRGB[2] = {0x336699u, 0xCC0033u};
    for (const PresentCase& c : kPresentCases)
    {
        SCOPED_TRACE(c.sName);
        SavedEnv saved;
        if (c.sPresent)
            ::setenv("QOV_WINDOW_PRESENT", c.sPresent, 1);
        else
            ::unsetenv("QOV_WINDOW_PRESENT");
        std::unique_ptr<XServer> server;
        std::string problems;
        StartDisplay(server, problems, c.bServerHasShm ? std::vector<std::string>() : std::vector<std::string>{"MIT-SHM"});
        if (!server && problems.empty())
            GTEST_SKIP() << "no Xvfb to open a window on";
        ASSERT_TRUE(server) << problems;

        GLES2Context* context = GLES2Context::Open(w, h);
        ASSERT_NE(context, nullptr);
        EXPECT_FALSE(context->IsHeadless());
        EXPECT_EQ(context->GetDefaultFramebuffer() != 0, c.bSharedMemory);
        EXPECT_EQ(GLES2Context::GetCurrent(), context);
        EXPECT_EQ(SDL_GetVideoInfo()->current_w, w);
        EXPECT_EQ(SDL_GetVideoInfo()->current_h, h);
        for (int frame = 0; frame < 2; ++frame)
        {
            const int back = frame, block = 1 - frame;
            glBindFramebuffer(GL_FRAMEBUFFER, context->GetDefaultFramebuffer());
            glViewport(0, 0, w, h);
            glClearColor(kColors[back][0], kColors[back][1], kColors[back][2], 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, 0, 16, 8);
            glClearColor(kColors[block][0], kColors[block][1], kColors[block][2], 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
            std::vector<u8> rgba(w * h * 4);
            ASSERT_TRUE(context->ReadPixels(rgba.data(), rgba.size()));
            EXPECT_EQ((unsigned)(rgba[0] << 16 | rgba[1] << 8 | rgba[2]), kRGB[block]);
            ASSERT_TRUE(context->Swap());

            std::vector<unsigned> shown;
            ASSERT_TRUE(ReadWindow(w, h, shown));
            size_t blockPixels = 0, backPixels = 0, blockOutside = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const unsigned p = shown[(size_t)y * w + x];
                    const bool inBlock = x < 16 && y >= h - 8;
                    blockPixels += p == kRGB[block] && inBlock;
                    blockOutside += p == kRGB[block] && !inBlock;
                    backPixels += p == kRGB[back] && !inBlock;
                }
            EXPECT_EQ(blockPixels, 16u * 8u) << "frame " << frame << std::hex << ", bottom-left 0x" << shown[(h - 1) * w];
            EXPECT_EQ(blockOutside, 0u) << "frame " << frame;
            EXPECT_EQ(backPixels, (size_t)(w * h - 16 * 8)) << "frame " << frame << std::hex << ", top-left 0x"
                                                            << shown[0];
        }
        GLES2Context::Close(context);
        EXPECT_EQ(GLES2Context::GetCurrent(), nullptr);
        SDL_Quit();
    }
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
