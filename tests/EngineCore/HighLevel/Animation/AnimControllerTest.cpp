// The animation controller: cursor motion of every playback mode, layer
// settings, weighted blends, the object channel and joint poses of a
// skinned mesh, the level of detail and the record section.
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Halvane::EngineCore;

namespace {

typedef AnimController AC;

class AnimControllerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer)); }
    void TearDown() override { Kernel::GetInstance()->Shutdown(); }

    // A clip with one channel under name: translation keys (frame, x) and,
    // when given, rotation keys about Y.
    static AnimClip* MakeClip(const char* name, std::initializer_list<std::pair<u32, float>> keys,
                              std::initializer_list<std::pair<u32, float>> angles = {})
    {
        AnimClip* clip = nullptr;
        if (!AnimClip::Create(clip))
            return nullptr;
        clip->AddChannel(String(name));
        AnimChannel* c = clip->GetChannel(AnimClip::ComputeChannelID(String(name)));
        c->AddTrack(AnimTrack::kTypeTranslation);
        AnimCurve& t = c->GetTrack(AnimTrack::kTypeTranslation)->GetCurve();
        t.SetKeyType(AnimCurve::kKeyTypeVector3);
        for (const auto& k : keys)
            t.AddKey(k.first, Vector3(k.second, 0.0f, 0.0f));
        if (angles.size())
        {
            c->AddTrack(AnimTrack::kTypeRotation);
            AnimCurve& r = c->GetTrack(AnimTrack::kTypeRotation)->GetCurve();
            r.SetKeyType(AnimCurve::kKeyTypeQuaternion);
            for (const auto& k : angles)
                r.AddKey(k.first, Quaternion(0.0f, sinf(k.second / 2), 0.0f, cosf(k.second / 2)));
        }
        clip->ComputeKeyFrameRange();
        return clip;
    }
};

} // namespace

TEST_F(AnimControllerTest, DefaultsAndLayerSettings)
{
    AC c(nullptr);
    for (u8 i = 0; i < AC::kLayerCount; ++i)
    {
        const AC::Layer* l = c.GetLayer(i);
        EXPECT_EQ(l->iFlags, 0x0D);
        EXPECT_EQ(l->eMode, (u32)AC::kPlaybackModeLoop);
        EXPECT_EQ(l->fCursor, 1.0f);
        EXPECT_EQ(l->fSpeed, 60.0f);
        EXPECT_EQ(l->fLevel, i == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(l->iKeyFrameEnd, 1u);
    }
    EXPECT_EQ(c.GetLayer(8), nullptr);
    c.ChangePlaybackLevel(8, 0.5f); // nothing past layer 7
    c.ChangePlaybackLevel(1, 1.5f);
    EXPECT_EQ(c.GetLayer(1)->fLevel, 1.0f);
    c.ChangePlaybackLevel(1, -0.2f);
    EXPECT_EQ(c.GetLayer(1)->fLevel, 0.0f);
    c.ChangePlaybackSpeed(1, -4.0f);
    EXPECT_EQ(c.GetLayer(1)->fSpeed, -4.0f);
    c.ChangePlaybackKeyFrameEnd(2, 20);
    c.SetPlaybackCursor(2, 12.0f);
    c.ChangePlaybackKeyFrameBegin(2, 15); // above the cursor: pulls it up
    EXPECT_EQ(c.GetLayer(2)->fCursor, 15.0f);
    c.ChangePlaybackKeyFrameEnd(2, 10); // below: pulls it down
    EXPECT_EQ(c.GetLayer(2)->fCursor, 10.0f);
    EXPECT_EQ(c.GetLayer(2)->iKeyFrameBegin, 15u); // stored even above the end

    // A changed clip takes its range and starts at its first frame; the
    // same clip again keeps the cursor.
    AnimBank* bank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    AnimClip* clip = MakeClip("x", {{10, 0.0f}, {50, 1.0f}});
    bank->SetClip(3, clip);
    clip->Release();
    c.SetAnimBank(bank);
    c.ChangeClip(1, 3);
    EXPECT_EQ(c.GetLayer(1)->iKeyFrameBegin, 10u);
    EXPECT_EQ(c.GetLayer(1)->iKeyFrameEnd, 50u);
    EXPECT_EQ(c.GetLayer(1)->fCursor, 10.0f);
    c.SetPlaybackCursor(1, 33.0f);
    c.ChangeClip(1, 3);
    EXPECT_EQ(c.GetLayer(1)->fCursor, 33.0f);
    c.ChangeClip(1, 4); // not in the bank: the range stays
    EXPECT_EQ(c.GetLayer(1)->iClipID, 4u);
    EXPECT_EQ(c.GetLayer(1)->iKeyFrameEnd, 50u);
    // Binding the bank gave layer 0 the range of its lowest clip.
    EXPECT_EQ(c.GetLayer(0)->iKeyFrameBegin, 10u);
    EXPECT_EQ(c.GetLayer(0)->fCursor, 10.0f);
    c.SetPlaybackCursor(0, 20.0f);
    c.SetAnimBank(bank); // the same bank: cursors kept
    EXPECT_EQ(c.GetLayer(0)->fCursor, 20.0f);
    bank->Release();
}

TEST_F(AnimControllerTest, CursorsMoveByMode)
{
    struct Case
    {
        u32 mode;
        u8 flags;
        u32 begin, end;
        float cursor, speed, dt;
        float expectedCursor;
        u8 expectedFlags;
    };
    const u8 F = AC::kLayerFlagForward, O = AC::kLayerFlagOutOfRange, I = AC::kLayerFlagIgnoreIfCursorOutOfRange;
    const Case cases[] = {
        {AC::kPlaybackModeLoop, F, 0, 30, 0.0f, 60.0f, 0.6f, 0.0f, F},          // 36 is past 30: back to 0
        {AC::kPlaybackModeLoop, F, 0, 30, 0.0f, 60.0f, 0.25f, 15.0f, F},
        {AC::kPlaybackModeLoopReversed, F, 5, 30, 8.0f, 10.0f, 0.5f, 30.0f, F}, // 3 is below 5: to the end
        {AC::kPlaybackModeLoopMirrored, F, 0, 10, 9.0f, 3.0f, 1.0f, 8.0f, 0},   // turns backward
        {AC::kPlaybackModeLoopMirrored, 0, 0, 10, 1.0f, 3.0f, 1.0f, 2.0f, F},   // turns forward
        {AC::kPlaybackModeOnce, F | I, 0, 10, 8.0f, 60.0f, 1.0f, 10.0f, F | I}, // stops at the end
        {AC::kPlaybackModeOnce, F | I, 0, 10, 10.0f, 60.0f, 1.0f, 10.0f, F | I | O},
        {AC::kPlaybackModeOnce, F | O, 0, 10, 10.0f, 60.0f, 1.0f, 10.0f, F},    // keeps its end pose
        {AC::kPlaybackModeOnceReversed, F | I, 4, 10, 6.0f, 60.0f, 1.0f, 4.0f, F | I},
        {AC::kPlaybackModeOnceReversed, F | I, 4, 10, 4.0f, 60.0f, 1.0f, 4.0f, F | I | O},
        {7, F, 0, 10, 3.0f, 60.0f, 1.0f, 3.0f, F}, // unknown mode: still
    };
    for (const Case& c : cases)
    {
        AC ctl(nullptr);
        AC::Layer& l = *ctl.GetLayer(0);
        l.eMode = c.mode;
        l.iFlags = c.flags;
        l.iKeyFrameBegin = c.begin;
        l.iKeyFrameEnd = c.end;
        l.fCursor = c.cursor;
        l.fSpeed = c.speed;
        ctl.UpdateCursors(c.dt);
        EXPECT_FLOAT_EQ(l.fCursor, c.expectedCursor) << "mode " << c.mode << " cursor " << c.cursor;
        EXPECT_EQ(l.iFlags, c.expectedFlags) << "mode " << c.mode << " cursor " << c.cursor;
    }
}

TEST_F(AnimControllerTest, BlendsNormaliseWeightsAndSlerpInLayerOrder)
{
    const AC::JointTBlendKey t[2] = {{0.2f, Vector3(4, 0, 0)}, {0.6f, Vector3(8, 4, 0)}};
    const Vector3 v = AC::ComputeFinalTranslation(2, t);
    EXPECT_FLOAT_EQ(v.x, 7.0f);
    EXPECT_FLOAT_EQ(v.y, 3.0f);
    const AC::JointTBlendKey single[1] = {{0.25f, Vector3(2, 0, 0)}};
    EXPECT_FLOAT_EQ(AC::ComputeFinalTranslation(1, single).x, 2.0f);

    AC::JointRBlendKey r[2];
    r[0].fWeight = 0.2f;
    r[0].qValue = Quaternion();
    r[1].fWeight = 0.6f;
    r[1].qValue = Quaternion(0.0f, sinf(0.5f), 0.0f, cosf(0.5f)); // 1 rad about Y
    const Quaternion q = AC::ComputeFinalRotation(2, r);
    EXPECT_NEAR(2.0f * atan2f(q.y, q.w), 0.75f, 1e-5f);
}

TEST_F(AnimControllerTest, ObjectChannelPosesAtTheCursorThenMoves)
{
    AnimBank* bank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    AnimClip* a = MakeClip("Body", {{0, 0.0f}, {10, 10.0f}});
    AnimClip* b = MakeClip("Body", {{0, 100.0f}, {10, 100.0f}});
    AnimClip* other = MakeClip("Arm", {{0, 50.0f}, {10, 50.0f}});
    bank->SetClip(0, a);
    bank->SetClip(1, b);
    bank->SetClip(2, other);
    a->Release();
    b->Release();
    other->Release();

    Transform transform;
    AC c(nullptr);
    c.SetAnimBank(bank);
    c.SetObjectChannel(String("Body"));
    AC::FrameContext ctx;
    ctx.pTransform = &transform;
    auto x = [&] { return transform.GetTranslation(Transform::kParentSpace).x; };

    // One layer at level 0.25 drives the pose fully, at the cursor before
    // the frame's motion.
    c.ChangePlaybackLevel(0, 0.25f);
    c.ChangePlaybackSpeed(0, 10.0f);
    c.SetPlaybackCursor(0, 4.0f);
    c.RunOneFrame(0.1f, ctx, false);
    EXPECT_FLOAT_EQ(x(), 4.0f);
    EXPECT_FLOAT_EQ(c.GetLayer(0)->fCursor, 5.0f);

    // Two layers at 0.2 and 0.6 mix 25 % and 75 %; one below 1e-6 adds
    // nothing, though its cursor moves.
    c.ChangePlaybackLevel(0, 0.2f);
    c.ChangeClip(1, 1);
    c.ChangePlaybackLevel(1, 0.6f);
    c.ChangeClip(2, 2);
    c.ChangePlaybackLevel(2, 0.0000005f);
    const float cursor2 = c.GetLayer(2)->fCursor;
    c.RunOneFrame(0.1f, ctx, false);
    EXPECT_FLOAT_EQ(x(), 0.25f * 5.0f + 0.75f * 100.0f);
    EXPECT_NE(c.GetLayer(2)->fCursor, cursor2);

    // Once: the end pose on the frame after the cursor reached the end,
    // then the layer stops contributing until its cursor is set again.
    c.ChangePlaybackLevel(1, 0.0f);
    c.ChangePlaybackMode(0, AC::kPlaybackModeOnce);
    c.SetPlaybackCursor(0, 9.0f);
    c.RunOneFrame(0.5f, ctx, false); // 9 -> 10
    c.RunOneFrame(0.1f, ctx, false); // poses 10, then ends
    EXPECT_FLOAT_EQ(x(), 10.0f);
    EXPECT_NE(c.GetLayer(0)->iFlags & AC::kLayerFlagOutOfRange, 0);
    c.SetPlaybackCursor(0, 2.0f);
    c.ChangePlaybackMode(0, AC::kPlaybackModeLoop);
    c.RunOneFrame(0.0f, ctx, false);
    EXPECT_FLOAT_EQ(x(), 2.0f);

    // An empty channel name (key 0) names no channel: the object stays.
    c.SetObjectChannel(String(""));
    EXPECT_EQ(c.GetObjectChannelID(), 0u);
    c.SetPlaybackCursor(0, 7.0f);
    c.RunOneFrame(0.0f, ctx, false);
    EXPECT_FLOAT_EQ(x(), 2.0f);
    bank->Release();
}

TEST_F(AnimControllerTest, LevelOfDetailSkipsEvaluationNotCursors)
{
    AnimBank* bank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    AnimClip* clip = MakeClip("Body", {{0, 0.0f}, {100, 100.0f}});
    bank->SetClip(0, clip);
    clip->Release();
    Transform transform;
    AC c(nullptr);
    c.SetAnimBank(bank);
    c.SetObjectChannel(String("Body"));
    c.SetLODSettings(0.0f, 0.1f, 0.5f, 0.1f);
    c.ChangePlaybackSpeed(0, 100.0f);
    c.SetPlaybackCursor(0, 0.0f);
    AC::FrameContext ctx;
    ctx.pTransform = &transform;
    ctx.bHasCamera = true;
    ctx.fCameraInverseProjectionScale = 1.0f;
    ctx.oBoundingBox = Box(Vector3(0, 0, 0), Vector3(1, 0, 0));
    auto x = [&] { return transform.GetTranslation(Transform::kParentSpace).x; };

    struct Case
    {
        float ratio;
        float dts[3];
        float poses[3]; // the object's x after each frame
    };
    // Ratio 0.3: an interval of 0.05 s. Ratio 0.6: every frame.
    const Case cases[] = {{0.3f, {0.02f, 0.02f, 0.005f}, {0.0f, 0.0f, 0.0f}},
                          {0.3f, {0.03f, 0.03f, 0.0f}, {0.0f, 3.0f, 3.0f}},
                          {0.6f, {0.02f, 0.02f, 0.02f}, {0.0f, 2.0f, 4.0f}}};
    for (const Case& k : cases)
    {
        c.SetPlaybackCursor(0, 0.0f);
        transform.SetTranslation(Vector3(0, 0, 0), Transform::kParentSpace);
        ctx.vCameraPosition = Vector3(0.5f + 1.0f / k.ratio, 0, 0);
        c.RunOneFrame(0.0f, ctx, true); // forced: evaluates and restarts the clock
        for (int i = 0; i < 3; ++i)
        {
            c.RunOneFrame(k.dts[i], ctx, false);
            EXPECT_FLOAT_EQ(x(), k.poses[i]) << "ratio " << k.ratio << " frame " << i;
        }
        float total = 0.0f;
        for (float dt : k.dts)
            total += dt;
        EXPECT_NEAR(c.GetLayer(0)->fCursor, 100.0f * total, 1e-3f);
    }
    bank->Release();
}

TEST_F(AnimControllerTest, JointsTakeTheClipOrTheBindPose)
{
    ResourceFactory* factory = Resource::GetFactory();
    GFXSkeleton* skeleton =
        static_cast<GFXSkeleton*>(factory->CreatePersistantResource(Resource::kTypeSkeleton, String("bones")));
    ASSERT_TRUE(skeleton->AddEmptyJoint(String("Hips")));
    ASSERT_TRUE(skeleton->AddEmptyJoint(String("Head")));
    u8 hips = 0, head = 0;
    ASSERT_TRUE(skeleton->GetJointIndex(String("Hips"), hips));
    ASSERT_TRUE(skeleton->GetJointIndex(String("Head"), head));
    skeleton->GetJointAt(head).vTranslation = Vector3(0, 2, 0);
    GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreatePersistantResource(Resource::kTypeMesh, String("body")));
    ASSERT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(1, 1, 1), Vector3()));
    mesh->SetSkeleton(skeleton);
    GFXMeshInstance instance;
    instance.SetMesh(mesh);
    ASSERT_NE(instance.GetSkinningData(), nullptr);

    AnimBank* bank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    AnimClip* walk = MakeClip("Hips", {{0, 4.0f}}, {{0, 1.0f}});
    AnimClip* wave = MakeClip("Hips", {{0, 8.0f}});
    bank->SetClip(0, walk);
    bank->SetClip(1, wave);
    walk->Release();
    wave->Release();

    Transform transform;
    AC c(nullptr);
    c.SetAnimBank(bank);
    c.SetFlags(AC::kFlagAlwaysEvaluateJoints);
    c.ChangeSkeletonScale(0, 0.5f);
    AC::FrameContext ctx;
    ctx.pTransform = &transform;
    ctx.pMeshInstance = &instance;
    GFXSkinningData* pose = instance.GetSkinningData();

    struct Case
    {
        float level1;
        bool ignoreNotAnimated;
        float hipsX, headY;
    };
    // Layer 0 (scaled by 0.5) alone, then half with layer 1; with flag 0x4
    // cleared, layer 1 (whose clip lacks the head) pulls the head toward
    // its bind pose, which here is where it already is.
    const Case cases[] = {{0.0f, true, 2.0f, 2.0f}, {1.0f, true, 5.0f, 2.0f}, {1.0f, false, 5.0f, 2.0f}};
    for (const Case& k : cases)
    {
        pose->GetJointAt(head).vPoseTranslation = Vector3(0, 9, 0);
        c.ChangeClip(1, 1);
        c.ChangePlaybackLevel(1, k.level1);
        c.ChangePlaybackIgnoreNotAnimatedChannels(1, k.ignoreNotAnimated);
        ctx.bBoundingVolumeStale = false;
        c.RunOneFrame(0.0f, ctx, false);
        EXPECT_TRUE(ctx.bBoundingVolumeStale);
        EXPECT_FLOAT_EQ(pose->GetJointAt(hips).vPoseTranslation.x, k.hipsX);
        // No layer supplies the head unless flag 0x4 is cleared: its pose stays.
        EXPECT_FLOAT_EQ(pose->GetJointAt(head).vPoseTranslation.y, k.ignoreNotAnimated ? 9.0f : k.headY);
    }
    // A clip without any channel still contributes: with flag 0x4 cleared
    // it pulls every joint halfway to its bind pose (hips at 0, head at 2).
    AnimClip* empty = nullptr;
    ASSERT_TRUE(AnimClip::Create(empty));
    bank->SetClip(2, empty);
    empty->Release();
    c.ChangeClip(1, 2);
    c.ChangePlaybackLevel(1, 1.0f);
    for (bool ignore : {true, false})
    {
        pose->GetJointAt(head).vPoseTranslation = Vector3(0, 9, 0);
        c.ChangePlaybackIgnoreNotAnimatedChannels(1, ignore);
        c.RunOneFrame(0.0f, ctx, false);
        EXPECT_FLOAT_EQ(pose->GetJointAt(hips).vPoseTranslation.x, ignore ? 2.0f : 1.0f) << ignore;
        EXPECT_FLOAT_EQ(pose->GetJointAt(head).vPoseTranslation.y, ignore ? 9.0f : 2.0f) << ignore;
    }
    // Rotation from the clip; the object channel (none named) untouched.
    c.ChangePlaybackLevel(1, 0.0f);
    c.RunOneFrame(0.0f, ctx, false);
    const Quaternion q = pose->GetJointAt(hips).qPoseRotation;
    EXPECT_NEAR(2.0f * atan2f(q.y, q.w), 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(transform.GetTranslation(Transform::kParentSpace).x, 0.0f);

    bank->Release();
    instance.SetMesh(nullptr);
    mesh->Release();
    skeleton->Release();
}

TEST_F(AnimControllerTest, RecordSectionByVersion)
{
    AC c(nullptr);
    c.SetObjectChannel(String("Body"));
    c.SetFlags(0x1);
    c.SetLODSettings(0.01f, 0.2f, 0.6f, 0.05f);
    File f;
    f.OpenForSave("/dev/null", true, 0);
    ASSERT_TRUE(c.Save(f));
    struct Case
    {
        u8 version;
        u32 channelID;
        u32 flags;
        float reducedRate;
    };
    const u32 body = AnimClip::ComputeChannelID(String("Body"));
    const Case cases[] = {{42, body, 0x1, 0.2f}, {40, body, 0x3, 0.2f}, {38, body, 0xB, 0.2f}, {29, 0, 0x2, 0.1f}};
    for (const Case& k : cases)
    {
        f.SetCursor(0);
        AC back(nullptr);
        ASSERT_TRUE(back.Load(f, k.version));
        EXPECT_EQ(back.GetObjectChannelID(), k.channelID) << (int)k.version;
        EXPECT_EQ(back.GetFlags(), k.flags) << (int)k.version;
        EXPECT_FLOAT_EQ(back.GetLODReducedRateInterval(), k.reducedRate) << (int)k.version;
        EXPECT_EQ(back.GetAnimBank(), nullptr);
    }
    File cut;
    cut.OpenForSave("/dev/null", true, 0);
    cut << (u32)1000;
    cut.SetCursor(0);
    AC refused(nullptr);
    EXPECT_FALSE(refused.Load(cut, 42));
}

TEST_F(AnimControllerTest, ObjectRecordsKeepTheBankAndChannel)
{
    ResourceFactory* factory = Resource::GetFactory();
    AnimBank* bank = static_cast<AnimBank*>(factory->CreatePersistantResource(Resource::kTypeAnimBank, String("Hero")));
    ASSERT_NE(bank, nullptr);
    AnimClip* clip = MakeClip("Body", {{4, 0.0f}, {24, 1.0f}});
    bank->SetClip(0, clip);
    clip->Release();

    ObjectFactory* objects = Kernel::GetInstance()->GetObjectFactory();
    Object* a = objects->CreateObject(Object::kTypeDummy, 0);
    ASSERT_TRUE(a->CreateAnimController());
    a->GetAnimController()->SetAnimBank(bank);
    a->GetAnimController()->SetObjectChannel(String("Body"));
    a->GetAnimController()->SetPlaybackCursor(0, 11.0f);
    File f;
    f.OpenForSave("/dev/null", true, 0);
    ASSERT_TRUE(a->Save(f));
    f.SetCursor(0);
    Object* b = objects->CreateObject(Object::kTypeDummy, 0);
    ASSERT_TRUE(b->Load(f));
    const AnimController* c = b->GetAnimController();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetAnimBank(), bank);
    EXPECT_EQ(c->GetObjectChannelID(), AnimClip::ComputeChannelID(String("Body")));
    // Layers start from their defaults, layer 0 on the bank's first clip.
    EXPECT_EQ(c->GetLayer(0)->fCursor, 4.0f);
    EXPECT_EQ(c->GetLayer(0)->iKeyFrameEnd, 24u);
    EXPECT_EQ(c->GetFlags() & AnimController::kFlagLegacyRecord, 0u);

    // The object's frame step poses it through its own transform.
    b->RunAnimController(0.0f, nullptr, true);
    EXPECT_FLOAT_EQ(b->GetTransform().GetTranslation(Transform::kParentSpace).x, 0.0f);
    b->GetAnimController()->SetPlaybackCursor(0, 14.0f);
    b->RunAnimController(0.0f, nullptr, true);
    EXPECT_FLOAT_EQ(b->GetTransform().GetTranslation(Transform::kParentSpace).x, 0.5f);
    a->Release();
    b->Release();
    bank->Release();
}

// An animation controller without a bank is not saved, and a record whose
// controller names a bank that is gone by the time it loads loads without
// the controller and without its bit; the object that loads it keeps no
// controller from before either.
TEST_F(AnimControllerTest, ObjectRecordsWithoutABankLoadNoController)
{
    ObjectFactory* objects = Kernel::GetInstance()->GetObjectFactory();
    ResourceFactory* factory = Resource::GetFactory();
    for (const char* name : {"", "Vanished"})
    {
        SCOPED_TRACE(name);
        Object* a = objects->CreateObject(Object::kTypeDummy, 0);
        ASSERT_TRUE(a->CreateAnimController());
        if (*name)
        {
            Resource* bank = factory->CreatePersistantResource(Resource::kTypeAnimBank, String(name));
            ASSERT_NE(bank, nullptr);
            a->GetAnimController()->SetAnimBank(static_cast<AnimBank*>(bank));
            bank->Release();
        }
        a->GetAnimController()->SetObjectChannel(String("Body"));
        File f;
        f.OpenForSave("/dev/null", true, 0);
        ASSERT_TRUE(a->Save(f));
        a->Release();
        ASSERT_EQ(factory->SearchResource(Resource::kTypeAnimBank, String(name)), nullptr);
        f.SetCursor(0);
        Object* b = objects->CreateObject(Object::kTypeDummy, 0);
        ASSERT_TRUE(b->CreateAnimController());
        ASSERT_TRUE(b->Load(f));
        EXPECT_EQ(b->GetAnimController(), nullptr);
        EXPECT_EQ(b->GetFlags() & Object::kFlagAnimController, 0u);
        b->Release();
    }
}
