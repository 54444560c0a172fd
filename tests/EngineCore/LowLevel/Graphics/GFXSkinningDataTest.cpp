// Skinning data: the initial pose gives identity matrices; the skinning
// matrix carries the bind pose to the current pose; run-time translations
// and overrides with their weights; controlled instances of the same and of
// another skeleton; parent cycles do not hang.
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "PoseExpectations.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

using namespace Halvane::EngineCore;

namespace {

using QovTest::AxisAngle;
using QovTest::ExpectIdentity;
using QovTest::ExpectNear;
const float kTolerance = QovTest::kPoseTolerance;

struct JointSpec
{
    const char* name;
    const char* parent;
    Vector3 translation;
    Quaternion rotation;
    Quaternion orientation;
};

class GFXSkinningDataTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        for (RefCounter* r : held)
            r->Release();
        KernelFixture::TearDown();
    }
    GFXSkeleton* MakeSkeleton(std::initializer_list<JointSpec> joints)
    {
        GFXSkeleton* s = nullptr;
        EXPECT_TRUE(GFXSkeleton::Create(s));
        held.push_back(s);
        for (const JointSpec& j : joints)
            EXPECT_TRUE(s->AddEmptyJoint(String(j.name)));
        for (const JointSpec& j : joints)
        {
            u8 index = 0;
            EXPECT_TRUE(s->GetJointIndex(String(j.name), index));
            GFXSkeleton::Joint& joint = s->GetJointAt(index);
            joint.vTranslation = j.translation;
            joint.qRotation = j.rotation;
            joint.qOrientation = j.orientation;
            joint.iParentKey = j.parent ? GFXSkeleton::ComputeJointKey(String(j.parent)) : GFXSkeleton::kNoParent;
        }
        s->ComputeAbsoluteValues();
        return s;
    }
    GFXSkinningData* MakeData(GFXSkeleton* skeleton)
    {
        GFXSkinningData* d = nullptr;
        EXPECT_TRUE(GFXSkinningData::Create(d));
        held.push_back(d);
        d->SetSkeleton(skeleton);
        return d;
    }
    u8 Index(GFXSkeleton* s, const char* name)
    {
        u8 index = 255;
        EXPECT_TRUE(s->GetJointIndex(String(name), index)) << name;
        return index;
    }
    // An arm: a rotated root with a turned orientation, a child, a grandchild.
    GFXSkeleton* Arm()
    {
        return MakeSkeleton({
            {"root", nullptr, Vector3(1, 2, 3), AxisAngle(Vector3(0, 0, 1), 30), AxisAngle(Vector3(1, 0, 0), 20)},
            {"elbow", "root", Vector3(2, 0, 0), AxisAngle(Vector3(0, 1, 0), 45), Quaternion()},
            {"hand", "elbow", Vector3(0, 1.5f, 0), Quaternion(), AxisAngle(Vector3(0, 0, 1), -60)},
        });
    }
    std::vector<RefCounter*> held;
};

TEST_F(GFXSkinningDataTest, InitialPoseGivesIdentityMatricesAndBindPositions)
{
    GFXSkeleton* s = Arm();
    GFXSkinningData* d = MakeData(s);
    ASSERT_EQ(d->GetJointCount(), 3u);
    EXPECT_EQ(s->GetRefCount(), 2u);
    for (u32 i = 0; i < 3; ++i)
    {
        ExpectIdentity(d->GetJointAt(i).oSkinningMatrix, "initial pose");
        ExpectNear(d->GetJointAt(i).vCurrentTranslation, s->GetJointAt(i).vAbsoluteTranslation, "bind position");
    }
    EXPECT_EQ(d->GetJointAt(Index(s, "hand")).iParentIndex, Index(s, "elbow"));
    EXPECT_EQ(d->GetJointAt(Index(s, "root")).iParentIndex, GFXSkinningData::kNoParent);
    EXPECT_EQ(d->GetLockMode(), GFXSkinningData::kLockNone);
}

TEST_F(GFXSkinningDataTest, SkinningMatrixCarriesTheBindPoseToThePose)
{
    GFXSkeleton* s = Arm();
    GFXSkinningData* d = MakeData(s);
    const u8 root = Index(s, "root"), elbow = Index(s, "elbow"), hand = Index(s, "hand");
    ASSERT_TRUE(d->Lock(GFXSkinningData::kLockWrite));
    d->GetJointAt(root).qPoseRotation = AxisAngle(Vector3(0, 1, 0), 70);
    d->GetJointAt(root).vPoseTranslation = Vector3(-4, 0, 1);
    d->GetJointAt(elbow).qPoseRotation = AxisAngle(Vector3(1, 0, 0), -35);
    ASSERT_TRUE(d->Unlock());
    // A point fixed to a joint follows it: a child's bind position goes,
    // through its parent's matrix, to the child's current position.
    const Vector3 elbowBind = s->GetJointAt(elbow).vAbsoluteTranslation;
    const Vector3 handBind = s->GetJointAt(hand).vAbsoluteTranslation;
    ExpectNear(d->GetJointAt(root).oSkinningMatrix.TransformVector34(elbowBind),
               d->GetJointAt(elbow).vCurrentTranslation, "elbow through the root");
    ExpectNear(d->GetJointAt(elbow).oSkinningMatrix.TransformVector34(handBind),
               d->GetJointAt(hand).vCurrentTranslation, "hand through the elbow");
    ExpectNear(d->GetJointAt(root).vCurrentTranslation, Vector3(-4, 0, 1), "root at its pose");
    // The joints' box spans the current positions.
    const Box& box = d->GetJointsBoundingBox();
    for (u32 i = 0; i < 3; ++i)
        EXPECT_TRUE(box.Contains(d->GetJointAt(i).vCurrentTranslation));

    // Back to the bind pose.
    d->SetInitialPose();
    for (u32 i = 0; i < 3; ++i)
        ExpectIdentity(d->GetJointAt(i).oSkinningMatrix, "initial pose again");
}

TEST_F(GFXSkinningDataTest, ReadLockUnlockOnlyResetsTheMode)
{
    GFXSkeleton* s = Arm();
    GFXSkinningData* d = MakeData(s);
    d->GetJointAt(0).vPoseTranslation = Vector3(9, 9, 9);
    ASSERT_TRUE(d->Lock(GFXSkinningData::kLockRead));
    EXPECT_EQ(d->GetLockMode(), GFXSkinningData::kLockRead);
    ASSERT_TRUE(d->Unlock());
    EXPECT_EQ(d->GetLockMode(), GFXSkinningData::kLockNone);
    ExpectNear(d->GetJointAt(0).vCurrentTranslation, s->GetJointAt(0).vAbsoluteTranslation, "not recomputed");
}

TEST_F(GFXSkinningDataTest, RuntimeTranslationMovesChildrenOnly)
{
    GFXSkeleton* s = MakeSkeleton({
        {"root", nullptr, Vector3(0, 0, 0), Quaternion(), Quaternion()},
        {"child", "root", Vector3(0, 1, 0), AxisAngle(Vector3(0, 0, 1), 90), Quaternion()},
    });
    GFXSkinningData* d = MakeData(s);
    const u8 root = Index(s, "root"), child = Index(s, "child");
    const Vector3 childBefore = d->GetJointAt(child).vCurrentTranslation;
    d->Lock(GFXSkinningData::kLockWrite);
    d->GetJointAt(root).vRuntimeTranslation = Vector3(1, 0, 0);
    d->GetJointAt(child).vRuntimeTranslation = Vector3(1, 0, 0);
    d->Unlock();
    ExpectNear(d->GetJointAt(root).vCurrentTranslation, Vector3(0, 0, 0), "root ignores it");
    // The child moves along its current rotation: (1, 0, 0) turned by a
    // quarter about Z (conj(q) v q) is (0, -1, 0).
    ExpectNear(d->GetJointAt(child).vCurrentTranslation, childBefore + Vector3(0, -1, 0), "child moved");
}

TEST_F(GFXSkinningDataTest, OverrideWeights)
{
    struct Case
    {
        float weight;
        float expectedX; // the pose is at x = 2, the override at x = 6
    } cases[] = {{0.0000005f, 2.0f}, {0.5f, 4.0f}, {1.0f, 6.0f}};
    GFXSkeleton* s = MakeSkeleton({{"root", nullptr, Vector3(2, 0, 0), Quaternion(), Quaternion()}});
    GFXSkinningData* d = MakeData(s);
    for (const Case& c : cases)
    {
        d->Lock(GFXSkinningData::kLockWrite);
        d->GetJointAt(0).fTranslationOverrideWeight = c.weight;
        d->GetJointAt(0).vOverrideTranslation = Vector3(6, 0, 0);
        d->Unlock();
        EXPECT_NEAR(d->GetJointAt(0).vCurrentTranslation.x, c.expectedX, kTolerance) << c.weight;
    }

    // A full rotation override towards the negated current rotation is the
    // same rotation; half-way towards a quarter turn is an eighth turn.
    const Quaternion current = d->GetJointAt(0).qCurrentRotation;
    d->Lock(GFXSkinningData::kLockWrite);
    d->GetJointAt(0).fTranslationOverrideWeight = 0.0f;
    d->GetJointAt(0).fRotationOverrideWeight = 1.0f;
    d->GetJointAt(0).qOverrideRotation = -current;
    d->Unlock();
    EXPECT_NEAR(fabsf(d->GetJointAt(0).qCurrentRotation.Dot(current)), 1.0f, kTolerance);
    ExpectIdentity(d->GetJointAt(0).oSkinningMatrix, "same rotation");

    d->Lock(GFXSkinningData::kLockWrite);
    d->GetJointAt(0).fRotationOverrideWeight = 0.5f;
    d->GetJointAt(0).qOverrideRotation = AxisAngle(Vector3(0, 1, 0), 90);
    d->Unlock();
    EXPECT_NEAR(fabsf(d->GetJointAt(0).qCurrentRotation.Dot(AxisAngle(Vector3(0, 1, 0), 45))), 1.0f, kTolerance);
}

TEST_F(GFXSkinningDataTest, ControlledInstancesFollowTheMaster)
{
    GFXSkeleton* s = Arm();
    GFXSkinningData* master = MakeData(s);
    GFXSkinningData* same = MakeData(s);
    // Another skeleton with only two of the arm's joints, plus one of its own.
    GFXSkeleton* other = MakeSkeleton({
        {"root", nullptr, Vector3(1, 2, 3), AxisAngle(Vector3(0, 0, 1), 30), AxisAngle(Vector3(1, 0, 0), 20)},
        {"elbow", "root", Vector3(2, 0, 0), AxisAngle(Vector3(0, 1, 0), 45), Quaternion()},
        {"tail", "root", Vector3(0, -1, 0), Quaternion(), Quaternion()},
    });
    GFXSkinningData* partial = MakeData(other);

    master->AddControlledInstance(same);
    master->AddControlledInstance(same);
    master->AddControlledInstance(partial);
    EXPECT_EQ(master->GetControlledInstanceCount(), 2u);
    EXPECT_EQ(same->GetRefCount(), 2u);

    const u8 tail = Index(other, "tail");
    partial->Lock(GFXSkinningData::kLockWrite);
    partial->GetJointAt(tail).vPoseTranslation = Vector3(0, -3, 0);
    partial->Unlock();
    // A value only the controller's copy can give: the same skeleton takes
    // the matrices as they are, without recomputing.
    master->Lock(GFXSkinningData::kLockWrite);
    master->GetJointAt(Index(s, "root")).qPoseRotation = AxisAngle(Vector3(0, 1, 0), 70);
    master->GetJointAt(Index(s, "elbow")).vPoseTranslation = Vector3(3, 0, 0);
    master->Unlock();
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(same->GetJointAt(i).oSkinningMatrix, master->GetJointAt(i).oSkinningMatrix);
        EXPECT_EQ(same->GetJointAt(i).vCurrentTranslation, master->GetJointAt(i).vCurrentTranslation);
    }
    for (const char* name : {"root", "elbow"})
    {
        const GFXSkinningData::Joint& from = master->GetJointAt(Index(s, name));
        const GFXSkinningData::Joint& to = partial->GetJointAt(Index(other, name));
        EXPECT_EQ(to.vPoseTranslation, from.vPoseTranslation) << name;
        ExpectNear(to.vCurrentTranslation, from.vCurrentTranslation, name); // recomputed alike
    }
    EXPECT_EQ(partial->GetJointAt(tail).vPoseTranslation, Vector3(0, -3, 0)); // its own joint kept
    EXPECT_EQ(partial->GetLockMode(), GFXSkinningData::kLockNone);

    // Controlled instances whose skeleton differs, or that have none, are
    // unlocked whatever lock they held; one of the same skeleton is not.
    GFXSkinningData* bare = MakeData(nullptr);
    master->AddControlledInstance(bare);
    for (GFXSkinningData* c : {same, partial, bare})
        c->Lock(GFXSkinningData::kLockRead);
    master->Lock(GFXSkinningData::kLockWrite);
    master->Unlock();
    EXPECT_EQ(same->GetLockMode(), GFXSkinningData::kLockRead);
    EXPECT_EQ(partial->GetLockMode(), GFXSkinningData::kLockNone);
    EXPECT_EQ(bare->GetLockMode(), GFXSkinningData::kLockNone);
    same->Unlock();
    master->RemoveControlledInstance(bare);

    master->RemoveControlledInstance(same);
    EXPECT_EQ(same->GetRefCount(), 1u);
    EXPECT_EQ(master->GetControlledInstanceCount(), 1u);

    // Two skinning data of different skeletons driving each other: an
    // unlock comes back instead of recursing without end.
    partial->AddControlledInstance(master);
    master->Lock(GFXSkinningData::kLockWrite);
    master->Unlock();
    partial->RemoveAllControlledInstances();
}

TEST_F(GFXSkinningDataTest, ParentCycleDoesNotHang)
{
    GFXSkeleton* s = MakeSkeleton({
        {"a", "b", Vector3(1, 0, 0), Quaternion(), Quaternion()},
        {"b", "a", Vector3(0, 1, 0), Quaternion(), Quaternion()},
        {"c", "c", Vector3(0, 0, 1), Quaternion(), Quaternion()},
    });
    GFXSkinningData* d = MakeData(s);
    ASSERT_EQ(d->GetJointCount(), 3u);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_TRUE(std::isfinite(d->GetJointAt(i).vCurrentTranslation.x));
}

} // namespace
