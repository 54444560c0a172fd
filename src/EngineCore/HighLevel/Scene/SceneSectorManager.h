// The scene's sectors and potentially visible sets. Not built yet: what the
// scene asks of it is only recorded.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;
class Scene;

class SceneSectorManager
{
public:
    SceneSectorManager() : m_pScene(nullptr) {}
    ~SceneSectorManager() {}

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    void Clear();
    // Files the object in the sector that holds it.
    void UpdateObject(Object* object, void* hint);

private:
    Scene* m_pScene;
};

} // namespace EngineCore
} // namespace Halvane
