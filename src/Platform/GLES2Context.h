// The OpenGL ES 2.0 context the engine draws with, and where its pictures go.
//
// Implementations behind one interface, chosen once at start-up:
// - window: with a display (DISPLAY set and SDL's video driver "x11"), SDL
//   makes the X11 window. Where the X server offers shared-memory images
//   (MIT-SHM) and SDL's window surface holds 8-bit R, G, B bytes, the frame
//   is drawn offscreen as on the headless path and each Swap copies it into
//   that surface, which SDL shows through shared memory; otherwise, or with
//   QOV_WINDOW_PRESENT=egl, EGL puts a double-buffered GLES2 surface on the
//   window;
// - headless: EGL's surfaceless Mesa platform gives a GLES2 context that
//   draws into an offscreen framebuffer object (RGBA8, 16-bit depth) whose
//   pixels can be read back. Its calls are noted in PlatformCallRecord.
//
// The engine's "window" framebuffer is GetDefaultFramebuffer(), not always 0:
// code that returns from a render-to-texture pass must bind that name.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GLES2Context
{
public:
    // The window when a display is available (SDL video must be initialised
    // for that path), headless otherwise; a window that cannot be made falls
    // back to headless with one warning. Returns an initialised context that
    // is current, or null (logged). Close it with Close. When SDL video runs,
    // SDL's screen is width x height on either path (SDL_GetVideoInfo).
    static GLES2Context* Open(u32 width, u32 height);
    static void Close(GLES2Context* context);

    // The two implementations, not yet initialised (null without memory).
    static GLES2Context* CreateHeadless();
    static GLES2Context* CreateWindow();

    // The context made current last (null when none or after its Shutdown).
    static GLES2Context* GetCurrent();
    // Counts the makings current (of any context, the same one again
    // included): what was known of a context's GL state before the count
    // moved on may have been changed in between.
    static u32 GetCurrentGeneration();

    virtual ~GLES2Context() {}

    // Creates the context and its drawing target of width x height pixels
    // and makes it current; false (logged) when that fails, with everything
    // made so far undone.
    virtual bool Init(u32 width, u32 height) = 0;
    virtual bool MakeCurrent() = 0;
    // Presents the frame: the window's buffer swap (or the copy into SDL's
    // shared-memory surface), which the graphics device calls through
    // GetCurrent(). On the headless path only a flush; the framebuffer keeps
    // the last frame for read-back.
    virtual bool Swap() = 0;
    // Reads the drawing buffer (on the EGL window: before Swap) as RGBA8,
    // GL's row order (bottom row first). size must hold width*height*4 bytes.
    virtual bool ReadPixels(u8* rgba, u64 size) = 0;
    virtual void Shutdown() = 0;
    virtual bool IsHeadless() const = 0;
    // The framebuffer object that stands for the window (0 on the EGL window).
    virtual u32 GetDefaultFramebuffer() const = 0;

    u32 GetWidth() const { return m_iWidth; }
    u32 GetHeight() const { return m_iHeight; }

protected:
    GLES2Context() {}
    static void SetCurrent(GLES2Context* context);
    // Gives the object back to Memory with its own size.
    virtual void FreeSelf() = 0;

    u32 m_iWidth = 0;
    u32 m_iHeight = 0;
};

} // namespace EngineCore
} // namespace Halvane
