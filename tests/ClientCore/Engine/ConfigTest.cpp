// The configuration file and the options read from it.
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/FileSizeLimit.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Halvane::ClientCore;

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> aWarnings;
void OnWarning(int, const char* text) { aWarnings.push_back(text); }

} // namespace

TEST(ConfigTest, ReadsLinesTrimmedWithoutCarriageReturnsAndTheLastLineWithoutBreak)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("QovClient.cfg");
    // Only a line whose first character is "[" is a section line: one with
    // blanks in front is read as a key.
    ASSERT_TRUE(QovTest::WriteFile(path, "[Section]\n  Key One \t=  value 1  \r\n\nno equal sign\n[Skipped]=1\n"
                                         "  [Kept]=2\nRepeat=1\r\nRepeat=2\nLast=yes"));
    Config config(true, String(path.c_str()));
    ASSERT_EQ(config.GetEntryCount(), 5u);
    String kept;
    ASSERT_TRUE(config.GetStringValue("[Kept]", kept));
    EXPECT_STREQ(kept.CStr(), "2");
    EXPECT_FALSE(config.GetStringValue("[Skipped]", kept));
    String value;
    ASSERT_TRUE(config.GetStringValue("Key One", value));
    EXPECT_STREQ(value.CStr(), "value 1");
    Halvane::EngineCore::i32 number = -1;
    ASSERT_TRUE(config.GetIntValue("Repeat", number));
    EXPECT_EQ(number, 1);
    ASSERT_TRUE(config.GetStringValue("Last", value));
    EXPECT_STREQ(value.CStr(), "yes");
    EXPECT_FALSE(config.GetIntValue("Missing", number));
    EXPECT_EQ(number, 1);

    // Saving rewrites the changed line only (keeping its CR LF), keeps every
    // other line as it was and appends new keys.
    EXPECT_TRUE(config.SetIntValue("Repeat", 7));
    EXPECT_TRUE(config.SetStringValue("Key One", "value 1"));
    EXPECT_TRUE(config.SetStringValue("New", "a\nb"));
    EXPECT_EQ(config.Save(), 6);
    std::string text;
    ASSERT_TRUE(QovTest::ReadFile(path, text));
    EXPECT_EQ(text, "[Section]\n  Key One \t=  value 1  \r\n\nno equal sign\n[Skipped]=1\n  [Kept]=2\nRepeat=7\r\n"
                    "Repeat=2\nLast=yes\nNew=a b\n");
}

// An empty line's break joins the line after it: a "[" line right after one
// (or after three) no longer starts with "[" and is read as a key; after two,
// the breaks have paired up and it is a section line again.
TEST(ConfigTest, ASectionLineAfterAnEmptyLineIsReadAsAKey)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("c.cfg");
    const struct
    {
        const char* text;
        const char* key; // null: no entry
    } rows[] = {
        {"[a=b]\n", nullptr},       {"\n[a=b]\n", "[a"},     {"\n\n[a=b]\n", nullptr},
        {"\n\n\n[a=b]\n", "[a"},    {"x\n[a=b]\n", nullptr},  {"x\n\n[a=b]\n", "[a"},
        {"x=1\n\n\n[a=b]\n", nullptr}, {"x \r\n\n[a=b]", "[a"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.text);
        ASSERT_TRUE(QovTest::WriteFile(path, r.text));
        Config config(true, String(path.c_str()));
        String value;
        const Halvane::EngineCore::u32 others = strchr(r.text, '1') ? 1u : 0u;
        ASSERT_EQ(config.GetEntryCount(), others + (r.key ? 1u : 0u));
        if (!r.key)
            continue;
        ASSERT_TRUE(config.GetStringValue(r.key, value));
        EXPECT_STREQ(value.CStr(), "b]");
    }
}

TEST(ConfigTest, WhatTheUserWroteSurvivesTheOptionsSave)
{
    // Comments, a section, a NUL inside a line, an unknown key, lines past the
    // 64th entry and sizes beyond 16 bits: the options manager saves the file
    // at exit (its destructor) and must keep all but the sizes, which it
    // keeps in 16 bits (-5 is 65531, 99999 is 34463).
    QovTest::TempDir dir;
    const std::string path = dir.File("QovClient.cfg");
    const std::string head = "# my note\n[Display]\nResHeight=-5\nResWidth=99999\n";
    const std::string nul("ShowLog=1\0junk\nMyNote=keep me\n", 30);
    std::string tail;
    for (int i = 0; i < 70; ++i)
        tail += "K" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    ASSERT_TRUE(QovTest::WriteFile(path, head + nul + tail + "; last words"));
    {
        OptionsManager options;
        options.SetSpecifigConfig(String(path.c_str()));
        EXPECT_EQ(options.GetFullHeight(), 65531);
        EXPECT_EQ(options.GetFullWidth(), 34463);
        EXPECT_TRUE(options.GetShowLog());
    }
    std::string text;
    ASSERT_TRUE(QovTest::ReadFile(path, text));
    EXPECT_EQ(text, "# my note\n[Display]\nResHeight=65531\nResWidth=34463\n" + nul + tail + "; last words") << text;
}

// A configuration that exists but cannot be read is reported for what it is,
// and nothing is written over it.
TEST(ConfigTest, AFileThatCannotBeReadIsReportedAndNotReplaced)
{
    QovTest::TempDir dir;
    const std::string folder = dir.File("folder.cfg");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string file = dir.File("plain");
    ASSERT_TRUE(QovTest::WriteFile(file, "A=0\n"));
    const std::string locked = dir.File("locked.cfg");
    ASSERT_TRUE(QovTest::WriteFile(locked, "A=0\n"));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const struct
    {
        std::string path;
        const char* reason;
    } kCases[] = {
        {folder, "a folder"},
        {file + "/c.cfg", "Not a directory"},
        {locked, "Permission denied"},
    };
    Halvane::EngineCore::Log::SetWarningCallback(&OnWarning);
    // One warning naming the file and why, and no save.
    auto reported = [](const std::string& path, const char* reason) {
        aWarnings.clear();
        Config config(true, String(path.c_str()));
        return aWarnings.size() == 1 &&
               aWarnings[0] == "Configuration file cannot be read (" + std::string(reason) + ") : " + path &&
               config.SetIntValue("A", 1) && config.Save() == 0;
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.path);
        if (c.path != locked || geteuid() != 0)
        {
            EXPECT_TRUE(reported(c.path, c.reason)) << (aWarnings.empty() ? "" : aWarnings[0]);
            continue;
        }
        // The superuser reads a file whatever its mode: a child that is
        // nobody tries it.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            const bool asNobody =
                chmod(dir.Path().c_str(), 0755) == 0 && setegid(65534) == 0 && seteuid(65534) == 0;
            _exit(asNobody && reported(c.path, c.reason) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Halvane::EngineCore::Log::SetWarningCallback(nullptr);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::string back;
    ASSERT_TRUE(QovTest::ReadFile(file, back));
    EXPECT_EQ(back, "A=0\n");
    ASSERT_EQ(stat(locked.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0u);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_FALSE(Exists(folder + ".tmp"));
}

TEST(ConfigTest, HoldsAtMost64Entries)
{
    QovTest::TempDir dir;
    std::string text;
    for (int i = 0; i < 70; ++i)
        text += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    ASSERT_TRUE(QovTest::WriteFile(dir.File("c.cfg"), text));
    Config config(true, String(dir.File("c.cfg").c_str()));
    EXPECT_EQ(config.GetEntryCount(), 64u);
    EXPECT_FALSE(config.SetIntValue("Another", 1));
    EXPECT_TRUE(config.SetIntValue("K3", 33));
}

TEST(ConfigTest, FilesUpToTheLargestSizeReadWholeAndLargerOnesAreLeftAlone)
{
    // 16 MiB of comment lines with keys in the middle and on the last line,
    // and the same one byte longer; then a file of one 16 MiB line.
    QovTest::TempDir dir;
    const std::string path = dir.File("c.cfg");
    const size_t kMax = Config::kMaxFileSize;
    std::string text;
    text.reserve(kMax + 1);
    const std::string comment = "# a note the user wrote about this machine\n";
    while (text.size() < kMax / 2)
        text += comment;
    text += "Middle = 1\n";
    while (text.size() < kMax - comment.size() - 16)
        text += comment;
    text += "Last=2\n";
    text += std::string(kMax - text.size() - 1, '#') + "\n";
    ASSERT_EQ(text.size(), kMax);
    ASSERT_TRUE(QovTest::WriteFile(path, text));
    {
        Config config(true, String(path.c_str()));
        ASSERT_EQ(config.GetEntryCount(), 2u);
        Halvane::EngineCore::i32 n = 0;
        EXPECT_TRUE(config.GetIntValue("Middle", n));
        EXPECT_EQ(n, 1);
        EXPECT_TRUE(config.GetIntValue("Last", n));
        EXPECT_EQ(n, 2);
        // Saved with a change, every other byte comes back as it was.
        EXPECT_TRUE(config.SetIntValue("Last", 3));
        EXPECT_EQ(config.Save(), 2);
        std::string back;
        ASSERT_TRUE(QovTest::ReadFile(path, back));
        std::string expected = text;
        expected.replace(expected.find("Last=2"), 6, "Last=3");
        EXPECT_TRUE(back == expected);
    }
    ASSERT_TRUE(QovTest::WriteFile(path, text + "X"));
    {
        Config config(true, String(path.c_str()));
        EXPECT_EQ(config.GetEntryCount(), 0u);
        EXPECT_TRUE(config.SetIntValue("Last", 4));
        EXPECT_EQ(config.Save(), 0); // not read, so not written over
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ((size_t)st.st_size, text.size() + 1);
    }
    // A file of one line as long as the file may be is read whole.
    ASSERT_TRUE(QovTest::WriteFile(path, "Key=" + std::string(kMax - 4, '7')));
    Config oneLine(true, String(path.c_str()));
    ASSERT_EQ(oneLine.GetEntryCount(), 1u);
    EXPECT_EQ(oneLine.GetValueAt(0).GetTextLength(), kMax - 4);
}

TEST(ConfigTest, LongLinesAreReadAndNumbersClamped)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("c.cfg");
    const std::string longLine = "Long=" + std::string(100000, 'x') + "\n";
    ASSERT_TRUE(QovTest::WriteFile(path, "Big=9999999999\nSmall=-9999999999\nLead= -7 apples\nNone=abc\n" + longLine +
                                             "After=1\n"));
    Config config(true, String(path.c_str()));
    EXPECT_EQ(config.GetEntryCount(), 6u);
    String value;
    ASSERT_TRUE(config.GetStringValue("Long", value));
    EXPECT_EQ(value.GetTextLength(), 100000u);
    const struct
    {
        const char* key;
        Halvane::EngineCore::i32 value;
    } rows[] = {{"Big", INT32_MAX}, {"Small", INT32_MIN}, {"Lead", -7}, {"None", 0}, {"After", 1}};
    for (const auto& r : rows)
    {
        Halvane::EngineCore::i32 number = 12345;
        EXPECT_TRUE(config.GetIntValue(r.key, number)) << r.key;
        EXPECT_EQ(number, r.value) << r.key;
    }
}

TEST(OptionsManagerTest, RangesAndDefaults)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("o.cfg");
    struct Row
    {
        const char* file;
        int render, aa, shadow, music, sound;
        bool showLog, emptyCache;
        const char* listen;
    } rows[] = {
        {"[S]\nRenderLevel=5\n", 2, 0, 0, 100, 100, true, false, ""},
        {"RenderLevel=1\nAALevel=3\nShadowLevel=1\nMusicLevel=250\nSoundLevel=-40\nShowLog=0\nEmptyCacheOnQuit=1\n"
         "NetworkListenAddress=127.0.0.1\n",
         1, 3, 1, 100, 40, false, true, "127.0.0.1"},
        {"RenderLevel=-1\nAALevel=4\nShadowLevel=2\nEmptyCacheOnQuit=2\nShowLog=abc\n", 2, 0, 0, 100, 100, false,
         false, ""},
    };
    for (const Row& r : rows)
    {
        ASSERT_TRUE(QovTest::WriteFile(path, r.file));
        OptionsManager options;
        options.LoadRegistryState(String(path.c_str()));
        EXPECT_EQ(options.GetRenderLevel(), r.render) << r.file;
        EXPECT_EQ(options.GetAALevel(), r.aa) << r.file;
        EXPECT_EQ(options.GetShadowLevel(), r.shadow) << r.file;
        EXPECT_EQ(options.GetMusicLevel(), r.music) << r.file;
        EXPECT_EQ(options.GetSoundLevel(), r.sound) << r.file;
        EXPECT_EQ(options.GetShowLog(), r.showLog) << r.file;
        EXPECT_EQ(options.GetEmptyCacheOnQuit(), r.emptyCache) << r.file;
        EXPECT_STREQ(options.GetNetworkListenAddress().CStr(), r.listen) << r.file;
    }

    OptionsManager options;
    options.SetRenderLevel(2);
    options.SetForceFailsafe(true);
    EXPECT_EQ(options.GetRenderLevel(), 1);
    options.SetForceSoftRender(true);
    EXPECT_EQ(options.GetRenderLevel(), 0);
    options.SetClearColor(255, 128, 0);
    EXPECT_EQ(options.GetClearColor(), 0xFF8000FFu);
    options.SetAppAALevel(-1);
    EXPECT_EQ(options.GetAppAALevel(), 1);
}

TEST(OptionsManagerTest, UnforcedSaveNeverCreatesTheFile)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("QovClient.cfg");
    {
        // Unforced, to the manager's own file and to an explicit one, and at
        // exit (the destructor): no file appears.
        OptionsManager options;
        options.SetSpecifigConfig(String(path.c_str()));
        options.SetMusicLevel(10);
        options.SaveRegistryState(String(), false);
        options.SaveRegistryState(String(path.c_str()), false);
        EXPECT_FALSE(Exists(path));
    }
    EXPECT_FALSE(Exists(path));
    {
        OptionsManager options;
        options.SetSpecifigConfig(String(path.c_str()));
        // The getters' values are written as they are: reading the file
        // puts them back in range.
        options.SetMusicLevel(150);
        options.SetSoundLevel(-3);
        options.SaveRegistryState(String(), true);
    }
    std::string text;
    ASSERT_TRUE(QovTest::ReadFile(path, text));
    EXPECT_EQ(text, "ResWidth=0\nResHeight=0\nRenderLevel=2\nAALevel=0\nShadowLevel=0\nPostRELevel=0\n"
                    "ReflectLevel=0\nMusicLevel=150\nSoundLevel=-3\nEmptyCacheOnQuit=0\nCacheSize=100\n");
}

TEST(ConfigTest, ASaveOnAFullDiskKeepsTheOldFile)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("QovClient.cfg");
    const std::string text = "# mine\nRenderLevel=2\nMusicLevel=80\n";
    ASSERT_TRUE(QovTest::WriteFile(path, text));
    for (rlim_t limit : {(rlim_t)0, (rlim_t)10})
    {
        const int code = QovTest::RunWithFileSizeLimit(limit, [&] {
            Config config(true, String(path.c_str()));
            config.SetIntValue("MusicLevel", 10);
            config.SetStringValue("New", std::string(100, 'v').c_str());
            return config.Save() == 0 ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << limit;
        std::string back;
        ASSERT_TRUE(QovTest::ReadFile(path, back));
        EXPECT_EQ(back, text) << limit;
    }
}
