// Terrain drawing of a camera pass. The main pass first steps the
// scene's terrain for its camera (level of detail, node meshes, streamed
// node textures, visible vegetation).
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/Wave.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// A constant wave of the given base (the modifier's UV offset or scale).
Wave Constant(f32 base)
{
    Wave w = Wave();
    w.type = Wave::kShapeConstant;
    w.base = base;
    return w;
}

} // namespace

bool Renderer::DrawTerrainBase(Object* camera, bool mainPass)
{
    Terrain* terrain = m_pCurrentScene ? m_pCurrentScene->GetTerrain() : nullptr;
    ObjectCameraAttributes* cameraAttributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!terrain || !cameraAttributes)
        return true;
    if (mainPass)
        terrain->Update(camera);
    GFXMaterial* material = m_pTerrainMaterial;
    if (!material)
        return true;
    m_pDevice->SetColorBufferAcces(true);
    m_pDevice->SetDepthBufferAcces(true, true);
    m_pDevice->oInput.aSkinningMatrices.RemoveAll(false);

    material->SetUsePerPixelDynLighting(true);
    material->SetPreLightingReceiver(true);
    material->SetPreLightingType(GFXMaterial::kPreLightingType2);
    material->SetNormalMapUseBaseMapUVs(true);
    material->SetEmissive(terrain->GetMaterialEmissive().GetValue());
    material->SetAmbient(terrain->GetMaterialAmbient().GetValue());
    material->SetDiffuse(terrain->GetMaterialDiffuse().GetValue());
    material->SetSpecular(terrain->GetMaterialSpecular().GetValue());
    material->SetShininess(127);
    material->SetTextureEffectType(1);
    material->SetTextureAddressingMode(1);
    material->SetTextureFilteringMode(terrain->GetTextureFilteringMode());

    SceneSectorManager* sectors = m_pCurrentScene->GetSectorManager();
    const u32 cameraSector = sectors ? sectors->FindSector(camera->GetGlobalTranslation()) : SceneSectorManager::kNone;
    const Vector3 eye = camera->GetGlobalTranslation();
    const TerrainChunkTree& tree = terrain->GetChunkTree();
    for (const TerrainChunkTree::ActiveNode& a : tree.GetActiveNodes())
    {
        if (a.iNode >= tree.GetNodeCount())
            continue;
        Object* o = tree.GetNodeAt(a.iNode).pObject;
        if (!o)
            continue;
        // Sector visibility, then the frustum.
        const i32 sector = o->GetSectorIndex();
        if (sectors && cameraSector != SceneSectorManager::kNone && sector >= 0 &&
            (u32)sector < sectors->GetSectorCount())
        {
            const SceneSectorPVS& pvs = sectors->GetSectorAt(cameraSector).oPVS;
            if (pvs.Exists() && !pvs.IsSectorVisible((u32)sector))
                continue;
        }
        if (!IsInFrustum(o))
            continue;
        ObjectShapeAttributes* shape = o->GetShapeAttributes();
        GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
        GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
        if (!mesh)
            continue;
        // Level of detail from the node's apparent size.
        const Box& box = o->GetBoundingBox();
        const f32 d = eye.DistTo(box.GetCenter());
        f32 size = box.GetDiagonal() * (d < 1e-6f ? 0.0f : 1.0f / d) * cameraAttributes->GetInverseProjectionScale();
        size = size < 0.0f ? 0.0f : (size > 1.0f ? 1.0f : size);

        // A pure translation (row-vector layout: the translation in 12..14).
        Matrix44 model, inverse;
        const Vector3 t = o->GetGlobalTranslation();
        model[12] = t.x, model[13] = t.y, model[14] = t.z;
        inverse[12] = -t.x, inverse[13] = -t.y, inverse[14] = -t.z;
        m_pDevice->SetModelMatrix(&model, &inverse);
        m_pDevice->RemoveAllLights();

        GFXTexture* light = a.aTextures[TerrainChunkTree::kMapLight];
        material->SetBaseMap(a.aTextures[TerrainChunkTree::kMapAlbedo]);
        material->SetNormalMap(a.aTextures[TerrainChunkTree::kMapNormal]);
        if (material->CreateBaseMapModifier())
        {
            GFXMaterial::TextureMappingModifier& m = *material->GetBaseMapModifier();
            // A scale of 1 draws the node's own texture untransformed.
            const bool plain = fabsf(a.fUScale - 1.0f) < 1e-6f;
            m.iMappingType = 0;
            m.iAnimationMask = 0;
            m.oUOffset = Constant(plain ? 0.0f : a.fUOffset);
            m.oVOffset = Constant(plain ? 0.0f : a.fVOffset);
            m.oUScale = Constant(plain ? 1.0f : a.fUScale);
            m.oVScale = Constant(plain ? 1.0f : a.fVScale);
        }
        material->SetUsePerPixelDynLighting(mainPass && a.aTextures[TerrainChunkTree::kMapNormal]);
        for (u32 i = 0; i < mesh->GetSubsetCount(); ++i)
        {
            GFXMeshSubset* subset = mesh->GetSubset(i);
            if (!subset || !subset->GetVB())
                continue;
            m_pDevice->iPrimitiveType = subset->GetPrimitiveType();
            m_pDevice->SetVertexSource(subset->GetVB());
            m_pDevice->SetIndexSource(subset->ChooseIB(size));
            m_pDevice->SetColorSource(nullptr);
            m_pDevice->SetTangentSource(nullptr);
            m_pDevice->SetLightMapSource(light ? subset->GetVB() : nullptr);
            m_pDevice->SetLightMap(light);
            m_pDevice->SetMaterial(material);
            m_pDevice->Draw(m_eDisplayMode == kDisplayModeEditionWireframe, false, 15, 1.0f, 0.0f, 1.0f);
        }
    }
    material->SetBaseMap(nullptr);
    material->SetNormalMap(nullptr);
    m_pDevice->SetLightMap(nullptr);
    return true;
}

bool Renderer::DrawTerrainRoads(Object*, bool)
{
    return true;
}

bool Renderer::DrawTerrainVegetation(Object*, bool)
{
    return true;
}

} // namespace EngineCore
} // namespace Halvane
