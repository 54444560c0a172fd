/*
 * Builds, edits, searches and stores meshes made of subsets, which the mesh owns and deletes
 * itself, while its skeleton is shared through one held reference. Both searches lock a subset's
 * buffers through one helper and walk its triangles, after a cheap rejection by the stored bounds.
 * Those bounds are not refreshed by the geometry edits, so ComputeBoundingVolumes has to follow a
 * change of positions before the searches can be relied on. Edits mark the mesh as modified; a
 * successful save or load clears the mark again. Loading builds the new subsets apart and swaps
 * them in only once all were read.
 */
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXMeshAccess.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>
#include <new>

namespace Halvane {
namespace EngineCore {

using namespace GFXMeshAccess;

namespace {

// Smallest subset block: flags, primitive type and an older vertex-buffer
// block (count, size, format).
constexpr u32 kMinSubsetBlockSize = 14;

// Returns null when memory runs out, which both callers check; whatever it returns must go back
// through DeleteSubset.
GFXMeshSubset* NewSubset()
{
    GFXMeshSubset* s = nullptr;
    Memory::Alloc(s, true, __FILE__, __LINE__, MemoryCategory::kMeshes);
    return s;
}

void DeleteSubset(GFXMeshSubset* s)
{
    Memory::Free(s, true);
}

// Triangle corners of a locked subset: I's indices or 0, 1, 2 ...
// A subset without an index buffer (one stored so, or whose index buffer was
// left out while loading) is drawn from its vertices three by three; the
// searches take its triangles the same way, else a ray or a box would miss
// triangles that are on screen.
struct LockedTriangles
{
    // The locks last as long as this object. The searches use it as a temporary, so the buffers
    // stay locked until ForEach has returned and are released right after. It must not be copied:
    // each copy would unlock the same buffers again.
    GFXMeshSubset* s;
    bool vbLocked = false, ibLocked = false;
    VertexView pos;
    u32 vertexCount = 0, cornerCount = 0;

    // A missing vertex buffer, one without positions or a failed lock leaves the counts at zero,
    // and IsValid then reports false.
    explicit LockedTriangles(GFXMeshSubset* subset) : s(subset)
    {
        GFXVertexBuffer* vb = s->GetVB();
        GFXIndexBuffer* ib = s->GetIB();
        if (!vb || PositionOffset(vb) < 0 ||
            !vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
            return;
        vbLocked = true;
        vertexCount = vb->GetVertexCount();
        pos = View(vb, PositionOffset(vb));
        if (ib)
        {
            // When this lock fails the subset yields no triangles at all. It must not fall back to
            // vertex order, since that would form triangles the mesh does not have.
            ibLocked = ib->Lock(GFXIndexBuffer::kLockModeRead, 0, 0, GFXIndexBuffer::kLockOptionNone);
            cornerCount = ibLocked ? ib->GetIndexCount() : 0;
        }
        else
            cornerCount = vertexCount;
        // Drops an incomplete last triangle: 8 corners become 6, so two triangles are walked.
        cornerCount -= cornerCount % 3;
    }
    ~LockedTriangles()
    {
        if (ibLocked)
            s->GetIB()->Unlock();
        if (vbLocked)
            s->GetVB()->Unlock();
    }
    bool IsValid() const { return vbLocked && (ibLocked || !s->GetIB()); }
    // fn(triangle number, a, b, c) for every triangle whose indices are in
    // range, until fn returns false.
    template <class Fn> void ForEach(Fn fn) const
    {
        if (!IsValid())
            return;
        for (u32 t = 0; t < cornerCount / 3; ++t)
        {
            Vector3 a, b, c;
            // A triangle with a bad index is skipped but still counted, so t stays its position in
            // the buffer and callers can store it as a triangle number.
            if (Get(t, a, b, c) && !fn(t, a, b, c))
                return;
        }
    }
    u32 Corner(u32 n) const { return ibLocked ? s->GetIB()->GetLockedIndex(n) : n; }
    // The corner positions of triangle t; false when an index is out of range.
    bool Get(u32 t, Vector3& a, Vector3& b, Vector3& c) const
    {
        const u32 i0 = Corner(t * 3), i1 = Corner(t * 3 + 1), i2 = Corner(t * 3 + 2);
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            return false;
        a = pos.Get3(i0);
        b = pos.Get3(i1);
        c = pos.Get3(i2);
        return true;
    }
};

} // namespace

bool GFXMesh::Create(GFXMesh*& out)
{
    // The block is allocated first and the constructor run in it only if that worked, so out is
    // null on failure and never left unset.
    void* block = Memory::OptimizedMalloc((u32)sizeof(GFXMesh), MemoryCategory::kMeshes, __FILE__, __LINE__);
    out = block ? new (block) GFXMesh() : nullptr;
    if (!out)
    {
        Log::Error(LogCategory::kNone, "Not enougth memory to allocate mesh.");
        return false;
    }
    return true;
}

GFXMesh::GFXMesh() : Resource(kTypeMesh), m_iMeshFlags(0), m_pSkeleton(nullptr)
{
    AddFlags(kFlagSaveable);
}

GFXMesh::~GFXMesh()
{
    // The array holds plain pointers, so the subsets have to be deleted here before it is emptied.
    // Passing null to SetSkeleton gives back the held reference.
    DestroyAllSubsets();
    SetSkeleton(nullptr);
    m_aSubsets.RemoveAll(true);
}

// The mesh keeps ownership of the subset it returns. When the array cannot take the new subset it
// is deleted again and null is returned, so nothing leaks.
GFXMeshSubset* GFXMesh::CreateSubset()
{
    GFXMeshSubset* s = NewSubset();
    if (s && m_aSubsets.Add(s) == kInvalidIndex)
    {
        DeleteSubset(s);
        s = nullptr;
    }
    return s;
}

void GFXMesh::DestroyAllSubsets()
{
    for (GFXMeshSubset* s : m_aSubsets)
        DeleteSubset(s);
    m_aSubsets.RemoveAll(false);
}

// Keeps one reference on the skeleton and the skinned flag in step with it. The same skeleton
// again returns at once, without recomputing the joint indices of the subsets; code that replaces
// the subsets must therefore set null first, as LoadBody does.
void GFXMesh::SetSkeleton(GFXSkeleton* skeleton)
{
    if (skeleton == m_pSkeleton)
        return;
    if (m_pSkeleton)
        m_pSkeleton->Release();
    m_pSkeleton = skeleton;
    if (skeleton)
    {
        skeleton->AddRef();
        m_iMeshFlags |= kFlagSkinned;
        for (GFXMeshSubset* s : m_aSubsets)
            s->ComputeInfluencingJointsIndices(skeleton);
    }
    else
        m_iMeshFlags &= ~(u32)kFlagSkinned;
}

// Adds the subsets' share to that of the base class. The skeleton is left out, being a resource of
// its own.
u32 GFXMesh::ComputeDeviceMemoryUsed() const
{
    u32 bytes = Resource::ComputeDeviceMemoryUsed();
    for (const GFXMeshSubset* s : m_aSubsets)
        bytes += s->ComputeDeviceMemoryUsed();
    return bytes;
}

u32 GFXMesh::ComputeSystemMemoryUsed() const
{
    u32 bytes = Resource::ComputeSystemMemoryUsed();
    for (const GFXMeshSubset* s : m_aSubsets)
        bytes += s->ComputeSystemMemoryUsed();
    return bytes;
}

// --- Bounds and searches -------------------------------------------------------

void GFXMesh::ZeroVolumes()
{
    m_oBoundingSphere = Sphere();
    m_oBoundingBox = Box();
}

void GFXMesh::ComputeBoundingVolumes()
{
    if (m_aSubsets.IsEmpty())
    {
        Log::WarningF(LogCategory::kNone, "Mesh '%s' has no subsets", GetName().CStr());
        ZeroVolumes();
        return;
    }
    // Starts inside out, so the first subset box replaces both corners: extending by a box from -1
    // to 1 gives exactly -1 to 1 on each axis.
    Box box(Vector3(9999999.0f, 9999999.0f, 9999999.0f), Vector3(-9999999.0f, -9999999.0f, -9999999.0f));
    for (GFXMeshSubset* s : m_aSubsets)
    {
        // Also refreshes the subset's own box, which SearchIntersectingTriangles uses to pass over
        // whole subsets.
        s->ComputeBoundingBox();
        box.Extend(s->GetBoundingBox());
    }
    m_oBoundingBox = box;
    m_oBoundingSphere.centre = box.GetCenter();
    // The radius is the distance from the box centre to the farthest vertex, so the centre has to
    // be set first. For vertices at x = 0 and x = 2 the centre is 1 and the radius 1. The starting
    // value keeps a mesh of a single point from getting radius 0.
    float radius = 0.01f;
    for (GFXMeshSubset* s : m_aSubsets)
    {
        GFXVertexBuffer* vb = s->GetVB();
        if (!vb || PositionOffset(vb) < 0 ||
            !vb->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, GFXVertexBuffer::kLockOptionNone))
            continue;
        const VertexView pos = View(vb, PositionOffset(vb));
        for (u32 i = 0; i < vb->GetVertexCount(); ++i)
            radius = fmaxf(radius, pos.Get3(i).DistTo(m_oBoundingSphere.centre));
        vb->Unlock();
    }
    m_oBoundingSphere.radius = radius;
    AddFlags(kFlagModified);
}

bool GFXMesh::SearchIntersectingTriangles(const Box& box, Array<Vector3>& out)
{
    bool found = false;
    const Vector3 queryCentre = box.GetCenter();
    const Vector3 querySize = box.max - box.min;
    for (GFXMeshSubset* s : m_aSubsets)
    {
        if (s->GetPrimitiveType() != GFXMeshSubset::kPrimitiveTypeTriangleList)
            continue;
        const Box& sb = s->GetBoundingBox();
        const Vector3 d = sb.GetCenter() - queryCentre;
        const Vector3 size = sb.max - sb.min;
        bool apart = false;
        // Two boxes are apart when, on some axis, their centres are further from each other than
        // half the sum of their sizes. With sizes 2 and 4 the limit is 3: a distance of 3.5
        // rejects the subset, while exactly 3 still counts as touching.
        for (u32 a = 0; a < 3; ++a)
            apart = apart || fabsf(d[a]) > (size[a] + querySize[a]) * 0.5f;
        if (apart)
            continue;
        LockedTriangles(s).ForEach([&](u32, const Vector3& a, const Vector3& b, const Vector3& c) {
            if (box.Intersect(a, b, c))
            {
                out.Add(a);
                out.Add(b);
                out.Add(c);
                found = true;
            }
            // Returning true keeps the walk going, so every hit is collected, as three corners in
            // a row.
            return true;
        });
    }
    return found;
}

bool GFXMesh::SearchIntersectingSubsets(const Ray3& ray, Array<u32>& subsets, Array<float>* distances,
                                        Array<u32>* triangles) const
{
    // Nothing is locked when the ray misses the sphere of the whole mesh, so an outdated sphere
    // would hide real hits.
    if (!ray.Intersect(m_oBoundingSphere))
        return false;
    bool hit = false;
    for (u32 i = 0; i < m_aSubsets.GetCount(); ++i)
    {
        GFXMeshSubset* s = m_aSubsets[i];
        if (s->GetPrimitiveType() != GFXMeshSubset::kPrimitiveTypeTriangleList)
            continue;
        LockedTriangles(s).ForEach([&](u32 t, const Vector3& a, const Vector3& b, const Vector3& c) {
            float sqrDist = 0.0f;
            if (!ray.Intersect(a, b, c, sqrDist, true))
                return true;
            hit = true;
            // The lists are appended to, not cleared, and entry n of each given list belongs to
            // the same hit. If subset 2 is hit in triangles 5 and 9, subsets receives 2, 2 and
            // triangles receives 5, 9; with neither optional list it receives a single 2.
            subsets.Add(i);
            if (distances)
                distances->Add(sqrDist);
            if (triangles)
                triangles->Add(t);
            // Asked for neither list: one entry per subset.
            return distances || triangles;
        });
    }
    return hit;
}

// --- Geometry editing ----------------------------------------------------------

template <class Fn> bool GFXMesh::ForEachSubset(Fn fn)
{
    bool ok = true;
    // The call stands before the && so that the remaining subsets are still processed after one
    // has failed. The result is true only if all succeeded, and the mesh is marked modified either
    // way.
    for (GFXMeshSubset* s : m_aSubsets)
        ok = fn(*s) && ok;
    AddFlags(kFlagModified);
    return ok;
}

bool GFXMesh::ComputeNormals()
{
    return ForEachSubset([](GFXMeshSubset& s) { return s.ComputeNormals(); });
}

bool GFXMesh::ComputeAverageNormals()
{
    return ForEachSubset([](GFXMeshSubset& s) { return s.ComputeAverageNormals(); });
}

bool GFXMesh::AverageNormals()
{
    return ForEachSubset([](GFXMeshSubset& s) { return s.AverageNormals(); });
}

bool GFXMesh::ComputeTexCoordsCubic(float scale)
{
    return ForEachSubset([scale](GFXMeshSubset& s) { return s.ComputeTexCoordsCubic(scale); });
}

bool GFXMesh::ComputeTexCoordsPlanar(float scale)
{
    return ForEachSubset([scale](GFXMeshSubset& s) { return s.ComputeTexCoordsPlanar(scale); });
}

bool GFXMesh::ComputeTexCoordsSpherical(float scale)
{
    return ForEachSubset([scale](GFXMeshSubset& s) { return s.ComputeTexCoordsSpherical(scale); });
}

bool GFXMesh::ComputeTexCoordsCylindrical(float scale)
{
    return ForEachSubset([scale](GFXMeshSubset& s) { return s.ComputeTexCoordsCylindrical(scale); });
}

// Subsets without a vertex buffer are left alone. A missing index buffer is built first, as
// OptimizeIB works on the indices.
bool GFXMesh::Optimize()
{
    for (GFXMeshSubset* s : m_aSubsets)
    {
        if (!s->GetVB())
            continue;
        s->GetVB()->OptimizeSkinningData();
        if (!s->GetIB())
            s->BuildIB();
        s->OptimizeIB();
        s->RemoveUnusedInfluencingJoints();
    }
    AddFlags(kFlagModified);
    return true;
}

// --- Storage -------------------------------------------------------------------

bool GFXMesh::Save()
{
    File file;
    if (!OpenForSaveAndSaveHeader(file, kFileVersion))
        return false;
    file << m_iMeshFlags;
    // Has to run before the volumes are written, so that the file matches the current vertices. It
    // marks the mesh modified, which is cleared at the end.
    ComputeBoundingVolumes();
    file << m_oBoundingSphere.centre << m_oBoundingSphere.radius;
    file << m_oBoundingBox.min << m_oBoundingBox.max;
    file << m_aSubsets.GetCount();
    bool ok = true;
    for (GFXMeshSubset* s : m_aSubsets)
        ok = s->Save(file) && ok;
    // Written whenever the flag is set, as an empty string if there is no skeleton, because
    // LoadBody reads a name whenever it sees that flag.
    if (m_iMeshFlags & kFlagSkinned)
        file << (m_pSkeleton ? m_pSkeleton->GetNameForSave() : String());
    // Close comes first in the test so that the file is closed even after a subset failed. On
    // failure the mesh stays marked as modified.
    if (!file.Close() || !ok)
        return false;
    RemoveFlags(kFlagModified);
    return true;
}

bool GFXMesh::Load()
{
    File file;
    u8 version = 0;
    if (!OpenForLoadAndCheckHeader(file, version, kFileVersion))
        return false;
    // LoadBody returns from several places, so the file is closed here once for all of them.
    const bool ok = LoadBody(file, version);
    file.Close();
    return ok;
}

bool GFXMesh::Reload()
{
    // Unlike a plain Load, which keeps the old subsets when reading fails, this leaves the mesh
    // empty in that case.
    DestroyAllSubsets();
    SetSkeleton(nullptr);
    return Load();
}

bool GFXMesh::LoadBody(File& file, u8 version)
{
    u32 flags = 0;
    Sphere sphere;
    Box box;
    u32 count = 0;
    file >> flags;
    // The sphere is present from version 3 on and the box from version 9 on. The reads must follow
    // the order in which Save writes.
    if (version > 2)
        file >> sphere.centre >> sphere.radius;
    if (version > 8)
        file >> box.min >> box.max;
    file >> count;
    // Subsets are made only as far as the bytes left can hold their blocks:
    // a damaged count would otherwise allocate subsets without bound.
    const u32 fit = file.GetRemaining() / kMinSubsetBlockSize;
    // With 100 bytes left, fit is 7, so a stored count of 5000 is cut to 7.
    if (count > fit)
        count = fit;

    // The subsets are read apart and replace the current ones only when all
    // of them loaded.
    Array<GFXMeshSubset*, 0> loaded;
    bool ok = loaded.Reserve(count);
    for (u32 i = 0; ok && i < count; ++i)
    {
        GFXMeshSubset* s = NewSubset();
        ok = s != nullptr;
        if (ok)
        {
            // Added before it is read, so that the cleanup below also deletes a subset whose own
            // Load failed.
            loaded.Add(s);
            ok = s->Load(file, version);
        }
    }
    if (!ok)
    {
        Log::WarningF(LogCategory::kLoadSave, "Mesh '%s': subset block could not be read", GetName().CStr());
        for (GFXMeshSubset* s : loaded)
            DeleteSubset(s);
        return false;
    }
    String skeletonName;
    if (flags & kFlagSkinned)
        file >> skeletonName;

    // Up to here the mesh is unchanged. The skeleton is cleared before the flags are assigned,
    // since SetSkeleton(nullptr) removes the skinned bit.
    DestroyAllSubsets();
    SetSkeleton(nullptr);
    m_aSubsets = static_cast<Array<GFXMeshSubset*, 0>&&>(loaded);
    m_iMeshFlags = flags;
    m_oBoundingSphere = sphere;
    m_oBoundingBox = box;

    if ((flags & kFlagSkinned) && !skeletonName.IsEmpty())
    {
        String fullName = GFXResourceHost::Get()->GetPackName();
        fullName += skeletonName;
        ResourceFactory* factory = GetFactory();
        Resource* skeleton = factory ? factory->GetResource(kTypeSkeleton, fullName) : nullptr;
        if (skeleton)
        {
            // The new subsets are already in place, so this call computes their joint indices. It
            // takes its own reference, and the one from the factory is released after it.
            SetSkeleton(static_cast<GFXSkeleton*>(skeleton));
            skeleton->Release();
        }
        else
        {
            // A missing skeleton does not fail the load: the mesh goes on as unskinned, and a
            // later Save would store no skeleton name.
            m_iMeshFlags &= ~(u32)kFlagSkinned;
            Log::Warning(LogCategory::kLoadSave, "Could not load skeleton");
        }
    }
    // These versions lack the box, so both volumes are computed from the vertices, replacing even
    // a sphere that was read.
    if (version <= 8)
        ComputeBoundingVolumes();
    if (m_aSubsets.IsEmpty())
    {
        Log::WarningF(LogCategory::kLoadSave, "Mesh '%s' has no subsets", GetName().CStr());
        ZeroVolumes();
    }
    // Must stay last, because ComputeBoundingVolumes may just have marked the mesh as modified.
    RemoveFlags(kFlagModified);
    return true;
}

} // namespace EngineCore
} // namespace Halvane
