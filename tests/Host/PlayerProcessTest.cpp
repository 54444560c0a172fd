// The built player runs headless on a temporary application folder holding a
// pack made by the sample-pack maker.
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string Built(const char* relative)
{
    return std::string(QOV_BINARY_DIR) + "/" + relative;
}

// Runs a program with an argument vector and extra environment; its output
// goes to outPath.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outPath)
{
    std::vector<std::string> envCopy;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry(*e);
        if (entry.rfind("DISPLAY=", 0) == 0)
            continue;
        envCopy.push_back(entry);
    }
    envCopy.insert(envCopy.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : envCopy)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the process to end; false after the time-out (then killed).
bool WaitExit(pid_t pid, int seconds, int& status)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

bool WaitForText(const std::string& path, const std::string& text, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string content;
    while (std::chrono::steady_clock::now() < end)
    {
        if (QovTest::ReadFile(path, content) && content.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class PlayerProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = dir.Path() + "/";
        data = dir.File("Data");
        mkdir(data.c_str(), 0755);
        env = {"QOV_CALLING_PATH=" + app, "QOV_DATA_PATH=" + data + "/", "HOME=" + data, "SDL_VIDEODRIVER=dummy",
               "SDL_AUDIODRIVER=dummy"};
    }

    QovTest::TempDir dir;
    std::string app;
    std::string data;
    std::vector<std::string> env;
};

} // namespace

TEST_F(PlayerProcess, RunsThePackUntilTerminated)
{
    int status = 0;
    const pid_t maker = Spawn({Built("tools/SamplePack/QovSamplePack"), app + "QovMain.qpk"}, {}, dir.File("maker.txt"));
    ASSERT_GT(maker, 0);
    ASSERT_TRUE(WaitExit(maker, 60, status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A configuration with a section line, an unknown key and a value out
    // of range; the last line has no line break.
    ASSERT_TRUE(QovTest::WriteFile(data + "/QovClient.cfg", "[Player]\nCustom = kept\r\nRenderLevel=5\nMusicLevel=-40"));
    // Old folders beside the program move into the data folder.
    mkdir((app + "Saves").c_str(), 0755);
    ASSERT_TRUE(QovTest::WriteFile(app + "Saves/player.zrs", "x"));

    const pid_t player = Spawn({std::string(QOV_PLAYER_PATH)}, env, dir.File("player.txt"));
    ASSERT_GT(player, 0);
    const std::string log = data + "/QovClient.log";
    const bool running = WaitForText(log, "Created player 0", 60);
    kill(player, SIGTERM);
    ASSERT_TRUE(WaitExit(player, 60, status));
    std::string out;
    QovTest::ReadFile(dir.File("player.txt"), out);
    ASSERT_TRUE(running) << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

    std::string text;
    ASSERT_TRUE(QovTest::ReadFile(log, text));
    for (const char* line : {"Plugin Version release : 2.1.7.6", "No Loading Pack", "Graphic device initialized !"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("Loading file://" + app + "QovMain.qpk"), std::string::npos);
    EXPECT_NE(text.find("file://" + app + "QovMain.qpk loaded"), std::string::npos);
    EXPECT_NE(text.find("Application Pack Path : " + app + "QovMain.qpk (from file://" + app + "QovMain.qpk)"),
              std::string::npos);
    EXPECT_NE(text.find("Sent application message: onApplicationWillQuit"), std::string::npos);

    // What the user wrote stays; values out of range are corrected in place
    // and the missing keys follow.
    std::string config;
    ASSERT_TRUE(QovTest::ReadFile(data + "/QovClient.cfg", config));
    EXPECT_EQ(config.find("[Player]\nCustom = kept\r\nRenderLevel=2\nMusicLevel=40\nResWidth="), 0u) << config;
    EXPECT_NE(config.find("\nAALevel=0\nShadowLevel=0\nPostRELevel=0\nReflectLevel=0\nSoundLevel=100\n"
                          "EmptyCacheOnQuit=0\nCacheSize=100\n"),
              std::string::npos)
        << config;
    // The old saves moved from the application folder into the data
    // folder's Saves, which every game uses.
    struct stat st;
    EXPECT_EQ(stat((data + "/Saves/player.zrs").c_str(), &st), 0);
    EXPECT_NE(stat((app + "Saves").c_str(), &st), 0);
}

TEST_F(PlayerProcess, APackThatCannotLoadIsReportedAndFails)
{
    int status = 0;
    const std::string sample = dir.File("sample.qpk");
    const pid_t maker = Spawn({Built("tools/SamplePack/QovSamplePack"), sample}, {}, dir.File("maker.txt"));
    ASSERT_GT(maker, 0);
    ASSERT_TRUE(WaitExit(maker, 60, status));
    std::string whole;
    ASSERT_TRUE(QovTest::ReadFile(sample, whole));
    struct Row
    {
        const char* what;
        bool exists;
        std::string bytes;
    } rows[] = {
        {"random bytes", true, std::string(64, '\x5a')},
        {"truncated", true, whole.substr(0, whole.size() / 2)},
        {"empty", true, std::string()},
        {"missing", false, std::string()},
        // Packs of the oldest formats: they open, but no entry passes its
        // checks, so no game loads.
        {"version byte 0", true, std::string(1, '\0') + whole.substr(1)},
        {"version byte 1", true, std::string(1, '\1') + whole.substr(1)},
    };
    for (const Row& r : rows)
    {
        remove((app + "QovMain.qpk").c_str());
        if (r.exists)
            ASSERT_TRUE(QovTest::WriteFile(app + "QovMain.qpk", r.bytes));
        const pid_t player = Spawn({std::string(QOV_PLAYER_PATH)}, env, dir.File("player.txt"));
        ASSERT_GT(player, 0);
        ASSERT_TRUE(WaitExit(player, 60, status)) << r.what;
        std::string out;
        QovTest::ReadFile(dir.File("player.txt"), out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << r.what << "\n" << out;
        std::string text;
        ASSERT_TRUE(QovTest::ReadFile(data + "/QovClient.log", text));
        const std::string line = "file://" + app + "QovMain.qpk failed to load";
        EXPECT_NE(text.find(line), std::string::npos) << r.what << "\n" << text;
        // Errors reach the standard error stream too.
        EXPECT_NE(out.find(line), std::string::npos) << r.what << "\n" << out;
        // No configuration existed: an unforced save does not create one.
        struct stat st;
        EXPECT_NE(stat((data + "/QovClient.cfg").c_str(), &st), 0);
    }
}
