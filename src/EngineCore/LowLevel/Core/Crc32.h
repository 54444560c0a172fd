// The standard CRC-32 (zlib / ISO-HDLC): the engine's name hash and its
// integrity check of pack entries and cached files.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Crc32
{
public:
    // Builds the lookup table. The table is also complete before Init runs,
    // so a checksum taken early is already correct; Init only re-checks it.
    static void Init();

    // Checksum of length bytes (0 for no bytes).
    static u32 Compute(u32 length, const void* data);
    // Checksum of the bytes of text up to its terminating zero; 0 for null.
    // Case matters: "ABC" and "abc" differ.
    static u32 Compute(const char* text);

    // Continues a checksum: Update(Compute(a), b) == Compute(a followed by b).
    static u32 Update(u32 crc, u32 length, const void* data);

    // Chooses carry-less multiplication folding (the default where the
    // processor has it) or the eight-table loop; returns whether folding is
    // now used. Both give the same checksums; tests run both.
    static bool UseProcessorFolding(bool use);
};

} // namespace EngineCore
} // namespace Halvane
