/*
 * Sends reports through the log and checks what comes out at its two exits: the callbacks, which
 * append to global vectors, and an output file, which is read back from disk by path. Tests on the
 * fixture start with an empty record, a fresh file and a fixed clock, so whole lines can be
 * compared exactly. They install the callbacks and the file themselves, and the fixture takes them
 * all out again because these settings outlive a single test. The remaining tests need no file or
 * clock: they cover category names, reports from several threads, and the printable form of raw
 * bytes.
 */
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// One callback call as received. The letter tells which callback ran, and the text is a copy, so
// it does not depend on the log's buffer after the call returns.
struct Report
{
    char level;
    int category;
    std::string text;
};
std::vector<Report> aReports;
// A null pointer is recorded as "(null)", which keeps it distinct from an empty string;
// NullTextReachesCallbackAsEmpty relies on that difference.
void OnMessage(int c, const char* t) { aReports.push_back({'M', c, t ? t : "(null)"}); }
void OnWarning(int c, const char* t) { aReports.push_back({'W', c, t ? t : "(null)"}); }
void OnError(int c, const char* t) { aReports.push_back({'E', c, t ? t : "(null)"}); }
void OnDebug(int c, const char* t) { aReports.push_back({'D', c, t ? t : "(null)"}); }

// The calendar time of a local date and time of 2026.
time_t LocalTime(int month, int day, int hour, int minute, int second)
{
    // Zeroed first, so fields not set below hold no garbage when mktime reads them.
    struct tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies on that date, so the
    // hour comes back unchanged from local time in any zone.
    t.tm_isdst = -1;
    return mktime(&t);
}

// 5 March, 14:07:09 local time.
time_t FixedClock() { return LocalTime(3, 5, 14, 7, 9); }
// 15 December, 12:30:45 local time.
time_t DecemberClock() { return LocalTime(12, 15, 12, 30, 45); }

// Installs the fixture's callbacks, file and clock, and removes them again.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The vector is global, so reports left by an earlier test would otherwise be counted
        // here.
        aReports.clear();
        m_path = m_dir.File("test.log");
        m_file = fopen(m_path.c_str(), "w");
        ASSERT_NE(m_file, nullptr);
        Log::SetClock(&FixedClock);
    }
    void TearDown() override
    {
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
        Log::SetDebugMessageCallback(nullptr);
        Log::SetDebugWarningCallback(nullptr);
        Log::SetDebugErrorCallback(nullptr);
        // The log must let go of the file before fclose below, or it would keep a pointer to a
        // closed stream.
        Log::SetOutputFile(nullptr);
        Log::SetClock(nullptr);
        fclose(m_file);
    }
    // Reads the file while m_file is still open for writing, so a line is seen only once the log
    // has flushed it.
    std::string Written()
    {
        std::string bytes;
        QovTest::ReadFile(m_path, bytes);
        return bytes;
    }

    QovTest::TempDir m_dir;
    std::string m_path;
    FILE* m_file = nullptr;
};

} // namespace

TEST_F(LogTest, NothingWithoutCallbackOrFile)
{
    // The fixture opened the file but SetOutputFile was not called, so it must stay empty.
    Log::Message(1, "a");
    Log::WarningF(1, "%d", 2);
    Log::Error(1, "c");
    EXPECT_TRUE(aReports.empty());
    EXPECT_EQ(Written(), "");
}

TEST_F(LogTest, LinesAndCallbacksPerLevel)
{
    Log::SetMessageCallback(&OnMessage);
    Log::SetWarningCallback(&OnWarning);
    Log::SetErrorCallback(&OnError);
    Log::SetOutputFile(m_file);
    EXPECT_EQ(Log::GetOutputFile(), m_file);

    // The category reaches the callback but not the written line: 3, 5 and 116 show up only in the
    // expected reports below.
    Log::Message(3, "text");
    Log::Warning(5, "text");
    Log::Error(116, "text");
    Log::MessageF(6, "%s has %d items", "list", 3);
    // Debug reports use the ordinary callbacks and line marks of their level: this one arrives as
    // W and is written with !!!.
    Log::DebugWarningF(2, "%.1f", 0.5);
    Log::DebugError(9, "debug");
    Log::Message(0, "100% plain, never a format %s");
    EXPECT_EQ(Written(), "[02/05 14:07:09] ... text\n"
                         "[02/05 14:07:09] !!! text\n"
                         "[02/05 14:07:09] XXX text\n"
                         "[02/05 14:07:09] ... list has 3 items\n"
                         "[02/05 14:07:09] !!! 0.5\n"
                         "[02/05 14:07:09] XXX debug\n"
                         "[02/05 14:07:09] ... 100% plain, never a format %s\n");
    // Level letter, category, space, text: MessageF(6, ...) gives "M6 list has 3 items".
    const std::vector<std::string> expected = {"M3 text", "W5 text", "E116 text", "M6 list has 3 items",
                                               "W2 0.5", "E9 debug", "M0 100% plain, never a format %s"};
    ASSERT_EQ(aReports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::string(1, aReports[i].level) + std::to_string(aReports[i].category) + " " + aReports[i].text,
                  expected[i]);
}

TEST_F(LogTest, DebugCallbacksAreNeverCalled)
{
    Log::SetMessageCallback(&OnMessage);
    Log::SetDebugMessageCallback(&OnDebug);
    Log::SetDebugWarningCallback(&OnDebug);
    Log::SetDebugErrorCallback(&OnDebug);
    Log::DebugMessage(1, "m");
    Log::DebugMessageF(1, "%s", "f");
    Log::DebugWarning(1, "w"); // no warning callback: nothing
    // Two debug messages arrived through OnMessage. A call to OnDebug would have added a D entry.
    ASSERT_EQ(aReports.size(), 2u);
    EXPECT_EQ(aReports[0].level, 'M');
    EXPECT_EQ(aReports[1].text, "f");
}

TEST_F(LogTest, FormattedTextIsCutAt2047)
{
    Log::SetErrorCallback(&OnError);
    Log::SetOutputFile(m_file);
    const std::string big(3000, 'x');
    Log::ErrorF(0, "%s", big.c_str());
    ASSERT_EQ(aReports.size(), 1u);
    EXPECT_EQ(aReports[0].text, std::string(2047, 'x'));
    EXPECT_EQ(Written(), "[02/05 14:07:09] XXX " + std::string(2047, 'x') + "\n");

    // A plain report is not limited.
    Log::Error(0, big.c_str());
    // The same 3000 characters that ErrorF cut to 2047 arrive whole here.
    EXPECT_EQ(aReports[1].text.size(), 3000u);
}

TEST_F(LogTest, NullTextReachesCallbackAsEmpty)
{
    Log::SetMessageCallback(&OnMessage);
    Log::SetOutputFile(m_file);
    Log::Message(0, nullptr);
    ASSERT_EQ(aReports.size(), 1u);
    EXPECT_EQ(aReports[0].text, "");
    EXPECT_EQ(Written(), "[02/05 14:07:09] ... \n");
}

TEST(LogCategories, RegistrationKeepsTheFirstName)
{
    Log::Init();
    EXPECT_STREQ(Log::GetCategoryName(0), "None");
    for (int c = 1; c < 256; ++c)
        ASSERT_FALSE(Log::IsCategoryRegistered(c)) << c;

    // A taken number keeps its name until it is unregistered; only then does "Other" get in.
    Log::RegisterCategory(7, "Sound");
    Log::RegisterCategory(7, "Other");
    EXPECT_STREQ(Log::GetCategoryName(7), "Sound");
    Log::UnregisterCategory(7);
    EXPECT_FALSE(Log::IsCategoryRegistered(7));
    Log::RegisterCategory(7, "Other");
    EXPECT_STREQ(Log::GetCategoryName(7), "Other");
    Log::RegisterCategory(255, "Last");
    EXPECT_STREQ(Log::GetCategoryName(255), "Last");

    Log::Shutdown();
    // Shutdown drops even category 0, which Init had named.
    EXPECT_EQ(Log::GetCategoryName(0), nullptr);
    EXPECT_EQ(Log::GetCategoryName(7), nullptr);
}

namespace {
// The callback runs on the reporting threads, so appends to the vector need this lock.
Thread::Mutex oReportsLock;
std::vector<std::string> aThreadTexts;
void OnThreadMessage(int, const char* t)
{
    Thread::ScopedLock lock(oReportsLock);
    aThreadTexts.push_back(t);
}
} // namespace

// Formatted reports from several threads at once never mix their texts.
TEST(LogThreads, FormattedReportsStayWhole)
{
    class Reporter : public Thread
    {
    public:
        // Set before Start, so the new thread reads it without a lock.
        char letter = 'a';

    protected:
        int Run() override
        {
            // Each text is 302 characters with its "a:" prefix, well below the 2047 cut.
            const std::string body(300, letter);
            for (int i = 0; i < 500; ++i)
                Log::MessageF(1, "%c:%s", letter, body.c_str());
            return 0;
        }
    };
    aThreadTexts.clear();
    Log::SetMessageCallback(&OnThreadMessage);
    Reporter reporters[4];
    for (int i = 0; i < 4; ++i)
    {
        reporters[i].letter = (char)('a' + i);
        ASSERT_TRUE(reporters[i].Start());
    }
    // All threads must have finished before the callback is removed and the vector is read without
    // the lock. Four threads with 500 reports each give the 2000 expected.
    for (Reporter& r : reporters)
        while (r.IsRunning())
            usleep(1000);
    Log::SetMessageCallback(nullptr);
    ASSERT_EQ(aThreadTexts.size(), 2000u);
    // The first character names the sender, so a single letter from another thread makes the
    // comparison fail.
    for (const std::string& t : aThreadTexts)
        ASSERT_EQ(t, std::string(1, t[0]) + ":" + std::string(300, t[0]));
}

TEST(LogBytes, BytesFromOutsideAreShownPrintable)
{
    // Printable ASCII stays as it is; other bytes become \x and two uppercase hex digits. The
    // explicit length keeps the zero byte inside "a\0b".
    const struct
    {
        std::string bytes;
        std::string shown;
    } rows[] = {
        {"ZRC2", "ZRC2"},
        {std::string("\x01\x02\nZ", 4), "\\x01\\x02\\x0AZ"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"caf\xC3\xA9 \x7F~", "caf\\xC3\\xA9 \\x7F~"},
        {"", ""},
        {std::string(300, 'q'), std::string(256, 'q') + "..."},
        {std::string(300, '\x1B'), [] {
             // The limit counts input bytes, not output characters: 256 escapes of 4 characters
             // plus the dots make 1027.
             std::string s;
             for (int i = 0; i < 256; ++i)
                 s += "\\x1B";
             return s + "...";
         }()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LogBytes(row.bytes.data(), (unsigned)row.bytes.size()).CStr(), row.shown);
    // Without a length, the text runs to its terminating zero.
    EXPECT_STREQ(LogBytes("tab\there").CStr(), "tab\\x09here");
    EXPECT_STREQ(LogBytes(nullptr).CStr(), "");
}

// The month on a line is the one the C library's local time gives, which
// counts from 0: 5 March reads 02/05 and 15 December 11/15.
TEST_F(LogTest, LineDateIsTheLocalTimeWithMonthsFromZero)
{
    Log::SetOutputFile(m_file);
    const struct
    {
        Log::ClockFunction clock;
        const char* line;
    } rows[] = {{&FixedClock, "[02/05 14:07:09] !!! late\n"}, {&DecemberClock, "[11/15 12:30:45] !!! late\n"}};
    std::string expected;
    for (const auto& r : rows)
    {
        const time_t when = r.clock();
        struct tm local = {};
        ASSERT_NE(localtime_r(&when, &local), nullptr);
        char date[32];
        snprintf(date, sizeof(date), "[%02d/%02d %02d:%02d:%02d]", local.tm_mon, local.tm_mday, local.tm_hour,
                 local.tm_min, local.tm_sec);
        // Checks the table row against the C library first, so a wrong expectation fails here,
        // apart from the log's own output.
        EXPECT_EQ(std::string(date) + " !!! late\n", r.line);
        Log::SetClock(r.clock);
        Log::Warning(0, "late");
        // The file keeps growing across rows, so the final comparison needs all lines in order.
        expected += r.line;
    }
    EXPECT_EQ(Written(), expected);
}
