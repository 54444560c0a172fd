#include "EngineCore/HighLevel/AI/Private/ScriptErrorPosition.h"

#include <lua.hpp>

#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

String Cut(const char* text)
{
    String s;
    const char* q = std::strchr(text, '"');
    s.AddData(q ? (u32)(q - text) : (u32)std::strlen(text), text);
    return s;
}

} // namespace

String ScriptErrorPosition::Format(const char* chunkName, int line, const char* error)
{
    const char* chunk = chunkName ? chunkName : "";
    const char* message = error ? error : "";
    static const struct
    {
        const char* pTag;
        const char* pForm;
    } kForms[3] = {{"_Function", "[Function] %s.%s (line %d): %s"},
                   {"_Handler", "[Handler] %s.%s (line %d): %s"},
                   {"_State", "[State] %s.%s (line %d): %s"}};
    String out;
    for (const auto& form : kForms)
    {
        const char* tag = std::strstr(chunk, form.pTag);
        if (!tag)
            continue;
        String model;
        model.AddData((u32)(tag - chunk), chunk);
        const size_t skip = std::strlen(form.pTag) + 1;
        const char* name = std::strlen(tag) >= skip ? tag + skip : tag + std::strlen(tag);
        out.Format(form.pForm, model.CStr(), Cut(name).CStr(), line, message);
        return out;
    }
    out.Format("%s (Line %d): %s", Cut(chunk).CStr(), line, message);
    return out;
}

int ScriptErrorPosition::MessageHandler(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return 1;
    const char* message = lua_tostring(L, 1);
    static const char kOpen[] = "[string \"";
    if (std::strncmp(message, kOpen, sizeof(kOpen) - 1) != 0)
        return 1;
    const char* nameStart = message + sizeof(kOpen) - 1;
    const char* nameEnd = std::strstr(nameStart, "\"]:");
    if (!nameEnd)
        return 1;
    char* after = nullptr;
    const long line = std::strtol(nameEnd + 3, &after, 10);
    if (after == nameEnd + 3 || *after != ':')
        return 1;
    const char* text = after + 1;
    if (*text == ' ')
        ++text;
    String name;
    name.AddData((u32)(nameEnd - nameStart), nameStart);
    // Lua shortens long chunk names: take the whole one from the function
    // that raised the error when it can be found.
    if (name.EndsBy(String("...")))
    {
        lua_Debug ar;
        for (int level = 1; lua_getstack(L, level, &ar); ++level)
        {
            if (!lua_getinfo(L, "Sl", &ar) || !ar.source || ar.currentline != (int)line)
                continue;
            if (ar.source[0] != '=' && ar.source[0] != '@')
            {
                name = Cut(ar.source);
                break;
            }
        }
    }
    const String rewritten = Format(name.CStr(), (int)line, text);
    lua_pushlstring(L, rewritten.CStr(), rewritten.GetTextLength());
    return 1;
}

} // namespace EngineCore
} // namespace Halvane
