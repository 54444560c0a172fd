// The scene frame step: activation by the camera's distance and frustum,
// fades, the order in which objects, camera and managers run (observed
// through the calls into the parts not built yet), pause, and objects that
// leave the scene while it runs.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"

#include <algorithm>
#include <functional>
#include <vector>

using namespace Halvane::EngineCore;

namespace ObjectTests {

class SceneFrameTest : public ObjectFixture
{
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Frame"));
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        Hook() = nullptr;
        if (scene)
            scene->Release();
        ObjectFixture::TearDown();
    }
    // Records every call into the parts not built yet and lets a test act
    // in the middle of the step.
    static std::function<void(const std::string&)>& Hook()
    {
        static std::function<void(const std::string&)> h;
        return h;
    }
    void RecordWithHook()
    {
        Calls().clear();
        CallTrace::SetCallback(
            [](const char* c, void*) {
                Calls().push_back(c);
                if (Hook())
                    Hook()(c);
            },
            nullptr);
    }
    Object* Add(u32 type, float x, float y, float z)
    {
        Object* o = New(type);
        Place(o, x, y, z);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    }
    size_t Count(const std::string& call) const { return std::count(Calls().begin(), Calls().end(), call); }

    Scene* scene = nullptr;
};

TEST_F(SceneFrameTest, DistanceActivationIsStrict)
{
    Object* camera = Add(Object::kTypeCamera, 0, 0, 0);
    scene->SetActiveCamera(camera);
    struct Row
    {
        float x;
        bool active;
    } rows[] = {{100.0f, false}, {99.9f, true}, {150.0f, false}, {0.0f, true}};
    for (const Row& r : rows)
    {
        Object* o = Add(Object::kTypeShape, r.x, 0, 0);
        o->AddFlags(Object::kFlagDistanceActivation);
        scene->RunOneFrame(0.1f);
        EXPECT_EQ(o->IsActive(), r.active) << r.x;
        scene->RemoveObject(o, false);
    }
}

TEST_F(SceneFrameTest, FrustumActivationAndClipping)
{
    Object* camera = Add(Object::kTypeCamera, 0, 0, 0);
    // The camera looks up the Y axis: what lies above it is in view.
    Quaternion up;
    up.SetAngles(-1.5707964f, 0.0f, 0.0f);
    camera->GetTransform().SetRotation(up, Transform::kParentSpace);
    camera->GetCameraAttributes()->ComputeMatrices(1.0f, 0);
    Object* below = Add(Object::kTypeShape, 0, -5, 0);
    Object* above = Add(Object::kTypeShape, 0, 5, 0);
    for (Object* o : {below, above})
        o->AddFlags(Object::kFlagDistanceActivation | Object::kFlagFrustumActivation);
    Object* clipped = Add(Object::kTypeDummy, 0, 50, 0);
    clipped->AddFlags(Object::kFlagDistanceClipping);
    scene->SetActiveCamera(camera);
    const float in[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    for (float f : in)
    {
        scene->RunOneFrame(0.1f);
        EXPECT_NEAR(clipped->GetClippingFadeFactor(), f, 1e-5f);
    }
    EXPECT_FALSE(below->IsActive());
    EXPECT_TRUE(above->IsActive());
    Place(clipped, 0, 300, 0);
    const float out[] = {0.8f, 0.6f, 0.4f, 0.2f, 0.0f};
    for (float f : out)
    {
        scene->RunOneFrame(0.1f);
        EXPECT_NEAR(clipped->GetClippingFadeFactor(), f, 1e-5f);
        EXPECT_TRUE(clipped->IsActive()); // clipping alone never deactivates
    }
    // A camera change settles every clipped shape at once.
    Object* shape = Add(Object::kTypeShape, 0, 10, 0);
    shape->AddFlags(Object::kFlagDistanceClipping);
    Object* other = Add(Object::kTypeCamera, 0, 0, 0);
    scene->SetActiveCamera(other);
    EXPECT_EQ(shape->GetClippingFadeFactor(), 1.0f);
    EXPECT_NEAR(clipped->GetClippingFadeFactor(), 0.0f, 1e-6f);
}

TEST_F(SceneFrameTest, ActivationEventsAndStepOrder)
{
    Object* camera = Add(Object::kTypeCamera, 0, 0, 0); // identifier 1: walked first
    ASSERT_TRUE(camera->CreateNAVController());
    Object* busy = Add(Object::kTypeSfx, 10, 0, 0);
    busy->CreateNAVController();
    busy->CreateSoundController();
    busy->CreateAnimController();
    busy->CreateAIController();
    busy->CreateDYNController();
    busy->AddFlags(Object::kFlagDistanceActivation);
    scene->SetActiveCamera(camera);

    RecordWithHook();
    scene->RunOneFrame(0.1f);
    const std::vector<std::string> frame = {
        "Scene::RunOneFrame",         "SceneDynamicsManager::RunOneFrame", "NAVController::RunOneFrame",
        "SoundController::RunOneFrame", "AnimController::RunOneFrame",     "AIController::RunOneFrame",
        "ObjectSfxAttributes::OnObjectRunOneFrame",
        "NAVController::RunOneFrame", // the camera, last of all objects
        "Scene::UpdateSensors",       "Scene::UpdateOcean",                "SceneSoundManager::RunOneFrame"};
    EXPECT_EQ(Calls(), frame);

    // Leaving the active set: one deactivation and no step.
    Place(busy, 200, 0, 0);
    Calls().clear();
    scene->RunOneFrame(0.1f);
    scene->RunOneFrame(0.1f);
    EXPECT_EQ(Count("AIController::OnObjectDeactivate"), 1u);
    EXPECT_EQ(Count("AIController::RunOneFrame"), 0u);
    EXPECT_EQ(Count("NAVController::RunOneFrame"), 2u); // the camera still runs

    // Back: activation, then the step, in the same frame.
    Place(busy, 5, 0, 0);
    Calls().clear();
    scene->RunOneFrame(0.1f);
    auto activate = std::find(Calls().begin(), Calls().end(), "AIController::OnObjectActivate");
    auto run = std::find(Calls().begin(), Calls().end(), "AIController::RunOneFrame");
    ASSERT_NE(activate, Calls().end());
    EXPECT_LT(activate, run);

    // Paused: only the music runs and the states stay.
    Place(busy, 200, 0, 0);
    scene->SetPaused(true);
    Calls().clear();
    scene->RunOneFrame(0.1f);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Scene::RunOneFrame", "SceneSoundManager::RunOneFrame"}));
    EXPECT_TRUE(busy->IsActive());
    scene->SetPaused(false);

    // Deactivating everything tells each active object once.
    Calls().clear();
    scene->DeactivateAllObjects();
    EXPECT_EQ(Count("AIController::OnObjectDeactivate"), 1u);
    EXPECT_FALSE(camera->IsActive());
}

TEST_F(SceneFrameTest, WithoutCameraEveryObjectRunsAndSensorsAreListed)
{
    Object* sensor = Add(Object::kTypeSensor, 1000, 0, 0);
    sensor->AddFlags(Object::kFlagDistanceActivation);
    sensor->CreateAIController();
    sensor->RemoveState(Object::kStateActive);
    Object* gone = Add(Object::kTypeSensor, 0, 0, 0);
    gone->AddState(Object::kStatePendingDestruction);
    RecordWithHook();
    scene->RunOneFrame(0.1f);
    EXPECT_TRUE(sensor->IsActive());
    EXPECT_EQ(Count("AIController::OnObjectActivate"), 0u);
    EXPECT_EQ(Count("AIController::RunOneFrame"), 1u);
    ASSERT_EQ(scene->GetSensorObjects().GetCount(), 1u);
    EXPECT_EQ(scene->GetSensorObjects()[0], sensor);

    // With a camera that is itself a sensor, far objects drop out of the list.
    Object* camera = Add(Object::kTypeCamera | Object::kTypeSensor, 0, 0, 0);
    scene->SetActiveCamera(camera);
    scene->RunOneFrame(0.1f);
    ASSERT_EQ(scene->GetSensorObjects().GetCount(), 1u);
    EXPECT_EQ(scene->GetSensorObjects()[0], camera);
}

TEST_F(SceneFrameTest, ObjectsLeavingDuringTheWalk)
{
    Object* camera = Add(Object::kTypeCamera, 0, 0, 0);
    scene->SetActiveCamera(camera);
    std::vector<Object*> objects;
    for (int i = 0; i < 6; ++i)
    {
        objects.push_back(Add(Object::kTypeDummy, 0, 0, 0));
        objects.back()->CreateNAVController();
    }
    // While the second object runs, a script takes itself, the one before
    // it and the last two out of the scene; the scene holds their only
    // references.
    int runs = 0;
    Hook() = [&](const std::string& call) {
        if (call != "NAVController::RunOneFrame")
            return;
        if (++runs != 2)
            return;
        scene->RemoveObject(objects[1], false);
        scene->RemoveObject(objects[0], false);
        scene->RemoveObject(objects[5], false);
        scene->RemoveObject(objects[4], false);
    };
    RecordWithHook();
    scene->RunOneFrame(0.1f);
    // Objects 1 and 2 ran, then 3 and 4 (not 5 and 6, which had left).
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(scene->GetObjectCount(), 3u);

    // An object added during the step first runs in the next frame.
    runs = 0;
    Hook() = [&](const std::string& call) {
        if (call == "NAVController::RunOneFrame" && ++runs == 1)
            Add(Object::kTypeDummy, 0, 0, 0)->CreateNAVController();
    };
    scene->RunOneFrame(0.1f);
    EXPECT_EQ(runs, 2);
    Hook() = nullptr;
    runs = 0;
    Calls().clear();
    scene->RunOneFrame(0.1f);
    EXPECT_EQ(Count("NAVController::RunOneFrame"), 3u);
}

// The step passes over objects it left idle (active, nothing to run): each
// row gives an object that has been stepped twice some work again and
// expects the next frame to do it.
TEST_F(SceneFrameTest, IdleObjectsAreSteppedAgainOnceTheyHaveWork)
{
    Object* camera = Add(Object::kTypeCamera, 0, 0, 0);
    scene->SetActiveCamera(camera);
    Object* source = New(Object::kTypeDummy);
    source->AddFlags(Object::kFlagDistanceActivation);
    struct Row
    {
        const char* what;
        std::function<void(Object*)> change;
        std::function<bool(Object*)> done;
    };
    const Row rows[] = {
        {"navigation controller", [](Object* o) { ASSERT_TRUE(o->CreateNAVController()); },
         [&](Object*) { return Count("NAVController::RunOneFrame") == 1; }},
        {"AI controller", [](Object* o) { ASSERT_TRUE(o->CreateAIController()); },
         [&](Object*) { return Count("AIController::RunOneFrame") == 1; }},
        {"effects block", [](Object* o) { o->CreateAttributes(Object::kTypeSfx); },
         [&](Object*) { return Count("ObjectSfxAttributes::OnObjectRunOneFrame") == 1; }},
        {"sensor block", [](Object* o) { o->CreateAttributes(Object::kTypeSensor); },
         [&](Object* o) {
             return scene->GetSensorObjects().GetCount() == 1 && scene->GetSensorObjects()[0] == o;
         }},
        {"distance activation",
         [](Object* o) {
             Place(o, 500, 0, 0);
             o->AddFlags(Object::kFlagDistanceActivation);
         },
         [](Object* o) { return !o->IsActive(); }},
        {"status flags copied",
         [&](Object* o) {
             Place(o, 500, 0, 0);
             o->CopyStatusFlags(*source);
         },
         [](Object* o) { return !o->IsActive(); }},
        {"deactivated", [](Object* o) { o->RemoveState(Object::kStateActive); },
         [](Object* o) { return o->IsActive(); }},
        {"scene deactivated", [&](Object*) { scene->DeactivateAllObjects(); },
         [](Object* o) { return o->IsActive(); }},
    };
    for (const Row& row : rows)
    {
        Object* o = Add(Object::kTypeDummy, 5, 0, 0);
        scene->RunOneFrame(0.1f);
        scene->RunOneFrame(0.1f);
        ASSERT_TRUE(o->IsActive()) << row.what;
        row.change(o);
        RecordWithHook();
        scene->RunOneFrame(0.1f);
        EXPECT_TRUE(row.done(o)) << row.what;
        scene->RemoveObject(o, false);
    }
    source->Release();
}

// An object activated by its distance alone is decided from the step's own
// copy of its place, distance and state; whatever changes one of them, the
// next step decides as it would from the object itself.
TEST_F(SceneFrameTest, DistanceActivationFollowsEveryChangeToWhatTheStepReads)
{
    Object* camera = Add(Object::kTypeCamera, 0, 0, 0);
    scene->SetActiveCamera(camera);
    struct Row
    {
        const char* what;
        float x; // where it starts: active within 100 of the camera
        std::function<void(Object*)> change;
        bool active;
        const char* run = nullptr; // a call the next step makes once
    };
    const Row rows[] = {
        {"moved away", 5, [](Object* o) { Place(o, 500, 0, 0); }, false},
        {"moved near", 500, [](Object* o) { Place(o, 5, 0, 0); }, true},
        {"distance lowered", 5, [](Object* o) { o->SetActivationDistance(2.0f); }, false},
        {"distance raised", 500, [](Object* o) { o->SetActivationDistance(1000.0f); }, true},
        {"flag removed", 500, [](Object* o) { o->RemoveFlags(Object::kFlagDistanceActivation); }, true},
        {"deactivated near", 5, [](Object* o) { o->RemoveState(Object::kStateActive); }, true},
        {"activated far", 500, [](Object* o) { o->AddState(Object::kStateActive); }, false},
        {"re-parented near", 500,
         [&](Object* o) {
             Object* group = Add(Object::kTypeGroup, -495, 0, 0);
             ASSERT_TRUE(group->AddSubObject(o, false));
         },
         true},
        {"removed, moved, filed again", 5,
         [&](Object* o) {
             o->AddRef();
             ASSERT_TRUE(scene->RemoveObject(o, false));
             Place(o, 500, 0, 0);
             EXPECT_TRUE(scene->AddObject(o));
             o->Release();
         },
         false},
        {"given a controller far", 500,
         [](Object* o) {
             Place(o, 5, 0, 0);
             ASSERT_TRUE(o->CreateNAVController());
         },
         true, "NAVController::RunOneFrame"},
    };
    for (const Row& row : rows)
    {
        Object* o = Add(Object::kTypeDummy, row.x, 0, 0);
        o->AddFlags(Object::kFlagDistanceActivation);
        scene->RunOneFrame(0.1f);
        scene->RunOneFrame(0.1f);
        ASSERT_EQ(o->IsActive(), row.x < 100) << row.what;
        row.change(o);
        RecordWithHook();
        scene->RunOneFrame(0.1f);
        EXPECT_EQ(o->IsActive(), row.active) << row.what;
        if (row.run)
            EXPECT_EQ(Count(row.run), 1u) << row.what;
        scene->RunOneFrame(0.1f);
        EXPECT_EQ(o->IsActive(), row.active) << row.what;
        scene->RemoveObject(o, false);
    }
}

TEST_F(SceneFrameTest, CameraReferencesAndGroupRoot)
{
    Object* group = Add(Object::kTypeGroup, 0, 0, 0);
    Object* camera = New(Object::kTypeCamera);
    ASSERT_TRUE(group->AddSubObject(camera));
    camera->Release();
    const u32 refs = camera->GetRefCount();
    scene->SetActiveCamera(camera);
    scene->SetActiveCamera(camera);
    EXPECT_EQ(camera->GetRefCount(), refs + 1);
    // The camera's root group is brought up to date by the step.
    group->GetTransform().SetTranslation(Vector3(0, 7, 0), Transform::kParentSpace);
    scene->RunOneFrame(0.1f);
    EXPECT_TRUE(group->IsUpToDate(true));
    EXPECT_FLOAT_EQ(camera->GetGlobalTranslation().y, 7.0f);
    Object* other = Add(Object::kTypeCamera, 0, 0, 0);
    scene->SetActiveCamera(other);
    EXPECT_EQ(camera->GetRefCount(), refs);
}

} // namespace ObjectTests
