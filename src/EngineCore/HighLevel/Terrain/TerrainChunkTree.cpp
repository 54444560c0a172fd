// The terrain chunk tree: building and storing the quadtree, the per-frame
// level of detail, ground queries and modification flags. Node meshes are in
// TerrainChunkTree_Meshes.cpp, node textures in TerrainChunkTree_Textures.cpp.
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CountCap.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Halvane {
namespace EngineCore {

namespace {

// Deeper stored trees are refused: 2^32 chunks per side is far beyond any grid.
const u32 kMaxStoredDepth = 32;

// Whether the chunk's box covers the x-z point.
bool ChunkCovers(const TerrainChunk& c, f32 x, f32 z)
{
    const Box& b = c.GetBoundingBox();
    return x >= b.min.x && x <= b.max.x && z >= b.min.z && z <= b.max.z;
}

// The grid cell of an x-z point, for a box of some width and depth. Points
// beyond the box (or a box too wide for floats) take the edge column or
// row; the clamp comes before the conversion.
void CellOf(const Box& bounds, u32 countX, u32 countZ, f32 x, f32 z, u32& cx, u32& cz)
{
    const f32 fx = (x - bounds.min.x) / fabsf(bounds.max.x - bounds.min.x) * (f32)countX;
    const f32 fz = (z - bounds.min.z) / fabsf(bounds.max.z - bounds.min.z) * (f32)countZ;
    cx = fx > 0.0f ? (fx < (f32)(countX - 1) ? (u32)fx : countX - 1) : 0;
    cz = fz > 0.0f ? (fz < (f32)(countZ - 1) ? (u32)fz : countZ - 1) : 0;
}

// The centre of a cell: the chunk lying in the cell covers it.
void CellCentre(const Box& bounds, f32 chunkSize, u32 cx, u32 cz, f32& x, f32& z)
{
    x = bounds.min.x + ((f32)cx + 0.5f) * chunkSize;
    z = bounds.min.z + ((f32)cz + 0.5f) * chunkSize;
}

int NodeSortFunc(const void* a, const void* b)
{
    const TerrainChunkTree::ActiveNode& x = *static_cast<const TerrainChunkTree::ActiveNode*>(a);
    const TerrainChunkTree::ActiveNode& y = *static_cast<const TerrainChunkTree::ActiveNode*>(b);
    if (x.bInFrustum != y.bInFrustum)
        return x.bInFrustum ? -1 : 1;
    return (x.fDistance < y.fDistance) ? -1 : (x.fDistance > y.fDistance) ? 1 : 0;
}

} // namespace

TerrainChunkTree::TerrainChunkTree()
    : m_pTerrain(nullptr), m_oBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f)), m_iChunkCountX(0),
      m_iChunkCountZ(0), m_fChunkSize(0.0f), m_fLoadingProgress(1.0f), m_fNodeScreenSizeThreshold(0.5f),
      m_pTerrainMaterial(nullptr), m_iTerrainsQuality(0), m_iLevelCount(0), m_iLoadInterval(1), m_iFramesSinceLoad(0),
      m_pNodeIndices(nullptr), m_iNodeIndicesResolution(0)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    m_pTerrainMaterial =
        factory ? static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kTypeMaterial)) : nullptr;
    if (m_pTerrainMaterial)
    {
        m_pTerrainMaterial->SetDynLightingShadowCaster(true);
        m_pTerrainMaterial->SetDynLightingShadowReceiver(true);
        m_pTerrainMaterial->SetPreLightingReceiver(true);
        m_pTerrainMaterial->SetPreLightingType(GFXMaterial::kPreLightingType2);
    }
}

TerrainChunkTree::~TerrainChunkTree()
{
    m_aRoots.RemoveAll(true);
    m_aActiveNodes.RemoveAll(true);
    DestroyNodes();
    if (m_pNodeIndices)
        m_pNodeIndices->Release();
    m_pNodeIndices = nullptr;
    if (m_pTerrainMaterial)
        m_pTerrainMaterial->Release();
    m_pTerrainMaterial = nullptr;
}

// ---- Nodes ------------------------------------------------------------------------

void TerrainChunkTree::InitNode(u32 node)
{
    if (node >= m_aNodes.GetCount())
        return;
    Node& n = *m_aNodes[node];
    n.iFlags = kNodeFlagMeshNeeded;
    n.iParent = kNone;
    for (u32& c : n.aChildren)
        c = kNone;
    n.iChunk = kNone;
    n.iLevel = 0;
    n.pObject = nullptr;
    for (u32 m = 0; m < kMapCount; ++m)
    {
        n.aTextures[m] = nullptr;
        n.aCRCs[m] = 0;
    }
}

bool TerrainChunkTree::AllocNode(u32 parent, u32& index)
{
    Node* node = nullptr;
    if (!Memory::Alloc(node, true, __FILE__, __LINE__, 0) || !node)
        return false;
    index = m_aNodes.Add(node);
    if (index == kInvalidIndex)
    {
        Memory::Free(node, true);
        return false;
    }
    InitNode(index);
    node->iParent = parent;
    return true;
}

void TerrainChunkTree::DestroyNodes()
{
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
    {
        Node* n = m_aNodes[i];
        if (n->pObject)
            n->pObject->Release();
        for (u32 m = 0; m < kMapCount; ++m)
            if (n->aTextures[m])
                n->aTextures[m]->Release();
        Memory::Free(n, true);
    }
    m_aNodes.RemoveAll(true);
    m_aTextures.RemoveAll(true);
    m_aActiveNodes.RemoveAll(false);
    ReleaseSpareMeshes();
}

Object* TerrainChunkTree::CreateNodeObject(const Box& box)
{
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    Object* o = factory ? factory->CreateObject(Object::kTypeShape, 0) : nullptr;
    if (!o)
        return nullptr;
    const Vector3 c = box.GetCenter();
    o->GetTransform().SetTranslation(Vector3(c.x, 0.0f, c.z), Transform::kGlobalSpace);
    o->Update(true);
    return o;
}

void TerrainChunkTree::CopyTerrainSettings(Terrain* terrain)
{
    m_pTerrain = terrain;
    m_oBox = terrain->GetBoundingBox();
    m_iChunkCountX = terrain->GetChunkCountX();
    m_iChunkCountZ = terrain->GetChunkCountZ();
    m_fNodeScreenSizeThreshold = terrain->GetNodeScreenSizeThreshold();
    m_fChunkSize = CellSize(m_oBox, m_iChunkCountX);
}

f32 TerrainChunkTree::CellSize(const Box& bounds, u32 countX)
{
    // Chunk boxes come from files: a width that is no number or too large
    // for the count (infinite extents) counts as none. Not rounded to whole
    // units: chunks of a fractional side (10.5) read their heights from
    // cells of another side (10), off the ground they draw.
    const f32 size = countX ? fabsf(bounds.max.x - bounds.min.x) / (f32)countX : 0.0f;
    return size >= 0.0f && size < 4294967040.0f ? size : 0.0f;
}

// ---- Build ----------------------------------------------------------------------------

bool TerrainChunkTree::Build(Terrain* terrain)
{
    m_pTerrain = terrain;
    if (!terrain || terrain->GetChunkCount() == 0)
        return false;
    CopyTerrainSettings(terrain);
    if (m_iChunkCountX == 0 || m_iChunkCountZ == 0)
    {
        Log::Warning(LogCategory::kNone, "Terrain quadtree: the chunk grid has no width");
        return false;
    }
    Array<CellChunk> cells;
    if (!PlaceChunks(*terrain, m_oBox, m_iChunkCountX, m_iChunkCountZ, m_fChunkSize, cells))
        return false;
    // Square blocks of s x s chunks along the longer side, one root each;
    // a strip left over (the longer count not a multiple of the shorter)
    // gets a root of its own, so that every chunk is in exactly one leaf.
    // A block without chunks gets no root.
    const bool alongZ = m_iChunkCountX < m_iChunkCountZ;
    const u32 s = alongZ ? m_iChunkCountX : m_iChunkCountZ;
    const u32 longer = alongZ ? m_iChunkCountZ : m_iChunkCountX;
    const u32 r = longer / s;
    const u32 blocks = r + (longer % s ? 1 : 0);
    CellChunk* next = cells.begin();
    for (u32 k = 0; k < blocks && next != cells.end(); ++k)
    {
        const u32 first = k * s, last = first + s < longer ? first + s : longer;
        CellChunk* const end =
            std::partition(next, cells.end(), [&](const CellChunk& c) { return (alongZ ? c.z : c.x) < last; });
        if (end == next)
            continue;
        u32 root;
        if (!AllocNode(kNone, root) || m_aRoots.Add(root) == kInvalidIndex)
            break;
        if (alongZ)
            BuildRecursive(root, first, last, 0, s, next, end);
        else
            BuildRecursive(root, 0, s, first, last, next, end);
        next = end;
    }
    UpdateLevels();
    Log::MessageF(LogCategory::kNone, "Terrain quadtree built : %d nodes (total depth : %d)", (int)m_aNodes.GetCount(),
                  (int)m_iLevelCount);
    return true;
}

void TerrainChunkTree::MakeLeaf(u32 node, u32 chunk)
{
    Node& n = *m_aNodes[node];
    const TerrainChunk& c = m_pTerrain->GetChunkAt(chunk);
    n.iChunk = chunk;
    n.pObject = c.GetObject();
    if (n.pObject)
        n.pObject->AddRef();
    n.oBox = c.GetBoundingBox();
    n.aNames[kMapAlbedo] = c.GetAlbedoTextureName();
    n.aNames[kMapNormal] = c.GetNormalTextureName();
    n.aNames[kMapLight] = c.GetLightTextureName();
    for (u32& child : n.aChildren)
        child = kNone;
}

bool TerrainChunkTree::PlaceChunks(const Terrain& terrain, const Box& bounds, u32 countX, u32 countZ, f32 cellSize,
                                   Array<CellChunk>& cells)
{
    // Chunks are numbered x-fastest only while none is missing: past a
    // removed chunk each sits at a lower index than its cell, and a leaf
    // taking the chunk numbered like its cell would draw a neighbour there
    // (and the last chunks twice, or not at all). A chunk lies in its
    // numbered cell when its box covers that cell's centre, as the ground
    // queries read it; otherwise in the cell of its box's centre when it
    // covers that one; a chunk covering neither (no box yet) keeps its
    // numbered cell. A cell claimed twice takes its numbered chunk, then
    // the first covering one, as the ground queries do.
    const u32 count = terrain.GetChunkCount();
    const u64 cellCount = (u64)countX * countZ;
    const bool sized = cellSize > 0.0f && fabsf(bounds.max.z - bounds.min.z) > 0.0f;
    struct Claim
    {
        u64 cell;
        u32 rank, chunk;
    };
    Array<Claim> claims;
    if (!claims.Reserve(count) || !cells.Reserve(count))
        return false;
    for (u32 i = 0; i < count; ++i)
    {
        const TerrainChunk& c = terrain.GetChunkAt(i);
        f32 x, z;
        if (sized && i < cellCount)
        {
            CellCentre(bounds, cellSize, i % countX, i / countX, x, z);
            if (ChunkCovers(c, x, z))
            {
                claims.Add(Claim{i, 0, i});
                continue;
            }
        }
        if (sized)
        {
            u32 cx, cz;
            const Vector3 centre = c.GetBoundingBox().GetCenter();
            CellOf(bounds, countX, countZ, centre.x, centre.z, cx, cz);
            CellCentre(bounds, cellSize, cx, cz, x, z);
            if (ChunkCovers(c, x, z))
            {
                claims.Add(Claim{(u64)cz * countX + cx, 1, i});
                continue;
            }
        }
        if (i < cellCount)
            claims.Add(Claim{i, 2, i});
    }
    std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
        return a.cell != b.cell ? a.cell < b.cell : a.rank != b.rank ? a.rank < b.rank : a.chunk < b.chunk;
    });
    for (u32 i = 0; i < claims.GetCount(); ++i)
        if (i == 0 || claims[i].cell != claims[i - 1].cell)
            cells.Add(CellChunk{(u32)(claims[i].cell / countX), (u32)(claims[i].cell % countX),
                                claims[i].chunk});
    return true;
}

void TerrainChunkTree::BuildRecursive(u32 node, u32 z0, u32 z1, u32 x0, u32 x1, CellChunk* first, CellChunk* last)
{
    if (z0 + 1 >= z1 && x0 + 1 >= x1)
    {
        MakeLeaf(node, first->chunk);
        return;
    }
    // Halves; a side one chunk wide is not cut, and a child whose range
    // holds no chunk (an empty range, a cell without a chunk) is not made.
    u32 zm = z0 + (z1 - z0) / 2, xm = x0 + (x1 - x0) / 2;
    if (zm == z0)
        zm = z1;
    if (xm == x0)
        xm = x1;
    CellChunk* const lowZ = std::partition(first, last, [zm](const CellChunk& c) { return c.z < zm; });
    CellChunk* const lowZLowX = std::partition(first, lowZ, [xm](const CellChunk& c) { return c.x < xm; });
    CellChunk* const highZLowX = std::partition(lowZ, last, [xm](const CellChunk& c) { return c.x < xm; });
    const u32 ranges[4][4] = {{z0, zm, x0, xm}, {zm, z1, x0, xm}, {z0, zm, xm, x1}, {zm, z1, xm, x1}};
    CellChunk* const spans[4][2] = {{first, lowZLowX}, {lowZ, highZLowX}, {lowZLowX, lowZ}, {highZLowX, last}};
    u32 children[4] = {kNone, kNone, kNone, kNone};
    for (u32 k = 0; k < 4; ++k)
        if (spans[k][0] != spans[k][1] && !AllocNode(node, children[k]))
            return; // out of memory: the node stays a leaf without a chunk
    for (u32 k = 0; k < 4; ++k)
        m_aNodes[node]->aChildren[k] = children[k];
    for (u32 k = 0; k < 4; ++k)
        if (children[k] != kNone)
            BuildRecursive(children[k], ranges[k][0], ranges[k][1], ranges[k][2], ranges[k][3], spans[k][0],
                           spans[k][1]);
    ComputeBox(node);
    Node& n = *m_aNodes[node];
    n.pObject = CreateNodeObject(n.oBox);
}

void TerrainChunkTree::ComputeLevel(u32 node)
{
    Node& n = *m_aNodes[node];
    if (n.IsLeaf())
    {
        n.iLevel = 0;
        return;
    }
    for (u32 k = 0; k < 4; ++k)
        if (n.aChildren[k] != kNone)
            ComputeLevel(n.aChildren[k]);
    n.iLevel = m_aNodes[n.GetFirstChild()]->iLevel + 1;
}

void TerrainChunkTree::UpdateLevels()
{
    for (u32 r : m_aRoots)
        ComputeLevel(r);
    m_iLevelCount = m_aRoots.IsEmpty() || m_aNodes.IsEmpty() ? 0 : (u8)(m_aNodes[0]->iLevel + 1);
}

void TerrainChunkTree::ComputeBox(u32 node)
{
    Node& n = *m_aNodes[node];
    if (n.IsLeaf())
        return;
    for (u32 k = 0; k < 4; ++k)
        if (n.aChildren[k] != kNone)
            ComputeBox(n.aChildren[k]);
    n.oBox = m_aNodes[n.GetFirstChild()]->oBox;
    for (u32 c : n.aChildren)
        if (c != kNone)
            n.oBox.Extend(m_aNodes[c]->oBox);
}

void TerrainChunkTree::UpdateBoundingVolumes()
{
    for (u32 r : m_aRoots)
        ComputeBox(r);
}

// ---- Stored form ---------------------------------------------------------------------

bool TerrainChunkTree::Save(File& file)
{
    UpdateBoundingVolumes();
    file << (u16)m_aRoots.GetCount();
    for (u32 r : m_aRoots)
        file << (u16)r;
    file << (u16)m_aNodes.GetCount();
    for (const Node* n : m_aNodes)
    {
        file << n->iParent << n->iChunk << n->iFlags;
        if (n->iChunk != kNone)
            continue;
        file << n->oBox.min << n->oBox.max << n->aNames[kMapAlbedo] << n->aNames[kMapNormal] << n->aNames[kMapLight];
        for (u32 c : n->aChildren)
            file << c;
    }
    return true;
}

bool TerrainChunkTree::LoadTable(File& file, u8 version, u32 end)
{
    const u32 chunks = m_pTerrain->GetChunkCount();
    // The table ends with its section (the terrain's flags and the rest of
    // the scene follow it), or with the data.
    const u64 dataEnd = (u64)file.GetCursor() + file.GetRemaining();
    const u32 limit = end < dataEnd ? end : (u32)dataEnd;
    auto left = [&file, limit]() -> u32 { return file.GetCursor() < limit ? limit - file.GetCursor() : 0; };
    if (left() < 2)
        return false;
    u16 rootCount;
    file >> rootCount;
    if ((u32)rootCount * 2 + 2 > left())
        return false;
    Array<u32, 22> roots;
    for (u32 i = 0; i < rootCount; ++i)
    {
        u16 r;
        file >> r;
        roots.Add(r);
    }
    u16 announced;
    file >> announced;
    for (u32 r : roots)
        if (r >= announced)
            return false;
    // A count larger than the nodes stored (one node too many, a table cut
    // short) would throw every stored node away, and with them the inner
    // nodes' texture names: the nodes stored whole are kept.
    const u32 count = CapCountToData(announced, 12, left());
    Array<u32, 22> dropped;
    for (u32 i = 0; i < count; ++i)
    {
        if (left() < 12)
            break;
        u32 index;
        if (!AllocNode(kNone, index))
            return false;
        Node& n = *m_aNodes[index];
        file >> n.iParent >> n.iChunk >> n.iFlags;
        n.iFlags = (n.iFlags | kNodeFlagMeshNeeded) & ~(u32)kNodeFlagsUnavailable;
        if (n.iParent != kNone && n.iParent >= i)
            return false; // a child comes after its parent
        if (n.iChunk != kNone)
        {
            // A leaf naming a chunk the terrain does not have has no ground
            // (reading it would run past the chunks): that leaf alone is
            // dropped below, not the whole stored tree with its names.
            if (n.iChunk >= chunks)
            {
                if (dropped.Add(i) == kInvalidIndex)
                    return false;
                continue;
            }
            MakeLeaf(index, n.iChunk);
            continue;
        }
        bool whole = left() >= 24 + 8;
        if (whole)
        {
            file >> n.oBox.min >> n.oBox.max >> n.aNames[kMapAlbedo] >> n.aNames[kMapNormal];
            if (version > 17)
                file >> n.aNames[kMapLight];
            whole = file.GetCursor() <= limit && left() >= 16;
        }
        if (!whole)
        {
            // Cut short (or its names run past the table): not stored.
            Node* cut = m_aNodes[index];
            m_aNodes.RemoveLast();
            Memory::Free(cut, true);
            break;
        }
        // An inner node has a child; any may be missing (a block with a
        // side of one chunk, a cell without a chunk).
        for (u32& c : n.aChildren)
        {
            file >> c;
            if (c != kNone && (c <= i || c >= announced))
                return false;
        }
        // One stored without a child (an emptied node an older save kept)
        // would be taken for a leaf with no ground (drawn flat, and refused
        // when read back): it is dropped below like one emptied by a
        // dropped leaf, not the whole stored tree with its names.
        if (n.IsLeaf())
        {
            if (dropped.Add(i) == kInvalidIndex)
                return false;
            continue;
        }
        n.pObject = CreateNodeObject(n.oBox);
    }
    u32 stored = m_aNodes.GetCount();
    bool cut = false;
    if (stored < announced)
    {
        Log::WarningF(LogCategory::kLoadSave, "Terrain quadtree: %u nodes announced, %u stored", (u32)announced,
                      stored);
        // Links to the nodes not stored are cut (a node so left without a
        // child goes below, up the tree); a table left without a root would
        // draw nothing.
        for (Node* n : m_aNodes)
            for (u32& c : n->aChildren)
                if (c != kNone && c >= stored)
                    c = kNone, cut = true;
        for (u32 k = roots.GetCount(); k-- > 0;)
            if (roots[k] >= stored)
                roots.RemoveAt(k);
        if (roots.IsEmpty() && rootCount)
            return false;
    }
    if ((!dropped.IsEmpty() || cut) && !DropLeaves(dropped, roots))
        return false;
    stored = m_aNodes.GetCount();
    // Each child names its parent back, the four children are distinct, each
    // root has none, and no branch is deeper than kMaxStoredDepth (depths
    // follow from parents, which come first).
    Array<u8, 22> depth;
    if (stored && depth.AddEmpty(stored, false) == kInvalidIndex)
        return false;
    for (u32 i = 0; i < stored; ++i)
    {
        const Node& n = *m_aNodes[i];
        depth[i] = n.iParent == kNone ? 0 : (u8)(depth[n.iParent] + 1);
        if (depth[i] > kMaxStoredDepth)
            return false;
        if (n.iChunk != kNone)
            continue;
        for (u32 k = 0; k < 4; ++k)
        {
            if (n.aChildren[k] == kNone)
                continue;
            if (m_aNodes[n.aChildren[k]]->iParent != i)
                return false;
            for (u32 l = 0; l < k; ++l)
                if (n.aChildren[l] == n.aChildren[k])
                    return false;
        }
    }
    for (u32 r : roots)
        if (m_aNodes[r]->iParent != kNone)
            return false;
    m_aRoots = static_cast<Array<u32, 22>&&>(roots);
    return true;
}

bool TerrainChunkTree::DropLeaves(const Array<u32, 22>& dropped, Array<u32, 22>& roots)
{
    // Later nodes move down over the dropped ones; every link is renumbered
    // and a link to a dropped leaf is cut.
    const u32 count = m_aNodes.GetCount();
    Array<u32, 22> moved;
    if (moved.AddEmpty(count, false) == kInvalidIndex)
        return false;
    for (u32 i = 0; i < count; ++i)
        moved[i] = 0;
    for (u32 i : dropped)
        if (i < count)
            moved[i] = kNone;
    // An inner node left with no child would be taken for a leaf with no
    // ground (drawn flat, and refused when read back): it goes too, up the
    // tree. Children come after their parents, so a backward pass sees a
    // node's children settled first.
    for (u32 i = count; i-- > 0;)
    {
        const Node& n = *m_aNodes[i];
        if (moved[i] == kNone || n.iChunk != kNone)
            continue;
        bool left = false;
        for (u32 c : n.aChildren)
            left = left || (c != kNone && c < count && moved[c] != kNone);
        if (!left)
            moved[i] = kNone;
    }
    u32 next = 0;
    for (u32 i = 0; i < count; ++i)
        moved[i] = moved[i] == kNone ? kNone : next++;
    auto renumber = [&moved, count](u32 i) { return i < count ? moved[i] : kNone; };
    // A leaf is no node's parent: a table that says otherwise is broken.
    for (u32 i = 0; i < count; ++i)
        if (moved[i] != kNone && m_aNodes[i]->iParent != kNone && renumber(m_aNodes[i]->iParent) == kNone)
            return false;
    for (u32 i = 0; i < count; ++i)
    {
        Node* n = m_aNodes[i];
        if (moved[i] == kNone)
        {
            DestroyNodeMesh(i);
            for (u32 m = 0; m < kMapCount; ++m)
                UnloadNodeTexture(i, m);
            if (n->pObject)
                n->pObject->Release();
            Memory::Free(n, true);
            continue;
        }
        n->iParent = renumber(n->iParent);
        for (u32& c : n->aChildren)
            c = renumber(c);
        m_aNodes[moved[i]] = n;
    }
    m_aNodes.RemoveAt(next, count - next);
    for (u32 k = roots.GetCount(); k-- > 0;)
    {
        roots[k] = renumber(roots[k]);
        if (roots[k] == kNone)
            roots.RemoveAt(k);
    }
    return !roots.IsEmpty();
}

void TerrainChunkTree::ForgetChunk(u32 chunk)
{
    // Leaves name chunks by index: once a chunk is gone, each leaf after it
    // would take its neighbour (drawn in the wrong cell, and saved so), and
    // the last a chunk no longer there. Its own leaf goes; the others follow
    // their chunks down one place.
    Array<u32, 22> dropped;
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
    {
        Node& n = *m_aNodes[i];
        if (n.iChunk == kNone || n.iChunk < chunk)
            continue;
        if (n.iChunk > chunk)
        {
            --n.iChunk;
            continue;
        }
        UnloadResourcesRecursive(i);
        if (n.pObject)
            n.pObject->Release();
        n.pObject = nullptr;
        for (u32 a = n.iParent; a < m_aNodes.GetCount(); a = m_aNodes[a]->iParent)
            m_aNodes[a]->iFlags |= kNodeFlagMeshNeeded;
        if (dropped.Add(i) == kInvalidIndex)
            return;
    }
    if (dropped.IsEmpty())
        return;
    m_aActiveNodes.RemoveAll(false);
    if (!DropLeaves(dropped, m_aRoots))
    {
        ForgetAllChunks();
        return;
    }
    UpdateBoundingVolumes();
    UpdateLevels();
}

bool TerrainChunkTree::Load(File& file, u8 version, Terrain* terrain, u32 end)
{
    if (!terrain)
        return false;
    CopyTerrainSettings(terrain);
    if (!LoadTable(file, version, end))
    {
        Log::Warning(LogCategory::kLoadSave, "Terrain quadtree: the stored nodes are broken, rebuilt from the chunks");
        m_aRoots.RemoveAll(true);
        DestroyNodes();
        if (!Build(terrain))
            return false;
        // The rebuilt roots are made now, as loaded ones are below: left for
        // the first frame, the roots' flags saved before it would differ
        // from those of every later save of the same ground.
    }
    else
        UpdateLevels();
    for (u32 r : m_aRoots)
    {
        BuildNodeMesh(r);
        LoadNodeTextures(r);
    }
    return true;
}

// ---- Frame step ----------------------------------------------------------------------

void TerrainChunkTree::Update(Object* camera)
{
    if (!m_pTerrain || !camera)
        return;
    const ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
    const Frustum frustum = attributes ? attributes->GetFrustum() : Frustum();
    Update(camera->GetGlobalTranslation(), frustum, attributes ? attributes->GetInverseProjectionScale() : 0.0f);
}

void TerrainChunkTree::AddActiveNode(u32 node)
{
    const Node& n = *m_aNodes[node];
    ActiveNode a;
    a.iNode = node;
    a.fDistance = n.pObject ? n.pObject->GetGlobalTranslation().SqrDistTo(m_vCameraPosition)
                            : n.oBox.GetCenter().SqrDistTo(m_vCameraPosition);
    a.bInFrustum = m_oCameraFrustum.Intersect(n.oBox) != 0 ? 1 : 0;
    for (u32 m = 0; m < kMapCount; ++m)
        a.aTextures[m] = n.aTextures[m];
    a.fUOffset = a.fVOffset = 0.0f;
    a.fUScale = a.fVScale = 1.0f;
    m_aActiveNodes.Add(a);
}

u32 TerrainChunkTree::UpdateRecursive(u32 node, f32 screenSizeFactor)
{
    const Node& n = *m_aNodes[node];
    const f32 distance = (n.oBox.GetCenter() - m_vCameraPosition).Length();
    f32 size = n.oBox.GetDiagonal() * (distance < 1e-6f ? 0.0f : 1.0f / distance) * screenSizeFactor;
    size = (size > 0.0f) ? (size < 1.0f ? size : 1.0f) : 0.0f;
    if (size < m_fNodeScreenSizeThreshold)
        return 0;
    u32 answers[4] = {0, 0, 0, 0};
    if (!n.IsLeaf())
        for (u32 k = 0; k < 4; ++k)
            if (n.aChildren[k] != kNone)
                answers[k] = UpdateRecursive(n.aChildren[k], screenSizeFactor);
    if (!answers[0] && !answers[1] && !answers[2] && !answers[3])
    {
        AddActiveNode(node);
        if (!n.IsLeaf())
            for (u32 k = 0; k < 4; ++k)
                UnloadResourcesRecursive(n.aChildren[k]);
        return 1;
    }
    for (u32 k = 0; k < 4; ++k)
        if (!answers[k] && n.aChildren[k] != kNone)
            AddActiveNode(n.aChildren[k]);
    return 1;
}

void TerrainChunkTree::Update(const Vector3& cameraPosition, const Frustum& frustum, f32 screenSizeFactor)
{
    if (!m_pTerrain)
        return;
    m_vCameraPosition = cameraPosition;
    m_oCameraFrustum = frustum;
    m_oBox = m_pTerrain->GetBoundingBox();
    Scene* scene = m_pTerrain->GetScene();
    if (m_sTextureFolder.IsEmpty() && scene)
        m_sTextureFolder = scene->GetName().TrimAfterLastSlash(false, true);
    GameFactory* games = Kernel::GetInstance()->GetGameFactory();
    if (games && games->GetGameCount())
        SetTerrainsQuality((u8)games->GetGameAt(0)->GetOption(Game::kOptionTerrainsQuality));

    m_aActiveNodes.RemoveAll(false);
    m_aActiveNodes.Reserve(m_pTerrain->GetChunkCount());
    for (u32 r : m_aRoots)
        if (UpdateRecursive(r, screenSizeFactor) == 0)
            AddActiveNode(r);
    if (m_aActiveNodes.GetCount() > 1)
        qsort(m_aActiveNodes.GetData(), m_aActiveNodes.GetCount(), sizeof(ActiveNode), &NodeSortFunc);

    if (!m_sCurrentDownload.IsEmpty() && Kernel::GetInstance()->GetCacheFileStatus(m_sCurrentDownload) >= 1.0f)
        m_sCurrentDownload.Empty();
    ++m_iFramesSinceLoad;

    u32 waiting = 0;
    for (u32 i = 0; i < m_aActiveNodes.GetCount(); ++i)
    {
        const u32 node = m_aActiveNodes[i].iNode;
        if (m_aNodes[node]->iFlags & kNodeFlagMeshNeeded)
            BuildNodeMesh(node);
        if (UpdateActiveNodeTextures(i))
            ++waiting;
    }
    m_fLoadingProgress =
        m_aActiveNodes.IsEmpty() ? 1.0f : 1.0f - (f32)waiting / (f32)m_aActiveNodes.GetCount();
}

// ---- Queries ---------------------------------------------------------------------------

namespace {

// The chunk and the fractions of a world position; false without chunks or
// width (nothing to answer from).
bool LocateChunk(const Box& bounds, u32 countX, u32 countZ, f32 chunkSize, const Terrain& terrain, f32 x, f32 z,
                 u32& chunk, f32& u, f32& w)
{
    const u32 chunkCount = terrain.GetChunkCount();
    const f32 width = fabsf(bounds.max.x - bounds.min.x), depth = fabsf(bounds.max.z - bounds.min.z);
    if (countX == 0 || countZ == 0 || chunkCount == 0 || !(chunkSize > 0.0f) || !(width > 0.0f) || !(depth > 0.0f))
        return false;
    u32 cx, cz;
    CellOf(bounds, countX, countZ, x, z, cx, cz);
    // Chunks are numbered cx + cz * count x only while none is missing:
    // past a removed chunk each one sits at a lower index than its cell, and
    // reading by index would answer a neighbour's heights where physics
    // places the real chunk. The chunk is the one whose box covers the
    // cell's centre (the numbered one first). A cell without one is empty,
    // but for its edges shared with a chunk beside it: that chunk's edge
    // (which its mesh and physics draw there) answers.
    f32 centreX, centreZ;
    CellCentre(bounds, chunkSize, cx, cz, centreX, centreZ);
    chunk = cx + cz * countX;
    if (chunk >= chunkCount || !ChunkCovers(terrain.GetChunkAt(chunk), centreX, centreZ))
    {
        u32 found = chunkCount, edge = chunkCount;
        for (u32 i = 0; i < chunkCount && found == chunkCount; ++i)
        {
            const TerrainChunk& c = terrain.GetChunkAt(i);
            if (ChunkCovers(c, centreX, centreZ))
                found = i;
            else if (edge == chunkCount && ChunkCovers(c, x, z))
                edge = i;
        }
        if (found == chunkCount && edge < chunkCount)
        {
            // The edge chunk's own cell, found from its box's centre.
            const Vector3 centre = terrain.GetChunkAt(edge).GetBoundingBox().GetCenter();
            CellOf(bounds, countX, countZ, centre.x, centre.z, cx, cz);
            found = edge;
        }
        if (found == chunkCount)
            return false;
        chunk = found;
    }
    u = (x - bounds.min.x - (f32)cx * chunkSize) / chunkSize;
    w = (z - bounds.min.z - (f32)cz * chunkSize) / chunkSize;
    return true;
}

} // namespace

const TerrainGeometryMap* TerrainChunkTree::LocateMap(f32 x, f32 z, f32& u, f32& w) const
{
    u32 chunk;
    if (!m_pTerrain || !LocateChunk(m_oBox, m_iChunkCountX, m_iChunkCountZ, m_fChunkSize, *m_pTerrain, x, z, chunk, u,
                                    w))
        return nullptr;
    return &m_pTerrain->GetChunkAt(chunk).GetGeometryMap();
}

bool TerrainChunkTree::GetInterpolatedGround(f32 x, f32 z, f32* height, Vector3* normal) const
{
    f32 u, w;
    const TerrainGeometryMap* found = LocateMap(x, z, u, w);
    if (!found)
        return false;
    const TerrainGeometryMap& map = *found;
    if (height)
        *height = map.GetInterpolatedHeight(w, u);
    if (normal)
        *normal = map.GetInterpolatedNormal(w, u);
    return true;
}

f32 TerrainChunkTree::GetVertexHeight(f32 x, f32 z, bool interpolated) const
{
    f32 u, w;
    const TerrainGeometryMap* found = LocateMap(x, z, u, w);
    if (!found)
        return 0.0f;
    const TerrainGeometryMap& map = *found;
    if (interpolated)
        return map.GetInterpolatedHeight(w, u);
    const u32 s = map.GetSize();
    if (s == 0)
        return 0.0f;
    u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f; // NaN becomes 0
    w = w > 0.0f ? (w < 1.0f ? w : 1.0f) : 0.0f;
    return map.GetHeight((u8)(u32)(w * (f32)(s - 1)), (u8)(u32)(u * (f32)(s - 1)));
}

Vector3 TerrainChunkTree::GetVertexNormal(f32 x, f32 z, bool interpolated) const
{
    f32 u, w;
    const TerrainGeometryMap* found = LocateMap(x, z, u, w);
    if (!found)
        return Vector3(0.0f, 0.0f, 0.0f);
    const TerrainGeometryMap& map = *found;
    if (interpolated)
        return map.GetInterpolatedNormal(w, u);
    const u32 s = map.GetSize();
    if (s == 0)
        return Vector3(0.0f, 0.0f, 0.0f);
    u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f; // NaN becomes 0
    w = w > 0.0f ? (w < 1.0f ? w : 1.0f) : 0.0f;
    return map.GetNormal((u8)(u32)(w * (f32)(s - 1)), (u8)(u32)(u * (f32)(s - 1)));
}

bool TerrainChunkTree::GetVertexSample(f32 x, f32 z, f32& height, Vector3& normal) const
{
    height = 0.0f;
    normal = Vector3(0.0f, 0.0f, 0.0f);
    f32 u, w;
    const TerrainGeometryMap* found = LocateMap(x, z, u, w);
    if (!found)
        return false;
    const TerrainGeometryMap& map = *found;
    const u32 s = map.GetSize();
    if (s == 0)
        return true;
    u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f; // NaN becomes 0
    w = w > 0.0f ? (w < 1.0f ? w : 1.0f) : 0.0f;
    const u8 i = (u8)(u32)(w * (f32)(s - 1)), j = (u8)(u32)(u * (f32)(s - 1));
    height = map.GetHeight(i, j);
    normal = map.GetNormal(i, j);
    return true;
}

// ---- Modifications and sectors -----------------------------------------------------------

void TerrainChunkTree::UpdateModificationFlags()
{
    if (!m_pTerrain)
        return;
    for (u32 i = 0; i < m_aNodes.GetCount(); ++i)
    {
        Node& leaf = *m_aNodes[i];
        if (leaf.iChunk == kNone || leaf.iChunk >= m_pTerrain->GetChunkCount())
            continue;
        const u32 bits = m_pTerrain->GetChunkAt(leaf.iChunk).GetFlags() & TerrainChunk::kFlagsModified;
        if (!bits)
            continue;
        const u32 chunk = leaf.iChunk;
        if (bits & TerrainChunk::kFlagGeometryModified)
            m_pTerrain->SetChunkGeometryModifiedFlagAt(chunk, false);
        if (bits & TerrainChunk::kFlagAlbedoMapModified)
            m_pTerrain->SetChunkAlbedoMapModifiedFlagAt(chunk, false);
        if (bits & TerrainChunk::kFlagNormalMapModified)
            m_pTerrain->SetChunkNormalMapModifiedFlagAt(chunk, false);
        if (bits & TerrainChunk::kFlagLightMapModified)
            m_pTerrain->SetChunkLightMapModifiedFlagAt(chunk, false);
        const TerrainChunk& c = m_pTerrain->GetChunkAt(chunk);
        const String* names[kMapCount] = {&c.GetAlbedoTextureName(), &c.GetNormalTextureName(),
                                          &c.GetLightTextureName()};
        static const u32 kChunkBits[kMapCount] = {TerrainChunk::kFlagAlbedoMapModified,
                                                  TerrainChunk::kFlagNormalMapModified,
                                                  TerrainChunk::kFlagLightMapModified};
        static const u32 kNodeBits[kMapCount] = {kNodeFlagAlbedoUnavailable, kNodeFlagNormalUnavailable,
                                                 kNodeFlagLightUnavailable};
        if (bits & TerrainChunk::kFlagGeometryModified)
            leaf.iFlags |= kNodeFlagMeshNeeded;
        for (u32 m = 0; m < kMapCount; ++m)
            if (bits & kChunkBits[m])
            {
                UnloadNodeTexture(i, m);
                m_aNodes[i]->aNames[m] = *names[m];
                m_aNodes[i]->iFlags &= ~kNodeBits[m];
            }
        for (u32 p = m_aNodes[i]->iParent; p != kNone && p < m_aNodes.GetCount(); p = m_aNodes[p]->iParent)
        {
            if (bits & TerrainChunk::kFlagGeometryModified)
                m_aNodes[p]->iFlags |= kNodeFlagMeshNeeded;
            for (u32 m = 0; m < kMapCount; ++m)
                if (bits & kChunkBits[m])
                {
                    m_aNodes[p]->iFlags &= ~kNodeBits[m];
                    UnloadNodeTexture(p, m);
                }
        }
    }
}

void TerrainChunkTree::UpdateNodesSectors()
{
    Scene* scene = m_pTerrain ? m_pTerrain->GetScene() : nullptr;
    SceneSectorManager* sectors = scene ? scene->GetSectorManager() : nullptr;
    if (!sectors)
        return;
    for (Node* n : m_aNodes)
        if (n->pObject)
            sectors->UpdateObject(n->pObject, &n->oBox);
}

void TerrainChunkTree::UnloadResourcesRecursive(u32 node)
{
    if (node >= m_aNodes.GetCount())
        return;
    DestroyNodeMesh(node);
    for (u32 m = 0; m < kMapCount; ++m)
        UnloadNodeTexture(node, m);
    const Node& n = *m_aNodes[node];
    if (!n.IsLeaf())
        for (u32 k = 0; k < 4; ++k)
            UnloadResourcesRecursive(n.aChildren[k]);
}

} // namespace EngineCore
} // namespace Halvane
