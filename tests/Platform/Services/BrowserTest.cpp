// Opening a URL never goes through a shell: without a display it is only
// logged, with one xdg-open gets the URL as one plain argument.
#include "Platform/PDL.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "Platform/PlatformCallRecord.h"
#include "Platform/Services/ScopedEnv.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Halvane::EngineCore::Log;
using Halvane::EngineCore::PlatformCallRecord;

namespace {

std::vector<std::string> aLines;

void Collect(int, const char* text)
{
    aLines.push_back(text ? text : "");
}

// Metacharacters that a shell would act on: each would create a file in the
// current folder if the URL ever reached one.
const char* kHostileUrl = "http://example.com/a?q=1;touch${IFS}semi&x=`touch tick`|touch pipe $(touch dollar)'\"";
const char* kMarkers[] = {"semi", "tick", "pipe", "dollar"};

class BrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformCallRecord::Clear();
        aLines.clear();
        Log::SetMessageCallback(Collect);
        Log::SetWarningCallback(Collect);
        Log::SetErrorCallback(Collect);
        ASSERT_NE(::getcwd(m_oldFolder, sizeof(m_oldFolder)), nullptr);
        ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(::chdir(m_oldFolder), 0);
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        Log::SetErrorCallback(nullptr);
    }
    bool Exists(const std::string& name) const
    {
        struct stat info;
        return ::stat(m_dir.File(name).c_str(), &info) == 0;
    }

    QovTest::TempDir m_dir;
    char m_oldFolder[4096];
};

TEST_F(BrowserTest, WithoutDisplayTheUrlIsOnlyLogged)
{
    ScopedEnv display("DISPLAY", nullptr);
    EXPECT_EQ(PDL_LaunchBrowser(kHostileUrl), kPDLOk);
    EXPECT_EQ(PDLHost_ReapBrowsers(1), 0);
    for (const char* marker : kMarkers)
        EXPECT_FALSE(Exists(marker)) << marker;
    char recorded[256];
    ASSERT_TRUE(PlatformCallRecord::GetLastArguments("PDL_LaunchBrowser", recorded, sizeof(recorded)));
    EXPECT_STREQ(recorded, kHostileUrl);
    ASSERT_EQ(aLines.size(), 1u);
    EXPECT_NE(aLines[0].find("http://example.com/a"), std::string::npos);
}

TEST_F(BrowserTest, LogLineDropsCredentialsQueryAndFragment)
{
    ScopedEnv display("DISPLAY", nullptr);
    ASSERT_EQ(PDL_LaunchBrowser("https://user:secret@host.test/path?session=abc#frag"), kPDLOk);
    ASSERT_EQ(aLines.size(), 1u);
    EXPECT_NE(aLines[0].find("https://host.test/path"), std::string::npos) << aLines[0];
    for (const char* hidden : {"secret", "user", "session", "abc", "frag"})
        EXPECT_EQ(aLines[0].find(hidden), std::string::npos) << aLines[0];
}

TEST_F(BrowserTest, RefusesEmptyOptionLikeAndControlCharacterUrls)
{
    ScopedEnv display("DISPLAY", nullptr);
    const char* refused[] = {"", "-h", "--help=x", "http://a\nb", "http://a\tb", "http://a\x7f"};
    for (const char* url : refused)
        EXPECT_EQ(PDL_LaunchBrowser(url), kPDLErrorInvalidInput) << url;
    EXPECT_EQ(PDL_LaunchBrowser(nullptr), kPDLErrorInvalidInput);
    EXPECT_TRUE(aLines.empty());
}

TEST_F(BrowserTest, WithDisplayXdgOpenGetsTheUrlAsOneArgument)
{
    // A stand-in xdg-open that writes its arguments, one per line.
    const std::string bin = m_dir.File("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    const std::string script = bin + "/xdg-open";
    // It also says whether it inherited the player's descriptor QOV_TEST_SECRET_FD
    // (a shell builtin test, so the shell opens nothing of its own first).
    ASSERT_TRUE(QovTest::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$QOV_TEST_ARGS.tmp\"\n"
                                           "if [ -e /proc/$$/fd/$QOV_TEST_SECRET_FD ]; then echo inherited; else echo closed; fi"
                                           " > \"$QOV_TEST_ARGS.fds\"\n"
                                           "mv \"$QOV_TEST_ARGS.tmp\" \"$QOV_TEST_ARGS\"\n"));
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string argsFile = m_dir.File("args.txt");
    const char* oldPath = std::getenv("PATH");
    const std::string path = bin + ":" + (oldPath ? oldPath : "/usr/bin:/bin");

    ScopedEnv display("DISPLAY", ":97");
    ScopedEnv pathEnv("PATH", path.c_str());
    ScopedEnv argsEnv("QOV_TEST_ARGS", argsFile.c_str());
    // A descriptor of the player's that the browser must not inherit.
    const int secret = ::open(script.c_str(), O_RDONLY);
    ASSERT_GE(secret, 3);
    ScopedEnv secretEnv("QOV_TEST_SECRET_FD", std::to_string(secret).c_str());
    ASSERT_EQ(PDL_LaunchBrowser(kHostileUrl), kPDLOk);
    ::close(secret);
    EXPECT_EQ(PDLHost_ReapBrowsers(1), 0);

    std::string written;
    ASSERT_TRUE(QovTest::ReadFile(argsFile, written));
    EXPECT_EQ(written, std::string("1\n") + kHostileUrl + "\n");
    for (const char* marker : kMarkers)
        EXPECT_FALSE(Exists(marker)) << marker;
    std::string fds;
    ASSERT_TRUE(QovTest::ReadFile(argsFile + ".fds", fds));
    EXPECT_EQ(fds, "closed\n");
}

TEST_F(BrowserTest, MissingXdgOpenIsAnError)
{
    ScopedEnv display("DISPLAY", ":97");
    ScopedEnv pathEnv("PATH", m_dir.Path().c_str());
    EXPECT_EQ(PDL_LaunchBrowser("http://example.com/"), kPDLErrorSystem);
    EXPECT_EQ(PDLHost_ReapBrowsers(1), 0);
}

} // namespace
