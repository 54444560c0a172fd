#include "EngineCore/External/JPG/JPGMemoryWrapper.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"

#include <atomic>
#include <cstdint>

namespace Halvane {
namespace EngineCore {

namespace {

const size_t kHeader = 16;
std::atomic<int> iLiveBlocks(0);
std::atomic<long> iTakenBlocks(0);

} // namespace

const int kJPGMemoryWrapperLinked = 1;

void* JPGMemoryWrapper_malloc(size_t size)
{
    if (size == 0 || size > 0xFFFFFFFFull - kHeader)
        return nullptr;
    u8* block = static_cast<u8*>(
        Memory::OptimizedMalloc((u32)(size + kHeader), MemoryCategory::kTextures, __FILE__, __LINE__));
    if (!block)
        return nullptr;
    *reinterpret_cast<u64*>(block) = (u64)size;
    iLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    iTakenBlocks.fetch_add(1, std::memory_order_relaxed);
    return block + kHeader;
}

void JPGMemoryWrapper_free(void* object)
{
    if (!object)
        return;
    u8* block = static_cast<u8*>(object) - kHeader;
    const u64 size = *reinterpret_cast<u64*>(block);
    iLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    Memory::OptimizedFree(block, (u32)(size + kHeader));
}

int JPGMemoryWrapper_GetLiveBlockCount()
{
    return iLiveBlocks.load(std::memory_order_relaxed);
}

long JPGMemoryWrapper_GetTakenBlockCount()
{
    return iTakenBlocks.load(std::memory_order_relaxed);
}

} // namespace EngineCore
} // namespace Halvane

// libjpeg's system-dependent memory functions (its jmemsys interface). The
// shared library calls them through its symbol table, so these definitions
// take the place of its own malloc-based ones in any program linking them.
// The info argument is a j_common_ptr; it is not used.
extern "C" {

void* jpeg_get_small(void*, size_t size)
{
    return Halvane::EngineCore::JPGMemoryWrapper_malloc(size);
}

void jpeg_free_small(void*, void* object, size_t)
{
    Halvane::EngineCore::JPGMemoryWrapper_free(object);
}

void* jpeg_get_large(void*, size_t size)
{
    return Halvane::EngineCore::JPGMemoryWrapper_malloc(size);
}

void jpeg_free_large(void*, void* object, size_t)
{
    Halvane::EngineCore::JPGMemoryWrapper_free(object);
}

} // extern "C"
