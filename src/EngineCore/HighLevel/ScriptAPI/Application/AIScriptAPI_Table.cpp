// The "table" package: scripts read and change the elements of a table
// variable (an Array<AIVariable> the engine keeps outside Lua) through a
// table handle. Values go in by ScriptWriteElement and come out by
// ScriptReadElement; texts are always copied.
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/ScriptAPI/Application/ScriptValueRules.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Math.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

// --- The value rules, shared with the hash table package -------------------------

void ScriptWriteElement(ScriptCall& call, const ScriptArgs& args, int i, AIVariable& element)
{
    switch (args.GetKind(i))
    {
    case kScriptArgumentBoolean: element.SetBooleanValue(args.GetBoolean(i)); break;
    case kScriptArgumentNumber: element.SetNumberValue(args.GetNumber(i)); break;
    case kScriptArgumentString:
    {
        u32 n = 0;
        const char* text = args.GetString(i, &n);
        String copy;
        copy.AddData(n, text);
        element.SetStringValue(copy);
        break;
    }
    case kScriptArgumentHandle:
        if (Object* object = call.Resolve<Object>(ScriptHandle{args.GetHandle(i)}))
            element.SetObjectValue(object);
        break;
    default: element.SetObjectValue(0, 0); break;
    }
}

void ScriptReadElement(ScriptCall& call, const AIVariable& element, ScriptValue& out)
{
    switch (element.GetType())
    {
    case AIVariable::kTypeNumber: out.SetNumber(element.GetNumberValue()); break;
    case AIVariable::kTypeString:
        out.SetText(element.GetStringValue().CStr(), element.GetStringValue().GetTextLength());
        break;
    case AIVariable::kTypeBoolean: out.SetBoolean(element.GetBooleanValue()); break;
    case AIVariable::kTypeObject: out.SetHandle(call.MakeHandle(element.GetObjectValue(call.GetGame())).iValue); break;
    default: out.SetNil(); break;
    }
}

namespace {

// Elements first to first + count - 1, each as its own result.
struct TableRange
{
    const AIVariableArray* pTable = nullptr;
    u32 iFirst = 0;
    u32 iCount = 0;
};

// Whether element matches the value argument (see TableContains).
bool Matches(ScriptCall& call, const ScriptArgs& value, const AIVariable& element)
{
    switch (value.GetKind(0))
    {
    case kScriptArgumentNumber:
        return element.GetType() == AIVariable::kTypeNumber && element.GetNumberValue() == value.GetNumber(0);
    case kScriptArgumentString:
    {
        if (element.GetType() != AIVariable::kTypeString)
            return false;
        u32 n = 0;
        const char* text = value.GetString(0, &n);
        const String& s = element.GetStringValue();
        return s.GetTextLength() == n && (n == 0 || std::memcmp(s.CStr(), text, n) == 0);
    }
    case kScriptArgumentBoolean:
        return element.GetType() == AIVariable::kTypeBoolean && element.GetBooleanValue() == value.GetBoolean(0);
    case kScriptArgumentNil:
    case kScriptArgumentHandle:
    {
        if (element.GetType() != AIVariable::kTypeObject)
            return false;
        Object* wanted = value.GetKind(0) == kScriptArgumentHandle
                             ? call.Resolve<Object>(ScriptHandle{value.GetHandle(0)})
                             : nullptr;
        return element.GetObjectValue(call.GetGame()) == wanted;
    }
    default: return false;
    }
}

} // namespace

namespace ScriptDetail {
template <> struct Param<TableRange&>
{
    static bool Read(TableRange&, ScriptCall&, const ScriptArgs&, int&) { return true; }
    static void Write(const TableRange& v, ScriptCall& call, ScriptResults& r)
    {
        for (u32 i = 0; i < v.iCount; ++i)
        {
            ScriptValue value;
            ScriptReadElement(call, (*v.pTable)[v.iFirst + i], value);
            r.PushValue(value);
        }
    }
};
} // namespace ScriptDetail

bool TableIsEmpty(ScriptCall&, AIVariableArray* t, bool& r) { return r = t->IsEmpty(), true; }
bool TableGetSize(ScriptCall&, AIVariableArray* t, f32& r) { return r = (f32)t->GetCount(), true; }

bool TableGetAt(ScriptCall& call, AIVariableArray* t, u32 index, ScriptValue& r)
{
    if (index < t->GetCount())
        ScriptReadElement(call, (*t)[index], r);
    return true;
}

// An element of a type that reads as nothing (nil, a nested table ...)
// gives no result at all; a dead object reference still gives nil.
bool TableGetLast(ScriptCall& call, AIVariableArray* t, ScriptOptionalValue& r)
{
    r.bPresent = true;
    if (t->IsEmpty())
        return true;
    const AIVariable& last = t->GetLast();
    switch (last.GetType())
    {
    case AIVariable::kTypeNumber:
    case AIVariable::kTypeString:
    case AIVariable::kTypeBoolean:
    case AIVariable::kTypeObject: ScriptReadElement(call, last, r.oValue); break;
    default: r.bPresent = false; break;
    }
    return true;
}

bool TableGetFirst(ScriptCall& call, AIVariableArray* t, ScriptValue& r)
{
    if (!t->IsEmpty())
        ScriptReadElement(call, (*t)[0], r);
    return true;
}

void TableSetAt(ScriptCall& call, AIVariableArray* t, u32 index, const ScriptArgs& value)
{
    if (index < t->GetCount())
        ScriptWriteElement(call, value, 0, (*t)[index]);
}

void TableEmpty(ScriptCall&, AIVariableArray* t)
{
    t->RemoveAll(false);
}

void TableAdd(ScriptCall& call, AIVariableArray* t, const ScriptArgs& value)
{
    const u32 at = t->AddEmpty(1, true);
    if (at != kInvalidIndex)
        ScriptWriteElement(call, value, 0, (*t)[at]);
}

void TableRemoveAt(ScriptCall&, AIVariableArray* t, u32 index)
{
    t->RemoveAt(index, 1);
}

void TableRemoveLast(ScriptCall&, AIVariableArray* t)
{
    if (!t->IsEmpty())
        t->RemoveAt(t->GetCount() - 1, 1);
}

void TableRemoveFirst(ScriptCall&, AIVariableArray* t)
{
    t->RemoveAt(0, 1);
}

void TableInsertAt(ScriptCall& call, AIVariableArray* t, u32 index, const ScriptArgs& value)
{
    if (index > t->GetCount() || !t->InsertEmptyAt(index))
        return;
    ScriptWriteElement(call, value, 0, (*t)[index]);
}

// Elements of type nil never match; nil (and a handle on no object) matches
// a stored nil or a reference to an object that is gone.
bool TableContains(ScriptCall& call, AIVariableArray* t, const ScriptArgs& value, bool& r)
{
    r = false;
    for (u32 i = 0; i < t->GetCount() && !r; ++i)
        r = Matches(call, value, (*t)[i]);
    return true;
}

// Every position draws its partner from the whole table with the engine's
// uniform generator, so a given seed gives the same order.
void TableShuffle(ScriptCall&, AIVariableArray* t)
{
    const u32 n = t->GetCount();
    for (u32 i = 0; i < n; ++i)
    {
        const f32 draw = Math::Rand() * ((f32)n - 0.000001f);
        u32 j = draw > 0.0f ? (u32)draw : 0;
        if (j > n - 1)
            j = n - 1;
        t->Swap(i, j);
    }
}

void TableReverse(ScriptCall&, AIVariableArray* t)
{
    const u32 n = t->GetCount();
    for (u32 i = 0; i < n / 2; ++i)
        t->Swap(i, n - 1 - i);
}

void TableSwap(ScriptCall&, AIVariableArray* t, u32 a, u32 b)
{
    if (a < t->GetCount() && b < t->GetCount())
        t->Swap(a, b);
}

bool TableReserve(ScriptCall&, AIVariableArray* t, u32 count, bool& ok)
{
    ok = t->Reserve(count);
    return true;
}

// As many results as elements in range. The Lua form makes room on the Lua
// stack first: a C function returns at most LUAI_MAXCSTACK values counting
// its arguments, so a longer range gives its first elements only.
bool TableGetRangeAt(ScriptCall&, AIVariableArray* t, u32 index, u32 count, const ScriptArgs& rest, TableRange& r)
{
    if (count == 0 || index >= t->GetCount())
        return true;
    u32 n = t->GetCount() - index;
    if (count < n)
        n = count;
    if (rest.IsLua())
    {
        lua_State* L = rest.GetLuaState();
        const int room = LUAI_MAXCSTACK - lua_gettop(L);
        if ((i64)n > (i64)room)
            n = room > 0 ? (u32)room : 0;
        while (n > 0 && !lua_checkstack(L, (int)n))
            n /= 2;
    }
    r.pTable = t;
    r.iFirst = index;
    r.iCount = n;
    return true;
}

// The table never grows: surplus values are ignored.
void TableSetRangeAt(ScriptCall& call, AIVariableArray* t, u32 index, const ScriptArgs& values)
{
    for (int i = 0; i < values.GetCount() && index + (u32)i < t->GetCount(); ++i)
        ScriptWriteElement(call, values, i, (*t)[index + (u32)i]);
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE table
#define QOV_PACKAGE_CLASS AIScriptAPI_Table
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/TableRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
