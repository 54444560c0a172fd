// The terrain section of the scene file (round trip and the older layouts),
// geometry modifiers, chunk border unification, and the chunk grids reaching
// the physics world.
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/MemoryFile.h"
#include "TerrainFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace ObjectTests {

namespace {

std::string SaveSection(Terrain& t)
{
    QovTest::MemoryFile f;
    EXPECT_TRUE(t.Save(f.file));
    return f.Bytes();
}

// A section body: u32 size then the bytes.
std::string Section(const std::string& body)
{
    QovTest::MemoryFile f;
    f.file << (u32)body.size();
    return f.Bytes() + body;
}

template <class F> std::string Bytes(F write)
{
    QovTest::MemoryFile f;
    write(f.file);
    return f.Bytes();
}

// A chunk record of an old layout: an empty geometry map, names, no
// vegetation.
std::string OldChunk(u8 v, const Vector3& lo, const Vector3& hi)
{
    return Bytes([&](File& w) {
        w << (u32)0 << (lo + hi) * 0.5f << lo << hi;
        w << (u8)1 << (u8)0 << (u8)1 << (u8)0 << (u8)0 << (u16)0;
        w << String("A") << String("N");
        if (v > 17)
            w << String("L");
        w << (u32)0;
    });
}

// The offset of the first differing byte, or -1 when the two are the same.
long FirstDifference(const std::string& a, const std::string& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return (long)i;
    return a.size() == b.size() ? -1 : (long)std::min(a.size(), b.size());
}

} // namespace

class TerrainSectionTest : public TerrainFixture
{
protected:
    // A fresh terrain of the scene loaded from the bytes.
    Terrain* LoadFresh(const std::string& bytes)
    {
        EXPECT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        QovTest::MemoryFile f;
        f.Set(bytes);
        EXPECT_TRUE(terrain->Load(f.file));
        return terrain;
    }
    // Where a ball of radius 0.5 let go at p is after a second (nullptr's
    // place when no ball could be made).
    Vector3 BallAfterASecond(const Vector3& p)
    {
        Object* ball = scene->CreateObject(Object::kTypeDummy);
        EXPECT_NE(ball, nullptr);
        if (!ball || !ball->CreateDYNController())
            return Vector3(NAN, NAN, NAN);
        ball->GetTransform().SetTranslation(p, Transform::kGlobalSpace);
        ball->Update(true);
        DYNController* body = ball->GetDYNController();
        body->CreateSphereBody(0.5f);
        body->EnableSetting(DYNController::kSettingDynamics, true);
        body->EnableSetting(DYNController::kSettingCollisions, true);
        for (int frame = 0; frame < 60; ++frame)
            scene->GetDynamicsManager()->RunOneFrame(1.0f / 60.0f);
        const Vector3 at = ball->GetTransform().GetTranslation(Transform::kGlobalSpace);
        scene->RemoveObject(ball, true);
        return at;
    }
};

TEST_F(TerrainSectionTest, SavesLoadsAndSavesTheSameBytes)
{
    MakeGrid(2, 2, [](float x, float z) { return 0.25f * x + sinf(z * 0.1f) * 3.0f; });
    u32 m, v, r, g, curve;
    ASSERT_TRUE(terrain->AddMaterialLayer(m));
    ASSERT_TRUE(terrain->AddChunkMaterialLayerInfluence(1, m));
    ASSERT_TRUE(terrain->AddVegetationLayer(v));
    ASSERT_TRUE(terrain->AddChunkVegetationLayerInfluence(2, v));
    ASSERT_TRUE(terrain->AddChunkVegetationAnchor(2, v, Vector3(1, 0, 1), Vector3(1, 0, 0), Vector3(0, 1, 0),
                                                  Vector3(0, 0, 1), 0.5f, GFXColor(0x30405060u)));
    ASSERT_TRUE(terrain->AddRoadLayer(r));
    ASSERT_TRUE(terrain->AddRoadLayerCurveAt(r, curve));
    terrain->AddRoadLayerCurvePointAt(r, curve, Vector3(1, 0, 1));
    terrain->AddRoadLayerCurvePointAt(r, curve, Vector3(40, 0, 50));
    ASSERT_TRUE(terrain->AddGeometryModifier(g));
    terrain->SetGeometryModifierTypeAt(g, 3);
    terrain->SetGeometryModifierParameterAt(g, 7, 2.5f);
    ASSERT_TRUE(terrain->AddGeometryModifierAffectedChunkAt(g, 3));
    terrain->SetFlags(Terrain::kFlagDynamicLights | Terrain::kFlagBorderNormals);
    terrain->SetMaterialDiffuse(GFXColor(0x11223344u));

    // The built tree has no root meshes yet (a loaded one makes them), so
    // its node flags differ from a loaded tree's; from the first load on the
    // bytes stay the same.
    const std::string built = SaveSection(*terrain);
    Terrain* back = LoadFresh(built);
    const std::string first = SaveSection(*back);
    EXPECT_EQ(first.size(), built.size());
    EXPECT_EQ(back->GetChunkCount(), 4u);
    EXPECT_EQ(back->GetChunkCountX(), 2u);
    EXPECT_EQ(back->GetChunkTree().GetNodeCount(), 5u);
    EXPECT_EQ(back->GetGeometryModifierCount(), 1u);
    EXPECT_EQ(back->GetGeometryModifierAt(0)->aParameters[7], 2.5f);
    EXPECT_EQ(back->GetMaterialDiffuse().GetValue(), 0x11223344u);
    EXPECT_TRUE(back->GetChunkAt(1).GetMaterialTable().Get(0));
    EXPECT_EQ(back->GetChunkAt(2).GetVegetationTable().Get(0)->aAnchors.GetCount(), 1u);
    EXPECT_EQ(back->GetRoadLayerAt(0)->aCurves[0].GetPointCount(), 2u);
    const std::string second = SaveSection(*LoadFresh(first));
    const long at = FirstDifference(second, first);
    EXPECT_EQ(at, -1) << first.size() << " bytes; "
                      << (at >= 0 ? testing::PrintToString(first.substr(at > 8 ? at - 8 : 0, 24)) + " / " +
                                        testing::PrintToString(second.substr(at > 8 ? at - 8 : 0, 24))
                                  : std::string());

    // An empty terrain saves a zero box and no chunk records.
    Terrain* empty = LoadFresh(SaveSection(*LoadFresh(std::string(1, '\x24'))));
    EXPECT_EQ(empty->GetChunkCount(), 0u);
    EXPECT_EQ(empty->GetBoundingBox().max, Vector3(0, 0, 0));
}

TEST_F(TerrainSectionTest, OlderSectionsLoadUnderTheirGates)
{
    const Vector3 lo0(0, 0, 0), hi0(32, 1, 32), lo1(32, 0, 0), hi1(64, 2, 32);
    // Material layers: three colours up to version 25, four from 26.
    auto materials = [](u8 v) {
        return Section(Bytes([&](File& w) {
            if (v > 25)
                w << (u32)0x01020304u;
            w << (u32)0x0A0B0C0Du << (u32)0x11111111u << (u32)0x22222222u << (u16)0;
        }));
    };
    // A modifier of version v with one affected chunk (mask from v13).
    auto modifiers = [](u8 v) {
        return Section(Bytes([&](File& w) {
            w << (u16)1 << (u8)4 << (u8)5;
            if (v > 18)
                w << (u8)6;
            w << 2.0f;
            if (v > 13)
                w << 0.75f;
            for (int i = 0; i < 12; ++i)
                w << (f32)i;
            if (v > 9)
                w << (u8)0 << (u8)0;
            w << (u16)1 << (u16)1;
            if (v > 12)
                w << (u8)0;
        }));
    };
    auto section = [&](u8 v, u32 flags, bool roads) {
        std::string chunks = Bytes([&](File& w) {
            if (v > 10)
                w << lo0 << hi1;
            w << (u16)2;
            if (v > 10)
                w << (u16)2 << (u16)1;
            if (v > 30)
                w << (u8)32;
            if (v > 33)
                w << (u16)512;
        });
        chunks += OldChunk(v, lo0, hi0) + OldChunk(v, lo1, hi1);
        std::string s(1, (char)v);
        s += Section(chunks) + modifiers(v) + materials(v) + Section(Bytes([](File& w) { w << (u16)0; }));
        if (roads)
            s += Section(Bytes([](File& w) { w << (u16)0; }));
        if (v > 11)
            s += Section(std::string()); // a broken tree: built from the chunks
        if (v > 16)
            s += Bytes([&](File& w) { w << flags; });
        return s;
    };

    struct Case
    {
        u8 version;
        u32 storedFlags;
        u32 flags;
        u32 emissive;
        f32 softness;
        u8 firstByte;
    };
    const Case cases[] = {
        {10, 0, Terrain::kFlagDynamicLights, 0x000000FFu, 0.5f, 0},
        {11, 0, Terrain::kFlagDynamicLights, 0x000000FFu, 0.5f, 0},
        {21, 0x20, 0x30, 0x000000FFu, 0.75f, 6},
        {22, 0x20, 0x20, 0x000000FFu, 0.75f, 6},
        {25, 0x01, 0x01, 0x000000FFu, 0.75f, 6},
        {26, 0x01, 0x01, 0x01020304u, 0.75f, 6},
        {31, 0x02, 0x02, 0x01020304u, 0.75f, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        Terrain* t = LoadFresh(section(c.version, c.storedFlags, false));
        ASSERT_EQ(t->GetChunkCount(), 2u);
        EXPECT_EQ(t->GetChunkCountX(), 2u);
        EXPECT_EQ(t->GetChunkCountZ(), 1u);
        EXPECT_EQ(t->GetBoundingBox().max, hi1);
        EXPECT_EQ(t->GetChunkTree().GetNodeCount(), 2u); // rebuilt: a root per chunk
        EXPECT_EQ(t->GetFlags(), c.flags);
        EXPECT_EQ(t->GetMaterialEmissive().GetValue(), c.emissive);
        EXPECT_EQ(t->GetMaterialAmbient().GetValue(), 0x0A0B0C0Du);
        EXPECT_EQ(t->GetChunkAt(1).GetLightTextureName(), c.version > 17 ? "L" : "");
        ASSERT_EQ(t->GetGeometryModifierCount(), 1u);
        const Terrain::GeometryModifier* m = t->GetGeometryModifierAt(0);
        EXPECT_EQ(m->fSoftness, c.softness);
        EXPECT_EQ(m->iFirstByte, c.firstByte);
        EXPECT_EQ(m->fHeightMin, 0.0f);
        EXPECT_EQ(m->aParameters[7], 11.0f);
        EXPECT_EQ(m->aAffectedChunks.GetCount(), 1u);
    }
    // From version 32 the road layers come before the tree and the flags.
    Terrain* t = LoadFresh(section(32, 0x04, true));
    EXPECT_EQ(t->GetFlags(), 0x04u);
    EXPECT_EQ(t->GetChunkSize(), 32u);
}

TEST_F(TerrainSectionTest, DamagedSectionsLoadWhatFitsAndNeverCrash)
{
    MakeGrid(2, 1);
    const std::string good = SaveSection(*terrain);
    // Every cut of the section loads without a crash.
    for (size_t n = 0; n < good.size(); n += 7)
        LoadFresh(good.substr(0, n));
    // A chunk count far beyond the section is cut to what it holds: the two
    // chunks stored load.
    std::string big = good;
    big[1 + 4 + 24] = '\xFF';
    big[1 + 4 + 25] = '\xFF';
    EXPECT_EQ(LoadFresh(big)->GetChunkCount(), 2u);

    // The last chunk's anchor count is cut to what its section holds: the
    // chunk keeps its ground and both anchors; the sections after it are
    // not read as anchors.
    u32 layer;
    ASSERT_TRUE(terrain->AddVegetationLayer(layer));
    ASSERT_TRUE(terrain->AddChunkVegetationLayerInfluence(1, layer));
    for (float x : {1.0f, 2.0f})
        ASSERT_TRUE(terrain->AddChunkVegetationAnchor(1, layer, Vector3(x, 0, 0), Vector3(1, 0, 0),
                                                      Vector3(0, 1, 0), Vector3(0, 0, 1), 1.0f, GFXColor(0xFFu)));
    std::string planted = SaveSection(*terrain);
    u32 chunks;
    std::memcpy(&chunks, planted.data() + 1, 4);
    const size_t count = 1 + 4 + chunks - 2 * 25 - 4; // the last entry's anchor count
    ASSERT_EQ(planted.substr(count, 4), std::string("\x02\0\0\0", 4));
    planted.replace(count, 4, std::string("\xff\xff\xff\x7f", 4));
    Terrain* t = LoadFresh(planted);
    ASSERT_EQ(t->GetChunkCount(), 2u);
    EXPECT_EQ(t->GetChunkAt(1).GetGeometryMap().GetSize(), 33u);
    const TerrainChunk::VegetationInfos* infos = t->GetChunkAt(1).GetVegetationTable().Get(layer);
    ASSERT_NE(infos, nullptr);
    ASSERT_EQ(infos->aAnchors.GetCount(), 2u);
    EXPECT_EQ(t->GetVegetationLayerCount(), 1u);

    // A material layer whose name runs past its section is made of the
    // next sections' bytes: it is dropped, and the sections after it load.
    u32 material;
    ASSERT_TRUE(terrain->AddMaterialLayer(material));
    terrain->SetMaterialLayerNameAt(material, String("M"));
    std::string named = SaveSection(*terrain);
    size_t at = 1;
    for (int k = 0; k < 2; ++k) // past the chunks and the modifiers
    {
        u32 size;
        std::memcpy(&size, named.data() + at, 4);
        at += 4 + size;
    }
    u32 materials;
    std::memcpy(&materials, named.data() + at, 4);
    const size_t length = at + 4 + materials - 4 - 1 - 4; // the name's length, before "M" and the colour
    ASSERT_EQ(named.substr(length, 5), std::string("\x01\0\0\0M", 5));
    named[length] = (char)200;
    t = LoadFresh(named);
    EXPECT_EQ(t->GetMaterialLayerCount(), 0u);
    EXPECT_EQ(t->GetVegetationLayerCount(), 1u);
    EXPECT_EQ(t->GetChunkCount(), 2u);
}

// A grid with more cells than chunks loads every chunk and its ground: a
// 2 x 2 terrain whose last chunk was removed, and a section whose stored
// grid counts are stale (they are recomputed from the chunk boxes).
TEST_F(TerrainSectionTest, AGridLargerThanTheChunksLoadsEveryChunk)
{
    const auto h = [](float x, float z) { return 0.25f * x + 0.5f * z; };
    MakeGrid(2, 2, h);
    terrain->RemoveChunkAt(3);
    const std::string missing = SaveSection(*terrain);

    ASSERT_TRUE(scene->CreateTerrain());
    terrain = scene->GetTerrain();
    MakeGrid(2, 1, h);
    std::string stale = SaveSection(*terrain);
    // The grid's two counts follow the version, section size, box and chunk
    // count.
    const size_t grid = 1 + 4 + 24 + 2;
    ASSERT_EQ(stale.substr(grid, 4), std::string("\x02\x00\x01\x00", 4));
    stale[grid + 2] = 2;

    // The tree draws every chunk there is: the stored one of the terrain
    // with a chunk removed still names that chunk, so it is built again,
    // with no node for the cell that lost its chunk.
    const struct
    {
        const std::string* bytes;
        u32 chunks, countZ, nodes;
    } rows[] = {{&missing, 3, 2, 4}, {&stale, 2, 1, 2}};
    for (const auto& row : rows)
    {
        Terrain* t = LoadFresh(*row.bytes);
        EXPECT_EQ(t->GetChunkCount(), row.chunks);
        EXPECT_EQ(t->GetChunkCountX(), 2u);
        EXPECT_EQ(t->GetChunkCountZ(), row.countZ);
        EXPECT_EQ(t->GetChunkTree().GetNodeCount(), row.nodes);
        const float points[3][2] = {{10.0f, 20.0f}, {40.0f, 10.0f}, {10.0f, 40.0f}};
        for (u32 i = 0; i < row.chunks; ++i)
        {
            f32 height = -1.0f;
            EXPECT_TRUE(t->GetHeight(points[i][0], points[i][1], height)) << row.chunks << " " << i;
            EXPECT_NEAR(height, h(points[i][0], points[i][1]), 1e-3f) << row.chunks << " " << i;
        }
    }

    // Chunk boxes can make such a grid too (three chunks in an L): the tree
    // has a root and a leaf for each chunk, none for the empty cell, and
    // its leaves are what is drawn up close.
    ASSERT_TRUE(scene->CreateTerrain());
    terrain = scene->GetTerrain();
    const Vector3 corners[3] = {Vector3(0, 0, 0), Vector3(32, 0, 0), Vector3(0, 0, 32)};
    for (const Vector3& c : corners)
    {
        u32 index;
        ASSERT_TRUE(terrain->AddChunk(index));
        terrain->SetChunkBoundingBoxAt(index, Box(c, c + Vector3(32, 1, 32)));
    }
    terrain->RebuildChunkTree();
    EXPECT_EQ(terrain->GetChunkCountX(), 2u);
    EXPECT_EQ(terrain->GetChunkCountZ(), 2u);
    const TerrainChunkTree& tree = terrain->GetChunkTree();
    ASSERT_EQ(tree.GetNodeCount(), 4u);
    EXPECT_EQ(tree.GetLevelCount(), 2u);
    const TerrainChunkTree::Node& root = tree.GetNodeAt(tree.GetRoots()[0]);
    EXPECT_EQ(root.aChildren[3], TerrainChunkTree::kNone);
    u32 chunks[3];
    for (u32 k = 0; k < 3; ++k)
    {
        ASSERT_NE(root.aChildren[k], TerrainChunkTree::kNone) << k;
        chunks[k] = tree.GetNodeAt(root.aChildren[k]).iChunk;
    }
    // Children in order: rows [0, 1) x columns [0, 1), rows [1, 2) x [0, 1),
    // rows [0, 1) x [1, 2); chunk index = column + row * 2.
    EXPECT_EQ(chunks[0], 0u);
    EXPECT_EQ(chunks[1], 2u);
    EXPECT_EQ(chunks[2], 1u);
    terrain->GetChunkTree().SetNodeScreenSizeThreshold(0.0f);
    terrain->GetChunkTree().Update(Vector3(32.0f, 10.0f, 32.0f), Frustum(), 1.0f);
    EXPECT_EQ(tree.GetActiveNodes().GetCount(), 3u);
}

// A 3 x 2 terrain saved with one chunk removed: the removed chunk's leaf
// went with it, and the stored tree reads back whole (a root keeps its
// texture name). Every leaf covers its own cell with the chunk that lies
// there (the chunks after the hole sit one index lower than their cells),
// the hole has no leaf, and drawn up close each chunk appears once.
TEST_F(TerrainSectionTest, ATreeBuiltPastARemovedChunkHasEachChunkInTheLeafOfItsCell)
{
    // (A gap between the first row's chunks shortens the columns counted
    // from the boxes, so cell 1 is not among these.)
    for (u32 removed : {0u, 2u, 3u, 4u, 5u})
    {
        SCOPED_TRACE("removed cell " + std::to_string(removed));
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        MakeGrid(3, 2);
        terrain->GetChunkTree().SetNodeAlbedoMapNameAt(0, String("RootA"));
        terrain->RemoveChunkAt(removed);
        Terrain* t = LoadFresh(SaveSection(*terrain));
        ASSERT_EQ(t->GetChunkCount(), 5u);
        EXPECT_EQ(t->GetChunkTree().GetNodeAt(0).aNames[TerrainChunkTree::kMapAlbedo], "RootA");
        ASSERT_EQ(t->GetChunkCountX(), 3u);
        ASSERT_EQ(t->GetChunkCountZ(), 2u);
        const TerrainChunkTree& tree = t->GetChunkTree();
        // Two roots (a 2 x 2 block and the 1 x 2 strip), one leaf per chunk.
        EXPECT_EQ(tree.GetRoots().GetCount(), 2u);
        EXPECT_EQ(tree.GetNodeCount(), 7u);
        std::set<u32> cells, chunks;
        for (u32 i = 0; i < tree.GetNodeCount(); ++i)
        {
            const TerrainChunkTree::Node& n = tree.GetNodeAt(i);
            if (n.iChunk == TerrainChunkTree::kNone)
                continue;
            ASSERT_LT(n.iChunk, 5u);
            const Box& b = t->GetChunkAt(n.iChunk).GetBoundingBox();
            EXPECT_EQ(n.oBox.min, b.min);
            const u32 cell = (u32)(b.min.x / 32.0f) + 3 * (u32)(b.min.z / 32.0f);
            EXPECT_NE(cell, removed);
            EXPECT_TRUE(cells.insert(cell).second) << "cell " << cell << " has two leaves";
            EXPECT_TRUE(chunks.insert(n.iChunk).second) << "chunk " << n.iChunk << " has two leaves";
            // The leaf sits in its parent's box, and the parent's box spans
            // only the cells of its block (x below 64 or from 64 on).
            ASSERT_NE(n.iParent, TerrainChunkTree::kNone);
            const Box& p = tree.GetNodeAt(n.iParent).oBox;
            EXPECT_TRUE(p.min.x <= b.min.x && b.max.x <= p.max.x && p.min.z <= b.min.z && b.max.z <= p.max.z);
            EXPECT_EQ(p.max.x <= 64.0f, b.max.x <= 64.0f);
        }
        EXPECT_EQ(chunks.size(), 5u);
        t->GetChunkTree().SetNodeScreenSizeThreshold(0.0f);
        t->GetChunkTree().Update(Vector3(48.0f, 10.0f, 32.0f), Frustum(), 1.0f);
        std::set<u32> drawn;
        for (const TerrainChunkTree::ActiveNode& a : tree.GetActiveNodes())
            EXPECT_TRUE(drawn.insert(tree.GetNodeAt(a.iNode).iChunk).second);
        EXPECT_EQ(drawn, chunks);
    }
}

// A 3 x 2 terrain losing both chunks of its 1 x 2 strip (the last, then the
// one above it): the strip's root, left with no child, goes with them, so no
// inner node is taken for a leaf with no ground. Saved and loaded, the
// stored tree reads back whole: the other root keeps its texture name.
TEST_F(TerrainSectionTest, RemovingEveryChunkUnderANodeTakesTheNode)
{
    ASSERT_TRUE(scene->CreateTerrain());
    terrain = scene->GetTerrain();
    MakeGrid(3, 2);
    ASSERT_EQ(terrain->GetChunkTree().GetRoots().GetCount(), 2u);
    terrain->GetChunkTree().SetNodeAlbedoMapNameAt(0, String("RootA"));
    terrain->RemoveChunkAt(5);
    terrain->RemoveChunkAt(2);
    const auto check = [](const TerrainChunkTree& tree) {
        // The 2 x 2 block's root and its four leaves.
        ASSERT_EQ(tree.GetRoots().GetCount(), 1u);
        EXPECT_EQ(tree.GetNodeCount(), 5u);
        EXPECT_EQ(tree.GetNodeAt(tree.GetRoots()[0]).aNames[TerrainChunkTree::kMapAlbedo], "RootA");
        for (u32 i = 0; i < tree.GetNodeCount(); ++i)
        {
            const TerrainChunkTree::Node& n = tree.GetNodeAt(i);
            EXPECT_TRUE(n.iChunk != TerrainChunkTree::kNone || !n.IsLeaf()) << "node " << i;
            if (n.iChunk != TerrainChunkTree::kNone)
                EXPECT_LT(n.iChunk, 4u);
        }
    };
    {
        SCOPED_TRACE("after removal");
        check(terrain->GetChunkTree());
    }
    Terrain* t = LoadFresh(SaveSection(*terrain));
    ASSERT_EQ(t->GetChunkCount(), 4u);
    SCOPED_TRACE("after save and load");
    check(t->GetChunkTree());
}

// A stored tree whose 1 x 2 strip's root has no child left on load: its
// leaves name chunks the terrain does not have (dropped on load, the root
// emptied), or it was stored without children (an older save after both of
// the strip's chunks were removed). The root goes (not taken for a leaf
// with no ground, nor the whole tree rebuilt); the rest of the stored tree
// stays, its root's texture name with it, and answers heights and rays over
// its chunks.
TEST_F(TerrainSectionTest, AStoredNodeLeftWithoutChildrenOnLoadGoesAndTheRestStays)
{
    const auto h = [](float x, float z) { return 0.1f * x + 0.05f * z + 1.0f; };
    const auto u32s = [](std::initializer_list<u32> values) {
        return Bytes([&](File& w) {
            for (u32 v : values)
                w << v;
        });
    };
    const u32 none = TerrainChunkTree::kNone;
    for (const bool storedWithoutChildren : {false, true})
    {
        SCOPED_TRACE(storedWithoutChildren ? "stored without children" : "leaves naming missing chunks");
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        MakeGrid(3, 2, h);
        const TerrainChunkTree& tree = terrain->GetChunkTree();
        // The 2 x 2 block's root and its leaves, then the strip's root and
        // its two leaves (chunks 2 and 5), last.
        ASSERT_EQ(tree.GetRoots().GetCount(), 2u);
        ASSERT_EQ(tree.GetNodeCount(), 8u);
        ASSERT_EQ(tree.GetNodeAt(6).iChunk, 2u);
        ASSERT_EQ(tree.GetNodeAt(7).iChunk, 5u);
        terrain->GetChunkTree().SetNodeAlbedoMapNameAt(0, String("RootA"));
        std::string bytes = SaveSection(*terrain);
        QovTest::MemoryFile stored;
        ASSERT_TRUE(terrain->GetChunkTree().Save(stored.file));
        std::string table = stored.Bytes();
        const size_t at = bytes.size() - 4 - table.size();
        ASSERT_EQ(bytes.substr(at, table.size()), table);
        // Replaces the one place of a node's stored bytes in the table.
        const auto patch = [&table](const std::string& from, const std::string& to) {
            const size_t found = table.find(from);
            ASSERT_NE(found, std::string::npos);
            ASSERT_EQ(table.find(from, found + 1), std::string::npos) << "not one place";
            table.replace(found, from.size(), to);
        };
        const TerrainChunkTree::Node &strip = tree.GetNodeAt(5), &a = tree.GetNodeAt(6), &b = tree.GetNodeAt(7);
        const std::string leaves = u32s({a.iParent, a.iChunk, a.iFlags}) + u32s({b.iParent, b.iChunk, b.iFlags});
        if (storedWithoutChildren)
        {
            // The two leaves are not stored, the count says six nodes, and
            // the strip's root has no child.
            ASSERT_EQ(table.substr(table.size() - leaves.size()), leaves);
            table.resize(table.size() - leaves.size());
            ASSERT_EQ(table.substr(2 + 2 * 2, 2), std::string("\x08\0", 2));
            table[2 + 2 * 2] = 6;
            patch(u32s({strip.aChildren[0], strip.aChildren[1], strip.aChildren[2], strip.aChildren[3]}),
                  u32s({none, none, none, none}));
        }
        else
            patch(leaves, u32s({a.iParent, 6, a.iFlags}) + u32s({b.iParent, 7, b.iFlags}));
        bytes = bytes.substr(0, at - 4) + Section(table) + bytes.substr(bytes.size() - 4);

        Warnings().clear();
        Terrain* t = LoadFresh(bytes);
        for (const std::string& w : Warnings())
            EXPECT_EQ(w.find("rebuilt"), std::string::npos) << w;
        const TerrainChunkTree& loaded = t->GetChunkTree();
        // The 2 x 2 block's root and its four leaves.
        ASSERT_EQ(loaded.GetRoots().GetCount(), 1u);
        ASSERT_EQ(loaded.GetNodeCount(), 5u);
        EXPECT_EQ(loaded.GetNodeAt(loaded.GetRoots()[0]).aNames[TerrainChunkTree::kMapAlbedo], "RootA");
        std::set<u32> chunks;
        for (u32 i = 0; i < loaded.GetNodeCount(); ++i)
        {
            const TerrainChunkTree::Node& n = loaded.GetNodeAt(i);
            EXPECT_TRUE(n.iChunk != TerrainChunkTree::kNone || !n.IsLeaf()) << "node " << i;
            if (n.iChunk != TerrainChunkTree::kNone)
                chunks.insert(n.iChunk);
        }
        EXPECT_EQ(chunks, std::set<u32>({0, 1, 3, 4}));
        t->SetNodeScreenSizeThreshold(0.0f);
        t->GetChunkTree().Update(Vector3(48.0f, 200.0f, 32.0f), KeepBelowX(1e6f), 1.0f);
        for (float x : {0.5f, 20.0f, 32.0f, 47.5f, 63.5f})
            for (float z : {0.5f, 31.5f, 40.0f, 63.5f})
            {
                f32 height = 0.0f;
                ASSERT_TRUE(t->GetHeight(x, z, height)) << x << " " << z;
                EXPECT_NEAR(height, h(x, z), 1e-3f) << x << " " << z;
                f32 d = 0.0f;
                ASSERT_TRUE(t->SearchNearestActiveNodeIntersection(
                    Ray3::FromPoints(Vector3(x, 100.0f, z), Vector3(x, -100.0f, z)), &d))
                    << x << " " << z;
                EXPECT_NEAR(sqrtf(d), 100.0f - h(x, z), 0.02f) << x << " " << z;
            }
    }
}

// A 3 x 3 terrain that lost a whole middle row (or column) of chunks, saved
// and loaded: the grid still counts three rows and three columns (no chunk
// widens the box across the gap), the ground's height and normal are found
// over every chunk left, and over the gap there is none (the outputs
// untouched).
TEST_F(TerrainSectionTest, AWholeRowOfChunksMissingKeepsTheGrid)
{
    const auto h = [](float x, float z) { return 0.1f * x + 0.05f * z + 1.0f; };
    const struct
    {
        const char* what;
        u32 removed[3]; // from the last down
        bool (*inGap)(u32 column, u32 row);
    } rows[] = {
        {"middle row", {5, 4, 3}, [](u32, u32 row) { return row == 1; }},
        {"middle column", {7, 4, 1}, [](u32 column, u32) { return column == 1; }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        MakeGrid(3, 3, h);
        for (u32 c : row.removed)
            terrain->RemoveChunkAt(c);
        Terrain* t = LoadFresh(SaveSection(*terrain));
        ASSERT_EQ(t->GetChunkCount(), 6u);
        EXPECT_EQ(t->GetChunkCountX(), 3u);
        EXPECT_EQ(t->GetChunkCountZ(), 3u);
        // Inside each cell, away from its edges (an edge shared with a
        // chunk left is ground).
        for (u32 cell = 0; cell < 9; ++cell)
            for (float a : {4.0f, 16.0f, 28.0f})
            {
                const float x = 32.0f * (cell % 3) + a, z = 32.0f * (cell / 3) + 32.0f - a;
                const bool gap = row.inGap(cell % 3, cell / 3);
                f32 height = -100.0f;
                Vector3 normal(9.0f, 9.0f, 9.0f);
                ASSERT_EQ(t->GetHeight(x, z, height), !gap) << x << " " << z;
                ASSERT_EQ(t->GetNormal(x, z, normal), !gap) << x << " " << z;
                EXPECT_NEAR(height, gap ? -100.0f : h(x, z), 1e-3f) << x << " " << z;
                EXPECT_EQ(normal, gap ? Vector3(9.0f, 9.0f, 9.0f) : Vector3(0.0f, 1.0f, 0.0f)) << x << " " << z;
            }
    }
}

// A 3 x 2 terrain of 32-unit chunks on a sloping plane, each chunk in turn
// removed, then saved and loaded twice: the grid keeps its 3 x 2 cells, and
// over every chunk (the edges beside the hole too) the height, the picks on
// the drawn nodes (leaves, and the root over the 2 x 2 block) and the
// physics world's rays meet the plane, and a ball dropped there rests on
// it; over the hole none of them finds ground.
// One chunk box of another width in a stored terrain (a damaged record)
// leaves the grid the other chunks lie on, and their ground.
TEST_F(TerrainSectionTest, OneOddChunkBoxLeavesTheGrid)
{
    const auto h = [](float x, float z) { return 0.1f * x + 0.05f * z + 1.0f; };
    for (float w : {20.0f, 0.6f})
    {
        SCOPED_TRACE("box width " + std::to_string(w));
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        MakeGrid(4, 4, h);
        terrain->SetChunkBoundingBoxAt(15, Box(Vector3(96, 0, 96), Vector3(96 + w, 0, 128)));
        Terrain* t = LoadFresh(SaveSection(*terrain));
        EXPECT_EQ(t->GetChunkCountX(), 4u);
        EXPECT_EQ(t->GetChunkCountZ(), 4u);
        for (u32 c = 0; c < 15; ++c)
        {
            const float x = 32.0f * (c % 4) + 10.0f, z = 32.0f * (c / 4) + 10.0f;
            f32 y = -99.0f;
            ASSERT_TRUE(t->GetHeight(x, z, y)) << c;
            EXPECT_NEAR(y, h(x, z), 0.02f) << c;
        }
    }
}

// Chunks whose side is not a whole number, or whose 33 samples lie closer
// than a unit apart, have the ground they draw: heights, physics rays and
// a ball dropped on it follow the samples' own spacing (cells rounded down
// to whole units were 0 wide, leaving no physics ground, or short, moving
// the heights). Whole-unit sides are held by the tests above.
TEST_F(TerrainSectionTest, ChunksOfAnySideHaveTheGroundTheyDraw)
{
    const auto h = [](float x, float z) { return 0.1f * x + 0.05f * z + 1.0f; };
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    ASSERT_NE(dynamics, nullptr);
    for (float side : {24.0f, 10.5f, 16.0f, 100.5f})
    {
        SCOPED_TRACE("side " + std::to_string(side));
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        MakeGrid(3, 2, h, side);
        terrain->SetFlags(Terrain::kFlagCollisions);
        scene->RebuildTerrainStaticGeoms();
        ASSERT_EQ(terrain->GetChunkCountX(), 3u);
        ASSERT_EQ(terrain->GetChunkCountZ(), 2u);
        // A lattice over the whole terrain, chunk borders included, its
        // outer edges a hundredth of a unit inside.
        for (int a = 0; a <= 24; ++a)
            for (int b = 0; b <= 16; ++b)
            {
                const float x = std::fmin(std::fmax(3.0f * side * (float)a / 24.0f, 0.01f), 3.0f * side - 0.01f);
                const float z = std::fmin(std::fmax(2.0f * side * (float)b / 16.0f, 0.01f), 2.0f * side - 0.01f);
                f32 height = -100.0f;
                EXPECT_TRUE(terrain->GetHeight(x, z, height)) << x << " " << z;
                EXPECT_NEAR(height, h(x, z), 2e-3f) << x << " " << z;
                u32 chunk;
                Vector3 point, normal;
                f32 distance;
                u8 surface;
                const bool hit = dynamics->LaunchRayOnTerrainStaticGeom(
                    Ray3(Vector3(x, 50.0f, z), Vector3(0, -1, 0), 100.0f), chunk, point, normal, distance, surface);
                EXPECT_TRUE(hit) << x << " " << z;
                if (hit)
                {
                    EXPECT_NEAR(point.y, h(x, z), 2e-3f) << x << " " << z;
                }
            }
        // A ball at a chunk's centre stays on the ground.
        const float x = 1.5f * side, z = 0.5f * side;
        // It may roll down the slope, but stays on the ground.
        const Vector3 at = BallAfterASecond(Vector3(x, h(x, z) + 0.6f, z));
        EXPECT_NEAR(at.y - h(at.x, at.z), 0.5f, 0.1f) << x << " " << z;
    }
}

TEST_F(TerrainSectionTest, EachChunkRemovedInTurnKeepsItsGroundThroughTwoSaves)
{
    const auto h = [](float x, float z) { return 0.1f * x + 0.05f * z + 1.0f; };
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    ASSERT_NE(dynamics, nullptr);
    for (u32 removed = 0; removed < 6; ++removed)
    {
        SCOPED_TRACE("removed chunk " + std::to_string(removed));
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        MakeGrid(3, 2, h);
        terrain->SetFlags(Terrain::kFlagCollisions);
        terrain->RemoveChunkAt(removed);
        Terrain* t = LoadFresh(SaveSection(*LoadFresh(SaveSection(*terrain))));
        ASSERT_EQ(t->GetChunkCount(), 5u);
        EXPECT_EQ(t->GetChunkCountX(), 3u);
        EXPECT_EQ(t->GetChunkCountZ(), 2u);
        // Ground is where a chunk's box is (edges included): every cell of
        // the grid but the removed one.
        const auto ground = [removed](float x, float z) {
            for (u32 cell = 0; cell < 6; ++cell)
            {
                const float x0 = 32.0f * (cell % 3), z0 = 32.0f * (cell / 3);
                if (cell != removed && x >= x0 && x <= x0 + 32.0f && z >= z0 && z <= z0 + 32.0f)
                    return true;
            }
            return false;
        };
        for (float x = 0.0f; x <= 96.0f; x += 4.0f)
            for (float z = 0.0f; z <= 64.0f; z += 4.0f)
            {
                f32 height = -100.0f;
                ASSERT_EQ(t->GetHeight(x, z, height), ground(x, z)) << x << " " << z;
                EXPECT_NEAR(height, ground(x, z) ? h(x, z) : -100.0f, 1e-3f) << x << " " << z;
            }

        // Picks and rays half a unit inside each cell's edges and at its
        // centre.
        std::vector<Vector3> points;
        for (u32 cell = 0; cell < 6; ++cell)
            for (float a : {0.5f, 16.0f, 31.5f})
                for (float b : {0.5f, 16.0f, 31.5f})
                    points.push_back(Vector3(32.0f * (cell % 3) + a, 0.0f, 32.0f * (cell / 3) + b));
        // Threshold 0: the leaves are drawn; 2: the roots (the left-over
        // column's root too).
        for (float threshold : {0.0f, 2.0f})
        {
            t->SetNodeScreenSizeThreshold(threshold);
            t->GetChunkTree().Update(Vector3(48.0f, 200.0f, 32.0f), KeepBelowX(1e6f), 1.0f);
            for (const Vector3& p : points)
            {
                f32 d = 0.0f;
                const bool hit = t->SearchNearestActiveNodeIntersection(
                    Ray3::FromPoints(Vector3(p.x, 100.0f, p.z), Vector3(p.x, -100.0f, p.z)), &d);
                ASSERT_EQ(hit, ground(p.x, p.z)) << threshold << ": " << p.x << " " << p.z;
                if (hit)
                {
                    EXPECT_NEAR(sqrtf(d), 100.0f - h(p.x, p.z), 0.02f) << p.x << " " << p.z;
                }
            }
        }
        for (const Vector3& p : points)
        {
            u32 chunk;
            Vector3 point, normal;
            f32 distance;
            u8 surface;
            ASSERT_EQ(dynamics->LaunchRayOnTerrainStaticGeom(Ray3(Vector3(p.x, 50.0f, p.z), Vector3(0, -1, 0), 100.0f),
                                                             chunk, point, normal, distance, surface),
                      ground(p.x, p.z))
                << p.x << " " << p.z;
            if (ground(p.x, p.z))
            {
                EXPECT_NEAR(point.y, h(p.x, p.z), 1e-3f) << p.x << " " << p.z;
            }
        }
        // At each cell's centre, and near its uphill corner (the slope
        // falls towards -x and -z, so a ball there rolls into its cell).
        for (u32 k = 0; k < points.size(); ++k)
        {
            const Vector3& p = points[k];
            if ((k % 9 != 4 && k % 9 != 8) || !ground(p.x, p.z))
                continue;
            f32 height = 0.0f;
            ASSERT_TRUE(t->GetHeight(p.x, p.z, height));
            // It may roll down the slope, but stays on the ground.
            const Vector3 at = BallAfterASecond(Vector3(p.x, height + 0.6f, p.z));
            EXPECT_NEAR(at.y - h(at.x, at.z), 0.5f, 0.1f) << p.x << " " << p.z;
        }
    }
}

// A ball put with its centre at the ground's height on uneven ground (the
// height interpolated between samples, a little off the triangles of the
// ground's mesh), or a little below it, lies on or behind the face under it
// while touching the triangles beside it: it rests one radius from the
// ground wherever it is put (inside a chunk, on a chunk's edge, on the
// corner four chunks share), neither falling through nor flung up.
TEST_F(TerrainSectionTest, ABallPutAtTheGroundsHeightOnUnevenGroundRestsOnIt)
{
    // Hills and hollows, slopes up to 1 in 1.3.
    const auto h = [](float x, float z) { return 5.0f + 0.05f * x + 2.5f * sinf(x / 5.0f) * cosf(z / 4.0f); };
    MakeGrid(4, 2, h);
    terrain->SetFlags(Terrain::kFlagCollisions);
    Terrain* t = LoadFresh(SaveSection(*terrain));
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    ASSERT_NE(dynamics, nullptr);
    const f32 radius = 0.5f;
    // The shortest distance from p to the ground, sampled finely around it.
    const auto toGround = [&h](const Vector3& p) {
        float best = 1e9f;
        for (float dx = -1.0f; dx <= 1.0f; dx += 0.01f)
            for (float dz = -1.0f; dz <= 1.0f; dz += 0.01f)
            {
                const float y = h(p.x + dx, p.z + dz) - p.y;
                best = std::min(best, sqrtf(dx * dx + y * y + dz * dz));
            }
        return best;
    };
    const struct
    {
        const char* name;
        float x, z;
    } places[] = {
        {"inside a chunk", 120.0f, 40.0f},
        {"inside a cell", 17.3f, 20.6f},
        {"on a hillside", 113.48f, 34.54f},
        {"on a sample", 45.0f, 12.0f},
        {"on a chunk's edge along z", 32.0f, 17.5f},
        {"on a chunk's edge along x", 81.25f, 32.0f},
        {"on the corner of four chunks", 64.0f, 32.0f},
        {"beside that corner", 95.5f, 32.5f},
    };
    for (const auto& p : places)
        for (float below : {0.0f, 0.1f, 0.25f, 0.4f})
        {
            SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(below) + " below");
            f32 height = 0.0f;
            ASSERT_TRUE(t->GetHeight(p.x, p.z, height));
            ASSERT_NEAR(height, h(p.x, p.z), 0.05f);
            Object* ball = scene->CreateObject(Object::kTypeDummy);
            ASSERT_NE(ball, nullptr);
            ASSERT_TRUE(ball->CreateDYNController());
            ball->GetTransform().SetTranslation(Vector3(p.x, height - below, p.z), Transform::kGlobalSpace);
            ball->Update(true);
            DYNController* body = ball->GetDYNController();
            body->CreateSphereBody(radius);
            body->EnableSetting(DYNController::kSettingDynamics, true);
            body->EnableSetting(DYNController::kSettingCollisions, true);
            for (int frame = 0; frame < 60; ++frame)
                dynamics->RunOneFrame(1.0f / 60.0f);
            // It may roll, but stays on the ground, never below it.
            const Vector3 at = ball->GetTransform().GetTranslation(Transform::kGlobalSpace);
            EXPECT_GT(at.y, h(at.x, at.z)) << at.x << " " << at.y << " " << at.z;
            EXPECT_NEAR(toGround(at), radius, 0.03f) << at.x << " " << at.y << " " << at.z;
            scene->RemoveObject(ball, true);
        }
}

// A stored tree whose node count says one node more than it holds keeps its
// nodes and their texture names (it is not built again from the chunks),
// and the terrain's flags after it are read as stored.
TEST_F(TerrainSectionTest, AStoredTreeWithOneNodeTooManyKeepsItsNodes)
{
    MakeGrid(4, 4);
    terrain->GetChunkTree().SetNodeAlbedoMapNameAt(1, String("Far"));
    terrain->SetFlags(Terrain::kFlagCollisions | Terrain::kFlagNoNodeTextureRefs);
    std::string bytes = SaveSection(*terrain);
    QovTest::MemoryFile tree;
    ASSERT_TRUE(terrain->GetChunkTree().Save(tree.file));
    // The tree's section content comes just before the four bytes of flags.
    const size_t at = bytes.size() - 4 - tree.Bytes().size();
    ASSERT_EQ(bytes.substr(at), tree.Bytes() + std::string("\xa0\0\0\0", 4));
    ASSERT_EQ(bytes.substr(at + 4, 2), std::string("\x15\0", 2));
    bytes[at + 4] = 0x16;

    Warnings().clear();
    Terrain* t = LoadFresh(bytes);
    const TerrainChunkTree& loaded = t->GetChunkTree();
    EXPECT_EQ(loaded.GetNodeCount(), 21u);
    EXPECT_EQ(loaded.GetNodeAt(1).aNames[TerrainChunkTree::kMapAlbedo], String("Far"));
    EXPECT_EQ(t->GetFlags(), (u32)(Terrain::kFlagCollisions | Terrain::kFlagNoNodeTextureRefs));
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_EQ(Warnings()[0], "Terrain quadtree: 22 nodes announced, 21 stored");
}

// A loaded layer record may list a chunk twice (the repeat reads no mask);
// saved again, only the first listing carries the mask, so the record reads
// back whole and saves to the same bytes.
TEST_F(TerrainSectionTest, ALayerListingAChunkTwiceSavesAsItLoads)
{
    MakeGrid(2, 1);
    u32 m, v;
    ASSERT_TRUE(terrain->AddMaterialLayer(m));
    ASSERT_TRUE(terrain->AddChunkMaterialLayerInfluence(1, m));
    terrain->SetMaterialLayerNameAt(m, String("Rock"));
    terrain->GetMaterialLayerAt(m)->aAffectedChunks.Add(1);
    ASSERT_TRUE(terrain->AddVegetationLayer(v));
    ASSERT_TRUE(terrain->AddChunkVegetationLayerInfluence(0, v));
    terrain->GetVegetationLayerAt(v)->aAffectedChunks.Add(0);
    terrain->GetVegetationLayerAt(v)->sName = "Grass";

    Warnings().clear();
    const std::string first = SaveSection(*LoadFresh(SaveSection(*terrain)));
    EXPECT_TRUE(Warnings().empty()) << Warnings()[0];
    const TerrainMaterialLayer* rock = terrain->GetMaterialLayerAt(0);
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->aAffectedChunks.GetCount(), 2u);
    EXPECT_EQ(rock->sName, String("Rock"));
    ASSERT_NE(terrain->GetVegetationLayerAt(0), nullptr);
    EXPECT_EQ(terrain->GetVegetationLayerAt(0)->sName, String("Grass"));
    EXPECT_EQ(SaveSection(*LoadFresh(first)), first);
}

TEST_F(TerrainSectionTest, GeometryModifiers)
{
    u32 g;
    ASSERT_TRUE(terrain->AddGeometryModifier(g));
    const Terrain::GeometryModifier* m = terrain->GetGeometryModifierAt(g);
    EXPECT_EQ(m->fHeightMin, 1.17549435e-38f);
    EXPECT_EQ(m->fDotMax, 3.4028235e38f);
    EXPECT_TRUE(terrain->AddGeometryModifierAffectedChunkAt(g, 5));
    EXPECT_FALSE(terrain->AddGeometryModifierAffectedChunkAt(g, 5));
    EXPECT_EQ(m->aMasks.GetCount(), 1u);
    terrain->SetGeometryModifierParameterAt(g, 8, 1.0f); // no such parameter
    terrain->SetGeometryModifierAmountAt(g + 1, 9.0f);   // no such modifier
    EXPECT_EQ(m->fAmount, 1.0f);

    TerrainHeightMap* map = nullptr;
    ASSERT_TRUE(TerrainHeightMap::Create(map));
    terrain->SetGeometryModifierResourceAt(g, 0, map);
    EXPECT_EQ(map->GetRefCount(), 2u);
    terrain->SetGeometryModifierResourceAt(g, 0, map);
    EXPECT_EQ(map->GetRefCount(), 2u);
    terrain->SetGeometryModifierResourceAt(g, 0, nullptr);
    EXPECT_EQ(map->GetRefCount(), 1u);
    terrain->SetGeometryModifierResourceAt(g, 1, map);
    terrain->RemoveGeometryModifierAt(g);
    EXPECT_EQ(map->GetRefCount(), 1u);
    map->Release();
}

// A modifier record may list a chunk twice; the repeat carries no mask, so
// the record is shorter than three bytes a listing and still loads whole.
TEST_F(TerrainSectionTest, AModifierListingAChunkTwiceLoads)
{
    const std::string body = Bytes([](File& w) {
        w << (u16)1 << (u8)2 << (u8)3 << (u8)4 << 0.5f << 0.25f;
        for (int i = 0; i < 12; ++i)
            w << (f32)i;
        w << (u8)0 << (u8)0;
        w << (u16)3 << (u16)0 << (u8)0 << (u16)0 << (u16)1 << (u8)0;
    });
    QovTest::MemoryFile f;
    f.Set(Section(body));
    Warnings().clear();
    EXPECT_TRUE(terrain->LoadGeometryModifiers(f.file, 36));
    EXPECT_TRUE(Warnings().empty()) << Warnings()[0];
    ASSERT_EQ(terrain->GetGeometryModifierCount(), 1u);
    const Terrain::GeometryModifier* m = terrain->GetGeometryModifierAt(0);
    EXPECT_EQ(m->iType, 2u);
    EXPECT_EQ(m->aParameters[7], 11.0f);
    ASSERT_EQ(m->aAffectedChunks.GetCount(), 2u);
    EXPECT_EQ(m->aAffectedChunks[1], 1u);
    EXPECT_EQ(m->aMasks.GetCount(), 2u);
}

// A modifier record broken part way (its resource cut short) is dropped and
// the one before it kept whole; one whose chunk list breaks (a mask cut
// short) keeps the chunks read whole before it.
TEST_F(TerrainSectionTest, AModifierBrokenPartWayIsDroppedAndThoseBeforeItKept)
{
    u32 a, b;
    ASSERT_TRUE(terrain->AddGeometryModifier(a));
    terrain->SetGeometryModifierTypeAt(a, 2);
    terrain->SetGeometryModifierAmountAt(a, 0.75f);
    ASSERT_TRUE(terrain->AddGeometryModifierAffectedChunkAt(a, 4));
    ASSERT_TRUE(terrain->AddGeometryModifier(b));
    terrain->SetGeometryModifierTypeAt(b, 3);
    ASSERT_TRUE(terrain->AddGeometryModifierAffectedChunkAt(b, 5));
    ASSERT_TRUE(terrain->AddGeometryModifierAffectedChunkAt(b, 6));
    QovTest::MemoryFile saved;
    ASSERT_TRUE(terrain->SaveGeometryModifiers(saved.file));
    const std::string body = saved.Bytes().substr(4);
    // The count, then 59 fixed bytes, two empty resource slots, the chunk
    // count and per chunk its index and an empty mask (one byte): 66 bytes
    // for the first record, 69 for the second.
    ASSERT_EQ(body.size(), 2u + 66u + 69u);
    const size_t second = 2 + 66, secondResource = second + 59;
    ASSERT_EQ(body.substr(secondResource, 4), std::string("\0\0\x02\0", 4));
    ASSERT_EQ(body.substr(body.size() - 3), std::string("\x06\0\0", 3));

    const struct
    {
        const char* what;
        std::string bytes;
        u32 count, lastChunks;
        std::string after = std::string(); // what follows the section
    } rows[] = {
        // A height map named by a length the section does not hold.
        {"resource cut", body.substr(0, secondResource) + std::string("\x17\x05\0", 3), 1, 1},
        {"last mask cut", body.substr(0, body.size() - 1), 2, 1},
        // The last mask's byte lies past the section, in what follows it: it
        // reads, but is not the record's own.
        {"last mask past the section", body.substr(0, body.size() - 1), 2, 1, std::string(1, '\0')},
        {"whole", body, 2, 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        QovTest::MemoryFile f;
        f.Set(Section(row.bytes) + row.after);
        terrain->LoadGeometryModifiers(f.file, 36);
        ASSERT_EQ(terrain->GetGeometryModifierCount(), row.count);
        const Terrain::GeometryModifier* first = terrain->GetGeometryModifierAt(0);
        EXPECT_EQ(first->iType, 2u);
        EXPECT_EQ(first->fAmount, 0.75f);
        ASSERT_EQ(first->aAffectedChunks.GetCount(), 1u);
        EXPECT_EQ(first->aAffectedChunks[0], 4u);
        const Terrain::GeometryModifier* last = terrain->GetGeometryModifierAt(row.count - 1);
        EXPECT_EQ(last->aAffectedChunks.GetCount(), row.lastChunks);
        EXPECT_EQ(last->aMasks.GetCount(), row.lastChunks);
    }
}

TEST_F(TerrainSectionTest, BordersMeetWithAveragedHeightsAndOneNormal)
{
    // Chunk 0 at height 2, chunk 1 (its +x neighbour) at 4, tilted normals.
    MakeGrid(2, 1, [](float x, float) { return x < 32.0f ? 2.0f : 4.0f; });
    terrain->GetChunkAt(0).GetGeometryMap().Clear(2.0f, Vector3(0.6f, 0.8f, 0.0f));
    terrain->GetChunkAt(1).GetGeometryMap().Clear(4.0f, Vector3(0.0f, 0.8f, 0.6f));
    terrain->UnifyChunksBorders();
    const TerrainGeometryMap& a = terrain->GetChunkAt(0).GetGeometryMap();
    const TerrainGeometryMap& b = terrain->GetChunkAt(1).GetGeometryMap();
    for (u8 i = 0; i < 33; ++i)
    {
        EXPECT_FLOAT_EQ(a.GetHeight(i, 32), 3.0f);
        EXPECT_FLOAT_EQ(b.GetHeight(i, 0), 3.0f);
        EXPECT_EQ(a.GetNormal(i, 32), b.GetNormal(i, 0));
    }
    EXPECT_FLOAT_EQ(a.GetHeight(0, 0), 2.0f); // the far edge has no neighbour
    const Vector3 n = a.GetNormal(5, 32);
    EXPECT_NEAR(n.Length(), 1.0f, 0.02f);
    EXPECT_NEAR(n.x, n.z, 0.01f);

    // A neighbour with another grid size is left alone.
    ASSERT_TRUE(terrain->GetChunkAt(1).GetGeometryMap().SetSize(17));
    terrain->GetChunkAt(1).GetGeometryMap().Clear(8.0f, Vector3(0, 1, 0));
    terrain->UnifyChunkBorders(0);
    EXPECT_FLOAT_EQ(terrain->GetChunkAt(1).GetGeometryMap().GetHeight(3, 0), 8.0f);
    EXPECT_FLOAT_EQ(a.GetHeight(3, 32), 3.0f);
}

// A chunk whose ground record keeps samples past its grid loads with them,
// and so does the chunk after it: both have their heights and their
// collision grids, and the chunks save back as they were read.
TEST_F(TerrainSectionTest, AChunkWithSamplesPastItsGridLoadsAndSoDoesTheNext)
{
    const auto h = [](float x, float z) { return 0.01f * x + 0.02f * z; };
    MakeGrid(2, 1, h);
    terrain->SetFlags(Terrain::kFlagBorderNormals | Terrain::kFlagCollisions);
    std::string bytes = SaveSection(*terrain);
    // Chunk 0's ground record follows the version, the chunks section's size
    // and header (box, counts, chunk size, texture size) and the chunk's
    // flags, position and box.
    const size_t map = 1 + 4 + 24 + 2 + 4 + 1 + 2 + 4 + 12 + 24;
    TerrainGeometryMap copy;
    ASSERT_TRUE(copy.Copy(terrain->GetChunkAt(0).GetGeometryMap()));
    const std::string record = Bytes([&](File& w) { copy.Save(w); });
    ASSERT_EQ(bytes.substr(map, record.size()), record);
    ASSERT_EQ(copy.GetFlags() & 3, TerrainGeometryMap::kFlagHeights8);
    // Two samples past the 33 x 33 grid: sample 1089 (on the border, first
    // index 0) with its normal, sample 1090 without.
    const std::string extra = Bytes([](File& w) { w << (u8)7 << (i8)30 << (i8)-40 << (u8)9; });
    bytes.insert(map + record.size(), extra);
    const std::string count = Bytes([](File& w) { w << (u16)(33 * 33 + 2); });
    bytes.replace(map + 9, 2, count);
    u32 chunksSize;
    memcpy(&chunksSize, &bytes[1], 4);
    chunksSize += (u32)extra.size();
    memcpy(&bytes[1], &chunksSize, 4);

    Terrain* back = LoadFresh(bytes);
    ASSERT_EQ(back->GetChunkCount(), 2u);
    const TerrainGeometryMap& loaded = back->GetChunkAt(0).GetGeometryMap();
    EXPECT_EQ(loaded.GetSize(), 33);
    ASSERT_EQ(loaded.GetSamples().GetCount(), 33u * 33u + 2u);
    EXPECT_NEAR(loaded.GetSamples()[1090].fHeight, copy.ComputeMinHeight() + 0.09f, 1e-4f);
    EXPECT_EQ(loaded.GetSamples()[1089].aNormal[2], -40);
    const float points[2][2] = {{10.0f, 20.0f}, {40.0f, 10.0f}};
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    for (u32 c = 0; c < 2; ++c)
    {
        f32 height = -1.0f;
        EXPECT_TRUE(back->GetHeight(points[c][0], points[c][1], height)) << c;
        EXPECT_NEAR(height, h(points[c][0], points[c][1]), 1e-3f) << c;
        u32 chunk = 99;
        Vector3 point, normal;
        f32 distance;
        u8 surface;
        EXPECT_TRUE(dynamics->LaunchRayOnTerrainStaticGeom(
            Ray3(Vector3(points[c][0], 50.0f, points[c][1]), Vector3(0, -1, 0), 100.0f), chunk, point, normal,
            distance, surface))
            << c;
        EXPECT_EQ(chunk, c);
        EXPECT_NEAR(point.y, h(points[c][0], points[c][1]), 1e-2f) << c;
    }
    // The chunks section saves back as it was read, samples past the grid
    // and all.
    const std::string again = SaveSection(*back);
    EXPECT_EQ(again.substr(0, 5 + chunksSize), bytes.substr(0, 5 + chunksSize));
}

// A chunk whose ground record holds one sample fewer than its grid loads
// with empty ground; the chunk after it still loads whole.
TEST_F(TerrainSectionTest, AChunkShortOfSamplesLoadsEmptyAndSoDoesTheNext)
{
    const auto h = [](float x, float z) { return 0.01f * x + 0.02f * z; };
    MakeGrid(2, 1, h);
    terrain->SetFlags(Terrain::kFlagCollisions);
    std::string bytes = SaveSection(*terrain);
    const size_t map = 1 + 4 + 24 + 2 + 4 + 1 + 2 + 4 + 12 + 24;
    TerrainGeometryMap copy;
    ASSERT_TRUE(copy.Copy(terrain->GetChunkAt(0).GetGeometryMap()));
    const std::string record = Bytes([&](File& w) { copy.Save(w); });
    ASSERT_EQ(bytes.substr(map, record.size()), record);
    ASSERT_EQ(copy.GetFlags() & 3, TerrainGeometryMap::kFlagHeights8);
    // Every sample is a height byte and two normal bytes: drop the last.
    bytes.erase(map + record.size() - 3, 3);
    bytes.replace(map + 9, 2, Bytes([](File& w) { w << (u16)(33 * 33 - 1); }));
    u32 chunksSize;
    memcpy(&chunksSize, &bytes[1], 4);
    chunksSize -= 3;
    memcpy(&bytes[1], &chunksSize, 4);

    Terrain* back = LoadFresh(bytes);
    ASSERT_EQ(back->GetChunkCount(), 2u);
    EXPECT_EQ(back->GetChunkAt(0).GetGeometryMap().GetSize(), 0);
    EXPECT_EQ(back->GetChunkAt(1).GetGeometryMap().GetSize(), 33);
    f32 height = -1.0f;
    EXPECT_TRUE(back->GetHeight(40.0f, 10.0f, height));
    EXPECT_NEAR(height, h(40.0f, 10.0f), 1e-3f);
}

TEST_F(TerrainSectionTest, ChunkGridsFeedThePhysicsWorld)
{
    SceneDynamicsManager* dynamics = scene->GetDynamicsManager();
    ASSERT_NE(dynamics, nullptr);
    ASSERT_NE(dynamics->GetWorld(), nullptr);
    EXPECT_EQ(dynamics->GetTerrainGrid(), terrain);
    MakeGrid(2, 2, [](float, float) { return 5.0f; });
    terrain->SetFlags(Terrain::kFlagCollisions);
    const std::string bytes = SaveSection(*terrain);

    // A loaded terrain with collisions is hit by a ray from above.
    Terrain* loaded = LoadFresh(bytes);
    EXPECT_EQ(dynamics->GetTerrainGrid(), loaded);
    u32 chunk;
    Vector3 point, normal;
    f32 distance;
    u8 surface;
    ASSERT_TRUE(dynamics->LaunchRayOnTerrainStaticGeom(Ray3(Vector3(40, 50, 10), Vector3(0, -1, 0), 100.0f), chunk,
                                                       point, normal, distance, surface));
    EXPECT_EQ(chunk, 1u);
    EXPECT_NEAR(point.y, 5.0f, 1e-3f);

    // Without the terrain nothing is left to hit.
    scene->DestroyTerrain();
    terrain = nullptr;
    EXPECT_EQ(dynamics->GetTerrainGrid(), nullptr);
    EXPECT_FALSE(dynamics->LaunchRayOnTerrainStaticGeom(Ray3(Vector3(40, 50, 10), Vector3(0, -1, 0), 100.0f), chunk,
                                                        point, normal, distance, surface));
}

// A stored tree cut short anywhere (its count still that of the whole
// tree): the nodes stored whole are kept, and an inner node left without a
// child by the cut links goes, up the tree (on 8 x 8 chunks a node whose
// children all lost theirs goes too). No inner node is left to be taken for
// a leaf with no ground, and the loaded terrain saves to bytes that load
// back to the same bytes.
TEST_F(TerrainSectionTest, ATreeCutShortLoadsToATreeThatSavesAndLoadsAlike)
{
    bool rebuiltOnce = false;
    for (const u32 side : {4u, 8u})
    {
        ASSERT_TRUE(scene->CreateTerrain());
        terrain = scene->GetTerrain();
        MakeGrid(side, side, [](float x, float z) { return 0.1f * x + 0.05f * z; });
        const std::string bytes = SaveSection(*terrain);
        QovTest::MemoryFile stored;
        ASSERT_TRUE(terrain->GetChunkTree().Save(stored.file));
        const std::string table = stored.Bytes();
        const size_t at = bytes.size() - 4 - table.size();
        ASSERT_EQ(bytes.substr(at, table.size()), table);
        // Cuts from just past the roots and the count to the last byte.
        const size_t first = 2 + 2 * terrain->GetChunkTree().GetRoots().GetCount() + 2 + 12;
        for (size_t length = first; length < table.size(); length += (table.size() - first) / 40 + 1)
        {
            SCOPED_TRACE(std::to_string(side) + " x " + std::to_string(side) + ", cut to " +
                         std::to_string(length) + " of " + std::to_string(table.size()) + " bytes");
            Warnings().clear();
            Terrain* t = LoadFresh(bytes.substr(0, at - 4) + Section(table.substr(0, length)) +
                                   bytes.substr(bytes.size() - 4));
            bool rebuilt = false;
            for (const std::string& w : Warnings())
                rebuilt = rebuilt || w.find("rebuilt") != std::string::npos;
            const TerrainChunkTree& tree = t->GetChunkTree();
            for (u32 i = 0; i < tree.GetNodeCount(); ++i)
            {
                const TerrainChunkTree::Node& n = tree.GetNodeAt(i);
                EXPECT_TRUE(n.iChunk != TerrainChunkTree::kNone || !n.IsLeaf()) << "node " << i;
            }
            // A table with no root left is refused and the tree built again
            // from the chunks: that tree too saves to bytes that load back
            // to the same bytes (its roots made at load like stored ones).
            rebuiltOnce = rebuiltOnce || rebuilt;
            const std::string saved = SaveSection(*t);
            EXPECT_EQ(FirstDifference(SaveSection(*LoadFresh(saved)), saved), -1);
        }
    }
    EXPECT_TRUE(rebuiltOnce);
}

} // namespace ObjectTests

