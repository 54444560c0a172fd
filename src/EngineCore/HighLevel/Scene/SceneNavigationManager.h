// The scene's navigation grid: walkable points (nodes) on a square grid of
// spacing "precision" in x and z, each linked to up to eight grid
// neighbours, with a lookup table by x column and connected clusters, and
// A* path finding over the links. The authoring tool builds and remeshes the
// grid; the player reads it ready to use from the scene file.
//
// Navigation section (little-endian, written at version 6):
//   u8 version; [v > 2] f32 precision; u32 node count N; N nodes of u16
//   flags, Vector3 position, u32 neighbours 0-3, [v > 3] neighbours 4-7,
//   [v > 5] u32 cluster; [v > 1] u32 lookup count and entries {f32 x,
//   u32 first, u32 count}; [v > 5] u32 cluster count and per cluster u32 n
//   and n node indices. Sections of version 5 and below are remeshed after
//   reading.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/MemoryCategories.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class File;
class Object;
class Scene;
struct Ray3;

class SceneNavigationManager
{
public:
    static constexpr u8 kSectionVersion = 6;
    static constexpr u32 kNone = 0xFFFFFFFFu;

    enum NodeFlag : u16
    {
        kNodeFlagBorder = 0x1,     // an axis neighbour is missing
        kNodeFlagOccupied = 0x100, // a walker stands on it or heads for it
        kNodeFlagDisabled = 0x200  // ignored by searches
    };

    // Neighbour slots, with p the precision: 0 (x, z - p), 1 (x, z + p),
    // 2 (x + p, z), 3 (x - p, z), 4 (x + p, z - p), 5 (x + p, z + p),
    // 6 (x - p, z - p), 7 (x - p, z + p).
    struct Node
    {
        u16 iFlags;
        u8 iSelection; // bit 0: selected in the authoring tool
        u8 iStamp;     // path search visit stamp
        u32 iCluster;
        f32 f, g, h;   // path search scratch values, not stored
        Node* pParent; // path search scratch
        Vector3 vPosition;
        u32 aNeighbours[8];
    };
    struct NodeLookupInfo
    {
        f32 x;       // of the column's first node
        u32 iFirst;  // index of the column's first node
        u32 iCount;  // nodes in the column
    };
    struct NodeClusterInfo
    {
        Array<u32, MemoryCategory::kNavigation> aNodes; // in flood order
    };

    SceneNavigationManager();
    ~SceneNavigationManager();

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    f32 GetPrecision() const { return m_fPrecision; }
    // Another precision empties the grid.
    void SetPrecision(f32 precision);
    void Clear();
    void Copy(const SceneNavigationManager* other);

    bool Save(File& file) const;
    // Reads one navigation section that ends no later than limit (the end of
    // the data when 0). Loading clears the occupied and disabled flags. A
    // count larger than the data keeps the nodes the data holds whole and
    // rebuilds the tables it cut short. A section without its header, or an
    // older one without a usable precision, logs one line and returns false
    // with the grid as it was.
    bool Load(File& file, u32 limit = 0);

    // --- Building (authoring) --------------------------------------------------
    // Nodes from vertical rays dropped on a shape object, then Remesh.
    bool Add(Object* object);
    bool Remove(Object* object);
    // A loose node (no links, no cluster); Remesh links it.
    bool AddNode(const Vector3& position);
    bool RemoveSelection();
    bool Remesh();
    bool BuildLookupTable();
    bool BuildClusterTable();
    // Floods one cluster from node, appending what it reaches to list.
    bool BuildClusterTableRecursive(Node* node, Array<u32, MemoryCategory::kNavigation>& list);
    // True when every neighbour index is below the node count; with fix,
    // bad ones become empty slots.
    bool CheckIntegrity(bool fix);
    bool BuildLODs() { return true; }

    // --- Queries -----------------------------------------------------------------
    u32 FindNearestNode(const Vector3& p) const;
    u32 FindNearestNodeUsingLookupTable(const Vector3& p) const;
    u32 FindNearestNodeUsingBruteForce(const Vector3& p) const;
    u32 FindNearestNodeInCluster(const Vector3& p, u32 cluster) const;
    bool FindNearestPoint(const Vector3& p, Vector3& out) const;
    u32 FindRandomNode() const;
    u32 FindRandomNodeInCluster(u32 cluster) const;
    Node* GetNodeConnectedNode(const Node* node, u32 slot);
    const Node* GetNodeConnectedNode(const Node* node, u32 slot) const;
    Vector3 GetNodeNormalVector(u32 index) const;
    void EnableNodesInBox(const Box& box, bool enable);
    bool LaunchRay(const Ray3&) const { return false; }
    u32 ComputeSystemMemoryUsed() const { return m_aNodes.GetCount() * 72 + m_aLookup.GetCount() * 12; }

    // A* from start to goal (both below the node count): appends the path,
    // goal first and start last; nothing for start == goal. False, path
    // unchanged, when the goal cannot be reached.
    bool FindPath(u32 start, u32 goal, Array<u32>& path);

    u32 GetNodeCount() const { return m_aNodes.GetCount(); }
    Node& GetNode(u32 index) { return m_aNodes[index]; }
    const Node& GetNode(u32 index) const { return m_aNodes[index]; }
    u32 GetLookupCount() const { return m_aLookup.GetCount(); }
    const NodeLookupInfo& GetLookupAt(u32 index) const { return m_aLookup[index]; }
    u32 GetClusterCount() const { return m_aClusters.GetCount(); }
    const NodeClusterInfo& GetClusterAt(u32 index) const { return m_aClusters[index]; }

private:
    SceneNavigationManager(const SceneNavigationManager&) = delete;
    SceneNavigationManager& operator=(const SceneNavigationManager&) = delete;

    void LogStep(const char* text) const;
    void ConnectNodes();

    Scene* m_pScene;
    Array<Node, MemoryCategory::kNavigation> m_aNodes;
    Array<NodeLookupInfo, MemoryCategory::kNavigation> m_aLookup;
    Array<NodeClusterInfo, MemoryCategory::kNavigation> m_aClusters;
    f32 m_fPrecision;
    Array<Node*, MemoryCategory::kNavigation> m_aOpenList;
    u8 m_iOpenStamp;
    u8 m_iClosedStamp;
};

} // namespace EngineCore
} // namespace Halvane
