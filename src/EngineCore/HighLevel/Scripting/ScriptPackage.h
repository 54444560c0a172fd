// The one mechanism behind every script package. A package is a row list
// (an X-macro include, one SCRIPT_ROW line per function, SCRIPT_CONSTANT per
// constant) and one typed C++ body per function, e.g.
//
//     bool GetParent(ScriptCall& call, ScriptHandle hObject, ScriptHandle& rParent);
//
// Inputs are taken by value (f32, u32, bool, const char*, String,
// ScriptHandle) or as a tail of all remaining arguments (const ScriptArgs&);
// outputs are non-const references (f32&, bool&, String&, ScriptHandle&,
// ScriptValue&). ScriptLuaForm and ScriptNativeForm read the arguments of
// their form through ScriptArgs, call the body and write its outputs through
// ScriptResults. A body that returns false gets the row's failure results
// instead ("nil", "0", "false", "''", comma separated), so both forms fail
// alike. Bindings never raise Lua errors; missing arguments read as nil.
#pragma once

#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <lua.hpp>

#include <tuple>
#include <type_traits>
#include <utility>

namespace Halvane {
namespace EngineCore {

class AIStack;

// A temporary handle number as a script holds it (0: none).
struct ScriptHandle
{
    u32 iValue = 0;
    bool IsNil() const { return iValue == 0; }
};

// A value of any script type, for results whose type varies.
struct ScriptValue
{
    enum Type : u8
    {
        kNil,
        kNumber,
        kString,
        kBoolean,
        kHandle
    };
    Type eType = kNil;
    f32 fNumber = 0.0f;
    bool bBoolean = false;
    u32 iHandle = 0;
    const char* pText = nullptr; // valid for the duration of the call
    u32 iTextLength = 0;

    void SetNil() { eType = kNil; }
    void SetNumber(f32 v) { eType = kNumber, fNumber = v; }
    void SetBoolean(bool b) { eType = kBoolean, bBoolean = b; }
    void SetHandle(u32 h) { eType = h ? kHandle : kNil, iHandle = h; }
    void SetText(const char* text, u32 length) { eType = kString, pText = text, iTextLength = length; }
};

// The arguments of one call in either form, from a first position on.
class ScriptArgs
{
public:
    ScriptArgs() : m_pLua(nullptr), m_pNative(nullptr), m_iFirst(0), m_iCount(0) {}
    static ScriptArgs FromLua(lua_State* L) { return ScriptArgs(L, nullptr, 0, lua_gettop(L)); }
    static ScriptArgs FromNative(int argc, const QovX::AIVariable* args)
    {
        return ScriptArgs(nullptr, args, 0, (args && argc > 0) ? argc : 0);
    }

    bool IsLua() const { return m_pLua != nullptr; }
    lua_State* GetLuaState() const { return m_pLua; }
    int GetCount() const { return m_iCount - m_iFirst; }
    // The arguments from position i on.
    ScriptArgs Tail(int i) const
    {
        ScriptArgs t = *this;
        t.m_iFirst = m_iFirst + i < m_iCount ? m_iFirst + i : m_iCount;
        return t;
    }

    ScriptArgumentKind GetKind(int i) const;
    // lua_isnumber's rule: a number or a string holding one.
    bool IsNumberLike(int i) const;
    // lua_isstring's rule: a string or a number.
    bool IsStringLike(int i) const;
    f32 GetNumber(int i) const;
    // Conversion of numbers used as indices and counts: truncated toward
    // zero, negative and NaN give 0, 2^32 and above give 0xFFFFFFFF.
    u32 GetUnsigned(int i) const;
    // A string, or a number's text; null otherwise. length gets the byte count.
    const char* GetString(int i, u32* length = nullptr) const;
    bool GetBoolean(int i) const;
    // The handle number of a handle argument; 0 for anything else.
    u32 GetHandle(int i) const;

private:
    ScriptArgs(lua_State* L, const QovX::AIVariable* a, int first, int count)
        : m_pLua(L), m_pNative(a), m_iFirst(first), m_iCount(count)
    {
    }
    int LuaIndex(int i) const { return m_iFirst + i + 1; }
    const QovX::AIVariable* Native(int i) const
    {
        return (i >= 0 && m_iFirst + i < m_iCount) ? &m_pNative[m_iFirst + i] : nullptr;
    }

    lua_State* m_pLua;
    const QovX::AIVariable* m_pNative;
    int m_iFirst;
    int m_iCount;
};

// Where a call's results go: the Lua stack or the native result array.
class ScriptResults
{
public:
    explicit ScriptResults(lua_State* L) : m_pLua(L), m_pNative(nullptr), m_iCount(0) {}
    explicit ScriptResults(QovX::AIVariable* results) : m_pLua(nullptr), m_pNative(results), m_iCount(0) {}

    void PushNil();
    void PushNumber(f32 v);
    void PushBoolean(bool b);
    void PushHandle(u32 h); // nil for 0
    void PushString(const char* text, u32 length);
    void PushString(const char* text);
    void PushValue(const ScriptValue& v);
    // The results a failure text describes ("nil, 0, false, ''").
    void PushFailure(const char* failure);
    int GetCount() const { return m_iCount; }

private:
    QovX::AIVariable* Next() { return m_pNative ? &m_pNative[m_iCount++] : nullptr; }

    lua_State* m_pLua;
    QovX::AIVariable* m_pNative;
    int m_iCount;
};

// What a body sees of the engine: the current game's stack, handle making
// and resolution.
class ScriptCall
{
public:
    explicit ScriptCall(bool native);

    bool IsNative() const { return m_bNative; }
    // The current game's stack, or null.
    AIStack* GetStack() const { return m_pStack; }
    // The target of a handle of that kind; null for 0, a number past the
    // list, another kind or no current game.
    void* Resolve(ScriptHandle h, u32 kind) const;
    template <class T> T* Resolve(ScriptHandle h, u32 kind) const { return static_cast<T*>(Resolve(h, kind)); }
    // A new handle to target (0 without a stack or target).
    ScriptHandle MakeHandle(u32 kind, void* target) const;

private:
    bool m_bNative;
    AIStack* m_pStack;
};

namespace ScriptDetail {

template <typename P> struct Param; // input by value

template <> struct Param<f32>
{
    static void Read(f32& v, const ScriptArgs& a, int& i) { v = a.GetNumber(i++); }
    static void Write(const f32&, ScriptResults&) {}
};
template <> struct Param<u32>
{
    static void Read(u32& v, const ScriptArgs& a, int& i) { v = a.GetUnsigned(i++); }
    static void Write(const u32&, ScriptResults&) {}
};
template <> struct Param<bool>
{
    static void Read(bool& v, const ScriptArgs& a, int& i) { v = a.GetBoolean(i++); }
    static void Write(const bool&, ScriptResults&) {}
};
template <> struct Param<const char*>
{
    static void Read(const char*& v, const ScriptArgs& a, int& i) { v = a.GetString(i++); }
    static void Write(const char* const&, ScriptResults&) {}
};
template <> struct Param<String>
{
    static void Read(String& v, const ScriptArgs& a, int& i)
    {
        u32 n = 0;
        const char* t = a.GetString(i++, &n);
        v.Empty();
        if (t)
            v.AddData(n, t);
    }
    static void Write(const String&, ScriptResults&) {}
};
template <> struct Param<ScriptHandle>
{
    static void Read(ScriptHandle& v, const ScriptArgs& a, int& i) { v.iValue = a.GetHandle(i++); }
    static void Write(const ScriptHandle&, ScriptResults&) {}
};
template <> struct Param<const ScriptArgs&>
{
    static void Read(ScriptArgs& v, const ScriptArgs& a, int& i)
    {
        v = a.Tail(i);
        i = a.GetCount();
    }
    static void Write(const ScriptArgs&, ScriptResults&) {}
};
// Outputs.
template <> struct Param<f32&>
{
    static void Read(f32& v, const ScriptArgs&, int&) { v = 0.0f; }
    static void Write(const f32& v, ScriptResults& r) { r.PushNumber(v); }
};
template <> struct Param<bool&>
{
    static void Read(bool& v, const ScriptArgs&, int&) { v = false; }
    static void Write(const bool& v, ScriptResults& r) { r.PushBoolean(v); }
};
template <> struct Param<String&>
{
    static void Read(String&, const ScriptArgs&, int&) {}
    static void Write(const String& v, ScriptResults& r) { r.PushString(v.CStr(), v.GetTextLength()); }
};
template <> struct Param<ScriptHandle&>
{
    static void Read(ScriptHandle&, const ScriptArgs&, int&) {}
    static void Write(const ScriptHandle& v, ScriptResults& r) { r.PushHandle(v.iValue); }
};
template <> struct Param<ScriptValue&>
{
    static void Read(ScriptValue&, const ScriptArgs&, int&) {}
    static void Write(const ScriptValue& v, ScriptResults& r) { r.PushValue(v); }
};

template <typename P> using Storage = std::remove_const_t<std::remove_reference_t<P>>;

template <typename R, typename... P, size_t... I>
int Invoke(R (*body)(ScriptCall&, P...), ScriptCall& call, const ScriptArgs& args, ScriptResults& out,
           const char* failure, std::index_sequence<I...>)
{
    std::tuple<Storage<P>...> values;
    int index = 0;
    (void)index;
    (Param<P>::Read(std::get<I>(values), args, index), ...);
    bool ok = true;
    if constexpr (std::is_same<R, bool>::value)
        ok = body(call, std::get<I>(values)...);
    else
        body(call, std::get<I>(values)...);
    if (ok)
        (Param<P>::Write(std::get<I>(values), out), ...);
    else
        out.PushFailure(failure);
    return out.GetCount();
}

template <typename R, typename... P>
int Run(R (*body)(ScriptCall&, P...), ScriptCall& call, const ScriptArgs& args, ScriptResults& out,
        const char* failure)
{
    return Invoke(body, call, args, out, failure, std::index_sequence_for<P...>{});
}

} // namespace ScriptDetail

template <auto Body> int ScriptLuaForm(lua_State* L, const char* failure)
{
    ScriptCall call(false);
    const ScriptArgs args = ScriptArgs::FromLua(L);
    ScriptResults out(L);
    return ScriptDetail::Run(Body, call, args, out, failure);
}

template <auto Body>
int ScriptNativeForm(int argc, const QovX::AIVariable* args, QovX::AIVariable* results, const char* failure)
{
    ScriptCall call(true);
    const ScriptArgs in = ScriptArgs::FromNative(argc, args);
    ScriptResults out(results);
    return ScriptDetail::Run(Body, call, in, out, failure);
}

} // namespace EngineCore
} // namespace Halvane

// Row flags besides ScriptAPIFunction's: the row has no native form.
#define QOV_SCRIPT_LUA_ONLY 0x100
