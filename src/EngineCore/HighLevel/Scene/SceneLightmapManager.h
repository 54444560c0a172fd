// The scene's lightmaps. Not built yet: what the
// scene asks of it is only recorded.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;
class Scene;

class SceneLightmapManager
{
public:
    SceneLightmapManager() : m_pScene(nullptr) {}
    ~SceneLightmapManager() {}

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    void Clear();

private:
    Scene* m_pScene;
};

} // namespace EngineCore
} // namespace Halvane
