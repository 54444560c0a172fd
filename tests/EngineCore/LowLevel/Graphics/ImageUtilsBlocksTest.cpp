// The block decoders (DXT1/3/5, ETC1, PVRTC) against answers worked out by
// hand from the formats' definitions.
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

typedef std::vector<u8> Bytes;

Bytes Texel(const Bytes& image, u32 width, u32 x, u32 y, u32 n)
{
    return Bytes(image.begin() + (y * width + x) * n, image.begin() + (y * width + x + 1) * n);
}

// An S3TC colour block: two 5:6:5 colours, texel i takes index i % 4.
void ColourBlock(u8* b, u16 c0, u16 c1)
{
    ByteOrder::WriteLE16(b, c0);
    ByteOrder::WriteLE16(b + 2, c1);
    ByteOrder::WriteLE32(b + 4, 0xE4E4E4E4); // 0, 1, 2, 3 in each row
}

TEST(ImageUtilsDXT, DXT1FourAndThreeColourModes)
{
    u8 block[8];
    ColourBlock(block, 0xF800, 0x001F); // red > blue: four colours
    Bytes out(4 * 4 * 3);
    ASSERT_TRUE(ImageUtils::DecompressDXT1(4, 4, block, 8, out.data()));
    EXPECT_EQ(Texel(out, 4, 0, 0, 3), (Bytes{248, 0, 0}));
    EXPECT_EQ(Texel(out, 4, 1, 0, 3), (Bytes{0, 0, 248}));
    EXPECT_EQ(Texel(out, 4, 2, 0, 3), (Bytes{165, 0, 83})); // (2 * 248 + 0 + 1) / 3, (0 + 248 + 1) / 3
    EXPECT_EQ(Texel(out, 4, 3, 3, 3), (Bytes{83, 0, 165}));
    ColourBlock(block, 0x001F, 0xF800); // colour 0 <= colour 1: three colours and black
    ASSERT_TRUE(ImageUtils::DecompressDXT1(4, 4, block, 8, out.data()));
    EXPECT_EQ(Texel(out, 4, 2, 1, 3), (Bytes{124, 0, 124}));
    EXPECT_EQ(Texel(out, 4, 3, 1, 3), (Bytes{0, 0, 0}));
    // Shifts only: white is 248, 252, 248.
    ColourBlock(block, 0xFFFF, 0xFFFF);
    ASSERT_TRUE(ImageUtils::DecompressDXT1(4, 4, block, 8, out.data()));
    EXPECT_EQ(Texel(out, 4, 0, 0, 3), (Bytes{248, 252, 248}));
}

TEST(ImageUtilsDXT, DXT3AndDXT5Alphas)
{
    u8 block[16];
    for (int i = 0; i < 8; ++i)
        block[i] = (u8)(0x10 * (i % 16) + i); // nibbles 0..15 over the block
    ColourBlock(block + 8, 0x001F, 0xF800); // always four colours here
    Bytes out(4 * 4 * 4);
    ASSERT_TRUE(ImageUtils::DecompressDXT3(4, 4, block, 16, out.data()));
    EXPECT_EQ(out[3], (block[0] & 0xF) * 17);
    EXPECT_EQ(out[1 * 4 + 3], (block[0] >> 4) * 17);
    EXPECT_EQ(Texel(out, 4, 2, 3, 4)[3], (block[7] & 0xF) * 17);
    EXPECT_EQ(Texel(out, 4, 3, 0, 4), (Bytes{165, 0, 83, (u8)((block[1] >> 4) * 17)}));

    // DXT5, alpha 0 = 255 > alpha 1 = 0: texel i takes alpha index i % 8.
    block[0] = 255;
    block[1] = 0;
    const u32 group = 0 | 1 << 3 | 2 << 6 | 3 << 9 | 4 << 12 | 5 << 15 | 6 << 18 | 7u << 21;
    for (int k = 0; k < 3; ++k)
        block[2 + k] = block[5 + k] = (u8)(group >> (8 * k));
    ASSERT_TRUE(ImageUtils::DecompressDXT5(4, 4, block, 16, out.data()));
    const u8 expected[8] = {255, 0, 219, 182, 146, 109, 73, 36};
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(out[i * 4 + 3], expected[i % 8]) << i;
    block[0] = 0; // alpha 0 <= alpha 1: four steps, then 0 and 255
    block[1] = 255;
    ASSERT_TRUE(ImageUtils::DecompressDXT5(4, 4, block, 16, out.data()));
    const u8 fiveStep[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(out[i * 4 + 3], fiveStep[i]) << i;
}

TEST(ImageUtilsDXT, PartialBlocksAndShortData)
{
    // 6 x 2: two blocks; the texels outside the image are skipped (the
    // output holds exactly 6 x 2 texels).
    u8 blocks[16];
    ColourBlock(blocks, 0xF800, 0x001F);
    ColourBlock(blocks + 8, 0x07E0, 0x0000);
    Bytes out(6 * 2 * 3);
    ASSERT_TRUE(ImageUtils::DecompressDXT1(6, 2, blocks, 16, out.data()));
    EXPECT_EQ(Texel(out, 6, 4, 1, 3), (Bytes{0, 252, 0}));
    EXPECT_EQ(Texel(out, 6, 5, 1, 3), (Bytes{0, 0, 0}));
    EXPECT_FALSE(ImageUtils::DecompressDXT1(6, 2, blocks, 15, out.data()));
    Bytes wide(6 * 2 * 4);
    EXPECT_FALSE(ImageUtils::DecompressDXT5(6, 2, blocks, 16, wide.data()));
    EXPECT_EQ(ImageUtils::GetBlockLevelSize(11, 6, 2), 16u);
    EXPECT_EQ(ImageUtils::GetBlockLevelSize(13, 1, 1), 16u);
    // 8 x 8 DXT1 with 4 levels: 32 + 8 + 8 + 8 bytes.
    EXPECT_EQ(ImageUtils::GetBlockChainSize(11, 8, 8, 4), 56u);
    // PVRTC levels never go below 32 bytes.
    EXPECT_EQ(ImageUtils::GetBlockChainSize(19, 16, 16, 2), 128u + 32u);
    EXPECT_EQ(ImageUtils::GetBlockLevelSize(18, 1, 1), 32u);
}

// --- ETC1 ------------------------------------------------------------------

void ETC1Block(u8* b, u32 high, u32 low)
{
    b[0] = (u8)(high >> 24), b[1] = (u8)(high >> 16), b[2] = (u8)(high >> 8), b[3] = (u8)high;
    b[4] = (u8)(low >> 24), b[5] = (u8)(low >> 16), b[6] = (u8)(low >> 8), b[7] = (u8)low;
}

TEST(ImageUtilsETC1, IndividualAndDifferentialBlocks)
{
    // Individual mode, side by side: left (15, 8, 0), right (0, 8, 15) in
    // 4 bits; tables 0 and 7; every texel index 0 (+small modifier) except
    // texel (3, 1), index 3 (-large modifier).
    u8 block[8];
    const u32 high = 0xFu << 28 | 0x0u << 24 | 0x8u << 20 | 0x8u << 16 | 0x0u << 12 | 0xFu << 8 | 0u << 5 | 7u << 2;
    const u32 i = 3 * 4 + 1;
    ETC1Block(block, high, 1u << (16 + i) | 1u << i);
    Bytes out(4 * 4 * 3);
    ASSERT_TRUE(ImageUtils::DecompressETC1(4, 4, block, 8, out.data()));
    EXPECT_EQ(Texel(out, 4, 0, 0, 3), (Bytes{255, 138, 2}));  // (255, 136, 0) + 2, clamped
    EXPECT_EQ(Texel(out, 4, 2, 3, 3), (Bytes{47, 183, 255})); // (0, 136, 255) + 47
    EXPECT_EQ(Texel(out, 4, 3, 1, 3), (Bytes{0, 0, 72}));     // - 183
    // Differential, flipped (top and bottom halves): red 16 and 16 - 1,
    // green 0 and 0 + 3, blue 31 and 31; table 0, index 0 (+2).
    const u32 diff = 16u << 27 | 7u << 24 | 0u << 19 | 3u << 16 | 31u << 11 | 0u << 8 | 2u | 1u;
    ETC1Block(block, diff, 0);
    ASSERT_TRUE(ImageUtils::DecompressETC1(4, 4, block, 8, out.data()));
    EXPECT_EQ(Texel(out, 4, 3, 1, 3), (Bytes{134, 2, 255}));  // 132 + 2, 0 + 2, 255
    EXPECT_EQ(Texel(out, 4, 0, 2, 3), (Bytes{125, 26, 255})); // 123 + 2, 24 + 2, 255
}

TEST(ImageUtilsETC1, OnlyWholeBlocksAreDecoded)
{
    u8 block[8];
    ETC1Block(block, 0x88888800u, 0);
    Bytes out(6 * 6 * 3, 0xAB);
    ASSERT_TRUE(ImageUtils::DecompressETC1(6, 6, block, 8, out.data()));
    EXPECT_EQ(Texel(out, 6, 3, 3, 3), (Bytes{138, 138, 138}));
    EXPECT_EQ(Texel(out, 6, 4, 0, 3), (Bytes{0xAB, 0xAB, 0xAB}));
    EXPECT_EQ(Texel(out, 6, 0, 4, 3), (Bytes{0xAB, 0xAB, 0xAB}));
    Bytes two(8 * 4 * 3);
    EXPECT_FALSE(ImageUtils::DecompressETC1(8, 4, block, 8, two.data()));
}

// --- PVRTC -----------------------------------------------------------------

// One 64-bit PVRTC word: modulation, then the colour word.
void PVRWord(u8* w, u32 modulation, u32 colour)
{
    ByteOrder::WriteLE32(w, modulation);
    ByteOrder::WriteLE32(w + 4, colour);
}

// Opaque colour A: red 5, green 5, blue 4 bits; opaque colour B: 5, 5, 5.
u32 OpaqueA(u32 r, u32 g, u32 b)
{
    return 0x8000u | r << 10 | g << 5 | b << 1;
}
u32 OpaqueB(u32 r, u32 g, u32 b)
{
    return (0x8000u | r << 10 | g << 5 | b) << 16;
}

Bytes Uniform(u32 blocks, u32 modulation, u32 colour)
{
    Bytes data(blocks * 8);
    for (u32 i = 0; i < blocks; ++i)
        PVRWord(&data[i * 8], modulation, colour);
    return data;
}

TEST(ImageUtilsPVRTC, UniformBlocksGiveColoursAAndBAndTheirMixes)
{
    const u32 colour = OpaqueA(31, 0, 0) | OpaqueB(0, 0, 31);
    struct Case
    {
        const char* what;
        u32 modulation;
        u32 mode;
        Bytes texel;
    } cases[] = {
        {"all A", 0x00000000, 0, {255, 0, 0, 255}},
        {"all B", 0xFFFFFFFF, 0, {0, 0, 255, 255}},
        {"3/8 of B", 0x55555555, 0, {159, 0, 95, 255}},   // (255 * 5) / 8, (255 * 3) / 8
        {"5/8 of B", 0xAAAAAAAA, 0, {95, 0, 159, 255}},
        {"punch-through half", 0xAAAAAAAA, 1, {127, 0, 127, 0}},
        {"half", 0x55555555, 1, {127, 0, 127, 255}},
        {"B with the mode bit", 0xFFFFFFFF, 1, {0, 0, 255, 255}},
    };
    for (const Case& c : cases)
    {
        const Bytes data = Uniform(4, c.modulation, colour | c.mode);
        Bytes out(8 * 8 * 4);
        ASSERT_TRUE(PVRTDecompressPVRTC(data.data(), (u32)data.size(), false, 8, 8, out.data()));
        for (u32 t = 0; t < 64; ++t)
            ASSERT_EQ(Texel(out, 8, t % 8, t / 8, 4), c.texel) << c.what << " texel " << t;
    }
    // Translucent colour A (alpha 7 of 3 bits, red 15 of 4): 238 and 255.
    const Bytes translucent = Uniform(4, 0, 7u << 12 | 15u << 8);
    Bytes out(8 * 8 * 4);
    ASSERT_TRUE(PVRTDecompressPVRTC(translucent.data(), 32, false, 8, 8, out.data()));
    EXPECT_EQ(Texel(out, 8, 5, 3, 4), (Bytes{255, 0, 0, 238}));
}

TEST(ImageUtilsPVRTC, TwoBitModes)
{
    const u32 colour = OpaqueA(31, 0, 0) | OpaqueB(0, 0, 31);
    Bytes out(16 * 8 * 4);
    // One bit a texel: 0 is A, 1 is B.
    Bytes data = Uniform(4, 0x0000FFFF, colour); // rows 0 and 1 of each block B
    ASSERT_TRUE(PVRTDecompressPVRTC(data.data(), (u32)data.size(), true, 16, 8, out.data()));
    EXPECT_EQ(Texel(out, 16, 3, 1, 4), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(Texel(out, 16, 3, 2, 4), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(Texel(out, 16, 12, 5, 4), (Bytes{0, 0, 255, 255}));
    // Interpolated mode, all values 2 (weight 5) except the first, whose
    // low bit takes its high bit (3, weight 8); texel (1, 0) averages its
    // four neighbours (8 + 5 + 5 + 5 + 2) / 4 = 6.
    data = Uniform(4, 0xAAAAAAAA, colour | 1);
    ASSERT_TRUE(PVRTDecompressPVRTC(data.data(), (u32)data.size(), true, 16, 8, out.data()));
    EXPECT_EQ(Texel(out, 16, 0, 0, 4), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(Texel(out, 16, 2, 0, 4), (Bytes{95, 0, 159, 255}));
    EXPECT_EQ(Texel(out, 16, 1, 0, 4), (Bytes{63, 0, 191, 255}));
    // With bit 0 set the fill is horizontal (bit 20 clear): texel (1, 0)
    // averages (0, 0) and (2, 0).
    data = Uniform(4, 0xAAAAAAAB, colour | 1);
    ASSERT_TRUE(PVRTDecompressPVRTC(data.data(), (u32)data.size(), true, 16, 8, out.data()));
    EXPECT_EQ(Texel(out, 16, 1, 0, 4), (Bytes{31, 0, 223, 255})); // (8 + 5 + 1) / 2 = 7
}

TEST(ImageUtilsPVRTC, BlocksInMortonOrderInterpolatedBetweenCentres)
{
    // 16 x 8 at 4 bpp: 4 x 2 blocks; block (x, y) is word y | x << 1 (the
    // one interleaved bit of the 2-block side), x >> 1 above it.
    Bytes data(8 * 8);
    for (u32 by = 0; by < 2; ++by)
        for (u32 bx = 0; bx < 4; ++bx)
        {
            const u32 index = (by & 1) | (bx & 1) << 1 | (bx >> 1) << 2;
            PVRWord(&data[index * 8], 0, OpaqueA(bx * 8, by * 16, 0));
        }
    Bytes out(16 * 8 * 4);
    ASSERT_TRUE(PVRTDecompressPVRTC(data.data(), (u32)data.size(), false, 16, 8, out.data()));
    // At a block centre (4 x + 2, 4 y + 2) colour A of that block alone.
    for (u32 by = 0; by < 2; ++by)
        for (u32 bx = 0; bx < 4; ++bx)
        {
            const u8 r = (u8)((bx * 8) << 3 | (bx * 8) >> 2), g = (u8)((by * 16) << 3 | (by * 16) >> 2);
            EXPECT_EQ(Texel(out, 16, bx * 4 + 2, by * 4 + 2, 4), (Bytes{r, g, 0, 255})) << bx << "," << by;
        }
    // Halfway between blocks (0, 0) and (1, 0): red 4 of 5 bits, i.e. 33.
    EXPECT_EQ(Texel(out, 16, 4, 2, 4), (Bytes{33, 0, 0, 255}));
    // Texel (0, 2) lies between block 3 (wrapping) and block 0: red 12 -> 99.
    EXPECT_EQ(Texel(out, 16, 0, 2, 4), (Bytes{99, 0, 0, 255}));
}

TEST(ImageUtilsPVRTC, SmallImagesComeFromTheMinimumAndBadInputFails)
{
    const u32 colour = OpaqueA(0, 31, 0) | OpaqueB(0, 0, 31);
    const Bytes data = Uniform(4, 0, colour);
    Bytes small(4 * 4 * 4), full(8 * 8 * 4);
    ASSERT_TRUE(PVRTDecompressPVRTC(data.data(), 32, false, 4, 4, small.data()));
    ASSERT_TRUE(PVRTDecompressPVRTC(data.data(), 32, false, 8, 8, full.data()));
    for (u32 y = 0; y < 4; ++y)
        EXPECT_EQ(Bytes(small.begin() + y * 16, small.begin() + y * 16 + 16),
                  Bytes(full.begin() + y * 32, full.begin() + y * 32 + 16));
    EXPECT_EQ(Texel(small, 4, 1, 1, 4), (Bytes{0, 255, 0, 255}));
    EXPECT_FALSE(PVRTDecompressPVRTC(data.data(), 31, false, 8, 8, full.data()));
    EXPECT_FALSE(PVRTDecompressPVRTC(data.data(), 32, false, 6, 8, full.data()));
    EXPECT_FALSE(PVRTDecompressPVRTC(data.data(), 32, true, 16, 16, full.data()));
}

TEST(ImageUtilsPVRTC, PVRFiles)
{
    // A 52-byte version 2 header, 4 bpp (type 25), then the data.
    Bytes file(52, 0);
    ByteOrder::WriteLE32(&file[0], 52);
    ByteOrder::WriteLE32(&file[4], 8);  // height
    ByteOrder::WriteLE32(&file[8], 8);  // width
    ByteOrder::WriteLE32(&file[16], 25);
    std::memcpy(&file[44], "PVR!", 4);
    const Bytes data = Uniform(4, 0, OpaqueA(31, 31, 0));
    file.insert(file.end(), data.begin(), data.end());
    u32 w = 0, h = 0, bpp = 0, format = 0, mips = 0;
    ASSERT_TRUE(ImageUtils::ReadHeaderInfosPVR(file.data(), (u32)file.size(), w, h, bpp, format, mips));
    EXPECT_EQ(format, 19u);
    EXPECT_EQ(bpp, 3u);
    EXPECT_EQ(mips, 1u);
    Bytes rgb(8 * 8 * 3);
    ASSERT_TRUE(ImageUtils::DecompressPVR(file.data(), (u32)file.size(), 8, 8, rgb.data()));
    EXPECT_EQ(Texel(rgb, 8, 7, 7, 3), (Bytes{255, 255, 0}));
    ByteOrder::WriteLE32(&file[40], 0xFF); // alpha mask: 4 bytes a texel
    Bytes rgba(8 * 8 * 4);
    ASSERT_TRUE(ImageUtils::DecompressPVR(file.data(), (u32)file.size(), 8, 8, rgba.data()));
    EXPECT_EQ(Texel(rgba, 8, 0, 0, 4), (Bytes{255, 255, 0, 255}));
    EXPECT_FALSE(ImageUtils::DecompressPVR(file.data(), (u32)file.size(), 16, 8, rgba.data()));
    EXPECT_FALSE(ImageUtils::DecompressPVR(file.data(), (u32)file.size() - 1, 8, 8, rgba.data()));
    ByteOrder::WriteLE32(&file[16], 0x36); // ETC1 in the same container
    EXPECT_FALSE(ImageUtils::DecompressPVR(file.data(), (u32)file.size(), 8, 8, rgba.data()));
}

} // namespace
