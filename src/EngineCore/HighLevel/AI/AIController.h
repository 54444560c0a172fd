// The AI of a user or an object: the AI instances it owns, at most one per
// AI model, in the order they were added. Forwards the owner's frame step
// and activation changes, finds instances by model Lua name, and writes and
// reads its instances in the AI controller section of an object record.
#pragma once

#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class AIModel;
class File;
class GamePlayer;
class Object;

class AIController
{
public:
    static const u8 kSectionVersion = 3;

    explicit AIController(Object* owner) : m_pOwnerObject(owner), m_pOwnerUser(nullptr) {}
    explicit AIController(GamePlayer* owner) : m_pOwnerObject(nullptr), m_pOwnerUser(owner) {}
    ~AIController();
    AIController(const AIController&) = delete;
    AIController& operator=(const AIController&) = delete;

    void* GetOwner() const
    {
        return m_pOwnerObject ? static_cast<void*>(m_pOwnerObject) : static_cast<void*>(m_pOwnerUser);
    }
    Object* GetOwnerObject() const { return m_pOwnerObject; }
    GamePlayer* GetOwnerUser() const { return m_pOwnerUser; }
    u32 GetAIInstanceCount() const { return m_aInstances.GetCount(); }
    AIInstance* GetAIInstanceAt(u32 i) const { return m_aInstances[i]; }

    // A new instance of model (no state, not initialised); null for null, a
    // model already present or no memory.
    AIInstance* AddAIInstance(AIModel* model);
    // Removes the instance from the list at once; one whose call is still
    // in progress is freed only once that call has returned.
    void RemoveAIInstanceAt(u32 index);
    void RemoveAIInstance(AIModel* model);
    // The first instance whose model's Lua name is name, or null.
    AIInstance* GetAIInstance(const String& name) const;

    // Steps every enabled instance (the count is read again at every step).
    bool RunOneFrame(f32 seconds);
    bool Reinit();
    void InvalidateObjectReferences(const Object* object);
    void OnObjectActivate();
    void OnObjectDeactivate();
    bool Copy(const AIController& other);
    bool SearchReferencedResources(u32 typeFilter, Array<ResourceRef, 0>& out, bool onlyModified) const;
    // The section: size, version 3, count (at most 255, with a warning),
    // then per instance its model name and a section of initial values.
    // False when an initial value could not be written.
    bool Save(File& file) const;
    bool Load(File& file);

private:
    void DestroyAll();
    // Frees the removed instances whose calls have all returned.
    void FreeRemoved(bool all);

    Array<AIInstance*, 11> m_aInstances;
    // Removed while running: freed by the next frame step or with the
    // controller (freeing them at once would pull them from under their own
    // call).
    Array<AIInstance*, 11> m_aRemoved;
    Object* m_pOwnerObject;
    GamePlayer* m_pOwnerUser;
};

} // namespace EngineCore
} // namespace Halvane
