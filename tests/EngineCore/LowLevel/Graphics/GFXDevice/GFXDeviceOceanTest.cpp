// The ocean draw: its program pair passes the reference compiler as GLSL ES
// 1.00, and one draw loads the constants the pair reads (projective rows
// with the tile step, the model origin and foam scale, the tilings, camera,
// surface colour, Fresnel and noise terms) and the four texture stages.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef GFXDeviceContext Ctx;

class GFXDeviceOcean : public QovTest::GLDeviceFixture
{
protected:
    std::vector<float> Uniform(const char* name) const
    {
        std::vector<float> v(4, -999.0f);
        const GLint l = glGetUniformLocation(Context()->iLinkedProgram, name);
        if (l >= 0)
            glGetUniformfv(Context()->iLinkedProgram, l, v.data());
        return v;
    }
    void Expect(const char* name, float x, float y, float z, float w) const
    {
        const std::vector<float> v = Uniform(name);
        const float want[4] = {x, y, z, w};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(v[i], want[i], 1e-5f) << name << " component " << i;
    }
    // One flat quad of the ocean's vertex layout, with its indices: lying in
    // the x-z plane, or standing in the x-y plane (facing the camera down -z).
    void Quad(bool standing = false)
    {
        ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 4, &vb));
        ASSERT_TRUE(vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (u32 i = 0; i < 4; ++i)
        {
            float* p = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition);
            p[0] = corners[i][0];
            p[1] = standing ? corners[i][1] : 0.0f;
            p[2] = standing ? 0.0f : corners[i][1];
            float* n = vb->GetLockedFloats(i, GFXVertexBuffer::kComponentNormal);
            n[0] = 0.0f;
            n[1] = 1.0f;
            n[2] = 0.0f;
        }
        vb->Unlock();
        ASSERT_TRUE(GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, 6, &ib));
        ASSERT_TRUE(ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone));
        const u16 idx[6] = {0, 1, 2, 2, 3, 0};
        for (u32 i = 0; i < 6; ++i)
            reinterpret_cast<u16*>(ib->GetLockedData())[i] = idx[i];
        ib->Unlock();
        device->SetVertexSource(vb);
        device->SetIndexSource(ib);
    }
    void TearDown() override
    {
        if (device)
        {
            device->SetVertexSource(nullptr);
            device->SetIndexSource(nullptr);
        }
        if (vb)
            vb->Release();
        if (ib)
            ib->Release();
        for (GFXTexture* t : textures)
            t->Release();
        GLDeviceFixture::TearDown();
    }

    // A 4 x 4 texture of one colour (the last ones are released at tear-down).
    GFXTexture* Solid(u8 r, u8 g, u8 b, u8 mipCount = 1)
    {
        std::vector<u8> texels;
        for (int i = 0; i < 16; ++i)
            texels.insert(texels.end(), {r, g, b, 0xFF});
        return FromTexels(texels, mipCount);
    }
    // A 4 x 4 texture of red and green halves: left and right (stripes
    // across u) or bottom and top (stripes across v).
    GFXTexture* Halves(bool acrossU)
    {
        std::vector<u8> texels;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const bool second = (acrossU ? x : y) >= 2;
                texels.insert(texels.end(), {(u8)(second ? 0x00 : 0xFF), (u8)(second ? 0xFF : 0x00), 0x00, 0xFF});
            }
        return FromTexels(texels, 1);
    }
    // A 4 x 4 RGBA texture of these texels, bottom row first.
    GFXTexture* FromTexels(const std::vector<u8>& texels, u8 mipCount)
    {
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        if (!t)
            return nullptr;
        EXPECT_TRUE(t->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 4, 4, texels.data(),
                                        mipCount, false, 0));
        textures.push_back(t);
        return t;
    }

    GFXVertexBuffer* vb = nullptr;
    GFXIndexBuffer* ib = nullptr;
    std::vector<GFXTexture*> textures;
};

TEST_F(GFXDeviceOcean, TheProgramPairIsValidGLSLES100)
{
    if (std::system("command -v glslangValidator >/dev/null 2>&1") != 0)
    {
        std::printf("glslangValidator is not installed (package glslang-tools): only Mesa checks the texts\n");
        return;
    }
    char folder[] = "/tmp/qov-ocean-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string vert = std::string(folder) + "/ocean.vert", frag = std::string(folder) + "/ocean.frag";
    std::ofstream(vert) << device->TranslateProgramString_ARB_to_GLSL(device->GenSpecialVertexProgramString_ARBVP(3));
    std::ofstream(frag) << device->TranslateProgramString_ARB_to_GLSL(device->GenSpecialFragmentProgramString_ARBFP(48));
    std::string out;
    if (FILE* p = popen(("glslangValidator " + vert + " " + frag + " 2>&1").c_str(), "r"))
    {
        char line[512];
        while (std::fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_NE(out.find("ocean.frag"), std::string::npos) << out;
    unlink(vert.c_str());
    unlink(frag.c_str());
    rmdir(folder);
}

TEST_F(GFXDeviceOcean, TheDrawLoadsTheConstantsAndStages)
{
    Quad();
    ASSERT_FALSE(HasFatalFailure());
    // Identity view and projection; the model moves the grid to (2, 3, 4).
    Matrix44 identity, model, inverse;
    model[12] = 2.0f;
    model[13] = 3.0f;
    model[14] = 4.0f;
    inverse[12] = -2.0f;
    inverse[13] = -3.0f;
    inverse[14] = -4.0f;
    device->SetProjMatrix(&identity);
    device->SetViewMatrix(&identity, &identity);
    device->SetModelMatrix(&model, &inverse);
    device->SetTileOffsetAndScale(Vector2(0.25f, 0.5f), Vector2(2.0f, 3.0f));

    std::vector<u8> texels(4 * 4 * 4, 0x80);
    GFXTexture* normal = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(normal));
    ASSERT_TRUE(normal->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 4, 4, texels.data(), 1,
                                         false, 0));
    // Amplitude 0: the foam scale is 0.001, never a division by zero.
    ASSERT_TRUE(device->DrawOcean(0x336699FFu, nullptr, nullptr, normal, 0.05f, nullptr, 0.25f, 0.0f, 0.1f, 0.2f,
                                  8.0f, 0.3f, 1000.0f, false));
    EXPECT_NE(Context()->iLinkedProgram, 0u);
    Expect("uVPCustom0", 2.0f, 3.0f, 4.0f, 0.001f);
    Expect("uVPCustom1", 0.05f, 0.25f, 0.0f, 1.0f);
    Expect("uFPCustom1", 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0.0f);
    Expect("uFPCustom2", 8.0f, 0.3f, 1000.0f, 1.0f);
    Expect("uFPCustom3", 0.1f, 0.2f, 0.0f, 1.0f);
    // With clip = model position (identity view and projection): the
    // reflection row 0 is 0.5 x + 0.5 w then scaled by 2 and offset by
    // 0.25 w; its row 1 flips y: (-0.5 y + 0.5 w) x 3 + 0.5 w.
    Expect("uVPTexGen0Row0", 1.0f, 0.0f, 0.0f, 2.0f * (0.5f * 2.0f + 0.5f) + 0.25f);
    Expect("uVPTexGen0Row1", 0.0f, -1.5f, 0.0f, 3.0f * (-0.5f * 3.0f + 0.5f) + 0.5f);
    Expect("uVPTexGen1Row1", 0.0f, 1.5f, 0.0f, 3.0f * (0.5f * 3.0f + 0.5f) + 0.5f);
    Expect("uVPTexGen1Row3", 0.0f, 0.0f, 0.0f, 1.0f);
    // Stages: mirrored render maps, a repeated normal map filtered linearly
    // (one level only), an empty foam stage.
    const Ctx* ctx = Context();
    EXPECT_EQ(ctx->aStages[0].aStates[Ctx::kSSWrapU], (u32)Ctx::kWrapMirror);
    EXPECT_EQ(ctx->aStages[2].aStates[Ctx::kSSWrapV], (u32)Ctx::kWrapRepeat);
    EXPECT_EQ(ctx->aStages[2].aStates[Ctx::kSSMinFilter], (u32)Ctx::kMinLinear);
    EXPECT_EQ(ctx->aStages[2].iTexture, normal->GetDeviceHandle());
    EXPECT_EQ(ctx->aStages[3].iTexture, 0u);
    // Each stage records the device's anisotropy limit (none on GLES2), not
    // the level the options chose.
    for (u32 s = 0; s < 4; ++s)
        EXPECT_EQ(ctx->aStages[s].aStates[Ctx::kSSAnisotropy], 0u) << s;

    // A normal map with its mipmaps is filtered between levels; a real
    // amplitude gives h = 1 / (amplitude / 2).
    GFXTexture* mipmapped = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(mipmapped));
    ASSERT_TRUE(mipmapped->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 4, 4, texels.data(),
                                            0, false, 0));
    ASSERT_GE(mipmapped->GetMipLevelCount(), 2);
    device->oCaps.iMaxTextureAnisotropy = 32;
    ASSERT_TRUE(device->DrawOcean(0x336699FFu, nullptr, nullptr, mipmapped, 0.05f, nullptr, 0.25f, 4.0f, 0.1f, 0.2f,
                                  8.0f, 0.3f, 1000.0f, false));
    device->oCaps.iMaxTextureAnisotropy = 0;
    EXPECT_EQ(Context()->aStages[2].aStates[Ctx::kSSAnisotropy], 16u); // at most 16
    EXPECT_EQ(Context()->aStages[2].aStates[Ctx::kSSMinFilter], (u32)Ctx::kMinLinearMipLinear);
    Expect("uVPCustom0", 2.0f, 3.0f, 4.0f, 0.5f);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    normal->Release();
    mipmapped->Release();
}

} // namespace

namespace {

// The surface colour covers the sea near the camera and gives way to the
// reflection with distance: c = clamp(distance / maximum distance + 1 -
// surface alpha, 0, 1), shown = c x reflection + (1 - c) x surface colour.
// The picture is a quad standing at distance d in front of the camera
// (projection with a zero depth row, so every distance is drawn), with a
// red reflection and refraction and a Fresnel bias of 1 (reflection only).
TEST_F(GFXDeviceOcean, TheSurfaceColourGivesWayToTheReflectionWithDistance)
{
    Quad(true);
    ASSERT_FALSE(HasFatalFailure());
    GFXTexture* red = Solid(0xFF, 0x00, 0x00);
    GFXTexture* flat = Solid(0x80, 0xFF, 0x80);
    struct Case
    {
        u8 alpha;
        float distance, maxDistance;
    };
    const Case cases[] = {{0xFF, 10.0f, 100.0f}, {0xFF, 25.0f, 100.0f}, {0xFF, 50.0f, 100.0f},
                          {0xFF, 75.0f, 100.0f}, {0xFF, 150.0f, 100.0f}, {0x00, 10.0f, 100.0f},
                          {0x80, 20.0f, 100.0f}, {0xFF, 2.0f, 8.0f}};
    Matrix44 identity, projection;
    projection[10] = 0.0f;
    device->SetProjMatrix(&projection);
    device->SetViewMatrix(&identity, &identity);
    for (const Case& c : cases)
    {
        Matrix44 model, inverse;
        model[14] = -c.distance;
        inverse[14] = c.distance;
        device->SetModelMatrix(&model, &inverse);
        device->Clear(true, true, false, 0x000000FFu);
        ASSERT_TRUE(device->DrawOcean(0x2050C000u | c.alpha, red, red, flat, 1.0f, nullptr, 1.0f, 0.0f, 0.0f, 0.0f,
                                      1.0f, 1.0f, c.maxDistance, false));
        float t = c.distance / c.maxDistance + 1.0f - c.alpha / 255.0f;
        t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
        const QovTest::RGB got = Pixel(16, 16);
        EXPECT_NEAR(got.r, t * 255.0f + (1.0f - t) * 0x20, 1.5f) << (int)c.alpha << " at " << c.distance;
        EXPECT_NEAR(got.g, (1.0f - t) * 0x50, 1.5f) << (int)c.alpha << " at " << c.distance;
        EXPECT_NEAR(got.b, (1.0f - t) * 0xC0, 1.5f) << (int)c.alpha << " at " << c.distance;
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// The noise terms move a map's lookup by the perturbed normal's x (along u)
// and z (along v) times their scale. A quad standing at distance 10 fills
// the screen with w = 1, so its maps cover it once; a Fresnel bias of 1
// shows the reflection alone, -1 the refraction alone. Against the picture
// without noise: a normal map flat in map space (its blue up) moves
// nothing, one leaning along x moves only stripes that vary along u, one
// leaning along z only those that vary along v.
TEST_F(GFXDeviceOcean, TheNoiseMovesTheMapsByTheNormalsXAndZ)
{
    Quad(true);
    ASSERT_FALSE(HasFatalFailure());
    Matrix44 identity, projection, model, inverse;
    projection[10] = 0.0f;
    model[14] = -10.0f;
    inverse[14] = 10.0f;
    device->SetProjMatrix(&projection);
    device->SetViewMatrix(&identity, &identity);
    device->SetModelMatrix(&model, &inverse);
    GFXTexture* flat = Solid(0x80, 0x80, 0xFF);
    GFXTexture* leaningX = Solid(0xFF, 0x80, 0x80);
    GFXTexture* leaningZ = Solid(0x80, 0xFF, 0x80);
    GFXTexture* acrossU = Halves(true);
    GFXTexture* acrossV = Halves(false);
    const struct
    {
        const char* name;
        GFXTexture* normal;
        bool reflection, stripesAcrossU, moved;
    } rows[] = {
        {"flat, reflection across u", flat, true, true, false},
        {"flat, reflection across v", flat, true, false, false},
        {"flat, refraction across v", flat, false, false, false},
        {"leaning x, reflection across u", leaningX, true, true, true},
        {"leaning x, reflection across v", leaningX, true, false, false},
        {"leaning x, refraction across u", leaningX, false, true, true},
        {"leaning z, reflection across u", leaningZ, true, true, false},
        {"leaning z, reflection across v", leaningZ, true, false, true},
        {"leaning z, refraction across v", leaningZ, false, false, true},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        GFXTexture* map = r.stripesAcrossU ? acrossU : acrossV;
        const float noise = 0.25f, bias = r.reflection ? 1.0f : -1.0f;
        std::vector<QovTest::RGB> pictures[2];
        for (int withNoise = 0; withNoise < 2; ++withNoise)
        {
            device->Clear(true, true, false, 0x000000FFu);
            const float n = withNoise ? noise : 0.0f;
            ASSERT_TRUE(device->DrawOcean(0x00000000u, map, map, r.normal, 1.0f, nullptr, 1.0f, 0.0f, n, n, 1.0f,
                                          bias, 100.0f, false));
            pictures[withNoise] = ReadRGB();
        }
        int worst = 0;
        for (size_t i = 0; i < pictures[0].size(); ++i)
            worst = std::max({worst, std::abs(pictures[0][i].r - pictures[1][i].r),
                              std::abs(pictures[0][i].g - pictures[1][i].g)});
        if (r.moved)
            EXPECT_GT(worst, 60);
        else
            EXPECT_LE(worst, 2);
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

} // namespace
