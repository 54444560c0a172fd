// The sky box, the background colour and the fog values of a frame drawn
// headlessly through the renderer, read back as pixels.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/RendererEffectManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Platform/GLES2Context.h"
#include "Support/GLDeviceFixture.h"
#include "Support/KernelFixture.h"

#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

const unsigned kSide = 32;

class RendererSkyTest : public QovTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(window.OpenDevice(k->GetGFXDevice(), k->GetResourceFactory(), kSide, kSide));
        device = k->GetGFXDevice();
        renderer = new Renderer();
        scene = k->GetSceneFactory()->GetScene(String("Sky"));
        ASSERT_NE(scene, nullptr);
        scene->GetSettings().iBackgroundColor = 0x204060FFu;
        camera = scene->CreateObject(Object::kTypeCamera);
        ASSERT_NE(camera, nullptr);
        scene->SetActiveCamera(camera);
        // No warm-up frame: the device's very first draw must show its
        // material's colours.
    }
    void TearDown() override
    {
        scene->Release();
        for (GFXTexture* t : textures)
            t->Release();
        for (Resource* r : resources)
            r->Release();
        delete renderer;
        KernelFixture::TearDown(); // the device goes before its window
    }

    // A 4 x 4 texture of one colour (0xRRGGBB).
    GFXTexture* Flat(u32 rgb)
    {
        std::vector<u8> pixels;
        for (u32 i = 0; i < 16; ++i)
            pixels.insert(pixels.end(), {(u8)(rgb >> 16), (u8)(rgb >> 8), (u8)rgb});
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        EXPECT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 4, 4, pixels.data(), 1,
                                        false, 0));
        textures.push_back(t);
        return t;
    }
    // Turns the camera by angle radians about axis (it looks down -Z; the
    // transform turns by the conjugate, so -pi/2 about X looks up).
    void Turn(const Vector3& axis, float angle)
    {
        Quaternion q;
        q.SetAxisAngle(axis, angle);
        camera->GetTransform().SetRotation(q, Transform::kParentSpace);
    }
    // A box of side size at distance in front of the camera, in an unlit
    // white material that takes the fog.
    void FoggedBox(float size, float distance)
    {
        ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh));
        GFXMaterial* white = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kTypeMaterial));
        ASSERT_TRUE(mesh && white);
        resources.push_back(mesh);
        resources.push_back(white);
        ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(size, size, size),
                                                                Vector3(0.0f, 0.0f, 0.0f)));
        mesh->ComputeBoundingVolumes();
        white->SetEmissive(0x808080FFu);
        white->SetAmbient(0x000000FFu);
        white->SetDiffuse(0x000000FFu);
        white->SetSpecular(0x000000FFu);
        white->SetUseFog(true);
        Object* o = scene->CreateObject(Object::kTypeShape);
        ASSERT_NE(o, nullptr);
        ASSERT_TRUE(o->GetShapeAttributes()->CreateMeshInstance(mesh));
        o->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, white);
        o->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, -distance), Transform::kParentSpace);
        o->AddFlags(Object::kFlagVisible);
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
    static RGB Centre(const std::vector<RGB>& frame)
    {
        return frame.empty() ? RGB{0, 0, 0} : frame[(kSide / 2) * kSide + kSide / 2];
    }

    QovTest::HeadlessWindow window;
    GFXDevice* device = nullptr;
    Renderer* renderer = nullptr;
    Scene* scene = nullptr;
    Object* camera = nullptr;
    std::vector<GFXTexture*> textures;
    std::vector<Resource*> resources;
};

const RGB kBackground = {0x20, 0x40, 0x60};

TEST_F(RendererSkyTest, WithoutSkyTheBackgroundColourFillsTheFrame)
{
    const std::vector<RGB> frame = Frame();
    ASSERT_EQ(frame.size(), (size_t)kSide * kSide);
    for (const RGB& p : frame)
        ASSERT_EQ(p, kBackground);
}

TEST_F(RendererSkyTest, EachFaceShowsInItsDirection)
{
    // One colour per face; the camera turned to look at each in turn sees
    // that face's colour over the whole frame.
    const struct
    {
        u32 face;
        u32 rgb;
        Vector3 axis;
        float angle;
    } rows[] = {
        {SceneSettings::kFaceNegativeZ, 0xFF0000, Vector3(0.0f, 1.0f, 0.0f), 0.0f},
        {SceneSettings::kFacePositiveX, 0x00FF00, Vector3(0.0f, 1.0f, 0.0f), 1.5707964f},
        {SceneSettings::kFacePositiveZ, 0x0000FF, Vector3(0.0f, 1.0f, 0.0f), 3.1415927f},
        {SceneSettings::kFaceNegativeX, 0xFFFF00, Vector3(0.0f, 1.0f, 0.0f), -1.5707964f},
        {SceneSettings::kFacePositiveY, 0x00FFFF, Vector3(1.0f, 0.0f, 0.0f), -1.5707964f},
        {SceneSettings::kFaceNegativeY, 0xFF00FF, Vector3(1.0f, 0.0f, 0.0f), 1.5707964f},
    };
    for (const auto& row : rows)
        scene->SetSkyBoxTexture(row.face, Flat(row.rgb));
    // The sky-box colour is the faces' emissive; 0x808080 shows the texels
    // as they are.
    scene->SetSkyBoxColor(0x808080FFu);
    for (const auto& row : rows)
    {
        Turn(row.axis, row.angle);
        const RGB c = Centre(Frame());
        const RGB expected = {(u8)(row.rgb >> 16), (u8)(row.rgb >> 8), (u8)row.rgb};
        EXPECT_EQ(c, expected) << "face " << row.face;
    }
}

TEST_F(RendererSkyTest, OnlyTheFacesWithATextureAreDrawn)
{
    scene->SetSkyBoxTexture(SceneSettings::kFacePositiveY, Flat(0x00FF00));
    scene->SetSkyBoxColor(0x808080FFu);
    Turn(Vector3(1.0f, 0.0f, 0.0f), -1.5707964f);
    EXPECT_EQ(Centre(Frame()), (RGB{0, 255, 0}));
    // Straight ahead: no face, the clear colour.
    Turn(Vector3(1.0f, 0.0f, 0.0f), 0.0f);
    const std::vector<RGB> ahead = Frame();
    ASSERT_FALSE(ahead.empty());
    EXPECT_EQ(Centre(ahead), kBackground);
    // Looking up at 45 degrees: the top of the frame sees the sky, the
    // bottom the background.
    Turn(Vector3(1.0f, 0.0f, 0.0f), -0.7853982f);
    const std::vector<RGB> tilted = Frame();
    ASSERT_FALSE(tilted.empty());
    EXPECT_EQ(tilted[(kSide - 1) * kSide + kSide / 2], (RGB{0, 255, 0}));
    EXPECT_EQ(tilted[kSide / 2], kBackground);
}

TEST_F(RendererSkyTest, SkyBoxColourTintsTheFaces)
{
    scene->SetSkyBoxTexture(SceneSettings::kFaceNegativeZ, Flat(0xFFFFFF));
    scene->SetSkyBoxColor(0x404040FFu);
    const RGB dim = Centre(Frame());
    scene->SetSkyBoxColor(0x808080FFu);
    const RGB full = Centre(Frame());
    EXPECT_EQ(full, (RGB{255, 255, 255}));
    EXPECT_LT(dim.r, full.r);
    EXPECT_EQ(dim.r, dim.g);
    EXPECT_EQ(dim.g, dim.b);
}

TEST_F(RendererSkyTest, FogValuesFollowTheSceneAndCamera)
{
    ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
    attributes->SetMinViewDistance(0.5f);
    attributes->SetMaxViewDistance(250.0f);
    SceneSettings& s = scene->GetSettings();
    s.fFogDensity = 0.25f;
    s.iFogColor = 0x112233FFu;
    s.fFogValue = 3.5f;
    s.iFogFlags = 0x2;
    Frame();
    const GFXDeviceInputDatas& in = device->oInput;
    EXPECT_FLOAT_EQ(in.fNearClip, 0.5f);
    EXPECT_FLOAT_EQ(in.fFarClip, 250.0f);
    EXPECT_FLOAT_EQ(in.fFogDensity, 0.25f);
    EXPECT_EQ(in.iFogColor, 0x112233FFu);
    EXPECT_FLOAT_EQ(in.fFogHeight, 3.5f);
    EXPECT_TRUE(renderer->bHeightFog);
    EXPECT_FLOAT_EQ(renderer->fHeightFogValue, 3.5f);

    // A reflection pass loads its own fog first: the camera pass keeps it.
    renderer->bFogSetByCaller = true;
    s.fFogDensity = 0.75f;
    renderer->SetupFog(camera);
    EXPECT_FLOAT_EQ(device->oInput.fFogDensity, 0.25f);
    renderer->bFogSetByCaller = false;
    s.iFogFlags = 0;
    renderer->SetupFog(camera);
    EXPECT_FLOAT_EQ(device->oInput.fFogDensity, 0.75f);
    EXPECT_FALSE(renderer->bHeightFog);
}

TEST_F(RendererSkyTest, FogTintsFarShapesTowardsTheFogColour)
{
    FoggedBox(20.0f, 100.0f);
    SceneSettings& s = scene->GetSettings();
    s.iFogColor = 0x000000FFu;
    s.fFogDensity = 0.0f;
    const RGB clear = Centre(Frame());
    // Each row: fog density, and whether the far box is darkened by the
    // black fog (strictly darker than without fog, never brighter).
    const float densities[] = {0.001f, 0.01f, 0.05f};
    int previous = clear.r;
    EXPECT_GT(clear.r, 200);
    for (float density : densities)
    {
        s.fFogDensity = density;
        const RGB fogged = Centre(Frame());
        EXPECT_LT(fogged.r, previous) << "density " << density;
        EXPECT_EQ(fogged.r, fogged.g);
        EXPECT_EQ(fogged.g, fogged.b);
        previous = fogged.r;
    }
    // Dense fog hides the box in the fog colour.
    s.iFogColor = 0x20FF40FFu;
    s.fFogDensity = 1.0f;
    EXPECT_EQ(Centre(Frame()), (RGB{0x20, 0xFF, 0x40}));
}

TEST_F(RendererSkyTest, CurvesAreDrawnWhereTheirObjectsPlaceThem)
{
    // A horizontal red line through the origin of an object 50 units in
    // front of the camera and 3 above its axis: the line shows above the
    // middle row, across the frame.
    GFXCurve curve;
    curve.GetCurve().AddPoint(Vector3(-100.0f, 0.0f, 0.0f));
    curve.GetCurve().AddPoint(Vector3(100.0f, 0.0f, 0.0f));
    curve.SetStartColor(GFXColor(0xFF0000FFu));
    curve.SetEndColor(GFXColor(0xFF0000FFu));
    Object* holder = scene->CreateObject(Object::kTypeShape);
    ASSERT_NE(holder, nullptr);
    holder->GetTransform().SetTranslation(Vector3(0.0f, 3.0f, -50.0f), Transform::kParentSpace);
    // The camera pass of a frame leaves its matrices in the device; the
    // curve list is then drawn on its own.
    Frame();
    ASSERT_TRUE(device->BeginScene(true));
    renderer->m_aCurveList.Add(Renderer::CurveInfo{holder, &curve});
    renderer->DrawCurves(camera, true);
    device->EndScene();
    renderer->m_aCurveList.RemoveAll(false);

    std::vector<unsigned char> rgba((size_t)kSide * kSide * 4);
    ASSERT_TRUE(window.Get()->ReadPixels(rgba.data(), rgba.size()));
    int lineRow = -1;
    for (unsigned y = 0; y < kSide; ++y)
    {
        const unsigned char* p = &rgba[((size_t)y * kSide + kSide / 2) * 4];
        if (p[0] == 255 && p[1] == 0 && p[2] == 0)
        {
            EXPECT_EQ(lineRow, -1) << "one row only";
            lineRow = (int)y;
        }
    }
    ASSERT_GT(lineRow, (int)kSide / 2); // above the middle (rows bottom first)
    for (unsigned x = 0; x < kSide; ++x)
    {
        const unsigned char* p = &rgba[((size_t)lineRow * kSide + x) * 4];
        EXPECT_EQ((RGB{p[0], p[1], p[2]}), (RGB{255, 0, 0})) << "column " << x;
    }
}

TEST_F(RendererSkyTest, FadeModeOneBlendsTheFadeColourOverTheFrame)
{
    RendererEffectManager* effects = renderer->GetEffectManager();
    effects->SetFadeMode(RendererEffectManager::kFadeModeColor);
    effects->SetFadeColor(GFXColor(0xFF804000u)); // its alpha is not read
    effects->SetMaskMode(RendererEffectManager::kMaskModeVertical);
    // Fade factor, and the colour then in the middle and over a mask bar.
    const struct
    {
        float factor;
        RGB middle, bar;
    } rows[] = {
        {0.0f, kBackground, {0, 0, 0}},
        {-1.0f, kBackground, {0, 0, 0}},
        {1.0f, {254, 128, 64}, {254, 128, 64}},
        {2.0f, {254, 128, 64}, {254, 128, 64}},
    };
    for (const auto& row : rows)
    {
        effects->SetFadeFactor(row.factor);
        const std::vector<RGB> f = Frame();
        ASSERT_EQ(f.size(), (size_t)kSide * kSide);
        EXPECT_EQ(Centre(f), row.middle) << "factor " << row.factor;
        EXPECT_EQ(f[(kSide / 2) * kSide], row.bar) << "factor " << row.factor;
    }
    // Half way: between the frame and the fade colour.
    effects->SetFadeFactor(0.5f);
    const RGB half = Centre(Frame());
    EXPECT_GT(half.r, kBackground.r);
    EXPECT_LT(half.r, 254);
}

TEST_F(RendererSkyTest, FadeModeTwoLeavesTheTargetUntouched)
{
    const std::vector<RGB> first = Frame();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Centre(first), kBackground);
    renderer->GetEffectManager()->SetFadeMode((RendererEffectManager::FadeMode)2);
    scene->GetSettings().iBackgroundColor = 0xFF0000FFu;
    for (int frame = 0; frame < 2; ++frame)
        for (const RGB& p : Frame())
            ASSERT_EQ(p, kBackground) << "frame " << frame;
    // Back to mode 0: drawn again.
    renderer->GetEffectManager()->SetFadeMode(RendererEffectManager::kFadeModeNone);
    EXPECT_EQ(Centre(Frame()), (RGB{255, 0, 0}));
}

} // namespace

namespace {

TEST_F(RendererSkyTest, BackgroundTextureCoversTheClearColourAndTheSkyCoversIt)
{
    // Full and empty channels: the 2D path's doubling of 0x80 is exact there.
    scene->SetBackgroundTexture(Flat(0xFF00FF));
    const std::vector<RGB> frame = Frame();
    ASSERT_EQ(frame.size(), (size_t)kSide * kSide);
    for (const RGB& p : frame)
        ASSERT_EQ(p, (RGB{0xFF, 0x00, 0xFF}));
    // The sky is drawn after the background.
    scene->SetSkyBoxTexture(SceneSettings::kFaceNegativeZ, Flat(0x00FF00));
    scene->SetSkyBoxColor(0x808080FFu);
    EXPECT_EQ(Centre(Frame()), (RGB{0, 255, 0}));
}

TEST_F(RendererSkyTest, MaskBarsCoverATenthAtEachSide)
{
    // Mode, then for pixel columns (x) and rows (y) whether they are black.
    const RGB black = {0, 0, 0};
    const struct
    {
        int mode;
        bool sides;  // left and right columns 0-2 and 29-31 black
        bool topBottom; // rows 0-2 and 29-31 black
    } rows[] = {{1, false, true}, {2, true, false}, {3, false, false}, {0, false, false}};
    for (const auto& row : rows)
    {
        renderer->GetEffectManager()->SetMaskMode((RendererEffectManager::MaskMode)row.mode);
        const std::vector<RGB> f = Frame();
        ASSERT_EQ(f.size(), (size_t)kSide * kSide);
        for (unsigned y = 0; y < kSide; ++y)
            for (unsigned x = 0; x < kSide; ++x)
            {
                const bool edgeX = x < 3 || x >= kSide - 3;
                const bool edgeY = y < 3 || y >= kSide - 3;
                const bool covered = (row.sides && edgeX) || (row.topBottom && edgeY);
                ASSERT_EQ(f[y * kSide + x], covered ? black : kBackground)
                    << "mask " << row.mode << " at " << x << ", " << y;
            }
    }
}

} // namespace
