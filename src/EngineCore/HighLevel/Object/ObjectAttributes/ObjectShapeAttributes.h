// Visible geometry: the shape block of an object (type bit 0x10). It carries
// the object's mesh instance. Mesh instances are not built in this runtime
// yet: the instance data of a record is kept as it was read and written back
// unchanged, so loading and saving a scene loses nothing; the block gives no
// box and no ray hits until instances exist.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

namespace Halvane {
namespace EngineCore {

struct Ray3;

class ObjectShapeAttributes : public ObjectAttributes
{
public:
    enum Flag : u8
    {
        kFlagMeshInstance = 0x2,
        kFlagCurves = 0x4
    };

    ObjectShapeAttributes() : m_iFlags(0) {}
    ~ObjectShapeAttributes() override { m_aInstanceData.RemoveAll(true); }

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    // The source's instance data (nothing when the source has none).
    bool Copy(const Object* source) override;
    void OnObjectModelChanged() override {}
    void OnObjectSceneChanged() override {}
    // No mesh and no curve: no box.
    bool ComputeBoundingBox(Box& out) const override;

    u8 GetFlags() const { return m_iFlags; }
    // Whether the shape carries mesh instance data.
    bool HasMeshInstance() const { return (m_iFlags & kFlagMeshInstance) != 0; }
    // The instance's bytes as the record holds them (empty without one).
    const Array<u8>& GetMeshInstanceData() const { return m_aInstanceData; }

    // Mesh subsets hit by the segment, with squared world distances and
    // triangle indices when asked; false when nothing is hit.
    bool SearchIntersectingMeshSubsets(const Ray3& ray, Array<u32>& subsets, Array<float>* distances,
                                       Array<u32>* triangles) const;
    // The nearest hit (the first of equal ones).
    bool SearchNearestIntersectingMeshSubset(const Ray3& ray, u32& subset, float* distance, u32* triangle) const;

private:
    u8 m_iFlags;
    Array<u8> m_aInstanceData;
};

} // namespace EngineCore
} // namespace Halvane
