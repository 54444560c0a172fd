// AIController: one instance per model, lookup by Lua name, stepping only
// enabled instances, copies, and the controller section round trip.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

class AIControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        k->SetHomeDirectory(String((dir.Path() + "/").c_str()));
        mover = NewModel("pkg/Mover", {"speed", "name"});
        guard = NewModel("Guard", {"speed"});
    }
    void TearDown() override
    {
        mover->Release();
        guard->Release();
        Kernel::GetInstance()->Shutdown();
    }
    AIModel* NewModel(const char* name, std::initializer_list<const char*> variables)
    {
        AIModel* m = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
            Resource::kTypeAIModel, String(name)));
        for (const char* v : variables)
            m->AddVariable(String(v));
        return m;
    }
    static AIVariable Number(f32 v)
    {
        AIVariable a;
        a.SetNumberValue(v);
        return a;
    }

    QovTest::TempDir dir;
    AIModel* mover = nullptr;
    AIModel* guard = nullptr;
};

TEST_F(AIControllerTest, OneInstancePerModelFoundByLuaName)
{
    AIController c(static_cast<Object*>(nullptr));
    AIInstance* first = c.AddAIInstance(mover);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(c.AddAIInstance(mover), nullptr);
    EXPECT_EQ(c.AddAIInstance(nullptr), nullptr);
    EXPECT_EQ(c.GetAIInstanceCount(), 1u);
    EXPECT_EQ(first->GetCurrentState(), -1);
    EXPECT_TRUE(first->IsEnabled());
    EXPECT_FALSE(first->IsInitialized());
    EXPECT_EQ(first->GetVariableCount(), 2u);
    EXPECT_EQ(c.GetAIInstance(String("Mover")), first);
    EXPECT_EQ(c.GetAIInstance(String("pkg/Mover")), nullptr);
    c.RemoveAIInstance(mover);
    EXPECT_EQ(c.GetAIInstanceCount(), 0u);
    c.RemoveAIInstanceAt(3);
}

TEST_F(AIControllerTest, OnlyEnabledInstancesAreStepped)
{
    AIController c(static_cast<Object*>(nullptr));
    AIInstance* a = c.AddAIInstance(mover);
    AIInstance* b = c.AddAIInstance(guard);
    b->Enable(false);
    EXPECT_TRUE(c.RunOneFrame(0.016f));
    EXPECT_TRUE(a->IsInitialized());
    EXPECT_FALSE(b->IsInitialized());
    // Activation reaches every instance.
    c.OnObjectActivate();
    EXPECT_TRUE(b->IsInitialized());
    EXPECT_TRUE(c.Reinit());
    EXPECT_FALSE(a->IsInitialized());
}

TEST_F(AIControllerTest, CopyTakesModelsAndInitialValues)
{
    AIController c(static_cast<Object*>(nullptr));
    c.AddAIInstance(mover)->GetInitialValues().Add(String("speed"), Number(5));
    c.AddAIInstance(guard)->GetInitialValues().Add(String("speed"), Number(7));
    AIController copy(static_cast<Object*>(nullptr));
    copy.AddAIInstance(guard);
    ASSERT_TRUE(copy.Copy(c));
    ASSERT_EQ(copy.GetAIInstanceCount(), 2u);
    EXPECT_EQ(copy.GetAIInstanceAt(0)->GetModel(), mover);
    EXPECT_FALSE(copy.GetAIInstanceAt(0)->IsInitialized());
    EXPECT_EQ(copy.GetAIInstanceAt(1)->GetInitialValues().Get(String("speed"))->GetNumberValue(), 7.0f);
    // Live values start from the initial values.
    copy.GetAIInstanceAt(0)->RebuildVariablesMapping();
    u32 index;
    ASSERT_TRUE(mover->GetVariableIndex(String("speed"), index));
    EXPECT_EQ(copy.GetAIInstanceAt(0)->GetVariable(index)->GetNumberValue(), 5.0f);
}

TEST_F(AIControllerTest, SectionRoundTripAndAValueNoLongerDeclared)
{
    AIController c(static_cast<Object*>(nullptr));
    c.AddAIInstance(mover)->GetInitialValues().Add(String("speed"), Number(5));
    c.AddAIInstance(guard)->GetInitialValues().Add(String("speed"), Number(7));
    File file;
    file.OpenForSave("/dev/null", true, 0);
    ASSERT_TRUE(c.Save(file));
    file.SetCursor(0);
    AIController back(static_cast<Object*>(nullptr));
    ASSERT_TRUE(back.Load(file));
    EXPECT_EQ(file.GetCursor(), file.GetStream().GetSize());
    ASSERT_EQ(back.GetAIInstanceCount(), 2u);
    EXPECT_EQ(back.GetAIInstanceAt(0)->GetModel(), mover);
    EXPECT_EQ(back.GetAIInstanceAt(0)->GetInitialValues().Get(String("speed"))->GetNumberValue(), 5.0f);
    EXPECT_EQ(back.GetAIInstanceAt(1)->GetInitialValues().Get(String("speed"))->GetNumberValue(), 7.0f);

    // Mover no longer declares speed: its values stop, Guard's still load.
    mover->RemoveVariable(String("speed"));
    file.SetCursor(0);
    AIController changed(static_cast<Object*>(nullptr));
    ASSERT_TRUE(changed.Load(file));
    ASSERT_EQ(changed.GetAIInstanceCount(), 2u);
    EXPECT_EQ(changed.GetAIInstanceAt(0)->GetInitialValues().GetCount(), 0u);
    EXPECT_EQ(changed.GetAIInstanceAt(1)->GetInitialValues().Get(String("speed"))->GetNumberValue(), 7.0f);
}

} // namespace
