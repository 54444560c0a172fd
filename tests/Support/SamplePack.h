// Makes the sample game's pack with the sample-pack tool of this build (a
// test program that calls it depends on the QovSamplePack target).
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace QovTest {

// Runs the tool to write the pack at path; true when it succeeded.
inline bool MakeSamplePack(const std::string& path)
{
    const std::string command = std::string(QOV_BINARY_DIR) + "/tools/SamplePack/QovSamplePack";
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(command.c_str()), const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace QovTest
