// Block-compressed image decoders: S3TC DXT1/3/5, ETC1 and PVRTC, and the
// byte sizes of their levels.
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/Private/ImageBlock.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Turns block-compressed texels in memory into plain byte texels and computes how many bytes such
// levels take. The DXT formats share one walk that visits each block's texels in turn, ETC1
// decodes a block into a small scratch array and copies it out, and PVRTC works on the whole image
// at once because its colours blend across neighbouring blocks. The decoders check pointers and
// data length before they write, but they are never told the output's capacity: the caller must
// provide 3 bytes a texel for DXT1 and ETC1, and 4 for DXT3, DXT5 and PVRTC.
u64 BlockCount(u32 width, u32 height)
{
    // A zero side still counts as one block, and a partial block counts whole: a width of 5 gives
    // (5 + 3) / 4 = 2. The cast comes before the addition so that a side near the u32 limit does
    // not wrap.
    const u64 bw = width ? ((u64)width + 3) / 4 : 1;
    const u64 bh = height ? ((u64)height + 3) / 4 : 1;
    return bw * bh;
}

// The four colours of an S3TC colour block, R, G, B, widened by shifts only.
void DXTColours(const u8* block, bool allowThreeColour, u8 colours[4][3])
{
    const u16 c0 = ByteOrder::ReadLE16(block);
    const u16 c1 = ByteOrder::ReadLE16(block + 2);
    const u16 c[2] = {c0, c1};
    for (int k = 0; k < 2; ++k)
    {
        // The low bits stay zero, so full red 31 becomes 248 and full green 63 becomes 252, not
        // 255.
        colours[k][0] = (u8)(((c[k] >> 11) & 0x1F) << 3);
        colours[k][1] = (u8)(((c[k] >> 5) & 0x3F) << 2);
        colours[k][2] = (u8)((c[k] & 0x1F) << 3);
    }
    // The order of the two raw 16-bit colours selects the palette, so they must be compared before
    // widening. Equal values fall into the three-colour case.
    if (!allowThreeColour || c0 > c1)
    {
        for (int ch = 0; ch < 3; ++ch)
        {
            // Adding 1 before dividing by 3 rounds to nearest: 248 and 0 give 497 / 3 = 165 here
            // and 249 / 3 = 83 for the next entry.
            colours[2][ch] = (u8)((2 * colours[0][ch] + colours[1][ch] + 1) / 3);
            colours[3][ch] = (u8)((colours[0][ch] + 2 * colours[1][ch] + 1) / 3);
        }
    }
    else
    {
        for (int ch = 0; ch < 3; ++ch)
        {
            colours[2][ch] = (u8)((colours[0][ch] + colours[1][ch]) / 2);
            colours[3][ch] = 0;
        }
    }
}

// Walks the 4 x 4 blocks of an image, row of blocks after row of blocks,
// calling texel(block, x, y, i) for each texel inside the image, i its index
// (0-15) in the block.
template <class TexelFn>
void ForEachBlockTexel(u32 width, u32 height, const u8* data, u32 blockBytes, TexelFn texel)
{
    const u32 bw = (width + 3) / 4, bh = (height + 3) / 4;
    for (u32 by = 0; by < bh; ++by)
        for (u32 bx = 0; bx < bw; ++bx)
        {
            const u8* block = data + ((u64)by * bw + bx) * blockBytes;
            for (u32 j = 0; j < 4; ++j)
                for (u32 i = 0; i < 4; ++i)
                {
                    const u32 x = bx * 4 + i, y = by * 4 + j;
                    // Edge blocks are stored whole, so their texels beyond the image are dropped:
                    // at width 5 the second block supplies only column 4.
                    if (x < width && y < height)
                        texel(block, x, y, j * 4 + i);
                }
        }
}

// The kind is 1, 3 or 5 and decides the block size, the output texel size and the source of alpha.
// Output rows are packed without padding.
bool DecompressDXT(u32 kind, u16 width, u16 height, const u8* data, u32 dataSize, u8* out)
{
    if (!data || !out)
        return false;
    const u32 blockBytes = kind == 1 ? 8 : 16;
    if ((u64)dataSize < BlockCount(width, height) * blockBytes)
        return false;
    const u32 bpp = kind == 1 ? 3 : 4;
    const u64 row = (u64)width * bpp;
    u8 colours[4][3];
    u8 alphas[8];
    const u8* current = nullptr;
    ForEachBlockTexel(width, height, data, blockBytes, [&](const u8* block, u32 x, u32 y, u32 i) {
        // In the 16-byte blocks the first 8 bytes hold alpha and the colour part follows.
        const u8* colourBlock = kind == 1 ? block : block + 8;
        // The palettes are built once per block, when the block pointer changes. This relies on
        // the walk finishing all texels of one block before it enters the next.
        if (block != current)
        {
            current = block;
            DXTColours(colourBlock, kind == 1, colours);
            if (kind == 5)
            {
                const u8 a0 = block[0], a1 = block[1];
                alphas[0] = a0;
                alphas[1] = a1;
                // With a0 above a1, six values are interpolated between them; otherwise four are,
                // and the last two entries are fixed at 0 and 255. For a0 = 255 and a1 = 0 the
                // first step is (6 * 255 + 3) / 7 = 219.
                if (a0 > a1)
                    for (int k = 1; k <= 6; ++k)
                        alphas[1 + k] = (u8)(((7 - k) * a0 + k * a1 + 3) / 7);
                else
                {
                    for (int k = 1; k <= 4; ++k)
                        alphas[1 + k] = (u8)(((5 - k) * a0 + k * a1 + 2) / 5);
                    alphas[6] = 0;
                    alphas[7] = 255;
                }
            }
        }
        // Texel 0 sits in the lowest two bits, so texel 5 uses bits 10 and 11.
        const u32 index = (ByteOrder::ReadLE32(colourBlock + 4) >> (2 * i)) & 3;
        u8* t = out + (u64)y * row + (u64)x * bpp;
        t[0] = colours[index][0];
        t[1] = colours[index][1];
        t[2] = colours[index][2];
        // Each row of four alphas is one 16-bit value. Multiplying a nibble by 17 repeats it in
        // both halves of the byte: 8 becomes 136 and 15 becomes 255.
        if (kind == 3)
            t[3] = (u8)(((ByteOrder::ReadLE16(block + 2 * (i / 4)) >> (4 * (i % 4))) & 0xF) * 17);
        else if (kind == 5)
        {
            // Rows 0-1 in bytes 2-4, rows 2-3 in bytes 5-7, 3 bits a texel.
            const u8* g = block + (i < 8 ? 2 : 5);
            const u32 bits = (u32)g[0] | ((u32)g[1] << 8) | ((u32)g[2] << 16);
            t[3] = alphas[(bits >> (3 * (i % 8))) & 7];
        }
    });
    return true;
}

// --- ETC1 ----------------------------------------------------------------

const int kETC1Modifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};

// A base of 0-255 plus a modifier of up to 183 either way spans -183 to 438; a bare cast to u8
// would wrap, turning 260 into 4.
u8 Clamp255(int v)
{
    return (u8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// 16 texels R, G, B of one block, indexed y * 4 + x.
void DecodeETC1Block(const u8* block, u8 texels[16][3])
{
    // Big-endian reads put the first byte in the top bits, so the shifts below drop by 8 per
    // channel for red, green and blue, and the fourth byte keeps the tables and the two mode bits.
    const u32 high = ByteOrder::ReadBE32(block);
    const u32 low = ByteOrder::ReadBE32(block + 4);
    const bool differential = (high & 2) != 0;
    const bool flip = (high & 1) != 0;
    int base[2][3];
    if (!differential)
    {
        for (int ch = 0; ch < 3; ++ch)
        {
            // Each half of the block has its own 4-bit colour, widened by repeating the nibble:
            // 0xA becomes 0xAA.
            const u32 c1 = (high >> (28 - 8 * ch)) & 0xF;
            const u32 c2 = (high >> (24 - 8 * ch)) & 0xF;
            base[0][ch] = (int)((c1 << 4) | c1);
            base[1][ch] = (int)((c2 << 4) | c2);
        }
    }
    else
    {
        for (int ch = 0; ch < 3; ++ch)
        {
            const u32 c1 = (high >> (27 - 8 * ch)) & 0x1F;
            int d = (int)((high >> (24 - 8 * ch)) & 7);
            // The difference is a 3-bit two's complement number, so 4 to 7 mean -4 to -1.
            if (d >= 4)
                d -= 8;
            const u32 c2 = (u32)((int)c1 + d) & 0x1F;
            // The top bits refill the low ones, so 31 reaches 255 and 16 becomes 128 + 4 = 132.
            base[0][ch] = (int)((c1 << 3) | (c1 >> 2));
            base[1][ch] = (int)((c2 << 3) | (c2 >> 2));
        }
    }
    const u32 table[2] = {(high >> 5) & 7, (high >> 2) & 7};
    for (u32 x = 0; x < 4; ++x)
        for (u32 y = 0; y < 4; ++y)
        {
            // With flip set the halves are top and bottom, otherwise left and right.
            const u32 sub = flip ? (y >= 2) : (x >= 2);
            // Selector bits run down the columns while the output runs along the rows: texel x =
            // 1, y = 2 uses bit 6 but lands at index 9.
            const u32 i = x * 4 + y;
            const u32 msb = (low >> (16 + i)) & 1, lsb = (low >> i) & 1;
            const int a = kETC1Modifiers[table[sub]][0], b = kETC1Modifiers[table[sub]][1];
            // The high bit gives the sign and the low bit picks the larger step, so table 0 yields
            // 2, 8, -2 and -8 for selectors 0 to 3.
            const int modifier = msb ? (lsb ? -b : -a) : (lsb ? b : a);
            for (int ch = 0; ch < 3; ++ch)
                texels[y * 4 + x][ch] = Clamp255(base[sub][ch] + modifier);
        }
}

// --- PVRTC ---------------------------------------------------------------

// Morton order of the block grid: the bits of y and x interleaved (y in the
// lower bit) up to the smaller side, the larger side's remaining bits above.
u32 TwiddleBlock(u32 blocksX, u32 blocksY, u32 x, u32 y)
{
    const u32 minSide = blocksX < blocksY ? blocksX : blocksY;
    // Only the longer side has bits left after interleaving; on a square grid the shift below
    // reduces this to zero.
    u32 rest = blocksY < blocksX ? x : y;
    u32 twiddled = 0, bit = 1, shift = 0;
    for (u32 src = 1; src < minSide; src <<= 1)
    {
        if (y & src)
            twiddled |= bit;
        if (x & src)
            twiddled |= bit << 1;
        bit <<= 2;
        ++shift;
    }
    rest >>= shift;
    // On a grid of 8 x 4 blocks, x = 5 and y = 2 interleave their two low bits to 6, and the
    // remaining 1 of x adds 16, giving block 22.
    return twiddled | (rest << (2 * shift));
}

// A common form for opaque and translucent colours, so interpolation can mix blocks of either
// sort. They are stored in pairs, colour A then colour B, for each block.
struct PVRColour
{
    int c[4]; // red, green, blue as 5 bits, alpha as 4 bits
};

// Repeats the top bit at the bottom so that the ends of the range are kept: 15 becomes 31, 8
// becomes 17.
u32 Widen4To5(u32 v)
{
    return (v << 1) | (v >> 3);
}

// Colour A lies in the low 16 bits, with bit 15 marking it opaque. Bit 0 is not colour but the
// block's mode flag, which is why blue has one bit less here than in colour B.
PVRColour PVRColourA(u32 word)
{
    PVRColour out;
    if (word & 0x8000)
    {
        out.c[0] = (int)((word >> 10) & 0x1F);
        out.c[1] = (int)((word >> 5) & 0x1F);
        out.c[2] = (int)Widen4To5((word >> 1) & 0xF);
        out.c[3] = 0xF;
    }
    else
    {
        out.c[0] = (int)Widen4To5((word >> 8) & 0xF);
        out.c[1] = (int)Widen4To5((word >> 4) & 0xF);
        const u32 b = (word >> 1) & 7;
        out.c[2] = (int)((b << 2) | (b >> 1));
        // Three alpha bits doubled reach at most 14, so only the opaque form gives the full 15.
        out.c[3] = (int)(((word >> 12) & 7) << 1);
    }
    return out;
}

// Colour B lies in the high 16 bits and has its own opaque bit, so one block can pair an opaque
// colour with a translucent one.
PVRColour PVRColourB(u32 word)
{
    PVRColour out;
    if (word & 0x80000000u)
    {
        out.c[0] = (int)((word >> 26) & 0x1F);
        out.c[1] = (int)((word >> 21) & 0x1F);
        out.c[2] = (int)((word >> 16) & 0x1F);
        out.c[3] = 0xF;
    }
    else
    {
        out.c[0] = (int)Widen4To5((word >> 24) & 0xF);
        out.c[1] = (int)Widen4To5((word >> 20) & 0xF);
        out.c[2] = (int)Widen4To5((word >> 16) & 0xF);
        out.c[3] = (int)(((word >> 28) & 7) << 1);
    }
    return out;
}

bool IsPowerOfTwo(u32 v)
{
    // Clearing the lowest set bit leaves nothing for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
    // Zero needs the separate test.
    return v && !(v & (v - 1));
}

// Decodes a whole padded image (sides powers of two, at least two blocks
// each way) into width x height R, G, B, A texels.
bool DecodePVRTC(const u8* data, bool twoBit, u32 width, u32 height, u8* out)
{
    const u32 bw = twoBit ? 8 : 4, bh = 4;
    const u32 blocksX = width / bw, blocksY = height / bh;
    const u64 blocks = (u64)blocksX * blocksY;
    const u64 texels = (u64)width * height;
    ImageBlock colourBlock, weightBlock, modeBlock;
    // Colours, weights and modes are kept for the whole image because the later passes read across
    // block borders. A failed allocation returns before the output is touched.
    if (!colourBlock.Alloc(blocks * 2 * sizeof(PVRColour), MemoryCategory::kGeneral) ||
        !weightBlock.Alloc(texels, MemoryCategory::kGeneral) || !modeBlock.Alloc(texels, MemoryCategory::kGeneral))
        return false;
    PVRColour* colours = reinterpret_cast<PVRColour*>(colourBlock.Get());
    u8* weight = weightBlock.Get(); // 0-8, the share of colour B
    // 0 stored, 1 punch-through, 2 average of four neighbours, 3 of the
    // horizontal pair, 4 of the vertical pair.
    u8* mode = modeBlock.Get();
    // Weights count eighths of colour B. In the punch-through table codes 1 and 2 both mean an
    // even mix, and code 2 also clears alpha at the end.
    static const u8 kStandard[4] = {0, 3, 5, 8};
    static const u8 kPunch[4] = {0, 4, 4, 8};

    for (u32 by = 0; by < blocksY; ++by)
        for (u32 bx = 0; bx < blocksX; ++bx)
        {
            const u8* word = data + (u64)TwiddleBlock(blocksX, blocksY, bx, by) * 8;
            u32 modulation = ByteOrder::ReadLE32(word);
            const u32 colour = ByteOrder::ReadLE32(word + 4);
            colours[2 * ((u64)by * blocksX + bx)] = PVRColourA(colour);
            colours[2 * ((u64)by * blocksX + bx) + 1] = PVRColourB(colour);
            // The same bit means two things: punch-through weights at 4 bits a texel, the
            // checkerboard layout at 2 bits.
            const bool flag = (colour & 1) != 0;
            auto at = [&](u32 i, u32 j) { return ((u64)(by * bh + j)) * width + bx * bw + i; };
            if (!twoBit)
            {
                for (u32 j = 0; j < 4; ++j)
                    for (u32 i = 0; i < 4; ++i)
                    {
                        const u32 v = (modulation >> (2 * (j * 4 + i))) & 3;
                        weight[at(i, j)] = flag ? kPunch[v] : kStandard[v];
                        mode[at(i, j)] = (u8)(flag && v == 2 ? 1 : 0);
                    }
            }
            else if (!flag)
            {
                for (u32 j = 0; j < 4; ++j)
                    for (u32 i = 0; i < 8; ++i)
                    {
                        weight[at(i, j)] = ((modulation >> (j * 8 + i)) & 1) ? 8 : 0;
                        mode[at(i, j)] = 0;
                    }
            }
            else
            {
                // Half the texels (a checkerboard) hold 2 bits; the low bits
                // of the first value and of the value at (4, 2) choose how
                // the others are filled, and take their high bit's value.
                u8 fill = 2;
                // Bits 20 and 21 hold the value at (4, 2), the eleventh stored one. Its low bit is
                // read as a direction only when bit 0 is set; otherwise it stays ordinary data.
                if (modulation & 1)
                {
                    fill = (modulation & (1u << 20)) ? 4 : 3;
                    if (modulation & (1u << 21))
                        modulation |= 1u << 20;
                    else
                        modulation &= ~(1u << 20);
                }
                // This overwrites bit 0, so it must come after the test of that bit above. The
                // first value thus becomes 0 or 3, a weight of 0 or 8.
                if (modulation & 2)
                    modulation |= 1;
                else
                    modulation &= ~1u;
                for (u32 j = 0; j < 4; ++j)
                    for (u32 i = 0; i < 8; ++i)
                    {
                        // The shift happens on stored texels only: sixteen of them use up the 32
                        // bits exactly.
                        if (((i ^ j) & 1) == 0)
                        {
                            weight[at(i, j)] = kStandard[modulation & 3];
                            mode[at(i, j)] = 0;
                            modulation >>= 2;
                        }
                        else
                        {
                            // A placeholder until the next pass, which has to wait for all blocks
                            // since a neighbour may lie in one not yet read.
                            weight[at(i, j)] = 0;
                            mode[at(i, j)] = fill;
                        }
                    }
            }
        }

    // The filled texels read stored neighbours only (the checkerboard's other
    // colour, or any texel of a 1-bit block), wrapping around the image.
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x)
        {
            const u64 t = (u64)y * width + x;
            if (mode[t] < 2)
                continue;
            // Adding width - 1 rather than subtracting 1 keeps the unsigned value from dropping
            // below zero at x = 0, whose left neighbour is the last column.
            const u32 l = weight[(u64)y * width + (x + width - 1) % width];
            const u32 r = weight[(u64)y * width + (x + 1) % width];
            const u32 u = weight[(u64)((y + height - 1) % height) * width + x];
            const u32 d = weight[(u64)((y + 1) % height) * width + x];
            if (mode[t] == 2)
                weight[t] = (u8)((l + r + u + d + 2) / 4);
            else if (mode[t] == 3)
                weight[t] = (u8)((l + r + 1) / 2);
            else
                weight[t] = (u8)((u + d + 1) / 2);
        }

    // Colours A and B are placed at the block centres and interpolated
    // bilinearly between the four surrounding blocks (wrapping).
    const int scale = (int)(bw * bh);
    for (u32 y = 0; y < height; ++y)
    {
        const i64 v = (i64)y - (i64)(bh / 2);
        // Division truncates toward zero, so negative values need their own floor. At y = 0 with
        // 4-row blocks v is -2, which gives block row -1 and fy = 2; the row then wraps to the
        // last one.
        const i64 byRaw = v >= 0 ? v / bh : -((-v + bh - 1) / bh);
        const int fy = (int)(v - byRaw * bh);
        const u32 by0 = (u32)((byRaw + blocksY) % blocksY), by1 = (by0 + 1) % blocksY;
        for (u32 x = 0; x < width; ++x)
        {
            const i64 h = (i64)x - (i64)(bw / 2);
            const i64 bxRaw = h >= 0 ? h / bw : -((-h + bw - 1) / bw);
            const int fx = (int)(h - bxRaw * bw);
            const u32 bx0 = (u32)((bxRaw + blocksX) % blocksX), bx1 = (bx0 + 1) % blocksX;
            // The four weights add up to scale. In 4 x 4 blocks, texel (3, 3) has fx = fy = 1 and
            // the weights 9, 3, 3 and 1.
            const int wp = ((int)bw - fx) * ((int)bh - fy), wq = fx * ((int)bh - fy);
            const int wr = ((int)bw - fx) * fy, ws = fx * fy;
            const u64 p = (u64)by0 * blocksX + bx0, q = (u64)by0 * blocksX + bx1;
            const u64 r = (u64)by1 * blocksX + bx0, s = (u64)by1 * blocksX + bx1;
            const u64 t = (u64)y * width + x;
            u8* o = out + t * 4;
            for (int ch = 0; ch < 4; ++ch)
            {
                int value[2];
                for (int k = 0; k < 2; ++k)
                {
                    // The sum stays multiplied by scale to keep the fraction until widening. Four
                    // colours of 31 in 4 x 4 blocks sum to 496, which becomes 248 + 7 = 255.
                    const int sum = wp * colours[2 * p + k].c[ch] + wq * colours[2 * q + k].c[ch] +
                                    wr * colours[2 * r + k].c[ch] + ws * colours[2 * s + k].c[ch];
                    // 5-bit colour and 4-bit alpha to 8 bits, as bit
                    // replication does on an exact value.
                    value[k] = ch < 3 ? sum * 8 / scale + sum / (4 * scale) : sum * 16 / scale + sum / scale;
                }
                o[ch] = (u8)((value[0] * (8 - weight[t]) + value[1] * weight[t]) / 8);
            }
            if (mode[t] == 1)
                o[3] = 0;
        }
    }
    return true;
}

} // namespace

// Returns 0 for a format that is not listed, so a length check against the result alone would pass
// for it.
u64 ImageUtils::GetBlockLevelSize(u32 format, u32 width, u32 height)
{
    switch (format)
    {
    case kCodeDXT1:
    case 23: // ETC1
        return BlockCount(width, height) * 8;
    case kCodeDXT3:
    case kCodeDXT5:
        return BlockCount(width, height) * 16;
    case kCodePVRTC_RGB_2BPP:
    case kCodePVRTC_RGBA_2BPP:
        // A PVRTC level never has fewer than two blocks each way, so a 1 x 1 level still takes 16
        // * 8 / 4 = 32 bytes.
        return (u64)(width > 16 ? width : 16) * (height > 8 ? height : 8) / 4;
    case kCodePVRTC_RGB_4BPP:
    case kCodePVRTC_RGBA_4BPP:
        return (u64)(width > 8 ? width : 8) * (height > 8 ? height : 8) / 2;
    default:
        return 0;
    }
}

// A mip count of 0 is taken as 1. Sides halve down to 1 but small levels keep their minimum size:
// four DXT1 levels from 8 x 8 take 32 + 8 + 8 + 8 = 56 bytes.
u64 ImageUtils::GetBlockChainSize(u32 format, u32 width, u32 height, u32 mipCount)
{
    u64 total = 0;
    for (u32 i = 0; i < (mipCount ? mipCount : 1); ++i)
    {
        total += GetBlockLevelSize(format, width, height);
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return total;
}

bool ImageUtils::DecompressDXT1(u16 width, u16 height, const u8* data, u32 dataSize, u8* out)
{
    return DecompressDXT(1, width, height, data, dataSize, out);
}

bool ImageUtils::DecompressDXT3(u16 width, u16 height, const u8* data, u32 dataSize, u8* out)
{
    return DecompressDXT(3, width, height, data, dataSize, out);
}

bool ImageUtils::DecompressDXT5(u16 width, u16 height, const u8* data, u32 dataSize, u8* out)
{
    return DecompressDXT(5, width, height, data, dataSize, out);
}

bool ImageUtils::DecompressETC1(u16 width, u16 height, const u8* data, u32 dataSize, u8* out)
{
    if (!data || !out)
        return false;
    const u32 columns = width / 4u, rows = height / 4u;
    if ((u64)dataSize < (u64)columns * rows * 8)
        return false;
    const u64 row = (u64)width * 3;
    u8 texels[16][3];
    for (u32 by = 0; by < rows; ++by)
        for (u32 bx = 0; bx < columns; ++bx)
        {
            DecodeETC1Block(data + ((u64)by * columns + bx) * 8, texels);
            for (u32 y = 0; y < 4; ++y)
                for (u32 x = 0; x < 4; ++x)
                    std::memcpy(out + (u64)(by * 4 + y) * row + (u64)(bx * 4 + x) * 3, texels[y * 4 + x], 3);
        }
    return true;
}

// Sides must be powers of two, as the block order depends on it; a zero side fails the same test.
// Output is 4 bytes a texel, whether or not the image has alpha.
bool PVRTDecompressPVRTC(const u8* data, u32 dataSize, bool twoBitMode, u32 width, u32 height, u8* out)
{
    if (!data || !out || !IsPowerOfTwo(width) || !IsPowerOfTwo(height))
        return false;
    // The RGB and RGBA codes have equal sizes, so either serves for the length check.
    const u32 format = twoBitMode ? ImageUtils::kCodePVRTC_RGBA_2BPP : ImageUtils::kCodePVRTC_RGBA_4BPP;
    if ((u64)dataSize < ImageUtils::GetBlockLevelSize(format, width, height))
        return false;
    const u32 minWidth = twoBitMode ? 16 : 8;
    // The minimum sides are powers of two themselves, so the padded image still meets the
    // decoder's needs.
    const u32 paddedWidth = width > minWidth ? width : minWidth;
    const u32 paddedHeight = height > 8 ? height : 8;
    if (paddedWidth == width && paddedHeight == height)
        return DecodePVRTC(data, twoBitMode, width, height, out);
    // Below the minimum the data holds the minimum image; keep its corner.
    ImageBlock padded;
    if (!padded.Alloc((u64)paddedWidth * paddedHeight * 4, MemoryCategory::kGeneral))
        return false;
    if (!DecodePVRTC(data, twoBitMode, paddedWidth, paddedHeight, padded.Get()))
        return false;
    // Rows are copied singly because the strides differ: a 4-texel-wide image padded to 16 takes
    // 16 bytes out of each 64.
    for (u32 y = 0; y < height; ++y)
        std::memcpy(out + (u64)y * width * 4, padded.Get() + (u64)y * paddedWidth * 4, (size_t)width * 4);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
