// Pixel operations and the TGA, BMP, PPM, DDS and JPEG codecs of ImageUtils,
// on small images made here.
#include "EngineCore/External/JPG/JPGMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Graphics/JPEGClaim.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fstream>
#include <vector>

#include <unistd.h>


using namespace Halvane::EngineCore;

namespace {

typedef std::vector<u8> Bytes;

// A width x height image of n-byte texels whose bytes tell their place.
Bytes Picture(u32 width, u32 height, u32 n)
{
    Bytes b((size_t)width * height * n);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = (u8)(i * 7 + i / n * 13);
    return b;
}

Bytes ReadAll(const std::string& path)
{
    std::string s;
    QovTest::ReadFile(path, s);
    return Bytes(s.begin(), s.end());
}

// --- Pixel operations ------------------------------------------------------

TEST(ImageUtilsPixels, ConvertLayouts)
{
    const u8 bgr[6] = {1, 2, 3, 4, 5, 6};
    u8 out[8];
    ASSERT_TRUE(ImageUtils::Convert(2, 1, bgr, ImageUtils::kPixelFormatB8G8R8, out, ImageUtils::kPixelFormatR8G8B8));
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{3, 2, 1, 6, 5, 4}));
    const u8 argb[8] = {9, 1, 2, 3, 8, 4, 5, 6};
    ASSERT_TRUE(ImageUtils::Convert(2, 1, argb, ImageUtils::kPixelFormatA8R8G8B8, out,
                                    ImageUtils::kPixelFormatR8G8B8A8));
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 9, 4, 5, 6, 8}));
    // R, G, B grown into R, G, B, A in its own buffer.
    u8 grow[8] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE};
    ASSERT_TRUE(ImageUtils::Convert(2, 1, grow, ImageUtils::kPixelFormatR8G8B8, grow,
                                    ImageUtils::kPixelFormatR8G8B8A8));
    EXPECT_EQ(Bytes(grow, grow + 8), (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
    // Refused pairs write nothing.
    struct Refused
    {
        u32 from, to;
    } refused[] = {{4, 1}, {5, 1}, {6, 3}, {7, 5}, {10, 6}, {1, 11}, {0, 1}};
    for (const Refused& r : refused)
    {
        u8 dst[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_FALSE(ImageUtils::Convert(1, 1, argb, r.from, dst, r.to)) << r.from << " to " << r.to;
        EXPECT_EQ(dst[0], 0xAA);
    }
}

TEST(ImageUtilsPixels, ResampleBoxAverages)
{
    // 4 x 4 to 2 x 2: (1 + 2 + 2 + 2) >> 2 = 1.
    const u8 src[16] = {1, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    u8 dst[4];
    ASSERT_TRUE(ImageUtils::Resample(4, 4, 1, src, 2, 2, dst, 0));
    EXPECT_EQ(dst[0], 1);
    // 3 x 3 to 2 x 2 samples x = 0 and 1.5: texel (1, 0) averages columns 1
    // and 2 of rows 0 and 1.
    const u8 nine[9] = {0, 40, 80, 0, 40, 80, 200, 200, 200};
    ASSERT_TRUE(ImageUtils::Resample(3, 3, 1, nine, 2, 2, dst, 0));
    EXPECT_EQ(dst[0], (0 + 40 + 0 + 40) / 4);
    EXPECT_EQ(dst[1], (40 + 80 + 40 + 80) / 4);
    // Enlarging repeats the last column and row at the border.
    const u8 two[2] = {10, 30};
    u8 four[4];
    ASSERT_TRUE(ImageUtils::Resample(2, 1, 1, two, 4, 1, four, 0));
    EXPECT_EQ(Bytes(four, four + 4), (Bytes{(10 + 30 + 10 + 30) / 4, 20, 30, 30}));
    // An empty target is done at once and untouched; an empty source has
    // nothing to sample.
    four[0] = 77;
    EXPECT_TRUE(ImageUtils::Resample(2, 1, 1, two, 0, 1, four, 0));
    EXPECT_TRUE(ImageUtils::Resample(2, 1, 1, two, 1, 0, four, 0));
    EXPECT_EQ(four[0], 77);
    EXPECT_FALSE(ImageUtils::Resample(0, 1, 1, two, 1, 1, four, 0));
}

TEST(ImageUtilsPixels, FlipAndRotate)
{
    u8 row[3] = {1, 2, 3};
    ASSERT_TRUE(ImageUtils::Flip(3, 1, 1, row, false));
    EXPECT_EQ(Bytes(row, row + 3), (Bytes{3, 2, 1}));
    u8 rows[6] = {1, 2, 3, 4, 5, 6}; // 2 x 3, two-byte texels
    ASSERT_TRUE(ImageUtils::Flip(1, 3, 2, rows, true));
    EXPECT_EQ(Bytes(rows, rows + 6), (Bytes{5, 6, 3, 4, 1, 2}));
    u8 square[4] = {1, 2, 3, 4}; // rows (1 2) (3 4)
    ASSERT_TRUE(ImageUtils::Rotate(2, 2, 1, square, false));
    EXPECT_EQ(Bytes(square, square + 4), (Bytes{3, 1, 4, 2}));
    ASSERT_TRUE(ImageUtils::Rotate(2, 2, 1, square, true));
    EXPECT_EQ(Bytes(square, square + 4), (Bytes{1, 2, 3, 4}));
    // An image without texels is mirrored and turned as it is: nothing to do.
    EXPECT_TRUE(ImageUtils::Flip(0, 3, 1, square, true));
    EXPECT_TRUE(ImageUtils::Flip(2, 0, 1, square, false));
    EXPECT_TRUE(ImageUtils::Rotate(0, 2, 1, square, false));
    EXPECT_EQ(Bytes(square, square + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(ImageUtils::Flip(1, 1, 1, nullptr, true));
}

TEST(ImageUtilsPixels, BitBltBlends)
{
    // Half-transparent red over opaque blue: m = 127, o = 255.
    u8 dst[8] = {0, 0, 200, 255, 7, 7, 7, 0};
    const u8 src[8] = {200, 0, 0, 128, 200, 0, 0, 128};
    ASSERT_TRUE(ImageUtils::BitBlt(2, 1, ImageUtils::kPixelFormatR8G8B8A8, src, 0, 0, 2, 1,
                                   ImageUtils::kPixelFormatR8G8B8A8, dst, 0));
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{100, 0, 99, 255}));
    // Onto alpha 0 the source is written unchanged.
    EXPECT_EQ(Bytes(dst + 4, dst + 8), (Bytes{200, 0, 0, 128}));
    // Positions outside (negative or past the end) are skipped; a B, G, R
    // destination reads as opaque and drops the alpha: red 1 * 127 / 255 +
    // 200 * 128 / 255 = 100.
    u8 bgr[3] = {1, 1, 1};
    ASSERT_TRUE(ImageUtils::BitBlt(2, 1, ImageUtils::kPixelFormatR8G8B8A8, src, -1, 0, 1, 1,
                                   ImageUtils::kPixelFormatB8G8R8, bgr, 0));
    EXPECT_EQ(Bytes(bgr, bgr + 3), (Bytes{0, 0, 100}));
}

TEST(ImageUtilsPixels, R5G6B5ByShiftsOnly)
{
    const u16 packed[2] = {0xF800, 0xFFFF};
    u8 out[8] = {0, 0, 0, 77, 0, 0, 0, 77};
    ASSERT_TRUE(ImageUtils::DecompressR5G6B5(2, 1, 4, packed, out));
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{248, 0, 0, 77, 248, 252, 248, 77}));
    const u8 rgb[6] = {255, 255, 255, 7, 3, 7};
    u16 back[2];
    ASSERT_TRUE(ImageUtils::CompressR5G6B5(2, 1, 3, rgb, back));
    EXPECT_EQ(back[0], 0xFFFF);
    EXPECT_EQ(back[1], 0);
}

// --- TGA -------------------------------------------------------------------

// A TGA header; pixels and packets are appended by the caller.
Bytes TGAHeader(u8 type, u32 width, u32 height, u8 depth, u8 descriptor, u8 idLength = 0, u8 colourMap = 0)
{
    Bytes h(18, 0);
    h[0] = idLength;
    h[1] = colourMap;
    h[2] = type;
    ByteOrder::WriteLE16(&h[12], (u16)width);
    ByteOrder::WriteLE16(&h[14], (u16)height);
    h[16] = depth;
    h[17] = descriptor;
    h.insert(h.end(), idLength, 0x55);
    return h;
}

TEST(ImageUtilsTGA, BothOriginsRawAndRunLengthGiveTheSamePicture)
{
    const u32 w = 3, h = 2;
    for (u32 bpp : {3u, 4u})
    {
        const Bytes picture = Picture(w, h, bpp); // bottom row first
        Bytes raw(ImageUtils::GetCompressTGABound(w, h, bpp)), rle(raw.size());
        u32 rawLength = (u32)raw.size(), rleLength = (u32)rle.size();
        ASSERT_TRUE(ImageUtils::CompressTGA(w, h, bpp, picture.data(), raw.data(), rawLength, false, false));
        ASSERT_TRUE(ImageUtils::CompressTGA(w, h, bpp, picture.data(), rle.data(), rleLength, true, false));
        raw.resize(rawLength);
        rle.resize(rleLength);
        // The same picture stored top row first, with an image id.
        Bytes topLeft = TGAHeader(2, w, h, (u8)(bpp * 8), 0x20, 5);
        for (u32 y = h; y-- > 0;)
            topLeft.insert(topLeft.end(), raw.begin() + 18 + y * w * bpp, raw.begin() + 18 + (y + 1) * w * bpp);
        for (const Bytes* file : {&raw, &rle, &topLeft})
        {
            Bytes out(picture.size(), 0);
            ASSERT_TRUE(ImageUtils::DecompressTGA(file->data(), (u32)file->size(), w, h, out.data()));
            EXPECT_EQ(out, picture);
        }
        u32 rw = 0, rh = 0, rb = 0;
        ASSERT_TRUE(ImageUtils::ReadHeaderInfosTGA(raw.data(), (u32)raw.size(), rw, rh, rb));
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        EXPECT_EQ(rb, bpp);
    }
}

TEST(ImageUtilsTGA, PacketsCrossRowEndsAndTruncatedDataFails)
{
    // 2 x 2, bottom-left origin: a run of three texels (across the first
    // row's end), then one raw texel.
    Bytes file = TGAHeader(10, 2, 2, 24, 0);
    const Bytes packets = {0x82, 3, 2, 1, 0x00, 6, 5, 4};
    file.insert(file.end(), packets.begin(), packets.end());
    u8 out[12];
    ASSERT_TRUE(ImageUtils::DecompressTGA(file.data(), (u32)file.size(), 2, 2, out));
    EXPECT_EQ(Bytes(out, out + 12), (Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6}));
    // The same with a top-left origin: stored row 0 becomes the top.
    file[17] = 0x20;
    ASSERT_TRUE(ImageUtils::DecompressTGA(file.data(), (u32)file.size(), 2, 2, out));
    EXPECT_EQ(Bytes(out, out + 12), (Bytes{1, 2, 3, 4, 5, 6, 1, 2, 3, 1, 2, 3}));
    // Every cut of the data fails without reading past it; a packet that
    // runs past the image fails too.
    for (size_t cut = 0; cut < file.size(); ++cut)
    {
        Bytes part(file.begin(), file.begin() + cut);
        EXPECT_FALSE(ImageUtils::DecompressTGA(part.data(), (u32)part.size(), 2, 2, out)) << cut;
    }
    Bytes over = TGAHeader(10, 2, 2, 24, 0);
    over.insert(over.end(), {0x84, 1, 2, 3});
    EXPECT_FALSE(ImageUtils::DecompressTGA(over.data(), (u32)over.size(), 2, 2, out));
}

TEST(ImageUtilsTGA, ColourMapOfATrueColourImageIsPassedOver)
{
    // 2 x 1 with a map of three 24-bit entries (9 bytes, 0xAA) between the
    // image id and the pixels, raw and run-length.
    for (u8 type : {(u8)2, (u8)10})
    {
        Bytes file = TGAHeader(type, 2, 1, 24, 0, 2, 1);
        ByteOrder::WriteLE16(&file[5], 3);
        file[7] = 24;
        file.insert(file.end(), 9, 0xAA);
        if (type == 10)
            file.push_back(0x01);
        file.insert(file.end(), {3, 2, 1, 6, 5, 4});
        u8 out[6];
        ASSERT_TRUE(ImageUtils::DecompressTGA(file.data(), (u32)file.size(), 2, 1, out)) << (int)type;
        EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 4, 5, 6})) << (int)type;
    }
}

TEST(ImageUtilsTGA, RefusedHeaders)
{
    u8 out[64];
    struct Case
    {
        const char* what;
        Bytes file;
        u32 width, height;
    } cases[] = {
        {"colour-map type", TGAHeader(1, 2, 2, 24, 0), 2, 2},
        {"grey type", TGAHeader(3, 2, 2, 24, 0), 2, 2},
        {"16-bit texels", TGAHeader(2, 2, 2, 16, 0), 2, 2},
        {"other width", TGAHeader(2, 2, 2, 24, 0), 3, 2},
        {"other height", TGAHeader(2, 2, 2, 24, 0), 2, 1},
        {"short header", Bytes(17, 0), 2, 2},
    };
    for (Case& c : cases)
    {
        c.file.resize(c.file.size() + 48, 0);
        EXPECT_FALSE(ImageUtils::DecompressTGA(c.file.data(), (u32)c.file.size(), c.width, c.height, out)) << c.what;
    }
}

TEST(ImageUtilsTGA, EncoderPacketsAndKeepOrder)
{
    // A, A, B: a run packet 0x81 with A, then a raw packet 0x00 with B.
    const u8 row[9] = {1, 2, 3, 1, 2, 3, 7, 8, 9};
    u8 out[64];
    u32 length = sizeof(out);
    ASSERT_TRUE(ImageUtils::CompressTGA(3, 1, 3, row, out, length, true, false));
    EXPECT_EQ(Bytes(out + 18, out + length), (Bytes{0x81, 3, 2, 1, 0x00, 9, 8, 7}));
    // 300 equal texels: runs of 128, 128 and 44.
    std::vector<u8> same(300 * 3, 5);
    std::vector<u8> big(ImageUtils::GetCompressTGABound(300, 1, 3));
    length = (u32)big.size();
    ASSERT_TRUE(ImageUtils::CompressTGA(300, 1, 3, same.data(), big.data(), length, true, false));
    ASSERT_EQ(length, 18u + 3 * 4);
    EXPECT_EQ(big[18], 0xFF);
    EXPECT_EQ(big[22], 0xFF);
    EXPECT_EQ(big[26], 0x80 | 43);
    // Raw with the keep-order flag: the pixels unchanged after the header.
    length = sizeof(out);
    ASSERT_TRUE(ImageUtils::CompressTGA(3, 1, 3, row, out, length, false, true));
    EXPECT_EQ(Bytes(out + 18, out + length), Bytes(row, row + 9));
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(out[16], 24);
    EXPECT_EQ(out[17], 0);
    // An output too small fails instead of writing past it.
    length = 20;
    EXPECT_FALSE(ImageUtils::CompressTGA(300, 1, 3, same.data(), big.data(), length, true, false));
    length = sizeof(out);
    EXPECT_FALSE(ImageUtils::CompressTGA(3, 1, 2, row, out, length, false, false));
}

// --- BMP and PPM -----------------------------------------------------------

TEST(ImageUtilsBMP, WrittenAndReadBackUpsideDownWithRedAndBlueExchanged)
{
    QovTest::TempDir dir;
    for (u32 w : {1u, 3u, 4u})
    {
        const u32 h = 2;
        const Bytes picture = Picture(w, h, 3);
        const std::string path = dir.File("p" + std::to_string(w) + ".bmp");
        ASSERT_TRUE(ImageUtils::WriteBMP(String(path.c_str()), w, h, 3, picture.data()));
        const Bytes file = ReadAll(path);
        const u32 rowBytes = (w * 3 + 3) & ~3u; // 1 -> 4, 3 -> 12, 4 -> 12
        ASSERT_EQ(file.size(), 54u + rowBytes * h);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(ByteOrder::ReadLE32(&file[2]), file.size());
        EXPECT_EQ(ByteOrder::ReadLE32(&file[34]), rowBytes * h);
        for (u32 pad = w * 3; pad < rowBytes; ++pad)
            EXPECT_EQ(file[54 + pad], 0);
        Bytes out(w * h * 3);
        ASSERT_TRUE(ImageUtils::DecompressBMP(file.data(), (u32)file.size(), w, h, out.data()));
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
                for (u32 c = 0; c < 3; ++c)
                    EXPECT_EQ(out[(y * w + x) * 3 + c], picture[((h - 1 - y) * w + x) * 3 + (2 - c)]);
        // Truncated data, another size and compressed data are refused.
        EXPECT_FALSE(ImageUtils::DecompressBMP(file.data(), (u32)file.size() - 1, w, h, out.data()));
        EXPECT_FALSE(ImageUtils::DecompressBMP(file.data(), (u32)file.size(), w, h + 1, out.data()));
        Bytes rle = file;
        ByteOrder::WriteLE32(&rle[30], 1);
        EXPECT_FALSE(ImageUtils::DecompressBMP(rle.data(), (u32)rle.size(), w, h, out.data()));
        // An image size field past the data is refused; the bit count is not
        // looked at (the rows are read as 24-bit texels).
        Bytes big = file;
        ByteOrder::WriteLE32(&big[34], (u32)file.size() - 53);
        EXPECT_FALSE(ImageUtils::DecompressBMP(big.data(), (u32)big.size(), w, h, out.data()));
        Bytes bits = file;
        ByteOrder::WriteLE16(&bits[28], 32);
        EXPECT_TRUE(ImageUtils::DecompressBMP(bits.data(), (u32)bits.size(), w, h, out.data()));
    }
}

TEST(ImageUtilsPPM, RawP6)
{
    QovTest::TempDir dir;
    const u8 pixels[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(ImageUtils::WritePPM(String(dir.File("a.ppm").c_str()), 2, 1, 3, pixels));
    const Bytes file = ReadAll(dir.File("a.ppm"));
    const std::string head = "P6\n2 1\n255\n";
    ASSERT_EQ(file.size(), head.size() + 6);
    EXPECT_EQ(std::string(file.begin(), file.begin() + head.size()), head);
    EXPECT_EQ(Bytes(file.begin() + head.size(), file.end()), Bytes(pixels, pixels + 6));
    EXPECT_FALSE(ImageUtils::WritePPM(String(dir.File("no/such/folder.ppm").c_str()), 2, 1, 3, pixels));
}

// --- DDS -------------------------------------------------------------------

// "DDS " and a 124-byte header; fourcc null for an RGB file of bits bits.
Bytes DDSFile(u32 width, u32 height, const char* fourcc, u32 bits, u32 mips, const Bytes& pixels)
{
    Bytes f(128, 0);
    std::memcpy(&f[0], "DDS ", 4);
    u8* h = &f[4];
    ByteOrder::WriteLE32(h, 124);
    ByteOrder::WriteLE32(h + 8, height);
    ByteOrder::WriteLE32(h + 12, width);
    ByteOrder::WriteLE32(h + 24, mips);
    if (fourcc)
    {
        ByteOrder::WriteLE32(h + 76, 0x4);
        std::memcpy(h + 80, fourcc, 4);
    }
    else
    {
        ByteOrder::WriteLE32(h + 76, bits == 32 ? 0x41 : 0x40);
        ByteOrder::WriteLE32(h + 84, bits);
    }
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

TEST(ImageUtilsDDS, HeadersAndUncompressedPixels)
{
    const Bytes bgra = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes file = DDSFile(2, 1, nullptr, 32, 0, bgra);
    u32 w = 0, h = 0, bpp = 0, format = 0, mips = 0;
    ASSERT_TRUE(ImageUtils::ReadHeaderInfosDDS(file.data(), (u32)file.size(), w, h, bpp, format, mips));
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(bpp, 4u);
    EXPECT_EQ(format, 7u);
    EXPECT_EQ(mips, 1u);
    u8 out[8];
    ASSERT_TRUE(ImageUtils::DecompressDDS(file.data(), (u32)file.size(), 2, 1, out));
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    Bytes rgb = DDSFile(2, 1, nullptr, 24, 3, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(ImageUtils::ReadHeaderInfosDDS(rgb.data(), (u32)rgb.size(), w, h, bpp, format, mips));
    EXPECT_EQ(format, 1u);
    EXPECT_EQ(mips, 3u);
    ASSERT_TRUE(ImageUtils::DecompressDDS(rgb.data(), (u32)rgb.size(), 2, 1, out));
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{3, 2, 1, 6, 5, 4}));
    const char* codes[] = {"DXT1", "DXT3", "DXT5"};
    for (u32 i = 0; i < 3; ++i)
    {
        Bytes dxt = DDSFile(4, 4, codes[i], 0, 1, Bytes(16, 0));
        ASSERT_TRUE(ImageUtils::ReadHeaderInfosDDS(dxt.data(), (u32)dxt.size(), w, h, bpp, format, mips));
        EXPECT_EQ(format, 11u + i);
        EXPECT_EQ(bpp, i == 0 ? 3u : 4u);
    }
    // The RGB flag decides first; without a bit count of its own the FourCC
    // flag still names the kind.
    Bytes both = DDSFile(4, 4, "DXT1", 0, 1, Bytes(8, 0));
    ByteOrder::WriteLE32(&both[4 + 76], 0x44);
    ASSERT_TRUE(ImageUtils::ReadHeaderInfosDDS(both.data(), (u32)both.size(), w, h, bpp, format, mips));
    EXPECT_EQ(format, 11u);
    ByteOrder::WriteLE32(&both[4 + 84], 24);
    ASSERT_TRUE(ImageUtils::ReadHeaderInfosDDS(both.data(), (u32)both.size(), w, h, bpp, format, mips));
    EXPECT_EQ(format, 1u);
    // The path form checks the magic alone: a file of 20 bytes gives its
    // size; one of another magic is refused with its line.
    {
        QovTest::TempDir dir;
        const std::string path = dir.File("head.dds");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(both.data()), 20);
        u32 third = 77;
        w = h = 0;
        ASSERT_TRUE(ImageUtils::ReadHeaderInfosDDS(String(path.c_str()), w, h, third));
        EXPECT_EQ(w, 4u);
        EXPECT_EQ(h, 4u);
        EXPECT_EQ(third, 77u);
        EXPECT_FALSE(ImageUtils::ReadHeaderInfosDDZ(String(path.c_str()), w, h, third));
    }
    // The header-size word is not looked at (only the magic and the length).
    // Refused: short pixel data, more texels than the caller's buffer, an
    // unknown FourCC, a wrong magic.
    Bytes badSize = file;
    ByteOrder::WriteLE32(&badSize[4], 123);
    EXPECT_TRUE(ImageUtils::ReadHeaderInfosDDS(badSize.data(), (u32)badSize.size(), w, h, bpp, format, mips));
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosDDS(badSize.data(), 127, w, h, bpp, format, mips));
    EXPECT_FALSE(ImageUtils::DecompressDDS(file.data(), (u32)file.size() - 1, 2, 1, out));
    EXPECT_FALSE(ImageUtils::DecompressDDS(file.data(), (u32)file.size(), 1, 1, out));
    // The header's size is decoded, also when the caller's buffer has room
    // for more: 2 x 1 texels into one of 2 x 2, the rest untouched.
    u8 roomy[16];
    std::memset(roomy, 0xEE, sizeof(roomy));
    ASSERT_TRUE(ImageUtils::DecompressDDS(file.data(), (u32)file.size(), 2, 2, roomy));
    EXPECT_EQ(Bytes(roomy, roomy + 16), (Bytes{3, 2, 1, 4, 7, 6, 5, 8, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    Bytes dxt2 = DDSFile(4, 4, "DXT2", 0, 1, Bytes(16, 0));
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosDDS(dxt2.data(), (u32)dxt2.size(), w, h, bpp, format, mips));
    Bytes dxt1Short = DDSFile(8, 4, "DXT1", 0, 1, Bytes(15, 0));
    u8 big[8 * 4 * 3];
    EXPECT_FALSE(ImageUtils::DecompressDDS(dxt1Short.data(), (u32)dxt1Short.size(), 8, 4, big));
    file[0] = 'X';
    EXPECT_FALSE(ImageUtils::DecompressDDS(file.data(), (u32)file.size(), 2, 1, out));
    EXPECT_FALSE(ImageUtils::DecompressDDZ(file.data(), (u32)file.size(), 2, 1, out));
}

std::vector<std::string> gImageWarnings;

void RecordImageWarning(int, const char* text)
{
    gImageWarnings.push_back(text);
}

// The path forms of the header readers refuse an empty file; a DDS or DDZ
// of another magic is refused with its own line.
TEST(ImageUtilsPaths, EmptyFilesAndWrongMagics)
{
    QovTest::TempDir dir;
    const std::string empty = dir.File("empty.img");
    std::ofstream(empty, std::ios::binary).close();
    const std::string dds = dir.File("other.dds");
    std::ofstream(dds, std::ios::binary).write("DDZ ", 4);
    const std::string ddz = dir.File("other.ddz");
    std::ofstream(ddz, std::ios::binary).write("DDS ", 4);
    const String e(empty.c_str());
    u32 w = 0, h = 0, third = 0;
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosTGA(e, w, h, third));
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosDDS(e, w, h, third));
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosDDZ(e, w, h, third));
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosPVR(e, w, h, third));
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosJPG(e, w, h));
    Log::SetWarningCallback(&RecordImageWarning);
    gImageWarnings.clear();
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosDDS(String(dds.c_str()), w, h, third));
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosDDZ(String(ddz.c_str()), w, h, third));
    Log::SetWarningCallback(nullptr);
    const std::vector<std::string> lines = {"The file \"" + dds + "\" doesn't appear to be a valid .dds file !",
                                            "The file \"" + ddz + "\" doesn't appear to be a valid .ddz file !"};
    EXPECT_EQ(gImageWarnings, lines);
}

// --- JPEG ------------------------------------------------------------------

Bytes EncodeJPG(u32 width, u32 height, const Bytes& picture, u8 quality = 95)
{
    Bytes out(width * height * 3 + 4096);
    u32 length = (u32)out.size();
    EXPECT_TRUE(ImageUtils::CompressJPG(width, height, 3, picture.data(), out.data(), length, quality, false));
    out.resize(length);
    return out;
}

// A smooth picture, which JPEG keeps closely.
Bytes Gradient(u32 width, u32 height)
{
    Bytes b(width * height * 3);
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x)
        {
            b[(y * width + x) * 3] = (u8)(x * 255 / width);
            b[(y * width + x) * 3 + 1] = (u8)(y * 255 / height);
            b[(y * width + x) * 3 + 2] = 128;
        }
    return b;
}

TEST(ImageUtilsJPG, RoundTripKeepsTheBottomRowFirst)
{
    const long takenBefore = JPGMemoryWrapper_GetTakenBlockCount();
    const Bytes picture = Gradient(64, 32);
    const Bytes jpeg = EncodeJPG(64, 32, picture);
    u32 w = 0, h = 0;
    ASSERT_TRUE(ImageUtils::ReadHeaderInfosJPG(jpeg.data(), (u32)jpeg.size(), w, h));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    Bytes out(picture.size());
    ASSERT_TRUE(ImageUtils::DecompressJPG(jpeg.data(), (u32)jpeg.size(), 64, 32, out.data()));
    int worst = 0;
    for (size_t i = 0; i < out.size(); ++i)
        worst = std::max(worst, std::abs((int)out[i] - (int)picture[i]));
    EXPECT_LE(worst, 12);
    // libjpeg's memory came from the engine allocator and went back to it.
    EXPECT_GT(JPGMemoryWrapper_GetTakenBlockCount(), takenBefore);
    EXPECT_EQ(JPGMemoryWrapper_GetLiveBlockCount(), 0);
}

TEST(ImageUtilsJPG, OtherSizesAreResampledFromTheFullPicture)
{
    const Bytes picture = Gradient(40, 24);
    const Bytes jpeg = EncodeJPG(40, 24, picture);
    Bytes full(40 * 24 * 3), expected(32 * 16 * 3), out(32 * 16 * 3);
    ASSERT_TRUE(ImageUtils::DecompressJPG(jpeg.data(), (u32)jpeg.size(), 40, 24, full.data()));
    ASSERT_TRUE(ImageUtils::Resample(40, 24, 3, full.data(), 32, 16, expected.data(), 0));
    ASSERT_TRUE(ImageUtils::DecompressJPG(jpeg.data(), (u32)jpeg.size(), 32, 16, out.data()));
    EXPECT_EQ(out, expected);
}

// A greyscale JPEG made with libjpeg directly.
Bytes GreyJPG(u32 width, u32 height)
{
    return QovTest::UniformLibJPEG(width, height, 1, 90, false);
}

TEST(ImageUtilsJPG, GreyscaleBrokenAndTruncatedStreams)
{
    const Bytes grey = GreyJPG(24, 8);
    u32 w = 0, h = 0;
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosJPG(grey.data(), (u32)grey.size(), w, h));
    EXPECT_EQ(w, 24u);
    EXPECT_EQ(h, 8u);
    Bytes out(24 * 8 * 3, 0);
    EXPECT_FALSE(ImageUtils::DecompressJPG(grey.data(), (u32)grey.size(), 24, 8, out.data()));
    // Not a JPEG at all: libjpeg's error comes back as false.
    const Bytes junk(100, 0x42);
    EXPECT_FALSE(ImageUtils::ReadHeaderInfosJPG(junk.data(), (u32)junk.size(), w, h));
    EXPECT_FALSE(ImageUtils::DecompressJPG(junk.data(), (u32)junk.size(), 24, 8, out.data()));
    // A stream cut anywhere never reads past its end.
    const Bytes jpeg = EncodeJPG(24, 8, Gradient(24, 8));
    for (size_t cut = 1; cut < jpeg.size(); cut += 7)
    {
        ImageUtils::DecompressJPG(jpeg.data(), (u32)cut, 24, 8, out.data());
        ImageUtils::ReadHeaderInfosJPG(jpeg.data(), (u32)cut, w, h);
    }
    EXPECT_EQ(JPGMemoryWrapper_GetLiveBlockCount(), 0);
}

TEST(ImageUtilsJPG, EncodersRefuseWhatDoesNotFitTheirBuffer)
{
    const Bytes one = {10, 20, 30};
    u8 small[64];
    u32 length = sizeof(small);
    // Headers and tables alone exceed 64 bytes: the encoding fails.
    EXPECT_FALSE(ImageUtils::CompressJPG(1, 1, 3, one.data(), small, length, 90, false));
    EXPECT_FALSE(ImageUtils::CompressJPG(1, 1, 4, one.data(), small, length, 90, false));
    EXPECT_EQ(JPGMemoryWrapper_GetLiveBlockCount(), 0);
    // WriteJPG encodes into width x height x 3 bytes: 3 for a 1 x 1 image
    // fail and write no file; 3,072 for a flat 32 x 32 one hold it.
    QovTest::TempDir dir;
    const std::string tiny = dir.File("one.jpg");
    EXPECT_FALSE(ImageUtils::WriteJPG(String(tiny.c_str()), 1, 1, 3, one.data(), 100, true));
    EXPECT_FALSE(std::ifstream(tiny).good());
    EXPECT_EQ(JPGMemoryWrapper_GetLiveBlockCount(), 0);
    Bytes flat;
    for (u32 i = 0; i < 32 * 32; ++i)
        flat.insert(flat.end(), one.begin(), one.end());
    const std::string path = dir.File("flat.jpg");
    ASSERT_TRUE(ImageUtils::WriteJPG(String(path.c_str()), 32, 32, 3, flat.data(), 90, true));
    const Bytes file = ReadAll(path);
    EXPECT_LE(file.size(), 32u * 32u * 3u);
    Bytes out(32 * 32 * 3);
    ASSERT_TRUE(ImageUtils::DecompressJPG(file.data(), (u32)file.size(), 32, 32, out.data()));
    // Swapped: written as 30, 20, 10.
    EXPECT_NEAR(out[0], 30, 3);
    EXPECT_NEAR(out[2], 10, 3);
    u32 w = 0, h = 0;
    ASSERT_TRUE(ImageUtils::ReadHeaderInfosJPG(String(path.c_str()), w, h));
    EXPECT_EQ(w, 32u);
}

TEST(ImageUtilsJobs, JPGDecompressorRunsOnItsThread)
{
    const Bytes jpeg = EncodeJPG(16, 8, Gradient(16, 8));
    ImageUtils::JPGDecompressor* job = new ImageUtils::JPGDecompressor();
    EXPECT_STREQ(job->GetName(), "JPGDecompressorThread");
    ASSERT_TRUE(Memory::AllocArray(job->pData, (u32)jpeg.size(), false, __FILE__, __LINE__, 23));
    std::memcpy(job->pData, jpeg.data(), jpeg.size());
    job->iDataSize = (u32)jpeg.size();
    ASSERT_TRUE(Memory::AllocArray(job->pOutput, 8 * 4 * 3, false, __FILE__, __LINE__, 23));
    job->iWidth = 8;
    job->iHeight = 4;
    ASSERT_TRUE(job->Start());
    while (job->IsRunning())
        usleep(1000);
    EXPECT_TRUE(job->bSucceeded);
    delete job; // frees both arrays
}

} // namespace
