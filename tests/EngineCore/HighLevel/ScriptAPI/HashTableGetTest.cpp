// hashtable.get and getIndex on tables of several entries: each key finds
// its own value (and position in key order: shorter keys first, then byte
// order), wherever the entry lies; many keys added in any order read back
// by position in that order.
#include "ValuePackagesFixture.h"

#include <map>
#include <string>

using namespace ValuePackages;

namespace {

using HashTableGetTest = ValuePackagesTest;

TEST_F(HashTableGetTest, EachKeyFindsItsOwnValueAmongSeveral)
{
    ASSERT_TRUE(Run("H = ai.set ( 'h' ) hashtable.empty ( H ) "
                    "hashtable.add ( H, 'pear', 'green' ) hashtable.add ( H, 'fig', 3 ) "
                    "hashtable.add ( H, 'apple', true ) hashtable.add ( H, 'kiwi', 'brown' ) "
                    "hashtable.add ( H, 'plum', 5.5 ) hashtable.add ( H, 'pea', false )"));
    const struct
    {
        const char* pKey;
        const char* pValue;
        const char* pIndex;
    } cases[] = {
        {"fig", "3", "0"},        {"pea", "false", "1"},  {"kiwi", "brown", "2"}, {"pear", "green", "3"},
        {"plum", "5.5", "4"},     {"apple", "true", "5"}, {"pears", "nil", "-1"}, {"pe", "nil", "-1"},
        {"Fig", "nil", "-1"},
    };
    for (const auto& c : cases)
    {
        const std::string key = std::string("'") + c.pKey + "'";
        EXPECT_EQ(Eval("hashtable.get ( H, " + key + " )"), c.pValue) << c.pKey;
        EXPECT_EQ(Eval("hashtable.getIndex ( H, " + key + " )"), c.pIndex) << c.pKey;
    }
}

// The key order, worked out apart: shorter keys first, then by bytes.
struct ShorterFirst
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

// Hundreds of keys added in descending and in scattered order, with only
// lookups by key between the additions, then read by position; then
// removals and more additions between positional reads. Every function
// answers as the keys sorted in key order would, each key with its value.
TEST_F(HashTableGetTest, ManyKeysInAnyOrderReadBackInKeyOrder)
{
    ASSERT_TRUE(Run("H = ai.set ( 'h' ) hashtable.empty ( H ) "
                    "function K ( h ) local s = '' for i = 0, hashtable.getSize ( h ) - 1 do "
                    "s = s .. hashtable.getKeyAt ( h, i ) .. '=' .. tostring ( hashtable.getAt ( h, i ) ) .. ';' "
                    "end return s end"));
    std::map<std::string, int, ShorterFirst> expected;
    auto listing = [&]() {
        std::string s;
        for (const auto& kv : expected)
            s += kv.first + "=" + std::to_string(kv.second) + ";";
        return s;
    };
    // Descending: each key before all the others; a present key keeps its
    // value; lookups by key (found, absent) between the additions.
    ASSERT_TRUE(Run("S = '' for i = 299, 0, -1 do hashtable.add ( H, 'n' .. i, i ) hashtable.add ( H, 'n' .. i, -1 ) "
                    "S = S .. tostring ( hashtable.get ( H, 'n' .. i ) ) .. tostring ( hashtable.contains ( H, "
                    "'m' .. i ) ) .. ',' end"));
    std::string lookups;
    for (int i = 299; i >= 0; --i)
    {
        expected["n" + std::to_string(i)] = i;
        lookups += std::to_string(i) + "false,";
    }
    EXPECT_EQ(Eval("S"), lookups);
    EXPECT_EQ(Eval("hashtable.getSize ( H )"), "300");
    EXPECT_EQ(Eval("K ( H )"), listing());

    // Scattered additions (keys of one to three digits after "s"), again with
    // only key lookups between them, then removals, positions and indices.
    ASSERT_TRUE(Run("for i = 0, 199 do local k = ( i * 73 ) % 211 hashtable.add ( H, 's' .. k, k + 1000 ) "
                    "hashtable.contains ( H, 's' .. k ) end "
                    "for i = 0, 199 do hashtable.remove ( H, 'n' .. ( i + 50 ) ) end"));
    for (int i = 0; i < 200; ++i)
    {
        const int k = (i * 73) % 211;
        expected["s" + std::to_string(k)] = k + 1000;
        expected.erase("n" + std::to_string(i + 50));
    }
    EXPECT_EQ(Eval("hashtable.getSize ( H )"), std::to_string(expected.size()));
    EXPECT_EQ(Eval("K ( H )"), listing());
    int index = 0;
    for (const auto& kv : expected)
    {
        const std::string key = "'" + kv.first + "'";
        ASSERT_EQ(Eval("hashtable.getIndex ( H, " + key + " ), hashtable.get ( H, " + key + " )"),
                  std::to_string(index) + "," + std::to_string(kv.second))
            << kv.first;
        ++index;
    }
    EXPECT_EQ(Eval("hashtable.getIndex ( H, 'n60' ), hashtable.getKeyAt ( H, " + std::to_string(index) + " )"), "-1,");
}

} // namespace
