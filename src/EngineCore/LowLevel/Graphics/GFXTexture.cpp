#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/Compressor.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/Private/ImageBlock.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

const u32 kDDSFileHeaderSize = 128;
const u32 kPVRHeaderSize = 52;
// Largest level data of a DDS, DDZ, PVR or ETC file held in one buffer (it is
// handed on as an int).
const u32 kMaxDDSChainSize = 0x7FFFFFFF;
// Largest TGA picture read, in bytes.
const u32 kMaxTGAImageSize = 0x7FFFFFFF;

bool IsPowerOfTwoSide(u32 v)
{
    return v && !(v & (v - 1));
}

u32 Log2(u32 v)
{
    u32 n = 0;
    while (v > 1)
        v >>= 1, ++n;
    return n;
}

// The largest power of two not above v; 1 for 0.
u32 FloorPowerOfTwo(u32 v)
{
    if (v == 0)
        return 1;
    u32 p = 1;
    while (p <= v / 2)
        p <<= 1;
    return p;
}

// Levels of a full chain down to 1 x 1.
u32 FullChainLength(u32 width, u32 height)
{
    return Log2(width > height ? width : height) + 1;
}

// The largest side the device makes for a texture whose sides are (or are
// not) powers of two; false when it makes none of the other sides.
bool DeviceSideLimit(const GFXDevice::Capabilities& caps, bool powerOfTwo, u32& limit)
{
    if (powerOfTwo || caps.bNonPowerOfTwoTextures)
        limit = caps.iMaxTextureSize;
    else if (caps.bRectangleTextures)
        limit = caps.iMaxRectTextureSize;
    else
        return false;
    return true;
}

// Whether the device would make a texture of these sides. A file's header
// claiming more is refused before its pixels are allocated and zero-filled:
// a file of a hundred bytes would otherwise take gigabytes for a texture the
// device then refuses. Without a started device the creation reports it.
bool DeviceTakesSides(u32 width, u32 height)
{
    GFXDevice* device = GFXResourceHost::Get()->GetGraphicsDevice();
    if (!device || !device->IsInitialized())
        return true;
    u32 limit = 0;
    if (!DeviceSideLimit(device->oCaps, IsPowerOfTwoSide(width) && IsPowerOfTwoSide(height), limit))
        return true;
    return width <= limit && height <= limit;
}

// Bytes of the levels of uncompressed texels, each side halved down to 1.
u64 PlainChainSize(u32 bytesPerTexel, u32 width, u32 height, u32 mipCount)
{
    u64 total = 0;
    for (u32 i = 0; i < mipCount; ++i)
    {
        total += (u64)width * height * bytesPerTexel;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return total;
}

// Bytes of levels first .. first + count - 1 of an image: texelBytes per
// texel, or the blocks of format when texelBytes is 0.
u64 ChainBytes(u32 format, u32 texelBytes, u32 width, u32 height, u32 count)
{
    return texelBytes ? PlainChainSize(texelBytes, width, height, count)
                      : ImageUtils::GetBlockChainSize(format, width, height, count);
}

// Whole levels, of at most mipCount, that size bytes of data hold.
u32 LevelsHeld(u32 format, u32 texelBytes, u32 width, u32 height, u32 mipCount, u64 size)
{
    u32 held = 0;
    while (held < mipCount && ChainBytes(format, texelBytes, width, height, held + 1) <= size)
        ++held;
    return held;
}

// The levels a texture takes of a file holding held of the wanted levels:
// all of them, or level 0 alone when the data stops short of the chain (a
// chain that stops above its last level leaves the device's texture
// incomplete, and such a texture draws black).
u32 ReadableLevels(u32 held, u32 wanted)
{
    return held < wanted ? 1 : wanted;
}

// Whether the device takes DXT data as stored, with its levels (otherwise
// level 0 is decoded and the chain rebuilt from it).
bool DeviceSamplesDXT()
{
    GFXDevice* device = GFXResourceHost::Get()->GetGraphicsDevice();
    return device && device->IsInitialized() && device->oCaps.bS3TC;
}

// Jobs of JPEG loads whose texture was destroyed while the worker ran; each
// is freed once its thread has ended. Main thread only.
Array<ImageUtils::JPGDecompressor*, 0>& AbandonedDecoders()
{
    static Array<ImageUtils::JPGDecompressor*, 0> aJobs;
    return aJobs;
}

void FreeDecoder(ImageUtils::JPGDecompressor*& job)
{
    QOV_FREE(ImageUtils::JPGDecompressor, job);
}

void ReapAbandonedDecoders()
{
    Array<ImageUtils::JPGDecompressor*, 0>& jobs = AbandonedDecoders();
    for (u32 i = jobs.GetCount(); i-- > 0;)
        if (!jobs[i]->IsRunning())
        {
            ImageUtils::JPGDecompressor* job = jobs[i];
            jobs.RemoveAt(i, 1);
            FreeDecoder(job);
        }
}

// The file's bytes through the engine's lookup (packs, caches, disk); false
// for an empty path or a missing file.
bool OpenTextureFile(File& file, const String& path)
{
    if (path.IsEmpty())
        return false;
    return file.OpenForLoad(path.CStr());
}

} // namespace

// ---------------------------------------------------------------------------
// Object

bool GFXTexture::CreateEmpty(GFXTexture*& out)
{
    void* block = Memory::OptimizedMalloc((u32)sizeof(GFXTexture), MemoryCategory::kTextures, __FILE__, __LINE__);
    out = block ? new (block) GFXTexture() : nullptr;
    if (!out)
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate texture.");
    return out != nullptr;
}

GFXTexture::GFXTexture()
    : Resource(kTypeTexture), m_eFormat(kFormatNone), m_iMipLevelCount(0), m_bPowerOfTwo(1), m_eUsage(kUsageStatic),
      m_iWidth(0), m_iHeight(0), m_iDeviceHandle(0), m_iSecondDeviceHandle(0), m_pPendingDecoder(nullptr)
{
}

GFXTexture::~GFXTexture()
{
    Destroy();
}

void GFXTexture::ClearDescription()
{
    m_eFormat = kFormatNone;
    m_iMipLevelCount = 0;
    m_eUsage = kUsageStatic;
    m_iWidth = 0;
    m_iHeight = 0;
}

u32 GFXTexture::GetTexelSize() const
{
    switch (m_eFormat)
    {
    case kFormatR8G8B8:
    case kFormatB8G8R8:
    case kFormatDepth24:
        return 3;
    case kFormatDepth16:
        return 2;
    default:
        return (m_eFormat >= kFormatR8G8B8A8 && m_eFormat <= kFormatX8B8G8R8) || m_eFormat == kFormatDepth32 ||
                       m_eFormat == kFormatOther32
                   ? 4
                   : 0;
    }
}

u32 GFXTexture::GetDecodeTexelSize(u32 format)
{
    if ((format >= 3 && format <= 10) || format == kFormatDepth32 || format == kFormatOther32)
        return 4;
    if (format == kFormatR8G8B8 || format == kFormatB8G8R8 || format == kFormatDepth24)
        return 3;
    if (format == kFormatDepth16 || format == kFormatPacked16)
        return 2;
    return 0;
}

u32 GFXTexture::GetMipSourceTexelSize(u32 format)
{
    switch (format)
    {
    case kFormatR8G8B8:
    case kFormatB8G8R8:
    case kFormatDXT1:
    case kFormatPVRTC_RGB_2BPP:
    case kFormatPVRTC_RGB_4BPP:
    case kFormatETC1:
        return 3;
    case kFormatDXT3:
    case kFormatDXT5:
    case kFormatPVRTC_RGBA_2BPP:
    case kFormatPVRTC_RGBA_4BPP:
        return 4;
    case kFormatPacked16:
        return 2;
    default:
        return format >= 3 && format <= 10 ? 4 : 0;
    }
}

u64 GFXTexture::GetLevelZeroDeviceSize(u32 format, u32 width, u32 height)
{
    const u64 texels = (u64)width * height;
    switch (format)
    {
    case kFormatR8G8B8:
    case kFormatB8G8R8:
    case kFormatDepth24:
        return texels * 3;
    case kFormatDepth16:
        return texels * 2;
    case kFormatDXT1:
        return texels * 3 / 8;
    case kFormatDXT3:
    case kFormatDXT5:
        return texels * 3 / 4;
    default:
        return (format >= 3 && format <= 10) || format == kFormatDepth32 || format == kFormatOther32 ? texels * 4 : 0;
    }
}

u32 GFXTexture::ComputeDeviceMemoryUsed() const
{
    u64 level = GetLevelZeroDeviceSize(m_eFormat, m_iWidth, m_iHeight);
    u64 total = level;
    for (u32 i = 1; i < m_iMipLevelCount; ++i)
    {
        level /= 4;
        total += level;
    }
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)total;
}

// ---------------------------------------------------------------------------
// Creation from memory

bool GFXTexture::UploadToDevice(GFXDevice* device, const void* data, u32 dataFormat, u32 color)
{
    if (m_eUsage == kUsageRenderBuffer)
        return device->CreateHardwareRenderBuffer(m_iDeviceHandle, m_eFormat, m_iWidth, m_iHeight);
    return device->CreateHardwareTexture2D(m_iDeviceHandle, m_eFormat, m_iWidth, m_iHeight, m_iMipLevelCount,
                                           m_eUsage, data, dataFormat, m_iSecondDeviceHandle, color);
}

bool GFXTexture::CreateFromMemory(Format format, Usage usage, u16 width, u16 height, const void* pixels, u8 mipCount,
                                  bool mayCompress, u32 color)
{
    GFXDevice* device = GFXResourceHost::Get()->GetGraphicsDevice();
    if (!device || !device->IsInitialized())
    {
        Log::Warning(LogCategory::kNone, "Graphic device not initialized");
        return false;
    }
    const GFXDevice::Capabilities& caps = device->oCaps;
    const bool powerOfTwo = IsPowerOfTwoSide(width) && IsPowerOfTwoSide(height);
    m_bPowerOfTwo = powerOfTwo ? 1 : 0;
    u32 limit;
    if (!DeviceSideLimit(caps, powerOfTwo, limit))
    {
        Log::Warning(LogCategory::kNone, "Graphic device does not support non power of two textures");
        return false;
    }
    if (width > limit || height > limit)
        return false;

    // A texture created again gives its old device texture back first.
    FreeDeviceData();
    m_eFormat = (u8)format;
    m_eUsage = (u8)usage;
    m_iWidth = width;
    m_iHeight = height;
    u32 levels = mipCount;
    if (levels == 0)
    {
        const u32 w = width == 0 ? 1 : IsPowerOfTwoSide(width) ? Log2(width) + 1 : 0;
        const u32 h = height == 0 ? 1 : IsPowerOfTwoSide(height) ? Log2(height) + 1 : 0;
        levels = w > h ? w : h;
    }
    if (!pixels || !powerOfTwo || !caps.bMipmaps)
        levels = 1;
    m_iMipLevelCount = (u8)levels;

    // Fitting the data to the device: dataFormat is the layout of the bytes
    // handed over, m_eFormat the texture's format.
    u32 dataFormat = format;
    const u8* data = static_cast<const u8*>(pixels);
    ImageBlock fitted;
    const u64 texels = (u64)width * height;
    if (pixels)
    {
        const bool isDXT = format == kFormatDXT1 || format == kFormatDXT3 || format == kFormatDXT5;
        if (format == kFormatR8G8B8 || format == kFormatR8G8B8A8)
        {
            if (caps.bS3TC && mayCompress && powerOfTwo && caps.bCompressToDXT)
                m_eFormat = format == kFormatR8G8B8 ? kFormatDXT1 : kFormatDXT5; // the device compresses
            else
            {
                const u32 target = format == kFormatR8G8B8 ? caps.iPreferredFormat24 : caps.iPreferredFormat32;
                m_eFormat = (u8)target;
                if (target != (u32)format)
                {
                    const u64 size = texels * GetDecodeTexelSize(target) * (levels > 1 ? 2 : 1);
                    // Without room the pixels go as they are, in their own
                    // format and texel size.
                    if (fitted.Alloc(size, MemoryCategory::kTextures) &&
                        ImageUtils::Convert(width, height, data, format, fitted.Get(), target))
                    {
                        data = fitted.Get();
                        dataFormat = target;
                    }
                    else
                        fitted.Free();
                }
            }
        }
        else if (isDXT && !caps.bS3TC)
        {
            // Level 0 decoded on the CPU; the lower levels are rebuilt below.
            const u32 target = format == kFormatDXT1 ? caps.iPreferredFormat24 : caps.iPreferredFormat32;
            const u32 decoded = format == kFormatDXT1 ? kFormatR8G8B8 : kFormatR8G8B8A8;
            const u32 bytes = format == kFormatDXT1 ? 3 : 4;
            const u32 blockBytes = (u32)ImageUtils::GetBlockLevelSize(format, width, height);
            const u64 size = texels * (GetDecodeTexelSize(target) > bytes ? GetDecodeTexelSize(target) : bytes) *
                             (levels > 1 ? 2 : 1);
            bool ok = fitted.Alloc(size, MemoryCategory::kTextures);
            if (ok && format == kFormatDXT1)
                ok = ImageUtils::DecompressDXT1(width, height, data, blockBytes, fitted.Get());
            else if (ok && format == kFormatDXT3)
                ok = ImageUtils::DecompressDXT3(width, height, data, blockBytes, fitted.Get());
            else if (ok)
                ok = ImageUtils::DecompressDXT5(width, height, data, blockBytes, fitted.Get());
            if (ok && target != decoded)
                ok = ImageUtils::Convert(width, height, fitted.Get(), decoded, fitted.Get(), target);
            if (!ok)
            {
                // The compressed bytes cannot stand in for the decoded image.
                ClearDescription();
                return false;
            }
            m_eFormat = (u8)target;
            data = fitted.Get();
            dataFormat = target;
        }
    }

    // Mip chain of uncompressed data, built by 2 x 2 averaging.
    const u32 sourceTexel = dataFormat >= 1 && dataFormat <= 10 ? GetDecodeTexelSize(dataFormat) : 0;
    if (levels > 1 && sourceTexel && GetMipSourceTexelSize(m_eFormat))
    {
        if (!fitted.Get())
        {
            if (!fitted.Alloc(2 * texels * sourceTexel, MemoryCategory::kTextures))
            {
                Log::WarningF(LogCategory::kNone, "Could not allocate memory for texture (%dx%d)", width, height);
                ClearDescription();
                return false;
            }
            std::memcpy(fitted.Get(), data, (size_t)(texels * sourceTexel));
            data = fitted.Get();
        }
        u8* previous = fitted.Get();
        u32 w = width, h = height;
        for (u32 i = 1; i < levels; ++i)
        {
            const u32 nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
            u8* next = previous + (u64)w * h * sourceTexel;
            ImageUtils::Resample(w, h, sourceTexel, previous, nw, nh, next, 0);
            previous = next;
            w = nw;
            h = nh;
        }
    }

    const bool created = UploadToDevice(device, data, dataFormat, color);
    if (!created)
    {
        m_iDeviceHandle = 0;
        ClearDescription();
        return false;
    }
    Memory::AddDeviceAlloc(MemoryCategory::kTextures, ComputeDeviceMemoryUsed());
    return true;
}

bool GFXTexture::CreateFilled(Format format, u32 bytesPerTexel, u16 width, u16 height, u8 fill, bool mayCompress,
                              u32 color)
{
    ImageBlock pixels;
    if (!pixels.Alloc((u64)width * height * bytesPerTexel, MemoryCategory::kTextures))
        return false;
    std::memset(pixels.Get(), fill, (size_t)pixels.GetSize());
    return CreateFromMemory(format, kUsageStatic, width, height, pixels.Get(), 1, mayCompress, color);
}

bool GFXTexture::CreateColor(Format deviceFormat, Format whiteFormat, u32 bytesPerTexel, u16 width, u16 height,
                             Usage usage, u32 color, const void* pixels, Format format, bool mayCompress)
{
    if (usage == kUsageDynamic || usage == kUsageRenderTarget)
        return CreateFromMemory(deviceFormat, usage, width, height, nullptr, 1, mayCompress, color);
    if (usage != kUsageStatic)
        return false;
    if (pixels)
        return CreateFromMemory(format, kUsageStatic, width, height, pixels, 1, mayCompress, color);
    return CreateFilled(whiteFormat, bytesPerTexel, width, height, 0xFF, mayCompress, color);
}

bool GFXTexture::CreateColor32(u16 width, u16 height, Usage usage, u32 color, const void* pixels, Format format,
                               bool mayCompress)
{
    GFXDevice* device = GFXResourceHost::Get()->GetGraphicsDevice();
    const Format preferred = device ? (Format)device->oCaps.iPreferredFormat32 : kFormatR8G8B8A8;
    return CreateColor(preferred, kFormatR8G8B8A8, 4, width, height, usage, color, pixels, format, mayCompress);
}

bool GFXTexture::CreateColor24(u16 width, u16 height, Usage usage, u32 color, const void* pixels, Format format,
                               bool mayCompress)
{
    GFXDevice* device = GFXResourceHost::Get()->GetGraphicsDevice();
    const Format preferred = device ? (Format)device->oCaps.iPreferredFormat24 : kFormatR8G8B8;
    return CreateColor(preferred, kFormatR8G8B8, 3, width, height, usage, color, pixels, format, mayCompress);
}

bool GFXTexture::CreateDepth(Format format, u32 bytesPerTexel, u16 width, u16 height, Usage usage, u32 color)
{
    if (usage == kUsageDynamic || usage == kUsageRenderTarget || usage == kUsageRenderBuffer)
        return CreateFromMemory(format, usage, width, height, nullptr, 1, false, color);
    if (usage != kUsageStatic)
        return false;
    return CreateFilled(format, bytesPerTexel, width, height, 0xFF, true, color);
}

bool GFXTexture::CreateDepth32(u16 width, u16 height, Usage usage, u32 color)
{
    return CreateDepth(kFormatDepth32, 4, width, height, usage, color);
}

bool GFXTexture::CreateDepth24(u16 width, u16 height, Usage usage, u32 color)
{
    return CreateDepth(kFormatDepth24, 3, width, height, usage, color);
}

bool GFXTexture::CreateDepth16(u16 width, u16 height, Usage usage, u32 color)
{
    return CreateDepth(kFormatDepth16, 2, width, height, usage, color);
}

bool GFXTexture::UpdateData(const void* pixels, u16 x, u16 y, u16 width, u16 height)
{
    if (width == 0)
        width = m_iWidth;
    if (height == 0)
        height = m_iHeight;
    if (m_eFormat < kFormatR8G8B8 || m_eFormat > kFormatX8B8G8R8)
        return false;
    // GL ignores a rectangle outside the level and reads no pixels from null,
    // yet the upload would answer true: neither is reported as done.
    if (!pixels || (u32)x + width > m_iWidth || (u32)y + height > m_iHeight)
        return false;
    GFXDevice* device = GFXResourceHost::Get()->GetGraphicsDevice();
    if (!device)
        return false;
    return device->UpdateHardwareTexture2D(m_iDeviceHandle, 0, x, y, width, height, m_iWidth, pixels, m_eFormat,
                                           m_iSecondDeviceHandle);
}

// ---------------------------------------------------------------------------
// Lifetime

void GFXTexture::FreeDeviceData()
{
    if (!m_iDeviceHandle)
        return;
    if (GFXDevice* device = GFXResourceHost::Get()->GetGraphicsDevice())
    {
        if (m_eUsage == kUsageRenderBuffer)
            device->DestroyHardwareRenderBuffer(m_iDeviceHandle);
        else
            device->DestroyHardwareTexture2D(m_iDeviceHandle, m_iSecondDeviceHandle);
    }
    m_iDeviceHandle = 0;
    Memory::RemoveDeviceAlloc(MemoryCategory::kTextures, ComputeDeviceMemoryUsed());
}

void GFXTexture::SetDeviceSurface(u32 handle, u32 usage)
{
    FreeDeviceData();
    m_iDeviceHandle = handle;
    m_eUsage = (u8)usage;
}

void GFXTexture::Destroy()
{
    FinishLoading();
    FreeDeviceData();
    if (m_pPendingDecoder)
    {
        // The worker still writes into its job: the job is freed once it ends.
        AbandonedDecoders().Add(m_pPendingDecoder);
        m_pPendingDecoder = nullptr;
    }
    ReapAbandonedDecoders();
    // Emptied, the texture keeps the usage it was made with.
    const u8 usage = m_eUsage;
    ClearDescription();
    m_eUsage = usage;
    m_iDeviceHandle = 0;
    m_iSecondDeviceHandle = 0;
    m_bPowerOfTwo = 1;
}

bool GFXTexture::FinishLoading()
{
    if (!m_pPendingDecoder)
        return true;
    if (m_pPendingDecoder->IsRunning())
        return false;
    ImageUtils::JPGDecompressor* job = m_pPendingDecoder;
    m_pPendingDecoder = nullptr;
    // A failed decode leaves the output unfilled: the texture then stays
    // empty instead of showing whatever memory the buffer held.
    if (job->bSucceeded)
        CreateFromMemory(kFormatR8G8B8, kUsageStatic, (u16)job->iWidth, (u16)job->iHeight, job->pOutput, 0, true, 0);
    FreeDecoder(job);
    return true;
}

// ---------------------------------------------------------------------------
// Files

bool GFXTexture::CreateFromFile(const String& path)
{
    const u32 length = path.GetTextLength();
    char ending[4] = {0, 0, 0, 0};
    for (u32 i = 0; i < 3 && length >= 3; ++i)
    {
        const char c = path.GetAt(length - 3 + i);
        ending[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    if (!std::strcmp(ending, "DDZ"))
        return CreateFromFileDDZ(path);
    if (!std::strcmp(ending, "DDS"))
        return CreateFromFileDDS(path);
    if (!std::strcmp(ending, "ETC"))
        return CreateFromFileETC(path);
    if (!std::strcmp(ending, "PVR"))
        return CreateFromFilePVR(path);
    if (!std::strcmp(ending, "TGA"))
        return CreateFromFileTGA(path);
    if (!std::strcmp(ending, "BMP"))
        return CreateFromFileBMP(path);
    if (!std::strcmp(ending, "JPG"))
        return CreateFromFileJPG(path);
    Log::Warning(LogCategory::kLoadSave, "Unknown texture file format");
    return false;
}

bool GFXTexture::CreateFromFileBMP(const String&)
{
    return false;
}

bool GFXTexture::CreateFromFileDDS(const String& path)
{
    return CreateFromDDSFile(path, false);
}

bool GFXTexture::CreateFromFileDDZ(const String& path)
{
    return CreateFromDDSFile(path, true);
}

// DDS: "DDS " and a 124-byte header, then the levels. DDZ: "DDZ ", the same
// header, then one zlib stream of what a DDS file holds after its header.
// The chain's size comes from width, height, kind and level count, as the
// levels are read and uploaded, never from the header's pitch field: a
// buffer sized from a field that disagrees with them would be read past its
// end. A DDZ inflates into the linear size its header stores, and what it
// inflates to is measured against the levels the same way.
bool GFXTexture::CreateFromDDSFile(const String& path, bool compressed)
{
    File file;
    if (!OpenTextureFile(file, path))
        return false;
    const char* kind = compressed ? "ddz" : "dds";
    u8* bytes = file.GetStream().GetData();
    const u32 size = file.GetStream().GetSize();
    const LogBytes shown(path.CStr());
    // The header's fields read lie within its first 92 bytes; the pixel data
    // starts after the whole 128-byte header (nothing when the file ends
    // before).
    if (size < 125)
        return false;
    const u32 after = size > kDDSFileHeaderSize ? size - kDDSFileHeaderSize : 0;
    if (std::memcmp(bytes, compressed ? "DDZ " : "DDS ", 4) != 0)
    {
        Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" doesn't appear to be a valid .%s file !", shown.CStr(), kind);
        return false;
    }
    const u8* header = bytes + 4;
    const u32 height = ByteOrder::ReadLE32(header + 8);
    const u32 width = ByteOrder::ReadLE32(header + 12);
    u32 mipCount = ByteOrder::ReadLE32(header + 24);
    const u32 flags = ByteOrder::ReadLE32(header + 76);
    const u32 bits = ByteOrder::ReadLE32(header + 84);
    u32 ddsKind = 0;
    if (flags & 0x40)
    {
        if ((flags & 0x1) && bits == 32)
            ddsKind = GFXTexture_DDSHeader::kKindA8R8G8B8;
        else if (!(flags & 0x1) && bits == 24)
            ddsKind = GFXTexture_DDSHeader::kKindR8G8B8;
    }
    else if (flags & 0x4)
    {
        if (!std::memcmp(header + 80, "DXT1", 4))
            ddsKind = GFXTexture_DDSHeader::kKindDXT1;
        else if (!std::memcmp(header + 80, "DXT3", 4))
            ddsKind = GFXTexture_DDSHeader::kKindDXT3;
        else if (!std::memcmp(header + 80, "DXT5", 4))
            ddsKind = GFXTexture_DDSHeader::kKindDXT5;
    }
    if (!ddsKind)
    {
        Log::WarningF(LogCategory::kLoadSave,
                      "The file \"%s\" doesn't appear to be R8G8B8, A8R8G8B8, DXT1, DXT3, or DXT5 !", shown.CStr());
        return false;
    }
    // A side beyond 16 bits would be cut to the texture's size while the
    // data is read for the whole side; an empty side makes no texture.
    if (!width || !height || width > 0xFFFF || height > 0xFFFF || !DeviceTakesSides(width, height))
        return false;
    if (!compressed && (width < 8 || height < 8))
        Log::WarningF(LogCategory::kLoadSave,
                      "The file \"%s\" has a width and/or height smaller than 8, this may crash on some systems",
                      shown.CStr());
    if (mipCount == 0)
        mipCount = 1;
    // A DDZ's stored size: the header's linear size of level 0, doubled for
    // a chain.
    const u64 stored = compressed ? (u64)ByteOrder::ReadLE32(header + 16) * (mipCount > 1 ? 2 : 1) : 0;
    // Levels past the full chain would have the device read 1 x 1 levels
    // beyond the data.
    if (mipCount > FullChainLength(width, height))
        mipCount = FullChainLength(width, height);

    GFXTexture_DDSHeader parsed;
    parsed.iWidth = width;
    parsed.iHeight = height;
    parsed.iKind = ddsKind;
    parsed.iMipCount = mipCount;
    const u32 texel =
        ddsKind == GFXTexture_DDSHeader::kKindR8G8B8 ? 3 : ddsKind == GFXTexture_DDSHeader::kKindA8R8G8B8 ? 4 : 0;
    const u32 format = ddsKind == GFXTexture_DDSHeader::kKindDXT1   ? kFormatDXT1
                       : ddsKind == GFXTexture_DDSHeader::kKindDXT3 ? kFormatDXT3
                                                                    : kFormatDXT5;
    // The levels the texture reads from the data: every one where the device
    // takes DXT data as stored, otherwise level 0 alone (the chain is rebuilt
    // from it).
    const u32 read = texel || !DeviceSamplesDXT() ? 1 : mipCount;
    // The data is measured against those levels before anything is
    // allocated: a header claims sides and levels the file need not hold,
    // and a buffer of the claimed size, zero-filled past the file's bytes,
    // would cost gigabytes and seconds for a file of a hundred bytes. The
    // texture takes the levels the data holds whole (see ReadableLevels);
    // data without a whole first level is refused.
    ImageBlock pixels;
    u64 available = after;
    if (compressed)
    {
        // The stream inflates into the stored size, as far as its bytes can
        // inflate (zlib expands at most 1032 to 1); one that holds more
        // fails.
        const u64 inflatable = (u64)after * 1032 + 64;
        const u64 room = stored < inflatable ? stored : inflatable;
        if (room > kMaxDDSChainSize)
            return false;
        u32 produced = (u32)room;
        if (room && (!pixels.Alloc(room, MemoryCategory::kTextures) ||
                     !Compressor::DecompressZLIB(bytes + kDDSFileHeaderSize, after, pixels.Get(), &produced)))
            return false;
        available = room ? produced : 0;
    }
    const u32 held = LevelsHeld(format, texel, width, height, read, available);
    if (!held)
    {
        Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" holds less data than its header describes", shown.CStr());
        return false;
    }
    if (read > 1)
        parsed.iMipCount = ReadableLevels(held, read);
    const u64 dataSize = ChainBytes(format, texel, width, height, read > 1 ? parsed.iMipCount : 1);
    if (dataSize > kMaxDDSChainSize)
        return false;
    if (!compressed)
    {
        if (!pixels.Alloc(dataSize, MemoryCategory::kTextures))
            return false;
        std::memcpy(pixels.Get(), bytes + kDDSFileHeaderSize, (size_t)dataSize);
    }
    parsed.pData = pixels.Get();
    return CreateFromDDSHeader(parsed, (int)dataSize);
}

bool GFXTexture::CreateFromDDSHeader(const GFXTexture_DDSHeader& header, int dataSize)
{
    Format format;
    u32 swapGroup = 0;
    switch (header.iKind)
    {
    case GFXTexture_DDSHeader::kKindDXT1: format = kFormatDXT1; break;
    case GFXTexture_DDSHeader::kKindDXT3: format = kFormatDXT3; break;
    case GFXTexture_DDSHeader::kKindDXT5: format = kFormatDXT5; break;
    case GFXTexture_DDSHeader::kKindR8G8B8: format = kFormatR8G8B8, swapGroup = 3; break;
    case GFXTexture_DDSHeader::kKindA8R8G8B8: format = kFormatR8G8B8A8, swapGroup = 4; break;
    default: return false;
    }
    if (!header.pData || dataSize <= 0 || !header.iWidth || !header.iHeight || header.iWidth > 0xFFFF ||
        header.iHeight > 0xFFFF)
        return false;
    u32 mipCount = header.iMipCount ? header.iMipCount : 1;
    if (mipCount > FullChainLength(header.iWidth, header.iHeight))
        mipCount = FullChainLength(header.iWidth, header.iHeight);
    // The levels read from the data: the whole chain where the device takes
    // DXT data as stored, else level 0, from which the chain is rebuilt.
    // Data shorter than that would be read past.
    const u32 read = swapGroup || !DeviceSamplesDXT() ? 1 : mipCount;
    if (ChainBytes(format, swapGroup, header.iWidth, header.iHeight, read) > (u64)dataSize)
        return false;
    if (swapGroup)
        for (u64 i = 0; i + swapGroup <= (u64)dataSize; i += swapGroup)
        {
            const u8 first = header.pData[i];
            header.pData[i] = header.pData[i + 2];
            header.pData[i + 2] = first;
        }
    return CreateFromMemory(format, kUsageStatic, (u16)header.iWidth, (u16)header.iHeight, header.pData, (u8)mipCount,
                            false, 0);
}

bool GFXTexture::CreateFromFilePVR(const String& path)
{
    return CreateFromPVRContainer(path, false);
}

bool GFXTexture::CreateFromFileETC(const String& path)
{
    return CreateFromPVRContainer(path, true);
}

// PVR version 2 container: a 52-byte header, then the levels. Loaded only
// when the device samples the data as it is.
bool GFXTexture::CreateFromPVRContainer(const String& path, bool etc)
{
    GFXDevice* device = GFXResourceHost::Get()->GetGraphicsDevice();
    if (!device || !(etc ? device->oCaps.bETC1 : device->oCaps.bPVRTC))
        return false;
    File file;
    if (!OpenTextureFile(file, path))
        return false;
    const u8* bytes = file.GetStream().GetData();
    const u32 size = file.GetStream().GetSize();
    const char* kind = etc ? "etc" : "pvr";
    const LogBytes shown(path.CStr());
    if (size < kPVRHeaderSize + 1)
        return false;
    if (std::memcmp(bytes + 44, "PVR!", 4) != 0)
    {
        Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" doesn't appear to be a valid .%s file !", shown.CStr(), kind);
        return false;
    }
    const u32 height = ByteOrder::ReadLE32(bytes + 4);
    const u32 width = ByteOrder::ReadLE32(bytes + 8);
    const u32 type = ByteOrder::ReadLE32(bytes + 16) & 0xFF;
    const bool alpha = ByteOrder::ReadLE32(bytes + 40) != 0;
    Format format;
    if (etc)
    {
        if (type != 0x36)
        {
            Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" doesn't appear to be compressed using ETC1 !",
                          shown.CStr());
            return false;
        }
        format = kFormatETC1;
    }
    else if (type == 12 || type == 24)
        format = alpha ? kFormatPVRTC_RGBA_2BPP : kFormatPVRTC_RGB_2BPP;
    else if (type == 13 || type == 25)
        format = alpha ? kFormatPVRTC_RGBA_4BPP : kFormatPVRTC_RGB_4BPP;
    else
    {
        Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" doesn't appear to be compressed using PVRTC2 or PVRTC4 !",
                      shown.CStr());
        return false;
    }
    // A side beyond 16 bits would be cut to the texture's size while the
    // data is read for the whole side; an empty side makes no texture.
    if (!width || !height || width > 0xFFFF || height > 0xFFFF || !DeviceTakesSides(width, height))
        return false;
    // Levels past the full chain would have the device read 1 x 1 levels
    // beyond the data.
    u64 mipCount = (u64)ByteOrder::ReadLE32(bytes + 12) + 1;
    if (mipCount > FullChainLength(width, height))
        mipCount = FullChainLength(width, height);
    // As many bytes as the data-size field gives (or the file holds) are
    // taken, read where they lie. The device reads every level as stored:
    // the texture takes the levels those bytes hold whole (see
    // ReadableLevels), and a file without a whole first level is refused (a buffer of the claimed chain,
    // zero-filled past the file's bytes, would cost what the file does not
    // hold).
    u64 taken = ByteOrder::ReadLE32(bytes + 20);
    if (taken > size - kPVRHeaderSize)
        taken = size - kPVRHeaderSize;
    const u32 held = LevelsHeld(format, 0, width, height, (u32)mipCount, taken);
    if (!held)
    {
        Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" holds less data than its header describes", shown.CStr());
        return false;
    }
    return CreateFromMemory(format, kUsageStatic, (u16)width, (u16)height, bytes + kPVRHeaderSize,
                            (u8)ReadableLevels(held, (u32)mipCount), true, 0);
}

bool GFXTexture::CreateFromFileJPG(const String& path)
{
    File file;
    if (!OpenTextureFile(file, path))
        return false;
    const u8* bytes = file.GetStream().GetData();
    const u32 size = file.GetStream().GetSize();
    if (size == 0 || (bytes[0] != 0xFF && bytes[0] != 0xD8))
        return false;
    u32 width = 0, height = 0;
    bool arithmetic = false;
    if (!ImageUtils::ReadHeaderInfosJPG(bytes, size, width, height, arithmetic))
        return false;
    // The decoder fills what a cut stream lacks: sides the file cannot hold
    // would cost their whole picture, and its decoding time, for a few bytes.
    if (ImageUtils::GetJPGMinimumSize(width, height, arithmetic) > size)
    {
        Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" holds less data than its header describes",
                      LogBytes(path.CStr()).CStr());
        return false;
    }
    ImageUtils::JPGDecompressor* job = nullptr;
    if (!QOV_ALLOC(ImageUtils::JPGDecompressor, job, MemoryCategory::kGeneral))
        return false;
    // The texture's size: each side rounded down to a power of two.
    job->iWidth = FloorPowerOfTwo(width);
    job->iHeight = FloorPowerOfTwo(height);
    job->iDataSize = size;
    if (!DeviceTakesSides(job->iWidth, job->iHeight) ||
        !Memory::AllocArray(job->pData, size, false, __FILE__, __LINE__, MemoryCategory::kTextures) ||
        !Memory::AllocArray(job->pOutput, job->iWidth * job->iHeight * 3, false, __FILE__, __LINE__,
                            MemoryCategory::kTextures))
    {
        FreeDecoder(job);
        return false;
    }
    std::memcpy(job->pData, bytes, size);
    if (!job->Start())
    {
        FreeDecoder(job);
        return false;
    }
    m_pPendingDecoder = job;
    if (ResourceFactory* factory = GetFactory())
        factory->AddPendingResource(this);
    return true;
}

bool GFXTexture::CreateFromFileTGA(const String& path)
{
    File file;
    if (!OpenTextureFile(file, path))
        return false;
    const u8* bytes = file.GetStream().GetData();
    const u32 size = file.GetStream().GetSize();
    if (size <= 17)
    {
        Log::WarningF(LogCategory::kLoadSave, "Invalid size image file : '%s'", LogBytes(path.CStr()).CStr());
        return false;
    }
    const u32 type = bytes[2];
    if (type != 2 && type != 10)
    {
        Log::WarningF(LogCategory::kLoadSave, "Unknown TGA image format (%d) : '%s'", (int)type,
                      LogBytes(path.CStr()).CStr());
        return false;
    }
    const u32 depth = bytes[16];
    const LogBytes shown(path.CStr());
    if (bytes[1] != 0 || (depth != 24 && depth != 32))
    {
        Log::WarningF(LogCategory::kLoadSave, "Unknown TGA image format (%d/%d) : '%s'", (int)bytes[1], (int)depth,
                      shown.CStr());
        return false;
    }
    if (ByteOrder::ReadLE16(bytes + 8) || ByteOrder::ReadLE16(bytes + 10))
        Log::WarningF(LogCategory::kLoadSave, "TGA internal offset not supported, image wil be incorrect : '%s'",
                      shown.CStr());
    const u32 width = ByteOrder::ReadLE16(bytes + 12), height = ByteOrder::ReadLE16(bytes + 14);
    const u32 bpp = depth / 8;
    // A side of 0 becomes 1, as any side that is not a power of two becomes
    // the one below it.
    const u32 tw = FloorPowerOfTwo(width), th = FloorPowerOfTwo(height);
    // The picture as stored, and the texture when its size differs.
    const u64 stored = (u64)width * height * bpp;
    const bool fits = tw == width && th == height;
    // Texels the bytes after the header cannot hold (raw, or in run-length
    // packets of at most 128 texels each) would fail to decode: such a
    // header is refused before its picture is allocated.
    const u64 texels = (u64)width * height, data = size - 18;
    if (texels > (type == 2 ? data / bpp : data * 128))
    {
        Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" holds less data than its header describes", shown.CStr());
        return false;
    }
    ImageBlock image, full;
    // Without room for the picture there is none to make a texture of; sides
    // the device refuses are refused before anything is allocated.
    if (stored > kMaxTGAImageSize || !DeviceTakesSides(tw, th) ||
        !image.Alloc((u64)tw * th * bpp, MemoryCategory::kTextures) ||
        (!fits && stored && !full.Alloc(stored, MemoryCategory::kTextures)))
        return false;
    if (!fits)
        Log::WarningF(LogCategory::kLoadSave, "Bad texture size (%dx%d) : '%s'", (int)width, (int)height, shown.CStr());
    if (!stored)
        // An empty picture has no pixels to decode: the texture is black.
        std::memset(image.Get(), 0, (size_t)tw * th * bpp);
    // Run-length data cut short or running past the image ends the load.
    else if (!ImageUtils::DecompressTGA(bytes, size, width, height, fits ? image.Get() : full.Get()))
        return false;
    else if (!fits && !ImageUtils::Resample(width, height, bpp, full.Get(), tw, th, image.Get(), 0))
        return false;
    return CreateFromMemory(bpp == 3 ? kFormatR8G8B8 : kFormatR8G8B8A8, kUsageStatic, (u16)tw, (u16)th, image.Get(), 0,
                            true, 0);
}

// ---------------------------------------------------------------------------
// Finding the file of the resource name

bool GFXTexture::Load()
{
    Destroy();
    // A name that climbs out of the game's folders ("..", absolute) would
    // read any image of the system.
    if (!ResourceFactory::IsConfinedName(m_sName))
    {
        Log::WarningF(LogCategory::kLoadSave, "Could not load texture '%s'", LogBytes(m_sName.CStr()).CStr());
        return false;
    }
    String name(m_sName);
    name.Replace('\\', '/'); // a backslash separates folders
    String folderPart, filePart;
    name.SplitAfterLastSlash(folderPart, filePart, false);
    if (filePart.IsEmpty())
        filePart = name;
    const GFXResourceHost* host = GFXResourceHost::Get();
    // Candidates: the alternative root (when set) and the home folder, each
    // root + folder part + "Resources/" + "Textures/" + file part.
    const String alternativeRoot = host->GetAlternativeRootDirectory();
    ResourceFactory* factory = GetFactory();
    String alternative;
    if (!alternativeRoot.IsEmpty())
    {
        alternative = alternativeRoot;
        alternative += folderPart;
        alternative += ResourceFactory::GetBaseDirectory();
        alternative += factory ? factory->GetTypeDirectory(kTypeTexture) : String("Textures/");
        alternative += filePart;
    }
    auto withExtension = [](const String& base, const char* extension) {
        String path = base;
        path += ".";
        path += extension;
        return path;
    };
    auto tryBoth = [&](const char* extension, bool (GFXTexture::*loader)(const String&)) {
        if (!alternative.IsEmpty() && (this->*loader)(withExtension(alternative, extension)))
            return true;
        return (this->*loader)(GetLoadPath(extension));
    };
    bool loaded = false;
    if (!host->IsEditorMode())
    {
        loaded = tryBoth("ddz", &GFXTexture::CreateFromFileDDZ) || tryBoth("dds", &GFXTexture::CreateFromFileDDS) ||
                 tryBoth("pvr", &GFXTexture::CreateFromFilePVR) || tryBoth("etc", &GFXTexture::CreateFromFileETC) ||
                 tryBoth("jpg", &GFXTexture::CreateFromFileJPG) || tryBoth("tga", &GFXTexture::CreateFromFileTGA);
    }
    else
    {
        // A .dds newer than the home .tga is tried first.
        const String tga = GetLoadPath("tga");
        const String dds = alternative.IsEmpty() ? GetLoadPath("dds") : withExtension(alternative, "dds");
        FileUtils::FileTime tgaTime, ddsTime;
        if (FileUtils::FileExists(tga) && FileUtils::FileExists(dds) && FileUtils::GetFileLastWriteTime(tga, tgaTime) &&
            FileUtils::GetFileLastWriteTime(dds, ddsTime) && FileUtils::CompareFileTime(tgaTime, ddsTime) < 0)
            loaded = CreateFromFileDDS(dds);
        loaded = loaded || tryBoth("tga", &GFXTexture::CreateFromFileTGA) ||
                 tryBoth("jpg", &GFXTexture::CreateFromFileJPG) || tryBoth("dds", &GFXTexture::CreateFromFileDDS) ||
                 tryBoth("ddz", &GFXTexture::CreateFromFileDDZ);
    }
    if (!loaded)
    {
        Log::WarningF(LogCategory::kLoadSave, "Could not load texture '%s'", LogBytes(filePart.CStr()).CStr());
        return false;
    }
    LoadEditionData();
    return true;
}

} // namespace EngineCore
} // namespace Halvane
