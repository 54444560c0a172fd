// The shape package's skeleton rows driven by AI model scripts in both
// forms: names and indices in key order, joint poses read in each space,
// overrides pulling a joint towards a target by a clamped factor, custom
// scales and run-time offsets, and the clone link through which one pose
// follows another.
#include "SceneResources.h"
#include "ScriptedSceneGame.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace Halvane::EngineCore;

namespace {

// Poses a three-joint rig from AI model scripts and compares the joint positions they read back
// with values worked out by hand. A test calls Author and Play, then MakeRig, and after that
// Shape, which gives an object the rig's mesh; the script's work happens in Frame. MakeRig fills
// the skeleton and mesh pointers that the other helpers and the tests use, so it has to come
// before them. At rest, and in the object's own space, Root is at (0, 0, 0), Arm at (0, 2, 0) and
// Hand at (1, 2, 0), the numbers behind most expectations here.
class ShapeSkeletonTest : public QovTest::ScriptedSceneGame, public QovTest::SceneResources
{
protected:
    // A skeleton Root -> Arm (2 up) -> Hand (1 along x) under a box mesh;
    // plain is a mesh without a skeleton. Made once the game plays.
    void MakeRig()
    {
        // The skeleton is finished before the mesh takes it, and the mesh before an instance is
        // made from it.
        skeleton = Keep<GFXSkeleton>(Resource::kTypeSkeleton, "Rig");
        for (const char* name : {"Root", "Arm", "Hand"})
            ASSERT_TRUE(skeleton->AddEmptyJoint(String(name)));
        // Joints are looked up by name because the order they were added in does not give their
        // index.
        Joint("Arm").vTranslation = Vector3(0, 2, 0);
        // Parents are linked by joint key, not by index.
        Joint("Arm").iParentKey = Key("Root");
        Joint("Hand").vTranslation = Vector3(1, 0, 0);
        Joint("Hand").iParentKey = Key("Arm");
        // Has to follow the translations and parent links, since it works out the absolute values
        // from them: Hand comes to (0, 2, 0) + (1, 0, 0) = (1, 2, 0).
        skeleton->ComputeAbsoluteValues();
        body = Keep<GFXMesh>(Resource::kTypeMesh, "Body");
        ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(body->CreateSubset(), Vector3(1, 1, 1), Vector3()));
        body->SetSkeleton(skeleton);
        plain = Keep<GFXMesh>(Resource::kTypeMesh, "Plain");
        AddSubset(plain, 3, 0);
    }
    // For a name that is not in the skeleton it records a failure and returns joint 0, as i keeps
    // its starting value.
    GFXSkeleton::Joint& Joint(const char* name)
    {
        u8 i = 0;
        EXPECT_TRUE(skeleton->GetJointIndex(String(name), i));
        return skeleton->GetJointAt(i);
    }
    // Goes by way of the index to get the key, the form in which iParentKey refers to a joint.
    u32 Key(const char* name)
    {
        u8 i = 0;
        EXPECT_TRUE(skeleton->GetJointIndex(String(name), i));
        return skeleton->GetJointKeyAt(i);
    }
    // A null model gives a shape that runs no script, as used for the copy in the clone test.
    Object* Shape(const char* model, GFXMesh* mesh)
    {
        Object* o = Add(Object::kTypeShape, model);
        EXPECT_TRUE(o && o->GetShapeAttributes()->CreateMeshInstance(mesh));
        return o;
    }
    // The pose belongs to the mesh instance, so two objects with the same mesh and skeleton can be
    // posed differently.
    static GFXSkinningData* Pose(Object* o) { return o->GetShapeAttributes()->GetMeshInstance()->GetSkinningData(); }
    // Three numbers of a recorded line, compared within a tolerance.
    static void ExpectNear(const std::string& seen, float x, float y, float z, const std::string& what)
    {
        std::istringstream in(seen);
        // Reading stops at the first word that is not a number, so a line such as "nil nil nil"
        // leaves b and c at NAN, and a comparison with NAN fails.
        float a = NAN, b = NAN, c = NAN;
        in >> a >> b >> c;
        EXPECT_NEAR(a, x, 1e-4f) << what << ": " << seen;
        EXPECT_NEAR(b, y, 1e-4f) << what << ": " << seen;
        EXPECT_NEAR(c, z, 1e-4f) << what << ": " << seen;
    }

    // Null until MakeRig runs; Joint and Key go through this pointer without checking it.
    GFXSkeleton* skeleton = nullptr;
    GFXMesh* body = nullptr;
    GFXMesh* plain = nullptr;
};

// Covers the lookups and their failure results, on a mesh with a skeleton and on one without.
TEST_F(ShapeSkeletonTest, NamesIndicesAndParents)
{
    Author({{"Reader", "\tlocal h = this.getObject ( )\n"
                       "\tB ( \"name\", \"shape\", \"getSkeletonName\", h )\n"
                       "\tB ( \"count\", \"shape\", \"getSkeletonJointCount\", h )\n"
                       "\tB ( \"at0\", \"shape\", \"getSkeletonJointNameAt\", h, 0 )\n"
                       "\tB ( \"at256\", \"shape\", \"getSkeletonJointNameAt\", h, 256 )\n"
                       "\tB ( \"at3\", \"shape\", \"getSkeletonJointNameAt\", h, 3 )\n"
                       "\tB ( \"parent\", \"shape\", \"getSkeletonJointParentJointName\", h, \"Hand\" )\n"
                       "\tB ( \"root\", \"shape\", \"getSkeletonJointParentJointName\", h, \"Root\" )\n"
                       "\tB ( \"absent\", \"shape\", \"getSkeletonJointParentJointName\", h, \"Tail\" )\n"
                       "\tB ( \"case\", \"shape\", \"getSkeletonJointTranslation\", h, \"hand\", 2 )\n"
                       "\tB ( \"noname\", \"shape\", \"getSkeletonJointTranslation\", h, nil, 2 )\n"},
             {"Plain", "\tlocal h = this.getObject ( )\n"
                       "\tB ( \"plain.name\", \"shape\", \"getSkeletonName\", h )\n"
                       "\tB ( \"plain.count\", \"shape\", \"getSkeletonJointCount\", h )\n"
                       "\tB ( \"plain.axis\", \"shape\", \"getSkeletonJointXAxis\", h, \"Root\", 2 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    MakeRig();
    ASSERT_FALSE(HasFatalFailure());
    Shape("Reader", body);
    Shape("Plain", plain);
    Frame();

    EXPECT_EQ(Both("name"), "Rig");
    EXPECT_EQ(Both("count"), "3");
    // Indices follow the joints' keys, not their hierarchy; 256 wraps to 0.
    const std::string first = skeleton->GetJointAt(0).sName.GetBuffer();
    // The expected name is asked of the skeleton and not written out, because the key order
    // decides which joint comes first.
    EXPECT_EQ(Both("at0"), first);
    EXPECT_EQ(Both("at256"), first);
    // The rig's last index is 2, so 3 gives an empty name.
    EXPECT_EQ(Both("at3"), "");
    EXPECT_EQ(Both("parent"), "Arm");
    // A root without a parent and a joint that does not exist both give an empty name, so a script
    // cannot tell them apart by this call.
    EXPECT_EQ(Both("root"), "");
    EXPECT_EQ(Both("absent"), "");
    // Joint names are case-sensitive: "hand" finds nothing. The failed read still gives three
    // values, each nil, as does a nil name.
    EXPECT_EQ(Both("case"), "nil nil nil");
    EXPECT_EQ(Both("noname"), "nil nil nil");
    EXPECT_EQ(Both("plain.name"), "");
    // A mesh without a skeleton counts no joints, and reading an axis gives three nils.
    EXPECT_EQ(Both("plain.count"), "0");
    EXPECT_EQ(Both("plain.axis"), "nil nil nil");
}

// One script runs through the whole sequence, and each step starts from the pose the last one
// left, so moving a step changes the numbers expected after it.
TEST_F(ShapeSkeletonTest, OverridesScalesAndOffsetsMoveJointsAndTheirChildren)
{
    // Each step is made in both forms (the setters are idempotent), then
    // read back in local space.
    Author({{"Poser",
             "\tlocal h = this.getObject ( )\n"
             "\tlocal function S ( fn, ... ) shape[fn] ( h, ... ) native.call ( \"shape\", fn, h, ... ) end\n"
             "\tlocal function R ( label, joint, space ) B ( label, \"shape\", \"getSkeletonJointTranslation\", h, joint, space or 2 ) end\n"
             "\tR ( \"bind\", \"Hand\" )\n"
             "\tS ( \"overrideSkeletonJointTranslation\", \"Hand\", 5, 6, 7, 2, 0.5 )\n"
             "\tR ( \"half\", \"Hand\" )\n"
             "\tS ( \"overrideSkeletonJointTranslation\", \"Hand\", 5, 6, 7, 2, 2 )\n"
             "\tR ( \"full\", \"Hand\" )\n"
             "\tS ( \"overrideSkeletonJointTranslation\", \"Hand\", 5, 6, 7, 2, 0.0000005 )\n"
             "\tR ( \"tiny\", \"Hand\" )\n"
             "\tS ( \"setSkeletonJointCustomScale\", \"Arm\", 2, 2, 2 )\n"
             "\tR ( \"scaled\", \"Hand\" )\n"
             "\tshape.setSkeletonJointUniformScale ( h, \"Arm\", 3 )\n"
             "\tR ( \"uniform\", \"Hand\" )\n"
             "\tshape.setSkeletonJointScale ( h, \"Arm\", 1, 1, 1 )\n"
             "\tshape.setSkeletonJointTranslation ( h, \"Root\", 9, 9, 9 )\n"
             "\tR ( \"root.offset\", \"Arm\" )\n"
             "\tshape.setSkeletonJointTranslation ( h, \"Arm\", 0, 0, 1 )\n"
             "\tR ( \"arm.offset\", \"Arm\" )\n"
             "\tR ( \"hand.offset\", \"Hand\" )\n"
             "\tshape.setSkeletonJointRotation ( h, \"Arm\", 0, 0, 90 )\n"
             "\tR ( \"old.rotation\", \"Hand\" )\n"
             "\tshape.setSkeletonJointTranslation ( h, \"Arm\", 0, 0, 0 )\n"
             "\tS ( \"overrideSkeletonJointRotation\", \"Arm\", 0, 0, 90, 2, 1 )\n"
             "\tB ( \"turn\", \"shape\", \"getSkeletonJointRotation\", h, \"Arm\", 2 )\n"
             "\tR ( \"turned\", \"Hand\" )\n"
             "\tB ( \"x\", \"shape\", \"getSkeletonJointXAxis\", h, \"Arm\", 2 )\n"
             "\tB ( \"z\", \"shape\", \"getSkeletonJointZAxis\", h, \"Arm\", 2 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    MakeRig();
    ASSERT_FALSE(HasFatalFailure());
    Shape("Poser", body);
    Frame();

    // Space 2, the helper R's default, measures from the object, so Hand includes the arm's 2 up.
    ExpectNear(Both("bind"), 1, 2, 0, "bind pose");
    // Halfway from (1, 2, 0) to (5, 6, 7). The override is made twice, and a blend starting from
    // the already overridden pose would reach (4, 5, 5.25), so the factor works from the pose
    // without the override.
    ExpectNear(Both("half"), 3, 4, 3.5f, "factor 0.5: the midpoint");
    ExpectNear(Both("full"), 5, 6, 7, "factor 2 clamps to 1: the target");
    // The tiny factor replaces the full override before it, so the hand returns to its bind
    // position and does not stay at (5, 6, 7).
    ExpectNear(Both("tiny"), 1, 2, 0, "a factor of 5e-7 has no effect");
    // The arm itself stays at (0, 2, 0); the hand's offset of 1 along x becomes 2.
    ExpectNear(Both("scaled"), 2, 2, 0, "the arm's scale stretches the hand's offset");
    // The new scale replaces the old one: the offset is 1 x 3 = 3, not 1 x 2 x 3 = 6.
    ExpectNear(Seen("uniform"), 3, 2, 0, "the hidden uniform scale");
    // The scale is back at 1 by now, and the root's offset of (9, 9, 9) does not reach the arm.
    ExpectNear(Seen("root.offset"), 0, 2, 0, "a root ignores its run-time offset");
    ExpectNear(Seen("arm.offset"), 0, 2, 1, "the arm's offset along its own axes");
    ExpectNear(Seen("hand.offset"), 1, 2, 1, "the hand follows the arm");
    // The arm's offset is still in place here, so the hand reads the same as in the step before.
    ExpectNear(Seen("old.rotation"), 1, 2, 1, "the hidden rotation setter changes nothing");
    // The script first sets the arm's offset back to zero, so this turn and the reads after it
    // start from the bind position.
    ExpectNear(Both("turn"), 0, 0, 90, "the rotation override reads back in degrees");
    // A quarter turn about z carries the hand's unit offset into the y axis.
    std::istringstream in(Both("turned"));
    // Zeros cannot pass by accident: if nothing were read, hy would be 2 away from the arm's
    // height and not 1.
    float hx = 0, hy = 0, hz = 0;
    in >> hx >> hy >> hz;
    EXPECT_NEAR(hx, 0.0f, 1e-4f);
    // The hand is 1 away from the arm's height of 2, so y may be 3 or 1; the check accepts either
    // direction of turn.
    EXPECT_NEAR(std::fabs(hy - 2.0f), 1.0f, 1e-4f);
    EXPECT_NEAR(hz, 0.0f, 1e-4f);
    // The axes of a quarter turn about z: x lies in the ground plane across
    // the old x, z stays z.
    std::istringstream ax(Both("x"));
    // The starting values are all wrong answers, so an axis that could not be read fails the
    // checks.
    float xx = 1, xy = 0, xz = 1;
    ax >> xx >> xy >> xz;
    EXPECT_NEAR(xx, 0.0f, 1e-4f);
    // The sign is left open here as well, matching the check on the hand's height.
    EXPECT_NEAR(std::fabs(xy), 1.0f, 1e-4f);
    EXPECT_NEAR(xz, 0.0f, 1e-4f);
    ExpectNear(Both("z"), 0, 0, 1, "z axis");
}

// Shows that the space argument matters at the moment of the call: a target given in global space
// is turned into the object's space then and is carried along afterwards.
TEST_F(ShapeSkeletonTest, SpacesConvertReadsAndPinOverridesToTheObject)
{
    // Space 0 is global, 1 the parent's and 2 the object's own. The object is moved before the
    // first read, so that global and local positions differ.
    Author({{"Mover", "\tlocal h = this.getObject ( )\n"
                      "\tobject.setTranslation ( h, 10, 0, 0, 0 )\n"
                      "\tB ( \"global\", \"shape\", \"getSkeletonJointTranslation\", h, \"Hand\", 0 )\n"
                      "\tB ( \"parent\", \"shape\", \"getSkeletonJointTranslation\", h, \"Hand\", 1 )\n"
                      "\tshape.overrideSkeletonJointTranslation ( h, \"Hand\", 10, 0, 0, 0, 1 )\n"
                      "\tB ( \"pinned.local\", \"shape\", \"getSkeletonJointTranslation\", h, \"Hand\", 2 )\n"
                      "\tobject.translate ( h, 5, 0, 0, 0 )\n"
                      "\tB ( \"moved\", \"shape\", \"getSkeletonJointTranslation\", h, \"Hand\", 0 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    MakeRig();
    ASSERT_FALSE(HasFatalFailure());
    Shape("Mover", body);
    Frame();

    // The object's 10 along x plus the hand's local (1, 2, 0).
    ExpectNear(Both("global"), 11, 2, 0, "global");
    ExpectNear(Both("parent"), 11, 2, 0, "parent space of a root object");
    // The target (10, 0, 0) is where the object stands, so in its own space the joint sits at the
    // origin.
    ExpectNear(Both("pinned.local"), 0, 0, 0, "a global target kept in local space");
    // After another 5 along x the object is at 15 and the joint with it; a target held in global
    // space would still read 10.
    ExpectNear(Both("moved"), 15, 0, 0, "the target moves with the object");
}

// The master's script makes the links, the bad ones included, and then moves its own arm to see
// whether the copy follows.
TEST_F(ShapeSkeletonTest, ACloneFollowsItsMasterOnceAndNoLinkClosesACycle)
{
    // The first argument follows the second. Linking the pair in both forms must count once, and
    // the calls after that, to itself, back to the copy and to nil, must change nothing.
    Author({{"Master", "\tlocal h = this.getObject ( )\n"
                       "\tlocal c = scene.getTaggedObject ( object.getScene ( h ), \"Copy\" )\n"
                       "\tshape.addSkeletonCloneModifier ( c, h )\n"
                       "\tnative.call ( \"shape\", \"addSkeletonCloneModifier\", c, h )\n"
                       "\tshape.addSkeletonCloneModifier ( h, h )\n"
                       "\tshape.addSkeletonCloneModifier ( h, c )\n"
                       "\tshape.addSkeletonCloneModifier ( c, nil )\n"
                       "\tshape.overrideSkeletonJointTranslation ( h, \"Arm\", 0, 5, 0, 2, 1 )\n"
                       "\tB ( \"copy\", \"shape\", \"getSkeletonJointTranslation\", c, \"Hand\", 2 )\n"}});
    Play();
    ASSERT_FALSE(HasFatalFailure());
    MakeRig();
    ASSERT_FALSE(HasFatalFailure());
    // The copy runs no script, so a change in its pose can only come through the link.
    Object* copy = Shape(nullptr, body);
    // The script finds the copy by this tag, so the tag has to be there before Frame.
    ASSERT_TRUE(scene->AddObjectTag(String("Copy"), copy->GetID()));
    Object* master = Shape("Master", body);
    Frame();

    // One controlled instance after two identical calls, and the nil master did not undo the link.
    EXPECT_EQ(Pose(master)->GetControlledInstanceCount(), 1u);
    EXPECT_EQ(Pose(copy)->GetControlledInstanceCount(), 0u); // neither itself nor back to its master
    // The arm goes to (0, 5, 0) and the hand adds its 1 along x. The read comes right after the
    // override in the same handler, so the copy follows without waiting for another frame.
    ExpectNear(Both("copy"), 1, 5, 0, "the copy's hand follows the master's arm");

    // The clone link is the one joint row that documents itself.
    const ScriptAPIPackage* shape = Kernel::GetInstance()->GetAIScriptAPI()->FindPackage("shape");
    ASSERT_NE(shape, nullptr);
    // Starts as a text no row is expected to have, so a function missing from the package fails
    // the comparison.
    std::string description = "?";
    // Looks for the row by name, so its place in the package does not matter.
    for (u32 f = 0; f < shape->GetFunctionsCount(); ++f)
        if (std::string(shape->GetFunctionAt(f)->pName) == "addSkeletonCloneModifier")
            description = shape->GetFunctionAt(f)->pDescription;
    EXPECT_EQ(description, "Call this function to link the transformations of the skeleton attached to the object "
                           "with the ones of the specified master object.");
}

} // namespace
