/*
 * Sets up GLES2 with no window, on EGL's surfaceless platform, and gives it a framebuffer object
 * to draw into in place of a screen. InitOffscreen goes from display to config, context and
 * framebuffer, and a failure once the display is taken goes back through ShutdownOffscreen. The
 * public calls note themselves in PlatformCallRecord before the work, while a derived window
 * context uses the offscreen pair directly, without those notes. Teardown frees the GL objects
 * first, since their names need the context, and then EGL.
 */
#include "Platform/Private/GLES2HeadlessContext.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/PlatformCallRecord.h"
#include "Platform/Private/EGLSupport.h"

#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <cstring>

namespace Halvane {
namespace EngineCore {

using namespace EGLSupport;

GLES2HeadlessContext::~GLES2HeadlessContext()
{
    // In a destructor this binds to this class's Shutdown, even for a derived context, whose own
    // destructor has already run by then.
    Shutdown();
}

void GLES2HeadlessContext::FreeSelf()
{
    GLES2HeadlessContext* self = this;
    QOV_FREE(GLES2HeadlessContext, self);
}

bool GLES2HeadlessContext::Init(u32 width, u32 height)
{
    PlatformCallRecord::AddF("GLES2Headless::Init", "%ux%u", width, height);
    return InitOffscreen(width, height);
}

bool GLES2HeadlessContext::InitOffscreen(u32 width, u32 height, bool bgraColor)
{
    QOV_FAIL_COND_V(IsReady(), kLogCategory, false);
    // A side of 8192 passes and 8193 is refused, so the later casts to GLsizei cannot overflow.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    {
        Log::ErrorF(kLogCategory, "Headless GLES2 context: invalid size %ux%u", width, height);
        return false;
    }
    // Asked without a display, EGL lists its client extensions, which tell whether the platform
    // exists before a display is requested.
    if (!HasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
    {
        Log::Error(kLogCategory, "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
        return false;
    }
    if (!UseDisplay(GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY)))
    {
        Log::ErrorF(kLogCategory, "No surfaceless EGL display: %s", GetErrorName(eglGetError()));
        return false;
    }
    // MakeCurrent binds no EGL surface here, so the display must allow that. From this point on
    // the display is held and a failure has to release it.
    if (!HasExtension(eglQueryString(m_pDisplay, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
    {
        Log::Error(kLogCategory, "EGL cannot make a context current without a surface");
        ShutdownOffscreen();
        return false;
    }
    EGLConfig config = nullptr;
    // Surface type 0 accepts any config, as no EGL surface is made, and room for one keeps just
    // the closest. CreateContext runs after a config has been filled in.
    if (ChooseConfigs(m_pDisplay, 0, &config, 1) == 0 || !CreateContext(config))
    {
        ShutdownOffscreen();
        return false;
    }
    // CreateFramebuffer takes its dimensions from these members, so they are set before it runs.
    m_iWidth = width;
    m_iHeight = height;
    // The qualified call skips the overrides and so the call record. It comes first because the GL
    // calls in CreateFramebuffer need a current context.
    if (!EGLGLES2Context::MakeCurrent() || !CreateFramebuffer(bgraColor))
    {
        ShutdownOffscreen();
        return false;
    }
    return true;
}

// A BGRA texture (GLES2 has no BGRA render buffer) as the frame's colour;
// false, with nothing left behind, where GL refuses it.
bool GLES2HeadlessContext::CreateBGRAColorTexture()
{
    glGetError(); // only this texture's errors count below
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The BGRA extension wants the same format named twice, as internal and as source format. The
    // null pointer reserves storage without uploading pixels.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, (GLsizei)m_iWidth, (GLsizei)m_iHeight, 0, GL_BGRA_EXT,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (texture == 0 || glGetError() != GL_NO_ERROR)
    {
        // GL ignores the name 0 here, so this serves both failures. The members are still
        // untouched, and CreateFramebuffer goes on with a render buffer.
        glDeleteTextures(1, &texture);
        return false;
    }
    m_iColorBuffer = texture;
    m_bColorIsBGRA = true;
    return true;
}

bool GLES2HeadlessContext::CreateFramebuffer(bool bgraColor)
{
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    GLenum colorFormat = GL_RGBA8_OES;
    // Plain GLES2 guarantees no 8-bit colour render buffer, so RGBA8 needs this extension and
    // RGBA4 is the fallback.
    if (!HasExtension(extensions, "GL_OES_rgb8_rgba8"))
    {
        Log::Warning(kLogCategory, "No RGBA8 render buffers: the headless frame is RGBA4");
        colorFormat = GL_RGBA4;
    }
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSide);
    if (maxSide > 0 && (m_iWidth > (u32)maxSide || m_iHeight > (u32)maxSide))
    {
        Log::ErrorF(kLogCategory, "Headless frame %ux%u exceeds the render buffer limit %d", m_iWidth, m_iHeight,
                    maxSide);
        return false;
    }

    // Only worth it where GL also reads BGRA.
    bgraColor = bgraColor && HasExtension(extensions, "GL_EXT_texture_format_BGRA8888") &&
                HasExtension(extensions, "GL_EXT_read_format_bgra") && CreateBGRAColorTexture();

    // By now bgraColor is true only if the texture was made. Then one name is enough and names[0]
    // is the depth buffer; otherwise names[0] is colour and names[1] is depth.
    GLuint names[2] = {0, 0};
    glGenRenderbuffers(bgraColor ? 1 : 2, names);
    m_iDepthBuffer = names[bgraColor ? 0 : 1];
    if (!bgraColor)
    {
        m_iColorBuffer = names[0];
        glBindRenderbuffer(GL_RENDERBUFFER, m_iColorBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, colorFormat, (GLsizei)m_iWidth, (GLsizei)m_iHeight);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, m_iDepthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, (GLsizei)m_iWidth, (GLsizei)m_iHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);

    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    m_iFramebuffer = framebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, m_iFramebuffer);
    if (m_bColorIsBGRA)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_iColorBuffer, 0);
    else
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_iColorBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_iDepthBuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // The names are already in the members, so after a false return InitOffscreen's cleanup finds
    // and deletes them.
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        Log::ErrorF(kLogCategory, "Headless framebuffer incomplete (0x%04x)", (unsigned)status);
        return false;
    }
    // A context first made current without a surface starts with an empty viewport, so nothing
    // would be drawn until it is set. The framebuffer stays bound for the caller.
    glViewport(0, 0, (GLsizei)m_iWidth, (GLsizei)m_iHeight);
    return glGetError() == GL_NO_ERROR;
}

bool GLES2HeadlessContext::MakeCurrent()
{
    PlatformCallRecord::Add("GLES2Headless::MakeCurrent", "");
    return EGLGLES2Context::MakeCurrent();
}

bool GLES2HeadlessContext::Swap()
{
    PlatformCallRecord::Add("GLES2Headless::Swap", "");
    QOV_FAIL_COND_V(!IsReady(), kLogCategory, false);
    // Nothing to present: the frame stays in the framebuffer for read-back.
    glFlush();
    return true;
}

bool GLES2HeadlessContext::ReadPixels(u8* rgba, u64 size)
{
    PlatformCallRecord::Add("GLES2Headless::ReadPixels", "");
    return EGLGLES2Context::ReadPixels(rgba, size);
}

void GLES2HeadlessContext::DeleteFramebuffer()
{
    // GL names belong to the context: delete them while it is current.
    if (m_iFramebuffer == 0 && m_iColorBuffer == 0 && m_iDepthBuffer == 0)
        return;
    // Another context may be current by now, and the same numbers could name its objects. If the
    // switch fails nothing is deleted here, but the members are still cleared.
    if (eglMakeCurrent(m_pDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, m_pContext))
    {
        GLuint framebuffer = m_iFramebuffer;
        GLuint color = m_iColorBuffer;
        // Textures and render buffers are numbered separately, so a texture's name must not go
        // into this list: it could match an unrelated render buffer. A 0 takes its place, which GL
        // skips.
        GLuint renderbuffers[2] = {m_iDepthBuffer, m_bColorIsBGRA ? 0u : color};
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (framebuffer)
            glDeleteFramebuffers(1, &framebuffer);
        if (m_bColorIsBGRA && color)
            glDeleteTextures(1, &color);
        glDeleteRenderbuffers(2, renderbuffers);
    }
    m_iFramebuffer = m_iColorBuffer = m_iDepthBuffer = 0;
    m_bColorIsBGRA = false;
}

void GLES2HeadlessContext::Shutdown()
{
    // A display can be held without a usable context, so both are checked. With neither there is
    // nothing to release and no call is noted.
    if (!IsReady() && m_pDisplay == EGL_NO_DISPLAY)
        return;
    PlatformCallRecord::Add("GLES2Headless::Shutdown", "");
    ShutdownOffscreen();
}

void GLES2HeadlessContext::ShutdownOffscreen()
{
    // This must come before ReleaseEGL, while there is still a context to make current.
    if (IsReady())
        DeleteFramebuffer();
    ReleaseEGL();
}

} // namespace EngineCore
} // namespace Halvane
