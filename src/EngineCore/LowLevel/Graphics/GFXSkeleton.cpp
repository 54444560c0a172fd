#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

namespace {

// Bytes of a current-layout joint section before its name.
const u32 kJointFixedBytes = 4 + 12 + 16 + 16 + 12 + 4;
// Bytes of the four values of a version 1 section.
const u32 kJointValueBytes = 12 + 16 + 16 + 12;

u32 CursorLimit(const File& file)
{
    return file.GetStream().GetSize();
}

// A String whose bytes lie before end; false without reading its bytes when
// its stored length runs past end.
bool ReadBoundedString(File& file, u32 end, String& out)
{
    const u32 at = file.GetCursor();
    if (at > end || end - at < 4)
        return false;
    u32 length = 0;
    file >> length;
    if (length > end - file.GetCursor())
        return false;
    file.SetCursor(at);
    file >> out;
    return true;
}

} // namespace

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
    if (m_oJoints.GetCount() >= kMaxJoints)
    {
        Log::WarningF(LogCategory::kLoadSave, "Skeleton '%s' is full (%u joints): joint '%s' not added",
                      m_sName.CStr(), kMaxJoints, name.CStr());
        return false;
    }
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

bool GFXSkeleton::HasParentCycle(const JointTable& joints)
{
    const u32 count = joints.GetCount();
    for (u32 i = 0; i < count; ++i)
    {
        // A chain without a cycle reaches a root within count - 1 steps.
        u32 key = joints.GetValueAt(i).iParentKey;
        u32 index = 0;
        u32 steps = 0;
        while (key != kNoParent && joints.SearchIndex(key, index))
        {
            if (++steps > count)
                return true;
            key = joints.GetValueAt(index).iParentKey;
        }
    }
    return false;
}

bool GFXSkeleton::HasParentCycle() const
{
    return HasParentCycle(m_oJoints);
}

bool GFXSkeleton::ReadJoint(File& file, u8 version, u32 end, u32& key, Joint& joint) const
{
    if (version >= 2)
    {
        if (end - file.GetCursor() < kJointFixedBytes)
            return false;
        file >> key >> joint.vTranslation >> joint.qRotation >> joint.qOrientation >> joint.vScale >>
            joint.iParentKey;
        if (version >= 3 && !ReadBoundedString(file, end, joint.sName))
            return false;
        return true;
    }
    String parentName;
    if (!ReadBoundedString(file, end, joint.sName))
        return false;
    if (end - file.GetCursor() < kJointValueBytes)
        return false;
    file >> joint.vTranslation >> joint.qRotation >> joint.qOrientation >> joint.vScale;
    if (!ReadBoundedString(file, end, parentName))
        return false;
    key = ComputeJointKey(joint.sName);
    joint.iParentKey = ComputeJointKey(parentName);
    // Older files name no joint: the key stands for it.
    joint.sName = String();
    return true;
}

bool GFXSkeleton::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;

    // Everything is read into a table of its own so that bad input leaves
    // the current joints untouched.
    bool ok = true;
    u32 word = 0, count = 0;
    JointTable joints;
    if (file.GetRemaining() < 8)
    {
        Log::WarningF(LogCategory::kLoadSave, "Skeleton '%s' is truncated", m_sName.CStr());
        ok = false;
    }
    if (ok)
    {
        file >> word >> count;
        if ((u64)count * 4 > file.GetRemaining())
        {
            Log::WarningF(LogCategory::kLoadSave, "Skeleton '%s' is truncated (%u joints)", m_sName.CStr(), count);
            ok = false;
        }
    }
    if (ok && !joints.GetValues().Reserve(count < kMaxJoints ? count : kMaxJoints))
        ok = false;
    u32 leftOut = 0;
    for (u32 i = 0; ok && i < count; ++i)
    {
        if (file.GetRemaining() < 4 || !file.BeginReadSection())
        {
            ok = false;
            break;
        }
        const u64 end = (u64)file.GetCursor() + file.GetCurrentSectionSize();
        if (end > CursorLimit(file))
        {
            Log::WarningF(LogCategory::kLoadSave, "Skeleton '%s': joint %u runs past the end of the file",
                          m_sName.CStr(), i);
            ok = false;
            break;
        }
        u32 key = 0;
        Joint joint;
        if (!ReadJoint(file, version, (u32)end, key, joint))
        {
            Log::WarningF(LogCategory::kLoadSave, "Skeleton '%s': joint %u is truncated", m_sName.CStr(), i);
            ok = false;
            break;
        }
        // The bind pose is never scaled.
        joint.vScale = Vector3(1.0f, 1.0f, 1.0f);
        // A key already present keeps its first joint. Joint indices are
        // bytes: a joint past the 255th would alias another's index, so it
        // is left out and the rest of the skeleton loads.
        if (joints.GetCount() < kMaxJoints)
            joints.Add(key, joint);
        else if (!joints.Contains(key))
            ++leftOut;
        file.EndReadSection();
    }
    if (ok && leftOut)
        Log::WarningF(LogCategory::kLoadSave, "Skeleton '%s': %u joints past the first %u are left out", m_sName.CStr(),
                      leftOut, kMaxJoints);
    if (ok && HasParentCycle(joints))
    {
        Log::WarningF(LogCategory::kLoadSave, "Skeleton '%s': the joints' parent links form a cycle", m_sName.CStr());
        ok = false;
    }
    file.Close();
    if (!ok)
        return false;
    if (!m_oJoints.Copy(joints))
        return false;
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
