// The navigation grid: remeshing (ordering, cleaning, links, borders,
// lookup table, clusters), nearest and random nodes, the stored section of
// every version with damaged input, and A* against a Dijkstra oracle.
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <queue>
#include <random>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef SceneNavigationManager Nav;
const u32 kNone = Nav::kNone;

// A w x d grid of precision p at heights h(x, z); nothing where h is NaN.
template <typename H> void BuildGrid(Nav& nav, u32 w, u32 d, float p, H h)
{
    nav.SetPrecision(p);
    for (u32 x = 0; x < w; ++x)
        for (u32 z = 0; z < d; ++z)
        {
            const float y = h(x, z);
            if (y == y)
                nav.AddNode(Vector3(x * p, y, z * p));
        }
    nav.Remesh();
}

u32 IndexAt(const Nav& nav, float x, float z)
{
    for (u32 i = 0; i < nav.GetNodeCount(); ++i)
        if (nav.GetNode(i).vPosition.x == x && nav.GetNode(i).vPosition.z == z)
            return i;
    return kNone;
}

// Costs over the same links as the search (disabled nodes are left out,
// the start is expanded anyway); diagonals optional.
std::vector<float> Dijkstra(const Nav& nav, u32 start, bool diagonals)
{
    std::vector<float> cost(nav.GetNodeCount(), 1e30f);
    typedef std::pair<float, u32> Entry;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    cost[start] = 0.0f;
    open.push({0.0f, start});
    while (!open.empty())
    {
        const Entry e = open.top();
        open.pop();
        if (e.first > cost[e.second])
            continue;
        for (u32 s = 0; s < (diagonals ? 8u : 4u); ++s)
        {
            const u32 m = nav.GetNode(e.second).aNeighbours[s];
            if (m >= nav.GetNodeCount() || (nav.GetNode(m).iFlags & Nav::kNodeFlagDisabled))
                continue;
            const float c = e.first + (s < 4 ? 10.0f : 14.0f);
            if (c < cost[m])
            {
                cost[m] = c;
                open.push({c, m});
            }
        }
    }
    return cost;
}

} // namespace

TEST(SceneNavigationManagerTest, RemeshCleansLinksAndBuildsTables)
{
    // Three nodes in one column: the one 1.0 below the top goes, the one
    // 2.0 below stays.
    Nav column;
    column.AddNode(Vector3(0, 1, 0));
    column.AddNode(Vector3(0, 2, 0));
    column.AddNode(Vector3(0, 0, 0));
    column.Remesh();
    ASSERT_EQ(column.GetNodeCount(), 2u);
    EXPECT_EQ(column.GetNode(0).vPosition.y, 2.0f);
    EXPECT_EQ(column.GetNode(1).vPosition.y, 0.0f);

    // A 2 x 2 square: two axis links and one diagonal each, all borders.
    Nav square;
    BuildGrid(square, 2, 2, 1.0f, [](u32, u32) { return 0.0f; });
    ASSERT_EQ(square.GetNodeCount(), 4u);
    for (u32 i = 0; i < 4; ++i)
    {
        u32 axis = 0, diagonal = 0;
        for (u32 s = 0; s < 8; ++s)
            if (square.GetNode(i).aNeighbours[s] != kNone)
                ++(s < 4 ? axis : diagonal);
        EXPECT_EQ(axis, 2u);
        EXPECT_EQ(diagonal, 1u);
        EXPECT_NE(square.GetNode(i).iFlags & Nav::kNodeFlagBorder, 0);
    }
    const u32 origin = IndexAt(square, 0, 0);
    EXPECT_EQ(square.GetNode(origin).aNeighbours[2], IndexAt(square, 1, 0));
    EXPECT_EQ(square.GetNode(origin).aNeighbours[1], IndexAt(square, 0, 1));
    EXPECT_EQ(square.GetNode(origin).aNeighbours[5], IndexAt(square, 1, 1));
    EXPECT_EQ(square.GetClusterCount(), 1u);
    EXPECT_EQ(square.GetNodeNormalVector(origin), Vector3(0, 1, 0));

    // A step of a whole cell in height is no link: two clusters.
    Nav step;
    step.AddNode(Vector3(0, 0, 0));
    step.AddNode(Vector3(1, 1, 0));
    step.Remesh();
    EXPECT_EQ(step.GetNode(0).aNeighbours[2], kNone);
    EXPECT_EQ(step.GetClusterCount(), 2u);
    EXPECT_NE(step.GetNode(0).iCluster, step.GetNode(1).iCluster);

    // Columns 0 and 0.2 share a lookup entry.
    Nav lookup;
    for (float x : {0.0f, 0.2f, 1.0f})
        lookup.AddNode(Vector3(x, 0, x * 3));
    lookup.Remesh();
    ASSERT_EQ(lookup.GetLookupCount(), 2u);
    EXPECT_EQ(lookup.GetLookupAt(0).x, 0.0f);
    EXPECT_EQ(lookup.GetLookupAt(0).iFirst, 0u);
    EXPECT_EQ(lookup.GetLookupAt(0).iCount, 2u);
    EXPECT_EQ(lookup.GetLookupAt(1).x, 1.0f);
    EXPECT_EQ(lookup.GetLookupAt(1).iFirst, 2u);
    EXPECT_EQ(lookup.GetLookupAt(1).iCount, 1u);

    // The same precision keeps the grid, another empties it.
    square.SetPrecision(1.0f);
    EXPECT_EQ(square.GetNodeCount(), 4u);
    square.SetPrecision(2.0f);
    EXPECT_EQ(square.GetNodeCount(), 0u);
}

TEST(SceneNavigationManagerTest, ClustersOfAnySizeAreFloodedWithoutDeepRecursion)
{
    // A one-node-wide snake of 40,000 nodes: a recursive flood would go
    // 40,000 calls deep.
    Nav nav;
    for (u32 i = 0; i < 40000; ++i)
        nav.AddNode(Vector3((float)i, 0, 0));
    nav.Remesh();
    ASSERT_EQ(nav.GetClusterCount(), 1u);
    EXPECT_EQ(nav.GetClusterAt(0).aNodes.GetCount(), 40000u);
    Array<u32> path;
    ASSERT_TRUE(nav.FindPath(0, 39999, path));
    EXPECT_EQ(path.GetCount(), 40000u);
}

TEST(SceneNavigationManagerTest, NearestAndRandomNodes)
{
    Nav nav;
    BuildGrid(nav, 3, 3, 1.0f, [](u32, u32) { return 0.0f; });
    struct Case
    {
        Vector3 p;
        float x, z;
    };
    const Case cases[] = {{Vector3(-5, 0, -5), 0, 0}, {Vector3(1.4f, 0, 1.6f), 1, 2}, {Vector3(9, 0, 0.4f), 2, 0},
                          {Vector3(1.5f, 0, 0), 2, 0}}; // a tie between columns takes the later one
    for (const Case& c : cases)
        EXPECT_EQ(nav.FindNearestNode(c.p), IndexAt(nav, c.x, c.z)) << c.p.x << "," << c.p.z;

    // A disabled hit falls back to the nearest enabled node; none left: -1.
    nav.EnableNodesInBox(Box(Vector3(1, -1, 1), Vector3(1, 1, 1)), false);
    const u32 got = nav.FindNearestNode(Vector3(1.1f, 0, 1));
    EXPECT_NE(got, IndexAt(nav, 1, 1));
    EXPECT_EQ(nav.GetNode(got).vPosition.DistTo(Vector3(1.1f, 0, 1)) < 1.1f, true);
    nav.EnableNodesInBox(Box(Vector3(-1, -1, -1), Vector3(5, 5, 5)), false);
    EXPECT_EQ(nav.FindNearestNode(Vector3(1, 0, 1)), kNone);
    EXPECT_EQ(nav.FindNearestNodeInCluster(Vector3(1, 0, 1), 0), kNone);
    EXPECT_EQ(nav.FindNearestNodeInCluster(Vector3(1, 0, 1), 5), kNone);

    Nav one, two;
    one.AddNode(Vector3(0, 0, 0));
    one.Remesh();
    two.AddNode(Vector3(0, 0, 0));
    two.AddNode(Vector3(1, 0, 0));
    two.Remesh();
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(one.FindRandomNode(), 0u);
        EXPECT_EQ(two.FindRandomNode(), 0u);
        EXPECT_EQ(two.FindRandomNodeInCluster(0), 0u);
    }
    EXPECT_EQ(Nav().FindRandomNode(), kNone);
    EXPECT_EQ(two.FindRandomNodeInCluster(3), kNone);

    // A position that compares with nothing (read from a damaged file) ends
    // the search of its column instead of narrowing it for ever.
    Nav odd;
    odd.AddNode(Vector3(0, 0, std::nanf("")));
    odd.Remesh();
    EXPECT_EQ(odd.FindNearestNodeUsingLookupTable(Vector3(0, 0, 1)), 0u);
}

TEST(SceneNavigationManagerTest, SectionsRoundTripAndOthersAreRemeshedUsedAsReadOrRefused)
{
    Nav nav;
    BuildGrid(nav, 4, 3, 0.5f, [](u32 x, u32) { return x == 3 ? 5.0f : 0.0f; });
    nav.GetNode(2).iFlags |= Nav::kNodeFlagOccupied | Nav::kNodeFlagDisabled;
    File f;
    f.OpenForSave("/dev/null", true, 0);
    ASSERT_TRUE(nav.Save(f));
    const u32 size = f.GetStream().GetSize();

    f.SetCursor(0);
    Nav back;
    ASSERT_TRUE(back.Load(f));
    EXPECT_EQ(back.GetPrecision(), 0.5f);
    ASSERT_EQ(back.GetNodeCount(), nav.GetNodeCount());
    EXPECT_EQ(back.GetClusterCount(), 2u);
    EXPECT_EQ(back.GetLookupCount(), nav.GetLookupCount());
    EXPECT_EQ(back.GetNode(2).iFlags & (Nav::kNodeFlagOccupied | Nav::kNodeFlagDisabled), 0);
    for (u32 i = 0; i < nav.GetNodeCount(); ++i)
        for (u32 s = 0; s < 8; ++s)
            EXPECT_EQ(back.GetNode(i).aNeighbours[s], nav.GetNode(i).aNeighbours[s]);

    // A version 5 section is remeshed: links, lookup and clusters rebuilt
    // from the nodes even where the file held others.
    File v5;
    v5.OpenForSave("/dev/null", true, 0);
    v5 << (u8)5 << 1.0f << (u32)2;
    for (float x : {1.0f, 0.0f})
    {
        v5 << (u16)0 << Vector3(x, 0, 0);
        for (int s = 0; s < 8; ++s)
            v5 << (u32)7;
    }
    v5 << (u32)1 << 0.0f << (u32)0 << (u32)9;
    v5.SetCursor(0);
    Nav old;
    ASSERT_TRUE(old.Load(v5));
    ASSERT_EQ(old.GetNodeCount(), 2u);
    EXPECT_EQ(old.GetNode(0).vPosition.x, 0.0f);
    EXPECT_EQ(old.GetNode(0).aNeighbours[2], 1u);
    EXPECT_EQ(old.GetNode(0).aNeighbours[0], kNone);
    EXPECT_EQ(old.GetLookupCount(), 2u);
    EXPECT_EQ(old.GetClusterCount(), 1u);

    // A version 6 section is used as read even where it names nodes past
    // its count: the link, the column and the cluster keep the bad index,
    // and the queries and the path search take each as empty.
    File bad;
    bad.OpenForSave("/dev/null", true, 0);
    bad << (u8)6 << 1.0f << (u32)2;
    for (float x : {0.0f, 1.0f})
    {
        bad << (u16)0 << Vector3(x, 0, 0);
        for (int s = 0; s < 8; ++s)
            bad << (u32)(s == 2 && x == 0.0f ? 1u : (s == 3 && x == 1.0f ? 0u : (s == 5 ? 99u : kNone)));
        bad << (u32)0;
    }
    bad << (u32)1 << 0.0f << (u32)1 << (u32)50;        // lookup past the count
    bad << (u32)1 << (u32)2 << (u32)0 << (u32)12345; // cluster past the count
    bad.SetCursor(0);
    Nav asStored;
    ASSERT_TRUE(asStored.Load(bad));
    ASSERT_EQ(asStored.GetLookupCount(), 1u);
    EXPECT_EQ(asStored.GetLookupAt(0).iCount, 50u);
    ASSERT_EQ(asStored.GetClusterCount(), 1u);
    ASSERT_EQ(asStored.GetClusterAt(0).aNodes.GetCount(), 2u);
    EXPECT_EQ(asStored.GetClusterAt(0).aNodes[1], 12345u);
    EXPECT_EQ(asStored.GetNode(0).aNeighbours[5], 99u);
    EXPECT_EQ(asStored.GetNode(0).iFlags, 0); // border bit as stored
    EXPECT_FALSE(asStored.CheckIntegrity(false));
    EXPECT_EQ(asStored.GetNodeConnectedNode(&asStored.GetNode(0), 5), nullptr);
    EXPECT_EQ(asStored.FindNearestNode(Vector3(1, 0, 0)), 1u);
    EXPECT_EQ(asStored.FindNearestNodeInCluster(Vector3(5, 0, 0), 0), 0u);
    const Vector3 up = asStored.GetNodeNormalVector(0);
    EXPECT_EQ(up.y, 1.0f);
    Array<u32> across;
    ASSERT_TRUE(asStored.FindPath(0, 1, across));
    ASSERT_EQ(across.GetCount(), 2u);
    EXPECT_EQ(across[0], 1u);
    Array<u32> back2;
    ASSERT_TRUE(asStored.FindPath(1, 0, back2));
    EXPECT_EQ(back2.GetCount(), 2u);

    // A current section is used as read whatever its precision: its grid
    // still finds paths.
    for (const float precision : {0.0f, -2.0f, NAN})
    {
        File odd;
        odd.OpenForSave("/dev/null", true, 0);
        odd.GetStream().AddData(size, f.GetStream().GetData());
        odd.SetCursor(1);
        odd << precision;
        odd.SetCursor(0);
        Nav asRead;
        ASSERT_TRUE(asRead.Load(odd)) << precision;
        EXPECT_EQ(asRead.GetNodeCount(), nav.GetNodeCount());
        EXPECT_EQ(asRead.GetClusterCount(), 2u);
        Array<u32> path;
        EXPECT_TRUE(asRead.FindPath(0, 1, path)) << precision;
        EXPECT_EQ(path.GetCount(), 2u);
    }

    // An older section (remeshed) without a usable precision is refused;
    // the grid stays.
    File badPrecision;
    badPrecision.OpenForSave("/dev/null", true, 0);
    badPrecision << (u8)5 << 0.0f << (u32)0;
    badPrecision.SetCursor(0);
    EXPECT_FALSE(back.Load(badPrecision));
    EXPECT_EQ(back.GetNodeCount(), nav.GetNodeCount());

    // Cut anywhere after its header, a section loads the nodes it holds
    // whole (50 bytes each after 9), each in a column, with no link past them.
    for (u32 cut = 1; cut < size; cut += 13)
    {
        f.SetCursor(0);
        Nav partial;
        const bool loaded = partial.Load(f, cut);
        EXPECT_EQ(loaded, cut >= 5) << cut;
        if (!loaded)
            continue;
        EXPECT_EQ(partial.GetNodeCount(), cut < 9 ? 0u : std::min(12u, (cut - 9) / 50)) << cut;
        EXPECT_TRUE(partial.CheckIntegrity(false)) << cut;
        u32 inColumns = 0;
        for (u32 i = 0; i < partial.GetLookupCount(); ++i)
            inColumns += partial.GetLookupAt(i).iCount;
        EXPECT_EQ(inColumns, partial.GetNodeCount()) << cut;
    }
}

TEST(SceneNavigationManagerTest, CountsPastTheDataKeepTheWholeNodesAndRebuildTheTables)
{
    // 4 x 3 nodes of precision 0.5, index x * 3 + z; column x = 3 stands
    // 5 higher (its own cluster). Section: 9 bytes of header, 12 nodes of
    // 50 bytes up to 609, 4 columns up to 661, then clusters of 9 and 3
    // nodes up to 721.
    Nav nav;
    BuildGrid(nav, 4, 3, 0.5f, [](u32 x, u32) { return x == 3 ? 5.0f : 0.0f; });
    File f;
    f.OpenForSave("/dev/null", true, 0);
    ASSERT_TRUE(nav.Save(f));
    ASSERT_EQ(f.GetStream().GetSize(), 721u);

    struct Case
    {
        const char* what;
        u32 at;    // where a count is overwritten, or 0
        u32 value; // with this count
        u32 limit; // end of the section
        u32 nodes; // nodes kept
    };
    const Case cases[] = {
        {"cut in the eighth node", 0, 0, 9 + 7 * 50 + 20, 7},
        {"node count past the data", 5, 0x08000000, 9 + 7 * 50 + 20, 7},
        {"node count and no nodes", 5, 0x08000000, 9, 0},
        {"ends after the nodes", 0, 0, 609, 12},
        {"cut in the columns", 0, 0, 609 + 4 + 12 + 5, 12},
        {"column count past the data", 609, 1000, 721, 12},
        {"cluster count past the data", 661, 1000, 721, 12},
        {"ends before the second cluster", 0, 0, 661 + 4 + 40, 12},
        {"cut in the second cluster", 0, 0, 715, 12},
    };
    for (const Case& c : cases)
    {
        File damaged;
        damaged.OpenForSave("/dev/null", true, 0);
        damaged.GetStream().AddData(c.limit, f.GetStream().GetData());
        if (c.at)
        {
            damaged.SetCursor(c.at);
            damaged << c.value;
        }
        damaged.SetCursor(0);
        Nav got;
        ASSERT_TRUE(got.Load(damaged)) << c.what;
        ASSERT_EQ(got.GetNodeCount(), c.nodes) << c.what;
        if (c.nodes == 12)
        {
            // Every node was read: the rebuilt tables are those stored.
            for (u32 i = 0; i < 12; ++i)
            {
                EXPECT_EQ(got.GetNode(i).iFlags, nav.GetNode(i).iFlags) << c.what;
                EXPECT_EQ(got.GetNode(i).iCluster, nav.GetNode(i).iCluster) << c.what;
                for (u32 s = 0; s < 8; ++s)
                    EXPECT_EQ(got.GetNode(i).aNeighbours[s], nav.GetNode(i).aNeighbours[s]) << c.what;
            }
            ASSERT_EQ(got.GetLookupCount(), 4u) << c.what;
            for (u32 i = 0; i < 4; ++i)
            {
                EXPECT_EQ(got.GetLookupAt(i).x, 0.5f * i) << c.what;
                EXPECT_EQ(got.GetLookupAt(i).iFirst, 3 * i) << c.what;
                EXPECT_EQ(got.GetLookupAt(i).iCount, 3u) << c.what;
            }
            ASSERT_EQ(got.GetClusterCount(), 2u) << c.what;
            EXPECT_EQ(got.GetClusterAt(0).aNodes.GetCount(), 9u) << c.what;
            ASSERT_EQ(got.GetClusterAt(1).aNodes.GetCount(), 3u) << c.what;
            EXPECT_EQ(got.GetClusterAt(1).aNodes[0], 9u) << c.what;
            EXPECT_EQ(got.FindNearestNodeInCluster(Vector3(1.5f, 5, 0.9f), 1), 11u) << c.what;
        }
        else if (c.nodes == 7)
        {
            // Nodes 0-6: columns 0 and 0.5 whole, (1, 0) alone. Links into
            // the lost nodes are emptied: (0.5, 0.5), the one inner node
            // of the grid, is now on the border too.
            for (u32 i = 0; i < 7; ++i)
            {
                EXPECT_EQ(got.GetNode(i).vPosition, nav.GetNode(i).vPosition) << c.what;
                EXPECT_NE(got.GetNode(i).iFlags & Nav::kNodeFlagBorder, 0) << c.what << " " << i;
                EXPECT_EQ(got.GetNode(i).iCluster, 0u) << c.what;
                for (u32 s = 0; s < 8; ++s)
                {
                    const u32 link = nav.GetNode(i).aNeighbours[s];
                    EXPECT_EQ(got.GetNode(i).aNeighbours[s], link < 7 ? link : kNone) << c.what;
                }
            }
            EXPECT_EQ(nav.GetNode(4).iFlags & Nav::kNodeFlagBorder, 0);
            ASSERT_EQ(got.GetLookupCount(), 3u) << c.what;
            EXPECT_EQ(got.GetLookupAt(2).x, 1.0f) << c.what;
            EXPECT_EQ(got.GetLookupAt(2).iFirst, 6u) << c.what;
            EXPECT_EQ(got.GetLookupAt(2).iCount, 1u) << c.what;
            ASSERT_EQ(got.GetClusterCount(), 1u) << c.what;
            EXPECT_EQ(got.GetClusterAt(0).aNodes.GetCount(), 7u) << c.what;
            EXPECT_EQ(got.FindNearestNode(Vector3(1.2f, 0, 0.2f)), 6u) << c.what;
            Array<u32> path;
            EXPECT_TRUE(got.FindPath(0, 6, path)) << c.what;
        }
        else
        {
            EXPECT_EQ(got.GetLookupCount(), 0u) << c.what;
            EXPECT_EQ(got.GetClusterCount(), 0u) << c.what;
        }
    }

    // An older section cut in its second node keeps the first, remeshed.
    File v5;
    v5.OpenForSave("/dev/null", true, 0);
    v5 << (u8)5 << 1.0f << (u32)2 << (u16)0 << Vector3(1, 0, 0);
    for (int s = 0; s < 8; ++s)
        v5 << (u32)7;
    v5 << (u16)0 << Vector3(0, 0, 0);
    v5.SetCursor(0);
    Nav old;
    ASSERT_TRUE(old.Load(v5));
    ASSERT_EQ(old.GetNodeCount(), 1u);
    EXPECT_EQ(old.GetNode(0).aNeighbours[3], kNone);
    EXPECT_EQ(old.GetLookupCount(), 1u);
    EXPECT_EQ(old.GetClusterCount(), 1u);
}

TEST(SceneNavigationManagerTest, PathCases)
{
    Nav corridor;
    BuildGrid(corridor, 5, 1, 1.0f, [](u32, u32) { return 0.0f; });
    Array<u32> path;
    ASSERT_TRUE(corridor.FindPath(0, 4, path));
    const u32 expected[] = {4, 3, 2, 1, 0};
    ASSERT_EQ(path.GetCount(), 5u);
    for (u32 i = 0; i < 5; ++i)
        EXPECT_EQ(path[i], expected[i]);

    Array<u32> kept;
    kept.Add(77);
    EXPECT_TRUE(corridor.FindPath(2, 2, kept)); // nothing appended
    ASSERT_TRUE(corridor.FindPath(2, 3, kept)); // goal, start after the old values
    ASSERT_EQ(kept.GetCount(), 3u);
    EXPECT_EQ(kept[0], 77u);
    EXPECT_EQ(kept[1], 3u);
    EXPECT_EQ(kept[2], 2u);
    EXPECT_FALSE(corridor.FindPath(0, 5, kept)); // indices are checked
    EXPECT_FALSE(corridor.FindPath(9, 0, kept));

    corridor.GetNode(2).iFlags |= Nav::kNodeFlagDisabled;
    Array<u32> cut;
    cut.Add(1);
    EXPECT_FALSE(corridor.FindPath(0, 4, cut));
    EXPECT_EQ(cut.GetCount(), 1u);
    // The start is expanded even when disabled.
    EXPECT_TRUE(corridor.FindPath(2, 3, cut));
}

TEST(SceneNavigationManagerTest, AStarAgreesWithDijkstraOnRandomGrids)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round)
    {
        const bool diagonals = round % 2 == 0;
        std::uniform_int_distribution<int> holes(0, 9), heights(0, 6);
        std::vector<float> h(16 * 12);
        for (float& y : h)
            y = holes(rng) == 0 ? NAN : (heights(rng) == 0 ? 1.5f : 0.0f); // height steps cut links
        Nav nav;
        BuildGrid(nav, 16, 12, 1.0f, [&](u32 x, u32 z) { return h[x * 12 + z]; });
        const u32 n = nav.GetNodeCount();
        if (!diagonals)
            for (u32 i = 0; i < n; ++i)
                for (u32 s = 4; s < 8; ++s)
                    nav.GetNode(i).aNeighbours[s] = kNone;
        std::uniform_int_distribution<u32> pick(0, n - 1);
        for (u32 i = 0; i < n / 8; ++i)
            nav.GetNode(pick(rng)).iFlags |= Nav::kNodeFlagDisabled;
        for (int q = 0; q < 10; ++q)
        {
            const u32 start = pick(rng), goal = pick(rng);
            const std::vector<float> cost = Dijkstra(nav, start, diagonals);
            const bool reachable = cost[goal] < 1e29f;
            Array<u32> path;
            const bool found = nav.FindPath(start, goal, path);
            ASSERT_EQ(found, reachable) << "round " << round << " " << start << "->" << goal;
            if (!found || start == goal)
                continue;
            ASSERT_EQ(path[0], goal);
            ASSERT_EQ(path.GetLast(), start);
            float total = 0.0f;
            for (u32 k = path.GetCount() - 1; k > 0; --k)
            {
                const Nav::Node& a = nav.GetNode(path[k]);
                u32 slot = 8;
                for (u32 s = 0; s < 8; ++s)
                    if (a.aNeighbours[s] == path[k - 1])
                        slot = s;
                ASSERT_LT(slot, 8u) << "each step is a link";
                EXPECT_EQ(nav.GetNode(path[k - 1]).iFlags & Nav::kNodeFlagDisabled, 0);
                total += slot < 4 ? 10.0f : 14.0f;
            }
            if (!diagonals)
                EXPECT_EQ(total, cost[goal]) << "round " << round;
        }
    }
}

TEST(SceneNavigationManagerTest, StampsWrapAfter125Searches)
{
    Nav nav;
    BuildGrid(nav, 6, 6, 1.0f, [](u32, u32) { return 0.0f; });
    Array<u32> first;
    ASSERT_TRUE(nav.FindPath(0, nav.GetNodeCount() - 1, first));
    for (int i = 0; i < 260; ++i)
    {
        // Searches 126 and 251 start by resetting every stamp.
        Array<u32> path;
        ASSERT_TRUE(nav.FindPath(0, nav.GetNodeCount() - 1, path)) << i;
        ASSERT_EQ(path.GetCount(), first.GetCount()) << i;
        for (u32 k = 0; k < path.GetCount(); ++k)
            EXPECT_EQ(path[k], first[k]) << i;
    }
}

namespace {

class SceneNavigationFileTest : public QovTest::KernelFixture
{
};

} // namespace

TEST_F(SceneNavigationFileTest, TheGridTravelsWithTheSceneFileAndItsCopies)
{
    SceneFactory* factory = Kernel::GetInstance()->GetSceneFactory();
    Scene* s = factory->GetScene(String("Walkable"));
    ASSERT_NE(s, nullptr);
    BuildGrid(*s->GetNavigationManager(), 5, 4, 0.5f, [](u32 x, u32 z) { return x == 4 ? 3.0f : 0.1f * z; });
    const u32 count = s->GetNavigationManager()->GetNodeCount();
    s->GetNavigationManager()->GetNode(1).iFlags |= Nav::kNodeFlagDisabled;

    Scene* copy = factory->GetScene(String("Copied"));
    ASSERT_TRUE(copy->Copy(*s));
    EXPECT_EQ(copy->GetNavigationManager()->GetNodeCount(), count);
    EXPECT_EQ(copy->GetNavigationManager()->GetClusterCount(), 2u);
    EXPECT_EQ(copy->GetNavigationManager()->GetPrecision(), 0.5f);
    copy->Release();

    ASSERT_TRUE(s->Save());
    s->Release();
    Scene* t = factory->GetScene(String("Walkable"));
    ASSERT_TRUE(t->Load());
    const Nav& nav = *t->GetNavigationManager();
    ASSERT_EQ(nav.GetNodeCount(), count);
    EXPECT_EQ(nav.GetPrecision(), 0.5f);
    EXPECT_EQ(nav.GetClusterCount(), 2u);
    EXPECT_EQ(nav.GetNode(1).iFlags & Nav::kNodeFlagDisabled, 0); // loading enables every node
    Array<u32> path;
    EXPECT_TRUE(const_cast<Nav&>(nav).FindPath(0, nav.GetNodeCount() - 5, path));
    t->Release();
}
