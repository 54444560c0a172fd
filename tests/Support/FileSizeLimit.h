// Runs a piece of a test in a forked child whose files may not grow past a
// size: a disk that fills up, made on demand. SIGXFSZ is ignored there, so a
// write past the limit fails with EFBIG as on a full disk.
#pragma once

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace QovTest {

// The child's exit code (what body returned, 0 to 255), or -1 when it did
// not end normally.
inline int RunWithFileSizeLimit(rlim_t bytes, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(254);
        _exit(body() & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace QovTest
