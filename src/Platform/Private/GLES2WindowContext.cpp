/*
 * Puts GLES2 on an X11 window that SDL creates and EGL draws to. OpenSDLWindow makes the window
 * and hands over its X11 display and window handles; Init wraps those in an EGL display and
 * surface, then adds a context and makes it current. Swap presents through EGL, not through SDL's
 * software surface. The two static helpers need no context object, and the shared-memory window
 * context opens its window through the same OpenSDLWindow.
 */
#include "Platform/Private/GLES2WindowContext.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/Private/EGLSupport.h"

#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

using namespace EGLSupport;

namespace {

// Xlib's own handler for a lost display calls exit() from inside whatever X
// call noticed it, in the middle of a frame: the static objects are then
// destroyed under the engine that still uses them (a resource calling its
// destroyed owner, memory freed twice). The player ends at once instead,
// after one log line (the log is flushed line by line).
int OnDisplayLost(Display*)
{
    Log::Error(kLogCategory, "The X display connection was lost: the player stops");
    // _exit skips the usual flushing of stdio buffers along with the static destructors, so open
    // output streams are written out first.
    std::fflush(nullptr);
    _exit(1);
}

} // namespace

GLES2WindowContext::~GLES2WindowContext()
{
    Shutdown();
}

void GLES2WindowContext::FreeSelf()
{
    GLES2WindowContext* self = this;
    QOV_FREE(GLES2WindowContext, self);
}

bool GLES2WindowContext::IsDisplayAvailable()
{
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. SDL's video must already be started, since the driver name
    // below comes from the running driver.
    if (!display || !*display || !SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    char driver[32] = {0};
    return SDL_VideoDriverName(driver, sizeof(driver)) && std::strcmp(driver, "x11") == 0;
}

SDL_Surface* GLES2WindowContext::OpenSDLWindow(u32 width, u32 height, SDL_SysWMinfo& info)
{
    if (!IsDisplayAvailable())
    {
        Log::Error(kLogCategory, "GLES2 window: SDL video is not running on an X11 display");
        return nullptr;
    }
    // A depth of 0 takes the display's current pixel depth.
    SDL_Surface* surface = SDL_SetVideoMode((int)width, (int)height, 0, SDL_SWSURFACE);
    if (!surface)
    {
        Log::ErrorF(kLogCategory, "SDL_SetVideoMode %ux%u failed: %s", width, height, SDL_GetError());
        return nullptr;
    }
    std::memset(&info, 0, sizeof(info));
    // SDL_GetWMInfo checks this version before it fills the struct, so it has to be set after the
    // memset, which would wipe it.
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
    {
        Log::Error(kLogCategory, "SDL gives no X11 window");
        return nullptr;
    }
    // The handler is global to the process, and it is installed once an X11 window is known to
    // exist.
    XSetIOErrorHandler(OnDisplayLost);
    return surface;
}

bool GLES2WindowContext::Init(u32 width, u32 height)
{
    QOV_FAIL_COND_V(IsReady(), kLogCategory, false);
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
    {
        Log::ErrorF(kLogCategory, "GLES2 window: invalid size %ux%u", width, height);
        return false;
    }
    SDL_SysWMinfo info;
    if (!OpenSDLWindow(width, height, info))
        return false;

    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // Either way EGL works on SDL's own X connection, the one the window belongs to.
    EGLDisplay display = HasExtension(clientExtensions, "EGL_EXT_platform_x11")
                             ? GetPlatformDisplay(EGL_PLATFORM_X11_EXT, info.info.x11.display)
                             : eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(info.info.x11.display));
    if (!UseDisplay(display))
    {
        Log::ErrorF(kLogCategory, "No EGL display on X11: %s", GetErrorName(eglGetError()));
        return false;
    }

    // The first configuration whose visual suits SDL's window.
    EGLConfig configs[64];
    const u32 count = ChooseConfigs(m_pDisplay, EGL_WINDOW_BIT, configs, 64);
    EGLConfig chosen = nullptr;
    // X11 can refuse a surface whose config has a different visual from the window, so the configs
    // are tried in order. If the first two are refused and the third works, chosen is configs[2]
    // and the loop ends; with a count of 0 it does not run and the error below is logged.
    for (u32 i = 0; i < count && m_pSurface == EGL_NO_SURFACE; ++i)
    {
        m_pSurface = eglCreateWindowSurface(m_pDisplay, configs[i],
                                            static_cast<EGLNativeWindowType>(info.info.x11.window), nullptr);
        if (m_pSurface != EGL_NO_SURFACE)
            chosen = configs[i];
    }
    if (m_pSurface == EGL_NO_SURFACE)
    {
        Log::ErrorF(kLogCategory, "eglCreateWindowSurface failed: %s", GetErrorName(eglGetError()));
        Shutdown();
        return false;
    }
    m_iWidth = width;
    m_iHeight = height;
    // The context is made on the config that gave the surface, because EGL refuses to bind a
    // context and a surface that do not match.
    if (!CreateContext(chosen) || !MakeCurrent())
    {
        Shutdown();
        return false;
    }
    glViewport(0, 0, (GLsizei)width, (GLsizei)height);
    return true;
}

bool GLES2WindowContext::Swap()
{
    QOV_FAIL_COND_V(!IsReady(), kLogCategory, false);
    // After a successful swap the back buffer's contents are undefined, so the next frame cannot
    // count on the old pixels.
    if (!eglSwapBuffers(m_pDisplay, m_pSurface))
    {
        Log::ErrorF(kLogCategory, "eglSwapBuffers failed: %s", GetErrorName(eglGetError()));
        return false;
    }
    return true;
}

void GLES2WindowContext::Shutdown()
{
    ReleaseEGL();
}

} // namespace EngineCore
} // namespace Halvane
