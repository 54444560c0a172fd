// A reference-counted scene: its name and identifier (CRC-32 of the name),
// objects by identifier and the users in it. Not built yet: Load reads no
// file (the scene is empty and counts as loaded) and nothing runs in it.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;
class ObjectModel;
struct ResourceRef;

class Scene
{
public:
    Scene();
    ~Scene();

    void AddRef() { ++m_iRefCount; }
    void Release();
    u32 GetRefCount() const { return m_iRefCount; }

    const String& GetName() const { return m_sName; }
    void SetName(const String& name);
    u32 GetID() const { return m_iID; }
    bool IsLoaded() const { return m_bLoaded; }
    Object* GetDefaultCamera() const { return nullptr; }
    Object* GetActiveCamera() const { return m_pActiveCamera; }

    bool Load();
    void Clear();
    void Reinit();
    void RunOneFrame(f32 seconds);

    bool StartPreloading();
    void StepPreloading();
    void StopPreloading();
    f32 GetPreloadingStatus() const { return 1.0f; }

    // User identifiers in ascending order.
    const Array<u32>& GetPlayers() const { return m_aPlayers; }
    bool HasPlayer(u32 id) const;
    void AddPlayer(u32 id);
    void RemovePlayer(u32 id);
    void RemoveAllPlayers() { m_aPlayers.RemoveAll(false); }

    bool AddObject(Object* object);
    void RemoveObject(Object* object, bool);
    void DeactivateAllObjects();
    void SetActiveCamera(Object* camera) { m_pActiveCamera = camera; }
    // Collect, without duplicates, the resources or object models the
    // scene's objects use; true when something was added. Nothing yet.
    bool SearchReferencedResources(u32, Array<ResourceRef, 0>&, bool, bool) const { return false; }
    bool SearchReferencedObjectModels(u32, Array<ObjectModel*, 0>&, bool) const { return false; }
    // The object of that identifier in this scene, or null.
    Object* GetObject(u32 id) const;

private:
    u32 m_iRefCount;
    String m_sName;
    u32 m_iID;
    bool m_bLoaded;
    Object* m_pActiveCamera;
    IntegerHashTable<Object*> m_aObjects;
    Array<u32> m_aPlayers;
};

} // namespace EngineCore
} // namespace Halvane
