// Geometry modifiers (stored and reloaded for the editing host) and the
// unification of chunk borders that runs before the chunks are saved.
#include "EngineCore/HighLevel/Terrain/Terrain.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <algorithm>
#include <cmath>

namespace Halvane {
namespace EngineCore {

// Keeps the list of geometry modifiers and evens out the edges that neighbouring chunks share.
// Modifiers are heap objects owned by the array: adding allocates one, and removing releases its
// resource references before freeing it. Each one pairs a list of affected chunks with a table of
// masks, and the methods here change the two together. For borders, FindGridNeighbours first works
// out which chunks lie beside each other, then PairChunkBorders averages the touching samples
// through PairSamples. The setters ignore an index out of range. When Add fails, index holds
// kInvalidIndex.
bool Terrain::AddGeometryModifier(u32& index)
{
    GeometryModifier* m = nullptr;
    if (!Memory::Alloc(m, true, __FILE__, __LINE__, 22) || !m)
        return false;
    index = m_aGeometryModifiers.Add(m);
    if (index == kInvalidIndex)
    {
        Memory::Free(m, true);
        return false;
    }
    return true;
}

void Terrain::RemoveGeometryModifierAt(u32 index)
{
    if (index >= m_aGeometryModifiers.GetCount())
        return;
    GeometryModifier* m = m_aGeometryModifiers[index];
    // The modifier holds a reference on each resource set in it, so these are given back while the
    // pointers can still be read.
    for (Resource*& r : m->aResources)
        if (r)
        {
            r->Release();
            r = nullptr;
        }
    Memory::Free(m, true);
    m_aGeometryModifiers.RemoveAt(index);
}

void Terrain::RemoveAllGeometryModifiers()
{
    // Goes through the single remover so that each modifier gives back its resources; emptying the
    // array of pointers alone would leak them.
    while (!m_aGeometryModifiers.IsEmpty())
        RemoveGeometryModifierAt(m_aGeometryModifiers.GetCount() - 1);
    m_aGeometryModifiers.RemoveAll(true);
}

#define QOV_MODIFIER_SETTER(Name, Type, field)                                                                     \
    void Terrain::SetGeometryModifier##Name##At(u32 index, Type v)                                                 \
    {                                                                                                              \
        if (index < m_aGeometryModifiers.GetCount())                                                               \
            m_aGeometryModifiers[index]->field = v;                                                                \
    }
QOV_MODIFIER_SETTER(Type, u8, iType)
QOV_MODIFIER_SETTER(OperatorType, u8, iOperatorType)
QOV_MODIFIER_SETTER(Amount, f32, fAmount)
QOV_MODIFIER_SETTER(Softness, f32, fSoftness)
QOV_MODIFIER_SETTER(HeightMin, f32, fHeightMin)
QOV_MODIFIER_SETTER(HeightMax, f32, fHeightMax)
QOV_MODIFIER_SETTER(DotMin, f32, fDotMin)
QOV_MODIFIER_SETTER(DotMax, f32, fDotMax)
#undef QOV_MODIFIER_SETTER

void Terrain::SetGeometryModifierParameterAt(u32 index, u8 parameter, f32 v)
{
    if (index < m_aGeometryModifiers.GetCount() && parameter < 8)
        m_aGeometryModifiers[index]->aParameters[parameter] = v;
}

void Terrain::SetGeometryModifierResourceAt(u32 index, u8 slot, Resource* resource)
{
    if (index >= m_aGeometryModifiers.GetCount() || slot > 1)
        return;
    Resource*& held = m_aGeometryModifiers[index]->aResources[slot];
    // Setting the held resource again returns early, because releasing first could drop the last
    // reference to the very object about to be stored. Null is accepted and just empties the slot.
    if (held == resource)
        return;
    if (held)
        held->Release();
    held = resource;
    if (held)
        held->AddRef();
}

bool Terrain::AddGeometryModifierAffectedChunkAt(u32 index, u32 chunk)
{
    if (index >= m_aGeometryModifiers.GetCount())
        return false;
    GeometryModifier& m = *m_aGeometryModifiers[index];
    if (m.aAffectedChunks.Contains(chunk))
        return false;
    if (m.aAffectedChunks.Add(chunk) == kInvalidIndex)
        return false;
    // Takes the chunk back off the list when its mask can't be made, so no listed chunk is left
    // without one.
    if (!m.aMasks.Get(chunk) && !m.aMasks.AddEmpty(chunk))
    {
        m.aAffectedChunks.RemoveLast();
        return false;
    }
    return true;
}

void Terrain::RemoveGeometryModifierAffectedChunkAt(u32 index, u32 chunk)
{
    if (index >= m_aGeometryModifiers.GetCount())
        return;
    GeometryModifier& m = *m_aGeometryModifiers[index];
    for (u32 i = 0; i < m.aAffectedChunks.GetCount(); ++i)
        if (m.aAffectedChunks[i] == chunk)
        {
            m.aAffectedChunks.RemoveAt(i);
            break;
        }
    m.aMasks.Remove(chunk);
}

void Terrain::RemoveGeometryModifierAllAffectedChunksAt(u32 index)
{
    if (index >= m_aGeometryModifiers.GetCount())
        return;
    GeometryModifier& m = *m_aGeometryModifiers[index];
    m.aAffectedChunks.RemoveAll(false);
    m.aMasks.RemoveAll(false);
}

// ---- Borders -------------------------------------------------------------------------------

namespace {

// Makes two touching samples identical by giving both the normalised sum of their normals and the
// mean of their heights: 10 and 14 both become 12.
void PairSamples(TerrainGeometryMap& x, u8 xi, u8 xj, TerrainGeometryMap& y, u8 yi, u8 yj)
{
    const Vector3 n = (y.GetNormal(yi, yj) + x.GetNormal(xi, xj)).GetNormalized();
    x.SetNormal(xi, xj, n);
    y.SetNormal(yi, yj, n);
    const f32 h = (x.GetHeight(xi, xj) + y.GetHeight(yi, yj)) * 0.5f;
    x.SetHeight(xi, xj, h);
    y.SetHeight(yi, yj, h);
}

} // namespace

bool Terrain::FindGridNeighbours(Array<GridNeighbours>& out) const
{
    const u32 count = m_aChunks.GetCount();
    out.RemoveAll(false);
    if (count == 0)
        return true;
    if (out.AddEmpty(count, false) == kInvalidIndex)
        return false;
    // A chunk that gets no cell below keeps these marks and so pairs with nothing.
    for (GridNeighbours& g : out)
        for (u32& c : g.aChunks)
            c = kInvalidIndex;
    // Past a removed chunk the chunks sit at lower indices than their cells:
    // the index neighbours (i +- 1, i +- count x) are then not the chunks
    // beside them, and pairing them would move their edges at every save.
    // The chunks are found in their cells, as the chunk tree and the ground
    // queries place them.
    typedef TerrainChunkTree::CellChunk Cell;
    Array<Cell> cells;
    if (!TerrainChunkTree::PlaceChunks(*this, m_oBoundingBox, m_iChunkCountX, m_iChunkCountZ,
                                       TerrainChunkTree::CellSize(m_oBoundingBox, m_iChunkCountX), cells))
        return false;
    // Binary search by z, then x, so it depends on PlaceChunks returning the cells in that order.
    // lower_bound may stop at a later cell, hence the equality test. The arguments are 64-bit so
    // that adding 1 to the largest 32-bit coordinate finds no cell instead of wrapping to 0.
    auto at = [&cells](u64 z, u64 x) -> u32 {
        const Cell* c = std::lower_bound(cells.begin(), cells.end(), Cell{0, 0, 0}, [z, x](const Cell& a, const Cell&) {
            return a.z != z ? a.z < z : a.x < x;
        });
        return c != cells.end() && c->z == z && c->x == x ? c->chunk : kInvalidIndex;
    };
    for (const Cell& c : cells)
    {
        GridNeighbours& g = out[c.chunk];
        // Sides 0 and 1 are x + 1 and x - 1, sides 2 and 3 are z + 1 and z - 1; PairChunkBorders
        // reads them by these numbers.
        g.aChunks[0] = at(c.z, (u64)c.x + 1);
        g.aChunks[1] = c.x > 0 ? at(c.z, c.x - 1) : kInvalidIndex;
        g.aChunks[2] = at((u64)c.z + 1, c.x);
        g.aChunks[3] = c.z > 0 ? at(c.z - 1, c.x) : kInvalidIndex;
    }
    return true;
}

void Terrain::PairChunkBorders(u32 chunk, const GridNeighbours& beside)
{
    TerrainGeometryMap& m = m_aChunks[chunk].GetGeometryMap();
    const u32 s = m.GetSize();
    if (s == 0)
        return;
    // A neighbour only pairs when its grid has the same size: another one's
    // edge does not lie at this map's indices, so pairing would average this
    // edge with samples inside that grid (corrupting them) or past it.
    auto neighbour = [&](u32 side) -> TerrainGeometryMap* {
        const u32 index = beside.aChunks[side];
        // The range test also drops a side marked kInvalidIndex; the other keeps a chunk from
        // being averaged with its own opposite edge.
        if (index >= m_aChunks.GetCount() || index == chunk)
            return nullptr;
        TerrainGeometryMap& other = m_aChunks[index].GetGeometryMap();
        return other.GetSize() == s ? &other : nullptr;
    };
    TerrainGeometryMap* n = neighbour(0);
    TerrainGeometryMap* so = neighbour(1);
    TerrainGeometryMap* e = neighbour(2);
    TerrainGeometryMap* w = neighbour(3);
    const u8 last = (u8)(s - 1);
    for (u32 a = 0; a < s; ++a)
        for (u32 b = 0; b < s; ++b)
        {
            // The second sample index runs along x and the first along z. With size 33, sample (5,
            // 32) here meets (5, 0) of the chunk at x + 1. A corner sample can match two of these
            // tests and is then paired with both neighbours in turn.
            if (n && b == last)
                PairSamples(m, (u8)a, last, *n, (u8)a, 0);
            if (so && b == 0)
                PairSamples(m, (u8)a, 0, *so, (u8)a, last);
            if (e && a == last)
                PairSamples(m, last, (u8)b, *e, 0, (u8)b);
            if (w && a == 0)
                PairSamples(m, 0, (u8)b, *w, last, (u8)b);
        }
}

void Terrain::UnifyChunkBorders(u32 chunk)
{
    Array<GridNeighbours> beside;
    if (chunk < m_aChunks.GetCount() && FindGridNeighbours(beside))
        PairChunkBorders(chunk, beside[chunk]);
}

void Terrain::UnifyChunksBorders()
{
    Array<GridNeighbours> beside;
    if (!FindGridNeighbours(beside))
        return;
    // A shared border comes up from both of its chunks. For a sample between the corners the
    // second visit averages two equal heights, so 12 and 12 stay 12.
    for (u32 i = 0; i < m_aChunks.GetCount(); ++i)
        PairChunkBorders(i, beside[i]);
}

} // namespace EngineCore
} // namespace Halvane
