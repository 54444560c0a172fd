// Messages the game sends to the local user's AI models, and what happens
// to queued messages that name a destroyed object.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "GameFixture.h"
#include "HandlerModel.h"
#include "Support/GLDeviceFixture.h"
#include "Support/TestMovie.h"

#include <algorithm>
#include <functional>
#include <cstring>

using namespace Halvane::EngineCore;
using namespace GameTests;

namespace {

struct Seen
{
    std::string model;
    std::string handler;
    std::vector<std::string> args; // "n:<number>", "s:<text>", "o:null", "o:set", "b:<0|1>"
};

std::vector<Seen> gSeen;

// Notes every record, then lets the queue deliver it.
bool Watch(CommandBuffer* queue, void*)
{
    const u8* rec = queue->GetData() + queue->GetReadOffset();
    MessageManager::RecordInfo info;
    if (MessageManager::CheckRecord(rec, queue->GetSize() - queue->GetReadOffset(), true, info) !=
        MessageManager::kRecordValid)
        return false;
    Seen s;
    if (info.pModel)
        s.model.assign(info.pModel, info.iModelLength);
    u32 p = info.iArgumentsOffset;
    for (u32 i = 0; i < info.iArgumentCount; ++i)
    {
        const u8 tag = rec[p++];
        std::string text;
        if (tag == 9)
        {
            u32 n;
            std::memcpy(&n, rec + p, 4);
            text = "s:" + std::string((const char*)rec + p + 4);
            p += 4 + n;
        }
        else if (tag == 8)
        {
            float f;
            std::memcpy(&f, rec + p, 4);
            text = "n:" + std::to_string((int)f);
            p += 4;
        }
        else if (tag == 10)
        {
            void* ptr;
            std::memcpy(&ptr, rec + p, sizeof(ptr));
            text = ptr ? "o:set" : "o:null";
            p += MessageManager::kPointerSize;
        }
        else if (tag == 1)
        {
            text = std::string("b:") + (rec[p] ? "1" : "0");
            p += 1;
        }
        if (i == 0)
            s.handler = text.substr(2);
        else
            s.args.push_back(text);
    }
    gSeen.push_back(s);
    return false;
}

class GameMessagesTest : public KernelFixture
{
protected:
    // The local user runs one instance of each named model, in this order.
    explicit GameMessagesTest(std::vector<const char*> modelNames = {"Models/PlayerAI"}) : names(modelNames) {}

    void SetUp() override
    {
        KernelFixture::SetUp();
        gSeen.clear();
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        for (const char* name : names)
        {
            HandlerModel* m = nullptr;
            ASSERT_TRUE(Memory::Alloc<HandlerModel>(m, true, __FILE__, __LINE__, 0));
            m->SetName(String(name));
            models.push_back(m);
            game->AddPlayerMainAIModel(m);
        }
        model = models[0];
        ASSERT_TRUE(game->Run());
        GamePlayer* player = game->GetCurrentPlayer();
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(player->GetAIController()->GetAIInstanceCount(), (u32)names.size());
        for (u32 i = 0; i < names.size(); ++i)
            player->GetAIController()->GetAIInstanceAt(i)->SetRunning(true);
        game->GetMessageManager()->SetAIMessageFlushCallback(&Watch, nullptr);
    }
    void TearDown() override
    {
        if (game)
            game->Release();
        for (HandlerModel* m : models)
            m->Release();
        KernelFixture::TearDown();
    }
    // Puts the local user in a new scene, "Level1".
    void EnterLevel1(Scene*& scene, u32& sceneID)
    {
        ASSERT_TRUE(game->AddReferencedScene(String("Level1"), 0));
        scene = game->GetReferencedScene(String("Level1"));
        game->SetCurrentPlayerScene(scene);
        sceneID = game->GetCurrentPlayer()->GetCurrentSceneID();
        ASSERT_NE(sceneID, 0u);
    }
    std::vector<const char*> names;
    std::vector<HandlerModel*> models;
    Game* game = nullptr;
    HandlerModel* model = nullptr;
};

// "model:handler:user" for every record delivered in one frame.
std::vector<std::string> SeenThisFrame(Game* game)
{
    gSeen.clear();
    EXPECT_TRUE(game->RunOneFrame());
    std::vector<std::string> out;
    for (const Seen& s : gSeen)
        out.push_back(s.model + ":" + s.handler + ":" + (s.args.empty() ? "" : s.args[0].substr(2)));
    return out;
}

class TwoModelsTwoUsersTest : public GameMessagesTest
{
protected:
    TwoModelsTwoUsersTest() : GameMessagesTest({"Models/A", "Folder/B"}) {}
};

// Users entering and leaving the session: each model of the local user hears
// of every user before the next model hears of any. Users entering and
// leaving the local user's scene: user by user, every model hears of one
// before any hears of the next. The local user is never announced to itself.
TEST_F(TwoModelsTwoUsersTest, ModelsHearOfUsersInTurn)
{
    Scene* scene = nullptr;
    u32 sceneID = 0;
    ASSERT_NO_FATAL_FAILURE(EnterLevel1(scene, sceneID));
    ASSERT_NE(game->CreatePlayer(5, 0, 0), nullptr);
    ASSERT_NE(game->CreatePlayer(6, 0, 0), nullptr);
    const u32 local = game->GetCurrentPlayerID();
    ASSERT_LT(local, 5u); // the scene lists its users in ascending order

    auto four = [](const char* handler) {
        std::vector<std::string> out;
        for (const char* m : {"A", "B"})
            for (const char* u : {"5", "6"})
                out.push_back(std::string(m) + ":" + handler + ":" + u);
        return out;
    };
    auto byUser = [](const char* handler) {
        std::vector<std::string> out;
        for (const char* u : {"5", "6"})
            for (const char* m : {"A", "B"})
                out.push_back(std::string(m) + ":" + handler + ":" + u);
        return out;
    };
    auto moveUsers = [&](u32 to) {
        game->GetPlayer(5)->SetCurrentSceneID(to);
        game->GetPlayer(6)->SetCurrentSceneID(to);
    };
    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> expected;
        std::vector<u32> scenePlayers;
    };
    const std::vector<Step> steps = {
        // The first frame after Run announces nobody; the local user joins its scene's list silently.
        {"first frame", [] {}, {}, {local}},
        {"session", [] {}, four("onUserEnterSession"), {local}},
        {"enter scene", [&] { moveUsers(sceneID); }, byUser("onUserEnterScene"), {local, 5, 6}},
        {"leave scene", [&] { moveUsers(0); }, byUser("onUserLeaveScene"), {local}},
        {"leave session",
         [&] {
             moveUsers(sceneID);
             EXPECT_EQ(SeenThisFrame(game), byUser("onUserEnterScene"));
             EXPECT_TRUE(game->DestroyPlayer(5));
             EXPECT_TRUE(game->DestroyPlayer(6));
         },
         [&] {
             std::vector<std::string> out = four("onUserLeaveSession");
             const std::vector<std::string> leaveScene = byUser("onUserLeaveScene");
             out.insert(out.end(), leaveScene.begin(), leaveScene.end());
             return out;
         }(),
         {local}},
        // The local user takes another ID in its scene: its models hear the old
        // one leave; the new one joins the list unannounced.
        {"local user renamed", [&] { EXPECT_TRUE(game->SetDefaultPlayerID(local + 9)); },
         {"A:onUserLeaveScene:" + std::to_string(local), "B:onUserLeaveScene:" + std::to_string(local)},
         {local + 9}},
        // Once more, and a user given the ID just given up enters the scene
        // within the same frame: heard entering it, after that ID's leave.
        {"old ID given to a newcomer",
         [&] {
             EXPECT_TRUE(game->SetDefaultPlayerID(local + 18));
             GamePlayer* newcomer = game->CreatePlayer(local + 9, 0, 0);
             ASSERT_NE(newcomer, nullptr);
             newcomer->SetCurrentSceneID(sceneID);
         },
         [&] {
             const std::string id = std::to_string(local + 9);
             std::vector<std::string> out;
             for (const char* handler : {"onUserLeaveScene", "onUserEnterSession", "onUserEnterScene"})
                 for (const char* m : {"A", "B"})
                     out.push_back(std::string(m) + ":" + handler + ":" + id);
             return out;
         }(),
         {local + 9, local + 18}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(SeenThisFrame(game), step.expected);
        std::vector<u32> players;
        for (u32 i = 0; i < scene->GetPlayers().GetCount(); ++i)
            players.push_back(scene->GetPlayers()[i]);
        EXPECT_EQ(players, step.scenePlayers);
    }
}

TEST_F(GameMessagesTest, OtherUsersEnterTheSessionFromTheSecondFrame)
{
    ASSERT_NE(game->CreatePlayer(5, 0, 0), nullptr);
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_TRUE(gSeen.empty());

    StartRecordingCalls();
    EXPECT_TRUE(game->RunOneFrame());
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].handler, "onUserEnterSession");
    EXPECT_EQ(gSeen[0].args, std::vector<std::string>({"n:5"}));
    // Delivered to the running instance in the same frame.
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "AIInstance::CallHandler"), 1);

    gSeen.clear();
    EXPECT_TRUE(game->DestroyPlayer(5));
    EXPECT_TRUE(game->RunOneFrame());
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].handler, "onUserLeaveSession");
}

// A user that leaves and comes back within one frame (a client taking its
// place again) is heard leaving, then entering; one that comes and goes
// within one frame was never announced and is not heard at all.
TEST_F(GameMessagesTest, ALeaveAndAReturnInOneFrameAreHeardInThatOrder)
{
    StartRecordingCalls();
    ASSERT_NE(game->CreatePlayer(5, 0, 0), nullptr);
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_TRUE(game->RunOneFrame());
    gSeen.clear();

    EXPECT_TRUE(game->DestroyPlayer(5));
    ASSERT_NE(game->CreatePlayer(5, 0, 0), nullptr);
    EXPECT_TRUE(game->RunOneFrame());
    std::vector<std::string> heard;
    for (const Seen& s : gSeen)
        heard.push_back(s.handler + (s.args.empty() ? "" : " " + s.args[0]));
    EXPECT_EQ(heard, std::vector<std::string>({"onUserLeaveSession n:5", "onUserEnterSession n:5"}));

    gSeen.clear();
    ASSERT_NE(game->CreatePlayer(6, 0, 0), nullptr);
    EXPECT_TRUE(game->DestroyPlayer(6));
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_TRUE(gSeen.empty());
    EXPECT_NE(game->GetPlayer(5), nullptr);
}

// A user in the local user's scene that leaves and comes back before either
// is announced is heard leaving the session and the scene, then entering
// them again (a script that forgets a user on its session leave learns it
// is back in its scene), whether the step tells it or the network's
// announcement at once; a plain enter or leave is heard as before.
TEST_F(GameMessagesTest, AUserBackInTheSceneWithinOneFrameIsHeardLeavingAndEnteringIt)
{
    Scene* scene = nullptr;
    u32 level1 = 0;
    ASSERT_NO_FATAL_FAILURE(EnterLevel1(scene, level1));
    EXPECT_TRUE(game->RunOneFrame()); // announces nobody
    const auto enter = [&](u32 sceneID) {
        GamePlayer* p = game->CreatePlayer(5, 0, 0);
        ASSERT_NE(p, nullptr);
        p->SetCurrentSceneID(sceneID);
    };
    const auto leave = [&] { EXPECT_TRUE(game->DestroyPlayer(5)); };
    const std::string leaveSession = "PlayerAI:onUserLeaveSession:5", leaveScene = "PlayerAI:onUserLeaveScene:5",
                      enterSession = "PlayerAI:onUserEnterSession:5", enterScene = "PlayerAI:onUserEnterScene:5";
    const struct
    {
        const char* what;
        std::function<void()> act;
        bool atOnce; // announced as the network does after creating a player
        std::vector<std::string> heard;
        bool inScene;
    } rows[] = {
        {"enter", [&] { enter(level1); }, false, {enterSession, enterScene}, true},
        {"leave and return", [&] {
             leave();
             enter(level1);
         }, false,
         {leaveSession, leaveScene, enterSession, enterScene}, true},
        {"leave and return, at once", [&] {
             leave();
             enter(level1);
         }, true,
         {leaveSession, leaveScene, enterSession, enterScene}, true},
        {"leave", leave, false, {leaveSession, leaveScene}, false},
        {"enter, at once", [&] { enter(level1); }, true, {enterSession, enterScene}, true},
        {"leave and return elsewhere, at once", [&] {
             leave();
             enter(0);
         }, true,
         {leaveSession, leaveScene, enterSession}, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        row.act();
        if (row.atOnce)
            game->AnnounceEnteringPlayers();
        EXPECT_EQ(SeenThisFrame(game), row.heard);
        EXPECT_EQ(scene->HasPlayer(5), row.inScene);
    }
}

TEST_F(GameMessagesTest, ResumingARunningGameQueuesTheResumeMessage)
{
    StartRecordingCalls();
    game->Resume();
    EXPECT_EQ(gCalls, std::vector<std::string>({"SNDDevice::Mute(false)"}));
    EXPECT_TRUE(gSeen.empty()); // queued only
    EXPECT_TRUE(game->RunOneFrame());
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].handler, "onApplicationHasResumed");
}

// The quit message reaches only instances that started whole: not one that
// never stepped (delivering it would run its onInit only now, after the
// quit), nor one whose onInit code did not load; a paused game that ran
// hears it.
TEST_F(GameMessagesTest, OnlyAGameThatStartedHearsItQuit)
{
    ASSERT_TRUE(model->AddHandler(String("onInit"), String(""), false, String("T"), String("")));
    AIHandler* onInit = model->GetBuiltInHandler(0);
    ASSERT_NE(onInit, nullptr);
    ASSERT_NE(onInit->GetScript(), nullptr);
    struct Case
    {
        const char* what;
        int frames;
        bool pause;
        bool onInitLoaded;
        bool hearsQuit;
    };
    const Case cases[] = {
        {"never stepped", 0, false, true, false},
        {"stepped", 1, false, true, true},
        {"stepped, then paused", 1, true, true, true},
        {"stepped, its onInit lost", 1, false, false, false},
    };
    Script* script = onInit->GetScript();
    script->AddRef();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        onInit->SetScript(c.onInitLoaded ? script : nullptr);
        ASSERT_TRUE(game->Run());
        game->GetCurrentPlayer()->GetAIController()->GetAIInstanceAt(0)->SetRunning(true);
        for (int i = 0; i < c.frames; ++i)
            EXPECT_TRUE(game->RunOneFrame());
        if (c.pause)
            game->Pause();
        gSeen.clear();
        game->Stop();
        const bool heard = std::any_of(gSeen.begin(), gSeen.end(),
                                       [](const Seen& s) { return s.handler == "onApplicationWillQuit"; });
        EXPECT_EQ(heard, c.hearsQuit);
        EXPECT_FALSE(game->IsRunning() || game->IsPaused());
    }
    onInit->SetScript(script);
    script->Release();
}

// A game stopped while its queue is being flushed (a host callback stops it
// on a record) still delivers its quit message, once; the records the stop
// dropped are not read where they were.
TEST_F(GameMessagesTest, AStopInsideTheFlushDeliversTheQuitMessageOnce)
{
    EXPECT_TRUE(game->RunOneFrame());
    static Game* stopping;
    stopping = game;
    game->GetMessageManager()->SetAIMessageFlushCallback(
        [](CommandBuffer* queue, void* user) {
            const size_t before = gSeen.size();
            Watch(queue, user);
            if (gSeen.size() > before && gSeen.back().handler == "onStop")
                stopping->Stop();
            return false;
        },
        nullptr);
    MessageManager* messages = game->GetMessageManager();
    for (const char* handler : {"onStop", "onAfter"})
    {
        messages->PushMessageArgument(handler);
        ASSERT_TRUE(messages->SendAIMessage(game->GetCurrentPlayer(), model->GetLuaName(),
                                            MessageManager::kTypeUserHandler));
    }
    gSeen.clear();
    EXPECT_TRUE(game->RunOneFrame());
    std::vector<std::string> handlers;
    for (const Seen& seen : gSeen)
        handlers.push_back(seen.handler);
    EXPECT_EQ(handlers, std::vector<std::string>({"onStop", "onApplicationWillQuit"}));
    EXPECT_FALSE(game->IsRunning());
}

// A host callback that pauses the game on its quit message (the game is
// still marked running while that message is delivered) pauses nothing: no
// pause message follows the quit, and the sound is not muted, which the
// stop's reset would leave muted for the next game.
TEST_F(GameMessagesTest, APauseOnTheQuitMessageIsNoPause)
{
    EXPECT_TRUE(game->RunOneFrame());
    static Game* quitting;
    quitting = game;
    game->GetMessageManager()->SetAIMessageFlushCallback(
        [](CommandBuffer* queue, void* user) {
            const size_t before = gSeen.size();
            Watch(queue, user);
            if (gSeen.size() > before && gSeen.back().handler == "onApplicationWillQuit")
                quitting->Pause();
            return false;
        },
        nullptr);
    gSeen.clear();
    StartRecordingCalls();
    game->Stop();
    std::vector<std::string> handlers;
    for (const Seen& seen : gSeen)
        handlers.push_back(seen.handler);
    EXPECT_EQ(handlers, std::vector<std::string>({"onApplicationWillQuit"}));
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), std::string("SNDDevice::Mute(true)")), 0);
    EXPECT_FALSE(game->IsRunning() || game->IsPaused());
}

// A host callback on the pause message of a pause between frames stops the
// game there (having resumed it first, or starting it again after): the
// pause in progress does not take hold on what the stop left: the sound is
// not left muted nor the game's movie held. Run again there (by the host, or
// by a restart the game's script asked for and a frame the host ran), the
// game is paused as asked. The next pause and resume behave: paused, muted
// and the movie held, then running, heard and the movie on.
class GameMessagesMovieTest : public GameMessagesTest
{
protected:
    // Closed after the fixture's tear-down has shut the device over it.
    QovTest::HeadlessWindow window;
};

TEST_F(GameMessagesMovieTest, AStopInsideThePausesOwnFlushLeavesTheNextPauseWhole)
{
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(window.OpenDevice(kernel->GetGFXDevice(), kernel->GetResourceFactory(), 64, 64));
    MOVPlayer* movies = kernel->GetMOVPlayer();
    movies->GetThread().SetManualPasses(true);
    // Ten seconds of grey, the game's own (a stop keeps it; only a pause
    // holds it).
    ASSERT_TRUE(QovTest::MakeQuadrantMovie(dir, home + "clip.ogg", 16, 16, 250, [](unsigned, QovTest::YUV q[4]) {
        for (int i = 0; i < 4; ++i)
            q[i] = QovTest::YUV{128, 128, 128};
    }));
    MOVMovie* clip = movies->OpenExternalMovie(String("clip.ogg"), game);
    ASSERT_NE(clip, nullptr);
    // Whether the movie's clock moves over a pass of 40 ms.
    const auto moves = [&] {
        const f32 before = clip->GetClock();
        movies->GetThread().RunManualPass(0.04f);
        return clip->GetClock() > before;
    };

    static Game* pausing;
    // What the callback does on the first pause message: 'r' resume, 's'
    // stop, 'R' run, 'p' pause, 'x' restart next frame (as a script's
    // handler asks), 'f' run a frame (as a host hook may).
    static const char* calls;
    pausing = game;
    game->GetMessageManager()->SetAIMessageFlushCallback(
        [](CommandBuffer* queue, void* user) {
            const size_t before = gSeen.size();
            Watch(queue, user);
            if (gSeen.size() > before && gSeen.back().handler == "onApplicationWillPause")
                while (*calls)
                    switch (*calls++)
                    {
                    case 'r': pausing->Resume(); break;
                    case 's': pausing->Stop(); break;
                    case 'R': pausing->Run(); break;
                    case 'p': pausing->Pause(); break;
                    case 'x': pausing->RestartNextFrame(); break;
                    case 'f': pausing->RunOneFrame(); break;
                    }
            return false;
        },
        nullptr);
    SNDDevice* sound = Kernel::GetInstance()->GetSNDDevice();
    ASSERT_TRUE(sound && sound->Init());
    // What the game hears from the pause through the host's next run (of a
    // stopped game) or resume (of one paused or running) and its frame: 'P'
    // its pause, 'Q' its quit, 'R' its resume.
    const auto heard = [] {
        std::string letters;
        for (const Seen& seen : gSeen)
            if (seen.handler == "onApplicationWillPause")
                letters += 'P';
            else if (seen.handler == "onApplicationWillQuit")
                letters += 'Q';
            else if (seen.handler == "onApplicationHasResumed")
                letters += 'R';
        return letters;
    };
    struct Case
    {
        const char* calls;
        bool running, paused;
        const char* heard;
    };
    // A resume the stop came after is dropped with what was queued.
    for (const Case& c : {Case{"s", false, false, "PQ"}, Case{"rs", false, false, "PQ"},
                          Case{"rsp", false, false, "PQ"}, Case{"sR", false, true, "PQR"},
                          Case{"rsR", false, true, "PQR"}, Case{"sRp", false, true, "PQPR"},
                          Case{"xf", false, true, "PQR"}})
    {
        SCOPED_TRACE(c.calls);
        if (!game->IsRunning() && !game->IsPaused())
        {
            ASSERT_TRUE(game->Run());
        }
        game->Resume();
        EXPECT_TRUE(game->RunOneFrame());
        calls = c.calls;
        gSeen.clear();
        game->Pause();
        EXPECT_EQ(*calls, '\0');
        EXPECT_EQ(game->IsRunning(), c.running);
        EXPECT_EQ(game->IsPaused(), c.paused);
        EXPECT_EQ(sound->IsMuted(), c.paused);
        EXPECT_EQ(moves(), !c.paused);

        if (!game->IsRunning() && !game->IsPaused())
        {
            ASSERT_TRUE(game->Run());
        }
        else
        {
            game->Resume();
        }
        ASSERT_NE(game->GetCurrentPlayer(), nullptr);
        EXPECT_TRUE(game->RunOneFrame());
        EXPECT_EQ(heard(), c.heard);
        game->Pause();
        EXPECT_TRUE(game->IsPaused());
        EXPECT_FALSE(game->IsRunning());
        EXPECT_TRUE(sound->IsMuted());
        EXPECT_FALSE(moves());
        game->Resume();
        EXPECT_TRUE(game->IsRunning());
        EXPECT_FALSE(sound->IsMuted());
        EXPECT_TRUE(moves());
    }
    clip->Release();
}

TEST_F(GameMessagesTest, ADestroyedObjectArrivesAsTheNilObject)
{
    Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(object, nullptr);
    MessageManager* mm = game->GetMessageManager();
    mm->PushMessageArgument("onHit");
    mm->PushMessageArgument(object);
    mm->SendAIMessage(game->GetCurrentPlayer(), "PlayerAI", MessageManager::kTypeUserHandler);
    // A record addressed to the object itself is disarmed too.
    mm->PushMessageArgument("onTouched");
    mm->SendAIMessage(object, "PlayerAI", MessageManager::kTypeObjectHandler);
    const u32 id = object->GetID();
    EXPECT_TRUE(game->DestroyRuntimeObject(id, false, true));

    const u8* data = mm->GetImmediateQueue().GetData();
    MessageManager::RecordInfo first, second;
    ASSERT_EQ(MessageManager::CheckRecord(data, mm->GetImmediateQueueSize(), true, first), MessageManager::kRecordValid);
    ASSERT_EQ(MessageManager::CheckRecord(data + first.iSize, mm->GetImmediateQueueSize() - first.iSize, true, second),
              MessageManager::kRecordValid);
    EXPECT_EQ(second.iTargetWords[0], 0u);
    EXPECT_EQ(second.iTargetWords[1], 0u);

    EXPECT_TRUE(game->RunOneFrame());
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].args, std::vector<std::string>({"o:null"}));
}

} // namespace

namespace {

TEST_F(GameMessagesTest, UserAIModelsAreListedAsReferencedResources)
{
    Array<ResourceRef> refs;
    EXPECT_FALSE(game->SearchReferencedResources(Resource::kTypeMesh, refs, false, false));
    EXPECT_TRUE(game->SearchReferencedResources(Resource::kTypeAIModel, refs, false, false));
    EXPECT_FALSE(game->SearchReferencedResources(Resource::kTypeAll, refs, false, false)); // no duplicate
    ASSERT_EQ(refs.GetCount(), 1u);
    EXPECT_EQ(refs[0].eType, Resource::kTypeAIModel);
    EXPECT_STREQ(refs[0].sName.CStr(), "Models/PlayerAI");
    // Only modified models when asked.
    Array<ResourceRef> modified;
    EXPECT_FALSE(game->SearchReferencedResources(Resource::kTypeAll, modified, true, false));
}

} // namespace

namespace {

TEST_F(GameMessagesTest, UndeliverableRecordsAreSkippedWithoutBlockingOthers)
{
    ASSERT_TRUE(game->AddReferencedScene(String("Level1"), 0));
    Scene* scene = game->GetReferencedScene(String("Level1"));
    MessageManager* mm = game->GetMessageManager();
    AIInstance* instance = game->GetCurrentPlayer()->GetAIController()->GetAIInstanceAt(0);

    instance->SetRunning(false);
    mm->PushMessageArgument("onDropped");
    mm->SendAIMessage(game->GetCurrentPlayer(), "PlayerAI", MessageManager::kTypeUserHandler);
    StartRecordingCalls();
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "AIInstance::CallHandler"), 0);

    // Users of a scene the local user is not in: nothing delivered here.
    instance->SetRunning(true);
    mm->PushMessageArgument("onSceneEvent");
    mm->SendAIMessage(scene, "PlayerAI", MessageManager::kTypeSceneUsersHandler);
    mm->PushMessageArgument("onDelivered");
    mm->SendAIMessage(game->GetCurrentPlayer(), "PlayerAI", MessageManager::kTypeUserHandler);
    gCalls.clear();
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "AIInstance::CallHandler"), 1);

    // Once the local user is in the scene, the scene's record reaches it.
    game->SetCurrentPlayerScene(scene);
    mm->PushMessageArgument("onSceneEvent");
    mm->SendAIMessage(scene, "PlayerAI", MessageManager::kTypeSceneUsersHandler);
    gCalls.clear();
    EXPECT_TRUE(game->RunOneFrame());
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "AIInstance::CallHandler"), 1);
}

// A state record sent to the local user is carried out by the flush, before
// the user's AI and the scene of that frame run.
TEST_F(GameMessagesTest, AUserStateRecordRunsBeforeTheScene)
{
    ASSERT_TRUE(game->AddReferencedScene(String("Level1"), 0));
    game->SetCurrentPlayerScene(game->GetReferencedScene(String("Level1")));
    EXPECT_TRUE(game->RunOneFrame()); // the instance enters its initial state
    MessageManager* mm = game->GetMessageManager();
    mm->PushMessageArgument("Idle");
    mm->SendAIMessage(game->GetCurrentPlayer(), "PlayerAI", MessageManager::kTypeUserState);
    StartRecordingCalls();
    EXPECT_TRUE(game->RunOneFrame());
    std::vector<std::string> order;
    for (const std::string& call : gCalls)
        if (call == "AIInstance::CallState" || call == "AIController::RunOneFrame" || call == "Scene::RunOneFrame")
            order.push_back(call);
    EXPECT_EQ(order, (std::vector<std::string>{"AIInstance::CallState", "AIController::RunOneFrame",
                                               "Scene::RunOneFrame"}));
}

} // namespace
