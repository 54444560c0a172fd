#include "EngineCore/LowLevel/Core/Crc32.h"

#include <cstring>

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
