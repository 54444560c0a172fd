// A started kernel (player mode) whose home is a temporary folder, with the
// warnings logged and, on request, the seam calls recorded.
#pragma once

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QovTest {

extern std::vector<std::string> gWarnings;
extern std::vector<std::string> gCalls;

bool HasWarning(const std::string& text);

class KernelFixture : public ::testing::Test
{
protected:
    // homeSubfolder ("" or a relative folder ending with "/") is made below
    // the temporary folder and becomes the home, so that a test can put
    // things beside it.
    explicit KernelFixture(const char* homeSubfolder = "") : m_sHomeSubfolder(homeSubfolder) {}

    void SetUp() override;
    void TearDown() override;
    // Creates home + relative (and the folders above it).
    void MakeFolder(const std::string& relative);
    void StartRecordingCalls();

    TempDir dir;
    std::string home;

private:
    std::string m_sHomeSubfolder;
};

} // namespace QovTest
