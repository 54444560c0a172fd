#include "EngineCore/HighLevel/Scene/SceneFactory.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

SceneFactory::~SceneFactory()
{
    m_aScenes.RemoveAll(true);
}

Scene* SceneFactory::GetScene(const String& name)
{
    for (u32 i = 0; i < m_aScenes.GetCount(); ++i)
        if (m_aScenes[i]->GetName() == name)
        {
            m_aScenes[i]->AddRef();
            return m_aScenes[i];
        }
    Scene* scene = nullptr;
    if (!QOV_ALLOC(Scene, scene, 0))
        return nullptr;
    scene->SetName(name);
    if (m_aScenes.Add(scene) == kInvalidIndex)
    {
        Memory::Free<Scene>(scene, true);
        return nullptr;
    }
    return scene;
}

void SceneFactory::DumpContent() const
{
    for (u32 i = 0; i < m_aScenes.GetCount(); ++i)
        Log::MessageF(LogCategory::kDebug, "    Scene '%s' (%u)", m_aScenes[i]->GetName().CStr(),
                      m_aScenes[i]->GetRefCount());
}

} // namespace EngineCore
} // namespace Halvane
