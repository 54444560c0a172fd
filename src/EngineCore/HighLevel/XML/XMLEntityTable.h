// Character <-> entity reference tables of the XML parser and writer.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class String;

// One entry: the character, its reference text ("&amp;") and the
// reference's length. 16 bytes.
struct XmlEntity
{
    char c;
    char ref[11];
    u32 len;
};

// A table over an array of entries it does not own. The default table is
// empty: nothing is converted in either direction.
class XMLEntityTable
{
public:
    constexpr XMLEntityTable() : m_pEntities(nullptr), m_iSize(0) {}
    constexpr explicit XMLEntityTable(XmlEntity* entities, u32 size = 5) : m_pEntities(entities), m_iSize(entities ? size : 0) {}

    u32 GetSize() const { return m_iSize; }
    // Entry i, or null when i >= size.
    XmlEntity* GetEntityAt(u32 i) const { return i < m_iSize ? &m_pEntities[i] : nullptr; }
    // The entry of that character, or null.
    XmlEntity* GetEntity(int character) const;
    // When text starts with "&": the first entry whose reference begins
    // text; otherwise null.
    XmlEntity* GetReference(const char* text) const;
    // How many characters of text have an entry.
    int GetEntityCount(const char* text) const;
    // out = in with every character that has an entry replaced by its
    // reference. out may be &in.
    void Entity2Ref(const String& in, String* out) const;
    // out = in with every reference replaced by its character, scanning left
    // to right and resuming behind each replaced reference. out may be &in.
    void Ref2Entity(const String& in, String* out) const;
    // Ref2Entity in place over n bytes of zero-terminated text (decoding
    // never lengthens it); the new length, the text terminated there.
    u32 Decode(char* text, u32 n) const;
    // Decode over n bytes that lie inside a larger text: reads and writes
    // only those bytes (a reference must end within them) and leaves the
    // termination to the caller. The new length.
    u32 DecodeRange(char* text, u32 n) const;

    // Encoded length of n bytes of text (each entry's character counts for
    // its reference's length).
    u64 GetEncodedLength(const char* text, u32 n) const;
    // Writes the encoded form of n bytes of text to target, which holds
    // GetEncodedLength bytes; returns the position after the last byte.
    char* Encode(char* target, const char* text, u32 n) const;

private:
    XmlEntity* m_pEntities;
    u32 m_iSize;
};

// The five predefined entities of XML 1.0: & " ' < >.
extern XMLEntityTable entityDefault;
// & < > " only: the table for XML the engine builds from values it does not
// control, so that a value can never open markup.
extern XMLEntityTable entityMarkup;
// entityMarkup that also writes the backslash, the parser's escape
// character, as "&#92;": a value written with it holds no escape character,
// so none can hide the quotation mark or '<' that closes the value.
extern XMLEntityTable entityMarkupBackslash;
// entityDefault that also reads "&#92;" back as the backslash.
extern XMLEntityTable entityDefaultBackslash;
// The empty table that the default options name.
extern XMLEntityTable entityNone;

} // namespace EngineCore
} // namespace Halvane
