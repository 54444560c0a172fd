// File-system helpers: names, folders, listings, sizes and time comparison.
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"

#include "LogCapture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Keeps the names in the order given, so the comparisons below check the listing order as well as
// the contents.
std::vector<std::string> ToStd(const Array<String>& names)
{
    std::vector<std::string> v;
    for (const String& s : names)
        v.push_back(s.CStr());
    return v;
}

} // namespace

TEST(FileUtilsTest, ConvertToValidFileName)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {{"file:///tmp/a/", "/tmp/a"}, {"/", "/"}, {"a/b.txt", "a/b.txt"}, {"dir/", "dir"},
                 {"file://x", "x"},          {"", ""},   {"file:///", "/"}};
    for (const Case& c : cases)
    {
        String s(c.in);
        FileUtils::ConvertToValidFileName(s);
        EXPECT_STREQ(s.CStr(), c.out) << c.in;
    }
    // Letters, digits and the underscore pass, while a dot or a slash fails. The empty name passes
    // too, so a caller that needs a non-empty name has to check that separately.
    EXPECT_TRUE(FileUtils::IsValidFileName(String("Abc_09")));
    EXPECT_TRUE(FileUtils::IsValidFileName(String("")));
    EXPECT_FALSE(FileUtils::IsValidFileName(String("a.b")));
    EXPECT_FALSE(FileUtils::IsValidFileName(String("a/b")));
}

TEST(FileUtilsTest, CreateDirectoryMakesEveryLevel)
{
    QovTest::TempDir dir;
    const String path((dir.Path() + "/x/y/z").c_str());
    EXPECT_FALSE(FileUtils::DirectoryExists(path));
    // Neither x nor x/y exists yet, so this one call has to make three levels.
    EXPECT_TRUE(FileUtils::CreateDirectory(path));
    EXPECT_TRUE(FileUtils::DirectoryExists(path));
    // The folder is already there by now, and making it again still counts as success.
    EXPECT_TRUE(FileUtils::CreateDirectory(FileUtils::kPoolData, path));

    // A backslash ends a level too, and each prefix is made as given: "p",
    // then the folder named "p\q" beside it.
    EXPECT_TRUE(FileUtils::CreateDirectory(String((dir.Path() + "/p\\q").c_str())));
    EXPECT_TRUE(FileUtils::DirectoryExists(String((dir.Path() + "/p").c_str())));
    EXPECT_TRUE(FileUtils::DirectoryExists(String((dir.Path() + "/p\\q").c_str())));
    // The backslash ends a level but is not turned into a slash, so no q appears inside p.
    EXPECT_FALSE(FileUtils::DirectoryExists(String((dir.Path() + "/p/q").c_str())));

    EXPECT_FALSE(FileUtils::CreateDirectory(String("")));
    EXPECT_FALSE(FileUtils::DirectoryExists(String("")));
    EXPECT_FALSE(FileUtils::FileExists(String("")));
}

TEST(FileUtilsTest, CreateDirectoryRefusesOverlongPaths)
{
    QovTest::LogCapture log;
    QovTest::TempDir dir;
    std::string longPath = dir.Path();
    // Each turn adds 11 characters, and each level's name has only 10, so it is the length of the
    // whole path that gets refused and not that of a single name.
    while (longPath.size() < 1100)
        longPath += "/abcdefghij";
    EXPECT_FALSE(FileUtils::CreateDirectory(String(longPath.c_str())));
    // The first level would be short enough by itself. Its absence shows that the length is
    // checked before any level is made, so a refused path leaves no partial tree behind.
    EXPECT_FALSE(FileUtils::DirectoryExists(String((dir.Path() + "/abcdefghij").c_str())));
    EXPECT_EQ(log.Get().size(), 1u);
}

TEST(FileUtilsTest, CreateDirectoryLogsALevelItCannotMake)
{
    QovTest::LogCapture log;
    QovTest::TempDir dir;
    // A regular file stands where a parent folder is needed, so mkdir fails for the level below
    // it.
    ASSERT_TRUE(QovTest::WriteFile(dir.File("file"), "x"));
    EXPECT_TRUE(FileUtils::CreateDirectory(String((dir.Path() + "/file/sub").c_str())));
    // The call returned true even so, which leaves this log line as the sign of the failed level.
    // The text stops before the errno value, so the test does not depend on its number.
    EXPECT_TRUE(log.HasSubstring("W1 Could not create directory: '" + dir.Path() + "/file/sub' (errno: "));
}

TEST(FileUtilsTest, FindFilesAndDirectories)
{
    QovTest::TempDir dir;
    for (const char* name : {"a.png", "b.PNG", "c.jpeg", "d.png", ".hidden", ".x.png", "noext"})
        ASSERT_TRUE(QovTest::WriteFile(dir.File(name), "x"));
    ASSERT_EQ(mkdir(dir.File("sub1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("sub2").c_str(), 0755), 0);

    Array<String> png;
    EXPECT_TRUE(FileUtils::FindFiles(String((dir.Path() + "/*.png").c_str()), png));
    // Matching is case-sensitive, which leaves out b.PNG, and unlike in a shell the star also
    // matches a leading dot, so .x.png is found. Names come in descending byte order: 'd', 'a',
    // then '.'.
    EXPECT_EQ(ToStd(png), (std::vector<std::string>{"d.png", "a.png", ".x.png"}));

    Array<String> all;
    EXPECT_TRUE(FileUtils::FindFiles(String((dir.Path() + "/*").c_str()), all));
    // FindFiles lists folders along with files for a bare star. A leading dot alone does not
    // decide whether a name is listed: .x.png is here and .hidden is not.
    EXPECT_EQ(ToStd(all), (std::vector<std::string>{"sub2", "sub1", "noext", "d.png", "c.jpeg", "b.PNG", "a.png", ".x.png"}));

    Array<String> dirs;
    EXPECT_TRUE(FileUtils::FindDirectories(String(dir.Path().c_str()), dirs));
    // This call takes the plain folder path without a pattern, and gives back bare names without
    // "." and "..".
    EXPECT_EQ(ToStd(dirs), (std::vector<std::string>{"sub2", "sub1"}));

    Array<String> none;
    // No match, a folder without subfolders and a missing folder all return false, so the result
    // alone cannot tell them apart.
    EXPECT_FALSE(FileUtils::FindFiles(String((dir.Path() + "/*.tga").c_str()), none));
    EXPECT_FALSE(FileUtils::FindDirectories(String(dir.File("sub1").c_str()), none));
    EXPECT_FALSE(FileUtils::FindDirectories(String(dir.File("missing").c_str()), none));
}

TEST(FileUtilsTest, SizesCrcAndDeletion)
{
    QovTest::TempDir dir;
    // 70000 does not fit in 16 bits, so a size cut to that width would show up as 4464.
    const std::string data(70000, 'q');
    ASSERT_TRUE(QovTest::WriteFile(dir.File("f"), data));
    ASSERT_EQ(mkdir(dir.File("s").c_str(), 0755), 0);
    ASSERT_TRUE(QovTest::WriteFile(dir.File("s/g"), "12345"));
    // Links count as what they point to: a folder and a file outside.
    QovTest::TempDir other;
    ASSERT_TRUE(QovTest::WriteFile(other.File("h"), "1234567"));
    ASSERT_EQ(symlink(other.Path().c_str(), dir.File("s/folder").c_str()), 0);
    ASSERT_EQ(symlink(other.File("h").c_str(), dir.File("s/file").c_str()), 0);

    u32 size = 0;
    EXPECT_TRUE(FileUtils::GetFileSize(String(dir.File("f").c_str()), size));
    EXPECT_EQ(size, 70000u);
    EXPECT_FALSE(FileUtils::GetFileSize(String(dir.File("missing").c_str()), size));

    u32 total = 0;
    EXPECT_TRUE(FileUtils::GetDirectorySize(FileUtils::kPoolData, String(dir.Path().c_str()), total));
    // The parts are f, s/g, then h twice: once through the linked folder and once through the
    // linked file. A file reached by two routes is counted twice, and the folders themselves add
    // nothing.
    EXPECT_EQ(total, 70000u + 5u + 7u + 7u);
    // A link back to the top ends at the depth bound (64 levels below the
    // top): the top is counted at levels 0, 2, ... 64 (33 times), s at
    // levels 1, 3, ... 63 (32 times).
    {
        QovTest::TempDir loop;
        ASSERT_TRUE(QovTest::WriteFile(loop.File("f"), std::string(1000, 'x')));
        ASSERT_EQ(mkdir(loop.File("s").c_str(), 0755), 0);
        ASSERT_TRUE(QovTest::WriteFile(loop.File("s/g"), "12345"));
        ASSERT_EQ(symlink(loop.Path().c_str(), loop.File("s/up").c_str()), 0);
        u32 looped = 0;
        EXPECT_TRUE(FileUtils::GetDirectorySize(FileUtils::kPoolData, String(loop.Path().c_str()), looped));
        // This comes to 33000 + 160 = 33160. Reaching the depth bound just ends the descent; the
        // call still returns true.
        EXPECT_EQ(looped, 33u * 1000u + 32u * 5u);
    }
    ASSERT_TRUE(QovTest::WriteFile(dir.File("empty"), ""));

    u32 crc = 1;
    EXPECT_TRUE(FileUtils::ComputeFileCrc32(String(dir.File("f").c_str()), crc));
    EXPECT_EQ(crc, Crc32::Compute((u32)data.size(), data.data()));
    // An empty file is a success with CRC 0 here, whereas LoadFileBuffer below returns false for
    // the same file.
    EXPECT_TRUE(FileUtils::ComputeFileCrc32(String(dir.File("empty").c_str()), crc));
    EXPECT_EQ(crc, 0u);
    EXPECT_FALSE(FileUtils::ComputeFileCrc32(String(dir.File("missing").c_str()), crc));

    Buffer loaded;
    EXPECT_TRUE(FileUtils::LoadFileBuffer(FileUtils::kPoolData, String(dir.File("s/g").c_str()), loaded));
    EXPECT_EQ(loaded.GetSize(), 5u);
    EXPECT_TRUE(FileUtils::SaveFileBuffer(FileUtils::kPoolData, String(dir.File("s/h").c_str()), loaded));
    EXPECT_FALSE(FileUtils::LoadFileBuffer(FileUtils::kPoolData, String(dir.File("empty").c_str()), loaded));
    EXPECT_FALSE(FileUtils::LoadFileBuffer(FileUtils::kPoolData, String(dir.File("missing").c_str()), loaded));
    // Saving does not create missing parent folders, so they have to be made beforehand.
    EXPECT_FALSE(FileUtils::SaveFileBuffer(FileUtils::kPoolData, String(dir.File("no/such/dir").c_str()), loaded));

    FileUtils::FileTime t;
    EXPECT_TRUE(FileUtils::GetFileLastWriteTime(String(dir.File("f").c_str()), t));
    EXPECT_GE(t.wYear, 2020);
    EXPECT_EQ(t.wMilliseconds, 0);

    EXPECT_TRUE(FileUtils::DeleteFile(String(dir.File("f").c_str())));
    EXPECT_FALSE(FileUtils::FileExists(String(dir.File("f").c_str())));
    // The file is already gone, and deleting it again still returns true: success means that it is
    // absent afterwards.
    EXPECT_TRUE(FileUtils::DeleteFile(String(dir.File("f").c_str())));
    EXPECT_FALSE(FileUtils::CopyFile(String(dir.File("s/g").c_str()), String(dir.File("h").c_str())));
    EXPECT_FALSE(FileUtils::FileExists(String(dir.File("h").c_str())));
    // s still holds g, h and the two links at this point, and the folder must survive the call.
    EXPECT_FALSE(FileUtils::DeleteDirectory(String(dir.File("s").c_str())));
    EXPECT_TRUE(FileUtils::DirectoryExists(String(dir.File("s").c_str())));
}

TEST(FileUtilsTest, CompareFileTime)
{
    // The third value is the day of the week and the fourth the day of the month, so this is
    // Saturday 5 February 2011, 10:20:30.
    const FileUtils::FileTime a = {2011, 2, 6, 5, 10, 20, 30, 0};
    FileUtils::FileTime b = a;
    // The two values now differ in the day of the week alone, which takes no part in the
    // comparison.
    b.wDayOfWeek = 1;
    EXPECT_EQ(FileUtils::CompareFileTime(a, b), 0);
    b.wSecond = 31;
    EXPECT_EQ(FileUtils::CompareFileTime(a, b), -1);
    EXPECT_EQ(FileUtils::CompareFileTime(b, a), 1);
    b = a;
    // The earlier month must outweigh the later second, so larger units decide first.
    b.wMonth = 1;
    b.wSecond = 59;
    EXPECT_EQ(FileUtils::CompareFileTime(a, b), 1);

    // The tolerance is itself a FileTime, here two seconds. Second 30 against 31 differs by 1 and
    // counts as equal; 30 against 33 differs by 3 and is ordered as usual.
    const FileUtils::FileTime tol = {0, 0, 0, 0, 0, 0, 2, 0};
    FileUtils::FileTime c = a;
    c.wSecond = 31;
    EXPECT_EQ(FileUtils::CompareFileTime(a, c, tol), 0);
    c.wSecond = 33;
    EXPECT_EQ(FileUtils::CompareFileTime(a, c, tol), -1);
    EXPECT_EQ(FileUtils::CompareFileTime(c, a, tol), 1);

    c = a;
    c.wMinute = 21;
    // The result is the first time minus the second, in seconds: 10:21:30 less 10:20:30 gives 60.
    EXPECT_EQ(FileUtils::DeltaFileTime(c, a), 60);
    EXPECT_GT(FileUtils::DeltaFileTimeFromNow(a), 0);
}

TEST(FileUtilsTest, PersistentPoolStandIns)
{
    EXPECT_TRUE(FileUtils::CheckPersistentPoolDevice());
    EXPECT_TRUE(FileUtils::CheckPersistentPoolStorageSpace());
    EXPECT_TRUE(FileUtils::CheckPersistentPoolStorageWriteAccess());
    EXPECT_TRUE(FileUtils::CheckPersistentPoolFileExistence());
    EXPECT_TRUE(FileUtils::CheckPersistentPoolFileValidity());
    EXPECT_FALSE(FileUtils::HasPersistentPoolManager());
    EXPECT_FALSE(FileUtils::StartPersistentPoolManager());
    EXPECT_FALSE(FileUtils::IsPersistentPoolManagerRunning());

    EXPECT_TRUE(FileUtils::SetPersistentPoolProductID(String("0123456789abcdefXYZ")));
    // The ID passed in has 19 characters and only the first 16 are compared. Giving the length
    // avoids relying on a terminating zero in the array; the product name below is read as a C
    // string and needs one.
    EXPECT_EQ(std::string(FileUtils::aPersistentPoolProductID, 16), "0123456789abcdef");
    EXPECT_TRUE(FileUtils::SetPersistentPoolProductName(String("Game")));
    EXPECT_STREQ(FileUtils::aPersistentPoolProductName, "Game");
    EXPECT_TRUE(FileUtils::SetPersistentPoolProductParentalLevel(7));
    EXPECT_EQ(FileUtils::iPersistentPoolProductParentalLevel, 7);
}

TEST(FileUtilsTest, ConfinedNames)
{
    // The check works on the text alone. A leading slash or backslash fails, and so does any part
    // that is exactly "..", with both characters acting as separators. "a..b" and "a.." are
    // ordinary parts, but "a/.." fails although it would lead back to the start.
    struct Case
    {
        const char* name;
        bool ok;
    } cases[] = {{"Plugins/P/lib.so", true}, {"a", true},           {"./a/b", true},      {"a..b/c", true},
                 {"", true},                 {"C:/x", true},          {"a:b.tga", true},    {"a\\b/c", true},
                 {"a..\\b", true},           {"/etc/passwd", false}, {"\\x", false},      {"../x", false},
                 {"a/../../x", false},       {"a/..", false},         {"..", false},        {"a\\..\\x", false},
                 {"..\\x", false},           {"a\\..", false},       {"C:\\..\\x", false}};
    for (const Case& c : cases)
        EXPECT_EQ(FileUtils::IsConfinedRelativePath(String(c.name)), c.ok) << c.name;
    String withZero;
    // The explicit length keeps the zero byte inside the string; built from a C string, it would
    // end at "ab" and pass.
    withZero.AddData(5, "ab\0cd");
    EXPECT_FALSE(FileUtils::IsConfinedRelativePath(withZero));

    QovTest::TempDir dir;
    const std::string inside = dir.File("in");
    ASSERT_EQ(mkdir(inside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((inside + "/sub").c_str(), 0755), 0);
    // Unlike the check above, IsPathInsideFolder looks at the disk, so the test needs real links:
    // "out" leads to the parent of the folder and "link" to a file beside it.
    ASSERT_EQ(symlink(dir.Path().c_str(), (inside + "/out").c_str()), 0);
    ASSERT_TRUE(QovTest::WriteFile(dir.File("target"), "x"));
    ASSERT_EQ(symlink(dir.File("target").c_str(), (inside + "/link").c_str()), 0);
    const String folder(inside.c_str());
    // The last name may be missing, as for a file about to be written, but the folder holding it
    // must exist: "missing/new.bin" fails below.
    EXPECT_TRUE(FileUtils::IsPathInsideFolder(String((inside + "/new.bin").c_str()), folder));
    EXPECT_TRUE(FileUtils::IsPathInsideFolder(String((inside + "/sub/new.bin").c_str()), folder));
    EXPECT_FALSE(FileUtils::IsPathInsideFolder(String((inside + "/out/new.bin").c_str()), folder));
    // A link in the last place is followed as well, so a name directly in the folder can still
    // count as outside.
    EXPECT_FALSE(FileUtils::IsPathInsideFolder(String((inside + "/link").c_str()), folder));
    EXPECT_FALSE(FileUtils::IsPathInsideFolder(String((inside + "/../new.bin").c_str()), folder));
    // "inx" begins with the same text as "in" but is a different folder, so a plain prefix
    // comparison would not be enough.
    EXPECT_FALSE(FileUtils::IsPathInsideFolder(String((inside + "x/new.bin").c_str()), folder));
    EXPECT_FALSE(FileUtils::IsPathInsideFolder(String((inside + "/missing/new.bin").c_str()), folder));
}
