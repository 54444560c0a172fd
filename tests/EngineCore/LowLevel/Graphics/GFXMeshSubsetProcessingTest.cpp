// Subset geometry processing on small fixtures: the distance search,
// de-indexing, welding (any index order), flat, averaged and smoothed
// normals, tangent space with handedness, cubic mapping, degenerate
// triangles and levels of detail by edge collapse.
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "MeshTestGeometry.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

using namespace Halvane::EngineCore;
using namespace MeshTest;

namespace {

class GFXMeshSubsetProcessingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Warnings().clear();
        Log::SetWarningCallback(&RecordWarning);
    }
    void TearDown() override { Log::SetWarningCallback(nullptr); }

    static void Fill(GFXMeshSubset& s, const std::vector<Vertex>& v, const std::vector<u32>* indices = nullptr)
    {
        GFXVertexBuffer* vb = MakeVB(v);
        s.SetVB(vb);
        vb->Release();
        if (indices)
        {
            GFXIndexBuffer* ib = MakeIB(*indices, 4);
            s.SetIB(ib);
            ib->Release();
        }
    }
    static std::vector<Vertex> FromPositions(const std::vector<Vector3>& p, const Vector3& n = Vector3(0, 0, 1))
    {
        std::vector<Vertex> v(p.size());
        for (size_t i = 0; i < p.size(); ++i)
        {
            v[i].p = p[i];
            v[i].n = n;
            v[i].u = p[i].x;
            v[i].v = p[i].y;
        }
        return v;
    }
};

TEST_F(GFXMeshSubsetProcessingTest, DistanceSearchFindsEntriesWithinTheWindow)
{
    Array<GFXMeshSubsetIndexDist> sorted;
    const float d[] = {0.0f, 1.0f, 1.0005f, 1.002f, 3.0f};
    for (u32 i = 0; i < 5; ++i)
        sorted.Add(GFXMeshSubsetIndexDist{i + 10, d[i]});
    Array<u32> out;
    const struct
    {
        float value;
        std::vector<u32> expected;
    } rows[] = {{1.0f, {11, 12}}, {0.0f, {10}}, {3.0f, {14}}, {2.0f, {}}, {1.0012f, {12, 13}}};
    for (const auto& r : rows)
    {
        EXPECT_EQ(GFXMeshSubsetIndexDistArray_Find(out, sorted, r.value, 0.001f), !r.expected.empty()) << r.value;
        EXPECT_EQ(std::vector<u32>(out.begin(), out.end()), r.expected) << r.value;
    }
    Array<GFXMeshSubsetIndexDist> empty;
    EXPECT_FALSE(GFXMeshSubsetIndexDistArray_Find(out, empty, 0.0f, 0.001f));
}

TEST_F(GFXMeshSubsetProcessingTest, WeldingSharedCornersLeavesFourVerticesAndNarrowIndices)
{
    // Two triangles sharing the edge (1,0,0)-(0,1,0), six separate vertices.
    const std::vector<Vector3> p = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                                    Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 1, 0)};
    GFXMeshSubset s;
    Fill(s, FromPositions(p));
    ASSERT_TRUE(s.BuildIB());
    EXPECT_EQ(s.GetIB()->GetIndexSize(), 4);
    const std::vector<Vector3> before = TrianglePositions(s);
    ASSERT_TRUE(s.OptimizeIB());
    EXPECT_EQ(s.GetVB()->GetVertexCount(), 4u);
    EXPECT_EQ(s.GetIB()->GetIndexCount(), 6u);
    EXPECT_EQ(s.GetIB()->GetIndexSize(), 2);
    EXPECT_EQ(TrianglePositions(s), before);
}

// Two indices hold no triangle: the buffer keeps its 4-byte indices.
TEST_F(GFXMeshSubsetProcessingTest, TwoIndicesAreLeftAsTheyAre)
{
    const std::vector<Vector3> p = {Vector3(0, 0, 0), Vector3(0, 0, 0)};
    GFXMeshSubset s;
    Fill(s, FromPositions(p));
    ASSERT_TRUE(s.BuildIB());
    ASSERT_EQ(s.GetIB()->GetIndexCount(), 2u);
    ASSERT_EQ(s.GetIB()->GetIndexSize(), 4);
    ASSERT_TRUE(s.OptimizeIB());
    EXPECT_EQ(s.GetIB()->GetIndexSize(), 4);
    EXPECT_EQ(s.GetVB()->GetVertexCount(), 2u);
}

TEST_F(GFXMeshSubsetProcessingTest, WeldingWithOneIndexPerVertexSetsEntriesByPosition)
{
    // As many indices as vertices but not in vertex order; vertex 0 equals
    // vertex 3. The entries are taken to be in vertex order: i = 0 sets
    // entries 0 and 3 to 0, i = 1, 2, 4 set their own entry, i = 3 sets
    // entries 3 and 0 to 3; entry 5 keeps 0. Vertex 5 is then spare.
    const std::vector<Vector3> p = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                                    Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 2, 0)};
    const std::vector<u32> order = {1, 2, 3, 4, 5, 0};
    GFXMeshSubset s;
    Fill(s, FromPositions(p), &order);
    ASSERT_TRUE(s.OptimizeIB());
    EXPECT_EQ(s.GetVB()->GetVertexCount(), 5u);
    EXPECT_EQ(s.GetIB()->GetIndexSize(), 2);
    EXPECT_EQ(Indices(s.GetIB()), (std::vector<u32>{3, 1, 2, 3, 4, 0}));
}

TEST_F(GFXMeshSubsetProcessingTest, WeldingMergesAndOrdersAsWorkedOutByHand)
{
    // Vertex i takes every reference of each vertex that compares equal to
    // it, i running from the first vertex to the one before the last; the
    // used vertices then move down in their order. Worked out by hand:
    //
    // Shared edge as six vertices A B C C D A, indices 0..5 (as BuildIB makes
    // them): i=0 takes 5, i=2 takes 3, i=3 takes them back -> 0 1 3 3 4 0;
    // vertices 2 and 5 are spare -> 0 1 2 2 3 0 over A B C D.
    //
    // A chain of near positions (0.00008 apart; positions compare within
    // 0.0001): v1 (1,0,0) ~ v3 (1,0,0.00008) ~ v4 (1,0,0.00016), v1 ~ v6,
    // v3 ~ v6, but not v1 ~ v4 nor v4 ~ v6; v0 = v2, v5 = v7.
    // i=0 takes 2; i=1 takes 3 and 6 {1,3,6}; i=2 takes 0's {0,2}; i=3 takes
    // 1's and 4 {1,3,4,6}; i=4 takes 3's; i=5 takes 7; i=6 finds nothing left
    // under 1 or 3. So 0,2 -> 2; 1,3,4,6 -> 4; 5,7 -> 5, and the indices
    // 0 1 5 2 3 7 4 6 5 become 2 4 5 2 4 5 4 4 5; used 2, 4, 5 -> 0, 1, 2.
    const Vector3 A(0, 0, 0), B(1, 0, 0), C(0, 1, 0), D(1, 1, 0);
    const struct
    {
        const char* name;
        std::vector<Vector3> positions;
        std::vector<u32> indices; // empty: BuildIB's
        std::vector<u32> welded;
        std::vector<Vector3> kept;
    } rows[] = {
        {"shared edge", {A, B, C, C, D, A}, {}, {0, 1, 2, 2, 3, 0}, {A, B, C, D}},
        {"near chain",
         {A, B, A, Vector3(1, 0, 0.00008f), Vector3(1, 0, 0.00016f), C, B, C},
         {0, 1, 5, 2, 3, 7, 4, 6, 5},
         {0, 1, 2, 0, 1, 2, 1, 1, 2},
         {A, Vector3(1, 0, 0.00016f), C}},
        // A A' B with A' within the tolerance of A: i=0 sets entries 0 and 1
        // to 0, i=1 sets them to 1 -> 1 1 2; vertex 0 is spare -> 0 0 1. The
        // used A' moves to place 0, where A compares equal to it and stays.
        {"equal vertex kept in place", {A, Vector3(0.00005f, 0, 0), B}, {}, {0, 0, 1}, {A, B}},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        GFXMeshSubset s;
        if (r.indices.empty())
        {
            Fill(s, FromPositions(r.positions));
            ASSERT_TRUE(s.BuildIB());
        }
        else
            Fill(s, FromPositions(r.positions), &r.indices);
        ASSERT_TRUE(s.OptimizeIB());
        EXPECT_EQ(Indices(s.GetIB()), r.welded);
        EXPECT_EQ(s.GetIB()->GetIndexSize(), 2);
        const std::vector<Vector3> kept = Positions(s.GetVB());
        ASSERT_EQ(kept.size(), r.kept.size());
        for (size_t k = 0; k < kept.size(); ++k)
            EXPECT_TRUE(kept[k] == r.kept[k]) << "vertex " << k;
    }
}

TEST_F(GFXMeshSubsetProcessingTest, WeldingMatchesTheReferenceRewriteOnRandomMeshes)
{
    // The reference: for each vertex i but the last, every index naming a
    // vertex k that compares equal to i (distances from the box corner
    // within 0.001) is rewritten to i, index by index (with one index per
    // vertex, the index at position k instead); then each index is
    // lowered by the unused vertices below it. Positions on a coarse grid
    // with steps of 0.00006 make chains of near positions.
    std::mt19937 gen(5);
    for (int trial = 0; trial < 150; ++trial)
    {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const u32 count = 3 + gen() % 40;
        std::vector<Vertex> v(count);
        for (Vertex& c : v)
        {
            c.p = Vector3((f32)(gen() % 3) + (gen() % 4) * 0.00006f, (f32)(gen() % 2), (gen() % 4) * 0.00006f);
            c.n = Vector3(0, 1, 0);
            c.u = (gen() % 3) * 0.0006f;
        }
        std::vector<u32> indices(3 * (1 + gen() % 30));
        for (u32& x : indices)
            x = gen() % count;
        if (trial % 3 == 0)
        {
            indices.resize(count - count % 3);
            for (u32 k = 0; k < indices.size(); ++k)
                indices[k] = k;
        }

        Vector3 corner = v[0].p;
        for (const Vertex& c : v)
            corner = Vector3(std::min(corner.x, c.p.x), std::min(corner.y, c.p.y), std::min(corner.z, c.p.z));
        std::vector<f32> d(count);
        for (u32 k = 0; k < count; ++k)
            d[k] = (v[k].p - corner).Length();
        GFXVertexBuffer* vb = MakeVB(v);
        std::vector<u32> expected(indices);
        ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
        for (u32 i = 0; i + 1 < count; ++i)
            for (u32 k = 0; k < count; ++k)
                if (fabsf(d[k] - d[i]) < 0.001f && vb->Compare(i, k))
                {
                    if (expected.size() == count) // one index per vertex: by position
                        expected[k] = i;
                    else
                        for (u32& x : expected)
                            if (x == k)
                                x = i;
                }
        vb->Unlock();
        std::vector<u32> spareBelow(count + 1, 0);
        for (u32 k = 0; k < count; ++k)
            spareBelow[k + 1] = spareBelow[k] + (std::find(expected.begin(), expected.end(), k) == expected.end());
        for (u32& x : expected)
            x -= spareBelow[x];

        GFXMeshSubset s;
        s.SetVB(vb);
        vb->Release();
        GFXIndexBuffer* ib = MakeIB(indices, 4);
        s.SetIB(ib);
        ib->Release();
        ASSERT_TRUE(s.OptimizeIB());
        EXPECT_EQ(Indices(s.GetIB()), expected);
        EXPECT_EQ(s.GetVB()->GetVertexCount(), count - spareBelow[count]);
    }
}

TEST_F(GFXMeshSubsetProcessingTest, RemoveIBCopiesOneVertexPerIndex)
{
    const std::vector<Vector3> p = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(1, 1, 0)};
    const std::vector<u32> quad = {0, 1, 2, 2, 1, 3};
    GFXMeshSubset s;
    Fill(s, FromPositions(p), &quad);
    GFXIndexBuffer* lod = MakeIB({0, 1, 2});
    s.AddLOD(lod, 0.5f);
    lod->Release();
    const std::vector<Vector3> before = TrianglePositions(s);
    ASSERT_TRUE(s.RemoveIB());
    EXPECT_EQ(s.GetIB(), nullptr);
    EXPECT_FALSE(s.GetFlags() & (GFXMeshSubset::kFlagHasIB | GFXMeshSubset::kFlagHasLOD));
    EXPECT_EQ(Positions(s.GetVB()), before);
    EXPECT_FALSE(s.RemoveIB()); // nothing left to remove
}

TEST_F(GFXMeshSubsetProcessingTest, FlatNormalsOfAnIndexedCubeGiveTwentyFourVertices)
{
    std::vector<Vector3> corners;
    for (u32 i = 0; i < 8; ++i)
        corners.push_back(Vector3((float)(i & 1), (float)((i >> 1) & 1), (float)((i >> 2) & 1)));
    // Counter-clockwise seen from outside.
    const std::vector<u32> faces = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                    2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    GFXMeshSubset s;
    Fill(s, FromPositions(corners, Vector3(0, 0, 0)), &faces);
    ASSERT_TRUE(s.ComputeNormals());
    ASSERT_NE(s.GetIB(), nullptr);
    EXPECT_EQ(s.GetVB()->GetVertexCount(), 24u);
    EXPECT_EQ(s.GetIB()->GetIndexCount(), 36u);
    const std::vector<Vector3> p = Positions(s.GetVB());
    const std::vector<Vector3> n = Normals(s.GetVB());
    for (u32 i = 0; i < 24; ++i)
    {
        // Each normal is a unit axis pointing away from the centre.
        EXPECT_NEAR(n[i].Length(), 1.0f, 1e-5f);
        EXPECT_GT(n[i].Dot(p[i] - Vector3(0.5f, 0.5f, 0.5f)), 0.0f) << i;
    }

    GFXMeshSubset lines;
    Fill(lines, FromPositions(corners));
    lines.SetPrimitiveType(GFXMeshSubset::kPrimitiveTypeLineList);
    EXPECT_FALSE(lines.ComputeNormals());
}

// Two triangles folded along the shared edge (0,0,0)-(0,1,0), as six
// separate vertices: one in the plane z = 0, one in the plane x = 0.
std::vector<Vector3> Fold()
{
    return {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
            Vector3(0, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
}

TEST_F(GFXMeshSubsetProcessingTest, AveragedNormalsMeetAtSharedPositions)
{
    GFXMeshSubset s;
    Fill(s, FromPositions(Fold()));
    ASSERT_TRUE(s.ComputeAverageNormals());
    const std::vector<Vector3> n = Normals(s.GetVB());
    const Vector3 shared = Vector3(1, 0, 1) * (1.0f / sqrtf(2.0f));
    EXPECT_TRUE(Near(n[0], shared));
    EXPECT_TRUE(Near(n[3], shared));
    EXPECT_TRUE(Near(n[2], shared));
    EXPECT_TRUE(Near(n[1], Vector3(0, 0, 1)));
    EXPECT_TRUE(Near(n[5], Vector3(1, 0, 0)));

    // AverageNormals averages the normals already there, measuring from the
    // box the subset holds (one far from the geometry here), which it keeps.
    GFXMeshSubset t;
    std::vector<Vertex> v = FromPositions(Fold());
    for (u32 i = 3; i < 6; ++i)
        v[i].n = Vector3(1, 0, 0);
    Fill(t, v);
    const Box held(Vector3(-50, -60, -70), Vector3(80, 90, 100));
    t.SetBoundingBox(held);
    ASSERT_TRUE(t.AverageNormals());
    const std::vector<Vector3> m = Normals(t.GetVB());
    EXPECT_TRUE(Near(m[0], shared));
    EXPECT_TRUE(Near(m[1], Vector3(0, 0, 1)));
    EXPECT_EQ(t.GetBoundingBox().min, held.min);
    EXPECT_EQ(t.GetBoundingBox().max, held.max);
}

TEST_F(GFXMeshSubsetProcessingTest, SmoothNormalsJoinOnlyWithinTheAngle)
{
    std::vector<Vertex> v = FromPositions(Fold());
    for (u32 i = 3; i < 6; ++i)
        v[i].n = Vector3(1, 0, 0);
    const Vector3 shared = Vector3(1, 0, 1) * (1.0f / sqrtf(2.0f));
    const struct
    {
        float angle;
        Vector3 corner0;
    } rows[] = {{0.0f, Vector3(0, 0, 1)}, {0.5f, Vector3(0, 0, 1)}, {(float)M_PI, shared}};
    for (const auto& r : rows)
    {
        GFXMeshSubset s;
        Fill(s, v);
        ASSERT_TRUE(s.SmoothNormals(r.angle));
        const std::vector<Vector3> n = Normals(s.GetVB());
        EXPECT_TRUE(Near(n[0], r.corner0)) << r.angle;
        EXPECT_TRUE(Near(n[1], Vector3(0, 0, 1))) << r.angle;
    }
}

TEST_F(GFXMeshSubsetProcessingTest, TangentSpaceFollowsTheTextureWithHandedness)
{
    struct Row
    {
        const char* what;
        float uSign;
        bool sameUV;
        Vector3 tangent;
        float handedness;
    } rows[] = {{"u along x", 1.0f, false, Vector3(1, 0, 0), 1.0f},
                {"mirrored u", -1.0f, false, Vector3(-1, 0, 0), -1.0f},
                {"equal coordinates", 1.0f, true, Vector3(0, 0, 0), 1.0f}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        std::vector<Vertex> v = FromPositions({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)});
        for (Vertex& x : v)
        {
            x.u = r.sameUV ? 0.5f : x.p.x * r.uSign;
            x.v = r.sameUV ? 0.5f : x.p.y;
        }
        GFXMeshSubset s;
        Fill(s, v);
        ASSERT_TRUE(s.BuildTangentSpace());
        ASSERT_NE(s.GetTangentVB(), nullptr);
        EXPECT_TRUE(s.GetFlags() & GFXMeshSubset::kFlagHasTangentSpace);
        ASSERT_EQ(s.GetTangentVB()->GetVertexCount(), 3u);
        ASSERT_TRUE(s.GetTangentVB()->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
        for (u32 i = 0; i < 3; ++i)
        {
            const float* t = s.GetTangentVB()->GetLockedFloats(i, GFXVertexBuffer::kComponentTangent);
            EXPECT_TRUE(Near(Vector3(t[0], t[1], t[2]), r.tangent)) << i;
            EXPECT_EQ(t[3], r.handedness) << i;
        }
        s.GetTangentVB()->Unlock();
    }

    // Triangles that cannot be read (an index buffer without indices): the
    // stream stays zero-filled and unflagged, and the answer is false.
    GFXMeshSubset unread;
    Fill(unread, FromPositions({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)}));
    GFXIndexBuffer* empty = MakeIB({});
    unread.SetIB(empty);
    empty->Release();
    EXPECT_FALSE(unread.BuildTangentSpace());
    EXPECT_FALSE(unread.GetFlags() & GFXMeshSubset::kFlagHasTangentSpace);
    ASSERT_NE(unread.GetTangentVB(), nullptr);
    EXPECT_EQ(Bytes(unread.GetTangentVB()), std::vector<u8>(3 * 16, 0));

    GFXMeshSubset s;
    const Vector3 t = s.CalculateTangentSpaceVector(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), 0, 0, 1, 0,
                                                    0, 1);
    EXPECT_NEAR(fabsf(t.x), 1.0f, 1e-5f);
}

TEST_F(GFXMeshSubsetProcessingTest, CubicMappingProjectsOnTheDominantAxis)
{
    const struct
    {
        Vector3 normal;
        float u, v; // of the corner (1, 2, 3) with scale 2
    } rows[] = {{Vector3(1, 0, 0), 4, 6}, {Vector3(0, -1, 0), 2, 6}, {Vector3(0, 0, 1), 2, 4},
                {Vector3(1, 1, 0), 2, 6}};
    for (const auto& r : rows)
    {
        GFXMeshSubset s;
        Fill(s, FromPositions({Vector3(1, 2, 3), Vector3(1, 5, 3), Vector3(1, 2, 7)}, r.normal));
        ASSERT_TRUE(s.ComputeTexCoordsCubic(2.0f));
        ASSERT_TRUE(s.GetVB()->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
        const float* uv = s.GetVB()->GetLockedFloats(0, GFXVertexBuffer::kComponentTexCoord0);
        EXPECT_EQ(uv[0], r.u);
        EXPECT_EQ(uv[1], r.v);
        s.GetVB()->Unlock();
    }
    GFXMeshSubset none;
    EXPECT_FALSE(none.ComputeTexCoordsCubic(1.0f));
}

TEST_F(GFXMeshSubsetProcessingTest, DegenerateTrianglesAreFound)
{
    GFXMeshSubset s;
    Fill(s, FromPositions({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(2, 0, 0)}));
    GFXIndexBuffer* good = MakeIB({0, 1, 2});
    s.SetIB(good);
    good->Release();
    EXPECT_FALSE(s.CheckNullAreaPolygons());
    EXPECT_TRUE(s.GetFlags() & GFXMeshSubset::kFlagNoNullAreaPolygon);
    GFXIndexBuffer* flat = MakeIB({0, 1, 2, 0, 1, 3}); // three points on the x axis
    s.SetIB(flat);
    flat->Release();
    EXPECT_TRUE(s.CheckNullAreaPolygons());
    EXPECT_FALSE(s.GetFlags() & GFXMeshSubset::kFlagNoNullAreaPolygon);
}

// A flat grid of n x n quads (shared vertices), normals +z.
void Grid(GFXMeshSubset& s, u32 n)
{
    std::vector<Vector3> p;
    for (u32 y = 0; y <= n; ++y)
        for (u32 x = 0; x <= n; ++x)
            p.push_back(Vector3((float)x, (float)y, 0));
    std::vector<u32> idx;
    for (u32 y = 0; y < n; ++y)
        for (u32 x = 0; x < n; ++x)
        {
            const u32 a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            idx.insert(idx.end(), {a, b, d, a, d, c});
        }
    std::vector<Vertex> v(p.size());
    for (size_t i = 0; i < p.size(); ++i)
    {
        v[i].p = p[i];
        v[i].n = Vector3(0, 0, 1);
    }
    GFXVertexBuffer* vb = MakeVB(v);
    s.SetVB(vb);
    vb->Release();
    GFXIndexBuffer* ib = MakeIB(idx, 4);
    s.SetIB(ib);
    ib->Release();
    s.ComputeBoundingBox();
}

TEST_F(GFXMeshSubsetProcessingTest, CollapsibleEdgesSpareTheBorder)
{
    GFXMeshSubset single;
    Fill(single, FromPositions({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)}));
    single.BuildIB();
    Array<GFXMeshSubset::GFXLODEdge> edges;
    Array<u32> border;
    EXPECT_FALSE(single.FindCollapsableEdgeList(edges, border));
    EXPECT_EQ(border.GetCount(), 3u);

    GFXMeshSubset grid;
    Grid(grid, 2);
    ASSERT_TRUE(grid.FindCollapsableEdgeList(edges, border));
    EXPECT_EQ(border.GetCount(), 8u); // every vertex but the centre
    std::set<std::pair<u32, u32>> seen;
    for (const GFXMeshSubset::GFXLODEdge& e : edges)
    {
        // Only the centre (4) moves; each edge once in either direction.
        EXPECT_EQ(e.iFirst, 4u);
        EXPECT_TRUE(seen.insert({std::min(e.iFirst, e.iSecond), std::max(e.iFirst, e.iSecond)}).second);
    }
}

// The collapse scores each edge 1 - length / box diagonal + 2 x the dot of
// its normals; the first of equal scores wins. Edge (0, 1) has length 1 and
// crossed normals, edge (2, 3) length 3 and equal normals. With the box
// (0,0,0)-(3,4,0), diagonal 5: 0.8 against 2.4, so 2 moves onto 3. With a
// box never computed (diagonal 0) every score is minus infinity and the
// first edge goes: 0 moves onto 1.
TEST_F(GFXMeshSubsetProcessingTest, CollapseTakesTheBestScoredEdge)
{
    const struct
    {
        bool computeBox;
        std::vector<u32> indices;
        std::vector<u32> removed;
    } rows[] = {{true, {0, 1, 3}, {1}}, {false, {2, 3, 1}, {0}}};
    for (const auto& r : rows)
    {
        std::vector<Vertex> v =
            FromPositions({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 4, 0), Vector3(3, 4, 0)});
        v[1].n = Vector3(1, 0, 0);
        GFXMeshSubset s;
        Fill(s, v);
        if (r.computeBox)
            s.ComputeBoundingBox();
        Array<GFXMeshSubset::GFXLODEdge> edges;
        GFXMeshSubset::GFXLODEdge e;
        e.iFirst = 0, e.iSecond = 1;
        edges.Add(e);
        e.iFirst = 2, e.iSecond = 3;
        edges.Add(e);
        Array<u32> border, indices, removed;
        for (u32 i : {0u, 1u, 2u, 2u, 3u, 0u})
            indices.Add(i);
        ASSERT_TRUE(s.GetVB()->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone));
        EXPECT_TRUE(s.CollapseEdge(edges, border, indices, s.GetVB(), removed)) << r.computeBox;
        s.GetVB()->Unlock();
        EXPECT_EQ(std::vector<u32>(indices.begin(), indices.end()), r.indices) << r.computeBox;
        EXPECT_EQ(std::vector<u32>(removed.begin(), removed.end()), r.removed) << r.computeBox;
    }
}

TEST_F(GFXMeshSubsetProcessingTest, GenerateLODAddsAReducedLevel)
{
    const struct
    {
        float ratio;
        u32 maxTriangles;
    } rows[] = {{1.0f, 30}, {0.5f, 30}};
    for (const auto& r : rows)
    {
        GFXMeshSubset s;
        Grid(s, 4); // 32 triangles
        s.GenerateLOD(0.3f, r.ratio);
        ASSERT_EQ(s.GetLODCount(), 1u) << r.ratio;
        EXPECT_EQ(s.GetLODInfo(0).fThreshold, 0.3f);
        const std::vector<u32> reduced = Indices(s.GetLODInfo(0).pIB);
        EXPECT_EQ(reduced.size() % 3, 0u);
        // At least one collapse, even when keeping every triangle was asked.
        EXPECT_LE(reduced.size() / 3, r.maxTriangles) << r.ratio;
        EXPECT_EQ(s.GetLODInfo(0).pIB->GetIndexSize(), 2);
        for (u32 i : reduced)
            EXPECT_LT(i, 25u);
    }
}

TEST_F(GFXMeshSubsetProcessingTest, AppendedGeometryKeepsItsFacingAndUnitNormals)
{
    const struct
    {
        const char* what;
        bool indexed;
        Vector3 scale;
    } rows[] = {{"indexed, mirrored", true, Vector3(-1, 1, 1)},
                {"not indexed, mirrored", false, Vector3(-1, 1, 1)},
                {"indexed, scaled", true, Vector3(2, 2, 2)},
                {"not indexed, moved", false, Vector3(1, 1, 1)}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        // A triangle facing +z (counter-clockwise seen from +z).
        GFXMeshSubset source;
        const std::vector<u32> order = {0, 1, 2};
        Fill(source, FromPositions({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)}),
             r.indexed ? &order : nullptr);
        Matrix44 m;
        m.Scale(r.scale);
        m.Translate(Vector3(0, 0, 5));

        GFXMeshSubset merged;
        ASSERT_TRUE(merged.AppendGeometry(source.GetVB(), source.GetIB(), Matrix44()));
        ASSERT_TRUE(merged.AppendGeometry(source.GetVB(), source.GetIB(), m));
        EXPECT_EQ(merged.GetVB()->GetVertexCount(), 6u);
        EXPECT_EQ(merged.GetIB() != nullptr, r.indexed);
        const std::vector<Vector3> corners = TrianglePositions(merged);
        ASSERT_EQ(corners.size(), 6u);
        if (r.indexed)
        {
            const std::vector<u32> idx = Indices(merged.GetIB());
            EXPECT_EQ(std::set<u32>(idx.begin() + 3, idx.end()), std::set<u32>({3, 4, 5}));
        }
        for (u32 t = 0; t < 2; ++t)
        {
            const Vector3 n = (corners[t * 3 + 1] - corners[t * 3]).Cross(corners[t * 3 + 2] - corners[t * 3]);
            EXPECT_GT(n.z, 0.0f) << t;
        }
        EXPECT_EQ(corners[3].z, m.TransformVector44(Vector3(0, 0, 0)).z);
        for (const Vector3& n : Normals(merged.GetVB()))
            EXPECT_NEAR(n.Length(), 1.0f, 1e-5f);
    }
}

} // namespace
