// Scene ray casts: the first sensor hit (with its ID filters) and the
// objects whose bounding spheres a segment touches. Distances are squared.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

using namespace Halvane::EngineCore;

namespace ObjectTests {

class SceneRayCastTest : public ObjectFixture
{
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Rays"));
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        if (scene)
            scene->Release();
        ObjectFixture::TearDown();
    }
    // A sphere sensor of radius 1 with that ID at x along the X axis.
    Object* Sensor(float x, u8 id)
    {
        Object* o = New(Object::kTypeSensor);
        u32 i = 0;
        o->GetSensorAttributes()->CreateSensor(i);
        o->GetSensorAttributes()->SetSensorIDAt(i, id);
        Place(o, x, 0, 0);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    }
    static Ray3 AlongX(float to) { return Ray3::FromPoints(Vector3(0, 0, 0), Vector3(to, 0, 0)); }

    Scene* scene = nullptr;
};

TEST_F(SceneRayCastTest, TheNearestSensorWinsWithItsSquaredDistance)
{
    Object* near = Sensor(10, 2);
    Object* mid = Sensor(20, 4);
    Sensor(30, 6);
    Object* hit = nullptr;
    float d = 0;
    u8 id = 0;
    EXPECT_TRUE(scene->GetFirstHitSensorObject(AlongX(100), hit, d, id));
    EXPECT_EQ(hit, near);
    EXPECT_EQ(id, 2);
    EXPECT_NEAR(d, 81.0f, 1e-3f);
    // The ID filters skip nearer sensors.
    EXPECT_TRUE(scene->GetFirstHitSensorObjectWithIDInRange(AlongX(100), hit, d, id, 3, 5));
    EXPECT_EQ(hit, mid);
    EXPECT_EQ(id, 4);
    EXPECT_NEAR(d, 361.0f, 1e-3f);
    EXPECT_TRUE(scene->GetFirstHitSensorObjectWithID(AlongX(100), hit, d, 6));
    EXPECT_NEAR(d, 841.0f, 1e-3f);
    // A segment that ends before a sensor does not reach it.
    EXPECT_FALSE(scene->GetFirstHitSensorObject(AlongX(8.5f), hit, d, id));
    EXPECT_EQ(hit, nullptr);
    EXPECT_EQ(d, Math::kMaxFloat);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(scene->GetFirstHitSensorObject(AlongX(9.5f), hit, d, id));
    // Inactive objects and inactive sensors are never hit.
    near->RemoveState(Object::kStateActive);
    mid->GetSensorAttributes()->SetSensorActiveAt(0, false);
    EXPECT_TRUE(scene->GetFirstHitSensorObject(AlongX(100), hit, d, id));
    EXPECT_EQ(id, 6);

    Array<Object*> touched;
    EXPECT_TRUE(scene->SearchCollidingObjects(Object::kTypeAll, AlongX(15), touched));
    ASSERT_EQ(touched.GetCount(), 1u);
    EXPECT_EQ(touched[0], near);
}

TEST_F(SceneRayCastTest, BoxSensorsOnTurnedScaledObjects)
{
    Object* o = Sensor(10, 1);
    ObjectSensorAttributes* s = o->GetSensorAttributes();
    s->SetSensorShapeTypeAt(0, kShapeTypeBox);
    s->SetSensorLocalBoxAt(0, Box(Vector3(-1, -1, -3), Vector3(1, 1, 3)));
    o->GetTransform().SetScale(Vector3(2, 1, 1));
    // A quarter turn about Y lays the long Z side along X: the box spans x
    // from 7 to 13 and z from -2 to 2.
    Quaternion q;
    q.SetAngles(0.0f, Math::kPi * 0.5f, 0.0f);
    o->GetTransform().SetRotation(q, Transform::kParentSpace);
    o->Update(true);
    Object* hit = nullptr;
    float d = 0;
    u8 id = 0;
    EXPECT_TRUE(scene->GetFirstHitSensorObject(AlongX(100), hit, d, id));
    EXPECT_NEAR(d, 49.0f, 1e-2f);
    const Ray3 side = Ray3::FromPoints(Vector3(10, 0, -10), Vector3(10, 0, 10));
    EXPECT_TRUE(scene->GetFirstHitSensorObject(side, hit, d, id));
    EXPECT_NEAR(d, 64.0f, 1e-2f);
}

TEST_F(SceneRayCastTest, LaunchRayPicksTheNearestMesh)
{
    GFXMesh* mesh = static_cast<GFXMesh*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
        Resource::kTypeMesh, String("cube")));
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(2, 2, 2), Vector3()));
    mesh->ComputeBoundingVolumes();
    Object* shapes[2];
    for (int i = 0; i < 2; ++i)
    {
        shapes[i] = New(Object::kTypeShape);
        ASSERT_TRUE(shapes[i]->GetShapeAttributes()->CreateMeshInstance(mesh));
        Place(shapes[i], i == 0 ? 20.0f : 10.0f, 0, 0);
        ASSERT_TRUE(scene->AddObject(shapes[i]));
        shapes[i]->Release();
    }
    mesh->Release();
    // The shape's box is its mesh's box in the world.
    EXPECT_EQ(shapes[1]->GetBoundingBox().min.x, 9.0f);
    EXPECT_EQ(shapes[1]->GetBoundingBox().max.y, 1.0f);

    Object* hit = nullptr;
    Vector3 point, normal;
    ASSERT_TRUE(scene->LaunchRay(Object::kTypeShape, AlongX(100), hit, &point, &normal));
    EXPECT_EQ(hit, shapes[1]);
    EXPECT_NEAR(point.x, 9.0f, 1e-3f);
    EXPECT_EQ(normal.y, 1.0f);
    u32 subset = 9;
    float d = 0;
    EXPECT_TRUE(shapes[0]->GetShapeAttributes()->SearchNearestIntersectingMeshSubset(AlongX(100), subset, &d, nullptr));
    EXPECT_EQ(subset, 0u);
    EXPECT_NEAR(d, 361.0f, 1e-2f);
    // Two subsets hit at the same distance: the first one is reported.
    GFXMesh* twice = static_cast<GFXMesh*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
        Resource::kTypeMesh, String("twice")));
    ASSERT_NE(twice, nullptr);
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(twice->CreateSubset(), Vector3(2, 2, 2), Vector3()));
    twice->ComputeBoundingVolumes();
    Object* both = New(Object::kTypeShape);
    ASSERT_TRUE(both->GetShapeAttributes()->CreateMeshInstance(twice));
    twice->Release();
    Place(both, 10.0f, 0, 0);
    subset = 9;
    EXPECT_TRUE(both->GetShapeAttributes()->SearchNearestIntersectingMeshSubset(AlongX(100), subset, &d, nullptr));
    EXPECT_EQ(subset, 0u);
    EXPECT_NEAR(d, 81.0f, 1e-2f);
    both->Release();
    // Through the bounding spheres, past the meshes: nothing, object kept.
    Object* kept = shapes[0];
    const Ray3 above = Ray3::FromPoints(Vector3(0, 1.6f, 0), Vector3(100, 1.6f, 0));
    EXPECT_FALSE(scene->LaunchRay(Object::kTypeShape, above, kept, nullptr, nullptr));
    EXPECT_EQ(kept, shapes[0]);
}

} // namespace ObjectTests
