// The calls an AI instance makes of its own model's handlers and state
// procedures, every frame for every instance: inline in the instance's code
// that makes them, so that the frame step's call is one function.
#pragma once

#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"

#include <lua.hpp>

#include <cstring>

namespace Halvane {
namespace EngineCore {

inline __attribute__((always_inline)) bool AIStack::CallAsInstance(AIInstance* instance, u32 event,
                                                                   const char* member, u32 length)
{
    const AIModel* model = instance ? instance->GetModel() : nullptr;
    lua_State* L = m_pLuaState;
    if (!L || !model || event >= 4 || model->GetNamespaceCount() != 0 ||
        AIInstance::GetRunningInstanceCount() != 0 || (model != m_pBatchModel && !KeepBatchFor(model)))
        return CallAsInstanceUnbatched(instance, event, member);
    // No other call runs: the instance is the only running one for this
    // call and no outer call gets "this" back after it. Reset, SetThis and
    // the call, with nothing asked twice: the batch's values stay on the
    // stack between calls. The model's table is read from the globals and
    // the handler from the table at every call (a script may replace
    // either), with the names already on the stack; "this" is set at every
    // call (a handler may have assigned it).
    AIInstance::BeginTopLevelCall(instance);
    if (m_aHandles.GetCount())
        m_aHandles.RemoveAll(false);
    m_pCurrentInstance = instance;
    m_pKeptTableModel = nullptr;
    lua_pushvalue(L, kBatchModelName);
    lua_rawget(L, LUA_GLOBALSINDEX);
    // The kept table is alive (the batch holds it): the same address is the
    // same table.
    const void* table = lua_topointer(L, -1);
    if (table != m_pBatchTable)
    {
        if (!SetBatchThis(model, table))
        {
            AIInstance::EndTopLevelCall();
            return false;
        }
    }
    else
    {
        // A raw set runs no collection step: the batch stays as it is.
        lua_pushvalue(L, kBatchThisName);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    int key = kBatchEventNames + (int)event;
    if (member)
    {
        // A state's procedure: its name is made again only when it is not
        // the one this path last called.
        key = kBatchMemberName;
        if (length != m_sBatchMemberName.GetTextLength() ||
            (length && std::memcmp(member, m_sBatchMemberName.CStr(), length) != 0))
        {
            lua_pushlstring(L, member, length);
            lua_replace(L, kBatchMemberName);
            m_sBatchMemberName = member;
        }
    }
    lua_pushvalue(L, key);
    lua_rawget(L, -2);
    // PCallAt without arguments; an error value (not logged) goes when the
    // top is put back.
    const bool ok = lua_pcall(L, 0, 0, kBatchHandler) == 0;
    lua_settop(L, kBatchTable);
    AIInstance::EndTopLevelCall();
    return ok;
}

inline __attribute__((always_inline)) bool AIStack::CallBuiltInEvent(AIInstance* instance, u32 event)
{
    return CallAsInstance(instance, event, nullptr, 0);
}

inline bool AIStack::CallModelMember(AIInstance* instance, const char* function, u32 length)
{
    return function && CallAsInstance(instance, 0, function, length);
}

} // namespace EngineCore
} // namespace Halvane
