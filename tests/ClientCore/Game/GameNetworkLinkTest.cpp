// A hosted game with a remote peer on loopback: the peer becomes a player of
// the game, its messages reach the game's message queue, and the game's own
// records for the peer or its scene travel as frames. A game joined to a
// LAN host tells the host each scene its user enters or leaves.
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Game/GameNetworkLink.h"
#include "ClientCore/HostedGameLoopback.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINConnectionManager.h"
#include "ClientCore/Network/ZRBIN/ZRBINPeers.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/Game/HandlerModel.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Halvane::ClientCore;
using namespace Halvane::EngineCore;

namespace {

// Handler names of records the game flushed, with ":<user>" when a number
// follows the name (the game's enter and leave records).
std::vector<std::string> gFlushed;

bool Watch(CommandBuffer* queue, void*)
{
    String name;
    u8 count = 0;
    const u32 after = MessageBuilder::GetEventName(*queue, name, count);
    if (!after)
        return true;
    std::string seen = name.CStr();
    if (count >= 2 && after + 5 <= queue->GetSize() && queue->GetData()[after] == 8)
    {
        float user = 0;
        std::memcpy(&user, queue->GetData() + after + 1, 4);
        seen += ":" + std::to_string((u32)user);
    }
    gFlushed.push_back(seen);
    return true; // not delivered further
}

using ZRBINTest::Frame;
using ZRBINTest::RawPeer;
using ZRBINTest::Record;

class HostedGame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gFlushed.clear();
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        k->SetHomeDirectory(String((dir.Path() + "/").c_str()));
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        ASSERT_NO_FATAL_FAILURE(BeforeRun());
        ASSERT_TRUE(game->Run());
        ASSERT_NO_FATAL_FAILURE(AfterRun());
        game->GetMessageManager()->SetAIMessageFlushCallback(&Watch, nullptr);
        ASSERT_TRUE(loopback.Attach(game));
        if (!Hosts())
            return;
        ASSERT_TRUE(loopback.Host());
        port = loopback.port;
    }
    virtual bool Hosts() const { return true; }
    void TearDown() override
    {
        loopback.Detach();
        if (game)
            game->Release();
        Kernel::GetInstance()->Shutdown();
    }
    virtual void BeforeRun() {}
    virtual void AfterRun() {}
    bool Pump(const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000; ++i)
        {
            network.RunOneFrame();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // peer says hello with the host's game and becomes a player: id.
    void Admit(RawPeer& peer, u32& id)
    {
        ASSERT_GE(peer.s, 0);
        ASSERT_TRUE(peer.Send(Frame('S', 0, MessageBuilder::kCodeHello, ZRBINTest::U32(games.GetApplicationKey()))));
        std::string answer;
        ASSERT_TRUE(Pump([&] { return (answer += peer.Read(1)).size() >= 42; }));
        id = ZRBINTest::IdFromAnswer(answer);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(Pump([&] { return game->GetPlayer(id) != nullptr; }));
    }

    // peer is admitted, the game references the scenes Level1 and Level2,
    // and the peer's user is in Level2.
    void AdmitIntoLevel2(RawPeer& peer)
    {
        u32 id = 0;
        ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
        loopback.ServeGameCalls();
        for (const char* name : {"Level1", "Level2"})
            ASSERT_TRUE(game->AddReferencedScene(String(name), 0));
        const u32 level2 = Crc32::Compute("Level2");
        ASSERT_TRUE(peer.Send(Frame('S', id, MessageBuilder::kCodeScene, ZRBINTest::U32(level2))));
        ASSERT_TRUE(Pump([&] { return game->GetPlayer(id)->GetCurrentSceneID() == level2; }));
        peer.Read(50);
    }
    // The game's flush callback meets record.
    void RelayRecord(const std::string& record)
    {
        CommandBuffer queue;
        queue.AddData((u32)record.size(), record.data());
        link.RelayAIMetaMessage(&queue);
    }

    QovTest::TempDir dir;
    Game* game = nullptr;
    QovTest::HostedGameLoopback loopback;
    GameManager& games = loopback.games;
    NetworkManager& network = loopback.network;
    GameNetworkLink& link = loopback.link;
    int port = 0;
};

} // namespace

TEST_F(HostedGame, RemotePeerBecomesAPlayerAndExchangesMessages)
{
    RawPeer peer(port);
    ASSERT_GE(peer.s, 0);
    const auto send_ = [&](const std::string& bytes) { ASSERT_TRUE(peer.Send(bytes)); };
    std::string received;
    const auto readSome = [&] { received += peer.Read(1); };

    // Hello with the host's game: the peer gets an identifier, and is a
    // player of the game now.
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    EXPECT_FALSE(game->GetPlayer(id)->IsLocal());
    u8 w[4];

    // Its scene, then a message to the host's user: it reaches the game's queue.
    MessageBuilder::WriteU32(w, 77);
    send_(Frame('S', id, MessageBuilder::kCodeScene, std::string((const char*)w, 4)));
    const u32 local = games.GetLocalUserID();
    send_(Frame('M', id, local, Record(local, "onPeer")));
    ASSERT_TRUE(Pump([&] {
        game->RunOneFrame();
        return !gFlushed.empty();
    }));
    EXPECT_EQ(gFlushed[0], "AIonPeer");
    EXPECT_EQ(game->GetPlayer(id)->GetCurrentSceneID(), 77u);

    // The game's record for the peer leaves local delivery and arrives as an
    // 'M' frame; a scene record arrives as 'B' and stays local too.
    received.clear();
    CommandBuffer queue;
    const std::string forPeer = Record(id, "onHost");
    const std::string forScene = Record(77, "onScene", 34);
    queue.AddData((u32)forPeer.size(), forPeer.data());
    queue.AddData((u32)forScene.size(), forScene.data());
    EXPECT_TRUE(link.RelayAIMetaMessage(&queue));
    queue.SetReadOffset((u32)forPeer.size());
    EXPECT_FALSE(link.RelayAIMetaMessage(&queue));
    ASSERT_TRUE(Pump([&] { readSome(); return received.find("onScene") != std::string::npos; }));
    const size_t m = received.find(std::string("ZMN3M"));
    const size_t b = received.find(std::string("ZMN3B"));
    ASSERT_NE(m, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_EQ(MessageBuilder::ReadU32((const u8*)received.data() + b + 13), id); // target: the receiving user

    // Leaving removes the player.
    send_(Frame('S', id, MessageBuilder::kCodeLeave, ""));
    EXPECT_TRUE(Pump([&] { return game->GetPlayer(id) == nullptr; }));
}

// Records leave only while this player is connected: authenticated, in a
// multi-user session, or hosting one (whatever the statuses say: a search
// or an authentication starts them over, and the hosted session goes on).
// A record for the current server's key (as server.sendEvent addresses it),
// which no user has, is the host's user's: on the host it stays for local
// delivery, addressed to that user.
TEST_F(HostedGame, RecordsLeaveWhileConnectedAndOnlyForAUser)
{
    RawPeer peer(port);
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    ZRBINStatus& status = network.GetZRBINConnectionManager()->Status();
    const std::string forPeer = Record(id, "onHost");
    CommandBuffer queue;
    queue.AddData((u32)forPeer.size(), forPeer.data());
    const struct
    {
        int network, session;
        bool sent; // by a player that does not host
    } rows[] = {{0, 0, false}, {3, 1, false}, {2, 0, true}, {0, 2, true}};
    const auto relayRows = [&](bool hosting) {
        for (const auto& row : rows)
        {
            status.iNetworkStatus = row.network;
            status.iSessionStatus = row.session;
            queue.SetReadOffset(0);
            EXPECT_EQ(link.RelayAIMetaMessage(&queue), row.sent || hosting)
                << row.network << " " << row.session << (hosting ? " hosting" : "");
        }
    };
    relayRows(true);
    // The four that were sent.
    const auto count = [](const std::string& bytes, const char* text) {
        int n = 0;
        for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
            ++n;
        return n;
    };
    std::string received;
    ASSERT_TRUE(Pump([&] { return count(received += peer.Read(1), "onHost") >= 4; }));

    // The server's key: kept here for the host's user, and nothing travels
    // (the next record is the first to arrive).
    const u32 server = network.GetCurrentServer();
    ASSERT_NE(server, 0u);
    const std::string forServer = Record(server, "onServer");
    CommandBuffer toServer;
    toServer.AddData((u32)forServer.size(), forServer.data());
    gFlushed.clear();
    EXPECT_FALSE(link.RelayAIMetaMessage(&toServer));
    EXPECT_EQ(MessageBuilder::ReadU32(toServer.GetData() + 3), games.GetLocalUserID());
    queue.SetReadOffset(0);
    EXPECT_TRUE(link.RelayAIMetaMessage(&queue));
    ASSERT_TRUE(Pump([&] {
        game->RunOneFrame();
        return count(received += peer.Read(1), "onHost") == 5;
    }));
    EXPECT_EQ(received.find("onServer"), std::string::npos);
    EXPECT_TRUE(gFlushed.empty());

    // Once it hosts no more, as the statuses say.
    ASSERT_TRUE(network.CreateHost(0xFFFF));
    ASSERT_FALSE(network.GetZRBINConnectionManager()->IsHosting());
    relayRows(false);
}

// A LAN search or an authentication while hosting leaves the hosted session
// joined: the host's records for its users still leave, while the request is
// under way and after it.
TEST_F(HostedGame, RecordsStillLeaveAfterASearchOrAnAuthenticationWhileHosting)
{
    RawPeer peer(port);
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    network.GetZRBINConnectionManager()->Settings().sLocalAddress = "8.8.8.8"; // the search probes nothing
    const std::string forPeer = Record(id, "onHost");
    CommandBuffer queue;
    queue.AddData((u32)forPeer.size(), forPeer.data());
    const std::function<void()> requests[] = {
        [&] { network.SearchLANServer(5354); },
        [&] { network.ConnectionNetworkAuthenticate(String("http://127.0.0.1:9/auth"), String("u"), String("p")); },
    };
    int sent = 0;
    for (const auto& request : requests)
    {
        request();
        ASSERT_EQ(network.GetSessionStatus(), 2);
        queue.SetReadOffset(0);
        EXPECT_TRUE(link.RelayAIMetaMessage(&queue));
        // Over (the search finished, the authentication failed).
        ASSERT_TRUE(Pump([&] { return network.GetNetworkStatus() != 1; }));
        queue.SetReadOffset(0);
        EXPECT_TRUE(link.RelayAIMetaMessage(&queue));
        sent += 2;
    }
    std::string received;
    int arrived = 0;
    EXPECT_TRUE(Pump([&] {
        received += peer.Read(1);
        arrived = 0;
        for (size_t at = received.find("onHost"); at != std::string::npos; at = received.find("onHost", at + 1))
            ++arrived;
        return arrived >= sent;
    }));
    EXPECT_EQ(arrived, sent);
}

// A record the transport cannot take (its user is gone) is not lost without
// a word: a line names its kind and target.
TEST_F(HostedGame, ARecordThatCannotLeaveIsSaid)
{
    ZRBINTest::Warnings warnings;
    u32 id = 0;
    {
        RawPeer peer(port);
        ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    }
    ASSERT_TRUE(Pump([&] { return game->GetPlayer(id) == nullptr; }));
    const std::string forPeer = Record(id, "onGone");
    CommandBuffer queue;
    queue.AddData((u32)forPeer.size(), forPeer.data());
    link.RelayAIMetaMessage(&queue);
    EXPECT_EQ(warnings.Count(("Could not send a user event to user " + std::to_string(id) + ".").c_str()), 1);
}

// A script's event with object arguments, to a user or to a scene's users,
// reaches peers with zero in place of each object's address (read there as
// the nil object): this process's addresses never leave it.
TEST_F(HostedGame, ObjectArgumentsLeaveAsTheNilObject)
{
    RawPeer peer(port);
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    ASSERT_TRUE(peer.Send(Frame('S', id, MessageBuilder::kCodeScene, ZRBINTest::U32(77))));
    ASSERT_TRUE(Pump([&] { return game->GetPlayer(id)->GetCurrentSceneID() == 77; }));
    // Arguments: the handler's name, an object, the number 1, an object.
    const auto withObjects = [](u32 target, const char* handler, u8 type, u64 object) {
        std::string r = Record(target, handler, type);
        r[2 + 1 + 4 + 4 + 3] = 4;
        std::string o(1, (char)MessageManager::kTagObject);
        o.append((const char*)&object, 8);
        r += o + std::string("\x08\0\0\x80\x3f", 5) + o;
        r[0] = (char)((r.size() - 2) & 0xFF);
        r[1] = (char)((r.size() - 2) >> 8);
        return r;
    };
    const u64 address = 0x1122334455667788ull;
    const std::string addressBytes((const char*)&address, 8);
    const struct
    {
        u32 target;
        u8 type;
        char kind;
        const char* handler;
    } rows[] = {{id, 17, 'M', "onToUser"}, {77, 34, 'B', "onToScene"}};
    std::string received;
    for (const auto& row : rows)
    {
        const std::string sent = withObjects(row.target, row.handler, row.type, address);
        const std::string expected = withObjects(row.target, row.handler, row.type, 0);
        CommandBuffer queue;
        queue.AddData((u32)sent.size(), sent.data());
        games.SendAIMetaMessage(&queue);
        const std::string head = std::string("ZMN3") + row.kind;
        size_t at = std::string::npos;
        ASSERT_TRUE(Pump([&] {
            received += peer.Read(1);
            at = received.find(head);
            return at != std::string::npos && received.size() >= at + 17 + expected.size();
        })) << row.handler;
        EXPECT_EQ(MessageBuilder::ReadU32((const u8*)received.data() + at + 5), (u32)expected.size());
        EXPECT_EQ(received.substr(at + 17, expected.size()), expected) << row.handler;
    }
    EXPECT_EQ(received.find(addressBytes), std::string::npos);
}

namespace {
// The game joined to a host played by the test on a raw socket, which gives
// it the identifier 9 and the session chosen.
class JoinedRawHost : public HostedGame
{
protected:
    bool Hosts() const override { return false; }
    void TearDown() override
    {
        while (games.GetGameUserCount())
            games.RemoveGameUserAt(0);
        HostedGame::TearDown();
    }
    void Join()
    {
        ZRBINConnectionManager* z = network.GetZRBINConnectionManager();
        z->Settings().iConnectTimeoutMs = 500;
        z->Status().iCurrentServer = 77;
        z->Status().iCurrentSession = 88;
        int listener = -1;
        ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, port));
        z->SetHost(String("127.0.0.1"), (u32)port);
        const bool accepted = ZRBINTest::AcceptPeer(listener, host);
        close(listener);
        ASSERT_TRUE(accepted);
        ASSERT_TRUE(host.Send(ZRBINTest::HelloAnswer(9)));
        ASSERT_TRUE(Pump([&] { return games.GetLocalUserID() == 9 && link.IsConnected(); }));
    }
    RawPeer host;
};
} // namespace

// A joined game whose host reads nothing fills its output to its bound; the
// records it sends a user then are refused: said once when the refusals
// begin, not once a record, and once a record to that user is taken again
// (the host read), the count of the others refused is said, once.
TEST_F(JoinedRawHost, RecordsRefusedAtTheClientsBoundAreSaidOncePerRunOfRefusals)
{
    ASSERT_NO_FATAL_FAILURE(Join());
    ZRBINConnectionManager* z = network.GetZRBINConnectionManager();
    // Filled with frames smaller than the records, past the link, until it
    // has taken none for a second (the sockets take more while their
    // buffers grow, for seconds on a loaded machine), and topped up so
    // again right before each record that is to be refused: the kernel
    // still takes more of a peer that reads nothing now and then (seen:
    // 240 KB after the output had taken nothing for a second).
    const std::string big = Frame('M', 9, 5, Record(5, std::string(30000, 'x').c_str()));
    const std::string small = Frame('M', 9, 5, Record(5, "f"));
    auto took = std::chrono::steady_clock::now();
    const auto fill = [&] {
        for (int round = 0; round < 100; ++round)
        {
            for (const std::string* f : {&big, &small})
                for (int i = 0; i < 100000 && z->SendAIMessagesToUser(5, (u32)f->size(), f->data()); ++i)
                    took = std::chrono::steady_clock::now();
            if (!z->SendAIMessagesToUser(5, (u32)small.size(), small.data()))
                return true;
        }
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() - took < std::chrono::seconds(1) && std::chrono::steady_clock::now() < end)
    {
        ASSERT_TRUE(fill());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fill());
    ZRBINTest::Warnings warnings;
    const std::string forFive = Record(5, "onFull");
    // A scene's run, and one no record reaches again, end with the session's
    // next answer from its host, their counts said.
    const std::string toScene = Record(77, "onFull", 34);
    CommandBuffer queue;
    for (int i = 0; i < 4; ++i)
    {
        queue.Empty(false);
        queue.AddData((u32)toScene.size(), toScene.data());
        ASSERT_TRUE(fill());
        link.RelayAIMetaMessage(&queue);
    }
    EXPECT_EQ(warnings.Count("Could not send a scene event to scene 77."), 1);
    ASSERT_TRUE(host.Send(ZRBINTest::HelloAnswer(9)));
    EXPECT_TRUE(Pump([&] { return warnings.Count("Scene events to scene 77 : 3 more refused since the last line.") == 1; }));
    queue.Empty(false);
    queue.AddData((u32)forFive.size(), forFive.data());
    const auto relay = [&] {
        queue.SetReadOffset(0);
        link.RelayAIMetaMessage(&queue);
    };
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_TRUE(fill());
        relay();
    }
    EXPECT_EQ(warnings.Count("Could not send a user event to user 5."), 1);
    EXPECT_EQ(warnings.Count("to user 5"), 1);
    // A user that leaves while its records are refused has their count
    // said as it goes (no record to it will be taken again to say it).
    const std::string forSix = Record(6, "onFull");
    for (int i = 0; i < 3; ++i)
    {
        queue.Empty(false);
        queue.AddData((u32)forSix.size(), forSix.data());
        ASSERT_TRUE(fill());
        link.RelayAIMetaMessage(&queue);
    }
    EXPECT_EQ(warnings.Count("Could not send a user event to user 6."), 1);
    ASSERT_TRUE(host.Send(Frame('S', 6, MessageBuilder::kCodeLeave, "")));
    EXPECT_TRUE(Pump([&] { return warnings.Count("User events to user 6 : 2 more refused since the last line.") == 1; }));
    queue.Empty(false);
    queue.AddData((u32)forFive.size(), forFive.data());
    // The host reads everything: records are taken again.
    ASSERT_TRUE(Pump([&] {
        host.Read(1);
        return z->GetBufferRequest()->GetQueuedBytes() == 0;
    }));
    relay();
    relay();
    EXPECT_EQ(warnings.Count("User events to user 5 are taken again; 99 more refused since the last line."), 1);
    EXPECT_EQ(warnings.Count("user 5"), 2);
}

// A host hears no answer that ends its runs of refused records: a run to a
// user its session does not hold (none will be taken again) has its count
// said once none was refused to that user for 10 seconds, by the game
// manager's frame (the records go through the game manager's own link);
// refused again within them, the run goes on.
TEST_F(HostedGame, RecordsTheHostRefusesAreCountedOnceRefusalsStop)
{
    ZRBINTest::StillClock clock;
    ZRBINTest::Warnings warnings;
    const std::string toAbsent = Record(4321, "onGone");
    CommandBuffer queue;
    queue.AddData((u32)toAbsent.size(), toAbsent.data());
    const auto refuse = [&](int times) {
        for (int i = 0; i < times; ++i)
        {
            queue.SetReadOffset(0);
            games.SendAIMetaMessage(&queue);
        }
    };
    refuse(3);
    EXPECT_EQ(warnings.Count("Could not send a user event to user 4321."), 1);
    clock.Advance(9.9);
    games.RunOneFrame();
    refuse(1);
    clock.Advance(9.9);
    games.RunOneFrame();
    EXPECT_EQ(warnings.Count("User events to user 4321"), 0);
    clock.Advance(0.2);
    games.RunOneFrame();
    EXPECT_EQ(warnings.Count("User events to user 4321 : 3 more refused since the last line."), 1);
    // The next refusal begins a run of its own, said.
    refuse(1);
    EXPECT_EQ(warnings.Count("Could not send a user event to user 4321."), 2);
}

// The host's own join or leave, its scene moves and the scene records its
// game sends, all within one frame, reach its users in the order made: a
// user hears the host's user join and enter the scene (by a move, or by the
// scene it joins in) before its records there, after a leave and a join
// again too, and its records before a leave ahead of the leave, those after
// it behind.
TEST_F(HostedGame, TheHostsJoinLeaveMovesAndRecordsReachItsUsersInTheOrderMade)
{
    // The host's user as its configuration names it (user 0 is told no
    // scenes when it joins).
    const std::string configuration = "<R><U><L idu=\"9\"/></U></R>";
    ASSERT_TRUE(network.ProcessNetworkConfiguration(configuration.c_str(), (u32)configuration.size()));
    RawPeer peer(port);
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    loopback.ServeGameCalls();
    for (const char* name : {"Level1", "Level2", "Level3"})
        ASSERT_TRUE(game->AddReferencedScene(String(name), 0));
    ZRBINConnectionManager* z = network.GetZRBINConnectionManager();
    const u32 local = games.GetLocalUserID();
    ASSERT_EQ(local, 9u);
    // Each row's steps, made in one frame: J join, L leave, 1-3 a move to
    // LevelN, 0 a move out of any scene, a letter a record to the peer's
    // scene; s is no step but the host's scene, heard after a join. Each
    // step is heard as one frame, in the order of the steps.
    struct Row
    {
        const char* peerScene;
        const char* steps;
    };
    const Row rows[] = {{"Level1", "J1a"}, {"Level2", "LJ2a"}, {"Level2", "LJsa"}, {"Level3", "aL0b"}};
    u32 hostScene = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.steps);
        const u32 there = Crc32::Compute(row.peerScene);
        ASSERT_TRUE(peer.Send(Frame('S', id, MessageBuilder::kCodeScene, ZRBINTest::U32(there))));
        ASSERT_TRUE(Pump([&] { return game->GetPlayer(id)->GetCurrentSceneID() == there; }));
        peer.Read(50);
        // What each step is heard as: a frame's bytes, or for a join or
        // leave (whose payload names the session) the header's kind, user
        // and code.
        struct Heard
        {
            std::string bytes;
            bool header;
        };
        std::vector<Heard> heard;
        for (const char* step = row.steps; *step; ++step)
        {
            const char c = *step;
            if (c == 'J' || c == 'L')
            {
                const u32 code = c == 'J' ? MessageBuilder::kCodeJoin : MessageBuilder::kCodeLeave;
                z->SendSystemMessage(code);
                heard.push_back({Frame('S', local, code, ""), true});
            }
            else if (c >= '0' && c <= '3')
            {
                const std::string scene = std::string("Level") + c;
                game->SetCurrentPlayerScene(c == '0' ? nullptr : game->GetReferencedScene(String(scene.c_str())));
                hostScene = c == '0' ? 0 : Crc32::Compute(scene.c_str());
                heard.push_back({c == '0' ? Frame('S', local, MessageBuilder::kCodeSceneReset, "")
                                          : Frame('S', local, MessageBuilder::kCodeScene, ZRBINTest::U32(hostScene)),
                                 false});
            }
            else if (c == 's')
                heard.push_back({Frame('S', local, MessageBuilder::kCodeScene, ZRBINTest::U32(hostScene)), false});
            else
            {
                const std::string handler = std::string("onRecord") + row.steps + c;
                const std::string record = Record(there, handler.c_str(), 34);
                CommandBuffer queue;
                queue.AddData((u32)record.size(), record.data());
                link.RelayAIMetaMessage(&queue);
                heard.push_back({handler, false});
            }
        }
        // Where a step is first heard, from a position on.
        std::string received;
        const auto at = [&](const Heard& h, size_t from) {
            if (!h.header)
                return received.find(h.bytes, from);
            for (size_t p = received.find(h.bytes.substr(0, 5), from);
                 p != std::string::npos && p + 17 <= received.size(); p = received.find(h.bytes.substr(0, 5), p + 1))
                if (received.compare(p + 9, 8, h.bytes, 9, 8) == 0)
                    return p;
            return std::string::npos;
        };
        ASSERT_TRUE(Pump([&] {
            received += peer.Read(1);
            for (const Heard& h : heard)
                if (at(h, 0) == std::string::npos)
                    return false;
            return true;
        }));
        for (size_t i = 1; i < heard.size(); ++i)
            EXPECT_LT(at(heard[i - 1], 0), at(heard[i], 0)) << "steps " << i - 1 << " and " << i;
        // Each join and leave is told once: by the host's answer to a ping
        // sent now, what the host had left of those steps has been sent.
        const std::string pong = Frame('S', id, MessageBuilder::kCodePong, "");
        ASSERT_TRUE(peer.Send(Frame('S', id, MessageBuilder::kCodePing, "")));
        ASSERT_TRUE(Pump([&] { return (received += peer.Read(1)).find(pong) != std::string::npos; }));
        for (const Heard& h : heard)
        {
            if (!h.header)
                continue;
            int told = 0;
            for (size_t p = at(h, 0); p != std::string::npos; p = at(h, p + 1))
                ++told;
            EXPECT_EQ(told, 1) << "code " << MessageBuilder::ReadU32((const u8*)h.bytes.data() + 13);
        }
    }
}

// The hosting user's scene changes reach the joined users: code 16 with the
// scene entered, code 32 once it has none.
TEST_F(HostedGame, TheHostsSceneChangesReachItsUsers)
{
    RawPeer peer(port);
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    loopback.ServeGameCalls();
    ASSERT_TRUE(game->AddReferencedScene(String("Level1"), 0));
    const u32 local = games.GetLocalUserID();
    const std::string entered = Frame('S', local, MessageBuilder::kCodeScene, ZRBINTest::U32(Crc32::Compute("Level1")));
    const std::string left = Frame('S', local, MessageBuilder::kCodeSceneReset, "");
    std::string received;
    game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level1")));
    ASSERT_TRUE(Pump([&] { return (received += peer.Read(1)).find(entered) != std::string::npos; }));
    game->SetCurrentPlayerScene(nullptr);
    ASSERT_TRUE(Pump([&] { return (received += peer.Read(1)).find(left) != std::string::npos; }));
    EXPECT_LT(received.find(entered), received.find(left));
}

// The host's user moves twice and sends a record to its new scene, all
// within one frame: a user of that scene hears both moves, each with its
// own scene, before the record.
TEST_F(HostedGame, TheHostsSceneMovesReachItsUsersBeforeItsRecordsThere)
{
    RawPeer peer(port);
    ASSERT_NO_FATAL_FAILURE(AdmitIntoLevel2(peer));
    const u32 level1 = Crc32::Compute("Level1"), level2 = Crc32::Compute("Level2");

    const u32 local = games.GetLocalUserID();
    game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level1")));
    game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level2")));
    RelayRecord(Record(level2, "onThere", 34));

    const std::string to1 = Frame('S', local, MessageBuilder::kCodeScene, ZRBINTest::U32(level1));
    const std::string to2 = Frame('S', local, MessageBuilder::kCodeScene, ZRBINTest::U32(level2));
    std::string received;
    ASSERT_TRUE(Pump([&] {
        received += peer.Read(1);
        return received.find("onThere") != std::string::npos && received.find(to1) != std::string::npos &&
               received.find(to2) != std::string::npos;
    }));
    EXPECT_LT(received.find(to1), received.find(to2));
    EXPECT_LT(received.find(to2), received.find("onThere"));
}

// The host's user joins, moves twice and sends a record to its new scene,
// all within one frame: a user of that scene hears the join, then each move
// with its own scene, then the record.
TEST_F(HostedGame, TheHostsJoinMovesAndRecordsOfOneFrameReachItsUsersInTheirOrder)
{
    RawPeer peer(port);
    ASSERT_NO_FATAL_FAILURE(AdmitIntoLevel2(peer));
    const u32 level1 = Crc32::Compute("Level1"), level2 = Crc32::Compute("Level2");

    const u32 local = games.GetLocalUserID();
    network.GetZRBINConnectionManager()->SendSystemMessage(MessageBuilder::kCodeJoin);
    game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level1")));
    game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level2")));
    RelayRecord(Record(level2, "onThere", 34));

    const std::string to1 = Frame('S', local, MessageBuilder::kCodeScene, ZRBINTest::U32(level1));
    const std::string to2 = Frame('S', local, MessageBuilder::kCodeScene, ZRBINTest::U32(level2));
    // Where the host user's join begins.
    const auto joinAt = [&](const std::string& received) {
        for (size_t p = received.find("ZMN3S"); p != std::string::npos && p + 17 <= received.size();
             p = received.find("ZMN3S", p + 1))
            if (MessageBuilder::ReadU32((const u8*)received.data() + p + 9) == local &&
                MessageBuilder::ReadU32((const u8*)received.data() + p + 13) == MessageBuilder::kCodeJoin)
                return p;
        return std::string::npos;
    };
    std::string received;
    ASSERT_TRUE(Pump([&] {
        received += peer.Read(1);
        return received.find("onThere") != std::string::npos && joinAt(received) != std::string::npos &&
               received.rfind(to2) != std::string::npos;
    }));
    EXPECT_NE(received.find(to1), std::string::npos) << "the first move was told with the later scene";
    EXPECT_LT(joinAt(received), received.find(to1));
    EXPECT_LT(received.find(to1), received.find(to2));
    EXPECT_LT(received.find(to2), received.find("onThere"));
    EXPECT_LT(joinAt(received), received.find("onThere"));
}

TEST_F(HostedGame, PlayerEnvironmentThroughTheGamePlayer)
{
    GamePlayer* player = game->GetCurrentPlayer();
    ASSERT_NE(player, nullptr);
    GamePlayerEnvironment env(player);
    env.SetVariable(String("score"), EnvironmentValue::Number(1.5f));
    env.SetVariable(String("name"), EnvironmentValue::Text("abc"));
    env.SetVariable(String("on"), EnvironmentValue::Boolean(true));
    PlayerEnvironmentStore store;
    store.Init(&network, String((dir.Path() + "/").c_str()), String("00000000"), String("key"));
    ASSERT_TRUE(store.SendGamePlayerEnvironment(env, String("Profile")));
    env.RemoveAllVariables();
    ASSERT_TRUE(store.GetGamePlayerEnvironment(env, String("Profile")));
    const AIVariable* score = player->GetEnvironment().aVariables.Get(String("score"));
    ASSERT_NE(score, nullptr);
    EXPECT_EQ(score->GetNumberValue(), 1.5f);
    EXPECT_STREQ(player->GetEnvironment().aVariables.Get(String("name"))->GetStringValue().CStr(), "abc");
    EXPECT_TRUE(player->GetEnvironment().aVariables.Get(String("on"))->GetBooleanValue());
    EXPECT_STREQ(player->GetEnvironment().sName.CStr(), "Profile");
}

namespace {

// A host that records every scene it learns of, in order.
struct SceneRecorder : ZRBINTest::Recorder
{
    std::vector<std::pair<u32, u32>> scenes;
    void OnUserScene(u32 user, u32 scene) override
    {
        scenes.emplace_back(user, scene);
        Recorder::OnUserScene(user, scene);
    }
};

} // namespace

// A LAN session is never authenticated: a joined user's network status stays
// 0 or 3 while its session status is 2, and its scene changes still reach the
// host; before the session is joined they do not.
TEST(JoinedGame, SceneChangesReachTheHostOnceTheSessionIsJoined)
{
    QovTest::TempDir dir;
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    k->SetHomeDirectory(String((dir.Path() + "/").c_str()));
    Game* game = nullptr;
    ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    k->SetCurrentGame(game);
    ASSERT_TRUE(game->AddReferencedScene(String("Level1"), 0));
    {
        NetworkManager network;
        GameManager games;
        ASSERT_TRUE(network.Init(k, &games));
        games.Init(&network);
        games.InitGame(game, String("key"));

        ZRBINConnectionManager host;
        SceneRecorder recorder;
        recorder.game = games.GetApplicationKey();
        int port = 0;
        ASSERT_NO_FATAL_FAILURE(ZRBINTest::StartHost(host, recorder, port));
        ZRBINConnectionManager* client = network.GetZRBINConnectionManager();
        client->Settings().sListenAddress = "127.0.0.1";
        client->Settings().iConnectTimeoutMs = 500;
        client->SetHost(String("127.0.0.1"), (u32)port);
        ASSERT_TRUE(ZRBINTest::RunUntil(host, [&] {
            network.RunOneFrame();
            return games.GetLocalUserID() != 0;
        }));
        const u32 me = games.GetLocalUserID();
        ASSERT_TRUE(ZRBINTest::RunUntil(host, [&] {
            network.RunOneFrame();
            return recorder.users.count(me) != 0;
        }));
        recorder.scenes.clear();

        const u32 level1 = Crc32::Compute("Level1");
        std::vector<std::pair<u32, u32>> expected;
        const struct
        {
            int network, session;
            bool told;
        } rows[] = {{0, 0, false}, {0, 2, true}, {3, 1, false}, {3, 2, true}, {2, 0, true}};
        for (const auto& row : rows)
        {
            SCOPED_TRACE(std::to_string(row.network) + " " + std::to_string(row.session));
            client->Status().iNetworkStatus = row.network;
            client->Status().iSessionStatus = row.session;
            game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level1")));
            game->SetCurrentPlayerScene(nullptr);
            if (!row.told)
                continue;
            expected.emplace_back(me, level1);
            expected.emplace_back(me, 0u);
            ASSERT_TRUE(ZRBINTest::RunUntil(host, [&] {
                network.RunOneFrame();
                return recorder.scenes.size() >= expected.size();
            }));
            EXPECT_EQ(recorder.scenes, expected);
        }
        games.InitGame(nullptr, String());
        client->SetHost(String(), 0xFFFF);
    }
    k->SetCurrentGame(nullptr);
    game->Release();
    k->Shutdown();
}

// A game whose user is given another identifier (its return refused, it
// joins afresh) lets go of the old one: a user the host gives that
// identifier later becomes a player of the game, in its scene, where it used
// to find the old entry and get no player (never heard entering).
TEST_F(HostedGame, AUserGivenTheLocalUsersOldIdentifierBecomesAPlayer)
{
    // As a hello answer tells the game each time: the identifier, then its scene.
    link.OnLocalUserChanged(7);
    link.OnUserScene(7, 0);
    link.OnLocalUserChanged(6);
    link.OnUserScene(6, 0);
    ASSERT_NE(game->GetPlayer(6), nullptr);
    EXPECT_EQ(game->GetPlayer(7), nullptr);
    link.OnUserScene(7, 3);
    GamePlayer* const newcomer = game->GetPlayer(7);
    ASSERT_NE(newcomer, nullptr);
    EXPECT_FALSE(newcomer->IsLocal());
    EXPECT_EQ(newcomer->GetCurrentSceneID(), 3u);
    ASSERT_NE(games.GetGameUser(7), nullptr);
    EXPECT_EQ(games.GetGameUser(7)->pPlayer, newcomer);
    EXPECT_NE(game->GetPlayer(6), newcomer);
}

// Removing the local user says leave to the others and keeps its player;
// removing a remote user destroys that user's player.
TEST_F(HostedGame, RemovingTheLocalUserSaysLeaveAndKeepsItsPlayer)
{
    RawPeer peer(port);
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    const u32 local = games.GetLocalUserID();
    ASSERT_NE(games.AddGameUser(local), nullptr);
    GamePlayer* const localPlayer = game->GetPlayer(local);
    ASSERT_NE(localPlayer, nullptr);
    ASSERT_TRUE(games.RemoveGameUser(local));
    const std::string leave = Frame('S', local, MessageBuilder::kCodeLeave, "");
    std::string received;
    ASSERT_TRUE(Pump([&] { return (received += peer.Read(1)).find(leave) != std::string::npos; }));
    EXPECT_EQ(game->GetPlayer(local), localPlayer);
    EXPECT_EQ(games.GetGameUser(local), nullptr);

    ASSERT_NE(games.GetGameUser(id), nullptr);
    ASSERT_TRUE(games.RemoveGameUser(id));
    EXPECT_EQ(game->GetPlayer(id), nullptr);
}

// A user whose leave and join again are read together (one frame of the
// host) is a player of the game after both: the leave reaches the game
// first, then the join, and the game tells its scripts in that order.
TEST_F(HostedGame, ALeaveAndAJoinReadTogetherLeaveTheUserAPlayer)
{
    RawPeer peer(port);
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    ASSERT_TRUE(peer.Send(Frame('S', id, MessageBuilder::kCodeLeave, "") +
                          Frame('S', id, MessageBuilder::kCodeJoin,
                                ZRBINTest::U32(games.GetApplicationKey()) + ZRBINTest::U32(8) +
                                    std::string("Default", 8))));
    // Both echoed: the host has handled them.
    std::string received;
    ASSERT_TRUE(Pump([&] {
        received += peer.Read(1);
        return ZRBINTest::HasSystemFrame(received, id, MessageBuilder::kCodeLeave) &&
               ZRBINTest::HasSystemFrame(received, id, MessageBuilder::kCodeJoin);
    }));
    EXPECT_NE(game->GetPlayer(id), nullptr);
    EXPECT_NE(games.GetGameUser(id), nullptr);
}

namespace {

int gHooked = 0;
void CountHook(u8, const HostValue*, void*)
{
    ++gHooked;
}

} // namespace

// What the game flushes while the session runs: a record for another user
// leaves and is kept from local delivery and from the hooks; a record for a
// scene's users leaves, stays for local delivery and reaches no hook; the
// local user's record stays and reaches its hook.
TEST_F(HostedGame, FlushedRecordsLeaveOrReachTheHooks)
{
    RawPeer peer(port);
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    u8 w[4];
    MessageBuilder::WriteU32(w, 77);
    ASSERT_TRUE(peer.Send(Frame('S', id, MessageBuilder::kCodeScene, std::string((const char*)w, 4))));
    ASSERT_TRUE(Pump([&] { return game->GetPlayer(id)->GetCurrentSceneID() == 77u; }));
    const u32 local = games.GetLocalUserID();
    for (const char* handler : {"onPeer", "onScene", "onLocal"})
        ASSERT_TRUE(games.InstallCurrentUserEventHook("AI", handler, CountHook, nullptr));
    struct Row
    {
        std::string record;
        bool taken;
        int hooked;
        const char* arrives;
    } rows[] = {{Record(id, "onPeer"), true, 0, "onPeer"},
                {Record(77, "onScene", 34), false, 0, "onScene"},
                {Record(local, "onLocal"), false, 1, nullptr}};
    std::string received;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.record.substr(r.record.size() - 8));
        gHooked = 0;
        CommandBuffer queue;
        queue.AddData((u32)r.record.size(), r.record.data());
        EXPECT_EQ(games.SendAIMetaMessage(&queue), r.taken);
        EXPECT_EQ(gHooked, r.hooked);
        if (r.arrives)
        {
            ASSERT_TRUE(Pump([&] { return (received += peer.Read(1)).find(r.arrives) != std::string::npos; }));
        }
    }
    EXPECT_EQ(received.find("onLocal"), std::string::npos);
}

namespace {

// The hosted game's user runs model "P", which has every handler: the
// game's own enter and leave records reach the flush as "PonUser...".
class HostedGameWithScripts : public HostedGame
{
protected:
    void BeforeRun() override
    {
        ASSERT_TRUE(Memory::Alloc<GameTests::HandlerModel>(model, true, __FILE__, __LINE__, 0));
        model->SetName(String("Models/P"));
        game->AddPlayerMainAIModel(model);
    }
    void AfterRun() override
    {
        GamePlayer* player = game->GetCurrentPlayer();
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(player->GetAIController()->GetAIInstanceCount(), 1u);
        player->GetAIController()->GetAIInstanceAt(0)->SetRunning(true);
        // Past the first step, which announces nobody, and the second, which
        // forgets the local user's own entry.
        ASSERT_TRUE(game->RunOneFrame());
        ASSERT_TRUE(game->RunOneFrame());
    }
    void TearDown() override
    {
        HostedGame::TearDown();
        if (model)
            model->Release();
    }
    // Network and game frames, as the client runs them, until count
    // records were flushed; then a few more, so that a late one shows.
    std::vector<std::string> Flushed(size_t count)
    {
        const auto frame = [&] {
            network.RunOneFrame();
            game->RunOneFrame();
        };
        EXPECT_TRUE(Pump([&] {
            game->RunOneFrame();
            return gFlushed.size() >= count;
        }));
        for (int i = 0; i < 5; ++i)
            frame();
        std::vector<std::string> out;
        out.swap(gFlushed);
        return out;
    }
    std::string Join(u32 user) const
    {
        return Frame('S', user, MessageBuilder::kCodeJoin,
                     ZRBINTest::U32(loopback.games.GetApplicationKey()) + ZRBINTest::U32(8) + std::string("Default", 8));
    }
    std::string Hello(u32 claim) const
    {
        return Frame('S', claim, MessageBuilder::kCodeHello, ZRBINTest::U32(loopback.games.GetApplicationKey()));
    }
    // Hosts no more and joins host, a raw peer playing the host: what it
    // sends is what the game reads from its host.
    void JoinRawHost(RawPeer& host)
    {
        ASSERT_TRUE(network.CreateHost(0xFFFF)); // hosts no more
        ZRBINConnectionManager* z = network.GetZRBINConnectionManager();
        z->Settings().iConnectTimeoutMs = 500;
        int listener = -1, hostPort = 0;
        ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, hostPort));
        z->SetHost(String("127.0.0.1"), (u32)hostPort);
        ASSERT_TRUE(ZRBINTest::AcceptWhileRunning(*z, listener, host));
        close(listener);
    }
    void LeaveRawHost() { network.GetZRBINConnectionManager()->SetHost(String(), 0xFFFF); }
    // Makes Level1 the current scene: its identifier.
    u32 EnterLevel1()
    {
        loopback.ServeGameCalls();
        EXPECT_TRUE(game->AddReferencedScene(String("Level1"), 0));
        game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level1")));
        const u32 level1 = game->GetCurrentPlayer()->GetCurrentSceneID();
        EXPECT_NE(level1, 0u);
        return level1;
    }
    // Bytes a peer sends in one go, and what scripts then hear.
    struct Heard
    {
        std::string bytes;
        std::vector<std::string> heard;
    };
    void SendAndHear(RawPeer& peer, const std::vector<Heard>& rows)
    {
        for (const Heard& row : rows)
        {
            SCOPED_TRACE(row.heard.back());
            ASSERT_TRUE(peer.Send(row.bytes));
            EXPECT_EQ(Flushed(row.heard.size()), row.heard);
        }
    }

    GameTests::HandlerModel* model = nullptr;
};

} // namespace

// A user's join and what it sends after it, read together (a returning
// client sends hello, join and its queued records back to back): scripts
// hear the user enter before its records, and leave after them, also when
// it comes and goes within one frame; a leave and a return read together
// give the leave, the enter, then what the returned user sent, and one back
// in the host's scene is heard leaving the scene before it enters it again.
TEST_F(HostedGameWithScripts, ScriptsHearAUserEnterBeforeItsRecords)
{
    const u32 local = games.GetLocalUserID();
    const auto records = [&](u32 from, const char* handler, int n) {
        std::string bytes;
        for (int i = 0; i < n; ++i)
            bytes += Frame('M', from, local, Record(local, (handler + std::to_string(i)).c_str()));
        return bytes;
    };
    const std::string leave51 = Frame('S', 51, MessageBuilder::kCodeLeave, "");
    // The host's user is in a scene: a scene change to it, then a record
    // to the scene's users, gives the scene's enter first.
    loopback.ServeGameCalls();
    ASSERT_TRUE(game->AddReferencedScene(String("Level1"), 0));
    game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level1")));
    const u32 level1 = game->GetCurrentPlayer()->GetCurrentSceneID();
    ASSERT_NE(level1, 0u);
    Flushed(0);
    RawPeer first(port), second(port);
    const struct
    {
        RawPeer* peer;
        std::string bytes;
        std::vector<std::string> heard;
    } rows[] = {
        {&first, Hello(50) + Join(50) + records(50, "onPeer", 3),
         {"PonUserEnterSession:50", "AIonPeer0", "AIonPeer1", "AIonPeer2"}},
        {&second, Hello(51) + Join(51) + records(51, "onBye", 2) + leave51,
         {"PonUserEnterSession:51", "AIonBye0", "AIonBye1", "PonUserLeaveSession:51"}},
        {&first, Frame('S', 50, MessageBuilder::kCodeLeave, "") + Join(50) + records(50, "onBack", 1),
         {"PonUserLeaveSession:50", "PonUserEnterSession:50", "AIonBack0"}},
        {&first, Frame('S', 50, MessageBuilder::kCodeScene, ZRBINTest::U32(level1)) +
                     Frame('B', 50, level1, Record(level1, "onScene", 34)),
         {"PonUserEnterScene:50", "AIonScene"}},
        // Back in the scene it left: heard leaving it and entering it again.
        {&first, Frame('S', 50, MessageBuilder::kCodeLeave, "") + Join(50) +
                     Frame('S', 50, MessageBuilder::kCodeScene, ZRBINTest::U32(level1)) + records(50, "onReturn", 1),
         {"PonUserLeaveSession:50", "PonUserLeaveScene:50", "PonUserEnterSession:50", "PonUserEnterScene:50",
          "AIonReturn0"}},
        {&first, Frame('S', 50, MessageBuilder::kCodeLeave, ""), {"PonUserLeaveSession:50", "PonUserLeaveScene:50"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.heard.back());
        ASSERT_TRUE(row.peer->Send(row.bytes));
        EXPECT_EQ(Flushed(row.heard.size()), row.heard);
    }
}

// A joined game: its host relays the others' joins, leaves and records in
// one stream, and scripts hear them in that order (a user's enter before
// its records, the records before a leave or join read after them).
TEST_F(HostedGameWithScripts, AJoinedGameHearsUsersAndRecordsInTheHostsOrder)
{
    RawPeer host;
    ASSERT_NO_FATAL_FAILURE(JoinRawHost(host));
    ASSERT_TRUE(host.Send(ZRBINTest::HelloAnswer(9)));
    ASSERT_TRUE(Pump([&] { return games.GetLocalUserID() == 9; }));
    const auto record = [](u32 from, const char* handler) { return Frame('M', from, 9, Record(9, handler)); };
    const auto leave = [](u32 user) { return Frame('S', user, MessageBuilder::kCodeLeave, ""); };
    const struct
    {
        std::string bytes;
        std::vector<std::string> heard;
    } rows[] = {
        {Join(5) + record(5, "onFive") + leave(5), {"PonUserEnterSession:5", "AIonFive", "PonUserLeaveSession:5"}},
        {Join(6), {"PonUserEnterSession:6"}},
        {record(6, "onSix") + Join(7) + record(7, "onSeven"), {"AIonSix", "PonUserEnterSession:7", "AIonSeven"}},
        {record(6, "onSixAgain") + leave(6) + Join(8),
         {"AIonSixAgain", "PonUserLeaveSession:6", "PonUserEnterSession:8"}},
        {leave(8) + record(7, "onSevenAfterTheLeave"), {"PonUserLeaveSession:8", "AIonSevenAfterTheLeave"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.heard.front() + " " + std::to_string(row.heard.size()));
        ASSERT_TRUE(host.Send(row.bytes));
        EXPECT_EQ(Flushed(row.heard.size()), row.heard);
    }
    LeaveRawHost();
}

namespace {

std::string SceneOf(u32 user, u32 scene)
{
    return Frame('S', user, MessageBuilder::kCodeScene, ZRBINTest::U32(scene));
}

} // namespace

// A user the network moves out of the host's scene (to another scene, or
// back to none) is heard leaving it at once: what it sends after the move
// follows the leave, where the leave used to wait for the game's step,
// behind those records, and what it sent before the move precedes it.
TEST_F(HostedGameWithScripts, AUserMovedOutOfTheHostsSceneIsHeardLeavingBeforeWhatFollows)
{
    const u32 local = games.GetLocalUserID();
    const u32 level1 = EnterLevel1();
    Flushed(0);
    RawPeer peer(port);
    const auto record = [&](const char* handler) { return Frame('M', 50, local, Record(local, handler)); };
    SendAndHear(peer, {
        {Hello(50) + Join(50) + SceneOf(50, level1), {"PonUserEnterSession:50", "PonUserEnterScene:50"}},
        {record("onBeforeMove") + SceneOf(50, 12345) + record("onAfterMove"),
         {"AIonBeforeMove", "PonUserLeaveScene:50", "AIonAfterMove"}},
        {SceneOf(50, level1) + record("onBack"), {"PonUserEnterScene:50", "AIonBack"}},
        {Frame('S', 50, MessageBuilder::kCodeSceneReset, "") + record("onAfterReset"),
         {"PonUserLeaveScene:50", "AIonAfterReset"}},
    });
}

// A joined game ends its session (it leaves, stops being a client, or
// chooses another host) with records its connection read but its frame
// has not handled yet: scripts hear them before the others' leaves, as
// they were sent before them (heard after, they came from users gone).
TEST_F(HostedGameWithScripts, AGameEndingItsSessionHearsWhatWasReadBeforeTheLeaves)
{
    ZRBINConnectionManager* z = network.GetZRBINConnectionManager();
    RawPeer other;
    int otherListener = -1, otherPort = 0;
    ASSERT_TRUE(QovTest::OpenLoopbackListener(otherListener, otherPort));
    const struct
    {
        const char* how;
        std::function<void()> end;
    } rows[] = {
        {"leaves", [&] { LeaveRawHost(); }},
        {"hosts no more", [&] { ASSERT_TRUE(network.CreateHost(0xFFFF)); }},
        {"chooses another host", [&] { z->SetHost(String("127.0.0.1"), (u32)otherPort); }},
        {"hosts a session of its own",
         [&] {
             int listener = -1, free = 0;
             ASSERT_TRUE(QovTest::OpenLoopbackListener(listener, free));
             close(listener);
             ASSERT_TRUE(network.CreateHost((u32)free));
         }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.how);
        RawPeer host;
        ASSERT_NO_FATAL_FAILURE(JoinRawHost(host));
        ASSERT_TRUE(host.Send(ZRBINTest::HelloAnswer(9)));
        ASSERT_TRUE(Pump([&] { return games.GetLocalUserID() == 9; }));
        ASSERT_TRUE(host.Send(Join(50)));
        ASSERT_EQ(Flushed(1), std::vector<std::string>{"PonUserEnterSession:50"});
        // A record and another user's join, read by the connection and
        // not yet handled by a frame.
        ASSERT_TRUE(host.Send(Frame('M', 50, 9, Record(9, "onLast")) + Join(51)));
        bool read = false;
        for (int i = 0; i < 2000 && !read; ++i)
        {
            read = !z->GetBufferRequest()->HoldsNoInput();
            if (!read)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(read);
        row.end();
        EXPECT_EQ(Flushed(4), (std::vector<std::string>{"AIonLast", "PonUserEnterSession:51",
                                                        "PonUserLeaveSession:50", "PonUserLeaveSession:51"}));
        // The host was told this user leaves.
        std::string told;
        EXPECT_TRUE(Pump([&] {
            told += host.Read(1);
            return ZRBINTest::HasSystemFrame(told, 9, MessageBuilder::kCodeLeave);
        }));
    }
    close(otherListener);
}

// A joined game: a user the host moves out of the game's scene is heard
// leaving it between the records read before the move and those after it.
TEST_F(HostedGameWithScripts, AJoinedGameHearsAUserLeaveItsSceneBetweenItsRecords)
{
    RawPeer host;
    ASSERT_NO_FATAL_FAILURE(JoinRawHost(host));
    ASSERT_TRUE(host.Send(ZRBINTest::HelloAnswer(9)));
    ASSERT_TRUE(Pump([&] { return games.GetLocalUserID() == 9; }));
    // In a scene only now: the identifier it had before the answer was never in it.
    const u32 level1 = EnterLevel1();
    Flushed(0);
    const auto record = [](const char* handler) { return Frame('M', 50, 9, Record(9, handler)); };
    const std::string reset = Frame('S', 50, MessageBuilder::kCodeSceneReset, "");
    SendAndHear(host, {
        {SceneOf(0, 0) + SceneOf(50, level1),
         {"PonUserEnterSession:0", "PonUserEnterSession:50", "PonUserEnterScene:50"}},
        {record("onBeforeMove") + SceneOf(50, 12345) + record("onAfterMove"),
         {"AIonBeforeMove", "PonUserLeaveScene:50", "AIonAfterMove"}},
        {SceneOf(50, level1) + record("onBack"), {"PonUserEnterScene:50", "AIonBack"}},
        {record("onBeforeReset") + reset + record("onAfterReset"),
         {"AIonBeforeReset", "PonUserLeaveScene:50", "AIonAfterReset"}},
    });
    LeaveRawHost();
}

// A joined game already in a scene is given its identifier: its old one
// leaves the scene's list at once (scripts hear it leave), so a user that
// then arrives with that identifier (the LAN host's user is 0, a joiner's
// own before the answer) is heard entering the scene.
TEST_F(HostedGameWithScripts, AGameGivenAnotherIdentifierInASceneLeavesNoStaleEntryThere)
{
    const u32 level1 = EnterLevel1();
    RawPeer host;
    ASSERT_NO_FATAL_FAILURE(JoinRawHost(host));
    ASSERT_EQ(games.GetLocalUserID(), 0u);
    Flushed(0);
    const struct
    {
        std::string bytes;
        u32 given;
        std::vector<std::string> heard;
    } rows[] = {
        // The answer and the host's scene (its user 0 in this game's scene) read together.
        {ZRBINTest::HelloAnswer(9) + SceneOf(0, level1), 9,
         {"PonUserLeaveScene:0", "PonUserEnterSession:0", "PonUserEnterScene:0"}},
        // An answer alone: the old identifier is heard leaving the scene.
        {ZRBINTest::HelloAnswer(12), 12, {"PonUserLeaveScene:9"}},
    };
    Scene* const scene = game->GetReferencedScene(String("Level1"));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.given);
        ASSERT_TRUE(host.Send(row.bytes));
        ASSERT_TRUE(Pump([&] { return games.GetLocalUserID() == row.given; }));
        EXPECT_EQ(Flushed(row.heard.size()), row.heard);
        EXPECT_TRUE(scene->HasPlayer(row.given));
    }
    EXPECT_TRUE(scene->HasPlayer(0));
    EXPECT_FALSE(scene->HasPlayer(9));
    LeaveRawHost();
}

// A user's records sent before its scene move, scene reset or join, read
// with it: the host's scripts hear them before the move, routed at once
// (the user caught up) or after an earlier frame of the same read.
TEST_F(HostedGameWithScripts, ScriptsHearAUsersRecordsBeforeTheMoveSentAfterThem)
{
    const u32 local = games.GetLocalUserID();
    loopback.ServeGameCalls();
    ASSERT_TRUE(game->AddReferencedScene(String("Level1"), 0));
    game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level1")));
    const u32 level1 = Crc32::Compute("Level1");
    RawPeer peer(port);
    u32 id = 0;
    ASSERT_NO_FATAL_FAILURE(Admit(peer, id));
    const std::string user = std::to_string(id);
    EXPECT_EQ(Flushed(1), std::vector<std::string>{"PonUserEnterSession:" + user});
    const auto record = [&](const char* handler) { return Frame('M', id, local, Record(local, handler)); };
    const auto scene = [&](u32 s) { return Frame('S', id, MessageBuilder::kCodeScene, ZRBINTest::U32(s)); };
    const struct
    {
        std::string bytes;
        std::vector<std::string> heard;
    } rows[] = {
        {record("onBefore") + scene(level1), {"AIonBefore", "PonUserEnterScene:" + user}},
        {record("onBeforeReset") + Frame('S', id, MessageBuilder::kCodeSceneReset, ""),
         {"AIonBeforeReset", "PonUserLeaveScene:" + user}},
        {Frame('S', id, MessageBuilder::kCodeLeave, ""), {"PonUserLeaveSession:" + user}},
        {record("onAway") + Join(id), {"AIonAway", "PonUserEnterSession:" + user}},
        {scene(78) + record("onBetween") + scene(level1), {"AIonBetween", "PonUserEnterScene:" + user}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.heard.front() + " " + std::to_string(row.heard.size()));
        ASSERT_TRUE(peer.Send(row.bytes));
        EXPECT_EQ(Flushed(row.heard.size()), row.heard);
    }
}
