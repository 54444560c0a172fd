/*
 * Captures the picture on the main render target, encodes it and hands it to the host or to the
 * resource cache. Game::TakeScreenshot drives the work: it gets the target size, reads RGBA8
 * pixels through the replaceable pReadFunction, drops alpha, resamples and rotates where needed,
 * then encodes BMP, JPG or TGA into a Buffer. Through these steps image, w and h describe the
 * current picture together, and image points into whichever PixelBlock holds it, so the blocks
 * must outlive the encoding. The read function is shared by all callers, and the default one needs
 * a current GLES2 context.
 */
#include "EngineCore/HighLevel/Game/Screenshot.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Platform/GLES2Context.h"

#include <cstring>
#include <utility>

namespace Halvane {
namespace EngineCore {

namespace {

// Pixels taken through Memory, freed on every path.
class PixelBlock
{
public:
    PixelBlock() : m_pData(nullptr), m_iSize(0) {}
    ~PixelBlock() { Free(); }
    // A copy would hold the same pointer, and both destructors would free it.
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;
    bool Allocate(u64 size)
    {
        Free();
        // The upper limit keeps the cast to u32 below, and the one in Free, from cutting the size.
        if (size == 0 || size > 0x7FFFFFFFull)
            return false;
        m_pData = static_cast<u8*>(Memory::OptimizedMalloc((u32)size, 23, __FILE__, __LINE__));
        m_iSize = m_pData ? size : 0;
        return m_pData != nullptr;
    }
    void Free()
    {
        if (m_pData)
            Memory::OptimizedFree(m_pData, (u32)m_iSize);
        m_pData = nullptr;
        m_iSize = 0;
    }
    u8* Get() const { return m_pData; }
    u64 GetSize() const { return m_iSize; }

private:
    u8* m_pData;
    u64 m_iSize;
};

bool ReadFromCurrentContext(u16 x, u16 y, u16 width, u16 height, u8* rgba, u64 size)
{
    GLES2Context* context = GLES2Context::GetCurrent();
    if (!context || !rgba || !width || !height)
        return false;
    const u32 cw = context->GetWidth(), ch = context->GetHeight();
    // The sums are made in 32 bits, so x = 65535 with width = 2 is refused instead of wrapping
    // round to a small value.
    if ((u32)x + width > cw || (u32)y + height > ch || size < (u64)width * height * 4)
        return false;
    PixelBlock whole;
    // The context is read as a whole, so the block has the context's size, not that of the
    // rectangle; the loop then cuts the rectangle out.
    if (!whole.Allocate((u64)cw * ch * 4) || !context->ReadPixels(whole.Get(), whole.GetSize()))
        return false;
    for (u32 row = 0; row < height; ++row)
        std::memcpy(rgba + (u64)row * width * 4, whole.Get() + ((u64)(y + row) * cw + x) * 4, (size_t)width * 4);
    return true;
}

Screenshot::ReadFunction pReadFunction = &ReadFromCurrentContext;

} // namespace

void Screenshot::SetReadFunction(ReadFunction fn)
{
    // The pointer is kept non-null here, because ReadMainRenderTarget calls it without a test.
    pReadFunction = fn ? fn : &ReadFromCurrentContext;
}

bool Screenshot::ReadMainRenderTarget(u16 x, u16 y, u16 width, u16 height, u8* rgba, u64 size)
{
    return pReadFunction(x, y, width, height, rgba, size);
}

bool Screenshot::GetMainRenderTargetSize(u16& width, u16& height)
{
    const GFXRenderTarget* target = Kernel::GetInstance()->GetMainRenderTarget();
    if (target && target->GetWidth() && target->GetHeight())
    {
        width = target->GetWidth();
        height = target->GetHeight();
        return true;
    }
    const GLES2Context* context = GLES2Context::GetCurrent();
    // The results are 16-bit, so a larger context is refused rather than cut to a wrong size. On
    // failure width and height keep the caller's values.
    if (!context || !context->GetWidth() || !context->GetHeight() || context->GetWidth() > 0xFFFF ||
        context->GetHeight() > 0xFFFF)
        return false;
    width = (u16)context->GetWidth();
    height = (u16)context->GetHeight();
    return true;
}

bool Screenshot::EncodeBMP(u32 width, u32 height, u32 bpp, const u8* pixels, bool swapRedBlue, Buffer& out)
{
    if (!pixels || !width || !height || (bpp != 3 && bpp != 4))
        return false;
    // Rounds the row up to a multiple of 4: 5 texels of 3 bytes are 15 bytes, 15 + 3 = 18, and
    // clearing the low two bits gives 16.
    const u64 rowBytes = ((u64)width * bpp + 3) & ~3ull;
    const u64 imageSize = rowBytes * height;
    if (54 + imageSize > 0x7FFFFFFFull)
        return false;
    out.Empty(false);
    // The rows are written straight into the buffer's storage, so room for the header and all rows
    // must exist before the first one.
    if (!out.Reserve((u32)(54 + imageSize)))
        return false;
    u8 header[54];
    std::memset(header, 0, sizeof(header));
    auto put16 = [&](u32 at, u32 v) {
        header[at] = (u8)v;
        header[at + 1] = (u8)(v >> 8);
    };
    auto put32 = [&](u32 at, u32 v) {
        for (u32 i = 0; i < 4; ++i)
            header[at + i] = (u8)(v >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, (u32)(54 + imageSize));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    // A positive height marks the first stored row as the bottom one, which agrees with GL's row
    // order, so no flip is needed.
    put32(22, height);
    put16(26, 1);
    put16(28, bpp * 8);
    put32(34, (u32)imageSize);
    out.AddData(54, header);
    for (u32 y = 0; y < height; ++y)
    {
        // The row's address is taken before the size grows, while GetSize still marks the end of
        // the previous row. Zeroing the row gives the padding bytes a defined value.
        u8* row = out.GetData() + out.GetSize();
        out.SetDataSize(out.GetSize() + (u32)rowBytes);
        std::memset(row, 0, (size_t)rowBytes);
        const u8* src = pixels + (u64)y * width * bpp;
        for (u32 x = 0; x < width; ++x)
        {
            const u8* t = src + (u64)x * bpp;
            u8* d = row + (u64)x * bpp;
            d[0] = swapRedBlue ? t[2] : t[0];
            d[1] = t[1];
            d[2] = swapRedBlue ? t[0] : t[2];
            if (bpp == 4)
                d[3] = t[3];
        }
    }
    return true;
}

// ---------------------------------------------------------------------------

bool Game::TakeScreenshot(const String& name, bool toCache, u16 width, u16 height)
{
    GamePlayer* player = GetCurrentPlayer();
    if (!player || !m_pHost->Provides(GameHost::kCallPlayerFileSave))
        return false;
    // The name becomes a file of the cache or of the user's folder: one that
    // climbs out of it would overwrite any file of the user's.
    if (!FileUtils::IsConfinedRelativePath(name))
        return false;

    Kernel* kernel = Kernel::GetInstance();
    GFXDevice* device = kernel->GetGFXDevice();
    u16 tw = 0, th = 0;
    if (!Screenshot::GetMainRenderTargetSize(tw, th))
        return false;
    // GLES drivers read back 4-byte texels; the others 3.
    const bool gles = device && (device->eDriver == GFXDevice::kDriverOpenGLES ||
                                 device->eDriver == GFXDevice::kDriverOpenGLES2);
    const u32 bpp = gles ? 4 : 3;

    // The capture, in GL's row order (bottom row first), as the encoders expect.
    PixelBlock rgba;
    // The read-back delivers 4 bytes per texel whatever the driver; bpp decides only what is kept
    // afterwards.
    if (!rgba.Allocate((u64)tw * th * 4) || !Screenshot::ReadMainRenderTarget(0, 0, tw, th, rgba.Get(), rgba.GetSize()))
        return false;
    u8* image = rgba.Get();
    u32 w = tw, h = th;
    PixelBlock packed;
    if (bpp == 3)
    {
        if (!packed.Allocate((u64)w * h * 3))
            return false;
        for (u64 i = 0; i < (u64)w * h; ++i)
            std::memcpy(packed.Get() + i * 3, rgba.Get() + i * 4, 3);
        image = packed.Get();
    }

    // A requested size that matches the target in one dimension keeps the
    // target's size; a buffer that cannot be made keeps it too.
    PixelBlock scaled;
    // Both dimensions must differ: an 800x600 target asked for 400x600 stays 800x600. image, w and
    // h change only after Resample succeeds, so a failure leaves the unscaled picture consistent.
    if (width && height && width != tw && height != th && scaled.Allocate((u64)width * height * bpp) &&
        ImageUtils::Resample(w, h, bpp, image, width, height, scaled.Get(), 0))
    {
        image = scaled.Get();
        w = width;
        h = height;
    }

    const i16 angle = device ? device->iOrientationAngle : 0;
    if (angle == 90 || angle == -90)
    {
        if (!ImageUtils::Rotate(w, h, bpp, image, angle == -90))
            return false;
        // A quarter turn exchanges the dimensions, and the encoders below need the new ones.
        std::swap(w, h);
    }
    else if (angle == 180)
    {
        // A half turn is two quarter turns the same way. The second call gets h and w exchanged,
        // as the first has turned the picture on its side; after both, w and h hold again.
        if (!ImageUtils::Rotate(w, h, bpp, image, true) || !ImageUtils::Rotate(h, w, bpp, image, true))
            return false;
    }

    const u32 n = name.GetTextLength();
    // Only a dot followed by three characters counts: "shot.jpg" has n = 8 and a dot at index 4,
    // while "a.jpeg" has 'j' at index 2 and is taken as having no extension.
    const bool hasExtension = n >= 4 && name.CStr()[n - 4] == '.';
    String format;
    if (hasExtension)
    {
        format = name.Mid(n - 3, 3);
        format.ToLower();
    }
    else if (toCache)
        format = "tga";
    else
        return false;

    Buffer encoded;
    if (format == "bmp")
    {
        if (!Screenshot::EncodeBMP(w, h, bpp, image, true, encoded))
            return false;
    }
    else if (format == "jpg")
    {
        PixelBlock rgb;
        const u8* source = image;
        if (bpp == 4)
        {
            // CompressJPG is given 3 bytes per texel, so the alpha of 4-byte pixels is dropped
            // into a separate block, which must live until the call returns.
            if (!rgb.Allocate((u64)w * h * 3))
                return false;
            for (u64 i = 0; i < (u64)w * h; ++i)
                std::memcpy(rgb.Get() + i * 3, image + i * 4, 3);
            source = rgb.Get();
        }
        // Room for the whole picture uncompressed and the tables.
        const u64 capacity = (u64)w * h * 3 + 0x10000;
        if (capacity > 0x7FFFFFFFull || !encoded.Reserve((u32)capacity))
            return false;
        // Goes in as the room available and comes back as the bytes written, which then become the
        // buffer's size.
        u32 length = (u32)capacity;
        if (!ImageUtils::CompressJPG(w, h, 3, source, encoded.GetData(), length, 90, false))
            return false;
        encoded.SetDataSize(length);
    }
    else if (format == "tga")
    {
        const u64 capacity = ImageUtils::GetCompressTGABound(w, h, bpp);
        if (capacity > 0x7FFFFFFFull || !encoded.Reserve((u32)capacity))
            return false;
        u32 length = (u32)capacity;
        if (!ImageUtils::CompressTGA(w, h, bpp, image, encoded.GetData(), length, true, false))
            return false;
        encoded.SetDataSize(length);
    }
    else
        return false;

    if (!toCache)
        return m_pHost->PlayerFileSave(player, name, encoded);

    // The file name carries an extension and the texture name does not: "shot" and "shot.tga" both
    // store shot.tga and refresh the texture "shot".
    const String cacheName = hasExtension ? name : name + ".tga";
    const String textureName = hasExtension ? name.Left(n - 4) : name;
    if (!kernel->CreateCacheFile(cacheName, encoded))
        return false;
    // A texture of that name already loaded reads the new file.
    ResourceFactory* factory = kernel->GetResourceFactory();
    if (factory && factory->SearchResource(Resource::kTypeTexture, textureName))
        if (Resource* texture = factory->GetResource(Resource::kTypeTexture, textureName))
        {
            texture->Load();
            // Gives back the reference taken by GetResource; the reload does not need it any
            // longer.
            texture->Release();
        }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
