// The recursive parser: text (ending with a zero byte) into XMLNode trees.
// Every scan stops at the terminating zero, so no input makes it read past
// the end of the text; element nesting is capped at XMLNode::kMaxDepth.
#include "EngineCore/HighLevel/XML/XMLArena.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLText.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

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
    kUnquotedEnd = 16 // ends an unquoted attribute value
};

struct CharClasses
{
    u8 bits[256];
    CharClasses()
    {
        std::memset(bits, 0, sizeof(bits));
        const char spaces[] = {' ', '\t', '\n', '\v', '\f', '\r'};
        for (char c : spaces)
            bits[(u8)c] |= kSpace | kAttrNameEnd | kUnquotedEnd;
        for (char c : {' ', '/', '>', '\t', '\r', '\n', '\0'})
            bits[(u8)c] |= kTagNameEnd;
        for (char c : {' ', '>', '\t', '\r', '\n', '\0'})
            bits[(u8)c] |= kEndNameEnd;
        for (char c : {'=', '/', '>', '\0'})
            bits[(u8)c] |= kAttrNameEnd;
        for (char c : {'>', '\0'})
            bits[(u8)c] |= kUnquotedEnd;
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

// True when the text up to its first zero holds only spaces, tabs, CR and LF.
inline bool IsBlank(const XMLTextSlot& text)
{
    const char* p = text.CStr();
    for (; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return false;
    return true;
}

// Names are kept as they stand (no trimming, no decoding).
void StoreName(const char* begin, const char* end, XMLTextSlot& slot, XMLArena* owner)
{
    if (!owner)
    {
        String text;
        _SetString(begin, end, &text, false);
        slot = text;
        return;
    }
    if (!_TrimText(&begin, &end, false))
    {
        slot.Empty();
        return;
    }
    slot.SetView(owner->CopyText(begin, (u32)(end - begin)));
}

const char kElementTooDeep[] = "Element nesting too deep.";

} // namespace

void XMLNode::SetParsedText(const char* begin, const char* end, XMLTextSlot& slot, XMLArena* owner,
                            const ParseInfo* options)
{
    if (!owner)
    {
        String text;
        _SetString(begin, end, &text, options->bTrim);
        if (!text.IsEmpty() && HasTable(options))
            options->pEntities->Ref2Entity(text, &text);
        slot = text;
        return;
    }
    if (!_TrimText(&begin, &end, options->bTrim))
    {
        slot.Empty();
        return;
    }
    u32 n = (u32)(end - begin);
    char* text = owner->CopyText(begin, n);
    if (!text)
    {
        slot.Empty();
        return;
    }
    if (HasTable(options))
    {
        n = options->pEntities->Decode(text, n);
        // As a String would hold it: a text that begins with a zero is empty.
        XMLArena::SetTextLength(text, text[0] ? n : 0);
    }
    slot.SetView(text);
}

XMLNode* XMLNode::NewNode(XMLArena* arena)
{
    if (!arena)
        return CreateNode(nullptr, nullptr);
    XMLNode* node = arena->New<XMLNode>();
    if (node)
        node->m_pArena = arena;
    return node;
}

void XMLNode::AddChild(XMLNode* child)
{
    // The table doubles, so filling it stays linear in the size of the text.
    Adopting(child);
    const u32 index = m_oChildren.GetCount();
    if (!m_oChildren.InsertAt(index, child, m_pArena))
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

const char* XMLNode::Load(const char* text, XMLDoc* document, ParseInfo* options)
{
    if (!options)
        options = document ? &document->m_oParseInfo : &piDefault;
    // This node's nesting: one plus the elements above it.
    u32 depth = 1;
    for (const XMLNode* p = m_pParent; p && p->m_iKind != kDocument && depth <= kMaxDepth; p = p->m_pParent)
        ++depth;
    return LoadElement(text, document, options, depth);
}

const char* XMLNode::LoadElement(const char* text, XMLDoc* document, ParseInfo* options, u32 depth)
{
    if (!m_oAttrs.IsEmpty() || !m_oChildren.IsEmpty())
        Close();
    if (!text)
        return nullptr;
    if (document)
        document->ReportProgress(text);
    const char escape = options->cEscape;
    XMLArena* arena = ParseArena(document);

    const char* p = _tcsechr(text, '<', escape);
    if (!*p)
        return nullptr;
    if (p[1] == '/')
        return p;

    bool stop = false;
    const char* q = LoadOtherNodes(this, &stop, p, document, options);
    if (!q)
        return nullptr;
    if (stop)
        return q;
    if (q != p)
    {
        p = _tcsechr(q, '<', escape);
        if (!*p)
            return nullptr;
        if (p[1] == '/')
            return p;
    }

    if (depth > kMaxDepth)
    {
        options->SetError(kXMLErrorTooDeep, p, kElementTooDeep);
        return nullptr;
    }

    // Tag name.
    const char* nameEnd = p + 1;
    while (!Is(*nameEnd, kTagNameEnd))
        ++nameEnd;
    if (!*nameEnd)
        return nullptr;
    StoreName(p + 1, nameEnd, m_sName, m_pArena);

    q = LoadAttributes(nameEnd, nullptr, document, options);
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

    // Character data right after the start tag.
    const char* data = q + 1;
    const char* lt = _tcsechr(data, '<', escape);
    if (!*lt)
    {
        options->SetError(kXMLErrorNotClosed, data, " not closed ");
        return nullptr;
    }
    if (lt > data)
    {
        SetParsedText(data, lt, m_sValue, m_pArena, options);
        if (IsBlank(m_sValue))
            m_sValue.Empty();
    }

    // Children, text and the end tag.
    const char* pos = lt;
    for (;;)
    {
        if (!*pos)
            return nullptr;
        if (pos[0] == '<' && pos[1] == '/')
        {
            const char* name = SkipSpace(pos + 2);
            if (!*name)
                return nullptr;
            const char* end = name;
            while (!Is(*end, kEndNameEnd))
                ++end;
            const char* gt = *end ? std::strchr(end, '>') : nullptr;
            if (!gt)
            {
                options->SetError(kXMLErrorNotClosed, name, "not closed ");
                return nullptr;
            }
            const u32 n = (u32)(end - name);
            if (n == m_sName.GetTextLength() && std::memcmp(name, m_sName.CStr(), n) == 0)
                return gt + 1;
            if (options->bForce)
            {
                pos = gt + 1;
                continue;
            }
            options->SetError(kXMLErrorNotWellFormed, name, "not wel-formed.");
            return nullptr;
        }
        if (pos[0] == '<')
        {
            XMLNode* child = NewNode(arena);
            if (!child)
                return nullptr;
            child->m_pParent = this;
            const char* next = child->LoadElement(pos, document, options, depth + 1);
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
            else
                AddChild(child);
            pos = next;
            continue;
        }
        // Text between children: the first run becomes the value when there
        // is none yet; later runs are passed over.
        const char* next = _tcsechr(pos, '<', escape);
        if (m_sValue.IsEmpty())
        {
            if (!*next)
            {
                options->SetError(kXMLErrorNotClosed, pos, "it must be closed ");
                return nullptr;
            }
            SetParsedText(pos, next, m_sValue, m_pArena, options);
            if (IsBlank(m_sValue))
                m_sValue.Empty();
        }
        pos = next;
    }
}

const char* XMLNode::LoadAttributes(const char* text, XMLDoc* document, ParseInfo* options)
{
    return LoadAttributes(text, nullptr, document, options);
}

const char* XMLNode::LoadAttributes(const char* text, const char* end, XMLDoc* document, ParseInfo* options)
{
    if (!text)
        return nullptr;
    if (!options)
        options = document ? &document->m_oParseInfo : &piDefault;
    const char escape = options->cEscape;
    // The bounded form (processing instructions) stops names and values at
    // end; the open form at "/" and ">".
    const u8 nameEnd = end ? (u8)kSpace : (u8)kAttrNameEnd;
    XMLArena* arena = ParseArena(document);
    const char* p = text;
    for (;;)
    {
        p = SkipSpace(p);
        if (!*p)
            return nullptr;
        if (end ? p >= end : (*p == '/' || *p == '>'))
            return p;

        const char* nameBegin = p;
        while (*p && *p != '=' && !Is(*p, nameEnd) && (!end || p < end))
            ++p;
        if (!*p)
        {
            if (!end)
                options->SetError(kXMLErrorAttribute, nameBegin, "attribute has error ");
            return nullptr;
        }
        XMLAttr* attribute = nullptr;
        if (arena)
        {
            attribute = arena->New<XMLAttr>();
            if (attribute)
                attribute->m_pArena = arena;
        }
        else
            attribute = CreateAttr(nullptr, nullptr);
        if (!attribute)
            return nullptr;
        StoreName(nameBegin, p, attribute->m_sName, attribute->m_pArena);
        if (!AppendAttr(attribute))
        {
            DestroyAttr(attribute);
            return nullptr;
        }

        p = SkipSpace(p);
        if (*p != '=' || (end && p >= end))
            continue;
        p = SkipSpace(p + 1);

        const char* valueBegin;
        const char* valueEnd;
        if (*p == '"' || *p == '\'')
        {
            valueBegin = p + 1;
            valueEnd = _tcsechr(valueBegin, *p, escape);
            if (!*valueEnd)
                return nullptr;
            if (end && valueEnd > end)
                p = valueEnd = end;
            else
                p = valueEnd + 1;
        }
        else
        {
            valueBegin = valueEnd = p;
            while (!Is(*valueEnd, kUnquotedEnd) && (!end || valueEnd < end))
                ++valueEnd;
            if (!*valueEnd)
                return nullptr;
            p = valueEnd;
        }
        SetParsedText(valueBegin, valueEnd, attribute->m_sValue, attribute->m_pArena, options);
    }
}

const char* XMLNode::LoadOtherNodes(XMLNode* node, bool* stop, const char* text, XMLDoc* document,
                                    ParseInfo* options)
{
    if (stop)
        *stop = false;
    if (!text)
        return nullptr;
    if (!options)
        options = document ? &document->m_oParseInfo : &piDefault;
    XMLNode* reader = node ? node : this;
    const bool inside = reader->m_pParent && reader->m_pParent->m_iKind != kDocument;
    const char* last = text;
    const char* p = text;
    for (;;)
    {
        p = SkipSpace(p);
        if (p[0] != '<')
            return last;
        const char* q;
        if (p[1] == '?')
        {
            q = reader->LoadProcessingInstruction(p, document, options);
            if (!q)
                return nullptr;
            p = last = q;
            continue;
        }
        if (p[1] != '!')
            return last;
        if (BeginsNoCase(p, "<!--"))
            q = reader->LoadComment(p, document, options);
        else if (BeginsNoCase(p, "<![CDATA["))
            q = reader->LoadCDATA(p, document, options);
        else if (BeginsNoCase(p, "<!DOCTYPE"))
            q = reader->LoadDTD(p, document, options);
        else
            return last;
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

const char* XMLNode::LoadSingle(const char* text, XMLDoc* document, ParseInfo* options, u32 kind)
{
    if (!options)
        options = document ? &document->m_oParseInfo : &piDefault;
    const char* open;
    const char* close;
    const char* name;
    switch (kind)
    {
    case kComment:
        open = "<!--", close = "-->", name = "#COMMENT";
        break;
    case kCDATA:
        open = "<![CDATA[", close = "]]>", name = "#CDATA";
        break;
    default:
        open = "<!DOCTYPE", close = ">", name = "#DOCTYPE";
        break;
    }
    if (!text || !BeginsNoCase(text, open))
        return nullptr;
    const char* begin = text + std::strlen(open);
    const char* end = _tcseistr(begin, close, options->cEscape);
    if (!*end)
        return nullptr;
    XMLArena* arena = ParseArena(document);
    XMLNode* node = NewNode(arena);
    if (!node)
        return nullptr;
    node->m_iKind = (u8)kind;
    StoreName(name, name + std::strlen(name), node->m_sName, arena);
    StoreName(begin, end, node->m_sValue, arena);
    XMLNode* target = m_pParent ? m_pParent : (document ? &document->m_oNode : nullptr);
    if (target)
        target->AddChild(node);
    else
        DestroyNode(node);
    return end + std::strlen(close);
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

const char* XMLNode::LoadProcessingInstruction(const char* text, XMLDoc* document, ParseInfo* options)
{
    if (!options)
        options = document ? &document->m_oParseInfo : &piDefault;
    if (!text || text[0] != '<' || text[1] != '?')
        return nullptr;
    const char* end = _tcseistr(text + 2, "?>", options->cEscape);
    if (!*end)
        return nullptr;
    const char* nameBegin = text + 2;
    const char* nameEnd = nameBegin;
    while (nameEnd < end && !Is(*nameEnd, kSpace) && *nameEnd != '?' && *nameEnd != '>')
        ++nameEnd;
    XMLNode* node = NewNode(ParseArena(document));
    if (!node)
        return nullptr;
    node->m_iKind = kProcessingInstruction;
    StoreName(nameBegin, nameEnd, node->m_sName, node->m_pArena);
    if (!node->LoadAttributes(nameEnd, end, document, options))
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
    XMLNode* node = XMLNode::NewNode(GetArena());
    if (!node)
        return nullptr;
    node->m_pParent = &m_oNode;
    const char* end = node->LoadElement(text, this, options, 1);
    node->m_pParent = nullptr;
    // Text without an element is no document.
    if (!end || node->m_sName.IsEmpty())
    {
        XMLNode::DestroyNode(node);
        return nullptr;
    }
    m_oNode.AddChild(node);
    bool stop = false;
    const char* after = node->LoadOtherNodes(node, &stop, end, this, options);
    if (!after)
        return nullptr;
    BeginProgressUpdate();
    SetProgressStep(GetProgressTotal());
    EndProgressUpdate();
    return after;
}

} // namespace EngineCore
} // namespace Halvane
