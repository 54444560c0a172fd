// Runs a piece of a test in a forked child whose files may not grow past a
// size: a disk that fills up, made on demand. SIGXFSZ is ignored there, so a
// write past the limit fails with EFBIG as on a full disk. Or in a child
// that another limit or right was taken from first (RunInChild).
#pragma once

#include <csignal>
#include <functional>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace QovTest {

// Forks; the child runs prepare (254 when it fails) and then body. The
// child's exit code (what body returned, 0 to 255), or -1 when it did not
// end normally (killed by a signal, as by SIGXFSZ when it is not ignored).
inline int RunInChild(const std::function<bool()>& prepare, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        if (!prepare())
            _exit(254);
        _exit(body() & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Limits the files of the calling process to a size.
inline bool LimitFileSize(rlim_t bytes)
{
    struct rlimit limit = {bytes, bytes};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

inline int RunWithFileSizeLimit(rlim_t bytes, const std::function<int()>& body)
{
    return RunInChild([bytes] { return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && LimitFileSize(bytes); }, body);
}

// Takes from the calling process the rights that let it pass over file and
// folder permissions (an administrator's): a mode 555 folder then makes no
// new file, and a mode 444 file takes no write, even when tests run as root.
inline bool DropFileRights()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace QovTest
