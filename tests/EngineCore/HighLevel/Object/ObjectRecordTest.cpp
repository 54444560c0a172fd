// Object records: written at the current version with every block, read back
// the same; hand-made records of older versions read through their gates; bad
// records refused without harm.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "ObjectFixture.h"
#include "Support/MemoryFile.h"

#include <functional>
#include <string>

using namespace Halvane::EngineCore;
using namespace ObjectTests;

namespace {

using QovTest::MemoryFile;

std::string SaveRecord(Object* o)
{
    MemoryFile m;
    EXPECT_TRUE(o->Save(m.file));
    return m.Bytes();
}

class ObjectRecordTest : public ObjectFixture
{
protected:
    Object* LoadRecord(const std::string& bytes)
    {
        MemoryFile m;
        m.Set(bytes);
        Object* o = New(0);
        EXPECT_TRUE(o->Load(m.file));
        EXPECT_LE(m.file.GetCursor(), m.file.GetStream().GetSize());
        return o;
    }
};

void ExpectNear(const Vector3& a, const Vector3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST_F(ObjectRecordTest, EveryBlockRoundTripsAtTheCurrentVersion)
{
    const u32 type = Object::kTypeCamera | Object::kTypeGroup | Object::kTypeLight | Object::kTypeSensor |
                     Object::kTypeOccluder | Object::kTypeCollider | Object::kTypeProjector;
    Object* o = New(type, 12);
    o->AddFlags(Object::kFlagVisible | Object::kFlagDistanceClipping | Object::kFlagFrustumActivation);
    o->SetActivationDistance(40.0f);
    o->SetClippingDistances(50.0f, 60.0f);
    o->SetClippingFadeTime(0.25f);
    Transform& t = o->GetTransform();
    t.SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
    Quaternion q;
    q.SetAngles(0.3f, 0.2f, 0.1f);
    t.SetRotation(q, Transform::kParentSpace);
    t.SetScale(Vector3(2, 2, 2));
    t.SetShear(Vector3(0.1f, 0, 0));
    o->Update(true);

    ObjectCameraAttributes* cam = o->GetCameraAttributes();
    cam->SetFov(0.5f);
    cam->SetMinViewDistance(0.5f);
    cam->SetMaxViewDistance(300.0f);
    cam->SetVelocityBlurFactor(0.7f);
    cam->SetDistortionTiling(3.0f);
    ObjectLightAttributes* light = o->GetLightAttributes();
    light->SetType(ObjectLightAttributes::kTypePoint);
    light->SetColor(GFXColor(0x11223344u));
    light->SetFlags(ObjectLightAttributes::kFlagActive | ObjectLightAttributes::kFlagExtraValues);
    light->SetExtraValue(0, 4.0f);
    ObjectSensorAttributes* sensors = o->GetSensorAttributes();
    u32 i0 = 0, i1 = 0;
    ASSERT_TRUE(sensors->CreateSensor(i0));
    ASSERT_TRUE(sensors->CreateSensor(i1));
    sensors->SetSensorIDAt(i0, 5);
    sensors->SetSensorLocalSphereAt(i0, Sphere(Vector3(1, 0, 0), 2.0f));
    sensors->SetSensorIDAt(i1, 9);
    sensors->SetSensorShapeTypeAt(i1, kShapeTypeBox);
    sensors->SetSensorLocalBoxAt(i1, Box(Vector3(-1, -2, -3), Vector3(1, 2, 3)));
    sensors->SetSensorActiveAt(i1, false); // every loaded sensor is active
    o->GetOccluderAttributes()->AddTriangle(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 4, 0));
    o->GetOccluderAttributes()->ComputeLocalBoundingBox();
    ObjectProjectorAttributes* proj = o->GetProjectorAttributes();
    proj->SetPerspFov(1.0f);
    proj->SetClipMax(20.0f);
    proj->SetBlendMode(3);
    // Children: one saved, one temporary, which stays out of the record.
    Object* kept = New(Object::kTypeLight, 13);
    kept->GetTransform().SetTranslation(Vector3(0, 5, 0), Transform::kParentSpace);
    Object* temporary = New(0, 14);
    temporary->AddFlags(Object::kFlagTemporary);
    ASSERT_TRUE(o->AddSubObject(kept));
    ASSERT_TRUE(o->AddSubObject(temporary));
    kept->Release();
    temporary->Release();

    const std::string bytes = SaveRecord(o);
    Object* back = LoadRecord(bytes);
    EXPECT_EQ(back->GetTypeMask(), type);
    EXPECT_EQ(back->GetID(), 12u);
    EXPECT_EQ(back->GetFlags(), o->GetFlags());
    EXPECT_EQ(back->GetActivationDistance(), 40.0f);
    EXPECT_EQ(back->GetClippingInDistance(), 50.0f);
    EXPECT_EQ(back->GetClippingOutDistance(), 60.0f);
    EXPECT_EQ(back->GetClippingFadeTime(), 0.25f);
    ExpectNear(back->GetTransform().GetTranslation(Transform::kParentSpace), Vector3(1, 2, 3));
    ExpectNear(back->GetTransform().GetShear(), Vector3(0.1f, 0, 0));
    EXPECT_EQ(back->GetCameraAttributes()->GetFov(), 0.5f);
    EXPECT_EQ(back->GetCameraAttributes()->GetMaxViewDistance(), 300.0f);
    EXPECT_EQ(back->GetCameraAttributes()->GetVelocityBlurFactor(), 0.7f);
    EXPECT_EQ(back->GetCameraAttributes()->GetDistortionTiling(), 3.0f);
    EXPECT_EQ(back->GetLightAttributes()->GetColor().GetValue(), 0x11223344u);
    EXPECT_EQ(back->GetLightAttributes()->GetExtraValue(0), 4.0f);
    ASSERT_EQ(back->GetSensorAttributes()->GetSensorCount(), 2u);
    EXPECT_EQ(back->GetSensorAttributes()->GetSensorAt(1).iID, 9);
    EXPECT_TRUE(back->GetSensorAttributes()->GetSensorAt(1).IsActive());
    EXPECT_EQ(back->GetOccluderAttributes()->GetTriangleCount(), 1u);
    EXPECT_EQ(back->GetOccluderAttributes()->GetLocalBoundingBox().max.y, 4.0f);
    EXPECT_EQ(back->GetProjectorAttributes()->GetPerspFov(), 1.0f);
    EXPECT_EQ(back->GetProjectorAttributes()->GetBlendMode(), 3);
    ASSERT_EQ(back->GetSubObjectCount(), 1u);
    EXPECT_EQ(back->GetSubObjectAt(0)->GetID(), 13u);
    EXPECT_EQ(back->GetSubObjectAt(0)->GetParent(), back);
    EXPECT_EQ(back->GetSubObjectAt(0)->GetTypeMask(), (u32)Object::kTypeLight);
    // Saving what was read writes the same bytes, apart from the sensor made
    // active by loading.
    sensors->SetSensorActiveAt(i1, true);
    EXPECT_EQ(SaveRecord(back), SaveRecord(o));
    o->Release();
    back->Release();
}

// Writes a record of any version the way that version laid it out.
struct OldRecord
{
    u8 version;
    u32 typeField;
    std::vector<f32> distances; // exactly what the version stores
    u32 transformFlags;         // written from version 10 on
    std::function<void(File&)> blocks;

    std::string Bytes() const
    {
        MemoryFile m;
        File& f = m.file;
        f << typeField << version << (u8)0 << (u16)0 << (u32)3 << (u32)Object::kFlagVisible;
        if (version <= 16)
            f << String("old name");
        for (f32 d : distances)
            f << d;
        if (version >= 10)
            f << transformFlags;
        f << Vector3(4, 5, 6) << Quaternion(0, 0, 0, 1) << Vector3(1, 1, 1);
        if (version >= 35)
            f << Vector3(0, 0, 0);
        f << String("");
        f.BeginWriteSection();
        f.EndWriteSection();
        if (blocks)
            blocks(f);
        return m.Bytes();
    }
};

void EmptySections(File& f, int n)
{
    for (int i = 0; i < n; ++i)
    {
        f.BeginWriteSection();
        f.EndWriteSection();
    }
}

TEST_F(ObjectRecordTest, OlderVersionsLoadThroughTheirGates)
{
    const u32 kDefaultTransform = 0x1F0000;
    struct Row
    {
        const char* what;
        OldRecord record;
        u32 type;
        f32 activation, in, out, fade;
        u32 transformFlagsMask; // the inheritance bits expected
    };
    const std::vector<Row> rows = {
        {"v7 type code 2 is a shape", {7, 2, {}, 0, [](File& f) { EmptySections(f, 1); }},
         Object::kTypeShape, 100, 100, 125, 0.5f, kDefaultTransform},
        {"v7 type code 7 is a sensor", {7, 7, {}, 0, [](File& f) { EmptySections(f, 1); }},
         Object::kTypeSensor, 100, 100, 125, 0.5f, kDefaultTransform},
        {"v8 type 2 is a group", {8, 2, {}, 0, [](File& f) { EmptySections(f, 1); }}, Object::kTypeGroup, 100, 100,
         125, 0.5f, kDefaultTransform},
        {"v16 discards a string", {16, 0, {}, 0x30000, nullptr}, 0, 100, 100, 125, 0.5f, 0xB0000},
        {"v19 copies rotation and scale inheritance onto the position", {19, 0, {}, 0x20000, nullptr}, 0, 100, 100,
         125, 0.5f, 0xA0000},
        {"v20 keeps its transform flags", {20, 0, {}, 0x20000, nullptr}, 0, 100, 100, 125, 0.5f, 0x20000},
        {"v21 has the activation distance only", {21, 0, {30}, 0x10000, nullptr}, 0, 30, 100, 125, 0.5f, 0x10000},
        {"v25 clipping-out is clipping-in plus 5", {25, 0, {30, 100}, 0x10000, nullptr}, 0, 30, 100, 105, 0.5f,
         0x10000},
        {"v30 clipping-out below clipping-in", {30, 0, {30, 200, 150, 2}, 0x10000, nullptr}, 0, 30, 200, 205, 2,
         0x10000},
        {"v34 has no shear", {34, 0, {1, 2, 3, 4}, 0x10000, nullptr}, 0, 1, 2, 3, 4, 0x10000},
        {"v200 reads as the current version", {200, 0, {1, 2, 3, 4}, 0x10000, nullptr}, 0, 1, 2, 3, 4, 0x10000},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        Object* o = LoadRecord(r.record.Bytes());
        EXPECT_EQ(o->GetTypeMask(), r.type);
        EXPECT_EQ(o->GetID(), 3u);
        EXPECT_EQ(o->GetActivationDistance(), r.activation);
        EXPECT_EQ(o->GetClippingInDistance(), r.in);
        EXPECT_EQ(o->GetClippingOutDistance(), r.out);
        EXPECT_EQ(o->GetClippingFadeTime(), r.fade);
        EXPECT_EQ(o->GetTransform().GetFlags() & 0x1F0000u, r.transformFlagsMask);
        ExpectNear(o->GetTransform().GetTranslation(Transform::kParentSpace), Vector3(4, 5, 6));
        o->Release();
    }
}

// The stored placement goes straight into the transform: its flags are the
// record's (less the parent and changed bits), with the changed bit set, so
// loading and saving again writes the same flags word; only Update works out
// bits 2 to 5 from the values.
TEST_F(ObjectRecordTest, TransformFlagsComeFromTheRecord)
{
    // A fresh object, and one placed through the setters.
    Object* fresh = New(Object::kTypeDummy);
    EXPECT_EQ(fresh->GetTransform().GetFlags(), 0x1F0002u);
    Object* placed = New(Object::kTypeDummy);
    placed->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
    for (Object* o : {fresh, placed})
    {
        const std::string bytes = SaveRecord(o);
        Object* back = LoadRecord(bytes);
        EXPECT_EQ(back->GetTransform().GetFlags(), o->GetTransform().GetFlags());
        EXPECT_EQ(SaveRecord(back), bytes);
        back->Release();
    }
    fresh->Release();
    placed->Release();

    // Records written by hand with translation (4, 5, 6), no rotation, scale
    // 1 and, from version 35, shear 0.
    struct Row
    {
        u8 version;
        u32 stored, loaded, updated;
    };
    const Row rows[] = {
        {42, 0x1F0000, 0x1F0002, 0x1F0004},
        {42, 0x1F003C, 0x1F003E, 0x1F0004},
        {35, 0x010004, 0x010006, 0x010004},
        {34, 0x010001, 0x010002, 0x010004},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.version);
        OldRecord record = {r.version, 0, {1, 2, 3, 4}, r.stored, nullptr};
        Object* o = LoadRecord(record.Bytes());
        EXPECT_EQ(o->GetTransform().GetFlags(), r.loaded);
        o->GetTransform().Update();
        EXPECT_EQ(o->GetTransform().GetFlags(), r.updated);
        EXPECT_EQ(o->GetTransform().GetGlobalMatrix().m[13], 5.0f);
        o->Release();
    }
}

TEST_F(ObjectRecordTest, OlderBlockLayouts)
{
    // Sensors: two strings each in version 12, one up to 15, none from 16.
    for (u8 version : {12, 13, 15, 16})
    {
        SCOPED_TRACE((int)version);
        OldRecord r = {version, Object::kTypeSensor, {}, 0, [version](File& f) {
                           f.BeginWriteSection();
                           f << (u32)2;
                           for (u8 id : {4, 8})
                           {
                               f << (u8)0 << id << (u8)2 << (u8)1 << Vector3(0, 0, 0) << Vector3(0, 0, 0) << 1.5f;
                               if (version <= 15)
                                   f << String("name");
                               if (version == 12)
                                   f << String("other");
                           }
                           f.EndWriteSection();
                       }};
        if (version >= 10)
            r.transformFlags = 0x10000;
        if (version >= 21)
            r.distances = {100};
        Object* o = LoadRecord(r.Bytes());
        ASSERT_EQ(o->GetSensorAttributes()->GetSensorCount(), 2u);
        EXPECT_EQ(o->GetSensorAttributes()->GetSensorAt(1).iID, 8);
        EXPECT_EQ(o->GetSensorAttributes()->GetSensorAt(1).fRadius, 1.5f);
        o->Release();
    }
    // Lights: version 17 lights are active and version 23 ones carry no
    // extra values; older cameras keep the default post effects; projectors
    // before version 38 have no section at all.
    OldRecord r = {23, Object::kTypeCamera | Object::kTypeLight | Object::kTypeProjector, {1, 2}, 0x10000,
                   [](File& f) {
                       f.BeginWriteSection();
                       f << 0.6f << 0.2f << 500.0f << String("");
                       f.EndWriteSection();
                       f.BeginWriteSection();
                       f << (u32)1 << (u32)0xFF0000FFu << (u32)0x20;
                       f.EndWriteSection();
                   }};
    Object* o = LoadRecord(r.Bytes());
    const ObjectCameraAttributes* cam = o->GetCameraAttributes();
    EXPECT_EQ(cam->GetFov(), 0.6f);
    EXPECT_EQ(cam->GetMaxViewDistance(), 500.0f);
    EXPECT_EQ(cam->GetDistortionAmplitude(), 0.01f);
    EXPECT_EQ(cam->GetDistortionFrequency(), 0.15f);
    EXPECT_EQ(cam->GetDistortionTiling(), 1.0f);
    EXPECT_EQ(o->GetLightAttributes()->GetFlags(), 0u); // 0x20 dropped; not older than 18
    EXPECT_EQ(o->GetProjectorAttributes()->GetPerspFov(), 0.52359879f);
    EXPECT_EQ(o->GetProjectorAttributes()->GetClipMax(), 50.0f);
    o->Release();
    r.version = 17;
    r.distances = {};
    o = LoadRecord(r.Bytes());
    EXPECT_TRUE(o->GetLightAttributes()->IsActive());
    o->Release();
}

TEST_F(ObjectRecordTest, ShapeMeshInstanceByVersion)
{
    // From version 29 a flags byte says whether an instance follows.
    OldRecord none = {29, Object::kTypeShape, {1, 2, 3, 4}, 0x10000, [](File& f) {
                          f.BeginWriteSection();
                          f << (u8)0;
                          f.EndWriteSection();
                      }};
    Object* o = LoadRecord(none.Bytes());
    ASSERT_NE(o->GetShapeAttributes(), nullptr);
    EXPECT_FALSE(o->GetShapeAttributes()->HasMeshInstance());
    // Without a mesh the shape gives no box: the default cube.
    EXPECT_EQ(o->GetBoundingBox().max.x - o->GetBoundingBox().min.x, 1.0f);
    // An instance (here of no mesh) is written and read back, and a save of
    // what was read gives the same bytes.
    ASSERT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(nullptr));
    const std::string bytes = SaveRecord(o);
    Object* back = LoadRecord(bytes);
    EXPECT_TRUE(back->GetShapeAttributes()->HasMeshInstance());
    EXPECT_EQ(SaveRecord(back), bytes);
    o->Release();
    back->Release();
}

// Curves are not stored, but the flags byte says the shape had some while it
// has them; a save after the last one went writes it without.
TEST_F(ObjectRecordTest, ShapeCurveFlagFollowsTheCurves)
{
    Object* o = New(Object::kTypeShape);
    ObjectShapeAttributes* shape = o->GetShapeAttributes();
    ASSERT_NE(shape->AddCurve(), nullptr);
    Object* with = LoadRecord(SaveRecord(o));
    EXPECT_EQ(with->GetShapeAttributes()->GetFlags() & ObjectShapeAttributes::kFlagCurves,
              ObjectShapeAttributes::kFlagCurves);
    EXPECT_EQ(with->GetShapeAttributes()->GetCurveCount(), 0u);
    shape->RemoveCurveAt(0);
    EXPECT_NE(shape->GetFlags() & ObjectShapeAttributes::kFlagCurves, 0);
    Object* without = LoadRecord(SaveRecord(o));
    EXPECT_EQ(without->GetShapeAttributes()->GetFlags() & ObjectShapeAttributes::kFlagCurves, 0);
    o->Release();
    with->Release();
    without->Release();
}

TEST_F(ObjectRecordTest, BadRecordsAreRefusedWithoutHarm)
{
    // Counts beyond the section's bytes read only what is there; the blocks
    // after them still load.
    OldRecord huge = {42, Object::kTypeGroup | Object::kTypeSensor | Object::kTypeOccluder, {1, 2, 3, 4}, 0x10000,
                      [](File& f) {
                          for (int i = 0; i < 2; ++i)
                          {
                              f.BeginWriteSection();
                              f << (u32)0xFFFFFFFFu;
                              f.EndWriteSection();
                          }
                          f.BeginWriteSection();
                          f << (u32)1 << Vector3(0, 0, 0) << Vector3(2, 0, 0) << Vector3(0, 2, 0);
                          f.EndWriteSection();
                      }};
    Object* o = LoadRecord(huge.Bytes());
    EXPECT_EQ(o->GetSubObjectCount(), 0u);
    EXPECT_EQ(o->GetSensorAttributes()->GetSensorCount(), 0u);
    EXPECT_EQ(o->GetOccluderAttributes()->GetTriangleCount(), 1u);
    o->Release();

    // A count larger than its section keeps the entries the section holds
    // whole: one child of 1,000, one sensor of 3, two triangles of 3.
    Object* only = New(Object::kTypeLight, 7);
    const std::string onlyBytes = SaveRecord(only);
    only->Release();
    OldRecord over = {42, Object::kTypeGroup | Object::kTypeSensor | Object::kTypeOccluder, {1, 2, 3, 4}, 0x10000,
                      [&onlyBytes](File& f) {
                          f.BeginWriteSection();
                          f << (u32)1000;
                          f.BeginWriteSection();
                          f.WriteBuffer(onlyBytes.data(), 1, (u32)onlyBytes.size());
                          f.EndWriteSection();
                          f.EndWriteSection();
                          f.BeginWriteSection();
                          f << (u32)3 << (u8)0 << (u8)5 << (u8)0 << (u8)kShapeTypeSphere << Vector3(1, 0, 0)
                            << Vector3(0, 0, 0) << 2.0f;
                          f.EndWriteSection();
                          f.BeginWriteSection();
                          f << (u32)3 << Vector3(0, 0, 0) << Vector3(2, 0, 0) << Vector3(0, 2, 0) << Vector3(0, 0, 0)
                            << Vector3(0, 3, 0) << Vector3(0, 0, 3);
                          f.EndWriteSection();
                      }};
    o = LoadRecord(over.Bytes());
    ASSERT_EQ(o->GetSubObjectCount(), 1u);
    EXPECT_EQ(o->GetSubObjectAt(0)->GetID(), 7u);
    ASSERT_EQ(o->GetSensorAttributes()->GetSensorCount(), 1u);
    EXPECT_EQ(o->GetSensorAttributes()->GetSensorAt(0).iID, 5);
    EXPECT_EQ(o->GetSensorAttributes()->GetSensorAt(0).fRadius, 2.0f);
    EXPECT_EQ(o->GetOccluderAttributes()->GetTriangleCount(), 2u);
    EXPECT_EQ(o->GetOccluderAttributes()->GetLocalBoundingBox().max.z, 3.0f);
    o->Release();

    // Every cut of a full record reads on as the file gives its bytes and
    // loads (never past the data): what lies before the cut is read.
    Object* full = New(Object::kTypeCamera | Object::kTypeGroup | Object::kTypeSensor, 1);
    u32 index = 0;
    full->GetSensorAttributes()->CreateSensor(index);
    Object* child = New(Object::kTypeSensor, 2);
    full->AddSubObject(child);
    child->Release();
    const std::string bytes = SaveRecord(full);
    full->Release();
    for (size_t n = 0; n < bytes.size(); ++n)
    {
        Object* cut = LoadRecord(bytes.substr(0, n));
        if (n >= 8 + 4)
            EXPECT_EQ(cut->GetID(), 1u) << n;
        cut->Release();
    }

    // A group keeps a child whose record is cut short inside its section.
    Object* kept = New(Object::kTypeSensor, 7);
    const std::string childBytes = SaveRecord(kept).substr(0, 8 + 4 + 4);
    kept->Release();
    OldRecord holder = {42, Object::kTypeGroup, {1, 2, 3, 4}, 0x10000, [&childBytes](File& f) {
                            f.BeginWriteSection();
                            f << (u32)1;
                            f.BeginWriteSection();
                            f.WriteBuffer(childBytes.data(), 1, (u32)childBytes.size());
                            f.EndWriteSection();
                            f.EndWriteSection();
                        }};
    o = LoadRecord(holder.Bytes());
    ASSERT_EQ(o->GetSubObjectCount(), 1u);
    EXPECT_EQ(o->GetSubObjectAt(0)->GetID(), 7u);
    EXPECT_EQ(o->GetSubObjectAt(0)->GetTypeMask(), (u32)Object::kTypeSensor);
    o->Release();

    // An animation controller whose section cannot be opened (its size runs
    // past the data) stays, without a bank; one that loads without a bank
    // goes again with its bit.
    for (u32 size : {0x7FFFFFF0u, 4u})
    {
        OldRecord anim = {42, 0, {1, 2, 3, 4}, 0x10000, [size](File& f) { f << size << (u32)0; }};
        std::string b = anim.Bytes();
        const u32 flags = Object::kFlagVisible | Object::kFlagAnimController;
        b.replace(12, 4, std::string(reinterpret_cast<const char*>(&flags), 4));
        o = LoadRecord(b);
        const bool kept = size != 4u;
        EXPECT_EQ(o->GetAnimController() != nullptr, kept) << size;
        EXPECT_EQ((o->GetFlags() & Object::kFlagAnimController) != 0, kept) << size;
        o->Release();
    }

    // An AI section that yields no instance (none stored, or only a model
    // that cannot be found) leaves no AI controller and bit 0x40 clear; the
    // visible bit beside it stays.
    const std::function<void(File&)> aiSections[] = {
        [](File& f) {
            f.BeginWriteSection();
            f << (u8)3 << (u8)0;
            f.EndWriteSection();
        },
        [](File& f) {
            f.BeginWriteSection();
            f << (u8)3 << (u8)1 << String("NoSuchModel");
            f.BeginWriteSection();
            f.EndWriteSection();
            f.EndWriteSection();
        },
    };
    for (const auto& section : aiSections)
    {
        OldRecord ai = {42, 0, {1, 2, 3, 4}, 0x10000, section};
        std::string b = ai.Bytes();
        const u32 flags = Object::kFlagVisible | Object::kFlagAIController;
        b.replace(12, 4, std::string(reinterpret_cast<const char*>(&flags), 4));
        o = LoadRecord(b);
        EXPECT_EQ(o->GetAIController(), nullptr);
        EXPECT_EQ(o->GetFlags(), (u32)Object::kFlagVisible);
        o->Release();
    }

    // Controllers that loading would drop (the animation controller kept
    // that way without a bank, as the fuzz target's short input of first
    // byte 0 leaves one; AI and sound controllers made as the script rows
    // leave them when no model or bank is found) are not saved: the record
    // saves, loads and saves to the same bytes, their bits clear.
    {
        OldRecord cut = {42, 0, {1, 2, 3, 4}, 0x10000, [](File& f) { f << (u32)0x7FFFFFF0u << (u32)0; }};
        std::string b = cut.Bytes();
        const u32 flags = Object::kFlagVisible | Object::kFlagAnimController;
        b.replace(12, 4, std::string(reinterpret_cast<const char*>(&flags), 4));
        o = LoadRecord(b);
        ASSERT_NE(o->GetAnimController(), nullptr);
        ASSERT_TRUE(o->CreateAIController());
        ASSERT_TRUE(o->CreateSoundController());
        const std::string saved = SaveRecord(o);
        o->Release();
        u32 savedFlags = 0;
        saved.copy(reinterpret_cast<char*>(&savedFlags), 4, 12);
        EXPECT_EQ(savedFlags, (u32)Object::kFlagVisible);
        o = LoadRecord(saved);
        EXPECT_EQ(SaveRecord(o), saved);
        o->Release();
    }

    // Groups nested beyond the cap are not read (and the reader's stack
    // stays bounded).
    std::string nested;
    for (u32 depth = 0; depth < ObjectGroupAttributes::kMaxLoadDepth + 8; ++depth)
    {
        OldRecord level = {42, Object::kTypeGroup, {1, 2, 3, 4}, 0x10000, [&nested](File& f) {
                               f.BeginWriteSection();
                               f << (u32)(nested.empty() ? 0 : 1);
                               if (!nested.empty())
                               {
                                   f.BeginWriteSection();
                                   f.WriteBuffer(nested.data(), 1, (u32)nested.size());
                                   f.EndWriteSection();
                               }
                               f.EndWriteSection();
                           }};
        nested = level.Bytes();
    }
    o = LoadRecord(nested);
    u32 depth = 0;
    for (Object* p = o; p->GetSubObjectCount(); p = p->GetSubObjectAt(0))
        ++depth;
    EXPECT_EQ(depth, ObjectGroupAttributes::kMaxLoadDepth);
    o->Release();
}

} // namespace
