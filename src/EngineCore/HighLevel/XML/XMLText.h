// Escape-aware text routines of the XML parser. The escape character e
// (0 = none) hides the character that follows it from the searches. Every
// routine stops at the terminating zero and never reads past it: an escape
// character right before the zero escapes nothing.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

class String;

// First character that is not white space (isspace in the C locale).
const char* _tcsskip(const char* text);
// First c; an unescaped e and the character after it are passed over together.
// The terminating zero when there is no such c; null for a null text.
inline const char* _tcsechr(const char* text, char c, char e)
{
    if (!text)
        return nullptr;
    if (!e && c)
    {
        // Nothing is escaped: the library's search (the zero when no c).
        const char* found = std::strchr(text, c);
        return found ? found : text + std::strlen(text);
    }
    const char* p = text;
    while (*p)
    {
        if (e && *p == e)
        {
            ++p;
            if (*p)
                ++p;
            continue;
        }
        if (*p == c)
            return p;
        ++p;
    }
    return p;
}
// First character of set; an unescaped e is passed over and the character
// after it is tested normally.
const char* _tcsepbrk(const char* text, const char* set, char e);
// Compares n characters case-insensitively, passing over unescaped e in a.
// 0 when they match, otherwise -1 or 1 by the signed values at the first
// difference. Stops early when both texts end together.
int _tcsenicmp(const char* a, const char* b, u32 n, char e);
// First position where _tcsenicmp(position, sub, n, e) is 0; no match starts
// at an unescaped e (nor at the character it escapes).
const char* _tcsenistr(const char* text, const char* sub, u32 n, char e);
// _tcsenistr over the whole of sub.
const char* _tcseistr(const char* text, const char* sub, char e);
// Characters of [begin, end) not counting an unescaped e; 0 without an end.
u32 _tcselen(char e, const char* begin, const char* end);
// Copies [begin, end) to target without the unescaped e characters and
// terminates it (target needs _tcselen + 1 bytes); copies nothing without an
// end. Returns target.
char* _tcsecpy(char* target, char e, const char* begin, const char* end);
// Narrows [*begin, *end) as _SetString keeps it; false when nothing is kept
// (empty, only spaces, or too long for a String).
inline bool _TrimText(const char** begin, const char** end, bool trim)
{
    const char* b = *begin;
    const char* e = *end;
    if (!b || !e || e <= b)
        return false;
    // Tabs, carriage returns and line feeds, and spaces when trimming.
    auto lineSpace = [trim](char c) { return c == '\t' || c == '\r' || c == '\n' || (trim && c == ' '); };
    while (b < e && lineSpace(*b))
        ++b;
    while (e > b && lineSpace(e[-1]))
        --e;
    const char* p = b;
    while (p < e && *p == ' ')
        ++p;
    if (p == e || (u64)(e - b) >= 0xFFFFFFFFull)
        return false;
    *begin = b;
    *end = e;
    return true;
}
// out = [begin, end) without leading and trailing tabs, carriage returns and
// line feeds; a result of spaces only becomes empty; trim also removes
// leading and trailing spaces. Empty when end <= begin.
void _SetString(const char* begin, const char* end, String* out, bool trim);

} // namespace EngineCore
} // namespace Halvane
