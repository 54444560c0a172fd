#include "EngineCore/HighLevel/AI/AIStack.h"

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Private/ScriptErrorPosition.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <lua.hpp>

#include <cstdint>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {


int OnLuaPanic(lua_State*)
{
    Log::Error(LogCategory::kScripting, "Panic in LUA !");
    return 1;
}

// loadstring and load of the base library, refusing binary chunks: only the
// engine loads compiled code, from the game's own scripts.
int LoadTextChunk(lua_State* L, const char* text, size_t n, const char* name)
{
    if (n > 0 && text[0] == LUA_SIGNATURE[0])
    {
        lua_pushnil(L);
        lua_pushliteral(L, "binary chunks are not accepted");
        return 2;
    }
    if (luaL_loadbuffer(L, text, n, name) == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int SafeLoadString(lua_State* L)
{
    size_t n = 0;
    const char* text = luaL_checklstring(L, 1, &n);
    return LoadTextChunk(L, text, n, luaL_optstring(L, 2, text));
}

int SafeLoad(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(L, 2, "=(load)");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (;;)
    {
        lua_pushvalue(L, 1);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            break;
        }
        if (!lua_isstring(L, -1))
            return luaL_error(L, "reader function must return a string");
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    size_t n = 0;
    const char* text = lua_tolstring(L, -1, &n);
    return LoadTextChunk(L, text, n, name);
}

// pcall of the base library with the engine's message handler (its first
// upvalue): an error caught by a script carries the same position prefix as
// one that ends an AI call.
int PCallWithPosition(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// The file a script names for loadfile or dofile: a plain path (relative
// ones from the work folder) or a "file://" one, read only inside the work
// folder (which holds the cache) or the game's pack folder. Empty when it
// is refused.
String ScriptFilePath(lua_State* L, const char* name)
{
    if (!name || !*name)
        return String();
    if (std::strstr(name, "://") && std::strncmp(name, "file://", 7) != 0)
        return String();
    String path(std::strncmp(name, "file://", 7) == 0 ? name + 7 : name);
    Kernel* kernel = Kernel::GetInstance();
    const String home = kernel ? kernel->GetHomeDirectory() : String();
    if (path.CStr()[0] != '/')
        path = home + path;
    if (!home.IsEmpty() && FileUtils::IsPathInsideFolder(path, home))
        return path;
    AIStack* stack = AIStack::FromLuaState(L);
    Game* game = stack ? stack->GetGame() : nullptr;
    if (!game)
        game = kernel ? kernel->GetCurrentGame() : nullptr;
    if (game && !game->GetPackDirectory().IsEmpty() && FileUtils::IsPathInsideFolder(path, game->GetPackDirectory()))
        return path;
    return String();
}

// Loads the named file as a text chunk: 1 value (the function) or nil and a
// message (2 values).
int LoadScriptFile(lua_State* L, const char* name)
{
    const String path = ScriptFilePath(L, name);
    if (path.IsEmpty())
    {
        lua_pushnil(L);
        lua_pushfstring(L, "cannot open %s", name ? name : "stdin");
        return 2;
    }
    Buffer text;
    if (!FileUtils::LoadFileBuffer(FileUtils::kPoolDefault, path, text))
    {
        lua_pushnil(L);
        lua_pushfstring(L, "cannot read %s", name);
        return 2;
    }
    const char* bytes = (const char*)text.GetData();
    size_t n = text.GetSize();
    // A first line starting with '#' is skipped, as Lua's own loader does;
    // its line break stays so that the lines keep their numbers.
    if (n > 0 && bytes[0] == '#')
        while (n > 0 && *bytes != '\n')
            ++bytes, --n;
    // Named as a string chunk: its errors take the position prefix's form.
    return LoadTextChunk(L, bytes, n, name);
}

int ScriptLoadFile(lua_State* L)
{
    return LoadScriptFile(L, luaL_optstring(L, 1, nullptr));
}

int ScriptDoFile(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    const int base = lua_gettop(L);
    if (LoadScriptFile(L, name) != 1)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

void PushNumber(lua_State* L, f32 v)
{
    lua_pushnumber(L, (lua_Number)v);
}

} // namespace

const char* const AIStack::kBuiltInEvents[4] = {"onInit", "onActivate", "onDeactivate", "onEnterFrame"};

AIStack::AIStack()
    : m_pCurrentInstance(nullptr), m_pGame(nullptr), m_pScriptAPI(nullptr), m_pNativeAPI(nullptr), m_pLuaState(nullptr),
      m_iErrorHandlerRef(LUA_NOREF), m_iThisKeyRef(LUA_NOREF),
      m_pKeptTableModel(nullptr), m_iKeptTableIndex(0), m_pBatchModel(nullptr), m_pBatchTable(nullptr),
      m_pLastRegisteredModel(nullptr),
      m_iLastRegisteredModelNameRef(LUA_NOREF)
{
    Reinit();
}

AIStack::~AIStack()
{
    UnregisterAllAIModels();
    UnregisterAllAPIPackages();
    UnregisterAllAPIFunctions();
    UnregisterAllAPIConstants();
    UnregisterAllNativePlugins();
    if (m_pLuaState)
        lua_close(m_pLuaState);
    m_pLuaState = nullptr;
    m_aHandles.RemoveAll(true);
    m_aPlugins.RemoveAll(true);
    m_aPluginFunctions.RemoveAll(true);
    m_aPluginConstants.RemoveAll(true);
}

bool AIStack::OpenLuaState()
{
    // The allocator's user data is this stack's memory account, whose owner
    // is what FromLuaState reads back.
    LUAMemoryWrapper_OpenAccount(m_oLuaMemory, this);
    lua_State* L = lua_newstate(&LUAMemoryWrapper_LuaAlloc, &m_oLuaMemory);
    if (!L)
        return false;
    lua_atpanic(L, &OnLuaPanic);
    lua_pushcfunction(L, luaopen_base);
    lua_pushstring(L, "");
    if (lua_pcall(L, 1, 0, 0) != 0)
    {
        lua_close(L);
        return false;
    }
    lua_pushcfunction(L, &ScriptDoFile);
    lua_setglobal(L, "dofile");
    lua_pushcfunction(L, &ScriptLoadFile);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, &ScriptErrorPosition::MessageHandler);
    lua_pushcclosure(L, &PCallWithPosition, 1);
    lua_setglobal(L, "pcall");
    lua_pushcfunction(L, &SafeLoadString);
    lua_setglobal(L, "loadstring");
    lua_pushcfunction(L, &SafeLoad);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, &ScriptErrorPosition::MessageHandler);
    m_iErrorHandlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "this");
    m_iThisKeyRef = luaL_ref(L, LUA_REGISTRYINDEX);
    for (u32 i = 0; i < 4; ++i)
    {
        lua_pushstring(L, kBuiltInEvents[i]);
        m_aBuiltInEventRefs[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_settop(L, 0);
    m_pLuaState = L;
    return true;
}

bool AIStack::Reinit()
{
    ForgetBatch();
    CallTrace::Record("AIStack::Reinit");
    UnregisterAllAIModels();
    UnregisterAllAPIPackages();
    UnregisterAllAPIFunctions();
    UnregisterAllAPIConstants();
    UnregisterAllNativePluginsAPIPackages();
    m_aHandles.RemoveAll(false);
    m_pCurrentInstance = nullptr;
    if (m_pLuaState)
    {
        lua_gc(m_pLuaState, LUA_GCCOLLECT, 0);
        lua_close(m_pLuaState);
        m_pLuaState = nullptr;
    }
    if (!OpenLuaState())
        return false;
    if (m_pScriptAPI && m_pScriptAPI->GetPackageCount() > 0)
        RegisterScriptAPIPackage(m_pScriptAPI->GetPackageAt(0));
    if (m_pNativeAPI)
        LoadNativeAPI(m_pNativeAPI);
    RegisterAllNativePluginsAPIPackages();
    CallGC(true);
    return true;
}

bool AIStack::LoadScriptAPI(ScriptAPI* api)
{
    m_pScriptAPI = api;
    if (api && api->GetPackageCount() > 0)
        RegisterScriptAPIPackage(api->GetPackageAt(0));
    return true;
}

bool AIStack::LoadNativeAPI(AINativeAPI* api)
{
    return LoadNativeAPI(static_cast<QovX::AIEngineAPI*>(api));
}

bool AIStack::LoadNativeAPI(QovX::AIEngineAPI* api)
{
    if (!api || api == QovX::AIEngineAPI::pInstance)
        return false;
    RegisterNativeAPICallbacks(api);
    m_pNativeAPI = api;
    QovX::AIEngineAPI::pInstance = api;
    return true;
}

void AIStack::Reset()
{
    ForgetBatch();
    if (m_pLuaState)
        lua_settop(m_pLuaState, 0);
    if (m_aHandles.GetCount())
        m_aHandles.RemoveAll(false);
}

void AIStack::PushModelValue(const String* namespaces, u32 count, const char* model)
{
    lua_State* L = m_pLuaState;
    bool first = true;
    for (u32 i = 0; i <= count; ++i)
    {
        const char* text = i < count ? namespaces[i].CStr() : model;
        for (;;)
        {
            const char* dot = std::strchr(text, '.');
            const size_t length = dot ? (size_t)(dot - text) : std::strlen(text);
            if (first)
            {
                lua_pushlstring(L, text, length);
                lua_gettable(L, LUA_GLOBALSINDEX);
                first = false;
            }
            else if (!lua_istable(L, -1))
            {
                lua_pop(L, 1);
                lua_pushnil(L);
                return;
            }
            else
            {
                lua_pushlstring(L, text, length);
                lua_gettable(L, -2);
                lua_remove(L, -2);
            }
            if (!dot)
                break;
            text = dot + 1;
        }
    }
}

bool AIStack::PushModelTable(const String* namespaces, u32 count, const char* model)
{
    PushModelValue(namespaces, count, model);
    if (!lua_istable(m_pLuaState, -1))
    {
        lua_pop(m_pLuaState, 1);
        return false;
    }
    return true;
}

bool AIStack::IsPackageName(const String& name) const
{
    for (u32 i = 0; m_pScriptAPI && i < m_pScriptAPI->GetPackageCount(); ++i)
    {
        const ScriptAPIPackage* package = m_pScriptAPI->GetPackageAt(i);
        if (package && package->GetName() && name == package->GetName())
            return true;
    }
    for (u32 p = 0; p < m_aPlugins.GetCount(); ++p)
        for (u32 i = 0; m_aPlugins[p] && i < m_aPlugins[p]->GetAIPackageCount(); ++i)
        {
            const QovX::AIPackage* package = m_aPlugins[p]->GetAIPackageAt(i);
            if (package && package->GetName() && name == package->GetName())
                return true;
        }
    return false;
}

void AIStack::SetupAIInstance(AIInstance* instance)
{
    // A nested call runs inside a binding of the outer one: only that
    // binding's frame would be cleared, and its arguments (strings handed to
    // a plug-in) must outlive the inner call, so the Lua stack is left alone.
    if (AIInstance::GetRunningInstanceCount() > 1)
    {
        if (m_aHandles.GetCount())
            m_aHandles.RemoveAll(false);
        // The binding's frame may be nearly full: room for what SetThis and
        // CallModelFunction push (at most 16 nested calls: never refused).
        if (m_pLuaState)
            lua_checkstack(m_pLuaState, 8);
    }
    else
        Reset();
    SetThis(instance, true);
}

void AIStack::SetThis(AIInstance* instance, bool keepTable)
{
    m_pCurrentInstance = instance;
    m_pKeptTableModel = nullptr;
    ForgetBatch();
    if (!m_pLuaState)
        return;
    lua_State* L = m_pLuaState;
    AIModel* model = instance ? instance->GetModel() : nullptr;
    if (model && model->GetNamespaceCount() == 0)
    {
        const int nameRef = FindRegisteredModelNameRef(model);
        if (nameRef >= 0)
        {
            if (keepTable)
            {
                // The call that follows at once finds its message handler
                // and this copy of the table on the stack.
                lua_rawgeti(L, LUA_REGISTRYINDEX, m_iErrorHandlerRef);
            }
            lua_rawgeti(L, LUA_REGISTRYINDEX, nameRef);
            lua_rawget(L, LUA_GLOBALSINDEX);
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_iThisKeyRef);
            lua_pushvalue(L, -2);
            lua_rawset(L, LUA_GLOBALSINDEX);
            if (keepTable)
            {
                m_pKeptTableModel = model;
                m_iKeptTableIndex = lua_gettop(L);
            }
            else
                lua_pop(L, 1);
            return;
        }
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_iThisKeyRef);
    if (!model)
        lua_pushnil(L);
    else
        PushModelValue(model->GetNamespaceCount() ? &model->GetNamespaceAt(0) : nullptr,
                       model->GetNamespaceCount(), model->GetLuaName().CStr());
    lua_rawset(L, LUA_GLOBALSINDEX);
}

int AIStack::FindRegisteredModelNameRefSlow(const AIModel* model) const
{
    static_assert(kNoRef == LUA_NOREF, "kNoRef mirrors LUA_NOREF");
    const RegisteredModel* entry = m_aRegisteredModels.Get(model);
    if (!entry)
        return LUA_NOREF;
    m_pLastRegisteredModel = model;
    m_iLastRegisteredModelNameRef = entry->iNameRef;
    return entry->iNameRef;
}

bool AIStack::PushRegisteredModelGlobal(const AIModel* model)
{
    const int nameRef = FindRegisteredModelNameRef(model);
    if (nameRef < 0)
        return false;
    lua_rawgeti(m_pLuaState, LUA_REGISTRYINDEX, nameRef);
    lua_rawget(m_pLuaState, LUA_GLOBALSINDEX);
    return true;
}

bool AIStack::CallFunction(const Array<String, 11>& namespaces, const char* model, const char* function, u8 argCount,
                           const AIVariable* args)
{
    return Call(namespaces.GetData(), namespaces.GetCount(), model, function, argCount, args);
}

bool AIStack::CallModelFunction(const AIModel* model, const char* function, u8 argCount, const AIVariable* args)
{
    if (!model)
        return false;
    const u32 count = model->GetNamespaceCount();
    lua_State* L = m_pLuaState;
    const bool kept = m_pKeptTableModel == model && L && lua_gettop(L) == m_iKeptTableIndex;
    m_pKeptTableModel = nullptr;
    if (L && function && count == 0)
    {
        int handler;
        if (kept)
        {
            // SetThis left [message handler, model table] on the stack.
            handler = m_iKeptTableIndex - 1;
        }
        else
        {
            if (FindRegisteredModelNameRef(model) < 0)
                return Call(nullptr, 0, model->GetLuaName().CStr(), function, argCount, args);
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_iErrorHandlerRef);
            handler = lua_gettop(L);
            PushRegisteredModelGlobal(model);
        }
        if (!lua_istable(L, -1))
        {
            lua_settop(L, handler - 1);
            return false;
        }
        u32 event = 0;
        while (event < 4 && function != kBuiltInEvents[event])
            ++event;
        if (event < 4)
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_aBuiltInEventRefs[event]);
        else
            lua_pushstring(L, function);
        lua_rawget(L, -2);
        if (kept)
        {
            // [handler, table] stay until the next Reset of a top-level
            // call; in a binding's frame (a nested call) they go at once, an
            // error value alone staying: a binding making many calls keeps
            // its frame's height.
            const bool ok = PCallAt(handler, argCount, args);
            if (AIInstance::GetRunningInstanceCount() > 1)
            {
                if (!ok)
                    lua_replace(L, handler);
                lua_settop(L, ok ? handler - 1 : handler);
            }
            return ok;
        }
        lua_remove(L, -2);
        return PCall(handler - 1, argCount, args);
    }
    return Call(count ? &model->GetNamespaceAt(0) : nullptr, count, model->GetLuaName().CStr(), function, argCount,
                args);
}

namespace {

// What the batch's table slot is taken for before any table was put there:
// no Lua value's address.
const char kNoBatchTable = 0;

} // namespace

bool AIStack::CallAsInstanceUnbatched(AIInstance* instance, u32 event, const char* member)
{
    if (!instance || !instance->CallBegin())
        return false;
    const bool ok = (member || event < 4) &&
                    CallModelFunction(instance->GetModel(), member ? member : kBuiltInEvents[event], 0, nullptr);
    instance->CallEnd();
    return ok;
}

bool AIStack::KeepBatchFor(const AIModel* model)
{
    const int nameRef = FindRegisteredModelNameRef(model);
    if (nameRef < 0)
    {
        ForgetBatch();
        return false;
    }
    lua_State* L = m_pLuaState;
    if (m_pBatchModel && lua_gettop(L) == kBatchTable)
    {
        // Another model's calls come next: only the name changes.
        lua_rawgeti(L, LUA_REGISTRYINDEX, nameRef);
        lua_replace(L, kBatchModelName);
    }
    else
    {
        lua_settop(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_iErrorHandlerRef);
        for (u32 i = 0; i < 4; ++i)
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_aBuiltInEventRefs[i]);
        lua_pushlstring(L, "", 0);
        m_sBatchMemberName.Empty();
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_iThisKeyRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, nameRef);
        lua_pushnil(L);
        m_pBatchTable = &kNoBatchTable;
    }
    m_pBatchModel = model;
    return true;
}

bool AIStack::SetBatchThis(const AIModel* model, const void* table)
{
    lua_State* L = m_pLuaState;
    if (lua_gettop(L) != kBatchTable + 1)
    {
        // Something moved the stack without saying so: the batch is made
        // again.
        ForgetBatch();
        if (!KeepBatchFor(model))
        {
            lua_settop(L, 0);
            return false;
        }
        lua_pushvalue(L, kBatchModelName);
        lua_rawget(L, LUA_GLOBALSINDEX);
        table = lua_topointer(L, -1);
    }
    // Setting a global may run a collection: nothing of the batch is relied
    // on while it runs.
    ForgetBatch();
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_iThisKeyRef);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1))
    {
        lua_settop(L, 0);
        return false;
    }
    // The table takes the kept one's place, still on top.
    lua_remove(L, kBatchTable);
    m_pBatchTable = table;
    m_pBatchModel = model;
    return true;
}

bool AIStack::Call(const String* namespaces, u32 namespaceCount, const char* model, const char* function,
                   u8 argCount, const AIVariable* args)
{
    lua_State* L = m_pLuaState;
    if (!L || !function)
        return false;
    const int base = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_iErrorHandlerRef);
    if (model)
    {
        if (!PushModelTable(namespaces, namespaceCount, model))
        {
            lua_settop(L, base);
            return false;
        }
        lua_pushstring(L, function);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    else
        lua_getglobal(L, function);
    return PCall(base, argCount, args);
}

bool AIStack::PCall(int base, u8 argCount, const AIVariable* args)
{
    const bool ok = PCallAt(base + 1, argCount, args);
    lua_remove(m_pLuaState, base + 1);
    return ok;
}

bool AIStack::PCallAt(int handler, u8 argCount, const AIVariable* args)
{
    lua_State* L = m_pLuaState;
    // A Lua frame guarantees only LUA_MINSTACK free slots: pushing 255
    // arguments unchecked would write past the Lua stack.
    if (argCount > 0 && !lua_checkstack(L, argCount))
    {
        lua_pop(L, 1);
        lua_pushliteral(L, "stack overflow (arguments of an AI call)");
        return false;
    }
    for (u32 i = 0; i < argCount; ++i)
    {
        const AIVariable& a = args[i];
        switch (a.GetType())
        {
        case AIVariable::kTypeNumber: PushNumber(L, a.GetNumberValue()); break;
        case AIVariable::kTypeString:
            lua_pushlstring(L, a.GetStringValue().CStr(), a.GetStringValue().GetTextLength());
            break;
        case AIVariable::kTypeBoolean: lua_pushboolean(L, a.GetBooleanValue() ? 1 : 0); break;
        case AIVariable::kTypeObject:
        {
            Object* object = a.GetObjectValue(m_pGame);
            const u32 h = object ? CreateTemporaryHandle(Handle::kObject, object) : 0;
            if (h)
                lua_pushlightuserdata(L, (void*)(uintptr_t)h);
            else
                lua_pushnil(L);
            break;
        }
        default: lua_pushnil(L); break;
        }
    }
    // A run-time error is not logged: the caller gets false, and the error
    // value (its text names the model, member and line) stays on the stack
    // until the next Reset.
    return lua_pcall(L, argCount, 0, handler) == 0;
}

bool AIStack::RunCommand(const char* text)
{
    ForgetBatch();
    if (!text || !*text)
        return true;
    lua_State* L = m_pLuaState;
    if (!L)
        return false;
    // Text that starts like a compiled chunk (a name from a pack or a
    // plug-in at the head of a statement) would be loaded as byte code that
    // nothing checked, which can overrun Lua's own structures.
    if (text[0] == LUA_SIGNATURE[0])
    {
        Log::Warning(LogCategory::kScripting, "Refused a binary chunk given as a command");
        return false;
    }
    if (luaL_loadbuffer(L, text, std::strlen(text), nullptr) != 0)
    {
        Log::Warning(LogCategory::kScripting, lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        lua_pop(L, 1);
        return false;
    }
    const int base = lua_gettop(L) - 1;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_iErrorHandlerRef);
    lua_insert(L, base + 1);
    const bool ok = lua_pcall(L, 0, 0, base + 1) == 0;
    lua_remove(L, base + 1);
    return ok;
}

void AIStack::CallGC(bool force)
{
    CallTrace::Record(force ? "AIStack::CallGC(true)" : "AIStack::CallGC(false)");
    if (!m_pLuaState)
        return;
    if (force || LUAMemoryWrapper_GetMemoryPoolsLoad() > 0.95f)
        lua_gc(m_pLuaState, LUA_GCCOLLECT, 0);
}

int AIStack::GetGCCount() const
{
    return m_pLuaState ? lua_gc(m_pLuaState, LUA_GCCOUNT, 0) : 0;
}

int AIStack::GetGCThreshold() const
{
    if (!m_pLuaState)
        return 0;
    // Lua 5.1 keeps no readable threshold: the next cycle starts when the
    // count reaches pause percent of what the last one left.
    const int pause = lua_gc(m_pLuaState, LUA_GCSETPAUSE, 200);
    lua_gc(m_pLuaState, LUA_GCSETPAUSE, pause);
    return (int)((i64)lua_gc(m_pLuaState, LUA_GCCOUNT, 0) * pause / 100);
}

u32 AIStack::CreateTemporaryHandle(u32 kind, void* target, u64 identity)
{
    const u32 count = m_aHandles.GetCount();
    if (count == m_aHandles.GetCapacity())
    {
        const u32 grown = count == 0 ? 4 : (count < 1024 ? count * 2 : count + 1024);
        if (!m_aHandles.Reserve(grown))
            return 0;
    }
    const Handle h = {kind, target, identity};
    if (m_aHandles.Add(h) == kInvalidIndex)
        return 0;
    return m_aHandles.GetCount();
}

AIStack* AIStack::FromLuaState(lua_State* L)
{
    if (!L)
        return nullptr;
    void* ud = nullptr;
    // Only a stack opens states with the engine's allocator and user data.
    if (lua_getallocf(L, &ud) != &LUAMemoryWrapper_LuaAlloc || !ud)
        return nullptr;
    return static_cast<AIStack*>(static_cast<LUAMemoryAccount*>(ud)->pOwner);
}

void AIStack::AddCallstackDescr(int index, const Handle* value, char separator)
{
    String entry;
    entry.Format("%c%i%c0x%lx", separator, index, separator, (unsigned long)(uintptr_t)value);
    m_sCallstackDescr += entry;
}

void AIStack::AddCallstackDescr(int index, f32 value, char separator)
{
    String entry;
    entry.Format("%c%i%c%f", separator, index, separator, (double)value);
    m_sCallstackDescr += entry;
}

void AIStack::AddCallstackDescr(int index, const char* value, char separator)
{
    String entry;
    entry.Format("%c%i%c", separator, index, separator);
    m_sCallstackDescr += entry;
    m_sCallstackDescr += value ? value : "";
}

// --- Script packages ----------------------------------------------------------------

void AIStack::PushOpenPackageTable(const ScriptAPIPackage* package)
{
    lua_State* L = m_pLuaState;
    lua_getglobal(L, package->GetName());
    // A global of the package's name that is not a table (a script may have
    // set one) is replaced: setting the package's functions into it would
    // raise a Lua error outside any protected call, a panic that ends the
    // process.
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, package->GetName());
    }
    if (!m_aOpenedPackages.Contains(package))
        m_aOpenedPackages.Add(package, package);
}

bool AIStack::RegisterScriptAPIPackage(const ScriptAPIPackage* package)
{
    if (!package)
        return false;
    if (!m_pLuaState)
        return false;
    lua_State* L = m_pLuaState;
    PushOpenPackageTable(package);
    const u32 functions = package->GetFunctionsCount() < 1023 ? package->GetFunctionsCount() : 1023;
    for (u32 i = 0; i < functions; ++i)
    {
        const ScriptAPIFunction* row = package->GetFunctionAt(i);
        if (!row || !row->pName || !row->pFunc)
            continue;
        lua_pushcfunction(L, row->pFunc);
        lua_setfield(L, -2, row->pName);
        if (!m_aOpenedFunctions.Contains(row))
            m_aOpenedFunctions.Add(row, row);
    }
    for (u32 i = 0; i < package->GetConstantsCount(); ++i)
    {
        const ScriptAPIConstant* row = package->GetConstantAt(i);
        if (!row || !row->pName)
            continue;
        PushNumber(L, row->fValue);
        lua_setfield(L, -2, row->pName);
        if (!m_aOpenedConstants.Contains(row))
            m_aOpenedConstants.Add(row, row);
    }
    lua_pop(L, 1);
    CallGC(true);
    return true;
}

bool AIStack::RegisterAIModelAPIDependencies(AIModel* model)
{
    if (!m_pScriptAPI || !model)
        return false;
    if (!m_pLuaState)
        return false;
    model->RebuildAPIDependencies(m_pScriptAPI);
    lua_State* L = m_pLuaState;
    const auto& functions = model->GetAPIFunctionsDependencies();
    for (u32 i = 0; i < functions.GetCount(); ++i)
    {
        const AIModel::APIFunctionsDependency& d = functions.GetValueAt(i);
        if (!d.pFunction || !d.pFunction->pName || !d.pFunction->pFunc || m_aOpenedFunctions.Contains(d.pFunction))
            continue;
        PushOpenPackageTable(d.pPackage);
        lua_pushcfunction(L, d.pFunction->pFunc);
        lua_setfield(L, -2, d.pFunction->pName);
        lua_pop(L, 1);
        m_aOpenedFunctions.Add(d.pFunction, d.pFunction);
    }
    const auto& constants = model->GetAPIConstantsDependencies();
    for (u32 i = 0; i < constants.GetCount(); ++i)
    {
        const AIModel::APIConstantsDependency& d = constants.GetValueAt(i);
        if (!d.pConstant || !d.pConstant->pName || m_aOpenedConstants.Contains(d.pConstant))
            continue;
        PushOpenPackageTable(d.pPackage);
        PushNumber(L, d.pConstant->fValue);
        lua_setfield(L, -2, d.pConstant->pName);
        lua_pop(L, 1);
        m_aOpenedConstants.Add(d.pConstant, d.pConstant);
    }
    CallGC(true);
    return true;
}

// --- Native API -----------------------------------------------------------------------

bool AIStack::RegisterNativeAPICallbacks(QovX::AIEngineAPI* api)
{
    if (!api)
        return false;
    int registered = 0;
    for (u32 i = 0; i < ScriptNativeKeys::GetCount(); ++i)
    {
        const ScriptNativeEntry& entry = ScriptNativeKeys::GetAt(i);
        if (entry.pFunction)
        {
            api->RegisterCallback(entry.iKey, entry.pFunction);
            ++registered;
        }
    }
    Log::MessageF(LogCategory::kScripting, "Registered %d native API functions", registered);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
