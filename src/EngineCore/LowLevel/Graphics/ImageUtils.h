// Image header readers, pixel helpers and encoders. The header readers are
// not built yet: each reports that the file cannot be read.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class ImageUtils
{
public:
    static bool ReadHeaderInfosTGA(const String&, u32& width, u32& height, u32& third) { return false; }
    static bool ReadHeaderInfosDDS(const String&, u32& width, u32& height, u32& third) { return false; }
    static bool ReadHeaderInfosDDZ(const String&, u32& width, u32& height, u32& third) { return false; }
    static bool ReadHeaderInfosJPG(const String&, u32& width, u32& height) { return false; }

    // Pixel helpers and encoders (ImageUtilsCodec.cpp). Images are rows of
    // texels, the picture's bottom row first (the order GL reads back).
    //
    // Scales src into dst: a source exactly twice the target averages 2 x 2
    // blocks; otherwise each target texel is the box average of the four
    // texels at the sample point (sx * i, sy * j). srcRowLength is the source
    // row in texels (0: the width).
    static bool Resample(u32 srcWidth, u32 srcHeight, u32 bytesPerTexel, const u8* src, u32 dstWidth,
                         u32 dstHeight, u8* dst, u32 srcRowLength);
    // A quarter turn in place; the result has height texels per row and width
    // rows. Output row i, texel j takes source column i, row height - 1 - j
    // with direction clear, and column width - 1 - i, row j with it set.
    static bool Rotate(u32 width, u32 height, u32 bytesPerTexel, u8* pixels, bool direction);
    // A TGA file (bottom-left origin) of 3- or 4-byte texels, run-length coded
    // when rle is set; texels are written B, G, R (A) unless keepOrder is set.
    // length: the capacity of out on entry, the bytes written on return.
    static bool CompressTGA(u32 width, u32 height, u32 bytesPerTexel, const u8* pixels, u8* out, u32& length,
                            bool rle, bool keepOrder);
    // Room CompressTGA may need for an image.
    static u64 GetCompressTGABound(u32 width, u32 height, u32 bytesPerTexel);
    // A baseline JPEG of 3-byte R, G, B texels (memory row height - 1 - k
    // becomes scanline k). length: capacity in, bytes written out; an image
    // that does not fit fails.
    static bool CompressJPG(u32 width, u32 height, u32 bytesPerTexel, const u8* pixels, u8* out, u32& length,
                            u8 quality, bool unused);
};

} // namespace EngineCore
} // namespace Halvane
