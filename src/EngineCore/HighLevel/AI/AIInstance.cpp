/*
 * Runs one AI model's scripts for an owner and tracks which state the model is in. The first frame
 * step, activation or handler call initialises the instance: it builds the live variables from the
 * model's defaults and the instance's initial values, runs onInit and enters the initial state.
 * Later steps run onEnterFrame and then the current state's loop script. Scripts are reached
 * through the current game's AIStack; named handlers run between BeginCall and EndCall, which keep
 * the shared running stack balanced. Saving and loading deal with the initial values alone.
 */
#include "EngineCore/HighLevel/AI/AIInstance.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/Private/AIStackCall.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

namespace {

// These values are event indices shared with the model's GetBuiltInHandler and the stack's
// CallBuiltInEvent, so their order must match AIStack::kBuiltInEvents.
enum BuiltIn : u32
{
    kOnInit,
    kOnActivate,
    kOnDeactivate,
    kOnEnterFrame
};
} // namespace

// The index has to start at -1: with 0, slot 0 would count as a running call.
AIInstance::RunningStack AIInstance::oRunning = {-1, {}};

AIInstance::AIInstance()
    : m_oModel(), m_iFlags(kFlagEnabled), m_iCurrentState(-1), m_pOwnerObject(nullptr), m_pOwnerUser(nullptr),
      m_pNativeData(nullptr)
{
}

AIInstance::AIInstance(AIModel* model) : AIInstance()
{
    SetModel(model);
    // Undoes the initial state SetModel picked: it has not been entered, so Initialize must not
    // leave it.
    m_iCurrentState = -1;
}

AIInstance::~AIInstance()
{
    delete m_pNativeData;
    m_pNativeData = nullptr;
    // Releases the model and, through RebuildVariablesMapping, sets the live variables to nil.
    SetModel(nullptr);
    m_aVariables.RemoveAll(true);
    m_aInitialValues.RemoveAll(true);
}

void AIInstance::SetModel(AIModel* model)
{
    if (m_oModel == model)
        return;
    m_oModel = Ref<AIModel>::Retain(model);
    if (m_oModel)
    {
        u32 index;
        const String& initial = m_oModel->GetInitialState();
        m_iCurrentState = -1;
        // An empty or unknown initial state name leaves the index at -1, meaning no state.
        for (index = 0; !initial.IsEmpty() && index < m_oModel->GetStateCount(); ++index)
            if (m_oModel->GetStateNameAt(index) == initial)
            {
                m_iCurrentState = (i32)index;
                break;
            }
    }
    RebuildVariablesMapping();
}

bool AIInstance::RebuildVariablesMapping()
{
    for (u32 i = 0; i < m_aVariables.GetCount(); ++i)
        m_aVariables[i].SetNil();
    m_aVariables.RemoveAll(false);
    if (!m_oModel)
        return true;
    // Live variables are added in the model's order, so a variable's index in the model is also
    // its index here. If memory runs out the list is shorter, and GetVariable gives null past its
    // end.
    const u32 count = m_oModel->GetVariableCount();
    if (!m_aVariables.Reserve(count))
        return true;
    for (u32 i = 0; i < count; ++i)
    {
        // The instance's own initial value wins over the model's default. With variables a, b and
        // c and an initial value for b alone, the live list takes the default, the initial value
        // and the default.
        const AIVariable* source = m_aInitialValues.Get(m_oModel->GetVariableNameAt(i));
        if (!source)
            source = &m_oModel->GetVariableAt(i).oInitValue;
        const u32 at = m_aVariables.AddEmpty(1, true);
        if (at == kInvalidIndex)
            break;
        // Assignment copies deeply and re-resolves object references.
        m_aVariables[at] = *source;
        m_aVariables[at].SetStatus(0);
    }
    return true;
}

bool AIInstance::Initialize()
{
    if (IsInitialized())
        return true;
    // Set before any script runs: the calls below check this flag and would otherwise start
    // Initialize again without end.
    m_iFlags |= kFlagInitialized;
    // Made once per instance: Reinit does not delete the native data, so a second initialisation
    // keeps the existing one.
    if (m_oModel && m_oModel->GetNativeInstanceConstructor() && !m_pNativeData)
        m_pNativeData = m_oModel->GetNativeInstanceConstructor()(this);
    RebuildVariablesMapping();
    if (!m_oModel)
        return true;
    // Applies after a Reinit, when a state is still current: it is left before onInit runs again.
    // The variables have already been rebuilt, so onLeave sees their starting values.
    if (m_iCurrentState >= 0 && (u32)m_iCurrentState < m_oModel->GetStateCount() &&
        !m_oModel->GetInitialState().IsEmpty() &&
        !m_oModel->GetStateAt((u32)m_iCurrentState).IsScriptEmpty(AIState::kOnLeave))
    {
        const String name = m_oModel->GetStateNameAt((u32)m_iCurrentState);
        CallStateOnLeave(name.CStr());
    }
    // Without this, CallState below would find the initial state already current after a Reinit
    // and return without calling its onEnter.
    m_iCurrentState = -1;
    CallBuiltInHandler(kOnInit);
    if (m_pOwnerObject)
        CallBuiltInHandler(kOnActivate);
    const String initial = m_oModel->GetInitialState();
    CallState(initial.CStr());
    return true;
}

bool AIInstance::Reinit()
{
    // Clears the flag and nothing else. The current state is kept, because the next Initialize
    // needs it to call onLeave.
    m_iFlags &= ~(u32)kFlagInitialized;
    return true;
}

// BeginCall and EndCall run around every call a frame makes: inline here
// (their only callers are in this file), the rare work out of line.
inline AIStack* AIInstance::BeginCall()
{
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    AIStack* stack = game ? game->GetAIStack() : nullptr;
    if (!stack)
        return nullptr;
    // Fails when 16 calls are already nested. A null result means nothing was pushed, so the
    // caller must not call EndCall, which would pop an outer call's instance.
    if (!PushRunningInstance(this))
        return nullptr;
    // A model is registered with the stack at its first call, before the instance is set up on it.
    if (m_oModel && !stack->IsAIModelRegistered(m_oModel.Get()))
        stack->RegisterAIModel(m_oModel.Get());
    stack->SetupAIInstance(this);
    return stack;
}

inline void AIInstance::EndCall()
{
    PopRunningInstance();
    // An index still at 0 or above after the pop means this call was made from inside another one.
    if (oRunning.iIndex >= 0)
        ReturnToOuterCall();
}

void AIInstance::ReturnToOuterCall()
{
    // Back in an outer call: its script sees its own model as "this" again.
    if (AIInstance* outer = GetRunningInstance())
        if (Game* game = Kernel::GetInstance()->GetCurrentGame())
            if (game->GetAIStack())
                game->GetAIStack()->SetThis(outer);
}

// Inlined where it is called: the frame step makes this call for every
// instance every frame.
inline __attribute__((always_inline)) void AIInstance::CallBuiltInHandler(u32 event)
{
    if (!m_oModel)
        return;
    const AIHandler* handler = m_oModel->GetBuiltInHandler(event);
    if (!handler || (handler->GetFlags() & (AIHandler::kFlagCustom | AIHandler::kFlagEmpty)))
        return;
    // CallHandler, with the call's begin, setup, call and end in one step.
    CallTrace::Record("AIInstance::CallHandler");
    if (!IsInitialized())
        Initialize();
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    if (AIStack* stack = game ? game->GetAIStack() : nullptr)
        stack->CallBuiltInEvent(this, event);
}

bool AIInstance::CallBegin()
{
    // A true result must be matched by one CallEnd; after false there is nothing to end.
    return BeginCall() != nullptr;
}

void AIInstance::CallEnd()
{
    EndCall();
}

bool AIInstance::CallHandler(const char* name, u8 argCount, const AIVariable* args)
{
    CallTrace::Record("AIInstance::CallHandler");
    if (!name || !m_oModel)
        return false;
    // Comes before BeginCall, so onInit and the initial state's onEnter have finished before this
    // handler starts.
    if (!IsInitialized())
        Initialize();
    AIStack* stack = BeginCall();
    if (!stack)
        return false;
    const bool ok = stack->CallModelFunction(m_oModel.Get(), name, argCount, args);
    EndCall();
    return ok;
}

bool AIInstance::CallStateProcedure(const char* state, const char* suffix)
{
    if (!state || !m_oModel)
        return false;
    // "<state><suffix>", made before anything runs (state may point into the
    // model). It runs every frame for a looping state: most names fit the
    // local buffer, a longer one is built whole as a String.
    char local[128];
    // Leaves one byte for the terminator, so up to 127 characters fit. "Idle" with "_onLoop" gives
    // n = 4, m = 7 and length 11.
    const u32 room = sizeof(local) - 1;
    u32 n = 0;
    for (; state[n] && n < room; ++n)
        local[n] = state[n];
    u32 m = 0;
    // The suffix is added only when the whole state name fitted; otherwise m stays 0 and the long
    // path below takes over.
    if (!state[n])
        for (; suffix[m] && n + m < room; ++m)
            local[n + m] = suffix[m];
    String longName;
    const char* function = local;
    u32 length = n + m;
    // Text left over in either part means the buffer was too short. A 125-character state with
    // "_onLoop" stops at m = 2, and the String built here has length 132.
    if (state[n] || suffix[m])
    {
        longName = state;
        longName += suffix;
        function = longName.CStr();
        length = longName.GetTextLength();
    }
    else
        local[length] = 0;
    // The call's begin, setup, call and end in one step.
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    AIStack* stack = game ? game->GetAIStack() : nullptr;
    return stack && stack->CallModelMember(this, function, length);
}

bool AIInstance::CallStateOnEnter(const char* state)
{
    return CallStateProcedure(state, "_onEnter");
}

bool AIInstance::CallStateOnLoop(const char* state)
{
    return CallStateProcedure(state, "_onLoop");
}

bool AIInstance::CallStateOnLeave(const char* state)
{
    return CallStateProcedure(state, "_onLeave");
}

namespace {

i32 FindState(const AIModel* model, const String& name)
{
    for (u32 i = 0; i < model->GetStateCount(); ++i)
        if (model->GetStateNameAt(i) == name)
            return (i32)i;
    return -1;
}

} // namespace

bool AIInstance::CallState(const char* name)
{
    CallTrace::Record("AIInstance::CallState");
    if (!name || !m_oModel)
        return false;
    const String stateName(name);
    // An unknown state is refused before Initialize, so a wrong name does not start the instance.
    if (FindState(m_oModel.Get(), stateName) < 0)
        return false;
    if (!IsInitialized())
        Initialize();
    // Looked up again because Initialize may have run scripts since the first search.
    const i32 state = FindState(m_oModel.Get(), stateName);
    if (state < 0)
        return false;
    // Also covers a request for the initial state on a new instance: Initialize has just entered
    // it, so its onEnter is not run twice.
    if (state == m_iCurrentState)
        return true;
    if (m_iCurrentState >= 0 && (u32)m_iCurrentState < m_oModel->GetStateCount() &&
        !m_oModel->GetStateAt((u32)m_iCurrentState).IsScriptEmpty(AIState::kOnLeave))
    {
        const String current = m_oModel->GetStateNameAt((u32)m_iCurrentState);
        // A failing onLeave cancels the change, and the old state stays current.
        if (!CallStateOnLeave(current.CStr()))
            return false;
    }
    // Set between the two scripts: onLeave runs with the old state current, onEnter with the new
    // one.
    m_iCurrentState = state;
    if (!m_oModel->GetStateAt((u32)state).IsScriptEmpty(AIState::kOnEnter))
        return CallStateOnEnter(stateName.CStr());
    return true;
}

bool AIInstance::RunOneFrame()
{
    if (!IsInitialized())
    {
        // The first step is spent on initialising; onEnterFrame and the loop script start with the
        // next one.
        Initialize();
        return true;
    }
    if (!m_oModel)
        return true;
    CallBuiltInHandler(kOnEnterFrame);
    // The state is read after onEnterFrame, so a change made there loops the new state in the same
    // frame.
    if (m_iCurrentState >= 0 && (u32)m_iCurrentState < m_oModel->GetStateCount() &&
        !m_oModel->GetStateAt((u32)m_iCurrentState).IsScriptEmpty(AIState::kOnLoop))
    {
        // CallStateProcedure copies the name before any script runs.
        CallStateOnLoop(m_oModel->GetStateNameAt((u32)m_iCurrentState).CStr());
    }
    return true;
}

void AIInstance::OnObjectActivate()
{
    // Initialize calls onActivate itself for an object's instance, so calling it here too would
    // run it twice.
    if (!IsInitialized())
        Initialize();
    else if (m_pOwnerObject)
        CallBuiltInHandler(kOnActivate);
}

void AIInstance::OnObjectDeactivate()
{
    // An instance that is not initialised gets no onDeactivate and is not started just to receive
    // one.
    if (IsInitialized())
        CallBuiltInHandler(kOnDeactivate);
}

bool AIInstance::Copy(const AIInstance* other)
{
    if (!other)
        return false;
    // Replaces the initial values and leaves the live variables as they are until they are next
    // rebuilt.
    m_aInitialValues.RemoveAll(true);
    m_aInitialValues.Copy(other->m_aInitialValues);
    return true;
}

bool AIInstance::Save(File& file) const
{
    u32 count = m_aInitialValues.GetCount();
    if (count > 255)
    {
        Log::WarningF(LogCategory::kScripting, "AI instance of '%s': %u initial values, only the first 255 are saved",
                      m_oModel ? m_oModel->GetName().CStr() : "", count);
        count = 255;
    }
    file << (u8)count;
    for (u32 i = 0; i < count; ++i)
    {
        // The name goes first because LoadValues needs it to find the declared type before it can
        // read the value.
        file << m_aInitialValues.GetKeyAt(i);
        if (!m_aInitialValues.GetValueAt(i).Save(file))
            return false;
    }
    return true;
}

bool AIInstance::LoadValues(File& file)
{
    u8 count = 0;
    file >> count;
    for (u32 i = 0; i < count; ++i)
    {
        String name;
        file >> name;
        u32 index;
        // Stops at a name the model does not declare, as there is no type to read its value with,
        // and at a name already stored. Values added before that stay.
        if (!m_oModel || !m_oModel->GetVariableIndex(name, index) || m_aInitialValues.Contains(name))
            return false;
        // The declaration's type, not its value: a stored table is the
        // whole table.
        AIVariable value;
        value.SetType(m_oModel->GetVariableAt(index).oInitValue.GetType());
        if (!value.Load(file))
            return false;
        m_aInitialValues.Add(name, value);
    }
    return true;
}

bool AIInstance::Load(File& file, u8 version)
{
    if (!LoadValues(file))
        return false;
    // Versions 1 and 2 hold a second list, which goes into the same table, so a name present in
    // both makes the load fail. Version 3 has a single list.
    if (version == 1 || version == 2)
        return LoadValues(file);
    return true;
}

void AIInstance::InvalidateObjectReferences(const Object* object)
{
    for (u32 i = 0; i < m_aVariables.GetCount(); ++i)
        m_aVariables[i].InvalidateObjectReferences(object);
}

} // namespace EngineCore
} // namespace Halvane
