// The voice coder: IMA ADPCM, mono, 4 bits per sample, high nibble first.
// Before every 256th data byte (counted by the coder's byte counter, which
// wraps at 256) stands a 4-byte block header: 0x55, the step index (0..88)
// and the predictor (i16, little-endian), so that a decoder can join a
// running stream. Encoded chunks follow one another, so a block may span
// chunks; a chunk with an odd sample count ends with a zero low nibble.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Buffer;

struct SNDADPCMState
{
    i16 iPredictor = 0;
    u8 iIndex = 0;
    u8 iByteCounter = 0;
};

namespace SNDADPCM {

constexpr u8 kSync = 0x55;
constexpr u32 kHeaderSize = 4;
constexpr i32 kMaxIndex = 88;
// 16.16 gain the encoder eases every sample towards (about 0.657).
constexpr i32 kTargetGain = 43086;

extern const i32 kStepTable[89];
extern const i32 kIndexTable[16];

// One code into the predictor, index and step (the step read before the
// index moved); the predictor is clamped to 16 bits, the index to 0..88.
inline void ApplyCode(u32 code, i32& predictor, i32& index, i32& step)
{
    index += kIndexTable[code & 15];
    index = index < 0 ? 0 : index > kMaxIndex ? kMaxIndex : index;
    const i32 difference = (step >> 3) + ((step * (i32)(code & 7)) >> 2);
    predictor += (code & 8) ? -difference : difference;
    predictor = predictor < -32768 ? -32768 : predictor > 32767 ? 32767 : predictor;
    step = kStepTable[index];
}

// Decodes up to count samples from the bytes [in, in + size), continuing
// state. Only bytes inside the input are read: the decoding stops at its end
// and at a truncated header (left for the next call). Returns the bytes used
// (headers included); written receives the samples stored into out (room for
// count) and peak grows to the largest absolute sample.
u32 Decode(const u8* in, u32 size, u32 count, SNDADPCMState& state, i16* out, u32& written, u16& peak);

// Encodes count samples, each scaled by gain (16.16, eased towards
// kTargetGain before every sample), appending headers and data bytes to out.
// False when out cannot grow.
bool Encode(const i16* in, u32 count, i32& gain, SNDADPCMState& state, Buffer& out);

} // namespace SNDADPCM
} // namespace EngineCore
} // namespace Halvane
