#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

template <typename Table> std::vector<typename std::decay<decltype(std::declval<Table>().GetKeyAt(0))>::type> Keys(
    const Table& t)
{
    std::vector<typename std::decay<decltype(t.GetKeyAt(0))>::type> out;
    for (u32 i = 0; i < t.GetCount(); ++i)
        out.push_back(t.GetKeyAt(i));
    return out;
}

} // namespace

TEST(IntegerHashTable, KeysStaySortedWithTheirValues)
{
    IntegerHashTable<int> t;
    EXPECT_TRUE(t.Add(5, 50));
    EXPECT_TRUE(t.Add(1, 10));
    EXPECT_TRUE(t.Add(3, 30));
    EXPECT_EQ(Keys(t), (std::vector<u32>{1, 3, 5}));
    for (u32 i = 0; i < t.GetCount(); ++i)
        EXPECT_EQ(t.GetValueAt(i), (int)t.GetKeyAt(i) * 10);

    // A second Add of a present key is refused and keeps the first value.
    EXPECT_FALSE(t.Add(3, 99));
    EXPECT_FALSE(t.AddEmpty(3));
    EXPECT_EQ(*t.Get(3), 30);
    EXPECT_EQ(t.GetCount(), 3u);

    EXPECT_EQ(t.Get(4), nullptr);
    EXPECT_FALSE(t.Set(4, 1));
    EXPECT_EQ(t.GetCount(), 3u);
    EXPECT_TRUE(t.Set(5, 55));
    EXPECT_EQ(*t.Get(5), 55);

    t.Remove(4); // absent: nothing
    t.RemoveAt(3); // past the end: nothing
    EXPECT_EQ(t.GetCount(), 3u);
    t.Remove(1);
    EXPECT_EQ(Keys(t), (std::vector<u32>{3, 5}));
    EXPECT_TRUE(t.AddEmpty(4));
    EXPECT_EQ(*t.Get(4), 0);
    EXPECT_EQ(*t.Get(5), 55);
}

TEST(IntegerHashTable, KeysCompareUnsigned)
{
    IntegerHashTable<int> t;
    const u32 keys[] = {0xFFFFFFFFu, 2147483648u, 0, 2147483647u, 1};
    for (u32 k : keys)
        EXPECT_TRUE(t.Add(k, 0));
    EXPECT_EQ(Keys(t), (std::vector<u32>{0, 1, 2147483647u, 2147483648u, 0xFFFFFFFFu}));
    for (u32 k : keys)
        EXPECT_TRUE(t.Contains(k)) << k;

    IntegerHashTable64<int> t64;
    const u64 keys64[] = {0xFFFFFFFF00000000ull, 0x00000001FFFFFFFFull, 0x8000000000000000ull, 5};
    for (u64 k : keys64)
        EXPECT_TRUE(t64.Add(k, 1));
    EXPECT_EQ(Keys(t64), (std::vector<u64>{5, 0x00000001FFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFF00000000ull}));
    EXPECT_FALSE(t64.Add(5, 2));
}

// Many keys in every arrival order agree with a reference; searches for
// absent keys between present ones fail.
TEST(IntegerHashTable, AgreesWithSortedReference)
{
    std::mt19937 rng(7);
    for (int order = 0; order < 3; ++order)
    {
        std::vector<u32> keys;
        for (u32 i = 0; i < 2000; ++i)
            keys.push_back(i * 2 + 1);
        if (order == 1)
            std::reverse(keys.begin(), keys.end());
        if (order == 2)
            std::shuffle(keys.begin(), keys.end(), rng);
        IntegerHashTable<u32> t;
        for (u32 k : keys)
            ASSERT_TRUE(t.Add(k, k + 7));
        std::sort(keys.begin(), keys.end());
        ASSERT_EQ(Keys(t), keys);
        for (u32 k = 0; k <= 4000; ++k)
        {
            const u32* v = t.Get(k);
            if (k % 2)
            {
                ASSERT_TRUE(v) << k;
                EXPECT_EQ(*v, k + 7);
                u32 index = 0;
                EXPECT_FALSE(t.SearchInsertionIndex(k, index));
            }
            else
            {
                ASSERT_EQ(v, nullptr) << k;
                u32 index = 0;
                EXPECT_TRUE(t.SearchInsertionIndex(k, index));
                EXPECT_EQ(index, k / 2);
            }
        }
    }
}

TEST(HashTable, BaseKeepsArrivalOrderAndCopies)
{
    HashTable<u32, int> base;
    EXPECT_TRUE(base.Add(9, 1));
    EXPECT_TRUE(base.Add(2, 2));
    EXPECT_FALSE(base.Add(9, 3));
    EXPECT_EQ(Keys(base), (std::vector<u32>{9, 2}));

    IntegerHashTable<int> a, b;
    for (u32 k : {4u, 8u, 6u})
        a.Add(k, (int)k);
    HashTable<u32, int>& asBase = b; // the virtual interface reaches the sorted kind
    EXPECT_TRUE(asBase.Copy(a));
    EXPECT_TRUE(asBase.Add(5, 5));
    EXPECT_EQ(Keys(b), (std::vector<u32>{4, 5, 6, 8}));
    asBase.RemoveAll(false);
    EXPECT_EQ(b.GetCount(), 0u);
    EXPECT_EQ(b.GetValues().GetCount(), 0u);
}

TEST(PointerHashTable, AddressesAsKeys)
{
    int objects[4] = {};
    PointerHashTable<int> t;
    EXPECT_TRUE(t.Add(&objects[2], 2));
    EXPECT_TRUE(t.Add(&objects[0], 0));
    EXPECT_TRUE(t.AddEmpty(&objects[3]));
    EXPECT_FALSE(t.Add(&objects[0], 9));
    EXPECT_EQ(t.GetCount(), 3u);
    EXPECT_EQ(t.GetKeyAt(0), &objects[0]);
    EXPECT_EQ(t.GetKeyAt(2), &objects[3]);
    EXPECT_EQ(*t.Get(&objects[2]), 2);
    EXPECT_EQ(t.Get(&objects[1]), nullptr);
    // Keys differing only above bit 31 stay distinct.
    const void* low = reinterpret_cast<const void*>(uintptr_t(0x10));
    const void* high = reinterpret_cast<const void*>(uintptr_t(0x10) | (uintptr_t(1) << 40));
    EXPECT_TRUE(t.Add(low, 100));
    EXPECT_TRUE(t.Add(high, 200));
    EXPECT_EQ(*t.Get(low), 100);
    EXPECT_EQ(*t.Get(high), 200);
    t.Remove(&objects[2]);
    EXPECT_EQ(t.Get(&objects[2]), nullptr);
    EXPECT_EQ(t.GetCount(), 4u);
    t.RemoveAll(true);
    EXPECT_TRUE(t.IsEmpty());
}

// Random adds and removals agree with std::map, keys stay strictly ascending;
// with additions made in place and with additions kept aside (lookups
// between additions then find what is aside, positional reads merge it).
TEST(IntegerHashTable, AgreesWithMapUnderRandomEdits)
{
    for (const bool keepAside : {false, true})
    {
        SCOPED_TRACE(keepAside ? "kept aside" : "in place");
        std::mt19937 rng(3);
        IntegerHashTable<u32> t;
        t.KeepAdditionsAside(keepAside);
        std::map<u32, u32> model;
        for (int step = 0; step < 20000; ++step)
        {
            // Small key space so that present keys come up often; a few huge ones.
            u32 key = rng() % 300;
            if (rng() % 10 == 0)
                key = 0xFFFFFF00u + key % 256;
            const u32 value = rng();
            switch (rng() % 4)
            {
            case 0:
            case 1:
                ASSERT_EQ(t.Add(key, value), model.emplace(key, value).second);
                break;
            case 2:
                t.Remove(key);
                model.erase(key);
                break;
            case 3:
                if (!model.empty())
                {
                    const u32 index = rng() % (t.GetCount() + 1); // sometimes one past the end
                    if (index < t.GetCount())
                        model.erase(t.GetKeyAt(index));
                    t.RemoveAt(index);
                }
                break;
            }
            ASSERT_EQ(t.GetCount(), model.size());
            // Lookups agree too, whether the table is small enough to be
            // searched by halving or large enough to carry its index.
            const auto found = model.find(key);
            const u32* stored = t.Get(key);
            ASSERT_EQ(stored != nullptr, found != model.end()) << "step " << step;
            if (stored)
            {
                ASSERT_EQ(*stored, found->second);
            }
            if (step % 1000 == 0)
            {
                IntegerHashTable<u32> copy;
                ASSERT_TRUE(copy.Copy(t));
                for (const auto& kv : model)
                    ASSERT_TRUE(copy.Get(kv.first) && *copy.Get(kv.first) == kv.second);
                ASSERT_EQ(copy.Get(301), nullptr);
            }
        }
        u32 i = 0;
        for (const auto& kv : model)
        {
            ASSERT_EQ(t.GetKeyAt(i), kv.first);
            ASSERT_EQ(t.GetValueAt(i), kv.second);
            ASSERT_EQ(t.Get(kv.first), &t.GetValueAt(i));
            ++i;
        }
        // Emptied, the table finds nothing and fills again.
        t.RemoveAll(false);
        EXPECT_EQ(t.Get(model.begin()->first), nullptr);
        for (u32 k = 0; k < 40; ++k)
            ASSERT_TRUE(t.Add(k * 3, k));
        for (u32 k = 0; k < 120; ++k)
            ASSERT_EQ(t.Get(k) != nullptr, k % 3 == 0) << k;
    }
}

// A table reserved ahead gets its index at once, before it holds the
// sixteen entries an index otherwise waits for: additions in any order (in
// the middle, renumbering the slots, and past the reservation, rebuilding
// them) and removals keep every lookup right.
TEST(IntegerHashTable, ReservedIndexFindsEveryKey)
{
    std::mt19937 rng(11);
    IntegerHashTable<u32> t;
    std::map<u32, u32> model;
    ASSERT_TRUE(t.Reserve(500));
    auto agrees = [&](const char* when) {
        ASSERT_EQ(t.GetCount(), model.size()) << when;
        for (const auto& kv : model)
        {
            const u32* v = t.Get(kv.first);
            ASSERT_TRUE(v != nullptr) << when << " " << kv.first;
            ASSERT_EQ(*v, kv.second) << when;
        }
        for (u32 k = 0; k < 200; ++k) // keys never added are odd
            ASSERT_EQ(t.Get(2 * k + 1), nullptr) << when;
    };
    for (u32 step = 0; step < 800; ++step)
    {
        const u32 key = (rng() % 100000) * 2; // even
        const u32 value = key * 3 + 1;
        ASSERT_EQ(t.Add(key, value), model.emplace(key, value).second);
        if (step == 5 || step == 499)
            agrees(step == 5 ? "few" : "reserved count");
    }
    agrees("past the reservation");
    for (u32 step = 0; step < 300; ++step)
    {
        const u32 key = std::next(model.begin(), rng() % model.size())->first;
        t.Remove(key);
        model.erase(key);
    }
    agrees("after removals");
}

// Appending a run of ascending keys at once: the values are fresh, the index
// is built for them, lookups find each one and nothing else; a run that does
// not ascend, or does not follow the last key, changes nothing.
TEST(IntegerHashTable, AppendEmptyTakesOnlyAnAscendingRunAfterTheLastKey)
{
    IntegerHashTable<u32> t;
    ASSERT_TRUE(t.Add(5, 50));
    ASSERT_TRUE(t.Add(9, 90));
    const u32 n = 3000;
    auto keyAt = [](u32 i) { return 10 + i * 7; };
    EXPECT_FALSE(t.AppendEmpty(3, [](u32 i) { return 20 - i; }));     // descends
    EXPECT_FALSE(t.AppendEmpty(2, [](u32 i) { return 9 + i * 2; }));  // repeats the last key
    EXPECT_FALSE(t.AppendEmpty(2, [](u32 i) { return 30 + 0 * i; })); // repeats itself
    ASSERT_EQ(t.GetCount(), 2u);
    EXPECT_TRUE(t.AppendEmpty(0, keyAt));
    ASSERT_TRUE(t.AppendEmpty(n, keyAt));
    ASSERT_EQ(t.GetCount(), n + 2);
    EXPECT_EQ(*t.Get(5), 50u);
    EXPECT_EQ(*t.Get(9), 90u);
    for (u32 i = 0; i < n; ++i)
    {
        u32* v = t.Get(10 + i * 7);
        ASSERT_TRUE(v != nullptr) << i;
        ASSERT_EQ(*v, 0u) << i; // freshly constructed
        *v = i + 1;
        ASSERT_EQ(t.GetKeyAt(i + 2), 10 + i * 7);
        ASSERT_EQ(t.Get(11 + i * 7), nullptr) << i;
    }
    // Later additions in the middle still find everything.
    ASSERT_TRUE(t.Add(12, 120));
    EXPECT_EQ(*t.Get(12), 120u);
    for (u32 i = 0; i < n; ++i)
        ASSERT_EQ(*t.Get(10 + i * 7), i + 1) << i;
}

// The index beside the sorted arrays answers every lookup exactly as halving
// the key array does (found or not, and at which position), through
// additions in any order, repeated keys, removals by key and by position,
// copies and emptying, for each key type. The 64-bit keys come in pairs
// whose halves give the same index tag, so equal tags must still be told
// apart by the key.
namespace {

template <typename Table, typename Order, typename MakeKey>
void ExpectIndexAgreesWithHalving(u32 seed, MakeKey makeKey, bool keepAside)
{
    std::mt19937 rng(seed);
    Table t;
    t.KeepAdditionsAside(keepAside);
    auto agrees = [&](const Table& table, u32 step) {
        for (u32 k = 0; k < 700; ++k) // about half of these are never added
        {
            const auto key = makeKey(k);
            u32 fast = kInvalidIndex, plain = kInvalidIndex;
            const bool inTable = table.SearchIndex(key, fast);
            const bool byHalving = HashTableDetail::SearchSorted<Order>(table.GetKeys(), key, plain);
            ASSERT_EQ(inTable, byHalving) << "step " << step << " key " << k;
            if (inTable)
            {
                ASSERT_EQ(fast, plain) << "step " << step << " key " << k;
                ASSERT_EQ(table.Get(key), &table.GetValueAt(plain));
            }
        }
    };
    for (u32 step = 0; step < 3000; ++step)
    {
        const u32 k = rng() % 350;
        switch (rng() % 5)
        {
        case 0:
        case 1:
        case 2: // repeated keys are refused and keep their value
        {
            const u32* before = t.Get(makeKey(k));
            const u32 old = before ? *before : 0;
            ASSERT_EQ(t.Add(makeKey(k), step), before == nullptr);
            ASSERT_EQ(*t.Get(makeKey(k)), before ? old : step);
            break;
        }
        case 3:
            t.Remove(makeKey(k));
            break;
        case 4:
            t.RemoveAt(rng() % (t.GetCount() + 2));
            break;
        }
        if (step % 97 == 0)
            agrees(t, step);
        if (step == 1500)
        {
            Table copy;
            ASSERT_TRUE(copy.Copy(t));
            agrees(copy, step);
        }
    }
    agrees(t, 3000);
    t.RemoveAll(false);
    agrees(t, 3001);
    for (u32 k = 0; k < 100; ++k)
        ASSERT_TRUE(t.Add(makeKey(99 - k), k)); // descending: each one goes in front
    agrees(t, 3002);

    // Bursts of additions in random order with only lookups between them,
    // then reads by position: keys strictly ascending, each with its own
    // value, counts right, and copies (taken while additions are pending)
    // equal to the table.
    std::map<u32, u32> expected;
    for (u32 k = 0; k < 100; ++k)
        expected[k] = 99 - k;
    for (u32 burst = 0; burst < 8; ++burst)
    {
        const u32 size = burst == 0 ? 1 : 30 * burst;
        for (u32 i = 0; i < size; ++i)
        {
            const u32 k = rng() % 700;
            const bool fresh = expected.emplace(k, 5000 + burst * 1000 + i).second;
            ASSERT_EQ(t.Add(makeKey(k), expected[k]), fresh) << "burst " << burst << " key " << k;
            ASSERT_TRUE(t.Contains(makeKey(k)));
            ASSERT_EQ(*t.Get(makeKey(k)), expected[k]);
            ASSERT_EQ(t.GetCount(), expected.size());
        }
        Table copied(t);
        Table assigned;
        assigned = t;
        for (const Table* table : {&t, &copied, &assigned})
        {
            agrees(*table, 4000 + burst);
            ASSERT_EQ(table->GetCount(), expected.size());
            for (u32 i = 1; i < table->GetCount(); ++i)
                ASSERT_LT(Order::Compare(table->GetKeyAt(i - 1), table->GetKeyAt(i)), 0) << "burst " << burst;
            for (const auto& kv : expected)
            {
                u32 position = kInvalidIndex;
                ASSERT_TRUE(table->SearchIndex(makeKey(kv.first), position)) << kv.first;
                ASSERT_EQ(table->GetValueAt(position), kv.second) << kv.first;
            }
        }
    }
}

} // namespace

TEST(SortedHashTable, IndexFindsWhatHalvingFinds)
{
    // Each table with its additions made in place, then kept aside.
    for (bool keepAside : {false, true})
    {
        SCOPED_TRACE(keepAside ? "kept aside" : "in place");
        ExpectIndexAgreesWithHalving<IntegerHashTable<u32>, HashTableDetail::UnsignedOrder<u32>>(
            1, [](u32 k) { return k * 2654435761u; }, keepAside);
        ExpectIndexAgreesWithHalving<IntegerHashTable64<u32>, HashTableDetail::UnsignedOrder<u64>>(
            2,
            [](u32 k) {
                // Keys 2j and 2j + 1 differ in both halves but not in hi ^ lo.
                const u64 j = k / 2, flip = (k % 2) ? 0x1000u : 0u;
                return ((j + flip) << 32) | ((j * 7) ^ flip);
            },
            keepAside);
        ExpectIndexAgreesWithHalving<StringHashTable<u32>, HashTableDetail::StringOrder>(
            3, [](u32 k) { return k == 0 ? String() : String(("Scenes/Level" + std::to_string(k)).c_str()); },
            keepAside);
    }
}
