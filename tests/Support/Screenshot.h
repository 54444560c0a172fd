// The whole X screen as raw RGB bytes (three a pixel, rows top to bottom),
// taken with ImageMagick's import for the window tests that run under Xvfb.
#pragma once

#include "Support/TempDir.h"

#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace QovTest {

// Writes the screen to path and reads it back into rgb; false when import
// cannot run or fails.
inline bool Screenshot(const std::string& path, std::string& rgb)
{
    const std::string target = "rgb:" + path;
    const char* argv[] = {"import", "-window", "root", "-depth", "8", target.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "import", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return ReadFile(path, rgb);
}

// How many pixels of an RGB screenshot have exactly that colour.
inline size_t CountPixels(const std::string& rgb, unsigned char r, unsigned char g, unsigned char b)
{
    size_t n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        n += (unsigned char)rgb[i] == r && (unsigned char)rgb[i + 1] == g && (unsigned char)rgb[i + 2] == b;
    return n;
}

} // namespace QovTest
