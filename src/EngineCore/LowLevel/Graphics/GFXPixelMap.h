// Pixel map resource: a 32-bit image drawn into on the CPU (points, lines,
// rectangles, named brushes) and shown through a texture of the same size.
//
// Pixels are stored row 0 first, each entry four bytes in memory order red,
// green, blue, alpha (a GFXColor value with its bytes swapped: "map order").
// Drawing works only between Lock and Unlock; Unlock uploads the whole map
// when anything drew since the last upload. The file (version 1) stores the
// size only, never the pixels.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class Buffer;
class File;
class GFXTexture;

class GFXPixelMap : public Resource
{
public:
    enum PenMode : u8
    {
        kPenModeNone = 0,
        kPenModeSolid = 1,
        kPenModeBrush = 2
    };
    enum FillMode : u8
    {
        kFillModeNone = 0,
        kFillModeSolid = 1,
        kFillModeBrush = 2
    };
    enum BlendMode : u8
    {
        kBlendModeDecal = 0,
        kBlendModeReplace = 1,
        kBlendModeModulate = 2,
        kBlendModeAdd = 3
    };
    enum Flag : u8
    {
        kFlagSwapRedBlue = 0x01, // the texture stores blue before red
        kFlagLocked = 0x02
    };

    // A small image stamped by points, lines and tiled fills; its pixels are
    // in map order, row-major. The origin is the pixel put on the point.
    struct Brush
    {
        u32 iWord = 0;
        u16 iWidth = 0;
        u16 iHeight = 0;
        u16 iOriginX = 0;
        u16 iOriginY = 0;
        Array<GFXColor, 0> aPixels;
    };

    static constexpr u8 kFileVersion = 1;

    // An empty map (count 1, size 0 x 0); false and null, with an error
    // logged, when memory runs out.
    static bool Create(GFXPixelMap*& out);

    void Release() override { ReleaseResource(this); }
    bool SearchReferencedResources(u32, Array<ResourceRef, 0>&, bool, bool) const override { return false; }
    bool Load() override;
    bool Reload() override;
    bool Save() override;

    // Gives the texture and the pixels the new size; every pixel becomes 0
    // and the whole map is dirty. False (nothing changed) when the texture
    // cannot be made.
    bool Resize(u16 width, u16 height);

    // Lock succeeds only while the texture has the map's (non-zero) size.
    bool Lock();
    void Unlock();
    bool IsLocked() const { return (m_iFlags2 & kFlagLocked) != 0; }

    // Pixel writes; each does nothing unless the map is locked.
    void SetPixel(u16 x, u16 y, GFXColor color);
    // width x height entries in map order over the whole map.
    void SetPixels(const GFXColor* pixels);
    // The top-left block of a source whose rows are width entries apart.
    void SetPixels(const GFXColor* pixels, u16 width, u16 height);
    // Blends one pixel (map order) into entry index by the blend mode; the
    // dirty rectangle is left to the caller.
    void WritePixel(u32 index, GFXColor pixel);

    void DrawPoint(u16 x, u16 y);
    void DrawLine(u16 x0, u16 y0, u16 x1, u16 y1);
    void DrawRectangle(u16 x0, u16 y0, u16 x1, u16 y1);
    void DrawPoint_Solid(u16 x, u16 y);
    void DrawPoint_Brush(u16 x, u16 y);
    void DrawPoint_BrushFast(u16 x, u16 y, const Brush& brush);
    void DrawLine_Solid(u16 x0, u16 y0, u16 x1, u16 y1);
    void DrawLine_Brush(u16 x0, u16 y0, u16 x1, u16 y1);

    // Brushes. The returned pointer stays valid until the next brush is
    // added or removed.
    Brush* CreateEmptyBrush(const String& name, u16 width, u16 height);
    bool CreateBrushFromRectangle(const String& name, u16 x0, u16 y0, u16 x1, u16 y1);
    // Decodes a texture image file (name relative to the game's textures
    // folder, without extension) into a brush.
    bool CreateBrushFromTexture(const String& name, const String& textureName);
    void DestroyBrush(const String& name);
    void SetBrushOrigin(const String& name, u16 x, u16 y);
    const Brush* GetBrush(const String& name) const;
    u32 GetBrushCount() const { return m_oBrushes.GetCount(); }

    // State read and set by the script package.
    u8 GetPenMode() const { return m_iPenMode; }
    void SetPenMode(u8 mode) { m_iPenMode = mode; }
    u8 GetFillMode() const { return m_iFillMode; }
    void SetFillMode(u8 mode) { m_iFillMode = mode; }
    u8 GetBlendMode() const { return m_iBlendMode; }
    void SetBlendMode(u8 mode) { m_iBlendMode = mode; }
    GFXColor GetPenColor() const { return m_oPenColor; }
    void SetPenColor(GFXColor color) { m_oPenColor = color; }
    GFXColor GetFillColor() const { return m_oFillColor; }
    void SetFillColor(GFXColor color) { m_oFillColor = color; }
    const String& GetPenBrush() const { return m_sPenBrush; }
    void SetPenBrush(const String& name) { m_sPenBrush = name; }
    const String& GetFillBrush() const { return m_sFillBrush; }
    void SetFillBrush(const String& name) { m_sFillBrush = name; }

    u16 GetWidth() const { return m_iWidth; }
    u16 GetHeight() const { return m_iHeight; }
    u32 GetStoredWord() const { return m_iStoredWord; }
    void SetStoredWord(u32 word) { m_iStoredWord = word; }
    GFXTexture* GetTexture() const { return m_pTexture; }
    // Entries in map order; null for an empty map.
    const GFXColor* GetPixels() const { return m_aPixels.GetData(); }
    // The pixel as a GFXColor value (bytes swapped back); 0 outside the map.
    GFXColor GetPixel(u16 x, u16 y) const;
    // left, top, right, bottom (right and bottom exclusive).
    void GetDirtyRectangle(u16& left, u16& top, u16& right, u16& bottom) const
    {
        left = m_iDirtyLeft;
        top = m_iDirtyTop;
        right = m_iDirtyRight;
        bottom = m_iDirtyBottom;
    }
    // Coordinates held to the last column and row (the map must not be empty).
    void ClampToMap(u16& x, u16& y) const;
    // The whole map to be uploaded at the end of the lock.
    void MarkAllDirty() { GrowDirty(0, 0, m_iWidth, m_iHeight); }
    bool IsDirty() const { return m_iDirtyRight > m_iDirtyLeft || m_iDirtyBottom > m_iDirtyTop; }

    // A GFXColor value to and from map order.
    static GFXColor ToMapOrder(GFXColor color);

    // Filters over the whole map, each a convolution in single precision
    // that reads an unfiltered copy with coordinates clamped to the edges.
    // Only while locked; the dirty rectangle is left as it is.
    // kernel: (2 radius + 1)^2 weights, row-major, the first row applied to
    // the row radius above the pixel.
    void ApplyCustomKernel(u16 radius, const f32* kernel);
    void ApplyFilterSharpen();
    void ApplyFilterLaplace();
    // Mean of the (2 radius + 1)^2 pixels around each one; radius 0 does
    // nothing, and a radius beyond max(width, height) is taken as that.
    void ApplyFilterBox(u16 radius);
    // Accepted and ignored.
    void ApplyFilterGaussian(u16 radius) { (void)radius; }
    void ApplyFilterMedian() {}
    void ApplyFilterSobel() {}

    // Append the map encoded as a run-length TGA (4 bytes a pixel) or a
    // quality-90 JPEG to out; row 0 of the map is the image's bottom row.
    // They lock and unlock the map themselves; on failure out keeps what it
    // held.
    bool EncodeToTGA(Buffer* out);
    bool EncodeToJPG(Buffer* out);
    // Writes the map as the cache file of a texture and reloads a texture of
    // that name already loaded. name: "Name.tga" or "Name.jpg" (any case),
    // or "Name" for "Name.tga"; the texture is "Name". The sizes are unused.
    bool SaveToTexture(const String& name, u16 width, u16 height);

    GFXPixelMap();
    ~GFXPixelMap() override;

private:
    void MakeTemporaryTexture();
    bool TextureMatches() const;
    // Coordinates past the map moved to its last column and row (the map
    // must not be empty).
    // Both corners clamped in place, and the box they span (inclusive).
    void ClampCorners(u16& x0, u16& y0, u16& x1, u16& y1, u16& left, u16& top, u16& right, u16& bottom) const;
    void GrowDirty(u16 left, u16 top, u16 right, u16 bottom);
    // WritePixel of one pixel over count entries from index on, with the
    // blend mode chosen once (solid fills).
    void WriteSpan(u32 index, u32 count, GFXColor pixel);
    const Brush* FindBrush(const String& name) const;
    // Decodes the opened image file into the named brush.
    bool DecodeBrushFile(const String& name, const String& path, File& file);

    u32 m_iStoredWord;
    u16 m_iWidth;
    u16 m_iHeight;
    GFXTexture* m_pTexture;
    Array<GFXColor, 0> m_aPixels;
    u16 m_iDirtyLeft;
    u16 m_iDirtyTop;
    u16 m_iDirtyRight;
    u16 m_iDirtyBottom;
    u8 m_iPenMode;
    u8 m_iFillMode;
    u8 m_iBlendMode;
    u8 m_iFlags2;
    GFXColor m_oPenColor;
    GFXColor m_oFillColor;
    String m_sPenBrush;
    String m_sFillBrush;
    StringHashTable<Brush, 0> m_oBrushes;
    Array<GFXColor, 0> m_aScratch;
    Array<f32, 0> m_aKernel;
};

} // namespace EngineCore
} // namespace Halvane
