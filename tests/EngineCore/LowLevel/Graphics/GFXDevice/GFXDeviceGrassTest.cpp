// Grass blades drawn by the device on the headless context: where a blade
// stands, texel x anchor colour with the alpha test and blending, batches
// through the grass buffer, stage 0 filtering by mode, and the wind (the
// tips moved by the wind program on a device with vertex programs, on the
// CPU without).
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXEntityAnchor.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

typedef GFXDeviceContext Ctx;

class GFXDeviceGrass : public QovTest::GLDeviceFixture
{
protected:
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(device->BeginScene(true));
        const Matrix44 identity;
        device->SetProjMatrix(&identity);
        device->SetViewMatrix(&identity, &identity);
        device->SetModelMatrix(&identity, &identity);
    }
    void TearDown() override
    {
        for (GFXTexture* t : textures)
            t->Release();
        device->EndScene();
        GLDeviceFixture::TearDown();
    }
    // A blade of width w and height h (clip units) standing at (x, y, z).
    static GFXEntityAnchor Blade(f32 x, f32 y, f32 z, f32 w, f32 h, u32 color)
    {
        GFXEntityAnchor a = {};
        a.aRows[0][0] = w;
        a.aRows[1][1] = h;
        a.aRows[2][2] = 1.0f;
        a.aRows[3][0] = x;
        a.aRows[3][1] = y;
        a.aRows[3][2] = z;
        a.aRows[3][3] = 1.0f;
        a.oColor = GFXColor(color);
        return a;
    }
    // Clears to the background, draws the blades in one bracket.
    void Draw(const std::vector<GFXEntityAnchor>& blades, GFXTexture* texture = nullptr, float reference = 0.0f,
              float amplitude = 0.0f, u8 filtering = 4)
    {
        device->Clear(true, true, false, 0x204060ffu);
        ASSERT_TRUE(device->DrawGrassBegin());
        EXPECT_TRUE(device->bGrassMode);
        EXPECT_TRUE(device->DrawGrass(blades.data(), (u32)blades.size(), texture, reference, amplitude, 0.0f,
                                      filtering));
        EXPECT_TRUE(device->DrawGrassEnd());
        EXPECT_FALSE(device->bGrassMode);
    }
    GFXTexture* Texture(u8 mipCount)
    {
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        if (!t)
            return nullptr;
        const std::vector<unsigned char> white(16 * 16 * 4, 255);
        EXPECT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 16, 16,
                                        white.data(), mipCount, false, 0));
        textures.push_back(t);
        return t;
    }
    const RGB kBackground = {0x20, 0x40, 0x60};
    std::vector<GFXTexture*> textures;
};

TEST_F(GFXDeviceGrass, ABladeStandsOnItsBaseOneAxisWideOneAxisHigh)
{
    // The identity anchor: a quad from (-0.5, 0) to (0.5, 1), pixels 8-23
    // across and 16-31 up; texel (white) x colour, not doubled.
    Draw({Blade(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0x80ff40ffu)});
    const RGB blade = {0x80, 0xff, 0x40};
    const std::vector<RGB> frame = ReadRGB();
    ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
        {
            const bool inside = x >= 8 && x < 24 && y >= 16;
            ASSERT_EQ(frame[y * kWidth + x], inside ? blade : kBackground) << x << ", " << y;
        }
}

TEST_F(GFXDeviceGrass, AlphaTestAtTheReferenceThenBlendByAlpha)
{
    struct Case
    {
        u8 alpha;
        float reference;
        bool drawn;
    };
    const Case cases[] = {{0x40, 0.5f, false}, {0x80, 0.5f, true}, {0x80, 0.51f, false}, {0x40, 0.0f, true},
                          {0x00, 0.0f, false}};
    for (const Case& c : cases)
    {
        Draw({Blade(0.0f, -1.0f, 0.0f, 2.0f, 2.0f, 0xffff0000u | c.alpha)}, nullptr, c.reference);
        const float a = c.alpha / 255.0f;
        // Blended over the background: c x a + background x (1 - a).
        const RGB expected = {(unsigned char)(255 * a + 0x20 * (1 - a) + 0.5f),
                              (unsigned char)(255 * a + 0x40 * (1 - a) + 0.5f),
                              (unsigned char)(0x60 * (1 - a) + 0.5f)};
        const RGB got = Pixel(16, 16);
        if (!c.drawn)
        {
            EXPECT_EQ(got, kBackground) << (int)c.alpha << " at " << c.reference;
            continue;
        }
        EXPECT_NEAR(got.r, expected.r, 1) << (int)c.alpha;
        EXPECT_NEAR(got.g, expected.g, 1) << (int)c.alpha;
        EXPECT_NEAR(got.b, expected.b, 1) << (int)c.alpha;
    }
}

TEST_F(GFXDeviceGrass, ManyBladesGoInBatchesThatStartOverAtTheBufferEnd)
{
    // 400 one-pixel blades on a 20 x 20 grid: 170 quads fill a batch of the
    // 1,024-vertex buffer, so three batches, the later ones from vertex 0.
    const f32 s = 2.0f / kWidth;
    std::vector<GFXEntityAnchor> blades;
    for (unsigned j = 0; j < 20; ++j)
        for (unsigned i = 0; i < 20; ++i)
            blades.push_back(Blade(-1.0f + (i + 0.5f) * s, -1.0f + j * s, 0.0f, s, s, 0xffffffffu));
    Draw(blades);
    const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBufferGrass);
    ASSERT_NE(slot.pBuffer, nullptr);
    EXPECT_EQ(slot.pBuffer->GetVertexCount(), 1024u);
    EXPECT_EQ(slot.iFirstVertex, 0u);
    EXPECT_EQ(slot.iNextVertex, 60u * 6u);
    const RGB white = {0xff, 0xff, 0xff};
    const std::vector<RGB> frame = ReadRGB();
    ASSERT_EQ(frame.size(), (size_t)kWidth * kHeight);
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
            ASSERT_EQ(frame[y * kWidth + x], x < 20 && y < 20 ? white : kBackground) << x << ", " << y;

    // A short batch appends after the previous one.
    ASSERT_TRUE(device->DrawGrassBegin());
    ASSERT_TRUE(device->DrawGrass(blades.data(), 10, nullptr, 0.0f, 0.0f, 0.0f, 4));
    device->DrawGrassEnd();
    EXPECT_EQ(slot.iFirstVertex, 360u);
    EXPECT_EQ(slot.iNextVertex, 420u);
    // Nothing to draw is no failure.
    ASSERT_TRUE(device->DrawGrassBegin());
    EXPECT_TRUE(device->DrawGrass(nullptr, 5, nullptr, 0.0f, 0.0f, 0.0f, 4));
    EXPECT_TRUE(device->DrawGrass(blades.data(), 0, nullptr, 0.0f, 0.0f, 0.0f, 4));
    device->DrawGrassEnd();
    EXPECT_EQ(slot.iNextVertex, 420u);
}

// The render-state words a grass bracket sets, by their numbers; fog (word
// 11) is not among them and stays as the render-state set-up left it for
// the scene.
TEST_F(GFXDeviceGrass, TheBracketSetsItsWordsAndLeavesTheFogToTheScene)
{
    device->oInput.bFogEnable = 1;
    device->oInput.fFogDensity = 0.5f;
    ASSERT_TRUE(device->DrawGrassBegin());
    const struct
    {
        u32 word, value;
    } words[] = {{21, 8}, {9, 1}, {10, 1}, {14, 0}, {3, 1}, {0, 1}, {1, 4}, {2, 5}, {8, 0}, {19, 14}, {15, 0},
                 {16, 0}, {11, 1}};
    for (const auto& w : words)
        EXPECT_EQ(Context()->aRenderStates[w.word], w.value) << "word " << w.word;
    device->DrawGrassEnd();
    device->oInput.bFogEnable = 0;
}

// Only the buffer fails the bracket: where the blade programs cannot be
// built (here a driver selector without a back end builds none), it still
// begins, with no program to draw through.
TEST_F(GFXDeviceGrass, ABracketWithoutItsProgramsStillBegins)
{
    ASSERT_TRUE(device->CheckGrassBuffer(1024));
    const GFXDevice::Driver driver = device->eDriver;
    device->eDriver = GFXDevice::kDriverOpenGL;
    EXPECT_TRUE(device->DrawGrassBegin());
    device->eDriver = driver;
    EXPECT_TRUE(device->bGrassMode);
    EXPECT_EQ(Context()->iLinkedProgram, 0u);
    EXPECT_TRUE(device->GetSpecialLinkedPrograms().IsEmpty());
    device->DrawGrassEnd();
}

TEST_F(GFXDeviceGrass, FilteringModesSetStageZero)
{
    struct Case
    {
        u8 mode;
        bool mipmapped;
        u32 min, mag;
    };
    const Case cases[] = {
        {0, true, Ctx::kMinPointMipPoint, Ctx::kMagPoint},   {1, true, Ctx::kMinLinearMipPoint, Ctx::kMagLinear},
        {2, true, Ctx::kMinLinearMipLinear, Ctx::kMagLinear}, {3, true, Ctx::kMinPoint, Ctx::kMagPoint},
        {4, true, Ctx::kMinLinear, Ctx::kMagLinear},          {5, true, Ctx::kMinLinearMipPoint, Ctx::kMagLinear},
        // One level: the mipmap filters fall back to their level-less forms
        // (a mipmap filter would sample an incomplete, black texture).
        {2, false, Ctx::kMinLinear, Ctx::kMagLinear},         {0, false, Ctx::kMinPoint, Ctx::kMagPoint},
        {5, false, Ctx::kMinLinear, Ctx::kMagLinear},
    };
    GFXTexture* mipmapped = Texture(0);
    GFXTexture* single = Texture(1);
    ASSERT_GT(mipmapped->GetMipLevelCount(), 1u);
    const GFXEntityAnchor blade = Blade(0.0f, -1.0f, 0.0f, 2.0f, 2.0f, 0xffffffffu);
    for (const Case& c : cases)
    {
        ASSERT_TRUE(device->DrawGrassBegin());
        ASSERT_TRUE(device->DrawGrass(&blade, 1, c.mipmapped ? mipmapped : single, 0.0f, 0.0f, 0.0f, c.mode));
        const Ctx::TextureStage& stage = Context()->aStages[0];
        EXPECT_EQ(stage.aStates[Ctx::kSSMinFilter], c.min) << (int)c.mode << " " << c.mipmapped;
        EXPECT_EQ(stage.aStates[Ctx::kSSMagFilter], c.mag) << (int)c.mode << " " << c.mipmapped;
        EXPECT_EQ(stage.aStates[Ctx::kSSWrapU], (u32)Ctx::kWrapClamp);
        device->DrawGrassEnd();
        // The texture is drawn, not black.
        EXPECT_EQ(Pixel(16, 16), (RGB{0xff, 0xff, 0xff})) << (int)c.mode << " " << c.mipmapped;
    }
}

TEST_F(GFXDeviceGrass, WindMovesTheTipsOnTheCPUAndInTheProgram)
{
    // A blade from (-0.25, -0.5) to (0.25, 0.5) at depth 0.5. On the CPU the
    // tips move by cos(x) sin(z) a (right tip) and sin(x) cos(z) a (left
    // tip) on every axis: with a = 0.5 the right tip rises to about
    // (0.46, 0.71), so the pixel at (0.36, 0.59) is covered; the base stays.
    // The program's polynomial sine and cosine move the tips the same way.
    struct Case
    {
        bool vertexPrograms;
        float amplitude;
        bool swayed;
    };
    const Case cases[] = {{false, 0.5f, true}, {false, 0.0f, false}, {true, 0.5f, true}, {true, 0.0f, false}};
    const unsigned tipX = 21, tipY = 25; // clip (0.34, 0.59)
    for (const Case& c : cases)
    {
        device->bUseVertexPrograms = c.vertexPrograms;
        Draw({Blade(0.0f, -0.5f, 0.5f, 0.5f, 1.0f, 0xffffffffu)}, nullptr, 0.0f, c.amplitude);
        const RGB white = {0xff, 0xff, 0xff};
        EXPECT_EQ(Pixel(tipX, tipY) == white, c.swayed) << c.vertexPrograms << " " << c.amplitude;
        EXPECT_EQ(Pixel(16, 9), white) << c.vertexPrograms << " " << c.amplitude;
    }
    device->bUseVertexPrograms = true;
}

} // namespace
