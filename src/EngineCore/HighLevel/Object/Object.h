// A reference-counted scene object with its type mask, flags, state and
// identifier. Not built yet beyond that: no attribute block holds data, no
// controller runs, and the transform stays the identity.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class AIController;
class Scene;

class Object
{
public:
    enum Type
    {
        kTypeCamera = 0x01,
        kTypeGroup = 0x02,
        kTypeShape = 0x10
    };
    enum Flag
    {
        kFlagUserObject = 0x0004,
        kFlagHasParent = 0x0020,
        kFlagAIController = 0x0040,
        kFlagAnimController = 0x0080,
        kFlagNavController = 0x0100,
        kFlagDynamicsController = 0x0200,
        kFlagSoundController = 0x0400,
        kFlagReceiveMessagesWhenInactive = 0x8000
    };
    enum State
    {
        kStateActive = 0x01,
        kStatePendingDestruction = 0x02
    };

    Object();
    ~Object();

    void AddRef() { ++m_iRefCount; }
    // Drops one reference; the object is destroyed at zero.
    void Release();
    u32 GetRefCount() const { return m_iRefCount; }

    u32 GetID() const { return m_iID; }
    void SetID(u32 id) { m_iID = id; }
    u32 GetTypeMask() const { return m_iTypeMask; }
    u32 GetFlags() const { return m_iFlags; }
    void AddFlags(u32 f) { m_iFlags |= f; }
    void RemoveFlags(u32 f) { m_iFlags &= ~f; }
    u32 GetState() const { return m_iState; }
    void AddState(u32 s) { m_iState |= s; }
    void RemoveState(u32 s) { m_iState &= ~s; }
    bool IsActive() const { return (m_iState & kStateActive) != 0; }

    Scene* GetScene() const { return m_pScene; }
    void SetScene(Scene* scene) { m_pScene = scene; }
    Object* GetParent() const { return m_pParent; }
    AIController* GetAIController() const { return m_pAIController; }

    void OnDeactivate() {}
    void Update(bool) {}
    bool CreateAttributes(u32 type);
    void DestroyAttributes(u32 type);

    // Group sub-objects (ordered); adding takes a reference and sets the
    // parent of the sub-object.
    u32 GetSubObjectCount() const { return m_aSubObjects.GetCount(); }
    Object* GetSubObjectAt(u32 i) const { return m_aSubObjects[i]; }
    bool AddSubObject(Object* child);
    void RemoveAllSubObjects(bool);

    // Global-space frame of the object (identity until transforms exist).
    Vector3 GetGlobalTranslation() const { return Vector3(0.0f, 0.0f, 0.0f); }
    Vector3 GetGlobalXAxis() const { return Vector3(1.0f, 0.0f, 0.0f); }
    Vector3 GetGlobalYAxis() const { return Vector3(0.0f, 1.0f, 0.0f); }
    Vector3 GetGlobalZAxis() const { return Vector3(0.0f, 0.0f, 1.0f); }

private:
    u32 m_iRefCount;
    u32 m_iID;
    u32 m_iTypeMask;
    u32 m_iFlags;
    u32 m_iState;
    Scene* m_pScene;
    Object* m_pParent;
    AIController* m_pAIController;
    Array<Object*> m_aSubObjects;
};

} // namespace EngineCore
} // namespace Halvane
