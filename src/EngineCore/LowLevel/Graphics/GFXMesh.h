// Mesh resource: a list of subsets, the bounding box and sphere of all of
// them and, when skinned, the skeleton its joints refer to.
//
// File (after the common resource header, version 9):
//   u32 flags; [Vector3 sphere centre, f32 radius] version 3 and later;
//   [Vector3 box min, Vector3 box max] version 9 and later; u32 subset
//   count; the subset blocks (read with the file's version);
//   [String skeleton name] flag 0x01.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Sphere.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXMeshSubset;
class GFXSkeleton;
struct Ray3;
struct Vector3;

class GFXMesh : public Resource
{
public:
    static constexpr u8 kFileVersion = 9;

    enum Flag : u32
    {
        kFlagSkinned = 0x01
    };

    // An empty mesh with count 1; false (logged) when memory runs out.
    static bool Create(GFXMesh*& out);

    GFXMesh();
    ~GFXMesh() override;

    void Release() override { ReleaseResource(this); }
    u32 ComputeDeviceMemoryUsed() const override;
    u32 ComputeSystemMemoryUsed() const override;
    bool Load() override;
    bool Reload() override;
    bool Save() override;

    // The body of a mesh file of that version, after its header. Bad input
    // logs one line and returns false with the mesh as it was.
    bool LoadBody(File& file, u8 version);

    // --- Subsets -----------------------------------------------------------
    GFXMeshSubset* CreateSubset();
    void DestroyAllSubsets();
    u32 GetSubsetCount() const { return m_aSubsets.GetCount(); }
    GFXMeshSubset* GetSubset(u32 index) const { return m_aSubsets[index]; }

    // --- Skeleton ----------------------------------------------------------
    // Holds one reference; resolves every subset's joints.
    void SetSkeleton(GFXSkeleton* skeleton);
    GFXSkeleton* GetSkeleton() const { return m_pSkeleton; }

    u32 GetMeshFlags() const { return m_iMeshFlags; }
    void SetMeshFlags(u32 flags) { m_iMeshFlags = flags; }
    const Box& GetBoundingBox() const { return m_oBoundingBox; }
    const Sphere& GetBoundingSphere() const { return m_oBoundingSphere; }

    // --- Bounds and searches -----------------------------------------------
    void ComputeBoundingVolumes();
    // Appends the three positions of every triangle meeting box.
    bool SearchIntersectingTriangles(const Box& box, Array<Vector3>& out);
    // Triangles hit from their front by the segment: one entry per hit in
    // each list asked for (subset index, squared distance from the origin,
    // triangle number); without distances and triangles one entry per
    // subset hit.
    bool SearchIntersectingSubsets(const Ray3& ray, Array<u32>& subsets, Array<float>* distances,
                                   Array<u32>* triangles) const;

    // --- Geometry editing (every subset; true when all succeed) -------------
    bool ComputeNormals();
    bool ComputeAverageNormals();
    bool AverageNormals();
    bool ComputeTexCoordsCubic(float scale);
    bool ComputeTexCoordsPlanar(float scale);
    bool ComputeTexCoordsSpherical(float scale);
    bool ComputeTexCoordsCylindrical(float scale);
    bool Optimize();

private:
    template <class Fn> bool ForEachSubset(Fn fn);
    void ZeroVolumes();

    u32 m_iMeshFlags;
    Sphere m_oBoundingSphere;
    Box m_oBoundingBox;
    Array<GFXMeshSubset*, 0> m_aSubsets;
    GFXSkeleton* m_pSkeleton;
};

} // namespace EngineCore
} // namespace Halvane
