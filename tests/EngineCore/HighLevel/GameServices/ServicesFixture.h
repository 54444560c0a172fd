// A started kernel with a temporary home folder, and the warnings logged.
#pragma once

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ServicesTests {

extern std::vector<std::string> gWarnings;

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

    QovTest::TempDir dir;
    std::string home;
};

} // namespace ServicesTests
