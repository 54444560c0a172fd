#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdlib>

namespace Halvane {
namespace EngineCore {

std::atomic<i32> Memory::iAllocCount(0);
std::atomic<i32> Memory::iAllocSize(0);
i32 Memory::iMaxAllocCount = 0;
i32 Memory::iMaxAllocSize = 0;

void* Memory::OptimizedMalloc(u32 size, u8 category, const char* file, u32 line)
{
    (void)category;
    (void)file;
    (void)line;
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return nullptr;
    iAllocCount.fetch_add(1, std::memory_order_relaxed);
    iAllocSize.fetch_add((i32)size, std::memory_order_relaxed);
    return block;
}

void Memory::OptimizedFree(void* block, u32 size)
{
    iAllocCount.fetch_sub(1, std::memory_order_relaxed);
    iAllocSize.fetch_sub((i32)size, std::memory_order_relaxed);
    std::free(block);
}

} // namespace EngineCore
} // namespace Halvane
