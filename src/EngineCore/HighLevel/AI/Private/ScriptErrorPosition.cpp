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
    // Only an error the Lua code itself raised (level 1, the function that
    // was running, is a Lua function) takes the engine's prefix. One raised
    // by a C function (error, a library function's luaL_error) keeps its
    // text, Lua's own position included.
    lua_Debug raiser;
    if (!lua_getstack(L, 1, &raiser) || !lua_getinfo(L, "Sl", &raiser) || std::strcmp(raiser.what, "C") == 0)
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
    // that raised the error.
    if (name.EndsBy(String("...")) && raiser.source && raiser.source[0] != '=' && raiser.source[0] != '@')
        name = Cut(raiser.source);
    const String rewritten = Format(name.CStr(), (int)line, text);
    lua_pushlstring(L, rewritten.CStr(), rewritten.GetTextLength());
    return 1;
}

} // namespace EngineCore
} // namespace Halvane
