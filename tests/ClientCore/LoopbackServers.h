// Real servers on 127.0.0.1 for the client's network tests: nginx (static
// files with ETag, Last-Modified and Range), python's http.server (no ETag, no
// Range; a small POST echo), dante (SOCKS proxy), and a relay that cuts its
// first connection early. Each is started by the test and stopped with it.
#pragma once

#include "Support/TempDir.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace QovTest {

// A free TCP port on 127.0.0.1 (bound and released at once).
inline int FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(s, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

// A listening socket on 127.0.0.1, on a port the system chose.
inline bool OpenLoopbackListener(int& fd, int& port)
{
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 8) != 0)
        return false;
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
    return true;
}

inline bool WaitForPort(int port, int timeoutMs = 10000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20)
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        const bool ok = connect(s, (sockaddr*)&a, sizeof(a)) == 0;
        close(s);
        if (ok)
            return true;
        usleep(20000);
    }
    return false;
}

// A child process started with an argument vector (no shell), ended with
// SIGTERM and reaped.
class ChildProcess
{
public:
    ~ChildProcess() { Stop(); }
    bool Start(const std::vector<std::string>& args, const std::string& logPath = std::string())
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!logPath.empty())
        {
            posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            m_pid = -1;
        return m_pid > 0;
    }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            usleep(10000);
        if (waitpid(m_pid, &status, WNOHANG) == 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    pid_t Pid() const { return m_pid; }
    // Still running; an exited child is reaped and forgotten.
    bool Running()
    {
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) != 0)
            m_pid = -1;
        return m_pid > 0;
    }

private:
    pid_t m_pid = -1;
};

// Replaces a served file with another version dated 10 s later: servers
// date (and tag) files to the second, and a version written within the same
// second as the one it replaces could look like it.
inline bool WriteNewerVersion(const std::string& path, const std::string& content)
{
    struct stat before;
    if (stat(path.c_str(), &before) != 0 || !WriteFile(path, content))
        return false;
    const struct timespec times[2] = {{before.st_mtime + 10, 0}, {before.st_mtime + 10, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

inline bool ProgramExists(const char* path)
{
    return access(path, X_OK) == 0;
}

// A server process on a free loopback port.
class LoopbackServer
{
public:
    virtual ~LoopbackServer() = default;
    // A few tries: the free port may be taken by another test meanwhile,
    // which makes the server exit.
    bool Start(const TempDir& dir)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (StartOnce(dir) && (usleep(50000), m_process.Running()))
                return true;
            m_process.Stop();
        }
        return false;
    }
    int Port() const { return m_port; }

protected:
    // Picks a port, writes the configuration and starts the process.
    virtual bool StartOnce(const TempDir& dir) = 0;

    ChildProcess m_process;
    int m_port = 0;
};

// A server process that serves a folder on a free loopback port.
class FolderServer : public LoopbackServer
{
public:
    const std::string& Root() const { return m_root; }
    std::string URL(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

protected:
    std::string m_root;
};

// nginx serving dir/www on a free port.
class NginxServer : public FolderServer
{
public:
    // Before Start: answers are sent at most this fast (nginx's limit_rate,
    // e.g. "40k"), so that a client sees a file arrive over seconds.
    void SetLimitRate(const std::string& rate) { m_sLimitRate = rate; }

protected:
    bool StartOnce(const TempDir& dir) override
    {
        if (!ProgramExists("/usr/sbin/nginx"))
            return false;
        m_port = FreeLoopbackPort();
        m_root = dir.File("www");
        mkdir(m_root.c_str(), 0755);
        const std::string tmp = dir.File("nginx-tmp");
        mkdir(tmp.c_str(), 0755);
        const std::string conf = dir.File("nginx.conf");
        std::string text = "daemon off;\nmaster_process off;\nworker_processes 1;\n";
        text += "pid " + dir.File("nginx.pid") + ";\n";
        text += "error_log " + dir.File("nginx-error.log") + ";\n";
        text += "events { worker_connections 64; }\n";
        text += "http {\n access_log off;\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            text += std::string(" ") + t + "_temp_path " + tmp + ";\n";
        text += " server {\n  listen 127.0.0.1:" + std::to_string(m_port) + ";\n";
        text += "  root " + m_root + ";\n";
        if (!m_sLimitRate.empty())
            text += "  limit_rate " + m_sLimitRate + ";\n";
        text += " }\n}\n";
        if (!WriteFile(conf, text))
            return false;
        if (!m_process.Start({"/usr/sbin/nginx", "-c", conf, "-p", dir.Path() + "/"}, dir.File("nginx.out")))
            return false;
        return WaitForPort(m_port);
    }

private:
    std::string m_sLimitRate;
};

// python3's http.server over dir/py (HTTP/1.0, Last-Modified, no ETag, no
// Range), with POST answered by an echo of the request body and its
// Content-Type header.
class PythonServer : public FolderServer
{
protected:
    bool StartOnce(const TempDir& dir) override
    {
        if (!ProgramExists("/usr/bin/python3"))
            return false;
        m_port = FreeLoopbackPort();
        m_root = dir.File("py");
        mkdir(m_root.c_str(), 0755);
        const std::string script = dir.File("server.py");
        const std::string text =
            "import http.server, sys, os\n"
            "os.chdir(sys.argv[2])\n"
            "class H(http.server.SimpleHTTPRequestHandler):\n"
            "    def log_message(self, *a):\n"
            "        pass\n"
            "    def do_POST(self):\n"
            "        n = int(self.headers.get('Content-Length', '0'))\n"
            "        body = self.rfile.read(n)\n"
            "        out = (self.headers.get('Content-Type', '') + '\\n').encode() + body\n"
            "        self.send_response(200)\n"
            "        self.send_header('Content-Length', str(len(out)))\n"
            "        self.send_header('Set-Cookie', 'sid=abc123; path=/')\n"
            "        self.end_headers()\n"
            "        self.wfile.write(out)\n"
            "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n";
        if (!WriteFile(script, text))
            return false;
        if (!m_process.Start({"/usr/bin/python3", script, std::to_string(m_port), m_root}, dir.File("py.out")))
            return false;
        return WaitForPort(m_port);
    }
};

// nginx (entity tags, Range, If-Range) or python's http.server (dates
// only, no Range), as a test's row names it.
class EitherFolderServer
{
public:
    enum Kind
    {
        kNginx,
        kPython
    };
    explicit EitherFolderServer(Kind kind) : m_kind(kind) {}
    FolderServer& Get() { return m_kind == kNginx ? (FolderServer&)m_nginx : m_python; }

private:
    Kind m_kind;
    NginxServer m_nginx;
    PythonServer m_python;
};

// dante as a SOCKS server on 127.0.0.1 (no authentication).
class DanteServer : public LoopbackServer
{
protected:
    bool StartOnce(const TempDir& dir) override
    {
        if (!ProgramExists("/usr/sbin/danted"))
            return false;
        m_port = FreeLoopbackPort();
        const std::string conf = dir.File("danted.conf");
        std::string text = "logoutput: " + dir.File("danted.log") + "\n";
        text += "internal: 127.0.0.1 port = " + std::to_string(m_port) + "\n";
        text += "external: 127.0.0.1\n";
        text += "clientmethod: none\nsocksmethod: none\n";
        text += "user.privileged: root\nuser.unprivileged: nobody\n";
        text += "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
        text += "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n";
        if (!WriteFile(conf, text))
            return false;
        if (!m_process.Start({"/usr/sbin/danted", "-f", conf, "-p", dir.File("danted.pid")}, dir.File("danted.out")))
            return false;
        return WaitForPort(m_port);
    }
};

// A listener on 127.0.0.1 whose thread accepts one connection at a time and
// hands it to Serve; the connection is closed when Serve returns. A derived
// class calls Stop in its own destructor, before its members go.
class LoopbackAcceptor
{
public:
    virtual ~LoopbackAcceptor() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            close(m_listen);
        m_listen = -1;
    }
    int Port() const { return m_port; }

protected:
    bool StartAccepting()
    {
        if (!OpenLoopbackListener(m_listen, m_port))
            return false;
        m_thread = std::thread([this] { Loop(); });
        return true;
    }
    virtual void Serve(int client) = 0;
    bool Stopping() const { return m_stop; }
    // A request read up to the empty line that ends its header (lines may
    // end with a bare line feed), or what came before 5 s of silence or the
    // client's close.
    std::string ReadRequestHeader(int client)
    {
        std::string request;
        char buf[4096];
        for (int waited = 0; request.find("\n\r\n") == std::string::npos &&
                             request.find("\n\n") == std::string::npos && waited < 100 && !Stopping();)
        {
            struct pollfd c = {client, POLLIN, 0};
            if (poll(&c, 1, 50) != 1)
            {
                ++waited;
                continue;
            }
            const ssize_t r = recv(client, buf, sizeof(buf), 0);
            if (r <= 0)
                break;
            request.append(buf, (size_t)r);
        }
        return request;
    }

private:
    void Loop()
    {
        while (!m_stop)
        {
            struct pollfd p = {m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            const int client = accept(m_listen, nullptr, nullptr);
            if (client < 0)
                continue;
            Serve(client);
            close(client);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Relays 127.0.0.1:Port() to a target port; the first connection's answer is
// cut after cutBytes bytes, later connections are relayed whole. Records the
// requests it saw.
class CuttingRelay : public LoopbackAcceptor
{
public:
    ~CuttingRelay() { Stop(); }
    // delayMicros: a pause after each relayed piece of the answer, so that a
    // client sees it arrive over several frames.
    bool Start(int targetPort, size_t cutBytes, unsigned delayMicros = 0)
    {
        m_target = targetPort;
        m_cut = cutBytes;
        m_delay = delayMicros;
        return StartAccepting();
    }
    int Connections() const { return m_connections.load(); }
    std::string Requests()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_requests;
    }
    // The first connection's answer stops once bytes of it are relayed (at
    // the end of a piece) until Release(): a client's pause falls there,
    // however late its frames come.
    void HoldFirstAfter(size_t bytes) { m_hold = bytes; }
    void Release() { m_released = true; }

private:
    void Serve(int client) override
    {
        const int n = m_connections++;
        Relay(client, n == 0 ? m_cut : (size_t)-1, n == 0 ? m_hold.load() : (size_t)-1);
    }
    void Relay(int client, size_t limit, size_t hold)
    {
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)m_target);
        if (connect(server, (sockaddr*)&a, sizeof(a)) != 0)
        {
            close(server);
            return;
        }
        size_t relayed = 0;
        char buf[4096];
        bool open = true;
        while (open && !Stopping())
        {
            const bool held = relayed >= hold && !m_released;
            struct pollfd p[2] = {{client, POLLIN, 0}, {server, (short)(held ? 0 : POLLIN), 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents)
            {
                const ssize_t r = recv(client, buf, sizeof(buf), 0);
                if (r <= 0)
                    break;
                {
                    std::lock_guard<std::mutex> g(m_mutex);
                    m_requests.append(buf, (size_t)r);
                }
                send(server, buf, (size_t)r, MSG_NOSIGNAL);
            }
            if (p[1].revents)
            {
                const ssize_t r = recv(server, buf, sizeof(buf), 0);
                if (r <= 0)
                    break;
                size_t n = (size_t)r;
                if (relayed + n >= limit)
                {
                    n = limit - relayed;
                    open = false;
                }
                send(client, buf, n, MSG_NOSIGNAL);
                relayed += n;
                if (m_delay)
                    usleep(m_delay);
            }
        }
        close(server);
    }

    int m_target = 0;
    size_t m_cut = 0;
    unsigned m_delay = 0;
    std::atomic<size_t> m_hold{(size_t)-1};
    std::atomic<bool> m_released{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::string m_requests;
};

// A plain HTTP peer on 127.0.0.1 that records every request it receives (up
// to the end of its header) and answers the n-th connection with the n-th
// answer (the last one again when they run out), then closes it. Held, it
// keeps each connection open after its answer (an empty answer: a server
// that accepts and goes quiet) until it stops, accepting no other meanwhile.
// Trickling, it sends one more blank every 20 ms after its answer instead,
// until the client closes or it stops.
class RecordingServer : public LoopbackAcceptor
{
public:
    ~RecordingServer() { Stop(); }
    // Before Start.
    void HoldConnections() { m_bHold = true; }
    void TrickleConnections() { m_bTrickle = true; }
    // Blanks trickled so far, on every connection.
    unsigned Trickled() const { return m_trickled.load(); }
    // Trickling waits once Trickled() reaches n, until raised (a test whose
    // clock is its own paces the blanks by it); no limit unless called.
    void TrickleUpTo(unsigned n) { m_trickleLimit = n; }
    bool Start(const std::string& answer) { return Start(std::vector<std::string>{answer}); }
    bool Start(const std::vector<std::string>& answers)
    {
        m_answers = answers;
        return StartAccepting();
    }
    std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_requests;
    }

private:
    void Serve(int client) override
    {
        const std::string request = ReadRequestHeader(client);
        size_t n = 0;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_requests.push_back(request);
            n = m_requests.size() - 1;
        }
        const std::string& answer = m_answers[n < m_answers.size() ? n : m_answers.size() - 1];
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        while (m_bTrickle && !Stopping())
        {
            if (m_trickled.load() >= m_trickleLimit.load())
            {
                usleep(1000);
                continue;
            }
            if (send(client, " ", 1, MSG_NOSIGNAL) != 1)
                break;
            ++m_trickled;
            usleep(20000);
        }
        while (m_bHold && !Stopping())
            usleep(10000);
    }

    bool m_bHold = false;
    bool m_bTrickle = false;
    std::atomic<unsigned> m_trickled{0};
    std::atomic<unsigned> m_trickleLimit{~0u};
    std::vector<std::string> m_answers;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// Servers whose answer never ends whole, for a RecordingServer: one that
// accepts and goes quiet; one that announces 1,000 bytes and sends a few,
// then goes quiet (held) or closes; and one that announces 100,000 bytes and
// trickles them, never quiet for long, from its start or after 600 bytes at
// once (enough for its first 20 s, not for the next 20).
struct QuietAnswer
{
    const char* what;
    std::string answer;
    bool hold;
    bool trickle;
    int seconds = 20; // after the request was sent, when it is cut
};
inline std::vector<QuietAnswer> QuietAnswers()
{
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<R><VE i=\"";
    const std::string trickled = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<R>";
    return {{"accepts and goes quiet", "", true, false},
            {"cuts its answer and goes quiet", cut, true, false},
            {"cuts its answer and closes", cut, false, false},
            {"trickles its answer", trickled, false, true},
            {"sends 600 bytes, then trickles", trickled + std::string(597, ' '), false, true, 40}};
}

} // namespace QovTest
