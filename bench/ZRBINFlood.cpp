// A multi-user host with the default settings under floods from one peer on
// loopback (a child process): 1,024 connections that say hello and each send
// all but the last byte of a 1 MiB frame, with a real client arriving 15 s
// in; and 4,096 connections that only say hello. Then admitted peers in this
// process: rounds of users that open voice connections and leave, voice for
// 63 users that never read, frames kept on their way past the host's bound,
// voice faster than its reader, joins from every user, a trickle of bytes
// that never make a frame beside an honest pair, a flood of broadcasts from
// one address beside a reader of another, and six players behind one
// address sending at a game's rate. The time is not the point
// (and each runs once more first, as the warm-up): the counters are the
// figures (how much the host grew, the most descriptors and users it held,
// how many peers were answered or turned away, how long the client waited).
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::Memory;
using Halvane::EngineCore::MessageManager;
using Halvane::EngineCore::u32;
using Halvane::EngineCore::i64;
using Halvane::EngineCore::u64;
using Clock = std::chrono::steady_clock;

namespace {

u64 ResidentBytes()
{
    u64 kb = 0;
    if (FILE* f = fopen("/proc/self/status", "r"))
    {
        char line[256];
        while (fgets(line, sizeof(line), f))
            if (sscanf(line, "VmRSS: %llu kB", (unsigned long long*)&kb) == 1)
                break;
        fclose(f);
    }
    return kb << 10;
}

int OpenDescriptors()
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

int FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

struct Users : ZRBINListener
{
    u32 localUser = 0;
    std::set<u32> users;
    size_t most = 0;
    u32 GetGameID() const override { return 42; }
    bool GetCurrentSessionName(String& name) const override
    {
        name = "Default";
        return true;
    }
    void OnLocalUserChanged(u32 u) override { localUser = u; }
    void OnUserScene(u32 u, u32) override
    {
        users.insert(u);
        most = std::max(most, users.size());
    }
    void OnUserLeft(u32 u) override { users.erase(u); }
};

// What the flooding peer saw of its connections.
struct Outcome
{
    u32 answered = 0; // given an identifier (whatever came after)
    u32 refused = 0;  // closed with no answer
    u32 open = 0;     // neither, at the end
    u32 connected = 0;
};

// The child: count connections to port, each sending a hello and then park
// bytes of a frame that never ends. Writes its outcome to report once every
// connection was answered or closed, and again when control closes.
void Flood(int port, u32 count, u32 park, int control, int report)
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, count + 256);
    setrlimit(RLIMIT_NOFILE, &limit);
    char go;
    if (read(control, &go, 1) != 1)
        return;
    Buffer head;
    MessageBuilder::WriteFrameHeader(head, MessageBuilder::kKindSystem, 4, 0, MessageBuilder::kCodeHello);
    MessageBuilder::Buffer_Write_uint32(head, 42);
    if (park)
        MessageBuilder::WriteFrameHeader(head, MessageBuilder::kKindSystem, park + 1, 0, 0x800);
    std::string stream((const char*)head.GetData(), head.GetSize());
    stream.append(park, 'x');
    struct Peer
    {
        int s;
        size_t sent;
        std::string in;
        bool answered, closed;
    };
    std::vector<Peer> peers;
    peers.reserve(count);
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((uint16_t)port);
    Outcome o;
    bool reported = false;
    for (;;)
    {
        for (int k = 0; k < 32 && peers.size() < count; ++k)
        {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (s < 0)
                break;
            connect(s, (sockaddr*)&to, sizeof(to));
            peers.push_back({s, 0, std::string(), false, false});
        }
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        fds.push_back({control, POLLIN, 0});
        for (size_t i = 0; i < peers.size(); ++i)
            if (!peers[i].closed)
            {
                fds.push_back({peers[i].s, (short)(POLLIN | (peers[i].sent < stream.size() ? POLLOUT : 0)), 0});
                which.push_back(i);
            }
        poll(fds.data(), fds.size(), 5);
        if (fds[0].revents)
            break;
        for (size_t k = 1; k < fds.size(); ++k)
        {
            Peer& p = peers[which[k - 1]];
            if (fds[k].revents & POLLOUT)
            {
                const size_t n = std::min<size_t>(stream.size() - p.sent, 64u << 10);
                const ssize_t w = send(p.s, stream.data() + p.sent, n, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0)
                    p.sent += (size_t)w;
            }
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR))
            {
                char buf[4096];
                const ssize_t r = recv(p.s, buf, sizeof(buf), MSG_DONTWAIT);
                if (r > 0 && p.in.size() < 64)
                    p.in.append(buf, (size_t)r);
                if (!p.answered && p.in.size() >= 42 && p.in[37] == 'U')
                    p.answered = true;
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                {
                    close(p.s);
                    p.closed = true;
                }
            }
        }
        o = Outcome();
        o.connected = (u32)peers.size();
        for (const Peer& p : peers)
        {
            if (p.answered)
                ++o.answered;
            else if (p.closed)
                ++o.refused;
            else
                ++o.open;
        }
        // With nothing parked, settled once every hello had its answer.
        if (!park && !reported && o.connected == count && o.open == 0)
        {
            reported = write(report, &o, sizeof(o)) == (ssize_t)sizeof(o);
        }
    }
    if (!reported)
        (void)!write(report, &o, sizeof(o));
}

struct FloodChild
{
    pid_t pid = -1;
    int control = -1, report = -1;
    FloodChild(int port, u32 count, u32 park)
    {
        int c[2], r[2];
        if (pipe(c) != 0 || pipe(r) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            close(c[1]);
            close(r[0]);
            Flood(port, count, park, c[0], r[1]);
            _exit(0);
        }
        close(c[0]);
        close(r[1]);
        control = c[1];
        report = r[0];
        fcntl(report, F_SETFL, O_NONBLOCK);
    }
    ~FloodChild()
    {
        if (pid > 0)
            Stop();
    }
    void Go() { (void)!write(control, "g", 1); }
    bool Poll(Outcome& o) { return read(report, &o, sizeof(o)) == (ssize_t)sizeof(o); }
    Outcome Stop()
    {
        Outcome o;
        close(control);
        fcntl(report, F_SETFL, 0);
        (void)!read(report, &o, sizeof(o));
        close(report);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return o;
    }
};

// A host with the default settings on 127.0.0.1, and what it held at most
// while it ran: resident bytes (against the process before its first host:
// freed memory stays with the process, so a later run reuses what an earlier
// one took), bytes live through the engine's allocator, descriptors, and
// admitted connections (users, as the connections count them).
struct Host
{
    Users users;
    ZRBINConnectionManager m;
    u64 rssMost = 0;
    i64 liveBase = 0, liveMost = 0;
    int fdBase = 0, fdMost = 0;
    u32 admittedMost = 0;
    Clock::time_point lastCount;
    static u64 ProcessBase()
    {
        static const u64 base = ResidentBytes();
        return base;
    }
    bool Start(int port)
    {
        ProcessBase();
        m.Settings().sListenAddress = "127.0.0.1";
        m.SetListener(&users);
        if (!m.CreateHost((u32)port))
            return false;
        rssMost = ResidentBytes();
        liveBase = liveMost = Memory::GetAllocSize();
        fdBase = fdMost = OpenDescriptors();
        lastCount = Clock::now();
        return true;
    }
    void Frame()
    {
        m.RunOneFrame();
        rssMost = std::max(rssMost, ResidentBytes());
        liveMost = std::max<i64>(liveMost, Memory::GetAllocSize());
        // The connections less the two loopbacks and those waiting (when the
        // worker added none between the counts).
        const u32 before = m.GetConnectionCount(), pending = m.GetPendingConnectionCount();
        if (m.GetConnectionCount() == before)
            admittedMost = std::max(admittedMost, before - 2 - pending);
        if (Clock::now() - lastCount > std::chrono::milliseconds(100))
        {
            fdMost = std::max(fdMost, OpenDescriptors());
            lastCount = Clock::now();
        }
    }
    void Report(benchmark::State& state, const Outcome& o) const
    {
        state.counters["host_rss_growth_MB"] = (double)(rssMost - std::min(rssMost, ProcessBase())) / (1 << 20);
        state.counters["host_live_growth_MB"] = (double)(liveMost - liveBase) / (1 << 20);
        state.counters["host_descriptors_most"] = fdMost - fdBase;
        state.counters["admitted_most"] = admittedMost;
        state.counters["listener_users_most"] = (double)users.most;
        state.counters["peers_answered"] = o.answered;
        state.counters["peers_refused"] = o.refused;
        state.counters["peers_open_at_end"] = o.open;
        state.counters["host_live_MB_at_end"] = (double)(Memory::GetAllocSize() - liveBase) / (1 << 20);
    }
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The calling thread's CPU time, in seconds.
double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The host started on port and the flood let go; false (the run marked as
// failed) when the port cannot be listened on.
bool Begin(benchmark::State& state, Host& host, FloodChild& flood, int port)
{
    if (!host.Start(port))
    {
        state.SkipWithError("cannot host");
        return false;
    }
    flood.Go();
    return true;
}

void BM_FloodOf1024ParkingHellos(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        FloodChild flood(port, 1024, MessageBuilder::kMaxFrameSize - MessageBuilder::kHeaderSize - 1);
        Host host;
        if (!Begin(state, host, flood, port))
            break;
        const Clock::time_point start = Clock::now();
        Users client;
        ZRBINConnectionManager c;
        bool clientStarted = false;
        double admittedAfter = -1.0;
        size_t usersAt15 = 0;
        // Past the idle time (20 s), the frames parked at the start are given up.
        while ((admittedAfter < 0 || Seconds(start) < 25.0) && Seconds(start) < 40.0)
        {
            host.Frame();
            if (!clientStarted && Seconds(start) >= 15.0)
            {
                usersAt15 = host.users.users.size();
                c.SetListener(&client);
                c.SetHost(String("127.0.0.1"), (u32)port);
                clientStarted = true;
            }
            if (clientStarted)
            {
                c.RunOneFrame();
                if (admittedAfter < 0 && client.localUser != 0)
                    admittedAfter = Seconds(start) - 15.0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        host.Report(state, flood.Stop());
        state.counters["users_at_15s"] = (double)usersAt15;
        state.counters["client_admitted_after_s"] = admittedAfter;
    }
}
BENCHMARK(BM_FloodOf1024ParkingHellos)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_FloodOf4096Hellos(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        FloodChild flood(port, 4096, 0);
        Host host;
        if (!Begin(state, host, flood, port))
            break;
        const Clock::time_point start = Clock::now();
        Outcome o;
        bool settled = false;
        while (!settled && Seconds(start) < 60.0)
        {
            host.Frame();
            settled = flood.Poll(o);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double seconds = Seconds(start);
        const Outcome end = flood.Stop();
        host.Report(state, settled ? o : end);
        state.counters["settled_after_s"] = settled ? seconds : -1.0;
    }
}
BENCHMARK(BM_FloodOf4096Hellos)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- Admitted peers in this process (their descriptors are not the host's
// figures here: the host's connections are) ----

// A blocking socket to 127.0.0.1:port; receiveBuffer > 0 makes its receive
// buffer that small; from: the loopback address it connects from (null:
// 127.0.0.1).
int ConnectPeer(int port, int receiveBuffer, const char* from = nullptr)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    if (from && (inet_pton(AF_INET, from, &a.sin_addr) != 1 || bind(s, (sockaddr*)&a, sizeof(a)) != 0))
    {
        close(s);
        return -1;
    }
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (connect(s, (sockaddr*)&a, sizeof(a)) != 0)
    {
        close(s);
        return -1;
    }
    return s;
}

// Sends on s give up after 2 s without progress (a peer the host holds back).
void BoundSends(int s)
{
    timeval t = {2, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof(t));
}

bool SendAll(int s, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();)
    {
        const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t)n;
    }
    return true;
}

std::string SystemFrame(u32 user, u32 code, const std::string& payload)
{
    Buffer b;
    MessageBuilder::WriteFrameHeader(b, MessageBuilder::kKindSystem, (u32)payload.size(), user, code);
    return std::string((const char*)b.GetData(), b.GetSize()) + payload;
}

std::string Word(u32 v)
{
    Halvane::EngineCore::u8 w[4];
    MessageBuilder::WriteU32(w, v);
    return std::string((const char*)w, 4);
}

// A voice frame of user carrying samples.
std::string VoiceFrame(u32 user, const std::string& samples)
{
    Buffer head;
    MessageBuilder::WriteFrameHeader(head, MessageBuilder::kKindStream, (u32)samples.size() + 8, user, 0);
    return std::string((const char*)head.GetData(), head.GetSize()) + Word((u32)samples.size()) +
           Word(MessageBuilder::MakeAudioFormat(8000, 1)) + samples;
}

// Reads s at bytesPerSecond (what it has read so far sets when it reads
// next), each read handed to got, until stop; false when s was closed.
bool ReadAtRate(int s, double bytesPerSecond, const std::atomic<bool>& stop, std::atomic<u64>& read,
                const std::function<void(const char*, size_t)>& got)
{
    char buf[65536];
    const Clock::time_point start = Clock::now();
    while (!stop)
    {
        if ((double)read.load() > Seconds(start) * bytesPerSecond)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const ssize_t n = recv(s, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        read += (u64)n;
        if (got)
            got(buf, (size_t)n);
    }
    return true;
}

// s says hello (as claim); the host runs until the answer is in. A voice
// connection says no hello: its first voice frame names its user (claim).
// The identifier given (0: none, or a voice connection).
u32 HelloPeer(Host& host, int s, u32 claim, bool voice)
{
    if (voice)
        return SendAll(s, VoiceFrame(claim, "hi")) ? claim : 0;
    if (!SendAll(s, SystemFrame(claim, MessageBuilder::kCodeHello, Word(42))))
        return 0;
    std::string in;
    const Clock::time_point start = Clock::now();
    while (in.size() < 42 && Seconds(start) < 10.0)
    {
        host.Frame();
        char buf[256];
        const ssize_t n = recv(s, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0)
            in.append(buf, (size_t)n);
        else if (n == 0)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return in.size() >= 42 && in[37] == 'U' ? MessageBuilder::ReadU32((const Halvane::EngineCore::u8*)in.data() + 38)
                                           : 0;
}

// count users admitted, each on a socket of its own (all but the first with
// receiveBuffer) from the address from (null: 127.0.0.1), each joined to
// the session when join; false when one is not.
bool AdmitUsers(Host& host, int port, int count, int receiveBuffer, std::vector<int>& peers, std::vector<u32>& ids,
                const char* from = nullptr, bool join = false)
{
    for (int i = 0; i < count; ++i)
    {
        const int s = ConnectPeer(port, i ? receiveBuffer : 0, from);
        const u32 id = s >= 0 ? HelloPeer(host, s, 0, false) : 0;
        if (!id ||
            (join && !SendAll(s, SystemFrame(id, MessageBuilder::kCodeJoin,
                                             Word(42) + Word(8) + std::string("Default", 8)))))
        {
            if (s >= 0)
                close(s);
            return false;
        }
        peers.push_back(s);
        ids.push_back(id);
    }
    return true;
}

// The host started on port with count users admitted (see AdmitUsers); false
// (the run marked as failed) when it cannot host or not all are admitted.
bool HostUsers(benchmark::State& state, Host& host, int port, int count, int receiveBuffer, std::vector<int>& peers,
               std::vector<u32>& ids)
{
    if (!host.Start(port))
    {
        state.SkipWithError("cannot host");
        return false;
    }
    if (!AdmitUsers(host, port, count, receiveBuffer, peers, ids))
    {
        state.SkipWithError("not all admitted");
        return false;
    }
    return true;
}

// Rounds of 64 users that each open a voice connection and then close their
// message connection, keeping the voice one: the host's connections, most and
// after each round (the voice connections left behind), and whether a fresh
// client is then admitted.
void BM_VoiceConnectionsOfUsersThatLeave(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        Host host;
        if (!host.Start(port))
        {
            state.SkipWithError("cannot host");
            break;
        }
        u32 connectionsMost = 0, leftMost = 0;
        std::vector<int> voices;
        for (int round = 0; round < 3; ++round)
        {
            std::vector<int> users;
            std::vector<u32> ids;
            AdmitUsers(host, port, 64, 0, users, ids);
            for (u32 id : ids)
            {
                const int v = ConnectPeer(port, 0);
                if (v >= 0 && HelloPeer(host, v, id, true))
                    voices.push_back(v);
            }
            for (int i = 0; i < 50; ++i)
                host.Frame();
            connectionsMost = std::max(connectionsMost, host.m.GetConnectionCount());
            for (int s : users)
                close(s);
            // The users are dropped after their failures (three rests).
            const Clock::time_point start = Clock::now();
            while (!host.users.users.empty() && Seconds(start) < 30.0)
            {
                host.Frame();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            for (int i = 0; i < 50; ++i)
                host.Frame();
            leftMost = std::max(leftMost, host.m.GetConnectionCount() - 2);
        }
        const int fresh = ConnectPeer(port, 0);
        const bool admitted = fresh >= 0 && HelloPeer(host, fresh, 0, false) != 0;
        if (fresh >= 0)
            close(fresh);
        for (int v : voices)
            close(v);
        host.Report(state, Outcome());
        state.counters["host_connections_most"] = connectionsMost;
        state.counters["connections_left_after_a_round_most"] = leftMost;
        state.counters["fresh_client_admitted"] = admitted;
    }
}
BENCHMARK(BM_VoiceConnectionsOfUsersThatLeave)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One user names 63 users that never read (small receive buffers) in its
// voice list and sends 40 voice frames of 1 MiB: how much the host grew, the
// most it queued, its longest frame (with the measuring), and how many
// receivers it dropped.
void BM_VoiceToUsersThatNeverRead(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        Host host;
        std::vector<int> peers;
        std::vector<u32> ids;
        if (!HostUsers(state, host, port, 64, 4096, peers, ids))
            break;
        std::string list = Word(0) + Word(63);
        for (size_t i = 1; i < ids.size(); ++i)
            list += Word(ids[i]);
        const u32 samples = MessageBuilder::kMaxFrameSize - MessageBuilder::kHeaderSize - 8;
        const std::string voice = VoiceFrame(ids[0], std::string(samples, 'v'));
        const int sender = peers[0];
        const u32 senderId = ids[0];
        std::atomic<bool> sent{false};
        std::thread speaker([&] {
            SendAll(sender, SystemFrame(senderId, MessageBuilder::kCodeVoiceList, list));
            for (int i = 0; i < 40; ++i)
                SendAll(sender, voice);
            sent = true;
        });
        double longest = 0.0;
        u64 queuedMost = 0;
        const Clock::time_point start = Clock::now();
        // Past the time a peer that reads nothing is kept (15 s) after the
        // voice.
        while ((!sent || Seconds(start) < 25.0) && Seconds(start) < 60.0)
        {
            const Clock::time_point t = Clock::now();
            host.Frame();
            longest = std::max(longest, Seconds(t));
            queuedMost = std::max(queuedMost, host.m.GetQueuedBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        shutdown(sender, SHUT_RDWR);
        speaker.join();
        host.Report(state, Outcome());
        state.counters["longest_frame_ms"] = longest * 1000.0;
        state.counters["queued_most_MB"] = (double)queuedMost / (1 << 20);
        u32 dropped = 0;
        for (size_t i = 1; i < ids.size(); ++i)
            dropped += host.users.users.count(ids[i]) == 0;
        state.counters["receivers_dropped"] = dropped;
        for (int s : peers)
            close(s);
    }
}
BENCHMARK(BM_VoiceToUsersThatNeverRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Users admitted on a host (Start admits count of them, see HostUsers) that
// read all they get: a thread counts the bytes they receive until Stop.
struct ReadingUsers
{
    Host host;
    std::vector<int> peers;
    std::vector<u32> ids;
    std::atomic<bool> stop{false};
    std::atomic<u64> received{0};
    std::thread readers;

    bool Start(benchmark::State& state, int count)
    {
        if (!HostUsers(state, host, FreeLoopbackPort(), count, 0, peers, ids))
            return false;
        readers = std::thread([this] {
            std::vector<pollfd> fds;
            for (int s : peers)
                fds.push_back({s, POLLIN, 0});
            char buf[65536];
            while (!stop)
            {
                if (poll(fds.data(), fds.size(), 5) <= 0)
                    continue;
                for (pollfd& p : fds)
                    if (p.revents & POLLIN)
                    {
                        const ssize_t n = recv(p.fd, buf, sizeof(buf), MSG_DONTWAIT);
                        if (n > 0)
                            received += (u64)n;
                    }
            }
        });
        return true;
    }
    void Stop()
    {
        stop = true;
        if (readers.joinable())
            readers.join();
    }
    ~ReadingUsers()
    {
        Stop();
        for (int s : peers)
            close(s);
    }

    // The host's frames until the bytes received have not grown for 2 s (2
    // minutes at most): every frame the users send is relayed to the others,
    // so they stop growing once all are handled. The longest frame, the
    // frames, the most queued, and the seconds until the bytes stopped.
    struct Run
    {
        double longest = 0.0;
        u32 frames = 0;
        u64 queuedMost = 0;
        double seconds = 0.0;
    };
    Run RunUntilStill()
    {
        Run run;
        u64 last = 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point still = Clock::now();
        while (Seconds(still) < 2.0 && Seconds(start) < 120.0)
        {
            const Clock::time_point t = Clock::now();
            host.Frame();
            run.longest = std::max(run.longest, Seconds(t));
            ++run.frames;
            run.queuedMost = std::max(run.queuedMost, host.m.GetQueuedBytes());
            if (received.load() != last)
            {
                last = received.load();
                still = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.seconds = Seconds(start) - 2.0;
        return run;
    }
    void Report(benchmark::State& state, const Run& run)
    {
        host.Report(state, Outcome());
        state.counters["longest_frame_ms"] = run.longest * 1000.0;
        state.counters["frames"] = run.frames;
        state.counters["queued_most_MB"] = (double)run.queuedMost / (1 << 20);
        state.counters["peers_received_MB"] = (double)received.load() / (1 << 20);
        state.counters["handled_in_s"] = run.seconds;
    }
};

// 64 users that read all they get; one of them sends 100,000 joins (17 bytes
// each): the host's longest frame, the most it queued, the frames it took to
// handle them all, and the bytes its peers received.
void BM_JoinsFromOneUser(benchmark::State& state)
{
    for (auto _ : state)
    {
        ReadingUsers users;
        if (!users.Start(state, 64))
            break;
        const u32 count = 100000;
        std::string joins;
        const std::string join = SystemFrame(users.ids[0], MessageBuilder::kCodeJoin, std::string());
        for (u32 i = 0; i < count; ++i)
            joins += join;
        std::thread sender([&] { SendAll(users.peers[0], joins); });
        const ReadingUsers::Run run = users.RunUntilStill();
        shutdown(users.peers[0], SHUT_RDWR);
        sender.join();
        users.Stop();
        users.Report(state, run);
    }
}
BENCHMARK(BM_JoinsFromOneUser)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// 20 admitted users each send all but 16 bytes of a 1 MiB frame at once and
// then a byte every 0.5 s, keeping the host past its bound on unfinished
// frames; another user pings every 50 ms for 25 s: the longest wait for an
// answer, and how many of the 20 the host dropped.
void BM_UnfinishedFramesKeptOnTheirWay(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        Host host;
        std::vector<int> peers;
        std::vector<u32> ids;
        if (!HostUsers(state, host, port, 21, 0, peers, ids))
            break;
        for (int i = 1; i <= 20; ++i)
            BoundSends(peers[i]);
        std::atomic<bool> stop{false};
        std::thread holders([&] {
            const u32 payload = MessageBuilder::kMaxFrameSize - MessageBuilder::kHeaderSize;
            std::vector<std::string> frames;
            for (int i = 1; i <= 20; ++i)
            {
                frames.push_back(SystemFrame(ids[i], 0x800, std::string(payload, 'h')));
                SendAll(peers[i], frames.back().substr(0, frames.back().size() - 16));
            }
            for (u32 k = 0; k < 16 && !stop; ++k)
            {
                for (int i = 1; i <= 20; ++i)
                    send(peers[i], frames[i - 1].data() + frames[i - 1].size() - 16 + k, 1, MSG_NOSIGNAL);
                for (int t = 0; t < 50 && !stop; ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const std::string ping = SystemFrame(ids[0], MessageBuilder::kCodePing, std::string());
        double longest = 0.0;
        const Clock::time_point start = Clock::now();
        while (Seconds(start) < 25.0)
        {
            SendAll(peers[0], ping);
            const Clock::time_point asked = Clock::now();
            bool answered = false;
            while (!answered && Seconds(asked) < 20.0)
            {
                host.Frame();
                char buf[4096];
                answered = recv(peers[0], buf, sizeof(buf), MSG_DONTWAIT) > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            longest = std::max(longest, Seconds(asked));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop = true;
        holders.join();
        host.Report(state, Outcome());
        state.counters["ping_wait_longest_s"] = longest;
        u32 dropped = 0;
        for (int i = 1; i <= 20; ++i)
            dropped += host.users.users.count(ids[i]) == 0;
        state.counters["holders_dropped"] = dropped;
        for (int s : peers)
            close(s);
    }
}
BENCHMARK(BM_UnfinishedFramesKeptOnTheirWay)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One admitted user trickles 64-byte pieces of 'Z' (the magic's first
// letter, where a search for a magic stops at every byte) every 0.5 ms until
// it holds all but 1 KiB of 1 MiB, a frame that never begins; beside it user
// B sends user C a message every 20 ms: the delay of each message from B's
// send until C has it whole (median, 90th percentile, most), and whether the
// host dropped the trickler.
void BM_TrickleOfMagicLettersBesideAnHonestPair(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        Host host;
        std::vector<int> peers;
        std::vector<u32> ids;
        if (!HostUsers(state, host, port, 3, 0, peers, ids))
            break;
        MessageManager messages;
        messages.PushMessageArgument(String("onHonest"));
        messages.SendAIMessage(nullptr, String("AI"), MessageManager::kTypeUserHandler);
        Buffer message;
        MessageBuilder::WriteFrameHeader(message, MessageBuilder::kKindMessage, messages.GetImmediateQueueSize(),
                                         ids[1], ids[2]);
        message.AddData(messages.GetImmediateQueueSize(), messages.GetImmediateQueue().GetData());
        const int one = 1;
        setsockopt(peers[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        BoundSends(peers[0]);
        std::atomic<bool> stop{false}, done{false};
        std::atomic<u64> trickled{0};
        std::thread trickler([&] {
            const std::string piece(64, 'Z');
            const u64 hold = MessageBuilder::kMaxFrameSize - 1024;
            const Clock::time_point start = Clock::now();
            for (u64 k = 1; !stop && trickled.load() + piece.size() <= hold && SendAll(peers[0], piece); ++k)
            {
                trickled += piece.size();
                while (!stop && Seconds(start) < k * 0.0005)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            done = true;
        });
        std::vector<double> delays;
        char buf[4096];
        while (!done)
        {
            SendAll(peers[1], std::string((const char*)message.GetData(), message.GetSize()));
            const Clock::time_point sent = Clock::now();
            u32 got = 0;
            while (got < message.GetSize() && Seconds(sent) < 10.0)
            {
                host.Frame();
                const ssize_t n = recv(peers[2], buf, sizeof(buf), MSG_DONTWAIT);
                if (n > 0)
                    got += (u32)n;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            delays.push_back(Seconds(sent) * 1000.0);
            const Clock::time_point next = Clock::now() + std::chrono::milliseconds(20);
            while (Clock::now() < next)
            {
                host.Frame();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        stop = true;
        trickler.join();
        host.Report(state, Outcome());
        std::sort(delays.begin(), delays.end());
        if (!delays.empty())
        {
            state.counters["honest_messages"] = (double)delays.size();
            state.counters["honest_delay_median_ms"] = delays[delays.size() / 2];
            state.counters["honest_delay_p90_ms"] = delays[delays.size() * 9 / 10];
            state.counters["honest_delay_most_ms"] = delays.back();
        }
        state.counters["trickled_MB"] = (double)trickled.load() / (1 << 20);
        state.counters["trickler_dropped"] = host.users.users.count(ids[0]) == 0;
        for (int s : peers)
            close(s);
    }
}
BENCHMARK(BM_TrickleOfMagicLettersBesideAnHonestPair)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One user names a reader in its voice list and sends it 1 MiB voice frames
// at 8 MB/s for 12 s; the reader reads at 2.5 MB/s; the host's own user
// sends it a message every 20 ms: whether the reader was dropped, how much it
// read, and how many of the host's messages reached it.
void BM_VoiceFasterThanAReader(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        Host host;
        std::vector<int> peers;
        std::vector<u32> ids;
        if (!HostUsers(state, host, port, 2, 0, peers, ids))
            break;
        const u32 samples = MessageBuilder::kMaxFrameSize - MessageBuilder::kHeaderSize - 8;
        const std::string voice = VoiceFrame(ids[0], std::string(samples, 'v'));
        BoundSends(peers[0]);
        SendAll(peers[0], SystemFrame(ids[0], MessageBuilder::kCodeVoiceList, Word(0) + Word(1) + Word(ids[1])));
        std::atomic<bool> stop{false};
        std::atomic<u64> read{0};
        std::atomic<u32> messages{0};
        std::thread speaker([&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; Seconds(start) < 12.0 && !stop; ++i)
            {
                SendAll(peers[0], voice);
                while (Seconds(start) < (i + 1) / 8.0 && !stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::thread reader([&] {
            std::string in;
            ReadAtRate(peers[1], 2.5e6, stop, read, [&](const char* buf, size_t n) {
                in.append(buf, n);
                MessageBuilder::FrameInfo f;
                u32 pos = 0;
                while (MessageBuilder::FindFrame((const Halvane::EngineCore::u8*)in.data(), (u32)in.size(), pos, f) ==
                       MessageBuilder::kFrameFound)
                {
                    messages += f.iKind == MessageBuilder::kKindMessage;
                    pos = f.End();
                }
                in.erase(0, pos);
            });
        });
        Buffer message;
        MessageBuilder::WriteFrameHeader(message, MessageBuilder::kKindMessage, 64, host.m.GetLocalUserID(), ids[1]);
        message.AddData(64, std::string(64, 'm').data());
        u32 sent = 0;
        const Clock::time_point start = Clock::now();
        while (Seconds(start) < 16.0)
        {
            host.m.SendAIMessagesToUser(ids[1], message.GetSize(), message.GetData());
            ++sent;
            for (int i = 0; i < 10; ++i)
            {
                host.Frame();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const bool dropped = host.users.users.count(ids[1]) == 0;
        stop = true;
        speaker.join();
        reader.join();
        host.Report(state, Outcome());
        state.counters["reader_dropped"] = dropped;
        state.counters["reader_read_MB"] = (double)read.load() / (1 << 20);
        state.counters["host_messages_sent"] = sent;
        state.counters["host_messages_read"] = messages.load();
        for (int s : peers)
            close(s);
    }
}
BENCHMARK(BM_VoiceFasterThanAReader)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The host's own user sends 16 records of 1 KiB to each of 12 users that
// never read every frame, and 2 to each of 4 slow readers (8 KiB every
// 20 ms, 0.4 MB/s): every queue grows to its bound (the never-readers' in
// about half a second, the slow readers' over several seconds) and its
// user is dropped; three rounds of such users, one after another. A frame
// is the sends and the host's frame: the longest, the most main-thread CPU
// time one took, those over 16 ms, the main thread's CPU time in all, the
// bytes queued per second, and what the slow readers read.
void BM_HostSendsToUsersThatFallBehind(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        Host host;
        if (!host.Start(port))
        {
            state.SkipWithError("cannot host");
            break;
        }
        double longest = 0.0, longestCPU = 0.0, cpuAll = 0.0, seconds = 0.0;
        u32 frames = 0, over = 0;
        u64 queued = 0;
        std::atomic<u64> read{0};
        std::vector<int> sockets;
        for (int round = 0; round < 3; ++round)
        {
            // The first of each round (a large receive buffer) is left idle.
            std::vector<int> peers;
            std::vector<u32> ids;
            const bool admitted = AdmitUsers(host, port, 17, 4096, peers, ids);
            sockets.insert(sockets.end(), peers.begin(), peers.end());
            if (!admitted)
            {
                state.SkipWithError("not all admitted");
                break;
            }
            const int slow = 4;
            std::vector<Buffer> records(ids.size());
            for (size_t i = 1; i < ids.size(); ++i)
            {
                MessageBuilder::WriteFrameHeader(records[i], MessageBuilder::kKindMessage, 1024,
                                                 host.m.GetLocalUserID(), ids[i]);
                records[i].AddData(1024, std::string(1024, 'r').data());
            }
            std::atomic<bool> stop{false};
            std::thread readers([&] {
                char buf[8192];
                while (!stop)
                {
                    for (int i = 1; i <= slow; ++i)
                    {
                        const ssize_t n = recv(peers[i], buf, sizeof(buf), MSG_DONTWAIT);
                        if (n > 0)
                            read += (u64)n;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            const Clock::time_point start = Clock::now();
            bool anyone = true;
            while (anyone && Seconds(start) < 40.0)
            {
                const Clock::time_point t = Clock::now();
                const double cpu = ThreadSeconds();
                anyone = false;
                for (size_t i = 1; i < ids.size(); ++i)
                {
                    if (!host.users.users.count(ids[i]))
                        continue;
                    anyone = true;
                    for (int k = 0; k < ((int)i <= slow ? 2 : 16); ++k)
                        if (host.m.SendAIMessagesToUser(ids[i], records[i].GetSize(), records[i].GetData()))
                            queued += records[i].GetSize();
                }
                host.Frame();
                const double took = Seconds(t), used = ThreadSeconds() - cpu;
                longest = std::max(longest, took);
                longestCPU = std::max(longestCPU, used);
                cpuAll += used;
                over += took > 0.016;
                ++frames;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            seconds += Seconds(start);
            stop = true;
            readers.join();
        }
        host.Report(state, Outcome());
        state.counters["longest_frame_ms"] = longest * 1000.0;
        state.counters["longest_frame_cpu_ms"] = longestCPU * 1000.0;
        state.counters["frames"] = frames;
        state.counters["frames_over_16ms"] = over;
        state.counters["main_cpu_s"] = cpuAll;
        state.counters["queued_MB_per_s"] = (double)queued / (1 << 20) / seconds;
        state.counters["slow_read_MB"] = (double)read.load() / (1 << 20);
        state.counters["seconds"] = seconds;
        for (int s : sockets)
            close(s);
    }
}
BENCHMARK(BM_HostSendsToUsersThatFallBehind)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// 64 users that read all they get each send 2,000 joins at once: the host's
// longest frame, the frames it took, and the rest as above.
void BM_JoinsFromEveryUser(benchmark::State& state)
{
    for (auto _ : state)
    {
        ReadingUsers users;
        if (!users.Start(state, 64))
            break;
        std::thread senders([&] {
            for (size_t i = 0; i < users.peers.size(); ++i)
            {
                std::string joins;
                const std::string join = SystemFrame(users.ids[i], MessageBuilder::kCodeJoin, std::string());
                for (u32 k = 0; k < 2000; ++k)
                    joins += join;
                SendAll(users.peers[i], joins);
            }
        });
        const ReadingUsers::Run run = users.RunUntilStill();
        senders.join();
        users.Stop();
        users.Report(state, run);
    }
}
BENCHMARK(BM_JoinsFromEveryUser)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A client's game counting the messages it is handed.
struct CountingGame : Users
{
    u64 records = 0;
    void OnAIMessages(CommandBuffer& in) override
    {
        for (u32 p = 0; p + 2 <= in.GetSize(); p += 2u + MessageBuilder::ReadU16(in.GetData() + p))
            ++records;
        in.Empty(false);
    }
};

// The player's own client of a host played here on a raw socket, given the
// identifier 9, is sent 8,000 messages from user 1 at once, each in the magic
// the client does not write (argument 1: an admitted peer's frames the host
// relays unchanged) or in its own (0). The client's worker defers them to
// its main thread, which takes its whole backlog in a frame (here all of
// them, read while it did not run): the main thread's time in its frames
// until the game has all of them, its longest frame, and the messages the
// game got.
void BM_MessagesOfEitherMagicThroughAClientsMainThread(benchmark::State& state)
{
    const bool other = state.range(0) != 0;
    for (auto _ : state)
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a);
        if (listener < 0 || bind(listener, (sockaddr*)&a, sizeof(a)) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, (sockaddr*)&a, &length) != 0)
        {
            state.SkipWithError("no loopback listener");
            break;
        }
        CountingGame game;
        ZRBINConnectionManager c;
        c.SetListener(&game);
        c.SetHost(String("127.0.0.1"), (u32)ntohs(a.sin_port));
        pollfd p = {listener, POLLIN, 0};
        const int host = poll(&p, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
        close(listener);
        std::string in;
        const Clock::time_point start = Clock::now();
        while (host >= 0 && in.size() < MessageBuilder::kHeaderSize && Seconds(start) < 10.0)
        {
            c.RunOneFrame();
            char buf[256];
            const ssize_t n = recv(host, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0)
                in.append(buf, (size_t)n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string answer =
            SystemFrame(0, MessageBuilder::kCodeHello,
                        Word(1) + Word(8) + std::string("Default", 8) + Word(0) + "U" + Word(9));
        if (host < 0 || in.size() < MessageBuilder::kHeaderSize || !SendAll(host, answer))
        {
            state.SkipWithError("the client did not connect");
            if (host >= 0)
                close(host);
            break;
        }
        while (game.localUser != 9 && Seconds(start) < 10.0)
        {
            c.RunOneFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        MessageManager messages;
        messages.PushMessageArgument(String("onRelayed"));
        messages.SendAIMessage(nullptr, String("AI"), MessageManager::kTypeUserHandler);
        Buffer message;
        MessageBuilder::WriteFrameHeader(message, MessageBuilder::kKindMessage, messages.GetImmediateQueueSize(), 1,
                                         9);
        message.AddData(messages.GetImmediateQueueSize(), messages.GetImmediateQueue().GetData());
        if (other)
            memcpy(message.GetData(), strcmp(MessageBuilder::sMagicNumber, "ZMN3") == 0 ? "ZMS3" : "ZMN3", 4);
        const u32 count = 8000;
        std::string all;
        for (u32 i = 0; i < count; ++i)
            all.append((const char*)message.GetData(), message.GetSize());
        // All of it read by the worker before the main thread's next frame
        // (one held up a while, by a scene load say).
        std::thread sending([&] { SendAll(host, all); });
        sending.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double mainSeconds = 0, longest = 0;
        const Clock::time_point sent = Clock::now();
        while (game.records < count && Seconds(sent) < 120.0)
        {
            const Clock::time_point frame = Clock::now();
            c.RunOneFrame();
            const double took = Seconds(frame);
            mainSeconds += took;
            longest = std::max(longest, took);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(host);
        state.counters["frame_bytes"] = message.GetSize();
        state.counters["messages_received"] = (double)game.records;
        state.counters["client_main_thread_ms"] = mainSeconds * 1000.0;
        state.counters["client_longest_frame_ms"] = longest * 1000.0;
    }
}
BENCHMARK(BM_MessagesOfEitherMagicThroughAClientsMainThread)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A record frame of kind from user to target (0: every user) carrying a
// text of pad bytes in a record of type, written by the engine's own writer.
std::string RecordFrame(char kind, u32 user, u32 target, size_t pad, u32 type)
{
    MessageManager messages;
    messages.PushMessageArgument(String(std::string(pad, 'p').c_str()));
    messages.SendAIMessage(nullptr, String("AI"), (MessageManager::AIMessageType)type);
    Buffer frame;
    MessageBuilder::WriteFrameHeader(frame, (Halvane::EngineCore::u8)kind, messages.GetImmediateQueueSize(), user,
                                     target);
    frame.AddData(messages.GetImmediateQueueSize(), messages.GetImmediateQueue().GetData());
    return std::string((const char*)frame.GetData(), frame.GetSize());
}

// 19 identities of 127.0.0.2 send 4 KB broadcasts flat out for 20 s (and
// read all they get), beside a reader of 127.0.0.3 that reads 2.5 MB/s:
// whether the reader was dropped, what it read, what the flooders' sockets
// took (the host reads part of it), and the host's longest frame.
void BM_FloodFromOneAddressBesideAReader(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        Host host;
        CountingGame game; // the host's game takes what it is sent
        if (!host.Start(port))
        {
            state.SkipWithError("cannot host");
            break;
        }
        host.m.SetListener(&game);
        host.m.SetLocalUserID(1); // a game's user (0 would take every broadcast as its own)
        std::vector<int> flooders, reader;
        std::vector<u32> ids, idR;
        if (!AdmitUsers(host, port, 19, 0, flooders, ids, "127.0.0.2", true) ||
            !AdmitUsers(host, port, 1, 0, reader, idR, "127.0.0.3", true))
        {
            state.SkipWithError("not all admitted");
            break;
        }
        for (int s : flooders)
            fcntl(s, F_SETFL, O_NONBLOCK);
        std::vector<std::string> frames;
        for (u32 id : ids)
            frames.push_back(RecordFrame('C', id, 0, 4000, MessageManager::kTypeUserHandler));
        std::atomic<bool> stop{false}, readerClosed{false};
        std::atomic<u64> sent{0}, read{0};
        std::thread flood([&] {
            std::vector<size_t> at(flooders.size(), 0);
            char buf[65536];
            while (!stop)
                for (size_t i = 0; i < flooders.size(); ++i)
                {
                    while (recv(flooders[i], buf, sizeof(buf), MSG_DONTWAIT) > 0)
                        ;
                    const ssize_t n = send(flooders[i], frames[i].data() + at[i], frames[i].size() - at[i],
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0)
                    {
                        sent += (u64)n;
                        at[i] = (at[i] + (size_t)n) % frames[i].size();
                    }
                }
        });
        std::thread reading([&] { readerClosed = !ReadAtRate(reader[0], 2.5e6, stop, read, nullptr); });
        double longest = 0.0;
        const Clock::time_point start = Clock::now();
        while (Seconds(start) < 20.0)
        {
            const Clock::time_point t = Clock::now();
            host.Frame();
            longest = std::max(longest, Seconds(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const bool dropped = game.users.count(idR[0]) == 0 || readerClosed.load();
        stop = true;
        flood.join();
        reading.join();
        host.Report(state, Outcome());
        state.counters["reader_dropped"] = dropped;
        state.counters["reader_read_MB"] = (double)read.load() / (1 << 20);
        state.counters["flood_sent_MB_per_s"] = (double)sent.load() / (1 << 20) / 20.0;
        state.counters["longest_frame_ms"] = longest * 1000.0;
        for (int s : flooders)
            close(s);
        close(reader[0]);
    }
}
BENCHMARK(BM_FloodFromOneAddressBesideAReader)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Six players behind one address (127.0.0.2) each send 60 events of 4 KB a
// second to the host's user for 20 s: how far behind the host's game is
// when they stop (seconds of their sending still unread), and how long it
// then takes to get every event.
void BM_SixPlayersBehindOneAddress(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int port = FreeLoopbackPort();
        Host host;
        CountingGame game;
        if (!host.Start(port))
        {
            state.SkipWithError("cannot host");
            break;
        }
        host.m.SetListener(&game);
        std::vector<int> players;
        std::vector<u32> ids;
        if (!AdmitUsers(host, port, 6, 0, players, ids, "127.0.0.2", true))
        {
            state.SkipWithError("not all admitted");
            break;
        }
        const u64 base = game.records;
        std::vector<std::string> events;
        for (u32 id : ids)
            events.push_back(RecordFrame('M', id, host.m.GetLocalUserID(), 4000, MessageManager::kTypeUserHandler));
        std::atomic<bool> stop{false};
        std::atomic<u64> sent{0};
        std::thread sending([&] {
            const Clock::time_point start = Clock::now();
            for (int tick = 0; Seconds(start) < 20.0; ++tick)
            {
                for (size_t i = 0; i < players.size(); ++i)
                    if (SendAll(players[i], events[i]))
                        ++sent;
                while (!stop && Seconds(start) < (tick + 1) / 60.0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const Clock::time_point start = Clock::now();
        while (Seconds(start) < 20.0)
        {
            host.Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const u64 atEnd = game.records - base;
        stop = true;
        sending.join();
        const Clock::time_point ended = Clock::now();
        while (game.records - base < sent.load() && Seconds(ended) < 30.0)
        {
            host.Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        host.Report(state, Outcome());
        state.counters["events_sent"] = (double)sent.load();
        state.counters["events_read_by_20s"] = (double)atEnd;
        state.counters["behind_at_20s_s"] = (double)(sent.load() - std::min<u64>(sent.load(), atEnd)) / (6.0 * 60.0);
        state.counters["caught_up_after_s"] = game.records - base >= sent.load() ? Seconds(ended) : -1.0;
        for (int s : players)
            close(s);
    }
}
BENCHMARK(BM_SixPlayersBehindOneAddress)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
