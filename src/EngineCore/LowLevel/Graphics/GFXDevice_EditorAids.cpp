// The editor's ground grid and point markers, drawn like shape curves:
// coloured vertices in the curve buffer with the curve programs, under the
// current model, view and projection matrices.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXDeviceContext Ctx;
typedef GFXVertexBuffer VB;

const u32 kCurveVertexProgram = 4;    // position and vertex colour
const u32 kCurveFragmentProgram = 51; // the colour as it comes
const u32 kMaxGridCells = 1024;
const u32 kGridColor = 0x808080FFu;

void PutVertex(VB* vb, u32 i, const Vector3& p, u32 color, bool blueFirst)
{
    if (u8* pos = vb->GetLockedComponent(i, VB::kComponentPosition))
    {
        const f32 xyz[3] = {p.x, p.y, p.z};
        std::memcpy(pos, xyz, sizeof(xyz));
    }
    if (u8* c = vb->GetLockedComponent(i, VB::kComponentColor))
    {
        const u8 r = (u8)(color >> 24), g = (u8)(color >> 16), b = (u8)(color >> 8);
        c[0] = blueFirst ? b : r;
        c[1] = g;
        c[2] = blueFirst ? r : b;
        c[3] = (u8)color;
    }
}

} // namespace

// Opens a batch of n vertices in the curve buffer with the curve programs
// bound; null when it cannot be drawn (the curve mode is then left).
static VB* BeginAidBatch(GFXDevice& device, u32 n)
{
    if (!device.DrawCurveBegin())
    {
        device.DrawCurveEnd();
        return nullptr;
    }
    Ctx* ctx = Ctx::GetCurrent();
    const GFXDevice::DynamicBufferSlot& slot = device.GetDynamicBuffer(GFXDevice::kDynamicBufferCurve);
    if (!ctx || (n > (slot.pBuffer ? slot.pBuffer->GetVertexCount() : 0) && !device.CheckCurveBuffer(n)))
    {
        device.DrawCurveEnd();
        return nullptr;
    }
    VB* buffer = device.GetDynamicBuffer(GFXDevice::kDynamicBufferCurve).pBuffer;
    device.SetVertexSource(buffer);
    device.SetColorSource(buffer);
    device.SetupVPU_Streams();
    device.SetupRS_Matrices();
    ctx->SetRenderState(Ctx::kRSBlendDst, Ctx::kBlendInvSrcAlpha);
    ctx->ApplyChanges();
    if (!device.oCaps.bHasFixedFunctionPath &&
        !device.SetupSpecialLinkedProgram(kCurveVertexProgram, kCurveFragmentProgram))
    {
        device.DrawCurveEnd();
        return nullptr;
    }
    VB* vb = device.BeginDynamicBatch(GFXDevice::kDynamicBufferCurve, n);
    if (!vb)
        device.DrawCurveEnd();
    return vb;
}

bool GFXDevice::DrawGrid(float cellSize, u32 cellCount, bool axes)
{
    if (pRecorder)
        pRecorder->Record(*this, "DrawGrid", cellCount);
    if (!(cellSize > 0.0f) || !std::isfinite(cellSize) || cellCount == 0)
        return false;
    if (cellCount > kMaxGridCells)
        cellCount = kMaxGridCells;
    const u32 lines = 2 * (cellCount + 1);
    VB* vb = BeginAidBatch(*this, 2 * lines);
    if (!vb)
        return false;
    const f32 half = 0.5f * cellSize * (f32)cellCount;
    const bool blueFirst = oCaps.bBlueFirstColors;
    u32 v = 0;
    for (u32 i = 0; i <= cellCount; ++i)
    {
        const f32 d = -half + cellSize * (f32)i;
        // The middle line of an even count passes through the origin.
        const bool middle = axes && 2 * i == cellCount;
        PutVertex(vb, v++, Vector3(-half, 0.0f, d), middle ? 0xFF0000FFu : kGridColor, blueFirst);
        PutVertex(vb, v++, Vector3(half, 0.0f, d), middle ? 0xFF0000FFu : kGridColor, blueFirst);
        PutVertex(vb, v++, Vector3(d, 0.0f, -half), middle ? 0x0000FFFFu : kGridColor, blueFirst);
        PutVertex(vb, v++, Vector3(d, 0.0f, half), middle ? 0x0000FFFFu : kGridColor, blueFirst);
    }
    EndDynamicBatch(kDynamicBufferCurve, kPrimitiveTypeLineList);
    DrawCurveEnd();
    return true;
}

bool GFXDevice::DrawPoints(const void* positions, u32 count, u32 stride, u32 color, float size)
{
    if (pRecorder)
        pRecorder->Record(*this, "DrawPoints", count);
    if (!positions || count == 0 || stride < 12 || !(size > 0.0f))
        return false;
    // A square of size pixels at eye distance w spans size x 2 w / (p11 x
    // viewport height) world units (p11 the projection's vertical scale).
    SetupViewport();
    const f32 height = aViewportSize[1];
    const f32 p11 = oInput.mProjection[5];
    if (!(height > 0.0f) || p11 == 0.0f)
        return false;
    const Matrix44 modelView = oInput.mModel * oInput.mView;
    // The camera's right and up axes in the model's space.
    Matrix44 inverse;
    if (!inverse.SetInverse(modelView))
        return false;
    const Vector3 right = inverse.TransformVector33(Vector3(1.0f, 0.0f, 0.0f)).GetNormalized();
    const Vector3 up = inverse.TransformVector33(Vector3(0.0f, 1.0f, 0.0f)).GetNormalized();

    const u32 perBatch = GetDynamicBufferCapacity(kDynamicBufferCurve) / 6;
    const u8* bytes = static_cast<const u8*>(positions);
    const bool blueFirst = oCaps.bBlueFirstColors;
    bool drawn = false;
    for (u32 first = 0; first < count; first += perBatch)
    {
        const u32 n = count - first < perBatch ? count - first : perBatch;
        VB* vb = BeginAidBatch(*this, 6 * n);
        if (!vb)
            return drawn;
        for (u32 i = 0; i < n; ++i)
        {
            f32 xyz[3];
            std::memcpy(xyz, bytes + (size_t)(first + i) * stride, sizeof(xyz));
            const Vector3 p(xyz[0], xyz[1], xyz[2]);
            const Vector3 eye = modelView.TransformVector34(p);
            const f32 w = fabsf(eye.z);
            const f32 h = 0.5f * size * 2.0f * w / (fabsf(p11) * height);
            const Vector3 a = p - right * h - up * h, b = p + right * h - up * h;
            const Vector3 c = p + right * h + up * h, d = p - right * h + up * h;
            const Vector3 corners[6] = {a, b, c, a, c, d};
            for (u32 k = 0; k < 6; ++k)
                PutVertex(vb, 6 * i + k, corners[k], color, blueFirst);
        }
        EndDynamicBatch(kDynamicBufferCurve, kPrimitiveTypeTriangleList);
        DrawCurveEnd();
        drawn = true;
    }
    return drawn;
}

} // namespace EngineCore
} // namespace Halvane
