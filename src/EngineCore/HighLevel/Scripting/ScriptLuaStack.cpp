// The probe behind ScriptLuaStack::IsDirect: one small state of the linked
// library calls a C function with a value of every tag the packages read,
// and the direct reads must give what the API gives for each of them.
#include "EngineCore/HighLevel/Scripting/ScriptLuaStack.h"

#include <cstdlib>

namespace Halvane {
namespace EngineCore {
namespace ScriptLuaStack {

namespace Detail {
bool g_bDirect = false;
}

namespace {

int s_iAllocMarker = 0;

void* ProbeAlloc(void*, void* block, size_t, size_t size)
{
    if (size == 0)
    {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

bool SameValue(lua_State* L, const Value* v, int index)
{
    if (v->tt != lua_type(L, index))
        return false;
    switch (v->tt)
    {
    case LUA_TNIL: return true;
    case LUA_TBOOLEAN: return (v->v.b != 0) == (lua_toboolean(L, index) != 0);
    case LUA_TLIGHTUSERDATA: return v->v.p == lua_touserdata(L, index);
    case LUA_TNUMBER: return v->v.n == lua_tonumber(L, index);
    default: return true;
    }
}

// Called with nil, false, true, a light handle, 2.5, -1e300 and a string:
// returns true when every direct read agrees with the API.
int Probe(lua_State* L)
{
    bool ok = GetTop(L) - GetBase(L) == lua_gettop(L) && lua_gettop(L) == 7;
    for (int i = 1; ok && i <= lua_gettop(L); ++i)
        ok = SameValue(L, GetBase(L) + (i - 1), i);
    void* data = nullptr;
    void* direct = nullptr;
    ok = ok && lua_getallocf(L, &data) == GetAllocator(L, &direct) && data == direct && data == &s_iAllocMarker;
    lua_pushboolean(L, ok ? 1 : 0);
    return 1;
}

bool RunProbe()
{
    if (!QOV_SCRIPT_LUA_STACK_LAYOUT)
        return false;
    lua_State* L = lua_newstate(&ProbeAlloc, &s_iAllocMarker);
    if (!L)
        return false;
    bool ok = false;
    // Twice: once from the main state, once from a coroutine's, whose
    // stack and base are its own.
    const char* const kScript = "local f, h = ... "
                                "local a = f ( nil, false, true, h, 2.5, -1e300, 'x' ) "
                                "local co = coroutine.create ( function ( ) return f ( nil, false, true, h, 2.5, -1e300, 'x' ) end ) "
                                "local _, b = coroutine.resume ( co ) "
                                "return a and b";
    lua_pushcfunction(L, luaopen_base);
    if (lua_pcall(L, 0, 0, 0) == 0 && luaL_loadstring(L, kScript) == 0)
    {
        lua_pushcfunction(L, &Probe);
        lua_pushlightuserdata(L, &s_iAllocMarker);
        ok = lua_pcall(L, 2, 1, 0) == 0 && lua_toboolean(L, -1);
    }
    lua_close(L);
    return ok;
}

// Before main, so that every state the engine opens sees one answer.
const bool s_bProbed = (Detail::g_bDirect = RunProbe());

} // namespace

} // namespace ScriptLuaStack
} // namespace EngineCore
} // namespace Halvane
