// Visible geometry: the shape block of an object (type bit 0x10). It owns the
// object's mesh instance (its use of a mesh, with materials, overrides and
// colour and light-map buffers), gives the world box of the mesh and picks
// mesh subsets with rays.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

namespace Halvane {
namespace EngineCore {

class GFXCurve;
class GFXMesh;
class GFXMeshInstance;
struct Ray3;

class ObjectShapeAttributes : public ObjectAttributes
{
public:
    enum Flag : u8
    {
        kFlagMeshInstance = 0x2,
        kFlagCurves = 0x4
    };

    ObjectShapeAttributes() : m_iFlags(0), m_pMeshInstance(nullptr) {}
    ~ObjectShapeAttributes() override
    {
        RemoveAllCurves();
        DestroyMeshInstance();
    }

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    // Copies the source's mesh instance (a source without one leaves this
    // block's instance as it is).
    bool Copy(const Object* source) override;
    bool SearchReferencedResources(u32 type, Array<ResourceRef>& out, bool onlyModified, bool skipModel) override;
    void OnObjectModelChanged() override {}
    void OnObjectSceneChanged() override {}
    // A skinned instance returns to its initial pose.
    void OnObjectReinit() override;
    // The world box of the mesh (and of the skinned pose); false without a
    // mesh.
    bool ComputeBoundingBox(Box& out) const override;

    u8 GetFlags() const { return m_iFlags; }
    bool HasMeshInstance() const { return m_pMeshInstance != nullptr; }
    GFXMeshInstance* GetMeshInstance() const { return m_pMeshInstance; }
    // Replaces the instance by a new one of that mesh (which may be null).
    bool CreateMeshInstance(GFXMesh* mesh);
    void DestroyMeshInstance();
    bool CopyMeshInstance(const GFXMeshInstance* source);
    // Drops the instance's colour buffers, materials and mesh.
    void ResetMeshInstance();

    // Curves made at run time (scripts); the shape's record does not store
    // them. AddCurve appends a white curve without points and sets the
    // curves flag (null when it cannot be made); removing one moves the
    // later ones down.
    GFXCurve* AddCurve();
    void RemoveCurveAt(u32 index);
    void RemoveAllCurves();
    u32 GetCurveCount() const { return m_aCurves.GetCount(); }
    GFXCurve* GetCurveAt(u32 index) const { return index < m_aCurves.GetCount() ? m_aCurves[index] : nullptr; }

    // Mesh subsets hit by the segment, with squared world distances and
    // triangle indices when asked; false when nothing is hit.
    bool SearchIntersectingMeshSubsets(const Ray3& ray, Array<u32>& subsets, Array<float>* distances,
                                       Array<u32>* triangles) const;
    // The nearest hit (the first of equal ones).
    bool SearchNearestIntersectingMeshSubset(const Ray3& ray, u32& subset, float* distance, u32* triangle) const;

private:
    u8 m_iFlags;
    GFXMeshInstance* m_pMeshInstance;
    Array<GFXCurve*> m_aCurves;
};

} // namespace EngineCore
} // namespace Halvane
