/*
 * Reads one line of HUD command text from left to right and reports what it finds to a sink,
 * keeping a single position that ParseInt and ParseChar move only when they match. The command
 * header decides whether the sink sees anything. After it, each argument is cut out by its stated
 * length, converted by its kind and handed over before the position jumps past it. For example,
 * <3><1,3>0.5<3,1>1 gives Begin(3), Number(0.5), Boolean(true) and End.
 */
#include "EngineCore/HighLevel/HUD/HUDTemplateCommandLine.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// "%d" at pos within n characters: blanks, an optional sign, digits
// (clamped to 32 bits). pos moves past it when it matches.
bool ParseInt(const char* s, u32 n, u32& pos, i32& out)
{
    u32 p = pos;
    while (p < n && std::isspace((unsigned char)s[p]))
        ++p;
    bool negative = false;
    if (p < n && (s[p] == '+' || s[p] == '-'))
        negative = s[p++] == '-';
    if (p >= n || !std::isdigit((unsigned char)s[p]))
        return false;
    i64 v = 0;
    while (p < n && std::isdigit((unsigned char)s[p]))
    {
        // Digits stop being added once v reaches 2^31, so a long run cannot overflow the 64 bits,
        // yet the rest is still consumed: 99999999999 stops at 9999999999 and comes out as
        // 0x7FFFFFFF.
        if (v < 0x80000000LL)
            v = v * 10 + (s[p] - '0');
        ++p;
    }
    if (negative)
        v = -v;
    out = v > 0x7FFFFFFFLL ? 0x7FFFFFFF : (v < -0x80000000LL ? (i32)0x80000000u : (i32)v);
    pos = p;
    return true;
}

bool ParseChar(const char* s, u32 n, u32& pos, char c)
{
    if (pos >= n || s[pos] != c)
        return false;
    ++pos;
    return true;
}

i32 IntOf(const char* s, u32 n)
{
    u32 p = 0;
    i32 v = 0;
    return ParseInt(s, n, p, v) ? v : 0;
}

f32 FloatOf(const char* s, u32 n)
{
    // A copy ends the text where the value ends.
    String copy;
    copy.AddData(n, s);
    char* end = nullptr;
    const f32 v = std::strtof(copy.CStr(), &end);
    return end == copy.CStr() ? 0.0f : v;
}

} // namespace

bool HUDTemplateCommandLine::Parse(const String& line, Sink& sink)
{
    const char* s = line.CStr();
    const u32 n = (u32)strnlen(s, line.GetTextLength());
    u32 pos = 0;
    i32 command = 0;
    if (!ParseChar(s, n, pos, '<') || !ParseInt(s, n, pos, command) || !ParseChar(s, n, pos, '>'))
        return false;
    sink.Begin((u32)command);
    while (pos < n)
    {
        i32 kind = 0, length = 0;
        if (!ParseChar(s, n, pos, '<') || !ParseInt(s, n, pos, kind) || !ParseChar(s, n, pos, ',') ||
            !ParseInt(s, n, pos, length) || !ParseChar(s, n, pos, '>') || length < 0)
            break;
        // pos never exceeds n here, so the subtraction cannot wrap: with 4 characters left, a
        // length of 10 takes 4.
        const u32 take = (u32)length < n - pos ? (u32)length : n - pos;
        const char* value = s + pos;
        switch (kind)
        {
        case 1:
        case 7: sink.Number(FloatOf(value, take)); break;
        case 2:
        {
            String text;
            // The cut shortens only what the sink gets; pos still moves by the whole take, so the
            // next header is found.
            text.AddData(take < kMaxText ? take : kMaxText, value);
            sink.Text(text.CStr());
            break;
        }
        case 3: sink.Boolean(IntOf(value, take) != 0); break;
        case 4:
        case 5:
        case 6:
        {
            String name;
            name.AddData(take, value);
            if (kind == 4)
                sink.Element(name);
            else if (kind == 5)
                sink.Timer(name);
            else
                sink.Action(name);
            break;
        }
        case 8: sink.RuntimeValue(IntOf(value, take)); break;
        default: break; // a kind of no meaning: its text is skipped
        }
        pos += take;
    }
    sink.End();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
