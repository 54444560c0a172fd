/*
 * Keeps, copies and serialises the authoring tool's data for a scene object and for its shape. The
 * object owns one shape record and writes its own fields first, then the shape's versioned body in
 * the same stream. On load, one bounded reader runs through both bodies, so a read that does not
 * fit fails everything after it, and the fields read before that point keep their new values. Tool
 * permissions and the layer are copied between objects but are not part of the saved body.
 */
#include "EngineCore/EditionLevel/ObjectEditionData.h"

#include "EngineCore/EditionLevel/Private/EditionReader.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

using EditionDetail::Reader;

// ---- Shape ---------------------------------------------------------------------------

void ObjectShapeEditionData::SetLODCount(u8 count)
{
    // With 2 levels and a count of 4, two 127/127 entries are added; with 5 and a count of 3,
    // RemoveAt(3, 2) drops the last two. A failed Add leaves the list shorter than asked.
    while (m_aLODs.GetCount() < count)
    {
        const LODInfo lod = {127, 127};
        if (m_aLODs.Add(lod) == kInvalidIndex)
            return;
    }
    if (m_aLODs.GetCount() > count)
        m_aLODs.RemoveAt(count, m_aLODs.GetCount() - count);
}

void ObjectShapeEditionData::SetLODScreenSizeAt(u8 index, u8 value)
{
    if (index < m_aLODs.GetCount())
        m_aLODs[index].iScreenSize = value;
}

void ObjectShapeEditionData::SetLODFactorAt(u8 index, u8 value)
{
    if (index < m_aLODs.GetCount())
        m_aLODs[index].iFactor = value;
}

void ObjectShapeEditionData::SetCustomLightmapTexCoords(bool use)
{
    if (use)
        m_iFlags |= kFlagCustomLightmapTexCoords;
    else
        m_iFlags &= ~(u32)kFlagCustomLightmapTexCoords;
}

bool ObjectShapeEditionData::Copy(const ObjectShapeEditionData& other)
{
    if (&other == this)
        return true;
    m_aLODs.Copy(other.m_aLODs);
    m_iFlags = other.m_iFlags;
    m_iCustomLightmapWidth = other.m_iCustomLightmapWidth;
    m_iCustomLightmapHeight = other.m_iCustomLightmapHeight;
    return true;
}

bool ObjectShapeEditionData::Save(File& file) const
{
    // At most 255 levels are stored: the count is one byte.
    const u32 count = m_aLODs.GetCount() > 255 ? 255 : m_aLODs.GetCount();
    // The field order here must match LoadBody, which finds the fields by position alone.
    file << kVersion << (u8)count;
    for (u32 i = 0; i < count; ++i)
        file << m_aLODs[i].iScreenSize << m_aLODs[i].iFactor;
    file << m_iFlags << m_iCustomLightmapWidth << m_iCustomLightmapHeight;
    return true;
}

bool ObjectShapeEditionData::LoadBody(Reader& r)
{
    u8 version = 0;
    if (!r.Get(version))
        return false;
    if (version >= 2)
    {
        u8 count = 0;
        // One check covers the whole table, so the reads in the loop need no test: 3 levels need 6
        // bytes. A table that does not fit adds no level.
        if (!r.Get(count) || !r.Need((u64)count * 2))
            return false;
        for (u32 i = 0; i < count; ++i)
        {
            LODInfo lod = {0, 0};
            r.Get(lod.iScreenSize);
            r.Get(lod.iFactor);
            m_aLODs.Add(lod);
        }
    }
    if (version >= 3)
    {
        // 4 bytes of flags and two 2-byte sizes: they are read together or not at all.
        if (!r.Need(8))
            return false;
        r.Get(m_iFlags);
        r.Get(m_iCustomLightmapWidth);
        r.Get(m_iCustomLightmapHeight);
    }
    return true;
}

bool ObjectShapeEditionData::Load(File& file)
{
    Reader r = Reader::InCurrentSection(file);
    if (!LoadBody(r))
    {
        Log::Warning(LogCategory::kLoadSave, "A shape's edition data is truncated");
        return false;
    }
    return true;
}

// ---- Object --------------------------------------------------------------------------

ObjectEditionData::ObjectEditionData()
    : m_iToolPermissions(0), m_iLayer(kNoLayer), m_iFlags(0), m_sName("Unknown"), m_pShapeData(nullptr)
{
    QOV_ALLOC(ObjectShapeEditionData, m_pShapeData, 0);
}

ObjectEditionData::~ObjectEditionData()
{
    QOV_FREE(ObjectShapeEditionData, m_pShapeData);
    m_sName.Empty();
}

bool ObjectEditionData::Copy(const ObjectEditionData& other)
{
    // Without this exit, copying an object onto itself would clear its own selection bits below.
    if (&other == this)
        return true;
    m_iToolPermissions = other.m_iToolPermissions;
    m_iFlags = other.m_iFlags;
    m_iLayer = other.m_iLayer;
    m_sName = other.m_sName;
    if (m_pShapeData && other.m_pShapeData)
        m_pShapeData->Copy(*other.m_pShapeData);
    // A copy is never selected.
    m_iFlags &= ~(u32)(kFlagSelected | kFlagSelectedInGroup | kFlagReserved);
    return true;
}

bool ObjectEditionData::Save(File& file) const
{
    file << kVersion << m_iFlags << m_sName;
    // A shape body is written even without a shape record, so the layout of version 3 stays the
    // same.
    if (m_pShapeData)
        m_pShapeData->Save(file);
    else
        ObjectShapeEditionData().Save(file);
    return true;
}

bool ObjectEditionData::Load(File& file)
{
    Reader r = Reader::InCurrentSection(file);
    u8 version = 0;
    u32 flags = 0;
    bool ok = r.Get(version) && r.Get(flags);
    if (ok)
        m_iFlags = flags;
    if (ok && version >= 2)
    {
        String name;
        if ((ok = r.GetString(name)))
            m_sName = name;
    }
    // Goes on with the same reader. The shape's Load would make a new one from the current cursor
    // plus the whole section size, which in mid-body ends past the section.
    if (ok && version >= 3)
        ok = m_pShapeData ? m_pShapeData->LoadBody(r) : true;
    if (!ok)
        Log::WarningF(LogCategory::kLoadSave, "The edition data of object '%s' is truncated", m_sName.CStr());
    return ok;
}

} // namespace EngineCore
} // namespace Halvane
