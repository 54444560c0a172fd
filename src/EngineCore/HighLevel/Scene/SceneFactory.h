// The kernel's maker and register of scenes: persistent scenes are named,
// identified by the CRC-32 of their name and listed so that a game finds
// them by name; temporary scenes are nameless and unlisted. The host may
// be told when a scene has been loaded or cleared.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class Scene;

class SceneFactory
{
public:
    typedef void (*SceneCallback)(const String& sceneName, void* userData);

    SceneFactory();
    ~SceneFactory();

    // The scene file folder, the folder part of every scene path.
    const String& GetFolder() const { return m_sFolder; }
    // The listed scene of that name with one reference added for the
    // caller; otherwise a new persistent scene (not loaded yet), or null.
    Scene* GetScene(const String& name);
    // A new listed scene with reference count 1; null when the name is
    // taken or memory runs out.
    Scene* CreatePersistantScene(const String& name);
    // A nameless scene with identifier 0, never listed.
    Scene* CreateTemporaryScene();
    // Names the scene (identifier: CRC-32 of the name) and marks it
    // persistent; false when a listed scene has that name. Does not list it.
    bool SetScenePersistant(Scene* scene, const String& name);
    // Keeps the order of the others; false when the scene is not listed.
    bool RemoveScene(Scene* scene);
    void RemoveAllScenes() {}
    u32 GetSceneCount() const { return m_aScenes.GetCount(); }
    Scene* GetSceneAt(u32 index) const { return index < m_aScenes.GetCount() ? m_aScenes[index] : nullptr; }

    // Null removes the callback.
    void SetSceneLoadedCallback(SceneCallback callback, void* userData);
    void SetSceneUnloadedCallback(SceneCallback callback, void* userData);
    void OnSceneLoaded(Scene* scene);
    void OnSceneUnloaded(Scene* scene);
    void DumpContent() const;

private:
    SceneFactory(const SceneFactory&) = delete;
    SceneFactory& operator=(const SceneFactory&) = delete;

    Scene* FindListedScene(const String& name) const;
    static Scene* NewScene();

    Array<Scene*> m_aScenes; // in order of creation; no reference held
    String m_sFolder;
    SceneCallback m_pLoadedCallback;
    void* m_pLoadedUserData;
    SceneCallback m_pUnloadedCallback;
    void* m_pUnloadedUserData;
};

} // namespace EngineCore
} // namespace Halvane
