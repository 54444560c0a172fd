// The full-screen effects drawn headlessly over a known picture and read
// back, against a reference computed here on the CPU in floats (8-bit
// rounding after every pass, bilinear taps as GL takes them): levels,
// saturation, contrast, monochrome and the bloom chain; the post-effect
// draws' blend rules; which effects a GLES2 device supports and when the
// scene is drawn off-screen; the read-backs into textures and pixel
// buffers; depth-driven effects on a device that reports depth textures.
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef GFXRenderTarget RT;
typedef GFXDeviceContext Ctx;
using QovTest::RGB;

// A float picture, bottom row first, channels 0..1.
struct Image
{
    int w = 0, h = 0;
    std::vector<float> p; // r, g, b per pixel
    Image() {}
    Image(int width, int height) : w(width), h(height), p((size_t)width * height * 3, 0.0f) {}
    float* At(int x, int y) { return &p[((size_t)y * w + x) * 3]; }
    const float* At(int x, int y) const { return &p[((size_t)y * w + x) * 3]; }
    // GL's bilinear lookup with clamped edges.
    void Sample(float u, float v, float out[3]) const
    {
        const float x = u * w - 0.5f, y = v * h - 0.5f;
        const int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
        const float fx = x - x0, fy = y - y0;
        auto px = [&](int xi, int yi) {
            xi = std::min(std::max(xi, 0), w - 1);
            yi = std::min(std::max(yi, 0), h - 1);
            return At(xi, yi);
        };
        for (int c = 0; c < 3; ++c)
            out[c] = (px(x0, y0)[c] * (1 - fx) + px(x0 + 1, y0)[c] * fx) * (1 - fy) +
                     (px(x0, y0 + 1)[c] * (1 - fx) + px(x0 + 1, y0 + 1)[c] * fx) * fy;
    }
    // Stored as a target holds it: clamped and rounded to bytes.
    void Quantize()
    {
        for (float& v : p)
            v = std::round(std::min(std::max(v, 0.0f), 1.0f) * 255.0f) / 255.0f;
    }
};

// Each pixel of a w x h pass from its texture coordinate (pixel centres).
Image Pass(int w, int h, const std::function<void(float u, float v, float out[3])>& f)
{
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f((x + 0.5f) / w, (y + 0.5f) / h, img.At(x, y));
    img.Quantize();
    return img;
}

// The 7-tap blur of the device: offsets 0.75, 1.75, 2.75 texels.
Image Blur(const Image& src, int w, int h, bool alongU, float scale)
{
    const float weights[4] = {0.3f, 0.2f, 0.1f, 0.05f};
    const float offsets[4] = {0.0f, 0.75f, 1.75f, 2.75f};
    const float step = alongU ? 1.0f / src.w : 1.0f / src.h;
    return Pass(w, h, [&](float u, float v, float out[3]) {
        float sum[3] = {0, 0, 0};
        for (int k = -3; k <= 3; ++k)
        {
            const float o = (k < 0 ? -offsets[-k] : offsets[k]) * step;
            float s[3];
            src.Sample(alongU ? u + o : u, alongU ? v : v + o, s);
            for (int c = 0; c < 3; ++c)
                sum[c] += s[c] * weights[std::abs(k)];
        }
        for (int c = 0; c < 3; ++c)
            out[c] = sum[c] * scale;
    });
}

class GFXPostEffects : public QovTest::GLDeviceFixture
{
protected:
    void SetUp() override
    {
        targetWidth = 64;
        targetHeight = 64;
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(device->GetRenderTarget(&target) && target);
        ASSERT_TRUE(device->BeginScene(false));
        // The picture: gradients over a bright square.
        picture = Image(64, 64);
        std::vector<unsigned char> bytes(64 * 64 * 3);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
            {
                unsigned char* b = &bytes[(y * 64 + x) * 3];
                const bool square = x >= 24 && x < 40 && y >= 20 && y < 36;
                b[0] = square ? 250 : (unsigned char)(x * 3);
                b[1] = square ? 240 : (unsigned char)(y * 2 + 40);
                b[2] = square ? 200 : (unsigned char)((x + y) * 2);
                for (int c = 0; c < 3; ++c)
                    picture.At(x, y)[c] = b[c] / 255.0f;
            }
        ASSERT_TRUE(GFXTexture::CreateEmpty(source));
        ASSERT_TRUE(source->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 64, 64,
                                             bytes.data(), 1, false, 0));
    }
    void TearDown() override
    {
        device->EndScene();
        if (source)
            source->Release();
        GLDeviceFixture::TearDown();
    }

    // Paints the picture over the whole target.
    void Paint()
    {
        ASSERT_TRUE(device->DrawSfxBegin());
        ASSERT_TRUE(device->DrawSfxByPass(source, GFXDevice::kSfxBlendReplace, 1.0f));
        device->DrawSfxEnd();
    }

    // The largest channel difference between the target and expected.
    int Difference(const Image& expected) const
    {
        const std::vector<RGB> all = ReadRGB();
        int worst = 0;
        for (int y = 0; y < expected.h; ++y)
            for (int x = 0; x < expected.w; ++x)
            {
                const RGB& got = all[(size_t)y * targetWidth + x];
                const unsigned char g[3] = {got.r, got.g, got.b};
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs((int)g[c] - (int)std::lround(expected.At(x, y)[c] * 255.0f)));
            }
        return worst;
    }

    void EnableOnly(RT::FSFXType type)
    {
        for (u32 i = 0; i < RT::kFSFXTypeCount; ++i)
            target->EnableFSFX((RT::FSFXType)i, i == (u32)type);
    }

    GFXRenderTarget* target = nullptr;
    GFXTexture* source = nullptr;
    Image picture;
};

TEST_F(GFXPostEffects, ThePictureIsPaintedExactly)
{
    Paint();
    EXPECT_EQ(Difference(picture), 0);
}

TEST_F(GFXPostEffects, GLES2SupportsEverythingButTheDepthEffects)
{
    ASSERT_TRUE(target->EnableFSFXSupport(true));
    const bool expected[RT::kFSFXTypeCount] = {true, true, true, true, true, false, false, true, false, true, false};
    for (u32 i = 0; i < RT::kFSFXTypeCount; ++i)
        EXPECT_EQ(target->IsFSFXSupported((RT::FSFXType)i), expected[i]) << "effect " << i;
    EXPECT_EQ(target->GetFSFXDepthCopy(), nullptr);
    EXPECT_NE(target->GetFSFXOffscreenFramebuffer(), 0u);
    ASSERT_NE(target->GetFSFXSlot(RT::kSlotSixteenthB), nullptr);
    EXPECT_EQ(target->GetFSFXSlot(RT::kSlotSixteenthB)->GetWidth(), 4);
    EXPECT_EQ(target->GetFSFXSlot(RT::kSlotQuarterA)->GetWidth(), 16);

    // Effects off: only levels and saturation can still be switched on.
    EXPECT_TRUE(target->EnableFSFXSupport(false));
    for (u32 i = 0; i < RT::kFSFXTypeCount; ++i)
    {
        target->EnableFSFX((RT::FSFXType)i, true);
        EXPECT_EQ(target->IsFSFXEnabled((RT::FSFXType)i), i == RT::kFSFXLevels || i == RT::kFSFXSaturation) << i;
    }

    // The same size keeps the resources; a new one rebuilds them, effects on.
    EXPECT_FALSE(target->Resize(64, 64));
    EXPECT_EQ(target->GetFSFXColorCopy(), nullptr);
    EXPECT_TRUE(target->Resize(32, 32));
    ASSERT_NE(target->GetFSFXColorCopy(), nullptr);
    EXPECT_EQ(target->GetFSFXColorCopy()->GetWidth(), 32);
    EXPECT_TRUE(target->IsFSFXSupported(RT::kFSFXBloom));
    EXPECT_TRUE(target->Reposition(5, 7));
    EXPECT_EQ(target->GetX(), 0);
}

TEST_F(GFXPostEffects, ColourFiltersMatchTheReference)
{
    ASSERT_TRUE(target->EnableFSFXSupport(true));
    auto lum = [](const float* c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; };
    const struct Row
    {
        const char* name;
        RT::FSFXType type;
        std::vector<std::pair<RT::FSFXParameter, float>> params;
        std::function<void(const float* in, float* out)> reference;
    } rows[] = {
        {"levels",
         RT::kFSFXLevels,
         {{RT::kFSFXLevelsMaster, 0.5f}, {RT::kFSFXLevelsRed, 2.0f}, {RT::kFSFXLevelsGreen, 0.5f}, {RT::kFSFXLevelsBlue, 1.0f}},
         [](const float* in, float* out) {
             // Modulate twice by the halved level colour, stored as bytes.
             const float levels[3] = {1.5f, 0.75f, 1.0f};
             for (int c = 0; c < 3; ++c)
                 out[c] = 2.0f * std::floor(levels[c] * 0.5f * 255.0f) / 255.0f * in[c];
         }},
        {"saturation",
         RT::kFSFXSaturation,
         {{RT::kFSFXSaturationMaster, 0.5f}, {RT::kFSFXSaturationRed, 0.2f}, {RT::kFSFXSaturationGreen, 0.0f},
          {RT::kFSFXSaturationBlue, 0.6f}},
         [](const float* in, float* out) {
             const float add[3] = {0.1f, 0.0f, 0.3f};
             for (int c = 0; c < 3; ++c)
                 out[c] = in[c] + std::floor(add[c] * 255.0f) / 255.0f;
         }},
        {"contrast",
         RT::kFSFXContrast,
         {{RT::kFSFXContrastMaster, 0.8f}},
         [](const float* in, float* out) {
             for (int c = 0; c < 3; ++c)
                 out[c] = in[c] + (in[c] - 0.5f) * 0.8f;
         }},
        {"negative contrast",
         RT::kFSFXContrast,
         {{RT::kFSFXContrastMaster, -0.5f}},
         [](const float* in, float* out) {
             for (int c = 0; c < 3; ++c)
                 out[c] = in[c] + (in[c] - 0.5f) * -0.5f;
         }},
        {"monochrome, half blended",
         RT::kFSFXMonochrome,
         {{RT::kFSFXMonochromeMaster, 0.5f}, {RT::kFSFXMonochromeRed, 1.0f}, {RT::kFSFXMonochromeGreen, 0.8f},
          {RT::kFSFXMonochromeBlue, 0.4f}},
         [&](const float* in, float* out) {
             const float tint[3] = {1.0f, 0.8f, 0.4f};
             for (int c = 0; c < 3; ++c)
                 out[c] = lum(in) * tint[c] * 0.5f + in[c] * 0.5f;
         }},
        {"monochrome, full",
         RT::kFSFXMonochrome,
         {{RT::kFSFXMonochromeMaster, 1.0f}, {RT::kFSFXMonochromeRed, 1.0f}, {RT::kFSFXMonochromeGreen, 1.0f},
          {RT::kFSFXMonochromeBlue, 1.0f}},
         [&](const float* in, float* out) {
             for (int c = 0; c < 3; ++c)
                 out[c] = lum(in);
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Paint();
        for (const auto& p : row.params)
            target->SetFSFXParameter(p.first, p.second);
        EnableOnly(row.type);
        ASSERT_TRUE(target->IsFSFXEnabled(row.type));
        EXPECT_TRUE(target->PerformFSFX());
        const Image expected = Pass(64, 64, [&](float u, float v, float out[3]) {
            row.reference(picture.At((int)(u * 64), (int)(v * 64)), out);
        });
        EXPECT_LE(Difference(expected), 2);
    }
}

TEST_F(GFXPostEffects, BloomChainMatchesTheReference)
{
    ASSERT_TRUE(target->EnableFSFXSupport(true));
    const float threshold = 0.7f, coloring = 0.5f, exposure = 1.5f;
    target->SetFSFXParameter(RT::kFSFXBloomExposure, exposure);
    target->SetFSFXParameter(RT::kFSFXBloomThreshold, threshold);
    target->SetFSFXParameter(RT::kFSFXBloomColoring, coloring);
    // Kernel size asks for extra rounds, which GLES2 never draws.
    target->SetFSFXParameter(RT::kFSFXBloomKernelSize, 3.0f);
    target->SetFSFXParameter(RT::kFSFXBloomMotionBlur, 0.5f);
    EnableOnly(RT::kFSFXBloom);

    // Bloom alone draws the scene off-screen, into the colour copy.
    ASSERT_TRUE(target->PrepareFSFX());
    EXPECT_TRUE(target->GetFSFXState() & RT::kFSFXStateDrawingOffscreen);
    Paint();
    EXPECT_TRUE(target->PerformFSFX());
    EXPECT_FALSE(target->GetFSFXState() & RT::kFSFXStateBloomHistoryInvalid);

    // Bright pass at half size, blurs at quarter and sixteenth, the two
    // final blurs back into the half texture, added to the picture.
    const Image half = Pass(32, 32, [&](float u, float v, float out[3]) {
        float t[3];
        picture.Sample(u, v, t);
        const float grey = 0.299f * t[0] + 0.587f * t[1] + 0.114f * t[2];
        for (int c = 0; c < 3; ++c)
        {
            const float m = grey + (t[c] - grey) * coloring;
            out[c] = m >= threshold ? m : 0.0f;
        }
    });
    const Image quarterA = Blur(half, 16, 16, true, 1.0f);
    const Image sixteenthA = Blur(quarterA, 4, 4, false, 1.0f);
    const Image first = Blur(quarterA, 32, 32, false, exposure / 3.0f);
    const Image second = Blur(sixteenthA, 32, 32, true, exposure * 0.5f);
    Image bloom(32, 32);
    for (size_t i = 0; i < bloom.p.size(); ++i)
        bloom.p[i] = first.p[i] + second.p[i];
    bloom.Quantize();
    const Image expected = Pass(64, 64, [&](float u, float v, float out[3]) {
        float b[3];
        bloom.Sample(u, v, b);
        const float* c = picture.At((int)(u * 64), (int)(v * 64));
        for (int k = 0; k < 3; ++k)
            out[k] = c[k] + b[k];
    });
    const int diff = Difference(expected);
    EXPECT_LE(diff, 3);
    if (diff > 3)
        SavePicture("bloom-actual");
    // The square's glow: its blue (200) is raised well past the picture.
    EXPECT_GT(Pixel(32, 28).b, 230);
}

TEST_F(GFXPostEffects, BlendTypesAndOpacities)
{
    // Replace and alpha blend stop blending at an opacity of 1; below it
    // the colour is laid over by its alpha.
    const struct
    {
        u32 blend;
        float opacity;
        RGB expected;
    } rows[] = {
        {GFXDevice::kSfxBlendReplace, 1.0f, {200, 100, 40}},
        // The colour is scaled by the opacity too, saturating.
        {GFXDevice::kSfxBlendReplace, 1.5f, {255, 150, 60}},
        {GFXDevice::kSfxBlendAlpha, 2.0f, {255, 200, 80}},
        // Colour and alpha scaled by 0.5, then laid over the grey by that alpha.
        {GFXDevice::kSfxBlendAlpha, 0.5f, {90, 65, 50}},
        {GFXDevice::kSfxBlendAdditive, 1.0f, {255, 180, 120}},
        {GFXDevice::kSfxBlendModulate, 1.0f, {63, 31, 12}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << "blend " << row.blend << " at " << row.opacity);
        device->Clear(true, true, false, 0x505050FFu);
        ASSERT_TRUE(device->DrawSfxBegin());
        EXPECT_TRUE(device->DrawSfxColor(GFXColor::FromBytes(200, 100, 40, 255), row.blend, row.opacity));
        EXPECT_EQ(Context()->aRenderStates[Ctx::kRSBlendEnable] != 0,
                  row.opacity < 1.0f || row.blend >= GFXDevice::kSfxBlendModulate);
        device->DrawSfxEnd();
        const RGB got = Pixel(10, 10);
        EXPECT_LE(std::abs(got.r - row.expected.r), 2) << got;
        EXPECT_LE(std::abs(got.g - row.expected.g), 2) << got;
        EXPECT_LE(std::abs(got.b - row.expected.b), 2) << got;
    }
}

TEST_F(GFXPostEffects, InertAndRefusedDraws)
{
    Paint();
    ASSERT_TRUE(device->DrawSfxBegin());
    EXPECT_FALSE(device->DrawSfxSSAO(0xFFFFFFFFu, 2, 0.5f, 0.5f, source, 1.0f, 100.0f));
    EXPECT_FALSE(device->DrawSfxDepthOutline(0xFFFFFFFFu, 1, 0.5f, 0.5f, source, 1.0f, 100.0f));
    EXPECT_TRUE(device->DrawSfxSobelU(source, 0, 1.0f));
    EXPECT_TRUE(device->DrawSfxSobelV(source, 0, 1.0f));
    EXPECT_FALSE(device->DrawSfxByPass(nullptr, 0, 1.0f));
    EXPECT_FALSE(device->DrawSfxSaturation(source, 0, 1.0f, nullptr, 1.0f));
    device->DrawSfxEnd();
    EXPECT_EQ(Difference(picture), 0);
}

// Colour and bypass build their pair only with both program kinds on;
// otherwise they draw with no program, not with the bright pass's pair the
// pass made current before them.
TEST_F(GFXPostEffects, WithoutProgramsColourAndBypassDrawWithNone)
{
    const std::function<bool()> draws[] = {
        [&] { return device->DrawSfxColor(0x808080FFu, GFXDevice::kSfxBlendReplace, 1.0f); },
        [&] { return device->DrawSfxByPass(source, GFXDevice::kSfxBlendReplace, 1.0f); },
    };
    for (bool programs : {true, false})
        for (const auto& draw : draws)
        {
            ASSERT_TRUE(device->DrawSfxBegin());
            ASSERT_TRUE(device->DrawSfxHiPass(source, GFXDevice::kSfxBlendReplace, 1.0f, 0.5f, 1.0f));
            const u32 hiPass = Context()->iLinkedProgram;
            ASSERT_NE(hiPass, 0u);
            device->bUseFragmentPrograms = programs;
            EXPECT_TRUE(draw());
            device->bUseFragmentPrograms = true;
            const Ctx* ctx = Context();
            EXPECT_EQ(ctx->iLinkedProgram != 0, programs);
            EXPECT_NE(ctx->iLinkedProgram, hiPass);
            EXPECT_EQ(ctx->iFragmentShader != 0, programs);
            device->DrawSfxEnd();
        }
}

TEST_F(GFXPostEffects, ReadBacksIntoPixelBuffersAndTextures)
{
    Paint();
    // Rectangles of the target against glReadPixels of the same pixels.
    const struct
    {
        u32 format;
        u16 x, y, w, h;
        int readW, readH; // after clipping
    } rows[] = {
        {GFXPixelBuffer::kPixelFormatRGB, 3, 5, 20, 10, 20, 10},
        {GFXPixelBuffer::kPixelFormatRGBA, 0, 0, 64, 64, 64, 64},
        {GFXPixelBuffer::kPixelFormatRGB, 50, 60, 30, 30, 14, 4},
        {GFXPixelBuffer::kPixelFormatRGBA, 70, 0, 10, 10, 0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.x << ", " << row.y);
        GFXPixelBuffer* buffer = nullptr;
        ASSERT_TRUE(GFXPixelBuffer::Create(row.w * row.h, (GFXPixelBuffer::PixelFormat)row.format, &buffer));
        const u32 size = buffer->GetPixelSize();
        std::fill(buffer->GetPixelData(), buffer->GetPixelData() + buffer->GetByteSize(), 0xAB);
        EXPECT_TRUE(target->CopyToPixelBuffer(buffer, row.x, row.y, row.w, row.h));
        std::vector<unsigned char> gl((size_t)std::max(row.readW * row.readH, 1) * 4);
        if (row.readW > 0)
        {
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(row.x, row.y, row.readW, row.readH, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
        }
        for (int i = 0; i < row.readW * row.readH; ++i)
            for (u32 c = 0; c < size; ++c)
                ASSERT_EQ(buffer->GetPixelData()[i * size + c], gl[i * 4 + c]) << "pixel " << i;
        if (row.readW == 0)
        {
            EXPECT_EQ(buffer->GetPixelData()[0], 0xAB);
        }
        buffer->Release();
    }
    // A buffer too small for the rectangle is refused (the read would run
    // past it); formats without channel order read nothing and answer true.
    GFXPixelBuffer* small = nullptr;
    ASSERT_TRUE(GFXPixelBuffer::Create(10, GFXPixelBuffer::kPixelFormatRGB, &small));
    EXPECT_FALSE(target->CopyToPixelBuffer(small, 0, 0, 4, 4));
    small->Release();
    // Those still make the target current for the read and then restore the
    // one before, which drops the material held under another target.
    GFXMaterial* material = nullptr;
    ASSERT_TRUE(GFXMaterial::Create(material));
    for (u32 format : {(u32)GFXPixelBuffer::kPixelFormat24, (u32)GFXPixelBuffer::kPixelFormat32})
    {
        GFXPixelBuffer* other = nullptr;
        ASSERT_TRUE(GFXPixelBuffer::Create(16, (GFXPixelBuffer::PixelFormat)format, &other));
        const u32 bytes = 16 * (format == GFXPixelBuffer::kPixelFormat24 ? 3 : 4);
        std::memset(other->GetPixelData(), 0xAB, bytes);
        device->SetRenderTarget(nullptr);
        device->SetMaterial(material);
        EXPECT_TRUE(target->CopyToPixelBuffer(other, 0, 0, 4, 4)) << format;
        EXPECT_EQ(material->GetRefCount(), 1u) << format;
        GFXRenderTarget* current = target;
        device->GetRenderTarget(&current);
        EXPECT_EQ(current, nullptr) << format;
        device->SetRenderTarget(target);
        for (u32 i = 0; i < bytes; ++i)
            ASSERT_EQ(other->GetPixelData()[i], 0xAB) << format << " byte " << i;
        other->Release();
    }
    material->Release();
    // The GLES driver reads back as GLES2 does; the others read nothing.
    const struct
    {
        u32 driver;
        bool read;
    } drivers[] = {{GFXDevice::kDriverOpenGLES, true}, {GFXDevice::kDriverOpenGL, false},
                   {GFXDevice::kDriverDirect3D, false}, {7, false}};
    const GFXDevice::Driver driver = device->eDriver;
    for (const auto& d : drivers)
    {
        GFXPixelBuffer* rgba = nullptr;
        ASSERT_TRUE(GFXPixelBuffer::Create(1, GFXPixelBuffer::kPixelFormatRGBA, &rgba));
        std::memset(rgba->GetPixelData(), 0xAB, 4);
        device->eDriver = (GFXDevice::Driver)d.driver;
        EXPECT_EQ(target->CopyToPixelBuffer(rgba, 0, 0, 1, 1), d.read) << d.driver;
        EXPECT_EQ(target->CopyToTexture(nullptr), false) << d.driver;
        device->eDriver = driver;
        EXPECT_EQ(rgba->GetPixelData()[0] != 0xAB || rgba->GetPixelData()[1] != 0xAB, d.read) << d.driver;
        rgba->Release();
    }

    // Textures: the same size is copied whole, a smaller one gets the
    // lower-left corner, a depth texture nothing.
    GFXTexture* same = nullptr;
    GFXTexture* corner = nullptr;
    GFXTexture* depth = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(same) && GFXTexture::CreateEmpty(corner) && GFXTexture::CreateEmpty(depth));
    ASSERT_TRUE(same->CreateColor32(64, 64, GFXTexture::kUsageRenderTarget, 0, nullptr, GFXTexture::kFormatNone, false));
    ASSERT_TRUE(corner->CreateColor32(16, 16, GFXTexture::kUsageRenderTarget, 0, nullptr, GFXTexture::kFormatNone, false));
    depth->CreateDepth24(64, 64, GFXTexture::kUsageRenderBuffer, 0);
    EXPECT_TRUE(target->CopyToTexture(same));
    EXPECT_TRUE(target->CopyToTexture(corner));
    EXPECT_TRUE(target->CopyToTexture(depth));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    device->Clear(true, true, false, 0x000000FFu);
    ASSERT_TRUE(device->DrawSfxBegin());
    EXPECT_TRUE(device->DrawSfxByPass(same, GFXDevice::kSfxBlendReplace, 1.0f));
    device->DrawSfxEnd();
    EXPECT_EQ(Difference(picture), 0);
    device->Clear(true, true, false, 0x000000FFu);
    ASSERT_TRUE(device->DrawSfxBegin());
    EXPECT_TRUE(device->DrawSfxByPass(corner, GFXDevice::kSfxBlendReplace, 1.0f));
    device->DrawSfxEnd();
    // Pixel (8, 8) of the 16 x 16 copy covers target pixels 32-35.
    const float* c = picture.At(8, 8);
    const RGB got = Pixel(33, 33);
    EXPECT_EQ(got, (RGB{(unsigned char)std::lround(c[0] * 255), (unsigned char)std::lround(c[1] * 255),
                        (unsigned char)std::lround(c[2] * 255)}));
    same->Release();
    corner->Release();
    depth->Release();
}

TEST_F(GFXPostEffects, MotionBlurStartsFromNothingThenBlendsThePreviousFrame)
{
    ASSERT_TRUE(target->EnableFSFXSupport(true));
    target->SetFSFXParameter(RT::kFSFXMotionBlurFactor, 0.5f);
    EnableOnly(RT::kFSFXMotionBlur);
    device->Clear(true, true, false, 0xC80000FFu);
    target->PerformFSFX();
    // First frame: the previous picture at opacity 0, the frame unchanged.
    EXPECT_EQ(Pixel(5, 5), (RGB{200, 0, 0}));
    EXPECT_FALSE(target->GetFSFXState() & RT::kFSFXStateMotionHistoryInvalid);
    device->Clear(true, true, false, 0x0000C8FFu);
    target->PerformFSFX();
    const RGB got = Pixel(5, 5);
    EXPECT_NEAR(got.r, 100, 2);
    EXPECT_NEAR(got.b, 100, 2);
    // A frame without it invalidates the history again.
    EnableOnly(RT::kFSFXLevels);
    target->SetFSFXParameter(RT::kFSFXLevelsMaster, 0.0f);
    target->PerformFSFX();
    EXPECT_TRUE(target->GetFSFXState() & RT::kFSFXStateMotionHistoryInvalid);
}

TEST_F(GFXPostEffects, DepthTexturesUploadWithATypeGLTakes)
{
    // A GL with depth textures takes them as unsigned shorts or ints, never
    // bytes; the device reports none on GLES2, so the test turns them on.
    char* extensions = (char*)glGetString(GL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "GL_OES_depth_texture"))
        GTEST_SKIP() << "this GL has no depth textures";
    device->oCaps.bDepthTextures = true;
    const struct
    {
        const char* name;
        bool (GFXTexture::*create)(u16, u16, GFXTexture::Usage, u32);
        bool needs24;
    } rows[] = {{"16 bits", &GFXTexture::CreateDepth16, false},
                {"24 bits", &GFXTexture::CreateDepth24, true},
                {"32 bits", &GFXTexture::CreateDepth32, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (row.needs24 && !device->oCaps.bDepth24)
            continue;
        GFXTexture* depth = nullptr;
        ASSERT_TRUE(GFXTexture::CreateEmpty(depth));
        EXPECT_TRUE((depth->*row.create)(64, 64, GFXTexture::kUsageRenderTarget, 0));
        EXPECT_NE(depth->GetDeviceHandle(), 0u);
        depth->Release();
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GFXPostEffects, DepthEffectsOnADeviceWithDepthTextures)
{
    // This GL makes no depth textures: the device stand-in reports them
    // and hands in its own depth copy (a colour texture standing in).
    device->oCaps.bDepthTextures = true;
    ASSERT_TRUE(target->EnableFSFXSupport(true));
    GFXTexture* depth = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(depth));
    ASSERT_TRUE(depth->CreateColor32(64, 64, GFXTexture::kUsageRenderTarget, 0, nullptr, GFXTexture::kFormatNone, false));
    target->SetFSFXDepthCopy(depth);
    for (RT::FSFXType t : {RT::kFSFXDepthBlur, RT::kFSFXVelocityBlur, RT::kFSFXSSAO, RT::kFSFXDepthOutline})
        EXPECT_TRUE(target->IsFSFXSupported(t)) << t;

    Matrix44 viewProj;
    viewProj[12] = 3.0f;
    viewProj[5] = 2.0f;
    target->SetFSFXCurrentViewProjMatrix(viewProj);
    target->SetFSFXParameter(RT::kFSFXVelocityBlurFactor, 0.7f);
    target->SetFSFXParameter(RT::kFSFXDepthBlurFactor, 1.0f);
    target->SetFSFXParameter(RT::kFSFXDepthBlurNear, 1.0f);
    target->SetFSFXParameter(RT::kFSFXDepthBlurFar, 100.0f);
    target->SetFSFXParameter(RT::kFSFXDepthBlurFocusStart, 0.1f);
    target->SetFSFXParameter(RT::kFSFXDepthBlurFocusEnd, 0.5f);
    for (RT::FSFXType t : {RT::kFSFXDepthBlur, RT::kFSFXVelocityBlur, RT::kFSFXSSAO, RT::kFSFXDepthOutline})
        target->EnableFSFX(t, true);
    // Not drawn off-screen: the depth effects need a copy of the picture.
    target->PrepareFSFX();
    EXPECT_FALSE(target->GetFSFXState() & RT::kFSFXStateDrawingOffscreen);
    Paint();
    EXPECT_TRUE(target->PerformFSFX());
    // The velocity blur keeps this frame's matrix for the next one.
    EXPECT_EQ(target->GetFSFXPreviousViewProjMatrix(), viewProj);

    // The velocity blur's program has no instructions here (nothing of its
    // constants reaches GL); the draw itself goes through.
    ASSERT_TRUE(device->DrawSfxBegin());
    EXPECT_TRUE(device->DrawSfxVelocityBlur(source, 0, 0.7f, depth, viewProj, viewProj));
    device->DrawSfxEnd();

    // The constants the depth-driven draws hand their programs (the device
    // time of a presented frame phases the distortion).
    device->Swap();
    ASSERT_GT(device->GetTime(), 0.0f);
    const struct
    {
        const char* name;
        std::function<bool()> draw;
        std::vector<std::pair<u32, std::vector<float>>> constants; // slot, x y z w
    } rows[] = {
        {"depth blend",
         [&] { return device->DrawSfxDepthBlend(source, 1, 0.5f, depth, 1.0f, 100.0f, 0.25f, 0.5f); },
         {{0, {4, 0.25f, 0, 0.5f}}, {1, {2, 0.5f, 1, 0.5f}}, {3, {1, -0.99f, 1.0f / 99.0f, 0}}}},
        {"depth blend, focus end 1",
         [&] { return device->DrawSfxDepthBlend(source, 1, 0.5f, depth, 1.0f, 100.0f, 0.0f, 1.0f); },
         {{0, {0, 0, 0, 0.5f}}, {1, {0, 1, 1, 0.5f}}}},
        {"depth blend, focus end 0",
         [&] { return device->DrawSfxDepthBlend(source, 1, 0.5f, depth, 1.0f, 100.0f, 0.0f, 0.0f); },
         {{0, {0, 0, 0, 0.5f}}, {1, {0, 0, 1, 0.5f}}}},
        {"distortion limits",
         [&] { return device->DrawSfxDistortion(source, 0, 1.0f, 2.0f, 20.0f, 0.0f); },
         {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(device->DrawSfxBegin());
        EXPECT_TRUE(row.draw());
        // What reached the linked program's uFPCustom uniforms.
        const Ctx* ctx = Context();
        ASSERT_NE(ctx->iLinkedProgram, 0u);
        auto uniform = [&](u32 slot, float v[4]) {
            const i32 location = ctx->pFragmentConstantLocations[30 + slot];
            ASSERT_GE(location, 0) << "uFPCustom" << slot;
            glGetUniformfv(ctx->iLinkedProgram, location, v);
        };
        for (const auto& c : row.constants)
        {
            float v[4] = {0, 0, 0, 0};
            uniform(c.first, v);
            for (u32 k = 0; k < 4; ++k)
                EXPECT_NEAR(v[k], c.second[k], 1e-5f) << c.first << "." << k;
        }
        if (std::string(row.name) == "distortion limits")
        {
            // Tiling 0 is 0.1, frequency 20 is 10, amount 2 is 1.
            float v[4] = {0, 0, 0, 0};
            uniform(0, v);
            EXPECT_NEAR(v[0], 0.1f, 1e-6f);
            EXPECT_NEAR(v[2], device->GetTime() * 10.0f * 2.0f * 3.14159265f, 1e-3f);
            EXPECT_NEAR(v[3], 1.0f, 1e-6f);
        }
        device->DrawSfxEnd();
    }
    target->SetFSFXDepthCopy(nullptr);
    EXPECT_FALSE(target->IsFSFXSupported(RT::kFSFXDepthBlur));
    depth->Release();

    // A blur of a texture of width 0 steps by 0: all seven taps at the centre.
    GFXTexture* empty = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(empty));
    ASSERT_EQ(empty->GetWidth(), 0);
    ASSERT_TRUE(device->DrawSfxBegin());
    EXPECT_TRUE(device->DrawSfxBlur3U(empty, 0, 1.0f));
    const Ctx* ctx = Context();
    ASSERT_NE(ctx->iLinkedProgram, 0u);
    const i32 location = ctx->pVertexConstantLocations[65]; // uVPCustom0
    ASSERT_GE(location, 0);
    float step[4] = {1, 1, 1, 1};
    glGetUniformfv(ctx->iLinkedProgram, location, step);
    for (float v : step)
        EXPECT_EQ(v, 0.0f);
    device->DrawSfxEnd();
    empty->Release();
}

} // namespace
