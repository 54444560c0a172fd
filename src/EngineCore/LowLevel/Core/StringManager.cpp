#include "EngineCore/LowLevel/Core/StringManager.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace Halvane {
namespace EngineCore {

namespace {

// Takes a block from pool, creating the pool on its first use. Null when the
// pool is exhausted or cannot be created (the caller falls back to the heap).
template <typename PoolType> char* TakeFrom(PoolType& pool, u32 capacity)
{
    if (!pool.IsCreated() && !pool.Create(capacity))
        return nullptr;
    auto* block = pool.Take();
    return block ? block->data : nullptr;
}

template <typename PoolType> bool GiveBackTo(PoolType& pool, char* buffer)
{
    typedef typename std::remove_pointer<decltype(pool.Take())>::type Block;
    if (pool.GetUsedCount() == 0 || !pool.Owns(buffer))
        return false;
    return pool.Delete(reinterpret_cast<Block*>(buffer));
}

} // namespace

StringManager* StringManager::GetInstance()
{
    // Placement into static storage: the manager is never destroyed, so a
    // String destroyed during static destruction still finds it.
    alignas(StringManager) static unsigned char storage[sizeof(StringManager)];
    static StringManager* instance = new (storage) StringManager();
    return instance;
}

StringManager::StringManager() {}

StringManager::~StringManager()
{
    Thread::ScopedLock guard(m_oLock);
    m_oPool16.Destroy();
    m_oPool32.Destroy();
    m_oPool64.Destroy();
}

char* StringManager::GetBuffer(u32 size)
{
    if (size <= 64)
    {
        Thread::ScopedLock guard(m_oLock);
        char* pooled = nullptr;
        if (size <= 16)
            pooled = TakeFrom(m_oPool16, kPool16Blocks);
        else if (size <= 32)
            pooled = TakeFrom(m_oPool32, kPool32Blocks);
        else
            pooled = TakeFrom(m_oPool64, kPool64Blocks);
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
        Thread::ScopedLock guard(m_oLock);
        // The size only says which pools may hold the buffer; its address
        // decides.
        if (size <= 16)
            pooled = GiveBackTo(m_oPool16, buffer);
        if (!pooled && size <= 32)
            pooled = GiveBackTo(m_oPool32, buffer);
        if (!pooled)
            pooled = GiveBackTo(m_oPool64, buffer);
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
    Thread::ScopedLock guard(m_oLock);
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
    Thread::ScopedLock guard(m_oLock);
    switch (poolSize)
    {
    case 16: return m_oPool16.GetUsedCount();
    case 32: return m_oPool32.GetUsedCount();
    case 64: return m_oPool64.GetUsedCount();
    default: return 0;
    }
}

} // namespace EngineCore
} // namespace Halvane
