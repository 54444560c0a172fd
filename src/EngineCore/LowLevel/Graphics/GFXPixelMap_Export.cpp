// Pixel-map export: the map encoded as TGA or JPEG, and written as the cache
// file of a texture that then shows it.

#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Largest buffer an export may grow to (bytes).
constexpr u64 kMaxEncodedSize = 0x7FFFFFFFull;
// Largest side the JPEG library encodes.
constexpr u32 kMaxJPGSide = 65500;

// Encodes into the free room after out's data, growing it by the given
// capacity; out keeps its old bytes, and its size only grows on success.
template <typename Encoder> bool AppendEncoded(Buffer* out, u64 capacity, Encoder encode)
{
    const u32 old = out->GetSize();
    if (capacity == 0 || old + capacity > kMaxEncodedSize || !out->Reserve((u32)(old + capacity)))
        return false;
    u32 length = (u32)capacity;
    if (!encode(out->GetData() + old, length))
        return false;
    return out->SetDataSize(old + length);
}

} // namespace

bool GFXPixelMap::EncodeToTGA(Buffer* out)
{
    if (!out || !Lock())
        return false;
    const u32 w = m_iWidth, h = m_iHeight;
    const u8* pixels = reinterpret_cast<const u8*>(m_aPixels.GetData());
    const bool encoded = AppendEncoded(out, ImageUtils::GetCompressTGABound(w, h, 4), [&](u8* room, u32& length) {
        return ImageUtils::CompressTGA(w, h, 4, pixels, room, length, true, false);
    });
    Unlock();
    return encoded;
}

bool GFXPixelMap::EncodeToJPG(Buffer* out)
{
    if (!out || !Lock())
        return false;
    const u32 w = m_iWidth, h = m_iHeight;
    bool encoded = false;
    Array<u8, 0> rgb;
    const u64 raw = (u64)w * h * 3;
    if (w <= kMaxJPGSide && h <= kMaxJPGSide && raw <= kMaxEncodedSize && rgb.Reserve((u32)raw) &&
        rgb.AddEmpty((u32)raw, false) != kInvalidIndex &&
        ImageUtils::Convert(w, h, reinterpret_cast<const u8*>(m_aPixels.GetData()), ImageUtils::kPixelFormatR8G8B8A8,
                            rgb.GetData(), ImageUtils::kPixelFormatR8G8B8))
    {
        // The encoder fails rather than cut the image short when its room
        // runs out: start at the raw size plus the headers and tables of a
        // small image, and double up to eight times the raw size, which no
        // baseline JPEG exceeds.
        for (u64 capacity = raw + 4096; !encoded && capacity <= raw * 8 + 32768; capacity *= 2)
            encoded = AppendEncoded(out, capacity, [&](u8* room, u32& length) {
                return ImageUtils::CompressJPG(w, h, 3, rgb.GetData(), room, length, 90, false);
            });
    }
    Unlock();
    return encoded;
}

bool GFXPixelMap::SaveToTexture(const String& name, u16 width, u16 height)
{
    (void)width;
    (void)height;
    // A name without an extension (the empty one included) is a TGA file
    // named with ".tga" appended.
    const u32 n = name.GetTextLength();
    const bool hasExtension = n >= 4 && name.GetAt(n - 4) == '.';
    const String cacheName = hasExtension ? name : name + ".tga";
    // That name becomes a file in the cache: one that climbs out of it
    // ("..", absolute) would overwrite any file of the user's.
    if (!ResourceFactory::IsConfinedName(cacheName))
        return false;
    String extension("tga");
    if (hasExtension)
    {
        extension = name.Mid(n - 3, 3);
        extension.ToLower();
    }

    Buffer encoded;
    bool saved = false;
    if (extension == "tga")
        saved = EncodeToTGA(&encoded);
    else if (extension == "jpg")
        saved = EncodeToJPG(&encoded);
    if (!saved)
        return false;

    const String textureName = hasExtension ? name.Left(n - 4) : name;
    if (!GFXResourceHost::Get()->CreateCacheFile(cacheName, encoded))
        return false;
    // A texture of that name already loaded reads the new file.
    ResourceFactory* factory = GetFactory();
    if (factory && factory->SearchResource(kTypeTexture, textureName))
        if (Resource* texture = factory->GetResource(kTypeTexture, textureName))
        {
            texture->Reload();
            texture->Release();
        }
    return true;
}

} // namespace EngineCore
} // namespace Halvane
