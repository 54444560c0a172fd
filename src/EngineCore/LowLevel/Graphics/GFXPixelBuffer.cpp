/*
 * Allocates and frees a reference-counted block of pixels and hands out range-checked pointers
 * into it. Create picks the bytes per pixel, from which AllocPixelData sizes the block. A lock
 * here is just a stored mode and pointer: it excludes no other user, and freeing or reallocating
 * the data ends it.
 */
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

bool GFXPixelBuffer::Create(u32 pixelCount, PixelFormat format, GFXPixelBuffer** out)
{
    if (out)
        *out = nullptr;
    if (!out)
        return false;
    u32 size = 0;
    switch (format)
    {
    case kPixelFormatRGB:
    case kPixelFormat24: size = 3; break;
    case kPixelFormatRGBA:
    case kPixelFormat32: size = 4; break;
    default:
        // No pixel size to allocate with: the buffer is refused.
        Log::Error(LogCategory::kNone, "Unknown pixel buffer pixel format");
        return false;
    }
    GFXPixelBuffer* buffer = nullptr;
    if (!QOV_ALLOC(GFXPixelBuffer, buffer, 0) || !buffer)
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate pixel buffer");
        return false;
    }
    buffer->m_iPixelCount = pixelCount;
    buffer->m_ePixelFormat = (u32)format;
    buffer->m_iPixelSize = size;
    *out = buffer;
    // The buffer is already in *out here, so a caller that gets false must still look at the
    // pointer and release the buffer if there is one.
    return buffer->AllocPixelData();
}

GFXPixelBuffer::~GFXPixelBuffer()
{
    FreePixelData();
}

void GFXPixelBuffer::Release()
{
    if (--m_iRefCount == 0)
    {
        GFXPixelBuffer* self = this;
        QOV_FREE(GFXPixelBuffer, self);
    }
}

bool GFXPixelBuffer::AllocPixelData()
{
    FreePixelData();
    const u64 bytes = GetByteSize();
    if (bytes == 0)
        return true;
    // The size is kept in 64 bits until it is known to fit with the array header: 2^31 pixels of 4
    // bytes are 2^33 bytes, which would become 0 if cut to 32 bits.
    if (bytes > 0xFFFFFFFFull - Memory::kArrayHeader ||
        !Memory::AllocArray(m_pData, (u32)bytes, false, __FILE__, __LINE__, 0))
    {
        m_pData = nullptr;
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate pixel buffer data");
        return false;
    }
    return true;
}

void GFXPixelBuffer::FreePixelData()
{
    m_pLocked = nullptr;
    m_eLockMode = kLockNone;
    if (m_pData)
        Memory::FreeArray(m_pData, false);
}

bool GFXPixelBuffer::Lock(LockMode mode, u32 first, u32 count)
{
    if (m_iPixelCount == 0)
        Log::Warning(LogCategory::kDebug, "Locking an empty pixel buffer");
    // A range that does not lie inside the pixels is refused, so that a
    // caller cannot be handed a pointer past the data.
    if (first >= m_iPixelCount)
    {
        m_pLocked = nullptr;
        return false;
    }
    if (count == 0)
        count = m_iPixelCount - first;
    // Added in 64 bits so that a huge count cannot wrap back into range. Of 100 pixels, first 40
    // with count 0 locks 60; with count 61 the end is 101 and the lock is refused.
    if ((u64)first + count > m_iPixelCount || !m_pData)
    {
        m_pLocked = nullptr;
        return false;
    }
    m_eLockMode = (u32)mode;
    m_pLocked = m_pData + (u64)first * m_iPixelSize;
    return true;
}

void GFXPixelBuffer::Unlock()
{
    m_pLocked = nullptr;
    m_eLockMode = kLockNone;
}

} // namespace EngineCore
} // namespace Halvane
