// The scene's sectors: a binary tree of axis-aligned boxes that splits the
// scene's space, each split sector with two children (the first the upper
// part along the split axis, the second the lower part), and per sector an
// optional potentially visible set, one bit per sector of the tree. Objects
// and terrain nodes are filed in the deepest sector that holds their box.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Box.h"
#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class File;
class Object;
class Scene;

// A bit set of the sectors that may be seen from one sector; no set means
// everything is visible. Bit (i mod 8) of byte i / 8 stands for sector i.
class SceneSectorPVS
{
public:
    // Destroys any previous set; false (and no set) below 8 sectors or when
    // memory runs out; otherwise every bit set.
    bool Create(u32 sectorCount);
    void Destroy() { m_aBytes.RemoveAll(true); }
    bool Exists() const { return !m_aBytes.IsEmpty(); }
    void SetSectorVisible(u32 index, bool visible);
    // True without a set and for an index past the set.
    bool IsSectorVisible(u32 index) const;
    const Array<u8, 0>& GetBytes() const { return m_aBytes; }
    Array<u8, 0>& GetBytes() { return m_aBytes; }

    static u32 GetByteCount(u32 sectorCount);

private:
    Array<u8, 0> m_aBytes;
};

class SceneSectorManager
{
public:
    static constexpr u32 kNone = 0xFFFFFFFFu;
    // The deepest tree this manager builds or reads (2^17 - 1 sectors).
    static constexpr u32 kMaxDepthLimit = 16;

    enum Axis : u8
    {
        kAxisNone = 0,
        kAxisX = 1,
        kAxisY = 2,
        kAxisZ = 3
    };

    struct Sector
    {
        u32 iParent;
        u32 iFirstChild;
        u32 iSecondChild;
        u8 iSplitAxis;
        f32 fSplitValue;
        Box oBox;
        SceneSectorPVS oPVS;
    };

    SceneSectorManager();
    ~SceneSectorManager();

    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    void Clear();

    void SetMinLeafSize(const Vector3& size) { m_vMinLeafSize = size; }
    const Vector3& GetMinLeafSize() const { return m_vMinLeafSize; }
    // Depths above kMaxDepthLimit are taken as kMaxDepthLimit (logged).
    void SetMaxDepth(u32 depth);
    u32 GetMaxDepth() const { return m_iMaxDepth; }
    void SetConstraintToTerrainHBounds(bool on) { m_iFlags = on ? (m_iFlags | 1u) : (m_iFlags & ~1u); }
    bool GetConstraintToTerrainHBounds() const { return (m_iFlags & 1u) != 0; }
    u32 GetFlags() const { return m_iFlags; }

    u32 GetSectorCount() const { return m_aSectors.GetCount(); }
    const Sector& GetSectorAt(u32 index) const { return m_aSectors[index]; }

    // Rebuilds the tree from the scene's shapes and terrain; false without a
    // scene.
    bool Sectorize();
    // Authoring: sectorizes, then computes every sector's visible set from
    // terrain occlusion. False below 8 sectors.
    bool RebuildPVS();
    void ClearPVS();

    // kNone outside the root box or without sectors.
    u32 FindSector(const Vector3& point) const;
    // Files the object by the box given, or by its own world box.
    void UpdateObject(Object* object, const Box* box);
    bool AreSectorsMutuallyVisible(u32 from, u32 to) const;
    bool AreSectorsOverlapping(u32 a, u32 b) const;

    bool Copy(const SceneSectorManager* other);
    // The sectoring section body. Save writes a count of 0 when the scene
    // has no terrain.
    bool Save(File& file);
    // False (one log line, the tree left as it was) when the section is
    // truncated or its links do not form a tree.
    bool Load(File& file, u8 sceneVersion);

    // Steps of the build, public for tests.
    Box ComputeRootSectorBoundingBox() const;
    u32 FindBestSplitAxis(u32 sector, bool allowXZ, bool allowY) const;
    void RecursivelySectorize(u32 sector, u32 depth);
    u32 RecursivelyFindSector(u32 sector, const Vector3& point) const;
    u32 RecursivelyFindBestSector(u32 sector, const Box& box) const;
    bool FindTerrainHeightMaxInBox(const Box& box, f32& height) const;
    bool ComputeIfSectorsAreMutuallyVisible(u32 a, u32 b) const;
    void RecursivelyUpdatePVS(u32 sector);

private:
    bool AddSector(u32 parent, const Box& box, u32& index);

    Scene* m_pScene;
    Array<Sector, 18> m_aSectors;
    u32 m_iFlags;
    u32 m_iMaxDepth;
    Vector3 m_vMinLeafSize;
};

} // namespace EngineCore
} // namespace Halvane
