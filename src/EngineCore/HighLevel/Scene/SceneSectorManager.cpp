// Scene sectors: building the tree, filing objects, visible sets and the
// sectoring section of the scene file.
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/CountCap.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// An absolute slack, not scaled to the coordinates: beyond 32 it is less than half a float step,
// so there the comparison is in effect exact.
const f32 kBoxTolerance = 1e-6f;

// Touching faces count as held. The comparisons are written so that a NaN coordinate makes the
// test fail.
bool BoxHolds(const Box& outer, const Box& inner)
{
    for (u32 a = 0; a < 3; ++a)
        if (!(outer.min[a] <= inner.min[a] + kBoxTolerance && inner.max[a] - kBoxTolerance <= outer.max[a]))
            return false;
    return true;
}

// A terrain without chunks is treated like no terrain at all, for the root box as well as for the
// visibility test.
bool IsTerrainUsable(const Terrain* terrain)
{
    return terrain && terrain->GetChunkCount() != 0;
}

// Bytes of one stored sector without its visible set.
const u32 kStoredSectorBytes = 4 * 3 + 1 + 4 + 4 + 24;

} // namespace

// ---- Visible sets -------------------------------------------------------------

u32 SceneSectorPVS::GetByteCount(u32 sectorCount)
{
    // The stored form's rule: the float ceiling of n / 8.
    return (u32)ceilf((f32)sectorCount * 0.125f);
}

// Fewer than eight sectors get no set, and any earlier one is already gone by then. An absent set
// reads as everything visible.
bool SceneSectorPVS::Create(u32 sectorCount)
{
    Destroy();
    if (sectorCount < 8)
        return false;
    const u32 bytes = GetByteCount(sectorCount);
    if (m_aBytes.AddEmpty(bytes, false) == kInvalidIndex)
        return false;
    // Every bit starts set, so a pair nobody computes counts as visible.
    memset(m_aBytes.GetData(), 0xFF, bytes);
    return true;
}

// One bit per sector, lowest bit first: sector 13 is bit 5 of byte 1, mask 0x20. An index past the
// stored bytes is ignored.
void SceneSectorPVS::SetSectorVisible(u32 index, bool visible)
{
    if (index / 8 >= m_aBytes.GetCount())
        return;
    if (visible)
        m_aBytes[index / 8] |= (u8)(1u << (index % 8));
    else
        m_aBytes[index / 8] &= (u8) ~(1u << (index % 8));
}

// Without a set, or past its end, the answer is visible: an object may then be drawn needlessly
// but is not wrongly hidden.
bool SceneSectorPVS::IsSectorVisible(u32 index) const
{
    if (index / 8 >= m_aBytes.GetCount())
        return true;
    return (m_aBytes[index / 8] >> (index % 8)) & 1u;
}

// ---- Manager ---------------------------------------------------------------------

SceneSectorManager::SceneSectorManager()
    : m_pScene(nullptr), m_iFlags(0), m_iMaxDepth(10), m_vMinLeafSize(16.0f, 16.0f, 16.0f)
{
}

SceneSectorManager::~SceneSectorManager()
{
    m_aSectors.RemoveAll(true);
}

void SceneSectorManager::Clear()
{
    CallTrace::Record("SceneSectorManager::Clear");
    m_aSectors.RemoveAll(true);
}

void SceneSectorManager::SetMaxDepth(u32 depth)
{
    // Kept as given (and saved back so); Sectorize builds no deeper than
    // kMaxDepthLimit.
    m_iMaxDepth = depth;
}

// Appends a leaf and returns its position, which is the number other sectors link to. A child is
// thus numbered after its parent, a rule that Load checks and AreSectorsOverlapping counts on.
// Appending may move the array, so callers must not hold a Sector reference across this call.
bool SceneSectorManager::AddSector(u32 parent, const Box& box, u32& index)
{
    index = m_aSectors.AddEmpty(1, true);
    if (index == kInvalidIndex)
        return false;
    Sector& s = m_aSectors[index];
    s.iParent = parent;
    s.iFirstChild = kNone;
    s.iSecondChild = kNone;
    s.iSplitAxis = kAxisNone;
    s.fSplitValue = 0.0f;
    s.oBox = box;
    return true;
}

// Rebuilds from nothing: the old sectors and their visible sets go first, then the root and its
// subtree are made. Objects and terrain nodes are refiled last, since the sector numbers they held
// belong to the old tree.
bool SceneSectorManager::Sectorize()
{
    if (!m_pScene)
        return false;
    m_aSectors.RemoveAll(true);
    // The limit also bounds the shift on the next line, whatever depth was set or loaded.
    const u32 depth = m_iMaxDepth < kMaxDepthLimit ? m_iMaxDepth : kMaxDepthLimit;
    // A full tree of depth d has 2^(d+1) - 1 sectors: depth 10 gives 2047, which fits the 2048
    // reserved.
    m_aSectors.Reserve(1u << (depth + 1));
    u32 root;
    if (!AddSector(kNone, ComputeRootSectorBoundingBox(), root))
        return false;
    RecursivelySectorize(0, depth);
    m_pScene->ForceUpdateAllObjectsSectors();
    if (Terrain* terrain = m_pScene->GetTerrain())
        terrain->GetChunkTree().UpdateNodesSectors();
    Log::MessageF(LogCategory::kNone, "Scene '%s' successfully sectorized (%d sectors)", m_pScene->GetName().CStr(),
                  (int)m_aSectors.GetCount());
    return true;
}

// The root box spans the terrain, if usable, and the shape objects. Without a scene, or with
// nothing to enclose, it stays a zero box.
Box SceneSectorManager::ComputeRootSectorBoundingBox() const
{
    Box box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    if (!m_pScene)
        return box;
    const Terrain* terrain = m_pScene->GetTerrain();
    SceneObjectIterator it(m_pScene);
    if (IsTerrainUsable(terrain))
    {
        box = terrain->GetBoundingBox();
        // A tenth of the height is added at each end: a terrain from 0 to 50 gives -5 to 55.
        const f32 h = box.max.y - box.min.y;
        box.min.y -= 0.1f * h;
        box.max.y += 0.1f * h;
        for (Object* o = it.GetFirstObject(Object::kTypeShape); o; o = it.GetNextObject())
        {
            const Box& b = o->GetBoundingBox();
            // With the constraint set, objects stretch the box only in height. One that sticks out
            // sideways is then not held by the root, and UpdateObject files it under -1.
            if (GetConstraintToTerrainHBounds())
            {
                box.min.y = fminf(box.min.y, b.min.y);
                box.max.y = fmaxf(box.max.y, b.max.y);
            }
            else
                box.Extend(b);
        }
    }
    else
    {
        bool first = true;
        for (Object* o = it.GetFirstObject(Object::kTypeShape); o; o = it.GetNextObject())
        {
            // The first box replaces the zero box instead of extending it; otherwise the world
            // origin would be pulled into every scene.
            if (first)
                box = o->GetBoundingBox();
            else
                box.Extend(o->GetBoundingBox());
            first = false;
        }
    }
    if (box.IsNull())
        return box;
    for (u32 a = 0; a < 3; ++a)
    {
        const f32 extent = fabsf(box.max[a] - box.min[a]);
        // A side thinner than one leaf is widened evenly about its middle: extent 10 with a leaf
        // of 16 grows by 3 at each end.
        if (extent < m_vMinLeafSize[a])
        {
            const f32 grow = (m_vMinLeafSize[a] - extent) * 0.5f;
            box.min[a] -= grow;
            box.max[a] += grow;
        }
    }
    return box;
}

// Picks the longest allowed axis, then accepts it only if half of it still makes a leaf: with a
// leaf of 16, an extent of 32 is split and 31 is not. Between X and Z a tie goes to Z. If the
// longest axis is too short, the other is not tried.
u32 SceneSectorManager::FindBestSplitAxis(u32 sector, bool allowXZ, bool allowY) const
{
    if (sector >= m_aSectors.GetCount())
        return kAxisNone;
    const Box& b = m_aSectors[sector].oBox;
    const f32 ex = fabsf(b.max.x - b.min.x), ey = fabsf(b.max.y - b.min.y), ez = fabsf(b.max.z - b.min.z);
    u32 axis;
    if (allowXZ && allowY)
        axis = (ex > ey) ? ((ex > ez) ? kAxisX : kAxisZ) : ((ey > ez) ? kAxisY : kAxisZ);
    else if (allowXZ)
        axis = (ex > ez) ? kAxisX : kAxisZ;
    else if (allowY)
        axis = kAxisY;
    else
        return kAxisNone;
    const f32 extent = axis == kAxisX ? ex : axis == kAxisY ? ey : ez;
    // Axis values are used as component index plus one, here and in the split, so the enum order
    // must stay X, Y, Z from 1.
    const f32 leaf = m_vMinLeafSize[axis - 1];
    return (extent * 0.5f >= leaf) ? axis : (u32)kAxisNone;
}

// Splits one sector in two and goes on into both halves until the depth runs out or no axis is
// long enough. X and Z are cut first; Y is tried only once neither gives a cut.
void SceneSectorManager::RecursivelySectorize(u32 sector, u32 depth)
{
    if (depth == 0)
        return;
    // A copy, because the AddSector calls below may move the array.
    const Box box = m_aSectors[sector].oBox;
    u32 c1, c2;
    if (!AddSector(sector, box, c1))
        return;
    if (!AddSector(sector, box, c2))
    {
        // Takes the first child back, so a sector has either two children or none. Other code
        // tests iFirstChild alone and depends on that.
        m_aSectors.RemoveLast();
        return;
    }
    // The links are set before an axis is chosen. A sector that finds no cut therefore keeps two
    // leaf children with its own full box and kAxisNone, and a lookup ends in the first of them.
    m_aSectors[sector].iFirstChild = c1;
    m_aSectors[sector].iSecondChild = c2;

    u32 axis = FindBestSplitAxis(sector, true, false);
    if (axis == kAxisNone)
        axis = FindBestSplitAxis(sector, false, true);
    if (axis == kAxisNone)
        return;
    const u32 a = axis - 1;
    f32 v = (box.min[a] + box.max[a]) * 0.5f;
    // Over terrain the height is cut at the top of the highest chunk inside, not in the middle.
    // For a box from 0 to 100 whose highest chunk reaches 40, the upper child is 40 to 100 and the
    // lower 0 to 40. If no chunk lies wholly inside, the middle stands.
    if (axis == kAxisY && m_pScene && m_pScene->GetTerrain())
    {
        f32 h;
        // The child's box still equals the parent's here; it is narrowed only below.
        if (FindTerrainHeightMaxInBox(m_aSectors[c1].oBox, h))
        {
            // A cut at the very top would leave an upper child without height.
            if (fabsf(box.max.y - h) < 1e-6f)
                return; // the terrain fills the box to the top
            v = h;
        }
    }
    m_aSectors[sector].iSplitAxis = (u8)axis;
    m_aSectors[sector].fSplitValue = v;
    // The first child takes the upper half and the second the lower. A range of 0 to 64 cut at 32
    // gives 32 to 64, then 0 to 32.
    m_aSectors[c1].oBox.min[a] = v;
    m_aSectors[c2].oBox.max[a] = v;
    RecursivelySectorize(c1, depth - 1);
    RecursivelySectorize(c2, depth - 1);
}

// Counts only chunks wholly inside the box; one that straddles a side is ignored. If none fits,
// false is returned and height is not written.
bool SceneSectorManager::FindTerrainHeightMaxInBox(const Box& box, f32& height) const
{
    const Terrain* terrain = m_pScene ? m_pScene->GetTerrain() : nullptr;
    if (!terrain)
        return false;
    bool found = false;
    for (u32 i = 0; i < terrain->GetChunkCount(); ++i)
    {
        const Box& c = terrain->GetChunkAt(i).GetBoundingBox();
        if (!BoxHolds(box, c))
            continue;
        height = found ? fmaxf(height, c.max.y) : c.max.y;
        found = true;
    }
    return found;
}

// Gives kNone without a tree or outside the root box, whose faces count as inside. The check has
// to come first, because the descent never tests the sector it starts from.
u32 SceneSectorManager::FindSector(const Vector3& p) const
{
    if (m_aSectors.IsEmpty())
        return kNone;
    const Box& root = m_aSectors[0].oBox;
    for (u32 a = 0; a < 3; ++a)
        if (p[a] < root.min[a] || p[a] > root.max[a])
            return kNone;
    return RecursivelyFindSector(0, p);
}

// The children's boxes decide the way, not the split axis and value. The first child is asked
// first, so it wins a point that both contain.
u32 SceneSectorManager::RecursivelyFindSector(u32 sector, const Vector3& p) const
{
    // Iterative descent: the links were checked when the tree was made.
    for (;;)
    {
        const Sector& s = m_aSectors[sector];
        if (s.iFirstChild != kNone && m_aSectors[s.iFirstChild].oBox.Contains(p))
            sector = s.iFirstChild;
        else if (s.iSecondChild != kNone && m_aSectors[s.iSecondChild].oBox.Contains(p))
            sector = s.iSecondChild;
        else
            return sector;
    }
}

// Finds the deepest sector on the way down that holds the whole box. With a cut at 32, a box from
// 33 to 40 goes on into the first child, while one from 30 to 34 stays with the parent.
u32 SceneSectorManager::RecursivelyFindBestSector(u32 sector, const Box& box) const
{
    for (;;)
    {
        const Sector& s = m_aSectors[sector];
        if (s.iFirstChild != kNone && BoxHolds(m_aSectors[s.iFirstChild].oBox, box))
            sector = s.iFirstChild;
        else if (s.iSecondChild != kNone && BoxHolds(m_aSectors[s.iSecondChild].oBox, box))
            sector = s.iSecondChild;
        else
            return sector;
    }
}

// A given box stands in for the object's own. Without a tree the object keeps its old index; with
// one, a box not wholly inside the root is filed as -1.
void SceneSectorManager::UpdateObject(Object* object, const Box* box)
{
    if (!object || m_aSectors.IsEmpty())
        return;
    const Box& b = box ? *box : object->GetBoundingBox();
    if (!BoxHolds(m_aSectors[0].oBox, b))
    {
        object->SetSectorIndex(-1);
        return;
    }
    object->SetSectorIndex((i32)RecursivelyFindBestSector(0, b));
}

// An unfiled or unknown sector counts as visible. Only the set of the first sector is read, so the
// order of the arguments can matter: a leaf's bits for inner sectors stay set, while an inner
// sector's bits are worked out from its children.
bool SceneSectorManager::AreSectorsMutuallyVisible(u32 from, u32 to) const
{
    if (from == kNone || to == kNone || from >= m_aSectors.GetCount())
        return true;
    return m_aSectors[from].oPVS.IsSectorVisible(to);
}

// Overlap means being the same sector or one lying above the other in the tree, found by walking
// up from each. Neighbours that merely share a face do not overlap. kNone overlaps everything, but
// an index out of range overlaps nothing.
bool SceneSectorManager::AreSectorsOverlapping(u32 a, u32 b) const
{
    if (a == b || a == kNone || b == kNone)
        return true;
    const u32 n = m_aSectors.GetCount();
    if (a >= n || b >= n)
        return false;
    // Parents always come before their children, so each walk ends.
    for (u32 s = m_aSectors[a].iParent; s != kNone && s < n; s = m_aSectors[s].iParent)
        if (s == b)
            return true;
    for (u32 s = m_aSectors[b].iParent; s != kNone && s < n; s = m_aSectors[s].iParent)
        if (s == a)
            return true;
    return false;
}

void SceneSectorManager::ClearPVS()
{
    for (Sector& s : m_aSectors)
        s.oPVS.Destroy();
}

// Sectorizes anew, then tests each pair of leaves once and writes the result into both sets. With
// fewer than eight sectors it returns false, though the new tree stays in place without sets.
bool SceneSectorManager::RebuildPVS()
{
    if (!Sectorize())
        return false;
    const u32 n = m_aSectors.GetCount();
    if (n < 8)
        return false;
    for (Sector& s : m_aSectors)
        s.oPVS.Create(n);
    for (u32 j = 0; j < n; ++j)
    {
        if (m_aSectors[j].iFirstChild != kNone)
            continue;
        for (u32 m = j + 1; m < n; ++m)
        {
            if (m_aSectors[m].iFirstChild != kNone)
                continue;
            const bool v = ComputeIfSectorsAreMutuallyVisible(j, m);
            m_aSectors[j].oPVS.SetSectorVisible(m, v);
            m_aSectors[m].oPVS.SetSectorVisible(j, v);
        }
    }
    // Must follow the leaf loop, since inner sectors take their bits from finished leaves.
    RecursivelyUpdatePVS(0);
    return true;
}

// Works from the bottom up: both children are completed first, then the parent sees whatever
// either child sees.
void SceneSectorManager::RecursivelyUpdatePVS(u32 sector)
{
    const Sector& s = m_aSectors[sector];
    if (s.iFirstChild == kNone || s.iSecondChild == kNone)
        return;
    const u32 c1 = s.iFirstChild, c2 = s.iSecondChild;
    RecursivelyUpdatePVS(c1);
    RecursivelyUpdatePVS(c2);
    const u32 n = m_aSectors.GetCount();
    for (u32 i = 0; i < n; ++i)
    {
        const bool v = m_aSectors[c1].oPVS.IsSectorVisible(i) || m_aSectors[c2].oPVS.IsSectorVisible(i);
        m_aSectors[sector].oPVS.SetSectorVisible(i, v);
    }
}

// Samples up to 81 sight lines, from nine points near the top of one box to nine in the other. The
// first line that passes over terrain without being blocked settles the pair as visible. The pair
// is hidden only if terrain was met and no such line exists. Without usable terrain the answer is
// visible.
bool SceneSectorManager::ComputeIfSectorsAreMutuallyVisible(u32 a, u32 b) const
{
    const Terrain* terrain = m_pScene ? m_pScene->GetTerrain() : nullptr;
    if (!IsTerrainUsable(terrain) || a >= m_aSectors.GetCount() || b >= m_aSectors.GetCount())
        return true;
    static const f32 kFractions[3] = {0.01f, 0.5f, 0.99f};
    const Box& A = m_aSectors[a].oBox;
    const Box& B = m_aSectors[b].oBox;
    const Vector3 eA(fabsf(A.max.x - A.min.x), fabsf(A.max.y - A.min.y), fabsf(A.max.z - A.min.z));
    const Vector3 eB(fabsf(B.max.x - B.min.x), fabsf(B.max.y - B.min.y), fabsf(B.max.z - B.min.z));
    bool metTerrain = false;
    for (f32 fax : kFractions)
        for (f32 faz : kFractions)
            for (f32 fbx : kFractions)
                for (f32 fbz : kFractions)
                {
                    // Points lie at 99% of the box height: 9.9 in a box from 0 to 10.
                    const Vector3 pa(A.min.x + fax * eA.x, A.min.y + 0.99f * eA.y, A.min.z + faz * eA.z);
                    const Vector3 pb(B.min.x + fbx * eB.x, B.min.y + 0.99f * eB.y, B.min.z + fbz * eB.z);
                    const Vector3 d = pb - pa;
                    // Points that nearly coincide get a zero direction, which avoids dividing by
                    // zero.
                    const Vector3 u = d.SquaredLength() > 1e-10f ? d / d.Length() : Vector3(0.0f, 0.0f, 0.0f);
                    const f32 length = pa.DistTo(pb);
                    bool blocked = false, clear = false;
                    for (f32 t = 0.0f; t < length; t += 1.0f)
                    {
                        const Vector3 p = pa + u * t;
                        // Ground inside either box does not count, only what lies between them.
                        if (A.Contains(p) || B.Contains(p))
                            continue;
                        f32 h;
                        if (!terrain->GetHeight(p.x, p.z, h))
                            continue;
                        metTerrain = true;
                        // Ground level with the line blocks it too. One such sample ends this
                        // line, even if earlier ones were clear.
                        if (h >= p.y)
                        {
                            blocked = true;
                            break;
                        }
                        clear = true;
                    }
                    if (!blocked && clear)
                        return true;
                }
    return !metTerrain;
}

// Takes settings and sectors but not the scene pointer, and does not refile objects. A null source
// empties the tree, keeps the settings and counts as success.
bool SceneSectorManager::Copy(const SceneSectorManager* other)
{
    m_aSectors.RemoveAll(true);
    if (!other)
        return true;
    m_iFlags = other->m_iFlags;
    m_iMaxDepth = other->m_iMaxDepth;
    m_vMinLeafSize = other->m_vMinLeafSize;
    if (!m_aSectors.Reserve(other->m_aSectors.GetCount()))
        return false;
    for (const Sector& s : other->m_aSectors)
    {
        // Sectors are appended in the same order, so the copied link numbers stay valid.
        const u32 i = m_aSectors.AddEmpty(1, true);
        Sector& d = m_aSectors[i];
        d.iParent = s.iParent;
        d.iFirstChild = s.iFirstChild;
        d.iSecondChild = s.iSecondChild;
        d.iSplitAxis = s.iSplitAxis;
        d.fSplitValue = s.fSplitValue;
        d.oBox = s.oBox;
        d.oPVS.GetBytes().Copy(s.oPVS.GetBytes()); // a duplicate, never shared
    }
    return true;
}

// The field order and widths must match Load and kStoredSectorBytes, which comes to 45 bytes per
// sector.
bool SceneSectorManager::Save(File& file)
{
    file << m_iFlags << m_iMaxDepth << m_vMinLeafSize;
    const bool terrain = m_pScene && m_pScene->GetTerrain();
    // Without a terrain the tree is left out and a count of 0 is written, which Load accepts as
    // valid.
    const u32 n = terrain ? m_aSectors.GetCount() : 0;
    file << n;
    for (u32 i = 0; i < n; ++i)
    {
        const Sector& s = m_aSectors[i];
        file << s.iParent << s.iFirstChild << s.iSecondChild << s.iSplitAxis << s.fSplitValue;
        // A sector without a set stores length 0, so the reader knows that no bytes follow.
        const u32 bytes = s.oPVS.Exists() ? s.oPVS.GetBytes().GetCount() : 0;
        file << bytes;
        file.WriteBuffer(s.oPVS.GetBytes().GetData(), 1, bytes);
        file << s.oBox.min << s.oBox.max;
    }
    return true;
}

// Sectors are read into a local array and replace the current ones only after every check, so a
// refused tree leaves the old one standing. Flags, depth and leaf size are taken over earlier and
// stay changed even then.
bool SceneSectorManager::Load(File& file, u8 sceneVersion)
{
    // The flags exist only from version 30 on: 24 bytes of header there, 20 before. For older
    // files the current flags are kept.
    const u32 header = (sceneVersion > 29 ? 4u : 0u) + 4u + 12u + 4u;
    if (file.GetRemaining() < header)
    {
        Log::Warning(LogCategory::kLoadSave, "Sectoring section: truncated header");
        return false;
    }
    u32 flags = m_iFlags, depth, n;
    Vector3 leaf;
    if (sceneVersion > 29)
        file >> flags;
    file >> depth >> leaf >> n;
    m_iFlags = flags;
    SetMaxDepth(depth);
    m_vMinLeafSize = leaf;
    if (n == 0)
        return true;
    // A tree is kept as far as its sectors are stored whole: a count larger
    // than the bytes left is cut to what they can hold, the reading stops at
    // the first sector cut short, and a split whose children were not read
    // becomes a leaf (below).
    const u32 stored = n;
    // With 450 bytes left, a count of 1000 becomes 10, so a corrupt count cannot cause a huge
    // reservation.
    n = CapCountToData(n, kStoredSectorBytes, file.GetRemaining());
    Array<Sector, 18> sectors;
    if (!sectors.Reserve(n))
        return false;
    // Sized from the stored count, not the cut one, because the writer made its sets for the full
    // tree.
    const u32 setBytes = SceneSectorPVS::GetByteCount(stored);
    for (u32 i = 0; i < n; ++i)
    {
        if (file.GetRemaining() < kStoredSectorBytes)
            break;
        Sector s;
        u32 bytes;
        file >> s.iParent >> s.iFirstChild >> s.iSecondChild >> s.iSplitAxis >> s.fSplitValue >> bytes;
        // Parents come first and children after their parent, in pairs: a
        // tree linked otherwise could send a lookup past the sectors or
        // round a loop, so it is refused whole.
        const bool parentOk = (i == 0) ? s.iParent == kNone : s.iParent < i;
        // Children are compared with the stored count, since a link past the cut is not broken,
        // merely unread; it is removed further down.
        const bool childrenOk = (s.iFirstChild == kNone && s.iSecondChild == kNone) ||
                                (s.iFirstChild > i && s.iFirstChild < stored && s.iSecondChild > i &&
                                 s.iSecondChild < stored && s.iFirstChild != s.iSecondChild);
        if (!parentOk || !childrenOk)
        {
            Log::WarningF(LogCategory::kLoadSave, "Sectoring section: sector %u has broken links", i);
            return false;
        }
        // The 24 bytes kept back are the box that follows. At least 45 were left and 21 have been
        // read, so the subtraction cannot wrap below zero, and a huge length cannot overflow as it
        // could in a sum.
        if (bytes > file.GetRemaining() - 24)
            break;
        // A set of the wrong size is skipped whole so the stream stays in step.
        if (bytes == setBytes && stored >= 8)
        {
            s.oPVS.GetBytes().AddEmpty(bytes, false);
            file.ReadBuffer(s.oPVS.GetBytes().GetData(), 1, bytes);
        }
        else
            file.SetCursor(file.GetCursor() + bytes);
        file >> s.oBox.min >> s.oBox.max;
        if (sectors.Add(s) == kInvalidIndex)
            return false;
    }
    const u32 kept = sectors.GetCount();
    if (kept < stored)
        Log::WarningF(LogCategory::kLoadSave, "Sectoring section: %u of %u sectors stored whole", kept, stored);
    // A shortened tree still loads after the warning, but one without a root does not.
    if (kept == 0)
        return false;
    for (u32 i = 0; i < kept; ++i)
    {
        Sector& s = sectors[i];
        // If either child is missing, both links go, to keep the two or none rule. A lone child
        // that was read stays in the array, but no descent reaches it.
        if (s.iFirstChild != kNone && (s.iFirstChild >= kept || s.iSecondChild >= kept))
        {
            s.iFirstChild = s.iSecondChild = kNone;
            s.iSplitAxis = kAxisNone;
            s.fSplitValue = 0.0f;
        }
    }
    // Every child must name the sector that points to it as its parent.
    for (u32 i = 0; i < kept; ++i)
    {
        // Runs after the cut links are gone, so both child numbers are within the array. It also
        // stops two sectors from sharing a child: if 0 and 1 both point to 3, its one parent
        // number can match only one of them.
        const Sector& s = sectors[i];
        if (s.iFirstChild != kNone &&
            (sectors[s.iFirstChild].iParent != i || sectors[s.iSecondChild].iParent != i))
        {
            Log::WarningF(LogCategory::kLoadSave, "Sectoring section: sector %u has broken links", i);
            return false;
        }
    }
    m_aSectors = static_cast<Array<Sector, 18>&&>(sectors);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
