// Procedural geometry written into mesh subsets: lines, box corner ticks, a
// camera gizmo, the sky cube, a height-map terrain, tessellated planes and
// quads, disks, circles, spheres, cylinders, cones and the perspective
// correction grid.
//
// Every generator writes vertex format 1 (position, normal, one texture
// coordinate set) into a new static vertex buffer, hands it to the subset
// and drops its own reference. Triangles are wound counter-clockwise seen
// from their front: for (a, b, c), (b - a) x (c - a) points out of the
// front. A "finished" subset then gets flat normals, an index buffer, and
// welding and compaction of that buffer (so its vertex buffer may end up
// shorter than the vertices written, while the index count stays).
//
// Results: false when a subset or the vertex buffer cannot be made; when
// only the lock of the new buffer fails, the subset keeps the unfilled
// buffer and the result is true.
#pragma once

#include "EngineCore/LowLevel/Core/ProgressData.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class GFXMesh;
class GFXMeshSubset;

class GFXMeshGenerator : public ProgressData
{
public:
    // The one generator of the program.
    static GFXMeshGenerator* GetInstance();

    GFXMeshGenerator() {}
    ~GFXMeshGenerator() override {}

    // Two vertices, (0, 0, 0) and (1, 1, 1), as a line list.
    bool GenerateLine(GFXMeshSubset* subset, float unused);
    // Three ticks per corner of the box, 48 vertices as a line list.
    bool GenerateBoxCorners(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre);
    // A new subset of mesh with the camera model, 1,110 vertices, indexed and
    // optimised without computed normals.
    bool GenerateCameraGizmo(GFXMesh* mesh);
    // 36 vertices, all faces outwards.
    bool GenerateBox(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre);
    // Six new subsets of mesh, one face each of a box centred on the origin,
    // facing inwards; false (and no buffer added) unless all six are made.
    bool GenerateVRCube(GFXMesh* mesh, const Vector3& size);
    // One new subset per tile of tile x tile samples; samples are u8, row by
    // row (width per row). Reports its progress through this generator.
    bool GenerateHeightMap(GFXMesh* mesh, const Vector3& scale, u32 width, u32 height, const u8* samples, u32 tile);
    // Cells of four triangles around their centre over a width x height
    // rectangle spanned by axisU and axisV, facing axisU x axisV.
    bool GeneratePlane(GFXMeshSubset* subset, const Vector3& centre, const Vector3& axisU, const Vector3& axisV,
                       float width, float height, float cell);
    // A new subset of mesh: one cell of side 1 in XY around the origin, facing +Z.
    bool GenerateQuad(GFXMesh* mesh);
    // 32 triangles in XY around the origin, facing +Z.
    bool GenerateDisk(GFXMeshSubset* subset, float radius);
    // 33 vertices in XY as a closed line strip.
    bool GenerateCircle(GFXMeshSubset* subset, float radius);
    // 6 n^2 vertices (degenerate triangles kept at the poles).
    bool GenerateSphere(GFXMeshSubset* subset, const Vector3& centre, float radius, u8 subdivisions);
    // 6 n m vertices, plus 3 n per cap.
    bool GenerateCylinder(GFXMeshSubset* subset, float radius, float height, const Vector3& axis,
                          const Vector3& base, u8 sides, u8 rings, bool baseCap, bool topCap);
    // 3 n + 6 n (m - 1) vertices, plus 3 n with the cap.
    bool GenerateCone(GFXMeshSubset* subset, float radius, float height, const Vector3& axis, const Vector3& base,
                      u8 sides, u8 rings, bool baseCap);
    // A new subset of mesh: a 16 x 16 grid in XY, denser at its borders,
    // 1,536 vertices facing +Z.
    bool GeneratePerspectiveCorrectionPlane(GFXMesh* mesh);
};

} // namespace EngineCore
} // namespace Halvane
