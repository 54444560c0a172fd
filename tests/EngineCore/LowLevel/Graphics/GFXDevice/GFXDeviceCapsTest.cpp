// Paths the device's capability record chooses between, each drawn through
// the device's own stage, stream and draw calls and read back from GL: the
// texture filters a material gets with and without hardware rendering, and
// vertex and light-map sources switched to 16.16 fixed point on a device
// that takes fixed-point vertices.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;
using QovTest::RGB;

namespace {

typedef GFXDeviceContext Ctx;
typedef GFXVertexBuffer VB;

struct XY
{
    float x, y;
};

class GFXDeviceCaps : public QovTest::GLDeviceFixture
{
protected:
    void TearDown() override
    {
        for (VB* vb : buffers)
            vb->Release();
        for (GFXTexture* t : textures)
            t->Release();
        if (material)
            material->Release();
        GLDeviceFixture::TearDown();
    }

    // xy.size() vertices of format; each present position, first and second
    // texture set of vertex i takes xy[i], uv and uv (z 0, normals 0).
    VB* MakeVB(u32 format, VB::Usage usage, const std::vector<XY>& xy, XY uv)
    {
        VB* vb = nullptr;
        EXPECT_TRUE(VB::Create((VB::VertexFormat)format, usage, (u32)xy.size(), &vb));
        if (!vb)
            return nullptr;
        buffers.push_back(vb);
        EXPECT_TRUE(vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
        for (u32 i = 0; i < xy.size(); ++i)
        {
            if (float* p = vb->GetLockedFloats(i, VB::kComponentPosition))
            {
                p[0] = xy[i].x;
                p[1] = xy[i].y;
                p[2] = 0.0f;
            }
            for (u32 c : {VB::kComponentTexCoord0, VB::kComponentTexCoord1})
                if (float* t = vb->GetLockedFloats(i, c))
                {
                    t[0] = uv.x;
                    t[1] = uv.y;
                }
        }
        vb->Unlock();
        return vb;
    }

    // The device's own path: streams from its sources, then DrawPrimitives.
    void DrawSources(u32 primitiveType)
    {
        device->iPrimitiveType = primitiveType;
        ASSERT_TRUE(device->SetupVPU_Streams());
        device->DrawPrimitives();
    }

    static GLint AttributeType(GLuint location)
    {
        GLint type = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
        return type;
    }

    // The first 4-byte word of vertex i's component, as an integer.
    static i32 Word(const VB* vb, u32 i, u32 component)
    {
        i32 w;
        std::memcpy(&w, vb->GetVertexData() + i * vb->GetVertexSize() + vb->GetComponentOffset(component), 4);
        return w;
    }

    std::vector<VB*> buffers;
    std::vector<GFXTexture*> textures;
    GFXMaterial* material = nullptr;
};

const GLuint kPositionLocation = 0, kNormalLocation = 1, kLightMapLocation = 4, kTexCoord0Location = 5,
             kTexCoord1Location = 6;

// The whole 32 x 32 target as a strip, and its lower-left half.
const std::vector<XY> kStrip = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
const std::vector<XY> kLowerLeft = {{-1, -1}, {1, -1}, {-1, 1}};

// ---------------------------------------------------------------------------
// Texture filtering

// A 2 x 2 texture, black left column and white right one, clamped and
// stretched over the 32 x 32 target. Pixel x samples s = (x + 0.5) / 32,
// texel position 2s - 0.5: column 12 lies at 0.28125, column 16 at 0.53125.
// Point sampling gives black then white; linear sampling weighs the white
// texel by those fractions: 255 x 0.28125 = 71.7 and 255 x 0.53125 = 135.5.
TEST_F(GFXDeviceCaps, HardwareRenderingDecidesWhetherMaterialsFilterLinearly)
{
    struct Row
    {
        bool hardware;
        u8 filtering, mips;
        u32 minWord, magWord;
        GLint minGL, magGL;
    };
    const Row rows[] = {
        {true, 0, 1, Ctx::kMinPoint, Ctx::kMagPoint, GL_NEAREST, GL_NEAREST},
        {true, 1, 1, Ctx::kMinLinear, Ctx::kMagLinear, GL_LINEAR, GL_LINEAR},
        {true, 1, 2, Ctx::kMinLinearMipPoint, Ctx::kMagLinear, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
        {true, 2, 2, Ctx::kMinLinearMipLinear, Ctx::kMagLinear, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        {true, 3, 1, Ctx::kMinPoint, Ctx::kMagPoint, GL_NEAREST, GL_NEAREST},
        {true, 4, 2, Ctx::kMinLinear, Ctx::kMagLinear, GL_LINEAR, GL_LINEAR},
        {false, 0, 1, Ctx::kMinPoint, Ctx::kMagPoint, GL_NEAREST, GL_NEAREST},
        {false, 1, 1, Ctx::kMinPoint, Ctx::kMagPoint, GL_NEAREST, GL_NEAREST},
        {false, 1, 2, Ctx::kMinPointMipPoint, Ctx::kMagPoint, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
        {false, 2, 1, Ctx::kMinPoint, Ctx::kMagPoint, GL_NEAREST, GL_NEAREST},
        {false, 2, 2, Ctx::kMinPointMipPoint, Ctx::kMagPoint, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
        {false, 4, 2, Ctx::kMinPoint, Ctx::kMagPoint, GL_NEAREST, GL_NEAREST},
    };
    // Level 0 (2 x 2) then level 1 (1 x 1, grey).
    const unsigned char pixels[20] = {0, 0, 0, 255, 255, 255, 255, 255,   // row 0
                                      0, 0, 0, 255, 255, 255, 255, 255,   // row 1
                                      128, 128, 128, 255};                // level 1
    GFXTexture* single = nullptr;
    GFXTexture* chain = nullptr;
    for (GFXTexture** t : {&single, &chain})
    {
        ASSERT_TRUE(GFXTexture::CreateEmpty(*t));
        textures.push_back(*t);
        ASSERT_TRUE((*t)->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 2, 2, pixels,
                                           t == &single ? 1 : 2, false, 0));
    }
    ASSERT_EQ(chain->GetMipLevelCount(), 2u);
    ASSERT_TRUE(GFXMaterial::Create(material));
    material->SetTextureAddressingMode(1);
    VB* quad = MakeVB(VB::kVertexFormatV1T1, VB::kUsageStatic, kStrip, {0, 0});
    ASSERT_TRUE(quad->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone));
    for (u32 i = 0; i < 4; ++i)
    {
        float* uv = quad->GetLockedFloats(i, VB::kComponentTexCoord0);
        uv[0] = (i & 1) ? 1.0f : 0.0f;
        uv[1] = (i & 2) ? 1.0f : 0.0f;
    }
    quad->Unlock();

    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << (r.hardware ? "hardware" : "software") << ", filtering "
                                        << (int)r.filtering << ", mips " << (int)r.mips);
        GFXTexture* texture = r.mips == 1 ? single : chain;
        device->oCaps.bHardwareRendering = r.hardware;
        material->SetBaseMap(texture);
        material->SetTextureFilteringMode(r.filtering);
        device->iClearColor = 0x000000ffu;
        ASSERT_TRUE(device->BeginScene(true));
        ASSERT_TRUE(UseTextureProgram());
        device->SetMaterial(material);
        ASSERT_TRUE(device->SetupBaseTexture(0));
        EXPECT_EQ(Context()->aStages[0].aStates[Ctx::kSSMinFilter], r.minWord);
        EXPECT_EQ(Context()->aStages[0].aStates[Ctx::kSSMagFilter], r.magWord);
        ASSERT_TRUE(device->SetVertexSource(quad));
        DrawSources(GFXDevice::kPrimitiveTypeTriangleStrip);
        ASSERT_TRUE(device->EndScene());

        glBindTexture(GL_TEXTURE_2D, texture->GetDeviceHandle());
        GLint minF = 0, magF = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minF);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magF);
        EXPECT_EQ(minF, r.minGL);
        EXPECT_EQ(magF, r.magGL);

        const bool linear = r.magGL == GL_LINEAR;
        const int want12 = linear ? 72 : 0, want16 = linear ? 135 : 255;
        const RGB at12 = Pixel(12, 16), at16 = Pixel(16, 16);
        EXPECT_NEAR(at12.r, want12, 1) << at12;
        EXPECT_NEAR(at16.r, want16, 1) << at16;
        EXPECT_TRUE(at12.g == at12.r && at12.b == at12.r) << at12;
        EXPECT_EQ(Pixel(0, 0), (RGB{0, 0, 0}));
        EXPECT_EQ(Pixel(31, 31), (RGB{255, 255, 255}));
    }
}

// ---------------------------------------------------------------------------
// Fixed-point vertices

// The lower-left triangle with its texture coordinates shown as red and
// green: (0.25, 0.75) gives (64, 191, 0) inside it, the clear's black
// outside. Read as floats, 16.16 words are tiny numbers and the triangle
// collapses, so the picture shows which type GL was told.
const char* const kTexCoordAsColour = "precision mediump float;\n"
                                      "varying vec2 vTexCoord0;\n"
                                      "void main() { gl_FragColor = vec4(vTexCoord0, 0.0, 1.0); }\n";
const RGB kShown = {64, 191, 0};
const RGB kBlack = {0, 0, 0};

class GFXDeviceFixedPoint : public GFXDeviceCaps
{
protected:
    // vb (and lightMap, when given) drawn as a triangle list with
    // vertexText and the colours above.
    void DrawTriangle(VB* vb, VB* lightMap = nullptr, const char* vertexText = kPassThroughVertexShader)
    {
        device->iClearColor = 0x000000ffu;
        ASSERT_TRUE(device->BeginScene(true));
        ASSERT_TRUE(UseProgram(vertexText, kTexCoordAsColour));
        ASSERT_TRUE(device->SetVertexSource(vb));
        // The light-map stream is bound for a light-mapped material with a
        // light map set.
        GFXMaterial* material = nullptr;
        GFXTexture* lightMapTexture = nullptr;
        if (lightMap)
        {
            ASSERT_TRUE(GFXMaterial::Create(material));
            material->SetPreLightingReceiver(true);
            material->SetPreLightingType(GFXMaterial::kPreLightingType2);
            device->SetMaterial(material);
            ASSERT_TRUE(device->GetDummyTexture(&lightMapTexture));
            device->SetLightMap(lightMapTexture);
        }
        device->SetLightMapSource(lightMap);
        DrawSources(GFXDevice::kPrimitiveTypeTriangleList);
        device->SetLightMapSource(nullptr);
        device->SetLightMap(nullptr);
        device->SetMaterial(nullptr);
        if (material)
            material->Release();
        ASSERT_TRUE(device->EndScene());
    }
    void ExpectShown() const
    {
        const RGB inside = Pixel(4, 4);
        EXPECT_NEAR(inside.r, kShown.r, 1) << inside;
        EXPECT_NEAR(inside.g, kShown.g, 1) << inside;
        EXPECT_EQ(inside.b, 0) << inside;
        EXPECT_EQ(Pixel(kWidth - 5, kHeight - 5), kBlack);
    }
};

TEST_F(GFXDeviceFixedPoint, DevicesThatTakeItConvertTheVertexSourceBeforeBindingIt)
{
    struct Row
    {
        const char* name;
        bool fixedCaps;
        u32 format;
        VB::Usage usage;
        bool converted; // positions, normals and both texture sets
    };
    const Row rows[] = {
        {"fixed, device buffer", true, VB::kVertexFormatV1N1T2, VB::kUsageStatic, true},
        {"fixed, system copy", true, VB::kVertexFormatV1N1T2, VB::kUsageDynamic, true},
        {"fixed, colour layout", true, VB::kVertexFormatV1N1C1T2, VB::kUsageStatic, false},
        {"float device", false, VB::kVertexFormatV1N1T2, VB::kUsageStatic, false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        device->oCaps.bFixedPointVertices = r.fixedCaps;
        VB* vb = MakeVB(r.format, r.usage, kLowerLeft, {0.25f, 0.75f});
        DrawTriangle(vb);

        EXPECT_EQ(vb->IsFixedPoint(), r.converted);
        // -1 and 1 as 16.16; 0.25 and 0.75 as 16384 and 49152.
        const float minusOne = -1.0f, quarter = 0.25f;
        i32 floatBits[2];
        std::memcpy(&floatBits[0], &minusOne, 4);
        std::memcpy(&floatBits[1], &quarter, 4);
        EXPECT_EQ(Word(vb, 0, VB::kComponentPosition), r.converted ? -65536 : floatBits[0]);
        EXPECT_EQ(Word(vb, 1, VB::kComponentPosition), r.converted ? 65536 : 0x3F800000);
        EXPECT_EQ(Word(vb, 2, VB::kComponentTexCoord0), r.converted ? 16384 : floatBits[1]);
        const GLint want = r.converted ? GL_FIXED : GL_FLOAT;
        for (GLuint location : {kPositionLocation, kNormalLocation, kTexCoord0Location, kTexCoord1Location})
            EXPECT_EQ(AttributeType(location), want) << "location " << location;
        ExpectShown();
    }

    // The first buffer, fixed since its draw, drawn again, then switched back
    // to floats: the second draw differs from the first only in the
    // attribute type, and GL must get it.
    VB* vb = buffers.front();
    device->oCaps.bFixedPointVertices = true;
    DrawTriangle(vb);
    EXPECT_EQ(AttributeType(kPositionLocation), GL_FIXED);
    ExpectShown();
    device->oCaps.bFixedPointVertices = false;
    ASSERT_TRUE(vb->SetUseFixedPointValues(false));
    DrawTriangle(vb);
    EXPECT_EQ(AttributeType(kPositionLocation), GL_FLOAT);
    ExpectShown();
}

// The light-map source is converted too and its stream typed on its own: a
// V1T1 vertex source (no converted components, kept in floats) with a
// second-texture-set light-map source.
TEST_F(GFXDeviceFixedPoint, DevicesThatTakeItConvertTheLightMapSource)
{
    const char* const vertexText = "attribute vec4 aPosition;\n"
                                   "attribute vec2 aLmpCoord;\n"
                                   "varying vec2 vTexCoord0;\n"
                                   "void main() { vTexCoord0 = aLmpCoord; gl_Position = aPosition; }\n";
    device->oCaps.bFixedPointVertices = true;
    VB* positions = MakeVB(VB::kVertexFormatV1T1, VB::kUsageStatic, kLowerLeft, {0, 0});
    VB* lightMap = MakeVB(VB::kVertexFormatV1N1T2, VB::kUsageStatic, kLowerLeft, {0.25f, 0.75f});
    lightMap->SetLightMapTexCoordSet(1);
    DrawTriangle(positions, lightMap, vertexText);

    EXPECT_FALSE(positions->IsFixedPoint());
    EXPECT_TRUE(lightMap->IsFixedPoint());
    EXPECT_EQ(Word(lightMap, 0, VB::kComponentTexCoord1), 16384);
    EXPECT_EQ(AttributeType(kPositionLocation), GL_FLOAT);
    EXPECT_EQ(AttributeType(kLightMapLocation), GL_FIXED);
    ExpectShown();
}

// ---------------------------------------------------------------------------
// Fixed-function combiners

std::vector<std::string> gFFPWarnings;
void RecordFFPWarning(int, const char* text)
{
    gFFPWarnings.push_back(text);
}

// A device without fragment programs sets its texture stages up as its
// combining capabilities allow: which map each stage binds (0 unbound),
// the combiner words, the mode a layout it cannot do falls back to, the
// bump matrix of the distortion and the warning for an unknown mode.
class GFXDeviceFixedFunction : public GFXDeviceCaps
{
protected:
    void SetUp() override
    {
        GFXDeviceCaps::SetUp();
        ASSERT_TRUE(GFXMaterial::Create(material));
        for (GFXTexture** t : {&base, &effect, &lightMap})
        {
            ASSERT_TRUE(GFXTexture::CreateEmpty(*t));
            textures.push_back(*t);
            const unsigned char texel[4] = {255, 255, 255, 255};
            ASSERT_TRUE((*t)->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, 1, 1, texel, 1,
                                               false, 0));
        }
        material->SetBaseMap(base);
        material->SetEffectMap(effect);
        device->SetMaterial(material);
        device->SetLightMap(lightMap);
        device->bUseFragmentPrograms = false;
        device->oCaps.bTextureCombiners = true;
        // The vertex-alpha blend needs a colour stream.
        device->bVertexColorStreamBound = true;
        ASSERT_TRUE(device->BeginScene(false));
        ASSERT_TRUE(device->GetDummyTexture(&dummy));
        Log::SetWarningCallback(&RecordFFPWarning);
        gFFPWarnings.clear();
    }
    void TearDown() override
    {
        Log::SetWarningCallback(nullptr);
        device->SetLightMap(nullptr);
        device->SetMaterial(nullptr);
        device->EndScene();
        GFXDeviceCaps::TearDown();
    }
    // The fragment set-up of one pass for effect type e, with or without a
    // light map in the configuration.
    void Run(u8 e, bool withLightMap)
    {
        material->SetTextureEffectType(e);
        device->fEffectiveOpacity = 0.5f;
        device->SetupFPUConfig();
        device->oFPUConfig.bLightMap = withLightMap;
        EXPECT_TRUE(device->SetupFPU_FFP());
    }
    // The stages' textures up to count.
    std::vector<GFXTexture*> Bound(u32 count) const
    {
        std::vector<GFXTexture*> out;
        for (u32 s = 0; s < count; ++s)
        {
            const u32 id = Context()->aStages[s].iTexture;
            GFXTexture* t = nullptr;
            for (GFXTexture* c : {base, effect, lightMap, dummy})
                if (c->GetDeviceHandle() == id)
                    t = c;
            out.push_back(t);
        }
        return out;
    }
    // Colour operation, its two first arguments; alpha operation.
    std::vector<u32> Words(u32 stage) const
    {
        const u32* w = Context()->aStages[stage].aStates;
        return {w[Ctx::kSSColorOp], w[Ctx::kSSColorArg1], w[Ctx::kSSColorArg2], w[Ctx::kSSAlphaOp]};
    }

    GFXTexture *base = nullptr, *effect = nullptr, *lightMap = nullptr, *dummy = nullptr;
};

TEST_F(GFXDeviceFixedFunction, StagesFollowTheModeAndTheDevicesCombiningCapabilities)
{
    const u32 P = Ctx::kArgPrevious, T = Ctx::kArgTexture, D = Ctx::kArgDiffuse;
    struct Row
    {
        const char* name;
        u8 effectType;
        bool lightMap;
        u32 units;
        bool lightMapCombining, twoStage, distortion;
        u8 mode; // after the fall-backs
        std::vector<int> maps; // 0 none, 1 base, 2 effect, 3 light map, 4 dummy
    };
    const Row rows[] = {
        {"modulate", 2, false, 4, false, false, false, 2, {1, 2, 0, 0}},
        {"modulate after the light map", 2, true, 4, true, false, false, 2, {3, 1, 2, 0}},
        {"modulate, light map on two units", 2, true, 2, true, false, false, 1, {3, 1}},
        {"light map not combined", 2, true, 2, false, false, false, 2, {1, 2}},
        {"vertex-alpha blend, third stage", 3, false, 4, false, false, false, 3, {1, 2, 4, 0}},
        {"vertex-alpha blend, two stages", 3, false, 2, false, true, false, 3, {1, 2}},
        {"vertex-alpha blend on two units", 3, false, 2, false, false, false, 1, {1, 0}},
        {"add without light-map combining", 6, false, 4, false, true, false, 1, {1, 0, 0, 0}},
        {"add", 6, false, 4, true, true, false, 6, {1, 2, 0, 0}},
        {"distortion", 5, false, 4, false, false, true, 5, {4, 1, 2, 0}},
        {"distortion without the capability", 5, false, 4, false, false, false, 1, {1, 0, 0, 0}},
        {"distortion on two units", 5, false, 2, false, false, true, 1, {1, 0}},
        {"no base map", 1, true, 4, true, false, false, 0, {3, 4, 0, 0}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        device->oCaps.iTextureUnits = r.units;
        device->oCaps.bLightMapCombining = r.lightMapCombining;
        device->oCaps.bTwoStageLayout = r.twoStage;
        device->oCaps.bDistortionCombining = r.distortion;
        material->SetBaseMap(r.mode == 0 ? nullptr : base);
        Run(r.effectType, r.lightMap);
        EXPECT_EQ(device->oFPUConfig.iEffectMode, r.mode);
        std::vector<GFXTexture*> want;
        for (int m : r.maps)
            want.push_back(m == 1 ? base : m == 2 ? effect : m == 3 ? lightMap : m == 4 ? dummy : nullptr);
        EXPECT_EQ(Bound(r.units), want);
    }
    material->SetBaseMap(base);
    EXPECT_EQ(Context()->aRenderStates[Ctx::kRSColor2D], 127u); // the opacity as the texture factor

    // The combiners of the light-mapped modulate: the light map adds to the
    // vertex colour, the base is lit by it (doubled), the effect multiplies.
    device->oCaps.iTextureUnits = 4;
    device->oCaps.bLightMapCombining = true;
    Run(2, true);
    EXPECT_EQ(Words(0), (std::vector<u32>{Ctx::kCombineAdd, T, D, Ctx::kCombineSelectArg1}));
    EXPECT_EQ(Words(1), (std::vector<u32>{Ctx::kCombineModulate2X, T, P, Ctx::kCombineModulate3}));
    EXPECT_EQ(Words(2), (std::vector<u32>{Ctx::kCombineModulate, T, P, Ctx::kCombineSelectArg1}));
    // Without the light map the base is lit by the vertex colour itself.
    Run(2, false);
    EXPECT_EQ(Words(0), (std::vector<u32>{Ctx::kCombineModulate2X, T, D, Ctx::kCombineModulate3}));
    // The vertex-alpha blend finished in a third stage that lights it.
    device->oCaps.bTwoStageLayout = false;
    Run(3, false);
    EXPECT_EQ(Words(0), (std::vector<u32>{Ctx::kCombineSelectArg1, T, P, Ctx::kCombineSelectArg1}));
    EXPECT_EQ(Words(1), (std::vector<u32>{Ctx::kCombineBlendByArg3Alpha, P, T, Ctx::kCombineSelectArg1}));
    EXPECT_EQ(Context()->aStages[1].aStates[Ctx::kSSColorArg3], D);
    EXPECT_EQ(Words(2), (std::vector<u32>{Ctx::kCombineModulate2X, P, D, Ctx::kCombineModulate3}));
}

TEST_F(GFXDeviceFixedFunction, TheDistortionBumpMatrixAndTheDriversStageOrder)
{
    device->oCaps.iTextureUnits = 4;
    device->oCaps.bDistortionCombining = true;
    material->SetTextureEffectParameter(0, 0.25f);
    Run(5, false);
    EXPECT_EQ(Bound(3), (std::vector<GFXTexture*>{dummy, base, effect}));
    EXPECT_EQ(Context()->aStages[2].aStates[Ctx::kSSColorOp], (u32)Ctx::kCombineBumpEnvMap);
    const f32* b = Context()->aStages[2].aBumpMatrix;
    EXPECT_EQ(std::vector<f32>(b, b + 4), (std::vector<f32>{0.25f, -0.25f, -0.25f, 0.25f}));

    // The Direct3D driver reads the effect map first, with its own matrix.
    const GFXDevice::Driver saved = device->eDriver;
    device->eDriver = GFXDevice::kDriverDirect3D;
    material->SetTextureEffectParameter(0, 0.5f);
    Run(5, false);
    device->eDriver = saved;
    EXPECT_EQ(Bound(3), (std::vector<GFXTexture*>{dummy, effect, base}));
    b = Context()->aStages[1].aBumpMatrix;
    EXPECT_EQ(std::vector<f32>(b, b + 4), (std::vector<f32>{0.5f, 0.5f, -0.5f, -0.5f}));
}

TEST_F(GFXDeviceFixedFunction, AnUnknownModeWarnsAndLeavesEveryStageUnbound)
{
    device->oCaps.iTextureUnits = 4;
    Run(12, false);
    EXPECT_EQ(device->oFPUConfig.iEffectMode, 12);
    EXPECT_EQ(Bound(4), (std::vector<GFXTexture*>(4, nullptr)));
    EXPECT_EQ(gFFPWarnings, (std::vector<std::string>{"FFP : Material texture combinaison not currently supported"}));

    // Without combiners: the base map alone on stage 0, which doubles its
    // colour where stage 0 can.
    gFFPWarnings.clear();
    device->oCaps.bTextureCombiners = false;
    device->oCaps.bSecondCombiner = true;
    Run(2, false);
    EXPECT_EQ(Bound(4), (std::vector<GFXTexture*>{base, nullptr, nullptr, nullptr}));
    EXPECT_EQ(Context()->aStages[0].aStates[Ctx::kSSColorOp], (u32)Ctx::kCombineModulate2X);
    EXPECT_TRUE(gFFPWarnings.empty());
}

} // namespace
