// The scene as a container: identifiers, tags, players, the fast-access
// tables and the walks over them, adding and removing objects and groups.
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <vector>

using namespace Halvane::EngineCore;

namespace ObjectTests {

// Checks how a scene files and owns its objects, and what leaves with them. The fixture holds one
// reference to a scene named "Test" from SetUp to TearDown. Objects from New carry a reference
// that the test must release, while those from the scene's CreateObject belong to the scene alone
// and die when removed. AddObject may assign a new identifier and RestoreObject keeps the one
// already set, so tests that need fixed identifiers use the latter. Tables, tags, groups and the
// active camera are then checked through identifiers, walks and exact reference counts.
class SceneTest : public ObjectFixture
{
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        // Stops here if the base set-up failed, since an assertion there does not end this
        // function.
        ASSERT_FALSE(HasFatalFailure());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Test"));
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        // The scene is released before the base fixture is torn down, the reverse of the set-up
        // order. It is null if SetUp stopped early.
        if (scene)
            scene->Release();
        ObjectFixture::TearDown();
    }
    // Walk with a mask, as identifiers.
    std::vector<u32> Walk(u32 mask) const
    {
        std::vector<u32> ids;
        SceneObjectIterator it(scene);
        // The mask is given only once; the iterator keeps it for the calls that follow.
        for (Object* o = it.GetFirstObject(mask); o; o = it.GetNextObject())
            ids.push_back(o->GetID());
        return ids;
    }

    Scene* scene = nullptr;
};

TEST_F(SceneTest, IdentifiersOnAdding)
{
    Object* o = New(Object::kTypeShape, 5);
    ASSERT_TRUE(scene->AddObject(o));
    EXPECT_EQ(o->GetID(), 1u); // a new identifier, not 5
    EXPECT_EQ(o->GetScene(), scene);
    EXPECT_EQ(o->GetRefCount(), 2u);
    EXPECT_EQ(scene->GetObjectWithID(1), o);

    // An identifier with the top bit set is kept as it is and does not move the counter: next is
    // still 2, the one after o.
    Object* runtime = New(Object::kTypeDummy, 0x80000003u);
    ASSERT_TRUE(scene->AddObject(runtime));
    EXPECT_EQ(runtime->GetID(), 0x80000003u);
    EXPECT_EQ(scene->GetNextObjectID(), 2u);

    Object* zero = New(Object::kTypeDummy);
    EXPECT_FALSE(scene->RestoreObject(zero));
    EXPECT_TRUE(HasWarning("Skipping object with invalid ID"));
    // Emptied so that the check for a silent refusal below does not see the warning just raised.
    Warnings().clear();
    zero->SetID(1);
    EXPECT_FALSE(scene->RestoreObject(zero)); // taken: silently refused
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(zero->GetScene(), nullptr);
    EXPECT_EQ(zero->GetRefCount(), 1u);
    // An object already in the scene is not filed twice.
    EXPECT_FALSE(scene->AddObject(o));
    EXPECT_EQ(scene->GetObjectCount(), 2u);

    // Identifiers are restored out of order, 5 before 3. With the runtime object gone, 1, 3 and 5
    // remain, so the next is 5 + 1 = 6 and the gaps at 2 and 4 are not filled.
    zero->SetID(5);
    ASSERT_TRUE(scene->RestoreObject(zero));
    Object* three = New(Object::kTypeDummy, 3);
    ASSERT_TRUE(scene->RestoreObject(three));
    scene->RemoveObject(runtime, false);
    scene->ComputeNextValidObjectID();
    EXPECT_EQ(scene->GetNextObjectID(), 6u);
    // Only the test's references go here. The three objects still filed live on until
    // RemoveAllObjects.
    for (Object* x : {o, runtime, zero, three})
        x->Release();
    scene->RemoveAllObjects();
    scene->ComputeNextValidObjectID();
    EXPECT_EQ(scene->GetNextObjectID(), 1u);
}

TEST_F(SceneTest, CreateObjectLeavesTheSceneTheOnlyReference)
{
    Object* o = scene->CreateObject(Object::kTypeCamera | Object::kTypeSensor);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetRefCount(), 1u);
    EXPECT_EQ(o->GetID(), 1u);
    const u32 used = factory->GetPoolUsedCount();
    // The scene held the only reference, so removal destroys the object and returns its place in
    // the pool. The pointer must not be used after this.
    EXPECT_TRUE(scene->RemoveObject(o, false));
    EXPECT_EQ(factory->GetPoolUsedCount(), used - 1);
    // Removing it again: a warning with its identifier.
    Object* stray = New(Object::kTypeDummy, 0x2a);
    EXPECT_FALSE(scene->RemoveObject(stray, false));
    EXPECT_TRUE(HasWarning("Trying to remove an object which is not in the scene (ID:2a)"));
    EXPECT_FALSE(scene->RemoveObject(nullptr, false));
    stray->Release();
}

TEST_F(SceneTest, WalksByMaskAreInIdentifierOrder)
{
    // Addresses ascend with creation; identifiers are given in reverse so
    // that an order by address would show.
    Object* shapes[3];
    for (int i = 0; i < 3; ++i)
        shapes[i] = New(Object::kTypeShape);
    for (int i = 0; i < 3; ++i)
    {
        // Gives 30, 20 and 10 in order of creation.
        shapes[i]->SetID(30 - 10 * i);
        ASSERT_TRUE(scene->RestoreObject(shapes[i]));
        shapes[i]->Release();
    }
    Object* sensor = New(Object::kTypeSensor, 15);
    Object* dummy = New(Object::kTypeDummy, 25);
    Object* both = New(Object::kTypeShape | Object::kTypeLight, 5);
    for (Object* o : {sensor, dummy, both})
    {
        ASSERT_TRUE(scene->RestoreObject(o));
        o->Release();
    }
    // Object 5 is both shape and light, so it appears among the shapes as well as in the walk over
    // lights below.
    EXPECT_EQ(Walk(Object::kTypeShape), (std::vector<u32>{5, 10, 20, 30}));
    EXPECT_EQ(Walk(Object::kTypeShape | Object::kTypeSensor), (std::vector<u32>{5, 10, 15, 20, 30}));
    // A zero mask finds the object that has no type bits, the dummy.
    EXPECT_EQ(Walk(0), (std::vector<u32>{25}));
    // Object 5 matches two bits of this mask but is visited once, and the dummy is included.
    EXPECT_EQ(Walk(Object::kTypeAll), (std::vector<u32>{5, 10, 15, 20, 25, 30}));
    EXPECT_EQ(Walk(Object::kTypeLight), (std::vector<u32>{5}));
    EXPECT_EQ(scene->SearchObjectCount(Object::kTypeShape), 4u);
    EXPECT_FALSE(scene->ContainsObjectsOfType(Object::kTypeCamera));

    // Tables follow changes of the bits while the object is in the scene.
    dummy->CreateAttributes(Object::kTypeShape);
    both->DestroyAttributes(Object::kTypeShape);
    EXPECT_EQ(Walk(Object::kTypeShape), (std::vector<u32>{10, 20, 25, 30}));
    ASSERT_TRUE(sensor->CreateNAVController());
    ASSERT_TRUE(dummy->CreateAIController());
    EXPECT_EQ(scene->GetFastAccessTable(Scene::kTableNavController).GetCount(), 1u);
    EXPECT_EQ(scene->GetFastAccessTable(Scene::kTableAIController).GetValueAt(0), dummy);
    sensor->DestroyNAVController();
    EXPECT_EQ(scene->GetFastAccessTable(Scene::kTableNavController).GetCount(), 0u);
    // Removal must take the object out of each table it is in, here both the shapes and the AI
    // controllers.
    EXPECT_TRUE(scene->RemoveObject(dummy, false));
    EXPECT_EQ(scene->GetFastAccessTable(Scene::kTableAIController).GetCount(), 0u);
    EXPECT_EQ(Walk(Object::kTypeShape), (std::vector<u32>{10, 20, 30}));
}

TEST_F(SceneTest, TagsHoldTheirObjects)
{
    Object* seven = New(Object::kTypeDummy, 7);
    Object* eight = New(Object::kTypeDummy, 8);
    ASSERT_TRUE(scene->RestoreObject(seven));
    ASSERT_TRUE(scene->RestoreObject(eight));
    EXPECT_TRUE(scene->AddObjectTag(String("door"), 7));
    // Giving an object a tag it already has succeeds but takes no second reference, hence the
    // count of 3 below.
    EXPECT_TRUE(scene->AddObjectTag(String("door"), 7));
    EXPECT_EQ(seven->GetRefCount(), 3u); // creator, scene, one tag
    // A tag names one object at a time, so a second object is refused and the first keeps it.
    EXPECT_FALSE(scene->AddObjectTag(String("door"), 8));
    EXPECT_TRUE(HasWarning("Tag 'door' already in use"));
    EXPECT_FALSE(scene->AddObjectTag(String("nobody"), 99));
    // A second tag on the same object takes a reference of its own, making 4.
    EXPECT_TRUE(scene->AddObjectTag(String("exit"), 7));
    ASSERT_NE(scene->GetObjectTag(seven), nullptr);
    EXPECT_EQ(*scene->GetObjectTag(seven), String("door")); // its first tag

    // Removing the object removes its tag, which is then free.
    EXPECT_TRUE(scene->RemoveObject(seven, false));
    EXPECT_EQ(scene->GetTaggedObject(String("door")), nullptr);
    EXPECT_TRUE(scene->AddObjectTag(String("door"), 8));
    EXPECT_EQ(scene->GetTaggedObject(String("door")), eight);
    EXPECT_TRUE(scene->RemoveObjectTag(String("exit")));
    EXPECT_EQ(seven->GetRefCount(), 1u);
    EXPECT_FALSE(scene->RemoveObjectTag(String("exit")));
    seven->Release();
    eight->Release();
}

TEST_F(SceneTest, GroupsEnterAndLeaveWithTheirChildren)
{
    Object* group = New(Object::kTypeGroup);
    Object* a = New(Object::kTypeShape);
    Object* b = New(Object::kTypeDummy);
    // The group takes its own reference to each child, so the test can release its own and leave
    // the children to the group.
    group->AddSubObject(a);
    group->AddSubObject(b);
    a->Release();
    b->Release();
    ASSERT_TRUE(scene->AddObject(group));
    // The group is numbered first, then its children in the order they were added.
    EXPECT_EQ(group->GetID(), 1u);
    EXPECT_EQ(a->GetID(), 2u);
    EXPECT_EQ(b->GetID(), 3u);
    EXPECT_EQ(a->GetScene(), scene);
    // Counts the two children but not the group itself.
    EXPECT_EQ(scene->SearchInGroupObjectCount(Object::kTypeAll), 2u);

    // Recursive removal: the children leave the scene but stay children.
    a->AddRef();
    ASSERT_TRUE(scene->RemoveObject(group, true));
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_EQ(a->GetScene(), nullptr);
    EXPECT_EQ(a->GetParent(), group);

    // Without recursion they stay in the scene without a parent.
    ASSERT_TRUE(scene->AddObject(group));
    EXPECT_EQ(scene->GetObjectCount(), 3u);
    ASSERT_TRUE(scene->RemoveObject(group, false));
    EXPECT_EQ(scene->GetObjectCount(), 2u);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(a->GetScene(), scene);
    EXPECT_FALSE(a->GetFlags() & Object::kFlagHasParent);
    // The scene has already let go of the group, so this is its last reference.
    group->Release();
    a->Release();

    // A child added to a group in the scene joins the scene.
    Object* g2 = scene->CreateObject(Object::kTypeGroup);
    Object* c = New(Object::kTypeDummy);
    ASSERT_TRUE(g2->AddSubObject(c));
    EXPECT_EQ(c->GetScene(), scene);
    c->Release();
    EXPECT_EQ(c->GetRefCount(), 2u); // scene and parent link
}

TEST_F(SceneTest, RemoveAllObjectsEmptiesTablesAndReleasesTheCamera)
{
    Object* camera = New(Object::kTypeCamera);
    Object* shape = New(Object::kTypeShape);
    ASSERT_TRUE(scene->AddObject(camera));
    ASSERT_TRUE(scene->AddObject(shape));
    scene->AddObjectTag(String("cam"), camera->GetID());
    scene->SetActiveCamera(camera);
    // The four holders are the test, the scene, the tag and the active camera slot. All but the
    // test's must be given back by the removal.
    EXPECT_EQ(camera->GetRefCount(), 4u);
    scene->RemoveAllObjects();
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
    EXPECT_EQ(camera->GetRefCount(), 1u);
    EXPECT_EQ(shape->GetRefCount(), 1u);
    // Numbering starts again once the scene is empty.
    EXPECT_EQ(scene->GetNextObjectID(), 1u);
    for (u32 t = 0; t < Scene::kFastAccessTableCount; ++t)
        EXPECT_EQ(scene->GetFastAccessTable(t).GetCount(), 0u) << t;
    EXPECT_EQ(Walk(Object::kTypeCamera), std::vector<u32>{});
    camera->Release();
    shape->Release();
}

TEST_F(SceneTest, TemporaryObjectsAndPlayers)
{
    Object* kept = scene->CreateObject(Object::kTypeShape);
    Object* temp = scene->CreateObject(Object::kTypeShape);
    temp->AddFlags(Object::kFlagTemporary);
    Object* runtime = New(Object::kTypeDummy, 0x80000001u);
    ASSERT_TRUE(scene->AddObject(runtime));
    runtime->Release();
    // An object counts as temporary by its flag or by an identifier with the top bit set, so temp
    // and runtime make 2 and only kept can be saved.
    EXPECT_EQ(scene->SearchTemporaryObjectCount(Object::kTypeAll), 2u);
    EXPECT_EQ(scene->SearchSaveableObjectCount(Object::kTypeAll), 1u);
    EXPECT_TRUE(scene->RemoveAllTemporaryObjects());
    EXPECT_EQ(scene->GetObjectCount(), 1u);
    EXPECT_EQ(scene->GetObjectWithID(kept->GetID()), kept);

    // Players are kept sorted and without duplicates: adding 9, 2, 9 leaves 2 and 9.
    scene->AddPlayer(9);
    scene->AddPlayer(2);
    scene->AddPlayer(9);
    EXPECT_EQ(scene->GetPlayers().GetCount(), 2u);
    EXPECT_EQ(scene->GetPlayers()[0], 2u);
    EXPECT_TRUE(scene->HasPlayer(9));
    scene->RemovePlayer(9);
    EXPECT_FALSE(scene->HasPlayer(9));
    scene->Clear();
    EXPECT_EQ(scene->GetPlayers().GetCount(), 0u);
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_FALSE(scene->IsLoaded());
}

TEST_F(SceneTest, IntegrityRepairsIdentifiers)
{
    Object* o = New(Object::kTypeDummy, 4);
    ASSERT_TRUE(scene->RestoreObject(o));
    // The scene filed the object under 4, so its own identifier now disagrees with its key.
    o->SetID(6);
    EXPECT_FALSE(scene->CheckIntegrity(false));
    EXPECT_TRUE(HasWarning("Found bad object SceneID, problem not corrected"));
    // The repair trusts the key: the object gets 4 back and is not filed again under 6.
    EXPECT_TRUE(scene->CheckIntegrity(true));
    EXPECT_EQ(o->GetID(), 4u);
    EXPECT_TRUE(scene->CheckIntegrity(false));
    o->Release();
}

TEST_F(SceneTest, ReinitAndClear)
{
    Object* a = scene->CreateObject(Object::kTypeShape);
    Object* b = scene->CreateObject(Object::kTypeDummy);
    a->CreateNAVController();
    b->CreateSoundController();
    // Recording starts after the controllers are made, so that the list holds only what Reinit
    // calls.
    RecordCalls();
    scene->Reinit();
    // Controllers of the objects come first, then the scene's managers.
    const std::vector<std::string> reinit = {"NAVController::Reinit", "SoundController::Reinit",
                                             "SceneDynamicsManager::Reinit", "SceneSoundManager::Reinit"};
    EXPECT_EQ(Calls(), reinit);

    // Clearing forgets the scene as the one drawn on the main target.
    // (Loading reads the scene file; SceneFileTest covers the loaded flag.)
    Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(scene);
    Calls().clear();
    scene->Clear();
    EXPECT_EQ(Kernel::GetInstance()->GetSceneToRenderOnMainRenderTarget(), nullptr);
    EXPECT_FALSE(scene->IsLoaded());
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    // Objects that leave a scene restart their controllers.
    const std::vector<std::string> clear = {"SceneLightmapManager::Clear", "SceneNavigationManager::Clear",
                                            "SceneSectorManager::Clear",   "SceneSoundManager::Clear",
                                            "NAVController::Reinit",       "SoundController::Reinit",
                                            "SceneDynamicsManager::Clear"};
    EXPECT_EQ(Calls(), clear);
}

} // namespace ObjectTests

namespace ObjectTests {

// The physics manager's own record is the single byte 1; reading one back
// consumes that byte and changes nothing.
TEST_F(SceneTest, DynamicsManagerRecordIsOneByte)
{
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    ASSERT_NE(dynamics, nullptr);
    File f;
    // The record is checked in the file's memory stream, so nothing needs to reach the disk.
    ASSERT_TRUE(f.OpenForSave("/dev/null", true, 0));
    ASSERT_TRUE(dynamics->Save(f));
    ASSERT_EQ(f.GetStream().GetSize(), 1u);
    EXPECT_EQ(f.GetStream().GetData()[0], 1);
    // A marker right after the record. If Load took more or less than one byte, the read below
    // would not give 42.
    f << (u8)42;
    f.SetCursor(0);
    ASSERT_TRUE(dynamics->Load(f));
    u8 next = 0;
    f >> next;
    EXPECT_EQ(next, 42);
    SceneDynamicsManager::PrintODEConfiguration();
    // The physics world lists no resource, even among others.
    Array<ResourceRef, 0> list;
    // With an entry already in the list, the check shows that the search reports only what it
    // finds itself and leaves the list alone.
    list.Add(ResourceRef(Resource::kTypeTexture, String("Sky")));
    EXPECT_FALSE(dynamics->SearchReferencedResources(Resource::kTypeAll, list, false));
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST_F(SceneTest, OptimizeLeavesTheSceneAsItIs)
{
    Object* o = scene->CreateObject(Object::kTypeShape);
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(scene->AddObjectTag(String("t"), o->GetID()));
    scene->Optimize();
    EXPECT_EQ(scene->GetObjectCount(), 1u);
    // The first object of a new scene gets identifier 1, and optimizing must not renumber it.
    EXPECT_EQ(scene->GetObjectWithID(1), o);
    EXPECT_EQ(scene->GetTaggedObject(String("t")), o);
}

} // namespace ObjectTests
