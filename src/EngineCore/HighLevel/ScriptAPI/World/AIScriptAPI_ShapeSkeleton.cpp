// The shape rows of skeleton joints: a skinned shape's skeleton read by name
// and index, joint poses read in any space, and the run-time adjustments
// scripts make to a pose (custom scales, translation offsets, overrides that
// pull a joint towards a target, and clone links through which one pose
// follows another). Every write recomputes the whole pose at its unlock and
// marks the object's bounding volume stale.
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ScriptWorld.h"
#include "EngineCore/HighLevel/ScriptAPI/World/ShapeRowBodies.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"

namespace Halvane {
namespace EngineCore {

namespace {

GFXSkinningData* PoseOf(Object* object)
{
    const GFXMeshInstance* instance = object ? ShapeMeshInstanceOf(object) : nullptr;
    GFXSkinningData* pose = instance ? instance->GetSkinningData() : nullptr;
    return (pose && pose->GetSkeleton()) ? pose : nullptr;
}

// The pose and the record of the joint named name; false when either is
// missing (no skinned shape, no name, or a name the skeleton lacks).
bool FindJoint(Object* object, const char* name, GFXSkinningData*& pose, u32& index)
{
    pose = PoseOf(object);
    if (!pose || !name)
        return false;
    u8 i = 0;
    if (!pose->GetSkeleton()->GetJointIndex(String(name), i) || i >= pose->GetJointCount())
        return false;
    index = i;
    return true;
}

f32 Clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// One write: lock, change the record, unlock (recomputing the pose and the
// poses it controls), then let the object's box follow.
template <class Change> bool WriteJoint(Object* object, const char* name, Change change)
{
    GFXSkinningData* pose = nullptr;
    u32 index = 0;
    if (!FindJoint(object, name, pose, index))
        return false;
    pose->Lock(GFXSkinningData::kLockWrite);
    change(pose->GetJointAt(index));
    pose->Unlock();
    object->AddState(Object::kStateBoundingVolumeStale);
    return true;
}

// The joint's computed rotation in the requested space.
bool ReadRotation(Object* object, const char* name, u32 space, Quaternion& q)
{
    GFXSkinningData* pose = nullptr;
    u32 index = 0;
    if (!FindJoint(object, name, pose, index))
        return false;
    pose->Lock(GFXSkinningData::kLockRead);
    q = pose->GetJointAt(index).qCurrentRotation;
    pose->Unlock();
    const Transform& t = object->GetTransform();
    switch (ScriptSpaceFromNumber(space))
    {
    case Transform::kGlobalSpace: t.LocalToGlobal(q); break;
    case Transform::kParentSpace: t.LocalToParent(q); break;
    default: break;
    }
    return true;
}

} // namespace

bool ShapeGetSkeletonName(ScriptCall&, Object* object, String& name)
{
    const GFXMeshInstance* instance = ShapeMeshInstanceOf(object);
    const GFXSkeleton* skeleton = (instance && instance->GetMesh()) ? instance->GetMesh()->GetSkeleton() : nullptr;
    if (!skeleton)
        return false;
    name = skeleton->GetName();
    return true;
}

bool ShapeGetSkeletonJointCount(ScriptCall&, Object* object, f32& count)
{
    const GFXSkinningData* pose = PoseOf(object);
    if (!pose)
        return false;
    count = (f32)pose->GetSkeleton()->GetJointCount();
    return true;
}

bool ShapeGetSkeletonJointNameAt(ScriptCall&, Object* object, u32 index, String& name)
{
    const GFXSkinningData* pose = PoseOf(object);
    index &= 0xFF;
    if (!pose || index >= pose->GetSkeleton()->GetJointCount())
        return false;
    name = pose->GetSkeleton()->GetJointAt(index).sName;
    return true;
}

bool ShapeOverrideSkeletonJointTranslation(ScriptCall&, Object* object, const char* joint, f32 x, f32 y, f32 z,
                                           u32 space, f32 factor)
{
    Vector3 target(x, y, z);
    const Transform& t = object->GetTransform();
    switch (ScriptSpaceFromNumber(space))
    {
    case Transform::kGlobalSpace: t.GlobalToLocal(target, true, true, true, true); break;
    case Transform::kParentSpace: t.ParentToLocal(target, true, true, true, true); break;
    default: break;
    }
    return WriteJoint(object, joint, [&](GFXSkinningData::Joint& j) {
        j.vOverrideTranslation = target;
        j.fTranslationOverrideWeight = Clamp01(factor);
    });
}

bool ShapeOverrideSkeletonJointRotation(ScriptCall&, Object* object, const char* joint, f32 x, f32 y, f32 z,
                                        u32 space, f32 factor)
{
    Quaternion target = ScriptEulerDegreesToRotation(x, y, z);
    const Transform& t = object->GetTransform();
    switch (ScriptSpaceFromNumber(space))
    {
    case Transform::kGlobalSpace: t.GlobalToLocal(target); break;
    case Transform::kParentSpace: t.ParentToLocal(target); break;
    default: break;
    }
    return WriteJoint(object, joint, [&](GFXSkinningData::Joint& j) {
        j.qOverrideRotation = target;
        j.fRotationOverrideWeight = Clamp01(factor);
    });
}

bool ShapeSetSkeletonJointCustomScale(ScriptCall&, Object* object, const char* joint, f32 x, f32 y, f32 z)
{
    return WriteJoint(object, joint, [&](GFXSkinningData::Joint& j) { j.vCustomScale = Vector3(x, y, z); });
}

bool ShapeGetSkeletonJointTranslation(ScriptCall&, Object* object, const char* joint, u32 space, f32& x, f32& y,
                                      f32& z)
{
    GFXSkinningData* pose = nullptr;
    u32 index = 0;
    if (!FindJoint(object, joint, pose, index))
        return false;
    pose->Lock(GFXSkinningData::kLockRead);
    Vector3 v = pose->GetJointAt(index).vCurrentTranslation;
    pose->Unlock();
    const Transform& t = object->GetTransform();
    switch (ScriptSpaceFromNumber(space))
    {
    case Transform::kGlobalSpace: t.LocalToGlobal(v, true, true, true, true); break;
    case Transform::kParentSpace: t.LocalToParent(v, true, true, true, true); break;
    default: break;
    }
    x = v.x, y = v.y, z = v.z;
    return true;
}

bool ShapeGetSkeletonJointRotation(ScriptCall&, Object* object, const char* joint, u32 space, f32& x, f32& y, f32& z)
{
    Quaternion q;
    if (!ReadRotation(object, joint, space, q))
        return false;
    const Vector3 a = ScriptRotationToEulerDegrees(q);
    x = a.x, y = a.y, z = a.z;
    return true;
}

bool ShapeGetSkeletonJointXAxis(ScriptCall&, Object* object, const char* joint, u32 space, f32& x, f32& y, f32& z)
{
    Quaternion q;
    if (!ReadRotation(object, joint, space, q))
        return false;
    x = q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z;
    y = 2.0f * (q.x * q.y - q.w * q.z);
    z = 2.0f * (q.x * q.z + q.w * q.y);
    return true;
}

bool ShapeGetSkeletonJointYAxis(ScriptCall&, Object* object, const char* joint, u32 space, f32& x, f32& y, f32& z)
{
    Quaternion q;
    if (!ReadRotation(object, joint, space, q))
        return false;
    x = 2.0f * (q.x * q.y + q.w * q.z);
    y = q.w * q.w - q.x * q.x + q.y * q.y - q.z * q.z;
    z = 2.0f * (q.y * q.z - q.w * q.x);
    return true;
}

bool ShapeGetSkeletonJointZAxis(ScriptCall&, Object* object, const char* joint, u32 space, f32& x, f32& y, f32& z)
{
    Quaternion q;
    if (!ReadRotation(object, joint, space, q))
        return false;
    x = 2.0f * (q.x * q.z - q.w * q.y);
    y = 2.0f * (q.y * q.z + q.w * q.x);
    z = q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z;
    return true;
}

bool ShapeGetSkeletonJointParentJointName(ScriptCall&, Object* object, const char* joint, String& parent)
{
    GFXSkinningData* pose = nullptr;
    u32 index = 0;
    if (!FindJoint(object, joint, pose, index))
        return false;
    const GFXSkeleton* skeleton = pose->GetSkeleton();
    u8 p = 0;
    if (!skeleton->GetJointIndexByKey(skeleton->GetJointAt(index).iParentKey, p))
        return false; // a root joint
    parent = skeleton->GetJointAt(p).sName;
    return true;
}

// A link that would close a cycle (a pose following itself, directly or
// through others) is refused: each pose in it would hold a reference on
// the next, and a pose update would run round it.
bool ShapeAddSkeletonCloneModifier(ScriptCall&, Object* object, Object* master)
{
    GFXSkinningData* copy = PoseOf(object);
    GFXSkinningData* source = PoseOf(master);
    if (!copy || !source || copy == source || copy->Controls(source))
        return false;
    source->AddControlledInstance(copy);
    return true;
}

bool ShapeSetSkeletonJointTranslation(ScriptCall&, Object* object, const char* joint, f32 x, f32 y, f32 z)
{
    return WriteJoint(object, joint, [&](GFXSkinningData::Joint& j) { j.vRuntimeTranslation = Vector3(x, y, z); });
}

// Kept for old scripts: the angles take no effect, the pose is recomputed.
bool ShapeSetSkeletonJointRotation(ScriptCall&, Object* object, const char* joint, f32, f32, f32)
{
    return WriteJoint(object, joint, [](GFXSkinningData::Joint&) {});
}

bool ShapeSetSkeletonJointUniformScale(ScriptCall&, Object* object, const char* joint, f32 scale)
{
    return WriteJoint(object, joint, [&](GFXSkinningData::Joint& j) { j.vCustomScale = Vector3(scale, scale, scale); });
}

// The native forms of the hidden joint setters, exported under their old
// names but not entered in the plug-ins' key table.
int AIScriptAPI_shape_setSkeletonJointRuntimeTranslationOLD(int argc, const QovX::AIVariable* args,
                                                            QovX::AIVariable* out)
{
    return ScriptNativeForm<&ShapeSetSkeletonJointTranslation>(argc, args, out, "");
}

int AIScriptAPI_shape_setSkeletonJointRuntimeRotationOLD(int argc, const QovX::AIVariable* args, QovX::AIVariable* out)
{
    return ScriptNativeForm<&ShapeSetSkeletonJointRotation>(argc, args, out, "");
}

int AIScriptAPI_shape_setSkeletonJointRuntimeUniformScaleOLD(int argc, const QovX::AIVariable* args,
                                                             QovX::AIVariable* out)
{
    return ScriptNativeForm<&ShapeSetSkeletonJointUniformScale>(argc, args, out, "");
}

} // namespace EngineCore
} // namespace Halvane
