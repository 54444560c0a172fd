// GLES2 on an X11 window: SDL 1.2 makes the window, EGL the GLES2 surface.
#pragma once

#include "Platform/GLES2Context.h"

#include <EGL/egl.h>

namespace Halvane {
namespace EngineCore {

class GLES2WindowContext : public GLES2Context
{
public:
    ~GLES2WindowContext() override;

    bool Init(u32 width, u32 height) override;
    bool MakeCurrent() override;
    bool Swap() override;
    bool ReadPixels(u8* rgba, u64 size) override;
    void Shutdown() override;
    bool IsHeadless() const override { return false; }
    u32 GetDefaultFramebuffer() const override { return 0; }

    // True when SDL's video runs on the X11 driver with a display to talk to.
    static bool IsDisplayAvailable();

protected:
    void FreeSelf() override;

private:
    EGLDisplay m_pDisplay = EGL_NO_DISPLAY;
    EGLContext m_pContext = EGL_NO_CONTEXT;
    EGLSurface m_pSurface = EGL_NO_SURFACE;
    bool m_bDisplayAcquired = false;
};

} // namespace EngineCore
} // namespace Halvane
