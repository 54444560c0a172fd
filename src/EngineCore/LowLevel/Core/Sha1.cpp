/*
 * Computes SHA-1 digests, either in steps through a context or in one call that returns hex text.
 * The steps run in order: SHA1Reset, SHA1Input as often as needed, then SHA1Result, which pads the
 * message and leaves the digest in Intermediate_Hash. Whole 64-byte blocks go straight from the
 * caller's data to the block function, while leftovers wait in Message_Block. ProcessBlocks
 * chooses between portable code and the processor's SHA instructions; both take and return the
 * same five state words, so the digest does not depend on the choice.
 */
#include "EngineCore/LowLevel/Core/Sha1.h"

#include "EngineCore/LowLevel/Core/ByteOrder.h"
#include "EngineCore/LowLevel/Core/Md5.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// An undefined name counts as 0 in #if, so builds for other processors keep just the portable
// rounds.
#define QOV_SHA1_EXTENSIONS 1
#endif

namespace Halvane {
namespace EngineCore {

namespace {

// n must lie between 1 and 31, since a shift of a 32-bit value by 32 is undefined.
inline u32 Rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// Portable rounds: the message schedule kept in a rolling window of 16
// words, the rounds unrolled by the compiler.
#define SHA1_W(t) (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// Changes e and b alone. The registers do not move; the next call passes their names shifted by
// one place instead, with the updated e in the role of a.
#define SHA1_ROUND(a, b, c, d, e, f, k, x)                                                                    \
    do                                                                                                        \
    {                                                                                                         \
        (e) += Rotl((a), 5) + (f) + (k) + (x);                                                                \
        (b) = Rotl((b), 30);                                                                                  \
    } while (0)
// Takes the bit of c where b is 1 and that of d where b is 0: b = 1100, c = 1010, d = 0110 gives
// 1010.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Majority: a result bit is 1 when at least two of the three inputs have it set.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

void ProcessBlocksPortable(u32 h[5], const u8* data, u64 blocks)
{
    for (; blocks; --blocks, data += 64)
    {
        u32 w[16];
        // SHA-1 reads its message words most significant byte first.
        for (int t = 0; t < 16; ++t)
            w[t] = ByteOrder::ReadBE32(data + 4 * t);
        u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; t += 5)
        {
            // Five rounds rotate the five registers back into place.
            u32 x[5];
            // From round 16 on, the new word replaces the one 16 rounds older: round 16 mixes
            // slots 13, 8, 2 and 0 and writes slot 0. The words must therefore be produced in
            // rising order of t.
            for (int i = 0; i < 5; ++i)
                x[i] = (t + i < 16) ? w[t + i] : SHA1_W(t + i);
            // Function and constant change every 20 rounds. As 20 is a multiple of 5, no group of
            // five straddles a change.
            if (t < 20)
            {
                SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, x[0]);
                SHA1_ROUND(e, a, b, c, d, SHA1_F1(a, b, c), 0x5A827999u, x[1]);
                SHA1_ROUND(d, e, a, b, c, SHA1_F1(e, a, b), 0x5A827999u, x[2]);
                SHA1_ROUND(c, d, e, a, b, SHA1_F1(d, e, a), 0x5A827999u, x[3]);
                SHA1_ROUND(b, c, d, e, a, SHA1_F1(c, d, e), 0x5A827999u, x[4]);
            }
            else if (t < 40)
            {
                SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0x6ED9EBA1u, x[0]);
                SHA1_ROUND(e, a, b, c, d, SHA1_F2(a, b, c), 0x6ED9EBA1u, x[1]);
                SHA1_ROUND(d, e, a, b, c, SHA1_F2(e, a, b), 0x6ED9EBA1u, x[2]);
                SHA1_ROUND(c, d, e, a, b, SHA1_F2(d, e, a), 0x6ED9EBA1u, x[3]);
                SHA1_ROUND(b, c, d, e, a, SHA1_F2(c, d, e), 0x6ED9EBA1u, x[4]);
            }
            else if (t < 60)
            {
                SHA1_ROUND(a, b, c, d, e, SHA1_F3(b, c, d), 0x8F1BBCDCu, x[0]);
                SHA1_ROUND(e, a, b, c, d, SHA1_F3(a, b, c), 0x8F1BBCDCu, x[1]);
                SHA1_ROUND(d, e, a, b, c, SHA1_F3(e, a, b), 0x8F1BBCDCu, x[2]);
                SHA1_ROUND(c, d, e, a, b, SHA1_F3(d, e, a), 0x8F1BBCDCu, x[3]);
                SHA1_ROUND(b, c, d, e, a, SHA1_F3(c, d, e), 0x8F1BBCDCu, x[4]);
            }
            else
            {
                SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0xCA62C1D6u, x[0]);
                SHA1_ROUND(e, a, b, c, d, SHA1_F2(a, b, c), 0xCA62C1D6u, x[1]);
                SHA1_ROUND(d, e, a, b, c, SHA1_F2(e, a, b), 0xCA62C1D6u, x[2]);
                SHA1_ROUND(c, d, e, a, b, SHA1_F2(d, e, a), 0xCA62C1D6u, x[3]);
                SHA1_ROUND(b, c, d, e, a, SHA1_F2(c, d, e), 0xCA62C1D6u, x[4]);
            }
        }
        // The state from before the block is added back, modulo 2^32, and chains this block to the
        // next.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

#undef SHA1_W
#undef SHA1_ROUND
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3

#if QOV_SHA1_EXTENSIONS
// The processor's SHA-1 instructions: four rounds per instruction, the
// schedule computed four words at a time. Group g (rounds 4g to 4g + 3)
// uses message register g mod 4 and function g / 5.
template <int G>
__attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline void Sha1Group(__m128i& abcd, __m128i& e0,
                                                                                   __m128i& e1, __m128i* msg)
{
    __m128i& m = msg[G % 4];
    // The two E registers swap roles from group to group: one feeds the present rounds, the other
    // saves the state for the next group.
    __m128i& ecur = (G % 2) ? e1 : e0;
    __m128i& eother = (G % 2) ? e0 : e1;
    // The first group has E itself in the register and just adds the words. Later groups hold an
    // older ABCD there, whose A sha1nexte rotates by 30 to make E before adding.
    if constexpr (G == 0)
        ecur = _mm_add_epi32(ecur, m);
    else
        ecur = _mm_sha1nexte_epu32(ecur, m);
    // Must come before sha1rnds4 replaces abcd, since the next group derives its E from this
    // value.
    eother = abcd;
    if constexpr (G >= 3)
        msg[(G + 1) % 4] = _mm_sha1msg2_epu32(msg[(G + 1) % 4], m);
    // The function selector must be a compile-time constant, which is why the group number is a
    // template argument.
    abcd = _mm_sha1rnds4_epu32(abcd, ecur, G / 5);
    // The words of group n are built in three steps: sha1msg1 in group n - 3, the xor in n - 2 and
    // sha1msg2 in n - 1. The first computed group is 4, hence the limits 1, 2 and 3; lower ones
    // would alter message words not yet used.
    if constexpr (G >= 1)
        msg[(G + 3) % 4] = _mm_sha1msg1_epu32(msg[(G + 3) % 4], m);
    if constexpr (G >= 2)
        msg[(G + 2) % 4] = _mm_xor_si128(msg[(G + 2) % 4], m);
}

// The target attribute allows these instructions in this function alone, so it may be called just
// after HasExtensions has returned true.
__attribute__((target("sha,ssse3,sse4.1"))) void ProcessBlocksExtensions(u32 h[5], const u8* data, u64 blocks)
{
    // Reverses all 16 bytes: each word becomes big-endian and the first one lands in the top lane,
    // where the SHA instructions expect it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    // 0x1B reverses the four lanes, putting h[0] on top; the same shuffle restores the order when
    // the state is stored.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32((int)h[4], 0, 0, 0);
    for (; blocks; --blocks, data += 64)
    {
        const __m128i abcdSave = abcd;
        const __m128i e0Save = e0;
        __m128i e1 = _mm_setzero_si128();
        __m128i msg[4];
        for (int i = 0; i < 4; ++i)
            msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), mask);
        // Twenty groups of four make the 80 rounds. Their order is fixed, as each passes its E
        // register and partly built words on.
        Sha1Group<0>(abcd, e0, e1, msg);
        Sha1Group<1>(abcd, e0, e1, msg);
        Sha1Group<2>(abcd, e0, e1, msg);
        Sha1Group<3>(abcd, e0, e1, msg);
        Sha1Group<4>(abcd, e0, e1, msg);
        Sha1Group<5>(abcd, e0, e1, msg);
        Sha1Group<6>(abcd, e0, e1, msg);
        Sha1Group<7>(abcd, e0, e1, msg);
        Sha1Group<8>(abcd, e0, e1, msg);
        Sha1Group<9>(abcd, e0, e1, msg);
        Sha1Group<10>(abcd, e0, e1, msg);
        Sha1Group<11>(abcd, e0, e1, msg);
        Sha1Group<12>(abcd, e0, e1, msg);
        Sha1Group<13>(abcd, e0, e1, msg);
        Sha1Group<14>(abcd, e0, e1, msg);
        Sha1Group<15>(abcd, e0, e1, msg);
        Sha1Group<16>(abcd, e0, e1, msg);
        Sha1Group<17>(abcd, e0, e1, msg);
        Sha1Group<18>(abcd, e0, e1, msg);
        Sha1Group<19>(abcd, e0, e1, msg);
        // Group 19 used e1; the next state's E comes from e0.
        e0 = _mm_sha1nexte_epu32(e0, e0Save);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = (u32)_mm_extract_epi32(e0, 3);
}

bool HasExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // SSSE3 and SSE4.1 are tested too because the block function uses byte shuffles and lane
    // extraction. The bits in c must be read before the next query overwrites them.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1))
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return (b & bit_SHA) != 0;
}

const bool bHasExtensions = HasExtensions();
// Initialised after bHasExtensions, in order of definition. Until then it is false, so a hash
// taken during earlier static initialisation uses the portable rounds. The switch is shared by all
// contexts.
bool bExtensions = bHasExtensions;
#endif

// The choice is made per call, so a switch in the middle of a message leaves its digest unchanged.
void ProcessBlocks(u32 h[5], const u8* data, u64 blocks)
{
#if QOV_SHA1_EXTENSIONS
    if (bExtensions)
    {
        ProcessBlocksExtensions(h, data, blocks);
        return;
    }
#endif
    ProcessBlocksPortable(h, data, blocks);
}

void ProcessBlock(u32 h[5], const u8* block)
{
    ProcessBlocks(h, block, 1);
}

} // namespace

// Loads the standard starting state and clears the error flag. Message_Block is left alone,
// because index 0 already marks it as empty. A null context is ignored.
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
    // Padding relies on this reset when it needs a second block.
    context->Message_Block_Index = 0;
}

void SHA1Input(SHA1Context* context, const u8* data, u32 length)
{
    // Tested before the data pointer, so an empty input with null data is accepted and changes
    // nothing.
    if (!length || !context)
        return;
    // Data after the result has been taken marks the context corrupted, which lasts until
    // SHA1Reset.
    if (!data || context->Computed)
    {
        context->Corrupted = 1;
        return;
    }
    if (context->Corrupted)
        return;

    // Length in bits, 64-bit with overflow detection.
    const u64 bits = ((u64)context->Length_High << 32 | context->Length_Low);
    // Widened before the shift: 0x20000000 bytes are 2^32 bits, which would become 0 in 32 bits.
    const u64 add = (u64)length << 3;
    if (bits + add < bits)
    {
        context->Corrupted = 1;
        return;
    }
    context->Length_Low = (u32)(bits + add);
    context->Length_High = (u32)((bits + add) >> 32);

    u32 i = 0;
    // Older bytes must be hashed first, so a part-filled block is topped up. With 60 bytes waiting
    // and 200 arriving, 4 complete it, 192 go directly as three blocks and 4 are kept.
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
    // By now the buffer is empty or the input used up, so direct blocks cannot overtake waiting
    // bytes.
    if (length - i >= 64)
    {
        const u32 blocks = (length - i) / 64;
        ProcessBlocks(context->Intermediate_Hash, data + i, blocks);
        i += blocks * 64;
    }
    if (i < length)
    {
        std::memcpy(context->Message_Block + context->Message_Block_Index, data + i, length - i);
        context->Message_Block_Index += (int)(length - i);
    }
}

// Input hashes a block as soon as it is full, so the index is at most 63 and the 0x80 byte fits.
// With 55 waiting bytes the length still fits behind it; with 56 a second block is needed.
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
    // The length in bits, most significant byte first: a 3-byte message ends in 0x18, which is 24.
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
    // Pads once; a repeated call returns 1 and leaves the finished digest as it is.
    if (!context->Computed)
    {
        SHA1PadMessage(context);
        // Wipes the message bytes left in the buffer; the digest lives in Intermediate_Hash.
        std::memset(context->Message_Block, 0, sizeof(context->Message_Block));
        context->Length_Low = 0;
        context->Length_High = 0;
        context->Computed = 1;
    }
    return 1;
}

// Writes 40 hex digits and a terminator. On failure, which null data with a non-zero length
// causes, out is an empty string.
bool Sha1::ComputeHex(u32 length, const void* data, char out[41])
{
    out[0] = 0;
    SHA1Context ctx;
    SHA1Reset(&ctx);
    SHA1Input(&ctx, static_cast<const u8*>(data), length);
    if (!SHA1Result(&ctx))
        return false;
    // The five words most significant byte first, as the standard writes them.
    u8 digest[20];
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = (u8)(ctx.Intermediate_Hash[i] >> (24 - 8 * k));
    Md5::MD5make_digest_ex(out, digest, 20);
    return true;
}

// Returns the setting now in force: asking for the extensions on a processor without them gives
// false.
bool Sha1::UseProcessorExtensions(bool use)
{
#if QOV_SHA1_EXTENSIONS
    bExtensions = use && bHasExtensions;
    return bExtensions;
#else
    return false;
#endif
}

// An empty String reports failure; empty input still gives a full digest.
String Sha1::Compute(u32 length, const void* data)
{
    char hex[41];
    if (!ComputeHex(length, data, hex))
        return String();
    return String(hex);
}

String Sha1::Compute(const String& text)
{
    // The text length is used as the number of bytes to hash.
    return Compute(text.GetTextLength(), text.GetBuffer());
}

} // namespace EngineCore
} // namespace Halvane
