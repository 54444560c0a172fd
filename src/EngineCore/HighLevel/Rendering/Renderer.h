// The main renderer: draws one frame of a scene into the graphics device's
// current render target (render maps, reflections, the camera pass of the
// scene's active camera, then the HUD, mask and fade). One camera pass
// collects the visible objects into display lists, sorts their mesh subsets
// into opaque and transparent records and draws them.
//
// The kernel owns the one Renderer (created once the device is up). Its
// pieces live in several files: Renderer.cpp (construction, managers,
// internal resources), Renderer_Frame.cpp (frame, camera pass, camera
// set-up), Renderer_DisplayLists.cpp (lists and sort records),
// Renderer_Shapes.cpp (shape drawing, lights, projectors), Renderer_Sky.cpp
// (sky, background, fog, mask, curves, effect objects), Renderer_Batching.cpp
// (batch buffers), Renderer_PostEffects.cpp (render maps, shadows and
// full-screen effects set-up), Renderer_Terrain.cpp (terrain), Renderer_Ocean.cpp
// (the ocean surface).
// Main thread only.
#pragma once

#include "EngineCore/HighLevel/Rendering/RendererOcclusionManager.h"
#include "EngineCore/HighLevel/Rendering/RendererReflectionManager.h"
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"
#include "EngineCore/HighLevel/Rendering/RendererHUDManager.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace Halvane {
namespace EngineCore {

class GFXCurve;
class GFXDevice;
class GFXIndexBuffer;
class GFXMaterial;
class GFXMesh;
class GFXMeshInstance;
class GFXMeshSubset;
class GFXRenderTarget;
class HUDTree;
class MOVMovie;
class Object;
class Renderer;
class RendererEditionManager;
class RendererEffectManager;
class Scene;
class Transform;
struct Box;

// The sort record of one mesh subset of a camera pass; particle emitters and
// polygon trails use the same record (their running instance in pInstance).
// Records point to objects, materials and instances they do not hold: they
// are valid during their camera pass only.
struct RenderInfo
{
    enum Flag : u8
    {
        kFlagBatchable = 0x2,
        kFlagColorStream = 0x4 // the mesh instance gives the subset a colour stream
    };

    u8 iFlags;
    u8 iVertexFormat;  // GFXVertexBuffer format of the subset's vertices
    u16 iPriority;     // material priority 0-255; 256 for occluders in the opaque list
    Object* pObject;
    GFXMaterial* pMaterial;
    void* pInstance;   // GFXMeshInstance*, or the emitter / trail instance
    u32 iSubset;
    f32 fSqrDistance;  // camera to the object's bounding sphere centre
    f32 fScreenSize;
    f32 fFade;         // the object's distance-clipping fade factor

    GFXMeshInstance* GetMeshInstance() const { return (GFXMeshInstance*)pInstance; }
};

// qsort comparisons of two RenderInfo records (-1, 0, 1).
// Priority descending, squared distance ascending, object, subset.
int RenderInfo_SortFunc(const void* a, const void* b);
// Priority descending, material, then as RenderInfo_SortFunc.
int RenderInfo_SortFunc_FirstByMaterial(const void* a, const void* b);
// Priority descending, squared distance descending (far first), object, subset.
int RenderInfoWithAlpha_SortFunc(const void* a, const void* b);
// Priority descending, then object (no distance).
int RenderInfo_SortFunc_Particles(const void* a, const void* b);
int RenderInfo_SortFunc_Trails(const void* a, const void* b);

class Renderer
{
public:
    enum DisplayMode
    {
        kDisplayModeNormal = 0,
        kDisplayModeEditionWireframe = 1,
        kDisplayModeEditionSolid = 2,
        kDisplayModeNoHelpers = 3
    };
    struct CurveInfo
    {
        Object* pObject;
        GFXCurve* pCurve;
    };
    static constexpr u32 kLightSlotCount = 32;

    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // --- Frame (Renderer_Frame.cpp) --------------------------------------------
    // One frame of scene (may be null: clear, HUD, mask and fade only). False
    // only when nothing could start (shutdown pending, no or empty target).
    bool Draw(Scene* scene, bool clear);
    // One camera pass with an optional world-space clip plane.
    bool Draw(Object* camera, const Plane* clipPlane);
    bool SetupCamera(Object* camera, const Plane* clipPlane);
    // The ratio a camera pass into target projects with: its viewport's
    // height over its width in pixels. False for an empty target or a
    // viewport narrower than a thousandth of the target.
    static bool GetViewportAspect(const GFXRenderTarget* target, f32& aspect);
    bool DrawOverlayMovie(MOVMovie* movie);
    void SetDefaultClearColor(GFXColor color) { m_oDefaultClearColor = color; }
    GFXColor GetDefaultClearColor() const { return m_oDefaultClearColor; }
    void SetDisplayMode(DisplayMode mode) { m_eDisplayMode = mode; }
    DisplayMode GetDisplayMode() const { return m_eDisplayMode; }
    bool IsInFrustum(const Object* object) const;
    const Frustum& GetFrustum() const { return m_oFrustum; }
    Scene* GetCurrentScene() const { return m_pCurrentScene; }
    GFXDevice* GetDevice() const { return m_pDevice; }

    RendererEffectManager* GetEffectManager() const { return m_pEffectManager; }
    RendererHUDManager* GetHUDManager() { return &m_oHUDManager; }
    RendererShadowManager* GetShadowManager() { return &m_oShadowManager; }
    RendererReflectionManager* GetReflectionManager() { return &m_oReflectionManager; }
    RendererOcclusionManager* GetOcclusionManager() { return &m_oOcclusionManager; }
    // Made with the renderer in editor mode only (null in the player).
    RendererEditionManager* GetEditionManager() const { return m_pEditionManager; }

    // --- Editor helpers (Renderer_Edition.cpp) --------------------------------------
    // Construction and destruction make and drop the edition manager (editor
    // mode only).
    void CreateEditionManager();
    void DestroyEditionManager();
    // The edition manager's helpers for camera, when the scene and the
    // renderer both have an edition manager.
    void DrawEditionHelpers(Object* camera);
    // The edition manager's grid, under the same conditions.
    void DrawEditionGrid();
    // Every subset of object's mesh with its global matrix through one shared
    // material: emissive colour (diffuse black), or with colorAsDiffuse the
    // diffuse colour (emissive black), ambient 0x808080FF, opacity the
    // colour's alpha, depth writes as asked; with colorBuffer a pre-lit
    // receiver whose colours come from colors (or the instance's own colour
    // buffer of the subset). Level of detail from the screen size (halved
    // with halfSizeLevel); each subset drawn with (wireframe, false, 15, the
    // instance's opacity, depthOffset, 1).
    bool DrawShapeObjectGeometry(Object* camera, Object* object, GFXColor color, bool wireframe, bool colorBuffer,
                                 bool colorAsDiffuse, bool halfSizeLevel, bool depthWrite, float depthOffset,
                                 GFXVertexBuffer* colors);
    // The edition views' light: the device's lights replaced by one grey
    // directional light along the camera's facing.
    void UseEditionLight(Object* camera);
    // The shape pass of the edition display modes: every listed shape drawn
    // flat in its edition layer's colour (wireframe, or solid and lit from
    // the camera).
    void DrawEditionShapeObjects(Object* camera);

    // Per-frame switches, cleared at the start of every frame; the reflection
    // pass sets them while it draws.
    bool bReflectionPass = false;
    bool bRefractionPass = false;
    bool bFogSetByCaller = false;
    bool bHeightFog = false;
    f32 fHeightFogValue = 0.0f;
    // Off: every subset is drawn on its own (benchmarks compare both).
    bool bBatchingEnabled = true;

    // --- Display lists (Renderer_DisplayLists.cpp) -------------------------------
    bool SetupDisplayLists(Object* camera, bool mainPass);
    bool SortShapeObjects(Object* camera);
    bool IsInFrustum(const GFXMeshSubset* subset, const Transform& transform) const;
    // The distance-clipping fade of the first object up the parent chain
    // with the distance-clipping flag, else 1.
    static f32 ComputeFadeFactor(const Object* object);
    // Some object up the parent chain clips by distance with a fade below
    // 0.000001.
    static bool IsFadedOut(const Object* object);
    // Whether a subset drawn with material (never null) from instance is
    // transparent at the given fade.
    static bool IsSubsetTransparent(const GFXMaterial* material, const GFXMeshInstance* instance, u32 subset,
                                    f32 fade);
    // Whether a subset of vertexCount vertices in vertexFormat can be merged
    // into a batch.
    bool IsSubsetBatchable(const GFXMaterial* material, const GFXMeshInstance* instance, u32 subset,
                           u32 vertexCount, u32 vertexFormat, f32 fade) const;

    const Array<Object*>& GetShapeList() const { return m_aShapeObjects; }
    const Array<Object*>& GetSfxList() const { return m_aSfxObjects; }
    const Array<Object*>& GetLightList() const { return m_aLightObjects; }
    const Array<f32>& GetLightFadeList() const { return m_aLightFades; }
    const Array<Object*>& GetProjectorList() const { return m_aProjectorObjects; }
    const Array<f32>& GetProjectorFadeList() const { return m_aProjectorFades; }
    const Array<RenderInfo>& GetOpaqueList() const { return m_aOpaqueList; }
    const Array<RenderInfo>& GetTransparentList() const { return m_aTransparentList; }
    const Array<RenderInfo>& GetParticleList() const { return m_aParticleList; }
    const Array<RenderInfo>& GetTrailList() const { return m_aTrailList; }
    const Array<CurveInfo>& GetCurveList() const { return m_aCurveList; }

    // --- Shapes (Renderer_Shapes.cpp) ---------------------------------------------
    bool DrawShapeObjects(Object* camera, bool mainPass);
    bool SetupModelMatrix(Object* camera, Object* object, GFXMeshInstance* instance);
    bool SetupSkinning(const GFXMesh* mesh, const GFXMeshInstance* instance, const GFXMeshSubset* subset);
    // Fill the light slots for one subset and hand them to the device; the
    // number of slots used.
    u32 SetupLighting(Object* object, GFXMeshSubset* subset);
    u32 SetupLighting(const Box& box);
    // Whether any projector was added.
    bool SetupProjectors(Object* object, GFXMeshSubset* subset);
    bool SetupProjectors(const Box& box);
    const GFXLight& GetLightSlot(u32 i) const { return m_aLightSlots[i]; }
    u32 GetUsedLightSlotCount() const { return m_iUsedLightSlots; }
    // Draw calls of shapes (single subsets and batches) since the last reset.
    u32 iShapeDrawCount = 0;

    // --- Sky, background, fog, mask, curves, effects (Renderer_Sky.cpp) -----------
    bool DrawBackgroundTexture();
    void DrawSkyBox(Object* camera);
    void SetupFog(Object* camera);
    void DrawCurves(Object* camera, bool mainPass);
    void DrawSfxObjects(Object* camera, bool mainPass);
    void SortSfxObjects(Object* camera);
    bool DrawMask();

    // --- Render maps, shadows, full-screen effects (Renderer_PostEffects.cpp) -----
    bool PrepareRenderMaps();
    bool PrepareShadows(Object* camera);
    bool PrepareFSFX(Object* camera);
    // Switches every full-screen effect of target on or off from the scene
    // and camera settings (all off without a scene) and sets the parameters
    // of those switched on, in the fixed order; then readies the target.
    static void SetupFSFXSwitches(GFXRenderTarget* target, const Scene* scene, const Object* camera);

    // --- Terrain (Renderer_Terrain.cpp) and ocean ----------------------------------
    // The terrain's ground: its baked chunks (DrawTerrainBase_BakedLayers).
    bool DrawTerrainBase(Object* camera, bool mainPass);
    bool DrawTerrainBase_BakedLayers(Object* camera, bool mainPass);
    bool DrawTerrainRoads(Object* camera, bool mainPass);
    bool DrawTerrainVegetation(Object* camera, bool mainPass);
    // The scene's ocean surface (Renderer_Ocean.cpp); left out of the
    // reflection and refraction passes.
    bool DrawOcean(Object* camera, bool mainPass);

    // --- Batching (Renderer_Batching.cpp) -------------------------------------------
    bool CreateBatchingBuffers();
    void DestroyBatchingBuffers();
    // The batch buffer format a subset of sourceFormat goes into (with or
    // without a separate colour stream); kVertexFormatNone when it cannot.
    static u32 GetBatchVertexFormat(u32 sourceFormat, bool colorStream);
    static bool IsBatchableVertexFormat(u32 format);
    // Appends a subset (vertices, indices or null, colour stream or null)
    // transformed by the device's model matrix; false when the batch should
    // be drawn now.
    bool AddToCurrentBatch(GFXVertexBuffer* vb, GFXIndexBuffer* ib, GFXVertexBuffer* colors);
    void ClearCurrentBatch();
    bool IsBatchInProgress() const { return m_pCurrentBatchVB != nullptr; }
    GFXVertexBuffer* GetCurrentBatchVB() const { return m_pCurrentBatchVB; }
    GFXIndexBuffer* GetCurrentBatchIB() const { return m_pCurrentBatchIB; }

    // --- Internal resources (Renderer.cpp) -----------------------------------------
    bool CreateInternalResources();
    void DestroyInternalResources();
    GFXMaterial* GetDefaultMaterial() const { return m_pDefaultMaterial; }
    GFXMaterial* GetOutlineMaterial() const { return m_pOutlineMaterial; }

private:
    // Draws one sorted list (opaque or transparent) of the shape pass.
    void DrawRenderInfoList(Object* camera, const Array<RenderInfo>& list, bool transparent, bool mainPass,
                            bool& queriesSubmitted);
    void DrawRecord(Object* camera, const RenderInfo& info, bool transparent, bool asBatch, bool withColors);
    void LoadSubsetOverrides(const GFXMeshInstance* instance, u32 subset, const GFXMaterial* material,
                             const RenderInfo& info, bool hasTangents);
    bool MayBatchWith(const RenderInfo& a, const RenderInfo& b, bool transparent) const;
    // Fills the next light slot from a point or directional light and hands
    // it to the device.
    void UseLightSlot(Object* lightObject, GFXColor color);

public:
    // --- Data (in this order: device, scene, managers, frustum, resources,
    // lists, batching, display mode, light slots, clear colour) ---------------------
    GFXDevice* m_pDevice;
    Scene* m_pCurrentScene;

    RendererEffectManager* m_pEffectManager;
    RendererEditionManager* m_pEditionManager = nullptr;
    RendererShadowManager m_oShadowManager;
    RendererReflectionManager m_oReflectionManager;
    RendererHUDManager m_oHUDManager;
    RendererOcclusionManager m_oOcclusionManager;

    Frustum m_oFrustum;

    // Temporary resources of the resource factory (held).
    GFXMaterial* m_pDefaultMaterial; // magenta emissive, for subsets without a material
    GFXMaterial* m_pOutlineMaterial;
    GFXMaterial* m_pGeometryMaterial;
    GFXMaterial* m_pTerrainMaterial;
    GFXMesh* m_pSkyBoxMesh;          // a cube of size 10, six subsets
    GFXMaterial* m_pSkyBoxMaterial;
    GFXMaterial* m_pOceanMaterial;

    Array<Object*> m_aShapeObjects;
    Array<Object*> m_aSfxObjects;
    Array<Object*> m_aLightObjects;
    Array<f32> m_aLightFades;
    Array<Object*> m_aProjectorObjects;
    Array<f32> m_aProjectorFades;
    Array<RenderInfo> m_aOpaqueList;
    Array<RenderInfo> m_aTransparentList;
    Array<RenderInfo> m_aParticleList;
    Array<RenderInfo> m_aTrailList;
    Array<CurveInfo> m_aCurveList;

    // Batching: capacities in vertices and indices, the largest batchable
    // subset (also the vertex reserve unit) and the index reserve unit.
    u32 m_iBatchVertexCapacity;
    u32 m_iBatchIndexCapacity;
    u32 m_iBatchMaxSubsetVertices;
    u32 m_iBatchIndexReserve;
    GFXIndexBuffer* m_pBatchIB;
    // By vertex format number (only 1, 15, 17 and 18 are made).
    GFXVertexBuffer* m_apBatchVB[GFXVertexBuffer::kVertexFormatCount];
    // The open batch (null when none is in progress).
    GFXVertexBuffer* m_pCurrentBatchVB;
    GFXIndexBuffer* m_pCurrentBatchIB;

    DisplayMode m_eDisplayMode;
    GFXLight m_aLightSlots[kLightSlotCount];
    u32 m_iUsedLightSlots;
    GFXColor m_oDefaultClearColor;
};

} // namespace EngineCore
} // namespace Halvane
