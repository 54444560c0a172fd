/*
 * Manages the member tables of an AI model and the counted references its records hold on scripts.
 * Script slots of the member records change through one helper, so copying, assigning and
 * destroying a record keep the counts right. Name lookups search the sorted tables, except that
 * four built-in handlers are answered from remembered positions, which are void once the handler
 * table changes. Walks over states, functions and handlers collect the scripts behind the
 * dependency tables and the modified check. Reloading unregisters the model from a stack if there
 * is one, empties the tables, then loads again.
 */
#include "EngineCore/HighLevel/AI/AIModel.h"

#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {


// --- Member records ------------------------------------------------------------------------

namespace {

// The slot must hold null or a counted script on entry, because whatever it holds is released.
// Passing null just empties the slot, which is how the destructors let go.
void Hold(Script*& slot, Script* script)
{
    // Makes assigning a record to itself leave the count alone.
    if (script == slot)
        return;
    // The new reference is taken before the old one is dropped, so the new script stays alive even
    // if releasing the old one has further effects.
    if (script)
        script->AddRef();
    if (slot)
        slot->Release();
    slot = script;
}

} // namespace

// The slot starts as null because SetScript releases what it finds there; an unset pointer would
// be released as a script.
AIFunction::AIFunction(const AIFunction& other) : m_pScript(nullptr)
{
    SetScript(other.m_pScript);
}

AIFunction& AIFunction::operator=(const AIFunction& other)
{
    SetScript(other.m_pScript);
    return *this;
}

void AIFunction::SetScript(Script* script)
{
    Hold(m_pScript, script);
}

AIHandler::AIHandler(const AIHandler& other)
    : m_pScript(nullptr), m_pNativeProc(other.m_pNativeProc), m_iFlags(other.m_iFlags)
{
    SetScript(other.m_pScript);
}

AIHandler& AIHandler::operator=(const AIHandler& other)
{
    SetScript(other.m_pScript);
    m_pNativeProc = other.m_pNativeProc;
    m_iFlags = other.m_iFlags;
    return *this;
}

void AIHandler::SetScript(Script* script)
{
    Hold(m_pScript, script);
}

// All three slots are cleared before the loop for the same reason as in the other records:
// SetScript reads the old slot value first.
AIState::AIState(const AIState& other) : m_iFlags(other.m_iFlags)
{
    m_aScripts[0] = m_aScripts[1] = m_aScripts[2] = nullptr;
    for (u32 i = 0; i < 3; ++i)
    {
        SetScript(i, other.m_aScripts[i]);
        m_aNativeProcs[i] = other.m_aNativeProcs[i];
    }
}

AIState& AIState::operator=(const AIState& other)
{
    for (u32 i = 0; i < 3; ++i)
    {
        SetScript(i, other.m_aScripts[i]);
        m_aNativeProcs[i] = other.m_aNativeProcs[i];
    }
    m_iFlags = other.m_iFlags;
    return *this;
}

AIState::~AIState()
{
    for (u32 i = 0; i < 3; ++i)
        SetScript(i, nullptr);
}

// The procedure number is not checked and must be 0 to 2, as in AIState::Procedure.
void AIState::SetScript(u32 procedure, Script* script)
{
    Hold(m_aScripts[procedure], script);
}

// --- Model -------------------------------------------------------------------------------

const char* const AIModel::kBuiltInEventNames[28] = {
    "onInit",
    "onEnterFrame",
    "onMouseMove",
    "onMouseWheel",
    "onMouseButtonDown",
    "onMouseButtonUp",
    "onKeyboardKeyDown",
    "onKeyboardKeyUp",
    "onJoypadStickMove",
    "onJoypadButtonDown",
    "onJoypadButtonUp",
    "onJoypadMove",
    "onJoypadIRMove",
    "onSensorCollision",
    "onSensorCollisionBegin",
    "onSensorCollisionEnd",
    "onActivate",
    "onDeactivate",
    "onUserEnterSession",
    "onUserLeaveSession",
    "onUserEnterScene",
    "onUserLeaveScene",
    "onTouchSequenceBegin",
    "onTouchSequenceChange",
    "onTouchSequenceEnd",
    "onApplicationWillQuit",
    "onApplicationWillPause",
    "onApplicationHasResumed",
};

bool AIModel::Create(AIModel*& out)
{
    if (AllocateResource(out, __FILE__, __LINE__))
        return true;
    Log::Error(LogCategory::kNone, "Not enougth memory to allocate AIModel");
    return false;
}

// The position array has no initial value of its own, so it is set to unknown here before a lookup
// can read it.
AIModel::AIModel() : Resource(kTypeAIModel), m_iModelFlags(0), m_pNativeInstanceConstructor(nullptr)
{
    ForgetBuiltInHandlerPositions();
    AddFlags(kFlagSaveable);
}

AIModel::~AIModel()
{
    RemoveAllMembers();
    m_aAPIFunctionsDependencies.RemoveAll(true);
    m_aAPIConstantsDependencies.RemoveAll(true);
    m_sInitialState.Empty();
    m_aNamespaces.RemoveAll(true);
    m_sLuaName.Empty();
}

// Drops members and the initial state but keeps the name, namespace, model flags and API
// dependency tables, so a reload under the same name need not compute the name parts again. The
// modified flag is not touched.
void AIModel::RemoveAllMembers()
{
    m_aVariables.RemoveAll(true);
    m_aFunctions.RemoveAll(true);
    m_aStates.RemoveAll(true);
    m_aHandlers.RemoveAll(true);
    ForgetBuiltInHandlerPositions();
    m_sInitialState.Empty();
}

// The base class stores the name first, since the Lua name is cut from m_sName.
void AIModel::SetName(const String& name)
{
    Resource::SetName(name);
    ComputeLuaNameAndNamespaces();
}

// At most one namespace results, holding everything before the last slash. "Folder/Mover" has its
// slash at 6 and 12 characters, so the namespace is "Folder" and the Lua name is the 12 - 6 - 1 =
// 5 characters from 7, "Mover". "A/B/C" gives the single namespace "A/B" and the name "C".
void AIModel::ComputeLuaNameAndNamespaces()
{
    m_aNamespaces.RemoveAll(true);
    const u32 slash = m_sName.FindLast("/", 0, kInvalidIndex, true, false);
    if (slash == kInvalidIndex)
    {
        m_sLuaName = m_sName;
        return;
    }
    m_aNamespaces.Add(m_sName.Left(slash));
    m_sLuaName = m_sName.Mid(slash + 1, m_sName.GetTextLength() - slash - 1);
}

// With the model "Folder/Mover", "%s_Function_%s" and the member "Jump" give
// "Folder/Mover_Function_Jump". The full name is used here, not the Lua name.
String AIModel::BuildScriptName(const char* format, const String& member) const
{
    // The format's two "%s" take the model's name and the member's name;
    // built by hand so that long names are never cut.
    String name;
    const String* parts[2] = {&m_sName, &member};
    u32 part = 0;
    for (const char* c = format; *c; ++c)
    {
        // Looking at c[1] is in bounds even on the last character, where it is the terminator. A
        // third "%s" would be copied as plain text.
        if (c[0] == '%' && c[1] == 's' && part < 2)
        {
            name += *parts[part++];
            ++c;
        }
        else
            name += *c;
    }
    return name;
}

bool AIModel::GetVariableIndex(const String& name, u32& index) const
{
    return m_aVariables.SearchIndex(name, index);
}

AIFunction* AIModel::GetFunction(const String& name) const
{
    return const_cast<AIFunction*>(m_aFunctions.Get(name));
}

AIState* AIModel::GetState(const String& name) const
{
    return const_cast<AIState*>(m_aStates.Get(name));
}

void AIModel::ForgetBuiltInHandlerPositions()
{
    for (i32& position : m_aBuiltInHandlerPositions)
        position = kUnknownPosition;
}

// Absence is stored too, as -1, so a model without the handler is searched once and not at each
// call. The caller must pass 0 to 3; GetBuiltInHandler limits its argument before calling.
i32 AIModel::FindBuiltInHandlerPosition(u32 i) const
{
    u32 index;
    m_aBuiltInHandlerPositions[i] = m_aHandlers.SearchIndex(GetBuiltInHandlerName(i), index) ? (i32)index : -1;
    return m_aBuiltInHandlerPositions[i];
}

AIHandler* AIModel::GetHandler(const String& name) const
{
    // One of the four built-in Strings is known by its address alone.
    const uintptr_t offset = (uintptr_t)&name - (uintptr_t)&GetBuiltInHandlerName(0);
    // The subtraction is unsigned, so an address below the array wraps to a huge offset and one
    // comparison covers both ends. The third String gives 2 * sizeof(String), hence index 2. A
    // String with equal text stored elsewhere takes the table search below and finds the same
    // handler.
    if (offset < 4 * sizeof(String) && offset % sizeof(String) == 0)
        return GetBuiltInHandler((u32)(offset / sizeof(String)));
    return const_cast<AIHandler*>(m_aHandlers.Get(name));
}

bool AIModel::IsValidCustomHandlerName(const String& name)
{
    for (const char* builtIn : kBuiltInEventNames)
        if (name == builtIn)
            return false;
    return true;
}

// States and handlers are left out when flagged empty, so the result depends on flags that
// Optimize sets; functions have no such flag. The pointers are borrowed: no reference is added for
// them.
bool AIModel::SearchReferencedScripts(Array<Script*>& out) const
{
    out.RemoveAll(false);
    for (u32 i = 0; i < m_aStates.GetCount(); ++i)
    {
        const AIState& state = m_aStates.GetValueAt(i);
        for (u32 p = 0; p < 3; ++p)
            if (state.GetScript(p) && !state.IsScriptEmpty(p))
                out.Add(state.GetScript(p));
    }
    for (u32 i = 0; i < m_aFunctions.GetCount(); ++i)
        if (Script* s = m_aFunctions.GetValueAt(i).GetScript())
            out.Add(s);
    for (u32 i = 0; i < m_aHandlers.GetCount(); ++i)
    {
        const AIHandler& handler = m_aHandlers.GetValueAt(i);
        if (handler.GetScript() && !handler.IsEmpty())
            out.Add(handler.GetScript());
    }
    return !out.IsEmpty();
}

// Both tables are emptied first, so without a registry or scripts the result is no dependencies,
// and still true. The entries point at the registry's own packages and rows, which must outlive
// them.
bool AIModel::RebuildAPIDependencies(const ScriptAPI* registry)
{
    m_aAPIFunctionsDependencies.RemoveAll(false);
    m_aAPIConstantsDependencies.RemoveAll(false);
    Array<Script*> scripts;
    if (!registry || !SearchReferencedScripts(scripts))
        return true;
    // One word table serves all scripts, so matching is for the model as a whole: a package named
    // in one script and a function name found in another still count as a dependency.
    StringHashTable<u32> words;
    // Only compiled code is scanned: a script that is source text alone
    // (editor mode) names nothing.
    for (u32 i = 0; i < scripts.GetCount(); ++i)
        if (scripts[i]->HasByteCode())
            scripts[i]->FindStringsInByteCode(words);
    for (u32 p = 0; p < registry->GetPackageCount(); ++p)
    {
        const ScriptAPIPackage* package = registry->GetPackageAt(p);
        // A package whose name does not occur is skipped with all its rows, however common their
        // names are.
        if (!package || !words.Contains(String(package->GetName())))
            continue;
        const String prefix = String(package->GetName()) + ".";
        for (u32 f = 0; f < package->GetFunctionsCount(); ++f)
        {
            const ScriptAPIFunction* row = package->GetFunctionAt(f);
            if (row && row->pName && words.Contains(String(row->pName)))
            {
                const APIFunctionsDependency dependency = {package, row};
                m_aAPIFunctionsDependencies.Add(prefix + row->pName, dependency);
            }
        }
        for (u32 c = 0; c < package->GetConstantsCount(); ++c)
        {
            const ScriptAPIConstant* row = package->GetConstantAt(c);
            if (row && row->pName && words.Contains(String(row->pName)))
            {
                const APIConstantsDependency dependency = {package, row};
                m_aAPIConstantsDependencies.Add(prefix + row->pName, dependency);
            }
        }
    }
    return true;
}

// Adds to out without clearing it, and returns true only if a reference was new to it. Unlike
// SearchReferencedScripts, it includes scripts of members flagged empty, because their files still
// belong to the model.
bool AIModel::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                        bool) const
{
    if (typeFilter != kTypeScript && typeFilter != kTypeAll)
        return false;
    bool added = false;
    auto consider = [&](const Script* script) {
        if (!script || (onlyModified && !script->HasBeenModified()))
            return;
        if (out.AddIfNotPresent(ResourceRef(kTypeScript, script->GetName())))
            added = true;
    };
    for (u32 i = 0; i < m_aStates.GetCount(); ++i)
        for (u32 p = 0; p < 3; ++p)
            consider(m_aStates.GetValueAt(i).GetScript(p));
    for (u32 i = 0; i < m_aFunctions.GetCount(); ++i)
        consider(m_aFunctions.GetValueAt(i).GetScript());
    for (u32 i = 0; i < m_aHandlers.GetCount(); ++i)
        consider(m_aHandlers.GetValueAt(i).GetScript());
    return added;
}

// A model also counts as modified when only the text of one of its scripts changed, even if its
// own flag is off.
bool AIModel::HasBeenModified() const
{
    if (m_iFlags & kFlagModified)
        return true;
    Array<ResourceRef, 0> refs;
    return SearchReferencedResources(kTypeAll, refs, true, false);
}

bool AIModel::Reload()
{
    AIStack* stack = nullptr;
    if (GameFactory* games = Kernel::GetInstance()->GetGameFactory())
        if (games->GetGameCount() > 0)
            if (Game* game = games->GetGameAt(0))
                stack = game->GetAIStack();
    return Reload(stack);
}

// The model leaves the stack while its members are still in place, and nothing here registers it
// again. If Load fails, the former members are already gone.
bool AIModel::Reload(AIStack* stack)
{
    if (stack)
        stack->UnregisterAIModel(this);
    RemoveAllMembers();
    return Load();
}

} // namespace EngineCore
} // namespace Halvane
