// Grass blades of terrain vegetation through the device's dynamic grass
// buffer: one textured quad per anchor, standing on its base at the anchor's
// origin, alpha-tested and blended by alpha, both faces shown. The buffer's
// texture coordinates were written once when it was made (v 0 at the base,
// 1 at the tip), so only positions and colours are written here, batch by
// batch.
//
// The wind sways the blades in the wind vertex program on a device with
// vertex programs, and on the CPU (the tips only) on a device without.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXEntityAnchor.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXDevicePass.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXFixedPoint.h"

#include <cmath>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXDeviceContext Ctx;
typedef GFXVertexBuffer VB;

const u32 kGrassBufferMinimum = 1024;
const u32 kWindVertexProgram = 0;
// The wind constants go out as the custom vertex constants 0 to 2, the
// names the wind program reads: a register of semantic 0 reaches no GLES2
// uniform, so the GPU wind would stay 0 and the grass would stand still.
const u8 kSemanticVPCustom0 = 65;
const u32 kStillVertexProgram = 4; // position by the model-view-projection, colour and UV passed on
const u32 kPrimitiveTypeQuads = 5;

// Stage 0 minification and magnification codes by filtering mode.
struct Filtering
{
    u32 iMin, iMag;
};
const Filtering kFilterings[5] = {{Ctx::kMinPointMipPoint, Ctx::kMagPoint},
                                  {Ctx::kMinLinearMipPoint, Ctx::kMagLinear},
                                  {Ctx::kMinLinearMipLinear, Ctx::kMagLinear},
                                  {Ctx::kMinPoint, Ctx::kMagPoint},
                                  {Ctx::kMinLinear, Ctx::kMagLinear}};

// A mipmap filter on a texture of one level would sample an incomplete
// texture (black): its level-less equivalent instead.
u32 WithoutMipmaps(u32 code)
{
    switch (code)
    {
    case Ctx::kMinPointMipPoint:
    case Ctx::kMinPointMipLinear: return Ctx::kMinPoint;
    case Ctx::kMinLinearMipPoint:
    case Ctx::kMinLinearMipLinear: return Ctx::kMinLinear;
    default: return code;
    }
}

void StoreVertex(VB* vb, u32 i, const Vector3& p, const u8 color[4])
{
    if (u8* c = vb->GetLockedComponent(i, VB::kComponentPosition))
    {
        GFXFixedPoint::StoreCoord(c, p.x, vb->IsFixedPoint());
        GFXFixedPoint::StoreCoord(c + 4, p.y, vb->IsFixedPoint());
        GFXFixedPoint::StoreCoord(c + 8, p.z, vb->IsFixedPoint());
    }
    if (u8* c = vb->GetLockedComponent(i, VB::kComponentColor))
        for (u32 k = 0; k < 4; ++k)
            c[k] = color[k];
}

// x x row 0 + y x row 1 + row 3 (the blade's corners lie in z = 0).
Vector3 Corner(const GFXEntityAnchor& a, f32 x, f32 y)
{
    return Vector3(x * a.aRows[0][0] + y * a.aRows[1][0] + a.aRows[3][0],
                   x * a.aRows[0][1] + y * a.aRows[1][1] + a.aRows[3][1],
                   x * a.aRows[0][2] + y * a.aRows[1][2] + a.aRows[3][2]);
}

} // namespace

bool GFXDevice::DrawGrassBegin()
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return false;
    ctx->Reset();
    if (!CheckGrassBuffer(kGrassBufferMinimum))
        return false;
    VB* vb = m_aDynamicBuffers[kDynamicBufferGrass].pBuffer;
    SetIndexSource(nullptr);
    SetVertexSource(vb);
    SetColorSource(vb);
    SetTangentSource(nullptr);
    SetupViewport();
    SetupRS();
    SetupVPU_Streams();

    ctx->SetRenderState(Ctx::kRSFillMode, Ctx::kFillSolid);
    ctx->SetRenderState(Ctx::kRSDepthTest, 1);
    ctx->SetRenderState(Ctx::kRSDepthWrite, 1);
    ctx->SetRenderState(Ctx::kRSLighting, 0);
    ctx->SetRenderState(Ctx::kRSAlphaTest, 1);
    ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
    ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendSrcAlpha);
    ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendInvSrcAlpha);
    ctx->SetRenderState(Ctx::kRSCullEnable, 0);
    ctx->SetRenderState(Ctx::kRSColorSource, Ctx::kColorSourceConstant);
    ctx->SetRenderState(Ctx::kRSNormalize, 0);
    ctx->SetRenderState(Ctx::kRSPolygonOffsetEnable, 0);
    // A programmable device draws only through a linked pair; the still
    // pair is the default, the wind pair replaces it where it builds. Only
    // the buffer can fail the bracket: without a pair the blades draw
    // nothing.
    if (!oCaps.bHasFixedFunctionPath)
        SetupSpecialLinkedProgram(kStillVertexProgram, kGrassFragmentProgram);

    ctx->SetStageState(0, Ctx::kSSWrapU, Ctx::kWrapClamp);
    ctx->SetStageState(0, Ctx::kSSWrapV, Ctx::kWrapClamp);
    ctx->SetStageState(0, Ctx::kSSMinFilter, Ctx::kMinLinearMipPoint);
    ctx->SetStageState(0, Ctx::kSSMagFilter, Ctx::kMagLinear);
    ctx->SetStageState(0, Ctx::kSSTexGen, Ctx::kTexGenNone);
    ctx->SetStageState(0, Ctx::kSSTextureMatrix, 0);
    bGrassMode = true;
    return true;
}

bool GFXDevice::DrawGrass(const GFXEntityAnchor* anchors, u32 count, GFXTexture* texture, float alphaReference,
                          float windAmplitude, float windSpeed, u8 filteringMode)
{
    if (!anchors || !count)
        return true;
    Ctx* ctx = Ctx::GetCurrent();
    // Outside a bracket the draw would not take the grass buffer's range but
    // the whole current vertex source, whatever it holds.
    VB* vb = m_aDynamicBuffers[kDynamicBufferGrass].pBuffer;
    if (!ctx || !vb || !bGrassMode)
        return true;

    // Stage 0: the texture and its sampling. Without one the white dummy
    // texture stands in: a stage with no texture samples black, and the
    // blades would show black instead of their colour.
    const GFXTexture* sampled = texture ? texture : m_pDummyTexture;
    GFXDevicePass::BindStage0(*ctx, sampled);
    Ctx::TextureStage& st = ctx->aStages[0];
    ctx->SetRenderStateF(Ctx::kRSAlphaRef, alphaReference);
    if (filteringMode < 5)
    {
        ctx->SetStageState(0, Ctx::kSSMinFilter, kFilterings[filteringMode].iMin);
        ctx->SetStageState(0, Ctx::kSSMagFilter, kFilterings[filteringMode].iMag);
    }
    if (!sampled || sampled->GetMipLevelCount() <= 1)
        ctx->SetStageState(0, Ctx::kSSMinFilter, WithoutMipmaps(st.aStates[Ctx::kSSMinFilter]));
    // The alpha reference reaches the fragment program through register 0.
    ctx->SetFragmentProgramConstant(0, 3, alphaReference, 0.0f, 0.0f, 0.0f);

    const f32 phase = windSpeed * GetTime();
    const bool wind = windAmplitude > 0.0f;
    const bool gpuWind = wind && bUseVertexPrograms;
    const bool cpuWind = wind && !bUseVertexPrograms;
    const u32 perQuad = oCaps.bNativeQuads ? 4 : 6;
    const u32 primitive = oCaps.bNativeQuads ? kPrimitiveTypeQuads : (u32)kPrimitiveTypeTriangleList;
    static const u8 kOrder[6] = {0, 1, 2, 3, 0, 2};
    const bool blueFirst = oCaps.bBlueFirstColors;
    const u32 perBatch = vb->GetVertexCount() / perQuad;
    if (!perBatch)
        return true;

    // The wind pair where it builds, else the still pair (a draw after a
    // windy one must not keep the wind program).
    const bool windProgram = gpuWind && CreateSpecialVertexProgram(kWindVertexProgram) &&
                             SetupSpecialLinkedProgram(kWindVertexProgram, kGrassFragmentProgram);
    if (!windProgram && !oCaps.bHasFixedFunctionPath)
        SetupSpecialLinkedProgram(kStillVertexProgram, kGrassFragmentProgram);
    SetupRS_Matrices();
    u32 first = 0;
    while (first < count)
    {
        const u32 remaining = count - first;
        const u32 q = remaining < perBatch ? remaining : perBatch;
        VB* locked = BeginDynamicBatch(kDynamicBufferGrass, q * perQuad);
        if (!locked)
        {
            // A failed lock skips this batch only.
            first += q;
            continue;
        }
        for (u32 i = 0; i < q; ++i)
        {
            const GFXEntityAnchor& a = anchors[first + i];
            Vector3 c[4] = {Corner(a, -0.5f, 0.0f), Corner(a, 0.5f, 0.0f), Corner(a, 0.5f, 1.0f),
                            Corner(a, -0.5f, 1.0f)};
            if (cpuWind)
            {
                const f32 d2 = cosf(c[2].x + phase) * sinf(c[2].z + phase) * windAmplitude;
                const f32 d3 = sinf(c[3].x + phase) * cosf(c[3].z + phase) * windAmplitude;
                c[2] = c[2] + Vector3(d2, d2, d2);
                c[3] = c[3] + Vector3(d3, d3, d3);
            }
            const GFXColor color = a.oColor;
            const u8 bytes[4] = {blueFirst ? color.GetB() : color.GetR(), color.GetG(),
                                 blueFirst ? color.GetR() : color.GetB(), color.GetA()};
            for (u32 k = 0; k < perQuad; ++k)
                StoreVertex(locked, i * perQuad + k, c[kOrder[k]], bytes);
        }
        if (windProgram)
        {
            ctx->SetVertexProgramConstant(0, kSemanticVPCustom0, phase, windAmplitude, 0.0f, 1.0f);
            ctx->SetVertexProgramConstant(1, kSemanticVPCustom0 + 1, 1.0f, -0.16161616f, 0.0083333f, -0.00019841f);
            ctx->SetVertexProgramConstant(2, kSemanticVPCustom0 + 2, -0.5f, 0.041666664f, -0.0013888889f,
                                          0.000024801588f);
        }
        EndDynamicBatch(kDynamicBufferGrass, primitive);
        first += q;
    }
    return true;
}

bool GFXDevice::DrawGrassEnd()
{
    SetVertexSource(nullptr);
    SetColorSource(nullptr);
    bGrassMode = false;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
