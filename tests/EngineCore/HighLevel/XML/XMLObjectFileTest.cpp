// XMLObject through files: load, save, and nothing written after an error
// or for a text too large to write.
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halvane::EngineCore;

TEST(XMLObjectFile, SaveAndLoadBack)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("env.xml");
    XMLObject object;
    ASSERT_TRUE(object.CreateFromString("<env><var k=\"a\">1</var></env>"));
    ASSERT_TRUE(object.DumpToFile(path.c_str()));
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(path, bytes));
    EXPECT_EQ(bytes, "\r\n\r\n<env>\r\n\t<var k=\"a\" >1</var>\r\n</env>");

    XMLObject back;
    ASSERT_TRUE(back.CreateFromFile(path.c_str()));
    EXPECT_STREQ(back.RootElement()->GetChildValue("var"), "1");
    EXPECT_EQ(back.GetProgressTotal(), (u32)bytes.size());

    EXPECT_FALSE(back.CreateFromFile(dir.File("missing.xml").c_str()));
    EXPECT_FALSE(back.CreateFromFile(nullptr));
    ASSERT_TRUE(QovTest::WriteFile(dir.File("empty.xml"), ""));
    EXPECT_FALSE(back.CreateFromFile(dir.File("empty.xml").c_str()));
}

TEST(XMLObjectFile, ErrorLeavesAnExistingFileAlone)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("keep.xml");
    ASSERT_TRUE(QovTest::WriteFile(path, "<old/>"));
    XMLObject object;
    EXPECT_FALSE(object.CreateFromString("<a></b>"));
    EXPECT_FALSE(object.DumpToFile(path.c_str()));
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(path, bytes));
    EXPECT_EQ(bytes, "<old/>");
}

namespace {
std::vector<std::string> gWarnings;
void OnWarning(int, const char* text) { gWarnings.push_back(text ? text : ""); }
} // namespace

// A chain of 70,000 elements: each level's indentation is written before
// its start tag and before its end tag, so the text with line breaks is
// about 70,000 * 69,999 bytes, past what a text can hold (2^32 - 2), while
// the text without them is a few hundred KB.
TEST(XMLObjectFile, TextTooLargeToWriteIsAFailedDump)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("keep.xml");
    ASSERT_TRUE(QovTest::WriteFile(path, "<old/>"));
    XMLObject object;
    XMLNode* deepest = object.GetDocumentNode();
    for (u32 i = 0; i < 70000; ++i)
        ASSERT_NE(deepest = deepest->AppendChild("e", nullptr), nullptr);

    gWarnings.clear();
    Log::SetWarningCallback(&OnWarning);
    String out("kept");
    Buffer buffer;
    EXPECT_FALSE(object.DumpToString(out));
    EXPECT_EQ(std::string(out.CStr()), "kept");
    EXPECT_FALSE(object.DumpToBuffer(buffer));
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_FALSE(object.DumpToFile(path.c_str()));
    Log::SetWarningCallback(nullptr);
    // One line per failed dump.
    ASSERT_EQ(gWarnings.size(), 3u);
    for (const std::string& line : gWarnings)
        EXPECT_EQ(line.rfind("Could not write XML document", 0), 0u) << line;
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(path, bytes));
    EXPECT_EQ(bytes, "<old/>");

    // The same tree without line breaks is written: 69,999 "<e>" and as
    // many "</e>" around one "<e/>".
    DisplayOptions flat;
    flat.bNewline = false;
    ASSERT_TRUE(object.DumpToString(out, flat));
    EXPECT_EQ(out.GetTextLength(), 69999u * 7u + 4u);
}

TEST(XMLObjectFile, StreamWithoutTerminatingZero)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("raw.xml");
    ASSERT_TRUE(QovTest::WriteFile(path, "<a><b/></a>"));
    File file;
    ASSERT_TRUE(file.OpenForLoad(path.c_str(), false));
    XMLObject object;
    ASSERT_TRUE(object.Load(file));
    EXPECT_EQ(object.RootElement()->GetChildCount(), 1u);
    file.Close();

    File save;
    ASSERT_TRUE(save.OpenForSave(dir.File("out.xml").c_str(), false));
    ASSERT_TRUE(object.Save(save));
    EXPECT_TRUE(save.Close());
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(dir.File("out.xml"), bytes));
    EXPECT_EQ(bytes, "\r\n\r\n<a>\r\n\t<b/>\r\n</a>");

    File empty;
    ASSERT_TRUE(QovTest::WriteFile(dir.File("e.xml"), ""));
    if (empty.OpenForLoad(dir.File("e.xml").c_str(), false))
    {
        EXPECT_TRUE(object.Load(empty));
        EXPECT_TRUE(object.IsEmpty());
    }
}
