// What a game refers to: the resources and object models of its AI models,
// main models, scenes and additional models.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "GameFixture.h"

#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using namespace GameTests;

namespace {

class GameReferencesTest : public KernelFixture
{
};

// The main object model plays a bank, the camera model an animation bank;
// the registered additional model "Car" repeats the AI model and the bank,
// and "Crate" is only a file on disk with an AI model of its own.
TEST_F(GameReferencesTest, MainAndAdditionalModelsAreSearchedWithoutDuplicates)
{
    Kernel* k = Kernel::GetInstance();
    ResourceFactory* rf = k->GetResourceFactory();
    ObjectModelFactory* mf = k->GetObjectModelFactory();
    MakeFolder("Models");
    AIModel* guard = static_cast<AIModel*>(rf->CreatePersistantResource(Resource::kTypeAIModel, String("Guard")));
    AIModel* keeper = static_cast<AIModel*>(rf->CreatePersistantResource(Resource::kTypeAIModel, String("Keeper")));
    SoundBank* steps = static_cast<SoundBank*>(rf->CreatePersistantResource(Resource::kTypeSoundBank, String("Steps")));
    AnimBank* walk = static_cast<AnimBank*>(rf->CreatePersistantResource(Resource::kTypeAnimBank, String("Walk")));
    ASSERT_TRUE(guard && keeper && steps && walk);

    const auto model = [&](const char* name, u32 type) {
        ObjectModel* m = mf->CreateObjectModel(type);
        m->SetName(String(name));
        return m;
    };
    ObjectModel* body = model("Body", Object::kTypeDummy);
    ObjectModel* eye = model("Eye", Object::kTypeCamera);
    ObjectModel* car = model("Car", Object::kTypeDummy);
    ObjectModel* crate = model("Crate", Object::kTypeDummy);
    ASSERT_TRUE(body && eye && car && crate);
    Object* o = body->GetDefaultObject();
    ASSERT_TRUE(o->CreateSoundController());
    o->GetSoundController()->SetSoundBank(steps);
    o = eye->GetDefaultObject();
    ASSERT_TRUE(o->CreateAnimController());
    o->GetAnimController()->SetAnimBank(walk);
    o = car->GetDefaultObject();
    ASSERT_TRUE(o->CreateAIController() && o->CreateSoundController());
    ASSERT_NE(o->GetAIController()->AddAIInstance(guard), nullptr);
    o->GetSoundController()->SetSoundBank(steps);
    o = crate->GetDefaultObject();
    ASSERT_TRUE(o->CreateAIController());
    ASSERT_NE(o->GetAIController()->AddAIInstance(keeper), nullptr);
    ASSERT_TRUE(crate->SaveToDisk());
    crate->Release();
    ASSERT_EQ(mf->SearchObjectModel(String("Crate")), nullptr);

    Game* g = nullptr;
    Memory::Alloc<Game>(g, true, __FILE__, __LINE__, 0);
    ASSERT_TRUE(g->AddPlayerMainAIModel(guard));
    g->SetPlayerMainObjectModel(body);
    g->SetPlayerMainCameraModel(eye);
    g->AddAdditionalObjectModelReference(String("Car"));
    g->AddAdditionalObjectModelReference(String("Crate"));

    const auto listed = [&](u32 type) {
        Array<ResourceRef> refs;
        const bool added = g->SearchReferencedResources(type, refs, false, false);
        std::vector<std::string> out;
        for (u32 i = 0; i < refs.GetCount(); ++i)
            out.push_back(std::to_string(refs[i].eType) + " " + refs[i].sName.CStr());
        EXPECT_EQ(added, !out.empty()) << type;
        return out;
    };
    EXPECT_EQ(listed(Resource::kTypeAll), (std::vector<std::string>{"8 Guard", "18 Steps", "10 Walk", "8 Keeper"}));
    EXPECT_EQ(listed(Resource::kTypeAIModel), (std::vector<std::string>{"8 Guard", "8 Keeper"}));
    EXPECT_EQ(listed(Resource::kTypeSoundBank), (std::vector<std::string>{"18 Steps"}));
    EXPECT_EQ(listed(Resource::kTypeTexture), (std::vector<std::string>{}));
    // The model read for the search is let go again.
    EXPECT_EQ(mf->SearchObjectModel(String("Crate")), nullptr);

    // Object models: the main ones and the registered additional one; the
    // model that exists only on disk is not read just to be listed.
    Array<ObjectModel*> models;
    EXPECT_TRUE(g->SearchReferencedObjectModels(Object::kTypeAll, models, false));
    ASSERT_EQ(models.GetCount(), 3u);
    EXPECT_EQ(models[0], body);
    EXPECT_EQ(models[1], eye);
    EXPECT_EQ(models[2], car);
    EXPECT_FALSE(g->SearchReferencedObjectModels(Object::kTypeAll, models, false)); // nothing new
    EXPECT_EQ(mf->SearchObjectModel(String("Crate")), nullptr);

    g->Release();
    for (ObjectModel* m : {body, eye, car})
        m->Release();
    for (Resource* r : {(Resource*)guard, (Resource*)keeper, (Resource*)steps, (Resource*)walk})
        r->Release();
}

} // namespace
