// What the world packages (scene, object, group, shape, sensor, camera,
// light ...) share on top of the package mechanism of ScriptPackage.h:
// degrees at the script boundary, colours as [0, 1] components, and spaces.
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace Halvane {
namespace EngineCore {

class Resource;

class MessageManager;

constexpr f32 kScriptDegreesToRadians = 0.017453292f;
constexpr f32 kScriptRadiansToNegatedDegrees = -57.29578f;
constexpr f32 kScriptByteToUnit = 0.003921569f;

// Euler angles in degrees, as scripts pass them, to a rotation: the three
// angles are negated before the quaternion is built.
inline Quaternion ScriptEulerDegreesToRotation(f32 x, f32 y, f32 z)
{
    Quaternion q;
    q.SetAngles(-x * kScriptDegreesToRadians, -y * kScriptDegreesToRadians, -z * kScriptDegreesToRadians);
    return q;
}

// Yaw, pitch and roll in degrees to a rotation (not negated).
inline Quaternion ScriptYawPitchRollDegreesToRotation(f32 yaw, f32 pitch, f32 roll)
{
    Quaternion q;
    q.SetYawPitchRoll(yaw * kScriptDegreesToRadians, pitch * kScriptDegreesToRadians, roll * kScriptDegreesToRadians);
    return q;
}

// A rotation back to the Euler angles scripts see (degrees, negated).
inline Vector3 ScriptRotationToEulerDegrees(const Quaternion& q)
{
    Vector3 a;
    q.GetAngles(a);
    return Vector3(a.x * kScriptRadiansToNegatedDegrees, a.y * kScriptRadiansToNegatedDegrees,
                   a.z * kScriptRadiansToNegatedDegrees);
}

// A colour from [0, 1] components: each x 255, truncated, saturated to a
// byte (0.5 gives 127, 1.5 gives 255, -0.2 gives 0).
inline GFXColor ScriptColorFromUnit(f32 r, f32 g, f32 b, f32 a = 1.0f) { return GFXColor(r, g, b, a); }

// One byte of a colour as a script reads it (byte x 1/255 in single precision).
inline f32 ScriptUnitFromByte(u8 v) { return (f32)v * kScriptByteToUnit; }

// A space argument: the integer rule of ScriptArgs::GetUnsigned, then 0
// global, 1 parent, anything else local (Transform's own reading).
inline Transform::Space ScriptSpaceFromNumber(u32 v)
{
    return v == 0 ? Transform::kGlobalSpace : (v == 1 ? Transform::kParentSpace : Transform::kLocalSpace);
}

// How an event function reports an argument it cannot pack: a prefix in
// front of the texts ("" for none) and the level (warning or error).
struct ScriptEventReport
{
    const char* pPrefix;
    bool bWarning;
};

// Pushes one event's arguments as pending arguments of the next AI message:
// the handler name (no text: the empty string), then each value of extra
// by its kind: nil as an object argument with no object, booleans, numbers
// and strings as themselves, object handles as their objects. A handle of
// another kind (or one that does not resolve) and any other kind of value
// is left out, with one line under the scripting category at the report's
// level; a null report leaves them out silently (the same arguments packed
// again for a further message).
void ScriptPushEventArguments(ScriptCall& call, MessageManager& messages, const char* event, const ScriptArgs& extra,
                              const ScriptEventReport* report);

// The resource of that type and name in the running model's namespace,
// found or loaded, with the reference the factory gives (the caller
// releases it); null when none of that type bears the name (the factory
// logs its own warning).
Resource* ScriptGetNamespacedResource(u32 type, const String& name);

// A resource of that type already loaded under exactly that name (no
// namespace), or null: nothing is loaded and no reference is taken, so the
// result lives as long as whatever else keeps it loaded.
Resource* ScriptFindLoadedResource(u32 type, const String& name);

} // namespace EngineCore
} // namespace Halvane
