/*
 * Turns the local pose of a skinned mesh instance into object-space joint values and the matrices
 * that move its vertices. Binding a skeleton builds the records and writes the bind pose; later
 * writers change pose or adjustment fields between a write lock and Unlock, where the work
 * happens. Unlock resets each posed joint to its local values, resolves parents before children,
 * rebuilds the box, then pushes the pose to the controlled instances. Skeletons and controlled
 * instances are held by reference count.
 */
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"

#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

#include <cmath>
#include <new>

namespace Halvane {
namespace EngineCore {

// Nine vectors of 3 words, five quaternions of 4, a matrix of 16 and four single words: 27 + 20 +
// 16 + 4 = 67. A new field or padding stops the build here.
static_assert(sizeof(GFXSkinningData::Joint) == 67 * 4, "a joint record is 67 words");

namespace {

// Override weights at or below this count as off; the rotation blend also uses it to tell when two
// rotations nearly coincide.
const float kWeightEpsilon = 0.000001f;

// Inline: both run for every joint of every pose update.
inline Quaternion Compose(const Quaternion& a, const Quaternion& b)
{
    return GFXSkeleton::Compose(a, b);
}

inline Vector3 Rotate(const Quaternion& q, const Vector3& v)
{
    return GFXSkeleton::RotateVector(q, v);
}

} // namespace

GFXSkinningData::Joint::Joint()
    : iParentIndex(kNoParent), vCurrentTranslation(0.0f, 0.0f, 0.0f), vCurrentScale(1.0f, 1.0f, 1.0f),
      vPoseTranslation(0.0f, 0.0f, 0.0f), vPoseScale(1.0f, 1.0f, 1.0f), vSkinningTranslation(0.0f, 0.0f, 0.0f),
      vSkinningScale(1.0f, 1.0f, 1.0f), iFlags(0), vRuntimeTranslation(0.0f, 0.0f, 0.0f),
      vCustomScale(1.0f, 1.0f, 1.0f), fTranslationOverrideWeight(0.0f), vOverrideTranslation(0.0f, 0.0f, 0.0f),
      fRotationOverrideWeight(0.0f)
{
}

bool GFXSkinningData::Create(GFXSkinningData*& out)
{
    // Allocation and construction are separate steps, undone in reverse by Release, which must
    // free with this same size.
    void* block = Memory::OptimizedMalloc((u32)sizeof(GFXSkinningData), MemoryCategory::kMeshes, __FILE__, __LINE__);
    out = block ? new (block) GFXSkinningData() : nullptr;
    return out != nullptr;
}

GFXSkinningData::GFXSkinningData()
    : m_iLockMode(kLockNone), m_bUpdatingControlled(0), m_pSkeleton(nullptr),
      m_oJointsBoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f))
{
}

void GFXSkinningData::Release()
{
    if (m_iRefCount > 1)
    {
        --m_iRefCount;
        return;
    }
    m_iRefCount = 0;
    this->~GFXSkinningData();
    Memory::OptimizedFree(this, (u32)sizeof(GFXSkinningData));
}

GFXSkinningData::~GFXSkinningData()
{
    SetSkeleton(nullptr);
    RemoveAllControlledInstances();
    m_aJoints.RemoveAll(true);
}

u32 GFXSkinningData::PosedCount() const
{
    // The smaller of the two counts: 40 records over a skeleton reloaded with 30 joints give 30,
    // so loops stay inside both arrays.
    if (!m_pSkeleton)
        return 0;
    const u32 joints = m_pSkeleton->GetJointCount();
    return m_aJoints.GetCount() < joints ? m_aJoints.GetCount() : joints;
}

void GFXSkinningData::ClearJoints()
{
    m_aJoints.RemoveAll(true);
}

void GFXSkinningData::SetSkeleton(GFXSkeleton* skeleton)
{
    if (skeleton == m_pSkeleton)
        return;
    if (m_pSkeleton)
    {
        m_pSkeleton->Release();
        m_pSkeleton = nullptr;
    }
    // Parent indices and poses belong to the old skeleton, so the records go even when the new one
    // is null.
    ClearJoints();
    if (!skeleton)
        return;
    skeleton->AddRef();
    m_pSkeleton = skeleton;
    const u32 count = skeleton->GetJointCount() < GFXSkeleton::kMaxJoints ? skeleton->GetJointCount()
                                                                          : GFXSkeleton::kMaxJoints;
    m_aJoints.Reserve(count);
    for (u32 i = 0; i < count; ++i)
    {
        Joint record;
        u8 parent = kNoParent;
        const u32 parentKey = skeleton->GetJointAt(i).iParentKey;
        // A parent key absent from the skeleton leaves the record at kNoParent, so the joint is
        // posed as a root.
        if (parentKey != GFXSkeleton::kNoParent && skeleton->GetJointIndexByKey(parentKey, parent))
            record.iParentIndex = parent;
        // When memory runs out the records made so far remain, and PosedCount limits later work to
        // them.
        if (m_aJoints.Add(record) == kInvalidIndex)
            break;
    }
    SetInitialPose();
}

bool GFXSkinningData::Lock(LockMode mode)
{
    // Only records the mode: it neither blocks nor counts nested locks, and the last call decides
    // what Unlock does.
    m_iLockMode = (u8)mode;
    return true;
}

bool GFXSkinningData::Unlock()
{
    if (m_iLockMode == kLockRead)
    {
        m_iLockMode = kLockNone;
        return true;
    }
    const u32 count = PosedCount();
    for (u32 i = 0; i < count; ++i)
    {
        Joint& j = m_aJoints[i];
        const GFXSkeleton::Joint& s = m_pSkeleton->GetJointAt(i);
        // All records are reset and unflagged before any is resolved. Joints are in key order, so
        // a parent can have a higher index than its child, and the recursion must not meet last
        // time's values there.
        j.vCurrentTranslation = j.vPoseTranslation;
        j.qCurrentRotation = Compose(j.qPoseRotation, s.qOrientation);
        j.vCurrentScale = j.vPoseScale * j.vCustomScale;
        j.iFlags &= ~(u32)kJointFlagUpdated;
    }
    for (u32 i = 0; i < count; ++i)
        UpdateJoint(i, 0);
    UpdateJointsBoundingBox();
    UpdateControlledInstances();
    m_iLockMode = kLockNone;
    return true;
}

// Does nothing for a joint already flagged as updated; Unlock is what clears the flag.
void GFXSkinningData::UpdateJoint(u8 index)
{
    UpdateJoint(index, 0);
}

void GFXSkinningData::UpdateJoint(u32 index, u32 depth)
{
    const u32 count = PosedCount();
    if (index >= count)
        return;
    Joint& j = m_aJoints[index];
    if (j.iFlags & kJointFlagUpdated)
        return;
    const u32 parent = j.iParentIndex;
    // Also rejects kNoParent: count is at most 255, so index 255 is never below it.
    if (parent < count && depth < count)
    {
        UpdateJoint(parent, depth + 1);
        const Joint& p = m_aJoints[parent];
        j.qCurrentRotation = Compose(j.qCurrentRotation, p.qCurrentRotation);
        // The parent's scale stretches the offset but is not passed on to the child's own scale.
        // With an unrotated parent at x = 10 and scale 2, a child offset of 3 lands at 10 + 2 * 3
        // = 16.
        j.vCurrentTranslation = p.vCurrentTranslation + Rotate(p.qCurrentRotation, p.vCurrentScale * j.vCurrentTranslation);
        // The offset runs along the joint's own axes, since its rotation already includes the
        // parent's here.
        if (!j.vRuntimeTranslation.IsNull())
            j.vCurrentTranslation += Rotate(j.qCurrentRotation, j.vRuntimeTranslation);
    }
    const float tw = j.fTranslationOverrideWeight;
    // Overrides are in object space, and children resolved afterwards inherit the result. With
    // weight 0.25, a current x of 4 and an override of 8 give 5.
    if (tw > kWeightEpsilon)
        j.vCurrentTranslation = j.vCurrentTranslation + (j.vOverrideTranslation - j.vCurrentTranslation) * tw;
    const float t = j.fRotationOverrideWeight;
    if (t > kWeightEpsilon)
    {
        Quaternion target = j.qOverrideRotation;
        float d = j.qCurrentRotation.Dot(target);
        // A quaternion and its negative are the same rotation; flipping the sign makes the blend
        // take the shorter arc.
        if (d < 0.0f)
        {
            target = -target;
            d = -d;
        }
        float wa = 1.0f - t, wb = t;
        // Spherical weights, unless the rotations nearly coincide: the sine would then approach 0,
        // so the linear weights stand. For d = 0 and t = 0.5 the angle is 90 degrees and both
        // weights are about 0.707.
        if (1.0f - d > kWeightEpsilon)
        {
            const float a = acosf(d < 1.0f ? d : 1.0f);
            const float s = sinf(a);
            wa = sinf((1.0f - t) * a) / s;
            wb = sinf(t * a) / s;
        }
        j.qCurrentRotation = j.qCurrentRotation * wa + target * wb;
    }
    const GFXSkeleton::Joint& s = m_pSkeleton->GetJointAt(index);
    j.vSkinningTranslation = j.vCurrentTranslation - s.vAbsoluteTranslation;
    const Quaternion& ar = s.qAbsoluteRotation;
    // Undoes the bind-pose rotation first, then applies the current one.
    j.qSkinningRotation = j.qCurrentRotation * Quaternion(ar.x, ar.y, ar.z, -ar.w);
    j.vSkinningScale = j.vCurrentScale;
    j.oSkinningMatrix.CreateTransfo(j.vCurrentTranslation, j.qSkinningRotation, j.vSkinningScale);
    // Moves the pivot to the joint's bind position, so a vertex is taken relative to it before
    // being turned and scaled. Unrotated at scale 1, with bind y = 2 and current y = 5, the matrix
    // translates by 5 - 2 = 3.
    const Vector3 back = j.oSkinningMatrix.TransformVector33(-s.vAbsoluteTranslation);
    j.oSkinningMatrix.m[12] += back.x;
    j.oSkinningMatrix.m[13] += back.y;
    j.oSkinningMatrix.m[14] += back.z;
    j.iFlags |= kJointFlagUpdated;
}

void GFXSkinningData::UpdateJointsBoundingBox()
{
    const u32 count = m_aJoints.GetCount();
    if (count == 0)
    {
        m_oJointsBoundingBox = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        return;
    }
    // Starts from the first joint rather than from zero, so the origin is not drawn into the box.
    m_oJointsBoundingBox = Box(m_aJoints[0].vCurrentTranslation, m_aJoints[0].vCurrentTranslation);
    for (u32 i = 1; i < count; ++i)
        m_oJointsBoundingBox.Extend(m_aJoints[i].vCurrentTranslation);
}

void GFXSkinningData::UpdateControlledInstances()
{
    if (m_bUpdatingControlled)
        return;
    // A controller reached again through its own controlled instances (a
    // cycle of different skeletons) is skipped rather than recursed into.
    m_bUpdatingControlled = 1;
    const u32 count = PosedCount();
    for (u32 c = 0; c < m_aControlledInstances.GetCount(); ++c)
    {
        GFXSkinningData* other = m_aControlledInstances[c];
        if (!other || other == this)
            continue;
        // One without a skeleton differs too: it takes no joint, but is
        // unlocked like any other.
        const bool same = other->m_pSkeleton == m_pSkeleton;
        // A read mode left on the other would make its Unlock return without recomputing.
        if (!same)
            other->m_iLockMode = kLockWrite;
        for (u32 j = 0; j < count && other->m_pSkeleton; ++j)
        {
            u8 k = 0;
            // Joints are matched by name key, as their indices can differ between skeletons. Those
            // without a counterpart keep their own pose.
            if (!other->m_pSkeleton->GetJointIndexByKey(m_pSkeleton->GetJointKeyAt(j), k) ||
                k >= other->PosedCount())
                continue;
            const Joint& from = m_aJoints[j];
            Joint& to = other->m_aJoints[k];
            to.vPoseTranslation = from.vPoseTranslation;
            to.qPoseRotation = from.qPoseRotation;
            to.vPoseScale = from.vPoseScale;
            to.vCustomScale = from.vCustomScale;
            to.fTranslationOverrideWeight = from.fTranslationOverrideWeight;
            to.vOverrideTranslation = from.vOverrideTranslation;
            to.fRotationOverrideWeight = from.fRotationOverrideWeight;
            to.qOverrideRotation = from.qOverrideRotation;
            // With the same skeleton the finished values are copied as well, which spares the
            // other a recomputation; otherwise its Unlock derives them from its own hierarchy.
            if (same)
            {
                to.vCurrentTranslation = from.vCurrentTranslation;
                to.qCurrentRotation = from.qCurrentRotation;
                to.vCurrentScale = from.vCurrentScale;
                to.oSkinningMatrix = from.oSkinningMatrix;
            }
        }
        if (!same)
            other->Unlock();
    }
    m_bUpdatingControlled = 0;
}

void GFXSkinningData::SetInitialPose()
{
    if (!m_pSkeleton)
        return;
    // Forces the full recompute in Unlock below, even if a read lock was set.
    m_iLockMode = kLockWrite;
    const u32 count = PosedCount();
    for (u32 i = 0; i < count; ++i)
    {
        Joint& j = m_aJoints[i];
        const GFXSkeleton::Joint& s = m_pSkeleton->GetJointAt(i);
        j.vPoseTranslation = s.vTranslation;
        j.qPoseRotation = s.qRotation;
        j.vPoseScale = s.vScale;
        j.vCustomScale = Vector3(1.0f, 1.0f, 1.0f);
        j.vRuntimeTranslation = Vector3(0.0f, 0.0f, 0.0f);
        j.qRuntimeRotation.SetIdentity();
        j.fTranslationOverrideWeight = 0.0f;
        j.fRotationOverrideWeight = 0.0f;
        j.vOverrideTranslation = Vector3(0.0f, 0.0f, 0.0f);
        j.qOverrideRotation.SetIdentity();
    }
    Unlock();
}

void GFXSkinningData::AddControlledInstance(GFXSkinningData* other)
{
    if (!other || m_aControlledInstances.Contains(other))
        return;
    // The reference is taken only once the entry is stored, so a failed add leaves the count
    // balanced.
    if (m_aControlledInstances.Add(other) != kInvalidIndex)
        other->AddRef();
}

bool GFXSkinningData::Controls(const GFXSkinningData* other) const
{
    if (!other)
        return false;
    // Breadth first over the links; each pose is visited once.
    Array<const GFXSkinningData*, 0> seen;
    seen.Add(this);
    // The list is both queue and visited set: it grows while being walked, and a cycle ends the
    // walk because known poses are not added again. For A driving B driving C, A queues B, and B's
    // links then reveal C.
    for (u32 i = 0; i < seen.GetCount(); ++i)
    {
        const GFXSkinningData* pose = seen[i];
        for (u32 c = 0; c < pose->m_aControlledInstances.GetCount(); ++c)
        {
            const GFXSkinningData* next = pose->m_aControlledInstances[c];
            if (next == other)
                return true;
            // If the list cannot grow, the search gives up and answers false.
            if (next && !seen.Contains(next) && seen.Add(next) == kInvalidIndex)
                return false;
        }
    }
    return false;
}

void GFXSkinningData::RemoveControlledInstance(GFXSkinningData* other)
{
    u32 index = 0;
    if (!other || !m_aControlledInstances.Search(other, index))
        return;
    // The entry goes before its reference, as Release may destroy the instance.
    m_aControlledInstances.RemoveAt(index, 1);
    other->Release();
}

void GFXSkinningData::RemoveAllControlledInstances()
{
    for (u32 i = 0; i < m_aControlledInstances.GetCount(); ++i)
        m_aControlledInstances[i]->Release();
    m_aControlledInstances.RemoveAll(true);
}

} // namespace EngineCore
} // namespace Halvane
