#include "EngineCore/LowLevel/Core/Pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Halvane::EngineCore;

namespace {
struct Block16
{
    char bytes[16];
};
} // namespace

TEST(Pool, TakeAndDeleteKeepTheLists)
{
    const i32 count = Memory::GetAllocCount();
    {
        Pool<Block16, 21> pool;
        EXPECT_EQ(pool.Take(), nullptr); // never created
        EXPECT_FALSE(pool.Create(0));
        ASSERT_TRUE(pool.Create(3));
        EXPECT_EQ(pool.GetCapacity(), 3u);

        // Free blocks are handed out in array order.
        Block16* a = pool.Take();
        Block16* b = pool.Take();
        Block16* c = pool.Take();
        ASSERT_TRUE(a && b && c);
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
        EXPECT_EQ(pool.Take(), nullptr);
        EXPECT_EQ(pool.GetUsedCount(), 3u);
        EXPECT_EQ(pool.GetFirstUsed(), c);

        // Deleting the most recent block makes the next used one the first.
        EXPECT_TRUE(pool.Delete(c));
        EXPECT_EQ(pool.GetFirstUsed(), b);
        EXPECT_FALSE(pool.Delete(c)); // already free
        EXPECT_EQ(pool.GetUsedCount(), 2u);

        // Addresses outside the pool or inside a block are refused.
        Block16 outside;
        EXPECT_FALSE(pool.Delete(&outside));
        EXPECT_FALSE(pool.Delete(reinterpret_cast<Block16*>(a->bytes + 1)));
        EXPECT_FALSE(pool.Owns(&outside));
        EXPECT_TRUE(pool.Owns(c));
        EXPECT_EQ(pool.GetUsedCount(), 2u);

        // A middle block leaves the used list and is taken again first.
        EXPECT_TRUE(pool.Delete(a));
        EXPECT_EQ(pool.Take(), a);
        EXPECT_EQ(pool.Take(), c);
        EXPECT_EQ(pool.GetFreeCount(), 0u);
        for (Block16* p : {a, b, c})
            EXPECT_TRUE(pool.Delete(p));
        EXPECT_EQ(pool.GetUsedCount(), 0u);
        EXPECT_FALSE(pool.Delete(a));
        EXPECT_EQ(pool.GetFirstUsed(), nullptr);
    }
    EXPECT_EQ(Memory::GetAllocCount(), count);
}

TEST(Pool, PayloadsAreConstructedOnceAndDestroyed)
{
    struct Counted
    {
        static int& Live()
        {
            static int n = 0;
            return n;
        }
        Counted() { ++Live(); }
        ~Counted() { --Live(); }
    };
    {
        Pool<Counted> pool;
        ASSERT_TRUE(pool.Create(4));
        EXPECT_EQ(Counted::Live(), 4);
        Counted* p = pool.Take();
        pool.Delete(p);
        EXPECT_EQ(pool.Take(), p);
        EXPECT_EQ(Counted::Live(), 4);
        ASSERT_TRUE(pool.Create(2)); // re-creating destroys the old nodes
        EXPECT_EQ(Counted::Live(), 2);
    }
    EXPECT_EQ(Counted::Live(), 0);
}

// Random takes and deletes: blocks are never handed out twice, the most
// recently taken block still in use heads the used list, and a freed block
// is the next one taken.
TEST(Pool, RandomTakeAndDelete)
{
    Pool<Block16> pool;
    ASSERT_TRUE(pool.Create(64));
    std::vector<Block16*> used; // in taking order, most recent last
    std::mt19937 rng(5);
    Block16* lastFreed = nullptr;
    for (int step = 0; step < 20000; ++step)
    {
        if (rng() % 2 == 0)
        {
            Block16* p = pool.Take();
            if (used.size() == 64)
            {
                ASSERT_EQ(p, nullptr);
                continue;
            }
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(std::find(used.begin(), used.end(), p), used.end());
            if (lastFreed)
            {
                ASSERT_EQ(p, lastFreed);
            }
            lastFreed = nullptr;
            used.push_back(p);
        }
        else if (!used.empty())
        {
            const size_t i = rng() % used.size();
            ASSERT_TRUE(pool.Delete(used[i]));
            ASSERT_FALSE(pool.Delete(used[i]));
            lastFreed = used[i];
            used.erase(used.begin() + i);
        }
        ASSERT_EQ(pool.GetUsedCount(), used.size());
        ASSERT_EQ(pool.GetFirstUsed(), used.empty() ? nullptr : used.back());
    }
}
