// Hands out and takes back the character buffers of every String: three
// pools of fixed blocks for short texts, the heap for the rest.
#pragma once

#include "EngineCore/LowLevel/Core/Pool.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

struct MemoryBlock16
{
    char data[16];
};
struct MemoryBlock32
{
    char data[32];
};
struct MemoryBlock64
{
    char data[64];
};

// All of the manager's memory is counted under category 21 ("Strings").
// Each pool is created on the first request of its size class and never
// grows. A block goes back to the pool whose array holds its address, so a
// string that shrank in place still returns its buffer to the right pool.
// Thread-safe: every buffer operation runs under one mutex.
class StringManager
{
public:
    static constexpr u8 kMemoryCategory = 21;
    static constexpr u32 kPool16Blocks = 8192;
    static constexpr u32 kPool32Blocks = 4096;
    static constexpr u32 kPool64Blocks = 2048;
    // Heap buffers carry their requested size in a header of this many
    // bytes (keeps the allocator's 16-byte alignment).
    static constexpr u32 kHeapHeader = 16;

    // Where a buffer lives (for statistics and tests).
    enum Source
    {
        kSourceNone,
        kSourcePool16,
        kSourcePool32,
        kSourcePool64,
        kSourceHeap
    };

    // The one manager every String uses. Built on first use and never
    // destroyed, so strings in static objects may outlive any other static.
    static StringManager* GetInstance();

    StringManager();
    ~StringManager();
    StringManager(const StringManager&) = delete;
    StringManager& operator=(const StringManager&) = delete;

    // A buffer of at least size bytes; null only when no memory is left.
    char* GetBuffer(u32 size);
    // Gives buffer back and sets it to null; size is the owning string's
    // current length word. Nothing (and no lock) for size 0 or null.
    void ReleaseBuffer(u32 size, char*& buffer);
    void DumpStatistics() {}

    // Which pool (or the heap) a live buffer of this manager came from.
    Source GetSource(const char* buffer);
    // Blocks in use in pool 16, 32 or 64 (0 for another size).
    u32 GetUsedBlockCount(u32 poolSize);

private:
    Thread::Mutex m_oLock;
    Pool<MemoryBlock16, kMemoryCategory> m_oPool16;
    Pool<MemoryBlock32, kMemoryCategory> m_oPool32;
    Pool<MemoryBlock64, kMemoryCategory> m_oPool64;
};

} // namespace EngineCore
} // namespace Halvane
