// Fuzzes the JPEG reader over memory: header reading and decoding at the
// image's own size and at a smaller power-of-two size (resampled), through
// libjpeg with the engine's error exit, source and memory hooks.
// fuzz-libs: QovGraphics
// fuzz-seeds: /usr/share/doc/*/*.jpg /usr/share/pixmaps/*.jpg
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include <cstdint>
#include <vector>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x40000)
        return 0;
    u32 w = 0, h = 0;
    ImageUtils::ReadHeaderInfosJPG(data, (u32)size, w, h);
    // Keeps the run's memory bounded: libjpeg holds whole progressive images.
    if (!w || !h || w > 1024 || h > 1024)
        return 0;
    std::vector<u8> out((size_t)w * h * 3);
    ImageUtils::DecompressJPG(data, (u32)size, w, h, out.data());
    const u32 sw = w > 1 ? w / 2 : 1, sh = h > 1 ? h / 2 : 1;
    ImageUtils::DecompressJPG(data, (u32)size, sw, sh, out.data());
    return 0;
}
