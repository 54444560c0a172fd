// AddressTable against std::unordered_map over the same random additions,
// lookups and removals (small tables whose runs wrap around the slot array,
// large ones through their growth and shrinking, and crowded ones whose
// entries lie hundreds of slots past their home), and its refusals.
#include "EngineCore/LowLevel/Core/AddressTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Addresses of consecutive objects of the given size, as an arena lays them out.
std::vector<const void*> Addresses(const std::vector<char>& block, size_t stride)
{
    std::vector<const void*> keys;
    for (size_t at = 0; at + stride <= block.size(); at += stride)
        keys.push_back(block.data() + at);
    return keys;
}

// Every key of the pool reads as the model says; the count agrees and the
// slots stay between 1/32 and 1/2 full (at least 16 of them).
void ExpectSame(const AddressTable<u64>& table, const std::unordered_map<const void*, u64>& model,
                const std::vector<const void*>& pool)
{
    ASSERT_EQ(table.GetCount(), model.size());
    for (const void* key : pool)
    {
        const u64* value = table.Get(key);
        const auto it = model.find(key);
        ASSERT_EQ(value != nullptr, it != model.end()) << key;
        if (value)
        {
            ASSERT_EQ(*value, it->second) << key;
        }
    }
    if (table.GetCapacity())
    {
        EXPECT_LE(table.GetCount() * 2, table.GetCapacity());
        EXPECT_TRUE(table.GetCapacity() == 16 || table.GetCount() * 32 >= table.GetCapacity())
            << table.GetCount() << " in " << table.GetCapacity();
    }
}

TEST(AddressTable, AgreesWithAHashMapOverRandomChanges)
{
    const struct
    {
        size_t poolSize; // keys to draw from
        size_t stride;   // bytes between them
        int rounds;      // of filling up and draining again
        int steps;       // random changes per round
    } cases[] = {
        {12, 8, 400, 60},      // at most 12 entries in 16 or 32 slots: long runs, wrapping
        {40, 80, 100, 400},    // a node-sized stride
        {6000, 16, 3, 30000},  // growth to thousands and shrinking back
        {3000, 8, 2, 12000},   // two keys to a home: runs hundreds of slots long
    };
    std::mt19937 rng(7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.poolSize);
        std::vector<char> block(c.poolSize * c.stride);
        const std::vector<const void*> pool = Addresses(block, c.stride);
        AddressTable<u64> table;
        std::unordered_map<const void*, u64> model;
        u64 serial = 0;
        for (int round = 0; round < c.rounds; ++round)
        {
            // Mostly additions in the first half of a round, mostly removals
            // in the second, so the count sweeps its whole range.
            for (int step = 0; step < c.steps; ++step)
            {
                const void* key = pool[rng() % pool.size()];
                const bool filling = step < c.steps / 2;
                if ((rng() % 4 != 0) == filling)
                {
                    const bool added = table.Add(key, ++serial);
                    ASSERT_EQ(added, model.emplace(key, serial).second);
                }
                else
                    ASSERT_EQ(table.Remove(key), model.erase(key) == 1);
            }
            ExpectSame(table, model, pool);
            // Drain in a random order.
            if (round % 3 == 2)
            {
                std::vector<const void*> keys;
                for (const auto& entry : model)
                    keys.push_back(entry.first);
                std::shuffle(keys.begin(), keys.end(), rng);
                for (size_t i = 0; i < keys.size(); ++i)
                {
                    ASSERT_TRUE(table.Remove(keys[i]));
                    model.erase(keys[i]);
                    if (i % 97 == 0)
                        ExpectSame(table, model, pool);
                }
                ExpectSame(table, model, pool);
            }
        }
    }
}

// Keys 8 bytes apart within one 64 KiB block: two to each home, so the
// n-th key added in address order lies n/2 slots past its home. The run
// passes through every distance the slot bytes hold (127, whose byte has
// only the top bit, and 254 on, which the keys themselves must answer) as
// the table grows, and is mended as every other key and then the rest go.
TEST(AddressTable, OneLongRunThroughGrowthAndRemovals)
{
    const size_t kKeys = 700;
    std::unique_ptr<char, decltype(&std::free)> storage(static_cast<char*>(std::aligned_alloc(65536, 65536)),
                                                        &std::free);
    char* block = storage.get();
    ASSERT_NE(block, nullptr);
    std::vector<const void*> keys;
    for (size_t i = 0; i < kKeys; ++i)
        keys.push_back(block + i * 8);
    AddressTable<u64> table;
    for (size_t i = 0; i < kKeys; ++i)
        ASSERT_TRUE(table.Add(keys[i], 1000 + i)) << i;
    EXPECT_EQ(table.GetCapacity(), 2048u);
    for (size_t i = 0; i < kKeys; ++i)
    {
        const u64* value = table.Get(keys[i]);
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, 1000 + i) << i;
    }
    for (size_t i = 0; i < kKeys; i += 2)
        ASSERT_TRUE(table.Remove(keys[i])) << i;
    for (size_t i = 0; i < kKeys; ++i)
    {
        const u64* value = table.Get(keys[i]);
        ASSERT_EQ(value != nullptr, i % 2 == 1) << i;
        if (value)
        {
            EXPECT_EQ(*value, 1000 + i) << i;
        }
    }
    for (size_t i = kKeys; i-- > 0;)
    {
        if (i % 2 == 1)
        {
            ASSERT_TRUE(table.Remove(keys[i])) << i;
        }
    }
    EXPECT_TRUE(table.IsEmpty());
}

TEST(AddressTable, RefusesNullAndPresentKeys)
{
    AddressTable<u64> table;
    int objects[3];
    EXPECT_FALSE(table.Add(nullptr, 1));
    EXPECT_FALSE(table.Contains(nullptr));
    EXPECT_FALSE(table.Remove(&objects[0]));
    ASSERT_TRUE(table.Add(&objects[0], 10));
    EXPECT_FALSE(table.Add(&objects[0], 11)); // present: the first value stays
    EXPECT_EQ(*table.Get(&objects[0]), 10u);
    EXPECT_EQ(table.Get(&objects[1]), nullptr);
    *table.Get(&objects[0]) = 12;
    EXPECT_EQ(*table.Get(&objects[0]), 12u);
    EXPECT_EQ(table.GetCount(), 1u);

    // Given back whole, and usable again.
    table.RemoveAll();
    EXPECT_EQ(table.GetCapacity(), 0u);
    EXPECT_FALSE(table.Contains(&objects[0]));
    ASSERT_TRUE(table.Add(&objects[2], 3));
    EXPECT_EQ(*table.Get(&objects[2]), 3u);
}

} // namespace
