/*
 * Gives a generic buffer storage its index-specific side: reading and writing 2- or 4-byte values,
 * tracking the lowest and highest index, copying ranges, narrowing to 16 bits and storing a block
 * in mesh files. Bulk access takes one path: Lock makes pLocked valid, a loop or memcpy works on
 * that pointer, and Unlock ends it, so a Lock that succeeded is paired with an Unlock on every way
 * out. The index range is rescanned from the system copy after writes, by Unlock or by Resize. A
 * change of index size goes in a fixed order, which Optimize and Load follow: free the old data,
 * set the size, allocate again.
 */
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"

#include <cstring>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

// Marks a versioned block in a file. Load takes any other first word as the index count itself, so
// the two layouts are told apart by this value alone.
const u32 kLeadWord = 0xFFFFFFFFu;
const char* const kDataFailText = "Not enougth memory to allocate Index buffer data";
const char* const kEmptyLockText = "Locking an empty index buffer";
const u8 kBlockVersion = 1;

// An index of size bytes at p (0xFFFFFFFF for a size other than 2 or 4).
u32 ReadIndex(const u8* p, u8 size)
{
    if (size == 2)
    {
        // Copied through memcpy because p is a plain byte pointer and need not be aligned for the
        // index type.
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

// Writes nothing for a size other than 2 or 4. At size 2 the low 16 bits are kept, so 0x12345 is
// stored as 0x2345.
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
    // The object is built in raw memory with placement new, so Release has to run the destructor
    // by hand and hand back the same byte size.
    void* block = Memory::OptimizedMalloc((u32)sizeof(GFXIndexBuffer), MemoryCategory::kMeshes, __FILE__, __LINE__);
    GFXIndexBuffer* ib = block ? new (block) GFXIndexBuffer() : nullptr;
    if (out)
        *out = ib;
    if (!ib)
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate index buffer");
        return false;
    }
    // Without a place to return the object, its first reference is dropped at once and the call
    // reports false.
    if (!out)
        ib->Release();
    return out != nullptr;
}

bool GFXIndexBuffer::Create(u8 indexSize, Usage usage, u32 count, GFXIndexBuffer** out)
{
    if (!out || !CreateEmpty(out))
        return false;
    GFXIndexBuffer* ib = *out;
    // Size, count and usage go in before the allocation, which takes no such arguments and works
    // from the storage's fields.
    ib->SetIndexSize(indexSize);
    ib->m_oStorage.iCount = count;
    ib->m_oStorage.iUsage = (u8)usage;
    ib->m_oStorage.iUsedCount = count;
    return ib->AllocIndexData();
}

// The range starts as wide as it can be, 0 to 0xFFFFFFFF, so it excludes no index until the first
// rescan.
GFXIndexBuffer::GFXIndexBuffer()
    : m_oStorage(GFXBufferStorage::kKindIndex), m_iLowestIndex(0), m_iHighestIndex(0xFFFFFFFFu)
{
    SetIndexSize(4);
}

GFXIndexBuffer::~GFXIndexBuffer() {}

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
    return m_oStorage.AllocData(LogCategory::kNone, kDataFailText);
}

bool GFXIndexBuffer::AllocDeviceData()
{
    return m_oStorage.AllocDevice();
}

void GFXIndexBuffer::FreeIndexData()
{
    m_oStorage.FreeData();
}

void GFXIndexBuffer::FreeDeviceData()
{
    m_oStorage.FreeDevice();
}

bool GFXIndexBuffer::ChangeUsage(Usage usage)
{
    return m_oStorage.ChangeUsage((u8)usage);
}

void GFXIndexBuffer::UpdateDeviceData()
{
    m_oStorage.UpdateDevice();
}

// ---------------------------------------------------------------------------
// Access

bool GFXIndexBuffer::Lock(LockMode mode, u32 first, u32 count, LockOption option)
{
    return m_oStorage.Lock((u8)mode, first, count, (u8)option, kEmptyLockText);
}

void GFXIndexBuffer::Unlock(bool recompute)
{
    // The whole buffer is rescanned even after a small lock: overwriting the old highest index can
    // lower the maximum, which the locked part alone cannot show.
    if (m_oStorage.Unlock() && recompute && m_oStorage.pData)
        RecomputeRange();
}

void GFXIndexBuffer::RecomputeRange()
{
    // Another size would read as 0xFFFFFFFF for each index, so the range is left as it was.
    if (m_oStorage.iElementSize != 2 && m_oStorage.iElementSize != 4)
        return;
    // Starting inverted lets the first index set both ends: 5, 2, 9 end as 2 and 9. With no index
    // at all the range stays inverted.
    m_iLowestIndex = 0xFFFFFFFFu;
    m_iHighestIndex = 0;
    for (u32 i = 0; i < m_oStorage.iCount; ++i)
    {
        const u32 v = ReadIndex(m_oStorage.pData + (size_t)i * m_oStorage.iElementSize, m_oStorage.iElementSize);
        if (v < m_iLowestIndex)
            m_iLowestIndex = v;
        if (v > m_iHighestIndex)
            m_iHighestIndex = v;
    }
}

u32 GFXIndexBuffer::GetLockedIndex(u32 i) const
{
    // A null pointer means i lies outside the locked range. A 4-byte index that really holds
    // 0xFFFFFFFF gives the same result.
    const u8* p = m_oStorage.GetLocked(i);
    return p ? ReadIndex(p, m_oStorage.iElementSize) : 0xFFFFFFFFu;
}

void GFXIndexBuffer::SetLockedIndex(u32 i, u32 value)
{
    if (u8* p = m_oStorage.GetLocked(i))
        WriteIndex(p, m_oStorage.iElementSize, value);
}

u32 GFXIndexBuffer::ReadIndexAt(const u8* data, u8 size, u32 n)
{
    return ReadIndex(data + (size_t)n * size, size);
}

void GFXIndexBuffer::WriteIndexAt(u8* data, u8 size, u32 n, u32 value)
{
    WriteIndex(data + (size_t)n * size, size, value);
}

// ---------------------------------------------------------------------------
// Editing

bool GFXIndexBuffer::Resize(u32 count)
{
    // Both values are taken first because the storage's Resize changes what they are read from.
    const u32 before = m_oStorage.iCount;
    const bool held = m_oStorage.GetByteSize() != 0;
    if (!m_oStorage.Resize(count, LogCategory::kNone, kDataFailText, kEmptyLockText))
        return false;
    // The kept indices were written back through a write lock: a static
    // buffer's unlock recomputes its range (nothing is written back into a
    // buffer that held no index).
    if (count != before && held && m_oStorage.pData && m_oStorage.iUsage == kUsageStatic)
        RecomputeRange();
    return true;
}

bool GFXIndexBuffer::CopyRange(GFXIndexBuffer* source, u32 sourceFirst, u32 first, u32 count, const u32* base)
{
    // The one lock state cannot hold two ranges of the same buffer: the copy
    // would read the destination range as its source.
    if (!source || source == this)
        return false;
    if (!source->Lock(kLockModeRead, sourceFirst, count, kLockOptionNone))
        return false;
    // Zero becomes the number of indices from sourceFirst to the source's end, for instance 100 -
    // 40 = 60, so that the destination is locked for that many and not as a whole.
    if (count == 0)
        count = source->m_oStorage.iCount - sourceFirst;
    if (!Lock(kLockModeWrite, first, count, kLockOptionNone))
    {
        // The source is already locked here and must not stay so when the destination refuses.
        source->Unlock(false);
        return false;
    }
    // Equal sizes without a base need no conversion. Otherwise each index passes through 32 bits,
    // and a sum too large for a 2-byte destination is cut: 65530 + 10 is stored as 4.
    if (!base && source->m_oStorage.iElementSize == m_oStorage.iElementSize)
        std::memcpy(m_oStorage.pLocked, source->m_oStorage.pLocked, (size_t)count * m_oStorage.iElementSize);
    else
        for (u32 i = 0; i < count; ++i)
        {
            u32 v = ReadIndex(source->m_oStorage.pLocked + (size_t)i * source->m_oStorage.iElementSize, source->m_oStorage.iElementSize);
            if (base)
                v += *base;
            WriteIndex(m_oStorage.pLocked + (size_t)i * m_oStorage.iElementSize, m_oStorage.iElementSize, v);
        }
    source->Unlock(false);
    Unlock();
    return true;
}

void GFXIndexBuffer::Optimize()
{
    // Only 4-byte indices are narrowed: a buffer of another size (as a file
    // may give it) read four bytes an index would be read past its end.
    if (m_oStorage.iCount == 0 || m_oStorage.iElementSize != 4)
        return;
    if (!Lock(kLockModeRead, 0, 0, kLockOptionNone))
        return;
    // One index above 65535 ends the attempt with the buffer unchanged; 65535 itself still fits.
    for (u32 i = 0; i < m_oStorage.iCount; ++i)
        if (ReadIndex(m_oStorage.pLocked + (size_t)i * 4, 4) > 0xFFFF)
        {
            Unlock(false);
            return;
        }
    const u32 narrowBytes = m_oStorage.iCount * 2;
    // The narrowed indices wait in a temporary array because the storage is freed before its new,
    // smaller data exists.
    u16* narrow =
        static_cast<u16*>(Memory::OptimizedMalloc(narrowBytes, MemoryCategory::kMeshes, __FILE__, __LINE__));
    if (!narrow)
    {
        Unlock(false);
        return;
    }
    for (u32 i = 0; i < m_oStorage.iCount; ++i)
        narrow[i] = (u16)ReadIndex(m_oStorage.pLocked + (size_t)i * 4, 4);
    // The lock ends before the free, as pLocked points to the data about to go.
    Unlock(false);
    FreeIndexData();
    SetIndexSize(2);
    if (AllocIndexData() && Lock(kLockModeWrite, 0, 0, kLockOptionNone))
    {
        std::memcpy(m_oStorage.pLocked, narrow, narrowBytes);
        Unlock();
    }
    Memory::OptimizedFree(narrow, narrowBytes);
}

// ---------------------------------------------------------------------------
// Storage in files

bool GFXIndexBuffer::Save(File& file)
{
    // An empty buffer cannot be locked, so saving one fails and writes nothing.
    if (!Lock(kLockModeRead, 0, 0, kLockOptionNone))
    {
        Log::Warning(LogCategory::kLoadSave, "Could not lock index buffer data while attempting to save it");
        return false;
    }
    file << kLeadWord << kBlockVersion << m_oStorage.iCount << m_oStorage.iElementSize;
    file.WriteBuffer(m_oStorage.pLocked, m_oStorage.iElementSize, m_oStorage.iCount);
    Unlock(false);
    return true;
}

bool GFXIndexBuffer::Load(File& file)
{
    // Fields past the end of the file read as the stream gives them.
    u32 count = 0;
    u8 version = 0, size = 0;
    // Two layouts are read: count and size, or lead word, version, count and size. The second is
    // what Save writes.
    file >> count;
    if (count == kLeadWord)
        file >> version >> count;
    file >> size;
    // The data read is cut to what remains. The count is given storage only
    // as far as the bytes left back it (an index cut by the end of the file
    // is zero past it): a damaged count would otherwise allocate without
    // bound.
    const u32 remaining = file.GetRemaining();
    // Rounds up so that a partly stored index counts: 10 bytes left at size 4 give (10 + 3) / 4 =
    // 3 indices. The 64-bit arithmetic keeps a huge count from wrapping, and the test of size
    // avoids dividing by zero.
    if (size && (u64)count * size > remaining)
        count = (u32)(((u64)remaining + size - 1) / size);

    FreeIndexData();
    m_oStorage.iCount = count;
    SetIndexSize(size);
    m_oStorage.iUsedCount = count;
    // No indices is a valid block. It returns here because Lock would refuse an empty buffer and
    // turn it into a failure.
    if (count == 0)
        return true;
    if (!AllocIndexData())
        return false;
    if (!Lock(kLockModeWrite, 0, 0, kLockOptionNone))
    {
        Log::Warning(LogCategory::kLoadSave, "Could not lock index buffer data while attempting to load it");
        return false;
    }
    file.ReadBuffer(m_oStorage.pLocked, size, count);
    Unlock();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
