/*
 * Moves an object from node to node over its scene's navigation grid, a step per frame. Setting
 * the current node places the object and fixes its cluster; setting a target clears the old path,
 * and the next frame asks the grid for a new one. Each frame then raises the speed, turns it into
 * a distance, passes as many nodes as that distance covers and puts the object on a curve between
 * the current and the next node. The path is stored back to front, so reaching a node removes the
 * last entry. Occupied marks live in the grid's node flags and have to be cleared before the node
 * indices are forgotten.
 */
#include "EngineCore/HighLevel/Object/NAVController.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/LowLevel/Core/CallTrace.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Math.h"

#include <cfloat>

namespace Halvane {
namespace EngineCore {

NAVController::NAVController(Object* owner)
    : m_pObject(owner), m_iWord(0), m_fSpeed(0.0f), m_fProgress(0.0f), m_iPreviousNode(kNone), m_iCurrentNode(kNone),
      m_iNextNode(kNone), m_iTargetNode(kNone), m_fAcceleration(1.0f), m_fSpeedLimit(10.0f),
      m_vVelocity(0.0f, 0.0f, 0.0f), m_fTargetDistance(0.0f), m_fYOffset(0.0f), m_fPathMaxLength(FLT_MAX),
      m_iCluster(kNone)
{
}

// Reset reaches the grid through the owner to clear the marks, so the owner, when there is one,
// must still be alive here.
NAVController::~NAVController()
{
    Reset();
    m_aPath.RemoveAll(true);
}

// Looked up anew on each call, so the controller follows its object into another scene. Null when
// the object has no scene; a non-null result also means that there is an owner.
SceneNavigationManager* NAVController::GetManager() const
{
    Scene* scene = m_pObject ? m_pObject->GetScene() : nullptr;
    return scene ? scene->GetNavigationManager() : nullptr;
}

void NAVController::SetOccupied(u32 node, bool occupied)
{
    SceneNavigationManager* m = GetManager();
    // kNone is the largest u32 and so fails the range test, which lets callers pass unset indices
    // without checking them.
    if (!m || node >= m->GetNodeCount())
        return;
    u16& flags = m->GetNode(node).iFlags;
    flags = occupied ? (u16)(flags | SceneNavigationManager::kNodeFlagOccupied)
                     : (u16)(flags & ~SceneNavigationManager::kNodeFlagOccupied);
}

void NAVController::SetCurrentNode(u32 node)
{
    // Naming the node it already stands on leaves target, path and speed untouched.
    if (node == m_iCurrentNode)
        return;
    SceneNavigationManager* m = GetManager();
    if (!m || (node != kNone && node >= m->GetNodeCount()))
        return;
    // The old marks go first: the new node may be the previous or the next one, and clearing
    // afterwards would wipe the mark just set.
    SetOccupied(m_iPreviousNode, false);
    SetOccupied(m_iCurrentNode, false);
    SetOccupied(m_iNextNode, false);
    SetOccupied(node, true);
    m_iCurrentNode = node;
    m_iTargetNode = m_iNextNode = m_iPreviousNode = m_iCluster = kNone;
    m_fSpeed = m_fProgress = m_fTargetDistance = 0.0f;
    m_vVelocity = Vector3(0.0f, 0.0f, 0.0f);
    m_aPath.RemoveAll(false);
    // Without a node the object stays where it is, and the cluster stays kNone.
    if (node == kNone)
        return;
    const SceneNavigationManager::Node& n = m->GetNode(node);
    m_pObject->GetTransform().SetTranslation(n.vPosition + Vector3(0.0f, m_fYOffset, 0.0f), Transform::kGlobalSpace);
    m_iCluster = n.iCluster;
}

// When the nearest node is already the current one, SetCurrentNode returns early and the object is
// not moved onto it.
void NAVController::SetNearestCurrentNode()
{
    SceneNavigationManager* m = GetManager();
    if (m)
        SetCurrentNode(m->FindNearestNode(m_pObject->GetTransform().GetTranslation(Transform::kParentSpace)));
}

// Asking for the present target again keeps path and speed. A node past the grid's count is
// refused and the old target stays, whereas a node of another cluster drops the target along with
// path and speed.
bool NAVController::SetTargetNode(u32 node)
{
    if (node == kNone)
        return false;
    SceneNavigationManager* m = GetManager();
    if (node != m_iTargetNode && m)
    {
        if (node >= m->GetNodeCount())
            return false;
        m_iTargetNode = m->GetNode(node).iCluster == m_iCluster ? node : kNone;
        m_fSpeed = m_fProgress = m_fTargetDistance = 0.0f;
        m_vVelocity = Vector3(0.0f, 0.0f, 0.0f);
        // An empty path is the signal for the next frame to call FindPath for the new target.
        m_aPath.RemoveAll(false);
    }
    return m_iTargetNode == node;
}

// Trims the path being walked at once, which can bring the target nearer. Raising the limit later
// does not bring back nodes already cut off.
void NAVController::SetPathMaxLength(f32 length)
{
    m_fPathMaxLength = length;
    LimitCurrentPathLength();
}

void NAVController::SetYOffset(f32 offset)
{
    // The object moves by the difference: going from 0.5 to 2 lifts it by 1.5. Without a scene the
    // offset is just stored and takes effect when the object is next placed.
    if (offset != m_fYOffset && m_pObject && m_pObject->GetScene())
        m_pObject->GetTransform().Translate(Vector3(0.0f, offset - m_fYOffset, 0.0f), Transform::kGlobalSpace);
    m_fYOffset = offset;
}

bool NAVController::RunOneFrame(f32 dt)
{
    CallTrace::Record("NAVController::RunOneFrame");
    if (dt > Math::kEpsilon)
        RunOneFramePathFinding(dt);
    return true;
}

bool NAVController::Reinit()
{
    CallTrace::Record("NAVController::Reinit");
    Reset();
    return true;
}

void NAVController::Reset()
{
    // The marks are cleared while the indices still name their nodes; they are overwritten below.
    if (m_pObject && m_pObject->GetScene())
    {
        SetOccupied(m_iPreviousNode, false);
        SetOccupied(m_iCurrentNode, false);
        SetOccupied(m_iNextNode, false);
    }
    m_fAcceleration = 1.0f;
    m_fSpeedLimit = 10.0f;
    m_fPathMaxLength = FLT_MAX;
    m_iPreviousNode = m_iCurrentNode = m_iNextNode = m_iTargetNode = kNone;
    m_fSpeed = 0.0f;
    m_vVelocity = Vector3(0.0f, 0.0f, 0.0f);
    m_iWord = 0;
    m_aPath.RemoveAll(true);
}

bool NAVController::Save(File& file) const
{
    file.BeginWriteSection();
    return file.EndWriteSection();
}

bool NAVController::Load(File& file)
{
    // The section is opened and closed without reading a field from it.
    if (file.GetRemaining() < 4 || !file.BeginReadSection())
        return false;
    return file.EndReadSection();
}

// Plain assignment: no node is marked, the object is not moved, and path, next node and cluster
// stay as they were.
void NAVController::CopyFields(const NAVController& other)
{
    m_iCurrentNode = other.m_iCurrentNode;
    m_iTargetNode = other.m_iTargetNode;
    m_fAcceleration = other.m_fAcceleration;
    m_fSpeedLimit = other.m_fSpeedLimit;
    m_fSpeed = other.m_fSpeed;
}

void NAVController::RunOneFramePathFinding(f32 dt)
{
    // Also true when both are kNone, the idle state. After an arrival the target is dropped here,
    // one frame later.
    if (m_iTargetNode == m_iCurrentNode)
    {
        m_iTargetNode = kNone;
        m_fTargetDistance = 0.0f;
        m_fSpeed = 0.0f;
        return;
    }
    SceneNavigationManager* m = GetManager();
    if (!m || m_iCurrentNode == kNone || m_iTargetNode == kNone)
        return;
    const u32 count = m->GetNodeCount();
    if (m_iCurrentNode >= count || m_iTargetNode >= count)
        return;
    // The path is trimmed while the current node is still its last entry, so the length counts
    // from where the walk starts. If not even the first stretch fits, just the current node is
    // left and becomes the target; removing it empties the path and the next frame ends the walk.
    if (m_aPath.IsEmpty() && m->FindPath(m_iCurrentNode, m_iTargetNode, m_aPath))
    {
        LimitCurrentPathLength();
        m_fProgress = 0.0f;
        if (!m_aPath.IsEmpty())
            m_aPath.RemoveLast(); // the current node itself
    }
    if (m_aPath.IsEmpty())
        return;
    if (m_aPath.GetLast() != m_iNextNode)
    {
        m_iNextNode = m_aPath.GetLast();
        SetOccupied(m_iNextNode, true);
    }
    // Half the acceleration times dt is added per frame. With the default values a frame of 0.1
    // adds 0.05, so the limit of 10 is reached after 20 seconds.
    const f32 grown = m_fSpeed + 0.5f * m_fAcceleration * dt;
    m_fSpeed = grown < m_fSpeedLimit ? grown : m_fSpeedLimit;
    if (m_fSpeed > 0.0f)
    {
        auto distance = [m](u32 a, u32 b) { return (m->GetNode(a).vPosition - m->GetNode(b).vPosition).Length(); };
        f32 step = m_fSpeed * dt;
        f32 remaining = (1.0f - m_fProgress) * distance(m_iCurrentNode, m_iNextNode);
        // Passes nodes while the step is longer than what is left of the segment. With nodes 3
        // apart, no progress and a step of 5, the first node uses up 3 and the remaining 2 give a
        // progress of 2/3 on the next segment. A step that exactly fits ends at progress 1 and
        // changes nodes in the next frame.
        while (step > remaining)
        {
            if (!m_aPath.IsEmpty())
                m_aPath.RemoveLast();
            m_iPreviousNode = m_iCurrentNode;
            m_iCurrentNode = m_iNextNode;
            m_fProgress = 0.0f;
            SetOccupied(m_iPreviousNode, false);
            SetOccupied(m_iCurrentNode, true);
            if (!m_aPath.IsEmpty())
            {
                m_iNextNode = m_aPath.GetLast();
                SetOccupied(m_iNextNode, true);
            }
            // With the path used up the next node was not replaced, so it equals the node just
            // reached.
            if (m_iCurrentNode == m_iNextNode)
            {
                // Arrived: the controller now stands on this node. Left
                // where the last frame put it, the object would stay up to a
                // whole step short of the node it is said to stand on, and
                // its next walk would start with a jump back onto the path.
                step = remaining = 0.0f;
                m_pObject->GetTransform().SetTranslation(
                    m->GetNode(m_iCurrentNode).vPosition + Vector3(0.0f, m_fYOffset, 0.0f), Transform::kGlobalSpace);
                break;
            }
            step -= remaining;
            remaining = distance(m_iCurrentNode, m_iNextNode);
        }
        const f32 segment = distance(m_iCurrentNode, m_iNextNode);
        // Two nodes at the same place would divide by zero, so such a segment adds no progress.
        m_fProgress += segment < Math::kEpsilon ? 0.0f : step / segment;
        if (m_fProgress > 1.0f)
            m_fProgress = 1.0f;
        if (step > 0.0f)
        {
            Vector3 next = ComputeNextPosition(m_iNextNode);
            next.y += m_fYOffset;
            Transform& t = m_pObject->GetTransform();
            const Vector3 direction = next - t.GetTranslation(Transform::kGlobalSpace);
            // A move of 1e-5 or less has no usable direction to normalise, so the velocity becomes
            // zero.
            m_vVelocity = direction.SquaredLength() <= 1e-10f ? Vector3(0.0f, 0.0f, 0.0f)
                                                               : direction.GetNormalized() * m_fSpeed;
            t.SetTranslation(next, Transform::kGlobalSpace);
        }
    }
    // The straight distance to the target, not the length of the path still to walk.
    m_fTargetDistance =
        (m->GetNode(m_iTargetNode).vPosition - m_pObject->GetTransform().GetTranslation(Transform::kParentSpace)).Length();
}

// Takes the previous, current, next and following nodes as the four curve points, so the curve
// runs from the current node at progress 0 to the next at 1. A missing previous node is replaced
// by the current one and a missing following node by the next. Height is interpolated linearly:
// from 2 to 6 at progress 0.25 it is 3.
Vector3 NAVController::ComputeNextPosition(u32 next)
{
    SceneNavigationManager* m = GetManager();
    const Vector3 P1 = m->GetNode(m_iCurrentNode).vPosition;
    if (next == m_iCurrentNode)
        return P1;
    m_fProgress = m_fProgress < 0.0f ? 0.0f : (m_fProgress > 1.0f ? 1.0f : m_fProgress);
    const f32 u = m_fProgress;
    const Vector3 P2 = m->GetNode(next).vPosition;
    const Vector3 P0 = m_iPreviousNode < m->GetNodeCount() ? m->GetNode(m_iPreviousNode).vPosition : P1;
    // The next node is the last path entry, so the one after it is second to last.
    const u32 after = m_aPath.GetCount() >= 2 ? m_aPath[m_aPath.GetCount() - 2] : kNone;
    const Vector3 P3 = after < m->GetNodeCount() ? m->GetNode(after).vPosition : P2;
    return Vector3(Math::EvaluateCatmullRom(P0.x, P1.x, P2.x, P3.x, u), P1.y + (P2.y - P1.y) * u,
                   Math::EvaluateCatmullRom(P0.z, P1.z, P2.z, P3.z, u));
}

// Counts how many nodes from the walking end fit the limit and cuts the rest from the target end.
// With nodes A, B, C, D spaced 10 apart and a limit of 25, the path is stored as D, C, B, A; the
// sums 10 and 20 fit and 30 does not, so D is removed and C becomes the target. At least one node
// is kept.
void NAVController::LimitCurrentPathLength()
{
    SceneNavigationManager* m = GetManager();
    if (!m || m_aPath.IsEmpty())
        return;
    const u32 n = m_aPath.GetCount();
    // Walk from the next node (last entry) towards the target (first).
    u32 kept = 1;
    f32 length = 0.0f;
    for (u32 i = n - 1; i > 0; --i)
    {
        const u32 a = m_aPath[i], b = m_aPath[i - 1];
        if (a >= m->GetNodeCount() || b >= m->GetNodeCount())
            break;
        length += (m->GetNode(a).vPosition - m->GetNode(b).vPosition).Length();
        if (length > m_fPathMaxLength)
            break;
        ++kept;
    }
    if (kept < n)
    {
        m_aPath.RemoveAt(0, n - kept);
        m_iTargetNode = m_aPath[0];
    }
}

} // namespace EngineCore
} // namespace Halvane
