#include "EngineCore/HighLevel/XML/XMLEntityTable.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

static XmlEntity aDefaultEntities[5] = {
    {'&', "&amp;", 5}, {'"', "&quot;", 6}, {'\'', "&apos;", 6}, {'<', "&lt;", 4}, {'>', "&gt;", 4},
};
static XmlEntity aMarkupEntities[4] = {
    {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'>', "&gt;", 4}, {'"', "&quot;", 6},
};
static XmlEntity aMarkupBackslashEntities[5] = {
    {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'>', "&gt;", 4}, {'"', "&quot;", 6}, {'\\', "&#92;", 5},
};
static XmlEntity aDefaultBackslashEntities[6] = {
    {'&', "&amp;", 5}, {'"', "&quot;", 6}, {'\'', "&apos;", 6},
    {'<', "&lt;", 4}, {'>', "&gt;", 4}, {'\\', "&#92;", 5},
};

XMLEntityTable entityDefault(aDefaultEntities, 5);
XMLEntityTable entityMarkup(aMarkupEntities, 4);
XMLEntityTable entityMarkupBackslash(aMarkupBackslashEntities, 5);
XMLEntityTable entityDefaultBackslash(aDefaultBackslashEntities, 6);
XMLEntityTable entityNone;

// A reference's length as stored, but never beyond its 11-byte field.
static inline u32 RefLength(const XmlEntity& entity)
{
    return entity.len < sizeof(entity.ref) ? entity.len : (u32)sizeof(entity.ref);
}

XmlEntity* XMLEntityTable::GetEntity(int character) const
{
    for (u32 i = 0; i < m_iSize; ++i)
        if ((unsigned char)m_pEntities[i].c == (unsigned char)character)
            return &m_pEntities[i];
    return nullptr;
}

XmlEntity* XMLEntityTable::GetReference(const char* text) const
{
    if (!text || *text != '&')
        return nullptr;
    for (u32 i = 0; i < m_iSize; ++i)
    {
        const XmlEntity& entity = m_pEntities[i];
        const u32 length = RefLength(entity);
        // The character after "&" rules most entries out before the full
        // comparison; strncmp stops at the text's terminating zero.
        if (length >= 2 && text[1] != entity.ref[1])
            continue;
        if (length && std::strncmp(text, entity.ref, length) == 0)
            return &m_pEntities[i];
    }
    return nullptr;
}

int XMLEntityTable::GetEntityCount(const char* text) const
{
    if (!text || !m_iSize)
        return 0;
    int count = 0;
    for (const char* p = text; *p; ++p)
        if (GetEntity((unsigned char)*p))
            ++count;
    return count;
}

u64 XMLEntityTable::GetEncodedLength(const char* text, u32 n) const
{
    u64 length = n;
    if (!m_iSize || !text)
        return length;
    for (u32 i = 0; i < n; ++i)
        if (const XmlEntity* entity = GetEntity((unsigned char)text[i]))
            length = length - 1 + RefLength(*entity);
    return length;
}

char* XMLEntityTable::Encode(char* target, const char* text, u32 n) const
{
    if (!text)
        return target;
    if (!m_iSize)
    {
        std::memcpy(target, text, n);
        return target + n;
    }
    for (u32 i = 0; i < n; ++i)
    {
        if (const XmlEntity* entity = GetEntity((unsigned char)text[i]))
        {
            std::memcpy(target, entity->ref, RefLength(*entity));
            target += RefLength(*entity);
        }
        else
            *target++ = text[i];
    }
    return target;
}

// Replaces out's content by n bytes of block (the empty string for n = 0).
static void AssignBytes(String* out, const char* block, u32 n)
{
    out->Empty();
    if (n)
        out->AddData(n, block);
}

void XMLEntityTable::Entity2Ref(const String& in, String* out) const
{
    if (!out)
        return;
    const u32 n = in.GetTextLength();
    const u64 encoded = GetEncodedLength(in.GetBuffer(), n);
    if (encoded == n)
    {
        if (out != &in)
            *out = in;
        return;
    }
    if (encoded >= 0xFFFFFFFFull)
        return;
    char* block = nullptr;
    if (!Memory::AllocArray(block, (u32)encoded, false, __FILE__, __LINE__, 0))
        return;
    Encode(block, in.GetBuffer(), n);
    AssignBytes(out, block, (u32)encoded);
    Memory::FreeArray(block, false);
}

// The entry whose reference begins at text[0] of the n bytes left, as
// GetReference finds it in a text that ends after them.
static const XmlEntity* ReferenceIn(const XmlEntity* entities, u32 size, const char* text, u32 n)
{
    const char second = n >= 2 ? text[1] : 0;
    for (u32 i = 0; i < size; ++i)
    {
        const XmlEntity& entity = entities[i];
        const u32 length = RefLength(entity);
        if (!length || (length >= 2 && second != entity.ref[1]))
            continue;
        // As strncmp over the text ended by a zero after its n bytes: a
        // reference shorter than its stored length matches only at the end.
        u32 k = 0;
        if (length <= n)
        {
            // Every byte compared lies in the text.
            while (k < length && text[k] == entity.ref[k] && text[k])
                ++k;
            if (k == length || (text[k] == entity.ref[k]))
                return &entity;
            continue;
        }
        for (;; ++k)
        {
            if (k == length)
                return &entity;
            const char c = k < n ? text[k] : 0;
            if (c != entity.ref[k])
                break;
            if (!c)
                return &entity;
        }
    }
    return nullptr;
}

u32 XMLEntityTable::DecodeRange(char* text, u32 n) const
{
    if (!m_iSize)
        return n;
    char* amp = static_cast<char*>(std::memchr(text, '&', n));
    if (!amp)
        return n;
    u32 w = (u32)(amp - text);
    u32 i = w;
    while (i < n)
    {
        // At a '&': its character, or the '&' itself.
        const XmlEntity* entity = ReferenceIn(m_pEntities, m_iSize, text + i, n - i);
        if (entity)
        {
            text[w++] = entity->c;
            i += RefLength(*entity);
        }
        else
            text[w++] = text[i++];
        if (i >= n)
            break;
        // The run up to the next '&' moves down as a whole.
        const char* next = static_cast<const char*>(std::memchr(text + i, '&', n - i));
        const u32 run = next ? (u32)(next - (text + i)) : n - i;
        std::memmove(text + w, text + i, run);
        w += run;
        i += run;
    }
    return w;
}

u32 XMLEntityTable::Decode(char* text, u32 n) const
{
    const u32 w = DecodeRange(text, n);
    if (w != n)
        text[w] = 0;
    return w;
}

void XMLEntityTable::Ref2Entity(const String& in, String* out) const
{
    if (!out)
        return;
    const char* text = in.CStr();
    if (!m_iSize || !std::strchr(text, '&'))
    {
        if (out != &in)
            *out = in;
        return;
    }
    // Decoding never lengthens the text.
    const u32 n = in.GetTextLength();
    char* block = nullptr;
    if (!Memory::AllocArray(block, n + 1, false, __FILE__, __LINE__, 0))
        return;
    std::memcpy(block, text, n);
    block[n] = 0;
    AssignBytes(out, block, Decode(block, n));
    Memory::FreeArray(block, false);
}

} // namespace EngineCore
} // namespace Halvane
