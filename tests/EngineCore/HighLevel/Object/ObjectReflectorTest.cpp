// The reflector block: its plane and box from the object's placement, its
// two held render maps, and its section in every record version.
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/MemoryFile.h"

using namespace Halvane::EngineCore;

namespace ObjectTests {

// Builds reflector objects through the fixture and checks their attribute block from three sides:
// geometry, reference counts and stored bytes. The geometry test moves the object, updates it and
// then asks the block for its plane and box. The map test counts references on maps that the test
// itself also holds, so they outlive the objects. The section test saves one block, cuts or
// patches those bytes into older layouts and loads each into another object. Objects and maps are
// released by hand at the end of each test.
class ObjectReflectorTest : public ObjectFixture
{
protected:
    // The caller owns one reference to the returned map and must release it, which is why the
    // counts below start from 1 and not 0.
    GFXRenderMap* Map()
    {
        return static_cast<GFXRenderMap*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeRenderMap));
    }
};

TEST_F(ObjectReflectorTest, PlaneAndBoxFollowTheObject)
{
    Object* o = New(Object::kTypeReflector);
    ObjectReflectorAttributes* r = o->GetReflectorAttributes();
    ASSERT_NE(r, nullptr);
    Place(o, 0.0f, 5.0f, 0.0f);
    // Unrotated, the normal is minus Z. The object's point (0, 5, 0) lies in the plane z = 0, so d
    // is 0 despite the move along Y.
    Plane p = r->GetPlane();
    EXPECT_NEAR(p.normal.z, -1.0f, 1e-6f);
    EXPECT_NEAR(p.d, 0.0f, 1e-6f);

    // A quarter turn about X that points the Z axis down: a floor mirror.
    Quaternion q;
    q.SetAngles(-1.5707964f, 0.0f, 0.0f);
    o->GetTransform().SetRotation(q, Transform::kParentSpace);
    // The plane is read only after the update, and into p again because p is a copy.
    o->Update(false);
    p = r->GetPlane();
    EXPECT_NEAR(p.normal.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.normal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(p.normal.z, 0.0f, 1e-6f);
    // Points on the plane satisfy normal · point + d = 0: here 1 * 5 + d = 0, so d is -5.
    EXPECT_NEAR(p.d, -5.0f, 1e-5f);

    // The stored scale acts twice on the corners.
    o->GetTransform().SetRotation(Quaternion(), Transform::kParentSpace);
    // The corners start at 1 from the centre, so X reaches 1 * 2 * 2 = 4 and Y reaches 1 * 3 * 3 =
    // 9 around the object's height of 5. Z stays flat at 0.
    o->GetTransform().SetScale(Vector3(2.0f, 3.0f, 1.0f));
    o->Update(false);
    Box box;
    ASSERT_TRUE(r->ComputeBoundingBox(box));
    EXPECT_FLOAT_EQ(box.min.x, -4.0f);
    EXPECT_FLOAT_EQ(box.max.x, 4.0f);
    EXPECT_FLOAT_EQ(box.min.y, 5.0f - 9.0f);
    EXPECT_FLOAT_EQ(box.max.y, 5.0f + 9.0f);
    EXPECT_FLOAT_EQ(box.min.z, 0.0f);
    EXPECT_FLOAT_EQ(box.max.z, 0.0f);
    o->Release();
}

TEST_F(ObjectReflectorTest, MapsAreHeldAndCopied)
{
    GFXRenderMap* a = Map();
    GFXRenderMap* b = Map();
    Object* o = New(Object::kTypeReflector);
    ObjectReflectorAttributes* r = o->GetReflectorAttributes();
    r->SetReflectionRenderMap(a);
    // Setting the same map again must not add a reference: the count stays at 2, one for the test
    // and one for the block.
    r->SetReflectionRenderMap(a);
    r->SetRefractionRenderMap(b);
    EXPECT_EQ(a->GetRefCount(), 2u);
    r->SetFlags(3);
    r->SetReflectionFogValue(4.0f);
    r->SetRefractionFogDensity(0.5f);
    Object* copy = New(Object::kTypeReflector);
    copy->GetReflectorAttributes()->Copy(o);
    EXPECT_EQ(copy->GetReflectorAttributes()->GetReflectionRenderMap(), a);
    EXPECT_EQ(copy->GetReflectorAttributes()->GetRefractionRenderMap(), b);
    EXPECT_EQ(copy->GetReflectorAttributes()->GetRefractionFogDensity(), 0.5f);
    // Not the flags nor the fog values.
    EXPECT_EQ(copy->GetReflectorAttributes()->GetFlags(), 0u);
    EXPECT_EQ(copy->GetReflectorAttributes()->GetReflectionFogValue(), 0.0f);
    // One reference each for the test, the source object and the copy.
    EXPECT_EQ(a->GetRefCount(), 3u);
    copy->Release();
    o->Release();
    // Destroying both objects gives back their references, leaving the test's own.
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 1u);
    a->Release();
    b->Release();
}

TEST_F(ObjectReflectorTest, SectionByVersion)
{
    // A version 34 section written by the block, read back at older
    // versions from the fields each one has.
    Object* o = New(Object::kTypeReflector);
    ObjectReflectorAttributes* r = o->GetReflectorAttributes();
    r->SetReflectionViewDistance(50.0f);
    r->SetRefractionViewDistance(70.0f);
    r->SetRefractionBackgroundColor(GFXColor(0x10203040u));
    r->SetFlags(2);
    r->SetRefractionFogValue(6.0f);
    QovTest::MemoryFile m;
    ASSERT_TRUE(r->Save(m.file));
    const std::string v34 = m.Bytes();

    // Loads a section into a new reflector, which the caller must release. The cursor check shows
    // that the load consumed exactly the section, with no field of another version read or left
    // over.
    auto load = [&](const std::string& bytes, u8 version) {
        Object* x = New(Object::kTypeReflector);
        m.Set(bytes);
        EXPECT_TRUE(x->GetReflectorAttributes()->Load(m.file, version));
        EXPECT_EQ(m.file.GetCursor(), bytes.size());
        return x;
    };
    Object* full = load(v34, 34);
    EXPECT_EQ(full->GetReflectorAttributes()->GetRefractionViewDistance(), 70.0f);
    EXPECT_EQ(full->GetReflectorAttributes()->GetRefractionBackgroundColor().GetValue(), 0x10203040u);
    EXPECT_EQ(full->GetReflectorAttributes()->GetFlags(), 2u);
    EXPECT_EQ(full->GetReflectorAttributes()->GetRefractionFogValue(), 6.0f);
    full->Release();

    // Version 33: the same fields without the flags and fog values.
    const std::string v33 = std::string("\x28\x00\x00\x00", 4) + v34.substr(4, 40);
    Object* older = load(v33, 33);
    EXPECT_EQ(older->GetReflectorAttributes()->GetRefractionBackgroundColor().GetValue(), 0x10203040u);
    EXPECT_EQ(older->GetReflectorAttributes()->GetFlags(), 0u);
    EXPECT_EQ(older->GetReflectorAttributes()->GetRefractionFogValue(), 0.0f);
    older->Release();

    // Version 31: one view distance for both passes, default colours.
    const std::string v31 = std::string("\x0c\x00\x00\x00", 4) + v34.substr(4, 4) + std::string(8, '\0');
    Object* oldest = load(v31, 31);
    // The 70 saved for refraction is not in these bytes, so the single stored 50 serves here too.
    EXPECT_EQ(oldest->GetReflectorAttributes()->GetRefractionViewDistance(), 50.0f);
    EXPECT_EQ(oldest->GetReflectorAttributes()->GetRefractionBackgroundColor().GetValue(), 0x000000FFu);
    oldest->Release();

    // A refraction map that cannot be found is said and leaves the
    // reflection map alone.
    GFXRenderMap* map = Map();
    Object* held = New(Object::kTypeReflector);
    held->GetReflectorAttributes()->SetReflectionRenderMap(map);
    std::string named = v33;
    // The last 4 payload bytes, at offset 36, are the length of the refraction map's name. They
    // become length 7 followed by the 7 letters.
    named.replace(4 + 36, 4, std::string("\x07\x00\x00\x00", 4) + "Missing");
    // The size must cover the longer name: 51 bytes less 4 is 47, which fits the low byte, so the
    // other three stay zero.
    named[0] = (char)(named.size() - 4);
    m.Set(named);
    // A missing map gives a warning, not a failed load.
    EXPECT_TRUE(held->GetReflectorAttributes()->Load(m.file, 33));
    EXPECT_TRUE(HasWarning("Could not load render map : 'Missing'"));
    EXPECT_EQ(held->GetReflectorAttributes()->GetReflectionRenderMap(), map);
    EXPECT_EQ(held->GetReflectorAttributes()->GetRefractionRenderMap(), nullptr);
    held->Release();
    map->Release();
    o->Release();
}

} // namespace ObjectTests
