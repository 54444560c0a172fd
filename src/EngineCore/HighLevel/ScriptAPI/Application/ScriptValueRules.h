// How the table and hash-table packages move script values in and out of
// AIVariable elements, and a result that may be absent altogether (the
// script then reads no value at all, the native form returns 0 results).
#pragma once

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

// A result that is either one value or nothing (not even nil).
struct ScriptOptionalValue
{
    bool bPresent = false;
    ScriptValue oValue;
};

namespace ScriptDetail {
template <> struct Param<ScriptOptionalValue&>
{
    static bool Read(ScriptOptionalValue& v, ScriptCall&, const ScriptArgs&, int&)
    {
        v.bPresent = false;
        return true;
    }
    static void Write(const ScriptOptionalValue& v, ScriptCall&, ScriptResults& r)
    {
        if (v.bPresent)
            r.PushValue(v.oValue);
    }
};
} // namespace ScriptDetail

// Writes argument i into element by its kind: booleans, numbers and strings
// as themselves, a handle on an object as a reference to it, nil and any
// other value (a Lua table, a function) as the empty object reference. A
// handle of another kind, or one that resolves to nothing, leaves the
// element as it was.
void ScriptWriteElement(ScriptCall& call, const ScriptArgs& args, int i, AIVariable& element);

// The script value an element reads as: numbers, strings and booleans as
// themselves (texts point into the element), an object reference that still
// resolves in the call's game as a new object handle, anything else nil.
void ScriptReadElement(ScriptCall& call, const AIVariable& element, ScriptValue& out);

} // namespace EngineCore
} // namespace Halvane
