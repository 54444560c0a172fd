// In editor mode an AI model's scripts may be source text without compiled
// code: the packages and functions their words name are opened for them.
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include "EditionFixture.h"

#include <gtest/gtest.h>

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

TEST_F(SourceScriptPackagesTest, TheWordsOfTheTextOpenTheirPackages)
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
    EXPECT_TRUE(HasMessage("T:2 true")) << (EditionMessages().empty() ? "" : EditionMessages().back());

    // The words of a text, split at anything but letters, digits and '_'.
    StringHashTable<u32> words;
    EXPECT_EQ(Script::FindWordsInText(String("a.b_c(1, x2)--z"), words), 5u);
    EXPECT_TRUE(words.Contains(String("b_c")));
    EXPECT_TRUE(words.Contains(String("1")));
    EXPECT_FALSE(words.Contains(String("a.b_c")));
}

} // namespace
