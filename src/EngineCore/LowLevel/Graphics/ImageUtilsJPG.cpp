// JPEG through libjpeg: header reading, decoding from memory and encoding to
// memory or a file. libjpeg's errors come back here through a long jump
// instead of ending the program, and its memory comes from the engine
// allocator (External/JPG).
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include "EngineCore/External/JPG/JPGMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/Private/ImageBlock.h"
#include "EngineCore/LowLevel/Graphics/Private/ImageFile.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace Halvane {
namespace EngineCore {

namespace {

struct JPGError
{
    jpeg_error_mgr oManager;
    jmp_buf oJump;
};

void JPGErrorExit(j_common_ptr info)
{
    // Back to the caller's set-jump instead of libjpeg's default exit, which
    // would end the program.
    JPGError* error = reinterpret_cast<JPGError*>(info->err);
    longjmp(error->oJump, 1);
}

// Warnings (corrupt data, premature end) are not printed.
void JPGOutputMessage(j_common_ptr) {}

void InitError(JPGError& error, jpeg_common_struct* info)
{
    info->err = jpeg_std_error(&error.oManager);
    error.oManager.error_exit = &JPGErrorExit;
    error.oManager.output_message = &JPGOutputMessage;
}

// --- Source over memory ----------------------------------------------------

void jpeg_memory_init_source(j_decompress_ptr) {}
void jpeg_memory_term_source(j_decompress_ptr) {}

// The whole stream is in memory from the start: asked for more, the source
// supplies an end-of-image marker, so a truncated file ends as a short image
// instead of reading past the data.
boolean jpeg_memory_fill_input_buffer(j_decompress_ptr info)
{
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}

void jpeg_memory_skip_input_data(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = info->src;
    const size_t n = (size_t)count < src->bytes_in_buffer ? (size_t)count : src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

boolean jpeg_memory_resync_to_restart(j_decompress_ptr, int)
{
    return TRUE;
}

// The decompressor reads from the source manager over the data; false when
// either pointer is null.
bool jpeg_memory_src(j_decompress_ptr info, jpeg_source_mgr* source, u32 size, const u8* data)
{
    if (!info || !source)
        return false;
    source->init_source = &jpeg_memory_init_source;
    source->fill_input_buffer = &jpeg_memory_fill_input_buffer;
    source->skip_input_data = &jpeg_memory_skip_input_data;
    source->resync_to_restart = &jpeg_memory_resync_to_restart;
    source->term_source = &jpeg_memory_term_source;
    source->next_input_byte = data;
    source->bytes_in_buffer = size;
    info->src = source;
    return true;
}

// --- Destination over memory -------------------------------------------------

// A buffer of fixed capacity: an encoding that fills it fails.
struct JPGDestination
{
    jpeg_destination_mgr oManager;
    u8* pStart;
    u64 iCapacity;
    u64 iWritten;
};

void JPGInitDestination(j_compress_ptr info)
{
    JPGDestination* d = reinterpret_cast<JPGDestination*>(info->dest);
    d->oManager.next_output_byte = d->pStart;
    d->oManager.free_in_buffer = (size_t)d->iCapacity;
}

boolean JPGEmptyOutputBuffer(j_compress_ptr info)
{
    // No room can be made, and libjpeg cannot resume a suspended
    // compression: the encoding stops here with an error.
    ERREXIT(info, JERR_BUFFER_SIZE);
    return FALSE;
}

void JPGTermDestination(j_compress_ptr info)
{
    JPGDestination* d = reinterpret_cast<JPGDestination*>(info->dest);
    d->iWritten = (u64)(d->oManager.next_output_byte - d->pStart);
}

// Encodes bottom-row-first R, G, B rows into the destination.
bool Encode(u32 width, u32 height, const u8* pixels, u8 quality, JPGDestination& destination)
{
    jpeg_compress_struct info;
    JPGError error;
    std::memset(&info, 0, sizeof(info));
    InitError(error, reinterpret_cast<jpeg_common_struct*>(&info));
    if (setjmp(error.oJump))
    {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    destination.oManager.init_destination = &JPGInitDestination;
    destination.oManager.empty_output_buffer = &JPGEmptyOutputBuffer;
    destination.oManager.term_destination = &JPGTermDestination;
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
    jpeg_destroy_compress(&info);
    return true;
}

bool ValidEncodeSize(u32 width, u32 height)
{
    return width && height && width <= JPEG_MAX_DIMENSION && height <= JPEG_MAX_DIMENSION;
}

} // namespace

bool ImageUtils::ReadHeaderInfosJPG(const u8* data, u32 size, u32& width, u32& height)
{
    bool arithmetic = false;
    return ReadHeaderInfosJPG(data, size, width, height, arithmetic);
}

bool ImageUtils::ReadHeaderInfosJPG(const u8* data, u32 size, u32& width, u32& height, bool& arithmetic)
{
    (void)kJPGMemoryWrapperLinked;
    if (!data || !size)
        return false;
    jpeg_decompress_struct info;
    JPGError error;
    jpeg_source_mgr source;
    std::memset(&info, 0, sizeof(info));
    InitError(error, reinterpret_cast<jpeg_common_struct*>(&info));
    if (setjmp(error.oJump))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_memory_src(&info, &source, size, data);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    width = info.image_width;
    height = info.image_height;
    arithmetic = info.arith_code != FALSE;
    const bool colour = info.jpeg_color_space == JCS_RGB || info.jpeg_color_space == JCS_YCbCr;
    jpeg_destroy_decompress(&info);
    return colour;
}

u64 ImageUtils::GetJPGMinimumSize(u32 width, u32 height, bool arithmetic)
{
    // Huffman coding spends one bit at least on each 8 x 8 block of the
    // luminance (a uniform picture under optimised tables comes near): a
    // file below that claims sides its data does not hold. An arithmetic
    // coder spends well under a bit on a predictable block (a uniform
    // 4096 x 4096 picture fits in a few hundred bytes), so it has no floor.
    if (arithmetic)
        return 0;
    const u64 blocks = ((u64)width + 7) / 8 * (((u64)height + 7) / 8);
    return (blocks + 7) / 8;
}

bool ImageUtils::ReadHeaderInfosJPG(const String& path, u32& width, u32& height)
{
    return ReadImageFile(path, [&](const u8* data, u32 size) { return ReadHeaderInfosJPG(data, size, width, height); });
}

bool ImageUtils::DecompressJPG(const u8* data, u32 size, u32 width, u32 height, u8* out)
{
    (void)kJPGMemoryWrapperLinked;
    if (!data || !size || !width || !height || !out)
        return false;
    jpeg_decompress_struct info;
    JPGError error;
    jpeg_source_mgr source;
    ImageBlock image; // the full-size picture when it must be resampled
    std::memset(&info, 0, sizeof(info));
    InitError(error, reinterpret_cast<jpeg_common_struct*>(&info));
    if (setjmp(error.oJump))
    {
        image.Free();
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_memory_src(&info, &source, size, data);
    if (jpeg_read_header(&info, TRUE) <= 0)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_calc_output_dimensions(&info);
    // CMYK scanlines (4 bytes a texel) would run past the 3-byte rows, and
    // greyscale ones fill a third of them.
    if (info.output_components != 3)
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const u32 w = info.output_width, h = info.output_height;
    const bool direct = w == width && h == height;
    if (!direct && !image.Alloc((u64)w * h * 3, MemoryCategory::kTextures))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    u8* target = direct ? out : image.Get();
    while (info.output_scanline < h)
    {
        // Bottom row first: scanline k goes to row h - 1 - k.
        JSAMPROW row = target + (u64)(h - 1 - info.output_scanline) * w * 3;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return direct || Resample(w, h, 3, image.Get(), width, height, out, 0);
}

bool ImageUtils::CompressJPG(u32 width, u32 height, u32 bpp, const u8* pixels, u8* out, u32& length, u8 quality,
                             bool)
{
    (void)kJPGMemoryWrapperLinked;
    if (!pixels || !out || bpp != 3 || !ValidEncodeSize(width, height) || !length)
        return false;
    JPGDestination destination;
    destination.pStart = out;
    destination.iCapacity = length;
    if (!Encode(width, height, pixels, quality, destination))
        return false;
    length = (u32)destination.iWritten;
    return true;
}

bool ImageUtils::WriteJPG(const String& path, u32 width, u32 height, u32 bpp, const u8* pixels, u8 quality,
                          bool swap)
{
    if (!pixels || bpp != 3 || !ValidEncodeSize(width, height))
        return false;
    const u64 bytes = (u64)width * height * 3;
    ImageBlock swapped;
    const u8* source = pixels;
    if (swap && swapped.Alloc(bytes, MemoryCategory::kGeneral))
    {
        for (u64 i = 0; i < bytes; i += 3)
        {
            swapped.Get()[i] = pixels[i + 2];
            swapped.Get()[i + 1] = pixels[i + 1];
            swapped.Get()[i + 2] = pixels[i];
        }
        source = swapped.Get();
    }
    // The image's raw size: an encoding larger than that (the headers and
    // tables of a very small image) fails.
    ImageBlock encoded;
    if (!encoded.Alloc(bytes, MemoryCategory::kGeneral))
        return false;
    JPGDestination destination;
    destination.pStart = encoded.Get();
    destination.iCapacity = encoded.GetSize();
    if (!Encode(width, height, source, quality, destination))
        return false;
    FILE* f = std::fopen(path.CStr(), "wb");
    if (!f)
        return false;
    // A write or close that fails (a full disk) leaves a cut file: it is not
    // reported as written.
    const bool written = std::fwrite(destination.pStart, 1, (size_t)destination.iWritten, f) ==
                         (size_t)destination.iWritten;
    return std::fclose(f) == 0 && written;
}

} // namespace EngineCore
} // namespace Halvane
