/*
 * Ties one scene object to an ODE rigid body and keeps the two in step. Setters store a value and
 * raise a bit in m_iChanges; CreateODEBody, CreateODEJoints and UpdateBeforeODE later turn those
 * bits into ODE calls. Around a simulation step, StepBeforeODE hands over forces and impulses, and
 * StepAfterODE reads the velocities back, damps and limits them and works out the new transform.
 * UpdateAfterODE then writes a blend of the last two transforms to the object. The stored
 * description outlives the ODE objects, so body and joints can be destroyed and rebuilt from it.
 */
#include "EngineCore/HighLevel/Dynamics/DYNController.h"

#include "EngineCore/HighLevel/Dynamics/DYNSafe.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"

#include <ode/ode.h>

#include <cmath>
#include <initializer_list>
#include <new>

namespace Halvane {
namespace EngineCore {

namespace {

const u8 kMemoryDynamics = 13;
const f32 kPi = 3.1415927f;
// As a joint stop, infinity means no limit on that side. SetJointValue clamps angles to plus or
// minus pi, so a stop that went through it is finite.
const f32 kInfinity = HUGE_VALF;

// Kinds of held-back calls, one warning each per controller.
enum Warning : u32
{
    // Each kind is one bit of m_iWarned, so a new kind needs a free power of two: after 0x200
    // comes 0x400. Two kinds sharing a bit would silence each other.
    kWarnBodyPlacement = 0x1,
    kWarnMass = 0x2,
    kWarnVelocity = 0x4,
    kWarnForce = 0x8,
    kWarnGeomSize = 0x10,
    kWarnSettings = 0x20,
    kWarnJointParameters = 0x40,
    kWarnSurface = 0x80,
    kWarnOffset = 0x100,
    kWarnRange = 0x200
};

// ODE stores w first, the engine last. Negating w alone yields the inverse rotation, since q and
// -q turn alike: the two sides read the same four numbers as opposite turns. ODE's (0.5, 0.1, 0.2,
// 0.3) becomes x 0.1, y 0.2, z 0.3, w -0.5.
Quaternion FromODE(const dReal* q)
{
    return Quaternion((f32)q[1], (f32)q[2], (f32)q[3], (f32)-q[0]);
}

// The exact inverse of FromODE; the two must change together, or a body would turn a little
// further wrong on each round trip. The identity (0, 0, 0, 1) becomes (-1, 0, 0, 0), which is also
// no rotation.
void ToODE(const Quaternion& q, dQuaternion out)
{
    out[0] = -q.w;
    out[1] = q.x;
    out[2] = q.y;
    out[3] = q.z;
}

// dReal is float or double depending on how ODE was built, hence the casts. ODE's vectors carry a
// fourth, padding element that is not read.
Vector3 ReadVector(const dReal* v)
{
    return Vector3((f32)v[0], (f32)v[1], (f32)v[2]);
}

f32 ClampAngle(f32 v)
{
    // NaN fails both comparisons below and would pass through unchanged, so it is mapped to the
    // lower bound first. Infinities need no such care: plus infinity ends as pi.
    if (std::isnan(v))
        return -kPi;
    return v < -kPi ? -kPi : (v > kPi ? kPi : v);
}

// Serves both the stored ERP and CFM values and the damping factor in StepAfterODE, where a result
// below 0 would reverse a velocity. NaN becomes 0.
f32 ClampUnit(f32 v)
{
    if (std::isnan(v))
        return 0.0f;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// NaN passes through, because NaN < 0 is false. The mass and the angular speed limit are therefore
// tested again where they are used, in ApplyMass and UpdateBeforeODE.
f32 NotNegative(f32 v)
{
    return v < 0.0f ? 0.0f : v;
}

Vector3 Absolute(const Vector3& v)
{
    return Vector3(fabsf(v.x), fabsf(v.y), fabsf(v.z));
}

// ODE's capsule direction for a stored axis (0 X, 1 Y, anything else Z).
// ODE aborts on a direction outside 1 to 3, and a stored axis far outside
// an int has no integer part to take: the float is compared as it is.
int CapsuleDirection(f32 axis)
{
    // Ranges stand in for rounding: 0.7 counts as 0 (X), 1.9 as 1 (Y). Negative values, 2 and
    // above, and NaN, which fails every comparison, end as Z.
    if (axis >= 0.0f && axis < 1.0f)
        return 1;
    return (axis >= 1.0f && axis < 2.0f) ? 2 : 3;
}

// A geom of one of the three kinds in space, turned for capsules along X or
// Y; null for sizes ODE would refuse. The setters store sizes as absolute
// values, but a record holds them as written: ODE aborts the process on a
// negative radius, length or edge, so such a geom is not made.
dGeomID CreateGeom(dSpaceID space, u8 type, const Vector3& size)
{
    // The comparisons below refuse NaN but would let infinity through, so finiteness is asked
    // first.
    if (!DYNSafe::IsFinite(size))
        return nullptr;
    // What size means depends on the kind: a sphere has its radius in x, a box its three edges, a
    // capsule radius, length and axis in x, y and z. Zero passes here, although ApplyMass derives
    // no mass from a zero radius or edge. A composite is not a part kind and gives null.
    switch (type)
    {
    case DYNController::kBodySphere: return size.x >= 0.0f ? dCreateSphere(space, size.x) : nullptr;
    case DYNController::kBodyBox:
        return (size.x >= 0.0f && size.y >= 0.0f && size.z >= 0.0f) ? dCreateBox(space, size.x, size.y, size.z)
                                                                     : nullptr;
    case DYNController::kBodyCapsule:
        return (size.x >= 0.0f && size.y >= 0.0f) ? dCreateCapsule(space, size.x, size.y) : nullptr;
    default: return nullptr;
    }
}

// The geom must already be attached to its body, because ODE accepts an offset only on a geom that
// has one. Z needs no turn, as ODE's capsules lie along Z to begin with.
void TurnCapsule(dGeomID geom, f32 axis)
{
    const int direction = CapsuleDirection(axis);
    if (direction == 3)
        return;
    dQuaternion q;
    // A quaternion holds half the angle: a quarter turn of 1.5707964 gives 0.7853982, whose sine
    // and cosine are both about 0.7071. For X the result is (0.7071, 0, 0.7071, 0).
    const dReal half = (dReal)(1.5707964f * 0.5f);
    // A quarter turn about Y lays the Z-aligned capsule along X; about X, along Y.
    const Vector3 about = direction == 1 ? Vector3(0, 1, 0) : Vector3(1, 0, 0);
    // Written straight in ODE's order, w first, and without ToODE's sign change, since this
    // rotation never was an engine quaternion. The turn about X lays Z along minus Y, which is the
    // same for a capsule, whose two ends are alike.
    q[0] = cos(half);
    q[1] = about.x * sin(half);
    q[2] = about.y * sin(half);
    q[3] = about.z * sin(half);
    dGeomSetOffsetQuaternion(geom, q);
}

// Unit-density mass of one composite part, zero for an unknown kind.
void PartMass(dMass& m, u8 type, const Vector3& size)
{
    dMassSetZero(&m);
    switch (type)
    {
    // With density 1 a part's mass equals its volume, so parts weigh in proportion to their size
    // until ApplyMass scales the sum: a box of 1 by 1 by 2 counts twice as much as a unit cube.
    case DYNController::kBodySphere: dMassSetSphere(&m, 1.0, size.x); break;
    case DYNController::kBodyBox: dMassSetBox(&m, 1.0, size.x, size.y, size.z); break;
    // The mass takes the direction directly while the geom is turned by TurnCapsule. Both ask
    // CapsuleDirection, so inertia and shape agree on the axis.
    case DYNController::kBodyCapsule: dMassSetCapsule(&m, 1.0, CapsuleDirection(size.z), size.x, size.y); break;
    default: break;
    }
}

} // namespace

// All change bits but the two build requests start raised, so the first UpdateBeforeODE passes the
// settings to the new body. There is nothing to build until a body type is chosen.
DYNController::DYNController(Object* owner, Transform* transform)
    : m_pObject(owner), m_pTransform(transform), m_iObjectID(0),
      m_iChanges(kChangeAll & ~(u32)(kChangeCreateBody | kChangeCreateJoints)), m_iSettings(kDefaultSettings),
      m_iBodyType(kBodyNone), m_fAutoIdleLinearThreshold(0.01f), m_fAutoIdleAngularThreshold(0.01f),
      m_fAutoIdleTime(0.1f), m_fMass(75.0f), m_fFriction(1.0f), m_fSoftness(1e-5f), m_fBounce(0.0f),
      m_fBounceThreshold(0.0f), m_vLinearDamping(0.01f, 0.01f, 0.01f), m_vAngularDamping(0.01f, 0.01f, 0.01f),
      m_vBodySize(1.0f, 1.0f, 1.0f), m_vCenterOfGravityOffset(0, 0, 0), m_vLinearImpulse(0, 0, 0),
      m_vAngularImpulse(0, 0, 0), m_vForce(0, 0, 0), m_vTorque(0, 0, 0), m_vLinearVelocity(0, 0, 0),
      m_vAngularVelocity(0, 0, 0), m_fLinearSpeedLimit(kNoLinearSpeedLimit), m_fAngularSpeedLimit(kNoAngularSpeedLimit),
      m_vPreviousPosition(0, 0, 0), m_vCurrentPosition(0, 0, 0), m_vAppliedPosition(0, 0, 0),
      m_vGuardBoxMin(-9999.0f, -9999.0f, -9999.0f), m_vGuardBoxMax(9999.0f, 9999.0f, 9999.0f), m_vBodyOffset(0, 0, 0),
      m_vAppliedBodyOffset(0, 0, 0), m_vLastInRange(0, 0, 0), m_bHasLastInRange(false),
      m_bGeomsLeftOut(false), m_fTimeSinceLastCollision(0.0f), m_pBody(nullptr), m_pMass(nullptr), m_iWarned(0)
{
    // If this allocation fails, m_pMass stays null: a new body still gets its mass, but ApplyMass
    // cannot rescale it later, as it has no last mass to start from.
    void* block = Memory::OptimizedMalloc((u32)sizeof(dMass), kMemoryDynamics, __FILE__, __LINE__);
    if (block)
    {
        m_pMass = new (block) dMass;
        // A mass of 0 marks that no valid mass has been computed yet; ApplyMass(false) does
        // nothing while it stands.
        dMassSetZero(m_pMass);
    }
}

DYNController::~DYNController()
{
    // Runs before the arrays are released, because it walks m_aJoints to destroy the ODE joints.
    // The body also carries a pointer to this controller as its data and must not outlive it.
    DestroyBody(true, true);
    if (m_pMass)
        Memory::OptimizedFree(m_pMass, (u32)sizeof(dMass));
    m_aContacts.RemoveAll(true);
    m_aGeoms.RemoveAll(true);
    m_aJoints.RemoveAll(true);
}

void DYNController::WarnOnce(u32 kind, const char* text)
{
    // The bit is set on the first warning and not cleared by Reinit, Copy or Load, so a value that
    // stays unusable does not fill the log once per frame.
    if (m_iWarned & kind)
        return;
    m_iWarned |= kind;
    Log::WarningF(LogCategory::kDynamics, "Dynamics of object %u: %s", m_iObjectID, text);
}

// ---- Body description ------------------------------------------------------------

void DYNController::CreateSphereBody(f32 radius)
{
    // Asking again for the sphere already described keeps the body, its motion and its joints. Any
    // other request drops joints and composite parts along with the old body, so joints have to be
    // created after the shape.
    if (m_iBodyType == kBodySphere && m_vBodySize.x == radius)
        return;
    DestroyBody(true, true);
    m_iBodyType = kBodySphere;
    m_vBodySize.x = fabsf(radius);
    m_iChanges |= kChangeCreateBody;
}

void DYNController::CreateBoxBody(const Vector3& size)
{
    if (m_iBodyType == kBodyBox && m_vBodySize == size)
        return;
    DestroyBody(true, true);
    m_iBodyType = kBodyBox;
    m_vBodySize = Absolute(size);
    // The body itself is made later by CreateODEBody, which is given the world and the space.
    m_iChanges |= kChangeCreateBody;
}

void DYNController::CreateCapsuleBody(f32 radius, f32 length, u8 axis)
{
    // The axis is kept as a float beside the lengths so that one vector describes any single
    // shape: radius 0.5, length 2 and axis 1 are stored as (0.5, 2, 1).
    if (m_iBodyType == kBodyCapsule && m_vBodySize == Vector3(radius, length, (f32)axis))
        return;
    DestroyBody(true, true);
    m_iBodyType = kBodyCapsule;
    m_vBodySize = Vector3(fabsf(radius), fabsf(length), (f32)axis);
    m_iChanges |= kChangeCreateBody;
}

void DYNController::CreateCompositeBody()
{
    // A second call keeps the parts collected so far. No build is requested here: the parts are
    // added next, and FinalizeCompositeBody raises the request once they are there.
    if (m_iBodyType == kBodyComposite)
        return;
    DestroyBody(true, true);
    m_iBodyType = kBodyComposite;
}

bool DYNController::AddCompositeBodySphereGeom(const Vector3& offset, f32 radius)
{
    // Parts are accepted only between CreateCompositeBody and a change to another body type.
    // Adding one extends the description; the geom is made when CreateODEBody builds the body, at
    // this offset from the body's origin.
    if (m_iBodyType != kBodyComposite)
        return false;
    Geom g;
    g.iType = kBodySphere;
    g.vSize = Vector3(fabsf(radius), 0, 0);
    g.vOffset = offset;
    return m_aGeoms.Add(g) != kInvalidIndex;
}

bool DYNController::AddCompositeBodyBoxGeom(const Vector3& offset, const Vector3& size)
{
    if (m_iBodyType != kBodyComposite)
        return false;
    Geom g;
    g.iType = kBodyBox;
    g.vSize = Absolute(size);
    g.vOffset = offset;
    return m_aGeoms.Add(g) != kInvalidIndex;
}

bool DYNController::AddCompositeBodyCapsuleGeom(const Vector3& offset, f32 radius, f32 length, u8 axis)
{
    if (m_iBodyType != kBodyComposite)
        return false;
    Geom g;
    g.iType = kBodyCapsule;
    // The same packing as m_vBodySize for a single capsule, so CreateGeom, TurnCapsule and
    // PartMass serve both.
    g.vSize = Vector3(fabsf(radius), fabsf(length), (f32)axis);
    g.vOffset = offset;
    return m_aGeoms.Add(g) != kInvalidIndex;
}

bool DYNController::FinalizeCompositeBody()
{
    // A composite without parts is refused, so no body without geometry is requested. While a body
    // already exists, CreateODEBody spends the request without building, so parts added later show
    // only after the body has been destroyed.
    if (m_iBodyType != kBodyComposite || m_aGeoms.GetCount() == 0)
        return false;
    m_iChanges |= kChangeCreateBody;
    return true;
}

void DYNController::DestroyBody(bool removeJoints, bool clearGeoms)
{
    // With removeJoints the joint descriptions go as well; without it only their ODE side goes,
    // and CreateODEJoints can build them again on the new body. Either way the joints are
    // destroyed before the body they hold.
    if (removeJoints)
        RemoveAllJoints();
    else
        DestroyODEJoints();
    if (m_pBody)
    {
        // dGeomDestroy takes the geom off the body's list, so asking for the first one again walks
        // the list to its end. dBodyDestroy alone would merely detach the geoms and leave them in
        // the space as fixed obstacles.
        while (dGeomID g = dBodyGetFirstGeom(m_pBody))
            dGeomDestroy(g);
        dBodyDestroy(m_pBody);
        m_pBody = nullptr;
    }
    if (clearGeoms)
        m_aGeoms.RemoveAll(true);
}

void DYNController::DestroyODEJoints()
{
    for (u32 i = 0; i < m_aJoints.GetCount(); ++i)
    {
        Joint& j = m_aJoints.GetValueAt(i);
        if (j.pODEJoint)
        {
            dJointDestroy(j.pODEJoint);
            // The record returns to its state before the build. Parameters are marked changed
            // because a new ODE joint starts with ODE's defaults and needs the stored stops, ERP
            // and CFM again.
            j.pODEJoint = nullptr;
            j.pBuiltOtherBody = nullptr;
            j.bParametersChanged = 1;
            m_iChanges |= kChangeCreateJoints;
        }
    }
}

// ---- Settings ------------------------------------------------------------------------

namespace {

// Indexed by the bit number of a setting, so the order must follow the setting bits: setting 0x2
// is bit 1 and raises kChangeDynamics. Bit 0 raises nothing.
const u32 kSettingChange[8] = {0,
                               DYNController::kChangeDynamics,
                               DYNController::kChangeCollisions,
                               DYNController::kChangeRotations,
                               DYNController::kChangeGuardBoxEnabled,
                               DYNController::kChangeGravity,
                               DYNController::kChangeAutoIdle,
                               DYNController::kChangeIdle};

} // namespace

// s may combine several settings: 0x6 switches bits 1 and 2 together and raises both of their
// change bits. The bits are raised even when the setting already had that value.
void DYNController::EnableSetting(u16 s, bool on)
{
    if (on)
        m_iSettings |= s;
    else
        m_iSettings &= (u16)~s;
    for (u32 bit = 1; bit < 8; ++bit)
        if (s & (1u << bit))
            m_iChanges |= kSettingChange[bit];
}

void DYNController::SetMass(f32 m)
{
    // Nothing reaches ODE here; ApplyMass judges the value during the next UpdateBeforeODE. A
    // negative mass becomes 0.
    m_fMass = NotNegative(m);
    m_iChanges |= kChangeMass;
}

void DYNController::SetFriction(f32 v)
{
    // Friction, softness, bounce and bounce threshold have no property on an ODE body.
    // UpdateBeforeODE makes no call for them and just clears their bits; the stored values are
    // what counts when a contact is made.
    m_fFriction = NotNegative(v);
    m_iChanges |= kChangeFriction;
}

void DYNController::SetSoftness(f32 v)
{
    m_fSoftness = NotNegative(v);
    m_iChanges |= kChangeSoftness;
}

void DYNController::SetBounce(f32 v)
{
    m_fBounce = NotNegative(v);
    m_iChanges |= kChangeBounce;
}

void DYNController::SetBounceThreshold(f32 v)
{
    m_fBounceThreshold = NotNegative(v);
    m_iChanges |= kChangeBounceThreshold;
}

void DYNController::SetLinearDamping(const Vector3& v)
{
    // A rate per axis, applied by StepAfterODE as a factor of 1 - step * rate. A rate of 0 leaves
    // that axis undamped.
    m_vLinearDamping = Vector3(NotNegative(v.x), NotNegative(v.y), NotNegative(v.z));
    m_iChanges |= kChangeLinearDamping;
}

void DYNController::SetAngularDamping(const Vector3& v)
{
    m_vAngularDamping = Vector3(NotNegative(v.x), NotNegative(v.y), NotNegative(v.z));
    m_iChanges |= kChangeAngularDamping;
}

void DYNController::SetLinearSpeedLimit(f32 v)
{
    // ODE bodies have no linear limit of their own, so StepAfterODE enforces this one by rescaling
    // the velocity. A limit of kNoLinearSpeedLimit or more switches that off.
    m_fLinearSpeedLimit = NotNegative(v);
    m_iChanges |= kChangeLinearSpeedLimit;
}

void DYNController::SetAngularSpeedLimit(f32 v)
{
    // Unlike the linear limit this one is handed to ODE, by UpdateBeforeODE, which passes 0
    // instead while rotations are switched off.
    m_fAngularSpeedLimit = NotNegative(v);
    m_iChanges |= kChangeAngularSpeedLimit;
}

void DYNController::SetLinearVelocity(const Vector3& v)
{
    // A one-time push: UpdateBeforeODE gives it to the body, and from then on StepAfterODE
    // overwrites the member with the velocity ODE computed.
    m_vLinearVelocity = v;
    m_iChanges |= kChangeLinearVelocity;
}

void DYNController::SetAngularVelocity(const Vector3& v)
{
    m_vAngularVelocity = v;
    m_iChanges |= kChangeAngularVelocity;
}

void DYNController::SetGuardBox(const Vector3& min, const Vector3& max)
{
    m_vGuardBoxMin = min;
    m_vGuardBoxMax = max;
    m_iChanges |= kChangeGuardBox;
}

void DYNController::SetAutoIdleLinearThreshold(f32 v)
{
    m_fAutoIdleLinearThreshold = v;
    m_iChanges |= kChangeAutoIdleLinearThreshold;
}

void DYNController::SetAutoIdleAngularThreshold(f32 v)
{
    m_fAutoIdleAngularThreshold = v;
    m_iChanges |= kChangeAutoIdleAngularThreshold;
}

void DYNController::SetAutoIdleTime(f32 v)
{
    m_fAutoIdleTime = v;
    m_iChanges |= kChangeAutoIdleTime;
}

void DYNController::WarnUnusableSurface()
{
    WarnOnce(kWarnSurface, "a contact surface value is not usable; its contacts leave it out");
}

void DYNController::AddContact(const Vector3& position, const Vector3& normal)
{
    // StepBeforeODE empties the list and adds the step to the time. Contacts added after it
    // therefore belong to the current step, and a time of 0 means the object has been touched
    // since then.
    Contact c;
    c.vPosition = position;
    c.vNormal = normal;
    m_aContacts.Add(c);
    m_fTimeSinceLastCollision = 0.0f;
}

// ---- Joints --------------------------------------------------------------------------

bool DYNController::AddJoint(u32 id, u8 type, u32 otherID, bool otherHasController, const Joint& joint)
{
    // The body type is asked for, not the ODE body, so joints can be described before anything is
    // built. An id already in use keeps its old joint and the new one is refused.
    if (m_iBodyType == kBodyNone || m_aJoints.Contains(id))
        return false;
    Joint j = joint;
    j.iType = type;
    j.bParametersChanged = 1;
    j.iOtherID = otherID;
    // Lets CreateODEJoints and UpdateBeforeODE tell an object that had no controller from the
    // start, whose joint may stay, from one that has lost its controller, whose joint is removed.
    j.bOtherHadController = otherHasController ? 1 : 0;
    if (!m_aJoints.Add(id, j))
        return false;
    m_iChanges |= kChangeCreateJoints;
    return true;
}

// Gives the point's distance from the object, turned into the object's frame. For an unrotated
// object at (10, 0, 0) the global point (12, 0, 0) becomes (2, 0, 0). BuildJoint undoes this in
// reverse order, turning first and adding the position last.
Vector3 DYNController::JointPointFromGlobal(const Transform& t, const Vector3& point)
{
    // Not GlobalToLocal with the translation: below a scaled parent it
    // subtracts the object's unscaled parent-space translation from a point
    // whose parent-space form is scaled, so a point (the object's own
    // position too) would come back from BuildJoint moved by the parent's
    // scale.
    Vector3 v = point - t.GetTranslation(Transform::kGlobalSpace);
    t.GlobalToLocal(v, false, true, false, false);
    return v;
}

namespace {

Vector3 PointToLocal(const Transform* t, const Vector3& v)
{
    return DYNController::JointPointFromGlobal(*t, v);
}

// An axis has no place, so it is only turned. Kept in the object's frame, it follows the object's
// rotation up to the moment the joint is built or rebuilt.
Vector3 DirectionToLocal(const Transform* t, Vector3 v)
{
    t->GlobalToLocal(v, false, true, false, false);
    return v;
}

// The owner's position, or the midpoint with the other object's.
Vector3 JointMidpoint(const Transform* own, const Transform* other)
{
    const Vector3 a = own->GetTranslation(Transform::kGlobalSpace);
    return other ? (a + other->GetTranslation(Transform::kGlobalSpace)) * 0.5f : a;
}

} // namespace

bool DYNController::CreateBallJoint(u32 id, u32 otherID, const Transform* other, bool otherHasController)
{
    Joint j;
    // The point is the object's own position, so the stored anchor is zero and the joint pivots
    // there until SetJointVector moves it. The other object's transform plays no part.
    j.vFirst = PointToLocal(m_pTransform, m_pTransform->GetTranslation(Transform::kGlobalSpace));
    return AddJoint(id, kJointBall, otherID, otherHasController, j);
}

bool DYNController::CreateHingeJoint(u32 id, u32 otherID, const Transform* other, bool otherHasController)
{
    Joint j;
    // The hinge sits at the owner's position, not at the midpoint, and turns about the global Y
    // axis as it stands at this call.
    j.vFirst = PointToLocal(m_pTransform, m_pTransform->GetTranslation(Transform::kGlobalSpace));
    j.vSecond = DirectionToLocal(m_pTransform, Vector3(0, 1, 0));
    // The full set of values is filled in, since PushJointParameters sends them all, whether or
    // not SetJointValue was ever called.
    j.afValues[kHingeLow] = -kInfinity;
    j.afValues[kHingeHigh] = kInfinity;
    j.afValues[kHingeERP] = 0.5f;
    j.afValues[kHingeCFM] = 0.01f;
    return AddJoint(id, kJointHinge, otherID, otherHasController, j);
}

bool DYNController::CreateHinge2Joint(u32 id, u32 otherID, const Transform* other, bool otherHasController)
{
    Joint j;
    // With the owner at (0, 0, 0) and the other object at (4, 0, 0) the anchor lies at (2, 0, 0).
    j.vFirst = PointToLocal(m_pTransform, JointMidpoint(m_pTransform, other));
    j.vSecond = DirectionToLocal(m_pTransform, Vector3(0, 1, 0));
    const Vector3 axis2 = DirectionToLocal(m_pTransform, Vector3(1, 0, 0));
    // Joint has two vectors, taken by the anchor and the first axis, so the second axis occupies
    // the first three values. SetJointValue refuses those indices for hinge-2 and universal
    // joints, and SetJointAxis2 writes them.
    j.afValues[0] = axis2.x;
    j.afValues[1] = axis2.y;
    j.afValues[2] = axis2.z;
    j.afValues[kHinge2SuspensionERP] = 0.5f;
    j.afValues[kHinge2SuspensionCFM] = 0.0f;
    j.afValues[kHinge2Low] = -kInfinity;
    j.afValues[kHinge2High] = kInfinity;
    j.afValues[kHinge2ERP] = 0.5f;
    j.afValues[kHinge2CFM] = 0.01f;
    return AddJoint(id, kJointHinge2, otherID, otherHasController, j);
}

bool DYNController::CreateSliderJoint(u32 id, u32 otherID, const Transform* other, bool otherHasController)
{
    Joint j;
    // The axis runs from this object to the other. Without another object it is the owner's own Y
    // axis, already in local space and therefore not turned.
    if (other)
    {
        Vector3 d = other->GetTranslation(Transform::kGlobalSpace) - m_pTransform->GetTranslation(Transform::kGlobalSpace);
        // 1e-10 is a squared length, so objects closer than about 0.00001 give no direction. The
        // zero axis is stored, and BuildJoint holds the joint back until SetJointVector supplies a
        // usable one.
        if (d.SquaredLength() > 1e-10f)
            d /= d.Length();
        else
            d = Vector3(0, 0, 0);
        j.vFirst = DirectionToLocal(m_pTransform, d);
    }
    else
        j.vFirst = Vector3(0, 1, 0);
    return AddJoint(id, kJointSlider, otherID, otherHasController, j);
}

bool DYNController::CreateUniversalJoint(u32 id, u32 otherID, const Transform* other, bool otherHasController)
{
    Joint j;
    j.vFirst = PointToLocal(m_pTransform, JointMidpoint(m_pTransform, other));
    // Global Y and X are perpendicular, so the default pair passes BuildJoint's test for parallel
    // axes.
    j.vSecond = DirectionToLocal(m_pTransform, Vector3(0, 1, 0));
    const Vector3 axis2 = DirectionToLocal(m_pTransform, Vector3(1, 0, 0));
    j.afValues[0] = axis2.x;
    j.afValues[1] = axis2.y;
    j.afValues[2] = axis2.z;
    // Each of the two axes has its own stops, ERP and CFM; the loops give both the same defaults.
    for (u8 v : {kUniversal1Low, kUniversal2Low})
        j.afValues[v] = -kInfinity;
    for (u8 v : {kUniversal1High, kUniversal2High})
        j.afValues[v] = kInfinity;
    for (u8 v : {kUniversal1ERP, kUniversal2ERP})
        j.afValues[v] = 0.5f;
    for (u8 v : {kUniversal1CFM, kUniversal2CFM})
        j.afValues[v] = 0.01f;
    return AddJoint(id, kJointUniversal, otherID, otherHasController, j);
}

void DYNController::RemoveJoint(u32 id)
{
    u32 index;
    // An unknown id is ignored. The ODE joint is destroyed before the record that holds the
    // pointer to it.
    if (!m_aJoints.SearchIndex(id, index))
        return;
    if (dJointID j = m_aJoints.GetValueAt(index).pODEJoint)
        dJointDestroy(j);
    m_aJoints.RemoveAt(index);
}

void DYNController::RemoveAllJoints()
{
    // Takes the first entry until none is left, because each removal shifts the indices of those
    // behind it.
    while (m_aJoints.GetCount())
        RemoveJoint(m_aJoints.GetKeyAt(0));
}

// A joint of another type counts as not found, so a setter meant for one type cannot overwrite the
// values of another, where the same index means something else.
DYNController::Joint* DYNController::FindJoint(u32 id, u8 type)
{
    Joint* j = m_aJoints.Get(id);
    return (j && j->iType == type) ? j : nullptr;
}

void DYNController::SetJointVector(u32 id, u8 type, bool first, const Vector3& v)
{
    // v is in the object's own frame, the one BuildJoint turns back into global space. For a
    // slider the first vector is the axis, for the other types the anchor.
    if (Joint* j = FindJoint(id, type))
    {
        (first ? j->vFirst : j->vSecond) = v;
        j->bParametersChanged = 1;
        // A joint held back for its vectors is built only on a build request:
        // without one, a mended joint would wait for good.
        if (!j->pODEJoint && j->bWarned)
            m_iChanges |= kChangeCreateJoints;
    }
}

void DYNController::SetJointAxis2(u32 id, u8 type, const Vector3& v)
{
    // Follows SetJointVector, including the new build request for a joint that was refused, for
    // instance because its two axes were parallel.
    if (Joint* j = FindJoint(id, type))
    {
        j->afValues[0] = v.x;
        j->afValues[1] = v.y;
        j->afValues[2] = v.z;
        j->bParametersChanged = 1;
        if (!j->pODEJoint && j->bWarned)
            m_iChanges |= kChangeCreateJoints;
    }
}

void DYNController::SetJointValue(u32 id, u8 type, u8 value, f32 v)
{
    Joint* j = FindJoint(id, type);
    if (!j || value >= 11)
        return;
    // Sorts a value into one of three ranges: angles, ERP and CFM between 0 and 1, and motor power
    // from 0 up. What falls into none, such as the hinge-2 motor speed, is stored as given.
    bool angle = false, unit = false, power = false;
    switch (type)
    {
    case kJointHinge:
        if (value > kHingeCFM)
            return;
        // Relies on the order of the indices: the stops come up to kHingeHigh, ERP and CFM after
        // them up to kHingeCFM. A value inserted between them would be clamped to the wrong range.
        angle = value <= kHingeHigh;
        unit = !angle;
        break;
    case kJointHinge2:
        // The indices below hold the second axis, which SetJointAxis2 sets; clamping a component
        // like a parameter would bend the axis.
        if (value < kHinge2SuspensionERP)
            return;
        angle = value == kHinge2Low || value == kHinge2High;
        unit = value == kHinge2SuspensionERP || value == kHinge2SuspensionCFM || value == kHinge2ERP ||
               value == kHinge2CFM;
        power = value == kHinge2MotorPower;
        break;
    case kJointUniversal:
        if (value < kUniversal1Low)
            return;
        angle = value == kUniversal1Low || value == kUniversal1High || value == kUniversal2Low ||
                value == kUniversal2High;
        unit = !angle;
        break;
    // Ball and slider joints have no values to set.
    default: return;
    }
    // A stop of 4 is stored as 3.1415927, an ERP of 1.5 as 1, a CFM of NaN as 0 and a motor power
    // of -2 as 0.
    if (angle)
        v = ClampAngle(v);
    else if (unit)
        v = ClampUnit(v);
    else if (power)
        v = NotNegative(v);
    j->afValues[value] = v;
    j->bParametersChanged = 1;
}

namespace {

// ODE recomputes a universal joint's rest rotation from both axes at each
// axis setter, and reads an unset matrix while the two are parallel. A new
// first axis along ODE's current second one (the default joint: ODE starts
// with X and Y, this joint asks for Y and X) first moves the second axis
// across both, so no setter ever sees parallel axes.
void SetUniversalAxes(dJointID j, const Vector3& axis1, const Vector3& axis2)
{
    dVector3 current1, current2;
    dJointGetUniversalAxis1(j, current1);
    dJointGetUniversalAxis2(j, current2);
    const Vector3 old1((f32)current1[0], (f32)current1[1], (f32)current1[2]);
    const Vector3 old2((f32)current2[0], (f32)current2[1], (f32)current2[2]);
    if (DYNSafe::IsUsableAxis(old2) && DYNSafe::AreParallel(axis1, old2))
    {
        // The cross product is perpendicular to both the current and the new first axis. In the
        // default case old1 is X, old2 is Y and axis1 is Y: the second axis moves to Z, the first
        // then to Y and the second at last to X, with no parallel pair on the way.
        const Vector3 across = old1.Cross(axis1);
        dJointSetUniversalAxis2(j, across.x, across.y, across.z);
    }
    dJointSetUniversalAxis1(j, axis1.x, axis1.y, axis1.z);
    dJointSetUniversalAxis2(j, axis2.x, axis2.y, axis2.z);
}

} // namespace

bool DYNController::BuildJoint(dxWorld* world, Joint& joint, dxBody* otherBody)
{
    // Only hinge-2 and universal joints keep a second axis in their values.
    const bool twoAxes = joint.iType == kJointHinge2 || joint.iType == kJointUniversal;
    // Joints without a second axis get X, so that the finiteness test below passes for them; it is
    // not used further.
    Vector3 anchor = joint.vFirst, axis1 = joint.vSecond, axis2 = twoAxes ? joint.GetAxis2() : Vector3(1, 0, 0);
    // A slider's first vector is its axis: a direction, turned by the
    // rotation only (with the translation it would point away from the
    // object's position, not along the axis). The others are anchors, from
    // the object's global position (JointPointFromGlobal's way back).
    m_pTransform->LocalToGlobal(anchor, false, true, false, false);
    if (joint.iType != kJointSlider)
        anchor += m_pTransform->GetTranslation(Transform::kGlobalSpace);
    m_pTransform->LocalToGlobal(axis1, false, true, false, false);
    m_pTransform->LocalToGlobal(axis2, false, true, false, false);

    // What ODE would abort on: non-finite vectors, zero axes, a hinge-2
    // without its wheel, parallel axes, a body joined to itself.
    const char* refused = nullptr;
    // otherBody is null for a joint to the fixed world, which is allowed except for a hinge-2. The
    // first reason found is the one reported.
    if (otherBody == m_pBody)
        refused = "a joint links the body to itself";
    else if (!DYNSafe::IsFinite(anchor) || !DYNSafe::IsFinite(axis1) || !DYNSafe::IsFinite(axis2))
        refused = "a joint vector is not finite";
    else
        switch (joint.iType)
        {
        case kJointSlider:
            // The slider's axis travels in anchor here, as its first vector.
            if (!DYNSafe::IsUsableAxis(anchor))
                refused = "a slider joint has a zero axis";
            break;
        case kJointHinge:
            if (!DYNSafe::IsUsableAxis(axis1))
                refused = "a hinge joint has a zero axis";
            break;
        case kJointHinge2:
        case kJointUniversal:
            // Zero axes are ruled out first, so the parallel test compares two real directions.
            if (!DYNSafe::IsUsableAxis(axis1) || !DYNSafe::IsUsableAxis(axis2))
                refused = "a joint has a zero axis";
            else if (DYNSafe::AreParallel(axis1, axis2))
                refused = "a joint has parallel axes";
            else if (joint.iType == kJointHinge2 && !otherBody)
                refused = "a hinge-2 joint has no second body";
            break;
        default: break;
        }
    if (refused)
    {
        // The warning is given once per joint, not once per controller. The flag has a second use:
        // it tells SetJointVector and SetJointAxis2 that new vectors must request another build. A
        // successful build clears it.
        if (!joint.bWarned)
            Log::WarningF(LogCategory::kDynamics, "Dynamics of object %u: %s; the joint waits", m_iObjectID, refused);
        joint.bWarned = 1;
        return false;
    }

    dJointID j = nullptr;
    switch (joint.iType)
    {
    // The null group means the joint is owned singly and has to be freed with dJointDestroy, as
    // RemoveJoint and DestroyODEJoints do.
    case kJointBall: j = dJointCreateBall(world, nullptr); break;
    case kJointHinge: j = dJointCreateHinge(world, nullptr); break;
    case kJointHinge2: j = dJointCreateHinge2(world, nullptr); break;
    case kJointSlider: j = dJointCreateSlider(world, nullptr); break;
    case kJointUniversal: j = dJointCreateUniversal(world, nullptr); break;
    default: break;
    }
    if (!j)
        return false;
    // Has to come before the anchor and axes: ODE converts those from global space into the frames
    // of the bodies attached at that moment. A null otherBody ties the joint to the fixed world.
    dJointAttach(j, m_pBody, otherBody);
    switch (joint.iType)
    {
    case kJointBall: dJointSetBallAnchor(j, anchor.x, anchor.y, anchor.z); break;
    case kJointHinge:
        dJointSetHingeAnchor(j, anchor.x, anchor.y, anchor.z);
        dJointSetHingeAxis(j, axis1.x, axis1.y, axis1.z);
        break;
    case kJointHinge2:
        dJointSetHinge2Anchor(j, anchor.x, anchor.y, anchor.z);
    {
        const dReal a1[3] = {axis1.x, axis1.y, axis1.z}, a2[3] = {axis2.x, axis2.y, axis2.z};
        dJointSetHinge2Axes(j, a1, a2);
    }
        // The second body is the wheel. ODE's finite rotation mode integrates a fast spin more
        // exactly, but needs the spin axis, which RefreshWheelAxes supplies before the steps.
        if (otherBody)
            dBodySetFiniteRotationMode(otherBody, 1);
        break;
    case kJointSlider: dJointSetSliderAxis(j, anchor.x, anchor.y, anchor.z); break;
    case kJointUniversal:
        dJointSetUniversalAnchor(j, anchor.x, anchor.y, anchor.z);
        SetUniversalAxes(j, axis1, axis2);
        break;
    default: break;
    }
    joint.pODEJoint = j;
    // UpdateBeforeODE compares this with the other object's current body to notice that it was
    // destroyed or rebuilt.
    joint.pBuiltOtherBody = otherBody;
    joint.bWarned = 0;
    return true;
}

bool DYNController::CreateODEJoints(dxWorld* world, const DYNObjectResolver* resolver)
{
    if (!(m_iChanges & kChangeCreateJoints))
        return false;
    m_iChanges &= ~(u32)kChangeCreateJoints;
    if (!m_pBody || !world)
        return false;
    // ODE stores anchors and axes relative to the bodies, while BuildJoint derives them from the
    // object's transform. Both bodies must therefore stand where their objects are before the
    // joint is set up; the other one is moved below.
    UpdateODETransform();
    bool created = false;
    for (u32 i = 0; i < m_aJoints.GetCount();)
    {
        Joint& joint = m_aJoints.GetValueAt(i);
        if (joint.pODEJoint)
        {
            ++i;
            continue;
        }
        dBodyID otherBody = nullptr;
        if (joint.iOtherID)
        {
            bool exists = false;
            // exists tells a missing object from one without a controller. With no resolver it
            // stays false, so a joint to another object is removed, while a joint to the world,
            // with iOtherID 0, does not ask.
            DYNController* other = resolver ? resolver->Resolve(joint.iOtherID, exists) : nullptr;
            if (!exists || (!other && joint.bOtherHadController))
            {
                // The other object left the scene or lost its body for good.
                RemoveJoint(m_aJoints.GetKeyAt(i));
                // The index stays, because the removal has moved the next joint into this place.
                continue;
            }
            if (!other || !other->m_pBody)
            {
                ++i;
                continue;
            }
            other->UpdateODETransform();
            otherBody = other->m_pBody;
        }
        // BuildJoint stands on the left of the ||: the other way round, it would no longer be
        // called once one joint had been created.
        created = BuildJoint(world, joint, otherBody) || created;
        ++i;
    }
    return created;
}

void DYNController::PushJointParameters(Joint& joint)
{
    dJointID j = joint.pODEJoint;
    // Stops, ERP and CFM are clamped when stored and never NaN; only the
    // hinge-2 motor keeps its values unclamped.
    const f32* v = joint.afValues;
    // Hinge, hinge-2 and universal joints have parameters to send; ball and slider joints reach
    // the default and send nothing.
    switch (joint.iType)
    {
    case kJointHinge:
        dJointSetHingeParam(j, dParamLoStop, v[kHingeLow]);
        dJointSetHingeParam(j, dParamHiStop, v[kHingeHigh]);
        dJointSetHingeParam(j, dParamLoStop, v[kHingeLow]);
        dJointSetHingeParam(j, dParamStopERP, v[kHingeERP]);
        dJointSetHingeParam(j, dParamStopCFM, v[kHingeCFM]);
        break;
    case kJointHinge2:
    {
        dJointSetHinge2Param(j, dParamLoStop, v[kHinge2Low]);
        dJointSetHinge2Param(j, dParamHiStop, v[kHinge2High]);
        dJointSetHinge2Param(j, dParamLoStop, v[kHinge2Low]);
        dJointSetHinge2Param(j, dParamStopERP, v[kHinge2ERP]);
        dJointSetHinge2Param(j, dParamStopCFM, v[kHinge2CFM]);
        dJointSetHinge2Param(j, dParamSuspensionERP, v[kHinge2SuspensionERP]);
        dJointSetHinge2Param(j, dParamSuspensionCFM, v[kHinge2SuspensionCFM]);
        // A motor with power and a NaN target speed, or with infinite speed
        // and power, makes ODE's step abort (a body rotation it cannot
        // normalise): that pair alone is left out.
        const f32 speed = v[kHinge2MotorSpeed], power = v[kHinge2MotorPower];
        if (power > 0.0f && (std::isnan(speed) || (std::isinf(speed) && std::isinf(power))))
            WarnOnce(kWarnJointParameters, "the joint motor's speed and power are not usable; the motor is not applied");
        else
        {
            // Vel2 is the target speed about the second axis, the wheel's axle, and FMax2 the
            // largest torque the motor may use to reach it. With a power of 0 the motor does
            // nothing.
            dJointSetHinge2Param(j, dParamVel2, speed);
            dJointSetHinge2Param(j, dParamFMax2, power);
        }
        break;
    }
    case kJointUniversal:
        dJointSetUniversalParam(j, dParamLoStop, v[kUniversal1Low]);
        dJointSetUniversalParam(j, dParamHiStop, v[kUniversal1High]);
        dJointSetUniversalParam(j, dParamLoStop, v[kUniversal1Low]);
        dJointSetUniversalParam(j, dParamStopERP, v[kUniversal1ERP]);
        dJointSetUniversalParam(j, dParamStopCFM, v[kUniversal1CFM]);
        // The names ending in 2 address the second axis, which has its own stops, ERP and CFM.
        dJointSetUniversalParam(j, dParamLoStop2, v[kUniversal2Low]);
        dJointSetUniversalParam(j, dParamHiStop2, v[kUniversal2High]);
        dJointSetUniversalParam(j, dParamLoStop2, v[kUniversal2Low]);
        dJointSetUniversalParam(j, dParamStopERP2, v[kUniversal2ERP]);
        dJointSetUniversalParam(j, dParamStopCFM2, v[kUniversal2CFM]);
        break;
    default: break;
    }
}

void DYNController::RefreshWheelAxes()
{
    for (u32 i = 0; i < m_aJoints.GetCount(); ++i)
    {
        Joint& joint = m_aJoints.GetValueAt(i);
        if (joint.iType != kJointHinge2 || !joint.pODEJoint || !joint.pBuiltOtherBody)
            continue;
        // The axle turns with the vehicle and its steering, so the axis given at the build goes
        // stale. ODE returns the current one in global space, the form dBodySetFiniteRotationAxis
        // expects.
        dVector3 axis;
        dJointGetHinge2Axis2(joint.pODEJoint, axis);
        dBodySetFiniteRotationAxis(joint.pBuiltOtherBody, axis[0], axis[1], axis[2]);
    }
}

// ---- Frame protocol ---------------------------------------------------------------------

bool DYNController::ApplyMass(bool creating)
{
    // kKinematicMass is a marker compared exactly, not a weight. Such a body is computed with a
    // mass of 1, since ODE needs a positive one, and is made kinematic at the end.
    const bool kinematic = m_fMass == kKinematicMass;
    // m can still be NaN. The negated comparison below refuses it together with 0, which a plain m
    // <= 0 would not.
    const f32 m = kinematic ? 1.0f : m_fMass;
    // ODE checks every mass it scales or sets up, and complains of one of 0.
    if (!(m > 0.0f) || !std::isfinite(m))
    {
        WarnOnce(kWarnMass, "the mass is not a valid mass; the last valid mass stays");
        return false;
    }
    dMass mass;
    // A new body gets its inertia from the shape. Later changes scale the last valid mass instead,
    // because the shape is unchanged: going from 75 to 150 doubles the inertia too.
    if (creating)
    {
        if (!DYNSafe::IsFinite(m_vBodySize))
        {
            WarnOnce(kWarnMass, "the body size is not finite; the mass is not applied");
            return false;
        }
        dMassSetZero(&mass);
        const Vector3& s = m_vBodySize;
        // ODE refuses a zero radius or edge when it sets up a mass. Such a shape matches no case
        // below, its mass stays 0, and the validity test further down rejects it. A capsule needs
        // only its radius above 0; its length may be 0.
        const bool solid = m_iBodyType == kBodyComposite || (m_iBodyType == kBodyBox ? s.x > 0 && s.y > 0 && s.z > 0
                                                                                      : s.x > 0);
        switch (solid ? m_iBodyType : (u8)kBodyNone)
        {
        // The Total functions take the mass itself, not a density as in PartMass.
        case kBodySphere: dMassSetSphereTotal(&mass, m, m_vBodySize.x); break;
        case kBodyBox: dMassSetBoxTotal(&mass, m, m_vBodySize.x, m_vBodySize.y, m_vBodySize.z); break;
        case kBodyCapsule:
            dMassSetCapsuleTotal(&mass, m, CapsuleDirection(m_vBodySize.z), m_vBodySize.x, m_vBodySize.y);
            break;
        case kBodyComposite:
            for (u32 i = 0; i < m_aGeoms.GetCount(); ++i)
            {
                const Geom& g = m_aGeoms[i];
                if (!DYNSafe::IsFinite(g.vSize) || !DYNSafe::IsFinite(g.vOffset))
                    continue;
                dMass part;
                PartMass(part, g.iType, g.vSize);
                // A part without mass would make the sum's centre undefined.
                if (!(part.mass > 0.0))
                    continue;
                // The part is moved to its offset before it is added, so that dMassAdd weighs the
                // centres and inertias of the parts in a common frame.
                dMassTranslate(&part, g.vOffset.x, g.vOffset.y, g.vOffset.z);
                dMassAdd(&mass, &part);
            }
            if (mass.mass > 0.0)
            {
                // ODE accepts a body's mass only when it is centred on the body's origin, so the
                // sum is shifted back there. Only then is it scaled: parts of volume 1 and 3 with
                // m = 8 are scaled by 2.
                dMassTranslate(&mass, -mass.c[0], -mass.c[1], -mass.c[2]);
                dMassAdjust(&mass, m);
            }
            break;
        default: break;
        }
    }
    else
    {
        if (!m_pMass || !(m_pMass->mass > 0.0))
            return false;
        // A kinematic body keeps the stored mass unscaled, so a later ordinary mass still has a
        // valid one to scale.
        mass = *m_pMass;
        if (!kinematic)
            dMassAdjust(&mass, m);
    }
    bool valid = std::isfinite(m) && mass.mass > 0.0 && std::isfinite(mass.mass);
    for (u32 i = 0; valid && i < 12; ++i)
        valid = std::isfinite(mass.I[i]);
    for (u32 i = 0; valid && i < 3; ++i)
        valid = std::isfinite(mass.c[i]);
    if (!valid || !dMassCheck(&mass))
    {
        WarnOnce(kWarnMass, "the mass is not a valid mass; the last valid mass stays");
        // Being kinematic does not depend on the mass, so it takes effect even when the mass is
        // refused.
        if (kinematic && m_pBody)
            dBodySetKinematic(m_pBody);
        return false;
    }
    if (m_pMass)
        *m_pMass = mass;
    if (m_pBody)
    {
        // The order matters: the body is made dynamic before it gets the new mass, and kinematic
        // only after it, because dBodySetMass gives it a working inverse mass again, which would
        // let forces move it.
        if (dBodyIsKinematic(m_pBody) && !kinematic)
            dBodySetDynamic(m_pBody);
        dBodySetMass(m_pBody, &mass);
        if (kinematic)
            dBodySetKinematic(m_pBody);
    }
    return true;
}

bool DYNController::CreateODEBody(dxWorld* world, dxSpace* space)
{
    if (!(m_iChanges & kChangeCreateBody))
        return false;
    // The request is spent even if no body results. An existing body is left alone, which is why
    // the shape setters destroy the old one first.
    m_iChanges &= ~(u32)kChangeCreateBody;
    if (m_pBody || m_iBodyType == kBodyNone || !world)
        return false;
    m_pBody = dBodyCreate(world);
    if (!m_pBody)
        return false;
    dBodySetPosition(m_pBody, 0, 0, 0);
    dBodySetForce(m_pBody, 0, 0, 0);
    dBodySetTorque(m_pBody, 0, 0, 0);
    dBodySetLinearVel(m_pBody, 0, 0, 0);
    dBodySetAngularVel(m_pBody, 0, 0, 0);
    // Holds until UpdateBeforeODE applies the stored limit or, with rotations off, 0.
    dBodySetMaxAngularSpeed(m_pBody, 999.0);
    // Lets code that holds just the ODE body find this controller again.
    dBodySetData(m_pBody, this);
    // If the mass is refused, the body keeps the mass of 1 that ODE gives a new body.
    ApplyMass(true);

    if (m_iBodyType == kBodyComposite)
    {
        for (u32 i = 0; i < m_aGeoms.GetCount(); ++i)
        {
            const Geom& g = m_aGeoms[i];
            if (!DYNSafe::IsFinite(g.vOffset))
                continue;
            dGeomID geom = CreateGeom(space, g.iType, g.vSize);
            if (!geom)
            {
                WarnOnce(kWarnGeomSize, "a geometry kind or size is not usable; that geometry is not made");
                continue;
            }
            // The geom has to belong to the body before it can take an offset, so this precedes
            // both the turn and the offset position.
            dGeomSetBody(geom, m_pBody);
            if (g.iType == kBodyCapsule)
                TurnCapsule(geom, g.vSize.z);
            dGeomSetOffsetPosition(geom, g.vOffset.x, g.vOffset.y, g.vOffset.z);
        }
    }
    else if (dGeomID geom = CreateGeom(space, m_iBodyType, m_vBodySize))
    {
        dGeomSetBody(geom, m_pBody);
        if (m_iBodyType == kBodyCapsule)
            TurnCapsule(geom, m_vBodySize.z);
    }
    else
        WarnOnce(kWarnGeomSize, "the body size is not usable; the body has no geometry");

    // The new body starts at ODE's origin, and the transform update below
    // moves a body only when its object moved away from the placement last
    // applied: a body re-created where the last one stood (a shape change,
    // Reinit, an object at the origin) would stay at the origin, without its
    // offset or rotation. Forgetting the last placement places it once.
    m_vAppliedPosition = Vector3(HUGE_VALF, HUGE_VALF, HUGE_VALF);
    // Both values differ from any real placement: a finite position minus infinity fails the 1e-6
    // test in UpdateODETransform, and four zeros equal no unit quaternion.
    m_qAppliedRotation = Quaternion(0, 0, 0, 0);
    UpdateODETransform();
    return true;
}

Vector3 DYNController::UsableBodyOffset()
{
    // The offset is kept as given, but a non-finite one would place the
    // body, and then the object read back from it, at NaN: the last finite
    // offset stays in use.
    if (DYNSafe::IsFinite(m_vBodyOffset))
        m_vAppliedBodyOffset = m_vBodyOffset;
    else
        WarnOnce(kWarnOffset, "the body offset is not finite; it is not applied");
    // Starts as zero, so until a finite offset has been given the body stands on the object
    // itself.
    return m_vAppliedBodyOffset;
}

void DYNController::UpdateODETransform()
{
    if (!m_pBody)
        return;
    const Vector3 position = m_pTransform->GetTranslation(Transform::kGlobalSpace);
    // The body is moved only when something else has moved the object. UpdateAfterODE writes a
    // blended, slightly older position to the object; pushing that back each frame would hold the
    // body behind its own simulation.
    const Vector3 d = position - m_vAppliedPosition;
    // Written as a negated test so that a NaN position counts as moved and reaches the warning
    // below.
    if (!(fabsf(d.x) <= 1e-6f && fabsf(d.y) <= 1e-6f && fabsf(d.z) <= 1e-6f))
    {
        Vector3 at = UsableBodyOffset();
        m_pTransform->LocalToGlobal(at, true, true, false, false);
        if (DYNSafe::IsFinite(at))
        {
            dBodySetPosition(m_pBody, at.x, at.y, at.z);
            // Previous and current are set together, so a placed object jumps to its new position
            // instead of gliding there in UpdateAfterODE's blend.
            m_vPreviousPosition = m_vCurrentPosition = m_vAppliedPosition = position;
        }
        else
            WarnOnce(kWarnBodyPlacement, "the object's position is not finite; the body is not moved");
    }
    const Quaternion rotation = m_pTransform->GetRotation(Transform::kGlobalSpace);
    // Compared exactly, which works because UpdateAfterODE keeps the rotation the object gives
    // back, not the one it was given.
    if (rotation != m_qAppliedRotation)
    {
        if (DYNSafe::IsUsableRotation(rotation))
        {
            dQuaternion q;
            ToODE(rotation, q);
            dBodySetQuaternion(m_pBody, q);
            m_qPreviousRotation = m_qCurrentRotation = m_qAppliedRotation = rotation;
        }
        else
            WarnOnce(kWarnBodyPlacement, "the object's rotation is not usable; the body is not turned");
    }
}

bool DYNController::UpdateBeforeODE(const DYNObjectResolver* resolver)
{
    if (!m_pBody)
        return false;
    // Works from a copy: the bits are cleared halfway through, and the joint loop may then raise a
    // new build request that has to survive until the next frame.
    const u32 c = m_iChanges;
    const bool dynamics = HasSetting(kSettingDynamics);
    const bool rotations = HasSetting(kSettingRotations);
    // A maximum angular speed of 0 is what keeps a body with rotations switched off from turning.
    const dReal maxAngular = rotations ? (dReal)m_fAngularSpeedLimit : 0.0;
    if (c & kChangeAutoIdle)
        dBodySetAutoDisableFlag(m_pBody, HasSetting(kSettingAutoIdle) ? 1 : 0);
    if (c & kChangeAutoIdleLinearThreshold)
        dBodySetAutoDisableLinearThreshold(m_pBody, m_fAutoIdleLinearThreshold);
    if (c & kChangeAutoIdleAngularThreshold)
        dBodySetAutoDisableAngularThreshold(m_pBody, m_fAutoIdleAngularThreshold);
    if (c & kChangeAutoIdleTime)
        dBodySetAutoDisableTime(m_pBody, m_fAutoIdleTime);
    if (c & (kChangeAngularSpeedLimit | kChangeRotations))
    {
        if (std::isnan(m_fAngularSpeedLimit))
            WarnOnce(kWarnSettings, "the angular speed limit is not a number; it is not applied");
        else
            dBodySetMaxAngularSpeed(m_pBody, maxAngular);
    }
    if (c & kChangeDynamics)
        dynamics ? dBodyEnable(m_pBody) : dBodyDisable(m_pBody);
    // Comes after the dynamics bit on purpose and has the last word when both are raised: with
    // dynamics and idle both on, the body is first enabled and then put to sleep.
    if (c & kChangeIdle)
        (!dynamics || HasSetting(kSettingIdle)) ? dBodyDisable(m_pBody) : dBodyEnable(m_pBody);
    if (c & kChangeCollisions)
        for (dGeomID g = dBodyGetFirstGeom(m_pBody); g; g = dBodyGetNextGeom(g))
            HasSetting(kSettingCollisions) ? dGeomEnable(g) : dGeomDisable(g);
    if (c & kChangeGravity)
        dBodySetGravityMode(m_pBody, HasSetting(kSettingGravity) ? 1 : 0);
    if (c & kChangeRotations)
        dBodySetGyroscopicMode(m_pBody, rotations ? 1 : 0);
    UpdateODETransform();
    if (c & kChangeLinearVelocity)
    {
        if (!DYNSafe::IsFinite(m_vLinearVelocity))
            WarnOnce(kWarnVelocity, "the linear velocity is not finite; it is not applied");
        else
        {
            // ODE does not wake a sleeping body when its velocity is set, so a real velocity wakes
            // it here. A zero velocity lets it sleep, and with dynamics off it stays disabled.
            if (dynamics && m_vLinearVelocity != Vector3(0, 0, 0))
                dBodyEnable(m_pBody);
            dBodySetLinearVel(m_pBody, m_vLinearVelocity.x, m_vLinearVelocity.y, m_vLinearVelocity.z);
        }
    }
    if (c & kChangeAngularVelocity)
    {
        if (!DYNSafe::IsFinite(m_vAngularVelocity))
            WarnOnce(kWarnVelocity, "the angular velocity is not finite; it is not applied");
        else
        {
            if (dynamics && m_vAngularVelocity != Vector3(0, 0, 0))
                dBodyEnable(m_pBody);
            dBodySetAngularVel(m_pBody, m_vAngularVelocity.x, m_vAngularVelocity.y, m_vAngularVelocity.z);
        }
    }
    if (c & kChangeMass)
        ApplyMass(false);
    // Bits read at collision time or after every step stay meaningful
    // through the stored values; every bit but the build requests is spent.
    m_iChanges &= (u32)(kChangeCreateBody | kChangeCreateJoints);

    for (u32 i = 0; i < m_aJoints.GetCount();)
    {
        Joint& joint = m_aJoints.GetValueAt(i);
        if (!joint.pODEJoint)
        {
            ++i;
            continue;
        }
        dxBody* otherBody = nullptr;
        if (joint.iOtherID)
        {
            bool exists = false;
            DYNController* other = resolver ? resolver->Resolve(joint.iOtherID, exists) : nullptr;
            if (!exists || (!other && joint.bOtherHadController))
            {
                // The index is not advanced, since the next joint has moved into this slot.
                RemoveJoint(m_aJoints.GetKeyAt(i));
                continue;
            }
            otherBody = other ? other->m_pBody : nullptr;
            // Asked of ODE, not of the address kept at the build: a body
            // rebuilt in the same frame may get the destroyed one's memory.
            if (otherBody != joint.pBuiltOtherBody || dJointGetBody(joint.pODEJoint, 1) != otherBody)
            {
                // The other body was destroyed (and maybe rebuilt): ODE left
                // this joint linking nothing; build it again next frame.
                dJointDestroy(joint.pODEJoint);
                joint.pODEJoint = nullptr;
                joint.pBuiltOtherBody = nullptr;
                joint.bParametersChanged = 1;
                m_iChanges |= kChangeCreateJoints;
                ++i;
                continue;
            }
        }
        if (joint.bParametersChanged && (!joint.iOtherID || otherBody))
        {
            // AddJoint sets the flag, so a freshly built joint gets its parameters on its first
            // pass here, once both of its ends exist.
            PushJointParameters(joint);
            joint.bParametersChanged = 0;
        }
        ++i;
    }
    // Comes after the joint loop, which has by then dropped the joints whose other body was
    // replaced, so the remembered wheel bodies are current.
    RefreshWheelAxes();
    return true;
}

bool DYNController::IsWithinWorldRange(dxGeom* geom)
{
    dReal box[6];
    dGeomGetAABB(geom, box);
    // The six values are the lower and upper bound on each axis. The negated comparison also
    // treats a NaN bound as out of range.
    for (dReal b : box)
        if (!(std::fabs(b) <= kWorldRange))
            return false;
    return true;
}

namespace {

// Whether every geometry of the body lies within the world's range.
bool GeomsWithinRange(dxBody* body)
{
    // A body without geometry counts as within range.
    for (dGeomID g = dBodyGetFirstGeom(body); g; g = dBodyGetNextGeom(g))
        if (!DYNController::IsWithinWorldRange(g))
            return false;
    return true;
}

} // namespace

void DYNController::KeepInWorldRange()
{
    if (!m_pBody)
        return;
    if (GeomsWithinRange(m_pBody))
    {
        // Remembers the last good place before each step and after it, so a body that leaves the
        // range goes back by one step at most.
        m_vLastInRange = ReadVector(dBodyGetPosition(m_pBody));
        m_bHasLastInRange = true;
        // Undoes the switching off below, but not when collisions are turned off by setting, which
        // must hold.
        if (m_bGeomsLeftOut && HasSetting(kSettingCollisions))
            for (dGeomID g = dBodyGetFirstGeom(m_pBody); g; g = dBodyGetNextGeom(g))
                dGeomEnable(g);
        m_bGeomsLeftOut = false;
        return;
    }
    WarnOnce(kWarnRange, "the body is past the world's range; it is held");
    Vector3 back = m_vLastInRange;
    // A body that has never been in range has no place to return to. Its position is clamped per
    // axis instead: a component of twice kWorldRange becomes kWorldRange, and NaN becomes 0.
    if (!m_bHasLastInRange)
    {
        back = ReadVector(dBodyGetPosition(m_pBody));
        for (u32 i = 0; i < 3; ++i)
            back[i] = std::isnan(back[i]) ? 0.0f : std::fmax(-kWorldRange, std::fmin(kWorldRange, back[i]));
    }
    dBodySetPosition(m_pBody, back.x, back.y, back.z);
    // Without this the body would leave the range again on the next step. The cached velocities
    // are cleared too, so the controller does not report a motion that was stopped.
    dBodySetLinearVel(m_pBody, 0, 0, 0);
    dBodySetAngularVel(m_pBody, 0, 0, 0);
    dBodySetForce(m_pBody, 0, 0, 0);
    dBodySetTorque(m_pBody, 0, 0, 0);
    dBodyDisable(m_pBody);
    m_vLinearVelocity = Vector3(0, 0, 0);
    m_vAngularVelocity = Vector3(0, 0, 0);
    // The geometry can still reach out of range from the held position, for example when it is
    // very large. It is then kept out of collisions, and the flag lets a later call switch it on
    // again.
    if (!GeomsWithinRange(m_pBody))
    {
        for (dGeomID g = dBodyGetFirstGeom(m_pBody); g; g = dBodyGetNextGeom(g))
            dGeomDisable(g);
        m_bGeomsLeftOut = true;
    }
}

void DYNController::StepBeforeODE(f32 step)
{
    KeepInWorldRange();
    if (m_pBody)
    {
        if (HasSetting(kSettingDynamics))
        {
            // Spreads an impulse over the step as a force: an impulse of 2 with a step of 0.02
            // acts as a force of 100 and changes the momentum by 2. The step must be above 0.
            const Vector3 force = m_vForce + m_vLinearImpulse / step;
            const Vector3 torque = m_vTorque + m_vAngularImpulse / step;
            // Tiny forces are skipped so that they do not wake a sleeping body on every step.
            if (force.Length() >= 1e-6f || torque.Length() >= 1e-6f)
            {
                if (DYNSafe::IsFinite(force) && DYNSafe::IsFinite(torque))
                {
                    if (!dBodyIsEnabled(m_pBody))
                        dBodyEnable(m_pBody);
                    // Sets rather than adds, so this replaces whatever force and torque the body
                    // has accumulated.
                    dBodySetForce(m_pBody, force.x, force.y, force.z);
                    dBodySetTorque(m_pBody, torque.x, torque.y, torque.z);
                }
                else
                    WarnOnce(kWarnForce, "a force or impulse is not finite; it is not applied");
            }
            RefreshWheelAxes();
        }
        else
        {
            // With dynamics off the body is held still, whatever contacts or joints have done to
            // it.
            dBodySetForce(m_pBody, 0, 0, 0);
            dBodySetTorque(m_pBody, 0, 0, 0);
            dBodySetLinearVel(m_pBody, 0, 0, 0);
            dBodySetAngularVel(m_pBody, 0, 0, 0);
        }
    }
    // An impulse acts in one step only. Forces and torques stay until UpdateAfterODE, so they act
    // in each step taken before it.
    m_vLinearImpulse = Vector3(0, 0, 0);
    m_vAngularImpulse = Vector3(0, 0, 0);
    m_fTimeSinceLastCollision += step;
    m_aContacts.RemoveAll(false);
}

void DYNController::StepAfterODE(f32 step)
{
    KeepInWorldRange();
    if (m_pBody)
    {
        // Mirrors ODE's own falling asleep and waking into the setting. No change bit is raised,
        // so UpdateBeforeODE does not send the state back to ODE.
        if (dBodyIsEnabled(m_pBody))
            m_iSettings &= (u16)~kSettingIdle;
        else
            m_iSettings |= kSettingIdle;
    }
    // A resting body reports no velocity, and the return skips the damping, the limits and the new
    // transform.
    if (!m_pBody || !HasSetting(kSettingDynamics) || !dBodyIsEnabled(m_pBody))
    {
        m_vLinearVelocity = Vector3(0, 0, 0);
        m_vAngularVelocity = Vector3(0, 0, 0);
        return;
    }
    m_vLinearVelocity = ReadVector(dBodyGetLinearVel(m_pBody));
    if (HasSetting(kSettingRotations))
        m_vAngularVelocity = ReadVector(dBodyGetAngularVel(m_pBody));

    const Vector3& ld = m_vLinearDamping;
    if (ld.x > 1e-6f || ld.y > 1e-6f || ld.z > 1e-6f)
    {
        // With a step of 0.02, a damping of 5 keeps 0.9 of the velocity. A damping of 60 would
        // give -0.2, which is clamped to 0, so the body stops rather than turning back.
        for (u32 i = 0; i < 3; ++i)
            m_vLinearVelocity[i] *= ClampUnit(1.0f - step * ld[i]);
        dBodySetLinearVel(m_pBody, m_vLinearVelocity.x, m_vLinearVelocity.y, m_vLinearVelocity.z);
    }
    const Vector3& ad = m_vAngularDamping;
    if (ad.x > 1e-6f || ad.y > 1e-6f || ad.z > 1e-6f)
    {
        for (u32 i = 0; i < 3; ++i)
            m_vAngularVelocity[i] *= ClampUnit(1.0f - step * ad[i]);
        dBodySetAngularVel(m_pBody, m_vAngularVelocity.x, m_vAngularVelocity.y, m_vAngularVelocity.z);
    }
    if (m_fLinearSpeedLimit < kNoLinearSpeedLimit)
    {
        const f32 speed = m_vLinearVelocity.Length();
        if (speed > m_fLinearSpeedLimit)
        {
            // Keeps the direction and shortens the length: a speed of 10 with a limit of 4 is
            // scaled by 0.4.
            m_vLinearVelocity *= m_fLinearSpeedLimit * Math::InvIfNotNull(speed);
            // A stored limit below 0 (a file's) can scale past a float.
            if (DYNSafe::IsFinite(m_vLinearVelocity))
                dBodySetLinearVel(m_pBody, m_vLinearVelocity.x, m_vLinearVelocity.y, m_vLinearVelocity.z);
            else
                WarnOnce(kWarnVelocity, "the linear speed limit gives a velocity that is not finite; it is not applied");
        }
    }
    if (HasSetting(kSettingGuardBox))
    {
        // The box holds the body's position, not its geometry, so a shape can reach past it by its
        // own extent.
        Vector3 p = ReadVector(dBodyGetPosition(m_pBody));
        bool outside[3] = {false, false, false};
        for (u32 i = 0; i < 3; ++i)
        {
            if (p[i] < m_vGuardBoxMin[i])
                p[i] = m_vGuardBoxMin[i], outside[i] = true;
            if (p[i] > m_vGuardBoxMax[i])
                p[i] = m_vGuardBoxMax[i], outside[i] = true;
        }
        if ((outside[0] || outside[1] || outside[2]) && DYNSafe::IsFinite(p))
        {
            dBodySetPosition(m_pBody, p.x, p.y, p.z);
            // Only the axes that hit the box lose their speed, so the body slides along the wall.
            // With a maximum of 10, an x of 12 becomes 10 and the x velocity 0, while y and z go
            // on.
            for (u32 i = 0; i < 3; ++i)
                if (outside[i])
                    m_vLinearVelocity[i] = 0.0f;
            dBodySetLinearVel(m_pBody, m_vLinearVelocity.x, m_vLinearVelocity.y, m_vLinearVelocity.z);
        }
    }
    // Comes last, so the new transform contains the guard box's correction.
    ComputeNextStepTransform();
}

void DYNController::ComputeNextStepTransform()
{
    // The last two steps are kept because UpdateAfterODE blends between them.
    m_vPreviousPosition = m_vCurrentPosition;
    m_qPreviousRotation = m_qCurrentRotation;
    m_qCurrentRotation = HasSetting(kSettingRotations) ? FromODE(dBodyGetQuaternion(m_pBody))
                                                        : m_pTransform->GetRotation(Transform::kGlobalSpace);
    // Negating w matches ToODE's sign change, so the offset is turned the way the body is. Taking
    // it off reverses the placement in UpdateODETransform: unrotated, with an offset of (0, 1, 0)
    // and the body at (3, 5, 0), the object is at (3, 4, 0).
    const Vector3 offset = Quaternion(m_qCurrentRotation.x, m_qCurrentRotation.y, m_qCurrentRotation.z,
                                      -m_qCurrentRotation.w)
                               .TransformVector(UsableBodyOffset());
    m_vCurrentPosition = ReadVector(dBodyGetPosition(m_pBody)) - offset;
}

void DYNController::UpdateAfterODE(f32 fraction)
{
    // fraction is the place between the last two steps, 0 for the previous and 1 for the current
    // one: with x going from 2 to 3, a fraction of 0.25 shows 2.25. This smooths motion when
    // frames and steps do not coincide.
    if (m_pBody && HasSetting(kSettingDynamics) && dBodyIsEnabled(m_pBody))
    {
        if (HasSetting(kSettingRotations))
        {
            Quaternion q = Quaternion::Slerp(m_qPreviousRotation, m_qCurrentRotation, fraction);
            if (DYNSafe::IsUsableRotation(q))
            {
                m_pTransform->SetRotation(q, Transform::kGlobalSpace);
                // Read back because the object may return slightly different numbers than it was
                // given, and UpdateODETransform compares rotations exactly.
                m_qAppliedRotation = m_pTransform->GetRotation(Transform::kGlobalSpace);
            }
        }
        else
            m_qAppliedRotation = m_pTransform->GetRotation(Transform::kGlobalSpace);
        const Vector3 p = m_vPreviousPosition + (m_vCurrentPosition - m_vPreviousPosition) * fraction;
        m_pTransform->SetTranslation(p, Transform::kGlobalSpace);
        // What the object reads back, so that the next frame sees no move
        // of its own and does not place the body again.
        m_vAppliedPosition = m_pTransform->GetTranslation(Transform::kGlobalSpace);
    }
    else
    {
        // The object is at rest, so the step state is pulled to where it stands. When the body
        // moves again, the blend starts from there and not from an old position.
        m_vCurrentPosition = m_vAppliedPosition;
        m_qCurrentRotation = m_qAppliedRotation;
    }
    // Cleared here and not in StepBeforeODE, so a force set once lasts through the steps of one
    // frame.
    m_vForce = Vector3(0, 0, 0);
    m_vTorque = Vector3(0, 0, 0);
}

// ---- Life cycle ------------------------------------------------------------------------------

bool DYNController::Reinit()
{
    CallTrace::Record("DYNController::Reinit");
    m_vForce = m_vTorque = m_vLinearImpulse = m_vAngularImpulse = Vector3(0, 0, 0);
    m_vLinearVelocity = m_vAngularVelocity = Vector3(0, 0, 0);
    m_vPreviousPosition = m_vCurrentPosition = m_vAppliedPosition = Vector3(0, 0, 0);
    m_qPreviousRotation = m_qCurrentRotation = m_qAppliedRotation = Quaternion();
    // Keeps the joint records and composite parts, since the rebuild that kChangeAll requests
    // below has to start from them.
    DestroyBody(false, false);
    m_iChanges = kChangeAll;
    return true;
}

bool DYNController::Copy(const DYNController& other)
{
    // Copying onto itself would otherwise clear the composite parts before they are read.
    if (&other == this)
        return true;
    // Joints are not copied, and this controller keeps its own: only the
    // body goes (its joints are built again with the new one). A body kept
    // would keep the old shape and mass, since a body is made only where
    // there is none.
    DestroyBody(false, true);
    // Only the description is copied. Motion, pending forces and impulses, and the placement
    // belong to this object and stay its own.
    m_iBodyType = other.m_iBodyType;
    m_vBodySize = other.m_vBodySize;
    m_vBodyOffset = other.m_vBodyOffset;
    m_vCenterOfGravityOffset = other.m_vCenterOfGravityOffset;
    m_iSettings = other.m_iSettings;
    m_fMass = other.m_fMass;
    m_fFriction = other.m_fFriction;
    m_fSoftness = other.m_fSoftness;
    m_fBounce = other.m_fBounce;
    m_fBounceThreshold = other.m_fBounceThreshold;
    m_vLinearDamping = other.m_vLinearDamping;
    m_vAngularDamping = other.m_vAngularDamping;
    m_fLinearSpeedLimit = other.m_fLinearSpeedLimit;
    m_fAngularSpeedLimit = other.m_fAngularSpeedLimit;
    m_fAutoIdleLinearThreshold = other.m_fAutoIdleLinearThreshold;
    m_fAutoIdleAngularThreshold = other.m_fAutoIdleAngularThreshold;
    m_fAutoIdleTime = other.m_fAutoIdleTime;
    m_vGuardBoxMin = other.m_vGuardBoxMin;
    m_vGuardBoxMax = other.m_vGuardBoxMax;
    m_aGeoms.Copy(other.m_aGeoms);
    // Requests a new body and joints, and marks every setting for the next UpdateBeforeODE.
    m_iChanges = kChangeAll;
    return true;
}

bool DYNController::Save(File& file) const
{
    if (!file.BeginWriteSection())
        return false;
    // The fields carry no tags, so their order and types must match Load exactly.
    file << m_iBodyType << m_vBodySize;
    if (m_iBodyType == kBodyComposite)
    {
        // The count is stored in 16 bits: beyond 65535 parts the first 65535 are written, which
        // keeps the count and the sections in agreement.
        const u32 count = m_aGeoms.GetCount() < 0xFFFF ? m_aGeoms.GetCount() : 0xFFFF;
        file << (u16)count;
        for (u32 i = 0; i < count; ++i)
        {
            const Geom& g = m_aGeoms[i];
            // A section of its own per part lets Load skip one that it cannot use and still find
            // the next.
            file.BeginWriteSection();
            file << g.iType << g.iFirstWord << g.vSize << g.vOffset;
            file.EndWriteSection();
        }
    }
    file << m_vBodyOffset << m_vCenterOfGravityOffset << m_iSettings;
    file << m_fMass << m_fFriction << m_fSoftness << m_fBounce << m_fBounceThreshold;
    file << m_vLinearDamping << m_vAngularDamping;
    file << m_fLinearSpeedLimit << m_fAutoIdleLinearThreshold << m_fAutoIdleAngularThreshold << m_fAutoIdleTime;
    file << m_vGuardBoxMin << m_vGuardBoxMax;
    return file.EndWriteSection();
}

bool DYNController::Load(File& file, u8 objectRecordVersion)
{
    // The old body, joints and parts go before anything is read, so they are gone even when the
    // section cannot be opened.
    DestroyBody(true, true);
    if (!file.BeginReadSection())
        return false;
    // Records below version 31 are stepped over: the call succeeds, the settings keep their values
    // and no build is requested.
    if (objectRecordVersion < 31)
    {
        file.EndReadSection();
        return true;
    }
    // The values are kept as stored: every call into ODE holds back one it
    // would abort on (ApplyMass, CreateGeom, UpdateODETransform,
    // UpdateBeforeODE, StepAfterODE and the contact callback).
    file >> m_iBodyType >> m_vBodySize;
    m_aGeoms.RemoveAll(true);
    if (m_iBodyType == kBodyComposite)
    {
        u16 count = 0;
        file >> count;
        // A geometry is made only from a section the data holds whole, with
        // room for its fields; any other is skipped. A count past the data
        // would otherwise make geometries of bytes the record does not hold
        // (a read past the end starts again at the data's start), and saving
        // would write every one of them back.
        const u32 geomBytes = 1 + 2 + 12 + 12;
        // Four bytes are the least a section's size header needs, so the loop ends when the data
        // does, whatever the count says.
        for (u32 i = 0; i < count && file.GetRemaining() >= 4; ++i)
        {
            if (!file.BeginReadSection())
                continue;
            const u32 size = file.GetCurrentSectionSize();
            // The fields take 1 + 2 + 12 + 12 = 27 bytes. A longer section is accepted; closing it
            // skips the bytes behind the known fields.
            if (size >= geomBytes && size <= file.GetRemaining())
            {
                Geom g;
                file >> g.iType >> g.iFirstWord >> g.vSize >> g.vOffset;
                m_aGeoms.Add(g);
            }
            file.EndReadSection();
        }
    }
    file >> m_vBodyOffset >> m_vCenterOfGravityOffset >> m_iSettings;
    file >> m_fMass >> m_fFriction >> m_fSoftness >> m_fBounce >> m_fBounceThreshold;
    file >> m_vLinearDamping >> m_vAngularDamping;
    file >> m_fLinearSpeedLimit >> m_fAutoIdleLinearThreshold >> m_fAutoIdleAngularThreshold >> m_fAutoIdleTime;
    file >> m_vGuardBoxMin >> m_vGuardBoxMax;
    file.EndReadSection();
    // Raises the build requests along with the setting bits, so the loaded values reach ODE
    // through the ordinary frame calls.
    m_iChanges = kChangeAll;
    return true;
}

} // namespace EngineCore
} // namespace Halvane
