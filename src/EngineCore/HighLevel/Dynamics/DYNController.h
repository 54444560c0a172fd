// The rigid body of an object (controller bit 0x200): a body description
// (sphere, box, capsule or a composite of such geometries), its physical
// settings, queued forces and impulses, the ODE body and its geoms, and the
// joints that link it to other bodies or to the static world.
//
// Setters only store values and record a change bit; the physics world
// (DYNWorld) hands the recorded changes to ODE at its next frame:
// CreateODEBody, CreateODEJoints, UpdateBeforeODE, then around every fixed
// step StepBeforeODE / StepAfterODE, and UpdateAfterODE with the leftover
// fraction of a step. Nothing that ODE refuses by aborting (non-finite
// values, masses failing its check, zero or parallel joint axes) is ever
// handed to it: such a value is kept as stored, the call is held back and
// one warning is logged.
//
// The controller sees its object only through the object's Transform and its
// identifier; other objects of joints are named by identifier and found
// through the world's DYNObjectResolver, so a joint never keeps a pointer to
// an object that may be gone.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

struct dxWorld;
struct dxSpace;
struct dxBody;
struct dxGeom;
struct dxJoint;
struct dMass;

namespace Halvane {
namespace EngineCore {

class DYNController;
class File;
class Object;
class Transform;

// Finds the controller of an object of the scene being stepped.
class DYNObjectResolver
{
public:
    virtual ~DYNObjectResolver() {}
    // exists: whether the scene holds an object with that identifier; the
    // result is its controller (null when it has none).
    virtual DYNController* Resolve(u32 objectID, bool& exists) const = 0;
};

class DYNController
{
public:
    enum BodyType : u8
    {
        kBodyNone = 0,
        kBodySphere = 1,
        kBodyBox = 2,
        kBodyCapsule = 3,
        kBodyComposite = 4
    };
    enum Setting : u16
    {
        kSettingDynamics = 0x2,
        kSettingCollisions = 0x4,
        kSettingRotations = 0x8,
        kSettingGuardBox = 0x10,
        kSettingGravity = 0x20,
        kSettingAutoIdle = 0x40,
        kSettingIdle = 0x80,
        kDefaultSettings = 0x28
    };
    enum Change : u32
    {
        kChangeMass = 0x1,
        kChangeFriction = 0x2,
        kChangeSoftness = 0x4,
        kChangeBounce = 0x8,
        kChangeBounceThreshold = 0x10,
        kChangeLinearDamping = 0x20,
        kChangeAngularDamping = 0x40,
        kChangeLinearSpeedLimit = 0x80,
        kChangeLinearVelocity = 0x100,
        kChangeAngularSpeedLimit = 0x200,
        kChangeAngularVelocity = 0x400,
        kChangeGuardBox = 0x800,
        kChangeDynamics = 0x1000,
        kChangeCollisions = 0x2000,
        kChangeRotations = 0x4000,
        kChangeGuardBoxEnabled = 0x8000,
        kChangeGravity = 0x10000,
        kChangeAutoIdle = 0x20000,
        kChangeAutoIdleLinearThreshold = 0x40000,
        kChangeAutoIdleAngularThreshold = 0x80000,
        kChangeAutoIdleTime = 0x100000,
        kChangeIdle = 0x200000,
        kChangeCreateBody = 0x400000,
        kChangeCreateJoints = 0x800000,
        kChangeAll = 0xFFFFFF
    };
    enum JointType : u8
    {
        kJointBall = 1,
        kJointHinge = 2,
        kJointHinge2 = 3,
        kJointSlider = 4,
        kJointUniversal = 5
    };
    // Indices into Joint::afValues by joint type.
    enum JointValue : u8
    {
        // hinge
        kHingeLow = 0,
        kHingeHigh = 1,
        kHingeERP = 2,
        kHingeCFM = 3,
        // hinge-2 (axis 2 in values 0 to 2)
        kHinge2SuspensionERP = 3,
        kHinge2SuspensionCFM = 4,
        kHinge2Low = 5,
        kHinge2High = 6,
        kHinge2ERP = 7,
        kHinge2CFM = 8,
        kHinge2MotorSpeed = 9,
        kHinge2MotorPower = 10,
        // universal (axis 2 in values 0 to 2)
        kUniversal1Low = 3,
        kUniversal1High = 4,
        kUniversal1ERP = 5,
        kUniversal1CFM = 6,
        kUniversal2Low = 7,
        kUniversal2High = 8,
        kUniversal2ERP = 9,
        kUniversal2CFM = 10
    };

    static constexpr f32 kKinematicMass = 3.4028235e38f;
    static constexpr f32 kNoLinearSpeedLimit = 9999.0f;
    static constexpr f32 kNoAngularSpeedLimit = 999.0f;

    struct Geom
    {
        u16 iFirstWord = 0;
        u8 iType = 0; // 1 sphere, 2 box, 3 capsule
        Vector3 vSize;
        Vector3 vOffset;
    };
    struct Contact
    {
        Vector3 vPosition;
        Vector3 vNormal;
    };
    struct Joint
    {
        u8 iType = 0;
        u8 bParametersChanged = 0;
        // The other object's identifier, 0 for the static world; whether it
        // had a controller when the joint was made (losing it removes the
        // joint).
        u32 iOtherID = 0;
        u8 bOtherHadController = 0;
        // Set once a build was held back (one warning per joint).
        u8 bWarned = 0;
        dxJoint* pODEJoint = nullptr;
        // The other body the ODE joint was attached to (null: the world).
        dxBody* pBuiltOtherBody = nullptr;
        // Anchor (or slider axis) and axis 1, in the owner's local space.
        Vector3 vFirst;
        Vector3 vSecond;
        f32 afValues[11] = {};
        Vector3 GetAxis2() const { return Vector3(afValues[0], afValues[1], afValues[2]); }
    };

    DYNController(Object* owner, Transform* transform);
    ~DYNController();
    DYNController(const DYNController&) = delete;
    DYNController& operator=(const DYNController&) = delete;

    Object* GetObject() const { return m_pObject; }
    Transform* GetTransform() const { return m_pTransform; }
    // The owner's identifier, given by the object; joints of other
    // controllers name this one by it.
    void SetObjectID(u32 id) { m_iObjectID = id; }
    u32 GetObjectID() const { return m_iObjectID; }

    // --- Body description ---------------------------------------------------
    u8 GetBodyType() const { return m_iBodyType; }
    const Vector3& GetBodySize() const { return m_vBodySize; }
    void CreateSphereBody(f32 radius);
    void CreateBoxBody(const Vector3& size);
    void CreateCapsuleBody(f32 radius, f32 length, u8 axis);
    void CreateCompositeBody();
    bool AddCompositeBodySphereGeom(const Vector3& offset, f32 radius);
    bool AddCompositeBodyBoxGeom(const Vector3& offset, const Vector3& size);
    bool AddCompositeBodyCapsuleGeom(const Vector3& offset, f32 radius, f32 length, u8 axis);
    bool FinalizeCompositeBody();
    const Array<Geom, 13>& GetGeoms() const { return m_aGeoms; }
    // Destroys the ODE body and its geoms; removeJoints also removes every
    // joint, clearGeoms empties the composite list. Type and settings stay.
    void DestroyBody(bool removeJoints = true, bool clearGeoms = true);

    // --- Settings (stored as given; each sets its change bit) -----------------
    u16 GetSettings() const { return m_iSettings; }
    bool HasSetting(u16 s) const { return (m_iSettings & s) != 0; }
    void EnableSetting(u16 s, bool on);
    u32 GetChangeBits() const { return m_iChanges; }
    void AddChangeBits(u32 bits) { m_iChanges |= bits; }

    f32 GetMass() const { return m_fMass; }
    void SetMass(f32 m);
    f32 GetFriction() const { return m_fFriction; }
    void SetFriction(f32 v);
    f32 GetSoftness() const { return m_fSoftness; }
    void SetSoftness(f32 v);
    f32 GetBounce() const { return m_fBounce; }
    void SetBounce(f32 v);
    f32 GetBounceThreshold() const { return m_fBounceThreshold; }
    void SetBounceThreshold(f32 v);
    // Logs once that the contact surface holds a value ODE cannot take.
    void WarnUnusableSurface();
    const Vector3& GetLinearDamping() const { return m_vLinearDamping; }
    void SetLinearDamping(const Vector3& v);
    const Vector3& GetAngularDamping() const { return m_vAngularDamping; }
    void SetAngularDamping(const Vector3& v);
    f32 GetLinearSpeedLimit() const { return m_fLinearSpeedLimit; }
    void SetLinearSpeedLimit(f32 v);
    f32 GetAngularSpeedLimit() const { return m_fAngularSpeedLimit; }
    void SetAngularSpeedLimit(f32 v);
    const Vector3& GetLinearVelocity() const { return m_vLinearVelocity; }
    void SetLinearVelocity(const Vector3& v);
    const Vector3& GetAngularVelocity() const { return m_vAngularVelocity; }
    void SetAngularVelocity(const Vector3& v);
    const Vector3& GetGuardBoxMin() const { return m_vGuardBoxMin; }
    const Vector3& GetGuardBoxMax() const { return m_vGuardBoxMax; }
    void SetGuardBox(const Vector3& min, const Vector3& max);
    f32 GetAutoIdleLinearThreshold() const { return m_fAutoIdleLinearThreshold; }
    f32 GetAutoIdleAngularThreshold() const { return m_fAutoIdleAngularThreshold; }
    f32 GetAutoIdleTime() const { return m_fAutoIdleTime; }
    void SetAutoIdleLinearThreshold(f32 v);
    void SetAutoIdleAngularThreshold(f32 v);
    void SetAutoIdleTime(f32 v);
    const Vector3& GetBodyOffset() const { return m_vBodyOffset; }
    void SetBodyOffset(const Vector3& v) { m_vBodyOffset = v; }
    const Vector3& GetCenterOfGravityOffset() const { return m_vCenterOfGravityOffset; }

    // Accumulators in global axes: forces act during every step of the
    // current frame, impulses (as impulse / step) during the next step only.
    void AddForce(const Vector3& v) { m_vForce += v; }
    void AddTorque(const Vector3& v) { m_vTorque += v; }
    void AddLinearImpulse(const Vector3& v) { m_vLinearImpulse += v; }
    void AddAngularImpulse(const Vector3& v) { m_vAngularImpulse += v; }
    const Vector3& GetForce() const { return m_vForce; }
    const Vector3& GetTorque() const { return m_vTorque; }
    const Vector3& GetLinearImpulse() const { return m_vLinearImpulse; }
    const Vector3& GetAngularImpulse() const { return m_vAngularImpulse; }

    // --- Contacts (filled by the world's collision callback) ------------------
    u32 GetContactCount() const { return m_aContacts.GetCount(); }
    const Contact& GetContactAt(u32 i) const { return m_aContacts[i]; }
    void AddContact(const Vector3& position, const Vector3& normal);
    f32 GetTimeSinceLastCollision() const { return m_fTimeSinceLastCollision; }

    // --- Joints ----------------------------------------------------------------
    // other: the other object's identifier and transform, or 0 and null for
    // the static world; otherHasController tells whether it has a
    // controller now. False without a body type or when id is used.
    bool CreateBallJoint(u32 id, u32 otherID, const Transform* other, bool otherHasController);
    bool CreateHingeJoint(u32 id, u32 otherID, const Transform* other, bool otherHasController);
    bool CreateHinge2Joint(u32 id, u32 otherID, const Transform* other, bool otherHasController);
    bool CreateSliderJoint(u32 id, u32 otherID, const Transform* other, bool otherHasController);
    bool CreateUniversalJoint(u32 id, u32 otherID, const Transform* other, bool otherHasController);
    void RemoveJoint(u32 id);
    void RemoveAllJoints();
    u32 GetJointCount() const { return m_aJoints.GetCount(); }
    const Joint* GetJoint(u32 id) const { return m_aJoints.Get(id); }
    // Every joint by identifier, in identifier order.
    const IntegerHashTable<Joint>& GetJoints() const { return m_aJoints; }
    // Anchors and axes, local to the owner; angles in radians.
    void SetJointVector(u32 id, u8 type, bool first, const Vector3& v);
    // A global point in the space joints are stored in: relative to the
    // owner's global position, along its global axes, never scaled. This is
    // what BuildJoint turns back with the rotation and the global position.
    static Vector3 JointPointFromGlobal(const Transform& t, const Vector3& point);
    void SetJointAxis2(u32 id, u8 type, const Vector3& v);
    // value: one of JointValue for that type; the clamp follows the value.
    void SetJointValue(u32 id, u8 type, u8 value, f32 v);

    // --- Frame protocol (the physics world calls these) -----------------------
    dxBody* GetODEBody() const { return m_pBody; }
    bool CreateODEBody(dxWorld* world, dxSpace* space);
    bool CreateODEJoints(dxWorld* world, const DYNObjectResolver* resolver);
    bool UpdateBeforeODE(const DYNObjectResolver* resolver);
    void StepBeforeODE(f32 step);
    void StepAfterODE(f32 step);
    // ODE's collision space turns each geometry's bounds into whole cells
    // (an int per axis, cells down to 1/8 unit) and aborts the process on
    // bounds past about 2.7e8 units. Geometry is kept within this distance
    // of the origin on every axis.
    static constexpr f32 kWorldRange = 1e8f;
    // Whether the geom's bounds lie within kWorldRange on every axis.
    static bool IsWithinWorldRange(dxGeom* geom);
    // A body whose geometry reaches past kWorldRange (a huge velocity,
    // bounce, force or position from a script) is put back where it last was
    // within it (never having been: on the range's edge), stopped and put to
    // sleep, with one warning; geometry that still reaches past it then
    // (sizes or offsets beyond the range) is left out of collisions until it
    // comes back. Run before the collision space sees the body and after
    // each step.
    void KeepInWorldRange();
    void UpdateAfterODE(f32 fraction);
    // Places the body from the object when the object moved or turned.
    void UpdateODETransform();

    // Clears accumulators and velocities, resets the step transforms, sets
    // every change bit and destroys the ODE body and ODE joints (keeping the
    // descriptions) so that both are built again.
    bool Reinit();
    bool Copy(const DYNController& other);
    // The controller section of the object record.
    bool Save(File& file) const;
    bool Load(File& file, u8 objectRecordVersion);

    // Step transforms (global placement of the object).
    const Vector3& GetCurrentStepPosition() const { return m_vCurrentPosition; }
    const Quaternion& GetCurrentStepRotation() const { return m_qCurrentRotation; }

private:
    bool AddJoint(u32 id, u8 type, u32 otherID, bool otherHasController, const Joint& joint);
    Joint* FindJoint(u32 id, u8 type);
    bool BuildJoint(dxWorld* world, Joint& joint, dxBody* otherBody);
    void PushJointParameters(Joint& joint);
    void RefreshWheelAxes();
    void DestroyODEJoints();
    bool ApplyMass(bool creating);
    void ComputeNextStepTransform();
    Vector3 UsableBodyOffset();
    // One warning per kind and controller.
    void WarnOnce(u32 kind, const char* text);

    Object* m_pObject;
    Transform* m_pTransform;
    u32 m_iObjectID;
    u32 m_iChanges;
    u16 m_iSettings;
    u8 m_iBodyType;
    f32 m_fAutoIdleLinearThreshold;
    f32 m_fAutoIdleAngularThreshold;
    f32 m_fAutoIdleTime;
    f32 m_fMass;
    f32 m_fFriction;
    f32 m_fSoftness;
    f32 m_fBounce;
    f32 m_fBounceThreshold;
    Vector3 m_vLinearDamping;
    Vector3 m_vAngularDamping;
    Vector3 m_vBodySize;
    Vector3 m_vCenterOfGravityOffset;
    Vector3 m_vLinearImpulse;
    Vector3 m_vAngularImpulse;
    Vector3 m_vForce;
    Vector3 m_vTorque;
    Vector3 m_vLinearVelocity;
    Vector3 m_vAngularVelocity;
    f32 m_fLinearSpeedLimit;
    f32 m_fAngularSpeedLimit;
    Vector3 m_vPreviousPosition;
    Quaternion m_qPreviousRotation;
    Vector3 m_vCurrentPosition;
    Quaternion m_qCurrentRotation;
    Vector3 m_vAppliedPosition;
    Quaternion m_qAppliedRotation;
    Vector3 m_vGuardBoxMin;
    Vector3 m_vGuardBoxMax;
    Vector3 m_vBodyOffset;
    // The last finite body offset, applied while the stored one is not.
    Vector3 m_vAppliedBodyOffset;
    // Where the body last was with all its geometry within kWorldRange.
    Vector3 m_vLastInRange;
    bool m_bHasLastInRange;
    bool m_bGeomsLeftOut; // left out of collisions by KeepInWorldRange
    IntegerHashTable<Joint> m_aJoints;
    Array<Geom, 13> m_aGeoms;
    Array<Contact, 13> m_aContacts;
    f32 m_fTimeSinceLastCollision;
    dxBody* m_pBody;
    dMass* m_pMass;
    u32 m_iWarned;
};

} // namespace EngineCore
} // namespace Halvane
