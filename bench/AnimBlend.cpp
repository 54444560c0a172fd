// One frame of joint animation: 100 skinned objects of 64 joints, each
// blending two layers of a clip with translation and rotation keys on every
// joint. The controller's joint step (bisection on each curve, slerp,
// weighted blend, writing the pose; the pose's own matrix update is timed
// apart) against the same bisection and Eigen's slerp in a plain loop.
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

    AnimScene()
    {
        GFXSkeleton::Create(skeleton);
        char name[32];
        for (u32 j = 0; j < kJoints; ++j)
        {
            std::snprintf(name, sizeof(name), "joint%u", j);
            skeleton->AddEmptyJoint(String(name));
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

void PlainLoopEigen(benchmark::State& state)
{
    AnimScene& s = TheScene();
    std::vector<Eigen::Vector3f> outT(kObjects * kJoints);
    std::vector<Eigen::Quaternionf> outR(kObjects * kJoints);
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
        }
        benchmark::DoNotOptimize(outT.data());
        benchmark::DoNotOptimize(outR.data());
    }
}

} // namespace

BENCHMARK(ControllerJoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(PoseUpdateOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLoopEigen)->Unit(benchmark::kMicrosecond);
