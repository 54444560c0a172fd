/*
 * Computes MD5 digests incrementally and builds the hex text and the salted password crypt on top
 * of them. A context goes through MD5Init, any number of MD5Update calls and one MD5Final; Update
 * gathers bytes into 64-byte blocks and Transform folds each block into the four state words.
 * MD5Final pads through Update and then clears the context, so it needs MD5Init before it is used
 * again. MD5Crypt chains many such digests and writes its text into a static buffer shared by all
 * callers.
 */
#include "EngineCore/LowLevel/Core/Md5.h"

#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; the steps below
// use 4 to 23.
inline u32 Rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// Bitwise choice without a NOT: where x has a 1 the result is y, elsewhere z. MD5_G is the same
// choice with z as the selector between x and y.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements and uses its arguments more than once, so it needs braces under an if
// and arguments without side effects.
#define MD5_STEP(f, a, b, c, d, x, t, s)                                                                     \
    (a) += f((b), (c), (d)) + (x) + (u32)(t);                                                                \
    (a) = Rotl((a), (s)) + (b)

// Mixes one 64-byte block into state. The register names rotate from step to step (a, d, c, b), so
// each step updates the next register without moving values around.
void Transform(u32 state[4], const u8* block)
{
    u32 x[16];
    // MD5 defines its words as little-endian, so the digest must not depend on the machine's byte
    // order.
    for (int i = 0; i < 16; ++i)
        x[i] = ByteOrder::ReadLE32(block + 4 * i);
    u32 a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // Each later round visits the sixteen words in another order: index 5i + 1 here, then 3i + 5,
    // then 7i, all modulo 16. The order, constants and shifts are part of the algorithm; changing
    // one changes every digest.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the result to the old state, instead of replacing it, keeps the block function from
    // simply being run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

const char kCryptAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Writes n characters, lowest six bits first, without a terminator, and returns the position after
// them. The value 1 with n = 2 gives "/.".
char* To64(char* s, u32 v, int n)
{
    while (--n >= 0)
    {
        *s++ = kCryptAlphabet[v & 0x3F];
        v >>= 6;
    }
    return s;
}

// The longest result takes 35 bytes: 3 for the prefix, 8 of salt, a '$', 22 digest characters and
// the zero. Threads calling MD5Crypt at the same time would overwrite each other's text.
char sCryptResult[120];

} // namespace

void Md5::MD5Init(MD5_CTX* context)
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void Md5::MD5Update(MD5_CTX* context, const u8* data, u32 length)
{
    if (!length)
        return;
    // The bit count also tells how many bytes wait in the buffer, from 0 to 63; a full buffer is
    // processed at once.
    u32 index = (context->count[0] >> 3) & 0x3F;
    const u32 bits = length << 3;
    // A sum smaller than what was added means the low word wrapped, so one is carried. The shift
    // to bits drops the top three bits of length, which the next statement adds to the high word:
    // a length of 2^29 gives bits = 0 and adds 1 there.
    if ((context->count[0] += bits) < bits)
        context->count[1]++;
    context->count[1] += length >> 29;

    const u32 partLen = 64 - index;
    u32 i = 0;
    // With 60 bytes waiting and 100 arriving, 4 complete the buffer, one block of 64 is processed
    // straight from data, and the last 32 are kept at the start of the buffer.
    if (length >= partLen)
    {
        std::memcpy(&context->buffer[index], data, partLen);
        Transform(context->state, context->buffer);
        for (i = partLen; i + 63 < length; i += 64)
            Transform(context->state, data + i);
        index = 0;
    }
    std::memcpy(&context->buffer[index], data + i, length - i);
}

void Md5::MD5Final(u8 digest[16], MD5_CTX* context)
{
    static const u8 kPadding[64] = {0x80};
    u8 bits[8];
    // The length must be saved before padding, because MD5Update counts the padding bytes too.
    ByteOrder::WriteLE32(bits, context->count[0]);
    ByteOrder::WriteLE32(bits + 4, context->count[1]);
    const u32 index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64 so that the 8 length bytes complete a block and trigger the last
    // Transform. At least one byte is added to hold the 0x80 mark: index 55 needs 1, while index
    // 56 needs 64, the whole of kPadding.
    const u32 padLen = (index < 56) ? (56 - index) : (120 - index);
    MD5Update(context, kPadding, padLen);
    MD5Update(context, bits, 8);
    for (int i = 0; i < 4; ++i)
        ByteOrder::WriteLE32(digest + 4 * i, context->state[i]);
    std::memset(context, 0, sizeof(*context));
}

// out must hold 2 * length + 1 characters. The high half of each byte comes first, so 0x4F becomes
// "4f".
void Md5::MD5make_digest_ex(char* out, const u8* digest, int length)
{
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i)
    {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    out[2 * length] = 0;
}

void Md5::ComputeHex(u32 length, const void* data, char out[33])
{
    MD5_CTX ctx;
    u8 digest[16];
    MD5Init(&ctx);
    // Null data is hashed as an empty message, whatever length says.
    if (data)
        MD5Update(&ctx, static_cast<const u8*>(data), length);
    MD5Final(digest, &ctx);
    MD5make_digest_ex(out, digest, 16);
}

String Md5::Compute(const String& text)
{
    char hex[33];
    ComputeHex(text.GetTextLength(), text.GetBuffer(), hex);
    return String(hex);
}

const char* Md5::MD5Crypt(const char* password, const char* setting)
{
    static const char kMagic[] = "$1$";
    if (!password)
        password = "";
    if (!setting)
        setting = "";

    const char* sp = setting;
    // The prefix is optional and the salt ends at '$', at the end of the text or after 8
    // characters. A complete earlier result can thus serve as setting, and a matching password
    // reproduces that same text.
    if (std::strncmp(sp, kMagic, 3) == 0)
        sp += 3;
    u32 saltLen = 0;
    while (saltLen < 8 && sp[saltLen] && sp[saltLen] != '$')
        ++saltLen;

    const u8* pw = reinterpret_cast<const u8*>(password);
    const u32 pwLen = (u32)std::strlen(password);
    const u8* salt = reinterpret_cast<const u8*>(sp);

    MD5_CTX a, b;
    u8 f[16];

    MD5Init(&a);
    MD5Update(&a, pw, pwLen);
    MD5Update(&a, reinterpret_cast<const u8*>(kMagic), 3);
    MD5Update(&a, salt, saltLen);

    // A second digest over password, salt, password is finished first, because its bytes feed the
    // main context a.
    MD5Init(&b);
    MD5Update(&b, pw, pwLen);
    MD5Update(&b, salt, saltLen);
    MD5Update(&b, pw, pwLen);
    MD5Final(f, &b);

    // Adds as many digest bytes as the password has, repeating the digest when needed: a length of
    // 20 takes 16 bytes and then 4.
    for (i32 pl = (i32)pwLen; pl > 0; pl -= 16)
        MD5Update(&a, f, pl > 16 ? 16 : (u32)pl);

    // Clearing f makes f[0] the zero byte that the loop adds for each 1 bit of the length, lowest
    // bit first; a 0 bit adds the first password character. Length 5 (binary 101) adds zero,
    // pw[0], zero.
    std::memset(f, 0, sizeof(f));
    for (u32 n = pwLen; n; n >>= 1)
        MD5Update(&a, (n & 1) ? f : pw, 1);

    MD5Final(f, &a);

    // A thousand chained digests make each password guess costly. The input mix depends on the
    // round: round 0 hashes f, password; round 1 hashes password, salt, password, f. The count and
    // the order are fixed by the format, and any change would stop stored results from matching.
    for (int i = 0; i < 1000; ++i)
    {
        MD5_CTX c;
        MD5Init(&c);
        if (i & 1)
            MD5Update(&c, pw, pwLen);
        else
            MD5Update(&c, f, 16);
        if (i % 3)
            MD5Update(&c, salt, saltLen);
        if (i % 7)
            MD5Update(&c, pw, pwLen);
        if (i & 1)
            MD5Update(&c, f, 16);
        else
            MD5Update(&c, pw, pwLen);
        MD5Final(f, &c);
    }

    char* p = sCryptResult;
    std::memcpy(p, kMagic, 3);
    p += 3;
    std::memcpy(p, salt, saltLen);
    p += saltLen;
    *p++ = '$';
    // The format stores the digest bytes in this interleaved order. Five groups of three bytes
    // give 20 characters, and the remaining f[11] gives two more, 22 in all.
    p = To64(p, ((u32)f[0] << 16) | ((u32)f[6] << 8) | f[12], 4);
    p = To64(p, ((u32)f[1] << 16) | ((u32)f[7] << 8) | f[13], 4);
    p = To64(p, ((u32)f[2] << 16) | ((u32)f[8] << 8) | f[14], 4);
    p = To64(p, ((u32)f[3] << 16) | ((u32)f[9] << 8) | f[15], 4);
    p = To64(p, ((u32)f[4] << 16) | ((u32)f[10] << 8) | f[5], 4);
    p = To64(p, f[11], 2);
    *p = 0;
    std::memset(f, 0, sizeof(f));
    return sCryptResult;
}

} // namespace EngineCore
} // namespace Halvane
