// Watched objects of a tree: a serial each while they live, dropped by every
// way a document, node or attribute dies (removal, emptying a parsed tree
// that nothing else made loose, a new parse, the document's end), and the
// generation that moves only when a watched object dies.
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLWatch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const char* kText = "<r k=\"v\"><c a=\"1\"><g/></c><d/></r>";

TEST(XMLWatch, SerialsLiveAsLongAsTheirObjects)
{
    XMLObject* document = new XMLObject();
    ASSERT_TRUE(document->CreateFromString(kText));
    XMLNode* root = document->RootElement();
    XMLNode* c = root->GetChild(0u);
    XMLNode* g = c->GetChild(0u);
    XMLAttr* a = c->GetAttr(0u);
    const u64 sDocument = XMLWatch::Watch(document);
    const u64 sRoot = XMLWatch::Watch(root);
    const u64 sC = XMLWatch::Watch(c);
    const u64 sG = XMLWatch::Watch(g);
    const u64 sA = XMLWatch::Watch(a);
    for (u64 s : {sDocument, sRoot, sC, sG, sA})
        EXPECT_NE(s, 0u);
    EXPECT_NE(sRoot, sC);
    EXPECT_EQ(XMLWatch::Watch(c), sC); // watched already: the same serial
    EXPECT_TRUE(XMLWatch::IsWatched(c, sC));
    EXPECT_FALSE(XMLWatch::IsWatched(c, sRoot));
    EXPECT_FALSE(XMLWatch::IsWatched(nullptr, sC));

    // An object that is not watched dies without moving the generation.
    u64 generation = XMLWatch::GetGeneration();
    ASSERT_TRUE(root->RemoveChildAt(1u));
    EXPECT_EQ(XMLWatch::GetGeneration(), generation);

    // Removing c ends c, its attribute and its child, and nothing else.
    ASSERT_TRUE(root->RemoveChildAt(0u));
    EXPECT_NE(XMLWatch::GetGeneration(), generation);
    EXPECT_FALSE(XMLWatch::IsWatched(c, sC));
    EXPECT_FALSE(XMLWatch::IsWatched(g, sG));
    EXPECT_FALSE(XMLWatch::IsWatched(a, sA));
    EXPECT_TRUE(XMLWatch::IsWatched(root, sRoot));

    // A new parse ends the old tree; the document itself lives on.
    ASSERT_TRUE(document->CreateFromString(kText));
    EXPECT_FALSE(XMLWatch::IsWatched(root, sRoot));
    EXPECT_TRUE(XMLWatch::IsWatched(document, sDocument));

    // A parsed tree that only the watch touched is taken apart node by node
    // when the document is emptied, so the watch sees its nodes go.
    XMLNode* fresh = document->RootElement()->GetChild(0u)->GetChild(0u);
    const u64 sFresh = XMLWatch::Watch(fresh);
    document->Empty();
    EXPECT_FALSE(XMLWatch::IsWatched(fresh, sFresh));

    ASSERT_TRUE(document->CreateFromString(kText));
    XMLNode* last = document->RootElement();
    const u64 sLast = XMLWatch::Watch(last);
    generation = XMLWatch::GetGeneration();
    delete document;
    EXPECT_FALSE(XMLWatch::IsWatched(document, sDocument));
    EXPECT_FALSE(XMLWatch::IsWatched(last, sLast));
    EXPECT_NE(XMLWatch::GetGeneration(), generation);
}

TEST(XMLWatch, ManyWatchedNodesKeepTheirOwnSerials)
{
    // 20,000 children with an attribute each, all watched; every third child
    // is removed, then the document is emptied.
    const u32 count = 20000;
    std::string text = "<r>";
    for (u32 i = 0; i < count; ++i)
        text += "<n a=\"" + std::to_string(i) + "\"/>";
    text += "</r>";
    XMLObject document;
    ASSERT_TRUE(document.CreateFromString(text.c_str()));
    XMLNode* root = document.RootElement();
    ASSERT_EQ(root->GetChildCount(), count);
    std::vector<XMLNode*> nodes;
    std::vector<XMLAttr*> attributes;
    std::vector<u64> nodeSerials, attributeSerials;
    std::set<u64> distinct;
    for (u32 i = 0; i < count; ++i)
    {
        nodes.push_back(root->GetChild(i));
        attributes.push_back(nodes.back()->GetAttr(0u));
        nodeSerials.push_back(XMLWatch::Watch(nodes.back()));
        attributeSerials.push_back(XMLWatch::Watch(attributes.back()));
        distinct.insert(nodeSerials.back());
        distinct.insert(attributeSerials.back());
    }
    EXPECT_EQ(distinct.size(), 2u * count);
    EXPECT_EQ(distinct.count(0), 0u);
    EXPECT_EQ(XMLWatch::Watch(nodes[count / 2]), nodeSerials[count / 2]);

    // From the back, so that the indices still to come stay where they are.
    for (u32 i = count; i-- > 0;)
        if (i % 3 == 0)
            ASSERT_TRUE(root->RemoveChildAt(i));
    u32 wrong = 0;
    for (u32 i = 0; i < count; ++i)
    {
        const bool alive = i % 3 != 0;
        wrong += XMLWatch::IsWatched(nodes[i], nodeSerials[i]) != alive;
        wrong += XMLWatch::IsWatched(attributes[i], attributeSerials[i]) != alive;
        // Another object's serial never matches.
        wrong += XMLWatch::IsWatched(nodes[i], attributeSerials[i]);
    }
    EXPECT_EQ(wrong, 0u);

    document.Empty();
    for (u32 i = 0; i < count; ++i)
        wrong += XMLWatch::IsWatched(nodes[i], nodeSerials[i]) +
                 XMLWatch::IsWatched(attributes[i], attributeSerials[i]);
    EXPECT_EQ(wrong, 0u);
}

TEST(XMLWatch, ADetachedNodeDestroyedOnItsOwnDropsItsWatch)
{
    XMLNode* node = XMLNode::CreateNode("n", "v");
    ASSERT_NE(node, nullptr);
    XMLAttr* attribute = node->AppendAttr("a", "b");
    const u64 sNode = XMLWatch::Watch(node);
    const u64 sAttribute = XMLWatch::Watch(attribute);
    XMLNode::DestroyNode(node);
    EXPECT_FALSE(XMLWatch::IsWatched(node, sNode));
    EXPECT_FALSE(XMLWatch::IsWatched(attribute, sAttribute));
}

} // namespace
