// One AI model running for one owner (an object or a user): its live
// variables, per-instance initial values, current state and flags. Every
// call into the model's Lua code goes through an instance, which pushes
// itself on the process-wide running-instance stack (16 deep) for the call.
#pragma once

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Ref.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace QovX {
class AIModel;
}

namespace Halvane {
namespace EngineCore {

class AIModel;
class AIStack;
class File;
class GamePlayer;
class Object;

class AIInstance
{
public:
    enum Flag
    {
        kFlagInitialized = 0x01,
        kFlagEnabled = 0x02,
        kFlagRunning = kFlagEnabled
    };
    static const u32 kRunningStackSize = 16;

    AIInstance();
    explicit AIInstance(AIModel* model);
    ~AIInstance();
    AIInstance(const AIInstance&) = delete;
    AIInstance& operator=(const AIInstance&) = delete;

    AIModel* GetModel() const { return m_oModel.Get(); }
    // Takes a reference on model (releases the old one), enters no state
    // besides the model's initial one, rebuilds the variables.
    void SetModel(AIModel* model);
    Object* GetObject() const { return m_pOwnerObject; }
    GamePlayer* GetUser() const { return m_pOwnerUser; }
    void SetOwners(Object* object, GamePlayer* user)
    {
        m_pOwnerObject = object;
        m_pOwnerUser = user;
    }

    bool IsInitialized() const { return (m_iFlags & kFlagInitialized) != 0; }
    bool IsEnabled() const { return (m_iFlags & kFlagEnabled) != 0; }
    void Enable(bool enabled)
    {
        m_iFlags = enabled ? (m_iFlags | kFlagEnabled) : (m_iFlags & ~(u32)kFlagEnabled);
    }
    bool IsRunning() const { return IsEnabled(); }
    void SetRunning(bool running) { Enable(running); }
    i32 GetCurrentState() const { return m_iCurrentState; }
    void SetCurrentState(i32 state) { m_iCurrentState = state; }

    bool Initialize();
    bool Reinit();
    bool RebuildVariablesMapping();

    bool CallHandler(const char* name, u8 argCount, const AIVariable* args);
    bool CallState(const char* name);
    bool CallStateOnEnter(const char* state);
    bool CallStateOnLoop(const char* state);
    bool CallStateOnLeave(const char* state);
    bool RunOneFrame();
    void OnObjectActivate();
    void OnObjectDeactivate();

    bool CallBegin();
    void CallEnd();

    // The live value of the model's variable at index, or null.
    AIVariable* GetVariable(u32 index) { return index < m_aVariables.GetCount() ? &m_aVariables[index] : nullptr; }
    u32 GetVariableCount() const { return m_aVariables.GetCount(); }
    StringHashTable<AIVariable, 11>& GetInitialValues() { return m_aInitialValues; }
    bool Copy(const AIInstance* other);
    // The initial values; more than 255 are cut to 255 with a warning.
    // False when a value could not be written (the section is partial).
    bool Save(File& file) const;
    bool Load(File& file, u8 version);
    void InvalidateObjectReferences(const Object* object);
    // What the model's native instance constructor made for this instance
    // (null for models without one); deleted with the instance.
    QovX::AIModel* GetNativeData() const { return m_pNativeData; }

    static AIInstance* GetRunningInstance()
    {
        return oRunning.iIndex >= 0 ? oRunning.aInstances[oRunning.iIndex] : nullptr;
    }
    // False (nothing pushed) for null or a full stack.
    static bool PushRunningInstance(AIInstance* instance)
    {
        if (!instance || oRunning.iIndex + 1 >= (i32)kRunningStackSize)
            return false;
        oRunning.aInstances[++oRunning.iIndex] = instance;
        return true;
    }
    static void PopRunningInstance()
    {
        if (oRunning.iIndex >= 0)
            oRunning.aInstances[oRunning.iIndex--] = nullptr;
    }
    static u32 GetRunningInstanceCount() { return (u32)(oRunning.iIndex + 1); }
    // Whether instance has a call in progress (at any depth).
    static bool IsOnRunningStack(const AIInstance* instance)
    {
        for (i32 i = 0; i <= oRunning.iIndex; ++i)
            if (oRunning.aInstances[i] == instance)
                return true;
        return false;
    }
    // With no instance running: instance becomes the only running one, and
    // then none runs again (whatever a call in between left pushed).
    static void BeginTopLevelCall(AIInstance* instance)
    {
        oRunning.aInstances[0] = instance;
        oRunning.iIndex = 0;
    }
    static void EndTopLevelCall()
    {
        oRunning.aInstances[0] = nullptr;
        oRunning.iIndex = -1;
    }

    bool CallNativeHandler(const char*, u8, const AIVariable*) { return false; }
    bool CallNativeStateOnEnter(const char*) { return false; }
    bool CallNativeStateOnLoop(const char*) { return false; }
    bool CallNativeStateOnLeave(const char*) { return false; }

private:
    bool CallStateProcedure(const char* state, const char* suffix);
    // CallBegin giving the current game's stack, null when the call cannot be
    // made.
    AIStack* BeginCall();
    // CallEnd: pops this instance, then gives "this" back to an outer call.
    void EndCall();
    static void ReturnToOuterCall();
    // Calls built-in event i (AIStack::kBuiltInEvents) when the model has its
    // handler, neither custom nor empty.
    void CallBuiltInHandler(u32 event);
    bool LoadValues(File& file);

    // What the frame step reads of every instance, side by side.
    Ref<AIModel> m_oModel; // one reference while set
    u32 m_iFlags;
    i32 m_iCurrentState;
    Object* m_pOwnerObject;
    GamePlayer* m_pOwnerUser;
    Array<AIVariable, 11> m_aVariables;
    StringHashTable<AIVariable, 11> m_aInitialValues;
    QovX::AIModel* m_pNativeData;

    // The running-instance stack: the top's index (-1: none) beside the
    // entries, one place for the frame step's stores.
    struct RunningStack
    {
        i32 iIndex;
        AIInstance* aInstances[kRunningStackSize];
    };
    static RunningStack oRunning;
};

} // namespace EngineCore
} // namespace Halvane
