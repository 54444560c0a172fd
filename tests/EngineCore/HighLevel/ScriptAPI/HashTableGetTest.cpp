// hashtable.get and getIndex on tables of several entries: each key finds
// its own value (and position in key order: shorter keys first, then byte
// order), wherever the entry lies.
#include "ValuePackagesFixture.h"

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

} // namespace
