// The storage that vertex and index buffers share: a zero-filled system copy
// of count elements of elementSize bytes (memory category "Meshes"), its
// mirror on the graphics device when the device can make one, and the one
// lock through which the copy is read and written. An unlock after a write
// uploads the locked range to the mirror.
//
// Used by GFXVertexBuffer and GFXIndexBuffer only; main thread only.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXBufferStorage
{
public:
    enum Kind
    {
        kKindVertex = 0,
        kKindIndex = 1
    };

    explicit GFXBufferStorage(Kind kind);
    ~GFXBufferStorage();
    GFXBufferStorage(const GFXBufferStorage&) = delete;
    GFXBufferStorage& operator=(const GFXBufferStorage&) = delete;

    u32 GetByteSize() const { return iCount * iElementSize; }

    // Allocates the system copy (nothing for 0 bytes), then asks the device
    // for its mirror; only the system copy decides the result (failure logs
    // failText in logCategory as an error).
    bool AllocData(int logCategory, const char* failText);
    // The device mirror of the current byte size and usage.
    bool AllocDevice();
    void FreeData();
    void FreeDevice();
    // Re-creates the device mirror for usage (empty; the next write unlock
    // fills it); true at once when unchanged.
    bool ChangeUsage(u8 usage);
    // Uploads the locked range (or only synchronises the CPU copy without a
    // mirror).
    void UpdateDevice();

    // Maps count elements from first (count 0: all). An empty storage logs
    // emptyText (category 1); a range past the count is refused (logged).
    bool Lock(u8 mode, u32 first, u32 count, u8 option, const char* emptyText);
    // Uploads a range locked for writing; clears the lock. True when it
    // uploaded.
    bool Unlock();
    // count elements keeping the leading ones (new ones zero): false, storage
    // unchanged, when the temporary copy cannot be had or the size does not
    // fit 32 bits. The copy back is uploaded.
    bool Resize(u32 count, int logCategory, const char* failText, const char* emptyText);

    // Element i of the locked range, null outside it.
    u8* GetLocked(u32 i) const
    {
        if (!pLocked || ((u64)i + 1) * iElementSize > iLockedSize)
            return nullptr;
        return pLocked + (u64)i * iElementSize;
    }

    const u8 iKind;
    u8 iElementSize;
    u8 iFormat; // handed to the device with a new mirror (vertex format, index size)
    u8 iUsage;
    u8 iLockMode;
    u8 iLockOption;
    u32 iCount;
    u32 iUsedCount;
    u8* pData;
    u8* pLocked;
    u32 iLockedOffset;
    u32 iLockedSize;
    u32 iDeviceBuffer;
};

} // namespace EngineCore
} // namespace Halvane
