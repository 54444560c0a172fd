// The Lua allocator: four fixed block pools (16, 32, 96 and 256-byte
// payloads) shared by every Lua state of the process, with the general
// allocator behind them for larger requests and exhausted pools. Main thread
// only: no lock.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <cstddef>

namespace Halvane {
namespace EngineCore {

// Creates the pools once; a second call does nothing. A pool whose block
// cannot be allocated stays empty and its class goes to the general allocator.
void LUAMemoryWrapper_Init();
// Frees the pools when they exist; a second call does nothing.
void LUAMemoryWrapper_Shutdown();
bool LUAMemoryWrapper_IsInitialized();

// A block of newSize bytes holding the first min(oldSize, newSize) bytes of
// block (which is released); null, with block untouched, when memory runs out.
void* LUAMemoryWrapper_realloc(void* block, u32 oldSize, u32 newSize);
void LUAMemoryWrapper_free(void* block, u32 oldSize);
// The fullest pool's used fraction (0 to 1); an empty pool counts 0.
f32 LUAMemoryWrapper_GetMemoryPoolsLoad();

// Pool index (0..3) that holds block, or -1 (general allocator or null).
int LUAMemoryWrapper_GetBlockPool(const void* block);
u32 LUAMemoryWrapper_GetPoolUsedCount(u32 pool);
u32 LUAMemoryWrapper_GetPoolCapacity(u32 pool);

// What one Lua state holds. A state opened with LUAMemoryWrapper_LuaAlloc
// takes its account as the allocator's user data (null: no account);
// pOwner is for the account's owner.
struct LUAMemoryAccount
{
    void* pOwner = nullptr;
    size_t iUsed = 0;
};

// Resets an account for a new state: nothing used.
void LUAMemoryWrapper_OpenAccount(LUAMemoryAccount& account, void* owner);

// The lua_Alloc form handed to lua_newstate (nsize 0 releases); ud is the
// state's LUAMemoryAccount or null. It fails only when the pools and the
// general allocator both fail.
void* LUAMemoryWrapper_LuaAlloc(void* ud, void* block, size_t oldSize, size_t newSize);

} // namespace EngineCore
} // namespace Halvane
