// The "ai" package: variable accessors, linked object and user, events and
// state changes of the running AI instance, and the bridge to plug-in
// functions. Everything acts on AIInstance::GetRunningInstance(), in the
// game whose stack runs the call.
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {


// The running instance's live variable named by the first argument.
AIVariable* FindVariable(const ScriptArgs& args)
{
    AIInstance* instance = AIInstance::GetRunningInstance();
    if (!instance || !instance->GetModel())
        return nullptr;
    const char* name = args.GetString(0);
    // Left unset on purpose of order: it is read only after GetVariableIndex has returned true,
    // and a null name stops the test before the lookup.
    u32 index;
    if (!name || !instance->GetModel()->GetVariableIndex(String(name), index))
        return nullptr;
    return instance->GetVariable(index);
}

// The variable keeps its own type and a value that does not fit is dropped without a message. A
// boolean variable given the number 1 keeps its old value, and AISet then returns that old value.
void Assign(ScriptCall& call, AIVariable& v, const ScriptArgs& args)
{
    switch (v.GetType())
    {
    case AIVariable::kTypeNumber:
        if (args.IsNumberLike(1))
            v.SetNumberValue(args.GetNumber(1));
        break;
    case AIVariable::kTypeString:
        if (args.IsStringLike(1))
        {
            // Taking the length with the text keeps bytes after an embedded zero in play: for five
            // bytes with a zero in third place n is 5, where strlen would say 2.
            u32 n = 0;
            const char* text = args.GetString(1, &n);
            String s;
            s.AddData(n, text);
            v.SetStringValue(s);
        }
        break;
    case AIVariable::kTypeBoolean:
        if (args.GetKind(1) == kScriptArgumentBoolean)
            v.SetBooleanValue(args.GetBoolean(1));
        break;
    // Only an explicit nil clears the reference. A handle that no longer resolves to an object
    // leaves the variable as it was.
    case AIVariable::kTypeObject:
        if (args.GetKind(1) == kScriptArgumentNil)
            v.SetObjectValue(0, 0);
        else if (Object* o = call.Resolve<Object>(ScriptHandle{args.GetHandle(1)}))
            v.SetObjectValue(o);
        break;
    // A script can hand back the handle it got from reading this same variable, so the pointer
    // test skips assigning a table to itself. Otherwise the setter gets a temporary copy and not
    // the script's table.
    case AIVariable::kTypeTable:
        if (AIVariableArray* t = call.Resolve<AIVariableArray>(ScriptHandle{args.GetHandle(1)}))
            if (t != v.GetTableValue())
                v.SetTableValue(AIVariableArray(*t));
        break;
    case AIVariable::kTypeHashtable:
        if (AIVariableHashTable* t = call.Resolve<AIVariableHashTable>(ScriptHandle{args.GetHandle(1)}))
            if (t != v.GetHashTableValue())
                v.SetHashTableValue(AIVariableHashTable(*t));
        break;
    case AIVariable::kTypeXML:
        if (XMLObject* x = call.Resolve<XMLObject>(ScriptHandle{args.GetHandle(1)}))
            if (x != v.GetXMLObjectValue())
                v.SetXMLObjectValue(*x);
        break;
    default: break;
    }
}

// Sends or posts a message to the running instance's owner and model.
bool SendToOwner(Game* game, AIInstance* instance, bool handler, const f32* delay)
{
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    if (!messages || !instance || !instance->GetModel())
        return false;
    // An object owner takes precedence over a user. The pointer loses its type here, so the
    // message type below must be chosen by the same GetObject test, or the receiver would be
    // addressed as the wrong kind.
    const void* target = instance->GetObject() ? static_cast<const void*>(instance->GetObject())
                                               : static_cast<const void*>(instance->GetUser());
    if (!target)
        return false;
    MessageManager::AIMessageType type;
    if (instance->GetObject())
        type = handler ? MessageManager::kTypeObjectHandler : MessageManager::kTypeObjectState;
    else
        type = handler ? MessageManager::kTypeUserHandler : MessageManager::kTypeUserState;
    const char* model = instance->GetModel()->GetLuaName().CStr();
    // The pointer itself is the switch: null sends, and non-null posts even when the delay it
    // points to is 0.
    return delay ? messages->PostAIMessage(target, model, type, *delay) : messages->SendAIMessage(target, model, type);
}

// Whether the running instance has an owner and a model a message can name:
// checked before any argument is pushed, so none is left pending.
bool CanAddress(const AIInstance* instance)
{
    return instance && instance->GetModel() && (instance->GetObject() || instance->GetUser());
}

void StateChange(ScriptCall& call, const char* state, const f32* delay)
{
    AIInstance* instance = AIInstance::GetRunningInstance();
    Game* game = call.GetGame();
    if (!CanAddress(instance) || !game || !game->GetMessageManager())
        return;
    // The argument is pushed before the message is sent because the message picks up what is
    // pending. A null state becomes an empty string, so there is still one argument.
    game->GetMessageManager()->PushMessageArgument(state ? state : "");
    SendToOwner(game, instance, false, delay);
}

// Event arguments: the handler name, then each further value by its kind.
void Event(ScriptCall& call, const ScriptArgs& args, const f32* delay)
{
    AIInstance* instance = AIInstance::GetRunningInstance();
    Game* game = call.GetGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    if (!CanAddress(instance) || !messages)
        return;
    const char* name = args.GetString(0);
    messages->PushMessageArgument(name ? name : "");
    // Starts at 1 because argument 0 is the handler name pushed above. For a posted event the
    // delay has already been taken off, so the numbering is the same.
    for (int i = 1; i < args.GetCount(); ++i)
    {
        switch (args.GetKind(i))
        {
        // Nil still pushes something, a null object, so later values keep their place: a name, nil
        // and 5 give three arguments with 5 third.
        case kScriptArgumentNil: messages->PushMessageArgument((const Object*)nullptr); break;
        case kScriptArgumentBoolean: messages->PushMessageArgument(args.GetBoolean(i)); break;
        case kScriptArgumentNumber: messages->PushMessageArgument(args.GetNumber(i)); break;
        case kScriptArgumentString: messages->PushMessageArgument(args.GetString(i)); break;
        case kScriptArgumentHandle:
            if (Object* o = call.Resolve<Object>(ScriptHandle{args.GetHandle(i)}))
                messages->PushMessageArgument((const Object*)o);
            else
            {
                Log::Error(LogCategory::kScripting, "Unsupported handle argument type : only use object handles");
                // The null object holds the place of the rejected handle, so the handler's
                // remaining parameters do not shift.
                messages->PushMessageArgument((const Object*)nullptr);
            }
            break;
        default:
            Log::Error(LogCategory::kScripting, "Unsupported argument : please contact support (because it should be)");
        }
    }
    SendToOwner(game, instance, true, delay);
}

} // namespace

// A plug-in call's results, up to 32.
struct ScriptValueList
{
    // Same capacity as the out array in AICallNativePluginFunction. Enlarging one means enlarging
    // the other and the loop limit there.
    ScriptValue aValues[32];
    u32 iCount = 0;
};

namespace ScriptDetail {
template <> struct Param<ScriptValueList&>
{
    // Consumes no script argument and leaves the index alone, since the list only carries results.
    static bool Read(ScriptValueList&, ScriptCall&, const ScriptArgs&, int&) { return true; }
    static void Write(const ScriptValueList& v, ScriptCall&, ScriptResults& r)
    {
        for (u32 i = 0; i < v.iCount; ++i)
            r.PushValue(v.aValues[i]);
    }
};
} // namespace ScriptDetail

// Reads or writes depending on the argument count: a name alone returns the value, a name and a
// value assign first and then return what the variable holds. It fails only when the variable
// cannot be found.
bool AISet(ScriptCall& call, const ScriptArgs& args, ScriptValue& result)
{
    AIVariable* v = FindVariable(args);
    if (!v)
        return false;
    // A nil passed explicitly counts as the second argument, which is how an object variable gets
    // cleared.
    if (args.GetCount() == 2)
        Assign(call, *v, args);
    switch (v->GetType())
    {
    case AIVariable::kTypeNumber: result.SetNumber(v->GetNumberValue()); break;
    case AIVariable::kTypeString:
        result.SetText(v->GetStringValue().CStr(), v->GetStringValue().GetTextLength());
        break;
    case AIVariable::kTypeBoolean: result.SetBoolean(v->GetBooleanValue()); break;
    case AIVariable::kTypeObject:
        result.SetHandle(call.MakeHandle(v->GetObjectValue(call.GetGame())).iValue);
        break;
    case AIVariable::kTypeTable: result.SetHandle(call.MakeHandle(v->GetTableValue()).iValue); break;
    case AIVariable::kTypeHashtable: result.SetHandle(call.MakeHandle(v->GetHashTableValue()).iValue); break;
    case AIVariable::kTypeXML: result.SetHandle(call.MakeHandle(v->GetXMLObjectValue()).iValue); break;
    default: result.SetNil(); break;
    }
    return true;
}

// Fails only when no instance is running. An instance owned by a user has no object, yet the call
// succeeds with a null one.
bool AIGetLinkedObject(ScriptCall&, Object*& object)
{
    AIInstance* instance = AIInstance::GetRunningInstance();
    if (!instance)
        return false;
    object = instance->GetObject();
    return true;
}

bool AIGetLinkedUser(ScriptCall&, GamePlayer*& user)
{
    AIInstance* instance = AIInstance::GetRunningInstance();
    if (!instance)
        return false;
    user = instance->GetUser();
    return true;
}

void AISendStateChange(ScriptCall& call, const char* state)
{
    StateChange(call, state, nullptr);
}

// The address of the delay parameter is enough, since it is read before this function returns.
void AIPostStateChange(ScriptCall& call, f32 delay, const char* state)
{
    StateChange(call, state, &delay);
}

void AISendEvent(ScriptCall& call, const ScriptArgs& args)
{
    Event(call, args, nullptr);
}

void AIPostEvent(ScriptCall& call, f32 delay, const ScriptArgs& args)
{
    Event(call, args, &delay);
}

bool AICallNativePluginFunction(ScriptCall& call, u32 index, const ScriptArgs& args, ScriptValueList& results)
{
    AIStack* stack = call.GetStack();
    if (!stack)
        return false;
    const QovX::AIFunction* function = stack->GetNativePluginFunctionAt(index);
    if (!function || !function->pFunction)
        return false;
    QovX::AIVariable in[32];
    // Arguments past the 32nd are dropped without a message: 40 arguments give a count of 32,
    // which keeps the writes inside the array.
    const int count = args.GetCount() < 32 ? args.GetCount() : 32;
    for (int i = 0; i < count; ++i)
    {
        switch (args.GetKind(i))
        {
        case kScriptArgumentBoolean: in[i].SetBooleanValue(args.GetBoolean(i)); break;
        case kScriptArgumentNumber: in[i].SetNumberValue(args.GetNumber(i)); break;
        case kScriptArgumentString: in[i].SetStringValue(args.GetString(i)); break;
        case kScriptArgumentHandle: in[i].SetHandleValue(args.GetHandleBits(i)); break;
        default: in[i].SetNil(); break;
        }
    }
    QovX::AIVariable out[32];
    // Every slot starts as nil, so one the plug-in counts but never fills reads back as nil.
    for (QovX::AIVariable& r : out)
        r.SetNil();
    // Declared outside the block so the count survives it, while the scope object ends as soon as
    // the plug-in returns.
    int n;
    {
        // The engine's native forms the plug-in calls back act on this stack.
        ScriptNativeCallScope scope(stack);
        n = function->pFunction(count, in, out);
    }
    // The plug-in's count is not used as it stands: 40 is cut to 32, and zero or a negative number
    // gives no results.
    for (int i = 0; i < n && i < 32; ++i)
    {
        ScriptValue& v = results.aValues[results.iCount];
        switch (out[i].GetType())
        {
        case QovX::AIVariable::eTypeNil: v.SetNil(); break;
        case QovX::AIVariable::eTypeNumber: v.SetNumber(out[i].GetNumberValue()); break;
        case QovX::AIVariable::eTypeString:
        {
            const char* text = out[i].GetStringValue();
            v.SetText(text, (u32)std::strlen(text));
            break;
        }
        case QovX::AIVariable::eTypeBoolean: v.SetBoolean(out[i].GetBooleanValue()); break;
        case QovX::AIVariable::eTypeHandle: v.SetHandle(out[i].GetHandleValue()); break;
        // An unknown type ends the list but not the call. With a number, an unknown and a string,
        // the script gets just the number, because iCount has not moved past it.
        default: return true;
        }
        ++results.iCount;
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane

// These three macros are the input of the include that follows, so they must be defined before it.
// It comes last so that the bodies named by the rows are already declared.
#define QOV_PACKAGE ai
#define QOV_PACKAGE_CLASS AIScriptAPI_AI
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Runtime/AIRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
