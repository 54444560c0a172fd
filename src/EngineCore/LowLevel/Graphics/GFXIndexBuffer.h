// An array of vertex indices (unsigned 16- or 32-bit, little-endian): a
// system copy written between Lock and Unlock and, when the graphics device
// can make one, a device buffer that each write unlock updates with the
// locked range. The device draws 16-bit indices only, hence Optimize.
//
// Reference counted: created with one reference, freed by the Release that
// takes the last. Main thread only; one lock at a time.
#pragma once

#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Graphics/GFXBufferStorage.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;

class GFXIndexBuffer : public RefCounter
{
public:
    enum Usage
    {
        kUsageStatic = 0,
        kUsageDynamic = 1
    };

    enum LockMode
    {
        kLockModeNone = 0,
        kLockModeRead = 1,
        kLockModeWrite = 2,
        kLockModeReadWrite = 3
    };

    enum LockOption
    {
        kLockOptionNone = 0,
        kLockOptionDiscard = 1,
        kLockOptionNoOverwrite = 2
    };

    static bool CreateEmpty(GFXIndexBuffer** out);
    // count zero-filled indices of indexSize bytes (2 or 4); the result is
    // the allocation's (the object stays in out when only that fails).
    static bool Create(u8 indexSize, Usage usage, u32 count, GFXIndexBuffer** out);

    GFXIndexBuffer();
    ~GFXIndexBuffer() override;
    void Release() override;

    bool AllocIndexData();
    bool AllocDeviceData();
    void FreeIndexData();
    void FreeDeviceData();
    bool ChangeUsage(Usage usage);
    void UpdateDeviceData();

    // Maps count indices from first (count 0: the whole buffer). False for
    // an empty buffer and for a range beyond the index count.
    bool Lock(LockMode mode, u32 first, u32 count, LockOption option);
    // Uploads the locked range unless it was locked for reading; recompute
    // rescans the whole buffer for its lowest and highest index.
    void Unlock(bool recompute);
    // Recomputes the range for a static buffer only.
    void Unlock() { Unlock(m_oStorage.iUsage == kUsageStatic); }

    bool Resize(u32 count);
    // Copies count indices of source (from sourceFirst) to this buffer (from
    // first), converting the size and adding *base when given.
    bool CopyRange(GFXIndexBuffer* source, u32 sourceFirst, u32 first, u32 count, const u32* base);
    // Narrows 4-byte indices to 2 bytes when every index fits.
    void Optimize();

    // The index-buffer block inside mesh files.
    bool Save(File& file);
    bool Load(File& file);

    u32 GetIndexCount() const { return m_oStorage.iCount; }
    u32 GetUsedIndexCount() const { return m_oStorage.iUsedCount; }
    void SetUsedIndexCount(u32 count) { m_oStorage.iUsedCount = count; }
    u32 GetLowestIndex() const { return m_iLowestIndex; }
    u32 GetHighestIndex() const { return m_iHighestIndex; }
    u8 GetIndexSize() const { return m_oStorage.iElementSize; }
    u8 GetUsage() const { return m_oStorage.iUsage; }
    const u8* GetIndexData() const { return m_oStorage.pData; }
    u32 GetDeviceBuffer() const { return m_oStorage.iDeviceBuffer; }

    u8 GetLockMode() const { return m_oStorage.iLockMode; }
    u8 GetLockOption() const { return m_oStorage.iLockOption; }
    u8* GetLockedData() const { return m_oStorage.pLocked; }
    u32 GetLockedOffset() const { return m_oStorage.iLockedOffset; }
    u32 GetLockedSize() const { return m_oStorage.iLockedSize; }
    // Index i of the locked range (0xFFFFFFFF outside it); SetLockedIndex
    // stores at the buffer's size (16 bits truncated).
    u32 GetLockedIndex(u32 i) const;
    void SetLockedIndex(u32 i, u32 value);
    // Index n of raw index memory of size-byte indices (2 or 4; another size
    // reads 0xFFFFFFFF and writes nothing), for loops over a locked range
    // that take its data pointer once.
    static u32 ReadIndexAt(const u8* data, u8 size, u32 n);
    static void WriteIndexAt(u8* data, u8 size, u32 n, u32 value);

private:
    // Sets the index size, which is also what the device is told.
    void SetIndexSize(u8 size)
    {
        m_oStorage.iElementSize = size;
        m_oStorage.iFormat = size;
    }
    void RecomputeRange();

    GFXBufferStorage m_oStorage; // element size = index size
    u32 m_iLowestIndex;
    u32 m_iHighestIndex;
};

} // namespace EngineCore
} // namespace Halvane
