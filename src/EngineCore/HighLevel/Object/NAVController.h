// Path following of an object (flag 0x100): the current and target nodes of
// the scene's navigation grid, acceleration, speed limit and current speed.
// Not built yet: it moves nothing; the frame step and restart are recorded.
#pragma once

#include "EngineCore/LowLevel/Core/Types.h"

namespace Halvane {
namespace EngineCore {

class Object;

class NAVController
{
public:
    explicit NAVController(Object* owner)
        : m_pObject(owner), m_iCurrentNode(kInvalidIndex), m_iTargetNode(kInvalidIndex), m_fAcceleration(1.0f),
          m_fSpeedLimit(1.0f), m_fCurrentSpeed(0.0f)
    {
    }
    ~NAVController() {}

    Object* GetObject() const { return m_pObject; }
    void RunOneFrame(f32 dt);
    void Reinit();

    u32 GetCurrentNode() const { return m_iCurrentNode; }
    void SetCurrentNode(u32 n) { m_iCurrentNode = n; }
    u32 GetTargetNode() const { return m_iTargetNode; }
    void SetTargetNode(u32 n) { m_iTargetNode = n; }
    f32 GetAcceleration() const { return m_fAcceleration; }
    void SetAcceleration(f32 a) { m_fAcceleration = a; }
    f32 GetSpeedLimit() const { return m_fSpeedLimit; }
    void SetSpeedLimit(f32 s) { m_fSpeedLimit = s; }
    f32 GetCurrentSpeed() const { return m_fCurrentSpeed; }
    void SetCurrentSpeed(f32 s) { m_fCurrentSpeed = s; }

private:
    Object* m_pObject;
    u32 m_iCurrentNode;
    u32 m_iTargetNode;
    f32 m_fAcceleration;
    f32 m_fSpeedLimit;
    f32 m_fCurrentSpeed;
};

} // namespace EngineCore
} // namespace Halvane
