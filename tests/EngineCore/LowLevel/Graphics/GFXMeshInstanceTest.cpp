// Mesh instances: the block written at the newest layout and read back;
// hand-made older blocks read as their version says; damaged blocks read on
// as the stream gives them; per-subset colour and light-map buffers, overrides,
// skinning data and the run-time buffers.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "MeshTestGeometry.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Fixture with a mesh of two box subsets registered under a name, so that a block storing that
// name loads back to this very pointer. The tests build instances on it with extra buffers sized
// by vertices0 and vertices1. Local instances die when a test body ends, before TearDown gives
// back the references in held.
class GFXMeshInstanceTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        // The base goes first: Named() below reaches the resource factory through the kernel
        // instance.
        KernelFixture::SetUp();
        mesh = Named<GFXMesh>(Resource::kTypeMesh, "twoBoxes");
        GFXMeshGenerator* g = GFXMeshGenerator::GetInstance();
        ASSERT_TRUE(g->GenerateBox(mesh->CreateSubset(), Vector3(1, 1, 1), Vector3()));
        ASSERT_TRUE(g->GenerateBox(mesh->CreateSubset(), Vector3(2, 2, 2), Vector3(3, 0, 0)));
        // The counts are read back, not assumed: a generated box is indexed, and its vertex buffer
        // can be shorter than its 36 indices. Colour and light-map buffers must match these
        // numbers to be kept as they are.
        vertices0 = mesh->GetSubset(0)->GetVB()->GetVertexCount();
        vertices1 = mesh->GetSubset(1)->GetVB()->GetVertexCount();
    }
    void TearDown() override
    {
        // One reference per entry, given back while the base fixture is still up.
        for (Resource* r : held)
            r->Release();
        KernelFixture::TearDown();
    }
    ResourceFactory* Factory() { return Kernel::GetInstance()->GetResourceFactory(); }
    // Creates the resource and leaves its reference to held, so a test must not release the result
    // itself. The cast is unchecked: type has to be the resource type that belongs to T.
    template <class T> T* Named(u32 type, const char* name)
    {
        Resource* r = Factory()->CreatePersistantResource(type, String(name));
        EXPECT_NE(r, nullptr);
        held.push_back(r);
        return static_cast<T*>(r);
    }
    // A buffer of count vertices of format 3 (colours) or 7 (one set).
    static GFXVertexBuffer* Extra(u32 format, u32 count, u8 seed)
    {
        GFXVertexBuffer* vb = nullptr;
        // The caller gets the reference of the new buffer and releases it once an instance or a
        // file has taken what it needs.
        EXPECT_TRUE(GFXVertexBuffer::Create((GFXVertexBuffer::VertexFormat)format, GFXVertexBuffer::kUsageStatic,
                                            count, &vb));
        if (vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        {
            for (u32 i = 0; i < count; ++i)
            {
                u8* v = vb->GetLockedVertex(i);
                // Each byte depends on seed, vertex and offset, so swapped vertices or shifted
                // bytes show up in a comparison. With seed 10, byte 3 of vertex 2 is 10 + 14 + 3 =
                // 27; the cast wraps sums above 255.
                for (u32 b = 0; b < vb->GetVertexSize(); ++b)
                    v[b] = (u8)(seed + i * 7 + b);
            }
            vb->Unlock();
        }
        return vb;
    }
    static std::vector<u8> Bytes(GFXVertexBuffer* vb) { return MeshTest::Bytes(vb); }

    GFXMesh* mesh = nullptr;
    u32 vertices0 = 0, vertices1 = 0;
    std::vector<Resource*> held;
};

// The newest block's sections: the mesh's name, a material list, an empty list.
void MeshSection(File& f, const char* name)
{
    // Begin and end must pair up around the body, as the section's length is stored in front of
    // it. An empty name still makes a section.
    f.BeginWriteSection();
    f << String(name);
    f.EndWriteSection();
}
// A section holding just a count of 0. Materials, colours and light maps all start with such a
// count, so this serves for any of the three.
void EmptyList(File& f)
{
    f.BeginWriteSection();
    f << (u32)0;
    f.EndWriteSection();
}

// Saves instance a, loads the bytes into b and copies b, checking at each stage what is kept, what
// is shared and what is left behind.
TEST_F(GFXMeshInstanceTest, BlockRoundTripAtTheNewestLayout)
{
    // Subset 0 keeps colours with alpha (pre-lit receiver, effect type 3);
    // subset 1 keeps a light map (pre-lit receiver of type 2).
    GFXMaterial* colours = Named<GFXMaterial>(Resource::kTypeMaterial, "lit");
    // The receiver flag and the effect type are what make Save keep the colours of subset 0; with
    // a material that does not ask for them the list is written empty.
    colours->SetPreLightingReceiver(true);
    colours->SetTextureEffectType(3);
    // Set on this material and not on the other, so that the caster count of 1 below tells the two
    // apart.
    colours->SetDynLightingShadowCaster(true);
    GFXMaterial* lightMapped = Named<GFXMaterial>(Resource::kTypeMaterial, "mapped");
    lightMapped->SetPreLightingReceiver(true);
    lightMapped->SetPreLightingType(GFXMaterial::kPreLightingType2);
    GFXTexture* lightMap = Named<GFXTexture>(Resource::kTypeTexture, "lightmap");

    GFXMeshInstance a;
    a.SetMesh(mesh);
    a.SetFlags(0x13);
    a.SetOpacity(77);
    a.SetMaterial(0, colours);
    a.SetMaterial(1, lightMapped);
    EXPECT_EQ(a.GetDynShadowCasterCount(), 1);
    // One colour per vertex of the subset. With another count the load would repair the buffer,
    // and the byte comparison below would fail.
    GFXVertexBuffer* c0 = Extra(GFXVertexBuffer::kVertexFormatC1, vertices0, 10);
    GFXVertexBuffer* l1 = Extra(GFXVertexBuffer::kVertexFormatT1, vertices1, 50);
    a.SetColorVB(0, c0);
    a.SetLightMapVB(1, l1);
    a.SetLightMapTexture(lightMap);
    // The instance holds its own references: its buffers are still read after these releases.
    c0->Release();
    l1->Release();

    MeshTest::MemoryFile f;
    ASSERT_TRUE(a.Save(f.file));
    f.Rewind();
    GFXMeshInstance b;
    ASSERT_TRUE(b.Load(f.file, 40));
    // The cursor at the end shows that the load consumed the whole block and left nothing for a
    // following reader.
    EXPECT_EQ(f.file.GetCursor(), f.Size());
    EXPECT_EQ(b.GetFlags(), 0x13u);
    EXPECT_EQ(b.GetOpacity(), 77);
    EXPECT_EQ(b.GetMesh(), mesh);
    ASSERT_EQ(b.GetMaterialCount(), 2u);
    EXPECT_EQ(b.GetMaterial(0), colours);
    EXPECT_EQ(b.GetMaterial(1), lightMapped);
    EXPECT_EQ(b.GetDynShadowCasterCount(), 1);
    ASSERT_NE(b.GetColorVB(0), nullptr);
    // The colour list is stored by subset, so the subset without colours comes back as a null
    // entry, not as a shifted list.
    EXPECT_EQ(b.GetColorVB(1), nullptr);
    EXPECT_EQ(Bytes(b.GetColorVB(0)), Bytes(a.GetColorVB(0)));
    ASSERT_NE(b.GetLightMapVB(1), nullptr);
    EXPECT_EQ(Bytes(b.GetLightMapVB(1)), Bytes(a.GetLightMapVB(1)));
    EXPECT_EQ(b.GetState() & (GFXMeshInstance::kStateColorVBs | GFXMeshInstance::kStateLightMapVBs),
              GFXMeshInstance::kStateColorVBs | GFXMeshInstance::kStateLightMapVBs);
    // References: the test's and one per instance.
    EXPECT_EQ(mesh->GetRefCount(), 3u);
    // Held by the fixture, by a and by b, each instance using it in one slot. The check stands
    // before the copy is made, which takes references too.
    EXPECT_EQ(colours->GetRefCount(), 3u);

    // A copy shares mesh and materials and has colour buffers of its own.
    GFXMeshInstance copy;
    ASSERT_TRUE(copy.Copy(&b));
    EXPECT_EQ(copy.GetFlags(), 0x13u);
    EXPECT_EQ(copy.GetOpacity(), 77);
    EXPECT_EQ(copy.GetMesh(), mesh);
    EXPECT_EQ(copy.GetMaterial(1), lightMapped);
    EXPECT_EQ(copy.GetDynShadowCasterCount(), 1);
    ASSERT_NE(copy.GetColorVB(0), nullptr);
    // Different buffers with equal bytes: editing the colours of the copy leaves those of b alone.
    EXPECT_NE(copy.GetColorVB(0), b.GetColorVB(0));
    EXPECT_EQ(Bytes(copy.GetColorVB(0)), Bytes(b.GetColorVB(0)));
    // Light maps are not carried over by Copy, although b has one for this subset.
    EXPECT_EQ(copy.GetLightMapVB(1), nullptr);
    EXPECT_FALSE(copy.Copy(nullptr));
}

// Save changes the instance itself and not just what goes into the file, so the checks look at a
// after saving and then at b, loaded from the result.
TEST_F(GFXMeshInstanceTest, SavingTrimsWhatTheMaterialsDoNotUse)
{
    // No material asks for colours or light maps: both lists are written
    // empty, and the arrays longer than the mesh are cut.
    GFXMaterial* plain = Named<GFXMaterial>(Resource::kTypeMaterial, "plain");
    GFXMeshInstance a;
    a.SetMesh(mesh);
    GFXVertexBuffer* c = Extra(GFXVertexBuffer::kVertexFormatC1, vertices0, 1);
    a.SetColorVB(0, c);
    a.SetMaterial(0, plain);
    // Slot 4 stretches the material array to five entries over a mesh of two subsets; saving cuts
    // it back to two.
    a.SetMaterial(4, plain);
    c->Release();
    MeshTest::MemoryFile f;
    ASSERT_TRUE(a.Save(f.file));
    EXPECT_EQ(a.GetColorVBCount(), 0u);
    EXPECT_EQ(a.GetMaterialCount(), 2u);
    // The fixture's reference and that of slot 0. Slot 4 gave its own back when the array was cut;
    // otherwise this would be 3.
    EXPECT_EQ(plain->GetRefCount(), 2u);
    f.Rewind();
    GFXMeshInstance b;
    ASSERT_TRUE(b.Load(f.file, 40));
    EXPECT_EQ(b.GetColorVBCount(), 0u);
    // An empty colour list must leave the state bit clear, as the bit tells whether there are
    // colour buffers at all.
    EXPECT_EQ(b.GetState() & GFXMeshInstance::kStateColorVBs, 0);
}

// Writes one block per version by hand, with the fields that version has, and checks that flags
// and opacity are converted while mesh and materials resolve as usual.
TEST_F(GFXMeshInstanceTest, OlderBlocksReadAsTheirVersionSays)
{
    struct Case
    {
        u8 version;
        // In the rows below version 33 just the bits of 0x12 survive: 0x13 gives 0x12, 0x01 gives
        // 0 and 0xFF gives 0x12. Version 33 keeps all of 0xFF.
        u32 storedFlags;
        // Writes the opacity as the version stores it: two floats at 9 and 10, three bytes at 12,
        // two at 14, one at 20 and 33, nothing at 6. The first value is the opacity; the rest must
        // be read past.
        std::function<void(File&)> opacity;
        u32 expectedFlags;
        // Floats are clamped and scaled to a byte: 1.5 gives 255, and 0.5 gives 127.5, cut to 127.
        // A block without the field gives 255, fully opaque.
        u8 expectedOpacity;
    } cases[] = {
        {10, 0x13, [](File& f) { f << 1.5f << 9.0f; }, 0x12, 255},
        {9, 0x01, [](File& f) { f << 0.5f << 9.0f; }, 0x00, 127},
        {12, 0x10, [](File& f) { f << (u8)40 << (u8)1 << (u8)2; }, 0x10, 40},
        {14, 0x02, [](File& f) { f << (u8)41 << (u8)1; }, 0x02, 41},
        {20, 0xFF, [](File& f) { f << (u8)42; }, 0x12, 42},
        {33, 0xFF, [](File& f) { f << (u8)43; }, 0xFF, 43},
        {6, 0x13, [](File&) {}, 0x12, 255},
    };
    GFXMaterial* m = Named<GFXMaterial>(Resource::kTypeMaterial, "old");
    for (const Case& c : cases)
    {
        MeshTest::MemoryFile f;
        f.file << c.storedFlags;
        c.opacity(f.file);
        MeshSection(f.file, "twoBoxes");
        f.file.BeginWriteSection();
        // Two entries, each led by a presence byte: 0 is an absent material and has no name after
        // it, 255 is followed by the name. The absent one still takes slot 0, so "old" lands in
        // slot 1.
        f.file << (u32)2 << (u8)0 << (u8)255 << String("old");
        f.file.EndWriteSection();
        // One list follows the materials here, where the newest layout has two, colours and light
        // maps.
        EmptyList(f.file);
        f.Rewind();
        GFXMeshInstance i;
        ASSERT_TRUE(i.Load(f.file, c.version));
        EXPECT_EQ(i.GetFlags(), c.expectedFlags) << (int)c.version;
        EXPECT_EQ(i.GetOpacity(), c.expectedOpacity) << (int)c.version;
        EXPECT_EQ(i.GetMesh(), mesh) << (int)c.version;
        EXPECT_EQ(i.GetMaterial(0), nullptr) << (int)c.version;
        EXPECT_EQ(i.GetMaterial(1), m) << (int)c.version;
        EXPECT_EQ(f.file.GetCursor(), f.Size()) << (int)c.version;
    }

    // Version 3: flags, then a bare colour list; no mesh, no materials.
    MeshTest::MemoryFile f;
    // Flags, a count of 1 and a presence byte, with no opacity and no section around the list.
    f.file << (u32)0x02 << (u32)1 << (u8)255;
    GFXVertexBuffer* c = Extra(GFXVertexBuffer::kVertexFormatC1, 5, 3);
    ASSERT_TRUE(c->Save(f.file));
    f.Rewind();
    GFXMeshInstance i;
    ASSERT_TRUE(i.Load(f.file, 3));
    EXPECT_EQ(i.GetMesh(), nullptr);
    EXPECT_EQ(i.GetMaterialCount(), 0u);
    // Version 3 blocks end with the pre-lighting pass, which trims the
    // colours no material asks for.
    EXPECT_EQ(f.file.GetCursor(), f.Size());
    c->Release();
}

// Three stored colour buffers against a mesh of two subsets: one too short, one that fits and one
// with no subset to go to.
TEST_F(GFXMeshInstanceTest, StoredColoursAreFixedOrDiscardedAgainstTheMesh)
{
    // A material that asks for colours, named for all three entries below, so that a missing
    // buffer can only come from the check against the mesh.
    GFXMaterial* lit = Named<GFXMaterial>(Resource::kTypeMaterial, "keeps");
    lit->SetPreLightingReceiver(true);
    lit->SetTextureEffectType(3);
    MeshTest::MemoryFile f;
    f.file << (u32)0 << (u8)255;
    MeshSection(f.file, "twoBoxes");
    f.file.BeginWriteSection();
    f.file << (u32)3 << (u8)255 << String("keeps") << (u8)255 << String("keeps") << (u8)255 << String("keeps");
    f.file.EndWriteSection();
    f.file.BeginWriteSection();
    f.file << (u32)3;
    // One vertex short of subset 0: the load keeps the buffer and brings it to the subset's count.
    GFXVertexBuffer* shorter = Extra(GFXVertexBuffer::kVertexFormatC1, vertices0 - 1, 0);
    GFXVertexBuffer* right = Extra(GFXVertexBuffer::kVertexFormatC1, vertices1, 0);
    f.file << (u8)255;
    shorter->Save(f.file);
    f.file << (u8)255;
    right->Save(f.file);
    f.file << (u8)255; // a third subset the mesh does not have
    right->Save(f.file);
    f.file.EndWriteSection();
    EmptyList(f.file);
    shorter->Release();
    right->Release();
    f.Rewind();
    // The warning list is shared by the tests, so it is emptied right before the load whose
    // warnings are checked.
    QovTest::gWarnings.clear();
    GFXMeshInstance i;
    ASSERT_TRUE(i.Load(f.file, 40));
    ASSERT_NE(i.GetColorVB(0), nullptr);
    EXPECT_EQ(i.GetColorVB(0)->GetVertexCount(), vertices0);
    EXPECT_TRUE(QovTest::HasWarning("Invalid mesh instance vertex colors : fixed (twoBoxes.msh)"));
    EXPECT_TRUE(QovTest::HasWarning("Invalid mesh instance vertex colors : discarded (twoBoxes.msh)"));
    EXPECT_EQ(i.GetColorVB(2), nullptr);
}

// A vertex-buffer block that fails to load: two vertices of format 3 (four
// bytes each) stored two bytes apart. The block's four bytes follow it.
void FailingBlock(File& f)
{
    // The two bytes per vertex contradict the four of the format, which makes the block fail. Its
    // data is 2 * 2 = 4 bytes, the u32 at the end, so a reader that steps over the stored size
    // stands exactly on the next entry.
    f << (u32)2 << (u8)2 << (u8)GFXVertexBuffer::kVertexFormatC1 << (u32)0;
}

// Load returns true for each damaged block; what tells the cases apart is the list of warnings and
// the number of materials left. A second block then checks that a failed buffer does not shift the
// ones after it.
TEST_F(GFXMeshInstanceTest, DamagedBlocksReadOnAsTheStreamGivesThem)
{
    const std::string emptyMesh = "Trying to load a mesh instance with empty mesh name";
    struct Case
    {
        const char* what;
        std::function<void(File&)> body;
        // Length of the material array after the load. Entries that are absent or whose material
        // was discarded still count.
        u32 materials;
        // Compared as a whole list: a missing, additional or reordered warning fails the case.
        std::vector<std::string> warnings;
    } cases[] = {
        {"nothing", [](File&) {}, 0, {emptyMesh}},
        {"no opacity", [](File& f) { f << (u32)0; }, 0, {emptyMesh}},
        {"mesh section past the end", [](File& f) { f << (u32)0 << (u8)9 << (u32)5000; }, 0, {emptyMesh}},
        // The name is cut to the data: nothing is left of it.
        {"mesh name past its section",
         [](File& f) { f << (u32)0 << (u8)9 << (u32)4 << (u32)0x7FFFFFFF; },
         0,
         {emptyMesh}},
        // Entries are read while the data lasts: the one there is.
        {"huge material count",
         [](File& f) {
             f << (u32)0 << (u8)9;
             MeshSection(f, "twoBoxes");
             f.BeginWriteSection();
             // The count claims billions of entries but one presence byte follows, so one entry is
             // made. The loop has to stop at the end of the data and not trust the count.
             f << (u32)0xFFFFFFF0 << (u8)0;
             f.EndWriteSection();
         },
         1,
         {}},
        {"material name past the data",
         [](File& f) {
             f << (u32)0 << (u8)9;
             MeshSection(f, "twoBoxes");
             f.BeginWriteSection();
             // The name claims 0x7FFFFFFF characters where one is left, so it is cut to "a". No
             // such material exists, hence the two warnings, and no data remains for the other two
             // entries.
             f << (u32)3 << (u8)255 << (u32)0x7FFFFFFF << (u8)'a';
             f.EndWriteSection();
         },
         1,
         {"Cannot load Resource 'a'", "Invalid material 'a', discarding it."}},
        {"huge colour count",
         [](File& f) {
             f << (u32)0 << (u8)9;
             MeshSection(f, "twoBoxes");
             EmptyList(f);
             f.BeginWriteSection();
             // Three absent entries behind a huge count: the list ends with the data, without a
             // warning.
             f << (u32)0x10000000 << (u8)0 << (u8)0 << (u8)0;
             f.EndWriteSection();
         },
         0,
         {}},
        // A colour block that fails to load is left out; the next entry is read.
        {"failing colour block",
         [](File& f) {
             f << (u32)0 << (u8)9;
             // The empty mesh name shows in the second warning, which has nothing in front of
             // ".msh".
             MeshSection(f, "");
             EmptyList(f);
             f.BeginWriteSection();
             f << (u32)2 << (u8)255;
             FailingBlock(f);
             f << (u8)0;
             f.EndWriteSection();
         },
         0,
         {emptyMesh, "Could not load mesh instance vertex colors (.msh)"}},
    };
    for (const Case& c : cases)
    {
        MeshTest::MemoryFile f;
        c.body(f.file);
        f.Rewind();
        QovTest::gWarnings.clear();
        GFXMeshInstance i;
        EXPECT_TRUE(i.Load(f.file, 40)) << c.what;
        // The factory's own line naming the file it tried is left aside.
        std::vector<std::string> warnings;
        // Searching backwards from position 0 can match at the start only, so this tests for a
        // prefix.
        for (const std::string& w : QovTest::gWarnings)
            if (w.rfind("Cannot open resource file", 0) != 0)
                warnings.push_back(w);
        EXPECT_EQ(warnings, c.warnings) << c.what;
        EXPECT_EQ(i.GetMaterialCount(), c.materials) << c.what;
    }

    // Colour and light-map lists go on after a block that fails to load:
    // the buffer after it is kept, at its own subset.
    GFXVertexBuffer* colours = Extra(GFXVertexBuffer::kVertexFormatC1, vertices1, 20);
    GFXVertexBuffer* uvs = Extra(GFXVertexBuffer::kVertexFormatT1, vertices1, 40);
    MeshTest::MemoryFile f;
    f.file << (u32)0 << (u8)9;
    MeshSection(f.file, "twoBoxes");
    // No material asks for colours or light maps, and yet both buffers stay after this load: at
    // the newest version the trimming is left to Save.
    EmptyList(f.file);
    // Both lists have the same form, so one loop writes them, colours first as the layout orders
    // them.
    for (GFXVertexBuffer* vb : {colours, uvs})
    {
        f.file.BeginWriteSection();
        f.file << (u32)2 << (u8)255;
        FailingBlock(f.file);
        f.file << (u8)255;
        ASSERT_TRUE(vb->Save(f.file));
        f.file.EndWriteSection();
    }
    f.Rewind();
    QovTest::gWarnings.clear();
    GFXMeshInstance i;
    ASSERT_TRUE(i.Load(f.file, 40));
    // Reaching the end shows that the failed blocks were stepped over by their exact size in both
    // lists.
    EXPECT_EQ(f.file.GetCursor(), f.Size());
    EXPECT_EQ(QovTest::gWarnings,
              (std::vector<std::string>{"Could not load mesh instance vertex colors (twoBoxes.msh)",
                                        "Could not load mesh instance lightmap UVs."}));
    EXPECT_EQ(i.GetColorVB(0), nullptr);
    ASSERT_NE(i.GetColorVB(1), nullptr);
    EXPECT_EQ(Bytes(i.GetColorVB(1)), Bytes(colours));
    EXPECT_EQ(i.GetLightMapVB(0), nullptr);
    ASSERT_NE(i.GetLightMapVB(1), nullptr);
    EXPECT_EQ(Bytes(i.GetLightMapVB(1)), Bytes(uvs));
    colours->Release();
    uvs->Release();
}

// The buffer list, its state bit and the reference counts have to change together, for colours
// first and then for the override records.
TEST_F(GFXMeshInstanceTest, ColourBuffersOverridesAndTheirState)
{
    GFXMeshInstance i;
    i.SetMesh(mesh);
    GFXVertexBuffer* wrong = Extra(GFXVertexBuffer::kVertexFormatT1, vertices0, 0);
    i.SetColorVB(0, wrong);
    EXPECT_EQ(i.GetColorVBCount(), 0u); // any format but 3 is ignored
    wrong->Release();
    GFXVertexBuffer* c = Extra(GFXVertexBuffer::kVertexFormatC1, vertices0, 0x80);
    // Setting slot 1 grows the list to two entries, with slot 0 left null.
    i.SetColorVB(1, c);
    EXPECT_EQ(i.GetColorVBCount(), 2u);
    EXPECT_NE(i.GetState() & GFXMeshInstance::kStateColorVBs, 0);
    EXPECT_EQ(c->GetRefCount(), 2u);
    // The two calls work in place on the shared buffer, so the result is visible through c. Alpha
    // is the fourth byte of each colour and becomes 255, the other three become 0.
    i.ClearColorVBAlpha(1);
    i.ClearColorVBColor(1);
    const std::vector<u8> bytes = Bytes(c);
    for (size_t b = 0; b < bytes.size(); ++b)
        EXPECT_EQ(bytes[b], b % 4 == 3 ? 255 : 0);
    // Taking out the last buffer empties the whole list, clears the state bit and gives the
    // reference back.
    i.SetColorVB(1, nullptr);
    EXPECT_EQ(i.GetState() & GFXMeshInstance::kStateColorVBs, 0);
    EXPECT_EQ(i.GetColorVBCount(), 0u);
    EXPECT_EQ(c->GetRefCount(), 1u);
    c->Release();

    // Overrides: index 5 makes six records that change nothing.
    GFXTexture* t = Named<GFXTexture>(Resource::kTypeTexture, "over");
    // Both values lie outside 0..1 and are clamped when stored: 1.5 becomes 1 and -2 becomes 0.
    i.SetOverriddenOpacity(5, 1.5f, -2.0f);
    ASSERT_EQ(i.GetOverrideCount(), 6u);
    EXPECT_NE(i.GetState() & GFXMeshInstance::kStateOverrides, 0);
    // A record made just to fill the gap must be neutral: scales of 1, as zero scales would
    // collapse the texture coordinates.
    const GFXMeshInstance::OverriddenParams* p = i.GetOverriddenParams(2);
    EXPECT_EQ(p->vBaseMapUVScale.x, 1.0f);
    EXPECT_EQ(p->vEffectMapUVScale.y, 1.0f);
    EXPECT_EQ((u32)p->oDiffuse, 0u);
    EXPECT_EQ(i.GetOverriddenParams(5)->fOpacity, 1.0f);
    EXPECT_EQ(i.GetOverriddenParams(5)->fOpacityFactor, 0.0f);
    // Setting the base map leaves the effect map of the same record null, and the record takes its
    // own reference to the texture.
    i.SetOverriddenBaseMap(3, t);
    EXPECT_EQ(i.GetOverriddenBaseMapTexture(3, 0.0f), t);
    EXPECT_EQ(i.GetOverriddenEffectMapTexture(3, 0.0f), nullptr);
    EXPECT_EQ(t->GetRefCount(), 2u);
    i.ClearOverrides();
    EXPECT_EQ(t->GetRefCount(), 1u);
    EXPECT_EQ(i.GetOverrideCount(), 0u);
    EXPECT_EQ(i.GetOverriddenBaseMapTexture(3, 0.0f), nullptr);
}

TEST_F(GFXMeshInstanceTest, RuntimeBuffersAndSkinning)
{
    GFXMeshInstance i;
    i.SetMesh(mesh);
    // Nothing extra: the subset's own buffer is drawn.
    EXPECT_EQ(i.GetRuntimeInterleavedVB(0), mesh->GetSubset(0)->GetVB());
    // With colours: a merged buffer of format 15 holding them.
    GFXVertexBuffer* c = Extra(GFXVertexBuffer::kVertexFormatC1, vertices0, 0x20);
    i.SetColorVB(0, c);
    // The instance keeps the merged buffer, so the test does not release it.
    GFXVertexBuffer* merged = i.GetRuntimeInterleavedVB(0);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetVertexFormat(), GFXVertexBuffer::kVertexFormatV1N1C1T1);
    ASSERT_TRUE(merged->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    ASSERT_TRUE(c->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    // Colours must sit at the same vertex index in both buffers; all four bytes are compared,
    // alpha included.
    for (u32 v = 0; v < vertices0; ++v)
        EXPECT_EQ(0, memcmp(merged->GetLockedComponent(v, GFXVertexBuffer::kComponentColor),
                            c->GetLockedComponent(v, GFXVertexBuffer::kComponentColor), 4));
    c->Unlock();
    merged->Unlock();
    c->Release();

    // A culled index buffer is drawn only at full screen size.
    ASSERT_TRUE(i.CreateRuntimeDynamicIB(1));
    GFXIndexBuffer* culled = i.GetRuntimeDynamicIB(1);
    ASSERT_NE(culled, nullptr);
    EXPECT_EQ(i.ChooseIB(1, 1.0f), culled);
    // Just below full size the choice falls back to the subset's own, which may pick a coarser
    // index buffer.
    EXPECT_EQ(i.ChooseIB(1, 0.99f), mesh->GetSubset(1)->ChooseIB(0.99f));
    i.DestroyRuntimeDynamicIBs();
    EXPECT_EQ(i.GetState() & GFXMeshInstance::kStateDynamicIBs, 0);

    // 16-bit indices: a subset of 65,535 vertices cannot be culled.
    GFXMesh* big = Named<GFXMesh>(Resource::kTypeMesh, "big");
    GFXVertexBuffer* many = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 65535,
                                        &many));
    big->CreateSubset()->SetVB(many);
    many->Release();
    GFXMeshInstance large;
    large.SetMesh(big);
    EXPECT_FALSE(large.CreateRuntimeDynamicIB(0));
    // The mesh has one subset, so index 1 does not exist and is refused as well.
    EXPECT_FALSE(large.CreateRuntimeDynamicIB(1));

    // A skinned mesh gives the instance a pose and no culled buffers.
    GFXSkeleton* skeleton = Named<GFXSkeleton>(Resource::kTypeSkeleton, "bones");
    // A single joint, which the joint count of the instance's pose must repeat.
    ASSERT_TRUE(skeleton->AddEmptyJoint(String("root")));
    GFXMesh* skinned = Named<GFXMesh>(Resource::kTypeMesh, "skinned");
    ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(skinned->CreateSubset(), Vector3(1, 1, 1), Vector3()));
    skinned->SetSkeleton(skeleton);
    GFXMeshInstance s;
    s.SetMesh(skinned);
    ASSERT_NE(s.GetSkinningData(), nullptr);
    EXPECT_EQ(s.GetSkinningData()->GetSkeleton(), skeleton);
    EXPECT_EQ(s.GetSkinningData()->GetJointCount(), 1u);
    EXPECT_NE(s.GetState() & GFXMeshInstance::kStateSkinned, 0);
    EXPECT_FALSE(s.CreateRuntimeDynamicIB(0));
    // Switching to a mesh without a skeleton has to drop the pose together with its state bit.
    s.SetMesh(mesh);
    EXPECT_EQ(s.GetSkinningData(), nullptr);
    EXPECT_EQ(s.GetState() & GFXMeshInstance::kStateSkinned, 0);
}

// Everything within 1000 units of the origin.
Frustum SeeingAll()
{
    Frustum f;
    const Vector3 axes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
    for (u32 a = 0; a < 3; ++a)
    {
        // Planes come in pairs with normals pointing inwards: for axis x, plane 0 faces +x from x
        // = -1000 and plane 1 faces -x from x = 1000.
        f.planes[2 * a] = Plane(axes[a], axes[a] * -1000.0f);
        f.planes[2 * a + 1] = Plane(axes[a] * -1.0f, axes[a] * 1000.0f);
    }
    return f;
}

// Triangles of the first count indices of ib, each as a sorted triple, sorted.
std::vector<std::vector<u32>> SortedTriangles(const std::vector<u32>& indices, u32 count)
{
    // Order and winding are dropped on purpose, since culling may emit triangles in another order:
    // {2, 1, 0} and {0, 1, 2} compare equal. The count is passed because a culled buffer can be
    // longer than its used part; fewer than three leftover indices are ignored.
    std::vector<std::vector<u32>> out;
    for (u32 t = 0; t + 2 < count && t + 2 < indices.size(); t += 3)
    {
        std::vector<u32> tri = {indices[t], indices[t + 1], indices[t + 2]};
        std::sort(tri.begin(), tri.end());
        out.push_back(tri);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Culled buffers and the culling tree are derived from the subset's geometry, so each edit must
// invalidate them for all instances drawing it. The sequence per edit is build, edit, check the
// fallback, update, compare with the new geometry.
TEST_F(GFXMeshInstanceTest, CulledIndexBuffersFollowTheSubsetsGeometry)
{
    // A flat quad (two triangles facing +z) stored over 8 vertices: C and A
    // twice, D at index 7 and one vertex no triangle uses. Flat normals weld
    // it to A, B, C, D; the other edits below shrink or replace the buffers.
    const Vector3 A(0, 0, 0), B(1, 0, 0), C(1, 1, 0), D(0, 1, 0), X(5, 5, 5);
    auto quad = [&](GFXMesh* m) {
        std::vector<MeshTest::Vertex> v(8);
        const Vector3 p[8] = {A, B, C, C, D, A, X, D};
        for (u32 k = 0; k < 8; ++k)
        {
            v[k].p = p[k];
            v[k].n = Vector3(0, 0, 1);
        }
        GFXVertexBuffer* vb = MeshTest::MakeVB(v);
        // The triangles are A, B, C and C, D, A. The second uses indices 5 and 7, which lie past
        // the end once the buffer is welded to four vertices, so a stale culled buffer would be
        // caught.
        GFXIndexBuffer* ib = MeshTest::MakeIB({0, 1, 2, 3, 7, 5});
        GFXMeshSubset* s = m->CreateSubset();
        s->SetVB(vb);
        s->SetIB(ib);
        vb->Release();
        ib->Release();
        return s;
    };
    struct Edit
    {
        const char* name;
        std::function<void(GFXMeshSubset*)> run;
        // Welding leaves A, B, C and D, hence 4. Removing the index buffer writes out one vertex
        // per index, 2 * 3 = 6. The replacement brings 3.
        u32 vertices; // left in the subset's vertex buffer
    };
    const Edit edits[] = {
        {"normals computed", [](GFXMeshSubset* s) { EXPECT_TRUE(s->ComputeNormals()); }, 4},
        {"indices optimised", [](GFXMeshSubset* s) { EXPECT_TRUE(s->OptimizeIB()); }, 4},
        {"index buffer removed", [](GFXMeshSubset* s) { EXPECT_TRUE(s->RemoveIB()); }, 6},
        {"buffers replaced",
         [&](GFXMeshSubset* s) {
             GFXVertexBuffer* vb = MeshTest::MakeVB(std::vector<Vector3>{A, B, C});
             GFXIndexBuffer* ib = MeshTest::MakeIB({2, 1, 0});
             s->SetVB(vb);
             s->SetIB(ib);
             vb->Release();
             ib->Release();
         },
         3},
    };
    // Nothing is culled by this frustum, so a culled buffer must hold all triangles of the subset
    // and can be compared directly.
    const Frustum all = SeeingAll();
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.name);
        GFXMesh* m = Named<GFXMesh>(Resource::kTypeMesh, e.name);
        GFXMeshSubset* s = quad(m);
        // Two shapes drawing the mesh, each with its culled buffer.
        GFXMeshInstance first, second;
        first.SetMesh(m);
        second.SetMesh(m);
        // Two instances, because the edit is made on the subset and neither of them is told: each
        // must notice on its own that its buffer is out of date.
        for (GFXMeshInstance* i : {&first, &second})
        {
            ASSERT_TRUE(i->CreateRuntimeDynamicIB(0));
            ASSERT_TRUE(i->UpdateRuntimeDynamicIB(0, all, nullptr));
            EXPECT_EQ(SortedTriangles(MeshTest::Indices(i->GetRuntimeDynamicIB(0)), 6),
                      SortedTriangles({0, 1, 2, 3, 7, 5}, 6));
        }
        ASSERT_NE(s->GetCullingTree(), nullptr);

        e.run(s);
        ASSERT_EQ(s->GetVB()->GetVertexCount(), e.vertices);
        // The tree made from the old buffers is gone, and the stale culled
        // buffers are no longer handed to the draw.
        EXPECT_EQ(s->GetCullingTree(), nullptr);
        // Compared with the subset's choice and not with a fixed buffer, as one of the edits
        // leaves the subset without an index buffer.
        EXPECT_EQ(first.ChooseIB(0, 1.0f), s->ChooseIB(1.0f));
        EXPECT_EQ(second.ChooseIB(0, 1.0f), s->ChooseIB(1.0f));

        // The next update makes both again from the current geometry.
        std::vector<u32> current;
        // Without an index buffer the vertices are drawn in order, so the expected indices are 0
        // to vertices - 1, here 0 to 5.
        if (s->GetIB())
            current = MeshTest::Indices(s->GetIB());
        else
            for (u32 k = 0; k < e.vertices; ++k)
                current.push_back(k);
        for (GFXMeshInstance* i : {&first, &second})
        {
            ASSERT_TRUE(i->UpdateRuntimeDynamicIB(0, all, nullptr));
            GFXIndexBuffer* culled = i->GetRuntimeDynamicIB(0);
            ASSERT_NE(culled, nullptr);
            EXPECT_EQ(i->ChooseIB(0, 1.0f), culled);
            // The used count has to follow the new geometry too: 3 after the replacement, where
            // the old quad had 6.
            const u32 used = culled->GetUsedIndexCount();
            EXPECT_EQ(used, (u32)current.size());
            const std::vector<u32> sent = MeshTest::Indices(culled);
            // An index kept from the old buffers, such as 7, would read past the end of the new
            // vertex buffer.
            for (u32 n = 0; n < used; ++n)
                EXPECT_LT(sent[n], e.vertices) << "index " << n;
            EXPECT_EQ(SortedTriangles(sent, used), SortedTriangles(current, (u32)current.size()));
        }
        EXPECT_NE(s->GetCullingTree(), nullptr);
    }

    // Another mesh set on the instance: its culled buffer is made again from
    // the new mesh's subset before it is drawn.
    GFXMesh* other = Named<GFXMesh>(Resource::kTypeMesh, "other");
    quad(other);
    GFXMeshInstance i;
    i.SetMesh(mesh);
    ASSERT_TRUE(i.CreateRuntimeDynamicIB(0));
    i.SetMesh(other);
    // The buffer was made for the old mesh's box; until the next update the draw must get the new
    // subset's own indices.
    EXPECT_EQ(i.ChooseIB(0, 1.0f), other->GetSubset(0)->ChooseIB(1.0f));
    ASSERT_TRUE(i.UpdateRuntimeDynamicIB(0, all, nullptr));
    EXPECT_EQ(SortedTriangles(MeshTest::Indices(i.GetRuntimeDynamicIB(0)), 6),
              SortedTriangles({0, 1, 2, 3, 7, 5}, 6));
}

} // namespace
