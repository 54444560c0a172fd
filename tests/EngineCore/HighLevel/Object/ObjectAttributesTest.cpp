// The attribute blocks' geometry: camera projection, view and screen size,
// projector clamps and frustum box, light reach, sensor shapes in the world,
// groups and occluders.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "ObjectFixture.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace Halvane::EngineCore;
using namespace ObjectTests;

namespace {

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

void ExpectNear(const Matrix44& a, const Matrix44& b)
{
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << "element " << i;
}

typedef ObjectFixture ObjectAttributesTest;

TEST_F(ObjectAttributesTest, CameraProjectionFollowsAspectRotationAndTile)
{
    Object* o = New(Object::kTypeCamera);
    ObjectCameraAttributes* cam = o->GetCameraAttributes();
    const float fov = 0.38397244f;
    EXPECT_EQ(cam->GetFov(), fov);
    EXPECT_EQ(cam->GetMinViewDistance(), 0.1f);
    EXPECT_EQ(cam->GetMaxViewDistance(), 1000.0f);

    Matrix44 expected;
    cam->ComputeMatrices(1.5f, 0);
    expected.CreatePersp(fov * 1.5f, fov, 0.1f, 1000.0f);
    ExpectNear(cam->GetProjectionMatrix(), expected);

    // A quarter turn of the screen inverts the aspect ratio and turns the
    // projection about Z.
    cam->ComputeMatrices(1.5f, 90);
    expected.CreatePersp(fov / 1.5f, fov, 0.1f, 1000.0f);
    Quaternion q;
    q.SetAngles(0.0f, 0.0f, Math::kPi * 0.5f);
    Matrix44 turn;
    turn.CreateRotation(q);
    ExpectNear(cam->GetProjectionMatrix(), turn * expected);

    // A tile given from the top left corner is the same rectangle measured
    // from the lower left one.
    cam->SetProjectionTile(0.5f, 0.0f, 0.5f, 0.25f);
    cam->ComputeMatrices(1.0f, 0);
    expected.CreatePerspTile(fov, fov, 0.1f, 1000.0f, 0.5f, 0.75f, 1.0f, 1.0f);
    ExpectNear(cam->GetProjectionMatrix(), expected);
    o->Release();
}

TEST_F(ObjectAttributesTest, CameraViewFrustumAndScreenSize)
{
    Object* parent = New(Object::kTypeGroup);
    Object* o = New(Object::kTypeCamera);
    ASSERT_TRUE(parent->AddSubObject(o));
    o->Release();
    ObjectCameraAttributes* cam = o->GetCameraAttributes();
    cam->ComputeMatrices(1.0f, 0);
    // The camera looks down its -Z axis: a point in front is in the frustum.
    Place(parent, 0, 0, 10);
    ExpectNear(cam->GetViewMatrix().TransformVector34(Vector3(0, 0, 10)), Vector3(0, 0, 0));
    EXPECT_TRUE(cam->GetFrustum().IntersectFast(Sphere(Vector3(0, 0, 0), 0.5f)));
    EXPECT_FALSE(cam->GetFrustum().IntersectFast(Sphere(Vector3(0, 0, 20), 0.5f)));
    EXPECT_NEAR(cam->GetProjectionScale(), 2.0f * tanf(0.38397244f), 1e-6f);

    Object* target = New(0);
    Place(target, 0, 0, 10); // the box centre on the camera
    EXPECT_EQ(cam->ComputeScreenSize(target), 0.0f);
    Place(target, 0, 0, 0);
    // Box diagonal sqrt(3) seen from 10 units away.
    EXPECT_NEAR(cam->ComputeScreenSize(target), sqrtf(3.0f) / 10.0f / (2.0f * tanf(0.38397244f)), 1e-5f);
    Place(target, 0, 0, 9.9f);
    EXPECT_EQ(cam->ComputeScreenSize(target), 1.0f);
    target->Release();
    parent->Release();
}

TEST_F(ObjectAttributesTest, ProjectorClampsAndFrustumBox)
{
    Object* o = New(Object::kTypeProjector);
    ObjectProjectorAttributes* p = o->GetProjectorAttributes();
    const struct
    {
        float in, out;
    } fovs[] = {{0.0f, 0.001f},      {0.001f, 0.001f}, {1.0f, 1.0f},
                {7.0f, 6.2831855f},  {6.2831855f, 6.2831855f}, {std::numeric_limits<float>::quiet_NaN(), 0.001f}};
    for (const auto& f : fovs)
    {
        p->SetPerspFov(f.in);
        EXPECT_EQ(p->GetPerspFov(), f.out) << f.in;
    }
    p->SetClipMin(0.0f);
    EXPECT_EQ(p->GetClipMin(), 0.001f);
    // Setters mark the box stale; the next update recomputes it from the
    // frustum: an orthographic projector of size 2 reaching 10 units.
    p->SetClipMin(1.0f);
    p->SetClipMax(10.0f);
    p->SetOrthoSize(2.0f);
    p->SetOrthographic(true);
    EXPECT_TRUE(o->GetState() & Object::kStateBoundingVolumeStale);
    o->Update(false);
    ExpectNear(o->GetBoundingBox().min, Vector3(-1, -1, -10));
    ExpectNear(o->GetBoundingBox().max, Vector3(1, 1, -1));
    o->Release();
}

TEST_F(ObjectAttributesTest, LightReachScalesWithItsAncestors)
{
    Object* parent = New(Object::kTypeGroup);
    parent->GetTransform().SetScale(Vector3(3, 3, 3));
    Object* o = New(Object::kTypeLight);
    o->GetTransform().SetScale(Vector3(2, 2, 2));
    ASSERT_TRUE(parent->AddSubObject(o));
    o->Release();
    ObjectLightAttributes* light = o->GetLightAttributes();
    light->SetType(ObjectLightAttributes::kTypePoint);
    parent->Update(true);
    EXPECT_FLOAT_EQ(light->GetRange(), 6.0f);
    const Vector3 p = o->GetGlobalTranslation();
    ExpectNear(o->GetBoundingBox().min, p - Vector3(6, 6, 6));
    ExpectNear(o->GetBoundingBox().max, p + Vector3(6, 6, 6));
    // A directional light gives no box: the default cube.
    light->SetType(ObjectLightAttributes::kTypeDirectional);
    o->UpdateBoundingBox();
    ExpectNear(o->GetBoundingBox().max - o->GetBoundingBox().min, Vector3(1, 1, 1));
    parent->Release();
}

TEST_F(ObjectAttributesTest, SensorShapesInTheWorld)
{
    Object* o = New(Object::kTypeSensor);
    ObjectSensorAttributes* s = o->GetSensorAttributes();
    u32 i = 0;
    ASSERT_TRUE(s->CreateSensor(i));
    o->GetTransform().SetScale(Vector3(2, 2, 2));
    Place(o, 10, 0, 0);
    s->SetSensorLocalSphereAt(i, Sphere(Vector3(1, 0, 0), 2.0f));
    const Sphere w = s->GetSensorSphereAt(i);
    ExpectNear(w.centre, Vector3(12, 0, 0));
    EXPECT_FLOAT_EQ(w.radius, 4.0f);
    ExpectNear(o->GetBoundingBox().min, Vector3(8, -4, -4));
    ExpectNear(o->GetBoundingBox().max, Vector3(16, 4, 4));
    o->GetTransform().SetScale(Vector3(1, 2, 3));
    EXPECT_FLOAT_EQ(s->GetSensorSphereAt(i).radius, 4.0f);

    // A box turned a quarter about Y swaps its X and Z extents.
    o->GetTransform().SetScale(Vector3(1, 1, 1));
    Quaternion q;
    q.SetAngles(0.0f, Math::kPi * 0.5f, 0.0f);
    o->GetTransform().SetRotation(q, Transform::kParentSpace);
    s->SetSensorShapeTypeAt(i, kShapeTypeBox);
    s->SetSensorLocalBoxAt(i, Box(Vector3(-1, -2, -3), Vector3(1, 2, 3)));
    ExpectNear(o->GetBoundingBox().max - o->GetBoundingBox().min, Vector3(6, 4, 2));
    ExpectNear(o->GetBoundingBox().GetCenter(), Vector3(10, 0, 0));

    // Removing past the end changes nothing.
    s->DestroySensorAt(5);
    EXPECT_EQ(s->GetSensorCount(), 1u);
    o->Release();
}

// A shape holding only curves has the box of its curves' points, taken to
// the world by the object's transform; a curve without points adds its own
// box, the point at the local origin.
TEST_F(ObjectAttributesTest, ShapeCurvesMakeTheBox)
{
    struct Case
    {
        std::vector<std::vector<Vector3>> curves;
        Vector3 translation;
        float scale;
        bool hasBox;
        Vector3 min, max;
    };
    const Case cases[] = {
        // Wholly at negative coordinates: the box does not reach the origin.
        {{{Vector3(-5, -4, -3), Vector3(-2, -1, -1)}}, Vector3(0, 0, 0), 1, true, Vector3(-5, -4, -3),
         Vector3(-2, -1, -1)},
        {{{Vector3(-5, -4, -3), Vector3(-2, -1, -1)}}, Vector3(10, 0, 0), 2, true, Vector3(0, -8, -6),
         Vector3(6, -2, -2)},
        {{{Vector3(1, 2, 3)}, {}, {Vector3(-1, 0, 5), Vector3(0, 1, 4)}}, Vector3(0, 0, 0), 1, true,
         Vector3(-1, 0, 0), Vector3(1, 2, 5)},
        // Only a curve without points: the point at the object.
        {{{}}, Vector3(3, 0, 0), 1, true, Vector3(3, 0, 0), Vector3(3, 0, 0)},
    };
    for (const Case& c : cases)
    {
        Object* o = New(Object::kTypeShape);
        ObjectShapeAttributes* shape = o->GetShapeAttributes();
        o->GetTransform().SetScale(Vector3(c.scale, c.scale, c.scale));
        for (const std::vector<Vector3>& points : c.curves)
        {
            GFXCurve* curve = shape->AddCurve();
            ASSERT_NE(curve, nullptr);
            for (const Vector3& p : points)
                curve->GetCurve().AddPoint(p);
        }
        Place(o, c.translation.x, c.translation.y, c.translation.z);
        Box box;
        EXPECT_EQ(shape->ComputeBoundingBox(box), c.hasBox);
        ExpectNear(o->GetBoundingBox().min, c.min);
        ExpectNear(o->GetBoundingBox().max, c.max);
        o->Release();
    }

    // Turned an eighth about Z, the box of the turned corners of the local
    // box (-1, -1) to (1, 1): x and y from -sqrt(2) to sqrt(2), larger than
    // the turned square itself.
    Object* o = New(Object::kTypeShape);
    GFXCurve* curve = o->GetShapeAttributes()->AddCurve();
    ASSERT_NE(curve, nullptr);
    curve->GetCurve().AddPoint(Vector3(-1, -1, 0));
    curve->GetCurve().AddPoint(Vector3(1, 1, 0));
    Quaternion q;
    q.SetAngles(0.0f, 0.0f, Math::kPi * 0.25f);
    o->GetTransform().SetRotation(q, Transform::kParentSpace);
    o->Update(true);
    const float r = std::sqrt(2.0f);
    ExpectNear(o->GetBoundingBox().min, Vector3(-r, -r, 0));
    ExpectNear(o->GetBoundingBox().max, Vector3(r, r, 0));
    o->Release();
}

TEST_F(ObjectAttributesTest, GroupsRefuseLoopsAndCoverTheirChildren)
{
    Object* group = New(Object::kTypeGroup);
    Object* child = New(Object::kTypeGroup | Object::kTypeOccluder);
    Object* other = New(Object::kTypeOccluder);
    child->GetOccluderAttributes()->AddTriangle(Vector3(0, 0, 0), Vector3(1, 1, 1), Vector3(0, 1, 0));
    child->GetOccluderAttributes()->ComputeLocalBoundingBox();
    other->GetOccluderAttributes()->AddTriangle(Vector3(2, 2, 2), Vector3(3, 3, 3), Vector3(2, 3, 2));
    other->GetOccluderAttributes()->ComputeLocalBoundingBox();
    ASSERT_TRUE(group->AddSubObject(child));
    ASSERT_TRUE(group->AddSubObject(other));
    EXPECT_TRUE(group->AddSubObject(child)); // already a child: nothing changes
    EXPECT_EQ(child->GetRefCount(), 2u);
    EXPECT_FALSE(child->AddSubObject(group)); // its own parent
    EXPECT_FALSE(group->AddSubObject(group));
    group->Update(true);
    ExpectNear(group->GetBoundingBox().min, Vector3(0, 0, 0));
    ExpectNear(group->GetBoundingBox().max, Vector3(3, 3, 3));
    child->Release();
    other->Release();
    group->Release();
}

} // namespace
