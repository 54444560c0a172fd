// Start-up and shutdown of the physics library, with its allocations
// routed to the engine's allocator (memory category 13, "Dynamics").
#pragma once

namespace Halvane {
namespace EngineCore {

class SceneDynamicsManager
{
public:
    // Initialises the physics library once; a second call does nothing.
    static void Init();
    // Closes it when it was initialised.
    static void Shutdown();
    static bool IsInitialized();
};

} // namespace EngineCore
} // namespace Halvane
