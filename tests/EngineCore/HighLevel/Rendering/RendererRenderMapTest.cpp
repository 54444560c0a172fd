// Cameras that draw into render maps before the main pass: a red cube seen
// by such a camera shows in the map's texture, drawn straight into it or
// copied from the frame, the same picture both ways; two such cameras each
// fill their own map; a box whose material shows a map draws the map's
// picture in the main view.
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/HighLevel/Rendering/RendererHUDManager.h"
#include "FrameFixture.h"
#include "ShadowFixture.h"

#include <GLES2/gl2.h>

#include <cstdlib>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

class RendererRenderMapTest : public QovTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        if (HasFatalFailure())
            return;
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Maps"));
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
    // An unlit material showing its base map (a flat texel when texel).
    GFXMaterial* Material(GFXTexture* texture)
    {
        GFXMaterial* m = Temporary<GFXMaterial>(Resource::kTypeMaterial);
        m->SetBaseMap(texture);
        m->SetDynLightingReceiver(false);
        m->SetEmissive(0x808080FFu);
        return m;
    }
    GFXTexture* Flat(u8 r, u8 g, u8 b)
    {
        std::vector<u8> pixels;
        for (int i = 0; i < 16; ++i)
            pixels.insert(pixels.end(), {r, g, b});
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        EXPECT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 4, 4, pixels.data(), 1,
                                        false, 0));
        resources.push_back(t);
        return t;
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
    // A camera at position looking down -Z; with a map it draws into it.
    Object* Camera(const Vector3& position, GFXRenderMap* map)
    {
        Object* camera = scene->CreateObject(Object::kTypeCamera);
        camera->AddFlags(Object::kFlagVisible);
        camera->GetTransform().SetTranslation(position, Transform::kParentSpace);
        camera->GetCameraAttributes()->SetRenderMap(map);
        return camera;
    }
    GFXRenderMap* Map()
    {
        GFXRenderMap* map = Temporary<GFXRenderMap>(Resource::kTypeRenderMap);
        return map;
    }
    // The texels of texture, bottom row first.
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

    Scene* scene = nullptr;
    std::vector<Resource*> resources;
};

TEST_F(RendererRenderMapTest, ACubeSeenByAMapCameraShowsInItsTexture)
{
    const struct
    {
        const char* name;
        bool framebufferObjects;
    } rows[] = {{"drawn into the texture", true}, {"copied from the frame", false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        device->oCaps.bFramebufferObjects = row.framebufferObjects;
        GFXRenderMap* map = Map();
        Camera(Vector3(20.0f, 0.0f, 5.0f), map);
        Box(Vector3(20.0f, 0.0f, 0.0f), Material(Flat(255, 0, 0)));
        Object* main = Camera(Vector3(-20.0f, 0.0f, 5.0f), nullptr);
        scene->SetActiveCamera(main);
        RenderFrames(scene, 1);
        device->oCaps.bFramebufferObjects = true;

        // The frame is 160 x 96: the map's side is 64.
        GFXTexture* t = map->GetTexture();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetWidth(), 64);
        EXPECT_EQ(map->GetRenderToTextureObject() != 0, row.framebufferObjects);
        const std::vector<RGB> texels = Texels(t);
        ASSERT_EQ(texels.size(), 64u * 64u);
        EXPECT_EQ(texels[32 * 64 + 32], (RGB{255, 0, 0}));
        EXPECT_EQ(texels[1 * 64 + 1], (RGB{0, 0, 255}));
        // The main view, which sees nothing, is background only.
        const std::vector<RGB> frame = ReadFrame();
        EXPECT_EQ(frame[48 * kWidth + 80], (RGB{0, 0, 255}));
    }
}

// A new map has an empty texture and no framebuffer object: its first pass
// is drawn into the frame and copied (bringing the map to the frame's size
// makes the object), the next ones straight into the texture; both show
// the cube.
TEST_F(RendererRenderMapTest, ANewMapIsCopiedOnceThenDrawnInto)
{
    GFXRenderMap* map = Map();
    ASSERT_EQ(map->GetRenderToTextureObject(), 0u);
    Camera(Vector3(20.0f, 0.0f, 5.0f), map);
    Box(Vector3(20.0f, 0.0f, 0.0f), Material(Flat(255, 0, 0)));
    scene->SetActiveCamera(Camera(Vector3(-20.0f, 0.0f, 5.0f), nullptr));
    QovTest::RecordingDevice recorder;
    device->pRecorder = &recorder;
    const struct
    {
        const char* name;
        unsigned drawnInto;
    } rows[] = {{"first frame", 0}, {"second frame", 1}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        recorder.calls.clear();
        RenderFrames(scene, 1);
        EXPECT_EQ(recorder.Count("EnableRenderToTexture"), row.drawnInto);
        EXPECT_EQ(recorder.Count("DisableRenderToTexture"), row.drawnInto);
        EXPECT_NE(map->GetRenderToTextureObject(), 0u);
        EXPECT_EQ(Texels(map->GetTexture())[32 * 64 + 32], (RGB{255, 0, 0}));
    }
    device->pRecorder = nullptr;
}

TEST_F(RendererRenderMapTest, TwoMapCamerasEachDrawIntoTheirOwnMap)
{
    GFXRenderMap* red = Map();
    GFXRenderMap* green = Map();
    green->SetDesiredWidth(16);
    // The red map's camera is close enough for the cube to fill its view.
    Camera(Vector3(20.0f, 0.0f, 0.8f), red);
    Box(Vector3(20.0f, 0.0f, 0.0f), Material(Flat(255, 0, 0)));
    Camera(Vector3(40.0f, 0.0f, 5.0f), green);
    Box(Vector3(40.0f, 0.0f, 0.0f), Material(Flat(0, 255, 0)));
    scene->SetActiveCamera(Camera(Vector3(-20.0f, 0.0f, 2.0f), nullptr));
    RenderFrames(scene, 2);

    EXPECT_EQ(Texels(red->GetTexture())[1 * 64 + 1], (RGB{255, 0, 0}));
    ASSERT_EQ(green->GetTexture()->GetWidth(), 16);
    EXPECT_EQ(Texels(green->GetTexture())[8 * 16 + 8], (RGB{0, 255, 0}));
}

TEST_F(RendererRenderMapTest, ABoxShowingAMapDrawsItsPictureInTheMainView)
{
    const struct
    {
        const char* name;
        bool framebufferObjects;
    } rows[] = {{"drawn into the texture", true}, {"copied from the frame", false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        device->oCaps.bFramebufferObjects = row.framebufferObjects;
        // The map's camera sees nothing but a red cube.
        GFXRenderMap* map = Map();
        Camera(Vector3(20.0f, 0.0f, 0.8f), map);
        Box(Vector3(20.0f, 0.0f, 0.0f), Material(Flat(255, 0, 0)));
        GFXMaterial* screen = Temporary<GFXMaterial>(Resource::kTypeMaterial);
        screen->SetBaseRenderMap(map);
        screen->SetDynLightingReceiver(false);
        screen->SetEmissive(0x808080FFu);
        Box(Vector3(-20.0f, 0.0f, 0.0f), screen);
        Object* main = Camera(Vector3(-20.0f, 0.0f, 0.8f), nullptr);
        scene->SetActiveCamera(main);
        RenderFrames(scene, 2);
        device->oCaps.bFramebufferObjects = true;
        EXPECT_EQ(Texels(map->GetTexture())[32 * 64 + 32], (RGB{255, 0, 0}));
        // The main camera is close to the box's face: the map fills the view.
        EXPECT_EQ(ReadFrame()[48 * kWidth + 80], (RGB{255, 0, 0}));
    }
}

// A map camera's pass is a secondary one: the scene's background texture
// (red) is not drawn into the map, which keeps the clear colour (blue), the
// post effects of the scene (bloom) and of the camera (motion blur) are not
// set up, and no shadow caster or light is listed. With a main camera the
// same scene switches bloom on and lists the caster and the light, while the
// map still shows no background texture.
TEST_F(RendererRenderMapTest, AMapCamerasPassDrawsNoBackgroundTextureShadowsOrPostEffects)
{
    scene->SetBackgroundTexture(Flat(255, 0, 0));
    scene->GetSettings().fBloomExposure = 1.0f;
    scene->GetSettings().fBloomThreshold = 0.5f;
    GFXMaterial* casting = Material(Flat(0, 255, 0));
    casting->SetDynLightingShadowCaster(true);
    Object* light = scene->CreateObject(Object::kTypeLight);
    ASSERT_NE(light, nullptr);
    light->AddFlags(Object::kFlagVisible);
    light->GetLightAttributes()->SetType(ObjectLightAttributes::kTypeDirectional);
    light->GetLightAttributes()->SetFlags(ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive |
                                          0x2);
    GFXRenderMap* map = Map();
    Object* mapCamera = Camera(Vector3(20.0f, 0.0f, 5.0f), map);
    mapCamera->GetCameraAttributes()->SetMotionBlurFactor(0.5f);
    Box(Vector3(20.0f, 0.0f, 0.0f), casting);
    Object* main = Camera(Vector3(20.0f, 0.0f, 6.0f), nullptr);

    const struct
    {
        const char* name;
        Object* active;
        float bloomExposure;
        unsigned casters, lights;
    } rows[] = {{"the map camera's pass alone", nullptr, 0.0f, 0, 0}, {"then a main pass", main, 1.0f, 1, 1}};
    GFXRenderTarget* target = nullptr;
    device->GetRenderTarget(target);
    ASSERT_NE(target, nullptr);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        scene->SetActiveCamera(row.active);
        RenderFrames(scene, 1);
        const std::vector<RGB> texels = Texels(map->GetTexture());
        ASSERT_EQ(texels.size(), 64u * 64u);
        EXPECT_EQ(texels[1 * 64 + 1], (RGB{0, 0, 255}));
        EXPECT_EQ(texels[32 * 64 + 32], (RGB{0, 255, 0}));
        EXPECT_EQ(target->GetFSFXParameter(GFXRenderTarget::kFSFXBloomExposure), row.bloomExposure);
        EXPECT_EQ(target->GetFSFXParameter(GFXRenderTarget::kFSFXMotionBlurFactor), 0.0f);
        EXPECT_EQ(renderer->GetShadowManager()->aCasterCandidates.GetCount(), row.casters);
        EXPECT_EQ(renderer->GetShadowManager()->aShadowLights.GetCount(), row.lights);
    }
}

// A map drawn into a corner of the 160 x 96 frame and copied is projected
// for the corner's shape, so it shows what the same camera drawn straight
// into the map's texture shows. Each picture has its own camera and map;
// the other camera is hidden meanwhile.
TEST_F(RendererRenderMapTest, ACopiedMapShowsWhatAMapDrawnIntoShows)
{
    Object* cameras[2];
    GFXRenderMap* maps[2];
    for (int i = 0; i < 2; ++i)
    {
        maps[i] = Map();
        cameras[i] = Camera(Vector3(20.0f, 0.0f, 5.0f), maps[i]);
    }
    // Off centre, so that a picture stretched across shows it.
    Box(Vector3(21.0f, 0.5f, 0.0f), Material(Flat(255, 0, 0)));
    scene->SetActiveCamera(Camera(Vector3(-20.0f, 0.0f, 5.0f), nullptr));

    std::vector<RGB> pictures[2];
    for (int copied = 0; copied < 2; ++copied)
    {
        cameras[copied]->AddFlags(Object::kFlagVisible);
        cameras[1 - copied]->RemoveFlags(Object::kFlagVisible);
        device->oCaps.bFramebufferObjects = copied == 0;
        RenderFrames(scene, 1);
        device->oCaps.bFramebufferObjects = true;
        GFXTexture* t = maps[copied]->GetTexture();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->GetWidth(), 64);
        EXPECT_EQ(maps[copied]->GetRenderToTextureObject() != 0, copied == 0);
        pictures[copied] = Texels(t);
    }
    ASSERT_EQ(pictures[0].size(), 64u * 64u);
    ASSERT_EQ(pictures[1].size(), pictures[0].size());
    size_t red = 0, differing = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i)
    {
        const RGB a = pictures[0][i], b = pictures[1][i];
        red += a == RGB{255, 0, 0};
        differing += std::abs(a.r - b.r) > 2 || std::abs(a.g - b.g) > 2 || std::abs(a.b - b.b) > 2;
    }
    EXPECT_GT(red, 20u);
    EXPECT_LT(red, 64u * 64u / 2);
    EXPECT_EQ(differing, 0u);
}

// The camera's picture shows wherever the map is drawn: full screen in a
// HUD render-map component (a foreground of 0x80 shows the texels as they
// are) and through a projector onto a grey box. The map's passes write no
// alpha; drawn by its alpha, the picture would leave both unchanged.
TEST_F(RendererRenderMapTest, AMapShowsInAHUDComponentAndThroughAProjector)
{
    // The map's camera sees nothing but a red cube, close up.
    GFXRenderMap* map = Map();
    Camera(Vector3(20.0f, 0.0f, 0.8f), map);
    Box(Vector3(20.0f, 0.0f, 0.0f), Material(Flat(255, 0, 0)));
    // The main camera is close to a grey box's face.
    Box(Vector3(-20.0f, 0.0f, 0.0f), Material(Flat(100, 100, 100)));
    scene->SetActiveCamera(Camera(Vector3(-20.0f, 0.0f, 0.8f), nullptr));
    const unsigned middle = 48 * kWidth + 80;
    RenderFrames(scene, 2);
    const RGB grey = ReadFrame()[middle];
    ASSERT_TRUE(grey.r == grey.g && grey.g == grey.b && grey.g > 60) << grey;
    ASSERT_EQ(Texels(map->GetTexture())[32 * 64 + 32], (RGB{255, 0, 0}));

    HUDTree tree;
    HUDElement* e = tree.CreateElement(HUDElement::kTypeRenderMap, nullptr);
    ASSERT_NE(e, nullptr);
    e->SetSize(Vector2(2.0f, 2.0f));
    e->SetBackgroundColor(GFXColor(0u));
    e->SetBorderColor(GFXColor(0u));
    e->SetForegroundColor(GFXColor(0x808080FFu));
    e->RenderMapSetRenderMap(map);
    renderer->GetHUDManager()->DrawTree(&tree);
    RenderFrames(scene, 1);
    EXPECT_EQ(ReadFrame()[middle], (RGB{255, 0, 0}));

    // A projector between the camera and the face, looking at it, with
    // the map as its picture: red comes over the grey, green and blue go.
    Object* projector = scene->CreateObject(Object::kTypeProjector);
    ASSERT_NE(projector, nullptr);
    projector->AddFlags(Object::kFlagVisible);
    projector->GetTransform().SetTranslation(Vector3(-20.0f, 0.0f, 0.75f), Transform::kParentSpace);
    ObjectProjectorAttributes* attributes = projector->GetProjectorAttributes();
    attributes->SetPerspFov(2.0f);
    attributes->SetClipMax(20.0f);
    attributes->SetColor(GFXColor(0xFFFFFFFFu));
    attributes->SetMapAsRenderMap(map);
    RenderFrames(scene, 2);
    const RGB lit = ReadFrame()[middle];
    EXPECT_GT(lit.r, lit.g + 50) << lit;
    EXPECT_LT(lit.g, grey.g - 50) << lit;
}

} // namespace
