// GLES2 without a window: EGL's surfaceless Mesa platform and an offscreen
// framebuffer object that stands for the window.
#pragma once

#include "Platform/GLES2Context.h"

#include <EGL/egl.h>

namespace Halvane {
namespace EngineCore {

class GLES2HeadlessContext : public GLES2Context
{
public:
    // Sides larger than this are refused (far above any screen).
    static constexpr u32 kMaxSide = 8192;

    ~GLES2HeadlessContext() override;

    bool Init(u32 width, u32 height) override;
    bool MakeCurrent() override;
    bool Swap() override;
    bool ReadPixels(u8* rgba, u64 size) override;
    void Shutdown() override;
    bool IsHeadless() const override { return true; }
    u32 GetDefaultFramebuffer() const override { return m_iFramebuffer; }

protected:
    void FreeSelf() override;

private:
    bool CreateFramebuffer();

    EGLDisplay m_pDisplay = EGL_NO_DISPLAY;
    EGLContext m_pContext = EGL_NO_CONTEXT;
    bool m_bDisplayAcquired = false;
    u32 m_iFramebuffer = 0;
    u32 m_iColorBuffer = 0;
    u32 m_iDepthBuffer = 0;
};

} // namespace EngineCore
} // namespace Halvane
