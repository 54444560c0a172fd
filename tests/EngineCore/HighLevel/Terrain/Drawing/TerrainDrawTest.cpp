// The scene's terrain drawn through the kernel's render step on the headless
// context: fog on the shown nodes, dynamic lights and projectors on a node,
// grass blades standing on the ground and fading out towards the layer's
// view distance, mesh layers, and a golden frame of hills, grass and a flat
// ocean.
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/FrameFixture.h"
#include "EngineCore/HighLevel/Terrain/Drawing/TerrainGround.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXEntityAnchor.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/MemoryFile.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

const RGB kBackground = {0x20, 0x40, 0x60};
const float kDown = 1.5707964f;

class TerrainDrawTest : public QovTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Ground"));
        ASSERT_NE(scene, nullptr);
        scene->GetSettings().iBackgroundColor = 0x204060FFu;
        scene->GetSettings().iAmbientColor = 0x000000FFu;
        camera = scene->CreateObject(Object::kTypeCamera);
        ASSERT_NE(camera, nullptr);
        camera->GetCameraAttributes()->SetMaxViewDistance(1000.0f);
        scene->SetActiveCamera(camera);
    }
    void TearDown() override
    {
        scene->Release();
        for (GFXTexture* t : textures)
            t->Release();
        FrameFixture::TearDown();
    }
    // n x n chunks of 32 units from the origin (33 x 33 samples), heights
    // h(x, z), in the given emissive and diffuse colours.
    Terrain* Ground(u32 n, u32 emissive, u32 diffuse = 0x000000FFu,
                    std::function<float(float, float)> h = [](float, float) { return 0.0f; })
    {
        Terrain* t = QovTest::MakeGround(scene, n, Vector3(0.0f, 0.0f, 0.0f), h);
        t->SetMaterialEmissive(GFXColor(emissive));
        t->SetMaterialAmbient(GFXColor(0x000000FFu));
        t->SetMaterialDiffuse(GFXColor(diffuse));
        return t;
    }
    // The camera (or another object) at p, turned by pitch about X
    // (positive looks down), then by yaw about Y.
    static void Place(Object* o, const Vector3& p, float pitch, float yaw = 0.0f)
    {
        o->GetTransform().SetTranslation(p, Transform::kParentSpace);
        Quaternion down, round;
        down.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), pitch);
        round.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), yaw);
        // Down about the camera's own X, then round the world's Y.
        o->GetTransform().SetRotation(round * down, Transform::kParentSpace);
        o->Update(true);
    }
    std::vector<RGB> Frame() { return RenderFrames(scene, 1); }
    RGB Centre(const std::vector<RGB>& frame, int up = 0) const
    {
        return frame.empty() ? RGB{0, 0, 0} : frame[(size_t)(kHeight / 2 - up) * kWidth + kWidth / 2];
    }
    // A texture of w x h texels rgba(x, y) (0xRRGGBBAA); with a name, one
    // the resource factory hands out under it. R8G8B8 leaves the alpha out.
    GFXTexture* Texture(u16 w, u16 h, std::function<u32(u16, u16)> rgba, const char* name = nullptr,
                        GFXTexture::Format format = GFXTexture::kFormatR8G8B8A8)
    {
        std::vector<unsigned char> texels;
        for (u16 y = 0; y < h; ++y)
            for (u16 x = 0; x < w; ++x)
            {
                const u32 c = rgba(x, y);
                texels.push_back((unsigned char)(c >> 24));
                texels.push_back((unsigned char)(c >> 16));
                texels.push_back((unsigned char)(c >> 8));
                if (format != GFXTexture::kFormatR8G8B8)
                    texels.push_back((unsigned char)c);
            }
        GFXTexture* t = nullptr;
        if (name)
            t = static_cast<GFXTexture*>(Kernel::GetInstance()->GetResourceFactory()->CreatePersistantResource(
                Resource::kTypeTexture, String(name)));
        else
            EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        if (!t)
            return nullptr;
        EXPECT_TRUE(t->CreateFromMemory(format, GFXTexture::kUsageStatic, w, h, texels.data(), 0, false, 0));
        textures.push_back(t);
        return t;
    }
    // A white dynamic point light of the given range.
    Object* PointLight(float range)
    {
        Object* light = scene->CreateObject(Object::kTypeLight);
        if (!light)
            return nullptr;
        light->AddFlags(Object::kFlagVisible);
        ObjectLightAttributes* a = light->GetLightAttributes();
        a->SetType(ObjectLightAttributes::kTypePoint);
        a->SetFlags(ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive);
        a->SetColor(GFXColor(0xFFFFFFFFu));
        a->SetRange(range);
        return light;
    }
    // The pixel of the last frame showing a world point; false outside it.
    bool Pixel(const Vector3& world, RGB& out) const
    {
        const Vector4 clip = camera->GetCameraAttributes()->GetViewProjectionMatrix().TransformVector44(
            Vector4(world, 1.0f));
        if (!(clip.w > 0.0f) || frame.empty())
            return false;
        const float x = (clip.x / clip.w * 0.5f + 0.5f) * kWidth, y = (0.5f - clip.y / clip.w * 0.5f) * kHeight;
        if (!(x >= 0.0f && y >= 0.0f && x < kWidth && y < kHeight))
            return false;
        out = frame[(size_t)y * kWidth + (size_t)x];
        return true;
    }
    // One grass layer over chunk 0 with the given view distance; blades
    // added with Blade.
    TerrainVegetationLayer* GrassLayer(Terrain* t, float viewDistance, u32 maxVisible)
    {
        u32 layer = 0;
        EXPECT_TRUE(t->AddVegetationLayer(layer));
        TerrainVegetationLayer* l = t->GetVegetationLayerAt(layer);
        l->iType = TerrainVegetationLayer::kTypeGrass;
        l->vGrassSize = Vector2(2.0f, 2.0f);
        l->fGrassViewDistance = viewDistance;
        l->iMaxVisibleInstances = maxVisible;
        l->fGrassWindAmplitude = 0.0f;
        return l;
    }
    static void Blade(Terrain* t, u32 chunk, const Vector3& world, u32 color)
    {
        const Vector3 at = world - t->GetChunkAt(chunk).GetPosition();
        EXPECT_TRUE(t->AddChunkVegetationAnchor(chunk, 0, at, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1),
                                                1.0f, GFXColor(color)));
    }

    Scene* scene = nullptr;
    Object* camera = nullptr;
    std::vector<GFXTexture*> textures;
    std::vector<RGB> frame; // the last one Pixel reads
};

TEST_F(TerrainDrawTest, FogColoursTheGroundByItsDistance)
{
    // exp(-density x depth) of the ground colour, the rest fog colour: the
    // same ground seen from 20 and from 200 units above.
    Ground(2, 0x606060FFu);
    Place(camera, Vector3(32.0f, 20.0f, 32.0f), kDown);
    const RGB ground = Centre(Frame());
    ASSERT_NE(ground, kBackground);

    SceneSettings& s = scene->GetSettings();
    s.fFogDensity = 0.01f;
    s.iFogColor = 0xFF2000FFu;
    for (float height : {20.0f, 200.0f})
    {
        Place(camera, Vector3(32.0f, height, 32.0f), kDown);
        const RGB got = Centre(Frame());
        const float f = expf(-0.01f * height);
        EXPECT_NEAR(got.r, f * ground.r + (1 - f) * 0xFF, 3) << height;
        EXPECT_NEAR(got.g, f * ground.g + (1 - f) * 0x20, 3) << height;
        EXPECT_NEAR(got.b, f * ground.b, 3) << height;
    }
}

TEST_F(TerrainDrawTest, PointLightsLightTheNodesOnlyWhenTheTerrainTakesThem)
{
    Terrain* t = Ground(2, 0x000000FFu, 0x808080FFu);
    Place(camera, Vector3(16.0f, 30.0f, 16.0f), kDown);
    const RGB dark = Centre(Frame());

    Object* light = PointLight(20.0f);
    ASSERT_NE(light, nullptr);
    struct Case
    {
        bool takesLights;
        Vector3 at;
        bool lit;
    };
    const Case cases[] = {{true, Vector3(16.0f, 4.0f, 16.0f), true},
                          {false, Vector3(16.0f, 4.0f, 16.0f), false},
                          // In view but its range misses every node.
                          {true, Vector3(16.0f, 25.0f, 16.0f), false}};
    for (const Case& c : cases)
    {
        t->SetFlags(c.takesLights ? (u32)Terrain::kFlagDynamicLights : 0u);
        Place(light, c.at, 0.0f);
        const RGB got = Centre(Frame());
        if (c.lit)
            EXPECT_TRUE(got.r > dark.r + 40 && got.g > dark.g + 40 && got.b > dark.b + 40)
                << got << " against " << dark;
        else
            EXPECT_EQ(got, dark) << c.takesLights;
    }
}

TEST_F(TerrainDrawTest, EditionViewsLightTheGroundInGreyFromTheCamera)
{
    // The terrain's own colours (a red glow) in the game's view; the editor's
    // solid view ignores them and lights the ground in grey from the camera.
    Ground(2, 0xC00000FFu);
    Place(camera, Vector3(32.0f, 30.0f, 32.0f), kDown);
    const RGB game = Centre(Frame());
    EXPECT_GT(game.r, 0x80);
    EXPECT_EQ(game.g, 0);

    renderer->SetDisplayMode(Renderer::kDisplayModeEditionSolid);
    const RGB edition = Centre(Frame());
    renderer->SetDisplayMode(Renderer::kDisplayModeNormal);
    EXPECT_GT(edition.r, 0x20) << edition;
    EXPECT_EQ(edition.r, edition.g) << edition;
    EXPECT_NEAR(edition.b, edition.g, 4) << edition;
}

// A 2 x 2 terrain whose last chunk was removed, saved and loaded: drawn as
// leaves or as its one root, the three chunks glow and the hole shows the
// background (the root draws no sheet there).
TEST_F(TerrainDrawTest, TheHoleOfARemovedChunkStaysEmptyAtEveryLevel)
{
    Terrain* t = Ground(2, 0xC08040FFu, 0x000000FFu, [](float, float) { return 5.0f; });
    t->RemoveChunkAt(3);
    QovTest::MemoryFile saved;
    ASSERT_TRUE(t->Save(saved.file));
    ASSERT_TRUE(scene->CreateTerrain());
    t = scene->GetTerrain();
    QovTest::MemoryFile f;
    f.Set(saved.Bytes());
    ASSERT_TRUE(t->Load(f.file));
    t->SetMaterialAmbient(GFXColor(0x000000FFu));
    t->SetMaterialDiffuse(GFXColor(0x000000FFu));
    ASSERT_EQ(t->GetChunkCount(), 3u);
    Place(camera, Vector3(32.0f, 120.0f, 32.0f), kDown);
    for (float threshold : {0.0f, 2.0f})
    {
        t->SetNodeScreenSizeThreshold(threshold);
        frame = Frame();
        const u32 drawn = t->GetChunkTree().GetActiveNodes().GetCount();
        EXPECT_EQ(drawn, threshold > 1.0f ? 1u : 3u) << threshold;
        RGB chunk, hole;
        ASSERT_TRUE(Pixel(Vector3(16.0f, 5.0f, 16.0f), chunk));
        ASSERT_TRUE(Pixel(Vector3(48.0f, 5.0f, 48.0f), hole));
        EXPECT_NE(chunk, kBackground) << threshold;
        EXPECT_EQ(hole, kBackground) << threshold << ": " << hole;
    }
}

TEST_F(TerrainDrawTest, AProjectorLaysItsMapOnTheNodesBelowIt)
{
    Ground(2, 0x606060FFu);
    Place(camera, Vector3(32.0f, 30.0f, 32.0f), kDown);
    const RGB plain = Centre(Frame());

    Object* projector = scene->CreateObject(Object::kTypeProjector);
    ASSERT_NE(projector, nullptr);
    projector->AddFlags(Object::kFlagVisible);
    ObjectProjectorAttributes* p = projector->GetProjectorAttributes();
    // A cone of about 2 units' radius where it meets the ground.
    p->SetPerspFov(0.2f);
    p->SetClipMin(1.0f);
    p->SetClipMax(12.0f);
    p->SetAspect(1.0f);
    p->SetColor(GFXColor(0xFF0000FFu));
    // Clear at the border: addressing clamps to the edge texels, which then
    // cover everything around the cone.
    p->SetMapAsTexture(Texture(8, 8, [](u16 x, u16 y) {
        return x == 0 || y == 0 || x == 7 || y == 7 ? 0xFFFFFF00u : 0xFFFFFFFFu;
    }));
    // Straight down onto the middle of the view.
    Place(projector, Vector3(32.0f, 10.0f, 32.0f), kDown);
    std::vector<RGB> frame = Frame();
    const RGB under = Centre(frame);
    EXPECT_GT(under.r, plain.r + 40) << under << " against " << plain;
    EXPECT_LT(under.g, plain.g) << under << " against " << plain;
    EXPECT_EQ(frame[0], plain) << "the projection reaches only the ground below the projector";
}

TEST_F(TerrainDrawTest, GrassStandsOnTheGroundAndFadesOutWithDistance)
{
    // Blades 2 wide and 2 high straight ahead of a camera at eye height 1
    // looking along -Z: just above the middle of the view a blade covers the
    // background. Within half the view distance (squared) a blade is opaque,
    // then it fades, and beyond the view distance it is gone; only the
    // nearest maxVisible blades are drawn.
    struct Case
    {
        std::vector<Vector3> blades;
        u32 maxVisible;
        float alpha; // of the blade in the middle of the view; 0 none
    };
    const float far = 1.0f - (626.0f - 450.0f) / 450.0f; // 25 units away
    const Case cases[] = {
        {{Vector3(16, 0, 50)}, 10, 1.0f},
        {{Vector3(16, 0, 35)}, 10, far},
        {{Vector3(16, 0, 25)}, 10, 0.0f},
        // A nearer blade aside takes the only place.
        {{Vector3(16, 0, 35), Vector3(20, 0, 50)}, 1, 0.0f},
        {{Vector3(16, 0, 35), Vector3(20, 0, 50)}, 2, far},
    };
    for (const Case& c : cases)
    {
        scene->DestroyTerrain();
        Terrain* t = Ground(2, 0x303030FFu);
        GrassLayer(t, 30.0f, c.maxVisible);
        ASSERT_TRUE(t->AddChunkVegetationLayerInfluence(0, 0));
        for (const Vector3& b : c.blades)
            Blade(t, 0, b, 0x00FF00FFu);
        Place(camera, Vector3(16.0f, 1.0f, 60.0f), 0.0f);
        const std::vector<RGB> frame = Frame();
        const RGB got = Centre(frame, 2);
        const float a = floorf(c.alpha * 255.0f) / 255.0f;
        EXPECT_NEAR(got.r, (1 - a) * kBackground.r, 2) << c.blades.size() << " " << c.alpha;
        EXPECT_NEAR(got.g, a * 255 + (1 - a) * kBackground.g, 2) << c.blades.size() << " " << c.alpha;
        EXPECT_NEAR(got.b, (1 - a) * kBackground.b, 2) << c.blades.size() << " " << c.alpha;
        // Below the horizon the ground shows, also through the blade's foot.
        EXPECT_NE(frame[(size_t)(kHeight - 1) * kWidth + kWidth / 2], kBackground);
    }
}

TEST_F(TerrainDrawTest, AGrassLayerDrawsTheLastOfItsInstancesUpToItsMaximum)
{
    // 500 blades in a file straight ahead of the camera, from 2 to 22 units
    // away, 0.04 apart; the layer's list runs far to near. With a maximum of
    // 200 the grass draw gets the list's last 200 entries (the nearest), in
    // the list's order: one quad each, whose first corner is the blade's
    // left foot.
    Terrain* t = Ground(2, 0x303030FFu);
    TerrainVegetationLayer* layer = GrassLayer(t, 30.0f, 200);
    ASSERT_TRUE(t->AddChunkVegetationLayerInfluence(0, 0));
    for (int i = 0; i < 500; ++i)
        Blade(t, 0, Vector3(16.0f, 0.0f, 58.0f - 0.04f * (float)i), 0x00FF00FFu);
    Place(camera, Vector3(16.0f, 1.0f, 60.0f), 0.0f);
    ASSERT_TRUE(device->CheckGrassBuffer(2048)); // room for all 200 quads in one batch
    Frame();
    ASSERT_EQ(layer->aVisibleInstances.GetCount(), 500u);

    const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBufferGrass);
    ASSERT_EQ(slot.iNextVertex - slot.iFirstVertex, 200u * 6u);
    const GFXVertexBuffer* vb = slot.pBuffer;
    ASSERT_TRUE(vb && vb->GetVertexData());
    const i8 position = vb->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
    for (u32 q = 0; q < 200; ++q)
    {
        float p[3];
        std::memcpy(p, vb->GetVertexData() + (size_t)(slot.iFirstVertex + 6 * q) * vb->GetVertexSize() + position,
                    sizeof(p));
        EXPECT_FLOAT_EQ(p[2], layer->aVisibleInstances[300 + q].aRows[3][2]) << q;
        EXPECT_NEAR(p[2], 58.0f - 0.04f * (float)(199 - q), 1e-4f) << q;
        EXPECT_NEAR(p[0], 15.0f, 1e-4f) << q;
        EXPECT_NEAR(p[1], 0.0f, 1e-4f) << q;
    }
}

TEST_F(TerrainDrawTest, MeshLayersDrawTheirModelAtEachPlacementUnlessHidden)
{
    // A 2-unit box model placed 10 units ahead of the camera, in a flat
    // emissive colour, where the grass blade stood above.
    ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
    GFXMesh* mesh = nullptr;
    ObjectModel* model = QovTest::MakeBoxModel(mesh);
    ASSERT_NE(model, nullptr);
    GFXMaterial* material = static_cast<GFXMaterial*>(resources->CreateTemporaryResource(Resource::kTypeMaterial));
    ASSERT_NE(material, nullptr);
    material->SetEmissive(0x806000FFu);
    material->SetAmbient(0x000000FFu);
    material->SetDiffuse(0x000000FFu);
    model->GetDefaultObject()->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, material);

    Terrain* t = Ground(2, 0x303030FFu);
    TerrainVegetationLayer* layer = GrassLayer(t, 30.0f, 10);
    layer->iType = TerrainVegetationLayer::kTypeMesh;
    layer->vGrassSize = Vector2(1.0f, 1.0f);
    layer->SetMeshModel(model);
    ASSERT_TRUE(t->AddChunkVegetationLayerInfluence(0, 0));
    Blade(t, 0, Vector3(16, 0, 50), 0xFFFFFFFFu);
    Place(camera, Vector3(16.0f, 1.0f, 60.0f), 0.0f);
    const RGB box = Centre(Frame(), 2);
    EXPECT_NE(box, kBackground);
    EXPECT_GT(box.r, box.g);
    EXPECT_EQ(box.b, 0);

    layer->iFlags = TerrainVegetationLayer::kFlagHidden;
    EXPECT_EQ(Centre(Frame(), 2), kBackground);

    model->Release();
    material->Release();
    mesh->Release();
}

TEST_F(TerrainDrawTest, LentMapsLandAtTheNodesPlaceInTheAncestorsMap)
{
    // 2 x 2 chunks drawn as their four leaves, each still waiting for its own
    // map and lent the root's: 64 x 64 texels in blocks of 16, the red of a
    // block from its column, the green from its row. Texture coordinates run
    // along z (u) and x (v). A lent base map always shows the leaf's quarter
    // of the root's; a lent light map only with the terrain's flag 0x2, else
    // each leaf shows all of it.
    auto block = [](u32 s, u32 t) { return (0x10u + 0x20u * s) << 24 | (0x10u + 0x20u * t) << 16 | 0x40FFu; };
    Texture(64, 64, [&](u16 x, u16 y) { return block(x / 16u, y / 16u); }, "RootMap");
    struct Case
    {
        TerrainChunkTree::Map map;
        u32 flags;
        bool placed; // the root's map across the terrain, else whole on each leaf
    };
    const Case cases[] = {{TerrainChunkTree::kMapAlbedo, 0, true},
                          {TerrainChunkTree::kMapAlbedo, Terrain::kFlagLightMapUVs, true},
                          {TerrainChunkTree::kMapLight, Terrain::kFlagLightMapUVs, true},
                          {TerrainChunkTree::kMapLight, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "map " << c.map << " flags " << c.flags);
        scene->DestroyTerrain();
        // A white glow shows the base map as it is; in the dark the light
        // map is the colour.
        Terrain* t = Ground(2, c.map == TerrainChunkTree::kMapAlbedo ? 0xFFFFFFFFu : 0x000000FFu);
        t->SetFlags(c.flags);
        t->SetNodeScreenSizeThreshold(0.0f);
        TerrainChunkTree& tree = t->GetChunkTree();
        tree.SetNodeMapNameAt(0, c.map, String("RootMap"));
        for (u32 k = 0; k < 4; ++k)
            tree.SetNodeMapNameAt(tree.GetNodeAt(0).aChildren[k], c.map, String("NotThere"));
        ASSERT_TRUE(tree.LoadNodeTextures(0));
        Place(camera, Vector3(32.0f, 100.0f, 32.0f), kDown);
        frame = Frame();
        ASSERT_EQ(tree.GetActiveNodes().GetCount(), 4u);

        // Points 4 units inside the blocks of either mapping.
        for (float x : {4.0f, 20.0f, 36.0f, 52.0f})
            for (float z : {4.0f, 20.0f, 36.0f, 52.0f})
            {
                RGB got;
                ASSERT_TRUE(Pixel(Vector3(x, 0.0f, z), got)) << x << " " << z;
                const u32 want = c.placed ? block((u32)z / 16u, (u32)x / 16u)
                                          : block(((u32)z % 32u) / 8u, ((u32)x % 32u) / 8u);
                // Both maps are drawn doubled (texture effect type 1, light
                // maps of pre-lighting type 2).
                EXPECT_NEAR(got.r, 2 * (want >> 24), 2) << x << " " << z;
                EXPECT_NEAR(got.g, 2 * ((want >> 16) & 0xFF), 2) << x << " " << z;
                EXPECT_NEAR(got.b, 2 * 0x40, 2) << x << " " << z;
            }
    }
}

TEST_F(TerrainDrawTest, NormalMapsTurnTheLightThroughTheNodesTangents)
{
    // One chunk with its own normal map, lit by a point light low over the
    // ground towards +z: the map's normal (x along the texture's u, which
    // runs along z) turns the ground to the light or away from it, which
    // only shows when the tangents reach the device. A straight-up map lights
    // as the ground's own normals do.
    Object* light = PointLight(40.0f);
    ASSERT_NE(light, nullptr);
    Place(light, Vector3(16.0f, 4.0f, 26.0f), 0.0f);
    Place(camera, Vector3(16.0f, 40.0f, 16.0f), kDown);

    auto ground = [&](const char* normalMap) {
        scene->DestroyTerrain();
        Terrain* t = Ground(1, 0x000000FFu, 0xFFFFFFFFu);
        t->SetFlags(Terrain::kFlagDynamicLights);
        if (normalMap)
        {
            t->GetChunkTree().SetNodeNormalMapNameAt(0, String(normalMap));
            EXPECT_TRUE(t->GetChunkTree().LoadNodeTextures(0));
        }
        return Centre(Frame());
    };
    const RGB plain = ground(nullptr);
    ASSERT_GT(plain.g, 0x20) << plain;
    // Tangent-space normals (x, y, z) as 0..255 texels, z along the ground's
    // normal.
    auto normal = [](float x, float y, float z) {
        const float l = sqrtf(x * x + y * y + z * z);
        auto c = [&](float v) { return (u32)lroundf((v / l * 0.5f + 0.5f) * 255.0f); };
        return c(x) << 24 | c(y) << 16 | c(z) << 8 | 0xFFu;
    };
    struct Case
    {
        const char* name;
        u32 texel;
        int change; // against the plain ground: 0 the same, +1 brighter, -1 darker
    };
    const Case cases[] = {{"Up", normal(0.0f, 0.0f, 1.0f), 0},
                          {"TowardsTheLight", normal(1.0f, 0.0f, 1.0f), +1},
                          {"AwayFromTheLight", normal(-1.0f, 0.0f, 1.0f), -1}};
    for (const Case& c : cases)
    {
        Texture(4, 4, [&](u16, u16) { return c.texel; }, c.name, GFXTexture::kFormatR8G8B8);
        const RGB got = ground(c.name);
        if (c.change == 0)
            EXPECT_NEAR(got.g, plain.g, 6) << c.name << " " << got << " against " << plain;
        else if (c.change > 0)
            EXPECT_GT(got.g, plain.g + 30) << c.name << " " << got << " against " << plain;
        else
            EXPECT_LT(got.g + 30, plain.g) << c.name << " " << got << " against " << plain;
    }
}

TEST_F(TerrainDrawTest, HillsGrassAndOceanMatchTheirGoldenFrame)
{
    // 4 x 4 chunks of rolling hills, a grass layer on every chunk (a blade
    // every 4 units, tinted by position, cut out of its texture by the
    // alpha test), a flat ocean at height 1 filling the valleys, seen from
    // a corner.
    Terrain* t = Ground(4, 0x304020FFu, 0x000000FFu, [](float x, float z) {
        return 5.0f * sinf(x * 0.07f) * cosf(z * 0.05f) + 2.0f;
    });
    TerrainVegetationLayer* grass = GrassLayer(t, 90.0f, 100000);
    grass->fGrassAlphaRef = 0.5f;
    grass->vGrassSize = Vector2(2.5f, 1.5f);
    grass->iGrassTextureFilteringMode = 4;
    grass->SetGrassTexture(Texture(8, 8, [](u16 x, u16 y) {
        // A tuft: opaque where the column is within the narrowing blade.
        const int half = 4 - y / 2;
        const bool inside = (int)x >= 4 - half && (int)x < 4 + half;
        return inside ? 0xFFFFFFFFu : 0xFFFFFF00u;
    }));
    for (u32 c = 0; c < t->GetChunkCount(); ++c)
    {
        ASSERT_TRUE(t->AddChunkVegetationLayerInfluence(c, 0));
        const Vector3 origin = t->GetChunkAt(c).GetPosition() - Vector3(16.0f, 0.0f, 16.0f);
        for (u32 j = 0; j < 8; ++j)
            for (u32 i = 0; i < 8; ++i)
            {
                const float x = origin.x + 2.0f + 4.0f * i, z = origin.z + 2.0f + 4.0f * j;
                const float y = 5.0f * sinf(x * 0.07f) * cosf(z * 0.05f) + 2.0f;
                const u32 green = 0x80u + (u32)((i * 13 + j * 7 + c * 5) % 0x70);
                Blade(t, c, Vector3(x, y, z), 0x30000000u | green << 16 | 0x20u << 8 | 0xFFu);
            }
    }
    ASSERT_TRUE(scene->CreateOcean(16, 16.0f, 64.0f));
    SceneOcean& ocean = scene->GetOcean();
    ocean.fWavesAmplitude = 0.0f;
    ocean.vPosition = Vector3(64.0f, 1.0f, 64.0f);
    ocean.oSurfaceColor = GFXColor(0x2060A0C0u);

    Place(camera, Vector3(-10.0f, 22.0f, -10.0f), 0.35f, 2.3561945f);
    const std::vector<RGB> frame = RenderFrames(scene, 2);
    ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);
    ExpectGolden("TerrainHillsGrassOcean", frame);
}

} // namespace
