// The ocean's per-frame update at the default grid (N = 128) in the form the
// GLES2 device gives it (heights, normal texture and vertex normals: three
// inverse FFTs and a few passes over the grid), side by side with the three
// inverse FFTs alone on the same spectrum. The update should cost at most
// about 1.5 times the FFTs.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/IFFTransform.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "Platform/GLES2Context.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u16 kGrid = 128;

// The kernel with its device opened on a small headless context, and a
// scene with an ocean seen by a camera 5 units above the water.
struct OceanScene
{
    GLES2Context* pContext = nullptr;
    Scene* pScene = nullptr;

    const char* Open()
    {
        Kernel* kernel = Kernel::GetInstance();
        if (!kernel->Init(Kernel::kModePlayer))
            return "kernel did not start";
        pContext = GLES2Context::CreateHeadless();
        if (!pContext || !pContext->Init(64, 64))
            return "no headless GLES2 context";
        GFXDevice* device = kernel->GetGFXDevice();
        device->SetResourceFactory(kernel->GetResourceFactory());
        if (!device->Init(0, 0, 64, 64, false, true, 0, false, pContext, false, false))
            return "the device did not start";
        pScene = kernel->GetSceneFactory()->GetScene(String("Bench"));
        if (!pScene || !pScene->CreateOcean(kGrid, 1.0f, 4.0f) || !pScene->GetOcean().pNormalTexture)
            return "the ocean was not made in its programmable form";
        Object* camera = pScene->CreateObject((u32)Object::kTypeCamera);
        camera->GetTransform().SetTranslation(Vector3(0.3f, 5.0f, 0.7f), Transform::kParentSpace);
        camera->Update(false);
        pScene->SetActiveCamera(camera);
        return nullptr;
    }
    ~OceanScene()
    {
        if (pScene)
            pScene->Release();
        Kernel::GetInstance()->Shutdown();
        if (pContext)
            GLES2Context::Close(pContext);
    }
};

void OceanUpdate(benchmark::State& state)
{
    OceanScene ocean;
    if (const char* failed = ocean.Open())
    {
        state.SkipWithError(failed);
        return;
    }
    for (auto _ : state)
        ocean.pScene->UpdateOcean(1.0f / 60.0f);
}

// The same three transforms on the ocean's current spectrum and two slope
// spectra, each with its source set and executed, the heights normalised.
void ThreeInverseFFTs(benchmark::State& state)
{
    OceanScene ocean;
    if (const char* failed = ocean.Open())
    {
        state.SkipWithError(failed);
        return;
    }
    ocean.pScene->UpdateOcean(1.0f / 60.0f);
    const SceneOcean& o = ocean.pScene->GetOcean();
    std::vector<Vector2> heights(o.pCurrentSpectrum, o.pCurrentSpectrum + kGrid * kGrid);
    std::vector<Vector2> slopeX(o.pSlopeSpectrumX, o.pSlopeSpectrumX + kGrid * kGrid);
    std::vector<Vector2> slopeZ(o.pSlopeSpectrumZ, o.pSlopeSpectrumZ + kGrid * kGrid);
    IFFTransform a, b, c;
    a.Initialize(kGrid);
    b.Initialize(kGrid);
    c.Initialize(kGrid);
    for (auto _ : state)
    {
        a.SetSource(heights.data());
        a.Execute();
        a.Normalize(0.0f);
        b.SetSource(slopeX.data());
        b.Execute();
        c.SetSource(slopeZ.data());
        c.Execute();
        benchmark::DoNotOptimize(a.GetData());
        benchmark::DoNotOptimize(c.GetData());
    }
}

} // namespace

BENCHMARK(OceanUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(ThreeInverseFFTs)->Unit(benchmark::kMicrosecond);
