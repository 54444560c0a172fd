#include "EngineCore/HighLevel/AI/Private/ScriptErrorPosition.h"

#include <lua.hpp>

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

// The chunk text of a chunk's source: its identifier built in a buffer of
// 255 characters ("name" for "=name", the file name for "@name", shortened
// at its front; [string "text"] otherwise, the text up to its first line
// feed, shortened at its end), without its first nine characters (the
// opening of the string form). Empty for an identifier shorter than that.
String ChunkText(const char* source)
{
    const size_t kBuffer = 255;
    char id[kBuffer] = "";
    if (*source == '=')
    {
        std::strncpy(id, source + 1, kBuffer - 1);
        id[kBuffer - 1] = 0;
    }
    else if (*source == '@')
    {
        const char* name = source + 1;
        const size_t room = kBuffer - sizeof(" `...' ");
        const size_t length = std::strlen(name);
        if (length > room)
        {
            std::strcat(id, "...");
            name += length - room;
        }
        std::strcat(id, name);
    }
    else
    {
        const size_t room = kBuffer - sizeof(" [string \"...\"] ");
        size_t length = std::strcspn(source, "\n");
        if (length > room)
            length = room;
        std::strcpy(id, "[string \"");
        std::strncat(id, source, length);
        if (source[length])
            std::strcat(id, "...");
        std::strcat(id, "\"]");
    }
    String text;
    const size_t n = std::strlen(id);
    if (n > 9)
        text.AddData((u32)(n - 9), id + 9);
    return text;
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
    if (!raiser.source)
        return 1;
    // Lua wrote its own prefix ("<short source>:<line>: ") in front of the
    // error text; the engine's takes its place.
    const char* message = lua_tostring(L, 1);
    String own;
    own.Format("%s:%d: ", raiser.short_src, raiser.currentline);
    if (std::strncmp(message, own.CStr(), own.GetTextLength()) != 0)
        return 1;
    const char* text = message + own.GetTextLength();
    const String name = ChunkText(raiser.source);
    const String rewritten = Format(name.CStr(), raiser.currentline, text);
    lua_pushlstring(L, rewritten.CStr(), rewritten.GetTextLength());
    return 1;
}

} // namespace EngineCore
} // namespace Halvane
