// user.postEvent's delay: the event waits in the delayed queue until its
// delay has run out and reaches the user's handler at that frame, not
// before. A game frame in a test ages the queue by the game's frame time,
// 0.03 s until a host measures it.
#include "SceneScriptGame.h"

using namespace Halvane::EngineCore;
using namespace SceneScriptTests;

namespace {

using UserEventDelayTest = SceneScriptGame;

TEST_F(UserEventDelayTest, APostedEventReachesTheUserWhenItsDelayHasRunOut)
{
    Author({{"Runner",
             {{"onRun", "",
               "\tuser.postEvent ( this.getUser ( ), 0.1, \"Runner\", \"onLater\", 7 )\n"
               "\tuser.postEvent ( this.getUser ( ), 0, \"Runner\", \"onNow\" )\n"},
              {"onLater", "n", "\tlog.message ( \"T:later \", probe.show ( n ) )\n"},
              {"onNow", "", "\tlog.message ( \"T:now\" )\n"}}}});
    Play("Runner");
    Run("onRun");
    EXPECT_TRUE(gLines.empty());
    // 0.1 - 0.03 k stays at or above 0 for k = 1 to 3; below 0 at k = 4.
    const std::vector<std::vector<std::string>> seen = {{"now"}, {"now"}, {"now"}, {"now", "later 7"}};
    for (size_t frame = 0; frame < seen.size(); ++frame)
    {
        ASSERT_TRUE(game->RunOneFrame());
        EXPECT_EQ(gLines, seen[frame]) << "frame " << frame + 1;
    }
}

} // namespace
