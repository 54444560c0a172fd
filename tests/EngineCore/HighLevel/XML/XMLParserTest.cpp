// Parser behaviour: node kinds, errors (first one kept), entity tables,
// the nesting cap and inputs cut anywhere.
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

std::string Str(const String& s)
{
    return s.CStr();
}

// A heap copy of exactly the text and its zero, so that any read past the
// end lands in the sanitizer's red zone.
std::unique_ptr<char[]> Exact(const std::string& text)
{
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

} // namespace

TEST(XMLParser, ReadsEveryNodeKind)
{
    XMLDoc doc;
    const char* text = "<?xml version=\"1.0\"?><!-- c --><a x=\"1\" y=2><b/>text</a>";
    ASSERT_NE(doc.Parse(text, nullptr), nullptr);
    const XMLNode* top = doc.GetDocumentNode();
    ASSERT_EQ(top->GetChildCount(), 3u);

    const XMLNode* pi = top->GetChild(0u);
    EXPECT_EQ(pi->GetKind(), (u32)XMLNode::kProcessingInstruction);
    EXPECT_EQ(Str(pi->GetName()), "xml");
    ASSERT_EQ(pi->GetAttrCount(), 1u);
    EXPECT_STREQ(pi->Attribute("version"), "1.0");

    const XMLNode* comment = top->GetChild(1u);
    EXPECT_EQ(comment->GetKind(), (u32)XMLNode::kComment);
    EXPECT_EQ(Str(comment->GetName()), "#COMMENT");
    EXPECT_EQ(Str(comment->GetValue()), " c ");

    XMLNode* a = doc.RootElement();
    ASSERT_EQ(a, top->GetChild(2u));
    EXPECT_EQ(Str(a->GetName()), "a");
    EXPECT_STREQ(a->Attribute("x"), "1");
    EXPECT_STREQ(a->Attribute("y"), "2");
    ASSERT_EQ(a->GetChildCount(), 1u);
    EXPECT_EQ(Str(a->GetChild(0u)->GetName()), "b");
    EXPECT_EQ(Str(a->GetValue()), "text");
    EXPECT_FALSE(doc.HasError());
    EXPECT_EQ(doc.GetParseInfo().iErrorCode, 0);
    EXPECT_EQ(Str(doc.GetParseInfo().sErrorText), "no error occurs");
}

TEST(XMLParser, CDATAAndDeclarations)
{
    XMLDoc doc;
    ASSERT_NE(doc.Parse("<!DOCTYPE note SYSTEM \"n.dtd\"><n><![CDATA[<x> & y]]><!-- in --></n><!-- after -->", nullptr),
              nullptr);
    const XMLNode* top = doc.GetDocumentNode();
    ASSERT_EQ(top->GetChildCount(), 3u);
    EXPECT_EQ(top->GetChild(0u)->GetKind(), (u32)XMLNode::kDocType);
    EXPECT_EQ(Str(top->GetChild(0u)->GetValue()), " note SYSTEM \"n.dtd\"");
    EXPECT_EQ(top->GetChild(2u)->GetKind(), (u32)XMLNode::kComment);
    const XMLNode* n = doc.RootElement();
    ASSERT_EQ(n->GetChildCount(), 2u);
    EXPECT_EQ(n->GetChild(0u)->GetKind(), (u32)XMLNode::kCDATA);
    EXPECT_EQ(Str(n->GetChild(0u)->GetValue()), "<x> & y");
    EXPECT_EQ(Str(n->GetChild(1u)->GetValue()), " in ");
}

TEST(XMLParser, TextRunsAndBlanks)
{
    XMLDoc doc;
    ASSERT_NE(doc.Parse("<a>\r\n  \t\n<b>  </b><c>\n\tline one\nline two\n</c>x<d/>y</a>", nullptr), nullptr);
    const XMLNode* a = doc.RootElement();
    ASSERT_EQ(a->GetChildCount(), 3u);
    EXPECT_TRUE(a->GetChild(0u)->GetValue().IsEmpty()); // blanks only
    EXPECT_EQ(Str(a->GetChild(1u)->GetValue()), "line one\nline two");
    // The first text run after a child is the value; later runs are passed over.
    EXPECT_EQ(Str(a->GetValue()), "x");
}

struct ErrorCase
{
    const char* text;
    int code;
    const char* message;
};

TEST(XMLParser, ErrorCodesAndTexts)
{
    const ErrorCase cases[] = {
        {"<a></b>", 3, "not wel-formed."},
        {"<a/", 2, "Element must be closed."},
        {"<a>text", 2, " not closed "},
        {"<a></a", 2, "not closed "},
        {"<a><b/>tail", 2, "it must be closed "},
        {"<a x", 4, "attribute has error "},
        {"<a ", 4, "attribute has error "},
        {"<a x=1\r\n", 4, "attribute has error "},
        // An end tag after leading instructions or comments.
        {"<?x?></a>", 2, "Element must be closed."},
        {"<!-- c --> </a>", 2, "Element must be closed."},
    };
    for (const ErrorCase& c : cases)
    {
        XMLDoc doc;
        EXPECT_EQ(doc.Parse(c.text, nullptr), nullptr) << c.text;
        EXPECT_TRUE(doc.HasError()) << c.text;
        EXPECT_EQ(doc.GetParseInfo().iErrorCode, c.code) << c.text;
        EXPECT_EQ(Str(doc.GetParseInfo().sErrorText), c.message) << c.text;
        EXPECT_NE(doc.GetParseInfo().pErrorPosition, nullptr) << c.text;
    }
    // Failures that record nothing: text ending inside a value or an element.
    for (const char* text : {"", "   ", "<a x=\"1", "<a><b></b>", "<!-- open", "<a><!-- open</a>", "</a>"})
    {
        XMLDoc doc;
        EXPECT_EQ(doc.Parse(text, nullptr), nullptr) << text;
        EXPECT_FALSE(doc.HasError()) << text;
    }
}

TEST(XMLParser, ForceSkipsMismatchedEndTags)
{
    XMLDoc doc;
    ParseInfo options;
    options.bForce = true;
    ASSERT_NE(doc.Parse("<a><b/></c ></a>", &options), nullptr);
    EXPECT_EQ(doc.RootElement()->GetChildCount(), 1u);
    EXPECT_FALSE(options.bError);
}

// An end tag ends behind the blank or ">" that ends its name (and takes a
// ">" that follows blanks there); what comes after is the parent's.
TEST(XMLParser, EndTagsEndBehindTheirName)
{
    const struct
    {
        const char* text;
        bool force;
        u32 children;      // of the root
        const char* value; // the root's value
        u32 rest;          // characters left after the position returned
    } cases[] = {
        {"<r><a></a </r>", false, 1, "", 0},
        {"<a></a ", false, 0, "", 0},
        {"<r><a></a >x</r>", false, 1, "x", 0},
        {"<r><a></a\t\r\n>x</r>", false, 1, "x", 0},
        {"<r><a></a x>y</r>", false, 1, "x>y", 0},
        {"<a><b/></c </a>", true, 1, "", 0},
        {"<a><b/></c >t</a>", true, 1, "t", 0},
        {"<a></a > ", false, 0, "", 1},
    };
    for (const auto& c : cases)
    {
        const std::string text = c.text;
        SCOPED_TRACE(text);
        XMLDoc doc;
        ParseInfo options;
        options.bForce = c.force;
        const char* end = doc.Parse(text.c_str(), &options);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(std::strlen(end), c.rest);
        EXPECT_FALSE(options.bError);
        const XMLNode* root = doc.RootElement();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetChildCount(), c.children);
        EXPECT_EQ(Str(root->GetValue()), c.value);
    }
}

TEST(XMLParser, FirstErrorIsKept)
{
    XMLDoc doc;
    const char* first = "<a></b>";
    EXPECT_EQ(doc.Parse(first, nullptr), nullptr);
    const ParseInfo& info = doc.GetParseInfo();
    const char* position = info.pErrorPosition;
    EXPECT_EQ(doc.Parse("<a/", nullptr), nullptr);
    EXPECT_EQ(info.iErrorCode, 3);
    EXPECT_EQ(info.pErrorPosition, position);
    EXPECT_EQ(Str(info.sErrorText), "not wel-formed.");

    doc.ClearError();
    EXPECT_FALSE(doc.HasError());
    EXPECT_EQ(info.iErrorCode, 0);
    EXPECT_EQ(Str(info.sErrorText), "no error occurs");
    EXPECT_EQ(info.pErrorPosition, position);
}

TEST(XMLParser, EntityTables)
{
    const char* text = "<a t=\"x &amp; y\">&lt;b&gt; &#65; &amp;amp;</a>";
    {
        XMLDoc doc; // default: an empty table, nothing converted
        ASSERT_NE(doc.Parse(text, nullptr), nullptr);
        EXPECT_STREQ(doc.RootElement()->Attribute("t"), "x &amp; y");
        EXPECT_EQ(Str(doc.RootElement()->GetValue()), "&lt;b&gt; &#65; &amp;amp;");
        DisplayOptions out;
        EXPECT_EQ(Str(doc.RootElement()->GetXML(&out)), "\r\n<a t=\"x &amp; y\" >&lt;b&gt; &#65; &amp;amp;</a>");
    }
    {
        XMLDoc doc;
        ParseInfo options;
        options.pEntities = &entityDefault;
        ASSERT_NE(doc.Parse(text, &options), nullptr);
        EXPECT_STREQ(doc.RootElement()->Attribute("t"), "x & y");
        // Decoding resumes behind each replaced reference.
        EXPECT_EQ(Str(doc.RootElement()->GetValue()), "<b> &#65; &amp;");
        DisplayOptions out(&entityDefault);
        EXPECT_EQ(Str(doc.RootElement()->GetXML(&out)),
                  "\r\n<a t=\"x &amp; y\" >&lt;b&gt; &amp;#65; &amp;amp;</a>");
    }
}

TEST(XMLParser, EscapeCharacter)
{
    XMLDoc doc;
    // The escape hides the quote and the "<" from the searches; it stays in the value.
    ASSERT_NE(doc.Parse("<a t=\"say \\\"hi\\\"\">1 \\< 2</a>", nullptr), nullptr);
    EXPECT_STREQ(doc.RootElement()->Attribute("t"), "say \\\"hi\\\"");
    EXPECT_EQ(Str(doc.RootElement()->GetValue()), "1 \\< 2");

    XMLDoc plain;
    ParseInfo options;
    options.cEscape = 0;
    ASSERT_NE(plain.Parse("<a t=\"C:\\\">x</a>", &options), nullptr);
    EXPECT_STREQ(plain.RootElement()->Attribute("t"), "C:\\");
}

// The escape hides a "<" only from the search for the end of a value. An
// element looks for its "<" whatever stands before it, and text after a
// value is passed over up to the next "<": the child or end tag there is
// read.
TEST(XMLParser, EscapeBeforeATagOutsideAValue)
{
    struct Case
    {
        const char* text;
        const char* value;    // of the root
        const char* children; // names of the root's children, in order
    };
    const Case cases[] = {
        {"<a>v<b/>w\\<c/></a>", "v", "bc"},
        {"<a>v<b/>x\\</a>", "v", "b"},
        {"\\<a>v</a>", "v", ""},
    };
    for (const Case& c : cases)
    {
        XMLDoc doc;
        ASSERT_NE(doc.Parse(c.text, nullptr), nullptr) << c.text;
        const XMLNode* root = doc.RootElement();
        ASSERT_NE(root, nullptr) << c.text;
        EXPECT_EQ(Str(root->GetName()), "a") << c.text;
        EXPECT_EQ(Str(root->GetValue()), c.value) << c.text;
        std::string names;
        for (u32 i = 0; i < root->GetChildCount(); ++i)
            names += Str(root->GetChild(i)->GetName());
        EXPECT_EQ(names, c.children) << c.text;
    }
}

TEST(XMLParser, TrimOption)
{
    XMLDoc doc;
    ParseInfo options;
    options.bTrim = true;
    ASSERT_NE(doc.Parse("<a t=\"  v  \">  text  </a>", &options), nullptr);
    EXPECT_STREQ(doc.RootElement()->Attribute("t"), "v");
    EXPECT_EQ(Str(doc.RootElement()->GetValue()), "text");
    XMLDoc keep;
    ASSERT_NE(keep.Parse("<a t=\"  v  \">  text  </a>", nullptr), nullptr);
    EXPECT_STREQ(keep.RootElement()->Attribute("t"), "  v  ");
}

TEST(XMLParser, ValuelessAttributesDoNotSwallowTheTag)
{
    XMLDoc doc;
    ASSERT_NE(doc.Parse("<a b c = \"1\" d/>", nullptr), nullptr);
    const XMLNode* a = doc.RootElement();
    ASSERT_EQ(a->GetAttrCount(), 3u);
    EXPECT_STREQ(a->Attribute("b"), "");
    EXPECT_STREQ(a->Attribute("c"), "1");
    EXPECT_STREQ(a->Attribute("d"), "");
    EXPECT_EQ(a->GetChildCount(), 0u);
}

// A quoted pseudo-attribute value runs to its closing quote, even past the
// first "?>", which still ends the instruction.
TEST(XMLParser, InstructionValuesRunToTheirQuote)
{
    const struct
    {
        const char* text;
        const char* value; // of the instruction's attribute a
        const char* root;  // the root element's name
    } cases[] = {
        {"<?x a=\"?>\"?><r/>", "?>", "r"},
        {"<?x a='1?>2' b=3?><r/>", "1?>2", "r"},
        {"<?x a=\"v\"?><r/>", "v", "r"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        XMLDoc doc;
        ASSERT_NE(doc.Parse(c.text, nullptr), nullptr);
        const XMLNode* pi = doc.GetDocumentNode()->GetChild(0u);
        ASSERT_EQ(pi->GetKind(), (u32)XMLNode::kProcessingInstruction);
        EXPECT_STREQ(pi->Attribute("a"), c.value);
        EXPECT_EQ(pi->GetAttrCount(), 1u);
        EXPECT_EQ(Str(doc.RootElement()->GetName()), c.root);
    }
    // Inside an element an instruction may stand right before the end tag.
    XMLDoc doc;
    ASSERT_NE(doc.Parse("<a><?x?></a>", nullptr), nullptr);
    EXPECT_EQ(Str(doc.RootElement()->GetName()), "a");
    EXPECT_FALSE(doc.HasError());
}

TEST(XMLParser, NestingIsCapped)
{
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<e>";
        for (int i = 0; i < depth; ++i)
            text += "</e>";
        return text;
    };
    {
        XMLDoc doc;
        const std::string text = nested((int)XMLNode::kMaxDepth);
        ASSERT_NE(doc.Parse(text.c_str(), nullptr), nullptr);
        EXPECT_EQ(doc.RootElement()->GetSubChildCount(), XMLNode::kMaxDepth - 1);
    }
    {
        XMLDoc doc;
        const std::string text = nested((int)XMLNode::kMaxDepth + 1);
        EXPECT_EQ(doc.Parse(text.c_str(), nullptr), nullptr);
        EXPECT_EQ(doc.GetParseInfo().iErrorCode, kXMLErrorNotClosed);
        EXPECT_STREQ(doc.GetParseInfo().sErrorText.CStr(), " not closed ");
    }
    {
        // Far deeper than the stack would allow without the cap.
        XMLDoc doc;
        std::string text;
        for (int i = 0; i < 200000; ++i)
            text += "<e>";
        EXPECT_EQ(doc.Parse(text.c_str(), nullptr), nullptr);
        EXPECT_EQ(doc.GetParseInfo().iErrorCode, kXMLErrorNotClosed);
    }
}

TEST(XMLParser, EveryPrefixIsSafe)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding='UTF-8'?>\n<!DOCTYPE r>\n<!-- lead -->\n"
        "<r a=\"1\" b='two' c=3 d>\n <x y=\"\\\"q\\\"\">t\\<\\</x>\n <![CDATA[c <d>]]>\n"
        " <z/><w >v</w >tail\\<!-- in --></r>\n<?pi k=\"v\"?>\\";
    for (size_t n = 0; n <= text.size(); ++n)
    {
        for (char escape : {'\\', '\0'})
        {
            const auto copy = Exact(text.substr(0, n));
            XMLDoc doc;
            ParseInfo options;
            options.cEscape = escape;
            options.pEntities = &entityDefault;
            doc.Parse(copy.get(), &options);
        }
    }
}

// Names, attribute values, texts, comments and CDATA of every length around
// the widths the scans take at once: each ends exactly at its delimiter, and
// references anywhere in a value or text are decoded.
TEST(XMLParser, ScansEndAtEveryLength)
{
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Characters that delimit something elsewhere, none that ends these runs.
    const std::string filler = "x-y]z>w=v/u!t?s;r";
    ParseInfo decode;
    decode.pEntities = &entityDefault;
    for (size_t n = 1; n <= 40; ++n)
    {
        SCOPED_TRACE(n);
        const std::string name = letters.substr(0, n);
        std::string run;
        for (size_t i = 0; i < n; ++i)
            run += filler[i % filler.size()];
        const std::string coded = run + "&lt;" + run;
        const std::string decoded = run + "<" + run;
        const std::string text = "<" + name + " " + name + "=\"" + coded + "\" b='" + run + "'>" + coded + "<!--" +
                                 coded + "--><![CDATA[" + run + "]]><" + name + "/>" + run + "</" + name + ">";
        for (ParseInfo* options : {(ParseInfo*)nullptr, &decode})
        {
            XMLDoc doc;
            ASSERT_NE(doc.Parse(text.c_str(), options), nullptr) << text;
            const XMLNode* root = doc.RootElement();
            EXPECT_EQ(Str(root->GetName()), name);
            ASSERT_EQ(root->GetAttrCount(), 2u);
            EXPECT_EQ(Str(root->GetAttr(0u)->GetName()), name);
            EXPECT_EQ(Str(root->GetAttr(0u)->GetValue()), options ? decoded : coded);
            EXPECT_EQ(Str(root->GetAttr(1u)->GetValue()), run);
            EXPECT_EQ(Str(root->GetValue()), options ? decoded : coded);
            ASSERT_EQ(root->GetChildCount(), 3u);
            EXPECT_EQ(root->GetChild(0u)->GetKind(), (u32)XMLNode::kComment);
            EXPECT_EQ(Str(root->GetChild(0u)->GetValue()), coded); // never decoded
            EXPECT_EQ(root->GetChild(1u)->GetKind(), (u32)XMLNode::kCDATA);
            EXPECT_EQ(Str(root->GetChild(1u)->GetValue()), run);
            EXPECT_EQ(Str(root->GetChild(2u)->GetName()), name);
        }

        // An end tag that differs in any one character, or is one longer.
        std::vector<std::string> ends{name + "a"};
        for (size_t i = 0; i < n; ++i)
            ends.push_back(name.substr(0, i) + "#" + name.substr(i + 1));
        for (const std::string& end : ends)
        {
            XMLDoc doc;
            const std::string wrong = "<" + name + ">t</" + end + ">";
            EXPECT_EQ(doc.Parse(wrong.c_str(), nullptr), nullptr) << wrong;
            EXPECT_EQ(doc.GetParseInfo().iErrorCode, kXMLErrorNotWellFormed) << wrong;
        }
        // Blanks before '>' still close it; a text cut inside the name fails.
        XMLDoc spaced;
        EXPECT_NE(spaced.Parse(("<" + name + ">t</" + name + " \t>").c_str(), nullptr), nullptr);
        XMLDoc cut;
        const auto copy = Exact("<" + name + ">t</" + name);
        EXPECT_EQ(cut.Parse(copy.get(), nullptr), nullptr);
    }
}

// References packed together, cut short, unknown or alone, between runs of
// every length around the widths the decoding moves at once, in values and
// texts; expected by a plain left-to-right replacement.
TEST(XMLParser, ReferencesBetweenRunsOfEveryLength)
{
    const char* refs[][2] = {{"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}};
    auto decode = [&](const std::string& in) {
        std::string out;
        for (size_t i = 0; i < in.size();)
        {
            bool matched = false;
            for (const auto& ref : refs)
                if (in.compare(i, std::strlen(ref[0]), ref[0]) == 0)
                {
                    out += ref[1];
                    i += std::strlen(ref[0]);
                    matched = true;
                    break;
                }
            if (!matched)
                out += in[i++];
        }
        return out;
    };
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789";
    ParseInfo options;
    options.pEntities = &entityDefault;
    for (size_t a = 0; a <= 34; ++a)
        for (size_t b : {(size_t)0, (size_t)1, (size_t)7, (size_t)8, (size_t)15, (size_t)16, (size_t)17, (size_t)33})
        {
            const std::string first = filler.substr(0, a);
            const std::string second = filler.substr(36 - b);
            const std::string coded = "&lt;" + first + "&amp;&quot;&bogus;" + second + "&&apos;" + first + "&gt" +
                                      second + "&am";
            SCOPED_TRACE(coded);
            const std::string text = "<r v=\"x" + coded + "\"><c/>x" + coded + "</r>";
            XMLDoc doc;
            ASSERT_NE(doc.Parse(text.c_str(), &options), nullptr);
            const XMLNode* r = doc.RootElement();
            EXPECT_EQ(std::string(r->Attribute("v")), decode("x" + coded));
            EXPECT_EQ(Str(r->GetValue()), decode("x" + coded));
        }
}

// The closing delimiter of a comment, CDATA section or declaration is the
// first one that does not start at an unescaped escape character (the
// character after the escape may start it); an escape inside it is passed
// over as the case-insensitive search passes over it.
TEST(XMLParser, ClosingDelimiters)
{
    const struct
    {
        const char* text;
        char escape;
        u32 kind;          // of the root's first child (0: the parse fails)
        const char* value; // its value
        const char* root;  // the root's own value
    } cases[] = {
        {"<r><!-- a - b -- c --></r>", '\\', XMLNode::kComment, " a - b -- c ", ""},
        {"<r><!--0123456789abcd-f-0123456789abcdef--x--></r>", '\\', XMLNode::kComment,
         "0123456789abcd-f-0123456789abcdef--x", ""},
        // The delimiter may start right after the escape ...
        {"<r><!-- a \\--> b --></r>", '\\', XMLNode::kComment, " a \\", " b -->"},
        {"<r><!-- C:\\dir\\--></r>", '\\', XMLNode::kComment, " C:\\dir\\", ""},
        {"<r><![CDATA[x\\]]></r>", '\\', XMLNode::kCDATA, "x\\", ""},
        // ... but not at the escape itself, and an escaped escape is text.
        {"<r><!-- \\\\--></r>", '\\', XMLNode::kComment, " \\\\", ""},
        // ... but inside a candidate it is skipped: "-\->" closes, and the
        // rest of it is text.
        {"<r><!-- a -\\-> b --></r>", '\\', XMLNode::kComment, " a ", "> b -->"},
        {"<r><!-- a -\\-> b --></r>", '\0', XMLNode::kComment, " a -\\-> b ", ""},
        {"<r><![CDATA[a]b]]c]]></r>", '\\', XMLNode::kCDATA, "a]b]]c", ""},
        {"<r><![CDATA[x]\\]>y]]></r>", '\\', XMLNode::kCDATA, "x", ">y]]>"},
        // With '-' as the escape character a comment never closes.
        {"<r><!-- a --></r>", '-', 0, nullptr, nullptr},
        {"<r><![CDATA[ never closed ]]</r>", '\\', 0, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        XMLDoc doc;
        ParseInfo options;
        options.cEscape = c.escape;
        const char* end = doc.Parse(c.text, &options);
        if (!c.kind)
        {
            EXPECT_EQ(end, nullptr);
            continue;
        }
        ASSERT_NE(end, nullptr);
        const XMLNode* r = doc.RootElement();
        ASSERT_GE(r->GetChildCount(), 1u);
        EXPECT_EQ(r->GetChild(0u)->GetKind(), c.kind);
        EXPECT_EQ(Str(r->GetChild(0u)->GetValue()), c.value);
        EXPECT_EQ(Str(r->GetValue()), c.root);
    }

    // A comment ending in the escape character comes back whole from its
    // written text.
    {
        XMLDoc doc;
        ASSERT_NE(doc.Parse("<r><!--C:\\dir\\--><b>t</b></r>", nullptr), nullptr);
        DisplayOptions display;
        const String written = doc.GetDocumentNode()->GetXML(&display);
        XMLDoc again;
        ASSERT_NE(again.Parse(written.CStr(), nullptr), nullptr) << written.CStr();
        const XMLNode* r = again.RootElement();
        ASSERT_EQ(r->GetChildCount(), 2u);
        EXPECT_EQ(Str(r->GetChild(0u)->GetValue()), "C:\\dir\\");
        EXPECT_EQ(Str(r->GetChild(1u)->GetValue()), "t");
    }

    XMLDoc doc;
    ASSERT_NE(doc.Parse("<!DOCTYPE d SYSTEM \"x-y]\"><r/>", nullptr), nullptr);
    EXPECT_EQ(doc.GetDocumentNode()->GetChild(0u)->GetKind(), (u32)XMLNode::kDocType);
    EXPECT_EQ(Str(doc.GetDocumentNode()->GetChild(0u)->GetValue()), " d SYSTEM \"x-y]\"");
}

// References are decoded wherever they stand: far into a value, behind an
// escape character, when '&' itself is the escape character, in unquoted
// values and in a text run after a child.
TEST(XMLParser, ReferencesAnywhere)
{
    const struct
    {
        char escape;
        const char* text;
        const char* a;     // attribute a of the root (null: none)
        const char* value; // the root's value
    } cases[] = {
        {'\\', "<r a=\"0123456789abcdefghij&lt;\">0123456789abcdefghijklmnop&gt;</r>", "0123456789abcdefghij<",
         "0123456789abcdefghijklmnop>"},
        {'&', "<r a=\"x&amp;y\">p&lt;q</r>", "x&y", "p<q"},
        {'\\', "<r a=\"x\\&amp;y\">p\\&lt;q</r>", "x\\&y", "p\\<q"},
        {'\\', "<r a=x&amp;y >t</r>", "x&y", "t"},
        {'\\', "<r><c/>  x&amp;y <d/>z&amp;</r>", nullptr, "  x&y "},
        {'\\', "<r a=\"plain\">text &amp</r>", "plain", "text &amp"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        XMLDoc doc;
        ParseInfo options;
        options.cEscape = c.escape;
        options.pEntities = &entityDefault;
        ASSERT_NE(doc.Parse(c.text, &options), nullptr);
        const XMLNode* r = doc.RootElement();
        if (c.a)
            EXPECT_STREQ(r->Attribute("a"), c.a);
        else
            EXPECT_EQ(r->Attribute("a"), nullptr);
        EXPECT_EQ(Str(r->GetValue()), c.value);
    }
}

// Names end only at their own delimiters: other control characters and
// bytes of UTF-8 sequences belong to them.
TEST(XMLParser, NameCharacters)
{
    XMLDoc doc;
    ASSERT_NE(doc.Parse("<r><a\vb c\vd=\"1\"/><a\x01" "b x\x01y=\"2\"/><\xc3\xbcn\xc3\xaf a\xc3\xa9=\"\xc3\xb6\">"
                        "\xc3\x9f</\xc3\xbcn\xc3\xaf></r>",
                        nullptr),
              nullptr);
    const XMLNode* r = doc.RootElement();
    ASSERT_EQ(r->GetChildCount(), 3u);
    // A vertical tab ends neither an element's name nor an attribute's.
    const XMLNode* first = r->GetChild(0u);
    EXPECT_EQ(Str(first->GetName()), "a\vb");
    ASSERT_EQ(first->GetAttrCount(), 1u);
    EXPECT_STREQ(first->Attribute("c\vd"), "1");
    const XMLNode* second = r->GetChild(1u);
    EXPECT_EQ(Str(second->GetName()), "a\x01" "b");
    EXPECT_STREQ(second->Attribute("x\x01y"), "2");
    const XMLNode* third = r->GetChild(2u);
    EXPECT_EQ(Str(third->GetName()), "\xc3\xbcn\xc3\xaf");
    EXPECT_STREQ(third->Attribute("a\xc3\xa9"), "\xc3\xb6");
    EXPECT_EQ(Str(third->GetValue()), "\xc3\x9f");
}

TEST(XMLText, Routines)
{
    const char* text = "a\\bc\\";
    EXPECT_EQ(_tcsechr(text, 'b', '\\'), text + 5); // escaped b passed over; ends at the zero
    EXPECT_EQ(_tcsechr(text, 'c', '\\'), text + 3);
    EXPECT_EQ(_tcsepbrk(text, "bc", '\\'), text + 2); // the escaped character is tested
    EXPECT_EQ(_tcselen('\\', text, text + 5), 3u);
    char copy[8];
    EXPECT_STREQ(_tcsecpy(copy, '\\', text, text + 5), "abc");
    EXPECT_EQ(_tcsenicmp("AbC", "abd", 3, 0), -1);
    EXPECT_EQ(_tcsenicmp("a\\bc", "abc", 3, '\\'), 0);
    const char* s = "x--y-->";
    EXPECT_EQ(_tcseistr(s, "-->", '\\'), s + 4);
    const char* t = "x\\-->-->";
    EXPECT_EQ(_tcseistr(t, "-->", '\\'), t + 2); // may start right after the escape
    const char* u = "\\\\-->";
    EXPECT_EQ(_tcseistr(u, "-->", '\\'), u + 2); // an escaped escape is text
    const char* spaced = " \t\n z";
    EXPECT_EQ(_tcsskip(spaced), spaced + 4);
    EXPECT_EQ(_tcsechr(nullptr, 'a', 0), nullptr);

    String out;
    const char* v = "\r\n\t  value \t\r\n";
    _SetString(v, v + std::strlen(v), &out, false);
    EXPECT_EQ(Str(out), "  value ");
    _SetString(v, v + std::strlen(v), &out, true);
    EXPECT_EQ(Str(out), "value");
    const char* blank = "\t   \n";
    _SetString(blank, blank + 5, &out, false);
    EXPECT_TRUE(out.IsEmpty());
    _SetString(v + 3, v, &out, false);
    EXPECT_TRUE(out.IsEmpty());
}
