// 2D text drawn headlessly against an independent composition: a font
// texture drawn cell by cell by ImageMagick from DejaVu Sans, its widths
// measured by ImageMagick, and labels composed by Pillow from those cells
// and widths (FontFixtures/make-fixtures.py). Then the layout's rules:
// vertical centring, justification, the top crop, right to left with
// numbers, the cursor, the glyph budget, and what makes a call fail.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/ImageUtils.h"
#include "Support/GLDeviceFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

using QovTest::RGB;

const std::string kFixtures = QOV_SOURCE_DIR "/tests/EngineCore/LowLevel/Graphics/FontFixtures/";
const u32 kWhiteAsIs = 0x808080FFu;

// A TGA fixture decoded by the engine's reader: RGB, bottom row first.
bool ReadTGA(const std::string& name, u32& width, u32& height, std::vector<RGB>& out)
{
    std::ifstream in(kFixtures + name, std::ios::binary);
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    u32 bpp = 0;
    if (bytes.empty() || !ImageUtils::ReadHeaderInfosTGA(bytes.data(), (u32)bytes.size(), width, height, bpp) ||
        bpp != 3)
        return false;
    std::vector<u8> pixels((size_t)width * height * 3);
    if (!ImageUtils::DecompressTGA(bytes.data(), (u32)bytes.size(), width, height, pixels.data()))
        return false;
    out.clear();
    for (size_t i = 0; i < pixels.size(); i += 3)
        out.push_back({pixels[i], pixels[i + 1], pixels[i + 2]});
    return true;
}

class GFXDeviceText : public QovTest::GLDeviceFixture
{
protected:
    GFXDeviceText()
    {
        targetWidth = 240;
        targetHeight = 60;
    }
    void SetUp() override
    {
        GLDeviceFixture::SetUp();
        ASSERT_TRUE(device->BeginScene(false));
        device->Clear(true, true, false, 0x000000FFu);

        // The atlas: white texels whose alpha is the drawn coverage.
        u32 w = 0, h = 0;
        std::vector<RGB> atlas;
        ASSERT_TRUE(ReadTGA("atlas.tga", w, h, atlas));
        ASSERT_EQ(w, 240u);
        std::vector<u8> rgba;
        for (const RGB& p : atlas)
            rgba.insert(rgba.end(), {255, 255, 255, p.r});
        ASSERT_TRUE(GFXTexture::CreateEmpty(texture));
        ASSERT_TRUE(texture->CreateFromMemory(GFXTexture::kFormatR8G8B8A8, GFXTexture::kUsageStatic, (u16)w, (u16)h,
                                              rgba.data(), 1, false, 0));
        ASSERT_TRUE(GFXFont::Create(GFXFont::kFontTypeTexture, font));
        font->StaticFontSetTexture(texture);
        std::ifstream in(kFixtures + "widths.txt");
        u32 glyph = 0, width = 0;
        while (in >> glyph >> width)
            font->StaticFontSetGlyphWidth((u8)glyph, ((float)width + 0.5f) / 255.0f);
        ASSERT_EQ(font->GetGlyphWidth('W') % 17, 0);
        ASSERT_TRUE(device->Draw2DBegin(false));
    }
    void TearDown() override
    {
        device->Draw2DEnd();
        device->EndScene();
        if (font)
            font->Release();
        if (texture)
            texture->Release();
        GLDeviceFixture::TearDown();
    }

    // The whole screen as the box; top alignment unless told.
    bool Text(const char* text, u8 align, float height = 0.25f, u8 vertical = 1, bool rtl = false,
              u16 cursor = GFXFont::kNoCursor, float cropTop = 0.0f, const Vector2& p2 = Vector2(1, 1),
              GFXFont* with = nullptr, float lineSpacing = 0.0f)
    {
        return device->Draw2DText(Vector2(-1, -1), p2, 0.0f, text, false, rtl, with ? with : font, kWhiteAsIs, 0,
                                  height, align, vertical, false, 0.0f, lineSpacing, cursor, 0xFF0000FFu, 0, 0, 0.0f,
                                  0.0f, cropTop, 0.0f, false, false, nullptr);
    }
    u32 BatchSize() const
    {
        const GFXDevice::DynamicBufferSlot& s = device->GetDynamicBuffer(GFXDevice::kDynamicBuffer2DRendering);
        return s.iNextVertex - s.iFirstVertex;
    }
    // Rows (from the bottom) that hold a lit pixel.
    std::vector<bool> LitRows() const
    {
        const std::vector<RGB> all = ReadRGB();
        std::vector<bool> rows(targetHeight, false);
        for (unsigned y = 0; y < targetHeight; ++y)
            for (unsigned x = 0; x < targetWidth; ++x)
                if (all[y * targetWidth + x] != RGB{0, 0, 0})
                    rows[y] = true;
        return rows;
    }
    unsigned LastLitColumn(unsigned y0, unsigned y1) const
    {
        const std::vector<RGB> all = ReadRGB();
        unsigned last = 0;
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = 0; x < targetWidth; ++x)
                if (all[y * targetWidth + x] != RGB{0, 0, 0})
                    last = std::max(last, x + 1);
        return last;
    }
    void Clear() { device->Clear(true, true, false, 0x000000FFu); }

    GFXTexture* texture = nullptr;
    GFXFont* font = nullptr;
};

TEST_F(GFXDeviceText, LabelsMatchTheComposedPictures)
{
    std::ifstream in(kFixtures + "labels.txt");
    std::string line;
    u32 labels = 0;
    while (std::getline(in, line))
    {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string part; std::getline(s, part, '|');)
            f.push_back(part);
        ASSERT_EQ(f.size(), 7u);
        SCOPED_TRACE(f[0]);
        u32 w = 0, h = 0;
        std::vector<RGB> expected;
        ASSERT_TRUE(ReadTGA(f[0], w, h, expected));
        ASSERT_EQ(w, targetWidth);
        ASSERT_EQ(h, targetHeight);
        Clear();
        ASSERT_TRUE(Text(f[1].c_str(), (u8)std::atoi(f[5].c_str()), std::stof(f[4])));
        // One draw of six vertices a glyph, line breaks not drawn.
        const u32 lines = (u32)std::atoi(f[6].c_str());
        EXPECT_EQ(BatchSize(), 6u * ((u32)f[1].size() - (lines - 1)));
        const std::vector<RGB> actual = ReadRGB();
        int worst = 0;
        for (size_t i = 0; i < actual.size(); ++i)
            worst = std::max({worst, std::abs(actual[i].r - expected[i].r), std::abs(actual[i].g - expected[i].g),
                              std::abs(actual[i].b - expected[i].b)});
        EXPECT_LE(worst, 2);
        if (worst > 2)
            SavePicture("text-" + f[0]);
        ++labels;
    }
    EXPECT_EQ(labels, 3u);
}

TEST_F(GFXDeviceText, CentredBlockAndJustifiedLines)
{
    // Three lines of 15 pixels centred in 60: the block spans rows 7.5 to
    // 52.5 from the bottom.
    ASSERT_TRUE(Text("Ab\nCd\nEf", 1, 0.25f, 0));
    const std::vector<bool> rows = LitRows();
    for (unsigned y = 0; y < targetHeight; ++y)
    {
        if (y < 7 || y > 52)
        {
            EXPECT_FALSE(rows[y]) << y;
        }
    }
    EXPECT_TRUE(std::count(rows.begin() + 8, rows.begin() + 22, true) > 0);
    EXPECT_TRUE(std::count(rows.begin() + 38, rows.begin() + 52, true) > 0);

    // Justified: the wrapped first line reaches the right edge; the last
    // line keeps its natural width, as drawn left aligned.
    const char* text = "Sphinx of black quartz, judge my vow and pack my box";
    Clear();
    ASSERT_TRUE(Text(text, 1));
    const unsigned leftFirst = LastLitColumn(45, 60);
    const unsigned leftLast = LastLitColumn(30, 45);
    Clear();
    ASSERT_TRUE(Text(text, 3));
    EXPECT_GT(LastLitColumn(45, 60), leftFirst);
    EXPECT_GE(LastLitColumn(45, 60), 236u);
    EXPECT_EQ(LastLitColumn(30, 45), leftLast);
    // A line ended by a line feed keeps its width too.
    Clear();
    ASSERT_TRUE(Text("Sphinx\nof", 3));
    const unsigned feedJustified = LastLitColumn(45, 60);
    Clear();
    ASSERT_TRUE(Text("Sphinx\nof", 1));
    EXPECT_EQ(LastLitColumn(45, 60), feedJustified);
}

TEST_F(GFXDeviceText, TopCropShowsTheLowerHalf)
{
    // Glyphs as high as the box, the upper half cropped away.
    ASSERT_TRUE(Text("Hg", 1, 1.0f));
    const std::vector<RGB> whole = ReadRGB();
    Clear();
    ASSERT_TRUE(Text("Hg", 1, 1.0f, 1, false, GFXFont::kNoCursor, 0.5f));
    const std::vector<RGB> cropped = ReadRGB();
    for (unsigned y = 0; y < targetHeight; ++y)
        for (unsigned x = 0; x < targetWidth; ++x)
        {
            const RGB c = cropped[y * targetWidth + x], w = whole[y * targetWidth + x];
            if (y >= 30)
            {
                ASSERT_EQ(c, (RGB{0, 0, 0})) << x << ", " << y;
            }
            else
            {
                ASSERT_LE(std::abs(c.r - w.r), 1) << x << ", " << y;
            }
        }
    EXPECT_GT(std::count_if(whole.begin() + 30 * targetWidth, whole.end(), [](const RGB& c) { return c.r > 0; }),
              0);
}

TEST_F(GFXDeviceText, RightToLeftKeepsNumbersReadable)
{
    ASSERT_TRUE(Text("ab 12", 1, 0.25f, 1, true));
    const std::vector<RGB> reversed = ReadRGB();
    Clear();
    ASSERT_TRUE(Text("12 ba", 1));
    EXPECT_EQ(ReadRGB(), reversed);
}

TEST_F(GFXDeviceText, CursorBars)
{
    // An empty text right aligned: the bar at the box's right edge, in red.
    const float edge = 180.5f / 120.0f - 1.0f;
    ASSERT_TRUE(Text("", 2, 0.25f, 1, false, 0, 0.0f, Vector2(edge, 1)));
    const std::vector<RGB> all = ReadRGB();
    unsigned lit = 0;
    for (unsigned y = 0; y < targetHeight; ++y)
        for (unsigned x = 0; x < targetWidth; ++x)
            if (all[y * targetWidth + x] != RGB{0, 0, 0})
            {
                ++lit;
                EXPECT_EQ(x, 180u);
                EXPECT_EQ(all[y * targetWidth + x], (RGB{255, 0, 0}));
            }
    EXPECT_GE(lit, 14u);

    // After the second glyph: at the pen, from the line's bottom up.
    Clear();
    ASSERT_TRUE(Text("Hi", 1, 0.25f, 1, false, 2));
    const unsigned x = (font->GetGlyphWidth('H') + font->GetGlyphWidth('i')) / 17;
    // The bar lies on a pixel boundary: either neighbour may show it.
    EXPECT_TRUE(Pixel(x, 50) == (RGB{255, 0, 0}) || Pixel(x - 1, 50) == (RGB{255, 0, 0}));
    EXPECT_EQ(Pixel(x, 20), (RGB{0, 0, 0}));

    // A carriage return is a position of the cursor that draws nothing: the
    // cursor before it (position 1 of "H\ri") stays at the right edge of the
    // "H", not at the left edge of the "i", half a cell (7.5 pixels) of
    // letter spacing further on.
    Clear();
    ASSERT_TRUE(device->Draw2DText(Vector2(-1, -1), Vector2(1, 1), 0.0f, "H\ri", false, false, font, kWhiteAsIs, 0,
                                   0.25f, 1, 1, false, 0.5f, 0.0f, 1, 0xFF0000FFu, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, false,
                                   false, nullptr));
    const unsigned h = font->GetGlyphWidth('H') / 17;
    EXPECT_TRUE(Pixel(h, 50) == (RGB{255, 0, 0}) || Pixel(h - 1, 50) == (RGB{255, 0, 0}));
    for (unsigned i = h + 6; i <= h + 9; ++i)
        EXPECT_NE(Pixel(i, 50), (RGB{255, 0, 0})) << i;
}

// In a digits font glyph 0 is the digit zero: it is drawn like any other
// digit, and only the zeros that the line breaking writes end a line.
TEST_F(GFXDeviceText, DigitsFontsDrawTheirZeros)
{
    GFXFont* digits = nullptr;
    ASSERT_TRUE(GFXFont::Create(GFXFont::kFontTypeDigits, digits));
    digits->StaticFontSetTexture(texture);
    // Cells 1 wide and 0.25 high on a 240 x 60 screen: the full width holds
    // 16 cells; a box 0.375 wide holds 3, so "12 34" breaks at its blank.
    const struct
    {
        const char* text;
        float right;
        u32 glyphs;
    } rows[] = {{"0", 1.0f, 1}, {"100", 1.0f, 3}, {"2050", 1.0f, 4}, {"12 34", -0.625f, 4}, {"10 05", -0.625f, 4}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.text);
        Clear();
        ASSERT_TRUE(Text(r.text, 1, 0.25f, 1, false, GFXFont::kNoCursor, 0.0f, Vector2(r.right, 1), digits));
        EXPECT_EQ(BatchSize(), 6u * r.glyphs);
    }
    // The broken text shows on two lines: rows lit in the top band (45-60)
    // and in the one below it (30-45), none lower.
    const std::vector<bool> lit = LitRows();
    EXPECT_GT(std::count(lit.begin() + 45, lit.end(), true), 0);
    EXPECT_GT(std::count(lit.begin() + 30, lit.begin() + 45, true), 0);
    EXPECT_EQ(std::count(lit.begin(), lit.begin() + 30, true), 0);
    digits->Release();
}

TEST_F(GFXDeviceText, GlyphBudgetAndFailures)
{
    // A hundred lines of nine glyphs: more than the buffer's 682 glyphs.
    std::string many;
    for (u32 i = 0; i < 100; ++i)
        many += "iiiiiiiii\n";
    ASSERT_TRUE(Text(many.c_str(), 1, 0.01f));
    EXPECT_EQ(BatchSize(), 682u * 6u);

    EXPECT_TRUE(Text(nullptr, 1));
    GFXFont* bare = nullptr;
    ASSERT_TRUE(GFXFont::Create(GFXFont::kFontTypeTexture, bare));
    EXPECT_FALSE(Text("x", 1, 0.25f, 1, false, GFXFont::kNoCursor, 0.0f, Vector2(1, 1), bare));
    // Without a font the default one draws, when there is one.
    EXPECT_FALSE(device->Draw2DText(Vector2(-1, -1), Vector2(1, 1), 0.0f, "x", false, false, nullptr, kWhiteAsIs, 0,
                                    0.25f, 1, 1, false, 0.0f, 0.0f, GFXFont::kNoCursor, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f,
                                    false, false, nullptr));
    ASSERT_TRUE(device->SetDefaultFont(font));
    Clear();
    EXPECT_TRUE(device->Draw2DText(Vector2(-1, -1), Vector2(1, 1), 0.0f, "x", false, false, nullptr, kWhiteAsIs, 0,
                                   0.25f, 1, 1, false, 0.0f, 0.0f, GFXFont::kNoCursor, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f,
                                   false, false, nullptr));
    EXPECT_EQ(BatchSize(), 6u);
    device->SetDefaultFont(nullptr);
    bare->Release();
}

} // namespace
