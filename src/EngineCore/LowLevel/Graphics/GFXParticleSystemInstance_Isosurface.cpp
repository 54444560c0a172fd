// The blob surface around an emitter's particles: a field summed over the
// particles on a 32^3 grid covering their box, its 0.9 level extracted cell
// by cell (marching cubes). Built where the update runs into the instance's
// arrays; copied into the vertex buffer on the main thread at publication.
//
// The triangle table is derived once from the cube's faces: on each face the
// crossing edges are paired around the inside corners (diagonal inside
// corners stay apart, so two cells sharing a face pair it alike and the
// surface is closed), the pairs are chained into loops, and each loop is
// fanned into triangles, turning as the standard table's rows do (corner 0
// alone at or above the level: edges 0, 8, 3).
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"

#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>
#include <mutex>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXParticleSystemInstance Instance;

// Edge n joins corners kEdgeCorners[n][0] and [1].
const u8 kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6},
                                {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Corner offsets from the cell's lowest grid point.
const u8 kCornerOffsets[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// The six faces, corners counter-clockwise seen from outside the cube.
const u8 kFaces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};

const u32 kMaxTableEntries = 49; // up to 16 triangles and the -1 end mark

struct TriangleTable
{
    i8 aRows[256][kMaxTableEntries];
};

int EdgeOf(u8 a, u8 b)
{
    for (int e = 0; e < 12; ++e)
        if ((kEdgeCorners[e][0] == a && kEdgeCorners[e][1] == b) ||
            (kEdgeCorners[e][0] == b && kEdgeCorners[e][1] == a))
            return e;
    return -1;
}

void BuildRow(u32 cube, i8* row)
{
    // next[e]: the edge that the segment starting at edge e ends at.
    int next[12];
    for (int e = 0; e < 12; ++e)
        next[e] = -1;
    for (const u8* face : kFaces)
    {
        bool in[4];
        for (int i = 0; i < 4; ++i)
            in[i] = (cube >> face[i]) & 1;
        int crossings = 0;
        for (int i = 0; i < 4; ++i)
            crossings += in[i] != in[(i + 1) % 4];
        if (crossings == 0)
            continue;
        for (int i = 0; i < 4; ++i)
        {
            // A run of inside corners starts at i (entered from i - 1).
            const int prev = (i + 3) % 4;
            if (!in[i] || in[prev])
                continue;
            int last = i;
            if (crossings == 2)
                while (in[(last + 1) % 4])
                    last = (last + 1) % 4;
            const int enter = EdgeOf(face[prev], face[i]);
            const int leave = EdgeOf(face[last], face[(last + 1) % 4]);
            next[enter] = leave;
        }
    }
    u32 n = 0;
    bool used[12] = {};
    for (int start = 0; start < 12; ++start)
    {
        if (next[start] < 0 || used[start])
            continue;
        int loop[12];
        int length = 0;
        for (int e = start; e >= 0 && !used[e] && length < 12; e = next[e])
        {
            used[e] = true;
            loop[length++] = e;
        }
        for (int k = 1; k + 1 < length && n + 3 < kMaxTableEntries; ++k)
        {
            row[n++] = (i8)loop[0];
            row[n++] = (i8)loop[k + 1];
            row[n++] = (i8)loop[k];
        }
    }
    row[n] = -1;
}

const TriangleTable& GetTriangleTable()
{
    static TriangleTable table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (u32 cube = 0; cube < 256; ++cube)
            BuildRow(cube, table.aRows[cube]);
    });
    return table;
}

} // namespace

bool GFXParticleSystemInstance::CreateIsosurface()
{
    if (!m_pSystem || !(m_pSystem->GetSystemFlags() & GFXParticleSystem::kFlagIsosurface))
        return true;
    m_aIsosurfaceVertices.Reserve(2 * kIsosurfaceMaxVertices);
    m_aIsosurfaceGrid.Reserve(kIsosurfaceGridSide * kIsosurfaceGridSide * kIsosurfaceGridSide);
    if (!m_pIsosurfaceVB)
    {
        GFXVertexBuffer* vb = nullptr;
        if (GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageDynamic,
                                    kIsosurfaceMaxVertices, &vb))
            m_pIsosurfaceVB = vb;
        else if (vb)
            vb->Release();
    }
    return true;
}

void GFXParticleSystemInstance::DestroyIsosurface()
{
    WaitForPendingUpdate();
    if (m_pIsosurfaceVB)
        m_pIsosurfaceVB->Release();
    m_pIsosurfaceVB = nullptr;
    m_aIsosurfaceVertices.RemoveAll(false);
    m_aIsosurfaceGrid.RemoveAll(true);
}

int GFXParticleSystemInstance::IsosurfaceIndexCube(const IsosurfaceGridCell& cell, f32 isoLevel) const
{
    int index = 0;
    for (int n = 0; n < 8; ++n)
        if (*cell.aValues[n] >= isoLevel)
            index |= 1 << n;
    return index;
}

void GFXParticleSystemInstance::IsosurfaceCalculateIntersection(const IsosurfaceGridCell& cell, int cubeIndex,
                                                                f32 isoLevel)
{
    const i8* row = GetTriangleTable().aRows[cubeIndex & 0xFF];
    for (u32 i = 0; row[i] >= 0; ++i)
    {
        const u8 a = kEdgeCorners[(u32)row[i]][0], b = kEdgeCorners[(u32)row[i]][1];
        const f32 va = *cell.aValues[a], vb = *cell.aValues[b];
        const f32 t = (isoLevel - va) / (vb - va);
        const Vector3& pa = *cell.aPositions[a];
        const Vector3& pb = *cell.aPositions[b];
        const Vector3& na = *cell.aNormals[a];
        const Vector3& nb = *cell.aNormals[b];
        m_aIsosurfaceVertices.Add(pa + (pb - pa) * t);
        Vector3 n = na + (nb - na) * t;
        m_aIsosurfaceVertices.Add(n.Normalize());
    }
}

void GFXParticleSystemInstance::UpdateIsosurface(f32)
{
    m_aIsosurfaceVertices.RemoveAll(false);
    const u32 side = kIsosurfaceGridSide;
    const u32 points = side * side * side;
    if (m_aIsosurfaceGrid.GetCount() != points)
    {
        m_aIsosurfaceGrid.RemoveAll(false);
        if (m_aIsosurfaceGrid.AddEmpty(points, true) == kInvalidIndex)
            return;
    }
    const Vector3 widen(1.1111112f, 1.1111112f, 1.1111112f);
    const Vector3 lo = m_vBoxMin - widen, hi = m_vBoxMax + widen;
    const Vector3 step((hi.x - lo.x) / 32.0f, (hi.y - lo.y) / 32.0f, (hi.z - lo.z) / 32.0f);
    IsosurfaceGridPoint* grid = m_aIsosurfaceGrid.GetData();
    for (u32 i = 0; i < side; ++i)
        for (u32 j = 0; j < side; ++j)
            for (u32 k = 0; k < side; ++k)
            {
                IsosurfaceGridPoint& g = grid[i * 1024 + j * 32 + k];
                g.vPosition = Vector3(lo.x + (f32)i * step.x, lo.y + (f32)j * step.y, lo.z + (f32)k * step.z);
                g.fValue = 0.0f;
                g.vNormal = Vector3(0.0f, 0.0f, 0.0f);
                for (u32 p = 0; p < m_iWorkCount; ++p)
                {
                    const GFXParticle& particle = m_pWorkParticles[p];
                    const Vector3 d = g.vPosition - particle.vPosition;
                    const f32 d2 = d.SquaredLength();
                    if (d2 < 1e-6f)
                        continue;
                    const f32 w = particle.fSize * (f32)particle.oColor.GetA() / 255.0f / d2;
                    g.fValue += w;
                    g.vNormal += d * (w / std::sqrt(d2));
                }
            }
    for (u32 i = 1; i < side; ++i)
        for (u32 j = 1; j < side; ++j)
            for (u32 k = 1; k < side; ++k)
            {
                IsosurfaceGridCell cell;
                for (u32 n = 0; n < 8; ++n)
                {
                    const u32 x = i - 1 + kCornerOffsets[n][0];
                    const u32 y = j - 1 + kCornerOffsets[n][1];
                    const u32 z = k - 1 + kCornerOffsets[n][2];
                    const IsosurfaceGridPoint& g = grid[x * 1024 + y * 32 + z];
                    cell.aPositions[n] = &g.vPosition;
                    cell.aValues[n] = &g.fValue;
                    cell.aNormals[n] = &g.vNormal;
                }
                const int cube = IsosurfaceIndexCube(cell, kIsosurfaceLevel);
                if (cube != 0 && cube != 255)
                    IsosurfaceCalculateIntersection(cell, cube, kIsosurfaceLevel);
            }
}

void GFXParticleSystemInstance::UpdateIsosurfaceVB()
{
    GFXVertexBuffer* vb = m_pIsosurfaceVB;
    if (!vb)
        return;
    const u32 pairs = m_aIsosurfaceVertices.GetCount() / 2;
    if (pairs == 0)
    {
        vb->SetUsedVertexCount(0);
        return;
    }
    if (!vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return;
    const u32 n = pairs < vb->GetVertexCount() ? pairs : vb->GetVertexCount();
    for (u32 i = 0; i < n; ++i)
    {
        const Vector3& p = m_aIsosurfaceVertices[2 * i];
        const Vector3& nrm = m_aIsosurfaceVertices[2 * i + 1];
        if (u8* c = vb->GetLockedComponent(i, GFXVertexBuffer::kComponentPosition))
            std::memcpy(c, &p.x, 12);
        if (u8* c = vb->GetLockedComponent(i, GFXVertexBuffer::kComponentNormal))
            std::memcpy(c, &nrm.x, 12);
    }
    vb->Unlock();
    vb->SetUsedVertexCount(n);
}

} // namespace EngineCore
} // namespace Halvane
