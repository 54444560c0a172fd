// The "string" package. The package's own functions see a text up to its
// first zero byte (an absent text, that is anything but a string or a
// number, reads as ""), count positions from 0 and never raise Lua errors.
// The hidden rows and the Lua form of format call the Lua string library's
// own C functions: Lua states of the engine never open the library as the
// global "string", so its functions are taken once from a scratch state
// and called directly from these rows.
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/ScriptAPI/Application/ScriptValueRules.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Md5.h"
#include "EngineCore/LowLevel/Core/Sha1.h"

#include <lua.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// --- The Lua string library's functions ---------------------------------------------

enum LibraryFunction
{
    kLibraryLen,
    kLibrarySub,
    kLibraryChar,
    kLibraryRep,
    kLibraryByte,
    kLibraryDump,
    kLibraryFind,
    kLibraryGfind,
    kLibraryGsub,
    kLibraryFormat,
    kLibraryCount
};

const char* const kLibraryNames[kLibraryCount] = {"len", "sub", "char", "rep", "byte",
                                                  "dump", "find", "gfind", "gsub", "format"};

struct StringLibrary
{
    lua_CFunction aFunctions[kLibraryCount] = {};
};

// Opens the library in a state of its own and keeps its C functions, which
// work in any state. "gfind" is the old name of "gmatch": taken from there
// when the library was built without the old name.
StringLibrary LoadStringLibrary()
{
    StringLibrary library;
    lua_State* L = luaL_newstate();
    if (!L)
        return library;
    lua_pushcfunction(L, luaopen_string);
    if (lua_pcall(L, 0, 1, 0) == 0 && lua_istable(L, -1))
    {
        for (int i = 0; i < kLibraryCount; ++i)
        {
            lua_getfield(L, -1, kLibraryNames[i]);
            if (lua_isnil(L, -1) && i == kLibraryGfind)
            {
                lua_pop(L, 1);
                lua_getfield(L, -1, "gmatch");
            }
            library.aFunctions[i] = lua_tocfunction(L, -1);
            lua_pop(L, 1);
        }
    }
    lua_close(L);
    return library;
}

int CallLibrary(lua_State* L, LibraryFunction f)
{
    static const StringLibrary library = LoadStringLibrary();
    const lua_CFunction function = library.aFunctions[f];
    if (!function)
        return 0;
    return function(L);
}

// --- Helpers of the package's own functions -----------------------------------------

// The text's bytes up to its first zero; absent texts are "".
String Text(const char* text)
{
    return String(text ? text : "");
}

u32 Length(const char* text)
{
    return text ? (u32)std::strlen(text) : 0;
}

// Truncation toward zero into a signed 32-bit integer (NaN gives 0, values
// beyond the range saturate).
i32 SignedInteger(f32 v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0f)
        return 2147483647;
    if (v <= -2147483648.0f)
        return (i32)0x80000000u;
    return (i32)v;
}

u32 UnsignedInteger(f32 v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return (u32)v;
}

// The text with every byte passed through map (C locale letters only).
String MapBytes(const char* text, char (*map)(char))
{
    const u32 n = Length(text);
    Buffer scratch;
    String out;
    if (n == 0 || !scratch.AddData(n, text))
        return out;
    char* bytes = reinterpret_cast<char*>(scratch.GetData());
    for (u32 i = 0; i < n; ++i)
        bytes[i] = map(bytes[i]);
    out.AddData(n, bytes);
    return out;
}

char LowerByte(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

char UpperByte(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// The first match of pattern (length bytes, none of them zero) in text
// from start on, the text ending at its first zero (or at 0xFFFFFFF0
// bytes, as measured texts do): the text is measured and searched in
// windows that overlap by a pattern less one byte and double in size, so
// that it is read no further than a window past the match (at most about
// the distance searched).
const char* FindInUnmeasured(const char* text, u32 start, const char* pattern, u32 length)
{
    const size_t kEnd = 0xFFFFFFF0u;
    const size_t kLargestWindow = 1u << 16;
    size_t window = length < 128 ? 256 : 2 * (size_t)length;
    for (size_t at = start;;)
    {
        const size_t want = window < kEnd - at ? window : kEnd - at;
        const size_t n = strnlen(text + at, want);
        if (n >= length)
            if (const void* found = memmem(text + at, n, pattern, length))
                return static_cast<const char*>(found);
        if (n < window)
            return nullptr; // the text's end (a zero byte, or kEnd)
        at += n - (length - 1);
        if (window < kLargestWindow)
            window *= 2;
    }
}

} // namespace

int StringLibraryLen(lua_State* L) { return CallLibrary(L, kLibraryLen); }
int StringLibrarySub(lua_State* L) { return CallLibrary(L, kLibrarySub); }
int StringLibraryChar(lua_State* L) { return CallLibrary(L, kLibraryChar); }
int StringLibraryRep(lua_State* L) { return CallLibrary(L, kLibraryRep); }
int StringLibraryByte(lua_State* L) { return CallLibrary(L, kLibraryByte); }
int StringLibraryDump(lua_State* L) { return CallLibrary(L, kLibraryDump); }
int StringLibraryFind(lua_State* L) { return CallLibrary(L, kLibraryFind); }
int StringLibraryGfind(lua_State* L) { return CallLibrary(L, kLibraryGfind); }
int StringLibraryGsub(lua_State* L) { return CallLibrary(L, kLibraryGsub); }
int StringLibraryFormat(lua_State* L) { return CallLibrary(L, kLibraryFormat); }

bool StringIsEmpty(ScriptCall&, const char* s, bool& r) { return r = !s || !*s, true; }
bool StringGetLength(ScriptCall&, ScriptText s, f32& r) { return r = (f32)s.Measure(), true; }

// The byte as a signed value: 0xE9 gives -23. A plug-in's text is read
// only up to that byte.
bool StringGetByte(ScriptCall&, ScriptText s, u32 index, f32& r)
{
    const u64 end = (u64)index + 1;
    r = s.Measure(end) == end ? (f32)(i8)s.pText[index] : -1.0f;
    return true;
}

bool StringReplace(ScriptCall&, const char* s, const char* what, const char* with, String& r)
{
    r = Text(s);
    if (Length(what) > 0)
        r.Replace(Text(what), Text(with), false, String());
    return true;
}

// The text is searched as it is, not measured first.
bool StringContains(ScriptCall&, const char* s, const char* pattern, bool& r)
{
    if (Length(pattern) == 0)
        r = true;
    else
        r = s && *s && std::strstr(s, pattern) != nullptr;
    return true;
}

// Searched in place from start: a loop of calls over a long text costs what
// each search covers, not a measure and a copy of the whole text each time.
// A plug-in's text is read up to start (to know the text reaches it), then
// up to the match.
bool StringFindFirst(ScriptCall&, ScriptText s, const char* pattern, u32 start, f32& r)
{
    r = -1.0f;
    const u32 sl = Length(pattern);
    if (!s.bKnown)
    {
        if (sl == 0 || s.Measure((u64)start + 1) <= start)
            return true;
        const char* at = FindInUnmeasured(s.pText, start, pattern, sl);
        if (at)
            r = (f32)(at - s.pText);
        return true;
    }
    if (s.iLength == 0 || sl == 0 || start >= s.iLength || s.iLength - start < sl)
        return true;
    const void* at = memmem(s.pText + start, s.iLength - start, pattern, sl);
    if (at)
        r = (f32)(static_cast<const char*>(at) - s.pText);
    return true;
}

// Appends the non-empty pieces between delimiters; false (nothing appended)
// when the delimiter does not occur.
bool StringExplode(ScriptCall&, const char* s, AIVariableArray* table, const char* delimiter, bool& found)
{
    found = false;
    const u32 length = Length(s);
    const u32 step = Length(delimiter);
    if (length == 0 || step == 0)
        return true;
    const String text = Text(s);
    u32 p = 0;
    for (u32 i = text.FindFirst(delimiter, 0, kInvalidIndex, true, false); i != kInvalidIndex;
         i = p < length ? text.FindFirst(delimiter, p, kInvalidIndex, true, false) : kInvalidIndex)
    {
        if (i > p)
        {
            const u32 at = table->AddEmpty(1, true);
            if (at != kInvalidIndex)
                (*table)[at].SetStringValue(text.Mid(p, i - p));
        }
        p = i + step;
        found = true;
    }
    if (found && p < length)
    {
        const u32 at = table->AddEmpty(1, true);
        if (at != kInvalidIndex)
            (*table)[at].SetStringValue(text.Mid(p, length - p));
    }
    return true;
}

bool StringLower(ScriptCall&, const char* s, String& r)
{
    r = MapBytes(s, &LowerByte);
    return true;
}

bool StringUpper(ScriptCall&, const char* s, String& r)
{
    r = MapBytes(s, &UpperByte);
    return true;
}

// "0x" and hexadecimal digits (strtoul's reading, saturating at 32 bits), or
// the engine's decimal float reading; nothing at all when the text spells
// no number.
bool StringToNumber(ScriptCall&, const char* s, ScriptOptionalValue& r)
{
    const u32 n = Length(s);
    if (n >= 2 && s[0] == '0' && s[1] == 'x')
    {
        u64 value = 0;
        for (const char* p = s + 2; std::isxdigit((unsigned char)*p); ++p)
        {
            const int digit = (*p <= '9') ? *p - '0' : ((*p | 0x20) - 'a' + 10);
            value = value * 16 + (u64)digit;
            if (value > 0xFFFFFFFFull)
                value = 0xFFFFFFFFull; // saturated; later digits keep it there
        }
        r.bPresent = true;
        r.oValue.SetNumber((f32)value);
        return true;
    }
    f32 value = 0.0f;
    if (n > 0 && Text(s).IsFloat(&value))
    {
        r.bPresent = true;
        r.oValue.SetNumber(value);
    }
    return true;
}

// A negative start counts from the end (-1 is the last byte). From a start
// of 0 or more, a plug-in's text is read no further than the piece.
bool StringGetSubString(ScriptCall&, ScriptText s, f32 start, f32 length, String& r)
{
    i64 n = SignedInteger(length);
    i64 at = SignedInteger(start);
    if (n <= 0)
        return true;
    // The whole length, or for a start of 0 or more the length counted up to
    // the piece's end (min(length, at + n), which gives the same piece).
    const i64 L = s.Measure(at < 0 ? ~(u64)0 : (u64)(at + n));
    if (L == 0)
        return true;
    if (at < 0)
    {
        at += L;
        if (at < 0)
            at = 0;
    }
    if (at >= L)
        return true;
    if (at + n > L)
        n = L - at;
    r.AddData((u32)n, s.pText + at);
    return true;
}

bool StringCrc32(ScriptCall&, const char* s, String& r)
{
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%08x", Crc32::Compute(Length(s), s ? s : ""));
    r = digits;
    return true;
}

bool StringMd5(ScriptCall&, const char* s, String& r)
{
    char digits[33];
    Md5::ComputeHex(Length(s), s ? s : "", digits);
    r = digits;
    return true;
}

bool StringSha1(ScriptCall&, const char* s, String& r)
{
    char digits[41];
    Sha1::ComputeHex(Length(s), s ? s : "", digits);
    r = digits;
    return true;
}

// Any length: the reversed text is built in a String, not a fixed buffer.
bool StringReverse(ScriptCall&, const char* s, String& r)
{
    r = Text(s);
    r.Reverse();
    return true;
}

// An absent text compares as "".
bool StringCompare(ScriptCall&, const char* a, const char* b, f32& r)
{
    r = (f32)std::strcmp(a ? a : "", b ? b : "");
    return true;
}

bool StringEncodeHTML(ScriptCall&, const char* s, String& r)
{
    r = Text(s);
    r.HTMLEncode();
    return true;
}

bool StringDecodeHTML(ScriptCall&, const char* s, String& r)
{
    r = Text(s);
    r.HTMLDecode();
    return true;
}

bool StringEncodeURL(ScriptCall&, const char* s, String& r)
{
    r = Text(s);
    r.URLEncode();
    return true;
}

bool StringDecodeURL(ScriptCall&, const char* s, String& r)
{
    r = Text(s);
    r.URLDecode();
    return true;
}

namespace {

const u32 kFormatSpecSize = 20;  // "%", flags, width, precision, letter and the zero
const u32 kFormatItemSize = 512; // what one item prints at most
const u32 kFormatWholeText = 100; // texts this long go in whole without a precision

bool IsFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// The native form of format: C's conversions item by item, each item taking
// the next argument. Bad items log a warning and produce nothing; nothing is
// read past the argument count (a missing argument reads as nil).
bool StringFormat(ScriptCall&, const ScriptArgs& args, String& r)
{
    const char* format = args.GetString(0);
    if (!format)
        return true;
    int next = 1;
    char item[kFormatItemSize];
    for (const char* p = format; *p;)
    {
        if (*p != '%')
        {
            const char* run = p;
            while (*p && *p != '%')
                ++p;
            r.AddData((u32)(p - run), run);
            continue;
        }
        if (p[1] == '%')
        {
            r += '%';
            p += 2;
            continue;
        }
        const int argument = next++;
        const char* spec = p++;
        while (*p && IsFlag(*p))
            ++p;
        bool tooLong = false;
        for (int k = 0; k < 2 && IsDigit(*p); ++k)
            ++p;
        bool precision = false;
        if (IsDigit(*p))
            tooLong = true;
        else if (*p == '.')
        {
            precision = true;
            ++p;
            for (int k = 0; k < 2 && IsDigit(*p); ++k)
                ++p;
            tooLong = IsDigit(*p);
        }
        if (tooLong)
            Log::Warning(LogCategory::kScripting, "invalid format (width or precision too long)");
        const char letter = *p;
        const u32 specLength = (u32)(p - spec);
        if (*p)
            ++p;
        // A specification the buffer cannot hold produces nothing; its
        // letter is still judged.
        const bool oversized = specLength > kFormatSpecSize - 3;
        if (oversized)
            Log::Warning(LogCategory::kScripting, "invalid format (too long)");
        if (tooLong || !std::strchr("cdioxXueEfgGs", letter) || letter == 0)
        {
            Log::Warning(LogCategory::kScripting, "invalid option to `format'");
            continue;
        }
        if (oversized)
            continue;
        char form[kFormatSpecSize];
        std::memcpy(form, spec, specLength);
        form[specLength] = letter;
        form[specLength + 1] = 0;
        int printed = 0;
        switch (letter)
        {
        case 'c':
        case 'd':
        case 'i': printed = std::snprintf(item, sizeof(item), form, (int)SignedInteger(args.GetNumber(argument))); break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            printed = std::snprintf(item, sizeof(item), form, (unsigned)UnsignedInteger(args.GetNumber(argument)));
            break;
        case 's':
        {
            u32 n = 0;
            const char* text = args.GetString(argument, &n);
            if (!text)
                break;
            n = Length(text);
            if (!precision && n >= kFormatWholeText)
            {
                r.AddData(n, text);
                break;
            }
            printed = std::snprintf(item, sizeof(item), form, text);
            break;
        }
        default: printed = std::snprintf(item, sizeof(item), form, (double)args.GetNumber(argument)); break;
        }
        if (printed > 0)
            r.AddData((u32)printed < sizeof(item) ? (u32)printed : (u32)sizeof(item) - 1, item);
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane

#define QOV_PACKAGE string
#define QOV_PACKAGE_CLASS AIScriptAPI_String
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/Application/StringRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
