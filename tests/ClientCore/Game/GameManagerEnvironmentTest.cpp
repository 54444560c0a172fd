// Environments the game manager applies between frames (the start-up XML and
// the environment a configuration or environment reply carries): the player
// the environment names takes its name and its variables of every type; an
// environment for a user no player has changes nothing. The player's
// variables carry the status of each save or load the game asks for, and
// environments kept under the game's key are found.
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/PlayerEnvironment.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/Manager/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "ClientCore/LoopbackServers.h"
#include "Support/FileSizeLimit.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Halvane;
using namespace Halvane::EngineCore;

namespace {

class GameManagerEnvironmentTest : public QovTest::KernelFixture
{
protected:
    // Runs frames until no request is left (10 s at most): each new status
    // of the variable "score" in turn, and the last one.
    std::vector<int> ScoreStatusesUntilIdle()
    {
        std::vector<int> seen;
        ClientCore::HTTPConnectionManager* http = network.GetHTTPConnectionManager();
        EXPECT_NE(http, nullptr);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (http && (http->GetQueueSize() || http->GetActiveCount()) && std::chrono::steady_clock::now() < end)
        {
            network.RunOneFrame();
            manager.RunOneFrame();
            const int s = (int)Get(local, "score")->GetStatus();
            if (seen.empty() || seen.back() != s)
                seen.push_back(s);
            usleep(1000);
        }
        manager.RunOneFrame();
        seen.push_back((int)Get(local, "score")->GetStatus());
        return seen;
    }
    // Against a server answering each request in turn: "score" set to 1.5
    // and loaded (or saved), a frame later set to 2.5 and saved; the
    // statuses seen until both are answered, after checking that both
    // requests reached the server and that the last status is 1.
    std::vector<int> LoadOrSaveThenSaveScore(const std::vector<std::string>& answers, bool load)
    {
        QovTest::RecordingServer server;
        EXPECT_TRUE(server.Start(answers));
        const std::string configuration = "<R><N><ES u=\"" + server.URL("/env") + "\"/></N></R>";
        EXPECT_TRUE(network.ProcessNetworkConfiguration(configuration.c_str(), (u32)configuration.size()));
        manager.RunOneFrame();
        AIVariable number;
        number.SetNumberValue(1.5f);
        EXPECT_NE(local->SetEnvironmentVariable(String("score"), number), nullptr);
        EXPECT_TRUE(load ? game->LoadCurrentPlayerEnvironmentVariable(String("score"))
                         : game->SaveCurrentPlayerEnvironmentVariable(String("score")));
        manager.RunOneFrame();
        number.SetNumberValue(2.5f);
        EXPECT_NE(local->SetEnvironmentVariable(String("score"), number), nullptr);
        EXPECT_TRUE(game->SaveCurrentPlayerEnvironmentVariable(String("score")));
        const std::vector<int> seen = ScoreStatusesUntilIdle();
        EXPECT_EQ(server.Requests().size(), 2u);
        EXPECT_EQ(seen.back(), 1);
        return seen;
    }
    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_TRUE(network.Init(Kernel::GetInstance(), &manager));
        manager.Init(&network);
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        Kernel::GetInstance()->SetCurrentGame(game);
        manager.InitGame(game, String("key"));
        local = game->GetPlayer(0);
        ASSERT_NE(local, nullptr);
        other = game->CreatePlayer(7, 0x80000000u, 0x80000000u);
        ASSERT_NE(other, nullptr);
        local->GetEnvironment().sName = "Before";
        other->GetEnvironment().sName = "Before";
    }
    void TearDown() override
    {
        manager.InitGame(nullptr, String());
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        KernelFixture::TearDown();
    }
    static const AIVariable* Get(GamePlayer* p, const char* name)
    {
        return p->GetEnvironment().aVariables.Get(String(name));
    }

    ClientCore::GameManager manager;
    ClientCore::NetworkManager network;
    Game* game = nullptr;
    GamePlayer* local = nullptr;
    GamePlayer* other = nullptr;
};

TEST_F(GameManagerEnvironmentTest, TheNamedPlayerTakesTheNameAndEveryType)
{
    ASSERT_TRUE(manager.GetEnvironmentXML().CreateFromString(
        "<QovStartUp><VE i=\"7\" n=\"Startup\"><V t=\"1\" n=\"num\">2.5</V><Var type=\"STRING\" name=\"s\">a b</Var>"
        "<V t=\"3\" n=\"yes\">1</V><V t=\"BOOLEAN\" n=\"no\">TRUE</V>"
        "<V t=\"4\" n=\"list\"><V t=\"2\">x</V><V t=\"1\">3</V></V><V t=\"7\" n=\"skipped\">z</V></VE></QovStartUp>"));
    manager.RunOneFrame();
    EXPECT_TRUE(manager.GetEnvironmentXML().IsEmpty());
    EXPECT_STREQ(other->GetEnvironment().sName.CStr(), "Startup");
    ASSERT_NE(Get(other, "num"), nullptr);
    EXPECT_EQ(Get(other, "num")->GetNumberValue(), 2.5f);
    ASSERT_NE(Get(other, "s"), nullptr);
    EXPECT_STREQ(Get(other, "s")->GetStringValue().CStr(), "a b");
    ASSERT_NE(Get(other, "yes"), nullptr);
    EXPECT_TRUE(Get(other, "yes")->GetBooleanValue());
    ASSERT_NE(Get(other, "no"), nullptr);
    EXPECT_EQ(Get(other, "no")->GetType(), AIVariable::kTypeBoolean);
    EXPECT_FALSE(Get(other, "no")->GetBooleanValue());
    ASSERT_NE(Get(other, "list"), nullptr);
    const AIVariableArray* items = Get(other, "list")->GetTableValue();
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->GetCount(), 2u);
    EXPECT_STREQ((*items)[0].GetStringValue().CStr(), "x");
    EXPECT_EQ((*items)[1].GetNumberValue(), 3.0f);
    EXPECT_EQ(Get(other, "skipped"), nullptr);
    // The current player is someone else's.
    EXPECT_STREQ(local->GetEnvironment().sName.CStr(), "Before");
    EXPECT_EQ(local->GetEnvironment().aVariables.GetCount(), 0u);

    // An environment without variables still exists: its one nil variable.
    ASSERT_TRUE(manager.GetEnvironmentXML().CreateFromString("<R><VE i=\"0\" n=\"Empty\"/></R>"));
    manager.RunOneFrame();
    EXPECT_STREQ(local->GetEnvironment().sName.CStr(), "Empty");
    ASSERT_EQ(local->GetEnvironment().aVariables.GetCount(), 1u);
    ASSERT_NE(Get(local, "__Dummy__"), nullptr);
    EXPECT_EQ(Get(local, "__Dummy__")->GetType(), AIVariable::kTypeNil);
}

TEST_F(GameManagerEnvironmentTest, AnEnvironmentForNoPlayerIsRefused)
{
    // The start-up or configuration XML, and a reply's environment: each is
    // passed over without a word.
    QovTest::gWarnings.clear();
    ASSERT_TRUE(manager.GetEnvironmentXML().CreateFromString("<R><VE i=\"99\" n=\"Lost\"><V t=\"2\" n=\"a\">1</V></VE></R>"));
    manager.RunOneFrame();
    EXPECT_TRUE(manager.GetEnvironmentXML().IsEmpty());
    ASSERT_TRUE(network.GetConfigurationXML().CreateFromString("<R><VE i=\"98\" n=\"Lost\"><V t=\"2\" n=\"b\">1</V></VE></R>"));
    manager.RunOneFrame();
    EXPECT_TRUE(QovTest::gWarnings.empty()) << QovTest::gWarnings.front();
    for (GamePlayer* p : {local, other})
    {
        EXPECT_STREQ(p->GetEnvironment().sName.CStr(), "Before");
        EXPECT_EQ(p->GetEnvironment().aVariables.GetCount(), 0u);
    }

    // A reply for a player that exists reaches that player.
    ASSERT_TRUE(network.GetConfigurationXML().CreateFromString("<R><VE i=\"7\" n=\"Saved\"><V t=\"2\" n=\"b\">1</V></VE></R>"));
    manager.RunOneFrame();
    EXPECT_STREQ(other->GetEnvironment().sName.CStr(), "Saved");
    ASSERT_NE(Get(other, "b"), nullptr);
    EXPECT_EQ(local->GetEnvironment().aVariables.GetCount(), 0u);
}

TEST_F(GameManagerEnvironmentTest, VariableStatusesFollowEachSaveAndLoad)
{
    // The status word scripts read; -1 for a missing variable.
    auto status = [&](const char* name) {
        const AIVariable* v = Get(local, name);
        return v ? (int)v->GetStatus() : -1;
    };
    AIVariable number;
    number.SetNumberValue(1.5f);
    for (const char* name : {"score", "score2", "name"})
        ASSERT_NE(local->SetEnvironmentVariable(String(name), number), nullptr);

    // No file yet: every requested variable ends in status 1.
    EXPECT_FALSE(game->LoadCurrentPlayerEnvironmentVariable(String("score*")));
    EXPECT_EQ(status("score"), 1);
    EXPECT_EQ(status("score2"), 1);
    EXPECT_EQ(status("name"), 0);

    // Stored: 0. Loaded again: 0, and 1 for one the file does not hold.
    EXPECT_TRUE(game->SaveCurrentPlayerEnvironmentVariable(String("score*")));
    EXPECT_EQ(status("score"), 0);
    EXPECT_EQ(status("score2"), 0);
    EXPECT_TRUE(game->LoadCurrentPlayerEnvironmentVariable(String("score")));
    EXPECT_EQ(status("score"), 0);
    EXPECT_TRUE(game->LoadCurrentPlayerEnvironmentVariable(String("name")));
    EXPECT_EQ(status("name"), 1);

    // With an environment server: 2 while fetching, 3 while sending, 0 once
    // the answer's environment arrives.
    const char* configuration = "<R><N><ES u=\"http://127.0.0.1:9/env\" m=\"post\"/></N></R>";
    ASSERT_TRUE(network.ProcessNetworkConfiguration(configuration, (u32)strlen(configuration)));
    EXPECT_TRUE(game->LoadCurrentPlayerEnvironmentVariable(String("score")));
    EXPECT_EQ(status("score"), 2);
    EXPECT_TRUE(game->SaveCurrentPlayerEnvironmentVariable(String("score2")));
    EXPECT_EQ(status("score2"), 3);
    EXPECT_EQ(status("name"), 1);
    ASSERT_TRUE(network.GetConfigurationXML().CreateFromString(
        "<R><VE i=\"0\" n=\"Before\"><V t=\"1\" n=\"score\">4</V></VE></R>"));
    manager.RunOneFrame();
    EXPECT_EQ(status("score"), 0);
    EXPECT_EQ(Get(local, "score")->GetNumberValue(), 4.0f);
}

TEST_F(GameManagerEnvironmentTest, ServerAnswersSettleTheVariableStatuses)
{
    // A variable save, then a load of "score*", against a server answering
    // 200, answering 500, or not there. Expected statuses: the saved one,
    // the one the answer holds, and the one it does not.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    const std::string env = "<R><VE i=\"0\" n=\"Before\"><V t=\"1\" n=\"score\">4</V></VE></R>";
    const std::string loaded = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(env.size()) +
                               "\r\nConnection: close\r\n\r\n" + env;
    const std::string failed = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string garbled = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n<R><VE i=";
    struct Row
    {
        const char* what;
        std::vector<std::string> answers; // empty: no server
        int saved, held, notHeld;
    } rows[] = {
        {"200", {ok, loaded}, 0, 0, 1},
        {"500", {failed}, 1, 1, 1},
        {"malformed", {ok, garbled}, 0, 1, 1},
        {"down", {}, 1, 1, 1},
    };
    auto status = [&](const char* name) {
        const AIVariable* v = Get(local, name);
        return v ? (int)v->GetStatus() : -1;
    };
    // Frames until the named variable leaves the status, at most a few
    // seconds (a refused connection or an answer arrives well within).
    auto frames = [&](const char* name, int from) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (status(name) == from && std::chrono::steady_clock::now() < end)
        {
            network.RunOneFrame();
            manager.RunOneFrame();
            usleep(1000);
        }
    };
    for (const Row& r : rows)
    {
        QovTest::RecordingServer server;
        int port = QovTest::FreeLoopbackPort();
        if (!r.answers.empty())
        {
            ASSERT_TRUE(server.Start(r.answers));
            port = server.Port();
        }
        const std::string configuration =
            "<R><N><ES u=\"http://127.0.0.1:" + std::to_string(port) + "/env\"/></N></R>";
        ASSERT_TRUE(network.ProcessNetworkConfiguration(configuration.c_str(), (u32)configuration.size()));
        manager.RunOneFrame();
        AIVariable number;
        number.SetNumberValue(1.5f);
        for (const char* name : {"saved", "score", "score2"})
            ASSERT_NE(local->SetEnvironmentVariable(String(name), number), nullptr);

        EXPECT_TRUE(game->SaveCurrentPlayerEnvironmentVariable(String("saved")));
        EXPECT_EQ(status("saved"), 3) << r.what;
        frames("saved", 3);
        EXPECT_EQ(status("saved"), r.saved) << r.what;

        EXPECT_TRUE(game->LoadCurrentPlayerEnvironmentVariable(String("score*")));
        EXPECT_EQ(status("score"), 2) << r.what;
        frames("score2", 2);
        EXPECT_EQ(status("score"), r.held) << r.what;
        EXPECT_EQ(status("score2"), r.notHeld) << r.what;
        server.Stop();
    }
}

std::atomic<u64> gNow{1000000};
u64 TestClock()
{
    return gNow.load();
}

// A server that accepts and goes quiet, cuts its answer short, or trickles
// it: after the idle time a variable save and a variable load queued behind
// it each settle as 1, and a start-up configuration asked of it is said not
// loaded and no longer waited for.
TEST_F(GameManagerEnvironmentTest, AQuietOrCutServerSettlesTheStatusesAndIsNotWaitedFor)
{
    auto status = [&](const char* name) {
        const AIVariable* v = Get(local, name);
        return v ? (int)v->GetStatus() : -1;
    };
    ClientCore::HTTPConnectionManager* http = network.GetHTTPConnectionManager();
    ASSERT_NE(http, nullptr);
    // Frames (a few seconds at most) until done.
    auto frames = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end)
        {
            network.RunOneFrame();
            manager.RunOneFrame();
            usleep(1000);
        }
        return done();
    };
    ClientCore::HTTPRequest::SetClock(TestClock);
    for (const QovTest::QuietAnswer& r : QovTest::QuietAnswers())
    {
        SCOPED_TRACE(r.what);
        QovTest::RecordingServer server;
        if (r.hold)
            server.HoldConnections();
        if (r.trickle)
            server.TrickleConnections();
        ASSERT_TRUE(server.Start(r.answer));
        // The request in the slot (queued: those left behind it) has gone
        // out: the idle time passes, a second at a time, a trickling server
        // sending bytes in each until the request has ended.
        auto idle = [&](u32 queued, const std::function<bool()>& ended) {
            EXPECT_TRUE(frames([&] { return http->GetActiveCount() == 1 && http->GetQueueSize() == queued; }));
            for (int i = 0; i < 50; ++i)
            {
                network.RunOneFrame();
                usleep(1000);
            }
            for (int i = 0; i <= r.seconds; ++i)
            {
                gNow += 1000000;
                const unsigned sent = server.Trickled();
                frames([&] { return !r.trickle || server.Trickled() >= sent + 2 || ended(); });
            }
        };
        const std::string configuration = "<R><N><ES u=\"" + server.URL("/env") + "\"/></N></R>";
        ASSERT_TRUE(network.ProcessNetworkConfiguration(configuration.c_str(), (u32)configuration.size()));
        manager.RunOneFrame();
        AIVariable number;
        number.SetNumberValue(1.5f);
        for (const char* name : {"saved", "score"})
            ASSERT_NE(local->SetEnvironmentVariable(String(name), number), nullptr);
        EXPECT_TRUE(game->SaveCurrentPlayerEnvironmentVariable(String("saved")));
        EXPECT_TRUE(game->LoadCurrentPlayerEnvironmentVariable(String("score")));
        EXPECT_TRUE(frames([&] { return server.Requests().size() == 1; }));
        idle(1, [&] { return status("saved") != 3; });
        EXPECT_TRUE(frames([&] { return status("saved") != 3; }));
        EXPECT_EQ(status("saved"), 1);
        EXPECT_EQ(status("score"), 2);
        idle(0, [&] { return status("score") != 2; });
        EXPECT_TRUE(frames([&] { return status("score") != 2; }));
        EXPECT_EQ(status("score"), 1);

        QovTest::gWarnings.clear();
        EXPECT_TRUE(manager.GetEnvironnementConfig(String(server.URL("/config.xml").c_str())));
        EXPECT_TRUE(manager.IsEnvironmentConfigurationPending());
        idle(0, [&] { return !manager.IsEnvironmentConfigurationPending(); });
        EXPECT_TRUE(frames([&] { return !manager.IsEnvironmentConfigurationPending(); }));
        const std::string said = "Configuration " + server.URL("/config.xml") + " not loaded : ";
        EXPECT_NE(std::find_if(QovTest::gWarnings.begin(), QovTest::gWarnings.end(),
                               [&](const std::string& w) { return w.compare(0, said.size(), said) == 0; }),
                  QovTest::gWarnings.end());
        EXPECT_TRUE(frames([&] { return http->GetActiveCount() == 0 && http->GetQueueSize() == 0; }));
        server.Stop();
    }
    ClientCore::HTTPRequest::SetClock(nullptr);
}

// Two saves of one variable, the first answered (accepted) and the second
// failed: the status follows the latest save, 3 until its answer and then
// 1; the first's answer does not read as stored meanwhile.
TEST_F(GameManagerEnvironmentTest, AVariablesStatusFollowsItsLatestSave)
{
    const std::vector<int> seen = LoadOrSaveThenSaveScore(
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        false);
    EXPECT_EQ(seen.front(), 3);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), 0), seen.end());
}

// A load answered after a later save of the same variable was asked for
// leaves the saved value and the save's status alone: the save answered
// 500 ends failed, never read as stored.
TEST_F(GameManagerEnvironmentTest, ALoadAnswerLeavesALaterSaveOfItsVariable)
{
    const std::string load = "<R><VE i=\"0\" n=\"Before\"><V t=\"1\" n=\"score\">4</V></VE></R>";
    const std::vector<int> seen = LoadOrSaveThenSaveScore(
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(load.size()) + "\r\nConnection: close\r\n\r\n" + load,
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        true);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), 0), seen.end());
    EXPECT_EQ(Get(local, "score")->GetNumberValue(), 2.5f);
}

TEST_F(GameManagerEnvironmentTest, TwoAnswersReadBeforeAFrameBothReachThePlayer)
{
    // Two variable loads whose answers are both read before the game's next
    // frame: each answer's variable is provided (0, with its value), and the
    // one neither holds reads 1.
    auto answer = [](const std::string& xml) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(xml.size()) +
               "\r\nConnection: close\r\n\r\n" + xml;
    };
    QovTest::RecordingServer server;
    ASSERT_TRUE(server.Start({answer("<R><VE i=\"0\" n=\"Before\"><V t=\"1\" n=\"a\">4</V></VE></R>"),
                              answer("<R><VE i=\"0\" n=\"Before\"><V t=\"1\" n=\"b\">5</V></VE></R>")}));
    const std::string configuration = "<R><N><ES u=\"" + server.URL("/env") + "\"/></N></R>";
    ASSERT_TRUE(network.ProcessNetworkConfiguration(configuration.c_str(), (u32)configuration.size()));
    manager.RunOneFrame();
    AIVariable number;
    number.SetNumberValue(1.5f);
    for (const char* name : {"a", "b", "c"})
        ASSERT_NE(local->SetEnvironmentVariable(String(name), number), nullptr);
    EXPECT_TRUE(game->LoadCurrentPlayerEnvironmentVariable(String("a")));
    EXPECT_TRUE(game->LoadCurrentPlayerEnvironmentVariable(String("b")));
    EXPECT_TRUE(game->LoadCurrentPlayerEnvironmentVariable(String("c")));
    ClientCore::HTTPConnectionManager* http = network.GetHTTPConnectionManager();
    ASSERT_NE(http, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((http->GetQueueSize() || http->GetActiveCount()) && std::chrono::steady_clock::now() < end)
    {
        network.RunOneFrame();
        usleep(1000);
    }
    ASSERT_EQ(http->GetQueueSize() + http->GetActiveCount(), 0u);
    manager.RunOneFrame();
    struct Row
    {
        const char* name;
        int status;
        float value;
    } rows[] = {{"a", 0, 4.0f}, {"b", 0, 5.0f}, {"c", 1, 1.5f}};
    for (const Row& r : rows)
    {
        const AIVariable* v = Get(local, r.name);
        ASSERT_NE(v, nullptr) << r.name;
        EXPECT_EQ((int)v->GetStatus(), r.status) << r.name;
        EXPECT_EQ(v->GetNumberValue(), r.value) << r.name;
    }
}

TEST_F(GameManagerEnvironmentTest, ASaveOnAFullDiskKeepsTheLastGoodSave)
{
    AIVariable number;
    number.SetNumberValue(1.5f);
    ASSERT_NE(local->SetEnvironmentVariable(String("score"), number), nullptr);
    ASSERT_TRUE(game->SaveCurrentPlayerEnvironment());
    const std::string path = home + "Saves/Before.zrs";
    std::string good;
    ASSERT_TRUE(QovTest::ReadFile(path, good));
    ASSERT_GT(good.size(), 5u);

    // The disk takes no byte, or fewer than the file: the save answers
    // false, the variable saved alone reads 1, and the old file is intact.
    for (rlim_t limit : {(rlim_t)0, (rlim_t)(good.size() / 2)})
    {
        const int code = QovTest::RunWithFileSizeLimit(limit, [&] {
            AIVariable changed;
            changed.SetNumberValue(99.0f);
            local->SetEnvironmentVariable(String("score"), changed);
            const bool whole = game->SaveCurrentPlayerEnvironment();
            const bool one = game->SaveCurrentPlayerEnvironmentVariable(String("score"));
            return (whole ? 1 : 0) | (one ? 2 : 0) | (Get(local, "score")->GetStatus() == 1 ? 0 : 4);
        });
        EXPECT_EQ(code, 0) << limit;
        std::string after;
        ASSERT_TRUE(QovTest::ReadFile(path, after));
        EXPECT_TRUE(after == good) << limit << ": " << after.size() << " bytes";
    }
    // Without a limit the new value is stored.
    EXPECT_TRUE(game->SaveCurrentPlayerEnvironmentVariable(String("score")));
    EXPECT_EQ(Get(local, "score")->GetStatus(), 0u);
}

TEST_F(GameManagerEnvironmentTest, ARestartPostsInTheXMLFormAndANewLocalUserMakesTheSavesFolderAgain)
{
    // A game that chose its environment address: the network manager takes
    // the field form for it; after a restart the XML form holds.
    ASSERT_TRUE(game->SetCurrentPlayerEnvironmentURL(String("http://127.0.0.1:9/env")));
    network.UpdateNetworkInfos();
    EXPECT_EQ(network.GetEnvironmentPostMethod(), 1u);
    manager.Reset(true);
    EXPECT_EQ(network.GetEnvironmentPostMethod(), 0u);
    network.UpdateNetworkInfos();
    EXPECT_EQ(network.GetEnvironmentPostMethod(), 0u);
    ASSERT_TRUE(game->SetCurrentPlayerEnvironmentURL(String()));
    network.UpdateNetworkInfos();

    // The saves folder removed while the game runs: the next save makes it
    // again, and so does a configuration giving the local user.
    manager.InitGame(game, String("key"));
    local = game->GetPlayer(0);
    ASSERT_NE(local, nullptr);
    local->GetEnvironment().sName = "Before";
    ASSERT_TRUE(game->SaveCurrentPlayerEnvironment());
    ASSERT_EQ(std::system(("rm -r '" + home + "Saves'").c_str()), 0);
    EXPECT_TRUE(game->SaveCurrentPlayerEnvironment());
    std::string saved;
    EXPECT_TRUE(QovTest::ReadFile(home + "Saves/Before.zrs", saved));
    ASSERT_EQ(std::system(("rm -r '" + home + "Saves'").c_str()), 0);
    const char* configuration = "<R><U><L idu=\"0\"/></U></R>";
    ASSERT_TRUE(network.ProcessNetworkConfiguration(configuration, (u32)strlen(configuration)));
    manager.RunOneFrame();
    EXPECT_TRUE(game->SaveCurrentPlayerEnvironment());
    EXPECT_TRUE(QovTest::ReadFile(home + "Saves/Before.zrs", saved));
    // The user the configuration named leaves while the network manager is
    // still there.
    manager.RemoveGameUser(0);
}

TEST_F(GameManagerEnvironmentTest, EnvironmentsKeptUnderTheGameKeyAreFound)
{
    // The folder is named by the game's identifier in eight hexadecimal
    // digits, whatever the pack's address.
    game->SetGameIdentifier(0x00C0FFEEu);
    manager.InitGame(game, String("http://127.0.0.1/game.stk"));
    local = game->GetPlayer(0);
    ASSERT_NE(local, nullptr);
    MakeFolder(".saves/00c0ffee");
    ClientCore::EnvironmentList list;
    ClientCore::PlayerEnvironment::Set(list, String("level"), ClientCore::EnvironmentValue::Number(3.0f));
    ASSERT_TRUE(ClientCore::PlayerEnvironment::SaveToFile(String((home + ".saves/00c0ffee/Kept.zrs").c_str()), list));

    EXPECT_TRUE(game->LoadCurrentPlayerEnvironment(String("Kept")));
    ASSERT_NE(Get(local, "level"), nullptr);
    EXPECT_EQ(Get(local, "level")->GetNumberValue(), 3.0f);
}

} // namespace
