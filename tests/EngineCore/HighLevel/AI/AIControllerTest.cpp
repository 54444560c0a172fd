// AIController: one instance per model, lookup by Lua name, stepping only
// enabled instances, copies, and the controller section round trip.
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

// Drives an AIController through adding, stepping, copying, saving and loading instances of small
// models built by the fixture. SetUp starts the kernel in editor mode and makes two models, Mover
// and Guard, which the tests attach to controllers local to their bodies, so those controllers are
// gone before TearDown releases the models. Initial values are stored per instance by variable
// name, while live values are reached by the index the model gives. SaveAndLoad passes a
// controller's section through one File, which a test can rewind and load again.
class AIControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The kernel has to be running before NewModel, which gets its models from the kernel's
        // resource factory.
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModeEditor));
        k->SetHomeDirectory(String((dir.Path() + "/").c_str()));
        mover = NewModel("pkg/Mover", {"speed", "name"});
        guard = NewModel("Guard", {"speed"});
    }
    void TearDown() override
    {
        // The models came from the kernel's factory, so they are released while the kernel is
        // still up.
        mover->Release();
        guard->Release();
        Kernel::GetInstance()->Shutdown();
    }
    // The caller has to Release the model it gets. The variables are declared here without initial
    // values.
    AIModel* NewModel(const char* name, std::initializer_list<const char*> variables)
    {
        AIModel* m = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
            Resource::kTypeAIModel, String(name)));
        for (const char* v : variables)
            m->AddVariable(String(v));
        return m;
    }
    // c saved into an in-memory file and loaded back into back, from the
    // start of the file (which stays for further loads).
    static bool SaveAndLoad(const AIController& c, File& file, AIController& back)
    {
        file.OpenForSave("/dev/null", true, 0);
        if (!c.Save(file))
            return false;
        // Saving leaves the cursor at the end of what was written, so loading needs it back at the
        // start.
        file.SetCursor(0);
        return back.Load(file);
    }
    static AIVariable Number(f32 v)
    {
        AIVariable a;
        a.SetNumberValue(v);
        return a;
    }

    // As a member, the directory outlives TearDown, so the kernel's home is still there during
    // Shutdown.
    QovTest::TempDir dir;
    AIModel* mover = nullptr;
    AIModel* guard = nullptr;
};

TEST_F(AIControllerTest, OneInstancePerModelFoundByLuaName)
{
    // The cast gives the null an Object* type: the controller is built without an owning object.
    AIController c(static_cast<Object*>(nullptr));
    AIInstance* first = c.AddAIInstance(mover);
    ASSERT_NE(first, nullptr);
    // A duplicate or null model yields null and leaves the count at 1, so a caller has to check
    // the result.
    EXPECT_EQ(c.AddAIInstance(mover), nullptr);
    EXPECT_EQ(c.AddAIInstance(nullptr), nullptr);
    EXPECT_EQ(c.GetAIInstanceCount(), 1u);
    EXPECT_EQ(first->GetCurrentState(), -1);
    EXPECT_TRUE(first->IsEnabled());
    EXPECT_FALSE(first->IsInitialized());
    EXPECT_EQ(first->GetVariableCount(), 2u);
    // The Lua name is the last part of the resource name: "pkg/Mover" is found as "Mover" and not
    // by its full path.
    EXPECT_EQ(c.GetAIInstance(String("Mover")), first);
    EXPECT_EQ(c.GetAIInstance(String("pkg/Mover")), nullptr);
    c.RemoveAIInstance(mover);
    EXPECT_EQ(c.GetAIInstanceCount(), 0u);
    // The controller is empty here, so index 3 is out of range and the call has to tolerate it.
    c.RemoveAIInstanceAt(3);
}

TEST_F(AIControllerTest, OnlyEnabledInstancesAreStepped)
{
    AIController c(static_cast<Object*>(nullptr));
    AIInstance* a = c.AddAIInstance(mover);
    AIInstance* b = c.AddAIInstance(guard);
    b->Enable(false);
    // Stepping an enabled instance for the first time also initialises it, which is how the test
    // tells who was stepped.
    EXPECT_TRUE(c.RunOneFrame(0.016f));
    EXPECT_TRUE(a->IsInitialized());
    EXPECT_FALSE(b->IsInitialized());
    // Activation reaches every instance.
    c.OnObjectActivate();
    EXPECT_TRUE(b->IsInitialized());
    // Reinit clears the initialised mark rather than initialising at once; a later step does that.
    EXPECT_TRUE(c.Reinit());
    EXPECT_FALSE(a->IsInitialized());
}

TEST_F(AIControllerTest, CopyTakesModelsAndInitialValues)
{
    AIController c(static_cast<Object*>(nullptr));
    c.AddAIInstance(mover)->GetInitialValues().Add(String("speed"), Number(5));
    c.AddAIInstance(guard)->GetInitialValues().Add(String("speed"), Number(7));
    AIController copy(static_cast<Object*>(nullptr));
    // The target already holds Guard, yet ends with two instances and Mover first: Copy replaces
    // its contents instead of appending to them.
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
    AIController back(static_cast<Object*>(nullptr));
    ASSERT_TRUE(SaveAndLoad(c, file, back));
    // The cursor at the end of the stream shows that Load read exactly as many bytes as Save
    // wrote.
    EXPECT_EQ(file.GetCursor(), file.GetStream().GetSize());
    ASSERT_EQ(back.GetAIInstanceCount(), 2u);
    EXPECT_EQ(back.GetAIInstanceAt(0)->GetModel(), mover);
    EXPECT_EQ(back.GetAIInstanceAt(0)->GetInitialValues().Get(String("speed"))->GetNumberValue(), 5.0f);
    EXPECT_EQ(back.GetAIInstanceAt(1)->GetInitialValues().Get(String("speed"))->GetNumberValue(), 7.0f);

    // Mover no longer declares speed: its values stop, Guard's still load.
    mover->RemoveVariable(String("speed"));
    // The bytes are still those saved while Mover declared speed, so this load meets a value whose
    // variable is gone.
    file.SetCursor(0);
    AIController changed(static_cast<Object*>(nullptr));
    ASSERT_TRUE(changed.Load(file));
    ASSERT_EQ(changed.GetAIInstanceCount(), 2u);
    EXPECT_EQ(changed.GetAIInstanceAt(0)->GetInitialValues().GetCount(), 0u);
    EXPECT_EQ(changed.GetAIInstanceAt(1)->GetInitialValues().Get(String("speed"))->GetNumberValue(), 7.0f);
}

// A stored table is loaded whole into a variable of the declaration's type:
// none of the declaration's own elements comes before it.
TEST_F(AIControllerTest, AStoredTableReplacesTheDeclaredElements)
{
    AIModel* walker = NewModel("Walker", {"path", "label"});
    u32 path, label;
    ASSERT_TRUE(walker->GetVariableIndex(String("path"), path));
    ASSERT_TRUE(walker->GetVariableIndex(String("label"), label));
    AIVariableArray declared;
    // The declaration holds {1, 2} and the instance will store {7}. Loading has to give {7}, one
    // element, and not {1, 2, 7}.
    declared.Add(Number(1));
    declared.Add(Number(2));
    walker->SetVariableTableInitValue(path, declared);
    walker->SetVariableStringInitValue(label, String("start"));

    AIController c(static_cast<Object*>(nullptr));
    AIVariable stored;
    AIVariableArray elements;
    elements.Add(Number(7));
    stored.SetTableValue(elements);
    AIInstance* instance = c.AddAIInstance(walker);
    instance->GetInitialValues().Add(String("path"), stored);
    // A value stored as another type than the declared one keeps its own.
    instance->GetInitialValues().Add(String("label"), Number(3));
    File file;
    AIController back(static_cast<Object*>(nullptr));
    ASSERT_TRUE(SaveAndLoad(c, file, back));
    ASSERT_EQ(back.GetAIInstanceCount(), 1u);
    const AIVariable* loaded = back.GetAIInstanceAt(0)->GetInitialValues().Get(String("path"));
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->GetTableValue(), nullptr);
    ASSERT_EQ(loaded->GetTableValue()->GetCount(), 1u);
    EXPECT_EQ((*loaded->GetTableValue())[0].GetNumberValue(), 7.0f);
    const AIVariable* number = back.GetAIInstanceAt(0)->GetInitialValues().Get(String("label"));
    ASSERT_NE(number, nullptr);
    // label is declared as a string starting at "start", but the number 3 stored for it comes back
    // as a number.
    EXPECT_EQ(number->GetType(), AIVariable::kTypeNumber);
    EXPECT_EQ(number->GetNumberValue(), 3.0f);
    // The live variable starts from the loaded table.
    back.GetAIInstanceAt(0)->RebuildVariablesMapping();
    EXPECT_EQ(back.GetAIInstanceAt(0)->GetVariable(path)->GetTableValue()->GetCount(), 1u);
    // Both controllers live to the end of the test, after walker is released, so their instances
    // of it have to go first.
    c.RemoveAIInstance(walker);
    back.RemoveAIInstance(walker);
    walker->Release();
}

// A native model's object per instance: made once, at the instance's first
// initialisation, and deleted with the instance.
struct NativeCounts
{
    int made = 0;
    int deleted = 0;
    AIInstance* owner = nullptr;
} gNative;

struct NativeModel : QovX::AIModel
{
    // Overrides the base destructor, so deletion through a QovX::AIModel pointer is counted too.
    ~NativeModel() override { ++gNative.deleted; }
};

// Ownership of the new object passes to the instance, which deletes it.
QovX::AIModel* MakeNative(AIInstance* instance)
{
    ++gNative.made;
    gNative.owner = instance;
    return new NativeModel;
}

TEST_F(AIControllerTest, TheNativeConstructorRunsOnceAndItsObjectGoesWithTheInstance)
{
    // The counts are global and may hold values from an earlier run, so they start again from
    // zero.
    gNative = NativeCounts();
    guard->SetNativeInstanceConstructor(&MakeNative);
    {
        AIController c(static_cast<Object*>(nullptr));
        AIInstance* a = c.AddAIInstance(guard);
        AIInstance* b = c.AddAIInstance(mover);
        // Adding an instance does not call the constructor; the first step does, when it
        // initialises the instance.
        EXPECT_EQ(a->GetNativeData(), nullptr);
        EXPECT_TRUE(c.RunOneFrame(0.016f));
        ASSERT_TRUE(a->IsInitialized());
        EXPECT_EQ(gNative.made, 1);
        EXPECT_EQ(gNative.owner, a);
        ASSERT_NE(a->GetNativeData(), nullptr);
        // Mover has no constructor set, so its instance is initialised without a native object.
        EXPECT_EQ(b->GetNativeData(), nullptr);
        // A second initialisation keeps the object it has.
        QovX::AIModel* first = a->GetNativeData();
        EXPECT_TRUE(c.Reinit());
        EXPECT_TRUE(c.RunOneFrame(0.016f));
        EXPECT_EQ(gNative.made, 1);
        EXPECT_EQ(a->GetNativeData(), first);
        EXPECT_EQ(gNative.deleted, 0);
        c.RemoveAIInstance(guard);
        EXPECT_EQ(gNative.deleted, 1);
        // This is a new instance of the same model, so it gets an object of its own and made rises
        // to 2.
        c.AddAIInstance(guard);
        c.RunOneFrame(0.016f);
        EXPECT_EQ(gNative.made, 2);
    }
    // The first object went with RemoveAIInstance and the second with the controller that still
    // held its instance.
    EXPECT_EQ(gNative.deleted, 2);
    guard->SetNativeInstanceConstructor(nullptr);
}

} // namespace
