/*
 * Keeps a system copy of vertex or index data and its device mirror in step. Lock records a range
 * and hands out a pointer into the copy, and Unlock passes a written range to UpdateDevice before
 * it forgets it. The byte size is computed from iCount and iElementSize on each use, including
 * frees and the device memory tally, so neither may change while memory sized by them is still
 * held. Resize follows that order: save, free, change the count, allocate, copy back.
 */
#include "EngineCore/LowLevel/Graphics/GFXBufferStorage.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

GFXDevice* Device()
{
    return GFXResourceHost::Get()->GetGraphicsDevice();
}

} // namespace

GFXBufferStorage::GFXBufferStorage(Kind kind)
    : iKind((u8)kind), iElementSize(0), iFormat(0), iUsage(0), iLockMode(0), iLockOption(0), iCount(0),
      iUsedCount(0), pData(nullptr), pLocked(nullptr), iLockedOffset(0), iLockedSize(0), iDeviceBuffer(0)
{
}

GFXBufferStorage::~GFXBufferStorage()
{
    FreeData();
}

bool GFXBufferStorage::AllocData(int logCategory, const char* failText)
{
    // The product is taken in 64 bits because it can wrap in 32: 0x10000000 elements of 32 bytes
    // would come out as 0.
    const u64 bytes = (u64)iCount * iElementSize;
    if (bytes == 0)
        return true;
    if (bytes <= 0xFFFFFFFFull)
        pData = static_cast<u8*>(Memory::OptimizedMalloc((u32)bytes, MemoryCategory::kMeshes, __FILE__, __LINE__));
    // A size past 32 bits also ends here, because no allocation was tried. This relies on pData
    // being null on entry, as it is after FreeData.
    if (!pData)
    {
        Log::Error(logCategory, failText);
        return false;
    }
    std::memset(pData, 0, (size_t)bytes);
    AllocDevice();
    return true;
}

bool GFXBufferStorage::AllocDevice()
{
    GFXDevice* device = Device();
    const u32 bytes = GetByteSize();
    bool made = false;
    if (device && bytes)
        made = iKind == kKindVertex ? device->CreateHardwareVertexBuffer(iDeviceBuffer, iFormat, bytes, iUsage)
                                    : device->CreateHardwareIndexBuffer(iDeviceBuffer, iFormat, bytes, iUsage);
    if (!made)
    {
        // Zero means "no mirror" to FreeDevice and UpdateDevice, so a failed creation must not
        // leave another value behind.
        iDeviceBuffer = 0;
        return false;
    }
    Memory::AddDeviceAlloc(MemoryCategory::kMeshes, bytes);
    return true;
}

void GFXBufferStorage::FreeData()
{
    if (pData)
    {
        Memory::OptimizedFree(pData, GetByteSize());
        pData = nullptr;
    }
    FreeDevice();
}

void GFXBufferStorage::FreeDevice()
{
    if (!iDeviceBuffer)
        return;
    // A device that went away has taken its buffers with it.
    if (GFXDevice* device = Device())
    {
        if (iKind == kKindVertex)
            device->DestroyHardwareVertexBuffer(iDeviceBuffer);
        else
            device->DestroyHardwareIndexBuffer(iDeviceBuffer);
    }
    iDeviceBuffer = 0;
    // Done even when the device is gone, so that the tally added in AllocDevice is taken back. The
    // size must still be the one the mirror was made with.
    Memory::RemoveDeviceAlloc(MemoryCategory::kMeshes, GetByteSize());
}

bool GFXBufferStorage::ChangeUsage(u8 usage)
{
    if (iUsage == usage)
        return true;
    FreeDevice();
    iUsage = usage;
    return AllocDevice();
}

void GFXBufferStorage::UpdateDevice()
{
    GFXDevice* device = iDeviceBuffer ? Device() : nullptr;
    if (!device)
        Memory::SynchronizeDataCacheRange(pLocked, iLockedSize);
    else if (iKind == kKindVertex)
        device->UpdateHardwareVertexBuffer(iDeviceBuffer, iLockedOffset, iLockedSize, pLocked, iLockOption);
    else
        device->UpdateHardwareIndexBuffer(iDeviceBuffer, iLockedOffset, iLockedSize, pLocked, iLockOption);
}

// There is a single lock and no nesting: a second Lock before Unlock replaces the recorded range,
// and only the later one can be uploaded.
bool GFXBufferStorage::Lock(u8 mode, u32 first, u32 count, u8 option, const char* emptyText)
{
    if (iCount == 0)
    {
        Log::Warning(LogCategory::kDebug, emptyText);
        return false;
    }
    if (count == 0)
        count = iCount;
    // A range past the storage would hand out memory that is not ours.
    if ((u64)first + count > iCount)
        return false;
    iLockedOffset = first * iElementSize;
    iLockedSize = count * iElementSize;
    // A count without a system copy, as after a failed allocation, makes the lock fail here.
    if (iLockedSize && pData)
    {
        iLockMode = mode;
        pLocked = pData + iLockedOffset;
        iLockOption = option;
    }
    else
        pLocked = nullptr;
    return pLocked != nullptr;
}

bool GFXBufferStorage::Unlock()
{
    // Read mode is 1 for both kinds of buffer.
    const bool upload = pLocked && iLockedSize && iLockMode != 1;
    // The upload reads the locked range, pointer and option, so it has to come before they are
    // cleared. Clearing them makes a repeated Unlock do nothing.
    if (upload)
        UpdateDevice();
    iLockMode = 0;
    iLockOption = 0;
    iLockedOffset = 0;
    iLockedSize = 0;
    pLocked = nullptr;
    return upload;
}

bool GFXBufferStorage::Resize(u32 count, int logCategory, const char* failText, const char* emptyText)
{
    if (count == iCount)
        return true;
    if (count == 0)
    {
        // FreeData needs the old count for its byte size, so the count is zeroed afterwards.
        FreeData();
        iCount = 0;
        iUsedCount = 0;
        return true;
    }
    // A byte size past 32 bits would be freed and uploaded with a wrapped
    // size: the buffer is left as it was.
    if ((u64)count * iElementSize > 0xFFFFFFFFull)
        return false;
    const u32 oldBytes = GetByteSize();
    u8* saved = nullptr;
    if (oldBytes)
    {
        saved = static_cast<u8*>(Memory::OptimizedMalloc(oldBytes, MemoryCategory::kMeshes, __FILE__, __LINE__));
        if (!saved)
            return false;
    }
    // Mode 1 is reading, so this Unlock uploads nothing. On an empty storage Lock logs emptyText
    // and there is nothing to save.
    if (Lock(1, 0, 0, 0, emptyText))
    {
        if (saved)
            std::memcpy(saved, pLocked, oldBytes);
        Unlock();
    }
    FreeData();
    iCount = count;
    iUsedCount = count;
    if (AllocData(logCategory, failText) && saved)
    {
        const u32 newBytes = GetByteSize();
        // Shrinking 100 elements of 12 bytes to 60 keeps min(1200, 720) = 720 bytes, which is
        // locked as 60 elements. Mode 2 makes the Unlock upload them.
        const u32 keep = oldBytes < newBytes ? oldBytes : newBytes;
        if (keep && Lock(2, 0, keep / iElementSize, 0, emptyText))
        {
            std::memcpy(pLocked, saved, keep);
            Unlock();
        }
    }
    if (saved)
        Memory::OptimizedFree(saved, oldBytes);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
