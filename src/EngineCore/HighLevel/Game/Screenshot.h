// Read-back of the main render target and the BMP form of screenshots.
//
// Until the graphics device reads its render targets back itself, the
// pixels come from the current GLES2 context (the window's drawing buffer,
// or the offscreen framebuffer when headless) through a replaceable read
// function, so the device can take the read-back over later.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Buffer;

class Screenshot
{
public:
    // Reads the rectangle (x, y, width, height) of the main render target as
    // RGBA8 texels, bottom row first, into rgba (size bytes, at least
    // width * height * 4). False when nothing can be read.
    typedef bool (*ReadFunction)(u16 x, u16 y, u16 width, u16 height, u8* rgba, u64 size);
    // Null restores the read from the current GLES2 context.
    static void SetReadFunction(ReadFunction fn);
    static bool ReadMainRenderTarget(u16 x, u16 y, u16 width, u16 height, u8* rgba, u64 size);
    // The size screenshots capture: the kernel's main render target, or the
    // current context's when the target has no size yet. False when neither.
    static bool GetMainRenderTargetSize(u16& width, u16& height);

    // A BMP file: 54-byte header, rows (memory row 0 at the bottom) padded to
    // 4 bytes, texels written blue-green-red(-alpha). swapRedBlue is set for
    // R, G, B(, A) pixels. 3 bytes per texel give 24 bits, 4 give 32.
    static bool EncodeBMP(u32 width, u32 height, u32 bytesPerTexel, const u8* pixels, bool swapRedBlue, Buffer& out);
};

} // namespace EngineCore
} // namespace Halvane
