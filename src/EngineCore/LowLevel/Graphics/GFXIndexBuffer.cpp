#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"

#include <cstring>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kLeadWord = 0xFFFFFFFFu;
const u8 kBlockVersion = 1;

GFXDevice* Device()
{
    return GFXResourceHost::Get()->GetGraphicsDevice();
}

// An index of size bytes at p (0xFFFFFFFF for a size other than 2 or 4).
u32 ReadIndex(const u8* p, u8 size)
{
    if (size == 2)
    {
        u16 v;
        std::memcpy(&v, p, 2);
        return v;
    }
    if (size == 4)
    {
        u32 v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return 0xFFFFFFFFu;
}

void WriteIndex(u8* p, u8 size, u32 value)
{
    if (size == 2)
    {
        const u16 v = (u16)value;
        std::memcpy(p, &v, 2);
    }
    else if (size == 4)
        std::memcpy(p, &value, 4);
}

} // namespace

bool GFXIndexBuffer::CreateEmpty(GFXIndexBuffer** out)
{
    void* block = Memory::OptimizedMalloc((u32)sizeof(GFXIndexBuffer), MemoryCategory::kMeshes, __FILE__, __LINE__);
    GFXIndexBuffer* ib = block ? new (block) GFXIndexBuffer() : nullptr;
    if (out)
        *out = ib;
    if (!ib)
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate index buffer");
        return false;
    }
    if (!out)
        ib->Release();
    return out != nullptr;
}

bool GFXIndexBuffer::Create(u8 indexSize, Usage usage, u32 count, GFXIndexBuffer** out)
{
    if (!out || !CreateEmpty(out))
        return false;
    GFXIndexBuffer* ib = *out;
    ib->m_iIndexSize = indexSize;
    ib->m_iIndexCount = count;
    ib->m_iUsage = (u8)usage;
    ib->m_iUsedIndexCount = count;
    return ib->AllocIndexData();
}

GFXIndexBuffer::GFXIndexBuffer()
    : m_iIndexCount(0), m_iUsedIndexCount(0), m_iLowestIndex(0), m_iHighestIndex(0xFFFFFFFFu), m_iIndexSize(4),
      m_iUsage(0), m_iLockMode(0), m_iLockOption(0), m_pIndexData(nullptr), m_pLockedData(nullptr),
      m_iLockedOffset(0), m_iLockedSize(0), m_iDeviceBuffer(0)
{
}

GFXIndexBuffer::~GFXIndexBuffer()
{
    FreeIndexData();
}

void GFXIndexBuffer::Release()
{
    if (--m_iRefCount == 0)
    {
        this->~GFXIndexBuffer();
        Memory::OptimizedFree(this, (u32)sizeof(GFXIndexBuffer));
    }
}

// ---------------------------------------------------------------------------
// Storage

bool GFXIndexBuffer::AllocIndexData()
{
    const u64 bytes = (u64)m_iIndexCount * m_iIndexSize;
    if (bytes == 0)
        return true;
    if (bytes <= 0xFFFFFFFFull)
        m_pIndexData =
            static_cast<u8*>(Memory::OptimizedMalloc((u32)bytes, MemoryCategory::kMeshes, __FILE__, __LINE__));
    if (!m_pIndexData)
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate Index buffer data");
        return false;
    }
    std::memset(m_pIndexData, 0, (size_t)bytes);
    AllocDeviceData();
    return true;
}

bool GFXIndexBuffer::AllocDeviceData()
{
    GFXDevice* device = Device();
    const u32 bytes = GetByteSize();
    if (!device || !bytes || !device->CreateHardwareIndexBuffer(m_iDeviceBuffer, m_iIndexSize, bytes, m_iUsage))
    {
        m_iDeviceBuffer = 0;
        return false;
    }
    Memory::AddDeviceAlloc(MemoryCategory::kMeshes, bytes);
    return true;
}

void GFXIndexBuffer::FreeIndexData()
{
    if (m_pIndexData)
    {
        Memory::OptimizedFree(m_pIndexData, GetByteSize());
        m_pIndexData = nullptr;
    }
    FreeDeviceData();
}

void GFXIndexBuffer::FreeDeviceData()
{
    if (!m_iDeviceBuffer)
        return;
    if (GFXDevice* device = Device())
        device->DestroyHardwareIndexBuffer(m_iDeviceBuffer);
    m_iDeviceBuffer = 0;
    Memory::RemoveDeviceAlloc(MemoryCategory::kMeshes, GetByteSize());
}

bool GFXIndexBuffer::ChangeUsage(Usage usage)
{
    if (m_iUsage == (u8)usage)
        return true;
    FreeDeviceData();
    m_iUsage = (u8)usage;
    return AllocDeviceData();
}

void GFXIndexBuffer::UpdateDeviceData()
{
    if (m_iDeviceBuffer)
    {
        if (GFXDevice* device = Device())
            device->UpdateHardwareIndexBuffer(m_iDeviceBuffer, m_iLockedOffset, m_iLockedSize, m_pLockedData,
                                              m_iLockOption);
    }
    else
        Memory::SynchronizeDataCacheRange(m_pLockedData, m_iLockedSize);
}

// ---------------------------------------------------------------------------
// Access

bool GFXIndexBuffer::Lock(LockMode mode, u32 first, u32 count, LockOption option)
{
    if (m_iIndexCount == 0)
    {
        Log::Warning(LogCategory::kDebug, "Locking an empty index buffer");
        return false;
    }
    if (count == 0)
        count = m_iIndexCount;
    if ((u64)first + count > m_iIndexCount)
    {
        Log::WarningF(LogCategory::kDebug, "Index buffer lock out of range (%u + %u > %u)", first, count,
                      m_iIndexCount);
        return false;
    }
    m_iLockedOffset = first * m_iIndexSize;
    m_iLockedSize = count * m_iIndexSize;
    if (m_iLockedSize && m_pIndexData)
    {
        m_iLockMode = (u8)mode;
        m_pLockedData = m_pIndexData + m_iLockedOffset;
        m_iLockOption = (u8)option;
    }
    else
        m_pLockedData = nullptr;
    return m_pLockedData != nullptr;
}

void GFXIndexBuffer::Unlock(bool recompute)
{
    if (m_pLockedData && m_iLockedSize && m_iLockMode != kLockModeRead)
    {
        UpdateDeviceData();
        if (recompute && m_pIndexData)
            RecomputeRange();
    }
    m_iLockMode = 0;
    m_iLockOption = 0;
    m_iLockedOffset = 0;
    m_iLockedSize = 0;
    m_pLockedData = nullptr;
}

void GFXIndexBuffer::RecomputeRange()
{
    if (m_iIndexSize != 2 && m_iIndexSize != 4)
        return;
    m_iLowestIndex = 0xFFFFFFFFu;
    m_iHighestIndex = 0;
    for (u32 i = 0; i < m_iIndexCount; ++i)
    {
        const u32 v = ReadIndex(m_pIndexData + (size_t)i * m_iIndexSize, m_iIndexSize);
        if (v < m_iLowestIndex)
            m_iLowestIndex = v;
        if (v > m_iHighestIndex)
            m_iHighestIndex = v;
    }
}

u32 GFXIndexBuffer::GetLockedIndex(u32 i) const
{
    if (!m_pLockedData || (u64)(i + 1ull) * m_iIndexSize > m_iLockedSize)
        return 0xFFFFFFFFu;
    return ReadIndex(m_pLockedData + (size_t)i * m_iIndexSize, m_iIndexSize);
}

void GFXIndexBuffer::SetLockedIndex(u32 i, u32 value)
{
    if (m_pLockedData && (u64)(i + 1ull) * m_iIndexSize <= m_iLockedSize)
        WriteIndex(m_pLockedData + (size_t)i * m_iIndexSize, m_iIndexSize, value);
}

// ---------------------------------------------------------------------------
// Editing

bool GFXIndexBuffer::Resize(u32 count)
{
    if (count == m_iIndexCount)
        return true;
    if (count == 0)
    {
        FreeIndexData();
        m_iIndexCount = 0;
        m_iUsedIndexCount = 0;
        return true;
    }
    if ((u64)count * m_iIndexSize > 0xFFFFFFFFull)
        return false;
    const u32 oldBytes = GetByteSize();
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
        Unlock(false);
    }
    FreeIndexData();
    m_iIndexCount = count;
    m_iUsedIndexCount = count;
    if (AllocIndexData() && saved)
    {
        const u32 newBytes = GetByteSize();
        const u32 keep = oldBytes < newBytes ? oldBytes : newBytes;
        const u32 keepIndices = m_iIndexSize ? keep / m_iIndexSize : 0;
        if (keepIndices && Lock(kLockModeWrite, 0, keepIndices, kLockOptionNone))
        {
            std::memcpy(m_pLockedData, saved, keep);
            Unlock();
        }
    }
    if (saved)
        Memory::OptimizedFree(saved, oldBytes);
    return true;
}

bool GFXIndexBuffer::CopyRange(GFXIndexBuffer* source, u32 sourceFirst, u32 first, u32 count, const u32* base)
{
    if (!source || source == this)
        return false;
    if (!source->Lock(kLockModeRead, sourceFirst, count, kLockOptionNone))
        return false;
    if (count == 0)
        count = source->m_iIndexCount - sourceFirst;
    if (!Lock(kLockModeWrite, first, count, kLockOptionNone))
    {
        source->Unlock(false);
        return false;
    }
    if (!base && source->m_iIndexSize == m_iIndexSize)
        std::memcpy(m_pLockedData, source->m_pLockedData, (size_t)count * m_iIndexSize);
    else
        for (u32 i = 0; i < count; ++i)
        {
            u32 v = ReadIndex(source->m_pLockedData + (size_t)i * source->m_iIndexSize, source->m_iIndexSize);
            if (base)
                v += *base;
            WriteIndex(m_pLockedData + (size_t)i * m_iIndexSize, m_iIndexSize, v);
        }
    source->Unlock(false);
    Unlock();
    return true;
}

void GFXIndexBuffer::Optimize()
{
    if (m_iIndexCount == 0 || m_iIndexSize == 2 || m_iIndexSize != 4)
        return;
    if (!Lock(kLockModeRead, 0, 0, kLockOptionNone))
        return;
    for (u32 i = 0; i < m_iIndexCount; ++i)
        if (ReadIndex(m_pLockedData + (size_t)i * 4, 4) > 0xFFFF)
        {
            Unlock(false);
            return;
        }
    const u32 narrowBytes = m_iIndexCount * 2;
    u16* narrow =
        static_cast<u16*>(Memory::OptimizedMalloc(narrowBytes, MemoryCategory::kMeshes, __FILE__, __LINE__));
    if (!narrow)
    {
        Unlock(false);
        return;
    }
    for (u32 i = 0; i < m_iIndexCount; ++i)
        narrow[i] = (u16)ReadIndex(m_pLockedData + (size_t)i * 4, 4);
    Unlock(false);
    FreeIndexData();
    m_iIndexSize = 2;
    if (AllocIndexData() && Lock(kLockModeWrite, 0, 0, kLockOptionNone))
    {
        std::memcpy(m_pLockedData, narrow, narrowBytes);
        Unlock();
    }
    Memory::OptimizedFree(narrow, narrowBytes);
}

// ---------------------------------------------------------------------------
// Storage in files

bool GFXIndexBuffer::Save(File& file)
{
    if (!Lock(kLockModeRead, 0, 0, kLockOptionNone))
    {
        Log::Warning(LogCategory::kLoadSave, "Could not lock index buffer data while attempting to save it");
        return false;
    }
    file << kLeadWord << kBlockVersion << m_iIndexCount << m_iIndexSize;
    file.WriteBuffer(m_pLockedData, m_iIndexSize, m_iIndexCount);
    Unlock(false);
    return true;
}

bool GFXIndexBuffer::Load(File& file)
{
    // The header is checked before anything held is given up.
    const u32 start = file.GetCursor();
    u32 count = 0;
    u8 version = 0, size = 0;
    if (file.GetRemaining() < 5)
    {
        Log::Warning(LogCategory::kLoadSave, "Index buffer block truncated");
        return false;
    }
    file >> count;
    if (count == kLeadWord)
    {
        if (file.GetRemaining() < 6)
        {
            Log::Warning(LogCategory::kLoadSave, "Index buffer block truncated");
            file.SetCursor(start);
            return false;
        }
        file >> version >> count;
    }
    file >> size;
    if (count && size != 2 && size != 4)
    {
        Log::WarningF(LogCategory::kLoadSave, "Index buffer block with index size %u", (unsigned)size);
        file.SetCursor(start);
        return false;
    }
    if ((u64)count * size > file.GetRemaining())
    {
        Log::WarningF(LogCategory::kLoadSave, "Index buffer block of %u indices of %u bytes exceeds the %u bytes left",
                      count, (unsigned)size, file.GetRemaining());
        file.SetCursor(start);
        return false;
    }

    FreeIndexData();
    m_iIndexCount = count;
    m_iIndexSize = size;
    m_iUsedIndexCount = count;
    if (count == 0)
        return true;
    if (!AllocIndexData())
        return false;
    if (!Lock(kLockModeWrite, 0, 0, kLockOptionNone))
    {
        Log::Warning(LogCategory::kLoadSave, "Could not lock index buffer data while attempting to load it");
        return false;
    }
    file.ReadBuffer(m_pLockedData, size, count);
    Unlock();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
