// The mesh package driven by AI model scripts: a loaded mesh found by its
// plain name, counts and levels of detail, locked edits of positions,
// normals, texture coordinates and indices in both forms, usage switches,
// recomputed normals and bounding volumes ending a script's lock.
#include "SceneResources.h"
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

namespace {

class MeshPackageTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
protected:
    // "Rock": subset 0 of 5 vertices with 6 indices and one level of
    // detail; subset 1 of 5,000 vertices with 16-bit indices; subset 2 of
    // 3 vertices without normals or indices; subset 3 without buffers.
    GFXMesh* Rock()
    {
        GFXMesh* mesh = Keep<GFXMesh>(Resource::kTypeMesh, "Rock");
        if (!mesh)
            return nullptr;
        AddSubset(mesh, 5, 6);
        AddSubset(mesh, 5000, 6);
        AddSubset(mesh, 3, 0, GFXVertexBuffer::kVertexFormatV1C1);
        AddSubset(mesh, 0, 0);
        GFXIndexBuffer* lod = nullptr;
        EXPECT_TRUE(GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, 3, &lod));
        mesh->GetSubset(0)->AddLOD(lod, 0.5f);
        lod->Release();
        return mesh;
    }
};

TEST_F(MeshPackageTest, ScriptsCountLockAndEditALoadedMesh)
{
    Author({{"Editor",
             "\tlocal m = mesh.getResourceHandle ( \"Rock\" )\n"
             "\tT ( \"missing\", mesh.getResourceHandle ( \"Pebble\" ) )\n"
             "\tB ( \"subsets\", \"mesh\", \"getSubsetCount\", m )\n"
             "\tB ( \"vertices.-1\", \"mesh\", \"getSubsetVertexCount\", m, -1 )\n"
             "\tB ( \"vertices.4\", \"mesh\", \"getSubsetVertexCount\", m, 4 )\n"
             "\tB ( \"vertices.3\", \"mesh\", \"getSubsetVertexCount\", m, 3 )\n"
             "\tT ( \"lods\", mesh.getSubsetLODCount ( m, 0 ), mesh.getSubsetLODCount ( m, 1 ), "
             "mesh.getSubsetLODCount ( m, 2 ) )\n"
             "\tB ( \"indices.lod1\", \"mesh\", \"getSubsetIndexCount\", m, 0, 1 )\n"
             "\tB ( \"indices.lod2\", \"mesh\", \"getSubsetIndexCount\", m, 0, 2 )\n"
             "\tB ( \"indices.1.lod1\", \"mesh\", \"getSubsetIndexCount\", m, 1, 1 )\n"
             // Before any lock nothing is read or written.
             "\tmesh.setSubsetVertexPosition ( m, 0, 1, 7, 8, 9 )\n"
             "\tB ( \"unlocked\", \"mesh\", \"getSubsetVertexPosition\", m, 0, 1 )\n"
             "\tB ( \"lock.read\", \"mesh\", \"lockSubsetVertexBuffer\", m, 0, mesh.kLockModeRead )\n"
             "\tB ( \"before\", \"mesh\", \"getSubsetVertexPosition\", m, 0, 2 )\n"
             "\tmesh.setSubsetVertexPosition ( m, 0, 1, 7, 8, 9 )\n"
             "\tnative.call ( \"mesh\", \"setSubsetVertexNormal\", m, 0, 1, 0, 2, 0 )\n"
             "\tmesh.setSubsetVertexTexCoord ( m, 0, 1, 0, 0.25, 0.75 )\n"
             "\tmesh.setSubsetVertexTexCoord ( m, 0, 1, 2, 1, 1 )\n"
             "\tB ( \"position\", \"mesh\", \"getSubsetVertexPosition\", m, 0, 1 )\n"
             "\tB ( \"normal\", \"mesh\", \"getSubsetVertexNormal\", m, 0, 1 )\n"
             "\tB ( \"uv0\", \"mesh\", \"getSubsetVertexTexCoord\", m, 0, 1, 0 )\n"
             "\tB ( \"uv2\", \"mesh\", \"getSubsetVertexTexCoord\", m, 0, 1, 2 )\n"
             "\tB ( \"past\", \"mesh\", \"getSubsetVertexPosition\", m, 0, 5 )\n"
             "\tmesh.unlockSubsetVertexBuffer ( m, 0 )\n"
             // A format without normals keeps its vertices as they are.
             "\tmesh.lockSubsetVertexBuffer ( m, 2, mesh.kLockReadWrite )\n"
             "\tmesh.setSubsetVertexNormal ( m, 2, 0, 1, 1, 1 )\n"
             "\tB ( \"no.normal\", \"mesh\", \"getSubsetVertexNormal\", m, 2, 0 )\n"
             "\tB ( \"no.normal.position\", \"mesh\", \"getSubsetVertexPosition\", m, 2, 1 )\n"
             "\tmesh.unlockSubsetVertexBuffer ( m, 2 )\n"
             // 16-bit indices keep their low half; negatives give 0; an index
             // naming a vertex past the count is refused.
             "\tB ( \"lock.ib\", \"mesh\", \"lockSubsetIndexBuffer\", m, 1, 0, mesh.kLockModeWrite )\n"
             "\tmesh.setSubsetIndexValue ( m, 1, 0, 0, 70000 )\n"
             "\tnative.call ( \"mesh\", \"setSubsetIndexValue\", m, 1, 0, 1, -5 )\n"
             "\tmesh.setSubsetIndexValue ( m, 1, 0, 2, 5000 )\n"
             "\tB ( \"index0\", \"mesh\", \"getSubsetIndexValue\", m, 1, 0, 0 )\n"
             "\tB ( \"index1\", \"mesh\", \"getSubsetIndexValue\", m, 1, 0, 1 )\n"
             "\tB ( \"index2\", \"mesh\", \"getSubsetIndexValue\", m, 1, 0, 2 )\n"
             "\tB ( \"index6\", \"mesh\", \"getSubsetIndexValue\", m, 1, 0, 6 )\n"
             "\tmesh.unlockSubsetIndexBuffer ( m, 1, 0 )\n"
             "\tB ( \"index.unlocked\", \"mesh\", \"getSubsetIndexValue\", m, 1, 0, 0 )\n"
             // The usage flag is read as a number: true selects static.
             "\tmesh.setSubsetVertexBufferDynamic ( m, 0, 1 )\n"
             "\tB ( \"dynamic.1\", \"mesh\", \"isSubsetVertexBufferDynamic\", m, 0 )\n"
             "\tmesh.setSubsetVertexBufferDynamic ( m, 0, true )\n"
             "\tB ( \"dynamic.true\", \"mesh\", \"isSubsetVertexBufferDynamic\", m, 0 )\n"
             "\tnative.call ( \"mesh\", \"setSubsetIndexBufferDynamic\", m, 0, 1, 2 )\n"
             "\tB ( \"ib.dynamic\", \"mesh\", \"isSubsetIndexBufferDynamic\", m, 0, 1 )\n"
             "\tB ( \"ib.dynamic.0\", \"mesh\", \"isSubsetIndexBufferDynamic\", m, 0, 0 )\n"
             // Bounding volumes end a script's lock.
             "\tmesh.lockSubsetVertexBuffer ( m, 0, mesh.kLockModeWrite )\n"
             "\tmesh.updateBoundingVolumes ( m )\n"
             "\tmesh.setSubsetVertexPosition ( m, 0, 0, 1, 1, 1 )\n"
             "\tB ( \"after.bounds\", \"mesh\", \"getSubsetVertexPosition\", m, 0, 0 )\n"
             "\tB ( \"nil.count\", \"mesh\", \"getSubsetCount\", nil )\n"
             "\tB ( \"object.count\", \"mesh\", \"getSubsetCount\", this.getObject ( ) )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    GFXMesh* rock = Rock();
    ASSERT_NE(rock, nullptr);
    ASSERT_NE(Add(Object::kTypeShape, "Editor"), nullptr);
    Frame();

    EXPECT_EQ(Seen("missing"), "nil");
    EXPECT_EQ(Both("subsets"), "4");
    EXPECT_EQ(Both("vertices.-1"), "5");
    EXPECT_EQ(Both("vertices.4"), "0");
    EXPECT_EQ(Both("vertices.3"), "0");
    EXPECT_EQ(Seen("lods"), "2 1 0");
    EXPECT_EQ(Both("indices.lod1"), "3");
    EXPECT_EQ(Both("indices.lod2"), "0");
    EXPECT_EQ(Both("indices.1.lod1"), "0");
    EXPECT_EQ(Both("unlocked"), "nil nil nil");
    EXPECT_EQ(Both("lock.read"), "true");
    EXPECT_EQ(Both("before"), "2 0 4");
    EXPECT_EQ(Both("position"), "7 8 9");
    EXPECT_EQ(Both("normal"), "0 2 0");
    EXPECT_EQ(Both("uv0"), "0.25 0.75");
    EXPECT_EQ(Both("uv2"), "nil nil");
    EXPECT_EQ(Both("past"), "nil nil nil");
    EXPECT_EQ(Both("no.normal"), "nil nil nil");
    EXPECT_EQ(Both("no.normal.position"), "1 1 1");
    EXPECT_EQ(Both("lock.ib"), "true");
    EXPECT_EQ(Both("index0"), "4464");
    EXPECT_EQ(Both("index1"), "0");
    EXPECT_EQ(Both("index2"), "2");
    EXPECT_EQ(Both("index6"), "nil");
    EXPECT_EQ(Both("index.unlocked"), "nil");
    EXPECT_EQ(Both("dynamic.1"), "true");
    EXPECT_EQ(Both("dynamic.true"), "false");
    EXPECT_EQ(Both("ib.dynamic"), "true");
    EXPECT_EQ(Both("ib.dynamic.0"), "false");
    EXPECT_EQ(Both("after.bounds"), "nil nil nil");
    EXPECT_EQ(Both("nil.count"), "0");
    EXPECT_EQ(Both("object.count"), "0");

    // The edits live in the mesh itself, and the new bounds cover them.
    GFXVertexBuffer* vb = rock->GetSubset(0)->GetVB();
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    EXPECT_EQ(vb->GetLockedFloats(1, GFXVertexBuffer::kComponentPosition)[2], 9.0f);
    vb->Unlock();
    EXPECT_GE(rock->GetBoundingBox().max.z, 4999.0f * 4999.0f);
}

// A full turn averages normals in place; a smaller angle gives corners
// their face normals, re-indexes the subset and drops its levels of detail.
TEST_F(MeshPackageTest, NormalsAreRecomputedByAngle)
{
    Author({{"Smoother", "\tlocal m = mesh.getResourceHandle ( \"Rock\" )\n"
                         "\tmesh.computeSubsetVertexNormals ( m, 1, 360 )\n"
                         "\tB ( \"full.count\", \"mesh\", \"getSubsetVertexCount\", m, 1 )\n"
                         "\tmesh.computeSubsetVertexNormals ( m, 0, 30 )\n"
                         "\tT ( \"lods\", mesh.getSubsetLODCount ( m, 0 ) )\n"
                         "\tmesh.lockSubsetVertexBuffer ( m, 0, mesh.kLockModeRead )\n"
                         "\tlocal i, j, k = mesh.getSubsetVertexNormal ( m, 0, 0 )\n"
                         "\tT ( \"unit\", math.floor ( ( i * i + j * j + k * k ) * 1000 + 0.5 ) )\n"
                         "\tmesh.unlockSubsetVertexBuffer ( m, 0 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Rock(), nullptr);
    ASSERT_NE(Add(Object::kTypeShape, "Smoother"), nullptr);
    Frame();
    EXPECT_EQ(Both("full.count"), "5000");
    EXPECT_EQ(Seen("lods"), "1");
    EXPECT_EQ(Seen("unit"), "1000");
}

} // namespace
