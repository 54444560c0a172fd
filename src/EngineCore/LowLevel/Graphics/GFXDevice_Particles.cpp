// Particles and polygon trails through the device's dynamic particle and
// trail buffers, drawn with the special program pair that doubles the
// texel's colour and multiplies it by the vertex colour (a grey of 128 shows
// the texture unchanged).
//
// Particles: six vertices per particle (two triangles); the texture
// coordinates of the particle buffer were written once when it was made, so
// only positions and colours are written here. Trails: two vertices per
// segment, texture coordinates included, one triangle strip per unbroken
// run of segments.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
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

const u32 kEffectVertexProgram = 4;    // position by the model-view-projection, colour and UV passed on
const u32 kEffectFragmentProgram = 49; // 2 x texel RGB x vertex colour
const u32 kParticleBufferMinimum = 4096;
const u32 kTrailBufferMinimum = 2048;
const u32 kVerticesPerParticle = 6;

void StorePosition(VB* vb, u32 i, const Vector3& p)
{
    if (u8* c = vb->GetLockedComponent(i, VB::kComponentPosition))
    {
        GFXFixedPoint::StoreCoord(c, p.x, vb->IsFixedPoint());
        GFXFixedPoint::StoreCoord(c + 4, p.y, vb->IsFixedPoint());
        GFXFixedPoint::StoreCoord(c + 8, p.z, vb->IsFixedPoint());
    }
}

void StoreUV(VB* vb, u32 i, f32 u, f32 v)
{
    if (u8* c = vb->GetLockedComponent(i, VB::kComponentTexCoord0))
    {
        GFXFixedPoint::StoreCoord(c, u, vb->IsFixedPoint());
        GFXFixedPoint::StoreCoord(c + 4, v, vb->IsFixedPoint());
    }
}

void StoreColor(VB* vb, u32 i, GFXColor color, bool blueFirst)
{
    if (u8* c = vb->GetLockedComponent(i, VB::kComponentColor))
    {
        c[0] = blueFirst ? color.GetB() : color.GetR();
        c[1] = color.GetG();
        c[2] = blueFirst ? color.GetR() : color.GetB();
        c[3] = color.GetA();
    }
}

// Stage 0 takes the texture, or the device's dummy texture without one.
void BindStage0(const GFXTexture* texture, const GFXTexture* dummy)
{
    if (Ctx* ctx = Ctx::GetCurrent())
        GFXDevicePass::BindStage0(*ctx, texture ? texture : dummy);
}

// The render states shared by the particle and trail brackets, each marked
// dirty only when it changes; the destination blend factor is set per draw.
void SetEffectRenderStates(Ctx* ctx, u32 colorSource)
{
    ctx->SetRenderState(Ctx::kRSFillMode, Ctx::kFillSolid);
    ctx->SetRenderState(Ctx::kRSDepthTest, 1);
    ctx->SetRenderState(Ctx::kRSLighting, 0);
    ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
    ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendSrcAlpha);
    ctx->SetRenderState(Ctx::kRSAlphaTest, 0);
    ctx->SetRenderStateF(Ctx::kRSAlphaRef, 0.0f);
    ctx->SetRenderState(Ctx::kRSCullEnable, 0);
    ctx->SetRenderState(Ctx::kRSFogEnable, 0);
    ctx->SetRenderState(Ctx::kRSColorSource, colorSource);
    ctx->SetRenderState(Ctx::kRSPolygonOffsetEnable, 0);
}

// The buffer as vertex and colour source, no index or tangent source, and
// the viewport, render state and streams set up for it.
void UseEffectBuffer(GFXDevice& device, VB* vb)
{
    device.SetIndexSource(nullptr);
    device.SetVertexSource(vb);
    device.SetColorSource(vb);
    device.SetTangentSource(nullptr);
    device.SetupViewport();
    device.SetupRS();
    device.SetupVPU_Streams();
}

} // namespace

// ---------------------------------------------------------------------------
// Particles

bool GFXDevice::DrawParticlesBegin()
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return false;
    ctx->Reset();
    if (!CheckParticleBuffer(kParticleBufferMinimum))
        return false;
    UseEffectBuffer(*this, m_aDynamicBuffers[kDynamicBufferParticle].pBuffer);

    SetEffectRenderStates(ctx, Ctx::kColorSourceConstant);
    if (!oCaps.bHasFixedFunctionPath && !SetupSpecialLinkedProgram(kEffectVertexProgram, kEffectFragmentProgram))
        return false;
    ctx->SetStageState(0, Ctx::kSSWrapU, Ctx::kWrapClamp);
    ctx->SetStageState(0, Ctx::kSSWrapV, Ctx::kWrapClamp);
    ctx->SetStageState(0, Ctx::kSSMagFilter, Ctx::kMagLinear);
    bParticleMode = true;
    return true;
}

bool GFXDevice::DrawParticles(const GFXParticle* particles, u32 count, GFXTexture* texture, bool additive,
                              bool objectSpace, float opacity, bool facingUp, bool rotating)
{
    if (!particles || !count)
        return true;
    Ctx* ctx = Ctx::GetCurrent();
    VB* vb = m_aDynamicBuffers[kDynamicBufferParticle].pBuffer;
    if (!ctx || !vb)
        return true;
    const u32 perBuffer = vb->GetVertexCount() / kVerticesPerParticle;
    const u32 n = count < perBuffer ? count : perBuffer;
    if (!n)
        return true;
    vb = BeginDynamicBatch(kDynamicBufferParticle, n * kVerticesPerParticle);
    if (!vb)
        return true;

    SetupRS_Matrices();
    BindStage0(texture, m_pDummyTexture);
    // Linear from the nearest mipmap level; a texture without mipmaps would
    // be incomplete (black) with a mipmap filter.
    const GFXTexture* sampled = texture ? texture : m_pDummyTexture;
    ctx->SetStageState(0, Ctx::kSSMinFilter,
                       sampled && sampled->GetMipLevelCount() > 1 ? Ctx::kMinLinearMipPoint : Ctx::kMinLinear);
    ctx->SetRenderState(Ctx::kRSBlendDst, additive ? Ctx::kBlendOne : Ctx::kBlendInvSrcAlpha);

    Vector3 A, B, C;
    if (facingUp)
    {
        A = Vector3(0.0f, 0.0f, 1.0f);
        B = Vector3(1.0f, 0.0f, 0.0f);
        C = Vector3(0.0f, 1.0f, 0.0f);
    }
    else
    {
        A = oInput.vEyeAxisX;
        B = oInput.vEyeAxisY;
        C = oInput.vEyeAxisZ;
    }
    if (objectSpace)
    {
        A = oInput.mModelInverse.TransformVector33(A);
        B = oInput.mModelInverse.TransformVector33(B);
        C = oInput.mModelInverse.TransformVector33(C);
    }
    const bool blueFirst = oCaps.bBlueFirstColors;
    for (u32 i = 0; i < n; ++i)
    {
        const GFXParticle& p = particles[i];
        Vector3 a = A, b = B;
        if (rotating)
        {
            const f32 theta = (f32)p.iAngle / 65535.0f * 6.2831855f;
            a.RotateAroundVector(C, theta);
            b.RotateAroundVector(C, theta);
        }
        const f32 s = p.fSize;
        const Vector3 corners[4] = {p.vPosition + (-a - b) * s, p.vPosition + (a - b) * s,
                                    p.vPosition + (a + b) * s, p.vPosition + (b - a) * s};
        static const u8 kOrder[kVerticesPerParticle] = {0, 1, 2, 3, 0, 2};
        GFXColor color = p.oColor;
        color.ScaleAF(opacity);
        for (u32 k = 0; k < kVerticesPerParticle; ++k)
        {
            const u32 v = i * kVerticesPerParticle + k;
            StorePosition(vb, v, corners[kOrder[k]]);
            StoreColor(vb, v, color, blueFirst);
        }
    }
    EndDynamicBatch(kDynamicBufferParticle, kPrimitiveTypeTriangleList);
    return true;
}

void GFXDevice::DrawParticlesEnd()
{
    SetVertexSource(nullptr);
    SetColorSource(nullptr);
    bParticleMode = false;
}

// ---------------------------------------------------------------------------
// Trails

bool GFXDevice::DrawTrailBegin()
{
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return false;
    ctx->Reset();
    if (!CheckTrailBuffer(kTrailBufferMinimum))
        return false;
    UseEffectBuffer(*this, m_aDynamicBuffers[kDynamicBufferTrail].pBuffer);

    SetEffectRenderStates(ctx, Ctx::kColorSourceMaterial);
    if (!oCaps.bHasFixedFunctionPath && !SetupSpecialLinkedProgram(kEffectVertexProgram, kEffectFragmentProgram))
        return false;
    ctx->SetStageState(0, Ctx::kSSWrapU, Ctx::kWrapClamp);
    ctx->SetStageState(0, Ctx::kSSWrapV, Ctx::kWrapRepeat);
    ctx->SetStageState(0, Ctx::kSSMagFilter, Ctx::kMagLinear);
    ctx->SetStageState(0, Ctx::kSSMinFilter, Ctx::kMinLinear);
    bTrailMode = true;
    return true;
}

bool GFXDevice::DrawTrail(const GFXPolygonTrailInstance* trail, float opacity)
{
    const GFXPolygonTrail* def = trail ? trail->GetPolygonTrail() : nullptr;
    const GFXPolygonTrailInstance::Segment* segments = trail ? trail->GetSegments() : nullptr;
    const u32 n = trail ? trail->GetSegmentCount() : 0;
    const u32 capacity = trail ? trail->GetCapacity() : 0;
    Ctx* ctx = Ctx::GetCurrent();
    if (!def || !segments || !n || !capacity || !ctx)
        return true;
    const u32 reserve = 2 * n + 2;
    // A ring longer than the buffer cannot be locked: it draws nothing.
    VB* vb = BeginDynamicBatch(kDynamicBufferTrail, reserve);
    if (!vb)
        return true;
    const u32 start = m_aDynamicBuffers[kDynamicBufferTrail].iFirstVertex;

    SetupRS_Matrices();
    BindStage0(def->GetTexture(), m_pDummyTexture);
    for (u32 s = 1; s < Ctx::kMaxStages; ++s)
        if (ctx->aStages[s].iTexture)
        {
            ctx->aStages[s].iTexture = 0;
            ctx->aStages[s].iDirty = 0xFFFFFFFFu;
        }
    ctx->SetRenderState(Ctx::kRSBlendDst, (def->GetTrailFlags() & GFXPolygonTrail::kFlagAdditiveBlending)
                                              ? Ctx::kBlendOne
                                              : Ctx::kBlendInvSrcAlpha);

    const f32 life = def->GetSegmentLifeTime();
    const f32 middle = (f32)def->GetSegmentMiddleTime() / 255.0f;
    const f32 spacing = def->GetSegmentEndSpacing();
    const GFXColor startColor = def->GetSegmentStartColor();
    const GFXColor middleColor = def->GetSegmentMiddleColor();
    const GFXColor endColor = def->GetSegmentEndColor();
    const bool wrapping = (def->GetTrailFlags() & GFXPolygonTrail::kFlagTextureWrapping) != 0;
    const bool blueFirst = oCaps.bBlueFirstColors;

    u32 written = 0;
    // Start and end vertex of each strip, in pairs.
    Array<u32, 0> strips;
    u32 stripStart = 0;
    auto writePair = [&](const GFXPolygonTrailInstance::Segment& seg, f32 along) {
        // A life of 0 (or a middle time of 255 below) would divide by zero
        // and give NaN widths and colours: such a segment is at its end.
        f32 w = life > 0.0f ? seg.fAge / life : 1.0f;
        if (!(w < 1.0f))
            w = 1.0f;
        GFXColor color;
        if (w < middle)
        {
            const f32 k = w / middle;
            color = middleColor * k + startColor * (1.0f - k);
        }
        else
        {
            const f32 k = middle < 1.0f ? (w - middle) / (1.0f - middle) : 1.0f;
            color = endColor * k + middleColor * (1.0f - k);
        }
        color.ScaleAF(opacity);
        const f32 pull = 0.5f - 0.5f * (1.0f - w + w * spacing);
        const Vector3 p0 = seg.vPoint0 + (seg.vPoint1 - seg.vPoint0) * pull;
        const Vector3 p1 = seg.vPoint1 + (seg.vPoint0 - seg.vPoint1) * pull;
        // Never past the locked 2n + 2 vertices (the seam pair is written
        // once per ribbon, so this holds the count the lock was made for).
        if (written + 2 > reserve)
            return;
        StorePosition(vb, written, p0);
        StoreUV(vb, written, 0.0f, along);
        StoreColor(vb, written, color, blueFirst);
        StorePosition(vb, written + 1, p1);
        StoreUV(vb, written + 1, 1.0f, along);
        StoreColor(vb, written + 1, color, blueFirst);
        written += 2;
    };
    auto closeStrip = [&]() {
        if (written > stripStart)
        {
            strips.Add(stripStart);
            strips.Add(written);
        }
        stripStart = written;
    };
    const u32 oldest = trail->GetOldestIndex();
    for (u32 rank = 0; rank < n; ++rank)
    {
        const u32 index = (oldest + rank) % capacity;
        const GFXPolygonTrailInstance::Segment& seg = segments[index];
        const f32 along = wrapping ? (f32)index / (f32)capacity : (f32)rank / (f32)n;
        writePair(seg, along);
        if (seg.iBreak)
        {
            closeStrip();
            continue;
        }
        // The ring wraps here and the ribbon goes on at index 0: run the
        // texture up to 1 on that segment before it starts again at 0.
        if (wrapping && index == capacity - 1 && rank + 1 < n)
            writePair(segments[0], 1.0f);
    }
    closeStrip();
    vb->Unlock();

    // Each strip is drawn from where the last one ended, and the batch
    // moves past it; a last strip of one pair is not drawn. With no more
    // than one pair written nothing is drawn and the batch stays.
    if (written <= 2)
        return true;
    DynamicBufferSlot& slot = m_aDynamicBuffers[kDynamicBufferTrail];
    iPrimitiveType = kPrimitiveTypeTriangleStrip;
    for (u32 i = 0; i + 1 < strips.GetCount(); i += 2)
    {
        if (i + 2 >= strips.GetCount() && strips[i + 1] - strips[i] <= 2)
            break;
        slot.iNextVertex = start + strips[i + 1];
        DrawPrimitives();
        slot.iFirstVertex = slot.iNextVertex;
    }
    return true;
}

void GFXDevice::DrawTrailEnd()
{
    SetVertexSource(nullptr);
    SetColorSource(nullptr);
    bTrailMode = false;
}

} // namespace EngineCore
} // namespace Halvane
