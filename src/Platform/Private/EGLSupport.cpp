/*
 * Wraps the EGL steps that contexts share: finding a display, counting its users, choosing
 * configurations and creating a GLES2 context. Several contexts may use the same display, and EGL
 * itself does not count eglInitialize calls, so a small table under oDisplayMutex decides when a
 * display really starts and ends. Each successful AcquireDisplay needs one ReleaseDisplay.
 * Failures of the EGL calls are logged by name.
 */
#include "Platform/Private/EGLSupport.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <EGL/eglext.h>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Halvane {
namespace EngineCore {
namespace EGLSupport {

namespace {

// One display and the number of contexts using it. A slot with iUsers 0 is free, whatever pDisplay
// still holds.
struct DisplayUse
{
    EGLDisplay pDisplay;
    u32 iUsers;
};

std::mutex oDisplayMutex;
DisplayUse aDisplays[4];

// Mesa's setting that runs a context's GL calls on a thread of the driver's
// own, so the engine builds the next draws while the driver works through
// the last ones. Read when a display is initialised.
const char kDriverThreadSetting[] = "mesa_glthread";

// Asks for the driver's GL thread before the first display starts, unless
// the user's environment says otherwise (an empty value says nothing).
// Drivers other than Mesa do not read the setting.
void AskForDriverThread()
{
    const char* value = std::getenv(kDriverThreadSetting);
    if (value && *value)
    {
        Log::MessageF(kLogCategory, "GLES2: driver GL thread left as set (%s=%s)", kDriverThreadSetting, value);
        return;
    }
    // The final 1 allows overwriting. An empty value still exists in the environment, and without
    // overwriting it would stay empty.
    if (::setenv(kDriverThreadSetting, "true", 1) != 0)
    {
        Log::Warning(kLogCategory, "GLES2: the driver GL thread could not be asked for");
        return;
    }
    Log::MessageF(kLogCategory, "GLES2: driver GL thread asked for (%s=true)", kDriverThreadSetting);
}

} // namespace

const char* GetErrorName(EGLint error)
{
    switch (error)
    {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
    }
}

// Looks for name as a whole word in a space-separated list, since one extension's name can begin
// another's. Searching for "EGL_KHR_image" in "EGL_KHR_image_base EGL_KHR_image" rejects the first
// hit, which is followed by "_", and accepts the second.
bool HasExtension(const char* extensions, const char* name)
{
    if (!extensions || !name || !*name)
        return false;
    const size_t length = std::strlen(name);
    for (const char* p = extensions; (p = std::strstr(p, name)) != nullptr; p += length)
    {
        const bool startsWord = (p == extensions) || p[-1] == ' ';
        const bool endsWord = p[length] == 0 || p[length] == ' ';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

EGLDisplay GetPlatformDisplay(EGLenum platform, void* nativeDisplay)
{
    // Looked up on the first call and kept, even when the result is null, so a missing entry point
    // gives EGL_NO_DISPLAY on later calls too.
    static PFNEGLGETPLATFORMDISPLAYEXTPROC pGetPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!pGetPlatformDisplay)
        return EGL_NO_DISPLAY;
    return pGetPlatformDisplay(platform, nativeDisplay, nullptr);
}

// The first user initialises the display and later ones only raise its count. The lock covers
// eglInitialize as well, so a second thread cannot see the display as in use before it is ready.
bool AcquireDisplay(EGLDisplay display)
{
    std::lock_guard<std::mutex> lock(oDisplayMutex);
    DisplayUse* freeSlot = nullptr;
    for (DisplayUse& use : aDisplays)
    {
        // The count is tested along with the handle because a freed slot keeps its old handle,
        // which must not pass for a running display.
        if (use.iUsers > 0 && use.pDisplay == display)
        {
            ++use.iUsers;
            return true;
        }
        if (use.iUsers == 0 && !freeSlot)
            freeSlot = &use;
    }
    // Checked before eglInitialize, so a display is not started without a slot to count it in. The
    // table's size limits distinct displays, not contexts.
    if (!freeSlot)
    {
        Log::Error(kLogCategory, "Too many EGL displays in use");
        return false;
    }
    static std::once_flag driverThreadAsked;
    // Must come before eglInitialize, because the driver reads the setting while the display
    // starts.
    std::call_once(driverThreadAsked, AskForDriverThread);
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
    {
        Log::ErrorF(kLogCategory, "eglInitialize failed: %s", GetErrorName(eglGetError()));
        return false;
    }
    // The slot is claimed only after initialisation succeeds, so a failure leaves it free for
    // another attempt.
    freeSlot->pDisplay = display;
    freeSlot->iUsers = 1;
    return true;
}

// An unknown display, or one already fully released, matches no slot and is ignored.
void ReleaseDisplay(EGLDisplay display)
{
    std::lock_guard<std::mutex> lock(oDisplayMutex);
    for (DisplayUse& use : aDisplays)
    {
        if (use.iUsers > 0 && use.pDisplay == display)
        {
            if (--use.iUsers == 0)
            {
                // eglTerminate ends the display for all its users at once, so only the last one
                // may reach it. Contexts and surfaces should be destroyed by then.
                // eglReleaseThread drops EGL's state for the calling thread only.
                eglTerminate(display);
                eglReleaseThread();
            }
            return;
        }
    }
}

u32 ChooseConfigs(EGLDisplay display, EGLint surfaceType, EGLConfig* configs, u32 capacity)
{
    // The sizes are minimums, so configurations with deeper colour or depth can be returned too;
    // callers that need exact sizes must check them.
    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 surfaceType,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_ES2_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_DEPTH_SIZE,
                                 16,
                                 EGL_NONE};
    EGLint count = 0;
    // EGL writes at most capacity entries and sets count to the number written, so the result can
    // be used directly as the loop limit over configs. Zero stands for both a failed call and no
    // match.
    if (!eglChooseConfig(display, attributes, configs, (EGLint)capacity, &count) || count < 0)
    {
        Log::ErrorF(kLogCategory, "eglChooseConfig failed: %s", GetErrorName(eglGetError()));
        return 0;
    }
    if (count == 0)
        Log::Error(kLogCategory, "No RGBA8888 GLES2 configuration with a 16-bit depth buffer");
    return (u32)count;
}

EGLContext CreateContext(EGLDisplay display, EGLConfig config)
{
    // The bound API is kept per thread and decides what kind of context eglCreateContext makes, so
    // it is set here each time.
    if (!eglBindAPI(EGL_OPENGL_ES_API))
    {
        Log::ErrorF(kLogCategory, "eglBindAPI failed: %s", GetErrorName(eglGetError()));
        return EGL_NO_CONTEXT;
    }
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // The third argument is the context to share objects with; EGL_NO_CONTEXT means textures and
    // buffers are not shared with any other context.
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
        Log::ErrorF(kLogCategory, "eglCreateContext failed: %s", GetErrorName(eglGetError()));
    return context;
}

} // namespace EGLSupport
} // namespace EngineCore
} // namespace Halvane
