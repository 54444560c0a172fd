// For tests of JPEG readers: a small picture encoded by the engine's own
// writer whose frame header then claims other sides (the entropy-coded data
// stays that of the small picture).
#pragma once

#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include <vector>

namespace QovTest {

// A 16 x 16 grey gradient encoded at quality 90, its baseline frame header
// (FF C0: length, precision, height, width, all big-endian) claiming width x
// height; empty when the writer fails.
inline std::vector<unsigned char> JPEGClaimingSides(unsigned width, unsigned height)
{
    std::vector<unsigned char> pixels(16 * 16 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (unsigned char)(i / 3);
    std::vector<unsigned char> jpeg(16 * 1024);
    Halvane::EngineCore::u32 length = (Halvane::EngineCore::u32)jpeg.size();
    if (!Halvane::EngineCore::ImageUtils::CompressJPG(16, 16, 3, pixels.data(), jpeg.data(), length, 90, false))
        return {};
    jpeg.resize(length);
    for (size_t at = 2; at + 9 <= jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0)
        {
            jpeg[at + 5] = (unsigned char)(height >> 8);
            jpeg[at + 6] = (unsigned char)height;
            jpeg[at + 7] = (unsigned char)(width >> 8);
            jpeg[at + 8] = (unsigned char)width;
            return jpeg;
        }
    return {};
}

} // namespace QovTest
