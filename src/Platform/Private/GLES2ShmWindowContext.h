// GLES2 shown in an X11 window through shared memory: the frame is drawn
// offscreen (the headless EGL context and framebuffer) and each Swap copies
// it into SDL's window surface, which SDL hands to the X server as a
// MIT-SHM image. No pixel goes through the X socket, where an EGL window
// surface on Mesa's software renderer writes the whole frame every swap.
#pragma once

#include "Platform/Private/GLES2HeadlessContext.h"

namespace Halvane {
namespace EngineCore {

class GLES2ShmWindowContext : public GLES2HeadlessContext
{
public:
    ~GLES2ShmWindowContext() override;

    // False (one message line saying why) when the display or SDL's window
    // surface does not suit this path: SDL video not on X11, no MIT-SHM on
    // the X server, or a surface that is not 32 bits with 8-bit R, G, B
    // bytes. The caller then takes the EGL window.
    bool Init(u32 width, u32 height) override;
    bool MakeCurrent() override;
    // Reads the frame, turns it upright into SDL's surface and shows it.
    bool Swap() override;
    bool ReadPixels(u8* rgba, u64 size) override;
    void Shutdown() override;
    bool IsHeadless() const override { return false; }

protected:
    void FreeSelf() override;

private:
    // The size of one band of rows read back at a time.
    static constexpr u32 kBandBytes = 256u * 1024u;

    u8* m_pRows = nullptr; // one band of rows as GL reads it, bottom row first
    u32 m_iBandRows = 0;
    u32 m_iReadFormat = 0;  // GL_RGBA or GL_BGRA_EXT
    bool m_bSwapRedBlue = false;
    bool m_bFailureReported = false;
};

} // namespace EngineCore
} // namespace Halvane
