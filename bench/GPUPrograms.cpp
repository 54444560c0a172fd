// GPU programs: generating, translating, compiling and linking every generic
// pair the GLES2 device reaches, through the device against the raw GL calls
// on the same texts; and a cached program found again, against the same
// three std::unordered_map lookups. Runs headless on Mesa (EGL surfaceless); run
// with MESA_SHADER_CACHE_DISABLE=true so that repeated texts are compiled
// again.
#include "../tests/EngineCore/LowLevel/Graphics/GFXDevice/ReachablePrograms.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "Platform/GLES2Context.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// A device over a headless context, with the capabilities the program
// generators read set as the GLES2 back end sets them on Mesa.
struct Setup
{
    GLES2Context* pContext = nullptr;
    GFXDevice oDevice;
    GFXDeviceContext oContext;
    std::vector<std::pair<u32, u32>> aPairs;
    std::set<u32> aVertexKeys, aFragmentKeys;

    Setup()
    {
        pContext = GLES2Context::CreateHeadless();
        if (!pContext || !pContext->Init(16, 16))
            return;
        oDevice.eDriver = GFXDevice::kDriverOpenGLES2;
        GFXDevice::Capabilities& caps = oDevice.oCaps;
        caps.bSupportsVertexPrograms = caps.bSupportsFragmentPrograms = caps.bLinkedPrograms = true;
        caps.iTextureUnits = 8;
        GLint vectors = 0;
        glGetIntegerv(GL_MAX_VERTEX_UNIFORM_VECTORS, &vectors);
        caps.iMaxVertexUniformVectors2 = (u32)vectors;
        GFXDeviceContext::eDeviceDriver = GFXDevice::kDriverOpenGLES2;
        oContext.pDevice = &oDevice;
        GFXDeviceContext::SetCurrent(&oContext);

        std::set<std::pair<u32, u32>> unique;
        for (const QovPrograms::Pass& pass : QovPrograms::ReachablePasses())
        {
            GFXDevice::VPUConfig v;
            GFXDevice::FPUConfig f;
            pass.Configure(v, f);
            unique.insert({oDevice.GetGenericVertexProgramID(v), oDevice.GetGenericFragmentProgramID(f)});
        }
        aPairs.assign(unique.begin(), unique.end());
        for (const auto& p : aPairs)
        {
            aVertexKeys.insert(p.first);
            aFragmentKeys.insert(p.second);
        }
        // One untimed round first: the GL and compiler start-up costs then
        // fall on neither side of the comparison.
        for (const auto& p : aPairs)
            oDevice.SetupGenericLinkedProgram(p.first, p.second);
        oDevice.ReloadShaders();
    }
    ~Setup()
    {
        oDevice.ReloadShaders();
        GFXDeviceContext::SetCurrent(nullptr);
        if (pContext)
            GLES2Context::Close(pContext);
    }
    bool Ok() const { return pContext != nullptr && !aPairs.empty(); }
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

// Generation and translation alone, per program text.
void GenerateAndTranslate(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.Ok())
        return state.SkipWithError("no headless GL context");
    size_t bytes = 0;
    for (auto _ : state)
    {
        for (u32 k : s.aVertexKeys)
            bytes += std::strlen(s.oDevice.TranslateProgramString_ARB_to_GLSL(
                s.oDevice.GenGenericVertexProgramString_ARBVP(k, nullptr, true)));
        for (u32 k : s.aFragmentKeys)
            bytes += std::strlen(s.oDevice.TranslateProgramString_ARB_to_GLSL(
                s.oDevice.GenGenericFragmentProgramString_ARBFP(k, true)));
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * (int64_t)(s.aVertexKeys.size() + s.aFragmentKeys.size()));
}
BENCHMARK(GenerateAndTranslate)->Unit(benchmark::kMicrosecond);

// Every reachable pair built through the device (generate, translate,
// compile, link, 121 location look-ups, cache), per linked program.
void BuildEveryPairThroughTheDevice(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.Ok())
        return state.SkipWithError("no headless GL context");
    for (auto _ : state)
    {
        for (const auto& p : s.aPairs)
            if (!s.oDevice.SetupGenericLinkedProgram(p.first, p.second))
                return state.SkipWithError("a program failed to build");
        glFinish();
        state.PauseTiming();
        s.oDevice.ReloadShaders();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)s.aPairs.size());
    state.counters["programs"] = (double)s.aPairs.size();
}
BENCHMARK(BuildEveryPairThroughTheDevice)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same GLSL texts compiled and linked with the raw GL calls (statuses
// read, so that the work is done when the loop ends).
void BuildEveryPairWithRawGL(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.Ok())
        return state.SkipWithError("no headless GL context");
    std::unordered_map<u32, std::string> vertexText, fragmentText;
    for (u32 k : s.aVertexKeys)
        vertexText[k] = s.oDevice.TranslateProgramString_ARB_to_GLSL(
            s.oDevice.GenGenericVertexProgramString_ARBVP(k, nullptr, true));
    for (u32 k : s.aFragmentKeys)
        fragmentText[k] =
            s.oDevice.TranslateProgramString_ARB_to_GLSL(s.oDevice.GenGenericFragmentProgramString_ARBFP(k, true));
    auto compile = [](GLenum kind, const std::string& text) {
        const GLuint shader = glCreateShader(kind);
        const char* source = text.c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0; // the status waits for the compile, as the device's does
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        return ok ? shader : 0;
    };
    for (auto _ : state)
    {
        std::unordered_map<u32, GLuint> vs, fs;
        std::vector<GLuint> programs;
        for (const auto& p : s.aPairs)
        {
            if (!vs.count(p.first))
                vs[p.first] = compile(GL_VERTEX_SHADER, vertexText[p.first]);
            if (!fs.count(p.second))
                fs[p.second] = compile(GL_FRAGMENT_SHADER, fragmentText[p.second]);
            const GLuint program = glCreateProgram();
            glAttachShader(program, vs[p.first]);
            glAttachShader(program, fs[p.second]);
            glLinkProgram(program);
            GLint ok = 0;
            glGetProgramiv(program, GL_LINK_STATUS, &ok);
            if (!ok)
                return state.SkipWithError("a program failed to link");
            programs.push_back(program);
        }
        glFinish();
        state.PauseTiming();
        for (GLuint program : programs)
            glDeleteProgram(program);
        for (const auto& v : vs)
            glDeleteShader(v.second);
        for (const auto& f : fs)
            glDeleteShader(f.second);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)s.aPairs.size());
}
BENCHMARK(BuildEveryPairWithRawGL)->Unit(benchmark::kMillisecond)->Iterations(2);

// A draw finding its cached pair and making it current, per lookup.
void CachedPairFoundByTheDevice(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.Ok())
        return state.SkipWithError("no headless GL context");
    for (const auto& p : s.aPairs)
        s.oDevice.SetupGenericLinkedProgram(p.first, p.second);
    for (auto _ : state)
        for (const auto& p : s.aPairs)
            benchmark::DoNotOptimize(s.oDevice.SetupGenericLinkedProgram(p.first, p.second));
    state.SetItemsProcessed(state.iterations() * (int64_t)s.aPairs.size());
}
BENCHMARK(CachedPairFoundByTheDevice);

// The same three lookups the device makes (vertex program, fragment program,
// linked pair) in standard hash maps, each result written where a draw would
// read it, as the device writes the context.
void CachedPairFoundInUnorderedMap(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.Ok())
        return state.SkipWithError("no headless GL context");
    struct Linked
    {
        u32 program;
        const i32* locations;
    };
    std::unordered_map<u32, i32> vertex, fragment;
    std::unordered_map<u64, Linked> linked;
    static const i32 kLocations[4] = {};
    u32 id = 1;
    for (const auto& p : s.aPairs)
    {
        vertex[p.first] = (i32)id;
        fragment[p.second] = (i32)id;
        linked[(u64)p.first | (u64)p.second << 32] = {id++, kLocations};
    }
    struct Current
    {
        u32 vertexShader, fragmentShader, program;
        const i32* locations;
    } current = {};
    for (auto _ : state)
        for (const auto& p : s.aPairs)
        {
            auto v = vertex.find(p.first);
            if (v == vertex.end())
                return state.SkipWithError("missing vertex program");
            current.vertexShader = (u32)v->second;
            auto f = fragment.find(p.second);
            if (f == fragment.end())
                return state.SkipWithError("missing fragment program");
            current.fragmentShader = (u32)f->second;
            auto l = linked.find((u64)p.first | (u64)p.second << 32);
            if (l == linked.end())
                return state.SkipWithError("missing linked program");
            current.program = l->second.program;
            current.locations = l->second.locations;
            benchmark::DoNotOptimize(current);
        }
    state.SetItemsProcessed(state.iterations() * (int64_t)s.aPairs.size());
}
BENCHMARK(CachedPairFoundInUnorderedMap);

} // namespace
