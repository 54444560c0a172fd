// GLES2 on an X11 window: SDL 1.2 makes the window, EGL the GLES2 surface.
#pragma once

#include "Platform/Private/EGLGLES2Context.h"

struct SDL_Surface;
struct SDL_SysWMinfo;

namespace Halvane {
namespace EngineCore {

class GLES2WindowContext : public EGLGLES2Context
{
public:
    ~GLES2WindowContext() override;

    bool Init(u32 width, u32 height) override;
    bool Swap() override;
    void Shutdown() override;
    bool IsHeadless() const override { return false; }
    u32 GetDefaultFramebuffer() const override { return 0; }

    // True when SDL's video runs on the X11 driver with a display to talk to.
    static bool IsDisplayAvailable();
    // SDL's plain window of width x height (a software surface; the GL side
    // is not SDL's) and its X11 display and window in info; null (logged)
    // without an X11 display or when SDL cannot make it.
    static SDL_Surface* OpenSDLWindow(u32 width, u32 height, SDL_SysWMinfo& info);

protected:
    void FreeSelf() override;
};

} // namespace EngineCore
} // namespace Halvane
