// The Lua allocator pools: size classes, exhaustion, moves between classes,
// the load figure and the init/shutdown pairing.
#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Exercises the pooled allocator used for Lua through its free functions. Pools 0 to 3 serve
// requests of up to 16, 32, 96 and 256 bytes, and a pool index of -1 marks a block from the
// general allocator. The pools are global state, so SetUp opens them and TearDown gives back the
// blocks noted by Take before closing them. A caller has to remember a block's size, because
// realloc and free take it as an argument.
class LUAMemoryWrapperTest : public ::testing::Test
{
protected:
    void SetUp() override { LUAMemoryWrapper_Init(); }
    void TearDown() override
    {
        for (auto& b : held)
            LUAMemoryWrapper_free(b.first, b.second);
        LUAMemoryWrapper_Shutdown();
    }
    void* Take(u32 size)
    {
        void* p = LUAMemoryWrapper_realloc(nullptr, 0, size);
        held.push_back({p, size});
        return p;
    }
    std::vector<std::pair<void*, u32>> held;
};

TEST_F(LUAMemoryWrapperTest, RequestsGoToTheirSizeClass)
{
    const struct
    {
        // The rows straddle the class limits: 16 still fits pool 0 while 17 goes to pool 1, and
        // 257 is past the last pool.
        u32 size;
        int pool;
    } rows[] = {{1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {96, 2}, {97, 3}, {256, 3}, {257, -1}, {4096, -1}};
    for (const auto& r : rows)
    {
        void* p = LUAMemoryWrapper_realloc(nullptr, 0, r.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(LUAMemoryWrapper_GetBlockPool(p), r.pool) << r.size;
        EXPECT_EQ((uintptr_t)p % 16, 0u) << r.size;
        LUAMemoryWrapper_free(p, r.size);
    }
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(LUAMemoryWrapper_GetPoolUsedCount(i), 0u);
}

TEST_F(LUAMemoryWrapperTest, AnExhaustedPoolFallsBackToTheGeneralAllocator)
{
    for (u32 i = 0; i < 8192; ++i)
        ASSERT_EQ(LUAMemoryWrapper_GetBlockPool(Take(50)), 2);
    // Read once pool 2 is full, so that the extra block alone accounts for the difference.
    const i32 before = Memory::GetAllocCount();
    void* extra = LUAMemoryWrapper_realloc(nullptr, 0, 50);
    // Pool 4 has room but is not borrowed.
    EXPECT_EQ(LUAMemoryWrapper_GetBlockPool(extra), -1);
    EXPECT_EQ(Memory::GetAllocCount(), before + 1);
    LUAMemoryWrapper_free(extra, 50);
    EXPECT_EQ(Memory::GetAllocCount(), before);
    // One full pool gives a load of 1 while the other three are empty, so the figure follows the
    // fullest pool and is not an average.
    EXPECT_FLOAT_EQ(LUAMemoryWrapper_GetMemoryPoolsLoad(), 1.0f);
}

TEST_F(LUAMemoryWrapperTest, ReallocationMovesBetweenClassesKeepingTheBytes)
{
    u8* small = static_cast<u8*>(LUAMemoryWrapper_realloc(nullptr, 0, 16));
    for (u32 i = 0; i < 16; ++i)
        small[i] = (u8)i;
    u8* grown = static_cast<u8*>(LUAMemoryWrapper_realloc(small, 16, 40));
    EXPECT_EQ(LUAMemoryWrapper_GetBlockPool(grown), 2);
    EXPECT_EQ(LUAMemoryWrapper_GetPoolUsedCount(0), 0u);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(grown[i], i);
    // 200 bytes belong to pool 3 and 10 to pool 0, so shrinking also moves the block and keeps
    // just the first 10 bytes.
    u8* big = static_cast<u8*>(LUAMemoryWrapper_realloc(grown, 40, 200));
    u8* shrunk = static_cast<u8*>(LUAMemoryWrapper_realloc(big, 200, 10));
    EXPECT_EQ(LUAMemoryWrapper_GetBlockPool(shrunk), 0);
    for (u32 i = 0; i < 10; ++i)
        EXPECT_EQ(shrunk[i], i);
    LUAMemoryWrapper_free(shrunk, 10);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(LUAMemoryWrapper_GetPoolUsedCount(i), 0u);
}

TEST_F(LUAMemoryWrapperTest, LoadCrossesTheCollectionMarkBetween7782And7783Blocks)
{
    // With 8192 blocks in pool 0, 7782 / 8192 is about 0.94995 and 7783 / 8192 about 0.95007.
    for (u32 i = 0; i < 7782; ++i)
        Take(8);
    EXPECT_LT(LUAMemoryWrapper_GetMemoryPoolsLoad(), 0.95f);
    Take(8);
    EXPECT_GT(LUAMemoryWrapper_GetMemoryPoolsLoad(), 0.95f);
}

TEST_F(LUAMemoryWrapperTest, InitAndShutdownTwiceActOnce)
{
    // SetUp has already opened the pools, so this count includes their four allocations, one per
    // pool, which the first shutdown gives back.
    const i32 count = Memory::GetAllocCount();
    LUAMemoryWrapper_Init();
    EXPECT_EQ(Memory::GetAllocCount(), count);
    LUAMemoryWrapper_Shutdown();
    EXPECT_EQ(Memory::GetAllocCount(), count - 4);
    LUAMemoryWrapper_Shutdown();
    EXPECT_EQ(Memory::GetAllocCount(), count - 4);
    // Without pools every request is the general allocator's.
    void* p = LUAMemoryWrapper_realloc(nullptr, 0, 8);
    EXPECT_EQ(LUAMemoryWrapper_GetBlockPool(p), -1);
    LUAMemoryWrapper_free(p, 8);
    EXPECT_EQ(LUAMemoryWrapper_GetMemoryPoolsLoad(), 0.0f);
}

} // namespace

// A Lua state's allocator refuses nothing the allocators can give, however
// much the state already holds, and keeps the state's count.
TEST_F(LUAMemoryWrapperTest, AStateGrowsAsLongAsTheAllocatorsGive)
{
    LUAMemoryAccount account;
    LUAMemoryWrapper_OpenAccount(account, this);
    // 300 MB is only written into the count, not allocated, to show that a large total does not
    // make the next request fail.
    const size_t held = (size_t)300 << 20;
    account.iUsed = held;
    void* small = LUAMemoryWrapper_LuaAlloc(&account, nullptr, 0, 40);
    ASSERT_NE(small, nullptr);
    void* large = LUAMemoryWrapper_LuaAlloc(&account, nullptr, 0, 5000);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(account.iUsed, held + 40 + 5000);
    void* grown = LUAMemoryWrapper_LuaAlloc(&account, large, 5000, 9000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(account.iUsed, held + 40 + 9000);
    // A new size of 0 frees the block and returns null, and the old size is what comes off the
    // count.
    EXPECT_EQ(LUAMemoryWrapper_LuaAlloc(&account, grown, 9000, 0), nullptr);
    EXPECT_EQ(LUAMemoryWrapper_LuaAlloc(&account, small, 40, 0), nullptr);
    EXPECT_EQ(account.iUsed, held);
}
