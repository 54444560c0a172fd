// MD5 message digest (RFC 1321), its lower-case hex form and the MD5-based
// password crypt of "$1$" settings.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class String;

class Md5
{
public:
    struct MD5_CTX
    {
        u32 state[4];
        u32 count[2]; // message length in bits, low word first
        u8 buffer[64];
    };

    static void MD5Init(MD5_CTX* context);
    static void MD5Update(MD5_CTX* context, const u8* data, u32 length);
    // Final block and digest; the context is wiped.
    static void MD5Final(u8 digest[16], MD5_CTX* context);

    // 2 * length lower-case hex digits and a terminating zero.
    static void MD5make_digest_ex(char* out, const u8* digest, int length);

    // 32 lower-case hex digits of the MD5 of the string's characters.
    static String Compute(const String& text);
    // The same over a byte block; out receives 32 digits and a zero.
    static void ComputeHex(u32 length, const void* data, char out[33]);

    // MD5-crypt of password with setting ("$1$salt$..." or a bare salt).
    // The text lives in one static buffer that each call overwrites.
    static const char* MD5Crypt(const char* password, const char* setting);
};

} // namespace EngineCore
} // namespace Halvane
