// Geometry operations of a mesh subset: index buffer creation and removal,
// welding, normals, tangent space, cubic texture mapping, degenerate
// triangles and level-of-detail generation by edge collapse. Coincident
// positions are found through their distance from the box minimum, sorted
// once and searched by bisection.
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXMeshAccess.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

using namespace GFXMeshAccess;

namespace {

// Window in which distances from the box corner count as candidates.
constexpr float kWeldDistanceTolerance = 0.001f;
// Per-axis tolerance within which GFXVertexBuffer::Compare takes two
// positions as equal.
constexpr float kComparePositionTolerance = 0.0001f;
// Per-axis tolerance of positions that count as one point.
constexpr float kSamePositionTolerance = 0.0001f;
// Ten times tighter than kSamePositionTolerance. SmoothNormals uses it, which compares vertex
// positions directly instead of first narrowing them down by distance.
constexpr float kSmoothPositionTolerance = 0.00001f;
// CheckNullAreaPolygons takes a triangle whose area is below this as having none.
constexpr float kNullArea = 0.000001f;

// The comparison is strict and per axis, so the accepted region is a cube, not a sphere. It is not
// transitive: with a tolerance of 0.0001, x values 0, 0.00008 and 0.00016 match pairwise in
// sequence, but the first and last do not.
bool SamePosition(const Vector3& a, const Vector3& b, float tolerance)
{
    return fabsf(a.x - b.x) < tolerance && fabsf(a.y - b.y) < tolerance && fabsf(a.z - b.z) < tolerance;
}

// Works on a by-value copy, so the vector in the caller's hands keeps its length.
Vector3 Normalized(Vector3 v)
{
    v.Normalize();
    return v;
}

// The direction follows the winding p0, p1, p2. Both edges are brought to unit length before the
// cross product, so the size of the triangle does not enter. For (0,0,0), (1,0,0), (0,1,0) the
// result is (0,0,1).
Vector3 FaceNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2)
{
    return Normalized(Normalized(p1 - p0).Cross(Normalized(p2 - p1)));
}

// qsort gives no fixed order to entries of equal distance. The bisection in
// GFXMeshSubsetIndexDistArray_Find needs ascending distances only, so such ties do not matter.
void SortByDistance(Array<GFXMeshSubsetIndexDist>& entries)
{
    if (entries.GetCount() > 1)
        qsort(entries.GetData(), entries.GetCount(), sizeof(GFXMeshSubsetIndexDist),
              GFXMeshSubsetIndexDistArray_SortFunc);
}

// The vertex list of a triangle list's corners: I's indices, or 0, 1, 2 ...
// False when I cannot be locked.
bool ReadCorners(GFXIndexBuffer* ib, u32 vertexCount, Array<u32>& corners)
{
    corners.RemoveAll(false);
    if (!ib)
    {
        if (corners.AddEmpty(vertexCount, false) == kInvalidIndex)
            return false;
        for (u32 i = 0; i < vertexCount; ++i)
            corners[i] = i;
        return true;
    }
    const u32 count = ib->GetIndexCount();
    // An index buffer without indices counts as a failure here and does not fall back to vertex
    // order. A caller that gets true from an index buffer therefore has at least one corner.
    if (count == 0 || !ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone))
        return false;
    if (corners.AddEmpty(count, false) == kInvalidIndex)
    {
        ib->Unlock();
        return false;
    }
    // The values are handed over unchecked. Callers have to compare them with the vertex count,
    // through AllBelow or corner by corner, before reading vertices with them.
    for (u32 n = 0; n < count; ++n)
        corners[n] = ib->GetLockedIndex(n);
    ib->Unlock();
    return true;
}

// An empty list passes, as it holds no value that could be out of range.
bool AllBelow(const Array<u32>& values, u32 limit)
{
    for (u32 v : values)
        if (v >= limit)
            return false;
    return true;
}

// Welding of a locked vertex buffer's references in a locked index buffer.
// For each vertex i from the first to the one before the last, in order,
// every reference to a vertex k that compares equal to i (Compare, with k's
// distance from the box corner within the weld window of i's) is moved to
// i. References are moved by value, so the original vertices whose
// references share a value form a set that carries that value; moving k's
// references to i merges k's set into i's. The sets are kept in a
// disjoint-set forest and the index buffer is rewritten once at the end,
// so the work grows with the vertices' sort and their weld windows instead
// of with vertices x indices. A vertex whose distance is not finite never
// lies in a window.
void WeldReferences(GFXVertexBuffer* vb, const VertexView& pos, const Vector3& corner, GFXIndexBuffer& ib)
{
    const u32 vertexCount = vb->GetVertexCount();
    const u32 none = 0xFFFFFFFFu;
    Array<GFXMeshSubsetIndexDist> sorted;
    Array<float> dist;
    Array<u32> rank, parent, label, owner;
    // Without the work arrays nothing has been changed yet, so the index buffer keeps its
    // references and the mesh merely stays unwelded.
    if (sorted.AddEmpty(vertexCount, false) == kInvalidIndex || dist.AddEmpty(vertexCount, false) == kInvalidIndex ||
        rank.AddEmpty(vertexCount, false) == kInvalidIndex || parent.AddEmpty(vertexCount, false) == kInvalidIndex ||
        label.AddEmpty(vertexCount, false) == kInvalidIndex || owner.AddEmpty(vertexCount, false) == kInvalidIndex)
        return;
    u32 finite = 0;
    for (u32 k = 0; k < vertexCount; ++k)
    {
        dist[k] = (pos.Get3(k) - corner).Length();
        rank[k] = none;
        // Each vertex starts as its own set. parent links the forest, label[root] is the value
        // that the set's references now carry, and owner[value] is the root of the set carrying
        // that value, or none once the value has been moved away.
        parent[k] = label[k] = owner[k] = k;
        if (std::isfinite(dist[k]))
            sorted[finite++] = GFXMeshSubsetIndexDist{k, dist[k]};
    }
    // Only the first finite entries were filled, so only they are sorted. Breaking ties by vertex
    // index makes the order, and with it the outcome of the weld, repeatable.
    std::sort(sorted.GetData(), sorted.GetData() + finite,
              [](const GFXMeshSubsetIndexDist& a, const GFXMeshSubsetIndexDist& b) {
                  return a.fDist < b.fDist || (a.fDist == b.fDist && a.iIndex < b.iIndex);
              });
    // The inverse of sorted: it gives vertex i its place in the distance order, from which its
    // window is walked both ways. Vertices left at none are in no window.
    for (u32 r = 0; r < finite; ++r)
        rank[sorted[r].iIndex] = r;

    // The first loop climbs to the root and the second hangs every vertex passed directly under
    // it, which keeps later searches short.
    auto find = [&](u32 v) {
        u32 root = v;
        while (parent[root] != root)
            root = parent[root];
        while (parent[v] != root)
        {
            const u32 next = parent[v];
            parent[v] = root;
            v = next;
        }
        return root;
    };
    // Every reference carrying k's value now carries i's.
    auto move = [&](u32 k, u32 i) {
        // Suppose 1 matches both 0 and 2, but 0 and 2 do not match. Vertex 0 first takes 1,
        // leaving value 1 without an owner. Then vertex 1 takes 0, so set 0 is relabelled 1, and
        // takes 2, whose set is linked below it. References to all three end at 1.
        const u32 from = owner[k];
        if (from == none)
            return;
        owner[k] = none;
        u32 to = owner[i];
        // Value i may have been moved away earlier and have no set. The set that carried k is then
        // just relabelled and no merge is needed.
        if (to == none)
            to = from;
        else if (to != from)
            parent[from] = to;
        owner[i] = to;
        label[to] = i;
    };
    // With one index per vertex the buffer is taken to be in vertex order
    // (as BuildIB makes it): the entry at position k is set, whatever it
    // held.
    const bool byPosition = ib.GetIndexCount() == vertexCount;
    // Compare first tests the positions, each axis within its tolerance;
    // the same test here spares it the many window members elsewhere.
    auto visit = [&](u32 i, const Vector3& p, u32 r) {
        const u32 k = sorted[r].iIndex;
        const Vector3 q = pos.Get3(k);
        if (!(fabsf(p.x - q.x) <= kComparePositionTolerance) || !(fabsf(p.y - q.y) <= kComparePositionTolerance) ||
            !(fabsf(p.z - q.z) <= kComparePositionTolerance))
            return;
        if (!vb->Compare(i, k))
            return;
        // In the by-position case entries are written at once and the forest stays untouched, so
        // the later entry wins. In the other case only the sets change here and the index buffer
        // waits for the final pass.
        if (byPosition)
            ib.SetLockedIndex(k, i);
        else
            move(k, i);
    };
    // Written as i + 1 < vertexCount so that an empty buffer does not wrap around. The last vertex
    // takes no others, but earlier ones can still take it.
    for (u32 i = 0; i + 1 < vertexCount; ++i)
    {
        const u32 at = rank[i];
        if (at == none)
            continue;
        const float d = dist[i];
        const Vector3 p = pos.Get3(i);
        // Visiting i itself resets entry i to i, even if an earlier vertex had claimed it. For
        // equal vertices 0 and 1 followed by others, vertex 0 writes 0 and 0, then vertex 1 writes
        // 1 and 1.
        if (byPosition)
            visit(i, p, at); // the vertex itself is a candidate too
        // The list is sorted, so the walk can stop at the first distance outside the window.
        // Positions within 0.0001 on each axis are at most about 0.00017 apart, and their
        // distances from the corner differ by no more than that, so apart from rounding the window
        // of 0.001 holds every match.
        for (u32 r = at; r-- > 0 && fabsf(sorted[r].fDist - d) < kWeldDistanceTolerance;)
            visit(i, p, r);
        for (u32 r = at + 1; r < finite && fabsf(sorted[r].fDist - d) < kWeldDistanceTolerance; ++r)
            visit(i, p, r);
    }
    // This pass applies the merged sets. In the by-position case each vertex is still its own root
    // with its own label, so nothing is rewritten. The indices must be below vertexCount, which
    // OptimizeIB checks before the call.
    const u32 indexCount = ib.GetIndexCount();
    for (u32 n = 0; n < indexCount; ++n)
    {
        const u32 v = ib.GetLockedIndex(n);
        const u32 now = label[find(v)];
        if (now != v)
            ib.SetLockedIndex(n, now);
    }
}

} // namespace

// The comparison returns a sign and not a difference, because a difference cut to int would make
// distances less than 1 apart look equal.
int GFXMeshSubsetIndexDistArray_SortFunc(const void* a, const void* b)
{
    const float da = static_cast<const GFXMeshSubsetIndexDist*>(a)->fDist;
    const float db = static_cast<const GFXMeshSubsetIndexDist*>(b)->fDist;
    if (da > db)
        return 1;
    if (da < db)
        return -1;
    return 0;
}

// Collects the indices of the entries strictly within tolerance of value; sorted must be
// ascending. With distances 0.998, 1.0, 1.0005, 1.002, a value of 1.0 and a tolerance of 0.001,
// the bisection stops at the second entry, the scan starts one before it, skips 0.998, takes the
// next two and ends at 1.002. Earlier contents of out are dropped even if nothing is found.
bool GFXMeshSubsetIndexDistArray_Find(Array<u32>& out, const Array<GFXMeshSubsetIndexDist>& sorted, float value,
                                      float tolerance)
{
    out.RemoveAll(false);
    const u32 count = sorted.GetCount();
    if (count == 0)
        return false;
    // Last entry below value - tolerance (or the first one).
    const float low = value - tolerance;
    u32 lo = 0, hi = count; // first entry not below low lies in [lo, hi]
    while (lo < hi)
    {
        const u32 mid = lo + (hi - lo) / 2;
        if (sorted[mid].fDist < low)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Stepping back one entry lets the exact test below decide about a distance that rounding of
    // low has put just on the wrong side.
    u32 start = lo > 0 ? lo - 1 : 0;
    const float high = value + tolerance;
    for (u32 i = start; i < count && sorted[i].fDist < high; ++i)
        if (fabsf(sorted[i].fDist - value) < tolerance)
            out.Add(sorted[i].iIndex);
    return !out.IsEmpty();
}

// --- Index buffer --------------------------------------------------------------

bool GFXMeshSubset::BuildIB()
{
    // An existing index buffer counts as success, so callers can ask for one without checking
    // first.
    if (m_pIB)
        return true;
    if (!m_pVB || m_pVB->GetVertexCount() == 0)
        return false;
    const u32 count = m_pVB->GetVertexCount();
    GFXIndexBuffer* ib = nullptr;
    // Four-byte indices hold any u32 vertex number, whatever the vertex count.
    if (!GFXIndexBuffer::Create(4, GFXIndexBuffer::kUsageStatic, count, &ib))
    {
        if (ib)
            ib->Release();
        return false;
    }
    if (ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone))
    {
        // Every corner names its own vertex, so the drawn triangles stay the same. The index count
        // now equals the vertex count, which WeldReferences takes as its by-position case.
        for (u32 n = 0; n < count; ++n)
            ib->SetLockedIndex(n, n);
        ib->Unlock();
    }
    GeometryChanged();
    m_pIB = ib; // the creation reference is the subset's
    m_iFlags |= kFlagHasIB;
    return true;
}

// Unrolls the mesh so that every corner owns a vertex. A quad of 4 vertices with indices 0 1 2 0 2
// 3 becomes 6 vertices in that order, with vertices 0 and 2 stored twice. Anything but an indexed
// triangle list with vertices is refused and left as it is.
bool GFXMeshSubset::RemoveIB()
{
    if (m_iPrimitiveType != kPrimitiveTypeTriangleList || !m_pVB || !m_pIB || m_pVB->GetVertexCount() == 0)
        return false;
    const u32 vertexCount = m_pVB->GetVertexCount();
    Array<u32> corners;
    // The corners are copied out first, so the index buffer needs no lock while the two vertex
    // buffers are locked below.
    if (!ReadCorners(m_pIB, vertexCount, corners))
        return false;

    GFXVertexBuffer* vb = nullptr;
    if (!GFXVertexBuffer::Create((GFXVertexBuffer::VertexFormat)m_pVB->GetVertexFormat(),
                                 (GFXVertexBuffer::Usage)m_pVB->GetUsage(), corners.GetCount(), &vb))
    {
        if (vb)
            vb->Release();
        return false;
    }
    if (m_pVB->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        if (vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        {
            // Whole vertices are copied, whatever the format; an index past
            // the vertices leaves its vertex zero.
            const u32 size = m_pVB->GetVertexSize();
            for (u32 n = 0; n < corners.GetCount(); ++n)
                if (corners[n] < vertexCount)
                    std::memcpy(vb->GetLockedVertex(n), m_pVB->GetLockedVertex(corners[n]), size);
            vb->Unlock();
        }
        m_pVB->Unlock();
    }
    // The subset is given the new buffer before the creation reference is dropped; the other order
    // could free the buffer while it is still needed.
    SetVB(vb);
    vb->Release();
    // The old indices, the index lists of the levels of detail and the tangent stream all count in
    // the old vertex order. None of them fits the unrolled vertices, so they go together with the
    // old buffer.
    SetIB(nullptr);
    RemoveAllLOD();
    RemoveTangentSpace();
    return true;
}

// Works in three steps: references to equal vertices are welded, vertices no longer referenced are
// squeezed out, and the index buffer's own Optimize runs on the result. If the first two cannot
// run, the last still does.
bool GFXMeshSubset::OptimizeIB()
{
    // Two indices or fewer hold no triangle: the buffer is left as it is.
    if (!m_pIB || m_pIB->GetIndexCount() <= 2)
        return true;
    if (m_pVB && m_pVB->GetVertexCount() > 0)
    {
        // The box must be current before the weld, which measures its distances from the box
        // minimum.
        ComputeBoundingBox();
        const u32 vertexCount = m_pVB->GetVertexCount();
        const u32 indexCount = m_pIB->GetIndexCount();
        const bool ibLocked =
            m_pIB->Lock(GFXIndexBuffer::kLockModeReadWrite, 0, 0, GFXIndexBuffer::kLockOptionNone);
        const bool vbLocked =
            m_pVB->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, GFXVertexBuffer::kLockOptionNone);
        // One index past the vertices is enough to skip both welding and compaction, since both
        // use indices directly as array positions.
        bool inRange = ibLocked && vbLocked && PositionOffset(m_pVB) >= 0;
        for (u32 n = 0; inRange && n < indexCount; ++n)
            inRange = m_pIB->GetLockedIndex(n) < vertexCount;
        if (inRange)
        {
            const VertexView pos = View(m_pVB, PositionOffset(m_pVB));
            WeldReferences(m_pVB, pos, m_oBoundingBox.min, *m_pIB);

            // Compaction: used vertices move down over the spare ones.
            Array<u8> used;
            used.AddEmpty(vertexCount, false);
            std::memset(used.GetData(), 0, vertexCount);
            for (u32 n = 0; n < indexCount; ++n)
                used[m_pIB->GetLockedIndex(n)] = 1;
            // Both lists come out ascending because k rises. The bisection over spareList and the
            // in-place move through usedList depend on that order.
            Array<u32> usedList, spareList;
            for (u32 k = 0; k < vertexCount; ++k)
                (used[k] ? usedList : spareList).Add(k);
            if (!spareList.IsEmpty())
            {
                for (u32 n = 0; n < indexCount; ++n)
                {
                    // The new index is the old one less the number of spare vertices below it.
                    // With 6 vertices of which 1 and 4 are spare, index 5 finds lo = 2 and becomes
                    // 3, which is the place of 5 in usedList (0, 2, 3, 5).
                    const u32 v = m_pIB->GetLockedIndex(n);
                    // Spare vertices below v.
                    u32 lo = 0, hi = spareList.GetCount();
                    while (lo < hi)
                    {
                        const u32 mid = lo + (hi - lo) / 2;
                        if (spareList[mid] < v)
                            lo = mid + 1;
                        else
                            hi = mid;
                    }
                    m_pIB->SetLockedIndex(n, v - lo);
                }
                // A vertex that already compares equal to the used vertex of
                // its place keeps its own bytes.
                const u32 size = m_pVB->GetVertexSize();
                // usedList[p] is never below p, so going upwards each vertex is read before its
                // own place is overwritten. Running the loop downwards would lose vertices.
                for (u32 p = 0; p < usedList.GetCount(); ++p)
                    if (usedList[p] != p && !m_pVB->Compare(p, usedList[p]))
                        std::memmove(m_pVB->GetLockedVertex(p), m_pVB->GetLockedVertex(usedList[p]), size);
            }
            m_pVB->Unlock();
            m_pIB->Unlock();
            // The buffer is shortened only after both locks are released and the used vertices
            // have moved down; what is cut off is no longer referenced by the index buffer.
            if (!spareList.IsEmpty())
                m_pVB->Resize(usedList.GetCount());
        }
        else
        {
            // Either lock may have failed by itself, so each is released only if it was taken.
            if (vbLocked)
                m_pVB->Unlock();
            if (ibLocked)
                m_pIB->Unlock();
        }
    }
    m_pIB->Optimize();
    GeometryChanged();
    return true;
}

// --- Normals -------------------------------------------------------------------
// The components an operation needs (positions, normals, texture set 0) are
// the callers' to provide; a buffer without them is left as it is instead
// of being read at the offset -1 of a missing component.

bool GFXMeshSubset::EditTriangles(TriangleEdit edit, float argument)
{
    // Runs edit once per triangle on vertices that no other triangle shares. An indexed mesh is
    // unrolled by RemoveIB, edited and then indexed and welded again, which also costs it its
    // levels of detail and tangent space. A mesh without indices is edited in place and stays
    // without. The caller makes sure that m_pVB exists and has the components edit reads.
    const bool hadIB = m_pIB != nullptr;
    if (hadIB && !RemoveIB())
        return false;
    // m_pVB is looked up only now, because RemoveIB has put another buffer in its place.
    if (m_pVB->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        // One or two vertices left over after the last full triangle are not passed to edit.
        for (u32 t = 0; t + 2 < m_pVB->GetVertexCount(); t += 3)
            edit(m_pVB, t, argument);
        m_pVB->Unlock();
    }
    // Corners that now agree in every component are welded again.
    if (hadIB)
    {
        // BuildIB writes one index per vertex and OptimizeIB then joins equal corners. Corners
        // whose edited values differ stay separate, which is what keeps a hard edge between two
        // faces.
        BuildIB();
        OptimizeIB();
    }
    return true;
}

namespace {

// Gives all three corners the face normal. The float goes unused; it is there so that the function
// fits the signature EditTriangles calls.
void WriteFlatNormal(GFXVertexBuffer* vb, u32 t, float)
{
    const VertexView pos = View(vb, PositionOffset(vb));
    const VertexView nrm = View(vb, NormalOffset(vb));
    const Vector3 n = FaceNormal(pos.Get3(t), pos.Get3(t + 1), pos.Get3(t + 2));
    nrm.Set3(t, n);
    nrm.Set3(t + 1, n);
    nrm.Set3(t + 2, n);
}

// Projects the corners on the plane of the axes other than the dominant one
// of the summed normals (ties go to the later axis).
void WriteCubicTexCoords(GFXVertexBuffer* vb, u32 t, float scale)
{
    const VertexView pos = View(vb, PositionOffset(vb));
    const VertexView nrm = View(vb, NormalOffset(vb));
    const VertexView uv = View(vb, TexCoord0Offset(vb));
    // The sum is not normalised, as only the relation between its three components matters below.
    const Vector3 s = nrm.Get3(t) + nrm.Get3(t + 1) + nrm.Get3(t + 2);
    const float ax = fabsf(s.x), ay = fabsf(s.y), az = fabsf(s.z);
    u32 u, v;
    // u and v are component numbers of the position. A sum of (0,0,3) selects x and y. In a tie
    // such as (1,1,0) the first test fails and the second passes, so y is dominant and x and z are
    // used; (1,1,1) falls through to z.
    if (ax > ay && ax > az)
        u = 1, v = 2;
    else if (ay >= ax && ay > az)
        u = 0, v = 2;
    else
        u = 0, v = 1;
    // All three corners use the same plane, chosen per triangle, so a triangle is not torn between
    // two projections. A position component of 2.5 with a scale of 0.1 gives 0.25; values are not
    // wrapped into 0 to 1.
    for (u32 c = t; c < t + 3; ++c)
    {
        const Vector3 p = pos.Get3(c);
        WriteFloat(uv.At(c), p[u] * scale);
        WriteFloat(uv.At(c) + 4, p[v] * scale);
    }
}

} // namespace

// Gives the mesh flat shading: every triangle gets its own face normal, and vertices once shared
// across a bend become separate. A mesh without vertices counts as done.
bool GFXMeshSubset::ComputeNormals()
{
    if (m_iPrimitiveType != kPrimitiveTypeTriangleList)
        return false;
    if (!m_pVB || m_pVB->GetVertexCount() == 0)
        return true;
    if (PositionOffset(m_pVB) < 0 || NormalOffset(m_pVB) < 0)
        return false;
    return EditTriangles(&WriteFlatNormal, 0.0f);
}

// Appends one smooth normal per vertex to out and leaves the vertex buffer as it is. Face normals
// are summed over all corners at the same position, so vertices that are split there still get a
// common normal. Each triangle counts once whatever its size: a cube corner touched by two
// triangles of one face and one each of two others sums to (2,1,1), not (1,1,1).
bool GFXMeshSubset::ComputeAverageNormals(Array<Vector3>& out)
{
    if (m_iPrimitiveType != kPrimitiveTypeTriangleList)
        return false;
    if (!m_pVB || m_pVB->GetVertexCount() == 0)
        return true;
    if (NormalOffset(m_pVB) < 0 || PositionOffset(m_pVB) < 0)
        return false;
    const u32 vertexCount = m_pVB->GetVertexCount();
    Array<u32> corners;
    // The range is checked once here because the loops below read positions with these values
    // unchecked.
    if (!ReadCorners(m_pIB, vertexCount, corners) || !AllBelow(corners, vertexCount))
        return false;
    // Corners beyond the last full triangle are dropped: 8 corners leave 6.
    const u32 cornerCount = corners.GetCount() - corners.GetCount() % 3;

    // Sorting and searching must measure from the same point, so the box is settled before the
    // first distance is taken and not touched afterwards.
    ComputeBoundingBox();
    if (!m_pVB->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return false;
    const VertexView pos = View(m_pVB, PositionOffset(m_pVB));
    const VertexView nrm = View(m_pVB, NormalOffset(m_pVB));

    Array<Vector3> faceNormals, positions;
    Array<GFXMeshSubsetIndexDist> sorted;
    faceNormals.AddEmpty(cornerCount, true);
    positions.AddEmpty(cornerCount, true);
    sorted.AddEmpty(cornerCount, false);
    for (u32 c = 0; c + 2 < cornerCount; c += 3)
    {
        const Vector3 p0 = pos.Get3(corners[c]), p1 = pos.Get3(corners[c + 1]), p2 = pos.Get3(corners[c + 2]);
        const Vector3 n = FaceNormal(p0, p1, p2);
        // The normal is stored once per corner, so a candidate's corner number leads straight to
        // the normal of its face.
        faceNormals[c] = faceNormals[c + 1] = faceNormals[c + 2] = n;
        positions[c] = p0;
        positions[c + 1] = p1;
        positions[c + 2] = p2;
    }
    for (u32 c = 0; c < cornerCount; ++c)
    {
        sorted[c].iIndex = c;
        sorted[c].fDist = (positions[c] - m_oBoundingBox.min).Length();
    }
    SortByDistance(sorted);

    // A vertex that no triangle uses keeps its current normal.
    const u32 first = out.AddEmpty(vertexCount, true);
    if (first == kInvalidIndex)
    {
        m_pVB->Unlock();
        return false;
    }
    for (u32 k = 0; k < vertexCount; ++k)
        out[first + k] = nrm.Get3(k);

    Array<u32> candidates;
    for (u32 c = 0; c < cornerCount; ++c)
    {
        const float dist = (positions[c] - m_oBoundingBox.min).Length();
        Vector3 sum;
        // The search returns a shell around the box corner, which also contains points in quite
        // different places. SamePosition narrows it down to the corners that really coincide.
        GFXMeshSubsetIndexDistArray_Find(candidates, sorted, dist, kWeldDistanceTolerance);
        for (u32 k : candidates)
            if (SamePosition(positions[k], positions[c], kSamePositionTolerance))
                sum += faceNormals[k];
        // Corners sharing a vertex write the same slot several times, each time with the same sum,
        // since they have the same position.
        out[first + corners[c]] = Normalized(sum);
    }
    m_pVB->Unlock();
    return true;
}

// Writes the averaged normals into the vertex buffer. The overload computes them first and
// releases its read lock, so the write lock here does not overlap it.
bool GFXMeshSubset::ComputeAverageNormals()
{
    Array<Vector3> normals;
    if (!ComputeAverageNormals(normals))
        return false;
    // An empty result means there were no vertices, and m_pVB may then be null, so the method ends
    // before using it.
    if (normals.IsEmpty())
        return true;
    if (m_pVB->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        const VertexView nrm = View(m_pVB, NormalOffset(m_pVB));
        for (u32 k = 0; k < normals.GetCount() && k < m_pVB->GetVertexCount(); ++k)
            nrm.Set3(k, normals[k]);
        m_pVB->Unlock();
    }
    return true;
}

// Averages the normals already stored, not the face normals, and so needs neither indices nor a
// triangle list. Each coincident vertex counts once, however many triangles use it. Missing data
// or a failed lock changes nothing and still returns true.
bool GFXMeshSubset::AverageNormals()
{
    if (!m_pVB || m_pVB->GetVertexCount() == 0 || NormalOffset(m_pVB) < 0 || PositionOffset(m_pVB) < 0)
        return true;
    // Distances are taken from the stored box's minimum, as it stands.
    if (!m_pVB->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return true;
    const u32 vertexCount = m_pVB->GetVertexCount();
    const VertexView pos = View(m_pVB, PositionOffset(m_pVB));
    const VertexView nrm = View(m_pVB, NormalOffset(m_pVB));
    // The stored normals are copied before the loop writes any. Otherwise later vertices would sum
    // results that are already averaged, and the outcome would depend on vertex order.
    Array<Vector3> normals;
    Array<GFXMeshSubsetIndexDist> sorted;
    normals.AddEmpty(vertexCount, true);
    sorted.AddEmpty(vertexCount, false);
    for (u32 k = 0; k < vertexCount; ++k)
    {
        normals[k] = nrm.Get3(k);
        sorted[k].iIndex = k;
        sorted[k].fDist = (pos.Get3(k) - m_oBoundingBox.min).Length();
    }
    SortByDistance(sorted);
    Array<u32> candidates;
    for (u32 j = 0; j < vertexCount; ++j)
    {
        const Vector3 p = pos.Get3(j);
        Vector3 sum;
        GFXMeshSubsetIndexDistArray_Find(candidates, sorted, (p - m_oBoundingBox.min).Length(),
                                         kWeldDistanceTolerance);
        // The candidates only share a distance from the box minimum, so their positions are
        // compared before their normals are added.
        for (u32 k : candidates)
            if (SamePosition(pos.Get3(k), p, kSamePositionTolerance))
                sum += normals[k];
        nrm.Set3(j, Normalized(sum));
    }
    m_pVB->Unlock();
    return true;
}

// Averages stored normals at one position, but only those within angle of the vertex's own, so
// sharper creases survive. Unlike AverageNormals it needs no bounding box. An angle that is zero,
// negative or NaN leaves the mesh alone and returns true.
bool GFXMeshSubset::SmoothNormals(float angle)
{
    if (!m_pVB || m_pVB->GetVertexCount() == 0 || !(angle > 0.0f))
        return true;
    if (NormalOffset(m_pVB) < 0 || PositionOffset(m_pVB) < 0)
        return false;
    // angle is in radians. An angle of 1.047, about 60 degrees, gives a threshold of 0.5.
    // Comparing a dot product with it is an angle test only as long as the stored normals have
    // unit length.
    const float threshold = cosf(angle);
    if (!m_pVB->Lock(GFXVertexBuffer::kLockModeReadWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return true;
    const u32 vertexCount = m_pVB->GetVertexCount();
    const VertexView pos = View(m_pVB, PositionOffset(m_pVB));
    const VertexView nrm = View(m_pVB, NormalOffset(m_pVB));
    Array<Vector3> normals, positions;
    normals.AddEmpty(vertexCount, true);
    positions.AddEmpty(vertexCount, true);
    for (u32 k = 0; k < vertexCount; ++k)
    {
        normals[k] = nrm.Get3(k);
        positions[k] = pos.Get3(k);
    }
    // Every vertex is compared with every other, so the work grows with the square of the count:
    // 10,000 vertices take 100 million comparisons. The test uses the copied normals, so results
    // already written do not influence it.
    for (u32 j = 0; j < vertexCount; ++j)
    {
        Vector3 sum;
        for (u32 l = 0; l < vertexCount; ++l)
            if (SamePosition(positions[l], positions[j], kSmoothPositionTolerance) &&
                normals[l].Dot(normals[j]) >= threshold)
                sum += normals[l];
        nrm.Set3(j, Normalized(sum));
    }
    m_pVB->Unlock();
    return true;
}

// --- Tangent space -------------------------------------------------------------

bool GFXMeshSubset::BuildTangentSpace()
{
    if (m_iPrimitiveType != kPrimitiveTypeTriangleList)
        return false;
    if (!m_pVB || m_pVB->GetVertexCount() == 0)
        return true;
    if (PositionOffset(m_pVB) < 0 || NormalOffset(m_pVB) < 0 || TexCoord0Offset(m_pVB) < 0)
        return false;
    const u32 vertexCount = m_pVB->GetVertexCount();
    // The old stream goes first, so a failure further down leaves the mesh without tangents
    // instead of with outdated ones.
    RemoveTangentSpace();
    GFXVertexBuffer* tangents = nullptr;
    if (!GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatTangent, GFXVertexBuffer::kUsageStatic, vertexCount,
                                 &tangents))
    {
        if (tangents)
            tangents->Release();
        return false;
    }
    m_pTangentVB = tangents; // the creation reference is the subset's
    if (!tangents->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone))
    {
        RemoveTangentSpace();
        return false;
    }

    Array<u32> corners;
    // Each step runs only if the one before succeeded. ok at the end of the chain therefore means
    // that the corners are in range, the vertices are locked and both sum arrays exist.
    const bool cornersRead = ReadCorners(m_pIB, vertexCount, corners) && AllBelow(corners, vertexCount);
    const bool vbLocked =
        cornersRead && m_pVB->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone);
    Array<Vector3, MemoryCategory::kMeshes> s, t;
    const bool ok = vbLocked && s.AddEmpty(vertexCount, true) != kInvalidIndex &&
                    t.AddEmpty(vertexCount, true) != kInvalidIndex;
    if (ok)
    {
        const VertexView pos = View(m_pVB, PositionOffset(m_pVB));
        const VertexView nrm = View(m_pVB, NormalOffset(m_pVB));
        const VertexView uv = View(m_pVB, TexCoord0Offset(m_pVB));
        for (u32 c = 0; c + 2 < corners.GetCount(); c += 3)
        {
            const u32 a = corners[c], b = corners[c + 1], d = corners[c + 2];
            const Vector3 e1 = pos.Get3(b) - pos.Get3(a);
            const Vector3 e2 = pos.Get3(d) - pos.Get3(a);
            const float ua = ReadFloat(uv.At(a)), va = ReadFloat(uv.At(a) + 4);
            const float ub = ReadFloat(uv.At(b)), vb = ReadFloat(uv.At(b) + 4);
            const float uc = ReadFloat(uv.At(d)), vc = ReadFloat(uv.At(d) + 4);
            const float s1 = ub - ua, s2 = uc - ua, t1 = vb - va, t2 = vc - va;
            // The determinant is twice the signed area of the triangle in texture space. Where it
            // is nearly zero the texture has no usable direction, and r = 0 makes the triangle add
            // nothing instead of dividing by zero.
            const float det = s1 * t2 - s2 * t1;
            const float r = fabsf(det) < 0.000001f ? 0.0f : 1.0f / det;
            // sdir is the way the position moves as u grows, tdir as v grows. For positions
            // (0,0,0), (1,0,0), (0,1,0) with texture coordinates (0,0), (1,0), (0,1) the
            // determinant is 1, sdir is (1,0,0) and tdir is (0,1,0).
            const Vector3 sdir = (e1 * t2 - e2 * t1) * r;
            const Vector3 tdir = (e2 * s1 - e1 * s2) * r;
            s[a] += sdir;
            s[b] += sdir;
            s[d] += sdir;
            t[a] += tdir;
            t[b] += tdir;
            t[d] += tdir;
        }
        for (u32 k = 0; k < vertexCount; ++k)
        {
            const Vector3 n = nrm.Get3(k);
            // The part of the sum that lies along n is taken off, which leaves a vector in the
            // surface. This holds only for a normal of unit length.
            const Vector3 tangent = Normalized(s[k] - n * n.Dot(s[k]));
            // The sign records whether the texture is mirrored. With n = (0,0,1), s = (1,0,0) and
            // t = (0,1,0) it is 1; if u runs the other way, s becomes (-1,0,0) and it is -1.
            const float handedness = n.Cross(s[k]).Dot(t[k]) < 0.0f ? -1.0f : 1.0f;
            u8* out = tangents->GetLockedVertex(k);
            // Each entry is written as three floats of tangent followed by the sign at byte 12, 16
            // bytes in all.
            WriteVector3(out, tangent);
            WriteFloat(out + 12, handedness);
        }
    }
    if (vbLocked)
        m_pVB->Unlock();
    tangents->Unlock();
    // A stream that could not be filled stays as made, without the flag that
    // has it drawn.
    if (ok)
        m_iFlags |= kFlagHasTangentSpace;
    return ok;
}

// Computes the tangent of a single triangle from its corners alone, without touching the buffers.
// For the triangle (0,0,0), (1,0,0), (0,1,0) with texture coordinates (0,0), (1,0), (0,1), n is
// (0,0,1), t starts as (-1,0,0) and b is (0,1,0). Their cross product points against n, so t is
// turned to (1,0,0), the way u grows.
Vector3 GFXMeshSubset::CalculateTangentSpaceVector(const Vector3& pa, const Vector3& pb, const Vector3& pc, float ua,
                                                   float va, float ub, float vb, float uc, float vc) const
{
    const Vector3 n = Normalized((pc - pa).Cross(pa - pb));
    Vector3 t = Normalized((pa - pb) * (vc - va) - (pc - pa) * (va - vb));
    const Vector3 b = Normalized((pa - pb) * (uc - ua) - (pc - pa) * (ua - ub));
    if (t.Cross(b).Dot(n) < 0.0f)
        t = -t;
    return t;
}

// --- Texture coordinates -------------------------------------------------------

bool GFXMeshSubset::ComputeTexCoordsCubic(float scale)
{
    if (!m_pVB || m_iPrimitiveType != kPrimitiveTypeTriangleList || m_pVB->GetVertexCount() == 0)
        return false;
    if (PositionOffset(m_pVB) < 0 || NormalOffset(m_pVB) < 0 || TexCoord0Offset(m_pVB) < 0)
        return false;
    return EditTriangles(&WriteCubicTexCoords, scale);
}

// --- Degenerate triangles ------------------------------------------------------

bool GFXMeshSubset::CheckNullAreaPolygons()
{
    m_iFlags |= kFlagNoNullAreaPolygon;
    if (!m_pVB || m_pVB->GetVertexCount() == 0 || PositionOffset(m_pVB) < 0)
        return false;
    const u32 vertexCount = m_pVB->GetVertexCount();
    Array<u32> corners;
    if (!ReadCorners(m_pIB, vertexCount, corners))
        return false;
    if (!m_pVB->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return false;
    const VertexView pos = View(m_pVB, PositionOffset(m_pVB));
    for (u32 c = 0; c + 2 < corners.GetCount(); c += 3)
    {
        // Triangles with an index past the vertices are passed over, as they have no position to
        // measure.
        if (corners[c] >= vertexCount || corners[c + 1] >= vertexCount || corners[c + 2] >= vertexCount)
            continue;
        float xyz[9];
        for (u32 i = 0; i < 3; ++i)
        {
            const Vector3 p = pos.Get3(corners[c + i]);
            xyz[3 * i] = p.x;
            xyz[3 * i + 1] = p.y;
            xyz[3 * i + 2] = p.z;
        }
        // The limit is absolute and not relative to the mesh. A right triangle with legs of 0.001
        // has an area of 0.0000005 and already counts as null.
        if (Math::Calculate3DPolygonArea(xyz, 3) < kNullArea)
        {
            m_iFlags &= ~(u32)kFlagNoNullAreaPolygon;
            break;
        }
    }
    m_pVB->Unlock();
    return !(m_iFlags & kFlagNoNullAreaPolygon);
}

// --- Merging -------------------------------------------------------------------

namespace {

// Appends count vertices of source behind target's (made with source's
// format when null), moved by matrix when given; first is where they start.
bool AppendVertices(GFXVertexBuffer*& target, GFXVertexBuffer* source, const Matrix44* matrix, u32& first)
{
    const u32 count = source->GetVertexCount();
    if (!target)
    {
        first = 0;
        if (!GFXVertexBuffer::Create((GFXVertexBuffer::VertexFormat)source->GetVertexFormat(),
                                     GFXVertexBuffer::kUsageStatic, count, &target))
        {
            if (target)
                target->Release();
            target = nullptr;
            return false;
        }
    }
    else
    {
        // The sum is formed in 64 bits, as in 32 bits it could wrap and pass for a small count.
        // The count is checked again after Resize so that the copy has room for all vertices.
        first = target->GetVertexCount();
        if ((u64)first + count > 0xFFFFFFFFull || !target->Resize(first + count) ||
            target->GetVertexCount() != first + count)
            return false;
    }
    return target->CopyRange(source, 0, first, count, matrix);
}

} // namespace

// Adds another mesh, transformed by matrix, to this subset: first the vertices, then the optional
// colour stream, then the indices. The last steps correct the winding and the normals of the
// appended part only. A failure midway returns false without taking back what was already
// appended.
bool GFXMeshSubset::AppendGeometry(GFXVertexBuffer* vb, GFXIndexBuffer* ib, const Matrix44& matrix,
                                   GFXVertexBuffer* colours, GFXVertexBuffer** colourTarget)
{
    if (!vb || vb->GetVertexCount() == 0 || (colours && !colourTarget))
        return false;
    // Raised indices must still fit the index size they are stored at.
    if (ib && ib->GetIndexCount())
    {
        // The size that counts is the one of the buffer the indices end up in. Two-byte indices
        // reach 65535, so 65536 vertices still fit, while 40000 plus 30000 are refused before
        // anything is changed.
        const u8 size = m_pIB ? m_pIB->GetIndexSize() : ib->GetIndexSize();
        const u64 vertices = (u64)(m_pVB ? m_pVB->GetVertexCount() : 0) + vb->GetVertexCount();
        if (size == 2 && vertices > 0x10000)
            return false;
    }
    GeometryChanged();
    GFXVertexBuffer* target = m_pVB;
    // AppendVertices works on the local pointer, which holds one reference of its own either way:
    // this one for an existing buffer, the creation reference for a new one. The single Release
    // after SetVB balances both cases.
    if (target)
        target->AddRef();
    u32 base = 0;
    const bool appended = AppendVertices(target, vb, &matrix, base);
    if (target)
    {
        SetVB(target);
        target->Release();
    }
    if (!appended)
        return false;
    const u32 count = vb->GetVertexCount();
    u32 colourBase = 0;
    // Colours are copied without the matrix. Their start is kept separately, as the colour target
    // may hold a different number of vertices than m_pVB.
    if (colours && !AppendVertices(*colourTarget, colours, nullptr, colourBase))
        return false;

    u32 firstIndex = 0, indexCount = 0;
    if (ib && ib->GetIndexCount())
    {
        indexCount = ib->GetIndexCount();
        if (!m_pIB)
        {
            GFXIndexBuffer* made = nullptr;
            if (!GFXIndexBuffer::Create(ib->GetIndexSize(), GFXIndexBuffer::kUsageStatic, indexCount, &made))
            {
                if (made)
                    made->Release();
                return false;
            }
            SetIB(made);
            made->Release();
        }
        else
        {
            firstIndex = m_pIB->GetIndexCount();
            if (!m_pIB->Resize(firstIndex + indexCount) || m_pIB->GetIndexCount() != firstIndex + indexCount)
                return false;
        }
        // base is where the new vertices begin. With 100 vertices already present, the triangle 0
        // 1 2 has to arrive as 100 101 102.
        if (!m_pIB->CopyRange(ib, 0, firstIndex, indexCount, &base))
            return false;
    }

    const Matrix44& mt = matrix;
    // The determinant of the matrix's 3 by 3 part; translation does not enter. A negative value
    // means a reflection, which turns the winding of every triangle around.
    const float det = mt.m[0] * (mt.m[5] * mt.m[10] - mt.m[6] * mt.m[9]) -
                      mt.m[1] * (mt.m[4] * mt.m[10] - mt.m[6] * mt.m[8]) +
                      mt.m[2] * (mt.m[4] * mt.m[9] - mt.m[5] * mt.m[8]);
    if (det < 0.0f)
    {
        // Mirrored: the first and third corner of each appended triangle swap.
        if (indexCount)
        {
            // Only the appended range is locked, so index 0 below is its first entry and the
            // triangles that were there before keep their winding. A triangle 4 5 6 becomes 6 5 4.
            if (m_pIB->Lock(GFXIndexBuffer::kLockModeReadWrite, firstIndex, indexCount,
                            GFXIndexBuffer::kLockOptionNone))
            {
                for (u32 t = 0; t + 2 < indexCount; t += 3)
                {
                    const u32 a = m_pIB->GetLockedIndex(t);
                    m_pIB->SetLockedIndex(t, m_pIB->GetLockedIndex(t + 2));
                    m_pIB->SetLockedIndex(t + 2, a);
                }
                m_pIB->Unlock();
            }
        }
        else
        {
            // Without indices the vertices themselves change places. The colour stream has to get
            // the same swaps, or colours would end up on the wrong corners.
            GFXVertexBuffer* buffers[2] = {m_pVB, colours ? *colourTarget : nullptr};
            const u32 firsts[2] = {base, colourBase};
            for (u32 k = 0; k < 2; ++k)
            {
                if (!buffers[k] ||
                    !buffers[k]->Lock(GFXVertexBuffer::kLockModeReadWrite, firsts[k], count,
                                      GFXVertexBuffer::kLockOptionNone))
                    continue;
                for (u32 t = 0; t + 2 < count; t += 3)
                    buffers[k]->Swap(t, t + 2);
                buffers[k]->Unlock();
            }
        }
    }
    // A plain rotation has determinant 1 and keeps normals at unit length, so it is skipped. A
    // uniform scale of 2 gives 8 and a reflection gives -1; both lead to the appended normals
    // being normalised again.
    if (fabsf(det - 1.0f) >= 0.000001f && NormalOffset(m_pVB) >= 0 &&
        m_pVB->Lock(GFXVertexBuffer::kLockModeReadWrite, base, count, GFXVertexBuffer::kLockOptionNone))
    {
        const VertexView nrm = View(m_pVB, NormalOffset(m_pVB));
        for (u32 i = 0; i < count; ++i)
            nrm.Set3(i, Normalized(nrm.Get3(i)));
        m_pVB->Unlock();
    }
    return true;
}

// --- Levels of detail ----------------------------------------------------------

bool GFXMeshSubset::FindCollapsableEdgeList(Array<GFXLODEdge>& edges, Array<u32>& border) const
{
    edges.RemoveAll(false);
    border.RemoveAll(false);
    if (!m_pVB || !m_pIB)
        return false;
    Array<u32> corners;
    if (!ReadCorners(m_pIB, m_pVB->GetVertexCount(), corners))
        return false;
    const u32 triangleCount = corners.GetCount() / 3;
    for (u32 t = 0; t < triangleCount; ++t)
    {
        const u32* tri = &corners[t * 3];
        for (u32 e = 0; e < 3; ++e)
        {
            const u32 a = tri[e], b = tri[(e + 1) % 3];
            bool shared = false;
            for (u32 o = 0; o < triangleCount && !shared; ++o)
            {
                // A triangle contains all its own edges, so it must not count as its own
                // neighbour.
                if (o == t)
                    continue;
                const u32* other = &corners[o * 3];
                const bool hasA = other[0] == a || other[1] == a || other[2] == a;
                const bool hasB = other[0] == b || other[1] == b || other[2] == b;
                shared = hasA && hasB;
            }
            if (shared)
            {
                GFXLODEdge edge;
                edge.iFirst = a;
                edge.iSecond = b;
                edges.Add(edge);
            }
            else
            {
                border.AddIfNotPresent(a);
                border.AddIfNotPresent(b);
            }
        }
    }
    // Duplicates in either direction.
    for (u32 i = 0; i < edges.GetCount(); ++i)
        for (u32 j = edges.GetCount(); j-- > i + 1;)
            if ((edges[j].iFirst == edges[i].iFirst && edges[j].iSecond == edges[i].iSecond) ||
                (edges[j].iFirst == edges[i].iSecond && edges[j].iSecond == edges[i].iFirst))
                edges.RemoveAt(j);
    // A border vertex never moves: it ends up second, or the edge goes.
    for (u32 i = edges.GetCount(); i-- > 0;)
    {
        // Afterwards iFirst is off the border in every edge that is left. CollapseEdge relies on
        // this, since iFirst is the vertex it moves.
        if (!border.Contains(edges[i].iFirst))
            continue;
        if (border.Contains(edges[i].iSecond))
            edges.RemoveAt(i);
        else
        {
            const u32 first = edges[i].iFirst;
            edges[i].iFirst = edges[i].iSecond;
            edges[i].iSecond = first;
        }
    }
    return !edges.IsEmpty();
}

// Picks the edge with the best score and moves its first vertex onto its second, in indices and
// edges alike. Triangles that lose their area are taken out, and their numbers before the removal
// go to removed. The vertex buffer is only read, but the caller must have it locked. False means
// that nothing could be chosen or that no triangle disappeared.
bool GFXMeshSubset::CollapseEdge(Array<GFXLODEdge>& edges, const Array<u32>& border, Array<u32>& indices,
                                 GFXVertexBuffer* vb, Array<u32>& removed) const
{
    removed.RemoveAll(false);
    if (edges.IsEmpty() || !vb || !vb->GetLockedData())
        return false;
    const u32 vertexCount = vb->GetVertexCount();
    const VertexView pos = View(vb, PositionOffset(vb));
    const VertexView nrm = View(vb, NormalOffset(vb));
    if (!pos.IsValid() || !nrm.IsValid())
        return false;
    const float diagonal = (m_oBoundingBox.max - m_oBoundingBox.min).Length();

    u32 best = kInvalidIndex;
    float bestScore = 0.0f;
    for (u32 i = 0; i < edges.GetCount(); ++i)
    {
        const u32 a = edges[i].iFirst, b = edges[i].iSecond;
        if (a >= vertexCount || b >= vertexCount)
            continue;
        // Short edges between similar normals score highest, with the normals weighing more. With
        // a diagonal of 10 and an edge length of 1, parallel normals give 1 - 0.1 + 2 = 2.9 and
        // perpendicular ones 0.9, so flat areas are thinned out before creases.
        const float distance = (pos.Get3(a) - pos.Get3(b)).Length();
        // A box of no size (never computed, or every position at one point)
        // makes every score minus infinity or NaN: none beats the first
        // edge, which is then the one collapsed.
        const float score = 1.0f - distance / diagonal + 2.0f * nrm.Get3(a).Dot(nrm.Get3(b));
        if (best == kInvalidIndex || score > bestScore)
        {
            best = i;
            bestScore = score;
        }
    }
    if (best == kInvalidIndex)
        return false;
    // m is the vertex that vanishes and h the one that stays. No vertex is deleted; m just loses
    // its references, so the reduced index list still works with the same vertex buffer.
    const u32 m = edges[best].iFirst;
    const u32 h = edges[best].iSecond;
    const bool hOnBorder = border.Contains(h);

    for (u32& index : indices)
        if (index == m)
            index = h;

    for (u32 i = edges.GetCount(); i-- > 0;)
    {
        GFXLODEdge& e = edges[i];
        // The second end is renamed before the first is looked at, so second below already holds
        // the new number.
        if (e.iSecond == m)
            e.iSecond = h;
        // This keeps iFirst off the border. If h may move, it simply replaces m. If h is on the
        // border, the edge is turned around so that its free end comes first, or dropped when both
        // ends are fixed. The collapsed edge itself falls under that last case.
        if (e.iFirst == m)
        {
            const u32 second = e.iSecond;
            if (!hOnBorder)
                e.iFirst = h;
            else if (border.Contains(second))
            {
                edges.RemoveAt(i);
                continue;
            }
            else
            {
                e.iFirst = second;
                e.iSecond = h;
            }
        }
    }
    // When h is not on the border, the collapsed edge has turned into h-h and is removed here.
    for (u32 i = edges.GetCount(); i-- > 0;)
        if (edges[i].iFirst == h && edges[i].iSecond == h)
            edges.RemoveAt(i);

    for (u32 t = 0; t + 2 < indices.GetCount(); t += 3)
    {
        const u32 c[3] = {indices[t], indices[t + 1], indices[t + 2]};
        // Two corners at h mean that the triangle contained the collapsed edge and is now a line.
        const u32 hs = (c[0] == h) + (c[1] == h) + (c[2] == h);
        if (hs < 2)
            continue;
        removed.Add(t / 3);
        // Triangle 3 4 7 with 3 moved onto 4 becomes 4 4 7, so third is 7. The edges 3-7 and 4-7
        // have become one, and their entries leave the list in both directions, so later rounds do
        // not pick them.
        const u32 third = c[0] != h ? c[0] : (c[1] != h ? c[1] : c[2]);
        for (u32 i = edges.GetCount(); i-- > 0;)
            if ((edges[i].iFirst == h && edges[i].iSecond == third) ||
                (edges[i].iFirst == third && edges[i].iSecond == h))
                edges.RemoveAt(i);
    }
    // removed is ascending, so erasing from the back keeps the positions of the triangles still to
    // be erased valid.
    for (u32 r = removed.GetCount(); r-- > 0;)
        indices.RemoveAt(removed[r] * 3, 3);
    return !removed.IsEmpty();
}

// Collapses edges until about ratio of the triangles are left and adds the result as a level of
// detail with the given threshold. The main index buffer keeps its triangles; the level is an
// index list of its own over the same vertices. The return value tells whether edges are left to
// collapse, not whether a level was added.
bool GFXMeshSubset::GenerateLOD(float threshold, float ratio)
{
    if (!m_pVB)
        return false;
    if (!m_pIB)
    {
        if (!BuildIB())
            return false;
        // Fresh indices share no vertices, so without welding there would be no shared edge to
        // collapse.
        OptimizeIB();
    }
    Array<GFXLODEdge> edges;
    Array<u32> border;
    if (!FindCollapsableEdgeList(edges, border))
        return false;
    Array<u32> indices;
    if (!ReadCorners(m_pIB, m_pVB->GetVertexCount(), indices))
        return false;
    // ReadCorners fails on an empty index buffer, so indexCount is not zero here and the
    // percentage below can divide by it.
    const u32 indexCount = indices.GetCount();
    // The number of triangles to remove: 3000 indices and a ratio of 0.25 give 0.75 * 3000 / 3 =
    // 750.
    const u32 target = (u32)((1.0f - ratio) * (float)indexCount / 3.0f);

    if (!m_pVB->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
        return false;
    u32 total = 0;
    Array<u32> removed;
    bool collapsed;
    // At least one collapse is tried, even with a target of 0. One collapse can remove several
    // triangles, so total may end a little above target. The loop also stops at the first collapse
    // that removes none.
    do
    {
        collapsed = CollapseEdge(edges, border, indices, m_pVB, removed);
        total += removed.GetCount();
    } while (!edges.IsEmpty() && collapsed && total < target);
    m_pVB->Unlock();

    // If every triangle is gone, there is nothing to draw and no level is added.
    if (!indices.IsEmpty())
    {
        GFXIndexBuffer* ib = nullptr;
        if (GFXIndexBuffer::Create(4, GFXIndexBuffer::kUsageStatic, indices.GetCount(), &ib) &&
            ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone))
        {
            for (u32 n = 0; n < indices.GetCount(); ++n)
                ib->SetLockedIndex(n, indices[n]);
            ib->Unlock();
            ib->Optimize();
            AddLOD(ib, threshold);
            Log::MessageF(LogCategory::kNone, "%d faces removed ( %d%% left )", (int)total,
                          (int)((u64)indices.GetCount() * 100 / indexCount));
        }
        // The creation reference is given up on every path, whether the buffer went to AddLOD or
        // could not be locked.
        if (ib)
            ib->Release();
    }
    return !edges.IsEmpty();
}

} // namespace EngineCore
} // namespace Halvane
