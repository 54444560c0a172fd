#include "Platform/GLES2Context.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/Private/GLES2HeadlessContext.h"
#include "Platform/Private/GLES2ShmWindowContext.h"
#include "Platform/Private/GLES2WindowContext.h"

#include <SDL.h>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

std::atomic<GLES2Context*> pCurrentContext(nullptr);
std::atomic<u32> iCurrentGeneration(0);
std::atomic<bool> bFallbackReported(false);

// QOV_WINDOW_PRESENT=egl keeps the EGL window surface even where the frame
// could go through shared memory.
bool IsEGLWindowForced()
{
    const char* value = std::getenv("QOV_WINDOW_PRESENT");
    return value && std::strcmp(value, "egl") == 0;
}

// The offscreen frame shown through SDL's shared-memory window surface; null
// (the reason logged) where that path does not suit the display.
GLES2Context* OpenShmWindow(u32 width, u32 height)
{
    GLES2ShmWindowContext* context = nullptr;
    QOV_ALLOC(GLES2ShmWindowContext, context, 0);
    if (context && context->Init(width, height))
        return context;
    GLES2Context::Close(context);
    return nullptr;
}

} // namespace

GLES2Context* GLES2Context::CreateHeadless()
{
    GLES2HeadlessContext* context = nullptr;
    QOV_ALLOC(GLES2HeadlessContext, context, 0);
    return context;
}

GLES2Context* GLES2Context::CreateWindow()
{
    GLES2WindowContext* context = nullptr;
    QOV_ALLOC(GLES2WindowContext, context, 0);
    return context;
}

GLES2Context* GLES2Context::Open(u32 width, u32 height)
{
    if (GLES2WindowContext::IsDisplayAvailable())
    {
        // Software GL presents far faster through a shared-memory image than
        // through the EGL window surface, which sends each frame over the X
        // connection.
        if (!IsEGLWindowForced())
        {
            if (GLES2Context* window = OpenShmWindow(width, height))
            {
                Log::MessageF(LogCategory::kRendering,
                              "GLES2 window %ux%u: frames drawn offscreen, shown through shared memory", width,
                              height);
                return window;
            }
        }
        GLES2Context* window = CreateWindow();
        if (window && window->Init(width, height))
        {
            Log::MessageF(LogCategory::kRendering, "GLES2 window %ux%u: EGL window surface", width, height);
            return window;
        }
        Close(window);
        if (!bFallbackReported.exchange(true))
            Log::Warning(LogCategory::kRendering, "No GLES2 window on this display: drawing offscreen");
    }
    GLES2Context* headless = CreateHeadless();
    if (headless && headless->Init(width, height))
    {
        // SDL's screen (SDL_GetVideoInfo, mouse coordinates) takes the same
        // size; the dummy video driver reports 0x0 until a mode is set.
        if (SDL_WasInit(SDL_INIT_VIDEO) && !SDL_GetVideoSurface() &&
            !SDL_SetVideoMode((int)width, (int)height, 0, SDL_SWSURFACE))
            Log::WarningF(LogCategory::kRendering, "SDL keeps no %ux%u screen: %s", width, height, SDL_GetError());
        Log::MessageF(LogCategory::kRendering, "GLES2 offscreen context %ux%u (no window)", width, height);
        return headless;
    }
    Close(headless);
    Log::Error(LogCategory::kRendering, "No GLES2 context");
    return nullptr;
}

void GLES2Context::Close(GLES2Context* context)
{
    if (!context)
        return;
    context->Shutdown();
    context->FreeSelf();
}

GLES2Context* GLES2Context::GetCurrent()
{
    return pCurrentContext.load();
}

u32 GLES2Context::GetCurrentGeneration()
{
    return iCurrentGeneration.load();
}

void GLES2Context::SetCurrent(GLES2Context* context)
{
    pCurrentContext.store(context);
    iCurrentGeneration.fetch_add(1);
}

} // namespace EngineCore
} // namespace Halvane
