// Reads of a C function's arguments straight from the Lua 5.1 stack, for
// the script packages' Lua forms: a type is the value's tag, a number is
// read where it lies, and the allocator of the state (which names the AI
// stack that owns it) is two loads away, all without calling into the Lua
// library. They mirror the first fields of the library's lua_State,
// global_State and TValue, which the public API does not show; a probe on
// a state of the linked library (ScriptLuaStack.cpp, run once before main)
// checks every read against the API's answer, and until it has passed, or
// when it fails, IsDirect() is false and callers use the API instead.
#pragma once

#include <lua.hpp>

#include <cstddef>

#if LUA_VERSION_NUM != 501 || defined(LUAJIT_VERSION)
#define QOV_SCRIPT_LUA_STACK_LAYOUT 0
#else
#define QOV_SCRIPT_LUA_STACK_LAYOUT 1
#endif

namespace Halvane {
namespace EngineCore {
namespace ScriptLuaStack {

// One stack slot: the value and its LUA_T* tag.
struct Value
{
    union
    {
        void* pGC;
        void* p;
        lua_Number n;
        int b;
    } v;
    int tt;
};

// The leading fields of a state: the slots of the running C function are
// [pBase, pTop).
struct StateHead
{
    void* pNext;
    unsigned char tt;
    unsigned char marked;
    unsigned char status;
    Value* pTop;
    Value* pBase;
    void* pGlobal;
};

// The leading fields of the state shared by a main state and its threads.
struct GlobalHead
{
    void* pStringHash;
    unsigned int iStringCount;
    int iStringSize;
    lua_Alloc pAlloc;
    void* pAllocData;
};

namespace Detail {
extern bool g_bDirect;
}
// Whether the probe found the linked library laid out as above.
inline bool IsDirect()
{
    return QOV_SCRIPT_LUA_STACK_LAYOUT && Detail::g_bDirect;
}

// The first argument slot of the running C function, and one past its last.
inline const Value* GetBase(lua_State* L)
{
    return reinterpret_cast<const StateHead*>(L)->pBase;
}
inline const Value* GetTop(lua_State* L)
{
    return reinterpret_cast<const StateHead*>(L)->pTop;
}
// lua_getallocf's answer.
inline lua_Alloc GetAllocator(lua_State* L, void** data)
{
    const GlobalHead* g = static_cast<const GlobalHead*>(reinterpret_cast<const StateHead*>(L)->pGlobal);
    *data = g->pAllocData;
    return g->pAlloc;
}

} // namespace ScriptLuaStack
} // namespace EngineCore
} // namespace Halvane
