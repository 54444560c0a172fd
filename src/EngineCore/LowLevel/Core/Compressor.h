// One-shot compression of byte blocks: zlib (level 9) for everything the
// engine writes, and a decoder of the NRV2B stream that old packs use.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Compressor
{
public:
    // Every operation takes the source, its length, a destination and a
    // pointer to a u32 holding the destination's capacity on entry and the
    // number of bytes produced on return.

    // zlib stream at level 9, byte-identical to compress2(..., 9). False when
    // zlib fails, also when the destination is too small. A destination of
    // GetCompressBound(n) bytes is always enough.
    static bool CompressZLIB(const void* src, u32 srcLength, void* dst, u32* dstLength);
    // True only when the whole zlib stream decoded into the destination;
    // otherwise failure, when given, receives the reason.
    static bool DecompressZLIB(const void* src, u32 srcLength, void* dst, u32* dstLength,
                               const char** failure = nullptr);

    // Compressing to NRV2B is no longer offered: logs a warning, writes
    // nothing, returns false.
    static bool CompressUCL(const void* src, u32 srcLength, void* dst, u32* dstLength);
    // NRV2B decoder with an 8-bit bit buffer. True only when the stream's end
    // code sits exactly at the end of the source. Never reads past the source
    // nor writes past the capacity; on failure *dstLength is the number of
    // bytes produced so far.
    static bool DecompressUCL(const void* src, u32 srcLength, void* dst, u32* dstLength);

    // The destination size callers reserve for a compression:
    // n + n / 1000 + 32, computed without overflow (0 when it does not fit).
    static u32 GetCompressBound(u32 n);
};

} // namespace EngineCore
} // namespace Halvane
