#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace Halvane {
namespace EngineCore {

namespace {

const u8 kCategoryTextures = 23;

u8* TakeBlock(u64 size, u8 category)
{
    if (size == 0 || size > 0xFFFFFFFFull)
        return nullptr;
    return static_cast<u8*>(Memory::OptimizedMalloc((u32)size, category, __FILE__, __LINE__));
}

void GiveBlock(u8* block, u64 size)
{
    if (block)
        Memory::OptimizedFree(block, (u32)size);
}

// The two texel positions at and after a sample point, held inside the image.
void SamplePair(f32 at, u32 count, u32& first, u32& second)
{
    first = (u32)at;
    second = (u32)(at + 1.0f);
    if (first > count - 1)
        first = count - 1;
    if (second > count - 1)
        second = count - 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Resample and Rotate

bool ImageUtils::Resample(u32 srcWidth, u32 srcHeight, u32 bpp, const u8* src, u32 dstWidth, u32 dstHeight, u8* dst,
                          u32 srcRowLength)
{
    if (!src || !dst || !srcWidth || !srcHeight || !dstWidth || !dstHeight || !bpp)
        return false;
    const u64 row = (u64)(srcRowLength > srcWidth ? srcRowLength : srcWidth) * bpp;
    auto at = [&](u32 x, u32 y) { return src + (u64)y * row + (u64)x * bpp; };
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

bool ImageUtils::Rotate(u32 width, u32 height, u32 bpp, u8* pixels, bool direction)
{
    if (!pixels || !width || !height || !bpp)
        return false;
    const u64 size = (u64)width * height * bpp;
    u8* copy = TakeBlock(size, kCategoryTextures);
    if (!copy)
        return false;
    std::memcpy(copy, pixels, (size_t)size);
    // Output: width rows of height texels.
    for (u32 i = 0; i < width; ++i)
        for (u32 j = 0; j < height; ++j)
        {
            const u32 column = direction ? width - 1 - i : i;
            const u32 row = direction ? j : height - 1 - j;
            std::memcpy(pixels + ((u64)i * height + j) * bpp, copy + ((u64)row * width + column) * bpp, bpp);
        }
    GiveBlock(copy, size);
    return true;
}

// ---------------------------------------------------------------------------
// TGA

u64 ImageUtils::GetCompressTGABound(u32 width, u32 height, u32 bpp)
{
    return 18 + (u64)height * ((u64)width * bpp + (width + 127) / 128);
}

bool ImageUtils::CompressTGA(u32 width, u32 height, u32 bpp, const u8* pixels, u8* out, u32& length, bool rle,
                             bool keepOrder)
{
    if (!pixels || !out || (bpp != 3 && bpp != 4) || width > 0xFFFF || height > 0xFFFF)
        return false;
    const u64 capacity = length;
    if (capacity < 18)
        return false;
    u8* header = out;
    std::memset(header, 0, 18);
    header[2] = rle ? 10 : 2;
    header[12] = (u8)(width & 0xFF);
    header[13] = (u8)(width >> 8);
    header[14] = (u8)(height & 0xFF);
    header[15] = (u8)(height >> 8);
    header[16] = (u8)(bpp * 8);
    header[17] = 0; // bottom-left origin
    u64 at = 18;

    auto putTexel = [&](const u8* t) {
        if (keepOrder)
            std::memcpy(out + at, t, bpp);
        else
        {
            out[at] = t[2];
            out[at + 1] = t[1];
            out[at + 2] = t[0];
            if (bpp == 4)
                out[at + 3] = t[3];
        }
        at += bpp;
    };

    const u64 rowBytes = (u64)width * bpp;
    if (!rle)
    {
        if (at + rowBytes * height > capacity)
            return false;
        for (u64 i = 0; i < (u64)width * height; ++i)
            putTexel(pixels + i * bpp);
        length = (u32)at;
        return true;
    }

    // Planner: plan[i] > 0 is a run of plan[i] equal texels starting at i,
    // plan[i] < 0 a raw packet of -plan[i] texels.
    int* plan = reinterpret_cast<int*>(TakeBlock((u64)(width ? width : 1) * sizeof(int), 0));
    if (!plan)
    {
        length = 18;
        return true;
    }
    bool ok = true;
    for (u32 y = 0; y < height && ok; ++y)
    {
        const u8* row = pixels + (u64)y * rowBytes;
        for (u32 x = 0; x < width;)
        {
            u32 n = 1;
            while (x + n < width && n < 128 && std::memcmp(row + (u64)(x + n) * bpp, row + (u64)x * bpp, bpp) == 0)
                ++n;
            plan[x] = (int)n;
            x += n;
        }
        for (u32 x = 0; x < width;)
        {
            if (plan[x] == 1)
            {
                u32 n = 0;
                while (x + n < width && n < 128 && plan[x + n] == 1)
                    ++n;
                plan[x] = -(int)n;
                x += n;
            }
            else
                x += (u32)plan[x];
        }
        for (u32 x = 0; x < width && ok;)
        {
            if (plan[x] > 0)
            {
                const u32 n = (u32)plan[x];
                if (at + 1 + bpp > capacity)
                {
                    ok = false;
                    break;
                }
                out[at++] = (u8)((n - 1) | 0x80);
                putTexel(row + (u64)x * bpp);
                x += n;
            }
            else
            {
                const u32 n = (u32)(-plan[x]);
                if (at + 1 + (u64)n * bpp > capacity)
                {
                    ok = false;
                    break;
                }
                out[at++] = (u8)(n - 1);
                for (u32 k = 0; k < n; ++k)
                    putTexel(row + (u64)(x + k) * bpp);
                x += n;
            }
        }
    }
    GiveBlock(reinterpret_cast<u8*>(plan), (u64)(width ? width : 1) * sizeof(int));
    if (!ok)
        return false;
    length = (u32)at;
    return true;
}

// ---------------------------------------------------------------------------
// JPEG

namespace {

struct JPGError
{
    jpeg_error_mgr oManager;
    jmp_buf oJump;
};

void JPGErrorExit(j_common_ptr info)
{
    // Back to CompressJPG instead of libjpeg's default, which ends the program.
    JPGError* error = reinterpret_cast<JPGError*>(info->err);
    longjmp(error->oJump, 1);
}

void JPGOutputMessage(j_common_ptr) {}

// A destination over the caller's buffer: the whole image must fit, since no
// further room can be made.
struct JPGDestination
{
    jpeg_destination_mgr oManager;
    u8* pStart;
    u32 iCapacity;
    u32 iWritten;
};

void JPGInitDestination(j_compress_ptr info)
{
    JPGDestination* d = reinterpret_cast<JPGDestination*>(info->dest);
    d->oManager.next_output_byte = d->pStart;
    d->oManager.free_in_buffer = d->iCapacity;
}

boolean JPGEmptyOutputBuffer(j_compress_ptr info)
{
    // Full: an error, not a suspension (which the compressor cannot resume).
    ERREXIT(info, JERR_BUFFER_SIZE);
    return FALSE;
}

void JPGTermDestination(j_compress_ptr info)
{
    JPGDestination* d = reinterpret_cast<JPGDestination*>(info->dest);
    d->iWritten = (u32)(d->oManager.next_output_byte - d->pStart);
}

} // namespace

bool ImageUtils::CompressJPG(u32 width, u32 height, u32 bpp, const u8* pixels, u8* out, u32& length, u8 quality,
                             bool)
{
    if (!pixels || !out || bpp != 3 || !width || !height || width > 65500 || height > 65500 || !length)
        return false;
    jpeg_compress_struct info;
    JPGError error;
    JPGDestination destination;
    std::memset(&info, 0, sizeof(info));
    info.err = jpeg_std_error(&error.oManager);
    error.oManager.error_exit = &JPGErrorExit;
    error.oManager.output_message = &JPGOutputMessage;
    if (setjmp(error.oJump))
    {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    destination.oManager.init_destination = &JPGInitDestination;
    destination.oManager.empty_output_buffer = &JPGEmptyOutputBuffer;
    destination.oManager.term_destination = &JPGTermDestination;
    destination.pStart = out;
    destination.iCapacity = length;
    destination.iWritten = 0;
    info.dest = &destination.oManager;
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + (u64)(height - 1 - info.next_scanline) * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    length = destination.iWritten;
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
