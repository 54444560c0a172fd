// Image codecs and pixel operations: header readers, decoders of whole image
// files held in memory, encoders, and layout conversion, scaling, mirroring,
// turning and blending of plain texel arrays.
//
// Decoded images are tightly packed rows of 3-byte R, G, B or 4-byte R, G,
// B, A texels. TGA and JPEG decoders put the picture's bottom row first and
// the TGA and JPEG encoders expect that order; DDS, DXT, PVR and ETC1 keep
// the stored row order; the BMP decoder gives the top row first and keeps
// the stored B, G, R order.
//
// Every reader of file bytes checks the sizes it needs (computed in 64 bits
// from width, height and format) against the bytes it was given and fails
// instead of reading or writing past a buffer. Output buffers are sized by
// the caller for the expected width and height.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class ImageUtils
{
public:
    // Values shared with GFXTexture::Format 1-10. The pairs 3/4, 5/6, 7/8
    // and 9/10 have the same layout.
    enum PixelFormat
    {
        kPixelFormatR8G8B8 = 1,
        kPixelFormatB8G8R8 = 2,
        kPixelFormatR8G8B8A8 = 3,
        kPixelFormatR8G8B8X8 = 4,
        kPixelFormatB8G8R8A8 = 5,
        kPixelFormatB8G8R8X8 = 6,
        kPixelFormatA8R8G8B8 = 7,
        kPixelFormatX8R8G8B8 = 8,
        kPixelFormatA8B8G8R8 = 9,
        kPixelFormatX8B8G8R8 = 10
    };

    // Format codes the DDS and PVR header readers report (GFXTexture::Format).
    enum
    {
        kCodeR8G8B8 = 1,
        kCodeA8R8G8B8 = 7,
        kCodeDXT1 = 11,
        kCodeDXT3 = 12,
        kCodeDXT5 = 13,
        kCodePVRTC_RGB_2BPP = 18,
        kCodePVRTC_RGB_4BPP = 19,
        kCodePVRTC_RGBA_2BPP = 20,
        kCodePVRTC_RGBA_4BPP = 21
    };

    // --- Pixel operations ----------------------------------------------------

    // Rewrites every texel in the destination layout (alpha 255 where the
    // source has none). Sources 4-6 fail, sources 7-10 to targets 5-6 fail.
    // In place for 3-byte R, G, B sources, B, G, R to 4-byte B, G, R, A, and
    // 4-byte R, G, B, A sources; the buffer then holds the larger size.
    static bool Convert(u32 width, u32 height, const u8* src, u32 srcFormat, u8* dst, u32 dstFormat);
    // Scales src into dst: a source exactly twice the target averages 2 x 2
    // blocks; otherwise each target texel is the box average of the four
    // texels at the sample point (sx * i, sy * j). srcRowLength is the source
    // row in texels (0: the width).
    static bool Resample(u32 srcWidth, u32 srcHeight, u32 bytesPerTexel, const u8* src, u32 dstWidth,
                         u32 dstHeight, u8* dst, u32 srcRowLength);
    // Mirrors in place: vertical reverses the rows, otherwise each row is
    // mirrored left to right.
    static bool Flip(u32 width, u32 height, u32 bytesPerTexel, u8* pixels, bool vertical);
    // A quarter turn in place; the result has height texels per row and width
    // rows. Output row i, texel j takes source column i, row height - 1 - j
    // with direction clear, and column width - 1 - i, row j with it set.
    static bool Rotate(u32 width, u32 height, u32 bytesPerTexel, u8* pixels, bool direction);
    // Blends src onto dst at (x, y); only layouts 2, 3 and 5 take part.
    static bool BitBlt(u32 srcWidth, u32 srcHeight, u32 srcFormat, const u8* src, int x, int y, u32 dstWidth,
                       u32 dstHeight, u32 dstFormat, u8* dst, int unused);
    // R5G6B5 packing by truncation, and unpacking by shifts only (0xFFFF
    // gives 248, 252, 248). step: bytes from one texel to the next.
    static bool CompressR5G6B5(u32 width, u32 height, u32 srcStep, const u8* src, u16* dst);
    static bool DecompressR5G6B5(u32 width, u32 height, u32 dstStep, const u16* src, u8* dst);

    // --- Header readers ------------------------------------------------------

    static bool ReadHeaderInfosTGA(const u8* data, u32 size, u32& width, u32& height, u32& bytesPerTexel);
    static bool ReadHeaderInfosTGA(const String& path, u32& width, u32& height, u32& bytesPerTexel);
    // format: one of the kCode values; mipCount at least 1.
    static bool ReadHeaderInfosDDS(const u8* data, u32 size, u32& width, u32& height, u32& bytesPerTexel,
                                   u32& format, u32& mipCount);
    static bool ReadHeaderInfosDDS(const u8* data, u32 size, u32& width, u32& height, u32& bytesPerTexel);
    // The path forms read width and height only; third is left unchanged.
    static bool ReadHeaderInfosDDS(const String& path, u32& width, u32& height, u32& third);
    static bool ReadHeaderInfosDDZ(const String& path, u32& width, u32& height, u32& third);
    static bool ReadHeaderInfosPVR(const u8* data, u32 size, u32& width, u32& height, u32& bytesPerTexel,
                                   u32& format, u32& mipCount);
    static bool ReadHeaderInfosPVR(const u8* data, u32 size, u32& width, u32& height, u32& bytesPerTexel);
    static bool ReadHeaderInfosPVR(const String& path, u32& width, u32& height, u32& bytesPerTexel);
    // Stores the size whenever the header can be read; true only for an RGB
    // or YCbCr JPEG.
    static bool ReadHeaderInfosJPG(const u8* data, u32 size, u32& width, u32& height);
    // Also tells whether the frame is arithmetic-coded.
    static bool ReadHeaderInfosJPG(const u8* data, u32 size, u32& width, u32& height, bool& arithmetic);
    static bool ReadHeaderInfosJPG(const String& path, u32& width, u32& height);
    // The fewest bytes a JPEG of these sides holds: a decoder given less (a
    // cut stream) fills the rest, so the sides alone would buy any memory.
    static u64 GetJPGMinimumSize(u32 width, u32 height, bool arithmetic);

    // --- Decoders ------------------------------------------------------------
    // data, size: a whole file; out: room for width x height texels.

    // 3 or 4 bytes per texel by the pixel depth (24 or 32), bottom row first.
    static bool DecompressTGA(const u8* data, u32 size, u32 width, u32 height, u8* out);
    // 24-bit uncompressed only; 3-byte B, G, R, top row first.
    static bool DecompressBMP(const u8* data, u32 size, u32 width, u32 height, u8* out);
    // 3-byte R, G, B, bottom row first, resampled when the image's size is
    // not width x height.
    static bool DecompressJPG(const u8* data, u32 size, u32 width, u32 height, u8* out);
    // Decodes at the header's size, which may not hold more texels than
    // width x height: 3 bytes for 24-bit and DXT1 data, 4 for 32-bit, DXT3
    // and DXT5 data.
    static bool DecompressDDS(const u8* data, u32 size, u32 width, u32 height, u8* out);
    // Always false: the texture loader inflates DDZ data itself.
    static bool DecompressDDZ(const u8* data, u32 size, u32 width, u32 height, u8* out);
    // 4 bytes per texel with an alpha mask, else 3.
    static bool DecompressPVR(const u8* data, u32 size, u32 width, u32 height, u8* out);

    // Level 0 of block data (dataSize bytes, which must hold every block the
    // size implies). DXT1 and ETC1 write 3 bytes per texel, DXT3 and DXT5 4.
    // Colours are widened by shifts only (no bit replication).
    static bool DecompressDXT1(u16 width, u16 height, const u8* data, u32 dataSize, u8* out);
    static bool DecompressDXT3(u16 width, u16 height, const u8* data, u32 dataSize, u8* out);
    static bool DecompressDXT5(u16 width, u16 height, const u8* data, u32 dataSize, u8* out);
    // Only whole 4 x 4 blocks are decoded.
    static bool DecompressETC1(u16 width, u16 height, const u8* data, u32 dataSize, u8* out);

    // Bytes of one level of block data: DXT1 and ETC1 8, DXT3 and DXT5 16
    // bytes per 4 x 4 block (at least one); PVRTC at least 8 x 8 (4 bpp) or
    // 16 x 8 (2 bpp) texels. 0 for any other code.
    static u64 GetBlockLevelSize(u32 format, u32 width, u32 height);
    // The levels of a chain, each side halved down to 1.
    static u64 GetBlockChainSize(u32 format, u32 width, u32 height, u32 mipCount);

    // --- Encoders ------------------------------------------------------------

    // A TGA file (bottom-left origin) of 3- or 4-byte texels, run-length coded
    // when rle is set; texels are written B, G, R (A) unless keepOrder is set.
    // length: the capacity of out on entry, the bytes written on return; an
    // image that does not fit fails.
    static bool CompressTGA(u32 width, u32 height, u32 bytesPerTexel, const u8* pixels, u8* out, u32& length,
                            bool rle, bool keepOrder);
    // Room CompressTGA may need for an image.
    static u64 GetCompressTGABound(u32 width, u32 height, u32 bytesPerTexel);
    // A baseline JPEG of 3-byte R, G, B texels (memory row height - 1 - k
    // becomes scanline k). length: capacity in, bytes written out; an image
    // that does not fit fails.
    static bool CompressJPG(u32 width, u32 height, u32 bytesPerTexel, const u8* pixels, u8* out, u32& length,
                            u8 quality, bool unused);
    static bool WriteTGA(const String& path, u32 width, u32 height, u32 bytesPerTexel, const u8* pixels, bool rle,
                         bool keepOrder);
    // swap: the texels are B, G, R and are exchanged to R, G, B first.
    static bool WriteJPG(const String& path, u32 width, u32 height, u32 bytesPerTexel, const u8* pixels, u8 quality,
                         bool swap);
    // Rows in memory order (row 0 becomes the bitmap's bottom row); each
    // texel is R, G, B in the first three of srcStep bytes.
    static bool WriteBMP(const String& path, u32 width, u32 height, u32 srcStep, const u8* pixels);
    // "P6" with the 3-byte pixels as they are.
    static bool WritePPM(const String& path, u32 width, u32 height, u32 bytesPerTexel, const u8* pixels);

    // --- One-shot decode jobs --------------------------------------------------

    // Owns data (the whole file) and output (width x height x 3 bytes for
    // JPEG), both counted arrays from category 23; Run decodes data into
    // output. The destructor waits for the thread and frees both.
    class JPGDecompressor : public Thread
    {
    public:
        JPGDecompressor();
        ~JPGDecompressor() override;

        u8* pData;
        u32 iDataSize;
        u8* pOutput;
        u32 iWidth;
        u32 iHeight;
        // Set by Run before it returns: whether the decode succeeded.
        bool bSucceeded;

    protected:
        int Run() override;
    };

    class TGADecompressor : public Thread
    {
    public:
        TGADecompressor();
        ~TGADecompressor() override;

        u8* pData;
        u32 iDataSize;
        u8* pOutput;
        u32 iWidth;
        u32 iHeight;

    protected:
        int Run() override;
    };
};

// PVRTC (version 1) decoder: 2 or 4 bits per texel data of a width x height
// image (powers of two; smaller than 8 x 8, or 16 x 8 at 2 bpp, is decoded
// from that minimum) into width x height R, G, B, A texels. dataSize must
// hold ImageUtils::GetBlockLevelSize of the size.
bool PVRTDecompressPVRTC(const u8* data, u32 dataSize, bool twoBitMode, u32 width, u32 height, u8* out);

} // namespace EngineCore
} // namespace Halvane
