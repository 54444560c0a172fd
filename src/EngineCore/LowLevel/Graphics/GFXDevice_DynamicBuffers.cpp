// The device's dynamic geometry buffers (one per kind of streamed geometry,
// plus the static 2D quad), the batch reservation over them, and the
// front ends of the stream set-up and of DrawPrimitives.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXFixedPoint.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Keeps one growable vertex buffer per kind of streamed geometry and hands out ranges of it as
// batches. A caller first makes sure of the size with a Check or Create method, then calls
// BeginDynamicBatch, writes the locked vertices and calls EndDynamicBatch, which unlocks and draws
// them. The slot carries the state between those calls: iFirstVertex is where the current batch
// starts, iNextVertex where the next one may be appended. The static 2D quad lives outside the
// slots, in m_p2DQuadBuffer, and is written once when it is created.
typedef GFXVertexBuffer VB;

using GFXFixedPoint::StoreCoord;

// Writes u and v as two 4-byte values, in fixed point or float as the buffer demands. A vertex
// without a locked texture coordinate is skipped.
void StoreUV(VB* vb, u32 i, f32 u, f32 v)
{
    if (u8* p = vb->GetLockedComponent(i, VB::kComponentTexCoord0))
    {
        StoreCoord(p, u, vb->IsFixedPoint());
        StoreCoord(p + 4, v, vb->IsFixedPoint());
    }
}

// Same scheme as StoreUV, with z set to 0 because the quad is flat.
void StorePosition(VB* vb, u32 i, f32 x, f32 y)
{
    if (u8* p = vb->GetLockedComponent(i, VB::kComponentPosition))
    {
        StoreCoord(p, x, vb->IsFixedPoint());
        StoreCoord(p + 4, y, vb->IsFixedPoint());
        StoreCoord(p + 8, 0.0f, vb->IsFixedPoint());
    }
}

} // namespace

// Picks the layout from the kind and the device's capabilities. A kind outside the switch gets
// kVertexFormatNone.
u32 GFXDevice::GetDynamicBufferFormat(DynamicBuffer kind) const
{
    const bool reversed = oCaps.bReversedVertexLayouts;
    switch (kind)
    {
    case kDynamicBuffer2DRendering:
        return reversed ? VB::kVertexFormatT1V1 : VB::kVertexFormatV1T1;
    case kDynamicBufferSkinning:
        // Skinning departs from the other kinds: a device with reversed layouts still gets the
        // normal order here once it has multitexturing.
        return reversed && !oCaps.bMultitexture ? VB::kVertexFormatT1C1N1V1 : VB::kVertexFormatV1N1C1T2;
    case kDynamicBufferParticle:
    case kDynamicBufferTrail:
    case kDynamicBufferGrass:
    case kDynamicBuffer2DQuads:
        return reversed ? VB::kVertexFormatT1C1V1 : VB::kVertexFormatV1C1T1;
    case kDynamicBufferCurve:
        return reversed ? VB::kVertexFormatC1V1 : VB::kVertexFormatV1C1;
    default:
        return VB::kVertexFormatNone;
    }
}

// ---------------------------------------------------------------------------
// Creation, growth, destruction

bool GFXDevice::CreateDynamicBuffer(DynamicBuffer kind, u32 vertices)
{
    DynamicBufferSlot& slot = m_aDynamicBuffers[kind];
    // The old buffer goes first, so a failed creation leaves an empty slot with both positions at
    // 0, and CheckDynamicBuffer will try to create it again.
    DestroyDynamicBuffer(kind);
    VB* vb = nullptr;
    const bool made = VB::Create((VB::VertexFormat)GetDynamicBufferFormat(kind), VB::kUsageDynamic, vertices, &vb);
    if (!made)
    {
        // Not kept: the next begin operation tries again.
        if (vb)
            vb->Release();
        return false;
    }
    slot.pBuffer = vb;
    // Particle and grass quads have fixed corner coordinates, so these are written over the whole
    // buffer at creation.
    if (kind == kDynamicBufferParticle || kind == kDynamicBufferGrass)
        return InitQuadCorners(vb, 0, vertices);
    return true;
}

bool GFXDevice::CheckDynamicBuffer(DynamicBuffer kind, u32 vertices)
{
    DynamicBufferSlot& slot = m_aDynamicBuffers[kind];
    if (!slot.pBuffer)
        return CreateDynamicBuffer(kind, vertices);
    // Buffers grow here and never shrink: a request at or below the present count changes nothing.
    const u32 old = slot.pBuffer->GetVertexCount();
    if (old >= vertices)
        return true;
    if (!slot.pBuffer->Resize(vertices))
        return false;
    // Only the added tail is filled, which relies on Resize keeping the old vertices. Growing from
    // 600 to 1200 writes 600 vertices from index 600 on. The old count should be a whole number of
    // quads, or the corner pattern of the tail would be out of step with the quads.
    if (kind == kDynamicBufferParticle || kind == kDynamicBufferGrass)
        return InitQuadCorners(slot.pBuffer, old, vertices - old);
    return true;
}

// Gives up the slot's reference and rewinds both positions, so that a new buffer starts at vertex
// 0. An empty slot is accepted and also returns true.
bool GFXDevice::DestroyDynamicBuffer(DynamicBuffer kind)
{
    DynamicBufferSlot& slot = m_aDynamicBuffers[kind];
    if (slot.pBuffer)
        slot.pBuffer->Release();
    slot.pBuffer = nullptr;
    slot.iFirstVertex = 0;
    slot.iNextVertex = 0;
    return true;
}

// Destroy2DQuadBuffer frees the static unit quad, whereas kDynamicBuffer2DQuads is a slot of its
// own; it has no named wrapper and is destroyed directly.
void GFXDevice::DestroyDynamicBuffers()
{
    Destroy2DRenderingBuffer();
    Destroy2DQuadBuffer();
    DestroySkinningBuffer();
    DestroyParticleBuffer();
    DestroyTrailBuffer();
    DestroyGrassBuffer();
    DestroyCurveBuffer();
    DestroyDynamicBuffer(kDynamicBuffer2DQuads);
}

bool GFXDevice::Create2DRenderingBuffer(u32 n) { return CreateDynamicBuffer(kDynamicBuffer2DRendering, n); }
bool GFXDevice::CreateSkinningBuffer(u32 n) { return CreateDynamicBuffer(kDynamicBufferSkinning, n); }
bool GFXDevice::CreateParticleBuffer(u32 n) { return CreateDynamicBuffer(kDynamicBufferParticle, n); }
bool GFXDevice::CreateTrailBuffer(u32 n) { return CreateDynamicBuffer(kDynamicBufferTrail, n); }
bool GFXDevice::CreateGrassBuffer(u32 n) { return CreateDynamicBuffer(kDynamicBufferGrass, n); }
bool GFXDevice::CreateCurveBuffer(u32 n) { return CreateDynamicBuffer(kDynamicBufferCurve, n); }
bool GFXDevice::Check2DRenderingBuffer(u32 n) { return CheckDynamicBuffer(kDynamicBuffer2DRendering, n); }
bool GFXDevice::CheckSkinningBuffer(u32 n) { return CheckDynamicBuffer(kDynamicBufferSkinning, n); }
bool GFXDevice::CheckParticleBuffer(u32 n) { return CheckDynamicBuffer(kDynamicBufferParticle, n); }
bool GFXDevice::CheckTrailBuffer(u32 n) { return CheckDynamicBuffer(kDynamicBufferTrail, n); }
bool GFXDevice::CheckGrassBuffer(u32 n) { return CheckDynamicBuffer(kDynamicBufferGrass, n); }
bool GFXDevice::CheckCurveBuffer(u32 n) { return CheckDynamicBuffer(kDynamicBufferCurve, n); }
bool GFXDevice::Destroy2DRenderingBuffer() { return DestroyDynamicBuffer(kDynamicBuffer2DRendering); }
bool GFXDevice::DestroySkinningBuffer() { return DestroyDynamicBuffer(kDynamicBufferSkinning); }
bool GFXDevice::DestroyParticleBuffer() { return DestroyDynamicBuffer(kDynamicBufferParticle); }
bool GFXDevice::DestroyTrailBuffer() { return DestroyDynamicBuffer(kDynamicBufferTrail); }
bool GFXDevice::DestroyGrassBuffer() { return DestroyDynamicBuffer(kDynamicBufferGrass); }
bool GFXDevice::DestroyCurveBuffer() { return DestroyDynamicBuffer(kDynamicBufferCurve); }

bool GFXDevice::Create2DQuadBuffer()
{
    Destroy2DQuadBuffer();
    VB* vb = nullptr;
    // Shares the vertex format of the 2D rendering buffer, so both follow the same layout choice.
    if (!VB::Create((VB::VertexFormat)GetDynamicBufferFormat(kDynamicBuffer2DRendering), VB::kUsageStatic, 5, &vb))
    {
        if (vb)
            vb->Release();
        return false;
    }
    m_p2DQuadBuffer = vb;
    // A count of 0 locks everything from the start vertex on, here all five vertices.
    if (!vb->Lock(VB::kLockModeWrite, 0, 0, VB::kLockOptionNone))
        return true;
    // The unit quad; the fifth corner closes it on the first.
    static const f32 kCorners[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    for (u32 i = 0; i < 5; ++i)
    {
        StoreUV(vb, i, kCorners[i][0], kCorners[i][1]);
        StorePosition(vb, i, kCorners[i][0], kCorners[i][1]);
    }
    vb->Unlock();
    return true;
}

bool GFXDevice::Destroy2DQuadBuffer()
{
    if (m_p2DQuadBuffer)
        m_p2DQuadBuffer->Release();
    m_p2DQuadBuffer = nullptr;
    return true;
}

// Writes the corner coordinates of consecutive quads into the given range. The lock starts at
// first, while the vertex index passed to StoreUV counts from 0 within the locked range.
bool GFXDevice::InitQuadCorners(VB* vb, u32 first, u32 count)
{
    if (!vb || !vb->Lock(VB::kLockModeWrite, first, count, VB::kLockOptionNone))
        return false;
    const u32 perQuad = oCaps.bNativeQuads ? 4 : 6;
    // Without native quads the six entries form two triangles, 0-1-2 and 3-4-5, sharing the
    // diagonal from (0, 0) to (1, 1). With native quads the first four entries alone go round the
    // square.
    static const f32 kCorners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 1}};
    // Vertices beyond the last whole quad stay unwritten: 100 vertices at 6 per quad give 16 quads
    // and leave 4.
    const u32 quads = count / perQuad;
    for (u32 q = 0; q < quads; ++q)
        for (u32 c = 0; c < perQuad; ++c)
            StoreUV(vb, q * perQuad + c, kCorners[c][0], kCorners[c][1]);
    vb->Unlock();
    return true;
}

bool GFXDevice::InitParticleBufferRange(u32 first, u32 count)
{
    return InitQuadCorners(m_aDynamicBuffers[kDynamicBufferParticle].pBuffer, first, count);
}

bool GFXDevice::InitGrassBufferRange(u32 first, u32 count)
{
    return InitQuadCorners(m_aDynamicBuffers[kDynamicBufferGrass].pBuffer, first, count);
}

// ---------------------------------------------------------------------------
// Batches

GFXVertexBuffer* GFXDevice::BeginDynamicBatch(DynamicBuffer kind, u32 count)
{
    // A lock of no vertices takes the buffer's whole rest: a batch of none
    // would draw every stale vertex behind its start.
    if ((u32)kind >= kDynamicBufferCount || count == 0)
        return nullptr;
    DynamicBufferSlot& slot = m_aDynamicBuffers[kind];
    VB* vb = slot.pBuffer;
    if (!vb)
        return nullptr;
    // Append while the batch stays short of the last vertex; otherwise start
    // over from 0, discarding what the GPU may still draw from.
    u32 start = 0;
    VB::LockOption option = VB::kLockOptionDiscard;
    // The sum is widened to 64 bits so that it cannot wrap. The test is strict: with 512 vertices
    // and iNextVertex at 412, a batch of 100 reaches 512 and restarts at 0, while one of 99 is
    // appended.
    if ((u64)slot.iNextVertex + count < vb->GetVertexCount())
    {
        start = slot.iNextVertex;
        // This promise to the driver holds because the range begins where the last drawn batch
        // ended.
        option = VB::kLockOptionNoOverwrite;
    }
    // Curves overwrite the device copy in place.
    if (kind == kDynamicBufferCurve)
        option = VB::kLockOptionNone;
    // Kept for EndDynamicBatch, which works out the next free vertex from it.
    slot.iFirstVertex = start;
    if (!vb->Lock(VB::kLockModeWrite, start, count, option))
        return nullptr;
    return vb;
}

bool GFXDevice::EndDynamicBatch(DynamicBuffer kind, u32 primitiveType)
{
    if ((u32)kind >= kDynamicBufferCount)
        return false;
    DynamicBufferSlot& slot = m_aDynamicBuffers[kind];
    VB* vb = slot.pBuffer;
    // Refuses a call without a successful lock before it; the vertex size is tested too because it
    // divides below.
    if (!vb || !vb->GetLockedData() || !vb->GetVertexSize())
        return false;
    // The batch length comes from the locked bytes and so must be read before Unlock: 240 bytes at
    // 24 per vertex are 10 vertices. The whole locked range is drawn, so a caller has to fill
    // every vertex it reserved.
    const u32 count = vb->GetLockedSize() / vb->GetVertexSize();
    vb->Unlock();
    slot.iNextVertex = slot.iFirstVertex + count;
    // DrawPrimitives takes no arguments, so the type is handed over through this member.
    iPrimitiveType = primitiveType;
    return DrawPrimitives();
}

// ---------------------------------------------------------------------------
// Streams and primitives

// The stream table belongs to the device core: every selector fills it.
bool GFXDevice::SetupVPU_Streams()
{
    return SetupVPU_Streams_GLES();
}

// Draws with the two OpenGL ES drivers; another driver gets false, which EndDynamicBatch passes on
// after it has already advanced the slot.
bool GFXDevice::DrawPrimitives()
{
    if (eDriver == kDriverOpenGLES || eDriver == kDriverOpenGLES2)
        return DrawPrimitives_GLES();
    return false;
}

} // namespace EngineCore
} // namespace Halvane
