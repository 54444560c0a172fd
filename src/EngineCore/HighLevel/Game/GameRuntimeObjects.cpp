// Objects a game creates while it runs, kept apart from the objects of the
// scene files under identifiers with bit 31 set, starting at 0x80000008.
#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

namespace {
}

// Creates, finds and destroys the objects in m_aRuntimeObjects, a table keyed by object ID, and
// can merge a group of plain shapes into one object. The table owns one reference per entry:
// AddRuntimeObjectRecursive takes it and an immediate DestroyRuntimeObject gives it back. New IDs
// come from m_iNextRuntimeObjectID, which creation moves past every ID it accepts. Deferred
// destruction leaves the object in the table and queues its ID in m_aRuntimeObjectsToDestroy.
// CombineRuntimeObjectGroup makes its result through the same creation path.
Object* Game::CreateRuntimeObject(ObjectModel* model, u32 id)
{
    // The bare flag asks for the next free ID. An explicit ID must carry the flag and pushes the
    // counter past itself: after 0x80000020 the next one is 0x80000021. This happens before the
    // object is added, since the children of a group draw their IDs from the same counter.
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
    // Gives up the reference from creation; the table now holds its own. The returned pointer is
    // therefore borrowed, and a caller that keeps it needs its own reference.
    object->Release();
    return object;
}

// Adds the object and, for a group, all its descendants, each under a fresh ID. The counter must
// already be past id, or a child could be given the ID of its own group.
bool Game::AddRuntimeObjectRecursive(u32 id, Object* object)
{
    if (!object)
        return false;
    if (!m_aRuntimeObjects.Add(id, object))
    {
        Log::Warning(LogCategory::kDebug, "Could not create a runtime object : ID already in use...");
        return false;
    }
    // The table's reference, taken only once the ID has been accepted.
    object->AddRef();
    if (object->GetTypeMask() & Object::kTypeGroup)
    {
        for (u32 i = 0; i < object->GetSubObjectCount(); ++i)
        {
            Object* child = object->GetSubObjectAt(i);
            const u32 childID = m_iNextRuntimeObjectID++;
            // Set before the child is added, so that its own ID and its key agree; destruction
            // finds children through GetID. A group at 0x80000008 with two plain children gives
            // them 0x80000009 and 0x8000000A.
            child->SetID(childID);
            if (!AddRuntimeObjectRecursive(childID, child))
                return false;
        }
    }
    return true;
}

// An ID that is not in the table counts as success when deferred, as nothing is left to do, and as
// failure when immediate.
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
                    // Walking by index works here because a deferred call does not detach the
                    // child from this group.
                    Object* child = object->GetSubObjectAt(i);
                    child->AddRef();
                    DestroyRuntimeObject(child->GetID(), true, true);
                    child->Release();
                }
            // The children leave the group now, so those not marked with it are not tied to its
            // later destruction.
            object->RemoveAllSubObjects(true);
            object->DestroyAttributes(Object::kTypeGroup);
        }
        object->AddState(Object::kStatePendingDestruction);
        // The object stays in the table, and GetObject still finds it, until the queued ID is
        // dealt with.
        m_aRuntimeObjectsToDestroy.Add(id);
        // Queued messages aimed at the object get a zero target and so reach no script; object
        // arguments that point to it become null.
        if (m_pMessageManager)
            m_pMessageManager->InvalidateObjectReferences(object);
        if (GamePlayer* player = GetCurrentPlayer())
            player->InvalidateObjectReferences(object);
        return true;
    }

    if (!found)
        return false;
    // Copied out first, because found points into the table and the removal invalidates it.
    Object* object = *found;
    // Taken out before any callback runs: a nested call for the same ID then finds nothing and
    // cannot release the object a second time. The table's reference passes to this function until
    // the Release at the end.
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
                // Keeps the child alive through its own destruction, which may drop the last other
                // reference. A child without the runtime flag is refused by the call and is not
                // destroyed.
                child->AddRef();
                DestroyRuntimeObject(child->GetID(), false, true);
                child->Release();
            }
        }
        else
            object->RemoveAllSubObjects(true);
    }
    // Has to run before the object leaves its scene: messages are matched by scene ID as well as
    // object ID, and the scene ID is read from the object.
    if (m_pMessageManager)
        m_pMessageManager->InvalidateObjectReferences(object);
    if (GamePlayer* player = GetCurrentPlayer())
        player->InvalidateObjectReferences(object);
    // A walker frees the nodes it holds through its scene: its controller
    // goes while the object is still in it.
    object->DestroyNAVController();
    if (Scene* scene = object->GetScene())
        scene->RemoveObject(object, false);
    // Drops the table's reference; the object itself lives on if someone else still holds one.
    object->Release();
    return true;
}

// Each round climbs from the first entry to its topmost runtime ancestor and destroys that one
// alone. Its children are detached by this and are picked up in later rounds.
void Game::DestroyAllRuntimeObjects()
{
    while (m_aRuntimeObjects.GetCount())
    {
        Object* object = m_aRuntimeObjects.GetValueAt(0);
        Object* top = object;
        // The climb stops below a parent that is not a runtime object, as such a parent belongs to
        // a scene and must stay.
        while ((top->GetFlags() & Object::kFlagHasParent) && top->GetParent() &&
               (top->GetParent()->GetID() & kRuntimeIDFlag))
            top = top->GetParent();
        // When the ancestor is not in the table nothing was removed, so the first entry is dropped
        // to make sure the loop ends.
        if (!DestroyRuntimeObject(top->GetID(), false, false))
            m_aRuntimeObjects.RemoveAt(0);
    }
    m_iNextRuntimeObjectID = kFirstRuntimeID;
}

// Sets the counter to one past the highest ID in use, or to the first runtime ID when there is
// none.
void Game::AdjustNextValidRuntimeObjectID()
{
    m_iNextRuntimeObjectID = kFirstRuntimeID;
    for (u32 i = 0; i < m_aRuntimeObjects.GetCount(); ++i)
        if (m_aRuntimeObjects.GetKeyAt(i) + 1 > m_iNextRuntimeObjectID)
            m_iNextRuntimeObjectID = m_aRuntimeObjects.GetKeyAt(i) + 1;
    // IDs awaiting destruction count as used; reissuing one would let the queued destruction hit
    // the new object. With 0x80000009 in the table and 0x8000000C queued, the next ID is
    // 0x8000000D.
    for (u32 i = 0; i < m_aRuntimeObjectsToDestroy.GetCount(); ++i)
        if (m_aRuntimeObjectsToDestroy[i] + 1 > m_iNextRuntimeObjectID)
            m_iNextRuntimeObjectID = m_aRuntimeObjectsToDestroy[i] + 1;
}

// Scene ID 0 selects the runtime table; any other selects that scene's own objects, and only once
// it is loaded. The pointer is returned without an added reference.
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
            // After a removal the same index holds another entry, so i advances only when the
            // count did not change. That also ends the loop if an object could not be destroyed.
            const u32 before = m_aRuntimeObjects.GetCount();
            DestroyRuntimeObject(m_aRuntimeObjects.GetKeyAt(i), false, false);
            if (m_aRuntimeObjects.GetCount() == before)
                ++i;
        }
        else
            ++i;
    }
}

namespace {

// A sub-object with any of these controllers acts on its own and cannot be melted into a shared
// mesh.
const u32 kControllerFlags = Object::kFlagAIController | Object::kFlagAnimController | Object::kFlagNavController |
                             Object::kFlagDynamicsController | Object::kFlagSoundController;

// The mesh instance of a sub-object that can be merged, null otherwise.
GFXMeshInstance* MergeableInstance(const Object* child)
{
    // The type mask must equal the shape type exactly: a shape that carries further attributes is
    // turned down too.
    if (!child || !(child->GetID() & Game::kRuntimeIDFlag) || child->GetTypeMask() != Object::kTypeShape ||
        (child->GetFlags() & kControllerFlags))
        return nullptr;
    const ObjectShapeAttributes* shape = child->GetShapeAttributes();
    if (!shape || (shape->GetFlags() & ObjectShapeAttributes::kFlagCurves))
        return nullptr;
    GFXMeshInstance* instance = shape->GetMeshInstance();
    // The merge carries over geometry, materials and vertex colours only, so an instance with a
    // skeleton, a light map or overrides would lose them.
    if (!instance || !instance->GetMesh() || instance->GetMesh()->GetSkeleton() || instance->GetLightMapTexture() ||
        instance->GetOverrideCount() != 0)
        return nullptr;
    return instance;
}

} // namespace

// All or nothing in its checks: one sub-object that cannot be merged gives null before anything is
// created. The source group is left as it is, and removing it is up to the caller.
Object* Game::CombineRuntimeObjectGroup(Object* group, u32)
{
    if (!group || group->GetTypeMask() != Object::kTypeGroup)
        return nullptr;
    const ObjectGroupAttributes* members = group->GetGroupAttributes();
    if (!members || members->GetSubObjectCount() == 0)
        return nullptr;
    for (u32 i = 0; i < members->GetSubObjectCount(); ++i)
        if (!MergeableInstance(members->GetSubObjectAt(i)))
            return nullptr;

    // Brings the transforms up to date before their global matrices are read below.
    group->Update(true);
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    GFXMesh* mesh = factory ? static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kTypeMesh)) : nullptr;
    if (!mesh)
        return nullptr;
    Object* merged = CreateRuntimeObject(nullptr, kRuntimeIDFlag);
    ObjectShapeAttributes* shape = nullptr;
    if (merged && merged->CreateAttributes(Object::kTypeShape))
        shape = merged->GetShapeAttributes();
    if (!shape || !shape->CreateMeshInstance(mesh))
    {
        // The mesh still has its creation reference here, and the half-built object is already in
        // the runtime table; both have to go.
        mesh->Release();
        if (merged)
            DestroyRuntimeObject(merged->GetID(), false, false);
        return nullptr;
    }
    GFXMeshInstance* target = shape->GetMeshInstance();

    const Matrix44& toGroup = group->GetTransform().GetInverseGlobalMatrix();
    for (u32 c = 0; c < members->GetSubObjectCount(); ++c)
    {
        const Object* child = members->GetSubObjectAt(c);
        // Not null here, since the loop at the top has tested every sub-object.
        const GFXMeshInstance* source = MergeableInstance(child);
        const GFXMesh* sourceMesh = source->GetMesh();
        // Child space to group space.
        const Matrix44 m = toGroup * child->GetTransform().GetGlobalMatrix();
        for (u32 j = 0; j < sourceMesh->GetSubsetCount(); ++j)
        {
            const GFXMeshSubset* from = sourceMesh->GetSubset(j);
            GFXVertexBuffer* vb = from->GetVB();
            // A subset without a vertex buffer has no format to match: it is
            // passed over rather than read through a null buffer.
            if (!vb)
                continue;
            GFXMaterial* material = source->GetMaterial(j);
            GFXVertexBuffer* colours = j < source->GetColorVBCount() ? source->GetColorVB(j) : nullptr;
            // The first subset of the same kind that stays below 0xFFFF
            // vertices, or a new one.
            u32 i = 0;
            // A subset of 65000 vertices still takes 534 more, which makes 65534 or 0xFFFE; with
            // 535 a new one is opened. Format, material and the presence of indices and colours
            // must agree too, because a subset has one of each.
            for (; i < mesh->GetSubsetCount(); ++i)
            {
                const GFXMeshSubset* to = mesh->GetSubset(i);
                const u32 count = to->GetVB() ? to->GetVB()->GetVertexCount() : 0;
                if (to->GetVB() && to->GetVB()->GetVertexFormat() == vb->GetVertexFormat() &&
                    (to->GetIB() != nullptr) == (from->GetIB() != nullptr) && target->GetMaterial(i) == material &&
                    (target->GetColorVB(i) != nullptr) == (colours != nullptr) &&
                    (u64)count + vb->GetVertexCount() <= 0xFFFE)
                    break;
            }
            // No match leaves i at the old count, which is the index the new subset gets.
            if (i == mesh->GetSubsetCount() && !mesh->CreateSubset())
                continue;
            target->SetMaterial(i, material);
            GFXVertexBuffer* colourTarget = target->GetColorVB(i);
            // AppendGeometry receives this pointer by address and can change it, so a reference is
            // held across the call and released once the instance has the buffer.
            if (colourTarget)
                colourTarget->AddRef();
            mesh->GetSubset(i)->AppendGeometry(vb, from->GetIB(), m, colours, colours ? &colourTarget : nullptr);
            if (colourTarget)
            {
                target->SetColorVB(i, colourTarget);
                colourTarget->Release();
            }
        }
    }
    // Computed once, after all geometry is in.
    mesh->ComputeBoundingVolumes();
    Transform& t = merged->GetTransform();
    const Transform& g = group->GetTransform();
    // The vertices are in group space, so the merged object takes over the group's placement. With
    // the group at x = 10 and a child at x = 13, the child's origin is stored as 3 and shows at 13
    // again, as long as there is no rotation or scale.
    t.SetTranslation(g.GetTranslation(Transform::kParentSpace), Transform::kParentSpace);
    t.SetRotation(g.GetRotation(Transform::kParentSpace), Transform::kParentSpace);
    t.SetScale(g.GetScale());
    merged->Update(true);
    // Gives up the creation reference; from here the mesh instance keeps the mesh alive.
    mesh->Release();
    return merged;
}

} // namespace EngineCore
} // namespace Halvane
