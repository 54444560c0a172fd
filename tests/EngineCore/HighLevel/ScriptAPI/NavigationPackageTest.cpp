// The navigation package driven by AI model scripts in both forms: a
// walker placed on the scene's grid, targets by cluster, settings and their
// limits, node indices as numbers, node states, and objects without a
// walker.
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"

#include <gtest/gtest.h>

#include <cfloat>

using namespace Halvane::EngineCore;

namespace {

// Runs two model scripts for one frame on a small hand-built grid, then compares the answers they
// recorded, read back by key through Both. The order is fixed: scripts are authored before Play,
// and the nodes and the walker's position are set before Frame, in which the scripts run. One
// model is placed on the grid and changes settings, targets and nodes; the other asks the same
// kind of questions without ever being placed. A few results are also checked on the native
// objects.
class NavigationPackageTest : public QovTest::ScriptedSceneGame
{
};

TEST_F(NavigationPackageTest, ScriptsPlaceWalkersAndEditNodes)
{
    // The order of the script lines matters. The fresh values and the early target are asked
    // before setNearestNode places the walker, and the nodes are disabled last, so that the target
    // calls still see the whole grid enabled.
    Author({{"Walker", "\tlocal h = this.getObject ( )\n"
                       "\tlocal s = object.getScene ( h )\n"
                       "\tB ( \"fresh.node\", \"navigation\", \"getNode\", h )\n"
                       "\tB ( \"fresh.limit\", \"navigation\", \"getSpeedLimit\", h )\n"
                       "\tB ( \"fresh.max\", \"navigation\", \"getPathMaxLength\", h )\n"
                       "\tB ( \"early\", \"navigation\", \"setTargetNode\", h, 1 )\n"
                       "\tB ( \"placed\", \"navigation\", \"setNearestNode\", h, h )\n"
                       "\tB ( \"node\", \"navigation\", \"getNode\", h )\n"
                       "\tB ( \"limit\", \"navigation\", \"getSpeedLimit\", h )\n"
                       "\tB ( \"accel\", \"navigation\", \"getAcceleration\", h )\n"
                       "\tB ( \"count\", \"navigation\", \"getPathNodeCount\", h )\n"
                       "\tnavigation.setSpeedLimit ( h, -5 )\n"
                       "\tB ( \"limit.neg\", \"navigation\", \"getSpeedLimit\", h )\n"
                       "\tnative.call ( \"navigation\", \"setAcceleration\", h, -5 )\n"
                       "\tB ( \"accel.neg\", \"navigation\", \"getAcceleration\", h )\n"
                       "\tB ( \"far\", \"navigation\", \"setTargetNode\", h, 4 )\n"
                       "\tB ( \"far.target\", \"navigation\", \"getTargetNode\", h )\n"
                       "\tB ( \"past\", \"navigation\", \"setTargetNode\", h, 5 )\n"
                       "\tB ( \"near\", \"navigation\", \"setTargetNode\", h, 2 )\n"
                       "\tB ( \"again\", \"navigation\", \"setTargetNode\", h, 2 )\n"
                       "\tB ( \"target\", \"navigation\", \"getTargetNode\", h )\n"
                       "\tB ( \"random\", \"navigation\", \"setRandomTargetNode\", h )\n"
                       "\tnavigation.setHeightOffset ( h, 2 )\n"
                       "\tB ( \"offset\", \"navigation\", \"getHeightOffset\", h )\n"
                       "\tB ( \"enabled.-1\", \"navigation\", \"isNodeEnabled\", s, -1 )\n"
                       "\tnavigation.enableNode ( s, 2.9, false )\n"
                       "\tnavigation.enableNode ( s, 99, false )\n"
                       "\tB ( \"enabled.2\", \"navigation\", \"isNodeEnabled\", s, 2 )\n"
                       "\tB ( \"enabled.5\", \"navigation\", \"isNodeEnabled\", s, 5 )\n"
                       "\tnavigation.enableNodesInBox ( s, 10, 0, 10, 0.5, -1, -1, false )\n"
                       "\tB ( \"boxed\", \"navigation\", \"isNodeEnabled\", s, 1 )\n"
                       "\tB ( \"border\", \"navigation\", \"isNodeOnBorder\", s, 0 )\n"
                       "\tB ( \"where\", \"navigation\", \"getNodeTranslation\", s, 3 )\n"
                       "\tB ( \"where.past\", \"navigation\", \"getNodeTranslation\", s, 5 )\n"},
            {"Bystander", "\tlocal h = this.getObject ( )\n"
                          "\tB ( \"none.node\", \"navigation\", \"getNode\", h )\n"
                          "\tB ( \"none.max\", \"navigation\", \"getPathMaxLength\", h )\n"
                          "\tB ( \"none.velocity\", \"navigation\", \"getVelocity\", h )\n"
                          "\tB ( \"none.target\", \"navigation\", \"setNearestTargetNode\", h, h )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    SceneNavigationManager* nav = scene->GetNavigationManager();
    ASSERT_NE(nav, nullptr);
    // A corridor of four nodes along x and a lone node far away.
    for (float x : {0.0f, 1.0f, 2.0f, 3.0f})
        nav->AddNode(Vector3(x, 0, 0));
    // This is node 4, a valid index that no path from the corridor reaches.
    nav->AddNode(Vector3(50, 0, 50));
    // Follows the last AddNode and precedes the frame, so the scripts work on the finished grid.
    nav->Remesh();
    Object* walker = Add(Object::kTypeDummy, "Walker");
    Object* bystander = Add(Object::kTypeDummy, "Bystander");
    ASSERT_FALSE(HasFatalFailure());
    // Node 1 is about 0.22 away and node 2 about 0.81, so the nearest node has to be 1.
    walker->GetTransform().SetTranslation(Vector3(1.2f, 0, 0.1f), Transform::kGlobalSpace);
    Frame();

    EXPECT_EQ(Both("fresh.node"), "nil");
    EXPECT_EQ(Both("fresh.limit"), "0");
    EXPECT_EQ(Both("fresh.max"), N(FLT_MAX));
    // A target is refused as long as the walker stands on no node.
    EXPECT_EQ(Both("early"), "false");
    EXPECT_EQ(Both("placed"), "true");
    EXPECT_EQ(Both("node"), "1");
    // Placing the walker brings in the working defaults: the limit was 0 before and is 10 now,
    // with an acceleration of 1.
    EXPECT_EQ(Both("limit"), "10");
    EXPECT_EQ(Both("accel"), "1");
    EXPECT_EQ(Both("count"), "0");
    // A negative speed limit is held at 0, while a negative acceleration is kept as given.
    EXPECT_EQ(Both("limit.neg"), "0");
    EXPECT_EQ(Both("accel.neg"), "-5");
    // Node 4 exists but cannot be reached, and 5 is past the last index; both are refused, and the
    // first refusal leaves no target behind.
    EXPECT_EQ(Both("far"), "false");
    EXPECT_EQ(Both("far.target"), "nil");
    EXPECT_EQ(Both("past"), "false");
    EXPECT_EQ(Both("near"), "true");
    // Asking for the target already set succeeds again. The target is read before the random one
    // is chosen, so 2 is certain.
    EXPECT_EQ(Both("again"), "true");
    EXPECT_EQ(Both("target"), "2");
    EXPECT_EQ(Both("random"), "true");
    EXPECT_EQ(Both("offset"), "2");
    // Indices outside the grid do not answer alike: -1 reads as enabled, 5 as disabled.
    EXPECT_EQ(Both("enabled.-1"), "true");
    // The index 2.9 is cut to 2, not rounded to 3.
    EXPECT_EQ(Both("enabled.2"), "false");
    EXPECT_EQ(Both("enabled.5"), "false");
    EXPECT_EQ(Both("boxed"), "false");
    EXPECT_EQ(Both("border"), "true");
    EXPECT_EQ(Both("where"), "3 0 0");
    // A position is three results, so an index past the end gives three nils.
    EXPECT_EQ(Both("where.past"), "nil nil nil");
    // The box's corners came reversed: x 0.5 to 10 is disabled, x 0 is not.
    EXPECT_EQ(nav->GetNode(0).iFlags & SceneNavigationManager::kNodeFlagDisabled, 0);
    // Node 3 was named in no single call, so its flag comes from the box. The nodes lie at y 0, on
    // the box's face, which counts as inside.
    EXPECT_NE(nav->GetNode(3).iFlags & SceneNavigationManager::kNodeFlagDisabled, 0);
    // The height offset of 2 lifts the walker above its node, which lies at y 0.
    EXPECT_FLOAT_EQ(walker->GetGlobalTranslation().y, 2.0f);

    EXPECT_EQ(Both("none.node"), "nil");
    EXPECT_EQ(Both("none.max"), N(FLT_MAX));
    EXPECT_EQ(Both("none.velocity"), "0 0 0");
    EXPECT_EQ(Both("none.target"), "false");
    // Neither the queries nor the refused target gave the object a controller; the answers above
    // are what an object without one gets.
    EXPECT_EQ(bystander->GetNAVController(), nullptr);
}

} // namespace
