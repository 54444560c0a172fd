/*
 * Sorts the triangles of a mesh into a binary tree of boxes, then fills an index buffer with those
 * whose nodes pass a frustum test. Build copies the indices into a working list, checks them and
 * lets BuildRecursive and BuildChild split that list by turns. Triangles that fit neither half
 * stay at the node that was split. Nodes name each other by position in m_aNodes and own a
 * contiguous range of m_aIndices. UpdateIB walks the same nodes from the root and copies the
 * ranges, so it needs an earlier successful Build to select anything.
 */
#include "EngineCore/LowLevel/Graphics/GFXCullingTree.h"

#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXMeshAccess.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

using namespace GFXMeshAccess;

namespace {

// The tree keeps 16-bit indices.
constexpr u32 kMaxVertexCount = 65536;

Vector3 Position(const VertexView& v, u16 index) { return v.Get3(index); }

} // namespace

void GFXCullingTree::Clear()
{
    m_aNodes.RemoveAll(true);
    m_aIndices.RemoveAll(true);
}

// Returns 1, 2 or 3 for x, y or z, the longest side of the node's box. Ties go to the later axis:
// sides 4, 4, 1 give 2, and a cube gives 3.
u32 GFXCullingTree::FindBestSplitAxis(u32 node) const
{
    const Box& b = m_aNodes[node].oBox;
    const float sx = b.max.x - b.min.x;
    const float sy = b.max.y - b.min.y;
    const float sz = b.max.z - b.min.z;
    if (sx > sy && sx > sz)
        return 1;
    if (sy > sz)
        return 2;
    return 3;
}

// With an index buffer only the vertices it refers to count, so unused ones do not widen the root.
// Each failure returns the box as constructed, and Build tests the result with IsNull.
Box GFXCullingTree::ComputeRootNodeBoundingBox(GFXVertexBuffer* vb, GFXIndexBuffer* ib) const
{
    Box box;
    const u32 vertexCount = vb->GetVertexCount();
    if (!vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return box;
    const VertexView pos = View(vb, PositionOffset(vb));
    if (!pos.IsValid())
    {
        vb->Unlock();
        return box;
    }
    if (ib)
    {
        if (!ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone))
        {
            vb->Unlock();
            return box;
        }
        const u8* data = IndexData(ib);
        const u8 size = ib->GetIndexSize();
        // The first usable point sets the box instead of extending it, so the initial corners do
        // not leak into the result.
        bool first = true;
        for (u32 n = 0; n < ib->GetIndexCount(); ++n)
        {
            const u32 k = ReadIndex(data, size, n);
            if (k >= vertexCount)
                continue;
            const Vector3 p = pos.Get3(k);
            if (first)
                box = Box(p, p);
            else
                box.Extend(p);
            first = false;
        }
        ib->Unlock();
    }
    else
    {
        // Reading vertex 0 relies on the check in Build that there is at least one vertex.
        box = Box(pos.Get3(0), pos.Get3(0));
        for (u32 k = 1; k < vertexCount; ++k)
            box.Extend(pos.Get3(k));
    }
    vb->Unlock();
    return box;
}

bool GFXCullingTree::Build(GFXVertexBuffer* vb, GFXIndexBuffer* ib, u32 maxDepth)
{
    Clear();
    // A layout without positions would have its boxes read outside the
    // vertices.
    if (!vb || vb->GetVertexCount() == 0 || (ib && ib->GetIndexCount() == 0) ||
        vb->GetVertexCount() >= kMaxVertexCount || PositionOffset(vb) < 0)
        return false;

    const u32 vertexCount = vb->GetVertexCount();
    const u32 n = ib ? ib->GetIndexCount() : vertexCount;

    if (!m_aNodes.Reserve(n / 3 + 1) || m_aNodes.AddEmpty(1, true) == kInvalidIndex)
    {
        Clear();
        return false;
    }
    m_aNodes[0].oBox = ComputeRootNodeBoundingBox(vb, ib);
    if (m_aNodes[0].oBox.IsNull())
    {
        Clear();
        return false;
    }

    Array<u16> work;
    if (work.AddEmpty(n, false) == kInvalidIndex)
    {
        Clear();
        return false;
    }
    if (ib)
    {
        if (!ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone))
        {
            Clear();
            return false;
        }
        const u8* data = IndexData(ib);
        const u8 size = ib->GetIndexSize();
        bool inRange = true;
        for (u32 i = 0; i < n; ++i)
        {
            const u32 k = ReadIndex(data, size, i);
            // Build accepts at most 65535 vertices, so 0xFFFF is past the last valid index, and an
            // index size other than 2 or 4 fails the range test below.
            work[i] = (size == 2 || size == 4) ? (u16)k : (u16)0xFFFF;
            // An index past the vertices would be read as a position below.
            if ((u32)work[i] >= vertexCount)
                inRange = false;
        }
        ib->Unlock();
        if (!inRange)
        {
            Clear();
            return false;
        }
    }
    else
    {
        for (u32 i = 0; i < n; ++i)
            work[i] = (u16)i;
    }

    if (!vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        Clear();
        return false;
    }
    Array<u16> high, low;
    // An entry enters m_aIndices at most once and a split handles at most n entries, so room for n
    // covers the Add calls of the recursion, whose results are not tested.
    if (!m_aIndices.Reserve(n) || !high.Reserve(n) || !low.Reserve(n))
    {
        vb->Unlock();
        Clear();
        return false;
    }
    // The vertex buffer stays locked for the whole recursion, because each level reads positions
    // from it.
    BuildRecursive(0, maxDepth, vb, work, 0, n, high, low);
    vb->Unlock();
    m_aNodes.FreeExtra();
    return true;
}

// Handles the entries list[first] to list[first + count - 1], either storing them all as a leaf or
// splitting them. high and low are scratch arrays shared by all levels.
void GFXCullingTree::BuildRecursive(u32 node, u32 depthLeft, GFXVertexBuffer* vb, Array<u16>& list, u32 first,
                                    u32 count, Array<u16>& high, Array<u16>& low)
{
    if (count == 0)
        return;
    if (depthLeft == 0 || count <= kLeafIndexCount)
    {
        m_aNodes[node].iFirstIndex = m_aIndices.GetCount();
        m_aNodes[node].iIndexCount = count;
        for (u32 i = 0; i < count; ++i)
            m_aIndices.Add(list[first + i]);
        return;
    }

    const VertexView pos = View(vb, PositionOffset(vb));
    const u32 axis = FindBestSplitAxis(node);
    // The stored axis counts from 1, the vector component from 0.
    const u32 a = axis - 1;

    // The entry coordinate closest to the mean of all entries' coordinates.
    double sum = 0.0;
    for (u32 i = 0; i < count; ++i)
        sum += Position(pos, list[first + i])[a];
    const float mean = (float)(sum / count);
    float value = Position(pos, list[first])[a];
    float best = fabsf(value - mean);
    // Coordinates 0, 1, 2 and 9 have the mean 3, so the split value becomes 2. On equal distances
    // the earlier entry wins.
    for (u32 i = 1; i < count; ++i)
    {
        const float c = Position(pos, list[first + i])[a];
        const float d = fabsf(c - mean);
        if (d < best)
        {
            best = d;
            value = c;
        }
    }
    m_aNodes[node].iSplitAxis = (u8)axis;
    m_aNodes[node].fSplitValue = value;

    Box highBox = m_aNodes[node].oBox;
    Box lowBox = m_aNodes[node].oBox;
    highBox.min[a] = value;
    lowBox.max[a] = value;

    // The node's own triangles are added before either child is built, which keeps its range in
    // m_aIndices unbroken.
    m_aNodes[node].iFirstIndex = m_aIndices.GetCount();
    m_aNodes[node].iIndexCount = 0;
    high.RemoveAll(false);
    low.RemoveAll(false);
    // Only whole triangles are sorted: with a count of 7, the seventh entry is left out.
    for (u32 t = 0; t + 2 < count; t += 3)
    {
        const u16 i0 = list[first + t], i1 = list[first + t + 1], i2 = list[first + t + 2];
        const Vector3 p0 = Position(pos, i0), p1 = Position(pos, i1), p2 = Position(pos, i2);
        Array<u16>* to = nullptr;
        // All three corners must lie in the same half. The high half is tried first, so a triangle
        // that fits both goes there.
        if (highBox.Contains(p0) && highBox.Contains(p1) && highBox.Contains(p2))
            to = &high;
        else if (lowBox.Contains(p0) && lowBox.Contains(p1) && lowBox.Contains(p2))
            to = &low;
        if (to)
        {
            to->Add(i0);
            to->Add(i1);
            to->Add(i2);
        }
        else
        {
            m_aIndices.Add(i0);
            m_aIndices.Add(i1);
            m_aIndices.Add(i2);
            m_aNodes[node].iIndexCount += 3;
        }
    }

    // The recursion reuses high and low: take their counts and move their
    // entries into the working list first.
    const u32 highCount = high.GetCount();
    const u32 lowCount = low.GetCount();
    // The triangles have been read by now, so their slots can be overwritten. With first 30, 6
    // high and 3 low entries, high takes slots 30 to 35 and low 36 to 38.
    for (u32 i = 0; i < highCount; ++i)
        list[first + i] = high[i];
    for (u32 i = 0; i < lowCount; ++i)
        list[first + highCount + i] = low[i];

    // The high child rearranges only its own slots, so the low entries behind them are still
    // intact for the second call.
    BuildChild(node, true, highBox, depthLeft, vb, list, first, highCount, high, low);
    BuildChild(node, false, lowBox, depthLeft, vb, list, first + highCount, lowCount, high, low);
}

void GFXCullingTree::BuildChild(u32 node, bool highSide, const Box& box, u32 depthLeft, GFXVertexBuffer* vb,
                                Array<u16>& list, u32 first, u32 count, Array<u16>& high, Array<u16>& low)
{
    if (count == 0)
        return;
    // Adding a node can move the array's storage, so nodes are addressed by index here and no
    // reference is held across the call.
    const u32 child = m_aNodes.AddEmpty(1, true);
    if (child == kInvalidIndex)
        return;
    if (highSide)
        m_aNodes[node].iFirstChild = child;
    else
        m_aNodes[node].iSecondChild = child;
    m_aNodes[child].iParent = node;
    m_aNodes[child].oBox = box;
    // depthLeft is at least 1, since BuildRecursive makes a leaf at 0, so the subtraction cannot
    // wrap.
    BuildRecursive(child, depthLeft - 1, vb, list, first, count, high, low);
}

bool GFXCullingTree::UpdateIB(GFXIndexBuffer* ib, const Frustum& frustum, const Matrix44* matrix) const
{
    // The tree's ranges are copied as they are: 2-byte indices only.
    if (!ib || ib->GetIndexSize() != 2 || !ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone))
        return false;
    // Node boxes are in the coordinates of the vertices, so the matrix has to bring the frustum
    // into that space. The caller's frustum is left unchanged.
    Frustum local = frustum;
    if (matrix)
        local.Transform(*matrix);
    u32 used = 0;
    if (!m_aNodes.IsEmpty())
        UpdateIBRecursive(0, reinterpret_cast<u16*>(IndexData(ib)), ib->GetIndexCount(), used, local);
    ib->SetUsedIndexCount(used);
    ib->Unlock();
    return true;
}

void GFXCullingTree::UpdateIBRecursive(u32 node, u16* out, u32 capacity, u32& used, const Frustum& frustum) const
{
    const Node& n = m_aNodes[node];
    // Rejecting a box skips its whole subtree, which is valid because child boxes are cut out of
    // their parent's box.
    if (!frustum.IntersectFast(n.oBox))
        return;
    if (n.iIndexCount)
    {
        // used never passes capacity, so this cannot wrap. With room for 300, 294 used and a node
        // of 12, only 6 indices are copied.
        const u32 room = capacity - used;
        const u32 take = n.iIndexCount < room ? n.iIndexCount : room;
        std::memcpy(out + used, m_aIndices.GetData() + n.iFirstIndex, (size_t)take * 2);
        used += take;
    }
    if (n.iFirstChild != kNoNode)
        UpdateIBRecursive(n.iFirstChild, out, capacity, used, frustum);
    if (n.iSecondChild != kNoNode)
        UpdateIBRecursive(n.iSecondChild, out, capacity, used, frustum);
}

void GFXPBuffer::Release()
{
    // The object frees itself with its last reference, so a caller must not touch it after its own
    // Release.
    if (--m_iRefCount == 0)
    {
        GFXPBuffer* self = this;
        QOV_FREE(GFXPBuffer, self);
    }
}

} // namespace EngineCore
} // namespace Halvane
