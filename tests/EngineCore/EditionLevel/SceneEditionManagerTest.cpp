// The scene edition manager in an in-memory scene of generated shapes,
// lights, groups, dummies and a camera: layers and their colours, the
// stored section (written by the scene file and read back, older versions,
// counts that do not fit), selection with groups, picking, the rectangle
// and the tools.
#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/MemoryFile.h"

#include "EditionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halvane::EngineCore;
using namespace QovTest;

namespace {

class SceneEditionTest : public EditionFixture
{
protected:
    void SetUp() override
    {
        EditionFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Edit"));
        ASSERT_NE(scene, nullptr);
        m = scene->GetEditionManager();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        if (scene)
            scene->Release();
        EditionFixture::TearDown();
    }
    Object* Add(u32 type, float x, float y, float z)
    {
        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(type, 0);
        EXPECT_NE(o, nullptr);
        o->AddFlags(Object::kFlagVisible);
        o->GetTransform().SetTranslation(Vector3(x, y, z), Transform::kParentSpace);
        o->Update(false);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    }
    // A 2 x 2 x 2 box shape.
    Object* Box(float x, float y, float z)
    {
        Object* o = Add(Object::kTypeShape, x, y, z);
        if (!mesh)
        {
            mesh = static_cast<GFXMesh*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
                Resource::kTypeMesh, String("cube")));
            GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(2, 2, 2), Vector3());
            mesh->ComputeBoundingVolumes();
        }
        EXPECT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        o->Update(true);
        return o;
    }
    // A camera at the origin looking down -Z, made active.
    Object* Camera()
    {
        Object* c = Add(Object::kTypeCamera, 0, 0, 0);
        c->GetCameraAttributes()->ComputeMatrices(1.0f, 0);
        c->Update(true);
        scene->SetActiveCamera(c);
        return c;
    }
    static Ray3 Ray(const Vector3& a, const Vector3& b) { return Ray3::FromPoints(a, b); }
    static u32 Flags(Object* o) { return o->GetEditionData()->GetFlags(); }

    Scene* scene = nullptr;
    SceneEditionManager* m = nullptr;
    GFXMesh* mesh = nullptr;

public:
    ~SceneEditionTest() override
    {
        if (mesh)
            mesh->Release();
    }
};

TEST_F(SceneEditionTest, LayerColoursAndNormalisation)
{
    EXPECT_EQ(m->GetLayerCount(), 1);
    EXPECT_EQ(m->GetLayerColor(0), 0x575757FFu);
    EXPECT_EQ(m->GetDisplayFilter(), 0x2207FFu);
    u16 index = 0;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(m->AddLayer(index));
    EXPECT_EQ(index, 5);
    EXPECT_EQ(m->GetLayerColor(1), 0x57CC57FFu);
    EXPECT_EQ(m->GetLayerColor(3), 0x575700FFu);
    EXPECT_EQ(m->GetLayerColor(4), 0x577A8AFFu);
    EXPECT_EQ(m->GetLayerColor(99), 0x808080FFu);
    const struct
    {
        u32 in, out;
    } rows[] = {{0x000000FF, 0x101010FF}, {0xFFFFFFFF, 0xEFEFEFFF}, {0x80808000, 0x808080FF},
                {0x20406080, 0x204060FF}, {0x336699FF, 0x336699FF}};
    for (const auto& r : rows)
    {
        ASSERT_TRUE(m->SetLayerColor(2, r.in));
        EXPECT_EQ(m->GetLayerColor(2), r.out) << std::hex << r.in;
    }
    EXPECT_FALSE(m->SetLayerColor(99, 0));
    EXPECT_FALSE(m->SetLayerHide(99, true));
    EXPECT_EQ(m->GetLayerObjectAt(99, 0), nullptr);
}

TEST_F(SceneEditionTest, ObjectsMoveBetweenLayers)
{
    Object* a = Add(Object::kTypeDummy, 0, 0, 0);
    Object* b = Add(Object::kTypeDummy, 1, 0, 0);
    Object* c = Add(Object::kTypeDummy, 2, 0, 0);
    EXPECT_EQ(m->GetLayerObjectCount(0), 3u);
    EXPECT_EQ(m->GetObjectLayer(a), 0);
    u16 index;
    m->AddLayer(index);
    m->AddLayer(index);
    ASSERT_TRUE(m->SetObjectLayer(b, 1));
    ASSERT_TRUE(m->SetObjectLayer(c, 2));
    m->SetDefaultLayer(2);
    // Removing the default layer or a layer past the count changes nothing.
    m->RemoveLayer(2);
    m->RemoveLayer(7);
    EXPECT_EQ(m->GetLayerCount(), 3);
    // Removing layer 0 below the default layer: the default becomes 1 and
    // its objects are relabelled.
    m->RemoveLayer(0);
    EXPECT_EQ(m->GetDefaultLayer(), 1);
    EXPECT_EQ(m->GetObjectLayer(c), 1);
    EXPECT_EQ(m->GetObjectLayer(a), 1);
    EXPECT_EQ(m->GetObjectLayer(b), 0);
    EXPECT_EQ(m->GetLayerObjectCount(1), 2u);
    m->SwapLayers(0, 1);
    EXPECT_EQ(m->GetObjectLayer(b), 1);
    EXPECT_EQ(m->GetObjectLayer(c), 0);
    m->SwapLayers(0, 9); // names no layer: nothing
    EXPECT_EQ(m->GetObjectLayer(c), 0);
    m->SetDefaultLayer(0);
    m->RemoveAllLayers();
    EXPECT_EQ(m->GetLayerCount(), 1);
    EXPECT_EQ(m->GetLayerObjectCount(0), 3u);
    ASSERT_TRUE(m->SetObjectLayer(a, 0xFFFF));
    EXPECT_EQ(m->GetLayerObjectCount(0), 2u);
    EXPECT_EQ(a->GetEditionData()->GetLayer(), 0xFFFF);
    // Leaving the scene leaves every layer.
    scene->RemoveObject(b, false);
    EXPECT_EQ(m->GetLayerObjectCount(0), 1u);
    EXPECT_FALSE(m->SetObjectLayer(nullptr, 0));
}

TEST_F(SceneEditionTest, TheSectionTravelsWithTheSceneFile)
{
    Object* a = Add(Object::kTypeDummy, 0, 0, 0);
    Object* b = Add(Object::kTypeDummy, 1, 0, 0);
    a->GetEditionData()->SetName(String("First"));
    u16 index;
    m->AddLayer(index);
    m->SetLayerName(1, String("Props"));
    m->SetLayerFreeze(1, true);
    m->SetObjectLayer(b, 1);
    m->SetGridCellCount(7);
    m->SetPrelightingLightmapResolution(9);
    m->SetTerrainPrelightingAmbientOcclusionAmount(0.75f);
    m->SetPrelightingUseBackfaceRayCasting(false);
    m->RemoveDisplayFilter(0x200000);
    m->ToggleObjectSelection(b);
    const u32 aID = a->GetID(), bID = b->GetID();
    ASSERT_TRUE(scene->Save());

    Scene* copy = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Edit"));
    ASSERT_EQ(copy, scene);
    copy->Release();
    scene->Clear();
    EXPECT_EQ(m->GetDisplayFilter(), 0x2607FFu);
    EXPECT_EQ(m->GetLayerCount(), 1);
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(m->GetGridCellCount(), 7u);
    EXPECT_EQ(m->GetPrelightingLightmapResolution(), 9);
    EXPECT_EQ(m->GetTerrainPrelightingAmbientOcclusionAmount(), 0.75f);
    EXPECT_EQ(m->GetPrelightingUseBackfaceRayCasting(), 0);
    EXPECT_TRUE(m->TestDisplayFilter(0x200000));
    ASSERT_EQ(m->GetLayerCount(), 2);
    EXPECT_EQ(std::string(m->GetLayerName(1).CStr()), "Props");
    EXPECT_TRUE(m->GetLayerFreeze(1));
    ASSERT_EQ(m->GetLayerObjectCount(1), 1u);
    Object* b2 = m->GetLayerObjectAt(1, 0);
    EXPECT_EQ(b2->GetID(), bID);
    // The stored selection flag became the selection again.
    ASSERT_EQ(m->GetSelectedObjectCount(), 1u);
    EXPECT_EQ(m->GetSelectedObjectAt(0), b2);
    Object* a2 = scene->GetObjectWithID(aID);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(std::string(a2->GetEditionData()->GetName().CStr()), "First");
}

// Save stores every object of a layer, runtime identifiers too; Load takes
// back each identifier that names an object of the scene.
TEST_F(SceneEditionTest, LayersStoreEveryObjectTheyHold)
{
    Object* b = Add(Object::kTypeDummy, 1, 0, 0);
    Object* r = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeDummy, 0);
    ASSERT_NE(r, nullptr);
    r->SetID(Object::kRuntimeIDFlag | 5u);
    ASSERT_TRUE(scene->RestoreObject(r));
    r->Release();
    u16 index;
    m->AddLayer(index);
    m->SetObjectLayer(b, index);
    m->SetObjectLayer(r, index);
    ASSERT_EQ(m->GetLayerObjectCount(index), 2u);
    MemoryFile saved;
    saved.file.BeginWriteSection();
    ASSERT_TRUE(m->Save(saved.file));
    saved.file.EndWriteSection();
    m->SetObjectLayer(b, 0);
    m->SetObjectLayer(r, 0);
    ASSERT_EQ(m->GetLayerObjectCount(index), 0u);
    saved.file.SetCursor(0);
    saved.file.BeginReadSection();
    ASSERT_TRUE(m->Load(saved.file));
    saved.file.EndReadSection();
    // Loading adds the stored layers after the first one it fills.
    const u16 loaded = (u16)(m->GetLayerCount() - 1);
    ASSERT_EQ(m->GetLayerObjectCount(loaded), 2u);
    EXPECT_EQ(m->GetLayerObjectAt(loaded, 1), r);
}

TEST_F(SceneEditionTest, HandMadeBodies)
{
    Object* a = Add(Object::kTypeDummy, 0, 0, 0);
    const std::string prelight = U32(0) + U32(0) + U8(1) + U16(3) + U32(0) + U32(0) + std::string(7, '\0');
    // Version 4 sets the grid and baking values and leaves the layers.
    MemoryFile f;
    u16 index;
    m->AddLayer(index);
    f.Set(U8(4) + U32(14) + U32(0x7) + U32(5) + U32(0x40000000) + prelight + U32(0) + U32(0x3F800000));
    ASSERT_TRUE(m->Load(f.file, f.file.GetStream().GetSize()));
    EXPECT_EQ(m->GetSelectionFilter(), 14u);
    EXPECT_EQ(m->GetDisplayFilter(), 0x200007u);
    EXPECT_EQ(m->GetGridCellCount(), 5u);
    EXPECT_EQ(m->GetGridCellSize(), 2.0f);
    EXPECT_EQ(m->GetPrelightingAmbientOcclusionQuality(), 3);
    EXPECT_EQ(m->GetPrelightingAmbientOcclusionAmount(), 1.0f);
    EXPECT_EQ(m->GetLayerCount(), 2);
    // Saving with the face filter stores 0.
    MemoryFile out;
    ASSERT_TRUE(m->Save(out.file));
    EXPECT_EQ(out.Bytes().substr(1, 4), U32(0));

    // Version 5: an identifier that names nothing is skipped, the next one
    // is read; the stored layer 1 is appended after the existing ones.
    const std::string v5 = U8(5) + U32(0) + U32(0) + U32(1) + U32(0x3F800000) + prelight + U32(0) + U32(0) + U16(0) +
                           U16(2) + Str("Base") + U32(0x000000FF) + U32(0) + U32(0) + Str("More") + U32(0x336699FF) +
                           U32(2) + U32(2) + U32(0x1234) + U32(a->GetID());
    f.Set(v5);
    ASSERT_TRUE(m->Load(f.file, f.file.GetStream().GetSize()));
    ASSERT_EQ(m->GetLayerCount(), 3);
    EXPECT_EQ(std::string(m->GetLayerName(0).CStr()), "Base");
    EXPECT_EQ(m->GetLayerColor(0), 0x101010FFu);
    EXPECT_EQ(std::string(m->GetLayerName(2).CStr()), "More");
    EXPECT_TRUE(m->GetLayerFreeze(2));
    EXPECT_EQ(m->GetObjectLayer(a), 2);

    // A default layer that names no layer: the first one stands in.
    gWarnings.clear();
    f.Set(U8(5) + U32(0) + U32(0) + U32(1) + U32(0x3F800000) + prelight + U32(0) + U32(0) + U16(9) + U16(1) +
          Str("Only") + U32(0x336699FF) + U32(0) + U32(0));
    ASSERT_TRUE(m->Load(f.file, f.file.GetStream().GetSize()));
    EXPECT_EQ(m->GetDefaultLayer(), 0);
    EXPECT_TRUE(HasWarning("The scene's edition data names a default layer it does not hold"));
    m->SetDefaultLayer(77);
    EXPECT_EQ(m->GetDefaultLayer(), 0);

    // Counts past the bytes: the load stops with a warning.
    gWarnings.clear();
    f.Set(U8(5) + U32(0) + U32(0) + U32(1) + U32(0x3F800000) + prelight + U32(0) + U32(0) + U16(0) + U16(60000));
    EXPECT_TRUE(m->Load(f.file, f.file.GetStream().GetSize()));
    EXPECT_EQ(m->GetLayerCount(), 3);
    EXPECT_TRUE(HasWarning("The scene's edition data is truncated"));
    gWarnings.clear();
    f.Set(U8(5) + U32(0) + U32(0) + U32(1) + U32(0x3F800000) + prelight + U32(0) + U32(0) + U16(0) + U16(1) +
          Str("X") + U32(0xFF) + U32(0) + U32(0x10000000));
    EXPECT_TRUE(m->Load(f.file, f.file.GetStream().GetSize()));
    EXPECT_TRUE(HasWarning("The scene's edition data is truncated"));
}

TEST_F(SceneEditionTest, GroupsAreSelectedWhole)
{
    ObjectFactory* f = Kernel::GetInstance()->GetObjectFactory();
    Object* group = f->CreateObject(Object::kTypeGroup, 0);
    Object* inner = f->CreateObject(Object::kTypeGroup, 0);
    Object* leaf = f->CreateObject(Object::kTypeDummy, 0);
    ASSERT_TRUE(inner->AddSubObject(leaf));
    ASSERT_TRUE(group->AddSubObject(inner));
    ASSERT_TRUE(scene->AddObject(group));
    group->Release();
    inner->Release();
    leaf->Release();
    Object* other = Add(Object::kTypeDummy, 5, 0, 0);

    EXPECT_TRUE(m->IsSelectionMatchingPattern(SceneEditionManager::kPatternNone));
    m->ToggleObjectSelection(leaf);
    // The outermost group is toggled: each child, then its own children,
    // and the group last.
    ASSERT_EQ(m->GetSelectedObjectCount(), 3u);
    EXPECT_EQ(m->GetSelectedObjectAt(0), inner);
    EXPECT_EQ(m->GetSelectedObjectAt(1), leaf);
    EXPECT_EQ(m->GetSelectedObjectAt(2), group);
    EXPECT_EQ(Flags(group) & 3u, 1u);
    EXPECT_EQ(Flags(inner) & 3u, 3u);
    EXPECT_EQ(Flags(leaf) & 3u, 3u);
    EXPECT_TRUE(m->IsSelectionMatchingPattern(SceneEditionManager::kPatternGroupAndMembers));
    EXPECT_TRUE(m->IsSelectionMatchingPattern(SceneEditionManager::kPatternAnyGroup));
    EXPECT_EQ(m->GetFirstSelectedObject(Object::kTypeAll, true), group);
    EXPECT_EQ(m->GetLastSelectedObject(0, false), leaf);
    EXPECT_EQ(m->GetLastSelectedObject(Object::kTypeShape, false), nullptr);
    EXPECT_EQ(m->GetNextSelectedObject(inner, Object::kTypeAll, false), leaf);
    EXPECT_EQ(m->GetNextSelectedObject(inner, Object::kTypeGroup, false), group);
    EXPECT_EQ(m->GetNextSelectedObject(group, Object::kTypeGroup, false), nullptr);
    EXPECT_EQ(m->GetNextSelectedObject(other, Object::kTypeAll, false), nullptr);
    // Nine axes whatever the members' permissions.
    leaf->GetEditionData()->SetToolPermissions(0);
    m->ComputeToolConstraints();
    for (u32 i = 0; i < 9; ++i)
        EXPECT_TRUE(m->GetAxisEnabledFlag(i)) << i;
    m->ToggleObjectSelection(other);
    EXPECT_FALSE(m->IsSelectionMatchingPattern(SceneEditionManager::kPatternGroupAndMembers));
    EXPECT_FALSE(m->GetAxisEnabledFlag(0));
    m->ToggleObjectSelection(other);
    // In rectangle mode a grouped object is left alone.
    m->SetSelectionMode(SceneEditionManager::kSelectionModeRectangle);
    m->ToggleObjectSelection(leaf);
    EXPECT_EQ(m->GetSelectedObjectCount(), 3u);
    m->SetSelectionMode(SceneEditionManager::kSelectionModeSingle);
    // Deselecting the group deselects its descendants.
    m->ToggleObjectSelection(group);
    EXPECT_EQ(m->GetSelectedObjectCount(), 0u);
    EXPECT_EQ(Flags(leaf) & 3u, 0u);
    // Members one by one.
    m->SetGroupMode(SceneEditionManager::kGroupModeMembers);
    m->ToggleObjectSelection(leaf);
    ASSERT_EQ(m->GetSelectedObjectCount(), 1u);
    EXPECT_TRUE(m->IsSelectionMatchingPattern(SceneEditionManager::kPatternOne));
}

TEST_F(SceneEditionTest, PickingAlongTheMouseRay)
{
    Object* camera = Camera();
    Object* far = Box(0, 0, -20);
    Object* lamp = Add(Object::kTypeLight, 0, 0, -10);
    lamp->GetLightAttributes()->SetType(ObjectLightAttributes::kTypePoint);
    Object* group = Add(Object::kTypeGroup, 0.05f, 0, -5);
    Object* sensor = Add(Object::kTypeSensor, 0, 0, -7);
    u32 slot = 0;
    ASSERT_TRUE(sensor->GetSensorAttributes()->CreateSensor(slot));
    sensor->GetSensorAttributes()->SetSensorShapeTypeAt(slot, kShapeTypeSphere);
    sensor->GetSensorAttributes()->SetSensorLocalSphereAt(slot, Sphere(Vector3(0, 0, 0), 0.5f));
    sensor->Update(true);
    const Ray3 ray = Ray(Vector3(0, 0, 0), Vector3(0, 0, -100));
    struct Row
    {
        u32 filter;
        Object* expected;
        float distance;
    };
    const Row rows[] = {
        // The group's sphere of radius 0.1 is entered 0.0866 before its centre's depth.
        {SceneEditionManager::kSelectionFilterAll, group, 4.9134f},
        {SceneEditionManager::kSelectionFilterLights, lamp, 9.8f},
        {SceneEditionManager::kSelectionFilterSensors, sensor, 6.5f},
        {SceneEditionManager::kSelectionFilterShapes, far, 19.0f},
        {SceneEditionManager::kSelectionFilterCameras, nullptr, 10.0f},
        {SceneEditionManager::kSelectionFilterOccluders, nullptr, 10.0f},
    };
    for (const Row& r : rows)
    {
        m->SetSelectionFilter(r.filter);
        m->SetMouseRay(ray);
        m->ComputePickedObject();
        EXPECT_EQ(m->GetPickedObject(), r.expected) << r.filter;
        // Nothing hit: ten units along the ray from the camera.
        EXPECT_NEAR(m->GetPickedPoint().z, -r.distance, 1e-3f) << r.filter;
    }
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterShapes);
    m->ComputePickedObject();
    EXPECT_EQ(m->GetPickedMeshSubset(), 0u);
    EXPECT_NE(m->GetPickedMeshFace(), 0xFFFFFFFFu);
    EXPECT_EQ(m->GetPickedTerrainChunk(), 0xFFFFFFFFu);
    // A frozen layer hides its objects from picking.
    u16 index;
    m->AddLayer(index);
    m->SetObjectLayer(far, index);
    m->SetLayerFreeze(index, true);
    m->ComputePickedObject();
    EXPECT_EQ(m->GetPickedObject(), nullptr);
    // Hits nearer than the squared distance 0.0025 are ignored: the group
    // at 0.04 from the ray's origin is skipped.
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterGroups);
    m->SetMouseRay(Ray(Vector3(0.05f, 0, -4.96f), Vector3(0.05f, 0, -100)));
    m->ComputePickedObject();
    EXPECT_EQ(m->GetPickedObject(), nullptr);
    // A hidden object is not picked.
    m->SetMouseRay(ray);
    group->RemoveFlags(Object::kFlagVisible);
    m->ComputePickedObject();
    EXPECT_EQ(m->GetPickedObject(), nullptr);
    (void)camera;
}

// A cylinder sensor (shape 3) is offered as the sensor gives it in the
// scene: along the object's Z axis, as long as its Z scale, radius its X
// scale. A ray straight down through it is picked inside the cylinder.
TEST_F(SceneEditionTest, PickingFindsCylinderSensors)
{
    Camera();
    Object* sensor = Add(Object::kTypeSensor, 0, 0, -7);
    u32 slot = 0;
    ASSERT_TRUE(sensor->GetSensorAttributes()->CreateSensor(slot));
    sensor->GetSensorAttributes()->SetSensorShapeTypeAt(slot, kShapeTypeCylinder);
    sensor->Update(true);
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterSensors);
    m->SetMouseRay(Ray(Vector3(0, 5, -7), Vector3(0, -100, -7)));
    m->ComputePickedObject();
    EXPECT_EQ(m->GetPickedObject(), sensor);
    EXPECT_LE(fabsf(m->GetPickedPoint().y), 1.0f);
}

TEST_F(SceneEditionTest, RectangleSelection)
{
    Camera();
    Object* inside = Add(Object::kTypeDummy, 0, 0, -10);
    Object* outside = Add(Object::kTypeDummy, 50, 0, -10);
    Object* behind = Add(Object::kTypeDummy, 0, 0, 10);
    Object* light = Add(Object::kTypeLight, 0.5f, 0, -10);
    m->SetRectangleSelectionStart(Vector2(0.5f, 0.5f));
    m->SetRectangleSelectionEnd(Vector2(-0.5f, -0.5f));
    m->ToggleInRectangleSelection();
    EXPECT_TRUE(m->IsObjectSelected(inside));
    EXPECT_TRUE(m->IsObjectSelected(light));
    EXPECT_FALSE(m->IsObjectSelected(outside));
    EXPECT_FALSE(m->IsObjectSelected(behind));
    // Lights only: the light is toggled off again.
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterLights);
    EXPECT_EQ(m->GetSelectedObjectCount(), 0u); // a new filter clears the selection
    m->ToggleInRectangleSelection();
    EXPECT_EQ(m->GetSelectedObjectCount(), 1u);
    EXPECT_TRUE(m->IsObjectSelected(light));
    // The bounds are strict: a rectangle of no width selects nothing.
    m->ClearObjectSelection(true);
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterAll);
    m->SetRectangleSelectionStart(Vector2(0, -1));
    m->SetRectangleSelectionEnd(Vector2(0, 1));
    m->ToggleInRectangleSelection();
    EXPECT_EQ(m->GetSelectedObjectCount(), 0u);
    Sphere s;
    EXPECT_FALSE(m->ComputeSelectionBoundingSphere(s));
}

TEST_F(SceneEditionTest, ToolHandlesAndVectors)
{
    Object* o = Add(Object::kTypeDummy, 0, 0, -8);
    m->SetMouseRay(Ray(Vector3(0, 0, 0), Vector3(0, 0, -100)));
    // No target, no camera: the scale is 1.
    m->ComputeToolScale();
    EXPECT_EQ(m->GetToolScale(), 1.0f);
    m->ToggleObjectSelection(o);
    m->SetToolMode(SceneEditionManager::kToolModeTranslation);
    m->ComputeToolScale();
    EXPECT_FLOAT_EQ(m->GetToolScale(), 1.0f); // 0.125 x 8
    // Handles: rays crossing each axis cylinder near its middle.
    struct Row
    {
        u32 mode, option;
        Vector3 from, to;
        u8 axis;
    };
    const Row rows[] = {
        {1, 0, Vector3(0.5f, 3, -8), Vector3(0.5f, -3, -8), 1},
        {1, 0, Vector3(3, 0.5f, -8), Vector3(-3, 0.5f, -8), 2},
        {1, 1, Vector3(3, 0.5f, -8), Vector3(-3, 0.5f, -8), 0}, // gravity: no Y
        {1, 0, Vector3(3, 0, -7.5f), Vector3(-3, 0, -7.5f), 3},
        {3, 0, Vector3(3, 0.05f, -8), Vector3(-3, 0.05f, -8), 4}, // the centre sphere
        {0, 0, Vector3(0.5f, 3, -8), Vector3(0.5f, -3, -8), 0},
    };
    for (const Row& r : rows)
    {
        m->SetToolMode(r.mode);
        m->SetToolOption(r.option);
        m->SetMouseRay(Ray(r.from, r.to));
        m->ComputeToolSelectedAxis();
        EXPECT_EQ(m->GetToolSelectedAxis(), r.axis) << r.mode << " " << r.to.x;
    }
    // Uniform scaling only: the X handle selects axis 4.
    o->GetEditionData()->SetToolPermissions(0x3FF);
    m->SetToolOption(0);
    m->SetToolMode(SceneEditionManager::kToolModeScaling);
    m->SetMouseRay(Ray(Vector3(0.5f, 3, -8), Vector3(0.5f, -3, -8)));
    m->ComputeToolSelectedAxis();
    EXPECT_EQ(m->GetToolSelectedAxis(), 4);
    // Scale: a large backward movement stops at 0.1.
    const Vector3 scale = m->ComputeScaleVector(Ray(Vector3(0, 0, 0), Vector3(0, 0, -100)),
                                                Ray(Vector3(0, 0, 0), Vector3(0, -100000, -100)), Vector3(0, 1, 0));
    EXPECT_NEAR(scale.x, 0.1f, 1e-6f);
    EXPECT_NEAR(scale.z, 0.1f, 1e-6f);
    m->StartToolUsage();
    EXPECT_TRUE(m->IsAxisEnabled(3));
    m->StopToolUsage();
    // Permissions narrow the axes.
    o->GetEditionData()->SetToolPermissions(0x1FD);
    m->ComputeToolConstraints();
    m->SetToolMode(SceneEditionManager::kToolModeTranslation);
    EXPECT_FALSE(m->IsAxisEnabled(2));
    EXPECT_TRUE(m->IsAxisEnabled(1));
    // Translation along X: the end points moved 10 at distance 100, the
    // target 8 away, so 0.8.
    m->SetMouseRay(Ray(Vector3(0.5f, 3, -8), Vector3(0.5f, -3, -8)));
    m->ComputeToolSelectedAxis();
    ASSERT_EQ(m->GetToolSelectedAxis(), 1);
    const Ray3 first = Ray(Vector3(0, 0, 0), Vector3(0, 0, -100));
    const Ray3 second = Ray(Vector3(0, 0, 0), Vector3(-10, 0, -100));
    const Vector3 t = m->ComputeTranslationVector(first, second);
    EXPECT_NEAR(t.x, -0.8f, 1e-5f);
    EXPECT_EQ(t.y, 0.0f);
    const Vector3 none = m->ComputeTranslationVector(first, first);
    EXPECT_EQ(none.x, 0.0f);
    // The main object selected: only scaling.
    m->SetMainObject(o);
    m->ComputeToolConstraints();
    EXPECT_FALSE(m->IsAxisEnabled(1));
    m->SetToolMode(SceneEditionManager::kToolModeScaling);
    EXPECT_TRUE(m->IsAxisEnabled(1));
    // Rotation about Z by the length of the movement times 0.0001.
    m->SetMainObject(nullptr);
    m->SetToolMode(SceneEditionManager::kToolModeRotation);
    m->SetMouseRay(Ray(Vector3(3, 0, -7.5f), Vector3(-3, 0, -7.5f)));
    m->ComputeToolSelectedAxis();
    ASSERT_EQ(m->GetToolSelectedAxis(), 3);
    const Quaternion q = m->ComputeRotationQuaternion(first, second, Vector3());
    // The movement is 10 long: an angle of 0.001 about Z.
    EXPECT_NEAR(q.x, 0.0f, 1e-7f);
    EXPECT_NEAR(q.y, 0.0f, 1e-7f);
    EXPECT_NEAR(std::fabs(q.z), std::sin(0.0005f), 1e-6f);
}

TEST_F(SceneEditionTest, GravitySetsAnObjectOntoTheSurfaceBelow)
{
    Box(0, 0, 0);             // the ground: its top at y = 1
    Object* moved = Box(0, 5, 0);
    m->ToggleObjectSelection(moved);
    m->SetToolMode(SceneEditionManager::kToolModeTranslation);
    m->SetToolOption(SceneEditionManager::kToolOptionGravity);
    m->SetMouseRay(Ray(Vector3(0, 5, 8), Vector3(0, 5, -100)));
    m->ComputeToolScale();
    ASSERT_FLOAT_EQ(m->GetToolScale(), 1.0f);
    m->SetMouseRay(Ray(Vector3(0.5f, 8, 0), Vector3(0.5f, 2, 0)));
    m->ComputeToolSelectedAxis();
    ASSERT_EQ(m->GetToolSelectedAxis(), 1);
    // Outside every sector the probe runs from 250 down to -50: the ground
    // is met 249 below its start, and the box (2 high, centre at 5) comes to
    // rest on it, its centre at 2.
    const Ray3 still = Ray(Vector3(0, 5, 8), Vector3(0, 5, -100));
    const Vector3 g = m->ComputeGravityVector(still, still);
    EXPECT_EQ(g.x, 0.0f);
    EXPECT_EQ(g.z, 0.0f);
    EXPECT_NEAR(g.y, -3.0f, 1e-3f);
    // A child of the moved box below it (its top at 4) moves with it and is
    // not a surface to land on.
    Object* child = Box(0, 3, 0);
    ASSERT_TRUE(moved->CreateAttributes(Object::kTypeGroup));
    ASSERT_TRUE(moved->AddSubObject(child, true));
    EXPECT_NEAR(m->ComputeGravityVector(still, still).y, -3.0f, 1e-3f);
    // Nothing selected: no movement.
    m->ClearObjectSelection(false);
    const Vector3 none = m->ComputeGravityVector(still, still);
    EXPECT_EQ(none.y, 0.0f);
}

TEST_F(SceneEditionTest, ClearAndToBeDeleted)
{
    Object* o = Add(Object::kTypeDummy, 0, 0, 0);
    const u32 id = o->GetID();
    EXPECT_EQ(m->RestoreLastToBeDeletedObject(), nullptr);
    ASSERT_TRUE(m->SetObjectAsToBeDeleted(o));
    EXPECT_EQ(scene->GetObjectWithID(id), nullptr);
    EXPECT_EQ(m->RestoreLastToBeDeletedObject(), o);
    EXPECT_EQ(scene->GetObjectWithID(id), o);
    m->ToggleObjectSelection(o);
    m->BackupObjectSelection();
    ASSERT_EQ(m->GetCopyBuffer().GetCount(), 1u);
    EXPECT_EQ(Flags(m->GetCopyBuffer()[0]) & 7u, 0u);
    m->SetToolMode(SceneEditionManager::kToolModeScaling);
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterShapes);
    m->Clear();
    EXPECT_EQ(m->GetToolMode(), 0u);
    EXPECT_EQ(m->GetSelectionFilter(), 0u);
    EXPECT_EQ(m->GetDisplayFilter(), 0x2607FFu);
    EXPECT_EQ(m->GetCopyBuffer().GetCount(), 0u);
    EXPECT_FALSE(m->GetAxisEnabledFlag(6));
    // A copy that enters the scene joins its layer's list, though its edition
    // data already names that layer.
    m->ToggleObjectSelection(o);
    m->BackupObjectSelection();
    ASSERT_EQ(m->GetCopyBuffer().GetCount(), 1u);
    Object* copy = m->GetCopyBuffer()[0];
    EXPECT_EQ(copy->GetEditionData()->GetLayer(), 0);
    ASSERT_TRUE(scene->AddObject(copy));
    EXPECT_EQ(m->GetLayerObjectCount(0), 2u);
}

GFXVertexBuffer* PreviewVB(SceneEditionManager* m)
{
    Object* t = m->GetTemporaryPreviewObject();
    if (!t || !t->GetShapeAttributes() || !t->GetShapeAttributes()->GetMeshInstance())
        return nullptr;
    GFXMesh* mesh = t->GetShapeAttributes()->GetMeshInstance()->GetMesh();
    return mesh && mesh->GetSubsetCount() ? mesh->GetSubset(0)->GetVB() : nullptr;
}

TEST_F(SceneEditionTest, FacesOfOneShape)
{
    Object* box = Box(0, 0, -10);
    Object* other = Box(5, 0, -10);
    m->ToggleObjectSelection(box);
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterFaces);
    ASSERT_EQ(m->GetPreviewObject(), box);
    GFXVertexBuffer* vb = PreviewVB(m);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->GetUsedVertexCount(), 0u);
    m->SetMouseRay(Ray(Vector3(0, 0, 0), Vector3(0, 0, -100)));
    m->ComputePickedObject();
    ASSERT_EQ(m->GetPickedObject(), box);
    ASSERT_EQ(m->GetPickedMeshSubset(), 0u);
    GFXMeshSubset* source = box->GetShapeAttributes()->GetMeshInstance()->GetMesh()->GetSubset(0);
    const u32 triangles =
        source->GetIB() ? source->GetIB()->GetIndexCount() / 3 : source->GetVB()->GetVertexCount() / 3;
    ASSERT_GE(triangles, 4u);

    // Another subset, a face past the triangles: nothing.
    m->ToggleObjectFaceSelection(1, 0);
    m->ToggleObjectFaceSelection(0, triangles);
    EXPECT_EQ(m->GetSelectedFaceCount(), 0u);
    // The same face twice: nothing left.
    m->ToggleObjectFaceSelection(0, 2);
    EXPECT_EQ(vb->GetUsedVertexCount(), 3u);
    m->ToggleObjectFaceSelection(0, 2);
    EXPECT_EQ(vb->GetUsedVertexCount(), 0u);
    EXPECT_EQ(m->GetSelectedFaceCount(), 0u);
    // Three faces, then the second again: the first and third stay, in order.
    for (u32 f : {0u, 1u, 3u})
        m->ToggleObjectFaceSelection(0, f);
    m->ToggleObjectFaceSelection(0, 1);
    ASSERT_EQ(m->GetSelectedFaceCount(), 2u);
    EXPECT_EQ(m->GetSelectedFaceAt(0), 0u);
    EXPECT_EQ(m->GetSelectedFaceAt(1), 3u);
    ASSERT_EQ(vb->GetUsedVertexCount(), 6u);
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    ASSERT_TRUE(source->GetVB()->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    GFXIndexBuffer* ib = source->GetIB();
    if (ib)
        ASSERT_TRUE(ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone));
    for (u32 k = 0; k < 6; ++k)
    {
        const u32 face = k < 3 ? 0 : 3;
        const u32 corner = ib ? ib->GetLockedIndex(face * 3 + k % 3) : face * 3 + k % 3;
        const f32* a = vb->GetLockedFloats(k, GFXVertexBuffer::kComponentPosition);
        const f32* b = source->GetVB()->GetLockedFloats(corner, GFXVertexBuffer::kComponentPosition);
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(a[2], b[2]);
    }
    if (ib)
        ib->Unlock(false);
    source->GetVB()->Unlock();
    vb->Unlock();
    // The same preview keeps the faces; another shape empties them.
    m->SetTemporaryPreviewObject(box);
    EXPECT_EQ(m->GetSelectedFaceCount(), 2u);

    // The split: the picked subset loses its index buffer, the selected
    // mesh holds the two triangles and the rest the others.
    GFXMesh* rest = nullptr;
    GFXMesh* selected = nullptr;
    EXPECT_FALSE(m->ExplodeMeshFromSelection(nullptr, &selected, String("Rest"), String("Sel")));
    ASSERT_TRUE(m->ExplodeMeshFromSelection(&rest, &selected, String("Rest"), String("Sel")));
    ASSERT_NE(rest, nullptr);
    ASSERT_NE(selected, nullptr);
    // Optimising indexes the new meshes (shared corners merge): count the
    // triangles' corners.
    const auto corners = [](GFXMesh* mesh) {
        const GFXMeshSubset* s = mesh->GetSubset(0);
        return s->GetIB() ? s->GetIB()->GetIndexCount() : s->GetVB()->GetVertexCount();
    };
    EXPECT_EQ(corners(selected), 6u);
    EXPECT_EQ(corners(rest), triangles * 3 - 6);
    rest->Release();
    selected->Release();

    // Every face selected: the temporary copy's buffer (as large as the
    // first subset's) fills up and stays full, and every face is listed.
    for (u32 f = 0; f < triangles; ++f)
        if (f != 0 && f != 3)
            m->ToggleObjectFaceSelection(0, f);
    EXPECT_EQ(m->GetSelectedFaceCount(), triangles);
    EXPECT_EQ(vb->GetUsedVertexCount(), std::min(3 * triangles, vb->GetVertexCount()));

    m->SetTemporaryPreviewObject(other);
    EXPECT_EQ(m->GetSelectedFaceCount(), 0u);
    EXPECT_EQ(m->GetPreviewObject(), other);
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterAll);
    EXPECT_EQ(m->GetPreviewObject(), nullptr);
    EXPECT_EQ(m->GetTemporaryPreviewObject(), nullptr);
}

// The positions of a mesh's first subset, sorted.
std::vector<std::vector<f32>> Positions(GFXMesh* mesh)
{
    std::vector<std::vector<f32>> out;
    GFXVertexBuffer* vb = mesh->GetSubset(0)->GetVB();
    if (!vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return out;
    for (u32 i = 0; i < vb->GetVertexCount(); ++i)
    {
        const f32* p = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition);
        out.push_back({p[0], p[1], p[2]});
    }
    vb->Unlock();
    std::sort(out.begin(), out.end());
    return out;
}

// A subset of ten vertices: three triangles and one vertex after them that
// no triangle uses. The rest mesh holds the source's vertices less three per
// selected face: the unselected triangles and one vertex left zero.
TEST_F(SceneEditionTest, SplittingASubsetWithASpareVertex)
{
    GFXMesh* own = static_cast<GFXMesh*>(
        Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(Resource::kTypeMesh, String("spare")));
    ASSERT_NE(own, nullptr);
    GFXVertexBuffer* vb = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 10, &vb));
    // Triangle t about x = 3t - 3 in the plane z = 0, facing +z; the spare
    // vertex at (9, 9, 0).
    const f32 corners[10][3] = {{-4, -1, 0}, {-2, -1, 0}, {-3, 1, 0}, {-1, -1, 0}, {1, -1, 0},
                                {0, 1, 0},   {2, -1, 0},  {4, -1, 0}, {3, 1, 0},   {9, 9, 0}};
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
    for (u32 i = 0; i < 10; ++i)
    {
        std::copy(corners[i], corners[i] + 3, vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition));
        vb->GetLockedFloats(i, GFXVertexBuffer::kComponentNormal)[2] = 1.0f;
    }
    vb->Unlock();
    own->CreateSubset()->SetVB(vb);
    vb->Release();
    own->ComputeBoundingVolumes();
    Object* o = Add(Object::kTypeShape, 0, 0, -10);
    ASSERT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(own));
    own->Release(); // the instance holds it
    o->Update(true);

    m->ToggleObjectSelection(o);
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterFaces);
    m->SetMouseRay(Ray(Vector3(0, 0, 0), Vector3(0, 0, -100)));
    m->ComputePickedObject();
    ASSERT_EQ(m->GetPickedObject(), o);
    ASSERT_EQ(m->GetPickedMeshSubset(), 0u);
    m->ToggleObjectFaceSelection(0, 1);
    ASSERT_EQ(m->GetSelectedFaceCount(), 1u);

    GFXMesh* rest = nullptr;
    GFXMesh* selected = nullptr;
    ASSERT_TRUE(m->ExplodeMeshFromSelection(&rest, &selected, String("Rest"), String("Sel")));
    ASSERT_NE(rest, nullptr);
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(Positions(selected), (std::vector<std::vector<f32>>{{-1, -1, 0}, {0, 1, 0}, {1, -1, 0}}));
    EXPECT_EQ(Positions(rest), (std::vector<std::vector<f32>>{
                                   {-4, -1, 0}, {-3, 1, 0}, {-2, -1, 0}, {0, 0, 0}, {2, -1, 0}, {3, 1, 0}, {4, -1, 0}}));
    rest->Release();
    selected->Release();
}

TEST_F(SceneEditionTest, TerrainLists)
{
    m->SetTerrainChunkSelected(3, true, true);
    m->SetTerrainChunkSelected(3, true, true);
    m->SetTerrainChunkSelected(3, true, false);
    EXPECT_EQ(m->GetSelectedTerrainChunkCount(), 2u);
    m->SetTerrainChunkSelected(3, false, false);
    EXPECT_EQ(m->GetSelectedTerrainChunkCount(), 1u);
    m->ToggleTerrainChunkSelection(3);
    EXPECT_EQ(m->GetSelectedTerrainChunkCount(), 0u);
    const u32 code = SceneEditionManager::EncodeTerrainRoadPoint(2, 300, 7);
    EXPECT_EQ(code, (2u << 20) | (300u << 8) | 7u);
    u32 l, r, p;
    SceneEditionManager::DecodeTerrainRoadPoint(code, l, r, p);
    EXPECT_EQ(l, 2u);
    EXPECT_EQ(r, 300u);
    EXPECT_EQ(p, 7u);
    EXPECT_EQ(m->GetLastSelectedTerrainRoadPoint(), 0xFFFFFFFFu);
    m->ToggleTerrainRoadPointSelection(code);
    EXPECT_EQ(m->GetLastSelectedTerrainRoadPoint(), code);
    m->SetTerrainRoadPointSelected(code, false);
    EXPECT_EQ(m->GetSelectedTerrainRoadPointCount(), 0u);
}

TEST_F(SceneEditionTest, RemovedObjectsLeaveTheSelection)
{
    Object* a = Box(0, 0, -5);
    Object* b = Box(3, 0, -5);
    Object* c = Box(6, 0, -5);
    m->ToggleObjectSelection(a);
    m->ToggleObjectSelection(b);
    m->ToggleObjectSelection(c);
    m->SetMainObject(a);
    ASSERT_EQ(m->GetSelectedObjectCount(), 3u);
    a->AddRef(); // looked at after the scene lets go of it
    ASSERT_TRUE(scene->RemoveObject(a, true));
    EXPECT_EQ(m->GetSelectedObjectCount(), 2u);
    EXPECT_EQ(m->GetSelectedObjectAt(0), b);
    EXPECT_EQ(Flags(a) & ObjectEditionData::kFlagSelected, 0u);
    EXPECT_EQ(m->GetMainObject(), nullptr);
    EXPECT_EQ(m->GetLastSelectedObject(Object::kTypeAll, false), c);
    a->Release();
    // Deleted through the editor (kept for undo): out of the selection too,
    // and back unselected.
    ASSERT_TRUE(m->SetObjectAsToBeDeleted(c));
    EXPECT_EQ(m->GetSelectedObjectCount(), 1u);
    EXPECT_EQ(m->RestoreLastToBeDeletedObject(), c);
    EXPECT_FALSE(m->IsObjectSelected(c));
    EXPECT_EQ(m->GetLastSelectedObject(Object::kTypeAll, false), b);
    // Emptying the scene empties the selection.
    scene->RemoveAllObjects();
    EXPECT_EQ(m->GetSelectedObjectCount(), 0u);
    EXPECT_EQ(m->GetFirstSelectedObject(Object::kTypeAll, false), nullptr);
}

TEST_F(SceneEditionTest, PaintBrushSplatFromTheTerrain)
{
    EXPECT_FALSE(m->ComputePaintBrushSplatVB(Vector2(1, 2), Vector2(3, 4), 0.0f));
    EXPECT_EQ(m->GetPaintBrushSplatVertices().GetCount(), 0u);
    ASSERT_TRUE(scene->CreateTerrain());
    // Computed twice: the quad replaces the previous one.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(m->ComputePaintBrushSplatVB(Vector2(1, 2), Vector2(3, 4), 0.0f));
        ASSERT_EQ(m->GetPaintBrushSplatVertices().GetCount(), 4u);
    }
    for (const GFXVertexV1N1T2& v : m->GetPaintBrushSplatVertices())
    {
        EXPECT_EQ(v.vPosition.y, 0.0f);
        EXPECT_EQ(v.vNormal, Vector3(0, 1, 0));
    }
}

TEST_F(SceneEditionTest, SphereHitsAgreeWithNumpy)
{
    Camera();
    Object* sensor = Add(Object::kTypeSensor, 0.3f, -0.2f, -7);
    u32 slot = 0;
    ASSERT_TRUE(sensor->GetSensorAttributes()->CreateSensor(slot));
    sensor->GetSensorAttributes()->SetSensorShapeTypeAt(slot, kShapeTypeSphere);
    sensor->GetSensorAttributes()->SetSensorLocalSphereAt(slot, Sphere(Vector3(0, 0, 0), 0.75f));
    sensor->Update(true);
    const Sphere world = sensor->GetSensorAttributes()->GetSensorSphereAt(slot);
    // Oblique rays from several origins, each through the sphere.
    const Vector3 rays[][2] = {{Vector3(0, 0, 0), Vector3(0.5f, -0.1f, -7)},
                               {Vector3(1, 2, 1), Vector3(0.1f, -0.5f, -7.2f)},
                               {Vector3(-3, 0.5f, -2), Vector3(0.6f, 0, -7.1f)}};
    std::ostringstream in;
    in.precision(9);
    for (const auto& r : rays)
        in << r[0].x << ' ' << r[0].y << ' ' << r[0].z << ' ' << r[1].x << ' ' << r[1].y << ' ' << r[1].z << ' '
           << world.centre.x << ' ' << world.centre.y << ' ' << world.centre.z << ' ' << world.radius << '\n';
    const std::string file = ::testing::TempDir() + "edition_rays_" + std::to_string(getpid()) + ".txt";
    WriteBytes(file, in.str());
    std::vector<Vector3> expected;
    if (FILE* p = popen(("/usr/bin/python3 " QOV_TEST_DATA_DIR "/ray_sphere.py < '" + file + "'").c_str(), "r"))
    {
        float x, y, z;
        while (fscanf(p, "%f %f %f", &x, &y, &z) == 3)
            expected.push_back(Vector3(x, y, z));
        pclose(p);
    }
    ASSERT_EQ(expected.size(), 3u);
    m->SetSelectionFilter(SceneEditionManager::kSelectionFilterSensors);
    for (u32 i = 0; i < 3; ++i)
    {
        m->SetMouseRay(Ray(rays[i][0], rays[i][1]));
        m->ComputePickedObject();
        EXPECT_EQ(m->GetPickedObject(), sensor) << i;
        EXPECT_TRUE(m->GetPickedPoint().IsEqualTo(expected[i], 1e-3f))
            << i << ": " << m->GetPickedPoint().x << " " << m->GetPickedPoint().y << " " << m->GetPickedPoint().z;
    }
}

} // namespace
