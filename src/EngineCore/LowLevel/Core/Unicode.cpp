/*
 * Converts single characters between UTF-8 bytes and numeric codes by shifts and masks, and keeps
 * no state. The 16-bit forms go through the 32-bit ones. The decoder returns the length of the
 * sequence, so a caller can step through a text, while the character count decodes nothing and
 * only skips continuation bytes.
 */
#include "EngineCore/LowLevel/Core/Unicode.h"

namespace Halvane {
namespace EngineCore {

u32 Unicode::UCS4toUTF8(u32 code, u8* out)
{
    if (code < 0x80)
    {
        out[0] = (u8)code;
        return 1;
    }
    if (code < 0x800)
    {
        out[0] = (u8)(0xC0 | (code >> 6));
        out[1] = (u8)(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000)
    {
        // The lead byte takes the top 4 bits and two continuation bytes take 6 each: 0x20AC
        // becomes E2 82 AC.
        out[0] = (u8)(0xE0 | (code >> 12));
        out[1] = (u8)(0x80 | ((code >> 6) & 0x3F));
        out[2] = (u8)(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = (u8)(0xF0 | ((code >> 18) & 0x07));
    out[1] = (u8)(0x80 | ((code >> 12) & 0x3F));
    out[2] = (u8)(0x80 | ((code >> 6) & 0x3F));
    out[3] = (u8)(0x80 | (code & 0x3F));
    return 4;
}

u32 Unicode::UCS2toUTF8(u16 code, u8* out)
{
    // A 16-bit code is below 0x10000, so at most 3 bytes are written. Surrogate halves are encoded
    // one by one, not joined.
    return UCS4toUTF8(code, out);
}

u32 Unicode::UTF8toUCS4(const u8* in, u32* out)
{
    u32 dummy;
    if (!out)
        out = &dummy;
    *out = 0;
    if (!in)
        return 0;
    const u8 first = in[0];
    u32 length;
    u32 value;
    if (first < 0x80)
    {
        *out = first;
        return 1;
    }
    else if ((first & 0xE0) == 0xC0)
    {
        length = 2;
        value = first & 0x1F;
    }
    else if ((first & 0xF0) == 0xE0)
    {
        length = 3;
        value = first & 0x0F;
    }
    else if ((first & 0xF8) == 0xF0)
    {
        length = 4;
        value = first & 0x07;
    }
    else if ((first & 0xFC) == 0xF8)
    {
        length = 5;
        value = first & 0x03;
    }
    else if ((first & 0xFE) == 0xFC)
    {
        length = 6;
        value = first & 0x01;
    }
    else
        return 0;
    // Each continuation byte is checked before the next is read, so a
    // terminating zero stops the scan inside the text.
    for (u32 i = 1; i < length; ++i)
    {
        if ((in[i] & 0xC0) != 0x80)
            return 0;
        // Each step appends 6 bits: C3 A9 starts with 3 and gives 3 << 6 | 0x29 = 0xE9.
        value = (value << 6) | (in[i] & 0x3F);
    }
    *out = value;
    return length;
}

u32 Unicode::UTF8toUCS4(const u8* in)
{
    u32 code;
    // The call clears code before it can fail, so 0 is returned for null or invalid input.
    UTF8toUCS4(in, &code);
    return code;
}

u16 Unicode::UTF8toUCS2(const u8* in)
{
    return (u16)UTF8toUCS4(in);
}

u32 Unicode::UTF8toUCS2(const u8*, u16*)
{
    return 0;
}

u32 Unicode::UTF8StringCharCount(const u8* text)
{
    if (!text)
        return 0;
    u32 count = 0;
    for (; *text; ++text)
        if ((*text & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace EngineCore
} // namespace Halvane
