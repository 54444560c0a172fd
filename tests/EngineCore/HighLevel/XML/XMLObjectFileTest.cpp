// XMLObject through files: load, save, and nothing written after an error.
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/LowLevel/Core/File.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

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
