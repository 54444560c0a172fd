// What the authoring tool keeps per scene object (tool permissions, editor
// layer, selection flags, name) and per object shape (levels of detail,
// custom light-map settings). Objects carry it only in editor mode.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;
namespace EditionDetail {
class Reader;
}

class ObjectShapeEditionData
{
public:
    struct LODInfo
    {
        u8 iScreenSize;
        u8 iFactor;
    };
    enum Flag : u32
    {
        kFlagCustomLightmapTexCoords = 0x1
    };
    static const u8 kVersion = 3;

    ObjectShapeEditionData() : m_iFlags(0), m_iCustomLightmapWidth(0), m_iCustomLightmapHeight(0) {}
    ~ObjectShapeEditionData() {}

    u32 GetFlags() const { return m_iFlags; }
    // Appends entries of 127/127 or drops entries from the end.
    void SetLODCount(u8 count);
    u32 GetLODCount() const { return m_aLODs.GetCount(); }
    const LODInfo& GetLODAt(u32 index) const { return m_aLODs[index]; }
    // An index at or past the count is ignored.
    void SetLODScreenSizeAt(u8 index, u8 value);
    void SetLODFactorAt(u8 index, u8 value);
    bool UseCustomLightmapTexCoords() const { return (m_iFlags & kFlagCustomLightmapTexCoords) != 0; }
    void SetCustomLightmapTexCoords(bool use);
    u16 GetCustomLightmapWidth() const { return m_iCustomLightmapWidth; }
    void SetCustomLightmapWidth(u16 w) { m_iCustomLightmapWidth = w; }
    u16 GetCustomLightmapHeight() const { return m_iCustomLightmapHeight; }
    void SetCustomLightmapHeight(u16 h) { m_iCustomLightmapHeight = h; }

    bool Copy(const ObjectShapeEditionData& other);
    // Body, version 3: u8 version, u8 LOD count and its (size, factor)
    // pairs, u32 flags, u16 width, u16 height. Load appends the stored LOD
    // entries; fields an older version lacks keep their values.
    bool Save(File& file) const;
    bool Load(File& file);

private:
    friend class ObjectEditionData;
    bool LoadBody(EditionDetail::Reader& r);

    u32 m_iFlags;
    Array<LODInfo> m_aLODs;
    u16 m_iCustomLightmapWidth;
    u16 m_iCustomLightmapHeight;
};

class ObjectEditionData
{
public:
    // Tool permission bits: translation X, Y, Z (0-2), rotation X, Y, Z
    // (3-5), scaling X, Y, Z (6-8); bit 9: scaling is always uniform.
    enum Permission : u16
    {
        kPermissionAllAxes = 0x1FF,
        kPermissionUniformScaling = 0x200
    };
    enum Flag : u32
    {
        kFlagSelected = 0x1,
        kFlagSelectedInGroup = 0x2,
        kFlagReserved = 0x4
    };
    static const u16 kNoLayer = 0xFFFF;
    static const u8 kVersion = 3;

    ObjectEditionData();
    ~ObjectEditionData();
    ObjectEditionData(const ObjectEditionData&) = delete;
    ObjectEditionData& operator=(const ObjectEditionData&) = delete;

    u16 GetToolPermissions() const { return m_iToolPermissions; }
    void SetToolPermissions(u16 p) { m_iToolPermissions = p; }
    u16 GetLayer() const { return m_iLayer; }
    // Only the index: the scene edition manager keeps the layers' lists.
    void SetLayer(u16 layer) { m_iLayer = layer; }
    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 f) { m_iFlags = f; }
    void AddFlags(u32 f) { m_iFlags |= f; }
    void RemoveFlags(u32 f) { m_iFlags &= ~f; }
    const String& GetName() const { return m_sName; }
    void SetName(const String& name) { m_sName = name; }
    ObjectShapeEditionData* GetShapeEditionData() const { return m_pShapeData; }

    // Everything, then the selection bits (0 to 2) cleared.
    bool Copy(const ObjectEditionData& other);
    // Body, version 3: u8 version, u32 flags, String name (2+), shape body
    // (3+). Load reads within the innermost open section (or the data).
    bool Save(File& file) const;
    bool Load(File& file);

private:
    u16 m_iToolPermissions;
    u16 m_iLayer;
    u32 m_iFlags;
    String m_sName;
    ObjectShapeEditionData* m_pShapeData;
};

} // namespace EngineCore
} // namespace Halvane
