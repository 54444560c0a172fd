// Making an AI model callable in a game's Lua state: its package
// dependencies, its table, the generated glue and its compiled scripts.
#include "EngineCore/External/LUA/LUAChunkCheck.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <lua.hpp>

#include <cstring>

namespace Halvane {
namespace EngineCore {

void AIStack::UnregisterAIModel(AIModel* model)
{
    ForgetBatch();
    u32 index;
    if (!model || !m_aRegisteredModels.SearchIndex(model, index))
        return;
    if (model == m_pLastRegisteredModel)
    {
        m_pLastRegisteredModel = nullptr;
        m_iLastRegisteredModelNameRef = LUA_NOREF;
    }
    if (m_pLuaState)
        luaL_unref(m_pLuaState, LUA_REGISTRYINDEX, m_aRegisteredModels.GetValueAt(index).iNameRef);
    m_aRegisteredModels.RemoveAt(index);
    Log::MessageF(LogCategory::kScripting, "Unregistered AIModel '%s'", model->GetName().CStr());
    model->Release();
}

void AIStack::UnregisterAllAIModels()
{
    ForgetBatch();
    while (m_aRegisteredModels.GetCount() > 0)
        UnregisterAIModel(m_aRegisteredModels.GetValueAt(0).pModel);
    m_aGlobalTableNames.RemoveAll(false);
    Log::Message(LogCategory::kScripting, "Unregistered All AIModels");
}

bool AIStack::RegisterAIModel(AIModel* model)
{
    ForgetBatch();
    if (!RegisterAIModelAPIDependencies(model))
        return false;
    lua_State* L = m_pLuaState;
    // The glue is Lua text that starts with the model's full name: with a
    // namespace or name that is not a Lua name (a folder path of two levels,
    // "a/b", among them) its statements do not compile and are logged by
    // RunCommand, while the table walk, the scripts and every call use the
    // names as table keys and reach the model all the same.
    String full;
    for (u32 i = 0; i < model->GetNamespaceCount(); ++i)
    {
        full += model->GetNamespaceAt(i);
        full += ".";
    }
    full += model->GetLuaName();

    // The table walk over the full name's components, split at ".": the
    // first component's global table is kept while its name is remembered;
    // every later component gets a fresh table.
    const char* text = full.CStr();
    const char* dot = std::strchr(text, '.');
    const String first = dot ? String(text).Left((u32)(dot - text)) : String(text);
    bool created = false;
    lua_getglobal(L, first.CStr());
    // A script package's table under the first component (a model named
    // "hud.Menu", or "hud") is kept too: a fresh table there would take the
    // package away from every script of the game.
    if (!((m_aGlobalTableNames.Contains(first) || IsPackageName(first)) && lua_istable(L, -1)))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        created = true;
    }
    // Each later component's table goes into the one before it, where
    // Lua reads the dotted name (the glue, the scripts and the calls): put
    // side by side in the first table, a third component's table would be
    // found by none of them and would replace the table of the model
    // named by the first and third components ("Folder/Boss" under
    // "Folder/Old.Boss").
    lua_pushvalue(L, -1);
    while (dot)
    {
        text = dot + 1;
        dot = std::strchr(text, '.');
        const size_t length = dot ? (size_t)(dot - text) : std::strlen(text);
        lua_newtable(L);
        lua_pushlstring(L, text, length);
        lua_pushvalue(L, -2);
        lua_settable(L, -4);
        lua_remove(L, -2);
    }
    lua_pop(L, 1);
    if (created)
    {
        lua_setglobal(L, first.CStr());
        if (!m_aGlobalTableNames.Contains(first))
            m_aGlobalTableNames.Add(first, first);
    }
    else
        lua_pop(L, 1);

    // Generated glue: ... keeps every argument, trailing nils included. A
    // variable or state whose name is no Lua name gets its statement too,
    // which fails to compile with Lua's warning.
    for (u32 i = 0; i < model->GetVariableCount(); ++i)
    {
        const String& v = model->GetVariableNameAt(i);
        RunCommand(full + "." + v + "=function(...)return ai.set(\"" + v + "\",...)end\n");
    }
    RunCommand(full + ".getObject=function()return ai.getLinkedObject()end\n");
    RunCommand(full + ".getUser=function()return ai.getLinkedUser()end\n");
    RunCommand(full + ".sendEvent=function(...)return ai.sendEvent(...)end\n");
    RunCommand(full + ".postEvent=function(...)return ai.postEvent(...)end\n");
    RunCommand(full + ".postStateChange=function(...)return ai.postStateChange(...)end\n");
    RunCommand(full + ".sendStateChange=function(...)return ai.sendStateChange(...)end\n");
    RunCommand(full + ".setBaseVariable=function(_a_,_b_)return ai.setBaseVariable(_a_,_b_)end\n");

    for (u32 i = 0; i < model->GetFunctionCount(); ++i)
        if (Script* script = model->GetFunctionAt(i).GetScript())
            RunScript(script, model);
    for (u32 i = 0; i < model->GetStateCount(); ++i)
    {
        const AIState& state = model->GetStateAt(i);
        for (u32 p = 0; p < 3; ++p)
            if (Script* script = state.GetScript(p))
                RunScript(script, model);
        const String& s = model->GetStateNameAt(i);
        RunCommand(full + "." + s + "=function(...)return ai.sendStateChange(\"" + s + "\",...)end\n");
    }
    for (u32 i = 0; i < model->GetHandlerCount(); ++i)
        if (Script* script = model->GetHandlerAt(i).GetScript())
            RunScript(script, model);

    CallGC(true);
    // A model whose table is the global of its Lua name is called through
    // that name's slot; the others by walking their full name.
    const bool byName = model->GetNamespaceCount() == 0 && !std::strchr(model->GetLuaName().CStr(), '.');
    const bool known = m_aRegisteredModels.Contains(model);
    RegisteredModel entry = {model, kWalkRef};
    if (!known && byName)
    {
        lua_pushlstring(L, model->GetLuaName().CStr(), model->GetLuaName().GetTextLength());
        entry.iNameRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    if (known || entry.iNameRef == LUA_NOREF || !m_aRegisteredModels.Add(model, entry))
    {
        if (!known)
            luaL_unref(L, LUA_REGISTRYINDEX, entry.iNameRef);
        Log::WarningF(LogCategory::kScripting, "Failed Registering AIModel '%s'", full.CStr());
        return false;
    }
    model->AddRef();
    Log::MessageF(LogCategory::kScripting, "Registered AIModel '%s'", full.CStr());
    return true;
}

bool AIStack::RunScript(Script* script, AIModel* model)
{
    ForgetBatch();
    lua_State* L = m_pLuaState;
    if (!L || !script || !model)
        return false;
    Kernel* kernel = Kernel::GetInstance();
    int loaded;
    bool pushedError = true; // luaL_loadbuffer leaves its message on failure
    if (script->HasByteCode())
    {
        // Lua allocates whatever a chunk declares before reading it: the
        // sizes are checked against the chunk's length first.
        const Buffer& code = script->GetByteCode();
        if (LUAChunk_Check(code.GetData(), code.GetSize(), nullptr))
            loaded = luaL_loadbuffer(L, (const char*)code.GetData(), code.GetSize(), nullptr);
        else
        {
            loaded = LUA_ERRSYNTAX;
            pushedError = false;
        }
    }
    else if (!script->GetText().IsEmpty())
    {
        const String& text = script->GetText();
        // Text starting as byte code is loaded as byte code, so it meets the
        // same size checks first.
        if (text.CStr()[0] == LUA_SIGNATURE[0] && !LUAChunk_Check(text.CStr(), text.GetTextLength(), nullptr))
        {
            loaded = LUA_ERRSYNTAX;
            pushedError = false;
        }
        else
            loaded = luaL_loadbuffer(L, text.CStr(), text.GetTextLength(), nullptr);
    }
    else
    {
        kernel->SetLastAIErrorScript(script);
        return false;
    }
    if (loaded != 0)
    {
        // The script is named to the authoring host through the kernel.
        Log::Warning(LogCategory::kScripting, "LUA Error ! Unable to load buffer");
        if (pushedError)
            lua_pop(L, 1);
        kernel->SetLastAIErrorScript(script);
        return false;
    }
    const bool namespaced = model->GetNamespaceCount() > 0;
    if (namespaced)
    {
        // The chunk's global assignments land in the namespace table, found
        // as the calls find it (a "." in the namespace descends).
        const u32 last = model->GetNamespaceCount() - 1;
        PushModelValue(&model->GetNamespaceAt(0), last, model->GetNamespaceAt(last).CStr());
        if (lua_istable(L, -1))
            lua_setfenv(L, -2);
        else
            lua_pop(L, 1);
    }
    const int base = lua_gettop(L) - 1;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_iErrorHandlerRef);
    lua_insert(L, base + 1);
    bool ok = lua_pcall(L, 0, 0, base + 1) == 0;
    lua_settop(L, base);
    if (!ok)
        kernel->SetLastAIErrorScript(script);
    if (namespaced)
    {
        // The model's functions run with the real globals ("this", packages).
        if (PushModelTable(&model->GetNamespaceAt(0), model->GetNamespaceCount(), model->GetLuaName().CStr()))
        {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0)
            {
                if (lua_isfunction(L, -1) && !lua_iscfunction(L, -1))
                {
                    lua_pushvalue(L, LUA_GLOBALSINDEX);
                    lua_setfenv(L, -2);
                }
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
    }
    return ok;
}

} // namespace EngineCore
} // namespace Halvane
