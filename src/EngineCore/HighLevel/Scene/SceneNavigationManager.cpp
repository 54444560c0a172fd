/*
 * Builds, stores and searches a grid of walkable nodes spaced m_fPrecision apart in x and z. Nodes
 * come from vertical rays dropped on shape objects or from a stored section; Remesh then sorts
 * them, thins them out, links neighbours, marks borders and derives the column and cluster tables.
 * Links and tables hold node indexes, so a change to the order or number of nodes must be followed
 * by Remesh. The nearest-node lookup relies on the sort order. FindPath keeps its working state in
 * the nodes and a shared open list, so one manager can run one path search at a time.
 */
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <cmath>
#include <cstdlib>

namespace Halvane {
namespace EngineCore {

namespace {

// Sort tolerance of the running remesh (qsort has no context argument; the
// grid is only built on the main thread).
f32 fSortTolerance = 0.25f;

// Orders by x, then by z, then from the highest y down. Differences below the tolerance count as
// equal, so nodes of one column stay together despite small deviations: at precision 1 the
// tolerance is 0.25, and x values of 3.0 and 3.1 are decided by z. The cleaning step needs the
// highest floor first, and the lookup needs the x and z order.
int CompareNodes(const void* pa, const void* pb)
{
    const SceneNavigationManager::Node& a = *static_cast<const SceneNavigationManager::Node*>(pa);
    const SceneNavigationManager::Node& b = *static_cast<const SceneNavigationManager::Node*>(pb);
    const f32 T = fSortTolerance;
    if (fabsf(a.vPosition.x - b.vPosition.x) >= T)
        return a.vPosition.x < b.vPosition.x ? -1 : 1;
    if (fabsf(a.vPosition.z - b.vPosition.z) >= T)
        return a.vPosition.z < b.vPosition.z ? -1 : 1;
    if (fabsf(a.vPosition.y - b.vPosition.y) >= T)
        return a.vPosition.y > b.vPosition.y ? -1 : 1;
    return 0;
}

SceneNavigationManager::Node MakeNode(const Vector3& position)
{
    // A stamp of 0 matches no search, because FindPath works with stamps from 2 upwards. Slots
    // start empty so that a stored form with four links per node leaves the diagonal ones at
    // kNone.
    SceneNavigationManager::Node n;
    n.iFlags = 0;
    n.iSelection = 0;
    n.iStamp = 0;
    n.iCluster = SceneNavigationManager::kNone;
    n.f = n.g = n.h = 0.0f;
    n.pParent = nullptr;
    n.vPosition = position;
    for (u32 s = 0; s < 8; ++s)
        n.aNeighbours[s] = SceneNavigationManager::kNone;
    return n;
}

u32 Left(const File& file, u32 end)
{
    // A cursor already past the end gives 0 instead of a wrapped, huge remainder.
    return file.GetCursor() < end ? end - file.GetCursor() : 0;
}

// G(v) of the grid bounds: the grid line at or below v counted from 0 in
// steps of p by repeated addition.
f32 GridStart(f32 v, f32 p)
{
    f32 t = 0.0f;
    if (v > 0.0f)
    {
        // The step must be positive or this would not end; Add tests that before it calls. For 2.5
        // in steps of 1 the loop stops at 2, and for exactly 2 it stops at 1 because the
        // comparison is strict.
        while (t + p < v)
            t += p;
        return t;
    }
    while (t - p > v)
        t -= p;
    return t + p;
}

// Squared distance of the hit of a vertical segment on the object's shape.
bool DropRay(const Object* object, f32 x, f32 z, f32 top, f32 bottom, f32& sqrDistance)
{
    const ObjectShapeAttributes* shape = object->GetShapeAttributes();
    u32 subset = 0;
    return shape &&
           shape->SearchNearestIntersectingMeshSubset(Ray3::FromPoints(Vector3(x, top, z), Vector3(x, bottom, z)),
                                                       subset, &sqrDistance, nullptr);
}

} // namespace

SceneNavigationManager::SceneNavigationManager()
    : m_pScene(nullptr), m_fPrecision(1.0f), m_iOpenStamp(2), m_iClosedStamp(3)
{
}

SceneNavigationManager::~SceneNavigationManager()
{
    Clear();
}

void SceneNavigationManager::SetPrecision(f32 precision)
{
    if (fabsf(precision - m_fPrecision) < Math::kEpsilon)
        return;
    // Spacing and all matching tolerances derive from the precision, so nodes made with another
    // value cannot be kept. Setting the same value again leaves the grid alone.
    m_fPrecision = precision;
    Clear();
}

void SceneNavigationManager::Clear()
{
    CallTrace::Record("SceneNavigationManager::Clear");
    m_aNodes.RemoveAll(true);
    m_aLookup.RemoveAll(true);
    m_aClusters.RemoveAll(true);
    m_aOpenList.RemoveAll(true);
    // The stamps can start over because no node is left that carries an old one. The precision is
    // not reset.
    m_iOpenStamp = 2;
    m_iClosedStamp = 3;
}

void SceneNavigationManager::Copy(const SceneNavigationManager* other)
{
    if (!other || other == this)
        return;
    m_aNodes.Copy(other->m_aNodes);
    // The copied pointers lead into the other manager's node array. Links, columns and clusters
    // are indexes and stay right as they are.
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
        m_aNodes[i].pParent = nullptr;
    m_aLookup.Copy(other->m_aLookup);
    m_aClusters.Copy(other->m_aClusters);
    m_fPrecision = other->m_fPrecision;
}

// --- Stored form -------------------------------------------------------------------

bool SceneNavigationManager::Save(File& file) const
{
    file << kSectionVersion << m_fPrecision << m_aNodes.GetCount();
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
    {
        const Node& n = m_aNodes[i];
        // A node takes 50 bytes: 2 of flags, 12 of position, 32 of links and 4 of cluster.
        // Selection, stamps, costs and parents belong to the running session and are left out.
        // Load computes the same record size, so both must change together.
        file << n.iFlags << n.vPosition;
        for (u32 s = 0; s < 8; ++s)
            file << n.aNeighbours[s];
        file << n.iCluster;
    }
    file << m_aLookup.GetCount();
    for (u32 i = 0; i < m_aLookup.GetCount(); ++i)
        file << m_aLookup[i].x << m_aLookup[i].iFirst << m_aLookup[i].iCount;
    file << m_aClusters.GetCount();
    for (u32 i = 0; i < m_aClusters.GetCount(); ++i)
    {
        const Array<u32, MemoryCategory::kNavigation>& list = m_aClusters[i].aNodes;
        file << list.GetCount();
        for (u32 k = 0; k < list.GetCount(); ++k)
            file << list[k];
    }
    return true;
}

bool SceneNavigationManager::Load(File& file, u32 limit)
{
    const u32 dataEnd = file.GetStream().GetSize();
    // The limit is a position in the stream, not a length; 0 means up to the end of the data.
    const u32 end = (limit == 0 || limit > dataEnd) ? dataEnd : limit;
    if (Left(file, end) < 1)
    {
        Log::Warning(LogCategory::kLoadSave, "Navigation section is empty");
        return false;
    }
    u8 version = 0;
    file >> version;
    // A higher version number is read with the current layout.
    if (version > kSectionVersion)
        version = kSectionVersion;
    f32 precision = 1.0f;
    if (version > 2)
    {
        if (Left(file, end) < 4)
            return false;
        file >> precision;
        // An older section is remeshed with its precision: one that is not a
        // positive number makes the node order inconsistent, which the sort
        // is not safe with. A current section is used as read.
        if (version < kSectionVersion && (!(precision > 0.0f) || !std::isfinite(precision)))
        {
            Log::WarningF(LogCategory::kLoadSave, "Navigation section has a precision of %g", (double)precision);
            return false;
        }
    }
    // A count larger than the data is capped to the entries the data holds
    // whole, and reading stops there: what follows is part of the cut
    // entry. The lookup and cluster tables are indexes built from the
    // nodes; one that the data cuts short or no longer reaches is built
    // again from the nodes read, as a remesh ends, instead of leaving a
    // grid whose nearest-node search finds nothing.
    bool cut = false;
    u32 count = 0;
    if (Left(file, end) >= 4)
        file >> count;
    // Flags, position and four links make 30 bytes up to version 3. Four more links give 46 from
    // version 4 on, and the cluster number gives 50 from version 6 on.
    const u32 nodeBytes = 2 + 12 + 16 + (version > 3 ? 16u : 0u) + (version > 5 ? 4u : 0u);
    // Dividing the bytes left avoids a product that could overflow. With 120 bytes left and
    // records of 50, a count of 3 is cut to 2.
    if (count > Left(file, end) / nodeBytes)
    {
        Log::WarningF(LogCategory::kLoadSave, "Navigation section lists %u nodes in %u bytes; %u kept", count,
                      Left(file, end), Left(file, end) / nodeBytes);
        count = Left(file, end) / nodeBytes;
        cut = true;
    }
    // Everything is read into local arrays first, so a return with false up to the Clear below
    // leaves the present grid untouched.
    Array<Node, MemoryCategory::kNavigation> nodes;
    if (!nodes.Reserve(count))
        return false;
    for (u32 i = 0; i < count; ++i)
    {
        u16 flags = 0;
        Vector3 position;
        file >> flags >> position;
        Node n = MakeNode(position);
        // Occupied and disabled describe a running scene, so loaded nodes start out free and
        // enabled even if the flags were saved.
        n.iFlags = (u16)(flags & ~(kNodeFlagOccupied | kNodeFlagDisabled));
        const u32 slots = version > 3 ? 8 : 4;
        for (u32 s = 0; s < slots; ++s)
            file >> n.aNeighbours[s];
        if (version > 5)
            file >> n.iCluster;
        nodes.Add(n);
    }
    Array<NodeLookupInfo, MemoryCategory::kNavigation> lookup;
    Array<NodeClusterInfo, MemoryCategory::kNavigation> clusters;
    bool lookupWhole = !cut;
    if (version > 1 && lookupWhole)
    {
        u32 entries = 0;
        if (Left(file, end) < 4)
        {
            Log::Warning(LogCategory::kLoadSave, "Navigation section ends before its columns");
            lookupWhole = false;
        }
        else
            file >> entries;
        // Each column takes 12 bytes. The product is 64-bit because 0x15555556 entries would wrap
        // to 8 bytes in 32 bits and pass.
        if ((u64)entries * 12 > Left(file, end))
        {
            Log::WarningF(LogCategory::kLoadSave, "Navigation section lists %u columns in %u bytes", entries,
                          Left(file, end));
            lookupWhole = false;
        }
        if (lookupWhole && !lookup.Reserve(entries))
            return false;
        for (u32 i = 0; lookupWhole && i < entries; ++i)
        {
            NodeLookupInfo e;
            file >> e.x >> e.iFirst >> e.iCount;
            lookup.Add(e);
        }
    }
    // Clusters follow the columns in the stream, so when the columns could not be read whole, the
    // place where the clusters begin is unknown.
    bool clustersWhole = lookupWhole;
    if (version > 5 && clustersWhole)
    {
        u32 clusterCount = 0;
        if (Left(file, end) < 4)
        {
            Log::Warning(LogCategory::kLoadSave, "Navigation section ends before its clusters");
            clustersWhole = false;
        }
        else
            file >> clusterCount;
        // Four bytes per cluster is the least it can take, its own node count. This bounds the
        // allocation, and the list of each cluster is checked again in the loop.
        if ((u64)clusterCount * 4 > Left(file, end))
        {
            Log::WarningF(LogCategory::kLoadSave, "Navigation section lists %u clusters in %u bytes", clusterCount,
                          Left(file, end));
            clustersWhole = false;
        }
        if (clustersWhole && !clusters.Reserve(clusterCount))
            return false;
        for (u32 c = 0; clustersWhole && c < clusterCount; ++c)
        {
            u32 n = 0;
            if (Left(file, end) < 4)
            {
                Log::WarningF(LogCategory::kLoadSave, "Navigation section ends before cluster %u", c);
                // Clusters read so far stay in the array for now; BuildClusterTable empties it
                // before it builds the table again.
                clustersWhole = false;
                break;
            }
            file >> n;
            if ((u64)n * 4 > Left(file, end))
            {
                Log::WarningF(LogCategory::kLoadSave, "Navigation cluster %u lists %u nodes in %u bytes", c, n,
                              Left(file, end));
                clustersWhole = false;
                break;
            }
            NodeClusterInfo info;
            if (!info.aNodes.Reserve(n))
                return false;
            for (u32 k = 0; k < n; ++k)
            {
                u32 index = 0;
                file >> index;
                info.aNodes.Add(index);
            }
            clusters.Add(info);
        }
    }

    // From here on the old grid is gone. The precision has to be set before any rebuilding below,
    // which takes its tolerances from it.
    Clear();
    m_fPrecision = precision;
    m_aNodes = static_cast<Array<Node, MemoryCategory::kNavigation>&&>(nodes);
    m_aLookup = static_cast<Array<NodeLookupInfo, MemoryCategory::kNavigation>&&>(lookup);
    m_aClusters = static_cast<Array<NodeClusterInfo, MemoryCategory::kNavigation>&&>(clusters);
    // An older section contributes its node positions and, if it has one, its precision. The links
    // and tables read from it are replaced, since Remesh derives them anew.
    if (version < kSectionVersion)
        return Remesh();
    // A current section is used as read: a link, column or cluster entry
    // past the node count (a damaged file) stays as it is, and every query
    // and the path search treat it as empty. Links into nodes the data cut
    // off are emptied, so the nodes at the cut become border nodes.
    if (cut)
        CheckIntegrity(true);
    if (!lookupWhole)
        BuildLookupTable();
    // This also overwrites the cluster number read with each node, so the numbers match the new
    // lists.
    if (!clustersWhole)
        BuildClusterTable();
    return true;
}

// --- Building -------------------------------------------------------------------------

void SceneNavigationManager::LogStep(const char* text) const
{
    Log::Message(LogCategory::kDebug, text);
    if (Kernel* kernel = Kernel::GetInstance())
        kernel->RefreshEditorUI();
}

bool SceneNavigationManager::AddNode(const Vector3& position)
{
    return m_aNodes.Add(MakeNode(position)) != kInvalidIndex;
}

bool SceneNavigationManager::Add(Object* object)
{
    if (!object || !(object->GetTypeMask() & Object::kTypeShape))
        return false;
    const Box& box = object->GetBoundingBox();
    const f32 cy = (box.min.y + box.max.y) * 0.5f;
    // The box diagonal is at least as long as the box is high, so a ray from D above the centre to
    // D below it spans the whole object.
    const f32 D = (box.max - box.min).Length();
    LogStep("Navigation mesh : adding object...");
    const f32 p = m_fPrecision;
    if (p > 0.0f)
    {
        const f32 x1 = GridStart(box.max.x, p);
        const f32 z1 = GridStart(box.max.z, p);
        // The walk begins one step before the first grid line. For a box from 0.5 to 3.2 at
        // precision 1 it visits -1, 0, 1, 2 and 3; positions where the ray misses the shape add no
        // node.
        for (f32 x = GridStart(box.min.x, p) - p; x <= x1; x += m_fPrecision)
            for (f32 z = GridStart(box.min.z, p) - p; z <= z1; z += m_fPrecision)
            {
                f32 sqr = 0.0f;
                // The hit distance is measured from the top of the ray: with a centre height of 1,
                // D of 4 and a squared distance of 9, the node lies at 1 + 4 - 3 = 2. A ray gives
                // one node, so an object adds one floor per grid position.
                if (DropRay(object, x, z, cy + D, cy - D, sqr))
                    AddNode(Vector3(x, cy + D - sqrtf(sqr), z));
            }
    }
    LogStep("Navigation mesh : object added");
    return Remesh();
}

bool SceneNavigationManager::Remove(Object* object)
{
    if (!object || !(object->GetTypeMask() & Object::kTypeShape))
        return false;
    const Box& box = object->GetBoundingBox();
    const f32 cy = (box.min.y + box.max.y) * 0.5f;
    const f32 D = (box.max - box.min).Length();
    u32 i = 0;
    while (i < m_aNodes.GetCount())
    {
        // The ray uses the node's x and z but the object's height range, so nodes above or below
        // the object in that position are removed too. The index stays put after a removal because
        // the next node moves into its place.
        f32 sqr = 0.0f;
        const Vector3 at = m_aNodes[i].vPosition;
        if (DropRay(object, at.x, at.z, cy + D, cy - D, sqr))
            m_aNodes.RemoveAt(i);
        else
            ++i;
    }
    return Remesh();
}

bool SceneNavigationManager::RemoveSelection()
{
    // Going backwards, a removal shifts only nodes that were already looked at.
    for (u32 i = m_aNodes.GetCount(); i-- > 0;)
        if (m_aNodes[i].iSelection & 1)
            m_aNodes.RemoveAt(i);
    return Remesh();
}

void SceneNavigationManager::ConnectNodes()
{
    // Needs sorted and cleaned nodes. Slots 0 to 3 are the straight links, towards -z, +z, +x and
    // -x; slots 4 to 7 are the diagonals (+x -z), (+x +z), (-x -z) and (-x +z). The border test,
    // the normals and the step costs in FindPath rely on this order.
    const f32 p = m_fPrecision;
    const f32 T = 0.25f * p;
    const i64 count = (i64)m_aNodes.GetCount();
    for (i64 a = 0; a < count; ++a)
    {
        Node& A = m_aNodes[(u32)a];
        A.iFlags &= (u16)~kNodeFlagBorder;
        u32 m = 0;
        for (int dir = 0; dir < 2; ++dir)
        {
            const i64 step = dir == 0 ? 1 : -1;
            // Scans outwards from the node, first forwards, then backwards. Since nodes are sorted
            // by x, neighbours lie in the node's own column or the two next to it, and the scan
            // stops at a node of similar height and other z whose x fits none of the three. This
            // spares comparing every pair.
            for (i64 k = a + step; m < 8 && k >= 0 && k < count; k += step)
            {
                const Node& B = m_aNodes[(u32)k];
                const Vector3& pa = A.vPosition;
                const Vector3& pb = B.vPosition;
                // Too steep a step gives no link: at precision 1, a height difference of 0.9
                // connects and 1.0 does not. Such a node is passed over without ending the scan,
                // as another floor may follow at the same position.
                if (fabsf(pa.y - pb.y) >= p)
                    continue;
                if (fabsf(pa.z - pb.z) < T)
                {
                    if (fabsf(pa.x + p - pb.x) < T)
                        A.aNeighbours[2] = (u32)k, ++m;
                    if (fabsf(pa.x - p - pb.x) < T)
                        A.aNeighbours[3] = (u32)k, ++m;
                    continue;
                }
                if (fabsf(pa.x - pb.x) < T)
                {
                    if (fabsf(pa.z + p - pb.z) < T)
                        A.aNeighbours[1] = (u32)k, ++m;
                    if (fabsf(pa.z - p - pb.z) < T)
                        A.aNeighbours[0] = (u32)k, ++m;
                }
                else if (fabsf(pa.x + p - pb.x) < T)
                {
                    if (fabsf(pa.z + p - pb.z) < T)
                        A.aNeighbours[5] = (u32)k, ++m;
                    if (fabsf(pa.z - p - pb.z) < T)
                        A.aNeighbours[4] = (u32)k, ++m;
                }
                else if (fabsf(pa.x - p - pb.x) < T)
                {
                    if (fabsf(pa.z + p - pb.z) < T)
                        A.aNeighbours[7] = (u32)k, ++m;
                    if (fabsf(pa.z - p - pb.z) < T)
                        A.aNeighbours[6] = (u32)k, ++m;
                }
                else
                    break;
            }
        }
    }
}

// The order of steps matters. Cleaning compares nodes that sorting made adjacent; connecting comes
// after it because removals shift the indexes that links hold; borders and clusters are read from
// the links, and the column table from the final order. Callers get true even for an empty grid.
bool SceneNavigationManager::Remesh()
{
    const f32 p = m_fPrecision;
    const f32 T = 0.25f * p;
    Timer timer;
    char line[128];
    auto stepDone = [&](const char* what) {
        timer.Update();
        snprintf(line, sizeof(line), "Navigation mesh : %s in %ds", what, (int)timer.GetElapsed());
        LogStep(line);
        timer.Reset();
    };

    LogStep("Navigation mesh : sorting nodes...");
    // CompareNodes reads this variable, so it must match the current precision before qsort
    // starts.
    fSortTolerance = T;
    // qsort moves nodes as raw bytes, so Node must stay a type that can be copied that way. Links
    // are worthless after this and are cleared in the next step.
    if (m_aNodes.GetCount() > 1)
        qsort(m_aNodes.GetData(), m_aNodes.GetCount(), sizeof(Node), &CompareNodes);
    stepDone("sorted nodes");

    LogStep("Navigation mesh : cleaning nodes...");
    for (u32 j = 0; j < m_aNodes.GetCount(); ++j)
    {
        Node& n = m_aNodes[j];
        // All flags go, including disabled: areas switched off with EnableNodesInBox have to be
        // switched off again after a remesh.
        n.iFlags = 0;
        n.iCluster = kNone;
        for (u32 s = 0; s < 8; ++s)
            n.aNeighbours[s] = kNone;
        u32 k = j + 1;
        while (k < m_aNodes.GetCount())
        {
            const Vector3 a = m_aNodes[j].vPosition;
            const Vector3 b = m_aNodes[k].vPosition;
            if (!(fabsf(a.x - b.x) < T && fabsf(a.z - b.z) < T))
                break;
            // The upper node comes first, and a lower one within 1.6 steps of it is dropped. At
            // precision 1, a node at height 3 removes one at 2 (3 < 3.6) and keeps one at 1 (3 is
            // not below 2.6), which then serves as the upper node in its own turn.
            if (a.y < b.y + 1.6f * p)
                m_aNodes.RemoveAt(k);
            else
                ++k;
        }
    }
    stepDone("cleaned nodes");

    LogStep("Navigation mesh : connecting nodes...");
    ConnectNodes();
    stepDone("connected nodes");

    LogStep("Navigation mesh : finding border nodes...");
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
    {
        Node& n = m_aNodes[i];
        // One missing straight neighbour makes a border node; diagonal links do not count.
        // CheckIntegrity applies the same rule when it empties links.
        for (u32 s = 0; s < 4; ++s)
            if (n.aNeighbours[s] == kNone)
                n.iFlags |= kNodeFlagBorder;
    }
    stepDone("found border nodes");

    LogStep("Navigation mesh : building lookup table...");
    BuildLookupTable();
    stepDone("built lookup table");

    LogStep("Navigation mesh : building clusters table...");
    BuildClusterTable();
    stepDone("built clusters table");

    LogStep("Navigation mesh : checking integrity...");
    CheckIntegrity(true);
    stepDone("checked integrity");

    snprintf(line, sizeof(line), "Navigation mesh updated : %d nodes (%dKo+%dKo)", (int)m_aNodes.GetCount(),
             (int)((m_aNodes.GetCount() * 72) >> 10), (int)((m_aLookup.GetCount() * 12) >> 10));
    LogStep(line);
    return true;
}

// Groups the sorted nodes into runs of nearly equal x, each stored as its x, first index and
// count. At precision 1, x values of 0, 0, 0.1 and 1 become (0, first 0, count 3) and (1, first 3,
// count 1).
bool SceneNavigationManager::BuildLookupTable()
{
    m_aLookup.RemoveAll(true);
    if (m_aNodes.IsEmpty())
        return true;
    NodeLookupInfo e = {m_aNodes[0].vPosition.x, 0, 1};
    m_aLookup.Add(e);
    for (u32 j = 1; j < m_aNodes.GetCount(); ++j)
    {
        NodeLookupInfo& cur = m_aLookup.GetLast();
        const f32 x = m_aNodes[j].vPosition.x;
        // The comparison is with the first x of the run, not with the previous node, so small
        // deviations cannot add up and merge two columns.
        if (x > cur.x + 0.25f * m_fPrecision)
        {
            NodeLookupInfo next = {x, j, 1};
            m_aLookup.Add(next);
        }
        else
            ++cur.iCount;
    }
    return true;
}

bool SceneNavigationManager::BuildClusterTable()
{
    m_aClusters.RemoveAll(true);
    if (m_aNodes.IsEmpty())
        return true;
    // kNone doubles as the mark for a node not visited yet, so old numbers must be wiped before
    // the first walk.
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
        m_aNodes[i].iCluster = kNone;
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
    {
        if (m_aNodes[i].iCluster != kNone)
            continue;
        NodeClusterInfo info;
        // The number given is the index the cluster receives when it is added below; nothing may
        // be added to the table in between.
        m_aNodes[i].iCluster = m_aClusters.GetCount();
        info.aNodes.Add(i);
        BuildClusterTableRecursive(&m_aNodes[i], info.aNodes);
        m_aClusters.Add(info);
    }
    return true;
}

bool SceneNavigationManager::BuildClusterTableRecursive(Node* start, Array<u32, MemoryCategory::kNavigation>& list)
{
    // Depth first, pre-order, like a recursion over slots 0 to 7, but on an
    // explicit stack: a cluster may hold millions of nodes.
    struct Frame
    {
        u32 iNode;
        u32 iSlot;
    };
    Array<Frame, MemoryCategory::kNavigation> stack;
    const u32 cluster = start->iCluster;
    const u32 count = m_aNodes.GetCount();
    // The index comes from pointer arithmetic, so start has to point into m_aNodes.
    stack.Add({(u32)(start - m_aNodes.GetData()), 0});
    while (!stack.IsEmpty())
    {
        Frame& top = stack.GetLast();
        if (top.iSlot >= 8)
        {
            stack.RemoveLast();
            continue;
        }
        // The slot is advanced before the push below, because top refers into the stack and may no
        // longer be valid once a frame has been added.
        const u32 next = m_aNodes[top.iNode].aNeighbours[top.iSlot++];
        // An empty slot is caught by the range test, as are links of a damaged file that point
        // past the nodes.
        if (next >= count || m_aNodes[next].iCluster != kNone)
            continue;
        // Marking a node when it is pushed, not when it is popped, keeps it from entering the
        // stack or the list twice and bounds both by the node count.
        m_aNodes[next].iCluster = cluster;
        list.Add(next);
        if (stack.Add({next, 0}) == kInvalidIndex)
            return false;
    }
    return true;
}

bool SceneNavigationManager::CheckIntegrity(bool fix)
{
    bool ok = true;
    const u32 count = m_aNodes.GetCount();
    for (u32 i = 0; i < count; ++i)
    {
        Node& n = m_aNodes[i];
        bool fixed = false;
        for (u32 s = 0; s < 8; ++s)
        {
            if (n.aNeighbours[s] == kNone || n.aNeighbours[s] < count)
                continue;
            // The result tells whether the links were whole on entry: it is false even when fix
            // has repaired them.
            ok = false;
            if (fix)
            {
                n.aNeighbours[s] = kNone;
                fixed = true;
            }
        }
        if (fixed)
        {
            // An emptied link can turn an inner node into a border node, so the flag is worked out
            // again for the nodes that changed.
            n.iFlags &= (u16)~kNodeFlagBorder;
            for (u32 s = 0; s < 4; ++s)
                if (n.aNeighbours[s] == kNone)
                    n.iFlags |= kNodeFlagBorder;
        }
    }
    return ok;
}

// --- Queries -------------------------------------------------------------------------------

u32 SceneNavigationManager::FindNearestNode(const Vector3& p) const
{
    // The lookup ignores the disabled flag. When it lands on a disabled node, the slower scan over
    // all nodes finds the nearest enabled one.
    const u32 found = FindNearestNodeUsingLookupTable(p);
    if (found != kNone && (m_aNodes[found].iFlags & kNodeFlagDisabled))
        return FindNearestNodeUsingBruteForce(p);
    return found;
}

u32 SceneNavigationManager::FindNearestNodeUsingLookupTable(const Vector3& p) const
{
    const u32 entries = m_aLookup.GetCount();
    if (entries == 0)
        return kNone;
    // The last column stands for positions beyond it; the loop below replaces it when x lies
    // between two columns.
    u32 column = entries - 1;
    if (p.x <= m_aLookup[0].x)
        column = 0;
    else
        for (u32 i = 0; i + 1 < entries; ++i)
        {
            const f32 xa = m_aLookup[i].x, xb = m_aLookup[i + 1].x;
            if (xa <= p.x && p.x <= xb)
            {
                // With columns at 4 and 5, an x of 4.3 takes the one at 4. Equal distances take
                // the higher column.
                column = fabsf(xa - p.x) < fabsf(xb - p.x) ? i : i + 1;
                break;
            }
        }
    const NodeLookupInfo& e = m_aLookup[column];
    const u32 count = m_aNodes.GetCount();
    if (e.iCount == 0 || e.iFirst >= count)
        return kNone;
    u32 lo = e.iFirst;
    // The sum is formed in 64 bits and cut to the last node, since a column read from a file may
    // claim more nodes than there are.
    u32 hi = (u64)e.iFirst + e.iCount - 1 < count ? e.iFirst + e.iCount - 1 : count - 1;
    u32 result;
    // Halves the range by z until the position lies outside it or between two adjacent nodes. For
    // nodes at z 0, 1, 2, 3 and a position at 1.4, the range shrinks from 0-3 to 1-3 and then 1-2,
    // and node 1 wins with 0.4 against 0.6.
    for (;;)
    {
        if (p.z <= m_aNodes[lo].vPosition.z)
        {
            result = lo;
            break;
        }
        if (p.z >= m_aNodes[hi].vPosition.z)
        {
            result = hi;
            break;
        }
        // Also ends a column of one node, or positions that compare with
        // nothing (NaN), where neither test above holds.
        if (hi <= lo + 1)
        {
            result = fabsf(p.z - m_aNodes[hi].vPosition.z) < fabsf(p.z - m_aNodes[lo].vPosition.z) ? hi : lo;
            break;
        }
        const u32 mid = (lo + hi) / 2;
        if (p.z > m_aNodes[mid].vPosition.z)
            lo = mid;
        else
            hi = mid;
    }
    // Floors above one another: the nearest in height.
    const Vector3 at = m_aNodes[result].vPosition;
    // Nodes sharing x and z are adjacent, highest first, so the scan goes on from the node found
    // and ends at the first one with another x or z.
    u32 best = result;
    f32 bestDy = fabsf(p.y - at.y);
    for (u32 k = result + 1; k < count; ++k)
    {
        const Vector3& q = m_aNodes[k].vPosition;
        if (fabsf(q.x - at.x) >= Math::kEpsilon || fabsf(q.z - at.z) >= Math::kEpsilon)
            break;
        if (fabsf(p.y - q.y) < bestDy)
        {
            bestDy = fabsf(p.y - q.y);
            best = k;
        }
    }
    return best;
}

u32 SceneNavigationManager::FindNearestNodeUsingBruteForce(const Vector3& p) const
{
    u32 best = kNone;
    f32 bestSqr = 0.0f;
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
    {
        if (m_aNodes[i].iFlags & kNodeFlagDisabled)
            continue;
        const f32 d = (m_aNodes[i].vPosition - p).SquaredLength();
        // The test for kNone lets the first enabled node in, whatever its distance. Squared
        // distances order the same way as distances and spare the root. With no enabled node the
        // result stays kNone.
        if (best == kNone || d < bestSqr)
        {
            best = i;
            bestSqr = d;
        }
    }
    return best;
}

u32 SceneNavigationManager::FindNearestNodeInCluster(const Vector3& p, u32 cluster) const
{
    // kNone as the cluster means no restriction, so the whole grid is searched; a number past the
    // table finds nothing.
    if (cluster == kNone)
        return FindNearestNode(p);
    if (cluster >= m_aClusters.GetCount())
        return kNone;
    const Array<u32, MemoryCategory::kNavigation>& list = m_aClusters[cluster].aNodes;
    u32 best = kNone;
    f32 bestSqr = 0.0f;
    for (u32 k = 0; k < list.GetCount(); ++k)
    {
        const u32 i = list[k];
        // Lists loaded from a file may hold indexes past the nodes, and these are passed over
        // here.
        if (i >= m_aNodes.GetCount() || (m_aNodes[i].iFlags & kNodeFlagDisabled))
            continue;
        const f32 d = (m_aNodes[i].vPosition - p).SquaredLength();
        if (best == kNone || d < bestSqr)
        {
            best = i;
            bestSqr = d;
        }
    }
    return best;
}

bool SceneNavigationManager::FindNearestPoint(const Vector3& p, Vector3& out) const
{
    const u32 index = FindNearestNode(p);
    if (index == kNone)
        return false;
    const Node& N = m_aNodes[index];
    out = N.vPosition;
    f32 best = (N.vPosition - p).Length();
    for (u32 s = 0; s < 8; ++s)
    {
        const Node* M = GetNodeConnectedNode(&N, s);
        if (!M)
            continue;
        const Vector3 along = M->vPosition - N.vPosition;
        const f32 length = along.Length();
        const Vector3 e = along.GetNormalized();
        // The distance along the link at which the position projects onto it, held between both
        // ends on the next line. For a link from (0, 0, 0) to (1, 0, 0) and a position of (0.3, 0,
        // 0.2), t is 0.3 and the candidate (0.3, 0, 0) is 0.2 away, closer than the node at about
        // 0.36.
        const f32 t = e.Dot(p - N.vPosition);
        const Vector3 candidate = t < 0.0f ? N.vPosition : (t > length ? M->vPosition : N.vPosition + e * t);
        const f32 d = (candidate - p).Length();
        if (d < best)
        {
            best = d;
            out = candidate;
        }
    }
    return true;
}

u32 SceneNavigationManager::FindRandomNode() const
{
    const u32 count = m_aNodes.GetCount();
    if (count == 0)
        return kNone;
    // Math::Rand is below 1, so with more than one node the last index is
    // never drawn; kept as the stored games expect it.
    return (u32)(Math::Rand() * (f32)(count - 1));
}

u32 SceneNavigationManager::FindRandomNodeInCluster(u32 cluster) const
{
    if (cluster == kNone)
        return FindRandomNode();
    if (m_aNodes.IsEmpty() || cluster >= m_aClusters.GetCount())
        return kNone;
    const Array<u32, MemoryCategory::kNavigation>& list = m_aClusters[cluster].aNodes;
    if (list.IsEmpty())
        return kNone;
    // A list of one node gives a factor of 0 and so that node. The index drawn is checked because
    // a loaded list may point past the nodes.
    const u32 index = list[(u32)(Math::Rand() * (f32)(list.GetCount() - 1))];
    return index < m_aNodes.GetCount() ? index : kNone;
}

// The pointer leads into the node array, so it is good until nodes are added, removed or remeshed.
// Null stands for a missing node, a slot above 7 and an empty or out-of-range link alike.
SceneNavigationManager::Node* SceneNavigationManager::GetNodeConnectedNode(const Node* node, u32 slot)
{
    if (!node || slot > 7 || node->aNeighbours[slot] >= m_aNodes.GetCount())
        return nullptr;
    return &m_aNodes[node->aNeighbours[slot]];
}

const SceneNavigationManager::Node* SceneNavigationManager::GetNodeConnectedNode(const Node* node, u32 slot) const
{
    if (!node || slot > 7 || node->aNeighbours[slot] >= m_aNodes.GetCount())
        return nullptr;
    return &m_aNodes[node->aNeighbours[slot]];
}

Vector3 SceneNavigationManager::GetNodeNormalVector(u32 index) const
{
    if (index >= m_aNodes.GetCount())
        return Vector3(0.0f, 1.0f, 0.0f);
    // Pairs of straight slots that go once round the node: -z with +x, +x with +z, +z with -x, -x
    // with -z. On flat ground the first pair gives (0, 0, 1) x (1, 0, 0) = (0, 1, 0), so this
    // order makes the normal point up; swapping a pair would turn its share downwards.
    static const u32 kPairs[4][2] = {{0, 2}, {2, 1}, {1, 3}, {3, 0}};
    const Node& node = m_aNodes[index];
    Vector3 n(0.0f, 0.0f, 0.0f);
    for (u32 k = 0; k < 4; ++k)
    {
        const Node* A = GetNodeConnectedNode(&node, kPairs[k][0]);
        const Node* B = GetNodeConnectedNode(&node, kPairs[k][1]);
        if (!A || !B)
            continue;
        const Vector3 u = (node.vPosition - A->vPosition).GetNormalized();
        const Vector3 v = (B->vPosition - node.vPosition).GetNormalized();
        n = n + u.Cross(v);
    }
    // Reached with a zero sum when no pair has both neighbours, as for a lone node; a zero vector
    // cannot be normalized, so straight up is returned.
    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f)
        return Vector3(0.0f, 1.0f, 0.0f);
    return n.GetNormalized();
}

void SceneNavigationManager::EnableNodesInBox(const Box& box, bool enable)
{
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
    {
        Node& n = m_aNodes[i];
        const Vector3& p = n.vPosition;
        // The bounds count as inside, and height is tested too, so one floor can be switched
        // without the floors above or below it.
        if (p.x < box.min.x || p.x > box.max.x || p.y < box.min.y || p.y > box.max.y || p.z < box.min.z ||
            p.z > box.max.z)
            continue;
        if (enable)
            n.iFlags &= (u16)~kNodeFlagDisabled;
        else
            n.iFlags |= kNodeFlagDisabled;
    }
}

// --- Path finding ----------------------------------------------------------------------------
//
// The open list is a binary heap on f with a twist kept from the stored
// behaviour: element 1 is the only child of element 0, and the children of
// k >= 1 are 2k and 2k + 1.

bool SceneNavigationManager::FindPath(u32 start, u32 goal, Array<u32>& path)
{
    const u32 count = m_aNodes.GetCount();
    if (start >= count || goal >= count)
        return false;
    // Succeeds without adding anything to path. Path is not emptied in the other cases either: the
    // result is appended to what it holds.
    if (start == goal)
        return true;
    // Each search uses a new pair of stamps, so nodes marked by earlier searches count as
    // untouched without a pass over the whole grid.
    m_iOpenStamp = (u8)(m_iOpenStamp + 2);
    m_iClosedStamp = (u8)(m_iClosedStamp + 2);
    // The closed stamp is odd and rises by 2, so it meets 255 exactly before the byte wraps.
    // Starting from 3, that is the 126th search; the nodes are then wiped and the pair starts over
    // at 2 and 3.
    if (m_iClosedStamp == 255)
    {
        for (u32 i = 0; i < count; ++i)
            m_aNodes[i].iStamp = 0;
        m_iOpenStamp = 2;
        m_iClosedStamp = 3;
    }
    const u8 open = m_iOpenStamp;
    const u8 closed = m_iClosedStamp;
    // Raw pointers into the node array serve the whole search, so nothing in it may add or remove
    // nodes.
    Node* const nodes = m_aNodes.GetData();
    Node* S = &nodes[start];
    Node* G = &nodes[goal];
    S->f = S->g = S->h = 0.0f;
    S->pParent = nullptr;
    Array<Node*, MemoryCategory::kNavigation>& list = m_aOpenList;
    list.RemoveAll(false);
    list.Add(S);

    for (;;)
    {
        if (list.IsEmpty())
            return false;
        // Pop the top, then sift the moved last element down.
        Node* N = list[0];
        N->iStamp = closed;
        if (list.GetCount() > 1)
            list.Swap(0, list.GetCount() - 1);
        list.RemoveLast();
        const u32 size = list.GetCount();
        for (u32 k = 0;;)
        {
            // For element 0 this is element 0 itself, which leaves 1 as its one real child;
            // element 3 has 6 and 7.
            const u32 l = 2 * k;
            const u32 r = 2 * k + 1;
            u32 s;
            if (r < size)
            {
                // On equal f the child is taken, not the parent. Together with the tie rules of
                // the two upward loops this decides which of several equally rated nodes is
                // expanded first, so altering a comparison can alter the paths returned.
                s = list[k]->f < list[l]->f ? k : l;
                if (list[s]->f >= list[r]->f)
                    s = r;
            }
            else if (l < size)
            {
                if (list[k]->f < list[l]->f)
                    break;
                s = l;
            }
            else
                break;
            if (s == k)
                break;
            list.Swap(k, s);
            k = s;
        }

        for (u32 slot = 0; slot < 8; ++slot)
        {
            const u32 mi = N->aNeighbours[slot];
            if (mi >= count)
                continue;
            Node* M = &nodes[mi];
            // Disabled nodes are refused as neighbours. A disabled goal is thus never reached and
            // the search fails, while a disabled start is still left normally, since it enters the
            // list without this test.
            if (M->iStamp == closed || (M->iFlags & kNodeFlagDisabled))
                continue;
            // Straight links cost 10 and diagonal ones 14, about 10 times the square root of 2.
            // The costs count links and do not depend on the precision or on height.
            const f32 step = slot <= 3 ? 10.0f : 14.0f;
            if (M->iStamp == open)
            {
                if (N->g + step < M->g)
                {
                    M->pParent = N;
                    M->g = N->g + step;
                    // The node's place in the list is not stored, so it is searched for. Its f can
                    // only have dropped here, which is why moving it up is enough to restore the
                    // heap.
                    u32 j = 0;
                    while (j < list.GetCount() && list[j] != M)
                        ++j;
                    M->f = M->g + M->h;
                    while (j != 0 && j < list.GetCount())
                    {
                        const u32 q = j / 2;
                        if (list[j]->f >= list[q]->f)
                            break;
                        list.Swap(j, q);
                        j = q;
                    }
                }
                continue;
            }
            if (list.Add(M) == kInvalidIndex)
                return false;
            M->g = N->g + step;
            // Ten times the distance in x plus the distance in z: a goal 3 away in x and 2 in z
            // gives 50, whatever its height.
            M->h = 10.0f * (fabsf(M->vPosition.x - G->vPosition.x) + fabsf(M->vPosition.z - G->vPosition.z));
            M->f = M->g + M->h;
            M->pParent = N;
            for (u32 j = list.GetCount() - 1; j != 0;)
            {
                const u32 q = j / 2;
                // An equal f does not stop the climb, so a new node passes older ones of the same
                // rating, unlike in the loop above for nodes already open.
                if (list[j]->f > list[q]->f)
                    break;
                list.Swap(j, q);
                j = q;
            }
            M->iStamp = open;
        }
        // The search ends once the goal has been opened, after the remaining slots of the current
        // node; it does not wait until the goal is taken from the list.
        if (G->iStamp == open)
            break;
    }
    // Goal first, start last. A parent chain is at most the node count long.
    const Node* n = G;
    for (u32 steps = 0; n->pParent && steps < count; ++steps)
    {
        path.Add((u32)(n - nodes));
        n = n->pParent;
    }
    // The loop ends at the start node, whose parent is null, so it is added here. A way from 4
    // over 7 to 9 is appended as 9, 7, 4.
    path.Add((u32)(n - nodes));
    return true;
}

} // namespace EngineCore
} // namespace Halvane
