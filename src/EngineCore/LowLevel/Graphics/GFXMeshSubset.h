// One drawable part of a mesh: vertex buffer, optional index buffer,
// primitive type, bounding box, and optional tangent stream, levels of
// detail, influencing joints and triangle culling tree. Owned by its mesh,
// which stores it in the mesh file as a subset block:
//   u32 flags, u32 primitive type, vertex-buffer block,
//   [index-buffer block]            flag 0x01
//   [tangent vertex-buffer block]   flag 0x10, mesh version 8 and later
//   [String, dropped]               mesh version 1
//   [u32 n, n x (f32 threshold, index-buffer block)]   flag 0x02
//   [u32 n, n x u32 joint key]      flag 0x04, version 7 and later
//   [u32 n, n x String joint name]  flag 0x04, version 6
//   [Vector3 box min, Vector3 box max]   version 9 and later
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXCullingTree;
class GFXIndexBuffer;
class GFXSkeleton;
class GFXVertexBuffer;
struct Matrix44;

// One vertex or corner with its distance from the subset's box minimum;
// sorted by distance, such arrays find coincident positions by bisection.
struct GFXMeshSubsetIndexDist
{
    u32 iIndex;
    float fDist;
};

// qsort order of GFXMeshSubsetIndexDist by ascending distance.
int GFXMeshSubsetIndexDistArray_SortFunc(const void* a, const void* b);
// Indices of the entries of sorted whose distance differs from value by less
// than tolerance; false (out empty) when there is none.
bool GFXMeshSubsetIndexDistArray_Find(Array<u32>& out, const Array<GFXMeshSubsetIndexDist>& sorted, float value,
                                      float tolerance);

class GFXMeshSubset
{
public:
    enum Flag : u32
    {
        kFlagHasIB = 0x01,
        kFlagHasLOD = 0x02,
        kFlagSkinned = 0x04,
        kFlagHasTangentSpace = 0x10,
        kFlagNoNullAreaPolygon = 0x20,
        kFlagHasCullingTree = 0x40
    };

    enum PrimitiveType : u32
    {
        kPrimitiveTypeTriangleList = 0,
        kPrimitiveTypeTriangleStrip = 1,
        kPrimitiveTypeTriangleFan = 2,
        kPrimitiveTypeLineList = 3,
        kPrimitiveTypeLineStrip = 4
    };

    struct GFXLODInfo
    {
        GFXIndexBuffer* pIB;
        float fThreshold;
    };

    struct GFXJointInfo
    {
        u32 iKey;   // CRC-32 of the joint's name
        u8 iIndex;  // index in the mesh's skeleton, 255 until resolved
    };

    // An edge collapse moves the first vertex onto the second.
    struct GFXLODEdge
    {
        u32 iFirst;
        u32 iSecond;
        bool operator==(const GFXLODEdge& o) const { return iFirst == o.iFirst && iSecond == o.iSecond; }
    };

    static constexpr u8 kUnresolvedJoint = 255;

    GFXMeshSubset();
    ~GFXMeshSubset();
    GFXMeshSubset(const GFXMeshSubset&) = delete;
    GFXMeshSubset& operator=(const GFXMeshSubset&) = delete;

    // --- Fields ------------------------------------------------------------
    u32 GetFlags() const { return m_iFlags; }
    void SetFlags(u32 flags) { m_iFlags = flags; }
    PrimitiveType GetPrimitiveType() const { return (PrimitiveType)m_iPrimitiveType; }
    void SetPrimitiveType(PrimitiveType type) { m_iPrimitiveType = type; }
    const Box& GetBoundingBox() const { return m_oBoundingBox; }
    void SetBoundingBox(const Box& box) { m_oBoundingBox = box; }
    GFXVertexBuffer* GetVB() const { return m_pVB; }
    GFXIndexBuffer* GetIB() const { return m_pIB; }
    GFXVertexBuffer* GetTangentVB() const { return m_pTangentVB; }
    GFXCullingTree* GetCullingTree() const { return m_pCullingTree; }
    // Raised whenever the vertex or index buffer is replaced or reworked
    // (welded, compacted, re-indexed, appended to); what was made from the
    // old geometry (the culling tree here, culled index buffers in mesh
    // instances) is dropped then and made again when next needed.
    u32 GetGeometryRevision() const { return m_iGeometryRevision; }

    // Holding one reference on what they store; null releases.
    void SetVB(GFXVertexBuffer* vb);
    void SetIB(GFXIndexBuffer* ib);
    void RemoveTangentSpace();

    // --- Levels of detail (falling thresholds) -----------------------------
    void AddLOD(GFXIndexBuffer* ib, float threshold);
    void RemoveLOD(u32 index);
    void RemoveAllLOD();
    u32 GetLODCount() const { return m_aLODInfos.GetCount(); }
    const GFXLODInfo& GetLODInfo(u32 index) const { return m_aLODInfos[index]; }
    // The index buffer to draw for an object covering screenSize of the
    // screen (0 to 1).
    GFXIndexBuffer* ChooseIB(float screenSize) const;

    // --- Influencing joints ------------------------------------------------
    void AddInfluencingJoint(u32 key);
    void AddInfluencingJoint(const String& name);
    void RemoveAllInfluencingJoints();
    u32 GetInfluencingJointCount() const { return m_aJointInfos.GetCount(); }
    const GFXJointInfo& GetInfluencingJoint(u32 index) const { return m_aJointInfos[index]; }
    void ComputeInfluencingJointsIndices(GFXSkeleton* skeleton);
    // Drops joints no vertex uses with a weight and renumbers the vertices.
    bool RemoveUnusedInfluencingJoints();

    // --- Bounds, culling, memory -------------------------------------------
    bool ComputeBoundingBox();
    bool BuildCullingTree(u8 maxDepth);
    void RemoveCullingTree();
    u32 ComputeDeviceMemoryUsed() const;
    u32 ComputeSystemMemoryUsed() const { return 0; }

    // --- Storage -----------------------------------------------------------
    // The subset block. Save needs a vertex buffer. Load reads the block of
    // a mesh file of that version; counts that the remaining bytes cannot
    // hold and indices past the vertices are refused (logged, false).
    bool Save(File& file);
    bool Load(File& file, u8 version);

    // --- Geometry processing -----------------------------------------------
    bool BuildIB();
    bool RemoveIB();
    bool OptimizeIB();
    bool ComputeNormals();
    bool ComputeAverageNormals(Array<Vector3>& out);
    bool ComputeAverageNormals();
    bool AverageNormals();
    bool SmoothNormals(float angle);
    bool BuildTangentSpace();
    Vector3 CalculateTangentSpaceVector(const Vector3& pa, const Vector3& pb, const Vector3& pc, float ua, float va,
                                        float ub, float vb, float uc, float vc) const;
    bool ComputeTexCoordsCubic(float scale);
    bool ComputeTexCoordsPlanar(float) { return true; }
    bool ComputeTexCoordsSpherical(float) { return true; }
    bool ComputeTexCoordsCylindrical(float) { return true; }
    // True when a triangle of (nearly) zero area exists; keeps flag 0x20.
    bool CheckNullAreaPolygons();
    bool GenerateLOD(float threshold, float ratio);
    // Appends a triangle list's vertices (moved by matrix) and indices
    // (raised by the vertices already here) behind this subset's, making the
    // buffers when absent. A mirroring matrix has the appended triangles'
    // winding reversed so they keep facing outward; a scaling one has their
    // normals made unit again. colours (may be null) are appended to
    // *colourTarget the same way, without the matrix.
    bool AppendGeometry(GFXVertexBuffer* vb, GFXIndexBuffer* ib, const Matrix44& matrix,
                        GFXVertexBuffer* colours = nullptr, GFXVertexBuffer** colourTarget = nullptr);
    bool FindCollapsableEdgeList(Array<GFXLODEdge>& edges, Array<u32>& border) const;
    bool CollapseEdge(Array<GFXLODEdge>& edges, const Array<u32>& border, Array<u32>& indices, GFXVertexBuffer* vb,
                      Array<u32>& removed) const;

private:
    // The buffers changed: drops the culling tree and raises the revision.
    void GeometryChanged();

    typedef void (*TriangleEdit)(GFXVertexBuffer* vb, u32 firstVertex, float argument);
    // De-indexes the subset when indexed, runs edit on every triangle under
    // a read-write lock, then re-indexes and welds.
    bool EditTriangles(TriangleEdit edit, float argument);

    bool SaveVB(File& file);
    bool SaveIB(File& file);
    bool SaveTangentSpaceVB(File& file);
    bool SaveLODInfos(File& file);
    bool SaveSkinningInfos(File& file);
    bool SaveBoundingBox(File& file);
    bool LoadVB(File& file);
    bool LoadIB(File& file);
    bool LoadTangentSpaceVB(File& file);
    bool LoadLODInfos(File& file);
    bool LoadSkinningInfos(File& file, u8 version);
    bool LoadBoundingBox(File& file);
    // Whether every index of ib names a vertex of the vertex buffer.
    bool CheckIndices(GFXIndexBuffer* ib) const;
    // CheckIndices, with a warning naming what fails: an index size other
    // than 2 or 4, or an index past the vertices.
    bool KeepIndices(GFXIndexBuffer* ib) const;
    static bool HasDrawableIndexSize(const GFXIndexBuffer* ib);

    u32 m_iFlags;
    u32 m_iPrimitiveType;
    Box m_oBoundingBox;
    GFXIndexBuffer* m_pIB;
    GFXVertexBuffer* m_pVB;
    GFXVertexBuffer* m_pTangentVB;
    Array<GFXLODInfo, 0> m_aLODInfos;
    Array<GFXJointInfo, 0> m_aJointInfos;
    GFXCullingTree* m_pCullingTree;
    u32 m_iGeometryRevision = 0;
};

} // namespace EngineCore
} // namespace Halvane
