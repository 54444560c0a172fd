/*
 * Manages the life of an EGL display, context and optional surface for the contexts derived from
 * it. They call UseDisplay, then CreateContext, and can then use MakeCurrent and ReadPixels;
 * ReleaseEGL undoes it all, also after a partial set-up.
 */
#include "Platform/Private/EGLGLES2Context.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "Platform/Private/EGLSupport.h"

#include <GLES2/gl2.h>

namespace Halvane {
namespace EngineCore {

using namespace EGLSupport;

bool EGLGLES2Context::UseDisplay(EGLDisplay display)
{
    // The display is stored only once it has been acquired, so ReleaseEGL gives back no use that
    // was not taken.
    if (display == EGL_NO_DISPLAY || !AcquireDisplay(display))
        return false;
    m_pDisplay = display;
    m_bDisplayInUse = true;
    return true;
}

bool EGLGLES2Context::CreateContext(EGLConfig config)
{
    m_pContext = EGLSupport::CreateContext(m_pDisplay, config);
    return m_pContext != EGL_NO_CONTEXT;
}

bool EGLGLES2Context::MakeCurrent()
{
    QOV_FAIL_COND_V(!IsReady(), kLogCategory, false);
    if (!eglMakeCurrent(m_pDisplay, m_pSurface, m_pSurface, m_pContext))
    {
        Log::ErrorF(kLogCategory, "eglMakeCurrent failed: %s", GetErrorName(eglGetError()));
        return false;
    }
    // Needed when drawing goes to a framebuffer object and not to the window: making the context
    // current does not bind that object.
    if (GetDefaultFramebuffer() != 0)
        glBindFramebuffer(GL_FRAMEBUFFER, GetDefaultFramebuffer());
    SetCurrent(this);
    return true;
}

bool EGLGLES2Context::ReadPixels(u8* rgba, u64 size)
{
    QOV_FAIL_COND_V(!IsReady(), kLogCategory, false);
    // Widening to u64 before multiplying keeps large sizes from wrapping. A 640x480 frame needs
    // 1,228,800 bytes.
    QOV_FAIL_COND_V(!rgba || size < (u64)m_iWidth * m_iHeight * 4u, kLogCategory, false);
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    // Reads from whichever context is current, so MakeCurrent must come first. The earlier binding
    // is put back afterwards, and GL delivers the bottom row first.
    glBindFramebuffer(GL_FRAMEBUFFER, GetDefaultFramebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, (GLsizei)m_iWidth, (GLsizei)m_iHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previous);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        Log::ErrorF(kLogCategory, "Frame read-back failed (GL error 0x%04x)", (unsigned)error);
        return false;
    }
    return true;
}

void EGLGLES2Context::ReleaseEGL()
{
    if (m_pDisplay != EGL_NO_DISPLAY)
    {
        // EGL puts off destroying a context or surface that is still current, so both are detached
        // first. They must also go before ReleaseDisplay, which may terminate the display.
        eglMakeCurrent(m_pDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_pContext != EGL_NO_CONTEXT)
            eglDestroyContext(m_pDisplay, m_pContext);
        if (m_pSurface != EGL_NO_SURFACE)
            eglDestroySurface(m_pDisplay, m_pSurface);
    }
    // Resetting the handles makes a second call do nothing to EGL.
    m_pContext = EGL_NO_CONTEXT;
    m_pSurface = EGL_NO_SURFACE;
    if (m_bDisplayInUse)
        ReleaseDisplay(m_pDisplay);
    m_bDisplayInUse = false;
    m_pDisplay = EGL_NO_DISPLAY;
    m_iWidth = m_iHeight = 0;
    if (GetCurrent() == this)
        SetCurrent(nullptr);
}

} // namespace EngineCore
} // namespace Halvane
