// Terrain drawing of a camera pass. The main pass first steps the
// scene's terrain for its camera (level of detail, node meshes, streamed
// node textures, visible vegetation). The shown nodes are drawn before the
// shapes, each with its own fog, lights and projectors (chosen by its box)
// and declared as an occluder; the vegetation layers after the shapes, grass
// through the device's grass batches, mesh layers one placement at a time.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Core/Wave.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXEntityAnchor.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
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
    return DrawTerrainBase_BakedLayers(camera, mainPass);
}

// Sets what all nodes share on the one terrain material, draws the active nodes, then unbinds what
// they used. Each path returns true, so the result does not tell whether anything was drawn. The
// device pointer is used unchecked and must be set.
bool Renderer::DrawTerrainBase_BakedLayers(Object* camera, bool mainPass)
{
    Terrain* terrain = m_pCurrentScene ? m_pCurrentScene->GetTerrain() : nullptr;
    ObjectCameraAttributes* cameraAttributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!terrain || !cameraAttributes)
        return true;
    GFXMaterial* material = m_pTerrainMaterial;
    if (!material)
        return true;
    GFXDevice::InputDatas& in = m_pDevice->oInput;
    m_pDevice->SetColorBufferAcces(true);
    m_pDevice->SetDepthBufferAcces(true, true);
    // Matrices left by a skinned shape would otherwise still be in the device input when the rigid
    // nodes are drawn.
    in.aSkinningMatrices.RemoveAll(false);

    const bool edition =
        m_eDisplayMode == kDisplayModeEditionWireframe || m_eDisplayMode == kDisplayModeEditionSolid;
    // These four colours come from the terrain; the edition branch below replaces them with fixed
    // ones.
    material->SetEmissive(terrain->GetMaterialEmissive().GetValue());
    material->SetAmbient(terrain->GetMaterialAmbient().GetValue());
    material->SetDiffuse(terrain->GetMaterialDiffuse().GetValue());
    material->SetSpecular(terrain->GetMaterialSpecular().GetValue());
    material->SetShininess(127);
    material->SetTextureAddressingMode(1);
    material->SetTextureFilteringMode(terrain->GetTextureFilteringMode());
    material->SetNormalMapUseBaseMapUVs(true);
    // The material is kept between calls, so both branches set the lighting switches and the
    // effect type. Setting them in one branch only would let the values of the last display mode
    // leak into the next.
    if (!edition)
    {
        material->SetUsePerPixelDynLighting(true);
        material->SetPreLightingReceiver(true);
        material->SetPreLightingType(GFXMaterial::kPreLightingType2);
        material->SetTextureEffectType(1);
    }
    else
    {
        UseEditionLight(camera);
        in.iSceneAmbient = 0x404044FFu;
        material->SetUsePerPixelDynLighting(false);
        material->SetPreLightingReceiver(false);
        material->SetEmissive(0x000000FFu);
        material->SetAmbient(0x000000FFu);
        material->SetDiffuse(0x444444FFu);
        material->SetSpecular(0x000000FFu);
        material->SetTextureEffectType(0);
    }
    m_pDevice->SetMaterial(material);

    const bool lightMapUVs = (terrain->GetFlags() & Terrain::kFlagLightMapUVs) != 0;
    const bool dynamicLights = (terrain->GetFlags() & Terrain::kFlagDynamicLights) != 0;
    SceneSectorManager* sectors = m_pCurrentScene->GetSectorManager();
    // Without a sector manager, or with the camera in no sector, this is kNone. The sector test is
    // then skipped and the frustum alone decides.
    const u32 cameraSector = sectors ? sectors->FindSector(camera->GetGlobalTranslation()) : SceneSectorManager::kNone;
    const Vector3 eye = camera->GetGlobalTranslation();
    const TerrainChunkTree& tree = terrain->GetChunkTree();
    for (const TerrainChunkTree::ActiveNode& a : tree.GetActiveNodes())
    {
        // The index is checked against the tree before it is used, and a node without an object is
        // passed over.
        if (a.iNode >= tree.GetNodeCount())
            continue;
        Object* o = tree.GetNodeAt(a.iNode).pObject;
        if (!o)
            continue;
        // Sector visibility, then the frustum.
        const i32 sector = o->GetSectorIndex();
        // The sign is tested before the cast: -1 would become a huge unsigned number. A node
        // outside the known sectors is not culled here, and neither is any node when the camera's
        // sector has no visibility data.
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
        // Comes after the culling and mesh tests, so a node rejected by them is not declared as an
        // occluder.
        m_oOcclusionManager.AddOccluder(o);
        // Level of detail from the node's apparent size.
        const Box& box = o->GetBoundingBox();
        // Apparent size is the box diagonal over the distance, times the camera's scale: a
        // diagonal of 20 at distance 100 with scale 1.5 gives 0.3. At distance 5 it would be 6,
        // which is clamped to 1. A distance below 1e-6 gives 0 instead of a division by zero.
        const f32 d = eye.DistTo(box.GetCenter());
        f32 size = box.GetDiagonal() * (d < 1e-6f ? 0.0f : 1.0f / d) * cameraAttributes->GetInverseProjectionScale();
        size = size < 0.0f ? 0.0f : (size > 1.0f ? 1.0f : size);

        // A pure translation (row-vector layout: the translation in 12..14).
        Matrix44 model, inverse;
        // Only the translation of the node's object is used; its rotation and scale do not enter,
        // which is why the inverse is a plain negation.
        const Vector3 t = o->GetGlobalTranslation();
        model[12] = t.x, model[13] = t.y, model[14] = t.z;
        inverse[12] = -t.x, inverse[13] = -t.y, inverse[14] = -t.z;
        m_pDevice->SetModelMatrix(&model, &inverse);

        // Height fog covers the nodes that reach below its level.
        if (bHeightFog)
        {
            const bool below = box.min.y < fHeightFogValue;
            in.bFogEnable = below;
            in.bHeightFog = below;
        }
        else
        {
            in.bFogEnable = true;
            in.bHeightFog = false;
        }

        // Read outside the edition test because the light map is bound in every display mode.
        GFXTexture* light = a.aTextures[TerrainChunkTree::kMapLight];
        const bool plain = fabsf(a.fUScale - 1.0f) < 1e-6f;
        // The edition modes skip the scene's lights, the projectors and the albedo and normal
        // maps, leaving the fixed colours set above.
        if (!edition)
        {
            // Lights and projectors are emptied for each node before its own are chosen by its
            // box; without this, those of earlier nodes would carry over. A terrain without the
            // dynamic light flag gets no lights here.
            m_pDevice->RemoveAllLights();
            if (dynamicLights)
                SetupLighting(box);
            in.aProjectors.RemoveAll(false);
            m_pDevice->bProjectorsAccepted = SetupProjectors(box);
            material->SetBaseMap(a.aTextures[TerrainChunkTree::kMapAlbedo]);
            material->SetNormalMap(a.aTextures[TerrainChunkTree::kMapNormal]);
            // If no modifier can be had, both the base map mapping and the light map mapping are
            // left alone.
            if (material->CreateBaseMapModifier())
            {
                GFXMaterial::TextureMappingModifier& m = *material->GetBaseMapModifier();
                // A scale of 1 draws the node's own texture untransformed;
                // otherwise the four constant waves place the node in the
                // lent texture (the device evaluates only the parts whose
                // mask bit is set).
                m.iMappingType = 0;
                m.iAnimationMask = plain ? 0 : 0x0F;
                m.oUOffset = Constant(plain ? 0.0f : a.fUOffset);
                m.oVOffset = Constant(plain ? 0.0f : a.fVOffset);
                m.oUScale = Constant(plain ? 1.0f : a.fUScale);
                m.oVScale = Constant(plain ? 1.0f : a.fVScale);
                // The light map is placed like the base map, with the same offset and scale. This
                // is device state that outlasts the node, hence the reset after its subsets.
                if (!plain && lightMapUVs && light)
                    m_pDevice->SetLightMapMappingModifier(Vector2(a.fUOffset, a.fVOffset),
                                                          Vector2(a.fUScale, a.fVScale));
            }
        }
        // Replaces the value set before the loop: per-pixel lighting is for the main pass and for
        // nodes that have a normal map.
        material->SetUsePerPixelDynLighting(mainPass && a.aTextures[TerrainChunkTree::kMapNormal]);
        // Read once per node, after its normal map is assigned, because the maps differ from node
        // to node.
        const bool normalMapped = (material->GetFlags() & (GFXMaterial::kFlagNormalMapTexture | 0x100000u)) != 0;
        for (u32 i = 0; i < mesh->GetSubsetCount(); ++i)
        {
            GFXMeshSubset* subset = mesh->GetSubset(i);
            if (!subset || !subset->GetVB())
                continue;
            // The tangent space is built on first need and the flag keeps later frames from
            // building it again. The flag is read once more for the tangent source below, so a
            // subset that still lacks it binds null.
            if (normalMapped && !(subset->GetFlags() & GFXMeshSubset::kFlagHasTangentSpace))
                subset->BuildTangentSpace();
            m_pDevice->iPrimitiveType = subset->GetPrimitiveType();
            m_pDevice->SetVertexSource(subset->GetVB());
            // The clamped size from above picks the index buffer, and with it the level of detail.
            // The vertex buffer is the same for every level.
            m_pDevice->SetIndexSource(subset->ChooseIB(size));
            m_pDevice->SetColorSource(nullptr);
            m_pDevice->SetTangentSource(
                (subset->GetFlags() & GFXMeshSubset::kFlagHasTangentSpace) ? subset->GetTangentVB() : nullptr);
            // The subset's own vertex buffer also serves as the light map source. Without a light
            // map both are set to null, which clears what the previous node bound.
            m_pDevice->SetLightMapSource(light ? subset->GetVB() : nullptr);
            m_pDevice->SetLightMap(light);
            m_pDevice->SetMaterial(material);
            m_pDevice->Draw(m_eDisplayMode == kDisplayModeEditionWireframe, false, 15, 1.0f, 0.0f, 1.0f);
        }
        // Back to offset 0 and scale 1. A node with its own texture sets no light map mapping, so
        // it would otherwise be drawn with that of the node before.
        if (lightMapUVs)
            m_pDevice->SetLightMapMappingModifier(Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f));
    }
    // The material and the device outlive this call, so the last node's textures, lights and
    // projectors are released here and do not reach the shapes drawn next.
    material->SetBaseMap(nullptr);
    material->SetNormalMap(nullptr);
    m_pDevice->SetLightMap(nullptr);
    m_pDevice->SetTangentSource(nullptr);
    in.aProjectors.RemoveAll(false);
    m_pDevice->bProjectorsAccepted = false;
    m_pDevice->RemoveAllLights();
    return true;
}

bool Renderer::DrawTerrainRoads(Object*, bool)
{
    // Roads are baked into the node textures; only the state is prepared.
    const Matrix44 identity;
    m_pDevice->SetModelMatrix(&identity, &identity);
    m_pDevice->SetColorBufferAcces(true);
    // The two switches are opposites here: with height fog only bHeightFog is on, without it only
    // bFogEnable.
    m_pDevice->oInput.bFogEnable = !bHeightFog;
    m_pDevice->oInput.bHeightFog = bHeightFog;
    return true;
}

// Draws each layer from the list of visible instances that the terrain has filled beforehand. The
// common state is set before the early return, so it is in place even without layers. The result
// is true on every path.
bool Renderer::DrawTerrainVegetation(Object* camera, bool)
{
    GFXDevice::InputDatas& in = m_pDevice->oInput;
    const Matrix44 identity;
    m_pDevice->SetModelMatrix(&identity, &identity);
    m_pDevice->SetColorBufferAcces(true);
    in.bFogEnable = !bHeightFog;
    in.bHeightFog = bHeightFog;
    Terrain* terrain = m_pCurrentScene ? m_pCurrentScene->GetTerrain() : nullptr;
    if (!terrain || terrain->GetVegetationLayerCount() == 0)
        return true;
    in.iSceneAmbient = m_pCurrentScene->GetSettings().iAmbientColor;
    const ObjectCameraAttributes* cameraAttributes = camera ? camera->GetCameraAttributes() : nullptr;
    // Without camera attributes the factor is 0, so every mesh placement below gets size 0.
    const f32 screenFactor = cameraAttributes ? cameraAttributes->GetInverseProjectionScale() : 0.0f;
    const Vector3 eye = camera ? camera->GetGlobalTranslation() : Vector3();

    for (u32 l = 0; l < terrain->GetVegetationLayerCount(); ++l)
    {
        const TerrainVegetationLayer* layer = terrain->GetVegetationLayerAt(l);
        // A hidden layer is skipped in every pass. Reflection and refraction passes draw only the
        // layers flagged for them.
        if (!layer || (layer->iFlags & TerrainVegetationLayer::kFlagHidden) ||
            (bReflectionPass && !(layer->iFlags & TerrainVegetationLayer::kFlagReflected)) ||
            (bRefractionPass && !(layer->iFlags & TerrainVegetationLayer::kFlagRefracted)))
            continue;
        // The list runs far to near: the last n entries are the nearest.
        const u32 count = layer->aVisibleInstances.GetCount();
        // With 500 visible instances and a limit of 200, n is 200 and the run starts at index 300.
        // When n is 0 the pointer is null, since count - n would then index one past the end.
        const u32 n = count < layer->iMaxVisibleInstances ? count : layer->iMaxVisibleInstances;
        const GFXEntityAnchor* nearest = n ? &layer->aVisibleInstances[count - n] : nullptr;

        if (layer->iType == TerrainVegetationLayer::kTypeGrass)
        {
            m_pDevice->SetDepthBufferAcces(true, true);
            // A mesh layer drawn before this one leaves its last placement in the device, so the
            // identity is loaded again for each grass layer.
            m_pDevice->SetModelMatrix(&identity, &identity);
            // DrawGrassBegin stands first in the condition, so it also runs for an empty layer and
            // precedes the DrawGrassEnd below.
            if (m_pDevice->DrawGrassBegin() && n > 0)
                m_pDevice->DrawGrass(nearest, n, layer->pGrassTexture, layer->fGrassAlphaRef,
                                     layer->fGrassWindAmplitude, layer->fGrassWindSpeed,
                                     layer->iGrassTextureFilteringMode);
            m_pDevice->DrawGrassEnd();
            continue;
        }
        if (layer->iType != TerrainVegetationLayer::kTypeMesh)
            continue;
        m_pDevice->SetDepthBufferAcces(true, true);
        // The model's default object serves as a template: its one mesh instance is drawn for all
        // placements, and no object exists per plant.
        Object* model = layer->pMeshModel ? layer->pMeshModel->GetDefaultObject() : nullptr;
        ObjectShapeAttributes* shape = model ? model->GetShapeAttributes() : nullptr;
        GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
        GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
        if (!mesh)
            continue;
        const Sphere& sphere = mesh->GetBoundingSphere();
        for (u32 s = 0; s < mesh->GetSubsetCount(); ++s)
        {
            GFXMeshSubset* subset = mesh->GetSubset(s);
            if (!subset || !subset->GetVB())
                continue;
            GFXMaterial* material = instance->GetMaterial(s);
            // A subset without a material falls back to the renderer's default and is skipped only
            // if that is missing too.
            if (!material)
                material = m_pDefaultMaterial;
            if (!material)
                continue;
            SetupSkinning(mesh, instance, subset);
            if ((material->GetFlags() & (GFXMaterial::kFlagNormalMapTexture | 0x100000u)) &&
                !(subset->GetFlags() & GFXMeshSubset::kFlagHasTangentSpace))
                subset->BuildTangentSpace();
            // Material and vertex streams are bound once per subset, outside the placement loop.
            // Per placement only the matrix, lights, projectors and index buffer change.
            m_pDevice->SetMaterial(material);
            // A device with interleaved streams reads the instance's runtime buffer for this
            // subset, others the subset's own.
            m_pDevice->SetVertexSource(m_pDevice->oCaps.bInterleavedStreams ? instance->GetRuntimeInterleavedVB(s)
                                                                            : subset->GetVB());
            m_pDevice->iPrimitiveType = subset->GetPrimitiveType();
            m_pDevice->SetColorSource(nullptr);
            m_pDevice->SetTangentSource(nullptr);
            m_pDevice->SetLightMapSource(nullptr);
            m_pDevice->SetLightMap(nullptr);
            const bool lit = (material->GetFlags() & GFXMaterial::kFlagDynLightingReceiver) != 0;
            // Counts from n - 1 down to 0. As the list runs far to near, the nearest placement is
            // drawn first and its depth can reject what lies behind it. The unsigned counter is
            // tested before it is decremented, so n = 0 runs no step and never touches the null
            // pointer.
            for (u32 k = n; k-- > 0;)
            {
                const GFXEntityAnchor& a = nearest[k];
                Matrix44 placement;
                for (u32 r = 0; r < 4; ++r)
                    for (u32 c = 0; c < 4; ++c)
                        placement[r * 4 + c] = a.aRows[r][c];
                // Element 15 is the homogeneous divisor: with 2, a translation of (4, 0, 6) counts
                // as (2, 0, 3). A value near zero gives a factor of 0, so the translation drops
                // out instead of dividing by zero.
                const f32 w = placement[15];
                const f32 iw = fabsf(w) < 1e-6f ? 0.0f : 1.0f / w;
                const Vector3 centre = sphere.centre + Vector3(placement[12], placement[13], placement[14]) * iw;
                // Sending the radius through the 3x3 part measures the placement's scale along one
                // axis: radius 2 under a uniform scale of 1.5 has length 3. At distance 30 with
                // factor 1, the size is 2 * 3 / 30 = 0.2.
                const Vector3 reach = placement.TransformVector33(Vector3(0.0f, 0.0f, sphere.radius));
                const f32 distance = eye.DistTo(centre);
                f32 size = 2.0f * reach.Length() * (distance < 1e-6f ? 0.0f : 1.0f / distance) * screenFactor;
                size = size < 0.0f ? 0.0f : (size > 1.0f ? 1.0f : size);
                m_pDevice->SetModelMatrix(&placement, nullptr);
                m_pDevice->RemoveAllLights();
                // Half the reach on each axis, whatever its sign: a turned
                // placement gives negative components, and centre - h to
                // centre + h would then be a box turned inside out, which no
                // light or projector is found to touch.
                const Vector3 h(fabsf(reach.x) * 0.5f, fabsf(reach.y) * 0.5f, fabsf(reach.z) * 0.5f);
                const Box box(centre - h, centre + h);
                // Only a material that receives dynamic light pays for the light search; the
                // lights are cleared above either way, so none is left from the previous
                // placement.
                if (lit)
                    SetupLighting(box);
                in.aProjectors.RemoveAll(false);
                m_pDevice->bProjectorsAccepted = SetupProjectors(box);
                m_pDevice->SetIndexSource(subset->ChooseIB(size));
                // The anchor's alpha byte becomes a factor from 0 to 1, for example 51 / 255 =
                // 0.2, in the argument where the terrain nodes pass 1.
                m_pDevice->Draw(false, false, 15, a.oColor.GetA() / 255.0f, 0.0f, 1.0f);
            }
        }
    }
    // Clears the last placement's projectors, lights and matrix, so that the next pass does not
    // inherit them.
    in.aProjectors.RemoveAll(false);
    m_pDevice->bProjectorsAccepted = false;
    m_pDevice->RemoveAllLights();
    m_pDevice->SetModelMatrix(&identity, &identity);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
