// The device's noise texture: made on first use from the shared generator,
// read back from the GPU texel by texel, bound by the noise stage with
// repeat wrapping and point filtering, and released.
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef GFXDeviceContext Ctx;

typedef QovTest::GLDeviceFixture GFXDeviceNoiseTexture;

TEST_F(GFXDeviceNoiseTexture, IsMadeOnFirstUseFromTheSharedGeneratorAndReadsBack)
{
    // Not made at start-up.
    EXPECT_EQ(device->GetNoiseTexture(), nullptr);

    // Without a texture resource to fill, no number of the shared generator
    // is drawn: the next one is still the seed's first, 16807 / 2^31.
    const int seed = 20261215;
    ResourceFactory* factory = device->GetResourceFactory();
    device->SetResourceFactory(nullptr);
    Math::SetRandomSeed(1);
    EXPECT_FALSE(device->CheckNoiseTexture());
    EXPECT_EQ(device->GetNoiseTexture(), nullptr);
    EXPECT_FLOAT_EQ(Math::Rand(), 16807.0f / 2147483648.0f);
    device->SetResourceFactory(factory);

    Math::SetRandomSeed(seed);
    ASSERT_TRUE(device->CheckNoiseTexture());
    GFXTexture* noise = device->GetNoiseTexture();
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->GetWidth(), 64u);
    EXPECT_EQ(noise->GetHeight(), 64u);
    // A second check keeps it.
    ASSERT_TRUE(device->CheckNoiseTexture());
    EXPECT_EQ(device->GetNoiseTexture(), noise);

    // Park-Miller minimal standard: x' = 16807 x mod (2^31 - 1), the number
    // drawn being x' / 2^31; one angle of a full turn per texel, row by row.
    const std::vector<unsigned char> texels =
        QovTest::ReadTextureRGBA(noise->GetDeviceHandle(), noise->GetWidth(), noise->GetHeight());
    ASSERT_EQ(texels.size(), 64u * 64u * 4u);
    unsigned long long x = (unsigned long long)seed;
    u32 mismatches = 0, firstMismatch = 0;
    for (u32 i = 0; i < 64u * 64u; ++i)
    {
        x = x * 16807ull % 2147483647ull;
        const float a = (float)x * 4.656613e-10f * 6.2831855f;
        const unsigned char c = (unsigned char)(127.0f + 127.0f * cosf(a));
        const unsigned char s = (unsigned char)(127.0f + 127.0f * sinf(a));
        const unsigned char* t = &texels[4 * i];
        if (t[0] != c || t[1] != s || t[2] != c || t[3] != s)
        {
            if (!mismatches++)
                firstMismatch = i;
        }
        // Each texel is a direction of length 127 about (127, 127).
        const float dx = t[0] - 127.0f, dy = t[1] - 127.0f;
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 127.0f, 1.5f) << "texel " << i;
    }
    EXPECT_EQ(mismatches, 0u) << "first at texel " << firstMismatch;

    ASSERT_TRUE(device->ReleaseNoiseTexture());
    EXPECT_EQ(device->GetNoiseTexture(), nullptr);
}

TEST_F(GFXDeviceNoiseTexture, TheNoiseStageBindsItWithRepeatAndPointSampling)
{
    Ctx* ctx = Context();
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(UseTextureProgram()); // samples stage 0
    ASSERT_TRUE(device->SetupNoiseTexture(0));
    GFXTexture* noise = device->GetNoiseTexture();
    ASSERT_NE(noise, nullptr);
    const Ctx::TextureStage& st = ctx->aStages[0];
    EXPECT_EQ(st.iTexture, noise->GetDeviceHandle());
    EXPECT_EQ(st.aExtra[0], 1);
    EXPECT_GE(ctx->iTextureStageCount, 1u);
    EXPECT_EQ(st.aStates[Ctx::kSSTexGen], (u32)Ctx::kTexGenNone);
    EXPECT_EQ(st.aStates[Ctx::kSSTextureMatrix], 0u);
    EXPECT_EQ(st.aStates[Ctx::kSSWrapU], (u32)Ctx::kWrapRepeat);
    EXPECT_EQ(st.aStates[Ctx::kSSWrapV], (u32)Ctx::kWrapRepeat);
    EXPECT_EQ(st.aStates[Ctx::kSSMinFilter], (u32)Ctx::kMinPoint);
    EXPECT_EQ(st.aStates[Ctx::kSSMagFilter], (u32)Ctx::kMagPoint);

    // The sampler sees the same.
    ctx->ApplyChanges();
    glBindTexture(GL_TEXTURE_2D, noise->GetDeviceHandle());
    GLint wrapS = 0, wrapT = 0, minF = 0, magF = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minF);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magF);
    EXPECT_EQ(wrapS, GL_REPEAT);
    EXPECT_EQ(wrapT, GL_REPEAT);
    EXPECT_EQ(minF, GL_NEAREST);
    EXPECT_EQ(magF, GL_NEAREST);

    // Made once: a second stage binds the same texture.
    ASSERT_TRUE(device->SetupNoiseTexture(3));
    EXPECT_EQ(device->GetNoiseTexture(), noise);
    EXPECT_EQ(ctx->aStages[3].iTexture, noise->GetDeviceHandle());
}

} // namespace
