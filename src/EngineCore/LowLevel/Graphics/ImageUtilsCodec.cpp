// Codecs of ImageUtils: TGA, BMP, PPM, DDS and PVR header readers, decoders
// and encoders, and the one-shot decode jobs. JPEG is in ImageUtilsJPG.cpp,
// the block decoders in ImageUtilsBlocks.cpp.
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"

#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/Private/ImageBlock.h"
#include "EngineCore/LowLevel/Graphics/Private/ImageFile.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kTGAHeaderSize = 18;
const u32 kDDSFileHeaderSize = 128; // magic + 124-byte header
const u32 kPVRHeaderSize = 52;

// Magic and length of a DDS (or DDZ) file header.
bool CheckDDSMagic(const u8* data, u32 size, const char* magic)
{
    return data && size >= kDDSFileHeaderSize && std::memcmp(data, magic, 4) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// TGA

bool ImageUtils::ReadHeaderInfosTGA(const u8* data, u32 size, u32& width, u32& height, u32& bpp)
{
    if (!data || size < kTGAHeaderSize)
        return false;
    width = ByteOrder::ReadLE16(data + 12);
    height = ByteOrder::ReadLE16(data + 14);
    bpp = data[16] / 8u;
    return true;
}

bool ImageUtils::ReadHeaderInfosTGA(const String& path, u32& width, u32& height, u32& bpp)
{
    return ReadImageFile(path, [&](const u8* data, u32 size) { return ReadHeaderInfosTGA(data, size, width, height, bpp); });
}

bool ImageUtils::DecompressTGA(const u8* data, u32 size, u32 width, u32 height, u8* out)
{
    if (!data || !size || !width || !height || !out || size < kTGAHeaderSize)
        return false;
    const u32 type = data[2];
    const u32 depth = data[16];
    // Only true-colour images of 3- or 4-byte texels, raw or run-length.
    if ((type != 2 && type != 10) || (depth != 24 && depth != 32))
        return false;
    if (ByteOrder::ReadLE16(data + 12) != width || ByteOrder::ReadLE16(data + 14) != height)
        return false;
    const u32 bpp = depth / 8;
    const bool topLeft = (data[17] & 0x20) != 0;
    const u64 count = (u64)width * height;
    u64 at = kTGAHeaderSize + (u64)data[0];
    // A colour map that a true-colour image carries lies before its pixels:
    // read as pixels it would shift the whole picture.
    if (data[1] != 0)
        at += (u64)ByteOrder::ReadLE16(data + 5) * ((data[7] + 7u) / 8u);
    // Stored texel k lands in stored row k / width; the output has the
    // picture's bottom row first whichever origin the file uses.
    auto put = [&](u64 k, const u8* t) {
        const u64 n = k / width;
        const u64 row = topLeft ? height - 1 - n : n;
        u8* o = out + (row * width + k % width) * bpp;
        o[0] = t[2];
        o[1] = t[1];
        o[2] = t[0];
        if (bpp == 4)
            o[3] = t[3];
    };
    if (type == 2)
    {
        if (at + count * bpp > size)
            return false;
        for (u64 k = 0; k < count; ++k)
            put(k, data + at + k * bpp);
        return true;
    }
    // Packets run on across row ends; a packet past the image or the data
    // ends the decode as a failure.
    for (u64 k = 0; k < count;)
    {
        if (at >= size)
            return false;
        const u8 head = data[at++];
        const u64 n = (u64)(head & 0x7F) + 1;
        if (k + n > count)
            return false;
        if (head & 0x80)
        {
            if (at + bpp > size)
                return false;
            for (u64 i = 0; i < n; ++i)
                put(k + i, data + at);
            at += bpp;
        }
        else
        {
            if (at + n * bpp > size)
                return false;
            for (u64 i = 0; i < n; ++i)
                put(k + i, data + at + i * bpp);
            at += n * bpp;
        }
        k += n;
    }
    return true;
}

u64 ImageUtils::GetCompressTGABound(u32 width, u32 height, u32 bpp)
{
    return kTGAHeaderSize + (u64)height * ((u64)width * bpp + (width + 127) / 128);
}

bool ImageUtils::CompressTGA(u32 width, u32 height, u32 bpp, const u8* pixels, u8* out, u32& length, bool rle,
                             bool keepOrder)
{
    // The header holds 16-bit sides: a larger one would be stored cut, and
    // the file would describe another picture than its pixels. Nothing is
    // written past the capacity given.
    if (!pixels || !out || (bpp != 3 && bpp != 4) || width > 0xFFFF || height > 0xFFFF)
        return false;
    const u64 capacity = length;
    if (capacity < kTGAHeaderSize)
        return false;
    std::memset(out, 0, kTGAHeaderSize);
    out[2] = rle ? 10 : 2;
    ByteOrder::WriteLE16(out + 12, (u16)width);
    ByteOrder::WriteLE16(out + 14, (u16)height);
    out[16] = (u8)(bpp * 8);
    out[17] = 0; // bottom-left origin
    u64 at = kTGAHeaderSize;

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
    // Without room for the planner's row no pixels can be coded: a file of
    // the header alone would be an image without its picture, so the call
    // fails instead of reporting it written.
    ImageBlock planBlock;
    if (!planBlock.Alloc((u64)(width ? width : 1) * sizeof(int), MemoryCategory::kGeneral))
        return false;
    int* plan = reinterpret_cast<int*>(planBlock.Get());
    for (u32 y = 0; y < height; ++y)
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
        for (u32 x = 0; x < width;)
        {
            const bool run = plan[x] > 0;
            const u32 n = run ? (u32)plan[x] : (u32)(-plan[x]);
            if (at + 1 + (run ? 1 : (u64)n) * bpp > capacity)
                return false;
            out[at++] = run ? (u8)((n - 1) | 0x80) : (u8)(n - 1);
            if (run)
                putTexel(row + (u64)x * bpp);
            else
                for (u32 k = 0; k < n; ++k)
                    putTexel(row + (u64)(x + k) * bpp);
            x += n;
        }
    }
    length = (u32)at;
    return true;
}

bool ImageUtils::WriteTGA(const String& path, u32 width, u32 height, u32 bpp, const u8* pixels, bool rle,
                          bool keepOrder)
{
    if (!pixels || (bpp != 3 && bpp != 4))
        return false;
    const u64 bound = GetCompressTGABound(width, height, bpp);
    ImageBlock encoded;
    if (!encoded.Alloc(bound, MemoryCategory::kGeneral))
        return false;
    u32 length = (u32)bound;
    if (!CompressTGA(width, height, bpp, pixels, encoded.Get(), length, rle, keepOrder))
        return false;
    File file;
    const u64 reserve = (u64)width * height * bpp + 82;
    if (!file.OpenForSave(path.CStr(), true, reserve > 0xFFFFFFFFull ? 0 : (u32)reserve))
        return false;
    file.WriteBuffer(encoded.Get(), 1, length);
    return file.Close();
}

// ---------------------------------------------------------------------------
// BMP

bool ImageUtils::DecompressBMP(const u8* data, u32 size, u32 width, u32 height, u8* out)
{
    if (!data || !out || !width || !height || size < 54)
        return false;
    const u32 offset = ByteOrder::ReadLE32(data + 10);
    const i32 w = (i32)ByteOrder::ReadLE32(data + 18);
    const i32 h = (i32)ByteOrder::ReadLE32(data + 22);
    const u32 compression = ByteOrder::ReadLE32(data + 30);
    const u32 imageSize = ByteOrder::ReadLE32(data + 34);
    if (w <= 0 || h <= 0 || (u32)w != width || (u32)h != height)
        return false;
    if ((u64)offset + imageSize > size)
        return false;
    // Only uncompressed bitmaps are decoded, as rows of 24-bit texels.
    if (compression != 0)
        return false;
    // The padded rows are read whatever the image size field says: a field
    // smaller than the rows would let them run past the data.
    const u64 rowBytes = ((u64)width * 3 + 3) & ~(u64)3;
    if ((u64)offset + rowBytes * height > size)
        return false;
    // File rows run bottom to top; the output has the top row first.
    for (u32 n = 0; n < height; ++n)
        std::memcpy(out + (u64)(height - 1 - n) * width * 3, data + offset + (u64)n * rowBytes, (size_t)width * 3);
    return true;
}

bool ImageUtils::WriteBMP(const String& path, u32 width, u32 height, u32 srcStep, const u8* pixels)
{
    if (!pixels || srcStep < 3 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return false;
    // The sizes in the header count the padded rows, as the file holds them:
    // sizes of width x height x 3 bytes leave out the padding, and readers
    // that check them (ImageMagick) refuse the file.
    const u64 rowBytes = ((u64)width * 3 + 3) & ~(u64)3;
    const u64 imageSize = rowBytes * height;
    if (imageSize + 54 > 0xFFFFFFFFull)
        return false;
    File file;
    const u64 reserve = (u64)width * height * 4 + 54;
    if (!file.OpenForSave(path.CStr(), true, reserve > 0xFFFFFFFFull ? 0 : (u32)reserve))
        return false;
    u8 header[54];
    std::memset(header, 0, sizeof(header));
    ByteOrder::WriteLE16(header, 0x4D42);
    ByteOrder::WriteLE32(header + 2, (u32)(imageSize + 54));
    ByteOrder::WriteLE32(header + 10, 54);
    ByteOrder::WriteLE32(header + 14, 40);
    ByteOrder::WriteLE32(header + 18, width);
    ByteOrder::WriteLE32(header + 22, height);
    ByteOrder::WriteLE16(header + 26, 1);
    ByteOrder::WriteLE16(header + 28, 24);
    ByteOrder::WriteLE32(header + 34, (u32)imageSize);
    file.WriteBuffer(header, 1, sizeof(header));
    ImageBlock row;
    if (!row.Alloc(rowBytes ? rowBytes : 4, MemoryCategory::kGeneral))
    {
        file.Close();
        return false;
    }
    std::memset(row.Get(), 0, (size_t)row.GetSize());
    for (u32 y = 0; y < height; ++y)
    {
        for (u32 x = 0; x < width; ++x)
        {
            const u8* t = pixels + ((u64)y * width + x) * srcStep;
            u8* o = row.Get() + (u64)x * 3;
            o[0] = t[2];
            o[1] = t[1];
            o[2] = t[0];
        }
        file.WriteBuffer(row.Get(), 1, (u32)rowBytes);
    }
    return file.Close();
}

// ---------------------------------------------------------------------------
// PPM

bool ImageUtils::WritePPM(const String& path, u32 width, u32 height, u32, const u8* pixels)
{
    if (!pixels)
        return false;
    FILE* f = std::fopen(path.CStr(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%u %u\n255\n", width, height);
    // A write or close that fails (a full disk) leaves a cut file: it is not
    // reported as written.
    const u64 bytes = (u64)width * height * 3;
    const bool written = std::fwrite(pixels, 1, (size_t)bytes, f) == (size_t)bytes;
    return std::fclose(f) == 0 && written;
}

// ---------------------------------------------------------------------------
// DDS and DDZ

bool ImageUtils::ReadHeaderInfosDDS(const u8* data, u32 size, u32& width, u32& height, u32& bpp, u32& format,
                                    u32& mipCount)
{
    if (!CheckDDSMagic(data, size, "DDS "))
        return false;
    const u8* h = data + 4;
    const u32 flags = ByteOrder::ReadLE32(h + 76);
    const u32 bits = ByteOrder::ReadLE32(h + 84);
    if ((flags & 0x40) && (flags & 0x1) && bits == 32)
        bpp = 4, format = kCodeA8R8G8B8;
    else if ((flags & 0x40) && !(flags & 0x1) && bits == 24)
        bpp = 3, format = kCodeR8G8B8;
    else if ((flags & 0x4) && std::memcmp(h + 80, "DXT1", 4) == 0)
        bpp = 3, format = kCodeDXT1;
    else if ((flags & 0x4) && std::memcmp(h + 80, "DXT3", 4) == 0)
        bpp = 4, format = kCodeDXT3;
    else if ((flags & 0x4) && std::memcmp(h + 80, "DXT5", 4) == 0)
        bpp = 4, format = kCodeDXT5;
    else
        return false;
    height = ByteOrder::ReadLE32(h + 8);
    width = ByteOrder::ReadLE32(h + 12);
    mipCount = ByteOrder::ReadLE32(h + 24);
    if (mipCount == 0)
        mipCount = 1;
    return true;
}

bool ImageUtils::ReadHeaderInfosDDS(const u8* data, u32 size, u32& width, u32& height, u32& bpp)
{
    u32 format = 0, mips = 0;
    return ReadHeaderInfosDDS(data, size, width, height, bpp, format, mips);
}

// The path forms check the magic alone; a size field past the end of a
// short file reads as 0 instead of past the file's bytes.
static bool ReadDDSOrDDZSize(const String& path, u32& width, u32& height, const char* magic, const char* kind)
{
    return ReadImageFile(path, [&](const u8* data, u32 size) {
        if (size < 4 || std::memcmp(data, magic, 4) != 0)
        {
            Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" doesn't appear to be a valid .%s file !", path.CStr(), kind);
            return false;
        }
        height = size >= 4 + 12 ? ByteOrder::ReadLE32(data + 4 + 8) : 0;
        width = size >= 4 + 16 ? ByteOrder::ReadLE32(data + 4 + 12) : 0;
        return true;
    });
}

bool ImageUtils::ReadHeaderInfosDDS(const String& path, u32& width, u32& height, u32&)
{
    return ReadDDSOrDDZSize(path, width, height, "DDS ", "dds");
}

bool ImageUtils::ReadHeaderInfosDDZ(const String& path, u32& width, u32& height, u32&)
{
    return ReadDDSOrDDZSize(path, width, height, "DDZ ", "ddz");
}

bool ImageUtils::DecompressDDS(const u8* data, u32 size, u32 width, u32 height, u8* out)
{
    u32 w = 0, h = 0, bpp = 0, format = 0, mips = 0;
    if (!out || !ReadHeaderInfosDDS(data, size, w, h, bpp, format, mips))
        return false;
    // The header's size is decoded; the caller sized out for width x height,
    // so a header of more texels than that is refused rather than decoded
    // past the buffer.
    if (!w || !h || w > 0xFFFF || h > 0xFFFF || (u64)w * h > (u64)width * height)
        return false;
    const u8* pixels = data + kDDSFileHeaderSize;
    const u32 available = size - kDDSFileHeaderSize;
    switch (format)
    {
    case kCodeDXT1:
        return DecompressDXT1((u16)w, (u16)h, pixels, available, out);
    case kCodeDXT3:
        return DecompressDXT3((u16)w, (u16)h, pixels, available, out);
    case kCodeDXT5:
        return DecompressDXT5((u16)w, (u16)h, pixels, available, out);
    default:
        break;
    }
    const u64 count = (u64)w * h;
    if (count * bpp > available)
        return false;
    for (u64 i = 0; i < count; ++i)
    {
        const u8* t = pixels + i * bpp;
        u8* o = out + i * bpp;
        o[0] = t[2];
        o[1] = t[1];
        o[2] = t[0];
        if (bpp == 4)
            o[3] = t[3];
    }
    return true;
}

bool ImageUtils::DecompressDDZ(const u8*, u32, u32, u32, u8*)
{
    return false;
}

// ---------------------------------------------------------------------------
// PVR

bool ImageUtils::ReadHeaderInfosPVR(const u8* data, u32 size, u32& width, u32& height, u32& bpp, u32& format,
                                    u32& mipCount)
{
    if (!data || size < kPVRHeaderSize)
        return false;
    width = ByteOrder::ReadLE32(data + 8);
    height = ByteOrder::ReadLE32(data + 4);
    mipCount = ByteOrder::ReadLE32(data + 12);
    if (mipCount == 0)
        mipCount = 1;
    const bool alpha = ByteOrder::ReadLE32(data + 40) != 0;
    bpp = alpha ? 4 : 3;
    const u32 type = ByteOrder::ReadLE32(data + 16) & 0xFF;
    if (type == 12 || type == 24)
        format = alpha ? kCodePVRTC_RGBA_2BPP : kCodePVRTC_RGB_2BPP;
    else
        format = alpha ? kCodePVRTC_RGBA_4BPP : kCodePVRTC_RGB_4BPP;
    return true;
}

bool ImageUtils::ReadHeaderInfosPVR(const u8* data, u32 size, u32& width, u32& height, u32& bpp)
{
    u32 format = 0, mips = 0;
    return ReadHeaderInfosPVR(data, size, width, height, bpp, format, mips);
}

bool ImageUtils::ReadHeaderInfosPVR(const String& path, u32& width, u32& height, u32& bpp)
{
    return ReadImageFile(path, [&](const u8* data, u32 size) { return ReadHeaderInfosPVR(data, size, width, height, bpp); });
}

bool ImageUtils::DecompressPVR(const u8* data, u32 size, u32 width, u32 height, u8* out)
{
    if (!data || !out || size < kPVRHeaderSize)
        return false;
    if (ByteOrder::ReadLE32(data + 8) != width || ByteOrder::ReadLE32(data + 4) != height)
        return false;
    const u32 type = ByteOrder::ReadLE32(data + 16) & 0xFF;
    // PVRTC data only: another pixel type would decode as noise.
    if (type != 12 && type != 13 && type != 24 && type != 25)
        return false;
    const bool twoBit = type == 12 || type == 24;
    const u8* pixels = data + kPVRHeaderSize;
    const u32 available = size - kPVRHeaderSize;
    if (ByteOrder::ReadLE32(data + 40) != 0)
        return PVRTDecompressPVRTC(pixels, available, twoBit, width, height, out);
    ImageBlock rgba;
    if (!rgba.Alloc((u64)width * height * 4, MemoryCategory::kGeneral))
        return false;
    if (!PVRTDecompressPVRTC(pixels, available, twoBit, width, height, rgba.Get()))
        return false;
    return Convert(width, height, rgba.Get(), kPixelFormatR8G8B8A8, out, kPixelFormatR8G8B8);
}

// ---------------------------------------------------------------------------
// Decode jobs

namespace {

void WaitWhileRunning(const Thread& thread)
{
    while (thread.IsRunning())
        usleep(10000);
}

} // namespace

ImageUtils::JPGDecompressor::JPGDecompressor()
    : pData(nullptr), iDataSize(0), pOutput(nullptr), iWidth(0), iHeight(0), bSucceeded(false)
{
    SetName("JPGDecompressorThread");
}

ImageUtils::JPGDecompressor::~JPGDecompressor()
{
    WaitWhileRunning(*this);
    Memory::FreeArray(pData, false);
    Memory::FreeArray(pOutput, false);
}

int ImageUtils::JPGDecompressor::Run()
{
    bSucceeded = DecompressJPG(pData, iDataSize, iWidth, iHeight, pOutput);
    return bSucceeded ? 0 : 1;
}

ImageUtils::TGADecompressor::TGADecompressor()
    : pData(nullptr), iDataSize(0), pOutput(nullptr), iWidth(0), iHeight(0)
{
    SetName("TGADecompressorThread");
}

ImageUtils::TGADecompressor::~TGADecompressor()
{
    WaitWhileRunning(*this);
    Memory::FreeArray(pData, false);
    Memory::FreeArray(pOutput, false);
}

int ImageUtils::TGADecompressor::Run()
{
    DecompressTGA(pData, iDataSize, iWidth, iHeight, pOutput);
    return 0;
}

} // namespace EngineCore
} // namespace Halvane
