// The renderer's frame through the kernel's render step on a headless GLES2
// target: a small scene (camera, sun, textured shapes, a transparent one)
// against its golden frame, the frame's no-scene, no-camera and fade rules,
// the display lists a camera pass builds from that scene (sectors the camera
// cannot see left out, effect objects listed and stamped), the projectors'
// rules of what they project on, and passes drawn into part of the target,
// projected for the viewport's shape as the camera package projects them.
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/RendererEffectManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Platform/GLES2Context.h"
#include "Support/MemoryFile.h"
#include "FrameFixture.h"
#include "ShadowFixture.h"

#include <GLES2/gl2.h>
#include <lua.hpp>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

class RendererFrameTest : public QovTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        if (HasFatalFailure())
            return;
        scene = Halvane::EngineCore::Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Frame"));
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
        if (scene)
            scene->Release();
        for (Resource* r : resources)
            r->Release();
        FrameFixture::TearDown();
    }

    // A texture of w x h texels from a function of (x, y) giving 0xRRGGBB.
    template <class Fn> GFXTexture* MakeTexture(u16 w, u16 h, Fn texel)
    {
        std::vector<u8> pixels;
        for (u16 y = 0; y < h; ++y)
            for (u16 x = 0; x < w; ++x)
            {
                const u32 c = texel(x, y);
                pixels.insert(pixels.end(), {(u8)(c >> 16), (u8)(c >> 8), (u8)c});
            }
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        EXPECT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, w, h, pixels.data(), 1,
                                        false, 0));
        resources.push_back(t);
        return t;
    }
    GFXMaterial* MakeMaterial(GFXTexture* base, bool lit)
    {
        GFXMaterial* m = static_cast<GFXMaterial*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMaterial));
        EXPECT_NE(m, nullptr);
        resources.push_back(m);
        m->SetBaseMap(base);
        m->SetDynLightingReceiver(lit);
        m->SetEmissive(lit ? 0x000000FFu : 0x808080FFu);
        m->SetAmbient(0x404040FFu);
        m->SetDiffuse(0xFFFFFFFFu);
        return m;
    }
    // A shape object holding a box of size at position, turned by yaw
    // radians about Y, drawn with material.
    Object* AddBox(const Vector3& size, const Vector3& position, float yaw, GFXMaterial* material)
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
        EXPECT_NE(mesh, nullptr);
        resources.push_back(mesh);
        GFXMeshSubset* subset = mesh->CreateSubset();
        EXPECT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(subset, size, Vector3()));
        mesh->ComputeBoundingVolumes();
        Object* o = scene->CreateObject(Object::kTypeShape);
        EXPECT_NE(o, nullptr);
        o->AddFlags(Object::kFlagVisible);
        EXPECT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        o->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, material);
        o->GetTransform().SetTranslation(position, Transform::kParentSpace);
        Quaternion q;
        q.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), yaw);
        o->GetTransform().SetRotation(q, Transform::kParentSpace);
        return o;
    }
    Object* AddCamera()
    {
        Object* camera = scene->CreateObject(Object::kTypeCamera);
        EXPECT_NE(camera, nullptr);
        camera->GetTransform().SetTranslation(Vector3(0.0f, 3.0f, 9.0f), Transform::kParentSpace);
        Quaternion q;
        q.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), 0.3f); // looks a little down
        camera->GetTransform().SetRotation(q, Transform::kParentSpace);
        scene->SetActiveCamera(camera);
        return camera;
    }
    Object* AddLight(ObjectLightAttributes::LightType type, const Vector3& position, u32 color)
    {
        Object* light = scene->CreateObject(Object::kTypeLight);
        EXPECT_NE(light, nullptr);
        light->AddFlags(Object::kFlagVisible);
        ObjectLightAttributes* a = light->GetLightAttributes();
        a->SetType(type);
        a->SetFlags(ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive);
        a->SetColor(color);
        a->SetRange(4.0f);
        light->GetTransform().SetTranslation(position, Transform::kParentSpace);
        return light;
    }

    // The small scene: a checked floor, two lit textured boxes, one
    // half-transparent unlit box in front, under a sun shining down and to
    // the side, over a blue background.
    void BuildSmallScene()
    {
        scene->GetSettings().iBackgroundColor = 0x304060FFu;
        scene->GetSettings().iAmbientColor = 0x404040FFu;
        camera = AddCamera();
        Object* sun = AddLight(ObjectLightAttributes::kTypeDirectional, Vector3(0.0f, 10.0f, 0.0f), 0x908878FFu);
        Quaternion q;
        q.SetAngles(1.0f, 0.5f, 0.0f);
        sun->GetTransform().SetRotation(q, Transform::kParentSpace);

        GFXTexture* checker = MakeTexture(8, 8, [](u16 x, u16 y) { return ((x ^ y) & 1) ? 0xE0E0E0u : 0x506070u; });
        GFXTexture* bricks = MakeTexture(4, 4, [](u16 x, u16 y) { return (y == 0 || x == (y & 2)) ? 0xF0F0F0u : 0xC03020u; });
        GFXTexture* stripes = MakeTexture(4, 4, [](u16 x, u16) { return (x & 2) ? 0x2040D0u : 0xF0D040u; });
        GFXTexture* glass = MakeTexture(2, 2, [](u16, u16) { return 0x30E060u; });
        floor = AddBox(Vector3(12.0f, 0.2f, 12.0f), Vector3(0.0f, -0.1f, 0.0f), 0.0f, MakeMaterial(checker, true));
        AddBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(-2.0f, 0.5f, 0.0f), 0.4f, MakeMaterial(bricks, true));
        AddBox(Vector3(1.5f, 1.5f, 1.5f), Vector3(1.5f, 0.75f, -1.5f), -0.3f, MakeMaterial(stripes, true));
        GFXMaterial* glassMaterial = MakeMaterial(glass, false);
        glassMaterial->SetOpacity(128);
        AddBox(Vector3(0.8f, 0.8f, 0.8f), Vector3(0.3f, 0.4f, 2.5f), 0.7f, glassMaterial);
        scene->UpdateAllObjects();
    }

    std::vector<RGB> RenderFrames(unsigned n) { return FrameFixture::RenderFrames(scene, n); }
    void FillTarget(float r, float g, float b)
    {
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    Scene* scene = nullptr;
    Object* camera = nullptr;
    Object* floor = nullptr;
    std::vector<Resource*> resources;
};

TEST_F(RendererFrameTest, SmallSceneMatchesItsGoldenFrame)
{
    BuildSmallScene();
    const std::vector<RGB> frame = RenderFrames(3);
    ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);

    ExpectGolden("SmallSceneFrame3", frame);
    EXPECT_TRUE(QovTest::gWarnings.empty());
}

TEST_F(RendererFrameTest, SmallSceneShowsItsShapes)
{
    // What the golden frame pins, in words: the background over the floor's
    // horizon, the floor's checks lit by the sun, the boxes over the floor.
    BuildSmallScene();
    const std::vector<RGB> frame = RenderFrames(3);
    ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);
    EXPECT_EQ(frame[0], (RGB{0x30, 0x40, 0x60})); // top left: background
    std::vector<RGB> distinct;
    for (const RGB& p : frame)
        if (std::find(distinct.begin(), distinct.end(), p) == distinct.end())
            distinct.push_back(p);
    EXPECT_GT(distinct.size(), 8u);
    EXPECT_EQ(renderer->GetOpaqueList().GetCount(), 3u);
    EXPECT_EQ(renderer->GetTransparentList().GetCount(), 1u);
    EXPECT_EQ(renderer->GetLightList().GetCount(), 1u);
}

TEST_F(RendererFrameTest, WithoutSceneTheFrameClearsToBlackSilently)
{
    FillTarget(1.0f, 0.0f, 0.0f);
    Kernel::GetInstance()->SetSceneToRenderOnMainRenderTarget(nullptr);
    Kernel::GetInstance()->Render(false);
    const std::vector<RGB> frame = ReadFrame();
    ASSERT_FALSE(frame.empty());
    for (const RGB& p : frame)
        ASSERT_EQ(p, (RGB{0, 0, 0}));
    EXPECT_TRUE(QovTest::gWarnings.empty());

    // The default clear colour is the renderer's to change.
    renderer->SetDefaultClearColor(0x00FF00FFu);
    Kernel::GetInstance()->Render(false);
    EXPECT_EQ(ReadFrame()[0], (RGB{0, 255, 0}));
}

TEST_F(RendererFrameTest, WithoutCameraOneWarningPerFrameUnlessTheHUDCoversTheScreen)
{
    BuildSmallScene();
    scene->SetActiveCamera(nullptr);
    const std::string warning = "Renderer::Draw ( ) failed : no active camera found";
    const std::vector<RGB> frame = RenderFrames(2);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(std::count(QovTest::gWarnings.begin(), QovTest::gWarnings.end(), warning), 2);
    // The frame still clears to the scene's background.
    for (const RGB& p : frame)
        ASSERT_EQ(p, (RGB{0x30, 0x40, 0x60}));

    // A HUD of one opaque rectangle over the whole screen hides the scene
    // (its colour doubles to the background's in the 2D program).
    QovTest::gWarnings.clear();
    HUDTree hud;
    HUDElement* cover = hud.CreateElement(HUDElement::kTypePicture, nullptr);
    ASSERT_NE(cover, nullptr);
    cover->SetSize(Vector2(2.0f, 2.0f));
    cover->SetBackgroundColor(GFXColor(0x182030FFu));
    cover->SetBorderColor(GFXColor(0u));
    renderer->GetHUDManager()->DrawTree(&hud);
    RenderFrames(1);
    EXPECT_TRUE(QovTest::gWarnings.empty());
    // With a camera again, a covered screen still draws no 3D.
    scene->SetActiveCamera(camera);
    renderer->GetHUDManager()->DrawTree(&hud);
    const std::vector<RGB> covered = RenderFrames(1);
    for (const RGB& p : covered)
        ASSERT_EQ(p, (RGB{0x30, 0x40, 0x60}));
    EXPECT_TRUE(QovTest::gWarnings.empty());
}

TEST_F(RendererFrameTest, FadeModesOtherThanNoneAndColourLeaveTheTargetUntouched)
{
    BuildSmallScene();
    RenderFrames(1);
    ASSERT_NE(renderer->GetEffectManager(), nullptr);
    for (int mode : {2, 3})
    {
        renderer->GetEffectManager()->SetFadeMode((RendererEffectManager::FadeMode)mode);
        FillTarget(0.0f, 0.0f, 1.0f);
        const std::vector<RGB> frame = RenderFrames(1);
        ASSERT_FALSE(frame.empty());
        for (const RGB& p : frame)
            ASSERT_EQ(p, (RGB{0, 0, 255})) << "fade mode " << mode;
    }
    // Fade mode 1 draws the scene.
    renderer->GetEffectManager()->SetFadeMode(RendererEffectManager::kFadeModeColor);
    FillTarget(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(RenderFrames(1)[0], (RGB{0x30, 0x40, 0x60}));
}

TEST_F(RendererFrameTest, OverlayMovieBlacksOutTheTarget)
{
    FillTarget(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(renderer->DrawOverlayMovie(nullptr));
    const std::vector<RGB> frame = ReadFrame();
    ASSERT_FALSE(frame.empty());
    for (const RGB& p : frame)
        ASSERT_EQ(p, (RGB{0, 0, 0}));
    ASSERT_TRUE(device->SetRenderTarget(nullptr));
    EXPECT_FALSE(renderer->DrawOverlayMovie(nullptr));
    ASSERT_TRUE(device->SetDefaultRenderTarget());
}

TEST_F(RendererFrameTest, FrameFailsOnlyWithoutATarget)
{
    BuildSmallScene();
    ASSERT_TRUE(device->SetRenderTarget(nullptr));
    EXPECT_FALSE(renderer->Draw(scene, true));
    EXPECT_FALSE(renderer->SetupCamera(camera, nullptr));
    EXPECT_TRUE(QovTest::HasWarning("Renderer::SetupCamera ( ) failed"));
    ASSERT_TRUE(device->SetDefaultRenderTarget());
    EXPECT_TRUE(renderer->Draw(scene, true));
    // A camera object without camera attributes is refused silently.
    Object* notACamera = scene->CreateObject(Object::kTypeLight);
    ASSERT_NE(notACamera, nullptr);
    EXPECT_FALSE(renderer->SetupCamera(notACamera, nullptr));
    EXPECT_FALSE(renderer->SetupCamera(nullptr, nullptr));
}

TEST_F(RendererFrameTest, ClipPlaneMakesTheProjectionOblique)
{
    BuildSmallScene();
    ASSERT_TRUE(renderer->Draw(scene, true));
    ASSERT_TRUE(renderer->SetupCamera(camera, nullptr));
    Matrix44 plain;
    device->GetProjMatrix(&plain);
    EXPECT_EQ(0, std::memcmp(&plain, &camera->GetCameraAttributes()->GetProjectionMatrix(), sizeof(Matrix44)));
    const Plane floor(Vector3(0.0f, 1.0f, 0.0f), 0.0f);
    ASSERT_TRUE(renderer->SetupCamera(camera, &floor));
    Matrix44 oblique;
    device->GetProjMatrix(&oblique);
    EXPECT_NE(0, std::memcmp(&plain, &oblique, sizeof(Matrix44)));
}

TEST_F(RendererFrameTest, DisplayListsOfTheCameraPass)
{
    BuildSmallScene();
    // A point light out of view is dropped; a directional one always lights.
    Object* farPoint = AddLight(ObjectLightAttributes::kTypePoint, Vector3(0.0f, 3.0f, 40.0f), 0xFFFFFFFFu);
    Object* nearPoint = AddLight(ObjectLightAttributes::kTypePoint, Vector3(0.0f, 1.0f, 0.0f), 0xFFFFFFFFu);
    Object* inactive = AddLight(ObjectLightAttributes::kTypeDirectional, Vector3(), 0xFFFFFFFFu);
    inactive->GetLightAttributes()->SetActive(false);
    // A shape behind the camera is not listed; a hidden one neither.
    Object* behind = AddBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(0.0f, 0.0f, 30.0f), 0.0f, nullptr);
    Object* hidden = AddBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(0.0f, 0.0f, 0.0f), 0.0f, nullptr);
    hidden->RemoveFlags(Object::kFlagVisible);
    scene->UpdateAllObjects();
    ASSERT_TRUE(renderer->Draw(scene, true));

    const Array<Object*>& lights = renderer->GetLightList();
    ASSERT_EQ(lights.GetCount(), 2u);
    EXPECT_EQ(lights[0]->GetLightAttributes()->GetType(), ObjectLightAttributes::kTypeDirectional);
    EXPECT_EQ(lights[1], nearPoint);
    EXPECT_EQ(renderer->GetLightFadeList().GetCount(), 2u);
    (void)farPoint;
    for (Object* o : renderer->GetShapeList())
    {
        EXPECT_NE(o, behind);
        EXPECT_NE(o, hidden);
    }
    EXPECT_EQ(renderer->GetShapeList().GetCount(), 4u);

    // Opaque records: near first within a priority; transparent ones far
    // first.
    const Array<RenderInfo>& opaque = renderer->GetOpaqueList();
    ASSERT_EQ(opaque.GetCount(), 3u);
    for (u32 i = 1; i < opaque.GetCount(); ++i)
        EXPECT_LE(opaque[i - 1].fSqrDistance, opaque[i].fSqrDistance);
    EXPECT_EQ(renderer->GetTransparentList().GetCount(), 1u);
}

TEST_F(RendererFrameTest, OccludersSortFirstAndLightsStopAtThirtyTwo)
{
    BuildSmallScene();
    floor->GetShapeAttributes()->GetMeshInstance()->SetFlags(GFXMeshInstance::kFlagOccluder);
    for (int i = 0; i < 40; ++i)
        AddLight(ObjectLightAttributes::kTypeDirectional, Vector3(), 0x101010FFu);
    scene->UpdateAllObjects();
    ASSERT_TRUE(renderer->Draw(scene, true));
    const Array<RenderInfo>& opaque = renderer->GetOpaqueList();
    ASSERT_EQ(opaque.GetCount(), 3u);
    // The floor is the farthest opaque record, yet an occluder goes first.
    EXPECT_EQ(opaque[0].pObject, floor);
    EXPECT_EQ(opaque[0].iPriority, 256);
    EXPECT_EQ(opaque[1].iPriority, 127);

    ASSERT_EQ(renderer->GetLightList().GetCount(), 41u);
    GFXMeshSubset* subset = floor->GetShapeAttributes()->GetMeshInstance()->GetMesh()->GetSubset(0);
    EXPECT_EQ(renderer->SetupLighting(floor, subset), Renderer::kLightSlotCount);
    EXPECT_EQ(device->oInput.aDirLights.GetCount(), Renderer::kLightSlotCount);
    // The first slot is the sun's, faded colour and facing direction.
    EXPECT_EQ(renderer->GetLightSlot(0).iColor, 0x908878FFu);
    EXPECT_EQ(renderer->GetLightSlot(0).eType, (u32)GFXLight::kTypeDirectional);
    device->RemoveAllLights();
}

bool Holds(const Array<Object*>& list, const Object* o)
{
    for (u32 i = 0; i < list.GetCount(); ++i)
        if (list[i] == o)
            return true;
    return false;
}

TEST_F(RendererFrameTest, ShapesAndEffectsInSectorsTheCameraCannotSeeAreLeftOut)
{
    Object* camera = AddCamera(); // at (0, 3, 9), looking down -Z
    camera->GetCameraAttributes()->SetMaxViewDistance(200.0f);
    // Two corner boxes stretch the sectors over 100 x 100 (63 sectors).
    AddBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(-49.5f, 0.5f, -49.5f), 0.0f, nullptr);
    AddBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(49.5f, 0.5f, 49.5f), 0.0f, nullptr);
    Object* nearBox = AddBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(3.0f, 0.5f, 2.0f), 0.0f, nullptr);
    Object* farBox = AddBox(Vector3(1.0f, 1.0f, 1.0f), Vector3(-6.0f, 0.5f, -20.0f), 0.0f, nullptr);
    Object* farEffect = scene->CreateObject(Object::kTypeSfx);
    ASSERT_NE(farEffect, nullptr);
    farEffect->AddFlags(Object::kFlagVisible);
    farEffect->GetTransform().SetTranslation(Vector3(-6.0f, 0.5f, -20.0f), Transform::kParentSpace);
    scene->UpdateAllObjects();
    // The visible sets are kept in the scene file's sectoring section, which
    // a scene holds with a terrain.
    SceneSectorManager* sectors = scene->GetSectorManager();
    ASSERT_TRUE(scene->CreateTerrain());
    ASSERT_TRUE(sectors->RebuildPVS()); // no ground in the way: every sector sees every other
    ASSERT_EQ(sectors->GetSectorCount(), 63u);

    ASSERT_TRUE(renderer->Draw(scene, true));
    ASSERT_TRUE(Holds(renderer->GetShapeList(), nearBox));
    ASSERT_TRUE(Holds(renderer->GetShapeList(), farBox));
    ASSERT_TRUE(Holds(renderer->GetSfxList(), farEffect));

    // The camera's sector no longer sees the far box's and the effect's.
    const u32 from = sectors->FindSector(camera->GetGlobalTranslation());
    const u32 hidden[2] = {(u32)farBox->GetSectorIndex(), (u32)farEffect->GetSectorIndex()};
    ASSERT_NE(from, SceneSectorManager::kNone);
    for (u32 h : hidden)
    {
        ASSERT_LT(h, 63u);
        ASSERT_NE(h, (u32)nearBox->GetSectorIndex());
    }
    QovTest::MemoryFile f;
    ASSERT_TRUE(sectors->Save(f.file));
    std::string bytes = f.Bytes();
    // Header of 24 bytes, then per sector 21 bytes of links, axis, split
    // and set size, the set (8 bytes), and the box (24 bytes).
    ASSERT_EQ(bytes.size(), 24u + 63u * 53u);
    for (u32 h : hidden)
        bytes[24 + from * 53 + 21 + h / 8] &= (char)~(1u << (h % 8));
    f.Set(bytes);
    ASSERT_TRUE(sectors->Load(f.file, Scene::kFileVersion));
    ASSERT_FALSE(sectors->AreSectorsMutuallyVisible(from, hidden[0]));

    ASSERT_TRUE(renderer->Draw(scene, true));
    EXPECT_TRUE(Holds(renderer->GetShapeList(), nearBox));
    EXPECT_FALSE(Holds(renderer->GetShapeList(), farBox));
    EXPECT_FALSE(Holds(renderer->GetSfxList(), farEffect));
    for (const RenderInfo& r : renderer->GetOpaqueList())
        EXPECT_NE(r.pObject, farBox);
}

TEST_F(RendererFrameTest, EffectObjectsAreListedAndStampedWhenDrawn)
{
    BuildSmallScene();
    Object* o = scene->CreateObject(Object::kTypeSfx);
    ASSERT_NE(o, nullptr);
    o->AddFlags(Object::kFlagVisible);
    o->GetTransform().SetTranslation(Vector3(0.0f, 1.0f, 0.0f), Transform::kParentSpace);
    ObjectSfxAttributes* sfx = o->GetSfxAttributes();
    GFXParticleSystem* system = nullptr;
    ASSERT_TRUE(GFXParticleSystem::Create(system));
    resources.push_back(system);
    system->SetParticleMaxCount(8).SetParticleInitialyAlive(1.0f).SetSystemUseSynchronousUpdate(true);
    system->SetPriority(10);
    GFXParticleSystemInstance* emitter = sfx->CreateParticleEmitter(system);
    GFXPolygonTrail* definition = nullptr;
    ASSERT_TRUE(GFXPolygonTrail::Create(definition));
    resources.push_back(definition);
    definition->SetUseAutoStart(true).SetSegmentGenerationStep(0.0f).SetSegmentLifeTime(10.0f);
    GFXPolygonTrailInstance* trail = sfx->CreatePolygonTrail(definition);
    ASSERT_TRUE(emitter && trail);
    trail->SetAnchor1(Vector3(0.0f, 0.5f, 0.0f));
    sfx->OnObjectRunOneFrame(0.0f);
    sfx->OnObjectRunOneFrame(0.1f);
    ASSERT_GT(emitter->GetParticleCount(), 0u);
    ASSERT_EQ(trail->GetSegmentCount(), 1u); // one segment is listed, though it draws nothing yet

    RenderFrames(1);
    RenderFrames(1);
    // Stamped by the kernel's frame timer, which the device's clock is not.
    const f32 drawTime = GFXFrameClock::Now();
    ASSERT_NE(drawTime, device->GetTime());
    const Array<RenderInfo>& trails = renderer->GetTrailList();
    ASSERT_EQ(trails.GetCount(), 1u);
    EXPECT_EQ(trails[0].pInstance, trail);
    EXPECT_EQ(trails[0].iPriority, 127);
    EXPECT_EQ(trails[0].pObject, o);
    const Array<RenderInfo>& particles = renderer->GetParticleList();
    ASSERT_EQ(particles.GetCount(), 1u);
    EXPECT_EQ(particles[0].pInstance, emitter);
    EXPECT_EQ(particles[0].iPriority, 10);
    EXPECT_EQ(trail->GetLastRenderingTime(), drawTime);
    EXPECT_EQ(emitter->GetLastRenderingTime(), drawTime);

    // Effects draw with no projector that a shape before them left.
    const Matrix44 identity;
    device->AddProjector(&identity, &identity, 0.1f, 10.0f, 1, MakeTexture(4, 4, [](u16, u16) { return 0xFFFFFFu; }),
                         0xFFFFFFFFu, 0);
    ASSERT_EQ(device->oInput.aProjectors.GetCount(), 1u);
    ASSERT_TRUE(device->BeginScene(false));
    renderer->DrawSfxObjects(scene->GetActiveCamera(), true);
    device->EndScene();
    EXPECT_EQ(device->oInput.aProjectors.GetCount(), 0u);
}

// Two emitters of priorities 10 and 200 on two objects: the 200 one is
// listed (and drawn) first, also when its object comes later in address
// order; an emitter without live particles is not listed.
TEST_F(RendererFrameTest, EmittersGoByPriorityAndThoseWithoutParticlesAreLeftOut)
{
    AddCamera();
    Object* objects[2];
    for (int i = 0; i < 2; ++i)
    {
        objects[i] = scene->CreateObject(Object::kTypeSfx);
        ASSERT_NE(objects[i], nullptr);
        objects[i]->AddFlags(Object::kFlagVisible);
        objects[i]->GetTransform().SetTranslation(Vector3((f32)i, 1.0f, 0.0f), Transform::kParentSpace);
    }
    if (std::less<Object*>()(objects[1], objects[0]))
        std::swap(objects[0], objects[1]);
    auto addEmitter = [&](Object* o, u8 priority, f32 alive) {
        GFXParticleSystem* system = nullptr;
        EXPECT_TRUE(GFXParticleSystem::Create(system));
        resources.push_back(system);
        system->SetParticleMaxCount(8).SetParticleInitialyAlive(alive).SetSystemUseSynchronousUpdate(true);
        system->SetPriority(priority);
        return o->GetSfxAttributes()->CreateParticleEmitter(system);
    };
    GFXParticleSystemInstance* low = addEmitter(objects[0], 10, 1.0f);
    GFXParticleSystemInstance* empty = addEmitter(objects[0], 255, 0.0f);
    GFXParticleSystemInstance* high = addEmitter(objects[1], 200, 1.0f);
    ASSERT_TRUE(low && empty && high);
    for (Object* o : objects)
    {
        o->GetSfxAttributes()->OnObjectRunOneFrame(0.0f);
        o->GetSfxAttributes()->OnObjectRunOneFrame(0.1f);
    }
    ASSERT_GT(low->GetParticleCount(), 0u);
    ASSERT_GT(high->GetParticleCount(), 0u);
    ASSERT_EQ(empty->GetParticleCount(), 0u);

    RenderFrames(1);
    const Array<RenderInfo>& particles = renderer->GetParticleList();
    ASSERT_EQ(particles.GetCount(), 2u);
    EXPECT_EQ(particles[0].pInstance, high);
    EXPECT_EQ(particles[0].pObject, objects[1]);
    EXPECT_EQ(particles[1].pInstance, low);
}

// Subsets are culled one by one against the view, except those of an
// instance with skinning data (its vertices move): a mesh of a box in view
// and a box behind the camera lists one subset, or both when skinned.
TEST_F(RendererFrameTest, SubsetsOfASkinnedInstanceAreNotCulledOneByOne)
{
    AddCamera(); // at (0, 3, 9), looking down -Z
    const struct
    {
        const char* name;
        bool skinned;
        std::vector<u32> subsets;
    } rows[] = {{"static", false, {0}}, {"skinned", true, {0, 1}}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        GFXMesh* mesh = static_cast<GFXMesh*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
        ASSERT_NE(mesh, nullptr);
        resources.push_back(mesh);
        ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(1.0f, 1.0f, 1.0f),
                                                                 Vector3(0.0f, 0.0f, 0.0f)));
        ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(1.0f, 1.0f, 1.0f),
                                                                 Vector3(0.0f, 0.0f, 30.0f)));
        mesh->ComputeBoundingVolumes();
        mesh->SetMeshFlags(row.skinned ? GFXMesh::kFlagSkinned : 0u);
        Object* o = scene->CreateObject(Object::kTypeShape);
        ASSERT_NE(o, nullptr);
        o->AddFlags(Object::kFlagVisible);
        ASSERT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        ASSERT_EQ((o->GetShapeAttributes()->GetMeshInstance()->GetState() & GFXMeshInstance::kStateSkinned) != 0,
                  row.skinned);
        scene->UpdateAllObjects();
        RenderFrames(1);
        std::vector<u32> listed;
        for (const RenderInfo& r : renderer->GetOpaqueList())
            if (r.pObject == o)
                listed.push_back(r.iSubset);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, row.subsets);
        o->RemoveFlags(Object::kFlagVisible);
    }
}

// Two small boxes of one material are one batch. When one of them fades
// in by distance clipping (fade 0.5) it is a transparent record, not
// batchable, drawn on its own with opacity 0.5.
TEST_F(RendererFrameTest, AnObjectFadingInByDistanceIsDrawnHalfTransparentOnItsOwn)
{
    AddCamera();
    GFXMaterial* material = MakeMaterial(nullptr, false);
    material->SetUseZShellForTransparency(false); // no depth pre-pass: one draw per record
    AddBox(Vector3(0.5f, 0.5f, 0.5f), Vector3(-1.0f, 1.0f, 0.0f), 0.0f, material);
    Object* fading = AddBox(Vector3(0.5f, 0.5f, 0.5f), Vector3(1.0f, 1.0f, 0.0f), 0.0f, material);
    scene->UpdateAllObjects();
    QovTest::RecordingDevice recorder;
    std::vector<float> opacities; // of the draws placing the fading box
    recorder.onCall = [&](GFXDevice& d, const QovTest::DeviceCall& c) {
        if (c.call == "Draw" && c.model.m[12] == 1.0f && c.model.m[13] == 1.0f)
            opacities.push_back(d.fDrawOpacity);
    };
    const struct
    {
        const char* name;
        bool fade;
        unsigned opaque, transparent, draws;
        std::vector<float> opacities;
    } rows[] = {{"both opaque", false, 2, 0, 1, {}}, {"one fading in", true, 1, 1, 2, {0.5f}}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (row.fade)
        {
            // Half of a fade time of 1 spent inside the clipping distance.
            fading->AddFlags(Object::kFlagDistanceClipping);
            fading->SetClippingDistances(100.0f, 200.0f);
            fading->SetClippingFadeTime(1.0f);
            fading->UpdateDistanceClipping(10.0f, 0.5f);
            ASSERT_EQ(fading->GetClippingFadeFactor(), 0.5f);
        }
        RenderFrames(1); // programs made
        opacities.clear();
        renderer->iShapeDrawCount = 0;
        device->pRecorder = &recorder;
        RenderFrames(1);
        device->pRecorder = nullptr;
        EXPECT_EQ(renderer->GetOpaqueList().GetCount(), row.opaque);
        ASSERT_EQ(renderer->GetTransparentList().GetCount(), row.transparent);
        if (row.transparent)
        {
            const RenderInfo& r = renderer->GetTransparentList()[0];
            EXPECT_EQ(r.pObject, fading);
            EXPECT_EQ(r.fFade, 0.5f);
            EXPECT_EQ(r.iFlags & RenderInfo::kFlagBatchable, 0);
        }
        EXPECT_EQ(renderer->iShapeDrawCount, row.draws);
        EXPECT_EQ(opacities, row.opacities);
    }
}

TEST_F(RendererFrameTest, ProjectorFlagsChooseWhatTheyProjectOn)
{
    BuildSmallScene();
    // A projector 5 above the floor looking straight down over the boxes;
    // a small box sits on the left one as its child.
    Object* left = nullptr;
    Object* right = nullptr;
    SceneObjectIterator it(scene);
    for (Object* o = it.GetFirstObject(Object::kTypeShape); o; o = it.GetNextObject())
    {
        const Vector3 p = o->GetGlobalTranslation();
        if (p.x == -2.0f)
            left = o;
        else if (p.x == 1.5f)
            right = o;
    }
    ASSERT_TRUE(left && right);
    Object* child = AddBox(Vector3(0.4f, 0.4f, 0.4f), Vector3(-2.0f, 1.2f, 0.0f), 0.0f, nullptr);
    child->SetParent(left, true);

    Object* projector = scene->CreateObject(Object::kTypeProjector);
    ASSERT_NE(projector, nullptr);
    projector->AddFlags(Object::kFlagVisible);
    projector->GetTransform().SetTranslation(Vector3(0.0f, 5.0f, 0.0f), Transform::kParentSpace);
    Quaternion down;
    down.SetAxisAngle(Vector3(1.0f, 0.0f, 0.0f), 1.5707964f); // positive turns look down
    projector->GetTransform().SetRotation(down, Transform::kParentSpace);
    ObjectProjectorAttributes* attributes = projector->GetProjectorAttributes();
    attributes->SetPerspFov(2.0f);
    attributes->SetClipMax(20.0f);
    GFXTexture* picture = MakeTexture(4, 4, [](u16, u16) { return 0xFFFFFFu; });

    typedef ObjectProjectorAttributes P;
    const struct
    {
        const char* what;
        u8 flags;
        bool childOfLeft;
        bool left, right, child, terrain;
    } rows[] = {
        {"no rule", 0, false, true, true, true, true},
        {"not on shapes", P::kFlagNotOnShapes, false, false, false, false, true},
        {"not on terrain", P::kFlagNotOnTerrain, false, true, true, true, false},
        {"only its parent", P::kFlagOnlyParent, true, true, false, false, true},
        {"only below its parent", P::kFlagOnlyParentHierarchy, true, false, false, true, true},
        {"only its parent, without one", P::kFlagOnlyParent, false, false, false, false, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The flag word is read from the projector's record section.
        QovTest::MemoryFile f;
        ASSERT_TRUE(attributes->Save(f.file));
        std::string bytes = f.Bytes();
        bytes[4] = (char)row.flags; // after the section's size
        f.Set(bytes);
        ASSERT_TRUE(attributes->Load(f.file, Object::kRecordVersion));
        ASSERT_EQ(attributes->GetFlags(), row.flags);
        attributes->SetMapAsTexture(picture);
        projector->SetParent(row.childOfLeft ? left : nullptr, true);
        scene->UpdateAllObjects();
        ASSERT_TRUE(renderer->Draw(scene, true));
        ASSERT_EQ(renderer->GetProjectorList().GetCount(), 1u);

        const struct
        {
            Object* object;
            bool expected;
        } targets[] = {{left, row.left}, {right, row.right}, {child, row.child}};
        for (const auto& t : targets)
        {
            device->oInput.aProjectors.RemoveAll(false);
            EXPECT_EQ(renderer->SetupProjectors(t.object, nullptr), t.expected) << t.object->GetGlobalTranslation().x;
            EXPECT_EQ(device->oInput.aProjectors.GetCount(), t.expected ? 1u : 0u);
        }
        device->oInput.aProjectors.RemoveAll(false);
        EXPECT_EQ(renderer->SetupProjectors(floor->GetBoundingBox()), row.terrain);
        device->oInput.aProjectors.RemoveAll(false);
    }
}

TEST_F(RendererFrameTest, SubsetsWithoutMaterialUseTheMagentaDefault)
{
    scene->GetSettings().iBackgroundColor = 0x000000FFu;
    scene->GetSettings().iAmbientColor = 0x000000FFu;
    AddCamera();
    AddBox(Vector3(40.0f, 40.0f, 1.0f), Vector3(0.0f, 0.0f, 0.0f), 0.0f, nullptr);
    scene->UpdateAllObjects();
    const std::vector<RGB> frame = RenderFrames(2);
    ASSERT_FALSE(frame.empty());
    // Emissive magenta, doubled by the device's emissive scale and clamped.
    EXPECT_EQ(frame[(kHeight / 2) * kWidth + kWidth / 2], (RGB{255, 0, 255}));
    ASSERT_EQ(renderer->GetOpaqueList().GetCount(), 1u);
    EXPECT_EQ(renderer->GetOpaqueList()[0].pMaterial, renderer->GetDefaultMaterial());
}

// A game started for its Lua state, with the camera package opened there:
// the package's projectPoint as a script calls it.
class CameraPackage
{
public:
    CameraPackage()
    {
        EXPECT_TRUE(Memory::Alloc<Game>(m_pGame, true, __FILE__, __LINE__, 0));
        if (!m_pGame)
            return;
        m_pGame->SetName(String("Projection"));
        EXPECT_TRUE(m_pGame->Run());
        Kernel::GetInstance()->SetCurrentGame(m_pGame);
        const ScriptAPIPackage* package = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage("camera");
        EXPECT_TRUE(package && m_pGame->GetAIStack()->RegisterScriptAPIPackage(package));
    }
    ~CameraPackage()
    {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        if (m_pGame)
        {
            m_pGame->Stop();
            m_pGame->Release();
        }
    }
    CameraPackage(const CameraPackage&) = delete;
    CameraPackage& operator=(const CameraPackage&) = delete;

    // camera.projectPoint ( camera, p ): normalised device coordinates.
    Vector3 Project(Object* camera, const Vector3& p)
    {
        Vector3 out;
        if (!m_pGame)
            return out;
        AIStack* stack = m_pGame->GetAIStack();
        lua_State* L = stack->GetLuaState();
        lua_pushlightuserdata(L, (void*)(uintptr_t)stack->CreateTemporaryHandle(Handle::kObject, camera));
        lua_setglobal(L, "C");
        char command[160];
        std::snprintf(command, sizeof command, "X, Y, Z = camera.projectPoint ( C, %.9g, %.9g, %.9g )", p.x, p.y,
                      p.z);
        EXPECT_TRUE(stack->RunCommand(command));
        const char* names[3] = {"X", "Y", "Z"};
        for (u32 i = 0; i < 3; ++i)
        {
            lua_getglobal(L, names[i]);
            EXPECT_TRUE(lua_isnumber(L, -1)) << names[i];
            out[i] = (f32)lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        return out;
    }

private:
    Game* m_pGame = nullptr;
};

// The bounds of the magenta pixels of a frame (top row first), columns from
// the left and rows from the bottom, right and top exclusive; and their count.
struct Spot
{
    int left, right, bottom, top;
    size_t count;
};

Spot FindMagenta(const std::vector<RGB>& frame, int width, int height)
{
    Spot s{1 << 30, -1, 1 << 30, -1, 0};
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            if (frame[(size_t)(height - 1 - row) * width + x] == (RGB{255, 0, 255}))
            {
                s.left = std::min(s.left, x);
                s.right = std::max(s.right, x + 1);
                s.bottom = std::min(s.bottom, row);
                s.top = std::max(s.top, row + 1);
                ++s.count;
            }
    return s;
}

// A camera at the origin looking down -Z with tan of its field of view 1,
// and a thin 0.5 x 0.5 card (in the default material's magenta) centred on
// (0.5, 0, -3). In a viewport of w x h pixels the projection's ratio is
// r = h / w: the card's edges land at x = 0.25 r / 3 ... 0.75 r / 3 and
// y = -1/12 ... 1/12 in normalised coordinates, pixel columns (1 + x) w / 2
// and rows (1 + y) h / 2 from the viewport's corner.
TEST_F(RendererFrameTest, APassIntoPartOfTheTargetTakesTheViewportsShape)
{
    scene->GetSettings().iBackgroundColor = 0x000000FFu;
    scene->GetSettings().iAmbientColor = 0x000000FFu;
    camera = scene->CreateObject(Object::kTypeCamera);
    ASSERT_NE(camera, nullptr);
    camera->GetCameraAttributes()->SetFov(0.7853982f);
    scene->SetActiveCamera(camera);
    AddBox(Vector3(0.5f, 0.5f, 0.01f), Vector3(0.5f, 0.0f, -3.0f), 0.0f, nullptr);
    scene->UpdateAllObjects();
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(device->GetRenderTarget(target) && target);
    CameraPackage package;

    const struct
    {
        f32 x, y, width, height; // viewport fractions of the 160 x 96 target
        f32 ratio;               // its height over its width in pixels
        Spot card;
    } rows[] = {
        // 80 x 96: r 1.2, x 0.1 ... 0.3, y -1/12 ... 1/12.
        {0.0f, 0.0f, 0.5f, 1.0f, 1.2f, {44, 52, 44, 52, 64}},
        {0.5f, 0.0f, 0.5f, 1.0f, 1.2f, {124, 132, 44, 52, 64}},
        // The whole target, 160 x 96: r 0.6, x 0.05 ... 0.15.
        {0.0f, 0.0f, 1.0f, 1.0f, 0.6f, {84, 92, 44, 52, 64}},
        // 160 x 48: r 0.3, x 0.025 ... 0.075.
        {0.0f, 0.0f, 1.0f, 0.5f, 0.3f, {82, 86, 22, 26, 16}},
        // 80 x 48 from (40, 48): r 0.6.
        {0.25f, 0.5f, 0.5f, 0.5f, 0.6f, {82, 86, 70, 74, 16}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.x << ", " << row.y << ", " << row.width << " x " << row.height);
        target->SetViewport(row.x, row.y, row.width, row.height);
        ASSERT_TRUE(renderer->Draw(scene, true));
        const Spot seen = FindMagenta(ReadFrame(), kWidth, kHeight);
        EXPECT_EQ(seen.left, row.card.left);
        EXPECT_EQ(seen.right, row.card.right);
        EXPECT_EQ(seen.bottom, row.card.bottom);
        EXPECT_EQ(seen.top, row.card.top);
        EXPECT_EQ(seen.count, row.card.count);

        // The card's top right corner through the device's matrices, through
        // the camera package, and as worked out above.
        Matrix44 projection, view;
        ASSERT_TRUE(device->GetProjMatrix(&projection));
        ASSERT_TRUE(device->GetViewMatrix(&view));
        const Vector3 corner(0.75f, 0.25f, -3.0f);
        const Vector3 drawn = (projection * view).TransformVector44(corner);
        EXPECT_NEAR(drawn.x, 0.25f * row.ratio, 1e-5f);
        EXPECT_NEAR(drawn.y, 0.25f / 3.0f, 1e-5f);
        const Vector3 scripted = package.Project(camera, corner);
        EXPECT_NEAR(scripted.x, drawn.x, 1e-5f);
        EXPECT_NEAR(scripted.y, drawn.y, 1e-5f);
        EXPECT_NEAR(scripted.z, drawn.z, 1e-5f);
    }
}

TEST_F(RendererFrameTest, AViewportUnderAThousandthOfTheTargetWideDrawsNothing)
{
    BuildSmallScene();
    ASSERT_TRUE(renderer->Draw(scene, true));
    Matrix44 before;
    ASSERT_TRUE(device->GetProjMatrix(&before));
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(device->GetRenderTarget(target) && target);

    const struct
    {
        f32 width;
        bool drawn;
    } rows[] = {{0.0009f, false}, {0.0f, false}, {-0.5f, false}, {std::numeric_limits<f32>::quiet_NaN(), false},
                {0.001f, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.width);
        target->SetViewport(0.0f, 0.0f, row.width, 1.0f);
        EXPECT_EQ(renderer->SetupCamera(camera, nullptr), row.drawn);
        EXPECT_EQ(renderer->Draw(camera, nullptr), row.drawn);
        if (!row.drawn)
        {
            // Skipped silently: the device keeps the last pass's projection.
            Matrix44 after;
            ASSERT_TRUE(device->GetProjMatrix(&after));
            EXPECT_EQ(0, std::memcmp(&after, &before, sizeof(Matrix44)));
        }
    }
    EXPECT_TRUE(QovTest::gWarnings.empty());
}

} // namespace
