// The kernel's scene factory: scenes by name. Not built yet beyond keeping
// the list: a scene asked for by name is made empty.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class Scene;

class SceneFactory
{
public:
    SceneFactory() : m_sFolder("Scenes/") {}
    ~SceneFactory();

    const String& GetFolder() const { return m_sFolder; }
    // The scene of that name with a reference added; made empty when none
    // exists; null on failure.
    Scene* GetScene(const String& name);
    void RemoveScene(Scene* scene) { m_aScenes.Remove(scene); }
    u32 GetSceneCount() const { return m_aScenes.GetCount(); }
    void DumpContent() const;

private:
    String m_sFolder;
    Array<Scene*> m_aScenes; // no reference held
};

} // namespace EngineCore
} // namespace Halvane
