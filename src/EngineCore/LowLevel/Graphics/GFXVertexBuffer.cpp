#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kLeadWord = 0xFFFFFFFFu;
const u8 kBlockVersion = 1;

struct FormatRow
{
    u8 iSize;
    // position, normal, tex 0, tex 1, tex 2, colour, weights, joint indices, tangent
    i8 aOffsets[GFXVertexBuffer::kComponentCount];
};

const FormatRow kFormats[GFXVertexBuffer::kVertexFormatCount] = {
    {0, {-1, -1, -1, -1, -1, -1, -1, -1, -1}},  // 0: none
    {32, {0, 12, 24, -1, -1, -1, -1, -1, -1}},  // 1 V1N1T1
    {40, {0, 12, 24, -1, -1, -1, 32, 36, -1}},  // 2 V1N1T1S
    {4, {-1, -1, -1, -1, -1, 0, -1, -1, -1}},   // 3 C1
    {16, {-1, -1, -1, -1, -1, -1, -1, -1, 0}},  // 4 Tangent
    {16, {0, -1, -1, -1, -1, 12, -1, -1, -1}},  // 5 V1C1
    {24, {0, -1, 16, -1, -1, 12, -1, -1, -1}},  // 6 V1C1T1
    {8, {-1, -1, 0, -1, -1, -1, -1, -1, -1}},   // 7 T1
    {44, {0, 12, 28, 36, -1, 24, -1, -1, -1}},  // 8 V1N1C1T2
    {40, {0, 12, 24, 32, -1, -1, -1, -1, -1}},  // 9 V1N1T2
    {48, {0, 12, 24, 32, -1, -1, 40, 44, -1}},  // 10 V1N1T2S
    {52, {0, 12, 28, 36, 44, 24, -1, -1, -1}},  // 11 V1N1C1T3
    {44, {0, 12, 28, -1, -1, 24, 36, 40, -1}},  // 12 V1N1C1T1S
    {52, {0, 12, 28, 36, -1, 24, 44, 48, -1}},  // 13 V1N1C1T2S
    {60, {0, 12, 28, 36, 44, 24, 52, 56, -1}},  // 14 V1N1C1T3S
    {36, {0, 12, 28, -1, -1, 24, -1, -1, -1}},  // 15 V1N1C1T1
    {24, {12, -1, 0, -1, -1, 8, -1, -1, -1}},   // 16 T1C1V1
    {32, {20, 8, 0, -1, -1, -1, -1, -1, -1}},   // 17 T1N1V1
    {36, {24, 12, 0, -1, -1, 8, -1, -1, -1}},   // 18 T1C1N1V1
    {16, {4, -1, -1, -1, -1, 0, -1, -1, -1}},   // 19 C1V1
    {20, {0, -1, 12, -1, -1, -1, -1, -1, -1}},  // 20 V1T1
    {20, {8, -1, 0, -1, -1, -1, -1, -1, -1}},   // 21 T1V1
};

// Float runs (byte offset, float count) converted by the fixed-point switch.
struct FloatRun
{
    u8 iOffset;
    u8 iCount;
};

u32 FixedPointRuns(u32 format, FloatRun (&runs)[2])
{
    switch (format)
    {
    case 1:
    case 2:
    case 17:
        runs[0] = {0, 8};
        return 1;
    case 5:
        runs[0] = {0, 3};
        return 1;
    case 6:
        runs[0] = {0, 3};
        runs[1] = {16, 2};
        return 2;
    case 7:
        runs[0] = {0, 2};
        return 1;
    case 9:
    case 10:
        runs[0] = {0, 10};
        return 1;
    case 16:
        runs[0] = {0, 2};
        runs[1] = {12, 3};
        return 2;
    default:
        return 0;
    }
}

// f * 65536 truncated toward zero, saturated to the i32 range (NaN: 0).
i32 ToFixed(f32 f)
{
    const f64 v = (f64)f * 65536.0;
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 0x7FFFFFFF;
    if (v <= -2147483648.0)
        return (i32)0x80000000u;
    return (i32)v;
}

f32 LoadF(const u8* p)
{
    f32 v;
    std::memcpy(&v, p, 4);
    return v;
}

void StoreF(u8* p, f32 v) { std::memcpy(p, &v, 4); }

bool Near(const u8* a, const u8* b, u32 floats, f32 tolerance)
{
    for (u32 i = 0; i < floats; ++i)
        if (!(std::fabs(LoadF(a + 4 * i) - LoadF(b + 4 * i)) <= tolerance))
            return false;
    return true;
}

bool CompareAllowed(u32 format)
{
    switch (format)
    {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 16:
    case 17:
    case 19:
        return true;
    default:
        return false;
    }
}

// How many influences a vertex uses: position of the last non-zero weight + 1.
u8 InfluenceCount(const u8* w)
{
    for (int i = 3; i >= 0; --i)
        if (w[i])
            return (u8)(i + 1);
    return 0;
}

GFXDevice* Device()
{
    return GFXResourceHost::Get()->GetGraphicsDevice();
}

} // namespace

u8 GFXVertexBuffer::GetFormatVertexSize(u32 format)
{
    return format < kVertexFormatCount ? kFormats[format].iSize : 0;
}

i8 GFXVertexBuffer::GetFormatComponentOffset(u32 format, u32 component)
{
    if (format >= kVertexFormatCount || component >= kComponentCount)
        return -1;
    return kFormats[format].aOffsets[component];
}

// ---------------------------------------------------------------------------
// Lifetime

bool GFXVertexBuffer::CreateEmpty(GFXVertexBuffer** out)
{
    void* block =
        Memory::OptimizedMalloc((u32)sizeof(GFXVertexBuffer), MemoryCategory::kMeshes, __FILE__, __LINE__);
    GFXVertexBuffer* vb = block ? new (block) GFXVertexBuffer() : nullptr;
    if (out)
        *out = vb;
    if (!vb)
    {
        Log::Error(LogCategory::kRendering, "Not enougth memory to allocate vertex buffer");
        return false;
    }
    if (!out)
        vb->Release();
    return out != nullptr;
}

bool GFXVertexBuffer::Create(VertexFormat format, Usage usage, u32 count, GFXVertexBuffer** out)
{
    if (!out || !CreateEmpty(out))
        return false;
    GFXVertexBuffer* vb = *out;
    vb->m_iVertexCount = count;
    vb->m_iUsedVertexCount = count;
    vb->m_iVertexFormat = (u8)format;
    vb->m_iUsage = (u8)usage;
    vb->m_iVertexSize = GetFormatVertexSize((u32)format);
    vb->CalculateOffsets();
    return vb->AllocVertexData();
}

GFXVertexBuffer::GFXVertexBuffer()
    : m_iVertexCount(0), m_iVertexSize(0), m_iVertexFormat(0), m_iLockMode(0), m_iUsage(0), m_iUsedVertexCount(0),
      m_pVertexData(nullptr), m_pLockedData(nullptr), m_iFlags(0), m_iMaxSkinWeights(4), m_iLockedOffset(0),
      m_iLockedSize(0), m_iLockOption(0), m_iLightMapTexCoordSet(0), m_iDeviceBuffer(0)
{
    for (u32 i = 0; i < kComponentCount; ++i)
        m_aOffsets[i] = -1;
}

GFXVertexBuffer::~GFXVertexBuffer()
{
    FreeVertexData();
}

void GFXVertexBuffer::Release()
{
    if (--m_iRefCount == 0)
    {
        this->~GFXVertexBuffer();
        Memory::OptimizedFree(this, (u32)sizeof(GFXVertexBuffer));
    }
}

// ---------------------------------------------------------------------------
// Storage

bool GFXVertexBuffer::AllocVertexData()
{
    const u64 bytes = (u64)m_iVertexCount * m_iVertexSize;
    if (bytes == 0)
        return true;
    if (bytes <= 0xFFFFFFFFull)
        m_pVertexData = static_cast<u8*>(
            Memory::OptimizedMalloc((u32)bytes, MemoryCategory::kMeshes, __FILE__, __LINE__));
    if (!m_pVertexData)
    {
        Log::Error(LogCategory::kRendering, "Not enougth memory to allocate vertex buffer data");
        return false;
    }
    std::memset(m_pVertexData, 0, (size_t)bytes);
    AllocDeviceData();
    return true;
}

bool GFXVertexBuffer::AllocDeviceData()
{
    GFXDevice* device = Device();
    const u32 bytes = GetByteSize();
    if (!device || !bytes || !device->CreateHardwareVertexBuffer(m_iDeviceBuffer, m_iVertexFormat, bytes, m_iUsage))
    {
        m_iDeviceBuffer = 0;
        return false;
    }
    Memory::AddDeviceAlloc(MemoryCategory::kMeshes, bytes);
    return true;
}

void GFXVertexBuffer::FreeVertexData()
{
    if (m_pVertexData)
    {
        Memory::OptimizedFree(m_pVertexData, GetByteSize());
        m_pVertexData = nullptr;
    }
    FreeDeviceData();
}

void GFXVertexBuffer::FreeDeviceData()
{
    if (!m_iDeviceBuffer)
        return;
    // A device that went away has taken its buffers with it.
    if (GFXDevice* device = Device())
        device->DestroyHardwareVertexBuffer(m_iDeviceBuffer);
    m_iDeviceBuffer = 0;
    Memory::RemoveDeviceAlloc(MemoryCategory::kMeshes, GetByteSize());
}

bool GFXVertexBuffer::ChangeUsage(Usage usage)
{
    if (m_iUsage == (u8)usage)
        return true;
    FreeDeviceData();
    m_iUsage = (u8)usage;
    return AllocDeviceData();
}

void GFXVertexBuffer::UpdateDeviceData()
{
    if (m_iDeviceBuffer)
    {
        if (GFXDevice* device = Device())
            device->UpdateHardwareVertexBuffer(m_iDeviceBuffer, m_iLockedOffset, m_iLockedSize, m_pLockedData,
                                               m_iLockOption);
    }
    else
        Memory::SynchronizeDataCacheRange(m_pLockedData, m_iLockedSize);
}

// ---------------------------------------------------------------------------
// Access

bool GFXVertexBuffer::Lock(LockMode mode, u32 first, u32 count, LockOption option)
{
    if (m_iVertexCount == 0)
    {
        Log::Warning(LogCategory::kDebug, "Locking an empty vertex buffer");
        return false;
    }
    if (count == 0)
        count = m_iVertexCount;
    // A range past the storage would hand out memory that is not ours.
    if ((u64)first + count > m_iVertexCount)
    {
        Log::WarningF(LogCategory::kDebug, "Vertex buffer lock out of range (%u + %u > %u)", first, count,
                      m_iVertexCount);
        return false;
    }
    m_iLockedOffset = first * m_iVertexSize;
    m_iLockedSize = count * m_iVertexSize;
    if (m_iLockedSize && m_pVertexData)
    {
        m_iLockMode = (u8)mode;
        m_pLockedData = m_pVertexData + m_iLockedOffset;
        m_iLockOption = (u8)option;
    }
    else
        m_pLockedData = nullptr;
    return m_pLockedData != nullptr;
}

void GFXVertexBuffer::Unlock()
{
    if (m_pLockedData && m_iLockedSize && m_iLockMode != kLockModeRead)
        UpdateDeviceData();
    m_iLockMode = 0;
    m_iLockOption = 0;
    m_iLockedOffset = 0;
    m_iLockedSize = 0;
    m_pLockedData = nullptr;
}

u8* GFXVertexBuffer::GetLockedVertex(u32 i) const
{
    if (!m_pLockedData || (u64)(i + 1ull) * m_iVertexSize > m_iLockedSize)
        return nullptr;
    return m_pLockedData + (u64)i * m_iVertexSize;
}

u8* GFXVertexBuffer::GetLockedComponent(u32 i, u32 component) const
{
    const i8 offset = GetComponentOffset(component);
    u8* vertex = offset >= 0 ? GetLockedVertex(i) : nullptr;
    return vertex ? vertex + offset : nullptr;
}

// ---------------------------------------------------------------------------
// Editing

bool GFXVertexBuffer::Resize(u32 count)
{
    if (count == m_iVertexCount)
        return true;
    if (count == 0)
    {
        FreeVertexData();
        m_iVertexCount = 0;
        m_iUsedVertexCount = 0;
        return true;
    }
    const u32 oldBytes = GetByteSize();
    if ((u64)count * m_iVertexSize > 0xFFFFFFFFull)
        return false;
    u8* saved = nullptr;
    if (oldBytes)
    {
        saved = static_cast<u8*>(Memory::OptimizedMalloc(oldBytes, MemoryCategory::kMeshes, __FILE__, __LINE__));
        if (!saved)
            return false;
    }
    if (Lock(kLockModeRead, 0, 0, kLockOptionNone))
    {
        if (saved)
            std::memcpy(saved, m_pLockedData, oldBytes);
        Unlock();
    }
    FreeVertexData();
    m_iVertexCount = count;
    m_iUsedVertexCount = count;
    if (AllocVertexData() && saved)
    {
        const u32 newBytes = GetByteSize();
        const u32 keep = oldBytes < newBytes ? oldBytes : newBytes;
        const u32 keepVertices = m_iVertexSize ? keep / m_iVertexSize : 0;
        if (keepVertices && Lock(kLockModeWrite, 0, keepVertices, kLockOptionNone))
        {
            std::memcpy(m_pLockedData, saved, keep);
            Unlock();
        }
    }
    if (saved)
        Memory::OptimizedFree(saved, oldBytes);
    return true;
}

bool GFXVertexBuffer::CopyRange(GFXVertexBuffer* source, u32 sourceFirst, u32 first, u32 count,
                                const Matrix44* matrix)
{
    // The one lock state cannot hold two ranges of the same buffer.
    if (!source || source == this)
        return false;
    if (!source->Lock(kLockModeRead, sourceFirst, count, kLockOptionNone))
        return false;
    if (count == 0)
        count = source->m_iVertexCount - sourceFirst;
    if (!Lock(kLockModeWrite, first, count, kLockOptionNone))
    {
        source->Unlock();
        return false;
    }
    const u8* src = source->m_pLockedData;
    u8* dst = m_pLockedData;
    const u32 ss = source->m_iVertexSize, ds = m_iVertexSize;
    if (source->m_iVertexFormat == m_iVertexFormat && ss == ds)
        std::memcpy(dst, src, (size_t)count * ds);
    else
    {
        struct Part
        {
            u32 component;
            u32 bytes;
        };
        static const Part kParts[] = {{kComponentPosition, 12},  {kComponentNormal, 12},   {kComponentColor, 4},
                                      {kComponentTexCoord0, 8},  {kComponentTexCoord1, 8}, {kComponentTexCoord2, 8},
                                      {kComponentSkinIndices, 4}, {kComponentSkinWeights, 4}};
        const bool skin = HasComponent(kComponentSkinWeights) && source->HasComponent(kComponentSkinWeights) &&
                          HasComponent(kComponentSkinIndices) && source->HasComponent(kComponentSkinIndices);
        for (const Part& part : kParts)
        {
            const bool isSkin = part.component == kComponentSkinIndices || part.component == kComponentSkinWeights;
            const i8 so = source->m_aOffsets[part.component], d = m_aOffsets[part.component];
            if (so < 0 || d < 0 || (isSkin && !skin))
                continue;
            for (u32 i = 0; i < count; ++i)
                std::memcpy(dst + (size_t)i * ds + d, src + (size_t)i * ss + so, part.bytes);
        }
    }
    if (matrix)
    {
        const i8 sp = source->m_aOffsets[kComponentPosition], dp = m_aOffsets[kComponentPosition];
        if (sp >= 0 && dp >= 0)
            matrix->BatchTransformVector34(count, reinterpret_cast<const Vector3*>(src + sp), ss,
                                           reinterpret_cast<Vector3*>(dst + dp), ds);
        const i8 sn = source->m_aOffsets[kComponentNormal], dn = m_aOffsets[kComponentNormal];
        if (sn >= 0 && dn >= 0)
            matrix->BatchTransformVector33(count, reinterpret_cast<const Vector3*>(src + sn), ss,
                                           reinterpret_cast<Vector3*>(dst + dn), ds);
    }
    source->Unlock();
    Unlock();
    return true;
}

bool GFXVertexBuffer::ChangeVertexFormat(VertexFormat format)
{
    const bool normalLayout = m_iVertexFormat == kVertexFormatV1N1T1 && format == kVertexFormatT1N1V1;
    const bool colorLayout = m_iVertexFormat == kVertexFormatV1C1T1 && format == kVertexFormatT1C1V1;
    if (!normalLayout && !colorLayout)
        return false;
    if (m_iVertexCount && m_pVertexData)
    {
        if (!Lock(kLockModeReadWrite, 0, 0, kLockOptionNone))
            return false;
        for (u32 i = 0; i < m_iVertexCount; ++i)
        {
            u8* v = m_pLockedData + (size_t)i * m_iVertexSize;
            u8 old[kMaxVertexSize];
            std::memcpy(old, v, m_iVertexSize);
            if (normalLayout)
            {
                // V(0) N(12) T(24) -> T(0) N(8) V(20)
                std::memcpy(v + 0, old + 24, 8);
                std::memcpy(v + 8, old + 12, 12);
                std::memcpy(v + 20, old + 0, 12);
            }
            else
            {
                // V(0) C(12) T(16) -> T(0) C(8) V(12)
                std::memcpy(v + 0, old + 16, 8);
                std::memcpy(v + 8, old + 12, 4);
                std::memcpy(v + 12, old + 0, 12);
            }
        }
        Unlock();
    }
    m_iVertexFormat = (u8)format;
    CalculateOffsets();
    return true;
}

void GFXVertexBuffer::Swap(u32 a, u32 b)
{
    u8* va = GetLockedVertex(a);
    u8* vb = GetLockedVertex(b);
    if (!va || !vb || va == vb)
        return;
    u8 tmp[kMaxVertexSize];
    const u32 size = m_iVertexSize <= kMaxVertexSize ? m_iVertexSize : kMaxVertexSize;
    std::memcpy(tmp, va, size);
    std::memcpy(va, vb, size);
    std::memcpy(vb, tmp, size);
}

bool GFXVertexBuffer::Compare(u32 a, u32 b) const
{
    if (!CompareAllowed(m_iVertexFormat))
        return false;
    const u8* va = GetLockedVertex(a);
    const u8* vb = GetLockedVertex(b);
    if (!va || !vb)
        return false;
    struct Test
    {
        u32 component;
        u32 floats; // 0: compared to the bit over bytes
        u32 bytes;
        f32 tolerance;
    };
    static const Test kTests[] = {{kComponentPosition, 3, 12, 0.0001f},  {kComponentNormal, 3, 12, 0.001f},
                                  {kComponentTexCoord0, 2, 8, 0.001f},   {kComponentTexCoord1, 2, 8, 0.001f},
                                  {kComponentTexCoord2, 2, 8, 0.001f},   {kComponentColor, 0, 4, 0.0f},
                                  {kComponentSkinWeights, 0, 4, 0.0f},   {kComponentSkinIndices, 0, 4, 0.0f}};
    for (const Test& t : kTests)
    {
        const i8 o = m_aOffsets[t.component];
        if (o < 0)
            continue;
        if (t.floats ? !Near(va + o, vb + o, t.floats, t.tolerance) : std::memcmp(va + o, vb + o, t.bytes) != 0)
            return false;
    }
    return true;
}

void GFXVertexBuffer::FlipTexCoords(bool flipU, bool flipV)
{
    const i8 o = m_aOffsets[kComponentTexCoord0];
    if (o < 0 || (!flipU && !flipV) || !Lock(kLockModeReadWrite, 0, 0, kLockOptionNone))
        return;
    for (u32 i = 0; i < m_iVertexCount; ++i)
    {
        u8* t = m_pLockedData + (size_t)i * m_iVertexSize + o;
        if (flipU)
            StoreF(t, 1.0f - LoadF(t));
        if (flipV)
            StoreF(t + 4, 1.0f - LoadF(t + 4));
    }
    Unlock();
}

bool GFXVertexBuffer::SetUseFixedPointValues(bool enable)
{
    if (IsFixedPoint() == enable)
        return true;
    FloatRun runs[2];
    const u32 runCount = FixedPointRuns(m_iVertexFormat, runs);
    if (m_iVertexCount)
    {
        if (!Lock(kLockModeReadWrite, 0, 0, kLockOptionNone))
            return false;
        for (u32 i = 0; i < m_iVertexCount; ++i)
        {
            u8* v = m_pLockedData + (size_t)i * m_iVertexSize;
            for (u32 r = 0; r < runCount; ++r)
                for (u32 k = 0; k < runs[r].iCount; ++k)
                {
                    u8* p = v + runs[r].iOffset + 4 * k;
                    if (enable)
                    {
                        const i32 fixed = ToFixed(LoadF(p));
                        std::memcpy(p, &fixed, 4);
                    }
                    else
                    {
                        i32 fixed;
                        std::memcpy(&fixed, p, 4);
                        StoreF(p, (f32)fixed * (1.0f / 65536.0f));
                    }
                }
        }
        Unlock();
    }
    if (enable)
        m_iFlags |= kFlagFixedPoint;
    else
        m_iFlags &= (u8)~kFlagFixedPoint;
    return true;
}

void GFXVertexBuffer::AnalyzeColorValues(bool& hasColor, bool& hasTranslucency)
{
    hasColor = false;
    hasTranslucency = false;
    const i8 o = m_aOffsets[kComponentColor];
    if (o < 0 || !Lock(kLockModeRead, 0, 0, kLockOptionNone))
        return;
    for (u32 i = 0; i < m_iVertexCount && !(hasColor && hasTranslucency); ++i)
    {
        const u8* c = m_pLockedData + (size_t)i * m_iVertexSize + o;
        if (c[0] || c[1] || c[2])
            hasColor = true;
        if (c[3] != 255)
            hasTranslucency = true;
    }
    Unlock();
}

void GFXVertexBuffer::CalculateSkinningMaxWeights()
{
    const i8 o = m_aOffsets[kComponentSkinWeights];
    if (o < 0 || !Lock(kLockModeRead, 0, 0, kLockOptionNone))
        return;
    m_iMaxSkinWeights = 0;
    for (u32 i = 0; i < m_iVertexCount; ++i)
    {
        const u8 n = InfluenceCount(m_pLockedData + (size_t)i * m_iVertexSize + o);
        if (n > m_iMaxSkinWeights)
            m_iMaxSkinWeights = n;
    }
    Unlock();
}

void GFXVertexBuffer::OptimizeSkinningData()
{
    const i8 wo = m_aOffsets[kComponentSkinWeights];
    const i8 io = m_aOffsets[kComponentSkinIndices];
    if (wo < 0)
        return;
    Log::Message(LogCategory::kRendering, "Optimizing skinning data...");
    if (io >= 0 && Lock(kLockModeReadWrite, 0, 0, kLockOptionNone))
    {
        m_iMaxSkinWeights = 0;
        for (u32 i = 0; i < m_iVertexCount; ++i)
        {
            u8* v = m_pLockedData + (size_t)i * m_iVertexSize;
            u8 w[4], j[4];
            std::memcpy(w, v + wo, 4);
            std::memcpy(j, v + io, 4);
            bool exchanged = false;
            for (u32 a = 0; a < 3; ++a)
                for (u32 b = a + 1; b < 4; ++b)
                    if (w[a] < w[b])
                    {
                        const u8 tw = w[a], tj = j[a];
                        w[a] = w[b];
                        j[a] = j[b];
                        w[b] = tw;
                        j[b] = tj;
                        exchanged = true;
                    }
            if (exchanged)
            {
                for (u32 a = 0; a < 3; ++a)
                    if (w[a] == 0)
                        j[a] = 0;
                std::memcpy(v + wo, w, 4);
                std::memcpy(v + io, j, 4);
            }
            const u8 n = InfluenceCount(w);
            if (n > m_iMaxSkinWeights)
                m_iMaxSkinWeights = n;
        }
        Unlock();
    }
    Log::MessageF(LogCategory::kRendering, "Done (%d).", (int)m_iMaxSkinWeights);
}

void GFXVertexBuffer::CalculateOffsets()
{
    for (u32 i = 0; i < kComponentCount; ++i)
        m_aOffsets[i] = GetFormatComponentOffset(m_iVertexFormat, i);
}

// ---------------------------------------------------------------------------
// Storage in files

bool GFXVertexBuffer::Save(File& file)
{
    if (!Lock(kLockModeRead, 0, 0, kLockOptionNone))
    {
        Log::Warning(LogCategory::kRendering, "Could not lock vertex buffer data while attempting to save it");
        return false;
    }
    file << kLeadWord << kBlockVersion << m_iVertexCount << m_iVertexSize << m_iVertexFormat;
    file.WriteBuffer(m_pLockedData, m_iVertexSize, m_iVertexCount);
    Unlock();
    return true;
}

bool GFXVertexBuffer::Load(File& file)
{
    // The header is checked before anything held is given up.
    u32 count = 0;
    u8 version = 0, size = 0, format = 0;
    const u32 start = file.GetCursor();
    if (file.GetRemaining() < 6)
    {
        Log::Warning(LogCategory::kLoadSave, "Vertex buffer block truncated");
        return false;
    }
    file >> count;
    const bool legacy = count != kLeadWord;
    if (!legacy)
    {
        if (file.GetRemaining() < 7)
        {
            Log::Warning(LogCategory::kLoadSave, "Vertex buffer block truncated");
            file.SetCursor(start);
            return false;
        }
        file >> version >> count;
    }
    file >> size >> format;
    if (legacy && size == 4)
        format = kVertexFormatC1;
    const u64 bytes = (u64)count * size;
    if (bytes > file.GetRemaining())
    {
        Log::WarningF(LogCategory::kLoadSave,
                      "Vertex buffer block of %u vertices of %u bytes exceeds the %u bytes left", count,
                      (unsigned)size, file.GetRemaining());
        file.SetCursor(start);
        return false;
    }
    // A known format's components must lie inside the stored stride.
    if (count && format < kVertexFormatCount && format != 0 && size != kFormats[format].iSize)
    {
        Log::WarningF(LogCategory::kLoadSave, "Vertex buffer block of format %u with vertex size %u",
                      (unsigned)format, (unsigned)size);
        file.SetCursor(start);
        return false;
    }

    FreeVertexData();
    m_iVertexCount = count;
    m_iUsedVertexCount = count;
    m_iVertexSize = size;
    m_iVertexFormat = format;
    CalculateOffsets();
    if (count == 0)
        return true;
    if (!AllocVertexData())
        return false;
    if (!Lock(kLockModeWrite, 0, 0, kLockOptionNone))
    {
        Log::Warning(LogCategory::kLoadSave, "Could not lock vertex buffer data while attempting to load it");
        return false;
    }
    file.ReadBuffer(m_pLockedData, size, count);
    Unlock();
    CalculateSkinningMaxWeights();

    GFXDevice* device = Device();
    if (device && device->oCaps.bReversedVertexLayouts)
    {
        if (m_iVertexFormat == kVertexFormatV1N1T1)
            ChangeVertexFormat(kVertexFormatT1N1V1);
        else if (m_iVertexFormat == kVertexFormatV1C1T1)
            ChangeVertexFormat(kVertexFormatT1C1V1);
        else if (m_iVertexFormat != kVertexFormatC1)
            Log::Warning(LogCategory::kLoadSave, "Could not find suitable reversed vertex format");
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
