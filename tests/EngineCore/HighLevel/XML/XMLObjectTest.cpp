// XMLObject: filling from text, refusing to dump after a parse error,
// dumping to strings and buffers.
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvane::EngineCore;

namespace {

// Copies the text into a std::string, so EXPECT_EQ compares contents and prints both sides on a
// mismatch.
std::string Str(const String& s)
{
    return s.CStr();
}

} // namespace

TEST(XMLObject, EmptyAndFilled)
{
    XMLObject object;
    EXPECT_TRUE(object.IsEmpty());
    EXPECT_EQ(object.GetDocument(), &object);
    ASSERT_TRUE(object.CreateFromString("<a><b/></a>"));
    EXPECT_FALSE(object.IsEmpty());
    // Empty and null text are refused without touching the tree, unlike text that fails to parse,
    // which costs the object its old content.
    EXPECT_FALSE(object.CreateFromString(""));
    EXPECT_FALSE(object.CreateFromString(nullptr));
    EXPECT_FALSE(object.IsEmpty()); // the previous content stays
    EXPECT_EQ(object.RootElement()->GetChildCount(), 1u);
    object.Empty();
    EXPECT_TRUE(object.IsEmpty());
}

TEST(XMLObject, ParseErrorRefusesDumpsUntilCleared)
{
    XMLObject object;
    ASSERT_TRUE(object.CreateFromString("<ok/>"));
    // The end tag names b while a is open, giving code 3. The earlier <ok/> tree is gone
    // afterwards, not restored.
    EXPECT_FALSE(object.CreateFromString("<a></b>"));
    EXPECT_TRUE(object.IsEmpty());
    EXPECT_EQ(object.GetParseInfo().iErrorCode, 3);

    String out("kept");
    Buffer buffer;
    EXPECT_FALSE(object.DumpToString(out));
    // A refused dump must leave the caller's string as it was, so a failure can't pass for an
    // empty document.
    EXPECT_EQ(Str(out), "kept");
    EXPECT_FALSE(object.DumpToBuffer(buffer));
    EXPECT_EQ(buffer.GetSize(), 0u);

    object.ClearError();
    EXPECT_TRUE(object.DumpToString(out));
    EXPECT_EQ(Str(out), "\r\n"); // the document node's own line break

    // A later successful parse also makes the object dumpable again.
    EXPECT_FALSE(object.CreateFromString("<a/"));
    EXPECT_FALSE(object.DumpToString(out));
    ASSERT_TRUE(object.CreateFromString("<b/>"));
    EXPECT_TRUE(object.DumpToString(out));
    // The first line break belongs to the document node, the second is written before the root's
    // start tag.
    EXPECT_EQ(Str(out), "\r\n\r\n<b/>");
}

TEST(XMLObject, DumpsParseBackToTheSameTree)
{
    XMLObject object;
    ASSERT_TRUE(object.CreateFromString(
        "<?xml version=\"1.0\"?><env name=\"main\"><var k=\"a\" v=\"\"/><var k=\"b\">text</var><list><i/><i/></list></env>"));
    String text;
    ASSERT_TRUE(object.DumpToString(text));

    XMLObject back;
    ASSERT_TRUE(back.CreateFromString(text.CStr()));
    String again;
    ASSERT_TRUE(back.DumpToString(again));
    // Comparing the two written texts stands in for comparing the trees node by node.
    EXPECT_EQ(Str(again), Str(text));
    EXPECT_STREQ(back.RootElement()->GetChildAttrValue("var", "v"), "");
    // A null name makes Attribute return the element's own text.
    EXPECT_STREQ(back.RootElement()->GetChild(1u)->Attribute(nullptr), "text");

    Buffer buffer;
    // Bytes already in the buffer show that the dump appends: the size grows by exactly the text
    // length, with no terminating zero counted.
    buffer.AddData(3, "abc");
    ASSERT_TRUE(object.DumpToBuffer(buffer));
    ASSERT_EQ(buffer.GetSize(), 3 + text.GetTextLength());
    EXPECT_EQ(std::string((const char*)buffer.GetData() + 3, buffer.GetSize() - 3), Str(text));
}

TEST(XMLObject, ProgressFollowsTheParse)
{
    XMLObject object;
    // Static, because a lambda without captures, which can convert to a plain function pointer,
    // can still reach it. It outlives the test body, hence the reset below.
    static int calls;
    calls = 0;
    object.SetNotification([](ProgressData*) { ++calls; });
    const char* text = "<a><b/><c/></a>";
    ASSERT_TRUE(object.CreateFromString(text));
    // 3 + 4 + 4 + 4 characters; the terminating zero isn't counted.
    EXPECT_EQ(object.GetProgressTotal(), 15u);
    EXPECT_EQ(object.GetProgressStep(), 15u);
    EXPECT_GE(calls, 4); // total, each element, the end
}

TEST(XMLObject, MarkupOptionsForOutsideValues)
{
    XMLObject object;
    XMLNode* root = object.GetDocumentNode()->AppendChild("QovStartUp", nullptr);
    // Set directly on the node, the value never passes through the parser and is stored raw;
    // escaping happens only when it is written.
    root->SetAttribute("PackURI", "http://x/?a=1&b=\"2\"><evil/>");
    DisplayOptions options(&entityMarkup);
    String text;
    ASSERT_TRUE(object.DumpToString(text, options));
    EXPECT_EQ(Str(text), "\r\n\r\n<QovStartUp PackURI=\"http://x/?a=1&amp;b=&quot;2&quot;&gt;&lt;evil/&gt;\" />");
}
