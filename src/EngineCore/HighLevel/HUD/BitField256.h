// 256 flags in eight 32-bit words: bit i is bit i mod 32 of word i / 32.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

struct BitField256
{
    u32 aWords[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    void Set(u8 bit, bool value)
    {
        const u32 mask = 1u << (bit & 31);
        if (value)
            aWords[bit >> 5] |= mask;
        else
            aWords[bit >> 5] &= ~mask;
    }
    bool Get(u8 bit) const { return (aWords[bit >> 5] & (1u << (bit & 31))) != 0; }
    void Clear()
    {
        for (u32& w : aWords)
            w = 0;
    }
};

} // namespace EngineCore
} // namespace Halvane
