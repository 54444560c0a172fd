// Shape curves drawn as line strips through the curve buffer: positions as
// floats, a colour per vertex going from the start colour toward the end
// colour, with the special program pair that passes the vertex colour on.
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Streams one curve at a time into the shared curve buffer and draws it as a line strip.
// DrawCurveBegin has to come first: it creates or grows the buffer, binds it as vertex and colour
// source and sets the render states that hold from one curve to the next. DrawCurve then picks the
// blend, fills one locked batch with sampled positions and colours, and leaves the unlock and the
// draw to EndDynamicBatch. DrawCurveEnd clears the mode flag that DrawCurveBegin raised.
typedef GFXDeviceContext Ctx;
typedef GFXVertexBuffer VB;

const u32 kCurveBufferMinimum = 512;
const u32 kCurveVertexProgram = 4;    // position and vertex colour
const u32 kCurveFragmentProgram = 51; // the colour as it comes
const u32 kPrimitiveLineStrip = 4;

// A channel as a fraction of 255 back to a byte: x 255, truncated, clamped.
u8 ToByte(f32 fraction)
{
    const f32 v = fraction * 255.0f;
    // Written as a negated test so that NaN, which fails the comparison, also gives 0 and never
    // reaches the integer cast.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return (u8)(i32)v;
}

f32 Fraction(u8 byte)
{
    return (f32)byte / 255.0f;
}

} // namespace

bool GFXDevice::DrawCurveBegin()
{
    bCurveMode = true;
    // Must precede the read of the slot below, because the buffer may be created here. 512
    // vertices hold a smooth curve of up to 128 points: 4 x 127 + 1 = 509.
    if (!CheckCurveBuffer(kCurveBufferMinimum))
        return false;
    VB* vb = m_aDynamicBuffers[kDynamicBufferCurve].pBuffer;
    SetIndexSource(nullptr);
    SetVertexSource(vb);
    SetColorSource(vb);
    SetTangentSource(nullptr);
    fLineWidth = 1.0f;
    bInvertedCulling = false;
    SetupViewport();
    SetupRS();
    SetupVPU_Streams();

    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return true;
    for (u32 i = 0; i < Ctx::kMaxStages; ++i)
        if (ctx->aStages[i].iTexture)
        {
            ctx->aStages[i].iTexture = 0;
            ctx->aStages[i].iDirty = 0xFFFFFFFFu;
        }
    ctx->SetRenderState(Ctx::kRSDepthTest, 1);
    ctx->SetRenderState(Ctx::kRSLighting, 0);
    ctx->SetRenderState(Ctx::kRSBlendEnable, 1);
    ctx->SetRenderState(Ctx::kRSBlendSrc, Ctx::kBlendSrcAlpha);
    ctx->SetRenderState(Ctx::kRSCullEnable, 0);
    ctx->SetRenderState(Ctx::kRSFogEnable, 0);
    return true;
}

bool GFXDevice::DrawCurve(const GFXCurve& curve, bool additive, float fade)
{
    const Curve3& points = curve.GetCurve();
    const u32 p = points.GetPointCount();
    const GFXColor start = curve.GetStartColor();
    const GFXColor end = curve.GetEndColor();
    // One point makes no line, and two fully transparent ends would add nothing.
    if (p < 2 || (start.GetA() == 0 && end.GetA() == 0))
        return true;
    Ctx* ctx = Ctx::GetCurrent();
    if (!ctx)
        return true;
    SetupRS_Matrices();
    // Set per curve, since additive and blended curves can follow each other within one
    // DrawCurveBegin.
    ctx->SetRenderState(Ctx::kRSBlendDst, additive ? Ctx::kBlendOne : Ctx::kBlendInvSrcAlpha);
    ctx->ApplyChanges();

    const u8 type = points.GetType();
    if (type > Curve3::kTypeCatmullRom)
        return true;
    // A polyline takes one vertex per control point. The other types take four per span plus the
    // closing one, so 3 points give 4 x 2 + 1 = 9 vertices.
    const u32 n = type == Curve3::kTypePolyLine ? p : 4 * (p - 1) + 1;

    if (!oCaps.bHasFixedFunctionPath && !SetupSpecialLinkedProgram(kCurveVertexProgram, kCurveFragmentProgram))
        return true;
    // A curve longer than the buffer cannot be locked: it draws nothing.
    VB* vb = BeginDynamicBatch(kDynamicBufferCurve, n);
    if (!vb)
        return true;

    const f32 s[4] = {Fraction(start.GetR()), Fraction(start.GetG()), Fraction(start.GetB()), Fraction(start.GetA())};
    const f32 e[4] = {Fraction(end.GetR()), Fraction(end.GetG()), Fraction(end.GetB()), Fraction(end.GetA())};
    const bool blueFirst = oCaps.bBlueFirstColors;
    for (u32 i = 0; i < n; ++i)
    {
        // Runs from 0 to (n - 1) / n, so the first vertex has exactly the start colour's RGB and
        // the last of nine stands at 8/9.
        const f32 t = (f32)i / (f32)n;
        const Vector3 v = type == Curve3::kTypePolyLine ? points.GetPointAt(i) : points.Evaluate(t);
        if (u8* pos = vb->GetLockedComponent(i, VB::kComponentPosition))
        {
            const f32 xyz[3] = {v.x, v.y, v.z};
            std::memcpy(pos, xyz, sizeof(xyz));
        }
        if (u8* c = vb->GetLockedComponent(i, VB::kComponentColor))
        {
            const u8 r = ToByte(s[0] + (e[0] - s[0]) * t);
            const u8 g = ToByte(s[1] + (e[1] - s[1]) * t);
            const u8 b = ToByte(s[2] + (e[2] - s[2]) * t);
            c[0] = blueFirst ? b : r;
            c[1] = g;
            c[2] = blueFirst ? r : b;
            c[3] = ToByte(s[3] + (e[3] - s[3]) * t * fade);
        }
    }
    EndDynamicBatch(kDynamicBufferCurve, kPrimitiveLineStrip);
    return true;
}

// Clears the mode flag alone; the render states set by DrawCurveBegin stay in the context.
bool GFXDevice::DrawCurveEnd()
{
    bCurveMode = false;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
