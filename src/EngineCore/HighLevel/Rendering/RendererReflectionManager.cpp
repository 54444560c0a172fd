/*
 * Builds a list of reflectors each frame and draws the scene up to twice for each one, through a
 * private camera, into that reflector's own textures. Update resets the results, checks that a
 * scene, device, active camera and target exist, culls with the active camera's frustum and the
 * occlusion counts, then runs RenderPass for reflection and for refraction. RenderPass borrows
 * shared state (the target's viewport, the device's fog inputs, the renderer's pass flags), so it
 * has to finish before the frame's own camera pass. SetRenderer must come first: without a
 * renderer Update does nothing.
 */
#include "EngineCore/HighLevel/Rendering/RendererReflectionManager.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// The scene's fast-access table of the reflector bit (0x100).
const u32 kReflectorTable = 8;

// Holds for a unit n only. For v = (1, -1, 0) and n = (0, 1, 0) the dot product is -1, so the
// result is (1, 1, 0).
Vector3 Reflect(const Vector3& v, const Vector3& n)
{
    return v - n * (2.0f * n.Dot(v));
}

// Takes v by value, so the caller's vector is left as it was.
Vector3 Unit(Vector3 v)
{
    v.Normalize();
    return v;
}

} // namespace

RendererReflectionManager::RendererReflectionManager()
    : m_pRenderer(nullptr), m_pCamera(nullptr), m_iLastPassCount(0)
{
}

RendererReflectionManager::~RendererReflectionManager()
{
    if (m_pCamera)
        m_pCamera->Release();
    m_pCamera = nullptr;
}

// Can return null when there is no factory or creation fails; a later call then tries again.
// Update tests the result before any pass uses m_pCamera.
Object* RendererReflectionManager::GetCamera()
{
    if (!m_pCamera)
        if (ObjectFactory* factory = Object::GetFactory())
            m_pCamera = factory->CreateObject(Object::kTypeCamera, 0);
    return m_pCamera;
}

bool RendererReflectionManager::Update()
{
    // Cleared ahead of the early returns, so a frame that draws nothing reports no reflectors and
    // no passes rather than the last frame's.
    m_iLastPassCount = 0;
    m_aReflectors.RemoveAll(false);
    Renderer* renderer = m_pRenderer;
    Scene* scene = renderer ? renderer->GetCurrentScene() : nullptr;
    GFXDevice* device = renderer ? renderer->GetDevice() : nullptr;
    if (!scene || !device || !device->oCaps.bHardwareRendering)
        return true;
    // Nothing to reflect: the frame is left exactly as without the manager.
    const bool anyReflector = scene->GetFastAccessTable(kReflectorTable).GetCount() != 0;
    if (!anyReflector && !scene->HasOcean())
        return true;
    Object* active = scene->GetActiveCamera();
    ObjectCameraAttributes* activeAttributes = active ? active->GetCameraAttributes() : nullptr;
    GFXRenderTarget* target = nullptr;
    f32 passAspect = 0.0f;
    // The order matters: GetRenderTarget fills target before GetViewportAspect reads it, and
    // GetCamera comes last so that the camera is only made once a pass is possible.
    if (!activeAttributes || !device->GetRenderTarget(&target) || !Renderer::GetViewportAspect(target, passAspect) ||
        !GetCamera())
        return true;

    // The active camera's frustum as the frame's camera pass will see it.
    activeAttributes->ComputeMatrices(passAspect, device->iOrientationAngle);
    renderer->m_oFrustum = activeAttributes->GetFrustum();
    const f32* viewport = target->GetViewport();
    // The viewport is in fractions of the target, so it is scaled to pixels first: a full viewport
    // on 1280x720 gives 1.78, its left half 0.89. A zero height falls back to 1.
    const f32 aspect = viewport[3] > 0.0f
                           ? (viewport[2] * (f32)target->GetWidth()) / (viewport[3] * (f32)target->GetHeight())
                           : 1.0f;

    // The ocean's reflector first and never culled, then the visible ones.
    if (scene->GetOcean().pReflector && scene->HasOcean())
        m_aReflectors.Add(scene->GetOcean().pReflector);
    RendererOcclusionManager* occlusion = renderer->GetOcclusionManager();
    SceneObjectIterator it(scene);
    for (Object* o = it.GetFirstObject(Object::kTypeReflector); o; o = it.GetNextObject())
    {
        if (!o->GetReflectorAttributes() || !o->IsVisible() || Renderer::IsFadedOut(o) || !renderer->IsInFrustum(o))
            continue;
        // The same limit as the occlusion manager's kHiddenLimit: a count of 3 is still drawn, 4
        // is skipped.
        if (occlusion && occlusion->IsEnabled() && occlusion->GetHiddenCount(o) > 3)
            continue;
        m_aReflectors.Add(o);
    }

    for (u32 i = 0; i < m_aReflectors.GetCount(); ++i)
    {
        if (RenderPass(m_aReflectors[i], active, target, aspect, false))
            ++m_iLastPassCount;
        if (RenderPass(m_aReflectors[i], active, target, aspect, true))
            ++m_iLastPassCount;
        // The passes draw with another camera, so the active camera's frustum is put back before
        // the next reflector and before Update returns.
        renderer->m_oFrustum = activeAttributes->GetFrustum();
    }
    return true;
}

// The early returns all come before the viewport is changed, so only the path to the end has to
// restore it. The device must be non-null, which Update has checked.
bool RendererReflectionManager::RenderPass(Object* reflector, Object* active, GFXRenderTarget* target, f32 aspect,
                                           bool refraction)
{
    Renderer* renderer = m_pRenderer;
    GFXDevice* device = renderer->GetDevice();
    ObjectReflectorAttributes* block = reflector->GetReflectorAttributes();
    GFXRenderMap* map = block ? (refraction ? block->GetRefractionRenderMap() : block->GetReflectionRenderMap()) : nullptr;
    if (!map || !map->GetTexture())
        return false;

    // The camera must be in front of the plane.
    Plane plane = block->GetPlane();
    const Transform& activeTransform = active->GetTransform();
    const Vector3 eye = activeTransform.GetTranslation(Transform::kGlobalSpace);
    // Signed distance from the eye to the plane. With normal (0, 1, 0), d = -2 and the eye at
    // height 5, side is 3. An eye on or behind the plane skips the reflection and the refraction
    // alike.
    const f32 side = plane.normal.Dot(eye) + plane.d;
    if (side <= 0.000001f)
        return false;

    // Straight into the map when it can be drawn into, else into a corner
    // of the current target and copied.
    bool direct = false;
    if (device->oCaps.bFramebufferObjects)
    {
        map->AdjustSizeToDesiredSize();
        // The texture is asked for again after the resize instead of relying on the earlier check.
        if (map->GetTexture() && map->GetRenderToTextureObject())
            direct = device->EnableRenderToTexture(map->GetRenderToTextureObject());
    }
    if (!direct)
        map->AdjustSizeToFrameBuffer(target->GetWidth(), target->GetHeight());
    GFXTexture* texture = map->GetTexture();
    if (!texture)
    {
        // Render-to-texture is already on here, so it must be switched off before leaving or later
        // drawing would still go into the map.
        if (direct)
            device->DisableRenderToTexture();
        return false;
    }

    const f32* viewport = target->GetViewport();
    // Copied by value, so the original numbers are still at hand after SetViewport has replaced
    // them.
    const f32 saved[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
    if (direct)
        target->SetViewport(saved[0], saved[1], 1.0f, 1.0f);
    else
    {
        // The share of the target that the texture covers: 512x512 on 1280x720 gives 0.4 by 0.71.
        // Capped at 1 so the viewport never exceeds the target.
        const f32 fw = (f32)texture->GetWidth() / (f32)target->GetWidth();
        const f32 fh = (f32)texture->GetHeight() / (f32)target->GetHeight();
        target->SetViewport(saved[0], saved[1], fw < 1.0f ? fw : 1.0f, fh < 1.0f ? fh : 1.0f);
    }

    // The pass camera: mirrored in the plane for the reflection, the active
    // camera's own pose for the refraction.
    Object* camera = m_pCamera;
    Transform& t = camera->GetTransform();
    if (!refraction)
    {
        const Vector3& n = plane.normal;
        const Vector3 x = Unit(activeTransform.GetXAxis(Transform::kGlobalSpace));
        const Vector3 y = Unit(activeTransform.GetYAxis(Transform::kGlobalSpace));
        const Vector3 z = Unit(activeTransform.GetZAxis(Transform::kGlobalSpace));
        Quaternion q;
        // Mirroring three axes flips their handedness, which no rotation can express, so the y
        // axis is negated to make them a proper rotation again. With a floor normal (0, 1, 0) a
        // level camera's y becomes (0, -1, 0) and is turned back to (0, 1, 0).
        q.SetAxis(Unit(Reflect(x, n)), -Unit(Reflect(y, n)), Unit(Reflect(z, n)));
        // Moving back by twice the distance lands on the mirror point: height 5 with side 3 gives
        // -1, as far below a plane at height 2 as the eye is above it.
        t.SetTranslation(eye - n * (2.0f * side), Transform::kGlobalSpace);
        t.SetRotation(q, Transform::kGlobalSpace);
    }
    else
    {
        t.SetTranslation(eye, Transform::kGlobalSpace);
        t.SetRotation(activeTransform.GetRotation(Transform::kGlobalSpace), Transform::kGlobalSpace);
        // The clip plane faces the other way: what lies beyond the surface.
        Plane opposite;
        // Negating both parts keeps the same surface but swaps its sides: for a plane at height 2,
        // a point at height 0 goes from -2 to +2.
        opposite.Set(-plane.normal, -plane.d);
        plane = opposite;
    }
    camera->Update(true);

    ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
    const ObjectCameraAttributes* activeAttributes = active->GetCameraAttributes();
    attributes->SetFov(activeAttributes->GetFov());
    // The fallback draws into part of the target and undoes its aspect, 0.5625 for 16:9. A
    // near-zero aspect gives 0 instead of a division by zero.
    attributes->SetAspectRatioScale(direct ? 1.0f : (fabsf(aspect) < 0.000001f ? 0.0f : 1.0f / aspect));
    attributes->SetMaxViewDistance(refraction ? block->GetRefractionViewDistance() : block->GetReflectionViewDistance());
    device->iClearColor =
        (refraction ? block->GetRefractionBackgroundColor() : block->GetReflectionBackgroundColor()).GetValue();

    if (device->BeginScene(true))
    {
        GFXDeviceInputDatas& input = device->oInput;
        input.iFogColor = (refraction ? block->GetRefractionFogColor() : block->GetReflectionFogColor()).GetValue();
        input.fFogDensity = refraction ? block->GetRefractionFogDensity() : block->GetReflectionFogDensity();
        input.fNearClip = attributes->GetMinViewDistance();
        input.fFarClip = attributes->GetMaxViewDistance();
        const u32 fogFlag = refraction ? ObjectReflectorAttributes::kFlagRefractionFog
                                       : ObjectReflectorAttributes::kFlagReflectionFog;
        renderer->bHeightFog = (block->GetFlags() & fogFlag) != 0;
        renderer->fHeightFogValue = refraction ? block->GetRefractionFogValue() : block->GetReflectionFogValue();
        input.fFogHeight = renderer->fHeightFogValue;
        (refraction ? renderer->bRefractionPass : renderer->bReflectionPass) = true;
        // Stays set only while Draw runs, marking the fog values above as the ones to use for this
        // pass.
        renderer->bFogSetByCaller = true;
        attributes->SetRenderMap(map);

        renderer->Draw(camera, &plane);

        attributes->SetRenderMap(nullptr);
        // Both flags are cleared whichever was set, so the frame's own pass starts with neither.
        renderer->bReflectionPass = false;
        renderer->bRefractionPass = false;
        renderer->bFogSetByCaller = false;
        device->EndScene();
        // A direct pass already has its image in the texture; the fallback still has to copy it
        // out of the target's corner.
        if (direct)
            device->DisableRenderToTexture();
        else
            target->CopyToTexture(texture);
    }
    else if (direct)
        device->DisableRenderToTexture();

    target->SetViewport(saved[0], saved[1], saved[2], saved[3]);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
