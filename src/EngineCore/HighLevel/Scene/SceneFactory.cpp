/*
 * Creates scenes and keeps a list of the persistent ones, found by name. GetScene reuses a listed
 * scene or falls through to creating, naming and listing a new one, while temporary scenes get
 * neither a name nor an entry. Listing a scene calls no AddRef, so an owner should take it out
 * with RemoveScene before it goes away.
 */
#include "EngineCore/HighLevel/Scene/SceneFactory.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

SceneFactory::SceneFactory()
    : m_sFolder("Scenes/"), m_pLoadedCallback(nullptr), m_pLoadedUserData(nullptr), m_pUnloadedCallback(nullptr),
      m_pUnloadedUserData(nullptr)
{
}

SceneFactory::~SceneFactory()
{
    // The scenes are not destroyed here: their owners release them.
    m_aScenes.RemoveAll(true);
}

Scene* SceneFactory::FindListedScene(const String& name) const
{
    for (u32 i = 0; i < m_aScenes.GetCount(); ++i)
        if (m_aScenes[i]->GetName() == name)
            return m_aScenes[i];
    return nullptr;
}

Scene* SceneFactory::NewScene()
{
    Scene* scene = nullptr;
    if (!QOV_ALLOC(Scene, scene, 0))
        return nullptr;
    return scene;
}

Scene* SceneFactory::GetScene(const String& name)
{
    if (Scene* scene = FindListedScene(name))
    {
        // Both paths hand the caller a reference to release: a listed scene gains one here, a new
        // scene brings the one it was created with.
        scene->AddRef();
        return scene;
    }
    return CreatePersistantScene(name);
}

Scene* SceneFactory::CreatePersistantScene(const String& name)
{
    Scene* scene = NewScene();
    if (!scene)
        return nullptr;
    // Naming comes first because it refuses a name already in use, and a refused scene is then not
    // added. After either failure the scene is not in the list, so releasing it is enough.
    if (!SetScenePersistant(scene, name) || m_aScenes.Add(scene) == kInvalidIndex)
    {
        scene->Release();
        return nullptr;
    }
    return scene;
}

Scene* SceneFactory::CreateTemporaryScene()
{
    return NewScene();
}

bool SceneFactory::SetScenePersistant(Scene* scene, const String& name)
{
    // The name must be free among the listed scenes, which keeps lookups unambiguous. This does
    // not list the scene; CreatePersistantScene does that afterwards.
    if (!scene || FindListedScene(name))
        return false;
    scene->m_sName = name;
    // Derived from the name alone, so the same name gives the same identifier each time.
    scene->m_iID = Crc32::Compute(name.GetTextLength(), name.CStr());
    scene->m_iFlags |= Scene::kFlagPersistent;
    return true;
}

bool SceneFactory::RemoveScene(Scene* scene)
{
    u32 index;
    if (!m_aScenes.Search(scene, index))
        return false;
    // Just the entry goes; the reference count is untouched and the owner still has to release the
    // scene.
    m_aScenes.RemoveAt(index);
    return true;
}

void SceneFactory::SetSceneLoadedCallback(SceneCallback callback, void* userData)
{
    // Replaces the earlier callback; null turns the notification off.
    m_pLoadedCallback = callback;
    m_pLoadedUserData = userData;
}

void SceneFactory::SetSceneUnloadedCallback(SceneCallback callback, void* userData)
{
    m_pUnloadedCallback = callback;
    m_pUnloadedUserData = userData;
}

void SceneFactory::OnSceneLoaded(Scene* scene)
{
    if (m_pLoadedCallback && scene)
        m_pLoadedCallback(scene->GetName(), m_pLoadedUserData);
}

void SceneFactory::OnSceneUnloaded(Scene* scene)
{
    if (m_pUnloadedCallback && scene)
        m_pUnloadedCallback(scene->GetName(), m_pUnloadedUserData);
}

void SceneFactory::DumpContent() const
{
    Log::Message(LogCategory::kNone, "========================");
    Log::Message(LogCategory::kNone, "Dumping Scene Factory :");
    Log::Message(LogCategory::kNone, "========================");
    Log::MessageF(LogCategory::kNone, "Scenes (%d) :", (int)m_aScenes.GetCount());
    for (u32 i = 0; i < m_aScenes.GetCount(); ++i)
    {
        // A listed scene can have an empty name, which is shown as "Unknown"; the number after it
        // is its reference count.
        const String& name = m_aScenes[i]->GetName();
        Log::MessageF(LogCategory::kNone, "    -> '%s' (%d)", name.IsEmpty() ? "Unknown" : name.CStr(),
                      (int)m_aScenes[i]->GetRefCount());
    }
    Log::Message(LogCategory::kNone, "========================");
}

} // namespace EngineCore
} // namespace Halvane
