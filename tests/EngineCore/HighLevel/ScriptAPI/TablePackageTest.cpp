// The table and hashtable packages from scripts and plug-ins: elements
// written and read by their kinds (object references that outlive their
// object, handles of other kinds that write nothing), index rules, ranges,
// the shuffle's draws, key order and the rows' answers without a container.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "ValuePackagesFixture.h"

#include <cstdint>

using namespace ValuePackages;

namespace {

// Helpers every case script can use: T and H are the variables' handles,
// D lists a table's elements.
const char* kPrelude = "T = ai.set ( 't' ) H = ai.set ( 'h' ) "
                       "function D ( t ) local s = '' for i = 0, table.getSize ( t ) - 1 do "
                       "s = s .. tostring ( table.getAt ( t, i ) ) .. ';' end return s end "
                       "function K ( h ) local s = '' for i = 0, hashtable.getSize ( h ) - 1 do "
                       "s = s .. hashtable.getKeyAt ( h, i ) .. '=' .. tostring ( hashtable.getAt ( h, i ) ) .. ';' "
                       "end return s end ";

// Adds to the base fixture a handle that is valid but refers to neither a table, a hashtable nor
// an object. Scripts know it as HUD and C++ as hud, and the tests use it both as an element to
// store and in place of a container.
class TablePackageTest : public ValuePackagesTest
{
protected:
    void SetUp() override
    {
        ValuePackagesTest::SetUp();
        // A handle of another kind than object: a HUD component's.
        hud = stack->CreateTemporaryHandle(Handle::kHUDComponent, &hudTarget);
        // Scripts hold a handle as light userdata whose pointer value is the handle number itself,
        // so nothing may dereference it.
        lua_pushlightuserdata(L, (void*)(uintptr_t)hud);
        lua_setglobal(L, "HUD");
    }
    // Runs setup after emptying both containers, then gives expression's value.
    std::string Case(const std::string& setup, const std::string& expression)
    {
        // The prelude runs first on each call, so T, H, D and K exist before the setup uses them.
        // Emptying both containers keeps rows independent of each other. A setup that fails is
        // reported, but the expression is still evaluated.
        EXPECT_TRUE(Run(std::string(kPrelude) + "table.empty ( T ) hashtable.empty ( H ) " + setup)) << setup;
        return Eval(expression);
    }
    // The reverse of the cast in SetUp: turns a script global back into a handle number for the
    // native calls. It pops what it pushed, so the Lua stack stays balanced, and gives 0 if the
    // global is not userdata.
    u32 HandleOf(const char* global)
    {
        lua_getglobal(L, global);
        const u32 h = (u32)(uintptr_t)lua_touserdata(L, -1);
        lua_pop(L, 1);
        return h;
    }

    // Only its address goes into the handle. It is a member so that it lives as long as the
    // scripts that use the handle.
    int hudTarget = 0;
    u32 hud = 0;
};

// Negative indices act as 0 and indices past the end do nothing or read nil: with 1 and 2 in the
// table, setting -1 to 9 and 2 to 7 leaves "9;2;". Inserting at the size appends, beyond it is
// ignored. Ranges are cut at the end and don't grow the table: writing a, b, c from index 1 of
// three elements gives "1;a;b;". Kinds are kept apart, so the number 1.5 doesn't match the string
// '1.5'.
TEST_F(TablePackageTest, ElementsByIndex)
{
    const struct
    {
        const char* setup;
        const char* expression;
        const char* expected;
    } rows[] = {
        {"table.add ( T, nil )", "table.getSize ( T ), table.getAt ( T, 0 ), table.contains ( T, nil )", "1,nil,true"},
        {"table.add ( T, 1 ) table.add ( T, 'two' ) table.add ( T, true )", "D ( T )", "1;two;true;"},
        {"table.add ( T, 1 ) table.add ( T, 2 )", "table.getAt ( T, -1 ), table.getAt ( T, 2 ), table.getAt ( T, 1 )",
         "1,nil,2"},
        {"table.add ( T, 1 ) table.add ( T, 2 ) table.setAt ( T, -1, 9 ) table.setAt ( T, 2, 7 )", "D ( T )", "9;2;"},
        {"table.add ( T, 1 ) table.add ( T, 2 ) table.removeAt ( T, -1 ) table.removeAt ( T, 5 )", "D ( T )", "2;"},
        {"table.add ( T, 1 ) table.insertAt ( T, 1, 'end' ) table.insertAt ( T, 3, 'no' ) table.insertAt ( T, 0, 'a' )",
         "D ( T )", "a;1;end;"},
        // A handle of another kind writes nothing: a new element stays nil,
        // an old value stays.
        {"table.add ( T, 1 ) table.add ( T, 2 ) table.insertAt ( T, 1, HUD ) table.add ( T, HUD )", "D ( T )",
         "1;nil;2;nil;"},
        {"table.add ( T, 5 ) table.setAt ( T, 0, HUD )", "D ( T )", "5;"},
        // Nil and values a table cannot hold (a Lua table) become the empty
        // reference.
        {"table.add ( T, 5 ) table.setAt ( T, 0, { } ) table.add ( T, print )",
         "D ( T ), table.contains ( T, nil )", "nil;nil;,true"},
        {"table.add ( T, 1 ) table.add ( T, 2 ) table.add ( T, 3 ) table.setRangeAt ( T, 1, 'a', 'b', 'c' )",
         "D ( T )", "1;a;b;"},
        {"table.add ( T, 1 ) table.setRangeAt ( T, 1, 'a' ) table.setRangeAt ( T, 0 )", "D ( T )", "1;"},
        {"table.add ( T, 1 ) table.add ( T, 2 ) table.add ( T, 3 )",
         "select ( '#', table.getRangeAt ( T, 0, 0 ) ), select ( '#', table.getRangeAt ( T, 3, 1 ) )", "0,0"},
        {"table.add ( T, 1 ) table.add ( T, 2 ) table.add ( T, 3 )", "table.getRangeAt ( T, 1, 10 )", "2,3"},
        {"table.add ( T, 1 ) table.add ( T, nil ) table.add ( T, 3 )", "table.getRangeAt ( T, 0, 3 )", "1,nil,3"},
        {"", "table.isEmpty ( T ), table.getFirst ( T ), table.getLast ( T )", "true,nil,nil"},
        {"table.add ( T, 'a' ) table.add ( T, 'b' )", "table.getFirst ( T ), table.getLast ( T )", "a,b"},
        {"table.removeLast ( T ) table.removeFirst ( T ) table.add ( T, 1 ) table.add ( T, 2 ) table.add ( T, 3 ) "
         "table.removeLast ( T ) table.removeFirst ( T )",
         "D ( T )", "2;"},
        {"table.add ( T, 1 ) table.add ( T, 2 ) table.swap ( T, 0, 1 ) table.swap ( T, 0, 2 )", "D ( T )", "2;1;"},
        {"for i = 1, 5 do table.add ( T, i ) end table.reverse ( T )", "D ( T )", "5;4;3;2;1;"},
        {"table.add ( T, 1 ) table.reverse ( T ) table.shuffle ( T )", "D ( T )", "1;"},
        {"table.reverse ( T ) table.shuffle ( T )", "table.getSize ( T )", "0"},
        {"table.add ( T, 1.5 ) table.add ( T, 'x' ) table.add ( T, false )",
         "table.contains ( T, 1.5 ), table.contains ( T, '1.5' ), table.contains ( T, 'x' ), "
         "table.contains ( T, false ), table.contains ( T, true ), table.contains ( T, nil ), "
         "table.contains ( T, { } )",
         "true,false,true,true,false,false,false"},
        {"table.add ( T, 1 ) table.add ( T, 2 )", "table.reserve ( T, 0 ), table.reserve ( T, 100 ), D ( T )",
         "true,true,1;2;"},
    };
    // The message shows the row's script, since each row shares this one line.
    for (const auto& row : rows)
        EXPECT_EQ(Case(row.setup, row.expression), row.expected) << row.setup << " | " << row.expression;
}

TEST_F(TablePackageTest, EmptyAndReserveKeepOrGrowTheCapacity)
{
    ASSERT_TRUE(Run(std::string(kPrelude) + "table.empty ( T ) for i = 1, 9 do table.add ( T, i ) end"));
    // Points at the container the scripts change, so the count and capacity read below are those
    // left by the latest script.
    AIVariableArray* t = Variable("t")->GetTableValue();
    // Read instead of assumed, because how the array grows isn't this test's concern. It only has
    // to hold the nine elements.
    const u32 capacity = t->GetCapacity();
    ASSERT_GE(capacity, 9u);
    ASSERT_TRUE(Run(std::string(kPrelude) + "table.empty ( T ) R = table.reserve ( T, 0 )"));
    EXPECT_EQ(t->GetCount(), 0u);
    // Emptying removes the elements but keeps their storage, and reserving 0 neither grows nor
    // shrinks it.
    EXPECT_EQ(t->GetCapacity(), capacity);
    ASSERT_TRUE(Run(std::string(kPrelude) + "R = table.reserve ( T, 1000 )"));
    EXPECT_EQ(Eval("R"), "true");
    EXPECT_EQ(t->GetCapacity(), 1000u); // grown by exactly the missing number
}

TEST_F(TablePackageTest, LongRangesGiveAsManyValuesAsLuaCanReturn)
{
    // The helper c reports how many values came back, the first and the last; the extra
    // parentheses cut select's results to one. 9000 values are more than Lua lets a C function
    // return at once, so the range may be cut short. The second range starts ten elements before
    // the end and asks for 100, so M is 10.
    ASSERT_TRUE(Run(std::string(kPrelude) + "table.empty ( T ) for i = 1, 9000 do table.add ( T, i ) end "
                                            "local function c ( ... ) return select ( '#', ... ), ( select ( 1, ... ) ), "
                                            "( select ( select ( '#', ... ), ... ) ) end "
                                            "N, F, L = c ( table.getRangeAt ( T, 0, 9000 ) ) "
                                            "M = select ( '#', table.getRangeAt ( T, 8990, 100 ) )"));
    // The element at index i holds i + 1, so a range from index 0 that returns N values must end
    // with the value N. That shows the range is cut at its tail, with nothing skipped, without
    // fixing the exact limit.
    EXPECT_EQ(Eval("N >= 7990, F, L == N, M"), "true,1,true,10");
}

TEST_F(TablePackageTest, NestedElementsReadAsNilOrNoValue)
{
    AIVariableArray* t = Variable("t")->GetTableValue();
    AIVariable nested;
    // Placed from C++, because a Lua table passed by a script is stored as the empty reference and
    // not as a nested table.
    nested.SetTableValue(AIVariableArray());
    AIVariable number;
    number.SetNumberValue(4.0f);
    t->Add(nested);
    t->Add(number);
    t->Add(nested);
    // Only the prelude, without emptying T, or the three elements just added would be gone.
    ASSERT_TRUE(Run(kPrelude));
    EXPECT_EQ(Eval("table.getFirst ( T ), table.getAt ( T, 1 )"), "nil,4");
    // getLast gives no value at all for a nested table, where getFirst above gives nil. Counting
    // the results with select tells the two apart.
    EXPECT_EQ(Eval("select ( '#', table.getLast ( T ) )"), "0");
    // Nested elements count towards the size but don't match nil, although getFirst reads one as
    // nil.
    EXPECT_EQ(Eval("table.getSize ( T ), table.contains ( T, nil )"), "3,false");
    QovX::AIVariable out[1];
    EXPECT_EQ(Native("table", "getLast", {Hnd(HandleOf("T"))}, out), 0);
}

TEST_F(TablePackageTest, ObjectReferencesResolveAgainAtEachRead)
{
    Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(object, nullptr);
    const u32 id = object->GetID();
    const u32 h = stack->CreateTemporaryHandle(Handle::kObject, object);
    // Makes the object available to scripts as O, in the same form as HUD.
    lua_pushlightuserdata(L, (void*)(uintptr_t)h);
    lua_setglobal(L, "O");
    EXPECT_EQ(Case("table.add ( T, O ) table.add ( T, 1 ) hashtable.add ( H, 'me', O )",
                   "table.getAt ( T, 0 ) ~= nil, table.contains ( T, O ), table.contains ( T, nil ), "
                   "hashtable.get ( H, 'me' ) ~= nil"),
              "true,true,false,true");
    AIVariableArray* t = Variable("t")->GetTableValue();
    EXPECT_EQ((*t)[0].GetType(), AIVariable::kTypeObject);
    // The element keeps the object's ID and no pointer, which is why it can be looked up again at
    // each read and can outlive the object.
    EXPECT_EQ((*t)[0].GetObjectID(), id);

    ASSERT_TRUE(game->DestroyRuntimeObject(id, false, true));
    // Fetches T and H again but leaves their contents, since the references stored before the
    // object was destroyed are what is tested.
    ASSERT_TRUE(Run(kPrelude));
    // Destroying the object doesn't shrink the table: the size stays 2, but the stale reference
    // now reads as nil and matches a search for nil.
    EXPECT_EQ(Eval("table.getSize ( T ), table.getAt ( T, 0 ), table.contains ( T, nil ), hashtable.get ( H, 'me' )"),
              "2,nil,true,nil");
    // A reference to a destroyed object still yields one value, an explicit nil.
    EXPECT_EQ(Eval("select ( '#', table.getFirst ( T ) )"), "1");
}

// Repeats the shuffle in C++ from the same seed and compares the final order. The match depends on
// the generator, the float arithmetic and the number and order of the draws, so a change to one of
// them in the engine has to be made here as well.
TEST_F(TablePackageTest, ShuffleDrawsEachPartnerFromTheWholeTable)
{
    ASSERT_TRUE(Run(std::string(kPrelude) +
                    "table.empty ( T ) for i = 1, 6 do table.add ( T, i ) end math.resetRandomSeed ( 7 ) "
                    "table.shuffle ( T ) R = D ( T )"));
    int values[6] = {1, 2, 3, 4, 5, 6};
    // Must equal the seed given to math.resetRandomSeed above.
    int32_t state = 7;
    for (u32 i = 0; i < 6; ++i)
    {
        // One step of the Lehmer generator with multiplier 16807 and modulus 2^31 - 1. The product
        // is taken in 64 bits because it can exceed 32. From 7 the first states are 117649 and
        // 1977326743.
        state = (int32_t)(((int64_t)state * 16807) % 2147483647);
        // Scales the state to a position from 0 to just under 6, and the cast below drops the
        // fraction. The first state gives about 0.0003, so element 0 is swapped with itself; the
        // second gives about 5.52, so element 1 changes places with element 5.
        const float draw = (float)state * (1.0f / 2147483648.0f) * (6.0f - 0.000001f);
        u32 j = (u32)draw;
        // Keeps the partner inside the six elements should rounding ever bring the draw up to 6.
        if (j > 5)
            j = 5;
        // The partner may lie before i as well as after it, so an element already moved can move
        // again.
        std::swap(values[i], values[j]);
    }
    std::string expected;
    for (int v : values)
        expected += std::to_string(v) + ";";
    EXPECT_EQ(Eval("R"), expected);
}

// add keeps the value of a key that exists and set changes only a key that exists, so adding k
// twice leaves 1 and setting 'absent' creates nothing. Number keys become text, 1.5 being found as
// '1.5'. Removing an entry moves the later ones down: without 'a', index 0 gives the value of 'b'.
// Index -1 reads the first entry, while one past the end gives nil, or an empty string for a key.
TEST_F(TablePackageTest, HashTableEntriesInKeyOrder)
{
    const struct
    {
        const char* setup;
        const char* expression;
        const char* expected;
    } rows[] = {
        // Shorter keys first, then byte order.
        {"hashtable.add ( H, '10', 1 ) hashtable.add ( H, '9', 2 ) hashtable.add ( H, 'B', 3 )", "K ( H )",
         "9=2;B=3;10=1;"},
        {"hashtable.add ( H, 'k', 1 ) hashtable.add ( H, 'k', 2 ) hashtable.set ( H, 'absent', 3 )",
         "K ( H ), hashtable.getSize ( H )", "k=1;,1"},
        {"hashtable.add ( H, 'k', 1 ) hashtable.set ( H, 'k', 'v' )", "hashtable.get ( H, 'k' )", "v"},
        {"hashtable.add ( H, 1.5, true )", "hashtable.getKeyAt ( H, 0 ), hashtable.get ( H, '1.5' )", "1.5,true"},
        // nil and "" are one key, the first of all.
        {"hashtable.add ( H, 'a', 1 ) hashtable.add ( H, nil, 'e' )",
         "hashtable.get ( H, '' ), hashtable.getIndex ( H, nil ), hashtable.getKeyAt ( H, 0 ) == ''", "e,0,true"},
        {"hashtable.add ( H, 'a', 1 ) hashtable.add ( H, 'b', 2 )",
         "hashtable.getKeyAt ( H, 2 ), hashtable.getIndex ( H, 'z' ), hashtable.getAt ( H, -1 ), "
         "hashtable.getAt ( H, 2 )",
         ",-1,1,nil"},
        {"hashtable.add ( H, 'a', 1 ) hashtable.add ( H, 'b', 2 ) hashtable.add ( H, 'c', 3 ) hashtable.remove ( H, 'a' ) "
         "hashtable.remove ( H, 'zz' )",
         "hashtable.getAt ( H, 0 ), K ( H )", "2,b=2;c=3;"},
        // A handle of another kind: the key exists, its value is nil.
        {"hashtable.add ( H, 'hud', HUD )",
         "hashtable.contains ( H, 'hud' ), hashtable.get ( H, 'hud' ), hashtable.getSize ( H )", "true,nil,1"},
        {"hashtable.add ( H, 'n', 4 ) hashtable.set ( H, 'n', HUD )", "hashtable.get ( H, 'n' )", "4"},
        {"hashtable.add ( H, 'x', 1 ) hashtable.empty ( H )",
         "hashtable.isEmpty ( H ), hashtable.getSize ( H ), hashtable.contains ( H, 'x' )", "true,0,false"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Case(row.setup, row.expression), row.expected) << row.setup << " | " << row.expression;
}

TEST_F(TablePackageTest, WithoutAContainerRowsGiveTheirEmptyResults)
{
    ASSERT_TRUE(Run(kPrelude));
    // Each call gets something that isn't its container: nil, a number, the HUD handle, no
    // argument, or the other package's container. The answers match those for an empty one, and
    // reserve reports false. getRangeAt returns no values, but getLast returns one, a nil.
    const struct
    {
        const char* expression;
        const char* expected;
    } rows[] = {
        {"table.isEmpty ( nil ), table.getSize ( H ), table.getAt ( HUD, 0 ), table.contains ( 5, 5 )",
         "true,0,nil,false"},
        {"table.reserve ( nil, 1 ), select ( '#', table.getRangeAt ( H, 0, 5 ) ), select ( '#', table.getLast ( ) )",
         "false,0,1"},
        {"hashtable.isEmpty ( T ), hashtable.getSize ( nil ), hashtable.getIndex ( T, 'a' ), "
         "hashtable.getKeyAt ( HUD, 0 ), hashtable.contains ( nil, '' ), hashtable.get ( T, 'a' )",
         "true,0,-1,,false,nil"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Eval(row.expression), row.expected) << row.expression;
    // A handle past the list is no container either.
    lua_pushlightuserdata(L, (void*)(uintptr_t)9999);
    // This number was not handed out by the test, so it stands for a handle that doesn't resolve,
    // as opposed to one of the wrong kind.
    lua_setglobal(L, "STALE");
    EXPECT_EQ(Eval("table.isEmpty ( STALE ), hashtable.getIndex ( STALE, '' )"), "true,-1");
}

TEST_F(TablePackageTest, NativeFormsShareTheElements)
{
    ASSERT_TRUE(Run(std::string(kPrelude) + "table.empty ( T ) hashtable.empty ( H )"));
    // The native calls take the handle numbers, so they work on the same containers that the
    // scripts reach through T and H.
    const u32 t = HandleOf("T"), h = HandleOf("H");
    QovX::AIVariable out[4];
    EXPECT_EQ(Native("table", "add", {Hnd(t), Num(1)}, out), 0);
    EXPECT_EQ(Native("table", "add", {Hnd(t), Str("two")}, out), 0);
    EXPECT_EQ(Native("table", "add", {Hnd(t), Bool(true)}, out), 0);
    // The element is still added, with nil as its value, as when a script adds the HUD handle.
    EXPECT_EQ(Native("table", "add", {Hnd(t), Hnd(hud)}, out), 0);
    EXPECT_EQ(Eval("D ( T )"), "1;two;true;nil;");
    // The return value is the number of results written to out. Three are asked for, which stops
    // before the nil element.
    ASSERT_EQ(Native("table", "getRangeAt", {Hnd(t), Num(0), Num(3)}, out), 3);
    EXPECT_EQ(out[0].GetNumberValue(), 1.0f);
    EXPECT_STREQ(out[1].GetStringValue(), "two");
    EXPECT_TRUE(out[2].GetBooleanValue());
    // Only index 3 exists from the start position on, so 8 replaces the nil there and 9 is
    // dropped.
    EXPECT_EQ(Native("table", "setRangeAt", {Hnd(t), Num(3), Num(8), Num(9)}, out), 0);
    EXPECT_EQ(Eval("D ( T )"), "1;two;true;8;");
    // A number is no handle in the native form.
    ASSERT_EQ(Native("table", "getSize", {Num((float)t)}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), 0.0f);

    // The numeric key is stored as text, so the next call finds it under "12".
    EXPECT_EQ(Native("hashtable", "add", {Hnd(h), Num(12), Str("twelve")}, out), 0);
    ASSERT_EQ(Native("hashtable", "get", {Hnd(h), Str("12")}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "twelve");
    // The key exists in H, but this passes T's handle, which isn't a hashtable, so the answer is
    // -1.
    ASSERT_EQ(Native("hashtable", "getIndex", {Hnd(t), Str("12")}, out), 1);
    EXPECT_EQ(out[0].GetNumberValue(), -1.0f);
    ASSERT_EQ(Native("hashtable", "getKeyAt", {Hnd(h), Num(0)}, out), 1);
    EXPECT_STREQ(out[0].GetStringValue(), "12");
}

} // namespace
