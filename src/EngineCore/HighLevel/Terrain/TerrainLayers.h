// The terrain's three kinds of layers: material layers (a tiled surface
// material and where it applies), vegetation layers (grass or copies of an
// object model planted on the chunks as anchors) and road layers (curves with
// widths). Material and vegetation layers keep one mask per affected chunk.
// Layers are held by value in arrays and moved bitwise.
#pragma once

#include "EngineCore/HighLevel/Terrain/TerrainMaskMap.h"
#include "EngineCore/LowLevel/Core/Curve3.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXEntityAnchor.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXTexture;
class ObjectModel;

typedef IntegerHashTable<TerrainMaskMap, 22> TerrainMaskTable;

class TerrainMaterialLayer
{
public:
    enum Flag : u8
    {
        kFlagUseTerrainUVSpace = 0x04,
        kFlagDisappearUnderRoads = 0x08
    };

    TerrainMaterialLayer();
    ~TerrainMaterialLayer();
    TerrainMaterialLayer(const TerrainMaterialLayer&) = delete;
    TerrainMaterialLayer& operator=(const TerrainMaterialLayer&) = delete;

    bool Save(File& file);
    // False (one log line) when truncated; the layer is then partly read.
    bool Load(File& file, u8 version);

    u8 iKind;
    u8 iFlags;
    u8 iOperator;
    String sAlbedoMapName;
    String sNormalMapName;
    GFXTexture* pAlbedoTexture; // one reference each; nothing here sets them
    GFXTexture* pNormalTexture;
    GFXColor oColor;
    Vector2 vUVOffset;
    Vector2 vUVScale;
    f32 fSoftness;
    f32 aHeightRange[4];
    f32 aSlopeRange[4];
    u16 iRelaxingIterations;
    Array<u32, 22> aAffectedChunks;
    TerrainMaskTable aMasks;
    String sName;
};

class TerrainVegetationLayer
{
public:
    enum Type : u8
    {
        kTypeGrass = 0,
        kTypeMesh = 1
    };
    enum Flag : u8
    {
        kFlagHidden = 0x02,
        kFlagReflected = 0x04,
        kFlagRefracted = 0x08
    };

    TerrainVegetationLayer();
    ~TerrainVegetationLayer();
    TerrainVegetationLayer(const TerrainVegetationLayer&) = delete;
    TerrainVegetationLayer& operator=(const TerrainVegetationLayer&) = delete;

    // Each holds one reference; the same one again changes no count.
    void SetGrassTexture(GFXTexture* texture);
    void SetMeshModel(ObjectModel* model);

    bool Save(File& file);
    // Resource names are looked up under packName; one that does not
    // resolve leaves the reference null.
    bool Load(File& file, u8 version, const String& packName);

    u8 iType;
    u8 iFlags;
    u8 iGrassTextureFilteringMode;
    GFXTexture* pGrassTexture;
    ObjectModel* pMeshModel;
    GFXColor oGrassColor;
    Vector2 vGrassSize; // width, height
    f32 fScaleRandomFactor;
    f32 fGrassViewDistance;
    f32 fGrassAlphaRef;
    f32 fGrassDensity;
    f32 aGrassSlopeRange[4];
    f32 fGrassWindAmplitude;
    f32 fGrassWindSpeed;
    Array<u32, 22> aAffectedChunks;
    TerrainMaskTable aMasks;
    f32 fGrassAlbedoMapMix;
    f32 fGrassLightMapMix;
    f32 aGrassHeightRange[4];
    u32 iMaxVisibleInstances;
    Array<GFXEntityAnchor, 22> aVisibleInstances; // far to near, every frame
    String sName;
};

class TerrainRoadLayer
{
public:
    enum Flag : u8
    {
        kFlagHidden = 0x02
    };

    TerrainRoadLayer();
    ~TerrainRoadLayer();
    TerrainRoadLayer(const TerrainRoadLayer&) = delete;
    TerrainRoadLayer& operator=(const TerrainRoadLayer&) = delete;

    bool Save(File& file);
    bool Load(File& file, u8 version);

    u8 iKind;
    u8 iFlags;
    String sFirstMapName;
    String sSecondMapName;
    GFXTexture* pFirstTexture; // nothing here sets them
    GFXTexture* pSecondTexture;
    GFXColor oColor;
    f32 fRoadValue;
    f32 fInnerWidth;
    f32 fOuterWidth;
    Array<Curve3, 22> aCurves; // every curve Catmull-Rom
    Array<u32, 22> aAffectedChunks;
    String sName;
};

} // namespace EngineCore
} // namespace Halvane
