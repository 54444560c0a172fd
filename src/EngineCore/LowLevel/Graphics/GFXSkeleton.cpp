#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

bool GFXSkeleton::Create(GFXSkeleton*& out)
{
    if (!AllocateResource(out, __FILE__, __LINE__))
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate skeleton");
        return false;
    }
    return true;
}

GFXSkeleton::GFXSkeleton() : Resource(kTypeSkeleton), m_iSkeletonWord(0)
{
    AddFlags(kFlagSaveable);
}

GFXSkeleton::~GFXSkeleton()
{
    m_oJoints.RemoveAll(true);
}

u32 GFXSkeleton::ComputeJointKey(const String& name)
{
    const u32 length = name.GetLength() ? name.GetLength() - 1 : 0;
    return Crc32::Compute(length, name.GetBuffer());
}

bool GFXSkeleton::GetJointIndexByKey(u32 key, u8& index) const
{
    u32 i = 0;
    if (!m_oJoints.SearchIndex(key, i) || i >= kMaxJoints)
        return false;
    index = (u8)i;
    return true;
}

bool GFXSkeleton::GetJointIndex(const String& name, u8& index) const
{
    return GetJointIndexByKey(ComputeJointKey(name), index);
}

bool GFXSkeleton::AddEmptyJoint(const String& name)
{
    // Joint indices are bytes: a joint past the last index would alias
    // another's.
    if (m_oJoints.GetCount() >= kMaxJoints)
        return false;
    Joint joint;
    joint.sName = name;
    return m_oJoints.Add(ComputeJointKey(name), joint);
}

void GFXSkeleton::ComputeAbsoluteValues()
{
    const u32 count = m_oJoints.GetCount();
    for (u32 i = 0; i < count; ++i)
    {
        Joint& j = m_oJoints.GetValueAt(i);
        j.vAbsoluteTranslation = j.vTranslation;
        j.qAbsoluteRotation = Compose(j.qRotation, j.qOrientation).Normalize();
        j.vAbsoluteScale = j.vScale;
    }
    for (u32 i = 0; i < count; ++i)
    {
        Joint& j = m_oJoints.GetValueAt(i);
        u32 key = j.iParentKey;
        u32 index = 0;
        for (u32 steps = 0; steps < count && key != kNoParent && m_oJoints.SearchIndex(key, index); ++steps)
        {
            const Joint& a = m_oJoints.GetValueAt(index);
            const Quaternion qa = Compose(a.qRotation, a.qOrientation).Normalize();
            j.qAbsoluteRotation = Compose(j.qAbsoluteRotation, qa).Normalize();
            j.vAbsoluteTranslation = RotateVector(qa, j.vAbsoluteTranslation) + a.vTranslation;
            key = a.iParentKey;
        }
    }
}

void GFXSkeleton::ReadJoint(File& file, u8 version, u32& key, Joint& joint) const
{
    if (version >= 2)
    {
        file >> key >> joint.vTranslation >> joint.qRotation >> joint.qOrientation >> joint.vScale >>
            joint.iParentKey;
        if (version >= 3)
            file >> joint.sName;
        return;
    }
    String parentName;
    file >> joint.sName >> joint.vTranslation >> joint.qRotation >> joint.qOrientation >> joint.vScale >> parentName;
    key = ComputeJointKey(joint.sName);
    joint.iParentKey = ComputeJointKey(parentName);
    // Older files name no joint: the key stands for it.
    joint.sName = String();
}

bool GFXSkeleton::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;

    // Values past the end of the file, or of a joint's section, read as the
    // stream gives them.
    u32 word = 0, count = 0;
    file >> word >> count;
    // Joint sections are read only as far as the bytes left can hold their
    // size words: a damaged count would otherwise run the loop without
    // bound.
    const u32 fit = file.GetRemaining() / 4;
    if (count > fit)
        count = fit;
    m_oJoints.RemoveAll(false);
    m_oJoints.GetValues().Reserve(count < kMaxJoints ? count : kMaxJoints);
    for (u32 i = 0; i < count; ++i)
    {
        // No size word is left to open a section with.
        if (file.GetRemaining() < 4 || !file.BeginReadSection())
            continue;
        u32 key = 0;
        Joint joint;
        ReadJoint(file, version, key, joint);
        file.EndReadSection();
        // The bind pose is never scaled.
        joint.vScale = Vector3(1.0f, 1.0f, 1.0f);
        // A key already present keeps its first joint. Joint indices are
        // bytes: a joint past the 255th would alias another's index, so it
        // is left out and the rest of the skeleton loads.
        if (m_oJoints.GetCount() < kMaxJoints)
            m_oJoints.Add(key, joint);
    }
    file.Close();
    m_iSkeletonWord = word;
    ComputeAbsoluteValues();
    RemoveFlags(kFlagModified);
    return true;
}

bool GFXSkeleton::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    const u32 count = m_oJoints.GetCount();
    file << m_iSkeletonWord << count;
    for (u32 i = 0; i < count; ++i)
    {
        if (!file.BeginWriteSection())
            continue;
        const Joint& j = m_oJoints.GetValueAt(i);
        file << m_oJoints.GetKeyAt(i) << j.vTranslation << j.qRotation << j.qOrientation << j.vScale << j.iParentKey
             << j.sName;
        file.EndWriteSection();
    }
    const bool written = file.Close();
    RemoveFlags(kFlagModified);
    return written;
}

} // namespace EngineCore
} // namespace Halvane
