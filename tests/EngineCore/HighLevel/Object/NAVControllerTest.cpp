// The walker on a scene's navigation grid: placement, targets by cluster,
// acceleration, several nodes passed in one frame, occupied nodes, the path
// length limit, the height offset and a restart.
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/ObjectFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"

using namespace Halvane::EngineCore;

namespace ObjectTests {

namespace {

typedef SceneNavigationManager Nav;

} // namespace

class NAVControllerTest : public ObjectFixture
{
protected:
    void SetUp() override
    {
        ObjectFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(String("Walk"));
        ASSERT_NE(scene, nullptr);
        nav = scene->GetNavigationManager();
        ASSERT_NE(nav, nullptr);
        walker = New(Object::kTypeDummy);
        ASSERT_TRUE(scene->AddObject(walker));
        walker->Release();
        ASSERT_TRUE(walker->CreateNAVController());
        ctl = walker->GetNAVController();
    }
    void TearDown() override
    {
        if (scene)
            scene->Release();
        ObjectFixture::TearDown();
    }
    // A corridor of n nodes along x at spacing 1, plus one lone node far off.
    void Corridor(u32 n)
    {
        for (u32 i = 0; i < n; ++i)
            nav->AddNode(Vector3((float)i, 0, 0));
        nav->AddNode(Vector3(-50, 0, -50));
        nav->Remesh();
    }
    u32 At(float x) const
    {
        for (u32 i = 0; i < nav->GetNodeCount(); ++i)
            if (nav->GetNode(i).vPosition.x == x)
                return i;
        return Nav::kNone;
    }
    bool Occupied(u32 i) const { return (nav->GetNode(i).iFlags & Nav::kNodeFlagOccupied) != 0; }
    Vector3 Where() const { return walker->GetTransform().GetTranslation(Transform::kGlobalSpace); }

    Scene* scene = nullptr;
    Nav* nav = nullptr;
    Object* walker = nullptr;
    NAVController* ctl = nullptr;
};

TEST_F(NAVControllerTest, TargetsAcceleratesAndArrives)
{
    Corridor(300);
    EXPECT_FALSE(ctl->SetTargetNode(At(3))); // no current cluster yet
    ctl->SetCurrentNode(At(0));
    EXPECT_EQ(Where(), Vector3(0, 0, 0));
    EXPECT_TRUE(Occupied(At(0)));
    EXPECT_FALSE(ctl->SetTargetNode(At(-50)));           // another cluster
    EXPECT_EQ(ctl->GetTargetNode(), NAVController::kNone);
    EXPECT_FALSE(ctl->SetTargetNode(nav->GetNodeCount())); // past the grid
    ASSERT_TRUE(ctl->SetTargetNode(At(299)));

    ctl->RunOneFrame(1e-6f); // too short: nothing moves
    EXPECT_EQ(ctl->GetPath().GetCount(), 0u);
    ctl->RunOneFrame(0.5f);
    EXPECT_FLOAT_EQ(ctl->GetCurrentSpeed(), 0.25f);
    EXPECT_GT(Where().x, 0.0f);
    for (int i = 1; i < 40; ++i)
        ctl->RunOneFrame(0.5f);
    EXPECT_FLOAT_EQ(ctl->GetCurrentSpeed(), 10.0f);
    EXPECT_NEAR(ctl->GetVelocity().x, 10.0f, 1e-3f);
    for (int i = 0; i < 200 && ctl->GetTargetNode() != NAVController::kNone; ++i)
        ctl->RunOneFrame(0.5f);
    EXPECT_EQ(ctl->GetCurrentNode(), At(299));
    EXPECT_EQ(ctl->GetTargetNode(), NAVController::kNone);
    EXPECT_EQ(ctl->GetCurrentSpeed(), 0.0f);
    EXPECT_FLOAT_EQ(Where().x, 299.0f);
    // Only where it stands is still reserved.
    for (u32 i = 0; i < 299; ++i)
        EXPECT_FALSE(Occupied(At((float)i))) << i;
    EXPECT_TRUE(Occupied(At(299)));
}

TEST_F(NAVControllerTest, LongStepsPassSeveralNodes)
{
    Corridor(20);
    ctl->SetCurrentNode(At(0));
    ctl->SetAcceleration(40.0f);
    ctl->SetSpeedLimit(100.0f);
    ASSERT_TRUE(ctl->SetTargetNode(At(19)));
    // Speed 10, a step of 5 units: nodes 1 to 4 are passed in this frame
    // and the walker stands at the end of the segment from 4 to 5.
    ctl->RunOneFrame(0.5f);
    EXPECT_EQ(ctl->GetCurrentNode(), At(4));
    EXPECT_EQ(ctl->GetPreviousNode(), At(3));
    EXPECT_FLOAT_EQ(ctl->GetProgress(), 1.0f);
    EXPECT_NEAR(Where().x, 5.0f, 1e-4f);
    for (float x = 0; x < 4; ++x)
        EXPECT_FALSE(Occupied(At(x))) << x;
    EXPECT_TRUE(Occupied(At(4)));
    EXPECT_TRUE(Occupied(At(5)));
    EXPECT_NEAR(ctl->GetTargetNodeDistance(), 14.0f, 1e-4f);

    // A restart frees what the walker reserved.
    walker->Reinit();
    for (float x = 0; x < 20; ++x)
        EXPECT_FALSE(Occupied(At(x))) << x;
    EXPECT_EQ(ctl->GetSpeedLimit(), 10.0f);
}

TEST_F(NAVControllerTest, PathLengthLimitAndHeightOffset)
{
    // Segments of 3, 4 and 5 units, linked by hand.
    const float xs[4] = {0, 3, 7, 12};
    for (float x : xs)
        nav->AddNode(Vector3(x, 0, 0));
    for (u32 i = 0; i < 4; ++i)
    {
        nav->GetNode(i).aNeighbours[2] = i + 1 < 4 ? i + 1 : Nav::kNone;
        nav->GetNode(i).aNeighbours[3] = i > 0 ? i - 1 : Nav::kNone;
    }
    nav->BuildLookupTable();
    nav->BuildClusterTable();
    ctl->SetCurrentNode(0);
    ctl->SetPathMaxLength(6.0f);
    ASSERT_TRUE(ctl->SetTargetNode(3));
    ctl->RunOneFrame(0.01f);
    EXPECT_EQ(ctl->GetTargetNode(), 1u); // 3 units kept, 7 would exceed 6
    EXPECT_EQ(ctl->GetPath().GetCount(), 1u);

    // Cutting a path being followed to 0 keeps its nearest node.
    ctl->SetPathMaxLength(1e30f);
    ctl->SetCurrentNode(1);
    ctl->SetCurrentNode(0);
    ASSERT_TRUE(ctl->SetTargetNode(3));
    ctl->RunOneFrame(0.01f);
    EXPECT_EQ(ctl->GetPath().GetCount(), 3u);
    ctl->SetPathMaxLength(0.0f);
    EXPECT_EQ(ctl->GetPath().GetCount(), 1u);
    EXPECT_EQ(ctl->GetTargetNode(), 1u);

    // The height offset raises the object at once, and later placements.
    ctl->SetCurrentNode(2);
    ctl->SetYOffset(2.0f);
    EXPECT_FLOAT_EQ(Where().y, 2.0f);
    ctl->SetYOffset(2.0f);
    EXPECT_FLOAT_EQ(Where().y, 2.0f);
    ctl->SetCurrentNode(3);
    EXPECT_EQ(Where(), Vector3(12, 2, 0));
    ctl->SetYOffset(0.0f);
    EXPECT_FLOAT_EQ(Where().y, 0.0f);
}

} // namespace ObjectTests
