#include "Platform/PDL.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "Platform/PlatformCallRecord.h"
#include "Platform/Services/ScopedEnv.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

using Halvane::EngineCore::Log;
using Halvane::EngineCore::PlatformCallRecord;

namespace {

std::vector<std::string> aLogLines;

void Collect(int, const char* text)
{
    aLogLines.push_back(text ? text : "");
}

class PDLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PDLHost_Reset();
        PlatformCallRecord::Clear();
        aLogLines.clear();
        Log::SetMessageCallback(Collect);
        Log::SetWarningCallback(Collect);
        Log::SetErrorCallback(Collect);
    }
    void TearDown() override
    {
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
        PDLHost_Reset();
    }

    static bool IsFolder(const std::string& path)
    {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    static std::string LastArguments(const char* call)
    {
        char text[256] = {0};
        PlatformCallRecord::GetLastArguments(call, text, sizeof(text));
        return text;
    }
};

TEST_F(PDLTest, DataPathComesFromEnvironmentEndsWithSlashAndExists)
{
    QovTest::TempDir dir;
    const std::string data = dir.File("deep/data");
    ScopedEnv env("QOV_DATA_PATH", data.c_str());
    char path[1024];
    ASSERT_EQ(PDL_GetDataFilePath("", path, sizeof(path)), kPDLOk);
    EXPECT_EQ(std::string(path), data + "/");
    EXPECT_TRUE(IsFolder(data));

    ASSERT_EQ(PDL_GetDataFilePath("Saves/a.zrs", path, sizeof(path)), kPDLOk);
    EXPECT_EQ(std::string(path), data + "/Saves/a.zrs");
    EXPECT_EQ(LastArguments("PDL_GetDataFilePath"), "Saves/a.zrs");
}

TEST_F(PDLTest, DataPathDefaultsToUserDataFolder)
{
    QovTest::TempDir dir;
    ScopedEnv noOverride("QOV_DATA_PATH", nullptr);
    char path[1024];
    {
        ScopedEnv xdg("XDG_DATA_HOME", dir.File("xdg").c_str());
        ASSERT_EQ(PDL_GetDataFilePath("", path, sizeof(path)), kPDLOk);
        EXPECT_EQ(std::string(path), dir.File("xdg") + "/QovPlayer/");
        EXPECT_TRUE(IsFolder(dir.File("xdg/QovPlayer")));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", dir.Path().c_str());
        ASSERT_EQ(PDL_GetDataFilePath("", path, sizeof(path)), kPDLOk);
        EXPECT_EQ(std::string(path), dir.Path() + "/.local/share/QovPlayer/");
    }
}

TEST_F(PDLTest, DataFileNamesAreConfinedToTheDataFolder)
{
    QovTest::TempDir dir;
    ScopedEnv env("QOV_DATA_PATH", dir.Path().c_str());
    const char* refused[] = {"../escape", "a/../../b", "/etc/passwd", "Saves/..", "..\\escape"};
    for (const char* name : refused)
    {
        char path[1024] = "old";
        EXPECT_EQ(PDL_GetDataFilePath(name, path, sizeof(path)), kPDLErrorInvalidInput) << name;
        EXPECT_STREQ(path, "") << name;
    }
    char path[1024];
    EXPECT_EQ(PDL_GetDataFilePath("..hidden/x", path, sizeof(path)), kPDLOk);
}

TEST_F(PDLTest, TextThatDoesNotFitIsRefusedNotCut)
{
    QovTest::TempDir dir;
    ScopedEnv env("QOV_DATA_PATH", dir.Path().c_str());
    const size_t needed = dir.Path().size() + 2; // "/" and the terminating zero
    std::vector<char> buffer(needed, 'x');
    EXPECT_EQ(PDL_GetDataFilePath("", buffer.data(), (int)needed - 1), kPDLErrorBufferTooSmall);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(PDL_GetDataFilePath("", buffer.data(), (int)needed), kPDLOk);
    EXPECT_EQ(PDL_GetDataFilePath("", nullptr, 10), kPDLErrorInvalidInput);
    EXPECT_EQ(PDL_GetDataFilePath("", buffer.data(), 0), kPDLErrorInvalidInput);
}

TEST_F(PDLTest, CallingPathFromEnvironmentOrProgramFolder)
{
    char path[1024];
    {
        ScopedEnv env("QOV_CALLING_PATH", "/opt/game");
        ASSERT_EQ(PDL_GetCallingPath(path, sizeof(path)), kPDLOk);
        EXPECT_STREQ(path, "/opt/game/");
    }
    ScopedEnv env("QOV_CALLING_PATH", nullptr);
    ASSERT_EQ(PDL_GetCallingPath(path, sizeof(path)), kPDLOk);
    char program[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", program, sizeof(program) - 1);
    ASSERT_GT(n, 0);
    program[n] = 0;
    std::string folder(program);
    folder.erase(folder.rfind('/') + 1);
    EXPECT_EQ(std::string(path), folder);
}

TEST_F(PDLTest, LanguageFromLangWithoutCodesetOrModifier)
{
    struct Case
    {
        const char* lang;
        const char* expected;
    } cases[] = {{"en_US.UTF-8", "en_US"}, {"pt_BR", "pt_BR"}, {"de_DE.ISO-8859-15@euro", "de_DE"},
                 {"fr", "fr"},           {"C", "C"},         {nullptr, ""}};
    for (const Case& c : cases)
    {
        ScopedEnv env("LANG", c.lang);
        char text[64] = "old";
        EXPECT_EQ(PDL_GetLanguage(text, sizeof(text)), kPDLOk);
        EXPECT_STREQ(text, c.expected) << (c.lang ? c.lang : "(unset)");
    }
}

TEST_F(PDLTest, DeviceAnswersComeFromTheHost)
{
    char text[256];
    char host[256] = {0};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    ASSERT_EQ(PDL_GetDeviceName(text, sizeof(text)), kPDLOk);
    EXPECT_STREQ(text, host);

    struct utsname names;
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_STREQ(PDL_GetHardware(), names.machine);

    PDL_OSVersion version;
    ASSERT_EQ(PDL_GetOSVersion(&version), kPDLOk);
    EXPECT_STREQ(version.text, names.release);
    int major = -1, minor = -1;
    ASSERT_EQ(std::sscanf(names.release, "%d.%d", &major, &minor), 2);
    EXPECT_EQ(version.major, major);
    EXPECT_EQ(version.minor, minor);
    EXPECT_EQ(PDL_GetOSVersion(nullptr), kPDLErrorInvalidInput);

    std::string machineId;
    if (QovTest::ReadFile("/etc/machine-id", machineId) && !machineId.empty())
    {
        machineId.erase(machineId.find_last_not_of("\r\n \t") + 1);
        ASSERT_EQ(PDL_GetUniqueID(text, sizeof(text)), kPDLOk);
        EXPECT_EQ(std::string(text), machineId);
        char small[4];
        EXPECT_EQ(PDL_GetUniqueID(small, sizeof(small)), kPDLErrorBufferTooSmall);
    }
}

TEST_F(PDLTest, LocationHasNoFixUntilOneIsFed)
{
    PDL_Location where;
    EXPECT_EQ(PDL_GetLocation(&where), kPDLErrorUnavailable);
    EXPECT_EQ(PDL_EnableLocationTracking(1), kPDLOk);
    EXPECT_TRUE(PDLHost_IsLocationTracking());

    const PDL_Location fix = {48.85, 2.35, 35.0, 5.0, 8.0, 270.0, 1.5};
    PDLHost_FeedLocation(&fix);
    ASSERT_EQ(PDL_GetLocation(&where), kPDLOk);
    EXPECT_EQ(where.latitude, 48.85);
    EXPECT_EQ(where.altitude, 35.0);
    EXPECT_EQ(where.heading, 270.0);
    EXPECT_EQ(PDL_GetLocation(nullptr), kPDLErrorInvalidInput);

    PDLHost_FeedLocation(nullptr);
    EXPECT_EQ(PDL_GetLocation(&where), kPDLErrorUnavailable);
    EXPECT_EQ(PDL_EnableLocationTracking(0), kPDLOk);
    EXPECT_FALSE(PDLHost_IsLocationTracking());
    EXPECT_EQ(PlatformCallRecord::GetCount("PDL_GetLocation"), 4u);
    EXPECT_EQ(LastArguments("PDL_EnableLocationTracking"), "0");
}

TEST_F(PDLTest, OrientationScreenTimeoutAndMusicAreRemembered)
{
    EXPECT_EQ(PDLHost_GetOrientation(), kPDLOrientationUp);
    EXPECT_TRUE(PDLHost_IsScreenTimeoutEnabled());
    EXPECT_FALSE(PDLHost_IsMusicPlaying());

    EXPECT_EQ(PDL_SetOrientation(kPDLOrientation90), kPDLOk);
    EXPECT_EQ(PDLHost_GetOrientation(), kPDLOrientation90);
    EXPECT_EQ(PDL_SetOrientation((PDL_Orientation)7), kPDLErrorInvalidInput);
    EXPECT_EQ(PDLHost_GetOrientation(), kPDLOrientation90);

    EXPECT_EQ(PDL_ScreenTimeoutEnable(0), kPDLOk);
    EXPECT_FALSE(PDLHost_IsScreenTimeoutEnabled());
    EXPECT_EQ(PDL_NotifyMusicPlaying(1), kPDLOk);
    EXPECT_TRUE(PDLHost_IsMusicPlaying());

    EXPECT_EQ(PDL_Init(0), kPDLOk);
    EXPECT_TRUE(PDLHost_IsInitialised());
    EXPECT_EQ(PDL_Quit(), kPDLOk);
    EXPECT_FALSE(PDLHost_IsInitialised());

    const char* expected[] = {"PDL_SetOrientation", "PDL_SetOrientation", "PDL_ScreenTimeoutEnable",
                              "PDL_NotifyMusicPlaying", "PDL_Init", "PDL_Quit"};
    ASSERT_EQ(PlatformCallRecord::GetCount(nullptr), 6u);
    for (unsigned i = 0; i < 6; ++i)
    {
        const char* call = nullptr;
        char arguments[64];
        ASSERT_TRUE(PlatformCallRecord::GetEntry(i, call, arguments, sizeof(arguments)));
        EXPECT_STREQ(call, expected[i]);
    }
    EXPECT_EQ(LastArguments("PDL_SetOrientation"), "7");
}

TEST_F(PDLTest, CallRecordKeepsTheLatestCalls)
{
    for (unsigned i = 0; i < PlatformCallRecord::kMaxEntries + 10; ++i)
        PlatformCallRecord::AddF("Test::Call", "%u", i);
    EXPECT_EQ(PlatformCallRecord::GetCount("Test::Call"), PlatformCallRecord::kMaxEntries);
    const char* call = nullptr;
    char arguments[32];
    ASSERT_TRUE(PlatformCallRecord::GetEntry(0, call, arguments, sizeof(arguments)));
    EXPECT_STREQ(arguments, "10");
    EXPECT_FALSE(PlatformCallRecord::GetEntry(PlatformCallRecord::kMaxEntries, call, arguments, sizeof(arguments)));
    EXPECT_EQ(LastArguments("Test::Call"), std::to_string(PlatformCallRecord::kMaxEntries + 9));

    const std::string longText(1000, 'a');
    PlatformCallRecord::Add("Test::Long", longText.c_str());
    EXPECT_EQ(LastArguments("Test::Long").size(), PlatformCallRecord::kMaxArgumentsLength);
    PlatformCallRecord::Clear();
    EXPECT_EQ(PlatformCallRecord::GetCount(nullptr), 0u);
    EXPECT_FALSE(PlatformCallRecord::GetLastArguments("Test::Call", arguments, sizeof(arguments)));
}

} // namespace
