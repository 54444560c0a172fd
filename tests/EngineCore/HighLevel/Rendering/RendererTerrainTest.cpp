// The scene's terrain drawn headlessly through the renderer: every frame
// steps the terrain for the active camera and the main pass draws the shown chunk-tree nodes'
// meshes, read back as pixels; the shown nodes join the dynamic-shadow
// candidates as the terrain's flags say (receivers only where the camera's
// sector sees them); each node's fog and level of detail as the recording
// device sees them; the ocean and vegetation layers in reflection and
// refraction passes.
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererEffectManager.h"
#include "EngineCore/HighLevel/Rendering/RendererHUDManager.h"

#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Drawing/TerrainGround.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXEntityAnchor.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "Platform/GLES2Context.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"
#include "Support/MemoryFile.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

const unsigned kSide = 32;
const RGB kBackground = {0x20, 0x40, 0x60};

class RendererTerrainTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), kSide, kSide));
        renderer = new Renderer();
        scene = k->GetSceneFactory()->GetScene(String("Ground"));
        ASSERT_NE(scene, nullptr);
        scene->GetSettings().iBackgroundColor = 0x204060FFu;
        camera = scene->CreateObject(Object::kTypeCamera);
        ASSERT_NE(camera, nullptr);
        scene->SetActiveCamera(camera);
    }
    void TearDown() override
    {
        scene->Release();
        delete renderer;
        KernelFixture::TearDown();
    }
    // n x n flat chunks of 32 units from the origin, in a bright emissive
    // material.
    Terrain* Ground(u32 n)
    {
        Terrain* t = QovTest::MakeGround(scene, n, Vector3(0.0f, 0.0f, 0.0f));
        t->SetMaterialEmissive(GFXColor(0xC0C0C0FFu));
        return t;
    }
    // The camera at p turned by angle radians about X (positive looks down).
    void Place(const Vector3& p, float pitch)
    {
        camera->GetTransform().SetTranslation(p, Transform::kParentSpace);
        Quaternion q;
        q.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), pitch);
        camera->GetTransform().SetRotation(q, Transform::kParentSpace);
        camera->Update(true);
    }
    std::vector<RGB> Frame()
    {
        EXPECT_TRUE(renderer->Draw(scene, true));
        std::vector<unsigned char> rgba((size_t)kSide * kSide * 4);
        std::vector<RGB> out;
        if (!window.Get()->ReadPixels(rgba.data(), rgba.size()))
            return out;
        for (size_t i = 0; i < rgba.size(); i += 4)
            out.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
        return out;
    }

    QovTest::HeadlessWindow window;
    Renderer* renderer = nullptr;
    Scene* scene = nullptr;
    Object* camera = nullptr;
};

// The shown nodes follow the active camera and its frustum in every frame,
// also in frames that run no camera pass: a HUD element over the whole
// screen, or a fade that holds the frame back. Looking down some nodes lie
// in the frustum, looking up none.
TEST_F(RendererTerrainTest, ShownNodesFollowTheCameraInFramesWithoutACameraPass)
{
    Terrain* t = Ground(4);
    const struct
    {
        const char* what;
        bool cover, fade;
    } rows[] = {{"camera pass", false, false}, {"HUD over the screen", true, false}, {"fade", false, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        HUDTree tree;
        HUDElement* e = tree.CreateElement(HUDElement::kTypeLabel, nullptr);
        e->SetSize(Vector2(2.0f, 2.0f));
        e->SetBackgroundColor(GFXColor(0x000000FFu));
        renderer->GetEffectManager()->SetFadeMode((RendererEffectManager::FadeMode)(row.fade ? 2 : 0));
        for (bool down : {true, false, true})
        {
            Place(Vector3(64.0f, 40.0f, 64.0f), down ? 1.5707964f : -1.5707964f);
            if (row.cover)
            {
                renderer->GetHUDManager()->DrawTree(&tree);
                EXPECT_TRUE(renderer->GetHUDManager()->IsEntireScreenCovered());
            }
            EXPECT_TRUE(renderer->Draw(scene, true));
            bool seen = false;
            for (const TerrainChunkTree::ActiveNode& n : t->GetChunkTree().GetActiveNodes())
                seen = seen || n.bInFrustum;
            EXPECT_EQ(seen, down);
        }
    }
    renderer->GetEffectManager()->SetFadeMode((RendererEffectManager::FadeMode)0);
}

TEST_F(RendererTerrainTest, ShownNodesCoverTheGroundBelowTheCamera)
{
    Terrain* t = Ground(4);
    // Above the middle of the terrain, looking straight down: ground all over.
    Place(Vector3(64.0f, 40.0f, 64.0f), 1.5707964f);
    std::vector<RGB> frame = Frame();
    ASSERT_EQ(frame.size(), (size_t)kSide * kSide);
    EXPECT_FALSE(t->GetChunkTree().GetActiveNodes().IsEmpty());
    for (const RGB& p : frame)
        ASSERT_NE(p, kBackground);

    // Looking up: no ground in sight, the background everywhere.
    Place(Vector3(64.0f, 40.0f, 64.0f), -1.5707964f);
    frame = Frame();
    ASSERT_FALSE(frame.empty());
    for (const RGB& p : frame)
        ASSERT_EQ(p, kBackground);

    // Far beyond the terrain's edge looking down: nothing under the camera.
    Place(Vector3(1000.0f, 40.0f, 1000.0f), 1.5707964f);
    frame = Frame();
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame[(kSide / 2) * kSide + kSide / 2], kBackground);

    // Without a terrain nothing is drawn.
    scene->DestroyTerrain();
    Place(Vector3(64.0f, 40.0f, 64.0f), 1.5707964f);
    frame = Frame();
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame[(kSide / 2) * kSide + kSide / 2], kBackground);
}

TEST_F(RendererTerrainTest, ShownNodesJoinTheShadowCandidatesByTheTerrainsFlags)
{
    Terrain* t = Ground(4);
    RendererShadowManager* shadows = renderer->GetShadowManager();
    auto set = [](const Array<Object*>& a) { return std::set<Object*>(a.begin(), a.end()); };
    // Looking down on the middle (every shown node in view), then up (none).
    for (f32 pitch : {1.5707964f, -1.5707964f})
        for (u32 flags : {0u, (u32)Terrain::kFlagReceivesShadows, (u32)Terrain::kFlagCastsShadows,
                          (u32)(Terrain::kFlagReceivesShadows | Terrain::kFlagCastsShadows)})
        {
            SCOPED_TRACE(testing::Message() << "pitch " << pitch << ", flags " << flags);
            t->SetFlags(flags);
            Place(Vector3(64.0f, 40.0f, 64.0f), pitch);
            ASSERT_FALSE(Frame().empty());
            // The nodes the pass showed, and those of them inside the view.
            std::set<Object*> shown, inView;
            const TerrainChunkTree& tree = t->GetChunkTree();
            for (const TerrainChunkTree::ActiveNode& a : tree.GetActiveNodes())
            {
                Object* o = tree.GetNodeAt(a.iNode).pObject;
                ASSERT_TRUE(o && o->GetShapeAttributes()->GetMeshInstance());
                shown.insert(o);
                if (renderer->IsInFrustum(o))
                    inView.insert(o);
            }
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(inView.empty(), pitch < 0.0f);
            const bool receives = (flags & Terrain::kFlagReceivesShadows) != 0;
            const bool casts = (flags & Terrain::kFlagCastsShadows) != 0;
            EXPECT_EQ(set(shadows->aReceiverCandidates), receives ? inView : std::set<Object*>());
            EXPECT_EQ(set(shadows->aCasterCandidates), casts ? shown : std::set<Object*>());
        }
}

TEST_F(RendererTerrainTest, ShownNodesInSectorsTheCameraCannotSeeReceiveNoShadows)
{
    Terrain* t = Ground(4);
    t->SetFlags(Terrain::kFlagReceivesShadows | Terrain::kFlagCastsShadows);
    // Sectors over the flat ground (16 units high about it), the camera
    // inside them looking down.
    SceneSectorManager* sectors = scene->GetSectorManager();
    ASSERT_TRUE(sectors->RebuildPVS());
    Place(Vector3(64.0f, 6.0f, 64.0f), 1.5707964f);
    const u32 from = sectors->FindSector(camera->GetGlobalTranslation());
    ASSERT_NE(from, SceneSectorManager::kNone);

    // The camera sector's visible set, all seen or none, is written into the
    // sectoring section: 24 bytes of header, then per sector 21 bytes of
    // links, axis, split and set size, the set, and a box of 24 bytes.
    auto seeFromCamera = [&](bool all) {
        QovTest::MemoryFile f;
        ASSERT_TRUE(sectors->Save(f.file));
        std::string bytes = f.Bytes();
        size_t at = 24;
        for (u32 i = 0; i < sectors->GetSectorCount(); ++i)
        {
            ASSERT_LE(at + 21, bytes.size());
            u32 set = 0;
            std::memcpy(&set, bytes.data() + at + 17, 4);
            ASSERT_GT(set, 0u);
            if (i == from)
                std::memset(&bytes[at + 21], all ? 0xFF : 0x00, set);
            at += 21 + set + 24;
        }
        f.Set(bytes);
        ASSERT_TRUE(sectors->Load(f.file, Scene::kFileVersion));
    };

    RendererShadowManager* shadows = renderer->GetShadowManager();
    auto set = [](const Array<Object*>& a) { return std::set<Object*>(a.begin(), a.end()); };
    for (bool all : {true, false})
    {
        SCOPED_TRACE(all ? "every sector seen" : "no sector seen");
        seeFromCamera(all);
        ASSERT_FALSE(Frame().empty());
        std::set<Object*> shown, inView;
        const TerrainChunkTree& tree = t->GetChunkTree();
        for (const TerrainChunkTree::ActiveNode& a : tree.GetActiveNodes())
        {
            Object* o = tree.GetNodeAt(a.iNode).pObject;
            ASSERT_TRUE(o != nullptr);
            ASSERT_LT((u32)o->GetSectorIndex(), sectors->GetSectorCount()); // filed in a sector
            shown.insert(o);
            if (renderer->IsInFrustum(o))
                inView.insert(o);
        }
        ASSERT_FALSE(inView.empty());
        // Casting needs no sight of the chunk; receiving does.
        EXPECT_EQ(set(shadows->aReceiverCandidates), all ? inView : std::set<Object*>());
        EXPECT_EQ(set(shadows->aCasterCandidates), shown);
    }
}

// What the device holds at each draw of the terrain pass.
class DrawRecorder : public GFXDeviceRecorder
{
public:
    struct Seen
    {
        bool fog, heightFog;
        GFXIndexBuffer* ib;
    };
    void Record(GFXDevice& device, const char* call, u32) override
    {
        if (std::string(call) != "Draw")
            return;
        Seen s = {device.oInput.bFogEnable, device.oInput.bHeightFog, nullptr};
        device.GetIndexSource(&s.ib);
        seen.push_back(s);
    }
    std::vector<Seen> seen;
};

// One sloping chunk (heights -1 to 1 over 0 to 32 in x). With the scene's
// height fog a node reaching below the fog level draws with fog and height
// fog, one entirely above it with neither; without height fog it draws
// fogged. Its level of detail comes from its box's size over the distance
// to the box's centre: a camera at that centre gives size 0 and the node
// draws its last (lowest) level, one 40 above it the first.
TEST_F(RendererTerrainTest, NodesTakeHeightFogByTheirBottomAndTheirLevelByTheirSize)
{
    QovTest::MakeGround(scene, 1, Vector3(0.0f, 0.0f, 0.0f), [](float x, float) { return x / 16.0f - 1.0f; });
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    DrawRecorder recorder;
    device->pRecorder = &recorder;
    SceneSettings& settings = scene->GetSettings();

    const struct
    {
        u8 fogFlags;
        f32 level;
        bool fog, heightFog;
    } fogRows[] = {{0x2, -0.5f, true, true}, {0x2, -1.5f, false, false}, {0x0, -1.5f, true, false}};
    Place(Vector3(16.0f, 40.0f, 16.0f), 1.5707964f);
    for (const auto& row : fogRows)
    {
        SCOPED_TRACE(row.level);
        settings.iFogFlags = row.fogFlags;
        settings.fFogValue = row.level;
        recorder.seen.clear();
        Frame();
        ASSERT_EQ(recorder.seen.size(), 1u);
        EXPECT_EQ(recorder.seen[0].fog, row.fog);
        EXPECT_EQ(recorder.seen[0].heightFog, row.heightFog);
    }

    // Two levels below the node's own indices: the first for any size under
    // 2 (all of them), the second under 0.0001.
    const TerrainChunkTree& tree = scene->GetTerrain()->GetChunkTree();
    ASSERT_EQ(tree.GetActiveNodes().GetCount(), 1u);
    Object* node = tree.GetNodeAt(tree.GetActiveNodes()[0].iNode).pObject;
    ASSERT_NE(node, nullptr);
    GFXMeshSubset* subset = node->GetShapeAttributes()->GetMeshInstance()->GetMesh()->GetSubset(0);
    ASSERT_NE(subset, nullptr);
    GFXIndexBuffer* levels[2] = {};
    for (GFXIndexBuffer*& ib : levels)
    {
        ASSERT_TRUE(GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, 3, &ib));
        ASSERT_TRUE(ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 3, GFXIndexBuffer::kLockOptionNone));
        for (u32 i = 0; i < 3; ++i)
            GFXIndexBuffer::WriteIndexAt(ib->GetLockedData(), 2, i, i);
        ib->Unlock();
    }
    subset->AddLOD(levels[0], 2.0f);
    subset->AddLOD(levels[1], 0.0001f);
    const struct
    {
        Vector3 at;
        GFXIndexBuffer* ib;
    } lodRows[] = {{Vector3(16.0f, 0.0f, 16.0f), levels[1]}, {Vector3(16.0f, 40.0f, 16.0f), levels[0]}};
    for (const auto& row : lodRows)
    {
        SCOPED_TRACE(row.at.y);
        Place(row.at, 1.5707964f);
        recorder.seen.clear();
        Frame();
        ASSERT_EQ(recorder.seen.size(), 1u);
        EXPECT_EQ(recorder.seen[0].ib, row.ib);
    }
    device->pRecorder = nullptr;
    subset->RemoveAllLOD();
    for (GFXIndexBuffer* ib : levels)
        ib->Release();
}

// The reflection and refraction passes never draw the ocean (it is drawn
// from their maps), and draw a vegetation layer only when its flag for that
// pass (0x4 reflected, 0x8 refracted) is set.
TEST_F(RendererTerrainTest, ReflectionAndRefractionPassesLeaveOutTheOceanAndLayersNotMeantForThem)
{
    Terrain* t = Ground(1);
    ASSERT_TRUE(scene->CreateOcean(8, 4.0f, 1.0f));
    GFXMesh* mesh = nullptr;
    ObjectModel* model = QovTest::MakeBoxModel(mesh);
    ASSERT_NE(model, nullptr);
    u32 index = 0;
    ASSERT_TRUE(t->AddVegetationLayer(index));
    TerrainVegetationLayer* layer = t->GetVegetationLayerAt(index);
    layer->iType = TerrainVegetationLayer::kTypeMesh;
    layer->iMaxVisibleInstances = 10;
    layer->SetMeshModel(model);
    Place(Vector3(16.0f, 20.0f, 16.0f), 1.5707964f);
    Frame(); // the frame's scene is the one drawn below
    GFXEntityAnchor placement = {};
    for (u32 i = 0; i < 4; ++i)
        placement.aRows[i][i] = 1.0f;
    placement.aRows[3][0] = 16.0f, placement.aRows[3][2] = 16.0f;
    placement.oColor = GFXColor(0xFFFFFFFFu);

    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    DrawRecorder recorder;
    device->pRecorder = &recorder;
    GFXMeshInstance* ocean = scene->GetOcean().pMeshInstance;
    const struct
    {
        const char* name;
        bool reflection, refraction;
        u8 layerFlags;
        bool layerDrawn, oceanDrawn;
    } rows[] = {
        {"main pass", false, false, 0x0, true, true},
        {"reflection, layer without 0x4", true, false, 0x8, false, false},
        {"reflection, layer with 0x4", true, false, 0x4, true, false},
        {"refraction, layer without 0x8", false, true, 0x4, false, false},
        {"refraction, layer with 0x8", false, true, 0x8, true, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        layer->iFlags = row.layerFlags;
        layer->aVisibleInstances.RemoveAll(false);
        layer->aVisibleInstances.Add(placement);
        renderer->bReflectionPass = row.reflection;
        renderer->bRefractionPass = row.refraction;
        ocean->UpdateRenderingTime(-1.0f);
        recorder.seen.clear();
        ASSERT_TRUE(device->BeginScene(true));
        renderer->DrawTerrainVegetation(camera, false);
        renderer->DrawOcean(camera, false);
        device->EndScene();
        EXPECT_EQ(recorder.seen.size(), row.layerDrawn ? 1u : 0u);
        EXPECT_EQ(ocean->GetLastRenderingTime(), row.oceanDrawn ? GFXFrameClock::Now() : -1.0f);
    }
    device->pRecorder = nullptr;
    renderer->bReflectionPass = renderer->bRefractionPass = false;
    scene->DestroyTerrain();
    model->Release();
    mesh->Release();
}

TEST_F(RendererTerrainTest, RoadsOnlyPrepareTheDrawingState)
{
    // Roads are baked into the node textures: the pass leaves an identity
    // model matrix and the fog switches, plain fog exactly when the height
    // fog is off.
    GFXDevice* device = Kernel::GetInstance()->GetGFXDevice();
    Place(Vector3(64.0f, 40.0f, 64.0f), 1.5707964f);
    for (bool heightFog : {false, true})
    {
        SCOPED_TRACE(heightFog);
        Matrix44 moved, back;
        moved[12] = 5.0f, back[12] = -5.0f;
        device->SetModelMatrix(&moved, &back);
        device->oInput.bFogEnable = heightFog;
        device->oInput.bHeightFog = !heightFog;
        renderer->bHeightFog = heightFog;
        EXPECT_TRUE(renderer->DrawTerrainRoads(camera, true));
        Matrix44 model;
        ASSERT_TRUE(device->GetModelMatrix(&model));
        for (u32 i = 0; i < 16; ++i)
            EXPECT_EQ(model[i], Matrix44()[i]) << i;
        EXPECT_EQ(device->oInput.bFogEnable, !heightFog);
        EXPECT_EQ(device->oInput.bHeightFog, heightFog);
    }
}

} // namespace
