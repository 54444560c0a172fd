#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"

namespace Halvane {
namespace EngineCore {

bool ObjectShapeAttributes::Load(File& file, u8 version)
{
    u32 end = 0;
    if (!ObjectRecordIO::BeginReadSection(file, &end))
        return false;
    if (file.GetCurrentSectionSize() == 0)
        return file.EndReadSection();
    u8 flags = m_iFlags;
    if (version >= 29)
        file >> flags;
    else
        flags = (u8)((flags | kFlagMeshInstance) & ~kFlagCurves);
    m_iFlags = flags;
    m_aInstanceData.RemoveAll(false);
    if (flags & kFlagMeshInstance)
    {
        const u32 n = ObjectRecordIO::GetRemaining(file, end);
        if (n == 0 || m_aInstanceData.AddEmpty(n, true) == kInvalidIndex)
        {
            m_iFlags &= (u8)~kFlagMeshInstance;
            m_aInstanceData.RemoveAll(false);
            Log::Warning(LogCategory::kLoadSave, "Could not load mesh instance data");
            file.EndReadSection();
            return false;
        }
        file.ReadBuffer(m_aInstanceData.GetData(), 1, n);
    }
    return file.EndReadSection();
}

bool ObjectShapeAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    u8 flags = m_iFlags & (u8)~kFlagCurves; // curves are not stored
    if (m_aInstanceData.GetCount() == 0)
        flags &= (u8)~kFlagMeshInstance;
    file << flags;
    if (flags & kFlagMeshInstance)
        file.WriteBuffer(m_aInstanceData.GetData(), 1, m_aInstanceData.GetCount());
    return file.EndWriteSection();
}

bool ObjectShapeAttributes::Copy(const Object* source)
{
    const ObjectShapeAttributes* o = source ? source->GetShapeAttributes() : nullptr;
    if (!o || o == this || !o->HasMeshInstance())
        return true;
    if (!m_aInstanceData.Copy(o->m_aInstanceData))
        return false;
    m_iFlags |= kFlagMeshInstance;
    return true;
}

bool ObjectShapeAttributes::ComputeBoundingBox(Box& out) const
{
    out = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return false;
}

bool ObjectShapeAttributes::SearchIntersectingMeshSubsets(const Ray3&, Array<u32>&, Array<float>*,
                                                          Array<u32>*) const
{
    return false;
}

bool ObjectShapeAttributes::SearchNearestIntersectingMeshSubset(const Ray3& ray, u32& subset, float* distance,
                                                                u32* triangle) const
{
    Array<u32> subsets, triangles;
    Array<float> distances;
    if (!SearchIntersectingMeshSubsets(ray, subsets, &distances, &triangles) || subsets.GetCount() == 0)
        return false;
    u32 best = 0;
    for (u32 i = 1; i < subsets.GetCount(); ++i)
        if (i < distances.GetCount() && distances[i] < distances[best])
            best = i;
    subset = subsets[best];
    if (distance && best < distances.GetCount())
        *distance = distances[best];
    if (triangle && best < triangles.GetCount())
        *triangle = triangles[best];
    return true;
}

} // namespace EngineCore
} // namespace Halvane
