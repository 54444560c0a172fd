// The launcher as a program: it starts headless, runs its frames and ends
// cleanly on a frame limit or a stop signal.
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

class Player
{
public:
    // Starts the player with the current environment minus DISPLAY, plus
    // settings (NAME=value); its output goes to outputFile.
    bool Start(const std::vector<std::string>& settings, const std::string& outputFile)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
        {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = name == "DISPLAY";
            for (const std::string& s : settings)
                replaced = replaced || s.compare(0, name.size() + 1, name + "=") == 0;
            if (!replaced)
                env.push_back(entry);
        }
        env.insert(env.end(), settings.begin(), settings.end());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char program[] = QOV_PLAYER_PATH;
        char* argv[] = {program, nullptr};
        const int error = ::posix_spawn(&m_pid, program, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return error == 0;
    }
    // The exit status, or -1 when the player did not exit normally.
    int Wait()
    {
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    ~Player()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }

private:
    pid_t m_pid = 0;
};

class PlayerLaunchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(m_dir.File("app").c_str(), 0755), 0);
        // The pack the player is started for (one it cannot load ends it).
        const std::string maker = std::string(QOV_BINARY_DIR) + "/tools/SamplePack/QovSamplePack";
        const std::string pack = m_dir.File("app") + "/QovMain.qpk";
        char* argv[] = {const_cast<char*>(maker.c_str()), const_cast<char*>(pack.c_str()), nullptr};
        pid_t pid = 0;
        int status = 0;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        m_settings = {"QOV_DATA_PATH=" + m_dir.File("data"), "QOV_CALLING_PATH=" + m_dir.File("app"),
                      "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                      "SDL_DISKAUDIOFILE=" + m_dir.File("audio.raw"), "SDL_DISKAUDIODELAY=0",
                      "QOV_WINDOW_WIDTH=160", "QOV_WINDOW_HEIGHT=120"};
    }
    // Runs the player with the settings and these more to its end: its
    // exit status, -1 when it could not start.
    int RunToEnd(const std::vector<std::string>& more)
    {
        m_settings.insert(m_settings.end(), more.begin(), more.end());
        Player player;
        if (!player.Start(m_settings, m_dir.File("output.txt")))
            return -1;
        return player.Wait();
    }
    std::string Output() const
    {
        std::string text;
        QovTest::ReadFile(m_dir.File("output.txt"), text);
        return text;
    }

    QovTest::TempDir m_dir;
    std::vector<std::string> m_settings;
};

TEST_F(PlayerLaunchTest, RunsTheGivenNumberOfFramesHeadlessAndEndsCleanly)
{
    // An empty value sets nothing: the player asks for the driver's thread.
    EXPECT_EQ(RunToEnd({"QOV_MAX_FRAMES=5", "mesa_glthread="}), 0) << Output();
    const std::string output = Output();
    // The allocator policy is set first, silently; only a refusal is
    // reported (AddressSanitizer's allocator, which the player has in a
    // sanitized build, refuses it).
#if defined(__SANITIZE_ADDRESS__)
    const char* policy = "Memory: the allocator refused the freed memory policy";
    EXPECT_EQ(output.compare(0, strlen(policy), policy), 0) << output;
#else
    EXPECT_EQ(output.find("Memory: "), std::string::npos) << output;
#endif
    EXPECT_NE(output.find("GLES2 offscreen context 160x120"), std::string::npos) << output;
    EXPECT_NE(output.find("GLES2: driver GL thread asked for (mesa_glthread=true)"), std::string::npos) << output;
    EXPECT_NE(output.find("Work path: " + m_dir.File("data") + "/"), std::string::npos) << output;
    // The frame that notices the limit may need one more to wind down.
    unsigned frames = 0;
    const size_t at = output.find("Stopping after ");
    ASSERT_NE(at, std::string::npos) << output;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "Stopping after %u frames", &frames), 1) << output;
    EXPECT_GE(frames, 5u);
    EXPECT_LE(frames, 7u);
}

TEST_F(PlayerLaunchTest, TheUsersDriverThreadSettingIsKept)
{
    EXPECT_EQ(RunToEnd({"QOV_MAX_FRAMES=1", "mesa_glthread=false"}), 0) << Output();
    EXPECT_NE(Output().find("GLES2: driver GL thread left as set (mesa_glthread=false)"), std::string::npos)
        << Output();
    EXPECT_EQ(Output().find("asked for (mesa_glthread"), std::string::npos) << Output();
}

TEST_F(PlayerLaunchTest, StopsOnTerminationSignal)
{
    Player player;
    ASSERT_TRUE(player.Start(m_settings, m_dir.File("output.txt")));
    // Wait until the frame loop runs (bounded: about 30 seconds).
    for (int i = 0; i < 3000 && Output().find("Work path") == std::string::npos; ++i)
        ::usleep(10000);
    ASSERT_NE(Output().find("Work path"), std::string::npos) << Output();
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << Output();
    EXPECT_NE(Output().find("Stopping after"), std::string::npos) << Output();
}

TEST_F(PlayerLaunchTest, StartUpFailureIsReportedAndNotZero)
{
    // No data folder at all: no override, no XDG_DATA_HOME, no HOME.
    m_settings[0] = "QOV_DATA_PATH=";
    m_settings.push_back("XDG_DATA_HOME=");
    m_settings.push_back("HOME=");
    Player player;
    ASSERT_TRUE(player.Start(m_settings, m_dir.File("output.txt")));
    EXPECT_EQ(player.Wait(), 1) << Output();
    EXPECT_NE(Output().find("Start-up failed"), std::string::npos) << Output();
}

} // namespace
