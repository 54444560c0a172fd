// The sample game's frame, headless at 800 x 480, over a fixed number of
// frames (the pack made by QovSamplePack, played through the client API as
// the launcher plays it). Each frame is split and reported per frame:
//   update_ms  the game's step (input, AI, scene, sound: Game::RunOneFrame);
//   walk_ms    the scene walk of the main camera (display lists and their
//              sort), timed as its own call just before the render step;
//   submit_ms  the render step less that walk: the engine's draw submission
//              (states, programs, constants, buffers, GL calls);
//   gl_ms      glFinish after the render step: what llvmpipe still had to do.
// Beside it, a raw GLES2 program draws the same number of triangles with the
// same number of draw calls (their sizes counted in the sample's frame), one
// textured lit program and one vertex buffer per call, filling the target
// once: the GL-side floor the engine's own work per frame stands against.
#include "ClientCore/ClientType.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "Host/QovClient.h"
#include "Host/QovClientInternal.h"
#include "Platform/GLES2Context.h"
#include "Platform/HostPlatform.h"
#include "Support/ScratchFolder.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

#ifndef QOV_SAMPLE_PACK_TOOL
#define QOV_SAMPLE_PACK_TOOL "QovSamplePack"
#endif

using namespace Halvane::EngineCore;

namespace {

constexpr u32 kWidth = 800, kHeight = 480;
constexpr int kFrames = 300;

// Draw calls of the sample's frame, counted while bCounting: the triangles
// of each call.
bool bCounting = false;
std::vector<u32> aDrawTriangles;

u32 Triangles(GLenum mode, GLsizei count)
{
    if (mode == GL_TRIANGLES)
        return (u32)count / 3;
    if ((mode == GL_TRIANGLE_STRIP || mode == GL_TRIANGLE_FAN) && count > 2)
        return (u32)count - 2;
    return 0;
}

} // namespace

// The engine's GL draw calls resolve to these (the engine's libraries are
// linked into this program): counted, then passed to the GL library.
extern "C" GL_APICALL void GL_APIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    static auto real = reinterpret_cast<void(GL_APIENTRY*)(GLenum, GLint, GLsizei)>(dlsym(RTLD_NEXT, "glDrawArrays"));
    if (bCounting)
        aDrawTriangles.push_back(Triangles(mode, count));
    real(mode, first, count);
}

extern "C" GL_APICALL void GL_APIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    static auto real = reinterpret_cast<void(GL_APIENTRY*)(GLenum, GLsizei, GLenum, const void*)>(
        dlsym(RTLD_NEXT, "glDrawElements"));
    if (bCounting)
        aDrawTriangles.push_back(Triangles(mode, count));
    real(mode, count, type, indices);
}

namespace {

double Milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void NoSleep(u32) {}

// The pack, made by the sample-pack tool in the folder.
std::string MakePack(const QovBench::ScratchFolder& folder)
{
    if (!folder.IsValid())
        return std::string();
    const std::string pack = folder.Path() + "/QovMain.qpk";
    const char* tool = QOV_SAMPLE_PACK_TOOL;
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>(pack.c_str()), nullptr};
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, tool, nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();
    return pack;
}

// Sets HOME for its lifetime.
struct HomeFolder
{
    explicit HomeFolder(const std::string& path)
    {
        const char* home = std::getenv("HOME");
        bHad = home != nullptr;
        sOld = home ? home : "";
        setenv("HOME", path.c_str(), 1);
    }
    ~HomeFolder()
    {
        if (bHad)
            setenv("HOME", sOld.c_str(), 1);
        else
            unsetenv("HOME");
    }
    bool bHad;
    std::string sOld;
};

void SampleGameFrame(benchmark::State& state)
{
    // The pack, the player's work folder and its home: all removed at the end.
    const QovBench::ScratchFolder folder("QovBenchSample");
    const std::string pack = MakePack(folder);
    if (pack.empty())
    {
        state.SkipWithError("the sample pack could not be made");
        return;
    }
    const std::string& work = folder.Path();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const HomeFolder home(work);
    Game::SetFrameTimerSleepFunction(NoSleep);
    GLES2Context* context = nullptr;
    if (!Halvane::ClientCore::HostPlatform::InitSDL() || !(context = GLES2Context::Open(kWidth, kHeight)) ||
        !QovClient_Init(work.c_str()))
    {
        state.SkipWithError("the player did not start");
        return;
    }
    QovClient_SetGraphicContainer(context, 0, 0, kWidth, kHeight);
    QovClient_SetInputContainer(context, 0, 0, kWidth, kHeight);
    QovClient_SetClientType(Halvane::ClientCore::ClientType::kPlayer);
    QovClient_LoadPack(nullptr, ("file://" + pack).c_str(), nullptr);
    Halvane::ClientCore::ClientEngine* client = Halvane::ClientCore::GetRegisteredClient();
    for (int i = 0; i < 100 && !(client->GetGame() && client->GetGame()->GetFrameCount() > 10); ++i)
        QovClient_RunOneFrame();
    Game* game = client->GetGame();
    Kernel* kernel = Kernel::GetInstance();
    Renderer* renderer = kernel->GetMainRenderer();
    Scene* scene = game ? game->GetCurrentPlayerScene() : nullptr;
    if (!game || !renderer || !scene || !scene->GetActiveCamera())
    {
        state.SkipWithError("the sample game did not start");
        QovClient_Shutdown();
        return;
    }
    // One counted frame: the draw calls the raw program repeats.
    // The kernel renders the game it is running: made current here as its
    // frame step does.
    kernel->SetCurrentGame(game);
    aDrawTriangles.clear();
    bCounting = true;
    kernel->Render(true);
    bCounting = false;
    glFinish();

    // The counted frame's calls are kept; the loop's are counted apart, to
    // show that every frame draws them all.
    const std::vector<u32> counted = aDrawTriangles;
    aDrawTriangles.clear();
    bCounting = true;
    double update = 0.0, walk = 0.0, submit = 0.0, gl = 0.0;
    for (auto _ : state)
    {
        for (int f = 0; f < kFrames; ++f)
        {
            // As the kernel's frame step: the game steps, then renders as the
            // current game.
            kernel->SetCurrentGame(nullptr);
            const auto t0 = std::chrono::steady_clock::now();
            game->RunOneFrame();
            const auto t1 = std::chrono::steady_clock::now();
            kernel->SetCurrentGame(game);
            Object* camera = scene->GetActiveCamera();
            renderer->SetupDisplayLists(camera, true);
            renderer->SortShapeObjects(camera);
            const auto t2 = std::chrono::steady_clock::now();
            kernel->Render(true);
            const auto t3 = std::chrono::steady_clock::now();
            glFinish();
            const auto t4 = std::chrono::steady_clock::now();
            update += Milliseconds(t1 - t0);
            walk += Milliseconds(t2 - t1);
            submit += Milliseconds(t3 - t2) - Milliseconds(t2 - t1);
            gl += Milliseconds(t4 - t3);
        }
    }
    bCounting = false;
    kernel->SetCurrentGame(nullptr);
    const double frames = (double)state.iterations() * kFrames;
    state.counters["draws_per_frame"] = (double)aDrawTriangles.size() / frames;
    aDrawTriangles = counted;
    state.counters["update_ms"] = update / frames;
    state.counters["walk_ms"] = walk / frames;
    state.counters["submit_ms"] = submit / frames;
    state.counters["gl_ms"] = gl / frames;
    state.counters["frame_ms"] = (update + walk + submit + gl) / frames;
    u32 triangles = 0;
    for (u32 t : aDrawTriangles)
        triangles += t;
    state.counters["draws"] = (double)aDrawTriangles.size();
    state.counters["triangles"] = (double)triangles;
    QovClient_Shutdown();
    GLES2Context::Close(context);
    Halvane::ClientCore::HostPlatform::QuitSDL();
    Game::SetFrameTimerSleepFunction(nullptr);
}

GLuint Compile(GLenum type, const char* text)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok ? shader : 0;
}

// The same draw calls of the same triangle counts through a plain program:
// position, normal and texture coordinates, one directional light, one
// 8 x 8 texture; each call's triangles tile a strip of the target.
void RawGLES2SameDraws(benchmark::State& state)
{
    if (aDrawTriangles.empty())
    {
        state.SkipWithError("run SampleGameFrame first: it counts the draw calls");
        return;
    }
    GLES2Context* context = GLES2Context::CreateHeadless();
    if (!context || !context->Init(kWidth, kHeight))
    {
        state.SkipWithError("no headless GLES2 context");
        return;
    }
    const GLuint vs = Compile(GL_VERTEX_SHADER, "attribute vec3 aPosition; attribute vec3 aNormal;\n"
                                                "attribute vec2 aTexCoord; uniform vec3 uLight;\n"
                                                "varying vec2 vTexCoord; varying float vLight;\n"
                                                "void main() { vTexCoord = aTexCoord;\n"
                                                "  vLight = 0.3 + max(dot(aNormal, uLight), 0.0);\n"
                                                "  gl_Position = vec4(aPosition, 1.0); }\n");
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, "precision mediump float; uniform sampler2D uTexture;\n"
                                                  "varying vec2 vTexCoord; varying float vLight;\n"
                                                  "void main() { gl_FragColor = texture2D(uTexture, vTexCoord)"
                                                  " * vLight; }\n");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "aPosition");
    glBindAttribLocation(program, 1, "aNormal");
    glBindAttribLocation(program, 2, "aTexCoord");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!vs || !fs || !linked)
    {
        state.SkipWithError("the raw program did not link");
        GLES2Context::Close(context);
        return;
    }
    std::vector<unsigned char> texels(8 * 8 * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = (unsigned char)((i * 37) & 0xFF);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    // One buffer per call: its triangles in a horizontal strip of the
    // target, the strips stacked from bottom to top.
    const u32 calls = (u32)aDrawTriangles.size();
    std::vector<GLuint> buffers(calls);
    glGenBuffers((GLsizei)calls, buffers.data());
    for (u32 c = 0; c < calls; ++c)
    {
        const u32 n = aDrawTriangles[c] ? aDrawTriangles[c] : 1;
        const float y0 = -1.0f + 2.0f * c / calls, y1 = -1.0f + 2.0f * (c + 1) / calls;
        std::vector<float> v;
        for (u32 t = 0; t < n; ++t)
        {
            const float x0 = -1.0f + 2.0f * t / n, x1 = -1.0f + 2.0f * (t + 1) / n;
            const float corners[3][2] = {{x0, y0}, {x1, y0}, {(t & 1) ? x1 : x0, y1}};
            for (const auto& p : corners)
            {
                const float vertex[8] = {p[0], p[1], 0.5f, 0.0f, 0.0f, 1.0f, p[0] * 0.5f + 0.5f, p[1] * 0.5f + 0.5f};
                v.insert(v.end(), vertex, vertex + 8);
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, buffers[c]);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
    }
    glUseProgram(program);
    glUniform3f(glGetUniformLocation(program, "uLight"), 0.0f, 0.6f, 0.8f);
    glUniform1i(glGetUniformLocation(program, "uTexture"), 0);
    glEnable(GL_DEPTH_TEST);
    for (GLuint a = 0; a < 3; ++a)
        glEnableVertexAttribArray(a);
    glViewport(0, 0, kWidth, kHeight);
    double submit = 0.0, gl = 0.0;
    for (auto _ : state)
    {
        for (int f = 0; f < kFrames; ++f)
        {
            const auto t0 = std::chrono::steady_clock::now();
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            for (u32 c = 0; c < calls; ++c)
            {
                glBindBuffer(GL_ARRAY_BUFFER, buffers[c]);
                glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, (const void*)0);
                glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, (const void*)12);
                glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 32, (const void*)24);
                glDrawArrays(GL_TRIANGLES, 0, (GLsizei)((aDrawTriangles[c] ? aDrawTriangles[c] : 1) * 3));
            }
            context->Swap();
            const auto t1 = std::chrono::steady_clock::now();
            glFinish();
            const auto t2 = std::chrono::steady_clock::now();
            submit += Milliseconds(t1 - t0);
            gl += Milliseconds(t2 - t1);
        }
    }
    const double frames = (double)state.iterations() * kFrames;
    state.counters["submit_ms"] = submit / frames;
    state.counters["gl_ms"] = gl / frames;
    state.counters["frame_ms"] = (submit + gl) / frames;
    state.counters["draws"] = (double)calls;
    glDeleteBuffers((GLsizei)calls, buffers.data());
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLES2Context::Close(context);
}

} // namespace

// The sample's frame runs first: it counts the draw calls the raw one repeats.
BENCHMARK(SampleGameFrame)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RawGLES2SameDraws)->Iterations(1)->Unit(benchmark::kMillisecond);
