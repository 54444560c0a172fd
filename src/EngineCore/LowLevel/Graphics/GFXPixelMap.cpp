/*
 * Keeps a picture in CPU memory, draws points, lines, rectangles and brushes into it, and uploads
 * it to a texture. Resize sets the size of texture and pixel array together; drawing then has to
 * happen between Lock and Unlock, and Unlock does the upload when something was marked dirty. The
 * drawing calls convert pen and fill colors to map order, blend through WritePixel or WriteSpan,
 * and widen the dirty rectangle themselves. Brushes are small pictures kept by name, copied from
 * the map or decoded from image files, and looked up again at each drawing call.
 */
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Resource/ResourceOwner.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Map-order pixels are handled as their four memory bytes R, G, B, A so the
// code does not depend on the host's byte order.
struct Bytes
{
    u8 c[4];
};

inline Bytes ToBytes(GFXColor v)
{
    Bytes b;
    const u32 raw = v.GetValue();
    std::memcpy(b.c, &raw, 4);
    return b;
}

inline GFXColor FromBytes(const Bytes& b)
{
    u32 raw;
    std::memcpy(&raw, b.c, 4);
    return GFXColor(raw);
}

inline i32 MinI(i32 a, i32 b) { return a < b ? a : b; }
inline i32 MaxI(i32 a, i32 b) { return a > b ? a : b; }
inline i32 AbsI(i32 a) { return a < 0 ? -a : a; }

// Largest brush image taken from a file (texels): the image's byte count,
// w x h x 4, is held in 32 bits and would wrap past this.
constexpr u64 kMaxBrushTexels = 0xFFFFFFFFull / 4;

} // namespace

// Puts the channels into memory as R, G, B, A, the order the pixel array and the brushes are kept
// in. GetPixel does the reverse. Colors have to pass through here before they reach WritePixel or
// WriteSpan, which blend raw bytes.
GFXColor GFXPixelMap::ToMapOrder(GFXColor color)
{
    Bytes b;
    b.c[0] = color.GetR();
    b.c[1] = color.GetG();
    b.c[2] = color.GetB();
    b.c[3] = color.GetA();
    return FromBytes(b);
}

bool GFXPixelMap::Create(GFXPixelMap*& out)
{
    if (AllocateResource(out, __FILE__, __LINE__))
        return true;
    Log::Error(LogCategory::kNone, "Not enougth memory to allocate pixel map.");
    return false;
}

// Pen and fill start as all ones, which reads the same in any channel order. The map has no size
// yet, so Lock fails until Resize has succeeded.
GFXPixelMap::GFXPixelMap()
    : Resource(kTypePixelMap), m_iStoredWord(0), m_iWidth(0), m_iHeight(0), m_pTexture(nullptr), m_iDirtyLeft(0),
      m_iDirtyTop(0), m_iDirtyRight(0), m_iDirtyBottom(0), m_iPenMode(kPenModeSolid), m_iFillMode(kFillModeNone),
      m_iBlendMode(kBlendModeDecal), m_iFlags2(0), m_oPenColor(0xFFFFFFFFu), m_oFillColor(0xFFFFFFFFu)
{
    AddFlags(kFlagSaveable);
    MakeTemporaryTexture();
}

GFXPixelMap::~GFXPixelMap()
{
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = nullptr;
}

// Overwrites m_pTexture without releasing it, so a caller that already holds a texture has to
// release it first, as Reload does. A resource of the wrong type from the factory is given back
// before the fallback is tried.
void GFXPixelMap::MakeTemporaryTexture()
{
    m_pTexture = nullptr;
    if (ResourceFactory* factory = GetFactory())
    {
        Resource* r = factory->CreateTemporaryResource(kTypeTexture);
        if (r && r->GetType() == kTypeTexture)
            m_pTexture = static_cast<GFXTexture*>(r);
        else if (r)
            r->Release();
    }
    // Without a factory that makes textures (tools, tests), a bare one.
    if (!m_pTexture)
        GFXTexture::CreateEmpty(m_pTexture);
}

// ---------------------------------------------------------------------------
// Size, file and lock

bool GFXPixelMap::Resize(u16 width, u16 height)
{
    // The texture comes first: if it cannot be made, the function leaves before the map's own
    // pixels and sizes are touched.
    if (!m_pTexture ||
        !m_pTexture->CreateColor32(width, height, GFXTexture::kUsageDynamic, 0, nullptr, GFXTexture::kFormatNone, false))
        return false;
    const u32 count = (u32)width * height;
    m_aPixels.RemoveAll(count == 0);
    if (count && (!m_aPixels.Reserve(count) || m_aPixels.AddEmpty(count, true) == kInvalidIndex))
    {
        // The texture has the new size but the pixels could not follow:
        // an empty map, which Lock refuses.
        m_aPixels.RemoveAll(true);
        m_iWidth = m_iHeight = 0;
        m_iDirtyLeft = m_iDirtyTop = m_iDirtyRight = m_iDirtyBottom = 0;
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate pixel map.");
        return false;
    }
    m_iWidth = width;
    m_iHeight = height;
    // The whole map counts as dirty after a resize, so the next Lock and Unlock upload it even if
    // nothing is drawn in between.
    m_iDirtyLeft = 0;
    m_iDirtyTop = 0;
    m_iDirtyRight = width;
    m_iDirtyBottom = height;
    const u32 format = m_pTexture->GetFormat();
    // The format is asked of the texture after its creation, since the call above named none. The
    // flag is set or cleared anew at each successful resize and decides whether Unlock exchanges
    // the red and blue bytes.
    const bool blueFirst = format == GFXTexture::kFormatB8G8R8 || format == GFXTexture::kFormatB8G8R8A8 ||
                           format == GFXTexture::kFormatB8G8R8X8 || format == GFXTexture::kFormatA8B8G8R8 ||
                           format == GFXTexture::kFormatX8B8G8R8;
    if (blueFirst)
        m_iFlags2 |= kFlagSwapRedBlue;
    else
        m_iFlags2 &= (u8)~kFlagSwapRedBlue;
    return true;
}

bool GFXPixelMap::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    // A file that ends before its sizes is refused: a map of sizes the file
    // does not hold would be a wrong one.
    if (file.GetRemaining() < 8)
    {
        Log::WarningF(LogCategory::kLoadSave, "The file \"%s\" holds less data than its header describes",
                      LogBytes(GetLoadPath(nullptr).CStr()).CStr());
        file.Close();
        return false;
    }
    u32 word = 0;
    u16 width = 0, height = 0;
    // These are the 4 + 2 + 2 = 8 bytes checked for above, in the order Save writes them. The file
    // holds no pixels, just this word and the two sizes.
    file >> word >> width >> height;
    file.Close();
    m_iStoredWord = word;
    Resize(width, height);
    RemoveFlags(kFlagModified);
    return true;
}

bool GFXPixelMap::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    file << m_iStoredWord << m_iWidth << m_iHeight;
    // A file that could not reach its destination is not reported saved.
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

bool GFXPixelMap::Reload()
{
    if (m_pTexture)
        m_pTexture->Release();
    MakeTemporaryTexture();
    return Load();
}

// Texture, stored size and pixel array must agree and be non-empty. Lock relies on this for the
// index x + y * width to stay inside the array, and Unlock asks again because the upload hands the
// full width and height to the texture.
bool GFXPixelMap::TextureMatches() const
{
    return m_pTexture && m_pTexture->GetFormat() != GFXTexture::kFormatNone && m_iWidth && m_iHeight &&
           m_pTexture->GetWidth() == m_iWidth && m_pTexture->GetHeight() == m_iHeight &&
           m_aPixels.GetCount() == (u32)m_iWidth * m_iHeight;
}

bool GFXPixelMap::Lock()
{
    if (!TextureMatches())
        return false;
    // The lock is one bit and not a counter: locking twice changes nothing, and the first Unlock
    // ends it.
    m_iFlags2 |= kFlagLocked;
    return true;
}

void GFXPixelMap::Unlock()
{
    if (!IsLocked())
        return;
    if (TextureMatches() && IsDirty())
    {
        // However small the change, the whole map is uploaded, and the rectangle is widened to say
        // so. If the upload has to be put off, it keeps this full size.
        m_iDirtyLeft = 0;
        m_iDirtyTop = 0;
        m_iDirtyRight = m_iWidth;
        m_iDirtyBottom = m_iHeight;
        const GFXColor* upload = m_aPixels.GetData();
        if (m_iFlags2 & kFlagSwapRedBlue)
        {
            const u32 count = m_aPixels.GetCount();
            // The exchange is done in a scratch copy, so the map's own pixels stay in R, G, B, A
            // order for later drawing and GetPixel.
            m_aScratch.RemoveAll(false);
            if (m_aScratch.Reserve(count) && m_aScratch.AddEmpty(count, false) != kInvalidIndex)
            {
                for (u32 i = 0; i < count; ++i)
                {
                    Bytes b = ToBytes(m_aPixels[i]);
                    const u8 r = b.c[0];
                    b.c[0] = b.c[2];
                    b.c[2] = r;
                    m_aScratch[i] = FromBytes(b);
                }
                upload = m_aScratch.GetData();
            }
            else
                upload = nullptr;
        }
        // Without room to convert, the map stays dirty for the next Unlock.
        if (upload)
        {
            m_pTexture->UpdateData(upload, 0, 0, m_iWidth, m_iHeight);
            // An inverted rectangle means clean, and lets the next GrowDirty work by plain minimum
            // and maximum. On a 64 x 64 map it is left 64, top 64, right 0, bottom 0; SetPixel(5,
            // 7) then turns it into 5, 7, 6, 8.
            m_iDirtyLeft = m_iWidth;
            m_iDirtyTop = m_iHeight;
            m_iDirtyRight = 0;
            m_iDirtyBottom = 0;
        }
        else
            Log::Error(LogCategory::kNone, "Not enougth memory to upload pixel map.");
    }
    m_iFlags2 &= (u8)~kFlagLocked;
}

// Moves a point off the map to the nearest edge pixel: x 70 on a map 64 wide becomes 63. The map
// must have at least one column and row, because a size of 0 would make size - 1 wrap to 65535;
// callers test the lock or the sizes first.
void GFXPixelMap::ClampToMap(u16& x, u16& y) const
{
    if (x >= m_iWidth)
        x = (u16)(m_iWidth - 1);
    if (y >= m_iHeight)
        y = (u16)(m_iHeight - 1);
}

// Clamps both points in place, keeping their direction for the line walk, and also gives the
// sorted box with all four sides inclusive. On a 64 x 64 map, (50, 10) and (20, 80) become (50,
// 10) and (20, 63), with left 20, right 50, top 10 and bottom 63.
void GFXPixelMap::ClampCorners(u16& x0, u16& y0, u16& x1, u16& y1, u16& left, u16& top, u16& right,
                               u16& bottom) const
{
    ClampToMap(x0, y0);
    ClampToMap(x1, y1);
    left = x0 < x1 ? x0 : x1;
    right = x0 < x1 ? x1 : x0;
    top = y0 < y1 ? y0 : y1;
    bottom = y0 < y1 ? y1 : y0;
}

// Right and bottom are exclusive here, unlike the inclusive corners of the drawing calls, which is
// why those pass their last column and row plus 1.
void GFXPixelMap::GrowDirty(u16 left, u16 top, u16 right, u16 bottom)
{
    if (left < m_iDirtyLeft)
        m_iDirtyLeft = left;
    if (top < m_iDirtyTop)
        m_iDirtyTop = top;
    if (right > m_iDirtyRight)
        m_iDirtyRight = right;
    if (bottom > m_iDirtyBottom)
        m_iDirtyBottom = bottom;
}

// Needs no lock. A point off the map, or an array that does not match the sizes, reads as a color
// of value 0.
GFXColor GFXPixelMap::GetPixel(u16 x, u16 y) const
{
    if (x >= m_iWidth || y >= m_iHeight || m_aPixels.GetCount() != (u32)m_iWidth * m_iHeight)
        return GFXColor(0u);
    const Bytes b = ToBytes(m_aPixels[x + (u32)y * m_iWidth]);
    return GFXColor::FromBytes(b.c[0], b.c[1], b.c[2], b.c[3]);
}

// ---------------------------------------------------------------------------
// Pixel writes

void GFXPixelMap::SetPixel(u16 x, u16 y, GFXColor color)
{
    // A point off the map is dropped here, where DrawPoint would move it to the edge. Pen and
    // blend mode play no part: the color replaces the pixel, alpha included.
    if (!IsLocked() || x >= m_iWidth || y >= m_iHeight)
        return;
    m_aPixels[x + (u32)y * m_iWidth] = ToMapOrder(color);
    GrowDirty(x, y, (u16)(x + 1), (u16)(y + 1));
}

// The source must hold as many pixels as the map and already be in map order, since the bytes are
// copied without conversion.
void GFXPixelMap::SetPixels(const GFXColor* pixels)
{
    if (!IsLocked() || !pixels)
        return;
    std::memcpy(m_aPixels.GetData(), pixels, (size_t)m_aPixels.GetCount() * sizeof(GFXColor));
    GrowDirty(0, 0, m_iWidth, m_iHeight);
}

void GFXPixelMap::SetPixels(const GFXColor* pixels, u16 width, u16 height)
{
    if (!IsLocked() || !pixels)
        return;
    const u16 w = width < m_iWidth ? width : m_iWidth;
    const u16 h = height < m_iHeight ? height : m_iHeight;
    // Source rows are stepped by the source's full width even when just part of each is used. For
    // a picture 100 wide on a map 64 wide, row 1 is read from pixel 100, written to pixel 64 and
    // cut to 64 pixels.
    for (u32 y = 0; y < h; ++y)
        std::memcpy(&m_aPixels[y * m_iWidth], pixels + (size_t)y * width, (size_t)w * sizeof(GFXColor));
    m_iDirtyLeft = 0;
    m_iDirtyTop = 0;
    m_iDirtyRight = w;
    m_iDirtyBottom = h;
}

// Blends one pixel, already in map order, by the current blend mode; an unknown mode writes
// nothing. It leaves the dirty rectangle alone, so the caller has to grow it. Just the index is
// tested: an x past the right edge would land in the next row, so callers clamp columns
// beforehand.
void GFXPixelMap::WritePixel(u32 index, GFXColor pixel)
{
    if (!IsLocked() || index >= m_aPixels.GetCount())
        return;
    GFXColor& dst = m_aPixels[index];
    switch (m_iBlendMode)
    {
    case kBlendModeDecal:
    {
        const Bytes s = ToBytes(pixel);
        const i32 a = s.c[3];
        if (a == 0)
            return;
        Bytes d = ToBytes(dst);
        // Moves each color byte towards the source by alpha / 255 and keeps the map's own alpha.
        // With map 100, source 200 and alpha 128, 100 * 128 / 255 gives 50 and the result is 150.
        // The difference is signed, so map 200 and source 100 also give 150.
        for (int i = 0; i < 3; ++i)
            d.c[i] = a == 255 ? s.c[i] : (u8)(d.c[i] + ((i32)s.c[i] - (i32)d.c[i]) * a / 255);
        dst = FromBytes(d);
        return;
    }
    case kBlendModeReplace: dst = pixel; return;
    // The channel product is the same whichever byte holds which channel.
    case kBlendModeModulate: dst = pixel * dst; return;
    case kBlendModeAdd: dst = pixel + dst; return;
    default: return;
    }
}

// Gives the same result as WritePixel on count neighbouring pixels, but chooses the blend mode
// once. A span that does not fit in the array is skipped whole, not cut. The test subtracts index,
// already known to be below the count, because index + count could wrap.
void GFXPixelMap::WriteSpan(u32 index, u32 count, GFXColor pixel)
{
    if (!IsLocked() || index >= m_aPixels.GetCount() || count > m_aPixels.GetCount() - index)
        return;
    u8* d = reinterpret_cast<u8*>(&m_aPixels[index]);
    const Bytes s = ToBytes(pixel);
    switch (m_iBlendMode)
    {
    case kBlendModeDecal:
    {
        const i32 a = s.c[3];
        if (a == 0)
            return;
        // Same rounding as WritePixel: towards zero; alpha bytes stay.
        if (a == 255)
            for (u32 i = 0; i < count; ++i, d += 4)
                std::memcpy(d, s.c, 3);
        else
            for (u32 i = 0; i < count; ++i, d += 4)
                for (int c = 0; c < 3; ++c)
                    d[c] = (u8)(d[c] + ((i32)s.c[c] - (i32)d[c]) * a / 255);
        return;
    }
    case kBlendModeReplace:
        for (u32 i = 0; i < count; ++i)
            m_aPixels[index + i] = pixel;
        return;
    // The remaining modes go through WritePixel one by one, so their blending, and the refusal of
    // unknown modes, stays in one place.
    default:
        for (u32 i = 0; i < count; ++i)
            WritePixel(index + i, pixel);
        return;
    }
}

// ---------------------------------------------------------------------------
// Points, lines, rectangles

// The brush a drawing call uses: none under the empty name.
const GFXPixelMap::Brush* GFXPixelMap::FindBrush(const String& name) const
{
    if (name.IsEmpty())
        return nullptr;
    return m_oBrushes.Get(name);
}

// Any brush, the one under the empty name included (which draws nothing).
const GFXPixelMap::Brush* GFXPixelMap::GetBrush(const String& name) const { return m_oBrushes.Get(name); }

void GFXPixelMap::DrawPoint(u16 x, u16 y)
{
    if (m_iPenMode == kPenModeSolid)
        DrawPoint_Solid(x, y);
    else if (m_iPenMode == kPenModeBrush)
        DrawPoint_Brush(x, y);
}

void GFXPixelMap::DrawPoint_Solid(u16 x, u16 y)
{
    if (!IsLocked())
        return;
    ClampToMap(x, y);
    // Stored directly, so a solid point ignores the blend mode, whereas solid lines and rectangles
    // blend through WritePixel.
    m_aPixels[x + (u32)y * m_iWidth] = ToMapOrder(m_oPenColor);
    GrowDirty(x, y, (u16)(x + 1), (u16)(y + 1));
}

void GFXPixelMap::DrawPoint_Brush(u16 x, u16 y)
{
    if (!IsLocked())
        return;
    if (const Brush* brush = FindBrush(m_sPenBrush))
        DrawPoint_BrushFast(x, y, *brush);
}

void GFXPixelMap::DrawPoint_BrushFast(u16 x, u16 y, const Brush& brush)
{
    // An empty brush (or one whose pixels do not match its size) stamps
    // nothing.
    if (!IsLocked() || !brush.iWidth || !brush.iHeight ||
        brush.aPixels.GetCount() != (u32)brush.iWidth * brush.iHeight)
        return;
    // The brush's origin pixel lands on (x, y) and the rest is cut at the map's edges. On a 64 x
    // 64 map, an 8 x 8 brush with origin (4, 4) drawn at (2, 10) gives px -2 and py 6: brush
    // columns 2 to 7 go to map columns 0 to 5, and rows 0 to 7 to map rows 6 to 13.
    const i32 w = m_iWidth, h = m_iHeight;
    const i32 px = (i32)x - brush.iOriginX, py = (i32)y - brush.iOriginY;
    const i32 c0 = MaxI(0, MinI(px, w - 1)), r0 = MaxI(0, MinI(py, h - 1));
    const i32 c1 = px + brush.iWidth - 1 < w ? px + brush.iWidth - 1 : w - 1;
    const i32 r1 = py + brush.iHeight - 1 < h ? py + brush.iHeight - 1 : h - 1;
    if (c1 < c0 || r1 < r0)
        return;
    // First brush column and row drawn: the part left of or above the map
    // is skipped. A brush lying wholly beyond the right or bottom edge
    // starts at its own first column or row on the last one of the map:
    // the brush pixel under that column or row, (c - px, r - py), would lie
    // before the brush's first one, and reading it would read before the
    // brush's pixels.
    const i32 bc0 = px < 0 ? -px : 0, br0 = py < 0 ? -py : 0;
    // An all-ones pen leaves the brush as it is, so the product per pixel is skipped. Any other
    // pen is multiplied in, and the result still goes through the blend mode.
    const bool plain = m_oPenColor.GetValue() == 0xFFFFFFFFu;
    const GFXColor pen = ToMapOrder(m_oPenColor);
    for (i32 r = r0; r <= r1; ++r)
    {
        const GFXColor* src = &brush.aPixels[(u32)(br0 + r - r0) * brush.iWidth + (u32)bc0];
        const u32 row = (u32)r * m_iWidth;
        for (i32 c = c0; c <= c1; ++c)
        {
            const GFXColor p = src[c - c0];
            WritePixel(row + (u32)c, plain ? p : pen * p);
        }
    }
    GrowDirty((u16)c0, (u16)r0, (u16)(c1 + 1), (u16)(r1 + 1));
}

void GFXPixelMap::DrawLine(u16 x0, u16 y0, u16 x1, u16 y1)
{
    if (!IsLocked())
        return;
    if (m_iPenMode == kPenModeSolid)
        DrawLine_Solid(x0, y0, x1, y1);
    else if (m_iPenMode == kPenModeBrush)
        DrawLine_Brush(x0, y0, x1, y1);
}

namespace {

// The line walk of both line kinds: end points already inside the map.
template <typename Plot> void WalkLine(i32 x0, i32 y0, i32 x1, i32 y1, Plot plot)
{
    const i32 dx = AbsI(x1 - x0), dy = AbsI(y1 - y0);
    const i32 sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    // e is the distance of the true line from the current row, scaled by 2 * dx to stay in whole
    // numbers; past half a pixel (e > dx) the row steps. From (0, 0) to (5, 2), e grows by 4 each
    // column, and the rows drawn are 0, 0, 1, 1, 2, 2.
    i32 e = 0;
    i32 x = x0, y = y0;
    if (dy <= dx)
    {
        for (;; x += sx)
        {
            plot(x, y);
            // Tested after plotting and before stepping, so both ends are drawn and a line whose
            // ends coincide plots its one pixel once.
            if (x == x1)
                break;
            e += 2 * dy;
            if (e > dx)
            {
                y += sy;
                e -= 2 * dx;
            }
        }
    }
    else
    {
        // The same walk with the axes exchanged: a steep line advances by rows, so it has one
        // pixel in each row and no gaps.
        for (;; y += sy)
        {
            plot(x, y);
            if (y == y1)
                break;
            e += 2 * dx;
            if (e > dy)
            {
                x += sx;
                e -= 2 * dy;
            }
        }
    }
}

} // namespace

void GFXPixelMap::DrawLine_Solid(u16 x0, u16 y0, u16 x1, u16 y1)
{
    if (!IsLocked())
        return;
    u16 left, top, right, bottom;
    // Ends off the map are moved to its edge, not clipped along the line, so the slope can change:
    // on a 64 x 64 map, (0, 0) to (100, 50) is drawn as (0, 0) to (63, 50).
    ClampCorners(x0, y0, x1, y1, left, top, right, bottom);
    GrowDirty(left, top, (u16)(right + 1), (u16)(bottom + 1));
    const GFXColor pen = ToMapOrder(m_oPenColor);
    WalkLine(x0, y0, x1, y1, [&](i32 x, i32 y) { WritePixel((u32)x + (u32)y * m_iWidth, pen); });
}

void GFXPixelMap::DrawLine_Brush(u16 x0, u16 y0, u16 x1, u16 y1)
{
    if (!IsLocked())
        return;
    const Brush* brush = FindBrush(m_sPenBrush);
    if (!brush)
        return;
    u16 left, top, right, bottom;
    ClampCorners(x0, y0, x1, y1, left, top, right, bottom);
    GrowDirty(left, top, (u16)(right + 1), (u16)(bottom + 1));
    // The whole brush is stamped at each step, so neighbouring stamps overlap and blend over each
    // other. Stamps reach beyond the box marked above; DrawPoint_BrushFast marks its own area for
    // that reason.
    WalkLine(x0, y0, x1, y1, [&](i32 x, i32 y) { DrawPoint_BrushFast((u16)x, (u16)y, *brush); });
}

void GFXPixelMap::DrawRectangle(u16 x0, u16 y0, u16 x1, u16 y1)
{
    if (!IsLocked())
        return;
    u16 left, top, right, bottom;
    ClampCorners(x0, y0, x1, y1, left, top, right, bottom);
    GrowDirty(left, top, (u16)(right + 1), (u16)(bottom + 1));
    const u32 w = m_iWidth;

    if (m_iFillMode == kFillModeSolid)
    {
        const GFXColor fill = ToMapOrder(m_oFillColor);
        // Both sides are inclusive, hence the 1: columns 20 to 50 are 31 pixels.
        for (u32 y = top; y <= bottom; ++y)
            WriteSpan(left + y * w, right - left + 1u, fill);
    }
    else if (m_iFillMode == kFillModeBrush)
    {
        const Brush* brush = FindBrush(m_sFillBrush);
        // The brush tiles the map from its origin; an empty one tiles nothing.
        if (brush && brush->iWidth && brush->iHeight &&
            brush->aPixels.GetCount() == (u32)brush->iWidth * brush->iHeight)
        {
            const GFXColor fill = ToMapOrder(m_oFillColor);
            for (u32 y = top; y <= bottom; ++y)
            {
                // The tiles are counted from the map's corner and not the rectangle's, so
                // rectangles filled side by side continue one pattern. With origin 3 and height 8,
                // map row 10 takes brush row (10 + 3) % 8 = 5.
                const u32 by = (y + brush->iOriginY) % brush->iHeight;
                for (u32 x = left; x <= right; ++x)
                {
                    const u32 bx = (x + brush->iOriginX) % brush->iWidth;
                    WritePixel(x + y * w, fill * brush->aPixels[bx + by * brush->iWidth]);
                }
            }
        }
    }

    // The outline comes after the fill and lies on the rectangle's own border pixels, so it covers
    // the fill there or, in a blending mode, mixes with it.
    if (m_iPenMode == kPenModeSolid)
    {
        const GFXColor pen = ToMapOrder(m_oPenColor);
        for (u32 x = left; x <= right; ++x)
            WritePixel(x + top * w, pen);
        for (u32 x = left; x <= right; ++x)
            WritePixel(x + bottom * w, pen);
        for (u32 y = top; y <= bottom; ++y)
        {
            WritePixel(left + y * w, pen);
            WritePixel(right + y * w, pen);
        }
    }
    else if (m_iPenMode == kPenModeBrush)
    {
        DrawLine_Brush(left, top, left, bottom);
        DrawLine_Brush(left, bottom, right, bottom);
        DrawLine_Brush(right, bottom, right, top);
        DrawLine_Brush(right, top, left, top);
    }
}

// ---------------------------------------------------------------------------
// Brushes

GFXPixelMap::Brush* GFXPixelMap::CreateEmptyBrush(const String& name, u16 width, u16 height)
{
    // A name already in use keeps its entry and gets new pixels, sizes and a zero origin, so an
    // origin has to be set again after a brush is rebuilt. The brush stays owned by m_oBrushes;
    // callers just fill in its pixels.
    Brush* brush = m_oBrushes.Get(name);
    if (!brush)
    {
        if (!m_oBrushes.AddEmpty(name))
            return nullptr;
        brush = m_oBrushes.Get(name);
        if (!brush)
            return nullptr;
    }
    const u32 count = (u32)width * height;
    brush->aPixels.RemoveAll(true);
    if (count && (!brush->aPixels.Reserve(count) || brush->aPixels.AddEmpty(count, true) == kInvalidIndex))
    {
        // The entry goes too, so that no brush remains whose stored size disagrees with its
        // pixels.
        m_oBrushes.Remove(name);
        return nullptr;
    }
    brush->iWord = 0;
    brush->iWidth = width;
    brush->iHeight = height;
    brush->iOriginX = 0;
    brush->iOriginY = 0;
    return brush;
}

bool GFXPixelMap::CreateBrushFromRectangle(const String& name, u16 x0, u16 y0, u16 x1, u16 y1)
{
    // Works without a lock, since the map is just read, but the clamping below needs a map that
    // has pixels.
    if (name.IsEmpty() || !m_iWidth || !m_iHeight || m_aPixels.GetCount() != (u32)m_iWidth * m_iHeight)
        return false;
    u16 left, top, right, bottom;
    ClampCorners(x0, y0, x1, y1, left, top, right, bottom);
    // The box is inclusive, so columns 20 to 50 make a brush 31 wide. A u16 is enough: a map is at
    // most 65535 wide, and the full width still fits.
    const u16 bw = (u16)(right - left + 1), bh = (u16)(bottom - top + 1);
    Brush* brush = CreateEmptyBrush(name, bw, bh);
    if (!brush)
        return false;
    for (u32 y = 0; y < bh; ++y)
        std::memcpy(&brush->aPixels[y * bw], &m_aPixels[left + (top + y) * (u32)m_iWidth], (size_t)bw * sizeof(GFXColor));
    return true;
}

// Reads the header by the file's extension, checks the sizes, decodes into a temporary image and
// then fills the brush. An extension other than tga, jpg or dds is read as PVR. Because the brush
// is created after decoding, a file that cannot be decoded leaves a brush already under that name
// as it was.
bool GFXPixelMap::DecodeBrushFile(const String& name, const String& path, File& file)
{
    const u8* bytes = file.GetStream().GetData();
    const u32 size = file.GetStream().GetSize();
    u32 width = 0, height = 0, bpp = 0;
    bool header = false;
    const u32 dot = path.FindLast(".", 0, kInvalidIndex, true, false);
    const String ext = dot == kInvalidIndex ? String() : path.Mid(dot + 1, path.GetTextLength() - dot - 1);
    enum Kind
    {
        kTGA,
        kJPG,
        kDDS,
        kPVR
    } kind;
    // The pixel bytes the header's picture needs at least, and the bytes the
    // file holds after its header: the picture is allocated only once the
    // file holds them, so a header of a hundred bytes buys no more than its
    // file holds.
    u64 needed = 0, held = 0;
    u32 format = 0, mips = 0;
    if (ext == "tga")
    {
        kind = kTGA;
        header = ImageUtils::ReadHeaderInfosTGA(bytes, size, width, height, bpp);
        // Raw texels, or run-length packets of at most 128 texels, each a
        // head byte and at least one texel.
        if (header)
        {
            held = size - 18;
            // For a 256 x 256 picture of 4 bytes per texel, packets need at least 65536 / 128 =
            // 512 times 1 + 4 bytes, 2560 in all, where raw texels need 262144. Adding 127 rounds
            // a last partial packet up.
            needed = bytes[2] == 10 ? ((u64)width * height + 127) / 128 * (1 + bpp) : (u64)width * height * bpp;
        }
    }
    else if (ext == "jpg")
    {
        kind = kJPG;
        bool arithmetic = false;
        header = ImageUtils::ReadHeaderInfosJPG(bytes, size, width, height, arithmetic);
        bpp = 3;
        held = size;
        needed = ImageUtils::GetJPGMinimumSize(width, height, arithmetic);
    }
    else if (ext == "dds")
    {
        kind = kDDS;
        header = ImageUtils::ReadHeaderInfosDDS(bytes, size, width, height, bpp, format, mips);
        if (header)
        {
            held = size - 128;
            // The size by blocks fits the compressed formats; the two uncompressed ones are
            // counted by texel instead, just below.
            needed = ImageUtils::GetBlockLevelSize(format, width, height);
            if (format == ImageUtils::kCodeR8G8B8 || format == ImageUtils::kCodeA8R8G8B8)
                needed = (u64)width * height * bpp;
        }
    }
    else
    {
        kind = kPVR;
        header = ImageUtils::ReadHeaderInfosPVR(bytes, size, width, height, bpp, format, mips);
        if (header)
        {
            held = size - 52;
            needed = ImageUtils::GetBlockLevelSize(format, width, height);
        }
    }
    if (!header || !width || !height || width > 0xFFFF || height > 0xFFFF || (bpp != 3 && bpp != 4) ||
        (u64)width * height > kMaxBrushTexels || needed > held)
        return false;
    // The limits above keep this and the byte count within 32 bits. A picture of 32768 x 32768 is
    // one texel over the limit and refused: times 4 it would be 2^32 bytes, which wraps to 0.
    const u32 count = width * height;
    Array<u8, 0> image;
    if (!image.Reserve(count * bpp) || image.AddEmpty(count * bpp, false) == kInvalidIndex)
        return false;
    bool decoded = false;
    switch (kind)
    {
    case kTGA: decoded = ImageUtils::DecompressTGA(bytes, size, width, height, image.GetData()); break;
    case kJPG: decoded = ImageUtils::DecompressJPG(bytes, size, width, height, image.GetData()); break;
    case kDDS: decoded = ImageUtils::DecompressDDS(bytes, size, width, height, image.GetData()); break;
    case kPVR: decoded = ImageUtils::DecompressPVR(bytes, size, width, height, image.GetData()); break;
    }
    if (!decoded)
        return false;
    Brush* brush = CreateEmptyBrush(name, (u16)width, (u16)height);
    if (!brush)
        return false;
    // Brush pixels have four bytes, so three-byte images are widened. Four-byte ones are copied as
    // decoded, which takes their bytes to be in map order already.
    if (bpp == 3)
        return ImageUtils::Convert(width, height, image.GetData(), ImageUtils::kPixelFormatR8G8B8,
                                   (u8*)brush->aPixels.GetData(), ImageUtils::kPixelFormatR8G8B8A8);
    std::memcpy(brush->aPixels.GetData(), image.GetData(), (size_t)count * 4);
    return true;
}

bool GFXPixelMap::CreateBrushFromTexture(const String& name, const String& textureName)
{
    // An empty brush name is a name like any other (no drawing call uses
    // it), and so is an empty texture name: it names the files that are
    // their extension alone.
    //
    // The name becomes a path: one that climbs out of the game's folders
    // ("..", absolute) would read any image of the system.
    if (!ResourceFactory::IsConfinedName(textureName))
        return false;
    String texture(textureName);
    texture.Replace('\\', '/'); // a backslash separates folders
    String folderPart, filePart;
    const u32 slash = texture.FindLast("/", 0, kInvalidIndex, true, false);
    if (slash == kInvalidIndex)
        filePart = texture;
    else
    {
        folderPart = texture.Left(slash + 1);
        filePart = texture.Mid(slash + 1, texture.GetTextLength() - slash - 1);
        if (filePart.IsEmpty())
            filePart = texture;
    }
    const ResourceOwner* owner = ResourceOwner::Get();
    // The name's folder goes in front of the base and texture directories, not behind them. For
    // "A\B\c" the path is the home directory, "A/B/", the base directory, the texture directory,
    // then "c." and an extension.
    String base = owner->GetHomeDirectory();
    base += folderPart;
    base += ResourceFactory::GetBaseDirectory();
    if (ResourceFactory* factory = GetFactory())
        base += factory->GetTypeDirectory(kTypeTexture);
    else
        base += "Textures/";
    base += filePart;
    base += ".";

    static const char* const kPlayerOrder[] = {"ddz", "dds", "pvr", "jpg", "tga"};
    static const char* const kEditorOrder[] = {"tga", "jpg", "dds", "ddz"};
    const bool editor = owner->IsEditorMode();
    const char* const* order = editor ? kEditorOrder : kPlayerOrder;
    // order is a bare pointer with no length, so these counts have to follow the lists above when
    // an extension is added or removed.
    const u32 count = editor ? 4 : 5;
    for (u32 i = 0; i < count; ++i)
    {
        String path = base;
        path += order[i];
        if (std::strcmp(order[i], "ddz") == 0)
        {
            // Opened just to see whether it exists. A ddz file ends the search with a warning, so
            // in the player's order it hides files of the same name with the other extensions.
            File probe;
            if (!probe.OpenForLoad(path.CStr(), true))
                continue;
            probe.Close();
            Log::WarningF(LogCategory::kNone, "Could not open file '%s' : unhandled compression type", path.CStr());
            return false;
        }
        File file;
        if (!file.OpenForLoad(path.CStr(), true))
            continue;
        // The first file that opens decides the result: if it cannot be decoded, the remaining
        // extensions are not tried.
        return DecodeBrushFile(name, path, file);
    }
    return false;
}

// Pen and fill refer to brushes by name, so one still selected may be destroyed: the next drawing
// call finds no brush and draws nothing with it.
void GFXPixelMap::DestroyBrush(const String& name) { m_oBrushes.Remove(name); }

void GFXPixelMap::SetBrushOrigin(const String& name, u16 x, u16 y)
{
    Brush* brush = m_oBrushes.Get(name);
    if (!brush)
        return;
    // Kept inside the brush: x 20 on a brush 8 wide becomes 7, and a brush without pixels gets 0.
    // With that bound, a stamp covers the point it is drawn at.
    brush->iOriginX = brush->iWidth && x >= brush->iWidth ? (u16)(brush->iWidth - 1) : (brush->iWidth ? x : 0);
    brush->iOriginY = brush->iHeight && y >= brush->iHeight ? (u16)(brush->iHeight - 1) : (brush->iHeight ? y : 0);
}

} // namespace EngineCore
} // namespace Halvane
