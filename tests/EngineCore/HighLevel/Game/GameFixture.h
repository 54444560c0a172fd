// A started kernel with a temporary home folder, warnings and seam calls
// recorded.
#pragma once

#include "EngineCore/Kernel/CallTrace.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace GameTests {

extern std::vector<std::string> gWarnings;
extern std::vector<std::string> gCalls;

inline bool HasWarning(const std::string& text)
{
    for (const auto& w : gWarnings)
        if (w == text)
            return true;
    return false;
}

class KernelFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    void MakeFolder(const std::string& relative)
    {
        ASSERT_EQ(std::system(("mkdir -p '" + home + relative + "'").c_str()), 0);
    }
    void StartRecordingCalls();

    QovTest::TempDir dir;
    std::string home;
};

} // namespace GameTests
