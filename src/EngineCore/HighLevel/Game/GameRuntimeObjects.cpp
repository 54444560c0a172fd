// Objects a game creates while it runs, kept apart from the objects of the
// scene files under identifiers with bit 31 set, starting at 0x80000008.
#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

namespace {
}

Object* Game::CreateRuntimeObject(ObjectModel* model, u32 id)
{
    if (id == kRuntimeIDFlag)
    {
        id = m_iNextRuntimeObjectID;
        m_iNextRuntimeObjectID = id + 1;
    }
    else if (!(id & kRuntimeIDFlag))
    {
        Log::Warning(LogCategory::kDebug, "Trying to create a runtime object without the ID runtime flag... ignored");
        return nullptr;
    }
    else if (id + 1 > m_iNextRuntimeObjectID)
        m_iNextRuntimeObjectID = id + 1;

    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    Object* object = factory ? factory->CreateObject(model, id) : nullptr;
    if (!object)
    {
        Log::Warning(LogCategory::kDebug,
                     "Could not create a runtime object : model not found or object pool is full...");
        return nullptr;
    }
    if (!AddRuntimeObjectRecursive(id, object))
    {
        Log::Warning(LogCategory::kDebug, "Could not create a runtime object : ID already in use...");
        object->Release();
        return nullptr;
    }
    object->Release();
    return object;
}

bool Game::AddRuntimeObjectRecursive(u32 id, Object* object)
{
    if (!object)
        return false;
    if (!m_aRuntimeObjects.Add(id, object))
    {
        Log::Warning(LogCategory::kDebug, "Could not create a runtime object : ID already in use...");
        return false;
    }
    object->AddRef();
    if (object->GetTypeMask() & Object::kTypeGroup)
    {
        for (u32 i = 0; i < object->GetSubObjectCount(); ++i)
        {
            Object* child = object->GetSubObjectAt(i);
            const u32 childID = m_iNextRuntimeObjectID++;
            child->SetID(childID);
            if (!AddRuntimeObjectRecursive(childID, child))
                return false;
        }
    }
    return true;
}

bool Game::DestroyRuntimeObject(u32 id, bool deferred, bool recursive)
{
    if (!(id & kRuntimeIDFlag))
    {
        Log::Warning(LogCategory::kDebug, "Trying to delete a non-runtime object... ignored");
        return false;
    }
    Object* const* found = m_aRuntimeObjects.Get(id);
    if (deferred)
    {
        if (!found)
            return true;
        Object* object = *found;
        if (object->GetTypeMask() & Object::kTypeGroup)
        {
            if (recursive)
                for (u32 i = 0; i < object->GetSubObjectCount(); ++i)
                {
                    Object* child = object->GetSubObjectAt(i);
                    child->AddRef();
                    DestroyRuntimeObject(child->GetID(), true, true);
                    child->Release();
                }
            object->RemoveAllSubObjects(true);
            object->DestroyAttributes(Object::kTypeGroup);
        }
        object->AddState(Object::kStatePendingDestruction);
        m_aRuntimeObjectsToDestroy.Add(id);
        if (m_pMessageManager)
            m_pMessageManager->InvalidateObjectReferences(object);
        if (GamePlayer* player = GetCurrentPlayer())
            player->InvalidateObjectReferences(object);
        return true;
    }

    if (!found)
        return false;
    Object* object = *found;
    m_aRuntimeObjects.Remove(id);
    if (object->IsActive())
    {
        object->RemoveState(Object::kStateActive);
        object->OnDeactivate();
    }
    if (object->GetTypeMask() & Object::kTypeGroup)
    {
        if (recursive)
        {
            // The group drops its children as they are destroyed: walk a copy.
            Array<Object*> children;
            for (u32 i = 0; i < object->GetSubObjectCount(); ++i)
                children.Add(object->GetSubObjectAt(i));
            for (u32 i = 0; i < children.GetCount(); ++i)
            {
                Object* child = children[i];
                child->AddRef();
                DestroyRuntimeObject(child->GetID(), false, true);
                child->Release();
            }
        }
        else
            object->RemoveAllSubObjects(true);
    }
    if (m_pMessageManager)
        m_pMessageManager->InvalidateObjectReferences(object);
    if (GamePlayer* player = GetCurrentPlayer())
        player->InvalidateObjectReferences(object);
    if (Scene* scene = object->GetScene())
        scene->RemoveObject(object, false);
    object->Release();
    return true;
}

void Game::DestroyAllRuntimeObjects()
{
    while (m_aRuntimeObjects.GetCount())
    {
        Object* object = m_aRuntimeObjects.GetValueAt(0);
        Object* top = object;
        while ((top->GetFlags() & Object::kFlagHasParent) && top->GetParent() &&
               (top->GetParent()->GetID() & kRuntimeIDFlag))
            top = top->GetParent();
        if (!DestroyRuntimeObject(top->GetID(), false, false))
            m_aRuntimeObjects.RemoveAt(0);
    }
    m_iNextRuntimeObjectID = kFirstRuntimeID;
}

void Game::AdjustNextValidRuntimeObjectID()
{
    m_iNextRuntimeObjectID = kFirstRuntimeID;
    for (u32 i = 0; i < m_aRuntimeObjects.GetCount(); ++i)
        if (m_aRuntimeObjects.GetKeyAt(i) + 1 > m_iNextRuntimeObjectID)
            m_iNextRuntimeObjectID = m_aRuntimeObjects.GetKeyAt(i) + 1;
    for (u32 i = 0; i < m_aRuntimeObjectsToDestroy.GetCount(); ++i)
        if (m_aRuntimeObjectsToDestroy[i] + 1 > m_iNextRuntimeObjectID)
            m_iNextRuntimeObjectID = m_aRuntimeObjectsToDestroy[i] + 1;
}

Object* Game::GetObject(u32 objectID, u32 sceneID) const
{
    if (sceneID == 0)
    {
        Object* const* found = m_aRuntimeObjects.Get(objectID);
        return found ? *found : nullptr;
    }
    Scene* scene = GetReferencedSceneByID(sceneID);
    if (!scene || !scene->IsLoaded())
        return nullptr;
    return scene->GetObject(objectID);
}

void Game::DestroyRuntimeObjectsOfScene(Scene* scene)
{
    u32 i = 0;
    while (i < m_aRuntimeObjects.GetCount())
    {
        Object* object = m_aRuntimeObjects.GetValueAt(i);
        if (object->GetScene() == scene)
        {
            const u32 before = m_aRuntimeObjects.GetCount();
            DestroyRuntimeObject(m_aRuntimeObjects.GetKeyAt(i), false, false);
            if (m_aRuntimeObjects.GetCount() == before)
                ++i;
        }
        else
            ++i;
    }
}

} // namespace EngineCore
} // namespace Halvane
