// Occlusion geometry: the occluder block of an object (type bit 0x40). A set
// of triangles in the object's local space that the renderer uses as
// occluders, with the local box around their corners.
#pragma once

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class ObjectOccluderAttributes : public ObjectAttributes
{
public:
    struct Triangle
    {
        Vector3 a, b, c;
    };

    ObjectOccluderAttributes() : m_oLocalBox(Vector3(0, 0, 0), Vector3(0, 0, 0)) {}
    ~ObjectOccluderAttributes() override { m_aTriangles.RemoveAll(true); }

    bool Load(File& file, u8 version) override;
    bool Save(File& file) override;
    bool Copy(const Object* source) override;
    // The world box around the local box's corners; false (all-zero box)
    // while the local box is all zero.
    bool ComputeBoundingBox(Box& out) const override;

    // The local box is not updated here.
    void AddTriangle(const Vector3& a, const Vector3& b, const Vector3& c);
    void ComputeLocalBoundingBox();
    u32 GetTriangleCount() const { return m_aTriangles.GetCount(); }
    const Triangle& GetTriangleAt(u32 i) const { return m_aTriangles[i]; }
    const Box& GetLocalBoundingBox() const { return m_oLocalBox; }

private:
    Array<Triangle> m_aTriangles;
    Box m_oLocalBox;
};

} // namespace EngineCore
} // namespace Halvane
