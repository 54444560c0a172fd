// What the terrain pass hands the device, read on the recording test device
// at each node draw: the occluder declaration that lets the occlusion queries
// run, the lent maps with their place in the ancestor's map (base and light
// map modifiers, light-map source, tangents), and the per-pixel lighting
// switch at each placement of a mesh layer.
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Rendering/RendererOcclusionManager.h"
#include "EngineCore/HighLevel/Rendering/ShadowFixture.h"
#include "EngineCore/HighLevel/Terrain/Drawing/TerrainGround.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cmath>
#include <map>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Vertices of a node mesh of 32 cells a side: the grid and its skirt.
const u32 kNodeVertices = 33 * 33 + 4 * 33;

class TerrainDrawStateTest : public QovTest::ShadowFixture
{
protected:
    void SetUp() override
    {
        ShadowFixture::SetUp();
        if (HasFatalFailure())
            return;
        BuildCasterScene();
    }
    // n x n flat chunks of 32 units at height y from the corner.
    Terrain* Ground(u32 n, const Vector3& corner)
    {
        Terrain* t = QovTest::MakeGround(scene, n, corner, [&](float, float) { return corner.y; });
        t->SetMaterialEmissive(GFXColor(0x808080FFu));
        return t;
    }
    // The camera 60 units above the middle of 2 x 2 chunks, looking down.
    void LookDownOnTwoByTwoChunks()
    {
        camera->GetTransform().SetTranslation(Vector3(32.0f, 60.0f, 32.0f), Transform::kParentSpace);
        Quaternion down;
        down.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), 1.5707964f);
        camera->GetTransform().SetRotation(down, Transform::kParentSpace);
        camera->GetCameraAttributes()->SetMaxViewDistance(500.0f);
        camera->Update(true);
    }
    GFXTexture* Named(const char* name)
    {
        GFXTexture* t = static_cast<GFXTexture*>(
            Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(Resource::kTypeTexture,
                                                                                 String(name)));
        EXPECT_NE(t, nullptr);
        if (!t)
            return nullptr;
        const unsigned char texels[4 * 4 * 3] = {0x80, 0x80, 0xFF};
        EXPECT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 4, 4, texels, 0, false,
                                        0));
        resources.push_back(t);
        return t;
    }
};

// A modifier's offset and scale as the device applies them: a part whose
// mask bit is off keeps its neutral value.
struct Placement
{
    float uOffset, vOffset, uScale, vScale;
};
Placement Applied(const GFXMaterial::TextureMappingModifier& m)
{
    return {(m.iAnimationMask & 1) ? m.oUOffset.base : 0.0f, (m.iAnimationMask & 2) ? m.oVOffset.base : 0.0f,
            (m.iAnimationMask & 4) ? m.oUScale.base : 1.0f, (m.iAnimationMask & 8) ? m.oVScale.base : 1.0f};
}

TEST_F(TerrainDrawStateTest, ShownNodesAreTheOccludersOfTheQueries)
{
    // The floor box is no occluder: only the terrain under it can be. A box
    // whose queries see nothing is culled after more than three results,
    // which needs an occluder drawn in the frame; without one every count
    // goes at each submission.
    floor->GetShapeAttributes()->GetMeshInstance()->SetFlags(0);
    UseRecordingDevice();
    recorder.onCall = [this](GFXDevice&, const QovTest::DeviceCall& c) {
        if (c.call != "EndOcclusionQuery")
            return;
        const Vector3 centre(c.model.m[12], c.model.m[13], c.model.m[14]);
        const bool a = (casterA->GetBoundingBox().GetCenter() - centre).Length() < 1e-4f;
        recorder.samplesByQuery[c.value] = a ? 0u : 50u;
    };
    RendererOcclusionManager* occlusion = renderer->GetOcclusionManager();
    for (bool terrain : {false, true})
    {
        SCOPED_TRACE(terrain);
        if (terrain)
            Ground(1, Vector3(-16.0f, -0.5f, -16.0f));
        RenderFrames(6);
        if (terrain)
        {
            const u32 limit = RendererOcclusionManager::kHiddenLimit;
            EXPECT_GT(occlusion->GetHiddenCount(casterA), limit);
            EXPECT_TRUE(occlusion->IsHidden(casterA));
        }
        else
            EXPECT_EQ(occlusion->GetHiddenCount(casterA), 0u);
        EXPECT_FALSE(occlusion->IsHidden(casterB));
    }
    // The terrain gone, the next submission drops the count.
    scene->DestroyTerrain();
    RenderFrames(2);
    EXPECT_EQ(occlusion->GetHiddenCount(casterA), 0u);
}

TEST_F(TerrainDrawStateTest, EachNodeDrawHasItsLentMapsAndTheirPlace)
{
    // 2 x 2 chunks drawn as their leaves, each lent the root's three maps
    // (its own are not there): at each leaf's draw the base map modifier
    // and, with the terrain's flag 0x2, the light map's place the leaf's
    // quarter of the root's maps; the light map read through the node's own
    // vertices; tangents built for the normal map. After the pass the light
    // map's place is neutral again.
    GFXTexture* albedo = Named("RootAlbedo");
    GFXTexture* normal = Named("RootNormal");
    GFXTexture* light = Named("RootLight");
    LookDownOnTwoByTwoChunks();

    struct Seen
    {
        Vector3 at;
        Placement base, light;
        bool lightMap, lightMapFromVertices, tangents;
    };
    std::vector<Seen> seen;
    UseRecordingDevice();
    recorder.onCall = [&](GFXDevice& d, const QovTest::DeviceCall& c) {
        const GFXVertexBuffer* vb = d.oInput.pVertexSource;
        if (c.call != "Draw" || !vb || vb->GetVertexCount() != kNodeVertices || !c.material)
            return;
        const GFXMaterial::TextureMappingModifier* base = c.material->GetBaseMapModifier();
        seen.push_back({Vector3(c.model.m[12], c.model.m[13], c.model.m[14]),
                        base ? Applied(*base) : Placement{0.0f, 0.0f, 1.0f, 1.0f},
                        Applied(d.oInput.oLightMapModifier), d.oInput.pLightMap == light,
                        d.oInput.pLightMapSource == vb, d.oInput.pTangentSource != nullptr});
    };
    for (u32 flags : {0u, (u32)Terrain::kFlagLightMapUVs})
    {
        SCOPED_TRACE(flags);
        scene->DestroyTerrain();
        Terrain* t = Ground(2, Vector3(0.0f, 0.0f, 0.0f));
        t->SetFlags(flags);
        t->SetNodeScreenSizeThreshold(0.0f);
        TerrainChunkTree& tree = t->GetChunkTree();
        const char* names[TerrainChunkTree::kMapCount] = {"RootAlbedo", "RootNormal", "RootLight"};
        for (u32 m = 0; m < TerrainChunkTree::kMapCount; ++m)
        {
            tree.SetNodeMapNameAt(0, m, String(names[m]));
            for (u32 k = 0; k < 4; ++k)
                tree.SetNodeMapNameAt(tree.GetNodeAt(0).aChildren[k], m, String("NotThere"));
        }
        ASSERT_TRUE(tree.LoadNodeTextures(0));
        ASSERT_EQ(tree.GetNodeAt(0).aTextures[TerrainChunkTree::kMapAlbedo], albedo);
        ASSERT_EQ(tree.GetNodeAt(0).aTextures[TerrainChunkTree::kMapNormal], normal);
        seen.clear();
        RenderFrames(1);
        ASSERT_EQ(seen.size(), 4u);
        for (const Seen& s : seen)
        {
            // The leaf's lowest corner, in quarters of the root.
            const float u = (s.at.z - 16.0f) / 64.0f, v = (s.at.x - 16.0f) / 64.0f;
            SCOPED_TRACE(testing::Message() << "leaf at " << s.at.x << ", " << s.at.z);
            EXPECT_FLOAT_EQ(s.base.uOffset, u);
            EXPECT_FLOAT_EQ(s.base.vOffset, v);
            EXPECT_FLOAT_EQ(s.base.uScale, 0.5f);
            EXPECT_FLOAT_EQ(s.base.vScale, 0.5f);
            const bool placed = flags != 0;
            EXPECT_FLOAT_EQ(s.light.uOffset, placed ? u : 0.0f);
            EXPECT_FLOAT_EQ(s.light.vOffset, placed ? v : 0.0f);
            EXPECT_FLOAT_EQ(s.light.uScale, placed ? 0.5f : 1.0f);
            EXPECT_FLOAT_EQ(s.light.vScale, placed ? 0.5f : 1.0f);
            EXPECT_TRUE(s.lightMap);
            EXPECT_TRUE(s.lightMapFromVertices);
            EXPECT_TRUE(s.tangents);
        }
        const Placement after = Applied(device->oInput.oLightMapModifier);
        EXPECT_FLOAT_EQ(after.uOffset, 0.0f);
        EXPECT_FLOAT_EQ(after.vOffset, 0.0f);
        EXPECT_FLOAT_EQ(after.uScale, 1.0f);
        EXPECT_FLOAT_EQ(after.vScale, 1.0f);
    }
}

// A node drawn in the main pass with a normal map lights per pixel in every
// display mode, the editor's grey views included.
TEST_F(TerrainDrawStateTest, NodesWithANormalMapLightPerPixelInEveryDisplayMode)
{
    Named("RootAlbedo");
    Named("RootNormal");
    LookDownOnTwoByTwoChunks();
    Terrain* t = Ground(2, Vector3(0.0f, 0.0f, 0.0f));
    t->SetNodeScreenSizeThreshold(0.0f);
    TerrainChunkTree& tree = t->GetChunkTree();
    // The leaves' own maps are missing: they are lent the root's.
    tree.SetNodeMapNameAt(0, TerrainChunkTree::kMapAlbedo, String("RootAlbedo"));
    tree.SetNodeMapNameAt(0, TerrainChunkTree::kMapNormal, String("RootNormal"));
    for (u32 k = 0; k < 4; ++k)
        for (u32 m : {(u32)TerrainChunkTree::kMapAlbedo, (u32)TerrainChunkTree::kMapNormal})
            tree.SetNodeMapNameAt(tree.GetNodeAt(0).aChildren[k], m, String("NotThere"));
    ASSERT_TRUE(tree.LoadNodeTextures(0));
    std::vector<bool> perPixel;
    UseRecordingDevice();
    recorder.onCall = [&](GFXDevice& d, const QovTest::DeviceCall& c) {
        const GFXVertexBuffer* vb = d.oInput.pVertexSource;
        if (c.call == "Draw" && vb && vb->GetVertexCount() == kNodeVertices && c.material)
            perPixel.push_back((c.material->GetFlags() & GFXMaterial::kFlagPerPixelDynLighting) != 0);
    };
    for (Renderer::DisplayMode mode : {Renderer::kDisplayModeNormal, Renderer::kDisplayModeEditionSolid,
                                       Renderer::kDisplayModeEditionWireframe})
    {
        SCOPED_TRACE((int)mode);
        renderer->SetDisplayMode(mode);
        perPixel.clear();
        RenderFrames(1);
        EXPECT_EQ(perPixel, std::vector<bool>(4, true));
    }
    renderer->SetDisplayMode(Renderer::kDisplayModeNormal);
}

TEST_F(TerrainDrawStateTest, MeshLayerPlacementsLightPerPixelAsTheDeviceAllows)
{
    // A mesh layer of a lit box placed near the camera and far from it, the
    // scene's per-pixel size limit between the two: the placements draw
    // after the shape pass, which hands the switch back to the device's
    // capability, so both draw with that capability whatever their size and
    // whatever the device held before the frame.
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
    ASSERT_NE(mesh, nullptr);
    resources.push_back(mesh);
    ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(1.0f, 1.0f, 1.0f),
                                                             Vector3(0.0f, 0.5f, 0.0f)));
    mesh->ComputeBoundingVolumes();
    GFXMaterial* material = MakeMaterial(false, false);
    material->SetUsePerPixelDynLighting(true);
    ObjectModel* model = Kernel::GetInstance()->GetObjectModelFactory()->CreateObjectModel(Object::kTypeShape);
    ASSERT_NE(model, nullptr);
    ObjectShapeAttributes* shape = model->GetDefaultObject()->GetShapeAttributes();
    ASSERT_TRUE(shape->CreateMeshInstance(mesh));
    shape->GetMeshInstance()->SetMaterial(0, material);

    Terrain* t = Ground(2, Vector3(-32.0f, -0.5f, -40.0f));
    u32 index = 0;
    ASSERT_TRUE(t->AddVegetationLayer(index));
    TerrainVegetationLayer* layer = t->GetVegetationLayerAt(index);
    layer->iType = TerrainVegetationLayer::kTypeMesh;
    layer->vGrassSize = Vector2(1.0f, 1.0f);
    layer->fGrassViewDistance = 80.0f;
    layer->iMaxVisibleInstances = 10;
    layer->SetMeshModel(model);
    const Vector3 places[2] = {Vector3(0.0f, -0.5f, 5.0f), Vector3(0.0f, -0.5f, -35.0f)};
    for (u32 chunk = 0; chunk < t->GetChunkCount(); ++chunk)
    {
        ASSERT_TRUE(t->AddChunkVegetationLayerInfluence(chunk, index));
        const Box& b = t->GetChunkAt(chunk).GetBoundingBox();
        for (const Vector3& p : places)
        {
            if (p.x >= b.min.x && p.x < b.max.x && p.z >= b.min.z && p.z < b.max.z)
            {
                ASSERT_TRUE(t->AddChunkVegetationAnchor(chunk, index, p - t->GetChunkAt(chunk).GetPosition(),
                                                        Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 1.0f,
                                                        GFXColor(0xFFFFFFFFu)));
            }
        }
    }
    scene->GetSettings().afVisibility[SceneSettings::kPerPixelLightingMinScreenSize] = 0.1f;

    std::map<int, bool> perPixelByDepth; // z of each placement drawn
    UseRecordingDevice();
    recorder.onCall = [&](GFXDevice& d, const QovTest::DeviceCall& c) {
        if (c.call == "Draw" && c.material == material)
            perPixelByDepth[(int)lroundf(c.model.m[14])] = d.bPerPixelLightingAllowed;
    };
    const bool programs = device->bUseFragmentPrograms;
    for (bool capability : {true, false})
        for (bool before : {true, false})
        {
            SCOPED_TRACE(testing::Message() << capability << " " << before);
            device->bUseFragmentPrograms = capability;
            device->bPerPixelLightingAllowed = before;
            perPixelByDepth.clear();
            RenderFrames(1);
            ASSERT_EQ(perPixelByDepth.size(), 2u);
            EXPECT_EQ(perPixelByDepth[5], capability);
            EXPECT_EQ(perPixelByDepth[-35], capability);
            EXPECT_EQ(device->bPerPixelLightingAllowed, capability);
        }
    device->bUseFragmentPrograms = programs;
    model->Release();
}

} // namespace
