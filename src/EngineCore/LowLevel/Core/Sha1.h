// SHA-1 message digest (RFC 3174) and its 40-digit lower-case hex form.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class String;

struct SHA1Context
{
    u32 Intermediate_Hash[5];
    u32 Length_Low;  // message length in bits
    u32 Length_High;
    int Message_Block_Index;
    u8 Message_Block[64];
    int Computed;
    int Corrupted;
};

void SHA1Reset(SHA1Context* context);
// Adds length bytes; a message longer than 2^64 - 1 bits, or input after
// SHA1Result, marks the context corrupted.
void SHA1Input(SHA1Context* context, const u8* data, u32 length);
void SHA1ProcessMessageBlock(SHA1Context* context);
void SHA1PadMessage(SHA1Context* context);
// 0 for a corrupted context; otherwise finishes the message (once) and
// returns 1, leaving the digest in Intermediate_Hash.
int SHA1Result(SHA1Context* context);

class Sha1
{
public:
    // 40 lower-case hex digits; empty when the digest could not be formed.
    static String Compute(u32 length, const void* data);
    static String Compute(const String& text);
    // The same into a caller's buffer of 41 characters; false on failure
    // (out then holds the empty text).
    static bool ComputeHex(u32 length, const void* data, char out[41]);
    // Chooses the processor's SHA-1 instructions (the default where they
    // exist) or the portable rounds; returns whether the instructions are
    // now used. Both give the same digests; tests run both.
    static bool UseProcessorExtensions(bool use);
};

} // namespace EngineCore
} // namespace Halvane
