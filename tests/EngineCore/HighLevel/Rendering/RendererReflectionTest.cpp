// Reflections before the frame: a mirror's reflection map shows what a
// camera at the mirrored pose sees, the same whether drawn into the map or
// into a corner of the frame and copied (the refraction map too), a camera
// on the plane draws nothing, objects that may not be reflected stay out of
// the map, mirrors are culled with the frustum of the frame's viewport, and
// the ocean's surface mixes its colour with the reflection by distance and
// is drawn with its own state.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXFrameClock.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/HighLevel/Scene/SceneOcean.h"
#include "FrameFixture.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

const f32 kQuarterTurn = 1.5707964f;

class RendererReflectionTest : public QovTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        if (HasFatalFailure())
            return;
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Mirrors"));
        ASSERT_NE(scene, nullptr);
        scene->GetSettings().iBackgroundColor = 0x0000FFFFu;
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
    template <class T> T* Temporary(Resource::Type type)
    {
        T* r = static_cast<T*>(Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(type));
        EXPECT_NE(r, nullptr);
        resources.push_back(r);
        return r;
    }
    GFXMaterial* Material(u8 r, u8 g, u8 b)
    {
        std::vector<u8> pixels;
        for (int i = 0; i < 16; ++i)
            pixels.insert(pixels.end(), {r, g, b});
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        EXPECT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 4, 4, pixels.data(), 1,
                                        false, 0));
        resources.push_back(t);
        GFXMaterial* m = Temporary<GFXMaterial>(Resource::kTypeMaterial);
        m->SetBaseMap(t);
        m->SetDynLightingReceiver(false);
        m->SetEmissive(0x808080FFu);
        return m;
    }
    Object* Box(const Vector3& position, GFXMaterial* material)
    {
        GFXMesh* mesh = Temporary<GFXMesh>(Resource::kTypeMesh);
        GFXMeshSubset* subset = mesh->CreateSubset();
        EXPECT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(subset, Vector3(1, 1, 1), Vector3()));
        mesh->ComputeBoundingVolumes();
        Object* o = scene->CreateObject(Object::kTypeShape);
        o->AddFlags(Object::kFlagVisible);
        EXPECT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        o->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, material);
        o->GetTransform().SetTranslation(position, Transform::kParentSpace);
        return o;
    }
    Object* Camera(const Vector3& position, const Quaternion& rotation, GFXRenderMap* map)
    {
        Object* camera = scene->CreateObject(Object::kTypeCamera);
        camera->AddFlags(Object::kFlagVisible);
        camera->GetTransform().SetTranslation(position, Transform::kParentSpace);
        camera->GetTransform().SetRotation(rotation, Transform::kParentSpace);
        camera->GetCameraAttributes()->SetRenderMap(map);
        return camera;
    }
    GFXRenderMap* Map(u16 side)
    {
        GFXRenderMap* map = Temporary<GFXRenderMap>(Resource::kTypeRenderMap);
        map->SetDesiredWidth(side);
        map->SetDesiredHeight(side);
        return map;
    }
    // A floor mirror at height y (its Z axis points down).
    Object* Mirror(f32 y, GFXRenderMap* reflection)
    {
        Object* o = scene->CreateObject(Object::kTypeReflector);
        o->AddFlags(Object::kFlagVisible);
        Quaternion q;
        q.SetAngles(-kQuarterTurn, 0.0f, 0.0f);
        o->GetTransform().SetTranslation(Vector3(0.0f, y, 0.0f), Transform::kParentSpace);
        o->GetTransform().SetRotation(q, Transform::kParentSpace);
        o->GetTransform().SetScale(Vector3(50.0f, 50.0f, 1.0f));
        o->GetReflectorAttributes()->SetReflectionRenderMap(reflection);
        o->GetReflectorAttributes()->SetReflectionBackgroundColor(GFXColor(0x00FF00FFu));
        return o;
    }
    std::vector<RGB> Texels(const GFXTexture* texture) const
    {
        std::vector<RGB> out;
        GLint saved = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->GetDeviceHandle(), 0);
        std::vector<unsigned char> rgba((size_t)texture->GetWidth() * texture->GetHeight() * 4);
        glReadPixels(0, 0, texture->GetWidth(), texture->GetHeight(), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)saved);
        glDeleteFramebuffers(1, &fbo);
        for (size_t i = 0; i < rgba.size(); i += 4)
            out.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
        return out;
    }
    static size_t Count(const std::vector<RGB>& texels, RGB colour)
    {
        size_t n = 0;
        for (const RGB& t : texels)
            n += t == colour;
        return n;
    }

    Scene* scene = nullptr;
    std::vector<Resource*> resources;
};

TEST_F(RendererReflectionTest, TheMirrorShowsWhatTheMirroredCameraSees)
{
    // A red cube above a floor mirror at y = 0, seen from the side and above.
    GFXRenderMap* reflection = Map(64);
    Mirror(0.0f, reflection);
    Box(Vector3(0.0f, 1.5f, 0.0f), Material(255, 0, 0));
    Quaternion down;
    down.SetAngles(0.3f, 0.0f, 0.0f);
    Object* main = Camera(Vector3(0.0f, 3.0f, 8.0f), down, nullptr);
    scene->SetActiveCamera(main);

    // The camera at the mirrored pose: below the floor, turned the other
    // way about X, drawing into a map of the same size with the same
    // projection (its aspect scale undoes the square map's).
    GFXRenderMap* expected = Map(64);
    Quaternion up;
    up.SetAngles(-0.3f, 0.0f, 0.0f);
    Object* mirrored = Camera(Vector3(0.0f, -3.0f, 8.0f), up, expected);
    mirrored->GetCameraAttributes()->SetAspectRatioScale((f32)kHeight / (f32)kWidth);
    mirrored->GetCameraAttributes()->SetMaxViewDistance(1000.0f);
    scene->GetSettings().iBackgroundColor = 0x00FF00FFu; // the mirror's background too

    RenderFrames(scene, 1);
    EXPECT_EQ(renderer->GetReflectionManager()->GetLastPassCount(), 1u);
    ASSERT_NE(reflection->GetTexture(), nullptr);
    ASSERT_NE(expected->GetTexture(), nullptr);
    const std::vector<RGB> got = Texels(reflection->GetTexture());
    const std::vector<RGB> want = Texels(expected->GetTexture());
    ASSERT_EQ(got.size(), want.size());
    // Some of the cube is in the picture, and both pictures agree.
    EXPECT_GT(Count(want, RGB{255, 0, 0}), 20u);
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i)
        differing += std::abs(got[i].r - want[i].r) > 2 || std::abs(got[i].g - want[i].g) > 2 ||
                     std::abs(got[i].b - want[i].b) > 2;
    EXPECT_EQ(differing, 0u);
}

TEST_F(RendererReflectionTest, PassesSkipTheWrongSideAndWhatCannotBeReflected)
{
    GFXRenderMap* reflection = Map(32);
    Mirror(0.0f, reflection);
    Object* cube = Box(Vector3(0.0f, 1.5f, 0.0f), Material(255, 0, 0));
    Quaternion down;
    down.SetAngles(0.3f, 0.0f, 0.0f);
    Object* main = Camera(Vector3(0.0f, 3.0f, 8.0f), down, nullptr);
    scene->SetActiveCamera(main);
    RenderFrames(scene, 1);
    EXPECT_GT(Count(Texels(reflection->GetTexture()), RGB{255, 0, 0}), 0u);

    // Not reflectable: gone from the map.
    cube->AddFlags(Object::kFlagNotReflectable);
    RenderFrames(scene, 1);
    EXPECT_EQ(Count(Texels(reflection->GetTexture()), RGB{255, 0, 0}), 0u);

    // A camera on the plane, or below it, renders no pass.
    for (f32 y : {0.0f, -2.0f})
    {
        main->GetTransform().SetTranslation(Vector3(0.0f, y, 8.0f), Transform::kParentSpace);
        RenderFrames(scene, 1);
        EXPECT_EQ(renderer->GetReflectionManager()->GetLastPassCount(), 0u) << y;
    }
}

// A box through the surface shows in both maps; one that may not be
// reflected is missing from the reflection map only, one that may not be
// refracted from the refraction map only. The frame's camera frustum is the
// same before and after the passes.
TEST_F(RendererReflectionTest, EachMapLeavesOutOnlyWhatItMayNotShow)
{
    GFXRenderMap* reflection = Map(32);
    GFXRenderMap* refraction = Map(32);
    Object* mirror = Mirror(0.0f, reflection);
    mirror->GetReflectorAttributes()->SetRefractionRenderMap(refraction);
    mirror->GetReflectorAttributes()->SetRefractionBackgroundColor(GFXColor(0x000000FFu));
    Object* box = Box(Vector3(0.0f, 0.0f, 0.0f), Material(255, 0, 0));
    box->GetTransform().SetScale(Vector3(2.0f, 3.0f, 2.0f));
    Quaternion down;
    down.SetAngles(0.6f, 0.0f, 0.0f);
    scene->SetActiveCamera(Camera(Vector3(0.0f, 5.0f, 8.0f), down, nullptr));
    const struct
    {
        u32 flags;
        bool reflected, refracted;
    } rows[] = {{0u, true, true},
                {Object::kFlagNotReflectable, false, true},
                {Object::kFlagNotRefractable, true, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.flags);
        box->RemoveFlags(Object::kFlagNotReflectable | Object::kFlagNotRefractable);
        box->AddFlags(row.flags);
        RenderFrames(scene, 1);
        EXPECT_EQ(renderer->GetReflectionManager()->GetLastPassCount(), 2u);
        ASSERT_NE(reflection->GetTexture(), nullptr);
        ASSERT_NE(refraction->GetTexture(), nullptr);
        EXPECT_EQ(Count(Texels(reflection->GetTexture()), RGB{255, 0, 0}) > 20, row.reflected);
        EXPECT_EQ(Count(Texels(refraction->GetTexture()), RGB{255, 0, 0}) > 20, row.refracted);
    }

    // The passes draw through their own camera, which sees less far; the
    // frame's frustum comes back as it was.
    mirror->GetReflectorAttributes()->SetReflectionViewDistance(40.0f);
    mirror->GetReflectorAttributes()->SetRefractionViewDistance(30.0f);
    const Frustum before = renderer->GetFrustum();
    ASSERT_TRUE(renderer->GetReflectionManager()->Update());
    EXPECT_EQ(renderer->GetReflectionManager()->GetLastPassCount(), 2u);
    for (u32 i = 0; i < 6; ++i)
    {
        EXPECT_EQ(renderer->GetFrustum().planes[i].normal, before.planes[i].normal) << i;
        EXPECT_EQ(renderer->GetFrustum().planes[i].d, before.planes[i].d) << i;
    }
}

TEST_F(RendererReflectionTest, WithoutRenderToTextureTheMapIsCopiedFromTheFrame)
{
    // A map wanting 512 texels is limited to the frame (160 x 96: 64), drawn
    // into the frame's corner and copied; the frame itself is drawn after.
    device->oCaps.bFramebufferObjects = false;
    GFXRenderMap* reflection = Map(512);
    Mirror(0.0f, reflection);
    Box(Vector3(0.0f, 1.5f, 0.0f), Material(255, 0, 0));
    Quaternion down;
    down.SetAngles(0.3f, 0.0f, 0.0f);
    scene->SetActiveCamera(Camera(Vector3(0.0f, 3.0f, 8.0f), down, nullptr));
    const std::vector<RGB> frame = RenderFrames(scene, 1);
    device->oCaps.bFramebufferObjects = true;
    ASSERT_NE(reflection->GetTexture(), nullptr);
    EXPECT_EQ(reflection->GetTexture()->GetWidth(), 64);
    EXPECT_EQ(reflection->GetRenderToTextureObject(), 0u);
    const std::vector<RGB> texels = Texels(reflection->GetTexture());
    EXPECT_GT(Count(texels, RGB{255, 0, 0}), 0u);
    EXPECT_GT(Count(texels, RGB{0, 255, 0}), 0u);
    // The corner was drawn over by the frame: no mirror background left.
    EXPECT_EQ(Count(frame, RGB{0, 255, 0}), 0u);
}

TEST_F(RendererReflectionTest, WithoutRenderToTextureTheRefractionIsCopiedFromTheFrameToo)
{
    // A red cube above the mirror, a yellow one below it: the reflection map
    // shows the red one, the refraction map (through the surface, clipped
    // at it) the yellow one. Both are drawn into the frame's corner in turn.
    device->oCaps.bFramebufferObjects = false;
    GFXRenderMap* reflection = Map(64);
    GFXRenderMap* refraction = Map(64);
    Object* mirror = Mirror(0.0f, reflection);
    mirror->GetReflectorAttributes()->SetRefractionRenderMap(refraction);
    mirror->GetReflectorAttributes()->SetRefractionBackgroundColor(GFXColor(0x000000FFu));
    Box(Vector3(0.0f, 1.5f, 0.0f), Material(255, 0, 0));
    Box(Vector3(0.0f, -1.5f, 0.0f), Material(255, 255, 0));
    Quaternion down;
    down.SetAngles(0.6f, 0.0f, 0.0f);
    scene->SetActiveCamera(Camera(Vector3(0.0f, 5.0f, 8.0f), down, nullptr));
    RenderFrames(scene, 1);
    device->oCaps.bFramebufferObjects = true;
    EXPECT_EQ(renderer->GetReflectionManager()->GetLastPassCount(), 2u);
    ASSERT_NE(refraction->GetTexture(), nullptr);
    EXPECT_EQ(refraction->GetRenderToTextureObject(), 0u);
    const std::vector<RGB> through = Texels(refraction->GetTexture());
    EXPECT_GT(Count(through, RGB{255, 255, 0}), 20u);
    EXPECT_EQ(Count(through, RGB{255, 0, 0}), 0u);
    EXPECT_GT(Count(through, RGB{0, 0, 0}), 0u);
    const std::vector<RGB> mirrored = Texels(reflection->GetTexture());
    EXPECT_GT(Count(mirrored, RGB{255, 0, 0}), 20u);
    EXPECT_EQ(Count(mirrored, RGB{255, 255, 0}), 0u);
}

// A reflection drawn into a corner of the frame and copied is projected for
// the corner's shape (and the frame's, through the aspect scale), so it
// shows what the pass drawn straight into the map shows. Each picture has
// its own mirror and map; the other mirror is hidden meanwhile.
TEST_F(RendererReflectionTest, ACopiedReflectionShowsWhatOneDrawnIntoTheMapShows)
{
    Object* mirrors[2];
    GFXRenderMap* maps[2];
    for (int i = 0; i < 2; ++i)
    {
        maps[i] = Map(64);
        mirrors[i] = Mirror(0.0f, maps[i]);
    }
    // Off centre, so that a picture stretched across shows it.
    Box(Vector3(0.8f, 1.5f, 0.0f), Material(255, 0, 0));
    Quaternion down;
    down.SetAngles(0.3f, 0.0f, 0.0f);
    scene->SetActiveCamera(Camera(Vector3(0.0f, 3.0f, 8.0f), down, nullptr));

    std::vector<RGB> pictures[2];
    for (int copied = 0; copied < 2; ++copied)
    {
        mirrors[copied]->AddFlags(Object::kFlagVisible);
        mirrors[1 - copied]->RemoveFlags(Object::kFlagVisible);
        device->oCaps.bFramebufferObjects = copied == 0;
        RenderFrames(scene, 1);
        device->oCaps.bFramebufferObjects = true;
        EXPECT_EQ(renderer->GetReflectionManager()->GetLastPassCount(), 1u);
        GFXTexture* t = maps[copied]->GetTexture();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->GetWidth(), 64);
        EXPECT_EQ(maps[copied]->GetRenderToTextureObject() != 0, copied == 0);
        pictures[copied] = Texels(t);
    }
    ASSERT_EQ(pictures[0].size(), 64u * 64u);
    ASSERT_EQ(pictures[1].size(), pictures[0].size());
    const size_t red = Count(pictures[0], RGB{255, 0, 0});
    EXPECT_GT(red, 20u);
    EXPECT_LT(red, 64u * 64u / 2);
    size_t differing = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i)
        differing += std::abs(pictures[0][i].r - pictures[1][i].r) > 2 ||
                     std::abs(pictures[0][i].g - pictures[1][i].g) > 2 ||
                     std::abs(pictures[0][i].b - pictures[1][i].b) > 2;
    EXPECT_EQ(differing, 0u);
}

// A camera at the origin looking down -Z with tan of its field of view 1
// sees, 10 away, x up to 10 / 1.2 through a half-width viewport (80 x 96)
// and up to 10 / 0.6 through the whole target: a small mirror facing it at
// x 12 is out of the first and in the second, one at x 4 is in both.
TEST_F(RendererReflectionTest, MirrorsAreCulledWithTheFrustumOfTheFramesViewport)
{
    Object* main = Camera(Vector3(), Quaternion(), nullptr);
    main->GetCameraAttributes()->SetFov(0.7853982f);
    scene->SetActiveCamera(main);
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(device->GetRenderTarget(target) && target);
    const struct
    {
        f32 x;
        f32 viewportWidth;
        u32 passes;
    } rows[] = {{12.0f, 0.5f, 0u}, {12.0f, 1.0f, 1u}, {4.0f, 0.5f, 1u}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.x << " through " << row.viewportWidth);
        // Its reflecting side (the one its -Z axis points to) faces +Z.
        Object* mirror = Mirror(0.0f, Map(32));
        Quaternion back;
        back.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), 3.1415927f);
        mirror->GetTransform().SetTranslation(Vector3(row.x, 0.0f, -10.0f), Transform::kParentSpace);
        mirror->GetTransform().SetRotation(back, Transform::kParentSpace);
        mirror->GetTransform().SetScale(Vector3(0.5f, 0.5f, 1.0f));
        scene->UpdateAllObjects();
        target->SetViewport(0.0f, 0.0f, row.viewportWidth, 1.0f);
        ASSERT_TRUE(renderer->Draw(scene, true));
        EXPECT_EQ(renderer->GetReflectionManager()->GetLastPassCount(), row.passes);
        mirror->RemoveFlags(Object::kFlagVisible);
    }
}

TEST_F(RendererReflectionTest, AFlatOceanMixesSurfaceAndReflectionByDistance)
{
    // The camera looks straight down from 10 units above a flat ocean whose
    // surface colour (blue, factor 1) takes over at 20: at the centre of the
    // frame, half surface colour, half reflection (the reflection pass's
    // red background).
    scene->GetOcean().fWavesAmplitude = 0.0f;
    scene->GetOcean().fReflectionNoiseScale = 0.0f;
    scene->GetOcean().fRefractionNoiseScale = 0.0f;
    scene->GetOcean().fFresnelBias = 1.0f;
    scene->GetOcean().fSurfaceColorMaxDistance = 20.0f;
    scene->SetOceanReflectionColor(GFXColor(0x0000FFFFu));
    ASSERT_TRUE(scene->CreateOcean(16, 1.0f, 4.0f));
    scene->GetOcean().pReflector->GetReflectorAttributes()->SetReflectionBackgroundColor(GFXColor(0xFF0000FFu));
    Quaternion down;
    down.SetAngles(kQuarterTurn, 0.0f, 0.0f);
    Object* main = Camera(Vector3(0.0f, 10.0f, 0.0f), down, nullptr);
    scene->SetActiveCamera(main);
    scene->RunOneFrame(1.0f / 60.0f);
    const std::vector<RGB> frame = RenderFrames(scene, 2);
    const RGB centre = frame[(kHeight / 2) * kWidth + kWidth / 2];
    EXPECT_NEAR(centre.r, 127.5, 2.0);
    EXPECT_NEAR(centre.g, 0.0, 2.0);
    EXPECT_NEAR(centre.b, 127.5, 2.0);
}

// The ocean's reflector comes first and is never culled; a mirror is
// listed only while the camera sees it.
TEST_F(RendererReflectionTest, TheOceansReflectorComesFirstWhereverTheCameraLooks)
{
    ASSERT_TRUE(scene->CreateOcean(16, 1.0f, 4.0f));
    Object* ocean = scene->GetOcean().pReflector;
    ASSERT_NE(ocean, nullptr);
    Object* mirror = Mirror(0.0f, Map(32));
    Object* main = Camera(Vector3(0.0f, 10.0f, 0.0f), Quaternion(), nullptr);
    scene->SetActiveCamera(main);
    const struct
    {
        f32 pitch; // about X: a quarter turn looks straight down, minus one up
        bool mirrorListed;
    } rows[] = {{kQuarterTurn, true}, {-kQuarterTurn, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pitch);
        Quaternion q;
        q.SetAngles(row.pitch, 0.0f, 0.0f);
        main->GetTransform().SetRotation(q, Transform::kParentSpace);
        RenderFrames(scene, 1);
        const Array<Object*>& listed = renderer->GetReflectionManager()->GetReflectors();
        ASSERT_EQ(listed.GetCount(), row.mirrorListed ? 2u : 1u);
        EXPECT_EQ(listed[0], ocean);
        if (row.mirrorListed)
        {
            EXPECT_EQ(listed[1], mirror);
        }
        if (!row.mirrorListed) // looking up, the ocean's reflector is out of view too
        {
            EXPECT_FALSE(renderer->IsInFrustum(ocean));
        }
    }
}

// An ocean subset without an index buffer still goes to the device, which
// draws its vertices as they come: the frame shows more than the clear
// colour.
TEST_F(RendererReflectionTest, AnOceanSubsetWithoutIndicesIsDrawnAsItsVerticesCome)
{
    scene->GetOcean().fWavesAmplitude = 0.0f;
    scene->SetOceanReflectionColor(GFXColor(0xFFFF00FFu));
    ASSERT_TRUE(scene->CreateOcean(16, 1.0f, 4.0f));
    GFXMesh* mesh = scene->GetOcean().pMeshInstance->GetMesh();
    ASSERT_NE(mesh, nullptr);
    for (u32 i = 0; i < mesh->GetSubsetCount(); ++i)
        mesh->GetSubset(i)->RemoveIB();
    Quaternion down;
    down.SetAngles(kQuarterTurn, 0.0f, 0.0f);
    scene->SetActiveCamera(Camera(Vector3(0.0f, 10.0f, 0.0f), down, nullptr));
    scene->RunOneFrame(1.0f / 60.0f);
    const std::vector<RGB> frame = RenderFrames(scene, 2);
    const RGB clear{0, 0, 255};
    EXPECT_GT(std::count_if(frame.begin(), frame.end(), [&](const RGB& p) { return !(p == clear); }), 0);
}

TEST_F(RendererReflectionTest, TheOceanIsDrawnUnfoggedUnlitWithoutProjectorsOrLightMapAndStamped)
{
    ASSERT_TRUE(scene->CreateOcean(16, 1.0f, 4.0f));
    Quaternion down;
    down.SetAngles(kQuarterTurn, 0.0f, 0.0f);
    Object* main = Camera(Vector3(0.0f, 10.0f, 0.0f), down, nullptr);
    scene->SetActiveCamera(main);
    scene->RunOneFrame(1.0f / 60.0f);
    RenderFrames(scene, 1); // a presentation starts the device's clock

    // What the shapes before it may have left in the device.
    GFXDevice::InputDatas& in = device->oInput;
    in.bFogEnable = true;
    const Matrix44 joint;
    in.aSkinningMatrices.Add(&joint);
    GFXLight light;
    light.eType = GFXLight::kTypeDirectional;
    light.vPosition = Vector3(0.0f, -1.0f, 0.0f);
    light.fInverseRange = 0.0f;
    light.iColor = 0xFFFFFFFFu;
    device->AddLight(&light);
    GFXTexture* picture = Material(255, 255, 255)->GetBaseMap(0.0f);
    const Matrix44 identity;
    device->AddProjector(&identity, &identity, 0.1f, 10.0f, 1, picture, 0xFFFFFFFFu, 0);
    ASSERT_EQ(in.aProjectors.GetCount(), 1u);
    device->SetLightMap(picture);

    ASSERT_TRUE(device->BeginScene(true));
    // A pass before it that wrote neither colour nor depth.
    device->SetColorBufferAcces(false);
    device->SetDepthBufferAcces(false, false);
    // Stamped by the kernel's frame timer, which the device's clock is not.
    const f32 now = GFXFrameClock::Now();
    ASSERT_NE(now, device->GetTime());
    ASSERT_TRUE(renderer->DrawOcean(main, true));
    device->EndScene();
    EXPECT_TRUE(device->bColorWrite && device->bDepthTest && device->bDepthWrite);
    EXPECT_FALSE(in.bFogEnable);
    EXPECT_EQ(in.aSkinningMatrices.GetCount(), 0u);
    EXPECT_EQ(in.aDirLights.GetCount() + in.aPntLights.GetCount(), 0u);
    EXPECT_EQ(in.aProjectors.GetCount(), 0u);
    EXPECT_EQ(in.pLightMap, nullptr);
    EXPECT_EQ(scene->GetOcean().pMeshInstance->GetLastRenderingTime(), now);

    // Its material: black emissive and ambient, grey diffuse and specular,
    // depth writes, lit by its vertex colours (pre-lighting type 1), alpha
    // mode 3, no texture effect.
    const GFXMaterial* m = renderer->m_pOceanMaterial;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetEmissive(), 0x000000FFu);
    EXPECT_EQ(m->GetAmbient(), 0x000000FFu);
    EXPECT_EQ(m->GetDiffuse(), 0x808080FFu);
    EXPECT_EQ(m->GetSpecular(), 0x808080FFu);
    EXPECT_EQ(m->GetTextureEffectType(), 0u);
    EXPECT_TRUE(m->GetFlags() & GFXMaterial::kFlagDepthWrite);
    EXPECT_TRUE(m->GetFlags() & GFXMaterial::kFlagPreLightingReceiver);
    EXPECT_FALSE(m->GetFlags() & GFXMaterial::kFlagPreLightingType2);
    EXPECT_EQ(m->GetBaseMapAlphaMode(), GFXMaterial::kTextureAlphaMode3);
}

TEST_F(RendererReflectionTest, AnOceanTooWideForTheDeviceIsRefusedWhenMade)
{
    // A grid of 512 would need 32-bit indices, which the device refuses: the
    // ocean is refused when made, so no frame sends the device a mesh it
    // cannot draw ("Bad Index Size" every frame before).
    EXPECT_FALSE(scene->CreateOcean(512, 1.0f, 4.0f));
    EXPECT_FALSE(scene->HasOcean());
    Quaternion down;
    down.SetAngles(kQuarterTurn, 0.0f, 0.0f);
    scene->SetActiveCamera(Camera(Vector3(0.0f, 10.0f, 0.0f), down, nullptr));
    scene->RunOneFrame(1.0f / 60.0f);
    QovTest::gWarnings.clear();
    RenderFrames(scene, 2);
    EXPECT_EQ(std::count(QovTest::gWarnings.begin(), QovTest::gWarnings.end(), std::string("Bad Index Size")), 0);
}

} // namespace
