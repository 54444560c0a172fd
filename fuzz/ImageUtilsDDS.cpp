// Fuzzes the DDS reader (header, 24- and 32-bit texels, DXT1/3/5 blocks) and
// the DXT decoders on raw block data. The output is sized from the header
// (at most 512 x 512).
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include <cstdint>
#include <vector>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    u32 w = 0, h = 0, bpp = 0, format = 0, mips = 0;
    if (ImageUtils::ReadHeaderInfosDDS(data, (u32)size, w, h, bpp, format, mips) && w && h && w <= 512 && h <= 512)
    {
        std::vector<u8> out((size_t)w * h * bpp);
        ImageUtils::DecompressDDS(data, (u32)size, w, h, out.data());
    }
    // Raw blocks: the first two bytes give a size of up to 64 x 64.
    if (size < 2)
        return 0;
    const u16 bw = (u16)(data[0] % 65), bh = (u16)(data[1] % 65);
    std::vector<u8> out((size_t)bw * bh * 4 + 1);
    ImageUtils::DecompressDXT1(bw, bh, data + 2, (u32)size - 2, out.data());
    ImageUtils::DecompressDXT3(bw, bh, data + 2, (u32)size - 2, out.data());
    ImageUtils::DecompressDXT5(bw, bh, data + 2, (u32)size - 2, out.data());
    return 0;
}
