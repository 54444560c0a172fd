// Parsed trees live in their document's arena: nodes handed out keep working
// after the document is gone, String references stay valid and editable, the
// children array follows every edit, and every block goes back.
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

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
