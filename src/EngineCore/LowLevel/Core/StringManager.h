// Hands out and takes back the character buffers of every String: three
// pools of fixed blocks for short texts, the heap for the rest.
#pragma once

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace Halvane {
namespace EngineCore {

// All of the manager's memory is counted under category 21 ("Strings").
// Each pool is created on the first request of its size class with its fixed
// block count and never grows or shrinks; an exhausted pool sends requests
// to the heap. A block goes back to the pool whose array holds its address,
// so a string that shrank in place still returns its buffer to the right
// pool.
// Thread-safe: the pools' stacks change under one spin lock. The process's
// manager (GetInstance) also keeps, in every thread, a small cache of free
// blocks per size class, filled and emptied in batches under the lock, so
// that most strings are made and freed without any atomic operation. No
// caller sees the caches or the kind of lock: a buffer is taken and given
// back with the same results as under a plain mutex. A thread's cache goes
// back to the pools when the thread ends; the counts below leave cached
// blocks out.
class StringManager
{
public:
    static constexpr u8 kMemoryCategory = 21;
    static constexpr u32 kPool16Blocks = 8192;
    static constexpr u32 kPool32Blocks = 4096;
    static constexpr u32 kPool64Blocks = 2048;
    // Heap buffers carry their requested size (u32) in a header of this many
    // bytes; a text buffer needs no alignment.
    static constexpr u32 kHeapHeader = 4;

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

    // The process manager's buffers as String takes and gives them, inline:
    // a block from or to the calling thread's cache when it can, else
    // GetBuffer / ReleaseBuffer. TakeCached is null when the cache has no
    // block of size's class (size 1 to 64); the caller then asks GetBuffer.
    static char* TakeCached(u32 size);
    // ReleaseBuffer of the process manager (size > 0, buffer not null).
    static void Give(u32 size, char* buffer);

    // A heap buffer of size bytes (null without memory), and one given back:
    // what GetBuffer and ReleaseBuffer do above the pools, without a manager.
    static char* TakeHeap(u32 size);
    static void GiveHeap(char* buffer);

private:
    struct ThreadCache;
    friend struct ThreadCache;
    // Class 0, 1, 2 for the 16, 32 and 64-byte pools.
    static u32 ClassOf(u32 size) { return size <= 16 ? 0 : size <= 32 ? 1 : 2; }
    ThreadCache* GetThreadCache();
    // The pool class whose array holds buffer, 3 when none (a heap buffer);
    // size is the owning string's length word (at most 64).
    u32 BlockClass(u32 size, const char* buffer) const
    {
        if (size <= 16 && m_oPool16.Owns(buffer))
            return 0;
        if (size <= 32 && m_oPool32.Owns(buffer))
            return 1;
        return m_oPool64.Owns(buffer) ? 2 : 3;
    }

public:
    // The thread-exit hook: a cache's blocks back to the pools.
    void ReleaseThreadCache(void* cache);

private:
    char* TakeLocked(u32 sizeClass);
    bool CreateLocked(u32 sizeClass);
    void FlushCache(ThreadCache& cache, u32 sizeClass, u32 keep);

    // Fixed blocks of one size in chunks of equal block counts, the free
    // ones on a stack of block numbers (chunk x blocks per chunk + index).
    // A pool has the one chunk it is created with.
    struct BlockPool
    {
        static constexpr u32 kMaxChunks = 64;

        // The chunks by ascending address, for Find's halving. Never changed
        // once published: a pool that gains chunks publishes a new one and
        // keeps the old ones (a reader may still hold one) until Destroy.
        struct ChunkOrder
        {
            u32 iCount;
            const char* aStarts[kMaxChunks];
            u8 aNumbers[kMaxChunks];
        };

        // Set under the lock, read without it by Find: a chunk's blocks
        // array is stored before the order that makes it visible.
        std::atomic<char*> aChunks[kMaxChunks];
        std::atomic<u32> iChunkCount;
        std::atomic<const ChunkOrder*> pOrder;
        ChunkOrder* aOrders[kMaxChunks]; // every order published, freed by Destroy
        u32 iOrderCount;
        u8* aTaken[kMaxChunks]; // per chunk: 1 while a string holds the block
        u32* pFree;
        u32 iFreeCount;
        u32 iChunkBlocks;
        u32 iBlockSize;

        bool Create(u32 blockSize, u32 chunkBlocks);
        // count more chunks, with one new free stack for them all; false
        // (nothing added) past the chunk limit or without memory.
        bool AddChunks(u32 count);
        void Destroy();
        char* Take();
        // False when the address is not one of this pool's blocks.
        bool GiveBack(char* buffer);
        // The block number of buffer, or kInvalidIndex.
        u32 Find(const char* buffer) const
        {
            const ChunkOrder* order = pOrder.load(std::memory_order_acquire);
            if (!order)
                return kInvalidIndex;
            // The last chunk starting at or below buffer.
            const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
            u32 lo = 0, hi = order->iCount;
            while (lo < hi)
            {
                const u32 mid = (lo + hi) / 2;
                if (reinterpret_cast<uintptr_t>(order->aStarts[mid]) <= at)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo == 0)
                return kInvalidIndex;
            const size_t offset = at - reinterpret_cast<uintptr_t>(order->aStarts[lo - 1]);
            if (offset >= (size_t)iChunkBlocks * iBlockSize)
                return kInvalidIndex;
            // Block sizes are powers of two: the mask stands for a modulo.
            return (offset & (iBlockSize - 1)) ? kInvalidIndex
                                               : order->aNumbers[lo - 1] * iChunkBlocks + (u32)(offset / iBlockSize);
        }
        bool Owns(const char* buffer) const { return Find(buffer) != kInvalidIndex; }
        bool IsCreated() const { return iChunkCount.load(std::memory_order_relaxed) != 0; }
        u32 GetCapacity() const { return iChunkCount.load(std::memory_order_relaxed) * iChunkBlocks; }
        u32 GetUsedCount() const { return GetCapacity() - iFreeCount; }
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

    // The process's manager once GetInstance made it.
    static StringManager* sInstance;
};

// One thread's free blocks of the process's manager. Only its thread touches
// the blocks; the counts are atomics so that GetUsedBlockCount may read them
// from another thread (plain loads and stores: no read-modify-write). Plain
// thread-local storage (nothing to construct or destroy): a thread-exit hook
// gives the blocks back, and a string freed after that in the thread (static
// destruction) finds its cache still there.
struct StringManager::ThreadCache
{
    char* aBlocks[3][kCacheBlocks];
    std::atomic<u32> aCount[3];
    ThreadCache* pNext;
    bool bListed; // in the manager's list, with its exit hook set

    // The calling thread's cache (zero until first used).
    static ThreadCache& Mine()
    {
        static __thread ThreadCache tCache;
        return tCache;
    }
};

inline char* StringManager::TakeCached(u32 size)
{
    // Counts above zero mean the cache is listed with the process's manager.
    ThreadCache& cache = ThreadCache::Mine();
    const u32 k = ClassOf(size);
    const u32 n = cache.aCount[k].load(std::memory_order_relaxed);
    if (n == 0)
        return nullptr;
    cache.aCount[k].store(n - 1, std::memory_order_relaxed);
    return cache.aBlocks[k][n - 1];
}

inline char* StringManager::TakeHeap(u32 size)
{
    if (size == 0 || (u64)size + kHeapHeader > 0xFFFFFFFFull)
        return nullptr;
    u8* block = static_cast<u8*>(Memory::OptimizedMalloc(size + kHeapHeader, kMemoryCategory, __FILE__, __LINE__));
    if (!block)
        return nullptr;
    std::memcpy(block + kHeapHeader - sizeof(u32), &size, sizeof(u32));
    return reinterpret_cast<char*>(block + kHeapHeader);
}

inline void StringManager::GiveHeap(char* buffer)
{
    u8* block = reinterpret_cast<u8*>(buffer) - kHeapHeader;
    u32 stored;
    std::memcpy(&stored, block + kHeapHeader - sizeof(u32), sizeof(u32));
    Memory::OptimizedFree(block, stored + kHeapHeader);
}

inline void StringManager::Give(u32 size, char* buffer)
{
    // A string's length only shrinks in place: above 64 bytes the buffer
    // cannot be a pool block.
    if (size > 64)
        return GiveHeap(buffer);
    ThreadCache& cache = ThreadCache::Mine();
    // A listed cache means the process's manager exists and caches.
    if (cache.bListed)
    {
        const u32 k = sInstance->BlockClass(size, buffer);
        if (k < 3)
        {
            const u32 n = cache.aCount[k].load(std::memory_order_relaxed);
            if (n < kCacheBlocks)
            {
                cache.aBlocks[k][n] = buffer;
                cache.aCount[k].store(n + 1, std::memory_order_relaxed);
                return;
            }
        }
    }
    GetInstance()->ReleaseBuffer(size, buffer);
}

} // namespace EngineCore
} // namespace Halvane
