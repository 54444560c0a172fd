// One frame of joint animation: 100 skinned objects of 64 joints (a tree,
// each joint's parent an earlier one), each blending two layers of a clip
// with translation and rotation keys on every joint. The controller's joint
// step (bisection on each curve, slerp, weighted blend, writing the pose,
// then the pose's update: object-space values down the tree, skinning
// matrices, the joints' box) against the same bisection, Eigen's slerp and
// the same pose update with Eigen in a plain loop. The pose update is also
// timed alone on both sides, and the plain loop without it.
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u32 kObjects = 100;
const u32 kJoints = 64;
const u32 kKeys = 30;

struct AnimScene
{
    GFXSkeleton* skeleton = nullptr;
    GFXMesh* mesh = nullptr;
    AnimBank* bank = nullptr;
    std::vector<std::unique_ptr<GFXMeshInstance>> instances;
    std::vector<std::unique_ptr<AnimController>> controllers;
    Transform transform;
    // The plain loop's copy of the same keys: per clip, per joint.
    struct Track
    {
        std::vector<u32> frames;
        std::vector<u32> rotationFrames;
        std::vector<Eigen::Vector3f> t;
        std::vector<Eigen::Quaternionf> r;
    };
    std::vector<Track> tracks[2];
    // The plain loop's copy of the skeleton: parent index (-1 for the
    // root), orientation, bind-pose absolute translation and rotation.
    std::vector<int> parents;
    std::vector<Eigen::Quaternionf> orientations;
    std::vector<Eigen::Vector3f> bindTranslations;
    std::vector<Eigen::Quaternionf> bindRotations;

    AnimScene()
    {
        GFXSkeleton::Create(skeleton);
        char name[32];
        for (u32 j = 0; j < kJoints; ++j)
        {
            std::snprintf(name, sizeof(name), "joint%u", j);
            skeleton->AddEmptyJoint(String(name));
        }
        // A tree in index order (index order is key order, not insertion
        // order): joint j hangs from (j - 1) / 2, a small offset away.
        for (u32 j = 0; j < kJoints; ++j)
        {
            GFXSkeleton::Joint& joint = skeleton->GetJointAt(j);
            joint.iParentKey = j ? skeleton->GetJointKeyAt((j - 1) / 2) : GFXSkeleton::kNoParent;
            joint.vTranslation = Vector3(0.1f, 0.2f, 0.0f);
        }
        skeleton->ComputeAbsoluteValues();
        for (u32 j = 0; j < kJoints; ++j)
        {
            const GFXSkeleton::Joint& joint = skeleton->GetJointAt(j);
            const Quaternion& o = joint.qOrientation;
            const Quaternion& a = joint.qAbsoluteRotation;
            const Vector3& t = joint.vAbsoluteTranslation;
            parents.push_back(j ? (int)(j - 1) / 2 : -1);
            orientations.push_back(Eigen::Quaternionf(o.w, o.x, o.y, o.z));
            bindRotations.push_back(Eigen::Quaternionf(a.w, a.x, a.y, a.z));
            bindTranslations.push_back(Eigen::Vector3f(t.x, t.y, t.z));
        }
        GFXMesh::Create(mesh);
        mesh->SetSkeleton(skeleton);
        AnimBank::Create(bank);
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (u32 c = 0; c < 2; ++c)
        {
            AnimClip* clip = nullptr;
            AnimClip::Create(clip);
            tracks[c].resize(kJoints);
            for (u32 j = 0; j < kJoints; ++j)
            {
                const u32 key = skeleton->GetJointKeyAt(j);
                clip->AddChannel(key, String());
                AnimChannel* ch = clip->GetChannel(key);
                ch->AddTrack(AnimTrack::kTypeTranslation);
                ch->AddTrack(AnimTrack::kTypeRotation);
                AnimCurve& t = ch->GetTrack(AnimTrack::kTypeTranslation)->GetCurve();
                AnimCurve& r = ch->GetTrack(AnimTrack::kTypeRotation)->GetCurve();
                t.SetKeyType(AnimCurve::kKeyTypeVector3);
                r.SetKeyType(AnimCurve::kKeyTypeQuaternion);
                for (u32 k = 0; k < kKeys; ++k)
                {
                    const Vector3 v(d(rng), d(rng), d(rng));
                    Quaternion q(d(rng), d(rng), d(rng), d(rng));
                    q.Normalize();
                    t.AddKey(k * 4, v);
                    r.AddKey(k * 4, q);
                    tracks[c][j].frames.push_back(k * 4);
                    tracks[c][j].rotationFrames.push_back(k * 4);
                    tracks[c][j].t.push_back(Eigen::Vector3f(v.x, v.y, v.z));
                    tracks[c][j].r.push_back(Eigen::Quaternionf(q.w, q.x, q.y, q.z));
                }
            }
            clip->ComputeKeyFrameRange();
            bank->SetClip(c, clip);
            clip->Release();
        }
        for (u32 o = 0; o < kObjects; ++o)
        {
            instances.emplace_back(new GFXMeshInstance());
            instances.back()->SetMesh(mesh);
            controllers.emplace_back(new AnimController(nullptr));
            AnimController& ctl = *controllers.back();
            ctl.SetAnimBank(bank);
            ctl.SetFlags(AnimController::kFlagAlwaysEvaluateJoints);
            ctl.ChangeClip(1, 1);
            ctl.ChangePlaybackLevel(1, 0.5f);
            ctl.SetPlaybackCursor(0, 1.3f + o);
            ctl.SetPlaybackCursor(1, 7.7f + o);
        }
    }
};

AnimScene& TheScene()
{
    static AnimScene scene;
    return scene;
}

// The bracketing keys by the same halving search the curves use.
void Bracket(const std::vector<u32>& frames, float x, u32& lo, u32& hi, float& u)
{
    const u32 n = (u32)frames.size();
    if (x >= (float)frames[n - 1])
    {
        lo = hi = n - 1;
        u = 0.0f;
        return;
    }
    if (x <= (float)frames[0])
    {
        lo = hi = 0;
        u = 0.0f;
        return;
    }
    lo = 0;
    hi = n;
    while (hi != lo + 1)
    {
        const u32 mid = (lo + hi) / 2;
        if (x >= (float)frames[mid])
            lo = mid;
        else
            hi = mid;
    }
    u = (x - frames[lo]) / (float)(frames[hi] - frames[lo]);
}

void ControllerJoints(benchmark::State& state)
{
    AnimScene& s = TheScene();
    AnimController::FrameContext ctx;
    ctx.pTransform = &s.transform;
    for (auto _ : state)
        for (u32 o = 0; o < kObjects; ++o)
        {
            ctx.pMeshInstance = s.instances[o].get();
            s.controllers[o]->RunOneFrame_Joints(0.0f, ctx, true);
        }
}

// The pose's own update (matrices from the written pose) alone, for the
// share of ControllerJoints that is not animation.
void PoseUpdateOnly(benchmark::State& state)
{
    AnimScene& s = TheScene();
    for (auto _ : state)
        for (u32 o = 0; o < kObjects; ++o)
        {
            GFXSkinningData* data = s.instances[o]->GetSkinningData();
            data->Lock(GFXSkinningData::kLockWrite);
            data->Unlock();
        }
}

// The plain loop's pose update, the work the skinning data does when the
// controller unlocks it: each joint's rotation composed with its
// orientation, then with its parent's, its translation carried by the
// parent's rotation and scale, the skinning matrix (rotation against the
// bind pose, scale, translation back from the bind position) and the box
// of the joint positions.
struct PlainPose
{
    std::vector<Eigen::Vector3f> t;
    std::vector<Eigen::Quaternionf> r;
    std::vector<Eigen::Vector3f> s;
    std::vector<Eigen::Matrix4f, Eigen::aligned_allocator<Eigen::Matrix4f>> m;
    Eigen::AlignedBox3f box;
    PlainPose() : t(kJoints), r(kJoints), s(kJoints), m(kJoints) {}
};

void PlainPoseUpdate(const AnimScene& scene, const Eigen::Vector3f* poseT, const Eigen::Quaternionf* poseR,
                     PlainPose& out)
{
    out.box.setEmpty();
    for (u32 j = 0; j < kJoints; ++j)
    {
        Eigen::Quaternionf r = scene.orientations[j] * poseR[j];
        Eigen::Vector3f t = poseT[j];
        const Eigen::Vector3f s = Eigen::Vector3f::Ones();
        const int p = scene.parents[j];
        if (p >= 0)
        {
            r = out.r[p] * r;
            t = out.t[p] + out.r[p].conjugate() * out.s[p].cwiseProduct(t);
        }
        out.t[j] = t;
        out.r[j] = r;
        out.s[j] = s;
        const Eigen::Quaternionf skin = r * scene.bindRotations[j].conjugate();
        const Eigen::Matrix3f rs = skin.toRotationMatrix() * s.asDiagonal();
        Eigen::Matrix4f& m = out.m[j];
        m.setIdentity();
        m.topLeftCorner<3, 3>() = rs;
        m.topRightCorner<3, 1>() = t - rs * scene.bindTranslations[j];
        out.box.extend(t);
    }
}

// The blend of the two layers of every joint of every object, by the same
// halving search and Eigen's slerp; with posed, each object's pose is then
// updated as the skinning data does.
void PlainLoop(benchmark::State& state, bool posed)
{
    AnimScene& s = TheScene();
    std::vector<Eigen::Vector3f> outT(kObjects * kJoints);
    std::vector<Eigen::Quaternionf> outR(kObjects * kJoints);
    std::vector<PlainPose> poses(kObjects);
    for (auto _ : state)
    {
        for (u32 o = 0; o < kObjects; ++o)
        {
            const float cursors[2] = {1.3f + o, 7.7f + o};
            const float levels[2] = {1.0f, 0.5f};
            const float w1 = levels[1] / (levels[0] + levels[1]);
            for (u32 j = 0; j < kJoints; ++j)
            {
                Eigen::Vector3f t[2];
                Eigen::Quaternionf r[2];
                for (u32 c = 0; c < 2; ++c)
                {
                    const AnimScene::Track& tr = s.tracks[c][j];
                    // Translation and rotation are separate curves: each
                    // is searched on its own, as the controller does.
                    u32 lo, hi;
                    float u;
                    Bracket(tr.frames, cursors[c], lo, hi, u);
                    t[c] = tr.t[lo] + (tr.t[hi] - tr.t[lo]) * u;
                    Bracket(tr.rotationFrames, cursors[c], lo, hi, u);
                    r[c] = tr.r[lo].slerp(u, tr.r[hi]);
                }
                outT[o * kJoints + j] = t[0] * (1.0f - w1) + t[1] * w1;
                outR[o * kJoints + j] = r[0].slerp(w1, r[1]);
            }
            if (posed)
                PlainPoseUpdate(s, &outT[o * kJoints], &outR[o * kJoints], poses[o]);
        }
        benchmark::DoNotOptimize(outT.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::DoNotOptimize(poses.data());
    }
}

void PlainLoopEigen(benchmark::State& state)
{
    PlainLoop(state, false);
}

void PlainLoopEigenPosed(benchmark::State& state)
{
    PlainLoop(state, true);
}

// The plain pose update alone, beside PoseUpdateOnly.
void PlainPoseUpdateOnly(benchmark::State& state)
{
    AnimScene& s = TheScene();
    std::vector<Eigen::Vector3f> t(kJoints, Eigen::Vector3f(0.1f, 0.2f, 0.0f));
    std::vector<Eigen::Quaternionf> r(kJoints, Eigen::Quaternionf::Identity());
    std::vector<PlainPose> poses(kObjects);
    for (auto _ : state)
    {
        for (u32 o = 0; o < kObjects; ++o)
            PlainPoseUpdate(s, t.data(), r.data(), poses[o]);
        benchmark::DoNotOptimize(poses.data());
    }
}

} // namespace

BENCHMARK(ControllerJoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(PoseUpdateOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLoopEigen)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLoopEigenPosed)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainPoseUpdateOnly)->Unit(benchmark::kMicrosecond);
