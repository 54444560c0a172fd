// The terrain quadtree: its shape over grids of chunks, the level of detail,
// the drawing order, ground queries, node meshes, node textures and the
// stored node table (good and broken).
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Core/FileEnvironment.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "Support/MemoryFile.h"
#include "Support/TempDir.h"
#include "TerrainFixture.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

using namespace Halvane::EngineCore;

namespace ObjectTests {

namespace {

typedef TerrainChunkTree Tree;

// The x-z area of a box.
float Area(const Box& b)
{
    return (b.max.x - b.min.x) * (b.max.z - b.min.z);
}

bool IsAncestor(const Tree& tree, u32 a, u32 node)
{
    for (u32 p = tree.GetNodeAt(node).iParent; p != Tree::kNone; p = tree.GetNodeAt(p).iParent)
        if (p == a)
            return true;
    return false;
}

const GFXMesh* NodeMesh(const Tree& tree, u32 node)
{
    const Object* o = tree.GetNodeAt(node).pObject;
    const ObjectShapeAttributes* shape = o ? o->GetShapeAttributes() : nullptr;
    const GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance ? instance->GetMesh() : nullptr;
}

} // namespace

class TerrainChunkTreeTest : public TerrainFixture
{
protected:
    Tree& tree() { return terrain->GetChunkTree(); }
    // The nodes drawn from a camera at p with a plain frustum.
    void Look(const Vector3& p, float factor = 2.0f) { tree().Update(p, KeepBelowX(1e6f), factor); }
};

TEST_F(TerrainChunkTreeTest, ShapeOverChunkGrids)
{
    struct Row
    {
        u32 nx, nz, nodes, roots, levels;
        Vector3 secondRootMin; // where the second root starts
    } rows[] = {
        {4, 4, 21, 1, 3, Vector3()},
        {8, 4, 42, 2, 3, Vector3(128.0f, 0.0f, 0.0f)},
        {4, 8, 42, 2, 3, Vector3(0.0f, 0.0f, 128.0f)},
        {1, 1, 1, 1, 1, Vector3()},
        {8, 8, 85, 1, 4, Vector3()},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.nx) + " x " + std::to_string(row.nz));
        scene->CreateTerrain();
        terrain = scene->GetTerrain();
        RecordMessages();
        MakeGrid(row.nx, row.nz);
        EXPECT_EQ(tree().GetNodeCount(), row.nodes);
        EXPECT_EQ(tree().GetRoots().GetCount(), row.roots);
        EXPECT_EQ(tree().GetLevelCount(), row.levels);
        EXPECT_EQ(Messages().back(), "Terrain quadtree built : " + std::to_string(row.nodes) +
                                         " nodes (total depth : " + std::to_string(row.levels) + ")");
        if (row.roots == 2)
            EXPECT_EQ(tree().GetNodeAt(tree().GetRoots()[1]).oBox.min, row.secondRootMin);
    }
    // Children in order: rows then columns halved, (z low, x low), (z high,
    // x low), (z low, x high), (z high, x high); a node's four children are
    // appended together, then each is built in turn.
    scene->CreateTerrain();
    terrain = scene->GetTerrain();
    MakeGrid(4, 4);
    const Tree::Node& root = tree().GetNodeAt(0);
    const Vector3 mins[4] = {Vector3(0, 0, 0), Vector3(0, 0, 64), Vector3(64, 0, 0), Vector3(64, 0, 64)};
    for (u32 k = 0; k < 4; ++k)
    {
        EXPECT_EQ(root.aChildren[k], 1 + k);
        EXPECT_EQ(tree().GetNodeAt(root.aChildren[k]).oBox.min, mins[k]) << k;
    }
    EXPECT_EQ(tree().GetNodeAt(5).iChunk, 0u);
    EXPECT_EQ(tree().GetNodeAt(6).iChunk, 4u); // (z 1, x 0)
    EXPECT_EQ(tree().GetNodeAt(7).iChunk, 1u);
    EXPECT_EQ(tree().GetNodeAt(9).iChunk, 8u); // the second child's first leaf
    // Inner nodes own shape objects at their box centre, on the ground plane.
    EXPECT_EQ(root.pObject->GetGlobalTranslation(), Vector3(64.0f, 0.0f, 64.0f));
    EXPECT_EQ(tree().GetNodeAt(5).pObject, terrain->GetChunkAt(0).GetObject());
}

// Over any grid, square or not, each chunk is in exactly one leaf and every
// node hangs from a root once: the nodes drawn at the finest level are the
// chunks, each once; the stored table reads back as it was.
TEST_F(TerrainChunkTreeTest, EveryChunkIsInExactlyOneLeaf)
{
    const u32 sizes[][2] = {{1, 1}, {2, 2}, {3, 3}, {2, 3}, {3, 2}, {4, 6}, {6, 4}, {5, 7},
                            {7, 5}, {1, 5}, {5, 1}, {8, 8}, {3, 16}, {9, 4}};
    for (const auto& size : sizes)
    {
        const u32 nx = size[0], nz = size[1];
        SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(nz));
        scene->CreateTerrain();
        terrain = scene->GetTerrain();
        MakeGrid(nx, nz);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<u32> leavesOfChunk(nx * nz, 0), visits(tree().GetNodeCount(), 0);
        std::vector<u32> stack(tree().GetRoots().begin(), tree().GetRoots().end());
        while (!stack.empty())
        {
            const u32 i = stack.back();
            stack.pop_back();
            ASSERT_LT(i, tree().GetNodeCount());
            ++visits[i];
            const Tree::Node& n = tree().GetNodeAt(i);
            if (n.iChunk != Tree::kNone)
            {
                ASSERT_LT(n.iChunk, nx * nz);
                ++leavesOfChunk[n.iChunk];
                EXPECT_EQ(n.aChildren[0], Tree::kNone);
                continue;
            }
            ASSERT_NE(n.aChildren[0], Tree::kNone) << i;
            for (u32 c : n.aChildren)
                if (c != Tree::kNone)
                {
                    EXPECT_EQ(tree().GetNodeAt(c).iParent, i);
                    EXPECT_GT(Area(tree().GetNodeAt(c).oBox), 0.0f);
                    stack.push_back(c);
                }
        }
        for (u32 c = 0; c < nx * nz; ++c)
            EXPECT_EQ(leavesOfChunk[c], 1u) << "chunk " << c;
        for (u32 i = 0; i < visits.size(); ++i)
            EXPECT_EQ(visits[i], 1u) << "node " << i;
        // The roots together cover the terrain, and none overlap.
        float rootArea = 0.0f;
        for (u32 r : tree().GetRoots())
            rootArea += Area(tree().GetNodeAt(r).oBox);
        EXPECT_FLOAT_EQ(rootArea, 32.0f * 32.0f * nx * nz);
        // Seen from close by at threshold 0, every leaf is drawn once.
        terrain->SetNodeScreenSizeThreshold(0.0f);
        Look(Vector3(0.0f, 1.0f, 0.0f), 1e6f);
        std::vector<u32> drawn(nx * nz, 0);
        for (const Tree::ActiveNode& a : tree().GetActiveNodes())
        {
            ASSERT_NE(tree().GetNodeAt(a.iNode).iChunk, Tree::kNone);
            ++drawn[tree().GetNodeAt(a.iNode).iChunk];
        }
        EXPECT_EQ(drawn, std::vector<u32>(nx * nz, 1u));
        // The stored table reads back whole (not rebuilt as broken).
        QovTest::MemoryFile saved;
        ASSERT_TRUE(tree().Save(saved.file));
        Warnings().clear();
        Tree loaded;
        QovTest::MemoryFile f;
        f.Set(saved.Bytes());
        ASSERT_TRUE(loaded.Load(f.file, 36, terrain));
        EXPECT_EQ(loaded.GetNodeCount(), tree().GetNodeCount());
        EXPECT_FALSE(HasWarning("Terrain quadtree: the stored nodes are broken, rebuilt from the chunks"));
        for (u32 i = 0; i < tree().GetNodeCount(); ++i)
        {
            EXPECT_EQ(loaded.GetNodeAt(i).iChunk, tree().GetNodeAt(i).iChunk) << i;
            for (u32 k = 0; k < 4; ++k)
                EXPECT_EQ(loaded.GetNodeAt(i).aChildren[k], tree().GetNodeAt(i).aChildren[k]) << i;
        }
    }
}

TEST_F(TerrainChunkTreeTest, LevelOfDetailTilesTheTerrain)
{
    MakeGrid(8, 8, [](float x, float z) { return 0.05f * x; });
    // Above 1 (a screen size never exceeds 1): the root alone; at 0: every leaf.
    terrain->SetNodeScreenSizeThreshold(1.5f);
    Look(Vector3(10.0f, 5.0f, 10.0f));
    ASSERT_EQ(tree().GetActiveNodes().GetCount(), 1u);
    EXPECT_EQ(tree().GetActiveNodes()[0].iNode, 0u);
    terrain->SetNodeScreenSizeThreshold(0.0f);
    Look(Vector3(10.0f, 5.0f, 10.0f));
    EXPECT_EQ(tree().GetActiveNodes().GetCount(), 64u);

    // Any camera and threshold: the active nodes cover the terrain exactly
    // once, and a camera standing still gets the same choice (no memory of
    // the previous frame).
    const Vector3 cameras[] = {Vector3(5.0f, 2.0f, 5.0f), Vector3(250.0f, 40.0f, 10.0f), Vector3(128.0f, 300.0f, 128.0f),
                               Vector3(-500.0f, 10.0f, 900.0f)};
    for (float threshold : {0.1f, 0.3f, 0.6f})
        for (const Vector3& eye : cameras)
        {
            terrain->SetNodeScreenSizeThreshold(threshold);
            Look(eye);
            float area = 0.0f;
            std::set<u32> nodes;
            for (const Tree::ActiveNode& a : tree().GetActiveNodes())
            {
                area += Area(tree().GetNodeAt(a.iNode).oBox);
                nodes.insert(a.iNode);
            }
            EXPECT_FLOAT_EQ(area, 256.0f * 256.0f) << threshold;
            for (u32 a : nodes)
                for (u32 b : nodes)
                    EXPECT_FALSE(IsAncestor(tree(), a, b));
            Look(eye);
            std::set<u32> again;
            for (const Tree::ActiveNode& a : tree().GetActiveNodes())
                again.insert(a.iNode);
            EXPECT_EQ(again, nodes);
        }
    // Nearer nodes are finer.
    terrain->SetNodeScreenSizeThreshold(0.6f);
    Look(Vector3(5.0f, 2.0f, 5.0f));
    u32 nearLevel = 99, farLevel = 0;
    for (const Tree::ActiveNode& a : tree().GetActiveNodes())
    {
        const Tree::Node& n = tree().GetNodeAt(a.iNode);
        if (n.oBox.Contains(Vector3(5.0f, n.oBox.min.y, 5.0f)))
            nearLevel = n.iLevel;
        if (n.oBox.Contains(Vector3(250.0f, n.oBox.min.y, 250.0f)))
            farLevel = n.iLevel;
    }
    EXPECT_LT(nearLevel, farLevel);
}

TEST_F(TerrainChunkTreeTest, DrawingOrderFrustumFirstThenNearest)
{
    MakeGrid(4, 4);
    terrain->SetNodeScreenSizeThreshold(0.0f);
    tree().Update(Vector3(100.0f, 10.0f, 20.0f), KeepBelowX(70.0f), 2.0f);
    const Array<Tree::ActiveNode, 22>& active = tree().GetActiveNodes();
    ASSERT_EQ(active.GetCount(), 16u);
    u32 inside = 0;
    for (u32 i = 0; i < active.GetCount(); ++i)
    {
        const bool in = active[i].bInFrustum != 0;
        EXPECT_EQ(in, tree().GetNodeAt(active[i].iNode).oBox.min.x <= 64.0f) << i;
        inside += in;
        if (i == 0)
            continue;
        if (active[i - 1].bInFrustum == active[i].bInFrustum)
            EXPECT_LE(active[i - 1].fDistance, active[i].fDistance) << i;
        else
            EXPECT_TRUE(active[i - 1].bInFrustum && !active[i].bInFrustum) << i;
    }
    EXPECT_EQ(inside, 12u); // columns x 0..96 reach into the half-space x <= 70
    // Without textures to wait for, everything is ready.
    EXPECT_EQ(tree().GetLoadingProgress(), 1.0f);
}

TEST_F(TerrainChunkTreeTest, GroundQueries)
{
    auto h = [](float x, float z) { return 0.1f * x + 0.01f * z * z; };
    MakeGrid(2, 2, h);
    // Sample points answer their sample, between them the chunk's bilinear
    // read; at the terrain's far edge, and far beyond it, the last column is
    // used.
    struct Row
    {
        float x, z;
    } rows[] = {{0.0f, 0.0f},   {7.0f, 40.0f},  {33.0f, 12.0f}, {63.0f, 63.0f},
                {64.0f, 64.0f}, {64.0f, 10.0f}, {1e12f, 10.0f}, {20.0f, 3e38f}};
    for (const Row& r : rows)
        EXPECT_NEAR(tree().GetVertexHeight(r.x, r.z, false), h(std::fmin(r.x, 64.0f), std::fmin(r.z, 64.0f)), 1e-3f)
            << r.x << " " << r.z;
    EXPECT_NEAR(tree().GetVertexHeight(7.5f, 40.0f, true), 0.5f * (h(7.0f, 40.0f) + h(8.0f, 40.0f)), 1e-3f);
    EXPECT_NEAR(tree().GetVertexHeight(NAN, 40.0f, false), h(0.0f, 40.0f), 1e-3f); // the first column
    const Vector3 n = tree().GetVertexNormal(10.0f, 10.0f, false);
    EXPECT_NEAR(n.y, 1.0f, 0.01f); // MakeGrid stores normals straight up
    float height = 0.0f;
    EXPECT_TRUE(terrain->GetHeight(7.0f, 40.0f, height));
    EXPECT_NEAR(height, h(7.0f, 40.0f), 1e-3f);
    EXPECT_FALSE(terrain->GetHeight(-1.0f, 40.0f, height));
    // A NaN coordinate lies within no box: no height and no normal.
    const struct
    {
        float x, z;
    } nans[] = {{NAN, NAN}, {40.0f, NAN}, {NAN, 40.0f}};
    for (const auto& p : nans)
    {
        Vector3 normal;
        EXPECT_FALSE(terrain->GetHeight(p.x, p.z, height)) << p.x << " " << p.z;
        EXPECT_FALSE(terrain->GetNormal(p.x, p.z, normal)) << p.x << " " << p.z;
        EXPECT_FALSE(terrain->GetHeightAndNormal(p.x, p.z, height, normal)) << p.x << " " << p.z;
    }

    // No chunks: no answers.
    scene->CreateTerrain();
    terrain = scene->GetTerrain();
    EXPECT_EQ(tree().GetVertexHeight(1.0f, 1.0f, true), 0.0f);
    EXPECT_FALSE(terrain->GetHeight(0.0f, 0.0f, height));

    // A chunk box (as a damaged file may give) wider than a float holds:
    // the tree is built and its queries answer nothing.
    u32 index;
    ASSERT_TRUE(terrain->AddChunk(index));
    terrain->SetChunkBoundingBoxAt(index, Box(Vector3(-3e38f, 0.0f, -3e38f), Vector3(3e38f, 0.0f, 3e38f)));
    terrain->RebuildChunkTree();
    EXPECT_EQ(tree().GetVertexHeight(1.0f, 1.0f, true), 0.0f);
}

// A terrain of 3 x 2 chunks with chunk (1, 0) removed: the chunks after it
// sit one index lower than their cells, yet every cell answers its own
// chunk's heights (those physics places there) and the hole answers none.
TEST_F(TerrainChunkTreeTest, GroundQueriesPastARemovedChunkReadTheChunkOfThatCell)
{
    auto h = [](float x, float z) { return 0.1f * x + 0.05f * z + 1.0f; };
    MakeGrid(3, 2, h);
    // As a terrain section holding five chunks on its 3 x 2 grid loads: the
    // grid and box stay those the section gives.
    terrain->RemoveChunkAt(1);
    terrain->SetChunkCounts(3, 2);
    tree().Build(terrain);
    ASSERT_EQ(terrain->GetChunkCount(), 5u);
    const struct
    {
        float x, z;
    } cells[] = {{5.0f, 7.0f}, {70.0f, 9.0f}, {10.0f, 40.0f}, {40.0f, 50.0f}, {90.0f, 60.0f}};
    for (const auto& c : cells)
    {
        float height = 0.0f;
        EXPECT_TRUE(terrain->GetHeight(c.x, c.z, height)) << c.x << " " << c.z;
        EXPECT_NEAR(height, h(c.x, c.z), 1e-3f) << c.x << " " << c.z;
        EXPECT_NEAR(tree().GetVertexHeight(c.x, c.z, false), h(c.x, c.z), 1e-3f) << c.x << " " << c.z;
    }
    // The hole: empty ground.
    EXPECT_EQ(tree().GetVertexHeight(40.0f, 10.0f, false), 0.0f);
}

TEST_F(TerrainChunkTreeTest, NodeMeshes)
{
    MakeGrid(8, 8, [](float x, float) { return x < 1.0f ? 5.0f : 20.0f; });
    terrain->SetNodeScreenSizeThreshold(0.0f);
    Look(Vector3(10.0f, 5.0f, 10.0f));
    // A leaf: step 1 around its chunk's centre; the root: step 8.
    struct Row
    {
        u32 node;
        float span;
    } rows[] = {{tree().GetActiveNodes()[0].iNode, 16.0f}, {0, 128.0f}};
    tree().BuildNodeMesh(0);
    for (const Row& row : rows)
    {
        const GFXMesh* mesh = NodeMesh(tree(), row.node);
        ASSERT_NE(mesh, nullptr) << row.node;
        GFXVertexBuffer* vb = mesh->GetSubset(0)->GetVB();
        GFXIndexBuffer* ib = mesh->GetSubset(0)->GetIB();
        EXPECT_EQ(vb->GetVertexCount(), 1221u);
        EXPECT_EQ(ib->GetIndexCount(), 6912u);
        ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
        const f32* first = vb->GetLockedFloats(0, GFXVertexBuffer::kComponentPosition);
        const f32* last = vb->GetLockedFloats(32 + 33 * 32, GFXVertexBuffer::kComponentPosition);
        EXPECT_EQ(first[0], -row.span);
        EXPECT_EQ(first[2], -row.span);
        EXPECT_EQ(last[0], row.span);
        EXPECT_EQ(last[2], row.span);
        vb->Unlock();
        EXPECT_EQ(tree().GetNodeAt(row.node).iFlags & Tree::kNodeFlagMeshNeeded, 0u);
    }
    // The west skirt of the root hangs from 5 down to the lowest point (5),
    // the east one 10 below the 20 of its edge.
    const GFXMesh* mesh = NodeMesh(tree(), 0);
    GFXVertexBuffer* vb = mesh->GetSubset(0)->GetVB();
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    const u32 V = 33;
    EXPECT_EQ(vb->GetLockedFloats(V * V + 2 * V + 4, GFXVertexBuffer::kComponentPosition)[1], 5.0f);
    EXPECT_EQ(vb->GetLockedFloats(V * V + 3 * V + 4, GFXVertexBuffer::kComponentPosition)[1], 10.0f);
    vb->Unlock();

    // The resolution is the chunk size; beyond what 16-bit indices hold, and
    // at 0 (no cells), a node gets no mesh.
    const struct
    {
        u8 size;
        bool built;
    } sizes[] = {{253, true}, {254, false}, {255, false}, {0, false}};
    for (const auto& row : sizes)
    {
        tree().DestroyNodeMesh(0);
        terrain->SetChunkSize(row.size);
        EXPECT_EQ(tree().GetMeshResolution(), row.size);
        tree().BuildNodeMesh(0);
        const GFXMesh* built = NodeMesh(tree(), 0);
        EXPECT_EQ(built != nullptr, row.built) << (int)row.size;
        if (built)
            EXPECT_EQ(built->GetSubset(0)->GetVB()->GetVertexCount(), 254u * 254u + 4u * 254u);
        EXPECT_EQ(tree().GetNodeAt(0).iFlags & Tree::kNodeFlagMeshNeeded, 0u) << (int)row.size;
    }
    terrain->SetChunkSize(4);
    tree().BuildNodeMesh(0);
    EXPECT_EQ(NodeMesh(tree(), 0)->GetSubset(0)->GetVB()->GetVertexCount(), 25u + 20u);
    tree().DestroyNodeMesh(0);
    EXPECT_EQ(NodeMesh(tree(), 0), nullptr);
    EXPECT_NE(tree().GetNodeAt(0).iFlags & Tree::kNodeFlagMeshNeeded, 0u);
}

// Grids whose counts are not multiples of each other give a left-over strip
// a root of its own, deeper (or wider) than it is wide: every node's mesh,
// roots and leaves alike, covers exactly its box, both sides, with the same
// 33 x 33 samples, and reads the ground's heights (a square from the box's x
// width covered only part of a 3 x 2 strip and drew over the 2 x 2 root's
// ground on 2 x 3). Chunks of 24 or 10.5 units give steps below one unit or
// not whole: rounded down, a leaf's mesh folded to a point and a 42-unit
// root's fell short of its box.
TEST_F(TerrainChunkTreeTest, EveryNodeMeshCoversExactlyItsBox)
{
    auto h = [](float x, float z) { return 0.25f * x + 0.5f * z; };
    const struct
    {
        u32 nx, nz;
    } grids[] = {{3, 2}, {5, 2}, {2, 3}, {4, 4}};
    for (float side : {32.0f, 24.0f, 10.5f})
        for (const auto& g : grids)
        {
            SCOPED_TRACE(std::to_string(g.nx) + " x " + std::to_string(g.nz) + " chunks of " + std::to_string(side));
            ASSERT_TRUE(scene->CreateTerrain());
            terrain = scene->GetTerrain();
            MakeGrid(g.nx, g.nz, h, side);
            u32 leaves = 0;
            for (u32 node = 0; node < tree().GetNodeCount(); ++node)
            {
                leaves += tree().GetNodeAt(node).IsLeaf() ? 1 : 0;
                tree().BuildNodeMesh(node);
                const GFXMesh* mesh = NodeMesh(tree(), node);
                ASSERT_NE(mesh, nullptr) << node;
                const Box& box = tree().GetNodeAt(node).oBox;
                const Vector3 origin = tree().GetNodeAt(node).pObject->GetGlobalTranslation();
                GFXVertexBuffer* vb = mesh->GetSubset(0)->GetVB();
                ASSERT_EQ(vb->GetVertexCount(), 33u * 33u + 4u * 33u);
                ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
                float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f, worst = 0.0f;
                for (u32 v = 0; v < 33u * 33u; ++v)
                {
                    const f32* p = vb->GetLockedFloats(v, GFXVertexBuffer::kComponentPosition);
                    const float x = origin.x + p[0], z = origin.z + p[2];
                    minX = std::fmin(minX, x), maxX = std::fmax(maxX, x);
                    minZ = std::fmin(minZ, z), maxZ = std::fmax(maxZ, z);
                    worst = std::fmax(worst, std::fabs(p[1] - h(x, z)));
                }
                vb->Unlock();
                EXPECT_EQ(minX, box.min.x) << node;
                EXPECT_EQ(maxX, box.max.x) << node;
                EXPECT_EQ(minZ, box.min.z) << node;
                EXPECT_EQ(maxZ, box.max.z) << node;
                EXPECT_LT(worst, 1e-3f) << node;
            }
            EXPECT_EQ(leaves, g.nx * g.nz); // one leaf per chunk, each checked
        }
}

TEST_F(TerrainChunkTreeTest, NodeMeshesLeftBehindAreWrittenOverForTheNext)
{
    // Heights rising with x and z: no two leaves have the same grid.
    MakeGrid(2, 2, [](float x, float z) { return 0.25f * x + 0.5f * z; });
    const u32 a = tree().GetNodeAt(0).aChildren[0], b = tree().GetNodeAt(0).aChildren[3];
    tree().BuildNodeMesh(a);
    GFXMesh* mesh = const_cast<GFXMesh*>(NodeMesh(tree(), a));
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(mesh->GetSubset(0)->BuildTangentSpace());
    tree().DestroyNodeMesh(a);
    EXPECT_EQ(NodeMesh(tree(), a), nullptr);

    // b takes a's mesh, with b's own vertices and without a's tangents; the
    // next node gets a mesh of its own with the same index buffer.
    tree().BuildNodeMesh(b);
    ASSERT_EQ(NodeMesh(tree(), b), mesh);
    EXPECT_EQ(mesh->GetSubset(0)->GetFlags() & GFXMeshSubset::kFlagHasTangentSpace, 0u);
    GFXVertexBuffer* vb = mesh->GetSubset(0)->GetVB();
    const Vector3 origin = tree().GetNodeAt(b).pObject->GetGlobalTranslation();
    ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
    for (u32 i = 0; i < 33 * 33; ++i)
    {
        const f32* p = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition);
        ASSERT_EQ(p[1], tree().GetVertexHeight(origin.x + p[0], origin.z + p[2], false)) << i;
    }
    vb->Unlock();
    tree().BuildNodeMesh(a);
    ASSERT_NE(NodeMesh(tree(), a), nullptr);
    EXPECT_NE(NodeMesh(tree(), a), mesh);
    EXPECT_EQ(NodeMesh(tree(), a)->GetSubset(0)->GetIB(), mesh->GetSubset(0)->GetIB());

    // A mesh of another resolution is not taken again.
    tree().DestroyNodeMesh(b);
    terrain->SetChunkSize(4);
    tree().BuildNodeMesh(b);
    ASSERT_NE(NodeMesh(tree(), b), nullptr);
    EXPECT_EQ(NodeMesh(tree(), b)->GetSubset(0)->GetVB()->GetVertexCount(), 25u + 20u);
}

TEST_F(TerrainChunkTreeTest, ModifiedChunksReachTheirLeafAndAncestors)
{
    MakeGrid(4, 4);
    terrain->SetChunkLightMapNameAt(5, String("Light5"));
    terrain->SetChunkLightMapModifiedFlagAt(5, true);
    const u32 leaf = 8; // chunk 5 = (x 1, z 1): the first child's fourth child
    ASSERT_EQ(tree().GetNodeAt(leaf).iChunk, 5u);
    EXPECT_EQ(tree().GetNodeAt(leaf).aNames[Tree::kMapLight], "Light5");
    EXPECT_EQ(tree().GetNodeAt(1).aNames[Tree::kMapLight], ""); // ancestors keep theirs
    EXPECT_EQ(terrain->GetChunkAt(5).GetFlags() & TerrainChunk::kFlagsModified, 0u);
    for (u32 n : {0u, 1u, 5u, leaf})
        tree().BuildNodeMesh(n);
    // Clearing a bit does not go through the tree; setting one marks the
    // leaf and its ancestors only.
    terrain->SetChunkGeometryModifiedFlagAt(5, false);
    EXPECT_EQ(tree().GetNodeAt(0).iFlags & Tree::kNodeFlagMeshNeeded, 0u);
    terrain->SetChunkGeometryModifiedFlagAt(5, true);
    for (u32 n : {leaf, 1u, 0u})
        EXPECT_NE(tree().GetNodeAt(n).iFlags & Tree::kNodeFlagMeshNeeded, 0u) << n;
    EXPECT_EQ(tree().GetNodeAt(5).iFlags & Tree::kNodeFlagMeshNeeded, 0u);
}

TEST_F(TerrainChunkTreeTest, TexturesBorrowedFromReadyAncestors)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    MakeGrid(4, 4);
    // The root's texture is in the factory; its children name theirs, which
    // are not there yet (a preload is queued for them).
    Resource* rootTexture = factory->CreatePersistantResource(Resource::kTypeTexture, String("RootAlbedo"));
    ASSERT_NE(rootTexture, nullptr);
    tree().SetNodeAlbedoMapNameAt(0, String("RootAlbedo"));
    for (u32 k = 0; k < 4; ++k)
        tree().SetNodeAlbedoMapNameAt(tree().GetNodeAt(0).aChildren[k], String("Child"));
    ASSERT_TRUE(tree().LoadNodeTextures(0));
    EXPECT_EQ(tree().GetNodeAt(0).aTextures[Tree::kMapAlbedo], rootTexture);

    // At 0.5 the root's four children are drawn (their leaves are smaller).
    terrain->SetNodeScreenSizeThreshold(0.5f);
    tree().SetTerrainsQuality(4);
    Look(Vector3(-200.0f, 5.0f, 32.0f), 2.0f);
    bool borrowed = false;
    for (const Tree::ActiveNode& a : tree().GetActiveNodes())
    {
        const Tree::Node& n = tree().GetNodeAt(a.iNode);
        if (n.iParent != 0 || n.aTextures[Tree::kMapAlbedo])
            continue;
        // Drawn with the root's texture, at its place in it.
        EXPECT_EQ(a.aTextures[Tree::kMapAlbedo], rootTexture);
        EXPECT_FLOAT_EQ(a.fUOffset, n.oBox.min.z / 128.0f);
        EXPECT_FLOAT_EQ(a.fVOffset, n.oBox.min.x / 128.0f);
        EXPECT_FLOAT_EQ(a.fUScale, 0.5f);
        EXPECT_FLOAT_EQ(a.fVScale, 0.5f);
        borrowed = true;
    }
    EXPECT_TRUE(borrowed);
    EXPECT_LT(tree().GetLoadingProgress(), 1.0f);

    // Renaming a map to its own name keeps the texture; another name drops it.
    tree().SetNodeAlbedoMapNameAt(0, String("RootAlbedo"));
    EXPECT_EQ(tree().GetNodeAt(0).aTextures[Tree::kMapAlbedo], rootTexture);
    tree().SetNodeAlbedoMapNameAt(0, String("Other"));
    EXPECT_EQ(tree().GetNodeAt(0).aTextures[Tree::kMapAlbedo], nullptr);
    rootTexture->Release();
}

TEST_F(TerrainChunkTreeTest, LocalTexturesArePreloadedThenLoaded)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    FileManager* files = Kernel::GetInstance()->GetFileManager();
    MakeGrid(2, 2);
    tree().SetTextureFolder(String("Worlds/"));
    Resource* texture = factory->CreatePersistantResource(Resource::kTypeTexture, String("Worlds/Leaf"));
    ASSERT_NE(texture, nullptr);
    const u32 leaf = 1;
    tree().SetNodeNormalMapNameAt(leaf, String("Leaf"));
    // First attempt: nothing preloaded, so the file is queued.
    ASSERT_EQ(tree().GetNodeAt(leaf).iParent, 0u);
    EXPECT_FALSE(tree().LoadNodeTextures(leaf)) << tree().GetNodeAt(leaf).aTextures[Tree::kMapNormal];
    const String path = Kernel::GetInstance()->GetHomeDirectory() + "Worlds/Resources/" +
                        factory->GetTypeDirectory(Resource::kTypeTexture) + "Leaf.dds";
    EXPECT_TRUE(files->IsFilePreloading(path) || files->GetPreloadedFile(path));
    // Once the file manager holds it, the texture is taken.
    ASSERT_TRUE(files->PushEntry(path, 4, "DDS "));
    for (int tries = 0; tries < 200 && files->IsFilePreloading(path); ++tries)
    {
        files->Update();
        usleep(10000);
    }
    EXPECT_TRUE(tree().LoadNodeTextures(leaf));
    EXPECT_EQ(tree().GetNodeAt(leaf).aTextures[Tree::kMapNormal], texture);
    tree().UnloadNodeNormalTexture(leaf);
    EXPECT_EQ(tree().GetNodeAt(leaf).aTextures[Tree::kMapNormal], nullptr);
    tree().SetNodeNormalMapNameAt(leaf, String());

    // A name that would leave the texture folders is never looked up.
    RecordMessages();
    tree().SetNodeAlbedoMapNameAt(leaf, String("../../etc/passwd"));
    EXPECT_FALSE(tree().LoadNodeTextures(leaf));
    EXPECT_NE(tree().GetNodeAt(leaf).iFlags & Tree::kNodeFlagAlbedoUnavailable, 0u);
    EXPECT_TRUE(HasWarning("Terrain node texture '../../etc/passwd' refused: not a confined name"));
    texture->Release();
}

TEST_F(TerrainChunkTreeTest, LeavesWithTheSameFileShareOneTexture)
{
    // A pack holding the same bytes under two texture names: one CRC-32.
    QovTest::TempDir dir;
    PakFile builder;
    builder.SetPath(String("Shared"));
    Buffer bytes;
    bytes.AddData(24, "the same baked texture..");
    const String folder = String("Worlds/Resources/") +
                          Kernel::GetInstance()->GetResourceFactory()->GetTypeDirectory(Resource::kTypeTexture);
    ASSERT_TRUE(builder.AddFile(folder + "A.dds", bytes, false));
    ASSERT_TRUE(builder.AddFile(folder + "B.dds", bytes, false));
    ASSERT_TRUE(builder.BuildPakFile(String(""), String(dir.Path().c_str()), false, true));
    PakFile* pak = nullptr;
    ASSERT_TRUE(Memory::Alloc<PakFile>(pak, true, __FILE__, __LINE__, 0));
    ASSERT_TRUE(pak->LoadPakFile(builder.GetBuiltPath(), nullptr, String(""), 0, nullptr));
    FileManager* files = Kernel::GetInstance()->GetFileManager();
    files->AddPakFile(pak);
    pak->SetUsePakSystem(true);
    const String pathA = Kernel::GetInstance()->GetHomeDirectory() + folder + "A.dds";
    const String pathB = Kernel::GetInstance()->GetHomeDirectory() + folder + "B.dds";
    const u32 crc = File::GetCRC(pathA);
    ASSERT_NE(crc, 0u);
    ASSERT_EQ(File::GetCRC(pathB), crc);

    MakeGrid(2, 2);
    tree().SetTextureFolder(String("Worlds/"));
    Resource* texture =
        Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(Resource::kTypeTexture, String("Worlds/A"));
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(files->PushEntry(pathA, 24, bytes.GetData()));
    tree().SetNodeAlbedoMapNameAt(1, String("A"));
    tree().SetNodeAlbedoMapNameAt(2, String("B"));
    ASSERT_TRUE(tree().LoadNodeTextures(1));
    ASSERT_TRUE(tree().LoadNodeTextures(2)); // B is never read: its CRC is known
    EXPECT_EQ(tree().GetNodeAt(2).aTextures[Tree::kMapAlbedo], texture);
    EXPECT_EQ(tree().GetTextureUserCount(crc), 2u);
    tree().UnloadNodeAlbedoTexture(1);
    EXPECT_EQ(tree().GetNodeAt(2).aTextures[Tree::kMapAlbedo], texture);
    EXPECT_EQ(tree().GetTextureUserCount(crc), 1u);
    tree().UnloadNodeAlbedoTexture(2);
    EXPECT_EQ(tree().SearchForTextureWithSameCrc32(crc), nullptr);
    texture->Release();
}

TEST_F(TerrainChunkTreeTest, TextureTableCountsUsers)
{
    MakeGrid(1, 1);
    Resource* t = Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeTexture);
    GFXTexture* texture = static_cast<GFXTexture*>(t);
    tree().RememberTextureWithCrc32(0, texture);
    EXPECT_EQ(tree().SearchForTextureWithSameCrc32(0), nullptr);
    tree().RememberTextureWithCrc32(0xCAFE, texture);
    tree().RememberTextureWithCrc32(0xCAFE, texture);
    EXPECT_EQ(tree().SearchForTextureWithSameCrc32(0xCAFE), texture);
    EXPECT_EQ(tree().GetTextureUserCount(0xCAFE), 2u);
    tree().ForgetTextureWithCrc32(0xCAFE);
    EXPECT_EQ(tree().GetTextureUserCount(0xCAFE), 1u);
    tree().ForgetTextureWithCrc32(0xCAFE);
    EXPECT_EQ(tree().SearchForTextureWithSameCrc32(0xCAFE), nullptr);
    tree().ForgetTextureWithCrc32(0xBEEF); // unknown: nothing
    t->Release();
}

TEST_F(TerrainChunkTreeTest, QualitySkipsIntermediateLevels)
{
    MakeGrid(16, 16); // levels 0 to 4
    const u32 levelThree = tree().GetNodeAt(0).aChildren[0];
    const u32 levelTwo = tree().GetNodeAt(levelThree).aChildren[0];
    ASSERT_EQ(tree().GetNodeAt(levelThree).iLevel, 3u);
    struct Row
    {
        u8 quality;
        bool skipThree, skipTwo;
    } rows[] = {{0, true, true}, {1, true, true}, {2, false, true}, {3, true, false}, {4, false, false},
                {9, false, false}};
    for (const Row& row : rows)
    {
        tree().SetTerrainsQuality(row.quality);
        EXPECT_EQ(tree().NodeTexturesCanBeIgnored(levelThree), row.skipThree) << (int)row.quality;
        EXPECT_EQ(tree().NodeTexturesCanBeIgnored(levelTwo), row.skipTwo) << (int)row.quality;
        EXPECT_FALSE(tree().NodeTexturesCanBeIgnored(0)); // roots never
    }
    EXPECT_EQ(tree().GetTerrainsQuality(), 4); // above 4 taken as 4
}

TEST_F(TerrainChunkTreeTest, FailedDownloadMarksOnlyThatMap)
{
    MakeGrid(2, 2);
    terrain->SetDatasURL(String("http://127.0.0.1:1/world"));
    EXPECT_EQ(terrain->GetDatasURL(), "http://127.0.0.1:1/world/");
    const u32 leaf = 1;
    tree().SetNodeNormalMapNameAt(leaf, String("LeafNormal"));
    tree().SetNodeLightMapNameAt(leaf, String("LeafLight"));
    // No cache here: the status stays below 0, so the first attempt starts
    // the download and the next one finds it failed.
    EXPECT_FALSE(tree().LoadNodeTextures(leaf));
    EXPECT_EQ(tree().GetCurrentDownload(), "LeafNormal.dds");
    EXPECT_FALSE(tree().LoadNodeTextures(leaf));
    EXPECT_NE(tree().GetNodeAt(leaf).iFlags & Tree::kNodeFlagNormalUnavailable, 0u);
    EXPECT_EQ(tree().GetNodeAt(leaf).iFlags & Tree::kNodeFlagLightUnavailable, 0u);
    // The slot is free for the light map.
    EXPECT_EQ(tree().GetCurrentDownload(), "LeafLight.dds");

    // The address is stored as given, with a "/" after it when it has none
    // (the cache confines it when a texture is fetched).
    const struct
    {
        const char* given;
        const char* stored;
    } urls[] = {{"a", "a/"}, {"a/", "a/"}, {"", ""}, {"https://a", "https://a/"}, {"/tmp/x", "/tmp/x/"}};
    for (const auto& u : urls)
    {
        terrain->SetDatasURL(String(u.given));
        EXPECT_EQ(terrain->GetDatasURL(), u.stored) << u.given;
    }
}

TEST_F(TerrainChunkTreeTest, StoredTableRoundTripAndBrokenTables)
{
    MakeGrid(4, 4);
    tree().SetNodeAlbedoMapNameAt(0, String("RootA"));
    tree().SetNodeLightMapNameAt(1, String("InnerL"));
    QovTest::MemoryFile saved;
    ASSERT_TRUE(tree().Save(saved.file));
    const std::string bytes = saved.Bytes();

    // The roots (count, index), the node count, then the root (69 bytes
    // with its name), its four children (70 bytes for the first, with its
    // light name, 64 for the others), then the leaves (12 bytes each): the
    // tenth node, the first leaf of the root's second child, starts at
    // byte 385.
    const size_t tenth = 6 + 69 + 70 + 3 * 64 + 4 * 12;
    ASSERT_EQ(bytes.substr(4, 2), std::string("\x15\0", 2));
    ASSERT_EQ(bytes.substr(tenth, 8), std::string("\x02\0\0\0\x08\0\0\0", 8));
    struct Row
    {
        const char* what;
        std::string bytes;
        u8 version;
        bool stored; // the stored names survive (else rebuilt from chunks)
        u32 nodes;
        u32 thirdChildren[4]; // of node 2, the root's second child
    } rows[] = {
        {"as saved", bytes, 36, true, 21, {9, 10, 11, 12}},
        // A count larger than the nodes stored keeps those stored whole.
        {"one node too many", bytes.substr(0, 4) + std::string("\x16\0", 2) + bytes.substr(6), 36, true, 21,
         {9, 10, 11, 12}},
        // The links to the nodes not stored are cut, and the root's last
        // three children, left with none, go: the root, its first child
        // and that child's leaves (now nodes 2 to 5) remain.
        {"cut in the tenth node", bytes.substr(0, tenth + 6), 36, true, 6, {Tree::kNone, Tree::kNone, Tree::kNone,
         Tree::kNone}},
        {"root past the nodes", std::string("\x01\x00\x40\x00", 4) + bytes.substr(4), 36, false, 21,
         {9, 10, 11, 12}},
        {"child before parent", bytes.substr(0, 6) + std::string("\x05\0\0\0", 4) + bytes.substr(10), 36, false,
         21, {9, 10, 11, 12}},
        // Only the leaf naming a chunk the terrain lacks goes, with the link
        // to it; the nodes after it move down one place.
        {"leaf past the chunks", bytes.substr(0, tenth + 4) + std::string("\x50\0\0\0", 4) + bytes.substr(tenth + 8),
         36, true, 20, {Tree::kNone, 9, 10, 11}},
    };
    for (const Row& row : rows)
    {
        scene->CreateTerrain();
        terrain = scene->GetTerrain();
        MakeGrid(4, 4);
        Tree loaded;
        QovTest::MemoryFile f;
        f.Set(row.bytes);
        EXPECT_TRUE(loaded.Load(f.file, row.version, terrain)) << row.what;
        ASSERT_EQ(loaded.GetNodeCount(), row.nodes) << row.what;
        EXPECT_EQ(loaded.GetLevelCount(), 3u) << row.what;
        EXPECT_EQ(loaded.GetNodeAt(0).aNames[Tree::kMapAlbedo] == "RootA", row.stored) << row.what;
        EXPECT_EQ(loaded.GetNodeAt(1).aNames[Tree::kMapLight] == "InnerL", row.stored) << row.what;
        if (row.nodes > 8)
            EXPECT_EQ(loaded.GetNodeAt(8).iChunk, 5u) << row.what;
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(loaded.GetNodeAt(2).aChildren[k], row.thirdChildren[k]) << row.what;
        // Every child names its parent back; the leaves under node 2 keep
        // their chunks (8, 12, 9, 13 when whole).
        for (u32 i = 0; i < loaded.GetNodeCount(); ++i)
            for (u32 c : loaded.GetNodeAt(i).aChildren)
                if (c != Tree::kNone)
                {
                    EXPECT_EQ(loaded.GetNodeAt(c).iParent, i) << row.what << " node " << i;
                }
        const u32 underThird[4] = {8, 12, 9, 13};
        for (u32 k = 0; k < 4; ++k)
            if (row.thirdChildren[k] != Tree::kNone)
            {
                EXPECT_EQ(loaded.GetNodeAt(row.thirdChildren[k]).iChunk, underThird[k]) << row.what;
            }
    }
    // Version 17 has no light names for inner nodes.
    scene->CreateTerrain();
    terrain = scene->GetTerrain();
    MakeGrid(2, 2);
    tree().SetNodeAlbedoMapNameAt(0, String("RootA"));
    tree().SetNodeLightMapNameAt(0, String("L"));
    QovTest::MemoryFile current;
    tree().Save(current.file);
    std::string v17 = current.Bytes();
    const size_t rootLight = 6 + 12 + 24 + (4 + 5) + 4; // after the root's albedo and normal names
    ASSERT_EQ(v17.substr(rootLight, 5), std::string("\x01\0\0\0L", 5));
    v17.erase(rootLight, 5);
    Tree old;
    QovTest::MemoryFile f;
    f.Set(v17);
    ASSERT_TRUE(old.Load(f.file, 17, terrain));
    EXPECT_EQ(old.GetNodeAt(0).aNames[Tree::kMapAlbedo], "RootA");
    EXPECT_EQ(old.GetNodeAt(0).aNames[Tree::kMapLight], "");
    EXPECT_EQ(old.GetNodeAt(0).aChildren[3], 4u);
}

} // namespace ObjectTests
