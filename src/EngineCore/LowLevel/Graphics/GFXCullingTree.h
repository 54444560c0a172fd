// Two-way tree of axis-aligned boxes over a subset's triangles: built once,
// then walked against the view frustum to rewrite a dynamic index buffer
// with the triangles of the visible boxes only.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class GFXIndexBuffer;
class GFXVertexBuffer;
struct Frustum;
struct Matrix44;


class GFXCullingTree
{
public:
    static constexpr u32 kNoNode = 0xFFFFFFFFu;
    // Triangle lists of at most this many indices (16 triangles) stay leaves.
    static constexpr u32 kLeafIndexCount = 48;

    struct Node
    {
        float fSplitValue = 0.0f; // coordinate of the cut (split nodes)
        u8 iSplitAxis = 0;        // 1 x, 2 y, 3 z (split nodes)
        u32 iFirstChild = kNoNode;  // high side of the cut
        u32 iSecondChild = kNoNode; // low side of the cut
        u32 iParent = kNoNode;
        u32 iFirstIndex = 0; // range in the index list
        u32 iIndexCount = 0; // a split node's range holds the triangles crossing its cut
        Box oBox;
    };

    // Sorts the triangles of ib (or of vb's vertices three by three without
    // ib) into the tree. False, leaving the tree empty, for a missing or
    // empty buffer, 65,536 vertices or more, an all-zero root box or a
    // failed lock.
    bool Build(GFXVertexBuffer* vb, GFXIndexBuffer* ib, u32 maxDepth);
    // Writes the triangles of the nodes that meet the frustum into ib (2-byte
    // indices, at least as many as the tree holds) and sets its used count.
    // matrix, when given, moves the frustum into the subset's space.
    bool UpdateIB(GFXIndexBuffer* ib, const Frustum& frustum, const Matrix44* matrix) const;
    void Clear();

    u32 FindBestSplitAxis(u32 node) const;
    Box ComputeRootNodeBoundingBox(GFXVertexBuffer* vb, GFXIndexBuffer* ib) const;

    const Array<Node>& GetNodes() const { return m_aNodes; }
    const Array<u16>& GetIndices() const { return m_aIndices; }

private:
    void BuildRecursive(u32 node, u32 depthLeft, GFXVertexBuffer* vb, Array<u16>& list, u32 first, u32 count,
                        Array<u16>& high, Array<u16>& low);
    // Appends the child on one side of node's cut and builds it.
    void BuildChild(u32 node, bool highSide, const Box& box, u32 depthLeft, GFXVertexBuffer* vb, Array<u16>& list,
                    u32 first, u32 count, Array<u16>& high, Array<u16>& low);
    void UpdateIBRecursive(u32 node, u16* out, u32 capacity, u32& used, const Frustum& frustum) const;

    Array<Node> m_aNodes;
    Array<u16> m_aIndices;
};

// Off-screen pixel buffer: not available on this platform, every operation
// fails or does nothing. Reference counted (from 1): the device's shadow
// slots hold one on the buffers set in them.
class GFXPBuffer
{
public:
    GFXPBuffer() : m_iRefCount(1) {}
    GFXPBuffer(const GFXPBuffer&) = delete;
    GFXPBuffer& operator=(const GFXPBuffer&) = delete;

    void AddRef() { ++m_iRefCount; }
    // Lowers the count; at 0 the buffer is freed (it was made by QOV_ALLOC).
    void Release();
    u32 GetRefCount() const { return m_iRefCount; }

    bool CreateDeviceData(u16, u16, bool) { return false; }
    bool BindColorToTexture() { return false; }
    bool BindDepthToTexture() { return false; }
    void UnBind() {}
    void ReleaseDeviceData() {}

private:
    u32 m_iRefCount;
};

} // namespace EngineCore
} // namespace Halvane
