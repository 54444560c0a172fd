// Authoring operations of AIModel: members with their scripts and generated
// skeletons, declarations, the empty-body flags and duplication. Every
// change sets the modified flag, which Save clears.
#include "EngineCore/HighLevel/AI/AIModel.h"

#include "EngineCore/HighLevel/AI/Script.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Indexed by AIState::Procedure, so the order must stay enter, loop, leave. Duplicate also uses
// these endings to work out which state procedure a script belongs to.
const char* const kProcedureSuffixes[3] = {"_onEnter", "_onLoop", "_onLeave"};
// The endings must match kProcedureSuffixes entry by entry, so that resource and function names
// agree.
const char* const kStateScriptFormats[3] = {"%s_State_%s_onEnter", "%s_State_%s_onLoop", "%s_State_%s_onLeave"};

void AddRule(String& s)
{
    static const char kRule[] = "--------------------------------------------------------------------------------\n";
    // The size is 80 dashes, one line feed and the terminator: 82.
    static_assert(sizeof(kRule) == 82, "a rule is 80 dashes and a line feed");
    s += kRule;
}

// Pieces 1 to 14 of a skeleton; header is the second line's label and
// signature the seventh line without its line feed.
String BuildSkeleton(const char* label, const String& name, const String& author, const String& signature,
                     const String& body)
{
    // The lines run: rule, label with name, author, description, rule, blank, rule, signature,
    // rule, then the body between two tab pieces, rule, end, rule. Rules and labels start with two
    // dashes, which Lua reads as comments, so only the signature, the body and "end" are code. An
    // empty body leaves two lines holding just a tab.
    String s;
    AddRule(s);
    s += label;
    s += name;
    s += "\n";
    s += "--  Author........... : ";
    s += author;
    s += "\n";
    s += "--  Description...... : \n";
    AddRule(s);
    s += "\n";
    AddRule(s);
    s += signature;
    s += "\n";
    AddRule(s);
    s += "\t\n";
    s += body;
    s += "\t\n";
    AddRule(s);
    s += "end\n";
    AddRule(s);
    return s;
}

// Empty when the member has no script or its body is judged empty.
bool IsProcedureEmpty(const Script* script)
{
    if (!script)
        return true;
    bool empty = false;
    // If the script cannot tell, the procedure counts as not empty, so its code is still treated
    // as something to run.
    return script->FindIfBodyIsEmpty(empty) && empty;
}

// Writes a new script's text, saves it and drops the creation reference.
void FinishScript(Script* script, const String& text)
{
    // The member record must have taken its own reference before this call, because the release at
    // the end gives up the one from creation.
    script->SetText(text);
    script->AddFlags(Resource::kFlagModified);
    script->Save();
    script->Release();
}

} // namespace

// For the model "Mover" and the name "Jump" the signature is "function Mover.Jump ( )".
String AIModel::BuildFunctionSkeleton(const String& model, const String& name, const String& author,
                                      const String& body)
{
    return BuildSkeleton("--  Function......... : ", name, author,
                         String("function ") + model + "." + name + " ( )", body);
}

// The parameters are placed between the parentheses as given, so "x, y" for a handler "onHit"
// yields "function Mover.onHit ( x, y )".
String AIModel::BuildHandlerSkeleton(const String& model, const String& name, const String& parameters,
                                     const String& author, const String& body)
{
    return BuildSkeleton("--  Handler.......... : ", name, author,
                         String("function ") + model + "." + name + " ( " + parameters + " )", body);
}

// Procedure 1 of the state "Idle" gives "function Mover.Idle_onLoop ( )". The procedure number is
// used as an index unchecked and must be 0 to 2.
String AIModel::BuildStateSkeleton(const String& model, const String& name, u32 procedure, const String& author,
                                   const String& body)
{
    return BuildSkeleton("--  State............ : ", name, author,
                         String("function ") + model + "." + name + kProcedureSuffixes[procedure] + " ( )", body);
}

// The caller owns one reference on the script returned and must release it. Null means no factory
// or no script.
Script* AIModel::CreateMemberScript(const String& name)
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory)
        return nullptr;
    return static_cast<Script*>(factory->CreatePersistantResource(kTypeScript, name));
}

bool AIModel::AddFunction(const String& name, const String& author, const String& body)
{
    if (name.IsEmpty())
        return false;
    Script* script = CreateMemberScript(BuildScriptName("%s_Function_%s", name));
    u32 index;
    // A taken name stops the chain before AddEmpty touches the table. Only the success of the
    // search matters; the index is not used.
    if (!script || !m_aFunctions.SearchInsertionIndex(name, index) || !m_aFunctions.AddEmpty(name))
    {
        if (script)
            script->Release();
        return false;
    }
    // The record takes its reference before FinishScript drops the creation reference, leaving the
    // model as holder.
    m_aFunctions.Get(name)->SetScript(script);
    // The skeletons name the model by its Lua name: the full resource name of
    // a model in a folder ("Folder/Mover") is no Lua name, and a skeleton
    // naming it would not compile.
    FinishScript(script, BuildFunctionSkeleton(m_sLuaName, name, author, body));
    AddFlags(kFlagModified);
    return true;
}

bool AIModel::AddHandler(const String& name, const String& parameters, bool custom, const String& author,
                         const String& body)
{
    if (name.IsEmpty())
        return false;
    Script* script = CreateMemberScript(BuildScriptName("%s_Handler_%s", name));
    u32 index;
    // An insertion can move handlers that sort after the new one, say from position 0 to 1, so
    // remembered positions would then point at the wrong record. If the add fails, the only cost
    // is a new search.
    ForgetBuiltInHandlerPositions();
    if (!script || !m_aHandlers.SearchInsertionIndex(name, index) || !m_aHandlers.AddEmpty(name))
    {
        if (script)
            script->Release();
        return false;
    }
    AIHandler* handler = m_aHandlers.Get(name);
    // The empty flag stays off for now, even with an empty body, until Optimize judges the text.
    handler->SetAsCustom(custom);
    handler->SetScript(script);
    FinishScript(script, BuildHandlerSkeleton(m_sLuaName, name, parameters, author, body));
    AddFlags(kFlagModified);
    return true;
}

bool AIModel::AddState(const String& name, const String& author, const String& onEnter, const String& onLoop,
                       const String& onLeave)
{
    if (name.IsEmpty())
        return false;
    Script* scripts[3] = {nullptr, nullptr, nullptr};
    bool ok = true;
    // Stops at the first script that cannot be created. The remaining slots stay null, so the
    // cleanup below releases just those that were made, and no state with only some of its scripts
    // enters the table.
    for (u32 p = 0; p < 3 && ok; ++p)
    {
        scripts[p] = CreateMemberScript(BuildScriptName(kStateScriptFormats[p], name));
        ok = scripts[p] != nullptr;
    }
    u32 index;
    if (!ok || !m_aStates.SearchInsertionIndex(name, index) || !m_aStates.AddEmpty(name))
    {
        for (Script* s : scripts)
            if (s)
                s->Release();
        return false;
    }
    AIState* state = m_aStates.Get(name);
    // Same order as AIState::Procedure, so one index pairs script, body and name ending.
    const String* bodies[3] = {&onEnter, &onLoop, &onLeave};
    for (u32 p = 0; p < 3; ++p)
        state->SetScript(p, scripts[p]);
    for (u32 p = 0; p < 3; ++p)
        FinishScript(scripts[p], BuildStateSkeleton(m_sLuaName, name, p, author, *bodies[p]));
    AddFlags(kFlagModified);
    return true;
}

// The table is sorted, so a new name can raise the index of variables after it; indices fetched
// earlier should be looked up again.
bool AIModel::AddVariable(const String& name)
{
    u32 index;
    if (name.IsEmpty() || !m_aVariables.SearchInsertionIndex(name, index) || !m_aVariables.AddEmpty(name))
        return false;
    AddFlags(kFlagModified);
    return true;
}

// The modified flag is set even when no function has this name. The same holds for the other
// removals by name.
void AIModel::RemoveFunction(const String& name)
{
    m_aFunctions.Remove(name);
    AddFlags(kFlagModified);
}

void AIModel::RemoveHandler(const String& name)
{
    m_aHandlers.Remove(name);
    // Handlers after the removed one move down, so the positions are forgotten whatever the name
    // was.
    ForgetBuiltInHandlerPositions();
    AddFlags(kFlagModified);
}

void AIModel::RemoveState(const String& name)
{
    m_aStates.Remove(name);
    AddFlags(kFlagModified);
}

void AIModel::RemoveVariable(const String& name)
{
    m_aVariables.Remove(name);
    AddFlags(kFlagModified);
}

// The index is a position in sorted order, and later functions move down by one. To remove several
// by index, go from the highest to the lowest: after removing 2, the former 3 is at 2.
void AIModel::RemoveFunctionAt(u32 index)
{
    m_aFunctions.RemoveAt(index);
    AddFlags(kFlagModified);
}

void AIModel::RemoveHandlerAt(u32 index)
{
    m_aHandlers.RemoveAt(index);
    ForgetBuiltInHandlerPositions();
    AddFlags(kFlagModified);
}

// Later states move down by one here too, so indices kept by a caller go stale.
void AIModel::RemoveStateAt(u32 index)
{
    m_aStates.RemoveAt(index);
    AddFlags(kFlagModified);
}

void AIModel::RemoveAllFunctions()
{
    m_aFunctions.RemoveAll(true);
    AddFlags(kFlagModified);
}

void AIModel::RemoveAllHandlers()
{
    m_aHandlers.RemoveAll(true);
    // Without this, a remembered position would index into an emptied table.
    ForgetBuiltInHandlerPositions();
    AddFlags(kFlagModified);
}

void AIModel::RemoveAllStates()
{
    m_aStates.RemoveAll(true);
    AddFlags(kFlagModified);
}

void AIModel::RemoveAllVariables()
{
    m_aVariables.RemoveAll(true);
    AddFlags(kFlagModified);
}

// A variable has no type field of its own; its type is that of its initial value, which is why the
// change is made there. As in the setters below, the index is passed on unchecked and must be
// below GetVariableCount().
void AIModel::SetVariableType(u32 index, u8 type)
{
    m_aVariables.GetValueAt(index).oInitValue.SetType(type);
    AddFlags(kFlagModified);
}

void AIModel::SetVariableNumberInitValue(u32 index, f32 value)
{
    m_aVariables.GetValueAt(index).oInitValue.SetNumberValue(value);
    AddFlags(kFlagModified);
}

void AIModel::SetVariableBooleanInitValue(u32 index, bool value)
{
    m_aVariables.GetValueAt(index).oInitValue.SetBooleanValue(value);
    AddFlags(kFlagModified);
}

void AIModel::SetVariableStringInitValue(u32 index, const String& value)
{
    m_aVariables.GetValueAt(index).oInitValue.SetStringValue(value);
    AddFlags(kFlagModified);
}

void AIModel::SetVariableTableInitValue(u32 index, const AIVariableArray& value)
{
    m_aVariables.GetValueAt(index).oInitValue.SetTableValue(value);
    AddFlags(kFlagModified);
}

void AIModel::SetVariableHashTableInitValue(u32 index, const AIVariableHashTable& value)
{
    m_aVariables.GetValueAt(index).oInitValue.SetHashTableValue(value);
    AddFlags(kFlagModified);
}

void AIModel::SetVariableXMLObjectInitValue(u32 index, const XMLObject& value)
{
    m_aVariables.GetValueAt(index).oInitValue.SetXMLObjectValue(value);
    AddFlags(kFlagModified);
}

// Like the other designer fields, this text lies beside the initial value and leaves the value and
// its type alone.
void AIModel::SetVariableDescription(u32 index, const String& text)
{
    m_aVariables.GetValueAt(index).sDescription = text;
    AddFlags(kFlagModified);
}

void AIModel::SetVariableDesignerViewType(u32 index, u8 type)
{
    m_aVariables.GetValueAt(index).iDesignerViewType = type;
    AddFlags(kFlagModified);
}

void AIModel::SetVariableDesignerViewParams(u32 index, const String& params)
{
    m_aVariables.GetValueAt(index).sDesignerViewParams = params;
    AddFlags(kFlagModified);
}

void AIModel::SetVariableExposedToDesigners(u32 index, bool exposed)
{
    // The stored bit has the opposite sense of the parameter: exposing clears the hidden bit (0x01
    // becomes 0x00) and hiding sets it. New variables start with flags 0 and are therefore
    // exposed. Other bits are kept.
    u8& flags = m_aVariables.GetValueAt(index).iFlags;
    flags = exposed ? (u8)(flags & ~AIVariableTemplate::kFlagHiddenFromDesigners)
                    : (u8)(flags | AIVariableTemplate::kFlagHiddenFromDesigners);
    AddFlags(kFlagModified);
}

// Keeps the state's name and not its index, so adding or removing other states does not change
// which one is meant.
void AIModel::SetStateAsInitial(u32 index)
{
    m_sInitialState = m_aStates.GetKeyAt(index);
}

// A missing script counts as empty. A state with code in its loop procedure alone ends with flags
// 0x01 | 0x04 = 0x05, and SearchReferencedScripts then returns just that script. Functions are not
// visited because they carry no empty flag. The modified flag is left as it is.
void AIModel::Optimize()
{
    for (u32 i = 0; i < m_aStates.GetCount(); ++i)
    {
        AIState& state = m_aStates.GetValueAt(i);
        for (u32 p = 0; p < 3; ++p)
            state.SetScriptAsEmpty(p, IsProcedureEmpty(state.GetScript(p)));
    }
    for (u32 i = 0; i < m_aHandlers.GetCount(); ++i)
    {
        AIHandler& handler = m_aHandlers.GetValueAt(i);
        handler.SetAsEmpty(IsProcedureEmpty(handler.GetScript()));
    }
}

// Works on files first and on loaded resources second. Once the model file is copied the result is
// true, even if a script could not be copied or the new model cannot be fetched. The copy reflects
// the model's file on disk, not changes that are still only in memory.
bool AIModel::Duplicate(const String& newName) const
{
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory || newName.IsEmpty())
        return false;
    // The model file is copied first; the copied members then resolve to
    // the duplicated scripts by name.
    String base = Kernel::GetInstance()->GetHomeDirectory();
    base += ResourceFactory::GetBaseDirectory();
    base += factory->GetTypeDirectory(kTypeAIModel);
    const String& extension = factory->GetTypeDefaultExtension(kTypeAIModel);
    if (!FileUtils::CopyFile(base + m_sName + "." + extension, base + newName + "." + extension))
        return false;

    Array<ResourceRef, 0> scripts;
    // Asks for all scripts, not just modified ones, and includes those of empty procedures.
    SearchReferencedResources(kTypeScript, scripts, false, false);
    const u32 oldLength = m_sName.GetTextLength();
    Array<String> newNames;
    for (u32 i = 0; i < scripts.GetCount(); ++i)
    {
        const String& old = scripts[i].sName;
        // Swaps the model name at the front and keeps the rest, which relies on script names
        // beginning with the model's name. Duplicating "Mover" as "Walker" takes the 23 - 5 = 18
        // characters after "Mover" in "Mover_State_Idle_onLoop" and gives
        // "Walker_State_Idle_onLoop".
        const String renamed = newName + old.Mid(oldLength, old.GetTextLength() - oldLength);
        newNames.Add(renamed);
        // The reference is dropped at once; the script is fetched again by name further down,
        // where a failed copy shows up as null and is skipped.
        if (Resource* copy = factory->DuplicatePersistantResource(kTypeScript, old, renamed))
            copy->Release();
    }
    // Fetched only after the scripts are duplicated, so that they exist when the new model looks
    // for them.
    AIModel* model = static_cast<AIModel*>(factory->GetResource(kTypeAIModel, newName));
    if (!model)
        return true;
    for (u32 i = 0; i < newNames.GetCount(); ++i)
    {
        Script* script = static_cast<Script*>(factory->GetResource(kTypeScript, newNames[i]));
        if (!script)
            continue;
        // The function line names the model as Lua knows it: without its folder.
        script->ReplaceFunctionMetatable(model->GetLuaName());
        script->Save();
        String function;
        script->FindFunctionName(function);
        // The member is chosen by the function name read from the script, not by the resource
        // name. It must exist in both this model and the copy. Functions are tried first, then
        // handlers, so a function called "Idle_onLoop" wins over the loop procedure of a state
        // "Idle".
        if (GetFunction(function) && model->GetFunction(function))
            model->GetFunction(function)->SetScript(script);
        else if (GetHandler(function) && model->GetHandler(function))
            model->GetHandler(function)->SetScript(script);
        else
        {
            for (u32 p = 0; p < 3; ++p)
            {
                const String suffix(kProcedureSuffixes[p]);
                if (!function.EndsBy(suffix))
                    continue;
                // "Idle_onLoop" has 11 characters and its ending 7, which leaves the 4 of "Idle".
                const String state = function.Left(function.GetTextLength() - suffix.GetTextLength());
                if (GetState(state) && model->GetState(state))
                    model->GetState(state)->SetScript(p, script);
                // No ending is the tail of another, so once one fits the others need not be tried,
                // whether or not the state was found.
                break;
            }
        }
        // Gives back the reference from GetResource; a member that received the script holds its
        // own through SetScript.
        script->Release();
    }
    // The new model is not handed to the caller, who has to fetch it by its name.
    model->Release();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
