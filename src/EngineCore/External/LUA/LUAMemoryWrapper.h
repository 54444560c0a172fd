// The Lua allocator's block pools. Not built yet: there are no pools.
#pragma once

namespace Halvane {
namespace EngineCore {

// Creates the pools once; a second call does nothing.
void LUAMemoryWrapper_Init();
// Destroys the pools when they exist.
void LUAMemoryWrapper_Shutdown();

} // namespace EngineCore
} // namespace Halvane
