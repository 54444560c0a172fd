#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/PlayerEnvironmentStore.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "ClientCore/LoopbackServers.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ifaddrs.h>
#include <map>
#include <sys/stat.h>
#include <thread>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::Crc32;
using Halvane::EngineCore::Game;
using Halvane::EngineCore::Kernel;
using Halvane::EngineCore::Memory;
using Halvane::EngineCore::i32;
using Halvane::EngineCore::Log;
using Halvane::EngineCore::u32;
using Halvane::EngineCore::u8;

namespace {

bool Pump(NetworkManager& n, const std::function<bool()>& done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        n.RunOneFrame();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string gLog;
void Capture(int category, const char* text)
{
    gLog += std::to_string(category) + ":" + text + "\n";
}

struct LogCapture
{
    LogCapture()
    {
        gLog.clear();
        Log::SetMessageCallback(Capture);
        Log::SetWarningCallback(Capture);
    }
    ~LogCapture()
    {
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
    }
};

bool Configure(NetworkManager& n, const std::string& text)
{
    return n.ProcessNetworkConfiguration(text.c_str(), (u32)text.size());
}

// A player kept in memory.
struct Player : EnvironmentPlayer
{
    u32 id = 7;
    String envName;
    EnvironmentList vars;
    std::map<std::string, u8> status;
    u32 GetUserID() const override { return id; }
    void GetVariables(EnvironmentList& out) const override { out = vars; }
    void SetVariable(const String& name, const EnvironmentValue& value) override
    {
        PlayerEnvironment::Set(vars, name, value);
        status[name.CStr()] = kStored;
    }
    void SetStatus(const String& name, u8 s) override { status[name.CStr()] = s; }
    u8 GetStatus(const String& name) const override
    {
        auto i = status.find(name.CStr());
        return i == status.end() ? 0 : i->second;
    }
    void RemoveAllVariables() override { vars.RemoveAll(true); }
    void SetEnvironmentName(const String& name) override { envName = name; }
};

} // namespace

TEST(NetworkManager, URLHelpers)
{
    String host;
    i32 port = 0;
    NetworkManager::BuildHostName(String("myhost:7000"), host, port);
    EXPECT_STREQ(host.CStr(), "myhost");
    EXPECT_EQ(port, 7000);
    NetworkManager::BuildHostName(String("myhost"), host, port);
    EXPECT_EQ(port, 5354);
    EXPECT_FALSE(NetworkManager::GetHTTPHostName(String("scheme://a.b.c:8080/x/y"), host, port));
    EXPECT_STREQ(host.CStr(), "a.b.c");
    EXPECT_EQ(port, 8080);
    EXPECT_TRUE(NetworkManager::GetHTTPHostName(String("scheme://a.b.c"), host, port));
    EXPECT_EQ(port, 80);
    NetworkManager n;
    EXPECT_STREQ(n.BuildValidUrl(String("/img.png"), String("scheme://myhost/dir/")).CStr(), "scheme://myhost/img.png");
    EXPECT_STREQ(n.BuildValidUrl(String("img.png"), String("scheme://myhost/dir/")).CStr(),
                 "scheme://myhost/dir/img.png");
    EXPECT_STREQ(n.BuildValidUrl(String("a://b"), String("scheme://myhost/dir/")).CStr(), "a://b");
    // Private: 10.x.x.x, 172.16.0.0 to 172.31.255.255, 192.168.0.x and
    // 192.168.1.x.
    struct
    {
        const char* address;
        bool isPrivate;
    } cases[] = {{"10.1.2.3", true},       {"172.16.0.1", true},     {"172.31.255.255", true},
                 {"172.32.0.1", false},    {"172.15.255.255", false}, {"192.168.0.1", true},
                 {"192.168.1.254", true},  {"192.168.2.1", false},   {"192.168.7.1", false},
                 {"192.169.0.1", false},   {"127.0.0.1", false},     {"8.8.8.8", false}};
    for (const auto& c : cases)
        EXPECT_EQ(NetworkManager::IsPrivateAddress(inet_addr(c.address)), c.isPrivate) << c.address;
}

// Init asks the platform for a proxy; it knows none (whatever the
// environment names), so the proxy the manager holds stays as it was.
TEST(NetworkManager, InitKeepsTheProxyWhenThePlatformKnowsNone)
{
    setenv("SOCKS_SERVER", "127.0.0.1:9999", 1);
    NetworkManager fresh;
    ASSERT_TRUE(fresh.Init(nullptr, nullptr));
    EXPECT_TRUE(fresh.GetProxyHost().IsEmpty());
    EXPECT_EQ(fresh.GetProxyPort(), 1080);
    NetworkManager given;
    given.SetProxy(String("127.0.0.2"), 9050);
    ASSERT_TRUE(given.Init(nullptr, nullptr));
    unsetenv("SOCKS_SERVER");
    EXPECT_STREQ(given.GetProxyHost().CStr(), "127.0.0.2");
    EXPECT_EQ(given.GetProxyPort(), 9050);
}

TEST(NetworkManager, ConfigurationFillsTheTables)
{
    LogCapture capture;
    NetworkManager n;
    // Pending authentication answered with servers and no user list.
    n.SetNetworkStatus(1);
    ASSERT_TRUE(Configure(n, "<R><N><SS n=\"Arena\" u=\"127.0.0.1:7000\" s=\"Main\"/><SS n=\"NoAddress\"/>"
                             "<ES u=\"http://127.0.0.1:9/env\" s=\"SECRETCOOKIE\" m=\"post\"/>"
                             "<AS/><DS/></N></R>"));
    EXPECT_EQ(n.GetNetworkStatus(), 2);
    ASSERT_EQ(n.GetServers().GetCount(), 1u);
    const ServerInfos* s = n.GetServers().Get(Crc32::Compute("Arena"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->sHost.CStr(), "127.0.0.1");
    EXPECT_EQ(s->iPort, 7000);
    EXPECT_NE(s->aSessions.Get(Crc32::Compute("Main")), nullptr);
    EXPECT_EQ(n.GetEnvironmentPostMethod(), 1u);
    ASSERT_NE(n.GetEnvironmentServer(), nullptr);
    EXPECT_STREQ(n.GetEnvironmentServer()->sCookie.CStr(), "SECRETCOOKIE");
    EXPECT_EQ(n.GetDataServerKey(), n.GetEnvironmentServerKey());
    EXPECT_NE(gLog.find("115:Malformed network configuration (Authenticate Server address missing)."),
              std::string::npos);
    EXPECT_NE(gLog.find("115:Malformed network configuration (Data Server address missing)."), std::string::npos);
    EXPECT_EQ(gLog.find("SECRETCOOKIE"), std::string::npos) << gLog; // cookies never reach the log

    // "local" in any case keeps environments local and leaves the data server.
    const u32 data = n.GetDataServerKey();
    ASSERT_TRUE(Configure(n, "<R><N><ES u=\"Local\"/></N></R>"));
    EXPECT_EQ(n.GetEnvironmentServerKey(), 0u);
    EXPECT_EQ(n.GetDataServerKey(), data);

    // The local user's identifier is read as unsigned decimal from its
    // leading digits; "INVALID" or all bits set ends a pending authentication.
    const struct
    {
        const char* id;
        i32 status;
        u32 user; // the transport's local user after it
    } users[] = {
        {"INVALID", 0, 0},     {"invalid", 0, 0},    {"4294967295", 0, 0}, {"-1", 0, 0},
        {"99999999999", 0, 0}, {"12abc", 2, 12},     {" +7", 2, 7},        {"4294967294", 2, 4294967294u},
        {"-2", 2, 4294967294u}, {"x", 2, 0},
    };
    for (const auto& row : users)
    {
        SCOPED_TRACE(row.id);
        n.GetZRBINConnectionManager()->SetLocalUserID(0);
        n.SetNetworkStatus(1);
        ASSERT_TRUE(Configure(n, std::string("<R><U><L idu=\"") + row.id + "\"/></U></R>"));
        EXPECT_EQ(n.GetNetworkStatus(), row.status);
        EXPECT_EQ(n.GetZRBINConnectionManager()->GetLocalUserID(), row.user);
    }

    // A local user is taken by the transport.
    n.SetNetworkStatus(1);
    ASSERT_TRUE(Configure(n, "<R><U><L userId=\"33\"/><A idu=\"\"/><A idu=\"34\"/></U></R>"));
    EXPECT_EQ(n.GetNetworkStatus(), 2);
    EXPECT_EQ(n.GetZRBINConnectionManager()->GetLocalUserID(), 33u);
    EXPECT_NE(gLog.find("additionnal User id missing"), std::string::npos);

    gLog.clear();
    EXPECT_FALSE(Configure(n, "<R><N></R>"));
    EXPECT_NE(gLog.find("102:incomplete XML"), std::string::npos);
    EXPECT_EQ(n.GetServers().GetCount(), 1u); // nothing stored is lost
}

// A configuration that does not parse, handed over as an HTTP answer, logs
// the document's own error text; a failure the parser records no error for
// reads as the cleared state, never the error of the text before it.
TEST(NetworkManager, AConfigurationThatDoesNotParseLogsTheDocumentsError)
{
    LogCapture capture;
    NetworkManager n;
    GameManager games;
    n.SetGameManager(&games);
    const struct
    {
        const char* text;
        const char* line;
    } rows[] = {
        {"<R><N></R>", "102:incomplete XML : not wel-formed.\n"},
        {"<R><N><SS n=\"x\"", "102:incomplete XML : no error occurs\n"}, // value never closed
        {"<R/", "102:incomplete XML : Element must be closed.\n"},
        {"no element at all", "102:incomplete XML : no error occurs\n"},
        {"<R>text", "102:incomplete XML :  not closed \n"},
        {"<R", "102:incomplete XML : no error occurs\n"}, // tag name never ended
        {"<R a", "102:incomplete XML : attribute has error \n"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        gLog.clear();
        const u32 length = (u32)strlen(row.text);
        NetworkManager::ProcessXML((const u8*)row.text, (i32)length, length, true, "", nullptr, &n);
        EXPECT_NE(gLog.find(row.line), std::string::npos) << gLog;
    }
    n.SetGameManager(nullptr);
}

// Elements take effect in the order the document gives them: a data server
// "LOCAL" before the environment server leaves the data server to it; of
// two environment servers, the one without an address warns and the other
// is kept; a local user "INVALID" before a valid one ends the pending
// authentication, and with no server known the valid one leaves it ended.
TEST(NetworkManager, ConfigurationElementsTakeEffectInOrder)
{
    LogCapture capture;
    NetworkManager n;
    const u32 env = Crc32::Compute("http://127.0.0.1:9/env");
    const u32 data = Crc32::Compute("http://127.0.0.1:9/data");
    const struct
    {
        const char* servers;
        u32 environment, dataServer;
        int warnings;
    } rows[] = {
        {"<DS u=\"LOCAL\"/><ES u=\"http://127.0.0.1:9/env\"/>", env, env, 0},
        {"<ES u=\"http://127.0.0.1:9/env\"/><DS u=\"LOCAL\"/>", env, 0, 0},
        {"<DS u=\"http://127.0.0.1:9/data\"/><ES u=\"http://127.0.0.1:9/env\"/>", env, data, 0},
        {"<ES u=\"http://127.0.0.1:9/env\"/><ES/>", env, env, 1},
        {"<ES/><ES u=\"http://127.0.0.1:9/env\"/>", env, env, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.servers);
        n.Reset(true);
        gLog.clear();
        ASSERT_TRUE(Configure(n, std::string("<R><N>") + row.servers + "</N></R>"));
        EXPECT_EQ(n.GetEnvironmentServerKey(), row.environment);
        EXPECT_EQ(n.GetDataServerKey(), row.dataServer);
        size_t warnings = 0;
        for (size_t at = 0; (at = gLog.find("Environnement Server address missing", at)) != std::string::npos; ++at)
            ++warnings;
        EXPECT_EQ(warnings, (size_t)row.warnings);
    }
    n.Reset(true);
    n.SetNetworkStatus(1);
    ASSERT_TRUE(Configure(n, "<R><U><L idu=\"INVALID\"/><L idu=\"12\"/></U></R>"));
    EXPECT_EQ(n.GetNetworkStatus(), 0);
    EXPECT_EQ(n.GetZRBINConnectionManager()->GetLocalUserID(), 12u);
}

// Disconnecting needs the HTTP side: before Init it does nothing.
TEST(NetworkManager, DisconnectingBeforeInitDoesNothing)
{
    NetworkManager n;
    ASSERT_TRUE(Configure(n, "<R><N><SS n=\"A\" u=\"127.0.0.1:7000\"/></N></R>"));
    n.SetNetworkStatus(2);
    n.ConnectionNetworkDisconnect();
    EXPECT_EQ(n.GetServers().GetCount(), 1u);
    EXPECT_EQ(n.GetNetworkStatus(), 2);
}

TEST(NetworkManager, ConfigurationFromALoopbackHTTPServer)
{
    QovTest::TempDir dir;
    QovTest::PythonServer server;
    ASSERT_TRUE(server.Start(dir));
    ASSERT_TRUE(QovTest::WriteFile(server.Root() + "/net.xml",
                                   "<R><N><SS n=\"Lan\" u=\"127.0.0.1\"/></N><U><L idu=\"12\"/></U></R>"));
    NetworkManager n;
    GameManager games;
    ASSERT_TRUE(n.Init(nullptr, &games));
    games.Init(&n);
    n.SetClientType(1);
    PlayerEnvironmentStore store;
    store.Init(&n, String((dir.Path() + "/").c_str()), String("00000000"), String("key"));
    ASSERT_TRUE(store.GetEnvironnementConfig(String(server.URL("/net.xml").c_str())));
    ASSERT_TRUE(Pump(n, [&] { return n.GetServers().GetCount() == 1; }));
    EXPECT_EQ(n.GetServers().GetValueAt(0).iPort, 5354);
    EXPECT_EQ(n.GetZRBINConnectionManager()->GetLocalUserID(), 12u);

    // A file:// configuration is read only from inside the home folder.
    ASSERT_TRUE(QovTest::WriteFile(dir.File("local.xml"), "<R><N><SS n=\"Local\" u=\"127.0.0.1:99\"/></N></R>"));
    EXPECT_TRUE(store.GetEnvironnementConfig(String(("file://" + dir.File("local.xml")).c_str())));
    EXPECT_EQ(n.GetServers().GetCount(), 2u);
    // One outside it cannot be had: false (logged), and nothing is read.
    EXPECT_FALSE(store.GetEnvironnementConfig(String("file:///etc/hostname")));
    EXPECT_EQ(n.GetServers().GetCount(), 2u);
}

// A file:// configuration beside the pack (the application folder) is read
// at once; one outside the work and application folders is not.
TEST(NetworkManager, ConfigurationBesideThePack)
{
    QovTest::TempDir work, app;
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    Game* game = nullptr;
    ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    game->SetPackPath(String((app.Path() + "/QovMain.qpk").c_str()));
    k->SetCurrentGame(game);
    NetworkManager n;
    ASSERT_TRUE(n.Init(nullptr, nullptr));
    PlayerEnvironmentStore store;
    store.Init(&n, String((work.Path() + "/").c_str()), String("00000000"), String("key"));
    ASSERT_TRUE(QovTest::WriteFile(app.File("net.xml"), "<R><N><SS n=\"Beside\" u=\"127.0.0.1:98\"/></N></R>"));
    EXPECT_TRUE(store.GetEnvironnementConfig(String(("file://" + app.File("net.xml")).c_str())));
    EXPECT_EQ(n.GetServers().GetCount(), 1u);
    k->SetCurrentGame(nullptr);
    game->Release();
    ASSERT_TRUE(QovTest::WriteFile(app.File("other.xml"), "<R><N><SS n=\"Other\" u=\"127.0.0.1:97\"/></N></R>"));
    EXPECT_FALSE(store.GetEnvironnementConfig(String(("file://" + app.File("other.xml")).c_str())));
    EXPECT_EQ(n.GetServers().GetCount(), 1u); // no game: no application folder
    k->Shutdown();
}

TEST(NetworkManager, EnvironmentServerOnLoopback)
{
    QovTest::TempDir dir;
    QovTest::ChildProcess process;
    const int port = QovTest::FreeLoopbackPort();
    ASSERT_TRUE(process.Start({"/usr/bin/python3", std::string(QOV_TEST_DATA_DIR) + "/environment_server.py",
                               std::to_string(port)},
                              dir.File("env.out")));
    ASSERT_TRUE(QovTest::WaitForPort(port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/env";
    NetworkManager n;
    GameManager games;
    ASSERT_TRUE(n.Init(nullptr, &games));
    games.Init(&n);
    n.SetClientType(1);
    PlayerEnvironmentStore store;
    store.Init(&n, String((dir.Path() + "/").c_str()), String("00000000"), String("key"));

    for (const char* method : {"POST", "XML"})
    {
        ASSERT_TRUE(Configure(n, "<R><N><ES u=\"" + url + "\" m=\"" + method + "\"/></N></R>"));
        Player p;
        p.SetVariable(String("name"), EnvironmentValue::Text("a&b=c <d> \"e\""));
        p.SetVariable(String("score"), EnvironmentValue::Number(1.5f));
        p.SetVariable(String("on"), EnvironmentValue::Boolean(true));
        ASSERT_TRUE(store.SendGamePlayerEnvironment(p, String("Profile")));
        // Let the save reach the server before the load is asked.
        ASSERT_TRUE(Pump(n, [&] { return n.GetHTTPConnectionManager()->GetActiveCount() == 0 &&
                                         n.GetHTTPConnectionManager()->GetQueueSize() == 0; }));
        Player back;
        ASSERT_TRUE(store.GetGamePlayerEnvironment(back, String("Profile")));
        u32 user = 0;
        String envName;
        EnvironmentList list;
        ASSERT_TRUE(Pump(n, [&] { return store.TakeReceivedEnvironment(user, envName, list); })) << method;
        EXPECT_EQ(user, 7u);
        EXPECT_STREQ(envName.CStr(), "Profile");
        const EnvironmentVariable* v = PlayerEnvironment::Find(list, String("name"));
        ASSERT_NE(v, nullptr) << method;
        EXPECT_STREQ(v->oValue.sString.CStr(), "a&b=c <d> \"e\"") << method;
        ASSERT_NE(PlayerEnvironment::Find(list, String("score")), nullptr);
        ASSERT_NE(PlayerEnvironment::Find(list, String("on")), nullptr);
    }
}

TEST(NetworkManager, LocalEnvironmentFiles)
{
    QovTest::TempDir dir;
    PlayerEnvironmentStore store;
    store.Init(nullptr, String((dir.Path() + "/").c_str()), String("00000000"), String("key"));
    Player p;
    p.SetVariable(String("score1"), EnvironmentValue::Number(1.5f));
    p.SetVariable(String("score2"), EnvironmentValue::Number(2.0f));
    p.SetVariable(String("name"), EnvironmentValue::Text("x"));
    ASSERT_TRUE(store.SendGamePlayerEnvironment(p, String("E")));

    // One variable saved again keeps the others in the file.
    Player q;
    q.SetVariable(String("score1"), EnvironmentValue::Number(9.0f));
    ASSERT_TRUE(store.SendGamePlayerEnvironmentVariable(q, String("E"), String("score1")));
    Player r;
    ASSERT_TRUE(store.GetGamePlayerEnvironment(r, String("E")));
    EXPECT_STREQ(r.envName.CStr(), "E");
    ASSERT_EQ(r.vars.GetCount(), 3u);
    EXPECT_EQ(PlayerEnvironment::Find(r.vars, String("score1"))->oValue.fNumber, 9.0f);

    // A pattern loads exactly the matching names.
    Player s;
    s.SetVariable(String("score2"), EnvironmentValue());
    s.SetVariable(String("missing3"), EnvironmentValue());
    ASSERT_TRUE(store.GetGamePlayerEnvironmentVariable(s, String("E"), String("score*")));
    EXPECT_EQ(PlayerEnvironment::Find(s.vars, String("score1"))->oValue.fNumber, 9.0f);
    EXPECT_EQ(PlayerEnvironment::Find(s.vars, String("name")), nullptr);

    // A missing file fails and every requested variable ends in status 1.
    Player t;
    t.SetVariable(String("a"), EnvironmentValue());
    EXPECT_FALSE(store.GetGamePlayerEnvironmentVariable(t, String("Nope"), String("a")));
    EXPECT_EQ(t.GetStatus(String("a")), EnvironmentPlayer::kNotFound);

    // An existing file with no variable gives the "__Dummy__" variable.
    Player empty;
    ASSERT_TRUE(store.SendGamePlayerEnvironment(empty, String("Empty")));
    Player u;
    ASSERT_TRUE(store.GetGamePlayerEnvironment(u, String("Empty")));
    ASSERT_EQ(u.vars.GetCount(), 1u);
    EXPECT_STREQ(u.vars[0].sName.CStr(), "__Dummy__");

    // Names never leave the saves folder.
    EXPECT_FALSE(store.SendGamePlayerEnvironment(p, String("../out")));
    EXPECT_FALSE(store.SendGamePlayerEnvironment(p, String("Sub\\..\\..\\out")));
    EXPECT_FALSE(store.SaveGamePlayerFile(p, String("../x.bin"), Buffer()));
    Buffer data;
    data.AddData(3, "abc");
    EXPECT_TRUE(store.SaveGamePlayerFile(p, String("x.bin"), data));

    // A backslash separates folders and a ":" is an ordinary character.
    ASSERT_EQ(mkdir(dir.File("Saves/Sub").c_str(), 0755), 0);
    const struct
    {
        const char* name;
        const char* file;
    } named[] = {{"Sub\\F", "Saves/Sub/F.zrs"}, {"a:b", "Saves/a:b.zrs"}};
    for (const auto& c : named)
    {
        ASSERT_TRUE(store.SendGamePlayerEnvironment(p, String(c.name))) << c.name;
        std::string bytes;
        EXPECT_TRUE(QovTest::ReadFile(dir.File(c.file), bytes)) << c.name;
        Player back;
        ASSERT_TRUE(store.GetGamePlayerEnvironment(back, String(c.name))) << c.name;
        EXPECT_EQ(back.vars.GetCount(), 3u) << c.name;
    }
    EXPECT_TRUE(store.SaveGamePlayerFile(p, String("Sub\\y.bin"), data));
    std::string written;
    EXPECT_TRUE(QovTest::ReadFile(dir.File("Saves/Sub/y.bin"), written));
    EXPECT_EQ(written, "abc");
}

// The addresses a search probes: the local address's own network of 256
// addresses, private ones only, index 127 passed over.
TEST(NetworkManager, LANSearchCandidates)
{
    const struct
    {
        const char* local;
        u32 index;
        const char* candidate; // null: nothing probed
        u32 nextIndex;
    } rows[] = {
        {"192.168.1.20", 5, "192.168.1.5", 5},    {"192.168.0.7", 246, "192.168.0.246", 246},
        {"192.168.1.20", 127, "192.168.1.128", 128}, {"10.1.2.3", 1, "10.1.2.1", 1},
        {"172.20.9.9", 200, "172.20.9.200", 200},  {"192.168.2.20", 5, nullptr, 5},
        {"127.0.0.1", 5, nullptr, 5},              {"8.8.8.8", 5, nullptr, 5},
        {"255.255.255.255", 5, nullptr, 5},
    };
    for (const auto& r : rows)
    {
        u32 index = r.index;
        const u32 candidate = ZRBINConnectionManager::GetSearchCandidate(inet_addr(r.local), index);
        EXPECT_EQ(candidate, r.candidate ? inet_addr(r.candidate) : 0u) << r.local << " " << r.index;
        EXPECT_EQ(index, r.nextIndex) << r.local << " " << r.index;
    }
}

// A candidate where a host listens is found (from the candidate itself, so
// no echo is sent); one where nothing listens is not.
TEST(NetworkManager, LANSearchProbeFindsAHost)
{
    NetworkManager host;
    ZRBINConnectionManager z;
    const int port = QovTest::FreeLoopbackPort();
    const u32 loopback = inet_addr("127.0.0.1");
    EXPECT_FALSE(z.ProbeSearchCandidate(loopback, loopback, (u16)port));
    host.GetZRBINConnectionManager()->Settings().sListenAddress = "127.0.0.1";
    ASSERT_TRUE(host.CreateHost((u32)port));
    // The probe waits for the answer to its ping frame, which the host's
    // frames give.
    std::atomic<int> found{-1};
    std::thread probe([&] { found = z.ProbeSearchCandidate(loopback, loopback, (u16)port) ? 1 : 0; });
    Pump(host, [&] { return found.load() != -1; });
    probe.join();
    EXPECT_EQ(found.load(), 1);
}

// A server the search finds is added only when new: keyed and named by its
// address, on the search port, with the session text "Default" and no session
// entry; a record already there (here one the configuration named so) stays.
TEST(NetworkManager, AFoundServerIsAddedOnlyWhenNew)
{
    NetworkManager n;
    ASSERT_TRUE(Configure(n, "<R><N><SS n=\"192.168.1.20\" u=\"127.0.0.1:77\" s=\"Lobby\"/></N></R>"));
    const struct
    {
        const char* address;
        const char* host;
        i32 port;
        const char* session;
        u32 sessionEntries;
    } rows[] = {
        {"192.168.1.21", "192.168.1.21", 6000, "Default", 0},
        {"192.168.1.20", "127.0.0.1", 77, "Lobby", 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.address);
        ASSERT_NE(n.AddFoundServer(String(row.address), 6000), nullptr);
        const ServerInfos* s = n.GetServers().Get(Crc32::Compute(row.address));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->iKey, Crc32::Compute(row.address));
        EXPECT_STREQ(s->sHost.CStr(), row.host);
        EXPECT_STREQ(s->sName.CStr(), row.address);
        EXPECT_EQ(s->iPort, row.port);
        EXPECT_STREQ(s->sSession.CStr(), row.session);
        EXPECT_EQ(s->aSessions.GetCount(), row.sessionEntries);
    }
    EXPECT_EQ(n.GetServers().GetCount(), 2u);
    // Found again: still one record, as it was.
    ASSERT_NE(n.AddFoundServer(String("192.168.1.21"), 7000), nullptr);
    EXPECT_EQ(n.GetServers().GetCount(), 2u);
    EXPECT_EQ(n.GetServers().Get(Crc32::Compute("192.168.1.21"))->iPort, 6000);
}

// A search from a loopback address probes nothing, though a host listens
// there.
TEST(NetworkManager, LANSearchFromLoopbackProbesNothing)
{
    NetworkManager host, searcher;
    const int port = QovTest::FreeLoopbackPort();
    host.GetZRBINConnectionManager()->Settings().sListenAddress = "127.0.0.1";
    ASSERT_TRUE(host.CreateHost((u32)port));
    searcher.GetZRBINConnectionManager()->Settings().sLocalAddress = "127.0.0.1";
    searcher.SearchLANServer((u32)port);
    EXPECT_EQ(searcher.GetNetworkStatus(), 1);
    ASSERT_TRUE(Pump(searcher, [&] { host.RunOneFrame(); return searcher.GetNetworkStatus() == 3; }, 60000));
    EXPECT_EQ(searcher.GetServers().GetCount(), 0u);
}

// The search starts from an address of this machine that is not a loopback
// one, when it has one.
TEST(NetworkManager, TheLocalAddressIsNotALoopbackOne)
{
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    u32 outside = 0;
    for (ifaddrs* i = list; i && !outside; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
        {
            const u32 a = ((sockaddr_in*)i->ifa_addr)->sin_addr.s_addr;
            if ((ntohl(a) >> 24) != 127)
                outside = a;
        }
    freeifaddrs(list);
    if (!outside)
        GTEST_SKIP() << "this machine has no IPv4 address but loopback ones";
    EXPECT_EQ(ZRBINConnectionManager::GetLocalAddress(), outside);
}

TEST(NetworkManager, LANSearchFromAPublicAddressProbesNothing)
{
    // No packet leaves: a public address is never scanned from.
    NetworkManager searcher;
    searcher.GetZRBINConnectionManager()->Settings().sLocalAddress = "8.8.8.8";
    searcher.SearchLANServer(5354);
    ASSERT_TRUE(Pump(searcher, [&] { return searcher.GetNetworkStatus() == 3; }, 20000));
    EXPECT_EQ(searcher.GetServers().GetCount(), 0u);
}

// A search on port 0 or 0xFFFF runs its steps like any other: pending at
// first, finished (3) once the index has passed 246. (From a public address
// nothing is probed and no packet leaves.)
TEST(NetworkManager, LANSearchOnPortZeroOrNoneFinishes)
{
    for (const u32 port : {0u, 0xFFFFu})
    {
        NetworkManager searcher;
        searcher.GetZRBINConnectionManager()->Settings().sLocalAddress = "8.8.8.8";
        searcher.SearchLANServer(port);
        EXPECT_EQ(searcher.GetNetworkStatus(), 1) << port;
        EXPECT_TRUE(Pump(searcher, [&] { return searcher.GetNetworkStatus() == 3; }, 20000)) << port;
        EXPECT_EQ(searcher.GetServers().GetCount(), 0u);
    }
}

TEST(NetworkManager, ChecksumAndPing)
{
    EXPECT_EQ(ZRBINConnectionManager::Checksum("abc", 3), 0x9D3B);
    ZRBINConnectionManager z;
    EXPECT_EQ(z.Ping(inet_addr("127.0.0.1"), inet_addr("127.0.0.1"), 100), 0.0f);
    const float delay = z.Ping(inet_addr("127.0.0.1"), inet_addr("127.0.0.3"), 1000);
    if (delay < 0.0f)
        GTEST_SKIP() << "this process may open no ICMP socket";
    EXPECT_LT(delay, 1.0f);
}
