// Shadow receivers and hardware occlusion queries.
//
// A receiver pass draws a mesh a second time over the picture with blending
// (zero, source colour), so the picture is multiplied by the pass's colour:
// 1 where lit, the shadow colour where a shadow map hides the surface from
// the light. The receiver programs (special fragment programs 30 to 43)
// compare against up to four split maps; the device only picks the program
// and fills its constants here. The GLES2 back end has neither those
// programs nor shadow maps nor occlusion queries: the renderer never comes
// here on it, and a recorder (GFXDeviceRecorder) stands in for the queries
// on a test device that reports them.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXCullingTree.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXDeviceContext Ctx;

// The first fragment custom register's semantic, and uFPLight0Dir's.
const u8 kSemanticFPCustom0 = 30;
const u8 kSemanticFPLight0Dir = 6;

void SetFragmentConstant(Ctx* ctx, u32 reg, u8 semantic, f32 x, f32 y, f32 z, f32 w)
{
    ctx->SetFragmentProgramConstant(reg, semantic, x, y, z, w);
}

void SetCustom(Ctx* ctx, u32 slot, f32 x, f32 y, f32 z, f32 w)
{
    SetFragmentConstant(ctx, slot, (u8)(kSemanticFPCustom0 + slot), x, y, z, w);
}

void BindStageTexture(Ctx* ctx, u32 stage, const GFXTexture* texture)
{
    if (stage >= Ctx::kMaxStages)
        return;
    Ctx::TextureStage& st = ctx->aStages[stage];
    const u32 handle = texture ? texture->GetDeviceHandle() : 0;
    const u8 pow2 = texture && texture->IsPowerOfTwo() ? 1 : 0;
    if (st.iTexture != handle || st.aExtra[0] != pow2)
    {
        st.iTexture = handle;
        st.aExtra[0] = pow2;
        st.iDirty |= 1u << Ctx::kSSExtra;
    }
    if (texture && ctx->iTextureStageCount < stage + 1)
        ctx->iTextureStageCount = stage + 1;
}

// Clamped, unmipmapped sampling of a map stage.
void SetMapSampling(Ctx* ctx, u32 stage, bool linear)
{
    ctx->SetStageState(stage, Ctx::kSSWrapU, Ctx::kWrapClamp);
    ctx->SetStageState(stage, Ctx::kSSWrapV, Ctx::kWrapClamp);
    ctx->SetStageState(stage, Ctx::kSSMinFilter, linear ? Ctx::kMinLinear : Ctx::kMinPoint);
    ctx->SetStageState(stage, Ctx::kSSMagFilter, linear ? Ctx::kMagLinear : Ctx::kMagPoint);
}

// Rows of a generation matrix into the stage: row r is column r of the
// matrix, so that the program computes the coordinate as the position times
// the matrix. The generation mode itself is the vertex configuration's.
void SetTexGenRows(Ctx* ctx, u32 stage, const Matrix44& m)
{
    if (stage >= Ctx::kMaxStages)
        return;
    Ctx::TextureStage& st = ctx->aStages[stage];
    for (u32 r = 0; r < 4; ++r)
    {
        st.aTexGen[r][0] = m.m[r];
        st.aTexGen[r][1] = m.m[4 + r];
        st.aTexGen[r][2] = m.m[8 + r];
        st.aTexGen[r][3] = m.m[12 + r];
    }
}

// Coordinate generation word of a stage that projects its map (eye-linear
// rows).
const u32 kTexGenEyeLinear = 36;

// The stage's colour (and, when asked, alpha) combiner: result to the
// current register, operation op on a1 and a2.
void SetStageCombiner(Ctx* ctx, u32 stage, bool alpha, u32 op, u32 a1, u32 a2)
{
    const u32 first = alpha ? Ctx::kSSAlphaResult : Ctx::kSSColorResult;
    ctx->SetStageState(stage, first, Ctx::kResultCurrent);
    ctx->SetStageState(stage, first + 1, op);
    ctx->SetStageState(stage, first + 2, a1);
    ctx->SetStageState(stage, first + 3, a2);
}

// A projected map that modulates what comes in: clamped, unmipmapped,
// linear, eye-linear coordinates, texel times the incoming colour.
void SetProjectedModulateStage(Ctx* ctx, u32 stage, bool alphaToo)
{
    SetMapSampling(ctx, stage, true);
    ctx->SetStageState(stage, Ctx::kSSTexGen, kTexGenEyeLinear);
    SetStageCombiner(ctx, stage, false, Ctx::kCombineModulate, Ctx::kArgTexture, Ctx::kArgPrevious);
    if (alphaToo)
        SetStageCombiner(ctx, stage, true, Ctx::kCombineModulate, Ctx::kArgTexture, Ctx::kArgPrevious);
}

f32 Determinant33(const Matrix44& m)
{
    return m.m[0] * (m.m[5] * m.m[10] - m.m[6] * m.m[9]) - m.m[1] * (m.m[4] * m.m[10] - m.m[6] * m.m[8]) +
           m.m[2] * (m.m[4] * m.m[9] - m.m[5] * m.m[8]);
}

} // namespace

// ---------------------------------------------------------------------------
// Occlusion queries

bool GFXDevice::CreateOcclusionQuery(u32& id)
{
    // No back end of this system has occlusion queries: only a recorder
    // answers, and the identifier is left untouched on failure.
    u32 made = 0;
    if (!pRecorder || !oCaps.bOcclusionQueries || !pRecorder->CreateOcclusionQuery(made) || made == 0)
        return false;
    id = made;
    pRecorder->Record(*this, "CreateOcclusionQuery", id);
    return true;
}

void GFXDevice::DestroyOcclusionQuery(u32 id)
{
    if (pRecorder)
        pRecorder->Record(*this, "DestroyOcclusionQuery", id);
}

bool GFXDevice::BeginOcclusionQuery(u32 id)
{
    if (!pRecorder || !oCaps.bOcclusionQueries || id == 0)
        return false;
    pRecorder->Record(*this, "BeginOcclusionQuery", id);
    return true;
}

void GFXDevice::EndOcclusionQuery(u32 id)
{
    if (pRecorder)
        pRecorder->Record(*this, "EndOcclusionQuery", id);
}

bool GFXDevice::CheckOcclusionQuery(u32 id, u32& samples)
{
    if (!pRecorder || !oCaps.bOcclusionQueries)
        return false;
    pRecorder->Record(*this, "CheckOcclusionQuery", id);
    return pRecorder->CheckOcclusionQuery(id, samples);
}

// ---------------------------------------------------------------------------
// Receiver programs

u32 GFXDevice::ChooseShadowProgram(u32 splits, u32 pcfSamples, float pcfOffset, bool pointLight,
                                   bool normalAttenuation)
{
    u32 number;
    switch (splits)
    {
    case 0:
        return 0;
    case 1:
        number = pointLight ? kShadowProgramOneSplitPoint : kShadowProgramOneSplit;
        break;
    case 2:
        number = kShadowProgramTwoSplits;
        break;
    case 3:
        number = kShadowProgramThreeSplits;
        break;
    default:
        // PCF exists only for four splits, and needs a usable offset.
        if (pcfOffset > 0.0000000001f && pcfSamples == 8)
            number = kShadowProgramFourSplitsPCF8;
        else if (pcfOffset > 0.0000000001f && pcfSamples == 4)
            number = kShadowProgramFourSplitsPCF4;
        else
            number = kShadowProgramFourSplits;
        break;
    }
    return normalAttenuation ? number + kShadowProgramNormalAttenuation : number;
}

u32 GFXDevice::GetShadowSplitsWithMap() const
{
    u32 n = 0;
    while (n < InputDatas::kShadowSplits &&
           (oInput.aShadowPBuffers[n] || oInput.aShadowDepthTextures[n] || oInput.aShadowColorTextures[n]))
        ++n;
    return n;
}

u32 GFXDevice::GetSpecialFragmentProgramDeviceID(u32 number) const
{
    const FragmentProgram* p = m_oSpecialFragmentPrograms.Get(number);
    return p && p->iShader > 0 ? (u32)p->iShader : 0;
}

// ---------------------------------------------------------------------------
// Receiver passes

namespace {

// The render states a receiver pass shares with the soft-shadow pass.
void SetReceiverRenderStates(GFXDevice& device, Ctx* ctx)
{
    const GFXDevice::InputDatas& in = device.oInput;
    ctx->SetRenderState(Ctx::kRSFillMode, Ctx::kFillSolid);
    ctx->SetRenderState(Ctx::kRSPolygonOffsetEnable, 1);
    ctx->SetRenderStateF(Ctx::kRSPolygonOffset, -1.0f);
    ctx->SetRenderState(Ctx::kRSCullEnable, 1);
    ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
    ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendZero);
    ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendSrcColor);
    ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
    ctx->SetRenderState(Ctx::kRSDepthWrite, 0);
    ctx->SetRenderState(Ctx::kRSFogEnable, 1);
    ctx->SetRenderState(Ctx::kRSFogColor, in.iFogColor);
    ctx->SetRenderStateF(Ctx::kRSFogDensity, in.fFogDensity);
    ctx->SetRenderState(Ctx::kRSEmissive, 0x000000FFu);
}

// Back faces culled, front faces for a mirrored model matrix.
void SetReceiverCulling(const Matrix44& model, Ctx* ctx)
{
    ctx->SetRenderState(Ctx::kRSCullFace, Determinant33(model) < 0.0f ? Ctx::kCullFront : Ctx::kCullBack);
}

} // namespace

bool GFXDevice::DrawShadowBegin()
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return false;
    ctx->Reset();
    SetupViewport();
    ctx->mProjection = oInput.mProjection;
    ctx->mView = oInput.mView;
    SetReceiverRenderStates(*this, ctx);
    for (u8 split = 0; split < InputDatas::kShadowSplits; ++split)
    {
        if (oInput.aShadowPBuffers[split])
            SetupShadowPBuffer(split, split);
        else if (oInput.aShadowDepthTextures[split])
            SetupShadowDepthTexture(split, split);
        else if (oInput.aShadowColorTextures[split])
            SetupShadowColorTexture(split, split);
        else
            break;
    }
    bDrawingShadows = true;
    bShadowMode = true;
    if (pRecorder)
        pRecorder->Record(*this, "DrawShadowBegin", GetShadowSplitsWithMap());
    return true;
}

bool GFXDevice::DrawShadow(bool generic, const Vector3* lightDirection, const Vector3* lightPosition, float range)
{
    iLastShadowProgram = 0;
    bLastShadowProgramBuilt = false;
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return true;
    ctx->mModel = oInput.mModel;

    const u32 splits = GetShadowSplitsWithMap();
    for (u32 i = 0; i < splits; ++i)
    {
        SetTexGenRows(ctx, i, oInput.aShadowMatrices[i]);
        oVPUConfig.aTexGen[i] = 3;
    }
    if (splits == 0 && !generic)
        return true;
    SetReceiverCulling(oInput.mModel, ctx);

    // Nothing to draw without a vertex source.
    if (!oInput.pVertexSource || !SetupVPU() || !SetupVPU2())
        return true;

    if (bUseFragmentPrograms && !generic)
    {
        const GFXTexture* map0 = oInput.aShadowDepthTextures[0] ? oInput.aShadowDepthTextures[0]
                                                                 : oInput.aShadowColorTextures[0];
        const f32 mapWidth = map0 && map0->GetWidth() ? (f32)map0->GetWidth() : 0.0f;
        const f32 offset = mapWidth > 0.0f ? oInput.fShadowPCFScale / mapWidth : 0.0f;
        const bool point = lightPosition && range > 0.0f;
        const bool attenuation = oInput.bShadowNormalAttenuation;
        u32 number = ChooseShadowProgram(splits, oInput.iShadowPCFSamples, offset, point, attenuation);

        // Constants first, so that they are in place whatever program the
        // build leaves us with.
        const GFXColor shade(oInput.iShadowAmbient);
        const f32 span = oInput.fShadowClipDistance - oInput.fShadowFadeDistance;
        const f32 inverse = span != 0.0f ? 1.0f / span : 0.0f;
        u32 slot = 0;
        SetCustom(ctx, slot++, shade.GetR() / 255.0f, shade.GetG() / 255.0f, shade.GetB() / 255.0f, 1.0f);
        if (splits == 1)
        {
            SetCustom(ctx, slot++, oInput.fShadowFadeDistance, inverse, 0.0f, 0.0f);
            if (point)
                SetCustom(ctx, slot++, lightPosition->x, lightPosition->y, lightPosition->z, range);
        }
        else
        {
            const f32* d = oInput.aShadowSplitDistances;
            SetCustom(ctx, slot++, d[0], d[1], d[2], d[3]);
            SetCustom(ctx, slot++, oInput.fShadowFadeDistance, inverse, 0.0f, 0.0f);
        }
        const u32 base = attenuation ? number - kShadowProgramNormalAttenuation : number;
        if (base == kShadowProgramFourSplitsPCF4 || base == kShadowProgramFourSplitsPCF8)
        {
            SetCustom(ctx, 3, offset, 2.0f, -1.0f, mapWidth > 0.0f ? 1.0f / mapWidth : 0.0f);
            SetCustom(ctx, 4, 1.0f, 1.0f, 0.0f, 0.0f);
            SetCustom(ctx, 5, -1.0f, 1.0f, 0.0f, 0.0f);
            slot = 6;
            if (base == kShadowProgramFourSplitsPCF8)
            {
                SetCustom(ctx, 6, 2.0f, 0.0f, 0.0f, 0.0f);
                SetCustom(ctx, 7, 0.0f, 2.0f, 0.0f, 0.0f);
                slot = 8;
            }
        }
        if (attenuation)
        {
            const Vector3 d = lightDirection ? -*lightDirection : Vector3(0.0f, 0.0f, 0.0f);
            SetFragmentConstant(ctx, slot, kSemanticFPLight0Dir, d.x, d.y, d.z, 0.0f);
        }

        iLastShadowProgram = number;
        if (pRecorder)
            pRecorder->Record(*this, "DrawShadow", number);
        bool built = CreateSpecialFragmentProgram(number);
        if (!built && base == kShadowProgramFourSplitsPCF8)
        {
            // Eight samples may not fit: four do the same with less.
            number -= kShadowProgramFourSplitsPCF8 - kShadowProgramFourSplitsPCF4;
            iLastShadowProgram = number;
            built = CreateSpecialFragmentProgram(number);
        }
        const u32 id = built ? GetSpecialFragmentProgramDeviceID(number) : 0;
        if (id != 0)
        {
            bLastShadowProgramBuilt = true;
            ctx->iFragmentShader = id;
            DrawPrimitives();
            PostDrawCleanup();
            return true;
        }
    }
    else if (pRecorder)
        pRecorder->Record(*this, "DrawShadow", 0);

    // The generic fragment program.
    ctx->iFragmentShader = 0;
    DrawPrimitives();
    PostDrawCleanup();
    return true;
}

bool GFXDevice::DrawShadowEnd()
{
    if (Ctx* ctx = Ctx::GetCurrent())
        for (u32 split = 0; split < InputDatas::kShadowSplits; ++split)
            if (oInput.aShadowDepthTextures[split] && !oInput.aShadowPBuffers[split])
                ctx->aStages[split].aExtra[1] = 0; // depth comparison off
    // A receiver that drew nothing (no vertex source) returned before its
    // draw's clean-up and left the generation modes of its splits set: the
    // next mesh would take its coordinates from the shadow rows.
    for (u32 i = 0; i < 4; ++i)
        oVPUConfig.aTexGen[i] = 0;
    bDrawingShadows = false;
    bShadowMode = false;
    if (pRecorder)
        pRecorder->Record(*this, "DrawShadowEnd", 0);
    return true;
}

bool GFXDevice::DrawSoftShadowBegin()
{
    GFXTexture* buffer = oInput.aShadowColorTextures[0];
    Ctx* ctx = Ctx::GetCurrent();
    if (!buffer || !ctx)
        return false;
    ctx->Reset();
    SetupViewport();
    ctx->mProjection = oInput.mProjection;
    ctx->mView = oInput.mView;

    // Clip space -1..1 onto the buffer: [0, 1] for a power-of-two buffer,
    // texels 0 to half the target's size otherwise.
    Matrix44 bias;
    if (buffer->IsPowerOfTwo())
    {
        bias.m[0] = 0.5f;
        bias.m[5] = 0.5f;
        bias.m[12] = 0.5f;
        bias.m[13] = 0.5f;
    }
    else
    {
        GFXRenderTarget* target = nullptr;
        GetRenderTarget(&target);
        const f32 qx = target ? target->GetWidth() * 0.25f : 0.0f;
        const f32 qy = target ? target->GetHeight() * 0.25f : 0.0f;
        bias.m[0] = qx;
        bias.m[5] = qy;
        bias.m[12] = qx;
        bias.m[13] = qy;
    }
    mSoftShadowTextureMatrix = bias * oInput.mProjection * oInput.mView;

    SetReceiverRenderStates(*this, ctx);
    BindStageTexture(ctx, 0, buffer);
    SetProjectedModulateStage(ctx, 0, false);
    for (u32 stage = 1; stage < Ctx::kMaxStages; ++stage)
        BindStageTexture(ctx, stage, nullptr);
    bDrawingShadows = true;
    bShadowMode = true;
    if (pRecorder)
        pRecorder->Record(*this, "DrawSoftShadowBegin", 0);
    return true;
}

bool GFXDevice::DrawSoftShadow()
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return true;
    ctx->mModel = oInput.mModel;
    SetTexGenRows(ctx, 0, mSoftShadowTextureMatrix * oInput.mModel);
    oVPUConfig.aTexGen[0] = 3;
    SetReceiverCulling(oInput.mModel, ctx);
    if (pRecorder)
        pRecorder->Record(*this, "DrawSoftShadow", 0);
    SetupVPU();
    ctx->iFragmentShader = 0;
    DrawPrimitives();
    PostDrawCleanup();
    return true;
}

bool GFXDevice::DrawSoftShadowEnd()
{
    bDrawingShadows = false;
    bShadowMode = false;
    if (pRecorder)
        pRecorder->Record(*this, "DrawSoftShadowEnd", 0);
    return true;
}

// ---------------------------------------------------------------------------
// Map stages

namespace {

// The current context when the split and the stage exist, else null.
Ctx* MapStageContext(u8 split, u32 stage)
{
    Ctx* ctx = Ctx::GetCurrent();
    return split < GFXDevice::InputDatas::kShadowSplits && stage < Ctx::kMaxStages ? ctx : nullptr;
}

} // namespace

bool GFXDevice::SetupShadowColorTexture(u8 split, u32 stage)
{
    Ctx* ctx = MapStageContext(split, stage);
    if (!ctx)
        return false;
    BindStageTexture(ctx, stage, oInput.aShadowColorTextures[split]);
    SetProjectedModulateStage(ctx, stage, true);
    // The stages after this one are emptied. Emptying every stage from 1 on
    // would take a later split's map off its own stage, and the earlier
    // splits' maps off theirs, while the receiver programs sample them all.
    for (u32 s = stage + 1; s < Ctx::kMaxStages; ++s)
        BindStageTexture(ctx, s, nullptr);
    return true;
}

bool GFXDevice::SetupShadowDepthTexture(u8 split, u32 stage)
{
    Ctx* ctx = MapStageContext(split, stage);
    if (!ctx)
        return false;
    BindStageTexture(ctx, stage, oInput.aShadowDepthTextures[split]);
    ctx->aStages[stage].aExtra[1] = 1; // depth comparison on
    SetMapSampling(ctx, stage, false);
    // The comparison result (1 lit, 0 hidden) goes on in the alpha.
    SetStageCombiner(ctx, stage, false, Ctx::kCombineSelectArg1, Ctx::kArgTexture, Ctx::kArgPrevious);
    SetStageCombiner(ctx, stage, true, Ctx::kCombineSelectArg1, Ctx::kArgTexture, Ctx::kArgPrevious);
    u32 used = stage + 1;
    const u32 units = oCaps.iTextureUnits < Ctx::kMaxStages ? oCaps.iTextureUnits : Ctx::kMaxStages;
    if (used < units && m_pDummyTexture)
    {
        // The next stage selects between white (lit) and the shadow colour,
        // the stage constant, by that result.
        BindStageTexture(ctx, used, m_pDummyTexture);
        ctx->SetRenderState(Ctx::kRSColor2D, oInput.iShadowAmbient);
        ctx->SetStageState(used, Ctx::kSSColorResult, Ctx::kResultCurrent);
        ctx->SetStageState(used, Ctx::kSSColorOp, Ctx::kCombineBlendByArg3Alpha);
        ctx->SetStageState(used, Ctx::kSSColorArg1, Ctx::kArgTexture);
        ctx->SetStageState(used, Ctx::kSSColorArg2, Ctx::kArgFactor);
        ctx->SetStageState(used, Ctx::kSSColorArg3, Ctx::kArgPrevious);
        ++used;
    }
    for (u32 s = used; s < Ctx::kMaxStages; ++s)
        BindStageTexture(ctx, s, nullptr);
    return true;
}

bool GFXDevice::SetupShadowPBuffer(u8 split, u32 stage)
{
    if (split >= InputDatas::kShadowSplits)
        return false;
    GFXPBuffer* buffer = oInput.aShadowPBuffers[split];
    const bool bound = buffer && buffer->BindColorToTexture();
    oInput.aShadowPBufferBound[split] = bound;
    if (!bound)
        return false;
    // The bound colour is on the stage: modulated as a colour map, with the
    // shadow colour as the stage constant.
    Ctx* ctx = MapStageContext(split, stage);
    if (!ctx)
        return false;
    SetProjectedModulateStage(ctx, stage, true);
    ctx->SetRenderState(Ctx::kRSColor2D, oInput.iShadowAmbient);
    for (u32 s = stage + 1; s < Ctx::kMaxStages; ++s)
        BindStageTexture(ctx, s, nullptr);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
