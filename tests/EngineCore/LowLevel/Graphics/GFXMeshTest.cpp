// Meshes: the version 9 file written and read back equal, older files read
// with their bounds recomputed, the skeleton named without the import
// prefix, box and one-sided ray searches, and bad files refused.
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "MeshTestGeometry.h"
#include "Support/KernelFixture.h"

#include <functional>

using namespace Halvane::EngineCore;
using namespace MeshTest;

namespace {

// Meshes and skeletons that a test makes are kept in held, one reference apiece, so they are
// released even when a failed ASSERT leaves the test early. Meshes made with the same name share
// one file: a test saves through the first and loads through a second, so nothing in memory can
// stand in for what the file holds.
class GFXMeshTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        MakeFolder("Resources/Meshes");
    }
    void TearDown() override
    {
        // These references go back before the base fixture tears down, so no resource is still
        // held here when that runs.
        for (Resource* r : held)
            r->Release();
        KernelFixture::TearDown();
    }
    ResourceFactory* Factory() { return Kernel::GetInstance()->GetResourceFactory(); }
    GFXMesh* NewMesh(const char* name)
    {
        GFXMesh* m = nullptr;
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and does not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(GFXMesh::Create(m));
        // The name picks the file: "skinned" is saved to and loaded from
        // Resources/Meshes/skinned.msh.
        m->SetName(String(name));
        held.push_back(m);
        return m;
    }
    // A triangle list subset of the positions (indexed 0, 1, 2 ... when
    // indexed is set).
    static GFXMeshSubset* AddSubset(GFXMesh* mesh, const std::vector<Vector3>& positions, bool indexed = true)
    {
        GFXMeshSubset* s = mesh->CreateSubset();
        GFXVertexBuffer* vb = MakeVB(positions);
        s->SetVB(vb);
        // The subset keeps the buffer alive from here on, so the reference that came from MakeVB
        // is given back.
        vb->Release();
        if (indexed)
            s->BuildIB();
        return s;
    }
    // Writes the header, then lets body stream the rest, so a test can build files of old versions
    // or with damaged contents. A String is stored as a four-byte length and its letters, which
    // makes the header 4 + 3 + 1 = 8 bytes. A failed ASSERT in here leaves this helper but not the
    // test that called it.
    void WriteMeshFile(const char* name, u8 version, const std::function<void(File&)>& body)
    {
        MakeFolder("Resources/Meshes");
        File f;
        ASSERT_TRUE(f.OpenForSave((home + "Resources/Meshes/" + name + ".msh").c_str()));
        f << String("NcX") << version;
        body(f);
        ASSERT_TRUE(f.Close());
    }
    std::vector<Resource*> held;
};

// Two triangles facing +z, side by side, in the plane z = zPlane.
std::vector<Vector3> TwoTriangles(float zPlane)
{
    // Both triples are the same three points, so a test that has to tell the triangles apart moves
    // one of them first. The facing follows from the order of the points: (1, 0, 0) x (0, 1, 0) =
    // (0, 0, 1).
    return {Vector3(0, 0, zPlane), Vector3(1, 0, zPlane), Vector3(0, 1, zPlane),
            Vector3(0, 0, zPlane), Vector3(1, 0, zPlane), Vector3(0, 1, zPlane)};
}

TEST_F(GFXMeshTest, SavedMeshLoadsBackEqual)
{
    GFXMesh* mesh = NewMesh("round");
    GFXMeshSubset* a = AddSubset(mesh, {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 2, 0)});
    a->AddInfluencingJoint(String("hip"));
    // This subset gets no index buffer, so the round trip covers a subset with indices and one
    // without.
    AddSubset(mesh, {Vector3(0, 0, 1), Vector3(0, 3, 1), Vector3(-3, 0, 1)}, false);
    mesh->SetMeshFlags(0x100);
    ASSERT_TRUE(mesh->Save());
    EXPECT_FALSE(mesh->HasBeenModified());

    // A second mesh of the same name reads the file just written; comparing it with the first
    // shows what went through the file.
    GFXMesh* back = NewMesh("round");
    ASSERT_TRUE(back->Load());
    EXPECT_EQ(back->GetMeshFlags(), 0x100u);
    // ASSERT, because the loop below fetches subsets by index and needs both to be there.
    ASSERT_EQ(back->GetSubsetCount(), 2u);
    for (u32 i = 0; i < 2; ++i)
    {
        GFXMeshSubset* s = mesh->GetSubset(i);
        GFXMeshSubset* r = back->GetSubset(i);
        EXPECT_EQ(r->GetFlags(), s->GetFlags());
        EXPECT_EQ(Bytes(r->GetVB()), Bytes(s->GetVB()));
        EXPECT_EQ(Indices(r->GetIB()), Indices(s->GetIB()));
        EXPECT_EQ(r->GetBoundingBox().min, s->GetBoundingBox().min);
        EXPECT_EQ(r->GetBoundingBox().max, s->GetBoundingBox().max);
    }
    EXPECT_EQ(back->GetSubset(0)->GetInfluencingJointCount(), 1u);
    // The mesh box is the union of the subset boxes: (0, 0, 0) to (2, 2, 0) and (-3, 0, 1) to (0,
    // 3, 1) give (-3, 0, 0) to (2, 3, 1).
    EXPECT_EQ(back->GetBoundingBox().min, Vector3(-3, 0, 0));
    EXPECT_EQ(back->GetBoundingBox().max, Vector3(2, 3, 1));
    EXPECT_EQ(back->GetBoundingSphere().centre, mesh->GetBoundingSphere().centre);
    EXPECT_EQ(back->GetBoundingSphere().radius, mesh->GetBoundingSphere().radius);
    EXPECT_FALSE(back->HasBeenModified());
}

TEST_F(GFXMeshTest, ASubsetThatCannotBeWrittenFailsTheSave)
{
    // The file is written, but it would not load back as the mesh: Save
    // answers false and the mesh stays modified.
    GFXMesh* mesh = NewMesh("holed");
    AddSubset(mesh, {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 2, 0)});
    GFXVertexBuffer* empty = nullptr;
    // A subset whose vertex buffer was made empty is the part that cannot be written; the sound
    // subset before it does not save the result.
    ASSERT_TRUE(GFXVertexBuffer::CreateEmpty(&empty));
    mesh->CreateSubset()->SetVB(empty);
    empty->Release();
    EXPECT_FALSE(mesh->Save());
    EXPECT_TRUE(mesh->HasBeenModified());
}

TEST_F(GFXMeshTest, OlderFilesGetTheirBoundsComputed)
{
    // A subset block without box (versions before 9), positions given.
    auto subset = [](File& f, const std::vector<Vector3>& positions) {
        GFXVertexBuffer* vb = MakeVB(positions);
        // Two zero words come before the vertex buffer, which writes its own record through Save,
        // so the test does not repeat that layout by hand.
        f << (u32)0 << (u32)0;
        vb->Save(f);
        vb->Release();
    };
    const struct
    {
        const char* name;
        u8 version;
        std::vector<std::vector<Vector3>> subsets;
        Box box;
        Vector3 centre;
        // The radius reaches from the box centre to the farthest point: for "v8" from (1, 2, 0) to
        // (3, 4, 0), the square root of 4 + 4. A single point would give 0, and the last row
        // expects the floor of 0.01 instead.
        float radius;
    } rows[] = {
        {"v2", 2, {{Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 2, 0)}}, Box(Vector3(0, 0, 0), Vector3(2, 2, 0)),
         Vector3(1, 1, 0), sqrtf(2.0f)},
        {"v8", 8, {{Vector3(-1, 0, 0)}, {Vector3(3, 4, 0)}}, Box(Vector3(-1, 0, 0), Vector3(3, 4, 0)),
         Vector3(1, 2, 0), sqrtf(8.0f)},
        {"single", 8, {{Vector3(5, 0, 0)}}, Box(Vector3(5, 0, 0), Vector3(5, 0, 0)), Vector3(5, 0, 0), 0.01f},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        WriteMeshFile(r.name, r.version, [&](File& f) {
            f << (u32)0;
            // Version 2 has no sphere in the file, so writing one would shift the subset count and
            // all that follows. The stored centre lies far from the vertices, so a loader that
            // kept it would fail the centre check.
            if (r.version > 2)
                f << Vector3(100, 100, 100) << 1.0f; // replaced by the computed sphere
            f << (u32)r.subsets.size();
            for (const auto& positions : r.subsets)
                subset(f, positions);
        });
        GFXMesh* mesh = NewMesh(r.name);
        ASSERT_TRUE(mesh->Load());
        ASSERT_EQ(mesh->GetSubsetCount(), r.subsets.size());
        EXPECT_EQ(mesh->GetBoundingBox().min, r.box.min);
        EXPECT_EQ(mesh->GetBoundingBox().max, r.box.max);
        EXPECT_EQ(mesh->GetBoundingSphere().centre, r.centre);
        EXPECT_NEAR(mesh->GetBoundingSphere().radius, r.radius, 1e-5f);
    }
}

TEST_F(GFXMeshTest, SkeletonSavedWithoutImportPrefixAndMissingOneDropped)
{
    GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(
        Factory()->CreatePersistantResource(Resource::kTypeSkeleton, String("@@ImPOrT@@skel")));
    ASSERT_NE(skeleton, nullptr);
    // The factory hands out a reference that the test owns, so it joins held like the meshes.
    held.push_back(skeleton);
    GFXMesh* mesh = NewMesh("skinned");
    AddSubset(mesh, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)});
    mesh->SetSkeleton(skeleton);
    // One reference is the test's and the other was taken by SetSkeleton.
    EXPECT_EQ(skeleton->GetRefCount(), 2u);
    EXPECT_TRUE(mesh->GetMeshFlags() & GFXMesh::kFlagSkinned);
    ASSERT_TRUE(mesh->Save());

    File f;
    ASSERT_TRUE(f.OpenForLoad((home + "Resources/Meshes/skinned.msh").c_str()));
    const std::string bytes((const char*)f.GetStream().GetData(), f.GetStream().GetSize());
    // The skeleton's name ends the file: its length, 4, as a little-endian word, then the letters
    // without the prefix. The explicit size of 8 is needed because the literal holds zero bytes,
    // at which a plain C string would end.
    EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("\x04\0\0\0skel", 8));

    // "skel" is not in the factory: the mesh loads without skeleton.
    GFXMesh* back = NewMesh("skinned");
    ASSERT_TRUE(back->Load());
    EXPECT_EQ(back->GetSkeleton(), nullptr);
    EXPECT_FALSE(back->GetMeshFlags() & GFXMesh::kFlagSkinned);
    EXPECT_TRUE(QovTest::HasWarning("Could not load skeleton"));

    // Named as stored, it is found.
    GFXSkeleton* stored =
        static_cast<GFXSkeleton*>(Factory()->CreatePersistantResource(Resource::kTypeSkeleton, String("skel")));
    ASSERT_NE(stored, nullptr);
    held.push_back(stored);
    GFXMesh* found = NewMesh("skinned");
    ASSERT_TRUE(found->Load());
    // Compared by address: the mesh must refer to the factory's own object, not to a copy of the
    // same name.
    EXPECT_EQ(found->GetSkeleton(), stored);
    mesh->SetSkeleton(nullptr);
    EXPECT_FALSE(mesh->GetMeshFlags() & GFXMesh::kFlagSkinned);
}

TEST_F(GFXMeshTest, SettingTheSkeletonResolvesTheSubsetsJoints)
{
    GFXSkeleton* skeleton = nullptr;
    ASSERT_TRUE(GFXSkeleton::Create(skeleton));
    held.push_back(skeleton);
    ASSERT_TRUE(skeleton->AddEmptyJoint(String("hip")));
    ASSERT_TRUE(skeleton->AddEmptyJoint(String("knee")));
    u8 knee = 0;
    // The index is looked up rather than assumed, so the test does not depend on how the skeleton
    // numbers its joints.
    ASSERT_TRUE(skeleton->GetJointIndex(String("knee"), knee));

    GFXMesh* mesh = NewMesh("joints");
    GFXMeshSubset* s = AddSubset(mesh, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)});
    s->AddInfluencingJoint(String("knee"));
    s->AddInfluencingJoint(String("elbow")); // not in the skeleton
    // The joints were added by name before there was a skeleton, so this call has to look them up.
    // A name that the skeleton lacks reads 255, the largest u8.
    mesh->SetSkeleton(skeleton);
    EXPECT_EQ(s->GetInfluencingJoint(0).iIndex, knee);
    EXPECT_EQ(s->GetInfluencingJoint(1).iIndex, 255);
}

TEST_F(GFXMeshTest, RaySearchIsOneSidedWithSquaredDistances)
{
    GFXMesh* mesh = NewMesh("ray");
    AddSubset(mesh, {Vector3(5, 5, 0), Vector3(6, 5, 0), Vector3(5, 6, 0)}); // missed
    std::vector<Vector3> two = TwoTriangles(0.0f);
    // The second triangle moves down to z = -2, so one ray crosses both at different depths.
    for (u32 i = 3; i < 6; ++i)
        two[i].z = -2.0f;
    AddSubset(mesh, two);
    mesh->ComputeBoundingVolumes();

    // The ray runs down at x = y = 0.25, inside both triangles since 0.25 + 0.25 is below 1. It
    // starts at z = 3 and meets them after 3 and 5 units, hence the squared distances 9 and 25.
    const Ray3 down = Ray3::FromPoints(Vector3(0.25f, 0.25f, 3), Vector3(0.25f, 0.25f, -5));
    Array<u32> subsets, triangles;
    Array<float> distances;
    ASSERT_TRUE(mesh->SearchIntersectingSubsets(down, subsets, &distances, &triangles));
    // With the distance and triangle arrays given, subset 1 is listed once per triangle hit, so
    // the three arrays run in parallel. Triangle numbers count within their subset.
    ASSERT_EQ(subsets.GetCount(), 2u);
    EXPECT_EQ(subsets[0], 1u);
    EXPECT_EQ(subsets[1], 1u);
    ASSERT_EQ(distances.GetCount(), 2u);
    EXPECT_NEAR(distances[0], 9.0f, 1e-4f);
    EXPECT_NEAR(distances[1], 25.0f, 1e-4f);
    EXPECT_EQ(triangles[1], 1u);

    Array<u32> once;
    // Without the two optional arrays the same ray lists the subset a single time, although it
    // hits two of its triangles.
    ASSERT_TRUE(mesh->SearchIntersectingSubsets(down, once, nullptr, nullptr));
    EXPECT_EQ(once.GetCount(), 1u);

    // From below the triangles face away from the ray.
    Array<u32> behind;
    const Ray3 up = Ray3::FromPoints(Vector3(0.25f, 0.25f, -5), Vector3(0.25f, 0.25f, 3));
    EXPECT_FALSE(mesh->SearchIntersectingSubsets(up, behind, nullptr, nullptr));
    EXPECT_EQ(behind.GetCount(), 0u);
}

TEST_F(GFXMeshTest, BoxSearchReturnsTheTrianglesMeetingTheBox)
{
    GFXMesh* mesh = NewMesh("box");
    AddSubset(mesh, TwoTriangles(0.0f));
    AddSubset(mesh, {Vector3(10, 10, 10), Vector3(11, 10, 10), Vector3(10, 11, 10)});
    AddSubset(mesh, TwoTriangles(0.25f), false); // drawn from its vertices three by three
    mesh->ComputeBoundingVolumes();
    Array<Vector3> out;
    ASSERT_TRUE(mesh->SearchIntersectingTriangles(Box(Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.1f, 0.1f, 0.5f)), out));
    // The box meets the corner at the origin of both triangles in the first and third subsets, and
    // the far subset adds nothing: 2 x 2 x 3 = 12 points. Entry 6 is therefore the first point of
    // the third subset. Triangles come back whole, not clipped: (0, 1, 0.25) lies outside the box.
    ASSERT_EQ(out.GetCount(), 12u);
    EXPECT_EQ(out[6], Vector3(0, 0, 0.25f));
    EXPECT_EQ(out[11], Vector3(0, 1, 0.25f));
    Array<Vector3> none;
    EXPECT_FALSE(mesh->SearchIntersectingTriangles(Box(Vector3(50, 50, 50), Vector3(51, 51, 51)), none));
}

TEST_F(GFXMeshTest, DamagedFilesLoadWhatTheyHold)
{
    // A subset count beyond the data makes only the subsets the bytes left
    // can hold; a subset cut short reads on as the stream gives it.
    const struct
    {
        const char* what;
        std::function<void(File&)> body;
        u32 subsets;
        // Vertices expected in the first subset; when not zero, the first position must also be
        // the (1, 2, 3) that the body wrote.
        u32 firstVertices;
    } rows[] = {
        {"huge subset count",
         [](File& f) {
             // The count claims 0x7FFFFFFF subsets, but the 14 bytes written next are enough for
             // one, and one is what the mesh must end up with.
             f << (u32)0 << Vector3() << 0.0f << Vector3() << Vector3() << (u32)0x7FFFFFFF;
             f << (u32)0 << (u32)0 << (u32)0 << (u8)32 << (u8)1;
         },
         1, 0},
        {"subset cut short",
         [](File& f) {
             f << (u32)0 << Vector3() << 0.0f << Vector3() << Vector3() << (u32)1;
             // A single position follows, so one vertex is expected whatever the numbers before it
             // announce.
             f << (u32)0 << (u32)0 << (u32)0xFFFFFFFF << (u8)1 << (u32)1000 << (u8)32 << (u8)1 << Vector3(1, 2, 3);
         },
         1, 1},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        WriteMeshFile("damaged", 9, r.body);
        GFXMesh* mesh = NewMesh("damaged");
        ASSERT_TRUE(mesh->Load());
        ASSERT_EQ(mesh->GetSubsetCount(), r.subsets);
        // The buffer must exist even in the row that expects no vertices.
        ASSERT_NE(mesh->GetSubset(0)->GetVB(), nullptr);
        EXPECT_EQ(mesh->GetSubset(0)->GetVB()->GetVertexCount(), r.firstVertices);
        if (r.firstVertices)
            EXPECT_EQ(Positions(mesh->GetSubset(0)->GetVB())[0], Vector3(1, 2, 3));
    }

    WriteMeshFile("empty", 9, [](File& f) { f << (u32)0 << Vector3(1, 1, 1) << 2.0f << Vector3() << Vector3() << (u32)0; });
    GFXMesh* empty = NewMesh("empty");
    ASSERT_TRUE(empty->Load());
    EXPECT_TRUE(QovTest::HasWarning("Mesh 'empty' has no subsets"));
    // The file stored a radius of 2; with no subsets to enclose, the loaded mesh must report 0
    // instead.
    EXPECT_EQ(empty->GetBoundingSphere().radius, 0.0f);
}

} // namespace
