// The terrain's level of detail: a quadtree whose leaves are the chunks and
// whose inner nodes cover square blocks of 2 x 2, 4 x 4 ... chunks. Every node
// is drawn with a mesh of the same resolution and up to three baked textures
// (albedo, normal, light) that are streamed one at a time, shared by CRC-32
// and lent to descendants until their own arrive. Each frame Update picks the
// active nodes from the camera's screen-size estimate alone.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXIndexBuffer;
class GFXMaterial;
class GFXMesh;
class GFXTexture;
class Object;
class Terrain;
class TerrainGeometryMap;

class TerrainChunkTree
{
public:
    static constexpr u32 kNone = 0xFFFFFFFFu;

    enum NodeFlag : u32
    {
        kNodeFlagMeshNeeded = 0x02,
        kNodeFlagAlbedoUnavailable = 0x04,
        kNodeFlagNormalUnavailable = 0x08,
        kNodeFlagLightUnavailable = 0x10,
        kNodeFlagsUnavailable = 0x1C
    };
    enum Map : u32
    {
        kMapAlbedo = 0,
        kMapNormal = 1,
        kMapLight = 2,
        kMapCount = 3
    };

    struct Node
    {
        u32 iParent;
        u32 aChildren[4];
        u32 iChunk;
        u32 iFlags;
        Box oBox;
        u32 iLevel;
        Object* pObject; // one reference
        String aNames[kMapCount];
        GFXTexture* aTextures[kMapCount]; // one reference each
        u32 aCRCs[kMapCount];              // 0 when not shared

        // An inner node may lack any of its children (a cell without a
        // chunk), the first one too.
        bool IsLeaf() const
        {
            return aChildren[0] == kNone && aChildren[1] == kNone && aChildren[2] == kNone && aChildren[3] == kNone;
        }
        // The first child there is; kNone for a leaf.
        u32 GetFirstChild() const
        {
            for (u32 c : aChildren)
                if (c != kNone)
                    return c;
            return kNone;
        }
    };

    struct ActiveNode
    {
        u32 iNode;
        f32 fDistance; // squared, from the camera to the node's object
        u8 bInFrustum;
        GFXTexture* aTextures[kMapCount]; // not owned: the node's or an ancestor's
        f32 fUOffset, fVOffset, fUScale, fVScale;
    };

    struct TextureInfo
    {
        GFXTexture* pTexture; // no reference of its own
        u32 iUsers;
    };

    TerrainChunkTree();
    ~TerrainChunkTree();
    TerrainChunkTree(const TerrainChunkTree&) = delete;
    TerrainChunkTree& operator=(const TerrainChunkTree&) = delete;

    // Builds the tree over the terrain's chunks; false without a terrain or
    // chunks. Cells of the grid without a chunk get no node.
    bool Build(Terrain* terrain);
    // The tree's section content, which ends at end (or with the data).
    // Load checks every index against its count and that every child comes
    // after its parent; a table that fails is dropped (logged) and the tree
    // is built from the chunks instead. A node count larger than the nodes
    // stored is held to those stored whole (links to the others cut).
    bool Load(File& file, u8 version, Terrain* terrain, u32 end = 0xFFFFFFFFu);
    bool Save(File& file);

    // The per-frame step; nothing without a terrain or a camera.
    void Update(Object* camera);
    // The same from a camera position, frustum and screen-size factor.
    void Update(const Vector3& cameraPosition, const Frustum& frustum, f32 screenSizeFactor);

    // Where no chunk lies (a removed one's cell, but for its edges shared
    // with a chunk) these answer 0 and (0, 0, 0).
    f32 GetVertexHeight(f32 x, f32 z, bool interpolated) const;
    Vector3 GetVertexNormal(f32 x, f32 z, bool interpolated) const;
    // The interpolated height and normal (either may be null); false where
    // no chunk lies, the outputs untouched.
    bool GetInterpolatedGround(f32 x, f32 z, f32* height, Vector3* normal) const;
    // Both of the nearest sample (not interpolated) from one chunk look-up;
    // false (0 and (0, 0, 0)) where no chunk lies.
    bool GetVertexSample(f32 x, f32 z, f32& height, Vector3& normal) const;

    void UpdateModificationFlags();
    // The terrain removed this chunk: its leaf goes, later chunks' leaves
    // follow their chunks down one index.
    void ForgetChunk(u32 chunk);
    // The terrain removes all its chunks: no leaf is left, nor any node.
    void ForgetAllChunks()
    {
        m_aRoots.RemoveAll(true);
        DestroyNodes();
        UpdateLevels();
    }
    void UpdateNodesSectors();
    void UpdateBoundingVolumes();
    void UpdateLevels();
    void DestroyNodes();

    // --- Chunk grid ------------------------------------------------------------
    // A cell of the chunk grid (row z, column x) and the chunk lying there.
    struct CellChunk
    {
        u32 z, x, chunk;
    };
    // The side of a cell of the grid over bounds with countX columns: the
    // width over the count; 0 when that is no usable number.
    static f32 CellSize(const Box& bounds, u32 countX);
    // The cells of that grid that hold one of the terrain's chunks, ordered
    // by row then column: each cell once and each chunk in one cell at most.
    static bool PlaceChunks(const Terrain& terrain, const Box& bounds, u32 countX, u32 countZ, f32 cellSize,
                            Array<CellChunk>& cells);

    // --- Nodes ---------------------------------------------------------------
    void InitNode(u32 node);
    void UnloadResourcesRecursive(u32 node);
    u32 GetNodeCount() const { return m_aNodes.GetCount(); }
    const Node& GetNodeAt(u32 node) const { return *m_aNodes[node]; }
    const Array<u32, 22>& GetRoots() const { return m_aRoots; }
    const Array<ActiveNode, 22>& GetActiveNodes() const { return m_aActiveNodes; }
    u8 GetLevelCount() const { return m_iLevelCount; }
    const Box& GetBoundingBox() const { return m_oBox; }
    void SetBoundingBox(const Box& box) { m_oBox = box; }
    f32 GetLoadingProgress() const { return m_fLoadingProgress; }
    void SetNodeScreenSizeThreshold(f32 threshold) { m_fNodeScreenSizeThreshold = threshold; }
    f32 GetNodeScreenSizeThreshold() const { return m_fNodeScreenSizeThreshold; }
    GFXMaterial* GetTerrainMaterial() const { return m_pTerrainMaterial; }

    // --- Node meshes ---------------------------------------------------------
    // The mesh resolution R (cells per side): the terrain's chunk size. At 0
    // or above 253 (beyond 16-bit indices) a node gets no mesh.
    u32 GetMeshResolution() const;
    void BuildNodeMesh(u32 node);
    void DestroyNodeMesh(u32 node);
    void EditionNeedsChunkMeshToBeLoaded(u32 chunk, bool load);

    // --- Node textures -------------------------------------------------------
    bool LoadNodeTextures(u32 node);
    i32 ChooseBestTexturesAndUVsForActiveNode(u32 activeNode);
    bool NodeTexturesCanBeIgnored(u32 node) const;
    bool NodeTexturesAreReady(u32 node) const;
    void HandleVisualQualityChange();
    // The terrains quality (0..4; above 4 taken as 4).
    void SetTerrainsQuality(u8 quality);
    u8 GetTerrainsQuality() const { return m_iTerrainsQuality; }
    GFXTexture* SearchForTextureWithSameCrc32(u32 crc) const;
    void RememberTextureWithCrc32(u32 crc, GFXTexture* texture);
    void ForgetTextureWithCrc32(u32 crc);
    u32 GetTextureUserCount(u32 crc) const;
    void UnloadNodeTexture(u32 node, u32 map);
    void UnloadNodeAlbedoTexture(u32 node) { UnloadNodeTexture(node, kMapAlbedo); }
    void UnloadNodeNormalTexture(u32 node) { UnloadNodeTexture(node, kMapNormal); }
    void UnloadNodeLightTexture(u32 node) { UnloadNodeTexture(node, kMapLight); }
    void SetNodeMapNameAt(u32 node, u32 map, const String& name);
    void SetNodeAlbedoMapNameAt(u32 node, const String& name) { SetNodeMapNameAt(node, kMapAlbedo, name); }
    void SetNodeNormalMapNameAt(u32 node, const String& name) { SetNodeMapNameAt(node, kMapNormal, name); }
    void SetNodeLightMapNameAt(u32 node, const String& name) { SetNodeMapNameAt(node, kMapLight, name); }
    void SetLoadInterval(u32 frames) { m_iLoadInterval = frames; }
    const String& GetCurrentDownload() const { return m_sCurrentDownload; }
    const String& GetTextureFolder() const { return m_sTextureFolder; }
    void SetTextureFolder(const String& folder) { m_sTextureFolder = folder; }

private:
    bool AllocNode(u32 parent, u32& index);
    // The node takes the chunk's object (one more reference), box and names.
    void MakeLeaf(u32 node, u32 chunk);
    // Builds the node over rows [z0, z1) and columns [x0, x1) from the
    // cells in [first, last), none empty; the cells are reordered.
    void BuildRecursive(u32 node, u32 z0, u32 z1, u32 x0, u32 x1, CellChunk* first, CellChunk* last);
    u32 UpdateRecursive(u32 node, f32 screenSizeFactor);
    void AddActiveNode(u32 node);
    void ComputeLevel(u32 node);
    void ComputeBox(u32 node);
    void CopyTerrainSettings(Terrain* terrain);
    Object* CreateNodeObject(const Box& box);
    bool LoadTable(File& file, u8 version, u32 end);
    // Frees the listed leaves and inner nodes without children (ascending
    // indices, their object and textures already released) and renumbers
    // the links and roots; false when no root is left or a leaf was a
    // parent.
    bool DropLeaves(const Array<u32, 22>& dropped, Array<u32, 22>& roots);
    // The geometry map of the chunk under (x, z) and the point's fractions
    // of it; null where no chunk lies.
    const TerrainGeometryMap* LocateMap(f32 x, f32 z, f32& u, f32& w) const;
    // The texture choice of one active node; true when it still waits.
    bool UpdateActiveNodeTextures(u32 activeNode);
    // Loads one map of a node from the packs or the disk (no data URL).
    bool LoadNodeMapLocally(u32 node, u32 map);
    bool LoadNodeMapFromCache(u32 node, u32 map);
    // Node meshes share one index buffer (their grids are alike), made for
    // the resolution asked; null when it cannot be made.
    GFXIndexBuffer* GetNodeIndexBuffer(u32 resolution);
    // The indices of the node mesh's triangles with neither a bare vertex
    // nor a bare cell (see m_aBareVertices); null when none is left or it
    // cannot be made.
    GFXIndexBuffer* MakeNodeIndexBufferOverGround(u32 resolution) const;
    // Calls tri(a, b, c, cell) for every triangle of a node mesh: the
    // cells' two each, then the skirts' (with the cell along their edge);
    // cell (iz, ix) is iz + R ix.
    template <class F> static void ForEachNodeTriangle(u32 resolution, F tri);
    // A mesh put aside by DestroyNodeMesh whose vertex buffer holds
    // vertexCount vertices (one reference, the caller's); null when none.
    GFXMesh* TakeSpareMesh(u32 vertexCount);
    void ReleaseSpareMeshes();

    // Meshes kept aside for reuse, at most this many.
    static constexpr u32 kMaxSpareMeshes = 32;

    Terrain* m_pTerrain;
    Box m_oBox;
    u32 m_iChunkCountX;
    u32 m_iChunkCountZ;
    f32 m_fChunkSize;
    Array<u32, 22> m_aRoots;
    Array<Node*, 22> m_aNodes;
    Array<ActiveNode, 22> m_aActiveNodes;
    Vector3 m_vCameraPosition;
    Frustum m_oCameraFrustum;
    f32 m_fLoadingProgress;
    f32 m_fNodeScreenSizeThreshold;
    GFXMaterial* m_pTerrainMaterial;
    u8 m_iTerrainsQuality;
    u8 m_iLevelCount;
    String m_sTextureFolder;
    String m_sCurrentDownload;
    IntegerHashTable<TextureInfo, 22> m_aTextures;
    u32 m_iLoadInterval;
    u32 m_iFramesSinceLoad;
    GFXIndexBuffer* m_pNodeIndices; // one reference
    u32 m_iNodeIndicesResolution;
    Array<GFXMesh*, 22> m_aSpareMeshes; // one reference each
    // Per vertex of the node mesh being built, then per cell (by its
    // centre): 1 where no chunk lies.
    Array<u8, 22> m_aBareVertices;
};

} // namespace EngineCore
} // namespace Halvane
