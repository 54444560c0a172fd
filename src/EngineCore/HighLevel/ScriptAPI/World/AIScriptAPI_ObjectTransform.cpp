// The "object" package's transform rows: each reads or changes the object's
// Transform in the space a script names (0 global, 1 parent, anything else
// local), with angles in degrees, and converts vectors and points between
// the object's spaces. Changes take effect through the transform's stale
// flag: global matrices and bounds follow at the object's next update.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ObjectTransformBodies.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"

namespace Halvane {
namespace EngineCore {

namespace {

// The single place where a script's number becomes a space for most rows. Convert and
// ObjectRotateAround check the number themselves, because they refuse values above 2 instead of
// reading them as local.
Transform::Space Space(u32 space)
{
    return ScriptSpaceFromNumber(space);
}

// Takes the vector by const reference so that the getters can pass a temporary; its components are
// copied out before the temporary ends.
void Out(const Vector3& v, f32& x, f32& y, f32& z)
{
    x = v.x, y = v.y, z = v.z;
}

// Converts v between two spaces of t, in place; false for a space above 2.
// Points take translation, rotation, scale and shear; directions rotation
// and shear only.
bool Convert(const Transform& t, Vector3& v, u32 from, u32 to, bool point)
{
    // Both numbers must be at most 2 for the key below to be unique. Without this test, from 0 and
    // to 5 would give 5, the key of parent to local.
    if (from > 2 || to > 2)
        return false;
    // Translation and scale go together and apply to points alone; rotation and shear are passed
    // as true in every case below.
    const bool move = point, scale = point;
    // Packs the pair into one key, for instance 1 * 3 + 2 = 5 for parent to local. The keys 0, 4
    // and 8 are equal spaces and leave v as it is.
    switch (from * 3 + to)
    {
    case 0 * 3 + 1: t.GlobalToParent(v, move, true, scale, true); break;
    case 0 * 3 + 2: t.GlobalToLocal(v, move, true, scale, true); break;
    case 1 * 3 + 0: t.ParentToGlobal(v, move, true, scale, true); break;
    case 1 * 3 + 2: t.ParentToLocal(v, move, true, scale, true); break;
    case 2 * 3 + 0: t.LocalToGlobal(v, move, true, scale, true); break;
    case 2 * 3 + 1: t.LocalToParent(v, move, true, scale, true); break;
    default: break; // the same space
    }
    return true;
}

// Shared by the vector and point rows. It takes a handle rather than an object, so a handle that
// resolves to nothing still yields a result: the input, unchanged.
void TransformInput(ScriptCall& call, ScriptHandle h, f32 x, f32 y, f32 z, u32 from, u32 to, bool point, f32& rx,
                    f32& ry, f32& rz)
{
    Vector3 v(x, y, z);
    // The result of Convert can be ignored: when it refuses a space it has not touched v, so the
    // script gets its input back.
    if (const Object* object = call.Resolve<Object>(h))
        Convert(object->GetTransform(), v, from, to, point);
    rx = v.x, ry = v.y, rz = v.z;
}

} // namespace

// --- Reading ------------------------------------------------------------------------

void ObjectGetTranslation(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z)
{
    Out(object->GetTransform().GetTranslation(Space(space)), x, y, z);
}

void ObjectGetRotation(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z)
{
    // The angles are derived from the stored rotation, not remembered from the last set. Several
    // triples describe one rotation, so a script that set 370 degrees should not expect to read
    // 370 again.
    Out(ScriptRotationToEulerDegrees(object->GetTransform().GetRotation(Space(space))), x, y, z);
}

// Scale has no space argument, here or in the setters below.
void ObjectGetScale(ScriptCall&, Object* object, f32& x, f32& y, f32& z)
{
    Out(object->GetTransform().GetScale(), x, y, z);
}

void ObjectGetDirection(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z)
{
    Out(object->GetTransform().GetDirection(Space(space)), x, y, z);
}

void ObjectGetXAxis(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z)
{
    Out(object->GetTransform().GetXAxis(Space(space)), x, y, z);
}

void ObjectGetYAxis(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z)
{
    Out(object->GetTransform().GetYAxis(Space(space)), x, y, z);
}

void ObjectGetZAxis(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z)
{
    Out(object->GetTransform().GetZAxis(Space(space)), x, y, z);
}

// --- Translation --------------------------------------------------------------------

void ObjectResetTranslation(ScriptCall&, Object* object, u32 space)
{
    object->GetTransform().SetTranslation(Vector3(0, 0, 0), Space(space));
}

void ObjectMatchTranslation(ScriptCall&, Object* object, Object* other, u32 space)
{
    // Reads and writes in the same space. With 0 the two objects end up at the same place; with 1
    // each value is relative to its own parent, so objects under different parents can still be
    // apart.
    object->GetTransform().SetTranslation(other->GetTransform().GetTranslation(Space(space)), Space(space));
}

void ObjectSetTranslation(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space)
{
    object->GetTransform().SetTranslation(Vector3(x, y, z), Space(space));
}

void ObjectTranslate(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space)
{
    object->GetTransform().Translate(Vector3(x, y, z), Space(space));
}

void ObjectTranslateTo(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space, f32 factor)
{
    Transform& t = object->GetTransform();
    // Starts from the current translation, so the factor applies to what remains on each call.
    // With a linear blend, a factor of 0.5 from 0 towards 8 gives 4, then 6, then 7.
    t.InterpolateTranslation(t.GetTranslation(Space(space)), Vector3(x, y, z), Space(space), factor);
}

// --- Rotation -----------------------------------------------------------------------

void ObjectResetRotation(ScriptCall&, Object* object, u32 space)
{
    // Relies on a default-built quaternion being the identity rotation.
    object->GetTransform().SetRotation(Quaternion(), Space(space));
}

void ObjectMatchRotation(ScriptCall&, Object* object, Object* other, u32 space)
{
    object->GetTransform().SetRotation(other->GetTransform().GetRotation(Space(space)), Space(space));
}

void ObjectSetRotation(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space)
{
    object->GetTransform().SetRotation(ScriptEulerDegreesToRotation(x, y, z), Space(space));
}

// Differs from ObjectSetRotation in the conversion and in the argument order: yaw comes first
// here, not the angle about x.
void ObjectSetRotationYPR(ScriptCall&, Object* object, f32 yaw, f32 pitch, f32 roll, u32 space)
{
    object->GetTransform().SetRotation(ScriptYawPitchRollDegreesToRotation(yaw, pitch, roll), Space(space));
}

void ObjectRotate(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space)
{
    // Adds a turn to the present rotation, where ObjectSetRotation replaces it, so repeated calls
    // accumulate.
    object->GetTransform().Rotate(ScriptEulerDegreesToRotation(x, y, z), Space(space));
}

void ObjectRotateYPR(ScriptCall&, Object* object, f32 yaw, f32 pitch, f32 roll, u32 space)
{
    object->GetTransform().Rotate(ScriptYawPitchRollDegreesToRotation(yaw, pitch, roll), Space(space));
}

void ObjectRotateTo(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space, f32 factor)
{
    Transform& t = object->GetTransform();
    // The current rotation is passed on as a quaternion and only the target is converted from
    // degrees, so the start does not go through Euler angles. As with ObjectTranslateTo, each call
    // begins from where the last one ended.
    t.InterpolateRotation(t.GetRotation(Space(space)), ScriptEulerDegreesToRotation(x, y, z), Space(space), factor);
}

void ObjectRotateToYPR(ScriptCall&, Object* object, f32 yaw, f32 pitch, f32 roll, u32 space, f32 factor)
{
    Transform& t = object->GetTransform();
    t.InterpolateRotation(t.GetRotation(Space(space)), ScriptYawPitchRollDegreesToRotation(yaw, pitch, roll),
                          Space(space), factor);
}

void ObjectRotateAround(ScriptCall&, Object* object, f32 px, f32 py, f32 pz, f32 rx, f32 ry, f32 rz, u32 space)
{
    // Unlike the other operations, a space above 2 is not local here.
    if (space > 2)
        return;
    // The direct cast needs the range test above and the enumeration's values matching the
    // script's 0, 1 and 2. The pivot and the rotation are both given in that one space.
    object->GetTransform().RotateAround(Vector3(px, py, pz), ScriptEulerDegreesToRotation(rx, ry, rz),
                                        (Transform::Space)space);
}

void ObjectLookAt(ScriptCall&, Object* object, f32 px, f32 py, f32 pz, u32 space, f32 factor)
{
    // The up vector is fixed to +Y; ObjectLookAtWithUp is the row for targets that need another
    // one, such as a point straight above the object.
    object->GetTransform().Target(Vector3(px, py, pz), Vector3(0, 1, 0), factor, Space(space));
}

void ObjectLookAtWithUp(ScriptCall&, Object* object, f32 px, f32 py, f32 pz, f32 ux, f32 uy, f32 uz, u32 space,
                        f32 factor)
{
    object->GetTransform().Target(Vector3(px, py, pz), Vector3(ux, uy, uz), factor, Space(space));
}

// --- Scale --------------------------------------------------------------------------

void ObjectSetUniformScale(ScriptCall&, Object* object, f32 scale)
{
    // Replaces the scale rather than multiplying it: setting 2 twice leaves 2, not 4.
    object->GetTransform().SetScale(Vector3(scale, scale, scale));
}

void ObjectSetScale(ScriptCall&, Object* object, f32 x, f32 y, f32 z)
{
    object->GetTransform().SetScale(Vector3(x, y, z));
}

// --- Conversions --------------------------------------------------------------------

void ObjectTransformVector(ScriptCall& call, ScriptHandle object, f32 x, f32 y, f32 z, u32 from, u32 to, f32& rx,
                           f32& ry, f32& rz)
{
    // False marks a direction, so the object's position and scale do not affect the result.
    TransformInput(call, object, x, y, z, from, to, false, rx, ry, rz);
}

void ObjectTransformPoint(ScriptCall& call, ScriptHandle object, f32 x, f32 y, f32 z, u32 from, u32 to, f32& rx,
                          f32& ry, f32& rz)
{
    TransformInput(call, object, x, y, z, from, to, true, rx, ry, rz);
}

// --- Deprecated interpolations --------------------------------------------------------

void ObjectInterpolateTranslation(ScriptCall&, Object* object, f32 ax, f32 ay, f32 az, f32, f32 bx, f32 by, f32 bz,
                                  u32 space, f32 factor)
{
    // Both ends come from the script and the current translation is not read, so repeating a call
    // with the same factor gives the same place, unlike ObjectTranslateTo. The unnamed number
    // between the two points is accepted and ignored; removing it would shift the arguments after
    // it.
    object->GetTransform().InterpolateTranslation(Vector3(ax, ay, az), Vector3(bx, by, bz), Space(space), factor);
}

void ObjectInterpolateRotation(ScriptCall&, Object* object, f32 ax, f32 ay, f32 az, f32, f32 bx, f32 by, f32 bz,
                               u32 space, f32 factor)
{
    // Both ends are converted from degrees before blending, and the object's present rotation
    // plays no part. The unnamed number is ignored here too.
    object->GetTransform().InterpolateRotation(ScriptEulerDegreesToRotation(ax, ay, az),
                                               ScriptEulerDegreesToRotation(bx, by, bz), Space(space), factor);
}

} // namespace EngineCore
} // namespace Halvane
