// The system queries of the client shell and its dialog texts.
#include "ClientCore/System/SystemInfo.h"
#include "EngineCore/Kernel/Localization.h"
#include "EngineCore/LowLevel/Core/Crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Halvane::ClientCore;
using Halvane::EngineCore::Crc32;

namespace {

// The expected names come from the same Crc32 the test calls directly: two checksums of eight hex
// digits each, then a "1", 17 characters in all.
TEST(SystemInfoTest, KeyFileNames)
{
    Crc32::Init();
    char expected[32];
    // Seven characters split as 7 / 2 = 3 and the remaining 4, so the odd character goes to the
    // second part.
    snprintf(expected, sizeof(expected), "%.8x%.8x1", Crc32::Compute(3, "abc"), Crc32::Compute(4, "defg"));
    EXPECT_STREQ(SystemInfo::ComputeKeyFileName(String("abcdefg")).CStr(), expected);
    EXPECT_STREQ(SystemInfo::ComputeKeyFileName(String()).CStr(), "00000000000000001");
    // A single character is not split into 0 and 1: its checksum fills the first eight digits and
    // the second eight are zeros.
    snprintf(expected, sizeof(expected), "%.8x000000001", Crc32::Compute("x"));
    EXPECT_STREQ(SystemInfo::ComputeKeyFileName(String("x")).CStr(), expected);
    // The key is stored, but no folder is made of it: the home directory
    // stays the work directory.
    SystemInfo::SetAppKey("0badf00d/");
    EXPECT_STREQ(SystemInfo::GetStoredAppKey(), "0badf00d/");
    EXPECT_TRUE(SystemInfo::GetAppKey().IsEmpty());
    // An empty key clears the stored one, which then reads as null, not as "".
    SystemInfo::SetAppKey("");
    EXPECT_EQ(SystemInfo::GetStoredAppKey(), nullptr);
    EXPECT_STREQ(LocalizationOptions::GetTranslationFor("ClientCore_Error", "Cannot load Application").CStr(),
                 "Cannot load Application");
}

TEST(SystemInfoTest, DialogTextsRegisterWithTheLocalization)
{
    Halvane::EngineCore::Localization localization;
    // Set before the build, which registers the texts in the localization set here.
    LocalizationOptions::SetLocalization(&localization, 0);
    LocalizationOptions::BuildLocalization();
    EXPECT_STREQ(localization.GetTranslationFor(0, String("_Localization"), String("Short_Language_Description_1")).CStr(),
                 "FR");
    EXPECT_STREQ(localization.GetTranslationFor(2, String("ClientCore_Error"), String("Cannot load Application")).CStr(),
                 "Cannot load Application");
    EXPECT_STREQ(localization.GetTranslationFor(1, String("VarekLauncher"), String("Back")).CStr(), "Retour");
    // The localization is a local, so it is detached before it goes out of scope; the checks above
    // are EXPECTs, which do not return early and skip this.
    LocalizationOptions::SetLocalization(nullptr, 0);
}

// No proxy comes from the environment: SOCKS_SERVER is not read.
TEST(SystemInfoTest, NoProxyFromTheEnvironment)
{
    const char* saved = getenv("SOCKS_SERVER");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    setenv("SOCKS_SERVER", "127.0.0.1:9050", 1);
    // Marker values, to show that a false result leaves both outputs untouched.
    String host("unchanged");
    Halvane::EngineCore::i32 port = -7;
    EXPECT_FALSE(SystemInfo::GetProxySettings(host, port));
    EXPECT_STREQ(host.CStr(), "unchanged");
    EXPECT_EQ(port, -7);
    // A null pointer means the variable was not set, which differs from set but empty, so it is
    // removed again.
    if (saved)
        setenv("SOCKS_SERVER", keep.c_str(), 1);
    else
        unsetenv("SOCKS_SERVER");
}

} // namespace
