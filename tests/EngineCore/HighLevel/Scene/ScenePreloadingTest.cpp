// Preloading a scene's resources through the game's frame, one per frame
// from the end of the scene file's list; the status and its cap; and the
// scene's queries: resources and their name filters, the bounding sphere,
// name searches in the player and in editor mode and the naming rule.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Drives scene preloading and scene queries through a real kernel and judges the outcome mostly by
// reference counts: a test holds one reference to each resource it makes, so a count of 2 means
// the preloader or the scene has taken its own. Preloading tests first put a scene file on disk,
// saved by a scene or written field by field, then fetch that scene by name and step through its
// list. Query tests build a temporary scene in memory instead. The fixture owns the game and the
// resources until TearDown, while scenes are released by the tests themselves.
class ScenePreloadingTest : public QovTest::KernelFixture
{
protected:
    // The kernel goes down last, because the game and the resources came from its factories and
    // must be released while it still runs.
    void TearDown() override
    {
        if (game)
            game->Release();
        for (Resource* r : resources)
            r->Release();
        KernelFixture::TearDown();
    }
    // T has to fit the type number, since the cast is unchecked. The reference is recorded in
    // creation order, so a test can address a resource by index; a failed creation returns null
    // and records nothing.
    template <class T> T* Persistent(u32 type, const char* name)
    {
        Resource* r = Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(type, String(name));
        if (r)
            resources.push_back(r);
        return static_cast<T*>(r);
    }
    // Saves and runs a game "Demo" that references the scene "Level1".
    void RunGame()
    {
        // A failed ASSERT in here only leaves this helper, not the calling test, so the caller has
        // to check HasFatalFailure() afterwards.
        MakeFolder("Games");
        Game* g = nullptr;
        ASSERT_TRUE(Memory::Alloc<Game>(g, true, __FILE__, __LINE__, 0));
        g->SetName(String("Demo"));
        ASSERT_TRUE(g->AddReferencedScene(String("Level1"), 0));
        ASSERT_TRUE(g->Save());
        // The game built by hand is let go before the same name is asked of the factory; the
        // fixture then owns just the reference GetGame returns.
        g->Release();
        game = Kernel::GetInstance()->GetGameFactory()->GetGame(String("Demo"));
        ASSERT_NE(game, nullptr);
        ASSERT_TRUE(game->Run());
    }

    Game* game = nullptr;
    std::vector<Resource*> resources;
};

TEST_F(ScenePreloadingTest, OneResourcePerFrameFromTheEndOfTheList)
{
    // The scene's list: the music, then the background and three sky-box
    // faces in the order -X, +X, -Y.
    GFXTexture* t[4] = {Persistent<GFXTexture>(Resource::kTypeTexture, "Back"),
                        Persistent<GFXTexture>(Resource::kTypeTexture, "Left"),
                        Persistent<GFXTexture>(Resource::kTypeTexture, "Right"),
                        Persistent<GFXTexture>(Resource::kTypeTexture, "Down")};
    SNDMusic* music = Persistent<SNDMusic>(Resource::kTypeMusic, "Tune");
    for (Resource* r : resources)
        ASSERT_NE(r, nullptr);
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Level1"));
    scene->SetBackgroundTexture(t[0]);
    scene->SetSkyBoxTextureNegativeX(t[1]);
    scene->SetSkyBoxTexturePositiveX(t[2]);
    scene->SetSkyBoxTextureNegativeY(t[3]);
    scene->GetSoundManager()->AddReferencedMusic(music);
    ASSERT_TRUE(scene->Save());
    // Clearing drops the references the setters took. With every texture back at 1, a later count
    // of 2 can only come from preloading.
    scene->Clear();
    for (GFXTexture* x : t)
        ASSERT_EQ(x->GetRefCount(), 1u);

    RunGame();
    ASSERT_FALSE(HasFatalFailure());
    // The game refers to the very scene object this test holds, not to a second copy, so the test
    // can give up its reference and go on using the pointer while the game lives.
    ASSERT_EQ(game->GetReferencedScene(String("Level1")), scene);
    scene->Release();
    // -1 means that no preloading has been started, which keeps it apart from 0, started with
    // nothing taken yet.
    EXPECT_EQ(game->GetCurrentPlayerScenePreloadingStatus(), -1.0f);
    ASSERT_TRUE(game->StartCurrentPlayerScenePreloading(scene));
    // Four textures and one music, so each resource taken moves the status by 1/5.
    EXPECT_EQ(scene->GetPreloadingQueueCount(), 5u);
    EXPECT_EQ(game->GetCurrentPlayerScenePreloadingStatus(), 0.0f);

    // The textures come first, the last listed first, one per frame; the
    // music's file is read in the background before the music is taken.
    Kernel* k = Kernel::GetInstance();
    // Holds each status once, when it changes. Frames spent waiting for the music's file repeat
    // 0.8 and add nothing, so the final comparison doesn't depend on how long the read takes.
    std::vector<f32> seen;
    // The frame count is only a bound: the file manager's worker may be
    // slow to be scheduled, so the frames leave it room to run.
    for (int frame = 0; frame < 100000 && game->GetCurrentPlayerScenePreloadingStatus() < 1.0f; ++frame)
    {
        ASSERT_TRUE(k->RunOneFrame());
        // Frames 0 to 3 take the four textures and need no wait. From frame 4 on only the music is
        // left, and the short sleep gives the reading thread time to finish.
        if (frame >= 4)
            usleep(200);
        const f32 status = game->GetCurrentPlayerScenePreloadingStatus();
        if (seen.empty() || seen.back() != status)
            seen.push_back(status);
        // One frame in, the last texture listed has its second reference and the first one listed
        // doesn't, which pins down both the direction and the pace.
        if (frame == 0)
        {
            EXPECT_EQ(t[3]->GetRefCount(), 2u);
            EXPECT_EQ(t[0]->GetRefCount(), 1u);
        }
    }
    EXPECT_EQ(seen, (std::vector<f32>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
    EXPECT_EQ(scene->GetPreloadedResourceCount(), 5u);
    // One reference is the test's, the other is held by the preloaded list until the scene loads.
    EXPECT_EQ(music->GetRefCount(), 2u);

    // Loading lets the preloaded references go: the scene holds its own.
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(scene->GetPreloadedResourceCount(), 0u);
    // Still 2, but the second reference is now the scene's own, as its background texture.
    EXPECT_EQ(t[0]->GetRefCount(), 2u);
    EXPECT_EQ(scene->GetPreloadingStatus(), 1.0f);
    // A loaded scene has nothing left to preload: the status stays at 1 and a new start is
    // refused.
    EXPECT_FALSE(scene->StartPreloading());
}

TEST_F(ScenePreloadingTest, StatusIsCappedAndStoppingReleasesWhatWasTaken)
{
    // A list of 200 textures written by hand.
    MakeFolder("Scenes");
    File f;
    ASSERT_TRUE(f.OpenForSave((home + "Scenes/Many.scn").c_str(), true, 0));
    f << String("NcP") << (u8)34;
    // The resource list is a section holding a count, then for each entry a type byte and a name.
    // The entries must be written between the begin and end calls to belong to the section.
    f.BeginWriteSection();
    f << (u32)200;
    for (int i = 0; i < 200; ++i)
    {
        const std::string name = "T" + std::to_string(i);
        // The textures exist before the scene is stepped, so every step can take one at once and
        // the status depends on the number of steps alone.
        ASSERT_NE(Persistent<GFXTexture>(Resource::kTypeTexture, name.c_str()), nullptr);
        f << (u8)Resource::kTypeTexture << String(name.c_str());
    }
    f.EndWriteSection();
    ASSERT_TRUE(f.Close());

    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Many"));
    ASSERT_TRUE(scene->StartPreloading());
    // One of 200 taken: 1 / 200 = 0.005.
    EXPECT_EQ(scene->StepPreloading(), 0.005f);
    // 99 more steps make 100 in all, so the status is 100 / 200 = 0.5. Taken from the end, those
    // are T199 down to T100, and T99 is the next in line.
    for (int i = 1; i < 100; ++i)
        scene->StepPreloading();
    EXPECT_EQ(scene->GetPreloadingStatus(), 0.5f);
    EXPECT_EQ(resources[199]->GetRefCount(), 2u);
    EXPECT_EQ(resources[100]->GetRefCount(), 2u);
    EXPECT_EQ(resources[99]->GetRefCount(), 1u);
    // Another 99 steps bring the total to 199. The plain quotient would be 0.995, but the status
    // is held at 0.99 while a resource is still waiting, so rounding can't make it look finished.
    for (int i = 100; i < 199; ++i)
        scene->StepPreloading();
    EXPECT_EQ(scene->GetPreloadingStatus(), 0.99f);

    // Stopping empties the queue and gives back the references already taken. With nothing pending
    // the status reads 1, so 1 alone doesn't prove that the resources are held.
    scene->StopPreloading();
    EXPECT_EQ(scene->GetPreloadingQueueCount(), 0u);
    EXPECT_EQ(resources[199]->GetRefCount(), 1u);
    EXPECT_EQ(scene->GetPreloadingStatus(), 1.0f);
    scene->Release();
}

TEST_F(ScenePreloadingTest, NamesThatAreNotRelativePathsAreDropped)
{
    MakeFolder("Scenes");
    File f;
    ASSERT_TRUE(f.OpenForSave((home + "Scenes/Odd.scn").c_str(), true, 0));
    f << String("NcP") << (u8)34;
    f.BeginWriteSection();
    // Only "Good" may be queued: two names climb out through "..", one of them from the middle of
    // the path, and one is absolute. A rejected name is skipped without failing the start.
    const char* names[] = {"../../etc/passwd", "/abs", "Good", "a/../../b"};
    f << (u32)4;
    for (const char* n : names)
        f << (u8)Resource::kTypeMusic << String(n);
    f.EndWriteSection();
    ASSERT_TRUE(f.Close());
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Odd"));
    ASSERT_TRUE(scene->StartPreloading());
    EXPECT_EQ(scene->GetPreloadingQueueCount(), 1u);
    scene->Release();

    // A count running past the data, and a file cut inside its list: the
    // pairs present are queued (nothing is allocated for the rest).
    const struct
    {
        // The count as written to the file, which may promise more pairs than follow.
        u32 iCount;
        u32 iCut; // bytes cut from the end of the file
        u32 iQueued;
    } cases[] = {{0x10000000, 0, 3}, {3, 0, 3}, {3, 4, 2}, {3, 13, 1}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(f.OpenForSave((home + "Scenes/Odd.scn").c_str(), true, 0));
        f << String("NcP") << (u8)34;
        f.BeginWriteSection();
        f << c.iCount;
        for (const char* n : {"First", "Second", "Third"})
            f << (u8)Resource::kTypeMusic << String(n);
        f.EndWriteSection();
        const u32 whole = f.GetStream().GetSize();
        // The cut comes after the section is closed, so the section still states its full size. An
        // entry takes a type byte, a four-byte length and its characters: 10 bytes for "Third", 11
        // for "Second". Cutting 4 bytes breaks "Third" and leaves two whole pairs; cutting 13
        // removes it and 3 bytes of "Second", leaving one.
        f.GetStream().RemoveMid(whole - c.iCut, whole);
        ASSERT_TRUE(f.Close());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Odd"));
        EXPECT_TRUE(scene->StartPreloading()) << c.iCount << " " << c.iCut;
        EXPECT_EQ(scene->GetPreloadingQueueCount(), c.iQueued) << c.iCount << " " << c.iCut;
        // Released before the next case rewrites the file, so this test doesn't keep alive a scene
        // that still has the previous queue.
        scene->Release();
    }
}

// ---- Queries ------------------------------------------------------------------------

TEST_F(ScenePreloadingTest, ResourceSearchesAndTheirNameFilters)
{
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->CreateTemporaryScene();
    scene->SetBackgroundTexture(Persistent<GFXTexture>(Resource::kTypeTexture, "SkyA"));
    scene->SetSkyBoxTextureNegativeX(Persistent<GFXTexture>(Resource::kTypeTexture, "Dirt1"));
    scene->SetSkyBoxTexturePositiveX(Persistent<GFXTexture>(Resource::kTypeTexture, "Dirt2"));
    scene->SetSkyBoxTextureNegativeY(Persistent<GFXTexture>(Resource::kTypeTexture, "skyB"));
    auto names = [](const Array<ResourceRef, 0>& list) {
        std::vector<std::string> out;
        for (u32 i = 0; i < list.GetCount(); ++i)
            out.push_back(list[i].sName.CStr());
        return out;
    };
    Array<ResourceRef, 0> list;
    // The result tells whether anything matched; here the scene refers to textures only, so a
    // search for meshes finds none.
    EXPECT_FALSE(scene->SearchReferencedResources(Object::kTypeAll, Resource::kTypeMesh, list, false, false, false));
    EXPECT_TRUE(list.IsEmpty());

    // The last argument makes the comparison case-sensitive, which leaves "skyB" out.
    EXPECT_TRUE(scene->SearchReferencedResourcesWitchNameContains(Object::kTypeAll, Resource::kTypeAll,
                                                                  String("Sky"), list, true));
    EXPECT_EQ(names(list), (std::vector<std::string>{"SkyA"}));
    list.RemoveAll();
    EXPECT_TRUE(scene->SearchReferencedResourcesWitchNameBeginsWith(Object::kTypeAll, Resource::kTypeTexture,
                                                                    String("SKY"), list, false));
    EXPECT_EQ(names(list), (std::vector<std::string>{"SkyA", "skyB"}));
    list.RemoveAll();
    // An empty text matches nothing, rather than everything.
    EXPECT_FALSE(scene->SearchReferencedResourcesWitchNameContains(Object::kTypeAll, Resource::kTypeAll, String(),
                                                                   list, true));
    // Modified ones only: none is.
    list.RemoveAll();
    EXPECT_FALSE(scene->SearchReferencedResources(Object::kTypeAll, Resource::kTypeAll, list, true, false, false));
    scene->Release();
}

TEST_F(ScenePreloadingTest, BoundingSphereAndNames)
{
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->CreateTemporaryScene();
    EXPECT_EQ(scene->ComputeBoundingSphere(Object::kTypeAll, false).radius, 0.0f);
    Object* a = scene->CreateObject(Object::kTypeDummy);
    Object* b = scene->CreateObject(Object::kTypeDummy);
    Object* camera = scene->CreateObject(Object::kTypeCamera);
    b->GetTransform().SetTranslation(Vector3(10.0f, 0.0f, 0.0f), Transform::kParentSpace);
    camera->GetTransform().SetTranslation(Vector3(0.0f, 50.0f, 0.0f), Transform::kParentSpace);
    scene->SetActiveCamera(camera);
    // Both dummies have the same radius q: the cube about them is centred
    // at (5, 0, 0) with half-size 5 + q.
    scene->UpdateAllObjects();
    const f32 q = a->GetBoundingSphere().radius;
    // Passing true leaves the camera out. The dummies span x from -q to 10 + q and the camera's
    // height of 50 has no effect on the centre.
    const Sphere s = scene->ComputeBoundingSphere(Object::kTypeAll, true);
    EXPECT_EQ(s.centre.x, 5.0f);
    EXPECT_EQ(s.centre.y, 0.0f);
    EXPECT_FLOAT_EQ(s.radius, 5.0f + q);
    // With the camera counted, the box reaches from below 0 to at least 50 in y, so half its
    // height already exceeds 25.
    EXPECT_GT(scene->ComputeBoundingSphere(Object::kTypeAll, false).radius, 25.0f);

    Array<Object*> found;
    EXPECT_TRUE(scene->SearchAllObjects(Object::kTypeDummy, found));
    EXPECT_EQ(found.GetCount(), 2u);
    found.RemoveAll();
    // The distance at which b's sphere and a query sphere of radius 1 just touch. Half of it
    // overlaps; the whole of it must not.
    const f32 reach = b->GetBoundingSphere().radius + 1.0f;
    EXPECT_TRUE(scene->SearchCollidingObjects(Object::kTypeAll, Sphere(Vector3(10.0f, reach * 0.5f, 0.0f), 1.0f), found));
    ASSERT_EQ(found.GetCount(), 1u);
    EXPECT_EQ(found[0], b);
    found.RemoveAll();
    // Touching is not overlapping.
    EXPECT_FALSE(scene->SearchCollidingObjects(Object::kTypeAll, Sphere(Vector3(10.0f, reach, 0.0f), 1.0f), found));
    // An object finds itself.
    EXPECT_TRUE(scene->SearchCollidingObjects(Object::kTypeDummy, *a, found));
    ASSERT_EQ(found.GetCount(), 1u);
    EXPECT_EQ(found[0], a);

    // Objects of the player carry no names.
    EXPECT_EQ(scene->SearchObjectWithName(Object::kTypeAll, String("")), nullptr);
    EXPECT_FALSE(scene->SearchObjectsWitchNameBeginsWith(Object::kTypeAll, String("B"), found, false));
    EXPECT_FALSE(scene->SearchObjectsWitchNameContains(Object::kTypeAll, String(""), found, true));
    // The number in brackets is stripped first, and since no names are in use the bare "Box" is
    // free.
    EXPECT_EQ(scene->GenerateValidObjectName(String("Box (3)")), String("Box"));
    EXPECT_EQ(scene->GenerateValidObjectName(String()), String("New Object"));
    scene->Release();
}

// In editor mode objects carry their names in their edition data: the
// searches, the name maker, the removal of imported objects and the
// rebuilding of names all read them.
TEST_F(ScenePreloadingTest, EditorObjectsAreFoundAndNamedByTheirEditionData)
{
    Kernel* k = Kernel::GetInstance();
    // The mode is chosen at Init, so the kernel has to be restarted and given its home directory
    // again. This must happen before anything is created, as objects of the old kernel wouldn't
    // survive the change.
    k->Shutdown();
    ASSERT_TRUE(k->Init(Kernel::kModeEditor));
    k->SetHomeDirectory(String(home.c_str()));
    Scene* scene = k->GetSceneFactory()->CreateTemporaryScene();
    std::vector<Object*> objects;
    for (const char* name : {"Box", "Box (1)", "Box (4)", "lamp"})
    {
        // The lamp gets a type of its own so that the searches below can show the type filter at
        // work.
        Object* o = scene->CreateObject(name[0] == 'l' ? Object::kTypeLight : Object::kTypeDummy);
        ASSERT_NE(o, nullptr);
        ASSERT_NE(o->GetEditionData(), nullptr);
        o->GetEditionData()->SetName(String(name));
        objects.push_back(o);
    }
    EXPECT_EQ(scene->SearchObjectWithName(Object::kTypeAll, String("Box (1)")), objects[1]);
    EXPECT_EQ(scene->SearchObjectWithName(Object::kTypeAll, String("box (1)")), nullptr);
    EXPECT_EQ(scene->SearchObjectWithName(Object::kTypeLight, String("Box (1)")), nullptr);
    EXPECT_EQ(scene->SearchObjectWithName(Object::kTypeLight, String("lamp")), objects[3]);
    Array<Object*> found;
    EXPECT_TRUE(scene->SearchObjectsWitchNameBeginsWith(Object::kTypeAll, String("BOX"), found, false));
    EXPECT_EQ(found.GetCount(), 3u);
    found.RemoveAll();
    EXPECT_FALSE(scene->SearchObjectsWitchNameBeginsWith(Object::kTypeAll, String("BOX"), found, true));
    EXPECT_TRUE(scene->SearchObjectsWitchNameContains(Object::kTypeAll, String("(4"), found, true));
    ASSERT_EQ(found.GetCount(), 1u);
    EXPECT_EQ(found[0], objects[2]);
    // Ignoring case, the text is found at the end of a name as well, and a
    // text longer than every name matches none.
    found.RemoveAll();
    EXPECT_TRUE(scene->SearchObjectsWitchNameContains(Object::kTypeAll, String("AMP"), found, false));
    ASSERT_EQ(found.GetCount(), 1u);
    EXPECT_EQ(found[0], objects[3]);
    EXPECT_TRUE(scene->SearchObjectsWitchNameContains(Object::kTypeAll, String("X (4)"), found, false));
    // Searches append to the array: it wasn't emptied after the last one, so "lamp" is still at
    // index 0 and "Box (4)" follows at 1.
    ASSERT_EQ(found.GetCount(), 2u);
    EXPECT_EQ(found[1], objects[2]);
    found.RemoveAll();
    EXPECT_FALSE(scene->SearchObjectsWitchNameContains(Object::kTypeAll, String("AMP"), found, true));
    EXPECT_FALSE(scene->SearchObjectsWitchNameContains(Object::kTypeAll, String("Box (10)"), found, false));
    // The new number is one above the largest in use, 4 + 1; the gap at 2 and 3 isn't filled.
    EXPECT_EQ(scene->GenerateValidObjectName(String("Box (1)")), String("Box (5)"));
    // Names are compared with case here: "lamp" doesn't occupy "Lamp".
    EXPECT_EQ(scene->GenerateValidObjectName(String("Lamp (2)")), String("Lamp"));
    EXPECT_EQ(scene->GenerateValidObjectName(String("lamp")), String("lamp (1)"));

    // Only the imported object (edition flag 0x4) goes.
    objects[0]->GetEditionData()->AddFlags(Scene::kEditionFlagImported);
    EXPECT_TRUE(scene->RemoveAllImportedObjects());
    EXPECT_EQ(scene->GetObjectCount(), 3u);
    EXPECT_EQ(scene->SearchObjectWithName(Object::kTypeAll, String("Box")), nullptr);

    // An object with a model takes the model's name first; then each name,
    // in identifier order, is made unique among the names as they stand.
    ObjectModel* crate = k->GetObjectModelFactory()->CreateObjectModel(Object::kTypeDummy);
    ASSERT_NE(crate, nullptr);
    crate->SetName(String("Crate"));
    Object* fromModel = scene->CreateObject(crate);
    // The object must keep the model alive by itself from here on, since the rebuild below still
    // reads the model's name.
    crate->Release();
    ASSERT_NE(fromModel, nullptr);
    ASSERT_NE(fromModel->GetEditionData(), nullptr);
    // An object's own name counts as in use, so even a unique one gets a number. "Box (1)" sees 4
    // as the largest and becomes "Box (5)"; "Box (4)" then sees that 5 and becomes "Box (6)".
    scene->RebuildObjectsNames();
    EXPECT_EQ(objects[1]->GetEditionData()->GetName(), String("Box (5)"));
    EXPECT_EQ(objects[2]->GetEditionData()->GetName(), String("Box (6)"));
    EXPECT_EQ(objects[3]->GetEditionData()->GetName(), String("lamp (1)"));
    EXPECT_EQ(fromModel->GetEditionData()->GetName(), String("Crate (1)"));
    scene->Release();
}

// Checks the naming rule on plain lists of names, without a kernel or a scene.
TEST(SceneNaming, UniqueNamesAfterTheLargestNumberInUse)
{
    struct Row
    {
        const char* base;
        std::vector<std::string> names;
        const char* result;
    };
    // The base is cut at " (" before the search, so "A (" is treated as "A". A name that merely
    // starts with the base, such as "Boxer", or has a malformed number, such as "Box (2", still
    // counts as in use, but with number 0, which gives "Box (1)". An empty base yields the fixed
    // "New Object" without numbering.
    const Row rows[] = {
        {"Box (1)", {"Box", "Box (1)", "Box (4)"}, "Box (5)"},
        {"Lamp (2)", {"Box"}, "Lamp"},
        {"Box", {"Box"}, "Box (1)"},
        {"Box", {"Boxer"}, "Box (1)"},
        {"Box", {"Box (x)", "Box (2"}, "Box (1)"},
        {"", {"New Object"}, "New Object"},
        {"A (", {"A (7)"}, "A (8)"},
        {"Ab", {"Ab (3)"}, "Ab (4)"},
    };
    for (const Row& row : rows)
    {
        Array<String> names;
        for (const std::string& n : row.names)
            names.Add(String(n.c_str()));
        EXPECT_EQ(Scene::MakeUniqueObjectName(String(row.base), names), String(row.result)) << row.base;
    }
}

} // namespace
