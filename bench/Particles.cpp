// Particle updates: one synchronous step of an emitter holding 10,000
// particles (its work half copied, aged, moved, pulled by gravity and
// friction, coloured and sized by stage, spun, then published) against a
// plain loop doing the same arithmetic on the same records.
// Particle drawing: the same 10,000 particles drawn through the device
// (quads built into its dynamic particle buffer, 682 per call) against raw
// GL building the same quads into one buffer of its own and drawing them
// with one call of the device's program. Runs headless on Mesa.
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "HeadlessDevice.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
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

// The plain loop: every step the engine's update takes for these
// particles (ageing and dying, moving, gravity, friction, colour and size
// by stage, spin), written straight over an array of the records. No scene:
// neither side casts rays or asks for the ground.
struct PlainStep
{
    const GFXParticleSystem::Params& d;
    f32 fUniformScale;
    f32 fLifeTimeFactor;

    void operator()(std::vector<GFXParticle>& particles, size_t& count, f32 elapsed) const
    {
        const f32 friction = std::fmax(-1.0f, std::fmin(1.0f, (f32)d.iFriction / 127.0f * elapsed * 16.0f));
        const f32 ageStep = 8.0f * elapsed / fLifeTimeFactor;
        const u16 spinRate = (u16)((f32)d.iRotationSpeed / 255.0f * 65535.0f);
        const f32 sizeScale = d.fScale * fUniformScale;
        for (size_t i = 0; i < count;)
        {
            GFXParticle& p = particles[i];
            p.fAge += ageStep;
            const f32 life = (f32)p.iLife;
            if (p.fAge >= life)
            {
                p = particles[--count];
                continue;
            }
            p.vPosition += p.vVelocity * elapsed;
            if (p.iGravity)
                p.vVelocity.y -= (f32)p.iGravity * elapsed / 32.0f;
            if (std::fabs(friction) >= 1e-6f)
                p.vVelocity -= p.vVelocity * (p.fAge / life) * friction;
            const f32 t1 = (f32)d.iTime1 / 255.0f * life, t2 = (f32)d.iTime2 / 255.0f * life;
            const int k = p.fAge < t1 ? 0 : (p.fAge < t2 ? 1 : 2);
            const f32 from = k == 0 ? 0.0f : (k == 1 ? t1 : t2), to = k == 0 ? t1 : (k == 1 ? t2 : life);
            const f32 g = (p.fAge - from) / (to - from);
            GFXColor c = d.aColors[k];
            c.FadeToColor(d.aColors[k + 1], g);
            p.oColor = c;
            p.fSize = (d.aSizes[k] + g * (d.aSizes[k + 1] - d.aSizes[k])) *
                      (sizeScale * (f32)p.iSizeMultiplier / 255.0f);
            if (spinRate)
            {
                i32 delta = (i32)((f32)std::abs(p.iSpin) * spinRate / 127.0f * elapsed);
                delta = delta < 1 ? 1 : delta;
                p.iAngle = (u16)((p.iSpin >= 1 ? (u32)p.iAngle + delta : (u32)p.iAngle + 65535u - delta) % 65535u);
            }
            ++i;
        }
    }
};

bool SameRecords(const GFXParticle* a, const GFXParticle* b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const GFXParticle &p = a[i], &q = b[i];
        if (p.fAge != q.fAge || p.vPosition != q.vPosition || p.fSize != q.fSize || p.oColor != q.oColor ||
            p.vVelocity != q.vVelocity || p.iLife != q.iLife || p.iGravity != q.iGravity ||
            p.iSizeMultiplier != q.iSizeMultiplier || p.iAngle != q.iAngle || p.iSpin != q.iSpin)
            return false;
    }
    return true;
}

void PlainLoopUpdate(benchmark::State& state)
{
    Math::SetRandomSeed(7);
    GFXParticleSystem* system = MakeSystem();
    GFXParticleSystemInstance source;
    source.SetParticleSystem(system);
    source.RunOneFrame(0.0f, nullptr);
    const PlainStep step{system->GetParams(), 1.0f, 1e30f};
    std::vector<GFXParticle> live(source.GetParticles(), source.GetParticles() + source.GetParticleCount());
    std::vector<GFXParticle> work(live.size());
    size_t count = live.size();

    // The loop is only a fair measure if it computes what the engine does:
    // one step of each from the same records must agree field by field.
    std::vector<GFXParticle> check = live;
    step(check, count, kStep);
    source.SetLifeTimeFactor(1e30f);
    source.RunOneFrame(kStep, nullptr);
    if (count != source.GetParticleCount() || !SameRecords(check.data(), source.GetParticles(), count))
    {
        state.SkipWithError("the plain loop and the engine disagree");
        source.SetParticleSystem(nullptr);
        system->Release();
        return;
    }

    for (auto _ : state)
    {
        std::memcpy((void*)work.data(), live.data(), count * sizeof(GFXParticle));
        step(work, count, kStep);
        std::memcpy((void*)live.data(), work.data(), count * sizeof(GFXParticle));
        benchmark::DoNotOptimize(live.data());
    }
    state.SetItemsProcessed(state.iterations() * live.size());
    source.SetParticleSystem(nullptr);
    system->Release();
}

// The drawing side: a small target (the figures are the cost of building
// and issuing the quads, not of filling pixels), identity matrices, and
// 10,000 small particles spread over the view.
const u32 kSide = 64;

struct DrawSetup
{
    QovBench::HeadlessDevice oDevice;
    std::vector<GFXParticle> aParticles;
    const char* sError = nullptr;

    DrawSetup()
    {
        sError = oDevice.Open(kSide, kSide);
        if (sError)
            return;
        GFXDevice* device = oDevice.pDevice;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(-0.9f, 0.9f);
        aParticles.resize(kCount);
        for (GFXParticle& p : aParticles)
        {
            p = GFXParticle();
            p.vPosition = Vector3(d(rng), d(rng), 0.0f);
            p.fSize = 0.004f;
            p.oColor = GFXColor(0x80a0c0ffu);
        }
        const Matrix44 identity;
        if (!device->BeginScene(true))
        {
            sError = "the scene did not begin";
            return;
        }
        device->SetProjMatrix(&identity);
        device->SetViewMatrix(&identity, &identity);
        device->SetModelMatrix(&identity, &identity);
        device->SetDepthBufferAcces(false, false);
    }
    ~DrawSetup()
    {
        if (!sError)
            oDevice.pDevice->EndScene();
    }
};

DrawSetup& SharedDraw()
{
    static DrawSetup setup;
    return setup;
}

void DrawDevice(GFXDevice* device, const std::vector<GFXParticle>& particles)
{
    device->DrawParticlesBegin();
    // The device takes as many as its buffer holds per call.
    for (u32 done = 0; done < particles.size(); done += 682)
    {
        const u32 n = (u32)particles.size() - done < 682 ? (u32)particles.size() - done : 682;
        device->DrawParticles(particles.data() + done, n, nullptr, false, false, 1.0f, false, false);
    }
    device->DrawParticlesEnd();
}

void ParticleDrawDevice(benchmark::State& state)
{
    DrawSetup& s = SharedDraw();
    if (s.sError)
    {
        state.SkipWithError(s.sError);
        return;
    }
    for (auto _ : state)
    {
        DrawDevice(s.oDevice.pDevice, s.aParticles);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// One vertex as the device's particle buffer lays it out: position,
// colour bytes, texture coordinates.
struct RawVertex
{
    f32 x, y, z;
    u8 rgba[4];
    f32 u, v;
};

void ParticleDrawRawGL(benchmark::State& state)
{
    DrawSetup& s = SharedDraw();
    if (s.sError)
    {
        state.SkipWithError(s.sError);
        return;
    }
    // One untimed device draw leaves the program, its constants, the white
    // texture and the blend states in place for the raw side.
    DrawDevice(s.oDevice.pDevice, std::vector<GFXParticle>(s.aParticles.begin(), s.aParticles.begin() + 1));
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    const GLint position = glGetAttribLocation((GLuint)program, "aPosition");
    const GLint colour = glGetAttribLocation((GLuint)program, "aColor");
    const GLint uv = glGetAttribLocation((GLuint)program, "aTexCoord0");
    if (!program || position < 0 || colour < 0 || uv < 0)
    {
        state.SkipWithError("the device's particle program was not found");
        return;
    }
    // Texture coordinates are written once, as the device does.
    static const f32 kUV[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 1}};
    static const u8 kOrder[6] = {0, 1, 2, 3, 0, 2};
    std::vector<RawVertex> vertices(kCount * 6);
    for (u32 i = 0; i < vertices.size(); ++i)
    {
        vertices[i].u = kUV[i % 6][0];
        vertices[i].v = kUV[i % 6][1];
    }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(vertices.size() * sizeof(RawVertex)), nullptr, GL_DYNAMIC_DRAW);
    glVertexAttribPointer((GLuint)position, 3, GL_FLOAT, GL_FALSE, sizeof(RawVertex), nullptr);
    glVertexAttribPointer((GLuint)colour, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RawVertex),
                          reinterpret_cast<const void*>(offsetof(RawVertex, rgba)));
    glVertexAttribPointer((GLuint)uv, 2, GL_FLOAT, GL_FALSE, sizeof(RawVertex),
                          reinterpret_cast<const void*>(offsetof(RawVertex, u)));
    for (GLint a : {position, colour, uv})
        glEnableVertexAttribArray((GLuint)a);
    const Vector3 A(1.0f, 0.0f, 0.0f), B(0.0f, 1.0f, 0.0f);
    for (auto _ : state)
    {
        RawVertex* v = vertices.data();
        for (const GFXParticle& p : s.aParticles)
        {
            const f32 sz = p.fSize;
            const Vector3 corners[4] = {p.vPosition + (-A - B) * sz, p.vPosition + (A - B) * sz,
                                        p.vPosition + (A + B) * sz, p.vPosition + (B - A) * sz};
            GFXColor c = p.oColor;
            c.ScaleAF(1.0f);
            for (u32 k = 0; k < 6; ++k, ++v)
            {
                const Vector3& q = corners[kOrder[k]];
                v->x = q.x, v->y = q.y, v->z = q.z;
                v->rgba[0] = c.GetR(), v->rgba[1] = c.GetG(), v->rgba[2] = c.GetB(), v->rgba[3] = c.GetA();
            }
        }
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(vertices.size() * sizeof(RawVertex)), vertices.data());
        glDrawArrays(GL_TRIANGLES, 0, (GLsizei)vertices.size());
        glFinish();
    }
    for (GLint a : {position, colour, uv})
        glDisableVertexAttribArray((GLuint)a);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    GFXDeviceContext::ForgetBindings_GLES2();
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("the raw draw failed");
    state.SetItemsProcessed(state.iterations() * kCount);
}

} // namespace

BENCHMARK(ParticleDrawDevice)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParticleDrawRawGL)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParticleInstanceUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLoopUpdate)->Unit(benchmark::kMicrosecond);
