// The editor-side state of one scene: selections (objects, navigation nodes,
// terrain elements), what lies under the mouse ray, the manipulation tools
// and their constraints, the display and selection filters, the editor
// layers that group the scene's objects, and the settings the authoring tool
// keeps with the scene (grid, measure, paint brush, light-map baking). A
// scene owns one only in editor mode; the scene file's edition section
// stores it.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Core/Sphere.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexV1N1T2.h"

namespace Halvane {
namespace EngineCore {

class File;
namespace EditionDetail {
class Reader;
}
class GFXMaterial;
class GFXMesh;
class GFXVertexBuffer;
class Object;
class Scene;

class SceneEditionManager
{
public:
    enum ToolMode : u32
    {
        kToolModeNone = 0,
        kToolModeTranslation = 1,
        kToolModeRotation = 2,
        kToolModeScaling = 3
    };
    enum ToolOption : u32
    {
        kToolOptionNone = 0,
        kToolOptionGravity = 1
    };
    enum GroupMode : u32
    {
        kGroupModeWhole = 0,
        kGroupModeMembers = 1
    };
    enum SelectionMode : u32
    {
        kSelectionModeSingle = 0,
        kSelectionModeRectangle = 1
    };
    // What selecting and picking act on.
    enum SelectionFilter : u32
    {
        kSelectionFilterAll = 0,
        kSelectionFilterCameras = 1,
        kSelectionFilterGroups = 2,
        kSelectionFilterLights = 3,
        kSelectionFilterSfx = 4,
        kSelectionFilterShapes = 5,
        kSelectionFilterSensors = 6,
        kSelectionFilterOccluders = 7,
        kSelectionFilterNavigationNodes = 10,
        kSelectionFilterTerrainChunks = 12,
        kSelectionFilterTerrainRoadPoints = 13,
        kSelectionFilterFaces = 14,
        kSelectionFilterProjectors = 15
    };
    enum SelectionPattern : u32
    {
        kPatternNone = 0,
        kPatternOne = 1,
        kPatternGroupAndMembers = 2,
        kPatternMany = 3,
        kPatternMainObjectSelected = 4,
        kPatternAnyGroup = 5
    };
    // Display filter bits: 0x1 objects without attributes, then the
    // attribute's type bit shifted left by one (0x2 cameras ... 0x400
    // projectors); the higher bits choose the editor's overlays.
    static const u32 kDisplayFilterNew = 0x2207FF;
    static const u32 kDisplayFilterCleared = 0x2607FF;
    static const u32 kDisplayFilterAxis = 0x200000;
    static const u8 kVersion = 8;
    static const u32 kNone = 0xFFFFFFFFu;

    struct Layer
    {
        String sName;
        u32 iColor;
        u32 iFlags; // bit 0 hidden, bit 1 frozen
        Array<Object*> aObjects;
    };
    enum LayerFlag : u32
    {
        kLayerHidden = 0x1,
        kLayerFrozen = 0x2
    };

    SceneEditionManager();
    ~SceneEditionManager();
    SceneEditionManager(const SceneEditionManager&) = delete;
    SceneEditionManager& operator=(const SceneEditionManager&) = delete;

    // --- Binding and plain settings ---------------------------------------------
    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    void SetMainObject(Object* o) { m_pMainObject = o; }
    Object* GetMainObject() const { return m_pMainObject; }
    Object* GetPreviewObject() const { return m_pPreviewObject; }
    Object* GetTemporaryPreviewObject() const { return m_pPreviewObject ? m_pTemporaryPreviewObject : nullptr; }
    void SetGroupMode(u32 m) { m_iGroupMode = m; }
    u32 GetGroupMode() const { return m_iGroupMode; }
    void SetSelectionMode(u32 m) { m_iSelectionMode = m; }
    u32 GetSelectionMode() const { return m_iSelectionMode; }
    u32 GetSelectionFilter() const { return m_iSelectionFilter; }
    void SetDisplayFilter(u32 f) { m_iDisplayFilter = f; }
    u32 GetDisplayFilter() const { return m_iDisplayFilter; }
    void AddDisplayFilter(u32 bits) { m_iDisplayFilter |= bits; }
    void RemoveDisplayFilter(u32 bits) { m_iDisplayFilter &= ~bits; }
    bool TestDisplayFilter(u32 bits) const { return (m_iDisplayFilter & bits) != 0; }
    void SetSelectionGrayed(bool b) { m_bSelectionGrayed = b ? 1 : 0; }
    bool IsSelectionGrayed() const { return m_bSelectionGrayed != 0; }
    void SetGridCellSize(f32 s) { m_fGridCellSize = s; }
    f32 GetGridCellSize() const { return m_fGridCellSize; }
    void SetGridCellCount(u32 n) { m_iGridCellCount = n; }
    u32 GetGridCellCount() const { return m_iGridCellCount; }
    void SetInfoBoxText(const String& t) { m_sInfoBoxText = t; }
    const String& GetInfoBoxText() const { return m_sInfoBoxText; }
    const Array<Object*>& GetCopyBuffer() const { return m_aCopyBuffer; }
    // Whether the editor shows the object (its visibility and the display
    // filter bits of its attribute kinds).
    bool TestObjectVisibility(const Object* object) const;

    // --- Light-map baking settings ------------------------------------------------
#define QOV_EDITION_SETTING(Name, T, member)                                                                           \
    void Set##Name(T v) { member = v; }                                                                                \
    T Get##Name() const { return member; }
#define QOV_EDITION_FLAG(Name, member)                                                                                 \
    void Set##Name(bool v) { member = v ? 1 : 0; }                                                                     \
    u8 Get##Name() const { return member; }
    QOV_EDITION_SETTING(PrelightingClipDistance, f32, m_fPrelightingClipDistance)
    QOV_EDITION_SETTING(PrelightingSkylightColor, u32, m_iPrelightingSkylightColor)
    QOV_EDITION_FLAG(PrelightingUseBackfaceRayCasting, m_bPrelightingUseBackfaceRayCasting)
    QOV_EDITION_FLAG(PrelightingUseAmbientOcclusion, m_bPrelightingUseAmbientOcclusion)
    QOV_EDITION_SETTING(PrelightingAmbientOcclusionQuality, u16, m_iPrelightingAmbientOcclusionQuality)
    QOV_EDITION_SETTING(PrelightingAmbientOcclusionSurfaceOffset, f32, m_fPrelightingAmbientOcclusionSurfaceOffset)
    QOV_EDITION_SETTING(PrelightingAmbientOcclusionAmount, f32, m_fPrelightingAmbientOcclusionAmount)
    QOV_EDITION_SETTING(PrelightingAmbientOcclusionDistance, f32, m_fPrelightingAmbientOcclusionDistance)
    QOV_EDITION_FLAG(PrelightingAmbientOcclusionUseDistanceAttenuation,
                     m_bPrelightingAmbientOcclusionUseDistanceAttenuation)
    QOV_EDITION_SETTING(PrelightingLightmapResolution, u8, m_iPrelightingLightmapResolution)
    QOV_EDITION_SETTING(PrelightingLightmapCompression, u8, m_iPrelightingLightmapCompression)
    QOV_EDITION_SETTING(PrelightingLightmapSubsampling, u8, m_iPrelightingLightmapSubsampling)
    QOV_EDITION_FLAG(PrelightingLightmapUseQuantizer, m_bPrelightingLightmapUseQuantizer)
    QOV_EDITION_SETTING(PrelightingLightmapQuantizerDecimals, u8, m_iPrelightingLightmapQuantizerDecimals)
    QOV_EDITION_FLAG(PrelightingLightmapUseBlur, m_bPrelightingLightmapUseBlur)
    QOV_EDITION_SETTING(PrelightingLightmapSurfaceOffset, f32, m_fPrelightingLightmapSurfaceOffset)
    QOV_EDITION_SETTING(TerrainPrelightingAmbientOcclusionAmount, f32, m_fTerrainPrelightingAmbientOcclusionAmount)
    QOV_EDITION_SETTING(TerrainPrelightingAmbientOcclusionDistance, f32, m_fTerrainPrelightingAmbientOcclusionDistance)
#undef QOV_EDITION_SETTING
#undef QOV_EDITION_FLAG

    // --- Layers ----------------------------------------------------------------------
    bool AddLayer(u16& index);
    // Not the default layer: its objects move to the default layer.
    void RemoveLayer(u16 index);
    void RemoveAllLayers();
    // Nothing unless both indices name layers.
    void SwapLayers(u16 a, u16 b);
    // 0xFFFF (or an index naming no layer) takes the object out of every list.
    bool SetObjectLayer(Object* object, u16 layer);
    u16 GetObjectLayer(Object* object) const;
    // Ignored for an index that names no layer.
    void SetDefaultLayer(u16 layer)
    {
        if (layer < m_aLayers.GetCount())
            m_iDefaultLayer = layer;
    }
    u16 GetDefaultLayer() const { return m_iDefaultLayer; }
    u16 GetLayerCount() const { return (u16)m_aLayers.GetCount(); }
    u32 GetLayerColor(u16 layer) const;
    bool SetLayerColor(u16 layer, u32 color);
    bool SetLayerName(u16 layer, const String& name);
    String GetLayerName(u16 layer) const;
    bool SetLayerHide(u16 layer, bool hide);
    bool SetLayerFreeze(u16 layer, bool freeze);
    bool GetLayerHide(u16 layer) const;
    bool GetLayerFreeze(u16 layer) const;
    u32 GetLayerObjectCount(u16 layer) const;
    // Null for a layer or object index out of range.
    Object* GetLayerObjectAt(u16 layer, u32 index) const;
    // The colour kept opaque and away from black and white.
    static u32 NormalizeLayerColor(u32 color);

    // --- Housekeeping ------------------------------------------------------------------
    void Clear();
    void BackupObjectSelection();
    void ClearObjectSelectionBackup();
    bool SetObjectAsToBeDeleted(Object* object);
    Object* RestoreLastToBeDeletedObject();
    void ReleaseToBeDeletedObjects();

    // --- Stored section body -------------------------------------------------------------
    bool Save(File& file) const;
    // Reads within the innermost open section (or the data); counts that do
    // not fit the bytes left stop the read (logged). True.
    bool Load(File& file);
    // The same over the size bytes at the cursor.
    bool Load(File& file, u32 size);

    // --- Object selection --------------------------------------------------------------------
    bool IsObjectSelected(Object* object) const;
    u32 GetSelectedObjectCount() const { return m_aSelectedObjects.GetCount(); }
    Object* GetSelectedObjectAt(u32 i) const { return m_aSelectedObjects[i]; }
    u32 SearchSelectedObjectCount(u32 typeMask) const;
    bool AreAllSelectedObjectsOfClass(u32 typeMask) const;
    Object* GetFirstSelectedObject(u32 typeMask, bool skipGrouped) const;
    Object* GetLastSelectedObject(u32 typeMask, bool skipGrouped) const;
    Object* GetNextSelectedObject(Object* current, u32 typeMask, bool skipGrouped);
    bool IsSelectionMatchingPattern(u32 pattern) const;
    void ToggleObjectSelection(Object* object);
    void SetGroupSelected(Object* group, bool select);
    void ClearObjectSelection(bool wholeScene);
    void RebuildObjectSelectionFromScene();
    // The scene lets go of object: it leaves the selection (its selected
    // flags cleared) and stops being the picked, main or face-selection
    // object, so that nothing here points at an object the scene no longer
    // holds. Called by the scene's removal.
    void ForgetObject(Object* object);

    // --- Terrain and navigation selections ----------------------------------------------------
    void SetTerrainChunkSelected(u32 chunk, bool select, bool allowDuplicate);
    void ToggleTerrainChunkSelection(u32 chunk);
    void SetTerrainRoadPointSelected(u32 code, bool select);
    void ToggleTerrainRoadPointSelection(u32 code);
    void SetTerrainModifierSelected(u32 index, bool select);
    void SetTerrainVegetationLayerSelected(u32 index, bool select);
    void SetTerrainMaterialLayerSelected(u32 index, bool select);
    void SetTerrainRoadLayerSelected(u32 index, bool select);
    void ClearTerrainChunkSelection() { m_aSelectedTerrainChunks.RemoveAll(false); }
    void ClearTerrainRoadPointSelection() { m_aSelectedTerrainRoadPoints.RemoveAll(false); }
    void ClearTerrainModifierSelection() { m_aSelectedTerrainModifiers.RemoveAll(false); }
    void ClearTerrainVegetationLayerSelection() { m_aSelectedTerrainVegetationLayers.RemoveAll(false); }
    void ClearTerrainMaterialLayerSelection() { m_aSelectedTerrainMaterialLayers.RemoveAll(false); }
    void ClearTerrainRoadLayerSelection() { m_aSelectedTerrainRoadLayers.RemoveAll(false); }
    void ClearNavigationNodeSelection();
    u32 GetSelectedNavigationNodeCount() const { return m_aSelectedNavigationNodes.GetCount(); }
    u32 GetSelectedNavigationNodeAt(u32 i) const { return m_aSelectedNavigationNodes[i]; }
    u32 GetSelectedTerrainChunkCount() const { return m_aSelectedTerrainChunks.GetCount(); }
    u32 GetSelectedTerrainChunkAt(u32 i) const { return m_aSelectedTerrainChunks[i]; }
    u32 GetSelectedTerrainRoadPointCount() const { return m_aSelectedTerrainRoadPoints.GetCount(); }
    u32 GetSelectedTerrainRoadPointAt(u32 i) const { return m_aSelectedTerrainRoadPoints[i]; }
    u32 GetSelectedTerrainModifierCount() const { return m_aSelectedTerrainModifiers.GetCount(); }
    u32 GetSelectedTerrainModifierAt(u32 i) const { return m_aSelectedTerrainModifiers[i]; }
    u32 GetSelectedTerrainVegetationLayerCount() const { return m_aSelectedTerrainVegetationLayers.GetCount(); }
    u32 GetSelectedTerrainVegetationLayerAt(u32 i) const { return m_aSelectedTerrainVegetationLayers[i]; }
    u32 GetSelectedTerrainMaterialLayerCount() const { return m_aSelectedTerrainMaterialLayers.GetCount(); }
    u32 GetSelectedTerrainMaterialLayerAt(u32 i) const { return m_aSelectedTerrainMaterialLayers[i]; }
    u32 GetSelectedTerrainRoadLayerCount() const { return m_aSelectedTerrainRoadLayers.GetCount(); }
    u32 GetSelectedTerrainRoadLayerAt(u32 i) const { return m_aSelectedTerrainRoadLayers[i]; }
    static u32 EncodeTerrainRoadPoint(u32 layer, u32 road, u32 point);
    static void DecodeTerrainRoadPoint(u32 code, u32& layer, u32& road, u32& point);
    u32 GetLastSelectedTerrainRoadPoint() const;
    Vector3 GetLastSelectedTerrainRoadPointPosition() const;
    Vector3 GetSelectedTerrainRoadPointPositionAt(u32 index) const;
    void DeleteSelectedTerrainRoadPoints();
    void SetSelectionFilter(u32 filter);

    // --- Mouse ray, picking, rectangle ---------------------------------------------------------
    void SetMouseRay(const Ray3& ray);
    const Ray3& GetMouseRay() const { return m_oMouseRay; }
    const Ray3& GetPreviousMouseRay() const { return m_oPreviousMouseRay; }
    void ComputePickedObject();
    Object* GetPickedObject() const { return m_pPickedObject; }
    const Vector3& GetPickedPoint() const { return m_vPickedPoint; }
    GFXMaterial* GetPickedMaterial() const { return m_pPickedMaterial; }
    u32 GetPickedMeshSubset() const { return m_iPickedMeshSubset; }
    u32 GetPickedMeshFace() const { return m_iPickedMeshFace; }
    u32 GetPickedTerrainChunk() const { return m_iPickedTerrainChunk; }
    u32 GetPickedTerrainRoadPoint() const { return m_iPickedTerrainRoadPoint; }
    void* GetPickedParticleSystem() const { return m_pPickedParticleSystem; }
    bool SearchCollidingObjectsInFrustum(u32 typeMask, const Ray3& ray, Array<Object*>& out) const;
    void SetRectangleSelectionStart(const Vector2& v) { m_vRectangleStart = v; }
    const Vector2& GetRectangleSelectionStart() const { return m_vRectangleStart; }
    void SetRectangleSelectionEnd(const Vector2& v) { m_vRectangleEnd = v; }
    const Vector2& GetRectangleSelectionEnd() const { return m_vRectangleEnd; }
    void ToggleInRectangleSelection();
    bool ComputeSelectionBoundingSphere(Sphere& out) const;
    // The point through the camera's view-projection with the perspective
    // divide: x, y in projected coordinates, z the projected depth.
    static Vector3 ProjectPoint(const Object* camera, const Vector3& point);

    // --- Tools ---------------------------------------------------------------------------------------
    void SetToolMode(u32 mode);
    u32 GetToolMode() const { return m_iToolMode; }
    void SetToolOption(u32 option);
    u32 GetToolOption() const { return m_iToolOption; }
    u8 GetToolSelectedAxis() const { return m_iToolSelectedAxis; }
    f32 GetToolScale() const { return m_fToolScale; }
    void SetToolDisabled(bool d) { m_bToolDisabled = d ? 1 : 0; }
    bool IsToolDisabled() const { return m_bToolDisabled != 0; }
    void StartToolUsage() { m_bToolInUse = 1; }
    void StopToolUsage() { m_bToolInUse = 0; }
    bool IsToolInUse() const { return m_bToolInUse != 0; }
    void SetTranslationToolAxisMode(u32 m) { m_iTranslationAxisMode = m; }
    u32 GetTranslationToolAxisMode() const { return m_iTranslationAxisMode; }
    void SetTranslationToolSnapMode(u32 m) { m_iTranslationSnapMode = m; }
    u32 GetTranslationToolSnapMode() const { return m_iTranslationSnapMode; }
    void ResetToolConstraints(bool value);
    void UpdateToolConstraints(Object* object);
    void ComputeToolConstraints();
    bool IsAxisEnabled(u8 axis) const;
    void ComputeToolScale();
    void ComputeToolSelectedAxis();
    void ComputeToolAxisOnMouseRay();
    Vector3 ComputeTranslationVector(const Ray3& first, const Ray3& second) const;
    Vector3 ComputeGravityVector(const Ray3& first, const Ray3& second) const;
    Quaternion ComputeRotationQuaternion(const Ray3& first, const Ray3& second, const Vector3& unused) const;
    Vector3 ComputeScaleVector(const Ray3& first, const Ray3& second, const Vector3& direction) const;
    // The nine flags: translation X, Y, Z; rotation X, Y, Z; scaling X, Y, Z.
    bool GetAxisEnabledFlag(u32 i) const { return i < 9 && m_abAxisEnabled[i] != 0; }

    // Measure tool and paint brush: state for the host and the renderer.
    void SetMeasureMode(u32 m) { m_iMeasureMode = m; }
    u32 GetMeasureMode() const { return m_iMeasureMode; }
    void SetMeasureDistanceStart(const Vector3& v) { m_vMeasureStart = v; }
    const Vector3& GetMeasureDistanceStart() const { return m_vMeasureStart; }
    void SetMeasureDistanceEnd(const Vector3& v) { m_vMeasureEnd = v; }
    const Vector3& GetMeasureDistanceEnd() const { return m_vMeasureEnd; }
    void SetPaintMode(u32 m) { m_iPaintMode = m; }
    u32 GetPaintMode() const { return m_iPaintMode; }
    void SetPaintBrushSize(f32 s) { m_fPaintBrushSize = s; }
    f32 GetPaintBrushSize() const { return m_fPaintBrushSize; }
    void SetPaintBrushPosition(const Vector3& v) { m_vPaintBrushPosition = v; }
    const Vector3& GetPaintBrushPosition() const { return m_vPaintBrushPosition; }
    void SetPaintBrushNormal(const Vector3& v) { m_vPaintBrushNormal = v; }
    const Vector3& GetPaintBrushNormal() const { return m_vPaintBrushNormal; }
    void AddPaintBrushInnerCircleVertex(const Vector3& v) { m_aPaintBrushInner.Add(v); }
    void AddPaintBrushOuterCircleVertex(const Vector3& v) { m_aPaintBrushOuter.Add(v); }
    void ClearPaintBrushInnerCircleVertices() { m_aPaintBrushInner.RemoveAll(false); }
    void ClearPaintBrushOuterCircleVertices() { m_aPaintBrushOuter.RemoveAll(false); }
    u32 GetPaintBrushInnerCircleVertexCount() const { return m_aPaintBrushInner.GetCount(); }
    const Vector3& GetPaintBrushInnerCircleVertexAt(u32 i) const { return m_aPaintBrushInner[i]; }
    u32 GetPaintBrushOuterCircleVertexCount() const { return m_aPaintBrushOuter.GetCount(); }
    const Vector3& GetPaintBrushOuterCircleVertexAt(u32 i) const { return m_aPaintBrushOuter[i]; }
    GFXVertexBuffer* GetPaintBrushSplatVB() const { return m_pSplatVB; }
    // Empties the splat vertices (keeping their storage) and, when the scene
    // has a terrain, fills them with the brush quad around a of size b
    // (Terrain::ComputeSplatVertices); false without a terrain.
    bool ComputePaintBrushSplatVB(const Vector2& a, const Vector2& b, f32 value);
    const Array<GFXVertexV1N1T2, 0>& GetPaintBrushSplatVertices() const { return m_aSplatVertices; }

    // --- Faces of one shape ----------------------------------------------------------------------------
    // The shape whose faces are selected (null ends the face selection);
    // another shape empties the face list and gets a copy (the temporary
    // preview object) whose one-subset mesh holds the selected triangles.
    void SetTemporaryPreviewObject(Object* object);
    u32 GetSelectedFaceCount() const { return m_aSelectedFaces.GetCount(); }
    u32 GetSelectedFaceAt(u32 i) const { return m_aSelectedFaces[i]; }
    // Adds the face (a triangle of the picked subset) to the highlighted
    // copy, or takes it out again. Refused: another subset than the picked
    // one, a face past the subset's triangles, a full copy, or a subset whose
    // vertex format differs from the copy's.
    void ToggleObjectFaceSelection(u32 subset, u32 face);
    // Splits the picked subset of the preview object into two new persistent
    // meshes: the triangles not selected (rest) and the selected ones. True
    // when the selected mesh was made.
    bool ExplodeMeshFromSelection(GFXMesh** rest, GFXMesh** selected, const String& restName,
                                  const String& selectedName);

private:
    Layer* GetLayer(u16 index) { return index < m_aLayers.GetCount() ? &m_aLayers[index] : nullptr; }
    const Layer* GetLayer(u16 index) const { return index < m_aLayers.GetCount() ? &m_aLayers[index] : nullptr; }
    bool IsInFrozenLayer(Object* object) const;
    bool LoadBody(EditionDetail::Reader& r);
    // The target of the tools: the last selected object, else the last
    // selected road point (position in point); false when none.
    Object* GetToolTargetObject() const;
    bool GetToolTargetRoadPoint(Vector3& point) const;
    f32 GetCameraViewSizeFactor() const;
    bool PassesPickFilter(u32 attributeType) const;
    void ReleaseTemporaryPreviewObject();
    void ReleaseSplatVB();

    Scene* m_pScene;
    Object* m_pMainObject;
    Object* m_pPreviewObject;
    Object* m_pTemporaryPreviewObject;
    u32 m_iNextSelectedCursor;
    Array<Object*> m_aSelectedObjects;
    Array<Object*> m_aCopyBuffer;
    Array<Object*> m_aToBeDeleted;
    Array<u32> m_aSelectedNavigationNodes;
    Array<u32> m_aSelectedTerrainChunks;
    Array<u32> m_aSelectedTerrainModifiers;
    Array<u32> m_aSelectedTerrainVegetationLayers;
    Array<u32> m_aSelectedTerrainMaterialLayers;
    Array<u32> m_aSelectedTerrainRoadLayers;
    Array<u32> m_aSelectedTerrainRoadPoints;
    Array<u32> m_aSelectedFaces;
    Array<Layer> m_aLayers;
    u16 m_iDefaultLayer;
    Object* m_pPickedObject;
    GFXMaterial* m_pPickedMaterial;
    void* m_pPickedParticleSystem;
    Vector3 m_vPickedPoint;
    u32 m_iPickedMeshSubset;
    u32 m_iPickedMeshFace;
    u32 m_iPickedTerrainChunk;
    u32 m_iPickedTerrainRoadPoint;
    u32 m_iToolMode;
    u32 m_iToolOption;
    f32 m_fToolScale;
    u8 m_iToolSelectedAxis;
    Ray3 m_oMouseRay;
    Ray3 m_oPreviousMouseRay;
    u8 m_bToolDisabled;
    u8 m_bToolInUse;
    u8 m_abAxisEnabled[9];
    u32 m_iGroupMode;
    u32 m_iSelectionMode;
    u32 m_iSelectionFilter;
    u32 m_iDisplayFilter;
    u32 m_iTranslationAxisMode;
    u32 m_iTranslationSnapMode;
    Vector2 m_vRectangleStart;
    Vector2 m_vRectangleEnd;
    u32 m_iMeasureMode;
    Vector3 m_vMeasureStart;
    Vector3 m_vMeasureEnd;
    u32 m_iPaintMode;
    f32 m_fPaintBrushSize;
    Vector3 m_vPaintBrushPosition;
    Vector3 m_vPaintBrushNormal;
    Array<Vector3> m_aPaintBrushInner;
    Array<Vector3> m_aPaintBrushOuter;
    GFXVertexBuffer* m_pSplatVB;
    Array<GFXVertexV1N1T2, 0> m_aSplatVertices;
    u8 m_bSelectionGrayed;
    f32 m_fGridCellSize;
    u32 m_iGridCellCount;
    String m_sInfoBoxText;

    f32 m_fPrelightingClipDistance;
    u32 m_iPrelightingSkylightColor;
    u8 m_bPrelightingUseBackfaceRayCasting;
    u8 m_bPrelightingUseAmbientOcclusion;
    u16 m_iPrelightingAmbientOcclusionQuality;
    f32 m_fPrelightingAmbientOcclusionSurfaceOffset;
    f32 m_fPrelightingAmbientOcclusionAmount;
    f32 m_fPrelightingAmbientOcclusionDistance;
    u8 m_bPrelightingAmbientOcclusionUseDistanceAttenuation;
    u8 m_iPrelightingLightmapResolution;
    u8 m_iPrelightingLightmapCompression;
    u8 m_iPrelightingLightmapSubsampling;
    u8 m_bPrelightingLightmapUseQuantizer;
    u8 m_iPrelightingLightmapQuantizerDecimals;
    u8 m_bPrelightingLightmapUseBlur;
    f32 m_fPrelightingLightmapSurfaceOffset;
    f32 m_fTerrainPrelightingAmbientOcclusionAmount;
    f32 m_fTerrainPrelightingAmbientOcclusionDistance;
};

} // namespace EngineCore
} // namespace Halvane
