// Terrain node meshes: every node is drawn with a grid of R x R cells sampled
// from the chunks' ground samples, closed by a skirt that hangs 10 units below
// its edges (never below the terrain's lowest point), so that neighbouring
// nodes of different levels leave no cracks. (R + 1)^2 + 4 (R + 1) vertices
// and 6 R^2 + 24 R indices, whatever the level. The indices are alike for
// every node: one index buffer serves them all (but for a node over a cell
// without a chunk, whose own leave out the triangles there). A node that
// stops being drawn puts its mesh aside, and the next node mesh built writes
// its vertices over it instead of allocating new buffers (the level of
// detail moves with the camera, so meshes come and go every few frames).
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kMaxResolution = 253;

void PutVertex(GFXVertexBuffer* vb, u32 i, const Vector3& p, const Vector3& n, f32 u, f32 v)
{
    if (u8* c = vb->GetLockedComponent(i, GFXVertexBuffer::kComponentPosition))
        memcpy(c, &p.x, 12);
    if (u8* c = vb->GetLockedComponent(i, GFXVertexBuffer::kComponentNormal))
        memcpy(c, &n.x, 12);
    const f32 uv[2] = {u, v};
    if (u8* c = vb->GetLockedComponent(i, GFXVertexBuffer::kComponentTexCoord0))
        memcpy(c, uv, 8);
}

} // namespace

u32 TerrainChunkTree::GetMeshResolution() const
{
    return m_pTerrain ? m_pTerrain->GetChunkSize() : 32;
}

GFXIndexBuffer* TerrainChunkTree::GetNodeIndexBuffer(u32 R)
{
    if (m_pNodeIndices && m_iNodeIndicesResolution == R)
        return m_pNodeIndices;
    if (m_pNodeIndices)
        m_pNodeIndices->Release();
    m_pNodeIndices = nullptr;
    GFXIndexBuffer* ib = nullptr;
    if (!GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, 6 * R * R + 24 * R, &ib))
        return nullptr;
    if (!ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone))
    {
        ib->Release();
        return nullptr;
    }
    u32 at = 0;
    ForEachNodeTriangle(R, [&](u32 a, u32 b, u32 c, u32) {
        ib->SetLockedIndex(at++, a);
        ib->SetLockedIndex(at++, b);
        ib->SetLockedIndex(at++, c);
    });
    ib->Unlock();
    m_pNodeIndices = ib;
    m_iNodeIndicesResolution = R;
    return ib;
}

GFXIndexBuffer* TerrainChunkTree::MakeNodeIndexBufferOverGround(u32 R) const
{
    const u8* bare = m_aBareVertices.GetData();
    const u8* bareCell = m_aBareVertices.GetData() + (R + 1) * (R + 1) + 4 * (R + 1);
    auto over = [&](u32 a, u32 b, u32 c, u32 cell) { return !bare[a] && !bare[b] && !bare[c] && !bareCell[cell]; };
    u32 count = 0;
    ForEachNodeTriangle(R, [&](u32 a, u32 b, u32 c, u32 cell) { count += over(a, b, c, cell) ? 3 : 0; });
    GFXIndexBuffer* ib = nullptr;
    if (count == 0 || !GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, count, &ib))
        return nullptr;
    if (!ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone))
    {
        ib->Release();
        return nullptr;
    }
    u32 at = 0;
    ForEachNodeTriangle(R, [&](u32 a, u32 b, u32 c, u32 cell) {
        if (!over(a, b, c, cell))
            return;
        ib->SetLockedIndex(at++, a);
        ib->SetLockedIndex(at++, b);
        ib->SetLockedIndex(at++, c);
    });
    ib->Unlock();
    return ib;
}

template <class F> void TerrainChunkTree::ForEachNodeTriangle(u32 R, F tri)
{
    const u32 V = R + 1;
    for (u32 iz = 0; iz < R; ++iz)
        for (u32 ix = 0; ix < R; ++ix)
        {
            const u32 a = iz + V * ix, cell = iz + R * ix;
            tri(a, a + 1, a + V + 1, cell);
            tri(a + V + 1, a + V, a, cell);
        }
    auto G = [&](u32 ix, u32 iz) { return iz + V * ix; };
    auto C = [&](u32 ix, u32 iz) { return iz + R * ix; };
    const u32 s1 = V * V, s2 = V * V + V, s3 = V * V + 2 * V, s4 = V * V + 3 * V;
    for (u32 k = 0; k < R; ++k)
    {
        tri(G(k, 0), s1 + k + 1, s1 + k, C(k, 0));
        tri(s1 + k + 1, G(k, 0), G(k + 1, 0), C(k, 0));
    }
    for (u32 k = 0; k < R; ++k)
    {
        tri(G(k, R), s2 + k, s2 + k + 1, C(k, R - 1));
        tri(s2 + k + 1, G(k + 1, R), G(k, R), C(k, R - 1));
    }
    for (u32 k = 0; k < R; ++k)
    {
        tri(G(0, k), s3 + k, s3 + k + 1, C(0, k));
        tri(s3 + k + 1, G(0, k + 1), G(0, k), C(0, k));
    }
    for (u32 k = 0; k < R; ++k)
    {
        tri(G(R, k), s4 + k + 1, s4 + k, C(R - 1, k));
        tri(G(R, k + 1), s4 + k + 1, G(R, k), C(R - 1, k));
    }
}

GFXMesh* TerrainChunkTree::TakeSpareMesh(u32 vertexCount)
{
    while (!m_aSpareMeshes.IsEmpty())
    {
        const u32 last = m_aSpareMeshes.GetCount() - 1;
        GFXMesh* mesh = m_aSpareMeshes[last];
        m_aSpareMeshes.RemoveAt(last);
        GFXMeshSubset* subset = mesh->GetSubsetCount() == 1 ? mesh->GetSubset(0) : nullptr;
        // Only a mesh of this resolution is taken again (the terrain's chunk
        // size may have changed since it was put aside).
        if (subset && subset->GetVB() && subset->GetVB()->GetVertexCount() == vertexCount)
            return mesh;
        mesh->Release();
    }
    return nullptr;
}

void TerrainChunkTree::ReleaseSpareMeshes()
{
    for (GFXMesh* mesh : m_aSpareMeshes)
        mesh->Release();
    m_aSpareMeshes.RemoveAll(true);
}

void TerrainChunkTree::BuildNodeMesh(u32 node)
{
    if (node >= m_aNodes.GetCount())
        return;
    Node& n = *m_aNodes[node];
    n.iFlags &= ~(u32)kNodeFlagMeshNeeded;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory || !m_pTerrain)
        return;
    const u32 R = GetMeshResolution();
    const u32 V = R + 1;
    // The 16-bit indices hold (R + 1)^2 + 4 (R + 1) vertices up to R = 253:
    // a larger resolution is refused, and one of 0 has no cells; neither
    // gets an index buffer, so nothing is attached.
    GFXIndexBuffer* ib = R >= 1 && R <= kMaxResolution ? GetNodeIndexBuffer(R) : nullptr;
    if (!ib)
        return;
    // A mesh put aside by a node no longer drawn is written over: only its
    // vertices differ from node to node.
    GFXMesh* mesh = TakeSpareMesh(V * V + 4 * V);
    GFXMeshSubset* subset = nullptr;
    GFXVertexBuffer* vb = nullptr;
    if (mesh)
    {
        subset = mesh->GetSubset(0);
        vb = subset->GetVB();
        // Tangents follow the old heights: built again when needed.
        subset->RemoveTangentSpace();
    }
    else
    {
        mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
        subset = mesh ? mesh->CreateSubset() : nullptr;
        if (subset && GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic,
                                              V * V + 4 * V, &vb))
        {
            subset->SetVB(vb);
            vb->Release(); // the subset holds it
        }
        else
            vb = nullptr;
    }
    if (!vb)
    {
        if (mesh)
            mesh->Release();
        return;
    }
    const Vector3 origin =
        n.pObject ? n.pObject->GetGlobalTranslation() : Vector3(n.oBox.GetCenter().x, 0.0f, n.oBox.GetCenter().z);
    // R cells along each side of the box: a left-over strip's root is not
    // square, and steps from its x width alone covered only part of its
    // ground (or drew over a neighbour's). The steps are the box's own, not
    // whole units: rounded down, the mesh fell short of its box.
    const f32 stepX = fabsf(n.oBox.max.x - n.oBox.min.x) / (f32)R;
    const f32 stepZ = fabsf(n.oBox.max.z - n.oBox.min.z) / (f32)R;
    const f32 startX = -stepX * (f32)(R >> 1), startZ = -stepZ * (f32)(R >> 1);
    const f32 lowest = m_pTerrain->GetBoundingBox().min.y;
    const f32 invR = 1.0f / (f32)R;
    // A node over a cell whose chunk was removed would draw a flat, unlit
    // sheet at height 0 there (a height and normal no chunk has), which
    // picks would hit too: its vertices there, and its cells whose centre
    // lies there (those at the hole's corners have only vertices on its
    // edges, which the chunks beside it answer), are marked bare and their
    // triangles left out.
    const u32 marks = V * V + 4 * V + R * R;
    if (m_aBareVertices.GetCount() != marks)
    {
        m_aBareVertices.RemoveAll(false);
        if (m_aBareVertices.AddEmpty(marks, false) == kInvalidIndex)
        {
            mesh->Release();
            return;
        }
    }
    u8* bare = m_aBareVertices.GetData();
    bool holes = false;
    // A ground point: its local position (skirt or not) and normal.
    auto ground = [&](f32 x, f32 z, bool skirt, Vector3& p, Vector3& normal, u32 vertex) {
        f32 h;
        bare[vertex] = GetVertexSample(origin.x + x, origin.z + z, h, normal) ? 0 : 1;
        if (bare[vertex])
        {
            holes = true;
            h = lowest;
            normal = Vector3(0.0f, 1.0f, 0.0f);
        }
        else if (skirt)
            h = fmaxf(h - 10.0f, lowest);
        p = Vector3(x, h, z);
    };
    if (vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        Vector3 p, normal;
        for (u32 iz = 0; iz <= R; ++iz)
            for (u32 ix = 0; ix <= R; ++ix)
            {
                ground(startX + ix * stepX, startZ + iz * stepZ, false, p, normal, iz + V * ix);
                PutVertex(vb, iz + V * ix, p, normal, iz * invR, ix * invR);
            }
        const f32 farX = startX + R * stepX, farZ = startZ + R * stepZ;
        for (u32 k = 0; k <= R; ++k)
        {
            const f32 tx = startX + k * stepX, tz = startZ + k * stepZ;
            ground(tx, startZ, true, p, normal, V * V + k);
            PutVertex(vb, V * V + k, p, normal, 0.0f, k * invR);
            ground(tx, farZ, true, p, normal, V * V + V + k);
            PutVertex(vb, V * V + V + k, p, normal, 1.0f, k * invR);
            ground(startX, tz, true, p, normal, V * V + 2 * V + k);
            PutVertex(vb, V * V + 2 * V + k, p, normal, k * invR, 0.0f);
            ground(farX, tz, true, p, normal, V * V + 3 * V + k);
            PutVertex(vb, V * V + 3 * V + k, p, normal, k * invR, 1.0f);
        }
        vb->Unlock();
    }
    if (holes)
    {
        f32 h;
        Vector3 normal;
        u8* bareCell = bare + V * V + 4 * V;
        for (u32 ix = 0; ix < R; ++ix)
            for (u32 iz = 0; iz < R; ++iz)
                bareCell[iz + R * ix] = GetVertexSample(origin.x + startX + (ix + 0.5f) * stepX,
                                                        origin.z + startZ + (iz + 0.5f) * stepZ, h, normal)
                                            ? 0
                                            : 1;
        // Its own indices; none when no chunk lies under the node at all.
        GFXIndexBuffer* own = MakeNodeIndexBufferOverGround(R);
        if (!own)
        {
            ObjectShapeAttributes* shape = n.pObject ? n.pObject->GetShapeAttributes() : nullptr;
            if (shape && shape->HasMeshInstance())
                shape->GetMeshInstance()->SetMesh(nullptr);
            mesh->Release();
            return;
        }
        subset->SetIB(own);
        own->Release(); // the subset holds it
    }
    else
        subset->SetIB(ib);
    mesh->ComputeBoundingVolumes();
    ObjectShapeAttributes* shape = n.pObject ? n.pObject->GetShapeAttributes() : nullptr;
    if (shape)
    {
        if (!shape->HasMeshInstance())
            shape->CreateMeshInstance(mesh);
        else
            shape->GetMeshInstance()->SetMesh(mesh);
        if (GFXMeshInstance* instance = shape->GetMeshInstance())
        {
            instance->SetMaterial(0, m_pTerrainMaterial);
            instance->SetFlags(instance->GetFlags() | 1u);
        }
        n.pObject->Update(true);
    }
    mesh->Release();
}

void TerrainChunkTree::DestroyNodeMesh(u32 node)
{
    if (node >= m_aNodes.GetCount())
        return;
    Node& n = *m_aNodes[node];
    n.iFlags |= kNodeFlagMeshNeeded;
    ObjectShapeAttributes* shape = n.pObject ? n.pObject->GetShapeAttributes() : nullptr;
    GFXMeshInstance* instance = shape && shape->HasMeshInstance() ? shape->GetMeshInstance() : nullptr;
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh)
        return;
    // Held by this node alone: kept for the next node mesh to be built.
    if (mesh->GetRefCount() == 1 && m_aSpareMeshes.GetCount() < kMaxSpareMeshes &&
        m_aSpareMeshes.Add(mesh) != kInvalidIndex)
        mesh->AddRef();
    instance->SetMesh(nullptr);
}

void TerrainChunkTree::EditionNeedsChunkMeshToBeLoaded(u32 chunk, bool load)
{
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
        if (m_aNodes[i]->iChunk == chunk)
        {
            if (load)
                BuildNodeMesh(i);
            else
                DestroyNodeMesh(i);
            return;
        }
}

} // namespace EngineCore
} // namespace Halvane
