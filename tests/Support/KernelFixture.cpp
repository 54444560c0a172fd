/*
 * Routes log warnings and traced calls into two global lists around each test. SetUp empties both
 * and hooks the warnings, call recording waits for StartRecordingCalls, and TearDown unhooks both
 * before the kernel shuts down.
 */
#include "Support/KernelFixture.h"

#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdlib>

using namespace Halvane::EngineCore;

namespace QovTest {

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

bool HasWarning(const std::string& text)
{
    for (const auto& w : gWarnings)
        if (w == text)
            return true;
    return false;
}

void KernelFixture::SetUp()
{
    gWarnings.clear();
    gCalls.clear();
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(Kernel::kModePlayer));
    // Ends in "/" even for an empty subfolder, so MakeFolder can append a relative name directly:
    // "/tmp/x" and "" give "/tmp/x/".
    home = dir.Path() + "/" + m_sHomeSubfolder;
    if (!m_sHomeSubfolder.empty())
        MakeFolder("");
    k->SetHomeDirectory(String(home.c_str()));
    // Hooked last, so warnings from Init and SetHomeDirectory are not recorded.
    Log::SetWarningCallback(&RecordWarning);
}

void KernelFixture::TearDown()
{
    CallTrace::SetCallback(nullptr, nullptr);
    Log::SetWarningCallback(nullptr);
    Kernel::GetInstance()->Shutdown();
}

void KernelFixture::MakeFolder(const std::string& relative)
{
    ASSERT_EQ(std::system(("mkdir -p '" + home + relative + "'").c_str()), 0);
}

void KernelFixture::StartRecordingCalls()
{
    gCalls.clear();
    CallTrace::SetCallback(&RecordCall, nullptr);
}

} // namespace QovTest
