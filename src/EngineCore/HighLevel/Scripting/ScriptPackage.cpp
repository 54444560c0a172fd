#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIStack.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

#define QOV_SCRIPT_PACKAGE(name) ScriptAPIPackage* AIScriptAPI_GetPackage_##name();
#include "EngineCore/HighLevel/Scripting/ScriptPackages.inc"
#undef QOV_SCRIPT_PACKAGE

AIScriptAPI::AIScriptAPI()
{
#define QOV_SCRIPT_PACKAGE(name) RegisterPackage(AIScriptAPI_GetPackage_##name());
#include "EngineCore/HighLevel/Scripting/ScriptPackages.inc"
#undef QOV_SCRIPT_PACKAGE
}

const ScriptAPIPackage* ScriptAPI::FindPackage(const char* name) const
{
    if (!name)
        return nullptr;
    for (u32 i = 0; i < m_aPackages.GetCount(); ++i)
        if (m_aPackages[i] && std::strcmp(m_aPackages[i]->GetName(), name) == 0)
            return m_aPackages[i];
    return nullptr;
}

ScriptArgumentKind __AI_API_ARGUMENT_GET_TYPE(lua_State* L, int index)
{
    return ScriptArgumentKindOfLuaType(lua_type(L, index));
}

ScriptArgumentKind __AI_API_ARGUMENT_GET_TYPE(const QovX::AIVariable* args, u32 index)
{
    if (!args || index == 0)
        return kScriptArgumentOther;
    switch (args[index - 1].GetType())
    {
    case QovX::AIVariable::eTypeNil: return kScriptArgumentNil;
    case QovX::AIVariable::eTypeNumber: return kScriptArgumentNumber;
    case QovX::AIVariable::eTypeString: return kScriptArgumentString;
    case QovX::AIVariable::eTypeBoolean: return kScriptArgumentBoolean;
    case QovX::AIVariable::eTypeHandle: return kScriptArgumentHandle;
    default: return kScriptArgumentOther;
    }
}

String AIScriptAPICompleteResourceName(const String& name)
{
    return name.IsEmpty() ? name : AIScriptAPIBuildFullResourceName(name);
}

String AIScriptAPIBuildFullResourceName(const String& name)
{
    AIInstance* instance = AIInstance::GetRunningInstance();
    AIModel* model = instance ? instance->GetModel() : nullptr;
    if (!model || model->GetNamespaceCount() == 0)
        return name;
    String full;
    for (u32 i = 0; i < model->GetNamespaceCount(); ++i)
    {
        full += model->GetNamespaceAt(i);
        full += "/";
    }
    full += name;
    return full;
}

// --- ScriptArgs ------------------------------------------------------------------
// A plug-in's argument array ends at its count: an argument past it reads
// as nil (Native answers null) rather than from memory past the array.

ScriptArgumentKind ScriptArgs::GetNativeKind(int i) const
{
    const QovX::AIVariable* v = Native(i);
    if (!v)
        return kScriptArgumentNil;
    return __AI_API_ARGUMENT_GET_TYPE(v, 1);
}

bool ScriptArgs::IsNativeNumberLike(int i) const
{
    const QovX::AIVariable* v = Native(i);
    if (!v)
        return false;
    if (v->GetType() == QovX::AIVariable::eTypeNumber)
        return true;
    if (v->GetType() != QovX::AIVariable::eTypeString)
        return false;
    const char* t = v->GetStringValue();
    float f;
    return t && String(t).IsFloat(&f);
}

bool ScriptArgs::IsNativeStringLike(int i) const
{
    const QovX::AIVariable* v = Native(i);
    return v && (v->GetType() == QovX::AIVariable::eTypeNumber || v->GetType() == QovX::AIVariable::eTypeString);
}

f32 ScriptArgs::GetNativeNumber(int i) const
{
    const QovX::AIVariable* v = Native(i);
    return v ? v->GetNumberValue() : 0.0f;
}

const char* ScriptArgs::GetString(int i, u32* length) const
{
    const char* text = nullptr;
    size_t n = 0;
    if (m_pLua)
    {
        if (i >= 0 && i < GetCount())
        {
            const int index = LuaIndex(i);
            // A number reads as the native form's text of it (the float's
            // "%g"), not as Lua's own: the slot takes that text instead, as
            // lua_tolstring would turn it into Lua's.
            if (lua_type(m_pLua, index) == LUA_TNUMBER && lua_checkstack(m_pLua, 1))
            {
                QovX::AIVariable number;
                number.SetNumberValue((float)lua_tonumber(m_pLua, index));
                lua_pushstring(m_pLua, number.GetStringValue());
                lua_replace(m_pLua, index);
            }
            text = lua_tolstring(m_pLua, index, &n);
        }
    }
    else if (const QovX::AIVariable* v = Native(i))
    {
        // Measured only when asked: a body may need no more than a few bytes.
        text = v->GetStringValue();
        n = text && length ? std::strlen(text) : 0;
    }
    if (length)
        *length = (u32)(n > 0xFFFFFFF0u ? 0xFFFFFFF0u : n);
    return text;
}

namespace {
// Registry key of the state's table of recently measured long texts: slots
// 2k+1 and 2k+2 hold a string (kept alive there, so that the same string is
// the same text) and its length up to its first zero; slot 2*kMeasuredSlots+1
// the next slot to reuse. Several slots let texts walked side by side each be
// measured once. A slot holds its string's bytes alive however large it is,
// so the slots are few and reused in turn: a text the game dropped is freed
// once kMeasuredSlots other long texts have been measured.
char kMeasuredTexts;
const int kMeasuredSlots = 4;
// Shorter texts are measured at each call: cheaper than the registry.
const u32 kMeasureOnce = 256;
} // namespace

ScriptText ScriptArgs::GetText(int i) const
{
    ScriptText t;
    if (!m_pLua)
    {
        // A native caller's bare text has no object to key a length on.
        t.pText = GetString(i);
        t.bKnown = false;
        return t;
    }
    u32 n = 0;
    const char* text = GetString(i, &n);
    t.pText = text;
    u32& length = t.iLength;
    if (!text)
        return t;
    if (n < kMeasureOnce || !lua_checkstack(m_pLua, 3))
    {
        length = (u32)strnlen(text, n);
        return t;
    }
    lua_State* L = m_pLua;
    const int index = LuaIndex(i);
    lua_pushlightuserdata(L, &kMeasuredTexts);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_createtable(L, 2 * kMeasuredSlots + 1, 0);
        lua_pushlightuserdata(L, &kMeasuredTexts);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    const int table = lua_gettop(L);
    // Lua interns its strings, so a raw equality is one pointer comparison.
    for (int slot = 0; slot < kMeasuredSlots; ++slot)
    {
        lua_rawgeti(L, table, 2 * slot + 1);
        const bool known = lua_rawequal(L, -1, index) != 0;
        lua_pop(L, 1);
        if (known)
        {
            lua_rawgeti(L, table, 2 * slot + 2);
            length = (u32)lua_tonumber(L, -1);
            lua_pop(L, 2);
            return t;
        }
    }
    const void* zero = std::memchr(text, 0, n);
    length = zero ? (u32)(static_cast<const char*>(zero) - text) : n;
    lua_rawgeti(L, table, 2 * kMeasuredSlots + 1);
    const int slot = (int)lua_tonumber(L, -1) % kMeasuredSlots;
    lua_pop(L, 1);
    lua_pushvalue(L, index);
    lua_rawseti(L, table, 2 * slot + 1);
    lua_pushnumber(L, (lua_Number)length);
    lua_rawseti(L, table, 2 * slot + 2);
    lua_pushnumber(L, (lua_Number)(slot + 1));
    lua_rawseti(L, table, 2 * kMeasuredSlots + 1);
    lua_pop(L, 1);
    return t;
}

bool ScriptArgs::GetNativeBoolean(int i) const
{
    const QovX::AIVariable* v = Native(i);
    return v && v->GetBooleanValue();
}

uint64_t ScriptArgs::GetNativeHandleBits(int i) const
{
    const QovX::AIVariable* v = Native(i);
    return v ? v->GetHandleValue() : 0;
}

// --- ScriptResults -------------------------------------------------------------

void ScriptResults::PushNil()
{
    if (m_pLua)
    {
        lua_pushnil(m_pLua);
        ++m_iCount;
    }
    else if (m_pNative)
        Next()->SetNil();
}

void ScriptResults::PushNumber(f32 v)
{
    if (m_pLua)
    {
        lua_pushnumber(m_pLua, (lua_Number)v);
        ++m_iCount;
    }
    else if (m_pNative)
        Next()->SetNumberValue(v);
}

void ScriptResults::PushBoolean(bool b)
{
    if (m_pLua)
    {
        lua_pushboolean(m_pLua, b ? 1 : 0);
        ++m_iCount;
    }
    else if (m_pNative)
        Next()->SetBooleanValue(b);
}

void ScriptResults::PushHandle(uint64_t h)
{
    if (h == 0)
    {
        PushNil();
        return;
    }
    if (m_pLua)
    {
        lua_pushlightuserdata(m_pLua, (void*)(uintptr_t)h);
        ++m_iCount;
    }
    else if (m_pNative)
        Next()->SetHandleValue(h);
}

void ScriptResults::PushString(const char* text, u32 length)
{
    if (m_pLua)
    {
        lua_pushlstring(m_pLua, text ? text : "", text ? length : 0);
        ++m_iCount;
    }
    else if (m_pNative)
    {
        const char* copy = QovX::AIVariable::GetStringPoolBufferAndCopy(length + 1, text ? text : "");
        Next()->SetStringValue(copy ? copy : "");
    }
}

void ScriptResults::PushString(const char* text)
{
    PushString(text, text ? (u32)std::strlen(text) : 0);
}

void ScriptResults::PushValue(const ScriptValue& v)
{
    switch (v.eType)
    {
    case ScriptValue::kNumber: PushNumber(v.fNumber); break;
    case ScriptValue::kString: PushString(v.pText, v.iTextLength); break;
    case ScriptValue::kBoolean: PushBoolean(v.bBoolean); break;
    case ScriptValue::kHandle: PushHandle(v.iHandle); break;
    default: PushNil(); break;
    }
}

void ScriptResults::PushFailure(const char* failure)
{
    if (!failure)
        return;
    const char* p = failure;
    while (*p)
    {
        while (*p == ' ' || *p == ',')
            ++p;
        if (!*p)
            break;
        const char* end = p;
        if (*p == '\'')
        {
            end = std::strchr(p + 1, '\'');
            if (!end)
                end = p + std::strlen(p);
            PushString(p + 1, (u32)(end - p - 1));
            p = *end ? end + 1 : end;
            continue;
        }
        while (*end && *end != ',')
            ++end;
        const size_t n = (size_t)(end - p);
        if (n == 4 && std::strncmp(p, "true", 4) == 0)
            PushBoolean(true);
        else if (n == 5 && std::strncmp(p, "false", 5) == 0)
            PushBoolean(false);
        else if (n == 3 && std::strncmp(p, "nil", 3) == 0)
            PushNil();
        else
            PushNumber(std::strtof(p, nullptr));
        p = end;
    }
}

// --- ScriptCall ----------------------------------------------------------------

AIStack* ScriptNativeCallScope::s_pStack = nullptr;

Game* ScriptCall::GetGame() const
{
    return m_pStack ? m_pStack->GetGame() : nullptr;
}

} // namespace EngineCore
} // namespace Halvane
