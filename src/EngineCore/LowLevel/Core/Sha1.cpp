#include "EngineCore/LowLevel/Core/Sha1.h"

#include "EngineCore/LowLevel/Core/String.h"

#include <cstring>

namespace Halvane {
namespace EngineCore {

namespace {

inline u32 Rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

inline u32 LoadBE(const u8* p)
{
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}

void ProcessBlock(u32 h[5], const u8* block)
{
    u32 w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBE(block + 4 * t);
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 20; ++t)
    {
        const u32 tmp = Rotl(a, 5) + ((b & c) | (~b & d)) + e + w[t] + 0x5A827999u;
        e = d; d = c; c = Rotl(b, 30); b = a; a = tmp;
    }
    for (int t = 20; t < 40; ++t)
    {
        const u32 tmp = Rotl(a, 5) + (b ^ c ^ d) + e + w[t] + 0x6ED9EBA1u;
        e = d; d = c; c = Rotl(b, 30); b = a; a = tmp;
    }
    for (int t = 40; t < 60; ++t)
    {
        const u32 tmp = Rotl(a, 5) + ((b & c) | (b & d) | (c & d)) + e + w[t] + 0x8F1BBCDCu;
        e = d; d = c; c = Rotl(b, 30); b = a; a = tmp;
    }
    for (int t = 60; t < 80; ++t)
    {
        const u32 tmp = Rotl(a, 5) + (b ^ c ^ d) + e + w[t] + 0xCA62C1D6u;
        e = d; d = c; c = Rotl(b, 30); b = a; a = tmp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

} // namespace

void SHA1Reset(SHA1Context* context)
{
    if (!context)
        return;
    context->Length_Low = 0;
    context->Length_High = 0;
    context->Message_Block_Index = 0;
    context->Intermediate_Hash[0] = 0x67452301;
    context->Intermediate_Hash[1] = 0xEFCDAB89;
    context->Intermediate_Hash[2] = 0x98BADCFE;
    context->Intermediate_Hash[3] = 0x10325476;
    context->Intermediate_Hash[4] = 0xC3D2E1F0;
    context->Computed = 0;
    context->Corrupted = 0;
}

void SHA1ProcessMessageBlock(SHA1Context* context)
{
    ProcessBlock(context->Intermediate_Hash, context->Message_Block);
    context->Message_Block_Index = 0;
}

void SHA1Input(SHA1Context* context, const u8* data, u32 length)
{
    if (!length || !context)
        return;
    if (!data || context->Computed)
    {
        context->Corrupted = 1;
        return;
    }
    if (context->Corrupted)
        return;

    // Length in bits, 64-bit with overflow detection.
    const u64 bits = ((u64)context->Length_High << 32 | context->Length_Low);
    const u64 add = (u64)length << 3;
    if (bits + add < bits)
    {
        context->Corrupted = 1;
        return;
    }
    context->Length_Low = (u32)(bits + add);
    context->Length_High = (u32)((bits + add) >> 32);

    u32 i = 0;
    if (context->Message_Block_Index)
    {
        const u32 room = 64 - (u32)context->Message_Block_Index;
        const u32 n = length < room ? length : room;
        std::memcpy(context->Message_Block + context->Message_Block_Index, data, n);
        context->Message_Block_Index += (int)n;
        i = n;
        if (context->Message_Block_Index == 64)
            SHA1ProcessMessageBlock(context);
    }
    for (; i + 64 <= length; i += 64)
        ProcessBlock(context->Intermediate_Hash, data + i);
    if (i < length)
    {
        std::memcpy(context->Message_Block + context->Message_Block_Index, data + i, length - i);
        context->Message_Block_Index += (int)(length - i);
    }
}

void SHA1PadMessage(SHA1Context* context)
{
    // Room for the 0x80 byte and the 8-byte length in this block, else a
    // further block.
    if (context->Message_Block_Index > 55)
    {
        context->Message_Block[context->Message_Block_Index++] = 0x80;
        while (context->Message_Block_Index < 64)
            context->Message_Block[context->Message_Block_Index++] = 0;
        SHA1ProcessMessageBlock(context);
        while (context->Message_Block_Index < 56)
            context->Message_Block[context->Message_Block_Index++] = 0;
    }
    else
    {
        context->Message_Block[context->Message_Block_Index++] = 0x80;
        while (context->Message_Block_Index < 56)
            context->Message_Block[context->Message_Block_Index++] = 0;
    }
    context->Message_Block[56] = (u8)(context->Length_High >> 24);
    context->Message_Block[57] = (u8)(context->Length_High >> 16);
    context->Message_Block[58] = (u8)(context->Length_High >> 8);
    context->Message_Block[59] = (u8)(context->Length_High);
    context->Message_Block[60] = (u8)(context->Length_Low >> 24);
    context->Message_Block[61] = (u8)(context->Length_Low >> 16);
    context->Message_Block[62] = (u8)(context->Length_Low >> 8);
    context->Message_Block[63] = (u8)(context->Length_Low);
    SHA1ProcessMessageBlock(context);
}

int SHA1Result(SHA1Context* context)
{
    if (!context || context->Corrupted)
        return 0;
    if (!context->Computed)
    {
        SHA1PadMessage(context);
        std::memset(context->Message_Block, 0, sizeof(context->Message_Block));
        context->Length_Low = 0;
        context->Length_High = 0;
        context->Computed = 1;
    }
    return 1;
}

bool Sha1::ComputeHex(u32 length, const void* data, char out[41])
{
    static const char kHex[] = "0123456789abcdef";
    out[0] = 0;
    SHA1Context ctx;
    SHA1Reset(&ctx);
    SHA1Input(&ctx, static_cast<const u8*>(data), length);
    if (!SHA1Result(&ctx))
        return false;
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 8; ++k)
            out[8 * i + k] = kHex[(ctx.Intermediate_Hash[i] >> (28 - 4 * k)) & 0xF];
    out[40] = 0;
    return true;
}

String Sha1::Compute(u32 length, const void* data)
{
    char hex[41];
    if (!ComputeHex(length, data, hex))
        return String();
    return String(hex);
}

String Sha1::Compute(const String& text)
{
    return Compute(text.GetTextLength(), text.GetBuffer());
}

} // namespace EngineCore
} // namespace Halvane
