// The renderer's frame (render maps, off-screen HUD outputs, reflections,
// the camera pass, the HUD, mask and fade) and the camera pass in its fixed
// order.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/RendererEffectManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace Halvane {
namespace EngineCore {

namespace {

GFXRenderTarget* CurrentTarget(const GFXDevice* device)
{
    GFXRenderTarget* target = nullptr;
    if (device)
        device->GetRenderTarget(&target);
    return target;
}

} // namespace

bool Renderer::Draw(Scene* scene, bool clear)
{
    CallTrace::Record(scene ? "Renderer::Draw(scene)" : "Renderer::Draw(null)");
    // Every way out before the HUD's Draw lets go of the trees queued for
    // this frame: they would otherwise pile up one per frame.
    if (Kernel::GetInstance()->GetWillShutdown())
    {
        m_oHUDManager.Reset();
        return false;
    }
    GFXRenderTarget* target = CurrentTarget(m_pDevice);
    if (!target || target->GetWidth() == 0 || target->GetHeight() == 0)
    {
        m_oHUDManager.Reset();
        return false;
    }

    if (scene)
        scene->UpdateAllObjects();
    bReflectionPass = false;
    bRefractionPass = false;
    bFogSetByCaller = false;
    bHeightFog = false;
    fHeightFogValue = 0.0f;
    // The terrain's shown chunks follow the active camera every frame, before
    // any pass reads them (render maps and reflections included, and also
    // when the HUD covers the screen and no camera pass runs). Its frustum is
    // brought to this frame's camera and target first: the camera's own is
    // only computed in its pass, so the chunks would otherwise be chosen with
    // the view of the frame before.
    if (Terrain* terrain = scene ? scene->GetTerrain() : nullptr)
    {
        if (Object* camera = scene->GetActiveCamera())
        {
            f32 aspect = 0.0f;
            if (ObjectCameraAttributes* attributes = camera->GetCameraAttributes())
                if (GetViewportAspect(target, aspect))
                    attributes->ComputeMatrices(aspect, m_pDevice->iOrientationAngle);
            terrain->Update(camera);
        }
    }
    m_pCurrentScene = scene;

    // A fade mode other than none or colour suppresses the whole frame: the
    // target keeps what it shows.
    if (m_pEffectManager && !m_pEffectManager->IsFrameDrawn())
    {
        m_oHUDManager.Reset();
        return true;
    }

    const u32 clearColor = scene ? scene->GetSettings().iBackgroundColor : m_oDefaultClearColor.GetValue();
    m_pDevice->iClearColor = clearColor;
    PrepareRenderMaps();
    m_oHUDManager.DrawOffscreenOutputs();
    m_oReflectionManager.Update();
    // The passes above may have drawn into other targets with other colours.
    m_pDevice->iClearColor = clearColor;

    if (!m_pDevice->BeginScene(clear))
    {
        m_oHUDManager.Reset();
        return true;
    }
    if (scene && !m_oHUDManager.IsEntireScreenCovered())
    {
        if (Object* camera = scene->GetActiveCamera())
            Draw(camera, nullptr);
        else
            Log::Warning(LogCategory::kDebug, "Renderer::Draw ( ) failed : no active camera found");
    }
    m_oHUDManager.Draw();
    if (m_pEffectManager && m_pEffectManager->GetMaskMode() != RendererEffectManager::kMaskModeNone)
        DrawMask();
    // The fade goes over everything, the HUD and mask included.
    if (m_pEffectManager && m_pEffectManager->GetFadeMode() == RendererEffectManager::kFadeModeColor)
        m_pDevice->BlendColor(m_pEffectManager->GetFadeColor(), m_pEffectManager->GetFadeFactor());
    m_pDevice->EndScene();
    return true;
}

bool Renderer::Draw(Object* camera, const Plane* clipPlane)
{
    if (!SetupCamera(camera, clipPlane))
        return false;
    if (!CurrentTarget(m_pDevice))
        return false;

    ObjectCameraAttributes* cameraAttributes = camera->GetCameraAttributes();
    const bool mainPass = cameraAttributes->GetRenderMap() == nullptr;
    const bool postEffects =
        mainPass && m_eDisplayMode != kDisplayModeEditionWireframe && m_eDisplayMode != kDisplayModeEditionSolid;

    if (mainPass)
    {
        PrepareShadows(camera);
        if (postEffects)
            PrepareFSFX(camera);
    }
    SetupDisplayLists(camera, mainPass);
    if (mainPass)
        DrawBackgroundTexture();
    DrawSkyBox(camera);
    m_pDevice->oInput.iSceneAmbient = m_pCurrentScene ? m_pCurrentScene->GetSettings().iAmbientColor : 0x000000FFu;
    SetupFog(camera);
    if (mainPass)
        DrawEditionGrid();

    DrawTerrainBase(camera, mainPass);
    DrawTerrainRoads(camera, mainPass);
    DrawShapeObjects(camera, mainPass);
    DrawTerrainVegetation(camera, mainPass);
    DrawCurves(camera, mainPass);
    DrawSfxObjects(camera, mainPass);

    m_pDevice->oInput.iSceneAmbient = 0;
    // The target applies the effects PrepareFSFX switched on; the edition
    // helpers exist only in the editor.
    GFXRenderTarget* target = nullptr;
    if (postEffects && m_pDevice->GetRenderTarget(&target) && target)
        target->PerformFSFX();
    if (mainPass && m_pEditionManager && m_eDisplayMode != kDisplayModeNoHelpers)
    {
        // The post effects may have changed the camera matrices.
        ObjectCameraAttributes* c = camera->GetCameraAttributes();
        m_pDevice->SetViewMatrix(&c->GetViewMatrix(), &c->GetInverseViewMatrix());
        m_pDevice->SetProjMatrix(&c->GetProjectionMatrix());
        DrawEditionHelpers(camera);
    }
    return true;
}

bool Renderer::SetupCamera(Object* camera, const Plane* clipPlane)
{
    ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!attributes)
        return false;
    if (m_pCurrentScene)
        if (SceneSectorManager* sectors = m_pCurrentScene->GetSectorManager())
            sectors->UpdateObject(camera, nullptr);
    GFXRenderTarget* target = CurrentTarget(m_pDevice);
    if (!target)
    {
        Log::Warning(LogCategory::kDebug, "Renderer::SetupCamera ( ) failed");
        return false;
    }
    f32 aspect = 0.0f;
    if (!GetViewportAspect(target, aspect))
        return false;

    attributes->ComputeMatrices(aspect, m_pDevice->iOrientationAngle);
    m_pDevice->SetViewMatrix(&attributes->GetViewMatrix(), &attributes->GetInverseViewMatrix());
    if (!clipPlane)
        m_pDevice->SetProjMatrix(&attributes->GetProjectionMatrix());
    else
    {
        Matrix44 oblique;
        oblique.CreateOblique(attributes->GetViewProjectionMatrix(), *clipPlane);
        const Matrix44 projection = oblique * attributes->GetProjectionMatrix();
        m_pDevice->SetProjMatrix(&projection);
    }
    m_oFrustum = attributes->GetFrustum();
    return true;
}

bool Renderer::GetViewportAspect(const GFXRenderTarget* target, f32& aspect)
{
    if (!target || target->GetWidth() == 0 || target->GetHeight() == 0)
        return false;
    // A viewport this narrow draws nothing; NaN is refused with it.
    const f32* viewport = target->GetViewport();
    if (!(viewport[2] >= 0.001f))
        return false;
    aspect = (viewport[3] * (f32)target->GetHeight()) / (viewport[2] * (f32)target->GetWidth());
    return true;
}

bool Renderer::IsInFrustum(const Object* object) const
{
    return object && object->IsInFrustum(m_oFrustum);
}

bool Renderer::DrawOverlayMovie(MOVMovie* movie)
{
    CallTrace::Record("Renderer::DrawOverlayMovie");
    GFXRenderTarget* target = CurrentTarget(m_pDevice);
    if (!target)
        return false;
    f32 viewport[4];
    for (u32 i = 0; i < 4; ++i)
        viewport[i] = target->GetViewport()[i];
    target->SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
    if (!m_pDevice->Draw2DBegin(false))
    {
        target->SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        return true;
    }
    m_pDevice->SetColorBufferAcces(true);
    m_pDevice->SetDepthBufferAcces(false, false);
    m_pDevice->Draw2DRectangle(Vector2(-1.0f, -1.0f), Vector2(1.0f, 1.0f), 0.0f, true, 0x000000FFu, 0, nullptr, 0.0f,
                               0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1, 1);

    // GetTexture is what uploads the movie's newest picture, so it is asked
    // every frame the movie is shown.
    GFXTexture* texture = movie ? movie->GetTexture() : nullptr;
    const f32 frameWidth = movie ? (f32)movie->GetFrameWidth() : 0.0f;
    const f32 frameHeight = movie ? (f32)movie->GetFrameHeight() : 0.0f;
    const f32 textureWidth = movie ? (f32)movie->GetTextureWidth() : 0.0f;
    const f32 textureHeight = movie ? (f32)movie->GetTextureHeight() : 0.0f;
    // A movie that has no frame size yet has no picture to place: its
    // aspect and texture scale would be divisions by zero.
    if (texture && frameWidth > 0.0f && frameHeight > 0.0f && textureWidth > 0.0f && textureHeight > 0.0f &&
        target->GetWidth() != 0 && target->GetHeight() != 0)
    {
        // The picture fills the target in one direction, its aspect kept: bars
        // above and below or at the sides stay black.
        const f32 movieAspect = frameWidth / frameHeight;
        const f32 targetAspect = (f32)target->GetWidth() / (f32)target->GetHeight();
        f32 x = 1.0f, y = 1.0f;
        if (movieAspect > targetAspect)
            y = targetAspect / movieAspect;
        else if (movieAspect < targetAspect)
            x = movieAspect / targetAspect;
        // Only the frame's corner of the power-of-two texture is shown; its
        // rows are stored bottom-up, as the 2D coordinates run.
        m_pDevice->Draw2DRectangle(Vector2(-x, -y), Vector2(x, y), 0.0f, true, 0x7F7F7FFFu, 0, texture, 0.0f, 0.0f,
                                   0.0f, 0.0f, 0.0f, 0.0f, frameWidth / textureWidth, frameHeight / textureHeight, 1,
                                   1, 1);
    }
    m_pDevice->Draw2DEnd();
    target->SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
