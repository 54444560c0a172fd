// Fixed-size character string that never touches the heap or the string
// pools (usable on any thread without locking).
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

#include <cctype>
#include <cstring>

namespace Halvane {
namespace EngineCore {

// StaticString<N, category>: at most N - 1 characters and the terminator;
// the length counts the terminator (1 for the empty text). category is kept
// for symmetry with the other containers: nothing is allocated.
template <u32 N, u8 category = 0>
class StaticString
{
    static_assert(N >= 1, "StaticString needs room for the terminator");

public:
    StaticString() : m_iLength(1) { m_aText[0] = 0; }
    // Null, "" or a text of N characters or more give the empty text.
    StaticString(const char* text) : m_iLength(1)
    {
        m_aText[0] = 0;
        Assign(text);
    }
    StaticString(const StaticString& other) = default;
    StaticString& operator=(const StaticString& other) = default;

    // Null or "": the empty text. A text of N characters or more is refused
    // and the old content stays.
    StaticString& operator=(const char* text)
    {
        Assign(text);
        return *this;
    }

    // Whether text was taken (false: too long, the old content stays).
    bool Assign(const char* text)
    {
        if (!text || !text[0])
        {
            m_iLength = 1;
            m_aText[0] = 0;
            return true;
        }
        size_t n = 0;
        while (n < N && text[n])
            ++n;
        if (n >= N)
            return false;
        std::memcpy(m_aText, text, n + 1);
        m_iLength = (u32)n + 1;
        return true;
    }

    // Characters plus the terminator.
    u32 GetLength() const { return m_iLength; }
    u32 GetTextLength() const { return m_iLength - 1; }
    bool IsEmpty() const { return m_iLength <= 1; }
    const char* GetBuffer() const { return m_aText; }
    operator const char*() const { return m_aText; }
    static u32 GetCapacity() { return N; }

    // The lowest index i with start <= i and i + strlen(sub) <= end at which
    // sub occurs (end kInvalidIndex: the text length); kInvalidIndex when
    // none. wholeWord rejects a match touching an alphanumeric character.
    u32 FindFirst(const char* sub, u32 start, u32 end, bool caseSensitive, bool wholeWord) const
    {
        if (!sub || !sub[0] || m_iLength <= 1 || start >= m_iLength)
            return kInvalidIndex;
        if (end == kInvalidIndex)
            end = m_iLength - 1;
        const u32 subLength = (u32)strlen(sub);
        if (end >= m_iLength || end < start || end - start < subLength)
            return kInvalidIndex;
        for (u32 i = start; i + subLength <= end; ++i)
        {
            u32 k = 0;
            for (; k < subLength; ++k)
            {
                const unsigned char a = (unsigned char)m_aText[i + k];
                const unsigned char b = (unsigned char)sub[k];
                if (caseSensitive ? a != b : std::toupper(a) != std::toupper(b))
                    break;
            }
            if (k != subLength)
                continue;
            if (wholeWord)
            {
                if (i > 0 && std::isalnum((unsigned char)m_aText[i - 1]))
                    continue;
                if (i < end - subLength && std::isalnum((unsigned char)m_aText[i + subLength]))
                    continue;
            }
            return i;
        }
        return kInvalidIndex;
    }

    bool operator==(const char* text) const { return std::strcmp(m_aText, text ? text : "") == 0; }
    bool operator!=(const char* text) const { return !(*this == text); }

private:
    u32 m_iLength;
    char m_aText[N];
};

} // namespace EngineCore
} // namespace Halvane
