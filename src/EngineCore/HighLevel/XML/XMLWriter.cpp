// The writer: trees back to text (CRLF line breaks, tab indentation) and
// the text content of nodes. Each result is measured first and then written
// into one block, so a large document costs two walks and no regrowth; a
// text past a String's limit is refused by the measuring walk, before any
// memory is taken for it.
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

inline const XMLEntityTable* EncodingTable(const DisplayOptions* options)
{
    return (options->bEncode && options->pEntities && options->pEntities->GetSize()) ? options->pEntities : nullptr;
}

// Measures the output, up to just past kMaxWrittenText: the walk stops
// there (Full), so that a tree whose text could never be held costs neither
// memory nor a full count.
struct CountSink
{
    u64 n = 0;
    bool Full() const { return n > XMLNode::kMaxWrittenText; }
    void Put(const char* text, u32 length) { n += length; }
    void Put(const XMLTextSlot& text) { n += text.GetTextLength(); }
    void Char(char) { ++n; }
    void Tabs(int depth) { n += depth > 0 ? (u64)depth : 0; }
    void Encoded(const XMLTextSlot& text, const XMLEntityTable* table)
    {
        n += table ? table->GetEncodedLength(text.CStr(), text.GetTextLength()) : text.GetTextLength();
    }
};

// Writes the output into a block measured by CountSink.
struct FillSink
{
    char* p;
    bool Full() const { return false; }
    void Put(const char* text, u32 length)
    {
        std::memcpy(p, text, length);
        p += length;
    }
    void Put(const XMLTextSlot& text) { Put(text.CStr(), text.GetTextLength()); }
    void Char(char c) { *p++ = c; }
    void Tabs(int depth)
    {
        for (int i = 0; i < depth; ++i)
            *p++ = '\t';
    }
    void Encoded(const XMLTextSlot& text, const XMLEntityTable* table)
    {
        if (table)
            p = table->Encode(p, text.CStr(), text.GetTextLength());
        else
            Put(text);
    }
};

// Runs writer over a CountSink, then over a FillSink into one block, and
// the text into out. False, out empty, when the text would pass
// kMaxWrittenText or no memory is had for it: an empty document is true.
template <typename Writer> bool Produce(const Writer& writer, String& out)
{
    out.Empty();
    CountSink count;
    writer(count);
    if (count.n == 0)
        return true;
    if (count.Full())
        return false;
    char* block = nullptr;
    if (!Memory::AllocArray(block, (u32)count.n, false, __FILE__, __LINE__, 0))
        return false;
    FillSink fill{block};
    writer(fill);
    out.AddData((u32)count.n, block);
    Memory::FreeArray(block, false);
    return out.GetTextLength() == count.n;
}

} // namespace

class XMLWriter
{
public:
    template <typename Sink> static void Attr(const XMLAttr& attribute, const DisplayOptions* options, Sink& out)
    {
        if (attribute.m_sName.IsEmpty() && attribute.m_sValue.IsEmpty())
            return;
        out.Put(attribute.m_sName);
        if (attribute.m_sValue.IsEmpty())
        {
            // Always double quotation characters for the empty value.
            out.Put("=\"\" ", 4);
            return;
        }
        out.Char('=');
        out.Char(options->cQuote);
        out.Encoded(attribute.m_sValue, EncodingTable(options));
        out.Char(options->cQuote);
        out.Char(' ');
    }

    template <typename Sink> static void Attrs(const XMLNode& node, const DisplayOptions* options, Sink& out)
    {
        if (node.m_oAttrs.IsEmpty())
            return;
        out.Char(' ');
        for (u32 i = 0; i < node.m_oAttrs.GetCount(); ++i)
            Attr(*node.m_oAttrs[i], options, out);
    }

    // Writes what comes before node's children; true when they follow (and
    // Close after them), false when node is written whole.
    template <typename Sink> static bool Open(const XMLNode& node, DisplayOptions* options, Sink& out)
    {
        if (options->bNewline)
        {
            out.Put("\r\n", 2);
            out.Tabs(options->iDepth);
        }
        switch (node.m_iKind)
        {
        case XMLNode::kProcessingInstruction:
            out.Put("<?", 2);
            out.Put(node.m_sName);
            Attrs(node, options, out);
            out.Put("?>", 2);
            return false;
        case XMLNode::kComment:
            out.Put("<!--", 4);
            out.Put(node.m_sValue);
            out.Put("-->", 3);
            return false;
        case XMLNode::kCDATA:
            out.Put("<![CDATA[", 9);
            out.Put(node.m_sValue);
            out.Put("]]>", 3);
            return false;
        case XMLNode::kDocType:
            out.Put("<!DOCTYPE", 9);
            out.Put(node.m_sValue);
            out.Char('>');
            return false;
        case XMLNode::kDocument:
            return true;
        default:
            break;
        }
        out.Char('<');
        out.Put(node.m_sName);
        Attrs(node, options, out);
        const bool children = !node.m_oChildren.IsEmpty();
        if (!children && node.m_sValue.IsEmpty())
        {
            out.Put("/>", 2);
            return false;
        }
        out.Char('>');
        if (options->bNewline && children)
            ++options->iDepth;
        return true;
    }

    // What follows the children of a node Open answered true for.
    template <typename Sink> static void Close(const XMLNode& node, DisplayOptions* options, Sink& out)
    {
        if (node.m_iKind == XMLNode::kDocument)
            return;
        out.Encoded(node.m_sValue, EncodingTable(options));
        if (options->bNewline && !node.m_oChildren.IsEmpty())
        {
            out.Put("\r\n", 2);
            out.Tabs(options->iDepth - 1);
            --options->iDepth;
        }
        out.Put("</", 2);
        out.Put(node.m_sName);
        out.Char('>');
    }

    // The subtree of top in document order, without recursion (a tree a
    // script built may be far deeper than the stack).
    template <typename Sink> static void Node(const XMLNode& top, DisplayOptions* options, Sink& out)
    {
        const XMLNode* node = &top;
        bool open = Open(*node, options, out);
        for (;;)
        {
            if (out.Full())
                return;
            if (open && !node->m_oChildren.IsEmpty())
            {
                node = node->m_oChildren[0];
                open = Open(*node, options, out);
                continue;
            }
            if (open)
                Close(*node, options, out);
            // On to the next sibling, closing each parent left behind (a
            // parent was descended into, so it was open).
            for (;;)
            {
                if (node == &top)
                    return;
                const XMLNode* parent = node->m_pParent;
                if (node->m_iPlace + 1 < parent->m_oChildren.GetCount())
                {
                    node = parent->m_oChildren[node->m_iPlace + 1];
                    open = Open(*node, options, out);
                    break;
                }
                node = parent;
                Close(*node, options, out);
            }
        }
    }

    // The texts of top's subtree: an element's value where it has no
    // children, CDATA as it stands. Without recursion, as Node.
    template <typename Sink> static void Text(const XMLNode& top, const DisplayOptions* options, Sink& out)
    {
        for (const XMLNode* node = &top; node && !out.Full();)
        {
            bool descend = false;
            switch (node->m_iKind)
            {
            case XMLNode::kElement:
                if (node->m_oChildren.IsEmpty())
                    out.Encoded(node->m_sValue, EncodingTable(options));
                else
                    descend = true;
                break;
            case XMLNode::kDocument: descend = true; break;
            case XMLNode::kCDATA: out.Put(node->m_sValue); break;
            default: break;
            }
            node = XMLNode::NextInTree(node, &top, descend);
        }
    }
};

String XMLAttr::GetXML(DisplayOptions* options) const
{
    if (!options)
        options = &optDefault;
    String text;
    Produce([&](auto& sink) { XMLWriter::Attr(*this, options, sink); }, text);
    return text;
}

bool XMLNode::WriteXML(String& out, DisplayOptions* options) const
{
    // The writer moves the depth: without options it works on its own copy
    // of the defaults, never on the shared record.
    DisplayOptions defaults;
    if (!options)
        options = &defaults;
    return Produce(
        [&](auto& sink) {
            const int depth = options->iDepth;
            XMLWriter::Node(*this, options, sink);
            options->iDepth = depth;
        },
        out);
}

String XMLNode::GetXML(DisplayOptions* options) const
{
    String text;
    WriteXML(text, options);
    return text;
}

String XMLNode::GetText(DisplayOptions* options) const
{
    if (!options)
        options = &optDefault;
    String text;
    Produce([&](auto& sink) { XMLWriter::Text(*this, options, sink); }, text);
    return text;
}

} // namespace EngineCore
} // namespace Halvane
