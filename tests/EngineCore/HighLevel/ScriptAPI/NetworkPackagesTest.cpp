// The network, server and session packages from scripts: the kernel's
// network state read and chosen, ports handed to the client shell's
// callbacks, server events queued as user handler calls, and a script that
// hosts on loopback through the client shell, seen by a joining user.
#include "ApplicationFixture.h"

#include "ClientCore/Engine/ClientKernelHost.h"
#include "ClientCore/HostedGameLoopback.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "Support/MemorySoak.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace ScriptAPITests;

namespace {

std::vector<int> gPorts;
void RecordPort(u16 port, void*)
{
    gPorts.push_back(port);
}

class NetworkPackagesTest : public PackageFixture
{
protected:
    NetworkPackagesTest() : PackageFixture({"network", "server", "session"}) {}
    void SetUp() override
    {
        PackageFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        state = Kernel::GetInstance()->GetNetworkInfos();
        ASSERT_NE(state, nullptr);
        gPorts.clear();
    }
    void TearDown() override
    {
        Kernel* k = Kernel::GetInstance();
        k->SetNetworkCreateHostCallback(nullptr, nullptr);
        k->SetNetworkSearchLANServerCallback(nullptr, nullptr);
        state->aServers.RemoveAll();
        state->iCurrentServer = state->iCurrentSession = 0;
        state->iCurrentServerStatus = state->iCurrentSessionStatus = 0;
        PackageFixture::TearDown();
    }
    Kernel::NetworkState* state = nullptr;
};

TEST_F(NetworkPackagesTest, ServersAreKeyedByTheirNamesChecksum)
{
    EXPECT_EQ(Eval("network.kDefaultServerPort"), "5354");
    const char* names[] = {"alpha", "beta", "gamma", "delta"};
    for (const char* n : names)
        Run(std::string("network.setCurrentServer('") + n + "')");
    Run("network.setCurrentServer('beta')");
    EXPECT_EQ(Eval("network.getServerCount()"), "4");
    std::vector<std::pair<u32, std::string>> sorted;
    for (const char* n : names)
        sorted.push_back({Crc32::Compute(n), n});
    std::sort(sorted.begin(), sorted.end());
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(Eval("network.getServerNameAt(" + std::to_string(i) + ")"), sorted[i].second) << i;
    EXPECT_EQ(Eval("network.getServerNameAt(4)"), "");
    EXPECT_EQ(state->iCurrentServer, Crc32::Compute("beta"));
    EXPECT_EQ(Eval("server.getName(network.getCurrentServer())"), "beta");
    EXPECT_EQ(Eval("server.getStatus(network.getCurrentServer())"), "1");

    // An empty name: no current server, still a pending request.
    Run("network.setCurrentServer('')");
    EXPECT_EQ(Eval("network.getCurrentServer()"), "nil");
    EXPECT_EQ(state->iCurrentServerStatus, 1u);
}

TEST_F(NetworkPackagesTest, OnlyTheCurrentServerAnswers)
{
    Run("network.setCurrentServer('beta') B = network.getCurrentServer()");
    Run("network.setCurrentServer('alpha') A = network.getCurrentServer()");
    state->iCurrentServerStatus = 2;
    state->fCurrentPingDelay = 12.5f;
    EXPECT_EQ(Eval("server.getStatus(A)"), "2");
    EXPECT_EQ(Eval("server.getCurrentPingDelay(A)"), "12.5");
    EXPECT_EQ(Eval("server.getStatus(B)"), "0");
    EXPECT_EQ(Eval("server.getName(B)"), "");

    // Sessions of the current server, in key order; another server's
    // handle only logs the warning.
    Run("server.setCurrentSession(B, 'lobby')");
    EXPECT_EQ(state->iCurrentSession, 0u);
    EXPECT_NE(std::find(gWarnings.begin(), gWarnings.end(),
                        "You must connect to a server in order to create or connect to a session"),
              gWarnings.end());
    Run("server.setCurrentSession(A, 'room2') server.setCurrentSession(A, 'room1')");
    EXPECT_EQ(Eval("server.getSessionCount(A)"), "2");
    const bool ordered = Crc32::Compute("room1") < Crc32::Compute("room2");
    EXPECT_EQ(Eval("server.getSessionNameAt(A, 0)"), ordered ? "room1" : "room2");
    EXPECT_EQ(Eval("server.getSessionUserCountAt(A, 5)"), "0");
    state->iCurrentSessionStatus = 2;
    Run("S = server.getCurrentSession(A)");
    EXPECT_EQ(Eval("session.getStatus(S)"), "2");
    EXPECT_EQ(Eval("session.getName(S)"), "room1");
    EXPECT_EQ(Eval("server.getCurrentSession(B)"), "nil");
    EXPECT_EQ(Eval("session.getName(A)"), ""); // a server handle is no session
    EXPECT_EQ(Eval("session.getStatus(nil)"), "0");

    // An empty session name chooses key 0, pending, which no session handle
    // holds: values that are no session handle still answer nothing.
    Run("server.setCurrentSession(A, '')");
    EXPECT_EQ(state->iCurrentSession, 0u);
    EXPECT_EQ(state->iCurrentSessionStatus, 1u);
    EXPECT_EQ(Eval("server.getCurrentSession(A)"), "nil");
    EXPECT_EQ(Eval("session.getStatus(nil)"), "0");
    EXPECT_EQ(Eval("session.getStatus(A)"), "0");
    EXPECT_EQ(Eval("session.getName(nil)"), "");
    EXPECT_EQ(Eval("session.getStatus(S)"), "0");
}

TEST_F(NetworkPackagesTest, PortsReachTheShellCutToSixteenBits)
{
    Kernel* k = Kernel::GetInstance();
    Run("network.createServer(5354)"); // no callback: the warning, nothing else
    EXPECT_TRUE(gPorts.empty());
    k->SetNetworkCreateHostCallback(&RecordPort, nullptr);
    k->SetNetworkSearchLANServerCallback(&RecordPort, this);
    state->iCurrentServerStatus = 2;
    Run("network.createServer(network.kDefaultServerPort)");
    EXPECT_EQ(state->iCurrentServerStatus, 0u);
    EXPECT_EQ(Eval("network.getStatus()"), "1");
    Run("network.searchForServers(70000)");
    ASSERT_EQ(gPorts.size(), 2u);
    EXPECT_EQ(gPorts[0], 5354);
    EXPECT_EQ(gPorts[1], 4464);
}

TEST_F(NetworkPackagesTest, SendEventQueuesAUserHandlerCallToTheServerKey)
{
    MessageManager* m = game->GetMessageManager();
    const u32 before = m->GetImmediateQueueSize();
    Run("server.sendEvent(nil, 'M', 'onX', 1)"); // no server: nothing
    EXPECT_EQ(m->GetImmediateQueueSize(), before);
    Run("network.setCurrentServer('alpha') A = network.getCurrentServer()");
    Run("server.sendEvent(A, 'Model', 'onHello', 2, 'two', true, {})");
    EXPECT_EQ(std::count(gWarnings.begin(), gWarnings.end(),
                         "Unsupported argument : please contact support (because it should be)"),
              1);
    ASSERT_GT(m->GetImmediateQueueSize(), before);
    // The record: length, type 17, then the target user (the server's key).
    ASSERT_GE(m->GetImmediateQueueSize() - before, 7u);
    const u8* p = m->GetImmediateQueue().GetData() + before;
    EXPECT_EQ(p[2], MessageManager::kTypeUserHandler);
    EXPECT_EQ((u32)(p[3] | (p[4] << 8) | (p[5] << 16) | ((u32)p[6] << 24)), Crc32::Compute("alpha"));
}

} // namespace

namespace {

const std::vector<const char*> kLoopbackPackages = {"network", "server", "session", "application", "user"};

// The user model of both players: onNote records what reaches it in the
// global Notes ("tag:number;" per call), defined by a script in the model's
// table once the game runs.
AIModel* MakeNoteModel()
{
    AIModel* model = nullptr;
    if (!AIModel::Create(model))
        return nullptr;
    model->SetName(String("Chat"));
    model->AddHandler(String("onNote"), String(""), false, String(""), String(""));
    return model;
}
const char* const kNoteHandler =
    "Notes = '' function Chat.onNote ( sTag, nNumber ) Notes = Notes .. sTag .. ':' .. tostring ( nNumber ) .. ';' end";

std::string Notes(AIStack* stack)
{
    lua_State* L = stack->GetLuaState();
    lua_getglobal(L, "Notes");
    const char* text = lua_tostring(L, -1);
    const std::string out = text ? text : "";
    lua_pop(L, 1);
    return out;
}

// A second player joining the hosted game on loopback, made as the client
// shell makes one: its own game (of the same name, so the host admits it)
// whose user runs Chat, its game manager and network manager (apart from
// the kernel's network record, which the hosting player keeps), and the
// server chosen by the key the scripts hold.
struct JoiningPlayer
{
    Halvane::ClientCore::GameManager games;
    Halvane::ClientCore::NetworkManager network;
    Game* game = nullptr;
    AIModel* model = nullptr;

    bool Start(int port, u32 serverKey)
    {
        model = MakeNoteModel();
        if (!model || !Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0))
            return false;
        game->SetName(String("Demo"));
        game->AddPlayerMainAIModel(model);
        if (!game->Run())
            return false;
        for (const char* name : kLoopbackPackages)
            if (!game->GetAIStack()->RegisterScriptAPIPackage(
                    Kernel::GetInstance()->GetAIScriptAPI()->FindPackage(name)))
                return false;
        games.SetGame(game);
        if (!network.Init(nullptr, &games))
            return false;
        games.Init(&network);
        game->SetHost(&games);
        Halvane::ClientCore::ZRBINConnectionManager* z = network.GetZRBINConnectionManager();
        z->Settings().sListenAddress = "127.0.0.1";
        z->Settings().iConnectTimeoutMs = 500;
        Halvane::ClientCore::ServerInfos server;
        server.iKey = serverKey;
        server.sHost = "127.0.0.1";
        server.iPort = port;
        Halvane::ClientCore::SessionInfos session;
        session.sName = "Default";
        server.aSessions.Add(Crc32::Compute("Default"), session);
        network.GetServers().Add(serverKey, server);
        network.SetCurrentServer(serverKey);
        return true;
    }
    // Once connected, enters the host's session, where it meets its users.
    void JoinSession()
    {
        if (network.GetServerStatus() == 2 && network.GetCurrentSession() == 0)
            network.SetCurrentSession(Crc32::Compute("Default"));
    }
    void Frame()
    {
        network.RunOneFrame();
        game->RunOneFrame();
    }
    bool Run(const std::string& text) { return game->GetAIStack()->RunCommand(text.c_str()); }
    bool DefineHandler() { return game->GetAIStack()->RegisterAIModel(model) && Run(kNoteHandler); }
    ~JoiningPlayer()
    {
        if (game)
        {
            game->SetHost(nullptr);
            network.GetZRBINConnectionManager()->SetHost(String(), 0xFFFF);
            games.Init(nullptr);
            games.SetGame(nullptr);
            game->Stop();
            game->Release();
        }
        if (model)
            model->Release();
    }
};

// The client shell serving the script packages: a hosting player made by a
// script, a joining user's transport on 127.0.0.1.
class NetworkLoopbackTest : public PackageFixture
{
protected:
    NetworkLoopbackTest() : PackageFixture(kLoopbackPackages) {}
    void BeforeRun() override
    {
        AIModel* model = MakeNoteModel();
        ASSERT_NE(model, nullptr);
        game->AddPlayerMainAIModel(model);
        model->Release();
        noteModel = model; // the game's reference keeps it
    }
    AIModel* noteModel = nullptr;
    void SetUp() override
    {
        PackageFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(host.Attach(game));
        host.ServeGameCalls();
        shell.SetNetworkManager(&host.network);
        Kernel::GetInstance()->SetHost(&shell);
    }
    void TearDown() override
    {
        Kernel::GetInstance()->SetHost(nullptr);
        host.Detach();
        Kernel::NetworkState* state = Kernel::GetInstance()->GetNetworkInfos();
        state->aServers.RemoveAll();
        state->iCurrentServer = state->iCurrentSession = 0;
        state->iCurrentServerStatus = state->iCurrentSessionStatus = state->iNetworkStatus = 0;
        PackageFixture::TearDown();
    }
    // Frames of both players until done.
    bool Both(QovTest::LoopbackJoiner<>& joiner, const std::function<bool()>& done)
    {
        return joiner.RunBoth(host, done, [&] { game->RunOneFrame(); });
    }
    bool Received(const QovTest::LoopbackJoiner<>& joiner, const std::string& handler) const
    {
        for (const std::string& r : joiner.listener.records)
            if (r.find(handler) != std::string::npos)
                return true;
        return false;
    }

    QovTest::HostedGameLoopback host;
    Halvane::ClientCore::ClientKernelHost shell;
};

} // namespace

TEST_F(NetworkLoopbackTest, AScriptHostsAndItsEventsReachTheJoiningUser)
{
    // The script creates the server: it is current and connected, with its
    // one session current and joined.
    host.port = QovTest::FreeLoopbackPort();
    Run("network.createServer(" + std::to_string(host.port) + ")");
    ASSERT_TRUE(host.network.GetZRBINConnectionManager()->IsHosting());
    host.network.RunOneFrame();
    Run("S = network.getCurrentServer()");
    EXPECT_EQ(Eval("network.getServerCount()"), "1");
    EXPECT_EQ(Eval("server.getStatus(S)"), "2");
    EXPECT_EQ(Eval("server.getSessionCount(S)"), "1");
    EXPECT_EQ(Eval("server.getSessionNameAt(S, 0)"), "Default");
    Run("E = server.getCurrentSession(S)");
    EXPECT_EQ(Eval("session.getStatus(E)"), "2");
    EXPECT_EQ(Eval("session.getName(E)"), "Default");
    EXPECT_EQ(Eval("application.getUserCount()"), "1");

    // A user joins: it becomes a user of the game the script sees.
    QovTest::LoopbackJoiner<> joiner;
    joiner.Join(host);
    ASSERT_TRUE(Both(joiner, [&] { return joiner.listener.localUser != 0; }));
    const u32 remote = joiner.listener.localUser;
    ASSERT_TRUE(Both(joiner, [&] { return game->GetPlayer(remote) != nullptr; }));
    EXPECT_EQ(Eval("application.getUserCount()"), "2");
    EXPECT_EQ(Eval("user.getID(application.getUser(" + std::to_string(remote) + "))"), std::to_string(remote));

    // Events for the remote user travel to its machine as handler records.
    Run("user.sendEvent(application.getUser(" + std::to_string(remote) + "), 'Chat', 'onHello', 7, 'seven')");
    ASSERT_TRUE(Both(joiner, [&] { return Received(joiner, "onHello"); }));
    // A handler record as the joining side reads it: length, kind 17, the
    // target user, then the model and handler names.
    for (const std::string& r : joiner.listener.records)
        if (r.find("onHello") != std::string::npos)
        {
            ASSERT_GE(r.size(), 7u);
            EXPECT_EQ((u8)r[2], MessageManager::kTypeUserHandler);
            EXPECT_EQ((u32)((u8)r[3] | ((u8)r[4] << 8) | ((u8)r[5] << 16) | ((u32)(u8)r[6] << 24)), remote);
            EXPECT_NE(r.find("Chat"), std::string::npos);
        }
}

TEST_F(NetworkLoopbackTest, UserEventsReachTheirUserAndServerEventsTheHostsUser)
{
    host.port = QovTest::FreeLoopbackPort();
    Run("network.createServer(" + std::to_string(host.port) + ")");
    ASSERT_TRUE(host.network.GetZRBINConnectionManager()->IsHosting());
    // The host's connections speak as the game's own local user.
    const u32 hostUser = host.games.GetLocalUserID();
    EXPECT_EQ(host.network.GetZRBINConnectionManager()->GetLocalUserID(), hostUser);
    host.network.RunOneFrame();
    const u32 serverKey = Kernel::GetInstance()->GetNetworkInfos()->iCurrentServer;
    ASSERT_NE(serverKey, 0u);

    // The joining player takes the server its script sees as current.
    JoiningPlayer joiner;
    ASSERT_TRUE(joiner.Start(host.port, serverKey));
    const auto both = [&](const std::function<bool()>& done) {
        return ZRBINTest::RunUntil(*joiner.network.GetZRBINConnectionManager(), [&] {
            host.network.RunOneFrame();
            game->RunOneFrame();
            joiner.game->RunOneFrame();
            return done();
        });
    };
    u32 remote = 0;
    ASSERT_TRUE(both([&] {
        joiner.JoinSession();
        remote = joiner.games.GetLocalUserID();
        return remote != 0 && game->GetPlayer(remote) && game->GetPlayer(hostUser) == game->GetCurrentPlayer() &&
               joiner.game->GetPlayer(remote) && joiner.game->GetPlayer(hostUser);
    }));
    ASSERT_TRUE(stack->RegisterAIModel(noteModel));
    Run(kNoteHandler);
    ASSERT_TRUE(joiner.DefineHandler());

    // Each event runs onNote where it is addressed, and only there (a late
    // one would show in the notes of the cases after it): a user's event its
    // user; a server's event, sent by either player, the host's user.
    const std::string toHostUser = "user.sendEvent ( application.getUser ( " + std::to_string(hostUser) + " )";
    const std::string toJoiningUser = "user.sendEvent ( application.getUser ( " + std::to_string(remote) + " )";
    const std::string toServer = "server.sendEvent ( network.getCurrentServer ( )";
    const struct
    {
        bool fromHost;
        std::string call; // the function and its target
        const char* tag;
        bool host, joiner;
        const char* value = "5"; // the second argument, as the note shows it
    } cases[] = {
        {true, toServer, "hostServer", true, false},
        {false, toServer, "joinServer", true, false},
        {false, toHostUser, "joinUser", true, false},
        {true, toJoiningUser, "hostUser", false, true},
        {true, toHostUser, "hostSelf", true, false},
        // A nil argument travels as the nil object.
        {false, toHostUser, "joinNil", true, false, "nil"},
        {true, toJoiningUser, "hostNil", false, true, "nil"},
    };
    for (const auto& c : cases)
    {
        Run("Notes = ''");
        ASSERT_TRUE(joiner.Run("Notes = ''"));
        const std::string script = c.call + ", 'Chat', 'onNote', '" + c.tag + "', " + c.value + " )";
        const std::string note = std::string(c.tag) + ":" + c.value + ";";
        if (c.fromHost)
            Run(script);
        else
            ASSERT_TRUE(joiner.Run(script)) << script;
        // The sender's own user hears at its next flush, the other side
        // once the frame has crossed: when the one expected has heard, one
        // that should have heard locally would have too.
        EXPECT_TRUE(both([&] {
            return (!c.host || Notes(stack) == note) && (!c.joiner || Notes(joiner.game->GetAIStack()) == note);
        })) << script;
        EXPECT_EQ(Notes(stack), c.host ? note : "") << script;
        EXPECT_EQ(Notes(joiner.game->GetAIStack()), c.joiner ? note : "") << script;
    }
}

// Memory of a hosting and a joining player over a long session (the log is
// MemorySoak's), both at 60 frames a second in one scene: 10 events a second
// each way, and every 5 s an event of 4 KB to every user of the scene from
// the host and one to the server from the joiner. Every event is heard once.
TEST_F(NetworkLoopbackTest, DISABLED_MemoryOverEventsBetweenAHostAndAJoiner)
{
    host.port = QovTest::FreeLoopbackPort();
    Run("network.createServer(" + std::to_string(host.port) + ")");
    ASSERT_TRUE(host.network.GetZRBINConnectionManager()->IsHosting());
    const u32 hostUser = host.games.GetLocalUserID();
    host.network.RunOneFrame();
    const u32 serverKey = Kernel::GetInstance()->GetNetworkInfos()->iCurrentServer;
    JoiningPlayer joiner;
    ASSERT_TRUE(joiner.Start(host.port, serverKey));
    const auto frame = [&] {
        host.network.RunOneFrame();
        game->RunOneFrame();
        joiner.Frame();
    };
    u32 remote = 0;
    ASSERT_TRUE(ZRBINTest::RunUntil(*joiner.network.GetZRBINConnectionManager(), [&] {
        frame();
        joiner.JoinSession();
        remote = joiner.games.GetLocalUserID();
        return remote != 0 && game->GetPlayer(remote) && joiner.game->GetPlayer(hostUser);
    }));
    // Both users in one scene, so that the host's scene events reach the
    // joiner.
    for (Game* g : {game, joiner.game})
    {
        const ScriptAPIPackage* package = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage("scene");
        ASSERT_TRUE(g->GetAIStack()->RegisterScriptAPIPackage(package));
        ASSERT_TRUE(g->AddReferencedScene(String("Arena"), 0));
        g->SetCurrentPlayerScene(g->GetReferencedScene(String("Arena")));
    }
    ASSERT_TRUE(stack->RegisterAIModel(noteModel));
    ASSERT_TRUE(joiner.DefineHandler());
    const char* const counter = "Heard = 0 function Chat.onNote ( sTag, n ) Heard = Heard + 1 end";
    Run(counter);
    ASSERT_TRUE(joiner.Run(counter));
    const u32 scene = game->GetCurrentPlayerScene()->GetID();
    ASSERT_TRUE(ZRBINTest::RunUntil(*joiner.network.GetZRBINConnectionManager(), [&] {
        frame();
        return game->GetPlayer(remote)->GetCurrentSceneID() == scene;
    }));
    const std::string big = "Big = '" + std::string(4096, 'x') + "'";
    Run(big);
    ASSERT_TRUE(joiner.Run(big));
    const std::string toJoiner = "user.sendEvent ( application.getUser ( " + std::to_string(remote) +
                                 " ), 'Chat', 'onNote', 'h', 1 )";
    const std::string toHost = "user.sendEvent ( application.getUser ( " + std::to_string(hostUser) +
                               " ), 'Chat', 'onNote', 'j', 1 )";
    const char* const bigToScene =
        "scene.sendEventToAllUsers ( application.getCurrentUserScene ( ), 'Chat', 'onNote', Big, 2 )";
    const char* const bigToServer = "server.sendEvent ( network.getCurrentServer ( ), 'Chat', 'onNote', Big, 2 )";

    QovTest::MemorySoak soak("host and joiner, events");
    // Heard by each side: the other's events, and the scene events (the
    // host's own user is in its scene too).
    long long forHost = 0, forJoiner = 0;
    auto tick = std::chrono::steady_clock::now();
    for (unsigned n = 1; soak.Running(); ++n)
    {
        frame();
        if (n % 6 == 0)
        {
            Run(toJoiner);
            ASSERT_TRUE(joiner.Run(toHost));
            ++forHost, ++forJoiner;
        }
        if (n % 300 == 0)
        {
            Run(bigToScene);
            ASSERT_TRUE(joiner.Run(bigToServer));
            forHost += 2, ++forJoiner;
        }
        soak.Sample();
        tick += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(tick);
    }
    const auto heard = [](AIStack* s) {
        lua_State* L = s->GetLuaState();
        lua_getglobal(L, "Heard");
        const long long n = (long long)lua_tonumber(L, -1);
        lua_pop(L, 1);
        return n;
    };
    EXPECT_TRUE(ZRBINTest::RunUntil(*joiner.network.GetZRBINConnectionManager(), [&] {
        frame();
        return heard(stack) >= forHost && heard(joiner.game->GetAIStack()) >= forJoiner;
    }));
    EXPECT_EQ(heard(stack), forHost);
    EXPECT_EQ(heard(joiner.game->GetAIStack()), forJoiner);
    std::printf("heard by the host %lld, by the joiner %lld in %.0f s\n", heard(stack),
                heard(joiner.game->GetAIStack()), soak.Seconds());
    for (Game* g : {game, joiner.game})
        g->SetCurrentPlayerScene(nullptr);
}
