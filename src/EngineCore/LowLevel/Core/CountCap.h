// Counts read from outside bytes, held to what the bytes can hold.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

// The number of entries of at least minEntrySize bytes each that the bytes
// left can hold, when a stored count announces more: the entries read whole
// before the data ends are kept and nothing is reserved for the rest.
inline u32 CapCountToData(u32 count, u32 minEntrySize, u64 bytesLeft)
{
    if (minEntrySize == 0 || (u64)count * minEntrySize <= bytesLeft)
        return count;
    return (u32)(bytesLeft / minEntrySize);
}

} // namespace EngineCore
} // namespace Halvane
