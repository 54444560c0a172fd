// Particle updates: one synchronous step of an emitter holding 10,000
// particles (its work half copied, aged, moved, pulled by gravity and
// friction, coloured and sized by stage, spun, then published) against a
// plain loop doing the same arithmetic on the same records.
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u16 kCount = 10000;
const f32 kStep = 1.0f / 60.0f;

// A full store that neither emits nor loses particles during the run.
GFXParticleSystem* MakeSystem()
{
    GFXParticleSystem* s = nullptr;
    GFXParticleSystem::Create(s);
    s->SetParticleMaxCount(kCount).SetParticleInitialyAlive(1.0f).SetParticleGenerationRate(0.0f);
    s->SetParticleLifeTime(1.0f).SetParticleLifeTimeRandom(0.0f).SetParticleGravity(0.5f);
    s->SetParticleFriction(0.2f).SetParticleRotationSpeed(0.5f).SetSystemUseSynchronousUpdate(true);
    return s;
}

void ParticleInstanceUpdate(benchmark::State& state)
{
    Math::SetRandomSeed(7);
    GFXParticleSystem* system = MakeSystem();
    GFXParticleSystemInstance instance;
    instance.SetParticleSystem(system);
    instance.RunOneFrame(0.0f, nullptr);
    for (auto _ : state)
    {
        // Ageing by 0 keeps every particle alive; the arithmetic is the same.
        instance.SetLifeTimeFactor(1e30f);
        instance.RunOneFrame(kStep, nullptr);
        benchmark::DoNotOptimize(instance.GetParticles());
    }
    state.SetItemsProcessed(state.iterations() * instance.GetParticleCount());
    instance.SetParticleSystem(nullptr);
    system->Release();
}

void PlainLoopUpdate(benchmark::State& state)
{
    Math::SetRandomSeed(7);
    GFXParticleSystem* system = MakeSystem();
    GFXParticleSystemInstance source;
    source.SetParticleSystem(system);
    source.RunOneFrame(0.0f, nullptr);
    const GFXParticleSystem::Params& d = system->GetParams();
    std::vector<GFXParticle> live(source.GetParticles(), source.GetParticles() + source.GetParticleCount());
    std::vector<GFXParticle> work(live.size());
    const f32 friction = std::fmax(-1.0f, std::fmin(1.0f, (f32)d.iFriction / 127.0f * kStep * 16.0f));
    const f32 ageStep = 8.0f * kStep / 1e30f;
    const u16 spinRate = (u16)((f32)d.iRotationSpeed / 255.0f * 65535.0f);
    for (auto _ : state)
    {
        std::memcpy((void*)work.data(), live.data(), live.size() * sizeof(GFXParticle));
        for (GFXParticle& p : work)
        {
            p.fAge += ageStep;
            p.vPosition += p.vVelocity * kStep;
            if (p.iGravity)
                p.vVelocity.y -= (f32)p.iGravity * kStep / 32.0f;
            p.vVelocity -= p.vVelocity * (p.fAge / (f32)p.iLife) * friction;
            const f32 t1 = (f32)d.iTime1 / 255.0f * p.iLife;
            const f32 g = p.fAge / t1;
            GFXColor c = d.aColors[0];
            c.FadeToColor(d.aColors[1], g);
            p.oColor = c;
            p.fSize = (d.aSizes[0] + g * (d.aSizes[1] - d.aSizes[0])) * d.fScale * (f32)p.iSizeMultiplier / 255.0f;
            i32 delta = (i32)((f32)std::abs(p.iSpin) * spinRate / 127.0f * kStep);
            delta = delta < 1 ? 1 : delta;
            p.iAngle = (u16)((p.iSpin >= 1 ? (u32)p.iAngle + delta : (u32)p.iAngle + 65535u - delta) % 65535u);
        }
        std::memcpy((void*)live.data(), work.data(), live.size() * sizeof(GFXParticle));
        benchmark::DoNotOptimize(live.data());
    }
    state.SetItemsProcessed(state.iterations() * live.size());
    source.SetParticleSystem(nullptr);
    system->Release();
}

} // namespace

BENCHMARK(ParticleInstanceUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLoopUpdate)->Unit(benchmark::kMicrosecond);
