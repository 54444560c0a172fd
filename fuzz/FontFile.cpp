// Fuzz target: the font file reader on arbitrary bytes, then the text paths
// of whatever loaded on the same bytes as text. The first byte chooses the
// file version (1 or 2) and, in its high bits, UTF-8 or bytes; the rest is
// the body after the common header. The text is copied into a block of its
// exact size so that any read past it is caught.
// fuzz-libs: QovGraphics
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Halvane::EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x100000)
        return 0;
    const u8 version = (u8)(data[0] % 2 + 1);
    const bool utf8 = (data[0] & 0x80) != 0;
    File file;
    file.OpenForSave("/dev/null", true, 0);
    if (size > 1)
        file.GetStream().AddData((u32)(size - 1), data + 1);
    file.SetCursor(0);

    GFXFont* font = nullptr;
    if (!GFXFont::Create(GFXFont::kFontTypeTexture, font))
        return 0;
    font->LoadBody(file, version);

    const u32 length = (u32)(size - 1);
    char* text = new char[length ? length : 1];
    if (length)
        std::memcpy(text, data + 1, length);
    std::vector<u8> glyphs(length + 1);
    u32 count = 0;
    u16 cursor = (u16)(data[0] & 0x3F);
    if (font->ConvertTextToGlyphList(glyphs.data(), count, text, length, cursor, utf8))
    {
        font->ConvertGlyphListToCursive(glyphs.data(), 0, count);
        font->ConvertGlyphListToRTL(glyphs.data(), 0, count);
        font->ComputeGlyphListWidth(glyphs.data(), false, 0.1f, 0, count);
        bool overflow = false;
        font->ComputeGlyphListBreaks(glyphs.data(), count, (data[0] & 0x40) != 0, 0.05f, 0.2f, 0.1f, 1.0f, overflow);
    }
    delete[] text;
    font->Release();
    return 0;
}
