#include "EngineCore/LowLevel/Core/String.h"

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/StringManager.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kMaxTextLength = 0xFFFFFFFEu; // the length word must fit in a u32

int Upper(char c)
{
    return std::toupper((unsigned char)c);
}

bool SameChar(char a, char b, bool caseSensitive)
{
    return caseSensitive ? a == b : Upper(a) == Upper(b);
}

// Whether c is one of the characters of the zero-terminated set.
bool InSet(const char* set, char c, bool caseSensitive = true)
{
    if (c == 0)
        return false;
    for (const char* p = set; *p; ++p)
        if (SameChar(*p, c, caseSensitive))
            return true;
    return false;
}

bool IsAlnum(char c)
{
    return std::isalnum((unsigned char)c) != 0;
}

// Digits of value in radix, most significant first, into out (at least 33
// bytes); returns the digit count.
u32 WriteDigits(u64 value, u32 radix, char* out)
{
    static const char kDigits[] = "0123456789abcdef";
    u32 n = 0;
    do
    {
        out[n++] = kDigits[value % radix];
        value /= radix;
    } while (value);
    std::reverse(out, out + n);
    return n;
}

// Value of the digits [p, p + n) in base; values beyond 32 bits saturate
// (the C library's strtoul on a 32-bit long).
u32 ParseDigits(const char* p, u32 n, u32 base, bool* overflow)
{
    u64 v = 0;
    bool over = false;
    for (u32 i = 0; i < n; ++i)
    {
        const char c = p[i];
        const u32 d = (c >= '0' && c <= '9') ? (u32)(c - '0') : (u32)(std::toupper((unsigned char)c) - 'A' + 10);
        v = v * base + d;
        if (v > 0xFFFFFFFFull)
        {
            over = true;
            v = 0xFFFFFFFFull;
        }
    }
    if (overflow)
        *overflow = over;
    return (u32)v;
}

// A buffer of size bytes: a block of the thread's cache when it has one.
inline char* TakeBuffer(u32 size)
{
    if (size - 1 >= 64)
        return StringManager::TakeHeap(size);
    if (char* cached = StringManager::TakeCached(size))
        return cached;
    return StringManager::GetInstance()->GetBuffer(size);
}

} // namespace

// --- ConstString -------------------------------------------------------------

ConstString::ConstString(const char* text) : m_iLength(text ? (u32)std::strlen(text) + 1 : 0), m_pBuffer(text) {}

// --- Construction and assignment --------------------------------------------

String::String(const String& other) : m_iLength(0), m_pBuffer(nullptr)
{
    *this = other;
}

String::String(const ConstString& text) : m_iLength(0), m_pBuffer(nullptr)
{
    if (!text.IsEmpty())
        SetText(text.GetBuffer(), text.GetLength() - 1);
}

String::String(int value) : m_iLength(0), m_pBuffer(nullptr)
{
    char digits[40];
    u32 n = 0;
    // The magnitude as an unsigned number, so INT_MIN keeps its ten digits.
    u64 magnitude = value < 0 ? (u64)(-(i64)value) : (u64)value;
    if (value < 0)
        digits[n++] = '-';
    n += WriteDigits(magnitude, 10, digits + n);
    SetText(digits, n);
}

String::String(u32 value, u8 radix) : m_iLength(0), m_pBuffer(nullptr)
{
    if (radix < 2 || radix > 16)
        return;
    char digits[40];
    const u32 n = WriteDigits(value, radix, digits);
    SetText(digits, n);
}

String::String(float value) : m_iLength(0), m_pBuffer(nullptr)
{
    char text[64];
    const int n = std::snprintf(text, sizeof(text), "%f", (double)value);
    if (n > 0)
        SetText(text, std::min<u32>((u32)n, sizeof(text) - 1));
}

bool String::SetText(const char* text, u32 n)
{
    if (n == 0 || !text)
    {
        Empty();
        return true;
    }
    if (n > kMaxTextLength)
    {
        Empty();
        return false;
    }
    const u32 length = n + 1;
    if (length == m_iLength)
    {
        std::memmove(m_pBuffer, text, n);
        m_pBuffer[n] = 0;
        return true;
    }
    // Take the new buffer before giving the old one back: text may lie in it.
    char* fresh = TakeBuffer(length);
    if (!fresh)
    {
        Empty();
        return false;
    }
    std::memcpy(fresh, text, n);
    fresh[n] = 0;
    Empty();
    m_pBuffer = fresh;
    m_iLength = length;
    return true;
}

bool String::Append(const char* text, u32 n)
{
    if (n == 0 || !text)
        return true;
    const u32 old = GetTextLength();
    const u64 total = (u64)old + n;
    if (total > kMaxTextLength)
        return false;
    // Without a buffer for the longer text the string keeps the text it
    // has: emptying it would lose that text as well as the addition.
    char* fresh = TakeBuffer((u32)total + 1);
    if (!fresh)
        return false;
    if (old)
        std::memcpy(fresh, m_pBuffer, old);
    std::memcpy(fresh + old, text, n);
    fresh[total] = 0;
    Empty();
    m_pBuffer = fresh;
    m_iLength = (u32)total + 1;
    return true;
}

String& String::operator=(const char* text)
{
    if (!text || !*text)
        Empty();
    else
        SetText(text, (u32)std::strlen(text));
    return *this;
}

String& String::operator=(const String& other)
{
    if (this == &other)
        return *this;
    // An empty text in a buffer (length word 1) is copied as such.
    if (other.m_iLength == 1)
    {
        if (m_iLength != 1)
        {
            char* fresh = TakeBuffer(1);
            Empty();
            if (!fresh)
                return *this;
            m_pBuffer = fresh;
            m_iLength = 1;
        }
        m_pBuffer[0] = 0;
        return *this;
    }
    SetText(other.m_pBuffer, other.GetTextLength());
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other)
    {
        Empty();
        m_iLength = other.m_iLength;
        m_pBuffer = other.m_pBuffer;
        other.m_iLength = 0;
        other.m_pBuffer = nullptr;
    }
    return *this;
}

// --- Appending and editing ---------------------------------------------------

String& String::operator+=(char c)
{
    // A text cannot hold a zero byte: appending one would break the length.
    if (c != 0)
        Append(&c, 1);
    return *this;
}

String& String::operator+=(const String& other)
{
    Append(other.m_pBuffer, other.GetTextLength());
    return *this;
}

String& String::operator+=(const char* text)
{
    if (text && *text)
        Append(text, (u32)std::strlen(text));
    return *this;
}

void String::AddData(u32 n, const char* bytes)
{
    if (!bytes || n == 0 || bytes[0] == 0)
        return;
    Append(bytes, n);
}

void String::InsertData(const String& other, u32 position)
{
    if (other.IsEmpty())
        return;
    const u32 old = GetTextLength();
    if (position >= old)
    {
        *this += other;
        return;
    }
    const u32 add = other.GetTextLength();
    const u64 total = (u64)old + add;
    if (total > kMaxTextLength)
        return;
    // No buffer for the longer text: the old text stays (see Append).
    char* fresh = TakeBuffer((u32)total + 1);
    if (!fresh)
        return;
    std::memcpy(fresh, m_pBuffer, position);
    std::memcpy(fresh + position, other.m_pBuffer, add);
    std::memcpy(fresh + position + add, m_pBuffer + position, old - position);
    fresh[total] = 0;
    Empty();
    m_pBuffer = fresh;
    m_iLength = (u32)total + 1;
}

void String::RemoveData(u32 position, u32 n)
{
    const u32 old = GetTextLength();
    if (position >= old || n == 0)
        return;
    n = std::min(n, old - position);
    // Shrinks in place, down to an empty text in its buffer (length word 1):
    // the buffer keeps its pool (the manager finds it by address whatever the
    // length word says).
    std::memmove(m_pBuffer + position, m_pBuffer + position + n, old - position - n + 1);
    m_iLength -= n;
}

String String::operator+(const String& other) const
{
    String r(*this);
    r += other;
    return r;
}

String String::operator+(const char* text) const
{
    String r(*this);
    r += text;
    return r;
}

String String::operator+(char c) const
{
    String r(*this);
    r += c;
    return r;
}

String String::Left(u32 n) const
{
    String r;
    r.SetText(m_pBuffer, std::min(n, GetTextLength()));
    return r;
}

String String::Mid(u32 position, u32 n) const
{
    String r;
    const u32 len = GetTextLength();
    if (position < len)
        r.SetText(m_pBuffer + position, std::min(n, len - position));
    return r;
}

void String::Replace(char a, char b)
{
    const u32 len = GetTextLength();
    for (u32 i = 0; i < len; ++i)
        if (m_pBuffer[i] == a)
            m_pBuffer[i] = b;
}

void String::Replace(const String& what, const String& with, bool checkNeighbours, const String& separators)
{
    if (what.IsEmpty() || IsEmpty())
        return;
    const u32 len = GetTextLength();
    const u32 wl = what.GetTextLength();
    const u32 withLength = with.GetTextLength();
    const char* seps = separators.m_pBuffer;
    const u32 sepCount = separators.GetTextLength();
    auto isSeparator = [&](char c) { return sepCount && std::memchr(seps, c, sepCount) != nullptr; };

    // Calls onMatch(a) for each occurrence that is replaced, in text order.
    auto scan = [&](auto onMatch) {
        u32 a = 0;
        while (a < len)
        {
            // Positions whose first character differs are passed over at once.
            if (m_pBuffer[a] != what.m_pBuffer[0])
            {
                const void* next = std::memchr(m_pBuffer + a, what.m_pBuffer[0], len - a);
                if (!next)
                    break;
                a = (u32)(static_cast<const char*>(next) - m_pBuffer);
            }
            u32 k = 0;
            while (k < wl && a + k < len && m_pBuffer[a + k] == what.m_pBuffer[k])
                ++k;
            if (k < wl)
            {
                // A candidate that begins inside a partial match is not tried.
                a += k ? k : 1;
                continue;
            }
            const bool skip = checkNeighbours && ((a > 0 && isSeparator(m_pBuffer[a - 1])) ||
                                                  (a + wl < len && isSeparator(m_pBuffer[a + wl])));
            if (!skip)
                onMatch(a);
            a += wl;
        }
    };

    // Two scans: the first sizes the result, the second fills one buffer of
    // exactly that size, so the work stays linear in the text's length.
    u64 count = 0;
    scan([&](u32) { ++count; });
    if (count == 0)
        return;
    const u64 total = (u64)len + count * withLength - count * wl;
    if (total == 0)
    {
        Empty();
        return;
    }
    if (total > kMaxTextLength)
        return;
    // No buffer for the result: the old text stays (see Append).
    char* fresh = TakeBuffer((u32)total + 1);
    if (!fresh)
        return;
    char* out = fresh;
    u32 unconsumed = 0;
    scan([&](u32 a) {
        std::memcpy(out, m_pBuffer + unconsumed, a - unconsumed);
        out += a - unconsumed;
        if (withLength)
            std::memcpy(out, with.m_pBuffer, withLength);
        out += withLength;
        unconsumed = a + wl;
    });
    std::memcpy(out, m_pBuffer + unconsumed, len - unconsumed);
    fresh[total] = 0;
    Empty();
    m_pBuffer = fresh;
    m_iLength = (u32)total + 1;
}

void String::Reverse()
{
    if (m_pBuffer)
        std::reverse(m_pBuffer, m_pBuffer + GetTextLength());
}

void String::ToLower()
{
    const u32 len = GetTextLength();
    for (u32 i = 0; i < len; ++i)
        m_pBuffer[i] = (char)std::tolower((unsigned char)m_pBuffer[i]);
}

void String::TrimLeft(const char* set)
{
    if (!set || IsEmpty())
        return;
    const u32 len = GetTextLength();
    u32 i = 0;
    while (i < len && InSet(set, m_pBuffer[i]))
        ++i;
    if (i == len)
        Empty();
    else if (i > 0)
        SetText(m_pBuffer + i, len - i);
}

void String::TrimRight(const char* set)
{
    if (!set || IsEmpty())
        return;
    const u32 len = GetTextLength();
    u32 keep = len;
    while (keep > 0 && InSet(set, m_pBuffer[keep - 1]))
        --keep;
    if (keep == 0)
        Empty();
    else if (keep < len)
        SetText(m_pBuffer, keep);
}

bool String::Format(const char* format, ...)
{
    if (!format)
    {
        Empty();
        return false;
    }
    // A working buffer per call: Format may run on several threads at once,
    // and an argument may be this string's own text.
    char text[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0)
    {
        Empty();
        return false;
    }
    SetText(text, std::min<u32>((u32)n, kFormatBufferSize - 1));
    return true;
}

// --- Comparison and search ---------------------------------------------------

bool String::operator==(const String& other) const
{
    // An empty text left in its buffer (length word 1) equals one without a
    // buffer: comparing the length words alone would call two empty texts
    // different.
    if (IsEmpty() || other.IsEmpty())
        return IsEmpty() && other.IsEmpty();
    return m_iLength == other.m_iLength && std::memcmp(m_pBuffer, other.m_pBuffer, m_iLength - 1) == 0;
}

bool String::operator==(const char* text) const
{
    if (IsEmpty())
        return !text || !*text;
    if (!text)
        return false;
    const u32 len = GetTextLength();
    // strnlen stops at text's zero, so text is never read past its end.
    return strnlen(text, (size_t)len + 1) == len && std::memcmp(m_pBuffer, text, len) == 0;
}

i8 String::CompareFast(const String& other) const
{
    const u32 a = IsEmpty() ? 0 : m_iLength;
    const u32 b = other.IsEmpty() ? 0 : other.m_iLength;
    if (a != b)
        return a < b ? -1 : 1;
    if (a == 0)
        return 0;
    const int c = std::memcmp(m_pBuffer, other.m_pBuffer, a - 1);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

i8 String::Compare(const String& other, bool caseSensitive) const
{
    if (caseSensitive)
    {
        const int c = std::strcmp(CStr(), other.CStr());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const u32 la = GetTextLength(), lb = other.GetTextLength();
    const u32 n = std::min(la, lb);
    for (u32 i = 0; i < n; ++i)
    {
        const i8 ca = (i8)Upper(m_pBuffer[i]);
        const i8 cb = (i8)Upper(other.m_pBuffer[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

bool String::BeginsBy(const String& prefix) const
{
    if (prefix.IsEmpty())
        return true;
    const u32 pl = prefix.GetTextLength();
    return pl <= GetTextLength() && std::memcmp(m_pBuffer, prefix.m_pBuffer, pl) == 0;
}

bool String::EndsBy(const String& suffix) const
{
    if (suffix.IsEmpty())
        return true;
    const u32 sl = suffix.GetTextLength();
    const u32 len = GetTextLength();
    return sl <= len && std::memcmp(m_pBuffer + len - sl, suffix.m_pBuffer, sl) == 0;
}

bool String::Contains(const String& other) const
{
    if (other.IsEmpty())
        return true;
    const u32 ol = other.GetTextLength();
    const u32 len = GetTextLength();
    if (ol > len)
        return false;
    return memmem(m_pBuffer, len, other.m_pBuffer, ol) != nullptr;
}

u32 String::FindFirst(const char* sub, u32 start, u32 end, bool caseSensitive, bool wholeWord) const
{
    return Find(sub, start, end, caseSensitive, wholeWord, false);
}

u32 String::FindLast(const char* sub, u32 start, u32 end, bool caseSensitive, bool wholeWord) const
{
    return Find(sub, start, end, caseSensitive, wholeWord, true);
}

namespace {

// Patterns up to this length are compared at every candidate position: the
// work stays within a small multiple of the text, with nothing allocated.
const u32 kShortPattern = 16;

// The first position (the last one with fromEnd) at which sub, of sl bytes,
// occurs in text[from, to) and which accept takes; kInvalidIndex when none.
// Knuth-Morris-Pratt over bytes folded as the comparison asks: each byte of
// the range and of sub is looked at a bounded number of times, whatever they
// hold (comparing at every candidate is quadratic for a pattern like
// "aaa...ab" in a run of "a"). The descending search runs the same scan over
// the reversed range and pattern. False when the table cannot be allocated.
template <typename Accept>
bool ScanMatches(const char* text, u32 from, u32 to, const char* sub, u32 sl, bool caseSensitive, bool fromEnd,
                 Accept accept, u32& result)
{
    Array<u32> table;
    if (table.AddEmpty(sl, false) == kInvalidIndex)
        return false;
    auto fold = [caseSensitive](char c) { return caseSensitive ? (int)(unsigned char)c : Upper(c); };
    auto pat = [&](u32 k) { return fold(fromEnd ? sub[sl - 1 - k] : sub[k]); };
    auto txt = [&](u32 j) { return fold(fromEnd ? text[to - 1 - j] : text[from + j]); };
    // table[k]: length of the longest proper border of the pattern's first
    // k + 1 bytes.
    table[0] = 0;
    for (u32 k = 1, b = 0; k < sl; ++k)
    {
        const int c = pat(k);
        while (b > 0 && pat(b) != c)
            b = table[b - 1];
        if (pat(b) == c)
            ++b;
        table[k] = b;
    }
    const u32 n = to - from;
    for (u32 j = 0, matched = 0; j < n; ++j)
    {
        const int c = txt(j);
        while (matched > 0 && pat(matched) != c)
            matched = table[matched - 1];
        if (pat(matched) == c)
            ++matched;
        if (matched < sl)
            continue;
        const u32 at = fromEnd ? to - 1 - j : from + j + 1 - sl;
        if (accept(at))
        {
            result = at;
            return true;
        }
        matched = table[matched - 1];
    }
    result = kInvalidIndex;
    return true;
}

} // namespace

u32 String::Find(const char* sub, u32 start, u32 end, bool caseSensitive, bool wholeWord, bool fromEnd) const
{
    if (!sub || !*sub || IsEmpty() || start >= m_iLength)
        return kInvalidIndex;
    if (end == kInvalidIndex)
        end = GetTextLength();
    if (end >= m_iLength || end < start)
        return kInvalidIndex;
    const size_t sl = std::strlen(sub);
    if (end - start < sl)
        return kInvalidIndex;
    const u32 last = end - (u32)sl;
    const char* text = m_pBuffer;
    auto accept = [&](u32 i) {
        return !(wholeWord && ((i > 0 && IsAlnum(text[i - 1])) || (i < last && IsAlnum(text[i + sl]))));
    };
    u32 found;
    if (sl > kShortPattern && ScanMatches(text, start, end, sub, (u32)sl, caseSensitive, fromEnd, accept, found))
        return found;
    const u32 count = last - start + 1;
    for (u32 step = 0; step < count; ++step)
    {
        const u32 i = fromEnd ? last - step : start + step;
        u32 k = 0;
        while (k < sl && SameChar(sub[k], text[i + k], caseSensitive))
            ++k;
        if (k == sl && accept(i))
            return i;
    }
    return kInvalidIndex;
}

u32 String::FindFirstOf(const char* set, u32 start, u32 end, bool caseSensitive) const
{
    if (!set || !*set || IsEmpty())
        return kInvalidIndex;
    if (end == kInvalidIndex)
        end = GetTextLength();
    return FindOf(set, start, end, caseSensitive, false);
}

u32 String::FindLastOf(const char* set, u32 start, u32 end, bool caseSensitive) const
{
    if (!set || !*set || IsEmpty())
        return kInvalidIndex;
    if (end == kInvalidIndex)
        end = GetTextLength() - 1;
    return FindOf(set, start, end, caseSensitive, true);
}

u32 String::FindOf(const char* set, u32 start, u32 end, bool caseSensitive, bool fromEnd) const
{
    if (start >= m_iLength || end >= m_iLength || end < start)
        return kInvalidIndex;
    // FindFirstOf searches [start, end), FindLastOf [start, end].
    const u32 count = end - start + (fromEnd ? 1 : 0);
    for (u32 step = 0; step < count; ++step)
    {
        const u32 i = fromEnd ? end - step : start + step;
        if (InSet(set, m_pBuffer[i], caseSensitive))
            return i;
    }
    return kInvalidIndex;
}

bool String::Match(const char* pattern, u32 start, bool caseSensitive) const
{
    if (!pattern || !*pattern || IsEmpty())
        return false;
    const u32 len = GetTextLength();
    if (start > len)
        return false;
    // Iterative matching with one backtrack point (the latest star): the
    // same answers as trying every position for each star, without the
    // exponential cost on patterns with many stars.
    const char* text = m_pBuffer + start;
    const size_t n = len - start;
    const size_t pl = std::strlen(pattern);
    size_t ti = 0, pi = 0;
    size_t starP = (size_t)-1, starT = 0;
    while (ti < n)
    {
        if (pi < pl && pattern[pi] == '*')
        {
            starP = pi++;
            starT = ti;
        }
        else if (pi < pl && SameChar(pattern[pi], text[ti], caseSensitive))
        {
            ++pi;
            ++ti;
        }
        else if (starP != (size_t)-1)
        {
            pi = starP + 1;
            ti = ++starT;
        }
        else
            return false;
    }
    while (pi < pl && pattern[pi] == '*')
        ++pi;
    return pi == pl;
}

// --- Parsing and paths -------------------------------------------------------

bool String::IsBoolean(bool* out) const
{
    if (*this == "true")
    {
        if (out)
            *out = true;
        return true;
    }
    if (*this == "false")
    {
        if (out)
            *out = false;
        return true;
    }
    return false;
}

bool String::IsUint(u32* out) const
{
    if (IsEmpty())
        return false;
    const u32 len = GetTextLength();
    const char* s = m_pBuffer;
    if (len > 2 && s[0] == '0' && s[1] == 'x')
    {
        for (u32 i = 2; i < len; ++i)
            if (!std::isxdigit((unsigned char)s[i]))
                return false;
        if (out)
            *out = ParseDigits(s + 2, len - 2, 16, nullptr);
        return true;
    }
    for (u32 i = 0; i < len; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    if (out)
        *out = ParseDigits(s, len, 10, nullptr);
    return true;
}

bool String::IsInt(u32* out) const
{
    if (IsEmpty())
        return false;
    const u32 len = GetTextLength();
    const char* s = m_pBuffer;
    if (len > 2 && s[0] == '0' && s[1] == 'x')
    {
        for (u32 i = 2; i < len; ++i)
            if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F')))
                return false;
        if (out)
            *out = ParseDigits(s + 2, len - 2, 16, nullptr);
        return true;
    }
    const bool negative = s[0] == '-';
    const u32 first = negative ? 1 : 0;
    if (first == len)
        return false;
    for (u32 i = first; i < len; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    if (out)
    {
        bool overflow = false;
        const u32 magnitude = ParseDigits(s + first, len - first, 10, &overflow);
        *out = overflow ? 0xFFFFFFFFu : (negative ? (u32)(0u - magnitude) : magnitude);
    }
    return true;
}

bool String::IsFloat(float* out) const
{
    if (IsEmpty())
        return false;
    const u32 len = GetTextLength();
    if (!out)
    {
        for (u32 i = 0; i < len; ++i)
            if (!std::strchr("0123456789.+-Ee", m_pBuffer[i]))
                return false;
        return true;
    }
    float m = 0.0f, scale = 10.0f;
    int x = 0;
    bool fraction = false, exponent = false, negMantissa = false, negExponent = false;
    for (u32 i = 0; i < len; ++i)
    {
        const char c = m_pBuffer[i];
        if (c == '+')
            continue;
        if (c == '-')
        {
            if (exponent)
                negExponent = true;
            else if (m == 0.0f)
                negMantissa = true;
            else
                return false;
        }
        else if (c == '.')
        {
            fraction = true;
            scale = 1.0f;
        }
        else if (c == 'E' || c == 'e')
            exponent = true;
        else if (c >= '0' && c <= '9')
        {
            const int d = c - '0';
            if (exponent)
                x = std::min(x * 10 + d, 100000); // far beyond float's range; keeps x from overflowing
            else if (fraction)
            {
                scale /= 10.0f;
                m += (float)d * scale;
            }
            else
                m = m * 10.0f + (float)d;
        }
        else
            return false;
    }
    if (exponent)
        m *= powf(10.0f, (float)(negExponent ? -x : x));
    *out = negMantissa ? -m : m;
    return true;
}

String String::TrimAfterLastSlash(bool withoutSlash, bool emptyIfNone) const
{
    const char* slash = m_pBuffer ? (const char*)memrchr(m_pBuffer, '/', GetTextLength()) : nullptr;
    if (!slash)
        return emptyIfNone ? String() : String(*this);
    const u32 at = (u32)(slash - m_pBuffer);
    return Left(withoutSlash ? at : at + 1);
}

bool String::SplitAfterLastSlash(String& folder, String& file, bool withoutSlash) const
{
    const char* slash = m_pBuffer ? (const char*)memrchr(m_pBuffer, '/', GetTextLength()) : nullptr;
    if (!slash)
        return false;
    const u32 at = (u32)(slash - m_pBuffer);
    // Built aside first: folder or file may be this very string.
    String f = Left(withoutSlash ? at : at + 1);
    String n = Mid(at + 1, GetTextLength() - at - 1);
    folder = std::move(f);
    file = std::move(n);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
