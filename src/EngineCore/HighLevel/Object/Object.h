// The one kind of thing that lives in a scene. No virtual functions and no
// subclasses: the type bits say which attribute blocks an object carries and
// the controller bits of its flags word which controllers it owns; a block or
// controller exists exactly while its bit is set. Objects come from the
// ObjectFactory and are reference counted: the creator, the scene the object
// belongs to and its parent link each hold one reference.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Sphere.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class AIController;
class AnimController;
class DYNController;
class NAVController;
class SoundController;
class ObjectAttributes;
class ObjectCameraAttributes;
class ObjectGroupAttributes;
class ObjectLightAttributes;
class ObjectSfxAttributes;
class ObjectShapeAttributes;
class ObjectSensorAttributes;
class ObjectOccluderAttributes;
class ObjectColliderAttributes;
class ObjectReflectorAttributes;
class ObjectProjectorAttributes;
class File;
class ObjectFactory;
class ObjectModel;
class ObjectEditionData;
class Scene;
struct Frustum;

class Object
{
public:
    // Type bits, one per attribute block (also the script constants).
    enum Type : u32
    {
        kTypeDummy = 0x0,
        kTypeCamera = 0x1,
        kTypeGroup = 0x2,
        kTypeLight = 0x4,
        kTypeSfx = 0x8,
        kTypeShape = 0x10,
        kTypeSensor = 0x20,
        kTypeOccluder = 0x40,
        kTypeCollider = 0x80,
        kTypeReflector = 0x100,
        kTypeProjector = 0x200,
        kTypeAll = 0x7fffffff
    };
    static const u32 kAttributeCount = 10;

    // The flags word: status flags and controller bits (stored whole).
    enum Flag : u32
    {
        kFlagVisible = 0x0001,
        kFlagDistanceActivation = 0x0002,
        kFlagTemporary = 0x0004,
        kFlagUserObject = 0x0004, // a player's objects are temporary
        kFlagDistanceClipping = 0x0008,
        kFlagNotInSceneModel = 0x0010,
        kFlagHasParent = 0x0020,
        kFlagAIController = 0x0040,
        kFlagAnimController = 0x0080,
        kFlagNavController = 0x0100,
        kFlagDynamicsController = 0x0200,
        kFlagSoundController = 0x0400,
        kFlagNoOcclusionCulling = 0x0800,
        kFlagNotReflectable = 0x1000,
        kFlagNotRefractable = 0x2000,
        kFlagFrustumActivation = 0x4000,
        kFlagReceiveMessagesWhenInactive = 0x8000,
        kStatusFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000
    };
    enum State : u32
    {
        kStateActive = 0x01,
        kStatePendingDestruction = 0x02,
        kStateBoundingVolumeStale = 0x04
    };
    // Flags that give an object work in every frame step of its scene.
    static const u32 kStepWorkFlags = kFlagDistanceActivation | kFlagDistanceClipping | kFlagFrustumActivation |
                                      kFlagAIController | kFlagAnimController | kFlagNavController |
                                      kFlagSoundController;
    // Identifiers with this bit belong to runtime objects, never saved.
    static const u32 kRuntimeIDFlag = 0x80000000u;

    Object();
    ~Object();

    // --- References ------------------------------------------------------
    void AddRef() { ++m_iRefCount; }
    // Drops one reference; at the last one the factory takes the object back.
    void Release()
    {
        if (m_iRefCount > 1)
            --m_iRefCount;
        else
            ReleaseLast();
    }
    u32 GetRefCount() const { return m_iRefCount; }
    static ObjectFactory* GetFactory();

    u32 GetID() const { return m_iID; }
    void SetID(u32 id) { m_iID = id; }
    // A number no other object of the run has had (from a counter at
    // construction; a pooled slot made again gets a new one): what caches
    // that must not mistake a new object at a reused address for an old
    // one key their entries by.
    u64 GetSerial() const { return m_iSerial; }
    u32 GetTypeMask() const { return m_iTypeMask; }
    u32 GetFlags() const { return m_iFlags; }
    void AddFlags(u32 f)
    {
        const u32 added = f & ~m_iFlags;
        m_iFlags |= f;
        if ((added & kStepWorkFlags) && m_pScene)
            NoteStepWork();
    }
    void RemoveFlags(u32 f)
    {
        const u32 removed = f & m_iFlags;
        m_iFlags &= ~f;
        if ((removed & kStepWorkFlags) && m_pScene)
            NoteStepInputs();
    }
    u32 GetState() const { return m_iState; }
    void AddState(u32 s)
    {
        const u32 added = s & ~m_iState;
        m_iState |= s;
        if ((added & (kStateActive | kStatePendingDestruction)) && m_pScene)
            NoteStepInputs();
    }
    void RemoveState(u32 s)
    {
        const u32 removed = s & m_iState;
        m_iState &= ~s;
        if ((removed & kStateActive) && m_pScene)
            NoteStepWork();
    }
    bool IsActive() const { return (m_iState & kStateActive) != 0; }
    i32 GetSectorIndex() const { return m_iSectorIndex; }
    void SetSectorIndex(i32 index) { m_iSectorIndex = index; }
    // Name for log lines: the edition data's name ("" without edition data,
    // as in the player).
    const char* GetNameForLog() const;

    // --- Edition data (editor mode only) -----------------------------------
    ObjectEditionData* GetEditionData() const { return m_pEditionData; }
    // Gives the object edition data with every tool axis permitted; false
    // when it cannot be allocated. The constructor calls it in editor mode.
    bool CreateEditionData();
    void DestroyEditionData();

    // --- Activation and clipping settings --------------------------------
    f32 GetActivationDistance() const { return m_fActivationDistance; }
    void SetActivationDistance(f32 d)
    {
        m_fActivationDistance = d;
        if (m_pScene)
            NoteStepInputs();
    }
    f32 GetClippingInDistance() const { return m_fClippingInDistance; }
    f32 GetClippingOutDistance() const { return m_fClippingOutDistance; }
    void SetClippingDistances(f32 in, f32 out)
    {
        m_fClippingInDistance = in;
        m_fClippingOutDistance = out;
    }
    f32 GetClippingFadeTime() const { return m_fClippingFadeTime; }
    void SetClippingFadeTime(f32 t) { m_fClippingFadeTime = t; }
    f32 GetClippingFadeCursor() const { return m_fClippingFadeCursor; }
    // The renderer's opacity factor for distance clipping, in [0, 1].
    f32 GetClippingFadeFactor() const { return m_fClippingFadeFactor; }

    // --- Attribute blocks -------------------------------------------------
    // For each bit of the mask (bit order) whose block is absent: create it.
    // A block that cannot be allocated leaves its bit clear. True.
    bool CreateAttributes(u32 type);
    // For each set bit of the mask: destroy the block and clear the bit.
    void DestroyAttributes(u32 type);
    // Clears every type bit whose block is missing. True.
    bool CheckIntegrity(bool);
    // Makes the set of blocks match the other's, then copies each block.
    void CopyAttributes(const Object& other);
    // The block of a single type bit, or null.
    ObjectAttributes* GetAttributes(u32 typeBit) const;
    ObjectCameraAttributes* GetCameraAttributes() const;
    ObjectGroupAttributes* GetGroupAttributes() const;
    ObjectLightAttributes* GetLightAttributes() const;
    ObjectSfxAttributes* GetSfxAttributes() const;
    ObjectShapeAttributes* GetShapeAttributes() const;
    ObjectSensorAttributes* GetSensorAttributes() const;
    ObjectOccluderAttributes* GetOccluderAttributes() const;
    ObjectColliderAttributes* GetColliderAttributes() const;
    ObjectReflectorAttributes* GetReflectorAttributes() const;
    ObjectProjectorAttributes* GetProjectorAttributes() const;

    // --- Controllers --------------------------------------------------------
    // Called only while the controller is absent; false when it cannot be
    // allocated (its bit then stays clear).
    bool CreateAIController();
    bool CreateAnimController();
    bool CreateNAVController();
    bool CreateDYNController();
    bool CreateSoundController();
    void DestroyAIController();
    void DestroyAnimController();
    void DestroyNAVController();
    void DestroyDYNController();
    void DestroySoundController();
    void CopyControllers(const Object& other);
    AIController* GetAIController() const { return m_pAIController; }
    AnimController* GetAnimController() const { return m_pAnimController; }
    NAVController* GetNAVController() const { return m_pNAVController; }
    DYNController* GetDYNController() const { return m_pDYNController; }
    SoundController* GetSoundController() const { return m_pSoundController; }

    void OnActivate();
    void OnDeactivate();

    // --- Hierarchy and scene ------------------------------------------------
    // Only the group block calls it; a parent link holds one reference.
    void SetParent(Object* parent, bool keepGlobalTransform);
    Object* GetParent() const { return m_pParent; }
    bool IsAncestorOf(const Object* other) const;
    // Only the scene's add and remove operations call it.
    void SetScene(Scene* scene);
    Scene* GetScene() const { return m_pScene; }
    // Scene restart: controllers, then every block.
    void Reinit();

    // Children of the group block (none without one).
    u32 GetSubObjectCount() const;
    Object* GetSubObjectAt(u32 i) const;
    // Through the group block; false without one.
    bool AddSubObject(Object* child, bool keepGlobalTransform = false);
    void RemoveAllSubObjects(bool keepGlobalTransform);

    // --- Visibility ---------------------------------------------------------
    bool IsVisible() const;
    bool IsReflectable() const;
    bool IsRefractable() const;
    bool IsInFrustum(const Frustum& frustum) const;
    f32 SqrDistTo(const Vector3& point) const;
    f32 DistTo(const Vector3& point) const;

    // --- Transform and bounds -----------------------------------------------
    Transform& GetTransform() { return m_oTransform; }
    const Transform& GetTransform() const { return m_oTransform; }
    Vector3 GetGlobalTranslation() const { return m_oTransform.GetTranslation(Transform::kGlobalSpace); }
    Vector3 GetGlobalXAxis() const { return m_oTransform.GetXAxis(Transform::kGlobalSpace); }
    Vector3 GetGlobalYAxis() const { return m_oTransform.GetYAxis(Transform::kGlobalSpace); }
    Vector3 GetGlobalZAxis() const { return m_oTransform.GetZAxis(Transform::kGlobalSpace); }
    const Box& GetBoundingBox() const { return m_oBoundingBox; }
    const Sphere& GetBoundingSphere() const { return m_oBoundingSphere; }
    bool IsUpToDate(bool recursive) const;
    // Recomputes a stale transform (or every transform when forced) and the
    // children's; true when anything changed.
    bool Update(bool force);
    void UpdateBoundingBox();

    // --- Model --------------------------------------------------------------
    ObjectModel* GetModel() const { return m_pModel; }
    void SetModel(ObjectModel* model);
    void DetachModel() { SetModel(nullptr); }
    bool UpdateFromModel();
    bool CreateModel();

    // --- Copies -------------------------------------------------------------
    // Everything but the ID, parent, scene and reference count. The copy
    // keeps no parent transform link: it is detached until someone gives
    // it a parent.
    bool Copy(const Object& other, bool withModel);
    void CopyStatusFlags(const Object& other);
    // Copies the other's edition data when both objects have some.
    void CopyEditionData(const Object& other);
    bool SearchReferencedObjectModels(u32 type, Array<ObjectModel*>& out);
    bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool skipModel);

    // --- Object record (stored form) -----------------------------------------
    static constexpr u8 kRecordVersion = 42;
    struct FileHeader
    {
        u32 iType;
        u8 iVersion;
        u8 iReserved;
        u16 iReserved2;
    };
    // Writes the record at the current version. False when an AI value of
    // it or of a child could not be written (the record is then partial).
    bool Save(File& file);
    // Reads the header (legacy type codes converted), gives the object exactly
    // the record's blocks and reads the body. False when the record is
    // truncated before its body.
    bool Load(File& file);
    static bool LoadHeader(File& file, FileHeader& header);
    // The body of a record of that version.
    bool Load(File& file, u8 version);

    // --- Frame --------------------------------------------------------------
    // Drives the fade factor from the distance while flag 0x8 is set.
    void UpdateDistanceClipping(f32 distance, f32 dt);
    // Navigation, sound, animation and AI controllers, then the effects.
    void RunOneFrame(f32 dt, const Object* camera);
    // The animation controller's step with this object's transform, box,
    // mesh instance and the camera (null for none); nothing without one.
    void RunAnimController(f32 dt, const Object* camera, bool force);

private:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void ReleaseLast();
    void OnParentChanged();
    void OnSceneWillChange();
    void OnSceneChanged();
    void OnModelChanged();
    void OnUpdate();
    // Tells the scene that a type or controller bit changed.
    void RefreshSceneCache();
    // Tells the scene that the object may have work in its frame step again
    // (a step flag was set, it was deactivated, its flags or state were
    // copied or read): the step passes over objects it found idle.
    void NoteStepWork();
    // Tells the scene that something its frame step reads of the object
    // changed (place, activation distance, flags, state), for the copy its
    // step list keeps.
    void NoteStepInputs();
    bool IsDefaultObjectOf(const ObjectModel* model) const;

    u32 m_iTypeMask;
    u32 m_iFlags;
    u32 m_iState;
    u32 m_iRefCount;
    u32 m_iID;
    u64 m_iSerial;
    i32 m_iSectorIndex;
    f32 m_fActivationDistance;
    f32 m_fClippingInDistance;
    f32 m_fClippingOutDistance;
    f32 m_fClippingFadeTime;
    f32 m_fClippingFadeCursor;
    f32 m_fClippingFadeFactor;
    ObjectModel* m_pModel;
    Object* m_pParent;
    Scene* m_pScene;
    Transform m_oTransform;
    Box m_oBoundingBox;
    Sphere m_oBoundingSphere;
    // In bit order: camera, group, light, sfx, shape, sensor, occluder,
    // collider, reflector, projector.
    ObjectAttributes* m_apAttributes[kAttributeCount];
    AIController* m_pAIController;
    AnimController* m_pAnimController;
    NAVController* m_pNAVController;
    DYNController* m_pDYNController;
    SoundController* m_pSoundController;
    ObjectEditionData* m_pEditionData;
};

} // namespace EngineCore
} // namespace Halvane
