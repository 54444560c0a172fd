// The Lua state of one game: its Lua VM (memory from the Lua allocator
// pools), the script packages opened in it, the AI models registered in it,
// the temporary handles of the call running, the native plug-ins and the
// collection policy. Every call into an AI instance goes through here.
#pragma once

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/Scripting/AINativeAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Types.h"

struct lua_State;

namespace QovX {
class AIEngineAPI;
class Plugin;
struct AIFunction;
struct AIConstant;
} // namespace QovX

namespace Halvane {
namespace EngineCore {

class AIInstance;
class AIModel;
class AINativeAPI;
class AIVariable;
class Game;
class Script;

// One temporary handle: what a script's handle number stands for during one
// call into an AI instance.
struct Handle
{
    enum Kind : u32
    {
        kObject = 2,
        kUser = 3,
        kScene = 4,
        kHUDComponent = 5,
        kHUDAction = 6,
        kHUDTimer = 7,
        kTable = 8,
        kServer = 9,
        kSession = 10,
        kHashTable = 11,
        kXMLDocument = 12,
        kXMLElement = 13,
        kXMLAttribute = 14,
        kPixelMap = 15,
        kMesh = 16
    };
    u32 iKind;
    void* pTarget; // not owned
    // For kinds kept by identity (HUD objects: pTarget is the object's tree),
    // the tree's identity of the object; XML kinds: the XMLWatch serial.
    u64 iIdentity = 0;
    // HUD kinds: the object as last resolved and the HUD destroy generation
    // it is good for; XML kinds: the XMLWatch generation last checked in.
    void* pResolved = nullptr;
    u64 iResolvedGeneration = 0;
};

class AIStack
{
public:
    AIStack();
    ~AIStack();
    AIStack(const AIStack&) = delete;
    AIStack& operator=(const AIStack&) = delete;

    // Drops the Lua state and starts a fresh one with the "ai" package and the
    // plug-in packages; models register again on their next call. False when
    // no Lua state could be made.
    bool Reinit();
    bool LoadScriptAPI(ScriptAPI* api);
    // Fills the native table once per process: false (nothing changed) for
    // null or the table already in force.
    bool LoadNativeAPI(QovX::AIEngineAPI* api);
    bool LoadNativeAPI(AINativeAPI* api);

    // Before every call into an instance: the Lua stack and the handles
    // emptied, "this" set to the instance's model table.
    void SetupAIInstance(AIInstance* instance);
    void Reset();
    // Points "this" at the instance's model table (nil without one); used
    // again when a nested call returns to the outer instance.
    // keepTable leaves a copy of the table on the stack for the call that
    // follows at once (SetupAIInstance).
    void SetThis(AIInstance* instance, bool keepTable = false);
    AIInstance* GetCurrentInstance() const { return m_pCurrentInstance; }

    // Calls model.function (or the global function without a model name)
    // with one Lua value per argument; true when it ran without error. A
    // run-time error is not logged: its value, which names the model, the
    // member and the line, stays on the Lua stack until the next Reset.
    bool CallFunction(const Array<String, 11>& namespaces, const char* model, const char* function, u8 argCount,
                      const AIVariable* args);
    // The built-in events an instance calls itself; passing one of these very
    // pointers as a function name lets the call skip hashing the name.
    static const char* const kBuiltInEvents[4];
    // The same for a model's member, its namespaces read from the model.
    bool CallModelFunction(const AIModel* model, const char* function, u8 argCount, const AIVariable* args);
    // AIInstance::CallBegin, CallModelFunction of built-in event i of the
    // instance's model without arguments, then CallEnd: the frame step's
    // call for every instance (the instance's calls go through the current
    // game's stack, this one), made in one step when it is no nested call.
    // Inline where Private/AIStackCall.h is included.
    inline bool CallBuiltInEvent(AIInstance* instance, u32 event);
    // The same for the member of the instance's model named function (a
    // state's procedure), length its text length.
    inline bool CallModelMember(AIInstance* instance, const char* function, u32 length);
    // Runs one Lua text; a compile error is logged as a warning.
    bool RunCommand(const char* text);
    bool RunCommand(const String& text) { return RunCommand(text.CStr()); }
    bool RunScript(Script* script, AIModel* model);

    bool RegisterAIModel(AIModel* model);
    bool IsAIModelRegistered(const AIModel* model) const
    {
        return model && FindRegisteredModelNameRef(model) != kNoRef;
    }
    void UnregisterAIModel(AIModel* model);
    void UnregisterAllAIModels();

    bool RegisterScriptAPIPackage(const ScriptAPIPackage* package);
    bool RegisterAIModelAPIDependencies(AIModel* model);
    void UnregisterAllAPIPackages() { m_aOpenedPackages.RemoveAll(false); }
    void UnregisterAllAPIFunctions() { m_aOpenedFunctions.RemoveAll(false); }
    void UnregisterAllAPIConstants() { m_aOpenedConstants.RemoveAll(false); }
    bool IsAPIFunctionOpened(const ScriptAPIFunction* row) const { return m_aOpenedFunctions.Contains(row); }

    // Plug-ins: their packages become Lua tables whose functions call
    // ai.callNativePluginFunction with the function's list position.
    bool RegisterNativePlugin(QovX::Plugin* plugin);
    bool RegisterNativePluginAPIPackages(QovX::Plugin* plugin);
    bool RegisterAllNativePluginsAPIPackages();
    void UnregisterAllNativePlugins();
    void UnregisterAllNativePluginsAPIPackages();
    u32 GetNativePluginFunctionCount() const { return m_aPluginFunctions.GetCount(); }
    const QovX::AIFunction* GetNativePluginFunctionAt(u32 i) const
    {
        return i < m_aPluginFunctions.GetCount() ? m_aPluginFunctions[i] : nullptr;
    }
    // Fills a native table with every native form; logs the count.
    bool RegisterNativeAPICallbacks(QovX::AIEngineAPI* api);

    // Full collection with true; with false only when a pool is over 95 % used.
    void CallGC(bool force);
    int GetGCCount() const;
    int GetGCThreshold() const;

    // Appends {kind, target}; its one-based number, or 0 when out of memory.
    u32 CreateTemporaryHandle(u32 kind, void* target) { return CreateTemporaryHandle(kind, target, 0); }
    u32 CreateTemporaryHandle(u32 kind, void* target, u64 identity);
    // The target of handle h of that kind in this stack; null for 0, a
    // number past the list, another kind or a null target.
    void* ResolveTemporaryHandle(u32 h, u32 kind) const
    {
        if (h == 0 || h > m_aHandles.GetCount())
            return nullptr;
        const Handle& entry = m_aHandles[h - 1];
        return entry.iKind == kind ? entry.pTarget : nullptr;
    }
    u32 GetTemporaryHandleCount() const { return m_aHandles.GetCount(); }
    // Entry h (one-based) whatever its kind, or null.
    const Handle* GetTemporaryHandle(u32 h) const
    {
        return (h && h <= m_aHandles.GetCount()) ? &m_aHandles[h - 1] : nullptr;
    }
    Handle* GetTemporaryHandle(u32 h) { return (h && h <= m_aHandles.GetCount()) ? &m_aHandles[h - 1] : nullptr; }

    const String& GetCallstackDescr() const { return m_sCallstackDescr; }
    void ClearCallstackDescr() { m_sCallstackDescr.Empty(); }
    void AddCallstackDescr(int index, const Handle* value, char separator);
    void AddCallstackDescr(int index, f32 value, char separator);
    void AddCallstackDescr(int index, const char* value, char separator);

    lua_State* GetLuaState() const { return m_pLuaState; }
    const LUAMemoryAccount& GetLuaMemory() const { return m_oLuaMemory; }
    // The stack that owns L (kept as the user data of its allocator), or
    // null for a Lua state no stack made. Every script call finds its
    // context here, whichever game is the kernel's current one.
    static AIStack* FromLuaState(lua_State* L);
    // The game that owns this stack (null for a stack made alone): where the
    // scripts' messages go and their object references are looked up.
    void SetGame(Game* game) { m_pGame = game; }
    Game* GetGame() const { return m_pGame; }
    ScriptAPI* GetScriptAPI() const { return m_pScriptAPI; }

private:
    static const int kNoRef = -2; // LUA_NOREF
    // The name slot of a registered model whose table is no global of its
    // own (a namespace, or a "." in its Lua name): it is reached by walking
    // its full name. LUA_REFNIL, which no registry slot takes.
    static const int kWalkRef = -1;
    bool OpenLuaState();
    // Pushes the value the model's full name (the namespaces and the Lua
    // name joined by ".") names, read as Lua reads a dotted name: the first
    // component's global, then each later component's member. Nil when a
    // step before the last is not a table.
    void PushModelValue(const String* namespaces, u32 count, const char* model);
    // The same; false, nothing pushed, when the value is not a table.
    bool PushModelTable(const String* namespaces, u32 count, const char* model);
    // True when name is the name of a script package or of a plug-in's
    // package.
    bool IsPackageName(const String& name) const;
    // Pushes the arguments after the function (the message handler sits at
    // base + 1) and runs it.
    bool PCall(int base, u8 argCount, const AIVariable* args);
    // The same with the message handler at stack index handler, left in place
    // with whatever lies below the function.
    bool PCallAt(int handler, u8 argCount, const AIVariable* args);
    bool Call(const String* namespaces, u32 namespaceCount, const char* model, const char* function, u8 argCount,
              const AIVariable* args);
    // CallBuiltInEvent (member null) and CallModelMember.
    inline bool CallAsInstance(AIInstance* instance, u32 event, const char* member, u32 length);
    void PushOpenPackageTable(const ScriptAPIPackage* package);

    AIInstance* m_pCurrentInstance;
    Game* m_pGame;
    ScriptAPI* m_pScriptAPI;
    QovX::AIEngineAPI* m_pNativeAPI;
    String m_sCallstackDescr;
    Array<Handle, 11> m_aHandles;
    // A registered model and the registry slot of its Lua name as a Lua
    // string (pushing it again costs no string hashing), or kWalkRef.
    struct RegisteredModel
    {
        AIModel* pModel;
        int iNameRef;
    };
    PointerHashTable<RegisteredModel, 11> m_aRegisteredModels;
    // Pushes the global value named by a registered model's Lua name.
    bool PushRegisteredModelGlobal(const AIModel* model);
    // The registry slot of a registered model's Lua name (kWalkRef for a
    // model reached by walking its full name), LUA_NOREF when it is
    // not registered. The last model found is remembered: a frame calls the
    // instances of one model one after the other.
    int FindRegisteredModelNameRef(const AIModel* model) const
    {
        return model == m_pLastRegisteredModel ? m_iLastRegisteredModelNameRef : FindRegisteredModelNameRefSlow(model);
    }
    int FindRegisteredModelNameRefSlow(const AIModel* model) const;
    StringHashTable<String, 11> m_aGlobalTableNames;
    Array<QovX::Plugin*, 11> m_aPlugins;
    Array<const QovX::AIFunction*, 11> m_aPluginFunctions;
    Array<const QovX::AIConstant*, 11> m_aPluginConstants;
    PointerHashTable<const ScriptAPIPackage*, 11> m_aOpenedPackages;
    PointerHashTable<const ScriptAPIFunction*, 11> m_aOpenedFunctions;
    PointerHashTable<const ScriptAPIConstant*, 11> m_aOpenedConstants;
    lua_State* m_pLuaState;
    // The allocator's user data of the Lua state: what it holds, its limit,
    // and this stack as the owner.
    LUAMemoryAccount m_oLuaMemory;
    int m_iErrorHandlerRef; // registry slot of the error-position message handler
    int m_iThisKeyRef;      // the string "this"
    int m_aBuiltInEventRefs[4];
    const AIModel* m_pKeptTableModel; // whose table SetThis left on the stack
    int m_iKeptTableIndex;            // and where (its message handler just below)
    // Between top-level built-in event or state procedure calls the stack
    // holds the batch: their message handler, the four event names (the
    // order of kBatchEventNames), the last procedure name called, the
    // string "this", the Lua name of the model last called and the table "this" was last set to
    // by this path (kept here, so its address names it as long as it is
    // kept). Every call of the batch puts the top back there. Forgotten
    // whenever anything else may have moved the stack or set "this".
    enum BatchSlot
    {
        kBatchHandler = 1,
        kBatchEventNames = 2,
        kBatchMemberName = kBatchEventNames + 4,
        kBatchThisName,
        kBatchModelName,
        kBatchTable
    };
    const AIModel* m_pBatchModel; // whose name is at kBatchModelName; null: no batch kept
    const void* m_pBatchTable;    // the table at kBatchTable (never null while kept)
    String m_sBatchMemberName;    // the text at kBatchMemberName
    void ForgetBatch() { m_pBatchModel = nullptr; }
    // Makes the batch the one of model (registered under a plain name),
    // building it on an emptied stack when none is kept; false, nothing
    // kept, when the model is not registered.
    bool KeepBatchFor(const AIModel* model);
    // The model's global on top of the batch (table its address) is not the
    // table at kBatchTable: "this" is set to it and it takes the table's
    // place. False, the stack emptied and nothing kept, when it is not a
    // table.
    bool SetBatchThis(const AIModel* model, const void* table);
    // CallAsInstance's way for a nested call, a model to register first or
    // one in a folder: CallBegin, CallModelFunction, CallEnd.
    bool CallAsInstanceUnbatched(AIInstance* instance, u32 event, const char* member);
    mutable const AIModel* m_pLastRegisteredModel; // forgotten when it is unregistered
    mutable int m_iLastRegisteredModelNameRef;
};

} // namespace EngineCore
} // namespace Halvane
