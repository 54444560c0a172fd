// The launcher's overlay-movie callbacks on a platform whose movie library
// starts: a request while a movie plays answers true and starts nothing;
// the launcher clears the screen once after a movie starts; only the stop
// callback ends the movie. A library that cannot start plays nothing.
#include "Host/LauncherMovies.h"
#include "Platform/CIN.h"
#include "Platform/PlatformCallRecord.h"

#include <gtest/gtest.h>

using Halvane::ClientCore::LauncherMovies;
using Halvane::EngineCore::PlatformCallRecord;

TEST(LauncherMovies, OneMovieAtATimeAndOneClearAfterItStarts)
{
    PlatformCallRecord::Clear();
    CINHost_SetAvailable(1);
    enum Step
    {
        kPlay,
        kStop
    };
    // justStarted: the launcher clears the screen once; loads: movies
    // started so far; stops: stops asked of the library so far.
    struct Row
    {
        Step step;
        const char* path;
        bool result;
        bool playing;
        bool justStarted;
        unsigned loads;
        unsigned stops;
    } rows[] = {{kPlay, "a.cin", true, true, true, 1, 0},  {kPlay, "b.cin", true, true, false, 1, 0},
                {kStop, nullptr, false, false, false, 1, 1}, {kStop, nullptr, false, false, false, 1, 1},
                {kPlay, "c.cin", true, true, true, 2, 1},  {kStop, nullptr, false, false, false, 2, 2}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.path ? r.path : "stop");
        if (r.step == kPlay)
            EXPECT_EQ(LauncherMovies::OnPlay(r.path, nullptr), r.result);
        else
            LauncherMovies::OnStop(nullptr);
        EXPECT_EQ(LauncherMovies::IsPlaying(), r.playing);
        EXPECT_EQ(LauncherMovies::TakeJustStarted(), r.justStarted);
        EXPECT_FALSE(LauncherMovies::TakeJustStarted());
        EXPECT_EQ(PlatformCallRecord::GetCount("CIN_Init"), r.loads);
        EXPECT_EQ(PlatformCallRecord::GetCount("CIN_LoadCIN"), r.loads);
        EXPECT_EQ(PlatformCallRecord::GetCount("CIN_Play"), r.loads);
        EXPECT_EQ(PlatformCallRecord::GetCount("CIN_Stop"), r.stops);
    }
    char path[64] = "";
    ASSERT_TRUE(PlatformCallRecord::GetLastArguments("CIN_LoadCIN", path, sizeof(path)));
    EXPECT_STREQ(path, "c.cin");

    // The library does not start: nothing plays, the request answers false.
    CINHost_SetAvailable(0);
    EXPECT_FALSE(LauncherMovies::OnPlay("d.cin", nullptr));
    EXPECT_FALSE(LauncherMovies::IsPlaying());
    EXPECT_FALSE(LauncherMovies::TakeJustStarted());
    EXPECT_EQ(PlatformCallRecord::GetCount("CIN_Play"), 2u);
}
