/*
 * Holds at most one mesh instance and a list of curves, owns both, and records their presence in
 * m_iFlags. CreateMeshInstance and DestroyMeshInstance keep the mesh bit in step with the pointer,
 * and loading and copying go through them. Only the mesh instance is stored and copied; curves
 * live in memory alone. Box and ray queries work in the mesh's local space and convert through the
 * owner's transform, so they return false without an owner.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectRecordIO.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"

#include <cfloat>
#include <cmath>

namespace Halvane {
namespace EngineCore {

bool ObjectShapeAttributes::CreateMeshInstance(GFXMesh* mesh)
{
    // The old instance goes first, so pointers to it become invalid, and a failed allocation
    // leaves the shape with no mesh instance.
    DestroyMeshInstance();
    if (!Memory::Alloc<GFXMeshInstance>(m_pMeshInstance, true, __FILE__, __LINE__, 0))
    {
        // Other methods take a non-null pointer as a live instance, so it must be null after a
        // failure.
        m_pMeshInstance = nullptr;
        return false;
    }
    m_pMeshInstance->SetMesh(mesh);
    m_iFlags |= kFlagMeshInstance;
    return true;
}

void ObjectShapeAttributes::DestroyMeshInstance()
{
    if (!m_pMeshInstance)
        return;
    Memory::Free<GFXMeshInstance>(m_pMeshInstance, true);
    m_pMeshInstance = nullptr;
    m_iFlags &= (u8)~kFlagMeshInstance;
}

bool ObjectShapeAttributes::CopyMeshInstance(const GFXMeshInstance* source)
{
    // A null source counts as success and leaves the current instance alone; it does not clear it.
    if (!source || source == m_pMeshInstance)
        return true;
    // An existing instance is reused, so pointers to it stay valid. Otherwise an empty one is made
    // for Copy to fill.
    if (!m_pMeshInstance && !CreateMeshInstance(nullptr))
        return false;
    return m_pMeshInstance->Copy(source);
}

void ObjectShapeAttributes::ResetMeshInstance()
{
    if (!m_pMeshInstance)
        return;
    // Unlike DestroyMeshInstance this keeps the instance and its flag and only empties it.
    m_pMeshInstance->ClearColorVBs();
    m_pMeshInstance->ClearMaterials();
    m_pMeshInstance->SetMesh(nullptr);
}

GFXCurve* ObjectShapeAttributes::AddCurve()
{
    GFXCurve* curve = nullptr;
    if (!Memory::Alloc(curve, true, __FILE__, __LINE__, 0) || !curve)
        return nullptr;
    // If the list cannot take the curve nothing would own it, so it is freed here and the flag
    // stays as it was.
    if (m_aCurves.Add(curve) == kInvalidIndex)
    {
        Memory::Free(curve, true);
        return nullptr;
    }
    m_iFlags |= kFlagCurves;
    return curve;
}

void ObjectShapeAttributes::RemoveCurveAt(u32 index)
{
    if (index >= m_aCurves.GetCount())
        return;
    GFXCurve* curve = m_aCurves[index];
    m_aCurves.RemoveAt(index);
    Memory::Free(curve, true);
}

void ObjectShapeAttributes::RemoveAllCurves()
{
    // Taken from the end so that no remaining entries have to move down.
    while (m_aCurves.GetCount())
        RemoveCurveAt(m_aCurves.GetCount() - 1);
}

bool ObjectShapeAttributes::Load(File& file, u8 version)
{
    u32 end = 0;
    if (!ObjectRecordIO::BeginReadSection(file, &end))
        return false;
    // An empty section leaves the flags and the mesh instance as they are.
    if (file.GetCurrentSectionSize() == 0)
        return file.EndReadSection();
    u8 flags = m_iFlags;
    // Records before version 29 have no flags byte: they are read as having a mesh instance and no
    // curves.
    if (version >= 29)
        file >> flags;
    else
        flags = (u8)((flags | kFlagMeshInstance) & ~kFlagCurves);
    m_iFlags = flags;
    if (flags & kFlagMeshInstance)
    {
        if (!CreateMeshInstance(nullptr) || !m_pMeshInstance->Load(file, version))
        {
            // Also clears the mesh bit that was just taken from the file, so the flags do not
            // claim an instance that is gone.
            DestroyMeshInstance();
            Log::Warning(LogCategory::kLoadSave, "Could not load mesh instance data");
            file.EndReadSection();
            return false;
        }
    }
    return file.EndReadSection();
}

bool ObjectShapeAttributes::Save(File& file)
{
    if (!file.BeginWriteSection())
        return false;
    // Curves are not stored; the flag says whether the shape had some.
    u8 flags = m_iFlags;
    // Removing curves does not clear their bit, so it is settled here from the real count. The
    // work is done on a copy, and saving leaves the object's own flags unchanged.
    if (m_aCurves.GetCount() == 0)
        flags &= (u8)~kFlagCurves;
    // Load reads a mesh block exactly when this bit is set, so it has to agree with whether one is
    // written below.
    if (!m_pMeshInstance)
        flags &= (u8)~kFlagMeshInstance;
    file << flags;
    if (m_pMeshInstance && !m_pMeshInstance->Save(file))
    {
        Log::Warning(LogCategory::kLoadSave, "Could not save mesh instance data");
        // The section is closed on failure too, to keep begin and end paired.
        file.EndWriteSection();
        return false;
    }
    return file.EndWriteSection();
}

bool ObjectShapeAttributes::Copy(const Object* source)
{
    const ObjectShapeAttributes* o = source ? source->GetShapeAttributes() : nullptr;
    if (!o || o == this)
        return true;
    return CopyMeshInstance(o->m_pMeshInstance);
}

bool ObjectShapeAttributes::SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified,
                                                      bool unused)
{
    GFXMesh* mesh = m_pMeshInstance ? m_pMeshInstance->GetMesh() : nullptr;
    // Without a mesh nothing is searched, not even the materials of the instance.
    if (!mesh)
        return false;
    const auto wanted = [&](const Resource* r, u32 t) {
        return (type == Resource::kTypeAll || type == t) && (!onlyModified || r->HasBeenModified());
    };
    bool added = false;
    // Only a new entry counts: a mesh already in the list does not make the result true.
    if (wanted(mesh, Resource::kTypeMesh) && out.AddIfNotPresent(ResourceRef(Resource::kTypeMesh, mesh->GetName())))
        added = true;
    if (GFXSkeleton* skeleton = mesh->GetSkeleton())
        if (wanted(skeleton, Resource::kTypeSkeleton) &&
            out.AddIfNotPresent(ResourceRef(Resource::kTypeSkeleton, skeleton->GetName())))
            added = true;
    for (u32 i = 0; i < m_pMeshInstance->GetMaterialCount(); ++i)
    {
        GFXMaterial* material = m_pMeshInstance->GetMaterial(i);
        if (!material)
            continue;
        if (wanted(material, Resource::kTypeMaterial) &&
            out.AddIfNotPresent(ResourceRef(Resource::kTypeMaterial, material->GetName())))
            added = true;
        // Searched even when the material itself is not wanted, since it may refer to resources of
        // the type asked for.
        if (material->SearchReferencedResources(type, out, onlyModified, unused))
            added = true;
    }
    return added;
}

void ObjectShapeAttributes::OnObjectReinit()
{
    // Only a skinned mesh has a pose to put back; for others this does nothing.
    if (m_pMeshInstance)
        if (GFXSkinningData* skinning = m_pMeshInstance->GetSkinningData())
            skinning->SetInitialPose();
}

// The mesh's box (with the skinned pose's) and every curve's box, in local
// space, taken to the world. A curve without points adds its box all the
// same: the point at the local origin.
bool ObjectShapeAttributes::ComputeBoundingBox(Box& out) const
{
    const GFXMesh* mesh = m_pMeshInstance ? m_pMeshInstance->GetMesh() : nullptr;
    // Starts inside out, so the first box that extends it sets both ends when there are curves but
    // no mesh.
    Box local(Vector3(FLT_MAX, FLT_MAX, FLT_MAX), Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    bool any = false;
    if (mesh)
    {
        local = mesh->GetBoundingBox();
        // A pose can reach outside the mesh's own box, so the joints' box is added unless it is
        // null.
        if (const GFXSkinningData* skinning = m_pMeshInstance->GetSkinningData())
            if (!skinning->GetJointsBoundingBox().IsNull())
                local.Extend(skinning->GetJointsBoundingBox());
        any = true;
    }
    for (u32 i = 0; i < m_aCurves.GetCount(); ++i)
        if (m_aCurves[i])
        {
            local.Extend(m_aCurves[i]->GetCurve().GetBoundingBox());
            any = true;
        }
    if (!any || !m_pObject)
    {
        // Here out is overwritten on failure too, with a zero box at the origin.
        out = Box(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        return false;
    }
    out = m_pObject->GetTransform().LocalToGlobal(local);
    return true;
}

bool ObjectShapeAttributes::SearchIntersectingMeshSubsets(const Ray3& ray, Array<u32>& subsets,
                                                          Array<float>* distances, Array<u32>* triangles) const
{
    const GFXMesh* mesh = m_pMeshInstance ? m_pMeshInstance->GetMesh() : nullptr;
    if (!mesh || !m_pObject)
        return false;
    const Transform& t = m_pObject->GetTransform();
    const Matrix44& toWorld = t.GetGlobalMatrix();
    const Matrix44& toLocal = t.GetInverseGlobalMatrix();
    // Both end points are converted, so the local ray covers the same stretch as the world ray
    // whatever the object's scale.
    const Ray3 local = Ray3::FromPoints(toLocal.TransformVector34(ray.origin), toLocal.TransformVector34(ray.end));
    // The caller's array may already hold distances from earlier searches; only those added from
    // this index on are local and need converting.
    const u32 first = distances ? distances->GetCount() : 0;
    if (!mesh->SearchIntersectingSubsets(local, subsets, distances, triangles))
        return false;
    if (distances)
    {
        const Vector3 direction = local.GetDirection();
        for (u32 i = first; i < distances->GetCount(); ++i)
        {
            // The mesh gives squared local distances, which scale makes useless in the world, so
            // each hit point is rebuilt and measured again. Under a uniform scale of 3, a stored 4
            // means 2 units along the local ray, 6 in the world, and becomes 36. Values not above
            // zero are taken as the ray's start.
            const f32 along = (*distances)[i] > 0.0f ? sqrtf((*distances)[i]) : 0.0f;
            const Vector3 hit = toWorld.TransformVector34(local.origin + direction * along);
            (*distances)[i] = hit.SqrDistTo(ray.origin);
        }
    }
    return true;
}

bool ObjectShapeAttributes::SearchNearestIntersectingMeshSubset(const Ray3& ray, u32& subset, float* distance,
                                                                u32* triangle) const
{
    // Fresh arrays, so that entry i of each belongs to the same hit.
    Array<u32> subsets, triangles;
    Array<float> distances;
    if (!SearchIntersectingMeshSubsets(ray, subsets, &distances, &triangles) || subsets.GetCount() == 0)
        return false;
    // Squared distances sort in the same order as real ones, so no root is needed. On a tie the
    // earlier hit wins.
    u32 best = 0;
    for (u32 i = 1; i < subsets.GetCount() && i < distances.GetCount(); ++i)
        if (distances[i] < distances[best])
            best = i;
    subset = subsets[best];
    // The caller receives the squared world distance, 36 for a hit 6 units away. Outputs are
    // written only when something was hit.
    if (distance && best < distances.GetCount())
        *distance = distances[best];
    if (triangle && best < triangles.GetCount())
        *triangle = triangles[best];
    return true;
}

} // namespace EngineCore
} // namespace Halvane
