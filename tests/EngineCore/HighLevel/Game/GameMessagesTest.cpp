// Messages the game sends to the local user's AI models, and what happens
// to queued messages that name a destroyed object.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "GameFixture.h"

#include <algorithm>
#include <cstring>

using namespace Halvane::EngineCore;
using namespace GameTests;

namespace {

// A model that has every handler asked for.
class HandlerModel : public AIModel
{
public:
    // Not the handlers the frame step calls itself: only delivered messages
    // reach CallHandler.
    AIHandler* GetHandler(const String& name) const override
    {
        if (name == "onInit" || name == "onEnterFrame")
            return nullptr;
        return const_cast<AIHandler*>(&oHandler);
    }
    void Release() override { ReleaseResource(this); }
    AIHandler oHandler;
};

struct Seen
{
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
    void SetUp() override
    {
        KernelFixture::SetUp();
        gSeen.clear();
        ASSERT_TRUE(Memory::Alloc<HandlerModel>(model, true, __FILE__, __LINE__, 0));
        model->SetName(String("Models/PlayerAI"));
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        game->AddPlayerMainAIModel(model);
        ASSERT_TRUE(game->Run());
        GamePlayer* player = game->GetCurrentPlayer();
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(player->GetAIController()->GetAIInstanceCount(), 1u);
        player->GetAIController()->GetAIInstanceAt(0)->SetRunning(true);
        game->GetMessageManager()->SetAIMessageFlushCallback(&Watch, nullptr);
    }
    void TearDown() override
    {
        game->Release();
        model->Release();
        KernelFixture::TearDown();
    }
    Game* game = nullptr;
    HandlerModel* model = nullptr;
};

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

} // namespace
