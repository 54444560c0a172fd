#include "EngineCore/HighLevel/XML/XMLText.h"

#include "EngineCore/LowLevel/Core/String.h"

#include <cctype>
#include <cstring>

namespace Halvane {
namespace EngineCore {

const char* _tcsskip(const char* text)
{
    if (!text)
        return nullptr;
    while (*text && std::isspace((unsigned char)*text))
        ++text;
    return text;
}

const char* _tcsepbrk(const char* text, const char* set, char e)
{
    if (!text)
        return nullptr;
    if (!set)
        return text + std::strlen(text);
    const char* p = text;
    while (*p)
    {
        if (e && *p == e)
        {
            ++p;
            if (!*p)
                break;
        }
        if (std::strchr(set, *p))
            return p;
        ++p;
    }
    return p;
}

// tolower, without the library call for ASCII characters that have no case
// (in every locale they stay as they are).
static inline int FoldCase(unsigned char c)
{
    if (c < 0x80 && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        return c;
    return std::tolower(c);
}

int _tcsenicmp(const char* a, const char* b, u32 n, char e)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (u32 i = 0; i < n; ++i)
    {
        if (e && *a == e)
            ++a;
        const signed char ca = (signed char)FoldCase((unsigned char)*a);
        const signed char cb = (signed char)FoldCase((unsigned char)*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
        ++a;
        ++b;
    }
    return 0;
}

const char* _tcsenistr(const char* text, const char* sub, u32 n, char e)
{
    if (!text)
        return nullptr;
    if (!sub)
        return text + std::strlen(text);
    const int first = std::tolower((unsigned char)sub[0]);
    // A first character without case: the candidates (it, or the escape
    // character) are found with the library's search.
    const bool plain = n > 0 && first == std::toupper((unsigned char)sub[0]) && first != 0;
    const char set[3] = {(char)first, e, 0};
    const char* p = text;
    // The character after an unescaped e is escaped: it may start a match
    // and is no escape itself.
    bool escaped = false;
    while (*p)
    {
        if (plain && !escaped)
        {
            p += std::strcspn(p, set);
            if (!*p)
                return p;
        }
        if (e && *p == e && !escaped)
        {
            escaped = true;
            ++p;
            continue;
        }
        // An escaped e is plain text (the comparison would pass over it).
        const bool escapedEscape = escaped && e && *p == e;
        escaped = false;
        if (escapedEscape)
        {
            ++p;
            continue;
        }
        // A plain search stops only at the first character (or e, above); a
        // second character that differs (and is no escape) rules it out
        // without the full comparison.
        if (plain && n >= 2 && (!e || p[1] != e) && FoldCase((unsigned char)p[1]) != FoldCase((unsigned char)sub[1]))
        {
            ++p;
            continue;
        }
        if ((n == 0 || std::tolower((unsigned char)*p) == first) && _tcsenicmp(p, sub, n, e) == 0)
            return p;
        ++p;
    }
    return p;
}

const char* _tcseistr(const char* text, const char* sub, char e)
{
    return _tcsenistr(text, sub, sub ? (u32)std::strlen(sub) : 0, e);
}

u32 _tcselen(char e, const char* begin, const char* end)
{
    if (!begin || !end)
        return 0;
    u32 n = 0;
    const char* p = begin;
    while (p < end)
    {
        if (e && *p == e)
        {
            ++p;
            if (p >= end)
                break;
        }
        ++n;
        ++p;
    }
    return n;
}

char* _tcsecpy(char* target, char e, const char* begin, const char* end)
{
    if (!target)
        return nullptr;
    if (!begin || !end)
        return target;
    char* out = target;
    const char* p = begin;
    while (p < end)
    {
        if (e && *p == e)
        {
            ++p;
            if (p >= end)
                break;
        }
        *out++ = *p++;
    }
    *out = 0;
    return target;
}

void _SetString(const char* begin, const char* end, String* out, bool trim)
{
    if (!out)
        return;
    out->Empty();
    if (_TrimText(&begin, &end, trim))
        out->AddData((u32)(end - begin), begin);
}

} // namespace EngineCore
} // namespace Halvane
