// The scene frame step over 10,000 and 100,000 plain objects (no blocks, no
// controllers), with and without an active camera, and with every object
// activated by its distance to the camera (most of them out of range, or
// all of them within it, so every object is active). Reported per object and
// frame: the figure should not grow with the object count.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <benchmark/benchmark.h>

using namespace Halvane::EngineCore;

namespace {

enum Setup
{
    kNoCamera = 0,
    kCamera = 1,
    kCameraDistanceActivation = 2,
    kCameraDistanceActivationAllActive = 3
};

void SceneFrame(benchmark::State& state)
{
    Kernel* kernel = Kernel::GetInstance();
    if (!kernel->Init(Kernel::kModePlayer))
    {
        state.SkipWithError("kernel did not start");
        return;
    }
    Scene* scene = kernel->GetSceneFactory()->GetScene(String("Bench"));
    const int setup = (int)state.range(0);
    const u32 objects = (u32)state.range(1);
    for (u32 i = 0; i < objects; ++i)
    {
        Object* o = scene->CreateObject((u32)Object::kTypeDummy);
        o->GetTransform().SetTranslation(Vector3((float)(i % 100) * 2.0f, 0.0f, (float)(i / 100) * 2.0f),
                                         Transform::kParentSpace);
        o->Update(false);
        if (setup >= kCameraDistanceActivation)
            o->AddFlags(Object::kFlagDistanceActivation);
        if (setup == kCameraDistanceActivationAllActive)
            o->SetActivationDistance(1.0e6f);
    }
    if (setup != kNoCamera)
        scene->SetActiveCamera(scene->CreateObject((u32)Object::kTypeCamera));

    for (auto _ : state)
        scene->RunOneFrame(1.0f / 60.0f);

    // Seconds per object and frame (printed with an SI prefix: 5n is 5 ns).
    state.counters["per_object"] = benchmark::Counter(
        (double)objects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    scene->Release();
    kernel->Shutdown();
}

} // namespace

BENCHMARK(SceneFrame)
    ->ArgsProduct(
        {{kNoCamera, kCamera, kCameraDistanceActivation, kCameraDistanceActivationAllActive}, {10000, 100000}})
    ->Unit(benchmark::kMicrosecond);
