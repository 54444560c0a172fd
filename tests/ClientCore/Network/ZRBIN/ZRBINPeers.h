// Helpers of the multi-user tests: a listener that records what the
// transport tells it, frame and record builders, a raw loopback socket and
// a peer process (this test program started again in the client role).
#pragma once

#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ZRBINTest {

using namespace Halvane::ClientCore;
using Halvane::EngineCore::u32;
using Halvane::EngineCore::u8;

struct Recorder : ZRBINListener
{
    u32 game = 42;
    u32 localUser = 0;
    std::map<u32, u32> users;
    std::vector<u32> left;
    std::vector<std::string> records; // received AI records, as bytes
    int sessions = 0;
    u32 GetGameID() const override { return game; }
    bool GetCurrentSessionName(String& name) const override
    {
        name = "Default";
        return true;
    }
    void OnLocalUserChanged(u32 u) override { localUser = u; }
    void OnUserScene(u32 u, u32 s) override { users[u] = s; }
    void OnUserLeft(u32 u) override
    {
        users.erase(u);
        left.push_back(u);
    }
    void OnAIMessages(CommandBuffer& in) override
    {
        u32 p = 0;
        while (p + 2 <= in.GetSize())
        {
            const u32 n = 2u + MessageBuilder::ReadU16(in.GetData() + p);
            records.emplace_back((const char*)in.GetData() + p, n);
            p += n;
        }
        in.Empty(false);
    }
    void OnSessions(const Array<MessageBuilder::SessionEntry>&) override { ++sessions; }
};

// A type-17 handler record for user with the handler name.
inline std::string Record(u32 user, const char* handler, u8 type = 17)
{
    std::string body;
    body += (char)type;
    u8 w[4];
    MessageBuilder::WriteU32(w, user);
    body.append((const char*)w, 4);
    MessageBuilder::WriteU32(w, 3);
    body.append((const char*)w, 4);
    body.append("AI", 3);
    body += (char)1;
    body += (char)9;
    const u32 n = (u32)strlen(handler) + 1;
    MessageBuilder::WriteU32(w, n);
    body.append((const char*)w, 4);
    body.append(handler, n);
    std::string r(2, '\0');
    r[0] = (char)(body.size() & 0xFF);
    r[1] = (char)(body.size() >> 8);
    return r + body;
}

inline std::string Frame(char kind, u32 user, u32 target, const std::string& payload)
{
    Buffer b;
    MessageBuilder::WriteFrameHeader(b, (u8)kind, (u32)payload.size(), user, target);
    return std::string((const char*)b.GetData(), b.GetSize()) + payload;
}

inline std::string U32(u32 v)
{
    u8 w[4];
    MessageBuilder::WriteU32(w, v);
    return std::string((const char*)w, 4);
}

// Runs frames of the manager until done() or the time-out.
inline bool RunUntil(ZRBINConnectionManager& m, const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        m.RunOneFrame();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A plain TCP socket to 127.0.0.1:port.
struct RawPeer
{
    int s = -1;
    explicit RawPeer(int port)
    {
        s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        if (connect(s, (sockaddr*)&a, sizeof(a)) != 0)
        {
            close(s);
            s = -1;
        }
    }
    ~RawPeer()
    {
        if (s >= 0)
            close(s);
    }
    bool Send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size())
        {
            const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += (size_t)n;
        }
        return true;
    }
    // Bytes that arrive within ms.
    std::string Read(int ms)
    {
        std::string out;
        pollfd p = {s, POLLIN, 0};
        while (poll(&p, 1, ms) == 1)
        {
            char buf[4096];
            const ssize_t n = recv(s, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            out.append(buf, (size_t)n);
            ms = 50;
        }
        return out;
    }
    // True when the other end closed the connection within ms.
    bool ClosedWithin(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
        {
            pollfd p = {s, POLLIN, 0};
            if (poll(&p, 1, 20) == 1)
            {
                char buf[4096];
                const ssize_t n = recv(s, buf, sizeof(buf), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    return true;
            }
        }
        return false;
    }
};

// This test program started again as a client peer; its stdout lines are
// read back by the test.
struct PeerProcess
{
    pid_t pid = -1;
    int out = -1, in = -1;
    std::string pending;

    PeerProcess(const char* role, int port)
    {
        int o[2], i[2];
        if (pipe(o) != 0 || pipe(i) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, i[0], 0);
        posix_spawn_file_actions_addclose(&fa, o[0]);
        posix_spawn_file_actions_addclose(&fa, i[1]);
        const std::string portArg = "QOV_ZRBIN_PORT=" + std::to_string(port);
        const std::string roleArg = std::string("QOV_ZRBIN_ROLE=") + role;
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e)
            envs.emplace_back(*e);
        envs.push_back(portArg);
        envs.push_back(roleArg);
        std::vector<char*> envp;
        for (auto& e : envs)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=ZRBINPeerProcess.Client";
        char* argv[] = {self, filter, nullptr};
        char path[4096];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
        path[n > 0 ? n : 0] = 0;
        posix_spawn(&pid, path, &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(o[1]);
        close(i[0]);
        out = o[0];
        in = i[1];
        fcntl(out, F_SETFL, O_NONBLOCK);
    }
    ~PeerProcess()
    {
        Stop();
    }
    void Say(const std::string& line)
    {
        const std::string l = line + "\n";
        (void)!write(in, l.data(), l.size());
    }
    // Lines so far; waits up to ms for one starting with prefix.
    std::string WaitLine(const std::string& prefix, int ms, const std::function<void()>& pump)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
        {
            char buf[1024];
            const ssize_t n = read(out, buf, sizeof(buf));
            if (n > 0)
                pending.append(buf, (size_t)n);
            size_t start = 0, nl;
            while ((nl = pending.find('\n', start)) != std::string::npos)
            {
                const std::string line = pending.substr(start, nl - start);
                if (line.compare(0, prefix.size(), prefix) == 0)
                {
                    pending.erase(0, nl + 1);
                    return line;
                }
                start = nl + 1;
            }
            if (pump)
                pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::string();
    }
    void Kill()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    void Stop()
    {
        if (in >= 0)
        {
            close(in);
            in = -1;
        }
        if (pid > 0)
        {
            for (int i = 0; i < 500; ++i)
            {
                if (waitpid(pid, nullptr, WNOHANG) == pid)
                {
                    pid = -1;
                    break;
                }
                usleep(10000);
            }
            Kill();
        }
        if (out >= 0)
        {
            close(out);
            out = -1;
        }
    }
};

} // namespace ZRBINTest
