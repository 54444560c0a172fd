// The engine's text value: a byte string whose buffer comes from the
// StringManager's pools (short texts) or the heap (long ones).
#pragma once

#include "EngineCore/LowLevel/Core/StringManager.h"
#include "EngineCore/LowLevel/Core/Types.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

// Non-owning view of a C string; the characters are neither copied nor freed.
class ConstString
{
public:
    ConstString() : m_iLength(0), m_pBuffer(nullptr) {}
    ConstString(const char* text);

    // strlen + 1, or 0 for a null text.
    u32 GetLength() const { return m_iLength; }
    // The viewed characters (may be null).
    const char* GetBuffer() const { return m_pBuffer; }
    // Never null: "" stands for a null text.
    const char* CStr() const { return m_pBuffer ? m_pBuffer : ""; }
    bool IsEmpty() const { return m_iLength <= 1; }

private:
    u32 m_iLength;
    const char* m_pBuffer;
};

// Invariants:
// - m_iLength counts the text's bytes plus the terminating zero; 0 means no
//   buffer. Every operation that produces an empty text yields length 0,
//   except RemoveData, which keeps the buffer (length 1), and a copy of such
//   a string, which has a buffer of length 1 too.
// - m_pBuffer holds at least m_iLength bytes and belongs to the string; it is
//   given back to the StringManager with the current length word.
// - The two fields are the whole state: containers may move a String by
//   copying its bytes.
// - Growing operations take a buffer of exactly the new length (no spare
//   capacity); a text that would need more than 2^32 - 1 bytes is refused.
// Positions and counts are character indices; kInvalidIndex (-1) is "none"
// as a result and "up to the end" as an end argument.
class String
{
public:
    // Size of Format's working buffer: longer texts are cut to 2,047 bytes.
    static constexpr u32 kFormatBufferSize = 2048;

    String() : m_iLength(0), m_pBuffer(nullptr) {}
    String(const char* text) : m_iLength(0), m_pBuffer(nullptr)
    {
        if (text && *text)
            InitText(text, (u32)std::strlen(text));
    }
    String(const String& other);
    String(String&& other) noexcept : m_iLength(other.m_iLength), m_pBuffer(other.m_pBuffer)
    {
        other.m_iLength = 0;
        other.m_pBuffer = nullptr;
    }
    explicit String(const ConstString& text);
    // Decimal text with a leading "-" for negative values.
    explicit String(int value);
    // Digits of value in radix 2 to 16 (0-9 then a-f), no sign or prefix; a
    // radix outside 2..16 gives the empty string (radix 0 divides by zero,
    // radix 1 never ends the digit loop, above 16 reads past the digit table).
    explicit String(u32 value, u8 radix = 10);
    // The C library's "%f" text (six decimals).
    explicit String(float value);
    ~String()
    {
        if (m_pBuffer)
            StringManager::Give(m_iLength, m_pBuffer);
    }

    // Releases the buffer: length 0.
    void Empty()
    {
        if (m_pBuffer)
            StringManager::Give(m_iLength, m_pBuffer);
        m_pBuffer = nullptr;
        m_iLength = 0;
    }

    String& operator=(const char* text);
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;

    // --- Access --------------------------------------------------------------
    // The length word: text length + 1, or 0 without buffer.
    u32 GetLength() const { return m_iLength; }
    // Characters of the text, without the terminating zero.
    u32 GetTextLength() const { return m_iLength ? m_iLength - 1 : 0; }
    // The buffer itself (null when the string has none).
    const char* GetBuffer() const { return m_pBuffer; }
    // Never null: "" for a string without buffer.
    const char* CStr() const { return m_pBuffer ? m_pBuffer : ""; }
    bool IsEmpty() const { return m_iLength <= 1; }
    // Character at index (0 outside the text).
    char GetAt(u32 index) const { return index < GetTextLength() ? m_pBuffer[index] : 0; }

    // --- Appending and editing -------------------------------------------------
    String& operator+=(char c);
    String& operator+=(const String& other);
    String& operator+=(const char* text);
    void AddData(const char* text) { *this += text; }
    // Appends exactly n bytes and a terminating zero; nothing when bytes is
    // null, n is 0 or bytes[0] is 0. The caller guarantees n readable bytes.
    void AddData(u32 n, const char* bytes);
    // Inserts other's text before the character at position (a position past
    // the end appends instead of copying from behind the buffer).
    void InsertData(const String& other, u32 position);
    // Removes n characters from position (clamped to the text, so that
    // nothing is moved from behind the buffer); the buffer is kept, also
    // when the text becomes empty.
    void RemoveData(u32 position, u32 n);

    String operator+(const String& other) const;
    String operator+(const char* text) const;
    String operator+(char c) const;

    // The first n characters (clamped to the text: nothing is read from
    // behind the buffer).
    String Left(u32 n) const;
    // n characters from position (clamped to the text, likewise).
    String Mid(u32 position, u32 n) const;

    void Replace(char a, char b);
    // Replaces each occurrence of what by with. With checkNeighbours an
    // occurrence whose neighbour before or after is one of separators'
    // characters is left alone. After a partial match of k characters the
    // scan resumes k characters further.
    void Replace(const String& what, const String& with, bool checkNeighbours, const String& separators);
    void Reverse();
    void ToLower();
    // Remove the leading / trailing characters that belong to set.
    void TrimLeft(const char* set);
    void TrimRight(const char* set);

    // printf-style text replaces the content; cut to kFormatBufferSize - 1.
    // Returns false (content emptied) only on an encoding error.
    bool Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // --- Comparison and search -------------------------------------------------
    bool operator==(const String& other) const;
    bool operator==(const char* text) const;
    bool operator!=(const String& other) const { return !(*this == other); }
    bool operator!=(const char* text) const { return !(*this == text); }
    // -1, 0 or 1: shorter length first, then by unsigned byte order. The
    // order of the sorted string tables.
    i8 CompareFast(const String& other) const;
    // -1, 0 or 1. Case-sensitive: strcmp order. Case-insensitive: pairwise
    // toupper as signed bytes; on a common prefix the shorter is smaller.
    i8 Compare(const String& other, bool caseSensitive) const;
    bool BeginsBy(const String& prefix) const;
    bool EndsBy(const String& suffix) const;
    // True for an empty other.
    bool Contains(const String& other) const;
    // Lowest / highest index i, start <= i and i + strlen(sub) <= end, where
    // sub occurs; kInvalidIndex when none. end kInvalidIndex: text length.
    // wholeWord rejects an occurrence preceded or (inside the range) followed
    // by an alphanumeric character.
    u32 FindFirst(const char* sub, u32 start, u32 end, bool caseSensitive, bool wholeWord) const;
    u32 FindLast(const char* sub, u32 start, u32 end, bool caseSensitive, bool wholeWord) const;
    // Lowest index in [start, end) whose character is in set.
    u32 FindFirstOf(const char* set, u32 start, u32 end, bool caseSensitive) const;
    // Highest index in [start, end] whose character is in set; end
    // kInvalidIndex means the last character.
    u32 FindLastOf(const char* set, u32 start, u32 end, bool caseSensitive) const;
    // Wildcard match of the text from start: "*" stands for any run of
    // characters. Linear in text and pattern length per star.
    bool Match(const char* pattern, u32 start, bool caseSensitive) const;

    // --- Parsing and paths ------------------------------------------------------
    // Exactly "true" or "false".
    bool IsBoolean(bool* out) const;
    // Decimal digits, or "0x" and hexadecimal digits of either case. Values
    // beyond 32 bits saturate.
    bool IsUint(u32* out) const;
    // Optional "-" and decimal digits, or "0x" and upper-case hexadecimal
    // digits; a negative value arrives as its two's complement.
    bool IsInt(u32* out) const;
    // Without out: only digits, ".", "+", "-", "E" and "e". With out: a
    // strict reading of the mantissa and exponent.
    bool IsFloat(float* out) const;
    // The text up to the last "/" (without the slash when withoutSlash);
    // without a slash: "" when emptyIfNone, else a copy.
    String TrimAfterLastSlash(bool withoutSlash, bool emptyIfNone) const;
    // False when the text has no "/"; else folder and file around the last one.
    bool SplitAfterLastSlash(String& folder, String& file, bool withoutSlash) const;

    // --- Web encodings (in place; nothing on an empty string) ---------------------
    // Numeric character references for the Latin-1 / cp1252 bytes of the
    // encodable set, "&#38;" for "&" before "#", "&#160;" for every second
    // space of a run.
    void HTMLEncode();
    // Replaces the numeric and named references of the decoding table.
    void HTMLDecode();
    // Form encoding: space "+", letters and digits stay, else "%XX".
    void URLEncode();
    // "+" to space, "%XX" to its byte ("%00" is dropped), other "%" stays.
    void URLDecode();

private:
    // The content of a string without buffer becomes n > 0 bytes of text
    // (strings made from a C text: a cached pool block when there is one).
    void InitText(const char* text, u32 n)
    {
        if (n < 64)
            if (char* fresh = StringManager::TakeCached(n + 1))
            {
                std::memcpy(fresh, text, n);
                fresh[n] = 0;
                m_pBuffer = fresh;
                m_iLength = n + 1;
                return;
            }
        SetText(text, n);
    }
    // Makes the content exactly n bytes of text (n may be 0): takes a new
    // buffer when the length changes (before giving the old one back, so
    // text may point into this string's own buffer).
    bool SetText(const char* text, u32 n);
    // Appends n bytes of text (may alias this string's buffer).
    bool Append(const char* text, u32 n);
    u32 Find(const char* sub, u32 start, u32 end, bool caseSensitive, bool wholeWord, bool fromEnd) const;
    u32 FindOf(const char* set, u32 start, u32 end, bool caseSensitive, bool fromEnd) const;

    u32 m_iLength;
    char* m_pBuffer;
};

} // namespace EngineCore
} // namespace Halvane
