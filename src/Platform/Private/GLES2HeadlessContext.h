// GLES2 without a window: EGL's surfaceless Mesa platform and an offscreen
// framebuffer object that stands for the window.
#pragma once

#include "Platform/Private/EGLGLES2Context.h"

namespace Halvane {
namespace EngineCore {

class GLES2HeadlessContext : public EGLGLES2Context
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
    // Init and Shutdown without noting the calls (for the window that shows
    // this offscreen frame). bgraColor asks for colour stored as B, G, R, A
    // bytes, which GL then reads as BGRA with a plain copy (a window whose
    // pixels are BGR bytes); without GL's support the colour is RGBA.
    bool InitOffscreen(u32 width, u32 height, bool bgraColor = false);
    void ShutdownOffscreen();

private:
    bool CreateFramebuffer(bool bgraColor);
    bool CreateBGRAColorTexture();
    void DeleteFramebuffer();

    u32 m_iFramebuffer = 0;
    u32 m_iColorBuffer = 0;  // a render buffer, or a texture when m_bColorIsBGRA
    u32 m_iDepthBuffer = 0;
    bool m_bColorIsBGRA = false;
};

} // namespace EngineCore
} // namespace Halvane
