// Parsed trees live in their document's arena: nodes handed out keep working
// after the document is gone, String references stay valid and editable, the
// children array follows every edit, and every block goes back. Names and
// texts are views into the document's own copy of its input: the caller's
// buffer may go, edits give a text storage of its own without touching its
// neighbours, later parses leave earlier trees alone, and positions handed
// back point into the caller's text.
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

using namespace Halvane::EngineCore;

namespace {

std::string Str(const String& s)
{
    return s.CStr();
}

std::string Xml(const XMLNode* node)
{
    DisplayOptions options;
    return node->GetXML(&options).CStr();
}

// Live Memory blocks, once the string pools (made on first use and kept)
// exist.
i32 LiveBlocks()
{
    String warm16("x"), warm32("twenty characters ok"), warm64("a text of forty characters, more or less");
    return Memory::GetAllocCount();
}

const char kText[] = "<?xml version=\"1.0\"?><root a=\"1\"><item id=\"7\" name=\"seven\">text<sub k=\"v\">in</sub>"
                     "<!-- note --></item><other/></root>";

// The whole document as the writer puts it, after a fresh parse of text.
std::string Fresh(const char* text, ParseInfo* options = nullptr)
{
    XMLDoc doc;
    EXPECT_NE(doc.Parse(text, options), nullptr) << text;
    return Xml(doc.GetDocumentNode());
}

std::unique_ptr<char[]> Heap(const char* text)
{
    std::unique_ptr<char[]> copy(new char[std::strlen(text) + 1]);
    std::memcpy(copy.get(), text, std::strlen(text) + 1);
    return copy;
}

// Every kind of node, names and texts back to back, values right against
// their quotes and texts right against the next tag.
const char kDoc[] = "<?xml version=\"1.0\" enc='u'?><!DOCTYPE r><r a=\"1\" b=\"two\" c=3 d>"
                    "<x y=\"\">t</x><z/>mid<![CDATA[<c>]]><!--n--><w k=\"v\" l=\"&amp;\">&lt;w&gt;</w></r><!--end-->";

} // namespace

TEST(XMLArena, DetachedNodesOutliveTheirDocument)
{
    const i32 before = LiveBlocks();
    XMLNode* item = nullptr;
    XMLNode* other = nullptr;
    std::string expected;
    {
        XMLDoc doc;
        ASSERT_NE(doc.Parse(kText, nullptr), nullptr);
        XMLNode* root = doc.RootElement();
        ASSERT_NE(root, nullptr);
        expected = Xml(root->GetChild(0u));
        item = root->DetachChild(root->GetChild(0u));
        other = root->DetachChild(root->GetChild("other"));
        ASSERT_NE(item, nullptr);
        ASSERT_NE(other, nullptr);
    }
    // The document's arena is still held by the two nodes.
    EXPECT_EQ(Xml(item), expected);
    EXPECT_EQ(Str(item->GetName()), "item");
    EXPECT_STREQ(item->Attribute("name"), "seven");
    EXPECT_STREQ(item->GetChild("sub")->Attribute("k"), "v");
    XMLNode::DestroyNode(item);
    EXPECT_EQ(Str(other->GetName()), "other");
    XMLNode::DestroyNode(other);
    EXPECT_EQ(LiveBlocks(), before);
}

TEST(XMLArena, NodesMovedToAnotherDocumentAndAttributesDetached)
{
    const i32 before = LiveBlocks();
    {
        XMLDoc target;
        XMLNode* holder = target.GetDocumentNode()->AppendChild("holder", nullptr);
        ASSERT_NE(holder, nullptr);
        XMLAttr* id = nullptr;
        {
            XMLDoc source;
            ASSERT_NE(source.Parse(kText, nullptr), nullptr);
            XMLNode* item = source.RootElement()->GetChild(0u);
            id = item->DetachAttr(item->GetAttr("id"));
            ASSERT_NE(id, nullptr);
            ASSERT_EQ(holder->AppendChild(source.RootElement()->DetachChild(item)), item);
            // A model copied from a parsed tree is an ordinary copy.
            ASSERT_NE(holder->AppendChild(*source.RootElement()), nullptr);
        }
        EXPECT_EQ(Str(id->GetName()), "id");
        EXPECT_EQ(Str(id->GetValue()), "7");
        XMLNode::DestroyAttr(id);
        ASSERT_EQ(holder->GetChildCount(), 2u);
        EXPECT_EQ(Xml(holder->GetChild(0u)),
                  "\r\n<item name=\"seven\" >\r\n\t<sub k=\"v\" >in</sub>\r\n\t<!-- note -->text\r\n</item>");
        EXPECT_EQ(Str(holder->GetChild(1u)->GetName()), "root");
        EXPECT_STREQ(holder->GetChild(1u)->GetChild("other") ? "other" : nullptr, "other");
    }
    EXPECT_EQ(LiveBlocks(), before);
}

TEST(XMLArena, StringReferencesStayValidAndEditable)
{
    XMLDoc doc;
    ASSERT_NE(doc.Parse(kText, nullptr), nullptr);
    XMLNode* item = doc.RootElement()->GetChild(0u);
    const String& name = item->GetName();
    const char* value = item->Attribute("name");
    EXPECT_EQ(&name, &item->GetName());
    EXPECT_EQ(Str(name), "item");
    EXPECT_EQ(Str(item->GetValue()), "text");

    XMLAttr* attribute = item->GetAttr("name");
    attribute->Value() += "ty";
    attribute->Name() = "label";
    EXPECT_STREQ(value, "seven"); // the parsed text is still there
    EXPECT_STREQ(item->Attribute("label"), "seventy");
    EXPECT_EQ(item->Attribute("name"), nullptr);
    item->SetName("entry");
    EXPECT_EQ(Str(item->GetName()), "entry");
    EXPECT_NE(Xml(doc.GetDocumentNode()).find("<entry id=\"7\" label=\"seventy\" >"), std::string::npos);

    XMLAttr copy = *attribute;
    EXPECT_EQ(Str(copy.GetValue()), "seventy");
}

TEST(XMLArena, ChildArrayFollowsEdits)
{
    XMLDoc doc;
    ASSERT_NE(doc.Parse(kText, nullptr), nullptr);
    XMLNode* root = doc.RootElement();
    const Array<XMLNode*, 0>& children = root->GetChilds();
    ASSERT_EQ(children.GetCount(), 2u);
    EXPECT_EQ(children[0], root->GetChild(0u));

    XMLNode* added = root->AppendChild("added", nullptr);
    ASSERT_EQ(children.GetCount(), 3u);
    EXPECT_EQ(children[2], added);
    EXPECT_TRUE(root->RemoveChildAt(0));
    ASSERT_EQ(children.GetCount(), 2u);
    EXPECT_EQ(Str(children[0]->GetName()), "other");
    root->Close();
    EXPECT_EQ(children.GetCount(), 0u);
}

TEST(XMLArena, DecodedTextsAndReparsing)
{
    ParseInfo options;
    options.pEntities = &entityDefault;
    XMLDoc doc;
    ASSERT_NE(doc.Parse("<a t=\"&lt;x&gt;\">one &amp; two</a>", &options), nullptr);
    EXPECT_STREQ(doc.RootElement()->Attribute("t"), "<x>");
    EXPECT_EQ(Str(doc.RootElement()->GetValue()), "one & two");
    EXPECT_EQ(doc.RootElement()->GetValue().GetTextLength(), 9u);

    doc.Empty();
    ASSERT_NE(doc.Parse("<b>  </b>", nullptr), nullptr);
    EXPECT_TRUE(doc.RootElement()->GetValue().IsEmpty());
    EXPECT_EQ(doc.GetDocumentNode()->GetChildCount(), 1u);
}

// Whatever was read or changed in a parsed tree, the document gives every
// block back (a tree left as parsed is dropped with its arena in one go).
TEST(XMLArena, TeardownFreesWhateverWasTouched)
{
    const struct
    {
        const char* what;
        void (*touch)(XMLDoc& doc);
    } cases[] = {
        {"nothing", [](XMLDoc&) {}},
        {"names read", [](XMLDoc& doc) { EXPECT_EQ(Str(doc.RootElement()->GetChild(0u)->GetName()), "item"); }},
        {"attribute edited", [](XMLDoc& doc) { doc.RootElement()->GetChild(0u)->GetAttr(0u)->Value() = "8"; }},
        {"value set", [](XMLDoc& doc) { doc.RootElement()->GetChild(0u)->SetValue("other text"); }},
        {"children array", [](XMLDoc& doc) { EXPECT_EQ(doc.RootElement()->GetChilds().GetCount(), 2u); }},
        {"node appended", [](XMLDoc& doc) { doc.RootElement()->GetChild(0u)->AppendChild("new", "v"); }},
        {"attribute appended", [](XMLDoc& doc) { doc.RootElement()->SetAttribute("b", 2); }},
        {"copy taken", [](XMLDoc& doc) { doc.RootElement()->GetChild(1u)->CopyBranch(doc.RootElement()->GetChild(0u)); }},
        {"child removed", [](XMLDoc& doc) { EXPECT_TRUE(doc.RootElement()->RemoveChildAt(0)); }},
        {"document emptied and parsed again",
         [](XMLDoc& doc) {
             doc.Empty();
             EXPECT_NE(doc.Parse(kText, nullptr), nullptr);
         }},
        {"another parse appended", [](XMLDoc& doc) { EXPECT_NE(doc.Parse(kText, nullptr), nullptr); }},
        {"node parsed into a built node",
         [](XMLDoc& doc) {
             XMLNode* built = doc.GetDocumentNode()->AppendChild("built", nullptr);
             XMLNode* child = built->AppendChild("child", nullptr);
             EXPECT_NE(child->Load("<x a=\"1\"><y/></x>", &doc, nullptr), nullptr);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const i32 before = LiveBlocks();
        {
            XMLDoc doc;
            ASSERT_NE(doc.Parse(kText, nullptr), nullptr);
            c.touch(doc);
            EXPECT_FALSE(Xml(doc.GetDocumentNode()).empty());
        }
        EXPECT_EQ(LiveBlocks(), before);
    }
}

// Values, texts and comments far longer than the arena's largest block read
// whole, stay whole while the tree around them changes, and every block goes
// back when the document is emptied, parsed again and destroyed.
TEST(XMLArena, LongTextsReadWhole)
{
    std::string big;
    for (size_t i = 0; big.size() < (3u << 20); ++i)
        big += "word" + std::to_string(i % 997) + (i % 7 ? " " : "-");
    big += "end";
    const std::string text =
        "<r a=\"" + big + "\"><t>" + big + "</t><!--" + big + "--><u k=\"" + big + "\">small</u></r>";
    const i32 before = LiveBlocks();
    {
        XMLDoc doc;
        ASSERT_NE(doc.Parse(text.c_str(), nullptr), nullptr);
        XMLNode* r = doc.RootElement();
        ASSERT_EQ(r->GetChildCount(), 3u);
        EXPECT_EQ(std::strlen(r->Attribute("a")), big.size());
        EXPECT_EQ(r->Attribute("a"), big);
        EXPECT_EQ(Str(r->GetChild(0u)->GetValue()), big);
        EXPECT_EQ(Str(r->GetChild(1u)->GetValue()), big);

        // Edits around the long texts.
        EXPECT_TRUE(r->RemoveChild(r->GetChild("u")));
        ASSERT_NE(r->AppendChild("v", nullptr), nullptr);
        EXPECT_EQ(r->GetChild(0u)->AppendChild("w", nullptr), nullptr); // t has a value
        r->SetAttribute("b", "c");
        r->GetAttr(0u)->Value() += "+";
        EXPECT_EQ(r->Attribute("a"), big + "+");
        EXPECT_STREQ(r->Attribute("b"), "c");
        EXPECT_EQ(Str(r->GetChild(1u)->GetValue()), big);
        EXPECT_EQ(r->GetChild(1u)->GetKind(), (u32)XMLNode::kComment);

        // Emptied and parsed again: the new tree holds the texts whole too.
        doc.Empty();
        EXPECT_EQ(doc.RootElement(), nullptr);
        ASSERT_NE(doc.Parse(text.c_str(), nullptr), nullptr);
        EXPECT_EQ(Str(doc.RootElement()->GetChild(0u)->GetValue()), big);
        EXPECT_EQ(doc.RootElement()->GetChild("u")->Attribute("k"), big);
        EXPECT_EQ(Str(doc.RootElement()->GetChild("u")->GetValue()), "small");
    }
    EXPECT_EQ(LiveBlocks(), before);
}

// Many names, repeated and distinct, short and long: renaming one node or
// attribute leaves the others with the same name alone.
TEST(XMLArena, RepeatedNamesStayIndependent)
{
    std::string text = "<r>";
    for (int i = 0; i < 6000; ++i)
        text += "<n" + std::to_string(i) + " id=\"" + std::to_string(i) + "\"/><same id=\"x\"/>";
    text += "<a-name-longer-than-thirty-two-bytes-in-all/><a-name-longer-than-thirty-two-bytes-in-all/></r>";
    XMLDoc doc;
    ASSERT_NE(doc.Parse(text.c_str(), nullptr), nullptr);
    XMLNode* root = doc.RootElement();
    ASSERT_EQ(root->GetChildCount(), 12002u);
    for (u32 i = 0; i < 6000; i += 997)
    {
        EXPECT_EQ(Str(root->GetChild(2 * i)->GetName()), "n" + std::to_string(i));
        EXPECT_STREQ(root->GetChild(2 * i)->Attribute("id"), std::to_string(i).c_str());
    }
    EXPECT_EQ(root->GetChildCount("same"), 6000u);
    root->GetChild(1u)->SetName("renamed");
    root->GetChild(1u)->GetAttr(0u)->Name() = "key";
    EXPECT_EQ(root->GetChildCount("same"), 5999u);
    EXPECT_STREQ(root->GetChild(3u)->Attribute("id"), "x");
    EXPECT_EQ(Str(root->GetChild(12001u)->GetName()), "a-name-longer-than-thirty-two-bytes-in-all");
}

TEST(XMLArena, TreeOutlivesTheCallersBuffer)
{
    ParseInfo decode;
    decode.pEntities = &entityDefault;
    for (ParseInfo* options : {(ParseInfo*)nullptr, &decode})
    {
        const std::string expected = Fresh(kDoc, options);
        XMLDoc doc;
        {
            std::unique_ptr<char[]> text = Heap(kDoc);
            ASSERT_NE(doc.Parse(text.get(), options), nullptr);
            std::memset(text.get(), '#', std::strlen(kDoc));
        }
        EXPECT_EQ(Xml(doc.GetDocumentNode()), expected);
        const XMLNode* w = doc.RootElement()->GetChild("w");
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->Attribute("l"), options ? "&" : "&amp;");
        EXPECT_EQ(Str(w->GetValue()), options ? "<w>" : "&lt;w&gt;");
        EXPECT_EQ(Str(doc.RootElement()->GetChild(0u)->GetName()), "x");
    }

    // A node parsed into a built one: its texts are the document's too.
    XMLDoc doc;
    XMLNode* built = doc.GetDocumentNode()->AppendChild("built", nullptr);
    XMLNode* child = built->AppendChild("old", nullptr);
    EXPECT_EQ(Str(child->GetName()), "old"); // the name is a String already
    {
        std::unique_ptr<char[]> text = Heap("<new k=\"v\">t<in/></new>");
        ASSERT_NE(child->Load(text.get(), &doc, nullptr), nullptr);
        std::memset(text.get(), '#', 10);
    }
    EXPECT_EQ(Str(child->GetName()), "new");
    EXPECT_STREQ(child->Attribute("k"), "v");
    EXPECT_EQ(Str(child->GetValue()), "t");
    EXPECT_EQ(Str(child->GetChild(0u)->GetName()), "in");
}

TEST(XMLArena, EditsLeaveTheRestOfTheTree)
{
    const struct
    {
        const char* what;
        std::function<void(XMLNode* root)> edit;
        const char* result; // kDoc as the edit leaves it
    } cases[] = {
        {"value set longer", [](XMLNode* r) { r->GetChild(0u)->SetValue("a much longer text than before"); },
         "<?xml version=\"1.0\" enc='u'?><!DOCTYPE r><r a=\"1\" b=\"two\" c=3 d><x y=\"\">a much longer text than "
         "before</x><z/>mid<![CDATA[<c>]]><!--n--><w k=\"v\" l=\"&amp;\">&lt;w&gt;</w></r><!--end-->"},
        {"name set", [](XMLNode* r) { r->GetChild(0u)->SetName("renamed-element"); },
         "<?xml version=\"1.0\" enc='u'?><!DOCTYPE r><r a=\"1\" b=\"two\" c=3 d><renamed-element y=\"\">t</renamed-element>"
         "<z/>mid<![CDATA[<c>]]><!--n--><w k=\"v\" l=\"&amp;\">&lt;w&gt;</w></r><!--end-->"},
        {"attribute value edited in place", [](XMLNode* r) { r->GetAttr(0u)->Value() += "0000000"; },
         "<?xml version=\"1.0\" enc='u'?><!DOCTYPE r><r a=\"10000000\" b=\"two\" c=3 d><x y=\"\">t</x><z/>mid"
         "<![CDATA[<c>]]><!--n--><w k=\"v\" l=\"&amp;\">&lt;w&gt;</w></r><!--end-->"},
        {"attribute renamed", [](XMLNode* r) { r->GetAttr(1u)->Name() = "bee"; },
         "<?xml version=\"1.0\" enc='u'?><!DOCTYPE r><r a=\"1\" bee=\"two\" c=3 d><x y=\"\">t</x><z/>mid"
         "<![CDATA[<c>]]><!--n--><w k=\"v\" l=\"&amp;\">&lt;w&gt;</w></r><!--end-->"},
        {"attributes added and removed",
         [](XMLNode* r) {
             EXPECT_TRUE(r->RemoveAttrAt(1));
             r->SetAttribute("e", 5);
             r->GetChild("z")->AppendAttr("q", "r");
         },
         "<?xml version=\"1.0\" enc='u'?><!DOCTYPE r><r a=\"1\" c=3 d e=\"5\"><x y=\"\">t</x><z q=\"r\"/>mid"
         "<![CDATA[<c>]]><!--n--><w k=\"v\" l=\"&amp;\">&lt;w&gt;</w></r><!--end-->"},
        {"children removed and added",
         [](XMLNode* r) {
             EXPECT_TRUE(r->RemoveChild(r->GetChild("x")));
             EXPECT_NE(r->GetChild("z")->AppendChild("added", "v"), nullptr);
         },
         "<?xml version=\"1.0\" enc='u'?><!DOCTYPE r><r a=\"1\" b=\"two\" c=3 d><z><added>v</added></z>mid"
         "<![CDATA[<c>]]><!--n--><w k=\"v\" l=\"&amp;\">&lt;w&gt;</w></r><!--end-->"},
        {"branch copied over a sibling", [](XMLNode* r) { r->GetChild("z")->CopyBranch(r->GetChild("w")); },
         "<?xml version=\"1.0\" enc='u'?><!DOCTYPE r><r a=\"1\" b=\"two\" c=3 d><x y=\"\">t</x>"
         "<w k=\"v\" l=\"&amp;\">&lt;w&gt;</w>mid<![CDATA[<c>]]><!--n--><w k=\"v\" l=\"&amp;\">&lt;w&gt;</w></r>"
         "<!--end-->"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        XMLDoc doc;
        ASSERT_NE(doc.Parse(kDoc, nullptr), nullptr);
        const char* before = doc.RootElement()->GetChild("w")->Attribute("k");
        c.edit(doc.RootElement());
        EXPECT_EQ(Xml(doc.GetDocumentNode()), Fresh(c.result));
        EXPECT_STREQ(before, "v");
    }
}

TEST(XMLArena, LaterParsesLeaveEarlierTrees)
{
    XMLDoc doc;
    std::unique_ptr<char[]> first = Heap("<first a=\"1\">one</first>");
    ASSERT_NE(doc.Parse(first.get(), nullptr), nullptr);
    XMLNode* one = doc.RootElement();
    const char* value = one->Attribute("a");
    first.reset();

    // A second parse appends its tree; a failing one keeps what it read
    // before the failure (the declaration) and drops its element.
    ASSERT_NE(doc.Parse("<second b=\"2\">two</second>", nullptr), nullptr);
    EXPECT_EQ(doc.Parse("<?pi k=\"v\"?><third c=\"3\"><open>", nullptr), nullptr);
    const XMLNode* top = doc.GetDocumentNode();
    ASSERT_EQ(top->GetChildCount(), 3u);
    XMLDoc fresh;
    ASSERT_NE(fresh.Parse("<?pi k=\"v\"?><first a=\"1\">one</first>", nullptr), nullptr);
    ASSERT_NE(fresh.Parse("<second b=\"2\">two</second>", nullptr), nullptr);
    EXPECT_EQ(Xml(top->GetChild(0u)), Xml(fresh.GetDocumentNode()->GetChild(1u)));
    EXPECT_EQ(Xml(top->GetChild(1u)), Xml(fresh.GetDocumentNode()->GetChild(2u)));
    EXPECT_EQ(Xml(top->GetChild(2u)), Xml(fresh.GetDocumentNode()->GetChild(0u)));
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(Str(one->GetValue()), "one");
    EXPECT_STREQ(top->GetChild(2u)->Attribute("k"), "v");

    // Emptied and parsed again: a new tree, nothing of the old one.
    doc.Empty();
    ASSERT_NE(doc.Parse("<fourth/>", nullptr), nullptr);
    EXPECT_EQ(Xml(doc.GetDocumentNode()), Fresh("<fourth/>"));
}

TEST(XMLArena, DecodedTextsNextToRawOnes)
{
    ParseInfo decode;
    decode.pEntities = &entityDefault;
    const struct
    {
        const char* text;
        const char* a;     // attribute a of the root, decoded
        const char* value; // the root's value, decoded
        const char* p;     // value of child p
    } cases[] = {
        {"<r a=\"&amp;&amp;\" b=\"x\"><p>&lt;&lt;&lt;</p>t&amp;</r>", "&&", "t&", "<<<"},
        // A reference is only one when it ends inside its text.
        {"<r a=\"&amp\" b=\";\"><p>&gt</p>&lt</r>", "&amp", "&lt", "&gt"},
        {"<r a=\"plain\" b=\"&quot;&apos;\"><p>x &amp;amp; y</p>\n&gt;\n</r>", "plain", ">", "x &amp; y"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        XMLDoc doc;
        ASSERT_NE(doc.Parse(c.text, &decode), nullptr);
        const XMLNode* r = doc.RootElement();
        EXPECT_STREQ(r->Attribute("a"), c.a);
        EXPECT_EQ(Str(r->GetValue()), c.value);
        EXPECT_EQ(r->GetValue().GetTextLength(), std::strlen(c.value));
        EXPECT_EQ(Str(r->GetChild("p")->GetValue()), c.p);
        EXPECT_EQ(Str(r->GetChild("p")->GetName()), "p");

        // Raw, the same text keeps every reference.
        XMLDoc raw;
        ASSERT_NE(raw.Parse(c.text, nullptr), nullptr);
        EXPECT_EQ(Xml(raw.GetDocumentNode()), Fresh(c.text));
        EXPECT_NE(Str(raw.RootElement()->GetValue()).find('&'), std::string::npos);
    }
}

TEST(XMLArena, PositionsPointIntoTheCallersText)
{
    const char* ok = "<a><b/></a>  tail";
    XMLDoc doc;
    EXPECT_EQ(doc.Parse(ok, nullptr), ok + 11);
    EXPECT_EQ(doc.GetSource(), ok);

    const struct
    {
        const char* text;
        size_t at;
    } cases[] = {
        {"<a></b>", 5}, {"<a/", 2}, {"<a>text", 3}, {"<a><b/>tail", 7}, {"<a x", 3},
    };
    for (const auto& c : cases)
    {
        XMLDoc bad;
        EXPECT_EQ(bad.Parse(c.text, nullptr), nullptr) << c.text;
        EXPECT_EQ(bad.GetParseInfo().pErrorPosition, c.text + c.at) << c.text;
    }
}

// The partial loaders read a copy of their text too: each result is the
// position in the caller's text, and what they read stays after that text
// is gone.
TEST(XMLArena, PartialLoadersReadTheirOwnCopy)
{
    XMLDoc doc;
    XMLNode* root = doc.GetDocumentNode()->AppendChild("root", nullptr);
    XMLNode* holder = root->AppendChild("holder", nullptr);
    const struct
    {
        const char* text;
        const char* rest; // where the loader stops
        std::function<const char*(const char*)> load;
    } cases[] = {
        {" a=\"1\" b='2' c/>", "/>", [&](const char* t) { return holder->LoadAttributes(t, &doc, nullptr); }},
        {"k=\"v\" m=w?>", "?>",
         [&](const char* t) { return holder->LoadAttributes(t, t + std::strlen(t) - 2, &doc, nullptr); }},
        {"<!-- c -->rest", "rest", [&](const char* t) { return holder->LoadComment(t, &doc, nullptr); }},
        {"<![CDATA[x<y]]>rest", "rest", [&](const char* t) { return holder->LoadCDATA(t, &doc, nullptr); }},
        {"<!DOCTYPE d>rest", "rest", [&](const char* t) { return holder->LoadDTD(t, &doc, nullptr); }},
        {"<?pi k=\"v\"?>rest", "rest", [&](const char* t) { return holder->LoadProcessingInstruction(t, &doc, nullptr); }},
        {" <!-- o --> <x/>", " <x/>",
         [&](const char* t) { return doc.GetDocumentNode()->LoadOtherNodes(nullptr, nullptr, t, &doc, nullptr); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::unique_ptr<char[]> text = Heap(c.text);
        const char* stop = c.load(text.get());
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(std::string(stop), c.rest);
        std::memset(text.get(), '#', std::strlen(c.text));
    }
    ASSERT_EQ(holder->GetAttrCount(), 5u);
    const char* attributes[][2] = {{"a", "1"}, {"b", "2"}, {"c", ""}, {"k", "v"}, {"m", "w"}};
    for (u32 i = 0; i < 5; ++i)
    {
        EXPECT_EQ(Str(holder->GetAttr(i)->GetName()), attributes[i][0]);
        EXPECT_EQ(Str(holder->GetAttr(i)->GetValue()), attributes[i][1]);
    }
    ASSERT_EQ(root->GetChildCount(), 4u);
    EXPECT_EQ(Str(root->GetChild(1u)->GetValue()), " c ");
    EXPECT_EQ(Str(root->GetChild(2u)->GetValue()), "x<y");
    EXPECT_EQ(Str(root->GetChild(3u)->GetValue()), " d");
    EXPECT_EQ(Str(root->GetChild(3u)->GetName()), "#DOCTYPE");
    // The declaration and the comment read at the top go to the document.
    const XMLNode* top = doc.GetDocumentNode();
    ASSERT_EQ(top->GetChildCount(), 3u);
    EXPECT_EQ(Str(top->GetChild(1u)->GetName()), "pi");
    EXPECT_STREQ(top->GetChild(1u)->Attribute("k"), "v");
    EXPECT_EQ(Str(top->GetChild(2u)->GetValue()), " o ");
}
