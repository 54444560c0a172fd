// The terrain section of the scene file: its version byte, then the chunks,
// geometry modifiers, material, vegetation and road layers and the chunk tree,
// each in a section of its own, and the terrain flags.
//
// The scene has checked that the whole terrain section fits its file; inside
// it every count is checked against the bytes left of its own section before
// anything is allocated, and every chunk index against the chunk count. A
// part that fails is logged and the reader goes on behind its section.
#include "EngineCore/HighLevel/Terrain/Terrain.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CountCap.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// An open read section: its end (clamped to the data) and the bytes left.
class SectionReader
{
public:
    explicit SectionReader(File& file) : m_rFile(file), m_bOpen(false), m_iEnd(0)
    {
        if (file.GetRemaining() < 4)
            return;
        m_bOpen = file.BeginReadSection();
        const u64 end = (u64)file.GetCursor() + file.GetCurrentSectionSize();
        const u64 limit = (u64)file.GetCursor() + file.GetRemaining();
        m_iEnd = (u32)(end < limit ? end : limit);
    }
    ~SectionReader()
    {
        if (m_bOpen)
            m_rFile.EndReadSection();
    }
    bool IsOpen() const { return m_bOpen; }
    u32 Left() const { return m_rFile.GetCursor() < m_iEnd ? m_iEnd - m_rFile.GetCursor() : 0; }
    bool Fits(u64 n) const { return n <= Left(); }
    u32 End() const { return m_iEnd; }
    // Whether a reader went past the section into what follows it: a record
    // read so holds bytes that are not its own and is dropped.
    bool Overrun() const { return m_rFile.GetCursor() > m_iEnd; }

private:
    File& m_rFile;
    bool m_bOpen;
    u32 m_iEnd;
};

// Smallest stored sizes, used to check counts before allocating.
const u32 kMinChunkRecord = 4 + 12 + 24 + 4;
const u32 kMinModifierRecord = 2 + 4 + 48 + 2;
const u32 kMinLayerRecord = 4;

bool Refuse(const char* what, u32 count, u32 left)
{
    Log::WarningF(LogCategory::kLoadSave, "Terrain %s: %u records do not fit in %u bytes", what, count, left);
    return false;
}

// A count larger than its section can hold is cut to the records the
// section has room for: those stored whole still load.
u16 CapToSection(const char* what, u16 count, u32 minRecord, const SectionReader& s)
{
    const u16 fit = (u16)CapCountToData(count, minRecord, s.Left());
    if (fit != count)
        Log::WarningF(LogCategory::kLoadSave, "Terrain %s: %u records announced, %u bytes hold at most %u", what,
                      (u32)count, s.Left(), (u32)fit);
    return fit;
}

// How a record with lists of its own was read: whole; cut short in one of
// its lists (kept with the entries read whole); or broken before them
// (dropped). Nothing after either of the last two can be found.
enum RecordRead
{
    kRecordWhole,
    kRecordCut,
    kRecordBroken
};

// One geometry modifier record into m (made with its defaults); left is
// the number of records announced from this one on, for the log.
RecordRead LoadModifierRecord(File& file, u8 v, Terrain::GeometryModifier& m, const SectionReader& s, u32 left)
{
    const u32 fixed = 2 + (v > 18 ? 1 : 0) + 4 + (v > 13 ? 4 : 0) + 48;
    if (!s.Fits(fixed))
    {
        Refuse("geometry modifiers", left, s.Left());
        return kRecordBroken;
    }
    file >> m.iType >> m.iOperatorType;
    if (v > 18)
        file >> m.iFirstByte;
    file >> m.fAmount;
    if (v > 13)
        file >> m.fSoftness;
    file >> m.fHeightMin >> m.fHeightMax >> m.fDotMin >> m.fDotMax;
    for (f32& p : m.aParameters)
        file >> p;
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = Resource::GetFactory();
    if (v > 9)
        for (u32 slot = 0; slot < 2; ++slot)
        {
            if (!s.Fits(1))
            {
                Refuse("geometry modifier resources", 1, s.Left());
                return kRecordBroken;
            }
            u8 type;
            file >> type;
            if (type == 0)
                continue;
            if (!s.Fits(4))
            {
                Refuse("geometry modifier resources", 1, s.Left());
                return kRecordBroken;
            }
            u32 length;
            file >> length;
            if (!s.Fits(length))
            {
                Refuse("geometry modifier resource names", 1, s.Left());
                return kRecordBroken;
            }
            file.SetCursor(file.GetCursor() - 4);
            String name;
            file >> name;
            // Under the pack's name, as the scene names its resources: a
            // scene in a folder would not find its height maps by the bare
            // name.
            if (type < Resource::kTypeCount && factory && !name.IsEmpty() && ResourceFactory::IsConfinedName(name))
                m.aResources[slot] =
                    factory->GetResource(type, (kernel ? kernel->GetPackName() : String()) + name); // its one reference
        }
    if (!s.Fits(2))
    {
        Refuse("geometry modifier chunks", 0, s.Left());
        return kRecordBroken;
    }
    u16 chunks;
    file >> chunks;
    // Every entry takes its two index bytes; a repeated index carries no
    // mask, so the masks are checked one by one as they are met.
    chunks = CapToSection("geometry modifier chunks", chunks, 2, s);
    for (u32 k = 0; k < chunks; ++k)
    {
        if (!s.Fits(2))
        {
            Refuse("geometry modifier chunks", chunks - k, s.Left());
            return kRecordCut;
        }
        u16 c;
        file >> c;
        // A chunk listed twice keeps its first mask and reads no other.
        if (m.aAffectedChunks.Contains(c))
            continue;
        if (m.aAffectedChunks.Add(c) == kInvalidIndex || !m.aMasks.AddEmpty(c))
        {
            m.aAffectedChunks.Remove(c);
            return kRecordCut;
        }
        // A chunk whose mask fails, or runs past the section (into bytes
        // not its own), is dropped with it.
        if (v > 12 && (!m.aMasks.Get(c)->Load(file) || s.Overrun()))
        {
            m.aAffectedChunks.Remove(c);
            m.aMasks.Remove(c);
            return kRecordCut;
        }
    }
    return kRecordWhole;
}

} // namespace

// ---- Saving ------------------------------------------------------------------------------

bool Terrain::Save(File& file)
{
    file << kSectionVersion;
    SaveChunks(file);
    SaveGeometryModifiers(file);
    SaveTerrainMaterialLayers(file);
    SaveTerrainVegetationLayers(file);
    SaveTerrainRoadLayers(file);
    SaveChunkTree(file);
    file << m_iFlags;
    return true;
}

bool Terrain::SaveChunks(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    ComputeBoundingBox();
    UnifyChunksBorders();
    file << m_oBoundingBox.min << m_oBoundingBox.max << (u16)m_aChunks.GetCount() << m_iChunkCountX
         << m_iChunkCountZ << m_iChunkSize << m_iChunkTextureSize;
    const bool borderOnly = (m_iFlags & kFlagBorderNormals) != 0;
    for (u32 i = 0; i < m_aChunks.GetCount() && i < 0x10000u; ++i)
    {
        // A long save keeps the authoring host's window drawn.
        Kernel::GetInstance()->RefreshEditorUI();
        TerrainGeometryMap& map = m_aChunks[i].GetGeometryMap();
        map.SetFlags(borderOnly ? (u8)(map.GetFlags() | TerrainGeometryMap::kFlagBorderNormals)
                                : (u8)(map.GetFlags() & ~TerrainGeometryMap::kFlagBorderNormals));
        m_aChunks[i].Save(file);
    }
    return file.EndWriteSection();
}

bool Terrain::SaveGeometryModifiers(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    file << (u16)m_aGeometryModifiers.GetCount();
    for (GeometryModifier* m : m_aGeometryModifiers)
    {
        file << m->iType << m->iOperatorType << m->iFirstByte << m->fAmount << m->fSoftness << m->fHeightMin
             << m->fHeightMax << m->fDotMin << m->fDotMax;
        for (f32 p : m->aParameters)
            file << p;
        for (const Resource* r : m->aResources)
        {
            if (!r)
            {
                file << (u8)0;
                continue;
            }
            file << (u8)r->GetType() << r->GetNameForSave();
        }
        file << (u16)m->aAffectedChunks.GetCount();
        for (u32 c : m->aAffectedChunks)
        {
            file << (u16)c;
            if (TerrainMaskMap* mask = m->aMasks.Get(c))
                mask->Save(file);
            else
            {
                TerrainMaskMap full;
                full.Save(file);
            }
        }
    }
    return file.EndWriteSection();
}

bool Terrain::SaveTerrainMaterialLayers(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    file << m_oMaterialEmissive.GetValue() << m_oMaterialAmbient.GetValue() << m_oMaterialDiffuse.GetValue()
         << m_oMaterialSpecular.GetValue() << (u16)m_aMaterialLayers.GetCount();
    for (TerrainMaterialLayer& l : m_aMaterialLayers)
        l.Save(file);
    return file.EndWriteSection();
}

bool Terrain::SaveTerrainVegetationLayers(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    file << (u16)m_aVegetationLayers.GetCount();
    for (TerrainVegetationLayer& l : m_aVegetationLayers)
        l.Save(file);
    return file.EndWriteSection();
}

bool Terrain::SaveTerrainRoadLayers(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    file << (u16)m_aRoadLayers.GetCount();
    for (TerrainRoadLayer& l : m_aRoadLayers)
        l.Save(file);
    return file.EndWriteSection();
}

bool Terrain::SaveChunkTree(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    m_oChunkTree.Save(file);
    return file.EndWriteSection();
}

// ---- Loading -----------------------------------------------------------------------------

bool Terrain::Load(File& file)
{
    if (file.GetRemaining() < 1)
        return true;
    u8 v;
    file >> v;
    LoadChunks(file, v);
    LoadGeometryModifiers(file, v);
    LoadTerrainMaterialLayers(file, v);
    LoadTerrainVegetationLayers(file, v);
    if (v > 31)
        LoadTerrainRoadLayers(file, v);
    if (v > 11)
    {
        ComputeBoundingBox();
        LoadChunkTree(file, v);
    }
    else
        RebuildChunkTree();
    if (v > 16 && file.GetRemaining() >= 4)
        file >> m_iFlags;
    if (v < 22)
        m_iFlags |= kFlagDynamicLights;
    Log::MessageF(LogCategory::kLoadSave, "Terrain loaded (%d chunks, %d nodes, %d levels)", (int)m_aChunks.GetCount(),
                  (int)m_oChunkTree.GetNodeCount(), (int)m_oChunkTree.GetLevelCount());
    // The flags are known only now: the physics world reads the grids again.
    if (m_pScene)
        m_pScene->RebuildTerrainStaticGeoms();
    return true;
}

bool Terrain::LoadChunks(File& file, u8 v)
{
    SectionReader s(file);
    if (!s.IsOpen())
        return false;
    Box box;
    u16 count = 0, nx = 0, nz = 0, textureSize = m_iChunkTextureSize;
    u8 chunkSize = m_iChunkSize;
    const u32 header = (v > 10 ? 24 + 6 : 2) + (v > 30 ? 1 : 0) + (v > 33 ? 2 : 0);
    if (!s.Fits(header))
        return Refuse("chunks", 0, s.Left());
    if (v > 10)
        file >> box.min >> box.max;
    file >> count;
    if (v > 10)
        file >> nx >> nz;
    if (v > 30)
        file >> chunkSize;
    if (v > 33)
        file >> textureSize;
    const u16 stored = count;
    count = CapToSection("chunks", count, kMinChunkRecord, s);
    // A grid with more cells than chunks (a chunk removed, or counts saved
    // stale) is read as it is: the chunk tree and the height look-ups treat
    // a cell without a chunk as empty ground.
    m_iChunkSize = chunkSize;
    m_iChunkTextureSize = textureSize;
    if (count && !m_aChunks.Reserve(m_aChunks.GetCount() + count))
        return false;
    for (u32 i = 0; i < count; ++i)
    {
        u32 index;
        if (!AddChunk(index))
            return false;
        // A record that ran past the section (a name longer than what is
        // left) holds bytes that are not its own.
        if (!m_aChunks[index].Load(file, v, s.End()) || s.Overrun())
        {
            // What follows cannot be trusted: the chunks read so far stay.
            RemoveChunkAt(index);
            Log::WarningF(LogCategory::kLoadSave, "Terrain chunks: record %u of %u is broken", i, (u32)count);
            break;
        }
    }
    if (v > 10 && m_aChunks.GetCount() == stored)
    {
        m_oBoundingBox = box;
        m_iChunkCountX = nx;
        m_iChunkCountZ = nz;
    }
    else
        ComputeBoundingBox();
    return true;
}

bool Terrain::LoadGeometryModifiers(File& file, u8 v)
{
    SectionReader s(file);
    if (!s.IsOpen())
        return false;
    if (!s.Fits(2))
        return Refuse("geometry modifiers", 0, s.Left());
    u16 count;
    file >> count;
    count = CapToSection("geometry modifiers", count, kMinModifierRecord, s);
    for (u32 i = 0; i < count; ++i)
    {
        u32 index;
        if (!AddGeometryModifier(index))
            return false;
        // A record that fails part way would stay in the list half read:
        // it is dropped, those before it kept. Records carry no size, so
        // none after it can be found.
        const RecordRead read = LoadModifierRecord(file, v, *m_aGeometryModifiers[index], s, count - i);
        if (read == kRecordBroken)
            RemoveGeometryModifierAt(index);
        if (read != kRecordWhole)
            return false;
    }
    return true;
}

bool Terrain::LoadTerrainMaterialLayers(File& file, u8 v)
{
    SectionReader s(file);
    if (!s.IsOpen())
        return false;
    const u32 colours = (v > 25 ? 4 : 0) + (v > 3 ? 12 : 0);
    if (!s.Fits(colours + 2))
        return Refuse("material layers", 0, s.Left());
    u32 c;
    if (v > 25)
    {
        file >> c;
        m_oMaterialEmissive = GFXColor(c);
    }
    if (v > 3)
    {
        file >> c;
        m_oMaterialAmbient = GFXColor(c);
        file >> c;
        m_oMaterialDiffuse = GFXColor(c);
        file >> c;
        m_oMaterialSpecular = GFXColor(c);
    }
    u16 count;
    file >> count;
    count = CapToSection("material layers", count, kMinLayerRecord, s);
    for (u32 i = 0; i < count; ++i)
    {
        u32 index;
        if (!AddMaterialLayer(index))
            return false;
        TerrainMaterialLayer& l = m_aMaterialLayers[index];
        if (!l.Load(file, v) || s.Overrun())
        {
            RemoveMaterialLayerAt(index);
            return false;
        }
        for (u32 chunk : l.aAffectedChunks)
            if (chunk < m_aChunks.GetCount())
                m_aChunks[chunk].GetMaterialTable().AddEmpty(index);
    }
    return true;
}

bool Terrain::LoadTerrainVegetationLayers(File& file, u8 v)
{
    SectionReader s(file);
    if (!s.IsOpen())
        return false;
    if (!s.Fits(2))
        return Refuse("vegetation layers", 0, s.Left());
    u16 count;
    file >> count;
    count = CapToSection("vegetation layers", count, kMinLayerRecord, s);
    Kernel* kernel = Kernel::GetInstance();
    const String pack = kernel ? kernel->GetPackName() : String();
    for (u32 i = 0; i < count; ++i)
    {
        u32 index;
        if (!AddVegetationLayer(index))
            return false;
        TerrainVegetationLayer& l = m_aVegetationLayers[index];
        if (!l.Load(file, v, pack) || s.Overrun())
        {
            RemoveVegetationLayerAt(index);
            return false;
        }
        // An entry read with the chunk keeps its anchors.
        for (u32 chunk : l.aAffectedChunks)
            if (chunk < m_aChunks.GetCount() && !m_aChunks[chunk].GetVegetationTable().Get(index))
                m_aChunks[chunk].GetVegetationTable().AddEmpty(index);
    }
    return true;
}

bool Terrain::LoadTerrainRoadLayers(File& file, u8 v)
{
    SectionReader s(file);
    if (!s.IsOpen())
        return false;
    if (!s.Fits(2))
        return Refuse("road layers", 0, s.Left());
    u16 count;
    file >> count;
    count = CapToSection("road layers", count, kMinLayerRecord, s);
    for (u32 i = 0; i < count; ++i)
    {
        u32 index;
        if (!AddRoadLayer(index))
            return false;
        if (!m_aRoadLayers[index].Load(file, v) || s.Overrun())
        {
            RemoveRoadLayerAt(index);
            return false;
        }
    }
    return true;
}

bool Terrain::LoadChunkTree(File& file, u8 v)
{
    SectionReader s(file);
    if (!s.IsOpen())
    {
        // Answering false alone would leave the terrain without a tree, so
        // no chunk would be drawn or collided with: the tree is built from
        // the chunks read.
        RebuildChunkTree();
        return false;
    }
    return m_oChunkTree.Load(file, v, this, s.End());
}

void Terrain::SetVegetationLayerGrassTextureFilteringModeAt(u32 layer, u8 mode)
{
    if (TerrainVegetationLayer* l = GetVegetationLayerAt(layer))
        l->iGrassTextureFilteringMode = mode;
}

} // namespace EngineCore
} // namespace Halvane
