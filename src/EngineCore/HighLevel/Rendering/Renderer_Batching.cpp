// Geometry batching: runs of small static subsets that share a material are
// copied, already in world space, into shared dynamic buffers and drawn by
// the shape pass with one draw call and an identity model matrix.
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cmath>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

typedef GFXVertexBuffer VB;

const f32 kEpsilon = 0.000001f;

// A float component of a locked vertex, in either storage layout.
inline f32 LoadFloat(const u8* p, bool fixedPoint)
{
    if (fixedPoint)
    {
        i32 v;
        std::memcpy(&v, p, 4);
        return (f32)v * (1.0f / 65536.0f);
    }
    f32 v;
    std::memcpy(&v, p, 4);
    return v;
}

inline Vector3 LoadVector3(const u8* p, bool fixedPoint)
{
    return Vector3(LoadFloat(p, fixedPoint), LoadFloat(p + 4, fixedPoint), LoadFloat(p + 8, fixedPoint));
}

inline void StoreVector3(u8* p, const Vector3& v)
{
    std::memcpy(p, &v.x, 4);
    std::memcpy(p + 4, &v.y, 4);
    std::memcpy(p + 8, &v.z, 4);
}

bool IsUpper33Identity(const Matrix44& m)
{
    return m.m[0] == 1.0f && m.m[1] == 0.0f && m.m[2] == 0.0f && m.m[4] == 0.0f && m.m[5] == 1.0f &&
           m.m[6] == 0.0f && m.m[8] == 0.0f && m.m[9] == 0.0f && m.m[10] == 1.0f;
}

f32 Determinant33(const Matrix44& m)
{
    return m.m[0] * (m.m[5] * m.m[10] - m.m[6] * m.m[9]) - m.m[1] * (m.m[4] * m.m[10] - m.m[6] * m.m[8]) +
           m.m[2] * (m.m[4] * m.m[9] - m.m[5] * m.m[8]);
}

// The indices of a locked index buffer, read from its memory (2- or 4-byte
// indices; an index past the locked range reads 0xFFFFFFFF as the buffer's
// own accessor gives).
struct IndexReader
{
    const u8* pData = nullptr;
    u32 iCount = 0;
    u8 iSize = 0;

    explicit IndexReader(const GFXIndexBuffer* ib)
    {
        if (!ib || !ib->GetLockedData())
            return;
        iSize = ib->GetIndexSize();
        pData = ib->GetLockedData();
        iCount = iSize ? ib->GetLockedSize() / iSize : 0;
    }
    u32 operator[](u32 k) const { return k < iCount ? GFXIndexBuffer::ReadIndexAt(pData, iSize, k) : 0xFFFFFFFFu; }
};

// Writes n indices into the locked range of out: source[k] + base, or
// base + k without a source; 16-bit indices are truncated as the buffer's
// own accessor does.
void WriteIndices(GFXIndexBuffer* out, u32 n, const IndexReader* source, u32 base)
{
    u8* p = out->GetLockedData();
    const u8 size = out->GetIndexSize();
    if (!p || (size != 2 && size != 4) || (u64)n * size > out->GetLockedSize())
        return;
    if (size == 2)
    {
        u16* dst = reinterpret_cast<u16*>(p);
        if (source && source->iSize == 2 && n <= source->iCount)
        {
            const u8* src = source->pData;
            for (u32 k = 0; k < n; ++k)
            {
                u16 v;
                std::memcpy(&v, src + (size_t)k * 2, 2);
                dst[k] = (u16)(v + base);
            }
        }
        else
            for (u32 k = 0; k < n; ++k)
                dst[k] = (u16)((source ? (*source)[k] : k) + base);
    }
    else
        for (u32 k = 0; k < n; ++k)
            GFXIndexBuffer::WriteIndexAt(p, 4, k, (source ? (*source)[k] : k) + base);
}

// Where a component lies in a locked buffer: its first byte and the stride
// (null when the buffer has no such component).
struct ComponentView
{
    const u8* pFirst = nullptr;
    u32 iStride = 0;
    u32 iCount = 0; // vertices in the locked range

    ComponentView(const GFXVertexBuffer* vb, u32 component)
    {
        const i8 offset = vb->GetComponentOffset(component);
        iStride = vb->GetVertexSize();
        if (offset < 0 || !vb->GetLockedData() || !iStride)
            return;
        iCount = vb->GetLockedSize() / iStride;
        pFirst = vb->GetLockedData() + offset;
    }
    const u8* At(u32 i) const { return pFirst && i < iCount ? pFirst + (size_t)i * iStride : nullptr; }
};

// Copies count vertices of the locked source (vertex k, or the one named
// by index k of indices) into the locked range of out, positions and
// normals taken to world space by model.
void CopyVerticesToWorld(const GFXVertexBuffer* source, const GFXVertexBuffer* colorSource, GFXVertexBuffer* out,
                         u32 count, const IndexReader* indices, const Matrix44& model)
{
    const bool translateOnly = IsUpper33Identity(model);
    Vector3 translation(0.0f, 0.0f, 0.0f);
    if (std::fabs(model.m[15]) >= kEpsilon)
        translation = Vector3(model.m[12], model.m[13], model.m[14]) / model.m[15];
    const bool renormalize = !translateOnly && std::fabs(Determinant33(model) - 1.0f) >= kEpsilon;
    const bool fixedPoint = source->IsFixedPoint();

    const ComponentView pos(source, VB::kComponentPosition), nrm(source, VB::kComponentNormal),
        tex(source, VB::kComponentTexCoord0), color(colorSource, VB::kComponentColor);
    const u32 stride = out->GetVertexSize();
    u8* const data = out->GetLockedData();
    if (!data || !stride || (u64)count * stride > out->GetLockedSize())
        return;
    const i8 outPos = out->GetComponentOffset(VB::kComponentPosition);
    const i8 outNrm = out->GetComponentOffset(VB::kComponentNormal);
    const i8 outTex = out->GetComponentOffset(VB::kComponentTexCoord0);
    const i8 outColor = out->GetComponentOffset(VB::kComponentColor);
    const u32 sourceCount = source->GetVertexCount();

    u8* vertex = data;
    for (u32 k = 0; k < count; ++k, vertex += stride)
    {
        u32 s = k;
        if (indices)
        {
            s = (*indices)[k];
            if (s >= sourceCount)
                s = 0; // a bad index reads the first vertex, never past the buffer
        }
        const u8* p = pos.At(s);
        if (p && outPos >= 0)
        {
            const Vector3 v = LoadVector3(p, fixedPoint);
            StoreVector3(vertex + outPos, translateOnly ? v + translation : model.TransformVector34(v));
        }
        const u8* n = nrm.At(s);
        if (n && outNrm >= 0)
        {
            Vector3 v = LoadVector3(n, fixedPoint);
            if (!translateOnly)
            {
                v = model.TransformVector33(v);
                if (renormalize)
                {
                    const f32 len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                    if (len > 0.0f)
                        v = v / len;
                }
            }
            StoreVector3(vertex + outNrm, v);
        }
        const u8* t = tex.At(s);
        if (t && outTex >= 0)
        {
            const f32 uv[2] = {LoadFloat(t, fixedPoint), LoadFloat(t + 4, fixedPoint)};
            std::memcpy(vertex + outTex, uv, 8);
        }
        if (outColor >= 0)
        {
            if (const u8* c = color.At(s))
                std::memcpy(vertex + outColor, c, 4);
            else
                std::memset(vertex + outColor, 0xFF, 4);
        }
    }
}

} // namespace

u32 Renderer::GetBatchVertexFormat(u32 sourceFormat, bool colorStream)
{
    switch (sourceFormat)
    {
    case VB::kVertexFormatV1N1T1:
        return colorStream ? VB::kVertexFormatV1N1C1T1 : VB::kVertexFormatV1N1T1;
    case VB::kVertexFormatV1N1C1T1:
        return VB::kVertexFormatV1N1C1T1;
    case VB::kVertexFormatT1N1V1:
        return colorStream ? VB::kVertexFormatT1C1N1V1 : VB::kVertexFormatT1N1V1;
    case VB::kVertexFormatT1C1N1V1:
        return VB::kVertexFormatT1C1N1V1;
    default:
        return VB::kVertexFormatNone;
    }
}

bool Renderer::IsBatchableVertexFormat(u32 format)
{
    return format == VB::kVertexFormatV1N1T1 || format == VB::kVertexFormatV1N1C1T1 ||
           format == VB::kVertexFormatT1N1V1 || format == VB::kVertexFormatT1C1N1V1;
}

bool Renderer::CreateBatchingBuffers()
{
    if (!m_pBatchIB)
    {
        GFXIndexBuffer* ib = nullptr;
        if (GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageDynamic, m_iBatchIndexCapacity, &ib))
            m_pBatchIB = ib;
        else if (ib)
            ib->Release(); // indexed subsets are then expanded into the vertices
    }
    const bool packed = m_pDevice && m_pDevice->oCaps.bReversedVertexLayouts;
    const u32 formats[2] = {packed ? (u32)VB::kVertexFormatT1N1V1 : (u32)VB::kVertexFormatV1N1T1,
                            packed ? (u32)VB::kVertexFormatT1C1N1V1 : (u32)VB::kVertexFormatV1N1C1T1};
    for (u32 f : formats)
    {
        if (m_apBatchVB[f])
            continue;
        GFXVertexBuffer* vb = nullptr;
        if (VB::Create((VB::VertexFormat)f, VB::kUsageDynamic, m_iBatchVertexCapacity, &vb))
            m_apBatchVB[f] = vb;
        else if (vb)
            vb->Release(); // the shape pass draws that format's subsets one by one
    }
    return true;
}

void Renderer::DestroyBatchingBuffers()
{
    if (m_pBatchIB)
    {
        m_pBatchIB->Release();
        m_pBatchIB = nullptr;
    }
    for (GFXVertexBuffer*& vb : m_apBatchVB)
    {
        if (vb)
        {
            vb->Release();
            vb = nullptr;
        }
    }
    m_pCurrentBatchVB = nullptr;
    m_pCurrentBatchIB = nullptr;
}

void Renderer::ClearCurrentBatch()
{
    if (m_pCurrentBatchVB)
        m_pCurrentBatchVB->SetUsedVertexCount(0);
    if (m_pCurrentBatchIB)
        m_pCurrentBatchIB->SetUsedIndexCount(0);
    m_pCurrentBatchVB = nullptr;
    m_pCurrentBatchIB = nullptr;
}

bool Renderer::AddToCurrentBatch(GFXVertexBuffer* vb, GFXIndexBuffer* ib, GFXVertexBuffer* colors)
{
    if (!vb)
        return false;

    // 1. Open a batch in the buffer of the subset's layout.
    if (!m_pCurrentBatchVB)
    {
        const u32 format = GetBatchVertexFormat(vb->GetVertexFormat(), colors != nullptr);
        if (format == VB::kVertexFormatNone || !m_apBatchVB[format])
            return false;
        m_pCurrentBatchVB = m_apBatchVB[format];
        m_pCurrentBatchVB->SetUsedVertexCount(0);
        m_pCurrentBatchIB = ib ? m_pBatchIB : nullptr;
        if (m_pCurrentBatchIB)
            m_pCurrentBatchIB->SetUsedIndexCount(0);
    }
    GFXVertexBuffer* batchVB = m_pCurrentBatchVB;
    GFXIndexBuffer* batchIB = m_pCurrentBatchIB;
    const u32 vertexCapacity = batchVB->GetVertexCount();
    const u32 indexCapacity = batchIB ? batchIB->GetIndexCount() : 0;

    // 2-3. An indexed subset goes into a batch without indices one vertex per
    // index.
    const u32 base = batchVB->GetUsedVertexCount();
    const bool expand = ib && !batchIB;
    u32 count = expand ? ib->GetIndexCount() : vb->GetVertexCount();
    // Nothing is written past the capacity: what does not fit is dropped.
    if (base >= vertexCapacity)
        count = 0;
    else if (count > vertexCapacity - base)
        count = vertexCapacity - base;

    bool ibLocked = false;
    if (ib && (batchIB || expand))
        ibLocked = ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone);
    // The source indices, read straight from the locked memory.
    const IndexReader sourceIndices(ibLocked ? ib : nullptr);

    // 4. Indices, moved past the vertices already in the batch.
    if (batchIB)
    {
        const u32 first = batchIB->GetUsedIndexCount();
        u32 n = ib ? ib->GetIndexCount() : vb->GetVertexCount();
        if (ib && !ibLocked)
            n = 0;
        if (first >= indexCapacity)
            n = 0;
        else if (n > indexCapacity - first)
            n = indexCapacity - first;
        if (n && batchIB->Lock(GFXIndexBuffer::kLockModeWrite, first, n, GFXIndexBuffer::kLockOptionNoOverwrite))
        {
            WriteIndices(batchIB, n, ib ? &sourceIndices : nullptr, base);
            batchIB->Unlock(false);
            batchIB->SetUsedIndexCount(first + n);
        }
    }

    // 5. Vertices in world space.
    if (expand && !ibLocked)
        count = 0;
    const bool vbLocked = count && vb->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone);
    const bool colorsLocked =
        vbLocked && colors && colors != vb && colors->Lock(VB::kLockModeRead, 0, 0, VB::kLockOptionNone);
    if (vbLocked &&
        batchVB->Lock(VB::kLockModeWrite, base, count, base ? VB::kLockOptionNoOverwrite : VB::kLockOptionDiscard))
    {
        Matrix44 model;
        if (m_pDevice)
            m_pDevice->GetModelMatrix(&model);
        // Colours from the separate stream, else from the subset's own
        // vertices, else white.
        GFXVertexBuffer* colorSource = colors && (colors == vb || colorsLocked) ? colors : vb;
        CopyVerticesToWorld(vb, colorSource, batchVB, count, expand ? &sourceIndices : nullptr, model);
        batchVB->Unlock();
        // 6.
        batchVB->SetUsedVertexCount(base + count);
    }
    if (colorsLocked)
        colors->Unlock();
    if (vbLocked)
        vb->Unlock();
    if (ibLocked)
        ib->Unlock();

    // 7. Room left for one more subset of the largest batchable size?
    const u32 vertexReserve = m_iBatchMaxSubsetVertices * 8;
    const u32 indexReserve = m_iBatchIndexReserve * 8;
    const u32 usedIndices = batchIB ? batchIB->GetUsedIndexCount() : 0;
    return (u64)batchVB->GetUsedVertexCount() + vertexReserve < m_iBatchVertexCapacity &&
           (u64)usedIndices + indexReserve < m_iBatchIndexCapacity;
}

} // namespace EngineCore
} // namespace Halvane
