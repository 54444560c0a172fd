// Texture resource: one device texture (or depth render buffer) with its
// format, size, mip level count and usage. Textures come from image files
// found by the resource name (DDZ, DDS, PVR, ETC, JPEG, TGA, tried in that
// order), from pixels in memory, or from the device alone (render targets).
// CreateFromMemory fits the pixels to the device: it converts to the
// device's channel order, decodes DXT when the device cannot sample it and
// builds the mip chain, then hands the result to the device. JPEG files are
// decoded on a worker thread; FinishLoading, run by the resource factory's
// pending pass on the main thread, uploads the result.
#pragma once

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class GFXDevice;

// A parsed DDS image handed to GFXTexture::CreateFromDDSHeader.
struct GFXTexture_DDSHeader
{
    enum Kind
    {
        kKindDXT1 = 1,
        kKindDXT3 = 3,
        kKindDXT5 = 5,
        kKindR8G8B8 = 6,   // B, G, R bytes as the file stores them
        kKindA8R8G8B8 = 7  // B, G, R, A bytes
    };

    u32 iWidth;
    u32 iHeight;
    u32 iKind;
    u32 iMipCount; // at least 1
    u8* pData;     // the levels one after another; kinds 6 and 7 are swapped in place
};

class GFXTexture : public Resource
{
public:
    enum Format
    {
        kFormatNone = 0,
        kFormatR8G8B8 = 1,
        kFormatB8G8R8 = 2,
        kFormatR8G8B8A8 = 3,
        kFormatR8G8B8X8 = 4,
        kFormatB8G8R8A8 = 5,
        kFormatB8G8R8X8 = 6,
        kFormatA8R8G8B8 = 7,
        kFormatX8R8G8B8 = 8,
        kFormatA8B8G8R8 = 9,
        kFormatX8B8G8R8 = 10,
        kFormatDXT1 = 11,
        kFormatDXT3 = 12,
        kFormatDXT5 = 13,
        kFormatDepth32 = 14,
        kFormatDepth24 = 15,
        kFormatDepth16 = 16,
        kFormatOther32 = 17,
        kFormatPVRTC_RGB_2BPP = 18,
        kFormatPVRTC_RGB_4BPP = 19,
        kFormatPVRTC_RGBA_2BPP = 20,
        kFormatPVRTC_RGBA_4BPP = 21,
        kFormatPacked16 = 22,
        kFormatETC1 = 23
    };
    // Formats whose texels carry alpha (3, 5, 7, 9, 12, 13, 20, 21).
    static bool IsAlphaFormat(u32 format)
    {
        return format == kFormatR8G8B8A8 || format == kFormatB8G8R8A8 || format == kFormatA8R8G8B8 ||
               format == kFormatA8B8G8R8 || format == kFormatDXT3 || format == kFormatDXT5 ||
               format == kFormatPVRTC_RGBA_2BPP || format == kFormatPVRTC_RGBA_4BPP;
    }

    enum Usage
    {
        kUsageStatic = 0,
        kUsageDynamic = 1,
        kUsageRenderTarget = 2,
        kUsageRenderBuffer = 3
    };

    // An empty texture with count 1 (memory category 23); false, null and
    // one error line when memory runs out.
    static bool CreateEmpty(GFXTexture*& out);

    GFXTexture();
    ~GFXTexture() override;

    void Release() override { ReleaseResource(this); }
    // Destroys what the texture held, then tries the image files of the
    // resource name; false (and empty) when none loads.
    bool Load() override;
    bool Reload() override { return Load(); }
    // The engine never writes texture files.
    bool Save() override { return false; }
    // Uploads a finished JPEG decode; false while the worker still runs.
    bool FinishLoading() override;
    u32 ComputeDeviceMemoryUsed() const override;

    // pixels may be null (a device-only surface); mipCount 0 asks for the
    // full chain; mayCompress lets a device that compresses on upload store
    // 24- and 32-bit data as DXT. Any device data held before is freed
    // first; on failure the texture is left empty.
    bool CreateFromMemory(Format format, Usage usage, u16 width, u16 height, const void* pixels, u8 mipCount,
                          bool mayCompress, u32 color);
    // Usage 1 or 2: a device-only texture in the device's preferred 32-bit
    // (24-bit) format; usage 0: the pixels in format, or opaque white
    // without pixels; any other usage fails.
    bool CreateColor32(u16 width, u16 height, Usage usage, u32 color, const void* pixels, Format format,
                       bool mayCompress);
    bool CreateColor24(u16 width, u16 height, Usage usage, u32 color, const void* pixels, Format format,
                       bool mayCompress);
    // Usage 1 to 3: device-only; usage 0: filled with 0xFF bytes.
    bool CreateDepth32(u16 width, u16 height, Usage usage, u32 color);
    bool CreateDepth24(u16 width, u16 height, Usage usage, u32 color);
    bool CreateDepth16(u16 width, u16 height, Usage usage, u32 color);

    // The loader chosen by the path's last three characters.
    bool CreateFromFile(const String& path);
    bool CreateFromFileBMP(const String& path);
    bool CreateFromFileDDS(const String& path);
    bool CreateFromFileDDZ(const String& path);
    bool CreateFromFilePVR(const String& path);
    bool CreateFromFileETC(const String& path);
    bool CreateFromFileJPG(const String& path);
    bool CreateFromFileTGA(const String& path);
    // dataSize: the bytes at header.pData, which must hold every level.
    bool CreateFromDDSHeader(const GFXTexture_DDSHeader& header, int dataSize);

    // Replaces a rectangle of level 0 (width or height 0: the texture's);
    // formats 1-10 only, tightly packed rows.
    bool UpdateData(const void* pixels, u16 x, u16 y, u16 width, u16 height);

    u32 GetTexelSize() const;
    bool AllocDeviceData() { return true; }
    bool UpdateDeviceData() { return false; }
    void FreeDeviceData();
    // Adopts a device texture (or render buffer, usage 3) that the device
    // made itself; the texture frees it like its own.
    void SetDeviceSurface(u32 handle, u32 usage);
    // Collects a finished JPEG decode, frees the device data and empties
    // the texture (format, levels, size and handles; the usage stays).
    void Destroy();

    u32 GetFormat() const { return m_eFormat; }   // a Format value
    u8 GetMipLevelCount() const { return m_iMipLevelCount; }
    bool IsPowerOfTwo() const { return m_bPowerOfTwo != 0; }
    u32 GetUsage() const { return m_eUsage; }     // a Usage value
    u16 GetWidth() const { return m_iWidth; }
    u16 GetHeight() const { return m_iHeight; }
    u32 GetDeviceHandle() const { return m_iDeviceHandle; }
    u32 GetSecondDeviceHandle() const { return m_iSecondDeviceHandle; }
    bool IsLoadPending() const { return m_pPendingDecoder != nullptr; }

    // Byte counts per format: of a texel in a decode buffer, of a texel of
    // the uncompressed image the levels are built from (0: none), and of
    // level 0 on the device (an estimate).
    static u32 GetDecodeTexelSize(u32 format);
    static u32 GetMipSourceTexelSize(u32 format);
    static u64 GetLevelZeroDeviceSize(u32 format, u32 width, u32 height);

private:
    // The one point where a texture's data goes to the device.
    bool UploadToDevice(GFXDevice* device, const void* data, u32 dataFormat, u32 color);
    void ClearDescription();
    bool CreateFilled(Format format, u32 bytesPerTexel, u16 width, u16 height, u8 fill, bool mayCompress,
                      u32 color);
    bool CreateDepth(Format format, u32 bytesPerTexel, u16 width, u16 height, Usage usage, u32 color);
    bool CreateColor(Format deviceFormat, Format whiteFormat, u32 bytesPerTexel, u16 width, u16 height, Usage usage,
                     u32 color, const void* pixels, Format format, bool mayCompress);
    bool CreateFromPVRContainer(const String& path, bool etc);
    bool CreateFromDDSFile(const String& path, bool compressed);

    u8 m_eFormat;
    u8 m_iMipLevelCount;
    u8 m_bPowerOfTwo;
    u8 m_eUsage;
    u16 m_iWidth;
    u16 m_iHeight;
    u32 m_iDeviceHandle;
    u32 m_iSecondDeviceHandle;
    ImageUtils::JPGDecompressor* m_pPendingDecoder;
};

} // namespace EngineCore
} // namespace Halvane
