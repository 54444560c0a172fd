// The isosurface's marching-cubes table, read back through the cell
// intersection on cells made by hand. Every row: its triangles lie on edges
// the level crosses, use each such edge, and face the corners at or above
// the level; the rows of two and three corners on one face (6 and 7) are the
// standard table's. One corner apart from the seven others: one triangle on
// the three edges that meet at that corner, in the winding of the standard
// table (corner 0 alone above the level: edges 0, 8, 3), each point 0.1 or
// 0.9 of the way along its edge and its normal the normalised mix of the
// edge's corner normals.
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

class GFXParticleIsosurfaceTableTest : public QovTest::KernelFixture
{
};

// Corner offsets and edge ends as the cell's corner order and the table's
// edge numbering define them.
const int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

struct Case
{
    int corner;    // the corner on its own
    bool above;    // that corner above the level (the others below), or the reverse
    int cube;      // the cube index the values give
    int edges[3];  // the standard table's row for that cube index
};
// Every row turns so that its triangle faces the corners at or above the
// level: (p1 - p0) x (p2 - p0) points to the lone corner when it is above
// and away from it when it is below (row 1: (0.1, 0, 0), (0, 0, 0.1),
// (0, 0.1, 0) face (-1, -1, -1), towards corner 0).

const Case kCases[] = {
    {0, true, 1, {0, 8, 3}},     {1, true, 2, {0, 1, 9}},     {2, true, 4, {1, 2, 10}},
    {3, true, 8, {3, 11, 2}},    {4, true, 16, {4, 7, 8}},    {5, true, 32, {9, 5, 4}},
    {6, true, 64, {10, 6, 5}},   {7, true, 128, {7, 6, 11}},  {0, false, 254, {0, 3, 8}},
    {1, false, 253, {0, 9, 1}},  {2, false, 251, {1, 10, 2}}, {3, false, 247, {3, 2, 11}},
    {4, false, 239, {4, 8, 7}},  {5, false, 223, {9, 4, 5}},  {6, false, 191, {5, 6, 10}},
    {7, false, 127, {7, 11, 6}},
};

bool Near(const Vector3& a, const Vector3& b)
{
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}

TEST_F(GFXParticleIsosurfaceTableTest, OneCornerApartGivesTheTableTriangleOnItsEdges)
{
    // A cell 2 x 3 x 4 units at (10, 20, 30): the axes have different
    // lengths, so a point built on the wrong axis lands elsewhere.
    const Vector3 origin(10.0f, 20.0f, 30.0f), size(2.0f, 3.0f, 4.0f);
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.cube);
        Vector3 positions[8], normals[8];
        f32 values[8];
        GFXParticleSystemInstance::IsosurfaceGridCell cell;
        for (int n = 0; n < 8; ++n)
        {
            positions[n] = Vector3(origin.x + size.x * kCorner[n][0], origin.y + size.y * kCorner[n][1],
                                   origin.z + size.z * kCorner[n][2]);
            // Each corner's normal points away from the cell's centre.
            normals[n] = Vector3(kCorner[n][0] - 0.5f, kCorner[n][1] - 0.5f, kCorner[n][2] - 0.5f);
            values[n] = (n == c.corner) == c.above ? 1.0f : 0.0f;
            cell.aPositions[n] = &positions[n];
            cell.aValues[n] = &values[n];
            cell.aNormals[n] = &normals[n];
        }
        GFXParticleSystemInstance instance;
        ASSERT_EQ(instance.IsosurfaceIndexCube(cell, 0.9f), c.cube);
        instance.IsosurfaceCalculateIntersection(cell, c.cube, 0.9f);
        const Array<Vector3, 0>& v = instance.GetIsosurfaceVertices();
        ASSERT_EQ(v.GetCount(), 6u); // one triangle of (position, normal) pairs

        // On each edge the level 0.9 lies 0.1 of the way from a corner
        // valued 1 to one valued 0, so 0.1 from the lone corner when it is
        // above and 0.9 from it when it is below.
        const f32 f = c.above ? 0.1f : 0.9f;
        Vector3 wantPosition[3], wantNormal[3];
        for (int i = 0; i < 3; ++i)
        {
            const int* ends = kEdge[c.edges[i]];
            const int other = ends[0] == c.corner ? ends[1] : ends[0];
            ASSERT_TRUE(ends[0] == c.corner || ends[1] == c.corner);
            const Vector3& pc = positions[c.corner];
            const Vector3& po = positions[other];
            wantPosition[i] = Vector3(pc.x + (po.x - pc.x) * f, pc.y + (po.y - pc.y) * f, pc.z + (po.z - pc.z) * f);
            const Vector3& nc = normals[c.corner];
            const Vector3& no = normals[other];
            const Vector3 mix(nc.x + (no.x - nc.x) * f, nc.y + (no.y - nc.y) * f, nc.z + (no.z - nc.z) * f);
            const f32 length = std::sqrt(mix.x * mix.x + mix.y * mix.y + mix.z * mix.z);
            wantNormal[i] = Vector3(mix.x / length, mix.y / length, mix.z / length);
        }
        const Vector3 e1(v[2].x - v[0].x, v[2].y - v[0].y, v[2].z - v[0].z);
        const Vector3 e2(v[4].x - v[0].x, v[4].y - v[0].y, v[4].z - v[0].z);
        const Vector3 face(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        const Vector3& lone = positions[c.corner];
        const f32 towards = face.x * (lone.x - v[0].x) + face.y * (lone.y - v[0].y) + face.z * (lone.z - v[0].z);
        EXPECT_EQ(towards > 0.0f, c.above) << "facing";
        // The table's first edge may be any of the three: the triangle is
        // the same when its points turn in the same order.
        int shift = -1;
        for (int r = 0; r < 3; ++r)
            if (Near(v[0], wantPosition[r]))
                shift = r;
        ASSERT_GE(shift, 0) << "first point on none of the three edges";
        for (int i = 0; i < 3; ++i)
        {
            const int w = (i + shift) % 3;
            EXPECT_TRUE(Near(v[2 * i], wantPosition[w])) << "point " << i;
            EXPECT_TRUE(Near(v[2 * i + 1], wantNormal[w])) << "normal " << i;
        }
    }
}

// Corners whose bit is set in the cube index are valued 1.8, the others 0,
// so each point of the 0.9 level lies at the middle of its edge.
TEST_F(GFXParticleIsosurfaceTableTest, EveryRowCoversTheCrossedEdgesFacingTheCornersAboveTheLevel)
{
    // Rows 6 (corners 1, 2) and 7 (corners 0, 1, 2) of the standard table.
    const std::vector<int> kRow6 = {9, 2, 10, 0, 2, 9};
    const std::vector<int> kRow7 = {2, 8, 3, 2, 10, 8, 10, 9, 8};
    Vector3 positions[8], normals[8];
    for (int n = 0; n < 8; ++n)
    {
        positions[n] = Vector3((f32)kCorner[n][0], (f32)kCorner[n][1], (f32)kCorner[n][2]);
        normals[n] = Vector3(kCorner[n][0] - 0.5f, kCorner[n][1] - 0.5f, kCorner[n][2] - 0.5f);
    }
    for (int cube = 0; cube < 256; ++cube)
    {
        SCOPED_TRACE(cube);
        f32 values[8];
        GFXParticleSystemInstance::IsosurfaceGridCell cell;
        for (int n = 0; n < 8; ++n)
        {
            values[n] = (cube >> n) & 1 ? 1.8f : 0.0f;
            cell.aPositions[n] = &positions[n];
            cell.aValues[n] = &values[n];
            cell.aNormals[n] = &normals[n];
        }
        GFXParticleSystemInstance instance;
        ASSERT_EQ(instance.IsosurfaceIndexCube(cell, 0.9f), cube);
        instance.IsosurfaceCalculateIntersection(cell, cube, 0.9f);
        const Array<Vector3, 0>& v = instance.GetIsosurfaceVertices();
        ASSERT_EQ(v.GetCount() % 6, 0u); // whole triangles of (position, normal) pairs

        // Each point back to the edge whose middle it is; a point on an edge
        // the level does not cross has no finite position and matches none.
        std::vector<int> edges;
        for (u32 i = 0; i < v.GetCount(); i += 2)
        {
            int found = -1;
            for (int e = 0; e < 12; ++e)
            {
                const int* ends = kEdge[e];
                const Vector3 middle((kCorner[ends[0]][0] + kCorner[ends[1]][0]) * 0.5f,
                                     (kCorner[ends[0]][1] + kCorner[ends[1]][1]) * 0.5f,
                                     (kCorner[ends[0]][2] + kCorner[ends[1]][2]) * 0.5f);
                if (Near(v[i], middle))
                    found = e;
            }
            ASSERT_GE(found, 0) << "point " << i / 2 << " at the middle of no edge";
            edges.push_back(found);
        }
        for (int e = 0; e < 12; ++e)
        {
            const bool crossed = ((cube >> kEdge[e][0]) & 1) != ((cube >> kEdge[e][1]) & 1);
            const bool used = std::find(edges.begin(), edges.end(), e) != edges.end();
            EXPECT_EQ(used, crossed) << "edge " << e;
        }

        // Each triangle faces up the field: its normal against the gradient
        // of the cell's trilinear field at the triangle's centre.
        for (u32 t = 0; t < v.GetCount(); t += 6)
        {
            const Vector3 &p0 = v[t], &p1 = v[t + 2], &p2 = v[t + 4];
            const Vector3 e1(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z);
            const Vector3 e2(p2.x - p0.x, p2.y - p0.y, p2.z - p0.z);
            const Vector3 face(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
            const f32 c[3] = {(p0.x + p1.x + p2.x) / 3.0f, (p0.y + p1.y + p2.y) / 3.0f, (p0.z + p1.z + p2.z) / 3.0f};
            f32 gradient[3] = {0.0f, 0.0f, 0.0f};
            for (int n = 0; n < 8; ++n)
                for (int axis = 0; axis < 3; ++axis)
                {
                    f32 w = values[n];
                    for (int other = 0; other < 3; ++other)
                    {
                        const bool high = kCorner[n][other] != 0;
                        if (other == axis)
                            w *= high ? 1.0f : -1.0f;
                        else
                            w *= high ? c[other] : 1.0f - c[other];
                    }
                    gradient[axis] += w;
                }
            EXPECT_GT(face.x * gradient[0] + face.y * gradient[1] + face.z * gradient[2], 0.0f)
                << "triangle " << t / 6;
        }
        if (cube == 6)
        {
            EXPECT_EQ(edges, kRow6);
        }
        if (cube == 7)
        {
            EXPECT_EQ(edges, kRow7);
        }
    }
}

} // namespace
