// Fonts: code pages against Python's codecs, text to glyphs (UTF-8 with
// invalid and cut sequences, bytes, digits fonts, the cursor), Arabic
// shaping, right to left, widths and line breaks; font files saved and read
// back, hand-made version 1 files, and bad files refused with the font kept.
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "Support/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Halvane::EngineCore;

namespace {

// Joined from adjacent literals, so QOV_SOURCE_DIR has to be defined as a string literal.
const char* const kFixtures = QOV_SOURCE_DIR "/tests/EngineCore/LowLevel/Graphics/FontFixtures/";

// Fonts made through NewFont() belong to the fixture, and a test must not release them itself.
// Files written by WriteFontFile() are found again by a font of the same name.
class GFXFontTest : public QovTest::KernelFixture
{
protected:
    void TearDown() override
    {
        // Runs even when a fatal assertion ended the test early, and before the base fixture takes
        // down what it set up.
        for (GFXFont* f : held)
            f->Release();
        KernelFixture::TearDown();
    }
    // The name decides which file Save() and Load() use, so two fonts given one name can write and
    // read the same file.
    GFXFont* NewFont(u8 type, u8 codePage = 0, const char* name = "font")
    {
        GFXFont* f = nullptr;
        EXPECT_TRUE(GFXFont::Create(type, f));
        f->StaticFontSetCodePage(codePage);
        f->SetName(String(name));
        held.push_back(f);
        return f;
    }
    // Writes the header, the mark and a version byte, and leaves the rest to body, which can stop
    // anywhere to make a damaged file. A failed ASSERT here returns from the helper only, not from
    // the test that called it.
    void WriteFontFile(const char* name, u8 version, const std::function<void(File&)>& body)
    {
        MakeFolder("Resources/Fonts");
        File f;
        ASSERT_TRUE(f.OpenForSave((home + "Resources/Fonts/" + name + ".fnt").c_str()));
        f << String("NcX") << version;
        body(f);
        // Closed before the caller loads the font, so that the whole file is there to be read.
        ASSERT_TRUE(f.Close());
    }
    // One reference for each font, given back in TearDown().
    std::vector<GFXFont*> held;
};

// Converts a text and checks what holds for every conversion: success, at most one glyph for each
// byte, and a zero after the last glyph. A cursor, if given, goes in as a byte offset and comes
// back as a glyph position.
std::vector<u8> Glyphs(const GFXFont* font, const std::string& text, bool utf8, u16* cursor = nullptr)
{
    // One byte more than the text for the closing zero. The filler is not zero, so the check of
    // out[count] proves that the font wrote the terminator.
    std::vector<u8> out(text.size() + 1, 0xEE);
    u32 count = 0;
    u16 c = cursor ? *cursor : GFXFont::kNoCursor;
    EXPECT_TRUE(font->ConvertTextToGlyphList(out.data(), count, text.data(), (u32)text.size(), c, utf8));
    EXPECT_LE(count, text.size());
    EXPECT_EQ(out[count], 0);
    if (cursor)
        *cursor = c;
    // Cuts off the terminator and the unused filler, so that callers can compare whole vectors.
    out.resize(count);
    return out;
}

// ---------------------------------------------------------------------------
// Code pages

TEST_F(GFXFontTest, CodePagesAgreeWithPythonCodecs)
{
    std::ifstream in(std::string(kFixtures) + "codepages.txt");
    ASSERT_TRUE(in.good());
    std::map<u32, std::vector<u32>> codec;
    u32 page = 0, glyph = 0, code = 0;
    // Codes are appended in the order read and the glyph column is not compared, so the file has
    // to list each page's glyphs from 0 to 255 in sequence.
    while (in >> page >> glyph >> code)
        codec[page].push_back(code);
    ASSERT_EQ(codec.size(), 7u);
    for (const auto& entry : codec)
    {
        SCOPED_TRACE(entry.first);
        // Guards the indexing by g below; a page with missing rows stops the test here.
        ASSERT_EQ(entry.second.size(), 256u);
        GFXFont* font = NewFont(GFXFont::kFontTypeTexture, (u8)entry.first);
        for (u32 g = 0; g < 256; ++g)
        {
            SCOPED_TRACE(g);
            const u32 mine = font->StaticFontSetCharCodeFromGlyphIndex((u8)g);
            const u32 theirs = entry.second[g];
            // The positions the font empties: control characters of the ISO
            // pages, and the cells codecs leave undecoded; the Arabic page
            // fills C1 and its unassigned cells with presentation forms.
            const bool control = g == 0 || (entry.first != 0 && entry.first != 15 && (g < 32 || (g >= 127 && g < 160)));
            // Asked before the control test, because cells 128 to 159 of page 6 would count as
            // controls there. Glyph 130, for one, holds the presentation form U+FE91. Cells 160
            // and 253 to 255 are left to the branches below.
            if (entry.first == 6 && ((g >= 128 && g < 160) || (theirs == 0 && g > 160 && g < 253)))
                EXPECT_TRUE(mine >= 0xFE70 && mine <= 0xFEFF) << std::hex << mine;
            else if (control || theirs == 0)
                EXPECT_EQ(mine, 0u);
            else
                EXPECT_EQ(mine, theirs);
            // Every code above 255 comes back to its lowest glyph.
            if (mine > 255)
            {
                // Several cells may hold one code, so the glyph that comes back can be lower than
                // g, but it has to stand for the same code.
                const u8 back = font->StaticFontGetGlyphIndexFromCharCode(mine);
                EXPECT_EQ(font->StaticFontSetCharCodeFromGlyphIndex(back), mine);
                EXPECT_LE(back, g);
            }
        }
    }
    // On page 3 even glyph 65 has no code: the answer is 0, not the ASCII letter.
    EXPECT_EQ(NewFont(GFXFont::kFontTypeTexture, 3)->StaticFontSetCharCodeFromGlyphIndex(65), 0u);
}

TEST_F(GFXFontTest, TextBecomesGlyphs)
{
    struct Row
    {
        const char* name;
        u8 type, codePage;
        std::string text;
        bool utf8;
        std::vector<u8> glyphs;
    };
    // Zhe is the bytes D0 96: 0x10 << 6 | 0x16 = U+0416, which page 5 keeps in cell 182. Codes up
    // to 255 stay their own number on any page, hence 233 on the Cyrillic one. In the digits font
    // 10 to 14 are minus, plus, point, slash and percent, 15 is the blank, and a line feed keeps
    // its value 10.
    const Row rows[] = {
        {"Cyrillic Zhe on code page 5", 1, 5, "\xD0\x96", true, {182}},
        {"Latin-1 is its own glyph", 1, 5, "\xC3\xA9", true, {233}},
        {"euro sign on ANSI", 1, 0, "A\xE2\x82\xAC", true, {65, 128}},
        {"Arabic letter on code page 6", 1, 6, "\xD8\xA8", true, {200}},
        {"presentation form on code page 6", 1, 6, "\xEF\xBA\x91", true, {130}},
        {"code in no table is a blank", 1, 0, "a\xE4\xB8\xAD" "b", true, {97, 32, 98}},
        {"five-byte form beyond Unicode is a blank", 1, 0, "\xF8\x88\x80\x80\x80", true, {32}},
        {"invalid lead byte ends the text", 1, 0, "ab\xFF" "cd", true, {97, 98}},
        {"bad continuation ends the text", 1, 0, "a\xC3(b", true, {97}},
        {"sequence cut by the end", 1, 0, "ab\xE2\x82", true, {97, 98}},
        {"bytes are glyphs", 1, 5, "\xD0\x96z", false, {0xD0, 0x96, 'z'}},
        {"a zero byte ends a byte text", 1, 0, std::string("ab\0cd", 5), false, {97, 98}},
        {"digits font", 2, 0, "-12.5%/+x\n", false, {10, 1, 2, 12, 5, 14, 13, 11, 15, 10}},
        {"digits font reads the low byte of UTF-8", 2, 0, "7\xC3\xA9", true, {7, 15, 15}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // A new font for each row, so no code page or type carries over from the row before.
        EXPECT_EQ(Glyphs(NewFont(r.type, r.codePage), r.text, r.utf8), r.glyphs);
    }
    // Fonts that hold no glyph cells convert nothing, and hand back an empty
    // list.
    for (u8 type : {0, 3})
    {
        // Buffer and count start with other values than expected, so the zeros below must come
        // from the refused call.
        u8 out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        u32 count = 5;
        u16 cursor = GFXFont::kNoCursor;
        EXPECT_FALSE(NewFont(type)->ConvertTextToGlyphList(out, count, "abc", 3, cursor, true));
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(out[0], 0);
    }
}

TEST_F(GFXFontTest, CursorByteOffsetBecomesGlyphPosition)
{
    GFXFont* font = NewFont(1, 5);
    // "a", Zhe (two bytes), "b": byte 3 starts the fourth byte, glyph 2.
    const struct
    {
        // Offset 4 is the end of the four bytes and gives 3, the position after the last glyph; 60
        // lies beyond the end and is held to the same 3. kNoCursor passes through unchanged.
        u16 byteOffset, glyphPosition;
    } rows[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {60, 3}, {GFXFont::kNoCursor, GFXFont::kNoCursor}};
    for (const auto& r : rows)
    {
        u16 cursor = r.byteOffset;
        // The literal is split because a hex escape takes in every hex digit that follows, and b
        // is one.
        Glyphs(font, "a\xD0\x96" "b", true, &cursor);
        EXPECT_EQ(cursor, r.glyphPosition) << r.byteOffset;
    }
}

TEST_F(GFXFontTest, ArabicShapingAndRightToLeft)
{
    GFXFont* arabic = NewFont(1, 6);
    struct Row
    {
        const char* name;
        std::vector<u8> in, out;
    };
    // Letter 200 becomes 130 where a word begins and 129 where it ends, and stays 200 when it
    // stands alone. Letter 202 becomes 135 in the middle and 133 at the end. The edges of the
    // range count as word borders, as the third row shows.
    const Row cursive[] = {
        {"word between blanks", {32, 200, 202, 204, 32}, {32, 130, 135, 139, 32}},
        {"single letter", {32, 200, 32}, {32, 200, 32}},
        {"whole range is the word", {200, 202}, {130, 133}},
        {"line feed breaks", {200, 10, 202, 10}, {200, 10, 202, 10}},
        {"punctuation joins", {'.', 200, 32}, {'.', 129, 32}},
        {"letter without forms", {32, 199, 200, 32}, {32, 199, 129, 32}},
    };
    for (const Row& r : cursive)
    {
        SCOPED_TRACE(r.name);
        std::vector<u8> g = r.in;
        // Shapes in place, one glyph for one glyph, so the list keeps its length.
        EXPECT_TRUE(arabic->ConvertGlyphListToCursive(g.data(), 0, (u32)g.size()));
        EXPECT_EQ(g, r.out);
    }
    // Other code pages and digits fonts are left as they are.
    std::vector<u8> latin = {32, 200, 202, 204, 32};
    // True does not mean that something changed: a font without Arabic shaping succeeds and leaves
    // the list alone.
    EXPECT_TRUE(NewFont(1, 0)->ConvertGlyphListToCursive(latin.data(), 0, 5));
    EXPECT_EQ(latin, (std::vector<u8>{32, 200, 202, 204, 32}));

    // The whole list is turned round, but a run of digits keeps its inner order: a b 1 2 becomes 1
    // 2 b a.
    const Row rtl[] = {
        {"letters and a number", {'a', 'b', '1', '2'}, {'1', '2', 'b', 'a'}},
        {"one letter and a number", {'a', '1', '2'}, {'1', '2', 'a'}},
        {"number first", {'1', '2', 'a', 'b'}, {'b', 'a', '1', '2'}},
        {"two numbers", {'1', ' ', '2', '3'}, {'2', '3', ' ', '1'}},
        {"one glyph", {'x'}, {'x'}},
    };
    for (const Row& r : rtl)
    {
        SCOPED_TRACE(r.name);
        std::vector<u8> g = r.in;
        // A glyph in front of the range, with the start at 1, shows that the reversal keeps to its
        // range and does not begin at the list's first glyph.
        g.insert(g.begin(), 'Z');
        EXPECT_TRUE(arabic->ConvertGlyphListToRTL(g.data(), 1, (u32)r.in.size()));
        EXPECT_EQ(g[0], 'Z');
        EXPECT_EQ(std::vector<u8>(g.begin() + 1, g.end()), r.out);
    }
    u8 digits[] = {1, 2, 3};
    EXPECT_TRUE(NewFont(2)->ConvertGlyphListToRTL(digits, 0, 3));
    // A reversed list would begin with 3, so the first glyph is enough to tell.
    EXPECT_EQ(digits[0], 1);
    // A type 3 font has no glyph list to turn, so the call fails instead of succeeding without
    // effect.
    EXPECT_FALSE(NewFont(3)->ConvertGlyphListToRTL(digits, 0, 3));
}

// ---------------------------------------------------------------------------
// Measures and breaks

TEST_F(GFXFontTest, WidthsSumCellsAndSpacing)
{
    GFXFont* font = NewFont(1);
    font->StaticFontSetGlyphWidth('i', 0.25f);
    font->StaticFontSetGlyphWidth('w', 7.0f);
    font->StaticFontSetGlyphWidth('n', -1.0f);
    // Widths are kept as bytes, a full cell being 255, after clamping to 0 to 1 and cutting the
    // fraction: 0.25 x 255 = 63.75 gives 63.
    EXPECT_EQ(font->GetGlyphWidth('i'), 63);
    EXPECT_EQ(font->GetGlyphWidth('w'), 255);
    EXPECT_EQ(font->GetGlyphWidth('n'), 0);
    const u8 list[] = {'a', 'b', 'c', 13, 'i', 0};
    // Three full cells and two gaps of 0.1: spacing counts between glyphs, not after the last one.
    // Glyphs whose width was not set are a full cell wide.
    EXPECT_FLOAT_EQ(font->ComputeGlyphListWidth(list, false, 0.1f, 0, 3), 3.2f);
    // The range is c, carriage return and i: 1 + 0 + 63 / 255. The carriage return adds nothing.
    EXPECT_FLOAT_EQ(font->ComputeGlyphListWidth(list, false, 0.0f, 2, 3), 1.0f + 63.0f / 255.0f);
    // With fixed width the stored 63 is ignored and i takes a whole cell, but the carriage return
    // still takes none.
    EXPECT_FLOAT_EQ(font->ComputeGlyphListWidth(list, true, 0.0f, 2, 3), 2.0f);
    EXPECT_FLOAT_EQ(font->ComputeGlyphListWidth(list, false, 0.5f, 3, 1), 0.0f);
    EXPECT_FLOAT_EQ(font->ComputeGlyphListWidth(nullptr, false, 0.5f, 0, 3), 0.0f);
}

TEST_F(GFXFontTest, LineBreaks)
{
    // The breaks column holds the returned count, which can be lower than the number of marks in
    // after. Cutting a word writes a zero without being counted, and so does the break that leads
    // to an overflowing line.
    struct Row
    {
        const char* name;
        std::string text;
        float lineSpacing, glyphHeight, boxWidth;
        u32 breaks;
        bool overflow;
        std::string after; // the list with the breaks as '|'
    };
    // Fixed width: every glyph is one cell; boxWidth / glyphHeight cells a line.
    const Row rows[] = {
        {"fits", "ab cd", 0.0f, 0.25f, 2.0f, 0, false, "ab cd"},
        {"breaks at the last blank", "ab cd ef", 0.0f, 0.25f, 1.5f, 1, false, "ab cd|ef"},
        {"blank that does not fit breaks", "abcde fg", 0.0f, 0.25f, 1.5f, 1, false, "abcde|fg"},
        {"line feed breaks and stays", "ab\ncd", 0.0f, 0.25f, 2.0f, 1, false, "ab\ncd"},
        {"word wider than the line is cut", "abcdefgh", 0.0f, 0.25f, 1.0f, 0, false, "abc|efgh"},
        {"word too wide after a break is cut", "ab cdefghij", 0.0f, 0.25f, 1.0f, 1, false, "ab|cde|ghij"},
        // The blank that broke the line is not broken at a second time.
        {"word too wide after a blank break", "abc defghij", 0.0f, 0.25f, 1.0f, 1, false, "abc|def|hij"},
        {"third line overflows", "ab cd ef gh", 0.0f, 0.5f, 1.5f, 1, true, "ab|cd|ef gh"},
        {"line spacing", "ab cd ef", 1.0f, 0.25f, 0.75f, 1, true, "ab|cd|ef"},
        {"carriage return takes no room", "ab\r\rcd", 0.0f, 0.25f, 1.25f, 0, false, "ab\r\rcd"},
    };
    // One font serves all rows, since breaking changes the glyph list and the rows ask for fixed
    // width.
    GFXFont* font = NewFont(1);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::vector<u8> g(r.text.begin(), r.text.end());
        // Starts as the opposite of what is expected, so the call has to write it.
        bool overflow = !r.overflow;
        EXPECT_EQ(font->ComputeGlyphListBreaks(g.data(), (u32)g.size(), true, 0.0f, r.lineSpacing, r.glyphHeight,
                                               r.boxWidth, overflow),
                  r.breaks);
        EXPECT_EQ(overflow, r.overflow);
        std::string after;
        // A break is a zero written over a glyph. A cut thus loses the glyph it falls on: with 1.0
        // / 0.25 = 4 cells, abcdefgh loses its d.
        for (u8 c : g)
            after += c ? (char)c : '|';
        EXPECT_EQ(after, r.after);
    }
    // Proportional widths with spacing, and the digits font's blank (15).
    font->StaticFontSetGlyphWidth('i', 0.5f);
    // The line holds 1.5 / 0.5 = 3 cells. Three i of 127 / 255 with two gaps of 0.25 take about
    // 1.99; another gap and the full-width blank make 3.24, so the blank becomes the break.
    std::vector<u8> g = {'i', 'i', 'i', ' ', 'i', 'i'};
    bool overflow = true;
    EXPECT_EQ(font->ComputeGlyphListBreaks(g.data(), 6, false, 0.25f, 0.0f, 0.5f, 1.5f, overflow), 1u);
    EXPECT_EQ(g[3], 0);
    std::vector<u8> d = {1, 2, 15, 3, 4};
    // Three cells fit, 1, 2 and the blank; glyph 3 does not, so the line breaks back at the blank.
    EXPECT_EQ(NewFont(2)->ComputeGlyphListBreaks(d.data(), 5, true, 0.0f, 0.0f, 0.25f, 0.75f, overflow), 1u);
    EXPECT_EQ(d[2], 0);
    // A null list counts as empty text whatever length is passed: no breaks and no overflow.
    EXPECT_EQ(font->ComputeGlyphListBreaks(nullptr, 5, true, 0.0f, 0.0f, 0.25f, 0.75f, overflow), 0u);
    EXPECT_FALSE(overflow);
}

// ---------------------------------------------------------------------------
// Files

TEST_F(GFXFontTest, SavedFontsLoadBack)
{
    ResourceFactory* factory = Resource::GetFactory();
    ASSERT_NE(factory, nullptr);
    Resource* texture = factory->CreatePersistantResource(Resource::kTypeTexture, String("glyphs"));
    ASSERT_NE(texture, nullptr);
    MakeFolder("Resources/Fonts");

    GFXFont* font = NewFont(1, 7, "greek");
    font->StaticFontSetTexture(static_cast<GFXTexture*>(texture));
    // One reference is the test's own from creating the texture, the other belongs to the font.
    EXPECT_EQ(texture->GetRefCount(), 2u);
    font->SetStoredWord(0xCAFE1234);
    for (u32 g = 0; g < 256; ++g)
        font->StaticFontSetGlyphWidth((u8)g, (float)(g % 17) / 16.0f);
    ASSERT_TRUE(font->Save());

    // Created with type 0 and code page 0, so the values checked below can only come from the
    // file.
    GFXFont* back = NewFont(0, 0, "greek");
    ASSERT_TRUE(back->Load());
    EXPECT_EQ(back->GetFontType(), 1);
    EXPECT_EQ(back->GetCodePage(), 7);
    EXPECT_EQ(back->GetStoredWord(), 0xCAFE1234u);
    // The same object, not a copy: loading finds the live texture by its stored name and takes a
    // third reference to it.
    EXPECT_EQ(back->GetTexture(), texture);
    EXPECT_EQ(texture->GetRefCount(), 3u);
    for (u32 g = 0; g < 256; ++g)
        EXPECT_EQ(back->GetGlyphWidth((u8)g), font->GetGlyphWidth((u8)g)) << g;
    // The char map follows the loaded code page: Greek alpha.
    EXPECT_EQ(back->StaticFontGetGlyphIndexFromCharCode(0x03B1), 225);

    Array<ResourceRef, 0> refs;
    EXPECT_TRUE(back->SearchReferencedResources(Resource::kTypeAll, refs, false, false));
    // The texture is already in the list, so the second search adds nothing and says so by
    // returning false.
    EXPECT_FALSE(back->SearchReferencedResources(Resource::kTypeAll, refs, false, false));
    ASSERT_EQ(refs.GetCount(), 1u);
    EXPECT_EQ(refs[0], ResourceRef(Resource::kTypeTexture, String("glyphs")));
    // The type filter leaves out the texture, the font's only reference.
    EXPECT_FALSE(back->SearchReferencedResources(Resource::kTypeMesh, refs, false, false));

    // A dynamic font keeps its data byte for byte.
    GFXFont* dynamic = NewFont(3, 0, "dynamic");
    // The length is passed because the data begins with a zero byte, where a plain C string would
    // end.
    const std::string bytes("\x00\x01ttf\xFF", 6);
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the import reads them.
    std::ofstream(home + "data.ttf", std::ios::binary) << bytes;
    ASSERT_TRUE(dynamic->DynamicFontImportData(String((home + "data.ttf").c_str())));
    ASSERT_TRUE(dynamic->Save());
    GFXFont* dynamicBack = NewFont(0, 0, "dynamic");
    ASSERT_TRUE(dynamicBack->Load());
    EXPECT_EQ(dynamicBack->GetFontType(), 3);
    ASSERT_EQ(dynamicBack->GetFontData().GetSize(), 6u);
    EXPECT_EQ(std::memcmp(dynamicBack->GetFontData().GetData(), bytes.data(), 6), 0);
    EXPECT_EQ(dynamicBack->GetTexture(), nullptr);
    // A file that cannot be read: false, and no log line of the font's own.
    QovTest::gWarnings.clear();
    EXPECT_FALSE(dynamic->DynamicFontImportData(String((home + "missing.ttf").c_str())));
    EXPECT_TRUE(QovTest::gWarnings.empty());
    // Gives back the test's own reference; those of the two fonts go when TearDown() releases
    // them.
    texture->Release();
}

TEST_F(GFXFontTest, HandMadeFilesAndTheirTextures)
{
    // Version 1: no widths stored, all 255; the texture is missing.
    WriteFontFile("old", 1, [](File& f) { f << (u32)(1 | 5 << 8) << (u32)7 << String("nowhere"); });
    GFXFont* old = NewFont(0, 0, "old");
    // Set to another value first, so the 255 found afterwards must have been written by Load().
    old->StaticFontSetGlyphWidth('a', 0.0f);
    ASSERT_TRUE(old->Load());
    EXPECT_EQ(old->GetCodePage(), 5);
    EXPECT_EQ(old->GetGlyphWidth('a'), 255);
    // A missing texture does not fail the load: the font comes back without one and a warning
    // names it.
    EXPECT_EQ(old->GetTexture(), nullptr);
    EXPECT_TRUE(QovTest::HasWarning("Invalid Texture 'nowhere', discarding it."));

    // Version 2 adds 256 width bytes after the texture name, one for each glyph.
    WriteFontFile("unnamed", 2, [](File& f) {
        f << (u32)2 << (u32)0 << String("");
        for (u32 i = 0; i < 256; ++i)
            f << (u8)100;
    });
    GFXFont* unnamed = NewFont(0, 0, "unnamed");
    ASSERT_TRUE(unnamed->Load());
    EXPECT_EQ(unnamed->GetFontType(), 2);
    EXPECT_EQ(unnamed->GetGlyphWidth(9), 100);
    EXPECT_TRUE(QovTest::HasWarning("Null Texture name, discarding it."));

    // A newer version than the reader knows is refused.
    WriteFontFile("newer", 3, [](File& f) { f << (u32)1 << (u32)0 << String(""); });
    EXPECT_FALSE(NewFont(0, 0, "newer")->Load());
}

TEST_F(GFXFontTest, BadFilesAreRefusedAndTheFontKept)
{
    struct Row
    {
        const char* name;
        std::function<void(File&)> body;
    };
    // Each body stops short or claims more than the file holds. The huge sizes matter because
    // adding them to a 32-bit position wraps: 0xFFFFFFF0 + 16 is 0, which would pass a plain
    // comparison with the file's length.
    const Row rows[] = {
        {"empty body", [](File&) {}},
        {"no stored word", [](File& f) { f << (u32)1; }},
        {"texture name longer than the file", [](File& f) { f << (u32)1 << (u32)0 << (u32)1000 << (u8)'a'; }},
        {"huge texture name length", [](File& f) { f << (u32)1 << (u32)0 << (u32)0xFFFFFFF0u; }},
        {"widths cut short",
         [](File& f) {
             f << (u32)1 << (u32)0 << String("");
             for (u32 i = 0; i < 255; ++i)
                 f << (u8)1;
         }},
        {"data size beyond the file", [](File& f) { f << (u32)3 << (u32)0 << (u32)100 << (u32)0; }},
        {"huge data size", [](File& f) { f << (u32)3 << (u32)0 << (u32)0xFFFFFFFFu; }},
        {"data size cut short", [](File& f) { f << (u32)3 << (u32)0 << (u8)1; }},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // Writes the same file again for each row, with a valid header, so the refusal comes from
        // the body.
        WriteFontFile("bad", 2, r.body);
        GFXFont* font = NewFont(1, 5, "bad");
        // Type, code page, stored word and width get values that differ from those in the files. A
        // loader that copied fields before it had read the whole file would be caught, most
        // clearly by the row one width short.
        font->StaticFontSetGlyphWidth('a', 0.5f);
        font->SetStoredWord(99);
        QovTest::gWarnings.clear();
        EXPECT_FALSE(font->Load());
        EXPECT_TRUE(QovTest::gWarnings.empty()); // the refusal is the caller's to report
        EXPECT_EQ(font->GetFontType(), 1);
        EXPECT_EQ(font->GetCodePage(), 5);
        EXPECT_EQ(font->GetStoredWord(), 99u);
        // 0.5 x 255 = 127.5, cut to 127 when the width was set before the load.
        EXPECT_EQ(font->GetGlyphWidth('a'), 127);
        EXPECT_EQ(font->GetFontData().GetSize(), 0u);
    }
}

TEST_F(GFXFontTest, AFontOfTypeZeroOrAboveThreeReadsNothingMore)
{
    // Types other than 1 to 3 (0 as created) store nothing after the stored
    // word, so nothing else changes: the data of a dynamic font read before
    // stays, and the font converts no text.
    for (u32 type : {0u, 4u, 255u})
    {
        SCOPED_TRACE(type);
        // Puts three bytes of data into the font first, so that the second file has something it
        // could wrongly clear.
        WriteFontFile("dynamic", 2, [](File& f) { f << (u32)3 << (u32)0 << (u32)3 << (u8)1 << (u8)2 << (u8)3; });
        GFXFont* font = NewFont(1, 5, "dynamic");
        ASSERT_TRUE(font->Load());
        ASSERT_EQ(font->GetFontData().GetSize(), 3u);
        // Overwrites the file under the font's name for Reload(). The first word packs the type
        // into the low byte and the code page into the next: type 4 with page 7 is 0x0704.
        WriteFontFile("dynamic", 2, [type](File& f) { f << (u32)(type | 7 << 8) << (u32)5; });
        QovTest::gWarnings.clear();
        EXPECT_TRUE(font->Reload());
        EXPECT_TRUE(QovTest::gWarnings.empty());
        EXPECT_EQ(font->GetFontType(), type);
        EXPECT_EQ(font->GetCodePage(), 7);
        EXPECT_EQ(font->GetStoredWord(), 5u);
        EXPECT_EQ(font->GetTexture(), nullptr);
        EXPECT_EQ(font->GetFontData().GetSize(), 3u);
        // Taking over values from the file does not count as a change that needs saving.
        EXPECT_FALSE(font->HasBeenModified());
        u8 glyphs[4] = {9, 9, 9, 9};
        u32 count = 7;
        u16 cursor = 0;
        EXPECT_FALSE(font->ConvertTextToGlyphList(glyphs, count, "ab", 2, cursor, false));
    }
}

} // namespace
