// The ocean surface of a camera pass: the scene's ocean mesh translated to
// the ocean's centre and mean height, drawn subset by subset with the
// reflector's reflection and refraction maps, the normal texture and the
// ocean's settings.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace Halvane {
namespace EngineCore {

namespace {

GFXTexture* MapTexture(const GFXRenderMap* map)
{
    return map ? map->GetTexture() : nullptr;
}

} // namespace

// DrawShapeObjects calls this between the opaque and the transparent records. Neither parameter is
// read, and the result is true on every path, also when nothing was drawn.
bool Renderer::DrawOcean(Object*, bool)
{
    Scene* scene = m_pCurrentScene;
    // The surface samples reflection and refraction maps, so it stays out of the passes flagged as
    // reflection or refraction.
    if (!scene || !scene->HasOcean() || !m_pDevice || bReflectionPass || bRefractionPass)
        return true;
    const SceneOcean& ocean = scene->GetOcean();
    GFXMesh* mesh = ocean.pMeshInstance->GetMesh();
    if (!mesh)
        return true;

    m_pDevice->SetColorBufferAcces(true);
    m_pDevice->SetDepthBufferAcces(true, true);
    GFXDevice::InputDatas& in = m_pDevice->oInput;
    // The device input keeps what the last opaque record loaded. Its skinning matrices go here,
    // and its fog, lights and projectors a few lines below, or they would act on the water.
    in.aSkinningMatrices.RemoveAll(false);
    Matrix44 model, inverse;
    model.CreateTransfo(Vector3(ocean.vPosition.x, ocean.vPosition.y, ocean.vPosition.z), Quaternion());
    // The model matrix is a pure translation, so its inverse is the translation by the negated
    // position: a centre of (100, 5, -20) gives (-100, -5, 20), with no matrix inversion.
    inverse.CreateTransfo(Vector3(-ocean.vPosition.x, -ocean.vPosition.y, -ocean.vPosition.z), Quaternion());
    m_pDevice->SetModelMatrix(&model, &inverse);
    in.bFogEnable = false;
    m_pDevice->RemoveAllLights();
    in.aProjectors.RemoveAll(false);

    if (GFXMaterial* material = m_pOceanMaterial)
    {
        // These values are written again at each draw, so a change made to them elsewhere on the
        // ocean material does not last. Colours are packed with alpha in the low byte: 0x808080FF
        // is an opaque mid grey.
        material->SetTextureEffectType(0);
        material->SetEmissive(0x000000FFu);
        material->SetAmbient(0x000000FFu);
        material->SetDiffuse(0x808080FFu);
        material->SetSpecular(0x808080FFu);
        material->SetUseDepthWrite(true);
        material->SetPreLightingReceiver(true);
        material->SetPreLightingType(GFXMaterial::kPreLightingType1);
        material->SetBaseMapAlphaMode(GFXMaterial::kTextureAlphaMode3);
    }
    m_pDevice->SetMaterial(m_pOceanMaterial);

    // An ocean without a reflector, or a reflector without one of the maps, is still drawn; the
    // device then receives null for the absent texture.
    const ObjectReflectorAttributes* block = ocean.pReflector ? ocean.pReflector->GetReflectorAttributes() : nullptr;
    GFXTexture* reflection = block ? MapTexture(block->GetReflectionRenderMap()) : nullptr;
    GFXTexture* refraction = block ? MapTexture(block->GetRefractionRenderMap()) : nullptr;
    for (u32 i = 0; i < mesh->GetSubsetCount(); ++i)
    {
        GFXMeshSubset* subset = mesh->GetSubset(i);
        if (!subset)
            continue;
        GFXVertexBuffer* vb = subset->GetVB();
        SetupSkinning(mesh, ocean.pMeshInstance, subset);
        m_pDevice->iPrimitiveType = subset->GetPrimitiveType();
        m_pDevice->SetVertexSource(vb);
        // A fixed size of 1.0 takes the place of the measured screen size that shapes pass, so the
        // chosen index buffer does not vary with the camera's distance.
        m_pDevice->SetIndexSource(subset->ChooseIB(1.0f));
        // Vertex colours come from the vertex buffer itself. Null is set otherwise, to drop the
        // colour source of the draw before.
        m_pDevice->SetColorSource(vb && vb->HasComponent(GFXVertexBuffer::kComponentColor) ? vb : nullptr);
        m_pDevice->SetTangentSource(nullptr);
        m_pDevice->SetLightMapSource(nullptr);
        m_pDevice->SetLightMap(nullptr);
        m_pDevice->DrawOcean(ocean.oSurfaceColor.GetValue(), reflection, refraction, ocean.pNormalTexture,
                             ocean.fNormalMapTiling, ocean.pFoamMap, ocean.fFoamMapTiling, ocean.fWavesAmplitude,
                             ocean.fReflectionNoiseScale, ocean.fRefractionNoiseScale, ocean.fFresnelPower,
                             ocean.fFresnelBias, ocean.fSurfaceColorMaxDistance,
                             m_eDisplayMode == kDisplayModeEditionWireframe);
    }
    ocean.pMeshInstance->UpdateRenderingTime(GFXFrameClock::Now());
    // The sources and the material are unbound so that the next draw does not inherit the ocean's
    // buffers.
    m_pDevice->SetVertexSource(nullptr);
    m_pDevice->SetIndexSource(nullptr);
    m_pDevice->SetColorSource(nullptr);
    m_pDevice->SetMaterial(nullptr);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
