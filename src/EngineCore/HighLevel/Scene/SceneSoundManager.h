// The scene's music: a list of musics and the cross-fades between them. Not built yet: what the
// scene asks of it is only recorded.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;
class Scene;

class SceneSoundManager
{
public:
    SceneSoundManager() : m_pScene(nullptr) {}
    ~SceneSoundManager() {}

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    void Clear();
    void RunOneFrame(f32 dt);
    void Reinit();

private:
    Scene* m_pScene;
};

} // namespace EngineCore
} // namespace Halvane
