// The GLES body of the vertex-stream set-up and of DrawPrimitives: the
// current sources bound as attribute streams of the current context, and
// the current batch or source drawn with the context's program.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <GLES2/gl2.h>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXVertexBuffer VB;
typedef GFXDeviceContext Ctx;

// Points a context stream at one component of vb: its device buffer, or its
// system copy when it has none. False (stream left empty) when vb lacks the
// component or has no vertices.
// firstVertex shifts the stream so that vertex 0 of a draw reads that vertex
// (the current batch of a dynamic buffer).
bool BindStream(Ctx* ctx, u32 stream, const VB* vb, u32 component, u32 firstVertex = 0)
{
    const i8 offset = vb ? vb->GetComponentOffset(component) : (i8)-1;
    if (offset < 0 || (!vb->GetDeviceBuffer() && !vb->GetVertexData()))
        return false;
    const u32 base = firstVertex * vb->GetVertexSize();
    ctx->aStreamBuffers[stream] = vb->GetDeviceBuffer();
    ctx->aStreamPointers[stream] = vb->GetDeviceBuffer() ? nullptr : vb->GetVertexData() + base;
    ctx->aStreamStrides[stream] = vb->GetVertexSize();
    ctx->aStreamOffsets[stream] = (u32)offset + (vb->GetDeviceBuffer() ? base : 0);
    if (vb->IsComponentFixedPoint(component))
        ctx->iFixedPointStreams |= 1u << stream;
    return true;
}

// On a device that takes fixed-point vertices, a source is switched to 16.16
// once and stays so. A format none of whose floats would be converted is left
// alone: the flag alone would make the dynamic writers store 16.16 values
// beside floats the conversion left in place.
void PrepareFixedPoint(VB* vb)
{
    if (vb && !vb->IsFixedPoint() && VB::HasFixedPointComponents(vb->GetVertexFormat()))
        vb->SetUseFixedPointValues(true);
}

bool MapPrimitiveType(u32 type, GLenum& mode)
{
    static const GLenum kModes[5] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN, GL_LINES, GL_LINE_STRIP};
    if (type >= 5)
        return false;
    mode = kModes[type];
    return true;
}

} // namespace

bool GFXDevice::SetupVPU_Streams_GLES()
{
    Ctx* ctx = Ctx::GetCurrent();
    // No current context (the device not started): no table to fill.
    if (!ctx)
        return false;
    for (u32 s = 0; s < Ctx::kStreamCount; ++s)
    {
        ctx->aStreamBuffers[s] = 0;
        ctx->aStreamPointers[s] = nullptr;
        ctx->aStreamStrides[s] = 0;
        ctx->aStreamOffsets[s] = 0;
    }
    ctx->iFixedPointStreams = 0;
    VB* vs = oInput.pVertexSource;
    if (!vs)
    {
        ctx->SetRenderState(Ctx::kRSVertexColor, 0);
        return true;
    }
    const bool fixedPoint = oCaps.bFixedPointVertices;
    if (fixedPoint)
        PrepareFixedPoint(vs);
    // After CPU skinning the blended vertices (positions, normals, first
    // texture set) come from the skinning buffer's batch.
    const DynamicBufferSlot& skin = m_aDynamicBuffers[kDynamicBufferSkinning];
    const bool skinned = bCPUSkinned && bSkinnedSource && !bGPUSkinning && skin.pBuffer;
    const VB* blended = skinned ? skin.pBuffer : vs;
    const u32 base = skinned ? skin.iFirstVertex : 0;
    BindStream(ctx, Ctx::kStreamPosition, blended, VB::kComponentPosition, base);
    BindStream(ctx, Ctx::kStreamNormal, blended, VB::kComponentNormal, base);
    BindStream(ctx, Ctx::kStreamTexCoord0, blended, VB::kComponentTexCoord0, base);
    // The skinning buffer holds no second set: none is streamed then. The
    // Direct3D selector leaves it out as well when it holds the light-map
    // coordinates and no third set follows.
    const bool lightMapOnly = eDriver == kDriverDirect3D && !vs->HasComponent(VB::kComponentTexCoord2) &&
                              vs->GetLightMapTexCoordSet() == 1;
    if (!skinned && !lightMapOnly)
        BindStream(ctx, Ctx::kStreamTexCoord1, vs, VB::kComponentTexCoord1);
    if (bGPUSkinning)
    {
        BindStream(ctx, Ctx::kStreamWeights, blended, VB::kComponentSkinWeights, base);
        BindStream(ctx, Ctx::kStreamIndices, blended, VB::kComponentSkinIndices, base);
    }

    if (bUseFragmentPrograms)
        BindStream(ctx, Ctx::kStreamTangent, oInput.pTangentSource, VB::kComponentTangent);

    const GFXMaterial* material = oInput.pMaterial;
    const u32 flags = material ? material->GetFlags() : 0;
    const bool preLit = (flags & GFXMaterial::kFlagPreLightingReceiver) != 0;
    VB* lm = oInput.pLightMapSource;
    if (lm && oInput.pLightMap && preLit && (flags & GFXMaterial::kFlagPreLightingType2) && !bAdditionalPass)
    {
        const u32 set = lm->GetLightMapTexCoordSet();
        // Sets 0 to 2 are texture coordinates; any other names no component.
        if (set <= 2)
        {
            if (fixedPoint)
                PrepareFixedPoint(lm);
            BindStream(ctx, Ctx::kStreamLightMap, lm, VB::kComponentTexCoord0 + set);
        }
    }

    const VB* cs = oInput.pColorSource;
    bool colours = cs && cs->HasComponent(VB::kComponentColor);
    // Without vertex programs, later light passes take none, and a material
    // of effect type 3 only when it is pre-lit.
    if (!bUseVertexPrograms &&
        (bAdditionalPass || (material && material->GetTextureEffectType() == 3 && !preLit)))
        colours = false;
    if (colours)
        colours = BindStream(ctx, Ctx::kStreamColor, cs, VB::kComponentColor);
    ctx->SetRenderState(Ctx::kRSVertexColor, colours ? 1 : 0);
    bVertexColorStreamBound = colours;
    return true;
}

bool GFXDevice::DrawPrimitives_GLES()
{
    Ctx* ctx = Ctx::GetCurrent();
    // No current context (the device not started): nothing to draw with.
    if (!ctx)
        return false;
    ctx->ApplyChanges();
    const VB* vs = oInput.pVertexSource;
    if (!vs)
        return false;
    GLenum mode = GL_TRIANGLES;
    if (!MapPrimitiveType(iPrimitiveType, mode))
    {
        Log::Warning(LogCategory::kRendering, "Unknown Primitive Type");
        return false;
    }

    if (const GFXIndexBuffer* ib = oInput.pIndexSource)
    {
        if (ib->GetIndexSize() != 2)
        {
            Log::Warning(LogCategory::kRendering, "Bad Index Size");
            return false;
        }
        // Never more indices than the storage holds: GL would read past it.
        u32 count = ib->GetUsedIndexCount();
        if (count > ib->GetIndexCount())
            count = ib->GetIndexCount();
        // A static buffer knows its highest index (a dynamic one keeps
        // 0xFFFFFFFF, unknown): one past the vertex source would make GL read
        // outside it.
        if (ib->GetHighestIndex() != 0xFFFFFFFFu && ib->GetHighestIndex() >= vs->GetVertexCount())
            return false;
        if (ib->GetDeviceBuffer())
            ctx->DrawIndexedPrimitiveBuffer(mode, 0, count, GL_UNSIGNED_SHORT, ib->GetDeviceBuffer());
        else if (ib->GetIndexData())
            ctx->DrawIndexedPrimitivePointer(mode, 0, count, GL_UNSIGNED_SHORT, ib->GetIndexData());
        return true;
    }

    u32 first = 0, count = vs->GetUsedVertexCount();
    const DynamicBufferSlot* batch = nullptr;
    if (b2DMode && vs == m_aDynamicBuffers[kDynamicBuffer2DRendering].pBuffer)
        batch = &m_aDynamicBuffers[kDynamicBuffer2DRendering];
    else if (b2DMode && vs == m_aDynamicBuffers[kDynamicBuffer2DQuads].pBuffer)
        batch = &m_aDynamicBuffers[kDynamicBuffer2DQuads];
    else if (bParticleMode)
        batch = &m_aDynamicBuffers[kDynamicBufferParticle];
    else if (bTrailMode)
        batch = &m_aDynamicBuffers[kDynamicBufferTrail];
    else if (bGrassMode)
        batch = &m_aDynamicBuffers[kDynamicBufferGrass];
    else if (bCurveMode)
        batch = &m_aDynamicBuffers[kDynamicBufferCurve];
    if (batch)
    {
        first = batch->iFirstVertex;
        count = batch->iNextVertex > first ? batch->iNextVertex - first : 0;
    }
    // The streams read the vertex source: a range past its storage would
    // make GL read beyond it, so the range stays inside.
    const u32 total = vs->GetVertexCount();
    if (first > total)
        first = total;
    if (count > total - first)
        count = total - first;
    ctx->DrawPrimitive(mode, first, count);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
