// One cell of the terrain grid: its box, an object that carries its position
// (and its sector, and a mesh when an editing host gives one), its ground
// samples, the names of its baked textures and, per vegetation layer standing
// on it, the vegetation instances ("anchors") kept sorted far to near.
#pragma once

#include "EngineCore/HighLevel/Terrain/TerrainGeometryMap.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXMesh;
class Object;

class TerrainChunk
{
public:
    enum Flag : u32
    {
        kFlagGeometryModified = 0x02,
        kFlagAlbedoMapModified = 0x04,
        kFlagNormalMapModified = 0x08,
        kFlagLightMapModified = 0x10,
        kFlagsModified = 0x1E
    };

    // One vegetation instance. Axes are unit vectors * 127, truncated; the
    // colour's low byte holds the instance's size scale (0..255 for 0..1).
    struct EntityAnchor
    {
        Vector3 vPosition; // relative to the chunk's position
        i8 aFirstAxis[3];
        i8 aSecondAxis[3]; // the instance's up direction
        i8 aThirdAxis[3];
        GFXColor oColor;
        f32 fSortKey; // squared distance to the camera at the last sort
    };
    struct VegetationInfos
    {
        Vector3 vLastSortPosition;
        Array<EntityAnchor, 22> aAnchors; // far to near from vLastSortPosition
    };
    struct MaterialInfos
    {
        u8 iUnused;
    };
    typedef IntegerHashTable<VegetationInfos, 22> VegetationTable;
    typedef IntegerHashTable<MaterialInfos, 22> MaterialTable;

    TerrainChunk();
    // Releases the object reference.
    ~TerrainChunk();
    TerrainChunk(const TerrainChunk&) = delete;
    TerrainChunk& operator=(const TerrainChunk&) = delete;

    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 flags) { m_iFlags = flags; }
    void SetGeometryModified(bool on) { SetFlag(kFlagGeometryModified, on); }
    void SetAlbedoMapModified(bool on) { SetFlag(kFlagAlbedoMapModified, on); }
    void SetNormalMapModified(bool on) { SetFlag(kFlagNormalMapModified, on); }
    void SetLightMapModified(bool on) { SetFlag(kFlagLightMapModified, on); }

    const Box& GetBoundingBox() const { return m_oBox; }
    void SetBoundingBox(const Box& box) { m_oBox = box; }
    // The chunk holds one reference on its object.
    Object* GetObject() const { return m_pObject; }
    void SetObject(Object* object);
    // The object's global translation ((0, 0, 0) without an object).
    Vector3 GetPosition() const;
    void SetPosition(const Vector3& position);

    TerrainGeometryMap& GetGeometryMap() { return m_oGeometryMap; }
    const TerrainGeometryMap& GetGeometryMap() const { return m_oGeometryMap; }

    const String& GetAlbedoTextureName() const { return m_sAlbedoMapName; }
    const String& GetNormalTextureName() const { return m_sNormalMapName; }
    const String& GetLightTextureName() const { return m_sLightMapName; }
    void SetAlbedoTextureName(const String& name) { m_sAlbedoMapName = name; }
    void SetNormalTextureName(const String& name) { m_sNormalMapName = name; }
    void SetLightTextureName(const String& name) { m_sLightMapName = name; }

    VegetationTable& GetVegetationTable() { return m_aVegetation; }
    const VegetationTable& GetVegetationTable() const { return m_aVegetation; }
    MaterialTable& GetMaterialTable() { return m_aMaterials; }
    const MaterialTable& GetMaterialTable() const { return m_aMaterials; }

    // Gives the chunk's object a mesh instance of the mesh with a temporary
    // shadow-casting and shadow-receiving material.
    void SetMesh(GFXMesh* mesh);
    // Re-sorts the anchors of the entry at that position of the vegetation
    // table (not the layer index) when the camera moved enough.
    void UpdateVegetationLayer(const Vector3& camera, u32 entry);
    static int VegetationAnchorSortFunc(const void* a, const void* b);

    // The chunk record; Save writes the current form.
    bool Save(File& file);
    // Reads a record of the terrain section version given. False (one log
    // line) when its fixed fields or its ground map are cut short; the chunk
    // then keeps what it held. end is the cursor position the record's data
    // stops at (the end of its section): vegetation counts are held to the
    // bytes before it.
    bool Load(File& file, u8 version, u32 end = 0xFFFFFFFFu);

private:
    void SetFlag(u32 flag, bool on) { m_iFlags = on ? (m_iFlags | flag) : (m_iFlags & ~flag); }

    u32 m_iFlags;
    Box m_oBox;
    Object* m_pObject;
    TerrainGeometryMap m_oGeometryMap;
    String m_sAlbedoMapName;
    String m_sNormalMapName;
    String m_sLightMapName;
    VegetationTable m_aVegetation;
    MaterialTable m_aMaterials;
};

} // namespace EngineCore
} // namespace Halvane
