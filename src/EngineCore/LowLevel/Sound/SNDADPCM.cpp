/*
 * Codes 16-bit mono samples as 4-bit steps from a running prediction, and back. Both directions
 * pass each code through ApplyCode, so encoder and decoder go through the same predictor, index
 * and step values. SNDADPCMState carries these from call to call, with a byte counter whose wrap
 * at 256 marks where the next block header stands; each stream needs its own state for each
 * direction.
 */
#include "EngineCore/LowLevel/Sound/SNDADPCM.h"

#include "EngineCore/LowLevel/Core/Buffer.h"

namespace Halvane {
namespace EngineCore {
namespace SNDADPCM {

const i32 kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Magnitudes 0..3 lower the step index by one, 4..7 raise it by 2 to 8; the sign bit makes no
// difference.
const i32 kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

u32 Decode(const u8* in, u32 size, u32 count, SNDADPCMState& state, i16* out, u32& written, u16& peak)
{
    written = 0;
    if (!in || !out)
        return 0;
    i32 predictor = state.iPredictor;
    i32 index = state.iIndex > kMaxIndex ? kMaxIndex : state.iIndex;
    i32 step = kStepTable[index];
    u32 pos = 0;
    u32 remaining = count;
    u32 top = peak;
    while (remaining > 0 && pos < size)
    {
        // Counts data bytes, not header bytes, and wraps as a u8, so while in step a header is
        // looked for once in 256 bytes.
        if (state.iByteCounter++ == 0)
        {
            if (in[pos] == kSync)
            {
                if (remaining <= 8)
                {
                    // Too few samples left to start a block: the header is
                    // passed over (not loaded) and this call ends here.
                    pos = size - pos < kHeaderSize ? size : pos + kHeaderSize;
                    break;
                }
                if (size - pos < kHeaderSize)
                {
                    // The rest of the header has not arrived yet.
                    state.iByteCounter = 0;
                    break;
                }
                index = in[pos + 1] > kMaxIndex ? kMaxIndex : in[pos + 1];
                predictor = (i16)(u16)(in[pos + 2] | (in[pos + 3] << 8));
                step = kStepTable[index];
                pos += kHeaderSize;
                if (pos >= size)
                    break;
            }
            else
            {
                // Out of step: examine the next byte too, until a header.
                state.iByteCounter = 0;
            }
        }
        const u8 byte = in[pos++];
        ApplyCode(byte >> 4, predictor, index, step);
        out[written++] = (i16)predictor;
        u32 a = (u32)(predictor < 0 ? -predictor : predictor);
        top = a > top ? a : top;
        // With an odd count the low nibble is dropped: its byte is already used up, which matches
        // the padding Encode writes.
        if (--remaining == 0)
            break;
        ApplyCode(byte & 15, predictor, index, step);
        out[written++] = (i16)predictor;
        a = (u32)(predictor < 0 ? -predictor : predictor);
        top = a > top ? a : top;
        --remaining;
    }
    state.iPredictor = (i16)predictor;
    state.iIndex = (u8)index;
    peak = (u16)(top > 0xFFFF ? 0xFFFF : top);
    return pos;
}

bool Encode(const i16* in, u32 count, i32& gain, SNDADPCMState& state, Buffer& out)
{
    if (!in || count == 0)
        return true;
    // Data bytes plus a header for every 256 of them, plus one.
    const u64 need = (u64)out.GetSize() + (count + 1) / 2 + ((count + 1) / 512 + 2) * kHeaderSize;
    // Room is secured before gain or state change, so a failure leaves both as they were. For 160
    // samples the estimate adds 80 data bytes and 2 * 4 for headers.
    if (need > 0xFFFFFFFFull || (out.GetCapacity() < need && !out.Reserve((u32)need)))
        return false;
    i32 predictor = state.iPredictor;
    i32 index = state.iIndex > kMaxIndex ? kMaxIndex : state.iIndex;
    i32 step = kStepTable[index];
    u8 high = 0;
    bool pending = false;
    for (u32 i = 0; i < count; ++i)
    {
        // Halves the distance to the target with each sample: from 0 the gain goes to 21543, then
        // 32314.
        gain = (gain + kTargetGain) >> 1;
        if (!pending && state.iByteCounter++ == 0)
        {
            const u8 header[kHeaderSize] = {kSync, (u8)index, (u8)(predictor & 0xFF), (u8)((predictor >> 8) & 0xFF)};
            out.AddData(kHeaderSize, header);
        }
        const i32 scaled = (i32)(((i64)in[i] * gain) >> 16);
        // Measured from the decoded value rather than the previous input, so rounding errors do
        // not pile up.
        const i32 diff = scaled - predictor;
        const u32 sign = diff < 0 ? 8u : 0u;
        // In quarters of a step: a difference of 20 at step 7 gives 11, held at 7. ApplyCode then
        // moves the predictor by 12, the index from 0 to 8 and the step to 16.
        u32 magnitude = (u32)((diff < 0 ? -diff : diff) * 4 / step);
        const u32 code = (magnitude > 7 ? 7u : magnitude) | sign;
        ApplyCode(code, predictor, index, step);
        if (!pending)
        {
            high = (u8)(code << 4);
            pending = true;
        }
        else
        {
            const u8 byte = (u8)(high | code);
            out.AddData(1, &byte);
            pending = false;
        }
    }
    if (pending)
        out.AddData(1, &high);
    state.iPredictor = (i16)predictor;
    state.iIndex = (u8)index;
    return true;
}

} // namespace SNDADPCM
} // namespace EngineCore
} // namespace Halvane
