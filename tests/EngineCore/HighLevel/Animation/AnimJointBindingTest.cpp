// The joint loop of the animation controller reads each clip's curves per
// joint from a table the clip keeps between frames: the pose it writes is
// exactly the blend of the curves looked up by joint key, and a change of
// a clip's channels or tracks, of a bank, or of the skeleton's joints is
// seen by the very next blend.
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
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

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef AnimController AC;

// What a joint's pose keeps when no layer supplies it.
const float kKept = 9.0f;

// Starts the kernel for a test and owns the meshes, skeletons and instances made by MakeInstance.
// Clips and banks are not tracked here; a test releases those itself before TearDown shuts the
// kernel down.
class AnimJointBindingTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance()->Init(Kernel::kModePlayer)); }
    void TearDown() override
    {
        // Users go before what they use: the instances refer to the meshes and the meshes to the
        // skeletons. All of it has to be gone before the kernel shuts down.
        instances.clear();
        for (GFXMesh* m : meshes)
            m->Release();
        for (GFXSkeleton* s : skeletons)
            s->Release();
        Kernel::GetInstance()->Shutdown();
    }

    // A skinned mesh instance over a new skeleton of the named joints.
    GFXMeshInstance* MakeInstance(const char* name, std::initializer_list<const char*> joints)
    {
        ResourceFactory* factory = Resource::GetFactory();
        GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(
            factory->CreatePersistantResource(Resource::kTypeSkeleton, String(name)));
        // The order of the names does not fix the joint indices, because the skeleton sorts its
        // joints by key. Tests therefore look an index up by name or go through the keys.
        for (const char* j : joints)
            EXPECT_TRUE(skeleton->AddEmptyJoint(String(j)));
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreatePersistantResource(Resource::kTypeMesh, String(name)));
        EXPECT_TRUE(GFXMeshGenerator::GetInstance()->GenerateBox(mesh->CreateSubset(), Vector3(1, 1, 1), Vector3()));
        mesh->SetSkeleton(skeleton);
        skeletons.push_back(skeleton);
        meshes.push_back(mesh);
        instances.emplace_back();
        instances.back().SetMesh(mesh);
        return &instances.back();
    }

    // A clip of translation keys (x of a single key) per named joint.
    static AnimClip* MakeClip(std::initializer_list<std::pair<const char*, float>> channels)
    {
        // The caller gets a reference and must release it; the result is null if the clip cannot
        // be created.
        AnimClip* clip = nullptr;
        if (!AnimClip::Create(clip))
            return nullptr;
        for (const auto& c : channels)
            AddTranslation(clip, c.first, c.second);
        clip->ComputeKeyFrameRange();
        return clip;
    }
    // Can be repeated for the same joint: a missing channel is added, AddTrack refuses a type that
    // is already there, and SetKey replaces the key at frame 0. The curve thus has one key, whose
    // value holds at any cursor. The first call for a joint adds a track, and later ones only
    // change its value.
    static void AddTranslation(AnimClip* clip, const char* joint, float x)
    {
        const u32 id = AnimClip::ComputeChannelID(String(joint));
        if (!clip->GetChannel(id))
            clip->AddChannel(String(joint));
        AnimChannel* channel = clip->GetChannel(id);
        channel->AddTrack(AnimTrack::kTypeTranslation);
        AnimCurve& curve = channel->GetTrack(AnimTrack::kTypeTranslation)->GetCurve();
        curve.SetKeyType(AnimCurve::kKeyTypeVector3);
        curve.SetKey(0, Vector3(x, 0.0f, 0.0f));
    }

    // Every record to kKept, then one joint blend of the controller.
    static void Blend(AC& controller, GFXMeshInstance* instance)
    {
        // The fill makes untouched records recognisable: a joint that reads kKept afterwards was
        // not written by this blend, and a value left from an earlier blend cannot pass for a new
        // one.
        GFXSkinningData* pose = instance->GetSkinningData();
        for (u32 i = 0; i < pose->GetJointCount(); ++i)
            pose->GetJointAt(i).vPoseTranslation = Vector3(kKept, kKept, kKept);
        Transform transform;
        AC::FrameContext ctx;
        ctx.pTransform = &transform;
        ctx.pMeshInstance = instance;
        // A failed ASSERT returns from this helper only; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(controller.RunOneFrame_Joints(0.0f, ctx, true));
    }

    // The posed x of the named joint at its current skeleton index.
    static float PosedX(GFXMeshInstance* instance, const char* joint)
    {
        u8 index = 0;
        GFXSkinningData* pose = instance->GetSkinningData();
        // The index is looked up anew on each call, since adding a joint can shift it. An unknown
        // joint, or an index beyond the pose records, gives -1, which no clip in these tests uses
        // as a key.
        if (!pose->GetSkeleton()->GetJointIndex(String(joint), index) || index >= pose->GetJointCount())
            return -1.0f;
        return pose->GetJointAt(index).vPoseTranslation.x;
    }

    std::vector<GFXSkeleton*> skeletons;
    std::vector<GFXMesh*> meshes;
    // A deque keeps its elements in place when it grows at the end, so a pointer returned by
    // MakeInstance stays valid after the next instance is made. A vector could move them.
    std::deque<GFXMeshInstance> instances;
};

} // namespace

TEST_F(AnimJointBindingTest, TheNextBlendSeesChangedClipsBanksAndSkeletons)
{
    GFXMeshInstance* body = MakeInstance("body", {"Hips", "Head"});
    GFXSkeleton* skeleton = skeletons[0];
    AnimBank* bank = nullptr;
    AnimBank* otherBank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    ASSERT_TRUE(AnimBank::Create(otherBank));
    // The test keeps its own reference to this clip until the end, because later cases edit it
    // through the pointer. The clip for the other bank is released at once and lives on through
    // that bank.
    AnimClip* clip = MakeClip({{"Hips", 4.0f}});
    bank->SetClip(0, clip);
    AnimClip* other = MakeClip({{"Head", 8.0f}});
    otherBank->SetClip(0, other);
    other->Release();

    AC controller(nullptr);
    controller.SetAnimBank(bank);
    controller.SetFlags(AC::kFlagAlwaysEvaluateJoints);

    // A joint name whose key sorts before both joints: adding it moves
    // every joint up by one index.
    String first;
    const u32 lowest = std::min(skeleton->GetJointKeyAt(0), skeleton->GetJointKeyAt(1));
    for (u32 n = 0; first.IsEmpty(); ++n)
    {
        const String name(("Spine" + std::to_string(n)).c_str());
        if (GFXSkeleton::ComputeJointKey(name) < lowest)
            first = name;
    }
    // Shares the joint Head with the body but belongs to another skeleton, so a table filled for
    // one must not be used for the other.
    GFXMeshInstance* hand = MakeInstance("hand", {"Head", "Neck"});

    struct Case
    {
        const char* change;
        std::function<void()> apply;
        float hips, head;
    };
    // Applied in turn; each one after a blend has filled the tables.
    const Case cases[] = {
        {"nothing", [] {}, 4.0f, kKept},
        {"a channel added (no tracks: the bind pose)", [&] { clip->AddChannel(String("Head")); }, 4.0f, 0.0f},
        {"a track added", [&] { AddTranslation(clip, "Head", 7.0f); }, 4.0f, 7.0f},
        {"keys changed in place", [&] { AddTranslation(clip, "Head", 6.5f); }, 4.0f, 6.5f},
        {"tracks removed",
         [&] { clip->GetChannel(AnimClip::ComputeChannelID(String("Hips")))->RemoveAllTracks(); }, 0.0f, 6.5f},
        {"a channel renamed",
         [&] {
             for (u32 i = 0; i < clip->GetChannelCount(); ++i)
                 if (clip->GetChannelIDAt(i) == AnimClip::ComputeChannelID(String("Head")))
                 {
                     ASSERT_TRUE(clip->ChangeChannelNameAt(i, String("Tail")));
                 }
         },
         0.0f, kKept},
        {"the clip read again",
         [&] {
             // LoadBody refills the same clip object and drops the former channels, Tail among
             // them. The clip's address and its slot in the bank do not change, so neither can
             // reveal that the contents did.
             AnimClip* written = MakeClip({{"Hips", 5.0f}, {"Head", 6.0f}});
             File file;
             ASSERT_TRUE(file.OpenForSave("/dev/null", true, 0));
             written->SaveBody(file);
             written->Release();
             file.SetCursor(0);
             ASSERT_TRUE(clip->LoadBody(file, AnimClip::kFileVersion));
         },
         5.0f, 6.0f},
        {"the bank's clip replaced",
         [&] {
             // The replacement has no Head channel, so Head falls back to kKept. The old clip
             // leaves the slot but is still held by the test.
             AnimClip* replacement = MakeClip({{"Hips", 3.0f}});
             bank->SetClip(0, replacement);
             replacement->Release();
         },
         3.0f, kKept},
        {"another bank", [&] { controller.SetAnimBank(otherBank); }, kKept, 8.0f},
        {"a joint added to the skeleton", [&] { ASSERT_TRUE(skeleton->AddEmptyJoint(first)); }, kKept, 8.0f},
        {"another skeleton posed in between", [&] { Blend(controller, hand); }, kKept, 8.0f},
    };
    for (const Case& c : cases)
    {
        // The change comes between two blends of the same controller, so this blend meets whatever
        // the previous one left in the tables. The first case changes nothing and fills them.
        c.apply();
        Blend(controller, body);
        // Joints past the records made for the first skeleton read -1.
        const auto expect = [&](const char* joint, float x) {
            u8 index = 0;
            ASSERT_TRUE(skeleton->GetJointIndex(String(joint), index));
            // The pose still has two records after the third joint is added. The new joint takes
            // index 0 and pushes Hips and Head to 1 and 2, so the one at 1 must show its value and
            // the one at 2 reads -1.
            EXPECT_EQ(PosedX(body, joint), index < 2 ? x : -1.0f) << c.change << ": " << joint;
        };
        expect("Hips", c.hips);
        expect("Head", c.head);
        // True only once the extra joint exists. No clip has a channel for it, so its record must
        // stay untouched.
        if (skeleton->GetJointCount() > 2)
            expect(first.CStr(), kKept);
    }
    // The hand was posed once, in the last case, and the body's blend after it must not have
    // touched its records. Head comes from the other bank's clip, and Neck has no channel.
    EXPECT_EQ(PosedX(hand, "Head"), 8.0f);
    EXPECT_EQ(PosedX(hand, "Neck"), kKept);

    clip->Release();
    bank->Release();
    otherBank->Release();
}

// Random curves on three layers, some joints missing from some clips, the
// pose compared bit for bit with the blend of the curves each frame's
// lookups by joint key give.
TEST_F(AnimJointBindingTest, PosesAreTheBlendOfTheCurvesLookedUp)
{
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    GFXMeshInstance* instance = MakeInstance("rig", {"a", "b", "c", "d", "e", "f"});
    const GFXSkeleton* skeleton = skeletons[0];
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    AnimBank* bank = nullptr;
    ASSERT_TRUE(AnimBank::Create(bank));
    for (u32 c = 0; c < 3; ++c)
    {
        AnimClip* clip = nullptr;
        ASSERT_TRUE(AnimClip::Create(clip));
        for (u32 j = 0; j < 6; ++j)
        {
            // Leaves out d in the first clip, c in the second, and b and f in the third, so that
            // tables of different clips have gaps at different joints.
            if ((j + c) % 4 == 3)
                continue; // joint not in this clip
            clip->AddChannel(String(names[j]));
            AnimChannel* ch = clip->GetChannel(AnimClip::ComputeChannelID(String(names[j])));
            ch->AddTrack(AnimTrack::kTypeTranslation);
            ch->AddTrack(AnimTrack::kTypeRotation);
            // Only b, d and f get a scale track; for the others the scale has to come from the
            // bind pose.
            if (j % 2)
                ch->AddTrack(AnimTrack::kTypeScale);
            // Relies on the three track types being consecutive numbers, with rotation between
            // translation and scale.
            for (u32 type = AnimTrack::kTypeTranslation; type <= AnimTrack::kTypeScale; ++type)
            {
                AnimTrack* track = ch->GetTrack(type);
                if (!track)
                    continue;
                AnimCurve& curve = track->GetCurve();
                const bool rotation = type == AnimTrack::kTypeRotation;
                curve.SetKeyType(rotation ? AnimCurve::kKeyTypeQuaternion : AnimCurve::kKeyTypeVector3);
                for (u32 k = 0; k < 7; ++k)
                {
                    if (rotation)
                    {
                        // Left without normalising. Both sides of the comparison evaluate the same
                        // curve, so the length of the keys does not matter.
                        Quaternion q(d(rng), d(rng), d(rng), d(rng));
                        // Shifts the keys by clip: frames 0 to 18, 1 to 19 and 2 to 20, so that
                        // equal cursors would still fall at different fractions.
                        curve.AddKey(k * 3 + c, q);
                    }
                    else
                        curve.AddKey(k * 3 + c, Vector3(d(rng), d(rng), d(rng)));
                }
            }
        }
        clip->ComputeKeyFrameRange();
        bank->SetClip(c, clip);
        clip->Release();
    }
    AC controller(nullptr);
    controller.SetAnimBank(bank);
    controller.SetFlags(AC::kFlagAlwaysEvaluateJoints);
    const float levels[3] = {1.0f, 0.35f, 0.8f};
    for (u8 l = 0; l < 3; ++l)
    {
        controller.ChangeClip(l, l);
        controller.ChangePlaybackLevel(l, levels[l]);
        // Layers 0 and 2 skip a joint their clip has no channel for. Layer 1 does not, and
        // supplies the bind pose at its weight instead.
        controller.ChangePlaybackIgnoreNotAnimatedChannels(l, l != 1);
    }
    controller.ChangeSkeletonScale(2, 1.5f);

    GFXSkinningData* pose = instance->GetSkinningData();
    for (int frame = 0; frame < 12; ++frame)
    {
        // The range is -4 to 20, which reaches before the first key of all three clips and past
        // the last key of the first two.
        const float cursors[3] = {d(rng) * 12.0f + 8.0f, d(rng) * 12.0f + 8.0f, d(rng) * 12.0f + 8.0f};
        for (u8 l = 0; l < 3; ++l)
            controller.SetPlaybackCursor(l, cursors[l]);
        Blend(controller, instance);
        for (u32 i = 0; i < skeleton->GetJointCount(); ++i)
        {
            const GFXSkeleton::Joint& bind = skeleton->GetJointAt(i);
            // Layers that contribute are packed at the front in layer order, with n as their
            // count. The order must match the controller's, since adding floats in another order
            // can round differently.
            AC::JointTBlendKey tk[3], sk[3];
            AC::JointRBlendKey rk[3];
            u32 n = 0;
            for (u32 l = 0; l < 3; ++l)
            {
                // Looks the channel up afresh by joint key, without any table, which makes this
                // the reference for what the controller read from its own.
                const AnimChannel* ch = bank->GetClip(l)->GetChannel(skeleton->GetJointKeyAt(i));
                if (!ch && l != 1)
                    continue;
                Vector3 t = bind.vTranslation, s = bind.vScale;
                Quaternion r = bind.qRotation;
                if (ch)
                {
                    // The skeleton scale of layer 2 applies to a translation read from a curve and
                    // not to the bind translation, which is why it depends on Evaluate returning
                    // true. When Evaluate fails, t keeps the bind value.
                    if (ch->GetTrack(AnimTrack::kTypeTranslation)->GetCurve().Evaluate(cursors[l], t) && l == 2)
                        t = t * 1.5f;
                    ch->GetTrack(AnimTrack::kTypeRotation)->GetCurve().Evaluate(cursors[l], r);
                    if (const AnimTrack* st = ch->GetTrack(AnimTrack::kTypeScale))
                        st->GetCurve().Evaluate(cursors[l], s);
                }
                tk[n] = {levels[l], t};
                sk[n] = {levels[l], s};
                rk[n].fWeight = levels[l];
                rk[n++].qValue = r;
            }
            // Layer 1 contributes to every joint, so n is at least 1. Joint b, for example, gets
            // layers 0 and 1 and is skipped by layer 2, which gives n = 2.
            ASSERT_GT(n, 0u);
            const GFXSkinningData::Joint& j = pose->GetJointAt(i);
            // The expected values go through the controller's own blend functions, so the test
            // checks which curves, weights and scales feed the blend and not the blend formula
            // itself.
            const Vector3 t = AC::ComputeFinalTranslation(n, tk);
            const Quaternion r = AC::ComputeFinalRotation(n, rk);
            const Vector3 s = AC::ComputeFinalScale(n, sk);
            // Bytes are compared instead of using a tolerance: the same inputs in the same order
            // must give the same floats, so even a last-bit difference means that something else
            // was read.
            EXPECT_EQ(memcmp(&j.vPoseTranslation, &t, sizeof(t)), 0) << "frame " << frame << " joint " << i;
            EXPECT_EQ(memcmp(&j.qPoseRotation, &r, sizeof(r)), 0) << "frame " << frame << " joint " << i;
            EXPECT_EQ(memcmp(&j.vPoseScale, &s, sizeof(s)), 0) << "frame " << frame << " joint " << i;
        }
    }
    bank->Release();
}
