#include "EngineCore/LowLevel/Core/StringManager.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>
#include <new>
#include <pthread.h>
#include <thread>

namespace Halvane {
namespace EngineCore {

// --- Pools -------------------------------------------------------------------

bool StringManager::BlockPool::Create(u32 blockSize, u32 capacity)
{
    const u32 bytes = capacity * (blockSize + (u32)sizeof(u32) + 1);
    u8* block = static_cast<u8*>(Memory::OptimizedMalloc(bytes, kMemoryCategory, __FILE__, __LINE__));
    if (!block)
        return false;
    pFree = reinterpret_cast<u32*>(block + (size_t)capacity * blockSize);
    pTaken = block + (size_t)capacity * (blockSize + sizeof(u32));
    // Handed out from the lowest address up.
    for (u32 i = 0; i < capacity; ++i)
        pFree[i] = capacity - 1 - i;
    std::memset(pTaken, 0, capacity);
    std::memset(block, 0, (size_t)capacity * blockSize);
    iFreeCount = capacity;
    iCapacity = capacity;
    iBlockSize = blockSize;
    pBlocks.store(reinterpret_cast<char*>(block), std::memory_order_release);
    return true;
}

void StringManager::BlockPool::Destroy()
{
    if (char* blocks = pBlocks.load())
        Memory::OptimizedFree(blocks, iCapacity * (iBlockSize + (u32)sizeof(u32) + 1));
    pBlocks = nullptr;
    pFree = nullptr;
    pTaken = nullptr;
    iFreeCount = 0;
    iCapacity = 0;
}

char* StringManager::BlockPool::Take()
{
    if (iFreeCount == 0)
        return nullptr;
    const u32 index = pFree[--iFreeCount];
    pTaken[index] = 1;
    return pBlocks.load(std::memory_order_relaxed) + (size_t)index * iBlockSize;
}

bool StringManager::BlockPool::GiveBack(char* buffer)
{
    if (!Owns(buffer))
        return false;
    const u32 index = (u32)((size_t)(buffer - pBlocks.load(std::memory_order_relaxed)) / iBlockSize);
    // A block given back twice stays free once (and never reaches the heap).
    if (pTaken[index])
    {
        pTaken[index] = 0;
        pFree[iFreeCount++] = index;
    }
    return true;
}

void StringManager::SpinLock::Lock()
{
    while (m_bHeld.exchange(true, std::memory_order_acquire))
        while (m_bHeld.load(std::memory_order_relaxed))
            std::this_thread::yield();
}

// --- Thread caches ---------------------------------------------------------------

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
};

namespace {

pthread_key_t gCacheKey;

void OnThreadExit(void* cache)
{
    StringManager::GetInstance()->ReleaseThreadCache(cache);
}

} // namespace

StringManager::ThreadCache* StringManager::GetThreadCache()
{
    // Only the process's manager has caches (a manager made apart, as tests
    // do, goes through the lock every time).
    if (!m_bCaching)
        return nullptr;
    thread_local ThreadCache cache;
    if (!cache.bListed)
    {
        Guard guard(m_oLock);
        cache.pNext = m_pCaches;
        m_pCaches = &cache;
        cache.bListed = true;
        pthread_setspecific(gCacheKey, &cache);
    }
    return &cache;
}

void StringManager::ReleaseThreadCache(void* cache)
{
    ThreadCache* c = static_cast<ThreadCache*>(cache);
    for (u32 k = 0; k < 3; ++k)
        FlushCache(*c, k, 0);
    Guard guard(m_oLock);
    for (ThreadCache** p = &m_pCaches; *p; p = &(*p)->pNext)
        if (*p == c)
        {
            *p = c->pNext;
            break;
        }
    c->bListed = false;
}

void StringManager::FlushCache(ThreadCache& cache, u32 sizeClass, u32 keep)
{
    BlockPool& pool = PoolOf(sizeClass);
    u32 n = cache.aCount[sizeClass].load(std::memory_order_relaxed);
    Guard guard(m_oLock);
    while (n > keep)
        pool.GiveBack(cache.aBlocks[sizeClass][--n]);
    cache.aCount[sizeClass].store(n, std::memory_order_relaxed);
}

char* StringManager::TakeLocked(u32 sizeClass)
{
    BlockPool& pool = PoolOf(sizeClass);
    // Each pool is made on the first request of its size class; one that
    // cannot be made sends its requests to the heap.
    if (!pool.pBlocks.load(std::memory_order_relaxed))
    {
        static const u32 kBlockSizes[3] = {16, 32, 64};
        static const u32 kCapacities[3] = {kPool16Blocks, kPool32Blocks, kPool64Blocks};
        pool.Create(kBlockSizes[sizeClass], kCapacities[sizeClass]);
    }
    return pool.Take();
}

// --- Manager -------------------------------------------------------------------

StringManager* StringManager::GetInstance()
{
    // Placement into static storage: the manager is never destroyed, so a
    // String destroyed during static destruction still finds it.
    alignas(StringManager) static unsigned char storage[sizeof(StringManager)];
    static StringManager* instance = [] {
        StringManager* m = new (storage) StringManager();
        m->m_bCaching = pthread_key_create(&gCacheKey, &OnThreadExit) == 0;
        return m;
    }();
    return instance;
}

StringManager::StringManager() : m_oPool16(), m_oPool32(), m_oPool64(), m_pCaches(nullptr), m_bCaching(false) {}

StringManager::~StringManager()
{
    Guard guard(m_oLock);
    m_oPool16.Destroy();
    m_oPool32.Destroy();
    m_oPool64.Destroy();
}

char* StringManager::GetBuffer(u32 size)
{
    if (size <= 64)
    {
        const u32 sizeClass = ClassOf(size);
        char* pooled = nullptr;
        if (ThreadCache* cache = GetThreadCache())
        {
            u32 n = cache->aCount[sizeClass].load(std::memory_order_relaxed);
            if (n == 0)
            {
                // Refill with a batch (fewer when the pool runs low).
                Guard guard(m_oLock);
                while (n < kCacheBatch)
                {
                    char* block = TakeLocked(sizeClass);
                    if (!block)
                        break;
                    cache->aBlocks[sizeClass][n++] = block;
                }
            }
            if (n)
                pooled = cache->aBlocks[sizeClass][--n];
            cache->aCount[sizeClass].store(n, std::memory_order_relaxed);
        }
        else
        {
            Guard guard(m_oLock);
            pooled = TakeLocked(sizeClass);
        }
        if (pooled)
            return pooled;
    }
    // The allocator is thread-safe: the heap fall-back needs no lock.
    if (size == 0 || (u64)size + kHeapHeader > 0xFFFFFFFFull)
        return nullptr;
    u8* block = static_cast<u8*>(Memory::OptimizedMalloc(size + kHeapHeader, kMemoryCategory, __FILE__, __LINE__));
    if (!block)
        return nullptr;
    std::memcpy(block + kHeapHeader - sizeof(u32), &size, sizeof(u32));
    return reinterpret_cast<char*>(block + kHeapHeader);
}

void StringManager::ReleaseBuffer(u32 size, char*& buffer)
{
    if (size == 0 || !buffer)
        return;
    bool pooled = false;
    // A string's length only shrinks in place, never grows: a buffer
    // released with more than 64 bytes cannot be a pool block.
    if (size <= 64)
    {
        // The size only says which pools may hold the buffer; its address
        // decides.
        u32 sizeClass = 3;
        if (size <= 16 && m_oPool16.Owns(buffer))
            sizeClass = 0;
        else if (size <= 32 && m_oPool32.Owns(buffer))
            sizeClass = 1;
        else if (m_oPool64.Owns(buffer))
            sizeClass = 2;
        if (sizeClass < 3)
        {
            pooled = true;
            if (ThreadCache* cache = GetThreadCache())
            {
                if (cache->aCount[sizeClass].load(std::memory_order_relaxed) == kCacheBlocks)
                    FlushCache(*cache, sizeClass, kCacheBlocks - kCacheBatch);
                const u32 n = cache->aCount[sizeClass].load(std::memory_order_relaxed);
                cache->aBlocks[sizeClass][n] = buffer;
                cache->aCount[sizeClass].store(n + 1, std::memory_order_relaxed);
            }
            else
            {
                Guard guard(m_oLock);
                PoolOf(sizeClass).GiveBack(buffer);
            }
        }
    }
    if (!pooled)
    {
        u8* block = reinterpret_cast<u8*>(buffer) - kHeapHeader;
        u32 stored;
        std::memcpy(&stored, block + kHeapHeader - sizeof(u32), sizeof(u32));
        Memory::OptimizedFree(block, stored + kHeapHeader);
    }
    buffer = nullptr;
}

StringManager::Source StringManager::GetSource(const char* buffer)
{
    if (!buffer)
        return kSourceNone;
    Guard guard(m_oLock);
    if (m_oPool16.Owns(buffer))
        return kSourcePool16;
    if (m_oPool32.Owns(buffer))
        return kSourcePool32;
    if (m_oPool64.Owns(buffer))
        return kSourcePool64;
    return kSourceHeap;
}

u32 StringManager::GetUsedBlockCount(u32 poolSize)
{
    if (poolSize != 16 && poolSize != 32 && poolSize != 64)
        return 0;
    const u32 sizeClass = ClassOf(poolSize);
    Guard guard(m_oLock);
    // Blocks resting in a thread's cache are free, not in use.
    u32 cached = 0;
    for (const ThreadCache* c = m_pCaches; c; c = c->pNext)
        cached += c->aCount[sizeClass].load(std::memory_order_relaxed);
    return PoolOf(sizeClass).GetUsedCount() - cached;
}

} // namespace EngineCore
} // namespace Halvane
