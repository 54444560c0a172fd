// The pose of one skinned mesh instance: one record per joint of its
// skeleton (same order, so a skeleton joint index is a record index) with
// the local pose written by animation and scripts, run-time adjustments and
// the computed object-space values and skinning matrices. A skinning data
// can drive others (its controlled instances), which then follow its pose.
//
// Writers: Lock(kLockWrite), change pose or adjustment fields, Unlock (which
// recomputes). Readers: Lock(kLockRead), read the matrices, Unlock.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class GFXSkeleton;

class GFXSkinningData : public RefCounter
{
public:
    enum LockMode : u8
    {
        kLockNone = 0,
        kLockRead = 1,
        kLockWrite = 2
    };

    static constexpr u8 kNoParent = 255;

    enum JointFlag : u32
    {
        kJointFlagUpdated = 0x02 // computed during the current unlock
    };

    struct Joint
    {
        u32 iParentIndex;            // record of the parent, kNoParent for none
        Vector3 vCurrentTranslation; // object space, computed
        Quaternion qCurrentRotation; // object space, computed
        Vector3 vCurrentScale;       // computed
        Vector3 vPoseTranslation;    // relative to the parent
        Quaternion qPoseRotation;
        Vector3 vPoseScale;
        Vector3 vSkinningTranslation; // current minus bind-pose absolute translation
        Quaternion qSkinningRotation;
        Vector3 vSkinningScale;
        Matrix44 oSkinningMatrix; // carries a bind-pose vertex to the current pose
        u32 iFlags;
        Vector3 vRuntimeTranslation; // added after the parent transform (not for roots)
        Quaternion qRuntimeRotation; // kept for scripts; the pose does not use it
        Vector3 vCustomScale;        // multiplies the pose scale
        f32 fTranslationOverrideWeight;
        Vector3 vOverrideTranslation;
        f32 fRotationOverrideWeight;
        Quaternion qOverrideRotation;

        Joint();
    };

    // A new skinning data with count 1 (memory category "Meshes"); false
    // and null when memory runs out.
    static bool Create(GFXSkinningData*& out);

    void Release() override;
    ~GFXSkinningData() override;

    // Binds to skeleton (one reference held), makes one record per joint
    // and applies the initial pose; nothing for the skeleton already held.
    void SetSkeleton(GFXSkeleton* skeleton);
    GFXSkeleton* GetSkeleton() const { return m_pSkeleton; }

    bool Lock(LockMode mode);
    // After a read lock only the mode changes; otherwise recomputes every
    // joint, the joints' box and the controlled instances.
    bool Unlock();
    LockMode GetLockMode() const { return (LockMode)m_iLockMode; }

    // Pose = the skeleton's bind pose, adjustments cleared, then Unlock.
    void SetInitialPose();

    // One reference held per entry, no duplicates.
    void AddControlledInstance(GFXSkinningData* other);
    void RemoveControlledInstance(GFXSkinningData* other);
    void RemoveAllControlledInstances();
    u32 GetControlledInstanceCount() const { return m_aControlledInstances.GetCount(); }
    // Whether other follows this pose, directly or through poses that
    // follow it (a link from other back to this would close a cycle).
    bool Controls(const GFXSkinningData* other) const;

    void UpdateJoint(u8 index);
    void UpdateJointsBoundingBox();
    void UpdateControlledInstances();

    u32 GetJointCount() const { return m_aJoints.GetCount(); }
    Joint& GetJointAt(u32 index) { return m_aJoints[index]; }
    const Joint& GetJointAt(u32 index) const { return m_aJoints[index]; }
    const Box& GetJointsBoundingBox() const { return m_oJointsBoundingBox; }

private:
    GFXSkinningData();
    void ClearJoints();
    // Records that have a skeleton joint behind them (the skeleton may have
    // been reloaded with fewer joints since the records were made).
    u32 PosedCount() const;
    // depth counts the parents already being updated: a chain longer than
    // the record count is a parent cycle and stops there.
    void UpdateJoint(u32 index, u32 depth);

    u8 m_iLockMode;
    u8 m_bUpdatingControlled; // set while this one pushes its pose to others
    GFXSkeleton* m_pSkeleton;
    Array<Joint, 0> m_aJoints;
    Array<GFXSkinningData*, 0> m_aControlledInstances;
    Box m_oJointsBoundingBox;
};

} // namespace EngineCore
} // namespace Halvane
