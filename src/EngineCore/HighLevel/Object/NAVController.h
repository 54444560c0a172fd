// Path following of an object (flag 0x100) over its scene's navigation grid:
// the object stands on a current node, is given a target node in the same
// cluster, asks the grid for a path and walks it node by node, accelerating
// up to a speed limit along a Catmull-Rom curve through the nodes (x and z;
// y linear). It marks the nodes it stands on and heads for as occupied.
// Nothing of it is stored: its record section is empty.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace Halvane {
namespace EngineCore {

class File;
class Object;
class SceneNavigationManager;

class NAVController
{
public:
    static constexpr u32 kNone = 0xFFFFFFFFu;

    explicit NAVController(Object* owner);
    ~NAVController();

    Object* GetObject() const { return m_pObject; }

    // Places the object on node (kNone: on none); resets target, path and
    // speed. A node past the grid's count changes nothing.
    void SetCurrentNode(u32 node);
    void SetNearestCurrentNode();
    // The node becomes the target when it lies in the current cluster, else
    // the target is dropped; true when the node is now the target.
    bool SetTargetNode(u32 node);
    void SetPathMaxLength(f32 length);
    void SetYOffset(f32 offset);
    bool RunOneFrame(f32 dt);
    bool Reinit();
    bool Save(File& file) const;
    bool Load(File& file);
    // Current and target node, acceleration, speed limit and speed, field
    // by field (an object copy).
    void CopyFields(const NAVController& other);

    u32 GetCurrentNode() const { return m_iCurrentNode; }
    u32 GetTargetNode() const { return m_iTargetNode; }
    u32 GetPreviousNode() const { return m_iPreviousNode; }
    u32 GetNextNode() const { return m_iNextNode; }
    u32 GetCluster() const { return m_iCluster; }
    const Array<u32>& GetPath() const { return m_aPath; }
    f32 GetAcceleration() const { return m_fAcceleration; }
    void SetAcceleration(f32 a) { m_fAcceleration = a; }
    f32 GetSpeedLimit() const { return m_fSpeedLimit; }
    void SetSpeedLimit(f32 s) { m_fSpeedLimit = s; }
    f32 GetCurrentSpeed() const { return m_fSpeed; }
    const Vector3& GetVelocity() const { return m_vVelocity; }
    f32 GetTargetNodeDistance() const { return m_fTargetDistance; }
    f32 GetYOffset() const { return m_fYOffset; }
    f32 GetPathMaxLength() const { return m_fPathMaxLength; }
    f32 GetProgress() const { return m_fProgress; }

private:
    SceneNavigationManager* GetManager() const;
    // Frees the reserved nodes and drops target and path.
    void Reset();
    void RunOneFramePathFinding(f32 dt);
    Vector3 ComputeNextPosition(u32 next);
    void LimitCurrentPathLength();
    void SetOccupied(u32 node, bool occupied);

    Object* m_pObject;
    u32 m_iWord;
    Array<u32> m_aPath; // reversed: the next node last, the target first
    f32 m_fSpeed;
    f32 m_fProgress;    // 0 at the current node, 1 at the next
    u32 m_iPreviousNode;
    u32 m_iCurrentNode;
    u32 m_iNextNode;
    u32 m_iTargetNode;
    f32 m_fAcceleration;
    f32 m_fSpeedLimit;
    Vector3 m_vVelocity;
    f32 m_fTargetDistance;
    f32 m_fYOffset;
    f32 m_fPathMaxLength;
    u32 m_iCluster;
};

} // namespace EngineCore
} // namespace Halvane
