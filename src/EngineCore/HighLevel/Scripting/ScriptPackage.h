// The one mechanism behind every script package. A package is a row list
// (an X-macro include, one SCRIPT_ROW line per function, SCRIPT_CONSTANT per
// constant, SCRIPT_NATIVE per native entry point that has no row) and one
// typed C++ body per function, e.g.
//
//     bool GetParent(ScriptCall& call, Object* pObject, Object*& rParent);
//
// Inputs are taken by value: f32, u32, bool, const char*, ScriptText, String, a handle
// resolved to its target (T* for any type listed in ScriptHandleTypes.inc,
// ScriptMaybe<T> when nil is allowed too), the raw ScriptHandle, or a tail of
// all remaining arguments (const ScriptArgs&). Outputs are non-const
// references: f32&, bool&, String&, T*& (handed out as a new handle, nil for
// null), ScriptHandle&, ScriptValue&. ScriptLuaForm and ScriptNativeForm read
// the arguments of their form through one trait per type, call the body and
// write its outputs. A handle argument that is nil, stale (past the list) or
// of another kind fails the call before the body runs, and a body that
// returns false fails it too: either way the row's failure results ("nil",
// "0", "false", "''", comma separated) are returned and nothing is logged,
// alike in both forms. Bindings never raise Lua errors; missing arguments
// read as nil.
#pragma once

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIStack.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/HUD/HUDDestroyGeneration.h"
#include "EngineCore/HighLevel/Scripting/QovX.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptLuaStack.h"
#include "EngineCore/HighLevel/XML/XMLWatch.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <lua.hpp>

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

// The small reads every Lua form makes, kept inline even where the
// compiler would rather call them: a call each is most of their cost.
#define QOV_SCRIPT_INLINE inline __attribute__((always_inline))

namespace Halvane {
namespace EngineCore {

class Game;
// Handle targets (ScriptHandleTypes.inc).
class GamePlayer;
class GFXMesh;
class GFXPixelMap;
class HUDAction;
class HUDElement;
class HUDTimer;
class Object;
class Scene;
class XMLAttr;
class XMLNode;
class XMLObject;

// A temporary handle number as a script holds it (0: none).
struct ScriptHandle
{
    u32 iValue = 0;
    bool IsNil() const { return iValue == 0; }
};

// A text argument, read up to its first zero byte (what the packages read
// as the text). A Lua string's length is known, measured once per long
// string rather than at every call (see ScriptArgs::GetText). A plug-in's
// text is its own memory and may change between two calls, so nothing can
// be kept for it: it is measured at each call, and only as far as the
// answer needs (Measure with a limit). pText is null when absent.
struct ScriptText
{
    const char* pText = nullptr;
    u32 iLength = 0; // when bKnown
    bool bKnown = true;

    // The length, counting at most limit bytes (lengths past 0xFFFFFFF0
    // read as that, as GetString's do).
    QOV_SCRIPT_INLINE u32 Measure(u64 limit = ~(u64)0) const
    {
        if (limit > 0xFFFFFFF0u)
            limit = 0xFFFFFFF0u;
        if (bKnown)
            return iLength < limit ? iLength : (u32)limit;
        return pText ? (u32)strnlen(pText, (size_t)limit) : 0;
    }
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
    uint64_t iHandle = 0; // a handle number, or an address a plug-in handed over
    const char* pText = nullptr; // valid for the duration of the call
    u32 iTextLength = 0;

    void SetNil() { eType = kNil; }
    void SetNumber(f32 v) { eType = kNumber, fNumber = v; }
    void SetBoolean(bool b) { eType = kBoolean, bBoolean = b; }
    void SetHandle(uint64_t h) { eType = h ? kHandle : kNil, iHandle = h; }
    void SetText(const char* text, u32 length) { eType = kString, pText = text, iTextLength = length; }
};

// The argument kind of a value of that LUA_T* type.
inline ScriptArgumentKind ScriptArgumentKindOfLuaType(int type)
{
    switch (type)
    {
    case LUA_TNIL: return kScriptArgumentNil;
    case LUA_TBOOLEAN: return kScriptArgumentBoolean;
    case LUA_TLIGHTUSERDATA: return kScriptArgumentHandle;
    case LUA_TNUMBER: return kScriptArgumentNumber;
    case LUA_TSTRING: return kScriptArgumentString;
    default: return kScriptArgumentOther;
    }
}

// The arguments of one call in either form, from a first position on. The
// Lua form's reads are inline and, once ScriptLuaStack has vouched for the
// library's layout, read each slot by its tag without calling into Lua;
// only strings that must become numbers take the API's conversion.
class ScriptArgs
{
public:
    ScriptArgs() : m_pLua(nullptr), m_pNative(nullptr), m_bDirect(false), m_iFirst(0), m_iCount(0) {}
    static QOV_SCRIPT_INLINE ScriptArgs FromLua(lua_State* L)
    {
        if (ScriptLuaStack::IsDirect())
            return ScriptArgs(L, nullptr, true, 0, (int)(ScriptLuaStack::GetTop(L) - ScriptLuaStack::GetBase(L)));
        return ScriptArgs(L, nullptr, false, 0, lua_gettop(L));
    }
    static ScriptArgs FromNative(int argc, const QovX::AIVariable* args)
    {
        return ScriptArgs(nullptr, args, false, 0, (args && argc > 0) ? argc : 0);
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

    QOV_SCRIPT_INLINE ScriptArgumentKind GetKind(int i) const
    {
        if (!m_pLua)
            return GetNativeKind(i);
        if (!InRange(i))
            return kScriptArgumentNil;
        return ScriptArgumentKindOfLuaType(m_bDirect ? Slot(i)->tt : lua_type(m_pLua, LuaIndex(i)));
    }
    // lua_isnumber's rule: a number or a string holding one.
    QOV_SCRIPT_INLINE bool IsNumberLike(int i) const
    {
        if (!m_pLua)
            return IsNativeNumberLike(i);
        if (!InRange(i))
            return false;
        if (m_bDirect && Slot(i)->tt != LUA_TSTRING)
            return Slot(i)->tt == LUA_TNUMBER;
        return lua_isnumber(m_pLua, LuaIndex(i)) != 0;
    }
    // lua_isstring's rule: a string or a number.
    QOV_SCRIPT_INLINE bool IsStringLike(int i) const
    {
        if (!m_pLua)
            return IsNativeStringLike(i);
        if (!InRange(i))
            return false;
        if (m_bDirect)
            return Slot(i)->tt == LUA_TSTRING || Slot(i)->tt == LUA_TNUMBER;
        return lua_isstring(m_pLua, LuaIndex(i)) != 0;
    }
    QOV_SCRIPT_INLINE f32 GetNumber(int i) const
    {
        if (!m_pLua)
            return GetNativeNumber(i);
        if (!InRange(i))
            return 0.0f;
        if (m_bDirect && Slot(i)->tt != LUA_TSTRING)
            return Slot(i)->tt == LUA_TNUMBER ? (f32)Slot(i)->v.n : 0.0f;
        return (f32)lua_tonumber(m_pLua, LuaIndex(i));
    }
    // Conversion of numbers used as indices and counts: truncated toward
    // zero, negative and NaN give 0, 2^32 and above give 0xFFFFFFFF.
    QOV_SCRIPT_INLINE u32 GetUnsigned(int i) const
    {
        const f32 f = GetNumber(i);
        if (!(f > 0.0f))
            return 0;
        if (f >= 4294967296.0f)
            return 0xFFFFFFFFu;
        return (u32)f;
    }
    // A string, or a number's text (its "%g" text as a float in both forms);
    // null otherwise. length gets the byte count.
    const char* GetString(int i, u32* length = nullptr) const;
    // GetString as a text up to its first zero. A long Lua string is
    // measured once and the result kept beside it in the state's registry,
    // so that walking a text call after call stays linear; a plug-in's text
    // is left unmeasured.
    ScriptText GetText(int i) const;
    QOV_SCRIPT_INLINE bool GetBoolean(int i) const
    {
        if (!m_pLua)
            return GetNativeBoolean(i);
        if (!InRange(i))
            return false;
        if (m_bDirect)
            return Slot(i)->tt != LUA_TNIL && (Slot(i)->tt != LUA_TBOOLEAN || Slot(i)->v.b != 0);
        return lua_toboolean(m_pLua, LuaIndex(i)) != 0;
    }
    // The handle number of a handle argument; 0 for anything else.
    QOV_SCRIPT_INLINE u32 GetHandle(int i) const
    {
        const uint64_t h = GetHandleBits(i);
        return h > 0xFFFFFFFFu ? 0 : (u32)h;
    }
    // The whole value of a handle argument (a plug-in may pass an address
    // as a handle-typed value); 0 for anything else.
    QOV_SCRIPT_INLINE uint64_t GetHandleBits(int i) const
    {
        if (!m_pLua)
            return GetNativeHandleBits(i);
        if (!InRange(i))
            return 0;
        if (m_bDirect)
            return Slot(i)->tt == LUA_TLIGHTUSERDATA ? (uint64_t)(uintptr_t)Slot(i)->v.p : 0;
        if (lua_type(m_pLua, LuaIndex(i)) != LUA_TLIGHTUSERDATA)
            return 0;
        return (uint64_t)(uintptr_t)lua_touserdata(m_pLua, LuaIndex(i));
    }

private:
    ScriptArgs(lua_State* L, const QovX::AIVariable* a, bool direct, int first, int count)
        : m_pLua(L), m_pNative(a), m_bDirect(direct), m_iFirst(first), m_iCount(count)
    {
    }
    QOV_SCRIPT_INLINE bool InRange(int i) const { return i >= 0 && i < GetCount(); }
    int LuaIndex(int i) const { return m_iFirst + i + 1; }
    // Read from the state each time: a body that pushes may move the stack.
    QOV_SCRIPT_INLINE const ScriptLuaStack::Value* Slot(int i) const { return ScriptLuaStack::GetBase(m_pLua) + m_iFirst + i; }
    const QovX::AIVariable* Native(int i) const
    {
        return (i >= 0 && m_iFirst + i < m_iCount) ? &m_pNative[m_iFirst + i] : nullptr;
    }
    ScriptArgumentKind GetNativeKind(int i) const;
    bool IsNativeNumberLike(int i) const;
    bool IsNativeStringLike(int i) const;
    f32 GetNativeNumber(int i) const;
    bool GetNativeBoolean(int i) const;
    uint64_t GetNativeHandleBits(int i) const;

    lua_State* m_pLua;
    const QovX::AIVariable* m_pNative;
    // Whether the Lua form's slots are read directly.
    bool m_bDirect;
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
    void PushHandle(uint64_t h); // nil for 0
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

// The type a handle of each kind stands for (ScriptHandleTypes.inc).
template <class T> struct ScriptHandleKind; // no definition: T is not a handle target
#define SCRIPT_HANDLE_TYPE(Type, kind)                                                                             \
    template <> struct ScriptHandleKind<Type>                                                                      \
    {                                                                                                              \
        static constexpr u32 kKind = Handle::kind;                                                                 \
    };
#include "EngineCore/HighLevel/Scripting/ScriptHandleTypes.inc"
#undef SCRIPT_HANDLE_TYPE

// Targets whose handles hold an identity rather than an address: HUD
// elements, actions and timers. Their entry keeps the object's tree and the
// tree's identity of the object (never reused), so a handle on an object
// destroyed meanwhile resolves to nothing instead of reaching a newer object
// at the same address. Made and resolved by the hud package's frame
// (ScriptAPI/HUD/ScriptHUD.cpp).
template <class T> struct ScriptHandleByIdentity : std::false_type
{
};
template <> struct ScriptHandleByIdentity<HUDElement> : std::true_type
{
};
template <> struct ScriptHandleByIdentity<HUDAction> : std::true_type
{
};
template <> struct ScriptHandleByIdentity<HUDTimer> : std::true_type
{
};
// The target of a handle of one of those kinds (null as Resolve answers),
// and a new handle on target (0 without a stack, a target or a tree). Both
// leave the target in the handle's entry with the HUD destroy generation
// it is good for, so that ScriptCall::Resolve answers again with one
// compare until something leaves the HUD.
void* ScriptResolveIdentityHandle(AIStack* stack, u32 handle, u32 kind);
u32 ScriptMakeIdentityHandle(AIStack* stack, u32 kind, void* target);

// Targets that a script may destroy while it still holds a handle on them:
// XML documents, nodes and attributes (emptied, parsed again, removed, or
// their variable gone). The entry keeps the target's address with its
// XMLWatch serial (iIdentity) and the watch generation it was last found
// alive in; once the target is destroyed the handle resolves to nothing,
// and an object made later at the same address is not taken for it.
template <class T> struct ScriptHandleWatched : std::false_type
{
};
template <> struct ScriptHandleWatched<XMLObject> : std::true_type
{
};
template <> struct ScriptHandleWatched<XMLNode> : std::true_type
{
};
template <> struct ScriptHandleWatched<XMLAttr> : std::true_type
{
};

// A handle argument that may also be nil: pTarget is null for nil. A handle
// that does not resolve still fails the call.
template <class T> struct ScriptMaybe
{
    T* pTarget = nullptr;
    bool IsNil() const { return pTarget == nullptr; }
};

// What a body sees of the engine: the stack of the game whose script runs
// (taken from the calling lua_State, or for a plug-in's call from the stack
// running that plug-in function), handle making and resolution.
class ScriptCall
{
public:
    ScriptCall(AIStack* stack, bool native) : m_bNative(native), m_pStack(stack) {}
    // The Lua form's context: the stack that owns L.
    static ScriptCall FromLua(lua_State* L);
    // The native form's context: the stack whose script called the plug-in.
    static ScriptCall FromNative();

    bool IsNative() const { return m_bNative; }
    // The stack, or null (a native call made outside any plug-in call).
    AIStack* GetStack() const { return m_pStack; }
    // The stack's game, or null.
    Game* GetGame() const;
    // The target of a handle of that kind; null for 0, a number past the
    // list, another kind, a null target or no stack.
    void* Resolve(ScriptHandle h, u32 kind) const
    {
        return m_pStack ? m_pStack->ResolveTemporaryHandle(h.iValue, kind) : nullptr;
    }
    template <class T> QOV_SCRIPT_INLINE T* Resolve(ScriptHandle h) const
    {
        if constexpr (ScriptHandleByIdentity<T>::value)
        {
            const Handle* entry = m_pStack ? m_pStack->GetTemporaryHandle(h.iValue) : nullptr;
            if (entry && entry->iKind == ScriptHandleKind<T>::kKind && entry->pResolved &&
                entry->iResolvedGeneration == HUDDestroyGeneration::Get())
                return static_cast<T*>(entry->pResolved);
            return static_cast<T*>(ScriptResolveIdentityHandle(m_pStack, h.iValue, ScriptHandleKind<T>::kKind));
        }
        else if constexpr (ScriptHandleWatched<T>::value)
            return static_cast<T*>(ResolveWatched(h, ScriptHandleKind<T>::kKind));
        else
            return static_cast<T*>(Resolve(h, ScriptHandleKind<T>::kKind));
    }
    // A new handle to target (0 without a stack or target).
    ScriptHandle MakeHandle(u32 kind, void* target) const
    {
        ScriptHandle h;
        if (m_pStack && target)
            h.iValue = m_pStack->CreateTemporaryHandle(kind, target);
        return h;
    }
    // A handle read from a source object: made even where the target is
    // null (a camera in no scene gives a scene handle that resolves to
    // nothing).
    ScriptHandle MakeSourcedHandle(u32 kind, void* target) const
    {
        ScriptHandle h;
        if (m_pStack)
            h.iValue = m_pStack->CreateTemporaryHandle(kind, target);
        return h;
    }
    template <class T> ScriptHandle MakeHandle(T* target) const
    {
        if constexpr (ScriptHandleByIdentity<T>::value)
            return ScriptHandle{ScriptMakeIdentityHandle(m_pStack, ScriptHandleKind<T>::kKind, (void*)target)};
        else if constexpr (ScriptHandleWatched<T>::value)
            return MakeWatched(ScriptHandleKind<T>::kKind, (void*)target, m_pStack && target ? XMLWatch::Watch(target) : 0);
        else
            return MakeHandle(ScriptHandleKind<T>::kKind, (void*)target);
    }

private:
    // The target of a watched handle of that kind while it is alive; the
    // entry forgets a target found destroyed.
    QOV_SCRIPT_INLINE void* ResolveWatched(ScriptHandle h, u32 kind) const
    {
        Handle* entry = m_pStack ? m_pStack->GetTemporaryHandle(h.iValue) : nullptr;
        if (!entry || entry->iKind != kind || !entry->pTarget)
            return nullptr;
        const u64 generation = XMLWatch::GetGeneration();
        if (entry->iResolvedGeneration == generation)
            return entry->pTarget;
        if (!XMLWatch::IsWatched(entry->pTarget, entry->iIdentity))
        {
            entry->pTarget = nullptr;
            return nullptr;
        }
        entry->iResolvedGeneration = generation;
        return entry->pTarget;
    }
    // A new handle on target watched under serial (0 without one).
    ScriptHandle MakeWatched(u32 kind, void* target, u64 serial) const
    {
        ScriptHandle h;
        if (!serial)
            return h;
        const u64 generation = XMLWatch::GetGeneration();
        h.iValue = m_pStack->CreateTemporaryHandle(kind, target, serial);
        if (Handle* entry = m_pStack->GetTemporaryHandle(h.iValue))
            entry->iResolvedGeneration = generation;
        return h;
    }

    bool m_bNative;
    AIStack* m_pStack;
};

// Native forms are called by plug-ins, whose interface carries no context:
// for the length of each plug-in call the calling stack is recorded here,
// and a nested call restores the outer one when it ends.
class ScriptNativeCallScope
{
public:
    explicit ScriptNativeCallScope(AIStack* stack) : m_pPrevious(s_pStack) { s_pStack = stack; }
    ~ScriptNativeCallScope() { s_pStack = m_pPrevious; }
    ScriptNativeCallScope(const ScriptNativeCallScope&) = delete;
    ScriptNativeCallScope& operator=(const ScriptNativeCallScope&) = delete;
    static AIStack* GetStack() { return s_pStack; }

private:
    AIStack* m_pPrevious;
    static AIStack* s_pStack;
};

// AIStack::FromLuaState with the allocator read off the state directly.
QOV_SCRIPT_INLINE ScriptCall ScriptCall::FromLua(lua_State* L)
{
    if (!ScriptLuaStack::IsDirect())
        return ScriptCall(AIStack::FromLuaState(L), false);
    void* data = nullptr;
    if (ScriptLuaStack::GetAllocator(L, &data) != &LUAMemoryWrapper_LuaAlloc || !data)
        return ScriptCall(nullptr, false);
    return ScriptCall(static_cast<AIStack*>(static_cast<LUAMemoryAccount*>(data)->pOwner), false);
}

inline ScriptCall ScriptCall::FromNative()
{
    return ScriptCall(ScriptNativeCallScope::GetStack(), true);
}

namespace ScriptDetail {

// One trait per parameter type. Read decodes the argument at position i
// (advancing i) and returns false when it cannot be used, which fails the
// call; Write encodes an output.
template <typename P, typename = void> struct Param; // input by value

template <> struct Param<f32>
{
    static QOV_SCRIPT_INLINE bool Read(f32& v, ScriptCall&, const ScriptArgs& a, int& i) { return v = a.GetNumber(i++), true; }
    static void Write(const f32&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<u32>
{
    static QOV_SCRIPT_INLINE bool Read(u32& v, ScriptCall&, const ScriptArgs& a, int& i) { return v = a.GetUnsigned(i++), true; }
    static void Write(const u32&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<bool>
{
    static QOV_SCRIPT_INLINE bool Read(bool& v, ScriptCall&, const ScriptArgs& a, int& i) { return v = a.GetBoolean(i++), true; }
    static void Write(const bool&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<const char*>
{
    static QOV_SCRIPT_INLINE bool Read(const char*& v, ScriptCall&, const ScriptArgs& a, int& i) { return v = a.GetString(i++), true; }
    static void Write(const char* const&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptText>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptText& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        v = a.GetText(i++);
        return true;
    }
    static void Write(const ScriptText&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<String>
{
    static QOV_SCRIPT_INLINE bool Read(String& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        u32 n = 0;
        const char* t = a.GetString(i++, &n);
        v.Empty();
        if (t)
            v.AddData(n, t);
        return true;
    }
    static void Write(const String&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<ScriptHandle>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHandle& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        v.iValue = a.GetHandle(i++);
        return true;
    }
    static void Write(const ScriptHandle&, ScriptCall&, ScriptResults&) {}
};
// A handle resolved to its target: anything that does not resolve fails.
template <typename T> struct Param<T*, std::void_t<decltype(ScriptHandleKind<T>::kKind)>>
{
    static QOV_SCRIPT_INLINE bool Read(T*& v, ScriptCall& call, const ScriptArgs& a, int& i)
    {
        v = call.Resolve<T>(ScriptHandle{a.GetHandle(i++)});
        return v != nullptr;
    }
    static void Write(T* const&, ScriptCall&, ScriptResults&) {}
};
template <typename T> struct Param<ScriptMaybe<T>>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptMaybe<T>& v, ScriptCall& call, const ScriptArgs& a, int& i)
    {
        const int at = i++;
        if (a.GetKind(at) == kScriptArgumentNil)
        {
            v.pTarget = nullptr;
            return true;
        }
        v.pTarget = call.Resolve<T>(ScriptHandle{a.GetHandle(at)});
        return v.pTarget != nullptr;
    }
    static void Write(const ScriptMaybe<T>&, ScriptCall&, ScriptResults&) {}
};
template <> struct Param<const ScriptArgs&>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptArgs& v, ScriptCall&, const ScriptArgs& a, int& i)
    {
        v = a.Tail(i);
        i = a.GetCount();
        return true;
    }
    static void Write(const ScriptArgs&, ScriptCall&, ScriptResults&) {}
};
// Outputs.
template <> struct Param<f32&>
{
    static QOV_SCRIPT_INLINE bool Read(f32& v, ScriptCall&, const ScriptArgs&, int&) { return v = 0.0f, true; }
    static void Write(const f32& v, ScriptCall&, ScriptResults& r) { r.PushNumber(v); }
};
template <> struct Param<bool&>
{
    static QOV_SCRIPT_INLINE bool Read(bool& v, ScriptCall&, const ScriptArgs&, int&) { return v = false, true; }
    static void Write(const bool& v, ScriptCall&, ScriptResults& r) { r.PushBoolean(v); }
};
template <> struct Param<String&>
{
    static QOV_SCRIPT_INLINE bool Read(String&, ScriptCall&, const ScriptArgs&, int&) { return true; }
    static void Write(const String& v, ScriptCall&, ScriptResults& r) { r.PushString(v.CStr(), v.GetTextLength()); }
};
template <> struct Param<ScriptHandle&>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptHandle&, ScriptCall&, const ScriptArgs&, int&) { return true; }
    static void Write(const ScriptHandle& v, ScriptCall&, ScriptResults& r) { r.PushHandle(v.iValue); }
};
// A target handed out as a new handle of its kind (nil for null).
template <typename T> struct Param<T*&, std::void_t<decltype(ScriptHandleKind<T>::kKind)>>
{
    static QOV_SCRIPT_INLINE bool Read(T*& v, ScriptCall&, const ScriptArgs&, int&) { return v = nullptr, true; }
    static void Write(T* const& v, ScriptCall& call, ScriptResults& r) { r.PushHandle(call.MakeHandle<T>(v).iValue); }
};
template <> struct Param<ScriptValue&>
{
    static QOV_SCRIPT_INLINE bool Read(ScriptValue&, ScriptCall&, const ScriptArgs&, int&) { return true; }
    static void Write(const ScriptValue& v, ScriptCall&, ScriptResults& r) { r.PushValue(v); }
};

template <typename P> using Storage = std::remove_const_t<std::remove_reference_t<P>>;

template <typename R, typename... P, size_t... I>
int Invoke(R (*body)(ScriptCall&, P...), ScriptCall& call, const ScriptArgs& args, ScriptResults& out,
           const char* failure, std::index_sequence<I...>)
{
    static_assert(std::is_same<R, bool>::value || std::is_void<R>::value, "a body returns bool or nothing");
    std::tuple<Storage<P>...> values;
    int index = 0;
    bool ok = true;
    (void)index;
    ((ok = ok && Param<P>::Read(std::get<I>(values), call, args, index)), ...);
    if (ok)
    {
        if constexpr (std::is_same<R, bool>::value)
            ok = body(call, std::get<I>(values)...);
        else
            body(call, std::get<I>(values)...);
    }
    if (ok)
        (Param<P>::Write(std::get<I>(values), call, out), ...);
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
    ScriptCall call = ScriptCall::FromLua(L);
    const ScriptArgs args = ScriptArgs::FromLua(L);
    ScriptResults out(L);
    return ScriptDetail::Run(Body, call, args, out, failure);
}

template <auto Body>
int ScriptNativeForm(int argc, const QovX::AIVariable* args, QovX::AIVariable* results, const char* failure)
{
    ScriptCall call = ScriptCall::FromNative();
    const ScriptArgs in = ScriptArgs::FromNative(argc, args);
    ScriptResults out(results);
    return ScriptDetail::Run(Body, call, in, out, failure);
}

} // namespace EngineCore
} // namespace Halvane

// Row flags besides ScriptAPIFunction's (never stored in a row): the row has
// no native form; the row's native form is kept from plug-ins (no key).
#define QOV_SCRIPT_LUA_ONLY 0x100
#define QOV_SCRIPT_NOT_HANDED 0x200
// The key column of a row that has none (with one of the two flags above).
#define SCRIPT_NO_KEY 0u
