/*
 * Runs each test inside an initialised kernel and gathers its warnings, and on request its traced
 * calls, in global lists the test can compare.
 */
#include "GameFixture.h"

using namespace Halvane::EngineCore;

namespace GameTests {

std::vector<std::string> gWarnings;
std::vector<std::string> gCalls;

namespace {
void RecordWarning(int, const char* text)
{
    gWarnings.push_back(text);
}
void RecordCall(const char* call, void*)
{
    gCalls.push_back(call);
}
} // namespace

void KernelFixture::SetUp()
{
    gWarnings.clear();
    gCalls.clear();
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    // The trailing slash lets tests append relative names, as in home + "Games/Demo.gam".
    home = dir.Path() + "/";
    k->SetHomeDirectory(String(home.c_str()));
    Log::SetWarningCallback(&RecordWarning);
}

void KernelFixture::TearDown()
{
    // Both callbacks go before Shutdown, so nothing it traces or warns is recorded.
    CallTrace::SetCallback(nullptr, nullptr);
    Log::SetWarningCallback(nullptr);
    Kernel::GetInstance()->Shutdown();
}

void KernelFixture::StartRecordingCalls()
{
    gCalls.clear();
    CallTrace::SetCallback(&RecordCall, nullptr);
}

} // namespace GameTests
