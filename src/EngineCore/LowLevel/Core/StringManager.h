// Hands out and takes back the character buffers of every String: three
// pools of fixed blocks for short texts, the heap for the rest.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>

namespace Halvane {
namespace EngineCore {

// All of the manager's memory is counted under category 21 ("Strings").
// Each pool is created on the first request of its size class and never
// grows. A block goes back to the pool whose array holds its address, so a
// string that shrank in place still returns its buffer to the right pool.
// Thread-safe: the pools' stacks change under one spin lock. The process's
// manager (GetInstance) also keeps, in every thread, a small cache of free
// blocks per size class, filled and emptied in batches under the lock, so
// that most strings are made and freed without any atomic operation. A
// thread's cache goes back to the pools when the thread ends; the counts
// below leave cached blocks out.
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

    // Blocks a thread keeps per size class, and how many move at a time
    // between a cache and its pool.
    static constexpr u32 kCacheBlocks = 64;
    static constexpr u32 kCacheBatch = 32;

private:
    struct ThreadCache;
    friend struct ThreadCache;
    // Class 0, 1, 2 for the 16, 32 and 64-byte pools.
    static u32 ClassOf(u32 size) { return size <= 16 ? 0 : size <= 32 ? 1 : 2; }
    ThreadCache* GetThreadCache();

public:
    // The thread-exit hook: a cache's blocks back to the pools.
    void ReleaseThreadCache(void* cache);

private:
    char* TakeLocked(u32 sizeClass);
    void FlushCache(ThreadCache& cache, u32 sizeClass, u32 keep);

    // Fixed blocks of one size in one array, the free ones on a stack of
    // block numbers; one allocation holds blocks, stack and taken marks.
    struct BlockPool
    {
        // Set once under the lock, read without it by Owns.
        std::atomic<char*> pBlocks;
        u32* pFree;
        u8* pTaken; // 1 while a string holds the block
        u32 iFreeCount;
        u32 iCapacity;
        u32 iBlockSize;

        bool Create(u32 blockSize, u32 capacity);
        void Destroy();
        char* Take();
        // False when the address is not one of this pool's blocks.
        bool GiveBack(char* buffer);
        bool Owns(const char* buffer) const
        {
            const char* blocks = pBlocks.load(std::memory_order_acquire);
            // Block sizes are powers of two: the mask stands for a modulo.
            return blocks && buffer >= blocks && buffer < blocks + (size_t)iCapacity * iBlockSize &&
                   ((size_t)(buffer - blocks) & (iBlockSize - 1)) == 0;
        }
        u32 GetUsedCount() const { return pBlocks.load(std::memory_order_relaxed) ? iCapacity - iFreeCount : 0; }
    };

    class SpinLock
    {
    public:
        void Lock();
        void Unlock() { m_bHeld.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> m_bHeld{false};
    };
    struct Guard
    {
        explicit Guard(SpinLock& lock) : rLock(lock) { rLock.Lock(); }
        ~Guard() { rLock.Unlock(); }
        SpinLock& rLock;
    };

    BlockPool& PoolOf(u32 sizeClass) { return sizeClass == 0 ? m_oPool16 : sizeClass == 1 ? m_oPool32 : m_oPool64; }

    SpinLock m_oLock;
    BlockPool m_oPool16;
    BlockPool m_oPool32;
    BlockPool m_oPool64;
    ThreadCache* m_pCaches; // every live thread's cache (under the lock)
    bool m_bCaching;        // the process's manager, with its thread-exit hook
};

} // namespace EngineCore
} // namespace Halvane
