// The multi-user settings read from the configuration file.
#include "ClientCore/Engine/OptionsManager.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using namespace Halvane::ClientCore;

// "NetworkMaxUsers" gives a host's user cap; anything but a positive number
// leaves the transport's own.
TEST(OptionsNetworkTest, TheUserCapOfAHost)
{
    QovTest::TempDir dir;
    const std::string path = dir.File("o.cfg");
    const struct
    {
        const char* file;
        unsigned users;
    } rows[] = {
        {"RenderLevel=1\n", 0},          {"NetworkMaxUsers=8\n", 8},     {"NetworkMaxUsers = 70000\n", 70000},
        {"NetworkMaxUsers=0\n", 0},      {"NetworkMaxUsers=-3\n", 0},    {"NetworkMaxUsers=many\n", 0},
    };
    for (const auto& r : rows)
    {
        ASSERT_TRUE(QovTest::WriteFile(path, r.file));
        OptionsManager options;
        options.LoadRegistryState(String(path.c_str()));
        EXPECT_EQ(options.GetNetworkMaxUsers(), r.users) << r.file;
    }
}
