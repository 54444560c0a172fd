// A number handed where a row reads text becomes the same text in the Lua
// form as in the native form: the "%g" text of the number as a float. So
// string.getLength ( 1 / 3 ) is 8 from both, and a number used as a hash
// table key reaches one entry whichever form added or looks it up.
#include "ValuePackagesFixture.h"

#include <cmath>
#include <cstring>
#include <string>

using namespace ValuePackages;

namespace {

class NumberTextTest : public ValuePackagesTest
{
};

TEST_F(NumberTextTest, BothFormsGiveTheSameText)
{
    // The numbers as scripts write them, as floats, and their "%g" texts
    // worked out by hand.
    const struct
    {
        const char* lua;
        float value;
        const char* text;
    } cases[] = {
        {"1 / 3", 1.0f / 3.0f, "0.333333"},
        {"math.sqrt ( 2 )", 1.41421356f, "1.41421"},
        {"0.1", 0.1f, "0.1"},
        {"-2.5", -2.5f, "-2.5"},
        {"100", 100.0f, "100"},
        {"1234567", 1234567.0f, "1.23457e+06"},
        {"1e20", 1e20f, "1e+20"},
        {"16777217", 16777217.0f, "1.67772e+07"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lua);
        EXPECT_EQ(Eval(std::string("string.lower ( ") + c.lua + " )"), c.text);
        EXPECT_EQ(Eval(std::string("string.getLength ( ") + c.lua + " )"), std::to_string(std::strlen(c.text)));
        QovX::AIVariable out[1];
        ASSERT_EQ(Native("string", "lower", {Num(c.value)}, out), 1);
        EXPECT_STREQ(out[0].GetStringValue(), c.text);
        ASSERT_EQ(Native("string", "getLength", {Num(c.value)}, out), 1);
        EXPECT_EQ(out[0].GetNumberValue(), (float)std::strlen(c.text));
    }
    // A number read as text twice in one call reads the same both times.
    EXPECT_EQ(Eval("string.compare ( 1 / 3, 1 / 3 ), string.contains ( 1 / 3, '0.333333' )"), "0,true");
}

TEST_F(NumberTextTest, ANumberKeyReachesOneEntryFromBothForms)
{
    ASSERT_TRUE(Run("H = ai.set ( 'h' ) hashtable.add ( H, math.sqrt ( 2 ), 1 ) hashtable.add ( H, 1.41421, 2 )"));
    // 1.41421 is the same key: the second add finds it present.
    EXPECT_EQ(Eval("hashtable.getSize ( H ), hashtable.getKeyAt ( H, 0 ), hashtable.get ( H, 1.41421 )"),
              "1,1.41421,1");
    lua_getglobal(L, "H");
    const u32 h = (u32)(uintptr_t)lua_touserdata(L, -1);
    lua_pop(L, 1);
    QovX::AIVariable out[1];
    ASSERT_EQ(Native("hashtable", "get", {Hnd(h), Num(std::sqrt(2.0f))}, out), 1);
    EXPECT_EQ(out[0].GetType(), QovX::AIVariable::eTypeNumber);
    EXPECT_EQ(out[0].GetNumberValue(), 1.0f);
    // A key a plug-in adds is found by the script.
    EXPECT_EQ(Native("hashtable", "add", {Hnd(h), Num(1.0f / 3.0f), Num(5)}, out), 0);
    EXPECT_EQ(Eval("hashtable.get ( H, 1 / 3 ), hashtable.contains ( H, '0.333333' ), hashtable.getSize ( H )"),
              "5,true,2");
}

} // namespace
