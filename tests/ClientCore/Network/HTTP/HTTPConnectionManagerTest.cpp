// The HTTP transport against real servers on 127.0.0.1.
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPMessage.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/LoopbackServers.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::Log;

namespace {

// What a data callback saw of one request.
struct Sink
{
    std::string body;
    std::string header;
    Halvane::EngineCore::u32 total = 0;
    bool complete = false;
    bool failed = false;
    int calls = 0;
    // Pause once after this many body bytes (0: never).
    size_t pauseAfter = 0;
    bool paused = false;
    int pauseFrames = 0;
    // Body bytes held when the pause was asked for, and the header of the
    // answer they came with.
    size_t pausedAt = 0;
    std::string pausedHeader;
    // The first answer after the pause has been seen.
    bool resumed = false;
    // While paused, the file at this path becomes these bytes (a newer
    // version, its date moved on).
    std::string replacePath, replaceWith;
};

u32 Collect(const u8* data, i32 count, u32 total, bool complete, const char* header, void* user1, void*)
{
    Sink* sink = static_cast<Sink*>(user1);
    ++sink->calls;
    if (count == -2)
    {
        sink->failed = true;
        return kHTTPVerdictCannotProcess;
    }
    // An answer to the resumed request other than the rest is the whole
    // file again.
    if (sink->paused && !sink->resumed && header && *header)
    {
        sink->resumed = true;
        if (HTTPMessage::GetStatusCode(header) != 206)
            sink->body.clear();
    }
    if (data && count > 0)
        sink->body.append((const char*)data, (size_t)count);
    sink->header = header ? header : "";
    sink->total = total;
    sink->complete = complete;
    if (complete && sink->body.size() >= total)
        return kHTTPVerdictFinished;
    if (sink->pauseAfter && !sink->paused && !complete && sink->body.size() >= sink->pauseAfter)
    {
        sink->paused = true;
        sink->pausedAt = sink->body.size();
        sink->pausedHeader = sink->header;
        sink->pauseFrames = 3;
        if (!sink->replacePath.empty())
        {
            EXPECT_TRUE(QovTest::WriteNewerVersion(sink->replacePath, sink->replaceWith));
        }
        return kHTTPVerdictPause;
    }
    return (u32)sink->body.size() + 3;
}

bool StillPaused(void* user1, void*)
{
    Sink* sink = static_cast<Sink*>(user1);
    return sink->pauseFrames-- > 0;
}

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

// A listening TCP socket on 127.0.0.1, on a port the system chose.
void ListenOnLoopback(int& listener, int& port)
{
    ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
}

class HTTPTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(network.Init(nullptr, nullptr));
        network.SetClientType(1);
        http = network.GetHTTPConnectionManager();
        ASSERT_NE(http, nullptr);
    }

    bool RunUntil(const std::function<bool()>& done, int seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            network.RunOneFrame();
            if (done())
                return true;
            usleep(2000);
        }
        return false;
    }

    bool Idle()
    {
        return http->GetQueueSize() == 0 && http->GetActiveCount() == 0;
    }

    bool RunUntilIdle(int seconds = 20)
    {
        return RunUntil([&] { return Idle(); }, seconds);
    }

    // Asks for http://127.0.0.1:port + path, the answer going to sink; the
    // address asked for.
    std::string Get(int port, const char* path, Sink& sink)
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        http->SendGetMessage(String(url.c_str()), String(), Collect, &sink, nullptr);
        return url;
    }

    QovTest::TempDir dir;
    NetworkManager network;
    HTTPConnectionManager* http = nullptr;
};

} // namespace

TEST(HTTPMessageTest, FieldsAreMatchedAtLineStartWhateverTheCase)
{
    // The value as a cached copy's validators keep it: from after the colon
    // (its blank included) to the line end.
    const char* header = "HTTP/1.1 200 OK\r\nX-Note: has ETag: inside\r\netag: \"abc\"\r\nContent-Length: 12\r\n\r\n";
    String value;
    ASSERT_TRUE(HTTPMessage::GetField(header, "ETag", value));
    EXPECT_STREQ(value.CStr(), " \"abc\"");
    ASSERT_TRUE(HTTPMessage::GetField(header, "X-NOTE", value));
    EXPECT_STREQ(value.CStr(), " has ETag: inside");
    EXPECT_FALSE(HTTPMessage::GetField(header, "Last-Modified", value));
    ASSERT_TRUE(HTTPMessage::GetField("HTTP/1.0 200 OK\nContent-Length:7\n\n", "Content-Length", value));
    EXPECT_STREQ(value.CStr(), "7");
    EXPECT_FALSE(HTTPMessage::GetField("HTTP/1.0 200 OK\r\nETag: \"cut", "ETag", value));
}

TEST(HTTPMessageTest, StatusPathAndSplit)
{
    struct Row
    {
        const char* header;
        int code;
    } rows[] = {{"HTTP/1.1 200 OK\r\n", 200},
                {"HTTP/1.0 206 Partial Content\r\n", 206},
                {"HTTP/1.1 404 Not Found\r\n\r\n200 OK", 404},
                {"garbage", 0}};
    for (const Row& r : rows)
        EXPECT_EQ(HTTPMessage::GetStatusCode(r.header), r.code) << r.header;

    EXPECT_STREQ(HTTPMessage::GetRequestPath(String("http://host:81/a/b?c=d")).CStr(), "/a/b?c=d");
    EXPECT_STREQ(HTTPMessage::GetRequestPath(String("http://host")).CStr(), "http://host");

    Buffer received;
    const char* raw = "HTTP/1.0 200 OK\nA: b\n\nBODY";
    received.AddData((u32)strlen(raw), raw);
    String header;
    Buffer body;
    ASSERT_TRUE(HTTPMessage::Split(received, header, body));
    EXPECT_STREQ(header.CStr(), "HTTP/1.0 200 OK\nA: b\n\n");
    EXPECT_EQ(std::string((const char*)body.GetData(), body.GetSize()), "BODY");
}

// What a resumed download is checked against: where a 206's part starts
// and the whole file's size, and the validator that names the version held.
TEST(HTTPMessageTest, ContentRangeAndTheVersionOfAnAnswer)
{
    struct RangeRow
    {
        const char* field;
        bool ok;
        u64 first, whole;
    } ranges[] = {
        {"bytes 294921-899999/900000", true, 294921, 900000},
        {"bytes 0-9/*", true, 0, 0},
        {"  bytes 5-5/6 ", true, 5, 6},
        {"bytes 10-5/100", false, 0, 0},   // ends before it starts
        {"bytes 0-100/100", false, 0, 0},  // past the whole
        {"bytes */100", false, 0, 0},      // an unsatisfied range
        {"bytes 1-2/3x", false, 0, 0},
        {"items 1-2/3", false, 0, 0},
        {"bytes 99999999999999999999-1/2", false, 0, 0},
    };
    for (const RangeRow& r : ranges)
    {
        const std::string header = std::string("HTTP/1.1 206 Partial Content\r\nContent-Range: ") + r.field + "\r\n\r\n";
        u64 first = 7, whole = 7;
        EXPECT_EQ(HTTPMessage::GetContentRange(header.c_str(), first, whole), r.ok) << r.field;
        if (r.ok)
        {
            EXPECT_EQ(first, r.first) << r.field;
            EXPECT_EQ(whole, r.whole) << r.field;
        }
    }
    u64 first = 0, whole = 0;
    EXPECT_FALSE(HTTPMessage::GetContentRange("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", first, whole));

    struct VersionRow
    {
        const char* fields;
        const char* validator; // null: none
    } versions[] = {
        {"ETag: \"5f3e-dbba0\"\r\nLast-Modified: Thu, 17 Dec 2026 04:00:00 GMT\r\n", "\"5f3e-dbba0\""},
        {"Last-Modified: Thu, 17 Dec 2026 04:00:00 GMT\r\n", "Thu, 17 Dec 2026 04:00:00 GMT"},
        {"etag:\"x\" \r\n", "\"x\""},
        {"ETag: W/\"weak\"\r\nLast-Modified: Thu, 17 Dec 2026 04:00:00 GMT\r\n", nullptr},
        {"Content-Length: 3\r\n", nullptr},
    };
    for (const VersionRow& r : versions)
    {
        const std::string header = std::string("HTTP/1.1 200 OK\r\n") + r.fields + "\r\n";
        String validator;
        EXPECT_EQ(HTTPMessage::GetVersionValidator(header.c_str(), validator), r.validator != nullptr) << r.fields;
        EXPECT_STREQ(validator.CStr(), r.validator ? r.validator : "") << r.fields;
    }
}

TEST(HTTPMessageTest, MultipartBody)
{
    Buffer file;
    file.AddData(3, "xyz");
    String headers;
    Buffer body;
    HTTPMessage::PrepareHeaderFilePost(String("id=1"), file, String("a\"b.txt"), false, headers, body);
    const std::string text((const char*)body.GetData(), body.GetSize());
    EXPECT_EQ(text, "--TarnFile\r\nContent-Disposition: form-data; name=\"ZRFile\"; filename=\"a_b.txt\"\r\n"
                    "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\nxyz\r\n"
                    "--TarnFile--\r\n");
    const std::string expected = "Content-Type: multipart/form-data; boundary=TarnFile\r\nConnection: close\r\n"
                                 "Content-Length: " +
                                 std::to_string(text.size()) + "\r\nCookie: id=1;\r\n";
    EXPECT_EQ(std::string(headers.CStr()), expected);
}

TEST_F(HTTPTest, DownloadsArriveWholeHoweverTheyAreCarried)
{
    // One download, carried straight, or paused by its data callback and
    // resumed with a Range line tied to the version held (If-Range: the
    // entity tag, else the date). A file changed meanwhile, or a server
    // without Range, sends the whole file again, which the callback takes
    // from its first byte.
    const auto kNginx = QovTest::EitherFolderServer::kNginx, kPython = QovTest::EitherFolderServer::kPython;
    struct Row
    {
        const char* what;
        QovTest::EitherFolderServer::Kind server;
        size_t size;
        bool relay;
        unsigned delay;   // microseconds after each relayed piece
        size_t pauseAfter;
        const char* status; // of the last answer
        bool etag;
        bool changed; // the file changes while paused
    } rows[] = {
        {"straight", kNginx, 700000, false, 0, 0, "200 OK", true, false},
        {"paused by the callback", kNginx, 400000, true, 10000, 1, "206 Partial Content", true, false},
        {"paused, file changed", kNginx, 400000, true, 10000, 1, "200 OK", true, true},
        {"paused, server without Range", kPython, 200000, true, 20000, 1, "200 OK", false, false},
        {"paused, file changed, server without Range", kPython, 200000, true, 20000, 1, "200 OK", false, true},
    };
    // (A paused row's file comes in about a second: at 2 ms a piece a frame
    // held up on a loaded machine found the whole body at its first
    // callback, and there was nothing left to pause.)
    // A field's value as the answer gave it, without the blank after the
    // colon.
    const auto field = [](const std::string& header, const std::string& name) {
        const size_t at = header.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + name.size() + 4;
        return header.substr(from, header.find("\r\n", from) - from);
    };
    for (const Row& r : rows)
    {
        QovTest::EitherFolderServer either(r.server);
        QovTest::FolderServer& server = either.Get();
        ASSERT_TRUE(server.Start(dir)) << r.what;
        const std::string first = Pattern(r.size);
        ASSERT_TRUE(QovTest::WriteFile(server.Root() + "/f.bin", first));
        std::string content = first;
        if (r.changed)
            for (char& c : content)
                c = (char)(c == 'z' ? 'a' : c + 1);
        QovTest::CuttingRelay relay;
        if (r.relay)
        {
            ASSERT_TRUE(relay.Start(server.Port(), (size_t)-1, r.delay));
        }
        const int port = r.relay ? relay.Port() : server.Port();

        Sink sink;
        sink.pauseAfter = r.pauseAfter;
        if (r.changed)
        {
            sink.replacePath = server.Root() + "/f.bin";
            sink.replaceWith = content;
        }
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f.bin";
        http->SendGetMessage(String(url.c_str()), String(), Collect, &sink, nullptr, StillPaused, &sink, nullptr);
        ASSERT_TRUE(RunUntil([&] { return Idle() && (sink.complete || sink.failed); })) << r.what;
        EXPECT_FALSE(sink.failed) << r.what;
        EXPECT_TRUE(sink.complete) << r.what;
        // The total is the last answer's Content-Length: the rest, for a 206.
        const bool partial = std::string(r.status) == "206 Partial Content";
        EXPECT_EQ(sink.total, content.size() - (partial ? sink.pausedAt : 0)) << r.what;
        EXPECT_TRUE(sink.body == content) << r.what;
        EXPECT_EQ(sink.paused, r.pauseAfter != 0) << r.what;
        EXPECT_NE(sink.header.find(r.status), std::string::npos) << r.what << "\n" << sink.header;
        EXPECT_EQ(sink.header.find("ETag") != std::string::npos, r.etag) << r.what;
        if (r.pauseAfter)
        {
            EXPECT_EQ(relay.Connections(), 2) << r.what;
            // The second request asks for the rest of the version held.
            const std::string validator =
                field(sink.pausedHeader, r.etag ? "ETag" : "Last-Modified");
            ASSERT_FALSE(validator.empty()) << r.what << "\n" << sink.pausedHeader;
            const std::string range = "\r\nRange: bytes=" + std::to_string(sink.pausedAt) + "-\nIf-Range: " +
                                      validator + "\n";
            EXPECT_NE(relay.Requests().find(range), std::string::npos) << r.what << "\n" << relay.Requests();
        }
    }
}

TEST_F(HTTPTest, FormAndFilePostsAndTheCookieStore)
{
    QovTest::PythonServer python;
    ASSERT_TRUE(python.Start(dir));
    const String url(python.URL("/post").c_str());

    Sink form;
    http->AddPostValue("LOGIN", "me");
    http->AddPostValue("PWD", "secret");
    http->SendPostMessage(url, String(), Collect, &form, nullptr);
    EXPECT_EQ(http->GetPostBuffer().GetSize(), 0u);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(form.body, "application/x-www-form-urlencoded\nLOGIN=me&PWD=secret");
    // The cookie the server set is kept for its host.
    HTTPServerInfos* server = network.GetHTTPServer(String("127.0.0.1"));
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(server->sCookie.CStr(), "sid=abc123");

    Sink upload;
    Buffer file;
    file.AddData(5, "hello");
    http->SendBuffer(url, String(), file, String("a.txt"), Collect, &upload, nullptr);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(upload.body.find("multipart/form-data; boundary=TarnFile\n--TarnFile\r\n"), 0u);
    EXPECT_NE(upload.body.find("\r\n\r\nhello\r\n--TarnFile--\r\n"), std::string::npos);
}

TEST_F(HTTPTest, LineBreaksInAddressesAndCookiesNeverReachTheServer)
{
    QovTest::RecordingServer server;
    ASSERT_TRUE(server.Start("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    const String url((server.URL("/p") + "\r\nX-Evil-Path: 1").c_str());
    const String cookie("id=1\r\nX-Evil-Cookie: 2");
    Sink get, post, file;
    http->SendGetMessage(url, cookie, Collect, &get, nullptr);
    http->AddPostValue("a", "b");
    http->SendPostMessage(url, cookie, Collect, &post, nullptr);
    Buffer bytes;
    bytes.AddData(3, "abc");
    http->SendBuffer(url, cookie, bytes, String("f\r\nX-Evil-Name: 3"), Collect, &file, nullptr);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(get.body, "ok");
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const std::string& request : requests)
    {
        EXPECT_EQ(request.find("\nX-Evil"), std::string::npos) << request;
        EXPECT_EQ(request.find("\rX-Evil"), std::string::npos) << request;
        EXPECT_NE(request.find(" /pX-Evil-Path: 1 HTTP/1.0\r\nHost: 127.0.0.1\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nCookie: id=1X-Evil-Cookie: 2;\r\n"), std::string::npos) << request;
    }
    EXPECT_EQ(requests[0].find("GET "), 0u);
}

TEST_F(HTTPTest, RefusedConnectionReportsFailure)
{
    Sink sink;
    Get(QovTest::FreeLoopbackPort(), "/x", sink);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_TRUE(sink.failed);
}

TEST_F(HTTPTest, SlotsRunRequestsOneAfterAnother)
{
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/s.txt", "small"));

    struct Row
    {
        i32 asked;
        i16 slots;
    } rows[] = {{0, 1}, {-3, 1}, {12, 8}, {3, 3}};
    for (const Row& r : rows)
    {
        http->SetMaxSlots(r.asked);
        EXPECT_EQ(http->GetMaxSlots(), r.slots);
    }
    EXPECT_EQ(http->GetSlotArraySize(), 8u); // never shrinks
    http->SetMaxSlots(1);

    Sink sinks[3];
    for (Sink& s : sinks)
        http->SendGetMessage(String(nginx.URL("/s.txt").c_str()), String(), Collect, &s, nullptr);
    u32 mostActive = 0;
    ASSERT_TRUE(RunUntil([&] {
        mostActive = std::max(mostActive, http->GetActiveCount());
        return Idle();
    }));
    EXPECT_EQ(mostActive, 1u);
    for (Sink& s : sinks)
        EXPECT_EQ(s.body, "small");
}

TEST_F(HTTPTest, SocksProxyRefusalIsReported)
{
    QovTest::DanteServer dante;
    ASSERT_TRUE(dante.Start(dir));
    network.SetProxy(String("127.0.0.1"), dante.Port());
    // Nothing listens on the target: the direct connection fails, the proxy
    // is asked and refuses.
    Sink sink;
    Get(QovTest::FreeLoopbackPort(), "/x", sink);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_TRUE(sink.failed);
}

TEST_F(HTTPTest, OpenURLRules)
{
    static std::vector<std::string> opened;
    opened.clear();
    http->SetHTTPOpenUrlTargetCallbackEx(
        [](const char* url, const char* target, void*) { opened.push_back(std::string(url) + "|" + target); },
        nullptr);
    http->OpenURL(String(), String());
    http->OpenURL(String("file:///etc/passwd"), String());
    http->OpenURL(String("http://127.0.0.1/a"), String());
    http->OpenURL(String("http://127.0.0.1/b"), String("_blank"));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "http://127.0.0.1/a|_self");
    EXPECT_EQ(opened[1], "http://127.0.0.1/b|_blank");
}

TEST(NetworkManagerTest, URLHelpers)
{
    String host;
    i32 port = 0;
    EXPECT_FALSE(NetworkManager::GetHTTPHostName(String("http://a.b.c:8080/x/y"), host, port));
    EXPECT_STREQ(host.CStr(), "a.b.c");
    EXPECT_EQ(port, 8080);
    EXPECT_TRUE(NetworkManager::GetHTTPHostName(String("http://a.b.c"), host, port));
    EXPECT_EQ(port, 80);
    NetworkManager::BuildHostName(String("myhost:7000"), host, port);
    EXPECT_EQ(port, 7000);
    NetworkManager::BuildHostName(String("myhost"), host, port);
    EXPECT_EQ(port, 5354);

    NetworkManager network;
    ASSERT_TRUE(network.Init(nullptr, nullptr));
    const String base("http://myhost/dir/");
    EXPECT_STREQ(network.BuildValidUrl(String("/img.png"), base).CStr(), "http://myhost/img.png");
    EXPECT_STREQ(network.BuildValidUrl(String("img.png"), base).CStr(), "http://myhost/dir/img.png");
    EXPECT_STREQ(network.BuildValidUrl(String("ftp://x/y"), base).CStr(), "ftp://x/y");
}

// A small SOCKS4 peer checks the CONNECT request and answers it with the
// first bytes of a reply of eight (and, in some rows, the rest after a
// pause); when it grants, it answers the HTTP request itself, else it holds
// the connection until the client drops it. Three bytes decide the reply as
// eight do: the request is not held up until the rest of a reply that never
// comes, nor refused late. A rest that comes late is no part of the answer.
TEST_F(HTTPTest, SocksProxyCarriesTheRequest)
{
    static std::vector<std::string> warnings;
    Log::SetWarningCallback([](int, const char* text) { warnings.push_back(text); });
    const struct
    {
        unsigned char code;
        size_t bytes;
        int restAfterMs; // the rest of the reply after this pause; none when 0
    } rows[] = {{90, 8, 0}, {90, 3, 0}, {91, 8, 0}, {91, 3, 0}, {90, 3, 200}, {90, 6, 200}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE("code " + std::to_string(row.code) + ", " + std::to_string(row.bytes) + " bytes, rest after " +
                     std::to_string(row.restAfterMs) + " ms");
        warnings.clear();
        int listener = -1, proxyPort = 0;
        ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, proxyPort));
        const int targetPort = QovTest::FreeLoopbackPort(); // nothing listens there
        std::string connectRequest;
        std::string httpRequest;
        std::thread peer([&] {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 30000) != 1)
                return;
            const int c = accept(listener, nullptr, nullptr);
            // Ends the peer should the client never drop the connection.
            const timeval bound = {30, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
            char buf[4096];
            while (connectRequest.size() < 9)
            {
                const ssize_t r = recv(c, buf, sizeof(buf), 0);
                if (r <= 0)
                    break;
                connectRequest.append(buf, (size_t)r);
            }
            const unsigned char reply[8] = {0, row.code, 0, 0, 0, 0, 0, 0};
            send(c, reply, row.bytes, MSG_NOSIGNAL);
            if (row.restAfterMs)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(row.restAfterMs));
                send(c, reply + row.bytes, sizeof(reply) - row.bytes, MSG_NOSIGNAL);
            }
            while (httpRequest.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t r = recv(c, buf, sizeof(buf), 0);
                if (r <= 0)
                    break;
                httpRequest.append(buf, (size_t)r);
            }
            if (row.code == 90)
            {
                const char* answer = "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nproxied";
                send(c, answer, strlen(answer), MSG_NOSIGNAL);
            }
            close(c);
        });

        network.SetProxy(String("127.0.0.1"), proxyPort);
        Sink sink;
        Get(targetPort, "/via", sink);
        // Half the time the proxy's reply is waited for at most.
        const bool finished = RunUntilIdle(5);
        peer.join();
        close(listener);
        ASSERT_TRUE(finished);
        const std::string expected = std::string("\x04\x01", 2) + (char)(targetPort >> 8) +
                                     (char)(targetPort & 0xFF) + std::string("\x7f\x00\x00\x01\x00", 5);
        EXPECT_EQ(connectRequest, expected);
        if (row.code == 90)
        {
            EXPECT_EQ(sink.body, "proxied");
            EXPECT_EQ(httpRequest.find("GET /via HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Kelbry WebPlayer\r\n"), 0u);
            continue;
        }
        EXPECT_TRUE(sink.failed);
        EXPECT_EQ(httpRequest, "");
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Proxy NetworkRequest Denied"), warnings.end());
    }
    Log::SetWarningCallback(nullptr);
}

TEST(HTTPRequestTest, SecretsStayOutOfTheLoggedAddress)
{
    struct Row
    {
        const char* url;
        const char* logged;
    } rows[] = {
        {"http://me:secret@127.0.0.1/a", "http://***@127.0.0.1/a"},
        {"http://127.0.0.1/login?user=me&PWD=x1&SessionId=42&page=2", "http://127.0.0.1/login?user=me&PWD=***&SessionId=***&page=2"},
        {"http://127.0.0.1/plain", "http://127.0.0.1/plain"},
    };
    EXPECT_STREQ(HTTPMessage::MaskSecrets("<V>http://h/p?token=abc&amp;page=1</V><V>file://a?x=1</V>").CStr(),
                 "<V>http://h/p?token=***&amp;page=1</V><V>file://a?x=1</V>");
    for (const Row& r : rows)
    {
        HTTPRequest* request = HTTPRequest::CreateGetRequest(String(r.url), String("127.0.0.1"), String());
        ASSERT_NE(request, nullptr);
        EXPECT_STREQ(request->GetLogURL().CStr(), r.logged);
        HTTPRequest::Destroy(request);
    }
}

namespace {
// A server that takes one connection, reads the request and sends answer.
std::thread AnswerOnce(int listener, const char* answer)
{
    return std::thread([listener, answer] {
        const int c = accept(listener, nullptr, nullptr);
        char buf[2048];
        recv(c, buf, sizeof(buf), 0);
        send(c, answer, strlen(answer), MSG_NOSIGNAL);
        close(c);
    });
}

// Answers the first request on listener with answer (sent with flags as
// well), sets answered, and holds the connection open until release is set.
std::thread AnswerAndHold(int listener, const char* answer, int flags, std::atomic<bool>& answered,
                          std::atomic<bool>& release)
{
    return std::thread([listener, answer, flags, &answered, &release] {
        const int c = accept(listener, nullptr, nullptr);
        char buf[2048];
        recv(c, buf, sizeof(buf), 0);
        send(c, answer, strlen(answer), flags | MSG_NOSIGNAL);
        answered = true;
        while (!release)
            usleep(1000);
        close(c);
    });
}
} // namespace

TEST_F(HTTPTest, AnswerWithoutLengthEndsWithItsConnection)
{
    int listener = -1, port = 0;
    ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, port));
    std::thread peer = AnswerOnce(listener, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nno length here");
    Sink sink;
    Get(port, "/n", sink);
    const bool finished = RunUntilIdle();
    peer.join();
    close(listener);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(sink.failed);
    EXPECT_EQ(sink.body, "no length here");
    EXPECT_TRUE(sink.complete);
}

TEST_F(HTTPTest, MalformedAnswersFailCleanly)
{
    const std::string answers[] = {
        std::string(70000, 'x'),                                            // no end of header
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nnope", // not OK
        "garbage\r\n\r\nbody",                                             // no status line
    };
    for (const std::string& answer : answers)
    {
        int listener = -1, port = 0;
        ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, port));
        std::thread peer([&] {
            const int c = accept(listener, nullptr, nullptr);
            char buf[2048];
            recv(c, buf, sizeof(buf), 0);
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            usleep(50000);
            close(c);
        });
        Sink sink;
        Get(port, "/m", sink);
        const bool finished = RunUntilIdle(30);
        peer.join();
        close(listener);
        ASSERT_TRUE(finished) << answer.substr(0, 40);
        EXPECT_TRUE(sink.failed) << answer.substr(0, 40);
    }
}

namespace {
std::atomic<u64> gNow{1000000};
u64 TestClock()
{
    return gNow.load();
}
} // namespace

TEST_F(HTTPTest, ACutAnswerFailsWithoutBeingAskedAgain)
{
    // The connection closes after 50,000 of 300,000 bytes: what arrived is
    // handed over, no second request is made, and once the idle time-out
    // has passed the request fails.
    HTTPRequest::SetClock(TestClock);
    QovTest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(dir));
    const std::string content = Pattern(300000);
    ASSERT_TRUE(QovTest::WriteFile(nginx.Root() + "/f.bin", content));
    QovTest::CuttingRelay relay;
    ASSERT_TRUE(relay.Start(nginx.Port(), 50000));
    Sink sink;
    Get(relay.Port(), "/f.bin", sink);
    ASSERT_TRUE(RunUntil([&] { return sink.header.size() + sink.body.size() >= 50000; }));
    for (int i = 0; i < 50; ++i)
    {
        network.RunOneFrame();
        usleep(1000);
    }
    EXPECT_FALSE(sink.failed);
    gNow += 21000000;
    const bool ended = RunUntilIdle();
    HTTPRequest::SetClock(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(sink.failed);
    EXPECT_TRUE(content.compare(0, sink.body.size(), sink.body) == 0);
    EXPECT_LT(sink.body.size(), content.size());
    EXPECT_EQ(relay.Connections(), 1);
}

// A request without a data callback whose answer stops short of its length
// is ended by the idle time-out too.
TEST_F(HTTPTest, SilentServerEndsARequestWithoutCallback)
{
    std::vector<std::string> warnings;
    static std::vector<std::string>* sink = nullptr;
    sink = &warnings;
    Log::SetWarningCallback([](int, const char* text) { sink->push_back(text); });
    HTTPRequest::SetClock(TestClock);

    int listener = -1, port = 0;
    ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, port));
    std::atomic<bool> answered{false}, release{false};
    std::thread peer = AnswerAndHold(listener, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", 0,
                                     answered, release);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/short";
    http->SendGetMessage(String(url.c_str()), String(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return answered.load() && http->GetActiveCount() == 1; }));
    for (int i = 0; i < 50; ++i)
    {
        network.RunOneFrame();
        usleep(2000);
    }
    gNow += 19000000;
    for (int i = 0; i < 20; ++i)
        network.RunOneFrame();
    EXPECT_EQ(http->GetActiveCount(), 1u);
    gNow += 2000000;
    const bool ended = RunUntilIdle();
    release = true;
    peer.join();
    close(listener);
    HTTPRequest::SetClock(nullptr);
    Log::SetWarningCallback(nullptr);
    EXPECT_TRUE(ended);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), url + " timeout"), warnings.end());
}

TEST_F(HTTPTest, SilentServerTimesOut)
{
    std::vector<std::string> warnings;
    static std::vector<std::string>* sink = nullptr;
    sink = &warnings;
    Log::SetWarningCallback([](int, const char* text) { sink->push_back(text); });
    HTTPRequest::SetClock(TestClock);

    int listener = -1, port = 0;
    ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, port));
    std::atomic<bool> release{false};
    std::thread peer([&] {
        const int c = accept(listener, nullptr, nullptr);
        char buf[2048];
        recv(c, buf, sizeof(buf), 0);
        // Ten bytes of a hundred, then silence.
        const char* answer = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
        send(c, answer, strlen(answer), MSG_NOSIGNAL);
        while (!release)
            usleep(1000);
        close(c);
    });
    Sink data;
    const std::string url = Get(port, "/slow", data);
    ASSERT_TRUE(RunUntil([&] { return data.body.size() == 10; }));
    // 19 seconds of silence are tolerated, 21 are not.
    gNow += 19000000;
    for (int i = 0; i < 20; ++i)
        network.RunOneFrame();
    EXPECT_FALSE(data.failed);
    gNow += 2000000;
    // The time is up while the worker's lock is busy.
    std::atomic<bool> held{false};
    std::thread busy([&] {
        http->GetLock().Lock();
        held = true;
        usleep(300000);
        http->GetLock().Unlock();
    });
    while (!held)
        usleep(100);
    // The main thread does not wait for the lock: these frames leave the
    // request alone, and a frame that gets the lock once it is free ends it
    // (the worker itself takes the lock between polls, so that may not be
    // the very first one).
    network.RunOneFrame();
    network.RunOneFrame();
    EXPECT_FALSE(data.failed);
    busy.join();
    EXPECT_TRUE(RunUntil([&] { return data.failed; }, 5));
    const bool ended = RunUntilIdle();
    release = true;
    peer.join();
    close(listener);
    HTTPRequest::SetClock(nullptr);
    Log::SetWarningCallback(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(data.failed);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), url + " timeout"), warnings.end());
}

// A socket holding urgent data sits in select's exception set, and such a
// socket is passed over: nothing of an answer that came with urgent data is
// read, and the request stays until the idle time-out ends it as failed.
TEST_F(HTTPTest, AnAnswerBehindUrgentDataIsNotRead)
{
    HTTPRequest::SetClock(TestClock);
    int listener = -1, port = 0;
    ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, port));
    std::atomic<bool> answered{false}, release{false};
    // One send: the answer arrives with its last byte ("!") marked urgent,
    // so no turn of the worker sees the answer without it.
    std::thread peer =
        AnswerAndHold(listener, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok!", MSG_OOB, answered, release);
    Sink sink;
    Get(port, "/urgent", sink);
    ASSERT_TRUE(RunUntil([&] { return answered.load(); }));
    // Read, the answer would be whole within a few turns of the worker.
    for (int i = 0; i < 200; ++i)
    {
        network.RunOneFrame();
        usleep(2000);
    }
    EXPECT_EQ(sink.body, "");
    EXPECT_FALSE(sink.failed);
    EXPECT_EQ(http->GetActiveCount(), 1u);
    gNow += 21000000;
    const bool ended = RunUntilIdle();
    release = true;
    peer.join();
    close(listener);
    HTTPRequest::SetClock(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(sink.failed);
    EXPECT_EQ(sink.body, "");
}

// A callback that answers "retry later" until the whole answer is in (as
// the environment and configuration callbacks do) keeps no request alive
// whose answer is not whole in the idle time: a server that accepts and goes
// quiet, cuts its answer short, or trickles it, ends the request as failed
// 20 s after it was sent (40 s when its first 20 s brought enough), and the request queued behind it (one slot)
// reaches its server.
TEST_F(HTTPTest, ARetryLaterCallbackKeepsNoQuietRequestAlive)
{
    struct Waiting
    {
        int calls = 0;
        bool failed = false;
    };
    const auto later = [](const u8*, i32 count, u32, bool, const char*, void* user1, void*) -> u32 {
        Waiting* w = static_cast<Waiting*>(user1);
        ++w->calls;
        if (count == -2)
        {
            w->failed = true;
            return kHTTPVerdictCannotProcess;
        }
        return kHTTPVerdictRetryLater;
    };
    HTTPRequest::SetClock(TestClock);
    for (const QovTest::QuietAnswer& r : QovTest::QuietAnswers())
    {
        QovTest::RecordingServer quiet, behind;
        if (r.hold)
            quiet.HoldConnections();
        // Two blanks a second of the test's clock, whatever the real time a
        // second takes: on a loaded machine the server's real pace brought
        // 512 bytes in the first 20 s, and the request rightly waited 40.
        if (r.trickle)
        {
            quiet.TrickleConnections();
            quiet.TrickleUpTo(0);
        }
        ASSERT_TRUE(quiet.Start(r.answer));
        ASSERT_TRUE(behind.Start("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        Waiting waiting;
        http->SendGetMessage(String(quiet.URL("/env").c_str()), String(), later, &waiting, nullptr);
        Sink sink;
        Get(behind.Port(), "/next", sink);
        // Its request went; frames pass while the callback answers "later".
        ASSERT_TRUE(RunUntil([&] { return quiet.Requests().size() == 1 && waiting.calls > 20; })) << r.what;
        // Seconds pass one at a time; a trickling server sends bytes in each.
        const auto pass = [&](int seconds) {
            for (int i = 0; i < seconds; ++i)
            {
                gNow += 1000000;
                const unsigned sent = quiet.Trickled();
                quiet.TrickleUpTo(sent + 2);
                RunUntil([&] { return !r.trickle || quiet.Trickled() >= sent + 2 || waiting.failed; }, 10);
            }
        };
        pass(r.seconds - 1);
        for (int i = 0; i < 20; ++i)
            network.RunOneFrame();
        EXPECT_FALSE(waiting.failed) << r.what;
        EXPECT_TRUE(behind.Requests().empty()) << r.what;
        pass(2);
        EXPECT_TRUE(RunUntil([&] { return waiting.failed && sink.complete; }, 10)) << r.what;
        EXPECT_TRUE(waiting.failed) << r.what;
        EXPECT_EQ(sink.body, "ok") << r.what;
        EXPECT_TRUE(RunUntilIdle(10)) << r.what;
    }
    HTTPRequest::SetClock(nullptr);
}

// An answer that keeps arriving at a real rate is never cut, however long
// it takes: a callback that consumes bytes as they come (256 bytes a second)
// and one that takes the answer only whole each receive a steady answer past
// the idle time, and complete. Taken whole: 4 KiB a second for 25 s; 900
// bytes a second for 27 s (under 1 KiB a second on average since sent); a
// server that thinks for 15 s, then sends 24,000 bytes at 3,000 a second.
TEST_F(HTTPTest, ASteadyAnswerPastTheIdleTimeCompletes)
{
    struct Whole
    {
        size_t seen = 0;
        bool failed = false;
        std::string body;
    };
    const auto later = [](const u8* data, i32 count, u32, bool complete, const char*, void* user1, void*) -> u32 {
        Whole* w = static_cast<Whole*>(user1);
        if (count == -2)
        {
            w->failed = true;
            return kHTTPVerdictCannotProcess;
        }
        w->seen = (size_t)count;
        if (!complete)
            return kHTTPVerdictRetryLater;
        w->body.assign((const char*)data, (size_t)count);
        return kHTTPVerdictFinished;
    };
    struct Row
    {
        const char* what;
        bool whole;
        size_t perSecond;
        int think;   // seconds before the header
        int seconds; // seconds of body
    };
    const Row rows[] = {{"consumed as it comes", false, 256, 0, 25},
                        {"taken only whole", true, 4096, 0, 25},
                        {"taken only whole, 900 bytes a second", true, 900, 0, 27},
                        {"taken only whole, after 15 s of thought", true, 3000, 15, 8}};
    HTTPRequest::SetClock(TestClock);
    for (const Row& r : rows)
    {
        const std::string body = Pattern(r.perSecond * (size_t)r.seconds);
        int listener = -1, port = 0;
        ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, port));
        // The peer sends the header once its thinking seconds are over, then
        // one second's bytes each time the test lets it.
        std::atomic<int> allowed{0};
        std::atomic<bool> release{false}, asked{false};
        std::thread peer([&] {
            struct pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1)
                return;
            const int c = accept(listener, nullptr, nullptr);
            char buf[2048];
            recv(c, buf, sizeof(buf), 0);
            asked = true;
            while (allowed.load() < r.think && !release)
                usleep(1000);
            const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            send(c, header.data(), header.size(), MSG_NOSIGNAL);
            for (int sent = 0; sent < r.seconds && !release;)
            {
                if (allowed.load() > r.think + sent)
                {
                    send(c, body.data() + sent * r.perSecond, r.perSecond, MSG_NOSIGNAL);
                    ++sent;
                }
                else
                    usleep(1000);
            }
            while (!release)
                usleep(1000);
            close(c);
        });
        Sink sink;
        Whole whole;
        if (r.whole)
            http->SendGetMessage(String(("http://127.0.0.1:" + std::to_string(port) + "/config.xml").c_str()), String(),
                                 later, &whole, nullptr);
        else
            Get(port, "/file", sink);
        const auto arrived = [&] { return r.whole ? whole.seen : sink.body.size(); };
        const auto ended = [&] { return whole.failed || sink.failed || !whole.body.empty() || sink.complete; };
        EXPECT_TRUE(RunUntil([&] { return asked.load(); })) << r.what;
        // Each second of the test clock, that second's bytes arrive (none
        // while the server thinks: frames run with the time passed).
        for (int s = 1; s <= r.think + r.seconds && !ended(); ++s)
        {
            gNow += 1000000;
            allowed = s;
            if (s <= r.think)
            {
                for (int i = 0; i < 20; ++i)
                    network.RunOneFrame();
                continue;
            }
            EXPECT_TRUE(RunUntil([&] { return arrived() >= (size_t)(s - r.think) * r.perSecond || ended(); }, 10))
                << r.what;
        }
        EXPECT_TRUE(RunUntil([&] { return ended(); }, 10)) << r.what;
        release = true;
        peer.join();
        close(listener);
        EXPECT_FALSE(whole.failed || sink.failed) << r.what;
        const std::string& got = r.whole ? whole.body : sink.body;
        EXPECT_EQ(got.size(), body.size()) << r.what;
        EXPECT_TRUE(got == body) << r.what;
        EXPECT_TRUE(RunUntilIdle(10)) << r.what;
    }
    HTTPRequest::SetClock(nullptr);
}

namespace {
// The host's wake-up service: its calls, those made on another thread than
// the test's, and its answer.
struct WakeUps
{
    std::atomic<int> calls{0};
    std::atomic<int> offThread{0};
    std::thread::id home = std::this_thread::get_id();
    static bool Answer(void* user)
    {
        WakeUps* w = (WakeUps*)user;
        ++w->calls;
        w->offThread += std::this_thread::get_id() != w->home;
        return false;
    }
};
} // namespace

// The host is asked to wake the network up before each connection, on its
// own thread: once for a request that connects, once for one refused (which
// then fails, the network not woken up).
TEST_F(HTTPTest, TheNetworkIsWokenUpBeforeEachConnectionOnTheHostsThread)
{
    WakeUps wakeUps;
    network.SetNetwork_WakeUpConnectionCallback(&WakeUps::Answer, &wakeUps);
    int listener = -1, port = 0;
    ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, port));
    std::thread peer = AnswerOnce(listener, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    Sink answered;
    Get(port, "/w", answered);
    const bool finished = RunUntilIdle();
    peer.join();
    close(listener);
    ASSERT_TRUE(finished);
    EXPECT_EQ(answered.body, "ok");
    EXPECT_EQ(wakeUps.calls.load(), 1);

    Sink refused;
    Get(QovTest::FreeLoopbackPort(), "/x", refused);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(wakeUps.calls.load(), 2);
    EXPECT_EQ(wakeUps.offThread.load(), 0);
    network.SetNetwork_WakeUpConnectionCallback(nullptr, nullptr);
}

// A request paused once its text went but before any body byte came resumes
// asking for the file from its first byte ("Range: bytes=0-"); the first
// request carries no range.
TEST_F(HTTPTest, ARequestPausedBeforeAnyBodyByteResumesFromItsStart)
{
    int listener = -1, port = 0;
    ASSERT_NO_FATAL_FAILURE(ListenOnLoopback(listener, port));
    std::atomic<bool> asked{false};
    std::string first, second;
    std::thread peer([&] {
        char buf[4096];
        const int a = accept(listener, nullptr, nullptr);
        const ssize_t n = recv(a, buf, sizeof(buf), 0);
        first.assign(buf, n > 0 ? (size_t)n : 0);
        asked = true;
        const int b = accept(listener, nullptr, nullptr);
        const ssize_t m = recv(b, buf, sizeof(buf), 0);
        second.assign(buf, m > 0 ? (size_t)m : 0);
        const char* answer = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc";
        send(b, answer, strlen(answer), MSG_NOSIGNAL);
        close(b);
        close(a);
    });
    struct PauseOnce
    {
        std::atomic<bool>* asked;
        bool paused = false;
        Sink sink;
    } p{&asked};
    const auto callback = [](const u8* data, i32 count, u32 total, bool complete, const char* header, void* user1,
                             void* user2) -> u32 {
        PauseOnce* self = static_cast<PauseOnce*>(user1);
        if (!self->paused && self->asked->load())
        {
            self->paused = true;
            return kHTTPVerdictPause;
        }
        return Collect(data, count, total, complete, header, &self->sink, user2);
    };
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f.bin";
    http->SendGetMessage(String(url.c_str()), String(), callback, &p, nullptr,
                         [](void*, void*) { return false; }, nullptr, nullptr);
    const bool done = RunUntil([&] { return Idle() && (p.sink.complete || p.sink.failed); });
    peer.join();
    close(listener);
    ASSERT_TRUE(done);
    EXPECT_TRUE(p.paused);
    EXPECT_EQ(p.sink.body, "abc");
    EXPECT_EQ(first.find("Range"), std::string::npos) << first;
    EXPECT_NE(second.find("\r\nRange: bytes=0-\n"), std::string::npos) << second;
}
