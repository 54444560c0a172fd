/*
 * Runs a test inside a started kernel whose home is a new folder, and gathers the log's warnings
 * in gWarnings.
 */
#include "ServicesFixture.h"

#include <sys/stat.h>

using namespace Halvane::EngineCore;

namespace ServicesTests {

std::vector<std::string> gWarnings;

namespace {
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}
} // namespace

void KernelFixture::SetUp()
{
    gWarnings.clear();
    ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer));
    home = dir.Path() + "/home/";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    Kernel::GetInstance()->SetHomeDirectory(String(home.c_str()));
    Log::SetWarningCallback(&RecordWarning);
}

void KernelFixture::TearDown()
{
    // Detached before the shutdown, so warnings logged while shutting down are not recorded.
    Log::SetWarningCallback(nullptr);
    Kernel::GetInstance()->Shutdown();
}

} // namespace ServicesTests
