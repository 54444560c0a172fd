// A block of CPU pixels of one pixel format: render targets read their
// picture back into it, screenshots and off-screen renders lock it to work
// on the pixels. Reference counted; not a resource (no name, no file).
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXPixelBuffer
{
public:
    // 1 and 2 are RGB and RGBA bytes (what a read-back writes); 3 and 4 are
    // known only by their size (3 and 4 bytes).
    enum PixelFormat
    {
        kPixelFormatRGB = 1,
        kPixelFormatRGBA = 2,
        kPixelFormat24 = 3,
        kPixelFormat32 = 4
    };
    // Stored while locked; nothing here reads it.
    enum LockMode
    {
        kLockNone = 0,
        kLockRead = 1,
        kLockWrite = 2,
        kLockReadWrite = 3
    };

    // A buffer of pixelCount pixels (the bytes are not cleared). False, with
    // one error line, for an unknown format or when memory runs out; a
    // buffer whose data could not be had is still handed out (it locks to
    // false), one with an unknown format is not.
    static bool Create(u32 pixelCount, PixelFormat format, GFXPixelBuffer** out);

    void AddRef() { ++m_iRefCount; }
    void Release();
    u32 GetRefCount() const { return m_iRefCount; }

    // (Re)allocates pixel count x pixel size bytes; a size of 0 leaves no
    // data and succeeds.
    bool AllocPixelData();
    void FreePixelData();

    // Locks count pixels from first (count 0: from first to the end). False
    // for an empty range, a range past the last pixel or a buffer without
    // data; warns once per call on a buffer of no pixels.
    bool Lock(LockMode mode, u32 first, u32 count);
    void Unlock();
    u8* GetLockedData() const { return m_pLocked; }
    u32 GetLockMode() const { return m_eLockMode; }

    u32 GetPixelCount() const { return m_iPixelCount; }
    u32 GetPixelSize() const { return m_iPixelSize; }
    u32 GetPixelFormat() const { return m_ePixelFormat; }
    u64 GetByteSize() const { return (u64)m_iPixelCount * m_iPixelSize; }
    // The whole pixel data (null when empty); for the read-backs, which
    // write into it without a lock.
    u8* GetPixelData() const { return m_pData; }

    GFXPixelBuffer() = default;
    ~GFXPixelBuffer();

private:
    u32 m_iRefCount = 1;
    u32 m_iPixelCount = 0;
    u32 m_iPixelSize = 0;
    u32 m_ePixelFormat = 0;
    u32 m_eLockMode = kLockNone;
    u8* m_pData = nullptr;
    u8* m_pLocked = nullptr;
};

} // namespace EngineCore
} // namespace Halvane
