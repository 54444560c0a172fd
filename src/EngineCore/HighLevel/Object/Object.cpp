/*
 * Runs the life of a scene object: its attribute blocks, controllers, parent link, scene link,
 * model link, bounds and per-frame work. Blocks sit in ten slots whose index is also their bit in
 * the type mask, so the creation switch, the size table and the getters must keep one order. A
 * change of parent, scene, model or transform first settles the object's own state and is then
 * passed to the blocks that exist. Update recomputes transforms from parent to child, then
 * rebuilds bounds on the way back up. References decide the end of life: the calls that drop one
 * come last in their methods, because the object may be gone afterwards.
 */
#include "EngineCore/HighLevel/Object/Object.h"

#include "EngineCore/EditionLevel/ObjectEditionData.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <atomic>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

// Memory categories of the blocks and controllers.
const u8 kMemGeneral = 0;
const u8 kMemAI = 11;
const u8 kMemAnimations = 12;
const u8 kMemDynamics = 13;
const u8 kMemSounds = 20;

// Tells each attribute block an object has (null slots have none) of an
// event.
template <size_t n> void NotifyAttributes(ObjectAttributes* const (&attributes)[n], void (ObjectAttributes::*event)())
{
    // Slots are visited in index order, camera first and projector last. A null slot is skipped,
    // so callers need not check which blocks exist.
    for (ObjectAttributes* attribute : attributes)
        if (attribute)
            (attribute->*event)();
}

// Takes raw memory and constructs in place, giving null when there is no memory. The result must
// go back through DeletePart or DeleteAttributes, which run the destructor by hand and return the
// same byte count; plain delete would not match this allocation.
template <class T> T* NewPart(u8 category)
{
    void* block = Memory::OptimizedMalloc((u32)sizeof(T), category, __FILE__, __LINE__);
    return block ? new (block) T() : nullptr;
}

// Same scheme as NewPart, for types whose constructor takes the owning object.
template <class T> T* NewController(Object* owner, u8 category)
{
    void* block = Memory::OptimizedMalloc((u32)sizeof(T), category, __FILE__, __LINE__);
    return block ? new (block) T(owner) : nullptr;
}

// The rigid body works on its owner's transform and knows it by identifier.
template <> DYNController* NewController<DYNController>(Object* owner, u8 category)
{
    void* block = Memory::OptimizedMalloc((u32)sizeof(DYNController), category, __FILE__, __LINE__);
    if (!block)
        return nullptr;
    // The transform is a member of the owner, so this address stays good as long as the owner
    // lives. The owner deletes its controllers in its destructor body, before its members go.
    DYNController* c = new (block) DYNController(owner, &owner->GetTransform());
    c->SetObjectID(owner->GetID());
    return c;
}

// T must be the exact type that was allocated, since sizeof(T) is the size handed back. The
// pointer is cleared through the reference, so a second call does nothing.
template <class T> void DeletePart(T*& part)
{
    if (!part)
        return;
    part->~T();
    Memory::OptimizedFree(part, (u32)sizeof(T));
    part = nullptr;
}

// Block index (bit order) to a new block of that kind.
ObjectAttributes* NewAttributes(u32 index)
{
    // The index is the bit position in Object::Type: index 4 is 1 << 4 = 0x10, kTypeShape. A new
    // kind needs the same position here, in kAttributeSizes and in the getters, and a larger
    // kAttributeCount.
    switch (index)
    {
    case 0: return NewPart<ObjectCameraAttributes>(kMemGeneral);
    case 1: return NewPart<ObjectGroupAttributes>(kMemGeneral);
    case 2: return NewPart<ObjectLightAttributes>(kMemGeneral);
    case 3: return NewPart<ObjectSfxAttributes>(kMemGeneral);
    case 4: return NewPart<ObjectShapeAttributes>(kMemGeneral);
    case 5: return NewPart<ObjectSensorAttributes>(kMemGeneral);
    case 6: return NewPart<ObjectOccluderAttributes>(kMemGeneral);
    case 7: return NewPart<ObjectColliderAttributes>(kMemDynamics);
    case 8: return NewPart<ObjectReflectorAttributes>(kMemDynamics);
    case 9: return NewPart<ObjectProjectorAttributes>(kMemDynamics);
    default: return nullptr;
    }
}

// Byte size of each block by index. Blocks are freed through a base pointer, where sizeof would
// give the size of ObjectAttributes and not that of the block allocated.
const u32 kAttributeSizes[Object::kAttributeCount] = {
    (u32)sizeof(ObjectCameraAttributes),   (u32)sizeof(ObjectGroupAttributes),    (u32)sizeof(ObjectLightAttributes),
    (u32)sizeof(ObjectSfxAttributes),      (u32)sizeof(ObjectShapeAttributes),    (u32)sizeof(ObjectSensorAttributes),
    (u32)sizeof(ObjectOccluderAttributes), (u32)sizeof(ObjectColliderAttributes), (u32)sizeof(ObjectReflectorAttributes),
    (u32)sizeof(ObjectProjectorAttributes)};

// Leaves the type bit alone; callers clear it themselves. An empty slot is accepted.
void DeleteAttributes(u32 index, ObjectAttributes*& block)
{
    if (!block)
        return;
    block->~ObjectAttributes();
    Memory::OptimizedFree(block, kAttributeSizes[index]);
    block = nullptr;
}

// Bounding box contributors, in the order they are asked: shape, occluder,
// group, sensor, light, reflector, projector, sfx (never camera or collider).
const u8 kBoundingOrder[8] = {4, 6, 1, 5, 2, 8, 9, 3};

// Fade times up to this value count as no fade at all, which also keeps UpdateDistanceClipping
// from dividing by zero.
const float kFadeEpsilon = 1e-6f;

} // namespace

// The count starts at 1, the creator's reference. The object starts active but with no flags, so
// it is not visible until kFlagVisible is added, and sector index -1 stands until SetSectorIndex
// is called.
Object::Object()
    : m_iTypeMask(0), m_iFlags(0), m_iState(kStateActive), m_iRefCount(1), m_iID(0), m_iSectorIndex(-1),
      m_fActivationDistance(100.0f), m_fClippingInDistance(100.0f), m_fClippingOutDistance(125.0f),
      m_fClippingFadeTime(0.5f), m_fClippingFadeCursor(0.0f), m_fClippingFadeFactor(0.0f), m_pModel(nullptr),
      m_pParent(nullptr), m_pScene(nullptr), m_oBoundingBox(Vector3(0, 0, 0), Vector3(0, 0, 0)),
      m_pAIController(nullptr), m_pAnimController(nullptr), m_pNAVController(nullptr), m_pDYNController(nullptr),
      m_pSoundController(nullptr), m_pEditionData(nullptr)
{
    // The counter is atomic, so objects built on different threads still get different serials. It
    // is incremented before use: the first object gets 1, and 0 is not handed out at the start.
    static std::atomic<u64> s_iNextSerial{0};
    m_iSerial = ++s_iNextSerial;
    for (u32 i = 0; i < kAttributeCount; ++i)
        m_apAttributes[i] = nullptr;
    // Outside editor mode the pointer stays null, and GetNameForLog then gives an empty string.
    if (Kernel::GetInstance()->GetMode() == Kernel::kModeEditor)
        CreateEditionData();
}

Object::~Object()
{
    // Must come before the blocks are deleted, because SetModel tells them of the change. It also
    // gives up the object's reference on its model.
    SetModel(nullptr);
    // No scene cache or bounds to refresh: the object is going away.
    for (u32 i = 0; i < kAttributeCount; ++i)
        DeleteAttributes(i, m_apAttributes[i]);
    m_iTypeMask = 0;
    DeletePart(m_pAIController);
    DeletePart(m_pAnimController);
    DeletePart(m_pNAVController);
    DeletePart(m_pDYNController);
    DeletePart(m_pSoundController);
    DestroyEditionData();
}

// The pointer belongs to the edition data's name, so use it at once and do not keep it.
const char* Object::GetNameForLog() const
{
    return m_pEditionData ? m_pEditionData->GetName().CStr() : "";
}

// Calling it again keeps the existing data and its permissions and returns true.
bool Object::CreateEditionData()
{
    if (m_pEditionData)
        return true;
    if (!QOV_ALLOC(ObjectEditionData, m_pEditionData, 0))
        return false;
    m_pEditionData->SetToolPermissions(ObjectEditionData::kPermissionAllAxes);
    return true;
}

void Object::DestroyEditionData()
{
    QOV_FREE(ObjectEditionData, m_pEditionData);
}

// Neither creates nor removes edition data: if one side has none, the other is left as it is.
void Object::CopyEditionData(const Object& other)
{
    if (m_pEditionData && other.m_pEditionData)
        m_pEditionData->Copy(*other.m_pEditionData);
}

ObjectFactory* Object::GetFactory()
{
    return Kernel::GetInstance()->GetObjectFactory();
}

// Reached from Release when the count is 1 or 0. A count of 0 means one Release too many, which is
// logged and otherwise ignored so that the object is not handed back twice.
void Object::ReleaseLast()
{
    if (m_iRefCount == 0)
    {
        Log::Error(LogCategory::kNone, "Object::Release : the object has no reference left");
        return;
    }
    // Set before the factory is called, so a further Release made during removal ends in the error
    // branch and does not start a second removal.
    m_iRefCount = 0;
    if (ObjectFactory* factory = GetFactory())
    {
        factory->RemoveObject(this);
        return;
    }
    // With no factory to take it back, the object frees itself. Nothing may touch members after
    // this.
    Object* self = this;
    Memory::Free<Object>(self, true);
}

// ---- Attribute blocks -------------------------------------------------------

bool Object::CreateAttributes(u32 type)
{
    // A block already present is kept with its contents, so asking for 0x12 on an object that has
    // a group (0x2) creates only the shape (0x10). A failed allocation is skipped and the other
    // bits are still tried, so callers who need a certain block must look at its slot and not at
    // the result.
    for (u32 i = 0; i < kAttributeCount; ++i)
    {
        const u32 bit = 1u << i;
        if (!(type & bit) || m_apAttributes[i])
            continue;
        ObjectAttributes* block = NewAttributes(i);
        if (!block)
        {
            m_iTypeMask &= ~bit;
            continue;
        }
        // The slot and the owner are set before OnObjectChanged, so the block can reach its object
        // and the getters already find it. The type bit follows only after that call.
        m_apAttributes[i] = block;
        block->SetObject(this);
        block->OnObjectChanged();
        m_iTypeMask |= bit;
    }
    // Done once after the loop, when mask and slots agree again, and not once per block.
    RefreshSceneCache();
    UpdateBoundingBox();
    return true;
}

void Object::DestroyAttributes(u32 type)
{
    // Goes by the type bit and not by the slot. CheckIntegrity relies on this: it passes a bit
    // whose slot is empty, the delete does nothing, and the bit is cleared.
    for (u32 i = 0; i < kAttributeCount; ++i)
    {
        const u32 bit = 1u << i;
        if (!(type & bit) || !(m_iTypeMask & bit))
            continue;
        DeleteAttributes(i, m_apAttributes[i]);
        m_iTypeMask &= ~bit;
    }
    // The deleted blocks no longer contribute to the box, so it is rebuilt from those left.
    RefreshSceneCache();
    UpdateBoundingBox();
}

bool Object::CheckIntegrity(bool)
{
    // Repairs one direction only, a set bit without a block. The scene cache and bounds are
    // refreshed by DestroyAttributes for each bit repaired.
    for (u32 i = 0; i < kAttributeCount; ++i)
        if ((m_iTypeMask & (1u << i)) && !m_apAttributes[i])
            DestroyAttributes(1u << i);
    return true;
}

void Object::CopyAttributes(const Object& other)
{
    // The first pass makes the sets of blocks equal and the second copies contents. With two
    // passes, a block's Copy runs when its sibling blocks have already been created or removed.
    for (u32 i = 0; i < kAttributeCount; ++i)
    {
        const u32 bit = 1u << i;
        if (m_apAttributes[i] && !other.m_apAttributes[i])
            DestroyAttributes(bit);
        else if (!m_apAttributes[i] && other.m_apAttributes[i])
            CreateAttributes(bit);
    }
    // Both sides are tested again because a creation in the first pass may have failed; such a
    // block is skipped.
    for (u32 i = 0; i < kAttributeCount; ++i)
        if (m_apAttributes[i] && other.m_apAttributes[i])
            m_apAttributes[i]->Copy(&other);
}

ObjectAttributes* Object::GetAttributes(u32 typeBit) const
{
    // Compares for equality, so the argument must be one single bit. A combined mask such as 0x3,
    // or kTypeDummy, matches no slot and gives null.
    for (u32 i = 0; i < kAttributeCount; ++i)
        if (typeBit == (1u << i))
            return m_apAttributes[i];
    return nullptr;
}

// The cast has no check at run time. It holds because NewAttributes puts just one type in each
// slot, so Index must be the one used there. An absent block gives null.
#define QOV_OBJECT_BLOCK_GETTER(Name, Index)                                     \
    Object##Name##Attributes* Object::Get##Name##Attributes() const              \
    {                                                                            \
        return static_cast<Object##Name##Attributes*>(m_apAttributes[Index]);   \
    }

// The numbers are the bit positions of Object::Type: Collider is 7 because kTypeCollider is 0x80.
QOV_OBJECT_BLOCK_GETTER(Camera, 0)
QOV_OBJECT_BLOCK_GETTER(Group, 1)
QOV_OBJECT_BLOCK_GETTER(Light, 2)
QOV_OBJECT_BLOCK_GETTER(Sfx, 3)
QOV_OBJECT_BLOCK_GETTER(Shape, 4)
QOV_OBJECT_BLOCK_GETTER(Sensor, 5)
QOV_OBJECT_BLOCK_GETTER(Occluder, 6)
QOV_OBJECT_BLOCK_GETTER(Collider, 7)
QOV_OBJECT_BLOCK_GETTER(Reflector, 8)
QOV_OBJECT_BLOCK_GETTER(Projector, 9)

#undef QOV_OBJECT_BLOCK_GETTER

// ---- Controllers --------------------------------------------------------------

#define QOV_OBJECT_CONTROLLER(Name, Member, Flag, Category)   \
    bool Object::Create##Name()                               \
    {                                                         \
        if (Member)                                           \
            return true;                                      \
        Member = NewController<Name>(this, Category);         \
        if (!Member)                                          \
        {                                                     \
            m_iFlags &= ~(u32)Flag;                           \
            return false;                                     \
        }                                                     \
        m_iFlags |= Flag;                                     \
        RefreshSceneCache();                                  \
        return true;                                          \
    }                                                         \
    void Object::Destroy##Name()                              \
    {                                                         \
        DeletePart(Member);                                   \
        m_iFlags &= ~(u32)Flag;                               \
        RefreshSceneCache();                                  \
    }

QOV_OBJECT_CONTROLLER(AIController, m_pAIController, kFlagAIController, kMemAI)
QOV_OBJECT_CONTROLLER(AnimController, m_pAnimController, kFlagAnimController, kMemAnimations)
QOV_OBJECT_CONTROLLER(NAVController, m_pNAVController, kFlagNavController, kMemGeneral)
QOV_OBJECT_CONTROLLER(DYNController, m_pDYNController, kFlagDynamicsController, kMemDynamics)
QOV_OBJECT_CONTROLLER(SoundController, m_pSoundController, kFlagSoundController, kMemSounds)

#undef QOV_OBJECT_CONTROLLER

namespace {

// Gives object a controller of one kind exactly when wanted.
void MatchController(Object& object, bool has, bool wanted, bool (Object::*create)(), void (Object::*destroy)())
{
    // Nothing happens when both sides agree, so an existing controller keeps its address and is
    // only overwritten later by CopyControllers.
    if (has && !wanted)
        (object.*destroy)();
    else if (!has && wanted)
        (object.*create)();
}

} // namespace

// Works in two stages like CopyAttributes: first the same controllers on both objects, then their
// contents. The controller pointers are passed as bool, null meaning absent.
void Object::CopyControllers(const Object& other)
{
    MatchController(*this, m_pAIController, other.m_pAIController, &Object::CreateAIController,
                    &Object::DestroyAIController);
    MatchController(*this, m_pAnimController, other.m_pAnimController, &Object::CreateAnimController,
                    &Object::DestroyAnimController);
    MatchController(*this, m_pNAVController, other.m_pNAVController, &Object::CreateNAVController,
                    &Object::DestroyNAVController);
    MatchController(*this, m_pDYNController, other.m_pDYNController, &Object::CreateDYNController,
                    &Object::DestroyDYNController);
    MatchController(*this, m_pSoundController, other.m_pSoundController, &Object::CreateSoundController,
                    &Object::DestroySoundController);

    // A controller that could not be created is still null here, hence the test of both sides.
    if (m_pAIController && other.m_pAIController)
        m_pAIController->Copy(*other.m_pAIController);
    if (m_pAnimController && other.m_pAnimController)
        m_pAnimController->Copy(*other.m_pAnimController);
    if (m_pNAVController && other.m_pNAVController)
        m_pNAVController->CopyFields(*other.m_pNAVController);
    if (m_pDYNController && other.m_pDYNController)
        m_pDYNController->Copy(*other.m_pDYNController);
    if (m_pSoundController && other.m_pSoundController)
    {
        // Carries over the bank and the three attenuation settings, through the setters, where the
        // other controllers are copied with one call.
        const SoundController& src = *other.m_pSoundController;
        m_pSoundController->SetSoundBank(src.GetSoundBank());
        m_pSoundController->EnableDistanceAttenuation(src.IsDistanceAttenuationEnabled());
        m_pSoundController->SetAttenuationReferenceDistance(src.GetAttenuationReferenceDistance());
        m_pSoundController->SetAttenuationRolloffFactor(src.GetAttenuationRolloffFactor());
    }
}

// Only the AI controller is told here. The active bit itself is not changed by this call or by
// OnDeactivate.
void Object::OnActivate()
{
    if (m_pAIController)
        m_pAIController->OnObjectActivate();
}

void Object::OnDeactivate()
{
    if (m_pAIController)
        m_pAIController->OnObjectDeactivate();
}

// ---- Hierarchy and scene --------------------------------------------------------

void Object::SetParent(Object* parent, bool keepGlobalTransform)
{
    // Setting the same parent again must change nothing, or the link would be counted twice and
    // the blocks told of a change that did not happen.
    if (parent == m_pParent)
        return;
    Object* previous = m_pParent;
    m_pParent = parent;
    if (parent)
    {
        m_iFlags |= kFlagHasParent;
        // One reference per parent link: a direct move between parents
        // keeps the one it has.
        if (!previous)
            AddRef();
        // The transform link is made before OnParentChanged, which recomputes the placement and
        // the bounds from it.
        m_oTransform.SetParent(&parent->m_oTransform, keepGlobalTransform);
        OnParentChanged();
        return;
    }
    m_iFlags &= ~(u32)kFlagHasParent;
    m_oTransform.SetParent(nullptr, keepGlobalTransform);
    OnParentChanged();
    // Gives back the reference of the parent link. The early return above ensures there was a
    // parent at this point. This may be the last reference, so it must stay the final statement.
    Release();
}

void Object::OnParentChanged()
{
    // The flag marks the transform as changed before it is updated under its new parent. The
    // bounds follow, and the blocks are told last, when both are current.
    m_oTransform.SetFlags(m_oTransform.GetFlags() | Transform::kFlagChanged);
    m_oTransform.Update();
    UpdateBoundingBox();
    NotifyAttributes(m_apAttributes, &ObjectAttributes::OnObjectParentChanged);
}

bool Object::IsAncestorOf(const Object* other) const
{
    // The walk starts at the other's parent, so an object is not its own ancestor. A null argument
    // gives false.
    for (const Object* p = other ? other->m_pParent : nullptr; p; p = p->m_pParent)
        if (p == this)
            return true;
    return false;
}

void Object::SetScene(Scene* scene)
{
    if (scene == m_pScene)
        return;
    // The blocks are told while m_pScene is still the old scene, so they can still reach it to
    // undo what they did there.
    OnSceneWillChange();
    m_pScene = scene;
    if (scene)
    {
        AddRef();
        OnSceneChanged();
        return;
    }
    // The blocks and controllers hear of the removal while the reference is still held. Release
    // comes last because it may destroy the object.
    OnSceneChanged();
    Release();
}

void Object::OnSceneWillChange()
{
    NotifyAttributes(m_apAttributes, &ObjectAttributes::OnObjectSceneWillChange);
}

void Object::OnSceneChanged()
{
    // Runs on leaving a scene too, with GetScene already null. The blocks are told before the
    // controllers restart, the reverse of Reinit.
    NotifyAttributes(m_apAttributes, &ObjectAttributes::OnObjectSceneChanged);
    if (m_pAIController)
        m_pAIController->Reinit();
    if (m_pAnimController)
        m_pAnimController->Reinit();
    if (m_pNAVController)
        m_pNAVController->Reinit();
    if (m_pDYNController)
        m_pDYNController->Reinit();
    if (m_pSoundController)
        m_pSoundController->Reinit();
}

void Object::Reinit()
{
    // The AI controller restarts after the other controllers, and the blocks come last.
    if (m_pNAVController)
        m_pNAVController->Reinit();
    if (m_pDYNController)
        m_pDYNController->Reinit();
    if (m_pSoundController)
        m_pSoundController->Reinit();
    if (m_pAnimController)
        m_pAnimController->Reinit();
    if (m_pAIController)
        m_pAIController->Reinit();
    NotifyAttributes(m_apAttributes, &ObjectAttributes::OnObjectReinit);
}

void Object::RefreshSceneCache()
{
    // An object outside a scene has no cache entry to refresh, so blocks and controllers can be
    // created before it is added.
    if (m_pScene)
        m_pScene->UpdateFastAccessCacheForObject(this);
}

void Object::NoteStepWork()
{
    if (m_pScene)
        m_pScene->NoteObjectStepWork(this);
}

void Object::NoteStepInputs()
{
    if (m_pScene)
        m_pScene->NoteObjectStepInputs(this);
}

u32 Object::GetSubObjectCount() const
{
    const ObjectGroupAttributes* group = GetGroupAttributes();
    return group ? group->GetSubObjectCount() : 0;
}

// An index past the end, or an object without a group block, gives null.
Object* Object::GetSubObjectAt(u32 i) const
{
    const ObjectGroupAttributes* group = GetGroupAttributes();
    return (group && i < group->GetSubObjectCount()) ? group->GetSubObjectAt(i) : nullptr;
}

bool Object::AddSubObject(Object* child, bool keepGlobalTransform)
{
    ObjectGroupAttributes* group = GetGroupAttributes();
    // False also for a null child; otherwise the group block decides the result.
    return group && child && group->AddSubObject(child, keepGlobalTransform);
}

void Object::RemoveAllSubObjects(bool keepGlobalTransform)
{
    if (ObjectGroupAttributes* group = GetGroupAttributes())
        group->RemoveAllSubObjects(keepGlobalTransform);
}

// ---- Visibility -----------------------------------------------------------------

bool Object::IsVisible() const
{
    // One hidden ancestor hides the object, whatever its own flag says. The walk ends at the first
    // object without kFlagHasParent, which SetParent keeps in step with m_pParent.
    for (const Object* o = this; o; o = o->m_pParent)
    {
        if (!(o->m_iFlags & kFlagVisible))
            return false;
        if (!(o->m_iFlags & kFlagHasParent))
            return true;
    }
    return true;
}

bool Object::IsReflectable() const
{
    // The flag is a negative one, so a single ancestor carrying it is enough to exclude everything
    // below it.
    for (const Object* o = this; o; o = o->m_pParent)
        if (o->m_iFlags & kFlagNotReflectable)
            return false;
    return true;
}

bool Object::IsRefractable() const
{
    for (const Object* o = this; o; o = o->m_pParent)
        if (o->m_iFlags & kFlagNotRefractable)
            return false;
    return true;
}

bool Object::IsInFrustum(const Frustum& frustum) const
{
    // The sphere is the simpler test and rejects most distant objects before the box is tried.
    // Both volumes must touch the frustum, and both are those of the last UpdateBoundingBox or
    // Copy.
    return frustum.IntersectFast(m_oBoundingSphere) && frustum.IntersectFast(m_oBoundingBox);
}

// Needs no square root; compare the result with a squared distance.
f32 Object::SqrDistTo(const Vector3& point) const
{
    return m_oTransform.GetTranslation(Transform::kGlobalSpace).SqrDistTo(point);
}

f32 Object::DistTo(const Vector3& point) const
{
    return m_oTransform.GetTranslation(Transform::kGlobalSpace).DistTo(point);
}

// ---- Transform and bounds ---------------------------------------------------------

bool Object::IsUpToDate(bool recursive) const
{
    // A stale box counts as out of date even when the transform is current. RunAnimController can
    // cause that state.
    if (!m_oTransform.IsUpToDate() || (m_iState & kStateBoundingVolumeStale))
        return false;
    if (recursive)
        for (u32 i = 0, n = GetSubObjectCount(); i < n; ++i)
            if (!GetSubObjectAt(i)->IsUpToDate(true))
                return false;
    return true;
}

bool Object::Update(bool force)
{
    // True only when this object's own transform was recomputed. It is handed to the children as
    // their force argument, since their global placement depends on this one.
    bool own = false;
    if (force || !m_oTransform.IsUpToDate())
    {
        m_oTransform.Update();
        own = true;
    }
    bool changed = own;
    // Children are visited even when this transform was current, because one of them may have
    // moved by itself. Its change then sets changed here, and this object's bounds are rebuilt as
    // well: moving one wheel refreshes the car's box but does not force the other wheels.
    if (const ObjectGroupAttributes* group = GetGroupAttributes())
        for (u32 i = 0; i < group->GetSubObjectCount(); ++i)
            if (group->GetSubObjectAt(i)->Update(own))
                changed = true;
    if (changed)
    {
        // The blocks react to the new placement before UpdateBoundingBox asks them for their
        // boxes.
        OnUpdate();
        UpdateBoundingBox();
    }
    else if (m_iState & kStateBoundingVolumeStale)
        UpdateBoundingBox();
    // A box rebuilt only because of the stale bit is not reported as a change.
    return changed;
}

void Object::OnUpdate()
{
    NotifyAttributes(m_apAttributes, &ObjectAttributes::OnObjectUpdate);
    if (m_pSoundController)
        m_pSoundController->OnObjectUpdate();
}

void Object::UpdateBoundingBox()
{
    // Stays false until a block reports a box. Up to then each block writes straight into
    // m_oBoundingBox, replacing the old bounds; later ones can only enlarge it.
    bool hasBox = false;
    for (u32 k = 0; k < sizeof(kBoundingOrder); ++k)
    {
        const ObjectAttributes* block = m_apAttributes[kBoundingOrder[k]];
        if (!block)
            continue;
        if (!hasBox)
        {
            hasBox = block->ComputeBoundingBox(m_oBoundingBox);
            continue;
        }
        // Starts out null, so a block that has nothing to add leaves it null and is passed over.
        // Extending by it would pull the bounds towards the origin.
        Box box(Vector3(0, 0, 0), Vector3(0, 0, 0));
        block->ComputeBoundingBox(box);
        if (!box.IsNull())
            m_oBoundingBox.Extend(box);
    }
    // Without any usable box the object gets a cube of side 1 around its global position, so
    // culling and sectors still have a volume. At (2, 0, 0) it runs from (1.5, -0.5, -0.5) to
    // (2.5, 0.5, 0.5), and the sphere below gets a radius of about 0.866.
    if (!hasBox || m_oBoundingBox.IsNull())
    {
        const Vector3 t = m_oTransform.GetTranslation(Transform::kGlobalSpace);
        const Vector3 h(0.5f, 0.5f, 0.5f);
        m_oBoundingBox = Box(t - h, t + h);
    }
    // The sphere passes through the corners of the box, so it encloses the whole of it.
    m_oBoundingSphere.centre = m_oBoundingBox.GetCenter();
    m_oBoundingSphere.radius = m_oBoundingBox.GetDiagonal() * 0.5f;
    m_iState &= ~(u32)kStateBoundingVolumeStale;
    // The sectors and the step list are told only now, when box and sphere are both final.
    if (m_pScene)
    {
        if (SceneSectorManager* sectors = m_pScene->GetSectorManager())
            sectors->UpdateObject(this, nullptr);
        m_pScene->NoteObjectStepInputs(this);
    }
}

// ---- Model --------------------------------------------------------------------

bool Object::IsDefaultObjectOf(const ObjectModel* model) const
{
    // A model's default object points at its model without holding a reference. SetModel, the
    // searches and UpdateFromModel treat that object apart for this reason or to avoid going in
    // circles.
    return model && model->GetDefaultObject() == this;
}

void Object::SetModel(ObjectModel* model)
{
    if (model == m_pModel)
        return;
    // Must be judged while m_pModel is still the old model: only an object that took a reference
    // may give one back.
    if (m_pModel && !IsDefaultObjectOf(m_pModel))
        m_pModel->Release();
    m_pModel = model;
    if (m_pModel && !IsDefaultObjectOf(m_pModel))
        m_pModel->AddRef();
    m_oTransform.SetFlags(m_oTransform.GetFlags() | Transform::kFlagChanged);
    OnModelChanged();
}

void Object::OnModelChanged()
{
    NotifyAttributes(m_apAttributes, &ObjectAttributes::OnObjectModelChanged);
}

bool Object::UpdateFromModel()
{
    // The source is the model's default object. The default object itself has nothing to copy from
    // and gets false, as does an object without a model.
    const Object* source = m_pModel ? m_pModel->GetDefaultObject() : nullptr;
    if (!source || source == this)
        return false;
    // Controller bits are not part of this copy; CopyControllers sets them as it creates or
    // destroys the controllers.
    CopyStatusFlags(*source);
    m_fActivationDistance = source->m_fActivationDistance;
    NoteStepInputs();
    m_fClippingInDistance = source->m_fClippingInDistance;
    m_fClippingOutDistance = source->m_fClippingOutDistance;
    m_fClippingFadeTime = source->m_fClippingFadeTime;
    CopyAttributes(*source);
    CopyControllers(*source);
    // Forced, because the copied blocks can change the bounds although the transform has not
    // moved.
    Update(true);
    return true;
}

bool Object::CreateModel()
{
    // An existing model is kept and only a warning is logged; the caller still gets true.
    if (m_pModel)
    {
        Log::WarningF(LogCategory::kNone, "Trying to create a model for object '%s' that have already a model",
                      GetNameForLog());
        return true;
    }
    ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory();
    ObjectModel* model = factory ? factory->CreateObjectModel(m_iTypeMask) : nullptr;
    if (!model)
        return false;
    m_pModel = model; // the creation reference becomes the object's
    // On false the new model nevertheless stays attached to the object.
    return model->UpdateDefaultObject(this);
}

// ---- Copies ---------------------------------------------------------------------

bool Object::Copy(const Object& other, bool withModel)
{
    // Copying onto itself would have each block and controller copy from itself, so it stops here.
    if (&other == this)
        return true;
    if (withModel)
        SetModel(other.m_pModel);
    // Written directly and not through AddState or RemoveState, so the scene is not told here.
    // CopyStatusFlags below sends the notice.
    m_iState = other.m_iState;
    m_fActivationDistance = other.m_fActivationDistance;
    m_fClippingInDistance = other.m_fClippingInDistance;
    m_fClippingOutDistance = other.m_fClippingOutDistance;
    m_fClippingFadeTime = other.m_fClippingFadeTime;
    m_fClippingFadeCursor = other.m_fClippingFadeCursor;
    m_fClippingFadeFactor = other.m_fClippingFadeFactor;
    // The placement values come along, but the parent link stays this
    // object's own: a copy must never point at the original's parent, which
    // may die before it.
    m_oTransform = other.m_oTransform;
    m_oTransform.SetParent(m_pParent ? &m_pParent->m_oTransform : nullptr, false);
    m_oBoundingBox = other.m_oBoundingBox;
    m_oBoundingSphere = other.m_oBoundingSphere;
    CopyStatusFlags(other);
    CopyControllers(other);
    CopyAttributes(other);
    CopyEditionData(other);
    return true;
}

// Takes the status bits (0xF81F) from the other and keeps this object's parent and controller
// bits, which describe its own links. With 0x0061 here and 0x1088 there, 0x0060 is kept and 0x1008
// taken, giving 0x1068.
void Object::CopyStatusFlags(const Object& other)
{
    m_iFlags = (m_iFlags & ~(u32)kStatusFlags) | (other.m_iFlags & (u32)kStatusFlags);
    NoteStepWork();
}

bool Object::SearchReferencedObjectModels(u32 type, Array<ObjectModel*>& out)
{
    bool added = false;
    // Also follows the models used by the model's default object. That object skips this step for
    // its own model, so the recursion does not turn back on itself there.
    if (m_pModel && !IsDefaultObjectOf(m_pModel))
    {
        // A model already in the list is not counted as added, but its default object is searched
        // all the same.
        if (out.AddIfNotPresent(m_pModel))
            added = true;
        if (Object* source = m_pModel->GetDefaultObject())
            if (source->SearchReferencedObjectModels(type, out))
                added = true;
    }
    for (u32 i = 0; i < kAttributeCount; ++i)
        if (m_apAttributes[i] && m_apAttributes[i]->SearchReferencedObjectModels(type, out))
            added = true;
    return added;
}

bool Object::SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool skipModel)
{
    bool added = false;
    // skipModel leaves out the resources reached through the model. The recursion passes false, so
    // models further down are included.
    if (m_pModel && !skipModel && !IsDefaultObjectOf(m_pModel))
        if (Object* source = m_pModel->GetDefaultObject())
            if (source->SearchReferencedResources(type, out, onlyModified, false))
                added = true;
    // The controllers' models, scripts, banks and sounds.
    if (m_pAIController && m_pAIController->SearchReferencedResources(type, out, onlyModified))
        added = true;
    if (m_pAnimController && m_pAnimController->SearchReferencedResources(type, out, onlyModified))
        added = true;
    if (m_pSoundController && m_pSoundController->SearchReferencedResources(type, out, onlyModified))
        added = true;
    // The blocks receive skipModel too, and apply it to what they refer to.
    for (u32 i = 0; i < kAttributeCount; ++i)
        if (m_apAttributes[i] && m_apAttributes[i]->SearchReferencedResources(type, out, onlyModified, skipModel))
            added = true;
    return added;
}

// ---- Frame ------------------------------------------------------------------------

void Object::UpdateDistanceClipping(f32 distance, f32 dt)
{
    // The cursor runs from -T to T, and its sign tells the direction: above 0 the object is fading
    // in, below 0 it is fading out. The gap between the two distances keeps an object near the
    // limit from flickering.
    if (!(m_iFlags & kFlagDistanceClipping))
        return;
    const f32 T = m_fClippingFadeTime;
    // A reference, so the assignments below write the member itself.
    f32& C = m_fClippingFadeCursor;
    // No fade: the factor switches at once, and between the two distances it keeps its last value.
    // The cursor is not moved.
    if (T <= kFadeEpsilon)
    {
        if (distance <= m_fClippingInDistance)
            m_fClippingFadeFactor = 1.0f;
        else if (distance >= m_fClippingOutDistance)
            m_fClippingFadeFactor = 0.0f;
        return;
    }
    bool changed = false;
    if (distance <= m_fClippingInDistance)
    {
        if (C < T)
        {
            // A cursor left negative by a fade out starts again from 0. With T = 0.5 and dt = 0.1,
            // a cursor of -0.5 becomes 0.1, a factor of 0.2, and reaches the cap T and factor 1
            // four steps later.
            const f32 from = C > 0.0f ? C : 0.0f;
            C = (from + dt < T) ? from + dt : T;
            changed = true;
        }
    }
    else if (distance >= m_fClippingOutDistance)
    {
        if (C > -T)
        {
            // The mirror case: from 0.5 the cursor goes to 0 and then to -0.1, which gives (-0.1 +
            // 0.5) / 0.5 = 0.8. At -0.5 the factor is 0.
            const f32 from = C < 0.0f ? C : 0.0f;
            C = (from - dt > -T) ? from - dt : -T;
            changed = true;
        }
    }
    else if (C > 0.0f && C < T)
    {
        // Between the two distances a fade in already under way runs to its end. A cursor at 0, T
        // or -T stays put.
        C = (C + dt < T) ? C + dt : T;
        changed = true;
    }
    else if (C < 0.0f && C > -T)
    {
        // The same for a fade out under way.
        C = (C - dt > -T) ? C - dt : -T;
        changed = true;
    }
    // Maps both halves of the cursor to 0..1: C / T while fading in, (C + T) / T while fading out.
    // T is above kFadeEpsilon here.
    if (changed)
        m_fClippingFadeFactor = ((C >= 0.0f) ? C : C + T) / T;
}

void Object::RunOneFrame(f32 dt, const Object* camera)
{
    // The order matters to what each one sees: animation runs after navigation and before AI. The
    // dynamics controller is not stepped here.
    if (m_pNAVController)
        m_pNAVController->RunOneFrame(dt);
    if (m_pSoundController)
        m_pSoundController->RunOneFrame(dt);
    if (m_pAnimController)
        RunAnimController(dt, camera, false);
    if (m_pAIController)
        m_pAIController->RunOneFrame(dt);
    // Slot 3 is the sfx block, the only block stepped from here.
    if (ObjectAttributes* sfx = m_apAttributes[3])
        sfx->OnObjectRunOneFrame(dt);
}

void Object::RunAnimController(f32 dt, const Object* camera, bool force)
{
    if (!m_pAnimController)
        return;
    AnimController::FrameContext ctx;
    ctx.pTransform = &m_oTransform;
    // The box as it stands before this step; the animation may make it stale.
    ctx.oBoundingBox = m_oBoundingBox;
    const ObjectShapeAttributes* shape = (m_iTypeMask & kTypeShape) ? GetShapeAttributes() : nullptr;
    ctx.pMeshInstance = shape ? shape->GetMeshInstance() : nullptr;
    // A camera object without a camera block counts as no camera, and the camera fields of the
    // context are then left as constructed.
    const ObjectCameraAttributes* lens = camera ? camera->GetCameraAttributes() : nullptr;
    if (lens)
    {
        ctx.bHasCamera = true;
        ctx.vCameraPosition = camera->GetGlobalTranslation();
        ctx.fCameraInverseProjectionScale = lens->GetInverseProjectionScale();
    }
    m_pAnimController->RunOneFrame(dt, ctx, force);
    // The box is not rebuilt here. The bit makes IsUpToDate false and has the next Update rebuild
    // the bounds even if the transform has not moved.
    if (ctx.bBoundingVolumeStale)
        m_iState |= kStateBoundingVolumeStale;
}

} // namespace EngineCore
} // namespace Halvane
