/*
 * Holds a scene's objects in a table sorted by identifier and steps them once per frame. AddObject
 * files an object in that table, in the step list of objects with something to do in a frame, and
 * in the fast-access tables by type or controller; RemoveObject takes it out of all three, and
 * they must stay in agreement. RunOneFrame runs the dynamics manager, walks the step list through
 * StepObject, then updates the camera, sensors, ocean and sound. An object left without work drops
 * off the step list and returns through NoteObjectStepWork. SceneObjectIterator answers type
 * queries, from one fast-access table when the mask is a single type bit. The walks hold a
 * reference to the current object, because the code they call may remove it.
 */
#include "EngineCore/HighLevel/Scene/Scene.h"

#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/EditionLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Scene/SceneSoundManager.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <new>

namespace Halvane {
namespace EngineCore {

namespace {


// The bit each fast-access table stands for: in the type bits for the
// first ten, in the flags word for the five controller tables.
const u32 kControllerTableFlags[5] = {Object::kFlagAIController, Object::kFlagAnimController,
                                      Object::kFlagDynamicsController, Object::kFlagNavController,
                                      Object::kFlagSoundController};

bool HasTableBit(const Object* object, u32 table)
{
    // Table numbers run through the type tables first and the controller tables after them: with
    // ten type tables, table 2 tests type bit 4 and table 11 tests kControllerTableFlags[1], the
    // animation controller flag. A number past the last controller table would read beyond the
    // array.
    if (table < Object::kAttributeCount)
        return (object->GetTypeMask() & (1u << table)) != 0;
    return (object->GetFlags() & kControllerTableFlags[table - Object::kAttributeCount]) != 0;
}

// Objects of these types fade by distance clipping (group, light, sfx,
// shape, reflector, projector).
const u32 kClippedTypes = 0x31E;
// An object with none of these flags is made active by each step; with at least one, StepObject
// works out its activity from the camera.
const u32 kActivationFlags =
    Object::kFlagDistanceActivation | Object::kFlagDistanceClipping | Object::kFlagFrustumActivation;

// The single type bit's table index, or -1 when mask is not one type bit.
int SingleTypeTable(u32 mask)
{
    // Mask 4 gives table 2. Mask 6 has two bits and mask 0 has none, so both give -1, and the
    // iterator then walks the whole object table.
    for (u32 i = 0; i < Object::kAttributeCount; ++i)
        if (mask == (1u << i))
            return (int)i;
    return -1;
}

bool MatchesMask(const Object* object, u32 mask)
{
    // Tested first so that objects without a type bit are also accepted; the AND at the end would
    // reject them.
    if (mask == Object::kTypeAll)
        return true;
    // A zero mask selects the objects that have no type bit, instead of matching nothing.
    if (mask == 0)
        return object->GetTypeMask() == 0;
    // One common bit is enough: mask 6 accepts an object whose type bits are 4, since 6 & 4 is 4.
    return (object->GetTypeMask() & mask) != 0;
}

bool IsTemporaryOrRuntime(const Object* o)
{
    return (o->GetFlags() & Object::kFlagTemporary) || (o->GetID() & Object::kRuntimeIDFlag);
}

// How many entries of the step's list ahead of the one stepped are fetched.
const u32 kStepPrefetch = 16;
// How many entries ahead the type tables' walks fetch, and the whole table's.
const u32 kIteratorPrefetch = 8;

// Work the frame step has for an object: activation and clipping, the
// controllers and effects its step runs, the sensor list, or its first
// activation. Pending destruction counts too (the step passes over it).
// Without any, stepping it would change nothing.
bool HasStepWork(const Object* o)
{
    const u32 state = o->GetState();
    // Passes on to the flag test only when the object is active and not pending destruction. An
    // inactive object counts as having work because the step still has to activate it.
    if ((state & (Object::kStateActive | Object::kStatePendingDestruction)) != Object::kStateActive)
        return true;
    return (o->GetFlags() & Object::kStepWorkFlags) || (o->GetTypeMask() & (Object::kTypeSfx | Object::kTypeSensor));
}

// The distance activation test, one expression for the step and for the
// step list's copy, so both decide alike.
inline bool WithinActivationDistance(const Vector3& centre, const Vector3& eye, f32 distance)
{
    // The comparison is strict: an object exactly at its activation distance is outside it.
    return centre.DistTo(eye) < distance;
}

template <class T> T* NewManager(Scene* scene, u8 category)
{
    // The size and placement construction here pair with DeleteManager, which destroys by hand and
    // frees the same sizeof(T). A failed allocation gives null, which is why the scene's methods
    // test their managers before use.
    void* block = Memory::OptimizedMalloc((u32)sizeof(T), category, __FILE__, __LINE__);
    if (!block)
        return nullptr;
    T* manager = new (block) T();
    manager->SetScene(scene);
    return manager;
}

template <class T> void DeleteManager(T*& manager)
{
    if (!manager)
        return;
    // The destructor is called explicitly because the object was built by placement new in a raw
    // block. T must be the manager's exact type, or the wrong size would be handed back.
    manager->~T();
    Memory::OptimizedFree(manager, (u32)sizeof(T));
    manager = nullptr;
}

} // namespace

// ---- Lifetime -------------------------------------------------------------------

Scene::Scene()
    : m_iID(0), m_iNextObjectID(1), m_pActiveCamera(nullptr), m_pNavigationManager(nullptr),
      m_pSectorManager(nullptr), m_pSoundManager(nullptr), m_pDynamicsManager(nullptr), m_pLightmapManager(nullptr),
      m_iFlags(0), m_iHeaderKind((u8)Kernel::GetInstance()->GetResourceHeaderKind())
{
    m_pSoundManager = NewManager<SceneSoundManager>(this, 20);
    m_pNavigationManager = NewManager<SceneNavigationManager>(this, 16);
    m_pDynamicsManager = NewManager<SceneDynamicsManager>(this, 13);
    m_pLightmapManager = NewManager<SceneLightmapManager>(this, 0);
    m_pSectorManager = NewManager<SceneSectorManager>(this, 18);
    // Outside editor mode no edition manager is made, and the methods below skip their layer and
    // selection work when the pointer is null.
    if (Kernel::GetInstance()->GetMode() == Kernel::kModeEditor)
        m_pEditionManager = NewManager<SceneEditionManager>(this, 0);
}

Scene::~Scene()
{
    // Clear calls into the managers and, through RemoveAllObjects, into the edition manager, so it
    // has to run before any of them is deleted.
    StopPreloading();
    Clear();
    DeleteManager(m_pNavigationManager);
    DeleteManager(m_pDynamicsManager);
    DeleteManager(m_pLightmapManager);
    DeleteManager(m_pSectorManager);
    DeleteManager(m_pEditionManager);
    DeleteManager(m_pSoundManager);
    if (!m_sName.IsEmpty())
        Log::MessageF(LogCategory::kNone, "Closed Scene '%s'", m_sName.CStr());
    // The factory is told last: Clear has already reported the unload to it, and by now nothing is
    // left in the scene.
    if (SceneFactory* factory = GetFactory())
        factory->RemoveScene(this);
}

void Scene::Release()
{
    // A count of 1 or 0 goes on to free the scene; a higher count just drops by one. After the
    // last release the caller's pointer is dead.
    if (m_iRefCount > 1)
    {
        --m_iRefCount;
        return;
    }
    m_iRefCount = 0;
    Scene* self = this;
    Memory::Free<Scene>(self, true);
}

SceneFactory* Scene::GetFactory()
{
    return Kernel::GetInstance()->GetSceneFactory();
}

void Scene::SetName(const String& name)
{
    m_sName = name;
    // The identifier follows from the name alone, so two scenes with the same name share it, and
    // renaming a scene changes it. An empty name gives 0.
    m_iID = name.IsEmpty() ? 0 : Crc32::Compute(name.GetTextLength(), name.CStr());
}

bool Scene::SetPersistant(const String& name)
{
    SceneFactory* factory = GetFactory();
    return factory && factory->SetScenePersistant(this, name);
}

// ---- Object table ------------------------------------------------------------------

u32 Scene::LowerBound(u32 id) const
{
    // Finds the first index whose key is not below id, or the count when all keys are below it.
    // With keys 2, 5, 9 and id 6: mid 1 holds 5, so lo becomes 2; mid 2 holds 9, so hi becomes 2,
    // and the result is 2.
    const Array<u32>& keys = m_aObjects.GetKeys();
    u32 lo = 0, hi = keys.GetCount();
    while (lo < hi)
    {
        const u32 mid = lo + (hi - lo) / 2;
        if (keys[mid] < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

template <class F> void Scene::WalkObjects(F f)
{
    const u32 count = m_aObjects.GetCount();
    if (count == 0)
        return;
    // Fixes the end of the walk at the start. Objects that f adds under higher identifiers wait
    // for the next walk, so a callback that keeps creating objects can't make this one endless.
    const u32 lastID = m_aObjects.GetKeyAt(count - 1);
    u32 index = 0;
    while (index < m_aObjects.GetCount())
    {
        const u32 id = m_aObjects.GetKeyAt(index);
        if (id > lastID)
            break;
        if (index + kIteratorPrefetch < m_aObjects.GetCount())
            __builtin_prefetch(m_aObjects.GetValueAt(index + kIteratorPrefetch));
        Object* object = m_aObjects.GetValueAt(index);
        // f may remove the object from the scene and with it the scene's reference; this one keeps
        // the object valid until f has returned.
        object->AddRef();
        f(object);
        object->Release();
        // The largest identifier has no successor: id + 1 would wrap to 0 and LowerBound would
        // send the walk back to the start.
        if (id == 0xFFFFFFFFu)
            break;
        // Usually the next entry; after a change to the table, the first
        // identifier above the one just visited.
        if (index < m_aObjects.GetCount() && m_aObjects.GetKeyAt(index) == id)
            ++index;
        else
            index = LowerBound(id + 1);
    }
}

template <class Skip, class F> void Scene::WalkStepObjects(Skip skip, F f)
{
    const u32 count = m_aObjects.GetCount();
    if (count == 0)
        return;
    // The limit comes from the object table, not from the step list. With objects 1 to 9 filed and
    // 1 and 4 in the list, an object 7 that gains work while 4 is stepped is still stepped in this
    // walk.
    const u32 lastID = m_aObjects.GetKeyAt(count - 1);
    u32 index = 0;
    while (index < m_aStepObjects.GetCount())
    {
        // This reference points into the array, which f may grow or shrink. The identifier and
        // object pointer are therefore copied out before f runs, and the entry is looked up by
        // index again afterwards.
        const StepEntry& entry = m_aStepObjects[index];
        const u32 id = entry.iID;
        if (id > lastID)
            break;
        // The test reads the entry alone, so passing over an object needs neither a reference nor
        // a load of the object's memory.
        if (skip(entry))
        {
            ++index;
            continue;
        }
        // A large scene's objects are far apart in memory: the ones a few
        // steps ahead are fetched while this one runs (its flags and state,
        // its bounds, and the controllers at the end of the object). Objects
        // the step usually decides about from the list alone are not.
        if (index + kStepPrefetch < m_aStepObjects.GetCount())
        {
            const StepEntry& next = m_aStepObjects[index + kStepPrefetch];
            if (!(next.iBits & kStepEntryDistanceOnly))
            {
                const Object* ahead = next.pObject;
                __builtin_prefetch(ahead);
                __builtin_prefetch(&ahead->GetBoundingSphere());
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + sizeof(Object) - 1);
            }
        }
        Object* object = entry.pObject;
        object->AddRef();
        f(object);
        // Still filed here (the scene's reference keeps it): its copy is
        // taken again after what the step did to it.
        if (index < m_aStepObjects.GetCount() && m_aStepObjects[index].iID == id &&
            m_aStepObjects[index].pObject == object)
            FillStepEntry(m_aStepObjects[index]);
        // Released after the entry is refreshed, since FillStepEntry reads the object and this may
        // be its last reference.
        object->Release();
        if (id == 0xFFFFFFFFu)
            break;
        // If f removed or inserted entries, the index may no longer hold this identifier, and the
        // search finds the next higher one, so no entry is stepped twice or missed by the shift.
        if (index < m_aStepObjects.GetCount() && m_aStepObjects[index].iID == id)
            ++index;
        else
            index = StepLowerBound(id + 1);
    }
}

void Scene::FillStepEntry(StepEntry& entry)
{
    const Object* o = entry.pObject;
    const u32 flags = o->GetFlags();
    const u32 state = o->GetState();
    // True when distance from the camera is all that can change the object in a step. Anything
    // else that needs a step must make this false, or RunOneFrame would pass over the object while
    // its activity stays the same. The activation flags are masked out of the second test because
    // the first has already settled them.
    const bool distanceOnly = (flags & kActivationFlags) == Object::kFlagDistanceActivation &&
                              !(flags & Object::kStepWorkFlags & ~kActivationFlags) &&
                              !(o->GetTypeMask() & (Object::kTypeSfx | Object::kTypeSensor)) &&
                              !(state & Object::kStatePendingDestruction) && !o->GetAIController() &&
                              !o->GetAnimController() && !o->GetNAVController() && !o->GetSoundController() &&
                              !o->GetAttributes(Object::kTypeSfx);
    entry.iBits = (distanceOnly ? kStepEntryDistanceOnly : 0u) |
                  ((state & Object::kStateActive) ? kStepEntryActive : 0u);
    // These are copies: after the bounds, activation distance, flags or state change outside a
    // step, NoteObjectStepInputs has to take them again, or the skip test decides from old values.
    entry.vCentre = o->GetBoundingSphere().centre;
    entry.fActivationDistance = o->GetActivationDistance();
}

void Scene::NoteObjectStepInputs(const Object* object)
{
    if (!object || object->GetScene() != this)
        return;
    // Refreshes an existing entry and adds none, so an idle object stays off the list;
    // NoteObjectStepWork is the call that files one. The pointer is compared because another
    // object could be filed under the same identifier.
    const u32 at = StepLowerBound(object->GetID());
    if (at < m_aStepObjects.GetCount() && m_aStepObjects[at].pObject == object)
        FillStepEntry(m_aStepObjects[at]);
}

u32 Scene::StepLowerBound(u32 id) const
{
    // Gives the same result as LowerBound, for the step list. With identifiers 3 and 8, id 9 is
    // answered by the end test with 2, while id 5 needs the search and gives 1.
    u32 lo = 0, hi = m_aStepObjects.GetCount();
    // New objects take the largest identifiers: try the end first.
    if (hi == 0 || m_aStepObjects[hi - 1].iID < id)
        return hi;
    while (lo < hi)
    {
        const u32 mid = lo + (hi - lo) / 2;
        if (m_aStepObjects[mid].iID < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void Scene::AddStepObject(u32 id, Object* object)
{
    // The list holds one entry per identifier in ascending order. A known identifier has its entry
    // updated in place; a new one is inserted at its sorted position, which the binary searches
    // and the walk depend on.
    const u32 at = StepLowerBound(id);
    if (at < m_aStepObjects.GetCount() && m_aStepObjects[at].iID == id)
    {
        m_aStepObjects[at].pObject = object;
        FillStepEntry(m_aStepObjects[at]);
        return;
    }
    StepEntry entry;
    entry.iID = id;
    entry.pObject = object;
    FillStepEntry(entry);
    if (!m_aStepObjects.InsertAt(at, entry))
        Log::Warning(LogCategory::kNone, "Out of memory: an object may miss frame steps");
}

void Scene::DropStepObject(const Object* object)
{
    // Finds the entry by the object's current identifier, so it has to run before that identifier
    // changes.
    const u32 at = StepLowerBound(object->GetID());
    if (at < m_aStepObjects.GetCount() && m_aStepObjects[at].pObject == object)
        m_aStepObjects.RemoveAt(at, 1);
}

void Scene::DropIdleStepObjects()
{
    // Packs the entries to keep towards the front in their old order, so the list stays sorted.
    // With five entries of which two are idle, kept ends at 3 and the last two slots are cut. The
    // objects themselves remain in the scene.
    const u32 count = m_aStepObjects.GetCount();
    u32 kept = 0;
    // An object activated by its distance always has work: its entry says
    // so without reading the object.
    for (u32 i = 0; i < count; ++i)
        if ((m_aStepObjects[i].iBits & kStepEntryDistanceOnly) || HasStepWork(m_aStepObjects[i].pObject))
            m_aStepObjects[kept++] = m_aStepObjects[i];
    if (kept < count)
        m_aStepObjects.RemoveAt(kept, count - kept);
}

void Scene::NoteObjectStepWork(Object* object)
{
    // Objects of another scene, or of none, are ignored, so an object must have its scene set
    // before this call can file it.
    if (!object || object->GetScene() != this)
        return;
    // Only as filed in the scene's table (its identifier there).
    u32 index;
    if (m_aObjects.SearchIndex(object->GetID(), index) && m_aObjects.GetValueAt(index) == object)
        AddStepObject(object->GetID(), object);
}

bool Scene::AddObject(Object* object, bool newID)
{
    if (!object)
        return false;
    // One scene at a time: filing an object that another table still holds
    // would leave that table pointing at it.
    if (object->GetScene())
        return false;
    // An object that keeps its own identifier does not move the counter. After such additions
    // ComputeNextValidObjectID has to bring the counter past them, or a later new object could
    // draw an identifier already taken.
    const u32 id = newID ? m_iNextObjectID++ : object->GetID();
    if (id == 0)
    {
        Log::Warning(LogCategory::kNone, "Skipping object with invalid ID");
        return false;
    }
    if (!m_aObjects.Add(id, object))
        return false;
    // The identifier and scene are set before the step list and fast-access calls below, which
    // look the object up by its identifier and ignore objects whose scene is not this one.
    object->SetID(id);
    object->SetScene(this);
    Transform& t = object->GetTransform();
    t.SetFlags(t.GetFlags() | Transform::kFlagChanged);
    // Filed without asking whether it has work: a new object normally still awaits its first
    // activation. If it has nothing to do after being stepped, DropIdleStepObjects takes it out
    // again.
    AddStepObject(id, object);
    UpdateFastAccessCacheForObject(object);
    if (object->GetTypeMask() & Object::kTypeGroup)
    {
        // Adds the children through AddObject, so nested groups are followed to any depth. The
        // newID choice is passed down: children of a restored group also keep their identifiers.
        if (!AddGroupObjectSubObjects(object, newID))
        {
            Log::Warning(LogCategory::kNone, "Could not add group object sub objects");
            return false;
        }
    }
    if ((id & Object::kRuntimeIDFlag) && object->GetAnimController())
        object->RunAnimController(0.0f, nullptr, true);
    object->Update(true);
    // Stored objects join the editor's default layer.
    if (m_pEditionManager && object->GetEditionData() && !(id & Object::kRuntimeIDFlag))
        m_pEditionManager->SetObjectLayer(object, m_pEditionManager->GetDefaultLayer());
    if ((object->GetFlags() & Object::kFlagDistanceClipping) && m_pActiveCamera)
    {
        const Vector3 eye = m_pActiveCamera->GetGlobalTranslation();
        // The 1000.0f stands where StepObject passes the frame's dt, so the clipping receives a
        // very long time step instead of one frame's worth.
        object->UpdateDistanceClipping(object->GetBoundingSphere().centre.DistTo(eye), 1000.0f);
    }
    return true;
}

bool Scene::AddObject(Object* object)
{
    // An object whose identifier carries the runtime flag keeps it; any other draws the next one
    // from the scene's counter.
    return object && AddObject(object, !(object->GetID() & Object::kRuntimeIDFlag));
}

bool Scene::RestoreObject(Object* object)
{
    return AddObject(object, false);
}

bool Scene::AddGroupObjectSubObjects(Object* group, bool newID)
{
    const ObjectGroupAttributes* block = group ? group->GetGroupAttributes() : nullptr;
    // Without group data there is nothing to add, which counts as success. The loop below stops at
    // the first child that can't be added.
    if (!block)
        return true;
    for (u32 i = 0; i < block->GetSubObjectCount(); ++i)
        if (!AddObject(block->GetSubObjectAt(i), newID))
            return false;
    return true;
}

bool Scene::RemoveObject(Object* object, bool recursive)
{
    if (!object)
        return false;
    u32 index;
    // Both the identifier and the pointer must match, so an object from elsewhere that shares an
    // identifier does not push out the one filed here.
    if (!m_aObjects.SearchIndex(object->GetID(), index) || m_aObjects.GetValueAt(index) != object)
    {
        Log::WarningF(LogCategory::kNone, "Trying to remove an object which is not in the scene (ID:%x)",
                      object->GetID());
        return false;
    }
    object->AddRef(); // kept alive until it has fully left
    if (m_pEditionManager && object->GetEditionData())
        m_pEditionManager->SetObjectLayer(object, 0xFFFF);
    if (const String* tag = m_aObjectTags.Get(object))
    {
        // The tag found lies inside the map entry that RemoveObjectTag deletes. Passing it
        // directly would leave that call with a reference to a string that is gone.
        const String copy(*tag);
        RemoveObjectTag(copy);
    }
    // Searched again because the tag and layer calls have run since the first search; reusing the
    // old index could remove a neighbour if the table had shifted.
    if (m_aObjects.SearchIndex(object->GetID(), index) && m_aObjects.GetValueAt(index) == object)
        m_aObjects.RemoveAt(index);
    if (ObjectGroupAttributes* group = object->GetGroupAttributes())
    {
        // A recursive removal takes the children out of the scene as well. Otherwise the group
        // lets go of them and they stay in the scene's table as objects of their own.
        if (recursive)
        {
            for (u32 i = 0; i < group->GetSubObjectCount(); ++i)
                RemoveObject(group->GetSubObjectAt(i), true);
        }
        else
            group->RemoveAllSubObjects(true);
    }
    RemoveFastAccessCacheForObject(object);
    DropStepObject(object);
    if (m_pEditionManager)
        m_pEditionManager->ForgetObject(object); // no selection entry outlives the object's stay
    // Cleared once the object is out of the tables. From here on AddObject accepts it again, as it
    // refuses an object that still has a scene.
    object->SetScene(nullptr);
    object->Release();
    return true;
}

void Scene::RemoveAllObjects()
{
    // Particle updates still queued read the leaving objects' emitters.
    if (Kernel* kernel = Kernel::GetInstance())
        if (GFXParticleSystemUpdater* updater = kernel->GetGFXParticleSystemUpdater())
            updater->Flush();
    m_aWorkList.RemoveAll(false);
    for (u32 i = 0; i < m_aObjects.GetCount(); ++i)
        m_aWorkList.Add(m_aObjects.GetValueAt(i));
    // The tables are emptied first so that nothing reached from a leaving
    // object finds it still filed here.
    m_aObjects.RemoveAll(false);
    m_aStepObjects.RemoveAll(false);
    ClearFastAccessCacheForObject();
    for (u32 i = 0; i < m_aWorkList.GetCount(); ++i)
    {
        if (m_pEditionManager && m_aWorkList[i]->GetEditionData())
            m_pEditionManager->SetObjectLayer(m_aWorkList[i], 0xFFFF);
        if (m_pEditionManager)
            m_pEditionManager->ForgetObject(m_aWorkList[i]);
        m_aWorkList[i]->SetScene(nullptr);
    }
    m_aWorkList.RemoveAll(false);
    // Tags and the active camera hold references of their own, apart from the object table's, so
    // an object would outlive the removal if these two were kept.
    RemoveAllObjectTags();
    SetActiveCamera(nullptr);
    // With the table empty every identifier is free, and numbering can start over; 0 stays
    // reserved as invalid.
    m_iNextObjectID = 1;
}

bool Scene::RemoveAllTemporaryObjects()
{
    // The test is applied to root objects: a temporary child goes when its root is taken, but
    // stays if its root is not temporary.
    return RemoveAllRootObjectsWhere(&IsTemporaryOrRuntime);
}

bool Scene::RemoveAllImportedObjects()
{
    // The edition data exists only in editor mode: the player has none.
    return RemoveAllRootObjectsWhere([](const Object* o) {
        return o->GetEditionData() && (o->GetEditionData()->GetFlags() & kEditionFlagImported);
    });
}

bool Scene::RemoveAllRootObjectsWhere(bool (*take)(const Object*))
{
    // Candidates are collected before anything is removed, because each removal shifts the table
    // being read. Children are left out here, since the recursive removal of their root takes them
    // along.
    m_aWorkList.RemoveAll(false);
    for (u32 i = 0; i < m_aObjects.GetCount(); ++i)
    {
        Object* o = m_aObjects.GetValueAt(i);
        if (!(o->GetFlags() & Object::kFlagHasParent) && take(o))
            m_aWorkList.Add(o);
    }
    // Removing one entry may take others (its children) with it: hold them.
    for (u32 i = 0; i < m_aWorkList.GetCount(); ++i)
        m_aWorkList[i]->AddRef();
    // The removals work from a local copy, which leaves the shared work list free for whatever
    // they call.
    Array<Object*> work;
    work.Copy(m_aWorkList);
    m_aWorkList.RemoveAll(false);
    bool ok = true;
    for (u32 i = 0; i < work.GetCount(); ++i)
    {
        // An object that has already left with an earlier one no longer has this scene and is
        // passed over without counting as a failure. A failed removal makes the result false, but
        // the others are still tried.
        if (work[i]->GetScene() == this && !RemoveObject(work[i], true))
            ok = false;
        work[i]->Release();
    }
    return ok;
}

Object* Scene::CreateObject(u32 type)
{
    ObjectFactory* factory = Object::GetFactory();
    Object* object = factory ? factory->CreateObject(type, 0) : nullptr;
    // The scene holds its own reference after the add, so the one from creation is dropped here.
    // The caller gets a borrowed pointer and needs its own AddRef to keep the object beyond its
    // stay in the scene.
    if (object && AddObject(object))
        object->Release();
    return object;
}

Object* Scene::CreateObject(ObjectModel* model)
{
    ObjectFactory* factory = Object::GetFactory();
    Object* object = factory ? factory->CreateObject(model, 0) : nullptr;
    if (object && AddObject(object))
        object->Release();
    return object;
}

Object* Scene::CreateObject(const Object* source)
{
    ObjectFactory* factory = Object::GetFactory();
    Object* object = factory ? factory->CreateObject(source, 0) : nullptr;
    if (object && AddObject(object))
        object->Release();
    return object;
}

Object* Scene::GetObjectWithID(u32 id) const
{
    Object* const* found = m_aObjects.Get(id);
    return found ? *found : nullptr;
}

void Scene::ComputeNextValidObjectID()
{
    m_iNextObjectID = 1;
    for (u32 i = 0; i < m_aObjects.GetCount(); ++i)
    {
        const u32 id = m_aObjects.GetValueAt(i)->GetID();
        // With identifiers 3, 4 and 9 the counter goes from 1 to 4, 5 and then 10. An empty scene
        // leaves it at 1.
        if (id >= m_iNextObjectID)
            m_iNextObjectID = id + 1;
    }
}

// Takes the table's key as the truth and compares each object's own identifier with it. With
// correct set, differences are repaired and the result is true; without it, a single difference
// makes the result false and nothing is changed.
bool Scene::CheckIntegrity(bool correct)
{
    bool ok = true;
    for (u32 i = 0; i < m_aObjects.GetCount(); ++i)
    {
        Object* o = m_aObjects.GetValueAt(i);
        if (o->GetID() == m_aObjects.GetKeyAt(i))
            continue;
        if (correct)
        {
            o->SetID(m_aObjects.GetKeyAt(i));
            Log::Warning(LogCategory::kLoadSave, "Found bad object SceneID, problem corrected");
        }
        else
        {
            Log::Warning(LogCategory::kLoadSave, "Found bad object SceneID, problem not corrected");
            ok = false;
        }
    }
    return ok;
}

template <class Keep> u32 Scene::CountObjects(u32 mask, Keep keep) const
{
    u32 n = 0;
    // Counting through the iterator means that a mask with one type bit visits just that type's
    // table, while other masks go through all objects.
    SceneObjectIterator it(this);
    for (const Object* o = it.GetFirstObject(mask); o; o = it.GetNextObject())
        if (keep(o))
            ++n;
    return n;
}

u32 Scene::SearchObjectCount(u32 mask) const
{
    return CountObjects(mask, [](const Object*) { return true; });
}

u32 Scene::SearchTemporaryObjectCount(u32 mask) const
{
    return CountObjects(mask, [](const Object* o) { return IsTemporaryOrRuntime(o); });
}

u32 Scene::SearchInGroupObjectCount(u32 mask) const
{
    return CountObjects(mask, [](const Object* o) { return (o->GetFlags() & Object::kFlagHasParent) != 0; });
}

u32 Scene::SearchSaveableObjectCount(u32 mask) const
{
    return CountObjects(mask, [](const Object* o) {
        // Children are left out, so a group with ten members counts as one. Temporary and runtime
        // objects are left out as well.
        return !IsTemporaryOrRuntime(o) && !(o->GetFlags() & Object::kFlagHasParent);
    });
}

bool Scene::ContainsObjectsOfType(u32 mask) const
{
    SceneObjectIterator it(this);
    // Stops at the first match, which makes it cheaper than comparing a count with zero.
    return it.GetFirstObject(mask) != nullptr;
}

// ---- Tags ------------------------------------------------------------------------

bool Scene::AddObjectTag(const String& tag, u32 objectID)
{
    // A tag names one object at a time. Setting it again on the same object succeeds without
    // taking a second reference; setting it on another object fails until the tag is removed.
    if (Object* const* found = m_aTags.Get(tag))
    {
        if (*found)
        {
            if ((*found)->GetID() == objectID)
                return true;
            Log::WarningF(LogCategory::kDebug, "Tag '%s' already in use", LogBytes(tag.CStr()).CStr());
            return false;
        }
        // The tag is present but holds no object: the empty entry goes first so that the new one
        // can be added under the same tag.
        m_aTags.Remove(tag);
    }
    Object* object = GetObjectWithID(objectID);
    if (!object || !m_aTags.Add(tag, object))
        return false;
    // The reverse map keeps the first tag given to the object, and that is the one GetObjectTag
    // returns.
    if (!m_aObjectTags.Contains(object))
        m_aObjectTags.Add(object, tag);
    // Each tag entry owns one reference, which RemoveObjectTag or RemoveAllObjectTags gives back.
    object->AddRef();
    return true;
}

bool Scene::RemoveObjectTag(const String& tag)
{
    u32 index;
    if (!m_aTags.SearchIndex(tag, index))
        return false;
    // Read before RemoveAt, after which the index refers to another entry or to none.
    Object* object = m_aTags.GetValueAt(index);
    m_aTags.RemoveAt(index);
    if (object)
    {
        m_aObjectTags.Remove(object);
        object->Release();
    }
    return true;
}

void Scene::RemoveAllObjectTags()
{
    // Takes the first entry until none is left and reads the count anew each round, so the loop
    // stays valid if releasing an object changes the table.
    while (m_aTags.GetCount())
    {
        Object* object = m_aTags.GetValueAt(0);
        m_aTags.RemoveAt(0);
        if (object)
        {
            m_aObjectTags.Remove(object);
            object->Release();
        }
    }
    m_aObjectTags.RemoveAll(false);
}

Object* Scene::GetTaggedObject(const String& tag) const
{
    Object* const* found = m_aTags.Get(tag);
    return found ? *found : nullptr;
}

const String* Scene::GetObjectTag(const Object* object) const
{
    // The result is null for an untagged object. Otherwise it points into the map, so it must not
    // be used after the tag has been removed.
    return m_aObjectTags.Get(object);
}

// ---- Fast-access cache ---------------------------------------------------------------

void Scene::RemoveFromTable(ObjectTable& table, Object* object)
{
    u32 index;
    // The quick path works when the object is filed under its current identifier. If that fails,
    // the scan below compares pointers, so an object that is not in the table at all costs a pass
    // over every entry.
    if (table.SearchIndex(object->GetID(), index) && table.GetValueAt(index) == object)
    {
        table.RemoveAt(index);
        return;
    }
    // Filed under an identifier it no longer has.
    for (u32 i = 0; i < table.GetCount(); ++i)
        if (table.GetValueAt(i) == object)
        {
            table.RemoveAt(i);
            return;
        }
}

void Scene::UpdateFastAccessCacheForObject(Object* object)
{
    if (!object)
        return;
    // A type or controller bit changed.
    if (HasStepWork(object))
        NoteObjectStepWork(object);
    else
        NoteObjectStepInputs(object);
    for (u32 t = 0; t < kFastAccessTableCount; ++t)
    {
        ObjectTable& table = m_aFastAccess[t];
        Object* const* found = table.Get(object->GetID());
        const bool filed = found && *found == object;
        // Brings each table into line with the object's current bits, so it must be called after
        // the type, a controller or the identifier changes. An object with type bit 4 and an
        // animation controller ends up in tables 2 and 11 when there are ten type tables.
        if (HasTableBit(object, t))
        {
            if (!filed)
            {
                // The object may still sit here under an earlier identifier. Without removing that
                // entry first, it would be filed twice and the iterator would return it twice.
                RemoveFromTable(table, object);
                table.Add(object->GetID(), object);
            }
        }
        else
            RemoveFromTable(table, object);
    }
}

void Scene::RemoveFastAccessCacheForObject(Object* object)
{
    if (!object)
        return;
    for (u32 t = 0; t < kFastAccessTableCount; ++t)
        RemoveFromTable(m_aFastAccess[t], object);
}

void Scene::ClearFastAccessCacheForObject()
{
    for (u32 t = 0; t < kFastAccessTableCount; ++t)
        m_aFastAccess[t].RemoveAll(true);
}

// ---- Whole scene ----------------------------------------------------------------------

void Scene::Clear()
{
    RemoveAllPlayers();
    SetActiveCamera(nullptr);
    // Background first, then the six faces; the sky-box colour is reset.
    ReleaseSettingsTextures();
    m_oSettings.iSkyBoxColor = 0x7F7F7FFFu;
    // The ocean goes with its foam map; its settings survive a clear.
    DestroyOcean(false);
    Kernel* kernel = Kernel::GetInstance();
    // The kernel keeps a plain pointer to the scene it renders; leaving it set would have it go on
    // rendering a scene that is being emptied.
    if (kernel->GetSceneToRenderOnMainRenderTarget() == this)
        kernel->SetSceneToRenderOnMainRenderTarget(nullptr);
    if (m_pLightmapManager)
        m_pLightmapManager->Clear();
    if (m_pNavigationManager)
        m_pNavigationManager->Clear();
    if (m_pSectorManager)
        m_pSectorManager->Clear();
    if (m_pEditionManager)
        m_pEditionManager->Clear();
    if (m_pSoundManager)
        m_pSoundManager->Clear();
    // The lightmap, navigation, sector, edition and sound managers are cleared while the objects
    // are still filed. Dynamics is cleared further down, after the objects and the terrain have
    // gone.
    RemoveAllObjects();
    DestroyTerrain();
    ClearFastAccessCacheForObject();
    if (m_pDynamicsManager)
        m_pDynamicsManager->Clear();
    m_oSettings.Clear();
    // This resets the pause bit too, so a cleared scene runs again when it is next stepped.
    m_iFlags = 0;
    m_iNextObjectID = 1;
    m_aObjects.RemoveAll(true);
    m_aStepObjects.RemoveAll(true);
    m_aTags.RemoveAll(true);
    m_aObjectTags.RemoveAll(true);
    m_aWorkList.RemoveAll(true);
    m_aSensorObjects.RemoveAll(true);
    // A reloaded scene brings the same object identifiers back: a pair kept
    // from before would give their AI a collision without its beginning.
    m_aSensorContacts.RemoveAll(true);
    m_aPlayers.RemoveAll(true);
    // Reported once the tables are empty, so whatever the factory does in response finds no
    // objects here.
    if (SceneFactory* factory = GetFactory())
        factory->OnSceneUnloaded(this);
}

void Scene::Reinit()
{
    Log::MessageF(LogCategory::kLoadSave, "Reinitializing scene '%s'", m_sName.CStr());
    // Goes through WalkObjects because an object's Reinit may add or remove objects. The dynamics
    // and sound managers follow when all objects have been reset.
    WalkObjects(
        [this](Object* o)
        {
            o->Reinit();
            if (m_pSectorManager)
                m_pSectorManager->UpdateObject(o, nullptr);
        });
    if (m_pDynamicsManager)
        m_pDynamicsManager->Reinit();
    if (m_pSoundManager)
        m_pSoundManager->Reinit();
    Log::MessageF(LogCategory::kNone, "Scene '%s' reinitialized", m_sName.CStr());
}

void Scene::UpdateAllObjects()
{
    m_aWorkList.RemoveAll(false);
    WalkObjects([](Object* o) {
        // Just the roots are updated from here; an object with a parent is not updated on its own.
        if (!(o->GetFlags() & Object::kFlagHasParent))
            o->Update(false);
    });
}

void Scene::ForceUpdateAllObjectsSectors()
{
    if (!m_pSectorManager)
        return;
    // This plain index loop takes no references, so UpdateObject must not add or remove scene
    // objects while it runs.
    for (u32 i = 0; i < m_aObjects.GetCount(); ++i)
        m_pSectorManager->UpdateObject(m_aObjects.GetValueAt(i), nullptr);
}

// ---- Frame step -----------------------------------------------------------------------

void Scene::SetActiveCamera(Object* camera)
{
    if (camera == m_pActiveCamera)
        return;
    Object* previous = m_pActiveCamera;
    m_pActiveCamera = camera;
    // The new camera is referenced before the old one is released, so a camera that was kept alive
    // through the old one survives the change.
    if (camera)
        camera->AddRef();
    if (previous)
        previous->Release();
    // The viewpoint has jumped, so clipping is recomputed at once for all objects instead of
    // fading over the coming frames from the old position.
    if (camera)
        ForceDistanceClippingHardUpdate();
}

void Scene::SetPaused(bool paused)
{
    if (paused)
        m_iFlags |= kFlagPaused;
    else
        m_iFlags &= ~(u32)kFlagPaused;
}

void Scene::DeactivateAllObjects()
{
    WalkObjects([](Object* o) {
        if (o->GetState() & Object::kStateActive)
        {
            // The state is cleared first, so OnDeactivate sees an inactive object. Objects that
            // were already inactive get no call.
            o->RemoveState(Object::kStateActive);
            o->OnDeactivate();
        }
    });
}

void Scene::ForceDistanceClippingHardUpdate()
{
    if (!m_pActiveCamera)
        return;
    const Vector3 eye = m_pActiveCamera->GetGlobalTranslation();
    for (u32 i = 0; i < m_aObjects.GetCount(); ++i)
    {
        Object* o = m_aObjects.GetValueAt(i);
        // Needs both a clippable type and the clipping flag. As in AddObject, the long time step
        // replaces the frame's dt.
        if ((o->GetTypeMask() & kClippedTypes) && (o->GetFlags() & Object::kFlagDistanceClipping))
            o->UpdateDistanceClipping(o->GetBoundingSphere().centre.DistTo(eye), 1000.0f);
    }
}

void Scene::StepObject(Object* o, Object* camera, const Vector3& eye, f32 dt)
{
    if (o->GetState() & Object::kStatePendingDestruction)
        return;
    // The camera skips activation and its own frame here; RunOneFrame runs it after the walk, when
    // the other objects have had their step.
    if (o != camera)
    {
        // Remembered before the state is changed below, so that OnActivate and OnDeactivate are
        // called when activity changes and not in every frame.
        const bool wasActive = (o->GetState() & Object::kStateActive) != 0;
        bool active = true;
        const u32 flags = o->GetFlags();
        if (flags & kActivationFlags)
        {
            const f32 d = o->GetBoundingSphere().centre.DistTo(eye);
            bool inView = true;
            if (flags & Object::kFlagFrustumActivation)
                if (const ObjectCameraAttributes* view = camera->GetCameraAttributes())
                    inView = o->IsInFrustum(view->GetFrustum());
            const Vector3& centre = o->GetBoundingSphere().centre;
            // Both conditions have to hold: an object in view but 50 away with an activation
            // distance of 40 becomes inactive, and so does one 30 away but out of view when it has
            // the frustum flag.
            active = inView && (!(flags & Object::kFlagDistanceActivation) ||
                                WithinActivationDistance(centre, eye, o->GetActivationDistance()));
            if (active)
                o->AddState(Object::kStateActive);
            else
                o->RemoveState(Object::kStateActive);
            // Runs for inactive objects too, so the clipping keeps following the distance while
            // the object itself is not stepped.
            if (flags & Object::kFlagDistanceClipping)
                o->UpdateDistanceClipping(d, dt);
        }
        else
            o->AddState(Object::kStateActive);
        // OnActivate comes before the first RunOneFrame, and both happen in the same frame.
        if (active && !wasActive)
            o->OnActivate();
        else if (!active && wasActive)
            o->OnDeactivate();
        if (active)
            o->RunOneFrame(dt, camera);
    }
    // Only while it is still here: a script may have moved it elsewhere.
    if ((o->GetTypeMask() & Object::kTypeSensor) && (o->GetState() & Object::kStateActive) && o->GetScene() == this)
        m_aSensorObjects.Add(o);
}

void Scene::RunOneFrame(f32 dt)
{
    if (Kernel::GetInstance()->GetWillShutdown())
        return;
    CallTrace::Record("Scene::RunOneFrame");
    if (!(m_iFlags & kFlagPaused))
    {
        if (m_pDynamicsManager)
            m_pDynamicsManager->RunOneFrame(dt);
        // Rebuilt in each unpaused frame: StepObject adds active sensors as the walk reaches them,
        // and UpdateSensors runs when the walk is over.
        m_aSensorObjects.RemoveAll(false);
        if (Object* camera = m_pActiveCamera)
        {
            camera->AddRef(); // a script may change the camera during the step
            // Taken once, so every object in this frame is measured from the same point even if a
            // script moves or replaces the camera during the walk.
            const Vector3 eye = camera->GetGlobalTranslation();
            bool idle = false;
            // An object activated by its distance alone that neither enters
            // nor leaves its distance: stepping it would change nothing.
            const auto unchanged = [&](const StepEntry& e) {
                // Compares where the object is with its recorded activity. At distance 30 with a
                // limit of 50 and the active bit set, both sides are true and it is skipped; at 60
                // they differ, so StepObject runs and deactivates it.
                return (e.iBits & kStepEntryDistanceOnly) && e.pObject != camera &&
                       WithinActivationDistance(e.vCentre, eye, e.fActivationDistance) ==
                           ((e.iBits & kStepEntryActive) != 0);
            };
            WalkStepObjects(unchanged, [&](Object* o) {
                StepObject(o, camera, eye, dt);
                idle = idle || !HasStepWork(o);
            });
            // The walk just notes that some object has run out of work. The list is packed
            // afterwards, because doing so during the walk would shift the entries under its
            // index.
            if (idle)
                DropIdleStepObjects();
            // The camera runs after the objects, so one that follows another object sees where
            // that object ended up in this frame.
            camera->RunOneFrame(dt, nullptr);
            // A camera can be the child of another object, whose transform its own depends on. The
            // climb finds the topmost parent and updates from there, and the sector lookup below
            // then uses the updated camera.
            Object* root = camera;
            while ((root->GetFlags() & Object::kFlagHasParent) && root->GetParent())
                root = root->GetParent();
            root->Update(true);
            if (m_pSectorManager)
                m_pSectorManager->UpdateObject(camera, nullptr);
            camera->Release();
        }
        else
        {
            bool idle = false;
            // Without a camera every object is active: one activated by its
            // distance alone and active already has nothing to do.
            const auto unchanged = [](const StepEntry& e) {
                // Both bits are required: an object activated by distance that is still inactive
                // has to be stepped once here to become active.
                return (e.iBits & (kStepEntryDistanceOnly | kStepEntryActive)) ==
                       (kStepEntryDistanceOnly | kStepEntryActive);
            };
            WalkStepObjects(unchanged, [&](Object* o) {
                if (o->GetState() & Object::kStatePendingDestruction)
                    return;
                o->AddState(Object::kStateActive);
                o->RunOneFrame(dt, nullptr);
                if ((o->GetTypeMask() & Object::kTypeSensor) && o->GetScene() == this)
                    m_aSensorObjects.Add(o);
                idle = idle || !HasStepWork(o);
            });
            if (idle)
                DropIdleStepObjects();
        }
        UpdateSensors();
        UpdateOcean(dt);
    }
    // Outside the pause test, so sound is still serviced while the scene is paused.
    if (m_pSoundManager)
        m_pSoundManager->RunOneFrame(dt);
}

// ---- Iterator -------------------------------------------------------------------------

Object* SceneObjectIterator::GetFirstObject(u32 mask)
{
    m_iIndex = 0;
    m_iMask = mask;
    // A mask with one type bit selects that type's table; other masks, including 0, leave the
    // table null and use the full object table. Without a scene the first call already returns
    // null.
    const int table = SingleTypeTable(mask);
    m_pTable = (m_pScene && table >= 0) ? &m_pScene->GetFastAccessTable((u32)table) : nullptr;
    return GetNextObject();
}

Object* SceneObjectIterator::GetNextObject()
{
    if (m_pTable)
        return GetNextObjectFast();
    if (!m_pScene)
        return nullptr;
    const Scene::ObjectTable& objects = m_pScene->GetObjectTable();
    const u32 count = objects.GetCount();
    while (m_iIndex < count)
    {
        // The index moves on before the object is returned, and no reference is taken. If the
        // caller removes the object at index 3, the next one slides into 3 while the iterator
        // continues at 4 and misses it, so objects to be removed should be collected first.
        Object* o = objects.GetValueAt(m_iIndex++);
        if (MatchesMask(o, m_iMask))
            return o;
    }
    return nullptr;
}

Object* SceneObjectIterator::GetNextObjectFast()
{
    if (!m_pTable)
        return nullptr;
    // Read again on each call, so entries removed from the end since the last call are not read.
    const u32 count = m_pTable->GetCount();
    while (m_iIndex < count)
    {
        // A large table's objects are far apart in memory: the one a few
        // entries ahead is fetched while the caller works on this one (its
        // flags and type, its bounds).
        if (m_iIndex + kIteratorPrefetch < count)
        {
            const Object* ahead = m_pTable->GetValueAt(m_iIndex + kIteratorPrefetch);
            __builtin_prefetch(ahead);
            __builtin_prefetch(&ahead->GetBoundingBox());
        }
        Object* o = m_pTable->GetValueAt(m_iIndex++);
        // The table is already specific to the type, but the mask is still checked: an object
        // whose type bits changed without a cache update is passed over.
        if (MatchesMask(o, m_iMask))
            return o;
    }
    return nullptr;
}

} // namespace EngineCore
} // namespace Halvane
