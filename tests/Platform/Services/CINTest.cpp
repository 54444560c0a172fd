#include "Platform/CIN.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "Platform/PlatformCallRecord.h"

#include <gtest/gtest.h>

using Halvane::EngineCore::Log;
using Halvane::EngineCore::PlatformCallRecord;

namespace {

int iWarnings = 0;

void CountWarning(int, const char*)
{
    ++iWarnings;
}

TEST(CIN, EveryCallFailsSoTheEnginePlaysTheMovieItself)
{
    PlatformCallRecord::Clear();
    Log::SetWarningCallback(CountWarning);
    iWarnings = 0;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(CIN_Init(), 0);
        EXPECT_EQ(CIN_LoadCIN("Movies/intro.ogv"), 0);
        EXPECT_EQ(CIN_Play(), 0);
        EXPECT_EQ(CIN_Stop(), 0);
    }
    EXPECT_EQ(CIN_LoadCIN(nullptr), 0);
    Log::SetWarningCallback(nullptr);

    // Reported once, not once per movie.
    EXPECT_LE(iWarnings, 1);
    EXPECT_EQ(PlatformCallRecord::GetCount("CIN_Init"), 3u);
    EXPECT_EQ(PlatformCallRecord::GetCount("CIN_Play"), 3u);
    char path[64];
    ASSERT_TRUE(PlatformCallRecord::GetLastArguments("CIN_LoadCIN", path, sizeof(path)));
    EXPECT_STREQ(path, "");
}

} // namespace
