// The terrain: its chunk grid, neighbours and lookups, and the per-frame step
// that advances the chunk tree and lists the visible vegetation.
#include "EngineCore/HighLevel/Terrain/Terrain.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Halvane {
namespace EngineCore {

namespace {

int SortedChunkFunc(const void* a, const void* b)
{
    const f32 x = static_cast<const Terrain::SortedChunk*>(a)->fSqrDistance;
    const f32 y = static_cast<const Terrain::SortedChunk*>(b)->fSqrDistance;
    return (x > y) ? -1 : (x < y) ? 1 : 0;
}

// The drawn size of one instance of a vegetation layer; false when the layer
// has nothing to draw.
bool InstanceSize(const TerrainVegetationLayer& layer, f32& size)
{
    if (layer.iType == TerrainVegetationLayer::kTypeGrass)
    {
        size = sqrtf(layer.vGrassSize.x * layer.vGrassSize.x + layer.vGrassSize.y * layer.vGrassSize.y);
        return true;
    }
    const Object* o = layer.pMeshModel ? layer.pMeshModel->GetDefaultObject() : nullptr;
    const ObjectShapeAttributes* shape = o ? o->GetShapeAttributes() : nullptr;
    const GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    const GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh)
        return false;
    size = mesh->GetBoundingSphere().radius;
    return true;
}

const f32 kInfinity = 3.4028235e38f;

// A chunk's side along one axis, as the grid's cell side: infinite (none)
// below half a unit, as the box ignores chunks standing out by less, or
// when it is no finite number.
f32 ChunkExtent(f32 low, f32 high)
{
    const f32 e = high - low;
    return e >= 0.5f && e < kInfinity ? e : kInfinity;
}

// The cells of a side: the extent over the cell side, rounded, at least one
// and at most what the stored u16 holds.
// The side most of the sides given share (within half a unit; the smaller
// of two as common), or kInfinity when none counts: one odd chunk box in a
// pack cannot set the grid's cell for all the others. Sorts sides.
f32 CommonSide(f32* sides, u32 n)
{
    std::sort(sides, sides + n);
    f32 best = kInfinity;
    u32 bestRun = 0;
    for (u32 i = 0; i < n && sides[i] < kInfinity;)
    {
        u32 j = i + 1;
        while (j < n && sides[j] < sides[i] + 0.5f)
            ++j;
        if (j - i > bestRun)
        {
            bestRun = j - i;
            best = sides[i];
        }
        i = j;
    }
    return best;
}

u16 GridCount(f32 extent, f32 cell)
{
    const f32 n = floorf(extent / cell + 0.5f);
    return n >= 1.0f ? (n < 65535.0f ? (u16)n : (u16)65535) : (u16)1;
}

} // namespace

Terrain::Terrain()
    : m_oMaterialEmissive(0x000000FFu), m_oMaterialAmbient(0x404040FFu), m_oMaterialDiffuse(0x808080FFu),
      m_oMaterialSpecular(0x000000FFu), m_oBoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f)),
      m_iChunkCountX(0), m_iChunkCountZ(0), m_iChunkSize(32), m_iTextureFilteringMode(1), m_iChunkTextureSize(1024),
      m_iFlags(0), m_fNodeScreenSizeThreshold(0.5f), m_pScene(nullptr)
{
}

Terrain::~Terrain()
{
    m_pScene = nullptr;
    // The tree goes first: its leaves hold references on the chunks' objects.
    m_oChunkTree.DestroyNodes();
    RemoveAllChunks();
    RemoveAllMaterialLayers();
    RemoveAllVegetationLayers();
    RemoveAllRoadLayers();
    RemoveAllGeometryModifiers();
    m_sDatasURL.Empty();
    m_aSortedChunks.RemoveAll(true);
}

void Terrain::SetNodeScreenSizeThreshold(f32 threshold)
{
    m_fNodeScreenSizeThreshold = threshold;
    m_oChunkTree.SetNodeScreenSizeThreshold(threshold);
}

// Stored as given: the cache confines the address when a node texture is
// fetched from it.
void Terrain::SetDatasURL(const String& url)
{
    m_sDatasURL = url;
    if (!m_sDatasURL.IsEmpty() && !m_sDatasURL.EndsBy(String("/")))
        m_sDatasURL += "/";
}

// ---- Chunks ------------------------------------------------------------------------------

bool Terrain::AddChunk(u32& index)
{
    index = m_aChunks.AddEmpty(1, true);
    if (index == kInvalidIndex)
        return false;
    TerrainChunk& c = m_aChunks[index];
    c.SetBoundingBox(Box(Vector3(-16.0f, -16.0f, -16.0f), Vector3(16.0f, 16.0f, 16.0f)));
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    if (Object* o = factory ? factory->CreateObject(Object::kTypeShape | Object::kTypeCollider, 0) : nullptr)
    {
        c.SetObject(o);
        o->Release(); // the chunk holds the one reference
    }
    return true;
}

void Terrain::RemoveChunkAt(u32 index)
{
    if (index >= m_aChunks.GetCount())
        return;
    m_aChunks.RemoveAt(index);
    m_oChunkTree.ForgetChunk(index);
}

void Terrain::RemoveAllChunks()
{
    // Every leaf goes with its chunk: the tree is emptied once, not pruned
    // chunk by chunk.
    m_oChunkTree.ForgetAllChunks();
    while (!m_aChunks.IsEmpty())
        RemoveChunkAt(m_aChunks.GetCount() - 1);
    m_aChunks.RemoveAll(true);
}

void Terrain::SetChunkBoundingBoxAt(u32 index, const Box& box)
{
    if (index < m_aChunks.GetCount())
        m_aChunks[index].SetBoundingBox(box);
}

void Terrain::UpdateChunkBoundingBoxAt(u32 index)
{
    if (index >= m_aChunks.GetCount())
        return;
    TerrainChunk& c = m_aChunks[index];
    const TerrainGeometryMap& map = c.GetGeometryMap();
    // A map without samples has no height range (its lowest is 3.4e38 and
    // its highest -3.4e38): the box would turn inside out, with an endless
    // diagonal, and stretch the terrain's box with it.
    if (map.GetSize() == 0)
        return;
    Box box = c.GetBoundingBox();
    const f32 oldLow = box.min.y, oldHigh = box.max.y;
    box.min.y = map.ComputeMinHeight();
    box.max.y = map.ComputeMaxHeight();
    c.SetBoundingBox(box);
    const Box& t = m_oBoundingBox;
    if (box.min.y < t.min.y || (oldLow == t.min.y && box.min.y > t.min.y) || box.max.y > t.max.y ||
        (oldHigh == t.max.y && box.max.y < t.max.y))
    {
        ComputeBoundingBox();
        m_oChunkTree.SetBoundingBox(m_oBoundingBox);
    }
}

void Terrain::SetChunkPositionAt(u32 index, const Vector3& position)
{
    if (index < m_aChunks.GetCount())
        m_aChunks[index].SetPosition(position);
}

void Terrain::SetChunkMeshAt(u32 index, GFXMesh* mesh)
{
    if (index < m_aChunks.GetCount())
        m_aChunks[index].SetMesh(mesh);
}

void Terrain::SetChunkAlbedoMapNameAt(u32 index, const String& name)
{
    if (index < m_aChunks.GetCount())
        m_aChunks[index].SetAlbedoTextureName(name);
}

void Terrain::SetChunkNormalMapNameAt(u32 index, const String& name)
{
    if (index < m_aChunks.GetCount())
        m_aChunks[index].SetNormalTextureName(name);
}

void Terrain::SetChunkLightMapNameAt(u32 index, const String& name)
{
    if (index < m_aChunks.GetCount())
        m_aChunks[index].SetLightTextureName(name);
}

void Terrain::SetChunkModifiedFlagAt(u32 index, u32 flag, bool on)
{
    if (index >= m_aChunks.GetCount())
        return;
    TerrainChunk& c = m_aChunks[index];
    c.SetFlags(on ? (c.GetFlags() | flag) : (c.GetFlags() & ~flag));
    // Setting (not clearing) a bit lets the tree pick it up.
    if (on)
        m_oChunkTree.UpdateModificationFlags();
}

bool Terrain::GetChunkGrid(u32 index, DYNTerrainChunkGrid& grid) const
{
    if (index >= m_aChunks.GetCount())
        return false;
    const TerrainChunk& c = m_aChunks[index];
    const TerrainGeometryMap& map = c.GetGeometryMap();
    // The world reads size x size samples: a map holding fewer would be read
    // past its end. Samples a map keeps past its grid are not part of it.
    if (map.GetSize() == 0 || map.GetSamples().GetCount() < (u32)map.GetSize() * map.GetSize())
        return false;
    grid.fWidth = fabsf(c.GetBoundingBox().max.x - c.GetBoundingBox().min.x);
    grid.vTranslation = c.GetPosition();
    grid.iSamplesPerSide = map.GetSize();
    // Sample (i along z, j along x) is element i + n * j, heights first.
    grid.pSamples = reinterpret_cast<const u8*>(&map.GetSamples()[0].fHeight);
    grid.iSampleStride = (u32)sizeof(TerrainGeometryMap::Element);
    return true;
}

void Terrain::ComputeBoundingBox()
{
    m_iChunkCountX = m_iChunkCountZ = 0;
    if (m_aChunks.IsEmpty())
    {
        m_oBoundingBox = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        return;
    }
    Box& t = m_oBoundingBox;
    t = m_aChunks[0].GetBoundingBox();
    m_iChunkCountX = m_iChunkCountZ = 1;
    Array<f32, 0> widths, depths;
    const u32 count = m_aChunks.GetCount();
    const bool sides = widths.AddEmpty(count, false) != kInvalidIndex && depths.AddEmpty(count, false) != kInvalidIndex;
    if (sides)
    {
        widths[0] = ChunkExtent(t.min.x, t.max.x);
        depths[0] = ChunkExtent(t.min.z, t.max.z);
    }
    for (u32 i = 1; i < count; ++i)
    {
        const Box& b = m_aChunks[i].GetBoundingBox();
        if (sides)
        {
            widths[i] = ChunkExtent(b.min.x, b.max.x);
            depths[i] = ChunkExtent(b.min.z, b.max.z);
        }
        if (b.max.x > t.max.x + 0.5f)
        {
            t.max.x = b.max.x;
            ++m_iChunkCountX;
        }
        if (b.min.x < t.min.x - 0.5f)
        {
            t.min.x = b.min.x;
            ++m_iChunkCountX;
        }
        if (b.max.z > t.max.z + 0.5f)
        {
            t.max.z = b.max.z;
            ++m_iChunkCountZ;
        }
        if (b.min.z < t.min.z - 0.5f)
        {
            t.min.z = b.min.z;
            ++m_iChunkCountZ;
        }
        t.max.y = fmaxf(t.max.y, b.max.y);
        t.min.y = fminf(t.min.y, b.min.y);
    }
    // Counting the chunks that widen the box misses a column or row whose
    // chunks all come after a wider one, or that lost its chunks in the
    // first row or column (3 x 2 with chunk 1 removed counts 2 x 2): every
    // cell then spans one and a half chunks, and heights, node meshes and
    // border pairs read the wrong chunk at the wrong place. The counts are
    // those of the grid the chunks lie on: the box over the side most
    // chunks have.
    const f32 width = sides ? CommonSide(&widths[0], count) : kInfinity;
    const f32 depth = sides ? CommonSide(&depths[0], count) : kInfinity;
    if (width < kInfinity)
        m_iChunkCountX = GridCount(t.max.x - t.min.x, width);
    if (depth < kInfinity)
        m_iChunkCountZ = GridCount(t.max.z - t.min.z, depth);
}

void Terrain::RebuildChunkTree()
{
    ComputeBoundingBox();
    m_oChunkTree.Build(this);
}

// ---- Neighbours and lookups -----------------------------------------------------------------

bool Terrain::GetChunkNAdjacentChunk(u32 i, u32& out) const
{
    const u32 nx = m_iChunkCountX, n = m_aChunks.GetCount();
    if (nx == 0 || i + 1 >= n || (i + 1) % nx == 0)
        return false;
    out = i + 1;
    return true;
}

bool Terrain::GetChunkSAdjacentChunk(u32 i, u32& out) const
{
    const u32 nx = m_iChunkCountX;
    if (nx == 0 || i == 0 || i % nx == 0)
        return false;
    out = i - 1;
    return true;
}

bool Terrain::GetChunkEAdjacentChunk(u32 i, u32& out) const
{
    const u32 nx = m_iChunkCountX, n = m_aChunks.GetCount();
    if (nx == 0 || i + nx >= n)
        return false;
    out = i + nx;
    return true;
}

bool Terrain::GetChunkWAdjacentChunk(u32 i, u32& out) const
{
    const u32 nx = m_iChunkCountX;
    if (nx == 0 || i < nx)
        return false;
    out = i - nx;
    return true;
}

bool Terrain::GetChunkNEAdjacentChunk(u32 i, u32& out) const
{
    const u32 nx = m_iChunkCountX, n = m_aChunks.GetCount();
    if (nx == 0 || i + nx + 1 >= n || (i + 1) % nx == 0)
        return false;
    out = i + nx + 1;
    return true;
}

bool Terrain::GetChunkSEAdjacentChunk(u32 i, u32& out) const
{
    const u32 nx = m_iChunkCountX, n = m_aChunks.GetCount();
    if (nx == 0 || i + nx - 1 >= n || i % nx == 0)
        return false;
    out = i + nx - 1;
    return true;
}

bool Terrain::GetChunkNWAdjacentChunk(u32 i, u32& out) const
{
    const u32 nx = m_iChunkCountX;
    if (nx == 0 || (i + 1) % nx == 0 || i < nx)
        return false;
    out = i - nx + 1;
    return true;
}

bool Terrain::GetChunkSWAdjacentChunk(u32 i, u32& out) const
{
    const u32 nx = m_iChunkCountX;
    if (nx == 0 || i < nx || i % nx == 0)
        return false;
    out = i - nx - 1;
    return true;
}

bool Terrain::GetContainingChunk(u32& out, const Vector3& point, bool ignoreHeight) const
{
    const Box& t = m_oBoundingBox;
    if (m_aChunks.IsEmpty())
        return false;
    Vector3 p = point;
    if (ignoreHeight)
        p.y = (t.min.y + t.max.y) * 0.5f;
    if (!t.Contains(p))
        return false;
    const f32 rx = t.max.x - t.min.x, rz = t.max.z - t.min.z;
    const f32 ix = fabsf(rx) < 1e-6f ? 0.0f : 1.0f / rx;
    const f32 iz = fabsf(rz) < 1e-6f ? 0.0f : 1.0f / rz;
    const u32 cx = (u32)((p.x - t.min.x) * ix * (f32)m_iChunkCountX);
    const u32 cz = (u32)((p.z - t.min.z) * iz * (f32)m_iChunkCountZ);
    const u32 index = (u16)(cx + cz * m_iChunkCountX);
    if (index >= m_aChunks.GetCount())
        return false;
    const Box& c = m_aChunks[index].GetBoundingBox();
    if (ignoreHeight)
        p.y = (c.min.y + c.max.y) * 0.5f;
    if (!c.Contains(p))
        return false;
    out = index;
    return true;
}

bool Terrain::GetNearestChunk(u32& out, const Vector3& point) const
{
    bool found = false;
    f32 best = 0.0f;
    for (u32 i = 0; i < m_aChunks.GetCount(); ++i)
    {
        const f32 d = m_aChunks[i].GetPosition().SqrDistTo(point);
        if (!found || d < best)
        {
            best = d;
            out = i;
            found = true;
        }
    }
    return found;
}

bool Terrain::GetHeight(f32 x, f32 z, f32& height) const
{
    // Without chunks there is no ground: the zero box still holds the
    // origin, where a height would be reported that no chunk has. A NaN
    // coordinate lies within no box (the edge would answer for it).
    const Box& t = m_oBoundingBox;
    if (m_aChunks.IsEmpty() || !(x >= t.min.x && x <= t.max.x && z >= t.min.z && z <= t.max.z))
        return false;
    // Over a removed chunk's cell there is no ground either: a height of 0
    // there is one that neither the drawn meshes nor physics have, so a
    // body put on it falls.
    return m_oChunkTree.GetInterpolatedGround(x, z, &height, nullptr);
}

// ---- Vegetation anchors ---------------------------------------------------------------------------

bool Terrain::AddChunkVegetationAnchor(u32 chunk, u32 layer, const Vector3& position, const Vector3& firstAxis,
                                       const Vector3& secondAxis, const Vector3& thirdAxis, f32 scale, GFXColor color)
{
    if (chunk >= m_aChunks.GetCount())
        return false;
    TerrainChunk::VegetationInfos* infos = m_aChunks[chunk].GetVegetationTable().Get(layer);
    if (!infos)
        return false;
    // trunc(127 v) per component; one beyond what a signed byte holds (an
    // axis longer than 1) is held at the byte's end, where wrapping would
    // turn the axis around.
    auto pack = [](const Vector3& v, i8 out[3]) {
        for (u32 k = 0; k < 3; ++k)
        {
            const f32 s = v[k] * 127.0f;
            out[k] = !(s > -129.0f) ? (i8)-128 : (s >= 128.0f ? (i8)127 : (i8)(i32)s);
        }
    };
    TerrainChunk::EntityAnchor a;
    a.vPosition = position;
    pack(firstAxis, a.aFirstAxis);
    pack(secondAxis, a.aSecondAxis);
    pack(thirdAxis, a.aThirdAxis);
    const f32 s = (scale < 1.0f ? scale : 1.0f) * 255.0f;
    a.oColor = color;
    a.oColor.SetA(s > 0.0f ? (u8)(u32)s : 0);
    // Sorted into place at the entry's next re-sort.
    a.fSortKey = 0.0f;
    return infos->aAnchors.Add(a) != kInvalidIndex;
}

void Terrain::ClearChunkVegetationAnchorList(u32 chunk, u32 layer)
{
    if (chunk >= m_aChunks.GetCount())
        return;
    if (TerrainChunk::VegetationInfos* infos = m_aChunks[chunk].GetVegetationTable().Get(layer))
        infos->aAnchors.RemoveAll(false);
}

// ---- Frame step ------------------------------------------------------------------------------------

void Terrain::Update(Object* camera)
{
    if (!camera)
        return;
    m_oChunkTree.Update(camera);
    if (m_aVegetationLayers.IsEmpty())
        return;
    for (TerrainVegetationLayer& layer : m_aVegetationLayers)
        layer.aVisibleInstances.RemoveAll(false);

    const Vector3 eye = camera->GetGlobalTranslation();
    SceneSectorManager* sectors = m_pScene ? m_pScene->GetSectorManager() : nullptr;
    const u32 cameraSector = sectors ? sectors->FindSector(eye) : SceneSectorManager::kNone;
    const ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
    const Frustum frustum = attributes ? attributes->GetFrustum() : Frustum();
    m_aSortedChunks.RemoveAll(false);

    for (u32 i = 0; i < m_aChunks.GetCount(); ++i)
    {
        const TerrainChunk& c = m_aChunks[i];
        const Object* o = c.GetObject();
        const i32 chunkSector = o ? o->GetSectorIndex() : -1;
        if (sectors && cameraSector != SceneSectorManager::kNone && chunkSector >= 0 &&
            (u32)chunkSector < sectors->GetSectorCount())
        {
            const SceneSectorPVS& pvs = sectors->GetSectorAt((u32)chunkSector).oPVS;
            if (pvs.Exists() && !pvs.IsSectorVisible(cameraSector))
                continue;
        }
        const int inside = frustum.Intersect(c.GetBoundingBox());
        if (inside == 0)
            continue;
        SortedChunk s;
        s.fSqrDistance = eye.SqrDistTo(c.GetPosition());
        s.iVisibility = inside == 2 ? 2 : 0;
        s.iChunk = i;
        m_aSortedChunks.Add(s);
    }
    if (m_aSortedChunks.GetCount() > 1)
        qsort(m_aSortedChunks.GetData(), m_aSortedChunks.GetCount(), sizeof(SortedChunk), &SortedChunkFunc);

    for (const SortedChunk& s : m_aSortedChunks)
    {
        TerrainChunk& c = m_aChunks[s.iChunk];
        const Vector3 cp = c.GetPosition();
        const Box& box = c.GetBoundingBox();
        TerrainChunk::VegetationTable& table = c.GetVegetationTable();
        for (u32 e = 0; e < table.GetCount(); ++e)
        {
            const u32 layerIndex = table.GetKeyAt(e);
            if (layerIndex >= m_aVegetationLayers.GetCount())
                continue;
            TerrainVegetationLayer& layer = m_aVegetationLayers[layerIndex];
            const f32 v = layer.fGrassViewDistance;
            const f32 v2 = v * v;
            const f32 fadeStart = 0.5f * v2;
            const f32 fadeFactor = fabsf(fadeStart) < 1e-6f ? 0.0f : 1.0f / fadeStart;
            const f32 d = fmaxf(eye.DistTo(cp) - box.GetDiagonal() * 0.5f, 0.0f);
            f32 size;
            if (!InstanceSize(layer, size) || d > v)
                continue;
            c.UpdateVegetationLayer(eye, e);
            const f32 k0 = 1.0f / 255.0f / 127.0f;
            for (const TerrainChunk::EntityAnchor& a : table.GetValueAt(e).aAnchors)
            {
                const Vector3 w = cp + a.vPosition;
                const f32 q = eye.SqrDistTo(w);
                if (q > v2)
                    continue;
                if (s.iVisibility != 2)
                {
                    bool outside = false;
                    for (const Plane& plane : frustum.planes)
                        if (plane.normal.Dot(w) + plane.d < -2.0f * size)
                        {
                            outside = true;
                            break;
                        }
                    if (outside)
                        continue;
                }
                const f32 fade = q > fadeStart ? 1.0f - (q - fadeStart) * fadeFactor : 1.0f;
                const f32 k = (f32)a.oColor.GetA() * k0;
                GFXEntityAnchor out;
                const i8* axes[3] = {a.aFirstAxis, a.aSecondAxis, a.aThirdAxis};
                const f32 scales[3] = {layer.vGrassSize.x, layer.vGrassSize.y, layer.vGrassSize.x};
                for (u32 r = 0; r < 3; ++r)
                {
                    for (u32 col = 0; col < 3; ++col)
                        out.aRows[r][col] = (f32)axes[r][col] * k * scales[r];
                    out.aRows[r][3] = 0.0f;
                }
                out.aRows[3][0] = w.x;
                out.aRows[3][1] = w.y;
                out.aRows[3][2] = w.z;
                out.aRows[3][3] = 1.0f;
                const f32 alpha = fade * 255.0f;
                out.oColor = a.oColor;
                out.oColor.SetA(alpha > 0.0f ? (alpha < 255.0f ? (u8)(u32)alpha : 255) : 0);
                layer.aVisibleInstances.Add(out);
            }
        }
    }
}

} // namespace EngineCore
} // namespace Halvane
