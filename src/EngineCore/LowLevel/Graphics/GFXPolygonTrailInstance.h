// One polygon trail of one object: a ring of segments, each a pair of
// world-space points dropped every generation step from two anchors fixed
// to the object. The newest segment follows the anchors until the next one
// is made; segments age and die after the definition's life time. Always
// updated on the main thread; drawn by GFXDevice::DrawTrail.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Types.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace Halvane {
namespace EngineCore {

class File;
class GFXPolygonTrail;
class Transform;

class GFXPolygonTrailInstance : public GFXRenderable
{
public:
    enum State : u32
    {
        kStatePaused = 0x2,
        kStateRestart = 0x4
    };

    struct Segment
    {
        u8 iBreak; // 1: the ribbon ends after this segment
        f32 fAge;  // seconds
        Vector3 vPoint0;
        Vector3 vPoint1;
    };

    GFXPolygonTrailInstance();
    ~GFXPolygonTrailInstance() override;

    GFXPolygonTrailInstance& Play();
    // Paused, and the newest segment closes the ribbon.
    GFXPolygonTrailInstance& Pause();
    GFXPolygonTrailInstance& Stop();
    void Reinit();
    void CreateOneSegment() {}

    // Holds one reference; a definition without auto start leaves the
    // instance empty, paused and waiting for a restart.
    void SetPolygonTrail(GFXPolygonTrail* trail);
    GFXPolygonTrail* GetPolygonTrail() const { return m_pTrail; }

    void RunOneFrame(f32 frameTime);
    void CreateSomeSegments(f32 elapsed);
    bool CreateSegmentList();
    void DestroySegmentList();

    bool SearchReferencedResources(u32 type, Array<ResourceRef, 0>& out, bool onlyModified) const;
    // The block inside object records: a section with u8 1, the
    // definition's name, anchor 0, anchor 1.
    bool Save(File& file) const;
    // True when the definition was found; the caller drops the instance
    // otherwise. A block cut short is refused without being read.
    bool Load(File& file);

    void SetTransform(const Transform* transform) { m_pTransform = transform; }
    const Transform* GetTransform() const { return m_pTransform; }
    void SetAnchor0(const Vector3& v) { m_vAnchor0 = v; }
    void SetAnchor1(const Vector3& v) { m_vAnchor1 = v; }
    const Vector3& GetAnchor0() const { return m_vAnchor0; }
    const Vector3& GetAnchor1() const { return m_vAnchor1; }

    u32 GetState() const { return m_iState; }
    const Segment* GetSegments() const { return m_pSegments; }
    u16 GetCapacity() const { return m_iCapacity; }
    u16 GetSegmentCount() const { return m_iSegmentCount; }
    u16 GetOldestIndex() const { return m_iOldest; }
    f32 GetGenerationTimer() const { return m_fGenerationTimer; }

private:
    GFXPolygonTrailInstance(const GFXPolygonTrailInstance&) = delete;
    GFXPolygonTrailInstance& operator=(const GFXPolygonTrailInstance&) = delete;

    void ResetRing();
    void AnchorsInWorld(Vector3& p0, Vector3& p1) const;

    u32 m_iState;
    GFXPolygonTrail* m_pTrail;
    Segment* m_pSegments;
    u16 m_iCapacity;
    u16 m_iSegmentCount;
    u16 m_iOldest;
    f32 m_fGenerationTimer;
    Vector3 m_vAnchor0;
    Vector3 m_vAnchor1;
    const Transform* m_pTransform;
};

} // namespace EngineCore
} // namespace Halvane
