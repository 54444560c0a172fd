/*
 * Serves short text buffers from three pools of fixed blocks and longer ones from the heap.
 * GetBuffer looks in the calling thread's cache, refills an empty cache from the pool under the
 * lock, and falls back to the heap when no block comes. ReleaseBuffer goes the opposite way, with
 * the buffer's address deciding where it belongs. The pools and the list of caches change under
 * m_oLock, which is not recursive: the methods ending in Locked expect it held, while FlushCache
 * takes it itself. Address lookups go through the published chunk order and take no lock.
 */
#include "EngineCore/LowLevel/Core/StringManager.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>
#include <new>
#include <pthread.h>
#include <thread>

namespace Halvane {
namespace EngineCore {

// --- Pools -------------------------------------------------------------------

bool StringManager::BlockPool::Create(u32 blockSize, u32 chunkBlocks)
{
    iBlockSize = blockSize;
    iChunkBlocks = chunkBlocks;
    return AddChunks(1);
}

// Allocates everything before touching the pool, so a failure leaves the pool as it was. Needs the
// manager's lock, as it replaces the free stack.
bool StringManager::BlockPool::AddChunks(u32 count)
{
    const u32 chunks = iChunkCount.load(std::memory_order_relaxed);
    // Comparing with the room left, rather than adding first, keeps a huge count from wrapping
    // past the limit.
    if (count == 0 || count > kMaxChunks - chunks)
        return false;
    // Each block has one extra byte for its taken flag, kept behind all the blocks: 8192 blocks of
    // 16 bytes need 8192 x 17 = 139264 bytes, with the flags starting at offset 131072.
    const u32 chunkBytes = iChunkBlocks * (iBlockSize + 1);
    const u32 total = (chunks + count) * iChunkBlocks;
    u8* added[kMaxChunks] = {};
    u32* stack = static_cast<u32*>(Memory::OptimizedMalloc(total * (u32)sizeof(u32), kMemoryCategory, __FILE__, __LINE__));
    ChunkOrder* order = static_cast<ChunkOrder*>(Memory::OptimizedMalloc(sizeof(ChunkOrder), kMemoryCategory, __FILE__, __LINE__));
    bool ok = stack && order;
    for (u32 k = 0; ok && k < count; ++k)
        ok = (added[k] = static_cast<u8*>(Memory::OptimizedMalloc(chunkBytes, kMemoryCategory, __FILE__, __LINE__))) != nullptr;
    if (!ok)
    {
        // The zeroed array ends this loop at the first chunk that was not allocated; if the stack
        // or the order failed, that is at once.
        for (u32 k = 0; k < count && added[k]; ++k)
            Memory::OptimizedFree(added[k], chunkBytes);
        if (stack)
            Memory::OptimizedFree(stack, total * (u32)sizeof(u32));
        if (order)
            Memory::OptimizedFree(order, sizeof(ChunkOrder));
        return false;
    }
    // The new blocks under the free ones (handed out from the lowest address
    // up once those are gone).
    const u32 first = chunks * iChunkBlocks;
    const u32 fresh = count * iChunkBlocks;
    // Highest number at the bottom: a first chunk of 8192 blocks gives stack[0] = 8191 and
    // stack[8191] = 0, so Take pops block 0 first.
    for (u32 i = 0; i < fresh; ++i)
        stack[i] = first + fresh - 1 - i;
    if (pFree)
    {
        std::memcpy(stack + fresh, pFree, (size_t)iFreeCount * sizeof(u32));
        Memory::OptimizedFree(pFree, chunks * iChunkBlocks * (u32)sizeof(u32));
    }
    pFree = stack;
    iFreeCount += fresh;
    const ChunkOrder* old = pOrder.load(std::memory_order_relaxed);
    order->iCount = old ? old->iCount : 0;
    for (u32 c = 0; c < order->iCount; ++c)
    {
        order->aStarts[c] = old->aStarts[c];
        order->aNumbers[c] = old->aNumbers[c];
    }
    for (u32 k = 0; k < count; ++k)
    {
        // Clears the blocks and their taken flags in one go.
        std::memset(added[k], 0, chunkBytes);
        aTaken[chunks + k] = added[k] + (size_t)iChunkBlocks * iBlockSize;
        aChunks[chunks + k].store(reinterpret_cast<char*>(added[k]), std::memory_order_relaxed);
        // Insertion into the address order.
        u32 at = order->iCount++;
        const uintptr_t start = reinterpret_cast<uintptr_t>(added[k]);
        // Larger starts move up one place until the new chunk fits. Find halves this array, so it
        // must stay sorted; aNumbers moves along to keep each start tied to its chunk number.
        for (; at > 0 && reinterpret_cast<uintptr_t>(order->aStarts[at - 1]) > start; --at)
        {
            order->aStarts[at] = order->aStarts[at - 1];
            order->aNumbers[at] = order->aNumbers[at - 1];
        }
        order->aStarts[at] = reinterpret_cast<const char*>(added[k]);
        order->aNumbers[at] = (u8)(chunks + k);
    }
    aOrders[iOrderCount++] = order;
    // The release store pairs with the acquire load in Find: a thread that sees this order also
    // sees its filled arrays. It must come after all the writes above.
    pOrder.store(order, std::memory_order_release);
    iChunkCount.store(chunks + count, std::memory_order_release);
    return true;
}

// Frees the chunks even if strings still hold blocks in them, so no buffer of this pool may be
// used afterwards. The sizes passed to OptimizedFree repeat those of AddChunks.
void StringManager::BlockPool::Destroy()
{
    const u32 chunks = iChunkCount.load();
    pOrder = nullptr;
    for (u32 c = 0; c < chunks; ++c)
        Memory::OptimizedFree(aChunks[c].load(), iChunkBlocks * (iBlockSize + 1));
    for (u32 i = 0; i < iOrderCount; ++i)
        Memory::OptimizedFree(aOrders[i], sizeof(ChunkOrder));
    iOrderCount = 0;
    if (pFree)
        Memory::OptimizedFree(pFree, chunks * iChunkBlocks * (u32)sizeof(u32));
    iChunkCount = 0;
    pFree = nullptr;
    iFreeCount = 0;
}

char* StringManager::BlockPool::Take()
{
    if (iFreeCount == 0)
        return nullptr;
    // The number splits into chunk and index: block 5 of a 16-byte pool is index 5 of chunk 0, 80
    // bytes from its start.
    const u32 number = pFree[--iFreeCount];
    const u32 chunk = number / iChunkBlocks;
    const u32 index = number % iChunkBlocks;
    aTaken[chunk][index] = 1;
    return aChunks[chunk].load(std::memory_order_relaxed) + (size_t)index * iBlockSize;
}

bool StringManager::BlockPool::GiveBack(char* buffer)
{
    // Find also rejects an address inside a block; only a block's first byte counts as the pool's.
    const u32 number = Find(buffer);
    if (number == kInvalidIndex)
        return false;
    u8& taken = aTaken[number / iChunkBlocks][number % iChunkBlocks];
    // A block given back twice stays free once (and never reaches the heap).
    if (taken)
    {
        taken = 0;
        pFree[iFreeCount++] = number;
    }
    return true;
}

void StringManager::SpinLock::Lock()
{
    // The inner loop only reads, so waiting threads do not keep writing to the shared flag; the
    // exchange is tried again once the lock looks free.
    while (m_bHeld.exchange(true, std::memory_order_acquire))
        while (m_bHeld.load(std::memory_order_relaxed))
            std::this_thread::yield();
}

// --- Thread caches ---------------------------------------------------------------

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
    ThreadCache& cache = ThreadCache::Mine();
    if (!cache.bListed)
    {
        // The list is shared, so linking needs the lock, but only once per listing. The non-null
        // key value makes the exit hook run for this thread.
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
    // Flushing comes before the guard below because FlushCache takes the same lock, and a second
    // Lock by this thread would spin forever.
    for (u32 k = 0; k < 3; ++k)
        FlushCache(*c, k, 0);
    Guard guard(m_oLock);
    for (ThreadCache** p = &m_pCaches; *p; p = &(*p)->pNext)
        if (*p == c)
        {
            *p = c->pNext;
            break;
        }
    // A string freed later in this thread finds the cache unlisted and goes through
    // GetThreadCache, which lists it and sets the key again.
    c->bListed = false;
}

// Gives back blocks from the top of the cache until keep are left; 0 empties it. The new count is
// stored before the lock is released, so GetUsedBlockCount sees pool and cache agree.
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
    if (!pool.IsCreated())
        CreateLocked(sizeClass);
    // After a failed creation the free count is still 0, so this returns null, and the next
    // request tries to create the pool again.
    return pool.Take();
}

bool StringManager::CreateLocked(u32 sizeClass)
{
    static const u32 kBlockSizes[3] = {16, 32, 64};
    static const u32 kCapacities[3] = {kPool16Blocks, kPool32Blocks, kPool64Blocks};
    return PoolOf(sizeClass).Create(kBlockSizes[sizeClass], kCapacities[sizeClass]);
}

// --- Manager -------------------------------------------------------------------

StringManager* StringManager::sInstance = nullptr;

StringManager* StringManager::GetInstance()
{
    // Placement into static storage: the manager is never destroyed, so a
    // String destroyed during static destruction still finds it.
    alignas(StringManager) static unsigned char storage[sizeof(StringManager)];
    // The static's initialiser runs once even when threads race. sInstance is set before any cache
    // can be listed, which Give relies on when it uses sInstance for a listed cache.
    static StringManager* instance = [] {
        StringManager* m = new (storage) StringManager();
        // Without a key there would be no exit hook to return cached blocks, so caching stays off
        // and each pool request takes the lock.
        m->m_bCaching = pthread_key_create(&gCacheKey, &OnThreadExit) == 0;
        sInstance = m;
        return m;
    }();
    return instance;
}

// The empty parentheses zero the pools: no chunks, no order, no free stack, which IsCreated reads
// as not made yet.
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
                // One lock round fetches up to 32 blocks: the caller gets one and 31 stay for
                // later requests. The pool counts all of them as taken.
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
    return TakeHeap(size);
}

// The lookup by address takes no lock; only a full cache or a manager without caches needs it.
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
        const u32 sizeClass = BlockClass(size, buffer);
        if (sizeClass < 3)
        {
            pooled = true;
            if (ThreadCache* cache = GetThreadCache())
            {
                // A full cache of 64 drops to 32 before the buffer goes in, leaving 33. The slack
                // on both sides keeps alternating takes and releases from locking every time.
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
        GiveHeap(buffer);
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
    // Reached for any address that does not start a pool block; the heap itself is not asked.
    return kSourceHeap;
}

u32 StringManager::GetUsedBlockCount(u32 poolSize)
{
    if (poolSize != 16 && poolSize != 32 && poolSize != 64)
        return 0;
    const u32 sizeClass = ClassOf(poolSize);
    // Covers both the walk through the list and the pool's free count. A pool not created yet has
    // capacity 0 and reports 0.
    Guard guard(m_oLock);
    // Blocks resting in a thread's cache are free, not in use.
    u32 cached = 0;
    for (const ThreadCache* c = m_pCaches; c; c = c->pNext)
        cached += c->aCount[sizeClass].load(std::memory_order_relaxed);
    return PoolOf(sizeClass).GetUsedCount() - cached;
}

} // namespace EngineCore
} // namespace Halvane
