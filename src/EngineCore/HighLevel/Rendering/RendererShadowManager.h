// Dynamic shadows of a renderer's main camera pass: shadow maps (16-bit depth
// textures) rendered from each shadow-casting light, then every receiver
// drawn once more with the maps bound, which darkens what the maps hide
// from the light.
//
// Methods, chosen per light and per frame:
// - cascaded maps (CSM) for directional lights when the device can do them
//   and the game wants them: the camera's depth range is cut into up to four
//   slices, each with an orthographic map fitted around it;
// - otherwise one perspective map for a directional light, warped by a
//   trapezoidal transform when the light is more than 25 degrees off the
//   viewing direction (TSM);
// - six 90-degree perspective maps, one per cube face, for point lights
//   (PSM).
// Soft shadows render the receivers' shadow terms into a half-size buffer,
// blur it and lay it over the frame.
//
// The renderer drives it from the main pass only: Reset and the three scene
// settings before the display lists, the lights, casters and receivers while
// they are built, then EnableNormalAttenuation and Draw after the opaque
// objects and the ocean. Everything needs the device's shadow-map and
// hardware-rendering capabilities: the GLES2 device has no shadow maps, so
// there Draw returns false at once, leaving the device as it was; the
// settings are stored all the same. Main thread only.
//
// Files: RendererShadowManager.cpp (settings, method choice, buffers,
// sources, Draw), RendererShadowManager_Maps.cpp (cascades, trapezoid and
// point-light faces), RendererShadowManager_Objects.cpp (casters, receivers,
// soft shadows).
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Clipper.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class GFXDevice;
class GFXMaterial;
class GFXTexture;
class Object;
class Renderer;
struct RenderInfo;

// The line through (x1, y1)-(x2, y2) against the line through (x3, y3)-(x4,
// y4), by slopes and intercepts (a vertical line gets the slope 1e10).
void Intersect_Lines(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float& x,
                     float& y);
// The line p1-p2 against the line p3-p4 by the determinant; (0, 0) and a
// warning for (nearly) parallel lines.
void INTERSECT(float result[2], const float p1[2], const float p2[2], const float p3[2], const float p4[2]);

class RendererShadowManager
{
public:
    static const u32 kSplitCount = 4;
    // Receiver render-info keys: candidate index << 16 | subset index.
    static u32 MakeReceiverKey(u32 receiver, u32 subset) { return receiver << 16 | (subset & 0xFFFF); }

    // One shadow map set: of a directional light, or of one cube face of a
    // point light.
    struct ShadowSource
    {
        enum Type : u8
        {
            kTypePointFace = 1,
            kTypeDirectional = 2
        };

        ShadowSource();

        u8 iType;
        u8 iSplitCount;
        // Whether this source's map is warped by the trapezoid: its casters
        // are drawn with the matching depth offset and culling, whatever
        // source computed its matrices last.
        bool bTrapezoid;
        f32 fRange;
        Vector3 vPosition;     // world
        Vector3 vViewPosition; // camera view space (point lights)
        Quaternion qRotation;  // world (a face: the light's turned by the face)
        Vector3 vDirection;    // world
        Vector3 vViewDirection; // camera view space, normalised (directional)
        Matrix44 aLightView[kSplitCount];
        Matrix44 aLightProjection[kSplitCount];
        Matrix44 aShadowMatrix[kSplitCount]; // bias x projection x view
        Matrix44 mTrapezoid;
        Frustum aLightFrustum[kSplitCount];
        Frustum aViewFrustum[kSplitCount];       // the camera slice of a split
        Vector3 aViewFrustumPoints[kSplitCount][8];
        Box aViewFrustumBox[kSplitCount];
        f32 aSplitDistance[kSplitCount];
        f32 fNear;
        f32 fFar;
        Frustum oCascadedFrustum; // the camera frustum over [fNear, fFar]
        Array<u32> aReceiverKeys;
        Array<Object*> aCasters;
    };

    RendererShadowManager();
    ~RendererShadowManager();
    RendererShadowManager(const RendererShadowManager&) = delete;
    RendererShadowManager& operator=(const RendererShadowManager&) = delete;

    // --- Settings (take effect at the next Draw) -------------------------------
    void SetShadowMapSize(u16 size) { m_iRequestedMapSize = size < 128 ? 128 : size; }
    void SetShadowCascadeCount(u16 count)
    {
        m_iRequestedCascadeCount = (u8)(count == 0 ? 1 : (count > 4 ? 4 : count));
    }
    void SetShadowPCFSampleCount(u16 count) { m_iPCFSampleCount = (u8)(count > 7 ? 8 : (count >= 4 ? 4 : 0)); }
    void EnableSoftShadows(bool on) { m_bSoftWanted = on; }
    void EnableCascadedShadows(bool on) { m_bCascadesWanted = on; }
    void EnableFixedResolution(bool on) { m_bFixedResolution = on; }
    void EnableNormalAttenuation(bool on) { m_bNormalAttenuation = on; }
    // Cleared by the shadow quality option's 0, set by its other values.
    void EnableDynamicShadows(bool on) { m_bEnabled = on; }

    bool IsEnabled() const { return m_bEnabled; }
    // The client's shadows-off byte: set while the application's shadow
    // level is 0. It is kept for the client; drawing goes by the enabled
    // switch alone.
    void SetShadowsOff(bool off) { m_bShadowsOff = off ? 1 : 0; }
    bool AreShadowsOff() const { return m_bShadowsOff != 0; }
    u16 GetRequestedMapSize() const { return m_iRequestedMapSize; }
    u16 GetMapSize() const { return m_iMapSize; }
    u8 GetRequestedCascadeCount() const { return m_iRequestedCascadeCount; }
    u8 GetCascadeCount() const { return m_iCascadeCount; }
    u8 GetPCFSampleCount() const { return m_iPCFSampleCount; }
    bool AreSoftShadowsWanted() const { return m_bSoftWanted; }
    bool AreCascadesWanted() const { return m_bCascadesWanted; }
    bool IsFixedResolution() const { return m_bFixedResolution; }
    bool IsNormalAttenuation() const { return m_bNormalAttenuation; }
    bool AreCascadesInUse() const { return m_bCascadesInUse; }
    bool IsTrapezoidInUse() const { return m_bTrapezoidInUse; }
    bool AreSoftShadowsInUse() const { return m_bSoftInUse; }
    bool CanDoCascades() const { return m_bCanDoCascades; }
    bool CanDoSoftShadows() const { return m_bCanDoSoftShadows; }

    // --- Frame -------------------------------------------------------------------
    // Binds the manager and makes the caster material; whether it exists.
    bool SetRenderer(Renderer* renderer);
    // Empties the lists of the frame (keeping their storage), no source.
    void Reset();
    bool Draw(Object* camera);
    bool BuildShadowLightList() const { return aShadowLights.GetCount() != 0; }

    // The three scene settings and the three lists the renderer fills.
    f32 fMinCasterScreenSize;
    f32 fMaxDistance;
    f32 fFadeDistance;
    Array<Object*> aShadowLights;
    Array<Object*> aCasterCandidates;
    Array<Object*> aReceiverCandidates;

    // --- Steps of Draw (public for the renderer's tests) -------------------------
    bool CheckCapabilities();
    bool SetupBestShadowingMethod();
    bool SetupShadowBuffers();
    bool CreateShadowBuffers();
    bool CreateShadowBuffer(u8 unused, u8 split);
    void DestroyShadowBuffers();
    void DestroyShadowBuffer(u8 unused, u8 split);
    bool CreateShadowCasterMaterial();
    void DestroyShadowCasterMaterial();
    bool SetupSoftShadowTextures();
    bool CreateSoftShadowTextures();
    bool AdjustSoftShadowTextureSize();
    void DestroySoftShadowTextures();
    bool PrepareShadowSources();

    // Cascades (RendererShadowManager_Maps.cpp).
    bool CSM_Prepare(u8 source);
    bool CSM_Draw(u8 source);
    void CSM_ComputeViewFrustumNearFar(u8 source);
    void CSM_ComputeSplitDistances(u8 source);
    void CSM_ComputeViewFrustum(u8 source, u8 split);
    void CSM_ComputeViewFrustumPoints(u8 source, u8 split);
    void ComputeViewFrustumBoundingBox(u8 source, u8 split);
    bool CSM_ComputeLightMatrices(u8 source, u8 split);
    // Trapezoid and point-light faces.
    bool TSM_Prepare(u8 source);
    bool TSM_Draw(u8 source);
    bool PSM_Prepare(u8 source) { return TSM_Prepare(source); }
    bool PSM_Draw(u8 source) { return TSM_Draw(source); }
    bool TSM_ComputeLightMatrices(u8 source);
    void TSM_ComputeViewFrustumPoints(u8 source);
    // False (and nothing written) when the trapezoid degenerates.
    bool TSM_ComputeLightTrapezoidalMatrix(u8 source, Object* camera);
    bool TSM_ComputeLightPostPerspectiveTrapezoidal(u8 source, Object* camera, Vector3& b1, Vector3& b2,
                                                    Vector3& t3, Vector3& t4);

    // Casters and receivers (RendererShadowManager_Objects.cpp).
    bool IsShadowInsideFrustum(u8 source, Object* object);
    bool BuildShadowCasterList(u8 source);
    bool ComputeShadowCastersBoundingBox(u8 source);
    bool ComputeShadowReceiversBoundingBox();
    bool BuildShadowReceiversRenderInfos();
    bool DrawShadowCasters(u8 source, u8 split);
    bool DrawShadowCaster(u8 source, u8 split, Object* object);
    bool DrawShadows(u8 source) { return DrawShadowReceivers(source); }
    bool DrawShadowReceivers(u8 source);
    bool DrawShadowReceiver(u8 source, u32 key, bool soft, bool depthOnly);
    bool PrepareSoftShadows();
    bool ApplySoftShadows();

    // --- State (read by tests) ---------------------------------------------------
    u32 GetSourceCount() const { return m_iSourceCount; }
    u32 GetSourceCapacity() const { return m_aSources.GetCount(); }
    ShadowSource& GetSource(u32 i) { return m_aSources[i]; }
    const ShadowSource& GetSource(u32 i) const { return m_aSources[i]; }
    GFXTexture* GetShadowMap(u32 split) const { return split < kSplitCount ? m_apMaps[split] : nullptr; }
    u32 GetShadowMapRTT(u32 split) const { return split < kSplitCount ? m_aMapRTT[split] : 0; }
    GFXTexture* GetSoftShadowTexture(u32 i) const { return i < 3 ? m_apSoft[i] : nullptr; }
    GFXMaterial* GetCasterMaterial() const { return m_pCasterMaterial; }
    const Box& GetCastersBox() const { return m_oCastersBox; }
    const Box& GetReceiversBox() const { return m_oReceiversBox; }
    const IntegerHashTable<RenderInfo>& GetReceiverRenderInfos() const;
    Object* GetCamera() const { return m_pCamera; }
    void SetCamera(Object* camera) { m_pCamera = camera; }
    // The bias matrix: [-1, 1] to [0, 1] on the three axes.
    const Matrix44& GetBiasMatrix() const { return m_mBias; }
    // Sources are grown to at least count (never shrunk).
    bool ReserveSources(u32 count);
    void SetSourceCount(u32 count) { m_iSourceCount = count; }
    void SetCascadesInUse(bool on) { m_bCascadesInUse = on; }
    void SetMapSize(u16 size) { m_iMapSize = size; }
    void SetCascadeCount(u8 count) { m_iCascadeCount = count; }

private:
    GFXDevice* GetDevice() const;
    void UseSoftBuffer(bool active);

    Renderer* m_pRenderer;
    GFXMaterial* m_pCasterMaterial;
    GFXTexture* m_apMaps[kSplitCount];
    u32 m_aMapRTT[kSplitCount];
    GFXTexture* m_apSoft[3]; // colour A, colour B, shared depth
    u32 m_aSoftRTT[2];       // over (A, depth) and (B, depth)
    Object* m_pCamera;
    // Held by pointer so that RenderInfo stays an incomplete type here.
    IntegerHashTable<RenderInfo>* m_pReceiverInfos;
    Array<ShadowSource> m_aSources;
    u32 m_iSourceCount;
    Matrix44 m_mBias;
    Box m_oCastersBox;
    Box m_oReceiversBox;
    Clipper m_oClipper;
    Clipper::Polygon m_aPolygonIn;
    Clipper::Polygon m_aPolygonOut;

    bool m_bEnabled;
    u8 m_bShadowsOff = 0;
    bool m_bCanDoCascades;
    bool m_bCanDoSoftShadows;
    bool m_bCascadesWanted;
    bool m_bSoftWanted;
    bool m_bTrapezoidInUse;
    bool m_bCascadesInUse;
    bool m_bCastersInTexture;
    bool m_bSoftInUse;
    bool m_bFixedResolution;
    u8 m_iCascadeCount;
    u8 m_iPCFSampleCount;
    u16 m_iMapSize;
    u16 m_iRequestedMapSize;
    u8 m_iRequestedCascadeCount;
    bool m_bNormalAttenuation;
};

} // namespace EngineCore
} // namespace Halvane
