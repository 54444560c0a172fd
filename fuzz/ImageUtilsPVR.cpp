// Fuzzes the PVR reader and the PVRTC decoder (2 and 4 bpp, every mode)
// on raw data. Sizes come from the header or from the first bytes (powers
// of two up to 256).
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include <cstdint>
#include <vector>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    u32 w = 0, h = 0, bpp = 0, format = 0, mips = 0;
    if (ImageUtils::ReadHeaderInfosPVR(data, (u32)size, w, h, bpp, format, mips) && w && h && w <= 256 && h <= 256)
    {
        std::vector<u8> out((size_t)w * h * 4);
        ImageUtils::DecompressPVR(data, (u32)size, w, h, out.data());
    }
    if (size < 2)
        return 0;
    const u32 pw = 1u << (data[0] % 9), ph = 1u << (data[1] % 9);
    const bool twoBit = (data[0] & 0x80) != 0;
    std::vector<u8> out((size_t)pw * ph * 4);
    PVRTDecompressPVRTC(data + 2, (u32)size - 2, twoBit, pw, ph, out.data());
    return 0;
}
