#include "EngineCore/HighLevel/Scene/Scene.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/CallTrace.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace Halvane {
namespace EngineCore {

Scene::Scene() : m_iRefCount(1), m_iID(0), m_bLoaded(false), m_pActiveCamera(nullptr) {}

Scene::~Scene()
{
    Clear();
    if (SceneFactory* factory = Kernel::GetInstance()->GetSceneFactory())
        factory->RemoveScene(this);
}

void Scene::Release()
{
    if (m_iRefCount > 1)
    {
        --m_iRefCount;
        return;
    }
    m_iRefCount = 0;
    Scene* self = this;
    Memory::Free<Scene>(self, true);
}

void Scene::SetName(const String& name)
{
    m_sName = name;
    m_iID = Crc32::Compute(name.GetTextLength(), name.CStr());
}

bool Scene::Load()
{
    CallTrace::Record("Scene::Load");
    m_bLoaded = true;
    return true;
}

void Scene::Clear()
{
    while (m_aObjects.GetCount())
    {
        Object* object = m_aObjects.GetValueAt(m_aObjects.GetCount() - 1);
        m_aObjects.RemoveAt(m_aObjects.GetCount() - 1);
        object->SetScene(nullptr);
        object->Release();
    }
    m_aObjects.RemoveAll(true);
    m_pActiveCamera = nullptr;
    m_bLoaded = false;
}

void Scene::Reinit()
{
    CallTrace::Record("Scene::Reinit");
}

void Scene::RunOneFrame(f32)
{
    CallTrace::Record("Scene::RunOneFrame");
}

bool Scene::StartPreloading()
{
    return true;
}

void Scene::StepPreloading()
{
    CallTrace::Record("Scene::StepPreloading");
}

void Scene::StopPreloading() {}

bool Scene::HasPlayer(u32 id) const
{
    u32 index;
    return m_aPlayers.Search(id, index);
}

void Scene::AddPlayer(u32 id)
{
    u32 i = 0;
    while (i < m_aPlayers.GetCount() && m_aPlayers[i] < id)
        ++i;
    if (i < m_aPlayers.GetCount() && m_aPlayers[i] == id)
        return;
    m_aPlayers.InsertAt(i, id);
}

void Scene::RemovePlayer(u32 id)
{
    m_aPlayers.Remove(id);
}

bool Scene::AddObject(Object* object)
{
    if (!object || !m_aObjects.Add(object->GetID(), object))
        return false;
    object->AddRef();
    object->SetScene(this);
    return true;
}

void Scene::RemoveObject(Object* object, bool)
{
    if (!object)
        return;
    u32 index;
    if (m_aObjects.SearchIndex(object->GetID(), index) && m_aObjects.GetValueAt(index) == object)
    {
        m_aObjects.RemoveAt(index);
        if (m_pActiveCamera == object)
            m_pActiveCamera = nullptr;
        object->SetScene(nullptr);
        object->Release();
    }
}

void Scene::DeactivateAllObjects()
{
    for (u32 i = 0; i < m_aObjects.GetCount(); ++i)
        m_aObjects.GetValueAt(i)->RemoveState(Object::kStateActive);
}

Object* Scene::GetObject(u32 id) const
{
    Object* const* found = m_aObjects.Get(id);
    return found ? *found : nullptr;
}

} // namespace EngineCore
} // namespace Halvane
