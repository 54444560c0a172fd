// Materials: defaults, map slots and their references, the version 20 file
// written and every older layout read with its quirks, references named.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Halvane::EngineCore;

namespace {

// Keeps one reference for each resource that Named and NewMaterial hand out. The reference counts
// expected in the tests include that one, so a resource nobody else uses counts 1.
class GFXMaterialTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        // The references are dropped before the base fixture tears down, while the kernel set up
        // for the test is still in place.
        for (Resource* r : held)
            r->Release();
        KernelFixture::TearDown();
    }
    ResourceFactory* Factory() { return Kernel::GetInstance()->GetResourceFactory(); }
    // A named resource in the factory (not loaded), held by the test.
    template <class T> T* Named(u32 type, const char* name)
    {
        Resource* r = Factory()->CreatePersistantResource(type, String(name));
        EXPECT_NE(r, nullptr);
        held.push_back(r);
        // The cast is unchecked, so the type passed in has to be the one that belongs to T.
        return static_cast<T*>(r);
    }
    // Made directly and not through the factory, so a test can have two materials of the same
    // name, one to save and one to load from the same file.
    GFXMaterial* NewMaterial(const char* name)
    {
        GFXMaterial* m = nullptr;
        EXPECT_TRUE(GFXMaterial::Create(m));
        m->SetName(String(name));
        held.push_back(m);
        return m;
    }
    // A material file of an old version, its body written by body.
    void WriteMaterialFile(const char* name, u8 version, const std::function<void(File&)>& body)
    {
        MakeFolder("Resources/Materials");
        File f;
        // A failed ASSERT returns from this helper only. The test goes on and fails later, when it
        // loads the material.
        ASSERT_TRUE(f.OpenForSave((home + "Resources/Materials/" + name + ".mat").c_str()));
        // Writes the lead common to all versions, the "NcX" string and the version byte. The body
        // must then write each field in the order and width that its version expects.
        f << String("NcX") << version;
        body(f);
        ASSERT_TRUE(f.Close());
    }
    std::vector<Resource*> held;
};

// Writes the bytes 0x00, 0x10 up to 0xF0, which are four colours of four bytes. Diffuse is the
// third, bytes 8 to 11, and reads as 0x8090A0B0 with the first byte highest.
void Colours(File& f)
{
    for (int i = 0; i < 16; ++i)
        f << (u8)(i * 16);
}

TEST_F(GFXMaterialTest, Defaults)
{
    GFXMaterial* m = NewMaterial("m");
    EXPECT_EQ(m->GetFlags(), 0x20u);
    EXPECT_EQ(m->GetMoreFlags(), 0x1u);
    EXPECT_EQ(m->GetTextureFilteringMode(), 1);
    EXPECT_EQ(m->GetTextureEffectType(), 1);
    EXPECT_EQ(m->GetSortPriority(), 127);
    EXPECT_EQ(m->GetShininess(), 128);
    EXPECT_EQ(m->GetOpacity(), 255);
    EXPECT_EQ(m->GetEmissive(), 0x000000FFu);
    EXPECT_EQ(m->GetAmbient(), 0x3F3F3FFFu);
    EXPECT_EQ(m->GetDiffuse(), 0x7F7F7FFFu);
    EXPECT_EQ(m->GetSpecular(), 0x000000FFu);
    EXPECT_EQ(m->GetFresnelColor(), 0u);
    EXPECT_EQ(m->GetTextureEffectParameter(3), 1.0f);
    EXPECT_EQ(m->GetAuxiliaryFactor(), 1.0f);
    EXPECT_TRUE(m->GetFlags() & 0x20);
    EXPECT_TRUE(m->GetFlags() == 0x20u && (m->GetFlags() & Resource::kFlagSaveable) == 0);
    // The material's GetFlags hides the one of Resource, and the two return different words. The
    // qualified call is needed to see the saveable bit, which the material's own flags do not
    // hold.
    EXPECT_TRUE(m->GetFlags() != 0 && (static_cast<Resource*>(m)->Resource::GetFlags() & Resource::kFlagSaveable));
    // The inverse mode takes two bits, 0x40000000 for Fresnel opacity and 0x80000000 for its
    // inversion. Turning the inversion off leaves the plain mode on; turning the plain mode off
    // clears both.
    m->SetUseFresnelInvOpacity(true);
    EXPECT_EQ(m->GetFlags() & 0xC0000000u, 0xC0000000u);
    m->SetUseFresnelInvOpacity(false);
    EXPECT_EQ(m->GetFlags() & 0xC0000000u, 0x40000000u);
    m->SetUseFresnelOpacity(false);
    EXPECT_EQ(m->GetFlags() & 0xC0000000u, 0u);
    // The alpha mode is a two-bit field under the mask 0x30000000, and the test mode is the value
    // 1 in it.
    m->SetBaseMapAlphaMode(GFXMaterial::kTextureAlphaModeTest);
    EXPECT_EQ(m->GetFlags() & 0x30000000u, 0x10000000u);
}

TEST_F(GFXMaterialTest, SlotsHoldOneKindAndOneReference)
{
    GFXMaterial* m = NewMaterial("m");
    GFXTexture* t = Named<GFXTexture>(Resource::kTypeTexture, "t");
    MOVMovie* movie = Named<MOVMovie>(Resource::kTypeMovie, "film");
    m->SetBaseMapMovie(movie);
    // One reference is the test's, the other the slot's.
    EXPECT_EQ(movie->GetRefCount(), 2u);
    EXPECT_EQ(m->GetFlags() & 0x8000000u, 0x8000000u);
    // Setting another kind replaces what the slot held: the movie loses its reference and its bit
    // 0x8000000, and the texture bit 0x1 is set.
    m->SetBaseMap(t);
    EXPECT_EQ(movie->GetRefCount(), 1u);
    EXPECT_EQ(m->GetFlags() & 0x8000001u, 0x1u);
    EXPECT_EQ(t->GetRefCount(), 2u);
    // Setting the same texture again must not add a reference, or the count would never come back
    // to 1.
    m->SetBaseMap(t);
    EXPECT_EQ(t->GetRefCount(), 2u);
    EXPECT_EQ(m->GetBaseMap(0.5f), t);
    // Effect slot: a movie's bit lives in the second word.
    m->SetEffectMapMovie(movie);
    EXPECT_EQ(m->GetMoreFlags() & 0x4u, 0x4u);
    // Clearing through the texture setter also empties a slot that holds a movie, and clears the
    // movie's bit in the second word.
    m->SetEffectMap(nullptr);
    EXPECT_EQ(m->GetMoreFlags() & 0x4u, 0u);
    EXPECT_EQ(movie->GetRefCount(), 1u);
    m->SetBaseMap(nullptr);
    EXPECT_EQ(m->GetFlags() & 0x1u, 0u);
    EXPECT_EQ(m->GetBaseMapObject(), nullptr);
    EXPECT_EQ(t->GetRefCount(), 1u);
}

TEST_F(GFXMaterialTest, SavedAtVersion20AndReadBack)
{
    GFXTexture* base = Named<GFXTexture>(Resource::kTypeTexture, "base");
    GFXTextureClip* clip = Named<GFXTextureClip>(Resource::kTypeTextureClip, "clip");
    GFXMaterial* m = NewMaterial("saved");
    m->SetBaseMap(base);
    m->SetEffectMapClip(clip);
    m->SetTextureEffectType(5);
    m->SetTextureEffectParameter(0, 0.25f);
    m->SetOpacity(100);
    m->SetAlphaReference(7);
    m->SetDiffuse(0x11223344);
    m->SetFresnelColor(0xAABBCCDD);
    m->SetUseFog(true);
    m->SetTextureAddressingMode(2);
    ASSERT_TRUE(m->CreateEffectMapModifier());
    m->GetEffectMapModifier()->iMappingType = 3;
    m->GetEffectMapModifier()->iAnimationMask = 0x5;
    m->GetEffectMapModifier()->oUOffset.amplitude = 0.5f;
    MakeFolder("Resources/Materials");
    ASSERT_TRUE(m->Save());

    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(home + "Resources/Materials/saved.mat", bytes));
    // Guards the reads of bytes 7 and 8 below.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ((u8)bytes[7], 20); // "NcX" record then the version
    EXPECT_EQ((u8)bytes[8], 5);  // effect type first

    // It has the same name, so Load reads the file just written. The maps are stored by name and
    // found again in the factory, which is why the same pointers are expected.
    GFXMaterial* back = NewMaterial("saved");
    ASSERT_TRUE(back->Load());
    EXPECT_EQ(back->GetBaseMap(0.0f), base);
    EXPECT_EQ(back->GetEffectMapObject(), clip);
    EXPECT_EQ(back->GetFlags(), m->GetFlags());
    EXPECT_EQ(back->GetMoreFlags(), m->GetMoreFlags());
    EXPECT_EQ(back->GetTextureEffectType(), 5);
    EXPECT_EQ(back->GetTextureEffectParameter(0), 0.25f);
    EXPECT_EQ(back->GetOpacity(), 100);
    EXPECT_EQ(back->GetAlphaReference(), 7);
    EXPECT_EQ(back->GetDiffuse(), 0x11223344u);
    EXPECT_EQ(back->GetFresnelColor(), 0xAABBCCDDu);
    EXPECT_EQ(back->GetTextureAddressingMode(), 2);
    ASSERT_NE(back->GetEffectMapModifier(), nullptr);
    // Only the effect map was given a modifier, so the base map must not gain one through the
    // file.
    EXPECT_EQ(back->GetBaseMapModifier(), nullptr);
    EXPECT_EQ(back->GetEffectMapModifier()->iMappingType, 3);
    EXPECT_EQ(back->GetEffectMapModifier()->iAnimationMask, 0x5);
    EXPECT_EQ(back->GetEffectMapModifier()->oUOffset.amplitude, 0.5f);
    // Never set in this test, so this checks that a default inside the modifier record survives
    // the round trip.
    EXPECT_EQ(back->GetEffectMapModifier()->oUScale.base, 1.0f);
    EXPECT_FALSE(back->HasBeenModified());
    ASSERT_TRUE(back->Reload());
    // Reload has to give back the reference it held before taking a new one; otherwise the count
    // would be 4.
    EXPECT_EQ(base->GetRefCount(), 3u); // the test, m and back
}

TEST_F(GFXMaterialTest, OlderVersionsAndTheirQuirks)
{
    // Type 2 in a version 18 file loses its stored first parameter and gets 1.0, while type 5 in
    // the same version and type 2 in version 19 keep 0.3. A stored type 0 becomes 1. Versions 7
    // and 11 store no parameters, so the default 1.0 remains.
    struct Case
    {
        const char* name;
        u8 version;
        u8 type;          // as stored
        f32 firstParam;   // stored from version 14
        u8 expectedType;
        f32 expectedParam;
    } cases[] = {
        {"v18fx2", 18, 2, 0.3f, 2, 1.0f}, {"v18fx5", 18, 5, 0.3f, 5, 0.3f}, {"v19fx2", 19, 2, 0.3f, 2, 0.3f},
        {"v7", 7, 0, 0, 1, 1.0f},          {"v11", 11, 3, 0, 3, 1.0f},
    };
    for (const Case& c : cases)
    {
        // Each condition adds a field from the version that first stores it. The file order is not
        // the version order: the byte of version 17 comes before the float of version 16. A field
        // written in the wrong place shifts all those after it.
        WriteMaterialFile(c.name, c.version, [&](File& f) {
            f << c.type;
            if (c.version >= 14)
                f << c.firstParam << 1.0f << 1.0f << 1.0f;
            f << (u32)0x400; // fog only: no depth write stored
            Colours(f);
            if (c.version >= 12)
                f << (u8)64 << (u8)200;
            else
                f << 0.25f << 0.5f; // shininess and opacity as f32
            if (c.version >= 11)
                f << (u8)90;
            if (c.version >= 12)
                f << (u8)1;
            if (c.version >= 15)
                f << (u8)8;
            if (c.version >= 17)
                f << (u8)9;
            if (c.version >= 16)
                f << 2.0f;
            // The second byte is the filtering mode, checked below as 2.
            f << (u8)1 << (u8)2;
            if (c.version >= 18)
                f << (u8)1 << (u8)2 << (u8)3 << (u8)4;
        });
        GFXMaterial* m = NewMaterial(c.name);
        ASSERT_TRUE(m->Load()) << c.name;
        EXPECT_EQ(m->GetTextureEffectType(), c.expectedType) << c.name;
        EXPECT_EQ(m->GetTextureEffectParameter(0), c.expectedParam) << c.name;
        EXPECT_EQ(m->GetDiffuse(), 0x8090A0B0u) << c.name;
        EXPECT_EQ(m->GetTextureFilteringMode(), 2) << c.name;
        if (c.version <= 11)
        {
            EXPECT_EQ(m->GetOpacity(), 127) << c.name; // 0.5 x 255
            // 0.25 x 255 is 63.75. Both conversions cut the fraction and do not round.
            EXPECT_EQ(m->GetShininess(), 63) << c.name;
            EXPECT_EQ(m->GetFlags(), 0x420u) << c.name; // depth write forced on
        }
        else
        {
            EXPECT_EQ(m->GetOpacity(), 200) << c.name;
            EXPECT_EQ(m->GetFlags(), 0x400u) << c.name;
            // Holds because the cases that reach this branch are version 18 or later, where the
            // four bytes are stored. A case from version 12 to 17 would need another expectation.
            EXPECT_EQ(m->GetFresnelColor(), 0x01020304u) << c.name;
        }
    }
    // Up to version 5 a u32 stands where the type is, and the type is 1.
    WriteMaterialFile("v5", 5, [](File& f) {
        // The 7 stands in the place of the type and is not taken over; the flags follow it. The
        // floats 1.0 after the colours are shininess and opacity, so opacity loads as 255.
        f << (u32)7 << (u32)0x20;
        Colours(f);
        f << 1.0f << 1.0f << (u8)0 << (u8)1;
    });
    GFXMaterial* v5 = NewMaterial("v5");
    ASSERT_TRUE(v5->Load());
    EXPECT_EQ(v5->GetTextureEffectType(), 1);
    EXPECT_EQ(v5->GetOpacity(), 255);
}

TEST_F(GFXMaterialTest, MissingMapsAndModifierBitsWithoutRecords)
{
    // Base texture named but absent; normal map named but skipped (no
    // device with fragment programs); modifier bit set in a version 6 file,
    // which holds no modifier records.
    WriteMaterialFile("gaps", 6, [](File& f) {
        // 0x1 announces a base map, 0x4 a normal map and 0x100 a base map modifier. The names
        // follow the last two bytes in that order, base first.
        f << (u8)0 << (u32)(0x1 | 0x4 | 0x100);
        Colours(f);
        f << 0.5f << 1.0f << (u8)0 << (u8)1;
        f << String("nothere") << String("normal");
    });
    GFXMaterial* m = NewMaterial("gaps");
    ASSERT_TRUE(m->Load());
    EXPECT_TRUE(QovTest::HasWarning("Could not load texture : 'nothere'"));
    // The normal map's name is read past without a request for the texture, so no warning may name
    // it.
    EXPECT_FALSE(QovTest::HasWarning("Could not load texture : 'normal'"));
    EXPECT_EQ(m->GetBaseMapObject(), nullptr);
    // Bits whose map or modifier did not arrive are cleared, so that the flags agree with what the
    // material really holds.
    EXPECT_EQ(m->GetFlags() & (0x1 | 0x4 | 0x100), 0u);
    EXPECT_EQ(m->GetBaseMapModifier(), nullptr);
    EXPECT_EQ(m->GetTextureEffectType(), 1);
}

// The graphics host of the kernel, but in editor mode.
class EditorHost : public GFXResourceHost
{
public:
    // Borrows the kernel's host without owning it, so that host has to outlive this one.
    explicit EditorHost(const GFXResourceHost* kernel) : m_pKernel(kernel) {}
    GFXDevice* GetGraphicsDevice() const override { return m_pKernel->GetGraphicsDevice(); }
    String GetPackName() const override { return m_pKernel->GetPackName(); }
    String GetAlternativeRootDirectory() const override { return String(); }
    bool IsEditorMode() const override { return true; }

private:
    const GFXResourceHost* m_pKernel;
};

// In editor mode the normal and specular maps are requested (without a
// device that has fragment programs), and a missing one is logged.
TEST_F(GFXMaterialTest, EditorModeLoadsNormalAndSpecularMaps)
{
    GFXTexture* normal = Named<GFXTexture>(Resource::kTypeTexture, "n");
    WriteMaterialFile("perpixel", 20, [](File& f) {
        // The type, its four parameters, then the two flag words. In the first word, 0x20 is the
        // default flag, 0x4 announces a normal map and 0x200000 a specular map.
        f << (u8)1 << 1.0f << 1.0f << 1.0f << 1.0f << (u32)(0x20 | 0x4 | 0x200000) << (u32)0x1;
        Colours(f);
        f << (u8)128 << (u8)255 << (u8)127 << (u8)0 << (u8)0 << (u8)0 << 1.0f << (u8)0 << (u8)1;
        // Names in slot order, normal before specular. The test holds "n" in the factory, while
        // nothing provides "gone".
        f << String("n") << String("gone");
        f << (u8)0 << (u8)0 << (u8)0 << (u8)0;
    });
    const GFXResourceHost* kernel = GFXResourceHost::Get();
    EditorHost editor(kernel);
    GFXResourceHost::Install(&editor);
    GFXMaterial* m = NewMaterial("perpixel");
    // The result is kept and checked only after the kernel's host is back. A failed ASSERT returns
    // at once, and would leave the installed pointer aimed at the local editor object.
    const bool loaded = m->Load();
    GFXResourceHost::Install(kernel);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(m->GetNormalMap(), normal);
    EXPECT_EQ(m->GetNormalMapType(), (u32)GFXMaterial::kTextureMapTypeTexture);
    EXPECT_EQ(m->GetSpecularMapObject(), nullptr);
    // The specular bit is gone with its missing texture, while 0x20 and the normal map's 0x4
    // remain.
    EXPECT_EQ(m->GetFlags(), 0x24u);
    EXPECT_TRUE(QovTest::HasWarning("Could not load texture clip : 'gone'"));
}

TEST_F(GFXMaterialTest, ReferencesOfAClipNotTheClip)
{
    GFXTexture* a = Named<GFXTexture>(Resource::kTypeTexture, "a");
    GFXTexture* b = Named<GFXTexture>(Resource::kTypeTexture, "b");
    GFXTextureClip* clip = Named<GFXTextureClip>(Resource::kTypeTextureClip, "clip");
    clip->AddTexture(a);
    clip->AddTexture(b);
    GFXMaterial* m = NewMaterial("m");
    m->SetBaseMapClip(clip);
    // The same texture is reached twice, through the clip and through the effect slot, yet it is
    // listed once: two references are expected, not three.
    m->SetEffectMap(a);
    Array<ResourceRef, 0> refs;
    EXPECT_TRUE(m->SearchReferencedResources(Resource::kTypeTexture, refs, false, false));
    ASSERT_EQ(refs.GetCount(), 2u);
    EXPECT_TRUE(refs.Contains(ResourceRef(Resource::kTypeTexture, String("a"))));
    EXPECT_TRUE(refs.Contains(ResourceRef(Resource::kTypeTexture, String("b"))));
    Array<ResourceRef, 0> all;
    EXPECT_TRUE(m->SearchReferencedResources(Resource::kTypeAll, all, false, false));
    EXPECT_EQ(all.GetCount(), 3u);
    Array<ResourceRef, 0> modified;
    // With the third argument set, the same material reports nothing found, although its maps are
    // unchanged.
    EXPECT_FALSE(m->SearchReferencedResources(Resource::kTypeAll, modified, true, false));
}

} // namespace
