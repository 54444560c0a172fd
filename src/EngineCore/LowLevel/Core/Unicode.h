// Single-character conversions between UTF-8 and code points, and the
// character count of a UTF-8 text.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Unicode
{
public:
    // Writes 1 to 4 bytes (out has room for 4) and returns their count.
    // Codes are not validated; codes above 0x1FFFFF are not supported.
    static u32 UCS4toUTF8(u32 code, u8* out);
    static u32 UCS2toUTF8(u16 code, u8* out);

    // Length of the sequence at in (1 to 6) with its value in *out, or 0 and
    // *out = 0 for an invalid sequence. Overlong forms are accepted.
    static u32 UTF8toUCS4(const u8* in, u32* out);
    // The code point at in, 0 when invalid.
    static u32 UTF8toUCS4(const u8* in);
    // The code point at in cut to 16 bits, 0 when invalid.
    static u16 UTF8toUCS2(const u8* in);
    // Not provided on this platform: writes nothing, returns 0.
    static u32 UTF8toUCS2(const u8* in, u16* out);

    // Bytes before the terminating zero that are not continuation bytes.
    static u32 UTF8StringCharCount(const u8* text);
};

} // namespace EngineCore
} // namespace Halvane
