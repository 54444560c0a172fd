// The smaller passes of a camera pass: the sky box behind everything, the
// device's fog values, the curves of shape objects, the sort orders of the
// effect lists (drawn in Renderer_Sfx.cpp), and the letterbox or pillarbox
// mask drawn after the HUD.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/RendererEffectManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

#include <cstdlib>
#include <functional>

namespace Halvane {
namespace EngineCore {

namespace {

// The scene's face drawn on each subset of the sky cube, in subset order.
const u32 kSkyBoxFaceOfSubset[6] = {SceneSettings::kFaceNegativeZ, SceneSettings::kFacePositiveX,
                                    SceneSettings::kFacePositiveZ, SceneSettings::kFaceNegativeX,
                                    SceneSettings::kFacePositiveY, SceneSettings::kFaceNegativeY};

// Priority descending, then object address ascending; nothing else, so two
// emitters of one object compare equal.
int CompareByPriorityThenObject(const void* a, const void* b)
{
    const RenderInfo& x = *static_cast<const RenderInfo*>(a);
    const RenderInfo& y = *static_cast<const RenderInfo*>(b);
    // A higher priority sorts first: 5 against 2 gives -1, and 2 against 5 gives 1. Comparing
    // instead of subtracting keeps the sign right for priorities that lie far apart.
    if (x.iPriority != y.iPriority)
        return x.iPriority > y.iPriority ? -1 : 1;
    // The objects are unrelated allocations, for which the built-in < on pointers promises no
    // order. std::less gives a total order, which a sort needs to stay consistent.
    if (x.pObject != y.pObject)
        return std::less<const Object*>()(x.pObject, y.pObject) ? -1 : 1;
    // A sort such as qsort is not stable, so the order of entries that compare equal is left open.
    return 0;
}

} // namespace

// Has the signature of a qsort comparator. The elements must be RenderInfo values, not pointers to
// them, because both arguments are cast straight to RenderInfo.
int RenderInfo_SortFunc_Particles(const void* a, const void* b)
{
    return CompareByPriorityThenObject(a, b);
}

int RenderInfo_SortFunc_Trails(const void* a, const void* b)
{
    return CompareByPriorityThenObject(a, b);
}

// Gives false when there is no scene, no background texture or no device, and touches no device
// state then. True says that a texture exists; it does not depend on the result of Draw2DBegin.
bool Renderer::DrawBackgroundTexture()
{
    const Scene* scene = m_pCurrentScene;
    // A null scene yields a null texture, so the one test below also covers the scene pointer that
    // is dereferenced after it.
    GFXTexture* texture = scene ? scene->GetBackgroundTexture() : nullptr;
    if (!texture || !m_pDevice)
        return false;
    const SceneSettings& settings = scene->GetSettings();
    // The view, its inverse and the projection are copied out before the 2D block and put back
    // after it. Later 3D drawing then sees the camera's matrices, whatever the 2D calls leave in
    // the device.
    Matrix44 view, viewInverse, projection;
    m_pDevice->GetViewMatrix(&view);
    m_pDevice->GetViewMatrixInv(&viewInverse);
    m_pDevice->GetProjMatrix(&projection);
    m_pDevice->SetColorBufferAcces(true);
    // The rectangle neither tests nor writes depth, so whatever is drawn later covers it.
    m_pDevice->SetDepthBufferAcces(false, false);
    // The corners at -1 and 1 cover the full width and height of the screen. Draw2DEnd is called
    // only if the block was opened.
    if (m_pDevice->Draw2DBegin(false))
    {
        // 0x80 per channel shows the texels unchanged.
        m_pDevice->Draw2DRectangle(Vector2(-1.0f, -1.0f), Vector2(1.0f, 1.0f), 0.0f, true, 0x808080FFu, 0, texture,
                                   0.0f, 0.0f, 0.0f, 0.0f, settings.vBackgroundUVOffset.x,
                                   settings.vBackgroundUVOffset.y, settings.vBackgroundUVScale.x,
                                   settings.vBackgroundUVScale.y, settings.iBackgroundWrapU, settings.iBackgroundWrapV,
                                   settings.iBackgroundFilteringMode);
        m_pDevice->Draw2DEnd();
    }
    m_pDevice->SetViewMatrix(&view, &viewInverse);
    m_pDevice->SetProjMatrix(&projection);
    return true;
}

// Draws a cube around the eye, one subset per face, without depth, so that later geometry covers
// it. The projection is restored on return, but the model matrix, depth access and fog switch stay
// as set here; the next pass has to load its own.
void Renderer::DrawSkyBox(Object* camera)
{
    const Scene* scene = m_pCurrentScene;
    if (!scene || !m_pDevice || !camera || !m_pSkyBoxMesh || !m_pSkyBoxMaterial)
        return;
    const ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
    if (!attributes)
        return;
    const SceneSettings& settings = scene->GetSettings();
    bool anyFace = false;
    // One face is enough to go on, and missing ones are skipped in the draw loop. The test comes
    // before the first device call, so a scene without a sky leaves the device state untouched.
    for (GFXTexture* face : settings.apSkyBoxFaces)
        anyFace = anyFace || face != nullptr;
    if (!anyFace)
        return;

    // The camera's own projection, without a reflection pass's oblique clip.
    Matrix44 savedProjection;
    m_pDevice->GetProjMatrix(&savedProjection);
    m_pDevice->SetProjMatrix(&attributes->GetProjectionMatrix());

    // The cube stays centred on the viewer.
    const Vector3 eye = camera->GetGlobalTranslation();
    // Both matrices start as identity, so filling elements 12 to 14 makes a pure translation whose
    // inverse is its negation: an eye at (10, 2, -5) gives (-10, -2, 5).
    Matrix44 model;
    model.m[12] = eye.x;
    model.m[13] = eye.y;
    model.m[14] = eye.z;
    Matrix44 inverse;
    inverse.m[12] = -eye.x;
    inverse.m[13] = -eye.y;
    inverse.m[14] = -eye.z;
    m_pDevice->SetModelMatrix(&model, &inverse);
    m_pSkyBoxMaterial->SetEmissive(settings.iSkyBoxColor);

    m_pDevice->SetColorBufferAcces(true);
    m_pDevice->SetDepthBufferAcces(false, false);
    // Clears the optional streams and the light map that an earlier draw may have left bound,
    // since the cube supplies none of them.
    m_pDevice->SetColorSource(nullptr);
    m_pDevice->SetTangentSource(nullptr);
    m_pDevice->SetLightMapSource(nullptr);
    m_pDevice->SetLightMap(nullptr);
    m_pDevice->oInput.bFogEnable = (m_pSkyBoxMaterial->GetFlags() & GFXMaterial::kFlagFog) != 0;

    const u32 subsets = m_pSkyBoxMesh->GetSubsetCount();
    // The limit of 6 protects the face table, the subset count protects the mesh. Subset 0 takes
    // the negative Z face, subset 1 the positive X face.
    for (u32 i = 0; i < 6 && i < subsets; ++i)
    {
        GFXTexture* texture = settings.apSkyBoxFaces[kSkyBoxFaceOfSubset[i]];
        GFXMeshSubset* subset = m_pSkyBoxMesh->GetSubset(i);
        if (!texture || !subset)
            continue;
        // All faces share one material object, so it is handed to the device again after each
        // change of base map; otherwise a draw could still use the previous face.
        m_pSkyBoxMaterial->SetBaseMap(texture);
        m_pDevice->SetMaterial(m_pSkyBoxMaterial);
        m_pDevice->iPrimitiveType = subset->GetPrimitiveType();
        m_pDevice->SetVertexSource(subset->GetVB());
        m_pDevice->SetIndexSource(subset->GetIB());
        m_pDevice->Draw(false, false, 15, 1.0f, 0.0f, 1.0f);
    }
    // The material holds no face between frames: the scene may drop it.
    m_pSkyBoxMaterial->SetBaseMap(nullptr);
    m_pDevice->SetMaterial(nullptr);
    // Puts back the projection found on entry, so that in a reflection pass the geometry drawn
    // afterwards is clipped as before.
    m_pDevice->SetProjMatrix(&savedProjection);
}

// Loads the scene's fog values and the camera's clip range into the device input. It does not
// switch fog on: the terrain methods do that from bHeightFog and fHeightFogValue, so this has to
// run before them.
void Renderer::SetupFog(Object* camera)
{
    // A reflection pass loads its own fog values first.
    if (bFogSetByCaller || !m_pDevice)
        return;
    const Scene* scene = m_pCurrentScene;
    const ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!scene || !attributes)
        return;
    const SceneSettings& settings = scene->GetSettings();
    GFXDeviceInputDatas& input = m_pDevice->oInput;
    input.fNearClip = attributes->GetMinViewDistance();
    input.fFarClip = attributes->GetMaxViewDistance();
    input.fFogDensity = settings.fFogDensity;
    input.iFogColor = settings.iFogColor;
    // The same fFogValue goes to the device and, below, to fHeightFogValue, which the terrain
    // compares with each node's box. The two must stay equal, or nodes would be chosen by another
    // level than the one drawn.
    input.fFogHeight = settings.fFogValue;
    bHeightFog = (settings.iFogFlags & 0x2) != 0;
    fHeightFogValue = settings.fFogValue;
}

void Renderer::DrawCurves(Object*, bool)
{
    if (!m_pDevice || !m_pDevice->DrawCurveBegin())
        return;
    // Curves are drawn in list order. Each uses its object's global matrix and stored inverse, and
    // fades by that object's own factor.
    for (u32 i = 0; i < m_aCurveList.GetCount(); ++i)
    {
        const CurveInfo& info = m_aCurveList[i];
        if (!info.pObject || !info.pCurve)
            continue;
        const Transform& transform = info.pObject->GetTransform();
        m_pDevice->SetModelMatrix(&transform.GetGlobalMatrix(), &transform.GetInverseGlobalMatrix());
        m_pDevice->DrawCurve(*info.pCurve, false, ComputeFadeFactor(info.pObject));
    }
    m_pDevice->DrawCurveEnd();
}

// False means that the 2D block could not be opened. With a mask mode that is neither horizontal
// nor vertical, the block is opened and closed without a bar and the result is still true.
bool Renderer::DrawMask()
{
    if (!m_pDevice || !m_pEffectManager || !m_pDevice->Draw2DBegin(false))
        return false;
    // Opaque black bars over a tenth of the screen at each side.
    struct Bar
    {
        Vector2 p1, p2;
    };
    // Screen coordinates run from -1 to 1, a span of 2, so a bar from 0.8 to 1.0 takes 0.2 / 2, a
    // tenth. The two bars leave 80 percent of that axis uncovered.
    static const Bar kHorizontal[2] = {{Vector2(-1.0f, 0.8f), Vector2(1.0f, 1.0f)},
                                       {Vector2(-1.0f, -1.0f), Vector2(1.0f, -0.8f)}};
    static const Bar kVertical[2] = {{Vector2(-1.0f, -1.0f), Vector2(-0.8f, 1.0f)},
                                     {Vector2(0.8f, -1.0f), Vector2(1.0f, 1.0f)}};
    const RendererEffectManager::MaskMode mode = m_pEffectManager->GetMaskMode();
    // Horizontal bars lie at the top and bottom, vertical ones at the left and right. Any other
    // mode gives null, which also stops the loop below before its first step.
    const Bar* bars = mode == RendererEffectManager::kMaskModeHorizontal ? kHorizontal
                      : mode == RendererEffectManager::kMaskModeVertical ? kVertical
                                                                         : nullptr;
    for (u32 i = 0; bars && i < 2; ++i)
        m_pDevice->Draw2DRectangle(bars[i].p1, bars[i].p2, 0.0f, true, 0x000000FFu, 0, nullptr, 0.0f, 0.0f, 0.0f,
                                   0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1, 1);
    m_pDevice->Draw2DEnd();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
