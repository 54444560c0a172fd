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
#include "EngineCore/LowLevel/Graphics/Private/GFXFixedPoint.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kLeadWord = 0xFFFFFFFFu;
const char* const kDataFailText = "Not enougth memory to allocate vertex buffer data";
const char* const kEmptyLockText = "Locking an empty vertex buffer";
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
    vb->m_oStorage.iCount = count;
    vb->m_oStorage.iUsedCount = count;
    vb->m_oStorage.iFormat = (u8)format;
    vb->m_oStorage.iUsage = (u8)usage;
    vb->m_oStorage.iElementSize = GetFormatVertexSize((u32)format);
    vb->CalculateOffsets();
    return vb->AllocVertexData();
}

GFXVertexBuffer::GFXVertexBuffer()
    : m_oStorage(GFXBufferStorage::kKindVertex), m_iFlags(0), m_iMaxSkinWeights(4), m_iLightMapTexCoordSet(0)
{
    for (u32 i = 0; i < kComponentCount; ++i)
        m_aOffsets[i] = -1;
}

GFXVertexBuffer::~GFXVertexBuffer() {}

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
    return m_oStorage.AllocData(LogCategory::kRendering, kDataFailText);
}

bool GFXVertexBuffer::AllocDeviceData()
{
    return m_oStorage.AllocDevice();
}

void GFXVertexBuffer::FreeVertexData()
{
    m_oStorage.FreeData();
}

void GFXVertexBuffer::FreeDeviceData()
{
    m_oStorage.FreeDevice();
}

bool GFXVertexBuffer::ChangeUsage(Usage usage)
{
    return m_oStorage.ChangeUsage((u8)usage);
}

void GFXVertexBuffer::UpdateDeviceData()
{
    m_oStorage.UpdateDevice();
}

// ---------------------------------------------------------------------------
// Access

bool GFXVertexBuffer::Lock(LockMode mode, u32 first, u32 count, LockOption option)
{
    return m_oStorage.Lock((u8)mode, first, count, (u8)option, kEmptyLockText);
}

void GFXVertexBuffer::Unlock()
{
    m_oStorage.Unlock();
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
    return m_oStorage.Resize(count, LogCategory::kRendering, kDataFailText, kEmptyLockText);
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
        count = source->m_oStorage.iCount - sourceFirst;
    if (!Lock(kLockModeWrite, first, count, kLockOptionNone))
    {
        source->Unlock();
        return false;
    }
    const u8* src = source->m_oStorage.pLocked;
    u8* dst = m_oStorage.pLocked;
    const u32 ss = source->m_oStorage.iElementSize, ds = m_oStorage.iElementSize;
    // One format stored with two strides (one read from a file) is copied
    // component by component: one block of bytes would shift every vertex
    // after the first.
    if (source->m_oStorage.iFormat == m_oStorage.iFormat && ss == ds)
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
    const bool normalLayout = m_oStorage.iFormat == kVertexFormatV1N1T1 && format == kVertexFormatT1N1V1;
    const bool colorLayout = m_oStorage.iFormat == kVertexFormatV1C1T1 && format == kVertexFormatT1C1V1;
    if (!normalLayout && !colorLayout)
        return false;
    if (m_oStorage.iCount && m_oStorage.pData)
    {
        if (!Lock(kLockModeReadWrite, 0, 0, kLockOptionNone))
            return false;
        for (u32 i = 0; i < m_oStorage.iCount; ++i)
        {
            u8* v = m_oStorage.pLocked + (size_t)i * m_oStorage.iElementSize;
            // Only the format's components move; a longer stride keeps its
            // tail where it is. Copying the whole stride overran this buffer
            // for a vertex stored longer than kMaxVertexSize.
            u8 old[kMaxVertexSize];
            std::memcpy(old, v, GetFormatVertexSize(m_oStorage.iFormat));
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
    m_oStorage.iFormat = (u8)format;
    CalculateOffsets();
    return true;
}

void GFXVertexBuffer::Swap(u32 a, u32 b)
{
    u8* va = GetLockedVertex(a);
    u8* vb = GetLockedVertex(b);
    if (!va || !vb || va == vb)
        return;
    // A vertex may be longer than its format (a stride read from a file):
    // the whole of it changes places, a scratch block at a time.
    u8 tmp[kMaxVertexSize];
    for (u32 at = 0, size = m_oStorage.iElementSize; at < size; at += kMaxVertexSize)
    {
        const u32 n = size - at < kMaxVertexSize ? size - at : kMaxVertexSize;
        std::memcpy(tmp, va + at, n);
        std::memcpy(va + at, vb + at, n);
        std::memcpy(vb + at, tmp, n);
    }
}

bool GFXVertexBuffer::Compare(u32 a, u32 b) const
{
    if (!CompareAllowed(m_oStorage.iFormat))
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
    for (u32 i = 0; i < m_oStorage.iCount; ++i)
    {
        u8* t = m_oStorage.pLocked + (size_t)i * m_oStorage.iElementSize + o;
        if (flipU)
            StoreF(t, 1.0f - LoadF(t));
        if (flipV)
            StoreF(t + 4, 1.0f - LoadF(t + 4));
    }
    Unlock();
}

bool GFXVertexBuffer::HasFixedPointComponents(u32 format)
{
    FloatRun runs[2];
    return FixedPointRuns(format, runs) != 0;
}

bool GFXVertexBuffer::IsConvertedComponent(u32 component) const
{
    const i8 offset = GetComponentOffset(component);
    if (offset < 0)
        return false;
    FloatRun runs[2];
    const u32 runCount = FixedPointRuns(m_oStorage.iFormat, runs);
    for (u32 r = 0; r < runCount; ++r)
        if (offset >= runs[r].iOffset && offset < runs[r].iOffset + 4 * runs[r].iCount)
            return true;
    return false;
}

bool GFXVertexBuffer::SetUseFixedPointValues(bool enable)
{
    if (IsFixedPoint() == enable)
        return true;
    FloatRun runs[2];
    const u32 runCount = FixedPointRuns(m_oStorage.iFormat, runs);
    // A buffer without vertices cannot be locked: it keeps its flags.
    if (!Lock(kLockModeReadWrite, 0, 0, kLockOptionNone))
        return false;
    for (u32 i = 0; i < m_oStorage.iCount; ++i)
    {
        u8* v = m_oStorage.pLocked + (size_t)i * m_oStorage.iElementSize;
        for (u32 r = 0; r < runCount; ++r)
            for (u32 k = 0; k < runs[r].iCount; ++k)
            {
                u8* p = v + runs[r].iOffset + 4 * k;
                if (enable)
                {
                    const i32 fixed = GFXFixedPoint::FromFloat(LoadF(p));
                    std::memcpy(p, &fixed, 4);
                }
                else
                {
                    i32 fixed;
                    std::memcpy(&fixed, p, 4);
                    StoreF(p, GFXFixedPoint::ToFloat(fixed));
                }
            }
    }
    Unlock();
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
    for (u32 i = 0; i < m_oStorage.iCount && !(hasColor && hasTranslucency); ++i)
    {
        const u8* c = m_oStorage.pLocked + (size_t)i * m_oStorage.iElementSize + o;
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
    if (o < 0 || !Lock(kLockModeReadWrite, 0, 0, kLockOptionNone))
        return;
    m_iMaxSkinWeights = 0;
    for (u32 i = 0; i < m_oStorage.iCount; ++i)
    {
        const u8 n = InfluenceCount(m_oStorage.pLocked + (size_t)i * m_oStorage.iElementSize + o);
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
        for (u32 i = 0; i < m_oStorage.iCount; ++i)
        {
            u8* v = m_oStorage.pLocked + (size_t)i * m_oStorage.iElementSize;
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
        m_aOffsets[i] = GetFormatComponentOffset(m_oStorage.iFormat, i);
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
    file << kLeadWord << kBlockVersion << m_oStorage.iCount << m_oStorage.iElementSize << m_oStorage.iFormat;
    file.WriteBuffer(m_oStorage.pLocked, m_oStorage.iElementSize, m_oStorage.iCount);
    Unlock();
    return true;
}

bool GFXVertexBuffer::Load(File& file)
{
    // Fields past the end of the file read as the stream gives them.
    u32 count = 0;
    u8 version = 0, size = 0, format = 0;
    file >> count;
    const bool legacy = count != kLeadWord;
    if (!legacy)
        file >> version >> count;
    file >> size >> format;
    if (legacy && size == 4)
        format = kVertexFormatC1;
    // The data read is cut to what remains. The count is given storage only
    // as far as the bytes left back it (a vertex cut by the end of the file
    // is zero past it): a damaged count would otherwise allocate without
    // bound.
    const u32 remaining = file.GetRemaining();
    if (size && (u64)count * size > remaining)
        count = (u32)(((u64)remaining + size - 1) / size);
    // A known format's components must lie inside the stored stride: a
    // shorter stride would read the last vertex's components past the data.
    // Such a block's vertices are skipped and the buffer is left empty.
    const bool strideShort = count && format < kVertexFormatCount && format != 0 && size < kFormats[format].iSize;
    if (strideShort)
    {
        file.SetCursor(file.GetCursor() + (u32)((u64)count * size < remaining ? (u64)count * size : remaining));
        count = 0;
    }

    FreeVertexData();
    m_oStorage.iCount = count;
    m_oStorage.iUsedCount = count;
    m_oStorage.iElementSize = size;
    m_oStorage.iFormat = format;
    CalculateOffsets();
    if (strideShort)
        return false;
    if (count == 0)
        return true;
    if (!AllocVertexData())
        return false;
    if (!Lock(kLockModeWrite, 0, 0, kLockOptionNone))
    {
        Log::Warning(LogCategory::kLoadSave, "Could not lock vertex buffer data while attempting to load it");
        return false;
    }
    file.ReadBuffer(m_oStorage.pLocked, size, count);
    Unlock();
    CalculateSkinningMaxWeights();

    GFXDevice* device = Device();
    if (device && device->oCaps.bReversedVertexLayouts)
    {
        if (m_oStorage.iFormat == kVertexFormatV1N1T1)
            ChangeVertexFormat(kVertexFormatT1N1V1);
        else if (m_oStorage.iFormat == kVertexFormatV1C1T1)
            ChangeVertexFormat(kVertexFormatT1C1V1);
        else if (m_oStorage.iFormat != kVertexFormatC1)
            Log::Warning(LogCategory::kLoadSave, "Could not find suitable reversed vertex format");
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
