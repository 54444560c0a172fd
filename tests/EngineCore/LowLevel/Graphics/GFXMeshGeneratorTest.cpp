// The mesh generator: vertices written per shape and the side every
// triangle faces, as one table over the shapes; the plane's cells, the
// cylinder's side directions and the cone's rings.
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "MeshTestGeometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

using namespace Halvane::EngineCore;
using namespace MeshTest;

namespace {

enum Facing
{
    kNoTriangles, // lines
    kOutwards,    // away from the reference point
    kAlong        // towards the reference direction
};

struct ShapeCase
{
    const char* name;
    std::function<bool(GFXMeshGenerator*, GFXMeshSubset*)> generate;
    u32 vertices; // written; for a finished subset the index count keeps it
    GFXMeshSubset::PrimitiveType primitive;
    bool finished; // indexed
    Facing facing;
    Vector3 reference;
};

const Vector3 kUp(0.0f, 1.0f, 0.0f);

// The triangles' front sides as the generator meant them: (b - a) x (c - a)
// points out of the shape (or along the reference direction). Degenerate
// triangles (the sphere's poles) have no side.
void ExpectFacing(const ShapeCase& c, GFXMeshSubset& subset)
{
    const std::vector<Vector3> corners = TrianglePositions(subset);
    ASSERT_EQ(corners.size() % 3, 0u) << c.name;
    u32 checked = 0;
    for (size_t t = 0; t + 2 < corners.size(); t += 3)
    {
        const Vector3 &a = corners[t], &b = corners[t + 1], &d = corners[t + 2];
        const Vector3 n = (b - a).Cross(d - a);
        if (n.Length() < 1e-6f)
            continue;
        const Vector3 towards = c.facing == kOutwards ? (a + b + d) / 3.0f - c.reference : c.reference;
        EXPECT_GT(n.Dot(towards), 0.0f) << c.name << " triangle " << t / 3;
        ++checked;
    }
    EXPECT_GT(checked, 0u) << c.name;
}

TEST(GFXMeshGeneratorTest, VertexCountsPrimitivesAndFrontsOfEveryShape)
{
    const Vector3 centre(1.0f, -2.0f, 0.5f);
    const ShapeCase cases[] = {
        {"line", [](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateLine(s, 0.0f); }, 2,
         GFXMeshSubset::kPrimitiveTypeLineList, false, kNoTriangles, Vector3()},
        {"box corners",
         [&](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateBoxCorners(s, Vector3(2, 4, 6), centre); },
         48, GFXMeshSubset::kPrimitiveTypeLineList, false, kNoTriangles, Vector3()},
        {"circle", [](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateCircle(s, 2.0f); }, 33,
         GFXMeshSubset::kPrimitiveTypeLineStrip, false, kNoTriangles, Vector3()},
        {"box", [&](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateBox(s, Vector3(2, 4, 6), centre); },
         36, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kOutwards, centre},
        {"disk", [](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateDisk(s, 3.0f); }, 96,
         GFXMeshSubset::kPrimitiveTypeTriangleList, true, kAlong, Vector3(0, 0, 1)},
        {"sphere 4",
         [&](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateSphere(s, centre, 2.0f, 4); }, 96,
         GFXMeshSubset::kPrimitiveTypeTriangleList, true, kOutwards, centre},
        {"sphere 7",
         [&](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateSphere(s, centre, 1.0f, 7); }, 294,
         GFXMeshSubset::kPrimitiveTypeTriangleList, true, kOutwards, centre},
        {"plane 2.5 x 1",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GeneratePlane(s, Vector3(), Vector3(1, 0, 0), Vector3(0, 1, 0), 2.5f, 1.0f, 1.0f);
         },
         36, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kAlong, Vector3(0, 0, 1)},
        {"plane cell limited",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GeneratePlane(s, Vector3(), Vector3(0, 0, 3), Vector3(2, 0, 0), 2.0f, 1.0f, 5.0f);
         },
         24, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kAlong, Vector3(0, 1, 0)},
        {"cylinder caps",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GenerateCylinder(s, 1.0f, 2.0f, kUp, Vector3(), 4, 2, true, true);
         },
         72, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kOutwards, Vector3(0, 1, 0)},
        {"cylinder open",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GenerateCylinder(s, 1.0f, 2.0f, kUp, Vector3(), 4, 2, false, false);
         },
         48, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kOutwards, Vector3(0, 1, 0)},
        {"cylinder tilted",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GenerateCylinder(s, 1.0f, 4.0f, Vector3(1, 0, 0), Vector3(-2, 0, 0), 9, 3, true, true);
         },
         6 * 9 * 3 + 2 * 3 * 9, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kOutwards, Vector3()},
        {"cone",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GenerateCone(s, 1.0f, 2.0f, kUp, Vector3(), 8, 3, true);
         },
         3 * 8 + 6 * 8 * 2 + 3 * 8, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kOutwards, Vector3(0, 0.5f, 0)},
        {"cone one ring",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GenerateCone(s, 1.0f, 2.0f, Vector3(0, 0, -1), Vector3(), 6, 1, false);
         },
         18, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kOutwards, Vector3(0, 0, -0.5f)},
    };
    GFXMeshGenerator* g = GFXMeshGenerator::GetInstance();
    ASSERT_NE(g, nullptr);
    for (const ShapeCase& c : cases)
    {
        GFXMeshSubset subset;
        ASSERT_TRUE(c.generate(g, &subset)) << c.name;
        ASSERT_NE(subset.GetVB(), nullptr) << c.name;
        EXPECT_EQ(subset.GetVB()->GetVertexFormat(), GFXVertexBuffer::kVertexFormatV1N1T1) << c.name;
        EXPECT_EQ(subset.GetVB()->GetRefCount(), 1u) << c.name; // the subset's only
        EXPECT_EQ(subset.GetPrimitiveType(), c.primitive) << c.name;
        if (c.finished)
        {
            ASSERT_NE(subset.GetIB(), nullptr) << c.name;
            EXPECT_EQ(subset.GetIB()->GetIndexCount(), c.vertices) << c.name;
            EXPECT_LE(subset.GetVB()->GetVertexCount(), c.vertices) << c.name; // welded
        }
        else
        {
            EXPECT_EQ(subset.GetIB(), nullptr) << c.name;
            EXPECT_EQ(subset.GetVB()->GetVertexCount(), c.vertices) << c.name;
        }
        if (c.facing != kNoTriangles)
            ExpectFacing(c, subset);
    }
    EXPECT_FALSE(g->GenerateBox(nullptr, Vector3(1, 1, 1), Vector3()));
}

TEST(GFXMeshGeneratorTest, ShapesLieWhereTheirArgumentsPutThem)
{
    GFXMeshGenerator* g = GFXMeshGenerator::GetInstance();

    // A tilted axis: the side directions are not normalised, so with
    // |axis.y| > 0.5 the rim lies sqrt(1 - a.z^2) = 0.8 from the axis.
    GFXMeshSubset tilted;
    const Vector3 axis(0.0f, 0.8f, 0.6f);
    ASSERT_TRUE(g->GenerateCylinder(&tilted, 1.0f, 1.0f, axis, Vector3(), 6, 1, false, false));
    for (const Vector3& p : Positions(tilted.GetVB()))
    {
        const Vector3 off = p - axis * p.Dot(axis);
        EXPECT_NEAR(off.Length(), 0.8f, 1e-4f);
    }

    // The box spans size around its centre; box corners end a quarter of
    // the size in from each corner.
    GFXMeshSubset box;
    ASSERT_TRUE(g->GenerateBox(&box, Vector3(2, 4, 6), Vector3(1, 1, 1)));
    Vector3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (const Vector3& p : Positions(box.GetVB()))
    {
        lo = Vector3(fminf(lo.x, p.x), fminf(lo.y, p.y), fminf(lo.z, p.z));
        hi = Vector3(fmaxf(hi.x, p.x), fmaxf(hi.y, p.y), fmaxf(hi.z, p.z));
    }
    EXPECT_TRUE(Near(lo, Vector3(0, -1, -2)));
    EXPECT_TRUE(Near(hi, Vector3(2, 3, 4)));
    GFXMeshSubset ticks;
    ASSERT_TRUE(g->GenerateBoxCorners(&ticks, Vector3(4, 4, 4), Vector3()));
    const std::vector<Vector3> t = Positions(ticks.GetVB());
    EXPECT_TRUE(Near(t[0], Vector3(2, 2, 2)));
    EXPECT_TRUE(Near(t[1], Vector3(1, 2, 2)));
    EXPECT_TRUE(Near(t[5], Vector3(2, 2, 1)));
    EXPECT_TRUE(Near(t[47], Vector3(-2, -2, -1)));

    // The sphere's points are at the radius; the circle closes on itself.
    GFXMeshSubset sphere;
    ASSERT_TRUE(g->GenerateSphere(&sphere, Vector3(0, 5, 0), 2.0f, 5));
    for (const Vector3& p : Positions(sphere.GetVB()))
        EXPECT_NEAR((p - Vector3(0, 5, 0)).Length(), 2.0f, 1e-4f);
    GFXMeshSubset circle;
    ASSERT_TRUE(g->GenerateCircle(&circle, 3.0f));
    const std::vector<Vector3> c = Positions(circle.GetVB());
    EXPECT_TRUE(Near(c.front(), c.back()));
    EXPECT_TRUE(Near(c[8], Vector3(0, 3, 0)));
}

// No sides or no rings. A shape whose vertex count is 0 gets an empty
// buffer, whose lock fails: the subset keeps it and the call succeeds. A
// cone of no ring without its cap has fewer than no vertices, and a capped
// cylinder of no ring would put its rims at 0 / 0 of the height: refused.
TEST(GFXMeshGeneratorTest, NoSidesOrNoRings)
{
    const struct
    {
        const char* name;
        std::function<bool(GFXMeshGenerator*, GFXMeshSubset*)> generate;
        bool made;
    } cases[] = {
        {"sphere n 0", [](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateSphere(s, Vector3(), 1, 0); },
         true},
        {"cylinder n 0",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GenerateCylinder(s, 1, 1, kUp, Vector3(), 0, 2, true, true);
         },
         true},
        {"cylinder m 0 open",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GenerateCylinder(s, 1, 1, kUp, Vector3(), 4, 0, false, false);
         },
         true},
        {"cylinder m 0 capped",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) {
             return g->GenerateCylinder(s, 1, 1, kUp, Vector3(), 4, 0, false, true);
         },
         false},
        {"cone n 0",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateCone(s, 1, 1, kUp, Vector3(), 0, 3, false); },
         true},
        {"cone m 0 capped",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateCone(s, 1, 1, kUp, Vector3(), 4, 0, true); },
         true},
        {"cone m 0 open",
         [](GFXMeshGenerator* g, GFXMeshSubset* s) { return g->GenerateCone(s, 1, 1, kUp, Vector3(), 4, 0, false); },
         false},
    };
    GFXMeshGenerator* g = GFXMeshGenerator::GetInstance();
    Log::SetWarningCallback(&RecordWarning);
    for (const auto& c : cases)
    {
        Warnings().clear();
        GFXMeshSubset subset;
        EXPECT_EQ(c.generate(g, &subset), c.made) << c.name;
        if (!c.made)
        {
            EXPECT_EQ(subset.GetVB(), nullptr) << c.name;
            continue;
        }
        ASSERT_NE(subset.GetVB(), nullptr) << c.name;
        EXPECT_EQ(subset.GetVB()->GetVertexCount(), 0u) << c.name;
        EXPECT_EQ(subset.GetVB()->GetVertexFormat(), GFXVertexBuffer::kVertexFormatV1N1T1) << c.name;
        EXPECT_TRUE(Warned("Locking an empty vertex buffer")) << c.name;
    }
    Log::SetWarningCallback(nullptr);
}

// A null axis normalises to the null vector: a cylinder or cone on it lies
// on its base point, a plane on a null U axis collapses onto V. A plane
// whose sides are both negative is the mirrored plane; only sides of
// opposite signs, or a cell of 0, have no cell count.
TEST(GFXMeshGeneratorTest, NullAxesAndNegativeSides)
{
    GFXMeshGenerator* g = GFXMeshGenerator::GetInstance();
    const Vector3 base(1, 2, 3);
    GFXMeshSubset cylinder, cone;
    ASSERT_TRUE(g->GenerateCylinder(&cylinder, 1.0f, 2.0f, Vector3(), base, 4, 1, true, true));
    ASSERT_TRUE(g->GenerateCone(&cone, 1.0f, 2.0f, Vector3(0, 1e-6f, 0), base, 4, 2, true));
    for (GFXMeshSubset* s : {&cylinder, &cone})
        for (const Vector3& p : Positions(s->GetVB()))
            EXPECT_TRUE(Near(p, base));

    GFXMeshSubset flat;
    ASSERT_TRUE(g->GeneratePlane(&flat, Vector3(), Vector3(), Vector3(0, 2, 0), 2.0f, 2.0f, 1.0f));
    for (const Vector3& p : Positions(flat.GetVB()))
    {
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.z, 0.0f);
        EXPECT_LE(fabsf(p.y), 1.0f);
    }

    // Sides -2 x -2, cell 1: the cell becomes -2, one cell of four
    // triangles spanning -1..1 on both axes, still facing U x V.
    GFXMeshSubset mirrored;
    ASSERT_TRUE(g->GeneratePlane(&mirrored, Vector3(), Vector3(1, 0, 0), Vector3(0, 1, 0), -2.0f, -2.0f, 1.0f));
    ASSERT_NE(mirrored.GetIB(), nullptr);
    EXPECT_EQ(mirrored.GetIB()->GetIndexCount(), 12u);
    Vector3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (const Vector3& p : Positions(mirrored.GetVB()))
    {
        lo = Vector3(fminf(lo.x, p.x), fminf(lo.y, p.y), fminf(lo.z, p.z));
        hi = Vector3(fmaxf(hi.x, p.x), fmaxf(hi.y, p.y), fmaxf(hi.z, p.z));
    }
    EXPECT_TRUE(Near(lo, Vector3(-1, -1, 0)));
    EXPECT_TRUE(Near(hi, Vector3(1, 1, 0)));
    const std::vector<Vector3> t = TrianglePositions(mirrored);
    for (size_t k = 0; k + 2 < t.size(); k += 3)
        EXPECT_GT((t[k + 1] - t[k]).Cross(t[k + 2] - t[k]).z, 0.0f) << k / 3;

    GFXMeshSubset refused;
    EXPECT_FALSE(g->GeneratePlane(&refused, Vector3(), Vector3(1, 0, 0), Vector3(0, 1, 0), 1.0f, -1.0f, 1.0f));
    EXPECT_FALSE(g->GeneratePlane(&refused, Vector3(), Vector3(1, 0, 0), Vector3(0, 1, 0), 1.0f, 1.0f, 0.0f));
    EXPECT_EQ(refused.GetVB(), nullptr);
}

// Shapes made as new subsets of a mesh.
TEST(GFXMeshGeneratorTest, MeshShapesAddTheirSubsets)
{
    GFXMeshGenerator* g = GFXMeshGenerator::GetInstance();
    GFXMesh* mesh = nullptr;
    ASSERT_TRUE(GFXMesh::Create(mesh));

    // The sky cube: six faces of two triangles, seen from inside.
    ASSERT_TRUE(g->GenerateVRCube(mesh, Vector3(10, 10, 10)));
    ASSERT_EQ(mesh->GetSubsetCount(), 6u);
    for (u32 i = 0; i < 6; ++i)
    {
        GFXMeshSubset& s = *mesh->GetSubset(i);
        ASSERT_NE(s.GetIB(), nullptr);
        EXPECT_EQ(s.GetIB()->GetIndexCount(), 6u);
        // Seen from inside: every front faces the centre.
        const std::vector<Vector3> corners = TrianglePositions(s);
        for (size_t t = 0; t + 2 < corners.size(); t += 3)
        {
            const Vector3 n = (corners[t + 1] - corners[t]).Cross(corners[t + 2] - corners[t]);
            EXPECT_LT(n.Dot(corners[t]), 0.0f) << "face " << i;
        }
        for (const Vector3& p : Positions(s.GetVB()))
            EXPECT_NEAR(fmaxf(fabsf(p.x), fmaxf(fabsf(p.y), fabsf(p.z))), 5.0f, 1e-5f);
    }

    // A 3 x 2 height map in tiles of 2: two tiles of 2 x 2 and 1 x 2
    // samples, 24 and 12 vertices, facing up.
    const u8 samples[6] = {0, 10, 20, 30, 40, 50};
    ASSERT_TRUE(g->GenerateHeightMap(mesh, Vector3(1, 0.1f, 1), 3, 2, samples, 2));
    ASSERT_EQ(mesh->GetSubsetCount(), 8u);
    EXPECT_EQ(mesh->GetSubset(6)->GetIB()->GetIndexCount(), 24u);
    EXPECT_EQ(mesh->GetSubset(7)->GetIB()->GetIndexCount(), 12u);
    EXPECT_EQ(g->GetProgressTotal(), 6u);
    EXPECT_EQ(g->GetProgressValue(), 10u); // six quads, four finishing steps
    const ShapeCase up = {"height map", nullptr, 0, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kAlong,
                          Vector3(0, 1, 0)};
    ExpectFacing(up, *mesh->GetSubset(6));
    ExpectFacing(up, *mesh->GetSubset(7));
    EXPECT_FALSE(g->GenerateHeightMap(mesh, Vector3(1, 1, 1), 3, 2, nullptr, 2));
    EXPECT_FALSE(g->GenerateHeightMap(mesh, Vector3(1, 1, 1), 3, 2, samples, 0));

    // Quad, perspective-correction plane and camera gizmo.
    ASSERT_TRUE(g->GenerateQuad(mesh));
    ASSERT_TRUE(g->GeneratePerspectiveCorrectionPlane(mesh));
    ASSERT_TRUE(g->GenerateCameraGizmo(mesh));
    ASSERT_EQ(mesh->GetSubsetCount(), 11u);
    const ShapeCase front = {"plane", nullptr, 0, GFXMeshSubset::kPrimitiveTypeTriangleList, true, kAlong,
                             Vector3(0, 0, 1)};
    EXPECT_EQ(mesh->GetSubset(8)->GetIB()->GetIndexCount(), 12u);
    ExpectFacing(front, *mesh->GetSubset(8));
    for (const Vector3& p : Positions(mesh->GetSubset(8)->GetVB()))
        EXPECT_TRUE(fabsf(p.x) <= 0.5f && fabsf(p.y) <= 0.5f && p.z == 0.0f);
    EXPECT_EQ(mesh->GetSubset(9)->GetIB()->GetIndexCount(), 1536u);
    ExpectFacing(front, *mesh->GetSubset(9));
    GFXMeshSubset& gizmo = *mesh->GetSubset(10);
    ASSERT_NE(gizmo.GetIB(), nullptr);
    EXPECT_EQ(gizmo.GetIB()->GetIndexCount(), 1110u);
    for (const Vector3& p : Positions(gizmo.GetVB()))
    {
        EXPECT_LE(fabsf(p.x), 0.26f + 1e-5f);
        EXPECT_LE(fabsf(p.y - 0.3f), 0.588f + 1e-5f);
        EXPECT_LE(fabsf(p.z), 1.0f + 1e-5f);
    }
    // Each corner's normal is its triangle's own (flat shading, fronts as
    // wound), and the model is closed: every edge between two positions is
    // run by exactly two triangles, in opposite directions.
    const std::vector<Vector3> corners = TrianglePositions(gizmo);
    const std::vector<Vector3> normals = Normals(gizmo.GetVB());
    const std::vector<u32> indices = Indices(gizmo.GetIB());
    ASSERT_EQ(corners.size(), indices.size());
    std::map<std::pair<std::array<long, 3>, std::array<long, 3>>, int> edges;
    auto key = [](const Vector3& p) {
        return std::array<long, 3>{lroundf(p.x * 1e4f), lroundf(p.y * 1e4f), lroundf(p.z * 1e4f)};
    };
    u32 plusX = 0;
    for (size_t t = 0; t + 2 < corners.size(); t += 3)
    {
        const Vector3 n = (corners[t + 1] - corners[t]).Cross(corners[t + 2] - corners[t]);
        ASSERT_GT(n.Length(), 0.0f) << t / 3;
        for (size_t k = 0; k < 3; ++k)
        {
            EXPECT_GT(n.Dot(normals[indices[t + k]]) / n.Length(), 0.99f) << "triangle " << t / 3;
            ++edges[{key(corners[t + k]), key(corners[t + (k + 1) % 3])}];
        }
        if (normals[indices[t]].x > 0.999f && fabsf(corners[t].x - 0.26f) < 1e-5f)
            ++plusX;
    }
    for (const auto& e : edges)
    {
        EXPECT_EQ(e.second, 1);
        const auto back = edges.find({e.first.second, e.first.first});
        EXPECT_TRUE(back != edges.end() && back->second == 1);
    }
    EXPECT_EQ(plusX, 6u); // the body's +X side
    mesh->Release();
}

} // namespace
