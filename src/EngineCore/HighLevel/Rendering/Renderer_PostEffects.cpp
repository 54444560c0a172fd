// The work around the main camera pass: the full-screen effect switches and
// parameters of the render target, the cameras that draw into render maps,
// and the dynamic-shadow candidates of the terrain.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXRenderTarget RT;

// The tolerances of the effect switches. A strength of 0 counts as off and 0.01 as on; kLarge
// plays the same part for the bloom threshold, where a value of 1 counts as off.
const f32 kSmall = 0.000001f;
const f32 kLarge = 0.999999f;

// Effect parameters from the scene and the camera; a null camera reads as
// one whose post-effect values are all 0.
struct FSFXSource
{
    // Both pointers are borrowed for the length of one SetupFSFXSwitches call. A null scene turns
    // every effect off, since each switch below tests it first.
    const SceneSettings* pScene;
    const ObjectCameraAttributes* pCamera;

    // The ambient occlusion and depth outline effects can be on without a camera, so these two
    // accessors have to answer 0 instead of reading through a null pointer.
    f32 Near() const { return pCamera ? pCamera->GetMinViewDistance() : 0.0f; }
    f32 Far() const { return pCamera ? pCamera->GetMaxViewDistance() : 0.0f; }
};

void Set(RT* target, RT::FSFXParameter index, f32 value)
{
    target->SetFSFXParameter(index, value);
}

// One effect per function, in the order PrepareFSFX switches them.
void PrepareLevels(RT* t, const FSFXSource& s)
{
    // The master value alone decides the switch: with a master of 0 the red, green and blue values
    // have no effect, whatever they hold.
    const bool on = s.pScene && s.pScene->fLevelsMaster > kSmall;
    // The switch is written before the early return, so an effect that was on in the last frame is
    // turned off. The parameters are sent just when the effect is on. The other effects below
    // follow the same pattern.
    t->EnableFSFX(RT::kFSFXLevels, on);
    if (!on)
        return;
    Set(t, RT::kFSFXLevelsMaster, s.pScene->fLevelsMaster);
    Set(t, RT::kFSFXLevelsRed, s.pScene->fLevelsRed);
    Set(t, RT::kFSFXLevelsGreen, s.pScene->fLevelsGreen);
    Set(t, RT::kFSFXLevelsBlue, s.pScene->fLevelsBlue);
}

void PrepareSaturation(RT* t, const FSFXSource& s)
{
    const bool on = s.pScene && s.pScene->fSaturationMaster > kSmall;
    t->EnableFSFX(RT::kFSFXSaturation, on);
    if (!on)
        return;
    Set(t, RT::kFSFXSaturationMaster, s.pScene->fSaturationMaster);
    Set(t, RT::kFSFXSaturationRed, s.pScene->fSaturationRed);
    Set(t, RT::kFSFXSaturationGreen, s.pScene->fSaturationGreen);
    Set(t, RT::kFSFXSaturationBlue, s.pScene->fSaturationBlue);
}

void PrepareDepthBlur(RT* t, const FSFXSource& s)
{
    // Blur needs a strength and a focus range that leaves part of the view out. With near 1 and
    // far 100, a focus of 1 to 100 covers everything and stays off, while 10 to 50 switches it on.
    bool on = false;
    if (s.pScene && s.pCamera && s.pCamera->GetDepthBlurFactor() > kSmall)
    {
        const f32 lo = s.pCamera->GetDepthBlurFocusRangeMin(), hi = s.pCamera->GetDepthBlurFocusRangeMax();
        on = lo > s.Near() + kSmall || hi < s.Far() - kSmall;
    }
    t->EnableFSFX(RT::kFSFXDepthBlur, on);
    if (!on)
        return;
    const f32 nearD = s.Near(), farD = s.Far();
    const f32 range = farD - nearD;
    // A focus range starting before the near plane is lifted just past it.
    const f32 start = std::fmax(s.pCamera->GetDepthBlurFocusRangeMin(), nearD + 0.01f);
    // The end is lifted by the same rule as the start, so a focus range lying wholly before the
    // near plane collapses to a single distance, near + 0.01, and does not turn negative below.
    const f32 end = std::fmax(s.pCamera->GetDepthBlurFocusRangeMax(), nearD + 0.01f);
    Set(t, RT::kFSFXDepthBlurFactor, s.pCamera->GetDepthBlurFactor());
    // A camera with equal near and far distances gives no range to normalise.
    Set(t, RT::kFSFXDepthBlurFocusStart, range != 0.0f ? (start - nearD) / range : 0.0f);
    // Focus distances are sent as fractions of the view range. With near 1 and far 101, a focus of
    // 11 to 51 gives (11 - 1) / 100 = 0.1 and (51 - 1) / 100 = 0.5. Nothing clamps the top, so an
    // end beyond the far distance gives more than 1.
    Set(t, RT::kFSFXDepthBlurFocusEnd, range != 0.0f ? (end - nearD) / range : 0.0f);
    Set(t, RT::kFSFXDepthBlurNear, nearD);
    Set(t, RT::kFSFXDepthBlurFar, farD);
}

void PrepareDistortion(RT* t, const FSFXSource& s)
{
    // The parameters all come from the camera, yet a scene is required too, so that a pass without
    // a scene has no effects at all.
    const bool on = s.pScene && s.pCamera && s.pCamera->GetDistortionFactor() > kSmall;
    t->EnableFSFX(RT::kFSFXDistortion, on);
    if (!on)
        return;
    Set(t, RT::kFSFXDistortionFactor, s.pCamera->GetDistortionFactor());
    Set(t, RT::kFSFXDistortionAmplitude, s.pCamera->GetDistortionAmplitude());
    Set(t, RT::kFSFXDistortionFrequency, s.pCamera->GetDistortionFrequency());
    Set(t, RT::kFSFXDistortionTiling, s.pCamera->GetDistortionTiling());
}

void PrepareVelocityBlur(RT* t, const FSFXSource& s)
{
    const bool on = s.pScene && s.pCamera && s.pCamera->GetVelocityBlurFactor() > kSmall;
    t->EnableFSFX(RT::kFSFXVelocityBlur, on);
    if (!on)
        return;
    Set(t, RT::kFSFXVelocityBlurFactor, s.pCamera->GetVelocityBlurFactor());
    // The matrix goes to the target just for frames in which the effect is on; while it is off,
    // the target gets no update from here.
    t->SetFSFXCurrentViewProjMatrix(s.pCamera->GetViewProjectionMatrix());
}

void PrepareMotionBlur(RT* t, const FSFXSource& s)
{
    const bool on = s.pScene && s.pCamera && s.pCamera->GetMotionBlurFactor() > kSmall;
    t->EnableFSFX(RT::kFSFXMotionBlur, on);
    if (on)
        Set(t, RT::kFSFXMotionBlurFactor, s.pCamera->GetMotionBlurFactor());
}

void PrepareBloom(RT* t, const FSFXSource& s)
{
    // Two conditions must hold. An exposure of 0.5 with a threshold of 0.8 switches bloom on; a
    // threshold of 1.0 switches it off whatever the exposure.
    const bool on = s.pScene && s.pScene->fBloomExposure > kSmall && s.pScene->fBloomThreshold < kLarge;
    t->EnableFSFX(RT::kFSFXBloom, on);
    if (!on)
        return;
    Set(t, RT::kFSFXBloomExposure, s.pScene->fBloomExposure);
    Set(t, RT::kFSFXBloomThreshold, s.pScene->fBloomThreshold);
    Set(t, RT::kFSFXBloomKernelSize, s.pScene->fBloomKernelSize);
    Set(t, RT::kFSFXBloomColoring, s.pScene->fBloomColoring);
    Set(t, RT::kFSFXBloomMotionBlur, s.pScene->fBloomMotionBlur);
}

void PrepareMonochrome(RT* t, const FSFXSource& s)
{
    const bool on = s.pScene && s.pScene->fMonochromeMaster > kSmall;
    t->EnableFSFX(RT::kFSFXMonochrome, on);
    if (!on)
        return;
    Set(t, RT::kFSFXMonochromeMaster, s.pScene->fMonochromeMaster);
    Set(t, RT::kFSFXMonochromeRed, s.pScene->fMonochromeRed);
    Set(t, RT::kFSFXMonochromeGreen, s.pScene->fMonochromeGreen);
    Set(t, RT::kFSFXMonochromeBlue, s.pScene->fMonochromeBlue);
}

void PrepareContrast(RT* t, const FSFXSource& s)
{
    // Negative contrast is an effect too: the test is on the magnitude.
    const bool on = s.pScene && std::fabs(s.pScene->fContrast) > kSmall;
    t->EnableFSFX(RT::kFSFXContrast, on);
    // The signed value is passed on, so -0.3 and 0.3 both switch the effect on but reach the
    // target as different amounts.
    if (on)
        Set(t, RT::kFSFXContrastMaster, s.pScene->fContrast);
}

void PrepareSSAO(RT* t, const FSFXSource& s)
{
    // No camera is needed for the switch. Without one, the near and far parameters below are both
    // sent as 0.
    const bool on = s.pScene && s.pScene->fSSAOMaster > kSmall;
    t->EnableFSFX(RT::kFSFXSSAO, on);
    if (!on)
        return;
    Set(t, RT::kFSFXSSAOMaster, s.pScene->fSSAOMaster);
    Set(t, RT::kFSFXSSAODistance, s.pScene->fSSAODistance);
    Set(t, RT::kFSFXSSAORed, s.pScene->fSSAORed);
    Set(t, RT::kFSFXSSAOGreen, s.pScene->fSSAOGreen);
    Set(t, RT::kFSFXSSAOBlue, s.pScene->fSSAOBlue);
    // Near and far go out as plain view distances, not as the fractions that the depth blur uses
    // for its focus.
    Set(t, RT::kFSFXSSAONear, s.Near());
    Set(t, RT::kFSFXSSAOFar, s.Far());
}

void PrepareDepthOutline(RT* t, const FSFXSource& s)
{
    const bool on = s.pScene && s.pScene->fDepthOutlineMaster > kSmall;
    t->EnableFSFX(RT::kFSFXDepthOutline, on);
    if (!on)
        return;
    Set(t, RT::kFSFXDepthOutlineMaster, s.pScene->fDepthOutlineMaster);
    Set(t, RT::kFSFXDepthOutlineDistance, s.pScene->fDepthOutlineDistance);
    Set(t, RT::kFSFXDepthOutlineRed, s.pScene->fDepthOutlineRed);
    Set(t, RT::kFSFXDepthOutlineGreen, s.pScene->fDepthOutlineGreen);
    Set(t, RT::kFSFXDepthOutlineBlue, s.pScene->fDepthOutlineBlue);
    // The same raw view range as for the ambient occlusion, read from the camera of this pass and
    // not from the scene settings.
    Set(t, RT::kFSFXDepthOutlineNear, s.Near());
    Set(t, RT::kFSFXDepthOutlineFar, s.Far());
}

} // namespace

// Turns scene settings and camera attributes into the target's switches and parameters. A null
// scene switches all effects off; a null camera switches off depth blur, distortion, velocity blur
// and motion blur, and leaves those driven by the scene alone.
void Renderer::SetupFSFXSwitches(GFXRenderTarget* target, const Scene* scene, const Object* camera)
{
    if (!target)
        return;
    FSFXSource s;
    // The address of the scene's own settings is taken, not a copy, so the scene has to outlive
    // this call.
    s.pScene = scene ? &scene->GetSettings() : nullptr;
    s.pCamera = camera ? camera->GetCameraAttributes() : nullptr;
    // Every effect is switched every frame, in this fixed order.
    PrepareLevels(target, s);
    PrepareSaturation(target, s);
    PrepareDepthBlur(target, s);
    PrepareDistortion(target, s);
    PrepareVelocityBlur(target, s);
    PrepareMotionBlur(target, s);
    PrepareBloom(target, s);
    PrepareMonochrome(target, s);
    PrepareContrast(target, s);
    PrepareSSAO(target, s);
    PrepareDepthOutline(target, s);
    // The target's own preparation comes last, when every switch and parameter of this frame is in
    // place.
    target->PrepareFSFX();
}

// The result is true even without a device or a render target, so a caller cannot tell from it
// whether anything was set up.
bool Renderer::PrepareFSFX(Object* camera)
{
    GFXRenderTarget* target = nullptr;
    if (!m_pDevice || !m_pDevice->GetRenderTarget(&target) || !target)
        return true;
    SetupFSFXSwitches(target, m_pCurrentScene, camera);
    return true;
}

// Runs a full Draw for each visible camera that owns a render map with a texture, either straight
// into the map or through the target and a copy. The viewport and the camera's aspect scale are
// changed for the pass and put back after it.
bool Renderer::PrepareRenderMaps()
{
    GFXRenderTarget* target = nullptr;
    if (!m_pCurrentScene || !m_pDevice || !m_pDevice->oCaps.bHardwareRendering || !m_pDevice->GetRenderTarget(&target) ||
        !target)
        return true;
    const u16 width = target->GetWidth(), height = target->GetHeight();
    SceneObjectIterator it(m_pCurrentScene);
    for (Object* camera = it.GetFirstObject(Object::kTypeCamera); camera; camera = it.GetNextObject())
    {
        ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
        GFXRenderMap* map = attributes ? attributes->GetRenderMap() : nullptr;
        if (!map || !camera->IsVisible() || !map->GetTexture())
            continue;

        // Straight into the map's texture when it had a framebuffer object
        // before its size was brought to the target's (and still has one),
        // else into the target, copied into the texture afterwards.
        bool direct = false;
        // This is read before the resize and the object is asked for again after it, since the
        // resize may replace or drop what the map holds.
        const bool renderToTexture = map->GetRenderToTextureObject() && m_pDevice->oCaps.bFramebufferObjects;
        map->AdjustSizeToFrameBuffer(width, height);
        // A map whose new texture could not be made has nothing to receive
        // the pass.
        GFXTexture* texture = map->GetTexture();
        if (!texture)
            continue;
        // If the device refuses the switch, direct stays false and the pass takes the copy path
        // below.
        if (renderToTexture && map->GetRenderToTextureObject())
            direct = m_pDevice->EnableRenderToTexture(map->GetRenderToTextureObject());

        const f32* viewport = target->GetViewport();
        // The four values are copied out. The pointer may refer to storage that SetViewport
        // writes, and would then no longer hold the values to restore.
        const f32 savedViewport[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
        const f32 savedAspect = attributes->GetAspectRatioScale();
        if (direct)
        {
            // Direct drawing covers the whole map, and the aspect scale is multiplied by the
            // target's own ratio: 1280 by 720 gives a factor of about 1.78. A height of 0 leaves
            // the scale alone and avoids the division.
            target->SetViewport(savedViewport[0], savedViewport[1], 1.0f, 1.0f);
            if (height)
                attributes->SetAspectRatioScale(savedAspect * (f32)width / (f32)height);
        }
        else
        {
            // The pass goes into the part of the target that matches the texture's size. A 512 by
            // 512 texture on a 1024 by 768 target gives 0.5 and about 0.67. A texture larger than
            // the target is limited to 1, the full target.
            const f32 fw = width ? (f32)texture->GetWidth() / (f32)width : 1.0f;
            const f32 fh = height ? (f32)texture->GetHeight() / (f32)height : 1.0f;
            target->SetViewport(savedViewport[0], savedViewport[1], fw < 1.0f ? fw : 1.0f, fh < 1.0f ? fh : 1.0f);
        }

        // Whether or not the scene could begin, a successful EnableRenderToTexture has to be
        // matched by a disable, or later drawing would still go into this map. Hence the second
        // branch below.
        if (m_pDevice->BeginScene(true))
        {
            Draw(camera, nullptr);
            m_pDevice->EndScene();
            if (direct)
                m_pDevice->DisableRenderToTexture();
            else
                target->CopyToTexture(texture);
        }
        else if (direct)
            m_pDevice->DisableRenderToTexture();

        // Restored for failed passes too, so that the next camera in the loop and the main pass
        // start from the original viewport and aspect scale.
        target->SetViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
        attributes->SetAspectRatioScale(savedAspect);
    }
    return true;
}

// Has to run before the display lists of the pass are built, because the reset would throw away
// the candidates they add. A null camera still gets the distance settings, but no terrain
// candidates.
bool Renderer::PrepareShadows(Object* camera)
{
    // The candidates of the previous pass go; the terrain's shown chunks
    // join here, this pass's shapes and lights while the display lists are
    // built.
    m_oShadowManager.Reset();
    if (!m_pCurrentScene)
        return true;
    const SceneSettings& settings = m_pCurrentScene->GetSettings();
    m_oShadowManager.fMinCasterScreenSize = settings.afVisibility[SceneSettings::kVisibility3];
    m_oShadowManager.fMaxDistance = settings.afVisibility[SceneSettings::kDynamicShadowsMaxDistance];
    m_oShadowManager.fFadeDistance = settings.afVisibility[SceneSettings::kDynamicShadowsFadeDistance];

    const Terrain* terrain = m_pCurrentScene->GetTerrain();
    // Without a terrain the flags are 0, so the test below returns before the terrain pointer is
    // used.
    const u32 flags = terrain ? terrain->GetFlags() : 0;
    const bool receives = (flags & Terrain::kFlagReceivesShadows) != 0;
    const bool casts = (flags & Terrain::kFlagCastsShadows) != 0;
    if (!camera || !(receives || casts))
        return true;
    const SceneSectorManager* sectors = m_pCurrentScene->GetSectorManager();
    // Without a sector manager the sector is unknown, and the visibility test between sectors is
    // left out for every chunk.
    const u32 cameraSector = sectors ? sectors->FindSector(camera->GetGlobalTranslation()) : SceneSectorManager::kNone;
    const TerrainChunkTree& tree = terrain->GetChunkTree();
    for (const TerrainChunkTree::ActiveNode& a : tree.GetActiveNodes())
    {
        // An active entry can name a node index beyond the tree's nodes; such an entry gives a
        // null object and is skipped, as is a chunk without a mesh.
        Object* o = a.iNode < tree.GetNodeCount() ? tree.GetNodeAt(a.iNode).pObject : nullptr;
        const ObjectShapeAttributes* shape = o ? o->GetShapeAttributes() : nullptr;
        const GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
        if (!instance || !instance->GetMesh())
            continue;
        // A receiver matters just where the camera can see it, so it must pass both the sector and
        // the frustum test. Casters below skip both, since a chunk outside the view can still
        // throw a shadow into it. One chunk may join both lists.
        if (receives && (!sectors || sectors->AreSectorsMutuallyVisible(cameraSector, (u32)o->GetSectorIndex())) &&
            IsInFrustum(o))
            m_oShadowManager.aReceiverCandidates.Add(o);
        if (casts)
            m_oShadowManager.aCasterCandidates.Add(o);
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
