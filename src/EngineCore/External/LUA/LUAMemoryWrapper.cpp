#include "EngineCore/External/LUA/LUAMemoryWrapper.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Pool.h"

#include <cstring>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

const u8 kMemAI = 11;

// Blocks of the general allocator carry their size in a prefix that keeps
// the payload on a 16-byte boundary.
const u32 kPrefixSize = 16;

template <u32 N> struct LUAMemoryBlock
{
    alignas(16) u8 aBytes[N];
};
typedef LUAMemoryBlock<16> LUAMemoryBlock16;
typedef LUAMemoryBlock<32> LUAMemoryBlock32;
typedef LUAMemoryBlock<96> LUAMemoryBlock96;
typedef LUAMemoryBlock<256> LUAMemoryBlock256;

struct LUAMemoryPools
{
    Pool<LUAMemoryBlock16, kMemAI> oPool16;
    Pool<LUAMemoryBlock32, kMemAI> oPool32;
    Pool<LUAMemoryBlock96, kMemAI> oPool96;
    Pool<LUAMemoryBlock256, kMemAI> oPool256;
};

// Placement into static storage: the pools are never destroyed by static
// destruction, so the kernel (a static object whose destructor shuts the
// engine down) still finds them at process exit.
LUAMemoryPools& GetPools()
{
    alignas(LUAMemoryPools) static unsigned char storage[sizeof(LUAMemoryPools)];
    static LUAMemoryPools* pools = new (storage) LUAMemoryPools();
    return *pools;
}

bool bInitialized = false;

const u32 kClassSizes[4] = {16, 32, 96, 256};

int SizeClass(u32 size)
{
    for (int i = 0; i < 4; ++i)
        if (size <= kClassSizes[i])
            return i;
    return -1;
}

void* TakeFromPool(int pool)
{
    switch (pool)
    {
    case 0: return GetPools().oPool16.Take();
    case 1: return GetPools().oPool32.Take();
    case 2: return GetPools().oPool96.Take();
    case 3: return GetPools().oPool256.Take();
    default: return nullptr;
    }
}

bool ReturnToPool(int pool, void* block)
{
    switch (pool)
    {
    case 0: return GetPools().oPool16.Delete(static_cast<LUAMemoryBlock16*>(block));
    case 1: return GetPools().oPool32.Delete(static_cast<LUAMemoryBlock32*>(block));
    case 2: return GetPools().oPool96.Delete(static_cast<LUAMemoryBlock96*>(block));
    case 3: return GetPools().oPool256.Delete(static_cast<LUAMemoryBlock256*>(block));
    default: return false;
    }
}

void* GeneralAlloc(u32 size)
{
    if (size > 0xFFFFFFFFu - kPrefixSize)
        return nullptr;
    u8* raw = static_cast<u8*>(Memory::OptimizedMalloc(size + kPrefixSize, kMemAI, __FILE__, __LINE__));
    if (!raw)
        return nullptr;
    std::memcpy(raw, &size, sizeof(size));
    return raw + kPrefixSize;
}

} // namespace

void LUAMemoryWrapper_Init()
{
    CallTrace::Record("LUAMemoryWrapper_Init");
    if (bInitialized)
        return;
    GetPools().oPool16.Create(8192);
    GetPools().oPool32.Create(8192);
    GetPools().oPool96.Create(8192);
    GetPools().oPool256.Create(1024);
    bInitialized = true;
}

void LUAMemoryWrapper_Shutdown()
{
    CallTrace::Record("LUAMemoryWrapper_Shutdown");
    if (!bInitialized)
        return;
    GetPools().oPool16.Destroy();
    GetPools().oPool32.Destroy();
    GetPools().oPool96.Destroy();
    GetPools().oPool256.Destroy();
    bInitialized = false;
}

bool LUAMemoryWrapper_IsInitialized()
{
    return bInitialized;
}

void* LUAMemoryWrapper_realloc(void* block, u32 oldSize, u32 newSize)
{
    // Only the new size's own class is tried: a larger pool is never borrowed.
    void* result = TakeFromPool(SizeClass(newSize));
    if (!result)
        result = GeneralAlloc(newSize);
    if (!result)
        // Lua counts on a shrink never failing: keep the larger block (its
        // pool or its size prefix still identifies it at release).
        return (block && newSize <= oldSize) ? block : nullptr;
    if (block)
    {
        std::memcpy(result, block, oldSize < newSize ? oldSize : newSize);
        LUAMemoryWrapper_free(block, oldSize);
    }
    return result;
}

void LUAMemoryWrapper_free(void* block, u32 oldSize)
{
    if (!block)
        return;
    const int first = SizeClass(oldSize);
    if (first >= 0)
        for (int pool = first; pool < 4; ++pool)
            if (ReturnToPool(pool, block))
                return;
    // Not a pool block: the general allocator's, with its size in front.
    u8* raw = static_cast<u8*>(block) - kPrefixSize;
    u32 size;
    std::memcpy(&size, raw, sizeof(size));
    Memory::OptimizedFree(raw, size + kPrefixSize);
}

f32 LUAMemoryWrapper_GetMemoryPoolsLoad()
{
    f32 load = 0.0f;
    for (u32 i = 0; i < 4; ++i)
    {
        const u32 capacity = LUAMemoryWrapper_GetPoolCapacity(i);
        if (capacity)
        {
            const f32 l = (f32)LUAMemoryWrapper_GetPoolUsedCount(i) / (f32)capacity;
            if (l > load)
                load = l;
        }
    }
    return load;
}

int LUAMemoryWrapper_GetBlockPool(const void* block)
{
    if (GetPools().oPool16.Owns(block))
        return 0;
    if (GetPools().oPool32.Owns(block))
        return 1;
    if (GetPools().oPool96.Owns(block))
        return 2;
    if (GetPools().oPool256.Owns(block))
        return 3;
    return -1;
}

u32 LUAMemoryWrapper_GetPoolUsedCount(u32 pool)
{
    switch (pool)
    {
    case 0: return GetPools().oPool16.GetUsedCount();
    case 1: return GetPools().oPool32.GetUsedCount();
    case 2: return GetPools().oPool96.GetUsedCount();
    case 3: return GetPools().oPool256.GetUsedCount();
    default: return 0;
    }
}

u32 LUAMemoryWrapper_GetPoolCapacity(u32 pool)
{
    switch (pool)
    {
    case 0: return GetPools().oPool16.GetCapacity();
    case 1: return GetPools().oPool32.GetCapacity();
    case 2: return GetPools().oPool96.GetCapacity();
    case 3: return GetPools().oPool256.GetCapacity();
    default: return 0;
    }
}

void LUAMemoryWrapper_OpenAccount(LUAMemoryAccount& account, void* owner)
{
    account.pOwner = owner;
    account.iUsed = 0;
}

void* LUAMemoryWrapper_LuaAlloc(void* ud, void* block, size_t oldSize, size_t newSize)
{
    LUAMemoryAccount* account = static_cast<LUAMemoryAccount*>(ud);
    const size_t held = block ? oldSize : 0;
    if (newSize == 0)
    {
        LUAMemoryWrapper_free(block, (u32)oldSize);
        if (account)
            account->iUsed -= held < account->iUsed ? held : account->iUsed;
        return nullptr;
    }
    // The pools and the size prefix count in 32 bits: a larger block's size
    // would be cut short and the block overrun.
    if (newSize > 0xFFFFFFF0u)
        return (block && newSize <= oldSize) ? block : nullptr;
    void* result = LUAMemoryWrapper_realloc(block, (u32)held, (u32)newSize);
    if (account && result)
        account->iUsed = account->iUsed - held + newSize;
    return result;
}

} // namespace EngineCore
} // namespace Halvane
