// A scratch byte block from the engine allocator, freed when it goes out of
// scope; sizes are 64-bit and a block above 4 GiB is refused.
#pragma once

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class ImageBlock
{
public:
    ImageBlock() : m_pData(nullptr), m_iSize(0) {}
    ~ImageBlock() { Free(); }
    ImageBlock(const ImageBlock&) = delete;
    ImageBlock& operator=(const ImageBlock&) = delete;

    // False (and empty) for 0 bytes, more than 4 GiB or a failed allocation.
    bool Alloc(u64 size, u8 category)
    {
        Free();
        if (size == 0 || size > 0xFFFFFFFFull)
            return false;
        m_pData = static_cast<u8*>(Memory::OptimizedMalloc((u32)size, category, __FILE__, __LINE__));
        if (!m_pData)
            return false;
        m_iSize = size;
        return true;
    }
    void Free()
    {
        if (m_pData)
            Memory::OptimizedFree(m_pData, (u32)m_iSize);
        m_pData = nullptr;
        m_iSize = 0;
    }
    void Swap(ImageBlock& other)
    {
        u8* data = m_pData;
        const u64 size = m_iSize;
        m_pData = other.m_pData;
        m_iSize = other.m_iSize;
        other.m_pData = data;
        other.m_iSize = size;
    }
    u8* Get() const { return m_pData; }
    u64 GetSize() const { return m_iSize; }

private:
    u8* m_pData;
    u64 m_iSize;
};

} // namespace EngineCore
} // namespace Halvane
