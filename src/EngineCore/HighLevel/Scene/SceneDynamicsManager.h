// A scene's physics world, and the start-up and shutdown of the physics
// library with its allocations routed to the engine's allocator (memory
// category 13, "Dynamics"). Not built yet: the world does not exist; what
// the scene asks of it is only recorded.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Scene;

class SceneDynamicsManager
{
public:
    SceneDynamicsManager() : m_pScene(nullptr) {}
    ~SceneDynamicsManager() {}

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    // Steps the rigid bodies; runs before the scene's objects.
    void RunOneFrame(f32 dt);
    void Reinit();
    void Clear();

    // Initialises the physics library once; a second call does nothing.
    static void Init();
    // Closes it when it was initialised.
    static void Shutdown();
    static bool IsInitialized();

private:
    Scene* m_pScene;
};

} // namespace EngineCore
} // namespace Halvane
