// In editor mode an AI model's scripts may be source text without compiled
// code: only compiled code is scanned for the packages a model uses, so such
// a model opens none and its calls into them find nil.
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include "EditionFixture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

using namespace Halvane::EngineCore;
using namespace QovTest;

namespace {

class SourceScriptPackagesTest : public EditionFixture
{
protected:
    void TearDown() override
    {
        if (game)
        {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        if (model)
            model->Release();
        EditionFixture::TearDown();
    }
    Game* game = nullptr;
    AIModel* model = nullptr;
};

TEST_F(SourceScriptPackagesTest, SourceTextOpensNoPackage)
{
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
    model = static_cast<AIModel*>(
        k->GetResourceFactory()->CreatePersistantResource(Resource::kTypeAIModel, String("Source")));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->AddHandler(String("onInit"), String(""), false, String("T"), String("")));
    model->GetHandler(String("onInit"))
        ->GetScript()
        ->SetText(String("function Source.onInit ( ) log.message ( \"T:\", math.abs ( -2 ), \" \", "
                         "math.kPi > 3 ) end"));
    model->GetHandler(String("onInit"))->SetFlags(0);
    game->AddPlayerMainAIModel(model);
    ASSERT_TRUE(game->Run());
    ASSERT_TRUE(game->RunOneFrame());
    // The model ran (its onInit is in its table) but named no package.
    EXPECT_TRUE(game->GetAIStack()->IsAIModelRegistered(model));
    EXPECT_FALSE(HasMessage("T:2 true"));
    EXPECT_EQ(model->GetAPIFunctionsDependencies().GetCount(), 0u);
    EXPECT_EQ(model->GetAPIConstantsDependencies().GetCount(), 0u);
    lua_State* L = game->GetAIStack()->GetLuaState();
    for (const char* package : {"log", "math"})
    {
        lua_getglobal(L, package);
        EXPECT_TRUE(lua_isnil(L, -1)) << package;
        lua_pop(L, 1);
    }
    lua_getglobal(L, "Source");
    ASSERT_TRUE(lua_istable(L, -1));
    lua_getfield(L, -1, "onInit");
    EXPECT_TRUE(lua_isfunction(L, -1));
    lua_pop(L, 2);
}

} // namespace
