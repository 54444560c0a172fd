// Helpers of the multi-user tests: a listener that records what the
// transport tells it, frame and record builders, a raw loopback socket and
// a peer process (this test program started again in the client role), and
// hosts on loopback with short timers and a clock the test moves.
#pragma once

#include "ClientCore/LoopbackServers.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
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
    // The game's local user, as a game manager keeps it.
    bool GetLocalUserID(u32& u) const override
    {
        u = localUser;
        return true;
    }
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
    std::vector<std::string> sessionNames; // of the last session list
    std::vector<u32> sessionUsers;         // and the users each counts
    void OnSessions(const Array<MessageBuilder::SessionEntry>& list) override
    {
        ++sessions;
        sessionNames.clear();
        sessionUsers.clear();
        for (u32 i = 0; i < list.GetCount(); ++i)
        {
            sessionNames.push_back(list[i].sName.CStr());
            sessionUsers.push_back(list[i].iUserCount);
        }
    }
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

// A plain TCP socket to 127.0.0.1:port; with receiveBuffer, a receive
// buffer that small (so that a peer that does not read is soon full).
struct RawPeer
{
    int s = -1;
    RawPeer() = default;
    // from: the loopback address it connects from (another machine, to the
    // host); null for 127.0.0.1.
    explicit RawPeer(int port, int receiveBuffer = 0, const char* from = nullptr)
    {
        s = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer)
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in local;
        memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        if (from && inet_pton(AF_INET, from, &local.sin_addr) == 1)
            bind(s, (sockaddr*)&local, sizeof(local));
        Connect(port);
    }
    // Connects the socket s already holds; on failure it is closed.
    bool Connect(int port)
    {
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        if (s >= 0 && connect(s, (sockaddr*)&a, sizeof(a)) == 0)
            return true;
        if (s >= 0)
            close(s);
        s = -1;
        return false;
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

// Warnings logged from any thread while it lives.
struct Warnings
{
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Record(int, const char* text)
    {
        std::lock_guard<std::mutex> g(Lock());
        Lines().push_back(text);
    }
    Warnings()
    {
        std::lock_guard<std::mutex> g(Lock());
        Lines().clear();
        Halvane::EngineCore::Log::SetWarningCallback(&Record);
    }
    ~Warnings() { Halvane::EngineCore::Log::SetWarningCallback(nullptr); }
    // Lines holding part.
    int Count(const char* part) const
    {
        std::lock_guard<std::mutex> g(Lock());
        int n = 0;
        for (const std::string& l : Lines())
            n += l.find(part) != std::string::npos;
        return n;
    }
};

// A link between a client and its host that the test cuts: relays
// 127.0.0.1:Port() to target, one connection at a time. Cut closes the
// connection relayed now at both ends; while held, a connection is accepted
// and nothing of it goes anywhere (a host that never answers).
class LinkRelay : public QovTest::LoopbackAcceptor
{
public:
    ~LinkRelay()
    {
        Stop();
        for (int s : m_kept)
            close(s);
    }
    bool Start(int target)
    {
        m_target = target;
        return StartAccepting();
    }
    // keepHost: the host's end stays open and silent (a link that died at
    // the client's end only).
    void Cut(bool keepHost = false)
    {
        m_keepHost = keepHost;
        ++m_cuts;
    }
    void Hold(bool hold) { m_hold = hold; }
    // While paused, what the host sends stays in its socket (a client that
    // reads nothing); with hostBuffer set before a connection, the relay's
    // receive buffer on the host's side is that small, so the host soon
    // queues what its socket does not take.
    void Pause(bool pause) { m_pause = pause; }
    int hostBuffer = 0;
    // Connections accepted so far.
    int Connections() const { return m_connections.load(); }

private:
    static bool SendAll(int s, const char* data, size_t n)
    {
        for (size_t sent = 0; sent < n;)
        {
            const ssize_t k = send(s, data + sent, n - sent, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            sent += (size_t)k;
        }
        return true;
    }
    void Serve(int client) override
    {
        ++m_connections;
        const int cuts = m_cuts.load();
        RawPeer target;
        if (!m_hold.load())
        {
            RawPeer connected(m_target, hostBuffer);
            if (connected.s < 0)
                return;
            std::swap(target.s, connected.s);
        }
        const int server = target.s;
        char buf[16384];
        while (!Stopping() && m_cuts.load() == cuts)
        {
            const bool paused = m_pause.load();
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, server >= 0 && !paused ? 2 : 1, 20) <= 0)
                continue;
            if (p[0].revents)
            {
                const ssize_t r = recv(client, buf, sizeof(buf), 0);
                if (r <= 0 || (server >= 0 && !SendAll(server, buf, (size_t)r)))
                    break;
            }
            if (server >= 0 && !paused && p[1].revents)
            {
                const ssize_t r = recv(server, buf, sizeof(buf), 0);
                if (r <= 0 || !SendAll(client, buf, (size_t)r))
                    break;
            }
        }
        if (m_keepHost.load() && target.s >= 0)
            std::swap(target.s, m_kept.emplace_back(-1));
    }

    int m_target = 0;
    std::vector<int> m_kept; // accepting thread, then the destructor
    std::atomic<bool> m_keepHost{false};
    std::atomic<int> m_cuts{0};
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_pause{false};
    std::atomic<int> m_connections{0};
};

// Relays every connection to 127.0.0.1:Port() to target at once, each on a
// thread of its own (a client's message and voice connections together);
// Close(n) shuts the nth connection accepted at both ends.
class EachLinkRelay
{
public:
    ~EachLinkRelay()
    {
        m_stop = true;
        // The accepting thread is the only one that adds threads.
        if (m_accept.joinable())
            m_accept.join();
        for (std::thread& t : m_threads)
            t.join();
        for (int s : m_fillers)
            close(s);
        if (m_listen >= 0)
            close(m_listen);
    }
    bool Start(int target)
    {
        m_target = target;
        if (!QovTest::OpenLoopbackListener(m_listen, m_port))
            return false;
        m_accept = std::thread([this] { Accept(); });
        return true;
    }
    int Port() const { return m_port; }
    size_t Connections()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_links.size();
    }
    void Close(size_t n)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (n < m_links.size() && m_links[n].first >= 0)
        {
            shutdown(m_links[n].first, SHUT_RDWR);
            shutdown(m_links[n].second, SHUT_RDWR);
        }
    }
    // From now on the port drops new connections' packets (its backlog is
    // full and nothing is accepted: a connect there hangs until its
    // time-out); the links relayed so far go on.
    void Choke()
    {
        m_choked = true;
        // Until the accepting thread is past its last accept: one taken
        // after the backlog is filled frees a place in it, and the next
        // connect gets through.
        for (int i = 0; i < 1000 && !m_chokeSeen.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        listen(m_listen, 0);
        for (int i = 0; i < 2; ++i)
        {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons((uint16_t)m_port);
            (void)!connect(s, (sockaddr*)&a, sizeof(a));
            m_fillers.push_back(s);
        }
    }

private:
    void Accept()
    {
        while (!m_stop)
        {
            pollfd p = {m_listen, POLLIN, 0};
            if (m_choked)
            {
                m_chokeSeen = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (poll(&p, 1, 20) != 1)
                continue;
            const int client = accept(m_listen, nullptr, nullptr);
            RawPeer target(m_target);
            if (client < 0 || target.s < 0)
            {
                if (client >= 0)
                    close(client);
                continue;
            }
            size_t n;
            {
                std::lock_guard<std::mutex> g(m_lock);
                n = m_links.size();
                m_links.emplace_back(client, target.s);
                target.s = -1;
            }
            m_threads.emplace_back([this, n] { Serve(n); });
        }
    }
    void Serve(size_t n)
    {
        int ends[2];
        {
            std::lock_guard<std::mutex> g(m_lock);
            ends[0] = m_links[n].first;
            ends[1] = m_links[n].second;
        }
        char buf[16384];
        for (bool open = true; open && !m_stop;)
        {
            pollfd p[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
            if (poll(p, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2 && open; ++i)
            {
                if (!p[i].revents)
                    continue;
                const ssize_t r = recv(ends[i], buf, sizeof(buf), 0);
                RawPeer to;
                to.s = ends[1 - i];
                open = r > 0 && to.Send(std::string(buf, (size_t)r));
                to.s = -1;
            }
        }
        std::lock_guard<std::mutex> g(m_lock);
        close(ends[0]);
        close(ends[1]);
        m_links[n] = {-1, -1};
    }

    int m_target = 0, m_listen = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_choked{false};
    std::atomic<bool> m_chokeSeen{false}; // the accepting thread takes no more
    std::vector<int> m_fillers; // the connections that fill a choked backlog
    std::mutex m_lock;
    std::vector<std::pair<int, int>> m_links; // client's end, host's end
    std::thread m_accept;
    std::vector<std::thread> m_threads; // added by m_accept only
};

// ---- Hosts and peers of the tests ----

// Short times, and a host reachable from this machine only.
inline void FastTimers(ZRBINConnectionManager& m)
{
    m.Settings().sListenAddress = "127.0.0.1";
    m.Settings().fIdleTimeout = 0.3f;
    m.Settings().fFailureDelay = 0.2f;
    m.Settings().iConnectTimeoutMs = 500;
}

// The handler name of a received record.
inline std::string Handler(const std::string& record)
{
    // length, type, user, model length 3 "AI\0", count, tag, text length, text
    return record.size() > 20 ? std::string(record.c_str() + 20) : std::string();
}

// bytes from the host without the pings it may send before its hello
// answer (its worker pings a client whose idle time is spent as soon as it
// is admitted, which may be before the answer is queued).
inline std::string WithoutPings(const std::string& bytes)
{
    MessageBuilder::FrameInfo f;
    u32 pos = 0;
    while (MessageBuilder::FindFrame((const u8*)bytes.data(), (u32)bytes.size(), pos, f) ==
               MessageBuilder::kFrameFound &&
           f.iStart == pos && f.iKind == MessageBuilder::kKindSystem && f.iTarget == MessageBuilder::kCodePing)
        pos = f.End();
    return bytes.substr(pos);
}

// The identifier a host's hello answer gives; 0 for none.
inline u32 IdFromAnswer(const std::string& got)
{
    // 17-byte header, count, name length, "Default\0", user count, 'U', id
    const std::string bytes = WithoutPings(got);
    return bytes.size() >= 42 && bytes[37] == 'U' ? MessageBuilder::ReadU32((const u8*)bytes.data() + 38) : 0;
}

// m hosting on a free loopback port for recorder's game (its user 1).
// failureDelay: the rest of a failing connection (three of them and it is
// given up); idle: the seconds without a frame before it pings a peer.
inline void StartHost(ZRBINConnectionManager& m, Recorder& recorder, int& port, float failureDelay = 0.2f,
                      float idle = 0.3f)
{
    FastTimers(m);
    m.Settings().fFailureDelay = failureDelay;
    m.Settings().fIdleTimeout = idle;
    // A game whose local user is 1: the host speaks as it.
    recorder.localUser = 1;
    m.SetListener(&recorder);
    port = QovTest::FreeLoopbackPort();
    ASSERT_TRUE(m.CreateHost((u32)port));
}

// StartHost with a waiting cap of cap; waiting clients are kept as long as a
// test runs (only newcomers push them out).
inline void StartPatientHost(ZRBINConnectionManager& m, Recorder& recorder, int& port, u32 cap = 64)
{
    m.Settings().fAdmissionTimeout = 600.0f;
    m.Settings().iMaxPendingConnections = cap;
    StartHost(m, recorder, port);
}

// p says hello claiming the identifier claim (0: none); m runs until the
// answer is in. False when it never came; id is the identifier given.
inline bool Hello(ZRBINConnectionManager& m, RawPeer& p, u32 claim, u32& id)
{
    p.Send(Frame('S', claim, MessageBuilder::kCodeHello, U32(42)));
    std::string answer;
    if (!RunUntil(m, [&] { return WithoutPings(answer += p.Read(5)).size() >= 42; }))
        return false;
    id = IdFromAnswer(answer);
    return true;
}

// The identifier p is given by its hello; 0 when none came.
inline u32 Admit(ZRBINConnectionManager& m, RawPeer& p)
{
    u32 id = 0;
    return Hello(m, p, 0, id) ? id : 0;
}

// m runs until p's connection is closed, 5 seconds at most; whether it was.
inline bool Dropped(ZRBINConnectionManager& m, RawPeer& p)
{
    bool closed = false;
    RunUntil(m, [&] { return closed = p.ClosedWithin(10); }, 5000);
    return closed;
}

// m runs until the bytes it has queued for peers stay the same for ms (the
// sockets take no more) with more than above of them; left is those bytes.
// False when they never did.
inline bool RunUntilQueuesSettle(ZRBINConnectionManager& m, u64& left, int ms = 500, u64 above = 0)
{
    left = m.GetQueuedBytes();
    auto still = std::chrono::steady_clock::now();
    return RunUntil(m, [&] {
        if (m.GetQueuedBytes() != left)
            still = std::chrono::steady_clock::now();
        left = m.GetQueuedBytes();
        return (above == 0 || left > above) && std::chrono::steady_clock::now() - still > std::chrono::milliseconds(ms);
    });
}

// Waits, without running m's frames (so that no hello is answered), until m
// holds count connections waiting for admission with bytes reserved between
// them; pump runs meanwhile. Whether they came.
inline bool WaitForWaiting(ZRBINConnectionManager& m, u32 count, u32 bytes, const std::function<void()>& pump = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
        u32 reserved = 0;
        if (m.GetPendingConnectionCount(&reserved) == count && reserved == bytes)
            return true;
        if (pump)
            pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Every Timer reads this clock, which moves only when the test moves it.
struct StillClock
{
    static std::atomic<long long>& Micros()
    {
        static std::atomic<long long> micros{0};
        return micros;
    }
    static void Read(Halvane::EngineCore::i64& seconds, Halvane::EngineCore::i64& microseconds)
    {
        const long long m = Micros().load();
        seconds = m / 1000000;
        microseconds = m % 1000000;
    }
    StillClock()
    {
        Micros() = 1765000000LL * 1000000;
        Timer::SetClock(&Read);
    }
    ~StillClock() { Timer::SetClock(nullptr); }
    void Advance(double seconds) { Micros() += (long long)(seconds * 1e6); }
};

// Whether the host closed p's connection (without waiting).
inline bool IsClosed(const RawPeer& p)
{
    char c;
    const ssize_t n = recv(p.s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Descriptors this process holds open.
inline int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// How many system frames of code about user bytes hold.
inline int CountSystemFrames(const std::string& bytes, u32 user, u32 code)
{
    const u8* data = (const u8*)bytes.data();
    MessageBuilder::FrameInfo f;
    int count = 0;
    for (u32 pos = 0; MessageBuilder::FindFrame(data, (u32)bytes.size(), pos, f) == MessageBuilder::kFrameFound;
         pos = f.End())
        if (f.iKind == MessageBuilder::kKindSystem && f.iUser == user && f.iTarget == code)
            ++count;
    return count;
}

// Whether bytes hold a system frame of code about user.
inline bool HasSystemFrame(const std::string& bytes, u32 user, u32 code)
{
    return CountSystemFrames(bytes, user, code) > 0;
}

// A host's answer to a hello that gives the client the identifier id.
inline std::string HelloAnswer(u32 id)
{
    return Frame('S', 0, MessageBuilder::kCodeHello,
                 U32(1) + U32(8) + std::string("Default", 8) + U32(0) + "U" + U32(id));
}

// The next connection to listener, taken into peer; false when none came
// within ms.
inline bool AcceptPeer(int listener, RawPeer& peer, int ms = 10000)
{
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return false;
    peer.s = accept(listener, nullptr, nullptr);
    return peer.s >= 0;
}

// AcceptPeer while m runs its frames (a connection waits for the frame that
// asks the host to wake the network up).
inline bool AcceptWhileRunning(ZRBINConnectionManager& m, int listener, RawPeer& peer)
{
    std::atomic<bool> accepted{false};
    std::thread accepting([&] { accepted = AcceptPeer(listener, peer); });
    RunUntil(m, [&] { return accepted.load(); });
    accepting.join();
    return accepted.load();
}

// A listener whose device network always wakes up, counting the wake-ups
// and those asked on another thread than the one that made it.
struct Waker : Recorder
{
    std::atomic<int> wakeUps{0};
    std::atomic<int> offThread{0};
    const std::thread::id home = std::this_thread::get_id();
    bool WakeUpConnection() override
    {
        ++wakeUps;
        offThread += std::this_thread::get_id() != home;
        return true;
    }
};

} // namespace ZRBINTest
