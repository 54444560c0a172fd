// Base of the per-object drawables (mesh, particle-system and trail
// instances, curves): when the object was last drawn. Times are the frame
// timer's elapsed seconds, handed in by the caller that owns the clock.
#pragma once

namespace Halvane {
namespace EngineCore {

class GFXRenderable
{
public:
    GFXRenderable() : m_fLastRenderingTime(0.0f) {}
    virtual ~GFXRenderable() {}

    void UpdateRenderingTime(float now) { m_fLastRenderingTime = now; }
    float GetLastRenderingTime() const { return m_fLastRenderingTime; }
    // Seconds since the object was last drawn.
    float GetLastRenderingTimeDelta(float now) const { return now - m_fLastRenderingTime; }

private:
    float m_fLastRenderingTime;
};

} // namespace EngineCore
} // namespace Halvane
