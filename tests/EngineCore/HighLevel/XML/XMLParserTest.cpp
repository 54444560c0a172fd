// Parser behaviour: node kinds, errors (first one kept), entity tables,
// the nesting cap and inputs cut anywhere.
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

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
        EXPECT_EQ(doc.GetParseInfo().iErrorCode, kXMLErrorTooDeep);
    }
    {
        // Far deeper than the stack would allow without the cap.
        XMLDoc doc;
        std::string text;
        for (int i = 0; i < 200000; ++i)
            text += "<e>";
        EXPECT_EQ(doc.Parse(text.c_str(), nullptr), nullptr);
        EXPECT_EQ(doc.GetParseInfo().iErrorCode, kXMLErrorTooDeep);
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
    EXPECT_EQ(_tcseistr(t, "-->", '\\'), t + 5);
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
