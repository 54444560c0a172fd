// For tests of JPEG readers: a small picture encoded by the engine's own
// writer whose frame header then claims other sides (the entropy-coded data
// stays that of the small picture).
#pragma once

#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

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

// A uniform width x height picture of one value in every channel (1
// channel: greyscale; 3: RGB), encoded by libjpeg itself, arithmetic-coded
// or Huffman-coded.
inline std::vector<unsigned char> UniformLibJPEG(unsigned width, unsigned height, int channels, unsigned char value,
                                                 bool arithmetic)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &out, &length);
    info.image_width = width;
    info.image_height = height;
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    info.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row((size_t)width * channels, value);
    JSAMPROW rows[1] = {row.data()};
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows, 1);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> jpeg(out, out + length);
    std::free(out);
    return jpeg;
}

// A uniform grey width x height picture arithmetic-coded by libjpeg itself:
// its file is a few hundred bytes whatever its sides.
inline std::vector<unsigned char> ArithmeticGreyJPEG(unsigned width, unsigned height)
{
    return UniformLibJPEG(width, height, 3, 128, true);
}

} // namespace QovTest
