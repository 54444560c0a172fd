/*
 * Prepares what a launcher needs around its frame loop: a work folder, SDL on a video driver that
 * starts, settings from environment variables and a stop flag. Settings that do not parse are
 * logged and replaced by a default, so they never stop the start-up. The signal handler and
 * RequestStop set the same flag, which the loop polls through IsStopRequested. ClearAndPresent
 * issues GL calls directly, so its context must already be current.
 */
#include "Platform/HostPlatform.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "Platform/GLES2Context.h"
#include "Platform/PDL.h"

#include <GLES2/gl2.h>
#include <SDL.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Halvane {
namespace ClientCore {

using EngineCore::GLES2Context;
using EngineCore::Log;

namespace {

// A signal handler may write this type while the main code reads it. Once set to 1 it is not reset
// here.
volatile sig_atomic_t bStopRequested = 0;

bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

bool SameFolder(const char* a, const char* b)
{
    char realA[PATH_MAX], realB[PATH_MAX];
    // realpath resolves links and "..", so two spellings of one folder compare equal. A path that
    // cannot be resolved counts as a different folder.
    return ::realpath(a, realA) && ::realpath(b, realB) && std::strcmp(realA, realB) == 0;
}

// Moves the folder name from the program's folder into the data folder. A
// folder already in the data folder is never merged or overwritten.
void MoveOldFolder(const char* appPath, const char* dataPath, const char* name)
{
    char from[HostPlatform::kPathCapacity * 2], to[HostPlatform::kPathCapacity * 2];
    std::snprintf(from, sizeof(from), "%s%s", appPath, name);
    std::snprintf(to, sizeof(to), "%s%s", dataPath, name);
    struct stat info;
    // lstat does not follow links, so a symbolic link with the folder's name is left alone. A
    // missing folder is normal and returns without a log line.
    if (::lstat(from, &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    if (::lstat(to, &info) == 0)
    {
        Log::WarningF(EngineCore::LogCategory::kNone, "'%s' stays where it is: '%s' exists", from, to);
        return;
    }
    if (::rename(from, to) == 0)
        return;
    if (errno != EXDEV)
    {
        Log::WarningF(EngineCore::LogCategory::kNone, "Cannot move '%s' to '%s': %s", from, to, std::strerror(errno));
        return;
    }
    // Another file system: mv copies, with the paths as plain arguments.
    char program[] = "/bin/mv";
    // Ends mv's option parsing, so a path beginning with a dash is still taken as a path.
    char separator[] = "--";
    char* argv[] = {program, separator, from, to, nullptr};
    pid_t pid = 0;
    int status = 0;
    // waitpid blocks until the copy has ended; only then does status hold a result, and
    // WEXITSTATUS has meaning only after WIFEXITED.
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Log::WarningF(EngineCore::LogCategory::kNone, "Cannot move '%s' to '%s'", from, to);
}

u32 ReadSize(const char* name, u32 fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // The whole text must be a number: "800" passes, "800x" stops at the x and is refused, and
    // "-1" wraps to a huge value above the limit.
    if (*end != 0 || value == 0 || value > 8192)
    {
        Log::WarningF(EngineCore::LogCategory::kNone, "%s='%s' ignored: expected 1 to 8192", name, text);
        return fallback;
    }
    return (u32)value;
}

void OnStopSignal(int)
{
    bStopRequested = 1;
}

} // namespace

bool HostPlatform::PrepareWorkPath(char* workPath, u32 capacity)
{
    QOV_FAIL_COND_V(!workPath || capacity == 0, EngineCore::LogCategory::kNone, false);
    workPath[0] = 0;
    char dataPath[kPathCapacity];
    if (PDL_GetDataFilePath("", dataPath, (int)sizeof(dataPath)) != kPDLOk)
    {
        Log::Error(EngineCore::LogCategory::kNone, "No data folder");
        return false;
    }
    char appPath[kPathCapacity];
    const bool haveAppPath = PDL_GetCallingPath(appPath, (int)sizeof(appPath)) == kPDLOk;

    char testFile[kPathCapacity + 16];
    // The format adds no separator, so dataPath must end in "/".
    std::snprintf(testFile, sizeof(testFile), "%stest.dat", dataPath);
    const char* chosen = nullptr;
    bool moveOldFolders = false;
    if (FILE* file = std::fopen(testFile, "wb"))
    {
        std::fclose(file);
        std::remove(testFile);
        chosen = dataPath;
        // With both folders the same, source and target would be one path and each start would log
        // a warning.
        moveOldFolders = haveAppPath && !SameFolder(appPath, dataPath);
    }
    else if (haveAppPath)
        chosen = appPath;
    else
    {
        Log::ErrorF(EngineCore::LogCategory::kNone, "Neither the data folder '%s' nor the program's folder can be used", dataPath);
        return false;
    }
    // The terminator needs a byte too: with capacity 1024, 1023 characters fit and 1024 do not.
    // Checking before the moves leaves the old folders untouched on failure.
    if (std::strlen(chosen) >= (size_t)capacity)
    {
        Log::ErrorF(EngineCore::LogCategory::kNone, "Work path too long: '%s'", chosen);
        return false;
    }
    std::memcpy(workPath, chosen, std::strlen(chosen) + 1);
    if (moveOldFolders)
    {
        MoveOldFolder(appPath, dataPath, "Saves");
        MoveOldFolder(appPath, dataPath, "Cache");
    }
    return true;
}

bool HostPlatform::InitSDL()
{
    // Left to itself SDL would pick a text-mode driver without X11.
    ::setenv("SDL_VIDEODRIVER", HasDisplay() ? "x11" : "dummy", 0);
    const Uint32 flags = SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_JOYSTICK | SDL_INIT_NOPARACHUTE;
    if (SDL_Init(flags) == 0)
        return true;
    // Read back because a value set before the start was kept; a retry makes sense only if the
    // failed driver was not already "dummy".
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && std::strcmp(driver, "dummy") != 0)
    {
        Log::WarningF(EngineCore::LogCategory::kNone, "SDL cannot start on video driver '%s' (%s): running without a window",
                      driver, SDL_GetError());
        // Clears what the first attempt started; the error text is logged before this call.
        SDL_Quit();
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_Init(flags) == 0)
            return true;
    }
    Log::ErrorF(EngineCore::LogCategory::kNone, "SDL_Init failed: %s", SDL_GetError());
    return false;
}

void HostPlatform::QuitSDL()
{
    SDL_Quit();
}

void HostPlatform::GetWindowSize(u32& width, u32& height)
{
    width = ReadSize("QOV_WINDOW_WIDTH", kDefaultWidth);
    height = ReadSize("QOV_WINDOW_HEIGHT", kDefaultHeight);
}

u32 HostPlatform::GetMaxFrames()
{
    const char* text = std::getenv("QOV_MAX_FRAMES");
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // strtoul accepts a minus sign and wraps the value, hence the sign check. The upper bound
    // protects the cast: 4294967296 would become 0, which means no limit.
    if (*end != 0 || text[0] == '-' || value > 0xFFFFFFFFul)
    {
        Log::WarningF(EngineCore::LogCategory::kNone, "QOV_MAX_FRAMES='%s' ignored", text);
        return 0;
    }
    return (u32)value;
}

bool HostPlatform::IsFrameSleepOn()
{
    const char* text = std::getenv("QOV_FRAME_SLEEP");
    if (!text || !*text || std::strcmp(text, "1") == 0)
        return true;
    if (std::strcmp(text, "0") == 0)
        return false;
    Log::WarningF(EngineCore::LogCategory::kNone, "QOV_FRAME_SLEEP='%s' ignored", text);
    return true;
}

void HostPlatform::InstallStopSignals()
{
    struct sigaction action;
    // Zero flags keep the handler installed after the first signal, and leave out SA_RESTART, so a
    // blocking call may return with EINTR.
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool HostPlatform::IsStopRequested()
{
    return bStopRequested != 0;
}

void HostPlatform::RequestStop()
{
    bStopRequested = 1;
}

bool HostPlatform::ClearAndPresent(GLES2Context* context, f32 alpha)
{
    QOV_FAIL_COND_V(!context, EngineCore::LogCategory::kNone, false);
    glBindFramebuffer(GL_FRAMEBUFFER, context->GetDefaultFramebuffer());
    // glClear obeys the colour mask, so a mask left by earlier drawing would keep some channels.
    // Binding, mask and clear colour stay changed afterwards.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    return context->Swap();
}

} // namespace ClientCore
} // namespace Halvane
