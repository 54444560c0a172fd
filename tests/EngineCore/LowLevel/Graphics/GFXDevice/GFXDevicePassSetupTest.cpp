// The per-pass set-up of a mesh draw: render states (blend outcomes, culling,
// fog, material colours, read back from GL where GL holds them), texture
// stages (wrap and filter words as GL sampler state, texture mapping), the
// viewport, and the program keys each pass derives, linked through the
// device's program caches.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXLight.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Support/GLDeviceFixture.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef GFXDeviceContext Ctx;
typedef GFXDevice::InputDatas In;

// Fixture that runs the set-up steps of the device one at a time and then reads what they left
// behind, first in the context's record and, where a test calls ApplyChanges, in GL itself. The
// scene stays open from SetUp to TearDown. Device fields and inputs keep their values between the
// rows of a table, so a test has to put back whatever a later check depends on.
class GFXDevicePassSetup : public QovTest::GLDeviceFixture
{
protected:
    // The base class goes first because the lines after it already use the device. The scene is
    // begun last, once the material exists and depth access and overrides have their starting
    // values.
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(GFXMaterial::Create(material));
        device->SetDepthBufferAcces(true, true);
        // As the mesh draw does before each object: no colour overrides.
        device->ResetMaterialOverrides();
        ASSERT_TRUE(device->BeginScene(false));
    }
    // Undoes SetUp in reverse: the scene ends first, then the textures and the material give up
    // the test's references, and the base class goes last, while the device is still there for the
    // releases.
    void TearDown() override
    {
        device->EndScene();
        for (GFXTexture* t : textures)
            t->Release();
        material->Release();
        GLDeviceFixture::TearDown();
    }

    // A 4 x 4 texture of format with mips levels (1 or 3 for 4 x 4).
    GFXTexture* MakeTexture(GFXTexture::Format format, u8 mips = 1)
    {
        // The checks here are EXPECTs because an ASSERT can only be used in a function that
        // returns void. A failed creation therefore gives null, while a failed fill is reported
        // but still returns the texture.
        GFXTexture* t = nullptr;
        EXPECT_TRUE(GFXTexture::CreateEmpty(t));
        if (!t)
            return nullptr;
        // Room for every level of the chain.
        std::vector<unsigned char> pixels(4 * 4 * 4 * 2, 0x80);
        // At four bytes a texel the full chain needs 64 + 16 + 4 = 84 bytes, so the 128 above
        // cover each format and level count the tests ask for.
        EXPECT_TRUE(t->CreateFromMemory(format, GFXTexture::kUsageStatic, 4, 4, pixels.data(), mips, false, 0));
        // The list holds the reference that TearDown releases, so a test must not release a
        // texture it got from here.
        textures.push_back(t);
        return t;
    }

    // The four set-up steps of one pass, as the mesh draw runs them.
    bool RunPass()
    {
        // Each pass starts from a default vertex record, so it does not begin with flags from the
        // row before. The order is fixed, and the && means that the last step is not run when
        // SetupFPU fails.
        device->oVPUConfig = GFXDevice::VPUConfig();
        device->SetupRS();
        device->SetupVPU();
        return device->SetupFPU() && device->SetupVPU2();
    }

    // Reads the context's record, not GL, so a word can be checked before ApplyChanges. The words
    // are plain u32; a float state such as the alpha reference has to be read with GetRenderStateF
    // instead.
    u32 Word(u32 k) const { return Context()->aRenderStates[k]; }

    GFXMaterial* material = nullptr;
    std::vector<GFXTexture*> textures;
};

// ---------------------------------------------------------------------------
// Render states

TEST_F(GFXDevicePassSetup, BlendOutcomesFollowTheMaterialTextureAndPass)
{
    enum Tex
    {
        kNone,
        kRGB,
        kRGBA
    };
    // One material and pass with the outcome it must give. The factors src and dst are compared
    // only when blend is set, so the zeros in the opaque rows carry no meaning; in the same way
    // alphaReference is compared only when alphaTest is set.
    struct Row
    {
        const char* name;
        Tex texture;
        u8 alphaMode;
        u8 opacity;
        bool additive;
        bool fresnel;
        bool additionalPass;
        u8 alphaReference;
        bool blend;
        u32 src, dst;
        bool alphaTest;
    };
    // Blending comes on for an alpha texture under mode 0, an opacity below 255, fresnel opacity,
    // additive blending or an additional pass. The destination factor is One for additive
    // materials and additional passes, otherwise the inverse source alpha. Additive alone also
    // takes One as its source; once opacity 127 asks for real blending as well, the source becomes
    // the source alpha.
    const Row rows[] = {
        {"opaque", kNone, 0, 255, false, false, false, 0, false, 0, 0, false},
        {"opaque RGB texture", kRGB, 0, 255, false, false, false, 0, false, 0, 0, false},
        {"alpha texture, mode 0", kRGBA, 0, 255, false, false, false, 0, true, Ctx::kBlendSrcAlpha,
         Ctx::kBlendInvSrcAlpha, true},
        {"alpha texture, mode 1", kRGBA, 1, 255, false, false, false, 64, false, 0, 0, true},
        {"alpha mode 1 without alpha", kRGB, 1, 255, false, false, false, 64, false, 0, 0, false},
        {"half opacity", kNone, 0, 127, false, false, false, 0, true, Ctx::kBlendSrcAlpha, Ctx::kBlendInvSrcAlpha,
         true},
        {"fresnel opacity", kNone, 0, 255, false, true, false, 0, true, Ctx::kBlendSrcAlpha, Ctx::kBlendInvSrcAlpha,
         true},
        {"additive", kNone, 0, 255, true, false, false, 0, true, Ctx::kBlendOne, Ctx::kBlendOne, false},
        {"additive that blends", kNone, 0, 127, true, false, false, 0, true, Ctx::kBlendSrcAlpha, Ctx::kBlendOne,
         true},
        // No depth write in additional passes: with reference 0 no alpha test.
        {"additional pass", kNone, 0, 255, false, false, true, 0, true, Ctx::kBlendSrcAlpha, Ctx::kBlendOne, false},
        {"additional pass, reference", kNone, 0, 255, false, false, true, 10, true, Ctx::kBlendSrcAlpha,
         Ctx::kBlendOne, true},
    };
    GFXTexture* rgb = MakeTexture(GFXTexture::kFormatR8G8B8);
    GFXTexture* rgba = MakeTexture(GFXTexture::kFormatR8G8B8A8);
    // Turns a blend word of the context into the GL constant by using the word as an index, so the
    // entries have to stay in the order of the kBlend values.
    const GLenum kGL[] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        material->SetBaseMap(r.texture == kRGB ? rgb : r.texture == kRGBA ? rgba : nullptr);
        material->SetBaseMapAlphaMode((GFXMaterial::TextureAlphaMode)r.alphaMode);
        material->SetOpacity(r.opacity);
        material->SetUseAdditiveBlending(r.additive);
        material->SetUseFresnelOpacity(r.fresnel);
        material->SetAlphaReference(r.alphaReference);
        device->SetMaterial(material);
        device->bAdditionalPass = r.additionalPass;
        device->SetupRS();
        EXPECT_EQ(Word(Ctx::kRSBlendEnable), r.blend ? 1u : 0u);
        EXPECT_EQ(Word(Ctx::kRSAlphaTest), r.alphaTest ? 1u : 0u);
        if (r.alphaTest)
        {
            // With reference 0 the comparison drops just the fragments whose alpha is 0. The
            // reference is a byte in the material and a fraction in the context: 64 becomes 64 /
            // 255, about 0.251.
            EXPECT_EQ(Word(Ctx::kRSAlphaFunc), (u32)Ctx::kCompareGreater);
            EXPECT_FLOAT_EQ(Context()->GetRenderStateF(Ctx::kRSAlphaRef), r.alphaReference / 255.0f);
        }
        // An additional pass draws over surfaces whose depth the first pass already wrote.
        // Less-or-equal lets equal depths through, and there is no need to write them a second
        // time.
        EXPECT_EQ(Word(Ctx::kRSDepthWrite), r.additionalPass ? 0u : 1u);
        EXPECT_EQ(Word(Ctx::kRSDepthFunc), (u32)Ctx::kCompareLessEqual);
        // The state set so far is only recorded. The GL queries below see it once ApplyChanges has
        // sent it on, so they must stay after this call.
        Context()->ApplyChanges();
        EXPECT_EQ(glIsEnabled(GL_BLEND), r.blend ? GL_TRUE : GL_FALSE);
        if (r.blend)
        {
            GLint src = 0, dst = 0;
            glGetIntegerv(GL_BLEND_SRC_RGB, &src);
            glGetIntegerv(GL_BLEND_DST_RGB, &dst);
            EXPECT_EQ((GLenum)src, kGL[r.src]);
            EXPECT_EQ((GLenum)dst, kGL[r.dst]);
        }
    }
    // The last rows left the device in an additional pass, which blends whatever the opacity.
    // Without this line the check of bBlendingNeeded below would prove nothing about opacity.
    device->bAdditionalPass = false;

    // Opacity and draw opacity combine into the effective opacity.
    material->SetBaseMap(nullptr);
    material->SetOpacity(255);
    // Material opacity 255 counts as 1, so a draw opacity of 0.5 gives 1 x 0.5 = 0.5. That is
    // below 1, and the pass needs blending although the material itself is opaque.
    device->fDrawOpacity = 0.5f;
    device->SetupRS();
    EXPECT_FLOAT_EQ(device->fEffectiveOpacity, 0.5f);
    EXPECT_TRUE(device->bBlendingNeeded);
    // The first number of the pair is the value and the second its weight. Value 0 at weight 1
    // takes over completely, so the result is 0 with the material at 255 and the draw opacity back
    // at 1.
    device->oInput.aOverrideValues[In::kOverrideOpacity][0] = 0.0f;
    device->oInput.aOverrideValues[In::kOverrideOpacity][1] = 1.0f;
    device->fDrawOpacity = 1.0f;
    device->SetupRS();
    EXPECT_FLOAT_EQ(device->fEffectiveOpacity, 0.0f);

    // Without a material: blending and alpha test off, opacity 1.
    device->SetMaterial(nullptr);
    // The test has not cleared the opacity pair of value 0 and weight 1, yet the effective opacity
    // comes out as 1: without a material the pair has no effect.
    device->SetupRS();
    EXPECT_FLOAT_EQ(device->fEffectiveOpacity, 1.0f);
    EXPECT_EQ(Word(Ctx::kRSBlendEnable), 0u);
    EXPECT_EQ(Word(Ctx::kRSAlphaTest), 0u);
}

// Sets the three things that can swap the culled face, each alone or in pairs, and reads the
// result back from GL. The face is compared even in the row where culling is off, so the
// double-sided row also fixes the face mode that is left set.
TEST_F(GFXDevicePassSetup, CullingFollowsSidednessMirroringAndRenderMaps)
{
    // Starts as the identity; a scale of -1 along x makes the determinant -1 and turns the winding
    // of every triangle round, which is why the other face has to be culled.
    Matrix44 mirror;
    mirror[0] = -1.0f;
    struct Row
    {
        const char* name;
        bool doubleSided, inverted, mirrored, renderMap;
        bool cull;
        GLenum face;
    };
    // An inverted device or a mirrored model swaps back for front, and a render map swaps once
    // more, so the mirrored model in a render map is back at GL_BACK. Double-sided turns culling
    // off, except when the device inverts culling: then it is on and removes the front faces.
    const Row rows[] = {
        {"one-sided", false, false, false, false, true, GL_BACK},
        {"double-sided", true, false, false, false, false, GL_BACK},
        {"double-sided inverted", true, true, false, false, true, GL_FRONT},
        {"mirrored", false, false, true, false, true, GL_FRONT},
        {"mirrored into a render map", false, false, true, true, true, GL_BACK},
        {"inverted", false, true, false, false, true, GL_FRONT},
    };
    device->SetMaterial(material);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        material->SetDoubleSided(r.doubleSided);
        device->bInvertedCulling = r.inverted;
        // A render map also negates the determinant. The mirrored model has -1 on the screen,
        // which counts as scaled, but 1 in a render map, which does not.
        device->bRenderingIntoRenderMap = r.renderMap;
        const Matrix44 identity;
        device->SetModelMatrix(r.mirrored ? &mirror : &identity, nullptr);
        device->SetupRS();
        Context()->ApplyChanges();
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE), r.cull ? GL_TRUE : GL_FALSE);
        GLint face = 0;
        glGetIntegerv(GL_CULL_FACE_MODE, &face);
        EXPECT_EQ((GLenum)face, r.face);
        // The determinant (negated into a render map) differs from 1.
        EXPECT_EQ(device->bModelScaled, r.mirrored != r.renderMap);
    }
    // A render map mirrors the projection vertically.
    device->bRenderingIntoRenderMap = true;
    // Element 5 is the vertical scale. The flag is set before the matrix is handed over and
    // SetupRS runs, and the 2 given here arrives in the context as -2.
    Matrix44 projection;
    projection[5] = 2.0f;
    device->SetProjMatrix(&projection);
    device->SetupRS();
    EXPECT_FLOAT_EQ(Context()->mProjection[5], -2.0f);
}

TEST_F(GFXDevicePassSetup, FillModeFogAndMaterialColours)
{
    device->SetMaterial(material);
    // With the offset at 0, the polygon offset that is switched on below can come only from
    // wireframe; it goes off again as soon as wireframe does.
    device->fPolygonOffset = 0.0f;
    device->bWireframe = true;
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSFillMode), (u32)Ctx::kFillWireframe);
    EXPECT_EQ(Word(Ctx::kRSPolygonOffsetEnable), 1u);
    device->bWireframe = false;
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSPolygonOffsetEnable), 0u);
    // A non-zero offset switches the state on for filled triangles too and goes to GL as its
    // units. Negative units move the surface towards the viewer in depth.
    device->fPolygonOffset = -2.0f;
    device->SetupRS();
    Context()->ApplyChanges();
    EXPECT_EQ(glIsEnabled(GL_POLYGON_OFFSET_FILL), GL_TRUE);
    GLfloat units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_FLOAT_EQ(units, -2.0f);

    // Fog: its colour in the first pass, black in additional ones; off
    // without density.
    device->oInput.bFogEnable = true;
    device->oInput.fFogDensity = 0.25f;
    device->oInput.iFogColor = 0x336699ffu;
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSFogEnable), 1u);
    EXPECT_EQ(Word(Ctx::kRSFogColor), 0x336699ffu);
    // Additional passes are added to the picture (destination factor One). Fog in its own colour
    // would be added again with each of them, while black lets the light of the pass fade out and
    // adds nothing.
    device->bAdditionalPass = true;
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSFogColor), 0x000000ffu);
    device->bAdditionalPass = false;
    // bFogEnable is still true here, so the density of 0 alone has to switch the fog off.
    device->oInput.fFogDensity = 0.0f;
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSFogEnable), 0u);

    // E = emissive + ambient x scene ambient, channel by channel.
    material->SetEmissive(0x10101000u);
    material->SetAmbient(0xffffffffu);
    device->oInput.iSceneAmbient = 0x808080ffu;
    // For red: 0x10 + 0xff x 0x80 / 0xff = 0x90, and the same for green and blue. The emissive
    // alpha is 0, so the 0xff in the result comes from the ambient product.
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSEmissive), 0x909090ffu);
    EXPECT_EQ(Word(Ctx::kRSConstantColor), 0x909090ffu);
    EXPECT_EQ(Word(Ctx::kRSColorSource), (u32)Ctx::kColorSourceMaterial);
    // An override colour with alpha 255 replaces the material's emissive.
    device->oInput.aOverrideColors[0] = 0x200000ffu;
    // The override 0x20, 0, 0 stands in for the emissive 0x10, 0x10, 0x10 and the ambient part
    // stays: 0x20 + 0x80 = 0xa0 in red, and 0x80 in green and blue.
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSEmissive), 0xa08080ffu);
    device->oInput.aOverrideColors[0] = 0;

    // A lit pass: diffuse, specular, shininess and the lights.
    GFXLight sun;
    sun.eType = GFXLight::kTypeDirectional;
    // For a directional light vPosition holds the direction the light travels in, here straight
    // down; the context shows it again as aDirection.
    sun.vPosition = Vector3(0.0f, -1.0f, 0.0f);
    sun.iColor = 0xffffffffu;
    GFXLight lamp;
    lamp.eType = GFXLight::kTypePoint;
    lamp.vPosition = Vector3(1.0f, 2.0f, 3.0f);
    lamp.fInverseRange = 0.5f;
    lamp.iColor = 0xff0000ffu;
    // The pass lists hold pointers to these two locals. They are emptied before the test returns,
    // so that the device keeps no address of a light that has gone.
    device->oInput.aPassDirLights.Add(&sun);
    device->oInput.aPassPntLights.Add(&lamp);
    material->SetShininess(64);
    device->SetupRS();
    // The ambient part is already contained in the emissive word, as the sums above show; a second
    // ambient term would count it twice.
    EXPECT_EQ(Word(Ctx::kRSAmbient), 0u);
    EXPECT_EQ(Word(Ctx::kRSDiffuse), material->GetDiffuse());
    // The material's 64 arrives as 32. Further down a shininess of 0 arrives as 1, so the exponent
    // does not become 0.
    EXPECT_EQ(Word(Ctx::kRSShininess), 32u);
    EXPECT_EQ(Word(Ctx::kRSLighting), 1u);
    ASSERT_EQ(Context()->aDirLights.GetCount(), 1u);
    ASSERT_EQ(Context()->aPntLights.GetCount(), 1u);
    EXPECT_FLOAT_EQ(Context()->aDirLights[0].aDirection[1], -1.0f); // world space on this driver
    EXPECT_FLOAT_EQ(Context()->aPntLights[0].aPosition[2], 3.0f);
    // Despite its name, fRange carries fInverseRange unchanged: 0.5 stands for a light that
    // reaches 2 units.
    EXPECT_FLOAT_EQ(Context()->aPntLights[0].fRange, 0.5f);
    device->SetupRS(); // the arrays are refilled, not appended to
    EXPECT_EQ(Context()->aDirLights.GetCount(), 1u);
    material->SetShininess(0);
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSShininess), 1u);

    // Without a material in a lit pass: black emissive, white diffuse.
    device->SetMaterial(nullptr);
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSEmissive), 0x000000ffu);
    EXPECT_EQ(Word(Ctx::kRSDiffuse), 0xffffffffu);
    // With neither lights nor a material the colour comes from the constant, which is then the
    // scene ambient 0x808080ff set further up.
    device->oInput.aPassDirLights.RemoveAll();
    device->oInput.aPassPntLights.RemoveAll();
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSLighting), 0u);
    EXPECT_EQ(Word(Ctx::kRSColorSource), (u32)Ctx::kColorSourceConstant);
    EXPECT_EQ(Word(Ctx::kRSConstantColor), 0x808080ffu);
}

// Calls the 2D blend set-up directly, without a material or a pass. The order of the rows matters:
// type 9 is unknown and must leave the factors as type 2 set them just before, while the call
// still returns true.
TEST_F(GFXDevicePassSetup, TwoDimensionalBlendTypesSetOnlyTheFactors)
{
    const struct
    {
        u8 type;
        u32 src, dst;
    } rows[] = {{0, Ctx::kBlendSrcAlpha, Ctx::kBlendInvSrcAlpha},
                {1, Ctx::kBlendZero, Ctx::kBlendSrcColor},
                {2, Ctx::kBlendSrcAlpha, Ctx::kBlendOne},
                {9, Ctx::kBlendSrcAlpha, Ctx::kBlendOne}}; // unknown: unchanged
    // Blending is switched off beforehand and must still be off after the loop, which shows that
    // the function leaves the enable word to its caller.
    Context()->SetRenderState(Ctx::kRSBlendEnable, 0);
    for (const auto& r : rows)
    {
        EXPECT_TRUE(GFXDevice_Draw2D_SetupAlphaBlending(r.type));
        EXPECT_EQ(Word(Ctx::kRSBlendSrc), r.src) << (int)r.type;
        EXPECT_EQ(Word(Ctx::kRSBlendDst), r.dst) << (int)r.type;
    }
    EXPECT_EQ(Word(Ctx::kRSBlendEnable), 0u);
}

// ---------------------------------------------------------------------------
// Texture stages

TEST_F(GFXDevicePassSetup, WrapAndFilterModesReachTheSampler)
{
    struct Row
    {
        u8 addressing, filtering, mips;
        u32 minWord, magWord;
        GLint wrap, minGL, magGL;
    };
    // Filtering 0 to 2 use the mip chain only when the texture has one: with three levels
    // filtering 2 is trilinear, with one it is plain linear. Filtering 3 and 4 ignore the levels
    // even when there are three. The last row relies on the one before it, whose wrap mode and
    // filter words it must keep.
    const Row rows[] = {
        {0, 0, 1, Ctx::kMinPoint, Ctx::kMagPoint, GL_REPEAT, GL_NEAREST, GL_NEAREST},
        {1, 0, 3, Ctx::kMinPointMipPoint, Ctx::kMagPoint, GL_CLAMP_TO_EDGE, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
        {2, 1, 1, Ctx::kMinLinear, Ctx::kMagLinear, GL_MIRRORED_REPEAT, GL_LINEAR, GL_LINEAR},
        {0, 1, 3, Ctx::kMinLinearMipPoint, Ctx::kMagLinear, GL_REPEAT, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
        {0, 2, 1, Ctx::kMinLinear, Ctx::kMagLinear, GL_REPEAT, GL_LINEAR, GL_LINEAR},
        {0, 2, 3, Ctx::kMinLinearMipLinear, Ctx::kMagLinear, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        {0, 3, 3, Ctx::kMinPoint, Ctx::kMagPoint, GL_REPEAT, GL_NEAREST, GL_NEAREST},
        {0, 4, 3, Ctx::kMinLinear, Ctx::kMagLinear, GL_REPEAT, GL_LINEAR, GL_LINEAR},
        // Addressing 3 and filtering 5 are not defined: the words stay.
        {3, 5, 3, Ctx::kMinLinear, Ctx::kMagLinear, GL_REPEAT, GL_LINEAR, GL_LINEAR},
    };
    ASSERT_TRUE(UseTextureProgram());
    device->SetMaterial(material);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "addressing " << (int)r.addressing << " filtering " << (int)r.filtering
                                        << " mips " << (int)r.mips);
        // In GL ES 2 the wrap and filter modes belong to the texture object. A new texture for
        // each row means that the modes must really be written to it, even in the last row, where
        // the stage words do not change.
        GFXTexture* t = MakeTexture(GFXTexture::kFormatR8G8B8A8, r.mips);
        material->SetBaseMap(t);
        material->SetTextureAddressingMode(r.addressing);
        material->SetTextureFilteringMode(r.filtering);
        ASSERT_TRUE(device->SetupBaseTexture(0));
        const Ctx::TextureStage& st = Context()->aStages[0];
        EXPECT_EQ(st.iTexture, t->GetDeviceHandle());
        EXPECT_EQ(st.aStates[Ctx::kSSMinFilter], r.minWord);
        EXPECT_EQ(st.aStates[Ctx::kSSMagFilter], r.magWord);
        Context()->ApplyChanges();
        // glGetTexParameteriv answers for the texture bound to the active unit, so the row's own
        // texture is bound explicitly before the queries.
        glBindTexture(GL_TEXTURE_2D, t->GetDeviceHandle());
        GLint wrapS = 0, wrapT = 0, minF = 0, magF = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minF);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magF);
        EXPECT_EQ(wrapS, r.wrap);
        EXPECT_EQ(wrapT, r.wrap);
        EXPECT_EQ(minF, r.minGL);
        EXPECT_EQ(magF, r.magGL);
    }

    // A material without a base map binds the dummy texture.
    material->SetBaseMap(nullptr);
    // Uses stage 1, which the loop did not touch; stage 0 still names the texture of the last row.
    device->SetupBaseTexture(1);
    GFXTexture* dummy = nullptr;
    ASSERT_TRUE(device->GetDummyTexture(&dummy));
    EXPECT_EQ(Context()->aStages[1].iTexture, dummy->GetDeviceHandle());

    // Normal maps with mipmaps are sampled trilinearly whatever the material.
    material->SetTextureFilteringMode(0);
    // Filtering 0 would give point sampling for a base map with three levels. The trilinear words
    // below therefore show that the normal map does not follow the material's setting.
    material->SetNormalMap(MakeTexture(GFXTexture::kFormatR8G8B8A8, 3));
    device->SetupNormalTexture(2);
    EXPECT_EQ(Context()->aStages[2].aStates[Ctx::kSSMinFilter], (u32)Ctx::kMinLinearMipLinear);
    EXPECT_EQ(Context()->aStages[2].aStates[Ctx::kSSMagFilter], (u32)Ctx::kMagLinear);
}

// Walks through the override kinds while the material keeps its own map. The three textures differ
// only in their handles, and the handle bound to stage 0 tells which source won.
TEST_F(GFXDevicePassSetup, OverridesAndClipsChooseTheStageTexture)
{
    GFXTexture* own = MakeTexture(GFXTexture::kFormatR8G8B8);
    GFXTexture* first = MakeTexture(GFXTexture::kFormatR8G8B8);
    GFXTexture* second = MakeTexture(GFXTexture::kFormatR8G8B8);
    material->SetBaseMap(own);
    device->SetMaterial(material);

    // A clip override picks its frame at the device's clip time.
    GFXTextureClip* clip = nullptr;
    // The clip is created by hand and is not in the fixture's list, so the test releases it
    // itself. Its frames come from MakeTexture and are released in TearDown.
    ASSERT_TRUE(GFXTextureClip::Create(clip));
    device->SetMaterialOverriddenBaseMap(clip, GFXMaterial::kTextureMapTypeTextureClip);
    device->SetupBaseTexture(0);
    EXPECT_EQ(Context()->aStages[0].iTexture, own->GetDeviceHandle()); // no frames: the material's map
    clip->AddTexture(first);
    clip->AddTexture(second);
    device->fClipTime = 0.0f;
    device->SetupBaseTexture(0);
    // The expected frame is taken from the clip itself at the same time, so the check does not
    // depend on which of the two textures the clip shows at 0.
    EXPECT_EQ(Context()->aStages[0].iTexture, clip->GetTextureAtTime(0.0f)->GetDeviceHandle());

    // A movie override without a texture falls through to the material.
    device->SetMaterialOverriddenBaseMap(nullptr, 0);
    // The material serves as a resource that has no movie texture to offer. The lookup has to
    // notice this and go on to the material's base map instead of binding nothing.
    device->SetMaterialOverriddenBaseMap(material, GFXMaterial::kTextureMapTypeMovie);
    device->SetupBaseTexture(0);
    EXPECT_EQ(Context()->aStages[0].iTexture, own->GetDeviceHandle());
    device->SetMaterialOverriddenBaseMap(second, GFXMaterial::kTextureMapTypeTexture);
    device->SetupBaseTexture(0);
    EXPECT_EQ(Context()->aStages[0].iTexture, second->GetDeviceHandle());
    // The overrides are dropped before the clip is released, so the device does not go on naming
    // it.
    device->ResetMaterialOverrides();
    clip->Release();
}

// A pixel map shows through its own texture wherever a map can stand: the
// material's base and effect slots and the per-object overrides; being a
// 32-bit picture, it blends under alpha mode 0 and is sampled without
// mipmaps.
TEST_F(GFXDevicePassSetup, PixelMapsGiveTheirTexturesToTheStagesAndTheBlending)
{
    GFXTexture* own = MakeTexture(GFXTexture::kFormatR8G8B8, 3);
    GFXPixelMap* pixels = nullptr;
    ASSERT_TRUE(GFXPixelMap::Create(pixels));
    ASSERT_TRUE(pixels->Resize(4, 4));
    ASSERT_NE(pixels->GetTexture(), nullptr);
    const u32 handle = pixels->GetTexture()->GetDeviceHandle();
    // An unused stage may well hold 0, so a handle of 0 would let the comparisons below pass
    // without anything being bound.
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(GFXTexture::kFormatR8G8B8A8 == pixels->GetTexture()->GetFormat() ||
                GFXTexture::kFormatB8G8R8A8 == pixels->GetTexture()->GetFormat());
    // Filtering 2 tells the two textures apart a second time: own has three levels and is sampled
    // trilinearly, while the pixel map gives plain linear.
    material->SetTextureFilteringMode(2);

    // In the material's base slot.
    material->SetBasePixelMap(pixels);
    device->SetMaterial(material);
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSBlendEnable), 1u);
    EXPECT_EQ(Word(Ctx::kRSBlendDst), (u32)Ctx::kBlendInvSrcAlpha);
    device->SetupBaseTexture(0);
    EXPECT_EQ(Context()->aStages[0].iTexture, handle);
    EXPECT_EQ(Context()->aStages[0].aStates[Ctx::kSSMinFilter], (u32)Ctx::kMinLinear);

    // Over the material's own opaque map, as a base-map override.
    material->SetBaseMap(own);
    device->SetupRS();
    // The material's own map has no alpha, so blending is off at this point. When it comes on
    // again below, the override must be the reason, which shows that SetupRS looks at the
    // overriding map's format and not only at the material's.
    EXPECT_EQ(Word(Ctx::kRSBlendEnable), 0u);
    device->SetMaterialOverriddenBaseMap(pixels, GFXMaterial::kTextureMapTypePixelMap);
    device->SetupRS();
    EXPECT_EQ(Word(Ctx::kRSBlendEnable), 1u);
    device->SetupBaseTexture(0);
    EXPECT_EQ(Context()->aStages[0].iTexture, handle);
    EXPECT_EQ(Context()->aStages[0].aStates[Ctx::kSSMinFilter], (u32)Ctx::kMinLinear);
    device->ResetMaterialOverrides();
    device->SetupBaseTexture(0);
    EXPECT_EQ(Context()->aStages[0].iTexture, own->GetDeviceHandle());
    EXPECT_EQ(Context()->aStages[0].aStates[Ctx::kSSMinFilter], (u32)Ctx::kMinLinearMipLinear);

    // In the effect slot and as an effect-map override.
    material->SetEffectPixelMap(pixels);
    device->SetupEffectTexture(1);
    EXPECT_EQ(Context()->aStages[1].iTexture, handle);
    // The material now names an ordinary map in its effect slot. Stage 1 can still show the pixel
    // map only if the override goes before the material.
    material->SetEffectMap(own);
    device->SetMaterialOverriddenEffectMap(pixels, GFXMaterial::kTextureMapTypePixelMap);
    device->SetupEffectTexture(1);
    EXPECT_EQ(Context()->aStages[1].iTexture, handle);

    // A pixel-map kind naming another kind of resource gives nothing.
    GFXTexture* other = MakeTexture(GFXTexture::kFormatR8G8B8);
    // The pixel-map override from above has to go first, or the stage could show its texture. What
    // is left is the material's effect map, and that is what stage 1 must fall back to.
    device->ResetMaterialOverrides();
    device->SetMaterialOverriddenEffectMap(other, GFXMaterial::kTextureMapTypePixelMap);
    device->SetupEffectTexture(1);
    EXPECT_EQ(Context()->aStages[1].iTexture, own->GetDeviceHandle());
    device->ResetMaterialOverrides();
    material->SetBaseMap(nullptr);
    material->SetEffectMap(nullptr);
    pixels->Release();
}

// Calls the mapping set-up directly, first for the generated coordinates on stage 1 and then for
// the texture matrix on stage 0. Both are read from the context's record, and oVPUConfig must
// agree with them, since the program is chosen from it.
TEST_F(GFXDevicePassSetup, MappingModifiersGenerateCoordinatesAndAnimateTheMatrix)
{
    GFXMaterial::TextureMappingModifier mod = {};
    // The record starts with all fields zero, and a scale of 0 would squeeze the whole map into
    // one point. Both scales therefore get a base of 1.
    mod.oUScale.base = 1.0f;
    mod.oVScale.base = 1.0f;
    const Vector2 zero(0.0f, 0.0f), one(1.0f, 1.0f);
    const Vector3 noRotation(0.0f, 0.0f, 0.0f);

    // Kinds 1-8: generation word and vertex configuration mode per stage.
    const struct
    {
        u8 kind;
        u32 word;
        u8 mode;
    } kinds[] = {{1, 32, 1}, {2, 35, 2}, {3, 35, 2}, {4, 35, 2}, {5, 36, 3}, {6, 35, 2}, {7, 35, 2}, {8, 35, 2}};
    Matrix44 model;
    model[12] = 5.0f; // translation x
    device->SetModelMatrix(&model, nullptr);
    // Kinds 1 and 5 each have a word and a mode of their own; the other six share word 35 and mode
    // 2 and differ in the planes they write, which the checks after the loop read.
    for (const auto& k : kinds)
    {
        // A fresh record for every kind, so that a mode left by the kind before cannot pass for
        // this one's. No matrix is expected either, as the transform is the identity.
        device->oVPUConfig = GFXDevice::VPUConfig();
        mod.iMappingType = k.kind;
        device->SetupTextureMappingModifier(&mod, zero, one, noRotation, 1);
        EXPECT_EQ(Context()->aStages[1].aStates[Ctx::kSSTexGen], k.word) << (int)k.kind;
        EXPECT_EQ(device->oVPUConfig.aTexGen[1], k.mode) << (int)k.kind;
        EXPECT_EQ(device->oVPUConfig.aTexMatrix[1], 0) << (int)k.kind;
    }
    // World x of kind 2 carries the model's translation; object x of kind 6
    // does not. Kind 3 takes y then z.
    const f32* s = Context()->aStages[1].aTexGen[0];
    mod.iMappingType = 2;
    device->SetupTextureMappingModifier(&mod, zero, one, noRotation, 1);
    // The first plane is (1, 0, 0, 5), so a vertex at object x = 2 gets u = 2 + 5 = 7. Under kind
    // 6 the last term is 0 and the same vertex gets u = 2 wherever the model stands.
    EXPECT_FLOAT_EQ(s[0], 1.0f);
    EXPECT_FLOAT_EQ(s[3], 5.0f);
    mod.iMappingType = 6;
    device->SetupTextureMappingModifier(&mod, zero, one, noRotation, 1);
    EXPECT_FLOAT_EQ(s[3], 0.0f);
    mod.iMappingType = 3;
    device->SetupTextureMappingModifier(&mod, zero, one, noRotation, 1);
    EXPECT_FLOAT_EQ(s[1], 1.0f);
    EXPECT_FLOAT_EQ(Context()->aStages[1].aTexGen[1][2], 1.0f);

    // Rotation without an angle and an identity transform: no matrix.
    device->oVPUConfig = GFXDevice::VPUConfig();
    // Cleared beforehand, so that a 1 found below can come only from this call. The vector holds
    // the centre of the turn in x and y and the angle in z; with an angle of 0 the centre has no
    // effect.
    Context()->SetStageState(0, Ctx::kSSTextureMatrix, 0);
    device->SetupTextureMappingModifier(nullptr, zero, one, Vector3(0.5f, 0.5f, 0.0f), 0);
    EXPECT_EQ(Context()->aStages[0].aStates[Ctx::kSSTextureMatrix], 0u);
    EXPECT_EQ(device->oVPUConfig.aTexMatrix[0], 0);

    // Kind 0 with an animated U scale: no generation, the scale follows the
    // wave at the device time.
    mod.iMappingType = 0;
    mod.iAnimationMask = 4;
    // A constant wave gives the same value at any time, so the set-up and the check below agree
    // even if they evaluate it at different device times. The result is multiplied by the plain U
    // scale of 2.
    mod.oUScale.type = Wave::kShapeConstant;
    mod.oUScale.base = 3.0f;
    Context()->SetStageState(0, Ctx::kSSTexGen, Ctx::kTexGenNone);
    device->SetupTextureMappingModifier(&mod, zero, Vector2(2.0f, 1.0f), noRotation, 0);
    // Points into the context's own stage record. The later calls write their matrices to the same
    // place, so m and the lambda below see each new one without being fetched again.
    const f32* m = Context()->aStages[0].aTexMatrix;
    EXPECT_EQ(Context()->aStages[0].aStates[Ctx::kSSTexGen], (u32)Ctx::kTexGenNone);
    EXPECT_EQ(Context()->aStages[0].aStates[Ctx::kSSTextureMatrix], 1u);
    EXPECT_EQ(device->oVPUConfig.aTexMatrix[0], 1);
    EXPECT_FLOAT_EQ(m[0], 2.0f * mod.oUScale.Evaluate(device->GetTime()));
    EXPECT_FLOAT_EQ(m[5], 1.0f);

    // Offsets: (u, v) -> (u + ou, v + ov), read as the program reads it
    // (row r of the uploaded matrix is column r of the record).
    auto apply = [&](f32 u, f32 v, f32& ou, f32& ov) {
        ou = u * m[0] + v * m[4] + m[12];
        ov = u * m[1] + v * m[5] + m[13];
    };
    f32 u = 0, v = 0;
    // The offset is added to the coordinates: (0.5, 0.5) goes to (0.5 + 0.25, 0.5 - 0.5) = (0.75,
    // 0).
    device->SetupTextureMappingModifier(nullptr, Vector2(0.25f, -0.5f), one, noRotation, 0);
    apply(0.5f, 0.5f, u, v);
    EXPECT_FLOAT_EQ(u, 0.75f);
    EXPECT_FLOAT_EQ(v, 0.0f);

    // A quarter turn about the centre keeps the centre and moves a corner
    // to the neighbouring corner.
    device->SetupTextureMappingModifier(nullptr, zero, one, Vector3(0.5f, 0.5f, (f32)M_PI / 2.0f), 0);
    apply(0.5f, 0.5f, u, v);
    EXPECT_NEAR(u, 0.5f, 1e-5f);
    EXPECT_NEAR(v, 0.5f, 1e-5f);
    apply(0.0f, 0.0f, u, v);
    EXPECT_NEAR(std::fabs(u - 0.5f), 0.5f, 1e-5f);
    EXPECT_NEAR(std::fabs(v - 0.5f), 0.5f, 1e-5f);
    // The two checks above accept any corner of the unit square. This one rules out (0, 0), which
    // a missing turn would give, and the sum rules out (1, 1), which a half turn would give. The
    // direction of the turn is left open.
    EXPECT_FALSE(std::fabs(u) < 1e-5f && std::fabs(v) < 1e-5f);
    EXPECT_NEAR(u + v, 1.0f, 1e-5f); // (0, 0) goes to (1, 0) or (0, 1)
}

// Follows the viewport through three cases: the fixture's own target, a texture, and a part of
// that texture. The numbers are read from the context, and at the end from GL as well.
TEST_F(GFXDevicePassSetup, ViewportFollowsTheTargetAndOrientation)
{
    ASSERT_TRUE(device->SetupViewport());
    EXPECT_EQ(Context()->aViewport[2], kWidth);
    EXPECT_EQ(Context()->aViewport[3], kHeight);
    EXPECT_FLOAT_EQ(device->fAspect, 1.0f);
    EXPECT_FLOAT_EQ(device->aViewportInvSize[0], 1.0f / kWidth);

    // Rendering into a 16 x 32 texture: its size, aspect 2, and the inverse
    // when the screen is turned.
    GFXTexture* color = nullptr;
    GFXTexture* depth = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(color));
    ASSERT_TRUE(GFXTexture::CreateEmpty(depth));
    // Both textures go on the fixture's list before they are filled, so they are released even if
    // one of the ASSERTs below ends the test early.
    textures.push_back(color);
    textures.push_back(depth);
    ASSERT_TRUE(color->CreateColor32(16, 32, GFXTexture::kUsageRenderTarget, 0, nullptr, GFXTexture::kFormatNone,
                                     false));
    ASSERT_TRUE(depth->CreateDepth16(16, 32, GFXTexture::kUsageRenderBuffer, 0));
    u32 fbo = 0;
    ASSERT_TRUE(device->CreateRenderToTextureObject(color, depth, fbo));
    ASSERT_TRUE(device->EnableRenderToTexture(fbo));
    ASSERT_TRUE(device->SetupViewport());
    EXPECT_EQ(Context()->aViewport[2], 16u);
    EXPECT_EQ(Context()->aViewport[3], 32u);
    // The aspect is height over width: 32 / 16 = 2. At 90 degrees it is turned over to 0.5, and
    // the angle is then set back to 0 so that the next part is measured upright.
    EXPECT_FLOAT_EQ(device->fAspect, 2.0f);
    device->iOrientationAngle = 90;
    device->SetupViewport();
    EXPECT_FLOAT_EQ(device->fAspect, 0.5f);
    device->iOrientationAngle = 0;
    // A part of it: the pixel viewport is truncated (4.8 to 4), the aspect
    // is that of the part itself, 16 / 4.8.
    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(device->GetRenderTarget(target));
    ASSERT_NE(target, nullptr);
    // The viewport is given in fractions of the target: 0.3 x 16 = 4.8 pixels wide and 0.5 x 32 =
    // 16 high. Working out the aspect from the truncated width would give 16 / 4 = 4 instead of
    // about 3.33.
    target->SetViewport(0.0f, 0.0f, 0.3f, 0.5f);
    device->SetupViewport();
    EXPECT_EQ(Context()->aViewport[2], 4u);
    EXPECT_EQ(Context()->aViewport[3], 16u);
    EXPECT_FLOAT_EQ(device->fAspect, 16.0f / (0.3f * 16.0f));
    target->SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
    device->SetupViewport();
    Context()->ApplyChanges();
    GLint vp[4] = {};
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], 16);
    EXPECT_EQ(vp[3], 32);
    // The device stops drawing into the object before the object is destroyed; its two textures
    // live on until TearDown.
    device->DisableRenderToTexture();
    device->DestroyRenderToTextureObject(fbo);
}

// ---------------------------------------------------------------------------
// Program configuration

TEST_F(GFXDevicePassSetup, EachPassDerivesItsKeysAndLinksTheirPrograms)
{
    GFXTexture* rgb = MakeTexture(GFXTexture::kFormatR8G8B8);
    GFXTexture* rgba = MakeTexture(GFXTexture::kFormatR8G8B8A8);
    GFXTexture* effect = MakeTexture(GFXTexture::kFormatR8G8B8);
    GFXLight sun[2], lamp;
    for (GFXLight& l : sun)
    {
        l.eType = GFXLight::kTypeDirectional;
        l.vPosition = Vector3(0.0f, -1.0f, 0.0f);
        l.iColor = 0xffffffffu;
    }
    lamp.eType = GFXLight::kTypePoint;
    lamp.vPosition = Vector3(0.0f, 1.0f, 0.0f);
    lamp.fInverseRange = 0.1f;
    lamp.iColor = 0xffffffffu;

    enum Base
    {
        kNoBase,
        kRGB,
        kRGBA
    };
    struct Row
    {
        const char* name;
        Base base;
        bool effectMap;
        u8 effectType;
        u8 dirLights, pntLights;
        bool perPixel;
        bool fog;
        bool additional;
        u8 mappingKind; // base-map modifier kind, 0 none
        f32 uvOffset;
        u32 vertexKey, fragmentKey;
    };
    // Each row changes little from the plain base map, so the bits a feature sets can be read by
    // comparison: fog, for example, turns 0x101 into 0x301 and sets bit 24 of the vertex key. The
    // low byte of the fragment key is the effect mode: 0 without a base map, and 1 where the
    // effect has no map or, for type 7, where the pass is an additional one.
    const Row rows[] = {
        {"no map, no light", kNoBase, false, 1, 0, 0, false, false, false, 0, 0, 0x0, 0x100},
        {"base map", kRGB, false, 1, 0, 0, false, false, false, 0, 0, 0x0, 0x101},
        {"alpha-tested blend", kRGBA, false, 1, 0, 0, false, false, false, 0, 0, 0x0, 0x40000101},
        {"modulated effect", kRGB, true, 2, 0, 0, false, false, false, 0, 0, 0x0, 0x102},
        {"effect type without effect map", kRGB, false, 2, 0, 0, false, false, false, 0, 0, 0x0, 0x101},
        {"effect map without base map", kNoBase, true, 2, 0, 0, false, false, false, 0, 0, 0x0, 0x100},
        {"distortion", kRGB, true, 5, 0, 0, false, false, false, 0, 0, 0x0, 0x105},
        {"burst in an additional pass", kRGB, true, 7, 0, 0, false, false, true, 0, 0, 0x0, 0x101},
        {"fog", kRGB, false, 1, 0, 0, false, true, false, 0, 0, 0x1000000, 0x301},
        // Bit 30: the default material's specular colour is black.
        {"vertex lights", kRGB, false, 1, 2, 1, false, false, false, 0, 0, 0x40000030, 0x101},
        {"pixel lights", kRGB, false, 1, 2, 1, true, false, false, 0, 0, 0x130, 0x1901},
        {"sphere-mapped base", kRGB, false, 1, 0, 0, false, false, false, 1, 0, 0x200, 0x101},
        {"moved base", kRGB, false, 1, 0, 0, false, false, false, 0, 0.25f, 0x800, 0x101},
    };
    // The device allows per-pixel lighting for all rows, so the material's switch alone decides
    // between vertex and pixel lights.
    device->bPerPixelLightingAllowed = true;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        material->SetBaseMap(r.base == kRGB ? rgb : r.base == kRGBA ? rgba : nullptr);
        material->SetEffectMap(r.effectMap ? effect : nullptr);
        material->SetTextureEffectType(r.effectType);
        material->SetUsePerPixelDynLighting(r.perPixel);
        if (r.mappingKind)
        {
            ASSERT_TRUE(material->CreateBaseMapModifier());
            material->GetBaseMapModifier()->iMappingType = r.mappingKind;
        }
        else
            material->DestroyBaseMapModifier();
        device->SetMaterial(material);
        device->oInput.vBaseUVOffset = Vector2(r.uvOffset, 0.0f);
        // The lists would otherwise grow from row to row, and the light counts in the keys with
        // them. For the same reason every row sets all inputs, including those it does not use.
        device->oInput.aPassDirLights.RemoveAll();
        device->oInput.aPassPntLights.RemoveAll();
        for (u32 i = 0; i < r.dirLights; ++i)
            device->oInput.aPassDirLights.Add(&sun[i]);
        if (r.pntLights)
            device->oInput.aPassPntLights.Add(&lamp);
        device->oInput.bFogEnable = r.fog;
        device->oInput.fFogDensity = 0.5f;
        device->bAdditionalPass = r.additional;

        ASSERT_TRUE(RunPass());
        EXPECT_EQ(device->GetGenericVertexProgramID(device->oVPUConfig), r.vertexKey);
        EXPECT_EQ(device->GetGenericFragmentProgramID(device->oFPUConfig), r.fragmentKey);
        // The cache of linked programs is keyed by both keys at once, the vertex key in the low 32
        // bits and the fragment key in the high ones. The fog row gives 0x0000030101000000.
        const u64 pair = (u64)r.vertexKey | (u64)r.fragmentKey << 32;
        const GFXDevice::LinkedProgram* linked = device->GetGenericLinkedPrograms().Get(pair);
        ASSERT_NE(linked, nullptr);
        // Finding the pair in the cache is not enough: the program found there must also be the
        // one the context has current, or the pass would draw with another row's program.
        EXPECT_EQ(Context()->iLinkedProgram, linked->iProgram);
        EXPECT_NE(Context()->iLinkedProgram, 0u);
        EXPECT_EQ(Context()->aFragmentConstantSemantics[0], 3); // alpha parameters
    }
    device->bAdditionalPass = false;

    // Distortion binds the effect map first, the base map second.
    material->SetBaseMap(rgb);
    material->SetEffectMap(effect);
    material->SetTextureEffectType(5);
    material->DestroyBaseMapModifier();
    device->oInput.vBaseUVOffset = Vector2(0.0f, 0.0f);
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(Context()->aStages[0].iTexture, effect->GetDeviceHandle());
    EXPECT_EQ(Context()->aStages[1].iTexture, rgb->GetDeviceHandle());

    // Per-pixel light registers: directional lights, then point lights.
    material->SetTextureEffectType(1);
    material->SetUsePerPixelDynLighting(true);
    device->oInput.aPassDirLights.RemoveAll();
    device->oInput.aPassPntLights.RemoveAll();
    device->oInput.aPassDirLights.Add(&sun[0]);
    device->oInput.aPassDirLights.Add(&sun[1]);
    device->oInput.aPassPntLights.Add(&lamp);
    ASSERT_TRUE(RunPass());
    const u8* sem = Context()->aFragmentConstantSemantics;
    EXPECT_EQ(sem[5], 6);
    EXPECT_EQ(sem[10], 19);
    EXPECT_EQ(sem[11], 26); // position of light 2
    EXPECT_EQ(sem[12], 20); // colour of light 2
    // The fourth component beside the lamp's position carries its inverse range, the 0.1 set
    // above.
    EXPECT_FLOAT_EQ(Context()->aFragmentConstants[11][3], 0.1f);
    // The direction towards the light in eye space (identity view).
    EXPECT_FLOAT_EQ(Context()->aFragmentConstants[5][1], 1.0f);

    // A normal-mapped pass: the fourth override pair (v, o) weighs the
    // normal map down to 1 - o + o v; a factor of 0, or no normal map in
    // the pass, leaves full strength and bit 29 clear.
    device->oInput.aPassDirLights.RemoveAll();
    device->oInput.aPassPntLights.RemoveAll();
    device->oInput.aPassDirLights.Add(&sun[0]);
    GFXVertexBuffer* tangents = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatTangent, GFXVertexBuffer::kUsageStatic, 4,
                                        &tangents));
    material->SetNormalMap(MakeTexture(GFXTexture::kFormatR8G8B8));
    device->SetTangentSource(tangents);
    struct Fade
    {
        f32 value, factor;
        bool tangents;
        f32 strength;
    };
    // With value 0 and factor 0.25 the strength is 1 - 0.25 + 0 = 0.75; with 0.5 and 0.5 it is 1 -
    // 0.5 + 0.25 = 0.75 as well. The last row has the same pair as the second but no tangents, so
    // the strength must stay at 1.
    const Fade fades[] = {{0.0f, 0.0f, true, 1.0f},
                          {0.0f, 0.25f, true, 0.75f},
                          {0.5f, 0.5f, true, 0.75f},
                          {0.0f, 1.0f, true, 0.0f},
                          {0.0f, 0.25f, false, 1.0f}};
    for (const Fade& f : fades)
    {
        SCOPED_TRACE(f.factor);
        // The material keeps its normal map in all rows. Taking the tangent source away is what
        // leaves the map out of the pass, and bit 15 of the key shows it.
        device->SetTangentSource(f.tangents ? tangents : nullptr);
        device->oInput.aOverrideValues[In::kOverrideDistanceFade][0] = f.value;
        device->oInput.aOverrideValues[In::kOverrideDistanceFade][1] = f.factor;
        ASSERT_TRUE(RunPass());
        const u32 key = device->GetGenericFragmentProgramID(device->oFPUConfig);
        EXPECT_EQ((key >> 15) & 1u, f.tangents ? 1u : 0u);
        // The bit marks a strength below 0.999, so a normal map at practically full strength
        // shares its program with an unfaded one.
        EXPECT_EQ((key >> 29) & 1u, f.strength < 0.999f ? 1u : 0u);
        EXPECT_FLOAT_EQ(Context()->aFragmentConstants[1][3], f.strength);
    }
    // An effect type beyond the nine combines reads no colour map: the
    // normal map takes the first stage, where its program samples it.
    device->SetTangentSource(tangents);
    device->oInput.aOverrideValues[In::kOverrideDistanceFade][1] = 0.0f;
    // The weight of the fade pair is back at 0 and the tangents are set again, so the only thing
    // that differs from a normal-mapped pass at full strength is the effect type.
    material->SetTextureEffectType(12);
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(device->GetGenericFragmentProgramID(device->oFPUConfig) & 0xFFu, 12u);
    EXPECT_EQ(Context()->aStages[0].iTexture, material->GetNormalMap()->GetDeviceHandle());
    material->SetTextureEffectType(1);
    device->SetTangentSource(nullptr);
    tangents->Release();
    material->SetNormalMap(nullptr);
    device->ResetMaterialOverrides();
}

// Draws a real quad with the linked programs and compares pixels, where the test above only looks
// at keys and registers. The first part checks the lighting sums at the centre of the picture, the
// second the placing of the texels.
TEST_F(GFXDevicePassSetup, TheLinkedProgramsDrawTheConfiguredColours)
{
    // A screen-filling quad facing the camera (identity matrices).
    GFXVertexBuffer* quad = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 4,
                                        &quad));
    ASSERT_TRUE(quad->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone));
    // The order is that of a triangle strip: the triangles 0, 1, 2 and 1, 2, 3 together fill the
    // square. It has to match the primitive type set further down.
    const f32 corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (u32 i = 0; i < 4; ++i)
    {
        f32* p = quad->GetLockedFloats(i, GFXVertexBuffer::kComponentPosition);
        p[0] = corners[i][0];
        p[1] = corners[i][1];
        p[2] = 0.0f;
        f32* n = quad->GetLockedFloats(i, GFXVertexBuffer::kComponentNormal);
        n[0] = 0.0f;
        n[1] = 0.0f;
        n[2] = 1.0f;
        f32* t = quad->GetLockedFloats(i, GFXVertexBuffer::kComponentTexCoord0);
        // Coordinate (0, 0) lies at the corner (-1, -1), and the quadrant table at the end of the
        // test relies on it to find each texel.
        t[0] = corners[i][0] < 0 ? 0.0f : 1.0f;
        t[1] = corners[i][1] < 0 ? 0.0f : 1.0f;
    }
    quad->Unlock();
    device->SetVertexSource(quad);
    device->iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleStrip;

    GFXLight sun;
    sun.eType = GFXLight::kTypeDirectional;
    sun.iColor = 0xffffffffu;
    // The program doubles the sum of its colours. Unlit: 2 x (16 + 32) = 96. Head-on the whole
    // diffuse 0x40 counts: 2 x (16 + 64) = 160. At 60 degrees the cosine halves it to 32, which
    // gives 96 again.
    const struct
    {
        const char* name;
        u32 emissive, ambient, sceneAmbient, diffuse;
        f32 angle; // between the light and the normal, degrees; < 0: no light
        int expected;
    } rows[] = {
        // Unlit: 2 x (emissive + ambient x scene ambient).
        {"unlit", 0x101010ffu, 0xffffffffu, 0x202020ffu, 0x000000ffu, -1.0f, 2 * (16 + 32)},
        {"lit head-on", 0x101010ffu, 0x000000ffu, 0x000000ffu, 0x404040ffu, 0.0f, 2 * (16 + 64)},
        {"lit at 60 degrees", 0x101010ffu, 0x000000ffu, 0x000000ffu, 0x404040ffu, 60.0f, 2 * (16 + 32)},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        material->SetEmissive(r.emissive);
        material->SetAmbient(r.ambient);
        material->SetDiffuse(r.diffuse);
        device->SetMaterial(material);
        device->oInput.iSceneAmbient = r.sceneAmbient;
        device->oInput.aPassDirLights.RemoveAll();
        if (r.angle >= 0.0f)
        {
            // The light shines along its direction, towards -z.
            const f32 a = r.angle * (f32)M_PI / 180.0f;
            // At 60 degrees the direction is about (0.866, 0, -0.5). Reversed and multiplied with
            // the normal (0, 0, 1) it gives 0.5, the share of the diffuse colour that arrives.
            sun.vPosition = Vector3(std::sin(a), 0.0f, -std::cos(a));
            device->oInput.aPassDirLights.Add(&sun);
        }
        // Black before every row, so a draw that fails cannot be hidden by the colour of the row
        // before.
        device->Clear(true, true, false, 0x000000ffu);
        ASSERT_TRUE(RunPass());
        ASSERT_TRUE(device->DrawPrimitives());
        const QovTest::RGB c = Pixel(kWidth / 2, kHeight / 2);
        EXPECT_NEAR(c.r, r.expected, 1);
        EXPECT_NEAR(c.g, r.expected, 1);
        EXPECT_NEAR(c.b, r.expected, 1);
    }
    device->oInput.aPassDirLights.RemoveAll();

    // A textured material shows its texels: emissive 128 doubled is white.
    const unsigned char texels[2 * 2 * 3] = {200, 10, 10, 10, 200, 10, 10, 10, 200, 120, 60, 30};
    GFXTexture* texture = nullptr;
    ASSERT_TRUE(GFXTexture::CreateEmpty(texture));
    textures.push_back(texture);
    ASSERT_TRUE(texture->CreateFromMemory(GFXTexture::kFormatR8G8B8, GFXTexture::kUsageStatic, 2, 2, texels, 1, false,
                                          0));
    material->SetBaseMap(texture);
    material->SetTextureFilteringMode(0); // point sampling
    // Addressing 1 clamps at the edges, so nothing is repeated from the opposite side of the map.
    material->SetTextureAddressingMode(1);
    material->SetEmissive(0x808080ffu);
    material->SetAmbient(0x000000ffu);
    device->Clear(true, true, false, 0x000000ffu);
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(device->oFPUConfig.iEffectMode, 1);
    ASSERT_TRUE(device->DrawPrimitives());
    // The four points lie in the middle of the picture's quarters: pixel 8 of 32 is at about a
    // quarter of the way, the centre of the first texel, and pixel 24 at about three quarters, the
    // centre of the second.
    const struct
    {
        unsigned x, y, texel;
    } quadrants[] = {{8, 8, 0}, {24, 8, 1}, {8, 24, 2}, {24, 24, 3}};
    for (const auto& q : quadrants)
    {
        const QovTest::RGB c = Pixel(q.x, q.y);
        EXPECT_NEAR(c.r, texels[3 * q.texel], 1) << q.x << ", " << q.y;
        EXPECT_NEAR(c.g, texels[3 * q.texel + 1], 1) << q.x << ", " << q.y;
        EXPECT_NEAR(c.b, texels[3 * q.texel + 2], 1) << q.x << ", " << q.y;
    }
    // The device lets go of the quad before the test releases its reference.
    device->SetVertexSource(nullptr);
    quad->Release();
}

// Runs only the step that fills the vertex record, so no program is linked. The device is first
// taken as it is, which gives CPU blending, and is then made to look like devices with different
// limits by writing to its capabilities.
TEST_F(GFXDevicePassSetup, SkinnedSourcesAreBlendedOnTheCPUOnThisDevice)
{
    GFXVertexBuffer* skinned = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1S, GFXVertexBuffer::kUsageStatic, 3,
                                        &skinned));
    device->SetVertexSource(skinned);
    device->SetMaterial(material);
    // One identity matrix is added as often as a row needs; what the decision depends on here is
    // the count.
    Matrix44 joint;
    device->oInput.aSkinningMatrices.Add(&joint);
    device->SetupVPUConfig();
    EXPECT_TRUE(device->bSkinnedSource);
    EXPECT_FALSE(device->bGPUSkinning);
    EXPECT_EQ(device->oVPUConfig.iSkinInfluences, 0);

    // A device that allows GPU skinning takes up to 64 matrices while
    // 3 x count + 32 stays below its vertex uniform vectors.
    device->oCaps.bGPUSkinningUnavailable = false;
    // 64 matrices need 3 x 64 + 32 = 224 vectors. The limit must be above that, so 224 is refused
    // and 225 accepted. 65 matrices would need only 227 of 400 but are refused by their number.
    const struct
    {
        u32 matrices, vectors;
        bool gpu;
    } rows[] = {{64, 400, true}, {65, 400, false}, {64, 224, false}, {64, 225, true}};
    for (const auto& r : rows)
    {
        device->oInput.aSkinningMatrices.RemoveAll();
        for (u32 i = 0; i < r.matrices; ++i)
            device->oInput.aSkinningMatrices.Add(&joint);
        device->oCaps.iMaxVertexUniformVectors2 = r.vectors;
        device->SetupVPUConfig();
        EXPECT_EQ(device->bGPUSkinning, r.gpu) << r.matrices << " matrices, " << r.vectors << " vectors";
        // On the GPU the record takes the number of weights from the vertex format. On the CPU it
        // must be 0, so that the program does not blend the positions a second time.
        EXPECT_EQ(device->oVPUConfig.iSkinInfluences, r.gpu ? skinned->GetMaxSkinWeights() : 0);
    }
    // The capability was changed only for the table; it goes back to what the first half of the
    // test found.
    device->oCaps.bGPUSkinningUnavailable = true;
    device->oInput.aSkinningMatrices.RemoveAll();
    device->SetVertexSource(nullptr);
    skinned->Release();
}

// Edge cases of the vertex and fragment configurations, each read from the
// key, the record or the registers the pass set-up writes.
TEST_F(GFXDevicePassSetup, ConfigurationEdgeCasesGiveTheirKeysAndRegisters)
{
    typedef GFXVertexBuffer VB;
    material->SetBaseMap(MakeTexture(GFXTexture::kFormatR8G8B8));
    device->SetMaterial(material);
    Ctx* ctx = Context();
    const u32 kFogBits = 3u << 24;

    // Height fog without density: neither fog bit, and the height-fog
    // registers stay as they were.
    ctx->SetVertexProgramConstant(1, 99, 0.0f, 0.0f, 0.0f, 0.0f);
    device->oInput.bFogEnable = 1;
    device->oInput.bHeightFog = 1;
    device->oInput.fFogDensity = 0.0f;
    device->oInput.fFogHeight = 3.0f;
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(device->GetGenericVertexProgramID(device->oVPUConfig) & kFogBits, 0u);
    // 99 is the mark the test wrote into register 1 before the pass. It is still there, so the
    // pass did not write that register.
    EXPECT_EQ(ctx->aVertexConstantSemantics[1], 99);
    // With a density: both bits, the model matrix's second column and the
    // fog height.
    Matrix44 model;
    model.m[1] = 0.5f;
    model.m[13] = 2.0f;
    device->SetModelMatrix(&model, nullptr);
    device->oInput.fFogDensity = 0.5f;
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(device->GetGenericVertexProgramID(device->oVPUConfig) & kFogBits, kFogBits);
    EXPECT_EQ(ctx->aVertexConstantSemantics[0], 12);
    EXPECT_EQ(ctx->aVertexConstantSemantics[1], 37);
    // The second column holds elements 1, 5, 9 and 13 and gives the world height of a vertex: 0.5
    // x + y + 2. Together with the fog height in the next register this is what the height fog
    // compares.
    const f32 column[4] = {0.5f, 1.0f, 0.0f, 2.0f};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(ctx->aVertexConstants[0][i], column[i]) << i;
    EXPECT_FLOAT_EQ(ctx->aVertexConstants[1][0], 3.0f);
    // A device without generic vertex programs packs any record as 0.
    device->oCaps.bSupportsVertexPrograms = false;
    // The record still has both fog flags from the pass above, so the 0 comes from the capability
    // and not from an empty record.
    EXPECT_EQ(device->GetGenericVertexProgramID(device->oVPUConfig), 0u);
    device->oCaps.bSupportsVertexPrograms = true;
    const Matrix44 identity;
    device->SetModelMatrix(&identity, nullptr);
    device->oInput.bFogEnable = 0;
    device->oInput.bHeightFog = 0;

    // Effect strength: 0.9995 is not below 0.999 (bit 28 clear) and is
    // written as it is; 0.5 sets the bit.
    material->SetEffectMap(MakeTexture(GFXTexture::kFormatR8G8B8));
    material->SetTextureEffectType(2);
    // The bit is about the choice of program, the register about the value: 0.9995 takes the
    // program for full strength and is still written unrounded. The second component is the same
    // strength with its sign changed.
    const struct
    {
        f32 t;
        bool below;
    } strengths[] = {{0.9995f, false}, {0.5f, true}};
    for (const auto& s : strengths)
    {
        material->SetTextureEffectParameter(0, s.t);
        ASSERT_TRUE(RunPass());
        EXPECT_EQ((device->GetGenericFragmentProgramID(device->oFPUConfig) >> 28) & 1u, s.below ? 1u : 0u) << s.t;
        EXPECT_FLOAT_EQ(ctx->aFragmentConstants[1][0], s.t);
        EXPECT_FLOAT_EQ(ctx->aFragmentConstants[1][1], -s.t);
    }
    material->SetTextureEffectParameter(0, 1.0f);
    // Effect type 3 without colours in the vertex stream: mode 1.
    material->SetTextureEffectType(3);
    ASSERT_TRUE(RunPass());
    // Type 3 needs vertex colours, and no colour source is set, so the pass falls back to the mode
    // of a plain base map, although an effect map is there.
    EXPECT_EQ(device->oFPUConfig.iEffectMode, 1);
    material->SetTextureEffectType(1);
    material->SetEffectMap(nullptr);

    // A lit per-pixel pass with a specular map: a black specular colour,
    // whatever its alpha, clears bit 17 and leaves the map out (bit 14).
    GFXLight sun;
    sun.eType = GFXLight::kTypeDirectional;
    sun.vPosition = Vector3(0.0f, -1.0f, 0.0f);
    sun.iColor = 0xffffffffu;
    device->oInput.aPassDirLights.Add(&sun);
    device->bPerPixelLightingAllowed = true;
    material->SetUsePerPixelDynLighting(true);
    material->SetSpecularMap(MakeTexture(GFXTexture::kFormatR8G8B8));
    // The alpha byte does not count: 0x80 and 0xff over black both leave specular out. A green of
    // 1 is already enough to bring it in, and the map with it.
    const struct
    {
        u32 specular;
        bool used;
    } speculars[] = {{0x00000080u, false}, {0x000000ffu, false}, {0x000100ffu, true}};
    for (const auto& r : speculars)
    {
        material->SetSpecular(r.specular);
        ASSERT_TRUE(RunPass());
        const u32 key = device->GetGenericFragmentProgramID(device->oFPUConfig);
        EXPECT_EQ((key >> 17) & 1u, r.used ? 1u : 0u) << std::hex << r.specular;
        EXPECT_EQ((key >> 14) & 1u, r.used ? 1u : 0u) << std::hex << r.specular;
    }
    material->SetSpecularMap(nullptr);
    material->SetUsePerPixelDynLighting(false);
    device->oInput.aPassDirLights.RemoveAll();

    // A pre-lighting receiver takes its colours or its light map in the
    // first pass only, whatever sources an additional pass has.
    VB* coloured = nullptr;
    ASSERT_TRUE(VB::Create(VB::kVertexFormatV1N1C1T2, VB::kUsageStatic, 3, &coloured));
    // The same buffer and a light map are offered in all rows. The receiver's type and the pass
    // are then the only things that can decide which of them is used.
    device->SetColorSource(coloured);
    device->SetLightMapSource(coloured);
    device->SetLightMap(MakeTexture(GFXTexture::kFormatR8G8B8));
    material->SetPreLightingReceiver(true);
    // Type 1 takes the vertex colours and type 2 the light map, each in the first pass only. An
    // additional pass is added on top, so taking the stored light again would count it twice.
    const struct
    {
        bool lightMapType, additional;
        bool colours, lightMap;
    } receivers[] = {{false, false, true, false}, {false, true, false, false},
                     {true, false, false, true},  {true, true, false, false}};
    for (const auto& r : receivers)
    {
        material->SetPreLightingType(r.lightMapType ? GFXMaterial::kPreLightingType2 : GFXMaterial::kPreLightingType1);
        device->bAdditionalPass = r.additional;
        device->SetupVPUConfig();
        EXPECT_EQ(device->oVPUConfig.bVertexColors, r.colours ? 1 : 0) << r.lightMapType << r.additional;
        EXPECT_EQ(device->oVPUConfig.bLightMapCoords, r.lightMap ? 1 : 0) << r.lightMapType << r.additional;
    }
    device->bAdditionalPass = false;
    material->SetPreLightingReceiver(false);
    device->SetColorSource(nullptr);
    device->SetLightMapSource(nullptr);
    device->SetLightMap(nullptr);
    coloured->Release();
}

// Which streams the set-up binds from which sources, and the vertex-colour
// word that follows the colour stream (back to 0 after the draw).
TEST_F(GFXDevicePassSetup, TheStreamTableFollowsTheSourcesAndTheMaterial)
{
    typedef GFXVertexBuffer VB;
    VB* plain = nullptr;    // positions, normals, one texture set
    VB* coloured = nullptr; // with colours and two sets
    ASSERT_TRUE(VB::Create(VB::kVertexFormatV1N1T1, VB::kUsageStatic, 3, &plain));
    ASSERT_TRUE(VB::Create(VB::kVertexFormatV1N1C1T2, VB::kUsageStatic, 3, &coloured));
    // Says which texture set of this buffer holds the light-map coordinates. The check of the
    // stream offset below expects the second set because of it.
    coloured->SetLightMapTexCoordSet(1);
    VB* tangents = nullptr;
    ASSERT_TRUE(VB::Create(VB::kVertexFormatTangent, VB::kUsageStatic, 3, &tangents));
    GFXTexture* lightMap = MakeTexture(GFXTexture::kFormatR8G8B8);
    Ctx* ctx = Context();
    // A stream can come from a buffer object or from a pointer into memory, so a slot counts as
    // bound when either is set.
    auto bound = [&](u32 slot) { return ctx->aStreamBuffers[slot] != 0 || ctx->aStreamPointers[slot] != nullptr; };

    // The first row offers every other source and still binds nothing, as the vertex source has to
    // be there first. The two tangent rows differ only in fragmentPrograms: without fragment
    // programs the tangents are not streamed.
    const struct
    {
        const char* name;
        VB *vertex, *colour, *tangent, *lightMapSource;
        bool lightMapped, additionalPass, fragmentPrograms;
        bool position, colourSlot, tangentSlot, lightMapSlot;
    } rows[] = {
        // No vertex source: nothing at all, colours off.
        {"no vertex source", nullptr, coloured, tangents, coloured, true, false, true, false, false, false, false},
        // The vertex source's own colours are not a colour source.
        {"own colours", coloured, nullptr, nullptr, nullptr, false, false, true, true, false, false, false},
        {"colour source", plain, coloured, nullptr, nullptr, false, false, true, true, true, false, false},
        {"tangents", plain, nullptr, tangents, nullptr, false, false, false, true, false, false, false},
        {"tangents, programs", plain, nullptr, tangents, nullptr, false, false, true, true, false, true, false},
        {"light map, first pass", plain, nullptr, nullptr, coloured, true, false, true, true, false, false, true},
        {"light map, later pass", plain, nullptr, nullptr, coloured, true, true, true, true, false, false, false},
        {"light map, not mapped", plain, nullptr, nullptr, coloured, false, false, true, true, false, false, false},
    };
    // The rows write to this device switch, so its value is kept here and put back after the loop.
    const bool programs = device->bUseFragmentPrograms;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        material->SetPreLightingReceiver(r.lightMapped);
        material->SetPreLightingType(r.lightMapped ? GFXMaterial::kPreLightingType2 : GFXMaterial::kPreLightingType1);
        device->SetMaterial(material);
        device->SetVertexSource(r.vertex);
        device->SetColorSource(r.colour);
        device->SetTangentSource(r.tangent);
        device->SetLightMapSource(r.lightMapSource);
        device->SetLightMap(lightMap);
        device->bAdditionalPass = r.additionalPass;
        device->bUseFragmentPrograms = r.fragmentPrograms;
        ASSERT_TRUE(device->SetupVPU_Streams());
        EXPECT_EQ(bound(Ctx::kStreamPosition), r.position);
        EXPECT_EQ(bound(Ctx::kStreamColor), r.colourSlot);
        EXPECT_EQ(ctx->aRenderStates[Ctx::kRSVertexColor], r.colourSlot ? 1u : 0u);
        EXPECT_EQ(device->bVertexColorStreamBound, r.colourSlot);
        EXPECT_EQ(bound(Ctx::kStreamTangent), r.tangentSlot);
        EXPECT_EQ(bound(Ctx::kStreamLightMap), r.lightMapSlot);
        if (r.lightMapSlot)
        {
            EXPECT_EQ(ctx->aStreamOffsets[Ctx::kStreamLightMap], (u32)coloured->GetComponentOffset(VB::kComponentTexCoord1));
        }
        // The colour word has to return to 0 after each draw, or a later draw without a colour
        // stream would still be told to use vertex colours.
        device->PostDrawCleanup();
        EXPECT_EQ(ctx->aRenderStates[Ctx::kRSVertexColor], 0u);
    }
    device->bAdditionalPass = false;
    device->bUseFragmentPrograms = programs;
    device->SetMaterial(nullptr);
    device->SetColorSource(nullptr);
    device->SetTangentSource(nullptr);
    device->SetLightMapSource(nullptr);
    device->SetLightMap(nullptr);

    // The second coordinate set streams on every selector, except that the
    // Direct3D one drops it when it holds the light-map coordinates (set 1)
    // and no third set follows.
    VB* three = nullptr;
    ASSERT_TRUE(VB::Create(VB::kVertexFormatV1N1C1T3, VB::kUsageStatic, 3, &three));
    // The real driver, to be put back after every row; the rows only pretend that another one is
    // selected.
    const GFXDevice::Driver driver = device->eDriver;
    // Only the second row loses the stream: the driver is Direct3D, the light map uses set 1 and
    // the buffer has two sets. Each of the other rows changes one of these conditions and keeps
    // it.
    const struct
    {
        GFXDevice::Driver eDriver;
        VB* vertex;
        u8 lightMapSet;
        bool second;
    } sets[] = {{GFXDevice::kDriverOpenGLES2, coloured, 1, true}, {GFXDevice::kDriverDirect3D, coloured, 1, false},
                {GFXDevice::kDriverDirect3D, coloured, 0, true},  {GFXDevice::kDriverDirect3D, three, 1, true},
                {GFXDevice::kDriverOpenGL, coloured, 1, true}};
    for (const auto& r : sets)
    {
        SCOPED_TRACE(r.eDriver);
        r.vertex->SetLightMapTexCoordSet(r.lightMapSet);
        device->SetVertexSource(r.vertex);
        device->eDriver = r.eDriver;
        // The result is kept and checked only after the real driver is back, so that the cleanup
        // and whatever follows run under the driver the device was made for.
        const bool filled = device->SetupVPU_Streams();
        device->eDriver = driver;
        EXPECT_TRUE(filled);
        EXPECT_TRUE(bound(Ctx::kStreamPosition));
        EXPECT_EQ(bound(Ctx::kStreamTexCoord1), r.second);
        device->PostDrawCleanup();
    }
    // The sources are taken off the device before the four buffers are released, as the fixture
    // does not keep track of vertex buffers.
    device->SetVertexSource(nullptr);
    plain->Release();
    coloured->Release();
    tangents->Release();
    three->Release();
}

} // namespace
