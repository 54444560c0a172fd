#include "Platform/HostPlatform.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "Platform/PDL.h"
#include "Platform/Services/ScopedEnv.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

using Halvane::ClientCore::HostPlatform;
using Halvane::EngineCore::Log;

namespace {

std::vector<std::string> gLines;

void Collect(int, const char* text)
{
    gLines.push_back(text ? text : "");
}

bool Exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

class HostPlatformTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = m_dir.File("app") + "/";
        m_data = m_dir.File("data") + "/";
        ASSERT_EQ(::mkdir(m_app.c_str(), 0755), 0);
        for (const char* folder : {"Saves", "Cache"})
        {
            ASSERT_EQ(::mkdir((m_app + folder).c_str(), 0755), 0);
            ASSERT_TRUE(QovTest::WriteFile(m_app + folder + "/kept.bin", folder));
        }
        gLines.clear();
        Log::SetMessageCallback(Collect);
        Log::SetWarningCallback(Collect);
        Log::SetErrorCallback(Collect);
    }
    void TearDown() override
    {
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
    }

    QovTest::TempDir m_dir;
    std::string m_app;
    std::string m_data;
};

TEST_F(HostPlatformTest, WritableDataFolderIsTheWorkPathAndReceivesOldFolders)
{
    ScopedEnv data("QOV_DATA_PATH", m_data.c_str());
    ScopedEnv app("QOV_CALLING_PATH", m_app.c_str());
    char work[HostPlatform::kPathCapacity];
    ASSERT_TRUE(HostPlatform::PrepareWorkPath(work, sizeof(work)));
    EXPECT_EQ(std::string(work), m_data);
    EXPECT_FALSE(Exists(m_data + "test.dat"));
    for (const char* folder : {"Saves", "Cache"})
    {
        std::string content;
        EXPECT_TRUE(QovTest::ReadFile(m_data + folder + "/kept.bin", content)) << folder;
        EXPECT_EQ(content, folder);
        EXPECT_FALSE(Exists(m_app + folder)) << folder;
    }
    // The moves' outcome is not reported.
    EXPECT_TRUE(gLines.empty()) << gLines.front();
}

TEST_F(HostPlatformTest, ExistingFolderInDataFolderIsNeitherMergedNorReplaced)
{
    ASSERT_EQ(::mkdir(m_data.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m_data + "Saves").c_str(), 0755), 0);
    ScopedEnv data("QOV_DATA_PATH", m_data.c_str());
    ScopedEnv app("QOV_CALLING_PATH", m_app.c_str());
    char work[HostPlatform::kPathCapacity];
    ASSERT_TRUE(HostPlatform::PrepareWorkPath(work, sizeof(work)));
    EXPECT_TRUE(Exists(m_app + "Saves/kept.bin"));
    EXPECT_FALSE(Exists(m_data + "Saves/kept.bin"));
    EXPECT_FALSE(Exists(m_data + "Saves/Saves"));
    EXPECT_TRUE(Exists(m_data + "Cache/kept.bin"));
}

TEST_F(HostPlatformTest, UnusableDataFolderFallsBackToProgramFolderAndMovesNothing)
{
    // A folder below a plain file can be neither made nor written, even by root.
    ASSERT_TRUE(QovTest::WriteFile(m_dir.File("plain"), "x"));
    ScopedEnv data("QOV_DATA_PATH", m_dir.File("plain/data").c_str());
    ScopedEnv app("QOV_CALLING_PATH", m_app.c_str());
    char work[HostPlatform::kPathCapacity];
    ASSERT_TRUE(HostPlatform::PrepareWorkPath(work, sizeof(work)));
    EXPECT_EQ(std::string(work), m_app);
    EXPECT_TRUE(Exists(m_app + "Saves/kept.bin"));
    EXPECT_TRUE(Exists(m_app + "Cache/kept.bin"));
    EXPECT_TRUE(gLines.empty()) << gLines.front();
}

TEST_F(HostPlatformTest, SameDataAndProgramFolderMovesNothing)
{
    ScopedEnv data("QOV_DATA_PATH", m_app.c_str());
    ScopedEnv app("QOV_CALLING_PATH", m_app.c_str());
    char work[HostPlatform::kPathCapacity];
    ASSERT_TRUE(HostPlatform::PrepareWorkPath(work, sizeof(work)));
    EXPECT_EQ(std::string(work), m_app);
    EXPECT_TRUE(Exists(m_app + "Saves/kept.bin"));
}

TEST_F(HostPlatformTest, WorkPathThatDoesNotFitFails)
{
    ScopedEnv data("QOV_DATA_PATH", m_data.c_str());
    ScopedEnv app("QOV_CALLING_PATH", m_app.c_str());
    char work[8] = "old";
    EXPECT_FALSE(HostPlatform::PrepareWorkPath(work, sizeof(work)));
    EXPECT_STREQ(work, "");
}

TEST(HostPlatformSettings, WindowSizeAndFrameLimitFromEnvironment)
{
    struct Case
    {
        const char* width;
        const char* height;
        unsigned expectedWidth;
        unsigned expectedHeight;
    } cases[] = {{nullptr, nullptr, HostPlatform::kDefaultWidth, HostPlatform::kDefaultHeight},
                 {"1024", "768", 1024, 768},
                 {"0", "abc", HostPlatform::kDefaultWidth, HostPlatform::kDefaultHeight},
                 {"99999", "12x", HostPlatform::kDefaultWidth, HostPlatform::kDefaultHeight}};
    for (const Case& c : cases)
    {
        ScopedEnv w("QOV_WINDOW_WIDTH", c.width);
        ScopedEnv h("QOV_WINDOW_HEIGHT", c.height);
        Halvane::EngineCore::u32 width = 0, height = 0;
        HostPlatform::GetWindowSize(width, height);
        EXPECT_EQ(width, c.expectedWidth);
        EXPECT_EQ(height, c.expectedHeight);
    }
    struct Limit
    {
        const char* text;
        unsigned expected;
    } limits[] = {{nullptr, 0}, {"10", 10}, {"-3", 0}, {"ten", 0}};
    for (const Limit& l : limits)
    {
        ScopedEnv frames("QOV_MAX_FRAMES", l.text);
        EXPECT_EQ(HostPlatform::GetMaxFrames(), l.expected) << (l.text ? l.text : "(unset)");
    }
    // Frames sleep out their rest unless QOV_FRAME_SLEEP is "0".
    struct Sleep
    {
        const char* text;
        bool on;
    } sleeps[] = {{nullptr, true}, {"", true}, {"1", true}, {"0", false}, {"no", true}, {"00", true}};
    for (const Sleep& s : sleeps)
    {
        ScopedEnv sleep("QOV_FRAME_SLEEP", s.text);
        EXPECT_EQ(HostPlatform::IsFrameSleepOn(), s.on) << (s.text ? s.text : "(unset)");
    }
}

} // namespace
