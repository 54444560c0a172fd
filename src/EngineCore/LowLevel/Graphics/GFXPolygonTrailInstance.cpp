/*
 * Runs one trail as a ring buffer of segments. RunOneFrame drives it: it first fits the ring to
 * the definition's segment count, then adds a segment when the timer passes the generation step,
 * ages the live ones, drops those past their life and moves the newest to the anchors. The live
 * segments start at m_iOldest and run for m_iSegmentCount slots, wrapping at m_iCapacity. Stop and
 * a newly set definition without auto start leave a restart bit that the next RunOneFrame acts on.
 */
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogCategories.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXResourceHost.h"
#include "EngineCore/LowLevel/Graphics/Private/GFXEffectFiles.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace Halvane {
namespace EngineCore {

// No ring is allocated here; the first RunOneFrame with a definition does that. State 0 means
// playing.
GFXPolygonTrailInstance::GFXPolygonTrailInstance()
    : m_iState(0), m_pTrail(nullptr), m_pSegments(nullptr), m_iCapacity(0), m_iSegmentCount(0), m_iOldest(0),
      m_fGenerationTimer(0.0f), m_vAnchor0(0.0f, 0.0f, 0.0f), m_vAnchor1(0.0f, 0.0f, -1.0f), m_pTransform(nullptr)
{
}

GFXPolygonTrailInstance::~GFXPolygonTrailInstance()
{
    SetPolygonTrail(nullptr);
    DestroySegmentList();
}

GFXPolygonTrailInstance& GFXPolygonTrailInstance::Play()
{
    // A pending restart stays set, so after Stop the next RunOneFrame still empties the ring
    // before segments are made.
    m_iState &= ~kStatePaused;
    return *this;
}

GFXPolygonTrailInstance& GFXPolygonTrailInstance::Pause()
{
    m_iState |= kStatePaused;
    // The break keeps segments made after Play from joining up across the pause. The newest slot
    // wraps: capacity 32, oldest 30 and count 5 give (30 + 5 - 1) % 32 = 2. A non-null ring has a
    // capacity above 0, so the modulo is valid.
    if (m_iSegmentCount && m_pSegments)
        m_pSegments[(m_iOldest + m_iSegmentCount - 1) % m_iCapacity].iBreak = 1;
    return *this;
}

GFXPolygonTrailInstance& GFXPolygonTrailInstance::Stop()
{
    m_iSegmentCount = 0;
    m_iState |= kStatePaused | kStateRestart;
    return *this;
}

void GFXPolygonTrailInstance::Reinit()
{
    m_fGenerationTimer = 0.0f;
    m_iSegmentCount = 0;
    m_iOldest = 0;
    m_iState &= ~kStateRestart;
}

void GFXPolygonTrailInstance::SetPolygonTrail(GFXPolygonTrail* trail)
{
    // Setting the same definition again changes nothing, so it doesn't stop a running trail.
    if (trail == m_pTrail)
        return;
    if (m_pTrail)
        m_pTrail->Release();
    m_pTrail = trail;
    if (!m_pTrail)
        return;
    m_pTrail->AddRef();
    // With auto start the state and live segments are kept; the ring is rebuilt by RunOneFrame
    // only if the new segment count differs.
    if (!(m_pTrail->GetTrailFlags() & GFXPolygonTrail::kFlagAutoStart))
    {
        m_iSegmentCount = 0;
        m_iState |= kStatePaused | kStateRestart;
    }
}

void GFXPolygonTrailInstance::AnchorsInWorld(Vector3& p0, Vector3& p1) const
{
    p0 = m_vAnchor0;
    p1 = m_vAnchor1;
    // Without a transform the anchors are taken as world positions.
    if (m_pTransform)
    {
        m_pTransform->LocalToGlobal(p0, true, true, true, true);
        m_pTransform->LocalToGlobal(p1, true, true, true, true);
    }
}

void GFXPolygonTrailInstance::CreateSomeSegments(f32 elapsed)
{
    if (!m_pTrail || !m_pSegments || !m_iCapacity)
        return;
    m_fGenerationTimer += elapsed;
    if (!(m_fGenerationTimer > m_pTrail->GetSegmentGenerationStep()))
        return;
    // The timer restarts from 0 and the excess is dropped, so one call makes at most one segment.
    // With step 0.1 and frames of 0.016 s, a segment comes every 7 frames, at 0.112 s.
    m_fGenerationTimer = 0.0f;
    const u16 previousOldest = m_iOldest;
    const u16 previousCount = m_iSegmentCount;
    if (m_iSegmentCount < m_iCapacity)
        ++m_iSegmentCount;
    else
        m_iOldest = (u16)((m_iOldest + 1) % m_iCapacity);
    // In a full ring this slot is the old oldest one, which is overwritten and becomes the newest.
    // With capacity 4, oldest 1 and count 4, slot 1 is written and the oldest moves to 2.
    Segment& s = m_pSegments[(previousOldest + previousCount) % m_iCapacity];
    s.iBreak = 0;
    s.fAge = 0.0f;
    AnchorsInWorld(s.vPoint0, s.vPoint1);
}

void GFXPolygonTrailInstance::ResetRing()
{
    m_iSegmentCount = 0;
    m_iOldest = 0;
    m_fGenerationTimer = 0.0f;
    m_iState &= ~kStateRestart;
}

void GFXPolygonTrailInstance::RunOneFrame(f32 frameTime)
{
    if (!m_pTrail)
    {
        DestroySegmentList();
        return;
    }
    // A changed segment count throws the whole ring away, live segments included. After a failed
    // allocation the capacity is 0, so the next frame tries again here.
    if (m_iCapacity != m_pTrail->GetSegmentMaxCount())
    {
        DestroySegmentList();
        if (CreateSegmentList())
            ResetRing();
        return;
    }
    // A null ring has capacity 0, so this is reached only when the definition asks for 0 segments.
    // Creation then fails each frame, and the modulo steps below never see a capacity of 0.
    if (!m_pSegments)
    {
        if (CreateSegmentList())
            ResetRing();
        return;
    }
    if (m_iState & kStateRestart)
    {
        ResetRing();
        return;
    }
    const bool paused = (m_iState & kStatePaused) != 0;
    if (!paused)
        CreateSomeSegments(frameTime);
    const f32 life = m_pTrail->GetSegmentLifeTime();
    // Only the oldest ones can outlive the life time, but every segment ages.
    const u16 count = m_iSegmentCount;
    for (u16 i = 0; i < count; ++i)
    {
        Segment& s = m_pSegments[(m_iOldest + i) % m_iCapacity];
        s.fAge += frameTime;
    }
    // Slots run from oldest to newest, so the loop can stop at the first segment still alive.
    // Ageing goes on while paused, which lets a paused trail die out.
    while (m_iSegmentCount && m_pSegments[m_iOldest].fAge > life)
    {
        --m_iSegmentCount;
        m_iOldest = (u16)((m_iOldest + 1) % m_iCapacity);
    }
    if (!paused && m_iSegmentCount)
    {
        Segment& newest = m_pSegments[(m_iOldest + m_iSegmentCount - 1) % m_iCapacity];
        // A segment closed by Pause stays where it was after Play; only an unbroken newest one
        // follows the anchors.
        if (!newest.iBreak)
            AnchorsInWorld(newest.vPoint0, newest.vPoint1);
    }
}

bool GFXPolygonTrailInstance::CreateSegmentList()
{
    DestroySegmentList();
    const u16 n = m_pTrail ? m_pTrail->GetSegmentMaxCount() : 0;
    if (!n)
        return false;
    m_pSegments = (Segment*)Memory::OptimizedMalloc((u32)sizeof(Segment) * n, 0, __FILE__, __LINE__);
    if (!m_pSegments)
        return false;
    for (u16 i = 0; i < n; ++i)
        new (&m_pSegments[i]) Segment();
    // The capacity is set only once the ring exists, so a failure leaves both empty.
    m_iCapacity = n;
    return true;
}

void GFXPolygonTrailInstance::DestroySegmentList()
{
    // The free needs the byte size, so the capacity must be cleared after it.
    if (m_pSegments)
        Memory::OptimizedFree(m_pSegments, (u32)sizeof(Segment) * m_iCapacity);
    m_pSegments = nullptr;
    m_iCapacity = 0;
    m_iSegmentCount = 0;
    m_iOldest = 0;
}

bool GFXPolygonTrailInstance::SearchReferencedResources(u32 type, Array<ResourceRef, 0>& out,
                                                        bool onlyModified) const
{
    if (!m_pTrail)
        return false;
    const bool added = GFXEffectFiles::AddReference(m_pTrail, Resource::kTypeTrail, type, out, onlyModified);
    // The call stands before the || so that the definition's own references are searched even when
    // the definition itself was added.
    return m_pTrail->SearchReferencedResources(type, out, onlyModified, false) || added;
}

bool GFXPolygonTrailInstance::Save(File& file) const
{
    if (!file.BeginWriteSection())
        return false;
    file << (u8)1 << (m_pTrail ? m_pTrail->GetNameForSave() : String()) << m_vAnchor0 << m_vAnchor1;
    file.EndWriteSection();
    return true;
}

bool GFXPolygonTrailInstance::Load(File& file)
{
    String name;
    // 24 bytes are what the two anchors take, three floats each.
    if (!GFXEffectFiles::BeginInstanceBlock(file, name, 24))
        return false;
    Resource* found = GFXEffectFiles::FindPackResource(Resource::kTypeTrail, name);
    if (found)
    {
        SetPolygonTrail(static_cast<GFXPolygonTrail*>(found));
        found->Release();
    }
    // The anchors are read even when the definition isn't found, to get through the section's
    // contents before it is closed.
    file >> m_vAnchor0 >> m_vAnchor1;
    file.EndReadSection();
    return found != nullptr;
}

} // namespace EngineCore
} // namespace Halvane
