// Fuzzes the TGA reader: header, raw and run-length texels, both origins.
// The output is sized from the header (at most 512 x 512), as the texture
// loader sizes it.
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include <cstdint>
#include <vector>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    u32 w = 0, h = 0, bpp = 0;
    if (!ImageUtils::ReadHeaderInfosTGA(data, (u32)size, w, h, bpp) || !w || !h || w > 512 || h > 512)
        return 0;
    std::vector<u8> out((size_t)w * h * 4);
    ImageUtils::DecompressTGA(data, (u32)size, w, h, out.data());
    return 0;
}
