// A frame of N lit cubes (N = 100, 1,000, 10,000) drawn by the renderer into
// an 800 x 480 window on an X server and presented, split into its draw
// (the renderer's frame and glFinish) and its present (the context's Swap),
// for each way a frame can reach the screen: the shared-memory window (drawn
// offscreen, copied into SDL's MIT-SHM surface), the EGL window surface
// (QOV_WINDOW_PRESENT=egl) and, for scale, headless (no present at all).
// The window rows need DISPLAY (e.g. `Xvfb :99 -screen 0 1024x768x24 &` and
// DISPLAY=:99) and are skipped without one; the headless rows run anyway.
//
// The raw side presents the same drawn frame with the plain calls the path
// comes down to: glReadPixels, the rows copied upright into SDL's surface
// and SDL_UpdateRect for the shared-memory window; eglSwapBuffers on the
// current surface for the EGL window; glFlush headless.
//
// Each row is measured as bench/Support/GodotCubes measures the peer beside
// it: 60 frames drawn and presented untimed first, then the mean of the
// next 300 (or of a multiple of 300, when the library asks for more). A
// row's figure therefore never holds the scene's first frames (shader
// variants built by the driver, buffers touched for the first time), and a
// brief stall of the machine weighs as much in one figure as in the other.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Platform/GLES2Context.h"
#include "Support/ScratchFolder.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

const u32 kWidth = 800, kHeight = 480;
const u32 kCounts[3] = {100, 1000, 10000};
// The peer's warm-up and timed frame counts (bench/Support/GodotCubes/Cubes.gd).
const u32 kWarmFrames = 60;
const u32 kTimedFrames = 300;

enum Path
{
    kPathSharedMemory = 0,
    kPathEGLWindow = 1,
    kPathHeadless = 2
};
const char* const kPathNames[3] = {"shared-memory window", "EGL window", "headless"};

template <typename T> void Release(T* resource)
{
    if (resource)
        resource->Release();
}

// The six faces of a unit cube, four corners each with the face's normal.
void CubeFace(u32 face, u32 corner, float position[3], float normal[3])
{
    const u32 axis = face / 2;
    const float side = (face % 2) ? 0.5f : -0.5f;
    const u32 u = (axis + 1) % 3, v = (axis + 2) % 3;
    const float cu[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, cv[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
    position[axis] = side;
    position[u] = cu[corner];
    position[v] = cv[corner];
    normal[0] = normal[1] = normal[2] = 0.0f;
    normal[axis] = side * 2.0f;
}

// The kernels' home, one for the whole run: the last setup is never torn
// down (see SetupFor), but this folder still goes at the process's end.
const QovBench::ScratchFolder& Home()
{
    static const QovBench::ScratchFolder home("qov-bench");
    return home;
}

struct Setup
{
    GLES2Context* pContext = nullptr;
    Renderer* pRenderer = nullptr;
    Scene* pScene = nullptr;
    GFXMesh* pMesh = nullptr;
    GFXMaterial* pMaterial = nullptr;
    std::vector<u8> aRows; // the raw side's read-back
    u32 iFramesShown = 0; // frames drawn and presented on this setup so far
    bool bKernel = false;
    bool bOk = false;
    const char* sError = "the kernel does not start";

    Setup(Path path, u32 count)
    {
        Kernel* k = Kernel::GetInstance();
        if (!Home().IsValid() || !k->Init(Kernel::kModePlayer))
            return;
        bKernel = true;
        k->SetHomeDirectory(String(Home().Path().c_str()) + "/");
        if (path == kPathHeadless)
        {
            sError = "no headless GLES2 context";
            pContext = GLES2Context::CreateHeadless();
            if (!pContext || !pContext->Init(kWidth, kHeight))
                return;
        }
        else
        {
            sError = "no window on this display";
            if (path == kPathEGLWindow)
                ::setenv("QOV_WINDOW_PRESENT", "egl", 1);
            else
                ::unsetenv("QOV_WINDOW_PRESENT");
            pContext = GLES2Context::Open(kWidth, kHeight);
            ::unsetenv("QOV_WINDOW_PRESENT");
            const bool shared = pContext && !pContext->IsHeadless() && pContext->GetDefaultFramebuffer() != 0;
            const bool egl = pContext && !pContext->IsHeadless() && pContext->GetDefaultFramebuffer() == 0;
            if ((path == kPathSharedMemory && !shared) || (path == kPathEGLWindow && !egl))
                return;
        }
        GFXDevice* device = k->GetGFXDevice();
        device->SetResourceFactory(k->GetResourceFactory());
        sError = "the device does not start";
        if (!device->Init(0, 0, kWidth, kHeight, false, true, 0, false, pContext, false, false))
            return;
        sError = "the scene cannot be made";
        pRenderer = new Renderer();
        pMesh = MakeCube();
        pMaterial = static_cast<GFXMaterial*>(
            k->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMaterial));
        if (!pMesh || !pMaterial)
            return;
        pMaterial->SetAmbient(0x303030FFu);
        pMaterial->SetDiffuse(0xD08040FFu);
        pMaterial->SetEmissive(0x000000FFu);
        pMaterial->SetSpecular(0x000000FFu);
        pMaterial->SetDynLightingReceiver(true);
        pScene = k->GetSceneFactory()->GetScene(String(("Cubes" + std::to_string(count)).c_str()));
        if (!pScene || !Populate(pScene, count))
            return;
        aRows.resize((size_t)kWidth * kHeight * 4);
        bOk = true;
    }

    // count cubes on a square grid two units apart, turned so that three
    // faces show, a white directional light from the upper left, and a
    // camera that frames the grid.
    bool Populate(Scene* scene, u32 count)
    {
        scene->GetSettings().iBackgroundColor = 0x202020FFu;
        const u32 side = (u32)std::ceil(std::sqrt((double)count));
        Object* camera = scene->CreateObject(Object::kTypeCamera);
        Object* light = scene->CreateObject(Object::kTypeLight);
        if (!camera || !light)
            return false;
        // The camera's view spans the grid's width (2 * side units) at this
        // distance, as seen in a screenshot.
        camera->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, (float)side * 1.46f + 0.6f),
                                              Transform::kParentSpace);
        scene->SetActiveCamera(camera);
        light->AddFlags(Object::kFlagVisible);
        ObjectLightAttributes* l = light->GetLightAttributes();
        l->SetType(ObjectLightAttributes::kTypeDirectional);
        l->SetFlags(ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive);
        l->SetColor(GFXColor(0xFFFFFFFFu));
        Quaternion down;
        down.SetAxisAngle(Vector3(1.0f, 0.3f, 0.0f).GetNormalized(), -0.7f);
        light->GetTransform().SetRotation(down, Transform::kParentSpace);
        Quaternion turn;
        turn.SetAxisAngle(Vector3(1.0f, 1.0f, 0.0f).GetNormalized(), 0.6f);
        for (u32 i = 0; i < count; ++i)
        {
            Object* o = scene->CreateObject(Object::kTypeShape);
            if (!o || !o->GetShapeAttributes()->CreateMeshInstance(pMesh))
                return false;
            o->GetShapeAttributes()->GetMeshInstance()->SetMaterial(0, pMaterial);
            const float x = -(float)side + 1.0f + 2.0f * (float)(i % side);
            const float y = (float)side - 1.0f - 2.0f * (float)(i / side);
            o->GetTransform().SetTranslation(Vector3(x, y * (float)kHeight / (float)kWidth, 0.0f),
                                             Transform::kParentSpace);
            o->GetTransform().SetRotation(turn, Transform::kParentSpace);
            o->AddFlags(Object::kFlagVisible);
        }
        return true;
    }

    GFXMesh* MakeCube()
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kTypeMesh));
        GFXMeshSubset* subset = mesh ? mesh->CreateSubset() : nullptr;
        GFXVertexBuffer* vb = nullptr;
        GFXIndexBuffer* ib = nullptr;
        if (!subset ||
            !GFXVertexBuffer::Create(GFXVertexBuffer::kVertexFormatV1N1T1, GFXVertexBuffer::kUsageStatic, 24, &vb) ||
            !GFXIndexBuffer::Create(2, GFXIndexBuffer::kUsageStatic, 36, &ib))
        {
            Release(vb);
            Release(ib);
            Release(mesh);
            return nullptr;
        }
        vb->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, GFXVertexBuffer::kLockOptionNone);
        for (u32 face = 0; face < 6; ++face)
            for (u32 corner = 0; corner < 4; ++corner)
            {
                float position[3], normal[3];
                CubeFace(face, corner, position, normal);
                std::memcpy(vb->GetLockedComponent(face * 4 + corner, GFXVertexBuffer::kComponentPosition), position,
                            12);
                std::memcpy(vb->GetLockedComponent(face * 4 + corner, GFXVertexBuffer::kComponentNormal), normal, 12);
            }
        vb->Unlock();
        ib->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, GFXIndexBuffer::kLockOptionNone);
        // Faces on the negative side turn the other way so every face is
        // counter-clockwise seen from outside.
        for (u32 face = 0; face < 6; ++face)
        {
            const u32 b = face * 4;
            const u32 ccw[6] = {b, b + 1, b + 2, b, b + 2, b + 3}, cw[6] = {b, b + 2, b + 1, b, b + 3, b + 2};
            for (u32 i = 0; i < 6; ++i)
                ib->SetLockedIndex(face * 6 + i, (face % 2) ? ccw[i] : cw[i]);
        }
        ib->Unlock();
        subset->SetVB(vb);
        subset->SetIB(ib);
        subset->SetPrimitiveType(GFXMeshSubset::kPrimitiveTypeTriangleList);
        subset->ComputeBoundingBox();
        mesh->ComputeBoundingVolumes();
        vb->Release();
        ib->Release();
        return mesh;
    }

    ~Setup()
    {
        Release(pScene);
        Release(pMaterial);
        Release(pMesh);
        delete pRenderer;
        if (bKernel)
            Kernel::GetInstance()->Shutdown(); // the device goes before its context
        if (pContext)
            GLES2Context::Close(pContext);
    }
};

// One setup at a time, a kernel of its own for each path and cube count: a
// window's GL objects live in its own context, and a scene drawn for a
// long time before another leaves the next one's frames slower. The last
// one is left to the process's end (torn down after the X and GL libraries'
// own exit handlers it would crash).
Setup* SetupFor(Path path, u32 count)
{
    static Setup* setup = nullptr;
    static Path currentPath = kPathHeadless;
    static u32 currentCount = 0;
    if (!setup || currentPath != path || currentCount != count)
    {
        delete setup;
        setup = new Setup(path, count);
        currentPath = path;
        currentCount = count;
    }
    return setup;
}

bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    static bool started = false;
    if (!started)
    {
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) == 0;
    }
    return started;
}

// The same present done with plain calls.
void RawPresent(Path path, Setup& s)
{
    if (path == kPathHeadless)
    {
        glFlush();
        return;
    }
    if (path == kPathEGLWindow)
    {
        eglSwapBuffers(eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW));
        return;
    }
    SDL_Surface* screen = SDL_GetVideoSurface();
    glBindFramebuffer(GL_FRAMEBUFFER, s.pContext->GetDefaultFramebuffer());
    glReadPixels(0, 0, (GLsizei)kWidth, (GLsizei)kHeight, GL_BGRA_EXT, GL_UNSIGNED_BYTE, s.aRows.data());
    const size_t row = (size_t)kWidth * 4;
    for (u32 y = 0; y < kHeight; ++y)
        std::memcpy(static_cast<u8*>(screen->pixels) + (size_t)y * (size_t)screen->pitch,
                    s.aRows.data() + (size_t)(kHeight - 1 - y) * row, row);
    SDL_UpdateRect(screen, 0, 0, 0, 0);
}

// range(0): the context's present (0) or the raw one (1); range(1): the
// number of cubes; range(2): the path. The two presents of one count and
// path run side by side on one setup.
void BM_WindowFrame(benchmark::State& state)
{
    const Path path = (Path)state.range(2);
    if (path != kPathHeadless && !HasDisplay())
    {
        state.SkipWithError("no DISPLAY to open a window on");
        return;
    }
    Setup* s = SetupFor(path, (u32)state.range(1));
    if (!s->bOk)
    {
        state.SkipWithError(s->sError);
        return;
    }
    Scene* scene = s->pScene;
    const bool raw = state.range(0) != 0;
    auto frame = [&]() {
        s->pRenderer->Draw(scene, true);
        glFinish();
    };
    auto show = [&]() {
        if (raw)
            RawPresent(path, *s);
        else
            s->pContext->Swap();
    };
    // The untimed frames, once per setup: the two presents of a count and
    // path share it, and the frames of the library's own warm-up count.
    for (; s->iFramesShown < kWarmFrames; ++s->iFramesShown)
    {
        frame();
        show();
    }
    using Clock = std::chrono::steady_clock;
    double draw = 0.0, present = 0.0;
    while (state.KeepRunningBatch(kTimedFrames))
        for (u32 i = 0; i < kTimedFrames; ++i)
        {
            const Clock::time_point t0 = Clock::now();
            frame();
            const Clock::time_point t1 = Clock::now();
            show();
            const Clock::time_point t2 = Clock::now();
            ++s->iFramesShown;
            draw += std::chrono::duration<double, std::milli>(t1 - t0).count();
            present += std::chrono::duration<double, std::milli>(t2 - t1).count();
        }
    state.counters["draw_ms"] = benchmark::Counter(draw, benchmark::Counter::kAvgIterations);
    state.counters["present_ms"] = benchmark::Counter(present, benchmark::Counter::kAvgIterations);
    state.SetLabel(std::string(kPathNames[path]) + (raw ? ", raw present" : ""));
}
BENCHMARK(BM_WindowFrame)
    ->ArgsProduct({{0, 1}, {kCounts[0], kCounts[1], kCounts[2]}, {kPathSharedMemory, kPathEGLWindow, kPathHeadless}})
    ->ArgNames({"raw", "cubes", "path"})
    ->Unit(benchmark::kMillisecond);

} // namespace
