// Font resource: a texture of glyph cells (16 x 16, or 4 x 4 for a digits
// font), the width of each glyph and a code page mapping characters to
// cells. It draws nothing itself: it turns text into glyph lists (one byte
// per glyph, the cell index, ended by 0), shapes Arabic text, reverses
// right-to-left lines, measures glyph runs and breaks lines; the device's
// 2D text drawing lays the result out.
//
// A glyph list line ends at glyph 10 (line feed) or at a 0 written by the
// line breaker; glyph 13 (carriage return) takes no room.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXTexture;

// Code point of each glyph cell by code page (0: no character), and the
// cursive forms of the Arabic glyphs 192-255: entry (glyph - 192) x 4 + form,
// form 0 isolated, 1 initial, 2 medial, 3 final.
extern const u32 GFXFont_CharMap_ANSI[256];
extern const u32 GFXFont_CharMap_ISO8859_2[256];
extern const u32 GFXFont_CharMap_ISO8859_5[256];
extern const u32 GFXFont_CharMap_ISO8859_6[256];
extern const u32 GFXFont_CharMap_ISO8859_7[256];
extern const u32 GFXFont_CharMap_ISO8859_9[256];
extern const u32 GFXFont_CharMap_ISO8859_15[256];
extern const u8 GFXFont_CharMap_ISO8859_6_CursiveVariationMap[256];

class GFXFont : public Resource
{
public:
    enum FontType
    {
        kFontTypeNone = 0,
        kFontTypeTexture = 1, // 16 x 16 cells with a code page
        kFontTypeDigits = 2,  // 4 x 4 cells: digits and a few signs
        kFontTypeDynamic = 3  // embedded font data, never rasterised here
    };

    enum CodePage
    {
        kCodePageANSI = 0, // Windows 1252
        kCodePageISO8859_2 = 2,
        kCodePageISO8859_5 = 5,
        kCodePageISO8859_6 = 6,
        kCodePageISO8859_7 = 7,
        kCodePageISO8859_9 = 9,
        kCodePageISO8859_15 = 15
    };

    // A page of glyphs a dynamic font would generate (never filled here).
    struct GlyphPage
    {
        IntegerHashTable<u8, 0> oGlyphs;
    };

    static const u8 kFileVersion = 2;
    // No cursor in ConvertTextToGlyphList.
    static const u16 kNoCursor = 65535;

    // Global set-up and tear-down; nothing to do on this platform.
    static bool Init() { return true; }
    static void Shutdown() {}

    // An empty font of that font type with count 1.
    static bool Create(u8 fontType, GFXFont*& out);

    GFXFont();
    ~GFXFont() override;

    void Release() override { ReleaseResource(this); }
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                   bool unused) const override;
    bool Load() override;
    // The file's body after the common header (cursor just after it); the
    // font changes only when all of it reads.
    bool LoadBody(File& file, u8 version);
    bool Reload() override;
    bool Save() override;

    void SetType(u8 type) { m_iFontType = type; }
    u8 GetFontType() const { return m_iFontType; }
    u8 GetCodePage() const { return m_iCodePage; }
    GFXTexture* GetTexture() const { return m_pTexture; }
    u32 GetStoredWord() const { return m_iStoredWord; }
    void SetStoredWord(u32 word) { m_iStoredWord = word; }
    const Buffer& GetFontData() const { return m_oFontData; }
    // Width byte of a glyph (its width as a fraction of its cell x 255).
    u8 GetGlyphWidth(u8 glyph) const { return m_aGlyphWidths[glyph]; }
    // Cells per row and column of the texture: 16, or 4 for a digits font.
    u32 GetGridSize() const { return m_iFontType == kFontTypeDigits ? 4 : 16; }

    // --- Texture fonts ----------------------------------------------------------
    // Holds one reference on the texture.
    void StaticFontSetTexture(GFXTexture* texture);
    void StaticFontSetCodePage(u8 codePage);
    // Rebuilds the char map from the code page's table; the lowest glyph
    // index wins a code that several cells carry.
    void StaticFontReloadCharMap();
    // width in cells, clamped to [0, 1].
    void StaticFontSetGlyphWidth(u8 glyph, float width);
    // The code page's code point of a glyph (0 for a code page without table).
    u32 StaticFontSetCharCodeFromGlyphIndex(u8 glyph) const;
    u8 StaticFontGetGlyphIndexFromCharCode(u32 code) const;

    // Converts length bytes of text into glyphs (room for length + 1 bytes),
    // ended by a 0 byte; count receives the glyph count. A cursor given as a
    // byte offset becomes a glyph position (kNoCursor stays). False for
    // fonts that are neither texture nor digits fonts.
    bool ConvertTextToGlyphList(u8* glyphs, u32& count, const char* text, u32 length, u16& cursor,
                                bool utf8) const;
    // In place on glyphs[start, start + count).
    bool ConvertGlyphListToCursive(u8* glyphs, u32 start, u32 count) const;
    bool ConvertGlyphListToRTL(u8* glyphs, u32 start, u32 count) const;
    // Width in cells of glyphs[start, start + count), spacing (cells) between
    // glyphs.
    float ComputeGlyphListWidth(const u8* glyphs, bool fixedWidth, float spacing, u32 start, u32 count) const;
    // Writes 0 over the glyphs where lines break to fit a box boxWidth wide
    // (in box heights; glyphHeight is a fraction of the box height) and
    // returns the number of breaks; overflow is set when the lines do not fit
    // the box's height.
    u32 ComputeGlyphListBreaks(u8* glyphs, u32 count, bool fixedWidth, float spacing, float lineSpacing,
                               float glyphHeight, float boxWidth, bool& overflow) const;

    // --- Dynamic fonts ----------------------------------------------------------
    bool DynamicFontImportData(const String& path);
    bool DynamicFontFaceOpen() { return false; }
    void DynamicFontFaceClose() {}
    bool DynamicFontGenerateGlyph(u32) { return false; }

private:
    // The code page's table, null for a code page without one.
    const u32* GetCharMapTable() const;

    u32 m_iStoredWord;
    u16 m_iDynamicFontWord;
    u8 m_iFontType;
    u8 m_iCodePage;
    GFXTexture* m_pTexture;
    u8 m_aGlyphWidths[256];
    IntegerHashTable<u8, 0> m_oCharMap;
    u16 m_iDynamicFontPageSize;
    Buffer m_oFontData;
    u32 m_iDynamicFontCounter;
    Array<GlyphPage*, 0> m_aGlyphPages;
};

} // namespace EngineCore
} // namespace Halvane
