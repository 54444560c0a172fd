// The tree: attaching and refusing, places after edits, searches, copies.
#include "EngineCore/HighLevel/XML/XMLDoc.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

namespace {

// Copies the characters into a std::string, so EXPECT_EQ compares contents and prints both texts
// when they differ.
std::string Str(const String& s)
{
    return s.CStr();
}

// Places must equal positions after every edit.
void ExpectPlaces(const XMLNode* node)
{
    // Looks at direct children, not deeper: the stored place against the index, and the back
    // pointer against the node that was walked from.
    for (u32 i = 0; i < node->GetChildCount(); ++i)
    {
        EXPECT_EQ(node->GetChild(i)->GetPlace(), i);
        EXPECT_EQ(node->GetChild(i)->Parent(), node);
    }
}

} // namespace

TEST(XMLNode, ValuedNodesRefuseChildren)
{
    XMLDoc doc;
    XMLNode* root = doc.GetDocumentNode()->AppendChild("root", nullptr);
    ASSERT_NE(root, nullptr);
    XMLNode* text = root->AppendChild("t", "value");
    ASSERT_NE(text, nullptr);

    XMLNode* loose = XMLNode::CreateNode("loose", nullptr);
    // This overload hands its argument back even when it refuses, so the return value can't show
    // the refusal. The null parent and the zero child count do.
    EXPECT_EQ(text->AppendChild(loose), loose);
    EXPECT_EQ(loose->Parent(), nullptr);
    EXPECT_EQ(text->GetChildCount(), 0u);
    EXPECT_EQ(text->AppendChild("x", "y"), nullptr);
    // Here a refusal is a null result. In both forms the loose node stays with the caller, which
    // is why the test destroys it itself.
    EXPECT_EQ(text->InsertAfterChild(nullptr, loose), nullptr);
    EXPECT_EQ(text->AppendChild(*root), root); // model form: returns the model, does nothing
    XMLNode::DestroyNode(loose);
}

TEST(XMLNode, AttachedNodesAndAncestorsAreRefused)
{
    XMLNode* a = XMLNode::CreateNode("a", nullptr);
    XMLNode* b = a->AppendChild("b", nullptr);
    XMLNode* c = b->AppendChild("c", nullptr);
    XMLNode* other = XMLNode::CreateNode("other", nullptr);

    other->AppendChild(c); // c belongs to b
    EXPECT_EQ(c->Parent(), b);
    EXPECT_EQ(other->GetChildCount(), 0u);
    // Accepting this would close the loop a, b, c, a, and a walk down the tree would never end.
    // Appending c to itself is the shortest such loop.
    c->AppendChild(a); // a is an ancestor of c
    EXPECT_EQ(c->GetChildCount(), 0u);
    c->AppendChild(c);
    EXPECT_EQ(c->GetChildCount(), 0u);
    // The result is again the argument and not a sign of success: b stays under a, and other stays
    // empty.
    EXPECT_EQ(other->ReplaceChild(nullptr, b), b);
    EXPECT_EQ(other->GetChildCount(), 0u);

    // Detached, it may move.
    EXPECT_EQ(b->DetachChild(c), c);
    EXPECT_EQ(other->AppendChild(c), c);
    EXPECT_EQ(c->Parent(), other);
    // c has moved to other by now, so the two trees destroyed here have no node in common.
    XMLNode::DestroyNode(a);
    XMLNode::DestroyNode(other);
}

TEST(XMLNode, PlacesFollowInsertsAndRemovals)
{
    XMLNode* root = XMLNode::CreateNode("r", nullptr);
    XMLNode* a = root->AppendChild("a", nullptr);
    XMLNode* c = root->AppendChild("c", nullptr);
    XMLNode* b = root->InsertBeforeChild(c, XMLNode::CreateNode("b", nullptr));
    ASSERT_NE(b, nullptr);
    XMLNode* front = root->InsertBeforeChild(a, XMLNode::CreateNode("f", nullptr));
    ASSERT_NE(front, nullptr);
    XMLNode* d = root->InsertAfterChild(c, XMLNode::CreateNode("d", nullptr));
    ASSERT_NE(d, nullptr);
    // Built out of order on purpose: a, c becomes a, b, c, then f, a, b, c, then f, a, b, c, d.
    // The inserts in front and in the middle must shift the places of the later siblings.
    ExpectPlaces(root);
    EXPECT_EQ(a->NextSiblingElement(nullptr), b);
    EXPECT_EQ(front->NextSiblingElement("c"), c);

    // A reference that is not a child: InsertAfter puts the node in front,
    // InsertBefore refuses.
    XMLNode* stranger = XMLNode::CreateNode("s", nullptr);
    // The order is now e, f, a, b, c, d.
    XMLNode* e = root->InsertAfterChild(stranger, XMLNode::CreateNode("e", nullptr));
    ASSERT_EQ(root->GetChild(0u), e);
    XMLNode* g = XMLNode::CreateNode("g", nullptr);
    // The refusals leave g without a parent, so it is still free to be attached by the
    // ReplaceChild further down.
    EXPECT_EQ(root->InsertBeforeChild(stranger, g), nullptr);
    EXPECT_EQ(g->Parent(), nullptr);
    EXPECT_EQ(root->ReplaceChild(stranger, g), nullptr);
    EXPECT_FALSE(root->RemoveChild(stranger));
    EXPECT_FALSE(root->RemoveChildAt(99));
    ExpectPlaces(root);

    // Taking out a and then the first child, e, leaves f, b, c, d. The sibling lookup after it
    // depends on renumbered places or links: f must now lead to b.
    EXPECT_TRUE(root->RemoveChild(a));
    EXPECT_TRUE(root->RemoveChildAt(0));
    ExpectPlaces(root);
    EXPECT_EQ(front->NextSiblingElement(nullptr), b);
    // g takes over b's place, 1, and the count stays at four: f, g, c, d. From here g belongs to
    // root and goes with it.
    EXPECT_EQ(root->ReplaceChild(b, g), g);
    ExpectPlaces(root);
    EXPECT_EQ(Str(root->GetChild(1u)->GetName()), "g");
    EXPECT_EQ(g->NextSiblingElement("d"), d);
    EXPECT_EQ(root->GetChildCount(), 4u);

    XMLNode::DestroyNode(stranger);
    XMLNode::DestroyNode(root);
}

TEST(XMLNode, Searches)
{
    XMLDoc doc;
    ASSERT_NE(doc.Parse("<!-- lead --><?pi?><a><b k=\"\" n=\"5\" f=\"2.5\"><c>in b</c></b><c>top</c><c/></a>", nullptr),
              nullptr);
    // The comment and the processing instruction come first in the document, and RootElement has
    // to pass over both.
    XMLNode* a = doc.RootElement();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Str(a->GetName()), "a");
    // Find goes down into b before it looks at b's siblings, so it meets the inner c first.
    // GetChildValue("c") below looks at direct children and gives "top" instead.
    EXPECT_EQ(Str(a->Find("c")->GetValue()), "in b");
    EXPECT_EQ(a->Find("zz"), nullptr);
    EXPECT_EQ(a->GetChildCount("c"), 2u);
    // Counts descendants at every depth without a itself: b, the c inside it, and the two c
    // elements after it.
    EXPECT_EQ(a->GetSubChildCount(), 4u);
    EXPECT_EQ(a->GetChilds("c").GetCount(), 2u);
    EXPECT_EQ(a->FirstChildElement(nullptr), a->GetChild(0u));
    EXPECT_EQ(a->FirstChildElement("c"), a->GetChild(1u));
    EXPECT_EQ(a->GetChild(1u)->NextSiblingElement("c"), a->GetChild(2u));
    EXPECT_EQ(a->LastChild()->NextSiblingElement(nullptr), nullptr);
    EXPECT_EQ(a->Find(a->GetChild(2u)), 2u);
    EXPECT_EQ(a->Find(a), kInvalidIndex);

    XMLNode* b = a->GetChild("b");
    EXPECT_EQ(b->Attribute("missing"), nullptr);
    EXPECT_STREQ(b->Attribute("k"), "");
    // Starting at -1 makes it visible that the calls really write to the variables.
    int n = -1;
    float f = -1;
    EXPECT_STREQ(b->Attribute("n", &n), "5");
    EXPECT_EQ(n, 5);
    b->Attribute("f", &f);
    EXPECT_FLOAT_EQ(f, 2.5f);
    // A missing attribute still writes to the output: n goes from 5 to 0. A caller can't keep a
    // default in the variable across the call.
    b->Attribute("none", &n);
    EXPECT_EQ(n, 0);
    // A null name gives an empty string, unlike an unknown name, which gives null.
    EXPECT_STREQ(b->Attribute(nullptr), "");
    EXPECT_STREQ(a->GetChildValue("c"), "top");
    EXPECT_EQ(a->GetChildValue("q"), nullptr);
    EXPECT_STREQ(a->GetChildAttrValue("b", "n"), "5");
    EXPECT_EQ(a->GetChildAttr("b", "q"), nullptr);
    EXPECT_EQ(b->GetAttrs("n").GetCount(), 1u);
    // The texts are joined in document order with nothing between them: "in b", then "top", and
    // the empty c adds nothing.
    EXPECT_EQ(Str(a->GetText(nullptr)), "in btop");
    EXPECT_EQ(Str(a->GetChildText("b", nullptr)), "in b");
    EXPECT_TRUE(a->GetChildText("q", nullptr).IsEmpty());
}

TEST(XMLNode, AttributesAndValues)
{
    XMLNode* node = XMLNode::CreateNode("n", nullptr);
    node->SetAttribute("i", 42);
    node->SetAttribute("f", 1.5f);
    node->SetAttribute("s", "x");
    node->SetAttribute("s", "y");
    // SetAttribute overwrites the s that is there, while AppendAttr adds a second one without
    // looking. That makes four attributes, i, f, s, s, and a lookup by name finds the earlier s,
    // still "y".
    node->AppendAttr("s", "dup");
    EXPECT_EQ(node->GetAttrCount(), 4u);
    EXPECT_STREQ(node->Attribute("i"), "42");
    EXPECT_STREQ(node->Attribute("f"), "1.500000");
    EXPECT_STREQ(node->Attribute("s"), "y");
    XMLAttr* dup = node->GetAttr(3u);
    EXPECT_EQ(node->DetachAttr(dup), dup);
    // Once detached, the attribute is no longer found on the node, so a second detach gives null
    // and a remove gives false. The caller owns it and must destroy it.
    EXPECT_EQ(node->DetachAttr(dup), nullptr);
    EXPECT_FALSE(node->RemoveAttr(dup));
    XMLNode::DestroyAttr(dup);
    EXPECT_TRUE(node->RemoveAttrAt(0));
    EXPECT_FALSE(node->RemoveAttrAt(5));
    EXPECT_EQ(node->GetAttrCount(), 2u);

    // A value of nothing but white space is stored as empty. One other character is enough to keep
    // the blanks around it, as " v " shows.
    node->SetValue(" \r\n\t ");
    EXPECT_TRUE(node->GetValue().IsEmpty());
    node->SetValue(" v ");
    EXPECT_EQ(Str(node->GetValue()), " v ");
    XMLNode::DestroyNode(node);
}

TEST(XMLNode, CopiesAreDeepAndLeaveTheModel)
{
    XMLDoc doc;
    ASSERT_NE(doc.Parse("<a k=\"1\"><b m=\"2\"><c n=\"3\">deep</c><!-- note --></b>tail</a>", nullptr), nullptr);
    XMLNode* a = doc.RootElement();
    const std::string before = Str(a->GetXML(&optDefault));

    XMLNode* copy = XMLNode::CreateNode(nullptr, nullptr);
    copy->CopyBranch(a);
    EXPECT_EQ(Str(copy->GetXML(&optDefault)), before);
    EXPECT_EQ(copy->Parent(), nullptr);
    XMLNode* c = copy->Find("c");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->Attribute("n"), "3");
    EXPECT_EQ(c->GetKind(), (u32)XMLNode::kElement);
    EXPECT_EQ(copy->GetChild(0u)->GetChild(1u)->GetKind(), (u32)XMLNode::kComment);
    EXPECT_EQ(Str(a->GetXML(&optDefault)), before);

    // A node may take a copy of its own descendant.
    copy->CopyBranch(copy->Find("b"));
    // The model was part of the tree being replaced, so its content has to be taken before the old
    // children go. The two children are b's own, c and the note.
    EXPECT_EQ(Str(copy->GetName()), "b");
    EXPECT_STREQ(copy->Attribute("m"), "2");
    EXPECT_EQ(copy->GetChildCount(), 2u);
    ExpectPlaces(copy);

    XMLNode* shallow = XMLNode::CreateNode("x", nullptr);
    shallow->AppendChild("kept?", nullptr);
    shallow->CopyNode(a);
    EXPECT_EQ(Str(shallow->GetName()), "a");
    // CopyNode takes the name and attributes but not a's child b, and it also drops the child the
    // target had.
    EXPECT_EQ(shallow->GetChildCount(), 0u);
    EXPECT_STREQ(shallow->Attribute("k"), "1");

    EXPECT_EQ(a->AppendChildBranch(shallow), nullptr); // a holds text
    XMLNode* b = a->GetChild("b");
    // A copy is attached, not the argument, so shallow still belongs to the test and is destroyed
    // at the end.
    XMLNode* appended = b->AppendChildBranch(shallow);
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(appended->Parent(), b);
    EXPECT_NE(appended, shallow);

    XMLDoc other;
    other.Copy(&doc);
    EXPECT_EQ(Str(other.GetDocumentNode()->GetXML(&optDefault)), Str(doc.GetDocumentNode()->GetXML(&optDefault)));
    XMLNode::DestroyNode(copy);
    XMLNode::DestroyNode(shallow);
}

TEST(XMLNode, WriterBytes)
{
    XMLDoc doc;
    XMLNode* a = doc.GetDocumentNode()->AppendChild("a", nullptr);
    a->SetAttribute("x", "1");
    a->AppendChild("b", "t");
    // Written on its own, a starts with one line break, as the next check shows. The extra one in
    // front comes from the document node.
    EXPECT_EQ(Str(doc.GetDocumentNode()->GetXML(&optDefault)), "\r\n\r\n<a x=\"1\" >\r\n\t<b>t</b>\r\n</a>");
    // optDefault is shared between calls, so a depth left above zero would indent whatever is
    // written with it next.
    EXPECT_EQ(optDefault.iDepth, 0);

    a->SetAttribute("e", "");
    a->GetChild(0u)->AppendAttr("q", "v");
    DisplayOptions single;
    single.cQuote = '\'';
    // The chosen quote goes around values that have text. The empty value of e is written with
    // double quotes regardless.
    EXPECT_EQ(Str(a->GetXML(&single)), "\r\n<a x='1' e=\"\" >\r\n\t<b q='v' >t</b>\r\n</a>");

    DisplayOptions flat;
    flat.bNewline = false;
    XMLNode* c = a->AppendChild("c", nullptr);
    c->AppendChild("d", nullptr);
    // Without newlines the tabs go too. d has neither children nor a value and closes itself,
    // while c needs an end tag.
    EXPECT_EQ(Str(a->GetXML(&flat)), "<a x=\"1\" e=\"\" ><b q=\"v\" >t</b><c><d/></c></a>");

    XMLDoc other;
    ASSERT_NE(other.Parse("<?xml version=\"1.0\"?><!DOCTYPE r><r><![CDATA[a<b]]><!--c--><e/></r>", nullptr), nullptr);
    EXPECT_EQ(Str(other.GetDocumentNode()->GetXML(&optDefault)),
              "\r\n\r\n<?xml version=\"1.0\" ?>\r\n<!DOCTYPE r>\r\n<r>\r\n\t<![CDATA[a<b]]>\r\n\t<!--c-->\r\n\t<e/>\r\n</r>");

    // A default attribute has no name or value and writes nothing, not even a blank.
    XMLAttr empty;
    EXPECT_TRUE(empty.GetXML(&optDefault).IsEmpty());
}

TEST(XMLNode, MarkupTableKeepsValuesInert)
{
    XMLDoc doc;
    XMLNode* a = doc.GetDocumentNode()->AppendChild("a", nullptr);
    a->SetAttribute("v", "\"/><evil x=\"&");
    a->AppendChild("t", "</t><evil/>'");
    DisplayOptions options(&entityMarkup);
    const String text = doc.GetDocumentNode()->GetXML(&options);
    // The quote, angle brackets and ampersand are replaced, while the apostrophe stays as it is,
    // since these values stand between double quotes.
    EXPECT_EQ(Str(text), "\r\n\r\n<a v=\"&quot;/&gt;&lt;evil x=&quot;&amp;\" >\r\n\t<t>&lt;/t&gt;&lt;evil/&gt;'</t>\r\n</a>");

    XMLDoc back;
    ParseInfo decode;
    decode.pEntities = &entityMarkup;
    ASSERT_NE(back.Parse(text.CStr(), &decode), nullptr);
    // One descendant, t, proves that neither evil text came back as an element. Decoding uses the
    // table the text was written with, so the values return unchanged.
    EXPECT_EQ(back.RootElement()->GetSubChildCount(), 1u);
    EXPECT_STREQ(back.RootElement()->Attribute("v"), "\"/><evil x=\"&");
    EXPECT_STREQ(back.RootElement()->GetChildValue("t"), "</t><evil/>'");
}

TEST(XMLNode, IndexAndNameLookupsDoNotClash)
{
    XMLNode* node = XMLNode::CreateNode("n", nullptr);
    XMLNode* first = node->AppendChild("first", nullptr);
    node->AppendAttr("k", "v");
    // A literal 0 is also a null pointer constant, so it could match the lookup by name as well.
    // It has to select the one by index.
    EXPECT_EQ(node->GetChild(0), first);
    EXPECT_EQ(node->GetChild(-1), nullptr);
    EXPECT_EQ(node->GetChild("first"), first);
    EXPECT_STREQ(node->GetAttr(0)->GetValue().CStr(), "v");
    XMLNode::DestroyNode(node);
}

// Indentation follows the depth on the way down and back up; a value
// written after the children it was parsed with.
TEST(XMLNode, NestedTextIsIndentedByDepth)
{
    XMLDoc doc;
    ASSERT_NE(doc.Parse("<a><b><c/><d>t<e/></d></b>v</a>", nullptr), nullptr);
    DisplayOptions options;
    // d's text stands before e in the source but is written after it, as "<e/>t". The end tag of d
    // returns to two tabs, the depth of its start tag.
    EXPECT_EQ(Str(doc.RootElement()->GetXML(&options)),
              "\r\n<a>\r\n\t<b>\r\n\t\t<c/>\r\n\t\t<d>\r\n\t\t\t<e/>t\r\n\t\t</d>\r\n\t</b>v\r\n</a>");
    EXPECT_EQ(options.iDepth, 0);
    DisplayOptions flat;
    flat.bNewline = false;
    EXPECT_EQ(Str(doc.RootElement()->GetXML(&flat)), "<a><b><c/><d><e/>t</d></b>v</a>");
}

// A chain far deeper than the stack allows frames for (a script can nest
// elements without limit): built, copied under itself, searched, written,
// read as text and destroyed.
TEST(XMLNode, ChainsDeeperThanTheStackWork)
{
    const u32 depth = 300000;
    XMLNode* top = XMLNode::CreateNode("top", nullptr);
    ASSERT_NE(top, nullptr);
    XMLNode* deepest = top;
    for (u32 i = 0; i < depth; ++i)
    {
        deepest = deepest->AppendChild("e", nullptr);
        ASSERT_NE(deepest, nullptr);
    }
    deepest->AppendAttr("k", "w");
    deepest->AppendChild("last", "v");
    // The 300000 e elements plus last; top doesn't count itself.
    EXPECT_EQ(top->GetSubChildCount(), depth + 1);
    ASSERT_NE(top->Find("last"), nullptr);
    EXPECT_EQ(top->Find("last")->Parent(), deepest);

    // <top><e>...<e k="w" ><last>v</last>[inside]</e>...</e></top>
    auto chain = [depth](const std::string& inside) {
        // Both loops start at 1 because the deepest e, the one with the attribute, is added
        // separately between them.
        std::string text = "<top>";
        for (u32 i = 1; i < depth; ++i)
            text += "<e>";
        text += "<e k=\"w\" ><last>v</last>" + inside + "</e>";
        for (u32 i = 1; i < depth; ++i)
            text += "</e>";
        return text + "</top>";
    };
    DisplayOptions flat;
    flat.bNewline = false;
    const std::string alone = chain("");
    EXPECT_EQ(Str(top->GetXML(&flat)), alone);
    EXPECT_EQ(Str(top->GetText(nullptr)), "v");

    // The chain's copy appended under its own deepest element.
    XMLNode* copy = deepest->AppendChild(*top);
    // The model contains the node it is appended to, so the copy must be of the tree as it was
    // before the call. Otherwise it would keep growing under itself.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Parent(), deepest);
    EXPECT_EQ(copy->GetPlace(), 1u);
    // The original has depth + 1 descendants. The copy brings as many again, plus its own top: 2 *
    // 300001 + 1 = 600003.
    EXPECT_EQ(top->GetSubChildCount(), 2 * (depth + 1) + 1);
    const std::string twice = chain(alone);
    EXPECT_EQ(Str(top->GetXML(&flat)), twice);
    EXPECT_EQ(Str(top->GetText(nullptr)), "vv");

    XMLNode* branch = XMLNode::CreateNode(nullptr, nullptr);
    branch->CopyBranch(top);
    EXPECT_EQ(Str(branch->GetXML(&flat)), twice);
    XMLNode::DestroyNode(branch);

    // Close empties the node but leaves it usable: it keeps its name, can still be written, and is
    // destroyed separately.
    top->Close();
    EXPECT_EQ(top->GetChildCount(), 0u);
    EXPECT_EQ(Str(top->GetXML(&flat)), "<top/>");
    XMLNode::DestroyNode(top);
}
