// The ground of one scene: a grid of square chunks (index ix + iz * nx), the
// chunk quadtree that picks the level of detail and streams node textures,
// and the material, vegetation and road layers. The renderer calls Update
// with the active camera once per frame before drawing; it advances the
// chunk tree and rebuilds each vegetation layer's visible instances, far to
// near. With flag 0x20 the chunks' sample grids feed the physics world's
// static geometry through the DYNTerrainGrid interface.
#pragma once

#include "EngineCore/HighLevel/Dynamics/DYNTerrainGrid.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexV1N1T2.h"

namespace Halvane {
namespace EngineCore {

class File;
class Resource;
class Scene;
struct ResourceRef;

class Terrain : public DYNTerrainGrid
{
public:
    static constexpr u8 kSectionVersion = 36;

    // One height-shaping operation of the editing host: the running game only
    // stores and reloads it.
    struct GeometryModifier
    {
        u8 iFirstByte = 0;
        u8 iType = 0;
        u8 iOperatorType = 0;
        f32 fAmount = 1.0f;
        f32 fSoftness = 0.5f;
        f32 fHeightMin = 1.17549435e-38f;
        f32 fHeightMax = 3.4028235e38f;
        f32 fDotMin = 1.17549435e-38f;
        f32 fDotMax = 3.4028235e38f;
        f32 aParameters[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        Resource* aResources[2] = {nullptr, nullptr}; // one reference each
        Array<u32, 22> aAffectedChunks;               // no duplicates
        IntegerHashTable<TerrainMaskMap, 22> aMasks;  // one per affected chunk
    };

    // How a material layer combines with the ones below it. The runtime only
    // stores the byte and hands it to the editing host, so any value is kept.
    enum Operator : u8
    {
        kOperatorDefault = 0
    };

    enum Flag : u32
    {
        kFlagLightMapUVs = 0x02,
        kFlagReceivesShadows = 0x04, // dynamic shadows
        kFlagCastsShadows = 0x08,
        kFlagDynamicLights = 0x10,
        kFlagCollisions = 0x20,     // chunk grids feed the physics world
        kFlagBorderNormals = 0x40,  // geometry maps save border normals only
        kFlagNoNodeTextureRefs = 0x80
    };

    struct SortedChunk
    {
        f32 fSqrDistance;
        u32 iVisibility; // 2 entirely inside the frustum, 0 crossing it
        u32 iChunk;
    };

    Terrain();
    ~Terrain() override;
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    // Does nothing: a copied scene gets a new, empty terrain.
    bool Copy(const Terrain*) { return true; }

    f32 GetLoadingProgress() const { return m_oChunkTree.GetLoadingProgress(); }
    void SetNodeScreenSizeThreshold(f32 threshold);
    f32 GetNodeScreenSizeThreshold() const { return m_fNodeScreenSizeThreshold; }
    void SetChunkSize(u8 size) { m_iChunkSize = size; }
    u8 GetChunkSize() const { return m_iChunkSize; }
    void SetChunkTextureSize(u16 size) { m_iChunkTextureSize = size; }
    u16 GetChunkTextureSize() const { return m_iChunkTextureSize; }
    void SetTextureFilteringMode(u8 mode) { m_iTextureFilteringMode = mode; }
    u8 GetTextureFilteringMode() const { return m_iTextureFilteringMode; }
    void SetMaterialEmissive(const GFXColor& c) { m_oMaterialEmissive = c; }
    void SetMaterialAmbient(const GFXColor& c) { m_oMaterialAmbient = c; }
    void SetMaterialDiffuse(const GFXColor& c) { m_oMaterialDiffuse = c; }
    void SetMaterialSpecular(const GFXColor& c) { m_oMaterialSpecular = c; }
    GFXColor GetMaterialEmissive() const { return m_oMaterialEmissive; }
    GFXColor GetMaterialAmbient() const { return m_oMaterialAmbient; }
    GFXColor GetMaterialDiffuse() const { return m_oMaterialDiffuse; }
    GFXColor GetMaterialSpecular() const { return m_oMaterialSpecular; }
    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 flags) { m_iFlags = flags; }
    // Stored as given; a non-empty one ends in "/".
    void SetDatasURL(const String& url);
    const String& GetDatasURL() const { return m_sDatasURL; }

    // --- Chunks ----------------------------------------------------------------
    u32 GetChunkCount() const override { return m_aChunks.GetCount(); }
    TerrainChunk& GetChunkAt(u32 i) { return m_aChunks[i]; }
    const TerrainChunk& GetChunkAt(u32 i) const { return m_aChunks[i]; }
    // A default chunk with the box (-16, -16, -16)..(16, 16, 16) and a new
    // shape and collider object; false when the array cannot grow.
    bool AddChunk(u32& index);
    void RemoveChunkAt(u32 index);
    void RemoveAllChunks();
    void SetChunkBoundingBoxAt(u32 index, const Box& box);
    void UpdateChunkBoundingBoxAt(u32 index);
    void SetChunkPositionAt(u32 index, const Vector3& position);
    void SetChunkMeshAt(u32 index, GFXMesh* mesh);
    void SetChunkAlbedoMapNameAt(u32 index, const String& name);
    void SetChunkNormalMapNameAt(u32 index, const String& name);
    void SetChunkLightMapNameAt(u32 index, const String& name);
    void SetChunkModifiedFlagAt(u32 index, u32 flag, bool on);
    void SetChunkGeometryModifiedFlagAt(u32 index, bool on)
    {
        SetChunkModifiedFlagAt(index, TerrainChunk::kFlagGeometryModified, on);
    }
    void SetChunkAlbedoMapModifiedFlagAt(u32 index, bool on)
    {
        SetChunkModifiedFlagAt(index, TerrainChunk::kFlagAlbedoMapModified, on);
    }
    void SetChunkNormalMapModifiedFlagAt(u32 index, bool on)
    {
        SetChunkModifiedFlagAt(index, TerrainChunk::kFlagNormalMapModified, on);
    }
    void SetChunkLightMapModifiedFlagAt(u32 index, bool on)
    {
        SetChunkModifiedFlagAt(index, TerrainChunk::kFlagLightMapModified, on);
    }
    // The physics world's view: flag 0x20, and each chunk's sample grid
    // (false out of range or without samples).
    bool IsPhysicsGeometryWanted() const override { return (m_iFlags & kFlagCollisions) != 0; }
    bool GetChunkGrid(u32 index, DYNTerrainChunkGrid& grid) const override;

    const Box& GetBoundingBox() const { return m_oBoundingBox; }
    u16 GetChunkCountX() const { return m_iChunkCountX; }
    u16 GetChunkCountZ() const { return m_iChunkCountZ; }
    void SetChunkCounts(u16 x, u16 z)
    {
        m_iChunkCountX = x;
        m_iChunkCountZ = z;
    }
    // The box: the union of the chunk boxes (x and z widened only by more
    // than 0.5); the counts: the box's width and depth over the narrowest
    // chunk side of at least 0.5, rounded (1 to 65535), so that a removed
    // chunk leaves its cell in the grid.
    void ComputeBoundingBox();
    void RebuildChunkTree();
    TerrainChunkTree& GetChunkTree() { return m_oChunkTree; }
    const TerrainChunkTree& GetChunkTree() const { return m_oChunkTree; }

    bool GetChunkNAdjacentChunk(u32 index, u32& out) const;
    bool GetChunkSAdjacentChunk(u32 index, u32& out) const;
    bool GetChunkEAdjacentChunk(u32 index, u32& out) const;
    bool GetChunkWAdjacentChunk(u32 index, u32& out) const;
    bool GetChunkNEAdjacentChunk(u32 index, u32& out) const;
    bool GetChunkSEAdjacentChunk(u32 index, u32& out) const;
    bool GetChunkNWAdjacentChunk(u32 index, u32& out) const;
    bool GetChunkSWAdjacentChunk(u32 index, u32& out) const;
    bool GetContainingChunk(u32& out, const Vector3& point, bool ignoreHeight) const;
    bool GetNearestChunk(u32& out, const Vector3& point) const;

    // Ground height at (x, z) from the chunk samples (bilinear); false
    // outside the terrain's horizontal bounds, without chunks or over a
    // cell whose chunk was removed (its edges answer the chunk beside).
    bool GetHeight(f32 x, f32 z, f32& height) const;

    // --- Vegetation anchors --------------------------------------------------------
    bool AddChunkVegetationAnchor(u32 chunk, u32 layer, const Vector3& position, const Vector3& firstAxis,
                                  const Vector3& secondAxis, const Vector3& thirdAxis, f32 scale, GFXColor color);
    void ClearChunkVegetationAnchorList(u32 chunk, u32 layer);

    // --- Layers --------------------------------------------------------------------
    u32 GetMaterialLayerCount() const { return m_aMaterialLayers.GetCount(); }
    u32 GetVegetationLayerCount() const { return m_aVegetationLayers.GetCount(); }
    u32 GetRoadLayerCount() const { return m_aRoadLayers.GetCount(); }
    // Null for an index past the end.
    TerrainMaterialLayer* GetMaterialLayerAt(u32 i) { return i < m_aMaterialLayers.GetCount() ? &m_aMaterialLayers[i] : nullptr; }
    TerrainVegetationLayer* GetVegetationLayerAt(u32 i)
    {
        return i < m_aVegetationLayers.GetCount() ? &m_aVegetationLayers[i] : nullptr;
    }
    TerrainRoadLayer* GetRoadLayerAt(u32 i) { return i < m_aRoadLayers.GetCount() ? &m_aRoadLayers[i] : nullptr; }
    const TerrainVegetationLayer* GetVegetationLayerAt(u32 i) const
    {
        return i < m_aVegetationLayers.GetCount() ? &m_aVegetationLayers[i] : nullptr;
    }

    bool AddMaterialLayer(u32& index);
    bool AddVegetationLayer(u32& index);
    bool AddRoadLayer(u32& index);
    void RemoveMaterialLayerAt(u32 index);
    void RemoveVegetationLayerAt(u32 index);
    void RemoveRoadLayerAt(u32 index);
    void RemoveAllMaterialLayers();
    void RemoveAllVegetationLayers();
    void RemoveAllRoadLayers();
    void SwapMaterialLayers(u32 a, u32 b);
    void SwapVegetationLayers(u32 a, u32 b);
    void SwapRoadLayers(u32 a, u32 b);

    // Per-field setters: an index past the end of its list does nothing.
    // Ranges are four values kept in the order given.
    void SetMaterialLayerOperatorAt(u32 layer, Operator op);
    void SetMaterialLayerColorAt(u32 layer, GFXColor color);
    void SetMaterialLayerUVScaleAt(u32 layer, const Vector2& scale);
    void SetMaterialLayerUVOffsetAt(u32 layer, const Vector2& offset);
    void SetMaterialLayerRelaxingIterationsAt(u32 layer, u16 count);
    void SetMaterialLayerSoftnessAt(u32 layer, f32 softness);
    void SetMaterialLayerSlopeRangeAt(u32 layer, f32 a, f32 b, f32 c, f32 d);
    void SetMaterialLayerHeightRangeAt(u32 layer, f32 a, f32 b, f32 c, f32 d);
    void SetMaterialLayerNameAt(u32 layer, const String& name);
    void SetMaterialLayerAlbedoMapNameAt(u32 layer, const String& name);
    void SetMaterialLayerNormalMapNameAt(u32 layer, const String& name);
    void SetMaterialLayerUseTerrainUVSpaceAt(u32 layer, bool on);
    void SetMaterialLayerDisappearUnderRoadsAt(u32 layer, bool on);

    void SetVegetationLayerTypeAt(u32 layer, u8 type);
    void SetVegetationLayerGrassColorAt(u32 layer, GFXColor color);
    void SetVegetationLayerGrassSizeAt(u32 layer, const Vector2& size);
    void SetVegetationLayerScaleRandomFactorAt(u32 layer, f32 v);
    void SetVegetationLayerGrassViewDistanceAt(u32 layer, f32 v);
    void SetVegetationLayerGrassAlphaRefAt(u32 layer, f32 v);
    void SetVegetationLayerGrassDensityAt(u32 layer, f32 v);
    void SetVegetationLayerGrassWindAmplitudeAt(u32 layer, f32 v);
    void SetVegetationLayerGrassWindSpeedAt(u32 layer, f32 v);
    void SetVegetationLayerGrassAlbedoMapMixAt(u32 layer, f32 v);
    void SetVegetationLayerGrassLightMapMixAt(u32 layer, f32 v);
    void SetVegetationLayerGrassSlopeRangeAt(u32 layer, f32 a, f32 b, f32 c, f32 d);
    void SetVegetationLayerGrassHeightRangeAt(u32 layer, f32 a, f32 b, f32 c, f32 d);
    void SetVegetationLayerGrassTextureAt(u32 layer, GFXTexture* texture);
    void SetVegetationLayerMeshModelAt(u32 layer, ObjectModel* model);
    void SetVegetationLayerVisibleAt(u32 layer, bool visible);
    void SetVegetationLayerMaxVisibleInstancesAt(u32 layer, u32 count);

    void SetRoadLayerNameAt(u32 layer, const String& name);
    void SetRoadLayerInnerWidthAt(u32 layer, f32 width);
    void SetRoadLayerOuterWidthAt(u32 layer, f32 width);

    bool AddRoadLayerCurveAt(u32 layer, u32& curve);
    void RemoveRoadLayerCurveAt(u32 layer, u32 curve);
    void AddRoadLayerCurvePointAt(u32 layer, u32 curve, const Vector3& point);
    void RemoveRoadLayerCurvePointAt(u32 layer, u32 curve, u32 point);
    void SetRoadLayerCurvePointAt(u32 layer, u32 curve, u32 point, const Vector3& value);

    bool AddChunkMaterialLayerInfluence(u32 chunk, u32 layer);
    bool AddChunkVegetationLayerInfluence(u32 chunk, u32 layer);
    void RemoveChunkMaterialLayerInfluence(u32 chunk, u32 layer);
    void RemoveChunkVegetationLayerInfluence(u32 chunk, u32 layer);

    // --- Geometry modifiers (TerrainModifiers.cpp) -----------------------------------
    // An index past the end, a parameter above 7 or a slot above 1 does
    // nothing.
    u32 GetGeometryModifierCount() const { return m_aGeometryModifiers.GetCount(); }
    const GeometryModifier* GetGeometryModifierAt(u32 i) const
    {
        return i < m_aGeometryModifiers.GetCount() ? m_aGeometryModifiers[i] : nullptr;
    }
    bool AddGeometryModifier(u32& index);
    void RemoveGeometryModifierAt(u32 index);
    void RemoveAllGeometryModifiers();
    void SetGeometryModifierTypeAt(u32 index, u8 type);
    void SetGeometryModifierOperatorTypeAt(u32 index, u8 type);
    void SetGeometryModifierAmountAt(u32 index, f32 v);
    void SetGeometryModifierSoftnessAt(u32 index, f32 v);
    void SetGeometryModifierHeightMinAt(u32 index, f32 v);
    void SetGeometryModifierHeightMaxAt(u32 index, f32 v);
    void SetGeometryModifierDotMinAt(u32 index, f32 v);
    void SetGeometryModifierDotMaxAt(u32 index, f32 v);
    void SetGeometryModifierParameterAt(u32 index, u8 parameter, f32 v);
    void SetGeometryModifierResourceAt(u32 index, u8 slot, Resource* resource);
    bool AddGeometryModifierAffectedChunkAt(u32 index, u32 chunk);
    void RemoveGeometryModifierAffectedChunkAt(u32 index, u32 chunk);
    void RemoveGeometryModifierAllAffectedChunksAt(u32 index);

    // Makes the samples along the chunk's shared edges equal on both sides:
    // heights averaged, normals summed and normalised. The neighbours are
    // the chunks lying in the cells beside the chunk's cell on the grid;
    // those whose maps have another size are left alone.
    void UnifyChunkBorders(u32 chunk);
    void UnifyChunksBorders();

    // --- Queries (TerrainQueries.cpp) --------------------------------------------------
    bool GetNormal(f32 x, f32 z, Vector3& normal) const;
    bool GetHeightAndNormal(f32 x, f32 z, f32& height, Vector3& normal) const;
    // count points on a circle around centre, each at the ground height (the
    // centre's y where there is no ground); false below 3 points.
    bool SearchActiveNodeProjectedCirclePoints(const Vector3& centre, f32 radius, u32 count,
                                               Array<Vector3, 0>& points) const;
    // The ray from ray.origin to ray.end against the node meshes drawn this
    // frame; *distance gets the nearest hit's squared distance. A nearly
    // vertical ray stops at the first node hit.
    bool SearchNearestActiveNodeIntersection(const Ray3& ray, f32* distance) const;
    bool FindClosestRoad(const Vector3& point, u32& layer, u32& curve, Vector3& closest, f32 precision,
                         bool ignoreHeight) const;
    // The editor's paint-brush quad: vertices emptied (storage kept), then
    // four corners at y = 0 around centre, x from the second components and z
    // from the first, texture coordinates (+-1, +-1), normals up. The float
    // is unused. False when the array cannot hold four vertices.
    bool ComputeSplatVertices(const Vector2& centre, const Vector2& size, f32 unused,
                              Array<GFXVertexV1N1T2, 0>& vertices) const;
    // What the terrain references, for the scene's lists (each entry once;
    // true when anything was added): the root nodes' textures, the other
    // nodes' texture names (unless flag 0x80), unless skipEditionData the
    // geometry modifiers' height maps and the material layers' map names,
    // and the vegetation layers' grass textures and mesh models' resources.
    bool SearchReferencedResources(u32 type, Array<ResourceRef, 0>& result, bool onlyModified,
                                   bool skipEditionData) const;
    // The mesh vegetation layers' models, each once, and the models they
    // reference.
    bool SearchReferencedObjectModels(u32 type, Array<ObjectModel*, 0>& result) const;

    // --- File section (TerrainFile.cpp) ------------------------------------------------
    // The whole terrain section content (written at kSectionVersion). Save
    // first computes the box and unifies the chunk borders.
    bool Save(File& file);
    // Reads a section of any version; every count is checked against the
    // bytes left of its section. A damaged part is logged and dropped, the
    // rest read on. Always true.
    bool Load(File& file);
    bool SaveChunks(File& file);
    bool LoadChunks(File& file, u8 version);
    bool SaveGeometryModifiers(File& file);
    bool LoadGeometryModifiers(File& file, u8 version);
    bool SaveTerrainMaterialLayers(File& file);
    bool LoadTerrainMaterialLayers(File& file, u8 version);
    bool SaveTerrainVegetationLayers(File& file);
    bool LoadTerrainVegetationLayers(File& file, u8 version);
    bool SaveTerrainRoadLayers(File& file);
    bool LoadTerrainRoadLayers(File& file, u8 version);
    bool SaveChunkTree(File& file);
    bool LoadChunkTree(File& file, u8 version);
    void SetVegetationLayerGrassTextureFilteringModeAt(u32 layer, u8 mode);

    // --- Frame step ------------------------------------------------------------------
    void Update(Object* camera);
    const Array<SortedChunk, 22>& GetSortedChunks() const { return m_aSortedChunks; }

private:
    // The chunks lying in the cells at +x, -x, +z and -z of a chunk's cell
    // (kInvalidIndex where none does).
    struct GridNeighbours
    {
        u32 aChunks[4];
    };
    // One entry per chunk; false when the lists cannot be made.
    bool FindGridNeighbours(Array<GridNeighbours>& out) const;
    void PairChunkBorders(u32 chunk, const GridNeighbours& beside);

    Array<TerrainChunk, 22> m_aChunks;
    Array<TerrainVegetationLayer, 22> m_aVegetationLayers;
    Array<TerrainRoadLayer, 22> m_aRoadLayers;
    Array<TerrainMaterialLayer, 22> m_aMaterialLayers;
    GFXColor m_oMaterialEmissive;
    GFXColor m_oMaterialAmbient;
    GFXColor m_oMaterialDiffuse;
    GFXColor m_oMaterialSpecular;
    Box m_oBoundingBox;
    u16 m_iChunkCountX;
    u16 m_iChunkCountZ;
    u8 m_iChunkSize;
    u8 m_iTextureFilteringMode;
    u16 m_iChunkTextureSize;
    u32 m_iFlags;
    f32 m_fNodeScreenSizeThreshold;
    Scene* m_pScene;
    TerrainChunkTree m_oChunkTree;
    Array<SortedChunk, 22> m_aSortedChunks;
    String m_sDatasURL;
    Array<GeometryModifier*, 22> m_aGeometryModifiers;
};

} // namespace EngineCore
} // namespace Halvane
