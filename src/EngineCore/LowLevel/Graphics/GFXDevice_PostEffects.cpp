// The post-effect draws: one full-screen quad each (the 2D unit quad,
// stretched over the target), a special program pair chosen by the effect,
// its constants, one or two textures and a blend state.
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXDevicePass.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

// Runs full-screen effects as a bracket: DrawSfxBegin sets up the matrices, the quad, the render
// states and the texture stages once, the effect draws follow, and DrawSfxEnd undoes the shared
// parts. Each effect checks its context and textures, picks a program pair, writes its constants
// and hands over to SfxDraw::Draw, which binds, blends and draws. A failed check or program setup
// returns false before anything is drawn. The draws rely on the state the bracket left in the
// device and the context, so they belong between the two calls.
typedef GFXDeviceContext Ctx;

// Constant semantics: uVPCustom0 and the first fragment custom register.
const u8 kSemanticVPCustom0 = 65;
const u8 kSemanticFPCustom0 = 30;

// Special program numbers (a fragment number + 1 is its texel-addressed
// variant).
enum
{
    kVPBlurU = 1,
    kVPBlurV = 2,
    kVPQuad = 5,
    kFPLuminance = 0,
    kFPMonochrome = 2,
    kFPContrast = 4,
    kFPBlur = 6,
    kFPByPass = 12,
    kFPHiPass = 14,
    // Effects with two textures take four numbers in a row: 1 is added when the first texture is
    // addressed in texels and 2 when the second is. The next effect must therefore start at least
    // four numbers further on.
    kFPSaturation = 16,
    kFPDepthBlend = 20,
    kFPVelocityBlur = 24,
    kFPDistortion = 28,
    kFPColor = 51
};

// The 2D unit quad has a fifth corner (for outlines): a pass draws four.
const u32 kQuadVertices = 4;
// The count DrawSfxEnd puts back, so that users of the quad outside a pass find the fifth corner
// again.
const u32 kQuadStoredVertices = 5;

// The slot counts from 0 and gives both the register and the semantic: slot 9, the highest used
// here, goes out with semantic 39.
void SetFragmentConstant(Ctx* ctx, u32 slot, f32 x, f32 y, f32 z, f32 w)
{
    ctx->SetFragmentProgramConstant(slot, (u8)(kSemanticFPCustom0 + slot), x, y, z, w);
}

void SetVertexCustom(Ctx* ctx, u32 slot, f32 x, f32 y, f32 z, f32 w)
{
    ctx->SetVertexProgramConstant(slot, (u8)(kSemanticVPCustom0 + slot), x, y, z, w);
}

// Marks the stage dirty only when the handle or the power-of-two flag differs, so binding the same
// texture twice costs nothing. A null texture binds handle 0. The context's stage count is only
// ever raised here, to cover the highest stage bound.
void BindStage(Ctx* ctx, u32 stage, const GFXTexture* texture)
{
    Ctx::TextureStage& st = ctx->aStages[stage];
    const u32 handle = texture ? texture->GetDeviceHandle() : 0;
    const u8 pow2 = texture && texture->IsPowerOfTwo() ? 1 : 0;
    if (st.iTexture != handle || st.aExtra[0] != pow2)
    {
        st.iTexture = handle;
        st.aExtra[0] = pow2;
        st.iDirty |= 1u << Ctx::kSSExtra;
    }
    if (ctx->iTextureStageCount < stage + 1)
        ctx->iTextureStageCount = stage + 1;
}

// Blending of a blend type at an opacity.
void ApplyBlend(Ctx* ctx, u32 blend, f32 opacity)
{
    // The starting factors keep the source times its alpha and drop the target. A case below
    // changes only what differs from that.
    u32 on = 1, src = Ctx::kBlendSrcAlpha, dst = Ctx::kBlendZero;
    switch (blend)
    {
    case GFXDevice::kSfxBlendReplace:
        // At full opacity the quad simply overwrites the target, so blending is off. Below 1 the
        // source is weighted by its alpha and the target still counts for nothing, which fades
        // towards black and not towards the old picture.
        on = opacity < 1.0f;
        break;
    case GFXDevice::kSfxBlendAlpha:
        on = opacity < 1.0f;
        dst = Ctx::kBlendInvSrcAlpha;
        break;
    case GFXDevice::kSfxBlendModulate:
        // Zero times source plus target times source leaves the plain product. Opacity plays no
        // part in these factors.
        src = Ctx::kBlendZero;
        dst = Ctx::kBlendSrcColor;
        break;
    case GFXDevice::kSfxBlendModulate2X:
        // Source times target is added twice, once through each factor, which gives twice the
        // product: 0.5 over 0.5 stays 0.5.
        src = Ctx::kBlendDstColor;
        dst = Ctx::kBlendSrcColor;
        break;
    case GFXDevice::kSfxBlendAdditive:
        dst = Ctx::kBlendOne;
        break;
    default:
        on = 0;
        break;
    }
    ctx->SetRenderState(Ctx::kRSBlendEnable, on);
    // With blending off the factors have no effect, so the old ones are left alone and no needless
    // state change is made.
    if (on)
    {
        ctx->SetRenderState(Ctx::kRSBlendSrc, src);
        ctx->SetRenderState(Ctx::kRSBlendDst, dst);
    }
}

f32 ClampF(f32 v, f32 lo, f32 hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

// A texture sampled in texels rather than normalised coordinates: one that
// is not a power of two on a device without such textures.
static bool SfxTexels(const GFXDevice& device, const GFXTexture* texture)
{
    // No texture counts as normalised. On a device without such textures 640 x 480 gives true and
    // 512 x 256 gives false; the answer picks the program variant and the coordinate scale, which
    // must agree.
    return texture && !texture->IsPowerOfTwo() && !device.oCaps.bNonPowerOfTwoTextures;
}

// Opens the pass. Without a current context it returns true but sets nothing up, and the draws
// that follow then return false on their own check.
bool GFXDevice::DrawSfxBegin()
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return true;
    ctx->Reset();
    RemoveAllLights();

    // With an identity view and a projection from -1 to 1, the model matrix alone decides where
    // the quad lands.
    const Matrix44 identity;
    SetViewMatrix(&identity, &identity);
    Matrix44 projection;
    projection.CreateOrtho(Vector2(-1.0f, -1.0f), Vector2(1.0f, 1.0f), -1.0f, 1.0f);
    SetProjMatrix(&projection);
    // The quad's 0..1 corners onto the whole target: x, y scaled by 2 and
    // moved by -1, z flattened.
    Matrix44 model;
    // Corner (0, 0) goes to (-1, -1) and corner (1, 1) to (2 - 1, 2 - 1) = (1, 1). Elements 12 and
    // 13 are the translation; the elements not written here keep their default values.
    model[0] = 2.0f;
    model[5] = 2.0f;
    model[10] = 0.0f;
    model[12] = -1.0f;
    model[13] = -1.0f;
    SetModelMatrix(&model, nullptr);

    SetIndexSource(nullptr);
    SetVertexSource(m_p2DQuadBuffer);
    // The buffer is shared with other 2D drawing, so this count has to be put back by DrawSfxEnd.
    if (m_p2DQuadBuffer)
        m_p2DQuadBuffer->SetUsedVertexCount(kQuadVertices);
    SetColorSource(nullptr);
    SetTangentSource(nullptr);

    SetupViewport();
    SetupRS();
    SetupVPU_Streams();

    // These states are set after SetupRS so that the values of the pass have the last word.
    ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
    ctx->SetRenderState(Ctx::kRSFillMode, Ctx::kFillSolid);
    ctx->SetRenderState(Ctx::kRSFogEnable, 0);
    ctx->SetRenderState(Ctx::kRSCullEnable, 0);
    // The quad must cover every pixel whatever depth is stored there, and must leave the depth
    // buffer as it was.
    ctx->SetRenderState(Ctx::kRSDepthTest, 0);
    ctx->SetRenderState(Ctx::kRSDepthWrite, 0);
    ctx->SetRenderState(Ctx::kRSColorWrite, 1);
    ctx->SetRenderState(Ctx::kRSBlendEnable, 0);
    ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendSrcAlpha);
    ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendInvSrcAlpha);
    ctx->SetRenderState(Ctx::kRSPolygonOffsetEnable, 0);
    ctx->SetRenderState(Ctx::kRSLighting, 0);

    // The smaller of the two limits keeps the loop inside the context's stage array on devices
    // with more units than it has entries.
    const u32 stages = oCaps.iTextureUnits < Ctx::kMaxStages ? oCaps.iTextureUnits : Ctx::kMaxStages;
    for (u32 s = 0; s < stages; ++s)
    {
        ctx->aStages[s].iTexture = 0;
        ctx->SetStageState(s, Ctx::kSSWrapU, Ctx::kWrapClamp);
        ctx->SetStageState(s, Ctx::kSSWrapV, Ctx::kWrapClamp);
        // Linear filtering without mipmaps suits targets that have a single level; the blur also
        // relies on it, as its taps fall between texels.
        ctx->SetStageState(s, Ctx::kSSMinFilter, Ctx::kMinLinear);
        ctx->SetStageState(s, Ctx::kSSMagFilter, Ctx::kMagLinear);
        ctx->SetStageState(s, Ctx::kSSTexGen, Ctx::kTexGenNone);
        ctx->SetStageState(s, Ctx::kSSTextureMatrix, 0);
    }
    bPostEffectMode = true;
    return true;
}

// Closes the pass and does its work even without a current context, so the quad's vertex count is
// restored in either case.
bool GFXDevice::DrawSfxEnd()
{
    if (m_p2DQuadBuffer)
        m_p2DQuadBuffer->SetUsedVertexCount(kQuadStoredVertices);
    SetIndexSource(nullptr);
    SetVertexSource(nullptr);
    SetColorSource(nullptr);
    SetMaterial(nullptr);
    PostDrawCleanup();
    bPostEffectMode = false;
    return true;
}

// --- Shared steps of one draw ---------------------------------------------------------

namespace {

// What one draw binds and sets; ProgramsOn means both program kinds.
struct SfxDraw
{
    // Both are borrowed: the helper lives on the stack for the length of one effect call and owns
    // nothing.
    GFXDevice& device;
    Ctx* ctx;

    bool Programs(u32 vertex, u32 fragment)
    {
        return device.SetupSpecialLinkedProgram(vertex, fragment);
    }
    // Programs off: the quad draws with none, not with the pair an earlier
    // call of the pass left current.
    void NoPrograms()
    {
        // The separate shader names and the linked program are both cleared, since either could
        // still hold what an earlier draw selected.
        ctx->iVertexShader = 0;
        ctx->iFragmentShader = 0;
        GFXDevicePass::ClearLinkedProgram(*ctx);
    }
    // The colour and bypass pairs, when both program kinds are on.
    bool ProgramsIfOn(u32 vertex, u32 fragment)
    {
        // Both switches must be on, because the pair is linked as one program. With either off the
        // result is still true and the caller goes on to draw without programs.
        if (device.bUseVertexPrograms && device.bUseFragmentPrograms)
            return Programs(vertex, fragment);
        NoPrograms();
        return true;
    }
    // A fragment program alone (no vertex program of its own): on this back
    // end it is linked with the quad's vertex program, which passes the
    // quad's coordinates through unchanged.
    bool FragmentOnly(u32 fragment)
    {
        // The fragment program is made first, so a failure there ends the effect before the linked
        // pair is touched.
        if (!device.CreateSpecialFragmentProgram(fragment))
            return false;
        return device.SetupSpecialLinkedProgram(kVPQuad, fragment);
    }
    // The last step of each effect, called once programs and constants are set. The second texture
    // is optional and its stage is emptied again afterwards; stage 0 is left bound because the
    // next draw replaces it.
    void Draw(const GFXTexture* first, const GFXTexture* second, u32 blend, f32 opacity)
    {
        BindStage(ctx, 0, first);
        if (second)
            BindStage(ctx, 1, second);
        ApplyBlend(ctx, blend, opacity);
        // DrawPrimitives takes the primitive type from the device, so it is set first. Four
        // corners as a fan make two triangles.
        device.iPrimitiveType = GFXDevice::kPrimitiveTypeTriangleFan;
        device.DrawPrimitives();
        if (second)
        {
            // Without this the second texture would stay bound during a following effect that uses
            // only one. The dirty bit makes the change count as pending.
            ctx->aStages[1].iTexture = 0;
            ctx->aStages[1].iDirty |= 1u << Ctx::kSSExtra;
        }
    }
};

} // namespace

// Needs no texture: the colour travels in the emissive render state, and stage 0 is bound to
// nothing.
bool GFXDevice::DrawSfxColor(u32 color, u32 blend, float opacity)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return false;
    SfxDraw d{*this, ctx};
    if (!d.ProgramsIfOn(kVPQuad, kFPColor))
        return false;
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    SetVertexCustom(ctx, 1, 1.0f, 1.0f, 1.0f, 1.0f);
    // Every channel, alpha too, scaled by the opacity.
    const GFXColor c(color);
    auto scaled = [opacity](u8 v) -> u8 {
        const f32 x = (f32)v * opacity;
        // The ends are clamped before the cast so that an opacity above 1 cannot wrap around: 200
        // at opacity 2 gives 255, not 144. In between the fraction is cut off, so 255 at 0.5 gives
        // 127.
        return x <= 0.0f ? 0 : (x >= 255.0f ? 255 : (u8)(i32)x);
    };
    ctx->SetRenderState(Ctx::kRSEmissive,
                        GFXColor::FromBytes(scaled(c.GetR()), scaled(c.GetG()), scaled(c.GetB()), scaled(c.GetA())));
    d.Draw(nullptr, nullptr, blend, opacity);
    return true;
}

bool GFXDevice::DrawSfxByPass(const GFXTexture* texture, u32 blend, float opacity)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture)
        return false;
    SfxDraw d{*this, ctx};
    const bool texels = SfxTexels(*this, texture);
    if (!d.ProgramsIfOn(kVPQuad, kFPByPass + (texels ? 1 : 0)))
        return false;
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    // Scale for the quad's 0..1 coordinates: a 640 x 480 texture addressed in texels gets 640 and
    // 480, any other gets 1 and 1.
    SetVertexCustom(ctx, 1, texels ? texture->GetWidth() : 1.0f, texels ? texture->GetHeight() : 1.0f, 1.0f, 1.0f);
    SetFragmentConstant(ctx, 0, 0.0f, 0.0f, 0.0f, opacity);
    d.Draw(texture, nullptr, blend, opacity);
    return true;
}

bool GFXDevice::DrawSfxHiPass(const GFXTexture* texture, u32 blend, float opacity, float threshold, float coloring)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture)
        return false;
    SfxDraw d{*this, ctx};
    const bool texels = SfxTexels(*this, texture);
    // Unlike the colour and bypass draws, this one does not look at the program switches: it has
    // no form without programs, so a failed setup ends the call.
    if (!d.Programs(kVPQuad, kFPHiPass + (texels ? 1 : 0)))
        return false;
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    SetVertexCustom(ctx, 1, texels ? texture->GetWidth() : 1.0f, texels ? texture->GetHeight() : 1.0f, 1.0f, 1.0f);
    SetFragmentConstant(ctx, 0, threshold, threshold, threshold, opacity);
    // The three weights add up to 1, so the weighted sum of a grey texel is that same grey.
    SetFragmentConstant(ctx, 1, 0.299f, 0.587f, 0.114f, coloring);
    d.Draw(texture, nullptr, blend, opacity);
    return true;
}

// The 7-tap blur along one axis: taps at +-0.75, 1.75 and 2.75 texels.
static bool DrawSfxBlur(GFXDevice& device, const GFXTexture* texture, u32 blend, float opacity, bool alongU)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture)
        return false;
    SfxDraw d{device, ctx};
    const bool texels = SfxTexels(device, texture);
    if (!d.Programs(alongU ? kVPBlurU : kVPBlurV, kFPBlur + (texels ? 1 : 0)))
        return false;
    const u16 size = alongU ? texture->GetWidth() : texture->GetHeight();
    // The size of one texel in the units the program samples with: 1 in texels, otherwise 1 /
    // size, so 1 / 256 for a width of 256. A size of 0 gives a step of 0 instead of a division by
    // zero.
    const f32 s = texels ? 1.0f : (size ? 1.0f / (f32)size : 0.0f);
    SetVertexCustom(ctx, 0, 0.75f * s, 1.75f * s, 2.75f * s, 0.0f);
    SetVertexCustom(ctx, 1, texels ? texture->GetWidth() : 1.0f, texels ? texture->GetHeight() : 1.0f, 1.0f, 1.0f);
    // Taken as the middle tap and three pairs, the weights add up to 0.3 + 2 x (0.2 + 0.1 + 0.05)
    // = 1, which keeps the overall brightness.
    SetFragmentConstant(ctx, 0, 0.3f, 0.2f, 0.1f, 0.05f);
    SetFragmentConstant(ctx, 1, opacity, opacity, opacity, opacity);
    d.Draw(texture, nullptr, blend, opacity);
    return true;
}

// Blurs along one axis only. A blur in both directions also needs DrawSfxBlur3V, reading a texture
// that holds the result of this one.
bool GFXDevice::DrawSfxBlur3U(const GFXTexture* texture, u32 blend, float opacity)
{
    return DrawSfxBlur(*this, texture, blend, opacity, true);
}

bool GFXDevice::DrawSfxBlur3V(const GFXTexture* texture, u32 blend, float opacity)
{
    return DrawSfxBlur(*this, texture, blend, opacity, false);
}

bool GFXDevice::DrawSfxSaturation(const GFXTexture* texture, u32 blend, float opacity, const GFXTexture* second,
                                  float scale)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture || !second)
        return false;
    SfxDraw d{*this, ctx};
    // For example 17 when only the first texture is addressed in texels, 18 when only the second
    // is, and 19 for both.
    const u32 variant = (SfxTexels(*this, texture) ? 1 : 0) + (SfxTexels(*this, second) ? 2 : 0);
    if (!d.Programs(kVPQuad, kFPSaturation + variant))
        return false;
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    // The two textures may differ in size, so one coordinate scale could not serve both. The
    // coordinates stay at 0..1 and both sizes go to the fragment program instead.
    SetVertexCustom(ctx, 1, 1.0f, 1.0f, 1.0f, 1.0f);
    SetFragmentConstant(ctx, 0, scale, scale, scale, opacity);
    SetFragmentConstant(ctx, 1, texture->GetWidth(), texture->GetHeight(), second->GetWidth(), second->GetHeight());
    d.Draw(texture, second, blend, opacity);
    return true;
}

bool GFXDevice::DrawSfxLuminance(const GFXTexture* texture, u32 blend, float opacity)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture)
        return false;
    SfxDraw d{*this, ctx};
    const bool texels = SfxTexels(*this, texture);
    if (!d.Programs(kVPQuad, kFPLuminance + (texels ? 1 : 0)))
        return false;
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    SetVertexCustom(ctx, 1, texels ? texture->GetWidth() : 1.0f, texels ? texture->GetHeight() : 1.0f, 1.0f, 1.0f);
    SetFragmentConstant(ctx, 0, 0.299f, 0.587f, 0.114f, opacity);
    d.Draw(texture, nullptr, blend, opacity);
    return true;
}

bool GFXDevice::DrawSfxContrast(const GFXTexture* texture, u32 blend, float contrast)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture)
        return false;
    SfxDraw d{*this, ctx};
    const bool texels = SfxTexels(*this, texture);
    if (!d.Programs(kVPQuad, kFPContrast + (texels ? 1 : 0)))
        return false;
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    SetVertexCustom(ctx, 1, texels ? texture->GetWidth() : 1.0f, texels ? texture->GetHeight() : 1.0f, 1.0f, 1.0f);
    SetFragmentConstant(ctx, 0, 0.5f, 0.5f, 0.5f, 0.5f);
    SetFragmentConstant(ctx, 1, contrast, contrast, contrast, contrast);
    // The contrast stands in for the opacity when the blend is chosen: with the replace type 1.2
    // draws unblended, while 0.8 turns blending on.
    d.Draw(texture, nullptr, blend, contrast);
    return true;
}

bool GFXDevice::DrawSfxMonochrome(const GFXTexture* texture, u32 blend, float opacity, float red, float green,
                                  float blue)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture)
        return false;
    SfxDraw d{*this, ctx};
    const bool texels = SfxTexels(*this, texture);
    if (!d.Programs(kVPQuad, kFPMonochrome + (texels ? 1 : 0)))
        return false;
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    SetVertexCustom(ctx, 1, texels ? texture->GetWidth() : 1.0f, texels ? texture->GetHeight() : 1.0f, 1.0f, 1.0f);
    // The caller's weights are passed on as they are; they are not scaled to add up to 1.
    SetFragmentConstant(ctx, 0, red, green, blue, opacity);
    d.Draw(texture, nullptr, blend, opacity);
    return true;
}

bool GFXDevice::DrawSfxDepthBlend(const GFXTexture* texture, u32 blend, float opacity, const GFXTexture* depth,
                                  float nearD, float farD, float focusStart, float focusEnd)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture || !depth)
        return false;
    SfxDraw d{*this, ctx};
    const u32 variant = (SfxTexels(*this, texture) ? 1 : 0) + (SfxTexels(*this, depth) ? 2 : 0);
    if (!d.Programs(kVPQuad, kFPDepthBlend + variant))
        return false;
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    SetVertexCustom(ctx, 1, 1.0f, 1.0f, 1.0f, 1.0f);
    const f32 kTiny = 0.000001f;
    // A focus start of 0.25 gives 4. One close to 0 gives 0, so no infinity reaches the program.
    const f32 invStart = std::fabs(focusStart) < kTiny ? 0.0f : 1.0f / focusStart;
    // The product vanishes at a focus end of 0 and of 1, so both give a factor of 0. At 0.75 it is
    // 2 x 0.75 x 0.25 = 0.375, and the factor about 2.67.
    const f32 product = 2.0f * focusEnd * (1.0f - focusEnd);
    const f32 k = std::fabs(product) < kTiny ? 0.0f : 1.0f / product;
    SetFragmentConstant(ctx, 0, invStart, focusStart, 0.0f, opacity);
    SetFragmentConstant(ctx, 1, k, focusEnd, 1.0f, opacity);
    SetFragmentConstant(ctx, 2, texture->GetWidth(), texture->GetHeight(), depth->GetWidth(), depth->GetHeight());
    // A zero near plane or depth range would send infinities to the
    // program, and every depth would blend as NaN: those terms are 0.
    const f32 range = farD - nearD, product2 = farD * nearD;
    // The first two terms turn a stored depth d into one over the distance, as 1 / near + d x
    // second term. With near 1 and far 100 they are 1 and -0.99: d = 0 gives 1, and d = 1 gives
    // 0.01, which is 1 / 100.
    SetFragmentConstant(ctx, 3, nearD != 0.0f ? 1.0f / nearD : 0.0f, product2 != 0.0f ? -range / product2 : 0.0f,
                        range != 0.0f ? 1.0f / range : 0.0f, 0.0f);
    d.Draw(texture, depth, blend, opacity);
    return true;
}

bool GFXDevice::DrawSfxDistortion(const GFXTexture* texture, u32 blend, float opacity, float amount, float frequency,
                                  float tiling)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture)
        return false;
    SfxDraw d{*this, ctx};
    const bool texels = SfxTexels(*this, texture);
    if (!d.FragmentOnly(kFPDistortion + (texels ? 1 : 0)))
        return false;
    // The quad program paired with it passes normalised coordinates: the
    // wave pattern and the edge fade are worked out on them, and the texel
    // variant scales only its final sample by the texture size (c2).
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    SetVertexCustom(ctx, 1, 1.0f, 1.0f, 1.0f, 1.0f);
    // NaN tiling counts as the lowest.
    const f32 m = !(tiling > 0.1f) ? 0.1f : (tiling > 1000.0f ? 1000.0f : tiling);
    // One full turn per period: a frequency of 2 after a quarter of a second gives half a turn,
    // which is pi. Frequencies outside 0..10 are held at the ends.
    const f32 phase = GetTime() * ClampF(frequency, 0.0f, 10.0f) * 2.0f * Math::kPi;
    SetFragmentConstant(ctx, 0, m, m, phase, ClampF(amount, 0.0f, 1.0f));
    SetFragmentConstant(ctx, 1, 2.0f, -1.0f, 1.0f, 5.0f);
    SetFragmentConstant(ctx, 2, texture->GetWidth(), texture->GetHeight(), 0.0f, 0.0f);
    d.Draw(texture, nullptr, blend, opacity);
    return true;
}

// Takes no opacity: the blend is chosen as for 1, so the replace and alpha types draw unblended.
bool GFXDevice::DrawSfxVelocityBlur(const GFXTexture* texture, u32 blend, float factor, const GFXTexture* depth,
                                    const Matrix44& previousViewProj, const Matrix44& inverseViewProj)
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx || !texture || !depth)
        return false;
    SfxDraw d{*this, ctx};
    const u32 variant = (SfxTexels(*this, texture) ? 1 : 0) + (SfxTexels(*this, depth) ? 2 : 0);
    if (!d.FragmentOnly(kFPVelocityBlur + variant))
        return false;
    SetVertexCustom(ctx, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    SetVertexCustom(ctx, 1, 1.0f, 1.0f, 1.0f, 1.0f);
    SetFragmentConstant(ctx, 0, texture->GetWidth(), texture->GetHeight(), depth->GetWidth(), depth->GetHeight());
    SetFragmentConstant(ctx, 1, factor * 0.5f / 7.0f, 0.5f, 1.0f, 2.0f);
    // Each slot takes four consecutive elements. The previous matrix fills slots 2 to 5, with its
    // translation in slot 5, and the inverse one follows in slots 6 to 9.
    for (u32 i = 0; i < 4; ++i)
        SetFragmentConstant(ctx, 2 + i, previousViewProj[4 * i], previousViewProj[4 * i + 1],
                            previousViewProj[4 * i + 2], previousViewProj[4 * i + 3]);
    for (u32 i = 0; i < 4; ++i)
        SetFragmentConstant(ctx, 6 + i, inverseViewProj[4 * i], inverseViewProj[4 * i + 1],
                            inverseViewProj[4 * i + 2], inverseViewProj[4 * i + 3]);
    d.Draw(texture, depth, blend, 1.0f);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
