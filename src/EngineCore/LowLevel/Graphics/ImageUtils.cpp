// Pixel operations of ImageUtils: layout conversion, scaling, mirroring,
// quarter turns, blending and R5G6B5 packing.
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/Private/ImageBlock.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Byte positions of red, green, blue and alpha (-1: none) in one texel.
struct Layout
{
    // Signed so that a can be -1. Convert tests a before indexing with it, while r, g and b are
    // used unchecked and so must be valid in each entry from 1 to 10.
    i8 r, g, b, a;
    u8 size;
};

// Layouts of PixelFormat 1-10; index 0 is unused.
const Layout kLayouts[11] = {
    {0, 0, 0, -1, 0},                                  //
    {0, 1, 2, -1, 3}, {2, 1, 0, -1, 3},                // RGB, BGR
    {0, 1, 2, 3, 4},  {0, 1, 2, 3, 4},                 // RGBA, RGBX
    {2, 1, 0, 3, 4},  {2, 1, 0, 3, 4},                 // BGRA, BGRX
    {1, 2, 3, 0, 4},  {1, 2, 3, 0, 4},                 // ARGB, XRGB
    {3, 2, 1, 0, 4},  {3, 2, 1, 0, 4}                  // ABGR, XBGR
};

// The two texel positions at and after a sample point, held inside the image.
void SamplePair(f32 at, u32 count, u32& first, u32& second)
{
    // Truncation picks the texel under the sample point; the fraction is dropped and never becomes
    // a weight. With count 4, at 1.5 gives texels 1 and 2. At the far edge both clamp to the last
    // texel, so at 3.5 gives 3 and 3. count must not be 0, or count - 1 would wrap and nothing
    // would be clamped.
    first = (u32)at;
    second = (u32)(at + 1.0f);
    if (first > count - 1)
        first = count - 1;
    if (second > count - 1)
        second = count - 1;
}

// R, G, B, A of a texel of layout 2, 3 or 5; false for other layouts (read
// as transparent).
bool ReadBlendTexel(u32 format, const u8* t, u8 rgba[4])
{
    // An unsupported format leaves rgba unwritten, so a caller that ignores the result must have
    // checked the format first, as BitBlt does. The three-byte layout reports alpha 255 and
    // therefore blends as opaque.
    switch (format)
    {
    case ImageUtils::kPixelFormatB8G8R8:
        rgba[0] = t[2], rgba[1] = t[1], rgba[2] = t[0], rgba[3] = 255;
        return true;
    case ImageUtils::kPixelFormatR8G8B8A8:
        rgba[0] = t[0], rgba[1] = t[1], rgba[2] = t[2], rgba[3] = t[3];
        return true;
    case ImageUtils::kPixelFormatB8G8R8A8:
        rgba[0] = t[2], rgba[1] = t[1], rgba[2] = t[0], rgba[3] = t[3];
        return true;
    default:
        return false;
    }
}

// The inverse of ReadBlendTexel. The three-byte layout drops the alpha, and an unsupported format
// writes nothing.
void WriteBlendTexel(u32 format, u8* t, const u8 rgba[4])
{
    switch (format)
    {
    case ImageUtils::kPixelFormatB8G8R8:
        t[0] = rgba[2], t[1] = rgba[1], t[2] = rgba[0];
        break;
    case ImageUtils::kPixelFormatR8G8B8A8:
        t[0] = rgba[0], t[1] = rgba[1], t[2] = rgba[2], t[3] = rgba[3];
        break;
    case ImageUtils::kPixelFormatB8G8R8A8:
        t[0] = rgba[2], t[1] = rgba[1], t[2] = rgba[0], t[3] = rgba[3];
        break;
    default:
        break;
    }
}

} // namespace

bool ImageUtils::Convert(u32 width, u32 height, const u8* src, u32 srcFormat, u8* dst, u32 dstFormat)
{
    if (!src || !dst || !width || !height)
        return false;
    // These checks also keep both formats inside kLayouts, which is indexed without further tests.
    if (srcFormat < 1 || srcFormat > 10 || (srcFormat >= 4 && srcFormat <= 6))
        return false;
    if (dstFormat < 1 || dstFormat > 10)
        return false;
    if (srcFormat >= 7 && (dstFormat == 5 || dstFormat == 6))
        return false;
    const Layout& s = kLayouts[srcFormat];
    const Layout& d = kLayouts[dstFormat];
    // Widened before multiplying: 65536 x 65536 texels would wrap to 0 in 32 bits.
    const u64 count = (u64)width * height;
    // Formats that differ only in name, such as 3 and 4, match here and are copied byte for byte,
    // so the fourth byte passes through unchanged even when one side calls it X.
    const bool sameLayout = s.size == d.size && s.r == d.r && s.g == d.g && s.b == d.b && s.a == d.a;
    if (sameLayout)
    {
        if (src != dst)
            std::memmove(dst, src, (size_t)(count * s.size));
        return true;
    }
    // Each texel is read whole before it is written, and a growing in-place
    // conversion runs from the last texel backwards, so src may be dst.
    auto one = [&](u64 i) {
        const u8* in = src + i * s.size;
        const u8 r = in[s.r], g = in[s.g], b = in[s.b];
        // Only the three-byte sources lack an alpha position; for the X layouts the stored fourth
        // byte is carried over as alpha.
        const u8 a = s.a >= 0 ? in[s.a] : 255;
        u8* o = dst + i * d.size;
        o[d.r] = r;
        o[d.g] = g;
        o[d.b] = b;
        if (d.a >= 0)
            o[d.a] = a;
    };
    // Going from 3 to 4 bytes in place, texel 1 is written to bytes 4-7, which hold part of source
    // texel 2 (bytes 6-8). Running backwards means texel 2 has already been read by then. When the
    // size shrinks or stays equal, writes never get ahead of reads and the forward order is right.
    if (d.size > s.size)
        for (u64 i = count; i-- > 0;)
            one(i);
    else
        for (u64 i = 0; i < count; ++i)
            one(i);
    return true;
}

bool ImageUtils::Resample(u32 srcWidth, u32 srcHeight, u32 bpp, const u8* src, u32 dstWidth, u32 dstHeight, u8* dst,
                          u32 srcRowLength)
{
    // An empty source has no texel to sample (the last texel's index would
    // wrap around); an empty target needs none.
    if (!src || !dst || !srcWidth || !srcHeight)
        return false;
    if (!dstWidth || !dstHeight || !bpp)
        return true;
    // A srcRowLength below the width is ignored, so it can only add padding at the end of each
    // row.
    const u64 row = (u64)(srcRowLength > srcWidth ? srcRowLength : srcWidth) * bpp;
    auto at = [&](u32 x, u32 y) { return src + (u64)y * row + (u64)x * bpp; };
    // Exact halving gives each target texel its own 2 x 2 block, so every source texel counts
    // once. The sum of four bytes is at most 1020 and the shift rounds down: 1, 2, 2, 2 gives 1.
    if (srcWidth == 2 * dstWidth && srcHeight == 2 * dstHeight)
    {
        for (u32 j = 0; j < dstHeight; ++j)
            for (u32 i = 0; i < dstWidth; ++i)
            {
                u8* out = dst + ((u64)j * dstWidth + i) * bpp;
                const u8* a = at(2 * i, 2 * j);
                const u8* b = at(2 * i + 1, 2 * j);
                const u8* c = at(2 * i, 2 * j + 1);
                const u8* d = at(2 * i + 1, 2 * j + 1);
                for (u32 k = 0; k < bpp; ++k)
                    out[k] = (u8)((a[k] + b[k] + c[k] + d[k]) >> 2);
            }
        return true;
    }
    // Source texels per target texel, below 1 when enlarging. Going from width 3 to 2 gives sx
    // 1.5, so target texel 1 samples source columns 1 and 2.
    const f32 sx = (f32)srcWidth / (f32)dstWidth;
    const f32 sy = (f32)srcHeight / (f32)dstHeight;
    for (u32 j = 0; j < dstHeight; ++j)
    {
        u32 y0, y1;
        SamplePair(sy * (f32)j, srcHeight, y0, y1);
        for (u32 i = 0; i < dstWidth; ++i)
        {
            u32 x0, x1;
            SamplePair(sx * (f32)i, srcWidth, x0, x1);
            u8* out = dst + ((u64)j * dstWidth + i) * bpp;
            const u8* a = at(x0, y0);
            const u8* b = at(x1, y0);
            const u8* c = at(x0, y1);
            const u8* d = at(x1, y1);
            for (u32 k = 0; k < bpp; ++k)
                out[k] = (u8)((a[k] + b[k] + c[k] + d[k]) >> 2);
        }
    }
    return true;
}

bool ImageUtils::Flip(u32 width, u32 height, u32 bpp, u8* pixels, bool vertical)
{
    if (!pixels)
        return false;
    if (!width || !height || !bpp)
        return true;
    const u64 row = (u64)width * bpp;
    if (vertical)
    {
        // The rows are rebuilt from a full copy, so this direction needs as much extra memory as
        // the image; if the allocation fails, the pixels are still untouched.
        ImageBlock copy;
        if (!copy.Alloc(row * height, MemoryCategory::kTextures))
            return false;
        std::memcpy(copy.Get(), pixels, (size_t)(row * height));
        for (u32 y = 0; y < height; ++y)
            std::memcpy(pixels + (u64)y * row, copy.Get() + (u64)(height - 1 - y) * row, (size_t)row);
        return true;
    }
    u8 swap[16];
    for (u32 y = 0; y < height; ++y)
    {
        u8* r = pixels + (u64)y * row;
        // Stopping at half the width swaps each pair once; going further would undo the mirroring.
        // With width 5 the pairs are 0-4 and 1-3, and texel 2 stays.
        for (u32 i = 0; i < width / 2; ++i)
        {
            u8* a = r + (u64)i * bpp;
            u8* b = r + (u64)(width - 1 - i) * bpp;
            // Texels wider than the swap buffer are exchanged in pieces: 20 bytes go as 16 and
            // then 4.
            for (u32 k = 0; k < bpp; k += (u32)sizeof(swap))
            {
                const u32 n = bpp - k < sizeof(swap) ? bpp - k : (u32)sizeof(swap);
                std::memcpy(swap, a + k, n);
                std::memcpy(a + k, b + k, n);
                std::memcpy(b + k, swap, n);
            }
        }
    }
    return true;
}

// Works from a full copy because the row length changes from width to height. The caller must
// exchange its own width and height afterwards. With row 0 shown at the top, a clear direction
// turns clockwise and a set one counterclockwise; for images stored bottom row first the sense is
// reversed.
bool ImageUtils::Rotate(u32 width, u32 height, u32 bpp, u8* pixels, bool direction)
{
    if (!pixels)
        return false;
    if (!width || !height || !bpp)
        return true;
    const u64 size = (u64)width * height * bpp;
    ImageBlock copy;
    if (!copy.Alloc(size, MemoryCategory::kTextures))
        return false;
    std::memcpy(copy.Get(), pixels, (size_t)size);
    // Output: width rows of height texels.
    for (u32 i = 0; i < width; ++i)
        for (u32 j = 0; j < height; ++j)
        {
            const u32 column = direction ? width - 1 - i : i;
            const u32 row = direction ? j : height - 1 - j;
            std::memcpy(pixels + ((u64)i * height + j) * bpp, copy.Get() + ((u64)row * width + column) * bpp, bpp);
        }
    return true;
}

bool ImageUtils::BitBlt(u32 srcWidth, u32 srcHeight, u32 srcFormat, const u8* src, int x, int y, u32 dstWidth,
                        u32 dstHeight, u32 dstFormat, u8* dst, int)
{
    if (!src || !dst)
        return false;
    const bool srcKnown = srcFormat == kPixelFormatB8G8R8 || srcFormat == kPixelFormatR8G8B8A8 ||
                          srcFormat == kPixelFormatB8G8R8A8;
    const bool dstKnown = dstFormat == kPixelFormatB8G8R8 || dstFormat == kPixelFormatR8G8B8A8 ||
                          dstFormat == kPixelFormatB8G8R8A8;
    if (!srcKnown || !dstKnown)
        return true; // a transparent source, or a destination that is never written
    const u32 srcSize = kLayouts[srcFormat].size;
    const u32 dstSize = kLayouts[dstFormat].size;
    for (u32 i = 0; i < srcHeight; ++i)
    {
        // A negative position wraps to a huge unsigned value, so the one comparison clips both
        // edges. With y = -2, source rows 0 and 1 are skipped and row 2 lands on destination row
        // 0.
        const u32 dy = (u32)(y + (int)i);
        if (dy >= dstHeight)
            continue;
        for (u32 j = 0; j < srcWidth; ++j)
        {
            const u32 dx = (u32)(x + (int)j);
            if (dx >= dstWidth)
                continue;
            u8 s[4], d[4];
            ReadBlendTexel(srcFormat, src + ((u64)i * srcWidth + j) * srcSize, s);
            if (s[3] == 0)
                continue;
            u8* out = dst + ((u64)dy * dstWidth + dx) * dstSize;
            ReadBlendTexel(dstFormat, out, d);
            // An opaque source, or a fully transparent destination, needs no mixing: the source
            // texel replaces the destination, alpha included.
            if (s[3] != 255 && d[3] != 0)
            {
                // The share of destination alpha still visible through the source. It is at most
                // 255 - s[3], so o stays within 255, and o is never 0 because s[3] is not. Source
                // alpha 128 over destination alpha 255 gives m 127 and o 255; colour 200 over 100
                // then becomes 150.
                const u32 m = (u32)d[3] * (255u - s[3]) / 255u;
                // Very faint destinations round down to 0 here, and the source texel is then
                // copied unblended.
                if (m != 0)
                {
                    const u32 o = s[3] + m;
                    const f32 wd = (f32)m / (f32)o;
                    const f32 ws = (f32)s[3] / (f32)o;
                    u8 blended[4];
                    // Equal channels are kept as they are, since the two float weights may sum to
                    // slightly under 1 and truncation would then lower the value by one.
                    for (int k = 0; k < 3; ++k)
                        blended[k] = s[k] == d[k] ? s[k] : (u8)((f32)d[k] * wd + (f32)s[k] * ws);
                    blended[3] = (u8)(o < 255 ? o : 255);
                    WriteBlendTexel(dstFormat, out, blended);
                    continue;
                }
            }
            WriteBlendTexel(dstFormat, out, s);
        }
    }
    return true;
}

bool ImageUtils::CompressR5G6B5(u32 width, u32 height, u32 srcStep, const u8* src, u16* dst)
{
    if (!src || !dst)
        return false;
    const u64 count = (u64)width * height;
    for (u64 i = 0; i < count; ++i)
    {
        const u8* t = src + i * srcStep;
        // The first byte goes to the top five bits whatever colour it holds, so texels must be in
        // R, G, B order. 200, 100, 50 becomes 25, 25, 6, packed as 0xCB26.
        dst[i] = (u16)(((t[0] / 8) << 11) | ((t[1] / 4) << 5) | (t[2] / 8));
    }
    return true;
}

bool ImageUtils::DecompressR5G6B5(u32 width, u32 height, u32 dstStep, const u16* src, u8* dst)
{
    if (!src || !dst)
        return false;
    const u64 count = (u64)width * height;
    for (u64 i = 0; i < count; ++i)
    {
        u8* t = dst + i * dstStep;
        // The low bits lost in packing come back as zeros: 0xCB26 gives 200, 100, 48. Only three
        // bytes are written per texel, so with a dstStep of 4 the fourth byte keeps its old value.
        t[0] = (u8)(((src[i] >> 11) & 0x1F) << 3);
        t[1] = (u8)(((src[i] >> 5) & 0x3F) << 2);
        t[2] = (u8)((src[i] & 0x1F) << 3);
    }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
