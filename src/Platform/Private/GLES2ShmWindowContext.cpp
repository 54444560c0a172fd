#include "Platform/Private/GLES2ShmWindowContext.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/Private/EGLSupport.h"
#include "Platform/Private/GLES2WindowContext.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <cstring>

namespace Halvane {
namespace EngineCore {

using namespace EGLSupport;

namespace {

// Whether the X server behind SDL's window offers shared-memory images; SDL
// puts its window surface through them when it does.
bool HasSharedMemoryImages(const SDL_SysWMinfo& info)
{
    int opcode = 0, event = 0, error = 0;
    if (info.info.x11.lock_func)
        info.info.x11.lock_func();
    const bool present = XQueryExtension(info.info.x11.display, "MIT-SHM", &opcode, &event, &error) != 0;
    if (info.info.x11.unlock_func)
        info.info.x11.unlock_func();
    return present;
}

// The byte positions of R, G and B in a 32-bit pixel whose channels sit at
// these shifts, on this machine's byte order; false unless each is a whole
// byte of its own.
bool GetByteOrder(u32 rShift, u32 gShift, u32 bShift, u32 order[3])
{
    const u32 shifts[3] = {rShift, gShift, bShift};
    for (u32 i = 0; i < 3; ++i)
    {
        if (shifts[i] % 8 != 0 || shifts[i] > 24)
            return false;
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
        order[i] = shifts[i] / 8;
#else
        order[i] = 3 - shifts[i] / 8;
#endif
    }
    return order[0] != order[1] && order[1] != order[2] && order[0] != order[2];
}

} // namespace

GLES2ShmWindowContext::~GLES2ShmWindowContext()
{
    Shutdown();
}

void GLES2ShmWindowContext::FreeSelf()
{
    GLES2ShmWindowContext* self = this;
    QOV_FREE(GLES2ShmWindowContext, self);
}

bool GLES2ShmWindowContext::Init(u32 width, u32 height)
{
    QOV_FAIL_COND_V(IsReady(), kLogCategory, false);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    {
        Log::ErrorF(kLogCategory, "GLES2 window: invalid size %ux%u", width, height);
        return false;
    }
    SDL_SysWMinfo info;
    SDL_Surface* surface = GLES2WindowContext::OpenSDLWindow(width, height, info);
    if (!surface)
        return false;
    if (!HasSharedMemoryImages(info))
    {
        Log::Message(kLogCategory, "The X server has no shared-memory images (MIT-SHM)");
        return false;
    }
    const SDL_PixelFormat* format = surface->format;
    u32 order[3] = {0, 0, 0};
    if (surface->w != (int)width || surface->h != (int)height || format->BytesPerPixel != 4 ||
        !GetByteOrder(format->Rshift, format->Gshift, format->Bshift, order) || order[1] != 1 ||
        (order[0] != 0 && order[0] != 2))
    {
        Log::MessageF(kLogCategory, "SDL's %dx%d window surface of %u bits is not RGB or BGR bytes", surface->w,
                      surface->h, (unsigned)format->BitsPerPixel);
        return false;
    }
    // GL reads R, G, B, A in that byte order; BGR surfaces take GL's BGRA
    // read where there is one, else the copy swaps the two. The frame's
    // colour is kept as BGRA bytes for them where GL can, so that read is a
    // plain copy rather than a swap of every pixel.
    const bool bgr = order[0] == 2;
    if (!InitOffscreen(width, height, bgr))
        return false;
    m_iReadFormat = GL_RGBA;
    m_bSwapRedBlue = false;
    if (bgr)
    {
        if (HasExtension(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), "GL_EXT_read_format_bgra"))
            m_iReadFormat = GL_BGRA_EXT;
        else
            m_bSwapRedBlue = true;
    }
    const u32 rowBytes = width * 4u;
    m_iBandRows = kBandBytes / rowBytes > 0 ? kBandBytes / rowBytes : 1;
    if (m_iBandRows > height)
        m_iBandRows = height;
    if (!Memory::AllocArray(m_pRows, m_iBandRows * rowBytes, false, __FILE__, __LINE__, 0))
    {
        Log::ErrorF(kLogCategory, "No memory for a %ux%u frame", width, height);
        Shutdown();
        return false;
    }
    m_bFailureReported = false;
    return true;
}

bool GLES2ShmWindowContext::MakeCurrent()
{
    return EGLGLES2Context::MakeCurrent();
}

bool GLES2ShmWindowContext::ReadPixels(u8* rgba, u64 size)
{
    return EGLGLES2Context::ReadPixels(rgba, size);
}

bool GLES2ShmWindowContext::Swap()
{
    QOV_FAIL_COND_V(!IsReady() || !m_pRows, kLogCategory, false);
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (!screen || screen->w != (int)m_iWidth || screen->h != (int)m_iHeight || screen->format->BytesPerPixel != 4 ||
        screen->pitch < (int)(m_iWidth * 4u))
    {
        if (!m_bFailureReported)
            Log::ErrorF(kLogCategory, "SDL's window surface is no longer the %ux%u frame", m_iWidth, m_iHeight);
        m_bFailureReported = true;
        return false;
    }

    if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0)
        return false;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    if ((u32)previous != GetDefaultFramebuffer())
        glBindFramebuffer(GL_FRAMEBUFFER, GetDefaultFramebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL's rows run bottom to top, the surface's top to bottom. The frame
    // goes over in bands small enough to stay in the cache between the read
    // and the copy into the surface.
    const u32 rowBytes = m_iWidth * 4u;
    for (u32 y0 = 0; y0 < m_iHeight; y0 += m_iBandRows)
    {
        const u32 rows = m_iHeight - y0 < m_iBandRows ? m_iHeight - y0 : m_iBandRows;
        glReadPixels(0, (GLint)y0, (GLsizei)m_iWidth, (GLsizei)rows, (GLenum)m_iReadFormat, GL_UNSIGNED_BYTE, m_pRows);
        for (u32 i = 0; i < rows; ++i)
        {
            const u8* from = m_pRows + (u64)i * rowBytes;
            u8* to = static_cast<u8*>(screen->pixels) + (u64)(m_iHeight - 1 - (y0 + i)) * (u32)screen->pitch;
            if (!m_bSwapRedBlue)
            {
                std::memcpy(to, from, rowBytes);
                continue;
            }
            for (u32 x = 0; x < rowBytes; x += 4)
            {
                to[x] = from[x + 2];
                to[x + 1] = from[x + 1];
                to[x + 2] = from[x];
                to[x + 3] = from[x + 3];
            }
        }
    }
    if ((u32)previous != GetDefaultFramebuffer())
        glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previous);
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
    SDL_UpdateRect(screen, 0, 0, 0, 0);
    return true;
}

void GLES2ShmWindowContext::Shutdown()
{
    if (m_pRows)
        Memory::FreeArray(m_pRows, false);
    ShutdownOffscreen();
}

} // namespace EngineCore
} // namespace Halvane
