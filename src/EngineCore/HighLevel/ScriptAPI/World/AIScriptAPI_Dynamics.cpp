// The "dynamics" package: every row works on the object's dynamics
// controller, which only the four body-creating rows make; the controller
// hands what the rows store to the physics world at its next frame. Each
// body serves the Lua form and the native form.
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Crc32.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The controller; null (the row fails) when the object has none.
DYNController* Dyn(Object* object)
{
    // The object is dereferenced without a test, so callers must pass one that is already
    // resolved. The result may be null, and each caller tests it before use.
    return object->GetDYNController();
}

// The controller, made when missing.
DYNController* DynCreated(Object* object)
{
    // An object that already has a controller keeps it, so a second body-creating row works on the
    // same controller instead of making another. Null comes back only when there was none and
    // creation failed.
    if (!object->GetDYNController() && !object->CreateDYNController())
        return nullptr;
    // Fetched after the creation step, since the controller may not have existed before it.
    DYNController* c = object->GetDYNController();
    // The ID is written on every call, also for a controller that was already there.
    if (c)
        c->SetObjectID(object->GetID());
    return c;
}

// A direction given in a space (1 parent, 2 the object's own axes, any
// other value global) turned into global axes; rotation and shear only.
Vector3 DirectionToGlobal(const Object* object, Vector3 v, u32 space)
{
    const Transform& t = object->GetTransform();
    if (space == 1)
        t.ParentToGlobal(v, false, true, false, true);
    else if (space == 2)
        t.LocalToGlobal(v, false, true, false, true);
    // The parameter is a copy that the transform edits in place, so the caller's vector keeps its
    // value. Space 0, or an unlisted one such as 7, skips both branches and comes back as given.
    return v;
}

// The inverse of DirectionToGlobal, with the same space codes and the same flags. The two must
// change together, or a velocity set in one space would read back differently in that space.
Vector3 DirectionFromGlobal(const Object* object, Vector3 v, u32 space)
{
    const Transform& t = object->GetTransform();
    if (space == 1)
        t.GlobalToParent(v, false, true, false, true);
    else if (space == 2)
        t.GlobalToLocal(v, false, true, false, true);
    return v;
}

// A joint vector given in a space (0 global, 1 parent, any other value the
// object's own) turned into the space the controller keeps joints in: never
// scaled nor sheared, since the controller turns them back into global
// space with the rotation and the object's position alone (and the
// transform cannot undo a shear).
Vector3 JointVectorToLocal(const Object* object, Vector3 v, u32 space, bool point)
{
    // Two stages: a parent-space vector first becomes global, then whatever is global becomes the
    // object's own. Space 1 therefore runs through both stages, space 0 only through the second,
    // and 2 or more through neither.
    const Transform& t = object->GetTransform();
    // A vector in the parent's space goes through the parent's whole
    // transform (its scale included) to global space first: turned into the
    // object's space directly, without the parent's scale, a point under a
    // scaled parent would reach the physics off by that scale.
    if (space == 1)
        t.ParentToGlobal(v, point, true, true, true);
    // Already in the object's own space, so nothing is converted.
    if (space > 1)
        return v;
    // A point must also lose the object's position, a direction must not. For an unrotated object
    // at (10, 0, 0), the global anchor (12, 0, 0) becomes (2, 0, 0), while the axis (0, 1, 0)
    // stays as it is.
    if (point)
        v = DYNController::JointPointFromGlobal(t, v);
    else
        t.GlobalToLocal(v, false, true, false, false);
    return v;
}

// The controller never sees a joint's name, only this number. Creating, editing and destroying a
// joint all come through here, so they reach the same joint only when given the same name.
u32 JointID(const String& name)
{
    return name.GetTextLength() ? Crc32::Compute(name.CStr()) : 0;
}

// Always returns true so that it can end a chain such as "c && Out3(...)". With a null controller
// the chain stops earlier and the three outputs are left untouched.
bool Out3(const Vector3& v, f32& x, f32& y, f32& z)
{
    x = v.x, y = v.y, z = v.z;
    return true;
}

// The result says whether the object has a controller, not whether the setting changed: switching
// on something already on still succeeds.
bool Enable(Object* object, u16 setting, bool on)
{
    DYNController* c = Dyn(object);
    if (c)
        c->EnableSetting(setting, on);
    return c != nullptr;
}

} // namespace

// ---- Bodies and composite bodies ---------------------------------------------------------

bool DynGetBodyType(ScriptCall&, Object* object, f32& type)
{
    DYNController* c = Dyn(object);
    // A controller without a body fails just like a missing controller, so scripts never receive
    // kBodyNone as a number.
    if (!c || c->GetBodyType() == DYNController::kBodyNone)
        return false;
    // The enumerator's own value goes out to scripts, so renumbering the body types would change
    // what they read.
    type = (f32)c->GetBodyType();
    return true;
}

bool DynCreateSphereBody(ScriptCall&, Object* object, f32 radius, bool& ok)
{
    DYNController* c = DynCreated(object);
    if (c)
        c->CreateSphereBody(radius);
    // The comparison runs first and its result is stored in ok and returned. Both are false only
    // when no controller could be had; they say nothing about how the body call itself went.
    return ok = c != nullptr;
}

// The three sizes are handed on as given, in x, y, z order, with no halving or range check here.
bool DynCreateBoxBody(ScriptCall&, Object* object, f32 sx, f32 sy, f32 sz, bool& ok)
{
    DYNController* c = DynCreated(object);
    if (c)
        c->CreateBoxBody(Vector3(sx, sy, sz));
    return ok = c != nullptr;
}

bool DynCreateCapsuleBody(ScriptCall&, Object* object, f32 radius, f32 length, u32 axis, bool& ok)
{
    DYNController* c = DynCreated(object);
    // The axis keeps only its low byte on the way to the controller, so 257 would arrive as 1.
    if (c)
        c->CreateCapsuleBody(radius, length, (u8)axis);
    return ok = c != nullptr;
}

// Starts a body made of several geometries. The geometry and finalize rows below only look up an
// existing controller and never make one, so without an earlier body-creating row they fail.
bool DynCreateCompositeBody(ScriptCall&, Object* object, bool& ok)
{
    DYNController* c = DynCreated(object);
    if (c)
        c->CreateCompositeBody();
    return ok = c != nullptr;
}

bool DynAddCompositeBodySphereGeometry(ScriptCall&, Object* object, f32 radius, f32 ox, f32 oy, f32 oz, bool& ok)
{
    DYNController* c = Dyn(object);
    // The comma expression separates two results: ok takes the controller's answer, while the row
    // itself succeeds whenever there is a controller. A refused geometry is thus ok = false on a
    // successful row, unlike the create rows, where both are always equal.
    return c && (ok = c->AddCompositeBodySphereGeom(Vector3(ox, oy, oz), radius), true);
}

bool DynAddCompositeBodyBoxGeometry(ScriptCall&, Object* object, f32 sx, f32 sy, f32 sz, f32 ox, f32 oy, f32 oz,
                                    bool& ok)
{
    DYNController* c = Dyn(object);
    // Scripts give the size first and the offset second, but the controller takes the offset
    // first. Both are Vector3, so swapping them would still compile and silently give a wrong box.
    return c && (ok = c->AddCompositeBodyBoxGeom(Vector3(ox, oy, oz), Vector3(sx, sy, sz)), true);
}

bool DynAddCompositeBodyCapsuleGeometry(ScriptCall&, Object* object, f32 radius, f32 length, u32 axis, f32 ox,
                                        f32 oy, f32 oz, bool& ok)
{
    DYNController* c = Dyn(object);
    // The same reordering as for the box, with the axis cut to its low byte as in
    // DynCreateCapsuleBody.
    return c && (ok = c->AddCompositeBodyCapsuleGeom(Vector3(ox, oy, oz), radius, length, (u8)axis), true);
}

bool DynFinalizeCompositeBody(ScriptCall&, Object* object, bool& ok)
{
    DYNController* c = Dyn(object);
    // As with the geometry rows, a false ok is the controller's own answer, and the row fails only
    // when there is no controller.
    return c && (ok = c->FinalizeCompositeBody(), true);
}

bool DynDestroyBody(ScriptCall&, Object* object)
{
    if (!Dyn(object))
        return false;
    // The whole controller goes, not just its body. Rows that look it up through Dyn fail
    // afterwards until a body-creating row makes a new one, and a pointer taken before this call
    // must not be used after it.
    object->DestroyDYNController();
    return true;
}

bool DynSetOffset(ScriptCall&, Object* object, f32 x, f32 y, f32 z)
{
    DYNController* c = Dyn(object);
    // The comma gives the setter call the value true, so it can stand in the && chain whatever it
    // returns. The setters below use the same pattern.
    return c && (c->SetBodyOffset(Vector3(x, y, z)), true);
}

bool DynGetOffset(ScriptCall&, Object* object, f32& x, f32& y, f32& z)
{
    DYNController* c = Dyn(object);
    return c && Out3(c->GetBodyOffset(), x, y, z);
}

bool DynGetMass(ScriptCall&, Object* object, f32& mass)
{
    DYNController* c = Dyn(object);
    return c && (mass = c->GetMass(), true);
}

// Stored, loaded and copied with the controller, but never set by scripts.
bool DynSetCenterOfGravityOffset(ScriptCall&, Object* object, f32, f32, f32)
{
    return Dyn(object) != nullptr;
}

// Reads the value the controller holds, which the setter row above leaves alone.
bool DynGetCenterOfGravityOffset(ScriptCall&, Object* object, f32& x, f32& y, f32& z)
{
    DYNController* c = Dyn(object);
    return c && Out3(c->GetCenterOfGravityOffset(), x, y, z);
}

// ---- Body parameters, forces and velocities ------------------------------------------------

#define QOV_DYN_VALUE(Name, Setter, Getter)                                                                         \
    bool DynSet##Name(ScriptCall&, Object* object, f32 v)                                                        \
    {                                                                                                             \
        DYNController* c = Dyn(object);                                                                           \
        return c && (c->Setter(v), true);                                                                         \
    }                                                                                                             \
    bool DynGet##Name(ScriptCall&, Object* object, f32& v)                                                       \
    {                                                                                                             \
        DYNController* c = Dyn(object);                                                                           \
        return c && (v = c->Getter(), true);                                                                      \
    }
// Each line defines a pair, here DynSetFriction and DynGetFriction. The names are pasted together,
// so a text search for a full function name does not find its definition.
QOV_DYN_VALUE(Friction, SetFriction, GetFriction)
QOV_DYN_VALUE(Bounce, SetBounce, GetBounce)
QOV_DYN_VALUE(BounceThreshold, SetBounceThreshold, GetBounceThreshold)
QOV_DYN_VALUE(Softness, SetSoftness, GetSoftness)
#undef QOV_DYN_VALUE

bool DynSetLinearDamping(ScriptCall&, Object* object, f32 v)
{
    DYNController* c = Dyn(object);
    // One number serves all three axes: 0.5 is stored as (0.5, 0.5, 0.5).
    return c && (c->SetLinearDamping(Vector3(v, v, v)), true);
}

// Writes the same vector as DynSetLinearDamping, so whichever of the two ran last decides all
// three axes.
bool DynSetLinearDampingEx(ScriptCall&, Object* object, f32 x, f32 y, f32 z)
{
    DYNController* c = Dyn(object);
    return c && (c->SetLinearDamping(Vector3(x, y, z)), true);
}

// Gives three numbers even when the damping was set with the single-value row, as only the vector
// is kept.
bool DynGetLinearDamping(ScriptCall&, Object* object, f32& x, f32& y, f32& z)
{
    DYNController* c = Dyn(object);
    return c && Out3(c->GetLinearDamping(), x, y, z);
}

bool DynSetAngularDamping(ScriptCall&, Object* object, f32 v)
{
    DYNController* c = Dyn(object);
    // Spread over the three axes like the linear damping, but into a vector of its own.
    return c && (c->SetAngularDamping(Vector3(v, v, v)), true);
}

bool DynSetAngularDampingEx(ScriptCall&, Object* object, f32 x, f32 y, f32 z)
{
    DYNController* c = Dyn(object);
    return c && (c->SetAngularDamping(Vector3(x, y, z)), true);
}

bool DynGetAngularDamping(ScriptCall&, Object* object, f32& x, f32& y, f32& z)
{
    DYNController* c = Dyn(object);
    return c && Out3(c->GetAngularDamping(), x, y, z);
}

// The vector is turned with the object's transform as it is at the time of the call, and the
// controller receives global axes. If the object's own x axis points along global z, (5, 0, 0) in
// space 2 arrives as (0, 0, 5). Turning the object later does not turn a vector already handed
// over.
#define QOV_DYN_PUSH(Name, Adder)                                                                                   \
    bool Dyn##Name(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space)                                   \
    {                                                                                                             \
        DYNController* c = Dyn(object);                                                                           \
        return c && (c->Adder(DirectionToGlobal(object, Vector3(x, y, z), space)), true);                         \
    }
// Forces, torques, impulses and velocities share one conversion, so the space argument means the
// same in all six rows.
QOV_DYN_PUSH(AddForce, AddForce)
QOV_DYN_PUSH(AddTorque, AddTorque)
QOV_DYN_PUSH(AddLinearImpulse, AddLinearImpulse)
QOV_DYN_PUSH(AddAngularImpulse, AddAngularImpulse)
QOV_DYN_PUSH(SetLinearVelocity, SetLinearVelocity)
QOV_DYN_PUSH(SetAngularVelocity, SetAngularVelocity)
#undef QOV_DYN_PUSH

bool DynGetAngularVelocity(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z)
{
    DYNController* c = Dyn(object);
    // The controller's velocity is in global axes, so it is converted on the way out, using the
    // object's present orientation rather than the one it had when the velocity was set.
    return c && Out3(DirectionFromGlobal(object, c->GetAngularVelocity(), space), x, y, z);
}

bool DynGetLinearVelocity(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z)
{
    DYNController* c = Dyn(object);
    return c && Out3(DirectionFromGlobal(object, c->GetLinearVelocity(), space), x, y, z);
}

bool DynGetLinearSpeed(ScriptCall&, Object* object, f32& speed)
{
    DYNController* c = Dyn(object);
    // The length of the global velocity, so no space argument is needed: (3, 0, 4) gives 5.
    return c && (speed = c->GetLinearVelocity().Length(), true);
}

// ---- Activation, idling, guard box and collisions --------------------------------------------

bool DynSetGuardBox(ScriptCall&, Object* object, f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1)
{
    DYNController* c = Dyn(object);
    // The two corners are passed on in the order given; nothing here sorts them into a smallest
    // and a largest.
    return c && (c->SetGuardBox(Vector3(x0, y0, z0), Vector3(x1, y1, z1)), true);
}

// The setting is named without its class, since the macro adds the DYNController scope. Each row
// goes through Enable and so fails without a controller.
#define QOV_DYN_SWITCH(Name, Setting)                                                                               \
    bool Dyn##Name(ScriptCall&, Object* object, bool on) { return Enable(object, DYNController::Setting, on); }
QOV_DYN_SWITCH(EnableDynamics, kSettingDynamics)
QOV_DYN_SWITCH(EnableCollisions, kSettingCollisions)
QOV_DYN_SWITCH(EnableRotations, kSettingRotations)
QOV_DYN_SWITCH(EnableGuardBox, kSettingGuardBox)
QOV_DYN_SWITCH(EnableGravity, kSettingGravity)
QOV_DYN_SWITCH(EnableAutoIdle, kSettingAutoIdle)
QOV_DYN_SWITCH(SetIdle, kSettingIdle)
#undef QOV_DYN_SWITCH

bool DynIsIdle(ScriptCall&, Object* object, bool& idle)
{
    DYNController* c = Dyn(object);
    // Reads the same setting that DynSetIdle writes.
    return c && (idle = c->HasSetting(DYNController::kSettingIdle), true);
}

// One name serves both the row and the controller's method, so renaming the method means renaming
// the row. The value passes through unconverted: unlike the joint angles below, an angular speed
// limit is not turned from degrees into radians here.
#define QOV_DYN_SETTER(Name)                                                                                        \
    bool Dyn##Name(ScriptCall&, Object* object, f32 v)                                                           \
    {                                                                                                             \
        DYNController* c = Dyn(object);                                                                           \
        return c && (c->Name(v), true);                                                                           \
    }
QOV_DYN_SETTER(SetAutoIdleLinearThreshold)
QOV_DYN_SETTER(SetAutoIdleAngularThreshold)
QOV_DYN_SETTER(SetAutoIdleTime)
QOV_DYN_SETTER(SetAngularSpeedLimit)
QOV_DYN_SETTER(SetLinearSpeedLimit)
QOV_DYN_SETTER(SetMass)
#undef QOV_DYN_SETTER

bool DynGetLastCollisionTime(ScriptCall&, Object* object, f32& t)
{
    DYNController* c = Dyn(object);
    return c && (t = c->GetTimeSinceLastCollision(), true);
}

bool DynGetLastCollisionContactCount(ScriptCall&, Object* object, f32& n)
{
    DYNController* c = Dyn(object);
    // The count bounds the index of the two rows below: with 3 contacts, the indices 0, 1 and 2
    // are accepted.
    return c && (n = (f32)c->GetContactCount(), true);
}

// An index past the contact count answers the failure results (nils).
bool DynGetLastCollisionContactPositionAt(ScriptCall&, Object* object, u32 i, f32& x, f32& y, f32& z)
{
    DYNController* c = Dyn(object);
    // The index is tested before GetContactAt is called, so the order of this chain matters. With
    // no contacts, every index fails.
    return c && i < c->GetContactCount() && Out3(c->GetContactAt(i).vPosition, x, y, z);
}

bool DynGetLastCollisionContactNormalAt(ScriptCall&, Object* object, u32 i, f32& x, f32& y, f32& z)
{
    DYNController* c = Dyn(object);
    // The same index in the position row names the same contact, as long as the controller's
    // contacts have not changed between the two calls.
    return c && i < c->GetContactCount() && Out3(c->GetContactAt(i).vNormal, x, y, z);
}

// ---- Joints ----------------------------------------------------------------------------------------

namespace {

// Decides what a joint does when the second object is missing or has no controller. Take one that
// resolves but has no controller: kOtherNeedsController drops it, kOtherAsResolved still passes
// its ID and transform, and kOtherMustHaveController refuses the joint.
enum JointOther
{
    kOtherAsResolved,
    kOtherNeedsController, // the world when it has none (ball)
    kOtherMustHaveController
};

// The shared body of the five joint rows, which differ only in the controller method passed as a
// member pointer and in the rule. It returns false only when this object has no controller; every
// other outcome is reported through ok.
bool CreateJoint(ScriptCall& call, Object* object, ScriptHandle otherHandle, const String& name, bool& ok,
                 bool (DYNController::*create)(u32, u32, const Transform*, bool), JointOther rule)
{
    DYNController* c = Dyn(object);
    if (!c)
        return false;
    Object* other = call.Resolve<Object>(otherHandle);
    // Worked out before the rules may clear the second object, and handed to the controller as
    // well, so that it can tell an object with a controller from one without.
    const bool otherHasController = other && other->GetDYNController();
    if (rule == kOtherNeedsController && !otherHasController)
        other = nullptr;
    if (rule == kOtherMustHaveController && !otherHasController)
    {
        // A refused joint is still a completed row: the script gets false as its answer, not the
        // failure results.
        ok = false;
        return true;
    }
    // No second object is passed as ID 0 with a null transform. This covers both a handle that did
    // not resolve and an object dropped by the ball rule.
    ok = (c->*create)(JointID(name), other ? other->GetID() : 0, other ? &other->GetTransform() : nullptr,
                      otherHasController);
    return true;
}

// Sets one of a joint's first two vectors, with "first" choosing which. Anchors must come with
// point = true, or the object's position would not be taken out of them. The result tells only
// that a controller exists, not that it has a joint of that name and type.
bool JointVector(Object* object, const String& name, u8 type, bool first, f32 x, f32 y, f32 z, u32 space,
                 bool point)
{
    DYNController* c = Dyn(object);
    if (c)
        c->SetJointVector(JointID(name), type, first, JointVectorToLocal(object, Vector3(x, y, z), space, point));
    return c != nullptr;
}

// The second axis has a controller method of its own. It is always a direction, so the object's
// position never enters.
bool JointAxis2(Object* object, const String& name, u8 type, f32 x, f32 y, f32 z, u32 space)
{
    DYNController* c = Dyn(object);
    if (c)
        c->SetJointAxis2(JointID(name), type, JointVectorToLocal(object, Vector3(x, y, z), space, false));
    return c != nullptr;
}

// The value constants belong to a joint type, so type and value must be chosen as a pair. The
// number must already be in the controller's units, as the macro rows below see to.
bool JointValue(Object* object, const String& name, u8 type, u8 value, f32 v)
{
    DYNController* c = Dyn(object);
    if (c)
        c->SetJointValue(JointID(name), type, value, v);
    return c != nullptr;
}

} // namespace

bool DynCreateBallJoint(ScriptCall& call, Object* object, ScriptHandle other, String name, bool& ok)
{
    // A ball joint whose second object has no controller is tied to the world instead of to that
    // object.
    return CreateJoint(call, object, other, name, ok, &DYNController::CreateBallJoint, kOtherNeedsController);
}

bool DynCreateSliderJoint(ScriptCall& call, Object* object, ScriptHandle other, String name, bool& ok)
{
    // Slider, hinge and universal joints keep a resolved second object even when it has no
    // controller.
    return CreateJoint(call, object, other, name, ok, &DYNController::CreateSliderJoint, kOtherAsResolved);
}

bool DynCreateHingeJoint(ScriptCall& call, Object* object, ScriptHandle other, String name, bool& ok)
{
    return CreateJoint(call, object, other, name, ok, &DYNController::CreateHingeJoint, kOtherAsResolved);
}

bool DynCreateHinge2Joint(ScriptCall& call, Object* object, ScriptHandle other, String name, bool& ok)
{
    // The one joint that insists on a second object with a controller; otherwise ok is false and
    // the controller is not called.
    return CreateJoint(call, object, other, name, ok, &DYNController::CreateHinge2Joint, kOtherMustHaveController);
}

bool DynCreateUniversalJoint(ScriptCall& call, Object* object, ScriptHandle other, String name, bool& ok)
{
    return CreateJoint(call, object, other, name, ok, &DYNController::CreateUniversalJoint, kOtherAsResolved);
}

bool DynDestroyJoint(ScriptCall&, Object* object, String name)
{
    DYNController* c = Dyn(object);
    // Succeeds whenever there is a controller; what RemoveJoint found is not reported.
    return c && (c->RemoveJoint(JointID(name)), true);
}

#define QOV_DYN_JOINT_VECTOR(Name, Type, First, Point)                                                              \
    bool Dyn##Name(ScriptCall&, Object* object, String name, f32 x, f32 y, f32 z, u32 space)                     \
    {                                                                                                             \
        return JointVector(object, name, DYNController::Type, First, x, y, z, space, Point);                      \
    }
// An anchor is the first vector and a point, an axis the second and a direction. The slider is the
// exception: it has no anchor row, so its axis takes the first place while still being converted
// as a direction.
QOV_DYN_JOINT_VECTOR(SetBallJointAnchor, kJointBall, true, true)
QOV_DYN_JOINT_VECTOR(SetSliderJointAxis, kJointSlider, true, false)
QOV_DYN_JOINT_VECTOR(SetHingeJointAnchor, kJointHinge, true, true)
QOV_DYN_JOINT_VECTOR(SetHingeJointAxis, kJointHinge, false, false)
QOV_DYN_JOINT_VECTOR(SetHinge2JointAnchor, kJointHinge2, true, true)
QOV_DYN_JOINT_VECTOR(SetHinge2JointAxis1, kJointHinge2, false, false)
QOV_DYN_JOINT_VECTOR(SetUniversalJointAnchor, kJointUniversal, true, true)
QOV_DYN_JOINT_VECTOR(SetUniversalJointAxis1, kJointUniversal, false, false)
#undef QOV_DYN_JOINT_VECTOR

bool DynSetHinge2JointAxis2(ScriptCall&, Object* object, String name, f32 x, f32 y, f32 z, u32 space)
{
    return JointAxis2(object, name, DYNController::kJointHinge2, x, y, z, space);
}

bool DynSetUniversalJointAxis2(ScriptCall&, Object* object, String name, f32 x, f32 y, f32 z, u32 space)
{
    return JointAxis2(object, name, DYNController::kJointUniversal, x, y, z, space);
}

// Angles (degrees to radians) and plain values.
#define QOV_DYN_JOINT_VALUE(Name, Type, Value, Factor)                                                             \
    bool Dyn##Name(ScriptCall&, Object* object, String name, f32 v)                                              \
    {                                                                                                             \
        return JointValue(object, name, DYNController::Type, DYNController::Value, v * (Factor));                 \
    }
// The factor turns angles, and the motor's speed and acceleration, from degrees into radians: a
// limit of 90 is stored as about 1.5708. ERP and CFM values use the factor 1 and are stored as
// given.
QOV_DYN_JOINT_VALUE(SetHingeJointAxisAngleLimitMin, kJointHinge, kHingeLow, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetHingeJointAxisAngleLimitMax, kJointHinge, kHingeHigh, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetHingeJointAxisAngleLimitERP, kJointHinge, kHingeERP, 1.0f)
QOV_DYN_JOINT_VALUE(SetHingeJointAxisAngleLimitCFM, kJointHinge, kHingeCFM, 1.0f)
QOV_DYN_JOINT_VALUE(SetHinge2JointAxis1AngleLimitMin, kJointHinge2, kHinge2Low, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetHinge2JointAxis1AngleLimitMax, kJointHinge2, kHinge2High, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetHinge2JointAxis1AngleLimitERP, kJointHinge2, kHinge2ERP, 1.0f)
QOV_DYN_JOINT_VALUE(SetHinge2JointAxis1AngleLimitCFM, kJointHinge2, kHinge2CFM, 1.0f)
QOV_DYN_JOINT_VALUE(SetHinge2JointAxis2MotorSpeedLimit, kJointHinge2, kHinge2MotorSpeed, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetHinge2JointAxis2MotorAcceleration, kJointHinge2, kHinge2MotorPower, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetHinge2JointAxis1SuspensionERP, kJointHinge2, kHinge2SuspensionERP, 1.0f)
QOV_DYN_JOINT_VALUE(SetHinge2JointAxis1SuspensionCFM, kJointHinge2, kHinge2SuspensionCFM, 1.0f)
QOV_DYN_JOINT_VALUE(SetUniversalJointAxis1AngleLimitMin, kJointUniversal, kUniversal1Low, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetUniversalJointAxis1AngleLimitMax, kJointUniversal, kUniversal1High, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetUniversalJointAxis1AngleLimitERP, kJointUniversal, kUniversal1ERP, 1.0f)
QOV_DYN_JOINT_VALUE(SetUniversalJointAxis1AngleLimitCFM, kJointUniversal, kUniversal1CFM, 1.0f)
QOV_DYN_JOINT_VALUE(SetUniversalJointAxis2AngleLimitMin, kJointUniversal, kUniversal2Low, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetUniversalJointAxis2AngleLimitMax, kJointUniversal, kUniversal2High, kScriptDegreesToRadians)
QOV_DYN_JOINT_VALUE(SetUniversalJointAxis2AngleLimitERP, kJointUniversal, kUniversal2ERP, 1.0f)
QOV_DYN_JOINT_VALUE(SetUniversalJointAxis2AngleLimitCFM, kJointUniversal, kUniversal2CFM, 1.0f)
#undef QOV_DYN_JOINT_VALUE

// The speed limits have no row: only these exported native forms read them
// (plug-ins reach them by name, not through the key table). Without a body
// they answer the defaults, 9999 and 999, also for a handle that does not
// resolve.
bool DynGetLinearSpeedLimit(ScriptCall& call, ScriptHandle hObject, f32& limit)
{
    // Takes the raw handle, not an Object, so that a handle that does not resolve still reaches
    // this function and can be answered with the default.
    const Object* object = call.Resolve<Object>(hObject);
    const DYNController* c = object ? object->GetDYNController() : nullptr;
    limit = c ? c->GetLinearSpeedLimit() : DYNController::kNoLinearSpeedLimit;
    return true;
}

bool DynGetAngularSpeedLimit(ScriptCall& call, ScriptHandle hObject, f32& limit)
{
    const Object* object = call.Resolve<Object>(hObject);
    const DYNController* c = object ? object->GetDYNController() : nullptr;
    // The same fallback as for the linear limit, but with the angular default, so the two
    // constants must not be exchanged.
    limit = c ? c->GetAngularSpeedLimit() : DYNController::kNoAngularSpeedLimit;
    return true;
}

// Plug-ins find this function by its name, so the name has to stay. The function it runs is a
// template argument, bound when this is compiled.
int AIScriptAPI_dynamics_getLinearSpeedLimit(int argc, const QovX::AIVariable* args, QovX::AIVariable* out)
{
    return ScriptNativeForm<&DynGetLinearSpeedLimit>(argc, args, out, "nil");
}

int AIScriptAPI_dynamics_getAngularSpeedLimit(int argc, const QovX::AIVariable* args, QovX::AIVariable* out)
{
    return ScriptNativeForm<&DynGetAngularSpeedLimit>(argc, args, out, "nil");
}

} // namespace EngineCore
} // namespace Halvane

// The package macros must be defined before the include that ends this file, since its text is
// expanded with them. The include stands outside the namespaces and after the functions above.
#define QOV_PACKAGE dynamics
#define QOV_PACKAGE_CLASS AIScriptAPI_Dynamics
#define QOV_PACKAGE_ROWS "EngineCore/HighLevel/ScriptAPI/World/DynamicsRows.inc"
#include "EngineCore/HighLevel/Scripting/ScriptPackageDefine.inc"
