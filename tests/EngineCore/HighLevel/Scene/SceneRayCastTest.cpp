// Scene ray casts: the first sensor hit (with its ID filters) and the
// objects whose bounding spheres a segment touches. Distances are squared.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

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

} // namespace ObjectTests
