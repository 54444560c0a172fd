// AI model resource: the class of one scripted behaviour. It declares
// variables with their initial values and designer information, functions,
// states (enter, loop and leave procedures) and event handlers. The code of
// each member is a Script resource named from the model's name and the
// member's name ("%s_Function_%s", "%s_Handler_%s", "%s_State_%s_onEnter" ...).
// Every table is sorted by String::CompareFast, so an index is a position in
// that order.
#pragma once

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class AIInstance;
class AIStack;
class File;
class Script;
class ScriptAPI;
class ScriptAPIPackage;
class XMLObject;
struct ScriptAPIConstant;
struct ScriptAPIFunction;

// One declared variable: its initial value (whose type is the variable's
// type) and what designers see of it.
class AIVariableTemplate
{
public:
    enum Flag
    {
        kFlagHiddenFromDesigners = 0x01
    };

    AIVariableTemplate() : iDesignerViewType(0), iFlags(0) { oInitValue.SetNumberValue(0.0f); }

    AIVariable oInitValue;
    String sDescription;
    u8 iDesignerViewType;
    u8 iFlags;
    String sDesignerViewParams;
};

// Base of the member records: the scripts they hold are counted references.
class AIFunction
{
public:
    AIFunction() : m_pScript(nullptr) {}
    AIFunction(const AIFunction& other);
    AIFunction& operator=(const AIFunction& other);
    ~AIFunction() { SetScript(nullptr); }

    Script* GetScript() const { return m_pScript; }
    // Releases the script held and takes a reference on the new one.
    void SetScript(Script* script);

private:
    Script* m_pScript;
};

class AIHandler
{
public:
    enum Flag
    {
        kFlagCustom = 0x02,
        kFlagEmpty = 0x04
    };

    AIHandler() : m_pScript(nullptr), m_pNativeProc(nullptr), m_iFlags(0) {}
    AIHandler(const AIHandler& other);
    AIHandler& operator=(const AIHandler& other);
    ~AIHandler() { SetScript(nullptr); }

    Script* GetScript() const { return m_pScript; }
    void SetScript(Script* script);
    u8 GetFlags() const { return m_iFlags; }
    void SetFlags(u8 flags) { m_iFlags = flags; }
    bool IsCustom() const { return (m_iFlags & kFlagCustom) != 0; }
    bool IsEmpty() const { return (m_iFlags & kFlagEmpty) != 0; }
    void SetAsCustom(bool custom) { SetFlag(kFlagCustom, custom); }
    void SetAsEmpty(bool empty) { SetFlag(kFlagEmpty, empty); }
    // A native model's procedure for the handler: stored and copied with the
    // record; instances call the handler's script.
    QovX::AINativeProcedure GetNativeProc() const { return m_pNativeProc; }
    void SetNativeProc(QovX::AINativeProcedure proc) { m_pNativeProc = proc; }

private:
    void SetFlag(u8 bit, bool on) { m_iFlags = on ? (u8)(m_iFlags | bit) : (u8)(m_iFlags & ~bit); }

    Script* m_pScript;
    QovX::AINativeProcedure m_pNativeProc;
    u8 m_iFlags;
};

class AIState
{
public:
    enum Procedure
    {
        kOnEnter = 0,
        kOnLoop = 1,
        kOnLeave = 2
    };
    enum Flag
    {
        kFlagOnEnterEmpty = 0x01,
        kFlagOnLoopEmpty = 0x02,
        kFlagOnLeaveEmpty = 0x04
    };

    AIState() : m_iFlags(0)
    {
        m_aScripts[0] = m_aScripts[1] = m_aScripts[2] = nullptr;
        m_aNativeProcs[0] = m_aNativeProcs[1] = m_aNativeProcs[2] = nullptr;
    }
    AIState(const AIState& other);
    AIState& operator=(const AIState& other);
    ~AIState();

    Script* GetScript(u32 procedure) const { return m_aScripts[procedure]; }
    void SetScript(u32 procedure, Script* script);
    Script* GetOnEnterScript() const { return m_aScripts[kOnEnter]; }
    Script* GetOnLoopScript() const { return m_aScripts[kOnLoop]; }
    Script* GetOnLeaveScript() const { return m_aScripts[kOnLeave]; }
    void SetOnEnterScript(Script* s) { SetScript(kOnEnter, s); }
    void SetOnLoopScript(Script* s) { SetScript(kOnLoop, s); }
    void SetOnLeaveScript(Script* s) { SetScript(kOnLeave, s); }

    u8 GetFlags() const { return m_iFlags; }
    void SetFlags(u8 flags) { m_iFlags = flags; }
    bool IsScriptEmpty(u32 procedure) const { return (m_iFlags & (1u << procedure)) != 0; }
    void SetScriptAsEmpty(u32 procedure, bool empty)
    {
        const u8 bit = (u8)(1u << procedure);
        m_iFlags = empty ? (u8)(m_iFlags | bit) : (u8)(m_iFlags & ~bit);
    }
    void SetOnEnterScriptAsEmpty(bool e) { SetScriptAsEmpty(kOnEnter, e); }
    void SetOnLoopScriptAsEmpty(bool e) { SetScriptAsEmpty(kOnLoop, e); }
    void SetOnLeaveScriptAsEmpty(bool e) { SetScriptAsEmpty(kOnLeave, e); }

    // A native model's procedures for the state: stored and copied with the
    // record; instances call the state's scripts.
    QovX::AINativeProcedure GetNativeProc(u32 procedure) const { return m_aNativeProcs[procedure]; }
    void SetNativeProc(u32 procedure, QovX::AINativeProcedure proc) { m_aNativeProcs[procedure] = proc; }
    void SetOnEnterNativeProc(QovX::AINativeProcedure proc) { SetNativeProc(kOnEnter, proc); }
    void SetOnLoopNativeProc(QovX::AINativeProcedure proc) { SetNativeProc(kOnLoop, proc); }
    void SetOnLeaveNativeProc(QovX::AINativeProcedure proc) { SetNativeProc(kOnLeave, proc); }

private:
    Script* m_aScripts[3];
    QovX::AINativeProcedure m_aNativeProcs[3];
    u8 m_iFlags;
};

class AIModel : public Resource
{
public:
    struct APIFunctionsDependency
    {
        const ScriptAPIPackage* pPackage;
        const ScriptAPIFunction* pFunction;
    };
    struct APIConstantsDependency
    {
        const ScriptAPIPackage* pPackage;
        const ScriptAPIConstant* pConstant;
    };
    // Native models only: makes an instance's native data, which the
    // instance deletes with itself.
    typedef QovX::AIModel* (*NativeInstanceConstructor)(AIInstance*);

    // The file version Save writes and the newest Load reads.
    static const u8 kFileVersion = 9;
    // Names of the built-in events (handlers that are not custom).
    static const char* const kBuiltInEventNames[28];

    static bool Create(AIModel*& out);

    AIModel();
    ~AIModel() override;

    // --- Resource ------------------------------------------------------------------
    void Release() override { ReleaseResource(this); }
    bool HasBeenModified() const override;
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                   bool unused) const override;
    // Reads versions 1 to 9 of the model's file.
    bool Load() override;
    // Unregisters the model from the first game's stack, then reloads it.
    bool Reload() override;
    // The same with the stack to unregister from given (null: none).
    bool Reload(AIStack* stack);
    // Writes version 9 (after Optimize).
    bool Save() override;
    // Also fixes the Lua name and the namespace.
    void SetName(const String& name) override;
    bool Duplicate(const String& newName) const override;

    // The model file's body after the resource header, for the version given;
    // false (logged, model left empty) for data that does not hold together.
    bool LoadBody(File& file, u8 version);
    // Writes the body in the current version; false when an initial value
    // could not be written (the body is then partial).
    bool SaveBody(File& file) const;

    // --- Names ---------------------------------------------------------------------
    // The part of the name after its last "/" (the whole name without one).
    const String& GetLuaName() const { return m_sLuaName; }
    String GetShortName() const { return m_sLuaName; }
    u32 GetNamespaceCount() const { return m_aNamespaces.GetCount(); }
    const String& GetNamespaceAt(u32 i) const { return m_aNamespaces[i]; }
    u32 GetModelFlags() const { return m_iModelFlags; }
    void SetModelFlags(u32 flags) { m_iModelFlags = flags; }

    // --- Members ---------------------------------------------------------------------
    u32 GetVariableCount() const { return m_aVariables.GetCount(); }
    const String& GetVariableNameAt(u32 i) const { return m_aVariables.GetKeyAt(i); }
    AIVariableTemplate& GetVariableAt(u32 i) { return m_aVariables.GetValueAt(i); }
    const AIVariableTemplate& GetVariableAt(u32 i) const { return m_aVariables.GetValueAt(i); }
    // Index of a variable into the sorted declarations (and an instance's
    // values); false when absent.
    virtual bool GetVariableIndex(const String& name, u32& index) const;

    u32 GetFunctionCount() const { return m_aFunctions.GetCount(); }
    const String& GetFunctionNameAt(u32 i) const { return m_aFunctions.GetKeyAt(i); }
    AIFunction& GetFunctionAt(u32 i) { return m_aFunctions.GetValueAt(i); }
    const AIFunction& GetFunctionAt(u32 i) const { return m_aFunctions.GetValueAt(i); }
    AIFunction* GetFunction(const String& name) const;

    u32 GetStateCount() const { return m_aStates.GetCount(); }
    const String& GetStateNameAt(u32 i) const { return m_aStates.GetKeyAt(i); }
    AIState& GetStateAt(u32 i) { return m_aStates.GetValueAt(i); }
    const AIState& GetStateAt(u32 i) const { return m_aStates.GetValueAt(i); }
    AIState* GetState(const String& name) const;
    const String& GetInitialState() const { return m_sInitialState; }

    u32 GetHandlerCount() const { return m_aHandlers.GetCount(); }
    const String& GetHandlerNameAt(u32 i) const { return m_aHandlers.GetKeyAt(i); }
    AIHandler& GetHandlerAt(u32 i) { return m_aHandlers.GetValueAt(i); }
    const AIHandler& GetHandlerAt(u32 i) const { return m_aHandlers.GetValueAt(i); }
    // The handler of that name (also one flagged empty), or null.
    virtual AIHandler* GetHandler(const String& name) const;
    // The names of the handlers an instance calls itself (onInit,
    // onActivate, onDeactivate, onEnterFrame) as Strings made once: given
    // one of these very Strings, GetHandler answers from remembered
    // positions instead of searching the table.
    static const String& GetBuiltInHandlerName(u32 i)
    {
        // The order of AIStack::kBuiltInEvents.
        static const String kNames[4] = {String("onInit"), String("onActivate"), String("onDeactivate"),
                                         String("onEnterFrame")};
        return kNames[i < 4 ? i : 0];
    }

    // Handler i of GetBuiltInHandlerName from the model's own table, or null:
    // the frame step's lookup, every instance every frame, from remembered
    // positions (a class's own GetHandler is not asked).
    AIHandler* GetBuiltInHandler(u32 i) const
    {
        i = i < 4 ? i : 0;
        i32 position = m_aBuiltInHandlerPositions[i];
        if (position == kUnknownPosition)
            position = FindBuiltInHandlerPosition(i);
        return position < 0 ? nullptr : const_cast<AIHandler*>(&m_aHandlers.GetValueAt((u32)position));
    }

    // False for the 28 built-in event names (compared exactly).
    static bool IsValidCustomHandlerName(const String& name);

    // The scripts an instance can run, in state, function, handler order;
    // true when there is one.
    bool SearchReferencedScripts(Array<Script*>& out) const;

    // --- Script API dependencies --------------------------------------------------------
    // Rebuilds from the words of the compiled code: a package's function or
    // constant counts when both the package's name and its own occur.
    bool RebuildAPIDependencies(const ScriptAPI* registry);
    bool ResolveAPIDependencies(const ScriptAPI*) { return false; }
    bool ResolveNativeDependencies() { return false; }
    const StringHashTable<APIFunctionsDependency, 11>& GetAPIFunctionsDependencies() const
    {
        return m_aAPIFunctionsDependencies;
    }
    const StringHashTable<APIConstantsDependency, 11>& GetAPIConstantsDependencies() const
    {
        return m_aAPIConstantsDependencies;
    }
    NativeInstanceConstructor GetNativeInstanceConstructor() const { return m_pNativeInstanceConstructor; }
    // A native model's hook (null for every model loaded from a file).
    void SetNativeInstanceConstructor(NativeInstanceConstructor constructor)
    {
        m_pNativeInstanceConstructor = constructor;
    }

    // --- Editing (authoring host) ----------------------------------------------------------
    // Adds the member with its scripts, writes their skeleton source and
    // saves them; false when the name is empty or taken or a script cannot
    // be created.
    bool AddFunction(const String& name, const String& author, const String& body);
    bool AddHandler(const String& name, const String& parameters, bool custom, const String& author,
                    const String& body);
    bool AddState(const String& name, const String& author, const String& onEnter, const String& onLoop,
                  const String& onLeave);
    // A new declaration (number 0, empty texts); false when the name is
    // empty or taken.
    bool AddVariable(const String& name);
    void RemoveFunction(const String& name);
    void RemoveHandler(const String& name);
    void RemoveState(const String& name);
    void RemoveVariable(const String& name);
    void RemoveFunctionAt(u32 index);
    void RemoveHandlerAt(u32 index);
    void RemoveStateAt(u32 index);
    void RemoveAllFunctions();
    void RemoveAllHandlers();
    void RemoveAllStates();
    void RemoveAllVariables();
    void SetVariableType(u32 index, u8 type);
    void SetVariableNumberInitValue(u32 index, f32 value);
    void SetVariableBooleanInitValue(u32 index, bool value);
    void SetVariableStringInitValue(u32 index, const String& value);
    void SetVariableTableInitValue(u32 index, const AIVariableArray& value);
    void SetVariableHashTableInitValue(u32 index, const AIVariableHashTable& value);
    void SetVariableXMLObjectInitValue(u32 index, const XMLObject& value);
    void SetVariableDescription(u32 index, const String& text);
    void SetVariableDesignerViewType(u32 index, u8 type);
    void SetVariableDesignerViewParams(u32 index, const String& params);
    void SetVariableExposedToDesigners(u32 index, bool exposed);
    void SetStateAsInitial(u32 index);
    // Recomputes the empty flags of states and handlers from their texts.
    void Optimize();

    // The skeleton texts written by the adds. model is the model's Lua name
    // (its name without the folder): the function line must compile.
    static String BuildFunctionSkeleton(const String& model, const String& name, const String& author,
                                        const String& body);
    static String BuildHandlerSkeleton(const String& model, const String& name, const String& parameters,
                                       const String& author, const String& body);
    static String BuildStateSkeleton(const String& model, const String& name, u32 procedure, const String& author,
                                     const String& body);

private:
    void ComputeLuaNameAndNamespaces();
    void RemoveAllMembers();
    String BuildScriptName(const char* format, const String& member) const;
    Script* CreateMemberScript(const String& name);
    Script* ResolveScript(const String& oldName, const String& currentName, u8 version);
    bool LoadVariable(File& file, u32 end, u8 version);
    bool LoadOldVariable(File& file, u32 end);
    // Every change to the handler table's keys calls this.
    void ForgetBuiltInHandlerPositions();
    // Looks up and remembers the position of built-in handler i (-1: none).
    i32 FindBuiltInHandlerPosition(u32 i) const;

    u32 m_iModelFlags;
    String m_sLuaName;
    Array<String, 11> m_aNamespaces;
    StringHashTable<AIVariableTemplate, 11> m_aVariables;
    StringHashTable<AIFunction, 11> m_aFunctions;
    StringHashTable<AIState, 11> m_aStates;
    StringHashTable<AIHandler, 11> m_aHandlers;
    // Per built-in handler name: its position in m_aHandlers, -1 when absent,
    // kUnknownPosition until looked up again after a change.
    static const i32 kUnknownPosition = -2;
    mutable i32 m_aBuiltInHandlerPositions[4];
    String m_sInitialState;
    StringHashTable<APIFunctionsDependency, 11> m_aAPIFunctionsDependencies;
    StringHashTable<APIConstantsDependency, 11> m_aAPIConstantsDependencies;
    NativeInstanceConstructor m_pNativeInstanceConstructor;
};

} // namespace EngineCore
} // namespace Halvane
