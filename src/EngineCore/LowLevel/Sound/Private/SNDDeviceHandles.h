// Back-end objects (mixer chunks and musics) behind the 32-bit identifiers
// that resources keep: a pointer does not fit in 32 bits here. Identifiers
// count up from 1 and are not reused while the program runs; 0 means none,
// and an identifier whose object is gone resolves to null.
// Main thread only, like every caller of the back end.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

struct SNDDeviceHandles
{
    enum Kind : u8 { kChunk = 1, kMusic = 2 };
    typedef void (*FreeFunction)(u8 kind, void* object, void* extra);

    // 0 when the table cannot grow.
    static u32 Add(u8 kind, void* object, void* extra = nullptr);
    // Null for another kind, an unknown or a removed identifier.
    static void* Get(u32 id, u8 kind);
    static void* GetExtra(u32 id);
    static void Remove(u32 id);
    // Hands every object to fn and empties the table (the mixer closes).
    static void FreeAll(FreeFunction fn);
};

} // namespace EngineCore
} // namespace Halvane
