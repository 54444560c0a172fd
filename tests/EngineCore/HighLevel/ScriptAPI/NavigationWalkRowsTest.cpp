// The navigation rows that shape and report a walk: setPathMaxLength cuts
// the path (and so the target) to the nodes within that length, getSpeed is
// the walker's current speed (not its limit) and getTargetNodeDistance its
// distance to the target node. Walkers stand on node 0 of a corridor of six
// nodes one unit apart along x and are sent to node 5.
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"

#include <gtest/gtest.h>

using namespace Halvane::EngineCore;

namespace {

using NavigationWalkRowsTest = QovTest::ScriptedSceneGame;

// Each model sets its walker up at its first run and reports at the next.
std::string Walker(const char* name, const char* setup)
{
    return std::string("\tlocal h = this.getObject ( )\n"
                       "\tif not ") +
           name + "Ready then\n" + "\t\t" + name + "Ready = true\n" +
           "\t\tnavigation.setNearestNode ( h, h )\n" + setup +
           "\t\tnavigation.setTargetNode ( h, 5 )\n"
           "\telse\n"
           "\t\tB ( \"" +
           name + ".target\", \"navigation\", \"getTargetNode\", h )\n" + "\t\tB ( \"" + name +
           ".speed\", \"navigation\", \"getSpeed\", h )\n" + "\t\tB ( \"" + name +
           ".distance\", \"navigation\", \"getTargetNodeDistance\", h )\n"
           "\tend\n";
}

TEST_F(NavigationWalkRowsTest, PathMaxLengthSpeedAndTargetDistance)
{
    handler = "onEnterFrame";
    // Sitter and Short never move (acceleration 0); Runner reaches its limit
    // at once (a huge acceleration) and keeps it.
    Author({{"Sitter", Walker("Sitter", "\t\tnavigation.setAcceleration ( h, 0 ) navigation.setSpeedLimit ( h, 3 )\n")},
            {"Short", Walker("Short", "\t\tnavigation.setAcceleration ( h, 0 ) navigation.setPathMaxLength ( h, 2.5 )\n")},
            {"Runner", Walker("Runner", "\t\tnavigation.setAcceleration ( h, 1000000 ) "
                                        "navigation.setSpeedLimit ( h, 0.5 ) navigation.setPathMaxLength ( h, 2.5 )\n")}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    SceneNavigationManager* nav = scene->GetNavigationManager();
    ASSERT_NE(nav, nullptr);
    for (int x = 0; x < 6; ++x)
        nav->AddNode(Vector3((float)x, 0, 0));
    nav->Remesh();
    for (const char* model : {"Sitter", "Short", "Runner"})
        ASSERT_NE(Add(Object::kTypeDummy, model), nullptr);
    Frame(); // onInit's frame: no onEnterFrame yet
    Frame(); // set-up
    Frame(); // the walk's first frame has run: reports
    // Without a limit the path reaches node 5, five units away.
    EXPECT_EQ(Both("Sitter.target"), "5");
    EXPECT_EQ(Both("Sitter.speed"), "0");
    EXPECT_EQ(Both("Sitter.distance"), "5");
    // 2.5 keeps the nodes 1 and 2 beyond the start (a third would make 3):
    // node 2 becomes the target, two units away.
    EXPECT_EQ(Both("Short.target"), "2");
    EXPECT_EQ(Both("Short.distance"), "2");
    EXPECT_EQ(Both("Runner.target"), "2");
    EXPECT_EQ(Both("Runner.speed"), "0.5");
    const float runnerDistance = std::stof(Seen("Runner.distance"));
    EXPECT_LT(runnerDistance, 2.0f);
    EXPECT_GT(runnerDistance, 1.0f);
}

} // namespace
