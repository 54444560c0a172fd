// Skeleton resource: the bind pose of skinned meshes. Joints are keyed by the
// CRC-32 of their name and kept in ascending key order, so a joint's index
// is its key's rank. Rotations compose child-then-parent; a vector v is
// carried by a rotation q as conj(q) v q (see RotateVector).
//
// File (after the common resource header, version 3):
//   u32 skeleton word (carried, not interpreted), u32 joint count, then one
//   section per joint: u32 key, Vector3 translation, Quaternion rotation,
//   Quaternion orientation, Vector3 scale, u32 parent key, String name.
//   Version 1 sections: String name, the four values, String parent name.
#pragma once

#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;

class GFXSkeleton : public Resource
{
public:
    static constexpr u8 kFileVersion = 3;
    // Joint indices are bytes and 255 means "no joint".
    static constexpr u32 kMaxJoints = 255;
    static constexpr u32 kNoParent = 0xFFFFFFFFu;

    struct Joint
    {
        Vector3 vTranslation;          // relative to the parent
        Quaternion qRotation;          // replaced by a skinning pose
        Quaternion qOrientation;       // fixed, applied after the rotation
        Vector3 vScale;
        Vector3 vAbsoluteTranslation;  // computed, object space
        Quaternion qAbsoluteRotation;  // computed
        Vector3 vAbsoluteScale;        // computed: the joint's own scale
        u32 iParentKey;                // kNoParent for a root
        String sName;

        Joint()
            : vTranslation(0.0f, 0.0f, 0.0f), vScale(1.0f, 1.0f, 1.0f), vAbsoluteTranslation(0.0f, 0.0f, 0.0f),
              vAbsoluteScale(1.0f, 1.0f, 1.0f), iParentKey(kNoParent)
        {
        }
    };

    // An empty skeleton with count 1; false (logged) when memory runs out.
    static bool Create(GFXSkeleton*& out);

    void Release() override { ReleaseResource(this); }
    // A file that cannot be opened or whose header is refused logs one line
    // and returns false with the joints as they were; a damaged body loads
    // the joints it holds.
    bool Load() override;
    bool Reload() override { return Load(); }
    bool Save() override;

    GFXSkeleton();
    ~GFXSkeleton() override;

    // Index of the joint named name; false (index untouched) when absent.
    bool GetJointIndex(const String& name, u8& index) const;
    // Index of the joint with that key; false when absent.
    bool GetJointIndexByKey(u32 key, u8& index) const;
    // A joint with constructor values under the name's CRC-32; false when
    // that key exists or the skeleton is full.
    bool AddEmptyJoint(const String& name);
    // Absolute values of every joint from the hierarchy. An ancestor walk
    // stops after as many steps as there are joints, so a parent cycle
    // cannot hang it.
    void ComputeAbsoluteValues();

    u32 GetJointCount() const { return m_oJoints.GetCount(); }
    u32 GetJointKeyAt(u32 index) const { return m_oJoints.GetKeyAt(index); }
    Joint& GetJointAt(u32 index) { return m_oJoints.GetValueAt(index); }
    const Joint& GetJointAt(u32 index) const { return m_oJoints.GetValueAt(index); }
    u32 GetSkeletonWord() const { return m_iSkeletonWord; }
    void SetSkeletonWord(u32 word) { m_iSkeletonWord = word; }

    // The engine-wide name hash of a joint name.
    static u32 ComputeJointKey(const String& name);
    // Hamilton product a (x) b: turn by a first, then by b.
    static Quaternion Compose(const Quaternion& a, const Quaternion& b) { return b * a; }
    // v carried by q: conj(q) v q.
    static Vector3 RotateVector(const Quaternion& q, const Vector3& v)
    {
        return Quaternion(q.x, q.y, q.z, -q.w).TransformVector(v);
    }

private:
    typedef IntegerHashTable<Joint, 0> JointTable;

    void ReadJoint(File& file, u8 version, u32& key, Joint& joint) const;

    u32 m_iSkeletonWord;
    JointTable m_oJoints;
};

} // namespace EngineCore
} // namespace Halvane
