#include "EngineCore/LowLevel/Core/Crc32.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define QOV_CRC32_FOLDING 1
#endif

namespace Halvane {
namespace EngineCore {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the eight-byte step reads words little-endian");

namespace {

// Eight tables: table 0 is the classic reflected table (one lookup per byte);
// tables 1 to 7 let the loop take eight bytes per step with the same one
// lookup per byte.
struct CrcTables
{
    u32 t[8][256];
};

constexpr u32 Reflect(u32 v, int bits)
{
    u32 r = 0;
    for (int i = 0; i < bits; ++i)
        if (v & (1u << i))
            r |= 1u << (bits - 1 - i);
    return r;
}

// Entry i: reflect the byte, put it at the top of the register, run eight
// rounds of the generator 0x04C11DB7, reflect the 32 bits.
constexpr u32 MakeEntry(u32 i)
{
    u32 r = Reflect(i, 8) << 24;
    for (int k = 0; k < 8; ++k)
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    return Reflect(r, 32);
}

constexpr CrcTables MakeTables()
{
    CrcTables tables{};
    for (u32 i = 0; i < 256; ++i)
        tables.t[0][i] = MakeEntry(i);
    for (u32 i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            tables.t[k][i] = (tables.t[k - 1][i] >> 8) ^ tables.t[0][tables.t[k - 1][i] & 0xFF];
    return tables;
}

constexpr CrcTables kTables = MakeTables();

#if QOV_CRC32_FOLDING
// Carry-less multiplication folding of the reflected CRC-32 (the published
// method for this polynomial): 64 bytes per step in four lanes, folded to
// 128 bits, then to 32 by a Barrett reduction. len is a multiple of 16, at
// least 64; crc is the running register (not inverted).
__attribute__((target("pclmul,sse4.1"))) u32 FoldCrc(const u8* buf, u64 len, u32 crc)
{
    alignas(16) static const u64 k1k2[] = {0x0154442bd4ull, 0x01c6e41596ull};
    alignas(16) static const u64 k3k4[] = {0x01751997d0ull, 0x00ccaa009eull};
    alignas(16) static const u64 k5k0[] = {0x0163cd6124ull, 0x0000000000ull};
    alignas(16) static const u64 poly[] = {0x01db710641ull, 0x01f7011641ull};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)crc));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;

    while (len >= 64)
    {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
        buf += 64;
        len -= 64;
    }

    // Four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x11), x2), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x11), x3), x5);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x11), x4), x5);

    while (len >= 16)
    {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x11), x2), x5);
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, x0, 0x00), x2);

    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return (u32)_mm_extract_epi32(x1, 1);
}

bool HasFolding()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    return (c & bit_PCLMUL) && (c & bit_SSE4_1);
}

const bool bHasFolding = HasFolding();
bool bFolding = bHasFolding;
#endif

} // namespace

void Crc32::Init()
{
    // The table is built at compile time; nothing is left to do at start-up.
}

u32 Crc32::Update(u32 crc, u32 length, const void* data)
{
    if (!data || length == 0)
        return crc;
    const u8* p = static_cast<const u8*>(data);
    u32 r = ~crc;
#if QOV_CRC32_FOLDING
    if (bFolding && length >= 64)
    {
        const u32 chunk = length & ~15u;
        r = FoldCrc(p, chunk, r);
        p += chunk;
        length -= chunk;
    }
#endif
    while (length >= 8)
    {
        u32 lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= r;
        r = kTables.t[7][lo & 0xFF] ^ kTables.t[6][(lo >> 8) & 0xFF] ^ kTables.t[5][(lo >> 16) & 0xFF] ^
            kTables.t[4][lo >> 24] ^ kTables.t[3][hi & 0xFF] ^ kTables.t[2][(hi >> 8) & 0xFF] ^
            kTables.t[1][(hi >> 16) & 0xFF] ^ kTables.t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--)
        r = kTables.t[0][(r ^ *p++) & 0xFF] ^ (r >> 8);
    return ~r;
}

bool Crc32::UseProcessorFolding(bool use)
{
#if QOV_CRC32_FOLDING
    bFolding = use && bHasFolding;
    return bFolding;
#else
    return false;
#endif
}

u32 Crc32::Compute(u32 length, const void* data)
{
    return Update(0, length, data);
}

u32 Crc32::Compute(const char* text)
{
    if (!text)
        return 0;
    return Update(0, (u32)std::strlen(text), text);
}

} // namespace EngineCore
} // namespace Halvane
