// The renderer's side of the editor: the edition manager it owns in editor
// mode, the calls of its camera pass into it, and the plain drawing of a
// shape's geometry in one colour that the editor's highlights use.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/EditionLevel/Rendering/RendererEditionManager.h"
#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

#include <new>

namespace Halvane {
namespace EngineCore {

void Renderer::CreateEditionManager()
{
    if (m_pEditionManager || Kernel::GetInstance()->GetMode() != Kernel::kModeEditor)
        return;
    void* block = Memory::OptimizedMalloc((u32)sizeof(RendererEditionManager), 0, __FILE__, __LINE__);
    if (!block)
        return;
    m_pEditionManager = new (block) RendererEditionManager();
    m_pEditionManager->SetRenderer(this);
}

void Renderer::DestroyEditionManager()
{
    if (!m_pEditionManager)
        return;
    m_pEditionManager->~RendererEditionManager();
    Memory::OptimizedFree(m_pEditionManager, (u32)sizeof(RendererEditionManager));
    m_pEditionManager = nullptr;
}

void Renderer::DrawEditionHelpers(Object* camera)
{
    if (m_pEditionManager && m_pCurrentScene && m_pCurrentScene->GetEditionManager() &&
        m_eDisplayMode != kDisplayModeNoHelpers)
        m_pEditionManager->Draw(m_pCurrentScene, camera);
}

void Renderer::DrawEditionGrid()
{
    if (m_pEditionManager && m_pCurrentScene && m_pCurrentScene->GetEditionManager() &&
        m_eDisplayMode != kDisplayModeNoHelpers)
        m_pEditionManager->DrawGrid(m_pCurrentScene);
}

bool Renderer::DrawShapeObjectGeometry(Object* camera, Object* object, GFXColor color, bool wireframe,
                                       bool colorBuffer, bool colorAsDiffuse, bool halfSizeLevel, bool depthWrite,
                                       float depthOffset, GFXVertexBuffer* colors)
{
    ObjectShapeAttributes* shape = object ? object->GetShapeAttributes() : nullptr;
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    GFXMaterial* material = m_pGeometryMaterial;
    if (!mesh || !material)
        return false;
    material->SetEmissive(colorAsDiffuse ? 0x000000FFu : color.GetValue());
    material->SetDiffuse(colorAsDiffuse ? color.GetValue() : 0x000000FFu);
    material->SetAmbient(0x808080FFu);
    material->SetSpecular(0x000000FFu);
    material->SetOpacity(color.GetA());
    material->SetUseDepthWrite(depthWrite);
    material->SetPreLightingReceiver(colorBuffer);
    material->SetPreLightingType(GFXMaterial::kPreLightingType1);

    const ObjectCameraAttributes* c = camera ? camera->GetCameraAttributes() : nullptr;
    f32 screenSize = c ? c->ComputeScreenSize(object) : 1.0f;
    if (halfSizeLevel)
        screenSize *= 0.5f;

    m_pDevice->SetDepthBufferAcces(true, depthWrite);
    m_pDevice->SetMaterial(material);
    m_pDevice->SetTangentSource(nullptr);
    m_pDevice->SetLightMapSource(nullptr);
    m_pDevice->SetLightMap(nullptr);
    // The world matrix, except for a billboard: the shape pass turns it to
    // the camera, and a highlight drawn with its world matrix would outline
    // it where it is not.
    SetupModelMatrix(camera, object, instance);
    for (u32 i = 0; i < mesh->GetSubsetCount(); ++i)
    {
        GFXMeshSubset* subset = mesh->GetSubset(i);
        if (!subset)
            continue;
        SetupSkinning(mesh, instance, subset);
        m_pDevice->iPrimitiveType = subset->GetPrimitiveType();
        m_pDevice->SetVertexSource(subset->GetVB());
        m_pDevice->SetIndexSource(instance->ChooseIB(i, screenSize));
        GFXVertexBuffer* source = nullptr;
        if (colorBuffer)
            source = colors ? colors
                            : ((instance->GetState() & GFXMeshInstance::kStateColorVBs) ? instance->GetColorVB(i)
                                                                                         : nullptr);
        m_pDevice->SetColorSource(source);
        m_pDevice->Draw(wireframe, false, 15, instance->GetOpacity() / 255.0f, depthOffset, 1.0f);
    }
    m_pDevice->oInput.aSkinningMatrices.RemoveAll(false);
    m_pDevice->SetColorSource(nullptr);
    // The kernel's frame timer, as the shape pass stamps it: the animation
    // controller reads it back to tell a shape not drawn for a second.
    instance->UpdateRenderingTime(GFXFrameClock::Now());
    material->SetPreLightingReceiver(false);
    return true;
}

void Renderer::UseEditionLight(Object* camera)
{
    m_pDevice->RemoveAllLights();
    GFXLight& light = m_aLightSlots[0];
    light.eType = GFXLight::kTypeDirectional;
    light.vPosition = -camera->GetGlobalZAxis();
    light.fInverseRange = 0.0f;
    light.iColor = 0x808080FFu;
    m_iUsedLightSlots = 1;
    m_pDevice->AddLight(&light);
}

void Renderer::DrawEditionShapeObjects(Object* camera)
{
    // Wireframe: each shape's lines in its layer colour; solid: its faces
    // lit from the camera with the layer colour as diffuse colour.
    const bool solid = m_eDisplayMode == kDisplayModeEditionSolid;
    SceneEditionManager* edition = m_pCurrentScene ? m_pCurrentScene->GetEditionManager() : nullptr;
    if (solid)
        UseEditionLight(camera);
    else
        m_pDevice->RemoveAllLights();
    m_pDevice->oInput.iSceneAmbient = solid ? 0x202020FFu : 0x000000FFu;
    m_pDevice->SetColorBufferAcces(true);
    for (Object* o : m_aShapeObjects)
    {
        // Only an object in no layer (0xFFFF) takes the modes' own colour;
        // a layer index the manager does not hold is its grey.
        u32 color = solid ? 0x222222FFu : 0x191933FFu;
        if (edition)
        {
            const u16 layer = edition->GetObjectLayer(o);
            if (layer != 0xFFFF)
                color = edition->GetLayerColor(layer);
        }
        DrawShapeObjectGeometry(camera, o, GFXColor(color), !solid, false, solid, false, true, 0.0f, nullptr);
    }
    m_pDevice->RemoveAllLights();
    m_pDevice->oInput.iSceneAmbient = 0x000000FFu;
    m_pDevice->SetVertexSource(nullptr);
    m_pDevice->SetIndexSource(nullptr);
    m_pDevice->SetMaterial(nullptr);
}

} // namespace EngineCore
} // namespace Halvane
