/*
 * Checks a table that maps string keys to values and keeps its entries sorted, shorter keys first
 * and equal lengths by bytes. Add refuses a key that is present, Set refuses one that is absent,
 * and Get returns a pointer to the stored value or null. Order is read back through GetKeyAt and
 * GetValueAt. The last test applies the same random edits to the table and to a std::map with the
 * same ordering.
 */
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

std::vector<std::string> Keys(const StringHashTable<String>& t)
{
    std::vector<std::string> out;
    for (u32 i = 0; i < t.GetCount(); ++i)
        out.push_back(t.GetKeyAt(i).CStr());
    return out;
}

} // namespace

TEST(StringHashTable, ShorterKeysFirstThenBytes)
{
    StringHashTable<String> t;
    for (const char* k : {"aaa", "zz", "abd", "abc", "b", "\xC3\xA9", "a~"})
        EXPECT_TRUE(t.Add(k, String(k))) << k;
    // Length first; equal lengths by unsigned bytes (0xC3 after '~').
    EXPECT_EQ(Keys(t), (std::vector<std::string>{"b", "a~", "zz", "\xC3\xA9", "aaa", "abc", "abd"}));
    for (u32 i = 0; i < t.GetCount(); ++i)
        EXPECT_TRUE(t.GetValueAt(i) == t.GetKeyAt(i));

    // A refused Add must also leave the stored value untouched, which the next line checks.
    EXPECT_FALSE(t.Add("zz", "other"));
    EXPECT_TRUE(*t.Get("zz") == "zz");
    EXPECT_EQ(t.Get("zzz"), nullptr);
    EXPECT_EQ(t.Get("ab"), nullptr);
    EXPECT_FALSE(t.Set("ab", "x"));
    EXPECT_EQ(t.GetCount(), 7u);
}

TEST(StringHashTable, EmptyKeyAndAddEmptyInTheMiddle)
{
    StringHashTable<String> t;
    EXPECT_TRUE(t.Add("mm", "v-mm"));
    EXPECT_TRUE(t.Add("zz", "v-zz"));
    EXPECT_TRUE(t.Add("aa", "v-aa"));
    EXPECT_TRUE(t.AddEmpty("nn"));
    EXPECT_EQ(Keys(t), (std::vector<std::string>{"aa", "mm", "nn", "zz"}));
    EXPECT_TRUE(t.GetValueAt(2).IsEmpty());
    EXPECT_TRUE(t.GetValueAt(3) == "v-zz");

    // The empty string is a key of its own, equal only to another empty one.
    EXPECT_EQ(t.Get(""), nullptr);
    // Length 0 sorts before everything else, so this insertion goes to index 0 and shifts the four
    // existing entries up.
    EXPECT_TRUE(t.Add(String(), "empty"));
    EXPECT_FALSE(t.Add("", "again"));
    EXPECT_EQ(t.GetKeyAt(0).GetLength(), 0u);
    EXPECT_TRUE(*t.Get("") == "empty");
    EXPECT_EQ(t.GetCount(), 5u);

    t.Remove("mm");
    t.Remove("absent");
    EXPECT_EQ(Keys(t), (std::vector<std::string>{"", "aa", "nn", "zz"}));
    StringHashTable<String> copy;
    EXPECT_TRUE(copy.Copy(t));
    EXPECT_EQ(Keys(copy), Keys(t));
    EXPECT_TRUE(*copy.Get("zz") == "v-zz");
}

TEST(StringHashTable, ManyKeysAnyOrder)
{
    StringHashTable<u32> t;
    // 7919 and 3000 share no factor, so i * 7919 % n takes each value from 0 to 2999 exactly once
    // and no Add meets a duplicate. The largest product is about 23.7 million, well within u32.
    const u32 n = 3000;
    for (u32 i = 0; i < n; ++i)
    {
        // A spread of lengths and a scrambled arrival order.
        const u32 k = (i * 7919u) % n;
        ASSERT_TRUE(t.Add(String(k), k));
    }
    // Strictly less than zero, so equal neighbours would fail as well as misplaced ones.
    for (u32 i = 1; i < t.GetCount(); ++i)
        ASSERT_LT(t.GetKeyAt(i - 1).CompareFast(t.GetKeyAt(i)), 0);
    for (u32 k = 0; k < n; ++k)
    {
        const u32* v = t.Get(String(k));
        ASSERT_TRUE(v) << k;
        EXPECT_EQ(*v, k);
    }
    EXPECT_EQ(t.Get(String(n)), nullptr);
}

// Random adds and removals of string keys agree with std::map under the
// table's order (shorter first), lookups included, across the sizes where
// the table starts and stops carrying its index.
TEST(StringHashTable, AgreesWithMapUnderRandomEdits)
{
    struct Shorter
    {
        bool operator()(const std::string& a, const std::string& b) const
        {
            // std::string compares its characters as unsigned bytes, which matches the table's
            // order for keys of equal length.
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        }
    };
    std::mt19937 rng(11);
    StringHashTable<u32> t;
    std::map<std::string, u32, Shorter> model;
    for (int step = 0; step < 6000; ++step)
    {
        // Keys sharing long prefixes and lengths, as resource paths do.
        const std::string key = "Resources/Meshes/m" + std::to_string(rng() % (step < 3000 ? 200 : 20));
        const u32 value = rng();
        // emplace reports false and keeps the old value when the key exists, the same contract as
        // Add. Two of three steps add on average, and the second half of the run works on only 20
        // names, so duplicates and repeated removals are frequent.
        if (rng() % 3)
            ASSERT_EQ(t.Add(String(key.c_str()), value), model.emplace(key, value).second);
        else
        {
            t.Remove(String(key.c_str()));
            model.erase(key);
        }
        ASSERT_EQ(t.GetCount(), model.size());
        const auto found = model.find(key);
        const u32* v = t.Get(String(key.c_str()));
        ASSERT_EQ(v != nullptr, found != model.end()) << "step " << step;
        if (v)
        {
            ASSERT_EQ(*v, found->second);
        }
    }
    u32 i = 0;
    for (const auto& kv : model)
    {
        ASSERT_EQ(std::string(t.GetKeyAt(i).CStr()), kv.first);
        // Compares addresses, not values: Get must lead to the very entry that sits at this
        // position in the sorted order.
        ASSERT_EQ(t.Get(String(kv.first.c_str())), &t.GetValueAt(i));
        ++i;
    }
    EXPECT_EQ(t.Get(String("")), nullptr);
    // This is the common prefix of all the keys but was never added, so a lookup that stopped at a
    // partial match would fail here.
    EXPECT_EQ(t.Get(String("Resources/Meshes/m")), nullptr);
}
