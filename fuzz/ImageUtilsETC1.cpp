// Fuzzes the ETC1 decoder on raw blocks; the first two bytes give a size
// of up to 255 x 255.
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include <cstdint>
#include <vector>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const u16 w = data[0], h = data[1];
    std::vector<u8> out((size_t)w * h * 3 + 1);
    ImageUtils::DecompressETC1(w, h, data + 2, (u32)size - 2, out.data());
    return 0;
}
