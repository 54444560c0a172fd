// What a Lua form reads of its arguments: every read of every kind of value
// (and of positions past the last) agrees with the Lua API's own answer
// (but for a number read as text, which is its float's "%g" text),
// also from a coroutine, from a tail and after the body has pushed enough
// to move the stack; a call finds its stack from the state alone.
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/ScriptLuaStack.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <string>

using namespace Halvane::EngineCore;

namespace {

// Every read of position i, as one line.
std::string ReadAll(const ScriptArgs& a, int i)
{
    const int kind = (int)a.GetKind(i);
    const int number = a.IsNumberLike(i);
    const int string = a.IsStringLike(i);
    const double n = a.GetNumber(i);
    const u32 u = a.GetUnsigned(i);
    const int b = a.GetBoolean(i);
    const u32 h = a.GetHandle(i);
    const unsigned long long bits = a.GetHandleBits(i);
    // Last: it turns a number's slot into its text, as lua_tolstring does.
    u32 length = 0;
    const char* text = a.GetString(i, &length);
    char line[256];
    std::snprintf(line, sizeof(line), "kind %d number %d string %d n %.9g u %u b %d h %u bits %llx s %s/%u", kind,
                  number, string, n, u, b, h, bits, text ? std::string(text, length).c_str() : "(null)", length);
    return line;
}

// The same line from the Lua API (index past the top reads as nil).
std::string ReadAllByAPI(lua_State* L, int index)
{
    const int top = lua_gettop(L);
    const bool in = index <= top;
    const int type = in ? lua_type(L, index) : LUA_TNIL;
    const ScriptArgumentKind kind = in ? __AI_API_ARGUMENT_GET_TYPE(L, index) : kScriptArgumentNil;
    const f32 n = in ? (f32)lua_tonumber(L, index) : 0.0f;
    const u32 u = !(n > 0.0f) ? 0u : (n >= 4294967296.0f ? 0xFFFFFFFFu : (u32)n);
    const uint64_t bits = (in && type == LUA_TLIGHTUSERDATA) ? (uint64_t)(uintptr_t)lua_touserdata(L, index) : 0;
    size_t length = 0;
    std::string text;
    bool hasText = false;
    if (in && type == LUA_TNUMBER)
    {
        // A number reads as the text the native form gives: its float's "%g".
        char digits[32];
        std::snprintf(digits, sizeof(digits), "%g", (double)(f32)lua_tonumber(L, index));
        text = digits;
        length = text.size();
        hasText = true;
    }
    else if (in && lua_isstring(L, index))
    {
        lua_pushvalue(L, index);
        const char* t = lua_tolstring(L, -1, &length);
        text.assign(t, length);
        hasText = true;
        lua_pop(L, 1);
    }
    char line[256];
    std::snprintf(line, sizeof(line), "kind %d number %d string %d n %.9g u %u b %d h %u bits %llx s %s/%u",
                  (int)kind, in && lua_isnumber(L, index), in && lua_isstring(L, index), (double)n, u,
                  in && lua_toboolean(L, index), bits > 0xFFFFFFFFu ? 0u : (u32)bits, (unsigned long long)bits,
                  hasText ? text.c_str() : "(null)", (unsigned)length);
    return line;
}

int gCalls = 0;
std::string gFailures;

// Checks every read of every position (and two past the last) against the
// API. A string read turns a number's slot into its text, as in Lua, so
// each position is read by the API first and by ScriptArgs after.
void CheckAll(lua_State* L, const ScriptArgs& args, int first, const char* pass)
{
    const int count = lua_gettop(L) - first;
    for (int i = 0; i < count + 2; ++i)
    {
        const std::string expected = ReadAllByAPI(L, first + i + 1);
        const std::string read = ReadAll(args, i);
        if (read != expected)
            gFailures += std::string(pass) + " at " + std::to_string(i) + ": " + read + " / " + expected + "\n";
    }
}

// A C function as a Lua form is one: reads its arguments through
// ScriptArgs, from the start and from a tail, then again once it has
// pushed thousands of slots (which moves the stack).
int Record(lua_State* L)
{
    ++gCalls;
    const ScriptArgs args = ScriptArgs::FromLua(L);
    const int count = lua_gettop(L);
    if (args.GetCount() != count)
        gFailures += "count\n";
    CheckAll(L, args, 0, "args");
    if (count >= 2)
        CheckAll(L, args.Tail(2), 2, "tail");
    if (args.Tail(count + 5).GetCount() != 0)
        gFailures += "tail past the end\n";
    if (!lua_checkstack(L, 6000))
        gFailures += "no stack\n";
    for (int k = 0; k < 6000; ++k)
        lua_pushnumber(L, k);
    lua_settop(L, count + 6000);
    // Past the arguments now lie the pushed numbers: read only the arguments.
    for (int i = 0; i < count; ++i)
    {
        const std::string expected = ReadAllByAPI(L, i + 1);
        if (ReadAll(args, i) != expected)
            gFailures += "moved at " + std::to_string(i) + "\n";
    }
    lua_settop(L, count);
    return 0;
}

class ScriptArgsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gCalls = 0;
        gFailures.clear();
        Kernel* k = Kernel::GetInstance();
        ASSERT_TRUE(k->Init(Kernel::kModePlayer));
        ASSERT_TRUE(Memory::Alloc<Game>(game, true, __FILE__, __LINE__, 0));
        stack = game->GetAIStack();
        L = stack->GetLuaState();
        ASSERT_NE(L, nullptr);
        lua_pushcfunction(L, &Record);
        lua_setglobal(L, "record");
        lua_pushlightuserdata(L, (void*)(uintptr_t)7);
        lua_setglobal(L, "h");
        lua_pushlightuserdata(L, (void*)(uintptr_t)0x100000001ull);
        lua_setglobal(L, "far");
    }
    void TearDown() override
    {
        game->Release();
        Kernel::GetInstance()->Shutdown();
    }

    Game* game = nullptr;
    AIStack* stack = nullptr;
    lua_State* L = nullptr;
};

TEST_F(ScriptArgsTest, EveryReadOfEveryKindAgreesWithTheLuaAPI)
{
    // On this platform the reads go straight to the stack slots; the API
    // they must agree with is the reference.
    EXPECT_TRUE(ScriptLuaStack::IsDirect());
    const char* const kCalls[] = {
        "record ( )",
        "record ( nil, false, true, 0, -0, -2.5, 7.9, 5e9, 1/0, -1/0, 0/0 )",
        "record ( '12', ' 0x10 ', '1e3', 'x', '', 'a\\0b', h, far, { }, print, coroutine.create ( function ( ) end ) )",
        "record ( 1, nil, nil )",
        "local co = coroutine.wrap ( function ( ) record ( 3, 'a', h, nil, true ) coroutine.yield ( ) "
        "record ( far, '5' ) end ) co ( ) co ( )",
        "local function deep ( n ) if n == 0 then return record ( n, 'deep', h ) end return deep ( n - 1 ) end deep ( 150 )",
    };
    for (const char* call : kCalls)
    {
        const int before = gCalls;
        EXPECT_TRUE(stack->RunCommand(call)) << call;
        EXPECT_GT(gCalls, before) << call;
        EXPECT_EQ(gFailures, "") << call;
        gFailures.clear();
    }
}

TEST_F(ScriptArgsTest, ValuesAsRowsSeeThem)
{
    struct Row
    {
        const char* arguments;
        int position;
        const char* expected;
    };
    const Row rows[] = {
        {"'12', 5e9, -3, h, far", 0, "kind 3 number 1 string 1 n 12 u 12 b 1 h 0 bits 0 s 12/2"},
        {"'12', 5e9, -3, h, far", 1,
         "kind 2 number 1 string 1 n 5e+09 u 4294967295 b 1 h 0 bits 0 s 5e+09/5"},
        {"'12', 5e9, -3, h, far", 2, "kind 2 number 1 string 1 n -3 u 0 b 1 h 0 bits 0 s -3/2"},
        {"'12', 5e9, -3, h, far", 3, "kind 4 number 0 string 0 n 0 u 0 b 1 h 7 bits 7 s (null)/0"},
        {"'12', 5e9, -3, h, far", 4, "kind 4 number 0 string 0 n 0 u 0 b 1 h 0 bits 100000001 s (null)/0"},
        {"'12', 5e9, -3, h, far", 5, "kind 0 number 0 string 0 n 0 u 0 b 0 h 0 bits 0 s (null)/0"},
        {"false, { }, 'x'", 0, "kind 1 number 0 string 0 n 0 u 0 b 0 h 0 bits 0 s (null)/0"},
        {"false, { }, 'x'", 1, "kind -1 number 0 string 0 n 0 u 0 b 1 h 0 bits 0 s (null)/0"},
        {"false, { }, 'x'", 2, "kind 3 number 0 string 1 n 0 u 0 b 1 h 0 bits 0 s x/1"},
    };
    for (const Row& r : rows)
    {
        lua_pushnumber(L, r.position);
        lua_pushcclosure(
            L,
            [](lua_State* l) -> int {
                const ScriptArgs args = ScriptArgs::FromLua(l);
                const int position = (int)lua_tonumber(l, lua_upvalueindex(1));
                const std::string line = ReadAll(args, position);
                lua_pushstring(l, line.c_str());
                return 1;
            },
            1);
        lua_setglobal(L, "read");
        ASSERT_TRUE(stack->RunCommand((std::string("R = read ( ") + r.arguments + " )").c_str())) << r.arguments;
        lua_getglobal(L, "R");
        EXPECT_STREQ(lua_tostring(L, -1), r.expected) << r.arguments << " @" << r.position;
        lua_pop(L, 1);
    }
}

TEST_F(ScriptArgsTest, ACallFindsTheStackOfItsStateAlone)
{
    EXPECT_EQ(ScriptCall::FromLua(L).GetStack(), stack);
    lua_State* thread = lua_newthread(L);
    EXPECT_EQ(ScriptCall::FromLua(thread).GetStack(), stack);
    lua_pop(L, 1);
    lua_State* foreign = luaL_newstate();
    EXPECT_EQ(ScriptCall::FromLua(foreign).GetStack(), nullptr);
    lua_close(foreign);
}

} // namespace
