// A check of Lua 5.1 binary chunks before they reach lua_load. Lua's loader
// trusts every count and size inside a chunk and allocates for it before it
// reads a byte, so a few hundred hostile bytes can ask for gigabytes. The
// check walks the chunk the way the loader does (header, then each function
// prototype: source, code, constants, nested prototypes, debug information)
// and refuses it as soon as something it declares cannot fit in the bytes
// that are left.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

// Nested function prototypes a chunk may hold, one inside the other (the Lua
// 5.1 compiler stops far below this).
const u32 kLUAChunkMaxNesting = 200;

// True when bytes (size of them) is a binary chunk of this platform's Lua
// 5.1 whose declared sizes all fit, ending exactly at its last byte. False
// otherwise, with reason (when given) set to a short static text.
bool LUAChunk_Check(const void* bytes, u32 size, const char** reason);

} // namespace EngineCore
} // namespace Halvane
