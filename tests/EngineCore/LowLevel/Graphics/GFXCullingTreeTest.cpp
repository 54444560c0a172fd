// Culling tree: leaves of up to 16 triangles, splits at the entry closest to
// the mean, triangles crossing a cut kept by the split node, the vertex
// limit, and the visible triangles written for a frustum.
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Graphics/GFXCullingTree.h"
#include "MeshTestGeometry.h"

#include <algorithm>
#include <set>

using namespace Halvane::EngineCore;
using namespace MeshTest;

namespace {

// n small triangles in a row along x, triangle i at x = i .. i + 0.5.
std::vector<Vector3> Row(u32 n)
{
    std::vector<Vector3> p;
    for (u32 i = 0; i < n; ++i)
    {
        p.push_back(Vector3((float)i, 0, 0));
        p.push_back(Vector3(i + 0.5f, 0, 0));
        p.push_back(Vector3((float)i, 0.5f, 0));
    }
    return p;
}

// The box x in [lo, hi], everything in y and z, as a frustum.
Frustum Slab(float lo, float hi)
{
    Frustum f;
    f.planes[0] = Plane(Vector3(-1, 0, 0), Vector3(hi, 0, 0));
    f.planes[1] = Plane(Vector3(1, 0, 0), Vector3(lo, 0, 0));
    f.planes[2] = Plane(Vector3(0, 1, 0), Vector3(0, -1000, 0));
    f.planes[3] = Plane(Vector3(0, -1, 0), Vector3(0, 1000, 0));
    f.planes[4] = Plane(Vector3(0, 0, 1), Vector3(0, 0, -1000));
    f.planes[5] = Plane(Vector3(0, 0, -1), Vector3(0, 0, 1000));
    return f;
}

// Triangles of the tree's index list as sorted triples.
std::multiset<std::vector<u32>> Triangles(const Array<u16>& list, u32 first, u32 count)
{
    std::multiset<std::vector<u32>> out;
    for (u32 i = first; i + 2 < first + count; i += 3)
        out.insert({list[i], list[i + 1], list[i + 2]});
    return out;
}

struct Buffers
{
    GFXVertexBuffer* vb;
    GFXIndexBuffer* ib;
    Buffers(const std::vector<Vector3>& p, bool indexed) : vb(MakeVB(p)), ib(nullptr)
    {
        if (indexed)
        {
            std::vector<u32> idx(p.size());
            for (u32 i = 0; i < idx.size(); ++i)
                idx[i] = i;
            ib = MakeIB(idx);
        }
    }
    ~Buffers()
    {
        vb->Release();
        if (ib)
            ib->Release();
    }
};

TEST(GFXCullingTreeTest, SmallListsAndDepthZeroGiveOneLeaf)
{
    const struct
    {
        u32 triangles;
        u32 depth;
        bool indexed;
        u32 extra; // entries past the last whole triangle, at the origin
    } rows[] = {{16, 32, true, 0}, {17, 0, true, 0}, {5, 32, false, 0}, {5, 32, false, 2}, {15, 32, true, 1}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.triangles);
        std::vector<Vector3> p = Row(r.triangles);
        p.resize(p.size() + r.extra, Vector3(0, 0, 0));
        Buffers b(p, r.indexed);
        GFXCullingTree tree;
        ASSERT_TRUE(tree.Build(b.vb, b.ib, r.depth));
        ASSERT_EQ(tree.GetNodes().GetCount(), 1u);
        // A leaf takes every entry of its list, a trailing part of a
        // triangle too.
        EXPECT_EQ(tree.GetNodes()[0].iIndexCount, r.triangles * 3 + r.extra);
        EXPECT_EQ(tree.GetNodes()[0].iFirstChild, GFXCullingTree::kNoNode);
        EXPECT_EQ(tree.GetIndices().GetCount(), r.triangles * 3 + r.extra);
        EXPECT_EQ(tree.GetNodes()[0].oBox.max, Vector3(r.triangles - 0.5f, 0.5f, 0));
    }
}

TEST(GFXCullingTreeTest, SplitKeepsEveryTriangleOnceAndCrossersInTheSplitNode)
{
    // 40 triangles along x plus one long triangle across the whole row.
    std::vector<Vector3> p = Row(40);
    p.push_back(Vector3(0, 1, 0));
    p.push_back(Vector3(39.5f, 1, 0));
    p.push_back(Vector3(0, 2, 0));
    Buffers b(p, true);
    GFXCullingTree tree;
    ASSERT_TRUE(tree.Build(b.vb, b.ib, 32));
    const Array<GFXCullingTree::Node>& nodes = tree.GetNodes();
    ASSERT_GT(nodes.GetCount(), 1u);
    const GFXCullingTree::Node& root = nodes[0];
    EXPECT_EQ(root.iSplitAxis, 1); // the row is longest along x
    // The coordinate closest to the mean (about 19.6) among the corners.
    EXPECT_EQ(root.fSplitValue, 19.5f);
    // Only the long triangle crosses the root's cut.
    ASSERT_EQ(root.iIndexCount, 3u);
    EXPECT_EQ(tree.GetIndices()[root.iFirstIndex], 120);

    // Every triangle sits in exactly one node, inside that node's box.
    std::multiset<std::vector<u32>> all;
    for (u32 n = 0; n < nodes.GetCount(); ++n)
    {
        const GFXCullingTree::Node& node = nodes[n];
        auto mine = Triangles(tree.GetIndices(), node.iFirstIndex, node.iIndexCount);
        all.insert(mine.begin(), mine.end());
        if (node.iFirstChild != GFXCullingTree::kNoNode)
        {
            EXPECT_EQ(nodes[node.iFirstChild].iParent, n);
            EXPECT_EQ(nodes[node.iFirstChild].oBox.min[node.iSplitAxis - 1], node.fSplitValue);
        }
        if (node.iSecondChild != GFXCullingTree::kNoNode)
        {
            EXPECT_EQ(nodes[node.iSecondChild].oBox.max[node.iSplitAxis - 1], node.fSplitValue);
        }
        if (node.iFirstChild == GFXCullingTree::kNoNode && node.iSecondChild == GFXCullingTree::kNoNode)
        {
            EXPECT_LE(node.iIndexCount, GFXCullingTree::kLeafIndexCount);
        }
    }
    EXPECT_EQ(all, Triangles(tree.GetIndices(), 0, tree.GetIndices().GetCount()));
    EXPECT_EQ(all.size(), 41u);
    std::set<std::vector<u32>> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), 41u);
}

TEST(GFXCullingTreeTest, RefusedInputsLeaveAnEmptyTree)
{
    GFXCullingTree tree;
    EXPECT_FALSE(tree.Build(nullptr, nullptr, 32));

    GFXVertexBuffer* big = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 65536, &big));
    EXPECT_FALSE(tree.Build(big, nullptr, 32));
    big->Release();

    // All positions at the origin: an all-zero root box.
    Buffers zero(std::vector<Vector3>(3), false);
    EXPECT_FALSE(tree.Build(zero.vb, nullptr, 32));
    EXPECT_EQ(tree.GetNodes().GetCount(), 0u);

    // An index past the vertices.
    Buffers row(Row(2), false);
    GFXIndexBuffer* bad = MakeIB({0, 1, 9});
    EXPECT_FALSE(tree.Build(row.vb, bad, 32));
    bad->Release();
    EXPECT_EQ(tree.GetIndices().GetCount(), 0u);
}

TEST(GFXCullingTreeTest, UpdateIBWritesTheVisibleNodes)
{
    std::vector<Vector3> p = Row(40);
    p.push_back(Vector3(0, 1, 0));
    p.push_back(Vector3(39.5f, 1, 0));
    p.push_back(Vector3(0, 2, 0));
    Buffers b(p, true);
    GFXCullingTree tree;
    ASSERT_TRUE(tree.Build(b.vb, b.ib, 32));
    GFXIndexBuffer* out = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageDynamic, (u32)p.size(), &out));

    ASSERT_TRUE(tree.UpdateIB(out, Slab(-10, 100), nullptr));
    EXPECT_EQ(out->GetUsedIndexCount(), (u32)p.size());

    ASSERT_TRUE(tree.UpdateIB(out, Slab(500, 600), nullptr));
    EXPECT_EQ(out->GetUsedIndexCount(), 0u);

    // Only the low end of the row: the long crossing triangle comes with
    // the root, the triangles past x = 20 stay out.
    ASSERT_TRUE(tree.UpdateIB(out, Slab(-1, 2), nullptr));
    const u32 used = out->GetUsedIndexCount();
    EXPECT_GT(used, 3u);
    EXPECT_LT(used, (u32)p.size() / 2);
    std::vector<u32> written = Indices(out);
    written.resize(used);
    EXPECT_NE(std::find(written.begin(), written.end(), 120u), written.end());
    for (u32 i : written)
    {
        if (i < 120)
        {
            EXPECT_LT(p[i].x, 20.0f) << i;
        }
    }

    // A matrix moves the frustum into the tree's space: shifted by +550 the
    // far slab sees everything.
    Matrix44 shift;
    shift.Translate(Vector3(-550, 0, 0));
    ASSERT_TRUE(tree.UpdateIB(out, Slab(500, 600), &shift));
    EXPECT_GT(out->GetUsedIndexCount(), 0u);

    EXPECT_FALSE(tree.UpdateIB(nullptr, Slab(0, 1), nullptr));
    out->Release();
}

} // namespace
