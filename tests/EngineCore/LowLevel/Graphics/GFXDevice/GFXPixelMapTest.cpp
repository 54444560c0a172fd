// Pixel maps: the drawing rules on the CPU pixels, brushes, the size-only
// file, brush images read from texture files, and the upload to the texture
// shown through the device's 2D path. Every map needs a device texture, so
// the tests run on the headless GL device.

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "EngineCore/LowLevel/Graphics/JPEGClaim.h"
#include "EngineCore/LowLevel/Resource/ResourceOwner.h"
#include "PixelMapFixture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

using QovTest::RGB;

long PeakResidentKiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const u32 kRed = 0xFF0000FFu;
const u32 kBlack = 0x000000FFu;

class GFXPixelMapTest : public QovTest::PixelMapFixture
{
protected:
    static std::vector<u32> Values(const GFXPixelMap* m)
    {
        std::vector<u32> out;
        for (u16 y = 0; y < m->GetHeight(); ++y)
            for (u16 x = 0; x < m->GetWidth(); ++x)
                out.push_back(m->GetPixel(x, y).GetValue());
        return out;
    }

    // The pixels that are not 0.
    static std::set<std::pair<int, int>> Drawn(const GFXPixelMap* m)
    {
        std::set<std::pair<int, int>> out;
        for (u16 y = 0; y < m->GetHeight(); ++y)
            for (u16 x = 0; x < m->GetWidth(); ++x)
                if (m->GetPixel(x, y).GetValue() != 0)
                    out.insert({x, y});
        return out;
    }
};

bool Near(const RGB& a, const RGB& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// ---------------------------------------------------------------------------
// The pixel writer

TEST_F(GFXPixelMapTest, WritePixelBlendsByMode)
{
    struct Row
    {
        u8 blend;
        u32 dst, src, expected;
        const char* what;
    };
    const Row rows[] = {
        {GFXPixelMap::kBlendModeDecal, 0x10203040u, 0xFFFFFF00u, 0x10203040u, "decal alpha 0 leaves the pixel"},
        {GFXPixelMap::kBlendModeDecal, 0x00000040u, 0xFF000080u, 0x80000040u, "decal alpha 128 halves, alpha kept"},
        {GFXPixelMap::kBlendModeDecal, 0xC8646440u, 0x00000080u, 0x64323240u, "decal towards a darker source"},
        {GFXPixelMap::kBlendModeDecal, 0x10203040u, 0xAABBCCFFu, 0xAABBCC40u, "decal alpha 255 replaces colour only"},
        {GFXPixelMap::kBlendModeReplace, 0x10203040u, 0xAABBCC05u, 0xAABBCC05u, "replace takes all four"},
        {GFXPixelMap::kBlendModeModulate, 0xFF80FF00u, 0x80FF00FFu, 0x80800000u, "modulate multiplies channels"},
        {GFXPixelMap::kBlendModeAdd, 0xF0100180u, 0x20F0FF90u, 0xFFFFFFFFu, "add saturates every channel"},
        {GFXPixelMap::kBlendModeAdd, 0x01020304u, 0x10203040u, 0x11223344u, "add below the limit"},
        {7, 0x10203040u, 0xAABBCCDDu, 0x10203040u, "an unknown mode writes nothing"},
    };
    GFXPixelMap* m = MakeMap(3, 2);
    for (const Row& r : rows)
    {
        m->SetPixel(2, 1, GFXColor(r.dst));
        m->SetBlendMode(r.blend);
        m->WritePixel(2 + 1 * 3, GFXPixelMap::ToMapOrder(GFXColor(r.src)));
        EXPECT_EQ(m->GetPixel(2, 1).GetValue(), r.expected) << r.what;
    }
    // An index past the map is ignored.
    m->SetBlendMode(GFXPixelMap::kBlendModeReplace);
    m->WritePixel(6, GFXColor(0xFFFFFFFFu));
    EXPECT_EQ(m->GetPixel(2, 1).GetValue(), 0x10203040u);
}

TEST_F(GFXPixelMapTest, PixelsAreStoredRedFirstInMemory)
{
    GFXPixelMap* m = MakeMap(2, 1);
    m->SetPixel(1, 0, GFXColor::FromBytes(1, 2, 3, 4));
    const unsigned char* bytes = (const unsigned char*)m->GetPixels();
    EXPECT_EQ(std::vector<unsigned char>(bytes + 4, bytes + 8), (std::vector<unsigned char>{1, 2, 3, 4}));
    // Outside the map nothing is written.
    m->SetPixel(2, 0, GFXColor(kRed));
    m->SetPixel(0, 1, GFXColor(kRed));
    EXPECT_EQ(Values(m), (std::vector<u32>{0u, 0x01020304u}));
}

// ---------------------------------------------------------------------------
// Lock, size and the dirty rectangle

TEST_F(GFXPixelMapTest, DrawingWhileUnlockedChangesNothing)
{
    GFXPixelMap* m = MakeMap(8, 8);
    const String brush("b");
    ASSERT_NE(m->CreateEmptyBrush(brush, 2, 2), nullptr);
    m->Unlock();
    u16 l, t, r, b;
    m->GetDirtyRectangle(l, t, r, b);
    ASSERT_FALSE(m->IsDirty());
    m->SetFillMode(GFXPixelMap::kFillModeSolid);
    m->SetPenBrush(brush);
    const GFXColor red[64] = {GFXColor(kRed)};
    m->SetPixel(1, 1, GFXColor(kRed));
    m->SetPixels(red);
    m->SetPixels(red, 4, 4);
    m->WritePixel(0, GFXColor(kRed));
    m->DrawPoint(2, 2);
    m->DrawLine(0, 0, 7, 7);
    m->DrawRectangle(1, 1, 5, 5);
    m->SetPenMode(GFXPixelMap::kPenModeBrush);
    m->DrawPoint(2, 2);
    m->DrawLine(0, 0, 7, 7);
    EXPECT_EQ(Values(m), std::vector<u32>(64, 0u));
    EXPECT_FALSE(m->IsDirty());
    EXPECT_FALSE(m->IsLocked());
}

TEST_F(GFXPixelMapTest, LockNeedsATextureOfTheMapsSize)
{
    GFXPixelMap* m = nullptr;
    ASSERT_TRUE(GFXPixelMap::Create(m));
    maps.push_back(m);
    EXPECT_FALSE(m->Lock()) << "an empty map";
    ASSERT_TRUE(m->Resize(5, 3));
    EXPECT_TRUE(m->Lock());
    EXPECT_TRUE(m->Lock()) << "locking again";
    m->Unlock();
    // The texture changed size behind the map: no lock, no upload.
    ASSERT_TRUE(m->GetTexture()->CreateColor32(4, 4, GFXTexture::kUsageDynamic, 0, nullptr, GFXTexture::kFormatNone,
                                               false));
    EXPECT_FALSE(m->Lock());
    EXPECT_FALSE(m->IsLocked());
}

TEST_F(GFXPixelMapTest, ResizeClearsThePixelsAndDirtiesTheWholeMap)
{
    GFXPixelMap* m = MakeMap(4, 4);
    m->SetBlendMode(GFXPixelMap::kBlendModeReplace);
    m->SetFillMode(GFXPixelMap::kFillModeSolid);
    m->DrawRectangle(0, 0, 3, 3);
    m->Unlock();
    ASSERT_TRUE(m->Resize(6, 5));
    EXPECT_EQ(Values(m), std::vector<u32>(30, 0u));
    u16 l, t, r, b;
    m->GetDirtyRectangle(l, t, r, b);
    EXPECT_EQ(std::vector<u16>({l, t, r, b}), std::vector<u16>({0, 0, 6, 5}));
    ASSERT_TRUE(m->Lock());
    m->Unlock();
    m->GetDirtyRectangle(l, t, r, b);
    EXPECT_EQ(std::vector<u16>({l, t, r, b}), std::vector<u16>({6, 5, 0, 0})) << "empty after the upload";
}

TEST_F(GFXPixelMapTest, SetPixelsCopiesTheTopLeftBlock)
{
    GFXPixelMap* m = MakeMap(3, 2);
    // A source 4 entries wide and 1 high: 3 x 1 lands, the rest is cut.
    const GFXColor src[4] = {GFXColor(1u), GFXColor(2u), GFXColor(3u), GFXColor(4u)};
    m->Unlock();
    ASSERT_TRUE(m->Lock());
    m->SetPixels(src, 4, 1);
    const GFXColor* p = m->GetPixels();
    EXPECT_EQ(std::vector<u32>({p[0], p[1], p[2], p[3], p[4], p[5]}), std::vector<u32>({1, 2, 3, 0, 0, 0}));
    u16 l, t, r, b;
    m->GetDirtyRectangle(l, t, r, b);
    EXPECT_EQ(std::vector<u16>({l, t, r, b}), std::vector<u16>({0, 0, 3, 1}));
}

// ---------------------------------------------------------------------------
// Points, lines and rectangles

// A line that draws nothing (pen mode 0, or pen mode 2 without the pen
// brush) leaves the changed rectangle as it was; one that draws grows it to
// its clamped ends.
TEST_F(GFXPixelMapTest, ALineThatDrawsNothingLeavesTheChangedRectangle)
{
    GFXPixelMap* m = MakeMap(6, 5);
    m->Unlock();
    ASSERT_TRUE(m->Lock());
    const std::vector<u16> clean({6, 5, 0, 0}); // as the upload left it
    u16 l, t, r, b;
    m->GetDirtyRectangle(l, t, r, b);
    ASSERT_EQ(std::vector<u16>({l, t, r, b}), clean);
    m->SetPenMode(GFXPixelMap::kPenModeNone);
    m->DrawLine(1, 1, 3, 2);
    m->GetDirtyRectangle(l, t, r, b);
    EXPECT_EQ(std::vector<u16>({l, t, r, b}), clean);
    m->SetPenMode(GFXPixelMap::kPenModeBrush);
    m->SetPenBrush(String("missing"));
    m->DrawLine(4, 0, 9, 9);
    m->GetDirtyRectangle(l, t, r, b);
    EXPECT_EQ(std::vector<u16>({l, t, r, b}), clean);
    EXPECT_EQ(Values(m), std::vector<u32>(30, 0u));
    m->SetPenMode(GFXPixelMap::kPenModeSolid);
    m->DrawLine(4, 0, 9, 9);
    m->GetDirtyRectangle(l, t, r, b);
    EXPECT_EQ(std::vector<u16>({l, t, r, b}), std::vector<u16>({4, 0, 6, 5}));
}

TEST_F(GFXPixelMapTest, SolidPointClampsToTheEdgeAndIgnoresTheBlendMode)
{
    GFXPixelMap* m = MakeMap(6, 5);
    m->SetPenColor(GFXColor(0x11223300u)); // alpha 0: decal would write nothing
    m->DrawPoint(6 + 5, 3);
    m->DrawPoint(2, 400);
    EXPECT_EQ(Drawn(m), (std::set<std::pair<int, int>>{{5, 3}, {2, 4}}));
    EXPECT_EQ(m->GetPixel(5, 3).GetValue(), 0x11223300u);
    m->SetPenMode(GFXPixelMap::kPenModeNone);
    m->DrawPoint(0, 0);
    EXPECT_EQ(m->GetPixel(0, 0).GetValue(), 0u);
}

TEST_F(GFXPixelMapTest, SolidLinesStepAsBresenham)
{
    typedef std::set<std::pair<int, int>> Points;
    struct Row
    {
        u16 x0, y0, x1, y1;
        Points expected;
    };
    const Row rows[] = {
        {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {0, 0, 2, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        {4, 2, 0, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {3, 3, 3, 3, {{3, 3}}},
        // End points beyond the map are clamped to its last column and row.
        {0, 5, 900, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}},
        {7, 0, 7, 900, {{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}}},
    };
    for (const Row& r : rows)
    {
        GFXPixelMap* m = MakeMap(8, 6);
        m->SetPenColor(GFXColor(kRed));
        m->DrawLine(r.x0, r.y0, r.x1, r.y1);
        EXPECT_EQ(Drawn(m), r.expected) << r.x0 << "," << r.y0 << " to " << r.x1 << "," << r.y1;
    }
}

TEST_F(GFXPixelMapTest, RectanglesOrderTheirCornersAndWriteCornersTwice)
{
    // A half-transparent red outline over a grey fill, through decal.
    auto draw = [this](u16 x0, u16 y0, u16 x1, u16 y1) {
        GFXPixelMap* m = MakeMap(7, 6);
        m->SetFillMode(GFXPixelMap::kFillModeSolid);
        m->SetFillColor(GFXColor(0x404040FFu));
        m->SetPenColor(GFXColor(0xFF000080u));
        m->DrawRectangle(x0, y0, x1, y1);
        return m;
    };
    GFXPixelMap* straight = draw(1, 1, 4, 3);
    EXPECT_EQ(Values(draw(4, 3, 1, 1)), Values(straight));
    EXPECT_EQ(Values(draw(4, 1, 1, 3)), Values(straight));
    // Fill 64 everywhere inside; the outline blends 128 of red over it once on
    // an edge and twice on a corner; the alpha byte keeps the pixel's 0.
    EXPECT_EQ(straight->GetPixel(2, 2).GetValue(), 0x40404000u);
    EXPECT_EQ(straight->GetPixel(2, 1).GetValue(), 0x9F202000u);
    EXPECT_EQ(straight->GetPixel(1, 1).GetValue(), 0xCF101000u);
    EXPECT_EQ(straight->GetPixel(0, 0).GetValue(), 0u);
    EXPECT_EQ(straight->GetPixel(5, 4).GetValue(), 0u);
    // Corners beyond the map are clamped.
    GFXPixelMap* clamped = draw(5, 4, 300, 300);
    EXPECT_EQ(Drawn(clamped), (std::set<std::pair<int, int>>{{5, 4}, {6, 4}, {5, 5}, {6, 5}}));
}

TEST_F(GFXPixelMapTest, SolidFillsBlendEachPixelAsWritePixelDoes)
{
    // Over varied pixels, in every blend mode (4: none) and alpha, a filled
    // rectangle equals WritePixel of the fill colour on each covered pixel.
    const u8 alphas[] = {0, 1, 128, 254, 255};
    for (u8 mode = 0; mode <= 4; ++mode)
        for (u8 alpha : alphas)
        {
            GFXPixelMap* filled = MakeMap(9, 5);
            GFXPixelMap* byPixel = MakeMap(9, 5);
            u32 seed = 99;
            for (u16 y = 0; y < 5; ++y)
                for (u16 x = 0; x < 9; ++x)
                {
                    seed = seed * 1664525u + 1013904223u;
                    filled->SetPixel(x, y, GFXColor(seed));
                    byPixel->SetPixel(x, y, GFXColor(seed));
                }
            const GFXColor fill = GFXColor::FromBytes(200, 30, 120, alpha);
            filled->SetBlendMode(mode);
            filled->SetPenMode(GFXPixelMap::kPenModeNone);
            filled->SetFillMode(GFXPixelMap::kFillModeSolid);
            filled->SetFillColor(fill);
            filled->DrawRectangle(7, 3, 1, 1);
            byPixel->SetBlendMode(mode);
            for (u32 y = 1; y <= 3; ++y)
                for (u32 x = 1; x <= 7; ++x)
                    byPixel->WritePixel(x + y * 9, GFXPixelMap::ToMapOrder(fill));
            EXPECT_EQ(Values(filled), Values(byPixel)) << "mode " << (int)mode << " alpha " << (int)alpha;
        }
}

// ---------------------------------------------------------------------------
// Brushes

TEST_F(GFXPixelMapTest, BrushOriginIsClampedToTheBrush)
{
    GFXPixelMap* m = MakeMap(4, 4);
    const String name("pen");
    ASSERT_NE(m->CreateEmptyBrush(name, 16, 8), nullptr);
    m->SetBrushOrigin(name, 100, 100);
    EXPECT_EQ(m->GetBrush(name)->iOriginX, 15);
    EXPECT_EQ(m->GetBrush(name)->iOriginY, 7);
    m->SetBrushOrigin(name, 3, 2);
    EXPECT_EQ(m->GetBrush(name)->iOriginX, 3);
    EXPECT_EQ(m->GetBrush(name)->iOriginY, 2);
    m->SetBrushOrigin(String("other"), 1, 1); // not in the table: nothing
    EXPECT_EQ(m->GetBrush(String("other")), nullptr);
    // A new brush starts cleared, at origin 0.
    const GFXPixelMap::Brush* b = m->CreateEmptyBrush(name, 2, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->iOriginX + b->iOriginY, 0);
    EXPECT_EQ(b->aPixels.GetCount(), 6u);
    for (const GFXColor& c : b->aPixels)
        EXPECT_EQ(c.GetValue(), 0u);
    m->DestroyBrush(name);
    EXPECT_EQ(m->GetBrush(name), nullptr);
}

// A 3 x 2 map painted 1 ... 6 (map order values), copied into brush "b".
GFXPixelMap* PaintedBrushMap(GFXPixelMap* m)
{
    for (u16 y = 0; y < 2; ++y)
        for (u16 x = 0; x < 3; ++x)
            m->SetPixel(x, y, GFXColor::FromBytes((u8)(1 + x + 3 * y), 0, 0, 255));
    EXPECT_TRUE(m->CreateBrushFromRectangle(String("b"), 2, 1, 0, 0));
    return m;
}

TEST_F(GFXPixelMapTest, BrushPointsPlaceTheOriginAndClipAtTheEdges)
{
    GFXPixelMap* source = PaintedBrushMap(MakeMap(3, 2));
    const GFXPixelMap::Brush* brush = source->GetBrush(String("b"));
    ASSERT_NE(brush, nullptr);
    ASSERT_EQ(brush->iWidth, 3);
    ASSERT_EQ(brush->iHeight, 2);

    // The red byte of each map pixel, 0 where nothing landed.
    struct Row
    {
        u16 x, y, ox, oy;
        std::vector<int> reds; // 5 x 4 map, row by row
    };
    const Row rows[] = {
        {1, 1, 0, 0, {0, 0, 0, 0, 0, /**/ 0, 1, 2, 3, 0, /**/ 0, 4, 5, 6, 0, /**/ 0, 0, 0, 0, 0}},
        // Origin (2, 1) on (1, 1): the brush spans (-1, 0) to (1, 1).
        {1, 1, 2, 1, {2, 3, 0, 0, 0, /**/ 5, 6, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0}},
        // Origin (2, 1) on (0, 0): only the brush's last pixel lands.
        {0, 0, 2, 1, {6, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0}},
        // Cut by the right and bottom edges.
        {4, 3, 0, 0, {0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 1}},
        // Wholly beyond them: the last column and row still get a pixel.
        {40, 30, 0, 0, {0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 1}},
    };
    int index = 0;
    for (const Row& r : rows)
    {
        GFXPixelMap* m = MakeMap(5, 4);
        m->SetBlendMode(GFXPixelMap::kBlendModeReplace);
        GFXPixelMap::Brush copy = *brush;
        copy.iOriginX = r.ox;
        copy.iOriginY = r.oy;
        m->DrawPoint_BrushFast(r.x, r.y, copy);
        std::vector<int> reds;
        for (u16 y = 0; y < 4; ++y)
            for (u16 x = 0; x < 5; ++x)
                reds.push_back(m->GetPixel(x, y).GetR());
        EXPECT_EQ(reds, r.reds) << "row " << index;
        ++index;
    }
}

TEST_F(GFXPixelMapTest, BrushPenLinesAndTiledFills)
{
    GFXPixelMap* m = PaintedBrushMap(MakeMap(6, 4));
    m->Unlock();
    ASSERT_TRUE(m->Resize(6, 4));
    ASSERT_TRUE(m->Lock());
    m->SetBlendMode(GFXPixelMap::kBlendModeReplace);

    // Tiled fill from the brush's origin (1, 0): pixel (x, y) takes brush
    // pixel ((x + 1) mod 3, y mod 2), times the fill colour.
    m->SetBrushOrigin(String("b"), 1, 0);
    m->SetPenMode(GFXPixelMap::kPenModeNone);
    m->SetFillMode(GFXPixelMap::kFillModeBrush);
    m->SetFillBrush(String("b"));
    m->DrawRectangle(0, 0, 5, 3);
    for (u16 y = 0; y < 4; ++y)
        for (u16 x = 0; x < 6; ++x)
            EXPECT_EQ(m->GetPixel(x, y).GetR(), 1 + (x + 1) % 3 + 3 * (y % 2)) << x << "," << y;

    // Brush lines stamp the brush at every point of the line.
    m->SetBrushOrigin(String("b"), 0, 0);
    m->SetFillMode(GFXPixelMap::kFillModeNone);
    m->SetPenMode(GFXPixelMap::kPenModeBrush);
    m->SetPenBrush(String("b"));
    ASSERT_TRUE(m->Resize(6, 4));
    ASSERT_TRUE(m->Lock());
    m->SetPenColor(GFXColor(0xFFFFFFFFu));
    m->DrawLine(0, 0, 3, 0); // stamps at x = 0 ... 3; later stamps cover earlier ones
    EXPECT_EQ(m->GetPixel(0, 0).GetR(), 1);
    EXPECT_EQ(m->GetPixel(3, 0).GetR(), 1);
    EXPECT_EQ(m->GetPixel(5, 1).GetR(), 6);
    // A pen that is not opaque white scales the brush: half of 6, truncated.
    m->SetPenColor(GFXColor(0x808080FFu));
    m->DrawPoint(0, 2);
    EXPECT_EQ(m->GetPixel(2, 3).GetR(), 3);
    EXPECT_EQ(m->GetPixel(2, 3).GetA(), 255);

    // Without a brush of the name, the brush modes draw nothing.
    m->SetPenBrush(String("missing"));
    m->SetPenColor(GFXColor(0xFFFFFFFFu));
    ASSERT_TRUE(m->Resize(6, 4));
    ASSERT_TRUE(m->Lock());
    m->DrawPoint(1, 1);
    m->DrawLine(0, 0, 5, 3);
    m->DrawRectangle(0, 0, 5, 3);
    EXPECT_TRUE(Drawn(m).empty());
}

TEST_F(GFXPixelMapTest, EmptyBrushesAreSkipped)
{
    GFXPixelMap* m = MakeMap(4, 4);
    const String name("none");
    ASSERT_NE(m->CreateEmptyBrush(name, 0, 0), nullptr);
    ASSERT_NE(m->CreateEmptyBrush(String("thin"), 3, 0), nullptr);
    m->SetBlendMode(GFXPixelMap::kBlendModeReplace);
    m->SetPenMode(GFXPixelMap::kPenModeBrush);
    m->SetFillMode(GFXPixelMap::kFillModeBrush);
    for (const char* brush : {"none", "thin"})
    {
        m->SetPenBrush(String(brush));
        m->SetFillBrush(String(brush));
        m->SetBrushOrigin(String(brush), 5, 5);
        m->DrawPoint(1, 1);
        m->DrawLine(0, 0, 3, 3);
        m->DrawRectangle(0, 0, 3, 3);
    }
    EXPECT_TRUE(Drawn(m).empty());
}

TEST_F(GFXPixelMapTest, BrushFromRectangleNeedsANameAndPixels)
{
    GFXPixelMap* empty = nullptr;
    ASSERT_TRUE(GFXPixelMap::Create(empty));
    maps.push_back(empty);
    EXPECT_FALSE(empty->CreateBrushFromRectangle(String("b"), 0, 0, 1, 1));
    GFXPixelMap* m = MakeMap(4, 3);
    EXPECT_FALSE(m->CreateBrushFromRectangle(String(), 0, 0, 1, 1));
    m->SetPixel(3, 2, GFXColor(kRed));
    // Clamped to the map: the corner pixel alone.
    ASSERT_TRUE(m->CreateBrushFromRectangle(String("c"), 300, 300, 3, 2));
    const GFXPixelMap::Brush* b = m->GetBrush(String("c"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->iWidth, 1);
    EXPECT_EQ(b->iHeight, 1);
    EXPECT_EQ(b->aPixels[0].GetValue(), GFXPixelMap::ToMapOrder(GFXColor(kRed)).GetValue());
}

// ---------------------------------------------------------------------------
// Brush images from texture files

TEST_F(GFXPixelMapTest, BrushFromTextureDecodesTheFirstFileFound)
{
    MakeFolder("Resources/Textures");
    const std::string folder = dir.Path() + "/Resources/Textures/";
    // 2 x 1, R, G, B, A.
    const u8 texels[8] = {200, 10, 20, 255, 10, 200, 30, 128};
    ASSERT_TRUE(ImageUtils::WriteTGA(String((folder + "stamp.tga").c_str()), 2, 1, 4, texels, false, false));
    GFXPixelMap* m = MakeMap(4, 4);
    ASSERT_TRUE(m->CreateBrushFromTexture(String("s"), String("stamp")));
    const GFXPixelMap::Brush* b = m->GetBrush(String("s"));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->iWidth, 2);
    ASSERT_EQ(b->iHeight, 1);
    const unsigned char* bytes = (const unsigned char*)b->aPixels.GetData();
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), std::vector<unsigned char>(texels, texels + 8));

    // A 3-byte image gets opaque alpha. The folder part of the name goes
    // before the resources folder.
    MakeFolder("sub/Resources/Textures");
    const u8 rgb[3] = {1, 2, 3};
    ASSERT_TRUE(ImageUtils::WriteTGA(String((dir.Path() + "/sub/Resources/Textures/dot.tga").c_str()), 1, 1, 3, rgb,
                                     false, false));
    ASSERT_TRUE(m->CreateBrushFromTexture(String("d"), String("sub/dot")));
    EXPECT_EQ(m->GetBrush(String("d"))->aPixels[0].GetValue(),
              GFXPixelMap::ToMapOrder(GFXColor::FromBytes(1, 2, 3, 255)).GetValue());
}

TEST_F(GFXPixelMapTest, BrushFromTextureRefusesBadNamesAndFiles)
{
    MakeFolder("Resources/Textures");
    const std::string folder = dir.Path() + "/Resources/Textures/";
    const u8 texel[4] = {1, 2, 3, 4};
    ASSERT_TRUE(ImageUtils::WriteTGA(String((folder + "ok.tga").c_str()), 1, 1, 4, texel, false, false));
    GFXPixelMap* m = MakeMap(4, 4);

    for (const char* name : {"../Resources/Textures/ok", "/etc/passwd", "a/../../ok", ""})
    {
        EXPECT_FALSE(m->CreateBrushFromTexture(String("x"), String(name))) << name;
        EXPECT_EQ(m->GetBrush(String("x")), nullptr) << name;
    }
    // An empty name is the whole file part: the file named ".tga".
    ASSERT_TRUE(ImageUtils::WriteTGA(String((folder + ".tga").c_str()), 1, 1, 4, texel, false, false));
    EXPECT_TRUE(m->CreateBrushFromTexture(String("e"), String("")));
    EXPECT_NE(m->GetBrush(String("e")), nullptr);
    EXPECT_FALSE(m->CreateBrushFromTexture(String("x"), String("missing")));

    // Broken image files: a cut TGA, a TGA claiming a huge size, junk as JPEG.
    std::string tga;
    ASSERT_TRUE(QovTest::ReadFile(folder + "ok.tga", tga));
    ASSERT_TRUE(QovTest::WriteFile(folder + "cut.tga", tga.substr(0, tga.size() - 2)));
    std::string huge = tga;
    huge[12] = huge[13] = huge[14] = huge[15] = (char)0xFF;
    ASSERT_TRUE(QovTest::WriteFile(folder + "huge.tga", huge));
    ASSERT_TRUE(QovTest::WriteFile(folder + "junk.jpg", std::string("\xFF\xD8\xFF\xE0") + " not a picture"));
    for (const char* name : {"cut", "huge", "junk"})
    {
        EXPECT_FALSE(m->CreateBrushFromTexture(String("x"), String(name))) << name;
        EXPECT_EQ(m->GetBrush(String("x")), nullptr) << name;
    }

    // In player mode a DDZ file wins and is refused with a warning.
    ASSERT_TRUE(QovTest::WriteFile(folder + "ok.ddz", "DDZ"));
    warnings.clear();
    EXPECT_FALSE(m->CreateBrushFromTexture(String("x"), String("ok")));
    bool warned = false;
    for (const std::string& w : warnings)
        warned = warned || w.find("unhandled compression type") != std::string::npos;
    EXPECT_TRUE(warned);
    // The editor tries TGA first.
    owner.bEditor = true;
    EXPECT_TRUE(m->CreateBrushFromTexture(String("x"), String("ok")));
}

// Brush files whose headers claim pictures of 16384 x 16384 (up to 1 GiB of
// brush bytes) in files of a hundred bytes are refused before the picture
// is allocated: the process's peak memory does not grow by it. A small DDS
// whose data is whole still makes its brush.
TEST_F(GFXPixelMapTest, BrushFilesCostWhatTheirFilesHold)
{
    MakeFolder("Resources/Textures");
    const std::string folder = dir.Path() + "/Resources/Textures/";
    auto dds = [](u32 side, u32 flags, u32 bits, const char* fourcc, const std::string& data) {
        std::string f(128, '\0');
        std::memcpy(&f[0], "DDS ", 4);
        auto put = [&](u32 at, u32 v) { std::memcpy(&f[4 + at], &v, 4); };
        put(0, 124);
        put(8, side);
        put(12, side);
        put(24, 1);
        put(76, flags);
        put(84, bits);
        std::memcpy(&f[4 + 80], fourcc, 4);
        return f + data;
    };
    ASSERT_TRUE(QovTest::WriteFile(folder + "argb.dds", dds(16384, 0x41, 32, "\0\0\0\0", "")));
    ASSERT_TRUE(QovTest::WriteFile(folder + "dxt.dds", dds(16384, 0x4, 0, "DXT5", "")));
    std::string pvr(52 + 76, '\0');
    const u32 pvrFields[] = {52, 16384, 16384, 0, 13, 76, 4, 0, 0, 0, 0xFF};
    std::memcpy(&pvr[0], pvrFields, sizeof(pvrFields));
    std::memcpy(&pvr[44], "PVR!", 4);
    ASSERT_TRUE(QovTest::WriteFile(folder + "pvrtc.pvr", pvr));
    for (const u8 type : {2, 10})
    {
        std::string tga(18 + 64, '\0');
        tga[2] = (char)type;
        tga[12] = tga[14] = 0;
        tga[13] = tga[15] = 0x40; // 16384
        tga[16] = 32;
        ASSERT_TRUE(QovTest::WriteFile(folder + (type == 2 ? "raw.tga" : "rle.tga"), tga));
    }
    GFXPixelMap* m = MakeMap(4, 4);
    const long before = PeakResidentKiB();
    for (const char* name : {"argb", "dxt", "pvrtc", "raw", "rle"})
    {
        EXPECT_FALSE(m->CreateBrushFromTexture(String("x"), String(name))) << name;
        EXPECT_EQ(m->GetBrush(String("x")), nullptr) << name;
    }
    EXPECT_LT(PeakResidentKiB() - before, 64L * 1024);

    // 8 x 8 DXT1 of 32 bytes: a whole picture.
    ASSERT_TRUE(QovTest::WriteFile(folder + "whole.dds", dds(8, 0x4, 0, "DXT1", std::string(32, '\0'))));
    ASSERT_TRUE(m->CreateBrushFromTexture(String("w"), String("whole")));
    EXPECT_EQ(m->GetBrush(String("w"))->iWidth, 8);

    // A JPEG of a few hundred bytes claiming 4096 x 4096 (a bit for each
    // 8 x 8 block is 32 KiB) is refused; claiming 64 x 64 it makes its brush.
    const struct
    {
        u32 side;
        bool made;
    } jpegs[] = {{64, true}, {4096, false}};
    for (const auto& row : jpegs)
    {
        const std::vector<unsigned char> jpeg = QovTest::JPEGClaimingSides(row.side, row.side);
        ASSERT_FALSE(jpeg.empty());
        ASSERT_LT(jpeg.size(), 2048u);
        const std::string name = "claim" + std::to_string(row.side);
        ASSERT_TRUE(QovTest::WriteFile(folder + name + ".jpg", std::string(jpeg.begin(), jpeg.end())));
        EXPECT_EQ(m->CreateBrushFromTexture(String(name.c_str()), String(name.c_str())), row.made) << row.side;
        const GFXPixelMap::Brush* b = m->GetBrush(String(name.c_str()));
        EXPECT_EQ(b ? (u32)b->iWidth : 0u, row.made ? row.side : 0u) << row.side;
    }
    // An arithmetic-coded frame has no such floor: a uniform 1024 x 1024
    // picture in a few hundred bytes (a bit a block would be 2 KiB) is whole.
    const std::vector<unsigned char> arith = QovTest::ArithmeticGreyJPEG(1024, 1024);
    ASSERT_FALSE(arith.empty());
    ASSERT_LT(arith.size(), 1024u);
    ASSERT_TRUE(QovTest::WriteFile(folder + "arith.jpg", std::string(arith.begin(), arith.end())));
    ASSERT_TRUE(m->CreateBrushFromTexture(String("arith"), String("arith")));
    EXPECT_EQ(m->GetBrush(String("arith"))->iWidth, 1024);
}

// ---------------------------------------------------------------------------
// The file

TEST_F(GFXPixelMapTest, FileStoresTheSizeAndWord)
{
    MakeFolder("Resources/PixelMaps");
    GFXPixelMap* m = MakeMap(12, 7, false);
    m->SetName(String("Screen"));
    m->SetStoredWord(0xCAFE0001u);
    ASSERT_TRUE(m->Save());

    GFXPixelMap* back = nullptr;
    ASSERT_TRUE(GFXPixelMap::Create(back));
    maps.push_back(back);
    back->SetName(String("Screen"));
    ASSERT_TRUE(back->Load());
    EXPECT_EQ(back->GetWidth(), 12);
    EXPECT_EQ(back->GetHeight(), 7);
    EXPECT_EQ(back->GetStoredWord(), 0xCAFE0001u);
    EXPECT_EQ(Values(back), std::vector<u32>(84, 0u));
    EXPECT_TRUE(back->IsDirty());
    EXPECT_TRUE(back->Lock());
    back->Unlock();
    ASSERT_TRUE(back->Reload());
    EXPECT_EQ(back->GetTexture()->GetWidth(), 12);
    EXPECT_TRUE(back->Lock());
    back->Unlock();

    // A body cut short is refused and leaves the map as it was.
    const std::string path = m->GetSavePath().CStr();
    std::string bytes;
    ASSERT_TRUE(QovTest::ReadFile(path, bytes));
    ASSERT_TRUE(QovTest::WriteFile(path, bytes.substr(0, bytes.size() - 3)));
    EXPECT_FALSE(back->Load());
    EXPECT_EQ(back->GetWidth(), 12);
    back->SetName(String("Missing"));
    EXPECT_FALSE(back->Load());

    // A save whose bytes do not reach the file (a full device: the writes
    // fill the stdio buffer, its flush at close fails) is not a save.
    m->SetName(String("Full"));
    ASSERT_EQ(symlink("/dev/full", m->GetSavePath().CStr()), 0);
    EXPECT_FALSE(m->Save());
}

// ---------------------------------------------------------------------------
// Upload and display

class GFXPixelMapDisplayTest : public GFXPixelMapTest
{
protected:
    // The map drawn over the whole target through the 2D path (colour 128
    // shows the texel as it is).
    void SetUp() override
    {
        GFXPixelMapTest::SetUp();
        ASSERT_TRUE(device->BeginScene(false));
    }
    void TearDown() override
    {
        device->EndScene();
        GFXPixelMapTest::TearDown();
    }
    void Show(const GFXPixelMap* m)
    {
        device->Clear(true, true, false, kBlack);
        ASSERT_TRUE(device->Draw2DBegin(false));
        ASSERT_TRUE(device->Draw2DRectangle(Vector2(-1, -1), Vector2(1, 1), 0.0f, true, 0x808080FFu, 0,
                                            m->GetTexture(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1, 0));
        device->Draw2DEnd();
    }
};

TEST_F(GFXPixelMapDisplayTest, UnlockUploadsTheWholeMapOfANonPowerOfTwoSize)
{
    // 12 x 6: left half one colour, right half another.
    GFXPixelMap* m = MakeMap(12, 6);
    ASSERT_FALSE(m->GetTexture()->IsPowerOfTwo());
    std::vector<GFXColor> first(72);
    for (u32 i = 0; i < 72; ++i)
        first[i] = GFXPixelMap::ToMapOrder(GFXColor(i % 12 < 6 ? 0x3C641EFFu : 0xC8641EFFu));
    m->SetPixels(first.data());
    m->Unlock();
    Show(m);
    EXPECT_TRUE(Near(Pixel(2, 16), RGB{60, 100, 30}, 1)) << Pixel(2, 16);
    EXPECT_TRUE(Near(Pixel(29, 16), RGB{200, 100, 30}, 1)) << Pixel(29, 16);

    // Pixels changed without growing the dirty rectangle are not uploaded...
    ASSERT_TRUE(m->Lock());
    m->SetBlendMode(GFXPixelMap::kBlendModeReplace);
    for (u32 i = 0; i < 72; ++i)
        m->WritePixel(i, GFXPixelMap::ToMapOrder(GFXColor(0x20A050FFu)));
    m->Unlock();
    Show(m);
    EXPECT_TRUE(Near(Pixel(29, 16), RGB{200, 100, 30}, 1)) << Pixel(29, 16);
    // ... until one pixel dirties the map: then all of it goes up.
    ASSERT_TRUE(m->Lock());
    m->SetPixel(0, 0, GFXColor(0x20A050FFu));
    m->Unlock();
    Show(m);
    EXPECT_TRUE(Near(Pixel(2, 16), RGB{32, 160, 80}, 1)) << Pixel(2, 16);
    EXPECT_TRUE(Near(Pixel(29, 16), RGB{32, 160, 80}, 1)) << Pixel(29, 16);
    EXPECT_TRUE(Near(Pixel(16, 2), RGB{32, 160, 80}, 1)) << Pixel(16, 2);
    EXPECT_TRUE(Near(Pixel(16, 29), RGB{32, 160, 80}, 1)) << Pixel(16, 29);
}

} // namespace
