// The bodies of the object package's transform rows (defined in
// AIScriptAPI_ObjectTransform.cpp, listed in ObjectRows.inc). Spaces are
// script numbers after the integer rule: 0 global, 1 parent, 2 local.
#pragma once

#include "EngineCore/HighLevel/Scripting/ScriptPackage.h"

namespace Halvane {
namespace EngineCore {

// Declares the functions that read and change an object's transform on behalf of scripts. Vectors
// and angles cross this boundary as separate f32 values, with results written through reference
// parameters. Every function returns void, so a caller gets no success flag, unlike the skeleton
// joint functions, which return bool. Most take an Object pointer, while the two conversions
// between spaces take a ScriptHandle, which leaves an unresolved handle for their bodies to deal
// with.
class Object;

void ObjectGetTranslation(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z);
void ObjectGetRotation(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z);
// Takes no space number, unlike the translation and rotation getters; the scale setters take none
// either.
void ObjectGetScale(ScriptCall&, Object* object, f32& x, f32& y, f32& z);
void ObjectGetDirection(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z);
void ObjectGetXAxis(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z);
void ObjectGetYAxis(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z);
void ObjectGetZAxis(ScriptCall&, Object* object, u32 space, f32& x, f32& y, f32& z);
void ObjectResetTranslation(ScriptCall&, Object* object, u32 space);
void ObjectMatchTranslation(ScriptCall&, Object* object, Object* other, u32 space);
void ObjectSetTranslation(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space);
void ObjectTranslate(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space);
void ObjectTranslateTo(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space, f32 factor);
void ObjectResetRotation(ScriptCall&, Object* object, u32 space);
void ObjectMatchRotation(ScriptCall&, Object* object, Object* other, u32 space);
void ObjectSetRotation(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space);
// Angles arrive as yaw, pitch, roll, not the x, y, z of ObjectSetRotation. All are f32, so the
// compiler cannot catch a mix-up.
void ObjectSetRotationYPR(ScriptCall&, Object* object, f32 yaw, f32 pitch, f32 roll, u32 space);
void ObjectRotate(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space);
void ObjectRotateYPR(ScriptCall&, Object* object, f32 yaw, f32 pitch, f32 roll, u32 space);
void ObjectRotateTo(ScriptCall&, Object* object, f32 x, f32 y, f32 z, u32 space, f32 factor);
void ObjectRotateToYPR(ScriptCall&, Object* object, f32 yaw, f32 pitch, f32 roll, u32 space, f32 factor);
// One space number accompanies both triples, so they cannot be given in different spaces.
void ObjectRotateAround(ScriptCall&, Object* object, f32 px, f32 py, f32 pz, f32 rx, f32 ry, f32 rz, u32 space);
void ObjectLookAt(ScriptCall&, Object* object, f32 px, f32 py, f32 pz, u32 space, f32 factor);
// The extra triple sits before space, moving space and factor from arguments 5 and 6 in
// ObjectLookAt to 8 and 9, counting object as 1.
void ObjectLookAtWithUp(ScriptCall&, Object* object, f32 px, f32 py, f32 pz, f32 ux, f32 uy, f32 uz, u32 space,
                        f32 factor);
void ObjectSetUniformScale(ScriptCall&, Object* object, f32 scale);
void ObjectSetScale(ScriptCall&, Object* object, f32 x, f32 y, f32 z);
// A handle that does not resolve gives the input back.
void ObjectTransformVector(ScriptCall& call, ScriptHandle object, f32 x, f32 y, f32 z, u32 from, u32 to, f32& rx,
                           f32& ry, f32& rz);
// The order of the two spaces matters: from 0, to 2 asks for global to local, and 2, 0 for the
// reverse.
void ObjectTransformPoint(ScriptCall& call, ScriptHandle object, f32 x, f32 y, f32 z, u32 from, u32 to, f32& rx,
                          f32& ry, f32& rz);
// Deprecated: from a to b by the factor; argument 5 is read and ignored.
void ObjectInterpolateTranslation(ScriptCall&, Object* object, f32 ax, f32 ay, f32 az, f32 unused, f32 bx, f32 by,
                                  f32 bz, u32 space, f32 factor);
// Counting object as 1, the unused value is argument 5, so b starts at 6 and space is 9; removing
// it would shift them all.
void ObjectInterpolateRotation(ScriptCall&, Object* object, f32 ax, f32 ay, f32 az, f32 unused, f32 bx, f32 by,
                               f32 bz, u32 space, f32 factor);

} // namespace EngineCore
} // namespace Halvane
