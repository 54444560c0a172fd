// Lua 5.1 is wired: a state made with our own allocator runs byte code that
// luac5.1 compiled.
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this; posix_spawnp below needs it to hand the child
// the parent's environment.
extern char** environ;

namespace {

// Tally behind the Lua allocator: live is the bytes currently held, calls counts every request,
// including frees.
struct Counts
{
    long live = 0;
    long calls = 0;
};

void* CountingAlloc(void* ud, void* ptr, size_t oldSize, size_t newSize)
{
    Counts* counts = static_cast<Counts*>(ud);
    ++counts->calls;
    // The old size comes off first, so growing 16 bytes to 40 nets 24. When realloc fails the old
    // block still exists, so its size is put back below.
    if (ptr)
        counts->live -= (long)oldSize;
    if (newSize == 0)
    {
        std::free(ptr);
        return nullptr;
    }
    void* block = std::realloc(ptr, newSize);
    if (block)
        counts->live += (long)newSize;
    else if (ptr)
        counts->live += (long)oldSize;
    return block;
}

int RunProgram(const char* const* argv)
{
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error number rather than setting errno, so any
    // nonzero value means no child was started.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    int status = 0;
    // A child killed by a signal has no exit code; -1 cannot collide with a real one, which is 0
    // to 255.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(SmokeLua, CustomAllocatorStateRunsLuac51ByteCode)
{
    QovTest::TempDir dir;
    const std::string source = dir.File("chunk.lua"), compiled = dir.File("chunk.luac");
    ASSERT_TRUE(QovTest::WriteFile(source, "local t = {}\n"
                                           "for i = 1, 10 do t[i] = i * i end\n"
                                           "local s = 0\n"
                                           "for _, v in ipairs(t) do s = s + v end\n"
                                           "return s, tostring(#t)\n"));
    const char* argv[] = {"luac5.1", "-s", "-o", compiled.c_str(), source.c_str(), nullptr};
    ASSERT_EQ(RunProgram(argv), 0) << "luac5.1 failed";
    std::string code;
    ASSERT_TRUE(QovTest::ReadFile(compiled, code));
    ASSERT_GT(code.size(), 4u);
    ASSERT_EQ(code.compare(0, 4, "\x1bLua"), 0);
    ASSERT_EQ((unsigned char)code[4], 0x51); // Lua 5.1 byte code

    Counts counts;
    lua_State* L = lua_newstate(CountingAlloc, &counts);
    ASSERT_NE(L, nullptr);
    // Lua 5.1 library openers must be called through Lua as C functions. The chunk needs this one
    // for ipairs and tostring.
    lua_pushcfunction(L, luaopen_base);
    lua_pushstring(L, "");
    lua_call(L, 1, 0);
    ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "Model_Function_f"), 0) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), 0) << lua_tostring(L, -1);
    // The two results lie on the stack in order, so the sum is at -2: 1 + 4 + 9 up to 100 makes
    // 385.
    EXPECT_EQ(lua_tonumber(L, -2), 385.0);
    EXPECT_STREQ(lua_tostring(L, -1), "10");
    EXPECT_GT(counts.calls, 0);
    // Closing frees the remaining blocks through CountingAlloc, so the balance can reach zero only
    // after this, and counts must outlive L.
    lua_close(L);
    EXPECT_EQ(counts.live, 0);
}

} // namespace
