// Terrain layers: their defaults and records, and the terrain's operations on
// them, which keep the chunks' per-layer tables keyed by layer index.
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <bitset>

namespace Halvane {
namespace EngineCore {

namespace {

// Gives up the one reference held through t and nulls the caller's pointer, so a second call on
// the same pointer does nothing.
void ReleaseTexture(GFXTexture*& t)
{
    if (t)
        t->Release();
    t = nullptr;
}

// A layer whose fixed fields the file cuts short is refused rather than
// built from bytes the file does not hold; the records after it cannot be
// found, since a layer carries no size of its own.
bool Fits(File& file, u64 bytes, const char* what)
{
    // Compares without moving the cursor. The size is 64-bit, so a product of a stored count and
    // an element size cannot wrap before it is compared.
    if (bytes <= file.GetRemaining())
        return true;
    Log::WarningF(LogCategory::kLoadSave, "Terrain %s record is truncated", what);
    return false;
}

// Makes no size check itself: the layer loaders pass Fits for the whole group of fields before
// they call it.
void ReadFloats(File& file, f32* out, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        file >> out[i];
}

// Affected chunks and, from the version given on, one mask per chunk met for
// the first time (a repeated index is listed again without a mask).
bool LoadAffectedChunks(File& file, bool masks, Array<u32, 22>& chunks, TerrainMaskTable& table, const char* what)
{
    // Two bytes for the 16-bit count that follows.
    if (!Fits(file, 2, what))
        return false;
    u16 count;
    file >> count;
    // Every entry takes its two index bytes; a repeated index carries no
    // mask, so the masks are checked one by one as they are met.
    if (!Fits(file, (u64)count * 2, what))
        return false;
    for (u32 i = 0; i < count; ++i)
    {
        if (!Fits(file, 2, what))
            return false;
        // Indices are 16-bit in the file and widened to 32 bits in the list. They are not compared
        // with the terrain's chunk count here, so code that walks the list has to do that.
        u16 chunk;
        file >> chunk;
        // Must be looked up before the Add below, which would make every index look already seen.
        const bool seen = chunks.Contains(chunk);
        chunks.Add(chunk);
        if (seen)
            continue;
        // Stays default-built when the record's version has no masks. It is added to the table all
        // the same, so a chunk in the list has an entry in either case.
        TerrainMaskMap mask;
        if (masks && !mask.Load(file))
            return false;
        table.Add(chunk, mask);
    }
    return true;
}

// Writes what LoadAffectedChunks reads. With a null table only the count and the indices go out,
// the form road layers use and read back with masks off.
void SaveAffectedChunks(File& file, const Array<u32, 22>& chunks, TerrainMaskTable* masks)
{
    // A loaded record may list an index twice. The loader reads a mask only
    // where a (16-bit) index first appears, so one written again for the
    // repeat would be read as the next index, and the rest of the record
    // with it: only the first appearance carries its mask.
    std::bitset<0x10000> written;
    file << (u16)chunks.GetCount();
    for (u32 c : chunks)
    {
        file << (u16)c;
        if (!masks || written.test((u16)c))
            continue;
        written.set((u16)c);
        // A chunk without a table entry still gets one byte, because the loader runs a mask load
        // for the first appearance of an index.
        if (TerrainMaskMap* mask = masks->Get(c))
            mask->Save(file);
        else
            file << (u8)0;
    }
}

} // namespace

// ---- Material layers ----------------------------------------------------------------------

TerrainMaterialLayer::TerrainMaterialLayer()
    : iKind(0), iFlags(0), iOperator(0), pAlbedoTexture(nullptr), pNormalTexture(nullptr), oColor(0xFFFFFFFFu),
      vUVOffset(0.0f, 0.0f), vUVScale(1.0f, 1.0f), fSoftness(0.0f), aHeightRange{-10000.0f, 10000.0f, 0.0f, 0.0f},
      aSlopeRange{0.0f, 1.0f, 0.0f, 0.0f}, iRelaxingIterations(0)
{
}

// The layer owns one reference to each texture it holds.
TerrainMaterialLayer::~TerrainMaterialLayer()
{
    ReleaseTexture(pAlbedoTexture);
    ReleaseTexture(pNormalTexture);
}

// The order is the one Load follows for the newest layout: operator ahead of flags, slope range
// ahead of height range, name and color after the chunks. A field added here needs a matching
// versioned read there. The textures themselves are not written, just their map names.
bool TerrainMaterialLayer::Save(File& file)
{
    file << iKind << iOperator << iFlags << sAlbedoMapName << sNormalMapName << vUVOffset << vUVScale;
    for (f32 v : aSlopeRange)
        file << v;
    for (f32 v : aHeightRange)
        file << v;
    file << fSoftness << iRelaxingIterations;
    SaveAffectedChunks(file, aAffectedChunks, &aMasks);
    file << sName << oColor.GetValue();
    return true;
}

// Reads straight into the members, with v selecting the fields the record has. A field the version
// lacks keeps its constructor value: at version 7 three slope floats are read and the fourth stays
// 0. When false is returned, the fields read so far stay set.
bool TerrainMaterialLayer::Load(File& file, u8 v)
{
    const char* what = "material layer";
    if (!Fits(file, 3, what))
        return false;
    file >> iKind;
    if (v > 5)
        file >> iOperator;
    file >> iFlags >> sAlbedoMapName >> sNormalMapName;
    // Two 8-byte UV vectors make 16 bytes. Records up to version 3 have 12 more bytes after them,
    // which are skipped below and so must be present too.
    if (!Fits(file, 16 + (v <= 3 ? 12 : 0), what))
        return false;
    file >> vUVOffset >> vUVScale;
    if (v <= 3)
        file.SetCursor(file.GetCursor() + 12);
    // One check covers the whole run of versioned floats and the iteration count. From version 25
    // on that is 12 + 4 + 20 + 2 = 38 bytes, the 20 being four height floats and the softness.
    if (!Fits(file, (v > 6 ? 12 : 0) + (v > 7 ? 4 : 0) + (v > 23 ? 20 : 0) + (v > 24 ? 2 : 0), what))
        return false;
    // The slope range grew in two steps, three floats from version 7 and the fourth from version
    // 8, so it is read in two parts.
    if (v > 6)
        ReadFloats(file, aSlopeRange, 3);
    if (v > 7)
        file >> aSlopeRange[3];
    if (v > 23)
    {
        ReadFloats(file, aHeightRange, 4);
        file >> fSoftness;
    }
    if (v > 24)
        file >> iRelaxingIterations;
    // Masks are in the record from version 28 on. For older ones the chunks get default masks.
    if (!LoadAffectedChunks(file, v > 27, aAffectedChunks, aMasks, what))
        return false;
    if (v > 14)
        file >> sName;
    if (v > 15)
    {
        if (!Fits(file, 4, what))
            return false;
        u32 c;
        file >> c;
        oColor = GFXColor(c);
    }
    return true;
}

// ---- Vegetation layers ------------------------------------------------------------------------

TerrainVegetationLayer::TerrainVegetationLayer()
    : iType(kTypeGrass), iFlags(0), iGrassTextureFilteringMode(1), pGrassTexture(nullptr), pMeshModel(nullptr),
      oGrassColor(0x808080FFu), vGrassSize(1.0f, 1.0f), fScaleRandomFactor(0.7f), fGrassViewDistance(0.0f),
      fGrassAlphaRef(0.0f), fGrassDensity(0.5f), aGrassSlopeRange{0.0f, 1.0f, 0.0f, 0.0f}, fGrassWindAmplitude(0.2f),
      fGrassWindSpeed(1.0f), fGrassAlbedoMapMix(0.0f), fGrassLightMapMix(0.0f),
      aGrassHeightRange{-10000.0f, 10000.0f, 0.0f, 0.0f}, iMaxVisibleInstances(1000000)
{
}

// Setting null releases whatever is held, so the reference counting stays in the two setters.
TerrainVegetationLayer::~TerrainVegetationLayer()
{
    SetGrassTexture(nullptr);
    SetMeshModel(nullptr);
}

// The layer takes its own reference and the caller keeps the one it had. Null clears the slot.
void TerrainVegetationLayer::SetGrassTexture(GFXTexture* texture)
{
    // Setting the texture already held changes no reference count.
    if (texture == pGrassTexture)
        return;
    // The new reference is taken before the old one is dropped.
    if (texture)
        texture->AddRef();
    ReleaseTexture(pGrassTexture);
    pGrassTexture = texture;
}

// Follows the same reference rules as SetGrassTexture.
void TerrainVegetationLayer::SetMeshModel(ObjectModel* model)
{
    if (model == pMeshModel)
        return;
    if (model)
        model->AddRef();
    if (pMeshModel)
        pMeshModel->Release();
    pMeshModel = model;
}

// Writes the newest layout that Load reads. The visible instances and their maximum are not part
// of the record.
bool TerrainVegetationLayer::Save(File& file)
{
    file << iType << iFlags << oGrassColor.GetValue() << vGrassSize << fGrassViewDistance << fGrassAlphaRef
         << fGrassDensity;
    for (f32 v : aGrassSlopeRange)
        file << v;
    for (f32 v : aGrassHeightRange)
        file << v;
    file << fGrassWindAmplitude << fGrassWindSpeed << fGrassAlbedoMapMix << fGrassLightMapMix << fScaleRandomFactor;
    // The type decides whether a name follows, and Load makes the same choice from the type it
    // read. Grass or mesh with nothing set writes an empty name, which keeps the record's shape
    // and makes Load skip the lookup.
    if (iType == kTypeGrass)
        file << (pGrassTexture ? pGrassTexture->GetNameForSave() : String());
    else if (iType == kTypeMesh)
        file << (pMeshModel ? pMeshModel->GetName() : String());
    SaveAffectedChunks(file, aAffectedChunks, &aMasks);
    file << sName;
    return true;
}

// Reads the fields in file order, which is not the order of the versions that brought them in: the
// height range of version 29 stands before the wind values of version 3. packName is put in front
// of the stored texture or model name for the lookup. When false is returned, the fields read so
// far stay set.
bool TerrainVegetationLayer::Load(File& file, u8 v, const String& packName)
{
    const char* what = "vegetation layer";
    // Type and flags, the color, the grass size, then view distance, alpha reference and density:
    // 26 bytes in every version.
    if (!Fits(file, 2 + 4 + 8 + 12, what))
        return false;
    u32 color;
    file >> iType >> iFlags >> color >> vGrassSize >> fGrassViewDistance >> fGrassAlphaRef >> fGrassDensity;
    oGrassColor = GFXColor(color);
    // The terms are listed in the order of the reads below. Version 20, for example, needs 8 + 8 +
    // 8 = 24 bytes (two slope floats, wind, map mix), and version 33 needs all 52.
    if (!Fits(file, (v > 1 ? 8 : 0) + (v > 20 ? 8 : 0) + (v > 28 ? 16 : 0) + (v > 2 ? 8 : 0) + (v > 19 ? 8 : 0) +
                        (v > 32 ? 4 : 0),
              what))
        return false;
    // The slope range comes in two halves: the first two floats from version 2, the last two from
    // version 21. In between, the last two keep their defaults.
    if (v > 1)
        ReadFloats(file, aGrassSlopeRange, 2);
    if (v > 20)
        ReadFloats(file, aGrassSlopeRange + 2, 2);
    if (v > 28)
        ReadFloats(file, aGrassHeightRange, 4);
    if (v > 2)
        file >> fGrassWindAmplitude >> fGrassWindSpeed;
    if (v > 19)
        file >> fGrassAlbedoMapMix >> fGrassLightMapMix;
    if (v > 32)
        file >> fScaleRandomFactor;
    // A layer of another type has no name in the record; reading one would take the bytes of the
    // chunk list.
    if (iType == kTypeGrass || iType == kTypeMesh)
    {
        String name;
        file >> name;
        if (!name.IsEmpty())
        {
            Kernel* kernel = Kernel::GetInstance();
            const String full = packName + name;
            if (iType == kTypeGrass)
            {
                ResourceFactory* factory = kernel->GetResourceFactory();
                // Without a factory the texture is null and the layer still loads.
                GFXTexture* t =
                    factory ? static_cast<GFXTexture*>(factory->GetResource(Resource::kTypeTexture, full)) : nullptr;
                // The setter adds the layer's own reference, so the one obtained from the factory
                // is released right after. The layer is left with exactly one.
                SetGrassTexture(t);
                if (t)
                    t->Release();
            }
            else
            {
                ObjectModelFactory* models = kernel->GetObjectModelFactory();
                ObjectModel* m = models ? models->GetObjectModel(full) : nullptr;
                // Same hand-over as for the texture: the layer adds its reference, then the local
                // one goes.
                SetMeshModel(m);
                if (m)
                    m->Release();
            }
        }
    }
    // Vegetation masks start at version 27, one version before those of material layers.
    if (!LoadAffectedChunks(file, v > 26, aAffectedChunks, aMasks, what))
        return false;
    if (v > 35)
        file >> sName;
    return true;
}

// ---- Road layers ------------------------------------------------------------------------------

TerrainRoadLayer::TerrainRoadLayer()
    : iKind(0), iFlags(0), pFirstTexture(nullptr), pSecondTexture(nullptr), oColor(0xFFFFFFFFu), fRoadValue(0.0f),
      fInnerWidth(2.0f), fOuterWidth(8.0f)
{
}

// Like the material layer, it owns one reference to each of its two textures.
TerrainRoadLayer::~TerrainRoadLayer()
{
    ReleaseTexture(pFirstTexture);
    ReleaseTexture(pSecondTexture);
}

// Road records begin with the name, unlike the other two kinds, and the chunk list at the end goes
// without masks.
bool TerrainRoadLayer::Save(File& file)
{
    file << sName << iKind << iFlags << sFirstMapName << sSecondMapName << fRoadValue << oColor.GetValue()
         << fInnerWidth << fOuterWidth;
    file << (u16)aCurves.GetCount();
    for (const Curve3& c : aCurves)
    {
        // A curve takes 3 bytes of header and 12 per point, so one with 4 points takes 51. The
        // type byte is a constant, which matches Load setting that type whatever it reads.
        file << (u8)Curve3::kTypeCatmullRom << (u16)c.GetPointCount();
        for (u32 p = 0; p < c.GetPointCount(); ++p)
            file << c.GetPointAt(p);
    }
    SaveAffectedChunks(file, aAffectedChunks, nullptr);
    return true;
}

// Curves are added to the layer as they are read, so a record that fails part way leaves the
// earlier ones in place.
bool TerrainRoadLayer::Load(File& file, u8 v)
{
    const char* what = "road layer";
    file >> sName;
    if (!Fits(file, 2, what))
        return false;
    file >> iKind >> iFlags >> sFirstMapName >> sSecondMapName;
    // Road value and color, the two widths from version 35 on, and the curve count: 18 bytes in
    // the newest layout, 10 before.
    if (!Fits(file, 8 + (v > 34 ? 8 : 0) + 2, what))
        return false;
    u32 color;
    file >> fRoadValue >> color;
    oColor = GFXColor(color);
    if (v > 34)
        file >> fInnerWidth >> fOuterWidth;
    u16 curves;
    file >> curves;
    // Each curve needs at least its 3-byte header, so a count the file cannot hold is refused
    // before any curve is added. A count of 1000 needs 3000 bytes left.
    if (!Fits(file, (u64)curves * 3, what))
        return false;
    for (u32 i = 0; i < curves; ++i)
    {
        // Checked again for each curve, since the points of the earlier ones have used up bytes
        // that the check on the count did not allow for.
        if (!Fits(file, 3, what))
            return false;
        u8 type;
        u16 points;
        file >> type >> points;
        // Checked before the curve is added, so a cut point list does not leave an empty curve
        // behind.
        if (!Fits(file, (u64)points * 12, what))
            return false;
        const u32 at = aCurves.AddEmpty(1, true);
        if (at == kInvalidIndex)
            return false;
        aCurves[at].SetType(Curve3::kTypeCatmullRom); // the stored type is not kept
        for (u32 p = 0; p < points; ++p)
        {
            Vector3 point;
            file >> point;
            aCurves[at].AddPoint(point);
        }
    }
    // The shared loader needs a table to fill. Road layers keep no masks, so its default entries
    // are dropped with this local one.
    TerrainMaskTable none;
    return LoadAffectedChunks(file, false, aAffectedChunks, none, what);
}

// ---- Terrain layer operations ------------------------------------------------------------------

bool Terrain::AddMaterialLayer(u32& index)
{
    // The layer goes in at the end, so the indices that key the chunk tables still fit the
    // existing layers. On failure the caller's index is kInvalidIndex.
    index = m_aMaterialLayers.AddEmpty(1, true);
    return index != kInvalidIndex;
}

// Reports failure as AddMaterialLayer does. The new layer affects no chunk until an influence is
// added.
bool Terrain::AddVegetationLayer(u32& index)
{
    index = m_aVegetationLayers.AddEmpty(1, true);
    return index != kInvalidIndex;
}

bool Terrain::AddRoadLayer(u32& index)
{
    index = m_aRoadLayers.AddEmpty(1, true);
    return index != kInvalidIndex;
}

namespace {

// Drops key r from the affected chunks' tables, then moves every later
// layer's key down by one.
template <class Layers, class TableOf>
void RekeyAfterRemoval(Terrain& terrain, Layers& layers, u32 r, TableOf table)
{
    // Needs layer r still in the array, because its own chunk list says which tables hold the key.
    // The removal from the array therefore comes after this call.
    for (u32 c : layers[r].aAffectedChunks)
        if (c < terrain.GetChunkCount())
            table(terrain.GetChunkAt(c)).Remove(r);
    // Going upward matters: slot k - 1 has been emptied by the step before. With r = 1 and four
    // layers, key 2 moves to 1, then key 3 to 2.
    for (u32 k = r + 1; k < layers.GetCount(); ++k)
        for (u32 c : layers[k].aAffectedChunks)
        {
            // A chunk list loaded from a file can name chunks this terrain does not have.
            if (c >= terrain.GetChunkCount())
                continue;
            auto& t = table(terrain.GetChunkAt(c));
            auto* value = t.Get(k);
            // Also covers a chunk listed twice in one layer: the first visit has already moved the
            // key.
            if (!value)
                continue;
            auto moved = *value; // a copy (the anchors with it)
            t.Remove(k);
            t.Add(k - 1, moved);
        }
}

} // namespace

void Terrain::RemoveMaterialLayerAt(u32 index)
{
    if (index >= m_aMaterialLayers.GetCount())
        return;
    // The function picks which of a chunk's tables is rekeyed, so material and vegetation layers
    // share one routine.
    RekeyAfterRemoval(*this, m_aMaterialLayers, index,
                      [](TerrainChunk& c) -> TerrainChunk::MaterialTable& { return c.GetMaterialTable(); });
    m_aMaterialLayers.RemoveAt(index);
}

void Terrain::RemoveVegetationLayerAt(u32 index)
{
    if (index >= m_aVegetationLayers.GetCount())
        return;
    // Comes before RemoveAt for the same reason as with material layers: the layer's chunk list is
    // still needed.
    RekeyAfterRemoval(*this, m_aVegetationLayers, index,
                      [](TerrainChunk& c) -> TerrainChunk::VegetationTable& { return c.GetVegetationTable(); });
    m_aVegetationLayers.RemoveAt(index);
}

// Unlike the other two kinds, removing a road layer touches no chunk table.
void Terrain::RemoveRoadLayerAt(u32 index)
{
    if (index < m_aRoadLayers.GetCount())
        m_aRoadLayers.RemoveAt(index);
}

void Terrain::RemoveAllMaterialLayers()
{
    // Taking the last layer each time leaves no later layers to rekey, so each removal just drops
    // its own key from the chunks.
    while (!m_aMaterialLayers.IsEmpty())
        RemoveMaterialLayerAt(m_aMaterialLayers.GetCount() - 1);
    m_aMaterialLayers.RemoveAll(true);
}

void Terrain::RemoveAllVegetationLayers()
{
    // Works from the last layer down, as for materials, so no key is moved only to be removed
    // later.
    while (!m_aVegetationLayers.IsEmpty())
        RemoveVegetationLayerAt(m_aVegetationLayers.GetCount() - 1);
    m_aVegetationLayers.RemoveAll(true);
}

void Terrain::RemoveAllRoadLayers()
{
    m_aRoadLayers.RemoveAll(true);
}

void Terrain::SwapMaterialLayers(u32 a, u32 b)
{
    // The chunks' material sets keep their keys.
    if (a != b && a < m_aMaterialLayers.GetCount() && b < m_aMaterialLayers.GetCount())
        m_aMaterialLayers.Swap(a, b);
}

// Exchanges two layers together with each chunk's entries for them, so a layer's anchors follow it
// to its new index. The layers' own chunk lists and masks move with the layers.
void Terrain::SwapVegetationLayers(u32 a, u32 b)
{
    const u32 n = m_aVegetationLayers.GetCount();
    if (a >= n || b >= n)
        return;
    for (TerrainChunk& c : m_aChunks)
    {
        TerrainChunk::VegetationTable& t = c.GetVegetationTable();
        TerrainChunk::VegetationInfos* ea = t.Get(a);
        TerrainChunk::VegetationInfos* eb = t.Get(b);
        // Both keys are present, so they stay and just the anchors change places.
        if (ea && eb)
        {
            Array<TerrainChunk::EntityAnchor, 22> tmp(ea->aAnchors);
            ea->aAnchors = eb->aAnchors;
            t.Get(b)->aAnchors = tmp;
        }
        else if (ea || eb)
        {
            // Just one of the layers has an entry here, so it moves to the other's key. With a = 1
            // and b = 4 and only key 4 present, from is 4 and to is 1.
            const u32 from = ea ? a : b, to = ea ? b : a;
            // Copied out before the Remove, since ea and eb point at the table's own entry.
            TerrainChunk::VegetationInfos moved = ea ? *ea : *eb;
            t.Remove(from);
            t.Add(to, moved);
        }
    }
    // Equal indices leave the layer and its visible instances as they are.
    if (a == b)
        return;
    m_aVegetationLayers.Swap(a, b);
    // Both layers start with empty visible lists after the swap, so neither keeps instances
    // gathered under its former index.
    m_aVegetationLayers[a].aVisibleInstances.RemoveAll(true);
    m_aVegetationLayers[b].aVisibleInstances.RemoveAll(true);
}

void Terrain::SwapRoadLayers(u32 a, u32 b)
{
    if (a != b && a < m_aRoadLayers.GetCount() && b < m_aRoadLayers.GetCount())
        m_aRoadLayers.Swap(a, b);
}

// ---- Per-field setters -------------------------------------------------------------------------

namespace {

// Shared by the simple setters below: a null layer makes the call a no-op, so they need no check
// of their own. They store the value as given, with no range check, and recompute nothing.
template <class Layer, class Set>
inline void SetOn(Layer* layer, Set set)
{
    if (layer)
        set(*layer);
}

// Takes the array by reference with its length, so a range of another size does not compile. The
// four values are stored in the order given, not sorted.
inline void SetRange(f32 (&range)[4], f32 a, f32 b, f32 c, f32 d)
{
    range[0] = a;
    range[1] = b;
    range[2] = c;
    range[3] = d;
}

} // namespace

void Terrain::SetMaterialLayerOperatorAt(u32 layer, Operator op)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { l.iOperator = (u8)op; });
}

void Terrain::SetMaterialLayerColorAt(u32 layer, GFXColor color)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { l.oColor = color; });
}

void Terrain::SetMaterialLayerUVScaleAt(u32 layer, const Vector2& scale)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { l.vUVScale = scale; });
}

void Terrain::SetMaterialLayerUVOffsetAt(u32 layer, const Vector2& offset)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { l.vUVOffset = offset; });
}

// The count is saved with the layer. Relaxed UVs are not recomputed here.
void Terrain::SetMaterialLayerRelaxingIterationsAt(u32 layer, u16 count)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { l.iRelaxingIterations = count; });
}

void Terrain::SetMaterialLayerSoftnessAt(u32 layer, f32 softness)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { l.fSoftness = softness; });
}

void Terrain::SetMaterialLayerSlopeRangeAt(u32 layer, f32 a, f32 b, f32 c, f32 d)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { SetRange(l.aSlopeRange, a, b, c, d); });
}

void Terrain::SetMaterialLayerHeightRangeAt(u32 layer, f32 a, f32 b, f32 c, f32 d)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { SetRange(l.aHeightRange, a, b, c, d); });
}

void Terrain::SetMaterialLayerNameAt(u32 layer, const String& name)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { l.sName = name; });
}

// Changes just the name that is saved. The texture the layer holds is neither released nor
// replaced.
void Terrain::SetMaterialLayerAlbedoMapNameAt(u32 layer, const String& name)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { l.sAlbedoMapName = name; });
}

// As with the albedo map, the texture held stays as it is.
void Terrain::SetMaterialLayerNormalMapNameAt(u32 layer, const String& name)
{
    SetOn(GetMaterialLayerAt(layer), [&](TerrainMaterialLayer& l) { l.sNormalMapName = name; });
}

// Leaves the grass texture and the mesh model as they are. Save writes the name that goes with the
// current type, so the other one is lost in a save and load.
void Terrain::SetVegetationLayerTypeAt(u32 layer, u8 type)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.iType = type; });
}

void Terrain::SetVegetationLayerGrassColorAt(u32 layer, GFXColor color)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.oGrassColor = color; });
}

void Terrain::SetVegetationLayerGrassSizeAt(u32 layer, const Vector2& size)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.vGrassSize = size; });
}

// Layers from files up to version 32 hold the default of 0.7 here.
void Terrain::SetVegetationLayerScaleRandomFactorAt(u32 layer, f32 v)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.fScaleRandomFactor = v; });
}

void Terrain::SetVegetationLayerGrassViewDistanceAt(u32 layer, f32 v)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.fGrassViewDistance = v; });
}

void Terrain::SetVegetationLayerGrassAlphaRefAt(u32 layer, f32 v)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.fGrassAlphaRef = v; });
}

void Terrain::SetVegetationLayerGrassDensityAt(u32 layer, f32 v)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.fGrassDensity = v; });
}

void Terrain::SetVegetationLayerGrassWindAmplitudeAt(u32 layer, f32 v)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.fGrassWindAmplitude = v; });
}

void Terrain::SetVegetationLayerGrassWindSpeedAt(u32 layer, f32 v)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.fGrassWindSpeed = v; });
}

void Terrain::SetVegetationLayerGrassAlbedoMapMixAt(u32 layer, f32 v)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.fGrassAlbedoMapMix = v; });
}

void Terrain::SetVegetationLayerGrassLightMapMixAt(u32 layer, f32 v)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { l.fGrassLightMapMix = v; });
}

void Terrain::SetVegetationLayerGrassSlopeRangeAt(u32 layer, f32 a, f32 b, f32 c, f32 d)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { SetRange(l.aGrassSlopeRange, a, b, c, d); });
}

// Files up to version 28 have no such range, so their layers load with -10000, 10000, 0 and 0.
void Terrain::SetVegetationLayerGrassHeightRangeAt(u32 layer, f32 a, f32 b, f32 c, f32 d)
{
    SetOn(GetVegetationLayerAt(layer), [&](TerrainVegetationLayer& l) { SetRange(l.aGrassHeightRange, a, b, c, d); });
}

void Terrain::SetRoadLayerNameAt(u32 layer, const String& name)
{
    SetOn(GetRoadLayerAt(layer), [&](TerrainRoadLayer& l) { l.sName = name; });
}

// Not compared with the outer width. Files older than version 35 give the defaults, 2 inner and 8
// outer.
void Terrain::SetRoadLayerInnerWidthAt(u32 layer, f32 width)
{
    SetOn(GetRoadLayerAt(layer), [&](TerrainRoadLayer& l) { l.fInnerWidth = width; });
}

void Terrain::SetRoadLayerOuterWidthAt(u32 layer, f32 width)
{
    SetOn(GetRoadLayerAt(layer), [&](TerrainRoadLayer& l) { l.fOuterWidth = width; });
}

// Sets or clears the one bit and keeps the layer's other flags.
void Terrain::SetMaterialLayerUseTerrainUVSpaceAt(u32 layer, bool on)
{
    if (TerrainMaterialLayer* l = GetMaterialLayerAt(layer))
        l->iFlags = on ? (l->iFlags | TerrainMaterialLayer::kFlagUseTerrainUVSpace)
                       : (l->iFlags & ~TerrainMaterialLayer::kFlagUseTerrainUVSpace);
}

void Terrain::SetMaterialLayerDisappearUnderRoadsAt(u32 layer, bool on)
{
    if (TerrainMaterialLayer* l = GetMaterialLayerAt(layer))
        l->iFlags = on ? (l->iFlags | TerrainMaterialLayer::kFlagDisappearUnderRoads)
                       : (l->iFlags & ~TerrainMaterialLayer::kFlagDisappearUnderRoads);
}

// Goes through the layer's setter rather than the field, so the old texture is released and the
// new one referenced. Null removes it.
void Terrain::SetVegetationLayerGrassTextureAt(u32 layer, GFXTexture* texture)
{
    if (TerrainVegetationLayer* l = GetVegetationLayerAt(layer))
        l->SetGrassTexture(texture);
}

// Uses the layer's setter for the same reference counting as the grass texture.
void Terrain::SetVegetationLayerMeshModelAt(u32 layer, ObjectModel* model)
{
    if (TerrainVegetationLayer* l = GetVegetationLayerAt(layer))
        l->SetMeshModel(model);
}

// The stored bit means hidden, so showing a layer clears it. A new layer, with flags 0, is
// visible.
void Terrain::SetVegetationLayerVisibleAt(u32 layer, bool visible)
{
    if (TerrainVegetationLayer* l = GetVegetationLayerAt(layer))
        l->iFlags = visible ? (l->iFlags & ~TerrainVegetationLayer::kFlagHidden)
                            : (l->iFlags | TerrainVegetationLayer::kFlagHidden);
}

// Not part of the saved record: a layer read from a file has the default of 1000000 until this is
// called.
void Terrain::SetVegetationLayerMaxVisibleInstancesAt(u32 layer, u32 count)
{
    if (TerrainVegetationLayer* l = GetVegetationLayerAt(layer))
        l->iMaxVisibleInstances = count;
}

// Without such a layer curve is left untouched. When the array cannot grow it is kInvalidIndex.
bool Terrain::AddRoadLayerCurveAt(u32 layer, u32& curve)
{
    TerrainRoadLayer* l = GetRoadLayerAt(layer);
    if (!l)
        return false;
    curve = l->aCurves.AddEmpty(1, true);
    if (curve == kInvalidIndex)
        return false;
    // The same type that Load sets and Save writes, so an added curve comes back unchanged in
    // kind.
    l->aCurves[curve].SetType(Curve3::kTypeCatmullRom);
    return true;
}

void Terrain::RemoveRoadLayerCurveAt(u32 layer, u32 curve)
{
    TerrainRoadLayer* l = GetRoadLayerAt(layer);
    if (l && curve < l->aCurves.GetCount())
        l->aCurves.RemoveAt(curve);
}

void Terrain::AddRoadLayerCurvePointAt(u32 layer, u32 curve, const Vector3& point)
{
    TerrainRoadLayer* l = GetRoadLayerAt(layer);
    if (l && curve < l->aCurves.GetCount())
        l->aCurves[curve].AddPoint(point);
}

void Terrain::RemoveRoadLayerCurvePointAt(u32 layer, u32 curve, u32 point)
{
    TerrainRoadLayer* l = GetRoadLayerAt(layer);
    // The tests run left to right: the curve index has to be valid before that curve is asked for
    // its point count.
    if (l && curve < l->aCurves.GetCount() && point < l->aCurves[curve].GetPointCount())
        l->aCurves[curve].RemovePointAt(point);
}

void Terrain::SetRoadLayerCurvePointAt(u32 layer, u32 curve, u32 point, const Vector3& value)
{
    TerrainRoadLayer* l = GetRoadLayerAt(layer);
    if (l && curve < l->aCurves.GetCount() && point < l->aCurves[curve].GetPointCount())
        l->aCurves[curve].SetPointAt(point, value);
}

// Links a chunk and a layer in three places that have to agree: the chunk's table, the layer's
// chunk list and the layer's masks. False when an index is out of range, the link is already in
// the chunk's table, or the table cannot take it.
bool Terrain::AddChunkMaterialLayerInfluence(u32 chunk, u32 layer)
{
    if (chunk >= m_aChunks.GetCount() || layer >= m_aMaterialLayers.GetCount())
        return false;
    TerrainChunk::MaterialTable& t = m_aChunks[chunk].GetMaterialTable();
    if (t.Contains(layer))
        return false;
    TerrainChunk::MaterialInfos infos = {0};
    // The chunk's table goes first, so a failure here leaves the layer's list and masks untouched.
    if (!t.Add(layer, infos))
        return false;
    TerrainMaterialLayer& l = m_aMaterialLayers[layer];
    // A chunk the layer already lists keeps its present mask. A default one is added just for a
    // newly listed chunk.
    if (l.aAffectedChunks.AddIfNotPresent(chunk))
        l.aMasks.Add(chunk, TerrainMaskMap());
    return true;
}

// The vegetation counterpart, with the same three places and the same order. The chunk's new entry
// is default-built.
bool Terrain::AddChunkVegetationLayerInfluence(u32 chunk, u32 layer)
{
    if (chunk >= m_aChunks.GetCount() || layer >= m_aVegetationLayers.GetCount())
        return false;
    TerrainChunk::VegetationTable& t = m_aChunks[chunk].GetVegetationTable();
    if (t.Contains(layer))
        return false;
    if (!t.Add(layer, TerrainChunk::VegetationInfos()))
        return false;
    TerrainVegetationLayer& l = m_aVegetationLayers[layer];
    if (l.aAffectedChunks.AddIfNotPresent(chunk))
        l.aMasks.Add(chunk, TerrainMaskMap());
    return true;
}

// Undoes the link in all three places.
void Terrain::RemoveChunkMaterialLayerInfluence(u32 chunk, u32 layer)
{
    if (layer >= m_aMaterialLayers.GetCount())
        return;
    // A chunk index beyond the terrain skips the table but is still taken out of the layer's list
    // and masks, which can hold such an index from a loaded file.
    if (chunk < m_aChunks.GetCount())
        m_aChunks[chunk].GetMaterialTable().Remove(layer);
    m_aMaterialLayers[layer].aAffectedChunks.Remove(chunk);
    m_aMaterialLayers[layer].aMasks.Remove(chunk);
}

void Terrain::RemoveChunkVegetationLayerInfluence(u32 chunk, u32 layer)
{
    if (layer >= m_aVegetationLayers.GetCount())
        return;
    // The chunk's entry goes with the anchors it holds. As for materials, an index beyond the
    // terrain is still cleared from the layer below.
    if (chunk < m_aChunks.GetCount())
        m_aChunks[chunk].GetVegetationTable().Remove(layer);
    m_aVegetationLayers[layer].aAffectedChunks.Remove(chunk);
    m_aVegetationLayers[layer].aMasks.Remove(chunk);
}

} // namespace EngineCore
} // namespace Halvane
