// The 2D layer drawn headlessly and read back: a rectangle shows twice its
// colour exactly over its coverage (static quad and written vertices alike),
// crops, a quarter turn on a viewport twice as wide as high, blend types
// and when shapes blend, ellipses and rounded rectangles, lines, the 2D
// buffer's wrap, the screen orientation, textures that are not a power of
// two, and filled rectangles batched into one draw (order, state breaks,
// flushes, more quads than one draw holds).
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef GFXDeviceContext Ctx;
using QovTest::RGB;

class GFXDevice2D : public QovTest::GLDeviceFixture
{
protected:
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(device->BeginScene(false));
        device->Clear(true, true, false, 0x000000FFu);
    }
    void TearDown() override
    {
        device->EndScene();
        for (GFXTexture* t : textures)
            t->Release();
        GLDeviceFixture::TearDown();
    }

    GFXTexture* MakeTexture(GFXTexture::Format format, u16 w, u16 h, const std::vector<unsigned char>& pixels)
    {
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        if (!t)
            return nullptr;
        EXPECT_TRUE(t->CreateFromMemory(format, GFXTexture::kUsageStatic, w, h, pixels.data(), 1, false, 0));
        textures.push_back(t);
        return t;
    }

    bool Rect(const Vector2& p1, const Vector2& p2, u32 color, u8 blend = 0, const GFXTexture* texture = nullptr,
              float angle = 0.0f, bool filled = true, float cropLeft = 0.0f, float offsetU = 0.0f, u8 filtering = 1)
    {
        return device->Draw2DRectangle(p1, p2, angle, filled, color, blend, texture, cropLeft, 0.0f, 0.0f, 0.0f,
                                       offsetU, 0.0f, 1.0f, 1.0f, 1, 1, filtering);
    }

    // The lit pixels' count and bounds (x0, y0 inclusive, x1, y1 exclusive).
    struct Coverage
    {
        unsigned count = 0, x0 = 9999, y0 = 9999, x1 = 0, y1 = 0;
    };
    Coverage Lit() const
    {
        Coverage c;
        const std::vector<RGB> all = ReadRGB();
        for (unsigned y = 0; y < targetHeight; ++y)
            for (unsigned x = 0; x < targetWidth; ++x)
                if (all[y * targetWidth + x] != RGB{0, 0, 0})
                {
                    ++c.count;
                    c.x0 = std::min(c.x0, x);
                    c.y0 = std::min(c.y0, y);
                    c.x1 = std::max(c.x1, x + 1);
                    c.y1 = std::max(c.y1, y + 1);
                }
        return c;
    }

    u32 NextVertex() const { return device->GetDynamicBuffer(GFXDevice::kDynamicBuffer2DRendering).iNextVertex; }
    u32 FirstVertex() const { return device->GetDynamicBuffer(GFXDevice::kDynamicBuffer2DRendering).iFirstVertex; }

    // One filled rectangle over a grey clear, each time in a pass of its
    // own: drawn alone, then with batching on (waiting for the batch or not,
    // as waits says); the two pictures are equal.
    void ExpectBatchedAsAlone(const Vector2& p1, const Vector2& p2, float angle, u32 color, u8 blend,
                              const GFXTexture* texture, float cropLeft, float cropTop, float offsetU, float scaleU,
                              u8 address, u8 filtering, bool waits)
    {
        auto draw = [&](bool batching) {
            device->Clear(true, true, false, 0x646464FFu);
            ASSERT_TRUE(device->Draw2DBegin(false));
            device->Set2DQuadBatching(batching);
            ASSERT_TRUE(device->Draw2DRectangle(p1, p2, angle, true, color, blend, texture, cropLeft, 0.0f, cropTop,
                                                0.0f, offsetU, 0.0f, scaleU, 1.0f, address, address, filtering));
            EXPECT_EQ(device->GetPending2DQuadCount(), batching && waits ? 1u : 0u);
            device->Draw2DEnd();
        };
        draw(false);
        const std::vector<RGB> alone = ReadRGB();
        draw(true);
        EXPECT_EQ(ReadRGB(), alone);
    }

    std::vector<GFXTexture*> textures;
};

bool Near(const RGB& a, const RGB& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// ---------------------------------------------------------------------------

TEST_F(GFXDevice2D, RectangleShowsTwiceItsColourOverItsCoverage)
{
    struct Row
    {
        const char* name;
        u32 color;
        RGB shown;
        float offsetU; // not 0: the vertices are written, not the static quad
    };
    const Row rows[] = {
        {"static quad", 0x285078FFu, {80, 160, 240}, 0.0f},
        {"written vertices", 0x285078FFu, {80, 160, 240}, 0.5f},
        {"128 is white, more saturates", 0x80C800FFu, {255, 255, 0}, 0.0f},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        device->Clear(true, true, false, 0x000000FFu);
        ASSERT_TRUE(device->Draw2DBegin(false));
        const u32 before = NextVertex();
        ASSERT_TRUE(Rect(Vector2(-0.5f, -0.25f), Vector2(0.5f, 0.75f), r.color, 0, nullptr, 0.0f, true, 0.0f, r.offsetU));
        EXPECT_EQ(NextVertex() != before, r.offsetU != 0.0f);
        EXPECT_TRUE(device->Draw2DEnd());
        const std::vector<RGB> all = ReadRGB();
        for (unsigned y = 0; y < targetHeight; ++y)
            for (unsigned x = 0; x < targetWidth; ++x)
            {
                const bool inside = x >= 8 && x < 24 && y >= 12 && y < 28;
                const RGB expected = inside ? r.shown : RGB{0, 0, 0};
                ASSERT_EQ(all[y * targetWidth + x], expected) << x << ", " << y;
            }
    }
    EXPECT_FALSE(device->b2DMode);
}

TEST_F(GFXDevice2D, CropShowsAndMapsTheRightThreeQuarters)
{
    // Four texel columns of distinct greys, drawn nearest over the screen.
    const unsigned char greys[4] = {40, 90, 150, 220};
    std::vector<unsigned char> pixels;
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
            pixels.insert(pixels.end(), {greys[x], greys[x], greys[x]});
    GFXTexture* t = MakeTexture(GFXTexture::kFormatR8G8B8, 4, 4, pixels);
    ASSERT_TRUE(device->Draw2DBegin(false));
    ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(1, 1), 0x808080FFu, 0, t, 0.0f, true, 0.25f, 0.0f, 0));
    device->Draw2DEnd();
    for (unsigned x = 0; x < targetWidth; ++x)
    {
        const RGB p = Pixel(x, 16);
        if (x < 8)
            EXPECT_EQ(p, (RGB{0, 0, 0})) << x;
        else
        {
            const unsigned char g = greys[1 + (x - 8) / 8];
            EXPECT_TRUE(Near(p, RGB{g, g, g}, 1)) << x << ": " << p;
        }
    }
}

class GFXDevice2DWide : public GFXDevice2D
{
protected:
    GFXDevice2DWide()
    {
        targetWidth = 64;
        targetHeight = 32;
    }
};

TEST_F(GFXDevice2DWide, QuarterTurnKeepsTheShapeProportioned)
{
    ASSERT_TRUE(device->Draw2DBegin(false));
    EXPECT_FLOAT_EQ(device->Get2DAspect(), 0.5f);
    // 16 x 8 pixels unturned; a quarter turn about its centre on screen.
    ASSERT_TRUE(Rect(Vector2(-0.25f, -0.25f), Vector2(0.25f, 0.25f), 0x404040FFu, 0, nullptr, Math::kHalfPi));
    device->Draw2DEnd();
    const Coverage c = Lit();
    EXPECT_EQ(c.count, 128u);
    EXPECT_EQ(c.x0, 28u);
    EXPECT_EQ(c.x1, 36u);
    EXPECT_EQ(c.y0, 8u);
    EXPECT_EQ(c.y1, 24u);
}

TEST_F(GFXDevice2D, BlendTypesAndWhenShapesBlend)
{
    // Over a grey of 100: the shape's colour shows as twice itself.
    struct Row
    {
        const char* name;
        u8 blend;
        u32 color;
        RGB shown;
    };
    const Row rows[] = {
        {"alpha, opaque", 0, 0x408020FFu, {128, 255, 64}},
        {"alpha, half", 0, 0x40802080u, {114, 178, 82}},
        {"modulate", 1, 0x408020FFu, {50, 100, 25}},
        {"additive", 2, 0x408020FFu, {228, 255, 164}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        device->Clear(true, true, false, 0x646464FFu);
        ASSERT_TRUE(device->Draw2DBegin(false));
        ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(1, 1), r.color, r.blend));
        device->Draw2DEnd();
        EXPECT_TRUE(Near(Pixel(16, 16), r.shown, 1)) << Pixel(16, 16);
    }

    // The blend word after each kind of shape.
    GFXTexture* rgba = MakeTexture(GFXTexture::kFormatR8G8B8A8, 4, 4, std::vector<unsigned char>(64, 255));
    GFXTexture* rgb = MakeTexture(GFXTexture::kFormatR8G8B8, 4, 4, std::vector<unsigned char>(48, 255));
    struct Case
    {
        const char* name;
        bool filled;
        u8 blend;
        u32 color;
        const GFXTexture* texture;
        bool blends;
    };
    const Case cases[] = {
        {"opaque filled", true, 0, 0xFFFFFFFFu, nullptr, false},
        {"opaque texture", true, 0, 0xFFFFFFFFu, rgb, false},
        {"outline", false, 0, 0xFFFFFFFFu, nullptr, true},
        {"translucent colour", true, 0, 0xFFFFFFFEu, nullptr, true},
        {"texture with alpha", true, 0, 0xFFFFFFFFu, rgba, true},
        {"additive", true, 2, 0xFFFFFFFFu, nullptr, true},
    };
    ASSERT_TRUE(device->Draw2DBegin(false));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(1, 1), c.color, c.blend, c.texture, 0.0f, c.filled));
        EXPECT_EQ(Context()->aRenderStates[Ctx::kRSBlendEnable], c.blends ? 1u : 0u);
        EXPECT_EQ(glIsEnabled(GL_BLEND), c.blends ? GL_TRUE : GL_FALSE);
    }
    // An unknown blend type keeps the factors in force.
    ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(1, 1), 0x80808080u, 1));
    ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(1, 1), 0x80808080u, 5));
    EXPECT_EQ(Context()->aRenderStates[Ctx::kRSBlendSrc], (u32)Ctx::kBlendZero);
    EXPECT_EQ(Context()->aRenderStates[Ctx::kRSBlendDst], (u32)Ctx::kBlendSrcColor);
    device->Draw2DEnd();
}

TEST_F(GFXDevice2D, EllipsesRoundRectanglesAndLines)
{
    ASSERT_TRUE(device->Draw2DBegin(false));
    // An ellipse over the screen: its centre lit, the corners not; crops
    // change nothing.
    ASSERT_TRUE(device->Draw2DEllipsoid(Vector2(-1, -1), Vector2(1, 1), 0.0f, true, 0x404040FFu, 0, nullptr, 0.3f,
                                        0.3f, 0.3f, 0.3f, 0, 0, 1, 1, 1, 1, 1));
    const std::vector<RGB> cropped = ReadRGB();
    EXPECT_EQ(NextVertex() - FirstVertex(), 34u);
    device->Clear(true, true, false, 0x000000FFu);
    ASSERT_TRUE(device->Draw2DEllipsoid(Vector2(-1, -1), Vector2(1, 1), 0.0f, true, 0x404040FFu, 0, nullptr, 0, 0, 0,
                                        0, 0, 0, 1, 1, 1, 1, 1));
    EXPECT_EQ(ReadRGB(), cropped);
    EXPECT_EQ(Pixel(16, 16), (RGB{128, 128, 128}));
    EXPECT_EQ(Pixel(0, 0), (RGB{0, 0, 0}));
    EXPECT_EQ(Pixel(31, 31), (RGB{0, 0, 0}));
    EXPECT_EQ(Pixel(16, 1), (RGB{128, 128, 128}));

    // A rounded rectangle: corners cut, edges' middles lit.
    device->Clear(true, true, false, 0x000000FFu);
    ASSERT_TRUE(device->Draw2DRoundRectangle(Vector2(-1, -1), Vector2(1, 1), 0.0f, true, 0x404040FFu, 0, nullptr, 0, 0,
                                             0, 0, 0, 0, 1, 1, 1, 1, 1, 0.5f));
    EXPECT_EQ(NextVertex() - FirstVertex(), 38u);
    EXPECT_EQ(Pixel(0, 0), (RGB{0, 0, 0}));
    EXPECT_EQ(Pixel(31, 0), (RGB{0, 0, 0}));
    EXPECT_EQ(Pixel(16, 0), (RGB{128, 128, 128}));
    EXPECT_EQ(Pixel(0, 16), (RGB{128, 128, 128}));
    EXPECT_EQ(Pixel(16, 16), (RGB{128, 128, 128}));
    ASSERT_TRUE(device->Draw2DRoundRectangle(Vector2(-1, -1), Vector2(1, 1), 0.0f, false, 0x404040FFu, 0, nullptr, 0,
                                             0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0.5f));
    EXPECT_EQ(NextVertex() - FirstVertex(), 37u);
    // Too narrow: nothing drawn, nothing reserved.
    const u32 next = NextVertex();
    EXPECT_TRUE(device->Draw2DRoundRectangle(Vector2(0, -1), Vector2(0, 1), 0.0f, true, 0x404040FFu, 0, nullptr, 0, 0,
                                             0, 0, 0, 0, 1, 1, 1, 1, 1, 0.5f));
    EXPECT_EQ(NextVertex(), next);

    // A line across the middle row of pixels.
    device->Clear(true, true, false, 0x000000FFu);
    const float y = (16.5f / 32.0f) * 2.0f - 1.0f;
    ASSERT_TRUE(device->Draw2DLine(Vector2(-1, y), Vector2(1, y), 0x102030FFu, 0));
    device->Draw2DEnd();
    const Coverage c = Lit();
    EXPECT_EQ(c.y0, 16u);
    EXPECT_EQ(c.y1, 17u);
    EXPECT_GE(c.count, 31u);
    EXPECT_EQ(Pixel(10, 16), (RGB{32, 64, 96}));
}

TEST_F(GFXDevice2D, ShapesWrapToTheBufferStart)
{
    ASSERT_TRUE(device->Draw2DBegin(false));
    const u32 capacity = device->GetDynamicBuffer(GFXDevice::kDynamicBuffer2DRendering).pBuffer->GetVertexCount();
    ASSERT_EQ(capacity, 4096u);
    // 34 vertices an ellipse: the 121st would reach the last vertex.
    for (u32 i = 0; i < 120; ++i)
        ASSERT_TRUE(device->Draw2DEllipsoid(Vector2(-1, -1), Vector2(1, 1), 0.0f, false, 0x404040FFu, 0, nullptr, 0,
                                            0, 0, 0, 0, 0, 1, 1, 1, 1, 1));
    EXPECT_EQ(FirstVertex(), 119u * 34u);
    EXPECT_EQ(NextVertex(), 120u * 34u);
    ASSERT_TRUE(device->Draw2DEllipsoid(Vector2(-1, -1), Vector2(1, 1), 0.0f, false, 0x404040FFu, 0, nullptr, 0, 0,
                                        0, 0, 0, 0, 1, 1, 1, 1, 1));
    EXPECT_EQ(FirstVertex(), 0u);
    EXPECT_EQ(NextVertex(), 34u);
    device->Draw2DEnd();
}

TEST_F(GFXDevice2D, ScreenOrientationTurnsTheBatchUnlessIgnored)
{
    device->iOrientationAngle = 90;
    const struct
    {
        bool ignore;
        unsigned x0, x1, y0, y1;
    } rows[] = {{true, 16, 32, 0, 32}, {false, 0, 32, 0, 16}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.ignore);
        device->Clear(true, true, false, 0x000000FFu);
        ASSERT_TRUE(device->Draw2DBegin(r.ignore));
        // The right half of the batch's space.
        ASSERT_TRUE(Rect(Vector2(0, -1), Vector2(1, 1), 0x404040FFu));
        device->Draw2DEnd();
        const Coverage c = Lit();
        EXPECT_EQ(c.count, 512u);
        EXPECT_EQ(c.x0, r.x0);
        EXPECT_EQ(c.x1, r.x1);
        EXPECT_EQ(c.y0, r.y0);
        EXPECT_EQ(c.y1, r.y1);
    }
}

TEST_F(GFXDevice2D, TexturesThatAreNotAPowerOfTwoShow)
{
    // 12 x 12 texels of one colour, the right half brighter.
    std::vector<unsigned char> pixels;
    for (u32 y = 0; y < 12; ++y)
        for (u32 x = 0; x < 12; ++x)
            pixels.insert(pixels.end(), {(unsigned char)(x < 6 ? 60 : 200), 100, 30});
    GFXTexture* t = MakeTexture(GFXTexture::kFormatR8G8B8, 12, 12, pixels);
    ASSERT_FALSE(t->IsPowerOfTwo());
    ASSERT_TRUE(device->oCaps.bNonPowerOfTwoTextures);
    ASSERT_TRUE(device->Draw2DBegin(false));
    // Unturned (the static quad) and turned (written vertices) alike.
    ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(0, 1), 0x808080FFu, 0, t, 0.0f, true, 0.0f, 0.0f, 0));
    ASSERT_TRUE(Rect(Vector2(0, -1), Vector2(1, 1), 0x808080FFu, 0, t, Math::kPi, true, 0.0f, 0.0f, 0));
    device->Draw2DEnd();
    EXPECT_TRUE(Near(Pixel(2, 16), RGB{60, 100, 30}, 1)) << Pixel(2, 16);
    EXPECT_TRUE(Near(Pixel(13, 16), RGB{200, 100, 30}, 1)) << Pixel(13, 16);
    // Turned half way round, the bright half comes first.
    EXPECT_TRUE(Near(Pixel(18, 16), RGB{200, 100, 30}, 1)) << Pixel(18, 16);
    EXPECT_TRUE(Near(Pixel(29, 16), RGB{60, 100, 30}, 1)) << Pixel(29, 16);

    // A device without such textures would need texel coordinates and the
    // rectangle-texture program, which GLES2 has not: the shape is refused.
    device->oCaps.bNonPowerOfTwoTextures = false;
    ASSERT_TRUE(device->Draw2DBegin(false));
    EXPECT_FALSE(Rect(Vector2(-1, -1), Vector2(1, 1), 0x808080FFu, 0, t));
    EXPECT_TRUE(Rect(Vector2(-1, -1), Vector2(1, 1), 0x808080FFu, 0, nullptr));
    device->Draw2DEnd();
    device->oCaps.bNonPowerOfTwoTextures = true;
}

// ---------------------------------------------------------------------------
// Quad batching

// Pixel (x, y) from the bottom on a target of width x height pixels: the
// corners of a quad covering exactly that pixel.
Vector2 PixelLow(unsigned x, unsigned y, unsigned width, unsigned height)
{
    return Vector2(2.0f * x / width - 1.0f, 2.0f * y / height - 1.0f);
}

// Rectangles wait until the state changes or another 2D call comes; they go
// out in their order, each with its own colour, texture and blending, and
// the picture is the one the same calls draw one by one.
TEST_F(GFXDevice2D, BatchedRectanglesKeepTheirOrderAndState)
{
    // Two textures of one colour each (nearest, no alpha).
    GFXTexture* red = MakeTexture(GFXTexture::kFormatR8G8B8, 2, 2, std::vector<unsigned char>{200, 0, 0, 200, 0, 0,
                                                                                                 200, 0, 0, 200, 0, 0});
    GFXTexture* blue = MakeTexture(GFXTexture::kFormatR8G8B8, 2, 2, std::vector<unsigned char>{0, 0, 180, 0, 0, 180,
                                                                                                  0, 0, 180, 0, 0, 180});
    // Over a clear grey of 100: every rectangle is 16 pixels wide, each
    // starting 4 pixels right of the one before and covering rows 8..23.
    struct Call
    {
        const GFXTexture* texture;
        u32 color;
        u8 blend;
        float angle;
    };
    const Call calls[] = {
        {red, 0x808080FFu, 0, 0.0f},       // x 0..15: red texels
        {red, 0x404040FFu, 0, 0.0f},       // x 4..19: red at half, same state: waits with the first
        {blue, 0x808080FFu, 0, 0.0f},      // x 8..23: another texture
        {nullptr, 0x20202080u, 0, 0.0f},   // x 12..27: translucent white-ish, blends
        {nullptr, 0x100800FFu, 2, 0.0f},   // x 16..31: additive
        {nullptr, 0x808080FFu, 1, Math::kPi}, // x 20..35 turned half way: modulate
    };
    auto draw = [&](bool batching) {
        device->Clear(true, true, false, 0x646464FFu);
        ASSERT_TRUE(device->Draw2DBegin(false));
        device->Set2DQuadBatching(batching);
        for (u32 i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i)
        {
            const Call& c = calls[i];
            ASSERT_TRUE(Rect(PixelLow(4 * i, 8, 32, 32), PixelLow(4 * i + 16, 24, 32, 32), c.color, c.blend, c.texture,
                             c.angle, true, 0.0f, 0.0f, 0));
            if (batching && i == 1)
            {
                // The first two wait; nothing is drawn yet.
                EXPECT_EQ(device->GetPending2DQuadCount(), 2u);
                EXPECT_EQ(Pixel(2, 16), (RGB{100, 100, 100}));
            }
            if (batching && i == 2)
            {
                // The texture changed: the first two are out, the third waits.
                EXPECT_EQ(device->GetPending2DQuadCount(), 1u);
                EXPECT_TRUE(Near(Pixel(2, 16), RGB{200, 0, 0}, 1)) << Pixel(2, 16);
                EXPECT_TRUE(Near(Pixel(10, 16), RGB{100, 0, 0}, 1)) << Pixel(10, 16);
            }
        }
        device->Draw2DEnd();
        EXPECT_EQ(device->GetPending2DQuadCount(), 0u);
    };
    draw(false);
    const std::vector<RGB> oneByOne = ReadRGB();
    draw(true);
    const std::vector<RGB> batched = ReadRGB();
    EXPECT_EQ(batched, oneByOne);

    // By hand, along row 16 (each column shows the last rectangle over it).
    const RGB grey{100, 100, 100};
    // A texel t under colour c shows t x 2c / 255.
    const RGB redHalf{100, 0, 0}; // 200 x 2 x 0x40 / 255
    const RGB blueFull{0, 0, 181}; // 180 x 2 x 0x80 / 255
    auto over = [](RGB under) {    // 0x40 at alpha 128 / 255
        auto c = [](int u) { return (unsigned char)std::lround(64.0 * 128 / 255 + u * (1.0 - 128.0 / 255)); };
        return RGB{c(under.r), c(under.g), c(under.b)};
    };
    auto add = [](RGB under) { // + (0x20, 0x10, 0) at alpha 1
        return RGB{(unsigned char)std::min(255, under.r + 32), (unsigned char)std::min(255, under.g + 16), under.b};
    };
    const RGB expected[8] = {
        {201, 0, 0},                   // x 0..3
        redHalf,                       // x 4..7
        blueFull,                      // x 8..11
        over(blueFull),                // x 12..15
        add(over(blueFull)),           // x 16..19
        add(over(blueFull)),           // x 20..23: modulate by (1, 1, 1) keeps it
        add(over(grey)),               // x 24..27
        add(grey),                     // x 28..31
    };
    for (unsigned x = 0; x < 32; ++x)
        EXPECT_TRUE(Near(Pixel(x, 16), expected[x / 4], 1)) << x << ": " << Pixel(x, 16) << " vs " << expected[x / 4];
    EXPECT_EQ(Pixel(16, 7), grey);
    EXPECT_EQ(Pixel(16, 24), grey);
}

// Every other 2D call first sends the waiting rectangles, so what it draws
// lies over them and under the rectangles after it.
TEST_F(GFXDevice2D, OtherCallsSendTheWaitingRectanglesFirst)
{
    struct Row
    {
        const char* name;
        void (*call)(GFXDevice*);
    };
    // Each covers the middle pixel (16, 16) in a grey of 0x20 (shows 64).
    const Row rows[] = {
        {"line", [](GFXDevice* d) { d->Draw2DLine(Vector2(-1, 1.0f / 32), Vector2(1, 1.0f / 32), 0x202020FFu, 0); }},
        {"ellipse",
         [](GFXDevice* d) {
             d->Draw2DEllipsoid(Vector2(-0.5f, -0.5f), Vector2(0.5f, 0.5f), 0, true, 0x202020FFu, 0, nullptr, 0, 0, 0, 0,
                                0, 0, 1, 1, 1, 1, 1);
         }},
        {"rounded",
         [](GFXDevice* d) {
             d->Draw2DRoundRectangle(Vector2(-0.5f, -0.5f), Vector2(0.5f, 0.5f), 0, true, 0x202020FFu, 0, nullptr, 0, 0,
                                     0, 0, 0, 0, 1, 1, 1, 1, 1, 0.1f);
         }},
        {"outline",
         [](GFXDevice* d) {
             // Through the middle of pixels 16 to 20 on each axis.
             const float a = 16.5f / 16 - 1, b = 20.5f / 16 - 1;
             d->Draw2DRectangle(Vector2(a, a), Vector2(b, b), 0, false, 0x202020FFu, 0, nullptr, 0, 0, 0, 0, 0, 0, 1,
                                1, 1, 1, 1);
         }},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        device->Clear(true, true, false, 0x000000FFu);
        ASSERT_TRUE(device->Draw2DBegin(false));
        device->Set2DQuadBatching(true);
        // Under: the whole target in red; over: the right half in blue.
        ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(1, 1), 0x400000FFu));
        r.call(device);
        EXPECT_EQ(device->GetPending2DQuadCount(), 0u);
        ASSERT_TRUE(Rect(Vector2(0.125f, -1), Vector2(1, 1), 0x000040FFu));
        EXPECT_EQ(device->GetPending2DQuadCount(), 1u);
        device->Draw2DEnd();
        EXPECT_EQ(Pixel(16, 16), (RGB{64, 64, 64}));
        EXPECT_EQ(Pixel(18, 16), (RGB{0, 0, 128}));
        EXPECT_EQ(Pixel(0, 0), (RGB{128, 0, 0}));
    }

    // Turning batching off sends them too; Draw2DBegin sends quads still
    // waiting from a pass that never ended (under what the new pass draws),
    // and starts with batching off.
    ASSERT_TRUE(device->Draw2DBegin(false));
    device->Set2DQuadBatching(true);
    ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(1, 1), 0x004000FFu));
    device->Set2DQuadBatching(false);
    EXPECT_EQ(Pixel(0, 0), (RGB{0, 128, 0}));
    device->Set2DQuadBatching(true);
    ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(1, 1), 0x400000FFu));
    ASSERT_TRUE(device->Draw2DBegin(false));
    EXPECT_EQ(device->GetPending2DQuadCount(), 0u);
    ASSERT_TRUE(Rect(Vector2(-1, -1), Vector2(0, 1), 0x000040FFu));
    EXPECT_EQ(device->GetPending2DQuadCount(), 0u);
    device->Draw2DEnd();
    EXPECT_EQ(Pixel(0, 0), (RGB{0, 0, 128}));
    EXPECT_EQ(Pixel(31, 0), (RGB{128, 0, 0}));
}

// A rectangle whose program cannot link answers false with batching on, as
// one drawn alone does, and nothing waits. The 2D vertex shader is deleted
// behind the device after Draw2DBegin made it, before any 2D link.
TEST_F(GFXDevice2D, ABatchedRectangleWhoseProgramCannotLinkAnswersFalse)
{
    ASSERT_TRUE(device->Draw2DBegin(false));
    const GFXDevice::VertexProgram* vp = device->GetSpecialVertexPrograms().Get(5);
    ASSERT_NE(vp, nullptr);
    ASSERT_GT(vp->iShader, 0);
    glDeleteShader((GLuint)vp->iShader);
    for (const bool batching : {true, false})
    {
        SCOPED_TRACE(batching);
        device->Set2DQuadBatching(batching);
        EXPECT_FALSE(Rect(Vector2(-1, -1), Vector2(1, 1), 0x400000FFu));
        EXPECT_EQ(device->GetPending2DQuadCount(), 0u);
    }
    device->Draw2DEnd();
    glGetError();
    EXPECT_EQ(Pixel(16, 16), (RGB{0, 0, 0}));
}

// Every kind of filled rectangle the HUD draws gives the same picture
// batched as drawn one by one: turned by any angle on a wide viewport,
// cropped, with texture offsets, a texture with alpha, linear or nearest
// filtering, clamped or repeated addressing, translucent colours and each
// blend type, on a screen in each orientation. Each rectangle is drawn alone over the grey clear, so that a
// difference shows as a difference of that one picture.
TEST_F(GFXDevice2DWide, BatchedRectanglesDrawWhatTheyDrawOneByOne)
{
    GFXTexture* opaque = MakeTexture(GFXTexture::kFormatR8G8B8, 2, 2,
                                     std::vector<unsigned char>{200, 10, 10, 10, 200, 10, 10, 10, 200, 90, 90, 90});
    GFXTexture* alpha = MakeTexture(GFXTexture::kFormatR8G8B8A8, 2, 2,
                                    std::vector<unsigned char>{255, 255, 255, 40, 100, 0, 0, 255, 0, 100, 0, 128,
                                                               0, 0, 100, 200});
    ASSERT_TRUE(opaque && alpha);
    struct Call
    {
        const char* name;
        GFXTexture* texture;
        u32 color;
        u8 blend;
        float angle, cropLeft, cropTop, offsetU, scaleU;
        u8 address, filtering;
    };
    const Call calls[] = {
        {"plain", nullptr, 0x285078FFu, 0, 0.0f, 0, 0, 0, 1, 1, 1},
        {"turned", nullptr, 0x285078FFu, 0, 0.5f, 0, 0, 0, 1, 1, 1},
        {"turned back", opaque, 0x7F7F7FFFu, 0, -1.1f, 0, 0, 0, 1, 0, 1},
        {"cropped", opaque, 0x808080FFu, 0, 0.0f, 0.3f, 0.2f, 0, 1, 1, 0},
        {"cropped and turned", opaque, 0x6A6A6AFFu, 0, 2.3f, 0.25f, 0.1f, 0, 1, 1, 1},
        {"offset, repeated", opaque, 0x808080FFu, 0, 0.0f, 0, 0, 0.37f, 2.5f, 0, 1},
        {"offset, clamped, nearest", opaque, 0x808080FFu, 0, 0.0f, 0, 0, 0.37f, 2.5f, 1, 0},
        {"alpha texture", alpha, 0x808080FFu, 0, 0.0f, 0, 0, 0, 1, 1, 1},
        {"alpha texture turned", alpha, 0x907050FFu, 0, 0.8f, 0, 0, 0, 1, 1, 1},
        {"translucent", nullptr, 0x30507081u, 0, 0.3f, 0, 0, 0, 1, 1, 1},
        {"translucent texture", opaque, 0x5A6B7C33u, 0, 0.0f, 0, 0, 0, 1, 1, 1},
        {"modulate", opaque, 0x8F7F6FC0u, 1, 0.6f, 0, 0, 0, 1, 1, 1},
        {"additive", alpha, 0x10203077u, 2, -0.4f, 0, 0, 0, 1, 1, 1},
    };
    const Vector2 lo(-0.61f, -0.53f), hi(0.47f, 0.71f);
    for (const int orientation : {0, 90, 180})
    {
        device->iOrientationAngle = orientation;
        for (const Call& c : calls)
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(orientation);
            // Turned rectangles, and plain ones on a turned screen, are
            // drawn at once; the others wait.
            const bool plain = c.angle == 0 && c.cropLeft == 0 && c.cropTop == 0 && c.offsetU == 0 && c.scaleU == 1;
            ExpectBatchedAsAlone(lo, hi, c.angle, c.color, c.blend, c.texture, c.cropLeft, c.cropTop, c.offsetU,
                                 c.scaleU, c.address, c.filtering, c.angle == 0 && !(plain && orientation != 0));
        }
    }
    device->iOrientationAngle = 0;
}

// More rectangles than one draw of the quad buffer holds (1,024) all show:
// 1,100 one-pixel quads, each in its own colour.
TEST_F(GFXDevice2DWide, BatchLargerThanTheQuadBufferDrawsEveryQuad)
{
    const u32 capacity = GFXDevice::GetDynamicBufferCapacity(GFXDevice::kDynamicBuffer2DQuads);
    ASSERT_EQ(capacity / 6, 1024u);
    const unsigned count = 1100;
    ASSERT_TRUE(device->Draw2DBegin(false));
    device->Set2DQuadBatching(true);
    for (unsigned i = 0; i < count; ++i)
    {
        const unsigned x = i % 64, y = i / 64;
        const u32 color = (u32)(i % 128) << 24 | (u32)(i / 128) << 16 | 0x40u << 8 | 0xFFu;
        ASSERT_TRUE(Rect(PixelLow(x, y, 64, 32), PixelLow(x + 1, y + 1, 64, 32), color));
    }
    EXPECT_EQ(device->GetPending2DQuadCount(), count);
    device->Draw2DEnd();
    // The second draw held the last 76 quads.
    const GFXDevice::DynamicBufferSlot& slot = device->GetDynamicBuffer(GFXDevice::kDynamicBuffer2DQuads);
    EXPECT_EQ(slot.iNextVertex - slot.iFirstVertex, 76u * 6u);
    const std::vector<RGB> all = ReadRGB();
    for (unsigned i = 0; i < 64 * 32; ++i)
    {
        const RGB expected = i < count ? RGB{(unsigned char)(2 * (i % 128)), (unsigned char)(2 * (i / 128)), 128}
                                       : RGB{0, 0, 0};
        ASSERT_EQ(all[i], expected) << i;
    }
}

// Rectangles whose corners the shader places through a model matrix that
// is not the identity, or through a turned screen's projection, are drawn
// alone with batching on: corners worked out before the draw round
// otherwise, and these (found by a sweep of random boxes on this
// rasteriser) showed other texels at edges or texel boundaries when they
// waited for the batch. With batching on, each gives the picture it gives
// drawn alone, and only the unturned one on an unturned screen waits.
TEST_F(GFXDevice2DWide, TurnedRectanglesAndTurnedScreensGiveTheirOwnPicture)
{
    GFXTexture* opaque = MakeTexture(GFXTexture::kFormatR8G8B8, 2, 2,
                                     std::vector<unsigned char>{200, 10, 10, 10, 200, 10, 10, 10, 200, 90, 90, 90});
    ASSERT_TRUE(opaque);
    struct Row
    {
        int orientation;
        float angle;
        float x0, y0, x1, y1;
        float offsetU, scaleU;
        u8 address, filtering;
        bool waits;
    };
    const Row rows[] = {
        {0, 0.24333334f, -0.234375f, -0.0425624847f, 0.863374949f, 0.51699996f, 0, 1, 1, 1, false},
        {180, 0.476666659f, -0.559000015f, -0.697250009f, 0.171875f, 0.90625f, 1.31428576f, 3.04347825f, 0, 1, false},
        {180, 0.383333325f, -0.11087501f, -0.774187505f, 0.546875f, 0.206874967f, 0, 3.9130435f, 0, 1, false},
        {180, 0, -0.703125f, -0.561625004f, 0.921875f, 0.40625f, 0, 1, 0, 0, false},
        {180, 0, -0.417531252f, 0.236624956f, 0.840562463f, 0.96875f, 0, 1, 0, 0, false},
        {180, 0, -0.958343744f, 0.53125f, 0.515625f, 0.90625f, 0, 1, 0, 0, false},
        {180, 0, -0.870093763f, -0.891562521f, 0.546875f, 0.21875f, 0, 1, 0, 0, false},
        // Scaled on a turned screen: the corners are written either way.
        {180, 0, -0.870093763f, -0.891562521f, 0.546875f, 0.21875f, 0, 2.7391305f, 0, 1, true},
        {-90, 3.01999998f, 0.390625f, -0.81099999f, 0.821781278f, -0.03125f, 0, 2.7391305f, 0, 1, false},
        // The same boxes unturned on an unturned screen wait, and still agree.
        {0, 0, -0.703125f, -0.561625004f, 0.921875f, 0.40625f, 0, 1, 0, 0, true},
        {0, 0, -0.234375f, -0.0425624847f, 0.863374949f, 0.51699996f, 1.31428576f, 3.04347825f, 0, 1, true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.orientation << " " << r.angle << " " << r.x0 << " " << r.y0);
        device->iOrientationAngle = r.orientation;
        ExpectBatchedAsAlone(Vector2(r.x0, r.y0), Vector2(r.x1, r.y1), r.angle, 0x807060FFu, 0, opaque, 0, 0,
                             r.offsetU, r.scaleU, r.address, r.filtering, r.waits);
    }
    device->iOrientationAngle = 0;
}

} // namespace
