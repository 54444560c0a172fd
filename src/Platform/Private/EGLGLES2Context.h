// What the window and headless contexts share: an EGL display, a GLES2
// context on it (and a window surface, when there is one), read-back of the
// window framebuffer and the release of it all.
#pragma once

#include "Platform/GLES2Context.h"

#include <EGL/egl.h>

namespace Halvane {
namespace EngineCore {

class EGLGLES2Context : public GLES2Context
{
public:
    bool MakeCurrent() override;
    bool ReadPixels(u8* rgba, u64 size) override;

protected:
    bool IsReady() const { return m_pContext != EGL_NO_CONTEXT; }
    // eglInitialize (shared per display); false (logged) on failure.
    bool UseDisplay(EGLDisplay display);
    // The GLES2 context on config; false (logged) on failure.
    bool CreateContext(EGLConfig config);
    // Destroys the context and surface and lets the display go; the size
    // becomes 0x0 and this is no longer current.
    void ReleaseEGL();

    EGLDisplay m_pDisplay = EGL_NO_DISPLAY;
    EGLContext m_pContext = EGL_NO_CONTEXT;
    EGLSurface m_pSurface = EGL_NO_SURFACE; // none on the headless path

private:
    bool m_bDisplayInUse = false;
};

} // namespace EngineCore
} // namespace Halvane
