// The recursive parser: text (ending with a zero byte) into XMLNode trees.
// Every entry copies its text once, into the arena the nodes go to, and
// parses the copy in place: names, values and texts stay where they are,
// decoded in place (decoding only shrinks) and zero-terminated there, and the
// nodes view them. Every scan stops at the terminating zero, so no input
// makes it read past the end of the copy; element nesting is capped at
// XMLNode::kMaxDepth (deeper text would overflow the stack).
#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLText.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Halvane {
namespace EngineCore {

namespace {

// Character classes of the scans.
enum : u8
{
    kSpace = 1,       // isspace in the C locale
    kTagNameEnd = 2,  // ends a start tag's name
    kEndNameEnd = 4,  // ends an end tag's name
    kAttrNameEnd = 8, // ends an attribute name
    kUnquotedEnd = 16, // ends an unquoted attribute value
    kBlank = 32        // space, tab, CR and LF (a text of them is stored empty)
};

struct CharClasses
{
    u8 bits[256];
    CharClasses()
    {
        std::memset(bits, 0, sizeof(bits));
        const char spaces[] = {' ', '\t', '\n', '\v', '\f', '\r'};
        for (char c : spaces)
            bits[(u8)c] |= kSpace;
        // Attribute names and unquoted values end at a space and also at a
        // tab, CR or LF: ended by a space alone, the attributes of a tag
        // written over several lines would run together into one name or
        // value.
        for (char c : {' ', '\t', '\r', '\n'})
            bits[(u8)c] |= kAttrNameEnd | kUnquotedEnd;
        for (char c : {' ', '/', '>', '\t', '\r', '\n', '\0'})
            bits[(u8)c] |= kTagNameEnd;
        // An end tag's name ends at any blank, not only a space: "</a\n>"
        // closes a as well-formed text has it, instead of failing as a
        // mismatched or unclosed tag.
        for (char c : {' ', '>', '\t', '\r', '\n', '\0'})
            bits[(u8)c] |= kEndNameEnd;
        // An attribute name also ends at "/" and ">": ended only by a space or
        // "=" anywhere further on, the name of a bare attribute runs over the
        // end of its tag, so "<r><a b/><c d=\"1\"/></r>" would give a an
        // attribute named "b/><c" and lose c.
        for (char c : {'=', '/', '>', '\0'})
            bits[(u8)c] |= kAttrNameEnd;
        for (char c : {'>', '\0'})
            bits[(u8)c] |= kUnquotedEnd;
        for (char c : {' ', '\t', '\r', '\n'})
            bits[(u8)c] |= kBlank;
    }
};

const CharClasses oClasses;

inline bool Is(char c, u8 mask)
{
    return (oClasses.bits[(u8)c] & mask) != 0;
}

inline const char* SkipSpace(const char* p)
{
    while (Is(*p, kSpace))
        ++p;
    return p;
}

// Bytes of zeros behind the end of a parse's copy of its text: the scans
// read it 16 bytes at a time, and a read that starts at or before the
// terminating zero stays inside the copy.
const u32 kCopyPadding = 16;

// The scans below run over a parse's copy of its text only, whose padding
// lets them read 16 bytes at a time from any place up to the terminating
// zero.

// The first character of class mask, which holds the zero. Names are short:
// a byte loop ends on its first or second round, where a 16-byte scan paid
// for its set-up and a check of each candidate byte on every name.
inline char* ScanToClass(char* p, u8 mask)
{
    for (;; p += 4)
    {
        if (Is(p[0], mask))
            return p;
        if (Is(p[1], mask))
            return p + 1;
        if (Is(p[2], mask))
            return p + 2;
        if (Is(p[3], mask))
            return p + 3;
    }
}

// Past the spaces, tabs, CR and LF at p.
inline char* SkipBlanks(char* p)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (;; p += 16)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab)),
                                           _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)));
        if (const unsigned other = ~(unsigned)_mm_movemask_epi8(blank) & 0xFFFFu)
            return p + __builtin_ctz(other);
    }
#else
    while (Is(*p, kBlank))
        ++p;
    return p;
#endif
}

// The n bytes at a equal those at b; both may be read up to 8 bytes beyond n
// (inside the copy's padding).
inline bool SameWords(const char* a, const char* b, u32 n)
{
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    return std::memcmp(a, b, n) == 0;
#else
    u32 i = 0;
    for (; i + 8 <= n; i += 8)
    {
        u64 x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return false;
    }
    if (i == n)
        return true;
    u64 x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // Little-endian order: the first bytes are the low ones.
    const u64 keep = ~0ull >> (64 - 8 * (n - i));
    return ((x ^ y) & keep) == 0;
#endif
}

// True when text begins with prefix (ASCII), ignoring case; stops at text's
// zero.
inline bool BeginsNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
    {
        const char c = *text;
        const char lower = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
        const char p = (*prefix >= 'A' && *prefix <= 'Z') ? (char)(*prefix - 'A' + 'a') : *prefix;
        if (lower != p)
            return false;
    }
    return true;
}

inline bool HasTable(const ParseInfo* options)
{
    return options->bDecode && options->pEntities && options->pEntities->GetSize();
}

// The kind of node that "<!" opens at p (a comment, CDATA, a declaration),
// or 0.
inline u32 DeclarationKind(const char* p)
{
    if (p[2] == '-' && p[3] == '-' && p[0] == '<' && p[1] == '!')
        return XMLNode::kComment;
    if (BeginsNoCase(p, "<![CDATA["))
        return XMLNode::kCDATA;
    if (BeginsNoCase(p, "<!DOCTYPE"))
        return XMLNode::kDocType;
    return 0;
}

inline bool IsBlankRange(const char* text, u32 n)
{
    for (u32 i = 0; i < n; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return false;
    return true;
}

} // namespace

// One parse over a copy of its text. A name or text is cut out of the copy
// by a zero right behind it; that byte is often the delimiter the scans are
// about to read ("<a>text</a>": the zeros go where '>' and '<' are), so the
// zero waits in pPending until the next cut, by which time the scans are past
// it, and Finish writes the last one.
struct XMLParseState
{
    XMLParseState(XMLDoc* document, XMLArena* arena, ParseInfo* options, char* copy, const char* limit)
        : pDocument(document), pArena(arena), pOptions(options), pCopy(copy), pLimit(limit), pPending(nullptr),
          iHeld(0),
          cEscape(options->cEscape), bDecode(HasTable(options)),
          bSkipBlanks(!cEscape || !std::strchr(" \t\r\n<", cEscape)), iWords(0)
    {
        if (bDecode)
            PrepareWords(*options->pEntities);
    }

    // The table's references as words, when every one of them is 1 to 8
    // characters without a zero among them (iWords stays 0 otherwise, and
    // decoding goes through the table). Such a reference matches where its
    // characters stand within the run being decoded.
    void PrepareWords(const XMLEntityTable& table)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__SSE2__)
        const u32 size = table.GetSize();
        if (size > kMaxWords)
            return;
        for (u32 i = 0; i < size; ++i)
        {
            const XmlEntity& entity = *table.GetEntityAt(i);
            const u32 length = entity.len;
            if (length < 1 || length > 8 || std::memchr(entity.ref, 0, length))
                return;
            RefWord& word = aWords[i];
            word.iWord = 0;
            std::memcpy(&word.iWord, entity.ref, length);
            word.iMask = ~0ull >> (64 - 8 * length);
            word.iLength = length;
            word.c = entity.c;
        }
        iWords = size;
#else
        (void)table;
#endif
    }

    // Decodes the n characters at text (in the copy) in place, as the
    // table's DecodeRange does; the length left.
    u32 Decode(char* text, u32 n) const
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__SSE2__)
        if (!iWords)
            return pOptions->pEntities->DecodeRange(text, n);
        char* amp = static_cast<char*>(std::memchr(text, '&', n));
        if (!amp)
            return n;
        const __m128i vamp = _mm_set1_epi8('&');
        u32 w = (u32)(amp - text);
        u32 i = w;
        while (i < n)
        {
            // At a '&': its character, or the '&' itself. The word read may
            // run past the n characters, inside the copy and its padding;
            // a reference matches only within them.
            u64 x;
            std::memcpy(&x, text + i, 8);
            const RefWord* found = nullptr;
            for (u32 e = 0; e < iWords; ++e)
                if (aWords[e].iLength <= n - i && ((x ^ aWords[e].iWord) & aWords[e].iMask) == 0)
                {
                    found = &aWords[e];
                    break;
                }
            if (found)
            {
                text[w++] = found->c;
                i += found->iLength;
            }
            else
                text[w++] = text[i++];
            // The run up to the next '&' or the end moves down (w < i): each
            // piece is read whole before it is written, and nothing is
            // written at or past the next '&'.
            while (i < n)
            {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
                unsigned stop = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(block, vamp));
                const u32 left = n - i;
                if (left < 16)
                    stop |= 1u << left;
                if (!stop)
                {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), block);
                    w += 16;
                    i += 16;
                    continue;
                }
                const u32 k = (u32)__builtin_ctz(stop);
                MoveShort(text + w, text + i, k);
                w += k;
                i += k;
                break;
            }
        }
        return w;
#else
        return pOptions->pEntities->DecodeRange(text, n);
#endif
    }

    // k < 16 bytes from source down to target (target < source).
    static void MoveShort(char* target, const char* source, u32 k)
    {
        if (k >= 8)
        {
            u64 a, b;
            std::memcpy(&a, source, 8);
            std::memcpy(&b, source + k - 8, 8);
            std::memcpy(target, &a, 8);
            std::memcpy(target + k - 8, &b, 8);
        }
        else if (k >= 4)
        {
            u32 a, b;
            std::memcpy(&a, source, 4);
            std::memcpy(&b, source + k - 4, 4);
            std::memcpy(target, &a, 4);
            std::memcpy(target + k - 4, &b, 4);
        }
        else
            for (u32 j = 0; j < k; ++j)
                target[j] = source[j];
    }

    // The zero that ends a text goes to at.
    void Cut(char* at)
    {
        if (pPending)
            *pPending = 0;
        pPending = at;
    }
    // The last zero, and the references taken for objects never made.
    void Finish()
    {
        Cut(nullptr);
        if (iHeld)
            pArena->Release(iHeld);
        iHeld = 0;
    }

    // A new T in the arena (pArena not null), holding one of the references
    // the parse takes from it in batches; null when memory is short.
    template <typename T> T* Place()
    {
        T* object = pArena->Place<T>();
        if (!object)
            return nullptr;
        if (!iHeld)
        {
            pArena->Retain(kHeldBatch);
            iHeld = kHeldBatch;
        }
        --iHeld;
        object->m_pArena = pArena;
        return object;
    }

    // The first a or b, the escape character or the terminating zero (in
    // the copy, whose padding lets the scan read 16 bytes at a time).
    char* Scan(char* p, char a, char b) const
    {
#if defined(__SSE2__)
        const __m128i va = _mm_set1_epi8(a);
        const __m128i vb = _mm_set1_epi8(b);
        const __m128i ve = _mm_set1_epi8(cEscape);
        const __m128i vz = _mm_setzero_si128();
        for (;; p += 16)
        {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                             _mm_or_si128(_mm_cmpeq_epi8(x, ve), _mm_cmpeq_epi8(x, vz)));
            if (const int mask = _mm_movemask_epi8(hit))
                return p + __builtin_ctz((unsigned)mask);
        }
#else
        while (*p && *p != a && *p != b && *p != cEscape)
            ++p;
        return p;
#endif
    }

    // The first stop, escaped or not, or the terminating zero: where an
    // element's own parse looks for its "<", and where text after an
    // element's value is passed over up to the next node.
    static char* FindAny(char* p, char stop)
    {
        char* at = std::strchr(p, stop);
        return at ? at : p + std::strlen(p);
    }

    // As _tcsechr: the first stop that no escape hides, or the terminating
    // zero.
    char* Find(char* p, char stop) const
    {
        for (;;)
        {
            p = Scan(p, stop, stop);
            if (!cEscape || *p != cEscape)
                return p;
            ++p;
            if (*p)
                ++p;
        }
    }

    // Find for the end of a text or value that is decoded afterwards: amp
    // is set when the run holds a '&' (or an escape character, which may
    // hide one), so a run without references skips the decoding.
    char* FindText(char* p, char stop, bool& amp) const
    {
        if (!bDecode)
            return Find(p, stop);
        for (;;)
        {
            p = Scan(p, stop, '&');
            const char c = *p;
            if (c && c == cEscape)
            {
                amp = true;
                ++p;
                if (*p)
                    ++p;
                continue;
            }
            if (c != '&')
                return p;
            amp = true;
            ++p;
        }
    }

    // As _tcseistr(p, close, escape) for the closing delimiter of a comment,
    // CDATA section or declaration (no letters, so case does not matter):
    // the first place where it starts, or the terminating zero. No match
    // starts at an unescaped escape character; the character after it may
    // start one ("<!-- C:\dir\-->" closes).
    char* FindClose(char* p, const char* close, u32 n) const
    {
        for (;;)
        {
            p = Scan(p, close[0], close[0]);
            if (!*p)
                return p;
            if (cEscape && *p == cEscape)
            {
                ++p;
                if (!*p)
                    return p;
                // An escaped escape character is plain text.
                if (*p == cEscape)
                {
                    ++p;
                    continue;
                }
            }
            if (ClosesAt(p, close, n))
                return p;
            ++p;
        }
    }

    bool ClosesAt(const char* p, const char* close, u32 n) const
    {
        u32 i = 0;
        while (i < n && p[i] == close[i] && p[i] != cEscape)
            ++i;
        // An escape character inside the candidate: the library's
        // comparison passes over it.
        return i == n || (cEscape && p[i] == cEscape && _tcsenicmp(p, close, n, cEscape) == 0);
    }

    // At the first character of a text run: the '<' ending it when the run
    // holds only spaces, tabs, CR and LF (a text stored empty), else null.
    char* BlankRun(char* p) const
    {
        if (!bSkipBlanks)
            return nullptr;
        // Text and the next tag mostly start right there.
        if (!Is(*p, kBlank))
            return *p == '<' ? p : nullptr;
        p = SkipBlanks(p);
        return *p == '<' ? p : nullptr;
    }

    static const u32 kHeldBatch = 4096;
    static const u32 kMaxWords = 8;

    struct RefWord
    {
        u64 iWord;
        u64 iMask;
        u32 iLength;
        char c;
    };

    XMLDoc* pDocument;
    // Where the parse builds (see XMLNode::ParseArena); null: in Memory
    // blocks of their own, texts as Strings.
    XMLArena* pArena;
    ParseInfo* pOptions;
    char* pCopy;
    // The end of the copy with its padding.
    const char* pLimit;
    char* pPending;
    u32 iHeld;
    char cEscape;
    bool bDecode;
    // The escape character is neither a blank nor '<' (nor zero), so a
    // blank run ends at its '<'.
    bool bSkipBlanks;
    u32 iWords;
    RefWord aWords[kMaxWords];
};

inline XMLNode* XMLNode::NewNode(XMLParseState& state)
{
    return state.pArena ? state.Place<XMLNode>() : CreateNode(nullptr, nullptr);
}

namespace {

// Names are kept as they stand (no trimming, no decoding).
void StoreName(char* begin, char* end, XMLTextSlot& slot, XMLArena* owner, XMLParseState& state)
{
    const char* b = begin;
    const char* e = end;
    if (!_TrimText(&b, &e, false))
    {
        slot.Empty();
        return;
    }
    if (!owner)
    {
        String text;
        text.AddData((u32)(e - b), b);
        slot = text;
        return;
    }
    char* last = begin + (e - begin);
    if (last < end)
        *last = 0;
    else
        state.Cut(end);
    slot.SetView(b, (u32)(e - b));
}

// An element or attribute name [begin, end): its delimiters leave no line
// space to trim.
inline void CutName(char* begin, char* end, XMLTextSlot& slot, XMLArena* owner, XMLParseState& state,
                    bool fresh = false)
{
    if (begin == end)
    {
        slot.Empty();
        return;
    }
    if (!owner)
    {
        StoreName(begin, end, slot, owner, state);
        return;
    }
    state.Cut(end);
    if (fresh)
        slot.SetUnownedView(begin, (u32)(end - begin));
    else
        slot.SetView(begin, (u32)(end - begin));
}

// A constant name ("#COMMENT", n characters) for a node of owner.
void StoreConstantName(const char* name, u32 n, XMLTextSlot& slot, XMLArena* owner)
{
    if (owner)
        slot.SetView(name, n);
    else
        slot = name;
}

// Runs parse over a copy of text made in arena (or, without one, in a block
// that is freed again: the nodes then keep Strings). Positions in the copy
// come back as positions in text: the result, and the error position when
// this parse recorded the error.
template <typename F>
const char* ParseCopy(const char* text, XMLArena* arena, XMLDoc* document, ParseInfo* options, F parse)
{
    const size_t n = std::strlen(text);
    if (n >= 0xFFFFFFF0u)
        return nullptr;
    const u32 size = (u32)n + kCopyPadding;
    char* copy = arena ? arena->TakeBlock(size)
                       : static_cast<char*>(Memory::OptimizedMalloc(size, XMLArena::kMemoryCategory, __FILE__,
                                                                    __LINE__));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, n);
    std::memset(copy + n, 0, kCopyPadding);
    const bool recorded = options->bError;
    XMLParseState state(document, arena, options, copy, copy + size);
    const char* end = parse(copy, state);
    state.Finish();
    if (!recorded && options->bError && options->pErrorPosition >= copy && options->pErrorPosition <= copy + n)
        options->pErrorPosition = text + (options->pErrorPosition - copy);
    if (!arena)
        Memory::OptimizedFree(copy, size);
    return end ? text + (end - copy) : nullptr;
}

inline ParseInfo* OptionsOf(XMLDoc* document, ParseInfo* options)
{
    if (options)
        return options;
    return document ? &document->GetParseInfo() : &piDefault;
}

} // namespace

inline void XMLNode::SetParsedText(char* begin, char* end, XMLTextSlot& slot, XMLArena* owner,
                                   XMLParseState& state, bool blankIsEmpty, bool reference)
{
    // Nothing to strip when the text begins with a character other than a
    // line space or a space and ends with one other than a line space (and
    // a space, when trimming); nothing to decode without a '&'. Such a text
    // (no blank run: it begins with another character) is viewed where it
    // stands.
    if (begin < end && owner && !(state.bDecode && reference) && !Is(*begin, kBlank) &&
        (!Is(end[-1], kBlank) || (end[-1] == ' ' && !state.pOptions->bTrim)))
    {
        state.Cut(end);
        slot.SetView(begin, (u32)(end - begin));
        return;
    }
    StoreParsedText(begin, end, slot, owner, state, blankIsEmpty, reference);
}

void XMLNode::StoreParsedText(char* begin, char* end, XMLTextSlot& slot, XMLArena* owner, XMLParseState& state,
                              bool blankIsEmpty, bool reference)
{
    const ParseInfo* options = state.pOptions;
    const char* b = begin;
    const char* e = end;
    // Nothing to strip when the text begins with a character other than a
    // line space or a space and ends with one other than a line space (and
    // a space, when trimming); otherwise as _TrimText says.
    bool plain = b < e;
    if (plain)
    {
        const char head = *b;
        const char tail = e[-1];
        plain = head != ' ' && head != '\t' && head != '\r' && head != '\n' && tail != '\t' && tail != '\r' &&
                tail != '\n' && !(options->bTrim && tail == ' ');
    }
    if (!plain && !_TrimText(&b, &e, options->bTrim))
    {
        slot.Empty();
        return;
    }
    char* text = begin + (b - begin);
    char* last = begin + (e - begin);
    u32 n = (u32)(last - text);
    if (state.bDecode && reference)
    {
        n = state.Decode(text, n);
        // As a String would hold it: a text that begins with a zero is empty.
        if (!text[0])
            n = 0;
    }
    if (!n || (blankIsEmpty && IsBlankRange(text, n)))
    {
        slot.Empty();
        return;
    }
    if (!owner)
    {
        String copy;
        copy.AddData(n, text);
        slot = copy;
        return;
    }
    if (text + n < end)
        text[n] = 0;
    else
        state.Cut(end);
    slot.SetView(text, n);
}


void XMLNode::AddChild(XMLNode* child)
{
    // The table doubles, so filling it stays linear in the size of the text.
    Adopting(child);
    const u32 index = m_oChildren.GetCount();
    if (!m_oChildren.Push(child, m_pArena))
    {
        DestroyNode(child);
        return;
    }
    child->m_iPlace = index;
    child->m_pParent = this;
    if (m_pChildArray)
        SyncChildArray();
}

XMLArena* XMLNode::ParseArena(XMLDoc* document) const
{
    if (m_pArena)
        return m_pArena;
    // Nodes of the document's arena that hang from a node outside it.
    XMLArena* arena = document ? document->GetArena() : nullptr;
    if (arena)
        arena->MarkLoose();
    return arena;
}

// --- Public entries: each parses a copy of its text -------------------------------

const char* XMLNode::Load(const char* text, XMLDoc* document, ParseInfo* options)
{
    options = OptionsOf(document, options);
    if (!text)
    {
        if (!m_oAttrs.IsEmpty() || !m_oChildren.IsEmpty())
            Close();
        return nullptr;
    }
    // This node's nesting: one plus the elements above it.
    u32 depth = 1;
    for (const XMLNode* p = m_pParent; p && p->m_iKind != kDocument && depth <= kMaxDepth; p = p->m_pParent)
        ++depth;
    return ParseCopy(text, ParseArena(document), document, options,
                     [&](char* copy, XMLParseState& state) { return ParseElement(copy, state, depth); });
}

const char* XMLNode::LoadAttributes(const char* text, XMLDoc* document, ParseInfo* options)
{
    return LoadAttributes(text, nullptr, document, options);
}

const char* XMLNode::LoadAttributes(const char* text, const char* end, XMLDoc* document, ParseInfo* options)
{
    if (!text)
        return nullptr;
    options = OptionsOf(document, options);
    return ParseCopy(text, ParseArena(document), document, options, [&](char* copy, XMLParseState& state) {
        // The bound, in the copy; the zero stops the scans before a bound
        // beyond it.
        const char* bound = nullptr;
        if (end)
            bound = end <= text ? copy : copy + std::min<size_t>((size_t)(end - text), std::strlen(copy));
        return ParseAttributes(copy, bound, state);
    });
}

const char* XMLNode::LoadOtherNodes(XMLNode* node, bool* stop, const char* text, XMLDoc* document,
                                    ParseInfo* options)
{
    if (stop)
        *stop = false;
    if (!text)
        return nullptr;
    options = OptionsOf(document, options);
    XMLNode* reader = node ? node : this;
    return ParseCopy(text, reader->ParseArena(document), document, options,
                     [&](char* copy, XMLParseState& state) { return ParseOtherNodes(node, stop, copy, state); });
}

const char* XMLNode::LoadComment(const char* text, XMLDoc* document, ParseInfo* options)
{
    return LoadSingle(text, document, options, kComment);
}

const char* XMLNode::LoadCDATA(const char* text, XMLDoc* document, ParseInfo* options)
{
    return LoadSingle(text, document, options, kCDATA);
}

const char* XMLNode::LoadDTD(const char* text, XMLDoc* document, ParseInfo* options)
{
    return LoadSingle(text, document, options, kDocType);
}

const char* XMLNode::LoadSingle(const char* text, XMLDoc* document, ParseInfo* options, u32 kind)
{
    if (!text)
        return nullptr;
    return ParseCopy(text, ParseArena(document), document, OptionsOf(document, options),
                     [&](char* copy, XMLParseState& state) { return ParseSingle(copy, state, kind, SingleTarget(document)); });
}

const char* XMLNode::LoadProcessingInstruction(const char* text, XMLDoc* document, ParseInfo* options)
{
    if (!text)
        return nullptr;
    return ParseCopy(text, ParseArena(document), document, OptionsOf(document, options),
                     [&](char* copy, XMLParseState& state) { return ParseProcessingInstruction(copy, state); });
}

// --- The parse over the copy ---------------------------------------------------------

char* XMLNode::ParseElement(char* text, XMLParseState& state, u32 depth, bool fresh)
{
    if (!fresh && (!m_oAttrs.IsEmpty() || !m_oChildren.IsEmpty()))
        Close();
    // This node's arena, known without reading it back when it is fresh.
    XMLArena* const arena = fresh ? state.pArena : m_pArena;
    ParseInfo* options = state.pOptions;
    XMLDoc* document = state.pDocument;
    if (document)
        document->ReportProgress((u64)(text - state.pCopy));

    // A child's parse starts on its "<": no search (a library call) then.
    char* p = *text == '<' ? text : XMLParseState::FindAny(text, '<');
    if (!*p)
        return nullptr;
    if (p[1] == '/')
        return p;

    // Declarations, comments and the like before the element (only "<?" and
    // "<!" can open one).
    if (p[1] == '?' || p[1] == '!')
    {
        bool stop = false;
        char* q = ParseOtherNodes(this, &stop, p, state);
        if (!q)
            return nullptr;
        if (stop)
            return q;
        if (q != p)
        {
            p = state.Find(q, '<');
            if (!*p)
                return nullptr;
            if (p[1] == '/')
            {
                // Inside an element an instruction may stand right before
                // its end tag ("<a><?x?></a>"): reading that tag as a
                // nameless start tag would reject the well-formed element,
                // so the caller ends its element there. At the top there
                // is no element to end: the "/" reads as in a start tag
                // ("</>" leaves the node nameless for the caller).
                if ((m_pParent && m_pParent->m_iKind != kDocument) || p[2] == '>')
                    return p;
                options->SetError(kXMLErrorNotClosed, p + 1, "Element must be closed.");
                return nullptr;
            }
        }
    }

    // Each level of nesting is one more frame of this recursive parse: text
    // nested some hundred thousand elements deep would overflow the stack.
    // The element past the cap is never read to its end, so the parse fails
    // as an unclosed element does.
    if (depth > kMaxDepth)
    {
        options->SetError(kXMLErrorNotClosed, p, " not closed ");
        return nullptr;
    }

    // Tag name; the end tag is matched against it as it stands in the copy.
    char* name = p + 1;
    char* nameEnd = ScanToClass(name, kTagNameEnd);
    if (!*nameEnd)
        return nullptr;
    const u32 nameLength = (u32)(nameEnd - name);
    CutName(name, nameEnd, m_sName, arena, state, fresh);

    char* q = (*nameEnd == '>' || *nameEnd == '/') ? nameEnd : ParseAttributes(nameEnd, nullptr, state);
    if (!q)
        return nullptr;
    if (*q == '/')
    {
        if (q[1] == '>')
            return q + 2;
        options->SetError(kXMLErrorNotClosed, q, "Element must be closed.");
        return nullptr;
    }
    if (*q != '>')
        return nullptr;

    // Character data right after the start tag. Before children it is
    // mostly a run of blanks up to their "<", read once.
    char* data = q + 1;
    char* lt = state.BlankRun(data);
    if (lt)
    {
        if (lt > data && !fresh)
            m_sValue.Empty();
    }
    else
    {
        bool reference = false;
        lt = state.FindText(data, '<', reference);
        if (!*lt)
        {
            options->SetError(kXMLErrorNotClosed, data, " not closed ");
            return nullptr;
        }
        if (lt > data)
            SetParsedText(data, lt, m_sValue, arena, state, true, reference);
    }

    // Children, text and the end tag.
    char* pos = lt;
    for (;;)
    {
        if (pos[0] != '<')
        {
            if (!*pos)
                return nullptr;
            // Text between children: the first run becomes the value when
            // there is none yet, ending at a "<" that no escape hides. Once
            // there is a value, text is passed over up to the next "<"
            // whatever stands before it, as a child's parse looks for its
            // start tag: an escape there does not hide the next child or the
            // end tag. A blank run ends at the "<" read below.
            if (char* blank = state.BlankRun(pos))
                pos = blank;
            else if (!m_sValue.IsEmpty())
            {
                pos = XMLParseState::FindAny(pos, '<');
                continue;
            }
            else
            {
                bool runReference = false;
                char* next = state.FindText(pos, '<', runReference);
                if (!*next)
                {
                    options->SetError(kXMLErrorNotClosed, pos, "it must be closed ");
                    return nullptr;
                }
                SetParsedText(pos, next, m_sValue, arena, state, true, runReference);
                pos = next;
                continue;
            }
        }
        if (pos[1] == '/')
        {
            char* endName = const_cast<char*>(SkipSpace(pos + 2));
            if (!*endName)
                return nullptr;
            // Usually this element's own end tag, its name right before '>'.
            if (endName + nameLength + 8 <= state.pLimit && endName[nameLength] == '>' &&
                SameWords(endName, name, nameLength))
                return endName + nameLength + 1;
            char* end = endName;
            while (!Is(*end, kEndNameEnd))
                ++end;
            if (!*end)
            {
                options->SetError(kXMLErrorNotClosed, endName, "not closed ");
                return nullptr;
            }
            // The end tag ends behind the blank or ">" after its name; a ">"
            // after blanks there belongs to it as well: otherwise the rest of
            // "</a >" is read as the parent's text, and the parent gets the
            // value ">".
            char* after = end + 1;
            if (*end != '>')
            {
                char* gt = SkipBlanks(end);
                if (*gt == '>')
                    after = gt + 1;
            }
            // Both names end before the terminating zero.
            if ((u32)(end - endName) == nameLength && SameWords(endName, name, nameLength))
                return after;
            if (options->bForce)
            {
                pos = after;
                continue;
            }
            options->SetError(kXMLErrorNotWellFormed, endName, "not wel-formed.");
            return nullptr;
        }
        if (pos[1] == '!' && state.cEscape != '<')
        {
            // A comment or the like: read straight into this node, as a
            // child element would read it before stopping.
            if (const u32 kind = DeclarationKind(pos))
            {
                char* next = ParseSingle(pos, state, kind, this);
                if (!next || !*next)
                    return nullptr;
                pos = next;
                continue;
            }
        }
        {
            XMLNode* child = NewNode(state);
            if (!child)
                return nullptr;
            child->m_pParent = this;
            char* next = child->ParseElement(pos, state, depth + 1, true);
            child->m_pParent = nullptr;
            if (!next || !*next)
            {
                DestroyNode(child);
                return nullptr;
            }
            // A nameless child met an end tag or only read a comment or the
            // like into this node.
            if (child->m_sName.IsEmpty())
                DestroyNode(child);
            else if (child->m_pArena == arena && !m_pChildArray && m_oChildren.Push(child, arena))
            {
                // AddChild, for a child of this node's own arena.
                child->m_iPlace = m_oChildren.GetCount() - 1;
                child->m_pParent = this;
            }
            else
                AddChild(child);
            pos = next;
        }
    }
}

char* XMLNode::ParseAttributes(char* text, const char* end, XMLParseState& state)
{
    return end ? ParseAttributesIn<true>(text, end, state) : ParseAttributesIn<false>(text, nullptr, state);
}

template <bool Bounded> char* XMLNode::ParseAttributesIn(char* text, const char* end, XMLParseState& state)
{
    ParseInfo* options = state.pOptions;
    // The bounded form (processing instructions) stops names and values at
    // end, the "?>" of the instruction: a bare pseudo-attribute's name would
    // otherwise run past it to the next space or "=" in the document and
    // swallow the elements that follow. The open form stops at "/" and ">".
    XMLArena* arena = state.pArena;
    char* p = text;
    for (;;)
    {
        if (!*p)
            return nullptr;
        // Blanks up to the end of the text leave no name: "<a " is the
        // attribute error below.
        p = const_cast<char*>(SkipSpace(p));
        if (Bounded ? (*p && p >= end) : (*p == '/' || *p == '>'))
            return p;

        char* nameBegin = p;
        if (Bounded)
            while (*p && *p != '=' && !Is(*p, kSpace) && p < end)
                ++p;
        else
            // The class holds '=' and the zero.
            p = ScanToClass(p, kAttrNameEnd);
        if (!*p)
        {
            if (!Bounded)
                options->SetError(kXMLErrorAttribute, nameBegin, "attribute has error ");
            return nullptr;
        }
        // Its arena is arena (null for its own block); its fields are not
        // read back until the value is stored.
        XMLAttr* attribute = arena ? state.Place<XMLAttr>() : CreateAttr(nullptr, nullptr);
        if (!attribute)
            return nullptr;
        if (Bounded)
            StoreName(nameBegin, p, attribute->m_sName, arena, state);
        else
            CutName(nameBegin, p, attribute->m_sName, arena, state, true);
        Adopting(attribute);
        if (!m_oAttrs.Push(attribute, m_pArena))
        {
            DestroyAttr(attribute);
            return nullptr;
        }

        p = const_cast<char*>(SkipSpace(p));
        if (*p != '=' || (Bounded && p >= end))
            continue;
        p = const_cast<char*>(SkipSpace(p + 1));

        char* valueBegin;
        char* valueEnd;
        // An unquoted value's scan does not look for references.
        bool reference = true;
        if (*p == '"' || *p == '\'')
        {
            valueBegin = p + 1;
            reference = false;
            valueEnd = state.FindText(valueBegin, *p, reference);
            if (!*valueEnd)
                return nullptr;
            // A quoted value runs to its closing quote even past end; the
            // loop then stops there.
            p = valueEnd + 1;
        }
        else
        {
            valueBegin = valueEnd = p;
            while (!Is(*valueEnd, kUnquotedEnd) && (!Bounded || valueEnd < end))
                ++valueEnd;
            if (!*valueEnd)
                return nullptr;
            p = valueEnd;
        }
        SetParsedText(valueBegin, valueEnd, attribute->m_sValue, arena, state, false, reference);
    }
}

char* XMLNode::ParseOtherNodes(XMLNode* node, bool* stop, char* text, XMLParseState& state)
{
    if (stop)
        *stop = false;
    XMLNode* reader = node ? node : this;
    const bool inside = reader->m_pParent && reader->m_pParent->m_iKind != kDocument;
    char* last = text;
    char* p = text;
    for (;;)
    {
        p = const_cast<char*>(SkipSpace(p));
        if (p[0] != '<')
            return last;
        char* q;
        if (p[1] == '?')
        {
            q = reader->ParseProcessingInstruction(p, state);
            if (!q)
                return nullptr;
            p = last = q;
            continue;
        }
        if (p[1] != '!')
            return last;
        const u32 kind = DeclarationKind(p);
        if (!kind)
            return last;
        q = reader->ParseSingle(p, state, kind, reader->SingleTarget(state.pDocument));
        if (!q)
            return nullptr;
        p = last = q;
        if (inside)
        {
            if (stop)
                *stop = true;
            return last;
        }
    }
}

XMLNode* XMLNode::SingleTarget(XMLDoc* document)
{
    return m_pParent ? m_pParent : (document ? &document->m_oNode : nullptr);
}

char* XMLNode::ParseSingle(char* text, XMLParseState& state, u32 kind, XMLNode* target)
{
    struct Delimiters
    {
        const char* open;
        u32 openLength;
        const char* close;
        u32 closeLength;
        const char* name;
        u32 nameLength;
    };
    static const Delimiters kCommentDelimiters = {"<!--", 4, "-->", 3, "#COMMENT", 8};
    static const Delimiters kCDATADelimiters = {"<![CDATA[", 9, "]]>", 3, "#CDATA", 6};
    static const Delimiters kDocTypeDelimiters = {"<!DOCTYPE", 9, ">", 1, "#DOCTYPE", 8};
    const Delimiters& d =
        kind == kComment ? kCommentDelimiters : (kind == kCDATA ? kCDATADelimiters : kDocTypeDelimiters);
    // "<!--" has no letters to compare without case.
    if (kind == kComment ? !(text[0] == '<' && text[1] == '!' && text[2] == '-' && text[3] == '-')
                         : !BeginsNoCase(text, d.open))
        return nullptr;
    char* begin = text + d.openLength;
    char* end = state.FindClose(begin, d.close, d.closeLength);
    if (!*end)
        return nullptr;
    XMLArena* arena = state.pArena;
    XMLNode* node = NewNode(state);
    if (!node)
        return nullptr;
    node->m_iKind = (u8)kind;
    StoreConstantName(d.name, d.nameLength, node->m_sName, arena);
    StoreName(begin, end, node->m_sValue, arena, state);
    if (target)
        target->AddChild(node);
    else
        DestroyNode(node);
    return end + d.closeLength;
}

char* XMLNode::ParseProcessingInstruction(char* text, XMLParseState& state)
{
    if (text[0] != '<' || text[1] != '?')
        return nullptr;
    char* end = text + 2 + (_tcseistr(text + 2, "?>", state.cEscape) - (text + 2));
    if (!*end)
        return nullptr;
    char* nameBegin = text + 2;
    char* nameEnd = nameBegin;
    while (nameEnd < end && !Is(*nameEnd, kSpace) && *nameEnd != '?' && *nameEnd != '>')
        ++nameEnd;
    XMLDoc* document = state.pDocument;
    XMLNode* node = NewNode(state);
    if (!node)
        return nullptr;
    node->m_iKind = kProcessingInstruction;
    StoreName(nameBegin, nameEnd, node->m_sName, node->m_pArena, state);
    if (!node->ParseAttributes(nameEnd, end, state))
    {
        DestroyNode(node);
        return nullptr;
    }
    XMLNode* target = document ? &document->m_oNode : m_pParent;
    if (target)
        target->AddChild(node);
    else
        DestroyNode(node);
    return end + 2;
}

// --- Document ------------------------------------------------------------------------

const char* XMLDoc::Parse(const char* text, ParseInfo* options)
{
    if (!options)
        options = &m_oParseInfo;
    if (!text)
        return nullptr;
    m_pSource = text;
    return ParseCopy(text, GetArena(), this, options, [&](char* copy, XMLParseState& state) -> char* {
        XMLNode* node = XMLNode::NewNode(state);
        if (!node)
            return nullptr;
        node->m_pParent = &m_oNode;
        char* end = node->ParseElement(copy, state, 1, true);
        node->m_pParent = nullptr;
        // Text without an element ("</a>" alone) is no document: its
        // nameless node, appended, would report a failed parse as success
        // and be written back as "</>".
        if (!end || node->m_sName.IsEmpty())
        {
            XMLNode::DestroyNode(node);
            return nullptr;
        }
        m_oNode.AddChild(node);
        bool stop = false;
        char* after = node->ParseOtherNodes(node, &stop, end, state);
        if (!after)
            return nullptr;
        BeginProgressUpdate();
        SetProgressStep(GetProgressTotal());
        EndProgressUpdate();
        return after;
    });
}

} // namespace EngineCore
} // namespace Halvane
