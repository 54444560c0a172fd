/*
 * Turns text into lists of one-byte glyph indices, shapes, reverses, measures and breaks those
 * lists, and loads and saves the font behind them. The font type decides each path: texture fonts
 * map codes through a code page table, digits fonts through a small fixed set, and dynamic fonts
 * only hold raw data here. ConvertTextToGlyphList fills the caller's array, which the later steps
 * edit or measure in place. The cursive step reads neighbours in reading order, so it must run
 * before the right-to-left step reverses them. The code page and its reverse map change together.
 */
#include "EngineCore/LowLevel/Graphics/GFXFont.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Unicode.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// Texture fonts use codes up to 255 directly as glyph indices, so these three equal the ASCII
// codes.
const u8 kGlyphLineFeed = 10;
const u8 kGlyphCarriageReturn = 13;
const u8 kGlyphBlank = 32;
const u8 kDigitsGlyphBlank = 15;

// Glyph of a character in a digits font (its low byte only).
u8 DigitsGlyph(u32 code)
{
    // Code 0x0135 keeps 0x35, the character '5', and gives glyph 5.
    const u8 c = (u8)code;
    if (c >= '0' && c <= '9')
        return (u8)(c - '0');
    switch (c)
    {
    case '-':
    case '\n':
        return 10;
    case '+':
        return 11;
    case '.':
        return 12;
    case '/':
        return 13;
    case '%':
        return 14;
    default:
        return kDigitsGlyphBlank;
    }
}

// Bytes of the UTF-8 sequence that begins with lead (0 for a byte that
// cannot begin one).
u32 SequenceLength(u8 lead)
{
    // Each mask tests the run of leading one bits. 0xE2 & 0xF0 is 0xE0, so three bytes;
    // continuation bytes (0x80 to 0xBF), 0xFE and 0xFF match no test and give 0.
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    if ((lead & 0xFC) == 0xF8)
        return 5;
    if ((lead & 0xFE) == 0xFC)
        return 6;
    return 0;
}

// Valid for texture fonts only: a digits font keeps its digits at glyphs 0 to 9.
bool IsDigitGlyph(u8 g)
{
    return g >= '0' && g <= '9';
}

bool IsBreakGlyph(u8 g)
{
    return g == kGlyphBlank || g == kGlyphLineFeed;
}

} // namespace

bool GFXFont::Create(u8 fontType, GFXFont*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate font");
        return false;
    }
    // The constructor leaves the type at none, and such a font converts no text until this is set.
    out->m_iFontType = fontType;
    return true;
}

GFXFont::GFXFont()
    : Resource(kTypeFont), m_iStoredWord(0), m_iDynamicFontWord(0), m_iFontType(kFontTypeNone),
      m_iCodePage(kCodePageANSI), m_pTexture(nullptr), m_iDynamicFontPageSize(512), m_iDynamicFontCounter(0)
{
    AddFlags(kFlagSaveable);
    // Widths are stored in 255ths of a full glyph, so 255 makes each glyph full width until real
    // widths arrive.
    std::memset(m_aGlyphWidths, 255, sizeof(m_aGlyphWidths));
    // Needed here because StaticFontSetCodePage returns early for the page already set and would
    // not build the first map.
    StaticFontReloadCharMap();
}

GFXFont::~GFXFont()
{
    StaticFontSetTexture(nullptr);
    // No glyph page is ever made in this build.
    m_aGlyphPages.RemoveAll(true);
    m_oFontData.Empty(true);
    m_oCharMap.RemoveAll(true);
}

// ---------------------------------------------------------------------------
// Texture fonts

void GFXFont::StaticFontSetTexture(GFXTexture* texture)
{
    // Without this test, releasing first could destroy the very texture that is about to be kept.
    if (texture == m_pTexture)
        return;
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    if (m_pTexture)
        m_pTexture->AddRef();
}

void GFXFont::StaticFontSetCodePage(u8 codePage)
{
    if (codePage == m_iCodePage)
        return;
    m_iCodePage = codePage;
    StaticFontReloadCharMap();
}

// Gives a table of 256 character codes indexed by glyph, or null for an unknown page. LoadBody
// does not check the page byte, so null is a case both users must handle.
const u32* GFXFont::GetCharMapTable() const
{
    switch (m_iCodePage)
    {
    case kCodePageANSI:
        return GFXFont_CharMap_ANSI;
    case kCodePageISO8859_2:
        return GFXFont_CharMap_ISO8859_2;
    case kCodePageISO8859_5:
        return GFXFont_CharMap_ISO8859_5;
    case kCodePageISO8859_6:
        return GFXFont_CharMap_ISO8859_6;
    case kCodePageISO8859_7:
        return GFXFont_CharMap_ISO8859_7;
    case kCodePageISO8859_9:
        return GFXFont_CharMap_ISO8859_9;
    case kCodePageISO8859_15:
        return GFXFont_CharMap_ISO8859_15;
    default:
        return nullptr;
    }
}

void GFXFont::StaticFontReloadCharMap()
{
    // Emptied before the table is looked up, so an unknown page leaves an empty map and not the
    // previous page's entries.
    m_oCharMap.RemoveAll(true);
    const u32* table = GetCharMapTable();
    if (!table)
        return;
    // Add refuses a code already present: the lowest glyph keeps it.
    for (u32 g = 0; g < 256; ++g)
        m_oCharMap.Add(table[g], (u8)g);
}

void GFXFont::StaticFontSetGlyphWidth(u8 glyph, float width)
{
    // NaN reads as 0.
    const float w = width >= 0.0f ? (width > 1.0f ? 1.0f : width) : 0.0f;
    // The fraction is cut, not rounded: 0.5 gives 127.5, stored as 127 and read back as about
    // 0.498.
    m_aGlyphWidths[glyph] = (u8)(w * 255.0f);
}

// Only reads, despite its name: returns the code that the current page assigns to the glyph, or 0
// when the page has no table.
u32 GFXFont::StaticFontSetCharCodeFromGlyphIndex(u8 glyph) const
{
    const u32* table = GetCharMapTable();
    return table ? table[glyph] : 0;
}

u8 GFXFont::StaticFontGetGlyphIndexFromCharCode(u32 code) const
{
    if (m_iFontType == kFontTypeTexture)
    {
        // Codes up to 255 skip the map whatever the page: 0xE9 is glyph 233. Only higher codes are
        // looked up, and one the page lacks gives 0.
        if (code <= 255)
            return (u8)code;
        const u8* glyph = m_oCharMap.Get(code);
        return glyph ? *glyph : 0;
    }
    if (m_iFontType == kFontTypeDigits)
        return DigitsGlyph(code);
    return 0;
}

// ---------------------------------------------------------------------------
// Glyph lists

bool GFXFont::ConvertTextToGlyphList(u8* glyphs, u32& count, const char* text, u32 length, u16& cursor,
                                     bool utf8) const
{
    // The array needs room for length + 1 glyphs: each path writes at most one glyph per byte,
    // then a closing 0. Only the UTF-8 path adjusts the cursor, since elsewhere a byte offset
    // already equals the glyph index.
    count = 0;
    if (!glyphs)
        return false;
    glyphs[0] = 0;
    if (m_iFontType != kFontTypeTexture && m_iFontType != kFontTypeDigits)
        return false;
    if (!text)
        return true;
    const u8* bytes = reinterpret_cast<const u8*>(text);
    if (m_iFontType == kFontTypeDigits)
    {
        // Zero bytes do not stop this loop; they become blanks. Glyph 0 is the digit 0 here, so
        // the list's end must be taken from count, not from a 0 glyph.
        for (u32 i = 0; i < length; ++i)
            glyphs[i] = DigitsGlyph(bytes[i]);
        count = length;
        glyphs[count] = 0;
        return true;
    }
    if (!utf8)
    {
        // The count stops with the copy at a 0 byte, so that no glyph past
        // the list's end is ever counted.
        while (count < length && bytes[count])
        {
            glyphs[count] = bytes[count];
            ++count;
        }
        glyphs[count] = 0;
        return true;
    }
    u32 at = 0;
    while (at < length)
    {
        // A sequence cut by the end of the text decodes as nothing: the
        // decoder is never handed bytes past length.
        const u32 need = SequenceLength(bytes[at]);
        // A bad lead byte or a cut sequence ends the conversion, but the glyphs made so far stay
        // and the result is still true. The subtraction cannot wrap, because at is below length.
        if (!need || need > length - at)
            break;
        u32 code = 0;
        const u32 used = Unicode::UTF8toUCS4(bytes + at, &code);
        if (!used)
            break;
        u8 g = StaticFontGetGlyphIndexFromCharCode(code);
        // A 0 glyph would end the list early, so a character without a glyph becomes a blank.
        if (!g)
            g = kGlyphBlank;
        // Turns the cursor from a byte offset into a glyph index. With a two-byte character before
        // 'a', cursor 2 matches at 'a' and becomes 1. It is not matched twice, as count never
        // exceeds at.
        if (cursor == at)
            cursor = (u16)(count > 0xFFFEu ? 0xFFFEu : count);
        glyphs[count++] = g;
        at += used;
    }
    glyphs[count] = 0;
    // A cursor at the end of the text matches no sequence start. In the same example cursor 3 is
    // above the count of 2 and becomes 2.
    if (cursor != kNoCursor && cursor > count)
        cursor = (u16)(count > 0xFFFEu ? 0xFFFEu : count);
    return true;
}

bool GFXFont::ConvertGlyphListToCursive(u8* glyphs, u32 start, u32 count) const
{
    if (m_iFontType == kFontTypeDigits)
        return true;
    if (m_iFontType != kFontTypeTexture)
        return false;
    // ISO 8859-6 is the Arabic page, the only one here whose letters change shape with their
    // neighbours.
    if (m_iCodePage != kCodePageISO8859_6 || !glyphs)
        return true;
    for (u32 i = start; i < start + count; ++i)
    {
        const u8 g = glyphs[i];
        // The variation table starts at glyph 192 with four forms per glyph; lower glyphs have no
        // entry, and their index would wrap.
        if (g < 192)
            continue;
        // Outside the range counts as blank. The previous glyph has already been replaced by its
        // form, but it is only tested for being a break.
        const u8 prev = i > start ? glyphs[i - 1] : kGlyphBlank;
        const u8 next = i + 1 < start + count ? glyphs[i + 1] : kGlyphBlank;
        const bool prevBreak = IsBreakGlyph(prev), nextBreak = IsBreakGlyph(next);
        // Form 0 stands alone, 1 starts a word, 2 lies inside and 3 ends it: a three-letter word
        // between blanks takes 1, 2, 3.
        u32 form = 0;
        if (prevBreak && !nextBreak)
            form = 1;
        else if (!prevBreak && !nextBreak)
            form = 2;
        else if (!prevBreak && nextBreak)
            form = 3;
        glyphs[i] = GFXFont_CharMap_ISO8859_6_CursiveVariationMap[(g - 192) * 4 + form];
    }
    return true;
}

bool GFXFont::ConvertGlyphListToRTL(u8* glyphs, u32 start, u32 count) const
{
    if (m_iFontType == kFontTypeDigits)
        return true;
    if (m_iFontType != kFontTypeTexture)
        return false;
    if (!glyphs || count < 2)
        return true;
    Array<u8, 0> copy;
    // Reversing needs a copy because output overwrites the start of the range while its source is
    // still to be read. Failing here leaves the glyphs untouched.
    if (!copy.Reserve(count))
        return false;
    for (u32 i = 0; i < count; ++i)
        copy.Add(glyphs[start + i]);
    u32 out = start;
    u32 i = count;
    while (i > 0)
    {
        // Reads the copy from its end: "AB 12" first yields the run "12", then the blank, B and A,
        // giving "12 BA".
        const u32 last = i - 1;
        if (!IsDigitGlyph(copy[last]))
        {
            glyphs[out++] = copy[last];
            i = last;
            continue;
        }
        // A run of digits keeps its reading order.
        u32 first = last;
        while (first > 0 && IsDigitGlyph(copy[first - 1]))
            --first;
        for (u32 k = first; k <= last; ++k)
            glyphs[out++] = copy[k];
        i = first;
    }
    return true;
}

// The width is in units of one full glyph. It measures a single line: a line feed in the range
// adds its width like other glyphs.
float GFXFont::ComputeGlyphListWidth(const u8* glyphs, bool fixedWidth, float spacing, u32 start, u32 count) const
{
    if (!glyphs)
        return 0.0f;
    u32 sum = 0, n = 0;
    for (u32 i = start; i < start + count; ++i)
    {
        const u8 g = glyphs[i];
        // A carriage return adds neither width nor spacing.
        if (g == kGlyphCarriageReturn)
            continue;
        sum += fixedWidth ? 255u : m_aGlyphWidths[g];
        ++n;
    }
    // Also keeps n - 1 below from wrapping when the range is empty or holds only carriage returns.
    if (!n)
        return 0.0f;
    // Spacing goes between glyphs only: two glyphs of width 127 with spacing 0.1 give 0.1 + 254 /
    // 255, about 1.096.
    return spacing * (float)(n - 1) + (float)sum / 255.0f;
}

// Breaks lines greedily, editing the list in place, and returns the number of breaks. A line ends
// at a 0 or at a line feed that still fitted, which stays as it is. overflow reports excess height
// only.
u32 GFXFont::ComputeGlyphListBreaks(u8* glyphs, u32 count, bool fixedWidth, float spacing, float lineSpacing,
                                    float glyphHeight, float boxWidth, bool& overflow) const
{
    overflow = false;
    if (!glyphs || !count)
        return 0;
    const float advance = glyphHeight * (1.0f + lineSpacing);
    // The box width in glyph heights, the unit of the glyph widths. A height near zero would
    // divide by zero, so it gives a limit at which nothing fits.
    const float maxWidth = (glyphHeight < 0.000001f && glyphHeight > -0.000001f) ? 0.0f : boxWidth / glyphHeight;
    const u8 blank = m_iFontType == kFontTypeDigits ? kDigitsGlyphBlank : kGlyphBlank;
    const u32 kNone = 0xFFFFFFFFu;
    float height = glyphHeight;
    float x = 0.0f;
    u32 breaks = 0;
    u32 candidate = kNone;
    // First glyph of the current line. A candidate before it is the break
    // that started the line: breaking there again would start a line that
    // holds nothing yet counts among the breaks and in the height (an extra
    // empty line, or an overflow the text does not have), so a word too
    // wide for the new line is cut on it instead.
    u32 lineStart = 0;
    u32 i = 0;
    while (i < count)
    {
        const u8 g = glyphs[i];
        if (g == kGlyphCarriageReturn)
        {
            ++i;
            continue;
        }
        const float w = fixedWidth ? 1.0f : (float)m_aGlyphWidths[g] / 255.0f;
        u32 afterBreak = i + 1;
        // The comparison is strict: with full-width glyphs, no spacing and a limit of 3, the third
        // glyph (2 + 1) no longer fits.
        if (x + w < maxWidth)
        {
            if (g != kGlyphLineFeed)
            {
                x += w + spacing;
                if (g == blank)
                    candidate = i;
                ++i;
                continue;
            }
            candidate = i;
            ++i;
        }
        else if (g == blank || g == kGlyphLineFeed)
        {
            glyphs[i] = 0;
            candidate = i;
            ++i;
        }
        else if (candidate != kNone && candidate >= lineStart)
        {
            // Goes back to the last blank and measures the word again on the new line. "AB CD" at
            // fixed width, no spacing and limit 4.5 fails at D (4 + 1), so the blank at 2 becomes
            // 0 and scanning resumes at C.
            glyphs[candidate] = 0;
            afterBreak = candidate + 1;
            i = afterBreak;
            candidate = kNone;
        }
        else
        {
            // One word wider than the line: cut, the rest dropped.
            glyphs[i] = 0;
            return breaks;
        }
        // A new line.
        ++breaks;
        height += advance;
        x = 0.0f;
        lineStart = afterBreak;
        // The box is 1.0 high. With glyph height 0.4 and no line spacing, the second break reaches
        // 1.2 and overflows.
        if (height > 1.0f)
        {
            // Ends the list where the line that does not fit would begin: at the break glyph
            // itself, or at the line's first glyph after a word was moved down, which cleared
            // candidate.
            const u32 at = candidate != kNone ? candidate : afterBreak;
            if (at < count)
                glyphs[at] = 0;
            overflow = true;
            // The last break started a line that is not shown, so it is not counted.
            return breaks ? breaks - 1 : 0;
        }
    }
    return breaks;
}

// ---------------------------------------------------------------------------
// Dynamic fonts

bool GFXFont::DynamicFontImportData(const String& path)
{
    // Loaded into a local buffer first, so a failed read keeps the old data. The font type is not
    // changed here.
    Buffer data;
    if (!data.LoadFromFile(path.CStr(), 0, 0))
        return false;
    m_oFontData = static_cast<Buffer&&>(data);
    return true;
}

// ---------------------------------------------------------------------------
// File

bool GFXFont::SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified,
                                        bool unused) const
{
    if (!m_pTexture || (typeFilter != kTypeAll && typeFilter != kTypeTexture))
        return false;
    bool added = false;
    // An unmodified texture is left out, but its own references are still searched below.
    if (!onlyModified || m_pTexture->HasBeenModified())
    {
        const ResourceRef ref(kTypeTexture, m_pTexture->GetName());
        if (!out.Contains(ref))
        {
            out.Add(ref);
            added = true;
        }
    }
    // The search stands first because || would skip it once added is true.
    return m_pTexture->SearchReferencedResources(typeFilter, out, onlyModified, unused) || added;
}

bool GFXFont::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    // LoadBody returns early in many places; closing here covers each of them.
    const bool loaded = LoadBody(file, version);
    file.Close();
    return loaded;
}

bool GFXFont::LoadBody(File& file, u8 version)
{
    // Everything is read and checked before the font changes. A file that
    // ends inside its fields is refused: a font made of values the file does
    // not hold would draw glyphs nobody stored.
    u32 typeAndPage = 0, stored = 0;
    String textureName;
    u8 widths[256];
    std::memset(widths, 255, sizeof(widths));
    Buffer data;
    if (file.GetRemaining() < 8)
        return false;
    file >> typeAndPage >> stored;
    // The lowest byte is the type and the next one the code page: 0x0301 gives type 1, page 3. The
    // upper 16 bits are ignored.
    const u8 type = (u8)(typeAndPage & 0xFF);
    const u8 codePage = (u8)((typeAndPage >> 8) & 0xFF);
    if (type == kFontTypeTexture || type == kFontTypeDigits)
    {
        if (file.GetRemaining() < 4)
            return false;
        u32 length = 0;
        // Peeks at the string's length to check it against what the file still holds, then steps
        // back 4 bytes so the string read finds its own prefix.
        file >> length;
        if (length > file.GetRemaining())
            return false;
        file.SetCursor(file.GetCursor() - 4);
        file >> textureName;
        // Older files hold no widths, so their glyphs keep the full width set above.
        if (version >= 2)
        {
            if (file.GetRemaining() < 256)
                return false;
            file.ReadBuffer(widths, 1, 256);
        }
    }
    else if (type == kFontTypeDynamic)
    {
        if (file.GetRemaining() < 4)
            return false;
        u32 size = 0;
        file >> size;
        if (size > file.GetRemaining())
            return false;
        // Without room for the data the font is left as it was.
        if (size && (!data.Reserve(size) || !data.AddData(size, nullptr)))
            return false;
        if (size)
            file.ReadBuffer(data.GetData(), 1, size);
    }
    // A font of any other type (0 as created) stores nothing more: it
    // converts no text.

    m_iFontType = type;
    // Goes through the setter so that the character map is rebuilt when the page differs.
    StaticFontSetCodePage(codePage);
    m_iStoredWord = stored;
    if (type == kFontTypeTexture || type == kFontTypeDigits)
    {
        GFXTexture* texture = nullptr;
        // A missing or wrong texture does not fail the load: the font just ends up without one.
        if (textureName.IsEmpty())
            Log::Warning(LogCategory::kLoadSave, "Null Texture name, discarding it.");
        else
        {
            String fullName = GFXResourceHost::Get()->GetPackName();
            fullName += textureName;
            ResourceFactory* factory = GetFactory();
            Resource* found = factory ? factory->GetResource(kTypeTexture, fullName) : nullptr;
            if (found && found->GetType() == kTypeTexture)
                texture = static_cast<GFXTexture*>(found);
            else
            {
                // The lookup hands over a reference, which must be given back even when the
                // resource has the wrong type.
                if (found)
                    found->Release();
                Log::WarningF(LogCategory::kLoadSave, "Invalid Texture '%s', discarding it.",
                              LogBytes(textureName.CStr()).CStr());
            }
        }
        // The font takes its own reference before the lookup's is released; the other order could
        // destroy the texture.
        StaticFontSetTexture(texture);
        if (texture)
            texture->Release(); // the font keeps its own reference
        std::memcpy(m_aGlyphWidths, widths, sizeof(widths));
    }
    else if (type == kFontTypeDynamic)
        m_oFontData = static_cast<Buffer&&>(data);
    RemoveFlags(kFlagModified);
    return true;
}

bool GFXFont::Reload()
{
    // If Load then fails, the font stays without a texture but keeps its type, page and widths.
    StaticFontSetTexture(nullptr);
    return Load();
}

bool GFXFont::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    // Packs type and page as LoadBody unpacks them. The stored word is written back as it was
    // read; nothing here interprets it.
    file << (u32)(m_iFontType | (u32)m_iCodePage << 8) << m_iStoredWord;
    if (m_iFontType == kFontTypeTexture || m_iFontType == kFontTypeDigits)
    {
        // The name field is written even without a texture, so the widths after it keep their
        // place.
        file << (m_pTexture ? m_pTexture->GetNameForSave() : String());
        file.WriteBuffer(m_aGlyphWidths, 1, 256);
    }
    else if (m_iFontType == kFontTypeDynamic)
    {
        // The size comes first, as LoadBody checks it against the remaining bytes before reserving
        // memory.
        file << m_oFontData.GetSize();
        if (m_oFontData.GetSize())
            file.WriteBuffer(m_oFontData.GetData(), 1, m_oFontData.GetSize());
    }
    // A file that could not reach its destination is not reported saved.
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

} // namespace EngineCore
} // namespace Halvane
