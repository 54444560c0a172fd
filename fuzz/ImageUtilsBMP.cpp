// Fuzzes the BMP reader. The caller's size is taken from the header (at
// most 512 x 512), as a caller that trusts the file would.
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include <cstdint>
#include <vector>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 54)
        return 0;
    const u32 w = ByteOrder::ReadLE32(data + 18), h = ByteOrder::ReadLE32(data + 22);
    if (!w || !h || w > 512 || h > 512)
        return 0;
    std::vector<u8> out((size_t)w * h * 3);
    ImageUtils::DecompressBMP(data, (u32)size, w, h, out.data());
    return 0;
}
