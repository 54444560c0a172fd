// Texts handed to the xml package's scripts and read back from them as Lua
// arrays, and the texts of the backslash round trips: backslashes where the
// parser's escape character could hide a delimiter, at the end (alone, after
// a path, doubled and tripled), before the characters that open or close
// markup, and beside references.
#pragma once

#include <lua.hpp>

#include <iterator>
#include <string>
#include <vector>

namespace XMLTexts {

const char* const kBackslashTexts[] = {
    "end\\",    "C:\\dir\\", "\\",         "a\\\\",      "a\\\\\\",  "\\\\\\\\", "a\\<b",
    "a\\\"b",   "a\\&b",     "a\\&amp;b",  "&amp;",      "x\\<",     "x\\\"",    "x\\&",
    "\\&amp;\\", "a\\>b\\'c", "&#92;\\",   "\\ mid \\ ", "q\\\\<\\",
};

// Global name becomes a Lua array of texts.
inline void SetTexts(lua_State* L, const char* name, const std::vector<std::string>& texts)
{
    lua_newtable(L);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        lua_pushlstring(L, texts[i].data(), texts[i].size());
        lua_rawseti(L, -2, (int)i + 1);
    }
    lua_setglobal(L, name);
}

inline std::vector<std::string> BackslashTexts()
{
    return std::vector<std::string>(std::begin(kBackslashTexts), std::end(kBackslashTexts));
}

// The strings of global array name (an entry that is not one reads "<?>").
inline std::vector<std::string> GetTexts(lua_State* L, const char* name)
{
    std::vector<std::string> texts;
    lua_getglobal(L, name);
    if (lua_istable(L, -1))
        for (int i = 1;; ++i)
        {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1))
            {
                lua_pop(L, 1);
                break;
            }
            size_t n = 0;
            const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
            texts.push_back(s ? std::string(s, n) : std::string("<?>"));
            lua_pop(L, 1);
        }
    lua_pop(L, 1);
    return texts;
}

} // namespace XMLTexts
